// Drag and drop: the four drag modes, starting a resource drag, dropping
// a resource on a category, and dropping a category node on another.
#include "organizer/main_logic.h"

namespace kestro {

// The mode must lie between 1 and 4, because it picks the text at mode - 1: mode 3 shows the third
// entry, Copy Marked.
void TFMain::SetDragMode(int32_t mode) {
  CopyMoveMode = mode;
  View().SetStatusText(1, kDragModeTexts[mode - 1]);
  View().SetDragModePressed(mode);
}

void TFMain::ActCopyModeExecute() { SetDragMode(1); }
void TFMain::ActMoveModeExecute() { SetDragMode(2); }
void TFMain::ActCopyMarkedModeExecute() { SetDragMode(3); }
void TFMain::ActMoveMarkedModeExecute() { SetDragMode(4); }

// The entry for numbers that may be out of range, such as the one FormShow reads from the
// settings; those are ignored.
void TFMain::PressDragMode(int32_t mode) {
  if (mode >= 1 && mode <= 4) SetDragMode(mode);
}

bool TFMain::DBGMouseDown(bool leftButton) {
  // NoDragOnce holds back a single drag: the next press of either button clears it, so the press
  // after that can drag again.
  const bool drag = !NoDragOnce && leftButton;
  NoDragOnce = false;
  return drag;
}

void TFMain::DBGStartDrag() {
  // The dragged row is remembered now, because the drop selects another category and the list then
  // shows other rows.
  DragCatId = CurCatId = QryResInteger("IdCat");
  RelocResId = DragResId = QryResInteger("IdRes");
  DragNumCat = QryResInteger("NumCat");
  // In move mode the link to change is the one in QryCat's current row, which need not be the
  // category of the list row.
  if (CopyMoveMode == 2)
    DragCatId = QryCat.Active() && !QryCat.IsEmpty() ? QryCat.FieldByName("IdCat").AsInteger() : 0;
}

void TFMain::DBTViewDragDrop(int32_t target) {
  // The tree selects the node dropped on first (the change handling runs).
  if (target != 0) DBTView.Select(target);
  // Read after the selection above, so it is the target's number; a drop with target 0 uses the
  // category already current.
  const std::string t = std::to_string(CurrentCategoryId());
  // Failed statements of a drop are ignored, silently.
  auto attempt = [&](TVellQuery& q, std::vector<std::string> lines) {
    try {
      Exec(q, std::move(lines));
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  {
    TBusyCursor busy(*ports_.cursor);
    switch (CopyMoveMode) {
      case 1: {
        const std::string r = std::to_string(DragResId);
        // The count rises only if the link was really added: a resource with NumCat 2 goes to 3,
        // and a failed insert leaves it at 2.
        if (attempt(Qry, {"Insert Into Link (IdRes,IdCat) ", "Values(" + r + "," + t + ")"}))
          attempt(Qry2, {"Update Res Set NumCat=" + std::to_string(DragNumCat + 1) +
                         " Where IdRes=" + r});
        break;
      }
      case 2:
        // A move rewrites an existing link, so NumCat stays as it is.
        attempt(Qry, {"Update Link Set IdCat=" + t + " Where IdCat=" + std::to_string(DragCatId),
                      " and IdRes=" + std::to_string(DragResId)});
        break;
      case 3:
      case 4: {
        // QryOpen walks the marked rows while Qry and Qry2 change data. Exec closes the query it
        // is given, so one query for both would end the walk.
        OpenQuery(QryOpen, {"Select * From Link,Res Where Link.IdRes=Res.IdRes and Mark=1"});
        TField& c = QryOpen.FieldByName("IdCat");
        TField& r = QryOpen.FieldByName("IdRes");
        TField& n = QryOpen.FieldByName("NumCat");
        for (QryOpen.First(); !QryOpen.Eof(); QryOpen.Next()) {
          const std::string rs = std::to_string(r.AsInteger());
          if (CopyMoveMode == 3) {
            if (attempt(Qry, {"Insert Into Link (IdRes,IdCat) ", "Values(" + rs + "," + t + ")"}))
              attempt(Qry2, {"Update Res Set NumCat=" + std::to_string(n.AsInteger() + 1) +
                             " Where IdRes=" + rs});
          } else {
            attempt(Qry,
                    {"Update Link Set IdCat=" + t + " Where IdCat=" + std::to_string(c.AsInteger()),
                     " and IdRes=" + rs});
          }
        }
        QryOpen.Close();
        break;
      }
      default:
        break;
    }
  }
  const TPreferences& prefs = Preferences();
  const bool stay = CopyMoveMode == 1   ? prefs.copy
                    : CopyMoveMode == 2 ? prefs.move
                                        : prefs.copyMoveMarked;
  // Unless the preference for this mode says to stay at the target, the view returns to the
  // category the drag came from.
  if (!stay) DBTView.Select(DragCatId);
  RefreshResList();
}

bool TFMain::DBTViewNodeDrop(int32_t node, int32_t target, bool copy) {
  return DBTView.DropNode(node, target, copy);
}

}  // namespace kestro

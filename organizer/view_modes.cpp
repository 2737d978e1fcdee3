// View modes: the four view actions, the statement of each show mode, the
// refresh of the list and the substring search.
#include <algorithm>

#include "engine/common/locale.h"
#include "engine/common/text.h"

#include "organizer/main_logic.h"

namespace kestro {

void TFMain::SetShowMode(int32_t mode) {
  View().ShowSubstringPanel(mode == 4);
  View().SetStatusText(0, kShowModeTexts[mode - 1]);
  View().SetViewModePressed(mode);
  ShowMode = mode;
  SetResQuery();
}

void TFMain::ActViewResMode1Execute() {
  SetShowMode(1);
  RefreshResList();
}

void TFMain::ActViewAllResCatExecute() {
  SetShowMode(2);
  RefreshResList();
}

void TFMain::ActViewMarkedExecute() { SetShowMode(3); }

void TFMain::ActViewBySubstrExecute() { SetShowMode(4); }

void TFMain::PressViewMode(int32_t mode) {
  switch (mode) {
    case 1:
      ActViewResMode1Execute();
      break;
    case 2:
      ActViewAllResCatExecute();
      break;
    case 3:
      ActViewMarkedExecute();
      break;
    case 4:
      ActViewBySubstrExecute();
      break;
    default:
      break;
  }
}

void TFMain::SetResQuery() {
  TBusyCursor busy(*ports_.cursor);
  const std::string category = std::to_string(CurrentCategoryId());
  switch (ShowMode) {
    case 1:
      OpenQuery(QryRes, {"Select * From Link, Res Where Link.IdRes=Res.IdRes",
                         " and Link.IdCat=" + category});
      break;
    case 2: {
      // The subtree comes from the tree, not through the scratch table:
      // showing a list writes nothing, so it works on a database that is
      // read-only or held by another program.
      std::string ids;
      for (int32_t id : DBTView.Subtree(CurrentCategoryId()))
        ids += (ids.empty() ? "" : ",") + std::to_string(id);
      OpenQuery(QryRes, {"Select * From Link, Res Where Link.IdRes=Res.IdRes",
                         " and IdCat IN (" + ids + ")"});
      break;
    }
    case 3:
      OpenQuery(QryRes, {"Select * From Res  Where  Mark=1"});
      break;
    case 4:
      OpenQuery(QryRes, {"Select * From Res "});
      View().ClearSubstring();
      break;
    default:
      break;
  }
}

void TFMain::RefreshResList() {
  TBusyCursor busy(*ports_.cursor);
  QryRes.Close();
  QryRes.Open();
  try {
    QryRes.Locate("IdRes", {TVTblValue::Integer(RelocResId)}, 0);
  } catch (const std::exception&) {
    // A row that is gone leaves the first row current.
  }
}

void TFMain::ComboBoxSubStrChange(const std::string& text) {
  // Two characters, not bytes: "é" alone is one.
  if (Utf8Length(text) < 2) return;
  TBusyCursor busy(*ports_.cursor);
  try {
    if (substringIgnoresCase_) {
      // Both sides in capitals, by the same locale's rules.
      const std::string quoted = SqlText(TVellLocale::Current().Upper(text));
      OpenQuery(QryRes, {"Select * From Res Where  Upper(NmRes) Like \"%" + quoted +
                         "%\" or Upper(PathRes) Like \"%" + quoted + "%\" Order By NmRes"});
    } else {
      const std::string quoted = SqlText(text);
      OpenQuery(QryRes, {"Select * From Res Where  NmRes Like \"%" + quoted +
                         "%\" or PathRes Like \"%" + quoted + "%\" Order By NmRes"});
    }
    // Each search once in the drop-down list, the latest first.
    substrings_.erase(std::remove(substrings_.begin(), substrings_.end(), text), substrings_.end());
    substrings_.insert(substrings_.begin(), text);
    View().SetSubstringHistory(substrings_);
  } catch (const std::exception&) {
    Messages().ShowMessage(kSubstringQuoteMessage);
  }
}

bool TFMain::RowMarked() const { return QryResInteger("Mark") == 1; }

}  // namespace kestro

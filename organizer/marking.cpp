// Marking: one resource, the resources of the current category, all of
// them, and deleting the marked ones.
#include "organizer/main_logic.h"

namespace kestro {

void TFMain::ActMarkResExecute() {
  const int32_t id = QryResInteger("IdRes");
  const int32_t mark = QryResInteger("Mark");
  // In the marked view the row is about to leave the list.
  if (ShowMode == 3 && QryRes.Active()) QryRes.Prior();
  RelocResId = QryResInteger("IdRes");
  {
    TBusyCursor busy(*ports_.cursor);
    Exec(Qry, {std::string(mark == 1 ? "Update Res Set Mark=0 Where IdRes="
                                     : "Update Res Set Mark=1 Where IdRes=") +
               std::to_string(id)});
  }
  RefreshResList();
  if (ShowMode != 3 && QryRes.Active()) QryRes.Next();
}

void TFMain::MarkResOfCat(bool mark) {
  CurCatId = CurrentCategoryId();
  RelocResId = QryResInteger("IdRes");
  {
    TBusyCursor busy(*ports_.cursor);
    Exec(Qry, {"Delete From List"});
    Exec(Qry, {"Insert Into List (IdItem) ",
               " Select IdRes From Link Where IdCat=" + std::to_string(CurCatId)});
    ReopenList();
    const std::string ids = JoinList();
    if (!ids.empty())
      Exec(Qry, {std::string("Update Res Set Mark=") + (mark ? "1" : "0") + " Where IdRes In (" +
                 ids + ")"});
  }
  RefreshResList();
}

void TFMain::ActMarkResOfCatExecute() { MarkResOfCat(true); }

void TFMain::ActUnMarkResOfCatExecute() { MarkResOfCat(false); }

void TFMain::MarkResAll(bool mark) {
  {
    TBusyCursor busy(*ports_.cursor);
    RelocResId = QryResInteger("IdRes");
    // Rows that already hold the value are left alone: unmarking all after
    // marking a few rewrites those few, not the whole table.
    Exec(Qry, {mark ? "Update Res Set Mark=1 " : "Update Res Set Mark=0 ",
               mark ? "Where Mark<>1 or Mark Is Null" : "Where Mark<>0 or Mark Is Null"});
  }
  RefreshResList();
}

void TFMain::ActMarkResAllExecute() { MarkResAll(true); }

void TFMain::ActUnMarkResAllExecute() { MarkResAll(false); }

void TFMain::ActDelMarkedExecute() {
  if (!Messages().Confirm("Are you sure you want to delete All marked resources ?")) return;
  {
    TBusyCursor busy(*ports_.cursor);
    OpenQuery(Qry, {"Select IdRes From Link, Res Where Link.IdRes=Res.IdRes and Res.Mark=1"});
    TField& id = Qry.FieldByName("IdRes");
    for (Qry.First(); !Qry.Eof(); Qry.Next())
      Exec(Qry2, {" Delete from Link Where IdRes=" + std::to_string(id.AsInteger())});
    Exec(Qry2, {"Delete from Res Where Mark=1"});
    Qry.Close();
  }
  RefreshResList();
}

}  // namespace kestro

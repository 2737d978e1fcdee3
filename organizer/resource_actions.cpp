// Resource operations: adding to the current category, editing, removing
// from a category, opening through the shell, following the current row of
// the list and saving a typed comment.
#include "engine/common/clock.h"
#include "engine/common/locale.h"
#include "engine/common/scope_guard.h"

#include "organizer/main_logic.h"
#include "organizer/schema.h"

namespace kestro {

bool TFMain::RunResourceDialog(TEdResForm& form) {
  // TbRes is in insert or edit state: whatever ends the dialog but OK
  // cancels the row, the comment typed in it included.
  bool ok = false;
  try {
    ok = ports_.dialogs->EditResource(form);
  } catch (...) {
    TbRes.Cancel();
    throw;
  }
  if (!ok) TbRes.Cancel();
  return ok;
}

void TFMain::ActAddResExecute() {
  if (!RequireCategory()) return;
  TEdResForm form;
  form.caption = "Add new resource";
  form.rating = 1;
  form.type = 1;
  form.editResMode = 1;
  form.comment = &DSTbRes;
  TbRes.Append();
  EditResMode = 1;
  if (!RunResourceDialog(form) || !AddressFits(form.path)) return;
  TBusyCursor busy(*ports_.cursor);
  int32_t id = 0;
  try {
    const int32_t category = CurrentCategoryId();
    id = NextResourceId(Qry);
    Exec(Qry, {"Insert Into Link (IdCat,IdRes) Values",
               "(" + std::to_string(category) + "," + std::to_string(id) + ")"});
    TbRes.FieldByName("IdRes").SetAsInteger(id);
    TbRes.FieldByName("NumCat").SetAsInteger(1);
    TbRes.FieldByName("NmRes").SetAsString(form.name);
    TbRes.FieldByName("PathRes").SetAsString(form.path);
    TbRes.FieldByName("AddDt").SetAsDateTime(TimeStampToDateTime(LocalNow()));
    TbRes.FieldByName("Rating").SetAsInteger(form.rating);
    if (form.type >= 0) TbRes.FieldByName("TypeRes").SetAsInteger(form.type);
    if (ShowMode == 3) TbRes.FieldByName("Mark").SetAsInteger(1);
    TbRes.Post();
  } catch (...) {
    if (TbRes.State() == dsInsert) TbRes.Cancel();
    throw;
  }
  NoticeCut(kTitleAdded, form.name);
  QryRes.Close();
  QryRes.Open();
  QryRes.Locate("IdRes", {TVTblValue::Integer(id)}, 0);
}

bool TFMain::AddressFits(const std::string& path) {
  const std::string tooLong = TooLongMessage(kAddress, path);
  if (tooLong.empty()) return true;
  // Nothing of the dialog is kept, its comment included.
  TbRes.Cancel();
  Messages().ShowMessage(tooLong);
  return false;
}

void TFMain::NoticeCut(const TTextLimit& limit, const std::string& value) {
  const std::string cut = CutMessage(limit, value);
  if (!cut.empty()) Messages().Notice(cut);
}

void TFMain::ActEdResExecute() {
  if (!QryRes.Active() || QryRes.IsEmpty()) return;
  const int32_t id = QryResInteger("IdRes");
  TEdResForm form;
  form.name = QryRes.FieldByName("NmRes").AsString();
  form.path = QryRes.FieldByName("PathRes").AsString();
  form.rating = QryResInteger("Rating");
  form.type = QryResInteger("TypeRes");
  if (form.rating < 0 || form.rating > 5) form.rating = 0;
  // A type the dialog does not offer (E-Mail, Account) shows no entry and
  // is not written back.
  if (form.type < 0 || form.type >= kDialogTypeCount) form.type = -1;
  form.caption = "Edit resource";
  form.editResMode = 2;
  form.comment = &DSTbRes;
  if (!TbRes.Active() || !TbRes.Locate("IdRes", {TVTblValue::Integer(id)}, 0)) return;
  TbRes.Edit();
  EditResMode = 2;
  if (!RunResourceDialog(form) || !AddressFits(form.path)) return;
  TbRes.Post();
  TBusyCursor busy(*ports_.cursor);
  std::vector<std::string> lines{"Update Res Set NmRes=\"" + SqlText(form.name) + "\", PathRes=\"" +
                                 SqlText(form.path) + "\""};
  if (form.rating > 0) lines.push_back(", Rating=" + std::to_string(form.rating));
  if (form.type >= 0) lines.push_back(", TypeRes=" + std::to_string(form.type));
  lines.push_back(" Where IdRes=" + std::to_string(id));
  Exec(Qry, std::move(lines));
  NoticeCut(kTitleEdited, form.name);
  QryRes.Close();
  QryRes.Open();
  QryRes.Locate("IdRes", {TVTblValue::Integer(id)}, 0);
}

void TFMain::ActDelResExecute() {
  if (!QryRes.Active() || QryRes.IsEmpty()) return;
  int32_t category = QryResInteger("IdCat");
  const int32_t id = QryResInteger("IdRes");
  const std::string name = QryRes.FieldByName("NmRes").AsString();
  CurCatId = category;
  RelocResId = id;
  // The marked and substring lists carry no filing: the one selected in
  // the category list grid is removed.
  if (ShowMode == 3 || ShowMode == 4)
    category = QryCat.Active() && !QryCat.IsEmpty() ? QryCat.FieldByName("IdCat").AsInteger() : 0;
  int32_t filings = 0;
  std::string categoryName;
  {
    TBusyCursor busy(*ports_.cursor);
    OpenQuery(Qry2, {"Select * From Cat,Link Where Cat.IdCat=Link.IdCat and Link.IdRes=" +
                     std::to_string(id)});
    for (Qry2.First(); !Qry2.Eof(); Qry2.Next()) {
      ++filings;
      if (Qry2.FieldByName("IdCat").AsInteger() == category)
        categoryName = Qry2.FieldByName("NmCat").AsString();
    }
    Qry2.Close();
  }
  if (!Messages().Confirm("Are you sure you want to delete resource: \"" + name +
                          "\" from category: " + categoryName))
    return;
  TBusyCursor busy(*ports_.cursor);
  if (filings == 1) QryRes.Prior();
  RelocResId = QryResInteger("IdRes");
  if (filings == 1)
    Exec(Qry, {"Delete From Res Where IdRes=" + std::to_string(id)});
  else
    Exec(Qry, {"Update Res Set NumCat=" + std::to_string(filings - 1) +
               " Where IdRes=" + std::to_string(id)});
  Exec(Qry, {"Delete From Link Where IdCat=" + std::to_string(category) +
             " and IdRes=" + std::to_string(id)});
  RefreshResList();
}

void TFMain::ActOpenIEExecute() {
  if (!QryRes.Active() || QryRes.IsEmpty()) return;
  NoDragOnce = true;
  const int32_t id = QryResInteger("IdRes");
  const std::string path = QryRes.FieldByName("PathRes").AsString();
  View().CancelDrag();
  // Only a resource that opened was visited.
  if (!ports_.opener->Open(path)) {
    Messages().ShowMessage("Cannot open \"" + path + "\": no program on this system opens it.");
    return;
  }
  if (EDb.ReadOnly()) return;  // a database that can only be read keeps its dates
  TBusyCursor busy(*ports_.cursor);
  const std::string today = TVellLocale::Current().DateToStr(LocalNow().date);
  Exec(Qry, {"Update Res Set VizitDt=\"" + today + "\"", " Where IdRes=" + std::to_string(id)});
}

void TFMain::DSQryResDataChange() {
  // Reopening QryCat below must not come back here.
  if (followingRes_ || !QryRes.Active()) return;
  followingRes_ = true;
  const ScopeExit reset([this] { followingRes_ = false; });
  const int32_t id = QryResInteger("IdRes");
  bool found = false;
  try {
    if (TbRes.Active()) TbRes.CheckBrowseMode();  // a typed comment is kept
    found = TbRes.Active() && TbRes.Locate("IdRes", {TVTblValue::Integer(id)}, 0);
  } catch (const std::exception&) {
    found = false;
  }
  View().SetCommentAvailable(found);
  QryCat.Close();
  QryCat.SetSQL(
      {"Select * From Cat,Link Where Cat.IdCat=Link.IdCat and Link.IdRes=" + std::to_string(id)});
  QryCat.Open();
  QryCat.Locate("IdCat", {TVTblValue::Integer(CurCatId)}, 0);
}

void TFMain::DBREdExit() {
  if (TbRes.State() == dsEdit) TbRes.Post();
}

}  // namespace kestro

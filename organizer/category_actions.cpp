// Category operations: adding, editing, renaming in place, deleting with
// the subtree, the change of category, the automatic switch of the show
// mode and the jump from the category list grid.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engine/common/text.h"

#include "organizer/main_logic.h"

namespace kestro {
namespace {

// Cuts blanks at both ends and keeps inner ones: "  a b " starts at 2 and ends at 4, giving the 3
// characters "a b". Text of blanks alone gives an empty string.
std::string Trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// Puts `port` into its hidden state on every path.
struct THideProgress {
  TProgressPort& port;
  ~THideProgress() { port.Hide(); }
};

}  // namespace

void TFMain::ActAddCatExecute() {
  const std::string current =
      TbCat.Active() && !TbCat.IsEmpty() ? TbCat.FieldByName("NmCat").AsString() : std::string();
  TEdCatForm& form = EdCatForm;
  form.asRootCaption = "Add as root";
  form.asChildVisible = true;
  form.caption = "Add new category";
  form.name = "New Category";
  form.comment = "New Category Comment";
  form.asChildCaption = "Add as child of Category : \"" + current + "\"";
  if (!ports_.dialogs->EditCategory(form)) return;
  // asChild wins when both flags are set; with neither, the category becomes a sibling of the
  // selected one.
  const TCatTree::TAddAs as = form.asChild  ? TCatTree::TAddAs::Child
                              : form.asRoot ? TCatTree::TAddAs::Root
                                            : TCatTree::TAddAs::Sibling;
  // The name is cut to the field's byte limit for storing, while NoticeCut below gets the full
  // text. AddNode leaves the new row current, and Rebuild keeps it so, which the edits below
  // depend on.
  DBTView.AddNode(as, std::string(Utf8Prefix(form.name, kCategoryName.bytes)));
  if (ShowMode != 2) DBTView.Rebuild();
  // AddNode stores a new root with its own id as parent, for example 8 under 8. It becomes 0 here;
  // otherwise a search for the children of 8 would return 8 itself.
  if (TbCat.FieldByName("IdCat").AsInteger() == TbCat.FieldByName("IdPrCat").AsInteger()) {
    TbCat.Edit();
    TbCat.FieldByName("IdPrCat").SetAsInteger(0);
    TbCat.Post();
  }
  TbCat.Edit();
  TbCat.FieldByName("CommCat").SetAsString(form.comment);
  TbCat.Post();
  NoticeCut(kCategoryName, form.name);
  NoticeCut(kCategoryComment, form.comment);
  UpdateCategoryCaptions();
}

void TFMain::ActEdCatExecute() {
  if (!TbCat.Active() || TbCat.IsEmpty()) return;
  TEdCatForm& form = EdCatForm;
  form.asRootCaption = "Make root";
  form.asChildVisible = false;
  form.caption = "Edit category";
  form.name = TbCat.FieldByName("NmCat").AsString();
  form.comment = TbCat.FieldByName("CommCat").AsString();
  if (!ports_.dialogs->EditCategory(form)) return;
  const int32_t id = TbCat.FieldByName("IdCat").AsInteger();
  const int32_t parent = TbCat.FieldByName("IdPrCat").AsInteger();
  {
    TBusyCursor busy(*ports_.cursor);
    // With asRoot the same statement clears the parent, while the Where clause still matches the
    // old parent read above.
    Exec(Qry, {"Update Cat Set NmCat=\"" + SqlText(form.name) + "\", CommCat=\"" +
                   SqlText(form.comment) + "\"" + (form.asRoot ? ", IdPrCat=0" : ""),
               "Where IdCat=" + std::to_string(id) + " and IdPrCat=" + std::to_string(parent)});
    // The update went past QryCat, so it is run again to show the new texts and then put back on
    // the current category.
    QryCat.Close();
    QryCat.Open();
    QryCat.Locate("IdCat", {TVTblValue::Integer(CurCatId)}, 0);
  }
  // A full rebuild, since asRoot may have moved the node and not just renamed it.
  DBTView.Rebuild();
  NoticeCut(kCategoryName, form.name);
  NoticeCut(kCategoryComment, form.comment);
  UpdateCategoryCaptions();
}

// Stores the name by SQL, so the tree, TbCat and QryCat are each brought up to date afterwards.
// The category keeps its id and parent, so patching one node's text is enough and no Rebuild is
// needed.
void TFMain::DBTViewEdited(const std::string& text) {
  if (!TbCat.Active() || TbCat.IsEmpty()) return;
  const int32_t id = TbCat.FieldByName("IdCat").AsInteger();
  const int32_t parent = TbCat.FieldByName("IdPrCat").AsInteger();
  Exec(Qry, {"Update Cat Set NmCat=\"" + SqlText(text) + "\"",
             "Where IdCat=" + std::to_string(id) + " and IdPrCat=" + std::to_string(parent)});
  // The tree shows what is stored.
  DBTView.SetNodeText(id, std::string(Utf8Prefix(text, kCategoryName.bytes)));
  // So do the captions and the current resource's list of categories.
  TbCat.Refresh();
  if (QryCat.Active()) {
    QryCat.Close();
    QryCat.Open();
    QryCat.Locate("IdCat", {TVTblValue::Integer(CurCatId)}, 0);
  }
  UpdateCategoryCaptions();
  NoticeCut(kCategoryName, text);
}

void TFMain::DBTViewChange() {
  // A resource still being edited is posted first, before SetResQuery changes the list of
  // resources.
  if (TbRes.State() == dsEdit) TbRes.Post();
  // With nothing selected, CurCatId keeps the last category.
  const int32_t id = DBTView.Selected();
  if (id == 0)
    ports_.debug->AppendLine(kDebugKeyMessage);
  else
    CurCatId = id;
  if (ShowMode != 4) SetResQuery();
  UpdateCategoryCaptions();
  View().CategorySelected(DBTView.Selected());
}

void TFMain::UpdateCategoryCaptions() {
  if (!TbCat.Active() || TbCat.IsEmpty()) {
    View().SetCategoryCaption("");
    return;
  }
  const std::string comment = TbCat.FieldByName("CommCat").AsString();
  // A comment made of blanks alone counts as none and the name is shown instead; any other comment
  // is shown untrimmed.
  View().SetCategoryCaption(Trimmed(comment).empty() ? TbCat.FieldByName("NmCat").AsString()
                                                     : comment);
}

void TFMain::DBTViewClick() {
  if (Preferences().autoSwitch && ShowMode != 2) PressViewMode(1);
}

void TFMain::DBGCatDblClick() {
  if (!QryCat.Active() || QryCat.IsEmpty()) return;
  // Remembered before Select, because the change of category may run the resource query again and
  // lose the current row; the Locate below returns to it.
  const int32_t resource = QryResInteger("IdRes");
  DBTView.Select(QryCat.FieldByName("IdCat").AsInteger());
  if (QryRes.Active()) QryRes.Locate("IdRes", {TVTblValue::Integer(resource)}, 0);
}

// Uses the List table as a queue: rows appended for each category's children are reached later by
// the same loop. If 3 has children 5 and 8, and 5 has child 9, List grows from 5, 8 to 5, 8, 9 and
// the result is "3,5,8,9". List stays filled afterwards for the caller to read.
std::string TFMain::CollectCatTree(int32_t idCat, bool insertSelf) {
  std::string text = std::to_string(idCat);
  auto childrenOf = [&](int32_t parent) {
    Exec(Qry, {"Insert Into List (IdItem) ", "Select IdCat From Cat ",
               " Where IdPrCat=" + std::to_string(parent)});
  };
  Exec(Qry, {"Delete From List"});
  childrenOf(idCat);
  // The rows were written by SQL, so TbList is reopened to see them.
  ReopenList();
  if (!TbList.Eof()) text += ",";
  // A damaged table whose parents form a cycle must not make the walk
  // endless: a category's children are collected once.
  std::unordered_set<int32_t> collected{idCat};
  TField& item = TbList.FieldByName("IdItem");
  while (!TbList.Eof()) {
    const int32_t id = item.AsInteger();
    text += std::to_string(id);
    if (collected.insert(id).second) childrenOf(id);
    TbList.Next();
    // A comma is added only when another row follows, so the text can go straight into an IN (...)
    // list.
    if (!TbList.Eof()) text += ",";
  }
  // Added after the walk; had it been in List earlier, the loop would have put its id into the
  // text a second time.
  if (insertSelf) {
    TbList.First();
    TbList.Insert();
    TbList.FieldByName("IdItem").SetAsInteger(idCat);
    TbList.Post();
  }
  return text;
}

void TFMain::ActDelCatExecute() {
  if (!TbCat.Active() || TbCat.IsEmpty()) return;
  const int32_t parent = TbCat.FieldByName("IdPrCat").AsInteger();
  const int32_t id = TbCat.FieldByName("IdCat").AsInteger();
  const std::string name = TbCat.FieldByName("NmCat").AsString();
  const std::string ids = CollectCatTree(id);
  ReopenList();
  {
    TBusyCursor busy(*ports_.cursor);
    OpenQuery(Qry2, {"Select * From List, Cat Where List.IdItem=IdCat and IdItem<>" +
                     std::to_string(id)});
  }
  // The plan reads its categories from List, so CollectCatTree has to run first. Nothing is
  // deleted before the user confirms.
  std::optional<TSubtreeDeletion> plan = PlanSubtreeDeletion();
  if (!plan) return;  // cancelled while counting
  TDelCatForm form;
  form.lines = {"Are you sure?", "You want to delete category:", "\"" + name + "\"",
                "all it subcategories and all resources belong to?"};
  form.subcategories = &DSQry2;
  // The chosen category is in the plan too, so 4 planned categories mean 3 subcategories.
  form.subcategoryCount = int32_t(plan->categories.size()) - 1;
  form.resourceCount = int32_t(plan->resources.size());
  form.filingCount = plan->filings;
  if (!ports_.dialogs->ConfirmDeleteCategory(form)) return;
  DeleteSubtree(*plan, ids);
  // Rebuild keeps the current row, so the parent is selected first. For a root there is no parent
  // to go to: reopening TbCat makes the tree rebuild itself and follow the row that is then
  // current.
  if (parent != 0) {
    DBTView.Select(parent);
    DBTView.Rebuild();
  } else {
    TbCat.Close();
    TbCat.Open();
  }
  RefreshResList();
}

// Only reads, so a cancel can return with nothing to undo; `hide` takes the progress away on that
// path as well.
std::optional<TFMain::TSubtreeDeletion> TFMain::PlanSubtreeDeletion() {
  TBusyCursor busy(*ports_.cursor);
  TSubtreeDeletion plan;
  for (TbList.First(); !TbList.Eof(); TbList.Next())
    plan.categories.push_back(TbList.FieldByName("IdItem").AsInteger());
  TProgressPort& progress = *ports_.progress;
  THideProgress hide{progress};
  progress.SetCategoryRange(int32_t(plan.categories.size()));
  progress.Show();
  // The filings of each resource inside the subtree...
  std::unordered_map<int32_t, int32_t> inside;
  for (int32_t c : plan.categories) {
    OpenQuery(QryOpen, {"Select IdRes From Link Where IdCat=" + std::to_string(c)});
    TField& resource = QryOpen.FieldByName("IdRes");
    for (QryOpen.First(); !QryOpen.Eof(); QryOpen.Next()) ++inside[resource.AsInteger()];
    QryOpen.Close();
    progress.StepCategory();
    if (progress.Cancelled()) return std::nullopt;
  }
  // ...against all its filings: a resource filed nowhere else goes, the
  // others are filed in fewer categories.
  std::vector<int32_t> filed;
  filed.reserve(inside.size());
  for (const auto& [resource, n] : inside) {
    filed.push_back(resource);
    // Counts filings and not resources: one resource in two of the categories adds 2.
    plan.filings += n;
  }
  // Without this test an empty list would produce "IN ()".
  if (!filed.empty()) {
    std::sort(filed.begin(), filed.end());
    OpenQuery(QryOpen, {"Select IdRes, Count(*) as N From Link Where IdRes IN (" +
                        JoinedIds(filed) + ") Group By IdRes"});
    TField& resource = QryOpen.FieldByName("IdRes");
    TField& total = QryOpen.FieldByName("N");
    for (QryOpen.First(); !QryOpen.Eof(); QryOpen.Next()) {
      const int32_t r = resource.AsInteger();
      // When 3 and 5 are deleted, a resource filed in 3, 5 and 7 has 3 - 2 = 1 filing left and
      // goes under filedElsewhere[1]. One filed only in 5 has 1 - 1 = 0 left and is deleted.
      const int32_t left = total.AsInteger() - inside[r];
      if (left <= 0)
        plan.resources.push_back(r);
      else
        plan.filedElsewhere[left].push_back(r);
    }
    QryOpen.Close();
  }
  return plan;
}

void TFMain::DeleteSubtree(const TSubtreeDeletion& plan, const std::string& ids) {
  TBusyCursor busy(*ports_.cursor);
  TProgressPort& progress = *ports_.progress;
  THideProgress hide{progress};
  // Set by set: each statement passes over its table once.
  progress.SetResourceRange(int32_t(plan.filedElsewhere.size()) + 3);
  progress.Writing();
  progress.Show();
  if (!plan.resources.empty())
    Exec(Qry, {"Delete From Res Where IdRes IN (" + JoinedIds(plan.resources) + ")"});
  // Steps even when no resource had to go, so that the steps add up to the range.
  progress.StepResource();
  // Resources left with the same number of filings share one update. The numbers come from the
  // plan, so Link is not counted again.
  for (const auto& [numCat, resources] : plan.filedElsewhere) {
    Exec(Qry, {"Update Res Set NumCat=" + std::to_string(numCat) + " Where IdRes IN (" +
               JoinedIds(resources) + ")"});
    progress.StepResource();
  }
  // `ids` begins with the chosen category itself, so its own filings and row go together with
  // those of its subcategories.
  Exec(Qry, {"Delete From Link Where IdCat IN (" + ids + ")"});
  progress.StepResource();
  Exec(Qry, {"Delete From Cat Where IdCat IN (" + ids + ")"});
  progress.StepResource();
}

}  // namespace kestro

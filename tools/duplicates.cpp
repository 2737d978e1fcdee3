/*
 * Finds resources whose addresses reduce to the same key, and folds such a group into a single
 * record. FindDuplicates reads Res once to collect copies under their keys, then Link once to
 * attach categories to the copies that ended up in a group. FoldDuplicates takes only the ids from
 * a group: titles, comments, ratings, dates and filings are read again from the tables, so changes
 * made since the search count. The copy at the front of the group is the one that survives.
 */
#include "tools/duplicates.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "engine/dataset/table_list.h"
#include "engine/dataset/vell_table.h"
#include "engine/query/vell_query.h"

#include "organizer/main_logic.h"
#include "tools/address_key.h"

namespace kestro {

std::vector<TDuplicateGroup> FindDuplicates(const std::string& databaseName) {
  TVellQuery q;
  q.SetDatabaseName(databaseName);
  // One pass over the resources: each address's key, the copies under it.
  std::map<std::string, std::vector<TDuplicateCopy>> byKey;
  q.SetSQLText("Select IdRes, NmRes, PathRes, TypeRes From Res");
  q.Open();
  TField& id = q.FieldByName("IdRes");
  TField& title = q.FieldByName("NmRes");
  TField& path = q.FieldByName("PathRes");
  TField& type = q.FieldByName("TypeRes");
  for (q.First(); !q.Eof(); q.Next()) {
    const std::string address = path.AsString();
    if (address.empty()) continue;  // nothing to compare
    TDuplicateCopy copy;
    copy.id = id.AsInteger();
    copy.title = title.AsString();
    copy.address = address;
    byKey[AddressKey(address, type.AsInteger())].push_back(std::move(copy));
  }
  q.Close();
  std::vector<TDuplicateGroup> groups;
  std::unordered_map<int32_t, TDuplicateCopy*> copyOf;
  for (auto& [key, copies] : byKey) {
    if (copies.size() < 2) continue;
    // Lowest IdRes first: FoldDuplicates keeps whichever copy stands at the front.
    std::sort(copies.begin(), copies.end(),
              [](const TDuplicateCopy& a, const TDuplicateCopy& b) { return a.id < b.id; });
    groups.push_back({key, std::move(copies)});
  }
  if (groups.empty()) return groups;
  // The pointers go into the copies' final vectors. Until the categories are filled in, those
  // vectors must not grow or be sorted again, or a filing would land on the wrong copy or on freed
  // memory.
  for (TDuplicateGroup& g : groups)
    for (TDuplicateCopy& c : g.copies) copyOf[c.id] = &c;
  // One pass over the filings for the copies' categories.
  q.SetSQLText("Select IdCat, IdRes From Link");
  q.Open();
  TField& cat = q.FieldByName("IdCat");
  TField& res = q.FieldByName("IdRes");
  for (q.First(); !q.Eof(); q.Next())
    if (const auto it = copyOf.find(res.AsInteger()); it != copyOf.end())
      it->second->categories.push_back(cat.AsInteger());
  q.Close();
  for (auto& [resource, copy] : copyOf) std::sort(copy->categories.begin(), copy->categories.end());
  return groups;
}

namespace {

// The earlier (`earliest`) or later of two dates; a NULL loses to a date.
TVTblValue Pick(const TVTblValue& a, const TVTblValue& b, bool earliest) {
  // Two NULLs give NULL, since the other side is returned unchecked.
  if (a.isNull) return b;
  if (b.isNull) return a;
  const TVTblCompareResult c = CompareValues(a, b);
  // With `a` 3 May and `b` 7 May, aFirst is true: asked for the earliest it equals `earliest` and
  // `a` is returned, asked for the latest it differs and `b` is.
  const bool aFirst = c == TVTblCompareResult::Less || c == TVTblCompareResult::Equal;
  return aFirst == earliest ? a : b;
}

}  // namespace

void FoldDuplicates(TFMain& m, const TDuplicateGroup& group) {
  if (group.copies.size() < 2) return;
  const TDuplicateCopy& keeper = group.copies.front();
  m.WriteOutAsOneStep([&] {
    TVellTable res;
    res.SetDatabaseName(m.EDb.DatabaseName());
    res.SetTableName("Res");
    res.Open();
    std::vector<std::string> comments, titles;
    int32_t rating = 0;
    bool marked = false;
    // Starting from NULL, the first real date read wins; if no copy has one, the keeper's field is
    // written as NULL.
    TVTblValue added = TVTblValue::Null(), visited = TVTblValue::Null();
    std::set<int32_t> categories;
    std::vector<int32_t> others;
    for (const TDuplicateCopy& c : group.copies) {
      if (!res.Locate("IdRes", {TVTblValue::Integer(c.id)}, 0)) continue;  // gone meanwhile
      if (c.id != keeper.id) others.push_back(c.id);
      const std::string title = res.FieldByName("NmRes").AsString();
      if (c.id != keeper.id) titles.push_back(title);
      const std::string comment = res.FieldByName("CommRes").AsString();
      if (!comment.empty() &&
          std::find(comments.begin(), comments.end(), comment) == comments.end())
        comments.push_back(comment);
      rating = std::max(rating, res.FieldByName("Rating").AsInteger());
      marked = marked || res.FieldByName("Mark").AsInteger() == 1;
      added = Pick(added, res.FieldByName("AddDt").Value(), true);
      visited = Pick(visited, res.FieldByName("VizitDt").Value(), false);
    }
    // The loop left the table on the last copy found, so the keeper is located again for the edit
    // below. If the keeper is gone or no other copy remains, the step ends before anything is
    // written.
    if (others.empty() || !res.Locate("IdRes", {TVTblValue::Integer(keeper.id)}, 0)) return;
    // The filings as they are now, not as they were when the group was found.
    std::vector<int32_t> ids{keeper.id};
    ids.insert(ids.end(), others.begin(), others.end());
    std::set<int32_t> keepersOwn;
    TVellQuery q;
    q.SetDatabaseName(m.EDb.DatabaseName());
    m.OpenQuery(q, {"Select IdCat, IdRes From Link Where IdRes IN (" + JoinedIds(ids) + ")"});
    for (q.First(); !q.Eof(); q.Next()) {
      const int32_t c = q.FieldByName("IdCat").AsInteger();
      categories.insert(c);
      if (q.FieldByName("IdRes").AsInteger() == keeper.id) keepersOwn.insert(c);
    }
    q.Close();
    // The other copies' titles follow the comments, each once.
    std::string comment;
    for (const std::string& c : comments) comment += (comment.empty() ? "" : "\n\n") + c;
    std::vector<std::string> shown;
    const std::string first = res.FieldByName("NmRes").AsString();
    // With the keeper titled "News" and the others "News", "Daily" and "Daily", only "Daily" is
    // noted.
    for (const std::string& t : titles)
      if (t != first && std::find(shown.begin(), shown.end(), t) == shown.end()) shown.push_back(t);
    for (const std::string& t : shown)
      comment += (comment.empty() ? "" : "\n") + ("Also titled: " + t);
    res.Edit();
    res.FieldByName("CommRes").SetAsString(comment);
    res.FieldByName("Rating").SetAsInteger(rating);
    res.FieldByName("Mark").SetAsInteger(marked ? 1 : 0);
    res.FieldByName("AddDt").SetValue(added);
    res.FieldByName("VizitDt").SetValue(visited);
    // Must match the Link rows the keeper has at the end. Keeper in 3, another copy in 3 and 5:
    // `categories` is {3, 5}, so NumCat is 2 and just the filing in 5 is inserted below.
    res.FieldByName("NumCat").SetAsInteger(int32_t(categories.size()));
    res.Post();
    res.Close();
    m.Exec(q, {"Delete From Link Where IdRes IN (" + JoinedIds(others) + ")"});
    for (int32_t c : categories)
      if (keepersOwn.count(c) == 0)
        m.Exec(q, {"Insert Into Link (IdCat,IdRes) Values (" + std::to_string(c) + "," +
                   std::to_string(keeper.id) + ")"});
    // `others` cannot be empty here, so the IN list always holds an id.
    m.Exec(q, {"Delete From Res Where IdRes IN (" + JoinedIds(others) + ")"});
    q.Close();
  });
  // Reached also when the step gave up early, because the return above leaves only the lambda.
  m.RefreshResList();
}

}  // namespace kestro

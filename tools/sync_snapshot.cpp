/*
 * Loads the Cat, Res and Link tables into a snapshot in memory and writes the difference between
 * two snapshots back to the organizer's database. Reading works on a connected database found by
 * name; a separate file is opened read-only just for the reading. Writing compares the present
 * snapshot with the wanted one and touches only what differs: filings first, then resources, then
 * categories. The present snapshot must match the database, because rows are located by its
 * identifiers and a missing one throws.
 */
#include "tools/sync_snapshot.h"

#include <functional>
#include <vector>

#include "engine/common/value.h"
#include "engine/dataset/database.h"
#include "engine/dataset/vell_table.h"
#include "engine/query/vell_query.h"

#include "organizer/main_logic.h"

namespace kestro {
namespace {

// Null stays distinct from 0, so SetInteger can later write the field back as null.
std::optional<int32_t> OptionalInteger(const TField& f) {
  if (f.IsNull()) return std::nullopt;
  return f.AsInteger();
}

std::optional<double> OptionalDateTime(const TField& f) {
  if (f.IsNull()) return std::nullopt;
  return f.AsFloat();
}

// The counterpart of OptionalInteger: an empty value clears the field instead of storing 0.
void SetInteger(TField& f, const std::optional<int32_t>& v) {
  if (v)
    f.SetAsInteger(*v);
  else
    f.Clear();
}

void SetDateTime(TField& f, const std::optional<double>& v) {
  if (v)
    f.SetAsFloat(*v);
  else
    f.Clear();
}

// The callback gets no row; it reads the current record of the same table object, which it must
// capture. Closing at the end lets the caller point that object at the next table.
void Walk(TVellTable& t, const std::string& database, const char* table,
          const std::function<void()>& row) {
  t.SetDatabaseName(database);
  t.SetTableName(table);
  t.Open();
  for (t.First(); !t.Eof(); t.Next()) row();
  t.Close();
}

// The table must already be in append or edit state, and the caller sets IdRes and posts. The
// count is a parameter because r.numCat need not agree with the filings being written.
void WriteResource(TDataSet& t, const TSyncResource& r, int32_t numCat) {
  t.FieldByName("NmRes").SetAsString(r.name);
  t.FieldByName("PathRes").SetAsString(r.path);
  t.FieldByName("CommRes").SetAsString(r.comment);
  SetInteger(t.FieldByName("Rating"), r.rating);
  SetInteger(t.FieldByName("TypeRes"), r.type);
  SetInteger(t.FieldByName("Mark"), r.mark);
  SetDateTime(t.FieldByName("AddDt"), r.added);
  SetDateTime(t.FieldByName("VizitDt"), r.visited);
  t.FieldByName("NumCat").SetAsInteger(numCat);
}

// A resource without filings has no entry, so callers must look it up with find or count rather
// than at.
std::map<int32_t, std::vector<int32_t>> FilingsByResource(const TSyncSnapshot& s) {
  std::map<int32_t, std::vector<int32_t>> by;
  for (const auto& [res, cat] : s.filings) by[res].push_back(cat);
  return by;
}

}  // namespace

TSyncSnapshot ReadSyncSnapshot(const std::string& databaseName) {
  TSyncSnapshot s;
  TVellTable t;
  Walk(t, databaseName, "Cat", [&] {
    TSyncCategory c;
    c.id = t.FieldByName("IdCat").AsInteger();
    c.parent = t.FieldByName("IdPrCat").AsInteger();
    c.name = t.FieldByName("NmCat").AsString();
    c.comment = t.FieldByName("CommCat").AsString();
    // Should an identifier occur twice, the first row is the one kept, since emplace does not
    // replace.
    s.categories.emplace(c.id, std::move(c));
  });
  Walk(t, databaseName, "Res", [&] {
    TSyncResource r;
    r.id = t.FieldByName("IdRes").AsInteger();
    r.name = t.FieldByName("NmRes").AsString();
    r.path = t.FieldByName("PathRes").AsString();
    r.comment = t.FieldByName("CommRes").AsString();
    r.rating = OptionalInteger(t.FieldByName("Rating"));
    r.type = OptionalInteger(t.FieldByName("TypeRes"));
    r.mark = OptionalInteger(t.FieldByName("Mark"));
    r.added = OptionalDateTime(t.FieldByName("AddDt"));
    r.visited = OptionalDateTime(t.FieldByName("VizitDt"));
    r.numCat = OptionalInteger(t.FieldByName("NumCat"));
    s.resources.emplace(r.id, std::move(r));
  });
  Walk(t, databaseName, "Link", [&] {
    s.filings.emplace(t.FieldByName("IdRes").AsInteger(), t.FieldByName("IdCat").AsInteger());
  });
  return s;
}

TSyncSnapshot ReadSyncSnapshotOfFile(const std::string& fileName, const std::string& password) {
  // Gives each call a database name of its own: KestroSyncSnapshot1, then KestroSyncSnapshot2.
  static int serial = 0;
  TVellDatabase db("SyncSnapshot");
  db.SetDatabaseName("KestroSyncSnapshot" + std::to_string(++serial));
  // Mode, file and password are set before the connection is made, which is what uses them.
  db.SetReadOnly(true);
  db.SetDatabaseFileName(fileName);
  db.SetPassword(password);
  db.SetConnected(true);
  // The tables find the database by this name, so it has to stay connected until the snapshot is
  // complete.
  TSyncSnapshot s = ReadSyncSnapshot(db.DatabaseName());
  db.SetConnected(false);
  return s;
}

void WriteSyncSnapshot(TFMain& m, const TSyncSnapshot& now, const TSyncSnapshot& target) {
  const auto nowFilings = FilingsByResource(now), targetFilings = FilingsByResource(target);
  // filingsIn returns a reference, so the empty list it falls back on has to outlive the call.
  static const std::vector<int32_t> kNone;
  auto filingsIn = [](const std::map<int32_t, std::vector<int32_t>>& by,
                      int32_t res) -> const std::vector<int32_t>& {
    const auto it = by.find(res);
    return it == by.end() ? kNone : it->second;
  };
  // The resources whose filings change lose them all and get the target's.
  std::vector<int32_t> refiled;
  // Finds resources whose lists differ, including those with no filing left in the target. With
  // now 5:{1,2}, 6:{1} and target 5:{1,2}, 7:{3}, this loop notes 6 and the next one adds 7.
  for (const auto& [res, cats] : nowFilings)
    if (filingsIn(targetFilings, res) != cats) refiled.push_back(res);
  for (const auto& [res, cats] : targetFilings)
    if (nowFilings.count(res) == 0) refiled.push_back(res);
  // With nothing to write, the views below are not refreshed either.
  if (refiled.empty() && now == target) return;
  m.WriteOutAsOneStep([&] {
    const std::string database = m.EDb.DatabaseName();
    TVellQuery q;
    q.SetDatabaseName(database);
    if (!refiled.empty()) {
      // Only resources that have filings now need the delete; in the example above that is 6
      // alone. The check below also keeps the IN list from being empty.
      std::vector<int32_t> dropped;
      for (int32_t res : refiled)
        if (nowFilings.count(res) != 0) dropped.push_back(res);
      if (!dropped.empty())
        m.Exec(q, {"Delete From Link Where IdRes IN (" + JoinedIds(dropped) + ")"});
      TVellTable link;
      link.SetDatabaseName(database);
      link.SetTableName("Link");
      link.Open();
      for (int32_t res : refiled)
        for (int32_t cat : filingsIn(targetFilings, res)) {
          link.Append();
          link.FieldByName("IdCat").SetAsInteger(cat);
          link.FieldByName("IdRes").SetAsInteger(res);
          link.Post();
        }
      link.Close();
    }

    TVellTable t;
    t.SetDatabaseName(database);
    t.SetTableName("Res");
    t.Open();
    // Leaves the table on the row that the following Delete or Edit acts on. The message takes its
    // name from the table, so the same lambda serves Res and later Cat.
    auto locate = [&](const char* field, int32_t id) {
      if (!t.Locate(field, {TVTblValue::Integer(id)}, 0))
        throw Exception("The " + std::string(t.TableName()) + " row " + std::to_string(id) +
                        " went missing while synchronising.");
    };
    for (const auto& [id, r] : now.resources)
      if (target.resources.count(id) == 0) {
        locate("IdRes", id);
        t.Delete();
      }
    for (const auto& [id, r] : target.resources) {
      const int32_t numCat = int32_t(filingsIn(targetFilings, id).size());
      const auto was = now.resources.find(id);
      if (was == now.resources.end()) {
        t.Append();
        t.FieldByName("IdRes").SetAsInteger(id);
      } else {
        // The comparison uses the count derived from the target's filings, not r.numCat. A
        // resource with unchanged fields that goes from one category to two is therefore still
        // rewritten, as its NumCat changes from 1 to 2.
        TSyncResource counted = r;
        counted.numCat = numCat;
        if (was->second == counted) continue;
        locate("IdRes", id);
        t.Edit();
      }
      WriteResource(t, r, numCat);
      t.Post();
    }
    t.Close();

    // The table object is reused, so it had to be closed before it is given another name.
    t.SetTableName("Cat");
    t.Open();
    for (const auto& [id, c] : now.categories)
      if (target.categories.count(id) == 0) {
        locate("IdCat", id);
        t.Delete();
      }
    // Unchanged categories are skipped. For the others the identifier is set only on a new row,
    // while parent, name and comment are written in both cases.
    for (const auto& [id, c] : target.categories) {
      const auto was = now.categories.find(id);
      if (was != now.categories.end() && was->second == c) continue;
      if (was == now.categories.end()) {
        t.Append();
        t.FieldByName("IdCat").SetAsInteger(id);
      } else {
        locate("IdCat", id);
        t.Edit();
      }
      t.FieldByName("IdPrCat").SetAsInteger(c.parent);
      t.FieldByName("NmCat").SetAsString(c.name);
      t.FieldByName("CommCat").SetAsString(c.comment);
      t.Post();
    }
    t.Close();
  });
  // The tree and the list show what was written.
  const int32_t category = m.CurCatId;
  // The rows were written through other table objects, so TbCat is reopened before the tree
  // selects the category noted above and the list is refreshed.
  m.TbCat.Close();
  m.TbCat.Open();
  m.DBTView.Select(category);
  m.RefreshResList();
}

}  // namespace kestro

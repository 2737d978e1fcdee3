/*
 * Drives a table-backed dataset through index selection, master/detail linking and upkeep of the
 * stored table. A change of index or of the master row drops or re-sorts the view and repositions
 * the cursor, and the master's values become a condition on the leading fields of the current
 * index. Creating, deleting, renaming and restructuring need the dataset closed: they take the
 * engine lock, hold a usage bit, refuse a table that other clients use, and then work through a
 * short-lived TVellDataManager on the chosen store. Index changes and saving an in-memory table
 * work on the open table instead.
 */
#include "engine/dataset/vell_table.h"

#include <algorithm>
#include <random>

#include <unistd.h>

#include "engine/common/clock.h"
#include "engine/common/locale.h"
#include "engine/common/scope_guard.h"
#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/dataset/database.h"
#include "engine/dataset/table_list.h"

namespace kestro {
namespace {

// MasterLinkActive uses this to pair master and detail fields loosely: an ftWord master may drive
// an ftLargeInt detail, but not a text one. Dates count as not numeric.
bool IsNumericType(uint8_t t) {
  switch (t) {
    case ftSmallInt:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeInt:
      return true;
    default:
      return false;
  }
}

std::vector<std::string> SplitSemicolons(const std::string& list) {
  std::vector<std::string> out;
  std::string cur;
  // The added semicolon flushes the last name without a second copy of the code after the loop.
  // Blank parts are dropped, so " a ; ;b" gives "a" and "b"; a comma does not separate names here.
  for (char c : list + ";") {
    if (c == ';') {
      size_t a = cur.find_first_not_of(' '), b = cur.find_last_not_of(' ');
      if (a != std::string::npos) out.push_back(cur.substr(a, b - a + 1));
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

// A uniform random number below `bound`.
uint32_t RandomBelow(uint32_t bound) {
  // One engine, seeded once, serves all calls and has no lock of its own; MakeTemporaryTable calls
  // this with EngineLock held. A bound of 0 must not be passed, since bound - 1 would wrap around.
  static std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(engine);
}

}  // namespace

// ---- master link -----------------------------------------------------------------------------

void TVellMasterDataLink::ActiveChanged() { detail_->MasterChanged(); }
void TVellMasterDataLink::DataSetChanged() { detail_->MasterChanged(); }
void TVellMasterDataLink::DataSetScrolled(int) { detail_->MasterChanged(); }

// A null field stands for a change not tied to one field and always refreshes the detail. With a
// field given, the detail is refreshed only if that field is named in MasterFields, so edits to
// other master fields cost no rebuild.
void TVellMasterDataLink::RecordChanged(TField* field) {
  TDataSet* master = DataSet();
  if (master == nullptr || master->State() == dsSetKey) return;
  if (field != nullptr) {
    bool isMasterField = false;
    for (const std::string& name : SplitSemicolons(detail_->MasterFields()))
      isMasterField = isMasterField || SameTextAscii(name, field->FieldName());
    if (!isMasterField) return;
  }
  detail_->MasterChanged();
}

// ---- TVellTable ------------------------------------------------------------------------------

TVellTable::TVellTable() : masterLink_(this) {}

TVellTable::~TVellTable() {
  try {
    Close();
  } catch (...) {
    // Destruction must not throw.
  }
  // Detached after Close: once the table is closed, MasterChanged returns at once should the link
  // still report something.
  masterLink_.SetDataSource(nullptr);
}

void TVellTable::SetTableName(const std::string& name) {
  // CheckNotBusy and InternalSaveTable find the open table and its files by tableName_, so the
  // name must not change under an open table.
  CheckInactive();
  tableName_ = name;
}

// An index is chosen either by name or by field names, so setting one clears the other. On a
// closed table the name is just stored; on an open one it must exist among the table's indexes. An
// empty name also cancels the range.
void TVellTable::SetIndexName(const std::string& name) {
  indexName_ = name;
  indexFieldNames_.clear();
  if (!tableOpen_) return;
  CheckBrowseMode();
  if (name.empty()) {
    CancelRange();
  } else {
    if (table_->Indexes().empty())
      throw Exception("Error in TVellDataSet.OpenIndex - empty index header list.");
    if (table_->FindIndex(name) < 0)
      throw Exception("Error in TVellDataSet.OpenIndex - index \"" + name + "\" not found!");
  }
  ResolveIndexProperties("OpenIndex");
  ResyncCentred();
}

void TVellTable::SetIndexFieldNames(const std::string& fields) {
  indexFieldNames_ = fields;
  indexName_.clear();
  if (!tableOpen_) return;
  CheckBrowseMode();
  ResolveIndexProperties("SetIndexFieldNames");
  ResyncCentred();
}

// A closed table gives the definitions meant for creating it; an open one gives definitions
// rebuilt from its index headers, without the temporary indexes. An index on Name descending and
// then Id gives "Name;Id" as fields and "Name" as descendingFields.
std::vector<TVellIndexDef> TVellTable::IndexDefs() const {
  if (!tableOpen_) return indexDefs_;
  std::vector<TVellIndexDef> defs;
  // A key on the record id has no entry in Fields(), so its name has to come from the table.
  auto nameOf = [&](int32_t f) {
    return f == kRecordIdField ? table_->AutoIncFieldName() : table_->Fields()[size_t(f)].name;
  };
  for (const TIndexHeader& ix : table_->Indexes()) {
    if (ix.Temporary()) continue;
    TVellIndexDef d;
    d.name = ix.name;
    d.options = ix.options;
    for (size_t k = 0; k < ix.fields.size(); ++k) {
      const std::string n = nameOf(ix.fields[k]);
      d.fields += (k ? ";" : "") + n;
      if (ix.caseInsensitive[k])
        d.caseInsensitiveFields += (d.caseInsensitiveFields.empty() ? "" : ";") + n;
      if (!ix.ascending[k]) d.descendingFields += (d.descendingFields.empty() ? "" : ";") + n;
    }
    defs.push_back(std::move(d));
  }
  return defs;
}

// Index headers hold stored field numbers, so the dataset's field number is translated before it
// is compared. The answer is about the current index, not about all indexes.
bool TVellTable::IsIndexField(const TField& field) {
  if (!tableOpen_) throw Exception("Error in TVellDataSet.GetIndexField - no table was opened.");
  const int32_t f = StoredFieldOf(field.FieldNo());
  const auto& fields = table_->Indexes().at(size_t(CurrentIndex())).fields;
  return std::find(fields.begin(), fields.end(), f) != fields.end();
}

// ---- master/detail ---------------------------------------------------------------------------

void TVellTable::SetMasterSource(TDataSource* source) {
  // Follows the chain of masters upwards and refuses a source that leads back to this table, as
  // when A is the master of B and B is then made the master of A; such a loop would let
  // MasterChanged go round without end. The walk stops at a dataset that is not a TVellTable.
  for (TDataSource* s = source; s != nullptr;) {
    TDataSet* ds = s->DataSet();
    if (ds == this) throw Exception("TVellDataSet.SetDataSource - Invalid DataSource");
    auto* table = dynamic_cast<TVellTable*>(ds);
    s = table != nullptr ? table->MasterSource() : nullptr;
  }
  masterLink_.SetDataSource(source);
}

void TVellTable::SetMasterFields(const std::string& fields) {
  masterFields_ = fields;
  MasterChanged();
}

// Master fields are matched by position to the leading fields of the current index, not by name.
// With two master fields and an index on CustNo, Year and Line, the detail fields are CustNo and
// Year. The link is off if the master is closed, the index has too few fields, a master field is
// not found, or a numeric field meets one that is not. detailFields is written only when the
// result is true.
bool TVellTable::MasterLinkActive(std::vector<int32_t>* detailFields) {
  TDataSet* master = masterLink_.DataSet();
  if (master == nullptr || !master->Active() || !tableOpen_) return false;
  const std::vector<std::string> names = SplitSemicolons(masterFields_);
  if (names.empty()) return false;
  const TIndexHeader& ix = table_->Indexes().at(size_t(CurrentIndex()));
  if (ix.fields.size() < names.size()) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    TField* mf = master->FindField(names[i]);
    if (mf == nullptr) return false;
    const int32_t f = ix.fields[i];
    const uint8_t type =
        f == kRecordIdField ? uint8_t(ftAutoInc) : table_->Fields()[size_t(f)].type;
    if (IsNumericType(type) != IsNumericType(mf->DataType())) return false;
  }
  if (detailFields != nullptr)
    detailFields->assign(ix.fields.begin(), ix.fields.begin() + long(names.size()));
  return true;
}

// Builds the filter text that ties the detail rows to the master row. For CustNo 12 and Name
// O'Neil the text is ([CustNo] = 12) and ([Name] = 'O''Neil'). An inactive link gives an empty
// text.
std::string TVellTable::MasterCondition() {
  std::vector<int32_t> fields;
  if (!MasterLinkActive(&fields)) return {};
  TDataSet* master = masterLink_.DataSet();
  const std::vector<std::string> names = SplitSemicolons(masterFields_);
  std::string text;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string name = fields[i] == kRecordIdField ? table_->AutoIncFieldName()
                                                         : table_->Fields()[size_t(fields[i])].name;
    const TVTblValue v = master->FieldByName(names[i]).Value();
    const std::string shown = v.isNull               ? std::string()
                              : IsStringType(v.type) ? v.Text()
                                                     : ValueToText(v);
    // An empty string is treated like NULL, so such a master value selects the detail rows whose
    // field is NULL.
    if (v.isNull || shown.empty()) {
      text += i == 0 ? "([" + name + "] IS NULL )" : " and ([" + name + "] IS NULL)";
      continue;
    }
    std::string value = shown;
    if (IsStringType(v.type)) {
      std::string quoted = "'";
      // Quotes inside the value are doubled, or the first one would end the literal early.
      for (char c : shown) quoted += c == '\'' ? std::string("''") : std::string(1, c);
      value = quoted + "'";
    }
    text += (i == 0 ? "([" : " and ([") + name + "] = " + value + ")";
  }
  return text;
}

void TVellTable::MasterChanged() {
  // During opening the table is not yet ready for a rebuild of the view, so changes of the master
  // are ignored until that is over.
  if (!Active() || State() == dsOpening) return;
  CheckBrowseMode();
  InvalidateView();
  First();
}

// Copies the master's values into the linked fields of a new row, so that the row belongs to the
// current master record. Without an active link the row is left as it is.
void TVellTable::DoOnNewRecord() {
  std::vector<int32_t> fields;
  if (!MasterLinkActive(&fields)) return;
  TDataSet* master = masterLink_.DataSet();
  const std::vector<std::string> names = SplitSemicolons(masterFields_);
  for (size_t i = 0; i < fields.size(); ++i) {
    const TVTblValue v = master->FieldByName(names[i]).Value();
    // The record id is not a field that can be set from the master, so a link through it copies
    // nothing.
    if (fields[i] == kRecordIdField) continue;
    for (size_t k = 0; k < FieldCount(); ++k)
      if (StoredFieldOf(Fields(k).FieldNo()) == fields[i]) Fields(k).SetValue(v);
  }
}

// ---- maintenance -----------------------------------------------------------------------------

TAbstractPlainFileSystem* TVellTable::BindForMaintenance(int bit) {
  // The usage bit is set first because handle_ is tested right after it. On success the bit stays
  // set, and the caller clears it through a ScopeExit.
  SetUsageBit(bit, true);
  if (handle_ == nullptr) throw Exception("TVellDataset.OpenTable - error.");
  // The in-memory setting wins over the temporary one when both are on.
  TAbstractPlainFileSystem* store = StoreFor(inMemory_         ? tsmMemory
                                             : temporaryFiles_ ? tsmTemporary
                                                               : tsmDatabase);
  if (store == nullptr) throw Exception("TVellDataset.OpenTable - error.");
  return store;
}

// Throws when another dataset has the table open. This dataset itself may be a client, which the
// index operations need, as they run on the open table.
void TVellTable::CheckNotBusy(const char* operation, bool discard) {
  TVellDataManager* t = FindTableHandle(tableName_, handle_);
  if (t == nullptr) return;
  for (TVellTableClient* c : t->Clients())
    if (c != this)
      throw Exception(std::string("TVellDataSet.") + operation + " - Table is busy, table " +
                      tableName_);
  // An idle open handle would write over what the operation changes.
  if (t->Clients().empty()) CloseIdleTables(handle_, tableName_, discard);
}

// Creates the table from the field definitions, completed by persistent fields, and from
// indexDefs_. A stored table of the same name is deleted first, so its rows are lost.
void TVellTable::InternalCreateTable() {
  if (Active())
    throw Exception(
        "TVellDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
  if (blobBlockSize_ < 1)
    throw Exception("TVellDataSet.InternalCreateTable - BLOBBlockSize must be at least 1.");
  if (inMemory_ && databaseName_.empty() && databaseFileName_.empty()) databaseName_ = "MEMORY";
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  TAbstractPlainFileSystem* store = BindForMaintenance(ubTableMaintenance);
  // Declared after the lock and therefore destroyed before it: the bit is cleared while the lock
  // is still held, on an exception too.
  ScopeExit release{[&] { SetUsageBit(ubTableMaintenance, false); }};
  CheckNotBusy("InternalCreateTable");
  // Persistent data fields complete the definitions.
  std::vector<TFieldDef> defs = FieldDefs();
  for (size_t i = 0; i < FieldCount(); ++i) {
    const TField& f = Fields(i);
    if (f.Kind() != fkData) continue;
    const bool known = std::any_of(defs.begin(), defs.end(), [&](const TFieldDef& d) {
      return SameTextAscii(d.name, f.FieldName());
    });
    // The new definition is numbered after those already there: with three definitions in the
    // list, the added field gets number 4.
    if (!known)
      defs.push_back(
          {f.FieldName(), f.DataType(), f.Size(), f.Required(), int32_t(defs.size() + 1)});
  }
  std::vector<TVellFieldDef> fields;
  for (const TFieldDef& d : defs) fields.push_back({d.name, d.dataType, d.size, d.required});
  TVellTableOptions options;
  options.compression = blobCompression_;
  options.blobBlockSize = blobBlockSize_;
  options.password = password_;
  TVellDataManager table(tableName_, *store);
  if (store->FileExists(tableName_ + ".dat")) table.DeleteTable();
  table.CreateTable(fields, options, indexDefs_, autoIndexes_);
}

void TVellTable::InternalDeleteTable() {
  if (Active())
    throw Exception(
        "TVellDataSet.InternalDeleteTable - Cannot perform this operation on an open DataSet.");
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  TAbstractPlainFileSystem* store = BindForMaintenance(ubTableDeletion);
  ScopeExit release{[&] { SetUsageBit(ubTableDeletion, false); }};
  // Unlike the other operations, deletion passes true for discard, as the files of an idle handle
  // are about to go.
  CheckNotBusy("InternalDeleteTable", true);
  TVellDataManager table(tableName_, *store);
  table.DeleteTable();
}

void TVellTable::InternalRenameTable(const std::string& newName) {
  if (Active())
    throw Exception(
        "TVellDataSet.InternalRenameTable - Cannot perform this operation on an open DataSet.");
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  TAbstractPlainFileSystem* store = BindForMaintenance(ubTableMaintenance);
  ScopeExit release{[&] { SetUsageBit(ubTableMaintenance, false); }};
  CheckNotBusy("InternalRenameTable");
  TVellDataManager table(tableName_, *store);
  table.RenameTable(newName);
  // The name changes only after RenameTable has returned, so a failed rename leaves the dataset
  // pointing at the old table.
  tableName_ = newName;
}

void TVellTable::InternalSaveTable() {
  if (!tableOpen_) throw Exception("TVellDataset.InternalSaveTable - table is not opened.");
  if (!inMemory_ || table_->StoreMode() != tsmMemory)
    throw Exception("TVellDataset.InternalSaveTable - table is not in in-memory mode.");
  // Buffered changes have to reach the memory files before those are copied, or the saved copy
  // would lack them.
  table_->FlushBuffers();
  // A table need not have all four files, so those that are not in the memory store are passed
  // over.
  for (const char* ext : {".dat", ".idx", ".bif", ".bdf"})
    if (TAbstractPlainFileSystem* mem = StoreFor(tsmMemory);
        mem != nullptr && mem->FileExists(tableName_ + ext))
      handle_->SaveMemoryCopy(tableName_ + ext);
}

// Copies another dataset's structure and rows into a new table and leaves this one closed. Skipped
// fields and indexes appear in the log without making the result false; a row that fails does make
// it false, but the rows after it are still tried.
bool TVellTable::InternalImportTable(TDataSet& source, const std::vector<TVellIndexDef>& indexes,
                                     std::string& log) {
  if (Active())
    throw Exception(
        "TVellDataSet.InternalImportTable - Cannot perform this operation on an open DataSet.");
  std::vector<TFieldDef> defs;
  for (const TFieldDef& d : source.FieldDefs()) {
    if (FieldStorageSize(d.dataType, d.size) < 0 && d.dataType != ftAutoInc) {
      log += "Field \"" + d.name + "\" skipped: unsupported type.\r\n";
      continue;
    }
    // Numbers are given anew without gaps: if the second of three fields is skipped, the third
    // becomes number 2. The row loop below passes these numbers to SetAppendValue.
    defs.push_back({d.name, d.dataType, d.size, d.required, int32_t(defs.size() + 1)});
  }
  {
    // The busy check runs before the definitions of this dataset are replaced. The block ends the
    // lock and the usage bit early, since InternalCreateTable takes both for itself.
    std::lock_guard<std::recursive_mutex> lock(EngineLock());
    BindForMaintenance(ubTableMaintenance);
    ScopeExit release{[&] { SetUsageBit(ubTableMaintenance, false); }};
    CheckNotBusy("InternalImportTable");
  }
  MutableFieldDefs() = defs;
  indexDefs_.clear();
  for (const TVellIndexDef& ix : indexes) {
    bool ok = true;
    // An index is kept only if all its fields came through; one on a skipped field could not be
    // created.
    for (const std::string& f : SplitSemicolons(ix.fields))
      ok = ok && std::any_of(defs.begin(), defs.end(),
                             [&](const TFieldDef& d) { return SameTextAscii(d.name, f); });
    if (ok)
      indexDefs_.push_back(ix);
    else
      log += "Index \"" + ix.name + "\" skipped.\r\n";
  }
  try {
    InternalCreateTable();
    Open();
  } catch (const std::exception& e) {
    log += std::string("Table cannot be created: ") + e.what() + "\r\n";
    return false;
  }
  bool ok = true;
  const bool wasActive = source.Active();
  try {
    if (!wasActive) source.Open();
    for (source.First(); !source.Eof(); source.Next()) {
      // The inner try confines a failure to its row, while a failure in opening or stepping
      // through the source ends the whole import.
      try {
        BeginAppend();
        for (size_t i = 0; i < defs.size(); ++i) {
          const TField* f = source.FindField(defs[i].name);
          if (f != nullptr) SetAppendValue(defs[i].fieldNo, f->Value());
        }
        EndAppend();
      } catch (const std::exception& e) {
        log += std::string("Row not imported: ") + e.what() + "\r\n";
        ok = false;
      }
    }
    SaveChanges();
    if (!wasActive) source.Close();
  } catch (const std::exception& e) {
    log += std::string("Import failed: ") + e.what() + "\r\n";
    ok = false;
  }
  Close();
  return ok;
}

// Renames the table to a backup, creates a new one under the old name, copies the rows across and
// deletes the backup at the end. If a step after the rename fails, the new table is removed, the
// backup gets its name back and the caller receives the original exception.
void TVellTable::InternalRestructureTable(
    const std::vector<TFieldDef>& newFields, const std::vector<TVellIndexDef>& indexes,
    const std::vector<std::pair<std::string, std::string>>& renames,
    const TRestructureOptions& changes) {
  if (Active())
    throw Exception(
        "TVellDataSet.InternalRestructureTable - Cannot perform this operation on an open "
        "DataSet.");
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  TAbstractPlainFileSystem* store = BindForMaintenance(ubTableMaintenance);
  ScopeExit release{[&] { SetUsageBit(ubTableMaintenance, false); }};
  CheckNotBusy("InternalRestructureTable");
  const std::string backup = tableName_ + "_backup";
  TVellDataManager old(tableName_, *store);
  if (old.OpenTable(password_, true) != otOk)
    throw Exception("TVellDataset.OpenTable - table \"" + tableName_ + "\" does not exist.");
  // Settings the caller leaves out are taken over from the old table, which is why it is opened
  // before the rename.
  TVellTableOptions options;
  options.compression =
      changes.compression.value_or(TCompressionLevel(old.Header().blobCompression));
  options.blobBlockSize =
      changes.blobBlockSize.value_or(old.Blobs().BlockSize() > 0 ? old.Blobs().BlockSize() : 512);
  options.password = changes.newPassword.value_or(password_);
  // Automatic indexes are told by a leading '@' in the name. Without an explicit choice they are
  // kept only when there is more than one, so a single such index does not count as a sign.
  int autoIndexCount = 0;
  for (const TIndexHeader& ix : old.Indexes())
    if (!ix.name.empty() && ix.name[0] == '@') ++autoIndexCount;
  const bool autoIndexes = changes.autoIndexes.value_or(autoIndexCount > 1);
  // Automatic indexes are made anew for the new fields.
  std::vector<TVellIndexDef> kept;
  for (const TVellIndexDef& ix : indexes)
    if (!autoIndexes || ix.name.empty() || ix.name[0] != '@') kept.push_back(ix);
  // The table is closed before its files are renamed and opened again below under the backup name.
  old.CloseTable();
  old.RenameTable(backup);
  TVellDataManager fresh(tableName_, *store);
  try {
    std::vector<TVellFieldDef> fields;
    for (const TFieldDef& d : newFields) fields.push_back({d.name, d.dataType, d.size, d.required});
    fresh.CreateTable(fields, options, kept, autoIndexes);
    // The two passwords can differ here: the old table opens with the current one, the new table
    // with the one chosen for it.
    if (old.OpenTable(password_, true) != otOk || fresh.OpenTable(options.password, false) != otOk)
      throw Exception("TVellDataSet.InternalRestructureTable - table cannot be opened.");
    // Each new field takes the old field of its (old) name.
    std::vector<int32_t> from(fresh.Fields().size(), INT32_MIN);
    // INT32_MIN marks a field without a source, which keeps what NewRecord gave it. For a rename
    // from Nm to Name, the new field Name looks for Nm in the old table. If no stored field has
    // the name, it may still be that of the record id.
    for (size_t i = 0; i < fresh.Fields().size(); ++i) {
      std::string want = fresh.Fields()[i].name;
      for (const auto& [o, n] : renames)
        if (SameTextAscii(n, want)) want = o;
      for (size_t k = 0; k < old.Fields().size(); ++k)
        if (SameTextAscii(old.Fields()[k].name, want)) from[i] = int32_t(k);
      if (from[i] == INT32_MIN && SameTextAscii(want, old.AutoIncFieldName()))
        from[i] = kRecordIdField;
    }
    std::vector<uint8_t> rec(size_t(old.Layout().recordSize));
    for (int32_t slot = 0; slot < old.RecordCount(); ++slot) {
      old.GetRecord(slot, rec.data());
      std::vector<uint8_t> out = fresh.NewRecord();
      // Record ids are carried over, so rows keep their identity in the new table.
      fresh.SetRecordID(out.data(), old.RecordID(rec.data()));
      // Blob data waits in this list because WriteBLOBValue needs the slot number, which
      // AppendRecord returns only later.
      std::vector<std::pair<int32_t, std::vector<uint8_t>>> blobs;
      for (size_t i = 0; i < from.size(); ++i) {
        const int32_t f = from[i];
        if (f == INT32_MIN) continue;
        const uint8_t toType = fresh.Fields()[i].type;
        // A blob going into a plain field is offered as a string; if it does not convert, the
        // exception is swallowed and the row is still copied.
        if (f != kRecordIdField && IsBlobType(old.Fields()[size_t(f)].type)) {
          std::vector<uint8_t> data = old.ReadBLOBValue(f, slot);
          if (IsBlobType(toType))
            blobs.emplace_back(int32_t(i), std::move(data));
          else if (!data.empty())
            try {
              fresh.SetFieldValue(out.data(), int32_t(i),
                                  TVTblValue::String(std::string(data.begin(), data.end())));
            } catch (const std::exception&) {
            }
          continue;
        }
        const TVTblValue v = old.FieldValue(rec.data(), f);
        // A plain value going into a blob field is stored as its text form; a NULL adds nothing to
        // the list.
        if (IsBlobType(toType)) {
          if (!v.isNull) {
            const std::string text = IsStringType(v.type) ? v.Text() : ValueToText(v);
            blobs.emplace_back(int32_t(i), std::vector<uint8_t>(text.begin(), text.end()));
          }
          continue;
        }
        try {
          fresh.SetFieldValue(out.data(), int32_t(i), v);
        } catch (const std::exception&) {
          fresh.SetNull(out.data(), int32_t(i), true);  // a value that does not convert
        }
      }
      // The NULL flags are part of the record, so they are set before it is appended; the data
      // itself follows after.
      for (const auto& [f, data] : blobs) fresh.SetNull(out.data(), f, data.empty());
      const int32_t at = fresh.AppendRecord(out.data());
      for (const auto& [f, data] : blobs)
        if (!data.empty()) fresh.WriteBLOBValue(f, at, data.data(), data.size());
    }
    // The new table is closed first, so that the backup is deleted only when closing it raised no
    // error.
    fresh.CloseTable();
    old.DeleteTable();
  } catch (...) {
    try {
      // The half-filled new table holds the original name, so it has to go before the backup can
      // take that name again.
      fresh.DeleteTable();
      old.CloseTable();
      old.RenameTable(tableName_);
    } catch (...) {
      // The backup stays for the user to recover.
    }
    throw;
  }
}

void TVellTable::InternalAddIndex(const std::string& name, const std::string& fields,
                                  const std::string& descendingFields,
                                  const std::string& caseInsensitiveFields, uint8_t options) {
  const bool wasOpen = Active();
  if (!wasOpen) Open();
  // Closes the table only if this call opened it, and does so on an exception too; a caller who
  // had it open keeps it open.
  ScopeExit restore{[&] {
    if (!wasOpen) Close();
  }};
  CheckNotBusy("InternalAddIndex");
  table_->AddIndex(name, fields, caseInsensitiveFields, descendingFields, options);
  InvalidateView();
  ResyncCentred();
}

void TVellTable::InternalDeleteIndex(const std::string& name) {
  const bool wasOpen = Active();
  if (!wasOpen) Open();
  ScopeExit restore{[&] {
    if (!wasOpen) Close();
  }};
  CheckNotBusy("InternalDeleteTable");
  table_->DeleteIndex(name);
  // The current index is a position in Indexes(), which a deletion can change, so the choice is
  // resolved again before the cursor is placed.
  ResolveIndexProperties("OpenIndex");
  ResyncCentred();
}

// Returns what the table gives back for the new index. No case-insensitive fields are passed, and
// IndexDefs leaves temporary indexes out.
std::string TVellTable::CreateTemporaryIndex(const std::string& fields,
                                             const std::string& descendingFields) {
  CheckTable("CreateTemporaryIndex");
  return table_->CreateTemporaryIndex(fields, descendingFields, "");
}

// Returns false when there is no table; otherwise the table does the work and gives the answer.
// The two methods below follow the same pattern.
bool TVellTable::PrepareOrder(const std::string& field, uint64_t millis) {
  return table_ != nullptr && table_->PrepareOrder(field, millis);
}

bool TVellTable::PrepareKeys(const std::string& field, uint64_t millis) {
  return table_ != nullptr && table_->PrepareKeys(field, millis);
}

bool TVellTable::PrepareBlobDirectory(uint64_t millis) {
  return table_ != nullptr && table_->PrepareBlobDirectory(millis);
}

bool TVellTable::Exists() {
  if (Active()) return true;
  // A database file that is not there has no tables; connecting would
  // create it.
  std::string file = databaseFileName_;
  // The file may be known only through a named database of the session. One with a directory is
  // left out, since it is not a single file, and the test below is then skipped.
  if (file.empty() && !databaseName_.empty())
    if (TVellSession* s = TVellSessionList::Instance().FindSession(sessionName_))
      if (TVellDatabase* db = s->FindDatabase(databaseName_, "");
          db != nullptr && db->Directory().empty())
        file = db->DatabaseFileName();
  if (!file.empty() && !inMemory_ && ::access(file.c_str(), F_OK) != 0) return false;
  // With neither a file, a database name nor the in-memory setting there is nothing to look in.
  if (file.empty() && databaseName_.empty() && !inMemory_) return false;
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  TAbstractPlainFileSystem* store = BindForMaintenance(ubTableMaintenance);
  ScopeExit release{[&] { SetUsageBit(ubTableMaintenance, false); }};
  return store->FileExists(tableName_ + ".dat");
}

// ---- temporary result tables -----------------------------------------------------------------

void TVellDataset::MakeTemporaryTable(const std::vector<TVellFieldDef>& fields) {
  // The table is closed before the store settings and the name change beneath it.
  Close();
  inMemory_ = true;
  autoIndexes_ = false;
  temporary_ = true;
  databaseFileName_.clear();
  databaseName_ = "MEMORY";
  // The lock is held from the search for a free name until the table is created, so another holder
  // of EngineLock cannot take the name in between.
  std::lock_guard<std::recursive_mutex> lock(EngineLock());
  tableName_ = "@TABLE0";
  SetUsageBit(ubTableMaintenance, true);
  ScopeExit release{[&] { SetUsageBit(ubTableMaintenance, false); }};
  TAbstractPlainFileSystem* store = StoreFor(tsmMemory);
  if (store == nullptr) throw Exception("TVellDataset.OpenTable - error.");
  // A name another open result holds would replace that result's rows:
  // draw again until the name is free.
  do {
    // The remainder keeps names between @TABLE0 and @TABLE99999: a random 123456789 plus a tick
    // count of 5000 gives 123461789 and so @TABLE61789. The unsigned sum may wrap, which does no
    // harm here.
    const uint32_t n = (uint32_t(RandomBelow(2147483647)) + uint32_t(TickCount())) % 100000u;
    tableName_ = "@TABLE" + std::to_string(n);
  } while (store->FileExists(tableName_ + ".dat"));
  TVellDataManager table(tableName_, *store);
  // A result's memos are mostly short texts, each taking whole blocks: small
  // blocks keep the padding (memory to fill and copy) small, and still
  // address 32 GB of memo bytes.
  TVellTableOptions options;
  options.blobBlockSize = 16;
  table.CreateTable(fields, options, {}, false);
}

// ---- LASTAUTOINC -----------------------------------------------------------------------------

bool TVellDataset::LastAutoInc(std::string_view table, bool inMemory, std::string_view password,
                               int32_t& value) {
  // A separate table object reads the counter, so this dataset's cursor and state are not touched.
  // It uses the same session and database, with the file name taking precedence over the database
  // name. Failure shows as an exception from Open, not as a false result.
  TVellTable t;
  t.SetSessionName(sessionName_);
  if (!databaseFileName_.empty())
    t.SetDatabaseFileName(databaseFileName_);
  else
    t.SetDatabaseName(databaseName_);
  t.SetTableName(std::string(table));
  t.SetInMemory(inMemory);
  t.SetPassword(std::string(password));
  t.Open();
  // The counter is read from the header before Close, while the table handle is still there.
  value = t.TableHandle()->Header().lastAutoInc;
  t.Close();
  return true;
}

}  // namespace kestro

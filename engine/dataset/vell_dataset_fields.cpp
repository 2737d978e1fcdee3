// TVellDataset: field values, editing and posting rows, appending by field
// values, and the blob values of the current row.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/common/locale.h"
#include "engine/common/scope_guard.h"
#include "engine/common/text.h"
#include "engine/common/vtbl_exception.h"
#include "engine/dataset/blob_stream.h"
#include "engine/dataset/database.h"
#include "engine/dataset/table_list.h"
#include "engine/dataset/vell_dataset.h"
#include "engine/dataset/vell_dataset_support.h"
#include "engine/sql/expression.h"

namespace kestro {

using namespace dataset_support;

// ---- field values ----------------------------------------------------------------------------

int32_t TVellDataset::StoredFieldOf(int32_t fieldNo) const {
  // Field numbers start at 1 and stored fields at 0, and the number just past the stored fields
  // stands for the record identifier. With 5 stored fields, 1 gives 0, 5 gives 4 and 6 gives
  // kRecordIdField, while 0 and 7 give INT32_MIN, which callers must test before using the result
  // as an index.
  const int32_t stored = int32_t(table_->Fields().size());
  if (fieldNo < 1 || fieldNo > stored + 1) return INT32_MIN;
  return fieldNo <= stored ? fieldNo - 1 : kRecordIdField;
}

// False means that there is no value to show: a closed table, an empty buffer, a NULL or empty
// blob, or a zero date. The caller must go by the result and not by `value`, which may be left as
// it was passed in.
bool TVellDataset::GetFieldValue(const TField& field, TVTblValue& value) {
  if (!tableOpen_) return false;
  const int32_t f = StoredFieldOf(field.FieldNo());
  if (f == INT32_MIN)
    throw Exception("Error in TVellDataSet.GetFieldData - FieldNo=." +
                    std::to_string(field.FieldNo()) + " 0 pointer!");
  TRecordBuffer& b = ActiveBuffer();
  if (b.data.empty()) return false;
  if (f == kRecordIdField) {
    value = TVTblValue::Int(ftAutoInc, table_->RecordID(b.data.data()));
    return true;
  }
  // A cache entry in use is answered before the record is looked at, so a blob changed but not yet
  // posted reads back as changed. The record's NULL flag counts only while nothing has been
  // loaded.
  if (IsBlobType(table_->Fields()[size_t(f)].type)) {
    BlobEntry& entry = blobCache_[size_t(f)];
    if (!entry.used) {
      if (table_->IsNull(b.data.data(), f)) return false;
      LoadBlob(field, entry);
    }
    if (entry.data.empty()) return false;
    value = TVTblValue::String(entry.data);
    value.type = table_->Fields()[size_t(f)].type;
    return true;
  }
  value = table_->FieldValue(b.data.data(), f);
  return !IsNullDate(value);
}

// Reads a row of the view by its position without moving the current row. Blobs come straight from
// the table and not from blobCache_, so edits that are not posted do not show here. A position
// outside the view gives a NULL of the field's type.
TVTblValue TVellDataset::ValueAt(int32_t position, const TField& field) {
  CheckActive();
  EnsureView();
  TVTblValue value = TVTblValue::Null(field.DataType());
  if (position < 0 || position >= VisibleCountRaw()) return value;
  const int32_t f = StoredFieldOf(field.FieldNo());
  if (f == INT32_MIN) return value;
  std::vector<uint8_t> scratch;
  const int32_t slot = SlotAt(position);
  const uint8_t* rec = table_->RecordPtr(slot, scratch);
  if (f == kRecordIdField) return TVTblValue::Int(ftAutoInc, table_->RecordID(rec));
  if (IsBlobType(table_->Fields()[size_t(f)].type)) {
    if (table_->IsNull(rec, f)) return value;
    // The bytes are read into the result while it is still marked NULL, so the early return for an
    // empty blob needs no clean-up.
    table_->ReadBLOBValue(f, slot, value.s);
    if (value.s.empty()) return value;
    value.type = table_->Fields()[size_t(f)].type;
    value.isNull = false;
    return value;
  }
  value = table_->FieldValue(rec, f);
  if (IsNullDate(value)) value = TVTblValue::Null(value.type);
  return value;
}

void TVellDataset::SetFieldValue(TField& field, const TVTblValue& value) {
  const TDataSetState s = State();
  if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields && s != dsFilter &&
      s != dsNewValue)
    throw VTblException(1085, Name());
  if (!tableOpen_) throw Exception("Error in TVellDataSet.SetFieldData - FieldNo > fieldCount.");
  const int32_t f = StoredFieldOf(field.FieldNo());
  if (f == INT32_MIN) {
    if (field.FieldNo() > int32_t(table_->Fields().size()) + 1)
      throw Exception("Error in TVellDataSet.SetFieldData - FieldNo > fieldCount.");
    throw Exception("Error in TVellDataSet.SetFieldData - FieldNo=." +
                    std::to_string(field.FieldNo()) + " 0 pointer!");
  }
  // While a search key is filled in, only fields of the current index are accepted. An index whose
  // field list is empty puts no limit on them.
  if (s == dsSetKey) {
    const TIndexHeader& ix = table_->Indexes()[size_t(currentIndex_)];
    if (!ix.fields.empty() && std::find(ix.fields.begin(), ix.fields.end(), f) == ix.fields.end())
      throw VTblException(1086, Name(), {field.DisplayName()});
  }
  TRecordBuffer& b = ActiveBuffer();
  if (f == kRecordIdField) {
    // The identifier can be set only in a search key or while fillingRow_ is on. A NULL is stored
    // as 0 here, whereas SetAppendValue takes the next free identifier for it.
    if (s != dsSetKey && !fillingRow_)
      DatabaseError("Field '" + field.DisplayName() + "' cannot be modified");
    TVTblValue v = value;
    if (!v.isNull) ConvertValue(v, ftInteger);
    table_->SetRecordID(b.data.data(), v.isNull ? 0 : int32_t(v.i));
    // Read back from the record, so that the bookmark and the stored identifier agree.
    b.bookmark = table_->RecordID(b.data.data());
    return;
  }
  // Blob content goes to the cache and reaches the table only through WriteBlobs when the row is
  // posted. The record gets just its NULL flag now, which the check of required fields relies on.
  if (IsBlobType(table_->Fields()[size_t(f)].type)) {
    BlobEntry& entry = blobCache_[size_t(f)];
    entry.data = value.isNull ? std::string() : value.type == ftWideString ? value.Text() : value.s;
    // A number or a date has no text in value.s, so what was assigned above is replaced by the
    // value written out as text.
    if (!value.isNull && !IsStringType(value.type) && !IsBlobType(value.type))
      entry.data = ValueToText(value);
    entry.used = entry.modified = true;
    table_->SetNull(b.data.data(), f, entry.data.empty());
    return;
  }
  // An empty text and a zero date store NULL.
  const bool emptyText = (value.type == ftString && value.s.empty()) ||
                         (value.type == ftWideString && value.w.empty());
  if (value.isNull || emptyText || IsNullDate(value)) {
    table_->SetNull(b.data.data(), f, true);
    return;
  }
  table_->SetFieldValue(b.data.data(), f, value);
}

// ---- editing ---------------------------------------------------------------------------------

void TVellDataset::InternalInitRecord(TRecordBuffer& buffer) {
  if (!tableOpen_)
    throw Exception("Error in TVellDataSet.InternalInitRecord - no table was opened.");
  table_->InitRecord(buffer.data);
  // This identifier is provisional. If another row has it by the time of posting,
  // CheckKeyViolations puts a new one into the record.
  table_->SetRecordID(buffer.data.data(), table_->NextRecordID());
  buffer.bookmark = table_->RecordID(buffer.data.data());
  buffer.bookmarkFlag = 0;
}

// A modified blob of the previous row left in the cache would be written with the new one. A
// leftover pendingAppend_ would make InternalPost store that buffer in place of the current one.
void TVellDataset::InternalInsert() {
  DropBlobCache();
  pendingAppend_.reset();
}

void TVellDataset::InternalEdit() {
  // Edit the row as it is now, not as it was read.
  const int32_t slot = FindSlotOfCurrent();
  // The slot is looked up before the buffer is overwritten, because the search takes the
  // identifier from that same buffer. If the row is gone the search throws and the buffer keeps
  // its contents.
  TRecordBuffer& b = CurrentBuffer();
  table_->GetRecord(slot, b.data.data());
}

// Edited blobs live only in the cache until the row is posted, so emptying it is enough to undo
// them.
void TVellDataset::InternalCancel() { DropBlobCache(); }

void TVellDataset::InternalRefresh() {
  if (!tableOpen_) return;
  DropBlobCache();
  InvalidateView();
  EnsureView();
}

// The remembered slot is believed only if it still holds the same identifier. A row with
// identifier 40 read from slot 7 gives 7 while slot 7 holds 40, and -1 once it holds 41 or lies
// past the last record.
int32_t TVellDataset::ReadSlotOfCurrent() {
  const TRecordBuffer& b = CurrentBuffer();
  if (b.data.empty() || b.slot < 0 || b.slot >= table_->RecordCount()) return -1;
  const int32_t id = table_->RecordID(b.data.data());
  return table_->RecordID(table_->RecordPtr(b.slot, scratch_)) == id ? b.slot : -1;
}

int32_t TVellDataset::FindSlotOfCurrent() {
  // No search by identifier while the row is where it was read from.
  if (const int32_t known = ReadSlotOfCurrent(); known >= 0) return known;
  // The remembered slot no longer fits, so the identifier leads to the present one. Unlike
  // ReadSlotOfCurrent this never returns -1: a row that cannot be found throws.
  const int32_t id = table_->RecordID(CurrentBuffer().data.data());
  const int32_t slot = SlotOfId(id, nullptr);
  if (slot < 0) throw Exception("TVellDataSet.GetRecord - No records");
  return slot;
}

// Throws if another row already has the record's key in a unique or primary index. The shown
// callers hold the table lock from here until the row is written, so the answer still holds at the
// write. When inserting, the record itself may be changed: it can get a new identifier, which is
// why the const is cast away.
void TVellDataset::CheckKeyViolations(const uint8_t* recordIn, bool inserting,
                                      const char* operation, int32_t storedSlot) {
  uint8_t* record = const_cast<uint8_t*>(recordIn);
  const auto& indexes = table_->Indexes();
  std::vector<uint8_t> scratch;
  // Compared before any other record is read (the stored one's page may go).
  std::vector<char> unchanged(indexes.size(), 0);
  if (!inserting && storedSlot >= 0) {
    const uint8_t* stored = table_->RecordPtr(storedSlot, scratch);
    for (size_t i = 0; i < indexes.size(); ++i)
      unchanged[i] = table_->SameKeyBytes(indexes[i], stored, record);
  }
  for (size_t i = 0; i < indexes.size(); ++i) {
    // An edit that leaves a key as it was cannot create a duplicate, so that index is not
    // searched. With no stored slot to compare against, nothing counts as unchanged and each
    // unique index is checked.
    if ((indexes[i].options & (ixUnique | ixPrimary)) == 0 || unchanged[i]) continue;
    const TIndexOrder& order = table_->Ensure(int32_t(i));
    const TIndexHeader& ix = table_->Indexes()[i];
    // The run of equal keys: from the order's keys when it keeps them, else
    // by comparing records.
    int32_t lo = 0, hi = -1;
    if (!table_->SeekRecordKey(int32_t(i), record, lo, hi))
      lo = OrderBound(order, [&](int32_t slot) {
        return table_->CompareKeys(ix, table_->RecordPtr(slot, scratch), record) < 0;
      });
    const int32_t id = table_->RecordID(record);
    // A known run ends at hi: for lo 4 and hi 6 only positions 4 and 5 are looked at. With hi
    // below zero the end is unknown, and the loop stops at the first record whose key differs.
    for (int32_t p = lo; p < (hi >= 0 ? hi : int32_t(order.size())); ++p) {
      const uint8_t* other = table_->RecordPtr(order[size_t(p)], scratch);
      if (hi < 0 && table_->CompareKeys(ix, other, record) != 0) break;
      // An edited row meets its own stored record in the run, which is no violation. For an insert
      // an equal identifier is a real collision and must not be skipped.
      if (table_->RecordID(other) == id && !inserting) continue;
      if (inserting && ix.fields.size() == 1 && ix.fields[0] == kRecordIdField) {
        // The provisional identifier was taken meanwhile: take the next.
        table_->SetRecordID(record, table_->NextRecordID());
        break;
      }
      throw EDatabaseError(std::string(operation) + " - key violation.\r\nTable name = \"" +
                           tableName_ + "\".\r\nUnique index name = \"" + ix.name + "\".");
    }
  }
}

// The slot must already exist, so an append stores its record first. Entries that were only read
// are passed over, and the cache is emptied after the last write; an exception on the way leaves
// the entries in place.
void TVellDataset::WriteBlobs(int32_t slot, uint8_t* record) {
  for (size_t f = 0; f < blobCache_.size(); ++f) {
    BlobEntry& e = blobCache_[f];
    if (!e.used || !e.modified) continue;
    table_->WriteBLOBValue(int32_t(f), slot, reinterpret_cast<const uint8_t*>(e.data.data()),
                           e.data.size(), record);
  }
  DropBlobCache();
}

// Posts one of two buffers: the one left in pendingAppend_, which counts as an insert whatever the
// state, or the current one in dsEdit or dsInsert. The engine lock is taken before the table lock,
// the same order as in the other writing methods.
void TVellDataset::InternalPost() {
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  const bool fromAppend = pendingAppend_ != nullptr;
  if (!fromAppend) CheckRequiredFields();
  if (readOnly_) throw Exception("Error in TVellDataSet.InternalPost - table is read only.");
  if (!tableOpen_) throw Exception("Error in TVellDataSet.InternalPost - table is not open.");
  const bool inserting = fromAppend || State() == dsInsert;
  if (!fromAppend && State() != dsEdit && State() != dsInsert)
    throw Exception("Error in TVellDataSet.InternalPost - invalid state.");
  TRecordBuffer& b = fromAppend ? *pendingAppend_ : CurrentBuffer();
  if (b.data.empty()) throw Exception("Error in TVellDataSet.InternalPost - 0 pointer to buffer.");
  EnsureView();
  const int32_t count = VisibleCountRaw();
  // The position may stand before the first row (-1) or after the last (count), but no further.
  // With 3 visible rows a position of 9 becomes 3.
  currentPosition_ = std::clamp(currentPosition_, int32_t(-1), count);
  const auto& fields = table_->Fields();
  for (size_t f = 0; f < fields.size(); ++f)
    if (fields[f].required && table_->IsNull(b.data.data(), int32_t(f)))
      throw EDatabaseError("Field '" + fields[f].name + "' must have a value");
  std::lock_guard<std::recursive_mutex> bracket(table_->Lock());
  // The checks come before the first write, so a refused row leaves the table as it was. If the
  // row has left its remembered slot, -1 is passed and none of its unique keys is skipped.
  CheckKeyViolations(b.data.data(), inserting, "TVellDataSet.InternalPost",
                     inserting ? -1 : ReadSlotOfCurrent());
  if (inserting) {
    const int32_t slot = table_->AppendRecord(b.data.data());
    WriteBlobs(slot, nullptr);
  } else {
    const int32_t slot = FindSlotOfCurrent();
    // For an edit the blobs go first and are given the buffer too, since UpdateRecord then stores
    // that same buffer as the row.
    WriteBlobs(slot, b.data.data());
    table_->UpdateRecord(b.data.data(), slot);
  }
  // The identifier may have been replaced in CheckKeyViolations, so the bookmark is taken again.
  b.bookmark = table_->RecordID(b.data.data());
}

void TVellDataset::InternalChangeDone() {
  if (updateDepth_ == 0) SaveChanges();  // a statement saves at its end
}

void TVellDataset::InternalDelete() {
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  if (readOnly_) throw Exception("Error in TVellDataSet.InternalDelete - table is read only.");
  if (!tableOpen_) throw Exception("Error in TVellDataSet.InternalDelete - table is not open.");
  EnsureView();
  if (VisibleCountRaw() == 0)
    throw Exception("Error in TVellDataSet.InternalDelete - no records in table.");
  std::lock_guard<std::recursive_mutex> bracket(table_->Lock());
  const int32_t slot = FindSlotOfCurrent();
  // The blobs are deleted by slot, so this must come before DeleteRecord, after which the slot no
  // longer stands for this row.
  for (size_t f = 0; f < table_->Fields().size(); ++f)
    if (IsBlobType(table_->Fields()[f].type)) table_->DeleteBLOBValue(int32_t(f), slot);
  table_->DeleteRecord(slot);
  DropBlobCache();
}

// ---- appending by field values ---------------------------------------------------------------

void TVellDataset::BeginAppend() {
  if (!tableOpen_)
    throw Exception("Error in TVellDataSet.InternalAddRecord - 0 pointer to Buffer.");
  // The last row's buffer is used again: no allocation per appended row.
  if (spareAppend_) {
    pendingAppend_ = std::move(spareAppend_);
    pendingAppend_->calc.clear();
    // The reused buffer would otherwise still carry the slot of an earlier row.
    pendingAppend_->slot = -1;
  } else {
    pendingAppend_ = std::make_unique<TRecordBuffer>();
  }
  InternalInitRecord(*pendingAppend_);
  // The appended row uses the same blob cache as the current row. It must start empty, or
  // WriteBlobs could store another row's modified blob with this one.
  DropBlobCache();
}

// Needs BeginAppend first and may be called in any field order. Nothing reaches the table before
// EndAppend: plain values go into the pending record and blobs into the cache.
void TVellDataset::SetAppendValue(int32_t fieldNo, const TVTblValue& value) {
  if (!pendingAppend_)
    throw Exception("Error in TVellDataSet.InternalAddRecord - 0 pointer to Buffer.");
  const int32_t f = StoredFieldOf(fieldNo);
  if (f == INT32_MIN) throw Exception("Error in TVellDataSet.SetFieldData - FieldNo > fieldCount.");
  uint8_t* rec = pendingAppend_->data.data();
  if (f == kRecordIdField) {
    TVTblValue v = value;
    if (!v.isNull) ConvertValue(v, ftInteger);
    table_->SetRecordID(rec, v.isNull ? table_->NextRecordID() : int32_t(v.i));
    return;
  }
  if (IsBlobType(table_->Fields()[size_t(f)].type)) {
    BlobEntry& entry = blobCache_[size_t(f)];
    entry.data = value.isNull                                         ? std::string()
                 : value.type == ftWideString                         ? value.Text()
                 : IsStringType(value.type) || IsBlobType(value.type) ? value.s
                                                                      : ValueToText(value);
    entry.used = entry.modified = true;
    table_->SetNull(rec, f, entry.data.empty());
    return;
  }
  const bool emptyText = (value.type == ftString && value.s.empty()) ||
                         (value.type == ftWideString && value.w.empty());
  if (value.isNull || emptyText || IsNullDate(value))
    table_->SetNull(rec, f, true);
  else
    table_->SetFieldValue(rec, f, value);
}

// Takes over the text instead of copying it, which is possible only for narrow text or bytes bound
// for a blob field. The rest goes to the copying overload, including a call without a pending row,
// which throws there.
void TVellDataset::SetAppendValue(int32_t fieldNo, TVTblValue&& value) {
  const int32_t f = pendingAppend_ ? StoredFieldOf(fieldNo) : INT32_MIN;
  const bool blob = f >= 0 && IsBlobType(table_->Fields()[size_t(f)].type);
  if (!blob || value.isNull || !(IsStringType(value.type) || IsBlobType(value.type)) ||
      value.type == ftWideString)
    return SetAppendValue(fieldNo, static_cast<const TVTblValue&>(value));
  BlobEntry& entry = blobCache_[size_t(f)];
  entry.data = std::move(value.s);
  entry.used = entry.modified = true;
  table_->SetNull(pendingAppend_->data.data(), f, entry.data.empty());
}

void TVellDataset::EndAppend() {
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  if (!pendingAppend_)
    throw Exception("Error in TVellDataSet.InternalAddRecord - 0 pointer to Buffer.");
  if (readOnly_) {
    pendingAppend_.reset();
    throw Exception("Error in TVellDataSet.InternalAddRecord - table is read only.");
  }
  // From here on each way out, by return or by exception, moves the buffer to spareAppend_. That
  // leaves pendingAppend_ empty, so a later InternalPost does not take it for a row to store, and
  // BeginAppend can use the memory again.
  struct Reset {
    TVellDataset* d;
    ~Reset() { d->spareAppend_ = std::move(d->pendingAppend_); }
  } reset{this};
  TRecordBuffer& b = *pendingAppend_;
  const auto& fields = table_->Fields();
  for (size_t f = 0; f < fields.size(); ++f)
    if (fields[f].required && table_->IsNull(b.data.data(), int32_t(f)))
      throw EDatabaseError("Field '" + fields[f].name + "' must have a value");
  std::lock_guard<std::recursive_mutex> bracket(table_->Lock());
  // Only unique indexes count here: the identifier index is checked by the
  // statement that set the identifier.
  CheckKeyViolations(b.data.data(), true, "TVellDataSet.InternalAddRecord");
  const int32_t slot = table_->AppendRecord(b.data.data());
  WriteBlobs(slot, nullptr);
}

// ---- blobs -----------------------------------------------------------------------------------

void TVellDataset::DropBlobCache() {
  // The entries are reset but the vector keeps its length, because other methods index it by
  // stored field number without a check.
  for (BlobEntry& e : blobCache_) e = BlobEntry();
}

void TVellDataset::LoadBlob(const TField& field, BlobEntry& entry) {
  entry = BlobEntry();
  // Marked as used before anything is read, so a blob that turns out to be missing is remembered
  // as empty and not searched for again.
  entry.used = true;
  if (!HasActiveRecord() && !InCalcState()) return;
  const TRecordBuffer& b = ActiveBuffer();
  if (b.data.empty()) return;
  const int32_t id = table_->RecordID(b.data.data());
  if (id > table_->Header().lastAutoInc) return;  // a new row has no stored blob
  std::vector<uint8_t> scratch;
  // The same test as in ReadSlotOfCurrent, but on the active buffer, which need not be the current
  // one. Only if it fails is the identifier searched for.
  const bool known = b.slot >= 0 && b.slot < table_->RecordCount() &&
                     table_->RecordID(table_->RecordPtr(b.slot, scratch)) == id;
  const int32_t slot = known ? b.slot : SlotOfId(id, nullptr);
  if (slot < 0) return;
  const int32_t stored = StoredFieldOf(field.FieldNo());
  // blobsRead_ holds each stored field once, however often its blob is loaded.
  if (std::find(blobsRead_.begin(), blobsRead_.end(), stored) == blobsRead_.end())
    blobsRead_.push_back(stored);
  table_->ReadBLOBValue(stored, slot, entry.data);
}

// The stream is given the address of the cache entry's own text, and CloseBlob copies nothing
// back, so the entry must stay where it is while the stream is in use.
std::unique_ptr<TVellBlobStream> TVellDataset::CreateBlobStream(TField& field,
                                                                TBlobStreamMode mode) {
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  if (!tableOpen_)
    throw Exception("Error in TVellDataSet.InternalCreateBLOBStream - table is not opened.");
  if (mode != bmRead && readOnly_)
    throw Exception("Error in TVellDataset.CreateBlobStream - Dataset is read only!");
  const int32_t f = StoredFieldOf(field.FieldNo());
  if (f < 0 || !IsBlobType(table_->Fields()[size_t(f)].type))
    throw Exception("Error in TVellDataSet.InternalCreateBLOBStream - field is not a blob field.");
  const bool editing = State() == dsEdit || State() == dsInsert;
  if (mode != bmRead && !editing) throw VTblException(1085, Name());
  BlobEntry& entry = blobCache_[size_t(f)];
  // Outside an edit the entry may belong to a row that was current earlier, so it is read afresh.
  // During an edit it is kept, since it may hold changes not yet posted.
  if (!editing) entry = BlobEntry();
  // Writing starts from an empty text that already counts as modified, so opening and closing the
  // stream without writing stores an empty blob.
  if (mode == bmWrite) {
    entry.data.clear();
    entry.used = true;
    entry.modified = true;
  } else if (!entry.used) {
    LoadBlob(field, entry);
  }
  return std::unique_ptr<TVellBlobStream>(new TVellBlobStream(this, &field, mode, &entry.data));
}

void TVellDataset::CloseBlob(const TField& field, bool modified) {
  if (!tableOpen_) return;
  const int32_t f = StoredFieldOf(field.FieldNo());
  if (f < 0 || size_t(f) >= blobCache_.size()) return;
  BlobEntry& entry = blobCache_[size_t(f)];
  if (modified) {
    entry.modified = true;
    NotifyFieldChange(const_cast<TField&>(field));
  }
  // Keeps the record's NULL flag in step with the content, so that the check for required fields
  // in InternalPost sees a blob filled or emptied through a stream.
  if (State() == dsEdit || State() == dsInsert)
    table_->SetNull(CurrentBuffer().data.data(), f, entry.data.empty());
}

}  // namespace kestro

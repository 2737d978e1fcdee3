// TVellDataset: filters, Find, Locate and Lookup, and ranges.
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

// ---- filters and find ------------------------------------------------------------------------

void TVellDataset::SetFilter(const std::string& text) {
  // Clearing filterParsed_ marks the parsed form as stale. While the filter is off the view does
  // not depend on the text, so nothing is rebuilt.
  filter_ = text;
  filterParsed_ = false;
  if (Active() && filtered_) {
    InvalidateView();
    First();
  }
}

void TVellDataset::SetFilterOptions(TSearchOptions options) {
  filterOptions_ = options;
  filterParsed_ = false;
  if (Active() && filtered_) {
    InvalidateView();
    First();
  }
}

// Switching the filter on can fail while the view is built, so that happens here at once. On
// failure the filter goes off again, the view is dropped, the cursor goes to the first row and the
// caller still gets the exception.
void TVellDataset::SetFiltered(bool on) {
  if (on == filtered_) return;
  filtered_ = on;
  filterParsed_ = false;
  if (!Active()) return;
  CheckBrowseMode();
  InvalidateView();
  try {
    EnsureView();
  } catch (...) {
    filtered_ = false;
    InvalidateView();
    First();
    throw;
  }
  First();
}

// Searches by the filter text without switching the filter on. The text becomes one bit per record
// slot; then the current view is walked in the asked direction until a row has its bit set and
// passes the filter event.
bool TVellDataset::FindRecord(TFindMode mode) {
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  CheckActive();
  CheckBrowseMode();
  // With nothing to test, the call becomes plain navigation and success is read from Eof or Bof,
  // so fmFirst on an empty set gives false.
  if (Trim(filter_).empty() || (bdeLikeFilter_ && !filtered_)) {
    switch (mode) {
      case fmFirst:
        First();
        return !Eof();
      case fmLast:
        Last();
        return !Bof();
      case fmNext:
        Next();
        return !Eof();
      default:
        Prior();
        return !Bof();
    }
  }
  TSearchOptions options = filterOptions_;
  const std::string f = Trim(filter_);
  // Partial compare survives only when the last character but one is an asterisk, as in Name =
  // 'Sm*', where the closing quote follows it.
  if (!options.noPartialCompare && !(f.size() >= 2 && f[f.size() - 2] == '*'))
    options.noPartialCompare = true;
  findParser_.Parse(f, *table_, options);
  const TBitsArray bits = findParser_.Evaluate(*table_);
  EnsureView();
  const int32_t count = VisibleCountRaw();
  int32_t target = -1;
  TRecordBuffer buffer;
  // The bits are numbered by slot and the walk by view position, so SlotAt translates. The loops
  // stop at the first accepted row, which leaves that row's data in buffer for SetCurrentRecord
  // below.
  auto accept = [&](int32_t p) {
    if (!bits.Get(size_t(SlotAt(p)))) return false;
    FillBuffer(buffer, SlotAt(p));
    return AcceptedByFilterEvent(buffer);
  };
  // Without an active record here is -1: fmNext then starts at position 0, and the default case at
  // count - 1, the last row.
  const int32_t here = HasActiveRecord() ? PositionOfId(CurrentBuffer().bookmark) : -1;
  switch (mode) {
    case fmFirst:
      for (int32_t p = 0; p < count && target < 0; ++p)
        if (accept(p)) target = p;
      break;
    case fmLast:
      for (int32_t p = count - 1; p >= 0 && target < 0; --p)
        if (accept(p)) target = p;
      break;
    case fmNext:
      for (int32_t p = here + 1; p < count && target < 0; ++p)
        if (accept(p)) target = p;
      break;
    default:
      for (int32_t p = (here < 0 ? count : here) - 1; p >= 0 && target < 0; --p)
        if (accept(p)) target = p;
      break;
  }
  if (target < 0) return false;
  if (BeforeScroll) BeforeScroll(*this);
  currentPosition_ = target;
  DropBlobCache();
  SetCurrentRecord(std::move(buffer));
  SetBofEof(false, false);
  DataEvent(&TDataLink::DataSetChanged);
  if (AfterScroll) AfterScroll(*this);
  return true;
}

// ---- locate and lookup -----------------------------------------------------------------------

bool TVellDataset::LocateSlot(const std::string& keyFields,
                              const std::vector<TVTblValue>& keyValues, uint8_t options,
                              int32_t& result) {
  // The cursor is not moved here, so Lookup can share this search with Locate. The view must exist
  // before its rows are counted or its positions turned into slots.
  if (updateDepth_ > 0) throw VTblException(1089, Name());
  EnsureView();
  std::vector<TLocateCondition> conds;
  if (!LocateConditions(keyFields, keyValues, options, conds)) return false;
  ChooseLocateIndexes(conds);
  std::vector<uint8_t> scratch;
  const int32_t count = VisibleCountRaw();
  if (conds.size() == 1 && conds[0].index < 0) {
    // One condition without an index: the first visible row that meets it.
    TRecordBuffer buffer;
    // Walking by position, not by slot, makes the first hit also the first in view order, so the
    // search can end there.
    for (int32_t p = 0; p < count; ++p) {
      const int32_t slot = SlotAt(p);
      if (!MeetsLocate(conds, table_->RecordPtr(slot, scratch))) continue;
      if (filtered_ && OnFilterRecord) {
        FillBuffer(buffer, slot);
        if (!AcceptedByFilterEvent(buffer)) continue;
      }
      result = slot;
      return true;
    }
    return false;
  }
  // The most selective indexed condition gives the candidates.
  const int32_t n = table_->RecordCount();
  // The shortest run wins. The loop ends early once a run holds at most a twentieth of the
  // records: 50 or fewer out of 1000. Below 20 records the quotient is 0, so only an empty run
  // ends it.
  TLocateCondition* best = nullptr;
  for (TLocateCondition& c : conds) {
    if (c.index < 0) continue;
    NarrowByIndex(c);
    if (best == nullptr || c.hi - c.lo < best->hi - best->lo) best = &c;
    if (c.hi - c.lo <= n / 20) break;
  }
  std::vector<int32_t> kept;
  if (best == nullptr) {
    for (int32_t p = 0; p < count; ++p)
      if (MeetsLocate(conds, table_->RecordPtr(SlotAt(p), scratch))) kept.push_back(SlotAt(p));
  } else {
    // Rows of the run must still meet the other conditions. Their slots come in index order and
    // may lie outside the view; FirstVisibleOf settles both.
    const TIndexOrder& order = table_->Ensure(best->index);
    for (int32_t p = best->lo; p < best->hi; ++p)
      if (MeetsLocate(conds, table_->RecordPtr(order[size_t(p)], scratch)))
        kept.push_back(order[size_t(p)]);
  }
  return FirstVisibleOf(kept, result);
}

// Pairs each field name with the key value at the same place. The result is false, meaning no
// match, when the values run out or one is NULL; surplus values are ignored. NULL is tested before
// the blob check, so a NULL key on a blob field gives false and no exception.
bool TVellDataset::LocateConditions(const std::string& keyFields,
                                    const std::vector<TVTblValue>& keyValues, uint8_t options,
                                    std::vector<TLocateCondition>& conds) {
  const std::vector<std::string> names = SplitFieldList(keyFields);
  for (size_t k = 0; k < names.size(); ++k) {
    const int32_t field = SameTextAscii(names[k], table_->AutoIncFieldName())
                              ? kRecordIdField
                              : table_->InternalGetFieldNo(names[k]);
    const uint8_t type =
        field == kRecordIdField ? uint8_t(ftAutoInc) : table_->Fields()[size_t(field)].type;
    if (k >= keyValues.size()) return false;
    TVTblValue v = keyValues[k];
    if (v.isNull) return false;
    const bool text = IsStringType(type);
    if (IsBlobType(type))
      throw Exception("Error in TVellDataSet.PrepareValueBuffer - unsupported field type!");
    // A key of another type is brought to the field's type first: a number searched in a text
    // field becomes its text form, and a key for an ftAutoInc field is converted as ftInteger.
    if (v.type != type) {
      if (text)
        v = TVTblValue::String(v.type == ftString || v.type == ftWideString ? v.Text()
                                                                            : ValueToText(v));
      else
        ConvertValue(v, type == ftAutoInc ? uint8_t(ftInteger) : type);
    }
    // The case and prefix options count for text fields alone, so loPartialKey does not change a
    // search on an integer.
    conds.push_back({field, v, text && (options & loCaseInsensitive) != 0,
                     text && (options & loPartialKey) != 0});
  }
  return true;
}

// Tells where the record's value lies against the key: negative before it, 0 on a match, positive
// after it. NULL counts as before the key, so it never matches, and the binary searches of
// NarrowByIndex need NULLs at the front of the order.
int TVellDataset::CompareLocate(const TLocateCondition& c, const uint8_t* record) const {
  const TVTblValue v = table_->FieldValue(record, c.field);
  if (v.isNull) return -1;
  const auto r = CompareValues(v, c.value, {c.caseInsensitive, c.partial});
  return r == TVTblCompareResult::Equal ? 0 : r == TVTblCompareResult::Less ? -1 : 1;
}

bool TVellDataset::MeetsLocate(const std::vector<TLocateCondition>& conds,
                               const uint8_t* record) const {
  for (const TLocateCondition& c : conds)
    if (CompareLocate(c, record) != 0) return false;
  return true;
}

void TVellDataset::ChooseLocateIndexes(std::vector<TLocateCondition>& conds) const {
  // An index answers a condition when its first key is the field, ascending,
  // with the search's case rule for text.
  const auto& indexes = table_->Indexes();
  // The first index that fits is taken; c.index stays negative when none does, which LocateSlot
  // reads as no index.
  for (TLocateCondition& c : conds) {
    for (size_t i = 0; i < indexes.size() && c.index < 0; ++i) {
      const TIndexHeader& ix = indexes[i];
      if (ix.fields[0] != c.field || !ix.ascending[0] || ix.descendingAll) continue;
      if (c.field != kRecordIdField && IsStringType(table_->Fields()[size_t(c.field)].type) &&
          bool(ix.caseInsensitive[0]) != c.caseInsensitive)
        continue;
      c.index = int32_t(i);
    }
  }
}

// Two binary searches give a half-open run: the first row not below the key, then the first row
// above it. For keys 3, 5, 5, 9 and a search for 5, lo is 1 and hi is 3. A key that does not occur
// gives lo equal to hi.
void TVellDataset::NarrowByIndex(TLocateCondition& c) {
  // The run of the index's order whose rows meet the condition.
  const TIndexOrder& order = table_->Ensure(c.index);
  std::vector<uint8_t> scratch;
  int32_t a = 0, b = int32_t(order.size());
  while (a < b) {
    const int32_t m = a + (b - a) / 2;
    (CompareLocate(c, table_->RecordPtr(order[size_t(m)], scratch)) < 0 ? a = m + 1 : b = m);
  }
  int32_t d = a, e = int32_t(order.size());
  while (d < e) {
    const int32_t m = d + (e - d) / 2;
    (CompareLocate(c, table_->RecordPtr(order[size_t(m)], scratch)) <= 0 ? d = m + 1 : e = m);
  }
  c.lo = a, c.hi = d;
}

// Picks the kept slot that stands earliest in the view, and leaves result alone when none is
// visible and accepted.
bool TVellDataset::FirstVisibleOf(const std::vector<int32_t>& kept, int32_t& result) {
  TRecordBuffer buffer;
  auto acceptedByEvent = [&](int32_t slot) {
    if (!filtered_ || !OnFilterRecord) return true;
    FillBuffer(buffer, slot);
    return AcceptedByFilterEvent(buffer);
  };
  const int32_t count = VisibleCountRaw();
  if (kept.size() > 9) {
    // The first visible row among many: one walk with a bit set.
    std::vector<uint8_t> mark(size_t(table_->RecordCount()), 0);
    for (int32_t s : kept) mark[size_t(s)] = 1;
    for (int32_t p = 0; p < count; ++p)
      if (mark[size_t(SlotAt(p))] && acceptedByEvent(SlotAt(p))) {
        result = SlotAt(p);
        return true;
      }
    return false;
  }
  // Few slots are looked up one by one; a negative position means not in the view. The event is
  // asked last, only for a slot that would beat the best so far. Slots 7, 2 and 5 at positions 4,
  // 1 and -1 give slot 2.
  int32_t bestPos = -1;
  for (int32_t s : kept) {
    const int32_t p = PositionOfSlot(s);
    if (p < 0 || (bestPos >= 0 && p >= bestPos) || !acceptedByEvent(s)) continue;
    bestPos = p;
    result = s;
  }
  return bestPos >= 0;
}

// The search is complete before an event fires or the position changes, so a search without a
// match leaves the cursor on its row.
bool TVellDataset::Locate(const std::string& keyFields, const std::vector<TVTblValue>& keyValues,
                          uint8_t options) {
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  CheckActive();
  CheckBrowseMode();
  int32_t slot = -1;
  if (!LocateSlot(keyFields, keyValues, options, slot)) return false;
  if (BeforeScroll) BeforeScroll(*this);
  SetTablePositionByPhysRecNo(slot);
  DropBlobCache();
  TRecordBuffer buffer;
  FillBuffer(buffer, slot);
  // The id has to be read before the buffer is moved away two lines below. It is stored along with
  // the table's change count at this moment.
  resolvedId_ = buffer.bookmark;
  resolvedChange_ = table_->Header().changeCount;
  SetCurrentRecord(std::move(buffer));
  SetBofEof(false, false);
  DataEvent(&TDataLink::DataSetChanged);
  if (AfterScroll) AfterScroll(*this);
  return true;
}

// Reads fields of the first matching row without moving the cursor. The options value 0 makes text
// match in full and by case. Without a match the list holds a single NULL, however many result
// fields were named.
std::vector<TVTblValue> TVellDataset::Lookup(const std::string& keyFields,
                                             const std::vector<TVTblValue>& keyValues,
                                             const std::string& resultFields) {
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  CheckActive();
  int32_t slot = -1;
  if (!LocateSlot(keyFields, keyValues, 0, slot)) return {TVTblValue()};
  std::vector<uint8_t> rec(size_t(table_->Layout().recordSize));
  table_->GetRecord(slot, rec.data());
  std::vector<TVTblValue> values;
  for (const std::string& name : SplitFieldList(resultFields)) {
    const int32_t f = SameTextAscii(name, table_->AutoIncFieldName())
                          ? kRecordIdField
                          : table_->InternalGetFieldNo(name);
    if (f != kRecordIdField && IsBlobType(table_->Fields()[size_t(f)].type)) {
      const std::vector<uint8_t> blob = table_->ReadBLOBValue(f, slot);
      // The bytes of a blob come back as a string value, and an empty blob as NULL.
      values.push_back(blob.empty() ? TVTblValue::Null(table_->Fields()[size_t(f)].type)
                                    : TVTblValue::String(std::string(blob.begin(), blob.end())));
    } else {
      TVTblValue v = table_->FieldValue(rec.data(), f);
      // A stored day zero also counts as NULL: an ftDate of 0, or an ftDateTime from 0 up to but
      // not including 86400000.
      if (IsNullDate(v)) v = TVTblValue::Null(v.type);
      values.push_back(v);
    }
  }
  return values;
}

// ---- ranges ----------------------------------------------------------------------------------

void TVellDataset::SetRange(const std::vector<TVTblValue>& start,
                            const std::vector<TVTblValue>& end, bool startInclusive,
                            bool endInclusive) {
  // The checks come before range_ is assigned, so if one throws the old range stays in force.
  CheckActive();
  CheckBrowseMode();
  range_ = {true, start, end, startInclusive, endInclusive};
  InvalidateView();
  First();
}

void TVellDataset::CancelRange() {
  // On a closed dataset clearing the range is enough, as there is no view to rebuild.
  range_ = Range();
  if (!Active()) return;
  CheckBrowseMode();
  InvalidateView();
  First();
}

}  // namespace kestro

// TVellDataset: the visible list (which records, in which order, within
// which range) and reading its rows and positions.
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

// ---- the visible list ------------------------------------------------------------------------

bool TVellDataset::PlainView() const {
  // A filter text of blanks only counts as no filter, even with filtered_ on.
  const bool filterOn = filtered_ && !Trim(filter_).empty();
  // A plain view is one unbroken stretch of the current index's order, so two bounds describe it
  // and no rows are copied. A range alone keeps a view plain, as it too is a stretch. Anything
  // that drops or limits rows needs list_, and so does a running statement (updateDepth_ above 0),
  // whose rows must not move under it.
  return !filterOn && !constraint_ && rowLimit_ < 0 && firstRow_ < 0 && distinctFields_.empty() &&
         updateDepth_ == 0 && const_cast<TVellDataset*>(this)->MasterCondition().empty();
}

// The name decides which index is ours and the number is only a shortcut to it, since numbers
// shift when indexes come and go.
void TVellDataset::ResolveCurrentIndex() {
  const auto& indexes = table_->Indexes();
  if (size_t(currentIndex_) < indexes.size() &&
      indexes[size_t(currentIndex_)].name == currentIndexName_)
    return;
  // Indexes were added or deleted meanwhile: follow ours by name.
  const int32_t i = table_->FindIndex(currentIndexName_);
  // If the index itself is gone, the view falls back to index 0 and takes over its name.
  currentIndex_ = i < 0 ? 0 : i;
  currentIndexName_ = indexes.empty() ? std::string() : indexes[size_t(currentIndex_)].name;
  // The record ID index may have moved as well. SlotOfId searches through idIndex_, so it is found
  // again here.
  for (size_t k = 0; k < indexes.size(); ++k)
    if (indexes[k].fields.size() == 1 && indexes[k].fields[0] == kRecordIdField)
      idIndex_ = int32_t(k);
  viewDirty_ = true;
}

// Brings the visible list up to date. Positions, bounds and list_ mean something only after this
// has run, so the methods that take a position from outside call it first.
void TVellDataset::EnsureView() {
  if (!tableOpen_) return;
  // Only a copied, non-empty list can be frozen. With an empty or a plain one the checks below
  // still run.
  if (updateDepth_ > 0 && !list_.empty() && !plain_) return;  // frozen while a statement runs
  ResolveCurrentIndex();
  table_->SetCurrentIndex(currentIndex_);
  const bool changed = table_->Header().changeCount != viewChangeCount_;
  // A plain view has no rows to collect again: after a change to the table only its two bounds are
  // worked out anew. The order is taken on each call, as order_ must point to the current one.
  if (!viewDirty_ && plain_) {
    order_ = &table_->Ensure(currentIndex_);
    if (changed) {
      if (range_.set) {
        std::tie(lo_, hi_) = RangeBounds(*order_);
      } else {
        lo_ = 0;
        hi_ = int32_t(order_->size());
      }
      viewChangeCount_ = table_->Header().changeCount;
    }
    return;
  }
  // A copied list is out of date as soon as the table's change counter differs from the one noted
  // at the last rebuild.
  if (viewDirty_ || changed) Rebuild();
}

void TVellDataset::RebuildNow() {
  viewDirty_ = true;
  EnsureView();
}

void TVellDataset::Rebuild() {
  fastFor_ = nullptr;  // the constraint may have been bound again
  // A temporary index for the distinct fields may move the index list, so
  // it is made before any order is taken.
  const int32_t distinctIndex = distinctFields_.empty() || PlainView() ? -1 : DistinctIndex();
  EnsureConstraintIndex();
  plain_ = PlainView();
  // The slot-to-position map describes the old list. PositionOfSlot builds it again when first
  // asked.
  posOfSlotValid_ = false;
  const TIndexOrder& order = table_->Ensure(currentIndex_);
  order_ = &order;
  int32_t lo = 0, hi = int32_t(order.size());
  // The bounds are taken from the same order that is walked below. They limit the plain and the
  // marked view alike.
  if (range_.set) std::tie(lo, hi) = RangeBounds(order);
  list_.clear();
  const bool filtering = filtered_ && !Trim(filter_).empty();
  if (plain_) {
    lo_ = lo, hi_ = hi;
  } else if (std::vector<int32_t> candidates; !range_.set && distinctIndex < 0 && !filtering &&
                                              MasterCondition().empty() &&
                                              ConstraintCandidates(candidates)) {
    // count runs over the rows offered to TakeRow, including those it skips before firstRow_, so
    // it starts from 0 for each rebuild.
    int32_t count = 0;
    for (int32_t slot : CandidatesInOrder(candidates))
      if (!TakeRow(slot, count)) break;
  } else {
    std::vector<uint8_t> keep = MarkRows(order, lo, hi);
    // Duplicates go before the rows are counted, so firstRow_ and rowLimit_ apply to distinct
    // rows.
    if (distinctIndex >= 0) DropDuplicateRows(distinctIndex, keep);
    int32_t count = 0;
    // MarkRows may have tested the rows in slot order. This walk along the index puts the
    // survivors into view order and stops once the limit is reached.
    for (auto at = order.begin() + lo, end = order.begin() + hi; at != end; ++at)
      if (keep[size_t(*at)] == 2 && !TakeRow(*at, count)) break;
  }
  viewChangeCount_ = table_->Header().changeCount;
  viewDirty_ = false;
  // Positions found in the old list no longer count: GetRecord has to look up the current record
  // again.
  resolvedChange_ = -1;
}

// Finds an index over exactly the distinct fields in the given order, or makes a temporary one.
// For the fields A and B an index on A;B fits, but neither B;A nor A;B;C. Whatever goes wrong
// while making one is reported as error 32 with the table and the fields.
int32_t TVellDataset::DistinctIndex() {
  std::string fields;
  std::vector<int32_t> wanted;
  for (const std::string& f : SplitFieldList(distinctFields_)) {
    fields += (fields.empty() ? "" : ";") + f;
    // The autoincrement field is no ordinary field in an index definition: it appears there as
    // kRecordIdField, so the name is translated before the comparison.
    wanted.push_back(SameTextAscii(f, table_->AutoIncFieldName()) ? kRecordIdField
                                                                  : table_->InternalGetFieldNo(f));
  }
  for (size_t i = 0; i < table_->Indexes().size(); ++i)
    if (table_->Indexes()[i].fields == wanted) return int32_t(i);
  try {
    return table_->FindIndex(table_->CreateTemporaryIndex(fields, "", ""));
  } catch (const std::exception&) {
    throw VTblException(32, Name(), {tableName_, fields});
  }
}

std::vector<int32_t> TVellDataset::CandidatesInOrder(const std::vector<int32_t>& candidates) {
  // An equality of the constraint answered by an index: only its rows are
  // tested, and they are put in the current index's order by search (by
  // their record IDs when that is the order: IDs are unique, sorted unsigned).
  const TIndexHeader& current = table_->Indexes()[size_t(currentIndex_)];
  // Only a single ascending record ID field lets the ID itself serve as sort key. With any other
  // index each row's position has to be searched.
  const bool byId = current.fields.size() == 1 && current.fields[0] == kRecordIdField &&
                    current.ascending[0] && !current.descendingAll;
  std::vector<std::pair<int64_t, int32_t>> kept;
  std::vector<uint8_t> scratch;
  for (int32_t slot : candidates) {
    const uint8_t* record = table_->RecordPtr(slot, scratch);
    // The step through uint32_t makes the 64-bit key sort as unsigned: an ID of -1 becomes
    // 4294967295 and comes last.
    const int64_t id = int64_t(uint32_t(table_->RecordID(record)));
    if (!ConstraintHolds(record, slot)) continue;
    // The sort key stands first in the pair, so sorting the pairs sorts the rows: (7, slot 2) and
    // (3, slot 5) give slots 5, 2.
    kept.emplace_back(byId ? id : int64_t(table_->FindPosition(currentIndex_, slot)), slot);
  }
  std::sort(kept.begin(), kept.end());
  std::vector<int32_t> rows;
  rows.reserve(kept.size());
  for (const auto& k : kept) rows.push_back(k.second);
  return rows;
}

std::vector<uint8_t> TVellDataset::MarkRows(const TIndexOrder& order, int32_t lo, int32_t hi) {
  // Per slot: 0 out, 1 passed the master condition and the filter, 2 also
  // in the range and holding the constraint.
  const size_t n = size_t(table_->RecordCount());
  // Every slot starts as passed. The master condition overwrites the marks, the filter can only
  // take more away.
  std::vector<uint8_t> keep(n, 1);
  const std::string master = MasterCondition();
  if (!master.empty()) {
    masterParser_.Parse(master, *table_, {});
    const TBitsArray bits = masterParser_.Evaluate(*table_);
    for (size_t i = 0; i < n; ++i) keep[i] = bits.Get(i);
  }
  if (filtered_ && !Trim(filter_).empty()) {
    // The parsed filter is kept between rebuilds and parsed again only when its text differs or
    // filterParsed_ was reset.
    if (!filterParsed_ || parsedFilter_ != filter_) {
      filterParser_.Parse(filter_, *table_, filterOptions_);
      parsedFilter_ = filter_;
      filterParsed_ = true;
    }
    const TBitsArray bits = filterParser_.Evaluate(*table_);
    for (size_t i = 0; i < n; ++i) keep[i] = keep[i] && bits.Get(i);
  }
  // Without a range every row is a candidate: they are tested in the order
  // they lie in memory, not in the index's, which would read the records
  // at random.
  // A constraint of LIKEs alone reads the fields' packed columns: no
  // record is read, and none comes into the record cache.
  std::vector<uint8_t> scratch;
  // Without a narrowing range the order holds all n slots, so p can stand for the slot itself and
  // the index is not consulted. With a range p is a position and must be translated through the
  // order.
  const bool whole = lo == 0 && hi == int32_t(n);
  // ConstraintHolds would compile the constraint too, but fastUsable_ has to be known before the
  // column path is chosen.
  if (constraint_ && fastFor_ != constraint_.get()) CompileFastConstraint();
  const bool columns = constraint_ && fastUsable_ && BindTextColumns(fastRoot_);
  if (columns) FindLiterals(fastRoot_, whole);
  for (int32_t p = lo; p < hi; ++p) {
    const int32_t slot = whole ? p : order[size_t(p)];
    if (!keep[size_t(slot)]) continue;
    if (constraint_ && !(columns ? ColumnTruth(fastRoot_, slot) == ftvTrue
                                 : ConstraintHolds(table_->RecordPtr(slot, scratch), slot))) {
      keep[size_t(slot)] = 0;
      continue;
    }
    // Rows outside the range are not visited and stay at 1, so testing for 2 leaves them out. With
    // lo = 2 and hi = 5 only the rows at positions 2, 3 and 4 can get here.
    keep[size_t(slot)] = 2;
  }
  if (columns) FindLiterals(fastRoot_, false);
  return keep;
}

void TVellDataset::DropDuplicateRows(int32_t distinctIndex, std::vector<uint8_t>& keep) {
  // In the distinct fields' order equal rows stand together: all but the
  // first of each run go.
  const TIndexOrder& order = table_->Ensure(distinctIndex);
  const TIndexHeader& index = table_->Indexes()[size_t(distinctIndex)];
  std::vector<uint8_t> previous, scratch;
  bool havePrevious = false;
  for (int32_t slot : order) {
    // Rows already out must not stand for their run: if the first of two equal rows was filtered
    // away, the second is the one kept.
    if (keep[size_t(slot)] != 2) continue;
    const uint8_t* record = table_->RecordPtr(slot, scratch);
    if (havePrevious && table_->CompareKeys(index, previous.data(), record) == 0) {
      keep[size_t(slot)] = 0;
      continue;
    }
    // The record is copied because the pointer may lead into scratch, which the next RecordPtr may
    // overwrite.
    previous.assign(record, record + table_->Layout().recordSize);
    havePrevious = true;
  }
}

// Returns false when no further row can be taken, which ends the caller's loop; a skipped row
// returns true. firstRow_ counts from 1: with firstRow_ = 3 and rowLimit_ = 2, rows 1 and 2 are
// skipped, 3 and 4 taken, and row 5 ends the loop.
bool TVellDataset::TakeRow(int32_t slot, int32_t& count) {
  // FirstRow and RowLimit of a statement apply to the rows in order.
  ++count;
  if (firstRow_ >= 0 && count < firstRow_) return true;
  if (rowLimit_ >= 0 && int32_t(list_.size()) >= rowLimit_) return false;
  list_.push_back(slot);
  return true;
}

// Counts the list as it stands, without refreshing it. Callers that need the present state run
// EnsureView first or use VisibleCount.
int32_t TVellDataset::VisibleCountRaw() const {
  if (!tableOpen_ || order_ == nullptr) return 0;
  return plain_ ? hi_ - lo_ : int32_t(list_.size());
}

int32_t TVellDataset::VisibleCount() {
  EnsureView();
  return VisibleCountRaw();
}

// Positions count from 0 and are not checked here: the caller keeps them below VisibleCountRaw. In
// a plain view they are relative to lo_, so with lo_ = 10 position 2 is entry 12 of the order.
int32_t TVellDataset::SlotAt(int32_t position) const {
  return plain_ ? (*order_)[size_t(lo_ + position)] : list_[size_t(position)];
}

void TVellDataset::PrefetchAhead(int32_t position, int32_t count) {
  // Each row a stage further: a value's directory entry three rows ahead,
  // its runs (and the record) two ahead, its bytes one ahead. A row costs
  // microseconds, each miss a fraction of one: a short reach hides them.
  using TP = TVellBlobStore::TPrefetch;
  static constexpr TP kStages[] = {TP::pfValue, TP::pfRuns, TP::pfEntry};
  for (int32_t k = 1; k <= 3 && position + k < count; ++k)
    table_->Prefetch(SlotAt(position + k), kStages[k - 1], blobsRead_);
}

// The reverse of SlotAt, with -1 for a row that is not visible. A plain view searches the index; a
// copied list uses a map from slot to position.
int32_t TVellDataset::PositionOfSlot(int32_t slot) {
  if (slot < 0) return -1;
  if (plain_) {
    const int32_t p = table_->FindPosition(currentIndex_, slot);
    // The index knows rows outside the range too. With lo_ = 10 and hi_ = 20, index position 12
    // becomes 2 and 25 becomes -1.
    return p >= lo_ && p < hi_ ? p - lo_ : -1;
  }
  if (!posOfSlotValid_) {
    // One pass over the list fills the map, and later questions until the next rebuild are plain
    // lookups. Slots beyond the present record count are passed over.
    posOfSlot_.assign(size_t(table_->RecordCount()), -1);
    for (size_t i = 0; i < list_.size(); ++i)
      if (size_t(list_[i]) < posOfSlot_.size()) posOfSlot_[size_t(list_[i])] = int32_t(i);
    posOfSlotValid_ = true;
  }
  return size_t(slot) < posOfSlot_.size() ? posOfSlot_[size_t(slot)] : -1;
}

int32_t TVellDataset::SlotOfId(int32_t id, int32_t* indexPosition) {
  const TIndexOrder& order = table_->Ensure(idIndex_);
  int32_t from = 0, to = 0;
  // When the seek can answer, from and to enclose the matches, and an empty stretch means there is
  // no such record. Otherwise the search below reads the records themselves.
  if (id >= 0 && table_->SeekOrProbeKey(idIndex_, id, from, to)) {
    if (from == to) return -1;
    if (indexPosition != nullptr) *indexPosition = from;
    return order[size_t(from)];
  }
  const int32_t lo = OrderBound(order, [&](int32_t slot) {
    return table_->RecordID(table_->RecordPtr(slot, scratch_)) < id;
  });
  // The search ends at the first ID not below the wanted one, which may be a higher ID or the end
  // of the order, so the hit is verified.
  if (lo < int32_t(order.size()) &&
      table_->RecordID(table_->RecordPtr(order[size_t(lo)], scratch_)) == id) {
    if (indexPosition != nullptr) *indexPosition = lo;
    return order[size_t(lo)];
  }
  return -1;
}

int32_t TVellDataset::PositionOfId(int32_t id) {
  int32_t indexPosition = -1;
  const int32_t slot = SlotOfId(id, &indexPosition);
  if (slot < 0) return -1;
  // When the view is ordered by record ID, the place just found in that index already gives the
  // position and a second search is saved.
  if (plain_ && currentIndex_ == idIndex_)
    return indexPosition >= lo_ && indexPosition < hi_ ? indexPosition - lo_ : -1;
  return PositionOfSlot(slot);
}

// Expects an up-to-date view, as it does not refresh it. If the row is not visible it throws and
// leaves currentPosition_ as it was.
void TVellDataset::SetTablePositionByPhysRecNo(int32_t slot) {
  const int32_t p = PositionOfSlot(slot);
  if (p < 0)
    throw Exception("TVellDataSet.SetTablePositionByPhysRecNo - record not found, physRecNo = " +
                    std::to_string(slot) + ", result = " + std::to_string(p) +
                    ", recCount = " + std::to_string(table_->RecordCount()));
  currentPosition_ = p;
}

// Turns the range into positions lo up to but not including hi. For the keys 10, 20, 20, 30 and an
// inclusive range 20 to 20, lo is 1 and hi is 3. With an exclusive start lo would be 3 and the
// range empty.
std::pair<int32_t, int32_t> TVellDataset::RangeBounds(const TIndexOrder& order) {
  const TIndexHeader& index = table_->Indexes()[size_t(currentIndex_)];
  auto partial = [&](size_t k) {
    TIndexHeader h;  // the definition only: not the order and its keys
    h.name = index.name, h.fields = index.fields, h.ascending = index.ascending;
    h.caseInsensitive = index.caseInsensitive, h.caseInsensitiveAll = index.caseInsensitiveAll;
    h.descendingAll = index.descendingAll, h.options = index.options;
    // A range may give values for the leading fields only. The comparison is then cut to as many
    // fields, so that all rows sharing these values count as equal.
    k = std::min(k, h.fields.size());
    h.fields.resize(k), h.ascending.resize(k), h.caseInsensitive.resize(k);
    return h;
  };
  std::vector<uint8_t> scratch;
  // First position whose key compares above (strict) or at/above the key.
  auto bound = [&](const TIndexHeader& h, const std::vector<uint8_t>& key, bool strict) {
    return OrderBound(order, [&](int32_t slot) {
      const int c = table_->CompareKeys(h, table_->RecordPtr(slot, scratch), key.data());
      return strict ? c <= 0 : c < 0;
    });
  };
  int32_t lo = 0, hi = int32_t(order.size());
  if (!range_.start.empty()) {
    const TIndexHeader h = partial(range_.start.size());
    lo = bound(h, KeyRecord(h, range_.start), !range_.startInclusive);
  }
  if (!range_.end.empty()) {
    const TIndexHeader h = partial(range_.end.size());
    hi = bound(h, KeyRecord(h, range_.end), range_.endInclusive);
  }
  // A start above the end would give hi below lo and a negative count. For the keys above, 30 to
  // 10 gives 3 and 1, which becomes the empty stretch 3 to 3.
  return {lo, std::max(lo, hi)};
}

// Puts the range values into an otherwise new record, because CompareKeys compares records. Values
// beyond the index's fields are ignored.
std::vector<uint8_t> TVellDataset::KeyRecord(const TIndexHeader& index,
                                             const std::vector<TVTblValue>& values) const {
  std::vector<uint8_t> rec = table_->NewRecord();
  for (size_t k = 0; k < values.size() && k < index.fields.size(); ++k) {
    const int32_t f = index.fields[k];
    if (f == kRecordIdField) {
      TVTblValue v = values[k];
      if (!v.isNull) ConvertValue(v, ftInteger);
      // The ID is stored as a plain integer, so a null value is written as 0.
      table_->SetRecordID(rec.data(), v.isNull ? 0 : int32_t(v.i));
    } else {
      table_->SetFieldValue(rec.data(), f, values[k]);
    }
  }
  return rec;
}

// Needs constraint_ to be set. The compiled form is used where the constraint allows it, otherwise
// the expression is evaluated. A row whose result is unknown or null is out, just like one that is
// false.
bool TVellDataset::ConstraintHolds(const uint8_t* record, int32_t slot) {
  if (fastFor_ != constraint_.get()) CompileFastConstraint();
  if (fastUsable_) return FastTruth(fastRoot_, record) == ftvTrue;
  // While the expression is evaluated, the row under test is given in evalRecord_ and evalSlot_.
  // The former values come back even after an exception, so evaluations may nest.
  const uint8_t* keep = evalRecord_;
  const int32_t keepSlot = evalSlot_;
  evalRecord_ = record;
  evalSlot_ = slot;
  ScopeExit reset{[&] { evalRecord_ = keep, evalSlot_ = keepSlot; }};
  const TVTblValue& r = constraint_->Evaluate(this);
  if (r.isNull) return false;
  if (r.type != ftBoolean) throw VTblException(1071, Name(), {int(r.type)});
  return r.i != 0;
}

// ---- reading rows ----------------------------------------------------------------------------

void TVellDataset::FillBuffer(TRecordBuffer& buffer, int32_t slot) {
  buffer.data.resize(size_t(table_->Layout().recordSize));
  table_->GetRecord(slot, buffer.data.data());
  buffer.slot = slot;
  // The record ID serves as bookmark: unlike a position, it stays with the row when the view is
  // sorted or filtered differently.
  buffer.bookmark = table_->RecordID(buffer.data.data());
  buffer.bookmarkFlag = 0;
  CalculateFields(buffer);
}

bool TVellDataset::AcceptedByFilterEvent(TRecordBuffer& buffer) {
  // Without the filter switched on or without a handler every row is accepted and the current
  // record is left alone.
  if (!filtered_ || !OnFilterRecord) return true;
  // The handler sees the row as the current record, in the filter state.
  TRecordBuffer keep = std::move(CurrentBuffer());
  const bool had = HasActiveRecord();
  SetCurrentRecord(std::move(buffer));
  const TDataSetState state = State();
  SetStateQuiet(dsFilter);
  bool ok = false;
  try {
    ok = OnFilterRecord(*this);
  } catch (...) {
    SetStateQuiet(state);
    // The caller gets its buffer back before the former current record returns to its place. The
    // other way round, the row would be overwritten.
    buffer = std::move(CurrentBuffer());
    CurrentBuffer() = std::move(keep);
    if (!had) ClearCurrentRecord();
    throw;
  }
  SetStateQuiet(state);
  buffer = std::move(CurrentBuffer());
  CurrentBuffer() = std::move(keep);
  if (!had) ClearCurrentRecord();
  return ok;
}

TGetResult TVellDataset::GetRecord(TRecordBuffer& buffer, TGetMode mode, bool check) {
  // The lock is recursive because the methods here call each other while holding it, as
  // SetRecNoImpl does with GetRecord and GetRecNo.
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  if (!tableOpen_) throw Exception("Error in TVellDataSet.GetRecord - no table was opened.");
  EnsureView();
  const int32_t count = VisibleCountRaw();
  // An empty view answers grEOF in every mode, so not even check raises an exception here.
  if (count == 0) return grEOF;
  // The position is only a guess when the view may have changed since; the current record's ID is
  // what counts. SetRecNoImpl switches this off, as it has set the position on purpose.
  if (!noResync_ && HasActiveRecord()) {
    const int32_t id = CurrentBuffer().bookmark;
    const int32_t change = table_->Header().changeCount;
    const bool known = id == resolvedId_ && change == resolvedChange_ && currentPosition_ >= 0 &&
                       currentPosition_ < count;
    if (!known) {
      if (id <= table_->Header().lastAutoInc) {
        // Most changes leave the row where it was (an edit of a field the
        // view is not ordered by): that place is looked at before a search.
        const bool stayed =
            currentPosition_ >= 0 && currentPosition_ < count &&
            table_->RecordID(table_->RecordPtr(SlotAt(currentPosition_), scratch_)) == id;
        const int32_t p = stayed ? currentPosition_ : PositionOfId(id);
        // If the record is no longer visible, the position stays where it was and reading goes on
        // from there.
        if (p >= 0) currentPosition_ = p;
      } else {
        currentPosition_ = count;  // a new row not yet posted
      }
      resolvedId_ = id;
      resolvedChange_ = change;
    }
  }
  // The cached blobs belong to the row that was current.
  if (State() != dsInsert && State() != dsEdit) DropBlobCache();
  // Repeats only when the filter event refuses a row in gmNext or gmPrior, and ends with an
  // accepted row or at an end of the list.
  for (;;) {
    TGetResult result = grOK;
    switch (mode) {
      case gmNext:
        if (currentPosition_ < count - 1)
          ++currentPosition_;
        else
          result = grEOF;
        break;
      case gmPrior:
        if (currentPosition_ > 0) {
          --currentPosition_;
          // The position may lie at or beyond the end, as after InternalLast. With count = 10, a
          // position of 10 steps to 9, and one of 15 is brought back to 9 as well.
          if (currentPosition_ >= count) currentPosition_ = count - 1;
        } else {
          // Before the first row, so that the next gmNext arrives at position 0.
          currentPosition_ = -1;
          result = grBOF;
        }
        break;
      default:
        if (currentPosition_ < 0 || currentPosition_ >= count) result = grError;
        break;
    }
    if (result == grOK) {
      if (mode == gmNext) PrefetchAhead(currentPosition_, count);
      FillBuffer(buffer, SlotAt(currentPosition_));
      // Spares the next call the search if this row becomes the current record. If it was refused,
      // the current record's ID differs from this one and its position is looked up again.
      resolvedId_ = buffer.bookmark;
      resolvedChange_ = table_->Header().changeCount;
      if (!AcceptedByFilterEvent(buffer)) {
        // gmCurrent asks for this very row, so there is no other to move on to.
        if (mode == gmCurrent)
          result = grError;
        else
          continue;  // next and prior move on
      }
    }
    // Only grError can raise the exception. Reaching either end is a normal result.
    if (result == grError && check) throw Exception("TVellDataSet.GetRecord - No records");
    return result;
  }
}

// Stands behind the last row, so that a following gmPrior delivers the last one.
void TVellDataset::InternalLast() {
  EnsureView();
  currentPosition_ = VisibleCountRaw();
}

// Rows that OnFilterRecord would refuse are counted too, as the event is asked only when a row is
// read.
int32_t TVellDataset::GetRecordCount() {
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  if (!tableOpen_) throw Exception("Error in TVellDataSet.GetRecordCount - no table was opened.");
  return VisibleCount();
}

// Counts from 1. An empty view gives 0, and without an active record the answer is 1.
int32_t TVellDataset::GetRecNo() {
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  if (!tableOpen_) throw Exception("Error in TVellDataSet.GetRecNo - no table was opened.");
  const int32_t count = VisibleCount();
  if (count == 0) return 0;
  if (!HasActiveRecord()) return 1;
  const int32_t id = CurrentBuffer().bookmark;
  // An ID above lastAutoInc belongs to a row not yet posted, which no index can find.
  const int32_t p = id <= table_->Header().lastAutoInc ? PositionOfId(id) : -1;
  if (p >= 0) return p + 1;
  // A row being inserted is numbered after all records of the table, not after those of the view.
  return State() == dsInsert ? table_->RecordCount() + 1 : 0;
}

void TVellDataset::SetRecNoImpl(int32_t n) {
  const std::lock_guard<std::recursive_mutex> engine(EngineLock());
  if (!tableOpen_) throw Exception("Error in TVellDataSet.SetRecNo - no table was opened.");
  CheckBrowseMode();
  const int32_t count = VisibleCount();
  // A number outside the view, or that of the present row, changes nothing and fires no scroll
  // event.
  if (count == 0 || n < 1 || n > table_->RecordCount() || n > count || n == GetRecNo()) return;
  if (BeforeScroll) BeforeScroll(*this);
  currentPosition_ = n - 1;
  TRecordBuffer buffer;
  // The old record is still the current one. Without this flag GetRecord would find its position
  // and undo the move.
  noResync_ = true;
  TGetResult r;
  try {
    r = GetRecord(buffer, gmCurrent, false);
  } catch (...) {
    noResync_ = false;
    throw;
  }
  noResync_ = false;
  if (r == grOK) {
    SetCurrentRecord(std::move(buffer));
    SetBofEof(false, false);
  } else {
    // Refused by the filter event: count rows from the first.
    InternalFirst();
    ReadFirst();
    // MoveBy goes by rows the event accepts, so n then counts only these.
    MoveBy(n - 1);
  }
  DataEvent(&TDataLink::DataSetChanged);
  if (AfterScroll) AfterScroll(*this);
}

// A bookmark whose record is not visible gives -1, the place before the first row.
void TVellDataset::InternalGotoBookmark(TBookmark bookmark) {
  EnsureView();
  const int32_t count = VisibleCountRaw();
  int32_t p = PositionOfId(bookmark);
  if (p >= count) p = count - 1;
  // Cached blobs belong to the row being left. During an insert they are kept, as they are part of
  // the new row.
  if (p != currentPosition_ && State() != dsInsert) DropBlobCache();
  currentPosition_ = p;
}

// 0 stands for no bookmark. A record that exists but is outside the present view is not valid
// either.
bool TVellDataset::BookmarkValid(TBookmark bookmark) {
  if (!tableOpen_ || bookmark == 0) return false;
  EnsureView();
  return PositionOfId(bookmark) >= 0;
}

// Compares by place in the view, not by ID: if record 9 stands at position 0 and record 4 at 3,
// then 9 comes before 4. No bookmark (0) comes before any other.
int TVellDataset::CompareBookmarks(TBookmark a, TBookmark b) {
  if (a == 0 || b == 0) return a == b ? 0 : a == 0 ? -1 : 1;
  if (a == b) return 0;
  EnsureView();
  return PositionOfId(a) < PositionOfId(b) ? -1 : 1;
}

void TVellDataset::ResyncCentred() {
  if (!Active()) return;
  InvalidateView();
  EnsureView();
  Resync();
}

}  // namespace kestro

// Orders over a field made ahead of their first use, in steps.
#include <algorithm>
#include <utility>

#include "engine/common/clock.h"
#include "engine/common/field_types.h"
#include "engine/common/locale.h"
#include "engine/tables/data_manager.h"

namespace kestro {

template <typename Visit>
void TVellDataManager::ReadRecordsUntil(int32_t& next, uint64_t deadline, const Visit& visit) {
  const size_t r = size_t(layout_.recordSize);
  const int32_t run = std::max<int32_t>(pages_.PageRecords(), int32_t((size_t(1) << 20) / r));
  bool first = true;
  while (next < header_.recordCount && (std::exchange(first, false) || TickCount() < deadline)) {
    ForEachRecordRun(
        next, next + run,
        [&](int32_t from, int32_t count, const uint8_t* records) {
          for (int32_t i = 0; i < count; ++i) visit(from + i, records + size_t(i) * r);
          next = from + count;
        },
        false);
  }
}

bool TVellDataManager::Prepared(int32_t field) {
  // Another field's preparation goes on: a caller may prepare several in
  // turn, asking first for the ones done.
  if (preparation_ && preparation_->field == field) preparation_.reset();
  return false;
}

bool TVellDataManager::PrepareBlobDirectory(uint64_t millis) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!open_ || readOnly_ || !HasBlobs()) return false;
  const uint64_t deadline = TickCount() + millis;
  constexpr size_t kEntriesAStep = 16384;  // about a millisecond's worth
  bool more = true;
  do more = blobs_.ParseSome(kEntriesAStep);
  while (more && TickCount() < deadline);
  return more;
}

bool TVellDataManager::PrepareWriteOut(uint64_t millis) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!open_ || readOnly_ || !HasBlobs() || !blobsDirty_) return false;
  return blobs_.PackAhead(TickCount() + millis);
}

bool TVellDataManager::PrepareRecords(uint64_t millis, size_t most) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const int32_t n = header_.recordCount, page = pages_.PageRecords();
  if (!open_ || !cacheEnabled_ || n == 0 || !FitsInCache(most) || InPlaceRecord(0) != nullptr)
    return false;
  const uint64_t deadline = TickCount() + millis;
  bool first = true;  // a first page whatever the clock says
  // Pages already in come from lists and earlier steps: only the gaps are
  // read, consecutive misses a run at a time.
  for (int32_t slot = 0; slot < n; slot += page) {
    if (pages_.Resident(std::min(n, slot + page) - 1) != nullptr) continue;
    if (!std::exchange(first, false) && TickCount() >= deadline) return true;
    pages_.Admitted(slot, n);
  }
  return false;
}

bool TVellDataManager::PrepareKeys(const std::string& field, uint64_t millis) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const uint64_t deadline = TickCount() + millis;
  // Below this many records a seek reads what it needs in a moment.
  constexpr int32_t kKeyedRecords = 4096;
  const int32_t n = header_.recordCount;
  const int32_t f = FindFieldNo(field);
  int32_t ix = -1;  // a one-field key always fits in its 64 bits
  for (size_t i = 0; i < indexes_.size() && ix < 0 && f >= 0; ++i)
    if (indexes_[i].fields == std::vector<int32_t>{f} && Keyable(indexes_[i])) ix = int32_t(i);
  if (ix < 0 || indexes_[size_t(ix)].keyed || n < kKeyedRecords || InPlaceRecord(0) != nullptr) {
    keysPreparation_.reset();
    return false;
  }
  if (!keysPreparation_ || keysPreparation_->field != f || keysPreparation_->writes != writes_)
    keysPreparation_ = std::make_unique<TKeysPreparation>(f, writes_, size_t(n));
  TKeysPreparation& p = *keysPreparation_;
  const TIndexHeader& index = indexes_[size_t(ix)];
  ReadRecordsUntil(p.next, deadline, [&](int32_t slot, const uint8_t* record) {
    p.bySlot[size_t(slot)] = OrderKey(index, record);
  });
  if (p.next < n) return true;
  if (Ensure(ix).size() == size_t(n)) PlaceKeys(indexes_[size_t(ix)], p.bySlot);
  keysPreparation_.reset();
  return false;
}

bool TVellDataManager::PrepareOrder(const std::string& field, uint64_t millis) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const uint64_t deadline = TickCount() + millis;
  bool first = true;  // each step does some work, whatever the clock says
  auto timeLeft = [&] { return std::exchange(first, false) || TickCount() < deadline; };
  const int32_t f = FindFieldNo(field);
  if (f < 0) return Prepared(f);
  const uint8_t type = fields_[size_t(f)].type;
  if (type == ftSmallInt || type == ftInteger || type == ftWord || type == ftDate ||
      type == ftTime || type == ftBoolean)
    return PrepareIntegerOrder(f, deadline);
  const TVellLocale& loc = TVellLocale::Current();
  // Only what the first use would sort from the packed column.
  if (!KeepsTextColumn(f) || !loc.CollationIsRanked()) return Prepared(f);
  // The order a search ordered by the field takes: over it alone, upwards,
  // with case.
  TIndexHeader* target = nullptr;
  for (TIndexHeader& ix : indexes_)
    if (ix.fields == std::vector<int32_t>{f} && ix.ascending[0] && !ix.caseInsensitive[0])
      target = &ix;
  if (target != nullptr && (target->valid || target->storedAt >= 0)) return Prepared(f);
  if (!MakeTextColumnsUntil(deadline)) return true;
  const TTextColumn* column = textColumns_[size_t(f)].get();
  if (column == nullptr) return Prepared(f);  // past 4 GiB
  const int32_t n = header_.recordCount;
  if (!preparation_ || preparation_->field != f || preparation_->writes != writes_) {
    preparation_ = std::make_unique<TOrderPreparation>(f, writes_, loc.CollationTable());
    THugeArray<TSortKey> items{size_t(n)};
    preparation_->items.swap(items);
  }
  TOrderPreparation& p = *preparation_;
  constexpr int32_t kKeyRun = 16384;
  while (p.next < n && timeLeft()) {
    for (const int32_t end = std::min(n, p.next + kKeyRun); p.next < end; ++p.next) {
      TSortKey& key = p.items[size_t(p.next)];
      key.slot = p.next;
      key.null = column->IsNull(p.next);
      if (!key.null) p.keys->SetText(key, column->Value(p.next));
    }
  }
  if (p.next < n) return true;
  if (!p.sort)
    p.sort = std::make_unique<TSteppedSort<TSortKey, TOrderPreparation::Less>>(
        std::move(p.items), TOrderPreparation::Less{p.keys.get()});
  constexpr size_t kSortWork = size_t(1) << 16;
  while (!p.sort->Done() && timeLeft()) p.sort->Step(kSortWork);
  if (!p.sort->Done()) return true;

  const THugeArray<TSortKey>& sorted = p.sort->Items();
  TIndexHeader made;
  if (target == nullptr)
    made = DefineIndex(FreeTemporaryIndexName(), fields_[size_t(f)].name, "", "", 0);
  TIndexHeader& ix = target != nullptr ? *target : made;
  size_t at = 0;
  ix.order.assign(size_t(n), [&](int32_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = sorted[at++].slot;
  });
  ix.valid = true;
  if (target == nullptr) indexes_.push_back(std::move(made));
  preparation_.reset();
  return false;
}

bool TVellDataManager::PrepareIntegerOrder(int32_t field, uint64_t deadline) {
  // Below this many records the first use builds the order in a moment.
  constexpr int32_t kPreparedRecords = 4096;
  const int32_t n = header_.recordCount;
  bool indexed = false;  // a search by the field's value bisects that index
  for (const TIndexHeader& ix : indexes_)
    indexed = indexed || (ix.fields[0] == field && ix.ascending[0]);
  if (indexed || n < kPreparedRecords || InPlaceRecord(0) != nullptr) return Prepared(field);
  if (!preparation_ || preparation_->field != field || preparation_->writes != writes_) {
    preparation_ = std::make_unique<TOrderPreparation>(field, writes_,
                                                       TVellLocale::Current().CollationTable());
    THugeArray<uint64_t> packed{size_t(n)};
    preparation_->packed.swap(packed);
  }
  TOrderPreparation& p = *preparation_;
  TIndexHeader upwards;  // what PackedKey reads of the index to come
  upwards.fields = {field};
  upwards.ascending = {true};
  ReadRecordsUntil(p.next, deadline, [&](int32_t slot, const uint8_t* record) {
    p.packed[size_t(slot)] = PackedKey(upwards, record, slot);
  });
  if (p.next < n) return true;
  TIndexHeader ix = DefineIndex(FreeTemporaryIndexName(), fields_[size_t(field)].name, "", "", 0);
  FinishPackedOrder(ix, p.packed, true);
  indexes_.push_back(std::move(ix));
  preparation_.reset();
  return false;
}

}  // namespace kestro

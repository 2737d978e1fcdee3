// A table's packed text columns: made on demand, kept up by its writes.
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/common/clock.h"
#include "engine/tables/data_manager.h"

namespace kestro {

namespace {

// Below this many records a walk through the records costs less than the
// column's memory is worth.
constexpr int32_t kTextColumnRows = 4096;

std::string_view TextAt(const uint8_t* record, const TVellFieldInfo& info) {
  const char* p = reinterpret_cast<const char*>(record + info.offset);
  return {p, strnlen(p, size_t(info.size))};
}

}  // namespace

bool TVellDataManager::KeepsTextColumn(int32_t field) const {
  return open_ && field >= 0 && size_t(field) < fields_.size() &&
         fields_[size_t(field)].type == ftString &&
         size_t(fields_[size_t(field)].size) <= TTextColumn::kChunkBytes &&
         header_.recordCount >= kTextColumnRows && InPlaceRecord(0) == nullptr;
}

void TVellDataManager::MakeTextColumns() { MakeTextColumnsUntil(UINT64_MAX); }

bool TVellDataManager::MakeTextColumnsUntil(uint64_t deadline) {
  // Every text field at once: a search reads several (a name and an
  // address) and lists them in the order of another, and each pass reads
  // every record.
  if (textColumns_.size() < fields_.size()) textColumns_.resize(fields_.size());
  if (!columnBuild_) {
    auto build = std::make_unique<TTextColumnBuild>();
    for (int32_t f = 0; f < int32_t(fields_.size()); ++f)
      if (KeepsTextColumn(f) && !textColumns_[size_t(f)]) build->fields.push_back(f);
    if (build->fields.empty()) return true;
    for (size_t k = 0; k < build->fields.size(); ++k) {
      build->columns.push_back(std::make_unique<TTextColumn>());
      build->columns.back()->Reserve(header_.recordCount);
    }
    columnBuild_ = std::move(build);
  }
  TTextColumnBuild& build = *columnBuild_;
  const size_t r = size_t(layout_.recordSize);
  // A run of records at a time, about 1 MiB of them, then a look at the clock.
  const int32_t run = std::max<int32_t>(pages_.PageRecords(), int32_t((size_t(1) << 20) / r));
  bool whole = true, first = true;  // a first run whatever the clock says
  while (whole && build.next < header_.recordCount &&
         (std::exchange(first, false) || TickCount() < deadline)) {
    ForEachRecordRun(
        build.next, build.next + run,
        [&](int32_t first, int32_t count, const uint8_t* records) {
          for (int32_t i = 0; i < count && whole; ++i) {
            const uint8_t* record = records + size_t(i) * r;
            for (size_t k = 0; k < build.fields.size() && whole; ++k)
              whole =
                  build.columns[k]->Set(first + i, TextAt(record, fields_[size_t(build.fields[k])]),
                                        IsNull(record, build.fields[k]));
          }
          build.next = first + count;
        },
        false);
  }
  if (!whole) {  // past 4 GiB: searches read the records
    columnBuild_.reset();
    return true;
  }
  if (build.next < header_.recordCount) return false;
  for (size_t k = 0; k < build.fields.size(); ++k)
    textColumns_[size_t(build.fields[k])] = std::move(build.columns[k]);
  columnBuild_.reset();
  return true;
}

const TTextColumn* TVellDataManager::TextColumn(int32_t field) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!KeepsTextColumn(field)) return nullptr;
  if (size_t(field) >= textColumns_.size() || !textColumns_[size_t(field)]) MakeTextColumns();
  return textColumns_[size_t(field)].get();
}

void TVellDataManager::PutTextColumns(int32_t slot, const uint8_t* record) {
  // Columns being made take the records they have passed; the rest are
  // read when they are reached.
  if (columnBuild_ && slot < columnBuild_->next) {
    TTextColumnBuild& build = *columnBuild_;
    for (size_t k = 0; k < build.fields.size(); ++k)
      if (!build.columns[k]->Set(slot, TextAt(record, fields_[size_t(build.fields[k])]),
                                 IsNull(record, build.fields[k]))) {
        columnBuild_.reset();
        break;
      }
  }
  for (size_t f = 0; f < textColumns_.size(); ++f) {
    std::unique_ptr<TTextColumn>& column = textColumns_[f];
    if (column && !column->Set(slot, TextAt(record, fields_[f]), IsNull(record, int32_t(f))))
      column.reset();  // past 4 GiB: searches read the records again
  }
}

}  // namespace kestro

// A table's packed text columns: made on demand, kept up by its writes.
#include <cstring>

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

void TVellDataManager::MakeTextColumns() {
  // Every text field at once: a search reads several (a name and an
  // address) and lists them in the order of another, and each pass reads
  // every record.
  if (textColumns_.size() < fields_.size()) textColumns_.resize(fields_.size());
  std::vector<int32_t> wanted;
  for (int32_t f = 0; f < int32_t(fields_.size()); ++f)
    if (KeepsTextColumn(f) && !textColumns_[size_t(f)]) wanted.push_back(f);
  if (wanted.empty()) return;
  std::vector<std::unique_ptr<TTextColumn>> made(wanted.size());
  for (auto& column : made) column = std::make_unique<TTextColumn>();
  const size_t r = size_t(layout_.recordSize);
  bool whole = true;
  ForEachRecordRun(
      [&](int32_t first, int32_t count, const uint8_t* records) {
        for (int32_t i = 0; i < count && whole; ++i) {
          const uint8_t* record = records + size_t(i) * r;
          for (size_t k = 0; k < wanted.size() && whole; ++k)
            whole = made[k]->Set(first + i, TextAt(record, fields_[size_t(wanted[k])]),
                                 IsNull(record, wanted[k]));
        }
      },
      false);
  if (!whole) return;  // past 4 GiB: searches read the records
  for (size_t k = 0; k < wanted.size(); ++k) textColumns_[size_t(wanted[k])] = std::move(made[k]);
}

const TTextColumn* TVellDataManager::TextColumn(int32_t field) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!KeepsTextColumn(field)) return nullptr;
  if (size_t(field) >= textColumns_.size() || !textColumns_[size_t(field)]) MakeTextColumns();
  return textColumns_[size_t(field)].get();
}

void TVellDataManager::PutTextColumns(int32_t slot, const uint8_t* record) {
  for (size_t f = 0; f < textColumns_.size(); ++f) {
    std::unique_ptr<TTextColumn>& column = textColumns_[f];
    if (column && !column->Set(slot, TextAt(record, fields_[f]), IsNull(record, int32_t(f))))
      column.reset();  // past 4 GiB: searches read the records again
  }
}

}  // namespace kestro

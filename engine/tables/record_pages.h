// TRecordPages: a table's record cache, by page. A page holds about 8 KiB
// of consecutive records as plain (decoded) bytes (a power of two of
// them, so a random seek reads little); it comes in from the
// table's files when one of its records is first read, so opening a table
// reads no records at all. Misses on consecutive pages (a walk through
// the table) read ahead: each run's read doubles, up to 1 MiB.
// Past the byte budget, pages leave by the clock rule (a page read since
// the hand last passed gets a second chance). The two pages last handed
// out never leave, so a caller may hold two record pointers at once (a
// comparison of two records).
// Not thread-safe; the table's lock is held by its users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/common/huge_pages.h"

namespace kestro {

class TRecordPages {
 public:
  static constexpr size_t kPageBytes = 8192;
  // Fills `count` plain records from `first` on into `out`.
  using Loader = std::function<void(int32_t first, int32_t count, uint8_t* out)>;

  // Empties the cache for records of `recordSize` bytes read by `loader`.
  void Reset(size_t recordSize, Loader loader);
  // Records per page for records of `recordSize` bytes.
  static int32_t RecordsPerPage(size_t recordSize);
  int32_t PageRecords() const { return int32_t(1) << shift_; }
  size_t PageBytes() const { return size_t(PageRecords()) * recordSize_; }
  void Clear();
  void SetBudget(size_t bytes) { budget_ = bytes; }
  size_t Budget() const { return budget_; }
  size_t Bytes() const { return bytes_; }
  size_t PagesLoaded() const { return resident_.size(); }

  // Record `slot` of a table of `count` records, its page read first when
  // it is not in memory. Valid while its page stays: until the second
  // page read after it.
  uint8_t* Record(int32_t slot, int32_t count) {
    const size_t p = size_t(slot) >> shift_;
    const int32_t at = slot & (PageRecords() - 1);
    if (p < pages_.size() && pages_[p] != nullptr && pages_[p]->records > at) {
      Touch(p);
      return pages_[p]->bytes + size_t(at) * recordSize_;
    }
    return Load(slot, count);
  }
  // Record `slot` when its page is in memory, else nullptr; nothing is read.
  const uint8_t* Resident(int32_t slot) const {
    const size_t p = size_t(slot) >> shift_;
    const int32_t at = slot & (PageRecords() - 1);
    if (p < pages_.size() && pages_[p] != nullptr && pages_[p]->records > at)
      return pages_[p]->bytes + size_t(at) * recordSize_;
    return nullptr;
  }
  // Keeps the page of `slot` in step with a record written there (when
  // that page is in memory; otherwise the next read finds it).
  void Put(int32_t slot, const uint8_t* record);

 private:
  struct Page {
    uint8_t* bytes = nullptr;  // a block of the pool: room for a whole page
    int32_t records = 0;       // the records read or put, from the page's first
    bool referenced = false;
  };
  void Touch(size_t p) {
    pages_[p]->referenced = true;
    if (pinned_[0] != p) {
      pinned_[1] = pinned_[0];
      pinned_[0] = p;
    }
  }
  uint8_t* Load(int32_t slot, int32_t count);
  // Puts page `p` in memory (its block taken, nothing read yet).
  uint8_t* Admit(size_t p);
  void Drop(size_t page);  // its block back to the pool
  void MakeRoom();

  size_t recordSize_ = 0;
  int shift_ = 0;
  Loader loader_;
  TBlockPool blocks_;
  std::vector<std::unique_ptr<Page>> pages_;  // by page number
  std::vector<size_t> resident_;              // page numbers in memory, the clock's ring
  size_t hand_ = 0;
  size_t pinned_[2] = {SIZE_MAX, SIZE_MAX};
  size_t lastMiss_ = SIZE_MAX;  // the page the last miss ended on
  size_t ahead_ = 1;            // pages the next consecutive miss reads
  std::vector<uint8_t> staging_;
  size_t bytes_ = 0;
  size_t budget_ = SIZE_MAX;
};

}  // namespace kestro

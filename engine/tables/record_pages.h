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
// In a large table a seek's page comes in only when it is missed a second
// time: the first time only the record is read, into one of two scratch
// records. A list seeks a few hundred records of a table of hundreds of
// megabytes; kept, each seek's page would cost fresh memory (the system
// zeroes it) and crowd out what is read again.
// Not thread-safe; the table's lock is held by its users.
#pragma once

#include <atomic>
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
    uint8_t* r = Hit(slot);
    return r != nullptr ? r : Load(slot, count, false);
  }
  // The same with its page brought into the cache whatever the table's
  // size (a table brought in whole, a sort's records).
  uint8_t* Admitted(int32_t slot, int32_t count) {
    uint8_t* r = Hit(slot);
    return r != nullptr ? r : Load(slot, count, true);
  }
  // From the next Reset on, tables of more than `bytes` (64 MiB unless
  // set; tests make every table large) keep a seek's page at its second
  // miss. Process-wide.
  static void SetSeekAdmissionBytes(size_t bytes) { seekAdmissionDefault_ = bytes; }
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
  uint8_t* Hit(int32_t slot) {
    const size_t p = size_t(slot) >> shift_;
    const int32_t at = slot & (PageRecords() - 1);
    if (p >= pages_.size() || pages_[p] == nullptr || pages_[p]->records <= at) return nullptr;
    Touch(p);
    return pages_[p]->bytes + size_t(at) * recordSize_;
  }
  void Pin(size_t pin) {
    if (pinned_[0] != pin) {
      pinned_[1] = pinned_[0];
      pinned_[0] = pin;
    }
  }
  void Touch(size_t p) {
    pages_[p]->referenced = true;
    Pin(p);
  }
  uint8_t* Load(int32_t slot, int32_t count, bool admit = false);
  // A record read but not kept (a seek's first miss in a large table).
  struct Scratch {
    std::vector<uint8_t> bytes;
    int32_t slot = -1;
  };
  // Scratch records are handed out as pins of their own: never a page number.
  static size_t ScratchPin(size_t s) { return SIZE_MAX - 1 - s; }
  // Record `slot` (of page `p`) from a scratch record; when none is it,
  // read into one if `read`, else nullptr.
  uint8_t* FromScratch(size_t p, int32_t slot, bool read);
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
  Scratch scratch_[2];
  std::vector<bool> missed_;  // by page: a seek missed it once already
  size_t seekAdmissionBytes_ = 0;
  static inline std::atomic<size_t> seekAdmissionDefault_{size_t(64) << 20};
  size_t bytes_ = 0;
  size_t budget_ = SIZE_MAX;
};

}  // namespace kestro

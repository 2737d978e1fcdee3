#include "engine/tables/record_pages.h"

#include <algorithm>
#include <cstring>

namespace kestro {

int32_t TRecordPages::RecordsPerPage(size_t recordSize) {
  int32_t n = 1;
  while (n < 4096 && size_t(2 * n) * recordSize <= kPageBytes) n *= 2;
  return n;
}

void TRecordPages::Reset(size_t recordSize, Loader loader) {
  Clear();
  recordSize_ = recordSize;
  shift_ = 0;
  while ((int32_t(1) << shift_) < RecordsPerPage(recordSize)) ++shift_;
  loader_ = std::move(loader);
  blocks_.Reset(PageBytes());
  seekAdmissionBytes_ = seekAdmissionDefault_;
}

void TRecordPages::Clear() {
  pages_.clear();
  pages_.shrink_to_fit();
  resident_.clear();
  hand_ = 0;
  pinned_[0] = pinned_[1] = SIZE_MAX;
  lastMiss_ = SIZE_MAX;
  ahead_ = 1;
  bytes_ = 0;
  blocks_.Clear();
  for (Scratch& s : scratch_) s.slot = -1;
  missed_.clear();
  missed_.shrink_to_fit();
}

uint8_t* TRecordPages::Admit(size_t p) {
  if (p >= pages_.size()) pages_.resize(p + 1);
  std::unique_ptr<Page>& page = pages_[p];
  if (page == nullptr) {
    MakeRoom();
    page = std::make_unique<Page>();
    // No zero fill: the loader writes every byte.
    page->bytes = blocks_.Take();
    bytes_ += PageBytes();
    resident_.push_back(p);
  }
  page->records = 0;
  return page->bytes;
}

uint8_t* TRecordPages::FromScratch(size_t p, int32_t slot, bool read) {
  size_t s = 0;
  while (s < 2 && scratch_[s].slot != slot) ++s;
  if (s == 2) {
    if (!read) return nullptr;
    // Never one of the two records handed out last (a caller may hold both)
    // unless both are scratch records: then the older one.
    auto pinned = [&](size_t k) {
      return pinned_[0] == ScratchPin(k) || pinned_[1] == ScratchPin(k);
    };
    s = !pinned(0) ? 0 : !pinned(1) ? 1 : pinned_[1] == ScratchPin(0) ? 0 : 1;
    Scratch& scratch = scratch_[s];
    // Only the record: its neighbours are seldom wanted, and the page
    // comes in whole when it is missed again.
    scratch.bytes.resize(recordSize_);
    scratch.slot = -1;  // a failed read leaves nothing behind
    loader_(slot, 1, scratch.bytes.data());
    scratch.slot = slot;
    missed_[p] = true;
    lastMiss_ = p;
  }
  Pin(ScratchPin(s));
  return scratch_[s].bytes.data();
}

uint8_t* TRecordPages::Load(int32_t slot, int32_t count, bool admit) {
  constexpr size_t kMostAhead = (size_t(1) << 20) / kPageBytes;
  const size_t p = size_t(slot) >> shift_;
  const int32_t first = int32_t(p) << shift_;
  // A miss on the page after the last miss's is a walk: read further
  // ahead, up to a quarter of the budget (what is read must stay a while).
  const bool walk = lastMiss_ != SIZE_MAX && p == lastMiss_ + 1;
  ahead_ = walk ? std::min(2 * ahead_, kMostAhead) : 1;
  if (!admit && !walk && size_t(count) * recordSize_ > seekAdmissionBytes_) {
    if (p >= missed_.size()) missed_.resize(std::max(p, size_t(count) >> shift_) + 1);
    // Missed before and in no scratch record now: kept below.
    if (uint8_t* record = FromScratch(p, slot, !missed_[p])) return record;
  }
  const size_t pages = size_t(count - first + PageRecords() - 1) >> shift_;
  size_t run = 1;
  while (run < ahead_ && run < pages && size_t(run + 1) * PageBytes() <= budget_ / 4 &&
         Resident(first + int32_t(run) * PageRecords()) == nullptr)
    ++run;
  const int32_t records = std::min(int32_t(run) * PageRecords(), count - first);
  if (run == 1) {
    uint8_t* bytes = Admit(p);
    try {
      loader_(first, records, bytes);
    } catch (...) {
      // Nothing half read stays behind.
      Drop(p);
      resident_.erase(std::find(resident_.begin(), resident_.end(), p));
      hand_ = 0;
      throw;
    }
    pages_[p]->records = records;
  } else {
    // Read at once, then shared out: a throw leaves no page behind.
    staging_.resize(size_t(records) * recordSize_);
    loader_(first, records, staging_.data());
    // The page asked for comes in last, so that it is the one pinned.
    for (size_t k = run; k-- > 0;) {
      const int32_t from = int32_t(k) * PageRecords();
      const int32_t n = std::min(PageRecords(), records - from);
      std::memcpy(Admit(p + k), staging_.data() + size_t(from) * recordSize_,
                  size_t(n) * recordSize_);
      pages_[p + k]->records = n;
      // Read for use soon: as much a second chance as a page just used.
      pages_[p + k]->referenced = true;
    }
  }
  lastMiss_ = p + run - 1;
  Touch(p);
  return pages_[p]->bytes + size_t(slot - first) * recordSize_;
}

void TRecordPages::Drop(size_t p) {
  blocks_.Give(pages_[p]->bytes);
  bytes_ -= PageBytes();
  pages_[p].reset();
}

void TRecordPages::MakeRoom() {
  // Two rounds of the hand clear every second chance; the pinned pages stay.
  for (size_t steps = 0;
       bytes_ + PageBytes() > budget_ && resident_.size() > 2 && steps < 2 * resident_.size() + 2;
       ++steps) {
    if (hand_ >= resident_.size()) hand_ = 0;
    const size_t p = resident_[hand_];
    Page& page = *pages_[p];
    if (p == pinned_[0] || p == pinned_[1]) {
      ++hand_;
    } else if (page.referenced) {
      page.referenced = false;
      ++hand_;
    } else {
      Drop(p);
      resident_[hand_] = resident_.back();
      resident_.pop_back();
    }
  }
}

void TRecordPages::Put(int32_t slot, const uint8_t* record) {
  for (Scratch& s : scratch_)
    if (s.slot == slot) s.slot = -1;  // read again when asked for
  const size_t p = size_t(slot) >> shift_;
  if (p >= pages_.size() || pages_[p] == nullptr) return;
  Page& page = *pages_[p];
  const int32_t at = slot & (PageRecords() - 1);
  if (at > page.records) return;  // past a gap: read with the rest of the page when asked for
  if (at == page.records) ++page.records;
  std::memcpy(page.bytes + size_t(at) * recordSize_, record, recordSize_);
}

}  // namespace kestro

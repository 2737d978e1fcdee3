// TVSFSHugeFile's write-back blocks and their write-out through the
// rollback journal (see huge_file.h and journal.h).
#include <algorithm>
#include <cstring>

#include "engine/common/exception.h"
#include "engine/container/huge_file.h"

namespace kestro {

void TVSFSHugeFile::ReadCommitted(int64_t offset, uint8_t* out, int64_t count) {
  const int64_t valid = std::min(zeroFrom_, diskSize_);
  const int64_t fromDisk = std::clamp<int64_t>(valid - offset, 0, count);
  if (fromDisk > 0 && DirectTransfer(offset, out, fromDisk, false) != fromDisk) {
    // A change may now be half made in memory: it must never reach the file.
    if (failure_.empty()) failure_ = "TVSFSHugeFile.Read - Stream read error.";
    throw Exception("TVSFSHugeFile.Read - Stream read error.");
  }
  std::memset(out + fromDisk, 0, size_t(count - fromDisk));
}

uint8_t* TVSFSHugeFile::DirtyBlock(int64_t block) {
  auto it = dirty_.find(block);
  if (it != dirty_.end()) return it->second;
  // The block's present bytes: on disk, or zeros past the stream's end. Read
  // before the block is held, so a failed read leaves no block of zeros.
  uint8_t* bytes = blocks_.Take();
  const int64_t start = block * kBlock;
  const int64_t live = std::clamp<int64_t>(size_ - start, 0, kBlock);
  try {
    ReadCommitted(start, bytes, live);
  } catch (...) {
    blocks_.Give(bytes);
    throw;
  }
  std::memset(bytes + live, 0, size_t(kBlock - live));
  return dirty_.emplace(block, bytes).first->second;
}

void TVSFSHugeFile::ReleaseBlocks() {
  for (auto& [block, bytes] : dirty_) blocks_.Give(bytes);
  dirty_.clear();
  // Kept for the next changes up to a bound: past it, the memory goes back.
  if (blocks_.Bytes() > kSpareBytes) blocks_.Clear();
}

int64_t TVSFSHugeFile::BufferedRead(int64_t offset, void* buffer, int64_t count) {
  if (offset < 0 || offset >= size_ || count <= 0) return 0;
  count = std::min(count, size_ - offset);
  auto* out = static_cast<uint8_t*>(buffer);
  const int64_t end = offset + count;
  int64_t at = offset;
  while (at < end) {
    const int64_t block = at / kBlock;
    auto it = dirty_.lower_bound(block);
    if (it != dirty_.end() && it->first == block) {
      const int64_t n = std::min(end, (block + 1) * kBlock) - at;
      std::memcpy(out + (at - offset), it->second + (at - block * kBlock), size_t(n));
      at += n;
      continue;
    }
    // Clean bytes up to the next block held in memory, in one read.
    const int64_t stop = it == dirty_.end() ? end : std::min(end, it->first * kBlock);
    ReadCommitted(at, out + (at - offset), stop - at);
    at = stop;
  }
  return count;
}

int64_t TVSFSHugeFile::BufferedWrite(int64_t offset, const void* buffer, int64_t count) {
  if (offset < 0 || count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  const int64_t end = offset + count;
  for (int64_t at = offset; at < end;) {
    const int64_t block = at / kBlock;
    const int64_t inBlock = at - block * kBlock;
    const int64_t n = std::min(end - at, kBlock - inBlock);
    uint8_t* bytes;
    if (n == kBlock) {
      auto it = dirty_.find(block);  // replaced whole: nothing to read first
      if (it == dirty_.end()) it = dirty_.emplace(block, blocks_.Take()).first;
      bytes = it->second;
    } else {
      bytes = DirtyBlock(block);
    }
    std::memcpy(bytes + inBlock, in + (at - offset), size_t(n));
    at += n;
  }
  size_ = std::max(size_, end);
  return count;
}

void TVSFSHugeFile::BufferedSetSize(int64_t newSize) {
  if (newSize < size_) {
    const auto cut = dirty_.lower_bound((newSize + kBlock - 1) / kBlock);
    for (auto it = cut; it != dirty_.end(); ++it) blocks_.Give(it->second);
    dirty_.erase(cut, dirty_.end());
    if (auto it = dirty_.find(newSize / kBlock); it != dirty_.end()) {
      const int64_t keep = newSize - it->first * kBlock;
      std::memset(it->second + keep, 0, size_t(kBlock - keep));
    }
    zeroFrom_ = std::min(zeroFrom_, newSize);
  }
  size_ = newSize;
}

void TVSFSHugeFile::WriteOut() {
  if (!Pending()) return;
  // After a failure the changes held are suspect (a statement may have
  // stopped half-way): the file keeps its last write-out, and every later
  // one is refused with the first failure's reason.
  if (!failure_.empty()) throw Exception(failure_);
  try {
    WriteOutChanges();
  } catch (const std::exception& e) {
    failure_ = e.what();
    throw;
  }
}

void TVSFSHugeFile::WriteOutChanges() {
  const int64_t target = size_;
  const int64_t original = diskSize_;
  const int64_t cut = std::min(zeroFrom_, target);
  // The originals of every byte on disk that is about to change go to the
  // journal through one reused buffer, never held all at once.
  size_ = original;  // the chain as it is on disk, for the direct reads
  struct TRestore {
    TVSFSHugeFile& f;
    int64_t size;
    ~TRestore() { f.size_ = size; }
  } restore{*this, target};
  constexpr int64_t kPiece = int64_t(1) << 20;
  if (staging_.size() < size_t(kPiece)) staging_.resize(size_t(kPiece));
  size_t used = 0;
  auto keep = [&](int64_t from, int64_t length) {
    if (used + size_t(length) > staging_.size()) {
      journal_->Put();
      used = 0;
    }
    uint8_t* bytes = staging_.data() + used;
    if (DirectTransfer(from, bytes, length, false) != length)
      throw Exception("TVSFSHugeFile.Read - Stream read error.");
    journal_->Add(from, bytes, size_t(length));
    used += size_t(length);
  };
  journal_->Begin();
  try {
    // Runs of consecutive changed blocks: one read and one entry each.
    for (auto it = dirty_.begin(); it != dirty_.end();) {
      const int64_t first = it->first;
      int64_t next = first;
      while (it != dirty_.end() && it->first == next && (next - first) * kBlock < kPiece)
        ++it, ++next;
      const int64_t start = first * kBlock;
      if (start < original) keep(start, std::min(next * kBlock, original) - start);
    }
    for (int64_t from = cut; from < original; from += kPiece)
      keep(from, std::min(kPiece, original - from));
    journal_->Finish(original);
  } catch (...) {
    journal_->Discard();
    throw;
  }

  // The container itself; on a failure the originals go back at once (or
  // at the next open, from the journal).
  try {
    if (cut < original && !DirectSetSize(cut))
      throw Exception(parts_.back()->Name() + ": cannot set the file size");
    if (!DirectSetSize(target))
      throw Exception(parts_.back()->Name() + ": cannot set the file size");
    // Runs of consecutive changed blocks go out in one write each.
    constexpr size_t kRun = 256;
    std::vector<iovec> run;
    for (auto it = dirty_.begin(); it != dirty_.end() && it->first * kBlock < target;) {
      const int64_t start = it->first * kBlock;
      int64_t next = it->first, bytes = 0;
      run.clear();
      for (; it != dirty_.end() && it->first == next && next * kBlock < target && run.size() < kRun;
           ++it, ++next) {
        const int64_t n = std::min(kBlock, target - next * kBlock);
        run.push_back({it->second, size_t(n)});
        bytes += n;
      }
      if (Transfer(start, run.data(), int(run.size()), true) != bytes)
        throw Exception("TVSFSAbstractFile.WriteBuffer - Stream write error");
    }
    for (auto& p : parts_) p->Flush();
  } catch (...) {
    try {
      // The originals back at once, from the journal just synced.
      TJournalImage image;
      if (journal_->ReadHot(image)) {
        RollBack(image);
        journal_->Commit();
      }
    } catch (...) {
      // The journal stays hot: the next open rolls back.
    }
    throw;
  }
  diskSize_ = zeroFrom_ = target;
  ReleaseBlocks();
  journal_->Commit();
}

void TVSFSHugeFile::RollBack(const TJournalImage& image) {
  for (const TJournalEntry& e : image.entries) {
    const int64_t n = int64_t(e.bytes.size());
    if (size_ < e.offset + n && !DirectSetSize(e.offset + n))
      throw Exception(parts_.back()->Name() + ": cannot set the file size");
    if (DirectTransfer(e.offset, const_cast<uint8_t*>(e.bytes.data()), n, true) != n)
      throw Exception("TVSFSAbstractFile.WriteBuffer - Stream write error");
  }
  if (!DirectSetSize(image.originalSize))
    throw Exception(parts_.back()->Name() + ": cannot set the file size");
  for (auto& p : parts_) p->Flush();
}

void TVSFSHugeFile::Recover() {
  TJournalImage image;
  if (journal_->ReadHot(image)) {
    RollBack(image);
    diskSize_ = zeroFrom_ = size_;
  }
  journal_->Commit();  // a torn journal (nothing was touched) is emptied too
}

}  // namespace kestro

#include "engine/tables/write_log.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/common/clock.h"
#include "engine/common/exception.h"
#include "engine/common/memory_probe.h"
#include "engine/filestores/table_files.h"

namespace kestro {

uint8_t* TvlBufferLogArray::Allocate(size_t size) {
  if (blocks_.empty() || blocks_.back().size - blockUsed_ < size) {
    const size_t bytes = std::max(size, kBlockBytes);
    blocks_.push_back({std::make_unique_for_overwrite<uint8_t[]>(bytes), bytes});
    blockUsed_ = 0;
  }
  uint8_t* at = blocks_.back().bytes.get() + blockUsed_;
  blockUsed_ += size;
  return at;
}

void TvlBufferLogArray::ReleaseBlocks() {
  // The first block stays for the next records when it is a usual one.
  const bool keep = !blocks_.empty() && blocks_.front().size == kBlockBytes;
  blocks_.resize(keep ? 1 : 0);
  blockUsed_ = 0;
}

void TvlBufferLogArray::QueueRecord(int32_t slot, const uint8_t* bytes, size_t size) {
  if (entries_ == 0) oldestTick_ = TickCount();
  auto [it, fresh] = records_.try_emplace(slot, Queued{nullptr, 0});
  Queued& copy = it->second;
  if (fresh || copy.size != size) {
    bytes_ = bytes_ - copy.size + size;
    copy.bytes = Allocate(size);
    copy.size = size;
  }
  std::memcpy(copy.bytes, bytes, size);
  ++entries_;
}

void TvlBufferLogArray::QueueBlob(int64_t offset, std::vector<uint8_t> bytes) {
  if (entries_ == 0) oldestTick_ = TickCount();
  bytes_ += bytes.size();
  blobs_.emplace_back(offset, std::move(bytes));
  ++entries_;
}

const uint8_t* TvlBufferLogArray::NewestRecord(int32_t slot) const {
  const auto it = records_.find(slot);
  return it == records_.end() ? nullptr : it->second.bytes;
}

void TvlBufferLogArray::DropRecordsFrom(int32_t count) {
  for (auto it = records_.lower_bound(count); it != records_.end();) {
    bytes_ -= it->second.size;
    it = records_.erase(it);
  }
}

bool TvlBufferLogArray::MustWriteOut() const {
  if (entries_ == 0) return false;
  return entries_ >= kMaxEntries || bytes_ > FreePhysicalMemory() / 20 ||
         TickCount() - oldestTick_ > kMaxAgeMillis;
}

namespace {

// Runs of queued bytes go out in writes of about this size, gathered in
// one buffer per thread: memory kept warm from one write-out to the next
// instead of a fresh buffer, grown piece by piece, each time. A write-out
// that starts while the thread's buffer is in use (none does today) gets
// a buffer of its own.
constexpr size_t kRunBytes = size_t(1) << 20;

class TRunBuffer {
 public:
  TRunBuffer() {
    thread_local std::vector<uint8_t> shared;
    thread_local bool busy = false;
    if (!busy) {
      busy = true;
      busy_ = &busy;
      bytes_ = &shared;
    }
    if (bytes_->capacity() < kRunBytes) bytes_->reserve(kRunBytes);
  }
  ~TRunBuffer() {
    if (busy_ != nullptr) *busy_ = false;
  }
  TRunBuffer(const TRunBuffer&) = delete;
  TRunBuffer& operator=(const TRunBuffer&) = delete;
  std::vector<uint8_t>& Bytes() { return *bytes_; }

 private:
  std::vector<uint8_t> own_;
  std::vector<uint8_t>* bytes_ = &own_;
  bool* busy_ = nullptr;
};

}  // namespace

void TvlBufferLogArray::WriteOut(TAbstractFile& records, int64_t headerSize, int32_t recordSize,
                                 TAbstractFile* blobs) {
  // Consecutive slots go out as one write.
  const size_t perRun = std::max<size_t>(1, kRunBytes / size_t(std::max(recordSize, 1)));
  TRunBuffer buffer;
  std::vector<uint8_t>& run = buffer.Bytes();
  for (auto it = records_.begin(); it != records_.end();) {
    const int32_t first = it->first;
    // Records queued one after the other lie side by side in their block:
    // those go out from there, the others are gathered first.
    const uint8_t* start = it->second.bytes;
    const uint8_t* end = start;
    bool inPlace = true;
    run.clear();
    int32_t next = first;
    for (; it != records_.end() && it->first == next && size_t(next - first) < perRun;
         ++it, ++next) {
      const Queued& q = it->second;
      if (inPlace && q.bytes == end) {
        end += q.size;
        continue;
      }
      if (inPlace) run.assign(start, end);
      inPlace = false;
      run.insert(run.end(), q.bytes, q.bytes + q.size);
    }
    records.Seek(headerSize + int64_t(first) * recordSize, 0);
    if (inPlace)
      records.WriteBuffer(start, int64_t(end - start));
    else
      records.WriteBuffer(run.data(), int64_t(run.size()));
  }
  WriteOutBlobs(blobs, run);
  records_.clear();
  ReleaseBlocks();
  entries_ = 0;
  bytes_ = 0;
}

void TvlBufferLogArray::WriteOutBlobs(TAbstractFile* blobs) {
  TRunBuffer buffer;
  WriteOutBlobs(blobs, buffer.Bytes());
}

void TvlBufferLogArray::WriteOutBlobs(TAbstractFile* blobs, std::vector<uint8_t>& run) {
  // Blob parts in queue order; parts that follow one another on disk go
  // out together, up to a run's size.
  for (size_t i = 0; i < blobs_.size() && blobs != nullptr;) {
    const int64_t offset = blobs_[i].first;
    int64_t size = int64_t(blobs_[i].second.size());
    size_t j = i + 1;
    while (j < blobs_.size() && blobs_[j].first == offset + size &&
           size_t(size) + blobs_[j].second.size() <= kRunBytes)
      size += int64_t(blobs_[j++].second.size());
    const uint8_t* bytes = blobs_[i].second.data();
    if (j > i + 1) {
      run.clear();
      for (size_t k = i; k < j; ++k)
        run.insert(run.end(), blobs_[k].second.begin(), blobs_[k].second.end());
      bytes = run.data();
    }
    blobs->Seek(offset, 0);
    const int64_t put = blobs->Write(bytes, size);
    if (put != size)
      throw Exception("TvlBufferLogArray.FlushBuffers - error writing data to blob file, xx = " +
                      std::to_string(put) + ", bc = " + std::to_string(size));
    i = j;
  }
  for (const auto& part : blobs_) bytes_ -= part.second.size();
  entries_ -= blobs_.size();
  blobs_.clear();
}

}  // namespace kestro

/*
 * Keeps images as files in one folder, each named by the checksums and size of the packed bytes it
 * belongs to. Keep writes a header, a table with one CRC per piece and the image to a temporary
 * file, renames it and prunes the folder. Find opens a copy by its key and checks header and table
 * at once, but pieces of the image only when a Read first touches them. Folder and budget are
 * shared under a lock, the counters are atomic, and an empty folder name turns both Keep and Find
 * off.
 */
#include "engine/tables/blob_directory_cache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include "engine/common/os_file.h"
#include "engine/common/os_files.h"
#include "engine/crypto/checksums.h"

namespace kestro {

namespace {

constexpr char kMagic[8] = {'K', 'v', 'b', 'B', 'd', 'I', 'm', '2'};
constexpr const char* kExtension = ".bdi";

std::mutex folderLock;
std::string folder;
uint64_t folderBudget = 0;
std::atomic<int64_t> used{0}, missed{0}, kept{0};

// zlib's Adler-32 takes at most 4 GiB a call.
uint32_t Adler32(const uint8_t* data, size_t size) {
  uLong value = adler32(0, nullptr, 0);
  while (size > 0) {
    const uInt part = uInt(std::min<size_t>(size, size_t(1) << 30));
    value = adler32(value, data, part);
    data += part, size -= part;
  }
  return uint32_t(value);
}

// The image size is not in the name, only in the header: a copy with another image size is found
// and then refused by Open.
std::string PathOf(const std::string& dir, const TBlobDirectoryCache::TKey& key) {
  char name[64];
  std::snprintf(name, sizeof name, "%08x%08x-%llx", key.crc, key.adler,
                static_cast<unsigned long long>(key.packedSize));
  return dir + "/" + name + kExtension;
}

// Open rebuilds a header with this same function and compares the bytes, so whatever is not filled
// in has to be zeroed first. The checksum covers the 44 bytes before it. Numbers are in the
// machine's own byte order.
void PutHeader(uint8_t* out, const TBlobDirectoryCache::TKey& key, uint64_t note,
               uint32_t tableCrc) {
  std::memset(out, 0, TBlobDirectoryCache::kHeaderSize);
  std::memcpy(out, kMagic, 8);
  std::memcpy(out + 8, &key.crc, 4);
  std::memcpy(out + 12, &key.adler, 4);
  std::memcpy(out + 16, &key.packedSize, 8);
  std::memcpy(out + 24, &key.imageSize, 8);
  std::memcpy(out + 32, &note, 8);
  std::memcpy(out + 40, &tableCrc, 4);
  const uint32_t headerCrc = Crc32(out, 44);
  std::memcpy(out + 44, &headerCrc, 4);
}

size_t PiecesOf(uint64_t imageSize) {
  return size_t((imageSize + TBlobDirectoryCache::kPieceSize - 1) /
                TBlobDirectoryCache::kPieceSize);
}

// Drops the oldest copies while the folder holds more than its budget; the
// newest always stays.
void Prune(const std::string& dir, uint64_t budget) {
  namespace fs = std::filesystem;
  struct TCopy {
    fs::file_time_type written;
    uint64_t size;
    std::string path;
  };
  std::vector<TCopy> copies;
  std::error_code ec;
  const auto dayAgo = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e1, e2;
    const auto size = it->file_size(e1);
    const auto written = it->last_write_time(e2);
    if (e1 || e2) continue;
    // A temporary copy a day old was left by a writer that died.
    if (it->path().extension() == ".tmp" && written < dayAgo)
      TOsFiles::Current().Unlink(it->path().string());
    if (it->path().extension() == kExtension)
      copies.push_back({written, uint64_t(size), it->path().string()});
  }
  std::sort(copies.begin(), copies.end(),
            [](const TCopy& a, const TCopy& b) { return a.written > b.written; });
  uint64_t total = 0;
  for (size_t i = 0; i < copies.size(); ++i) {
    // Dropped copies still count, so past the first excess everything older goes too. Newest
    // first, sizes 40, 50 and 30 under a budget of 80 give totals 40, 90 and 120: only the first
    // stays.
    total += copies[i].size;
    if (i > 0 && total > budget) TOsFiles::Current().Unlink(copies[i].path);
  }
}

}  // namespace

void SetBlobDirectoryCacheFolder(const std::string& dir, uint64_t budget) {
  std::lock_guard<std::mutex> guard(folderLock);
  folder = dir;
  folderBudget = budget;
}

std::string BlobDirectoryCacheFolder() {
  std::lock_guard<std::mutex> guard(folderLock);
  return folder;
}

TBlobDirectoryCache::TCounts TBlobDirectoryCache::Counts() {
  return {used.load(), missed.load(), kept.load()};
}

TBlobDirectoryCache::TKey TBlobDirectoryCache::KeyOf(const uint8_t* packed, size_t packedSize,
                                                     size_t imageSize) {
  TKey key;
  key.crc = Crc32(packed, packedSize);
  key.adler = Adler32(packed, packedSize);
  key.packedSize = packedSize;
  key.imageSize = imageSize;
  return key;
}

// The image starts after the header and four bytes per piece, rounded up to a whole piece. Open
// and Keep both rely on this figure, so a change to it no longer fits copies already on disk.
int64_t TBlobDirectoryCache::ImageOffset(uint64_t imageSize) {
  const uint64_t table = kHeaderSize + PiecesOf(imageSize) * 4;
  return int64_t((table + kPieceSize - 1) / kPieceSize * kPieceSize);
}

std::unique_ptr<TBlobDirectoryCache::TCopy> TBlobDirectoryCache::Find(const TKey& key) {
  const std::string dir = BlobDirectoryCacheFolder();
  if (dir.empty()) return nullptr;
  auto copy = std::make_unique<TCopy>();
  if (!copy->Open(PathOf(dir, key), key)) {
    ++missed;
    return nullptr;
  }
  ++used;
  return copy;
}

bool TBlobDirectoryCache::TCopy::Open(const std::string& path, const TKey& key) {
  file_ = std::make_unique<TOsFile>();
  const int64_t imageAt = ImageOffset(key.imageSize);
  if (!file_->Open(path, {.readOnly = true}) || file_->Size() != imageAt + int64_t(key.imageSize))
    return false;
  uint8_t header[kHeaderSize], want[kHeaderSize];
  if (file_->Read(header, kHeaderSize) != int64_t(kHeaderSize)) return false;
  uint32_t tableCrc = 0;
  std::memcpy(&note_, header + 32, 8);
  std::memcpy(&tableCrc, header + 40, 4);
  // The note and the table's checksum can't be known beforehand, so they are taken from the file
  // into the expected header; only the header's own checksum vouches for them.
  PutHeader(want, key, note_, tableCrc);
  if (std::memcmp(header, want, kHeaderSize) != 0) return false;
  crcs_.resize(PiecesOf(key.imageSize));
  const int64_t tableBytes = int64_t(crcs_.size() * 4);
  if (file_->Read(crcs_.data(), tableBytes) != tableBytes ||
      Crc32(crcs_.data(), size_t(tableBytes)) != tableCrc)
    return false;
  image_ = file_->Mapped(imageAt, int64_t(key.imageSize));
  if (image_ == nullptr) return false;
  size_ = size_t(key.imageSize);
  checked_.assign(crcs_.size(), false);
  return true;
}

bool TBlobDirectoryCache::TCopy::Read(size_t from, void* out, size_t count) {
  // The subtraction keeps a huge count from overflowing: with size 100, from 90 and count 20, 20
  // exceeds 10 and is refused. An out-of-range request doesn't mark the copy as damaged.
  if (damaged_ || from > size_ || count > size_ - from) return false;
  if (count == 0) return true;
  // The second bound is exclusive: two bytes that straddle the first piece border give 0 and 2, so
  // pieces 0 and 1 are checked. A count of 0 would underflow here and has returned above.
  if (!Check(from / kPieceSize, (from + count - 1) / kPieceSize + 1)) {
    Distrust();
    return false;
  }
  if (out != nullptr) std::memcpy(out, image_ + from, count);
  return true;
}

void TBlobDirectoryCache::TCopy::Distrust() {
  // Once the flag is set, later Reads fail; the exchange counts the miss just once.
  if (!std::exchange(damaged_, true)) ++missed;
}

bool TBlobDirectoryCache::TCopy::Check(size_t firstPiece, size_t endPiece) {
  // A first page read costs several times a page in a bulk read: a list's
  // few hundred values check their pieces alone, and a walk past that
  // checks a stretch at a time (a quarter megabyte, a fraction of a
  // millisecond: an idle step that parses the entries stays short).
  constexpr size_t kAlone = 256, kStretch = 64;
  const size_t pieces = crcs_.size();
  auto unchecked = [&](size_t a, size_t b) {
    return std::find(checked_.begin() + ptrdiff_t(a), checked_.begin() + ptrdiff_t(b), false) !=
           checked_.begin() + ptrdiff_t(b);
  };
  // Widens the range to whole stretches: piece 130 alone becomes 128 up to 192. A bad piece
  // anywhere in the stretch then fails the Read, even outside the bytes asked for.
  if (checkedCount_ >= kAlone && unchecked(firstPiece, endPiece)) {
    firstPiece = firstPiece / kStretch * kStretch;
    endPiece = std::min(pieces, (endPiece + kStretch - 1) / kStretch * kStretch);
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    // madvise wants a page-aligned start. Its result is ignored, since pages it didn't load are
    // read in when the checksum touches them.
    const uintptr_t from = uintptr_t(image_ + firstPiece * kPieceSize) & ~(page - 1);
    const uintptr_t to = uintptr_t(image_) + std::min(size_, endPiece * kPieceSize);
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ);
  }
  for (size_t p = firstPiece; p < endPiece; ++p) {
    if (checked_[p]) continue;
    const size_t a = p * kPieceSize, b = std::min(size_, a + kPieceSize);
    if (Crc32(image_ + a, b - a) != crcs_[p]) return false;
    checked_[p] = true;
    ++checkedCount_;
  }
  return true;
}

void TBlobDirectoryCache::Keep(const TKey& key, const uint8_t* image, uint64_t note) {
  // Hands out pointers into the caller's image, so no chunk is copied and scratch stays unused.
  Keep(
      key, [image](size_t from, size_t, std::vector<uint8_t>&) { return image + from; }, note);
}

void TBlobDirectoryCache::Keep(const TKey& key, const TImageBytes& bytes, uint64_t note) {
  std::string dir;
  uint64_t budget = 0;
  {
    std::lock_guard<std::mutex> guard(folderLock);
    // Both are copied under one lock, so the budget belongs to the folder; the file work runs
    // without the lock.
    dir = folder, budget = folderBudget;
  }
  if (dir.empty()) return;
  // The copies tell the sizes and checksums of the database's values: the
  // folder is the user's own.
  std::error_code ec;
  // True only for a newly created folder: the permissions of an existing one stay as they are.
  if (std::filesystem::create_directories(dir, ec))
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  if (!std::filesystem::is_directory(dir, ec)) return;
  static std::atomic<uint32_t> serial{0};
  const std::string path = PathOf(dir, key);
  // Process id and serial number keep writers in other processes and threads from sharing a
  // temporary file.
  const std::string temporary =
      path + "." + std::to_string(::getpid()) + "." + std::to_string(serial++) + ".tmp";
  // The image goes out a chunk at a time after room for the header and the
  // piece table, which follow with their checksums.
  constexpr size_t kChunk = size_t(1) << 20;
  static_assert(kChunk % kPieceSize == 0);
  const int64_t imageAt = ImageOffset(key.imageSize);
  std::vector<uint32_t> crcs(PiecesOf(key.imageSize));
  bool written = false;
  {
    TOsFile file;
    if (file.Open(temporary, {.create = true})) {
      written = file.SetSize(imageAt) && file.Seek(imageAt, 0) == imageAt;
      std::vector<uint8_t> scratch;
      for (size_t at = 0; written && at < key.imageSize; at += kChunk) {
        const size_t n = std::min(kChunk, size_t(key.imageSize) - at);
        const uint8_t* chunk = bytes(at, at + n, scratch);
        // A chunk is a whole number of pieces, so each starts on a piece border and the index is
        // exact. Only the image's last piece can be short.
        for (size_t p = 0; p < n; p += kPieceSize)
          crcs[(at + p) / kPieceSize] = Crc32(chunk + p, std::min(kPieceSize, n - p));
        written = file.Write(chunk, int64_t(n)) == int64_t(n);
      }
      if (written) {
        uint8_t header[kHeaderSize];
        PutHeader(header, key, note, Crc32(crcs.data(), crcs.size() * 4));
        const iovec iov[2] = {{header, kHeaderSize}, {crcs.data(), crcs.size() * 4}};
        written = file.WriteAt(0, iov, 2) == int64_t(kHeaderSize + crcs.size() * 4);
      }
    }
  }
  // The file object is gone by now. The rename puts the finished copy in place in one step, so
  // Find meets a fully written file or none; a failure leaves no new copy and is not reported.
  if (!written || TOsFiles::Current().Rename(temporary, path) != 0) {
    TOsFiles::Current().Unlink(temporary);
    return;
  }
  ++kept;
  Prune(dir, budget);
}

}  // namespace kestro

#include "engine/tables/blob_directory_cache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include "engine/common/os_file.h"
#include "engine/common/os_files.h"
#include "engine/crypto/checksums.h"

namespace kestro {

namespace {

constexpr char kMagic[8] = {'K', 'v', 'b', 'B', 'd', 'I', 'm', 'g'};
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

std::string PathOf(const std::string& dir, const TBlobDirectoryCache::TKey& key) {
  char name[64];
  std::snprintf(name, sizeof name, "%08x%08x-%llx", key.crc, key.adler,
                static_cast<unsigned long long>(key.packedSize));
  return dir + "/" + name + kExtension;
}

void PutHeader(uint8_t* out, const TBlobDirectoryCache::TKey& key, uint32_t imageCrc) {
  std::memset(out, 0, TBlobDirectoryCache::kHeaderSize);
  std::memcpy(out, kMagic, 8);
  std::memcpy(out + 8, &key.crc, 4);
  std::memcpy(out + 12, &key.adler, 4);
  std::memcpy(out + 16, &key.packedSize, 8);
  std::memcpy(out + 24, &key.imageSize, 8);
  std::memcpy(out + 32, &imageCrc, 4);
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

std::shared_ptr<const uint8_t> TBlobDirectoryCache::Find(const TKey& key, TImageCheck* check) {
  const std::string dir = BlobDirectoryCacheFolder();
  if (dir.empty()) return nullptr;
  std::shared_ptr<const uint8_t> image = Map(PathOf(dir, key), key, check);
  ++(image ? used : missed);
  return image;
}

std::shared_ptr<const uint8_t> TBlobDirectoryCache::Map(const std::string& path, const TKey& key,
                                                        TImageCheck* check) {
  auto file = std::make_shared<TOsFile>();
  if (!file->Open(path, {.readOnly = true}) || file->Size() != int64_t(kHeaderSize + key.imageSize))
    return nullptr;
  uint8_t header[kHeaderSize], want[kHeaderSize];
  if (file->Read(header, kHeaderSize) != int64_t(kHeaderSize)) return nullptr;
  uint32_t imageCrc = 0;
  std::memcpy(&imageCrc, header + 32, 4);
  PutHeader(want, key, imageCrc);
  if (std::memcmp(header, want, kHeaderSize) != 0) return nullptr;
  // The check reads the copy a chunk at a time into a buffer that stays in
  // the processor's cache: through the mapping's small pages it took three
  // times as long (a fifth of a start at a million records).
  constexpr size_t kChunk = size_t(1) << 20;
  std::vector<uint8_t> chunk(std::min<size_t>(kChunk, key.imageSize));
  uint32_t crc = 0;
  for (size_t done = 0; done < key.imageSize;) {
    const int64_t want = int64_t(std::min(chunk.size(), key.imageSize - done));
    if (file->Read(chunk.data(), want) != want) return nullptr;
    crc = Crc32(chunk.data(), size_t(want), crc);
    if (check != nullptr) check->Feed(chunk.data(), size_t(want));
    done += size_t(want);
  }
  if (crc != imageCrc || (check != nullptr && !check->Holds())) return nullptr;
  const uint8_t* image = file->Mapped(kHeaderSize, int64_t(key.imageSize));
  if (image == nullptr) return nullptr;
  // Reads of the entries follow at random: mapped in one call, not a fault
  // at a time.
  const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = uintptr_t(image) & ~(page - 1);
  ::madvise(reinterpret_cast<void*>(from), uintptr_t(image) + key.imageSize - from,
            MADV_POPULATE_READ);
  // The mapping lives as long as the file stays open.
  return std::shared_ptr<const uint8_t>(image, [file](const uint8_t*) mutable { file.reset(); });
}

void TBlobDirectoryCache::Keep(const TKey& key, const uint8_t* image) {
  Keep(key, [image](size_t from, size_t, std::vector<uint8_t>&) { return image + from; });
}

void TBlobDirectoryCache::Keep(const TKey& key, const TImageBytes& bytes) {
  std::string dir;
  uint64_t budget = 0;
  {
    std::lock_guard<std::mutex> guard(folderLock);
    dir = folder, budget = folderBudget;
  }
  if (dir.empty()) return;
  // The copies tell the sizes and checksums of the database's values: the
  // folder is the user's own.
  std::error_code ec;
  if (std::filesystem::create_directories(dir, ec))
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  if (!std::filesystem::is_directory(dir, ec)) return;
  static std::atomic<uint32_t> serial{0};
  const std::string path = PathOf(dir, key);
  const std::string temporary =
      path + "." + std::to_string(::getpid()) + "." + std::to_string(serial++) + ".tmp";
  // The image goes out a chunk at a time after room for the header, which
  // follows with the image's checksum.
  constexpr size_t kChunk = size_t(1) << 20;
  uint8_t header[kHeaderSize] = {};
  bool written = false;
  {
    TOsFile file;
    if (file.Open(temporary, {.create = true})) {
      written = file.Write(header, kHeaderSize) == int64_t(kHeaderSize);
      std::vector<uint8_t> scratch;
      uint32_t crc = 0;
      for (size_t at = 0; written && at < key.imageSize; at += kChunk) {
        const size_t n = std::min(kChunk, size_t(key.imageSize) - at);
        const uint8_t* chunk = bytes(at, at + n, scratch);
        crc = Crc32(chunk, n, crc);
        written = file.Write(chunk, int64_t(n)) == int64_t(n);
      }
      if (written) {
        PutHeader(header, key, crc);
        const iovec iov{header, kHeaderSize};
        written = file.WriteAt(0, &iov, 1) == int64_t(kHeaderSize);
      }
    }
  }
  if (!written || TOsFiles::Current().Rename(temporary, path) != 0) {
    TOsFiles::Current().Unlink(temporary);
    return;
  }
  ++kept;
  Prune(dir, budget);
}

}  // namespace kestro

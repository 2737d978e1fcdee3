#include "engine/container/journal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <vector>

#include "engine/common/exception.h"
#include "engine/common/little_endian.h"
#include "engine/common/os_files.h"
#include "engine/crypto/checksums.h"

namespace kestro {

namespace {

constexpr char kMagic[8] = {'K', 'V', 'B', 'J', 'R', 'N', 'L', '1'};
constexpr size_t kHeaderSize = 40;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool TRollbackJournal::OpenForWriting() {
  if (file_.IsOpen()) return true;
  const bool existed = Exists(path_);
  TOsFile::TOpen how;
  how.create = !existed;
  if (!file_.Open(path_, how)) return false;
  // A new journal's name must survive a power cut with its content.
  if (!existed && TOsFiles::Current().SyncFolder(FolderOfPath(path_)) != 0) {
    file_.Close();
    return false;
  }
  return true;
}

void TRollbackJournal::Write(const TJournalImage& image) {
  if (!OpenForWriting()) throw Exception(file_.WriteError());
  auto fail = [&] {
    const std::string error = file_.WriteError();
    file_.SetSize(0);  // never leave a half journal that could pass for whole
    throw Exception(error);
  };
  if (!file_.SetSize(0)) fail();
  // The entries go out straight from the image, in batches, after room for
  // the header; the header, which sums them, goes last. Nothing of it counts
  // before the sync, and a journal cut short has no valid header.
  constexpr size_t kBatch = 256;
  std::vector<std::array<uint8_t, 12>> prefixes(image.entries.size());
  std::vector<iovec> batch;
  size_t batchBytes = 0;
  int64_t at = int64_t(kHeaderSize);
  uint32_t crc = 0;
  auto put = [&] {
    if (batch.empty()) return;
    if (file_.WriteAt(at, batch.data(), int(batch.size())) != int64_t(batchBytes)) fail();
    at += int64_t(batchBytes);
    batch.clear();
    batchBytes = 0;
  };
  for (size_t i = 0; i < image.entries.size(); ++i) {
    const TJournalEntry& e = image.entries[i];
    uint8_t* prefix = prefixes[i].data();
    StoreLE<int64_t>(prefix, e.offset);
    StoreLE<int32_t>(prefix + 8, int32_t(e.bytes.size()));
    crc = Crc32(prefix, 12, crc);
    crc = Crc32(e.bytes.data(), e.bytes.size(), crc);
    batch.push_back({prefix, 12});
    batchBytes += 12;
    if (!e.bytes.empty()) {
      batch.push_back({const_cast<uint8_t*>(e.bytes.data()), e.bytes.size()});
      batchBytes += e.bytes.size();
    }
    if (batch.size() >= kBatch) put();
  }
  put();
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kMagic, 8);
  StoreLE<int64_t>(header + 8, image.originalSize);
  StoreLE<int32_t>(header + 16, int32_t(image.entries.size()));
  StoreLE<int64_t>(header + 24, at - int64_t(kHeaderSize));
  StoreLE<uint32_t>(header + 32, crc);
  StoreLE<uint32_t>(header + 36, Crc32(header, 36));
  const iovec head = {header, kHeaderSize};
  if (file_.WriteAt(0, &head, 1) != int64_t(kHeaderSize) || !file_.Sync()) fail();
}

void TRollbackJournal::Commit() {
  if (!file_.IsOpen()) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || st.st_size == 0) return;  // nothing to empty
    if (!OpenForWriting()) throw Exception(file_.WriteError());
  }
  if (!file_.SetSize(0) || !file_.Sync()) throw Exception(file_.WriteError());
}

bool TRollbackJournal::ReadHot(TJournalImage& image) {
  TOsFile f;
  TOsFile::TOpen how;
  how.readOnly = true;
  if (!Exists(path_) || !f.Open(path_, how)) return false;
  const int64_t size = f.Size();
  if (size < int64_t(kHeaderSize)) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (f.Read(bytes.data(), size) != size) return false;
  const uint8_t* h = bytes.data();
  if (std::memcmp(h, kMagic, 8) != 0 || LoadLE<uint32_t>(h + 36) != Crc32(h, 36)) return false;
  const int64_t bodySize = LoadLE<int64_t>(h + 24);
  if (bodySize < 0 || bodySize > size - int64_t(kHeaderSize)) return false;
  const uint8_t* body = h + kHeaderSize;
  if (LoadLE<uint32_t>(h + 32) != Crc32(body, size_t(bodySize))) return false;
  image.originalSize = LoadLE<int64_t>(h + 8);
  image.entries.clear();
  const int32_t count = LoadLE<int32_t>(h + 16);
  int64_t at = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (at + 12 > bodySize) return false;
    TJournalEntry e;
    e.offset = LoadLE<int64_t>(body + at);
    const int32_t length = LoadLE<int32_t>(body + at + 8);
    at += 12;
    if (length < 0 || at + length > bodySize || e.offset < 0) return false;
    e.bytes.assign(body + at, body + at + length);
    at += length;
    image.entries.push_back(std::move(e));
  }
  return image.originalSize >= 0;
}

void TRollbackJournal::RemoveIfEmpty() {
  file_.Close();
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && st.st_size == 0) TOsFiles::Current().Unlink(path_);
}

void TRollbackJournal::Remove() {
  file_.Close();
  if (Exists(path_)) TOsFiles::Current().Unlink(path_);
}

}  // namespace kestro

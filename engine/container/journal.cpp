/*
 * Keeps the original bytes of a stream in a side file while they are being overwritten, and reads
 * them back to undo a change that stopped half-way. Begin, Add for each range and Finish build the
 * journal; the stream may change only after Finish has synced it. Commit empties the file once the
 * stream itself is flushed, and that ends the chance to roll back. ReadHot takes a journal as
 * valid only if its header and body match their checksums.
 */
#include "engine/container/journal.h"

#include <array>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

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
  // Asked before Open, which would create the file and hide that the name is new.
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

void TRollbackJournal::Fail() {
  // The error text is taken first, since Discard makes another call on the same file.
  const std::string error = file_.WriteError();
  Discard();  // never leave a half journal that could pass for whole
  throw Exception(error);
}

void TRollbackJournal::Begin() {
  if (!OpenForWriting()) throw Exception(file_.WriteError());
  if (!file_.SetSize(0)) Fail();
  // The entries go out as they come, after room for the header; the header,
  // which sums them, goes last. Nothing of it counts before the sync, and a
  // journal cut short has no valid header.
  at_ = int64_t(kHeaderSize);
  crc_ = 0;
  entries_ = 0;
  batch_.clear();
  prefixes_.clear();
  // batch_ holds pointers into prefixes_, so the vector must not reallocate while entries wait;
  // Add calls Put at kBatch entries for the same reason.
  prefixes_.reserve(kBatch);
  batchBytes_ = 0;
}

// Queues one entry: 8 bytes of offset, 4 of length, then the data. The data is not copied, so the
// caller must leave it unchanged until Put or Finish has run. A first entry of 4096 bytes takes
// 4108, moving at_ from 40 to 4148 at the next Put.
void TRollbackJournal::Add(int64_t offset, const uint8_t* bytes, size_t size) {
  if (prefixes_.size() == kBatch) Put();
  prefixes_.emplace_back();
  uint8_t* prefix = prefixes_.back().data();
  StoreLE<int64_t>(prefix, offset);
  StoreLE<int32_t>(prefix + 8, int32_t(size));
  // Chained over prefix and data in file order, so the sum equals the one ReadHot takes over the
  // whole body at once.
  crc_ = Crc32(prefix, 12, crc_);
  crc_ = Crc32(bytes, size, crc_);
  batch_.push_back({prefix, 12});
  batchBytes_ += 12;
  if (size > 0) {
    batch_.push_back({const_cast<uint8_t*>(bytes), size});
    batchBytes_ += size;
  }
  ++entries_;
}

void TRollbackJournal::Put() {
  if (batch_.empty()) return;
  if (file_.WriteAt(at_, batch_.data(), int(batch_.size())) != int64_t(batchBytes_)) Fail();
  at_ += int64_t(batchBytes_);
  batch_.clear();
  prefixes_.clear();
  batchBytes_ = 0;
}

void TRollbackJournal::Finish(int64_t originalSize) {
  Put();
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kMagic, 8);
  StoreLE<int64_t>(header + 8, originalSize);
  StoreLE<int32_t>(header + 16, entries_);
  StoreLE<int64_t>(header + 24, at_ - int64_t(kHeaderSize));
  StoreLE<uint32_t>(header + 32, crc_);
  // Covers the 36 bytes before it, the body's sum included.
  StoreLE<uint32_t>(header + 36, Crc32(header, 36));
  const iovec head = {header, kHeaderSize};
  if (file_.WriteAt(0, &head, 1) != int64_t(kHeaderSize) || !file_.Sync()) Fail();
}

void TRollbackJournal::Discard() {
  if (file_.IsOpen()) file_.SetSize(0);
  batch_.clear();
  prefixes_.clear();
  batchBytes_ = 0;
}

void TRollbackJournal::Write(const TJournalImage& image) {
  Begin();
  for (const TJournalEntry& e : image.entries) Add(e.offset, e.bytes.data(), e.bytes.size());
  Finish(image.originalSize);
}

void TRollbackJournal::Commit() {
  if (!file_.IsOpen()) {
    // With no file, or an empty one, Commit returns without creating a journal.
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
  // The body may be shorter than the rest of the file, but never longer.
  if (bodySize < 0 || bodySize > size - int64_t(kHeaderSize)) return false;
  const uint8_t* body = h + kHeaderSize;
  if (LoadLE<uint32_t>(h + 32) != Crc32(body, size_t(bodySize))) return false;
  image.originalSize = LoadLE<int64_t>(h + 8);
  // From here on a false return can leave image partly filled.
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
  // A journal with content stays, as the next open may need it to roll back.
  if (::stat(path_.c_str(), &st) == 0 && st.st_size == 0) TOsFiles::Current().Unlink(path_);
}

void TRollbackJournal::Remove() {
  file_.Close();
  if (Exists(path_)) TOsFiles::Current().Unlink(path_);
}

}  // namespace kestro

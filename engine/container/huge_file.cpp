/*
 * Presents a chain of part files, on disk or in memory, as one seekable stream. Locate turns a
 * stream offset into a part and a physical offset, and the Direct methods and Transfer work on the
 * parts through it. A writable disk stream is buffered instead: reads and writes go through blocks
 * in memory, and Flush or Close starts the write-out. Open must come first; it finds or creates
 * the chain, sets embedding_, partSize_ and size_, and chooses between the two ways in
 * StartBuffering.
 */
#include "engine/container/huge_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "engine/common/exception.h"
#include "engine/container/formats.h"

namespace kestro {
namespace {

constexpr int64_t kTwoGiB = 2'147'483'647;
// One below the int64 maximum.
constexpr int64_t kLargest = 9'223'372'036'854'775'806;
constexpr long kMsdosMagic = 0x4d44;  // vfat/FAT file systems

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Any failure of Stat counts as absence, and a directory counts as existing.
bool FileExists(const std::string& path) {
  struct stat st {};
  return TOsFiles::Current().Stat(path, st) == 0;
}

bool EmptyFile(const std::string& path) {
  struct stat st {};
  return TOsFiles::Current().Stat(path, st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

}  // namespace

// FAT file sizes end at 4 GiB less one byte. If statfs fails, the file system is taken to have no
// such limit.
int64_t DefaultPartSize(const std::string& fileName) {
  std::string dir = DirectoryOf(fileName);
  if (dir.empty()) dir = ".";
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) == 0 && fs.f_type == kMsdosMagic) return 4'294'967'295;
  // Every other Linux file system takes 64-bit sizes: one part forever.
  return kLargest;
}

TVSFSHugeFile::TVSFSHugeFile(std::string baseName, int64_t partSize, bool inMemory, bool exclusive,
                             bool readOnly)
    : baseName_(std::move(baseName)),
      partSize_(partSize <= 0 ? DefaultPartSize(baseName_) : partSize),
      inMemory_(inMemory),
      exclusive_(exclusive),
      readOnly_(readOnly) {
  // Zero means parts of 2 GiB less one byte, although the initializer has just given it the file
  // system's default; a negative size keeps that default. The minimum below applies to all cases.
  if (partSize == 0) partSize_ = kTwoGiB;
  if (partSize_ < kMinPartSize)
    throw Exception("File part size is too small. Minimal part size is " +
                    std::to_string(kMinPartSize));
}

// An exception leaving a destructor would end the program, so a failed write-out is dropped here.
// A caller that needs to know about it must call Close itself.
TVSFSHugeFile::~TVSFSHugeFile() {
  try {
    Close();
  } catch (...) {
  }
}

std::unique_ptr<TVSFSAbstractFile> TVSFSHugeFile::NewPart(const std::string& name) const {
  std::unique_ptr<TVSFSAbstractFile> f;
  if (inMemory_)
    f = std::make_unique<TVSFSMemoryFile>(name);
  else
    f = std::make_unique<TVSFSDiskFile>(name);
  f->SetExclusive(exclusive_);
  f->SetReadOnly(readOnly_);
  return f;
}

// The embedded bytes before the first header are counted as if they were data, which lets one
// formula serve all parts. With a part size of 380 (100 data bytes) and no embedding, x = 250 is
// part 2, physical 280 + 50 = 330. With 100 embedded bytes and larger parts, x = 0 is physical
// 380, just behind the first header.
void TVSFSHugeFile::Locate(int64_t x, size_t& part, int64_t& physical) const {
  const int64_t y = x + embedding_;
  const int64_t d = DataPerPart();
  part = size_t(y / d);
  physical = int64_t(kHeaderSize) + y % d;
}

void TVSFSHugeFile::WritePartHeader(size_t index, const std::string& nextName) {
  TPartHeader h{};
  std::memcpy(h.magic, kPartMagic, 8);
  h.partSize = partSize_;
  // The struct starts zeroed and the last byte is not copied to, so the name is terminated even
  // when it is cut.
  std::strncpy(h.nextPartName, nextName.c_str(), kPartNameSize - 1);
  TVSFSAbstractFile& f = *parts_[index];
  // The part's position is put back afterwards, so a header can be rewritten between other
  // accesses.
  const int64_t keep = f.Position();
  f.Seek(index == 0 ? embedding_ : 0, 0);
  f.WriteBuffer(&h, sizeof h);
  f.Seek(keep, 0);
}

// Appends an empty part. On false the chain is unchanged.
bool TVSFSHugeFile::AddPart() {
  std::string name = baseName_;
  if (!parts_.empty()) {
    // Numbering starts at the part count and passes over names already on disk, so no unrelated
    // file is overwritten: base "data" with one part tries "data1", then "data2".
    for (size_t n = parts_.size();; ++n) {
      name = baseName_ + std::to_string(n);
      if (inMemory_ || !FileExists(name)) break;
    }
  }
  auto part = NewPart(name);
  if (!part->Open(true)) return false;
  parts_.push_back(std::move(part));
  // The new part gets its header before the previous part is linked to it, so the link leads to a
  // part that has one.
  WritePartHeader(parts_.size() - 1, "");
  if (parts_.size() > 1) WritePartHeader(parts_.size() - 2, NameOf(name));
  return true;
}

void TVSFSHugeFile::DeleteLastPart() {
  if (parts_.size() <= 1) throw Exception("TVSFSHugeFile.DeleteLastPartFile - No parts to delete.");
  // Taken before pop_back destroys the part. The new last part then gets an empty link, which
  // marks the end of the chain.
  const std::string name = parts_.back()->Name();
  parts_.back()->Close();
  parts_.pop_back();
  if (!inMemory_) TOsFiles::Current().Unlink(name);
  WritePartHeader(parts_.size() - 1, "");
}

// Parts are closed before their files are deleted. The explicit clear is for memory parts, which
// Close keeps.
void TVSFSHugeFile::Discard() {
  try {
    Close();
  } catch (...) {
  }
  parts_.clear();
  DeleteChain();
  if (journal_) journal_->Remove();
}

void TVSFSHugeFile::DeleteChain(bool keepEmptyBase) {
  if (inMemory_) return;
  std::string name = baseName_;
  const std::string dir = DirectoryOf(baseName_);
  // The guard ends the walk if the links form a circle.
  for (int guard = 0; guard < 100000 && !name.empty() && FileExists(name); ++guard) {
    // An empty file where a new chain begins is kept: one made ready for
    // it (exclusively, with its mode) stays the same file.
    if (guard == 0 && keepEmptyBase && EmptyFile(name)) break;
    std::string next;
    TVSFSDiskFile f(name);
    f.SetReadOnly(true);
    if (f.Open(false)) {
      // The link is read before the file is unlinked. A file that does not start with a part
      // header is deleted too, but the walk stops there.
      TPartHeader h{};
      if (f.Read(&h, sizeof h) == int64_t(sizeof h) && std::memcmp(h.magic, kPartMagic, 8) == 0) {
        h.nextPartName[kPartNameSize - 1] = '\0';
        if (h.nextPartName[0] != '\0') next = dir + h.nextPartName;
      }
      f.Close();
    }
    TOsFiles::Current().Unlink(name);
    name = next;
  }
}

// Finds where the container starts in a file that may carry other data in front of it. A hit needs
// the part magic and, 280 bytes later, the container signature, so a chance match of the magic
// alone is passed over.
bool TVSFSHugeFile::FindEmbeddingOffset(TVSFSAbstractFile& first, int64_t& offset) {
  // Windows of 65 535 bytes, overlapping by three so no magic is missed.
  constexpr int64_t kWindow = 65535;
  const int64_t size = first.Size();
  auto containerAt = [&](int64_t p) {
    // At least 280 + 8 = 288 bytes must remain for both marks.
    if (size - p <= 287) return false;
    char head[kHeaderSize + 8];
    first.Seek(p, 0);
    return first.Read(head, sizeof head) == int64_t(sizeof head) &&
           std::memcmp(head, kPartMagic, 8) == 0 &&
           std::memcmp(head + kHeaderSize, kContainerSignature, 8) == 0;
  };
  // Nearly every container starts its file: its head is tried alone first,
  // without reading and scanning a whole window.
  if (containerAt(0)) {
    offset = 0;
    return true;
  }
  std::unique_ptr<char[]> buf(new char[kWindow]);
  // Each step is 65532 bytes. A magic starting at 65532 has only three bytes in the first window,
  // but is whole at the start of the second.
  for (int64_t start = 0; start < size; start += kWindow - 3) {
    first.Seek(start, 0);
    const int64_t n = first.Read(buf.get(), kWindow);
    for (int64_t i = 0; i + 4 <= n; ++i) {
      if (std::memcmp(buf.get() + i, kPartMagic, 4) != 0) continue;
      if (containerAt(start + i)) {
        offset = start + i;
        return true;
      }
    }
    if (n < kWindow) break;
  }
  return false;
}

// Returns false when a part cannot be opened or the chain is not valid, and raises for wrong use
// or, unless tolerateMissing, for a missing file. After false, locked_ tells whether a lock was
// the cause.
bool TVSFSHugeFile::Open(bool create, bool tolerateMissing) {
  if (open_) throw Exception("TVSFSHugeFile.InternalOpen - File is already open.");
  if (!parts_.empty() && !inMemory_)
    throw Exception("TVSFSHugeFile.InternalOpen - File was not closed.");
  embedding_ = 0;
  position_ = 0;
  locked_ = false;
  failure_.clear();
  // Returns false in every case, so that callers can record the lock and leave in one statement.
  auto lockedOut = [this](const TVSFSAbstractFile& f) {
    const auto* disk = dynamic_cast<const TVSFSDiskFile*>(&f);
    locked_ = disk != nullptr && disk->Locked();
    return false;
  };
  if (create) {
    // Never replace a file that another process has open.
    if (!inMemory_ && FileExists(baseName_)) {
      TVSFSDiskFile probe(baseName_);
      if (!probe.Open(false)) return lockedOut(probe);
    }
    DeleteChain(true);
    parts_.clear();
    try {
      if (!AddPart()) return false;
    } catch (...) {
      parts_.clear();
      DeleteChain();  // a file half made is no file
      throw;
    }
    size_ = 0;
    open_ = true;
    // Comes before the removal below because it may be what creates journal_.
    StartBuffering();
    if (journal_) journal_->Remove();  // a journal of the file this one replaces
    return true;
  }
  // size_ still holds from before the close, so only the open flag has to be set.
  if (inMemory_ && !parts_.empty()) {  // a closed memory chain keeps its data
    open_ = true;
    return true;
  }
  if (!inMemory_ && !FileExists(baseName_)) {
    if (tolerateMissing) return false;
    throw Exception("File '" + baseName_ + "' not found");
  }
  // A reader of a file whose last write-out was cut short first has it
  // rolled back, when no other process is writing it.
  if (!inMemory_ && readOnly_ && FileExists(baseName_ + "-journal")) {
    try {
      // This second stream is writable, so its Open does not enter this branch again; opening it
      // runs Recover.
      TVSFSHugeFile writer(baseName_, partSize_, false, false, false);
      if (writer.Open(false, true)) writer.Close();
    } catch (const Exception&) {
      // Not writable here: read what the file holds.
    }
  }
  const std::string dir = DirectoryOf(baseName_);
  std::string name = baseName_;
  int64_t total = 0;
  // Collected locally and moved to parts_ at the end, so a false return on the way leaves no
  // half-loaded chain.
  std::vector<std::unique_ptr<TVSFSAbstractFile>> parts;
  while (!name.empty()) {
    std::unique_ptr<TVSFSAbstractFile> part;
    if (inMemory_) {
      // Load the disk part into memory in chunks.
      TVSFSDiskFile disk(name);
      disk.SetReadOnly(true);
      if (!disk.Open(false)) return false;
      part = NewPart(name);
      part->Open(true);
      std::vector<char> chunk(61440);
      for (int64_t n; (n = disk.Read(chunk.data(), int64_t(chunk.size()))) > 0;)
        part->WriteBuffer(chunk.data(), n);
    } else {
      part = NewPart(name);
      if (!part->Open(false)) return lockedOut(*part);
    }
    int64_t at = 0;
    // Only the first part can have other data in front; later parts must start with their header.
    if (parts.empty() && !FindEmbeddingOffset(*part, at)) return false;
    // Stops a chain whose links run in a circle.
    if (parts.size() > 100000) return false;
    TPartHeader h{};
    part->Seek(at, 0);
    if (part->Size() - at < int64_t(kHeaderSize) || part->Read(&h, sizeof h) != int64_t(sizeof h) ||
        std::memcmp(h.magic, kPartMagic, 8) != 0)
      return false;
    h.nextPartName[kPartNameSize - 1] = '\0';
    if (parts.empty()) {
      embedding_ = at;
      // The size stored in the file replaces the one given to the constructor, because Locate must
      // divide as the writer did.
      partSize_ = h.partSize;
      if (partSize_ < kMinPartSize) return false;
    }
    // A part shorter than the part size must be the last one.
    if (part->Size() < partSize_ && h.nextPartName[0] != '\0') return false;
    // Locate relies on each part but the last being exactly full, so a part of any other size
    // would shift all data behind it.
    if (part->Size() > partSize_) return false;
    total += part->Size() - int64_t(kHeaderSize);
    parts.push_back(std::move(part));
    name = h.nextPartName[0] != '\0' ? dir + h.nextPartName : std::string();
  }
  parts_ = std::move(parts);
  // The embedded bytes were counted in the total: a single part of 1380 bytes with 100 embedded
  // gives 1100 - 100 = 1000.
  size_ = total - embedding_;
  open_ = true;
  StartBuffering();
  // Needs the parts, the sizes and the journal in place, hence last.
  if (buffered_) Recover();
  return true;
}

// Memory and read-only streams stay on the direct path. For the others all bytes up to size_ count
// as being on disk at this point.
void TVSFSHugeFile::StartBuffering() {
  buffered_ = !inMemory_ && !readOnly_;
  if (buffered_ && !journal_) journal_ = std::make_unique<TRollbackJournal>(baseName_);
  ReleaseBlocks();
  diskSize_ = zeroFrom_ = size_;
}

void TVSFSHugeFile::Close() {
  if (!open_) return;
  // What is still held in memory is written out; if that fails, the
  // parts are closed all the same and the error goes on.
  struct TCloseParts {
    TVSFSHugeFile& f;
    ~TCloseParts() {
      f.open_ = false;
      if (f.inMemory_) return;  // memory parts keep the data until destruction
      for (auto& p : f.parts_) p->Close();
      // Open refuses a disk stream that still has parts, so the list must be emptied here.
      f.parts_.clear();
      if (f.journal_) f.journal_->RemoveIfEmpty();
      f.ReleaseBlocks();
    }
  } closeParts{*this};
  if (buffered_ && Pending()) WriteOut();
}

void TVSFSHugeFile::ReleaseWriteOuts() {
  // The floor at zero makes a release harmless after AbandonWriteOuts has already dropped the
  // holds.
  if (holds_ > 0) --holds_;
}

void TVSFSHugeFile::AbandonWriteOuts(const std::string& reason) {
  holds_ = 0;
  // The first reason is kept, and an empty one gets a text, so a non-empty failure_ marks the
  // abandonment. Open clears it.
  if (failure_.empty()) failure_ = reason.empty() ? std::string("Changes abandoned") : reason;
}

void TVSFSHugeFile::Flush() {
  // While a hold is in force a flush returns without writing and without an error.
  if (buffered_ && holds_ > 0) return;
  if (buffered_) {
    WriteOut();
    return;
  }
  for (auto& p : parts_) p->Flush();
}

// Reading at the end is allowed, but a position past it raises.
int64_t TVSFSHugeFile::Read(void* buffer, int64_t count) {
  if (!buffered_) return DirectRead(buffer, count);
  if (position_ > size_) throw Exception("TVSFSHugeFile.Read - Stream read error.");
  const int64_t n = BufferedRead(position_, buffer, count);
  position_ += n;
  return n;
}

int64_t TVSFSHugeFile::Write(const void* buffer, int64_t count) {
  if (!buffered_) return DirectWrite(buffer, count);
  if (count <= 0) return 0;
  const int64_t n = BufferedWrite(position_, buffer, count);
  position_ += n;
  return n;
}

// Reads piece by piece, each ending at a part boundary at the latest. With a part size of 380, 150
// bytes from offset 0 are 100 from part 0 and 50 from part 1. The result is short at the end of
// the stream or when a part delivers less.
int64_t TVSFSHugeFile::DirectRead(void* buffer, int64_t count) {
  if (position_ > size_) throw Exception("TVSFSHugeFile.Read - Stream read error.");
  count = std::min(count, size_ - position_);
  int64_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    size_t part;
    int64_t physical;
    Locate(position_, part, physical);
    if (part >= parts_.size()) break;
    const int64_t piece = std::min(count - done, partSize_ - physical);
    parts_[part]->Seek(physical, 0);
    const int64_t n = parts_[part]->Read(out + done, piece);
    done += n;
    position_ += n;
    if (n < piece) break;
  }
  return done;
}

int64_t TVSFSHugeFile::DirectWrite(const void* buffer, int64_t count) {
  if (count <= 0 || readOnly_) return 0;
  // A write past the end first extends the stream to that point, because parts before the last
  // must be full.
  if (position_ > size_) {
    const int64_t at = position_;
    if (!DirectSetSize(at) || size_ != at) return 0;
    position_ = at;
  }
  int64_t done = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (done < count) {
    size_t part;
    int64_t physical;
    Locate(position_, part, physical);
    // If no further part can be had, the bytes already written are reported and size_ covers them.
    while (part >= parts_.size())
      if (!AddPart()) return done;
    const int64_t piece = std::min(count - done, partSize_ - physical);
    parts_[part]->Seek(physical, 0);
    const int64_t n = parts_[part]->Write(in + done, piece);
    done += n;
    position_ += n;
    size_ = std::max(size_, position_);
    if (n < piece) break;
  }
  return done;
}

void TVSFSHugeFile::ReadBuffer(void* buffer, int64_t count) {
  // A zero count skips Read, which would raise if the position were past the end.
  if (count != 0 && Read(buffer, count) != count)
    throw Exception("TVSFSAbstractFile.ReadBuffer - Stream read error");
}

void TVSFSHugeFile::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count)
    throw Exception("TVSFSAbstractFile.WriteBuffer - Stream write error");
}

// Gives the part that holds the whole range, or null when the range is empty, crosses parts or
// passes size_.
TVSFSAbstractFile* TVSFSHugeFile::SinglePart(int64_t offset, const iovec* iov, int count,
                                             int64_t& physical) const {
  int64_t total = 0;
  for (int i = 0; i < count; ++i) total += int64_t(iov[i].iov_len);
  if (total <= 0 || offset < 0 || offset + total > size_) return nullptr;
  size_t part, lastPart;
  int64_t lastPhysical;
  Locate(offset, part, physical);
  // Locates the last byte, not the end: with 100 data bytes per part, bytes 0 to 99 are all in
  // part 0 while offset 100 is in part 1.
  Locate(offset + total - 1, lastPart, lastPhysical);
  return part == lastPart && part < parts_.size() ? parts_[part].get() : nullptr;
}

// A range within one part goes there in a single call. Writes that lengthen the stream are turned
// down by SinglePart and take the slower path, where DirectWrite updates size_. That path borrows
// position_ and puts it back.
int64_t TVSFSHugeFile::Transfer(int64_t offset, const iovec* iov, int count, bool write) {
  int64_t physical;
  if (TVSFSAbstractFile* part = SinglePart(offset, iov, count, physical))
    return write ? part->WriteAt(physical, iov, count) : part->ReadAt(physical, iov, count);
  // Across parts: piece by piece through the chain.
  const int64_t keep = position_;
  int64_t done = 0;
  position_ = offset;
  for (int i = 0; i < count; ++i) {
    const int64_t want = int64_t(iov[i].iov_len);
    const int64_t n =
        write ? DirectWrite(iov[i].iov_base, want) : DirectRead(iov[i].iov_base, want);
    done += n;
    if (n < want) break;
  }
  position_ = keep;
  return done;
}

// Leaves position_ alone. The first short piece ends the read, since filling later buffers would
// leave a gap.
int64_t TVSFSHugeFile::ReadAt(int64_t offset, const iovec* iov, int count) {
  if (!buffered_) return Transfer(offset, iov, count, false);
  int64_t done = 0;
  for (int i = 0; i < count; ++i) {
    const int64_t want = int64_t(iov[i].iov_len);
    const int64_t n = BufferedRead(offset + done, iov[i].iov_base, want);
    done += n;
    if (n < want) break;
  }
  return done;
}

int64_t TVSFSHugeFile::WriteAt(int64_t offset, const iovec* iov, int count) {
  if (readOnly_) return 0;
  if (!buffered_) return Transfer(offset, iov, count, true);
  int64_t done = 0;
  for (int i = 0; i < count; ++i)
    done += BufferedWrite(offset + done, iov[i].iov_base, int64_t(iov[i].iov_len));
  return done;
}

// Goes to the parts without consulting the blocks in memory. The cast to size_t is harmless for a
// negative count, as that returns 0.
int64_t TVSFSHugeFile::DirectTransfer(int64_t offset, void* buffer, int64_t count, bool write) {
  const iovec one{buffer, size_t(count)};
  return count <= 0 ? 0 : Transfer(offset, &one, 1, write);
}

// Null means that the caller has to read the bytes instead.
const uint8_t* TVSFSHugeFile::Mapped(int64_t offset, int64_t length) {
  if (buffered_) {
    // Only bytes that are on disk as they are: no block held in memory
    // overlaps them.
    if (offset < 0 || length <= 0 || offset + length > std::min(zeroFrom_, diskSize_))
      return nullptr;
    // Finds the first held block at or after the one containing `offset`; it overlaps if it starts
    // before the range ends. If kBlock were 4096, offset 5000 and length 100 would search from
    // block 1, and a held block 2 at 8192 would not matter.
    const auto it = dirty_.lower_bound(offset / kBlock);
    if (it != dirty_.end() && it->first * kBlock < offset + length) return nullptr;
  }
  // SinglePart looks only at the length, so no buffer is needed.
  const iovec span{nullptr, size_t(length)};
  int64_t physical;
  TVSFSAbstractFile* part = length > 0 ? SinglePart(offset, &span, 1, physical) : nullptr;
  return part != nullptr ? part->Mapped(physical, length) : nullptr;
}

// Origin 0 is the start, 1 the current position, anything else the end. Going past the end is
// allowed and does not change the size.
int64_t TVSFSHugeFile::Seek(int64_t offset, int origin) {
  const int64_t base = origin == 0 ? 0 : origin == 1 ? position_ : size_;
  if (base + offset < 0) throw Exception("TVSFSHugeFile.Seek - Offset < 0 from file beginning.");
  position_ = base + offset;
  return position_;
}

bool TVSFSHugeFile::SetSize(int64_t newSize) {
  if (readOnly_ || newSize < 0 || parts_.empty()) return false;
  if (!buffered_) return DirectSetSize(newSize);
  BufferedSetSize(newSize);
  return true;
}

bool TVSFSHugeFile::DirectSetSize(int64_t newSize) {
  if (readOnly_ || newSize < 0 || parts_.empty()) return false;
  // The end lies in part `last` at physical offset `end` (a stream that ends
  // exactly on a part boundary ends in the part before).
  size_t last = 0;
  int64_t end = 0;
  // With nothing before the end, Locate(-1) would work on a negative offset, so the end is set
  // directly behind the header.
  if (newSize + embedding_ > 0) {
    Locate(newSize - 1, last, end);
    ++end;
  } else {
    end = int64_t(kHeaderSize) + embedding_;
  }
  while (parts_.size() > last + 1) DeleteLastPart();
  while (parts_.size() < last + 1) {
    // A part is filled to the full part size before another follows, as Open demands. With a part
    // size of 380, growing to 250 bytes sets parts 0 and 1 to 380 and part 2 to 330.
    if (!parts_.back()->SetSize(partSize_)) return false;
    if (!AddPart()) return false;
  }
  if (!parts_.back()->SetSize(end)) return false;
  // Changed only after the parts have their new sizes. position_ is not moved, so after shrinking
  // it may lie past the end.
  size_ = newSize;
  return true;
}

}  // namespace kestro

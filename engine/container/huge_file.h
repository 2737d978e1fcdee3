// TVSFSHugeFile: one logical stream over a chain of part files, on disk or
// in memory. Each part starts with a 280-byte PartHeader; the stream is the
// concatenation of the bytes after the headers. The first part's header may
// stand after E bytes of other data (an embedded container).
//
//   logical X -> Y = X + E; part Y div D; physical 280 + Y mod D,
//   where D = part size - 280.
//
// A writable disk stream keeps its changes in memory, block by block, until
// Flush writes them out as one unit through a rollback journal (see
// journal.h): after a crash or an I/O error at any moment the stream holds
// its bytes of the last completed Flush, never a part of one. Once a read
// or a write-out has failed, nothing more is written out: what memory holds
// may be half of a change. Opening a stream with a hot journal first writes
// the originals back.
//
// Not thread-safe; the page layer is its only user.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/huge_pages.h"
#include "engine/container/journal.h"
#include "engine/container/part_file.h"

namespace kestro {

// The part size used when the creator passes -1 (or 0): large enough that a
// database on this volume stays one part file.
int64_t DefaultPartSize(const std::string& fileName);

class TVSFSHugeFile {
 public:
  TVSFSHugeFile(std::string baseName, int64_t partSize, bool inMemory, bool exclusive,
                bool readOnly);
  ~TVSFSHugeFile();

  // Creates a new chain (replacing an existing one) or opens an existing
  // one. False when the chain cannot be opened as a container stream; with
  // `tolerateMissing` a missing base file is false rather than an error.
  bool Open(bool create, bool tolerateMissing = false);
  void Close();
  // Closes and deletes the chain: a create that failed half-way leaves no file.
  void Discard();
  // Writes the changes since the last Flush out as one unit and syncs them.
  // Raises the file system's error; the stream on disk is then as it was.
  void Flush();
  // Between Hold and Release, Flush writes nothing: the changes of several
  // steps go out as one unit at the first Flush after the last Release.
  void HoldWriteOuts() { ++holds_; }
  void ReleaseWriteOuts();
  // What memory holds is half of a change that failed: it is never written
  // out (every later write-out is refused with `reason`), and the hold ends.
  void AbandonWriteOuts(const std::string& reason);
  // Changes held in memory, not yet written out.
  bool Pending() const { return !dirty_.empty() || size_ != diskSize_ || zeroFrom_ < diskSize_; }
  bool IsOpen() const { return open_; }

  int64_t Read(void* buffer, int64_t count);
  int64_t Write(const void* buffer, int64_t count);
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  int64_t Seek(int64_t offset, int origin);
  // Scatter/gather at a logical offset inside the stream, one system call
  // when the range lies in one part; the position does not move.
  int64_t ReadAt(int64_t offset, const iovec* iov, int count);
  int64_t WriteAt(int64_t offset, const iovec* iov, int count);
  // The stream bytes [offset, offset + length) in memory when they lie in
  // one part that can map them; nullptr otherwise.
  const uint8_t* Mapped(int64_t offset, int64_t length);
  int64_t Position() const { return position_; }
  int64_t Size() const { return size_; }
  bool SetSize(int64_t size);

  int64_t PartSize() const { return partSize_; }
  int64_t EmbeddingOffset() const { return embedding_; }
  size_t PartCount() const { return parts_.size(); }
  const std::string& PartName(size_t i) const { return parts_[i]->Name(); }
  bool ReadOnly() const { return readOnly_; }
  // The last Open failed because another process holds a part file.
  bool Locked() const { return locked_; }

 private:
  int64_t DataPerPart() const { return partSize_ - int64_t(kHeaderSize); }
  std::unique_ptr<TVSFSAbstractFile> NewPart(const std::string& name) const;
  bool AddPart();
  void DeleteLastPart();
  void WritePartHeader(size_t index, const std::string& nextName);
  bool FindEmbeddingOffset(TVSFSAbstractFile& first, int64_t& offset);
  void DeleteChain(bool keepEmptyBase = false);
  // Physical offset of logical `x` and the part holding it.
  void Locate(int64_t x, size_t& part, int64_t& physical) const;
  // The part holding all of [offset, offset + iov bytes), or nullptr.
  TVSFSAbstractFile* SinglePart(int64_t offset, const iovec* iov, int count,
                                int64_t& physical) const;
  int64_t Transfer(int64_t offset, const iovec* iov, int count, bool write);
  // The chain itself, below the write-back blocks.
  int64_t DirectRead(void* buffer, int64_t count);
  int64_t DirectWrite(const void* buffer, int64_t count);
  int64_t DirectTransfer(int64_t offset, void* buffer, int64_t count, bool write);
  bool DirectSetSize(int64_t size);
  // The write-back blocks.
  bool Buffered() const { return buffered_; }
  int64_t BufferedRead(int64_t offset, void* buffer, int64_t count);
  int64_t BufferedWrite(int64_t offset, const void* buffer, int64_t count);
  void BufferedSetSize(int64_t size);
  uint8_t* DirtyBlock(int64_t block);
  // Drops the blocks held, keeping some buffers for the next changes.
  void ReleaseBlocks();
  // Reads the stream's committed bytes [offset, offset + count) (zeros past
  // what is on disk) into `out`.
  void ReadCommitted(int64_t offset, uint8_t* out, int64_t count);
  void WriteOut();
  void WriteOutChanges();
  void RollBack(const TJournalImage& image);
  // Writes back the originals of a hot journal, if there is one.
  void Recover();
  // Starts keeping changes in memory (a writable disk stream).
  void StartBuffering();

  static constexpr size_t kHeaderSize = 280;

  std::string baseName_;
  int64_t partSize_;
  bool inMemory_;
  bool exclusive_;
  bool readOnly_;
  std::vector<std::unique_ptr<TVSFSAbstractFile>> parts_;
  int64_t embedding_ = 0;
  int64_t size_ = 0;
  int64_t position_ = 0;
  bool open_ = false;
  bool locked_ = false;

  static constexpr int64_t kBlock = 4096;
  bool buffered_ = false;
  int holds_ = 0;                      // HoldWriteOuts nesting
  std::map<int64_t, uint8_t*> dirty_;  // block number -> its bytes, a block of blocks_
  // Buffers of written-out blocks are kept (up to kSpareBytes): memory freed
  // at every write-out would otherwise go back to the system and be faulted
  // in again block by block.
  static constexpr size_t kSpareBytes = size_t(4) << 20;
  TBlockPool blocks_{size_t(kBlock)};
  int64_t diskSize_ = 0;  // the stream's size on disk (the last write-out)
  int64_t zeroFrom_ = 0;  // bytes on disk from here on read as zero (a shrink)
  std::unique_ptr<TRollbackJournal> journal_;
  std::vector<uint8_t> staging_;  // originals on their way to the journal
  // The first failure to read or write since the file was opened: the
  // changes held are dropped, not written out.
  std::string failure_;
};

}  // namespace kestro

// The blob values of a table: T.bdf holds blocks of BLOBBlockSize bytes,
// T.bif the blob directory, saved whole as a 4-byte length L and a zlib
// stream (level 1) of an L-byte image:
//
//   BLOBFileHeader (24): int32 block size, int32 free runs F, int32 blob
//     fields per record K, int32 records M, double 4.5
//   M x K BLOBHeader (32): int32 parts P (0 = empty), int32 offset of the
//     part list in the image, int32 stored size, int32 plain size,
//     16-byte length-prefixed check text (Base64 of the CRC-32, <= 12)
//   the part lists, P x (int32 first block, int32 block count) each
//   the free list, F x (int32 first block, int32 block count)
//
// Not thread-safe; the table's lock is held by its users.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/common/memory_file.h"
#include "engine/tables/blob_directory_cache.h"
#include "engine/tables/table_format.h"

namespace kestro {

class TAbstractFile;
class TvlBufferLogArray;
class TVellCipher;

using TBlobRun = std::pair<int32_t, int32_t>;  // first block, block count

// One value's entry: flat, its runs kept in the store's run pool, so a
// directory of a million entries loads without an allocation per entry.
struct TBLOBHeader {
  int32_t storedSize = 0;
  int32_t plainSize = 0;
  uint8_t check[16] = {};  // length-prefixed check text
  uint32_t runsAt = 0;     // first run in the pool
  int32_t runCount = 0;    // 0: empty

  bool Empty() const { return runCount == 0; }
  std::string_view Check() const {
    return {reinterpret_cast<const char*>(check + 1), std::min<size_t>(check[0], 15)};
  }
};

class TVellBlobStore {
 public:
  void Reset(int32_t blockSize, int32_t fieldsPerRecord);
  // Loads T.bif; false when it cannot be read as a blob directory.
  // `keepCopy`: a large directory's image may be taken from, and is kept
  // in, the blob directory cache (never for an encrypted database).
  bool Load(TAbstractFile& bif, int64_t bdfSize, bool keepCopy = false);
  // Keeps the image of the last Save in the blob directory cache.
  void KeepSavedCopy() const;
  void Save(TAbstractFile& bif) const;
  // Deflates the image the next Save writes, a piece at a time, until the
  // tick `deadline` (at least one piece): while the entries stay as they
  // are, that Save only joins the pieces and writes. Only a large image
  // is worth it. True while pieces remain.
  bool PackAhead(uint64_t deadline) const;

  int32_t RecordCount() const { return records_; }
  int32_t BlockSize() const { return blockSize_; }
  int32_t FieldsPerRecord() const { return fieldsPerRecord_; }
  // A value's entry with its runs (Runs): the loaded image becomes entries.
  const TBLOBHeader& Header(int32_t slot, int32_t blobField) const;
  std::span<const TBlobRun> Runs(const TBLOBHeader& h) const {
    return {runs_.data() + h.runsAt, size_t(h.runCount)};
  }
  // A value's entry for reading it (its runsAt is not for Runs): read from
  // the loaded image while nothing has changed.
  TBLOBHeader Entry(int32_t slot, int32_t blobField) const;
  const std::vector<TBlobRun>& FreeRuns() const;
  int32_t BlockCount() const { return blocks_; }

  // Turns up to `count` more entries of a loaded image into entries (work
  // done ahead while the user is idle: the first change then does not wait
  // for a million of them); true while more remain.
  bool ParseSome(size_t count) const;

  void AppendRecord();
  // Frees the values of `slot`, then moves the last record's entries there.
  void DeleteRecord(int32_t slot);

  // Stores `value` (already compressed and encrypted) for the field, with
  // the plain size and check text; the data goes to the log, one write per
  // part, or straight into `direct` when given (a table that writes
  // through).
  void Write(int32_t slot, int32_t blobField, std::vector<uint8_t> stored, int32_t plainSize,
             std::string check, TvlBufferLogArray& log, TAbstractFile* direct = nullptr);
  void Free(int32_t slot, int32_t blobField);
  // The stored bytes of a value, read from T.bdf.
  std::vector<uint8_t> ReadStored(int32_t slot, int32_t blobField, TAbstractFile& bdf) const;
  void ReadStored(int32_t slot, int32_t blobField, TAbstractFile& bdf, std::string& out) const;
  void ReadStored(int32_t slot, int32_t blobField, TAbstractFile& bdf,
                  std::vector<uint8_t>& out) const;

  // Hints for a walk that reads the value soon, a step at a time, each a
  // row or so after the one before: its directory entry, then the entry's
  // list of runs, then the value's first bytes in T.bdf are asked for
  // ahead. Each stage reads only what the one before brought in; none
  // changes anything or fails.
  enum TPrefetch { pfEntry, pfRuns, pfValue };
  void Prefetch(TPrefetch stage, int32_t slot, int32_t blobField, TAbstractFile& bdf) const;

  // A loaded directory's image: inflated here (checked whole at the load),
  // or a kept copy read a piece at a time.
  struct TImage {
    std::shared_ptr<const uint8_t> bytes;
    std::shared_ptr<TBlobDirectoryCache::TCopy> copy;
    size_t size = 0;
    explicit operator bool() const { return bytes || copy; }
  };
  // What a directory image's header and entries tell.
  struct TShape {
    int32_t blockSize = 0, freeRuns = 0, fieldsPerRecord = 0, records = 0;
    size_t totalRuns = 0;
  };

 private:
  template <typename Bytes>
  void ReadStoredInto(int32_t slot, int32_t blobField, TAbstractFile& bdf, Bytes& out) const;
  size_t EntryIndex(int32_t slot, int32_t blobField) const;
  TBLOBHeader& At(int32_t slot, int32_t blobField);
  // Entry `i` of the loaded image and the offset of its part list.
  TBLOBHeader ImageEntry(size_t i, int32_t& offset) const;
  // The image's bytes [pos, pos + count) into `out` (only made ready when
  // null); false when out of range. A kept copy found damaged gives way to
  // the directory inflated again from T.bif.
  bool ImageRead(size_t pos, void* out, size_t count) const;
  // The run (first block, block count) at `pos` of the image, in one read;
  // `pos` moves past it. Zeros when out of range.
  TBlobRun ImageRun(size_t& pos) const {
    int32_t run[2] = {};
    ImageRead(pos, run, sizeof run);
    pos += sizeof run;
    return {run[0], run[1]};
  }
  // T.bif read into `image`: the kept copy found for it (only its header
  // checked; `key`, when given, is set whenever copies are kept), else the
  // directory inflated and checked whole.
  static bool Inflate(TAbstractFile& bif, TImage& image, TShape& shape,
                      std::optional<TBlobDirectoryCache::TKey>* key);
  void InflateAgain() const;
  // Turns the loaded image into entries, runs and free runs (at the first
  // change or inspection).
  void Parse() const;
  // Drops the runs no entry uses any more once they outnumber the used ones.
  void CompactRuns();
  // Makes any byte range of the image Save writes, from the entries.
  class TImageSource;
  struct TPackAhead;

  int32_t blockSize_ = 512;
  int32_t fieldsPerRecord_ = 0;
  int32_t records_ = 0;
  int32_t blocks_ = 0;
  // A loaded directory is read in place until it first changes: opening a
  // table and reading its values builds no entry per record. Until then the
  // entries below are empty (Parse fills them, hence mutable).
  mutable TImage image_;
  TAbstractFile* bif_ = nullptr;                       // what image_ was loaded from
  std::optional<TBlobDirectoryCache::TKey> imageKey_;  // its key, when copies are kept
  mutable size_t parsed_ = 0;  // entries of image_ parsed so far (ParseSome)
  size_t imageRuns_ = 0, imageFreeRuns_ = 0;
  // Tens of megabytes at a million records: in huge pages (see the allocator).
  mutable std::vector<TBLOBHeader, TUninitializedAllocator<TBLOBHeader>> headers_;
  mutable std::vector<TBlobRun, TUninitializedAllocator<TBlobRun>>
      runs_;                     // every entry's runs, each entry's consecutive
  mutable size_t liveRuns_ = 0;  // runs some entry uses
  mutable std::vector<TBlobRun> free_;
  // The stream of the last save and its pieces, kept for the next: a large
  // directory is saved every second while records come in, and fresh
  // buffers of its size cost a page fault per page each time. A large
  // image is made a chunk at a time as it is deflated, never whole (tens
  // of megabytes of fresh memory at the first save); a small one is made
  // whole in saveImage_.
  mutable std::vector<uint8_t, TUninitializedAllocator<uint8_t>> saveImage_, savePacked_;
  mutable std::vector<std::vector<uint8_t, TUninitializedAllocator<uint8_t>>> savePieces_;
  // The pieces PackAhead made so far, for the entries of one edit count.
  mutable std::shared_ptr<TPackAhead> ahead_;
  // Changes to the entries, runs or free runs, and their count at the last
  // save: the kept copy is made from the entries only while they are the
  // ones saved.
  uint64_t edits_ = 0;
  mutable uint64_t savedEdits_ = UINT64_MAX;
  mutable size_t savedImageSize_ = 0;
};

// Blob compression front end: level 1 is zlib at level 1 (15-bit window,
// memory level 8), levels 2 and 3 PPMd (ppmd_codec.h). Raises when the
// value cannot be compressed.
std::vector<uint8_t> CompressBlob(const uint8_t* data, size_t size, TCompressionLevel level);
// False when the bytes do not decompress to exactly `plainSize` bytes.
bool DecompressBlob(const uint8_t* data, size_t size, TCompressionLevel level, size_t plainSize,
                    std::vector<uint8_t>& out);
std::vector<uint8_t> ZlibCompress(const uint8_t* data, size_t size);
// The same stream's contents deflated in `pieces` pieces on as many
// threads; one piece gives ZlibCompress's bytes.
std::vector<uint8_t> ZlibCompressInPieces(const uint8_t* data, size_t size, size_t pieces);
bool ZlibDecompress(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out);
bool ZlibDecompress(const uint8_t* data, size_t size, uint8_t* out, size_t expected);

}  // namespace kestro

// Inflated blob directories kept outside the database, in a folder a front
// end names (the user's cache folder): a table of a million values has a
// directory of tens of megabytes, inflated at every open in a fifth of a
// second, where a kept copy is mapped and checked as it is read.
//
// A copy is found by the packed directory it was inflated from (the CRC-32,
// Adler-32 and length of the packed bytes, which an open reads anyway). Its
// header and its table of piece checksums are checked when it is found;
// each piece of the image is checked only when first read: an open that
// reads a few hundred values checks as many pieces, not tens of megabytes.
// A missing, stale or damaged copy (found at once or when a piece is read)
// means an inflate as before, and the values read meanwhile came from
// pieces that checked. The database's files are never written for it, and
// an encrypted database's directory is never kept in clear.
//
// A copy file: "KvbBdIm2", uint32 CRC-32 and uint32 Adler-32 of the packed
// bytes, uint64 their length, uint64 the image's length, uint64 the
// caller's note, uint32 CRC-32 of the piece table, uint32 CRC-32 of the 44
// bytes before it, zeros up to 64 bytes; the piece table (a uint32 CRC-32
// of each kPieceSize bytes of the image, the last piece maybe shorter);
// zeros up to the next multiple of kPieceSize; the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/os_file.h"

namespace kestro {

// Empty (the default) keeps no copies. The oldest copies go once the
// folder holds more than `budget` bytes (the newest always stays).
void SetBlobDirectoryCacheFolder(const std::string& folder, uint64_t budget = uint64_t(512) << 20);
std::string BlobDirectoryCacheFolder();

class TBlobDirectoryCache {
 public:
  struct TKey {
    uint32_t crc = 0, adler = 0;
    uint64_t packedSize = 0, imageSize = 0;
  };
  static TKey KeyOf(const uint8_t* packed, size_t packedSize, size_t imageSize);

  // A kept image, opened: its pieces are read in place when first wanted
  // and used once their checksums hold.
  class TCopy {
   public:
    size_t Size() const { return size_; }
    // What the caller kept with the image.
    uint64_t Note() const { return note_; }
    // Copies the image's bytes [from, from + count) to `out` (only reads
    // and checks them when it is null); false when they are out of range,
    // cannot be read, or a piece of them does not check (the copy is then
    // not read again).
    bool Read(size_t from, void* out, size_t count);
    // The copy's bytes read well but do not make sense: it is not read again.
    void Distrust();

   private:
    friend class TBlobDirectoryCache;
    // False unless the file's header is the one for `key` and its piece
    // table holds.
    bool Open(const std::string& path, const TKey& key);
    bool Check(size_t firstPiece, size_t endPiece);

    std::unique_ptr<TOsFile> file_;
    const uint8_t* image_ = nullptr;  // the copy's image, mapped
    size_t size_ = 0;
    uint64_t note_ = 0;
    std::vector<uint32_t> crcs_;  // the piece table
    std::vector<bool> checked_;
    size_t checkedCount_ = 0;
    bool damaged_ = false;
  };
  // The copy kept for `key`, opened; null when the folder is off or holds
  // no copy whose header and piece table hold.
  static std::unique_ptr<TCopy> Find(const TKey& key);
  // Keeps `image` for `key` with the caller's `note`: written under a
  // temporary name and renamed, so a reader never opens a half copy; the
  // oldest copies go past the folder's budget. A failure only means no
  // copy.
  static void Keep(const TKey& key, const uint8_t* image, uint64_t note);
  // The same for an image made a range at a time: `bytes(from, to,
  // scratch)` gives its bytes [from, to), in place or in `scratch`.
  using TImageBytes =
      std::function<const uint8_t*(size_t from, size_t to, std::vector<uint8_t>& scratch)>;
  static void Keep(const TKey& key, const TImageBytes& bytes, uint64_t note);

  // What the cache did since the program started.
  struct TCounts {
    int64_t used = 0;    // copies mapped in place of an inflate
    int64_t missed = 0;  // no copy, or one that could not be trusted
    int64_t kept = 0;    // copies written
  };
  static TCounts Counts();

  // Smaller directories inflate about as fast as a copy is checked.
  static constexpr size_t kLeastImage = size_t(1) << 20;
  static constexpr size_t kHeaderSize = 64;
  // A page: a piece wanted alone is one small read.
  static constexpr size_t kPieceSize = 4096;
  // Where a copy's image starts in its file.
  static int64_t ImageOffset(uint64_t imageSize);
};

}  // namespace kestro

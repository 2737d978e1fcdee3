// Inflated blob directories kept outside the database, in a folder a front
// end names (the user's cache folder): a table of a million values has a
// directory of tens of megabytes, inflated at every open in a fifth of a
// second, where mapping a kept copy costs a check of its bytes.
//
// A copy is found by the packed directory it was inflated from (the CRC-32,
// Adler-32 and length of the packed bytes, which an open reads anyway) and
// used only when its own CRC-32 holds, so a missing, stale or damaged copy
// means an inflate as before. The database's files are never written for
// it, and an encrypted database's directory is never kept in clear.
//
// A copy file: "KvbBdImg", uint32 CRC-32 and uint32 Adler-32 of the packed
// bytes, uint64 their length, uint64 the image's length, uint32 the
// image's CRC-32, zeros up to 64 bytes, then the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

  // A caller's own check of an image: a copy's ranges are fed to it in
  // order as the copy's checksum is computed, and the copy is used only
  // when it holds too.
  class TImageCheck {
   public:
    virtual ~TImageCheck() = default;
    virtual void Feed(const uint8_t* bytes, size_t count) = 0;
    virtual bool Holds() const = 0;
  };
  // The image kept for `key`, mapped read-only; null when the folder is off
  // or holds no copy that can be trusted (by `check` too, when given).
  static std::shared_ptr<const uint8_t> Find(const TKey& key, TImageCheck* check = nullptr);
  // Keeps `image` for `key`: written under a temporary name and renamed, so
  // a reader never maps a half copy; the oldest copies go past the folder's
  // budget. A failure only means no copy.
  static void Keep(const TKey& key, const uint8_t* image);
  // The same for an image made a range at a time: `bytes(from, to,
  // scratch)` gives its bytes [from, to), in place or in `scratch`.
  using TImageBytes =
      std::function<const uint8_t*(size_t from, size_t to, std::vector<uint8_t>& scratch)>;
  static void Keep(const TKey& key, const TImageBytes& bytes);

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

 private:
  static std::shared_ptr<const uint8_t> Map(const std::string& path, const TKey& key,
                                            TImageCheck* check);
};

}  // namespace kestro

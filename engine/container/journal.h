// TRollbackJournal: the file beside a container ("<name>-journal") that
// makes each write-out of the container a unit. Before the container's
// bytes are overwritten, their original values and the stream's original
// size are written to the journal and synced; once the container is
// written and synced, the journal is emptied (and synced): that is the
// commit. A journal found whole and non-empty when the container is opened
// is "hot": a write-out was cut short, and the originals are written back.
//
// Format (little-endian):
//   header, 40 bytes: magic "KVBJRNL1" (8), original stream size (int64),
//                     entry count (int32), reserved (int32, 0), body bytes
//                     (int64), CRC-32 of the body (uint32), CRC-32 of the
//                     header's first 36 bytes (uint32)
//   body:             per entry: stream offset (int64), length (int32), bytes
// A torn journal (a write-out cut before the container was touched) fails
// its checks and is ignored.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/uio.h>

#include "engine/common/os_file.h"

namespace kestro {

// The journal's name beside a container file.
inline std::string JournalPathOf(const std::string& containerName) {
  return containerName + "-journal";
}

struct TJournalEntry {
  int64_t offset = 0;
  std::vector<uint8_t> bytes;
};

struct TJournalImage {
  int64_t originalSize = 0;
  std::vector<TJournalEntry> entries;
};

class TRollbackJournal {
 public:
  explicit TRollbackJournal(std::string containerName) : path_(JournalPathOf(containerName)) {}

  const std::string& Path() const { return path_; }
  // Writes and syncs the image (creating the file, and syncing its folder,
  // the first time). Raises the file system's error.
  void Write(const TJournalImage& image);
  // The same, entry by entry, so the originals need not be held at once:
  // Begin, Add each (its bytes must stay as they are until the next Put or
  // Finish), Finish. A failure raises and leaves the journal empty.
  void Begin();
  void Add(int64_t offset, const uint8_t* bytes, size_t size);
  void Put();  // writes what was added so far
  void Finish(int64_t originalSize);
  // Drops what a Begin started (best effort; a journal without its header
  // is never taken for a hot one anyway).
  void Discard();
  // Empties the journal and syncs it: the commit. Raises on failure.
  void Commit();
  // The image of a hot journal; false when there is none (no file, empty,
  // or torn).
  bool ReadHot(TJournalImage& image);
  // Removes an empty journal (at close).
  void RemoveIfEmpty();
  // Removes the journal whatever it holds (a container that was discarded).
  void Remove();

 private:
  bool OpenForWriting();
  [[noreturn]] void Fail();

  static constexpr size_t kBatch = 256;
  std::string path_;
  TOsFile file_;
  // The journal being written.
  int64_t at_ = 0;
  uint32_t crc_ = 0;
  int32_t entries_ = 0;
  std::vector<std::array<uint8_t, 12>> prefixes_;
  std::vector<iovec> batch_;
  size_t batchBytes_ = 0;
};

}  // namespace kestro

// TOsFile: one open file of the operating system, through TOsFiles, with
// the position-based and positioned transfers the engine's file classes
// need, sharing locks, a read-only mapping and errors that say what failed.
// The container's part files and the table-level disk files are both this.
//
// Sharing between processes is emulated with open-file-description locks
// on two bytes far beyond any data: every open holds a shared lock on the
// "access" byte (an exclusive open holds it exclusively), and an open that
// denies writing to others holds the "writer" byte exclusively.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/uio.h>

namespace kestro {

class TOsFile {
 public:
  TOsFile() = default;
  ~TOsFile();
  TOsFile(const TOsFile&) = delete;
  TOsFile& operator=(const TOsFile&) = delete;

  struct TOpen {
    bool create = false;  // made empty once the lock is held
    bool readOnly = false;
    bool exclusive = false;  // keeps every other open out
    bool denyWrite = false;  // keeps other writers out
  };
  // False when the file cannot be opened (errno set) or another process
  // holds it (Locked()).
  bool Open(const std::string& path, const TOpen& how);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  bool Locked() const { return locked_; }
  const std::string& Path() const { return path_; }

  // Transfers at the position, which they move; the bytes done.
  int64_t Read(void* buffer, int64_t count);
  int64_t Write(const void* buffer, int64_t count);
  // Never before the start of the file.
  int64_t Seek(int64_t offset, int origin);
  int64_t Position() const { return position_; }
  int64_t Size() const;
  // False (errno set) when the size cannot be changed.
  bool SetSize(int64_t size);
  int64_t ReadAt(int64_t offset, const iovec* iov, int count);
  int64_t WriteAt(int64_t offset, const iovec* iov, int count);
  // Puts the file's bytes on the medium; false (errno set) when it cannot.
  bool Sync();
  // The bytes [offset, offset + length) through a read-only mapping, valid
  // until the next size change or close; nullptr where it cannot map.
  const uint8_t* Mapped(int64_t offset, int64_t length);

  // "Cannot write to "<path>": <the system's reason>" for the last failure.
  std::string WriteError() const;

 private:
  int64_t TransferAt(int64_t offset, const iovec* iov, int count, bool write);
  void Unmap();

  std::string path_;
  int fd_ = -1;
  bool locked_ = false;
  int64_t position_ = 0;
  uint8_t* map_ = nullptr;
  int64_t mapLength_ = 0;
  // Mapped pages count as the process's memory: the 2 MiB regions read
  // since the last trim, and the mapped bytes let go past which.
  std::vector<uint64_t> touchedRegions_;
  int64_t touched_ = 0;
  int64_t trimAt_ = 0;
  int lastErrno_ = 0;
};

// Sharing locks of an open descriptor (see above). False when another
// process holds a conflicting lock.
bool LockForSharing(int fd, bool write, bool exclusive);

}  // namespace kestro

/*
 * Opens a file under byte locks, then moves data through the current TOsFiles, at a kept position
 * or at given offsets. Open closes what was held, opens, locks, and only then empties a file that
 * was already there, so a refused lock leaves its contents alone. Failed syncs, resizes and
 * transfers leave their errno in lastErrno_, which WriteError turns into text. Mapped keeps one
 * read-only mapping, rebuilt when a request reaches past it and dropped by Close or by a shrink
 * below its length.
 */
#include "engine/common/os_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/common/memory_probe.h"
#include "engine/common/os_files.h"
#include "engine/common/seek.h"

namespace kestro {
namespace {

// The least that trimAt_ can be; a quarter of the free memory takes over once more than 512 MiB is
// free.
constexpr int64_t kMappedTrimBytes = int64_t(128) << 20;
constexpr int kRegionShift = 21;  // what one fault may map around a read, at most
constexpr off_t kAccessLockByte = 0x7FFF'FFFF'FFFF'FF00;
constexpr off_t kWriterLockByte = 0x7FFF'FFFF'FFFF'FF01;

// The lock belongs to the open file description, so closing another descriptor of the same file
// does not drop it. F_OFD_SETLK fails at once instead of waiting, and needs l_pid to be 0, which
// the empty initializer gives.
bool SetLock(int fd, short type, off_t at) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

size_t TotalLength(const iovec* iov, int count) {
  size_t n = 0;
  for (int i = 0; i < count; ++i) n += iov[i].iov_len;
  return n;
}

}  // namespace

// When the second lock fails, the first stays with the descriptor; the caller has to close it, as
// Open does.
bool LockForSharing(int fd, bool write, bool exclusive) {
  if (!SetLock(fd, exclusive ? F_WRLCK : F_RDLCK, kAccessLockByte)) return false;
  return !write || SetLock(fd, F_WRLCK, kWriterLockByte);
}

TOsFile::~TOsFile() { Close(); }

bool TOsFile::Open(const std::string& path, const TOpen& how) {
  Close();
  path_ = path;
  locked_ = false;
  TOsFiles& os = TOsFiles::Current();
  const int flags = O_CLOEXEC | (how.create ? O_RDWR | O_CREAT : how.readOnly ? O_RDONLY : O_RDWR);
  // A file this call makes is removed again when the call fails.
  bool made = false;
  int fd = -1;
  // O_EXCL succeeds only for a name that did not exist, which is how `made` learns whether the
  // file is new. EEXIST leads to a second, plain open; other errors are kept for the caller.
  if (how.create) {
    fd = os.Open(path, flags | O_EXCL, 0644);
    made = fd >= 0;
  }
  if (fd < 0 && (!how.create || errno == EEXIST)) fd = os.Open(path, flags, 0644);
  if (fd < 0) {
    lastErrno_ = errno;
    return false;
  }
  // Without write access a file can be shared but never held exclusively.
  const bool writable = how.create || !how.readOnly;
  if (!LockForSharing(fd, writable && how.denyWrite, how.exclusive && writable)) {
    locked_ = true;
    os.Close(fd);
    return false;
  }
  if (how.create && !made && os.Truncate(fd, 0) != 0) {
    lastErrno_ = errno;
    os.Close(fd);
    // Close may have changed errno, so the reason of the failed truncate is put back.
    errno = lastErrno_;
    return false;
  }
  fd_ = fd;
  position_ = 0;
  return true;
}

void TOsFile::Close() {
  Unmap();
  if (fd_ >= 0) TOsFiles::Current().Close(fd_);
  fd_ = -1;
}

void TOsFile::Unmap() {
  if (map_ != nullptr) ::munmap(map_, size_t(mapLength_));
  map_ = nullptr;
  mapLength_ = 0;
}

const uint8_t* TOsFile::Mapped(int64_t offset, int64_t length) {
  if (fd_ < 0 || offset < 0 || length < 0) return nullptr;
  // A request inside the mapping needs no fstat. One past it asks for the size again and maps the
  // whole file anew, which ends the life of pointers handed out earlier.
  if (offset + length > mapLength_) {
    const int64_t size = Size();
    if (offset + length > size) return nullptr;
    Unmap();
    void* m = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) return nullptr;
    map_ = static_cast<uint8_t*>(m);
    mapLength_ = size;
    // One bit per 2 MiB region, with room for a partial last one: a 5 MiB file has 3 regions, and
    // (2 + 64) / 64 gives 1 word.
    touchedRegions_.assign(size_t(((size >> kRegionShift) + 64) / 64), 0);
    touched_ = 0;
    // Past a share of the free memory the pages go again (they stay in the
    // page cache). Below it they stay mapped: a walk that reads a large
    // file at random would otherwise fault every page in again and again.
    trimAt_ = std::max<int64_t>(kMappedTrimBytes, int64_t(FreePhysicalMemory() / 4));
  }
  if (length == 0) return map_ + offset;
  // The end is the region of the last byte, not of the one after it: 4 MiB from offset 1 MiB touch
  // regions 0 to 2.
  for (int64_t r = offset >> kRegionShift; r <= (offset + length - 1) >> kRegionShift; ++r) {
    uint64_t& word = touchedRegions_[size_t(r / 64)];
    const uint64_t bit = uint64_t(1) << (r % 64);
    if (word & bit) continue;
    // Regions count in full however little of them is read. With trimAt_ at 128 MiB, the 65th
    // region lets the pages go and restarts the count. Addresses stay valid, since a shared file
    // mapping faults its pages in again from the file.
    if (touched_ + (int64_t(1) << kRegionShift) > trimAt_) {
      ::madvise(map_, size_t(mapLength_), MADV_DONTNEED);
      std::fill(touchedRegions_.begin(), touchedRegions_.end(), 0);
      touched_ = 0;
    }
    word |= bit;
    touched_ += int64_t(1) << kRegionShift;
  }
  return map_ + offset;
}

bool TOsFile::Sync() {
  if (fd_ < 0) return true;
  if (TOsFiles::Current().Sync(fd_) == 0) return true;
  lastErrno_ = errno;
  return false;
}

int64_t TOsFile::Read(void* buffer, int64_t count) {
  if (fd_ < 0 || count <= 0) return 0;
  const int64_t done = PReadFully(fd_, buffer, count, position_);
  if (done < count) lastErrno_ = errno;
  position_ += done;
  return done;
}

int64_t TOsFile::Write(const void* buffer, int64_t count) {
  if (fd_ < 0 || count <= 0) return 0;
  const int64_t done = PWriteFully(fd_, buffer, count, position_);
  if (done < count) lastErrno_ = errno;
  position_ += done;
  return done;
}

int64_t TOsFile::Seek(int64_t offset, int origin) {
  position_ = SeekTarget(position_, Size(), offset, origin);
  return position_;
}

int64_t TOsFile::Size() const {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : 0;
}

bool TOsFile::SetSize(int64_t size) {
  if (fd_ < 0 || size < 0) return false;
  // Touching a mapped page wholly beyond the end of a shortened file raises SIGBUS.
  if (size < mapLength_) Unmap();  // never leave a mapping past the end
  if (TOsFiles::Current().Truncate(fd_, off_t(size)) == 0) return true;
  lastErrno_ = errno;
  return false;
}

int64_t TOsFile::ReadAt(int64_t offset, const iovec* iov, int count) {
  return TransferAt(offset, iov, count, false);
}

int64_t TOsFile::WriteAt(int64_t offset, const iovec* iov, int count) {
  return TransferAt(offset, iov, count, true);
}

int64_t TOsFile::TransferAt(int64_t offset, const iovec* iov, int count, bool write) {
  if (fd_ < 0) return 0;
  TOsFiles& os = TOsFiles::Current();
  const ssize_t n = write ? os.PWriteV(fd_, iov, count, off_t(offset))
                          : os.PReadV(fd_, iov, count, off_t(offset));
  if (n >= 0 && size_t(n) == TotalLength(iov, count)) return n;
  if (n < 0 && errno != EINTR) {
    lastErrno_ = errno;
    return 0;
  }
  // Short or interrupted: finish piece by piece.
  int64_t done = 0;
  // Starts over from the first piece rather than from where the vectored call stopped; bytes
  // already moved go to the same places again. A piece that comes up short ends the loop, so
  // `done` counts an unbroken run from `offset`.
  for (int i = 0; i < count; ++i) {
    const int64_t length = int64_t(iov[i].iov_len);
    const int64_t moved = write ? PWriteFully(fd_, iov[i].iov_base, length, offset + done)
                                : PReadFully(fd_, iov[i].iov_base, length, offset + done);
    done += moved;
    if (moved < length) {
      lastErrno_ = errno;
      break;
    }
  }
  return done;
}

std::string TOsFile::WriteError() const {
  return "Cannot write to \"" + path_ + "\": " + std::strerror(lastErrno_ != 0 ? lastErrno_ : EIO);
}

}  // namespace kestro

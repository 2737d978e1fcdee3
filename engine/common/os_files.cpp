/*
 * Hands file operations to the POSIX calls through virtual methods and chooses the object they run
 * on: the one given to SetCurrent, or else a single real instance. PathExists, PReadFully and
 * PWriteFully go through Current, so a replacement sees their calls as well. The chosen object
 * sits in a plain pointer without a lock, so it must be set while no other thread is using files.
 */
#include "engine/common/os_files.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace kestro {

namespace {
TOsFiles* current = nullptr;
}  // namespace

int TOsFiles::Open(const std::string& path, int flags, int mode) {
  return ::open(path.c_str(), flags, mode);
}
int TOsFiles::Close(int fd) { return ::close(fd); }
ssize_t TOsFiles::PRead(int fd, void* buffer, size_t count, off_t offset) {
  return ::pread(fd, buffer, count, offset);
}
ssize_t TOsFiles::PWrite(int fd, const void* buffer, size_t count, off_t offset) {
  return ::pwrite(fd, buffer, count, offset);
}
ssize_t TOsFiles::PReadV(int fd, const iovec* iov, int count, off_t offset) {
  return ::preadv(fd, iov, count, offset);
}
ssize_t TOsFiles::PWriteV(int fd, const iovec* iov, int count, off_t offset) {
  return ::pwritev(fd, iov, count, offset);
}
int TOsFiles::Sync(int fd) { return ::fdatasync(fd); }
int TOsFiles::Truncate(int fd, off_t size) { return ::ftruncate(fd, size); }
int TOsFiles::Unlink(const std::string& path) { return ::unlink(path.c_str()); }
int TOsFiles::Rename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str());
}
int TOsFiles::SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int r = ::fsync(fd);
  // close may overwrite errno, so the one from fsync is carried across it.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return r;
}

int TOsFiles::Stat(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st); }
int TOsFiles::LStat(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st); }
int TOsFiles::Access(const std::string& path, int mode) { return ::access(path.c_str(), mode); }
bool TOsFiles::ReadLink(const std::string& path, std::string& text) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    // readlink cuts a long target silently and adds no terminator, so a result that fills the
    // buffer may be incomplete. Only a shorter one is taken: a 256-byte target needs a second
    // round with 512.
    if (size_t(n) < buffer.size()) {
      text.assign(buffer.data(), size_t(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}
int TOsFiles::FChmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int TOsFiles::FChown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

TOsFiles& TOsFiles::Current() {
  // Never destroyed: sessions held in static objects still write out
  // their tables while the program exits.
  static TOsFiles* const real = new TOsFiles;
  return current != nullptr ? *current : *real;
}

void TOsFiles::SetCurrent(TOsFiles* files) { current = files; }

// Stat follows links, so a link whose target is gone gives false, and so does a Stat that fails
// for another reason, such as a folder that may not be searched.
bool PathExists(const std::string& path) {
  struct stat st {};
  return TOsFiles::Current().Stat(path, st) == 0;
}

std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at index 0 is the root itself; cutting before it would leave an empty path. "/a" gives
  // "/", "d/a" gives "d".
  return slash == 0 ? "/" : path.substr(0, slash);
}

int64_t PReadFully(int fd, void* buffer, int64_t count, int64_t offset) {
  TOsFiles& os = TOsFiles::Current();
  int64_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t n = os.PRead(fd, p + done, size_t(count - done), off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // 0 means the end of the file and leaves errno as it was, so a short count alone does not
    // prove an error.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t PWriteFully(int fd, const void* buffer, int64_t count, int64_t offset) {
  TOsFiles& os = TOsFiles::Current();
  int64_t done = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    const ssize_t n = os.PWrite(fd, p + done, size_t(count - done), off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that moves 0 bytes sets no errno, so one is supplied to give the caller a reason.
      if (n == 0) errno = ENOSPC;
      break;
    }
    done += n;
  }
  return done;
}

}  // namespace kestro

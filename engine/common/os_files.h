// The operating system's files, as the engine uses them. Every file the
// engine creates or opens (container parts, table files, the journal,
// temporary and copied files) goes through the current TOsFiles, so that
// tests can put one in that fails the N-th operation or forgets what was
// not synced, as a full disk, a removed drive or a power cut would.
//
// The calls are the POSIX ones: -1 with errno set on failure.
#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

namespace kestro {

class TOsFiles {
 public:
  virtual ~TOsFiles() = default;
  virtual int Open(const std::string& path, int flags, int mode);
  virtual int Close(int fd);
  virtual ssize_t PRead(int fd, void* buffer, size_t count, off_t offset);
  virtual ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset);
  virtual ssize_t PReadV(int fd, const iovec* iov, int count, off_t offset);
  virtual ssize_t PWriteV(int fd, const iovec* iov, int count, off_t offset);
  // fdatasync: the file's bytes (and size) are on the medium.
  virtual int Sync(int fd);
  virtual int Truncate(int fd, off_t size);
  virtual int Unlink(const std::string& path);
  virtual int Rename(const std::string& from, const std::string& to);
  // Makes the folder's entries (created, renamed, removed files) durable.
  virtual int SyncFolder(const std::string& folder);
  // stat, lstat and access(2) of a path.
  virtual int Stat(const std::string& path, struct stat& st);
  virtual int LStat(const std::string& path, struct stat& st);
  virtual int Access(const std::string& path, int mode);
  // The text of a symbolic link; false (errno set) when it is none.
  virtual bool ReadLink(const std::string& path, std::string& text);
  // A file's permission bits and owner (-1 keeps one).
  virtual int FChmod(int fd, mode_t mode);
  virtual int FChown(int fd, uid_t owner, gid_t group);

  // The files in use; the real system's unless a test set another.
  static TOsFiles& Current();
  // Null puts back the real system. The caller keeps `files` alive.
  static void SetCurrent(TOsFiles* files);
};

// Whether anything stands under the name (a link: its target).
bool PathExists(const std::string& path);

// The folder part of a path ("." for a bare name).
std::string FolderOfPath(const std::string& path);

// Transfers at an absolute offset that carry on after short or interrupted
// calls; the bytes done (fewer on an error, with errno set).
int64_t PReadFully(int fd, void* buffer, int64_t count, int64_t offset);
int64_t PWriteFully(int fd, const void* buffer, int64_t count, int64_t offset);

}  // namespace kestro

/*
 * Stands in for the system's file calls, makes chosen ones fail, and simulates a power cut.
 * Operations that may fail ask Fails first, which counts them and decides. Beside the real files,
 * durable_ holds what would survive: Sync records a file's bytes, SyncFolder makes entries and
 * renames in a folder last. renames_ lists renames not yet confirmed that way. PowerCut undoes
 * those, then writes the durable state back over the real files.
 */
#include "tests/support/faulty_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::test {
namespace {

// Reads by explicit offset, so the descriptor's own position is left alone. An error ends the loop
// just as the end of the file does.
std::vector<uint8_t> ReadWhole(int fd) {
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
    at += n;
  }
  return bytes;
}

}  // namespace

// failAt counts from 1; zero or less injects nothing. The object replaces the current TOsFiles
// until it is destroyed, so nested ones must go in reverse order for previous_ to stay valid.
FaultyFiles::FaultyFiles(int64_t failAt, TMode mode, int error)
    : previous_(&TOsFiles::Current()), failAt_(failAt), mode_(mode), error_(error) {
  TOsFiles::SetCurrent(this);
}

FaultyFiles::~FaultyFiles() {
  for (const TRename& r : renames_)
    if (!r.kept.empty()) ::unlink(r.kept.c_str());
  TOsFiles::SetCurrent(previous_);
}

// Calls outside the kind and path filters are not counted, so failAt_ is the number of a matching
// call; a path filter ending in * matches by prefix. With failAt_ 3, Once fails the third call
// alone, the other mode the third and those after it. errno is set as a failing system call would.
bool FaultyFiles::Fails(const char* what, const std::string& path) {
  if (!onlyKind_.empty() && onlyKind_ != what) return false;
  if (!onlyPath_.empty() && path != onlyPath_ &&
      !(onlyPath_.back() == '*' &&
        path.compare(0, onlyPath_.size() - 1, onlyPath_, 0, onlyPath_.size() - 1) == 0))
    return false;
  ++count_;
  bool fails = false;
  if (!healed_ && failAt_ > 0) fails = mode_ == TMode::Once ? count_ == failAt_ : count_ >= failAt_;
  if (fails) errno = error_, injected_ = true;
  static const bool trace = std::getenv("KESTRO_FAULT_TRACE") != nullptr;
  if (trace)
    std::fprintf(stderr, "%lld %s %s%s\n", (long long)count_, what, path.c_str(),
                 fails ? " FAILS" : "");
  return fails;
}

// Sets healed_ for one call, so the operation gets its number and trace line but no fault.
void FaultyFiles::Counts(const char* what, const std::string& path) {
  const bool healed = healed_;
  healed_ = true;
  Fails(what, path);
  healed_ = healed;
}

// Only the first sight of a path counts. A file that was already there is taken as durable with
// its present bytes, while a created one starts with neither bytes nor a lasting entry.
void FaultyFiles::Track(const std::string& path, bool created) {
  if (durable_.count(path) != 0) return;
  TDurable d;
  if (!created) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      d.bytes = ReadWhole(fd);
      ::close(fd);
    }
    d.entryDurable = true;
  }
  durable_[path] = std::move(d);
}

std::string FaultyFiles::PathOf(int fd) const {
  auto it = paths_.find(fd);
  return it == paths_.end() ? std::string() : it->second;
}

int FaultyFiles::Open(const std::string& path, int flags, int mode) {
  if (Fails("open", path)) return -1;
  struct stat st {};
  // Must be asked before the open, which may create the file.
  const bool existed = ::stat(path.c_str(), &st) == 0;
  const int fd = TOsFiles::Open(path, flags, mode);
  if (fd < 0) return fd;
  if (S_ISREG(st.st_mode) || !existed) {
    Track(path, !existed);
    paths_[fd] = path;
  }
  return fd;
}

int FaultyFiles::Close(int fd) {
  paths_.erase(fd);
  return TOsFiles::Close(fd);
}

ssize_t FaultyFiles::PRead(int fd, void* buffer, size_t count, off_t offset) {
  return Fails("read", PathOf(fd)) ? -1 : TOsFiles::PRead(fd, buffer, count, offset);
}
// A write reaches the real file at once but leaves durable_ alone until Sync takes it over.
ssize_t FaultyFiles::PWrite(int fd, const void* buffer, size_t count, off_t offset) {
  return Fails("write", PathOf(fd)) ? -1 : TOsFiles::PWrite(fd, buffer, count, offset);
}
ssize_t FaultyFiles::PReadV(int fd, const iovec* iov, int count, off_t offset) {
  return Fails("read", PathOf(fd)) ? -1 : TOsFiles::PReadV(fd, iov, count, offset);
}
ssize_t FaultyFiles::PWriteV(int fd, const iovec* iov, int count, off_t offset) {
  return Fails("write", PathOf(fd)) ? -1 : TOsFiles::PWriteV(fd, iov, count, offset);
}
int FaultyFiles::Truncate(int fd, off_t size) {
  return Fails("truncate", PathOf(fd)) ? -1 : TOsFiles::Truncate(fd, size);
}

int FaultyFiles::Sync(int fd) {
  if (Fails("sync", PathOf(fd))) return -1;
  // Durability is what this class simulates: the medium is not asked.
  // Read through a descriptor of its own: the caller's may be write-only.
  auto it = paths_.find(fd);
  if (it != paths_.end()) {
    const int reader = ::open(it->second.c_str(), O_RDONLY | O_CLOEXEC);
    durable_[it->second].bytes = ReadWhole(reader >= 0 ? reader : fd);
    if (reader >= 0) ::close(reader);
  }
  return 0;
}

// Removing is counted but never fails: the faults are those of reading,
// writing, syncing, truncating, opening, renaming and changing a mode.
int FaultyFiles::Unlink(const std::string& path) {
  Counts("unlink", path);
  const int r = TOsFiles::Unlink(path);
  if (r == 0) durable_.erase(path);
  return r;
}

int FaultyFiles::Rename(const std::string& from, const std::string& to) {
  if (Fails("rename", from)) return -1;
  std::optional<TDurable> before;
  std::string kept;
  struct stat st {};
  if (::stat(to.c_str(), &st) == 0) {
    Track(to, false);
    before = durable_[to];
    kept = to + ".kept-" + std::to_string(renames_.size());
    // A second link keeps the replaced file alive, so that PowerCut can put back that very file;
    // if linking fails, the bytes saved in before must do.
    if (::link(to.c_str(), kept.c_str()) != 0) kept.clear();
  }
  const int r = TOsFiles::Rename(from, to);
  if (r != 0) {
    if (!kept.empty()) ::unlink(kept.c_str());
    return r;
  }
  renames_.push_back({from, to, before, kept});
  auto it = durable_.find(from);
  if (it != durable_.end()) {
    durable_[to] = std::move(it->second);
    durable_.erase(from);
  } else {
    durable_.erase(to);
  }
  // Open descriptors follow the file to its new name, so a later Sync records under it.
  for (auto& [fd, path] : paths_)
    if (path == from) path = to;
  return r;
}

int FaultyFiles::SyncFolder(const std::string& folder) {
  if (Fails("sync folder", folder)) return -1;
  for (auto& [path, d] : durable_)
    if (FolderOfPath(path) == folder) d.entryDurable = true;
  renames_.erase(std::remove_if(renames_.begin(), renames_.end(),
                                [&](const TRename& r) {
                                  // Once the target's folder is synced the rename can no longer be
                                  // undone, so the link to the replaced file goes too.
                                  if (FolderOfPath(r.to) != folder) return false;
                                  if (!r.kept.empty()) ::unlink(r.kept.c_str());
                                  return true;
                                }),
                 renames_.end());
  return 0;
}

int FaultyFiles::FChmod(int fd, mode_t mode) {
  return Fails("chmod", PathOf(fd)) ? -1 : TOsFiles::FChmod(fd, mode);
}

int FaultyFiles::FChown(int fd, uid_t owner, gid_t group) {
  return Fails("chown", PathOf(fd)) ? -1 : TOsFiles::FChown(fd, owner, group);
}

void FaultyFiles::PowerCut() {
  // Renames the folder never made durable did not happen: the old name
  // holds the file again, the new one what it held before.
  for (auto r = renames_.rbegin(); r != renames_.rend(); ++r) {
    // Newest first, so that chains unwind: after a to b and b to c, c goes back to b before b goes
    // back to a.
    auto moved = durable_.find(r->to);
    if (moved != durable_.end()) {
      durable_[r->from] = moved->second;
      if (::rename(r->to.c_str(), r->from.c_str()) != 0) {
        // Gone since: its durable image is written back below all the same.
      }
    }
    if (r->before) {
      durable_[r->to] = *r->before;
      if (!r->kept.empty() && ::rename(r->kept.c_str(), r->to.c_str()) != 0)
        ::unlink(r->kept.c_str());
    } else {
      // An empty state marks the new name as not having existed, and the loop below removes it.
      durable_[r->to] = TDurable{};
    }
  }
  renames_.clear();
  for (const auto& [path, d] : durable_) {
    // Neither entry nor bytes were made durable, so the file vanishes. One whose entry alone was
    // comes back empty.
    if (!d.entryDurable && !d.bytes) {
      ::unlink(path.c_str());
      continue;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    const std::vector<uint8_t> bytes = d.bytes.value_or(std::vector<uint8_t>());
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::pwrite(fd, bytes.data() + at, bytes.size() - at, off_t(at));
      if (n <= 0) break;
      at += size_t(n);
    }
    // The file was opened without truncation, so the part beyond the durable bytes is cut here:
    // 150 bytes with 100 synced end up as 100.
    if (::ftruncate(fd, off_t(bytes.size())) != 0) {
      // The real file system failed us: nothing better to do in a test.
    }
    ::close(fd);
  }
  // Faults stop, so that reopening the files after the cut runs undisturbed; calls are still
  // counted.
  healed_ = true;
}

}  // namespace kestro::test

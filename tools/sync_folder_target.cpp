// The shared copy in a plain folder (one that a file-sync tool keeps in
// step between machines). A copy's version is its size, time and inode; a
// new copy is written beside it, synced, and renamed over it (linked into
// place when there was none, so that a copy made meanwhile is never
// replaced), under a lock that keeps this machine's programs in turn.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/common/exception.h"
#include "engine/common/unique_fd.h"

#include "organizer/main_logic.h"
#include "tools/sync_target.h"

namespace kestro {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw Exception(what + " \"" + path + "\": " + std::strerror(errno));
}

class TFolderTarget : public TSyncTarget {
 public:
  TFolderTarget(std::string folder, TSyncPorts& ports)
      : folder_(std::move(folder)), file_(folder_ + "/" + kSyncFileName), ports_(ports) {}

  TFetch Fetch(const std::string& knownTag, const std::string& file) override {
    TFetch f;
    const std::optional<std::string> tag = Tag();
    if (!tag) return f;
    f.exists = true;
    f.tag = *tag;
    if (!knownTag.empty() && *tag == knownTag) {
      f.changed = false;
      return f;
    }
    f.bytes = Copy(file_, file, "Reading the shared copy");
    // Replaced while it was read: the next attempt reads the new one.
    if (Tag() != tag) f.tag = "changed while read";
    return f;
  }

  TPut Put(const std::string& file, const std::optional<std::string>& expected) override {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const std::string lockName = folder_ + "/." + kSyncFileName + ".lock";
    TUniqueFd lock(::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) Fail("Cannot lock", lockName);
    while (::flock(lock.get(), LOCK_EX) != 0)
      if (errno != EINTR) Fail("Cannot lock", lockName);
    std::random_device random;
    const std::string temp =
        folder_ + "/." + kSyncFileName + "." + std::to_string(random()) + ".upload";
    TPut put;
    try {
      put.bytes = Copy(file, temp, "Writing the shared copy");
      const std::optional<std::string> now = Tag();
      if (expected ? now != expected : now.has_value()) {
        ::unlink(temp.c_str());
        return put;
      }
      if (!expected) {
        if (::link(temp.c_str(), file_.c_str()) != 0) {
          if (errno != EEXIST) Fail("Cannot write", file_);
          ::unlink(temp.c_str());
          return put;
        }
        ::unlink(temp.c_str());
      } else if (::rename(temp.c_str(), file_.c_str()) != 0) {
        Fail("Cannot write", file_);
      }
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
    TUniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    put.done = true;
    put.tag = Tag().value_or("");
    return put;
  }

 private:
  std::optional<std::string> Tag() const {
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      Fail("Cannot read", file_);
    }
    return std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + "-" + std::to_string(st.st_ino);
  }

  // Copies `from` to a new `to`, synced; the bytes copied.
  int64_t Copy(const std::string& from, const std::string& to, const std::string& what) {
    TUniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) Fail("Cannot open", from);
    struct stat st {};
    ::fstat(in.get(), &st);
    TUniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0) Fail("Cannot write", to);
    std::vector<char> chunk(1 << 20);
    int64_t done = 0;
    for (;;) {
      if (!ports_.Progress(what, done, st.st_size)) throw TUserCancelled();
      const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail("Cannot read", from);
      if (n == 0) break;
      for (ssize_t at = 0; at < n;) {
        const ssize_t w = ::write(out.get(), chunk.data() + at, size_t(n - at));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) Fail("Cannot write", to);
        at += w;
      }
      done += n;
    }
    if (::fsync(out.get()) != 0) Fail("Cannot write", to);
    return done;
  }

  std::string folder_, file_;
  TSyncPorts& ports_;
};

}  // namespace

std::unique_ptr<TSyncTarget> MakeFolderSyncTarget(const std::string& folder, TSyncPorts& ports) {
  return std::make_unique<TFolderTarget>(folder, ports);
}

}  // namespace kestro

#include "engine/common/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/common/exception.h"

namespace kestro {

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& path) {
  if (const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

void WriteFileAtomically(const std::string& target,
                         const std::function<void(const std::function<void(std::string_view)>&)>& fill) {
  const std::string temp = target + ".part";
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0)
    throw Exception("Cannot create file \"" + target + "\". " + std::strerror(errno));
  bool ok = true;
  int error = 0;
  auto write = [&](std::string_view data) {
    while (ok && !data.empty()) {
      const ssize_t w = ::write(out, data.data(), data.size());
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        error = w < 0 ? errno : ENOSPC;
        break;
      }
      data.remove_prefix(size_t(w));
    }
  };
  try {
    fill(write);
  } catch (...) {
    ::close(out);
    std::remove(temp.c_str());
    throw;
  }
  if (ok && ::fsync(out) != 0) ok = false, error = errno;
  if (::close(out) != 0 && ok) ok = false, error = errno;
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) ok = false, error = errno;
  if (!ok) {
    std::remove(temp.c_str());
    throw Exception("Cannot write file \"" + target + "\". " + std::strerror(error));
  }
  SyncFolder(target);
}

void WriteFileAtomically(const std::string& target, std::string_view data) {
  WriteFileAtomically(target, [&](const std::function<void(std::string_view)>& write) { write(data); });
}

}  // namespace kestro

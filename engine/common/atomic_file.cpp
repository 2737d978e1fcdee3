/*
 * Runs a caller's writer against a `.part` file beside the target and renames it over the target
 * only if no step failed. The writer is not told of a failed write: the first error is kept in a
 * local, later pieces are dropped, and the exception comes after the writer returns. The string
 * overload goes through the callback one.
 */
#include "engine/common/atomic_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "engine/common/exception.h"
#include "engine/common/os_files.h"

namespace kestro {

void WriteFileAtomically(const std::string& target,
                         const std::function<void(const std::function<void(std::string_view)>&)>& fill) {
  TOsFiles& os = TOsFiles::Current();
  const std::string temp = target + ".part";
  const int out = os.Open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0)
    throw Exception("Cannot create file \"" + target + "\". " + std::strerror(errno));
  int error = 0;
  int64_t size = 0;
  auto write = [&](std::string_view data) {
    if (error != 0 || data.empty()) return;
    const int64_t done = PWriteFully(out, data.data(), int64_t(data.size()), size);
    size += done;
    // A short write that left errno at 0 counts as EIO, so lost bytes cannot pass as success.
    if (done < int64_t(data.size())) error = errno != 0 ? errno : EIO;
  };
  try {
    fill(write);
  } catch (...) {
    os.Close(out);
    os.Unlink(temp);
    throw;
  }
  if (error == 0 && os.Sync(out) != 0) error = errno;
  // Closes even after an error, to release the descriptor, but keeps the earlier error.
  if (os.Close(out) != 0 && error == 0) error = errno;
  if (error == 0 && os.Rename(temp, target) != 0) error = errno;
  if (error != 0) {
    os.Unlink(temp);
    throw Exception("Cannot write file \"" + target + "\". " + std::strerror(error));
  }
  os.SyncFolder(FolderOfPath(target));
}

void WriteFileAtomically(const std::string& target, std::string_view data) {
  WriteFileAtomically(target, [&](const std::function<void(std::string_view)>& write) { write(data); });
}

}  // namespace kestro

/*
 * Gives tables one file interface over disk files, memory buffers and files inside a container.
 * The base class adds exact-length transfers and the reopening that applies a changed sharing or
 * read-only flag; the subclasses pass reads, writes and seeks on to their backing object. Open
 * reads the flags, so a flag set on an open file takes effect by closing and opening it again.
 * Plain Read and Write report trouble as a short count, which ReadBuffer and WriteBuffer turn into
 * exceptions.
 */
#include "engine/filestores/table_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/common/exception.h"
#include "engine/common/os_files.h"
#include "engine/container/single_file_system.h"

namespace kestro {

// ---- common ----------------------------------------------------------------------

void TAbstractFile::Prefetch(int64_t offset, int64_t count) {
  const uint8_t* bytes = Bytes();
  // Keeps the address inside the buffer: an offset equal to Size() is already past the last byte.
  // The count only has to be positive, since just the memory at the start is asked for.
  if (bytes == nullptr || offset < 0 || count <= 0 || offset >= Size()) return;
  __builtin_prefetch(bytes + offset);
}

void TAbstractFile::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count)
    throw Exception("TAbstractFile.ReadBuffer - Stream read error");
}

void TAbstractFile::WriteBuffer(const void* buffer, int64_t count) {
  // A count of 0 must not reach Write, where it truncates: at position 100 of a 500-byte disk
  // file, Write(p, 0) leaves 100 bytes, while WriteBuffer(p, 0) leaves all 500.
  if (count != 0 && Write(buffer, count) != count)
    throw Exception("TAbstractFile.WriteBuffer - Stream write error");
}

// Memory files are left alone, since their Open(false) throws. The position is saved before Close
// gives up the handle. If the new open fails, nothing is raised and the file stays closed, which
// IsOpen() shows.
void TAbstractFile::Reopen() {
  if (!open_ || !ReopensOnFlagChange()) return;
  const int64_t at = Position();
  Close();
  if (Open(false)) Seek(at, 0);
}

void TAbstractFile::SetExclusive(bool v) {
  if (exclusive_ == v) return;
  // Stored before Reopen, because Open takes the sharing from this field.
  exclusive_ = v;
  Reopen();
}

void TAbstractFile::SetReadOnly(bool v) {
  if (readOnly_ == v) return;
  readOnly_ = v;
  Reopen();
}

// ---- disk -------------------------------------------------------------------------

bool TDiskFile::Open(bool create) {
  Close();
  // Deny-none or exclusive sharing; an exclusive holder keeps everyone out.
  TOsFile::TOpen how;
  how.create = create;
  // Creating needs write access, so readOnly_ is ignored for the open itself; Write and SetSize
  // still refuse while it is set.
  how.readOnly = readOnly_ && !create;
  how.exclusive = exclusive_;
  if (!file_.Open(name_, how)) return false;
  if (create && temporary_) TOsFiles::Current().Unlink(name_);  // gone when closed
  open_ = true;
  return true;
}

void TDiskFile::Close() {
  file_.Close();
  open_ = false;
}

void TDiskFile::Flush() {
  if (!file_.IsOpen() || readOnly_) return;
  if (!file_.Sync()) throw Exception(file_.WriteError());
}

int64_t TDiskFile::Write(const void* buffer, int64_t count) {
  // A refused write returns 0, which WriteBuffer reports as an error for any count but 0.
  if (readOnly_ || count < 0) return 0;
  if (count == 0) {
    if (!file_.SetSize(file_.Position())) throw Exception(file_.WriteError());
    return 0;
  }
  return file_.Write(buffer, count);
}

// ---- memory ---------------------------------------------------------------------

bool TMemoryFile::Open(bool create) {
  if (!create)
    throw Exception("TMemoryFile.Open - File cannot be open, only creation is available.");
  // Close leaves the bytes in place; they are dropped here, when the file is created anew.
  bytes_.Clear();
  open_ = true;
  return true;
}

// ---- container --------------------------------------------------------------------

TVSFSFile::~TVSFSFile() { Close(); }

bool TVSFSFile::Open(bool create) {
  Close();
  const uint16_t sharing = exclusive_ ? fmShareExclusive : fmShareDenyNone;
  const uint16_t mode =
      create ? uint16_t(fmCreate) : uint16_t((readOnly_ ? fmOpenRead : fmOpenReadWrite) | sharing);
  handle_ = container_.FileOpen(name_, mode);
  // A negative handle means the container refused the open, and the other methods test for it.
  open_ = handle_ >= 0;
  return open_;
}

void TVSFSFile::Close() {
  if (handle_ >= 0) container_.FileClose(handle_);
  // Reset so that a second Close, such as the destructor's after an explicit one, does not close
  // the handle twice.
  handle_ = -1;
  open_ = false;
}

// Flushes the whole container, not just this file, and needs no open handle.
void TVSFSFile::Flush() { container_.Flush(); }

void TVSFSFile::Prefetch(int64_t offset, int64_t count) {
  if (handle_ >= 0) container_.FilePrefetch(handle_, offset, count);
}

int64_t TVSFSFile::Read(void* buffer, int64_t count) {
  return handle_ < 0 ? 0 : container_.FileRead(handle_, buffer, count);
}

int64_t TVSFSFile::Write(const void* buffer, int64_t count) {
  if (handle_ < 0 || readOnly_) return 0;
  if (count == 0) {
    container_.FileSetSize(handle_, Position());
    return 0;
  }
  return container_.FileWrite(handle_, buffer, count);
}

int64_t TVSFSFile::Seek(int64_t offset, int origin) {
  return handle_ < 0 ? 0 : container_.FileSeek(handle_, offset, origin);
}

int64_t TVSFSFile::Position() const {
  // Seeking by 0 from the current position (origin 1) returns it without moving; the cast is
  // needed because FileSeek is not const.
  return handle_ < 0 ? 0 : const_cast<TVSingleFileSystem&>(container_).FileSeek(handle_, 0, 1);
}

int64_t TVSFSFile::Size() const { return handle_ < 0 ? 0 : container_.FileSize(handle_); }

bool TVSFSFile::SetSize(int64_t size) {
  // The container returns the size it reached, so anything but the requested size is a failure.
  return handle_ >= 0 && !readOnly_ && container_.FileSetSize(handle_, size) == size;
}

}  // namespace kestro

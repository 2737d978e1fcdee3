/*
 * Opens, flushes and writes the disk and memory parts, and adds transfers that either move all the
 * bytes asked for or raise. The checked transfers sit on the virtual Read and Write, so both kinds
 * of part share them.
 */
#include "engine/container/part_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/common/exception.h"

namespace kestro {

void TVSFSAbstractFile::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count)
    throw Exception("TVSFSAbstractFile.ReadBuffer - Stream read error");
}

void TVSFSAbstractFile::WriteBuffer(const void* buffer, int64_t count) {
  // A count of 0 must not reach Write, which would truncate a disk part at its position.
  if (count != 0 && Write(buffer, count) != count)
    throw Exception("TVSFSAbstractFile.WriteBuffer - Stream write error");
}

// ---- disk -------------------------------------------------------------------

bool TVSFSDiskFile::Open(bool create) {
  TOsFile::TOpen how;
  how.create = create;
  how.readOnly = readOnly_ && !create;
  how.exclusive = exclusive_;
  how.denyWrite = true;
  if (!file_.Open(name_, how)) return false;
  // A created part is writable whatever was asked; left set, the flag would make Write, SetSize
  // and Flush do nothing.
  if (create) readOnly_ = false;
  return true;
}

void TVSFSDiskFile::Flush() {
  if (!file_.IsOpen() || readOnly_) return;
  if (!file_.Sync()) throw Exception(file_.WriteError());
}

int64_t TVSFSDiskFile::Write(const void* buffer, int64_t count) {
  if (readOnly_) return 0;
  if (count == 0) {
    if (!file_.SetSize(file_.Position())) throw Exception(file_.WriteError());
    return 0;
  }
  return file_.Write(buffer, count);
}

// ---- memory -----------------------------------------------------------------

bool TVSFSMemoryFile::Open(bool create) {
  if (!create)
    throw Exception("TVSFSMemoryFile.Open - File cannot be open, only creation is available.");
  bytes_.Clear();
  return true;
}

}  // namespace kestro

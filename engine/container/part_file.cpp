#include "engine/container/part_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/common/exception.h"

namespace kestro {

namespace {

size_t TotalLength(const iovec* iov, int count) {
  size_t n = 0;
  for (int i = 0; i < count; ++i) n += iov[i].iov_len;
  return n;
}

}  // namespace

void TVSFSAbstractFile::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count)
    throw Exception("TVSFSAbstractFile.ReadBuffer - Stream read error");
}

void TVSFSAbstractFile::WriteBuffer(const void* buffer, int64_t count) {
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

int64_t TVSFSMemoryFile::ReadAt(int64_t offset, const iovec* iov, int count) {
  int64_t done = 0;
  for (int i = 0; i < count && offset + done < Size(); ++i) {
    const int64_t n = std::min<int64_t>(int64_t(iov[i].iov_len), Size() - offset - done);
    std::memcpy(iov[i].iov_base, data_.data() + offset + done, size_t(n));
    done += n;
  }
  return done;
}

int64_t TVSFSMemoryFile::WriteAt(int64_t offset, const iovec* iov, int count) {
  const int64_t total = int64_t(TotalLength(iov, count));
  if (offset + total > Size()) data_.resize(size_t(offset + total));
  int64_t done = 0;
  for (int i = 0; i < count; ++i) {
    std::memcpy(data_.data() + offset + done, iov[i].iov_base, iov[i].iov_len);
    done += int64_t(iov[i].iov_len);
  }
  return done;
}

// ---- memory -----------------------------------------------------------------

bool TVSFSMemoryFile::Open(bool create) {
  if (!create) throw Exception("TVSFSMemoryFile.Open - File cannot be open, only creation is available.");
  data_.clear();
  position_ = 0;
  return true;
}

int64_t TVSFSMemoryFile::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= Size()) return 0;
  const int64_t n = std::min(count, Size() - position_);
  std::memcpy(buffer, data_.data() + position_, size_t(n));
  position_ += n;
  return n;
}

int64_t TVSFSMemoryFile::Write(const void* buffer, int64_t count) {
  if (count == 0) {
    if (position_ < Size()) data_.resize(size_t(position_));
    return 0;
  }
  if (count < 0) return 0;
  if (position_ + count > Size()) data_.resize(size_t(position_ + count));
  std::memcpy(data_.data() + position_, buffer, size_t(count));
  position_ += count;
  return count;
}

int64_t TVSFSMemoryFile::Seek(int64_t offset, int origin) {
  const int64_t base = origin == 0 ? 0 : origin == 1 ? position_ : Size();
  position_ = base + offset;
  return position_;
}

bool TVSFSMemoryFile::SetSize(int64_t size) {
  if (size < 0) return false;
  data_.resize(size_t(size));
  return true;
}

}  // namespace kestro

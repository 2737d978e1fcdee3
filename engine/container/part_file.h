// The part files that carry a container stream: disk files and memory
// buffers with one interface. Not thread-safe; users hold the engine lock.
// A part opened for writing denies writing to other processes (see
// TOsFile), so a database open read-write keeps others to reading only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/uio.h>

#include "engine/common/memory_file.h"
#include "engine/common/os_file.h"
#include "engine/common/os_files.h"

namespace kestro {

class TVSFSAbstractFile {
 public:
  explicit TVSFSAbstractFile(std::string name) : name_(std::move(name)) {}
  virtual ~TVSFSAbstractFile() = default;

  const std::string& Name() const { return name_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v) { readOnly_ = v; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool v) { exclusive_ = v; }

  virtual bool Open(bool create) = 0;
  virtual void Close() = 0;
  virtual void Flush() = 0;
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // A write of 0 bytes truncates the file at the position.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Size() const = 0;
  virtual bool SetSize(int64_t size) = 0;
  // Scatter/gather at an absolute offset, without moving the position;
  // the bytes transferred.
  virtual int64_t ReadAt(int64_t offset, const iovec* iov, int count) = 0;
  virtual int64_t WriteAt(int64_t offset, const iovec* iov, int count) = 0;
  // The bytes [offset, offset + length) in memory, valid until the next
  // write, size change or close; nullptr where the file cannot say.
  virtual const uint8_t* Mapped(int64_t /*offset*/, int64_t /*length*/) { return nullptr; }

  // Raise "TVSFSAbstractFile.ReadBuffer/WriteBuffer - Stream ... error" on
  // short transfers.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);

 protected:
  std::string name_;
  bool readOnly_ = false;
  bool exclusive_ = false;
};

class TVSFSDiskFile : public TVSFSAbstractFile {
 public:
  using TVSFSAbstractFile::TVSFSAbstractFile;

  // Create always replaces; open needs an existing file.
  bool Open(bool create) override;
  void Close() override { file_.Close(); }
  // Raises the file system's error when the bytes cannot be made durable.
  void Flush() override;
  int64_t Read(void* buffer, int64_t count) override { return file_.Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override { return file_.Seek(offset, origin); }
  int64_t Position() const override { return file_.Position(); }
  int64_t Size() const override { return file_.Size(); }
  bool SetSize(int64_t size) override { return !readOnly_ && file_.SetSize(size); }
  int64_t ReadAt(int64_t offset, const iovec* iov, int count) override {
    return file_.ReadAt(offset, iov, count);
  }
  int64_t WriteAt(int64_t offset, const iovec* iov, int count) override {
    return readOnly_ ? 0 : file_.WriteAt(offset, iov, count);
  }
  // A read-only shared mapping of the file, extended as the file grows, so
  // page runs are checked and copied straight from the page cache.
  const uint8_t* Mapped(int64_t offset, int64_t length) override {
    return file_.Mapped(offset, length);
  }
  // The last Open failed because another process holds the file.
  bool Locked() const { return file_.Locked(); }

 private:
  TOsFile file_;
};

class TVSFSMemoryFile : public TVSFSAbstractFile {
 public:
  using TVSFSAbstractFile::TVSFSAbstractFile;

  // Memory parts can only be created.
  bool Open(bool create) override;
  void Close() override {}
  void Flush() override {}
  int64_t Read(void* buffer, int64_t count) override { return bytes_.Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override { return bytes_.Write(buffer, count); }
  int64_t Seek(int64_t offset, int origin) override { return bytes_.Seek(offset, origin); }
  int64_t Position() const override { return bytes_.Position(); }
  int64_t Size() const override { return bytes_.Size(); }
  bool SetSize(int64_t size) override { return bytes_.SetSize(size); }
  int64_t ReadAt(int64_t offset, const iovec* iov, int count) override {
    return bytes_.ReadAt(offset, iov, count);
  }
  int64_t WriteAt(int64_t offset, const iovec* iov, int count) override {
    return bytes_.WriteAt(offset, iov, count);
  }
  const uint8_t* Mapped(int64_t offset, int64_t length) override {
    return offset >= 0 && length >= 0 && offset + length <= Size() ? bytes_.Data() + offset
                                                                   : nullptr;
  }

 private:
  TMemoryBytes bytes_;
};

}  // namespace kestro

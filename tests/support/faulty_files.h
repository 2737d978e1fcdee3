// Operating-system files that go wrong on purpose: the N-th operation fails
// as a full disk or a removed drive would, or the power goes at the N-th
// operation and every write since each file's last sync is lost.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/os_files.h"

namespace kestro::test {

class FaultyFiles : public TOsFiles {
 public:
  enum class TMode {
    // Only the N-th operation fails (a passing glitch).
    Once,
    // The N-th and every later operation fail (the drive is gone).
    Persistent,
    // The N-th and every later operation fail, and PowerCut() then puts
    // every file back as it was at its last sync.
    PowerLoss,
  };

  // Installs itself as the current file layer; the one before comes back
  // when it goes. With `failAt` 0 nothing fails (operations are counted).
  FaultyFiles(int64_t failAt, TMode mode, int error = EIO);
  ~FaultyFiles() override;

  // Operations counted so far, and whether one was made to fail.
  int64_t Operations() const { return count_; }
  bool Reached() const { return injected_; }
  // Counts and fails only the operations of one kind ("open", "read",
  // "write", "truncate", "sync", "sync folder", "rename", "chmod",
  // "chown"; empty: any) on one path (empty: any; ending in "*": any path
  // that starts with what comes before it); the others pass.
  void Only(std::string kind, std::string path = {}) {
    onlyKind_ = std::move(kind);
    onlyPath_ = std::move(path);
  }
  // Stops failing (the drive is back).
  void Heal() { healed_ = true; }
  // The power comes back: files written since their last sync lose what
  // was written (a file never synced goes, unless its folder was synced,
  // when it stays empty), and a rename whose folder was not synced since
  // is undone; then it stops failing.
  void PowerCut();

  int Open(const std::string& path, int flags, int mode) override;
  int Close(int fd) override;
  ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) override;
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset) override;
  ssize_t PReadV(int fd, const iovec* iov, int count, off_t offset) override;
  ssize_t PWriteV(int fd, const iovec* iov, int count, off_t offset) override;
  int Sync(int fd) override;
  int Truncate(int fd, off_t size) override;
  int Unlink(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int SyncFolder(const std::string& folder) override;
  int FChmod(int fd, mode_t mode) override;
  int FChown(int fd, uid_t owner, gid_t group) override;

 private:
  // Counts an operation; true when it fails (errno is set). With
  // KESTRO_FAULT_TRACE set, every operation is printed.
  bool Fails(const char* what, const std::string& path);
  // Counts an operation that never fails.
  void Counts(const char* what, const std::string& path);
  // The last synced content of a file; nullopt while it was never synced.
  struct TDurable {
    std::optional<std::vector<uint8_t>> bytes;
    bool entryDurable = false;  // its folder was synced after it was made
  };
  void Track(const std::string& path, bool created);
  std::string PathOf(int fd) const;

  TOsFiles* previous_;
  int64_t failAt_;
  TMode mode_;
  int error_;
  int64_t count_ = 0;
  bool healed_ = false;
  bool injected_ = false;
  std::string onlyKind_, onlyPath_;
  std::map<int, std::string> paths_;
  std::map<std::string, TDurable> durable_;
  // Renames not yet made durable by a sync of their folder, with what the
  // new name held before (nullopt: nothing), kept as a hard link so that
  // the file comes back with its mode and owner.
  struct TRename {
    std::string from, to;
    std::optional<TDurable> before;
    std::string kept;
  };
  std::vector<TRename> renames_;
};

}  // namespace kestro::test

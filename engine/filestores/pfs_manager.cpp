/*
 * Keeps the open file stores in one vector and hands out raw pointers to them, which stay valid
 * until Release or Clear drops the store. GetPFSHandle looks a store up first and makes it on a
 * miss; for a container it settles before the open whether it must be read-only. CreateDatabase
 * puts a new container in place of a registered one of the same name. The write-out calls act on a
 * container that is already registered. The methods that touch the vector take the re-entrant lock
 * themselves, so one can call another while holding it.
 */
#include "engine/filestores/pfs_manager.h"

#include <algorithm>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/common/exception.h"
#include "engine/common/os_files.h"
#include "engine/common/text.h"
#include "engine/container/free_space.h"
#include "engine/container/part_file.h"

namespace kestro {
namespace {

// A database file that cannot be opened for writing with others kept to
// reading, or is read-only on disk, opens read-only.
bool MustOpenReadOnly(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return true;
  // access() alone is not enough: for root it grants writing even on a file of mode 0444, so the
  // write bits are tested too (0444 & 0222 is 0, hence read-only).
  if (::access(path.c_str(), W_OK) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return true;
  // Every write-out first makes a journal beside the file: a folder that
  // cannot be written makes the file read-only.
  struct stat folder {};
  const std::string dir = FolderOfPath(path);
  if (::stat(dir.c_str(), &folder) != 0 || ::access(dir.c_str(), W_OK) != 0 ||
      (folder.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return true;
  // Sets the mode the file already has, which changes no permission but succeeds only for the
  // owner or a privileged user; a file merely writable through its group therefore opens
  // read-only. The mask drops the file type bits: 0100644 becomes 0644.
  if (::chmod(path.c_str(), st.st_mode & 07777) != 0) return true;
  TOsFile probe;
  TOsFile::TOpen how;
  how.denyWrite = true;
  return !probe.Open(path, how);
}

}  // namespace

bool HeldByAnotherProgram(const std::string& path) {
  // Opening to write with others kept from writing is what a writer holds.
  TOsFile probe;
  TOsFile::TOpen how;
  how.denyWrite = true;
  // A failed open counts only when the probe reports a lock; a failure for another reason gives
  // false.
  return !probe.Open(path, how) && probe.Locked();
}

TPFSManager& TPFSManager::Instance() {
  // Never destroyed: database objects still connected at exit release
  // their stores from the session list's destructor, which may run later.
  static TPFSManager* manager = new TPFSManager;
  return *manager;
}

// Takes no lock itself, so callers must hold lock_. Mode is part of the key: one name can have a
// store in several modes at once.
TAbstractPlainFileSystem* TPFSManager::Find(const std::string& name, TFileStoreMode mode) const {
  // Directory stores keep their name with a trailing "/".
  auto bare = [](std::string_view n) {
    // Strips one slash from both sides of the comparison, so "data" finds "data/"; the length test
    // keeps the root "/" from becoming empty.
    return n.size() > 1 && n.back() == '/' ? n.substr(0, n.size() - 1) : n;
  };
  for (const auto& s : stores_)
    if (s->Mode() == mode && SameTextAscii(bare(s->Name()), bare(name))) return s.get();
  return nullptr;
}

// Builds a store without registering it; GetPFSHandle does that once nothing has thrown. Only the
// container case reads or changes readOnly.
std::unique_ptr<TAbstractPlainFileSystem> TPFSManager::Make(const std::string& name,
                                                            const std::string& password,
                                                            bool inMemory, bool& readOnly,
                                                            TFileStoreMode mode) {
  switch (mode) {
    case fsmDirectory:
      return std::make_unique<TDiskPlainFileSystem>(name);
    case fsmMemory:
      return std::make_unique<TMemoryPlainFileSystem>(name);
    case fsmTemporary:
      return std::make_unique<TTemporaryPlainFileSystem>(name);
    case fsmContainer: {
      // A missing file gives nullptr, never a new container, and this holds for inMemory too: a
      // container without a file enters the list through CreateDatabase alone.
      if (::access(name.c_str(), F_OK) != 0) return nullptr;
      if (!readOnly) readOnly = MustOpenReadOnly(name);
      // An existing container's own geometry applies; dfmNormal only sets
      // the directory threshold.
      const TFileModeGeometry g = GeometryOf(dfmNormal);
      SetDirectoryWholeExtentThreshold(g.extentPageCount);
      // A reader lets others read and write, while a writer keeps other writers out, matching the
      // sharing that MustOpenReadOnly has just probed.
      const uint16_t openMode = readOnly ? uint16_t(fmOpenRead | fmShareDenyNone)
                                         : uint16_t(fmOpenReadWrite | fmShareDenyWrite);
      auto container = std::make_unique<TVSingleFileSystem>(name, -1, g.extentPageCount, g.pageSize,
                                                            password, inMemory, openMode);
      return std::make_unique<TVSFSPlainFileSystem>(name, std::move(container));
    }
    default:
      throw Exception("TPFSManager.GetPFSHandle - Unsuuported file store mode.");
  }
}

TAbstractPlainFileSystem* TPFSManager::GetPFSHandle(const std::string& name,
                                                    const std::string& password, TDatabaseFileMode,
                                                    bool inMemory, bool& readOnly,
                                                    TFileStoreMode mode) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A hit returns the store as it was first opened, so for a container the caller's readOnly is
  // overwritten with the store's real state.
  if (TAbstractPlainFileSystem* existing = Find(name, mode)) {
    if (mode == fsmContainer) readOnly = existing->ReadOnly();
    return existing;
  }
  // Tested before the try block so that the exception reaches the caller; the handler below turns
  // a std::exception into nullptr.
  if (mode < fsmDirectory || mode > fsmTemporary)
    throw Exception("TPFSManager.GetPFSHandle - Unsuuported file store mode.");
  try {
    std::unique_ptr<TAbstractPlainFileSystem> store =
        Make(name, password, inMemory, readOnly, mode);
    if (!store) return nullptr;
    if (mode == fsmContainer) readOnly = store->ReadOnly();
    stores_.push_back(std::move(store));
    // The vector holds pointers, so this address survives later growth of stores_.
    return stores_.back().get();
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool TPFSManager::CreateDatabase(const std::string& name, const std::string& password,
                                 TDatabaseFileMode fileMode, bool inMemory, std::string* error) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Outside the try block: if the old container's last write-out fails, that raises from here
  // instead of returning false with a message.
  Release(name);
  try {
    const TFileModeGeometry g = GeometryOf(fileMode);
    SetDirectoryWholeExtentThreshold(g.extentPageCount);
    auto container = std::make_unique<TVSingleFileSystem>(name, -1, g.extentPageCount, g.pageSize,
                                                          password, inMemory, fmCreate);
    stores_.push_back(std::make_unique<TVSFSPlainFileSystem>(name, std::move(container)));
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
  // A disk container is dropped again, so the next GetPFSHandle opens it with the usual sharing
  // checks. An in-memory one must stay registered, because the store is what holds its content.
  if (!inMemory) Release(name);
  return true;
}

bool TPFSManager::HoldsMemoryContainer(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return Find(name, fsmContainer) != nullptr;
}

// The cast holds because both places that register an fsmContainer store, GetPFSHandle through
// Make and CreateDatabase, build a TVSFSPlainFileSystem.
void TPFSManager::HoldWriteOuts(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (auto& s : stores_)
    if (s->Mode() == fsmContainer && SameTextAscii(s->Name(), name))
      static_cast<TVSFSPlainFileSystem&>(*s).Container().PageFile().Carrier().HoldWriteOuts();
}

void TPFSManager::ReleaseWriteOuts(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (auto& s : stores_)
    if (s->Mode() == fsmContainer && SameTextAscii(s->Name(), name)) {
      TVSingleFileSystem& container = static_cast<TVSFSPlainFileSystem&>(*s).Container();
      // The hold has to end before the flush, which is meant to carry the gathered changes to the
      // file.
      container.PageFile().Carrier().ReleaseWriteOuts();
      container.Flush();  // the tables' logs, the directory and the pages: one unit
    }
}

void TPFSManager::AbandonWriteOuts(const std::string& name, const std::string& reason) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (auto& s : stores_)
    if (s->Mode() == fsmContainer && SameTextAscii(s->Name(), name))
      static_cast<TVSFSPlainFileSystem&>(*s).Container().PageFile().Carrier().AbandonWriteOuts(
          reason);
}

// Works in three steps: flush, erase, then raise. Stores of other modes under the same name stay,
// and a name with no container does nothing.
void TPFSManager::Release(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The container's last write-out happens here, where its failure can be
  // raised; the store goes all the same.
  std::exception_ptr failed;
  for (auto& s : stores_)
    if (s->Mode() == fsmContainer && SameTextAscii(s->Name(), name)) {
      try {
        static_cast<TVSFSPlainFileSystem&>(*s).Container().Flush();
      } catch (...) {
        // Keeps the first failure and lets the loop go on.
        if (!failed) failed = std::current_exception();
      }
    }
  stores_.erase(std::remove_if(stores_.begin(), stores_.end(),
                               [&](const auto& s) {
                                 return s->Mode() == fsmContainer && SameTextAscii(s->Name(), name);
                               }),
                stores_.end());
  // Raised only after the erase, so even after a failure the name is free to be opened again.
  if (failed) std::rethrow_exception(failed);
}

// Drops stores of every mode without the explicit Flush that Release makes, so pointers from
// GetPFSHandle are invalid afterwards.
void TPFSManager::Clear() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  stores_.clear();
}

}  // namespace kestro

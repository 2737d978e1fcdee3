/*
 * Connects database objects to handles that are shared by directory, memory name or file name.
 * Open finds or creates a handle in a process-wide list and registers the database with it; a
 * handle frees itself once its last database and dataset are gone. A database can also borrow a
 * handle, and then Close just drops the pointer. Datasets reach their files through the handle,
 * which picks a container, directory or memory store from TPFSManager. The handle list and the
 * handles' own lists are changed under DbListLock.
 */
#include "engine/dataset/database.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/common/exception.h"
#include "engine/container/single_file_system.h"
#include "engine/dataset/table_list.h"
#include "engine/filestores/pfs_manager.h"
#include "engine/tables/data_manager.h"

namespace kestro {
namespace {

std::vector<TVellDatabaseManager*>& HandleList() {
  static auto* handles = new std::vector<TVellDatabaseManager*>;  // outlives the session list
  return *handles;
}

bool SameText(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}
bool IsMemoryName(const std::string& name) { return SameText(name, "MEMORY"); }

template <typename T>
void Erase(std::vector<T*>& v, T* x) {
  v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

}  // namespace

// ---- database object ----------------------------------------------------------------

TVellDatabase::TVellDatabase(std::string componentName, TVellSession* session, const void* owner)
    : componentName_(std::move(componentName)), owner_(owner) {
  session_ = session != nullptr ? session : &TVellSessionList::Instance().DefaultSession();
  sessionName_ = session_->SessionName();
  session_->AddDatabase(this);
  // Objects a session makes for its datasets belong to it, not to a form.
  if (owner_ != nullptr && owner_ != session) RegisterOwnedComponent(this);
}

TVellDatabase::~TVellDatabase() {
  UnregisterOwnedComponent(this);
  destroying_ = true;
  try {
    Close();
  } catch (...) {
  }
  if (session_ != nullptr) session_->RemoveDatabase(this);
}

void TVellDatabase::Raise(int code, std::vector<VArg> args) const {
  throw VTblException(code, componentName_, args);
}

void TVellDatabase::SetConnected(bool connected) {
  if (connected == Connected()) return;
  connected ? Open() : Close();
}

void TVellDatabase::SetDatabaseName(const std::string& name) {
  if (Connected()) Raise(1080);
  ValidateName(name);
  name_ = name;
}

void TVellDatabase::SetDatabaseFileName(const std::string& name) {
  Close();
  fileName_ = name;
  // Open looks at the directory before the file name, so a directory left over would hide the new
  // file.
  if (!name.empty()) directory_.clear();
}

void TVellDatabase::SetInMemory(bool v) {
  if (Connected()) Raise(1080);
  inMemory_ = v;
}

void TVellDatabase::SetKeepConnection(bool v) {
  keepConnection_ = v;
  // Switching this off closes the database at once if no reference or dataset still uses it.
  if (!v && refCount_ == 0 && datasets_.empty()) Close();
}

void TVellDatabase::SetSessionName(const std::string& name) {
  if (Connected()) Raise(1080);
  sessionName_ = name;
  // An unknown session name is just remembered here; CheckSession resolves it when the database is
  // opened.
  if (TVellSession* s = TVellSessionList::Instance().FindSession(name);
      s != nullptr && s != session_) {
    if (session_ != nullptr) session_->RemoveDatabase(this);
    session_ = s;
    s->AddDatabase(this);
  }
}

bool TVellDatabase::PrepareTableRecords(const std::string& table, uint64_t millis, size_t most) {
  if (handle_ == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(TableListLock());
  // Looks up a table of this handle rather than opening one: without a match the answer is false.
  TVellDataManager* t = FindTableHandle(table, handle_);
  return t != nullptr && t->PrepareRecords(millis, most);
}

bool TVellDatabase::Encrypted() const {
  return !fileName_.empty() && ::access(fileName_.c_str(), F_OK) == 0 &&
         TVSingleFileSystem::IsFileEncrypted(fileName_);
}

void TVellDatabase::ValidateName(const std::string& name) {
  if (name.empty() || session_ == nullptr) return;
  TVellDatabase* other = session_->FindDatabase(name, fileName_);
  // No clash if the name is free, is this database's own, or both sides share their handle.
  if (other == nullptr || other == this || (other->handleShared_ && handleShared_)) return;
  // A name can be taken over only from a temporary database that nobody references. It is closed
  // and removed from the session first, because erasing it from the session's temporaries drops
  // its owner.
  if (!other->temporary_ || other->refCount_ != 0) Raise(1082, {name});
  other->Close();
  session_->RemoveDatabase(other);
  session_->temporaries_.erase(
      std::remove_if(session_->temporaries_.begin(), session_->temporaries_.end(),
                     [other](const auto& p) { return p.get() == other; }),
      session_->temporaries_.end());
}

void TVellDatabase::CheckSession() {
  TVellSession& s = TVellSessionList::Instance().GetSession(sessionName_);
  if (&s != session_) {
    if (session_ != nullptr) session_->RemoveDatabase(this);
    session_ = &s;
    s.AddDatabase(this);
    try {
      ValidateName(name_);
    } catch (...) {
      // The move to the new session stays, but without the clashing name.
      name_.clear();
      throw;
    }
  }
  s.SetActive(true);
}

void TVellDatabase::Open() {
  if (Connected()) return;
  if (name_.empty() && !temporary_) Raise(1081);
  CheckSession();
  if (handleShared_)
    for (TVellDatabase* d : session_->Databases())
      if (d != this && d->Connected() && d->handleShared_ && SameText(d->name_, name_)) {
        // Takes over the handle of an open database of the same name. The handle is not told about
        // this one, so `borrowed_` must keep Close from disconnecting it.
        handle_ = d->handle_;
        borrowed_ = true;
        return;
      }
  session_->Lock();
  // Releases the session lock on each way out, including the exceptions below. It keeps the
  // session pointer that was locked.
  struct Unlock {
    TVellSession* s;
    ~Unlock() { s->Unlock(); }
  } unlock{session_};
  // A name with a colon or slash is itself a path: "/data/shop" becomes the directory and wins
  // over any file name.
  if (name_.find(':') != std::string::npos || name_.find('\\') != std::string::npos ||
      name_.find('/') != std::string::npos)
    directory_ = name_;
  if (!directory_.empty()) {
    struct stat st {};
    if (::stat(directory_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw Exception("TVellDatabase.Open - Directory \"" + directory_ + "\" doesn't exist.");
    AttachHandle();
    return;
  }
  if (!fileName_.empty()) {
    // The path serves as the handle's key, so "./a/../x.db" and "x.db" have to end up as the same
    // text to share one handle.
    fileName_ = std::filesystem::absolute(fileName_).lexically_normal().string();
    // An in-memory database exists while the registry holds its container.
    const bool exists = inMemory_ ? TPFSManager::Instance().HoldsMemoryContainer(fileName_)
                                  : ::access(fileName_.c_str(), F_OK) == 0;
    // CreateDatabase attaches a handle of its own and detaches it again, so the database still has
    // to be attached afterwards.
    if (!exists) CreateDatabase(fileName_);
    AttachHandle();
    if (!Encrypted()) password_.clear();
    // Without a store the container could not be opened. The handle is let go before the
    // exception, so a failed Open leaves nothing attached.
    if (handle_->GetFileStore(2) == nullptr) {
      DetachHandle();
      throw Exception("TVellDatabase.Open - Invalid password or corrupted database file.");
    }
    return;
  }
  // Neither a directory nor a file: the name MEMORY leads here.
  AttachHandle();
}

void TVellDatabase::Close() {
  // Makes a second call harmless, such as the one from the destructor.
  if (!Connected()) return;
  // Closing a dataset unbinds it: walk a copy, newest first.
  closing_ = true;
  const std::vector<TVellDatasetLink*> bound = datasets_;
  try {
    // Closing one dataset may unbind others, so each is looked up in the live list before it is
    // touched. If one fails to close, the exception leaves the database connected with those that
    // remain.
    for (auto it = bound.rbegin(); it != bound.rend(); ++it)
      if (std::find(datasets_.begin(), datasets_.end(), *it) != datasets_.end() &&
          (*it)->DatasetActive())
        (*it)->CloseDataset();
  } catch (...) {
    closing_ = false;
    throw;
  }
  closing_ = false;
  datasets_.clear();
  // Closed even when the last write-out fails (raised by DetachHandle).
  const bool borrowed = borrowed_;
  borrowed_ = false;
  // The flags are reset before DetachHandle because it may throw.
  refCount_ = 0;
  if (borrowed)
    handle_ = nullptr;
  else
    DetachHandle();
}

void TVellDatabase::CreateDatabase(const std::string& fileName) {
  if (fileName.empty()) throw Exception("DatabaseFileName property is blank.");
  if (Connected()) throw Exception("CreateDatabase error. Database is connected.");
  fileName_ = fileName;
  // The handle is attached just for the creation and detached on success and failure alike, so the
  // caller has to call Open afterwards.
  AttachHandle();
  try {
    handle_->CreateDatabase();
  } catch (...) {
    DetachHandle();
    throw;
  }
  DetachHandle();
}

void TVellDatabase::AdoptHandle(TVellDatabaseManager* handle) {
  Close();
  CheckSession();
  // A handle belongs to the session whose token it carries, and a database of another session may
  // not adopt it.
  if (handle->SessionToken() != session_->Token()) Raise(1084);
  handle_ = handle;
  borrowed_ = true;
}

void TVellDatabase::AttachHandle() {
  // One lock covers finding and registering: a handle found but not yet registered could otherwise
  // be freed by another thread's disconnect. ConnectDatabase takes the lock again, hence the
  // recursive mutex. `handle_` is set last, so a failed connect leaves it unset.
  std::lock_guard<std::recursive_mutex> guard(DbListLock());
  TVellDatabaseManager* h = TVellDatabaseManager::FindOrCreate(this);
  h->ConnectDatabase(this);
  handle_ = h;
  borrowed_ = false;
}

void TVellDatabase::DetachHandle() {
  std::lock_guard<std::recursive_mutex> guard(DbListLock());
  // Let go first: a disconnect that fails to write has freed the manager.
  TVellDatabaseManager* handle = std::exchange(handle_, nullptr);
  if (handle != nullptr) handle->DisconnectDatabase(this);
}

void TVellDatabase::BindDataset(TVellDatasetLink* ds) {
  // Binding the same dataset twice keeps one entry.
  if (std::find(datasets_.begin(), datasets_.end(), ds) == datasets_.end()) datasets_.push_back(ds);
}

void TVellDatabase::UnbindDataset(TVellDatasetLink* ds) {
  Erase(datasets_, ds);
  // While Close walks the datasets, `closing_` keeps this from asking the session to close the
  // same database again.
  if (session_ != nullptr && !closing_) session_->CloseDatabase(this);
}

// ---- handle -------------------------------------------------------------------------

const std::vector<TVellDatabaseManager*>& TVellDatabaseManager::Handles() { return HandleList(); }

TVellDatabaseManager* TVellDatabaseManager::FindOrCreate(TVellDatabase* db) {
  // The order is the one Open follows: a directory first, then the MEMORY name, then the file.
  const std::string key = !db->directory_.empty()   ? db->directory_
                          : IsMemoryName(db->name_) ? db->name_
                                                    : db->fileName_;
  auto& list = HandleList();
  // An empty key matches nothing, so such a database gets a new handle. Otherwise the newest
  // handle wins, by its own key or by the name of a database attached to it.
  if (!key.empty())
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (SameText((*it)->key_, key)) return *it;
      for (TVellDatabase* other : (*it)->databases_)
        if (SameText(other->name_, key)) return *it;
    }
  auto* h = new TVellDatabaseManager;
  if (!db->fileName_.empty() && db->directory_.empty() && !IsMemoryName(db->name_)) {
    h->fileBased_ = true;
    h->key_ = db->fileName_;
    h->storeMode_ = smContainer;
    h->fileMode_ = db->fileMode_;
  } else if (IsMemoryName(db->name_)) {
    h->key_ = db->name_;
    h->storeMode_ = smMemory;
  } else {
    h->key_ = db->directory_;
    h->storeMode_ = smDirectory;
  }
  h->readOnly_ = db->readOnly_;
  h->inMemory_ = db->inMemory_;
  db->session_->SetActive(true);
  h->token_ = db->session_->Token();
  list.push_back(h);
  return h;
}

// May end in `delete this`, so callers must make it their last step and not touch the object
// afterwards.
void TVellDatabaseManager::FreeIfUnused() {
  if (!databases_.empty() || !datasets_.empty()) return;
  // Everything is closed and freed; the first failure to write is raised
  // afterwards, so that a disconnect that lost data says so.
  std::exception_ptr failed;
  try {
    CloseIdleTables(this);
  } catch (...) {
    failed = std::current_exception();
  }
  auto& list = HandleList();
  // Leaves the list before the container is released and the object deleted, so that FindOrCreate
  // cannot hand it out.
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  // Closing the container file; an in-memory store keeps its content.
  if (fileBased_ && !inMemory_) {
    try {
      TPFSManager::Instance().Release(key_);
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  }
  delete this;
  if (failed) std::rethrow_exception(failed);
}

std::string TVellDatabaseManager::Password() const {
  // The database connected first supplies the password for the store.
  return databases_.empty() ? std::string() : databases_.front()->password_;
}

void TVellDatabaseManager::ConnectDatabase(TVellDatabase* db) {
  std::lock_guard<std::recursive_mutex> guard(DbListLock());
  if (databases_.empty()) {
    readOnly_ = db->readOnly_;
    inMemory_ = db->inMemory_;
    fileMode_ = db->fileMode_;
    // Has to come before GetFileStore, because Password() reads from the first entry of this list.
    // If opening the container throws, the entry is taken out again.
    databases_.push_back(db);
    if (fileBased_ && !inMemory_) {
      try {
        GetFileStore(2);
      } catch (...) {
        databases_.pop_back();
        throw;
      }
    }
    if (readOnly_) db->readOnly_ = true;
    if (db->readOnly_) readOnly_ = true;
    return;
  }
  if (std::find(databases_.begin(), databases_.end(), db) != databases_.end()) return;
  // A later database becomes read-only along with the handle, but its own read-only setting does
  // not restrict the others.
  if (readOnly_ && !db->readOnly_) db->readOnly_ = true;
  if (db->inMemory_ != inMemory_)
    throw Exception(
        "TVellDatabaseManager.ConnectDatabase - database is already open with other in-memory mode "
        "value.");
  databases_.push_back(db);
}

void TVellDatabaseManager::DisconnectDatabase(TVellDatabase* db) {
  std::lock_guard<std::recursive_mutex> guard(DbListLock());
  // Walks a copy, since closing a dataset may change the list. Datasets of other databases on this
  // handle stay open.
  for (TVellDatasetLink* ds : std::vector<TVellDatasetLink*>(datasets_))
    if (ds->Database() == db && ds->DatasetActive()) ds->CloseDataset();
  Erase(databases_, db);
  FreeIfUnused();
}

void TVellDatabaseManager::AddDataset(TVellDatasetLink* ds) {
  std::lock_guard<std::recursive_mutex> guard(DbListLock());
  if (readOnly_) ds->SetReadOnly(true);
  if (datasets_.empty()) {
    // The first dataset shapes the handle: if it is read-only, so are those added later. Outside a
    // container it also decides between the memory and the directory store.
    if (ds->ReadOnly()) readOnly_ = true;
    if (!fileBased_) {
      inMemory_ = ds->InMemory();
      storeMode_ = inMemory_ ? smMemory : smDirectory;
    }
  }
  datasets_.push_back(ds);
}

void TVellDatabaseManager::RemoveDataset(TVellDatasetLink* ds) {
  std::lock_guard<std::recursive_mutex> guard(DbListLock());
  // The entry is erased before the dataset is closed, so a nested call from CloseDataset returns
  // here.
  if (std::find(datasets_.begin(), datasets_.end(), ds) == datasets_.end()) return;
  Erase(datasets_, ds);
  if (ds->DatasetActive()) ds->CloseDataset();
  FreeIfUnused();
}

TAbstractPlainFileSystem* TVellDatabaseManager::GetFileStore(int mode) {
  // Mode 0 means the handle's own store. Asking for memory on an in-memory container also leads
  // there, since its content is in memory already.
  if (mode == 0 || (mode == smMemory && fileBased_ && inMemory_)) mode = storeMode_;
  bool ro = readOnly_;
  TAbstractPlainFileSystem* store = TPFSManager::Instance().GetPFSHandle(
      key_, Password(), fileMode_, inMemory_, ro, TFileStoreMode(mode));
  // `ro` went in as false and came back true: the container could be opened for reading only. The
  // handle and its databases then follow.
  if (store != nullptr && mode == smContainer && ro && !readOnly_) {
    readOnly_ = true;
    for (TVellDatabase* db : databases_) db->readOnly_ = true;
  }
  return store;
}

void TVellDatabaseManager::CreateDatabase() {
  if (!datasets_.empty())
    throw Exception("TVellDatabaseManager.CreateDatabase - Some datasets are connected.");
  // Directory and memory handles have no container file to create.
  if (!fileBased_) return;
  const std::filesystem::path full = std::filesystem::absolute(key_).lexically_normal();
  const std::string dir = full.parent_path().string();
  // Only the file itself is created; a missing parent directory is an error.
  if (!std::filesystem::is_directory(full.parent_path()))
    throw Exception("TVellDatabaseManager.CreateDatabase - Cannot create database file \"" + key_ +
                    "\" as the directory \"" + dir + "\" does not exist");
  std::string reason;
  if (!TPFSManager::Instance().CreateDatabase(key_, Password(), fileMode_, inMemory_, &reason)) {
    // The container's own reason says more than the generic text.
    if (!reason.empty()) throw Exception(reason);
    throw Exception("TVellDatabaseManager.CreateDatabase - Cannot create database file \"" + key_ +
                    "\"");
  }
}

TAbstractFile* TVellDatabaseManager::OpenFile(const std::string& name, bool create, bool readOnly,
                                              int mode) {
  TAbstractPlainFileSystem* store = GetFileStore(mode);
  if (store == nullptr) throw Exception("Cannot open file \"" + name + "\"");
  // Copies only if the memory store lacks the file and the caller did not ask for a new one; a
  // later open finds the copy and skips this.
  if (mode == smMemory && storeMode_ != smMemory && !create && !store->FileExists(name)) {
    // An in-memory table starts as a copy of the table on disk.
    TAbstractPlainFileSystem* own = GetFileStore(0);
    TAbstractFile* copy = store->OpenFile(name, true, false, false);
    TAbstractFile* source = own->OpenFile(name, false, true, false);
    std::vector<char> chunk(61440);
    for (int64_t n; (n = source->Read(chunk.data(), int64_t(chunk.size()))) > 0;)
      copy->WriteBuffer(chunk.data(), n);
    own->CloseFile(source);
    // Writing left the position at the end; the caller expects to read from the start.
    copy->Seek(0, 0);
    return copy;
  }
  // A read-only handle overrides a caller asking for write access.
  return store->OpenFile(name, create, readOnly || readOnly_, false);
}

void TVellDatabaseManager::SaveMemoryCopy(const std::string& name) {
  try {
    TAbstractPlainFileSystem* mem = GetFileStore(smMemory);
    TAbstractPlainFileSystem* own = GetFileStore(0);
    // If both modes lead to the same store, the table is already where it belongs and copying
    // would read and write one file.
    if (mem == nullptr || own == nullptr || mem == own) return;
    TAbstractFile* source = mem->OpenFile(name, false, true, false);
    TAbstractFile* target = own->OpenFile(name, true, false, false);
    source->Seek(0, 0);
    std::vector<char> chunk(61440);
    for (int64_t n; (n = source->Read(chunk.data(), int64_t(chunk.size()))) > 0;)
      target->WriteBuffer(chunk.data(), n);
    own->CloseFile(target);
  } catch (const std::exception&) {
    // Saving a memory copy back is best effort.
  }
}

}  // namespace kestro

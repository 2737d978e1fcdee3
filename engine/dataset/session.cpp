/*
 * Keeps the process-wide list of sessions, names them, and opens and closes databases on their
 * behalf. A session is active while it holds a token; Lock fetches one on demand, so OpenDatabase
 * also works on a session nobody activated. OpenDatabase finds or creates a database object and
 * counts a reference, which CloseDatabase gives back. Auto-named sessions and components of the
 * same owner may appear in either order: registering a component looks for such a session, and
 * switching auto naming on looks for registered components.
 */
#include "engine/dataset/session.h"

#include <algorithm>

#include <strings.h>

#include "engine/common/exception.h"
#include "engine/common/vtbl_exception.h"
#include "engine/dataset/database.h"

namespace kestro {

// The locks and registries are never destroyed: the session list closes
// the databases still connected at exit, after other statics are gone.
std::recursive_mutex& EngineLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::recursive_mutex& DbListLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

namespace {

TVellSessionManager& DefaultToken() {
  static auto* token = new TVellSessionManager;
  return *token;
}

std::vector<TVellOwnedComponent*>& OwnedComponents() {
  static auto* components = new std::vector<TVellOwnedComponent*>;
  return *components;
}

}  // namespace

void RegisterOwnedComponent(TVellOwnedComponent* component) {
  std::lock_guard<std::recursive_mutex> guard(EngineLock());
  auto& all = OwnedComponents();
  if (std::find(all.begin(), all.end(), component) == all.end()) all.push_back(component);
  // A component added to an owner whose session names itself takes that name.
  for (TVellSession* s : TVellSessionList::Instance().Sessions())
    if (s->AutoSessionName() && s->Owner() == component->Owner() &&
        strcasecmp(component->SessionName().c_str(), s->SessionName().c_str()) != 0)
      component->ApplyOwnerSessionName(s->SessionName());
}

void UnregisterOwnedComponent(TVellOwnedComponent* component) {
  std::lock_guard<std::recursive_mutex> guard(EngineLock());
  auto& all = OwnedComponents();
  all.erase(std::remove(all.begin(), all.end(), component), all.end());
}

// ---- session list -------------------------------------------------------------------

TVellSessionList& TVellSessionList::Raw() {
  // A plain static, so it is torn down at exit. default_ is the last member and therefore goes
  // first, while the vectors and the recursive lock that the session's destructor still needs are
  // alive.
  static TVellSessionList list;
  return list;
}

TVellSessionList& TVellSessionList::Instance() {
  TVellSessionList& list = Raw();
  list.DefaultSession();  // "Default" is always the first session
  return list;
}

TVellSession& TVellSessionList::DefaultSession() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!default_) {
    default_ = std::make_unique<TVellSession>("Session");
    default_->name_ = "Default";
  }
  return *default_;
}

void TVellSessionList::Add(TVellSession* s) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  s->isDefault_ = sessions_.empty();
  sessions_.push_back(s);
}

void TVellSessionList::Remove(TVellSession* s) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), s), sessions_.end());
}

int TVellSessionList::TakeNumber() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Reuses the lowest free number before growing: with 0 and 2 taken it returns 1, with 0 and 1
  // taken and nothing free it appends and returns 2. MakeAutoName adds 1, so names count from 1.
  for (size_t i = 0; i < numbers_.size(); ++i)
    if (!numbers_[i]) return numbers_[i] = true, int(i);
  numbers_.push_back(true);
  return int(numbers_.size()) - 1;
}

void TVellSessionList::FreeNumber(int n) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (n >= 0 && size_t(n) < numbers_.size()) numbers_[size_t(n)] = false;
}

TVellSession* TVellSessionList::FindSession(const std::string& name) {
  if (name.empty()) return &DefaultSession();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Makes sure the default session is in the list before the search; it takes lock_ again, which
  // only works because the lock is recursive.
  DefaultSession();
  for (TVellSession* s : sessions_)
    if (strcasecmp(s->SessionName().c_str(), name.c_str()) == 0) return s;
  return nullptr;
}

TVellSession& TVellSessionList::GetSession(const std::string& name) {
  TVellSession* s = FindSession(name);
  if (s == nullptr) throw VTblException(1072, {}, {name});
  return *s;
}

// ---- session ------------------------------------------------------------------------

TVellSession::TVellSession(std::string componentName, const void* owner)
    : componentName_(std::move(componentName)), owner_(owner) {
  // Raw, not Instance: the default session is itself built inside DefaultSession while default_ is
  // still null, so Instance would recurse without end.
  TVellSessionList& list = TVellSessionList::Raw();
  // With the check in SetAutoSessionName this keeps an auto-named session the only one of its
  // owner. It throws before Add, so a refused session never enters the list.
  if (owner_ != nullptr)
    for (TVellSession* s : list.Sessions())
      if (s->owner_ == owner_ && s->autoName_) throw VTblException(1079, {}, {s->componentName_});
  list.Add(this);
}

TVellSession::~TVellSession() {
  // A destructor must not throw, so failures to close are dropped here. If SetActive stops at a
  // failing database, the loop below still tries the others one by one.
  try {
    SetActive(false);
  } catch (...) {
  }
  // Walks a copy, so a close that changes databases_ cannot upset the loop.
  for (TVellDatabase* db : std::vector<TVellDatabase*>(databases_)) {
    if (!isDefault_) {
      try {
        db->Close();
      } catch (...) {
      }
      db->sessionName_.clear();
      db->session_ = nullptr;
    }
  }
  temporaries_.clear();
  if (autoNumber_ >= 0) TVellSessionList::Raw().FreeNumber(autoNumber_);
  TVellSessionList::Raw().Remove(this);
}

void TVellSession::SetActive(bool active) {
  std::lock_guard<std::recursive_mutex> guard(EngineLock());
  if (active == Active()) return;
  if (active) {
    // The startup handler runs before the name check, so it may still supply the name. The token
    // is set last: an exception up to here leaves the session inactive.
    if (onStartup_) onStartup_(*this);
    if (name_.empty()) throw VTblException(1076, componentName_);
    // The first session added and the default one share a single token. Any other session
    // activates the default session first, then gets a token of its own.
    if (isDefault_ || this == &TVellSessionList::Instance().DefaultSession()) {
      token_ = &DefaultToken();
    } else {
      TVellSessionList::Instance().DefaultSession().SetActive(true);
      ownToken_ = std::make_unique<TVellSessionManager>();
      token_ = ownToken_.get();
    }
    return;
  }
  // Newest first: temporary objects go, the others close.
  for (auto it = databases_.rbegin(); it != databases_.rend(); ++it) (*it)->Close();
  temporaries_.clear();
  databases_.erase(std::remove_if(databases_.begin(), databases_.end(),
                                  [](TVellDatabase* d) { return d->temporary_; }),
                   databases_.end());
  // The token goes last, so Active() stays true while the databases close, and also when one of
  // those closes throws.
  ownToken_.reset();
  token_ = nullptr;
}

void TVellSession::SetSessionName(const std::string& name) {
  if (autoName_) throw VTblException(1074, componentName_);
  if (Active()) throw VTblException(1073, componentName_);
  // An empty name skips the search because FindSession would answer with the default session and
  // clearing the name would fail as a duplicate. Finding this session itself is allowed, so a name
  // can change in case only, "abc" to "ABC".
  TVellSession* other = name.empty() ? nullptr : TVellSessionList::Instance().FindSession(name);
  if (other != nullptr && other != this) throw VTblException(1075, componentName_, {name});
  name_ = name;
}

void TVellSession::MakeAutoName() {
  name_ = componentName_ + "_" + std::to_string(autoNumber_ + 1);
}

void TVellSession::SetAutoSessionName(bool on) {
  if (on == autoName_) return;
  if (on) {
    if (Active()) throw VTblException(1073, componentName_);
    for (TVellSession* s : TVellSessionList::Instance().Sessions())
      if (s != this && owner_ != nullptr && s->owner_ == owner_)
        throw VTblException(1078, componentName_);
    // A component named "Session" that draws number 0 becomes "Session_1". Switching off gives the
    // number back but leaves the generated name, which SetSessionName may then replace.
    autoNumber_ = TVellSessionList::Instance().TakeNumber();
    autoName_ = true;
    MakeAutoName();
    NameOwnedComponents();
    return;
  }
  autoName_ = false;
  TVellSessionList::Instance().FreeNumber(autoNumber_);
  autoNumber_ = -1;
}

void TVellSession::NameOwnedComponents() {
  if (owner_ == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(EngineLock());
  // Copied because ApplyOwnerSessionName is a callback that may register or unregister components,
  // which would invalidate iterators into the shared list.
  for (TVellOwnedComponent* c : std::vector<TVellOwnedComponent*>(OwnedComponents()))
    if (c->Owner() == owner_ && strcasecmp(c->SessionName().c_str(), name_.c_str()) != 0)
      c->ApplyOwnerSessionName(name_);
}

void TVellSession::Lock() {
  EngineLock().lock();
  try {
    if (!Active()) SetActive(true);
  } catch (...) {
    // Activation can fail, for instance with 1076 for a missing name. The caller then never
    // reaches Unlock, so the lock is released here.
    EngineLock().unlock();
    throw;
  }
}

void TVellSession::Unlock() { EngineLock().unlock(); }

void TVellSession::RemoveDatabase(TVellDatabase* db) {
  databases_.erase(std::remove(databases_.begin(), databases_.end(), db), databases_.end());
}

TVellDatabase* TVellSession::FindDatabase(const std::string& name,
                                          const std::string& fileName) const {
  for (TVellDatabase* db : databases_) {
    // Unnamed database objects are skipped unless the session created them, so an empty name can
    // only find a temporary, and then only with exactly the same file name. For a non-empty name
    // the file name is ignored.
    if (db->name_.empty() && !db->temporary_) continue;
    if (strcasecmp(db->name_.c_str(), name.c_str()) != 0) continue;
    if (name.empty() && db->fileName_ != fileName) continue;
    return db;
  }
  return nullptr;
}

TVellDatabase* TVellSession::OpenDatabase(const std::string& databaseName,
                                          const std::string& fileName, const void* owner) {
  Lock();
  struct Unlocker {
    TVellSession* s;
    ~Unlocker() { s->Unlock(); }
  } unlocker{this};
  TVellDatabase* db = nullptr;
  // A shared-handle database of the caller's own owner wins over one of the same name that stands
  // earlier in the list.
  if (owner != nullptr)
    for (TVellDatabase* d : databases_)
      if (d->owner_ == owner && d->handleShared_ &&
          strcasecmp(d->name_.c_str(), databaseName.c_str()) == 0) {
        db = d;
        break;
      }
  if (db == nullptr) db = FindDatabase(databaseName, fileName);
  bool created = false;
  if (db == nullptr) {
    auto owned = std::make_unique<TVellDatabase>("", this, this);
    owned->temporary_ = true;
    owned->name_ = databaseName;
    owned->fileName_ = fileName;
    owned->keepConnection_ = keepConnections_;
    owned->inMemory_ = strcasecmp(databaseName.c_str(), "MEMORY") == 0;
    db = owned.get();
    temporaries_.push_back(std::move(owned));
    created = true;
  }
  try {
    db->Open();
  } catch (...) {
    // Only an object made by this call is undone; an existing one stays listed after a failed
    // open. It leaves databases_ first, because pop_back destroys it.
    if (created) {
      RemoveDatabase(db);
      temporaries_.pop_back();
    }
    throw;
  }
  // Counted only after Open succeeded, so a failed open needs no matching CloseDatabase.
  ++db->refCount_;
  return db;
}

void TVellSession::CloseDatabase(TVellDatabase* db) {
  if (db == nullptr) return;
  // After two opens the first close goes from 2 to 1 and returns; the second reaches 0 and
  // disconnects, unless keepConnection_ holds the connection for reuse. The count never drops
  // below 0.
  if (db->refCount_ > 0) --db->refCount_;
  if (db->refCount_ != 0 || db->keepConnection_) return;
  // The erase destroys db, so it comes after Close and db must not be used afterwards. An object
  // already being destroyed is only closed, never deleted a second time.
  if (db->temporary_ && !db->destroying_) {
    RemoveDatabase(db);
    db->Close();
    temporaries_.erase(std::remove_if(temporaries_.begin(), temporaries_.end(),
                                      [db](const auto& p) { return p.get() == db; }),
                       temporaries_.end());
  } else {
    db->Close();
  }
}

}  // namespace kestro

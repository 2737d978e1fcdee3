/*
 * Shares one table handle per database and table name among all who use it, and keeps a limited
 * number of unused ones open for the next caller. A handle is acquired, given clients by its user,
 * and released once they have left; it then waits as idle until it is acquired again, pushed out
 * by newer idle tables or closed on request. One recursive lock guards the list throughout.
 */
#include "engine/dataset/table_list.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "engine/common/exception.h"
#include "engine/common/text.h"
#include "engine/dataset/database.h"
#include "engine/tables/data_manager.h"

namespace kestro {
namespace {

// A table stays open this long after its last dataset left (counted in
// later releases), so that statement after statement on one table does not
// reopen it and reload its indexes each time.
constexpr size_t kIdleTables = 16;

// The entry owns the table, while database is a plain pointer compared by identity.
struct Entry {
  std::unique_ptr<TVellDataManager> table;
  const TVellDatabaseManager* database;
  std::string key;
  uint64_t released = 0;  // release order while idle; 0 while in use
};

std::vector<Entry>& Tables() {
  static auto* tables = new std::vector<Entry>;  // outlives every dataset
  return *tables;
}

// Incremented before use, so the first release gets 1 and 0 stays free to mean "in use".
uint64_t& ReleaseCounter() {
  static uint64_t counter = 0;
  return counter;
}

// Closes an entry's table, already taken out of the list; the handle goes
// whatever happens, a failure to write goes on to the caller.
void Close(std::unique_ptr<TVellDataManager> table) { table->CloseTable(); }

}  // namespace

std::recursive_mutex& TableListLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

// Finds idle tables too but leaves them idle, so another release may close the result. Code that
// wants to keep the table must use AcquireTableHandle.
TVellDataManager* FindTableHandle(const std::string& table, const TVellDatabaseManager* database) {
  std::lock_guard<std::recursive_mutex> guard(TableListLock());
  if (database == nullptr) return nullptr;
  for (const Entry& e : Tables())
    if (e.database == database && SameTextAscii(e.table->TableName(), table)) return e.table.get();
  return nullptr;
}

TVellDataManager* AcquireTableHandle(const std::string& table, TVellDatabaseManager* database) {
  std::lock_guard<std::recursive_mutex> guard(TableListLock());
  for (Entry& e : Tables())
    if (e.database == database && SameTextAscii(e.table->TableName(), table)) {
      // Takes the table out of the idle count, so it cannot be closed before the caller has added
      // its client.
      e.released = 0;
      return e.table.get();
    }
  TAbstractPlainFileSystem* store = database->GetFileStore(0);
  if (store == nullptr) throw Exception("TVellDataset.OpenTable - error.");
  auto handle = std::make_unique<TVellDataManager>(table, *store);
  // The resolver keeps the raw database pointer, so the database manager must outlive this table.
  // tsmDatabase maps to store 0, other modes to their own number.
  handle->SetStoreResolver([database](TTableStoreMode mode) {
    return database->GetFileStore(mode == tsmDatabase ? 0 : int(mode));
  });
  Tables().push_back({std::move(handle), database, database->HandleKey()});
  // Growing the vector moves entries but not the tables they point to, so handles given out
  // earlier stay valid.
  return Tables().back().table.get();
}

void ReleaseTableHandle(TVellDataManager* handle) {
  std::lock_guard<std::recursive_mutex> guard(TableListLock());
  // The handle must still be alive, since its clients are read before the list is searched. While
  // clients remain, nothing happens.
  if (handle == nullptr || !handle->Clients().empty()) return;
  auto& list = Tables();
  const auto it = std::find_if(list.begin(), list.end(),
                               [handle](const Entry& e) { return e.table.get() == handle; });
  if (it == list.end()) return;
  // A table that is not open has nothing worth keeping, so its entry goes at once.
  if (!handle->IsOpen()) {
    list.erase(it);
    return;
  }
  it->released = ++ReleaseCounter();
  // Too many idle tables: close the one idle longest.
  size_t idle = 0;
  auto oldest = list.end();
  for (auto e = list.begin(); e != list.end(); ++e)
    if (e->released != 0) {
      ++idle;
      if (oldest == list.end() || e->released < oldest->released) oldest = e;
    }
  // One release adds at most one idle table, so closing one is enough. With 16 idle, numbered 3 to
  // 18, the next release gets 19 and number 3 is closed.
  if (idle > kIdleTables) {
    auto table = std::move(oldest->table);
    list.erase(oldest);
    Close(std::move(table));
  }
}

void CommitDueTables(bool now) {
  std::lock_guard<std::recursive_mutex> guard(TableListLock());
  std::exception_ptr failed;
  // Covers tables in use and idle alike. A failure does not stop the loop: the others still get
  // their commit, and the first error is rethrown at the end.
  for (Entry& e : Tables()) {
    try {
      e.table->CommitIfDue(now);
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
}

bool PrepareWriteOuts(uint64_t millis) {
  std::lock_guard<std::recursive_mutex> guard(TableListLock());
  // Stops at the first table that answers true; later ones are not asked in this call.
  for (Entry& e : Tables())
    if (e.table->PrepareWriteOut(millis)) return true;
  return false;
}

void CloseIdleTables(const TVellDatabaseManager* database, const std::string& table, bool discard) {
  std::lock_guard<std::recursive_mutex> guard(TableListLock());
  auto& list = Tables();
  std::exception_ptr failed;
  for (auto e = list.begin(); e != list.end();) {
    // Both tests matter: a table just acquired has no clients yet but released is 0. A null
    // database or an empty table name matches any.
    const bool match = e->released != 0 && e->table->Clients().empty() &&
                       (database == nullptr || e->database == database) &&
                       (table.empty() || SameTextAscii(e->table->TableName(), table));
    if (!match) {
      ++e;
      continue;
    }
    auto closing = std::move(e->table);
    e = list.erase(e);
    // Must precede Close, which would otherwise write the pending changes.
    if (discard) closing->DiscardChanges();
    try {
      Close(std::move(closing));
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
}

}  // namespace kestro

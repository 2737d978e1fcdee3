// The process-wide list of table handles: one TVellDataManager per table
// name and database handle, shared by every dataset that opens the table.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace kestro {

class TVellDataManager;
class TVellDatabaseManager;

std::recursive_mutex& TableListLock();

// The handle of `table` in `database` (names compare ignoring case), made
// when there is none; it is not connected to any dataset yet.
TVellDataManager* AcquireTableHandle(const std::string& table, TVellDatabaseManager* database);
// The handle when one exists.
TVellDataManager* FindTableHandle(const std::string& table, const TVellDatabaseManager* database);
// Called when the last dataset left: the handle stays open, idle, for the
// next dataset (the longest idle ones beyond a few are closed and freed).
void ReleaseTableHandle(TVellDataManager* handle);
// Writes out every table's saved changes that wait for their second to
// pass (see TVellDataManager::CommitIfDue); the first failure is raised
// after all were tried.
// With `now`, without waiting for the second (a prompt about to wait).
void CommitDueTables(bool now = false);
// Makes the tables' pending write-outs ready in a step of about `millis`
// (see TVellDataManager::PrepareWriteOut); true while more remains.
bool PrepareWriteOuts(uint64_t millis);
// Closes and frees the idle handles of `database` (nullptr: all), of one
// table when `table` is given: before the table's files are changed by
// other means, and when the database lets go of its file.
// Closes them all; the first failure to write is raised afterwards.
// `discard`: the tables are deleted next, so their closes write nothing.
void CloseIdleTables(const TVellDatabaseManager* database, const std::string& table = {},
                     bool discard = false);

}  // namespace kestro

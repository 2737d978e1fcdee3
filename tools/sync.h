// Synchronisation of the open organizer with its shared copy on a WebDAV
// server or in a plain folder: the copy is read when its version changed,
// merged three ways with this machine's database over the state of the
// last synchronisation (kept as a copy of the database in the state
// folder), the merge written into the open database as one step, and the
// result put back in place of the copy it was merged with. A copy that
// changed meanwhile is merged again.
//
// Every step leaves both sides whole: the database is written as one step,
// the copy is replaced by one atomic move, and the remembered state moves
// on only after both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sync_merge.h"
#include "tools/sync_target.h"

namespace kestro {

class TFMain;

struct TSyncOptions {
  std::string remote;  // empty: the one remembered for the database
  enum class TMode { Merge, OverwriteRemote, OverwriteLocal } mode = TMode::Merge;
  bool dryRun = false;      // work out the changes, write none
  std::string stateFolder;  // where the states of the databases live
};

struct TSyncSummary {
  std::string remote;
  TSyncMergeResult merge;  // the changes on each side and the conflicts
  bool downloaded = false, uploaded = false;
  int64_t bytesReceived = 0, bytesSent = 0;
  int attempts = 0;  // merges made (more than one: the copy changed meanwhile)
};

// Throws on a failure (the engine's or the server's message) and
// TUserCancelled when the ports cancelled; both sides are then whole.
TSyncSummary Synchronize(TFMain& main, const TSyncOptions& options, TSyncPorts& ports);

// The remote remembered for `databaseFile` ("" for none), and a new one
// (which forgets the last synchronisation's state).
std::string RememberedRemote(const std::string& stateFolder, const std::string& databaseFile);
void RememberRemote(const std::string& stateFolder, const std::string& databaseFile,
                    const std::string& remote);

// "Here: 2 resources added, 1 changed." and the like, then the conflicts.
std::vector<std::string> SummaryLines(const TSyncSummary& summary);

}  // namespace kestro

/*
 * Runs one synchronisation from start to end and keeps what it must remember in a folder per
 * database: a small state file with the remote and the copy's tag, and beside it the base. Go
 * settles which remote counts, then repeats Attempt until one finishes. Each attempt fetches,
 * unpacks and reads the copy, merges, writes this side and then puts the packed file, handing over
 * the tag it fetched. Settle alone moves the base and tag on, so an attempt that ends early leaves
 * the next one the same starting point. Working files belong to the attempt and go with it.
 */
#include "tools/sync.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <zlib.h>

#include "engine/common/exception.h"
#include "engine/common/file_replacement.h"
#include "engine/container/single_file_system.h"

#include "organizer/main_logic.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

// A corrupt or hostile copy is refused before it fills the disk.
constexpr int64_t kMostPlainBytes = int64_t(16) << 30;
// Counts only the attempts whose put found the copy changed; waiting for a lock does not use them
// up.
constexpr int kMostAttempts = 5;
// Measured from before the first attempt, so time spent on transfers and merges counts too. It is
// looked at only after a busy put.
constexpr std::chrono::seconds kMostWaiting{30};

// Where one database's state lives: its name and a hash of its whole path.
std::string StateFolderOf(const std::string& stateFolder, const std::string& databaseFile) {
  // Made absolute and normal first, so "/data/x/../my.kvb" and "/data/my.kvb" share one state
  // folder. This works on the text alone: a path through a symbolic link gets a folder of its own.
  const std::string path = fs::absolute(databaseFile).lexically_normal().string();
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
  // Sixteen hex digits and the closing zero.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return stateFolder + "/" + fs::path(path).filename().string() + "-" + hex;
}

struct TState {
  std::string remote, tag;
};

// A missing file gives an empty remote and tag, which callers take as never synchronised. Lines
// with other keys are passed over, and a repeated key keeps its last value.
TState ReadState(const std::string& folder) {
  TState s;
  std::ifstream in(folder + "/state");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("remote=", 0) == 0) s.remote = line.substr(7);
    if (line.rfind("tag=", 0) == 0) s.tag = line.substr(4);
  }
  return s;
}

void WriteState(const std::string& folder, const TState& s) {
  fs::create_directories(folder);
  WriteFileAtomically(folder + "/state", "remote=" + s.remote + "\ntag=" + s.tag + "\n");
}

// Removes the files of one run, whatever way it ends.
struct TScratch {
  std::vector<std::string> files;
  // The reference points into the vector and may dangle after the next Add, so callers copy the
  // string.
  const std::string& Add(const std::string& f) { return files.emplace_back(f); }
  ~TScratch() {
    // With an error code, a file that was never made or was already renamed away is no failure,
    // and nothing throws while an exception unwinds.
    std::error_code ec;
    for (const std::string& f : files) fs::remove(f, ec);
  }
};

void Gzip(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) throw Exception("Cannot read \"" + from + "\"");
  gzFile out = gzopen(to.c_str(), "wb6");
  if (out == nullptr) throw Exception("Cannot write \"" + to + "\"");
  std::vector<char> chunk(1 << 20);
  bool ok = true;
  while (ok && in) {
    in.read(chunk.data(), std::streamsize(chunk.size()));
    const std::streamsize n = in.gcount();
    // The last read usually comes up short and sets the fail state, yet its bytes count, so the
    // write goes by gcount and not by the stream's state.
    if (n > 0) ok = gzwrite(out, chunk.data(), unsigned(n)) == int(n);
  }
  // The close comes first in the chain so that it runs even after a failed write. It also flushes
  // the last data, so its result decides too; eof tells a finished read from a broken one.
  ok = gzclose_w(out) == Z_OK && ok && in.eof();
  if (!ok) throw Exception("Cannot write \"" + to + "\"");
}

void Gunzip(const std::string& from, const std::string& to, const std::string& remote) {
  const std::string damaged = "The shared copy at " + remote + " is damaged.";
  {
    std::ifstream magic(from, std::ios::binary);
    char head[2] = {};
    magic.read(head, 2);
    // Only a gzip stream: zlib would pass other bytes through as they are.
    if (magic.gcount() != 2 || head[0] != '\x1f' || head[1] != '\x8b') throw Exception(damaged);
  }
  gzFile in = gzopen(from.c_str(), "rb");
  if (in == nullptr) throw Exception("Cannot read \"" + from + "\"");
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  std::vector<char> chunk(1 << 20);
  int64_t total = 0;
  int n = 0;
  while ((n = gzread(in, chunk.data(), unsigned(chunk.size()))) > 0) {
    total += n;
    // Leaves n above zero, so an oversized copy ends up as damaged below.
    if (total > kMostPlainBytes) break;
    out.write(chunk.data(), n);
  }
  // The close reports a stream that was cut off in the middle, which a final read of 0 need not
  // show. It runs here only when n is 0; the next line closes in the other cases, so the handle is
  // closed exactly once.
  const bool whole = n == 0 && gzclose_r(in) == Z_OK;
  if (n != 0) gzclose_r(in);
  out.close();
  if (!whole) throw Exception(damaged);
  if (!out) throw Exception("Cannot write \"" + to + "\"");
}

// Tries the password before reading, so that a file that is no database, a different password and
// a failed read each get their own message.
TSyncSnapshot ReadCopy(const std::string& file, const std::string& password,
                       const std::string& remote) {
  const std::string where = "The shared copy at " + remote;
  bool opens = false;
  try {
    opens = TVSingleFileSystem::PasswordOpens(file, password);
  } catch (const std::exception&) {
    throw Exception(where + " is no organizer database.");
  }
  if (!opens) throw Exception(where + " does not open with this database's password.");
  try {
    return ReadSyncSnapshotOfFile(file, password);
  } catch (const std::exception& e) {
    throw Exception(where + " cannot be read: " + e.what());
  }
}

class TRun {
 public:
  TRun(TFMain& main, const TSyncOptions& options, TSyncPorts& ports)
      : main_(main), options_(options), ports_(ports) {}

  TSyncSummary Go() {
    // What the window holds is written out first: the file is what is sent.
    main_.CommitPendingChanges(true);
    database_ = main_.EDb.DatabaseFileName();
    password_ = main_.EDb.Password();
    folder_ = StateFolderOf(options_.stateFolder, database_);
    state_ = ReadState(folder_);
    // A remote given by the caller is normalised before it is compared with the remembered one, so
    // another spelling of the same place does not throw the base away.
    summary_.remote = options_.remote.empty() ? state_.remote : NormalisedRemote(options_.remote);
    if (summary_.remote.empty())
      throw Exception("No remote is set for this database: name a WebDAV folder or a folder.");
    if (summary_.remote != state_.remote) {
      // Another remote: what was synchronised with the old one says nothing.
      state_ = {summary_.remote, ""};
      std::error_code ec;
      fs::remove(Base(), ec);
    }
    fs::create_directories(folder_);
    target_ = MakeSyncTarget(summary_.remote, ports_);
    const auto start = std::chrono::steady_clock::now();
    // Has no end condition: it is left by a finished attempt or by an exception.
    for (int changed = 0;;) {
      ++summary_.attempts;
      bool busy = false;
      if (Attempt(busy)) return summary_;
      if (busy) {
        // Another machine is between its check and its move: it is done
        // within the lock's time.
        if (std::chrono::steady_clock::now() - start > kMostWaiting)
          throw Exception("The shared copy at " + summary_.remote +
                          " stays locked by another machine; try again later.");
        Step("Waiting for another machine");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      } else if (++changed >= kMostAttempts) {
        throw Exception("The shared copy at " + summary_.remote +
                        " kept changing while this machine merged; try again later.");
      }
    }
  }

 private:
  std::string Base() const { return folder_ + "/base.kvb"; }

  void Step(const std::string& what) {
    // Each step is also a point where the user can cancel; the exception unwinds Attempt, whose
    // scratch files are then removed.
    if (!ports_.Progress(what, 0, 0)) throw TUserCancelled();
  }

  // One merge and push; false when the copy changed (or was `busy`) before
  // the push.
  bool Attempt(bool& busy) {
    TScratch scratch;
    const bool haveBase = fs::exists(Base());
    Step("Reading the shared copy");
    const std::string download = scratch.Add(folder_ + "/download.gz");
    // The tag is only offered when the base file exists, because an answer of "not changed" brings
    // no download and the base is then read in the copy's place.
    const TSyncTarget::TFetch fetch = target_->Fetch(haveBase ? state_.tag : "", download);
    summary_.bytesReceived += fetch.bytes;
    std::string remoteFile;
    if (fetch.exists && fetch.changed) {
      summary_.downloaded = true;
      remoteFile = scratch.Add(folder_ + "/remote.kvb");
      Gunzip(download, remoteFile, summary_.remote);
    } else if (fetch.exists) {
      remoteFile = Base();
    }
    std::optional<TSyncSnapshot> remote, base;
    if (fetch.exists) remote = ReadCopy(remoteFile, password_, summary_.remote);
    // A base only counts against a copy that exists: when the copy is gone
    // (removed on the server), nothing here is taken for a deletion.
    if (fetch.exists && haveBase && remoteFile != Base()) base = ReadBaseOrNothing();
    // An unchanged copy is the base itself, so one reading serves as both.
    if (fetch.exists && remoteFile == Base()) base = remote;
    Step("Merging");
    const TSyncSnapshot local = ReadSyncSnapshot(main_.EDb.DatabaseName());
    const TSyncSnapshot none;
    using TMode = TSyncOptions::TMode;
    const TSyncSnapshot& theirs = remote ? *remote : none;
    switch (options_.mode) {
      case TMode::Merge:
        summary_.merge = MergeSnapshots(base ? &*base : nullptr, local, theirs);
        break;
      case TMode::OverwriteLocal: {
        if (!remote) throw Exception("There is no shared copy at " + summary_.remote + " yet.");
        // Taken as if nothing changed here: every difference is theirs.
        summary_.merge = MergeSnapshots(&local, local, theirs);
        // The file will be replaced as a whole, so the result is exactly their snapshot. It equals
        // the remote, so nothing is pushed afterwards.
        summary_.merge.merged = theirs;
        summary_.merge.remoteChanges.clear();
        summary_.merge.conflicts.clear();
        break;
      }
      case TMode::OverwriteRemote:
        summary_.merge = MergeSnapshots(remote ? &*remote : nullptr, theirs, local);
        // The sides were passed in exchanged places, with the copy as the local one, so the two
        // lists are put back under their own names.
        std::swap(summary_.merge.localChanges, summary_.merge.remoteChanges);
        summary_.merge.merged = local;
        summary_.merge.conflicts.clear();
        break;
    }
    // Returns before Settle, so a dry run leaves the remembered tag and base as they were.
    if (options_.dryRun) return true;

    const TSyncSnapshot& merged = summary_.merge.merged;
    if (options_.mode == TMode::OverwriteLocal) {
      Step("Replacing this database");
      main_.WithFileClosed([&] { TFMain::CopyDbFile(remoteFile, database_); });
    } else if (options_.mode == TMode::Merge && !(merged == local)) {
      Step("Writing the merge");
      WriteSyncSnapshot(main_, local, merged);
    }
    // Once both sides hold the same rows there is nothing to send, even if the copy was downloaded
    // anew.
    const bool push = options_.mode == TMode::OverwriteRemote ? !(remote && *remote == local)
                                                              : !remote || !(*remote == merged);
    const std::string nextBase = scratch.Add(folder_ + "/base.kvb.new");
    if (!push) {
      // The copy is the result: it is the next base.
      if (remoteFile != Base()) TFMain::CopyDbFile(remoteFile, nextBase);
      // An empty name keeps the present base, which already is the copy; only the tag is written.
      Settle(remoteFile != Base() ? nextBase : "", fetch.tag);
      return true;
    }
    const std::string upload = scratch.Add(folder_ + "/upload.gz");
    Step("Packing this database");
    // Both files are taken while the database is closed once, so the next base is the very content
    // that is sent.
    main_.WithFileClosed([&] {
      Gzip(database_, upload);
      TFMain::CopyDbFile(database_, nextBase);
    });
    Step("Sending this database");
    // The put is made against the version that was merged; no value says that there was no copy at
    // the time.
    const std::optional<std::string> expected =
        fetch.exists ? std::optional<std::string>(fetch.tag) : std::nullopt;
    const TSyncTarget::TPut put = target_->Put(upload, expected);
    summary_.bytesSent += put.bytes;
    busy = put.busy;
    // Base and tag stay as they were. In Merge mode the merge is already in the database, so the
    // next attempt reads it as part of the local side.
    if (!put.done) return false;
    summary_.uploaded = true;
    Settle(nextBase, put.tag);
    return true;
  }

  std::optional<TSyncSnapshot> ReadBaseOrNothing() {
    // A base the password no longer opens (it was changed here) or that is
    // damaged is no base: the sides then meet by what their rows are.
    try {
      return ReadCopy(Base(), password_, summary_.remote);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // The synchronisation is done: `base` (if any) becomes the base, `tag`
  // the copy's version.
  void Settle(const std::string& base, const std::string& tag) {
    // The base moves before the tag is written. If the run stops in between, the old tag only
    // causes another download; a new tag beside an old base would pass that base off as the
    // current copy.
    if (!base.empty()) fs::rename(base, Base());
    state_.tag = tag;
    WriteState(folder_, state_);
  }

  TFMain& main_;
  const TSyncOptions& options_;
  TSyncPorts& ports_;
  std::string database_, password_, folder_;
  TState state_;
  std::unique_ptr<TSyncTarget> target_;
  // Attempts and bytes add up over the whole run, while the merge is that of the latest attempt.
  TSyncSummary summary_;
};

std::string Counted(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// With 2 resources added and 1 changed, and 1 category removed, it gives "This machine: 2
// resources added, 1 changed, 0 removed; 0 categories added, 0 changed, 1 removed."
std::string CountsLine(const char* side, const TSyncCounts& c) {
  if (c.Empty()) return std::string(side) + ": no changes.";
  std::string line = side;
  line += ": ";
  auto part = [&](int added, int changed, int removed, const char* one, const char* many) {
    if (added + changed + removed == 0) return;
    // The prefix ends in a space and a written part does not, so the separator appears only
    // between two parts.
    if (line.back() != ' ') line += "; ";
    line += Counted(added, one, many) + " added, " + std::to_string(changed) + " changed, " +
            std::to_string(removed) + " removed";
  };
  part(c.resourcesAdded, c.resourcesChanged, c.resourcesRemoved, "resource", "resources");
  part(c.categoriesAdded, c.categoriesChanged, c.categoriesRemoved, "category", "categories");
  return line + ".";
}

}  // namespace

TSyncSummary Synchronize(TFMain& main, const TSyncOptions& options, TSyncPorts& ports) {
  return TRun(main, options, ports).Go();
}

std::string RememberedRemote(const std::string& stateFolder, const std::string& databaseFile) {
  return ReadState(StateFolderOf(stateFolder, databaseFile)).remote;
}

void RememberRemote(const std::string& stateFolder, const std::string& databaseFile,
                    const std::string& remote) {
  const std::string folder = StateFolderOf(stateFolder, databaseFile);
  const std::string normal = remote.empty() ? "" : NormalisedRemote(remote);
  // The same remote keeps its base and tag, so setting it again costs nothing. An empty remote
  // forgets the one that was set.
  if (ReadState(folder).remote == normal) return;
  std::error_code ec;
  // Goes before the new state, so the old base is never left to count as the state of the new
  // remote.
  fs::remove(folder + "/base.kvb", ec);
  WriteState(folder, {normal, ""});
}

std::vector<std::string> SummaryLines(const TSyncSummary& s) {
  std::vector<std::string> lines{CountsLine("This machine", s.merge.LocalCounts()),
                                 CountsLine("The server", s.merge.RemoteCounts())};
  if (!s.merge.conflicts.empty())
    lines.push_back(Counted(int(s.merge.conflicts.size()), "conflict", "conflicts") + " settled:");
  for (const std::string& c : s.merge.conflicts) lines.push_back("  " + c);
  return lines;
}

}  // namespace kestro

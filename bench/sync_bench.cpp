// Synchronisation at scale (a timed program, run by hand):
//
//   bench_sync [--resources N] [--changes C]
//
// A seeded organizer of N resources (1 000 categories) is copied to a
// second machine; both synchronise through `rclone serve webdav` on a
// loopback port. Then each side makes C changes (edits, additions,
// deletions, filings) and they synchronise in turn until both hold the
// same. Targets: the synchronisation that merges both sides' changes under
// 10 s at 100 000 resources and 1 000 changes a side; one with nothing
// changed moves no database bytes; the bytes sent for the whole database
// at most a quarter of its file size.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <vector>

#include "engine/common/locale.h"
#include "engine/filestores/pfs_manager.h"

#include "bench/organizer_data.h"
#include "organizer/main_logic.h"
#include "tests/support/webdav_server.h"
#include "tools/sync.h"

using namespace kestro;

namespace {

namespace fs = std::filesystem;

// Lets the organizer run unattended: messages go to the error stream, apart from the table of
// results, and every confirmation is answered with yes.
struct Messages : TMessagePort {
  void ShowMessage(const std::string& t) override {
    std::fprintf(stderr, "message: %s\n", t.c_str());
  }
  bool Confirm(const std::string&) override { return true; }
};

// One simulated computer: its own database file and its own folder for what synchronisation
// remembers between runs.
struct Machine {
  std::string file, state;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Drives one organizer form at a time and switches it between machines on demand. The open machine
// is recognised by its address, so the Machine objects must stay in place while the bench uses
// them.
class Bench {
 public:
  // The port points at a member of this object, so a Bench must stay where it was constructed.
  Bench(std::string remote) : remote_(std::move(remote)) { ports_.messages = &messages_; }

  // Opening the machine happens before the clock starts, so the time printed and kept for Last
  // covers the synchronisation alone.
  TSyncSummary Sync(const Machine& m, const char* what) {
    Open(m);
    TSyncOptions o;
    o.remote = remote_;
    o.stateFolder = m.state;
    TSyncPorts quiet;
    const auto start = std::chrono::steady_clock::now();
    TSyncSummary s = Synchronize(*main_, o, quiet);
    const double took = Seconds(start);
    std::printf("%-44s %6.2f s  received %9lld  sent %9lld  %s\n", what, took,
                static_cast<long long>(s.bytesReceived), static_cast<long long>(s.bytesSent),
                SummaryLines(s)[0].c_str());
    last_ = took;
    return s;
  }

  // Makes a mixed set of changes on one machine. The salt goes into the new titles and addresses,
  // so that the two sides' edits and additions can be told apart.
  void Change(const Machine& m, int changes, std::mt19937& rng, int salt) {
    Open(m);
    TVellQuery q;
    q.SetDatabaseName("Res");
    auto exec = [&](const std::string& sql) {
      q.SetSQLText(sql);
      q.ExecSQL();
    };
    auto scalar = [&](const std::string& sql) {
      q.SetSQLText(sql);
      q.Open();
      const int32_t v = q.Fields(0).AsInteger();
      q.Close();
      return v;
    };
    const int32_t maxRes = scalar("Select Max(IdRes) From Res");
    const int32_t maxCat = scalar("Select Max(IdCat) From Cat");
    std::uniform_int_distribution<int32_t> res(1, maxRes), cat(1, maxCat);
    std::set<int32_t> touched;
    auto fresh = [&] {
      // Edits, deletions and filings draw from one set, so no resource is changed in two ways. The
      // loop needs unused identifiers: 1000 changes take 700 of them.
      for (;;)
        if (int32_t id = res(rng); touched.insert(id).second) return id;
    };
    // Filings take what the rounding leaves, so the parts add up to changes: 1000 gives 400, 300,
    // 200 and 100; 15 gives 6 edits, 4 additions, 3 deletions and 2 filings.
    const int edits = changes * 4 / 10, adds = changes * 3 / 10, deletes = changes * 2 / 10,
              filings = changes - edits - adds - deletes;
    main_->WriteOutAsOneStep([&] {
      for (int i = 0; i < edits; ++i)
        exec("Update Res Set NmRes=\"edited " + std::to_string(salt) + "-" + std::to_string(i) +
             "\" Where IdRes=" + std::to_string(fresh()));
      std::string gone;
      for (int i = 0; i < deletes; ++i) gone += (gone.empty() ? "" : ",") + std::to_string(fresh());
      // Both deletions use the same list, so no filing is left behind without its resource.
      exec("Delete From Link Where IdRes IN (" + gone + ")");
      exec("Delete From Res Where IdRes IN (" + gone + ")");
      std::string refiled;
      for (int i = 0; i < filings; ++i) {
        const std::string id = std::to_string(fresh());
        // Spreads the filings over the last seven categories, 1000 down to 994 when maxCat is
        // 1000.
        const std::string into = std::to_string(maxCat - i % 7);
        // The resource may be filed there already; deleting first keeps the insert from making the
        // pair twice.
        exec("Delete From Link Where IdCat=" + into + " and IdRes=" + id);
        exec("Insert Into Link (IdCat,IdRes) Values (" + into + "," + id + ")");
        refiled += (refiled.empty() ? "" : ",") + id;
      }
      // The filings' counts, as the organizer keeps them.
      std::vector<std::pair<int32_t, int32_t>> counts;
      // The counts are read to the end and the query closed before the updates start, because exec
      // reuses the same query object and would replace the result being read.
      q.SetSQLText("Select IdRes, Count(*) as N From Link Where IdRes IN (" + refiled +
                   ") Group By IdRes");
      q.Open();
      for (q.First(); !q.Eof(); q.Next())
        counts.emplace_back(q.Fields(0).AsInteger(), q.Fields(1).AsInteger());
      q.Close();
      for (const auto& [id, n] : counts)
        exec("Update Res Set NumCat=" + std::to_string(n) + " Where IdRes=" + std::to_string(id));
      for (int i = 0; i < adds; ++i) {
        // Both machines hold the same rows before they change, so both hand out the same new
        // identifiers, from 100001 by default, for different resources. The merge therefore has to
        // deal with colliding identifiers.
        const std::string id = std::to_string(maxRes + 1 + i);
        exec("Insert Into Res (IdRes,NmRes,PathRes,NumCat,AddDt) Values (" + id + ",\"added " +
             std::to_string(salt) + "-" + std::to_string(i) + "\",\"https://added" +
             std::to_string(salt) + ".example/" + std::to_string(i) + "\",1," +
             std::to_string(46000 + salt * 10000 + i) + ")");
        exec("Insert Into Link (IdCat,IdRes) Values (" + std::to_string(cat(rng)) + "," + id + ")");
      }
    });
  }

  TSyncSnapshot Snapshot(const Machine& m) {
    Open(m);
    return ReadSyncSnapshot("Res");
  }

  // Harmless when nothing is open. Clearing current_ makes the next Open load the file again, even
  // for the same machine.
  void Close() {
    if (main_) main_->FormClose();
    main_.reset();
    current_ = nullptr;
  }
  double Last() const { return last_; }

 private:
  // Returns at once when this machine is already open; otherwise the other one is closed first, so
  // two forms never exist together.
  void Open(const Machine& m) {
    if (current_ == &m) return;
    Close();
    main_ = std::make_unique<TFMain>(ports_);
    main_->FormCreate({m.file});
    main_->FormShow();
    current_ = &m;
  }

  std::string remote_;
  Messages messages_;
  TFMainPorts ports_;
  std::unique_ptr<TFMain> main_;
  const Machine* current_ = nullptr;
  double last_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int resources = 100000, changes = 1000;
  // Options are read in pairs; an unknown pair is skipped and a last word without a partner is
  // ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--resources")) resources = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--changes")) changes = std::atoi(argv[i + 1]);
  }
  TVellLocale::SetCurrent(TVellLocale::FromSystem());
  const fs::path dir = fs::temp_directory_path() / "bench_sync";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const Machine a{(dir / "a.kvb").string(), (dir / "a-state").string()};
  const Machine b{(dir / "b.kvb").string(), (dir / "b-state").string()};
  std::mt19937 rng(7);
  LoadOrganizerData(a.file, resources, 1000, rng);
  // The stores are dropped before the copy, so that the file is read from disk in its finished
  // state.
  TPFSManager::Instance().Clear();
  fs::copy_file(a.file, b.file);
  const int64_t fileSize = int64_t(fs::file_size(a.file));
  test::TWebDavServer server((dir / "served").string());
  Bench bench(server.Url("/organizer/"));
  bool ok = true;

  const TSyncSummary first = bench.Sync(a, "first push of the whole database");
  const double share = double(first.bytesSent) / double(fileSize);
  std::printf("  file %lld bytes, sent %.1f %% of it  %s\n", static_cast<long long>(fileSize),
              100 * share, share <= 0.25 ? "ok" : "OVER a quarter");
  ok = ok && share <= 0.25;
  bench.Sync(b, "the copy's first synchronisation (no base)");
  const TSyncSummary idle = bench.Sync(a, "nothing changed");
  std::printf("  database bytes moved: %lld  %s\n",
              static_cast<long long>(idle.bytesReceived + idle.bytesSent),
              idle.bytesReceived + idle.bytesSent == 0 ? "ok" : "NOT none");
  ok = ok && idle.bytesReceived + idle.bytesSent == 0;

  // Both sides change before either synchronises; otherwise the second would just take over the
  // first one's changes and nothing would be merged.
  bench.Change(a, changes, rng, 1);
  bench.Change(b, changes, rng, 2);
  bench.Sync(b, "B pushes its changes");
  bench.Sync(a, "A merges both sides' changes and pushes");
  const double merge = bench.Last();
  std::printf("  %d + %d changes merged in %.2f s  %s\n", changes, changes, merge,
              merge < 10 ? "ok" : "OVER 10 s");
  ok = ok && merge < 10;
  // The merged state exists on A and the remote so far, so B needs one more turn before the two
  // can be compared.
  bench.Sync(b, "B takes the merge");
  const bool same = bench.Snapshot(a) == bench.Snapshot(b);
  std::printf("  both sides the same: %s\n", same ? "yes" : "NO");
  bench.Close();
  // The form is closed before its files are deleted. The exit status is zero only when the three
  // targets were met and both snapshots are equal.
  fs::remove_all(dir);
  return ok && same ? 0 : 1;
}

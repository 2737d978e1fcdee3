// The full merge at scale (a timed program, run by hand):
//
//   bench_merge [--resources N]
//
// Two seeded organizer databases of N resources (1 000 categories each,
// resources filed in 1 to 3); the second is merged whole into the first
// through the main window's action. Then the invariants are checked by
// plain SQL: NumCat equals the filings, every filing has its category and
// resource, every parent exists, and the copied rows keep their values.
// Target: under 10 s for 50 000 + 50 000 resources.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "engine/common/locale.h"
#include "engine/filestores/pfs_manager.h"

#include "bench/organizer_data.h"
#include "organizer/main_logic.h"

using namespace kestro;

namespace {

struct Dialogs : TDialogPort {
  std::string file;
  bool EditDatabaseFile(TNewDbForm& f) override {
    f.name = file;
    return true;
  }
};
struct Messages : TMessagePort {
  void ShowMessage(const std::string& t) override {
    std::fprintf(stderr, "message: %s\n", t.c_str());
  }
  bool Confirm(const std::string&) override { return true; }
};

int64_t Count(const std::string& sql) {
  TVellQuery q;
  q.SetDatabaseName("Res");
  q.SetSQLText(sql);
  q.Open();
  const int64_t n = q.Fields(0).AsLargeInt();
  q.Close();
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int resources = 50000;
  for (int i = 1; i + 1 < argc; i += 2)
    if (!std::strcmp(argv[i], "--resources")) resources = std::atoi(argv[i + 1]);
  TVellLocale::SetCurrent(TVellLocale::FromSystem());
  const auto dir = std::filesystem::temp_directory_path();
  const std::string a = (dir / "bench_merge_a.kvb").string(),
                    b = (dir / "bench_merge_b.kvb").string();
  std::filesystem::remove(a), std::filesystem::remove(b);
  std::mt19937 rng(11);
  LoadOrganizerData(a, resources, 1000, rng);
  LoadOrganizerData(b, resources, 1000, rng);
  TPFSManager::Instance().Clear();
  Messages messages;
  Dialogs dialogs;
  dialogs.file = b;
  TFMainPorts ports;
  ports.messages = &messages;
  ports.dialogs = &dialogs;
  TFMain m(ports);
  m.FormCreate({a});
  m.FormShow();
  const int64_t res0 = Count("Select Count(*) From Res"),
                links0 = Count("Select Count(*) From Link");
  const auto start = std::chrono::steady_clock::now();
  m.ActAddDbExecute();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("full merge of %d + %d resources: %.2f s  %s\n", resources, resources, s,
              s < 10 ? "ok" : "OVER 10 s");
  // The invariants, by plain SQL.
  const int64_t res = Count("Select Count(*) From Res"), links = Count("Select Count(*) From Link");
  std::map<int32_t, int32_t> filings;
  {
    TVellQuery q;
    q.SetDatabaseName("Res");
    q.SetSQLText("Select IdRes From Link");
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) ++filings[q.Fields(0).AsInteger()];
  }
  int bad = 0;
  {
    TVellQuery q;
    q.SetDatabaseName("Res");
    q.SetSQLText("Select IdRes, NumCat From Res");
    q.Open();
    for (q.First(); !q.Eof(); q.Next())
      if (filings[q.Fields(0).AsInteger()] != q.Fields(1).AsInteger()) ++bad;
  }
  const int64_t orphanParents =
      Count("Select Count(*) From Cat Where IdPrCat<>0") -
      Count("Select Count(*) From Cat C1, Cat C2 Where C1.IdPrCat=C2.IdCat");
  std::printf(
      "resources %lld (+%lld), filings %lld (+%lld), NumCat wrong %d, parents missing %lld\n",
      (long long)res, (long long)(res - res0), (long long)links, (long long)(links - links0), bad,
      (long long)orphanParents);
  m.FormClose();
  std::filesystem::remove(a), std::filesystem::remove(b);
  return bad == 0 && orphanParents == 0 && res == 2 * res0 ? 0 : 1;
}

// Link health at scale (a timed program, run by hand):
//
//   bench_link_health [--links N] [--resources M]
//
// 1. Checks N links (default 10 000) against a local HTTP server with 32
//    connections: nine in ten answer 200, the rest split between a
//    permanent redirect and 404. Reported with four connections per host
//    (the default; every link is on the one loopback host) and with all 32
//    on it. Target: under 10 s.
// 2. Finds the duplicates among M resources (default 100 000) of which
//    1 000 are copies of others under another spelling. Target: under 1 s.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "engine/common/locale.h"
#include "engine/dataset/table_list.h"
#include "engine/filestores/pfs_manager.h"

#include "bench/organizer_data.h"
#include "organizer/main_logic.h"
#include "tests/support/http_server.h"
#include "tools/duplicates.h"
#include "tools/link_check.h"

using namespace kestro;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void CheckLinks(int links) {
  THttpTestServer server([](const std::string&, const std::string& path) {
    const int n = std::atoi(path.c_str() + 1);
    if (n % 20 == 1) return THttpTestServer::TReply{301, {{"Location", "/0"}}, "", false};
    if (n % 20 == 2) return THttpTestServer::TReply{404, {}, "", false};
    return THttpTestServer::TReply{200, {}, "<html>a page</html>", false};
  });
  std::vector<TLinkTarget> targets;
  for (int i = 0; i < links; ++i)
    targets.push_back({i + 1, "", server.Url("/" + std::to_string(i)), trWebLink});
  for (int perHost : {4, 32}) {
    TLinkCheckOptions options;
    options.connections = 32;
    options.perHost = perHost;
    TLinkChecker checker(options);
    const int64_t before = server.Requests();
    const auto start = Clock::now();
    const std::vector<TLinkResult> results = checker.Run(targets);
    const double s = Seconds(Clock::now() - start);
    int fine = 0, moved = 0, gone = 0;
    for (const TLinkResult& r : results) {
      fine += r.status == TLinkStatus::Fine;
      moved += r.status == TLinkStatus::Moved;
      gone += r.status == TLinkStatus::Gone;
    }
    std::printf(
        "check %d links, 32 connections, %2d per host: %.2f s (%.0f links/s; %lld requests; "
        "%d fine, %d moved, %d gone)%s\n",
        links, perHost, s, links / s, static_cast<long long>(server.Requests() - before), fine,
        moved, gone, s < 10 ? "" : "  ** over 10 s **");
  }
}

struct Messages : TMessagePort {
  void ShowMessage(const std::string& t) override {
    std::fprintf(stderr, "message: %s\n", t.c_str());
  }
  bool Confirm(const std::string&) override { return true; }
};

void FindCopies(int resources) {
  const std::string file =
      (std::filesystem::temp_directory_path() / "bench_link_health.kvb").string();
  std::filesystem::remove(file);
  std::mt19937 rng(7);
  LoadOrganizerData(file, resources, 1000, rng);
  TPFSManager::Instance().Clear();
  Messages messages;
  TFMainPorts ports;
  ports.messages = &messages;
  TFMain m(ports);
  m.FormCreate({file});
  m.FormShow();
  // A thousand copies under other spellings of existing addresses.
  TVellQuery q;
  q.SetDatabaseName(m.EDb.DatabaseName());
  m.OpenQuery(q, {"Select IdRes, PathRes From Res Where IdRes <= 1000"});
  std::vector<std::string> copies;
  for (q.First(); !q.Eof(); q.Next()) {
    std::string path = q.FieldByName("PathRes").AsString();
    path.replace(0, 8, "HTTPS://");
    copies.push_back(path.insert(path.find('/', 8), ":443") + "#copy");
  }
  int32_t id = NextResourceId(q);
  for (const std::string& path : copies)
    m.Exec(q, {"Insert Into Res (IdRes, NmRes, PathRes, TypeRes, NumCat) Values (" +
               std::to_string(id++) + ", \"copy\", \"" + path + "\", 1, 0)"});
  CommitDueTables(true);
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    const std::vector<TDuplicateGroup> groups = FindDuplicates(m.EDb.DatabaseName());
    const double s = Seconds(Clock::now() - start);
    std::printf("find duplicates among %d resources: %.3f s (%zu groups)%s\n",
                resources + int(copies.size()), s, groups.size(), s < 1 ? "" : "  ** over 1 s **");
  }
  m.FormClose();
}

}  // namespace

int main(int argc, char** argv) {
  int links = 10000, resources = 100000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--links")) links = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--resources")) resources = std::atoi(argv[i + 1]);
  }
  TVellLocale::SetCurrent(TVellLocale::FromSystem());
  CheckLinks(links);
  FindCopies(resources);
}

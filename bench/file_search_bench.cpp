// The file search at scale (a timed program, run by hand):
//
//   bench_file_search [--files N] [--big-mb M]
//
// Makes a tree of N files (default 100 000) in 1 000 folders, every tenth a
// ".txt" and every seventh of those holding "Needle". Runs the search
// window's logic over it: by name, with the text, without it; checks that
// exactly the expected files are found; measures the longest stretch
// without handling input (what bounds Stop and closing) and the time from
// a Stop to the end of the search. Then searches a 2 GB sparse file and an
// M MB file (default 256) without the text, reporting the peak memory.
// Targets: Stop within 200 ms; memory flat whatever the file size.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include <sys/resource.h>
#include <unistd.h>

#include "engine/common/clock.h"
#include "engine/common/locale.h"

#include "organizer/main_logic.h"
#include "tools/file_search.h"

using namespace kestro;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

struct View : TSearchFileView {
  size_t lines = 0;
  std::string status;
  Clock::time_point lastPump = Clock::now();
  double longestGap = 0;
  std::function<void()> onPump;
  void SetStatus(const std::string& t) override { status = t; }
  void AppendLine(const std::string&) override { ++lines; }
  void ClearLines() override { lines = 0; }
  void ProcessMessages() override {
    const auto now = Clock::now();
    longestGap = std::max(longestGap, Ms(now - lastPump));
    lastPump = now;
    if (onPump) onPump();
  }
};

}  // namespace

int main(int argc, char** argv) {
  int files = 100000, bigMb = 256;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--files")) files = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--big-mb")) bigMb = std::atoi(argv[i + 1]);
  }
  TVellLocale::SetCurrent(TVellLocale::FromSystem());
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "bench_file_search";
  std::filesystem::remove_all(root);
  std::set<std::string> txt, withText;
  auto t0 = Clock::now();
  for (int i = 0; i < files; ++i) {
    const std::filesystem::path dir =
        root / ("d" + std::to_string(i / 1000)) / ("e" + std::to_string(i / 100 % 10));
    if (i % 100 == 0) std::filesystem::create_directories(dir);
    const bool isTxt = i % 10 == 0, has = isTxt && i % 70 == 0;
    const std::string path = (dir / ("f" + std::to_string(i) + (isTxt ? ".TXT" : ".dat"))).string();
    std::ofstream(path) << "line of text " << i << (has ? " with a Needle in it\n" : "\n");
    if (isTxt) txt.insert(path);
    if (has) withText.insert(path);
  }
  std::printf("tree of %d files made in %.0f ms\n", files, Ms(Clock::now() - t0));

  const std::string db =
      (std::filesystem::temp_directory_path() / "bench_file_search.kvb").string();
  std::filesystem::remove(db);
  TFMainPorts ports;
  ports.defaultDatabaseFile = db;
  TFMain m(ports);
  m.FormCreate({db});
  m.FormShow();
  View view;
  TJvSearchFileMainForm form(m, view);
  form.directory = root.string();

  auto run = [&](const char* what, const std::string& mask, const std::string& text, bool include,
                 size_t expected) {
    form.fileMask = mask;
    form.text = text;
    form.include = include;
    view.longestGap = 0;
    view.lastPump = Clock::now();
    const auto start = Clock::now();
    form.btnSearchClick();
    const double ms = Ms(Clock::now() - start);
    std::printf(
        "%-34s %8.0f ms  %6zu found (expected %zu)%s  longest stretch without input %.1f ms\n",
        what, ms, form.Lines().size(), expected, form.Lines().size() == expected ? "" : "  WRONG",
        view.longestGap);
  };
  run("by name (*.txt)", "*.txt", "", true, txt.size());
  run("with the text (needle)", "*.txt", "needle", true, withText.size());
  run("without the text", "*.txt", "needle", false, txt.size() - withText.size());
  run("every file (*)", "*", "", true, size_t(files));

  // Stop pressed 300 ms into a search of every file for a text.
  Clock::time_point stopAt{};
  const auto begin = Clock::now();
  view.onPump = [&] {
    if (stopAt == Clock::time_point{} && Clock::now() - begin > std::chrono::milliseconds(300)) {
      stopAt = Clock::now();
      form.btnCancelClick();
    }
  };
  form.fileMask = "*";
  form.text = "needle";
  form.btnSearchClick();
  view.onPump = nullptr;
  std::printf("Stop: the search ended %.1f ms after it (%zu found by then)\n",
              Ms(Clock::now() - stopAt), form.Lines().size());

  // Large files: memory stays at the reading piece.
  const std::filesystem::path big = root / "big";
  std::filesystem::create_directories(big);
  {
    std::ofstream sparse(big / "sparse.bin");
    sparse << "head";
  }
  std::filesystem::resize_file(big / "sparse.bin", 2ull << 30);
  {
    std::ofstream full(big / "full.bin", std::ios::binary);
    const std::string mb(1 << 20, 'a');
    for (int i = 0; i < bigMb; ++i) full << mb;
  }
  form.directory = big.string();
  for (const char* name : {"sparse.bin", "full.bin"}) {
    const long before = PeakKb();
    form.fileMask = name;
    const auto start = Clock::now();
    form.btnSearchClick();
    std::printf("%-10s searched for a text in %7.0f ms; peak memory %ld KB -> %ld KB\n", name,
                Ms(Clock::now() - start), before, PeakKb());
  }
  m.FormClose();
  std::filesystem::remove_all(root);
  std::filesystem::remove(db);
  return 0;
}

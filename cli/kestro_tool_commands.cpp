// The kestro commands of the tools: favorites import, the exports, browser
// bookmark files and the file search.
#include <chrono>
#include <filesystem>
#include <map>

#include "cli/kestro_cli.h"
#include "cli/kestro_cli_ports.h"
#include "cli/terminal.h"
#include "organizer/main_logic.h"
#include "platform/settings_store.h"
#include "tools/bookmark_export.h"
#include "tools/browser_bookmarks.h"
#include "tools/duplicates.h"
#include "tools/favorites_import.h"
#include "tools/file_search.h"
#include "tools/link_check.h"
#include "tools/sync.h"

namespace kestro {

namespace {

// Mistakes in the command line carry 2, while a failure such as a missing folder carries 1.
[[noreturn]] void Usage(const std::string& message) { throw TKestroCli::TFailure{2, message}; }

// Resolves against the current folder and removes "." and ".." by text alone: in /home/a, "x/../b"
// becomes /home/a/b. The file need not exist, and symbolic links are not followed.
std::string Absolute(const std::string& path) {
  return std::filesystem::absolute(path).lexically_normal().string();
}

}  // namespace

// Runs an action through the main form and then looks at the messages it left, since the message
// port collects errors instead of throwing them. Checking after each action keeps an error from
// being noticed only after later steps have run.
void TKestroCli::Tool(const std::function<void()>& action) {
  main_->Perform(action);
  CheckMessages();
}

void TKestroCli::ImportFavorites(const TArgs& a) {
  const std::string folder = Absolute(a.words[0]);
  std::error_code ec;
  // With the error code passed in, a path that cannot be examined counts as no folder instead of
  // throwing a filesystem error.
  if (!std::filesystem::is_directory(folder, ec)) throw TFailure{1, "no folder " + a.words[0]};
  if (auto cat = a.Get("--cat")) SelectCategory(Category(*cat));
  // The import takes no folder argument here; it is handed over through the in-memory settings, so
  // it must be written before the action runs.
  ports_->settings.WriteString(kMainKey, kFavoritesValue, folder);
  TFF2B f2b(*main_, ports_->tools);
  Tool([&] { f2b.ActAddF2BExecute(); });
  for (const std::string& line : ports_->tools.information)
    std::fprintf(out_, "%s\n", line.c_str());
}

void TKestroCli::Export(const TArgs& a) {
  const std::string file = Absolute(a.words[0]);
  // The callback stays in the ports but refers to locals of this call, so it may be called only
  // while this method runs. The same holds for the bookmark file callback in ExportHtml.
  ports_->tools.exportForm = [&](TExportForm& f) {
    f.fileName = file;
    f.marked = a.Has("--marked");
    return true;
  };
  ports_->opener.enabled = false;  // the file is the result; no browser
  TFExport exporter(*main_, ports_->tools);
  Tool([&] { exporter.ActExportExecute(); });
  // The path is printed after the action and its message check, so a script that reads it gets the
  // absolute name of the export.
  std::fprintf(out_, "%s\n", file.c_str());
}

void TKestroCli::ExportHtml(const TArgs& a) {
  const std::string file = Absolute(a.words[0]);
  ports_->tools.bookmarkFile = [&](TBookmarkFileForm& f) {
    f.fileName = file;
    return true;
  };
  TBrowserBookmarkFiles files(*main_, ports_->tools, ports_->progress);
  Tool([&] { files.ActExportBrowserExecute(); });
  std::fprintf(out_, "%s\n", file.c_str());
}

void TKestroCli::ImportHtml(const TArgs& a) {
  // Both options set the parent category, so giving both is refused rather than letting one win
  // silently.
  if (a.Has("--cat") && a.Has("--root"))
    Usage("usage: kestro import-html FILE [--cat CAT | --root]");
  const std::string file = Absolute(a.words[0]);
  int32_t parent = main_->CurrentCategoryId();
  if (auto cat = a.Get("--cat")) parent = Category(*cat);
  // 0 stands for the top level, the same value that ends the climb in CategoryPath.
  if (a.Has("--root")) parent = 0;
  TBrowserBookmarkFiles files(*main_, ports_->tools, ports_->progress);
  TBrowserImportSummary summary;
  Tool([&] { summary = files.ImportFrom(file, parent); });
  std::fprintf(out_, "%s\n", summary.Text().c_str());
}

// The found paths go to the output, while the status, the counts and the list of files left out go
// to the error stream. The output can therefore be piped on as a plain list of paths.
void TKestroCli::FindFiles(const TArgs& a) {
  if (a.Has("--text") && a.Has("--without"))
    Usage("find-files: give --text or --without, not both");
  // The two options need each other: the test is true when exactly one of them is given.
  if (a.Has("--add") != a.Has("--cat"))
    Usage(
        "usage: kestro find-files DIR MASK [--text T | --without T] [--no-recursive] [--add --cat "
        "CAT]");
  // The category is selected before the search, so it is already the current one when the found
  // files are added.
  if (auto cat = a.Get("--cat")) SelectCategory(Category(*cat));
  // The found paths go out as they are found.
  struct View : TSearchFileView {
    std::FILE* out;
    std::string status;
    void SetStatus(const std::string& text) override { status = text; }
    void AppendLine(const std::string& line) override { std::fprintf(out, "%s\n", line.c_str()); }
  } view;
  view.out = out_;
  TJvSearchFileMainForm form(*main_, view);
  form.directory = Absolute(a.words[0]);
  form.fileMask = a.words[1];
  form.recursive = !a.Has("--no-recursive");
  // One field holds the text for both options and include tells them apart: "--without foo" gives
  // the text "foo" with include false. With neither option the text is empty and include is true.
  form.text = a.Get("--text").value_or(a.Get("--without").value_or(""));
  form.include = !a.Has("--without");
  form.btnSearchClick();
  std::fprintf(err_, "%s\n", view.status.c_str());
  if (a.Has("--add")) {
    // The files are added from the same form that ran the search, so it must still hold the
    // results.
    Tool([&] { form.BtnAddFilesClick(); });
    std::fprintf(err_, "%d resources added\n", form.Added());
    // What was left out is listed; the command still did what it could.
    if (!form.LeftOut().empty()) {
      std::fprintf(err_, "kestro: %s\n", form.LeftOutText().c_str());
      for (const std::string& path : form.LeftOut()) std::fprintf(err_, "  %s\n", path.c_str());
    }
  }
}

// Climbs from the category to the top and puts each name in front of the path. An unknown id gives
// "", and a parent that is not found ends the path there.
std::string TKestroCli::CategoryPath(int32_t id) {
  std::string path;
  for (const TCatTree::Node* n = main_->DBTView.Find(id); n != nullptr;
       n = main_->DBTView.Find(n->parent)) {
    std::string name;
    for (char c : n->name) {
      // Slashes inside a name are escaped so they cannot be taken for separators: a category "a/b"
      // under "Work" gives "Work/a\/b".
      if (c == '/' || c == '\\') name += '\\';
      name += c;
    }
    path = path.empty() ? name : name + "/" + path;
    if (n->parent == 0) break;
  }
  return path;
}

// Works in stages: collect the targets, check them all, print the results, and only then mark
// failed links and, if asked, apply new addresses. The table is therefore already out if one of
// the changes fails.
void TKestroCli::CheckLinks(const TArgs& a) {
  // At most one of a category, --marked and --all may be given; with none, the current category is
  // checked. --subtree only makes sense for a named category, so it is refused without one.
  const int given = int(!a.words.empty()) + int(a.Has("--marked")) + int(a.Has("--all"));
  if (given > 1 || (a.Has("--subtree") && a.words.empty()))
    Usage(
        "usage: kestro check-links [CAT [--subtree] | --marked | --all] [--jobs N] [--timeout S]");
  TLinkCheckOptions options;
  if (auto jobs = a.Get("--jobs")) options.connections = Number(*jobs, "--jobs", 1, 256);
  if (auto timeout = a.Get("--timeout"))
    options.timeout = std::chrono::seconds(Number(*timeout, "--timeout", 1, 3600));
  TLinkScope scope = TLinkScope::Category;
  int32_t category = main_->CurrentCategoryId();
  if (!a.words.empty()) category = Category(a.words[0]);
  if (a.Has("--subtree")) scope = TLinkScope::Subtree;
  if (a.Has("--marked")) scope = TLinkScope::Marked;
  if (a.Has("--all")) scope = TLinkScope::All;
  std::vector<TLinkTarget> targets;
  Tool([&] { targets = LinkTargets(*main_, scope, category); });
  // A progress line on a terminal, rewritten in place.
  const bool progress = IsTerminal(fileno(err_));
  TLinkChecker checker(options);
  const std::vector<TLinkResult> results =
      checker.Run(targets, [&](const TLinkResult&, size_t done) {
        if (progress) std::fprintf(err_, "\rchecked %zu of %zu", done, targets.size());
      });
  if (progress && !targets.empty()) std::fprintf(err_, "\n");
  std::vector<std::vector<std::string>> rows;
  std::map<TLinkStatus, int> counts;
  for (const TLinkResult& r : results) {
    ++counts[r.status];
    // A code of 0 means there is none and leaves the cell empty, which JSON shows as null because
    // the column is numeric. The last column serves two purposes: the new address of a moved link,
    // or the detail of any other result.
    rows.push_back({std::to_string(r.target.id), std::string(LinkStatusName(r.status)),
                    r.code != 0 ? std::to_string(r.code) : "", r.target.title, r.target.address,
                    r.status == TLinkStatus::Moved ? r.newAddress : r.detail});
  }
  PrintTable({"Id", "Result", "Code", "Title", "Address", "New address or reason"}, rows,
             {"id", "result", "code", "title", "address", "detail"},
             {true, false, true, false, false, false}, {false, false, false, false, false, false});
  int32_t marked = 0, moved = 0;
  std::vector<std::string> notes;
  // Failed links are marked on every run; stored addresses change only with --apply-moves.
  Tool([&] { marked = MarkFailedLinks(*main_, results); });
  if (a.Has("--apply-moves")) Tool([&] { moved = ApplyMoves(*main_, results, &notes); });
  std::string summary = std::to_string(results.size()) + " checked";
  for (const auto& [status, count] : counts)
    summary += ", " + std::to_string(count) + " " + std::string(LinkStatusName(status));
  summary += "; " + std::to_string(marked) + " newly marked";
  if (a.Has("--apply-moves")) summary += "; " + std::to_string(moved) + " addresses updated";
  std::fprintf(err_, "%s\n", summary.c_str());
  for (const std::string& note : notes) std::fprintf(err_, "kestro: note: %s\n", note.c_str());
}

// The list is built before anything is folded, so with --fold it shows the groups as they were
// found, including copies that are about to go.
void TKestroCli::Dupes(const TArgs& a) {
  std::vector<TDuplicateGroup> groups;
  Tool([&] { groups = FindDuplicates(main_->EDb.DatabaseName()); });
  std::vector<std::vector<std::string>> rows;
  for (size_t g = 0; g < groups.size(); ++g)
    for (const TDuplicateCopy& c : groups[g].copies) {
      std::string categories;
      for (int32_t cat : c.categories)
        categories += (categories.empty() ? "" : "; ") + CategoryPath(cat);
      rows.push_back({std::to_string(g + 1), std::to_string(c.id), c.title, c.address, categories});
    }
  PrintTable({"Group", "Id", "Title", "Address", "Categories"}, rows,
             {"group", "id", "title", "address", "categories"}, {true, true, false, false, false},
             {false, false, false, false, false});
  if (!a.Has("--fold")) {
    std::fprintf(err_, "%zu groups, %zu resources\n", groups.size(), rows.size());
    return;
  }
  size_t folded = 0;
  for (const TDuplicateGroup& g : groups) {
    Tool([&] { FoldDuplicates(*main_, g); });
    ++folded;
  }
  // The count takes one resource to be kept for each group: 8 copies in 3 groups make 5 removed.
  std::fprintf(err_, "%zu groups folded, %zu resources removed\n", folded, rows.size() - folded);
}

namespace {

// Progress on a terminal's standard error; a login asked for there.
struct TCliSyncPorts : TSyncPorts {
  std::FILE* err = stderr;
  bool terminal = false;
  // The last progress line written: it saves rewriting an unchanged line and tells the destructor
  // whether there is one to clear.
  std::string shown;
  bool Progress(const std::string& what, int64_t done, int64_t total) override {
    if (!terminal) return true;
    std::string line = what;
    // Without a positive total no percentage is shown, which also avoids dividing by zero. The
    // division rounds down: 2 of 3 shows as 66%.
    if (total > 0) line += " " + std::to_string(done * 100 / total) + "%";
    // The sequence returns to the start of the line and erases it, so a shorter text leaves no
    // tail of a longer one.
    if (line != shown) std::fprintf(err, "\r\033[K%s", line.c_str());
    shown = line;
    return true;
  }
  // Asks only when the standard input is a terminal. An empty user name or the end of the input
  // gives up, while an empty password is passed on.
  bool AskLogin(const std::string& host, std::string& user, std::string& password) override {
    if (!IsTerminal(STDIN_FILENO)) return false;
    std::fprintf(err, "\r\033[KUser name for %s: ", host.c_str());
    std::fflush(err);
    if (!std::getline(std::cin, user) || user.empty()) return false;
    password = ReadSecret(("Password for " + user + "@" + host + ": ").c_str());
    return true;
  }
  ~TCliSyncPorts() override {
    if (!shown.empty()) std::fprintf(err, "\r\033[K");
  }
};

}  // namespace

void TKestroCli::Sync(const TArgs& a) {
  if (a.Has("--overwrite-remote") && a.Has("--overwrite-local"))
    Usage("usage: kestro sync [--remote URL] [--dry-run] [--overwrite-remote | --overwrite-local]");
  TSyncOptions options;
  options.remote = a.Get("--remote").value_or("");
  options.dryRun = a.Has("--dry-run");
  options.stateFolder = DefaultSyncStateFolder();
  if (a.Has("--overwrite-remote")) options.mode = TSyncOptions::TMode::OverwriteRemote;
  if (a.Has("--overwrite-local")) options.mode = TSyncOptions::TMode::OverwriteLocal;
  TSyncSummary summary;
  {
    // The ports live in a block of their own, so their destructor clears the progress line before
    // the summary is printed, and also when the synchronization throws.
    TCliSyncPorts ports;
    ports.err = err_;
    ports.terminal = IsTerminal(fileno(err_));
    Tool([&] { summary = Synchronize(*main_, options, ports); });
  }
  if (options.dryRun) {
    std::vector<std::vector<std::string>> rows;
    auto list = [&](const char* side, const std::vector<TSyncChange>& changes) {
      for (const TSyncChange& c : changes)
        rows.push_back({side,
                        c.kind == TSyncChange::TKind::Added     ? "added"
                        : c.kind == TSyncChange::TKind::Changed ? "changed"
                                                                : "removed",
                        c.category ? "category" : "resource", c.what});
    };
    list("here", summary.merge.localChanges);
    list("server", summary.merge.remoteChanges);
    PrintTable({"Side", "Change", "Kind", "What"}, rows, {"side", "change", "kind", "what"},
               {false, false, false, false}, {false, false, false, false});
    // Conflicts go to the error stream, which keeps the CSV or JSON of the changes readable for
    // scripts.
    for (const std::string& c : summary.merge.conflicts)
      std::fprintf(err_, "conflict: %s\n", c.c_str());
    return;
  }
  for (const std::string& line : SummaryLines(summary)) std::fprintf(out_, "%s\n", line.c_str());
  std::fprintf(err_, "%s: %lld bytes received, %lld sent\n", summary.remote.c_str(),
               static_cast<long long>(summary.bytesReceived),
               static_cast<long long>(summary.bytesSent));
}

}  // namespace kestro

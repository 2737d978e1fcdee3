// The kestro commands of the tools: favorites import, the exports, browser
// bookmark files and the file search.
#include <filesystem>

#include "cli/kestro_cli.h"
#include "cli/kestro_cli_ports.h"
#include "organizer/main_logic.h"
#include "tools/bookmark_export.h"
#include "tools/browser_bookmarks.h"
#include "tools/favorites_import.h"
#include "tools/file_search.h"

namespace kestro {

namespace {

[[noreturn]] void Usage(const std::string& message) { throw TKestroCli::TFailure{2, message}; }

std::string Absolute(const std::string& path) {
  return std::filesystem::absolute(path).lexically_normal().string();
}

}  // namespace

void TKestroCli::Tool(const std::function<void()>& action) {
  main_->Perform(action);
  CheckMessages();
}

void TKestroCli::ImportFavorites(const TArgs& a) {
  const std::string folder = Absolute(a.words[0]);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) throw TFailure{1, "no folder " + a.words[0]};
  if (auto cat = a.Get("--cat")) SelectCategory(Category(*cat));
  ports_->settings.WriteString(kMainKey, kFavoritesValue, folder);
  TFF2B f2b(*main_, ports_->tools);
  Tool([&] { f2b.ActAddF2BExecute(); });
  for (const std::string& line : ports_->tools.information)
    std::fprintf(out_, "%s\n", line.c_str());
}

void TKestroCli::Export(const TArgs& a) {
  const std::string file = Absolute(a.words[0]);
  ports_->tools.exportForm = [&](TExportForm& f) {
    f.fileName = file;
    f.marked = a.Has("--marked");
    return true;
  };
  ports_->opener.enabled = false;  // the file is the result; no browser
  TFExport exporter(*main_, ports_->tools);
  Tool([&] { exporter.ActExportExecute(); });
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
  if (a.Has("--cat") && a.Has("--root"))
    Usage("usage: kestro import-html FILE [--cat CAT | --root]");
  const std::string file = Absolute(a.words[0]);
  int32_t parent = main_->CurrentCategoryId();
  if (auto cat = a.Get("--cat")) parent = Category(*cat);
  if (a.Has("--root")) parent = 0;
  TBrowserBookmarkFiles files(*main_, ports_->tools, ports_->progress);
  TBrowserImportSummary summary;
  Tool([&] { summary = files.ImportFrom(file, parent); });
  std::fprintf(out_, "%s\n", summary.Text().c_str());
}

void TKestroCli::FindFiles(const TArgs& a) {
  if (a.Has("--text") && a.Has("--without"))
    Usage("find-files: give --text or --without, not both");
  if (a.Has("--add") != a.Has("--cat"))
    Usage(
        "usage: kestro find-files DIR MASK [--text T | --without T] [--no-recursive] [--add --cat "
        "CAT]");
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
  form.text = a.Get("--text").value_or(a.Get("--without").value_or(""));
  form.include = !a.Has("--without");
  form.btnSearchClick();
  std::fprintf(err_, "%s\n", view.status.c_str());
  if (a.Has("--add")) {
    Tool([&] { form.BtnAddFilesClick(); });
    std::fprintf(err_, "%d resources added\n", form.Added());
    // What was left out is listed; the command still did what it could.
    if (!form.LeftOut().empty()) {
      std::fprintf(err_, "kestro: %s\n", form.LeftOutText().c_str());
      for (const std::string& path : form.LeftOut()) std::fprintf(err_, "  %s\n", path.c_str());
    }
  }
}

}  // namespace kestro

// What the tools (favorites import, exports, browser bookmarks) ask of the
// front end beyond the main window's ports: their dialogs as plain data
// with a result, a folder chooser, file choosers and a progress display.
// The defaults answer Cancel, so a front end sets only what it has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestro {

// TFExport: the export file name and the marked-only switch.
struct TExportForm {
  std::string fileName;  // LblEd
  bool marked = false;   // ChBoxMarked
};

// TFRes2NetNav: the bookmark file of the Converting Utility.
struct TRes2NetNavForm {
  std::string fileName = "newbook.htm";  // LblEd "New &bookmark file:"
};

// Which browser-bookmark file is read or written.
struct TBookmarkFileForm {
  std::string caption;
  std::string fileName;
  bool save = false;  // a save dialog (asks before overwriting)
};

class TToolDialogs {
 public:
  virtual ~TToolDialogs() = default;
  // TFF2B: "You are about to import IExplorer favorites, Are you sure?"
  virtual bool ConfirmFavoritesImport() { return false; }
  // A folder chooser; empty when cancelled.
  virtual std::optional<std::string> ChooseFolder(const std::string& caption,
                                                  const std::string& start) {
    (void)caption, (void)start;
    return std::nullopt;
  }
  virtual bool EditExport(TExportForm& form) {
    (void)form;
    return false;
  }
  virtual bool EditRes2NetNav(TRes2NetNavForm& form) {
    (void)form;
    return false;
  }
  virtual bool ChooseBookmarkFile(TBookmarkFileForm& form) {
    (void)form;
    return false;
  }
  // Information and error boxes of the tools (OK only).
  virtual void Information(const std::string& text) { (void)text; }
  virtual void Error(const std::string& text) { (void)text; }
};

// A long tool run: a range, steps, and whether the user asked to stop.
class TToolProgress {
 public:
  virtual ~TToolProgress() = default;
  virtual void Start(const std::string& caption, int64_t total) { (void)caption, (void)total; }
  virtual void Step(int64_t done) { (void)done; }
  virtual void Finish() {}
};

}  // namespace kestro

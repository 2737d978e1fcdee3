// The organizer's main window with the tools' ports scripted: folder and
// file choices given in advance, the boxes recorded.
#pragma once

#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "tests/organizer/organizer_fixture.h"
#include "tools/tool_ports.h"

namespace kestro::test {

// Stands in for the user in tests: questions are answered from values or queued functions set
// beforehand, and messages are kept for checking. A queued function receives the form by
// reference, may edit it as a user would, and its result becomes the dialog's. Answers are used in
// order, one per call. An empty queue answers false, like a cancelled dialog, so code that asks
// again after a failure still comes to an end.
struct ScriptedToolDialogs : TToolDialogs {
  bool confirmFavorites = true;
  int favoritesAsked = 0, foldersAsked = 0;
  std::optional<std::string> folder;  // the folder chooser's answer
  std::deque<std::function<bool(TExportForm&)>> exports;
  std::deque<std::function<bool(TRes2NetNavForm&)>> res2NetNav;
  std::deque<std::function<bool(TBookmarkFileForm&)>> bookmarkFiles;
  TExportForm lastExport;
  Strings information, errors;

  bool ConfirmFavoritesImport() override {
    ++favoritesAsked;
    return confirmFavorites;
  }
  std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override {
    ++foldersAsked;
    return folder;
  }
  bool EditExport(TExportForm& form) override {
    // Copied before the scripted answer can edit the form, so it holds what the caller proposed,
    // even with an empty queue.
    lastExport = form;
    if (exports.empty()) return false;
    // The function stays queued while it runs; popping it first would destroy it.
    const bool ok = exports.front()(form);
    exports.pop_front();
    return ok;
  }
  bool EditRes2NetNav(TRes2NetNavForm& form) override {
    if (res2NetNav.empty()) return false;
    const bool ok = res2NetNav.front()(form);
    res2NetNav.pop_front();
    return ok;
  }
  bool ChooseBookmarkFile(TBookmarkFileForm& form) override {
    if (bookmarkFiles.empty()) return false;
    const bool ok = bookmarkFiles.front()(form);
    bookmarkFiles.pop_front();
    return ok;
  }
  void Information(const std::string& text) override { information.push_back(text); }
  void Error(const std::string& text) override { errors.push_back(text); }
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kestro::test

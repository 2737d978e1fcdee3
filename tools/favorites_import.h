// The favorites import (TFF2B): a folder of internet shortcuts (".url"
// files) copied into the open database, every folder a category nested as
// the folders are below the category current at the start, every shortcut
// a web link filed in its folder's category. One pass through the main
// window's statements, without undo; List holds the parent of each depth.
//
// The favorites folder is the "Favorites" value of the program's settings;
// where it has none, the user is asked once for the folder and the answer
// is kept. A hidden folder (a name starting with ".") is what the system
// attribute was: it gets no category, but its contents are still walked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

class TFMain;
class TToolDialogs;

inline constexpr const char* kFavoritesValue = "Favorites";
inline constexpr const char* kFavoritesDoneMessage =
    "Your favorites have been copied to the database file successfully.";

// One favorites entry.
struct TUrlRec {
  std::string Path;   // a folder: its relative path; a shortcut: its folder's
  std::string Name;   // a shortcut's title; empty for a folder
  std::string URL;    // a shortcut's address; empty for a folder
  int32_t Level = 0;  // 1 directly in the favorites folder
  bool IsFolder() const { return Name.empty() && URL.empty(); }
};

// The "URL" value of the "InternetShortcut" section of a shortcut file's
// text (an INI file: sections, "name=value" lines, any line breaks), or
// "no path" when it has none.
std::string ParseShortcutUrl(std::string_view text);
// The same of a file (its first MiB), "no path" when it cannot be read.
std::string ReadShortcutUrl(const std::string& file);

// The entries below `folder` in walk order (a folder before its contents),
// relative paths joined with "/". Unreadable folders and links that lead
// back into the walk are left out.
std::vector<TUrlRec> WalkFavorites(const std::string& folder);

// Orders the entries so that every entry follows its folder: paths compared
// folder name by folder name (byte by byte), then titles.
void SortFavorites(std::vector<TUrlRec>& records);

class TFF2B {
 public:
  TFF2B(TFMain& main, TToolDialogs& dialogs) : main_(main), dialogs_(dialogs) {}

  // ActAddF2B: the confirmation, List reset to the current category, the
  // import, and the resource list reopened.
  void ActAddF2BExecute();
  // The favorites folder: the setting, else asked for and kept; empty when
  // there is none.
  std::string FavoritesFolder();
  void Import();

 private:
  void AddFolder(const TUrlRec& rec);
  void AddShortcut(const TUrlRec& rec);
  void Debug(const std::string& line);

  TFMain& main_;
  TToolDialogs& dialogs_;
};

}  // namespace kestro

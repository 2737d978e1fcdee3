// Browser bookmark files (the Netscape bookmark file that browsers import
// and export), both ways.
//
// Reading is tolerant of what browsers write: tags in any letter case,
// missing </DT>, with or without <p>, entities, ICON and other attributes,
// <HR> separators, comments. Text is UTF-8; bytes that are not (or a file
// that declares another character set) are read as Windows-1252.
//
// Importing makes the file's folders categories nested under the current
// category and files a URL that appears in several folders as one resource
// filed in all of them. A resource's identifier follows the order of the
// bookmarks in every folder wherever the folders agree on it, so that a
// file written by the export reads back with each folder in its order.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

class TFMain;
class TToolDialogs;
class TToolProgress;

struct TBrowserLink {
  std::string title, url, comment;
  int64_t addDate = 0, lastVisit = 0;  // seconds since 1970; 0: none
};

// Deques: the reader keeps pointers to the folder and the item a <DD>
// describes while more items are added.
struct TBrowserFolder {
  std::string title, comment;
  std::deque<TBrowserLink> links;
  std::deque<TBrowserFolder> folders;
};

struct TBrowserBookmarks {
  std::string title;    // the <H1> heading
  TBrowserFolder root;  // the items of the outer list
  // Folders deeper than kMaxFolderDepth: their items are read into the
  // folder at that depth, and they are counted here.
  int32_t flattened = 0;
};

// The deepest folder nesting read, and written (deeper categories are
// written into the folder at this depth and counted).
inline constexpr int kMaxFolderDepth = 200;

TBrowserBookmarks ParseBrowserBookmarks(std::string_view html);

// The file of `root`'s folders and links, one element per line.
std::string WriteBrowserBookmarks(const TBrowserBookmarks& bookmarks);

struct TBrowserImportSummary {
  int32_t categories = 0, resources = 0, filings = 0;
  int32_t tooLong = 0;    // bookmarks left out: address too long for the database
  int32_t noAddress = 0;  // bookmarks left out: no address at all
  int32_t flattened = 0;  // folders too deep, read into the folder above
  int32_t titlesCut = 0;  // titles and folder names cut to their field's width
  std::string Text() const;
};

class TBrowserBookmarkFiles {
 public:
  TBrowserBookmarkFiles(TFMain& main, TToolDialogs& dialogs, TToolProgress& progress)
      : main_(main), dialogs_(dialogs), progress_(progress) {}

  // "Export browser bookmarks...": asks for the file, writes it.
  void ActExportBrowserExecute();
  // "Import browser bookmarks...": asks for the file, imports it under the
  // current category and shows the summary.
  void ActImportBrowserExecute();

  // The whole category tree as a browser bookmark file.
  TBrowserBookmarks ReadDatabase();
  // Writes the file; the number of categories too deep to nest, written
  // into the folder above them.
  int32_t ExportTo(const std::string& fileName);
  // Imports under the category `parent` (0: the folders become roots).
  TBrowserImportSummary ImportFrom(const std::string& fileName, int32_t parent);
  TBrowserImportSummary Import(const TBrowserBookmarks& bookmarks, int32_t parent);

 private:
  TFMain& main_;
  TToolDialogs& dialogs_;
  TToolProgress& progress_;
};

// Seconds since 1970 for a date-time value in UTC, and back.
int64_t DateTimeToUnix(double dateTime);
double UnixToDateTime(int64_t seconds);

}  // namespace kestro

// The export of the open database as an HTML bookmark list (TFExport),
// and the Converting Utility (TFConvert, TFRes2NetNav) that writes the
// frame of a Netscape bookmark file.
//
// The export is one line of text for a browser to show: the category tree
// with each category's resources, or only the marked resources. Titles and
// addresses are HTML-escaped, since the page is opened in a browser and a
// title holding markup must stay text. The file starts with a UTF-8 byte
// order mark: the text is UTF-8 and the page declares no character set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool_ports.h"

namespace kestro {

class TFMain;
class TToolDialogs;

inline constexpr const char* kExportFileTitle = "Quorvel Kestro Export File";
inline constexpr const char* kConvertDoneMessage =
    "Your resources have been copied to the bookmark file you specified.";
inline constexpr const char* kConvertBadFileMessage =
    "The target file name you specified is invalid.";

// `text` with &, <, > and " written as entities.
std::string HtmlEscape(std::string_view text);

// Whether an address names its scheme ("https://...", "mailto:...").
bool HasScheme(std::string_view address);

// One resource's entry: "<DT><A HREF="address">title</A><BR>".
std::string ExportEntry(const std::string& name, const std::string& path, int32_t type);

// The pieces that lead from a category of depth `previous` to one of depth
// `depth` (`first`: nothing came before).
std::string LeadingPieces(bool first, int32_t previous, int32_t depth);

// "Kestro{n}.htm" in the folder of `databaseFile`, the first n that is free.
std::string ProposedExportName(const std::string& databaseFile);

class TFExport {
 public:
  TFExport(TFMain& main, TToolDialogs& dialogs) : main_(main), dialogs_(dialogs) {}

  // ActExport: the proposed name, the dialog, the file, then the file is
  // opened with its program.
  void ActExportExecute();
  // Writes the export file (the whole tree, or the marked resources after
  // switching the window to the marked view).
  void Write(const std::string& fileName, bool marked);

 private:
  // The entries of the rows of `lines`, run through QryRes, which keeps
  // the statement afterwards.
  std::string Entries(std::vector<std::string> lines);

  TFMain& main_;
  TToolDialogs& dialogs_;
};

// The lines of the Converting Utility's bookmark file.
std::vector<std::string> Res2NetNavLines(const std::string& applicationTitle);

class TFConvert {
 public:
  explicit TFConvert(TToolDialogs& dialogs);
  // SBtnRes2NetNav: asks for the file and writes the frame; a name that
  // cannot be written gets the error box and the dialog again. False when
  // cancelled.
  bool SBtnRes2NetNavClick();
  // The dialog's kept state ("newbook.htm" in the home folder at first).
  TRes2NetNavForm form;

 private:
  TToolDialogs& dialogs_;
};

}  // namespace kestro

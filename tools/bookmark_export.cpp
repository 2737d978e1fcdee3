/*
 * Builds HTML text in memory and hands it to WriteFileAtomically in one piece. An export runs from
 * ActExportExecute, which asks for the file, through Write, which walks the category tree or takes
 * the marked resources, to Entries, which runs a query and turns its rows into links with
 * ExportEntry. It works on the main window's own tables and query, so their position and statement
 * change as it runs. The Converting Utility shares only the file writing: its page is a fixed
 * frame without resources.
 */
#include "tools/bookmark_export.h"

#include <cctype>
#include <cstdlib>
#include <functional>

#include <unistd.h>

#include "engine/common/file_replacement.h"
#include "engine/common/text.h"

#include "organizer/main_logic.h"

namespace kestro {

namespace {

// An empty string counts as blank too, since the search finds nothing in it; a tab counts as
// content.
bool Blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// Keeps the trailing slash, so that a file name can be appended directly. A path without a slash
// gives "", which makes the proposed name relative to the current folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

constexpr const char* kOpenList = "<DL> <P>";
constexpr const char* kCloseList = "</DL> <P>";

}  // namespace

// Reads the input once and writes to a separate string, so the ampersand of an entity just written
// is not escaped again. ExportEntry relies on the double quote being replaced, as it sets the
// address between double quotes.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool HasScheme(std::string_view address) {
  // RFC 3986: a letter, then letters, digits, "+", "-" or ".", then ":".
  size_t i = 0;
  if (address.empty() || !std::isalpha(static_cast<unsigned char>(address[0]))) return false;
  while (i < address.size() && (std::isalnum(static_cast<unsigned char>(address[i])) ||
                                address[i] == '+' || address[i] == '-' || address[i] == '.'))
    ++i;
  if (i >= address.size() || address[i] != ':') return false;
  // A single letter is a drive ("C:\"), and "host:8080/x" a host and port.
  if (i == 1) return false;
  size_t port = i + 1;
  while (port < address.size() && std::isdigit(static_cast<unsigned char>(address[port]))) ++port;
  // In "localhost:8080/x" i is 9 and port stops at 14, on the "/", so this is a host and port. In
  // "mailto:a" no digit follows the colon, port stays at i + 1, and the scheme counts.
  const bool hostAndPort =
      port > i + 1 && (port == address.size() || address[port] == '/' || address[port] == '?');
  return !hostAndPort;
}

std::string ExportEntry(const std::string& name, const std::string& path, int32_t type) {
  std::string address = Blank(path) ? std::string("empty path") : path;
  // Without a scheme a browser would take the address as relative to the exported page. Other
  // types are left as they are.
  if (type == 1 && Lower(address).find("http://") == std::string::npos && !HasScheme(address))
    address = "http://" + address;
  const std::string& title = Blank(name) ? path : name;
  return "<DT><A HREF=\"" + HtmlEscape(address) + "\">" + HtmlEscape(title) + "</A><BR>";
}

std::string LeadingPieces(bool first, int32_t previous, int32_t depth) {
  if (first) return {};
  if (depth > previous) return kOpenList;
  std::string out;
  // A category at depth d stands inside d + 1 open lists. Going from depth 2 to 0 closes two lists
  // here, then the return closes the third and opens a new one for the next category.
  for (int32_t i = depth; i < previous; ++i) out += kCloseList;
  return out + kCloseList + kOpenList;
}

std::string ProposedExportName(const std::string& databaseFile) {
  const std::string folder = FolderOf(databaseFile);
  // With Kestro1.htm and Kestro2.htm present the result is Kestro3.htm. No file is created here.
  for (int n = 1;; ++n) {
    const std::string name = folder + "Kestro" + std::to_string(n) + ".htm";
    if (::access(name.c_str(), F_OK) != 0) return name;
  }
}

// ---- TFExport -------------------------------------------------------------------------------

void TFExport::ActExportExecute() {
  TFMain& m = main_;
  if (m.TbRes.Active()) m.TbRes.CheckBrowseMode();
  TExportForm form;
  form.fileName = ProposedExportName(m.EDb.DatabaseFileName());
  // The dialog edits the form in place, so the name and the choice are read after it; a cancel
  // leaves before anything is written or opened.
  if (!dialogs_.EditExport(form)) return;
  Write(form.fileName, form.marked);
  // The file is written either way; a user without a program for it is
  // told where it is.
  if (!m.Ports().opener->Open(form.fileName))
    m.Messages().ShowMessage("The export was written to \"" + form.fileName +
                             "\", but no program on this system opens it.");
}

std::string TFExport::Entries(std::vector<std::string> lines) {
  TFMain& m = main_;
  TBusyCursor busy(*m.Ports().cursor);
  TVellQuery& q = m.QryRes;
  q.Close();
  q.SetSQL(std::move(lines));
  q.Open();
  std::string out;
  TField& name = q.FieldByName("NmRes");
  TField& path = q.FieldByName("PathRes");
  TField& type = q.FieldByName("TypeRes");
  // The grid follows once, at the end, not row by row.
  q.DisableControls();
  // The destructor turns the controls on again even when reading a row throws, so the grid is not
  // left disabled.
  struct TEnable {
    TVellQuery& q;
    ~TEnable() { q.EnableControls(); }
  } enable{q};
  for (q.First(); !q.Eof(); q.Next())
    out += ExportEntry(name.AsString(), path.AsString(), type.AsInteger());
  q.First();
  return out;
}

void TFExport::Write(const std::string& fileName, bool marked) {
  TFMain& m = main_;
  // The last hex escape ends at "<", which is no hex digit; a digit or a letter from A to F in its
  // place would be read as part of the escape.
  std::string text = "\xEF\xBB\xBF<HTML><Head><Title>";
  text += kExportFileTitle;
  text += "</Title></Head><Body>";
  text += "<H2 ALIGN=center>Exported bookmarks</H2><P><HR width=\"80%\"><DL><P>";
  if (marked) {
    m.PressViewMode(3);
    text += "<DT><H3>Marked</H3>";
    text += Entries({"Select * From Res Where Mark=1"});
    text += kCloseList;
  } else {
    m.DBTView.Rebuild();
    bool first = true;
    // Shared by the whole recursion: the depth of the category written last, not of the parent, so
    // the next one knows how many lists a finished subtree left open.
    int32_t previous = 0;
    // Depth-first, each category followed by its subtree.
    std::function<void(int32_t, int32_t)> visit = [&](int32_t id, int32_t depth) {
      const TCatTree::Node* node = m.DBTView.Find(id);
      if (node == nullptr) return;
      text += LeadingPieces(first, previous, depth);
      first = false;
      previous = depth;
      text += "<DT><H3>" + HtmlEscape(node->name) + "</H3>";
      // Moving TbCat runs the tree's change handling, which may rebuild it.
      const std::vector<int32_t> children = node->children;
      // From here on only id and the copied children may be used, as node may point into a tree
      // that has been replaced.
      m.TbCat.Locate("IdCat", {TVTblValue::Integer(id)}, 0);
      // The join gives one row per link, so a resource linked to several categories appears under
      // each of them.
      text += Entries({"Select * From Link, Res Where Link.IdRes=Res.IdRes",
                       " and Link.IdCat=" + std::to_string(id)});
      for (int32_t child : children) visit(child, depth + 1);
    };
    const std::vector<int32_t> roots = m.DBTView.Roots();
    for (int32_t root : roots) visit(root, 0);
  }
  text += "</Body></HTML>";
  // Reached only when the whole text is built, so a query that throws leaves the target file
  // untouched.
  WriteFileAtomically(fileName, text);
}

// ---- the Converting Utility -----------------------------------------------------------------

std::vector<std::string> Res2NetNavLines(const std::string& applicationTitle) {
  return {"<!-- Made with " + applicationTitle + " -->",
          "",
          "<TITLE>Converted Bookmarks</TITLE>",
          "<H1>Converted Bookmarks</H1>",
          "",
          "<DL><P>",
          "",
          "</DL><P>"};
}

TFConvert::TFConvert(TToolDialogs& dialogs) : dialogs_(dialogs) {
  // Without HOME the proposed file lies in the current folder.
  const char* home = std::getenv("HOME");
  form.fileName = std::string(home != nullptr ? home : ".") + "/newbook.htm";
}

bool TFConvert::SBtnRes2NetNavClick() {
  std::string text;
  for (const std::string& line : Res2NetNavLines(kApplicationTitle)) text += line + "\r\n";
  // form is a member, so after a failed write the dialog opens with the name just entered, and a
  // later click starts from it as well.
  while (dialogs_.EditRes2NetNav(form)) {
    try {
      WriteFileAtomically(form.fileName, text);
    } catch (const std::exception&) {
      dialogs_.Error(kConvertBadFileMessage);
      continue;
    }
    dialogs_.Information(kConvertDoneMessage);
    return true;
  }
  return false;
}

}  // namespace kestro

#include "tools/browser_bookmarks.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <functional>
#include <queue>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "engine/common/clock.h"
#include "engine/common/datetime.h"
#include "engine/common/exception.h"
#include "engine/common/file_replacement.h"

#include "organizer/main_logic.h"
#include "tools/bookmark_export.h"
#include "tools/tool_ports.h"

namespace kestro {

namespace {

constexpr double kUnixEpochDay = 25569.0;  // 1970-01-01 as a date-time value

// Text for an element or attribute: escaped, line breaks kept as
// character references so that every element stays on one line.
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : HtmlEscape(text)) {
    if (c == '\n')
      out += "&#10;";
    else if (c == '\r')
      out += "&#13;";
    else
      out += c;
  }
  return out;
}

bool Blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// A stored address as a browser wants it.
std::string BrowserAddress(const std::string& path, int32_t type) {
  if (Blank(path) || HasScheme(path)) return path;
  std::string lower = path;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  switch (type) {
    case 1:
      return lower.find("http://") == std::string::npos ? "http://" + path : path;
    case 2:
    case 3:
      return path[0] == '/' ? "file://" + path : path;
    case 4:
      return "mailto:" + path;
    default:
      return path;
  }
}

int32_t TypeOf(const std::string& url) {
  std::string lower = url.substr(0, 7);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower == "mailto:" ? 4 : 1;
}

void WriteFolder(std::string& out, const TBrowserFolder& folder, int depth) {
  const std::string indent(size_t(depth) * 4, ' ');
  for (const TBrowserLink& l : folder.links) {
    out += indent + "<DT><A HREF=\"" + Escape(l.url) + "\"";
    if (l.addDate > 0) out += " ADD_DATE=\"" + std::to_string(l.addDate) + "\"";
    if (l.lastVisit > 0) out += " LAST_VISIT=\"" + std::to_string(l.lastVisit) + "\"";
    out += ">" + Escape(l.title) + "</A>\n";
    if (!l.comment.empty()) out += indent + "<DD>" + Escape(l.comment) + "\n";
  }
  for (const TBrowserFolder& f : folder.folders) {
    out += indent + "<DT><H3>" + Escape(f.title) + "</H3>\n";
    if (!f.comment.empty()) out += indent + "<DD>" + Escape(f.comment) + "\n";
    out += indent + "<DL><p>\n";
    WriteFolder(out, f, depth + 1);
    out += indent + "</DL><p>\n";
  }
}

// An order of the resources 0..count-1 that keeps each folder's order
// (`chains`) wherever the folders agree; where they contradict each other,
// the resource seen first goes first.
std::vector<int32_t> ResourceOrder(int32_t count, const std::vector<std::vector<int32_t>>& chains) {
  std::vector<std::vector<int32_t>> next(size_t(count), std::vector<int32_t>{});
  std::vector<int32_t> pending(size_t(count), 0);
  for (const auto& chain : chains)
    for (size_t k = 1; k < chain.size(); ++k) {
      next[size_t(chain[k - 1])].push_back(chain[k]);
      ++pending[size_t(chain[k])];
    }
  std::priority_queue<int32_t, std::vector<int32_t>, std::greater<>> ready;
  for (int32_t r = 0; r < count; ++r)
    if (pending[size_t(r)] == 0) ready.push(r);
  std::vector<char> placed(size_t(count), 0);
  std::vector<int32_t> order;
  order.reserve(size_t(count));
  int32_t scan = 0;  // below it every resource is placed
  while (int32_t(order.size()) < count) {
    int32_t r;
    if (!ready.empty()) {
      r = ready.top();
      ready.pop();
      if (placed[size_t(r)]) continue;
    } else {
      // A contradiction: the first resource not placed goes next.
      while (placed[size_t(scan)]) ++scan;
      r = scan;
    }
    placed[size_t(r)] = 1;
    order.push_back(r);
    for (int32_t n : next[size_t(r)])
      if (--pending[size_t(n)] == 0 && !placed[size_t(n)]) ready.push(n);
  }
  return order;
}

std::string ReadWholeFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw Exception("Cannot open file \"" + fileName + "\"");
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw Exception("Cannot read file \"" + fileName + "\"");
  return std::move(s).str();
}

}  // namespace

// The file's dates are instants; they are kept as date-times in UTC, so
// that neither a change of summer time nor of the zone moves them, and the
// repeated hour in autumn reads back as it was written.
int64_t DateTimeToUnix(double dateTime) {
  return int64_t(std::llround((dateTime - kUnixEpochDay) * 86400.0));
}

double UnixToDateTime(int64_t seconds) { return kUnixEpochDay + double(seconds) / 86400.0; }

std::string TBrowserImportSummary::Text() const {
  std::string text = std::to_string(categories) + " categories, " + std::to_string(resources) +
                     " resources, " + std::to_string(filings) + " filings";
  if (noAddress > 0)
    text += "; " + std::to_string(noAddress) + " bookmarks without an address left out";
  if (tooLong > 0)
    text += "; " + std::to_string(tooLong) + " bookmarks left out: address longer than " +
            std::to_string(kAddress.bytes) + " bytes";
  if (flattened > 0)
    text += "; " + std::to_string(flattened) + " folders deeper than " +
            std::to_string(kMaxFolderDepth) + " levels read into the folder above them";
  if (titlesCut > 0) text += "; " + std::to_string(titlesCut) + " titles cut to fit";
  return text;
}

std::string WriteBrowserBookmarks(const TBrowserBookmarks& bookmarks) {
  const std::string title = bookmarks.title.empty() ? "Bookmarks" : bookmarks.title;
  std::string out =
      "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
      "<!-- This is an automatically generated file.\n"
      "     It will be read and overwritten.\n"
      "     DO NOT EDIT! -->\n"
      "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n";
  out += "<TITLE>" + Escape(title) + "</TITLE>\n";
  out += "<H1>" + Escape(title) + "</H1>\n";
  out += "<DL><p>\n";
  WriteFolder(out, bookmarks.root, 1);
  out += "</DL><p>\n";
  return out;
}

// ---- the database side ----------------------------------------------------------------------

TBrowserBookmarks TBrowserBookmarkFiles::ReadDatabase() {
  TFMain& m = main_;
  TBusyCursor busy(*m.Ports().cursor);
  if (m.TbRes.Active()) m.TbRes.CheckBrowseMode();
  auto walk = [&](const char* table, const std::function<void(TVellTable&)>& row) {
    TVellTable& t = m.Tb;
    t.Close();
    t.SetTableName(table);
    t.Open();
    t.DisableControls();
    for (t.First(); !t.Eof(); t.Next()) row(t);
    t.EnableControls();
    t.Close();
  };
  std::unordered_map<int32_t, std::string> comments;
  walk("Cat", [&](TVellTable& t) {
    comments[t.FieldByName("IdCat").AsInteger()] = t.FieldByName("CommCat").AsString();
  });
  std::unordered_map<int32_t, std::vector<int32_t>> filed;
  walk("Link", [&](TVellTable& t) {
    filed[t.FieldByName("IdCat").AsInteger()].push_back(t.FieldByName("IdRes").AsInteger());
  });
  std::unordered_map<int32_t, TBrowserLink> links;
  walk("Res", [&](TVellTable& t) {
    TBrowserLink l;
    l.title = t.FieldByName("NmRes").AsString();
    l.url =
        BrowserAddress(t.FieldByName("PathRes").AsString(), t.FieldByName("TypeRes").AsInteger());
    l.comment = t.FieldByName("CommRes").AsString();
    if (!t.FieldByName("AddDt").IsNull())
      l.addDate = DateTimeToUnix(t.FieldByName("AddDt").AsDateTime());
    if (!t.FieldByName("VizitDt").IsNull())
      l.lastVisit = DateTimeToUnix(t.FieldByName("VizitDt").AsDateTime());
    links.emplace(t.FieldByName("IdRes").AsInteger(), std::move(l));
  });

  m.DBTView.Rebuild();
  TBrowserBookmarks result;
  // Categories deeper than a reader takes are written into the folder at
  // the deepest level, so that the file reads back as it was written.
  std::function<void(int32_t, TBrowserFolder&, int)> build = [&](int32_t id, TBrowserFolder& parent,
                                                                 int depth) {
    const TCatTree::Node* node = m.DBTView.Find(id);
    if (node == nullptr) return;
    TBrowserFolder* into = &parent;
    if (depth <= kMaxFolderDepth) {
      into = &parent.folders.emplace_back();
      into->title = node->name;
      into->comment = comments[id];
    } else {
      ++result.flattened;
    }
    std::vector<int32_t>& ids = filed[id];
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (int32_t r : ids)
      if (auto it = links.find(r); it != links.end()) into->links.push_back(it->second);
    for (int32_t child : node->children) build(child, *into, depth + 1);
  };
  for (int32_t root : m.DBTView.Roots()) build(root, result.root, 1);
  return result;
}

int32_t TBrowserBookmarkFiles::ExportTo(const std::string& fileName) {
  const TBrowserBookmarks bookmarks = ReadDatabase();
  WriteFileAtomically(fileName, WriteBrowserBookmarks(bookmarks));
  return bookmarks.flattened;
}

TBrowserImportSummary TBrowserBookmarkFiles::ImportFrom(const std::string& fileName,
                                                        int32_t parent) {
  return Import(ParseBrowserBookmarks(ReadWholeFile(fileName)), parent);
}

TBrowserImportSummary TBrowserBookmarkFiles::Import(const TBrowserBookmarks& bookmarks,
                                                    int32_t parent) {
  TFMain& m = main_;
  if (m.TbRes.Active()) m.TbRes.CheckBrowseMode();
  TBusyCursor busy(*m.Ports().cursor);
  TBrowserImportSummary summary;

  // The folders in document order with the index of their parent (-1: the
  // category the import goes under).
  struct TFolderRow {
    const TBrowserFolder* folder;
    int32_t parent;
  };
  std::vector<TFolderRow> folders;
  const bool looseLinks = !bookmarks.root.links.empty();
  // Links outside any folder go to the category imported under, or, when
  // the folders become roots, to a root category named after the file.
  TBrowserFolder loose;
  if (looseLinks && parent == 0) {
    loose.title = bookmarks.title.empty() ? "Bookmarks" : bookmarks.title;
    loose.links = bookmarks.root.links;
    folders.push_back({&loose, -1});
  }
  {
    std::vector<std::pair<const TBrowserFolder*, int32_t>> todo;
    for (auto it = bookmarks.root.folders.rbegin(); it != bookmarks.root.folders.rend(); ++it)
      todo.push_back({&*it, -1});
    while (!todo.empty()) {
      auto [f, p] = todo.back();
      todo.pop_back();
      const int32_t index = int32_t(folders.size());
      folders.push_back({f, p});
      for (auto it = f->folders.rbegin(); it != f->folders.rend(); ++it)
        todo.push_back({&*it, index});
    }
  }

  // One resource per address, in the order first seen; each folder's chain.
  // A bookmark without an address is no resource: it is left out and
  // counted, never folded into another. The same address under another
  // title (or with another description) keeps that in the comment.
  std::unordered_map<std::string, int32_t> byUrl;
  std::vector<const TBrowserLink*> resources;
  std::vector<std::string> comments;
  auto chainOf = [&](const std::deque<TBrowserLink>& links) {
    std::vector<int32_t> chain;
    std::unordered_set<int32_t> here;
    for (const TBrowserLink& l : links) {
      if (l.url.find_first_not_of(" \t\r\n") == std::string::npos) {
        ++summary.noAddress;
        continue;
      }
      if (!TooLongMessage(kAddress, l.url).empty()) {
        ++summary.tooLong;
        continue;
      }
      auto [it, added] = byUrl.emplace(l.url, int32_t(resources.size()));
      if (added) {
        resources.push_back(&l);
        comments.push_back(l.comment);
      } else {
        const TBrowserLink& first = *resources[size_t(it->second)];
        std::string& comment = comments[size_t(it->second)];
        auto note = [&](const std::string& line) {
          if (line.empty() || comment.find(line) != std::string::npos) return;
          comment += (comment.empty() ? "" : "\n") + line;
        };
        if (l.title != first.title) note("Also titled: " + l.title);
        note(l.comment);
      }
      if (here.insert(it->second).second) chain.push_back(it->second);
    }
    return chain;
  };
  std::vector<std::vector<int32_t>> chains;
  chains.push_back(looseLinks && parent != 0 ? chainOf(bookmarks.root.links)
                                             : std::vector<int32_t>{});
  for (const TFolderRow& f : folders) chains.push_back(chainOf(f.folder->links));
  const std::vector<int32_t> order = ResourceOrder(int32_t(resources.size()), chains);

  const int32_t maxCat = m.ScalarOf(m.Qry, {"Select Max(IdCat) as IdMax From Cat"}, "IdMax");
  const int32_t maxRes = m.ScalarOf(m.Qry, {"Select Max(IdRes) as IdMax From Res"}, "IdMax");
  std::vector<int32_t> idOf(resources.size());
  for (size_t k = 0; k < order.size(); ++k) idOf[size_t(order[k])] = maxRes + 1 + int32_t(k);
  std::vector<int32_t> numCat(resources.size(), 0);
  for (const auto& chain : chains)
    for (int32_t r : chain) ++numCat[size_t(r)];

  int64_t done = 0, filings = 0;
  for (const auto& chain : chains) filings += int64_t(chain.size());
  progress_.Start("Importing bookmarks", int64_t(folders.size() + resources.size()) + filings);
  struct TFinish {
    TToolProgress& p;
    ~TFinish() { p.Finish(); }
  } finish{progress_};
  auto step = [&] {
    if (++done % 256 == 0) progress_.Step(done);
  };
  TVellTable& t = m.Tb;
  auto into = [&](const char* table) {
    t.Close();
    t.SetTableName(table);
    t.Open();
  };
  into("Cat");
  for (size_t k = 0; k < folders.size(); ++k) {
    t.Append();
    t.FieldByName("IdCat").SetAsInteger(maxCat + 1 + int32_t(k));
    t.FieldByName("IdPrCat").SetAsInteger(folders[k].parent < 0 ? parent
                                                                : maxCat + 1 + folders[k].parent);
    t.FieldByName("NmCat").SetAsString(folders[k].folder->title);
    if (!CutMessage(kCategoryName, folders[k].folder->title).empty()) ++summary.titlesCut;
    t.FieldByName("CommCat").SetAsString(folders[k].folder->comment);
    t.Post();
    step();
  }
  into("Res");
  const double now = TimeStampToDateTime(LocalNow());
  for (int32_t r : order) {
    const TBrowserLink& l = *resources[size_t(r)];
    t.Append();
    t.FieldByName("IdRes").SetAsInteger(idOf[size_t(r)]);
    t.FieldByName("NmRes").SetAsString(l.title);
    if (!CutMessage(kTitleEdited, l.title).empty()) ++summary.titlesCut;
    t.FieldByName("PathRes").SetAsString(l.url);
    if (const std::string& comment = comments[size_t(r)]; !comment.empty())
      t.FieldByName("CommRes").SetAsString(comment);
    t.FieldByName("NumCat").SetAsInteger(numCat[size_t(r)]);
    t.FieldByName("Rating").SetAsInteger(0);
    t.FieldByName("TypeRes").SetAsInteger(TypeOf(l.url));
    t.FieldByName("AddDt").SetAsDateTime(l.addDate > 0 ? UnixToDateTime(l.addDate) : now);
    if (l.lastVisit > 0) t.FieldByName("VizitDt").SetAsDateTime(UnixToDateTime(l.lastVisit));
    t.Post();
    step();
  }
  into("Link");
  for (size_t c = 0; c < chains.size(); ++c) {
    const int32_t category = c == 0 ? parent : maxCat + int32_t(c);
    std::vector<int32_t> ids;
    for (int32_t r : chains[c]) ids.push_back(idOf[size_t(r)]);
    std::sort(ids.begin(), ids.end());
    for (int32_t id : ids) {
      t.Append();
      t.FieldByName("IdCat").SetAsInteger(category);
      t.FieldByName("IdRes").SetAsInteger(id);
      t.Post();
      ++summary.filings;
      step();
    }
  }
  t.Close();
  summary.categories = int32_t(folders.size());
  summary.flattened = bookmarks.flattened;
  summary.resources = int32_t(resources.size());

  m.TbCat.Close();
  m.TbCat.Open();
  if (parent != 0) m.DBTView.Select(parent);
  m.RefreshResList();
  return summary;
}

// ---- the actions ----------------------------------------------------------------------------

void TBrowserBookmarkFiles::ActExportBrowserExecute() {
  TBookmarkFileForm form;
  form.caption = "Export browser bookmarks";
  form.save = true;
  const std::string& db = main_.EDb.DatabaseFileName();
  const size_t slash = db.rfind('/');
  form.fileName =
      (slash == std::string::npos ? std::string() : db.substr(0, slash + 1)) + "bookmarks.html";
  if (!dialogs_.ChooseBookmarkFile(form)) return;
  const int32_t flattened = ExportTo(form.fileName);
  std::string text = "The bookmarks have been written to \"" + form.fileName + "\".";
  if (flattened > 0)
    text += " " + std::to_string(flattened) + " categories deeper than " +
            std::to_string(kMaxFolderDepth) + " levels were written into the folder above them.";
  dialogs_.Information(text);
}

void TBrowserBookmarkFiles::ActImportBrowserExecute() {
  TBookmarkFileForm form;
  form.caption = "Import browser bookmarks";
  if (!main_.RequireCategory()) return;
  if (!dialogs_.ChooseBookmarkFile(form)) return;
  const TBrowserImportSummary summary = ImportFrom(form.fileName, main_.CurrentCategoryId());
  dialogs_.Information(summary.Text());
}

}  // namespace kestro

/*
 * Imports a folder tree of ".url" shortcut files as categories and resources under the current
 * category. The action empties the List table down to the starting category, then Import walks the
 * tree into flat records, sorts them and adds them one by one. List holds the chain of categories
 * from the start to the folder added last, which is how AddFolder finds a parent. AddShortcut
 * files into whatever category is current, so a folder's record has to come before its shortcuts;
 * SortFavorites provides that order.
 */
#include "tools/favorites_import.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include <sys/stat.h>

#include "engine/common/clock.h"
#include "engine/common/locale.h"
#include "engine/common/text.h"

#include "organizer/main_logic.h"
#include "tools/tool_ports.h"

namespace kestro {

namespace fs = std::filesystem;

namespace {

// Carriage returns count as blanks because ParseShortcutUrl splits at '\n' alone, which leaves one
// at the end of each line of a CRLF file.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// The length test comes first because std::equal would otherwise read past the end of a shorter
// `b`.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// A folder already entered: a link back into the walk must not loop.
using TFolderId = std::pair<dev_t, ino_t>;

// Identifies a folder by device and inode, so the same folder reached by another path is
// recognized. A folder that cannot be examined gives false as well, and callers skip it in the
// same way.
bool Enter(const fs::path& folder, std::set<TFolderId>& seen) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  return seen.insert({st.st_dev, st.st_ino}).second;
}

// Walks a folder already entered.
void Walk(const fs::path& root, const std::string& relative, int32_t level,
          std::set<TFolderId>& seen, std::vector<TUrlRec>& out) {
  const fs::path folder = relative.empty() ? root : root / relative;
  std::error_code ec;
  // Errors go to `ec` instead of being thrown: an unreadable folder lists nothing, and a failure
  // midway ends only this folder's listing.
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string path = relative.empty() ? name : relative + "/" + name;
    std::error_code kind;
    // A link to a folder is not followed: one outside the tree is not the
    // user's favorites, and one inside it would take the real folder's place.
    if (it->is_symlink(kind) && it->is_directory(kind)) continue;
    if (it->is_directory(kind)) {
      if (!Enter(it->path(), seen)) continue;
      // A dot folder gets no record of its own but is still walked one level deeper, so the levels
      // below it can skip a number; AddFolder allows for that.
      if (name[0] != '.') out.push_back({path, "", "", level});
      Walk(root, path, level + 1, seen, out);
    } else if (name.size() > 4 &&
               SameText(std::string_view(name).substr(name.size() - 4), ".url")) {
      // `Path` is the containing folder here, whereas a folder's record carries its own path.
      // "News.url" gets the name "News"; a file called just ".url" fails the length test above.
      out.push_back(
          {relative, name.substr(0, name.size() - 4), ReadShortcutUrl(it->path()), level});
    }
  }
}

// Path components, compared one by one: "A/X" sorts before "A B".
bool PathLess(std::string_view a, std::string_view b) {
  while (true) {
    const size_t ea = a.find('/'), eb = b.find('/');
    const std::string_view ca = a.substr(0, ea), cb = b.substr(0, eb);
    if (int c = ca.compare(cb); c != 0) return c < 0;
    // All components so far are equal, so the path that ends first sorts first: "A" before "A/X".
    // Equal paths give false, as a sort comparison must.
    if (ea == std::string_view::npos || eb == std::string_view::npos)
      return ea == std::string_view::npos && eb != std::string_view::npos;
    a.remove_prefix(ea + 1);
    b.remove_prefix(eb + 1);
  }
}

}  // namespace

// Returns the first non-empty URL value inside the InternetShortcut section, ignoring letter case
// in both names. Without one the result is the text "no path", which is then imported as the
// address.
std::string ParseShortcutUrl(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bool inSection = false;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    const std::string t = Trim(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!t.empty() && t.front() == '[') {
      const size_t close = t.find(']');
      inSection =
          close != std::string::npos && SameText(Trim(t.substr(1, close - 1)), "InternetShortcut");
      continue;
    }
    const size_t eq = t.find('=');
    if (inSection && eq != std::string::npos && SameText(Trim(t.substr(0, eq)), "URL")) {
      std::string value = Trim(t.substr(eq + 1));
      if (!value.empty()) return value;
    }
  }
  return "no path";
}

std::string ReadShortcutUrl(const std::string& file) {
  // A shortcut is a few lines; of a huge file only the start is read.
  constexpr std::streamsize kMostRead = 1 << 20;
  std::ifstream in(file, std::ios::binary);
  std::string text(size_t(kMostRead), '\0');
  in.read(text.data(), kMostRead);
  // A short file makes the read fail at its end, yet gcount still tells how much arrived. A file
  // that did not open leaves an empty text and so yields "no path".
  text.resize(size_t(in.gcount()));
  return ParseShortcutUrl(text);
}

std::vector<TUrlRec> WalkFavorites(const std::string& folder) {
  std::vector<TUrlRec> out;
  std::set<TFolderId> seen;
  // The root is entered before the walk so that it is already in `seen` if the walk meets it
  // again. Its own entries are level 1.
  if (Enter(fs::path(folder), seen)) Walk(fs::path(folder), "", 1, seen, out);
  return out;
}

void SortFavorites(std::vector<TUrlRec>& records) {
  // A folder and the shortcuts in it share one Path, and the folder's empty Name puts it first:
  // "A", then "A" with "x", then "A/B". Shortcuts in the root have an empty Path and precede every
  // folder.
  std::stable_sort(records.begin(), records.end(), [](const TUrlRec& a, const TUrlRec& b) {
    if (a.Path != b.Path) return PathLess(a.Path, b.Path);
    return a.Name < b.Name;
  });
}

// ---- the action -----------------------------------------------------------------------------

void TFF2B::ActAddF2BExecute() {
  TFMain& m = main_;
  if (m.TbRes.Active()) m.TbRes.CheckBrowseMode();
  if (!m.RequireCategory()) return;
  if (!dialogs_.ConfirmFavoritesImport()) return;
  {
    TBusyCursor busy(*m.Ports().cursor);
    const int32_t start = m.CurrentCategoryId();
    // List is left with one row, the starting category, which becomes the parent of level 1
    // folders.
    m.Exec(m.Qry, {"Delete From List"});
    m.Exec(m.Qry, {"Insert Into List (IdItem) Values (" + std::to_string(start) + ")"});
    m.ReopenList();
  }
  // The destructor refreshes the list whether Import returns or throws. It must swallow errors
  // itself, since an exception leaving a destructor ends the program.
  struct TRefresh {
    TFMain& m;
    ~TRefresh() {
      try {
        m.RefreshResList();
      } catch (...) {
        // The import's own error is the one to show.
      }
    }
  } refresh{m};
  Import();
}

// A folder saved in the settings is used without asking. An empty result means the user chose
// none, and Import then stops without a message.
std::string TFF2B::FavoritesFolder() {
  TSettingsStore& settings = *main_.Ports().settings;
  if (settings.OpenKey(kMainKey)) {
    if (auto folder = settings.ReadString(kMainKey, kFavoritesValue); folder && !folder->empty())
      return *folder;
  }
  const char* home = std::getenv("HOME");
  auto chosen = dialogs_.ChooseFolder("Favorites folder", home != nullptr ? home : "");
  if (!chosen || chosen->empty()) return {};
  // Remembered for the next import; if the key cannot be opened, the choice still serves this one.
  if (settings.OpenKey(kMainKey)) settings.WriteString(kMainKey, kFavoritesValue, *chosen);
  return *chosen;
}

void TFF2B::Import() {
  const std::string folder = FavoritesFolder();
  if (folder.empty()) return;
  std::vector<TUrlRec> records = WalkFavorites(folder);
  SortFavorites(records);
  int32_t tooLong = 0, cut = 0;
  for (const TUrlRec& rec : records) {
    if (rec.IsFolder()) {
      AddFolder(rec);
      // For a top-level folder rfind gives npos, and npos + 1 wraps to 0, so the whole path is
      // checked as the name.
      cut += !CutMessage(kCategoryName, rec.Path.substr(rec.Path.rfind('/') + 1)).empty();
    } else if (!TooLongMessage(kAddress, rec.URL).empty()) {
      ++tooLong;  // an address is never cut
    } else {
      AddShortcut(rec);
      cut += !CutMessage(kTitleEdited, rec.Name).empty();
    }
  }
  std::string text = kFavoritesDoneMessage;
  if (tooLong > 0)
    text += "\n" + std::to_string(tooLong) +
            " shortcuts were left out: their addresses are longer than " +
            std::to_string(kAddress.bytes) + " bytes.";
  if (cut > 0) text += "\n" + std::to_string(cut) + " titles were cut to fit.";
  dialogs_.Information(text);
}

void TFF2B::Debug(const std::string& line) { main_.Ports().debug->AppendLine(line); }

void TFF2B::AddFolder(const TUrlRec& rec) {
  TFMain& m = main_;
  const size_t slash = rec.Path.rfind('/');
  const std::string name = slash == std::string::npos ? rec.Path : rec.Path.substr(slash + 1);
  const int32_t level = rec.Level;
  Debug("F2BMain UrlRec.Level=" + std::to_string(level) + " A=" + name);
  const int32_t count = m.ScalarOf(m.Qry, {"Select Count(IdItem) as IdNum From List"}, "IdNum");
  Debug("F2BMain Number of rec in List vIdNum=" + std::to_string(count));
  TBusyCursor busy(*m.Ports().cursor);
  const int32_t id = m.ScalarOf(m.Qry, {"Select Max(IdCat) as IdMax From Cat"}, "IdMax") + 1;
  Debug("F2BMain New IdCat vIdNew=" + std::to_string(id));

  // The parent is the entry of depth level - 1 (row `level`); below a
  // hidden folder that row may be missing, and the deepest one stands in.
  // Row level + 1 becomes this folder, the deeper rows are dropped.
  std::vector<int32_t> rows;
  m.ReopenList();
  TField& item = m.TbList.FieldByName("IdItem");
  for (; !m.TbList.Eof(); m.TbList.Next()) rows.push_back(item.AsInteger());
  // With rows {7, 12, 15} and level 2, the rows shrink to {7, 12}: 12 is the parent and the new id
  // follows it. At level 4 with only {7}, 7 is the parent. The lower bound of 1 keeps back()
  // valid; an empty List would give parent 0.
  rows.resize(std::max(1, std::min<int32_t>(level, static_cast<int32_t>(rows.size()))));
  const int32_t parent = rows.back();
  rows.push_back(id);
  m.Exec(m.Qry, {"Delete From List"});
  for (int32_t row : rows)
    m.Exec(m.Qry, {"Insert Into List (IdItem) Values (" + std::to_string(row) + ")"});
  m.ReopenList();
  Debug("F2BMain From List Parent vIdCat=" + std::to_string(parent));

  m.Exec(m.Qry, {"Insert Into Cat (IdCat,IdPrCat,NmCat) ", "Values (" + std::to_string(id) + "," +
                                                               std::to_string(parent) + ",\"" +
                                                               SqlText(name) + "\")"});
  m.TbCat.Close();
  m.TbCat.Open();
  // Leaves the new category current, which is where AddShortcut files the shortcuts that follow.
  m.TbCat.Locate("IdCat", {TVTblValue::Integer(id)}, 0);
}

// Adds a new resource for each shortcut without looking for one that already has the address.
void TFF2B::AddShortcut(const TUrlRec& rec) {
  TFMain& m = main_;
  const int32_t category = m.CurrentCategoryId();
  TBusyCursor busy(*m.Ports().cursor);
  m.Qry.Close();
  const int32_t id = m.ScalarOf(m.Qry, {"Select Max(IdRes) as IdMax From Res"}, "IdMax") + 1;
  const std::string today = TVellLocale::Current().DateToStr(LocalNow().date);
  // NumCat is 1 to match the single Link row inserted next.
  m.Exec(m.Qry, {"Insert Into Res (IdRes,PathRes,NmRes,NumCat,AddDt,TypeRes,Rating) ",
                 "Values (" + std::to_string(id) + ",\"" + SqlText(rec.URL) + "\",",
                 "\"" + SqlText(rec.Name) + "\",1,", "\"" + today + "\",1,0)"});
  m.Exec(m.Qry, {"Insert Into Link (IdCat,IdRes) ",
                 "Values (" + std::to_string(category) + "," + std::to_string(id) + ")"});
}

}  // namespace kestro

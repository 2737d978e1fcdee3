/*
 * Finds files by name mask and, when a text is given, by content, then files the found paths as
 * resource rows. btnSearchClick runs a TFileWalker to its end; the walker calls FindFile for each
 * match, and accepted paths go into lines_, with lower-case copies in folded_ for the duplicate
 * test. Window input is handled inside these callbacks through Pump, so btnCancelClick can run in
 * the middle of a search and only sets a flag that the walk and the text test look at.
 * BtnAddFilesClick takes its paths from lines_, whether a search or the user's editing filled it.
 */
#include "tools/file_search.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/common/clock.h"
#include "engine/common/datetime.h"
#include "engine/common/exception.h"
#include "engine/common/locale.h"
#include "engine/common/unique_fd.h"

#include "organizer/main_logic.h"

namespace kestro {

namespace fs = std::filesystem;

namespace {

// The length of the UTF-8 character that starts with `c` (1 for a stray byte).
size_t CharLength(unsigned char c) { return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

// Keeps a single point of return: at a mismatch the latest "*" takes one byte more and the mask
// resumes behind it. Earlier stars need no retry, since the latest can absorb what they would
// have. With "abab" and "*ab" the first "ab" uses up the mask at byte 2, the star then grows to
// one byte, to two, and the second "ab" ends both.
bool Match(std::string_view s, std::string_view p) {
  size_t si = 0, pi = 0, starP = std::string_view::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '?') {
      // A "?" takes a whole UTF-8 character, such as the two bytes of "é"; the min keeps a
      // character cut off at the end of the name from moving si past it.
      si += std::min(CharLength(static_cast<unsigned char>(s[si])), s.size() - si);
      ++pi;
    } else if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starS = si;
    } else if (pi < p.size() && p[pi] == s[si]) {
      ++si;
      ++pi;
    } else if (starP != std::string_view::npos) {
      pi = starP + 1;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// How many bytes at the end of `s` begin a UTF-8 character not yet whole.
size_t IncompleteTail(std::string_view s) {
  // Three bytes back are enough, since a lead byte with three followers is already whole. For E2
  // 82, the start of a three-byte character, 82 is skipped and E2 announces 3 bytes at back 2, so
  // the answer is 2.
  for (size_t back = 1; back <= std::min<size_t>(3, s.size()); ++back) {
    const auto c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    return c >= 0xC0 && CharLength(c) > back ? back : 0;
  }
  return 0;
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  // "*.*" has to be caught here: Match would demand a dot and miss a name like "README".
  if (mask == "*.*" || mask == "*") return true;
  const TVellLocale& locale = TVellLocale::Current();
  return Match(locale.Lower(name), locale.Lower(mask));
}

// Empty pieces are dropped, so "*.c; ;*.h;" gives "*.c" and "*.h". A blank text gives no mask, and
// the walk then reports no file.
std::vector<std::string> SplitMasks(std::string_view text) {
  std::vector<std::string> masks;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view m = text.substr(start, end - start);
    while (!m.empty() && (m.front() == ' ' || m.front() == '\t')) m.remove_prefix(1);
    while (!m.empty() &&
           (m.back() == ' ' || m.back() == '\t' || m.back() == '\r' || m.back() == '\n'))
      m.remove_suffix(1);
    if (!m.empty()) masks.emplace_back(m);
    start = end + 1;
  }
  return masks;
}

// Each piece is lowered and appended to window, which is searched and then cut to its last
// needle.size() - 1 bytes. That is the most a match crossing into the next piece can have behind
// it: for a needle of 5 bytes, 4 are kept.
bool FileContainsText(const std::string& path, std::string_view text,
                      const std::function<bool()>& keepGoing) {
  TUniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw Exception("Cannot open file \"" + path + "\". " + std::strerror(errno));
  const TVellLocale& locale = TVellLocale::Current();
  const std::string needle = locale.Lower(text);
  if (needle.empty()) return false;
  constexpr size_t kPiece = 1 << 20;
  std::string piece(kPiece, '\0');
  std::string carry;   // the start of a character cut by the last piece
  std::string window;  // the end of the text seen so far, then the new piece, in lower case
  while (true) {
    if (keepGoing && !keepGoing()) return false;
    ssize_t n;
    do n = ::read(file.get(), piece.data(), piece.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) throw Exception("Cannot read file \"" + path + "\". " + std::strerror(errno));
    if (n == 0) {
      // A character still incomplete at the end of the file is part of the content too and is
      // searched with the rest.
      window += locale.Lower(carry);
      return window.find(needle) != std::string::npos;
    }
    std::string_view data(piece.data(), size_t(n));
    const size_t zero = data.find('\0');
    const bool last = zero != std::string_view::npos;
    if (last) data = data.substr(0, zero);
    // Lower-casing needs whole characters, so the bytes of a cut one wait unchanged in carry. When
    // a piece ends in C3, the first byte of "é", tail is 1 and C3 is put before the A9 of the next
    // piece. After a zero byte nothing more is read, so nothing is held back.
    std::string chunk = carry + std::string(data);
    const size_t tail = last ? 0 : IncompleteTail(chunk);
    carry = chunk.substr(chunk.size() - tail);
    chunk.resize(chunk.size() - tail);
    window += locale.Lower(chunk);
    if (window.find(needle) != std::string::npos) return true;
    if (last) return false;
    // Keep what a match across the next boundary could start with.
    if (window.size() >= needle.size()) window.erase(0, window.size() - (needle.size() - 1));
  }
}

// ---- the walk -------------------------------------------------------------------------------

void TFileWalker::Run() {
  aborted_ = false;
  unreadable_ = 0;
  std::set<std::pair<dev_t, ino_t>> entered;
  std::vector<std::string> todo;
  std::string start = root;
  while (start.size() > 1 && start.back() == '/') start.pop_back();
  todo.push_back(start);
  while (!todo.empty() && !aborted_) {
    const std::string folder = std::move(todo.back());
    todo.pop_back();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      ++unreadable_;
      continue;
    }
    // A folder has the same device and inode whatever path led to it. Skipping one already entered
    // is what makes the walk end when a link points back to a folder above it.
    if (!entered.insert({st.st_dev, st.st_ino}).second) continue;
    if (OnBeginScanDir) OnBeginScanDir(folder);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
      ++unreadable_;
      continue;
    }
    std::vector<std::string> files, folders;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code kind;
      // Links are followed here as well; a dangling one is neither a folder nor a regular file, so
      // it is passed over without being counted.
      const fs::file_status status = it->status(kind);
      const std::string name = it->path().filename().string();
      if (fs::is_directory(status)) {
        if (recursive) folders.push_back(name);
      } else if (fs::is_regular_file(status)) {
        if (std::any_of(masks.begin(), masks.end(),
                        [&](const std::string& m) { return MatchesMask(name, m); }))
          files.push_back(name);
      }
      if (OnProgress) OnProgress();
      if (aborted_) return;
    }
    // A listing that broke off midway counts as unreadable, yet the names read before the break
    // are still reported and entered.
    if (ec) ++unreadable_;
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end(), std::greater<>());
    const std::string prefix = folder == "/" ? folder : folder + "/";
    for (const std::string& f : files) {
      if (OnFindFile) OnFindFile(prefix + f);
      if (OnProgress) OnProgress();
      if (aborted_) return;
    }
    for (const std::string& f : folders) todo.push_back(prefix + f);
  }
}

// ---- the window -----------------------------------------------------------------------------

TJvSearchFileMainForm::TJvSearchFileMainForm(TFMain& main, TSearchFileView& view)
    : main_(main), view_(view) {
  const char* home = std::getenv("HOME");
  directory = home != nullptr && *home != '\0' ? home : "/";
}

void TJvSearchFileMainForm::SetListText(std::string_view listText) {
  lines_.clear();
  folded_.clear();
  size_t start = 0;
  while (start < listText.size()) {
    size_t end = listText.find('\n', start);
    if (end == std::string_view::npos) end = listText.size();
    std::string_view line = listText.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.emplace_back(line);
    folded_.insert(TVellLocale::Current().Lower(line));
    start = end + 1;
  }
}

void TJvSearchFileMainForm::AddLine(const std::string& line) {
  lines_.push_back(line);
  folded_.insert(TVellLocale::Current().Lower(line));
  view_.AppendLine(line);
}

void TJvSearchFileMainForm::OptionsChange() {
  view_.SetTextOptionsEnabled(TextOptionsEnabled());
  view_.SetStatus(kSearchReady);
}

void TJvSearchFileMainForm::Pump() {
  // Often enough that Stop and closing act within a fraction of 200 ms.
  const uint64_t now = TickCount();
  if (now - lastPump_ < 20) return;
  lastPump_ = now;
  // Event handlers run from in here, in the middle of a walk. This is how btnCancelClick reaches a
  // running search, and why btnSearchClick turns away a second one.
  view_.ProcessMessages();
}

void TJvSearchFileMainForm::btnSearchClick() {
  if (Searching()) return;
  view_.SetSearching(true);
  if (clearList) {
    lines_.clear();
    folded_.clear();
    view_.ClearLines();
  }
  if (!text.empty()) {
    const TVellLocale& locale = TVellLocale::Current();
    const bool known = std::any_of(history_.begin(), history_.end(), [&](const std::string& h) {
      return locale.CompareText(h, text) == 0;
    });
    if (!known) {
      history_.push_back(text);
      view_.SetHistory(history_);
    }
  }
  TFileWalker walker;
  walker.masks = SplitMasks(fileMask);
  walker.recursive = recursive;
  walker.root = directory;
  walker.OnBeginScanDir = [&](const std::string& folder) {
    view_.SetStatus("Searching in " + folder + "...");
  };
  walker.OnFindFile = [&](const std::string& path) { FindFile(path); };
  walker.OnProgress = [&] { Pump(); };
  walker_ = &walker;
  unreadable_ = 0;
  lastPump_ = 0;  // the window gets its input at once, then every 20 ms
  // A destructor, so that the window leaves the searching state even when Run throws. `end` is
  // declared after `walker` and therefore destroyed first, while the walker's count can still be
  // read; it is added to the unreadable files that FindFile has counted.
  struct TEnd {
    TJvSearchFileMainForm& f;
    TFileWalker& w;
    ~TEnd() {
      f.walker_ = nullptr;
      f.unreadable_ += w.Unreadable();
      std::string status = "(" + std::to_string(f.lines_.size()) + " matching items found)";
      if (f.unreadable_ > 0)
        status.insert(status.size() - 1,
                      "; " + std::to_string(f.unreadable_) + " could not be read");
      f.view_.SetStatus(status);
      f.view_.SetSearching(false);
    }
  } end{*this, walker};
  walker.Run();
}

void TJvSearchFileMainForm::FindFile(const std::string& path) {
  view_.SetStatus("Searching in " + path + "...");
  if (!text.empty()) {
    bool contains = false;
    try {
      contains = FileContainsText(path, text, [&] {
        Pump();
        return walker_ == nullptr || !walker_->Aborted();
      });
    } catch (const std::exception&) {
      // One unreadable file must not end the search; it is counted and left out of the list,
      // whatever include says.
      ++unreadable_;
      return;
    }
    // An aborted text test answers false, which would list the file as one without the text when
    // include is off.
    if (walker_ != nullptr && walker_->Aborted()) return;
    if (contains != include) return;
  }
  if (noDupes && folded_.count(TVellLocale::Current().Lower(path)) != 0) return;
  AddLine(path);
}

void TJvSearchFileMainForm::btnCancelClick() {
  if (walker_ != nullptr) walker_->Abort();
}

bool TJvSearchFileMainForm::FormCloseQuery() {
  btnCancelClick();
  return true;
}

std::string TJvSearchFileMainForm::Description() const {
  std::string d = "Folder:" + directory + "   File mask:" + fileMask;
  if (include && TextOptionsEnabled()) d += " with text " + text;
  return d;
}

// ---- filing the found files -----------------------------------------------------------------

void TJvSearchFileMainForm::BtnAddFilesClick() {
  TFMain& m = main_;
  leftOut_.clear();
  added_ = 0;
  if (!lines_.empty() && !m.RequireCategory()) return;
  TBusyCursor busy(*m.Ports().cursor);
  const int32_t category = m.CurrentCategoryId();
  const std::string description = Description();
  // New ids continue from the highest one: with 41 in the table the first file gets 42. A line
  // left out uses up no id, as id grows only in the call that files a line.
  int32_t id = m.ScalarOf(m.Qry, {"Select Max(IdRes) as IdMax From Res"}, "IdMax");
  // A path that does not fit the address field would be filed cut, that
  // is pointing elsewhere: such lines are left out and listed.
  m.TbRes.DisableControls();
  struct TEnable {
    TVellTable& t;
    ~TEnable() { t.EnableControls(); }
  } enable{m.TbRes};
  for (const std::string& line : lines_) {
    if (!TooLongMessage(kAddress, line).empty()) {
      leftOut_.push_back(line);
      continue;
    }
    AddFoundFile(category, line, description, ++id);
    ++added_;
  }
  m.QryRes.Close();
  m.QryRes.Open();
}

std::string TJvSearchFileMainForm::LeftOutText() const {
  if (leftOut_.empty()) return {};
  return std::to_string(leftOut_.size()) + " paths longer than " + std::to_string(kAddress.bytes) +
         " bytes were not added.";
}

void TJvSearchFileMainForm::AddFoundFile(int32_t category, const std::string& path,
                                         const std::string& description, int32_t id) {
  TFMain& m = main_;
  // The resource row first: a failure then leaves no filing without its
  // resource.
  m.TbRes.Append();
  m.TbRes.FieldByName("IdRes").SetAsInteger(id);
  m.TbRes.FieldByName("NumCat").SetAsInteger(1);
  m.TbRes.FieldByName("NmRes").SetAsString(description);
  m.TbRes.FieldByName("PathRes").SetAsString(path);
  m.TbRes.FieldByName("AddDt").SetAsDateTime(TimeStampToDateTime(LocalNow()));
  m.TbRes.FieldByName("Rating").SetAsInteger(1);
  m.TbRes.FieldByName("TypeRes").SetAsInteger(3);
  m.TbRes.Post();
  m.Exec(m.Qry, {"Insert Into Link (IdCat,IdRes) Values",
                 "(" + std::to_string(category) + "," + std::to_string(id) + ")"});
}

}  // namespace kestro

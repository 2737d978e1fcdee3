// The file search tool: a walk over folders that reports the files whose
// names match a mask, the text test on a file's content, and the logic of
// the "Search Files Engine" window (TJvSearchFileMainForm), which lists the
// found paths and files them as resources of the current category.
//
// Everything runs on the caller's thread: the walk calls back often, and
// the window lets its front end handle input from there, so Stop and
// closing take effect while a search runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kestro {

class TFMain;

// Whether `name` matches `mask` ("*" any run, "?" one character), letter
// case ignored. "*.*" matches every name, as it always has.
bool MatchesMask(std::string_view name, std::string_view mask);
// The masks of a mask text: separated by ";", blanks around them dropped.
std::vector<std::string> SplitMasks(std::string_view text);

// Whether the file's content, up to its first zero byte, contains `text`,
// letter case ignored. Read in pieces: memory stays bounded whatever the
// size. `keepGoing` is asked between pieces; false ends the reading (the
// answer is then false). Throws Exception when the file cannot be read.
bool FileContainsText(const std::string& path, std::string_view text,
                      const std::function<bool()>& keepGoing = {});

// The walk: files below a root folder whose names match one of the masks.
// Folders are visited depth first, each folder's files (by name) before
// its sub-folders (by name). Only regular files are reported; a link that
// leads back into the walk is not followed again; a folder that cannot be
// listed is skipped and counted.
class TFileWalker {
 public:
  std::string root;
  std::vector<std::string> masks{"*"};
  bool recursive = true;

  std::function<void(const std::string&)> OnBeginScanDir;  // a folder, no trailing "/"
  std::function<void(const std::string&)> OnFindFile;      // a full path
  std::function<void()> OnProgress;                        // raised often

  // Walks until done or aborted.
  void Run();
  // Asks the walk to stop at its next check.
  void Abort() { aborted_ = true; }
  bool Aborted() const { return aborted_; }
  // Folders that could not be listed in the last run.
  int64_t Unreadable() const { return unreadable_; }

 private:
  bool aborted_ = false;
  int64_t unreadable_ = 0;
  int32_t added_ = 0;
  std::vector<std::string> leftOut_;
};

// What the window shows, for the logic below.
class TSearchFileView {
 public:
  virtual ~TSearchFileView() = default;
  virtual void SetStatus(const std::string& text) { (void)text; }
  virtual void SetSearching(bool searching) { (void)searching; }  // the buttons and the cursor
  virtual void SetTextOptionsEnabled(bool enabled) { (void)enabled; }
  virtual void SetHistory(const std::vector<std::string>& entries) { (void)entries; }
  virtual void ClearLines() {}
  virtual void AppendLine(const std::string& line) { (void)line; }
  // Lets the window handle pending input (Stop, closing, repainting).
  virtual void ProcessMessages() {}
};

inline constexpr const char* kSearchReady = "Ready";

class TJvSearchFileMainForm {
 public:
  TJvSearchFileMainForm(TFMain& main, TSearchFileView& view);

  // ---- the fields ----
  std::string directory;  // JvDirectoryBox1 (the home folder at first)
  std::string fileMask = "*.*";
  bool recursive = true;  // chkRecursive
  bool include = true;    // rbInclude (else rbExclude)
  std::string text;       // cbContainText
  bool clearList = true;  // chkClearList
  bool noDupes = true;    // chkNoDupes, never shown
  const std::vector<std::string>& History() const { return history_; }
  bool TextOptionsEnabled() const { return !text.empty(); }

  // ---- reFoundFiles ----
  const std::vector<std::string>& Lines() const { return lines_; }
  // The user edited the list: its whole text, one path per line.
  void SetListText(std::string_view listText);

  // ---- events ----
  void OptionsChange();
  void btnSearchClick();
  void btnCancelClick();
  void BtnAddFilesClick();
  // Closing: a running search is told to stop; the window then hides.
  bool FormCloseQuery();

  bool Searching() const { return walker_ != nullptr; }
  // The description that the added resources get.
  std::string Description() const;
  // Files or folders skipped in the last search because they could not be read.
  int64_t Unreadable() const { return unreadable_; }
  // What the last BtnAddFilesClick filed, and the lines it left out (too
  // long for the address field), with a sentence saying so ("" for none).
  int32_t Added() const { return added_; }
  const std::vector<std::string>& LeftOut() const { return leftOut_; }
  std::string LeftOutText() const;

 private:
  void FindFile(const std::string& path);
  void Pump();
  void AddLine(const std::string& line);
  void AddFoundFile(int32_t category, const std::string& path, const std::string& description,
                    int32_t id);

  TFMain& main_;
  TSearchFileView& view_;
  std::vector<std::string> history_;
  std::vector<std::string> lines_;
  std::unordered_set<std::string> folded_;  // the lines in lower case
  TFileWalker* walker_ = nullptr;
  int64_t unreadable_ = 0;
  int32_t added_ = 0;
  std::vector<std::string> leftOut_;
  uint64_t lastPump_ = 0;
};

}  // namespace kestro

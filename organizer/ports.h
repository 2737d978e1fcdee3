// What the organizer core asks of its front end: message boxes, the modal
// dialogs as plain data with a result, the busy cursor, the per-user
// settings, the shell opener and the texts the main window shows. The
// desktop program and the command line implement these; tests script them.
// Every port has do-nothing defaults so a front end sets only what it has.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestro {

class TDataSource;

class TMessagePort {
 public:
  virtual ~TMessagePort() = default;
  virtual void ShowMessage(const std::string& text) { (void)text; }
  // A note that interrupts nothing: a text was cut to fit its field.
  virtual void Notice(const std::string& text) { (void)text; }
  // A confirmation with OK and Cancel; true for OK.
  virtual bool Confirm(const std::string& text) {
    (void)text;
    return false;
  }
};

// The hourglass: SetBusy(true) before statements run, SetBusy(false) to put
// back the cursor that was set before (TBusyCursor pairs them).
class TCursorPort {
 public:
  virtual ~TCursorPort() = default;
  virtual void SetBusy(bool busy) { (void)busy; }
};

// Per-user settings as keys holding named values, the registry's shape
// ("\Software\Quorvel Lab\Kestro" with File0, LastCat, ...).
class TSettingsStore {
 public:
  virtual ~TSettingsStore() = default;
  // Opens `key`, creating it; false when it cannot be opened.
  virtual bool OpenKey(const std::string& key) = 0;
  virtual std::optional<int32_t> ReadInteger(const std::string& key, const std::string& name) = 0;
  virtual std::optional<std::string> ReadString(const std::string& key,
                                                const std::string& name) = 0;
  virtual void WriteInteger(const std::string& key, const std::string& name, int32_t value) = 0;
  virtual void WriteString(const std::string& key, const std::string& name,
                           const std::string& value) = 0;
};

// Settings held in memory (tests, and a front end that keeps none).
class TMemorySettingsStore : public TSettingsStore {
 public:
  bool OpenKey(const std::string& key) override {
    keys_[key];
    return openable_;
  }
  std::optional<int32_t> ReadInteger(const std::string& key, const std::string& name) override;
  std::optional<std::string> ReadString(const std::string& key, const std::string& name) override;
  void WriteInteger(const std::string& key, const std::string& name, int32_t value) override {
    keys_[key][name] = std::to_string(value);
  }
  void WriteString(const std::string& key, const std::string& name,
                   const std::string& value) override {
    keys_[key][name] = value;
  }
  bool Has(const std::string& key, const std::string& name) const;
  void SetOpenable(bool v) { openable_ = v; }

 private:
  const std::string* Find(const std::string& key, const std::string& name) const;
  std::map<std::string, std::map<std::string, std::string>> keys_;
  bool openable_ = true;
};

// The shell's "open" verb: a web address in the browser, a folder in the
// file manager, a file in its program. The result is only informative.
class TShellOpener {
 public:
  virtual ~TShellOpener() = default;
  virtual bool Open(const std::string& target) {
    (void)target;
    return false;
  }
};

// TFEdCat, the category dialog.
struct TEdCatForm {
  std::string caption;         // "Add new category" / "Edit category"
  std::string asRootCaption;   // "Add as root" / "Make root"
  std::string asChildCaption;  // Add as child of Category : "..."
  bool asChildVisible = true;  // ChBoxAddAsChild and LblOther
  std::string name;            // LEdCat, at most 30 characters
  std::string comment;         // LEdCommCat, at most 100 characters
  bool asRoot = false;         // ChBoxAddAsRoot (kept between uses)
  bool asChild = false;        // ChBoxAddAsChild (kept between uses)
};

// TFDelCat, the delete confirmation: four lines of text and the grid of
// sub-categories over Qry2.
struct TDelCatForm {
  std::vector<std::string> lines;
  TDataSource* subcategories = nullptr;
  // What goes: the sub-categories, the resources filed nowhere else, and
  // the filings in the subtree.
  int32_t subcategoryCount = 0, resourceCount = 0, filingCount = 0;
};

// TFEdRes, the resource dialog. Its comment editor is bound to CommRes of
// TbRes (through `comment`), which is in insert or edit state meanwhile.
struct TEdResForm {
  std::string caption;  // "Add new resource" / "Edit resource"
  std::string name, path;
  int32_t rating = 1;       // entry index 0..5
  int32_t type = 1;         // entry index 0..3; -1: no entry shown (not written back)
  int32_t editResMode = 1;  // 1: focus the path, 2: focus the name
  TDataSource* comment = nullptr;
};

// TFNewDb, the database-file dialog of New, Open, Save As and the merge.
struct TNewDbForm {
  std::string caption;
  std::string name;            // LblEd: the full file name
  bool newButton = true;       // SBtnNew (a save dialog)
  bool openButton = false;     // SBtnOpen (an open dialog)
  bool markedVisible = false;  // ChBoxMarked (the merge)
  std::string markedCaption;
  bool marked = false;
  int helpContext = 5;
};

// A password asked for a protected database file.
struct TPasswordForm {
  std::string caption;   // "Database password", "New database password"
  std::string fileName;  // the file it is for
  bool confirm = false;  // a new password is typed twice
  std::string password;
};

class TDialogPort {
 public:
  virtual ~TDialogPort() = default;
  // Each shows its dialog modally; true when closed with OK.
  virtual bool EditCategory(TEdCatForm& form) {
    (void)form;
    return false;
  }
  virtual bool ConfirmDeleteCategory(const TDelCatForm& form) {
    (void)form;
    return false;
  }
  virtual bool EditResource(TEdResForm& form) {
    (void)form;
    return false;
  }
  virtual bool EditDatabaseFile(TNewDbForm& form) {
    (void)form;
    return false;
  }
  virtual bool AskPassword(TPasswordForm& form) {
    (void)form;
    return false;
  }
  // About and help (Part of the Help menu).
  virtual void ShowAbout(const std::string& text, const std::string& webAddress) {
    (void)text, (void)webAddress;
  }
};

// TFProgress, shown without blocking during a deletion.
class TProgressPort {
 public:
  virtual ~TProgressPort() = default;
  virtual void Show() {}
  virtual void Hide() {}
  virtual void SetCategoryRange(int32_t max) { (void)max; }
  virtual void StepCategory() {}
  virtual void SetResourceRange(int32_t max) { (void)max; }
  virtual void StepResource() {}
  // True once the user asked to stop; asked only while stopping leaves
  // everything whole (nothing is written yet).
  virtual bool Cancelled() { return false; }
  // From here on the work runs to its end: no Cancel.
  virtual void Writing() {}
};

// TFDebug's text.
class TDebugPort {
 public:
  virtual ~TDebugPort() = default;
  virtual void AppendLine(const std::string& line) { (void)line; }
};

// The Preferences dialog's switches, read live at the moment of use.
struct TPreferences {
  bool copy = false;            // ChBoxCopy: stay on the target after a copy drop
  bool move = false;            // ChBoxMove
  bool copyMoveMarked = false;  // ChBoxCopyMoveMarked
  bool autoSwitch = true;       // CheckBoxAutoSwitch
  // The Language page: kept between runs, read by nothing else.
  std::string language;      // EdLang
  bool useLanguage = false;  // ChBoxUseLang
  int page = 0;              // the page last shown in this run
};

// What the open database allows: nothing (none is open), reading, or
// reading and changing.
enum class TDatabaseState { Closed, ReadOnly, Writable };

// What the main window shows besides its data-bound controls.

class TMainView {
 public:
  virtual ~TMainView() = default;
  // The actions follow it: those that need a database or change one.
  virtual void SetDatabaseState(TDatabaseState state) { (void)state; }
  virtual void SetCaption(const std::string& text) { (void)text; }
  // Panel 0: the show mode, panel 1: the drag-and-drop mode, panel 2:
  // "read-only" for a database that can only be read.
  virtual void SetStatusText(int panel, const std::string& text) { (void)panel, (void)text; }
  // PnlCatTop and PnlResTop.
  virtual void SetCategoryCaption(const std::string& text) { (void)text; }
  // PnlMode with the substring box.
  virtual void ShowSubstringPanel(bool visible) { (void)visible; }
  // Empties ComboBoxSubStr and gives it the focus.
  virtual void ClearSubstring() {}
  virtual void SetSubstringHistory(const std::vector<std::string>& entries) { (void)entries; }
  // The comment editor: readable and editable, or hidden and read-only.
  virtual void SetCommentAvailable(bool available) { (void)available; }
  // The pressed tool buttons of the two exclusive groups.
  virtual void SetViewModePressed(int32_t mode) { (void)mode; }
  virtual void SetDragModePressed(int32_t mode) { (void)mode; }
  // The category tree's nodes changed (rebuilt, added, moved).
  virtual void CategoryTreeChanged() {}
  // The tree's selected node is now `id` (its change handling ran).
  virtual void CategorySelected(int32_t id) { (void)id; }
  // Ends a drag in progress without dropping.
  virtual void CancelDrag() {}
  // A user action ended: its changes wait for TFMain::CommitPendingChanges,
  // to be called once the window has shown its outcome.
  virtual void ActionEnded() {}
};

// The ports one main window uses; the defaults do nothing.
struct TFMainPorts {
  TMessagePort* messages = nullptr;
  TCursorPort* cursor = nullptr;
  TSettingsStore* settings = nullptr;
  TShellOpener* opener = nullptr;
  TDialogPort* dialogs = nullptr;
  TProgressPort* progress = nullptr;
  TDebugPort* debug = nullptr;
  TMainView* view = nullptr;
  TPreferences* preferences = nullptr;
  // The database file when no setting names one (an absolute path).
  std::string defaultDatabaseFile = "Kestro.kvb";
  // The folder of the program, where the help file "Kestro.hlp" lives.
  std::string programFolder;
  // The user manual that Help opens ("kestro.chm" when none is given).
  std::string manualFile;
};

// Pairs SetBusy(true) and SetBusy(false) on every path.
class TBusyCursor {
 public:
  explicit TBusyCursor(TCursorPort& port) : port_(port) { port_.SetBusy(true); }
  ~TBusyCursor() { port_.SetBusy(false); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;

 private:
  TCursorPort& port_;
};

}  // namespace kestro

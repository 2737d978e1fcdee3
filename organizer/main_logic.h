// TFMain: the logic of the organizer's main window, free of any user
// interface. It owns the database objects, the table and query datasets
// over the organizer's tables, the category tree and the window's state,
// and it has one entry point per action and control event. A front end
// (the desktop window, the command line, a test) supplies the ports and
// calls the entry points; the data-bound controls bind to the datasets.
//
// Every entry point lets engine errors pass: Perform() runs one as a user
// action, showing the error's text through the message port, as the
// program goes on after it.
//
// Implemented across: main_window.cpp (start, OpenDb, close, help),
// category_actions.cpp, resource_actions.cpp, view_modes.cpp, marking.cpp,
// drag_drop.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/dataset/database.h"
#include "engine/dataset/vell_table.h"
#include "engine/query/vell_query.h"

#include "organizer/cat_tree.h"
#include "organizer/ports.h"
#include "organizer/schema.h"

namespace kestro {

// Registry keys and the texts the window shows.
inline constexpr const char* kMainKey = "\\Software\\Quorvel Lab\\Kestro";
inline constexpr const char* kAddDbKey = "\\Software\\Quorvel Lab\\KestroAddDb";
inline constexpr const char* kApplicationTitle = "Quorvel Kestro";
inline constexpr const char* kProgramVersion = "1.2.1";
inline constexpr const char* kAboutText = "Quorvel Kestro  version 1.2.1";
inline constexpr const char* kSubstringQuoteMessage =
    "Sorry, search by substring does not work with symbol quotation mark - \" ";
inline constexpr const char* kReadOnlyStatus = "read-only";
inline constexpr const char* kNoCategoryMessage =
    "There is no category to file resources in. Add a category first.";
inline constexpr const char* kDebugKeyMessage =
    "Some problem with DBTView.DBSelected.KeyFieldValue (DBTViewChange)";

// Status bar texts of the show modes (panel 0) and drag modes (panel 1),
// indexed by mode - 1.
extern const char* const kShowModeTexts[4];
extern const char* const kDragModeTexts[4];

// A text inside a statement's double quotes: every `"` doubled, so that
// the engine stores the text as typed.
std::string SqlText(const std::string& text);

// "5,7,9": identifiers for a statement's IN list.
std::string JoinedIds(const std::vector<int32_t>& ids);

// Thrown where the user cancelled a step an action cannot go on without
// (a password prompt): the action stops and nothing is reported.
class TUserCancelled : public Exception {
 public:
  TUserCancelled() : Exception("Cancelled") {}
};

class TFMain {
 public:
  explicit TFMain(TFMainPorts ports);
  ~TFMain();
  TFMain(const TFMain&) = delete;
  TFMain& operator=(const TFMain&) = delete;

  // Runs `action` as a user action: an engine error ends it and its text
  // goes to the message port. False when it failed. Its changes wait for
  // CommitPendingChanges, which the view is asked for when it ends.
  bool Perform(const std::function<void()>& action);
  // An action runs (with a dialog it opened, perhaps).
  bool Performing() const { return performDepth_ > 0; }

  // ---- start and end ----
  // Window creation: chooses the database file (the first argument, else
  // File0, else the default file).
  void FormCreate(const std::vector<std::string>& args);
  // First showing: OpenDb (creating a new organizer database where no file
  // is), the modes, LastCat and LastRes. Errors go to the message port.
  void FormShow();
  // Closing: a pending comment is posted, the settings are written.
  void FormClose();
  void OpenDb();
  // Closes the datasets and disconnects EDb (before a file change).
  void CloseDb();
  // After a step that failed half way: its changes not yet written are
  // dropped and the database is opened again as its file holds it.
  void DiscardUnwrittenChanges();
  // Runs `step` (statements and table edits of the open database) as one
  // step on the disk: its changes are written out whole, or on a failure
  // none of them stays (DiscardUnwrittenChanges) and the failure is raised.
  void WriteOutAsOneStep(const std::function<void()>& step);
  // The idle timer's call (about once a second): writes out the changes
  // that saves left waiting, so that a last change reaches the disk without
  // waiting for the next one. A failure is shown once, not every second.
  // With `now`, everything waiting is written out whether due or not (before
  // an action that may leave a dialog open for long).
  void CommitPendingChanges(bool now = false);
  // Makes the waiting write-outs ready in a step of about `millis` (a large
  // comments' directory deflated a piece at a time), so that the
  // CommitPendingChanges after it only writes. True while more remains; a
  // failure stops it quietly, for the write-out itself to report.
  bool PrepareWriteOut(uint64_t millis);
  // Work done ahead while the user is idle, in a step of about `millis`:
  // what each category's list, the first keystroke of a substring search,
  // the first list of the marked resources and the first added resource
  // would otherwise do in a large collection (the resources' keys read, the
  // names and addresses packed, the list's order by name sorted, the index
  // of the marks, the comments' directory parsed). True while more remains; a failure stops it
  // quietly, for the search itself to report.
  bool PrepareWhileIdle(uint64_t millis);
  // An idle step's length: input waits no longer than this.
  static constexpr uint64_t kIdleStepMillis = 10;
  // Runs `step` while the open database is closed and its file whole on
  // the disk (to copy or replace it), then opens it again, also when the
  // step fails.
  void WithFileClosed(const std::function<void()>& step);
  // Switches the window to another database file (made as a new organizer
  // database when it does not exist); File0 follows.
  void OpenDatabaseFile(const std::string& fileName);
  // The main window's caption for the open file (" (read-only)" after it
  // for a database that can only be read).
  std::string Caption() const;
  // Why a change of the open database was refused.
  std::string ReadOnlyReason() const;
  // The help file of the Help buttons ("Kestro.hlp" in the program folder).
  const std::string& HelpFile() const { return helpFile_; }

  // ---- the schema ----
  // Creates the organizer's tables and first rows in `fileName` (EDb is
  // connected to it; the datasets stay closed).
  void CreateDbTables(const std::string& fileName);

  // ---- category operations ----
  void ActAddCatExecute();
  void ActEdCatExecute();
  void ActDelCatExecute();
  void DBTViewEdited(const std::string& text);
  void DBTViewChange();
  void DBTViewClick();
  void DBGCatDblClick();
  // Fills List with the category's descendants level by level and returns
  // "5,7,9,12"; with `insertSelf` (deleting) the category itself is
  // inserted first into List as well.
  std::string CollectCatTree(int32_t idCat, bool insertSelf = true);
  // What deleting the subtree in List takes away, worked out before
  // anything is written.
  struct TSubtreeDeletion {
    std::vector<int32_t> categories;                         // the subtree
    std::vector<int32_t> resources;                          // filed in it only: deleted
    std::map<int32_t, std::vector<int32_t>> filedElsewhere;  // new NumCat -> resources
    int32_t filings = 0;                                     // Link rows in the subtree
  };
  // Empty when the user cancelled the counting.
  std::optional<TSubtreeDeletion> PlanSubtreeDeletion();
  void DeleteSubtree(const TSubtreeDeletion& plan, const std::string& ids);

  // ---- resource operations ----
  void ActAddResExecute();
  void ActEdResExecute();
  void ActDelResExecute();
  void ActOpenIEExecute();
  void DSQryResDataChange();
  void DBREdExit();

  // ---- view modes ----
  void ActViewResMode1Execute();
  void ActViewAllResCatExecute();
  void ActViewMarkedExecute();
  void ActViewBySubstrExecute();
  // Presses the tool button of show mode 1..4 (runs its action).
  void PressViewMode(int32_t mode);
  void SetResQuery();
  void RefreshResList();
  void ComboBoxSubStrChange(const std::string& text);
  const std::vector<std::string>& SubstringHistory() const { return substrings_; }
  // Off: the substring must match case for case; on: any case matches.
  // Kept in the settings.
  bool SubstringIgnoresCase() const { return substringIgnoresCase_; }
  void SetSubstringIgnoresCase(bool ignore) { substringIgnoresCase_ = ignore; }
  // Whether a row of the resource list is drawn marked (red, white text).
  bool RowMarked() const;

  // ---- marking ----
  void ActMarkResExecute();
  void ActMarkResOfCatExecute();
  void ActUnMarkResOfCatExecute();
  void ActMarkResAllExecute();
  void ActUnMarkResAllExecute();
  void ActDelMarkedExecute();

  // ---- drag and drop ----
  void ActCopyModeExecute();
  void ActMoveModeExecute();
  void ActCopyMarkedModeExecute();
  void ActMoveMarkedModeExecute();
  void PressDragMode(int32_t mode);
  // A mouse press in the resource grid; true when a drag may start.
  bool DBGMouseDown(bool leftButton);
  void DBGStartDrag();
  // A resource row dropped on the category `target` (0: where the tree
  // shows no node: the current category).
  void DBTViewDragDrop(int32_t target);
  // A category node dropped on another; `copy` when Ctrl is held.
  bool DBTViewNodeDrop(int32_t node, int32_t target, bool copy);

  // The number of filings of each category that has any.
  std::map<int32_t, int32_t> FilingCounts();

  // ---- database files, merge, passwords, preferences ----
  void ActNewDBExecute();
  void ActOpenDBExecute();
  void ActSaveDbAsExecute();
  void ActAddDbExecute();
  // The rows a merge reads from the other database before it writes any.
  struct TMergeRows {
    struct TCat {
      int32_t id, parent;
      std::string name, comment;
    };
    struct TLink {
      int32_t cat, res;
    };
    struct TRes {
      int32_t id;
      std::string name, path, comment;
      TVTblValue numCat, rating, type, mark, added, visited;
    };
    std::vector<TCat> cats;
    std::vector<TLink> links;
    std::vector<TRes> resources;
  };
  // The steps of the merge: reading the other database (all of it, or its
  // marked resources), and appending what was read.
  TMergeRows ReadOtherDatabase(bool markedOnly);
  void OpenForAppending(const char* table);
  void AppendMarkedMerge(const TMergeRows& rows, int32_t maxRes, int32_t category);
  void AppendFullMerge(const TMergeRows& rows, int32_t maxCat, int32_t maxRes);
  void ActAddPasswordExecute();
  void ActChangePasswordExecute();
  void ActRemovePasswordExecute();
  // Copies `source` to `target` through a temporary file beside the target,
  // synced and renamed over it: never a half file under the target name.
  static void CopyDbFile(const std::string& source, const std::string& target);
  // "Kestro{n}.kvb" beside the open file, the first n that is free.
  std::string ProposedName() const;
  // Whether the open database file has a password.
  bool Encrypted() const;
  // Asks for the password of a protected file until it opens (a wrong one
  // gets the engine's message and a second try); false when not given.
  bool UnlockFile(TVellDatabase& db, const std::string& fileName);
  // The Language page's values, kept between runs.
  void LoadPreferences();
  void SavePreferences();

  // ---- help ----
  void ActAboutExecute();
  void ActHelpExecute();

  // ---- components ----
  TVellDatabase EDb{"EDb"}, EDb2{"EDb2"};
  TVellTable TbCat, TbRes, TbList, Tb, Tb2;
  TVellQuery Qry, Qry2, QryOpen, QryRes, QryCat, Qry22;
  TDataSource DSTbCat{&TbCat}, DSQryRes{&QryRes}, DSTbRes{&TbRes}, DSQryCat{&QryCat}, DSQry2{&Qry2},
      DSTbList{&TbList}, DSQry{&Qry};
  TCatTree DBTView{DSTbCat, TbCat};

  // ---- state ----
  int32_t ShowMode = 0;
  int32_t CopyMoveMode = 0;
  int32_t SortMode = 0;
  int32_t CurCatId = 0;
  int32_t RelocResId = 0;
  int32_t DragResId = 0, DragCatId = 0, DragNumCat = 0;
  int32_t EditResMode = 0;
  bool NoDragOnce = false;

  // The dialogs' kept state: TFEdCat's two check boxes.
  TEdCatForm EdCatForm;

  // Statements through the window's queries, for the actions and the tools.
  // Runs `lines` through `q` (ExecSQL).
  void Exec(TVellQuery& q, std::vector<std::string> lines);
  // Opens `lines` through `q`.
  void OpenQuery(TVellQuery& q, std::vector<std::string> lines);
  // Reads one integer of a one-row query (null reads as 0).
  int32_t ScalarOf(TVellQuery& q, std::vector<std::string> lines, const char* field);
  // IdCat of TbCat's current row (0 when there is none).
  int32_t CurrentCategoryId() const;
  // Whether there is a category to file resources in; false shows
  // kNoCategoryMessage (nothing is ever filed in category 0).
  bool RequireCategory();
  // Closes and opens TbList, on its first row.
  void ReopenList();

  TFMainPorts& Ports() { return ports_; }
  TMessagePort& Messages() { return *ports_.messages; }
  // False (the row cancelled, the message shown) for an address too long
  // for its field: it is never cut.
  bool AddressFits(const std::string& path);
  // Tells that a text was cut to its field's width.
  void NoticeCut(const TTextLimit& limit, const std::string& value);
  TMainView& View() { return *ports_.view; }
  TPreferences& Preferences() { return *ports_.preferences; }

 private:
  // The window's datasets, each once.
  std::array<TVellDataset*, 9> Datasets();
  bool RunResourceDialog(TEdResForm& form);
  // Closes the open database and opens `fileName` with its lists.
  void AttachDatabase(const std::string& fileName);
  // Changes the file (`prepare` runs while no database is open); on an
  // error shows it and goes back to the database it had. File0 follows.
  bool SwitchDatabase(const std::string& fileName, const std::function<void()>& prepare);
  void Recode(const std::string& newPassword);
  bool AskNewPassword(std::string& password);
  int32_t QryResInteger(const char* field) const;
  void UpdateCategoryCaptions();
  void SetShowMode(int32_t mode);
  void MarkResOfCat(bool mark);
  void MarkResAll(bool mark);
  void SetDragMode(int32_t mode);
  // TbList's IdItem values from its first row, joined with ",".
  std::string JoinList();

  TFMainPorts ports_;
  std::string commitFailure_;  // the last failure of CommitPendingChanges shown
  int performDepth_ = 0;       // Perform calls running (they nest)
  std::string helpFile_;
  std::vector<std::string> substrings_;
  bool substringIgnoresCase_ = false;
  bool followingRes_ = false;
  // Null ports stand in for the ones a front end leaves out.
  struct TNullPorts;
  std::unique_ptr<TNullPorts> nulls_;
};

}  // namespace kestro

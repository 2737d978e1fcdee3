// TFMain: components, start, OpenDb, closing, help and the helpers every
// action shares.
#include "organizer/main_logic.h"

#include <exception>
#include <filesystem>

#include <unistd.h>

#include "engine/common/exception.h"
#include "engine/common/field_types.h"
#include "engine/common/os_files.h"
#include "engine/common/scope_guard.h"
#include "engine/dataset/table_list.h"
#include "engine/filestores/pfs_manager.h"
#include "engine/tables/deferred_write_outs.h"

#include "organizer/schema.h"

namespace kestro {

const char* const kShowModeTexts[4] = {
    " Show resources of current category",
    " Show resources of current category and all subcategories",
    " Show all marked resources",
    " Show All resources found by substring",
};

// Indexed by the drag mode less one, so the order here must follow the mode numbers 1 to 4.
const char* const kDragModeTexts[4] = {
    "Drag & Drop mode: Copy ",
    "Drag & Drop mode: Move ",
    "Drag & Drop mode: Copy Marked ",
    "Drag & Drop mode: Move Marked",
};

// Doubles each double quote so that a text can stand inside a quoted SQL literal: a"b becomes
// a""b. The enclosing quotes are not added here.
std::string SqlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out;
}

struct TFMain::TNullPorts {
  TMessagePort messages;
  TCursorPort cursor;
  TMemorySettingsStore settings;
  TShellOpener opener;
  TDialogPort dialogs;
  TProgressPort progress;
  TDebugPort debug;
  TMainView view;
  TPreferences preferences;
};

TFMain::TFMain(TFMainPorts ports)
    : ports_(std::move(ports)), nulls_(std::make_unique<TNullPorts>()) {
  // After these lines every port tested here is set, which is why the rest of the class uses them
  // without checking for null.
  if (ports_.messages == nullptr) ports_.messages = &nulls_->messages;
  if (ports_.cursor == nullptr) ports_.cursor = &nulls_->cursor;
  if (ports_.settings == nullptr) ports_.settings = &nulls_->settings;
  if (ports_.opener == nullptr) ports_.opener = &nulls_->opener;
  if (ports_.dialogs == nullptr) ports_.dialogs = &nulls_->dialogs;
  if (ports_.progress == nullptr) ports_.progress = &nulls_->progress;
  if (ports_.debug == nullptr) ports_.debug = &nulls_->debug;
  if (ports_.view == nullptr) ports_.view = &nulls_->view;
  if (ports_.preferences == nullptr) ports_.preferences = &nulls_->preferences;

  // Tables and queries find their database by this name: "Res" is the open database and "Res2" the
  // one a merge reads from.
  EDb.SetDatabaseName("Res");
  EDb.SetDatabaseFileName(ports_.defaultDatabaseFile);
  EDb2.SetDatabaseName("Res2");
  struct TableSetup {
    TVellTable& table;
    const char* name;
    const char* database;
    const char* table_name;
  };
  // Tb and Tb2 get no table name, because they are pointed at a different table for each job.
  for (const TableSetup& t :
       {TableSetup{TbCat, "TbCat", "Res", "Cat"}, TableSetup{TbRes, "TbRes", "Res", "Res"},
        TableSetup{TbList, "TbList", "Res", "List"}, TableSetup{Tb, "Tb", "Res", ""},
        TableSetup{Tb2, "Tb2", "Res2", ""}}) {
    t.table.SetName(t.name);
    t.table.SetDatabaseName(t.database);
    if (*t.table_name != '\0') t.table.SetTableName(t.table_name);
  }
  TbList.SetInMemory(true);
  struct QuerySetup {
    TVellQuery& query;
    const char* name;
    const char* database;
    const char* sql;
  };
  for (const QuerySetup& q :
       {QuerySetup{Qry, "Qry", "Res", ""},
        QuerySetup{Qry2, "Qry2", "Res", "Select * From List, Cat Where List.IdItem=IdCat"},
        QuerySetup{QryOpen, "QryOpen", "Res", ""},
        QuerySetup{QryRes, "QryRes", "Res",
                   "Select * From Link, Res Where Link.IdRes=Res.IdRes and Link.IdCat=1"},
        QuerySetup{QryCat, "QryCat", "Res",
                   "Select * From Cat, Link Where Cat.IdCat=Link.IdCat and Link.IdRes=1"},
        QuerySetup{Qry22, "Qry22", "Res2", ""}}) {
    q.query.SetName(q.name);
    q.query.SetDatabaseName(q.database);
    // Names and paths are written straight into the SQL text, so a colon in them must not be read
    // as the start of a parameter.
    q.query.SetParamCheck(false);
    // The queries that OpenDb opens get a statement here, so they can open before the first
    // category is selected.
    if (*q.sql != '\0') q.query.SetSQL({q.sql});
  }
  // The declared fields of the main window's datasets (narrower widths
  // where the window declares them).
  TbCat.AddField("IdCat", ftInteger);
  TbCat.AddField("IdPrCat", ftInteger);
  TbCat.AddField("NmCat", ftString, 30);
  TbCat.AddField("CommCat", ftString, 100);
  TbRes.AddField("IdRes", ftInteger);
  TbRes.AddField("NmRes", ftString, 50);
  TbRes.AddField("PathRes", ftString, 200);
  TbRes.AddField("CommRes", ftMemo);
  TbRes.AddField("NumCat", ftInteger);
  TbRes.AddField("Rating", ftInteger);
  TbRes.AddField("AddDt", ftDateTime);
  TbRes.AddField("VizitDt", ftDateTime);
  TbRes.AddField("ImgRes", ftGraphic);
  TbRes.AddField("Status", ftInteger);
  TbRes.AddField("TypeRes", ftInteger);
  TbRes.AddField("IdCat", ftInteger);
  TbRes.AddField("Mark", ftInteger);
  QryRes.AddField("IdCat", ftInteger);
  QryRes.AddField("IdRes", ftInteger);
  QryRes.AddField("NmRes", ftString, 50);
  QryRes.AddField("PathRes", ftString, 100);
  QryRes.AddField("CommRes", ftMemo);
  QryRes.AddField("ImgRes", ftGraphic);
  QryRes.AddField("NumCat", ftInteger);
  QryRes.AddField("Rating", ftInteger);
  QryRes.AddField("Status", ftInteger);
  QryRes.AddField("TypeRes", ftInteger);
  QryRes.AddField("AddDt", ftDateTime);
  QryRes.AddField("VizitDt", ftDateTime);
  QryRes.AddField("Mark", ftInteger);
  QryCat.AddField("IdCat", ftInteger);
  QryCat.AddField("IdPrCat", ftInteger);
  QryCat.AddField("NmCat", ftString, 30);
  QryCat.AddField("CommCat", ftString, 100);
  QryCat.AddField("ImgCat", ftGraphic);
  QryCat.AddField("TypeCat", ftInteger);
  QryCat.AddField("Mark", ftInteger);

  // These handlers hold this object's address, so the destructor takes them off before the
  // components go.
  DBTView.OnChange = [this] { DBTViewChange(); };
  DBTView.OnNodesChanged = [this] { View().CategoryTreeChanged(); };
  DSQryRes.OnDataChange = [this](TDataSource&, TField*) { DSQryResDataChange(); };
  // Closing the query changes its state too; the test keeps the handler from reading a list that
  // is no longer open.
  DSQryRes.OnStateChange = [this](TDataSource&) {
    if (QryRes.Active()) DSQryResDataChange();
  };
}

TFMain::~TFMain() {
  // The handlers must not run while the components go.
  DBTView.OnChange = nullptr;
  DBTView.OnNodesChanged = nullptr;
  DSQryRes.OnDataChange = nullptr;
  DSQryRes.OnStateChange = nullptr;
  // CloseDb passes on the first failure it met, and an exception leaving a destructor would end
  // the program.
  try {
    CloseDb();
    EDb2.SetConnected(false);
  } catch (...) {
  }
}

// Runs one user action and turns its exceptions into messages. True means that it ran to its end;
// after a cancelled prompt, which shows nothing, or an error the answer is false, and callers such
// as FormShow stop on it.
bool TFMain::Perform(const std::function<void()>& action) {
  // The action answers first; its write-out follows when the window idles.
  ++performDepth_;
  // Actions can call Perform again, so the view hears of the end once, when the outermost one
  // leaves: the depth goes 1, 2, 1, 0 and only the 0 reports. It runs on exceptions too, and after
  // deferred below is gone, as that was declared later.
  const ScopeExit end([this] {
    if (--performDepth_ == 0) View().ActionEnded();
  });
  TDeferredWriteOuts deferred;
  try {
    action();
    return true;
  } catch (const TUserCancelled&) {
    // The user knows: nothing to report.
  } catch (const std::exception& e) {
    // A change refused on a database open for reading says why.
    const std::string_view what = e.what();
    // The engine's refusal is known only by its text. The longer reason replaces it only while the
    // open database really is in read-only mode; otherwise the engine's own message is shown.
    if ((what.find("Cannot modify a read-only dataset") != std::string_view::npos ||
         what.find("table is read only") != std::string_view::npos) &&
        EDb.Connected() && EDb.ReadOnly()) {
      Messages().ShowMessage(ReadOnlyReason());
      return false;
    }
    Messages().ShowMessage(e.what());
  } catch (...) {
    Messages().ShowMessage("Unknown error");
  }
  return false;
}

// Writes out the tables that are due. A failure that repeats with the same text is shown once, and
// a success clears the memory of it, so the same trouble coming back later is reported again.
void TFMain::CommitPendingChanges(bool now) {
  try {
    CommitDueTables(now);
    commitFailure_.clear();
  } catch (const std::exception& e) {
    if (commitFailure_ == e.what()) return;
    commitFailure_ = e.what();
    Messages().ShowMessage(commitFailure_);
  }
}

// A failure here only answers false and shows nothing, unlike CommitPendingChanges, which reports
// its own.
bool TFMain::PrepareWriteOut(uint64_t millis) {
  try {
    return PrepareWriteOuts(millis);
  } catch (const std::exception&) {
    return false;
  }
}

bool TFMain::PrepareWhileIdle(uint64_t millis) {
  try {
    // The keys every category's list seeks resources by, the substring
    // search's list order, the marked resources' index, the comments'
    // directory that the first added resource would parse, then the
    // filings every list reads (kept whole while they fit in 128 MiB, some
    // three million of them).
    constexpr size_t kFilingsInMemory = size_t(128) << 20;
    // The steps run in this order and the first one that answers true ends the call, so a later
    // step gets its turn only when those before it answer false. Without an open resource table
    // nothing is tried.
    return TbRes.Active() &&
           (TbRes.PrepareKeys("IdRes", millis) || TbRes.PrepareOrder("NmRes", millis) ||
            TbRes.PrepareOrder("Mark", millis) || TbRes.PrepareBlobDirectory(millis) ||
            EDb.PrepareTableRecords("Link", millis, kFilingsInMemory));
  } catch (const std::exception&) {
    return false;
  }
}

// ---- helpers ---------------------------------------------------------------------------------

std::string JoinedIds(const std::vector<int32_t>& ids) {
  std::string out;
  // Room for six digits and a comma per number; longer numbers still fit, as the string grows. The
  // ids 3, 5 and 12 give "3,5,12", and no ids give an empty string.
  out.reserve(ids.size() * 7);
  for (int32_t id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

// For statements that return no rows. Whatever the query had open is closed first, so a caller
// must not pass one it is still reading from.
void TFMain::Exec(TVellQuery& q, std::vector<std::string> lines) {
  q.Close();
  q.SetSQL(std::move(lines));
  q.ExecSQL();
}

// The counterpart of Exec for statements with rows. The query is left open, and closing it is up
// to the caller.
void TFMain::OpenQuery(TVellQuery& q, std::vector<std::string> lines) {
  q.Close();
  q.SetSQL(std::move(lines));
  q.Open();
}

// Reads one field of the first row and closes the query again, so the query is free for its next
// use.
int32_t TFMain::ScalarOf(TVellQuery& q, std::vector<std::string> lines, const char* field) {
  OpenQuery(q, std::move(lines));
  const int32_t value = q.FieldByName(field).AsInteger();
  q.Close();
  return value;
}

// 0 means that there is no current category, be it a closed table or an empty one. RequireCategory
// and the merge rely on that.
int32_t TFMain::CurrentCategoryId() const {
  if (!TbCat.Active() || TbCat.IsEmpty()) return 0;
  return TbCat.FieldByName("IdCat").AsInteger();
}

// Shows the message itself, so an action that gets false only has to return.
bool TFMain::RequireCategory() {
  if (CurrentCategoryId() != 0) return true;
  Messages().ShowMessage(kNoCategoryMessage);
  return false;
}

// 0 when the list is closed or has no rows, so callers can ask without checking the query first.
int32_t TFMain::QryResInteger(const char* field) const {
  if (!QryRes.Active() || QryRes.IsEmpty()) return 0;
  return QryRes.FieldByName(field).AsInteger();
}

void TFMain::ReopenList() {
  TbList.Close();
  TbList.Open();
  TbList.First();
}

// Gives the same comma-separated form as JoinedIds, taken from the rows of TbList. The table is
// left at its end, so a caller that needs a certain row must find it again.
std::string TFMain::JoinList() {
  std::string joined;
  TField& item = TbList.FieldByName("IdItem");
  for (TbList.First(); !TbList.Eof(); TbList.Next())
    joined += (joined.empty() ? "" : ",") + std::to_string(item.AsInteger());
  return joined;
}

// ---- start and end ---------------------------------------------------------------------------

void TFMain::FormCreate(const std::vector<std::string>& args) {
  // A file given on the command line goes before the saved one and is not stored as File0 here.
  // The database is only named in this method; FormShow opens it.
  if (!args.empty()) {
    EDb.SetDatabaseFileName(args[0]);
  } else {
    TSettingsStore& settings = *ports_.settings;
    std::string file;
    if (settings.OpenKey(kMainKey)) {
      file = settings.ReadString(kMainKey, "File0").value_or("");
      // A missing or empty entry is filled with the default file and stored, so the next start
      // finds it.
      if (file.empty()) {
        file = ports_.defaultDatabaseFile;
        settings.WriteString(kMainKey, "File0", file);
      }
    } else {
      file = ports_.defaultDatabaseFile;
    }
    if (PathExists(file)) {
      EDb.SetConnected(false);
      EDb.SetReadOnly(false);
      EDb.SetDatabaseFileName(file);
    } else {
      // A File0 whose file is gone: a new database is made there at the
      // first showing.
      EDb.SetDatabaseFileName(file);
    }
  }
  helpFile_ = (std::filesystem::path(ports_.programFolder) / "Kestro.hlp").string();
  LoadPreferences();
}

void TFMain::FormShow() {
  // A new user's first start, or a file that is gone: a new organizer
  // database there, not an empty file reported as lacking its tables.
  const std::string file = EDb.DatabaseFileName();
  // The tables are made only for a name whose file does not exist. If that fails, the start ends
  // here, since there is nothing to open.
  if (!file.empty() && !PathExists(file) && !Perform([&] { CreateDbTables(file); })) return;
  if (!Perform([&] { OpenDb(); })) return;
  TSettingsStore& settings = *ports_.settings;
  if (!settings.OpenKey(kMainKey)) return;
  CopyMoveMode = 1;
  ShowMode = 1;
  CopyMoveMode = settings.ReadInteger(kMainKey, "CopyMoveMode").value_or(1);
  ShowMode = settings.ReadInteger(kMainKey, "ShowMode").value_or(1);
  substringIgnoresCase_ = settings.ReadInteger(kMainKey, "SubstrIgnoreCase").value_or(0) == 1;
  // Taken as copies before any mode is pressed, since pressing sets the members themselves.
  const int32_t show = ShowMode, drag = CopyMoveMode;
  // A saved number outside 1 to 4 is passed over.
  if (show >= 1 && show <= 4) Perform([&] { PressViewMode(show); });
  if (drag >= 1 && drag <= 4) PressDragMode(drag);
  // The category comes before the resource, because the resource is looked for in that category's
  // list. Each has its own Perform, so one that fails does not stop the other.
  if (const auto lastCat = settings.ReadInteger(kMainKey, "LastCat"))
    Perform([&] { DBTView.Select(*lastCat); });
  if (const auto lastRes = settings.ReadInteger(kMainKey, "LastRes"))
    Perform([&] {
      // Locate leaves the list where it is if the resource has gone since the last run.
      if (QryRes.Active()) QryRes.Locate("IdRes", {TVTblValue::Integer(*lastRes)}, 0);
    });
}

void TFMain::FormClose() {
  // Under Perform a post that fails shows its message, and the closing goes on.
  if (TbRes.State() == dsEdit) Perform([&] { TbRes.Post(); });
  // Without an open database (a start that failed) the saved view, modes
  // and places stay as they were.
  if (!EDb.Connected() || !TbCat.Active()) return;
  TSettingsStore& settings = *ports_.settings;
  if (!settings.OpenKey(kMainKey)) return;
  settings.WriteInteger(kMainKey, "LastCat", CurrentCategoryId());
  settings.WriteInteger(kMainKey, "LastRes", QryResInteger("IdRes"));
  settings.WriteInteger(kMainKey, "ShowMode", ShowMode);
  settings.WriteInteger(kMainKey, "CopyMoveMode", CopyMoveMode);
  settings.WriteInteger(kMainKey, "SortMode", SortMode);
  settings.WriteInteger(kMainKey, "SubstrIgnoreCase", substringIgnoresCase_ ? 1 : 0);
}

// Connects the database and opens the window's datasets. Only a database not yet connected is
// unlocked first; a cancelled prompt leaves as TUserCancelled, which Perform and SwitchDatabase
// take without a message.
void TFMain::OpenDb() {
  // A protected file asks for its password (the engine's request).
  if (!EDb.Connected() && !UnlockFile(EDb, EDb.DatabaseFileName())) throw TUserCancelled();
  EDb.SetConnected(true);
  TbRes.Open();
  TbCat.Open();
  QryRes.Open();
  QryCat.Open();
  TbList.Open();
  View().SetCaption(Caption());
  // A file that cannot be written (read-only, in a folder that cannot be
  // written, or held by another program) is opened for reading at once.
  View().SetStatusText(2, EDb.ReadOnly() ? kReadOnlyStatus : "");
  View().SetDatabaseState(EDb.ReadOnly() ? TDatabaseState::ReadOnly : TDatabaseState::Writable);
}

// Unposted changes are dropped here, not saved. A caller that wants to keep an edit must post it
// first, as SwitchDatabase and WithFileClosed do.
void TFMain::CloseDb() {
  // Everything is closed even when a part fails; the first failure (a
  // write-out that could not be done) is the caller's.
  std::exception_ptr failure;
  // Only the first failure is kept; later ones often just follow from it.
  auto attempt = [&](const std::function<void()>& step) {
    try {
      step();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  if (TbRes.State() == dsEdit || TbRes.State() == dsInsert) attempt([&] { TbRes.Cancel(); });
  // The datasets close before the connection they work through.
  for (TVellDataset* d : Datasets()) attempt([&] { d->Close(); });
  attempt([&] { EDb.SetConnected(false); });
  View().SetDatabaseState(TDatabaseState::Closed);
  View().SetStatusText(2, "");
  if (failure) std::rethrow_exception(failure);
}

// All the components on EDb. Tb2 and Qry22 are left out because they belong to EDb2, which the
// merge closes itself. A new dataset on EDb belongs in this list, or CloseDb would disconnect
// while it is still open.
std::array<TVellDataset*, 9> TFMain::Datasets() {
  return {&QryCat, &QryRes, &TbRes, &TbCat, &TbList, &Qry, &Qry2, &QryOpen, &Tb};
}

// Makes the changes of a step reach the file together or not at all. Write-outs are held while the
// step runs and released at its end; on a failure they are abandoned, the database is loaded again
// from disk and the error goes on to the caller.
void TFMain::WriteOutAsOneStep(const std::function<void()>& step) {
  if (TbRes.State() == dsEdit) TbRes.Post();
  // What came before is on the disk: a failure below goes back to it.
  CommitDueTables(true);
  TPFSManager& stores = TPFSManager::Instance();
  const std::string file = EDb.DatabaseFileName();
  stores.HoldWriteOuts(file);
  try {
    step();
    // Inside the try on purpose: a write-out that fails on release is undone just like a failing
    // step.
    stores.ReleaseWriteOuts(file);
  } catch (const std::exception& e) {
    stores.AbandonWriteOuts(file, e.what());
    // Comes before the rethrow, so that by the time the error is shown the window holds what the
    // file holds.
    DiscardUnwrittenChanges();
    throw;
  }
}

// Brings the window back to the file's last written state and to the category it showed. The order
// matters: datasets first, then the idle tables, then the connection, and only then the reopening.
void TFMain::DiscardUnwrittenChanges() {
  const int32_t category = CurCatId;
  // Cancelled, not posted, since the point is to lose what was not written.
  if (TbRes.State() == dsEdit || TbRes.State() == dsInsert) TbRes.Cancel();
  for (TVellDataset* d : Datasets()) d->Close();
  // The tables, idle now, close without writing; the disconnect closes the
  // file, so that opening it again puts back what a cut-off write touched.
  CloseIdleTables(EDb.Handle(), {}, true);
  try {
    EDb.SetConnected(false);
  } catch (const std::exception&) {
    // The file refused what memory held: it keeps its last write-out.
  }
  OpenDb();
  SetResQuery();
  DBTView.Select(category);
}

// Looks at the file when asked, so the reason fits the moment of the message and not the moment of
// opening.
std::string TFMain::ReadOnlyReason() const {
  const std::string& file = EDb.DatabaseFileName();
  if (HeldByAnotherProgram(file))
    return "\"" + file + "\" is in use by another program: it can only be read now.";
  return "\"" + file + "\" can only be read: the file or its folder is read-only.";
}

std::string TFMain::Caption() const {
  std::string caption =
      std::string(kApplicationTitle) + " v 1.2 -  Manage \"" + EDb.DatabaseFileName() + "\"";
  // The mode says something about the file only once it is connected, so the caption mentions it
  // only then. OpenDb sets the caption after connecting.
  if (EDb.Connected() && EDb.ReadOnly()) caption += " (read-only)";
  return caption;
}

// Frees EDb from its current file and then has the tables made in the new one. The caller ends up
// without the old database open, so it must open a file afterwards.
void TFMain::CreateDbTables(const std::string& fileName) {
  TBusyCursor busy(*ports_.cursor);
  for (TVellDataset* d :
       std::initializer_list<TVellDataset*>{&QryCat, &QryRes, &TbRes, &TbCat, &TbList})
    d->Close();
  EDb.SetConnected(false);
  // The namespace is needed: without it the name would mean this method, which takes one argument.
  kestro::CreateDbTables(EDb, fileName, Qry);
}

// Number of resources filed in each category, by category number. A category without any has no
// entry, so a lookup must treat a missing one as zero.
std::map<int32_t, int32_t> TFMain::FilingCounts() {
  std::map<int32_t, int32_t> counts;
  OpenQuery(Qry, {"Select IdCat, Count(*) as N From Link Group By IdCat"});
  TField& id = Qry.FieldByName("IdCat");
  TField& n = Qry.FieldByName("N");
  for (Qry.First(); !Qry.Eof(); Qry.Next()) counts[id.AsInteger()] = n.AsInteger();
  Qry.Close();
  return counts;
}

// ---- help ------------------------------------------------------------------------------------

void TFMain::ActAboutExecute() {
  ports_.dialogs->ShowAbout(kAboutText, std::string(kMakerWebAddress));
}

void TFMain::ActHelpExecute() {
  // Without a manual set by the program, the bare file name goes to the opener.
  const std::string manual =
      ports_.manualFile.empty() ? std::string("kestro.chm") : ports_.manualFile;
  if (!ports_.opener->Open(manual))
    Messages().ShowMessage("Cannot open the manual \"" + manual +
                           "\": no program on this system opens it.");
}

// Unlike the Open Database action, a name that does not exist is no error here: the organizer's
// tables are made first, and then the file is opened like any other.
void TFMain::OpenDatabaseFile(const std::string& fileName) {
  SwitchDatabase(fileName, [&] {
    if (!PathExists(fileName)) {
      CreateDbTables(fileName);
      CloseDb();
    }
  });
}

// ---- settings in memory ----------------------------------------------------------------------

const std::string* TMemorySettingsStore::Find(const std::string& key,
                                              const std::string& name) const {
  // Looks up the key, then the name within it; null if either is missing. The pointer leads into
  // the map itself, so it is meant for use at once and not for keeping.
  const auto k = keys_.find(key);
  if (k == keys_.end()) return nullptr;
  const auto v = k->second.find(name);
  return v == k->second.end() ? nullptr : &v->second;
}

std::optional<int32_t> TMemorySettingsStore::ReadInteger(const std::string& key,
                                                         const std::string& name) {
  const std::string* v = Find(key, name);
  if (v == nullptr) return std::nullopt;
  try {
    // Values are held as text. The leading number counts, so "12 px" reads as 12; text without
    // one, or a number too large for an int, throws and is treated like a missing value.
    return std::stoi(*v);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> TMemorySettingsStore::ReadString(const std::string& key,
                                                            const std::string& name) {
  const std::string* v = Find(key, name);
  if (v == nullptr) return std::nullopt;
  // A stored empty text is returned as such; only a missing entry gives no value.
  return *v;
}

bool TMemorySettingsStore::Has(const std::string& key, const std::string& name) const {
  return Find(key, name) != nullptr;
}

}  // namespace kestro

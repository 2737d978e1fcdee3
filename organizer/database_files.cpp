// Database files: new, open and save-as, the merge of another database,
// database passwords, and the preferences kept between runs.
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "engine/common/exception.h"
#include "engine/common/file_replacement.h"
#include "engine/common/os_file.h"
#include "engine/common/os_files.h"
#include "engine/container/recode.h"
#include "engine/container/single_file_system.h"
#include "engine/filestores/pfs_manager.h"

#include "organizer/main_logic.h"
#include "organizer/schema.h"

namespace kestro {
namespace {

// LoadPreferences and SavePreferences share this key, so both must keep using the same value names
// under it.
constexpr const char* kPrefsKey = "Software\\Kestro\\TFPrefs";
// FailureSummary looks for the words "Invalid password or corrupted database file" inside this
// text. Rewording it here means rewording the first entry of that table too, or the plain summary
// no longer appears.
constexpr const char* kWrongPassword =
    "TVellDatabase.Open - Invalid password or corrupted database file.";

bool Exists(const std::string& path) { return PathExists(path); }

// The same file under any spelling of its name.
bool SameFile(const std::string& a, const std::string& b) {
  // Equal names answer at once, even for a file that does not exist. Different names need both
  // files to be found, and then device and inode decide, so two hard links to one file count as
  // the same file.
  if (a == b) return true;
  struct stat sa {
  }, sb{};
  TOsFiles& os = TOsFiles::Current();
  return os.Stat(a, sa) == 0 && os.Stat(b, sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string FolderPart(const std::string& path) {
  // The slash stays on the result, so a name can be appended directly: "/data/a.kvb" gives
  // "/data/", and a bare "a.kvb" gives an empty folder, which keeps the proposed name relative.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// ---- the file ----------------------------------------------------------------------------

std::string TFMain::ProposedName() const {
  const std::string folder = FolderPart(EDb.DatabaseFileName());
  // The first free number wins: with Kestro1.kvb and Kestro2.kvb beside the open database, the
  // proposal is Kestro3.kvb. Nothing is created or reserved here; the name is only a suggestion
  // for the dialog.
  for (int n = 1;; ++n) {
    const std::string name = folder + "Kestro" + std::to_string(n) + ".kvb";
    if (!Exists(name)) return name;
  }
}

// Makes sure db holds a password that fits the file, without connecting it. False means one thing
// only, that the user cancelled the prompt; OpenDb turns that into TUserCancelled, while the merge
// just stops.
bool TFMain::UnlockFile(TVellDatabase& db, const std::string& fileName) {
  // A file that is missing or not encrypted never brings up the prompt, so a caller that needs the
  // file to exist has to check that itself.
  if (!Exists(fileName) || !TVSingleFileSystem::IsFileEncrypted(fileName)) {
    db.SetPassword("");
    return true;
  }
  // The password already held is tried first. That is why closing and reopening the same file, as
  // WithFileClosed does, does not ask the user again.
  if (!db.Password().empty() && TVSingleFileSystem::PasswordOpens(fileName, db.Password()))
    return true;
  // A wrong password gets the engine's message and another try, until the
  // user gives up (Cancel).
  for (;;) {
    TPasswordForm form;
    form.caption = "Database password";
    form.fileName = fileName;
    if (!ports_.dialogs->AskPassword(form)) return false;
    // The entry is tested against the file before db gets it, so a wrong try never replaces the
    // password db held.
    if (TVSingleFileSystem::PasswordOpens(fileName, form.password)) {
      db.SetPassword(form.password);
      return true;
    }
    Messages().ShowMessage(kWrongPassword);
  }
}

// Points the window at a file and opens it. The password is left alone here: OpenDb passes through
// UnlockFile, which may prompt, so a TUserCancelled can leave this method as well as engine
// errors.
void TFMain::AttachDatabase(const std::string& fileName) {
  CloseDb();
  // The mode may be left over from a file that could only be read, so the next file starts as
  // writable.
  EDb.SetReadOnly(false);
  EDb.SetDatabaseFileName(fileName);
  OpenDb();
  SetResQuery();
}

// Moves the window to another file, or back to the old one when anything fails. New, open, save-as
// and the password changes all run through here. The optional prepare step does its work on the
// files while the database is closed, and whatever it throws leads to the same way back. True
// means the new file is open.
bool TFMain::SwitchDatabase(const std::string& fileName, const std::function<void()>& prepare) {
  // Name, password and category are copied before anything closes, because the steps below change
  // them and the way back needs the old values.
  const std::string previous = EDb.DatabaseFileName();
  const std::string previousPassword = EDb.Password();
  const int32_t category = CurCatId;
  try {
    TBusyCursor busy(*ports_.cursor);
    // CloseDb cancels an edit that is still open, so the edit has to be posted before it or the
    // user's typing would be lost.
    if (TbRes.State() == dsEdit) TbRes.Post();
    CloseDb();
    if (prepare) prepare();
    AttachDatabase(fileName);
  } catch (const std::exception& e) {
    // The window goes back to the database it had, with the error shown
    // (a password prompt the user cancelled needs none).
    if (dynamic_cast<const TUserCancelled*>(&e) == nullptr) Messages().ShowMessage(e.what());
    try {
      // The failed attempt may have opened some datasets, so everything is closed again before the
      // old name is set.
      CloseDb();
      EDb.SetDatabaseFileName(previous);
      // The attempt may have replaced the password. With the old one back in place, UnlockFile
      // accepts an encrypted file without a prompt.
      EDb.SetPassword(previousPassword);
      OpenDb();
      SetResQuery();
      DBTView.Select(category);
    } catch (const std::exception& again) {
      // If the old database cannot be reopened either, that second error is shown as well and the
      // caller still gets false.
      Messages().ShowMessage(again.what());
    }
    return false;
  }
  // Reached only after a successful switch, so a file that failed to open never becomes the one
  // FormCreate picks up at the next start.
  if (ports_.settings->OpenKey(kMainKey)) ports_.settings->WriteString(kMainKey, "File0", fileName);
  return true;
}

// Runs a step on the database file while the window does not have it open, then reopens the same
// file and returns to the same category, whether the step worked or not.
void TFMain::WithFileClosed(const std::function<void()>& step) {
  if (TbRes.State() == dsEdit) TbRes.Post();
  const std::string file = EDb.DatabaseFileName();
  const int32_t category = CurCatId;
  CloseDb();
  // Comes after CloseDb, once the window's own datasets and connection have let go of the file.
  TPFSManager::Instance().Release(file);
  // The error is held back because the database must be open again before the caller hears of it;
  // it is thrown on as the last act.
  std::exception_ptr failure;
  try {
    step();
  } catch (...) {
    failure = std::current_exception();
  }
  AttachDatabase(file);
  DBTView.Select(category);
  if (failure) std::rethrow_exception(failure);
}

void TFMain::ActNewDBExecute() {
  if (TbRes.State() == dsEdit) TbRes.Post();
  TNewDbForm form;
  form.caption = "Create new database";
  form.name = ProposedName();
  form.newButton = true;
  form.openButton = form.markedVisible = false;
  if (!ports_.dialogs->EditDatabaseFile(form)) return;
  // The check comes before SwitchDatabase, so a refusal leaves the current database open and
  // untouched.
  if (form.name == EDb.DatabaseFileName()) {
    Messages().ShowMessage("Can not create new database with this file name because it is in use.");
    return;
  }
  SwitchDatabase(form.name, [&] {
    // An existing organizer database is not made again: the first
    // statement says the table exists, and the window goes back.
    CreateDbTables(form.name);
    CloseDb();
  });
}

void TFMain::ActOpenDBExecute() {
  if (TbRes.State() == dsEdit) TbRes.Post();
  TNewDbForm form;
  form.caption = "Open Database";
  form.openButton = true;
  form.newButton = form.markedVisible = false;
  if (!ports_.dialogs->EditDatabaseFile(form)) return;
  // Tested before the switch, so a mistyped name does not close the database in use.
  if (!Exists(form.name)) {
    // Opening a name that does not exist makes no file.
    Messages().ShowMessage("Cannot open \"" + form.name + "\": the file does not exist.");
    return;
  }
  // An existing file needs no preparation, so the step is empty and SwitchDatabase skips it.
  SwitchDatabase(form.name, {});
}

void TFMain::CopyDbFile(const std::string& source, const std::string& target) {
  // The copy goes to a temporary name beside the target and replaces it by
  // a rename once it is whole on disk: never a half file under the name.
  TOsFile in;
  TOsFile::TOpen how;
  how.readOnly = true;
  if (!in.Open(source, how)) throw Exception("Cannot open file \"" + source + "\"");
  WriteFileAtomically(target, [&](const std::function<void(std::string_view)>& write) {
    // The file goes over in pieces of 1 MiB, so its size does not matter for memory: 2.5 MiB makes
    // two full pieces and one of half a MiB.
    std::vector<char> chunk(1 << 20);
    for (int64_t n; (n = in.Read(chunk.data(), int64_t(chunk.size()))) > 0;) {
      write(std::string_view(chunk.data(), size_t(n)));
      // A short piece is normal only at the end of the file. If bytes remain after it, the
      // exception leaves the writer before the copy is complete, and the target is not replaced.
      if (n < int64_t(chunk.size()) && in.Position() < in.Size())
        throw Exception("Cannot read file \"" + source + "\"");
    }
  });
}

void TFMain::ActSaveDbAsExecute() {
  if (TbRes.State() == dsEdit) TbRes.Post();
  TNewDbForm form;
  form.caption = "Save database As...";
  form.name = ProposedName();
  form.newButton = true;
  form.openButton = form.markedVisible = false;
  const std::string current = EDb.DatabaseFileName();
  if (!ports_.dialogs->EditDatabaseFile(form)) return;
  // Comparing names alone would miss a second path to the open file, and the copy would then
  // replace its own source.
  if (form.name == current || SameFile(form.name, current)) {
    Messages().ShowMessage("Can not copy to the same file.");
    return;
  }
  // The copy is made after CloseDb and before the new name is attached, so it is taken from a
  // closed file. The window then works on the copy. An encrypted copy takes the same password,
  // which EDb still holds, so no prompt appears.
  SwitchDatabase(form.name, [&] { CopyDbFile(current, form.name); });
}

// ---- the merge ---------------------------------------------------------------------------

namespace {

// Copies the current record out of the dataset, so the rows outlive its closing. It serves both
// the query Qry22 and the table Tb2, as both have these field names.
TFMain::TMergeRows::TRes ReadRes(TDataSet& t) {
  TFMain::TMergeRows::TRes r;
  r.id = t.FieldByName("IdRes").AsInteger();
  r.name = t.FieldByName("NmRes").AsString();
  r.path = t.FieldByName("PathRes").AsString();
  r.comment = t.FieldByName("CommRes").AsString();
  r.numCat = t.FieldByName("NumCat").Value();
  r.rating = t.FieldByName("Rating").Value();
  r.type = t.FieldByName("TypeRes").Value();
  r.mark = t.FieldByName("Mark").Value();
  r.added = t.FieldByName("AddDt").Value();
  r.visited = t.FieldByName("VizitDt").Value();
  return r;
}

// The type is copied too: without it every merged resource lost its type.
void WriteRes(TDataSet& t, const TFMain::TMergeRows::TRes& r, int32_t id, bool withType) {
  // The number comes from the caller and not from r.id, since merged resources are renumbered to
  // keep clear of those already there.
  t.Append();
  t.FieldByName("IdRes").SetAsInteger(id);
  t.FieldByName("NmRes").SetAsString(r.name);
  t.FieldByName("PathRes").SetAsString(r.path);
  t.FieldByName("CommRes").SetAsString(r.comment);
  t.FieldByName("NumCat").SetValue(r.numCat);
  t.FieldByName("Rating").SetValue(r.rating);
  if (withType) t.FieldByName("TypeRes").SetValue(r.type);
  t.FieldByName("Mark").SetValue(r.mark);
  t.FieldByName("AddDt").SetValue(r.added);
  t.FieldByName("VizitDt").SetValue(r.visited);
  t.Post();
}

}  // namespace

// Adds the contents of another database to the open one. All questions and refusals come first,
// then the other file is read whole into memory, and only then are rows appended, either the
// marked resources alone or everything with shifted numbers.
void TFMain::ActAddDbExecute() {
  if (TbRes.State() == dsEdit) TbRes.Post();
  int32_t maxCat = 0, maxRes = 0;
  {
    TBusyCursor busy(*ports_.cursor);
    // The highest numbers in use become the offsets of the merge. They are taken before any row is
    // appended, because new rows would raise them.
    maxCat = ScalarOf(Qry, {"Select Max(IdCat) as IdMax From Cat"}, "IdMax");
    maxRes = ScalarOf(Qry, {"Select Max(IdRes) as IdMax From Res"}, "IdMax");
  }
  TNewDbForm form;
  form.caption = "Add information from another Database";
  form.openButton = true;
  form.newButton = false;
  form.markedVisible = true;
  form.markedCaption =
      "Only marked resources to category: \"" +
      (TbCat.Active() && !TbCat.IsEmpty() ? TbCat.FieldByName("NmCat").AsString() : std::string()) +
      "\"";
  // Read before the dialog opens, together with its caption, so marked resources go to the
  // category the user saw named there.
  const int32_t a = CurrentCategoryId();
  if (!ports_.dialogs->EditDatabaseFile(form)) return;
  if (form.marked && a == 0) {
    Messages().ShowMessage(kNoCategoryMessage);
    return;
  }
  // The chosen file is stored after a finished merge and also when the user declines the question,
  // but not when the file is refused or fails.
  auto remember = [&] {
    if (ports_.settings->OpenKey(kAddDbKey))
      ports_.settings->WriteString(kAddDbKey, "File0", form.name);
  };
  if (!Messages().Confirm("Are you sure you want to add resources from another database ")) {
    remember();
    return;
  }
  const std::string other = form.name;
  // The open database under any spelling of its name is refused: merging it
  // into itself would read Cat while appending to it.
  if (other == EDb.DatabaseFileName() || SameFile(other, EDb.DatabaseFileName())) {
    Messages().ShowMessage("Can not add information to the same database");
    return;
  }
  if (!Exists(other)) {
    Messages().ShowMessage("Cannot open \"" + other + "\": the file does not exist.");
    return;
  }
  TBusyCursor busy(*ports_.cursor);
  // Lets go of the second database on every way out, by return or by exception. Its destructor may
  // run while another exception is on its way, and a second one escaping then would end the
  // program, so errors stop here.
  struct TDisconnect {
    TFMain& m;
    ~TDisconnect() {
      try {
        m.Tb2.Close();
        m.Qry22.Close();
        m.EDb2.SetConnected(false);
      } catch (...) {
      }
    }
  } disconnect{*this};
  EDb2.SetConnected(false);
  // The other file is only read: no byte of it changes, whatever happens.
  EDb2.SetReadOnly(true);
  EDb2.SetDatabaseFileName(other);
  // EDb2 keeps its password between merges, so taking in the same encrypted file twice need not
  // ask twice.
  if (!UnlockFile(EDb2, other)) return;
  EDb2.SetConnected(true);
  // Everything is read before the first write: a damaged, foreign or
  // locked file stops here and the open database is untouched.
  const TMergeRows rows = ReadOtherDatabase(form.marked);
  // The marked merge needs no category offset, because it brings no categories along.
  if (form.marked)
    AppendMarkedMerge(rows, maxRes, a);
  else
    AppendFullMerge(rows, maxCat, maxRes);
  Tb.Close();
  EDb2.SetConnected(false);
  // The rows were appended through Tb, so the category table is reopened to take in the new ones.
  TbCat.Close();
  TbCat.Open();
  if (form.marked) DBTView.Select(a);
  remember();
}

TFMain::TMergeRows TFMain::ReadOtherDatabase(bool markedOnly) {
  TMergeRows rows;
  // Categories and links stay empty in this mode: AppendMarkedMerge files every resource in one
  // category and makes those links itself.
  if (markedOnly) {
    OpenQuery(Qry22, {"Select * From Res Where Mark=1"});
    for (Qry22.First(); !Qry22.Eof(); Qry22.Next()) rows.resources.push_back(ReadRes(Qry22));
    Qry22.Close();
    return rows;
  }
  // Takes one whole table through Tb2. The row callback reads the record Tb2 stands on and must
  // not move it, or records would be skipped.
  auto walk = [&](const char* table, const std::function<void()>& row) {
    Tb2.Close();
    Tb2.SetTableName(table);
    Tb2.Open();
    Tb2.DisableControls();
    for (Tb2.First(); !Tb2.Eof(); Tb2.Next()) row();
    Tb2.EnableControls();
    Tb2.Close();
  };
  walk("Cat", [&] {
    rows.cats.push_back(
        {Tb2.FieldByName("IdCat").AsInteger(), Tb2.FieldByName("IdPrCat").AsInteger(),
         Tb2.FieldByName("NmCat").AsString(), Tb2.FieldByName("CommCat").AsString()});
  });
  walk("Link", [&] {
    rows.links.push_back(
        {Tb2.FieldByName("IdCat").AsInteger(), Tb2.FieldByName("IdRes").AsInteger()});
  });
  walk("Res", [&] { rows.resources.push_back(ReadRes(Tb2)); });
  return rows;
}

// One component, Tb, serves all appends in turn. Closing it first ends the previous table, so the
// callers need not close between tables.
void TFMain::OpenForAppending(const char* table) {
  Tb.Close();
  Tb.SetTableName(table);
  Tb.Open();
}

void TFMain::AppendMarkedMerge(const TMergeRows& rows, int32_t maxRes, int32_t category) {
  // Each marked resource once, numbered above the open database's highest,
  // filed in the current category only.
  OpenForAppending("Link");
  // The same k numbers the links here and the resources below: with 40 as the highest number and
  // three rows, both loops use 41, 42 and 43. Both must keep the order of rows.resources.
  for (size_t k = 1; k <= rows.resources.size(); ++k) {
    Tb.Append();
    Tb.FieldByName("IdCat").SetAsInteger(category);
    Tb.FieldByName("IdRes").SetAsInteger(maxRes + int32_t(k));
    Tb.Post();
  }
  OpenForAppending("Res");
  for (size_t k = 1; k <= rows.resources.size(); ++k) {
    TMergeRows::TRes r = rows.resources[k - 1];
    // The count from the other database no longer holds, as exactly one link was made for this
    // resource.
    r.numCat = TVTblValue::Integer(1);
    WriteRes(Tb, r, maxRes + int32_t(k), true);
  }
}

void TFMain::AppendFullMerge(const TMergeRows& rows, int32_t maxCat, int32_t maxRes) {
  // Everything, with every identifier shifted above the open database's.
  OpenForAppending("Cat");
  for (const TMergeRows::TCat& c : rows.cats) {
    Tb.Append();
    // With 10 as the highest category here, category 3 under parent 2 arrives as 13 under 12, so
    // the branches keep their shape.
    Tb.FieldByName("IdCat").SetAsInteger(c.id + maxCat);
    // Parent 0 stands for the top level and must stay 0; shifted, it would point at a category
    // that is not the parent.
    Tb.FieldByName("IdPrCat").SetAsInteger(c.parent == 0 ? 0 : c.parent + maxCat);
    Tb.FieldByName("NmCat").SetAsString(c.name);
    Tb.FieldByName("CommCat").SetAsString(c.comment);
    Tb.Post();
  }
  OpenForAppending("Link");
  for (const TMergeRows::TLink& l : rows.links) {
    Tb.Append();
    // Each side takes its own offset: with 10 categories' and 40 resources' numbers in use, the
    // link of category 3 and resource 7 becomes 13 and 47.
    Tb.FieldByName("IdCat").SetAsInteger(l.cat + maxCat);
    Tb.FieldByName("IdRes").SetAsInteger(l.res + maxRes);
    Tb.Post();
  }
  OpenForAppending("Res");
  // Same offset as in the links above, or they would lead to other resources. The category count
  // is kept as read, because all links came over too.
  for (const TMergeRows::TRes& r : rows.resources) WriteRes(Tb, r, r.id + maxRes, true);
}

// ---- passwords ---------------------------------------------------------------------------

bool TFMain::Encrypted() const {
  // The file itself is asked, not the password held by EDb. A file that does not exist counts as
  // not encrypted.
  const std::string& file = EDb.DatabaseFileName();
  return Exists(file) && TVSingleFileSystem::IsFileEncrypted(file);
}

// Adds, changes or removes the password by rewriting the file. It switches from the file to
// itself, which gives it the closing, the reopening and the way back of SwitchDatabase.
void TFMain::Recode(const std::string& newPassword) {
  const std::string file = EDb.DatabaseFileName();
  const std::string old = EDb.Password();
  SwitchDatabase(file, [&] {
    TPFSManager::Instance().Release(file);
    RecodeContainer(file, old, newPassword);
    // Set only once the file has been rewritten, so the reopening finds a password that fits. If
    // the rewriting throws, SwitchDatabase puts the old one back.
    EDb.SetPassword(newPassword);
  });
}

// The argument is written only when the answer is true, so callers can hand it straight to Recode.
// Cancel ends without a message.
bool TFMain::AskNewPassword(std::string& password) {
  TPasswordForm form;
  form.caption = "New database password";
  form.fileName = EDb.DatabaseFileName();
  form.confirm = true;
  if (!ports_.dialogs->AskPassword(form)) return false;
  if (form.password.empty()) {
    Messages().ShowMessage("The password is empty.");
    return false;
  }
  password = form.password;
  return true;
}

void TFMain::ActAddPasswordExecute() {
  if (Encrypted()) {
    Messages().ShowMessage("The database has a password already.");
    return;
  }
  std::string password;
  if (AskNewPassword(password)) Recode(password);
}

void TFMain::ActChangePasswordExecute() {
  if (!Encrypted()) {
    Messages().ShowMessage("The database has no password.");
    return;
  }
  std::string password;
  if (AskNewPassword(password)) Recode(password);
}

void TFMain::ActRemovePasswordExecute() {
  if (!Encrypted()) {
    Messages().ShowMessage("The database has no password.");
    return;
  }
  if (!Messages().Confirm("Are you sure you want to remove the password of the database?")) return;
  Recode("");
}

// ---- preferences -------------------------------------------------------------------------

void TFMain::LoadPreferences() {
  TSettingsStore& s = *ports_.settings;
  // If the key cannot be opened, the preferences keep the values they have.
  if (!s.OpenKey(kPrefsKey)) return;
  Preferences().language = s.ReadString(kPrefsKey, "EdLang.Text").value_or("");
  // A missing value counts as 0 and so as off; any other number than 0 means on.
  Preferences().useLanguage = s.ReadInteger(kPrefsKey, "ChBoxUseLang.Checked").value_or(0) != 0;
}

void TFMain::SavePreferences() {
  TSettingsStore& s = *ports_.settings;
  if (!s.OpenKey(kPrefsKey)) return;
  s.WriteString(kPrefsKey, "EdLang.Text", Preferences().language);
  s.WriteInteger(kPrefsKey, "ChBoxUseLang.Checked", Preferences().useLanguage ? 1 : 0);
  s.WriteString(kPrefsKey, "ChBoxUseLang.Caption", "Use interface file");
}

}  // namespace kestro

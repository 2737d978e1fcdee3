/*
 * Runs one organizer command per process by driving the desktop form logic, TFMain, without a
 * window. Main turns failures into exit statuses; Run picks out the global options, Parse checks
 * the rest against the command's table row, Open builds the ports and the form, the handler acts
 * and Close writes out. Handlers leave their answers to dialogs in ports_->dialogs before an
 * action, and CheckMessages afterwards turns what was reported into a failure. The selected
 * category, the view and the current row live in TFMain, so a handler must set them up before the
 * action that uses them.
 */
#include "cli/kestro_cli.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <iostream>

#include <termios.h>
#include <unistd.h>

#include "engine/common/datetime.h"
#include "engine/common/locale.h"
#include "engine/common/text.h"

#include "cli/kestro_cli_ports.h"
#include "cli/text_output.h"
#include "organizer/main_logic.h"
#include "organizer/schema.h"
#include "platform/settings_store.h"
#include "platform/xdg_opener.h"

namespace kestro {

// One row per command: what it is called, its help, the words and options
// it takes, and its handler. Adding a command is adding a row.
struct TKestroCli::TCommand {
  const char* name;
  const char* synopsis;
  const char* description;
  int minWords, maxWords;  // maxWords -1: any number
  // Options listed here take the following word as their value, those in flags stand alone, and
  // any other option is a usage error in Parse.
  std::vector<std::string> valueOptions;
  std::vector<std::string> flags;
  void (TKestroCli::*run)(const TArgs&);
  // false: the handler opens (or makes) the database itself
  bool opensDatabase = true;
};

namespace {

using TFailure = TKestroCli::TFailure;

// Status 2 means the command line was wrong, and Main adds a pointer to the help; Fail's status 1
// means the command was understood but could not be done.
[[noreturn]] void Usage(const std::string& message) { throw TFailure{2, message}; }
[[noreturn]] void Fail(const std::string& message) { throw TFailure{1, message}; }

}  // namespace

// Built on the first call and kept for the life of the process, so pointers into it stay valid.
// The order of the rows is the order in the help. A row that leaves out the last member opens the
// database through Run; "new" is the one that sets it to false.
const std::vector<TKestroCli::TCommand>& TKestroCli::Commands() {
  static const std::vector<TKestroCli::TCommand> commands = {
      {"tree",
       "tree",
       "Show the category forest with identifiers and resource counts.",
       0,
       0,
       {},
       {},
       &TKestroCli::Tree},
      {"ls",
       "ls CAT [--subtree]",
       "List the resources filed in CAT (with --subtree: in CAT and all its sub-categories).",
       1,
       1,
       {},
       {"--subtree"},
       &TKestroCli::ListCategory},
      {"marked", "marked", "List the marked resources.", 0, 0, {}, {}, &TKestroCli::ListMarked},
      {"find",
       "find TEXT",
       "List the resources whose title or path contains TEXT (two characters or more), by title.",
       1,
       1,
       {},
       {},
       &TKestroCli::Find},
      {"add",
       "add PATH [--title T] [--cat CAT] [--rating N] [--type N] [--comment C]",
       "Add a resource to CAT (the first category when not given); prints its IdRes. The title\n"
       "  defaults to PATH, the rating to 1 (0-5), the type to what PATH is (0-3: undefined, web\n"
       "  link, folder, file).",
       1,
       1,
       {"--title", "--cat", "--rating", "--type", "--comment"},
       {},
       &TKestroCli::Add},
      {"edit",
       "edit ID [--title T] [--path P] [--rating N] [--type N] [--comment C]",
       "Change a resource; what is not given stays (rating 0 keeps the rating).",
       1,
       1,
       {"--title", "--path", "--rating", "--type", "--comment"},
       {},
       &TKestroCli::Edit},
      {"rm",
       "rm ID --cat CAT",
       "Remove the resource from CAT; at its last filing it is deleted (asks; --yes).",
       1,
       1,
       {"--cat"},
       {},
       &TKestroCli::Remove},
      {"cp",
       "cp ID --to CAT",
       "File the resource in CAT as well (a copy drag).",
       1,
       1,
       {"--to"},
       {},
       &TKestroCli::Copy},
      {"mv",
       "mv ID --from CAT --to CAT",
       "Move the resource's filing from one category to another.",
       1,
       1,
       {"--from", "--to"},
       {},
       &TKestroCli::Move},
      {"cp-marked",
       "cp-marked --to CAT",
       "File every marked resource in CAT as well.",
       0,
       0,
       {"--to"},
       {},
       &TKestroCli::CopyMarked},
      {"mv-marked",
       "mv-marked --to CAT",
       "Move one filing of every marked resource to CAT.",
       0,
       0,
       {"--to"},
       {},
       &TKestroCli::MoveMarked},
      {"mark",
       "mark ID... | mark --cat CAT | mark --all",
       "Mark resources: by identifier, those filed in CAT, or all.",
       0,
       -1,
       {"--cat"},
       {"--all"},
       &TKestroCli::Mark},
      {"unmark",
       "unmark ID... | unmark --cat CAT | unmark --all",
       "Unmark resources: by identifier, those filed in CAT, or all.",
       0,
       -1,
       {"--cat"},
       {"--all"},
       &TKestroCli::Unmark},
      {"rm-marked",
       "rm-marked",
       "Delete every marked resource with all its filings (asks; --yes).",
       0,
       0,
       {},
       {},
       &TKestroCli::RemoveMarked},
      {"mkcat",
       "mkcat NAME [--parent CAT] [--comment C]",
       "Add a category (a root without --parent); prints its IdCat.",
       1,
       1,
       {"--parent", "--comment"},
       {},
       &TKestroCli::MakeCategory},
      {"edcat",
       "edcat CAT [--name N] [--comment C] [--root]",
       "Rename a category, change its comment, or make it a root.",
       1,
       1,
       {"--name", "--comment"},
       {"--root"},
       &TKestroCli::EditCategory},
      {"rmcat",
       "rmcat CAT",
       "Delete a category with its sub-categories and the resources filed only there (asks; "
       "--yes).",
       1,
       1,
       {},
       {},
       &TKestroCli::RemoveCategory},
      {"mvcat",
       "mvcat CAT --to CAT",
       "Move a category with its subtree under another.",
       1,
       1,
       {"--to"},
       {},
       &TKestroCli::MoveCategory},
      {"cpcat",
       "cpcat CAT --to CAT",
       "Copy a category and its sub-categories (without resources) under another.",
       1,
       1,
       {"--to"},
       {},
       &TKestroCli::CopyCategory},
      {"open",
       "open ID",
       "Open the resource with the system's opener and set its visit date.",
       1,
       1,
       {},
       {},
       &TKestroCli::OpenResource},
      {"new",
       "new FILE",
       "Make FILE a new organizer database (it must not exist).",
       1,
       1,
       {},
       {},
       &TKestroCli::NewDatabase,
       false},
      {"copy-to",
       "copy-to FILE",
       "Copy the database to FILE (a new name; an existing file is replaced whole).",
       1,
       1,
       {},
       {},
       &TKestroCli::CopyTo},
      {"merge",
       "merge FILE [--marked-only --into CAT] [--other-password P]",
       "Add the categories, filings and resources of another database (its identifiers shifted\n"
       "  above this one's), or with --marked-only its marked resources, filed in CAT.",
       1,
       1,
       {"--into", "--other-password"},
       {"--marked-only"},
       &TKestroCli::Merge},
      {"password",
       "password set|change|remove [--new-password P]",
       "Give the database a password, change it or remove it (the new one from --new-password\n"
       "  or the first line of standard input; the current one from --password).",
       1,
       1,
       {"--new-password"},
       {},
       &TKestroCli::Password},
      {"import-favorites",
       "import-favorites DIR [--cat CAT]",
       "Import a folder of internet shortcuts (.url files): its folders become categories below\n"
       "  CAT (the current category when not given), its shortcuts web links.",
       1,
       1,
       {"--cat"},
       {},
       &TKestroCli::ImportFavorites},
      {"export",
       "export FILE [--marked]",
       "Write the category tree with its resources (or only the marked resources) as an HTML\n"
       "  bookmark list.",
       1,
       1,
       {},
       {"--marked"},
       &TKestroCli::Export},
      {"export-html",
       "export-html FILE",
       "Write the category tree as a browser bookmark file (for Firefox, Chromium and others).",
       1,
       1,
       {},
       {},
       &TKestroCli::ExportHtml},
      {"import-html",
       "import-html FILE [--cat CAT | --root]",
       "Import a browser bookmark file: its folders become categories below CAT (the current\n"
       "  category when not given; with --root, root categories); an address in several folders\n"
       "  becomes one resource filed in all of them.",
       1,
       1,
       {"--cat"},
       {"--root"},
       &TKestroCli::ImportHtml},
      {"find-files",
       "find-files DIR MASK [--text T | --without T] [--no-recursive] [--add --cat CAT]",
       "List the files below DIR whose names match MASK (\"*\" and \"?\", several separated by\n"
       "  \";\"), with or without a text in their content (letter case ignored); with --add, file\n"
       "  them as file resources in CAT.",
       2,
       2,
       {"--text", "--without", "--cat"},
       {"--no-recursive", "--add"},
       &TKestroCli::FindFiles},
      {"check-links",
       "check-links [CAT [--subtree] | --marked | --all] [--jobs N] [--timeout S] "
       "[--apply-moves]",
       "Check the addresses of the resources of CAT (the current category when not given), of\n"
       "  its subtree, the marked ones or all: web links on the network (N at once, S seconds\n"
       "  each), folders and files on the disk. Those that failed are marked; --apply-moves\n"
       "  puts the new address of every permanent redirect into its resource.",
       0,
       1,
       {"--jobs", "--timeout"},
       {"--subtree", "--marked", "--all", "--apply-moves"},
       &TKestroCli::CheckLinks},
      {"dupes",
       "dupes [--fold]",
       "List the resources that name the same place under any spelling of its address, group\n"
       "  by group with their categories; --fold makes each group one resource filed in all its\n"
       "  categories.",
       0,
       0,
       {},
       {"--fold"},
       &TKestroCli::Dupes},
      {"sync",
       "sync [--remote URL] [--dry-run] [--overwrite-remote | --overwrite-local]",
       "Synchronise with the shared copy in a WebDAV folder (http or https; the login from\n"
       "  ~/.netrc or asked for) or a plain folder: changes on each side are merged, the same\n"
       "  thing added on both is kept once, an edit beats a deletion. The remote is remembered;\n"
       "  --dry-run lists what would change on each side; --overwrite-remote puts this database\n"
       "  in place of the copy, --overwrite-local takes the copy in place of this database.",
       0,
       0,
       {"--remote"},
       {"--dry-run", "--overwrite-remote", "--overwrite-local"},
       &TKestroCli::Sync},
  };
  return commands;
}

// The name must match exactly, without abbreviations; null means there is no such command.
const TKestroCli::TCommand* TKestroCli::FindCommand(const std::string& name) {
  for (const auto& c : Commands())
    if (name == c.name) return &c;
  return nullptr;
}

// Tells an option that was not given from one given with an empty value: --title "" yields an
// empty string, a missing --title yields nothing. Flags are stored with an empty value, so for
// them presence is what counts.
std::optional<std::string> TKestroCli::TArgs::Get(const std::string& o) const {
  const auto it = options.find(o);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

// ---- main ------------------------------------------------------------------------------------

TKestroCli::TKestroCli(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

TKestroCli::~TKestroCli() = default;

// The last stop for errors: nothing thrown as a TFailure or a standard exception leaves the
// program. An exception passes over the Close at the end of Run, so a failed command does not go
// through the normal closing.
int TKestroCli::Main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const TFailure& f) {
    if (!f.message.empty()) std::fprintf(err_, "kestro: %s\n", f.message.c_str());
    if (f.status == 2) std::fprintf(err_, "Try 'kestro --help'.\n");
    return f.status;
  } catch (const std::exception& e) {
    std::fprintf(err_, "kestro: %s\n", e.what());
    return 1;
  }
}

int TKestroCli::Run(int argc, char** argv) {
  TVellLocale::SetCurrent(TVellLocale::FromSystem());
  std::vector<std::string> rest;
  const TCommand* command = nullptr;
  bool help = false, optionsEnded = false;
  // Global options are accepted before and after the command, so "--json ls 5" and "ls 5 --json"
  // mean the same. A command's own option with a value has to follow the command: in "--cat 5 rm
  // 7" the 5 would be taken for the command name.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i past the value, so the loop does not look at that word again. The value is taken as
    // it stands, even when it begins with a dash.
    auto value = [&](bool given) {
      if (given) Usage(a + " is given twice");
      if (i + 1 >= argc) Usage(a + " needs a value");
      return std::string(argv[++i]);
    };
    if (optionsEnded) {
      // After "--" every word is the command's own, also one like "-x".
      if (command == nullptr) {
        command = FindCommand(a);
        if (command == nullptr) Usage("unknown command '" + a + "'");
      } else {
        rest.push_back(a);
      }
    } else if (a == "--") {
      optionsEnded = true;
      // The marker is passed on as well, because Parse goes over these words again and must stop
      // looking for options at the same place.
      rest.push_back(a);
    } else if (a == "--db") {
      // The comma puts the call first, so value still sees whether the option had been given
      // earlier; setting the flag first would reject every use.
      db_ = value(dbGiven_), dbGiven_ = true;
    } else if (a == "--password") {
      password_ = value(passwordGiven_), passwordGiven_ = true;
    } else if (a == "--version") {
      std::fprintf(out_, "kestro %s\n", kProgramVersion);
      // Returns at once, so later words are not looked at and no database is opened.
      return 0;
    } else if (a == "--csv") {
      format_ = TFormat::Csv;
    } else if (a == "--json") {
      format_ = TFormat::Json;
    } else if (a == "--yes" || a == "-y") {
      yes_ = true;
    } else if (a == "--help" || a == "-h") {
      help = true;
    } else if (command == nullptr && !a.empty() && a[0] != '-') {
      command = FindCommand(a);
      if (command == nullptr) Usage("unknown command '" + a + "'");
    } else {
      rest.push_back(a);
    }
  }
  // Comes before Parse, so "rm --help" works without the words that rm requires. An unknown
  // command name has already failed in the loop.
  if (help) {
    if (command != nullptr)
      PrintCommandHelp(*command);
    else
      PrintUsage(out_);
    return 0;
  }
  if (command == nullptr) {
    PrintUsage(err_);
    return 2;
  }
  // Checked before anything is opened, so a wrong option or word count leaves the database
  // untouched.
  const TArgs args = Parse(*command, rest);
  if (!command->opensDatabase) {
    (this->*command->run)(args);
    return 0;
  }
  // A named file that does not exist is a mistake (a typo must not make
  // an empty database); only "new" makes one. The default database is made
  // on first use, as the desktop program makes it.
  if (dbGiven_ && !std::filesystem::exists(db_))
    Fail("no database " + db_ + " (kestro new " + db_ + " makes one)");
  Open();
  (this->*command->run)(args);
  // Reached only when the handler returned normally; writing out is part of the command, and an
  // exception here still changes the exit status.
  Close();
  return 0;
}

// Splits the remaining words into options and plain words by the command's own lists. A lone "-"
// and a dash followed by a digit count as words, so "-5" reaches the number check and gets its
// message there, not one about an unknown option.
TKestroCli::TArgs TKestroCli::Parse(const TCommand& c, const std::vector<std::string>& args) {
  TArgs out;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-' &&
               !std::isdigit(static_cast<unsigned char>(a[1]))) {
      if (std::find(c.valueOptions.begin(), c.valueOptions.end(), a) != c.valueOptions.end()) {
        if (out.Has(a)) Usage(a + " is given twice");
        if (i + 1 >= args.size()) Usage(a + " needs a value");
        out.options[a] = args[++i];
      } else if (std::find(c.flags.begin(), c.flags.end(), a) != c.flags.end()) {
        // Giving a flag twice has no further effect, unlike a repeated value option, where one of
        // the two values would be lost.
        out.options[a] = "";
      } else {
        Usage(std::string(c.name) + ": unknown option " + a);
      }
    } else {
      out.words.push_back(a);
    }
  }
  // The count is checked after the options are taken out, so their values do not count as words. A
  // maxWords of -1 lifts the upper limit, as mark needs for its list of identifiers.
  const int n = int(out.words.size());
  if (n < c.minWords || (c.maxWords >= 0 && n > c.maxWords))
    Usage(std::string("usage: kestro ") + c.synopsis);
  return out;
}

// Builds the ports, hands them to a new form and takes the form through the same create and show
// steps as a window. A startup problem ends here as a failure, before the handler runs.
void TKestroCli::Open() {
  ports_ = std::make_unique<TPorts>();
  ports_->messages.yes = yes_;
  ports_->messages.err = err_;
  ports_->dialogs.messages = &ports_->messages;
  std::string file = db_;
  if (!dbGiven_) {
    // The file the desktop program would open.
    TQtSettingsStore stored;
    // An entry that is missing and one that is empty are treated alike: both lead to the default
    // file.
    file = stored.ReadString(kMainKey, "File0").value_or("");
    if (file.empty()) file = DefaultDatabaseFile();
  }
  // The form gets plain pointers into ports_, so ports_ must live at least as long as main_.
  TFMainPorts ports;
  ports.messages = &ports_->messages;
  ports.dialogs = &ports_->dialogs;
  ports.settings = &ports_->settings;
  ports.opener = &ports_->opener;
  ports.preferences = &ports_->preferences;
  ports.defaultDatabaseFile = file;
  main_ = std::make_unique<TFMain>(ports);
  // Queued before FormCreate because opening the file is what asks for it. If it stayed in the
  // queue afterwards, it could answer a later prompt of the command, such as the one for a new
  // password.
  if (passwordGiven_) ports_->dialogs.passwords.push_back(password_);
  main_->FormCreate({file});
  main_->FormShow();
  ports_->dialogs.passwords.clear();  // --password served the opening, if it asked
  CheckMessages();
}

void TKestroCli::Close() {
  // The changes are written out here: a close that cannot write fails the
  // command.
  main_->FormClose();
  main_->CloseDb();
}

// Looks for the most specific cause first: a password nobody supplied, then a refused
// confirmation, then the first reported error. Each record is cleared before the failure is
// thrown, so it is not reported again. When several errors were collected, the later ones are
// dropped.
void TKestroCli::CheckMessages() {
  const std::string unanswered = ports_->dialogs.unanswered;
  ports_->dialogs.unanswered.clear();
  if (!unanswered.empty())
    Fail(unanswered +
         " is protected by a password; give it with --password (--other-password "
         "for merge)");
  if (ports_->messages.refused) {
    ports_->messages.refused = false;
    Fail("not confirmed, nothing changed (give --yes to confirm)");
  }
  if (ports_->messages.errors.empty()) return;
  const std::string first = ports_->messages.errors.front();
  ports_->messages.errors.clear();
  Fail(first);
}

// Runs one of the form's actions inside Perform and then raises whatever it reported. Any dialog
// answer the action needs must be in place before the call.
void TKestroCli::Act(void (TFMain::*action)()) {
  main_->Perform([&] { (main_.get()->*action)(); });
  CheckMessages();
}

// ---- arguments -------------------------------------------------------------------------------

int32_t TKestroCli::Number(const std::string& text, const char* what, int32_t low, int32_t high) {
  size_t used = 0;
  long value = 0;
  try {
    // stol stops at the first character that is no digit, so the length it used is compared with
    // the whole text: "12x" uses 2 of 3 and is rejected. Overflow throws and ends in the same
    // message. The range is tested on the long, before narrowing to 32 bits.
    value = std::stol(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.empty() || value < low || value > high)
    Usage(std::string(what) + " must be a number from " + std::to_string(low) + " to " +
          std::to_string(high) + ", not '" + text + "'");
  return int32_t(value);
}

// Turns what the user typed into the identifier of an existing category, or fails. The order is
// "#" identifier, path of names, then bare digits. A category named "2024" therefore wins over the
// one with identifier 2024, which can still be reached as "#2024".
int32_t TKestroCli::Category(const std::string& text) {
  const TCatTree& tree = main_->DBTView;
  auto byId = [&](const std::string& digits) {
    const int32_t id = Number(digits, "a category identifier", 1, INT32_MAX);
    if (tree.Find(id) == nullptr) Fail("no category with the identifier " + digits);
    return id;
  };
  auto allDigits = [](const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
  };
  // "#12" is always the identifier.
  if (!text.empty() && text[0] == '#') return byId(text.substr(1));
  // A path of names from a root ("Common/Tools"); "\/" is a slash inside a
  // name, "\\" a backslash.
  std::vector<std::string> names;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only these two escapes are special; a backslash before any other character stays in the
    // name. The text A\/B/C gives the names "A/B" and "C".
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '\\')) {
      cur += text[++i];
    } else if (text[i] == '/') {
      // Empty pieces are passed over, so leading, trailing and doubled slashes do no harm:
      // "/Common//Tools/" is the same as "Common/Tools".
      if (!cur.empty()) names.push_back(cur);
      cur.clear();
    } else {
      cur += text[i];
    }
  }
  if (!cur.empty()) names.push_back(cur);
  // Every category the path reaches (siblings may share a name).
  std::vector<int32_t> found;
  if (!names.empty()) {
    // Goes down one level per name, keeping all matches and not just the first. With two roots "A"
    // that each have a child "B", the path A/B finds both children and is reported as ambiguous. A
    // name without a match empties the next level, so nothing is found at the end.
    std::vector<int32_t> level = tree.Roots();
    for (size_t k = 0; k < names.size(); ++k) {
      found.clear();
      for (int32_t id : level)
        if (tree.Find(id)->name == names[k]) found.push_back(id);
      if (k + 1 == names.size()) break;
      level.clear();
      for (int32_t id : found)
        for (int32_t child : tree.Find(id)->children) level.push_back(child);
    }
  }
  // The identifiers are listed in the "#" form, which can be typed back as the argument to choose
  // one of them.
  if (found.size() > 1) {
    std::string ids;
    for (int32_t id : found) ids += (ids.empty() ? "#" : ", #") + std::to_string(id);
    Fail("'" + text + "' names " + std::to_string(found.size()) + " categories: " + ids);
  }
  if (found.size() == 1) return found[0];
  // Digits that name no category are its identifier.
  if (allDigits(text)) return byId(text);
  Fail("no category '" + text + "'");
}

// Checks the form and range of the number only; whether such a resource exists is found out by
// FindResource.
int32_t TKestroCli::ResourceId(const std::string& text) {
  return Number(text, "a resource identifier", 1, INT32_MAX);
}

// Makes the category current in the form, where the category actions and views pick it up.
void TKestroCli::SelectCategory(int32_t id) {
  main_->Perform([&] { main_->DBTView.Select(id); });
  CheckMessages();
}

// Puts the form's list on the resource or fails. The current row is the result, so the action must
// follow before anything changes the view or moves the row. In view mode 4 the list is reused,
// which saves running the view again for each identifier of a long mark command.
void TKestroCli::FindResource(int32_t id) {
  // The substring view's first list holds every resource.
  TFMain& m = *main_;
  if (m.ShowMode != 4) Act(&TFMain::ActViewBySubstrExecute);
  if (!m.QryRes.Locate("IdRes", {TVTblValue::Integer(id)}, 0))
    Fail("no resource with the identifier " + std::to_string(id));
}

// ---- commands --------------------------------------------------------------------------------

void TKestroCli::Tree(const TArgs&) {
  TFMain& m = *main_;
  std::map<int32_t, int32_t> counts;
  main_->Perform([&] { counts = m.FilingCounts(); });
  CheckMessages();
  std::vector<std::vector<std::string>> rows;
  const TCatTree& tree = m.DBTView;
  std::vector<std::pair<int32_t, int>> stack;
  // Depth-first walk with an explicit stack. Roots and children are pushed in reverse, so they
  // come off in their tree order and a category's subtree is printed before its next sibling.
  for (auto it = tree.Roots().rbegin(); it != tree.Roots().rend(); ++it) stack.emplace_back(*it, 0);
  while (!stack.empty()) {
    const auto [id, depth] = stack.back();
    stack.pop_back();
    const TCatTree::Node* n = tree.Find(id);
    // A category without filings may have no entry in the counts and is shown with 0.
    const std::string count = std::to_string(counts.count(id) ? counts[id] : 0);
    // The table shows depth by two spaces per level. CSV and JSON get the plain name with parent
    // and depth as columns of their own, so a script can rebuild the tree.
    if (format_ == TFormat::Table)
      rows.push_back({std::string(size_t(depth) * 2, ' ') + n->name, std::to_string(id), count});
    else
      rows.push_back(
          {std::to_string(id), std::to_string(n->parent), std::to_string(depth), n->name, count});
    for (auto c = n->children.rbegin(); c != n->children.rend(); ++c)
      stack.emplace_back(*c, depth + 1);
  }
  if (format_ == TFormat::Table)
    PrintTable({"Category", "Id", "Resources"}, rows, {"name", "id", "resources"},
               {false, true, true}, {false, false, false});
  else
    PrintTable({"Id", "Parent", "Depth", "Name", "Resources"}, rows,
               {"id", "parent", "depth", "name", "resources"}, {true, true, true, false, true},
               {false, false, false, false, false});
}

void TKestroCli::ListCategory(const TArgs& a) {
  const int32_t cat = Category(a.words[0]);
  // The selection comes first, because both views list the resources of the category selected at
  // that moment.
  SelectCategory(cat);
  Act(a.Has("--subtree") ? &TFMain::ActViewAllResCatExecute : &TFMain::ActViewResMode1Execute);
  PrintList();
}

void TKestroCli::ListMarked(const TArgs&) {
  Act(&TFMain::ActViewMarkedExecute);
  PrintList();
}

void TKestroCli::Find(const TArgs& a) {
  // Counts characters and not bytes, so one accented letter, two bytes long in UTF-8, is still too
  // short.
  if (Utf8Length(a.words[0]) < 2) Usage("find: give two characters or more");
  // The view is switched before the text is set, since the text filters the list of that view.
  Act(&TFMain::ActViewBySubstrExecute);
  main_->Perform([&] { main_->ComboBoxSubStrChange(a.words[0]); });
  CheckMessages();
  PrintList();
}

void TKestroCli::Add(const TArgs& a) {
  std::string path = a.words[0];
  const int32_t cat = a.Has("--cat") ? Category(*a.Get("--cat")) : 0;
  const int32_t rating = a.Has("--rating") ? Number(*a.Get("--rating"), "--rating", 0, 5) : 1;
  int32_t type = 1;
  if (a.Has("--type")) {
    type = Number(*a.Get("--type"), "--type", 0, 3);
  } else {
    // The calls with an error code return false for a path that does not exist instead of
    // throwing, so a web address simply keeps type 1.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
      type = 2;
    else if (std::filesystem::is_regular_file(path, ec))
      type = 3;
  }
  // A file or folder named from here is stored by its absolute path: the
  // resource must open from anywhere.
  std::error_code ec;
  // Run in /srv, "notes/../a.txt" is stored as "/srv/a.txt". A web address normally names no
  // existing file and is stored as typed.
  if (!path.empty() && path[0] != '/' && std::filesystem::exists(path, ec))
    path = std::filesystem::absolute(path).lexically_normal().string();
  // Without --cat the selection stays as the form made it when it opened.
  if (cat != 0) SelectCategory(cat);
  TFMain& m = *main_;
  // Answers the dialog that the action opens; returning true confirms it. The captures refer to
  // locals of this function, so the action must run before it returns.
  ports_->dialogs.resource = [&](TEdResForm& f) {
    f.name = a.Get("--title").value_or(path);
    f.path = path;
    f.rating = rating;
    f.type = type;
    // The comment is written to the record's memo field through the form's dataset, while the
    // other values are plain members of the form.
    if (a.Has("--comment"))
      f.comment->DataSet()->FieldByName("CommRes").SetAsString(*a.Get("--comment"));
    return true;
  };
  Act(&TFMain::ActAddResExecute);
  // The new resource is the current row after the action, so its identifier is read from there; a
  // failed action has already thrown in Act.
  std::fprintf(out_, "%d\n", m.QryRes.FieldByName("IdRes").AsInteger());
}

void TKestroCli::Edit(const TArgs& a) {
  const int32_t id = ResourceId(a.words[0]);
  std::optional<int32_t> rating, type;
  // The numbers are checked before the resource is looked up, so a bad value fails before the
  // dialog callback exists.
  if (a.Has("--rating")) rating = Number(*a.Get("--rating"), "--rating", 0, 5);
  if (a.Has("--type")) type = Number(*a.Get("--type"), "--type", 0, 3);
  FindResource(id);
  ports_->dialogs.resource = [&](TEdResForm& f) {
    // Overwrites only what was given on the command line; the rest keeps what the form was opened
    // with. The rating is the exception and is set every time, with 0 standing for no change, so
    // --rating 0 has no effect either.
    if (auto t = a.Get("--title")) f.name = *t;
    if (auto p = a.Get("--path")) f.path = *p;
    f.rating = rating.value_or(0);  // 0 keeps the rating
    if (type) f.type = *type;
    if (a.Has("--comment"))
      f.comment->DataSet()->FieldByName("CommRes").SetAsString(*a.Get("--comment"));
    return true;
  };
  Act(&TFMain::ActEdResExecute);
}

void TKestroCli::Remove(const TArgs& a) {
  const int32_t id = ResourceId(a.words[0]);
  if (!a.Has("--cat")) Usage("usage: kestro rm ID --cat CAT");
  const int32_t cat = Category(*a.Get("--cat"));
  FindResource(id);  // a missing resource is said so, not "not filed"
  SelectCategory(cat);
  // The list must be that of the one category: the action works on the current row in the current
  // view, and in the view of all resources it would not be tied to --cat. Switching views loses
  // the row, hence the second Locate.
  Act(&TFMain::ActViewResMode1Execute);
  if (!main_->QryRes.Locate("IdRes", {TVTblValue::Integer(id)}, 0))
    Fail("resource " + std::to_string(id) + " is not filed in category " + std::to_string(cat));
  Act(&TFMain::ActDelResExecute);
}

void TKestroCli::Copy(const TArgs& a) {
  const int32_t id = ResourceId(a.words[0]);
  if (!a.Has("--to")) Usage("usage: kestro cp ID --to CAT");
  const int32_t to = Category(*a.Get("--to"));
  FindResource(id);
  TFMain& m = *main_;
  // Plays the mouse gesture of the window: choose the mode, press on the current row, start the
  // drag, drop on the target. Mode 1 copies one filing, 2 moves one, 3 and 4 do the same for the
  // marked resources. The mode must be set before the press.
  m.PressDragMode(1);
  m.DBGMouseDown(true);
  main_->Perform([&] {
    m.DBGStartDrag();
    m.DBTViewDragDrop(to);
  });
  CheckMessages();
}

void TKestroCli::Move(const TArgs& a) {
  const int32_t id = ResourceId(a.words[0]);
  if (!a.Has("--from") || !a.Has("--to")) Usage("usage: kestro mv ID --from CAT --to CAT");
  const int32_t from = Category(*a.Get("--from"));
  const int32_t to = Category(*a.Get("--to"));
  FindResource(id);
  // A resource can be filed in a category once, so moving it to where it already is would have no
  // new filing to make. The check comes before the view and selection change.
  int32_t already = 0;
  main_->Perform([&] {
    already = main_->ScalarOf(main_->Qry,
                              {"Select Count(*) as N From Link Where IdCat=" + std::to_string(to) +
                               " and IdRes=" + std::to_string(id)},
                              "N");
  });
  CheckMessages();
  if (already > 0)
    Fail("resource " + std::to_string(id) + " is filed in category " + std::to_string(to) +
         " already; nothing was moved");
  // FindResource left the list of all resources showing; the drag has to start in the list of the
  // source category, so that this filing is the one moved.
  SelectCategory(from);
  Act(&TFMain::ActViewResMode1Execute);
  TFMain& m = *main_;
  if (!m.QryRes.Locate("IdRes", {TVTblValue::Integer(id)}, 0))
    Fail("resource " + std::to_string(id) + " is not filed in category " + std::to_string(from));
  m.PressDragMode(2);
  m.DBGMouseDown(true);
  main_->Perform([&] {
    m.DBGStartDrag();
    m.DBTViewDragDrop(to);
  });
  CheckMessages();
}

void TKestroCli::CopyMarked(const TArgs& a) { DropMarked(a, 3); }
void TKestroCli::MoveMarked(const TArgs& a) { DropMarked(a, 4); }

// Shared by cp-marked and mv-marked, with mode 3 for copying and 4 for moving. The target is
// resolved before the view changes, so a wrong category name ends the command early.
void TKestroCli::DropMarked(const TArgs& a, int32_t mode) {
  if (!a.Has("--to"))
    Usage(mode == 3 ? "usage: kestro cp-marked --to CAT" : "usage: kestro mv-marked --to CAT");
  const int32_t to = Category(*a.Get("--to"));
  Act(&TFMain::ActViewMarkedExecute);
  TFMain& m = *main_;
  // A drag needs a row to start from, and with no marked resource there is none.
  if (m.QryRes.IsEmpty()) Fail("no resource is marked");
  m.PressDragMode(mode);
  m.DBGMouseDown(true);
  main_->Perform([&] {
    m.DBGStartDrag();
    m.DBTViewDragDrop(to);
  });
  CheckMessages();
}

void TKestroCli::Mark(const TArgs& a) { SetMarks(a, true); }
void TKestroCli::Unmark(const TArgs& a) { SetMarks(a, false); }

void TKestroCli::SetMarks(const TArgs& a, bool mark) {
  // Counts the ways of choosing that were used; exactly one is allowed. "mark 5 --all" gives 2 and
  // a plain "mark" gives 0, and both end in the usage line.
  const int how = int(!a.words.empty()) + int(a.Has("--cat")) + int(a.Has("--all"));
  if (how != 1)
    Usage(std::string("usage: kestro ") + (mark ? "mark" : "unmark") +
          " ID... | --cat CAT | --all");
  if (a.Has("--all"))
    return Act(mark ? &TFMain::ActMarkResAllExecute : &TFMain::ActUnMarkResAllExecute);
  if (a.Has("--cat")) {
    SelectCategory(Category(*a.Get("--cat")));
    return Act(mark ? &TFMain::ActMarkResOfCatExecute : &TFMain::ActUnMarkResOfCatExecute);
  }
  std::vector<int32_t> ids;
  // All words are converted before any lookup, so a malformed identifier at the end of the list
  // changes nothing.
  for (const std::string& w : a.words) ids.push_back(ResourceId(w));
  for (int32_t id : ids) FindResource(id);  // every one exists before any changes
  for (int32_t id : ids) {
    // The first pass left the list on the last identifier, so each resource is located again
    // before its mark is read and toggled.
    FindResource(id);
    // The action toggles: it runs only where the mark differs.
    if ((main_->QryRes.FieldByName("Mark").AsInteger() == 1) != mark)
      Act(&TFMain::ActMarkResExecute);
  }
}

// The action asks for confirmation through the message port. Without --yes a refusal is recorded
// there, and CheckMessages turns it into a failure.
void TKestroCli::RemoveMarked(const TArgs&) { Act(&TFMain::ActDelMarkedExecute); }

void TKestroCli::MakeCategory(const TArgs& a) {
  // 0 stands for no parent and makes the new category a root; real identifiers start at 1.
  const int32_t parent = a.Has("--parent") ? Category(*a.Get("--parent")) : 0;
  if (parent != 0) SelectCategory(parent);
  const std::string comment = a.Get("--comment").value_or("");
  ports_->dialogs.category = [&](TEdCatForm& f) {
    f.name = a.words[0];
    f.comment = comment;
    f.asChild = parent != 0;
    f.asRoot = parent == 0;
    return true;
  };
  Act(&TFMain::ActAddCatExecute);
  // The action leaves the new category selected, which is how its identifier is found.
  std::fprintf(out_, "%d\n", main_->DBTView.Selected());
}

void TKestroCli::EditCategory(const TArgs& a) {
  const int32_t cat = Category(a.words[0]);
  SelectCategory(cat);
  ports_->dialogs.category = [&](TEdCatForm& f) {
    if (auto n = a.Get("--name")) f.name = *n;
    if (auto c = a.Get("--comment")) f.comment = *c;
    // Set either way, so without --root the category stays where it is whatever the form held
    // before.
    f.asRoot = a.Has("--root");
    return true;
  };
  Act(&TFMain::ActEdCatExecute);
}

void TKestroCli::RemoveCategory(const TArgs& a) {
  SelectCategory(Category(a.words[0]));
  Act(&TFMain::ActDelCatExecute);
}

void TKestroCli::MoveCategory(const TArgs& a) { DropCategory(a, false); }
void TKestroCli::CopyCategory(const TArgs& a) { DropCategory(a, true); }

// Both categories are resolved before the drop. Reported errors are raised first; the general
// message about the subtree is used when the drop was refused without one.
void TKestroCli::DropCategory(const TArgs& a, bool copy) {
  if (!a.Has("--to"))
    Usage(std::string("usage: kestro ") + (copy ? "cpcat" : "mvcat") + " CAT --to CAT");
  const int32_t cat = Category(a.words[0]);
  const int32_t to = Category(*a.Get("--to"));
  bool done = false;
  main_->Perform([&] { done = main_->DBTViewNodeDrop(cat, to, copy); });
  CheckMessages();
  if (!done) Fail("a category cannot go into itself or its own subtree");
}

// The action works on the current row, so finding the resource first also makes an unknown
// identifier fail before the opener is called.
void TKestroCli::OpenResource(const TArgs& a) {
  FindResource(ResourceId(a.words[0]));
  Act(&TFMain::ActOpenIEExecute);
}

void TKestroCli::CopyTo(const TArgs& a) {
  // Made absolute and normalised so that it can be compared as text below: after a successful copy
  // the form has the new file open, and a different name means the copy did not take place.
  const std::string target = std::filesystem::absolute(a.words[0]).lexically_normal().string();
  ports_->dialogs.file = [&](TNewDbForm& f) {
    f.name = target;
    return true;
  };
  Act(&TFMain::ActSaveDbAsExecute);
  if (main_->EDb.DatabaseFileName() != target) Fail("the database was not copied");
}

void TKestroCli::Merge(const TArgs& a) {
  const std::string other = std::filesystem::absolute(a.words[0]).lexically_normal().string();
  const bool marked = a.Has("--marked-only");
  // The two options belong together: given both, the marked resources go to one category; given
  // neither, everything is merged; one alone is a usage error.
  if (marked != a.Has("--into"))
    Usage("usage: kestro merge FILE [--marked-only --into CAT] [--other-password P]");
  if (marked) SelectCategory(Category(*a.Get("--into")));
  // Queued after Open emptied the queue, so this password answers the prompt for the other
  // database and not the one for this database.
  if (auto p = a.Get("--other-password")) ports_->dialogs.passwords.push_back(*p);
  ports_->dialogs.file = [&](TNewDbForm& f) {
    f.name = other;
    f.marked = marked;
    return true;
  };
  ports_->messages.yes = true;  // the merge's own question: the command is the answer
  Act(&TFMain::ActAddDbExecute);
}

void TKestroCli::NewDatabase(const TArgs& a) {
  // The new database is the one the command opens.
  db_ = a.words[0];
  dbGiven_ = true;
  // Must come before Open, which makes a missing file but would simply open an existing one and
  // report it as new.
  if (std::filesystem::exists(db_)) Fail(db_ + " exists already");
  Open();
  // Taken while the database is still open, and printed only after Close has written it, so the
  // name appears only when the file was completed.
  const std::string made = main_->EDb.DatabaseFileName();
  Close();
  std::fprintf(out_, "%s\n", made.c_str());
}

// Gets the new password, where one is needed, and queues it for the action's prompt. The option
// comes first, then a terminal, which is asked twice to catch typing mistakes, then the first line
// of standard input for scripts. An empty password is refused, so no input at all is an error and
// not a way to remove it.
void TKestroCli::Password(const TArgs& a) {
  const std::string how = a.words[0];
  if (how != "set" && how != "change" && how != "remove")
    Usage("usage: kestro password set|change|remove [--new-password P]");
  if (how != "remove") {
    std::string fresh;
    if (auto p = a.Get("--new-password")) {
      fresh = *p;
    } else if (IsTerminal(STDIN_FILENO)) {
      fresh = ReadSecret("New database password: ");
      if (ReadSecret("The same password again: ") != fresh) Fail("the two passwords differ");
    } else {
      std::getline(std::cin, fresh);
    }
    if (fresh.empty()) Fail("the new password is empty");
    ports_->dialogs.passwords.push_back(fresh);
  }
  Act(how == "set"      ? &TFMain::ActAddPasswordExecute
      : how == "change" ? &TFMain::ActChangePasswordExecute
                        : &TFMain::ActRemovePasswordExecute);
}

// ---- help ------------------------------------------------------------------------------------

void TKestroCli::PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "Usage: kestro [--db FILE] [--password P] [--csv|--json] [--yes] COMMAND [ARGS]\n"
               "The Kestro organizer on the command line: resources (web links, folders, files)\n"
               "filed in a forest of categories, in the database the desktop program opens\n"
               "(or FILE; a FILE that does not exist is made as a new organizer database).\n\n"
               "CAT is a category identifier or a path of names from a root (Common/Tools);\n"
               "ID is a resource identifier.\n\nCommands:\n");
  // The list comes from the command table, so a new row shows up here without further work. The
  // stream is a parameter because --help writes to the output and a missing command to the error
  // stream.
  for (const auto& c : Commands()) std::fprintf(to, "  %s\n", c.synopsis);
  std::fprintf(to,
               "\nOptions:\n"
               "  --db FILE       the database file\n"
               "  --password P    the database's password\n"
               "  --csv, --json   output for scripts (a header line in CSV)\n"
               "  --yes           answer confirmations with yes (needed off a terminal)\n"
               "  --help          this text; COMMAND --help describes a command\n");
}

void TKestroCli::PrintCommandHelp(const TCommand& c) {
  std::fprintf(out_, "Usage: kestro %s\n  %s\n", c.synopsis, c.description);
}

}  // namespace kestro

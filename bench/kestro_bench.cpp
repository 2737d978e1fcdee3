// The engine against SQLite on the organizer's workload.
//
//   kestro-bench --resources N [--csv FILE] [--dir DIR] [--only WORKLOAD] [--no-autocommit]
//   [--keep] [--reuse] [--no-directory-cache] [--seek-admission BYTES]
//
// --keep leaves the loaded databases (DIR/kestro-bench-N.kvb and .sqlite)
// for profiling one statement at a time; --reuse starts from them when
// both are there (no W1: the loads are not measured). Ours keeps its blob
// directories in DIR/kestro-cache, as the programs keep them in the user's
// cache folder, unless --no-directory-cache. --seek-admission sets the
// table size past which a seek's page is kept only at its second miss.
//
// A seeded generator makes the same data for both engines: 1 000 categories
// in a forest three levels deep, N resources with titles, addresses and
// comments, each filed in 1 to 3 categories. Every workload runs in a fresh
// child process per engine (alternating the engines), so each engine's time
// and peak memory are its own. Ours runs the organizer's own statements
// with its main-window datasets open; SQLite runs the equivalent SQL on the
// same tables, primary keys and unique Link index.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/common/allocator_policy.h"
#include "engine/common/clock.h"
#include "engine/common/locale.h"
#include "engine/dataset/database.h"
#include "engine/dataset/vell_table.h"
#include "engine/query/vell_query.h"
#include "engine/tables/blob_directory_cache.h"
#include "engine/tables/record_pages.h"

#include "organizer/schema.h"

namespace {

using namespace kestro;
using Clock = std::chrono::steady_clock;

// ---- the data -------------------------------------------------------------------------------

struct Data {
  struct Category {
    // A parent of 0 marks a root.
    int id, parent;
    std::string name;
  };
  struct Resource {
    int id;
    std::string title, path, comment;
    // Distinct category ids, one to three of them from the generator. Their number is written to
    // NumCat, so it has to agree with the Link rows inserted for the resource.
    std::vector<int> cats;
  };
  std::vector<Category> cats;
  std::vector<Resource> res;
  std::vector<std::vector<int>> children;  // by category id

  // Breadth first, with the result doubling as the queue: the loop reads out.size() again on each
  // turn and so reaches the ids it has just added. It ends because the categories form a forest
  // without cycles. The root comes first, so the list is never empty. Subtree(11) gives 11, 101,
  // 191 and so on to 911, eleven ids.
  std::vector<int> Subtree(int root) const {
    std::vector<int> out{root};
    for (size_t i = 0; i < out.size(); ++i)
      for (int c : children[size_t(out[i])]) out.push_back(c);
    return out;
  }
};

const char* const kWords[] = {"alpha",  "bravo",  "cobalt", "delta",  "ember",  "fjord",
                              "garnet", "harbor", "indigo", "jasper", "kelvin", "lumen",
                              "meadow", "nectar", "onyx",   "prism",  "quartz", "raven",
                              "sierra", "tundra", "umber",  "velvet", "willow", "zephyr"};

// The seed is fixed, so the same n gives the same data in each run of the program. One generator
// feeds everything in sequence: an added, dropped or moved draw changes all that follows.
// Databases kept for --reuse would then no longer match the data from which the statements are
// built.
Data Generate(int n) {
  std::mt19937 rnd(20261211);
  auto word = [&] { return std::string(kWords[rnd() % 24]); };
  Data d;
  // Indexed directly by category id, 1 to 1000; slot 0 stays empty.
  d.children.resize(1001);
  for (int c = 1; c <= 1000; ++c) {
    // Ids 1 to 10 are roots, 11 to 100 hang under them and 101 to 1000 under those. For example,
    // 25 gets (25 - 11) % 10 + 1 = 5 and 500 gets (500 - 101) % 90 + 11 = 50. A parent's id is
    // smaller than its child's, which rules out cycles. Each root heads 9 + 90 categories, each
    // second-level one heads 10.
    const int parent = c <= 10 ? 0 : c <= 100 ? (c - 11) % 10 + 1 : (c - 101) % 90 + 11;
    d.cats.push_back({c, parent, word() + " " + word()});
    if (parent > 0) d.children[size_t(parent)].push_back(c);
  }
  for (int r = 1; r <= n; ++r) {
    Data::Resource x;
    x.id = r;
    // The number at the end makes the titles distinct, although the words repeat.
    x.title = word() + " " + word() + " " + std::to_string(r);
    x.path = "https://www." + word() + ".example/" + word() + "/" + std::to_string(rnd() % 100000) +
             ".html";
    for (int k = 0; k < 8; ++k) x.comment += word() + " ";
    const int filed = 1 + int(rnd() % 3);
    // Draws again on a duplicate, since a repeated pair would break the unique index on (IdCat,
    // IdRes).
    while (int(x.cats.size()) < filed) {
      const int c = 1 + int(rnd() % 1000);
      if (std::find(x.cats.begin(), x.cats.end(), c) == x.cats.end()) x.cats.push_back(c);
    }
    d.res.push_back(std::move(x));
  }
  return d;
}

// The name is pasted in unescaped, so it must hold no double quote; the generator's words are
// plain letters. SQLite in its usual configuration takes a double-quoted word that names no column
// as a string, which lets both engines run the same text.
std::string CatInsert(const Data::Category& c) {
  return "Insert Into Cat (IdCat,IdPrCat, NmCat) \nValues (" + std::to_string(c.id) + "," +
         std::to_string(c.parent) + ",\"" + c.name + "\")";
}
// Today in the locale's short date format, as the organizer writes dates.
const std::string& Today() {
  // Worked out at the first call and then kept, so a load that runs past midnight still writes one
  // date throughout.
  static const std::string today = TVellLocale::Current().DateToStr(LocalNow().date);
  return today;
}

// Mark is written as 0, so the update in W5 changes the value in each loaded row.
std::string ResInsert(const Data::Resource& r) {
  return "Insert Into Res (IdRes,PathRes,NmRes,NumCat,AddDt,CommRes,Mark) \nValues (" +
         std::to_string(r.id) + ",\"" + r.path + "\",\n\"" + r.title + "\"," +
         std::to_string(r.cats.size()) + ",\n\"" + Today() + "\",\"" + r.comment + "\",0)";
}
std::string LinkInsert(int cat, int res) {
  return "Insert Into Link (IdCat,IdRes) \nValues (" + std::to_string(cat) + "," +
         std::to_string(res) + ")";
}
// For example, {4, 7} gives "4,7". An empty list would give an empty IN (), but the callers pass
// the result of Subtree, which holds at least the root.
std::string InList(const std::vector<int>& ids) {
  std::string s;
  for (int i : ids) s += (s.empty() ? "" : ",") + std::to_string(i);
  return s;
}

// ---- our engine -------------------------------------------------------------------------------

struct Ours {
  std::unique_ptr<TVellDatabase> db;
  std::unique_ptr<TVellTable> tbRes, tbCat;
  // The database is connected under the name "Res" before a table or query looks it up by that
  // name. A load passes false for openTables, as the tables must be created first, and calls
  // OpenTables itself afterwards.
  explicit Ours(const std::string& file, bool openTables = true) {
    db = std::make_unique<TVellDatabase>("EDb");
    db->SetDatabaseName("Res");
    db->SetDatabaseFileName(file);
    db->SetConnected(true);
    if (openTables) OpenTables();
  }
  void OpenTables() {
    // The loop goes over the two pointers themselves and tells by address which table to open:
    // "Res" on the first turn, "Cat" on the second.
    for (auto* t : {&tbRes, &tbCat}) {
      *t = std::make_unique<TVellTable>();
      (*t)->SetDatabaseName("Res");
      (*t)->SetTableName(t == &tbRes ? "Res" : "Cat");
      (*t)->Open();
    }
  }
  void Exec(const std::string& sql) {
    TVellQuery q;
    q.SetDatabaseName("Res");
    q.SetSQLText(sql);
    q.ExecSQL();
  }
  // Fetches each field of each row as text, so the time covers reading the values and not only
  // finding the rows. The result is the total length of the texts, not a row count. Lite::ReadAll
  // does the same, and the two have to stay alike for the comparison to hold.
  int64_t ReadAll(const std::string& sql) {
    TVellQuery q;
    q.SetDatabaseName("Res");
    q.SetSQLText(sql);
    q.Open();
    int64_t n = 0;
    for (q.First(); !q.Eof(); q.Next()) {
      for (size_t i = 0; i < q.FieldCount(); ++i) n += int64_t(q.Fields(i).AsString().size());
    }
    q.Close();
    return n;
  }
  ~Ours() {
    // Members are destroyed only after this body has run, so the tables are dropped by hand to be
    // gone before the database closes.
    tbRes.reset();
    tbCat.reset();
    db->Close();
  }
};

// Needs an Ours made with openTables false. Each statement comes as a list of lines and is joined
// before it is run.
void OursSchema(Ours& o) {
  for (const auto& lines : CreateDbStatements(Today())) {
    std::string sql;
    for (const auto& l : lines) sql += l + "\n";
    if (sql.rfind("Create", 0) == 0) o.Exec(sql);  // the tables, not the first rows
  }
}

// ---- SQLite -----------------------------------------------------------------------------------

struct Lite {
  sqlite3* db = nullptr;
  explicit Lite(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
    // SQLite's LIKE ignores the case of ASCII letters unless this is set. The setting belongs to
    // the connection, so each new Lite sets it again.
    Exec("PRAGMA case_sensitive_like=ON");
  }
  ~Lite() { sqlite3_close(db); }
  // A failing statement is printed with its text and the workload goes on. The message is
  // allocated by SQLite and has to be freed with sqlite3_free.
  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n  in %s\n", err, sql.c_str());
      sqlite3_free(err);
    }
  }
  int64_t ReadAll(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    int64_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        // The pointer belongs to the statement and ends with the next step, so its length is taken
        // at once. A NULL column gives a null pointer and counts as 0.
        const unsigned char* t = sqlite3_column_text(st, i);
        n += t ? int64_t(std::strlen(reinterpret_cast<const char*>(t))) : 0;
      }
    sqlite3_finalize(st);
    return n;
  }
};

void LiteSchema(Lite& l) {
  l.Exec("CREATE TABLE List (IdItem integer)");
  l.Exec(
      "CREATE TABLE Const (IdConst integer, NmConst varchar(30), TypeConst integer, ValueInt "
      "integer, ValueStr "
      "varchar(100), ValueDt datetime, PRIMARY KEY (IdConst))");
  // The key starts with IdPrCat, so the delete by IdCat alone in W7 has no key led by the column
  // it asks for.
  l.Exec(
      "CREATE TABLE Cat (IdCat integer, IdPrCat integer, NmCat varchar(30), CommCat varchar(100), "
      "ImgCat blob, "
      "TypeCat integer, Mark integer, PRIMARY KEY (IdPrCat, IdCat))");
  l.Exec("CREATE TABLE Link (IdCat integer, IdRes integer)");
  // IdCat leads the index, so the listings by category can seek in it, and its two columns are all
  // that Link has.
  l.Exec("CREATE UNIQUE INDEX iCat ON Link (IdCat, IdRes)");
  // A single integer primary key is the row id itself in SQLite, so the join on IdRes and the
  // Max(IdRes) of W6 go straight to the table's own tree.
  l.Exec(
      "CREATE TABLE Res (IdRes integer, NmRes varchar(70), PathRes varchar(200), KeyRes "
      "varchar(100), TCPAdr "
      "varchar(15), CommRes text, ImgRes blob, NumCat integer, Rating integer, Status integer, "
      "TypeRes integer, "
      "AddDt datetime, VizitDt datetime, IdCat integer, Mark integer, PRIMARY KEY (IdRes))");
}

// ---- workloads ------------------------------------------------------------------------------

struct Workload {
  std::string name;
  // Each gets the path of its engine's work file and opens and closes the engine itself, so both
  // are part of the time. An empty ours means the workload has only a SQLite side; lite has to be
  // set.
  std::function<void(const std::string&file)> ours, lite;
  bool fromBase = true;  // runs on a copy of the loaded database
};

struct Measure {
  // -1 when the child ended without reporting its time.
  double seconds = 0;
  double cpuSeconds = 0;  // the child's, user and system: steadier than the time on a busy host
  long peakKiB = 0;
};

// Runs `body` in a child process; its time (measured inside) and peak memory.
Measure InChild(const std::function<double()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  // The child starts with the generated data already in its memory, so making it is not timed.
  // Both engines inherit it alike, and what a workload allocates ends with its process.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const double s = body();
    // Leaves through _exit because the child has a copy of the parent's unwritten output, such as
    // CSV rows still in the buffer, and exit would write them a second time.
    if (::write(fds[1], &s, sizeof s) != sizeof s) ::_exit(3);
    ::_exit(0);
  }
  ::close(fds[1]);
  Measure m;
  // The parent has closed its own write end by now. If the child dies early, the read therefore
  // meets the end of the pipe and gives -1 rather than waiting forever.
  if (::read(fds[0], &m.seconds, sizeof m.seconds) != sizeof m.seconds) m.seconds = -1;
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  // wait4 reports the usage of this one child, where getrusage would merge all children so far.
  // Linux gives ru_maxrss in KiB.
  m.peakKiB = usage.ru_maxrss;
  m.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return m;
}

// Whatever f builds and destroys falls within the time, so closing a database, with its last
// writes, is counted.
double Timed(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A missing file counts as 0 bytes instead of throwing.
int64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto s = std::filesystem::file_size(path, ec);
  return ec ? 0 : int64_t(s);
}

}  // namespace

int main(int argc, char** argv) {
  int n = 10000;
  std::string csv, dir = "/tmp", only;
  bool noAutocommit = false, keep = false, reuse = false, defaultAllocator = false;
  bool directoryCache = true;
  for (int i = 1; i < argc; ++i) {
    // An option that takes a value matches only when another argument follows, so a lone "--csv"
    // at the end reaches the usage text and exit code 2. --reuse sets keep as well, or the removal
    // at the end would delete the databases it started from.
    const std::string a = argv[i];
    if (a == "--resources" && i + 1 < argc)
      n = std::atoi(argv[++i]);
    else if (a == "--csv" && i + 1 < argc)
      csv = argv[++i];
    else if (a == "--dir" && i + 1 < argc)
      dir = argv[++i];
    else if (a == "--only" && i + 1 < argc)
      only = argv[++i];  // W1 loads, then this one
    else if (a == "--no-autocommit")
      noAutocommit = true;  // SQLite's slow per-row commits
    else if (a == "--keep")
      keep = true;
    else if (a == "--reuse")
      reuse = keep = true;
    else if (a == "--default-allocator")
      defaultAllocator = true;  // the allocator as the C library sets it
    else if (a == "--no-directory-cache")
      directoryCache = false;
    else if (a == "--seek-admission" && i + 1 < argc)
      kestro::TRecordPages::SetSeekAdmissionBytes(size_t(std::atoll(argv[++i])));
    else {
      std::fprintf(stderr,
                   "usage: kestro-bench --resources N [--csv FILE] [--dir DIR] [--only WORKLOAD] "
                   "[--no-autocommit] [--keep] [--reuse] [--default-allocator] "
                   "[--no-directory-cache] [--seek-admission BYTES]\n");
      return 2;
    }
  }
  // As the programs run; both engines share the process, and so the policy.
  if (!defaultAllocator) kestro::KeepFreedMemoryForReuse();
  // Set in the parent before the first fork, so each child inherits it.
  if (directoryCache) kestro::SetBlobDirectoryCacheFolder(dir + "/kestro-cache");
  const Data data = Generate(n);
  const std::string base = dir + "/kestro-bench-" + std::to_string(n);
  const std::string oursBase = base + ".kvb", liteBase = base + ".sqlite";
  // Workloads run on these copies, so the changes of W5, W6 and W7 never reach the base files or
  // the next workload.
  const std::string oursWork = base + "-work.kvb", liteWork = base + "-work.sqlite";
  // The choices are drawn once, here in the parent, so both engines get the same categories and
  // search texts in the same order.
  std::mt19937 rnd(7);
  std::vector<int> listCats, roots, deletions;
  for (int k = 0; k < 1000; ++k) listCats.push_back(1 + int(rnd() % 1000));
  // Ids 1 to 100 are the categories that have children: a subtree has 100 ids for 1 to 10 and 11
  // ids for the others.
  for (int k = 0; k < 100; ++k) roots.push_back(1 + int(rnd() % 100));
  // Second-level categories, eleven ids to a subtree. A category drawn twice is deleted twice, and
  // the second time nothing is left to find.
  for (int k = 0; k < 10; ++k) deletions.push_back(11 + int(rnd() % 90));
  std::vector<std::string> needles;
  for (int k = 0; k < 100; ++k) {
    const std::string w = kWords[rnd() % 24];
    // Two or three letters from within a word; "onyx" with length 3 gives "ony" or "nyx". The
    // shortest word has four letters, so the range of start positions is never empty.
    const size_t len = 2 + rnd() % 2, at = rnd() % (w.size() - len + 1);
    needles.push_back(w.substr(at, len));
  }
  // One statement per row, in the same order for both engines. With two links per resource on
  // average, 10000 resources make about 31000 statements.
  auto load = [&](auto&& exec) {
    for (const auto& c : data.cats) exec(CatInsert(c));
    for (const auto& r : data.res) {
      for (int c : r.cats) exec(LinkInsert(c, r.id));
      exec(ResInsert(r));
    }
  };
  auto listSql = [](int cat) {
    return "Select * From Link, Res Where Link.IdRes=Res.IdRes\n and Link.IdCat=" +
           std::to_string(cat);
  };
  auto subtreeSql = [&](int root) {
    // W3 searches this text for "IdCat IN" to qualify the column for SQLite. If the wording
    // changes here, the search finds nothing and the replace there throws.
    return "Select * From Link, Res Where Link.IdRes=Res.IdRes\n and IdCat IN (" +
           InList(data.Subtree(root)) + ")";
  };
  auto searchSql = [](const std::string& s) {
    return "Select * From Res Where  NmRes Like \"%" + s + "%\" or PathRes Like \"%" + s +
           "%\" Order By NmRes";
  };
  auto liteSearch = [](const std::string& s) {
    return "SELECT * FROM Res WHERE NmRes LIKE '%" + s + "%' OR PathRes LIKE '%" + s +
           "%' ORDER BY NmRes";
  };

  std::vector<Workload> w;
  w.push_back({"W1-autocommit",
               [&](const std::string& f) {
                 // Opened without tables, because on this fresh file they exist only after
                 // OursSchema has run.
                 Ours o(f, false);
                 OursSchema(o);
                 o.OpenTables();
                 load([&](const std::string& s) { o.Exec(s); });
               },
               [&](const std::string& f) {
                 Lite l(f);
                 LiteSchema(l);
                 load([&](const std::string& s) { l.Exec(s); });
               },
               false});
  // Has to come after W1-autocommit, whose figures for our engine are shown again in this row, and
  // before the other workloads, since the file it loads becomes SQLite's base.
  w.push_back({"W1-transaction", nullptr,
               [&](const std::string& f) {
                 Lite l(f);
                 LiteSchema(l);
                 l.Exec("BEGIN");
                 load([&](const std::string& s) { l.Exec(s); });
                 l.Exec("COMMIT");
               },
               false});
  w.push_back({"W2",
               [&](const std::string& f) {
                 Ours o(f);
                 for (int c : listCats) o.ReadAll(listSql(c));
               },
               [&](const std::string& f) {
                 Lite l(f);
                 for (int c : listCats) l.ReadAll(listSql(c));
               }});
  w.push_back({"W3",
               [&](const std::string& f) {
                 Ours o(f);
                 for (int r : roots) o.ReadAll(subtreeSql(r));
               },
               [&](const std::string& f) {
                 Lite l(f);
                 // SQLite wants the column qualified: Res has an IdCat too.
                 for (int r : roots) {
                   std::string sql = subtreeSql(r);
                   // 8 is the length of "IdCat IN". The joined condition before it names only
                   // IdRes, so the first match is the right one.
                   sql.replace(sql.find("IdCat IN"), 8, "Link.IdCat IN");
                   l.ReadAll(sql);
                 }
               }});
  w.push_back({"W4",
               [&](const std::string& f) {
                 Ours o(f);
                 for (const auto& s : needles) o.ReadAll(searchSql(s));
               },
               [&](const std::string& f) {
                 Lite l(f);
                 for (const auto& s : needles) l.ReadAll(liteSearch(s));
               }});
  w.push_back({"W5",
               [&](const std::string& f) {
                 Ours o(f);
                 o.Exec("Update Res Set Mark=1");
                 o.ReadAll("Select * From Res Where Mark=1");
               },
               [&](const std::string& f) {
                 Lite l(f);
                 l.Exec("UPDATE Res SET Mark=1");
                 l.ReadAll("SELECT * FROM Res WHERE Mark=1");
               }});
  // Works with either engine, as both have Exec. The highest id is asked for anew each time
  // because the row added before has raised it. Over k = 0 to 999 each category receives one new
  // resource.
  auto addOne = [&](auto& engine, auto&& maxId, int k) {
    const int id = maxId() + 1;
    engine.Exec(LinkInsert(1 + k % 1000, id));
    engine.Exec(ResInsert({id,
                           "New resource " + std::to_string(k),
                           "https://new.example/" + std::to_string(k),
                           "added",
                           {1 + k % 1000}}));
  };
  w.push_back({"W6",
               [&](const std::string& f) {
                 Ours o(f);
                 for (int k = 0; k < 1000; ++k)
                   addOne(
                       o,
                       [&] {
                         TVellQuery q;
                         q.SetDatabaseName("Res");
                         q.SetSQLText("Select Max(IdRes) as IdMax From Res");
                         q.Open();
                         const int v = q.FieldByName("IdMax").AsInteger();
                         q.Close();
                         return v;
                       },
                       k);
               },
               [&](const std::string& f) {
                 Lite l(f);
                 for (int k = 0; k < 1000; ++k)
                   addOne(
                       l,
                       [&] {
                         sqlite3_stmt* st = nullptr;
                         sqlite3_prepare_v2(l.db, "SELECT Max(IdRes) AS IdMax FROM Res", -1, &st,
                                            nullptr);
                         sqlite3_step(st);
                         // Read before the finalize, which ends the row. On an empty table Max is
                         // NULL, which reads as 0, so the first id would be 1.
                         const int v = sqlite3_column_int(st, 0);
                         sqlite3_finalize(st);
                         return v;
                       },
                       k);
               }});
  // The ids come from the generated data, not from a query, so both engines delete the same
  // categories. Links go first, then the categories; the resources stay.
  auto deleteSql = [&](int root) {
    const std::string ids = InList(data.Subtree(root));
    return std::vector<std::string>{"Delete From Link Where IdCat IN (" + ids + ")",
                                    "Delete From Cat Where IdCat IN (" + ids + ")"};
  };
  w.push_back({"W7",
               [&](const std::string& f) {
                 Ours o(f);
                 for (int r : deletions)
                   for (const auto& s : deleteSql(r)) o.Exec(s);
               },
               [&](const std::string& f) {
                 Lite l(f);
                 for (int r : deletions)
                   for (const auto& s : deleteSql(r)) l.Exec(s);
               }});
  w.push_back({"W8",
               [&](const std::string& f) {
                 // Measures a start: opening the file and both tables, then the first category
                 // listing up to its first row.
                 Ours o(f);
                 TVellQuery q;
                 q.SetDatabaseName("Res");
                 q.SetSQLText(listSql(listCats[0]));
                 q.Open();
                 (void)q.Fields(0).AsString();
               },
               [&](const std::string& f) {
                 Lite l(f);
                 // One step on each table stands against the two tables that the Ours constructor
                 // opens.
                 for (const char* sql : {"SELECT * FROM Res", "SELECT * FROM Cat"}) {
                   sqlite3_stmt* st = nullptr;
                   sqlite3_prepare_v2(l.db, sql, -1, &st, nullptr);
                   sqlite3_step(st);
                   sqlite3_finalize(st);
                 }
                 sqlite3_stmt* st = nullptr;
                 sqlite3_prepare_v2(l.db, listSql(listCats[0]).c_str(), -1, &st, nullptr);
                 sqlite3_step(st);
                 sqlite3_finalize(st);
               }});

  // Stays null without --csv or when the file can't be opened; the writes below test for it.
  std::FILE* out = csv.empty() ? nullptr : std::fopen(csv.c_str(), "w");
  if (out)
    std::fprintf(out,
                 "workload,ours_seconds,sqlite_seconds,ratio,ours_peak_kib,sqlite_peak_kib,"
                 "ours_cpu_seconds,sqlite_cpu_seconds\n");
  std::printf("kestro-bench: %d resources, 1000 categories\n", n);
  std::printf("%-15s %11s %11s %7s %12s %12s %9s %9s\n", "workload", "ours s", "sqlite s", "ratio",
              "ours KiB", "sqlite KiB", "ours cpu", "lite cpu");
  Measure oursW1;
  // Both base files must be there. If one is missing, the loads run as usual and make both again.
  reuse = reuse && std::filesystem::exists(oursBase) && std::filesystem::exists(liteBase);
  for (const Workload& x : w) {
    // --only leaves the loads in, since they make the files the chosen workload is copied from.
    if (!only.empty() && x.name != only && x.fromBase) continue;
    if (reuse && !x.fromBase) continue;
    auto prepare = [&](const std::string& baseFile, const std::string& work) {
      std::filesystem::remove(work);
      // SQLite would take a journal left by an interrupted run as belonging to the new copy and
      // roll its pages back into it.
      std::filesystem::remove(work + "-journal");
      if (x.fromBase) {
        std::filesystem::copy_file(baseFile, work);
        // The copy goes to the disk before the workload starts: else the
        // workload's first flush (ours writes one at close whenever a file
        // was opened read-write) pays for writing the whole copy.
        const int fd = ::open(work.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) std::abort();
        ::close(fd);
      }
    };
    // Starts from the load's figures, so W1-transaction, which has no run of ours, is compared
    // with them.
    Measure o = oursW1;
    if (x.ours) {
      prepare(oursBase, oursWork);
      o = InChild([&] { return Timed([&] { x.ours(oursWork); }); });
      if (!x.fromBase) {
        // copy_file refuses an existing target, so the old base goes first. The child has ended by
        // now, so the file is closed and complete.
        std::filesystem::remove(oursBase);
        std::filesystem::copy_file(oursWork, oursBase);
        oursW1 = o;
      }
    }
    prepare(liteBase, liteWork);
    // With --only, SQLite loads once, in one transaction.
    const bool skip =
        x.name == "W1-autocommit" && (noAutocommit || (!only.empty() && only != x.name));
    // A skipped run leaves zeros in the row. Nothing else depends on it, as the SQLite base is
    // taken from W1-transaction.
    const Measure l = skip ? Measure{} : InChild([&] { return Timed([&] { x.lite(liteWork); }); });
    if (!x.fromBase && x.name == "W1-transaction") {
      std::filesystem::remove(liteBase);
      std::filesystem::copy_file(liteWork, liteBase);
    }
    // Below 1 means ours was faster: 0.3 s against 0.6 s gives 0.50. A skipped or failed SQLite
    // run shows 0 instead of dividing by zero or by -1.
    const double ratio = l.seconds > 0 ? o.seconds / l.seconds : 0;
    std::printf("%-15s %11.4f %11.4f %7.2f %12ld %12ld %9.3f %9.3f\n", x.name.c_str(), o.seconds,
                l.seconds, ratio, o.peakKiB, l.peakKiB, o.cpuSeconds, l.cpuSeconds);
    std::fflush(stdout);
    if (out)
      std::fprintf(out, "%s,%.6f,%.6f,%.3f,%ld,%ld,%.3f,%.3f\n", x.name.c_str(), o.seconds,
                   l.seconds, ratio, o.peakKiB, l.peakKiB, o.cpuSeconds, l.cpuSeconds);
  }
  // The base files as loaded, without the changes the later workloads made to their copies.
  std::printf("file size: ours %lld bytes, sqlite %lld bytes\n",
              static_cast<long long>(FileSize(oursBase)),
              static_cast<long long>(FileSize(liteBase)));
  if (out) std::fclose(out);
  // The work copies go in either case; --keep spares only the two base files.
  for (const auto& f : {oursBase, liteBase, oursWork, liteWork})
    if (!keep || (f != oursBase && f != liteBase)) std::filesystem::remove(f);
  return 0;
}

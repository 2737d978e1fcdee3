/*
 * Runs each input twice on a database file restored to the same bytes, first opened and read as a
 * query, then executed, and then checks that the tables still open and read. Template builds the
 * starting bytes once from kSchema and keeps them in memory. Run swallows engine exceptions, as
 * bad SQL is expected, while Check aborts when a table fails to open.
 */
#include "fuzz/fuzz_sql.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "engine/common/exception.h"
#include "engine/dataset/database.h"
#include "engine/dataset/vell_table.h"
#include "engine/filestores/pfs_manager.h"
#include "engine/query/vell_query.h"

using namespace kestro;

namespace {

// The order counts: each table comes before its indexes and rows. Run swallows engine errors here
// too, so a mistake in a statement shows only with KESTRO_FUZZ_VERBOSE set.
const char* const kSchema[] = {
    "Create Table T (Id autoinc, S string(20), I integer, SI smallint, W word, B boolean, F float, "
    "C currency, "
    "D date, Tm time, DT datetime, L largeint, M memo, G graphic, By bytes(8), Ws widestring(10), "
    "Primary Key (Id))",
    "Create Index iS ON T (S NOCASE, I DESC)",
    "Insert Into T (S,I,SI,W,B,F,C,D,Tm,DT,L,M) Values "
    "('abc',1,2,3,true,1.5,2.25,'01.02.2025','10:11:12',"
    "'03.04.2024 05:06:07',123456789,'memo text')",
    "Insert Into T (S,I) Values ('Xyz',-5)",
    "Insert Into T (S) Values (NULL)",
    "Create Table U (K integer, V string(10))",
    "Create UNIQUE Index iK ON U (K)",
    "Insert Into U (K,V) Values (1,'one')",
    "Insert Into U (K,V) Values (-5,'minus')",
};

// The process id in the path keeps fuzzers that run side by side off each other's file.
std::string DatabaseFile() {
  static const std::string file = [] {
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("kestro-fuzz-sql-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(dir);
    return dir + "/fuzz.kvb";
  }();
  return file;
}

void Run(const std::string& text, bool open) {
  TVellQuery q;
  q.SetDatabaseFileName(DatabaseFile());
  q.SetSQLText(text);
  try {
    if (open) {
      q.Open();
      // Reading each field as text drives the conversion of every type in the result, not just the
      // fetching of rows.
      for (q.First(); !q.Eof(); q.Next())
        for (size_t i = 0; i < q.FieldCount(); ++i) (void)q.Fields(i).AsString();
      q.Close();
    } else {
      q.ExecSQL();
    }
  } catch (const Exception& e) {
    if (std::getenv("KESTRO_FUZZ_VERBOSE") != nullptr)
      std::fprintf(stderr, "%s\n  -> %s\n", text.c_str(), e.what());
  }
}

// Every table of the file opens and reads.
void Check() {
  bool readOnly = false;
  auto* store = TPFSManager::Instance().GetPFSHandle(DatabaseFile(), "", dfmNormal, false, readOnly,
                                                     fsmContainer);
  if (store == nullptr) std::abort();
  for (const std::string& name : store->ListTables(".dat")) {
    TVellTable t;
    t.SetDatabaseFileName(DatabaseFile());
    t.SetTableName(name);
    try {
      t.Open();
    } catch (const Exception& e) {
      // Encrypted tables made by the input need their password.
      if (std::string(e.what()).find("invalid password") != std::string::npos) continue;
      std::fprintf(stderr, "table %s does not open: %s\n", name.c_str(), e.what());
      std::abort();
    }
    // An exception while rows are read is not caught here and leaves FuzzSql, unlike one from the
    // SQL itself.
    for (t.First(); !t.Eof(); t.Next())
      for (size_t i = 0; i < t.FieldCount(); ++i) (void)t.Fields(i).AsString();
    t.Close();
  }
}

void CloseAll() {
  // Loops over a copy of the list, so closing a database cannot disturb the iteration.
  for (TVellDatabase* db :
       std::vector<TVellDatabase*>(TVellSessionList::Instance().DefaultSession().Databases()))
    db->Close();
  TPFSManager::Instance().Clear();
}

// The bytes of the small database every input starts from.
const std::string& Template() {
  static const std::string bytes = [] {
    CloseAll();
    std::filesystem::remove(DatabaseFile());
    for (const char* s : kSchema) Run(s, false);
    // The database is closed before its bytes are read, so the copy is not taken from a file still
    // in use.
    CloseAll();
    std::ifstream in(DatabaseFile(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

// Each input starts from the same fresh database: what an earlier input
// wrote neither slows the next one down nor hides its findings.
void Fresh() {
  // This has to come first: the first call of Template deletes and rebuilds the file, which would
  // undo a restore made before it.
  const std::string& bytes = Template();
  CloseAll();
  // A journal left by an earlier input belongs to the old contents and must not meet the restored
  // file.
  std::filesystem::remove(DatabaseFile() + "-journal");
  std::ofstream(DatabaseFile(), std::ios::binary | std::ios::trunc)
      .write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

int FuzzSql(const uint8_t* data, size_t size) {
  Fresh();
  const std::string text(reinterpret_cast<const char*>(data), size);
  Run(text, true);
  // Nothing is restored between the two runs, so this one sees any change the first made.
  Run(text, false);
  Check();
  return 0;
}

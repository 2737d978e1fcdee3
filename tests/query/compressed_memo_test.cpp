// Memos of tables created at each blob compression level, written and read
// through SQL and through a table dataset, plain and encrypted.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "engine/dataset/vell_table.h"
#include "engine/filestores/pfs_manager.h"

#include "tests/query/query_fixture.h"

namespace kestro::test {
namespace {

class CompressedMemoTest : public QueryTest {
 protected:
  std::string FileBytes() {
    db_->SetConnected(false);
    TPFSManager::Instance().Clear();
    std::ifstream in(file_, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    db_->SetConnected(true);
    return bytes;
  }
};

TEST_F(CompressedMemoTest, EveryLevelStoresAndReadsMemos) {
  // Long enough to span several blob blocks, with a phrase to look for.
  std::string body;
  for (int i = 0; i < 300; ++i)
    body += "Kestro keeps the bookmark number " + std::to_string(i) + " in category Travel. ";
  const std::string marker = "bookmark number 123 ";
  const std::string utf8 = "caf\xC3\xA9 \xE2\x82\xAC 10";

  for (const char* level : {"NONE", "FASTEST", "DEFAULT", "MAX"})
    for (const bool encrypted : {false, true}) {
      const std::string table = std::string("M_") + level + (encrypted ? "_E" : "");
      SCOPED_TRACE(table);
      const std::string password = encrypted ? " Password 'secret'" : "";
      Exec("Create Table " + table + " (Id integer, Body memo, BLOBCOMPRESSIONLEVEL " + level +
           (encrypted ? ", PASSWORD 'secret'" : "") + ")");
      Exec("Insert Into " + table + password + " (Id, Body) Values (1, '" + body + "')");
      Exec("Insert Into " + table + password + " (Id, Body) Values (2, '" + utf8 + "')");

      // Through a table dataset: one more row, and the SQL rows read back.
      {
        TVellTable t;
        t.SetDatabaseName("Res");
        t.SetTableName(table);
        if (encrypted) t.SetPassword("secret");
        t.Open();
        t.Append();
        t.FieldByName("Id").SetAsInteger(3);
        t.FieldByName("Body").SetAsString(body + utf8);
        t.Post();
        t.First();
        EXPECT_EQ(t.FieldByName("Body").AsString(), body);
        t.Close();
      }
      EXPECT_EQ(Select("Select Id, Body From " + table + password + " Order By Id"),
                (Strings{"1|" + body, "2|" + utf8, "3|" + body + utf8}));
      Exec("Update " + table + password + " Set Body = 'short' Where Id = 1");
      EXPECT_EQ(Select("Select Body From " + table + password + " Where Id = 1"),
                (Strings{"short"}));
      Exec("Update " + table + password + " Set Body = '" + body + "' Where Id = 1");
    }

  // Only the uncompressed, unencrypted table shows the text in the file.
  const std::string bytes = FileBytes();
  size_t seen = 0;
  for (size_t at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at + 1))
    ++seen;
  EXPECT_EQ(seen, 2u);  // rows 1 and 3 of M_NONE
  for (const char* level : {"DEFAULT", "MAX"})
    for (const bool encrypted : {false, true}) {
      const std::string table = std::string("M_") + level + (encrypted ? "_E" : "");
      EXPECT_EQ(Select("Select Count(*) From " + table + (encrypted ? " Password 'secret'" : "") +
                       " Where Body Like '%" + marker + "%'"),
                (Strings{"2"}))
          << table;
    }
}

}  // namespace
}  // namespace kestro::test

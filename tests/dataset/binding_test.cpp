// How datasets and database objects find their session and database:
// auto-named sessions of an owner, database objects waiting for their
// session, in-memory databases across reconnections, and the settings a
// dataset hands to its table.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/dataset/dataset_fixture.h"

namespace kestro::test {
namespace {

using BindingTest = DatasetTest;

TEST_F(BindingTest, AnAutoNamedSessionNamesItsOwnersComponents) {
  int form = 0;
  TVellTable before;
  before.SetOwner(&form);
  TVellDatabase db("EDb", nullptr, &form);
  TVellTable stranger;  // no owner
  TVellSession session("Session", &form);
  session.SetAutoSessionName(true);
  EXPECT_EQ(session.SessionName(), "Session_1");
  EXPECT_EQ(before.SessionName(), "Session_1");
  EXPECT_EQ(db.SessionName(), "Session_1");
  EXPECT_EQ(db.Session(), &session);
  EXPECT_EQ(stranger.SessionName(), "");
  // A component given to the owner later joins the session too.
  TVellTable after;
  after.SetOwner(&form);
  EXPECT_EQ(after.SessionName(), "Session_1");
}

TEST_F(BindingTest, ADatabaseObjectWaitingForItsSessionMovesThereWhenADatasetBinds) {
  TVellDatabase db("EDb");
  db.SetDatabaseName("Res");
  db.SetDatabaseFileName(file_);
  db.SetSessionName("Later");  // no such session yet: it waits in the default one
  EXPECT_EQ(db.Session(), &TVellSessionList::Instance().DefaultSession());
  TVellSession later("LaterSession");
  later.SetSessionName("Later");
  TVellTable t;
  t.SetSessionName("Later");
  t.SetDatabaseName("Res");
  t.SetTableName("T");
  t.MutableFieldDefs() = {{"A", ftInteger, 0, false, 1}};
  t.CreateTable();
  EXPECT_EQ(db.Session(), &later);
  EXPECT_TRUE(later.Active());
  t.Open();
  EXPECT_EQ(t.Database(), &db);
  t.Close();
  db.Close();
}

TEST_F(BindingTest, AnInMemoryDatabaseKeepsItsTablesWhenItConnectsAgain) {
  TVellDatabase db("EDb");
  db.SetDatabaseName("Res");
  db.SetDatabaseFileName(file_);
  db.SetInMemory(true);
  db.SetConnected(true);
  {
    TVellTable t;
    t.SetDatabaseName("Res");
    t.SetTableName("T");
    t.MutableFieldDefs() = {{"A", ftInteger, 0, false, 1}};
    t.CreateTable();
    t.Open();
    t.Append();
    t.FieldByName("A").SetAsInteger(7);
    t.Post();
  }
  db.SetConnected(false);
  db.SetConnected(true);
  TVellTable again;
  again.SetDatabaseName("Res");
  again.SetTableName("T");
  again.Open();
  EXPECT_EQ(again.RecordCount(), 1);
  EXPECT_EQ(again.FieldByName("A").AsInteger(), 7);
  again.Close();
  db.SetConnected(false);
  EXPECT_FALSE(std::filesystem::exists(file_));  // it never went to disk
}

TEST_F(BindingTest, TheFirstDatasetDecidesWhetherTheTableCachesItsRecords) {
  Create("T", {{"A", ftInteger, 0, false, 1}}).Close();
  tables_.clear();
  auto cached = Table("T");
  cached->Open();
  EXPECT_TRUE(cached->TableHandle()->CachesAllRecords());
  cached->Close();
  auto uncached = Table("T");
  uncached->SetCacheEnabled(false);
  uncached->Open();
  EXPECT_FALSE(uncached->TableHandle()->CachesAllRecords());
  uncached->Close();
}

}  // namespace
}  // namespace kestro::test

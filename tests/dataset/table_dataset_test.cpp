/*
 * Drives table datasets through the DatasetTest fixture, from navigation and edits to indexes,
 * filters, memos, linked tables and the moment at which changes reach the file. A typical case
 * creates a table, appends rows and compares whole columns. The Column helper walks the dataset
 * and leaves it at the end, so a case that needs a certain row moves there first. Datasets on one
 * table share its open handle, which several cases use to change rows under each other. Steps
 * build on the rows and position left by earlier ones, so their order matters.
 */
#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/common/exception.h"
#include "engine/common/vtbl_exception.h"
#include "engine/dataset/blob_stream.h"
#include "engine/dataset/table_list.h"
#include "engine/sql/expression.h"
#include "engine/sql/lexer.h"
#include "engine/tables/deferred_write_outs.h"

#include "tests/dataset/dataset_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/expression_harness.h"
#include "tests/support/faulty_files.h"
#include "tests/support/manual_clock.h"

namespace kestro::test {
namespace {

using Strings = std::vector<std::string>;

TEST_F(DatasetTest, FieldsFollowTheTableWithTheAutoIncLast) {
  TVellTable& t = CreateRes();
  ASSERT_EQ(t.FieldCount(), 5u);
  // IdRes is the first column given to CreateRes, yet it appears last, at index 4, so code that
  // goes by position must not assume the order of the definitions.
  EXPECT_EQ(t.Fields(0).FieldName(), "NmRes");
  EXPECT_EQ(t.Fields(0).Size(), 20);
  EXPECT_EQ(t.Fields(4).FieldName(), "IdRes");
  EXPECT_EQ(t.Fields(4).DataType(), ftAutoInc);
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_TRUE(t.Bof());
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_EQ(TVellDataset::CurrentVersion(), "5.40 ");
}

TEST_F(DatasetTest, AppendPostAndWalk) {
  TVellTable& t = CreateRes();
  AppendRow(t, "alpha", 1);
  AppendRow(t, "beta", 0);
  AppendRow(t, "gamma", 1);
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(t.FieldByName("NmRes").AsString(), "gamma");  // the posted row stays current
  EXPECT_EQ(t.FieldByName("IdRes").AsInteger(), 3);
  EXPECT_EQ(Column(t, "NmRes"), (Strings{"alpha", "beta", "gamma"}));
  t.First();
  EXPECT_TRUE(t.Bof());
  EXPECT_EQ(t.RecNo(), 1);
  t.Next();
  EXPECT_FALSE(t.Bof());
  EXPECT_EQ(t.RecNo(), 2);
  t.Last();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.FieldByName("NmRes").AsString(), "gamma");
  t.Prior();
  EXPECT_EQ(t.FieldByName("NmRes").AsString(), "beta");
  // From beta, the second row, there is one row to go back. The result is the distance really
  // moved, -1 and not -5, and running into the start sets Bof.
  EXPECT_EQ(t.MoveBy(-5), -1);
  EXPECT_TRUE(t.Bof());
  t.SetRecNo(3);
  EXPECT_EQ(t.FieldByName("NmRes").AsString(), "gamma");

  // Edit, cancel, edit, post; delete moves to the next row.
  t.First();
  t.Edit();
  t.FieldByName("NmRes").SetAsString("changed");
  // The edit lives in a buffer of the dataset until Post, so Cancel brings back "alpha" from the
  // stored row.
  t.Cancel();
  EXPECT_EQ(t.FieldByName("NmRes").AsString(), "alpha");
  t.Edit();
  t.FieldByName("Mark").SetAsInteger(7);
  t.Post();
  EXPECT_EQ(t.FieldByName("Mark").AsInteger(), 7);
  t.Delete();
  EXPECT_EQ(t.FieldByName("NmRes").AsString(), "beta");
  EXPECT_EQ(t.RecordCount(), 2);

  // The rows are in the file: a fresh dataset reads them.
  t.Close();
  auto again = Table("Res");
  again->Open();
  EXPECT_EQ(Column(*again, "NmRes"), (Strings{"beta", "gamma"}));
  // Deleting alpha does not renumber the others: they keep the numbers 2 and 3 they got when they
  // were appended.
  EXPECT_EQ(Column(*again, "IdRes"), (Strings{"2", "3"}));
}

TEST_F(DatasetTest, PendingRowsArePostedBeforeAnAppendAndDroppedOnClose) {
  TVellTable& t = CreateRes();
  t.Append();
  t.FieldByName("NmRes").SetAsString("first");
  t.Append();  // posts the modified pending row
  EXPECT_EQ(t.RecordCount(), 1);
  t.Append();  // the unmodified one is dropped
  EXPECT_EQ(t.State(), dsInsert);
  t.FieldByName("NmRes").SetAsString("never");
  // Close treats a pending row differently from Append: this one is modified too, but it is thrown
  // away and not posted.
  t.Close();
  t.Open();
  EXPECT_EQ(Column(t, "NmRes"), (Strings{"first"}));
}

TEST_F(DatasetTest, AWalkSeesRowsAppendedBehindIt) {
  TVellTable& walker = CreateRes();
  AppendRow(walker, "a", 0);
  AppendRow(walker, "b", 0);
  auto other = Table("Res");
  other->Open();
  Strings seen;
  int added = 0;
  for (walker.First(); !walker.Eof(); walker.Next()) {
    seen.push_back(walker.FieldByName("NmRes").AsString());
    // One row is added while the walk stands on "a" and one on "b". The limit of two is what ends
    // the loop: a walk that sees appended rows would otherwise find a new one at every step.
    if (added < 2) AppendRow(*other, "new" + std::to_string(++added), 0);
  }
  EXPECT_EQ(seen, (Strings{"a", "b", "new1", "new2"}));
  // And the other dataset sees this one's rows without reopening.
  AppendRow(walker, "late", 0);
  EXPECT_EQ(other->RecordCount(), 5);
}

TEST_F(DatasetTest, AnEmptyStringIsStoredAsNull) {
  TVellTable& t = CreateRes();
  t.Append();
  t.FieldByName("NmRes").SetAsString("");
  t.FieldByName("Mark").SetAsInteger(1);
  t.Post();
  // AsString gives an empty text for a null as well, so IsNull is the way to tell. For the date,
  // which was not set, the value read is 0.
  EXPECT_TRUE(t.FieldByName("NmRes").IsNull());
  EXPECT_EQ(t.FieldByName("NmRes").AsString(), "");
  EXPECT_TRUE(t.FieldByName("Added").IsNull());
  EXPECT_EQ(t.FieldByName("Added").AsDateTime(), 0);
}

TEST_F(DatasetTest, ADuplicateInAUniqueIndexIsRefusedAndStaysInInsert) {
  TVellTable& t = CreateRes({{"ByName", "NmRes", "", "", ixUnique}});
  AppendRow(t, "same", 0);
  t.Append();
  t.FieldByName("NmRes").SetAsString("same");
  EXPECT_EQ(ErrorOf([&] { t.Post(); }),
            "TVellDataSet.InternalPost - key violation.\r\nTable name = \"Res\".\r\nUnique index "
            "name = \"ByName\".");
  // The refused row stays pending, so the user can correct the name and post again.
  EXPECT_EQ(t.State(), dsInsert);
  // Without this the next Append would first try to post the modified pending row, and fail on the
  // same key.
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 1);
  // Editing a row onto another's key is refused too; its own key is fine.
  AppendRow(t, "other", 0);
  // The row finds its own entry in the unique index here. Only an entry of a different row may
  // count as a violation.
  t.Edit();
  t.FieldByName("NmRes").SetAsString("other");
  t.Post();
  t.Edit();
  t.FieldByName("NmRes").SetAsString("same");
  EXPECT_NE(ErrorOf([&] { t.Post(); }).find("key violation"), std::string::npos);
  t.Cancel();
}

// An edit posts to its own row, also when another dataset moved that row
// (a deletion fills its slot with the last record) and put a new one where
// the row was read from.
TEST_F(DatasetTest, AnEditReachesItsRowAfterAnotherDatasetMovedIt) {
  TVellTable& t = CreateRes({{"ByName", "NmRes", "", "", ixUnique}});
  for (const char* name : {"a", "b", "c", "d"}) AppendRow(t, name, 0);
  t.Last();  // d, in the last slot
  auto other = Table("Res");
  other->Open();
  other->First();
  other->Delete();            // a goes, d moves into its slot
  AppendRow(*other, "e", 0);  // e takes the slot d was read from
  // t read d from a slot that now holds e. The post has to find the row by its identity and not by
  // the old slot, or Mark 7 would end up on e.
  t.Edit();
  t.FieldByName("Mark").SetAsInteger(7);
  t.Post();
  // No index is chosen, so the rows come in the order they were appended, even though d now sits
  // in the slot that a had.
  EXPECT_EQ(Column(t, "NmRes"), (Strings{"b", "c", "d", "e"}));
  EXPECT_EQ(Column(t, "Mark"), (Strings{"0", "0", "7", "0"}));
  // Another's unique key is refused.
  t.First();
  t.Next();
  t.Next();
  ASSERT_EQ(t.FieldByName("NmRes").AsString(), "d");
  t.Edit();
  t.FieldByName("NmRes").SetAsString("e");
  EXPECT_NE(ErrorOf([&] { t.Post(); }).find("key violation"), std::string::npos);
  t.Cancel();
}

TEST_F(DatasetTest, RequiredFieldsMustHaveAValue) {
  TVellTable& t =
      Create("Cat", {{"IdCat", ftAutoInc, 0, false, 1}, {"NmCat", ftString, 30, true, 2}});
  t.Append();
  EXPECT_EQ(ErrorOf([&] { t.Post(); }), "Field 'NmCat' must have a value");
  // A missing value is noticed by Post and not before, and the row stays in insert so that it can
  // be completed and posted as below.
  EXPECT_EQ(t.State(), dsInsert);
  t.FieldByName("NmCat").SetAsString("Common");
  t.Post();
  EXPECT_EQ(t.RecordCount(), 1);
}

TEST_F(DatasetTest, LocateTakesTheFirstMatchInIndexOrderAndNeverMovesOnMiss) {
  TVellTable& t =
      CreateRes({{"ByMarkDesc", "Mark", "", "Mark", 0}, {"ByName", "NmRes", "", "", 0}});
  AppendRow(t, "m", 1);   // 1
  AppendRow(t, "z", 2);   // 2
  AppendRow(t, "Ka", 2);  // 3
  t.SetIndexName("ByName");
  // ByName compares case-sensitively: "K" has a smaller code than "m", so Ka comes first although
  // it was appended last.
  EXPECT_EQ(Column(t, "NmRes"), (Strings{"Ka", "m", "z"}));
  t.First();
  EXPECT_FALSE(t.Locate("Mark", {TVTblValue()}, 0));  // a null key finds nothing
  EXPECT_EQ(t.FieldByName("NmRes").AsString(), "Ka");
  EXPECT_FALSE(t.Locate("NmRes", {TVTblValue::String("zz")}, 0));
  EXPECT_EQ(t.FieldByName("NmRes").AsString(), "Ka");
  // Mark = 2 matches rows 2 and 3: the one first by name wins.
  EXPECT_TRUE(t.Locate("Mark", {TVTblValue::Integer(2)}, 0));
  EXPECT_EQ(t.FieldByName("NmRes").AsString(), "Ka");
  EXPECT_TRUE(t.Locate("NmRes", {TVTblValue::String("z")}, 0));
  EXPECT_EQ(t.FieldByName("IdRes").AsInteger(), 2);
  EXPECT_TRUE(t.Locate("NmRes", {TVTblValue::String("KA")}, TDataSet::loCaseInsensitive));
  EXPECT_EQ(t.FieldByName("IdRes").AsInteger(), 3);
  EXPECT_TRUE(t.Locate("NmRes", {TVTblValue::String("z")}, TDataSet::loPartialKey));
  EXPECT_TRUE(t.Locate("Mark;NmRes", {TVTblValue::Integer(2), TVTblValue::String("z")}, 0));
  EXPECT_EQ(t.FieldByName("IdRes").AsInteger(), 2);
  // The key is text and the column a number: the value is converted to the type of the column
  // before the comparison.
  EXPECT_TRUE(t.Locate("IdRes", {TVTblValue::String("1")}, 0));
  EXPECT_EQ(t.FieldByName("NmRes").AsString(), "m");
  // A field that does not exist raises an error; false is kept for a key that was not found.
  EXPECT_EQ(ErrorOf([&] { t.Locate("Nope", {TVTblValue::Integer(1)}, 0); }),
            "Error in TVellDataManager.InternalGetFieldNo - field Nope not found!");

  // The result has one value for each field named in the last argument, in that order.
  const std::vector<TVTblValue> found = t.Lookup("IdRes", {TVTblValue::Integer(3)}, "NmRes;Mark");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].s, "Ka");
  EXPECT_EQ(found[1].i, 2);
  EXPECT_EQ(t.FieldByName("NmRes").AsString(), "m");  // Lookup does not move
  // Without a match the list is not empty but holds a null value, so the caller can index it
  // without asking for its size.
  EXPECT_TRUE(t.Lookup("IdRes", {TVTblValue::Integer(9)}, "NmRes")[0].isNull);
}

TEST_F(DatasetTest, IndexesOrderTheRowsAndBadNamesAreRefused) {
  // The definitions give the name, the fields, the case-insensitive fields, the descending fields
  // and the options. ByMarkDesc is therefore descending in Mark, and ByName ignores case.
  TVellTable& t =
      CreateRes({{"ByMarkDesc", "Mark", "", "Mark", 0}, {"ByName", "NmRes", "NmRes", "", 0}});
  AppendRow(t, "b", 1);
  AppendRow(t, "C", 3);
  AppendRow(t, "a", 2);
  t.SetIndexName("ByMarkDesc");
  EXPECT_EQ(Column(t, "NmRes"), (Strings{"C", "a", "b"}));
  t.SetIndexName("");
  EXPECT_EQ(Column(t, "NmRes"), (Strings{"b", "C", "a"}));
  t.SetIndexFieldNames("Mark");
  // A field list picks an index over these fields and takes its direction along: ByMarkDesc serves
  // "Mark", so 3, 2, 1 gives C, a, b.
  EXPECT_EQ(Column(t, "NmRes"), (Strings{"C", "a", "b"}));
  EXPECT_EQ(ErrorOf([&] { t.SetIndexName("Nope"); }),
            "Error in TVellDataSet.OpenIndex - index \"Nope\" not found!");
  // A case-insensitive index does not serve a field list.
  EXPECT_EQ(ErrorOf([&] { t.SetIndexFieldNames("NmRes"); }),
            "Index for fields \"NmRes\" does not exist.");
  t.Close();
  // On a closed dataset the name is just remembered. It is checked by Open, which then leaves the
  // dataset closed.
  t.SetIndexName("Nope");
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), "TVellDataSet.InternalOpen - Invalid index name 'Nope'");
  EXPECT_FALSE(t.Active());
  // Field names replace the index name: the next error is about "Added" and no longer about
  // "Nope".
  t.SetIndexFieldNames("Added");
  EXPECT_EQ(ErrorOf([&] { t.Open(); }),
            "TVellDataSet.InternalOpen - Invalid index field names 'Added'");
  // Clearing the index name drops the field names too; otherwise this Open would fail like the one
  // before.
  t.SetIndexName("");
  t.Open();
  // Index maintenance through the dataset.
  t.InternalAddIndex("ByAdded", "Added;NmRes", "", "", 0);
  t.SetIndexName("ByAdded");
  // The index is built while the table holds rows, so the three that were there before it must be
  // found through it.
  EXPECT_EQ(t.RecordCount(), 3);
  t.SetIndexName("");
  t.InternalDeleteIndex("ByAdded");
  EXPECT_EQ(ErrorOf([&] { t.SetIndexName("ByAdded"); }),
            "Error in TVellDataSet.OpenIndex - index \"ByAdded\" not found!");
}

TEST_F(DatasetTest, FiltersRangesAndFind) {
  TVellTable& t = CreateRes({{"ByMark", "Mark", "", "", 0}});
  // Mark is i % 3, so r1 and r4 have 1, r2 and r5 have 2, r3 and r6 have 0. The expected lists
  // below follow from this.
  for (int i = 1; i <= 6; ++i) AppendRow(t, "r" + std::to_string(i), i % 3);
  t.SetFilter("Mark = 1");
  EXPECT_EQ(t.RecordCount(), 6);  // not yet filtered
  t.SetFiltered(true);
  EXPECT_EQ(Column(t, "NmRes"), (Strings{"r1", "r4"}));
  // A row edited out of the filter leaves the view.
  t.First();
  t.Edit();
  t.FieldByName("Mark").SetAsInteger(0);
  t.Post();
  EXPECT_EQ(Column(t, "NmRes"), (Strings{"r4"}));
  // The callback works together with the filter text: a row has to pass both. r4 passes the text
  // and is refused here, so nothing is left.
  t.OnFilterRecord = [](TDataSet& ds) { return ds.FieldByName("NmRes").AsString() != "r4"; };
  EXPECT_EQ(Column(t, "NmRes"), Strings{});
  t.OnFilterRecord = nullptr;
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), 6);

  // Find on the filter text, without filtering.
  t.SetFilter("Mark = 2");
  // The Find methods use the filter text even while Filtered is off. With "Mark = 2" they step
  // between r2 and r5 and pass over the rows between.
  EXPECT_TRUE(t.FindFirst());
  EXPECT_EQ(t.FieldByName("NmRes").AsString(), "r2");
  EXPECT_TRUE(t.FindNext());
  EXPECT_EQ(t.FieldByName("NmRes").AsString(), "r5");
  // A failed search leaves the dataset on r5, which is why FindPrior then arrives at r2.
  EXPECT_FALSE(t.FindNext());
  EXPECT_TRUE(t.FindPrior());
  EXPECT_EQ(t.FieldByName("NmRes").AsString(), "r2");
  EXPECT_TRUE(t.FindLast());
  EXPECT_EQ(t.FieldByName("NmRes").AsString(), "r5");
  t.SetFilter("");

  t.SetIndexName("ByMark");
  t.SetRange({TVTblValue::Integer(1)}, {TVTblValue::Integer(2)});
  // r1 was edited to 0 above and falls outside 1 to 2. Rows with the same Mark come in the order
  // they were appended, so r2 precedes r5.
  EXPECT_EQ(Column(t, "NmRes"), (Strings{"r4", "r2", "r5"}));
  AppendRow(t, "r7", 2);  // the range follows changes
  EXPECT_EQ(t.RecordCount(), 4);
  // The two flags tell whether the bounds themselves belong to the range. The lower one is now
  // excluded, so r4 with Mark 1 drops out, while the rows with 2 stay.
  t.SetRange({TVTblValue::Integer(1)}, {TVTblValue::Integer(2)}, false, true);
  EXPECT_EQ(Column(t, "NmRes"), (Strings{"r2", "r5", "r7"}));
  t.CancelRange();
  EXPECT_EQ(t.RecordCount(), 7);
  t.SetFilter("Mark = ");
  // The text is parsed when filtering is switched on. If that fails, Filtered stays off and the
  // rows stay visible, so a typing error does not empty the view.
  EXPECT_FALSE(ErrorOf([&] { t.SetFiltered(true); }).empty());
  EXPECT_FALSE(t.Filtered());
  EXPECT_EQ(t.RecordCount(), 7);
}

TEST_F(DatasetTest, BookmarksFollowRowsAndDeletedOnesAreRefused) {
  TVellTable& t = CreateRes({{"ByName", "NmRes", "", "", 0}});
  AppendRow(t, "c", 0);
  AppendRow(t, "a", 0);
  AppendRow(t, "b", 0);
  t.SetIndexName("ByName");
  t.First();
  const TBookmark a = t.GetBookmark();
  t.Last();
  const TBookmark c = t.GetBookmark();
  // Bookmarks compare by the order of the active index: c was appended first, but by name it
  // follows a.
  EXPECT_EQ(t.CompareBookmarks(a, c), -1);
  EXPECT_EQ(t.CompareBookmarks(c, a), 1);
  // Zero stands for no bookmark. It sorts before a real one and equals another zero, so callers
  // can compare without testing for it first.
  EXPECT_EQ(t.CompareBookmarks(0, a), -1);
  EXPECT_EQ(t.CompareBookmarks(0, 0), 0);
  t.GotoBookmark(a);
  EXPECT_EQ(t.FieldByName("NmRes").AsString(), "a");
  t.Delete();
  EXPECT_FALSE(t.BookmarkValid(a));
  // A bookmark names a row and not a position: it does not slide on to the next one. The failed
  // jump leaves the dataset on b, where Delete had put it.
  EXPECT_EQ(ErrorOf([&] { t.GotoBookmark(a); }), "TVellDataSet.GetRecord - No records");
  EXPECT_EQ(t.FieldByName("NmRes").AsString(), "b");  // still where it was
  EXPECT_TRUE(t.BookmarkValid(c));
}

TEST_F(DatasetTest, BlobStreamsCarryMemoTextUntilPost) {
  TVellTable& t = CreateRes();
  AppendRow(t, "r", 0);
  t.Edit();
  {
    // The block ends the stream before the field is read. What was written then belongs to the
    // pending edit, and it reaches the table with Post.
    auto s = t.CreateBlobStream(t.FieldByName("Comments"), bmWrite);
    s->WriteAll("first comment");
  }
  EXPECT_TRUE(t.Modified());
  EXPECT_EQ(t.FieldByName("Comments").AsString(), "first comment");
  t.Post();
  {
    auto s = t.CreateBlobStream(t.FieldByName("Comments"), bmRead);
    EXPECT_EQ(s->ReadAll(), "first comment");
    EXPECT_EQ(ErrorOf([&] { s->Write("x", 1); }),
              "Error in TVellBlobStream.Write - blob stream is read only!");
  }
  // A change that is cancelled never reaches the table.
  t.Edit();
  t.FieldByName("Comments").SetAsString("dropped");
  t.Cancel();
  EXPECT_EQ(t.FieldByName("Comments").AsString(), "first comment");
  // Emptying the memo makes it null.
  t.Edit();
  // A stream opened with bmWrite starts out empty, so ending it without writing anything clears
  // the memo.
  t.CreateBlobStream(t.FieldByName("Comments"), bmWrite).reset();
  t.Post();
  EXPECT_TRUE(t.FieldByName("Comments").IsNull());
  // A new row with a memo.
  t.Append();
  t.FieldByName("NmRes").SetAsString("with memo");
  t.FieldByName("Comments").SetAsString(std::string(5000, 'm'));
  t.Post();
  // Closing and opening again makes the dataset read the long memo back from the table instead of
  // from its edit buffer.
  t.Close();
  t.Open();
  t.Last();
  EXPECT_EQ(t.FieldByName("Comments").AsString(), std::string(5000, 'm'));
  t.First();
  EXPECT_TRUE(t.FieldByName("Comments").IsNull());
}

// A walk forward asks for the rows ahead before it reads them. What it
// reads is still each row's value as it is when reached: also when another
// dataset rewrites, empties, fills or deletes the values just ahead.
TEST_F(DatasetTest, AWalkReadsEachMemoAsItIsWhenReachedWhateverChangesAhead) {
  CreateRes({{"ByName", "NmRes", "", "", 0}});
  auto nameOf = [](int i) {  // the order by name is the reverse of the storage order
    // Padding to three digits makes text order equal number order: i = 290 gives 9 and the name
    // n009. Unpadded, n9 would sort after n10.
    const std::string digits = std::to_string(299 - i);
    return "n" + std::string(3 - digits.size(), '0') + digits;
  };
  auto memoOf = [](int i, char c) {  // none, a short one, several pages
    return i % 3 == 0   ? std::string()
           : i % 3 == 1 ? "short " + std::to_string(i)
                        : std::string(size_t(4500 + i), c);
  };
  // The model of what the table should hold, changed together with it. As a std::map it is sorted
  // by name, so its keys also give the order expected of the walk.
  std::map<std::string, std::string> memos;
  TVellTable& filler = *tables_.back();
  for (int i = 0; i < 300; ++i) {
    filler.Append();
    filler.FieldByName("NmRes").SetAsString(nameOf(i));
    filler.FieldByName("Comments").SetAsString(memos[nameOf(i)] = memoOf(i, char('a' + i % 26)));
    filler.Post();
  }
  filler.Close();  // the walk starts on a blob directory read from the file
  auto walker = Table("Res"), writer = Table("Res");
  walker->SetIndexFieldNames("NmRes");
  walker->Open();
  writer->Open();
  // ASSERT_TRUE leaves just this lambda when it fails, and it needs a function that returns void,
  // so the lambda returns nothing.
  auto rewrite = [&](const std::string& name, const std::string& memo) {
    ASSERT_TRUE(writer->Locate("NmRes", {TVTblValue::String(name)}, 0));
    writer->Edit();
    writer->FieldByName("Comments").SetAsString(memos[name] = memo);
    writer->Post();
  };
  std::vector<std::string> names;
  for (walker->First(); !walker->Eof(); walker->Next()) {
    const std::string name = walker->FieldByName("NmRes").AsString();
    EXPECT_EQ(walker->FieldByName("Comments").AsString(), memos[name]) << name;
    names.push_back(name);
    if (names.size() % 40 != 20) continue;
    // The storage order runs against the walk, so smaller indexes lie ahead. At the 20th row,
    // n019, this is 280. Row 279 had no memo and gets the short one of 280, row 278 had a long one
    // and is emptied, row 277 had a short one and gets a long one. Row 276 is then deleted.
    const int at = 299 - std::stoi(name.substr(1));  // the storage index of this row
    for (int k = 1; k <= 3 && at - k >= 0; ++k)
      rewrite(nameOf(at - k), memoOf(at - k + 1, 'z'));  // moved, emptied, filled
    if (at - 4 >= 0) {
      ASSERT_TRUE(writer->Locate("NmRes", {TVTblValue::String(nameOf(at - 4))}, 0));
      memos.erase(nameOf(at - 4));
      writer->Delete();
    }
  }
  std::vector<std::string> expected;
  for (const auto& [name, memo] : memos) expected.push_back(name);
  // The names show that no row was skipped or met twice, and that rows deleted ahead of the walk
  // did not turn up in it.
  EXPECT_EQ(names, expected);
}

TEST_F(DatasetTest, FieldsNarrowerThanTheColumnCutTextWithoutSplittingCharacters) {
  CreateRes().Close();
  auto t = Table("Res");
  // Fields added before Open replace the automatic ones, so the dataset has these two alone, and 6
  // bytes apply to the text although the column holds 20.
  TField& name = t->AddField("NmRes", ftString, 6);
  t->AddField("IdRes", ftAutoInc);
  t->Open();
  EXPECT_EQ(t->FieldCount(), 2u);
  t->Append();
  name.SetAsString("h\xC3\xA9llo w\xC3\xB6rld");  // "héllo wörld": 6 bytes end inside "l"
  EXPECT_EQ(name.AsString(), "h\xC3\xA9llo");
  // The size counts bytes of UTF-8 and not characters. "ab" and one € take 5 bytes, and the second
  // € would make 8, so the text stops at 5 and one byte stays unused.
  name.SetAsString("ab\xE2\x82\xAC\xE2\x82\xAC");  // "ab€€": the second € does not fit
  EXPECT_EQ(name.AsString(), "ab\xE2\x82\xAC");
  t->Post();
  t->Close();
  t->ClearFields();
  t->AddField("Nope", ftString, 5);
  // Added fields are matched with the table by Open, not by AddField, and a name without a column
  // keeps the dataset closed.
  EXPECT_EQ(ErrorOf([&] { t->Open(); }), "Field 'Nope' not found");
  EXPECT_FALSE(t->Active());
}

TEST_F(DatasetTest, BadUseGetsMessagesNotCrashes) {
  auto t = Table("Res");
  EXPECT_EQ(ErrorOf([&] { t->Next(); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(ErrorOf([&] { t->Edit(); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(ErrorOf([&] { t->Open(); }), "TVellDataset.OpenTable - table \"Res\" does not exist.");
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(t->UsageBits(), 0);
  TVellTable& res = CreateRes();
  EXPECT_EQ(ErrorOf([&] { res.FieldByName("Nope"); }), "Field 'Nope' not found");
  EXPECT_EQ(ErrorOf([&] { res.Delete(); }), "Cannot perform this operation on an empty dataset");
  EXPECT_EQ(ErrorOf([&] { res.FieldByName("Mark").SetAsInteger(1); }),
            "Dataset not in edit or insert mode - Native error: 01085");
  AppendRow(res, "r", 0);
  EXPECT_EQ(ErrorOf([&] { res.CreateBlobStream(res.FieldByName("Comments"), bmWrite); }),
            "Dataset not in edit or insert mode - Native error: 01085");
  // The dataset is put into edit first, so that the refusal comes from the field and not from the
  // state. The number of an AutoInc column is given by the table.
  res.Edit();
  EXPECT_EQ(ErrorOf([&] { res.FieldByName("IdRes").SetAsInteger(9); }),
            "Field 'IdRes' cannot be modified");
  res.Cancel();
  EXPECT_EQ(ErrorOf([&] {
              res.FieldByName("Mark").SetAsString("twelve");
              res.Post();
            }).empty(),
            false);
}

// Reaches the record operations the base class guards.
struct ExposedTable : TVellTable {
  using TVellTable::InternalDelete;
  using TVellTable::InternalPost;
};

TEST_F(DatasetTest, ReadOnlyFilesGiveReadOnlyDatasets) {
  CreateRes().Close();
  // Called early to let go of the file, since a store that is already open would keep its write
  // access whatever the mode bits say. The framework calls it again after the test, so it has to
  // work a second time.
  TearDown();
  ASSERT_EQ(::chmod(file_.c_str(), 0444), 0);
  ExposedTable t;
  t.SetDatabaseFileName(file_);
  t.SetTableName("Res");
  t.Open();
  EXPECT_FALSE(t.CanModify());
  EXPECT_TRUE(t.ReadOnly());
  EXPECT_EQ(ErrorOf([&] { t.Append(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(ErrorOf([&] { t.CreateBlobStream(t.FieldByName("Comments"), bmReadWrite); }),
            "Error in TVellDataset.CreateBlobStream - Dataset is read only!");
  // Append already refuses on the public path. Calling the record operations directly shows that
  // they check for a read-only table themselves.
  EXPECT_EQ(ErrorOf([&] { t.InternalPost(); }),
            "Error in TVellDataSet.InternalPost - table is read only.");
  EXPECT_EQ(ErrorOf([&] { t.InternalDelete(); }),
            "Error in TVellDataSet.InternalDelete - table is read only.");
  t.Close();
  ::chmod(file_.c_str(), 0644);
}

TEST_F(DatasetTest, ExistsCreatesNothing) {
  auto t = Table("Res");
  EXPECT_FALSE(t->Exists());
  // Opening a database on a missing file creates it. A mere question must not, or asking for a
  // table would leave an empty database behind.
  EXPECT_FALSE(std::filesystem::exists(file_));
  CreateRes();
  EXPECT_TRUE(t->Exists());
  auto other = Table("Other");
  EXPECT_FALSE(other->Exists());
}

TEST_F(DatasetTest, TableMaintenanceRefusesBusyTables) {
  TVellTable& open = CreateRes();
  AppendRow(open, "kept", 4);
  auto t = Table("Res");
  // Deleting, renaming and creating need the table to themselves. The dataset `open` still uses
  // it, so all three are refused until it closes.
  EXPECT_EQ(ErrorOf([&] { t->DeleteTable(); }),
            "TVellDataSet.InternalDeleteTable - Table is busy, table Res");
  EXPECT_EQ(ErrorOf([&] { t->RenameTable("R2"); }),
            "TVellDataSet.InternalRenameTable - Table is busy, table Res");
  EXPECT_EQ(ErrorOf([&] { t->CreateTable(); }),
            "TVellDataSet.InternalCreateTable - Table is busy, table Res");
  open.Close();
  EXPECT_EQ(ErrorOf([&] { open.InternalSaveTable(); }),
            "TVellDataset.InternalSaveTable - table is not opened.");
  // The dataset takes over the new name with the rename, so t goes on working on the same table.
  t->RenameTable("R2");
  EXPECT_EQ(t->TableName(), "R2");
  EXPECT_FALSE(Table("Res")->Exists());
  // Restructure: a new column, a renamed one, the rows carried over.
  std::vector<TFieldDef> fields = {{"IdRes", ftAutoInc, 0, false, 1},
                                   {"Title", ftString, 30, false, 2},
                                   {"Mark", ftString, 5, false, 3},
                                   {"Extra", ftInteger, 0, false, 4}};
  // Columns are matched by name, with NmRes carried into Title by the last argument. Mark changes
  // type, so 4 becomes "4", Extra has no source and stays null, and columns that are not listed
  // are gone. The row keeps its IdRes.
  t->InternalRestructureTable(fields, {}, {{"NmRes", "Title"}});
  t->Open();
  EXPECT_EQ(t->FieldByName("Title").AsString(), "kept");
  EXPECT_EQ(t->FieldByName("Mark").AsString(), "4");
  EXPECT_TRUE(t->FieldByName("Extra").IsNull());
  EXPECT_EQ(t->FieldByName("IdRes").AsInteger(), 1);
  EXPECT_EQ(ErrorOf([&] { t->InternalSaveTable(); }),
            "TVellDataset.InternalSaveTable - table is not in in-memory mode.");
  t->Close();
  t->DeleteTable();
  EXPECT_FALSE(t->Exists());
}

TEST_F(DatasetTest, InMemoryTablesWorkOnACopyUntilSaved) {
  TVellTable& disk = CreateRes();
  AppendRow(disk, "on disk", 0);
  disk.Close();
  auto mem = Table("Res");
  mem->SetInMemory(true);
  mem->Open();
  EXPECT_EQ(Column(*mem, "NmRes"), (Strings{"on disk"}));
  AppendRow(*mem, "in memory", 0);
  // A dataset of the other kind shares the open table handle.
  disk.Open();
  // While mem holds the table open, the disk dataset gets the same handle and so also sees the row
  // that was not saved.
  EXPECT_EQ(disk.RecordCount(), 2);
  disk.Close();
  // With both closed the shared handle is given up, and the next open of the disk dataset reads
  // the file again.
  mem->Close();
  disk.Open();
  EXPECT_EQ(disk.RecordCount(), 1);  // not saved
  disk.Close();
  mem->Open();
  EXPECT_EQ(mem->RecordCount(), 2);  // the memory copy lives on
  // Saving copies the memory version over the table in the file. Until then the two differ by the
  // row "in memory".
  mem->InternalSaveTable();
  mem->Close();
  disk.Open();
  EXPECT_EQ(Column(disk, "NmRes"), (Strings{"on disk", "in memory"}));
}

TEST_F(DatasetTest, MasterDetailFollowsTheMasterRow) {
  TVellTable& cat =
      Create("Cat", {{"IdCat", ftAutoInc, 0, false, 1}, {"NmCat", ftString, 30, false, 2}});
  // The fixture keeps its tables in unique_ptrs, so the reference cat stays good when this second
  // table makes the list grow.
  TVellTable& link =
      Create("Link", {{"IdCat", ftInteger, 0, false, 1}, {"IdRes", ftInteger, 0, false, 2}},
             {{"ByCat", "IdCat;IdRes", "", "", ixUnique}});
  for (const char* n : {"one", "two"}) {
    cat.Append();
    cat.FieldByName("NmCat").SetAsString(n);
    cat.Post();
  }
  for (auto [c, r] : {std::pair{1, 10}, {2, 20}, {1, 11}, {2, 21}, {2, 22}}) {
    link.Append();
    link.FieldByName("IdCat").SetAsInteger(c);
    link.FieldByName("IdRes").SetAsInteger(r);
    link.Post();
  }
  TDataSource source(&cat);
  // The index has to start with the linked field: the master's IdCat selects the range, and IdRes
  // orders the rows within it.
  link.SetIndexName("ByCat");
  link.SetMasterSource(&source);
  link.SetMasterFields("IdCat");
  cat.First();
  EXPECT_EQ(Column(link, "IdRes"), (Strings{"10", "11"}));
  cat.Next();
  EXPECT_EQ(Column(link, "IdRes"), (Strings{"20", "21", "22"}));
  link.Append();  // the master's key is copied in
  link.FieldByName("IdRes").SetAsInteger(23);
  link.Post();
  EXPECT_EQ(link.FieldByName("IdCat").AsInteger(), 2);
  // Three rows of category 2 and the new one: it got IdCat 2 from the master, so it falls inside
  // the current range.
  EXPECT_EQ(link.RecordCount(), 4);
  TDataSource back(&link);
  auto& catTable = static_cast<TVellTable&>(cat);
  // link already follows cat. If cat followed link as well, the two would wait on each other in a
  // circle, so the source is refused.
  EXPECT_EQ(ErrorOf([&] { catTable.SetMasterSource(&back); }),
            "TVellDataSet.SetDataSource - Invalid DataSource");
  cat.Close();
  // A closed master no longer restricts anything: the five rows from the start and the appended
  // one are visible.
  EXPECT_EQ(link.RecordCount(), 6);
  // source is a local that ends with this test, while link lives on in the fixture, so the
  // connection is cut first.
  link.SetMasterSource(nullptr);
}

// Writes each notification down as text, so that a test can compare the kind and the order of
// events at once. A null field means the whole record and is noted as "*".
struct Recorder : TDataLink {
  std::vector<std::string> events;
  void ActiveChanged() override { events.push_back("active"); }
  void DataSetScrolled(int d) override { events.push_back("scrolled " + std::to_string(d)); }
  void DataSetChanged() override { events.push_back("changed"); }
  void RecordChanged(TField* f) override {
    events.push_back("record " + (f ? f->FieldName() : std::string("*")));
  }
  void EditingChanged() override { events.push_back("editing"); }
};

TEST_F(DatasetTest, DataLinksHearOfEveryChange) {
  TVellTable& t = CreateRes();
  AppendRow(t, "a", 0);
  AppendRow(t, "b", 0);
  TDataSource source(&t);
  Recorder r;
  r.SetDataSource(&source);
  // Attaching the link can send notifications of its own; the list starts empty after it.
  r.events.clear();
  t.First();
  t.Next();
  t.Edit();
  t.FieldByName("Mark").SetAsInteger(2);
  t.Post();
  t.Close();
  // First gives "changed" and Next "scrolled 1". Edit and the assignment together give "editing",
  // "record *" and "record Mark". Post gives "editing" and "changed", and Close gives "active".
  EXPECT_EQ(r.events, (Strings{"changed", "scrolled 1", "editing", "record *", "record Mark",
                               "editing", "changed", "active"}));
  r.SetDataSource(nullptr);
}

TEST_F(DatasetTest, ACursorOpenedForAppendingTakesRowsWithoutFieldsOrARow) {
  CreateRes().Close();
  auto t = Table("Res");
  t->OpenCursor();
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->FieldCount(), 0u);
  EXPECT_FALSE(t->HasActiveRecord());
  // The cursor has no field objects to ask, so the column number is looked up in the definitions.
  // The result is 0 when the name is not there.
  auto fieldNo = [&](const std::string& name) {
    for (const TFieldDef& d : t->FieldDefs())
      if (d.name == name) return d.fieldNo;
    return 0;
  };
  // The values of a row are collected between BeginAppend and EndAppend, and SaveChanges follows
  // once the rows are in. IdRes is not set here and still gets its number.
  t->BeginAppend();
  t->SetAppendValue(fieldNo("NmRes"), TVTblValue::String("a"));
  t->SetAppendValue(fieldNo("Comments"), TVTblValue::String("its memo"));
  t->EndAppend();
  t->SaveChanges();
  t->Close();
  t->Open();
  EXPECT_EQ(Column(*t, "NmRes"), Strings{"a"});
  t->First();
  EXPECT_EQ(t->FieldByName("Comments").AsString(), "its memo");
  EXPECT_EQ(t->FieldByName("IdRes").AsInteger(), 1);
}

TEST_F(DatasetTest, QueryHooksBuildTemporaryTablesAndConstrainedViews) {
  TVellDataset temp;
  // No field numbers are given, so they follow the positions: N is 1 and S is 2, as SetAppendValue
  // uses them below.
  temp.MakeTemporaryTable({{"N", ftInteger, 0, false}, {"S", ftString, 10, false}});
  EXPECT_EQ(temp.TableName().rfind("@TABLE", 0), 0u);
  EXPECT_LE(temp.TableName().size(), 11u);
  temp.Open();
  for (int i = 0; i < 5; ++i) {
    temp.BeginAppend();
    temp.SetAppendValue(1, TVTblValue::Integer(i % 3));
    temp.SetAppendValue(2, TVTblValue::String("s" + std::to_string(i)));
    temp.EndAppend();
  }
  EXPECT_EQ(temp.RecordCount(), 5);
  temp.SetRowLimit(2, 2);  // the second and third match
  temp.First();
  EXPECT_EQ(temp.RecordCount(), 2);
  EXPECT_EQ(temp.FieldByName("S").AsString(), "s1");
  // -1 for both values lifts the limit, so that the distinct check after it sees the five rows
  // again.
  temp.SetRowLimit(-1, -1);
  temp.SetDistinctFields("N");
  temp.First();
  // N holds 0, 1, 2, 0, 1, so three different values remain.
  EXPECT_EQ(temp.RecordCount(), 3);
  temp.SetDistinctFields("");
  temp.RenameField("S", "Text");
  EXPECT_EQ(temp.FieldByName("Text").AsString(), "s0");
  temp.HideField("N");
  // A hidden field is still found by name; it is just marked as not visible.
  EXPECT_FALSE(temp.FieldByName("N").Visible());
  temp.Close();
}

}  // namespace
}  // namespace kestro::test

namespace kestro::test {
namespace {

// Parses a text into an expression for SetConstraint. With `value` set it takes an expression of
// any type, which lets a test pass one that is no condition. The tree is moved into a new object
// because e points at the lexer, which ends with this function.
std::unique_ptr<TVTblExpression> Condition(const std::string& text, bool value = false) {
  TVellLexer lexer(text);
  lexer.NextCommand();
  TVTblExpression e(&lexer);
  value ? e.ParseValue() : e.ParseCondition();
  return std::make_unique<TVTblExpression>(e.TakeRoot());
}

TEST_F(DatasetTest, ExpressionsReadTheDatasetAndLastAutoInc) {
  TVellTable& t = CreateRes();
  AppendRow(t, "a", 1);
  AppendRow(t, "b", 1);
  AppendRow(t, "c", 0);
  t.First();
  // The function gives the last number handed out in the table, 3 for row c, and not that of the
  // current row, which is a.
  EXPECT_EQ(EvalValue("LASTAUTOINC(Res)", t), "Integer:3");
  EXPECT_EQ(EvalValue("NmRes", t), "String:a");
  EXPECT_EQ(ErrorOf([&] { EvalValue("LASTAUTOINC(Nope)", t); }),
            "TVellDataset.OpenTable - table \"Nope\" does not exist.");
  // A live query's WHERE as the row filter: rows come and go with changes.
  t.SetConstraint(Condition("Mark = 1 and NmRes <> 'b'"));
  EXPECT_EQ(Column(t, "NmRes"), (Strings{"a"}));
  AppendRow(t, "d", 1);
  EXPECT_EQ(Column(t, "NmRes"), (Strings{"a", "d"}));
  // "Mark + 1" yields a number. Setting it is accepted; the error comes when a row is tested, here
  // by First.
  t.SetConstraint(Condition("Mark + 1", true));
  const std::string error = ErrorOf([&] { t.First(); });
  EXPECT_EQ(error.substr(error.size() - 5), "01071") << error;
  t.SetConstraint(nullptr);
  EXPECT_EQ(t.RecordCount(), 4);
}

}  // namespace
}  // namespace kestro::test

namespace kestro::test {
namespace {

TEST_F(DatasetTest, ImportCopiesFieldsIndexesAndRows) {
  TVellTable& res = CreateRes();
  AppendRow(res, "one", 1);
  AppendRow(res, "two", 2);
  res.Edit();
  res.FieldByName("Comments").SetAsString("memo");
  res.Post();
  auto copy = Table("Copy");
  std::string log;
  EXPECT_TRUE(copy->InternalImportTable(
      res, {{"ByName", "NmRes", "", "", ixUnique}, {"Bad", "Nope", "", "", 0}}, log));
  // An index over a field that does not exist is left out and noted in the log. It does not make
  // the import fail, so the rows and the good index still arrive.
  EXPECT_EQ(log, "Index \"Bad\" skipped.\r\n");
  copy->SetIndexName("ByName");
  copy->Open();
  EXPECT_EQ(Column(*copy, "NmRes"), (Strings{"one", "two"}));
  EXPECT_EQ(Column(*copy, "IdRes"), (Strings{"1", "2"}));
  EXPECT_EQ(Column(*copy, "Comments"), (Strings{"", "memo"}));
}

// Inside a user action a statement's end leaves the write-out to the moment
// after the action (reading a memo back writes nothing out either), unless
// the action has run for a second; the write-out then holds every change
// whole, the memos' directory with them.
TEST_F(DatasetTest, AUserActionLeavesItsWriteOutForAfterItUnlessItRunsForASecond) {
  ManualClock clock;
  TVellTable& res = CreateRes();
  const std::vector<uint8_t> before = OneRowWrittenOut(res, clock);
  {
    const TDeferredWriteOuts action;
    AppendRow(res, "quick", 2);
    res.Edit();
    res.FieldByName("Comments").SetAsString("a memo");
    res.Post();
    EXPECT_EQ(Column(res, "Comments"), (Strings{"", "a memo"}));
    clock.Advance(999);
    // 999 ms into the action the second is not up, so even an explicit call leaves the file alone.
    // One more millisecond makes it 1000, and the end of the next statement, the append of "long",
    // writes out.
    CommitDueTables();  // what an idle timer in another window would do
    EXPECT_EQ(ReadAll(file_), before);
    clock.Advance(1);
    AppendRow(res, "long", 3);
    const std::vector<uint8_t> during = ReadAll(file_);
    EXPECT_NE(during, before);
    AppendRow(res, "later", 4);  // within a second of that write-out: waits
    EXPECT_EQ(ReadAll(file_), during);
  }
  // The argument makes it write out changes that are not yet due by the clock, among them the row
  // "later".
  CommitDueTables(true);
  // The datasets and then the idle tables are closed, so that the check below reads the file and
  // not a table still held in memory.
  tables_.clear();
  CloseIdleTables(nullptr);
  auto again = Table("Res");
  again->Open();
  EXPECT_EQ(Column(*again, "NmRes"), (Strings{"kept", "quick", "long", "later"}));
  EXPECT_EQ(Column(*again, "Comments"), (Strings{"", "a memo", "", ""}));
}

// A post is saved when it is complete: a disk that fails at that moment
// leaves the row posted and the dataset browsing, and the failure is the
// post's (the file keeps its last whole state).
TEST_F(DatasetTest, APostWhoseWriteOutFailsIsPostedAndReported) {
  ManualClock clock;
  TVellTable& res = CreateRes();
  const std::vector<uint8_t> before = OneRowWrittenOut(res, clock);
  {
    // From the first write on, every write fails with ENOSPC until this object goes at the end of
    // the block. The close has to happen inside the block to meet the failure too.
    FaultyFiles full(1, FaultyFiles::TMode::Persistent, ENOSPC);
    full.Only("write");
    res.Append();
    res.FieldByName("NmRes").SetAsString("lost");
    const std::string error = ErrorOf([&] { res.Post(); });
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    // The change is complete in memory before the write-out is tried. The dataset is therefore
    // back in browse with two rows, although Post has thrown.
    EXPECT_EQ(res.State(), dsBrowse);
    EXPECT_EQ(res.RecordCount(), 2);
    // Every later write-out is refused with the same reason, the last at
    // the close.
    clock.Advance(2000);
    EXPECT_EQ(ErrorOf([] { CommitDueTables(); }), error);
    tables_.clear();
    // (Databases an earlier test of this process left open are not this file's.)
    int closed = 0;
    // The loop runs over a copy, so a Close that changes the session's list cannot disturb it.
    for (TVellDatabase* db :
         std::vector<TVellDatabase*>(TVellSessionList::Instance().DefaultSession().Databases()))
      if (db->DatabaseFileName() == file_) {
        EXPECT_EQ(ErrorOf([&] { db->Close(); }), error);
        ++closed;
      }
    // Shows that the loop really met the database on this file; with none found, the check inside
    // it would not have run at all.
    EXPECT_EQ(closed, 1);
  }
  // The refused write-outs changed nothing in the file: it still holds the row "kept", byte for
  // byte, and no part of "lost".
  EXPECT_EQ(ReadAll(file_), before);
}

}  // namespace
}  // namespace kestro::test

/*
 * Tests table managers against the files they leave behind: record and header bytes, slot
 * handling, reopening, creation checks, encryption, containers, read-only files and truncated
 * files. The fixture opens a directory store over a temporary directory, so a table's files can be
 * read, altered and compared as ordinary files. Tests that inspect those files first close or
 * destroy the manager that wrote them, and usually open a fresh manager to see what was really
 * stored. A replacement for the file layer imitates missing write permission.
 */
#include "engine/tables/data_manager.h"

#include <cstring>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "engine/common/exception.h"
#include "engine/common/field_types.h"
#include "engine/common/os_files.h"
#include "engine/common/value.h"
#include "engine/filestores/pfs_manager.h"

#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace kestro::test {
namespace {

// Copies the bytes out instead of casting a pointer, because file offsets need not be aligned: the
// double at 268 is not on a multiple of 8. The caller must keep off plus the size of T within the
// buffer.
template <typename T>
T At(const std::vector<uint8_t>& b, size_t off) {
  T v{};
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}

class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    bool ro = false;
    store_ = TPFSManager::Instance().GetPFSHandle(dir_.Dir().string(), "", dfmNormal, false, ro,
                                                  fsmDirectory);
    ASSERT_NE(store_, nullptr);
  }
  // Runs after the test body's own managers are destroyed, so none of them still uses store_ here,
  // and before dir_ is removed.
  void TearDown() override { TPFSManager::Instance().Clear(); }

  // Id AutoInc, Num Integer, Name String(30), Added DateTime.
  std::unique_ptr<TVellDataManager> MakeTable(const std::string& name,
                                              const TVellTableOptions& options = {}) {
    auto t = std::make_unique<TVellDataManager>(name, *store_);
    t->CreateTable({{"Id", ftAutoInc, 0, false},
                    {"Num", ftInteger, 0, true},
                    {"Name", ftString, 30, false},
                    {"Added", ftDateTime, 0, false}},
                   options);
    // A non-fatal check, since the fatal ASSERT forms can't be used in a function that returns a
    // value.
    EXPECT_EQ(t->OpenTable(options.password, false), otOk);
    return t;
  }

  // Appends a row with the next record ID; returns its slot.
  int32_t Add(TVellDataManager& t, int32_t num, const std::string& name) {
    std::vector<uint8_t> r = t.NewRecord();
    t.SetRecordID(r.data(), t.NextRecordID());
    // Fields() leaves out the AutoInc field, so index 0 is Num and 1 is Name. Writing the bytes
    // doesn't touch the null map, which is why each value is followed by SetNull(..., false).
    // Added is not set here and stays null.
    std::memcpy(r.data() + t.Fields()[0].offset, &num, 4);
    t.SetNull(r.data(), 0, false);
    // Copies at most 30 bytes into a field 31 bytes wide, so the last byte, which ends the longest
    // name, is left as NewRecord made it.
    std::strncpy(reinterpret_cast<char*>(r.data() + t.Fields()[1].offset), name.c_str(), 30);
    t.SetNull(r.data(), 1, false);
    return t.AppendRecord(r.data());
  }

  std::string NameAt(TVellDataManager& t, int32_t slot) {
    std::vector<uint8_t> r(size_t(t.Layout().recordSize));
    t.GetRecord(slot, r.data());
    return reinterpret_cast<const char*>(r.data() + t.Fields()[1].offset);
  }

  TempDir dir_;
  TAbstractPlainFileSystem* store_ = nullptr;
};

TEST_F(Tables, LayoutOfTheWorkedExample) {
  auto t = MakeTable("Ex");
  // Integer, String(30), DateTime stored; the AutoInc is the record ID.
  EXPECT_EQ(t->Layout().fieldBytes, 43);
  // The null map takes one bit per stored field, rounded up to whole bytes: 3 fields need 1 byte,
  // 20 need 3 and 200 need 25. The trailer holds this map along with the record ID; it stays at 32
  // bytes for the small maps and grows to 42 for the 25-byte one. A record is then 43 + 32 = 75
  // bytes, and the header is 284 fixed bytes plus 3 descriptors of 267, which makes 1085.
  EXPECT_EQ(t->Layout().nullBytes, 1);
  EXPECT_EQ(t->Layout().trailerBytes, 32);
  EXPECT_EQ(t->Layout().recordSize, 75);
  EXPECT_EQ(t->Layout().headerSize, 1085);
  const TRecordLayout twenty = ComputeLayout(20, 0), many = ComputeLayout(200, 0);
  EXPECT_EQ(twenty.nullBytes, 3);
  EXPECT_EQ(twenty.trailerBytes, 32);
  EXPECT_EQ(many.nullBytes, 25);
  EXPECT_EQ(many.trailerBytes, 42);
}

TEST_F(Tables, RecordFileBytes) {
  {
    auto t = MakeTable("Gold");
    Add(*t, 7, "seven");
    Add(*t, 8, "eight");
    t->CloseTable();
  }
  const auto b = ReadAll(dir_.Path("Gold.dat"));
  ASSERT_EQ(b.size(), 1085u + 2 * 75);
  EXPECT_EQ(At<int32_t>(b, 0), 2);  // LastAutoInc
  // Names are stored as a length byte followed by the characters: 2 here, then "Id" at offsets 5
  // and 6.
  EXPECT_EQ(b[4], 2);
  EXPECT_EQ(std::string(b.begin() + 5, b.begin() + 7), "Id");
  EXPECT_EQ(At<int32_t>(b, 260), 3);  // FieldCount
  EXPECT_EQ(At<int32_t>(b, 264), 2);  // RecordCount
  EXPECT_EQ(At<double>(b, 268), 4.5);
  EXPECT_EQ(b[276], 240);  // AutoInc shown
  EXPECT_EQ(b[277], 0);
  EXPECT_EQ(b[278], 0);
  EXPECT_EQ(At<int32_t>(b, 280), 2);  // ChangeCount
  EXPECT_EQ(b[279], 2);
  // Descriptors.
  const struct {
    const char* name;
    uint8_t type;
    int32_t size;
    uint8_t required;
  } d[] = {{"Num", ftInteger, 4, 1}, {"Name", ftString, 31, 0}, {"Added", ftDateTime, 8, 0}};
  for (size_t i = 0; i < 3; ++i) {
    // Descriptors follow the fixed header back to back, so Num starts at 284, Name at 551 and
    // Added at 818. Within each, the name's length byte comes first, the type is at 256, the size
    // at 259 and the required flag at 263. The String(30) field has size 31, one byte more than
    // declared.
    const size_t at = 284 + i * 267;
    EXPECT_EQ(b[at], strlen(d[i].name));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[at + 1]), b[at]), d[i].name);
    EXPECT_EQ(b[at + 256], d[i].type);
    EXPECT_EQ(At<int32_t>(b, at + 259), d[i].size);
    EXPECT_EQ(b[at + 263], d[i].required);
  }
  // Record 1: Num 8, "eight", Added null; ID 2; null map bit 2 only.
  const size_t r = 1085 + 75;
  EXPECT_EQ(At<int32_t>(b, r), 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[r + 4])), "eight");
  // The trailer starts right after the 43 field bytes, with the four-byte ID and then the null
  // map. Added is stored field 2, so its bit is 1 << 2 = 0x04. The loop below expects zeros in the
  // rest of the trailer, offsets 48 to 74 of the record.
  EXPECT_EQ(At<int32_t>(b, r + 43), 2);
  EXPECT_EQ(b[r + 47], 0x04);
  for (size_t i = r + 48; i < r + 75; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST_F(Tables, DeleteMovesTheLastRecordIntoTheSlot) {
  auto t = MakeTable("Del");
  Add(*t, 0, "zero");
  Add(*t, 1, "one");
  Add(*t, 2, "two");
  t->DeleteRecord(0);
  EXPECT_EQ(t->RecordCount(), 2);
  EXPECT_EQ(NameAt(*t, 0), "two");
  EXPECT_EQ(NameAt(*t, 1), "one");
  // Slot 1 goes before slot 0 because the count shrinks with each delete: after removing slot 0
  // first, slot 1 would no longer exist.
  t->DeleteRecord(1);
  t->DeleteRecord(0);
  t->CloseTable();
  EXPECT_EQ(ReadAll(dir_.Path("Del.dat")).size(), 1085u);  // only the header
  EXPECT_NE(ErrorOf([&] { t->DeleteRecord(0); }).find("TVellDataManager.vlDeleteRecord"),
            std::string::npos);
}

TEST_F(Tables, ReopenedTablesReadBackAndUnchangedClosesWriteNothing) {
  {
    auto t = MakeTable("Keep");
    for (int i = 0; i < 50; ++i) Add(*t, i, "row" + std::to_string(i));
  }
  // The manager went out of scope without CloseTable, so its destructor must have written the rows
  // by now.
  const auto before = ReadAll(dir_.Path("Keep.dat"));
  const auto mtime = std::filesystem::last_write_time(dir_.Path("Keep.dat"));
  {
    TVellDataManager t("Keep", *store_);
    ASSERT_EQ(t.OpenTable("", false), otOk);
    EXPECT_EQ(t.RecordCount(), 50);
    EXPECT_EQ(NameAt(t, 49), "row49");
    // The IDs ran from 1 to 50. Asking for the next one must not mark the table as changed, as the
    // comparisons below still expect the old bytes and time.
    EXPECT_EQ(t.NextRecordID(), 51);
  }
  EXPECT_EQ(ReadAll(dir_.Path("Keep.dat")), before);
  EXPECT_EQ(std::filesystem::last_write_time(dir_.Path("Keep.dat")), mtime);
}

TEST_F(Tables, NewerVersionsAreRefused) {
  // Destroying the manager at once puts the file on disk and releases it before its bytes are
  // patched.
  MakeTable("Ver").reset();
  auto b = ReadAll(dir_.Path("Ver.dat"));
  const double five = 5.0;
  // Offset 268 holds the engine version as a double, 4.5 in a fresh table.
  std::memcpy(&b[268], &five, 8);
  WriteAll(dir_.Path("Ver.dat"), b);
  TVellDataManager t("Ver", *store_);
  EXPECT_EQ(ErrorOf([&] { t.OpenTable("", false); }),
            "Error in TVellDataManager.OpenTable - Invalid db engine version in file Ver.dat "
            "(version = 5.00, internalCurrentVersion = 4.50) !");
}

TEST_F(Tables, CreationChecksNamesTypesAndSizes) {
  // One manager goes through all the refusals, so the valid CreateTable at the end also relies on
  // a failed call leaving it usable.
  TVellDataManager t("Bad", *store_);
  EXPECT_EQ(ErrorOf([&] {
              t.CreateTable({{"a.b", ftInteger, 0, false}}, {});
            }),
            "Invalid field name \"a.b\". Make sure that the name doen't contain a period (.),"
            "bracket ([]) leading or trailing space, or non-printable character such as a "
            "carriage return");
  EXPECT_EQ(ErrorOf([&] {
              // One character over the limit of 253. The message goes on to quote the long name,
              // so only its beginning is compared, at position 0.
              t.CreateTable({{std::string(254, 'x'), ftInteger, 0, false}}, {});
            }).find("Field name must have <= 253 chars. Please shorten field name \""),
            0u);
  EXPECT_EQ(ErrorOf([&] {
              t.CreateTable({{"s", ftString, 0, false}}, {});
            }),
            "Error in TVellDataManager.CreateTable - illegal string size !");
  EXPECT_EQ(ErrorOf([&] {
              t.CreateTable({{"b", ftBytes, -1, false}}, {});
            }),
            "Error in TVellDataManager.CreateTable - illegal ftBytes size !");
  EXPECT_EQ(ErrorOf([&] {
              t.CreateTable({{"w", ftWideString, 0, false}}, {});
            }),
            "Error in TVellDataManager.CreateTable - illegal wide string size !");
  EXPECT_EQ(ErrorOf([&] {
              t.CreateTable({{"u", 13, 0, false}}, {});
            }),
            "Error in TVellDataManager.CreateTable - Unsupported DB type!");
  EXPECT_NE(ErrorOf([&] { t.CreateTable({{"big", ftString, 70000, false}}, {}); }), "<none>");
  // Without an AutoInc field the record ID gets a generated name.
  t.CreateTable({{"x", ftInteger, 0, false}}, {});
  ASSERT_EQ(t.OpenTable("", false), otOk);
  EXPECT_EQ(t.AutoIncFieldName().rfind("id", 0), 0u);
  // The marker differs from the 240 stored when the table declares its own AutoInc field.
  EXPECT_EQ(t.Header().autoIncMarker, 252);
}

TEST_F(Tables, EncryptedTablesCodeTheirFieldsAndCheckThePassword) {
  {
    TVellTableOptions o;
    o.password = "tablepw";
    auto t = MakeTable("Enc", o);
    Add(*t, 42, "secret name");
  }
  const auto b = ReadAll(dir_.Path("Enc.dat"));
  const std::string raw(b.begin(), b.end());
  EXPECT_EQ(raw.find("secret name"), std::string::npos);
  EXPECT_EQ(b[278], 1);
  // The check string comes after the header (1085), the field bytes (43), the record ID (4) and
  // the one-byte null map, so its length byte is at 1133.
  EXPECT_EQ(b[1085 + 43 + 4 + 1], 8);  // check string length byte
  TVellDataManager wrong("Enc", *store_);
  // A wrong password is reported as a result, not an exception, and the same manager can try
  // again; an empty password is refused in the same way.
  EXPECT_EQ(wrong.OpenTable("nope", false), otWrongPassword);
  EXPECT_EQ(wrong.OpenTable("", false), otWrongPassword);
  TVellDataManager right("Enc", *store_);
  ASSERT_EQ(right.OpenTable("tablepw", false), otOk);
  EXPECT_EQ(NameAt(right, 0), "secret name");
}

TEST_F(Tables, TablesLiveInsideAContainer) {
  const std::string db = dir_.Path("db.kvb");
  ASSERT_TRUE(TPFSManager::Instance().CreateDatabase(db, "", dfmNormal, false));
  bool ro = false;
  TAbstractPlainFileSystem* c =
      TPFSManager::Instance().GetPFSHandle(db, "", dfmNormal, false, ro, fsmContainer);
  ASSERT_NE(c, nullptr);
  {
    TVellDataManager t("Res", *c);
    t.CreateTable({{"IdRes", ftAutoInc, 0, false}, {"NmRes", ftString, 100, false}}, {});
    ASSERT_EQ(t.OpenTable("", false), otOk);
    for (int i = 0; i < 1000; ++i) {
      std::vector<uint8_t> r = t.NewRecord();
      t.SetRecordID(r.data(), t.NextRecordID());
      t.AppendRecord(r.data());
    }
  }
  // Only the bare table name is listed, without the .dat extension.
  EXPECT_EQ(c->ListTables(".dat"), std::vector<std::string>{"Res"});
  TVellDataManager again("Res", *c);
  ASSERT_EQ(again.OpenTable("", false), otOk);
  EXPECT_EQ(again.RecordCount(), 1000);
  again.RenameTable("Res2");
  EXPECT_TRUE(c->FileExists("Res2.dat"));
  TVellDataManager renamed("Res2", *c);
  // Deletes by name without opening the table first, and the index file must go along with the
  // record file.
  renamed.DeleteTable();
  EXPECT_FALSE(c->FileExists("Res2.dat"));
  EXPECT_FALSE(c->FileExists("Res2.idx"));
}

// Files whose names end in `suffix` open for reading only, as files
// without write permission would (root passes permission bits).
class ReadOnlySuffix : public TOsFiles {
 public:
  // previous_ is initialized before the body installs this object, so it refers to the layer that
  // was active until then. The destructor puts that layer back, so nested instances must end in
  // reverse order.
  explicit ReadOnlySuffix(std::string suffix) : suffix_(std::move(suffix)), previous_(&Current()) {
    SetCurrent(this);
  }
  ~ReadOnlySuffix() override { SetCurrent(previous_); }
  int Open(const std::string& path, int flags, int mode) override {
    // O_RDONLY is no flag bit of its own, so the access mode is masked out and compared. The
    // length test must come first: on a path shorter than the suffix, the unsigned subtraction
    // below would wrap around.
    if ((flags & O_ACCMODE) != O_RDONLY && path.size() >= suffix_.size() &&
        path.compare(path.size() - suffix_.size(), suffix_.size(), suffix_) == 0) {
      errno = EACCES;
      return -1;
    }
    return previous_->Open(path, flags, mode);
  }

 private:
  std::string suffix_;
  TOsFiles* previous_;
};

// A table is written as a whole: when one of its files cannot be written,
// the table opens read-only, reads everything, and no file of it changes.
TEST_F(Tables, OneReadOnlyFileMakesTheTableReadOnly) {
  {
    TVellDataManager t("Parts", *store_);
    t.CreateTable(
        {{"Id", ftAutoInc, 0, false}, {"Name", ftString, 30, false}, {"Memo", ftMemo, 0, false}},
        {}, {}, true);
    ASSERT_EQ(t.OpenTable("", false), otOk);
    for (int i = 0; i < 5; ++i) {
      auto r = t.NewRecord();
      t.SetRecordID(r.data(), t.NextRecordID());
      const int32_t slot = t.AppendRecord(r.data());
      const std::string memo(300, char('a' + i));
      t.WriteBLOBValue(1, slot, reinterpret_cast<const uint8_t*>(memo.data()), memo.size());
    }
  }
  // A garbage tail the writable table would cut off.
  std::vector<uint8_t> dat = ReadAll(dir_.Path("Parts.dat"));
  // Seven bytes are less than a whole record, so the count must still be 5. The tail stays in the
  // snapshots taken below, and cutting it off would show up as a change to the .dat file.
  dat.resize(dat.size() + 7, 0xEE);
  WriteAll(dir_.Path("Parts.dat"), dat);
  const std::vector<std::string> exts = {".dat", ".idx", ".bif", ".bdf"};
  for (const std::string locked : {".idx", ".bif", ".bdf"}) {
    SCOPED_TRACE(locked);
    std::vector<std::vector<uint8_t>> before;
    for (const auto& e : exts) before.push_back(ReadAll(dir_.Path("Parts" + e)));
    {
      // Declared before the manager and therefore destroyed after it, so anything the manager does
      // while closing still meets the locked file.
      ReadOnlySuffix files("Parts" + locked);
      TVellDataManager t("Parts", *store_);
      ASSERT_EQ(t.OpenTable("", false), otOk);
      EXPECT_TRUE(t.ReadOnly());
      ASSERT_EQ(t.RecordCount(), 5);
      const auto memo = t.ReadBLOBValue(1, 4);
      EXPECT_EQ(std::string(memo.begin(), memo.end()), std::string(300, 'e'));
      // Preparing a record still works on a read-only table; the append is what has to throw.
      auto r = t.NewRecord();
      t.SetRecordID(r.data(), t.NextRecordID());
      EXPECT_THROW(t.AppendRecord(r.data()), Exception);
      t.CloseTable();
    }
    for (size_t i = 0; i < exts.size(); ++i)
      EXPECT_EQ(ReadAll(dir_.Path("Parts" + exts[i])), before[i]) << exts[i];
  }
}

}  // namespace
}  // namespace kestro::test

namespace kestro::test {
namespace {

TEST_F(Tables, TruncatedFilesGiveACleanErrorOrARebuild) {
  {
    auto t = std::make_unique<TVellDataManager>("Cut", *store_);
    t->CreateTable(
        {{"Id", ftAutoInc, 0, false}, {"Name", ftString, 30, false}, {"Memo", ftMemo, 0, false}},
        {}, {}, true);
    ASSERT_EQ(t->OpenTable("", false), otOk);
    for (int i = 0; i < 20; ++i) {
      auto r = t->NewRecord();
      t->SetRecordID(r.data(), t->NextRecordID());
      const int32_t slot = t->AppendRecord(r.data());
      const std::string memo(700, char('a' + i));
      t->WriteBLOBValue(1, slot, reinterpret_cast<const uint8_t*>(memo.data()), memo.size());
    }
  }
  for (const char* ext : {".dat", ".idx", ".bif", ".bdf"}) {
    const std::string path = dir_.Path(std::string("Cut") + ext);
    const auto original = ReadAll(path);
    // Tries about 23 evenly spaced lengths, starting with an empty file: 2300 bytes would be cut
    // to 0, 100, 200 and so on up to 2200. The minimum step of 1 keeps the loop moving for files
    // shorter than 23 bytes.
    for (size_t len = 0; len < original.size(); len += std::max<size_t>(1, original.size() / 23)) {
      WriteAll(path, std::vector<uint8_t>(original.begin(), original.begin() + long(len)));
      TVellDataManager t("Cut", *store_);
      try {
        if (t.OpenTable("", true) == otOk) {
          std::vector<uint8_t> r(size_t(t.Layout().recordSize));
          for (int32_t slot = 0; slot < t.RecordCount(); ++slot) {
            t.GetRecord(slot, r.data());
            // Caught per row, so one unreadable memo doesn't keep the remaining rows and the
            // indexes from being tried. Only Exception counts as a clean error; any other
            // exception type escapes and fails the test.
            try {
              t.ReadBLOBValue(1, slot);
            } catch (const Exception&) {
            }
          }
          for (int32_t i = 0; i < int32_t(t.Indexes().size()); ++i) t.Ensure(i);
        }
      } catch (const Exception&) {
      }
    }
    // Puts the full file back, so that the next round cuts a different file while this one has its
    // original bytes.
    WriteAll(path, original);
  }
}

}  // namespace
}  // namespace kestro::test

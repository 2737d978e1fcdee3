/*
 * Opens a database file for reading, checks its container first and then each table found in it,
 * printing one line per finding. The container pass lets every structure claim its pages in one
 * ownership map, then walks the page numbers to compare that map with the free-space maps and to
 * read each owned page. Only afterwards does the file system pass to a store through which the
 * tables are opened. A container that throws ends the check, while a table that throws is reported
 * and the next one follows.
 */
#include "engine/tables/integrity_check.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "engine/common/exception.h"
#include "engine/container/single_file_system.h"
#include "engine/filestores/file_stores.h"
#include "engine/filestores/pfs_manager.h"
#include "engine/tables/data_manager.h"

namespace kestro {
namespace {

class Checker {
 public:
  Checker(std::FILE* out) : out_(out) {}
  void Problem(const std::string& text) {
    std::fprintf(out_, "error: %s\n", text.c_str());
    ++problems_;
  }
  void Warning(const std::string& text) { std::fprintf(out_, "warning: %s\n", text.c_str()); }
  int Problems() const { return problems_; }

  void Container(TVSingleFileSystem& fs);
  void Table(TVellDataManager& t);

 private:
  // Claims a page for an owner. The valid range is 1 to pageCount - 1, so a file of 10 pages
  // accepts 1 to 9. The first claim stays in the map, which lets a later one be reported with both
  // names.
  void Own(int32_t page, const std::string& owner, int32_t pageCount) {
    if (page < 1 || page >= pageCount) {
      Problem(owner + " lists page " + std::to_string(page) + ", outside the file's " +
              std::to_string(pageCount) + " pages");
      return;
    }
    auto [it, fresh] = owners_.emplace(page, owner);
    if (!fresh)
      Problem("page " + std::to_string(page) + " is owned twice: by " + it->second + " and by " +
              owner);
  }
  std::FILE* out_;
  int problems_ = 0;
  // Filled by Own() while the structures are walked, then read by the page walk, so every claim
  // must be made before that walk starts.
  std::map<int32_t, std::string> owners_;
};

void Checker::Container(TVSingleFileSystem& fs) {
  TPageFileManager& pages = fs.PageFile();
  TFreeSpaceManager& space = fs.FreeSpace();
  const int32_t count = pages.PageCount();
  for (int32_t p : space.PFSPages()) Own(p, "the PFS map", count);
  for (int32_t p : space.GAMPages()) {
    Own(p, "the GAM map", count);
    Own(p + 1, "the SGAM map", count);
  }
  // A directory page's check covers its whole items only; the rest of the
  // page keeps what it held before.
  const std::set<int32_t> directoryPages(fs.Directory().Pages().begin(),
                                         fs.Directory().Pages().end());
  // Rounded down to whole items: were a page to hold 1000 bytes and an item 300, the check would
  // cover 900.
  const int32_t directoryBytes =
      pages.DataSize() / int32_t(kDirectoryItemSize) * int32_t(kDirectoryItemSize);
  for (int32_t p : directoryPages) Own(p, "the directory", count);
  const TDIRArray& items = fs.Directory().Items();
  for (int32_t n = 0; n < items.Count(); ++n) {
    const TDirectoryItem& item = items.Item(n);
    if (item.deleted || item.isDirectory) continue;
    const std::string name = "file \"" + TDIRArray::NameOf(item) + "\"";
    // A parent must stand earlier in the list than its child. Testing that first also keeps the
    // lookup of the parent's item within the list; a negative id has no item to look up.
    if (item.parentId >= n || (item.parentId >= 0 && (items.Item(item.parentId).deleted ||
                                                      !items.Item(item.parentId).isDirectory)))
      Problem(name + " has no valid parent directory (" + std::to_string(item.parentId) + ")");
    if (item.firstMapPageNo == -1) {
      // An empty file owns no page at all.
      if (item.size > 0)
        Problem(name + " holds " + std::to_string(item.size) + " bytes but has no page map");
      continue;
    }
    // A page map that cannot be read costs one problem, and the walk goes on with the next file.
    try {
      const TFileMaps& maps = fs.PageMaps().GetMaps(item);
      const int64_t ds = pages.DataSize();
      // Rounds up without adding to the size: with 4000-byte pages, 4000 bytes need 1 page and
      // 4001 need 2. Pages beyond the need are accepted.
      const int64_t needed = item.size <= 0 ? 0 : (item.size - 1) / ds + 1;
      if (int64_t(maps.dataPages.size()) < needed)
        Problem(name + " holds " + std::to_string(item.size) +
                " bytes but its page map lists only " + std::to_string(maps.dataPages.size()) +
                " data pages");
      for (int32_t p : maps.mapPages) Own(p, name + " (page map)", count);
      for (int32_t p : maps.dataPages) Own(p, name, count);
    } catch (const std::exception& e) {
      Problem(name + ": page map cannot be read: " + e.what());
    }
  }
  std::vector<uint8_t> buffer(size_t(pages.DataSize()));
  int64_t lost = 0;
  // Starts at 1 as Own() does. A page without an owner is counted as lost when allocated and is
  // not read in either case.
  for (int32_t p = 1; p < count; ++p) {
    const bool free = space.PageIsFree(p);
    const auto owner = owners_.find(p);
    if (owner == owners_.end()) {
      if (!free) ++lost;
      continue;
    }
    if (free) Problem("page " + std::to_string(p) + " of " + owner->second + " is marked free");
    // Files with their own password are read with its key by their owner;
    // every other page must pass its check value.
    TPageRecord record;
    record.data = buffer.data();
    const bool ofDirectory = directoryPages.count(p) != 0;
    if (!pages.ReadPage(record, p, nullptr, ofDirectory ? directoryBytes : -1))
      Problem("page " + std::to_string(p) + " of " + owner->second + " fails its check (error " +
              std::to_string(pages.LastError()) + ")");
  }
  if (lost > 0)
    Warning(std::to_string(lost) +
            " page(s) allocated but owned by nothing (space lost, no data lost)");
}

// Reads the records first, then the blobs, then the indexes. A record that cannot be read ends the
// table's check, because the index pass reads the same records again.
void Checker::Table(TVellDataManager& t) {
  const std::string name = "table \"" + t.TableName() + "\"";
  const TTableHeader& h = t.Header();
  std::vector<uint8_t> rec(size_t(t.Layout().recordSize));
  for (int32_t slot = 0; slot < t.RecordCount(); ++slot) {
    try {
      t.GetRecord(slot, rec.data());
    } catch (const std::exception& e) {
      Problem(name + ": record " + std::to_string(slot) + " cannot be read: " + e.what());
      return;
    }
  }
  if (h.recordCount < 0) Problem(name + ": negative record count");
  // Blobs: every value reads back and matches its check text.
  for (size_t f = 0; f < t.Fields().size(); ++f) {
    if (!IsBlobType(t.Fields()[f].type)) continue;
    for (int32_t slot = 0; slot < t.RecordCount(); ++slot) {
      try {
        t.ReadBLOBValue(int32_t(f), slot);
      } catch (const std::exception& e) {
        Problem(name + ": blob " + t.Fields()[f].name + " of record " + std::to_string(slot) +
                ": " + e.what());
      }
    }
  }
  // Indexes: each is a permutation of the records in key order.
  t.LoadIndexOrders();
  for (size_t i = 0; i < t.Indexes().size(); ++i) {
    const TIndexHeader& ix = t.Indexes()[i];
    if (!ix.valid) {
      Warning(name + ": index \"" + ix.name +
              "\" was not saved with the last change and is rebuilt on opening");
      continue;
    }
    // The count is compared first because the next loop relies on it: as many entries as records,
    // each in range and none seen twice, make a full permutation.
    if (ix.order.size() != size_t(t.RecordCount())) {
      Problem(name + ": index \"" + ix.name + "\" lists " + std::to_string(ix.order.size()) +
              " of " + std::to_string(t.RecordCount()) + " records");
      continue;
    }
    std::vector<bool> seen(ix.order.size(), false);
    std::vector<uint8_t> prev(rec.size()), cur(rec.size());
    for (size_t k = 0; k < ix.order.size(); ++k) {
      const int32_t slot = ix.order[k];
      if (slot < 0 || size_t(slot) >= seen.size() || seen[size_t(slot)]) {
        Problem(name + ": index \"" + ix.name + "\" lists record " + std::to_string(slot) +
                " wrongly");
        // Stops at the first fault, so one damaged order does not report every later position; the
        // next index is still checked.
        break;
      }
      seen[size_t(slot)] = true;
      t.GetRecord(slot, cur.data());
      // Only a strictly greater predecessor is an error, so records with equal keys may stand in
      // either order.
      if (k > 0 && t.CompareKeys(ix, prev.data(), cur.data()) > 0) {
        Problem(name + ": index \"" + ix.name + "\" is out of key order at position " +
                std::to_string(k));
        break;
      }
      // The record just read becomes the predecessor without a copy; the other buffer is
      // overwritten by the next read.
      prev.swap(cur);
    }
  }
}

}  // namespace

int CheckDatabaseFile(const std::string& fileName, const std::string& password, std::FILE* out) {
  Checker check(out);
  std::unique_ptr<TVSingleFileSystem> fs;
  try {
    // Opened for reading and denying nothing to others, so the file may be in use elsewhere
    // meanwhile.
    fs = std::make_unique<TVSingleFileSystem>(fileName, -1, 8, 4096, password, false,
                                              uint16_t(fmOpenRead | fmShareDenyNone));
    check.Container(*fs);
  } catch (const std::exception& e) {
    check.Problem(std::string("the container cannot be read: ") + e.what());
    return check.Problems();
  }
  std::vector<std::string> tables;
  {
    TVSFSSearchRec rec;
    for (int r = fs->FindFirst("\\*.dat", 0, rec); r == 0; r = fs->FindNext(rec))
      tables.push_back(rec.name);
    // The search is closed while fs still owns the file system; the move into the store below
    // leaves fs null.
    fs->FindClose(rec);
  }
  auto store = std::make_unique<TVSFSPlainFileSystem>(fileName, std::move(fs));
  for (std::string table : tables) {
    // Cuts the four characters of ".dat", so "orders.dat" opens as table "orders". The search
    // pattern ensures they are there.
    table = table.substr(0, table.size() - 4);
    TVellDataManager t(table, *store);
    try {
      const TOpenTableResult r = t.OpenTable(password, true);
      // A table under another password is noted but not counted, so the file can still end with
      // "ok".
      if (r == otWrongPassword) {
        std::fprintf(out, "note: table \"%s\" is encrypted: not checked without its password\n",
                     table.c_str());
        continue;
      }
      if (r != otOk) {
        check.Problem("table \"" + table + "\" cannot be opened (" + std::to_string(int(r)) + ")");
        continue;
      }
      check.Table(t);
      t.CloseTable();
    } catch (const std::exception& e) {
      check.Problem("table \"" + table + "\": " + e.what());
    }
  }
  if (check.Problems() == 0) std::fprintf(out, "ok\n");
  return check.Problems();
}

}  // namespace kestro

/*
 * Keeps the ordered list of data pages of each stored file. On disk the list is a chain of map
 * pages holding 32-bit page numbers, linked through their page headers and found from the
 * directory item's first map page. Lookups read the chain once and then answer from a cache keyed
 * by that first page. Appending and truncating take pages from or return them to the free space
 * manager, rewrite the part of the chain that changed and keep the cache in step.
 */
#include "engine/container/page_map.h"

#include <algorithm>
#include <cstring>

#include "engine/common/exception.h"

namespace kestro {

constexpr size_t kCachedFiles = 100;

TUserFilePageMapManager::TUserFilePageMapManager(TPageFileManager& pages, TFreeSpaceManager& space)
    : pages_(pages), space_(space), ds_(pages.DataSize()), entries_(pages.DataSize() / 4) {}

const TFileMaps& TUserFilePageMapManager::GetMaps(const TDirectoryItem& item) { return Maps(item); }

// The chain's length is worked out from item.size, so the size must agree with the chain whenever
// it is not cached. The reference returned ends when the entry is erased or the cache is cleared.
TFileMaps& TUserFilePageMapManager::Maps(const TDirectoryItem& item) {
  if (item.firstMapPageNo == -1)
    throw Exception("TUserFilePageMapManager.GetMaps - Invalid parameter FileRec.FirstMapPageNo");
  if (auto it = cache_.find(item.firstMapPageNo); it != cache_.end()) return it->second;
  // The cache is emptied whole rather than entry by entry, which also ends references handed out
  // earlier.
  if (cache_.size() > kCachedFiles) cache_.clear();

  TFileMaps maps;
  const int64_t dataCount = DataPageCount(item.size);
  const int64_t mapCount = MapPageCount(dataCount);
  // A chain cannot be longer than the container; a bigger size is damage.
  if (mapCount > pages_.PageCount() || mapCount > pages_.AvailablePages())
    throw Exception("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
  // An empty file may still own its first map page; it is kept so that a later append can use it
  // again.
  if (mapCount == 0) {
    maps.mapPages.push_back(item.firstMapPageNo);
  } else {
    std::vector<int32_t> buf(static_cast<size_t>(entries_));
    TPageRecord rec;
    rec.data = reinterpret_cast<uint8_t*>(buf.data());
    int32_t pageNo = item.firstMapPageNo;
    for (int64_t k = 0; k < mapCount; ++k) {
      if (pageNo == -1)
        throw Exception("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
      if (!pages_.ReadPage(rec, pageNo, nullptr, ds_))
        throw Exception("TUserFilePageMapManager.GetMaps - Error on reading map page.");
      maps.mapPages.push_back(pageNo);
      // The last map page is usually part full: 2500 data pages at 1000 entries a page are taken
      // as 1000, 1000 and 500, and the filler behind them is left out.
      const int64_t take = std::min<int64_t>(entries_, dataCount - int64_t(maps.dataPages.size()));
      maps.dataPages.insert(maps.dataPages.end(), buf.begin(), buf.begin() + take);
      pageNo = rec.header.nextPageNo;
    }
  }
  if (maps.mapPages.front() != item.firstMapPageNo)
    throw Exception("TUserFilePageMapManager.GetMaps - UFPMMap.Items[0] <> FirstMapPageNo");
  return cache_.emplace(item.firstMapPageNo, std::move(maps)).first->second;
}

// Rewrites the chain from the given map page on, leaving earlier ones alone. Unused entries become
// 0 and the last link becomes -1.
void TUserFilePageMapManager::WriteMapChain(const TFileMaps& maps, size_t fromMapIndex) {
  std::vector<int32_t> buf(static_cast<size_t>(entries_));
  for (size_t k = fromMapIndex; k < maps.mapPages.size(); ++k) {
    std::fill(buf.begin(), buf.end(), 0);
    const size_t first = k * size_t(entries_);
    for (size_t i = 0; i < size_t(entries_) && first + i < maps.dataPages.size(); ++i)
      buf[i] = maps.dataPages[first + i];
    TPageRecord rec;
    rec.header.nextPageNo = k + 1 < maps.mapPages.size() ? maps.mapPages[k + 1] : -1;
    rec.header.pageType = ptPageMap;
    rec.data = reinterpret_cast<uint8_t*>(buf.data());
    if (!pages_.WritePage(rec, maps.mapPages[k], nullptr, ds_))
      throw Exception("TUserFilePageMapManager.WriteMapChain - can not save page, pageNo = " +
                      std::to_string(maps.mapPages[k]));
  }
}

// Returns false with lastError_ -17 when space runs out, and raises when a page cannot be written.
// item.size is not changed here, so the caller has to set it to match the longer chain. New pages
// whose index in the file is skipZeroFrom or more are not zeroed.
bool TUserFilePageMapManager::AppendPages(TDirectoryItem& item, int32_t count,
                                          int64_t skipZeroFrom) {
  if (count <= 0) throw Exception("TUserFilePageMapManager.AppendPages - PageCount <= 0.");
  // The cached maps grow in place (a file growing page by page must not
  // copy its whole page list each time); a new file's go to the cache at the end.
  const int32_t oldFirst = item.firstMapPageNo;
  TFileMaps fresh;
  TFileMaps& maps = oldFirst == -1 ? fresh : Maps(item);
  if (oldFirst != -1 && maps.dataPages.empty()) maps.mapPages.resize(1);
  const size_t oldData = maps.dataPages.size();
  const size_t oldMaps = oldFirst == -1 ? 0 : maps.mapPages.size();
  const int64_t wantMaps = MapPageCount(int64_t(oldData) + count);
  std::vector<int32_t> newMaps, newData;
  if (wantMaps > int64_t(oldMaps)) {
    const int32_t hint = oldMaps == 0 ? 1 : maps.mapPages.back() + 1;
    if (!space_.GetPages(int32_t(wantMaps - int64_t(oldMaps)), hint, false, newMaps)) {
      lastError_ = -17;
      return false;
    }
  }
  const int32_t dataHint = oldData == 0 ? 1 : maps.dataPages.back() + 1;
  // True once the file outgrows one extent: with 8 pages an extent, 6 old pages and 3 new ones
  // make 9.
  const bool whole = int64_t(oldData) + count > pages_.Header().extentPageCount;
  if (!space_.GetPages(count, dataHint, whole, newData)) {
    if (!newMaps.empty()) space_.FreePages(newMaps);  // nothing leaks on failure
    lastError_ = -17;
    return false;
  }
  // The new pages join the lists only after both requests succeeded, so a refusal above adds
  // nothing to the cached maps.
  maps.mapPages.resize(oldMaps);
  maps.mapPages.insert(maps.mapPages.end(), newMaps.begin(), newMaps.end());
  maps.dataPages.insert(maps.dataPages.end(), newData.begin(), newData.end());
  try {
    // From the map page that gets the first new entry, or the old last one
    // whose link changes.
    size_t from = oldData / size_t(entries_);
    // If 1000 entries exactly fill one map page, the first new entry belongs to map page 1, yet
    // page 0 must be rewritten as well to link to it.
    if (!newMaps.empty() && oldMaps > 0) from = std::min(from, oldMaps - 1);
    WriteMapChain(maps, from);
    // Zero-filled pages, written in runs of consecutive page numbers.
    constexpr size_t kRun = 256;
    std::vector<uint8_t> zeros;
    std::vector<TPageRecord> recs(kRun);
    for (size_t i = 0; i < newData.size();) {
      if (int64_t(oldData + i) >= skipZeroFrom) break;
      size_t k = 1;
      // Page numbers 10, 11, 12 and 20 make a run of three and a run of one.
      while (k < kRun && i + k < newData.size() && int64_t(oldData + i + k) < skipZeroFrom &&
             newData[i + k] == newData[i] + int32_t(k))
        ++k;
      // Refilled for each run, because WritePages encodes in place and could leave ciphertext
      // instead of zeros.
      zeros.assign(k * size_t(ds_), 0);
      for (size_t r = 0; r < k; ++r) {
        recs[r] = TPageRecord{};
        recs[r].header.nextPageNo = -1;
        recs[r].header.pageType = ptUserData;
        recs[r].data = zeros.data() + r * size_t(ds_);
      }
      if (pages_.WritePages(recs.data(), newData[i], int32_t(k), nullptr) != int32_t(k))
        throw Exception("TUserFilePageMapManager.AppendPages - can not save page, pageNo = " +
                        std::to_string(newData[i]));
      i += k;
    }
  } catch (...) {
    // The maps on disk are the old ones (or half written): read them again.
    if (oldFirst != -1) cache_.erase(oldFirst);
    throw;
  }
  lastError_ = 0;
  if (oldFirst != -1) return true;  // the first map page stays
  item.firstMapPageNo = maps.mapPages.front();
  if (cache_.size() > kCachedFiles) cache_.clear();
  cache_[item.firstMapPageNo] = std::move(maps);
  return true;
}

// Works on a copy of the maps, as the cache entry is erased on the way. With 1000 entries a page,
// cutting 600 of 2500 data pages keeps 1900 and two map pages, and frees the third map page too. A
// count beyond the file's length drops all its data pages.
void TUserFilePageMapManager::DeletePagesFromEOF(TDirectoryItem& item, int32_t count) {
  if (item.firstMapPageNo == -1)
    throw Exception("TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.");
  TFileMaps maps = GetMaps(item);
  if (count <= 0) return;
  const size_t keep =
      maps.dataPages.size() > size_t(count) ? maps.dataPages.size() - size_t(count) : 0;
  const size_t keepMaps = size_t(MapPageCount(int64_t(keep)));
  std::vector<int32_t> freed(maps.dataPages.begin() + keep, maps.dataPages.end());
  if (keepMaps < maps.mapPages.size())
    freed.insert(freed.end(), maps.mapPages.begin() + keepMaps, maps.mapPages.end());
  maps.dataPages.resize(keep);
  maps.mapPages.resize(std::min(keepMaps, maps.mapPages.size()));
  // Erased before anything is written, so after a failure the next lookup reads the chain from
  // disk.
  cache_.erase(item.firstMapPageNo);
  space_.FreePages(freed);
  if (maps.mapPages.empty()) {
    item.firstMapPageNo = -1;
    return;
  }
  // Only the last map page kept needs writing: its link ends the chain and its dropped entries
  // become 0.
  WriteMapChain(maps, maps.mapPages.size() - 1);
  cache_[item.firstMapPageNo] = std::move(maps);
}

}  // namespace kestro

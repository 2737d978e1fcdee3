/*
 * Keeps a container's directory in memory and in a linked chain of pages. TDIRArray holds the
 * items by position, with one index for live items by parent and name and another for deleted
 * slots; TDIRManager loads them and writes them back. Item n belongs to entry n / itemsPerPage_ of
 * pages_list_, so positions must not shift. Load comes first, on an empty manager, since it
 * appends without clearing. WriteItem only marks a page as changed until WriteChangedPages runs,
 * while AddItem writes at once when it has to extend the directory.
 */
#include "engine/container/directory.h"

#include <cstring>

#include "engine/common/exception.h"
#include "engine/common/locale.h"

namespace kestro {

// ---- TDIRArray --------------------------------------------------------------------

std::string TDIRArray::NameOf(const TDirectoryItem& item) {
  return std::string(item.name, strnlen(item.name, sizeof item.name));
}

// Makes names match without regard to case. The key depends on the current locale, so an item must
// be unindexed under the same upper-casing it was indexed with, or Unindex does not find it.
std::string TDIRArray::Key(const std::string& name) { return TVellLocale::Current().Upper(name); }

const TDirectoryItem& TDIRArray::Item(int32_t n) const {
  if (n < 0 || n >= Count())
    throw Exception("TDIRArray.ReadItem - invalid itemNo = " + std::to_string(n));
  return items_[size_t(n)];
}

void TDIRArray::Index(int32_t n) {
  const TDirectoryItem& it = items_[size_t(n)];
  if (it.deleted)
    deleted_.insert(n);
  else
    byParentName_.emplace(std::make_pair(it.parentId, Key(NameOf(it))), n);
}

void TDIRArray::Unindex(int32_t n) {
  const TDirectoryItem& it = items_[size_t(n)];
  if (it.deleted) {
    deleted_.erase(n);
    return;
  }
  // The key is rebuilt from the stored item, so this must run before the item is overwritten.
  // Several items may share one parent and name; the position tells which entry to remove.
  auto range = byParentName_.equal_range({it.parentId, Key(NameOf(it))});
  for (auto i = range.first; i != range.second; ++i) {
    if (i->second == n) {
      byParentName_.erase(i);
      return;
    }
  }
  throw Exception(
      "TDIRArray.UpdateItem - old name position not found. Position = " + std::to_string(n) +
      ", ItemCount = " + std::to_string(Count()) + ", FileName = \"" + NameOf(it) + "\"");
}

void TDIRArray::Append(const TDirectoryItem& item) {
  items_.push_back(item);
  Index(Count() - 1);
}

void TDIRArray::UpdateItem(int32_t n, const TDirectoryItem& item) {
  if (n < 0 || n >= Count())
    throw Exception("TDIRArray.UpdateItem - invalid itemNo = " + std::to_string(n));
  TDirectoryItem& old = items_[size_t(n)];
  // Most updates (a size, a time) keep the name, the parent and the state:
  // the name index stays as it is.
  if (old.deleted == item.deleted && old.parentId == item.parentId &&
      std::memcmp(old.name, item.name, sizeof old.name) == 0) {
    old = item;
    return;
  }
  Unindex(n);
  old = item;
  Index(n);
}

// Deleted items are not in this index, so they are not found. Returns -1 when there is no match.
int32_t TDIRArray::Find(int32_t parent, const std::string& name) const {
  const auto it = byParentName_.find({parent, Key(name)});
  return it == byParentName_.end() ? -1 : it->second;
}

std::vector<int32_t> TDIRArray::Children(int32_t parent) const {
  // An empty name sorts before all others, so the walk starts at the parent's first entry and ends
  // at the next parent.
  std::vector<int32_t> out;
  for (auto it = byParentName_.lower_bound({parent, std::string()});
       it != byParentName_.end() && it->first.first == parent; ++it)
    out.push_back(it->second);
  return out;
}

// ---- TDIRManager ------------------------------------------------------------------

TDIRManager::TDIRManager(TPageFileManager& pages, TFreeSpaceManager& space)
    : pages_(pages), space_(space), itemsPerPage_(pages.DataSize() / int32_t(kDirectoryItemSize)) {}

void TDIRManager::Load() {
  const TContainerHeader& h = pages_.Header();
  // Checks the counts before anything is allocated or read. The product is taken in 64 bits so
  // that large counts cannot overflow it.
  if (int64_t(h.dirItemCount) > int64_t(h.dirPageCount) * itemsPerPage_ ||
      h.dirPageCount > pages_.AvailablePages())
    throw Exception("TDIRManager.Load - can not load page, pageNo = " +
                    std::to_string(h.firstDirPageNo));
  std::vector<uint8_t> buf(size_t(itemsPerPage_) * kDirectoryItemSize);
  TPageRecord rec;
  rec.data = buf.data();
  int32_t pageNo = h.firstDirPageNo;
  // The page count bounds the loop, not an end mark in the chain, so a chain that loops back still
  // ends.
  for (int32_t k = 0; k < h.dirPageCount; ++k) {
    if (!pages_.ReadPage(rec, pageNo, nullptr, int32_t(buf.size())))
      throw Exception("TDIRManager.Load - can not load page, pageNo = " + std::to_string(pageNo));
    pages_list_.push_back(pageNo);
    for (int32_t i = 0; i < itemsPerPage_ && array_.Count() < h.dirItemCount; ++i) {
      TDirectoryItem item;
      std::memcpy(&item, buf.data() + size_t(i) * kDirectoryItemSize, sizeof item);
      item.name[sizeof item.name - 1] = '\0';
      array_.Append(item);
    }
    pageNo = rec.header.nextPageNo;
  }
  openCount_.assign(size_t(array_.Count()), 0);
}

// Rebuilds the whole page from `array_`, leaving slots after the last item zero. `rereadHeader`
// must be true for a page already in the chain, to keep its nextPageNo; a new page has no header
// to read and ends the chain with -1.
void TDIRManager::WriteDirPage(int32_t pageIndex, bool rereadHeader, const char* loadError,
                               const char* saveError) {
  const int32_t pageNo = pages_list_[size_t(pageIndex)];
  TPageRecord rec;
  rec.header.nextPageNo = -1;
  if (rereadHeader && !pages_.ReadPage(rec, pageNo, nullptr, 0))
    throw Exception(std::string(loadError) + std::to_string(pageNo));
  std::vector<uint8_t> buf(size_t(itemsPerPage_) * kDirectoryItemSize, 0);
  const int32_t first = pageIndex * itemsPerPage_;
  for (int32_t i = 0; i < itemsPerPage_ && first + i < array_.Count(); ++i)
    std::memcpy(buf.data() + size_t(i) * kDirectoryItemSize, &array_.Item(first + i),
                kDirectoryItemSize);
  rec.header.pageType = ptDirectory;
  rec.header.encryptionType = pages_.Encrypted() ? 1 : 0;
  rec.header.checkType = 0;
  rec.data = buf.data();
  if (!pages_.WritePage(rec, pageNo, nullptr, int32_t(buf.size())))
    throw Exception(std::string(saveError) + std::to_string(pageNo));
}

void TDIRManager::WriteItem(int32_t n, const TDirectoryItem& item) {
  array_.UpdateItem(n, item);
  // With 10 items per page, item 23 marks page index 2. The set holds each page once, so several
  // updates to a page cost one write.
  changedPages_.insert(n / itemsPerPage_);
}

void TDIRManager::WriteChangedPages() {
  while (!changedPages_.empty()) {
    const int32_t page = *changedPages_.begin();
    WriteDirPage(page, true, "TDIRManager.WriteItem - can not load  page, pageNo = ",
                 "TDIRManager.WriteItem - can not save page, pageNo = ");
    changedPages_.erase(changedPages_.begin());  // a failed page stays for the next try
  }
}

int32_t TDIRManager::AddItem(const TDirectoryItem& item) {
  // Reusing a deleted slot leaves the item and page counts alone, so the header is not saved. The
  // item reaches its page with the next WriteChangedPages.
  if (const int32_t slot = array_.FirstDeleted(); slot >= 0) {
    WriteItem(slot, item);
    return slot;
  }
  TContainerHeader& h = pages_.Header();
  // True when every slot is taken, and also for an empty directory, where both sides are 0. If no
  // page can be had, the method returns -1 before any count or list has changed.
  if (int64_t(h.dirPageCount) * itemsPerPage_ == h.dirItemCount) {
    std::vector<int32_t> got;
    const int32_t hint = pages_list_.empty() ? h.firstExtentPageNo : pages_list_.back();
    const bool whole = h.dirPageCount > DirectoryWholeExtentThreshold();
    if (!space_.GetPages(1, hint, whole, got)) {
      lastError_ = -17;
      return -1;
    }
    if (!pages_list_.empty()) {
      const int32_t last = pages_list_.back();
      TPageRecord rec;
      if (!pages_.ReadPage(rec, last, nullptr, 0))
        throw Exception("TDIRManager.AddItem - can not load last page, pageNo = " +
                        std::to_string(last));
      // Links the old last page to the new one; without this, Load could not reach the new page.
      rec.header.nextPageNo = got[0];
      if (!pages_.WritePage(rec, last, nullptr, 0))
        throw Exception("TDIRManager.AddItem - can not save last page, pageNo = " +
                        std::to_string(last));
    } else {
      h.firstDirPageNo = got[0];
    }
    pages_list_.push_back(got[0]);
    ++h.dirPageCount;
  }
  ++h.dirItemCount;
  array_.Append(item);
  openCount_.push_back(0);
  const int32_t n = array_.Count() - 1;
  // WriteDirPage copies from `array_`, so the item is appended first. With 10 items per page, item
  // 20 opens a new page (20 % 10 = 0) and no header is reread; item 21 rereads it to keep the
  // link.
  WriteDirPage(int32_t(pages_list_.size()) - 1, n % itemsPerPage_ != 0,
               "TDIRManager.AddItem - can not load  page, pageNo = ",
               "TDIRManager.AddItem - can not save page, pageNo = ");
  // Saved after the page, so the stored counts do not cover an item whose page write failed.
  pages_.SaveHeader();
  return n;
}

}  // namespace kestro

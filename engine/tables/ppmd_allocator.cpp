#include "engine/tables/ppmd_allocator.h"

#include <array>
#include <cstring>

namespace kestro {
namespace {

// Block sizes of the 38 lists: 1..4 units by 1, to 12 by 2, to 24 by 3,
// to 128 by 4.
struct TSizeTables {
  std::array<uint8_t, TPpmdAllocator::kIndexes> indexToUnits{};
  std::array<uint8_t, 128> unitsToIndex{};
  constexpr TSizeTables() {
    unsigned k = 0;
    for (unsigned i = 0; i < TPpmdAllocator::kIndexes; ++i) {
      unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
      do unitsToIndex[k++] = uint8_t(i);
      while (--step);
      indexToUnits[i] = uint8_t(k);
    }
  }
};
constexpr TSizeTables kSizes;

// A free block's first unit: the size and the list links. A used block's
// first two bytes never read 0xFFFF (a context's statistics count is at
// most 256, a symbol's frequency stays below 255).
constexpr uint16_t kFreeStamp = 0xFFFF;

}  // namespace

struct TPpmdAllocator::TNode {
  uint16_t stamp;
  uint16_t units;
  uint32_t next;
  uint32_t prev;
};
unsigned TPpmdAllocator::UnitsToIndex(unsigned units) { return kSizes.unitsToIndex[units - 1]; }
unsigned TPpmdAllocator::IndexToUnits(unsigned index) { return kSizes.indexToUnits[index]; }

TPpmdAllocator::TPpmdAllocator(uint32_t size)
    : size_(size & ~3u), base_(new uint8_t[size_ + kUnitSize]) {
  // A unit past the end that never looks free, so gluing stops there.
  std::memset(base_.get() + size_, 0, kUnitSize);
  Restart();
}

void TPpmdAllocator::Restart() {
  std::memset(freeList_, 0, sizeof freeList_);
  text_ = 0;
  hiUnit_ = size_;
  loUnit_ = unitsStart_ = hiUnit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glueCount_ = 0;
}

void TPpmdAllocator::InsertNode(uint32_t block, unsigned index) {
  Node(block)->next = freeList_[index];
  freeList_[index] = block;
}

uint32_t TPpmdAllocator::RemoveNode(unsigned index) {
  const uint32_t block = freeList_[index];
  freeList_[index] = Node(block)->next;
  return block;
}

void TPpmdAllocator::SplitBlock(uint32_t block, unsigned oldIndex, unsigned newIndex) {
  unsigned rest = IndexToUnits(oldIndex) - IndexToUnits(newIndex);
  uint32_t p = block + IndexToUnits(newIndex) * kUnitSize;
  unsigned i = UnitsToIndex(rest);
  if (IndexToUnits(i) != rest) {
    InsertNode(p, --i);
    p += IndexToUnits(i) * kUnitSize;
    rest -= IndexToUnits(i);
  }
  InsertNode(p, UnitsToIndex(rest));
}

void TPpmdAllocator::GlueFreeBlocks() {
  glueCount_ = 255;
  // The unused gap between the two ends is in no list: its first unit must
  // not look free to the block below it.
  if (loUnit_ != hiUnit_) Node(loUnit_)->stamp = 0;

  // Every free block, marked with its size, in one doubly linked list.
  uint32_t head = 0;
  for (unsigned i = 0; i < kIndexes; ++i) {
    for (uint32_t n = freeList_[i]; n != 0;) {
      TNode* node = Node(n);
      const uint32_t next = node->next;
      node->stamp = kFreeStamp;
      node->units = uint16_t(IndexToUnits(i));
      node->next = head;
      node->prev = 0;
      if (head != 0) Node(head)->prev = n;
      head = n;
      n = next;
    }
    freeList_[i] = 0;
  }

  // Each block swallows the free blocks that follow it in memory.
  for (uint32_t n = head; n != 0; n = Node(n)->next) {
    TNode* node = Node(n);
    for (;;) {
      const uint32_t after = n + node->units * kUnitSize;
      TNode* follower = Node(after);
      if (follower->stamp != kFreeStamp || node->units + follower->units >= 0x10000) break;
      if (follower->prev != 0)
        Node(follower->prev)->next = follower->next;
      else
        head = follower->next;
      if (follower->next != 0) Node(follower->next)->prev = follower->prev;
      follower->stamp = 0;
      node->units = uint16_t(node->units + follower->units);
    }
  }

  // Back into the lists, cut into sizes they hold.
  for (uint32_t n = head; n != 0;) {
    const uint32_t next = Node(n)->next;
    unsigned units = Node(n)->units;
    uint32_t p = n;
    for (; units > 128; units -= 128, p += 128 * kUnitSize) InsertNode(p, kIndexes - 1);
    unsigned i = UnitsToIndex(units);
    if (IndexToUnits(i) != units) {
      const unsigned k = units - IndexToUnits(--i);
      InsertNode(p + (units - k) * kUnitSize, k - 1);
    }
    InsertNode(p, i);
    n = next;
  }
}

uint32_t TPpmdAllocator::AllocUnitsRare(unsigned index) {
  if (glueCount_ == 0) {
    GlueFreeBlocks();
    if (freeList_[index] != 0) return RemoveNode(index);
  }
  unsigned i = index;
  do {
    if (++i == kIndexes) {
      // No larger block either: take the units from the top of the text.
      const uint32_t bytes = IndexToUnits(index) * kUnitSize;
      --glueCount_;
      return unitsStart_ - text_ > bytes ? (unitsStart_ -= bytes) : 0;
    }
  } while (freeList_[i] == 0);
  const uint32_t block = RemoveNode(i);
  SplitBlock(block, i, index);
  return block;
}

uint32_t TPpmdAllocator::AllocContext() {
  if (hiUnit_ != loUnit_) return hiUnit_ -= kUnitSize;
  if (freeList_[0] != 0) return RemoveNode(0);
  return AllocUnitsRare(0);
}

uint32_t TPpmdAllocator::AllocUnits(unsigned units) {
  const unsigned index = UnitsToIndex(units);
  if (freeList_[index] != 0) return RemoveNode(index);
  const uint32_t bytes = IndexToUnits(index) * kUnitSize;
  if (hiUnit_ - loUnit_ >= bytes) {
    const uint32_t block = loUnit_;
    loUnit_ += bytes;
    return block;
  }
  return AllocUnitsRare(index);
}

uint32_t TPpmdAllocator::ExpandUnits(uint32_t old, unsigned oldUnits) {
  const unsigned i0 = UnitsToIndex(oldUnits), i1 = UnitsToIndex(oldUnits + 1);
  if (i0 == i1) return old;
  const uint32_t block = AllocUnits(oldUnits + 1);
  if (block != 0) {
    std::memcpy(base_.get() + block, base_.get() + old, oldUnits * kUnitSize);
    InsertNode(old, i0);
  }
  return block;
}

uint32_t TPpmdAllocator::ShrinkUnits(uint32_t old, unsigned oldUnits, unsigned newUnits) {
  const unsigned i0 = UnitsToIndex(oldUnits), i1 = UnitsToIndex(newUnits);
  if (i0 == i1) return old;
  if (freeList_[i1] != 0) {
    const uint32_t block = RemoveNode(i1);
    std::memcpy(base_.get() + block, base_.get() + old, newUnits * kUnitSize);
    InsertNode(old, i0);
    return block;
  }
  SplitBlock(old, i0, i1);
  return old;
}

}  // namespace kestro

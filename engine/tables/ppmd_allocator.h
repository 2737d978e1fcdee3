#pragma once

#include <cstdint>
#include <memory>

namespace kestro {

// The PPMd model's memory: one block of the model's size holding the text
// of the symbols seen (growing up from the start) and, in the upper seven
// eighths, units of 12 bytes: contexts taken from the top down, statistics
// from the bottom up, freed runs kept in 38 lists by size and glued back
// together when a list runs dry. References are byte offsets into the
// block; 0 is no reference (the text's first byte is never referenced).
class TPpmdAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr unsigned kIndexes = 38;

  explicit TPpmdAllocator(uint32_t size);

  // Everything free again, the text empty.
  void Restart();

  uint8_t* Base() const { return base_.get(); }
  template <typename T>
  T* At(uint32_t ref) const {
    return reinterpret_cast<T*>(base_.get() + ref);
  }
  uint32_t RefOf(const void* p) const {
    return uint32_t(static_cast<const uint8_t*>(p) - base_.get());
  }

  // 0 when the memory is full: the model then restarts.
  uint32_t AllocContext();
  uint32_t AllocUnits(unsigned units);
  uint32_t ExpandUnits(uint32_t old, unsigned oldUnits);
  uint32_t ShrinkUnits(uint32_t old, unsigned oldUnits, unsigned newUnits);
  void FreeUnits(uint32_t block, unsigned units) { InsertNode(block, UnitsToIndex(units)); }

  // The text: false when it has reached the units, which also restarts.
  bool AppendText(uint8_t symbol) {
    base_[text_++] = symbol;
    return text_ < unitsStart_;
  }
  void DropLastText() { --text_; }
  uint32_t TextEnd() const { return text_; }

 private:
  struct TNode;

  static unsigned UnitsToIndex(unsigned units);
  static unsigned IndexToUnits(unsigned index);
  TNode* Node(uint32_t ref) const { return At<TNode>(ref); }
  void InsertNode(uint32_t block, unsigned index);
  uint32_t RemoveNode(unsigned index);
  void SplitBlock(uint32_t block, unsigned oldIndex, unsigned newIndex);
  void GlueFreeBlocks();
  uint32_t AllocUnitsRare(unsigned index);

  uint32_t size_;
  std::unique_ptr<uint8_t[]> base_;
  uint32_t text_ = 0, unitsStart_ = 0, loUnit_ = 0, hiUnit_ = 0;
  unsigned glueCount_ = 0;
  uint32_t freeList_[kIndexes] = {};
};

}  // namespace kestro

// TSteppedSort: a stable merge sort done a little at a time, for work
// spread over a program's idle moments. Each Step moves about the items it
// is asked to and returns; between steps the sort holds its own copy of the
// items and touches nothing else, so a step can stop anywhere.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

#include "engine/common/huge_pages.h"

namespace kestro {

template <typename T, typename Less>
class TSteppedSort {
 public:
  TSteppedSort(THugeArray<T>&& items, Less less)
      : from_(std::move(items)), to_(from_.size()), less_(std::move(less)) {}

  // Sorts on for about `work` item moves; true once sorted.
  bool Step(size_t work) {
    const size_t n = from_.size();
    while (work > 0 && !Done()) {
      if (width_ == 0) {
        // Short runs sorted in place first, one run a time.
        const size_t end = std::min(lo_ + kRun, n);
        std::stable_sort(from_.begin() + lo_, from_.begin() + end, less_);
        work -= std::min(work, end - lo_);
        lo_ = end;
        if (lo_ == n) NextPass(kRun);
        continue;
      }
      // Then runs merged pairwise, a pass at a time, from one array into
      // the other; a merge can stop at any item.
      const size_t mid = std::min(lo_ + width_, n), hi = std::min(lo_ + 2 * width_, n);
      size_t moves = 0;
      while (moves < work && out_ < hi) {
        const bool left = j_ == hi || (i_ < mid && !less_(from_[j_], from_[i_]));
        to_[out_++] = left ? from_[i_++] : from_[j_++];
        ++moves;
      }
      work -= moves;
      if (out_ < hi) continue;
      lo_ = hi;
      i_ = lo_;
      j_ = std::min(lo_ + width_, n);
      if (lo_ == n) {
        from_.swap(to_);
        NextPass(2 * width_);
      }
    }
    return Done();
  }
  bool Done() const { return width_ >= from_.size() && width_ > 0; }
  // The sorted items, once Done.
  const THugeArray<T>& Items() const { return from_; }

 private:
  static constexpr size_t kRun = 512;
  void NextPass(size_t width) {
    width_ = width;
    lo_ = out_ = i_ = 0;
    j_ = std::min(width_, from_.size());
  }

  THugeArray<T> from_, to_;
  Less less_;
  size_t width_ = 0;  // of the sorted runs being merged; 0 while they are made
  size_t lo_ = 0;     // the first item of the pair of runs being merged
  size_t out_ = 0, i_ = 0, j_ = 0;
};

}  // namespace kestro

// An array held in chunks of about a thousand values, for long arrays that
// take inserts and erases anywhere (index orders): a change in the middle
// moves at most one chunk and shifts one start per chunk, where a flat array
// would move everything after it. A read by position finds its chunk by a
// binary search over the chunk starts; an iterator walks a chunk directly.
//
// A chunk holds at most 2 * kChunk values (it splits past that); one that
// falls under kChunk / 2 joins a neighbour when the two fit in one. No chunk
// is empty; an empty array holds none. Not thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/common/allocator_policy.h"

namespace kestro {

template <typename T, size_t kChunk = 1024>
class TChunkedArray {
  static_assert(kChunk >= 2);

 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const_iterator(const TChunkedArray* array, size_t pos) : a_(array), pos_(pos) { Place(); }

    reference operator*() const { return a_->chunks_[chunk_][offset_]; }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type d) const { return *(*this + d); }
    const_iterator& operator++() {
      ++pos_;
      if (++offset_ == a_->chunks_[chunk_].size()) ++chunk_, offset_ = 0;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    const_iterator& operator--() {
      --pos_;
      if (offset_ == 0)
        offset_ = a_->chunks_[--chunk_].size() - 1;
      else
        --offset_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator was = *this;
      --*this;
      return was;
    }
    const_iterator& operator+=(difference_type d) {
      pos_ = size_t(difference_type(pos_) + d);
      Place();
      return *this;
    }
    const_iterator& operator-=(difference_type d) { return *this += -d; }
    friend const_iterator operator+(const_iterator i, difference_type d) { return i += d; }
    friend const_iterator operator+(difference_type d, const_iterator i) { return i += d; }
    friend const_iterator operator-(const_iterator i, difference_type d) { return i -= d; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return difference_type(a.pos_) - difference_type(b.pos_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.pos_ == b.pos_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.pos_ <=> b.pos_;
    }

   private:
    void Place() {
      if (a_ == nullptr) return;
      if (pos_ >= a_->size_) {
        chunk_ = a_->chunks_.size(), offset_ = 0;
        return;
      }
      std::tie(chunk_, offset_) = a_->Locate(pos_);
    }
    const TChunkedArray* a_ = nullptr;
    size_t pos_ = 0, chunk_ = 0, offset_ = 0;
  };
  using iterator = const_iterator;
  using value_type = T;
  using size_type = size_t;

  TChunkedArray() = default;
  explicit TChunkedArray(std::vector<T> values) { assign(std::move(values)); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }

  const T& operator[](size_t pos) const {
    const auto [c, o] = Locate(pos);
    return chunks_[c][o];
  }
  T& operator[](size_t pos) {
    const auto [c, o] = Locate(pos);
    return chunks_[c][o];
  }

  void insert(size_t pos, T value) {
    if (chunks_.empty()) {
      chunks_.emplace_back(1, std::move(value));
      starts_.push_back(0);
      size_ = 1;
      return;
    }
    size_t c, o;
    if (pos >= size_)
      c = chunks_.size() - 1, o = chunks_[c].size();
    else
      std::tie(c, o) = Locate(pos);
    chunks_[c].insert(chunks_[c].begin() + std::ptrdiff_t(o), std::move(value));
    ++size_;
    for (size_t k = c + 1; k < starts_.size(); ++k) ++starts_[k];
    if (chunks_[c].size() > 2 * kChunk) Split(c);
  }

  void erase(size_t pos) {
    const auto [c, o] = Locate(pos);
    chunks_[c].erase(chunks_[c].begin() + std::ptrdiff_t(o));
    --size_;
    for (size_t k = c + 1; k < starts_.size(); ++k) --starts_[k];
    if (size_ == 0) {
      clear();
      return;
    }
    // A chunk grown small joins a neighbour when the two fit in one.
    if (chunks_[c].size() < kChunk / 2 && chunks_.size() > 1) {
      const size_t a = c + 1 < chunks_.size() ? c : c - 1;
      if (chunks_[a].size() + chunks_[a + 1].size() <= 2 * kChunk) Join(a);
    }
  }

  // Empties the array and gives its memory back.
  void clear() {
    std::vector<std::vector<T>>().swap(chunks_);
    std::vector<size_t>().swap(starts_);
    size_ = 0;
  }

  void assign(std::vector<T> values) {
    clear();
    size_ = values.size();
    if (values.empty()) return;
    if (values.size() <= 2 * kChunk) {
      chunks_.push_back(std::move(values));
      starts_.push_back(0);
      return;
    }
    for (size_t at = 0; at < values.size(); at += kChunk) {
      AdviseHeapHugePages();  // a long array is built in huge pages
      const size_t end = std::min(values.size(), at + kChunk);
      starts_.push_back(at);
      chunks_.emplace_back(values.begin() + std::ptrdiff_t(at),
                           values.begin() + std::ptrdiff_t(end));
    }
  }

  // `n` values written straight into the chunks, piece by piece, by
  // `fill(T* out, size_t count)` (no flat copy first). If `fill` raises, the
  // pieces written so far stay.
  template <typename Fill>
  void assign(size_t n, Fill fill) {
    clear();
    const size_t piece = n <= 2 * kChunk ? n : kChunk;
    for (size_t at = 0; at < n; at += piece) {
      const size_t count = std::min(piece, n - at);
      AdviseHeapHugePages();  // a long array is built in huge pages
      std::vector<T> chunk(count);
      fill(chunk.data(), count);
      starts_.push_back(at);
      chunks_.push_back(std::move(chunk));
      size_ += count;
    }
  }

  // Keeps, in order, the values for which `keep(position, value)` holds (it
  // may change the value it keeps), in one pass over the chunks.
  template <typename Keep>
  void KeepIf(Keep keep) {
    size_t pos = 0;
    for (auto& c : chunks_) {
      auto out = c.begin();
      for (auto& v : c)
        if (keep(pos++, v)) *out++ = std::move(v);
      c.erase(out, c.end());
    }
    std::erase_if(chunks_, [](const std::vector<T>& c) { return c.empty(); });
    size_ = 0;
    starts_.clear();
    for (const auto& c : chunks_) starts_.push_back(size_), size_ += c.size();
    // Chunks left mostly empty are cut again.
    if (size_ == 0)
      clear();
    else if (chunks_.size() > 1 && size_ < chunks_.size() * kChunk / 2)
      assign(Flat());
  }

  // The first position whose value is not less (LowerBound) or is greater
  // (UpperBound) than `value`, in an array sorted ascending.
  size_t LowerBound(const T& value) const {
    return PartitionPoint([&](const T& v) { return v < value; });
  }
  size_t UpperBound(const T& value) const {
    return PartitionPoint([&](const T& v) { return !(value < v); });
  }
  // The first position where `pred` stops holding, when it holds for a
  // leading run of the values only: a search over the chunks' last values,
  // then within one chunk (as many tests as a search of a flat array).
  template <typename Pred>
  size_t PartitionPoint(Pred pred) const {
    // Values appended in order (record IDs, counters) land past the last:
    // one test instead of a search.
    if (chunks_.empty() || pred(chunks_.back().back())) return size_;
    const auto c = std::partition_point(chunks_.begin(), chunks_.end(),
                                        [&](const std::vector<T>& v) { return pred(v.back()); });
    if (c == chunks_.end()) return size_;
    return starts_[size_t(c - chunks_.begin())] +
           size_t(std::partition_point(c->begin(), c->end(), pred) - c->begin());
  }

  // Calls f(const T* values, size_t count) for each chunk, in order.
  template <typename F>
  void ForEachRun(F&& f) const {
    for (const auto& c : chunks_) f(c.data(), c.size());
  }

  std::vector<T> Flat() const {
    std::vector<T> out;
    out.reserve(size_);
    for (const auto& c : chunks_) out.insert(out.end(), c.begin(), c.end());
    return out;
  }
  // A flat copy.
  operator std::vector<T>() const { return Flat(); }

  friend bool operator==(const TChunkedArray& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::equal(b.begin(), b.end(), a.begin());
  }
  friend bool operator==(const TChunkedArray& a, const TChunkedArray& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

  size_t ChunkCount() const { return chunks_.size(); }

 private:
  // The chunk holding position `pos` (< size) and the offset in it.
  std::pair<size_t, size_t> Locate(size_t pos) const {
    if (chunks_.size() == 1) return {0, pos};
    const size_t c =
        size_t(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
    return {c, pos - starts_[c]};
  }

  void Split(size_t c) {
    std::vector<T>& full = chunks_[c];
    const size_t half = full.size() / 2;
    std::vector<T> upper(full.begin() + std::ptrdiff_t(half), full.end());
    full.resize(half);
    chunks_.insert(chunks_.begin() + std::ptrdiff_t(c + 1), std::move(upper));
    starts_.insert(starts_.begin() + std::ptrdiff_t(c + 1), starts_[c] + half);
  }

  void Join(size_t a) {
    std::vector<T>& next = chunks_[a + 1];
    chunks_[a].insert(chunks_[a].end(), next.begin(), next.end());
    chunks_.erase(chunks_.begin() + std::ptrdiff_t(a + 1));
    starts_.erase(starts_.begin() + std::ptrdiff_t(a + 1));
  }

  std::vector<std::vector<T>> chunks_;
  std::vector<size_t> starts_;  // position of each chunk's first value
  size_t size_ = 0;
};

}  // namespace kestro

/*
 * Holds a chunked array to the behaviour of a plain std::vector. The tests apply the same change
 * to both and pass them to ExpectSame, which compares them through indexing, a flat copy and
 * iterators. Small chunks make a few hundred values cross many chunk borders, and bounds on
 * ChunkCount check that chunks stay reasonably full. Searches, filtering in place and filling in
 * pieces are compared in the same way.
 */
#include "engine/common/chunked_array.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace kestro {
namespace {

// Chunks of 4 to 16 values, so a few hundred changes split and join many.
using Small = TChunkedArray<int, 8>;

// The size is compared first because the loops index the array by the model's length. A failing
// ASSERT leaves only this helper, so the calling test goes on.
void ExpectSame(const Small& a, const std::vector<int>& model) {
  ASSERT_EQ(a.size(), model.size());
  ASSERT_EQ(a.Flat(), model);
  for (size_t p = 0; p < model.size(); ++p) ASSERT_EQ(a[p], model[p]) << "at " << p;
  // Iterators walk chunk by chunk, both ways, and jump.
  ASSERT_TRUE(std::equal(model.begin(), model.end(), a.begin(), a.end()));
  ASSERT_TRUE(std::equal(model.rbegin(), model.rend(), std::make_reverse_iterator(a.end()),
                         std::make_reverse_iterator(a.begin())));
  for (size_t p = 0; p < model.size(); p += 3)
    ASSERT_EQ(*(a.begin() + std::ptrdiff_t(p)), model[p]);
  ASSERT_EQ(a.end() - a.begin(), std::ptrdiff_t(model.size()));
}

TEST(ChunkedArray, InsertsEraseAndWritesAnywhereAsAFlatArrayDoes) {
  // A fixed seed repeats the same sequence of changes in each run.
  std::mt19937 rnd(11);
  Small a;
  std::vector<int> model;
  for (int step = 0; step < 4000; ++step) {
    // The position may equal the size, which makes the insert an append.
    const size_t at = model.empty() ? 0 : rnd() % (model.size() + 1);
    const uint32_t what = rnd() % 10;
    // Six steps in ten insert and three erase, so the array grows to roughly 1200 values over the
    // 4000 steps.
    if (what < 6 || model.empty()) {
      a.insert(at, step);
      model.insert(model.begin() + std::ptrdiff_t(at), step);
    } else if (what < 9) {
      // The remainder turns the position one past the end, valid only for an insert, into 0.
      const size_t p = at % model.size();
      a.erase(p);
      model.erase(model.begin() + std::ptrdiff_t(p));
    } else {
      const size_t p = at % model.size();
      a[p] = -step;
      model[p] = -step;
    }
    if (step % 97 == 0) ExpectSame(a, model);
  }
  ExpectSame(a, model);
  EXPECT_GT(a.ChunkCount(), model.size() / 16);
  // Erasing everything leaves no chunk behind.
  while (!model.empty()) {
    const size_t p = rnd() % model.size();
    a.erase(p);
    model.erase(model.begin() + std::ptrdiff_t(p));
    // Chunks of at least 4 values allow size / 4 of them, and the extra one is for a last chunk
    // holding fewer.
    EXPECT_LE(a.ChunkCount(), model.size() / 4 + 1);
  }
  ExpectSame(a, model);
  EXPECT_EQ(a.ChunkCount(), 0u);
  EXPECT_TRUE(a.begin() == a.end());
}

TEST(ChunkedArray, SearchesASortedArrayAcrossChunks) {
  std::vector<int> model;
  // Multiples of 4 are left out, so the searches also meet absent values. The array holds 75 * 6 =
  // 450 values.
  for (int v = 0; v < 300; ++v)
    for (int k = 0; k < v % 4; ++k) model.push_back(v);  // runs of 0 to 3 equal values
  const Small a(model);
  ExpectSame(a, model);
  // The range passes both ends of the data, 1 to 299. For 3, one 1 and two 2s come before, so the
  // lower bound is 3 and the upper bound 6.
  for (int v = -1; v <= 301; ++v) {
    EXPECT_EQ(a.LowerBound(v),
              size_t(std::lower_bound(model.begin(), model.end(), v) - model.begin()));
    EXPECT_EQ(a.UpperBound(v),
              size_t(std::upper_bound(model.begin(), model.end(), v) - model.begin()));
    EXPECT_EQ(size_t(std::lower_bound(a.begin(), a.end(), v) - a.begin()), a.LowerBound(v));
  }
  EXPECT_EQ(Small().LowerBound(5), 0u);
  std::vector<int> runs;
  a.ForEachRun(
      [&](const int* values, size_t count) { runs.insert(runs.end(), values, values + count); });
  EXPECT_EQ(runs, model);
}

// Keeping some values (changing the kept ones) in one pass gives what the
// same filter gives over a flat array, and the array takes changes after.
TEST(ChunkedArray, KeepsTheValuesAFilterKeepsInOnePass) {
  struct Case {
    const char* what;
    bool (*keep)(size_t position, int value);
  };
  const Case cases[] = {
      {"all", [](size_t, int) { return true; }},
      {"none", [](size_t, int) { return false; }},
      {"every third position", [](size_t p, int) { return p % 3 == 0; }},
      {"one long run gone", [](size_t p, int) { return p < 20 || p > 150; }},
      {"odd values", [](size_t, int v) { return v % 2 != 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> model(200);
    for (size_t i = 0; i < model.size(); ++i) model[i] = int(i * 37 % 101);
    Small a(model);
    // The filter decides on the old value before negating it through the reference, and p counts
    // positions in the array as it was before anything was dropped.
    a.KeepIf([&](size_t p, int& v) {
      if (!c.keep(p, v)) return false;
      v = -v;
      return true;
    });
    std::vector<int> kept;
    for (size_t p = 0; p < model.size(); ++p)
      if (c.keep(p, model[p])) kept.push_back(-model[p]);
    ExpectSame(a, kept);
    EXPECT_LE(a.ChunkCount(), kept.size() / 4 + 1);
    // After the filter that keeps nothing, this inserts at 0 into an empty array.
    a.insert(kept.size() / 2, 7);
    kept.insert(kept.begin() + std::ptrdiff_t(kept.size() / 2), 7);
    ExpectSame(a, kept);
  }
}

// Filled piece by piece: the same array as one built from a flat copy, for
// one chunk and for many; a fill that raises keeps the pieces before it.
TEST(ChunkedArray, FilledPieceByPieceIsTheSameArray) {
  // The sizes cover no values, a partly filled chunk, exactly 16 values, one more than a chunk can
  // hold, and many chunks.
  for (size_t n : {0u, 5u, 16u, 17u, 100u}) {
    std::vector<int> model(n);
    for (size_t i = 0; i < n; ++i) model[i] = int(i * 7 % 13);
    Small a;
    size_t next = 0;
    // The index next runs on across calls, so the pieces must be asked for in order.
    a.assign(n, [&](int* out, size_t count) {
      for (size_t i = 0; i < count; ++i) out[i] = model[next++];
    });
    ExpectSame(a, model);
    a.insert(n / 2, -1);
    model.insert(model.begin() + std::ptrdiff_t(n / 2), -1);
    ExpectSame(a, model);
  }
  Small a;
  size_t pieces = 0;
  EXPECT_THROW(a.assign(40,
                        [&](int* out, size_t count) {
                          if (++pieces == 3) throw std::runtime_error("short read");
                          std::fill(out, out + count, 1);
                        }),
               std::runtime_error);
  // The third call raises before writing, and the two finished pieces hold 16 of the 40 values.
  ExpectSame(a, std::vector<int>(16, 1));
}

}  // namespace
}  // namespace kestro

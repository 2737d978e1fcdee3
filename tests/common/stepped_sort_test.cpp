/*
 * Sorts random items with TSteppedSort in steps of random size and compares each result with
 * std::stable_sort.
 */
#include "engine/common/stepped_sort.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace kestro::test {
namespace {

struct Item {
  int key;
  int place;  // where it started: equal keys keep this order
};

// Whatever the sizes of the steps, the result is std::stable_sort's.
TEST(SteppedSort, SortsStablyInStepsOfAnySize) {
  // A fixed seed repeats the same items and step sizes on every run.
  std::mt19937 rnd(5);
  for (size_t n : {0, 1, 2, 511, 512, 513, 1024, 1500, 5000}) {
    for (size_t most : {1, 7, 1000, 1000000}) {
      THugeArray<Item> items(n);
      std::vector<Item> expected(n);
      // With only 40 keys, larger arrays hold many equal ones, which is what puts stability to the
      // test.
      for (size_t i = 0; i < n; ++i) expected[i] = items[i] = {int(rnd() % 40), int(i)};
      std::stable_sort(expected.begin(), expected.end(),
                       [](const Item& a, const Item& b) { return a.key < b.key; });
      TSteppedSort sort(std::move(items),
                        [](const Item& a, const Item& b) { return a.key < b.key; });
      // Bounds the unfinished steps, so a sort that stops advancing fails instead of looping
      // forever.
      size_t steps = 0;
      while (!sort.Step(1 + rnd() % most)) ASSERT_LT(++steps, 10 * n + 10);
      ASSERT_TRUE(sort.Done());
      ASSERT_EQ(sort.Items().size(), n);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(sort.Items()[i].key, expected[i].key) << n << " " << most << " at " << i;
        // Keys alone would match even if equal items had changed places.
        ASSERT_EQ(sort.Items()[i].place, expected[i].place) << n << " " << most << " at " << i;
      }
    }
  }
}

}  // namespace
}  // namespace kestro::test

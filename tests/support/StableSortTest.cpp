// The module's stable sort: order of equal keys kept, scratch room from the module.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/CountingAllocator.h"
#include "support/StableSort.h"

namespace vorna::testing {
namespace {

// Sorts items by descending key at sizes from 0 to 1000 and checks that equal keys keep their
// insertion order, which each item's position records, and that the global new count stays put.
class StableSortTest : public RuntimeTest {};

TEST_F(StableSortTest, KeepsTheOrderOfEqualKeysAndUsesNoGlobalNew) {
  struct Item {
    std::uint32_t key;
    std::uint32_t position;
  };
  for (std::uint32_t count : {0u, 1u, 2u, 7u, 64u, 1000u}) {
    Vector<Item> items;
    // 7919 leaves 2 modulo 13, so keys run 0, 2, 4 ... 12, 1, 3 and repeat after 13 items: the
    // sizes 64 and 1000 contain equal keys.
    for (std::uint32_t i = 0; i < count; ++i) items.push_back({(i * 7919u) % 13u, i});
    // Taken after the vector is filled, so the comparison covers the sort alone.
    const std::int64_t before = globalNewCount();
    stableSort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key > b.key; });
    EXPECT_EQ(globalNewCount(), before);
    for (std::size_t i = 1; i < items.size(); ++i) {
      ASSERT_GE(items[i - 1].key, items[i].key) << count;
      if (items[i - 1].key == items[i].key) {
        ASSERT_LT(items[i - 1].position, items[i].position);
      }
    }
  }
}

}  // namespace
}  // namespace vorna::testing

// Red-black trees and the maps built on them: balance, stable record addresses, walks,
// and three-way orders that large keys cannot wrap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/BackendMemory.h"
#include "machine/RedBlackTree.h"
#include "support/MachineBuilder.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using RedBlackTreeTest = testing::BackendTest;

// Exercises red-black trees through word maps and operand tuple maps, which store records ordered
// by a three-way comparison. The helper here collects the keys a walk visits, passing its vector
// through the untyped context pointer, and the tests compare that sequence with the expected one.
// Structural checks run after insertions and removals, and arena block counts show that destroying
// a map returns its memory.
std::vector<std::uint32_t> keysInOrder(BackendState* state, const WordMap* map, std::uint32_t mode) {
  std::vector<std::uint32_t> keys;
  walkRbTree(state, map, mode, [](void* context, void* record) {
    static_cast<std::vector<std::uint32_t>*>(context)->push_back(static_cast<WordMapRecord*>(record)->key);
  }, &keys);
  return keys;
}

TEST_F(RedBlackTreeTest, AscendingInsertionsStayBalancedAndRecordsStayPut) {
  const std::uint32_t arenaBefore = countArenaBlocks(state_);
  WordMap* map = createWordMap(state_);
  std::vector<void*> addresses;
  for (std::uint32_t key = 1; key <= 1000; ++key) {
    WordMapRecord record{key, key * 3};
    // The record is a local that dies with each pass, so the tree must keep its own copy; the
    // address returned is that copy's, and key k lands at addresses[k - 1].
    addresses.push_back(insertIntoRbTree(state_, map, &record));
  }
  const std::int32_t black = checkRbTree(map);
  ASSERT_GT(black, 0);
  // No red node has a red child, so a path holds at most twice as many nodes as it has black ones.
  // Without rebalancing, these ascending keys would form a chain 1000 nodes high.
  EXPECT_LE(rbTreeHeight(map), 2u * static_cast<std::uint32_t>(black));
  std::vector<std::uint32_t> keys = keysInOrder(state_, map, RB_WALK_IN_ORDER);
  ASSERT_EQ(keys.size(), 1000u);
  for (std::uint32_t i = 0; i < 1000; ++i) EXPECT_EQ(keys[i], i + 1);

  // An existing key: same record, new contents.
  WordMapRecord again{500, 7};
  EXPECT_EQ(insertIntoRbTree(state_, map, &again), addresses[499]);
  EXPECT_EQ(lookupWordMap(map, 500), 7u);
  // Remove every third key, nodes with two children among them; the rest keep their place.
  static int removed;
  removed = 0;
  for (std::uint32_t key = 3; key <= 1000; key += 3) {
    WordMapRecord probe{key, 0};
    removeFromRbTree(state_, map, &probe, [](void*, void*) { ++removed; }, nullptr);
    // Checked after every removal, so a broken tree is reported with the key that broke it.
    ASSERT_GT(checkRbTree(map), 0) << key;
  }
  EXPECT_EQ(removed, 333);
  WordMapRecord absent{3, 0};
  // Key 3 is already gone, so the removal does nothing and the callback is not run: the count
  // stays at 333, the multiples of 3 up to 999.
  removeFromRbTree(state_, map, &absent, [](void*, void*) { ++removed; }, nullptr);
  EXPECT_EQ(removed, 333);
  for (std::uint32_t key = 1; key <= 1000; ++key) {
    WordMapRecord probe{key, 0};
    void* found = findInRbTree(map, &probe);
    if (key % 3 == 0)
      EXPECT_EQ(found, nullptr);
    else
      EXPECT_EQ(found, addresses[key - 1]) << key;
  }
  // A missing key reads as 0, so a stored value of 0 looks the same through this lookup.
  EXPECT_EQ(lookupWordMap(map, 3), 0u);
  EXPECT_EQ(lookupWordMap(map, 4), 12u);
  destroyWordMap(state_, map);
  EXPECT_EQ(countArenaBlocks(state_), arenaBefore);
}

TEST_F(RedBlackTreeTest, WalkOrders) {
  WordMap* map = createWordMap(state_);
  for (std::uint32_t key : {4, 2, 6, 1, 3, 5, 7}) insertIntoWordMap(state_, map, key, key);
  // Inserted in this order the tree is perfect: 4 over 2 and 6.
  EXPECT_EQ(keysInOrder(state_, map, RB_WALK_PRE_ORDER), (std::vector<std::uint32_t>{4, 2, 1, 3, 6, 5, 7}));
  EXPECT_EQ(keysInOrder(state_, map, RB_WALK_POST_ORDER), (std::vector<std::uint32_t>{1, 3, 2, 5, 7, 6, 4}));
  EXPECT_EQ(keysInOrder(state_, map, RB_WALK_IN_ORDER), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7}));
  // A mode other than the three walk orders visits nothing and raises no error.
  EXPECT_EQ(keysInOrder(state_, map, 3), std::vector<std::uint32_t>{});
  std::uint32_t sum = 0;
  forEachWordMapValue(state_, map, [](BackendState*, void* context, std::uint32_t value) {
    *static_cast<std::uint32_t*>(context) += value;
  }, &sum);
  EXPECT_EQ(sum, 28u);
  // Parents first, each right subtree before its left one.
  static std::vector<std::uint32_t> freed;
  freed.clear();
  // The callback sees each record while its key is still readable, and the map is gone afterwards,
  // so no separate destroy call follows.
  destroyRbTreeWithCallback(state_, map, [](void*, void* record) {
    freed.push_back(static_cast<WordMapRecord*>(record)->key);
  }, nullptr);
  EXPECT_EQ(freed, (std::vector<std::uint32_t>{4, 6, 7, 5, 2, 3, 1}));
}

TEST_F(RedBlackTreeTest, OrdersAreThreeWayEvenForKeysFarApart) {
  // A raw difference of these keys wraps and would order them the wrong way round.
  WordMapRecord low{1, 0}, high{0x90000000u, 0};
  // In 32 bits 1 - 0x90000000 is 0x70000001, positive when read as signed, which would put the low
  // key after the high one.
  EXPECT_LT(compareWordMapKeys(&low, &high), 0);
  EXPECT_GT(compareWordMapKeys(&high, &low), 0);
  WordMap* map = createWordMap(state_);
  for (std::uint32_t key : {0x90000000u, 1u, 0xFFFFFFFFu, 0x10u})
    insertIntoWordMap(state_, map, key, key ^ 1);
  EXPECT_EQ(keysInOrder(state_, map, RB_WALK_IN_ORDER),
            (std::vector<std::uint32_t>{1, 0x10, 0x90000000u, 0xFFFFFFFFu}));
  for (std::uint32_t key : {0x90000000u, 1u, 0xFFFFFFFFu, 0x10u}) EXPECT_EQ(lookupWordMap(map, key), key ^ 1);
  EXPECT_BACKEND_INTERNAL_ERROR(createRbTree(state_, 8, nullptr));
  EXPECT_BACKEND_INTERNAL_ERROR(insertIntoRbTree(state_, nullptr, &low));
}

TEST_F(RedBlackTreeTest, OperandTuplesCompareByCountThenArgumentByArgument) {
  testing::MachineBuilder build(state_);
  HwArgument pair[2] = {build.argument("t1"), build.argument("#-1")};
  HwArgument other[2] = {build.argument("t1"), build.argument("#1")};
  OperandTupleMap* map = createOperandTupleMap(state_);
  insertIntoOperandTupleMap(state_, map, 2, pair, 10);
  insertIntoOperandTupleMap(state_, map, 1, pair, 11);
  insertIntoOperandTupleMap(state_, map, 2, other, 12);
  EXPECT_EQ(lookupOperandTupleMap(map, 2, pair), 10u);
  EXPECT_EQ(lookupOperandTupleMap(map, 1, pair), 11u);
  // Only the first argument counts here, and it is t1 in both arrays; the differing second
  // immediate is ignored.
  EXPECT_EQ(lookupOperandTupleMap(map, 1, other), 11u);  // equal in the counted arguments
  EXPECT_EQ(lookupOperandTupleMap(map, 2, other), 12u);
  EXPECT_EQ(lookupOperandTupleMap(nullptr, 2, other), 0u);
  // Zeroed records leave the first arguments equal, so the comparison is decided by the second
  // one.
  OperandTupleRecord a{}, b{};
  a.count = 2;
  b.count = 2;
  a.arguments[1] = pair[1];   // immediate 0xFFFFFFFF
  b.arguments[1] = other[1];  // immediate 1
  // Immediates compare as unsigned: 0xFFFFFFFF ranks above 1, although it was written as -1.
  EXPECT_GT(compareOperandTuples(&a, &b), 0);
  EXPECT_LT(compareOperandTuples(&b, &a), 0);
  a.count = 1;
  // The smaller count decides before any argument is looked at, even though a still holds the
  // larger immediate.
  EXPECT_LT(compareOperandTuples(&a, &b), 0);
  EXPECT_BACKEND_INTERNAL_ERROR(insertIntoOperandTupleMap(state_, map, 5, pair, 1));
  destroyOperandTupleMap(state_, map);
}

}  // namespace
}  // namespace vorna

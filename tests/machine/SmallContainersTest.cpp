// Paged stacks, word block lists and sparse sets.
#include <gtest/gtest.h>

#include <vector>

#include "machine/BackendMemory.h"
#include "machine/PagedStack.h"
#include "machine/SparseSet.h"
#include "machine/WordBlockList.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

// Pushes three arena-backed containers across the sizes where their storage grows or shrinks, then
// reads back both contents and bookkeeping fields. The helpers flatten a list or set into a
// vector, so one comparison checks order as well as membership. Everything is allocated through
// the fixture's shared state_, so a block count of zero holds only once the containers made so far
// have given up their storage.
class SmallContainersTest : public testing::BackendTest {
protected:
  static std::vector<std::uint32_t> words(const WordBlockList* list) {
    std::vector<std::uint32_t> out;
    forEachWordInBlockList(list, [&](std::uint32_t w) { out.push_back(w); });
    return out;
  }
  // Slots past memberCount are not members, whatever they hold, so the copy stops there.
  static std::vector<std::uint32_t> dense(const SparseSet* set) {
    return std::vector<std::uint32_t>(set->denseMembers, set->denseMembers + set->memberCount);
  }
};

TEST_F(SmallContainersTest, StackPagesComeAndGoByEights) {
  // Elements are 12 bytes, matching the three 32-bit words pushed below.
  PagedStack* stack = createStack(state_, 12);
  EXPECT_TRUE(isStackEmpty(stack));
  EXPECT_EQ(peekStack(stack), nullptr);
  EXPECT_EQ(popStack(state_, stack), 0u);
  // Nine elements are one more than a page of eight, so the second page holds just one.
  for (std::uint32_t i = 1; i <= 9; ++i) {
    std::uint32_t element[3] = {i, i * 10, i * 100};
    pushStack(state_, stack, element);
  }
  EXPECT_EQ(countStackPages(stack), 2u);
  EXPECT_EQ(stack->countInTopPage, 1u);
  EXPECT_EQ(popStack(state_, stack), 1u);
  EXPECT_EQ(countStackPages(stack), 1u);
  EXPECT_EQ(stack->countInTopPage, 8u);
  auto* top = static_cast<std::uint32_t*>(peekStack(stack));
  EXPECT_EQ(top[0], 8u);
  EXPECT_EQ(top[2], 800u);
  // A null source reserves the slot and returns its address for the caller to fill in place.
  auto* slot = static_cast<std::uint32_t*>(pushStack(state_, stack, nullptr));
  slot[0] = 42;
  EXPECT_EQ(static_cast<std::uint32_t*>(peekStack(stack))[0], 42u);
  // Going back and forth over the page boundary takes the emptied page back each time,
  // with the elements below it untouched; destroying the stack frees the kept page too.
  EXPECT_EQ(countStackPages(stack), 2u);
  for (std::uint32_t round = 0; round < 3; ++round) {
    EXPECT_EQ(popStack(state_, stack), 1u);
    EXPECT_EQ(countStackPages(stack), 1u);
    EXPECT_EQ(static_cast<std::uint32_t*>(peekStack(stack))[1], 80u);
    std::uint32_t element[3] = {round, 0, 0};
    pushStack(state_, stack, element);
    EXPECT_EQ(countStackPages(stack), 2u);
    EXPECT_EQ(static_cast<std::uint32_t*>(peekStack(stack))[0], round);
  }
  // Popping returns 0 once the stack is empty, which ends the loop.
  while (popStack(state_, stack)) {
  }
  EXPECT_TRUE(isStackEmpty(stack));
  EXPECT_BACKEND_INTERNAL_ERROR(popStack(state_, nullptr));
  destroyStack(state_, stack);
  EXPECT_EQ(countArenaBlocks(state_), 0u);
}

TEST_F(SmallContainersTest, WordBlockListGrowsAndShrinksByBlocks) {
  WordBlockList list;
  initWordBlockList(&list);
  // A block holds 32 words, so word 33 opens a second one.
  for (std::uint32_t w = 1; w <= 33; ++w) appendToWordBlockList(state_, &list, w);
  EXPECT_NE(list.firstBlock, list.lastBlock);
  EXPECT_EQ(list.countInLastBlock, 1u);
  WordBlockList* copy = copyWordBlockList(state_, &list);
  // Word 33 is alone in the last block, so removing it drops that block and leaves the first one
  // full.
  removeFromWordBlockList(state_, &list, 33);
  EXPECT_EQ(list.firstBlock, list.lastBlock);
  EXPECT_EQ(list.countInLastBlock, 32u);
  EXPECT_EQ(words(copy).size(), 33u);  // the copy keeps its own blocks
  destroyWordBlockList(state_, &copy);
  EXPECT_EQ(copy, nullptr);
  replaceInWordBlockList(state_, &list, 7, 70);
  EXPECT_EQ(words(&list)[6], 70u);
  // The 7 at index 6 has already become 70, and replacing an absent word is an error.
  EXPECT_BACKEND_INTERNAL_ERROR(replaceInWordBlockList(state_, &list, 7, 1));
  EXPECT_BACKEND_INTERNAL_ERROR(removeFromWordBlockList(state_, &list, 99));
  clearWordBlockList(state_, &list);
  EXPECT_EQ(countArenaBlocks(state_), 0u);

  for (std::uint32_t w : {1u, 2u, 3u}) appendToWordBlockList(state_, &list, w);
  // The last word fills the hole: 1, 2, 3 becomes 3, 2, so removal does not keep order.
  removeFromWordBlockList(state_, &list, 1);
  EXPECT_EQ(words(&list), (std::vector<std::uint32_t>{3, 2}));
  removeFromWordBlockList(state_, &list, 3);
  removeFromWordBlockList(state_, &list, 2);
  EXPECT_EQ(list.firstBlock, nullptr);
  EXPECT_EQ(list.lastBlock, nullptr);
  appendToWordBlockList(state_, &list, 5);
  EXPECT_EQ(words(&list), (std::vector<std::uint32_t>{5}));
  WordBlockList empty;
  initWordBlockList(&empty);
  WordBlockList* emptyCopy = copyWordBlockList(state_, &empty);
  EXPECT_EQ(emptyCopy->firstBlock, nullptr);
}

TEST_F(SmallContainersTest, SparseSetKeepsDenseOrderUntilARemoval) {
  SparseSet* set = createSparseSet(state_, 16);
  // Added before the clear so that a leftover membership would show.
  addToSparseSet(state_, set, 4);
  clearSparseSet(set);
  EXPECT_FALSE(isInSparseSet(set, 4));
  for (std::uint32_t x : {5u, 2u, 9u}) addToSparseSet(state_, set, x);
  addToSparseSet(state_, set, 2);
  EXPECT_EQ(set->memberCount, 3u);
  // The last member moves into the freed slot, turning 5, 2, 9 into 9, 2, and 9 must still be
  // found there.
  removeFromSparseSet(set, 5);
  EXPECT_EQ(dense(set), (std::vector<std::uint32_t>{9, 2}));
  EXPECT_TRUE(isInSparseSet(set, 9));
  EXPECT_FALSE(isInSparseSet(set, 5));
  // Removing an absent member changes nothing, whereas the word list raises an error.
  removeFromSparseSet(set, 5);
  EXPECT_EQ(set->memberCount, 2u);
  // Members at or past the capacity are refused instead of written out of bounds.
  EXPECT_FALSE(isInSparseSet(set, 16));
  EXPECT_BACKEND_INTERNAL_ERROR(addToSparseSet(state_, set, 16));
  destroySparseSet(state_, set);
  EXPECT_EQ(countArenaBlocks(state_), 0u);
}

}  // namespace
}  // namespace vorna

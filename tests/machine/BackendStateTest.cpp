// The back-end state: arena blocks, buffer reallocation, register numbering, error exit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/SparseArray.h"
#include "support/InternalError.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::CountingAllocator;

class BackendStateTest : public testing::BackendTest {};

TEST_F(BackendStateTest, ArenaCountsLiveBlocksAndReusesFreedSmallOnes) {
  EXPECT_EQ(allocateBackendMemory(state_, 0), nullptr);
  void* empty = nullptr;
  freeBackendMemory(state_, &empty);  // a null slot is only cleared
  const std::int64_t clientBlocks = CountingAllocator::counts().blocksOut;

  // Small blocks share the client's blocks with the blocks of their size class (a slab per
  // class, after the arena's own record; 8 and 1 bytes are one class); large ones take one each.
  struct Case {
    std::size_t size;
    bool large;
  } cases[] = {{24, false}, {8, false}, {100, false}, {1024, false}, {1025, true}, {5000, true}, {1, false}};
  std::vector<void*> blocks;
  std::int64_t largeBlocks = 0;
  for (const Case& c : cases) {
    auto* block = static_cast<unsigned char*>(allocateBackendMemory(state_, c.size));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u) << c.size;
    std::memset(block, 0xA5, c.size);  // the blocks do not overlap (ASan sees it)
    for (void* other : blocks) EXPECT_NE(other, block);
    blocks.push_back(block);
    largeBlocks += c.large ? 1 : 0;
  }
  EXPECT_EQ(countArenaBlocks(state_), 7u);
  const std::int64_t slabs = 4;
  EXPECT_EQ(CountingAllocator::counts().blocksOut, clientBlocks + 1 + slabs + largeBlocks);

  // A freed small block serves the next request of its size class; a large one goes back.
  void* slot = blocks[2];
  freeBackendMemory(state_, &slot);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(allocateBackendMemory(state_, 97), blocks[2]);
  slot = blocks[5];
  freeBackendMemory(state_, &slot);
  EXPECT_EQ(CountingAllocator::counts().blocksOut, clientBlocks + 1 + slabs + largeBlocks - 1);
  EXPECT_EQ(countArenaBlocks(state_), 6u);

  // Requests that overflow a slab take new ones; everything goes back at the end.
  for (int i = 0; i < 200; ++i) allocateBackendMemory(state_, 400);
  EXPECT_GT(CountingAllocator::counts().blocksOut, clientBlocks + 1 + slabs + largeBlocks);
  freeAllBackendMemory(state_);
  EXPECT_EQ(countArenaBlocks(state_), 0u);
  EXPECT_EQ(state_->arenaHead, nullptr);
  EXPECT_EQ(CountingAllocator::counts().blocksOut, countsAtStart_.blocksOut + 1);  // the state record
}

TEST_F(BackendStateTest, SlabsWhoseBlocksAreAllFreeGoBackToTheClient) {
  // Four size classes fill several slabs each; one block of the first size stays out.
  const std::size_t sizes[] = {24, 400, 1000, 8};
  std::vector<void*> blocks;
  for (int i = 0; i < 400; ++i) blocks.push_back(allocateBackendMemory(state_, sizes[i % 4]));
  const std::int64_t filled = CountingAllocator::counts().blocksOut;
  void* kept = blocks[0];
  for (std::size_t i = 1; i < blocks.size(); ++i) freeBackendMemory(state_, &blocks[i]);
  // What stays: the state and arena records, the slab of the kept block (not its class's
  // last) and each class's slab carved last (emptied, it is carved again from its start).
  EXPECT_EQ(CountingAllocator::counts().blocksOut, countsAtStart_.blocksOut + 2 + 1 + 4);
  EXPECT_EQ(countArenaBlocks(state_), 1u);

  // The blocks of the slabs that went are no longer handed out: the same requests fill
  // new slabs, no more than the first time (each class grows on from the slab it kept),
  // and every block is writable (ASan sees a block of a freed slab).
  std::vector<void*> again;
  for (int i = 1; i < 400; ++i) {
    auto* block = static_cast<unsigned char*>(allocateBackendMemory(state_, sizes[i % 4]));
    std::memset(block, 0x5A, sizes[i % 4]);
    again.push_back(block);
  }
  EXPECT_GT(CountingAllocator::counts().blocksOut, countsAtStart_.blocksOut + 2 + 1 + 4);
  EXPECT_LE(CountingAllocator::counts().blocksOut, filled);
  for (void*& block : again) freeBackendMemory(state_, &block);
  freeBackendMemory(state_, &kept);
  EXPECT_EQ(countArenaBlocks(state_), 0u);
  EXPECT_EQ(CountingAllocator::counts().blocksOut, countsAtStart_.blocksOut + 2 + 4);
}

TEST_F(BackendStateTest, FreedBlocksOfOneSizeDoNotHoldSlabsForAnother) {
  // What the small blocks of one size take alone. The second round is the one measured:
  // like the mixed one below, it starts from the slab its class kept when emptied.
  std::int64_t start = 0;
  std::int64_t alone = 0;
  std::vector<void*> lasting;
  for (int round = 0; round < 2; ++round) {
    start = CountingAllocator::counts().blocksOut;
    for (int i = 0; i < 3000; ++i) lasting.push_back(allocateBackendMemory(state_, 24));
    alone = CountingAllocator::counts().blocksOut - start;
    for (void*& block : lasting) freeBackendMemory(state_, &block);
    lasting.clear();
  }
  start = CountingAllocator::counts().blocksOut;

  // The same blocks made among short-lived ones of another size (one phase's sets among
  // the instructions): once those are freed, only the slab their class carves stays.
  std::vector<void*> passing;
  for (int i = 0; i < 3000; ++i) {
    lasting.push_back(allocateBackendMemory(state_, 24));
    passing.push_back(allocateBackendMemory(state_, 96));
  }
  for (void*& block : passing) freeBackendMemory(state_, &block);
  EXPECT_EQ(CountingAllocator::counts().blocksOut - start, alone + 1);
  for (void*& block : lasting) freeBackendMemory(state_, &block);
  EXPECT_EQ(countArenaBlocks(state_), 0u);
}

TEST_F(BackendStateTest, FreeingABlockTheArenaNeverGaveIsAnInternalError) {
  std::uint64_t stranger[4] = {};
  void* slot = &stranger[2];
  allocateBackendMemory(state_, 16);  // something is out, so only the block is wrong
  EXPECT_BACKEND_INTERNAL_ERROR(freeBackendMemory(state_, &slot));
}

TEST_F(BackendStateTest, FailedClientAllocationIsOutOfMemory) {
  CountingAllocator::failAfter(1);
  EXPECT_BACKEND_ERROR(allocateBackendMemory(state_, 16), BACKEND_ERROR_OUT_OF_MEMORY);
  CountingAllocator::failAfter(1);
  EXPECT_BACKEND_ERROR(allocateBackendMemory(state_, 1000), BACKEND_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(state_->arenaHead, nullptr);
  EXPECT_EQ(countArenaBlocks(state_), 0u);
  EXPECT_BACKEND_ERROR(allocateBackendMemory(state_, SIZE_MAX - 4), BACKEND_ERROR_OUT_OF_MEMORY);
}

TEST_F(BackendStateTest, ReallocationZeroFillsGrowthAndKeepsThePrefix) {
  auto* block = static_cast<unsigned char*>(allocateBackendMemory(state_, 4));
  std::memcpy(block, "abcd", 4);
  void* grown = nullptr;
  reallocateBuffer(state_, block, 4, 8, &grown);
  EXPECT_EQ(std::memcmp(grown, "abcd\0\0\0\0", 8), 0);
  void* shrunk = nullptr;
  reallocateBuffer(state_, grown, 8, 2, &shrunk);
  EXPECT_EQ(std::memcmp(shrunk, "ab", 2), 0);
  EXPECT_EQ(countArenaBlocks(state_), 1u);
  reallocateBuffer(state_, shrunk, 2, 0, &shrunk);
  EXPECT_EQ(shrunk, nullptr);
  EXPECT_EQ(countArenaBlocks(state_), 0u);

  void* slot = nullptr;
  resizeBufferInPlace(state_, 0, 6, &slot);
  EXPECT_EQ(std::memcmp(slot, "\0\0\0\0\0\0", 6), 0);
  static_cast<char*>(slot)[0] = 'x';
  resizeBufferInPlace(state_, 6, 12, &slot);
  EXPECT_EQ(static_cast<char*>(slot)[0], 'x');
  EXPECT_EQ(static_cast<char*>(slot)[11], 0);
  resizeBufferInPlace(state_, 12, 0, &slot);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(countArenaBlocks(state_), 0u);
}

TEST_F(BackendStateTest, RegisterNumbering) {
  state_->temporaryCount = 120;
  state_->predicateCount = 6;
  EXPECT_EQ(newTemporaryRange(state_, 4), 120u);
  EXPECT_EQ(state_->temporaryCount, 124u);
  EXPECT_EQ(newTemporaryRange(state_, 0), 124u);  // 0 and 1 both give one
  EXPECT_EQ(newTemporaryRange(state_, 1), 125u);
  EXPECT_EQ(newPredicateRegister(state_), 6u);
  EXPECT_EQ(state_->predicateCount, 7u);
  EXPECT_BACKEND_INTERNAL_ERROR(newRegister(state_, REG_BLOCK_LOCAL, nullptr));
  EXPECT_EQ(countArenaBlocks(state_), 0u);  // no information kept without maps

  HwArgument argument;
  argument.indexType = REG_INDEX;
  makeTemporaryArgument(state_, FORMAT_HALF, &argument);
  EXPECT_EQ(argument.registerType, REG_TEMPORARY);
  EXPECT_EQ(argument.registerNumber, 126u);
  EXPECT_EQ(argument.registerInfo, nullptr);
  EXPECT_EQ(argument.indexType, NO_INDEX_REGISTER);
  EXPECT_EQ(argument.dataFormat, FORMAT_HALF);
}

TEST_F(BackendStateTest, InformationMapsGiveEachNewRegisterAZeroedRecord) {
  state_->temporaryInfo = createRegisterInfoMap(state_);
  state_->predicateInfo = createRegisterInfoMap(state_);
  RegisterInfo* info = nullptr;
  std::uint32_t t = newRegister(state_, REG_TEMPORARY, &info);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->chain, nullptr);
  EXPECT_EQ(info->binding, nullptr);
  EXPECT_EQ(getRegisterInfo(state_, REG_TEMPORARY, t), info);
  EXPECT_EQ(getRegisterInfo(state_, REG_TEMPORARY, t + 1), nullptr);
  EXPECT_EQ(getRegisterInfo(state_, REG_HARDWARE_2, t), nullptr);

  HwArgument predicate;
  makePredicateArgument(state_, &predicate);
  EXPECT_EQ(predicate.registerType, REG_PREDICATE);
  EXPECT_EQ(getRegisterInfo(state_, REG_PREDICATE, predicate.registerNumber), predicate.registerInfo);
  EXPECT_NE(predicate.registerInfo, nullptr);
}

TEST_F(BackendStateTest, ClearOutputWriteBlockDropsFlagAndBlocks) {
  state_->flags = STATE_OUTPUT_WRITE_BLOCK | STATE_VECTOR_BLOCK_SIMPLIFY;
  state_->outputWriteBlock = reinterpret_cast<HwBlock*>(state_);
  state_->outputWriteBlock2 = reinterpret_cast<HwBlock*>(state_);
  clearOutputWriteBlock(state_);
  EXPECT_EQ(state_->flags, std::uint32_t{STATE_VECTOR_BLOCK_SIMPLIFY});
  EXPECT_EQ(state_->outputWriteBlock, nullptr);
  EXPECT_EQ(state_->outputWriteBlock2, nullptr);
}

// The three ways out of raiseBackendError.
TEST_F(BackendStateTest, ArmedRaiseResumesWithCodeMessageAndFile) {
  void* kept = allocateBackendMemory(state_, 8);
  try {
    raiseBackendError(state_, BACKEND_ERROR_USER, "Nested mutex locks not allowed", nullptr, 0);
    FAIL() << "raise returned";
  } catch (const BackendUnwind& unwind) {
    EXPECT_EQ(unwind.state, state_);
    EXPECT_EQ(unwind.code, std::uint32_t{BACKEND_ERROR_USER});
    EXPECT_STREQ(unwind.message, "Nested mutex locks not allowed");
    EXPECT_EQ(unwind.file, nullptr);
  }
  try {
    raiseBackendErrorInCore(state_);
  } catch (const BackendUnwind& unwind) {
    EXPECT_EQ(unwind.code, std::uint32_t{BACKEND_ERROR_INTERNAL});
    EXPECT_EQ(unwind.message, nullptr);
    EXPECT_STREQ(unwind.file, "");
    EXPECT_EQ(unwind.line, 0u);
  }
  // The arena is left as it was: the state's release frees it.
  EXPECT_EQ(countArenaBlocks(state_), 1u);
  void* slot = kept;
  freeBackendMemory(state_, &slot);
}

TEST_F(BackendStateTest, RaiseAfterAFinishedCompileIsAFatalError) {
  retireBackendErrorExit(state_);
  EXPECT_INTERNAL_ERROR(raiseBackendErrorInCore(state_));
  EXPECT_INTERNAL_ERROR(raiseEdgeInternalError(state_));
}

using BackendStateDeathTest = BackendStateTest;

TEST_F(BackendStateDeathTest, UnarmedRaiseEndsTheModule) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  disarmBackendErrorExit(state_);
  EXPECT_EXIT(raiseBackendErrorInCore(state_), ::testing::ExitedWithCode(134), "");
  EXPECT_EXIT(raiseBackendError(nullptr, BACKEND_ERROR_OUT_OF_MEMORY, nullptr, "", 0),
              ::testing::ExitedWithCode(134), "");
}

}  // namespace
}  // namespace vorna

// The back-end state: arena blocks, buffer reallocation, register numbering, error exit.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/SparseArray.h"
#include "support/InternalError.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::CountingAllocator;

class BackendStateTest : public testing::BackendTest {};

TEST_F(BackendStateTest, ArenaListKeepsNewestFirstAndUnlinksAnyBlock) {
  EXPECT_EQ(allocateBackendMemory(state_, 0), nullptr);
  EXPECT_EQ(state_->arenaHead, nullptr);
  void* empty = nullptr;
  freeBackendMemory(state_, &empty);  // a null slot is only cleared

  void* a = allocateBackendMemory(state_, 24);
  void* b = allocateBackendMemory(state_, 8);
  void* c = allocateBackendMemory(state_, 100);
  EXPECT_EQ(countArenaBlocks(state_), 3u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c) % alignof(void*), 0u);

  // The newest block: the head moves to the next-older block.
  void* slot = c;
  freeBackendMemory(state_, &slot);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(static_cast<ArenaBlockHeader*>(state_->arenaHead) + 1, b);
  // A middle block, then the oldest, then the only one left.
  void* na = allocateBackendMemory(state_, 4);
  slot = b;
  freeBackendMemory(state_, &slot);
  slot = a;
  freeBackendMemory(state_, &slot);
  EXPECT_EQ(countArenaBlocks(state_), 1u);
  slot = na;
  freeBackendMemory(state_, &slot);
  EXPECT_EQ(state_->arenaHead, nullptr);
  EXPECT_EQ(CountingAllocator::counts().blocksOut, countsAtStart_.blocksOut + 1);  // the state record
}

TEST_F(BackendStateTest, FailedClientAllocationIsOutOfMemory) {
  CountingAllocator::failAfter(1);
  EXPECT_BACKEND_ERROR(allocateBackendMemory(state_, 16), BACKEND_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(state_->arenaHead, nullptr);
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
  // The arena list is left as it was: the state's release frees it.
  EXPECT_EQ(static_cast<ArenaBlockHeader*>(state_->arenaHead) + 1, kept);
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

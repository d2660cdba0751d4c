// Memory waits and data fences of the allocated program: the fences that keep later
// accesses, releases and program ends behind earlier reads, the fence registers of the
// asynchronous accesses and the waits (WDF) for them.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct BitVector;
struct HwBlock;
struct HwInstruction;

// One {visited, answer} pair of bit vectors per function (by function index), each with a
// bit per block position: the memory of `ensureLoadsWaitedAtExit`.
struct LoadWaitMarks {
  BitVector* visited;
  BitVector* answered;
};

// 1 for an instruction that carries a fence operand.
std::uint32_t usesDataFence(BackendState* state, const HwInstruction* inst);
// The instruction an opcode-49 fence protects (its parameter word 0), or null.
HwInstruction* getProtectedInstruction(BackendState* state, const HwInstruction* fence);
// A new opcode-49 fence protecting `protectedInst` (null: none), in no block.
HwInstruction* createDataFence(BackendState* state, const HwInstruction* protectedInst);

void insertMemoryWaitsInBlock(BackendState* state, HwBlock* block);
std::uint32_t ensureLoadsWaitedAtExit(BackendState* state, LoadWaitMarks* marks, HwBlock* block);
void assignDataFencesInBlock(BackendState* state, HwBlock* block);
void foldLoadWaitPairs(BackendState* state, HwBlock* block);
void addReadFenceDestinations(BackendState* state, HwBlock* block);

}  // namespace vorna

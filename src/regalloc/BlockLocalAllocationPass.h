// The whole block-local register allocation: program-wide candidates and their operand
// constraints, copies for the readers that may not read block-local registers, each
// block's allocation, and the clean-up of the moves it leaves.
#pragma once

#include "regalloc/BlockLocalCandidates.h"

namespace vorna {

// The channels a partial write of a candidate keeps from another temporary move into a
// copy of their own, so that the pieces of a value can take registers apart.
void splitCandidatePartialWrites(BackendState* state, BlockLocalAllocationContext* context);
// Readers of opcodes 159, 160 and 205 read a candidate through a copy that a store
// marker after its definition makes.
void copyCandidateSourcesForReaders(BackendState* state, BlockLocalAllocationContext* context);
// The 16-bit results of opcodes 194 to 197 that write more than channel x reach a
// candidate through a vector move.
void widenCandidateDestinations(BackendState* state, BlockLocalAllocationContext* context);
// Moves of the variant's move opcode between two temporaries of one format that copy
// unchanged go where every reader can take their source instead.
void removeIdentityMoves(BackendState* state, const BlockLocalVariant* variant);

// The pass over the whole program for the given core variant.
void runBlockLocalAllocation(BackendState* state, const BlockLocalVariant* variant);

}  // namespace vorna

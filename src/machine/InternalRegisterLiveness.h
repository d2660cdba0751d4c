// Liveness of internal registers within one block, stepped an instruction at a time, and
// the queries built on it.
#pragma once

#include <cstdint>

#include "machine/ChainEntry.h"
#include "machine/HwFunction.h"

namespace vorna {

struct BackendState;
struct HwInstruction;
struct RegisterChain;

// The state before the instruction the record was initialised at or last stepped to.
struct InternalRegisterLiveness {
  std::uint32_t liveMask;     // bit r: internal register r holds a value still to be read
  std::uint32_t packedMask;   // ... written by a destination of data format 2
  std::uint32_t flaggedMask;  // ... written by an instruction with flags bit 3
  ChainEntry* cursors[BLOCK_LOCAL_CHAIN_COUNT];
};

void initInternalRegisterLiveness(BackendState* state, const HwInstruction* inst, InternalRegisterLiveness* record);
void initInternalRegisterLivenessAtBlockStart(BackendState* state, const HwBlock* block,
                                              InternalRegisterLiveness* record);
// Steps the record over `inst`, the next instruction of the walk.
void collectRegisterDefinitionBits(BackendState* state, InternalRegisterLiveness* record, const HwInstruction* inst);
void getInternalRegisterLiveMasks(BackendState* state, const HwInstruction* inst, std::uint32_t* liveMask,
                                  std::uint32_t* packedMask, std::uint32_t* flaggedMask);
// The first entry of a local chain of `block` whose instruction is `inst` or comes after it
// (by its group leader's place), or null.
const ChainEntry* firstLocalChainEntryFrom(BackendState* state, RegisterChain* chain, const HwBlock* block,
                                           const HwInstruction* inst);
// From this local-chain entry on, a reading use comes before the next definition.
std::uint32_t isReadBeforeRedefinition(BackendState* state, const ChainEntry* entry);
void findInternalRegisterLiveRange(BackendState* state, const HwInstruction* first, const HwInstruction* second,
                                   std::uint32_t r, const HwInstruction** start, const HwInstruction** end);
std::uint32_t isInternalRegisterBusyBetween(BackendState* state, std::uint32_t r, const HwInstruction* a,
                                            const HwInstruction* b);

}  // namespace vorna

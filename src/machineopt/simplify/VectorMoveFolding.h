// Folding of vector moves (opcode 171) into the instructions that read their destination
// or into the instruction that computes their source.
#pragma once

#include <cstdint>

#include "machine/HwArgument.h"

namespace vorna {

struct BackendState;
struct HwInstruction;
struct InstructionWorklist;

// What a reader of a folded move's destination reads instead.
struct VectorMoveValue {
  HwArgument head;
  HwArgument channels[4];
  std::uint32_t negate = 0;
  std::uint32_t absolute = 0;
  std::uint32_t swizzle = 0x688;
  std::uint32_t sourceFormat = FORMAT_WORD;
  std::uint32_t destinationFormat = FORMAT_WORD;
  std::uint32_t isImmediateVector = 0;
  InstructionWorklist* worklist = nullptr;
};

// Judges (test) or rewrites one reader whose source slots read the value.
using VectorUseCallback = std::uint32_t (*)(BackendState* state, HwInstruction* reader, const std::uint32_t* slots,
                                            std::uint32_t slotCount, void* context, std::uint32_t test);

// 1 when the move was removed.
std::uint32_t foldVectorMoveIntoUsers(BackendState* state, HwInstruction* move, InstructionWorklist* worklist);
std::uint32_t foldVectorMoveIntoDefinition(BackendState* state, HwInstruction* move, InstructionWorklist* worklist);
// The two folds without worklist; with `checkOnly`, whether one would apply, changing nothing.
std::uint32_t tryFoldInstructionIntoNeighbours(BackendState* state, HwInstruction* move, std::uint32_t checkOnly);
std::uint32_t foldVectorMoveIntoUsersWithMode(BackendState* state, HwInstruction* move, std::uint32_t checkOnly);
std::uint32_t foldVectorMoveIntoDefinitionWithMode(BackendState* state, HwInstruction* move,
                                                   std::uint32_t checkOnly);
// A move that keeps its own source in its unwritten channels becomes a full move.
void absorbPreservedSourceIntoSwizzle(BackendState* state, HwInstruction* move);
// Hands every reader of the channels `mask` of temporary `number` to the callback; 1 when
// each accepted (test) or was rewritten. Readers must carry the predicates of
// `definition` (null: an unpredicated definition).
std::uint32_t rewriteUsersOfValue(BackendState* state, std::uint32_t number, std::uint32_t mask,
                                  const HwInstruction* definition, VectorUseCallback callback, void* context,
                                  std::uint32_t test);
std::uint32_t rewriteUsersOfValueChecked(BackendState* state, std::uint32_t number, std::uint32_t mask,
                                         const HwInstruction* definition, VectorUseCallback callback,
                                         void* context, std::uint32_t checkOnly);
// The callback of the user fold; `context` is a VectorMoveValue.
std::uint32_t foldVectorMoveIntoUse(BackendState* state, HwInstruction* reader, const std::uint32_t* slots,
                                    std::uint32_t slotCount, void* context, std::uint32_t test);
// 1 when `q` may stand before `p` in their block (and, without `check`, was moved there).
std::uint32_t hoistAboveIfIndependent(BackendState* state, HwInstruction* q, HwInstruction* p, std::uint32_t check);
// 1 when the argument's register is written in their block at or after `p` and before `q`.
std::uint32_t isDefinedBetween(BackendState* state, const HwArgument* argument, const HwInstruction* q,
                               const HwInstruction* p);
std::uint32_t isArgumentAvailableToSecondaryProgram(BackendState* state, const HwArgument* argument);
// Binds the temporary that the secondary update program computes so the main program can
// read the channels `channelMask` of it (`head`: a whole vector register, else one channel
// register). 1 when the secondary register file has room (and, without `checkOnly`, the
// binding was made); `size` receives the registers a new binding takes (0 when an existing
// binding already delivers the channels or is widened in place).
std::uint32_t rebindSecondaryRegister(BackendState* state, const HwArgument* argument, std::uint32_t head,
                                      std::uint32_t channelMask, std::uint32_t checkOnly, std::uint32_t* size);

}  // namespace vorna

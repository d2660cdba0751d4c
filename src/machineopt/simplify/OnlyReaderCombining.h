// Combining an instruction with the only instruction that reads its result: the patterns
// in which one target instruction computes what the pair computes.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;
struct InstructionWorklist;

// What a combination reports to its caller; each flag is only ever set.
struct CombineFlags {
  std::uint32_t queued = 0;  // an instruction was put on the simplification list
  std::uint32_t half = 0;    // the operand the add rule kept is a 16-bit value
  std::uint32_t dead = 0;    // a definition may have lost its last reader
};

// 1 when `inst` now does the work of both and `user` can be removed; the two rules of the
// opcode-157 fraction leave the user in place as a vector move and answer 0.
std::uint32_t combineWithOnlyUser(BackendState* state, HwInstruction* inst, HwInstruction* user,
                                  InstructionWorklist* list, CombineFlags* flags);
// A 16-bit multiply (138) read by a 16-bit add (137) becomes a 16-bit multiply-add.
std::uint32_t mergeMultiplyIntoAdd(BackendState* state, HwInstruction* inst, HwInstruction* user);
// A vector test writing numbers (184) read as the selector of a vector select (173) of
// 0.0 and 1.0, or a byte-mask test (185) read by a mask select (174) of them: the test
// writes the select's numbers itself.
std::uint32_t mergeTestIntoVectorSelect(BackendState* state, HwInstruction* inst, HwInstruction* user);
// A test writing a register (28) read as the selector of an integer select (134).
std::uint32_t mergeTestIntoSelect(BackendState* state, HwInstruction* inst, HwInstruction* user);

// The components of the source forms of 16-bit pair operations (parameter word i of
// opcodes 136-139): form 0 reads the half the instruction writes, 1 the low half, 2 the
// high half, 3 a 32-bit value.
std::uint32_t halfComponentOfKind(BackendState* state, std::uint32_t form, std::uint32_t highHalf);
std::uint32_t composeComponentSelectors(BackendState* state, std::uint32_t outer, std::uint32_t inner);

}  // namespace vorna

// Growing one-channel products into dot products by absorbing the multiply-add or addition
// that adds the next term, and the gathering moves that let two instructions' operands be
// read from one register.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;

// The two moves that gather one source: the first copies the growing instruction's
// immediate vector (null when not needed), the second adds the absorbed instruction's
// channels to it.
struct OperandMergeMoves {
  HwInstruction* first = nullptr;
  HwInstruction* second = nullptr;
};

// Per listed channel: its selector in the absorbed instruction and the channel of the
// gathering register chosen for it (the selector itself for a constant).
struct OperandMergeChannel {
  std::uint32_t channel;
  std::uint32_t selector;
  std::uint32_t chosen;
};

// Builds (without inserting) the moves that make one register hold what source k of `a`
// reads and what source k of `u` reads in the listed channels of u's destination; fills
// `plan[i].selector` and `plan[i].chosen` for each listed channel.
void buildOperandMergeMoves(BackendState* state, const HwInstruction* a, const HwInstruction* u, std::uint32_t k,
                            OperandMergeChannel* plan, std::uint32_t count, OperandMergeMoves* moves);
// One growth step of a product of opcode 153, 166 or 167; 1 in *changed when it grew.
void extendDotProductByUser(BackendState* state, HwInstruction* a, std::uint32_t* changed);
std::uint32_t formDotProducts(BackendState* state);

}  // namespace vorna

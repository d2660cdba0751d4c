// Repeated scalar chains on cores without vector forms: a product followed by multiply-adds
// accumulating into it, or a run of dual instructions accumulating two products, becomes
// one repeated instruction when the registers it reads advance regularly.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;

// The longest prefix of a chain of `members` members (at most 16) that every one of the
// `operands` operands can follow: positions[j * members + i] is operand j's register
// position in member i, smallest[j] its smallest position in the chain.
std::uint32_t getRepeatableLength(std::uint32_t operands, const std::int32_t* positions,
                                  const std::int32_t* smallest, std::uint32_t members);
// Whether source i of a and source j of b read the same kind of register (their numbers
// may differ) with the same modifiers.
bool isSameSourceKind(BackendState* state, const HwInstruction* a, std::uint32_t i, const HwInstruction* b,
                      std::uint32_t j);
// Moves source j of `from` into source i of `to` with its component selector.
void moveSourceWithComponent(BackendState* state, HwInstruction* to, std::uint32_t i, HwInstruction* from,
                             std::uint32_t j);
// An opcode-8 instruction and the multiply-adds after it become one opcode-13 instruction;
// `next` moves past the instructions taken. 1 when that happened.
std::uint32_t formMultiplyChain(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction** next);
// A run of accumulating opcode-26 instructions becomes one opcode-15 instruction.
std::uint32_t formRepeatedOpcode26(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction** next);

}  // namespace vorna

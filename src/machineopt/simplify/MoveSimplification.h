// Removal of moves: a move onto itself, the forwarding of a copied value into every use of
// the temporary it defines, and the retargeting of a copied value's definition.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwInstruction;
struct InstructionWorklist;
struct RegisterChain;

// What a definition does to the value it copies: the source modifiers it applies, the
// 16-bit half it selects and the conversion mode of a 16-bit pair operation.
struct ForwardedValue {
  std::uint32_t negate = 0;
  std::uint32_t absolute = 0;
  std::uint32_t third = 0;
  std::uint32_t half = 0;
  std::uint32_t component = 0;
  InstructionWorklist* worklist = nullptr;
  std::uint32_t conversionMode = 0;
};

// The source slots of one instruction that read a register.
struct SourceSlotSet {
  std::uint32_t inlineBits = 0;
  std::uint32_t* words = nullptr;  // arena words for more than 32 sources
  std::uint32_t capacity = 32;

  bool has(std::uint32_t slot) const {
    return slot < capacity && ((words ? words[slot / 32] : inlineBits) >> (slot % 32) & 1u) != 0;
  }
  bool empty() const;
};

void initSourceSlotSet(BackendState* state, SourceSlotSet* set, std::uint32_t sourceCount);
void addSourceSlot(SourceSlotSet* set, std::uint32_t slot);
void releaseSourceSlotSet(BackendState* state, SourceSlotSet* set);

// An instruction range of one block, by block order.
struct InstructionRange {
  HwInstruction* first = nullptr;
  HwInstruction* last = nullptr;
};

// 1 when the move (opcode 1, 110 or 111) was removed.
std::uint32_t simplifyMove(BackendState* state, HwInstruction* move, InstructionWorklist* worklist);
// 1 when every use of `reg` (destination 0 of `definition`, its only definition) now reads
// `value` and the definition is deleted.
std::uint32_t forwardValueAndRemoveDefinition(BackendState* state, HwBlock* block, HwInstruction* definition,
                                              const HwArgument* value, const HwArgument* reg,
                                              InstructionWorklist* worklist);
// Coalesces the move d := t by writing d where t is defined and read; with `test` only
// answers whether it can.
std::uint32_t retargetDefinitionOfMove(BackendState* state, HwBlock* block, HwInstruction* move,
                                       std::uint32_t test);
std::uint32_t substituteValueInUses(BackendState* state, const HwArgument* value, const HwArgument* reg,
                                    const ForwardedValue* forwarded, std::uint32_t test, RegisterChain* chain);
std::uint32_t substituteValueInUse(BackendState* state, HwInstruction* user, const SourceSlotSet* slots,
                                   const HwArgument* value, const HwArgument* reg, const ForwardedValue* forwarded,
                                   std::uint32_t test);
std::uint32_t canCombineSourceModifiers(BackendState* state, const HwInstruction* user, std::uint32_t targetSlot,
                                        std::uint32_t sourceSlot, const SourceSlotSet* slots,
                                        const ForwardedValue* forwarded);
void widenInstructionRange(BackendState* state, InstructionRange* range, HwInstruction* inst);

// 1 for an element of a register array backed by storage kind 0 or 4.
bool isArrayWithBackingNumber0Or4(BackendState* state, const HwArgument* argument);
// The test code for the same test of the negated value: 2 and 5, 3 and 6 exchange.
std::uint32_t mirrorTestCode(BackendState* state, std::uint32_t code);

}  // namespace vorna

// The operand fields shared by every instruction format: register banks and numbers in
// their slots, split immediates, the predicate field and the repeat-or-mask field. Each
// routine ORs its bits into the words it is given and reports unencodable input through
// the encoder context, then carries on with what it computed.
#pragma once

#include <cstdint>

#include "encoder/AsmInstruction.h"
#include "encoder/EncoderContext.h"
#include "encoder/EncoderCore.h"

namespace vorna {

enum OperandSlot : std::uint32_t {
#define OPERAND_SLOT(name, shift, selectorWord, selectorShift, selectorWidth, extension) name,
#include "encoder/OperandSlots.def"
};

// The slot's own extension bit in the high word (0x80000 for the destination ... 0x10000
// for source 2).
std::uint32_t getSlotExtensionBit(std::uint32_t slot);

// Bank selectors. The indexed and internal-register forms follow the core's
// hasIndexBankField; a bank that needs the extension bit where allowExtension is false is
// reported and written all the same.
void encodeDestinationBank(EncoderContext& ctx, const EncoderCore& target,
                           const AsmOperand& operand, bool allowExtension,
                           std::uint32_t extensionBit, std::uint32_t* wordHi);
void encodeSource0Bank(EncoderContext& ctx, const AsmOperand& operand, bool allowExtension,
                       std::uint32_t extensionBit, std::uint32_t* wordHi);
// Slot SLOT_SOURCE1 or SLOT_SOURCE2.
void encodeSourceBank(EncoderContext& ctx, const EncoderCore& target, std::uint32_t slot,
                      const AsmOperand& operand, bool allowExtension,
                      std::uint32_t extensionBit, std::uint32_t* wordLo,
                      std::uint32_t* wordHi);

// The value of a register number field of `width` bits whose largest plain value is `limit`.
std::uint32_t encodeOperandNumber(EncoderContext& ctx, bool allowExtension, bool halfSelect,
                                  std::uint32_t halfMask, const EncoderCore& target,
                                  std::uint32_t width, std::uint32_t limit, std::uint32_t slot,
                                  bool specialAllowed, bool signedImmediate,
                                  const AsmOperand& operand);

// The bank selector of `slot`, then the number of operand `operandIndex` shifted into the
// low word.
void encodeOperandField(EncoderContext& ctx, const AsmInstruction& inst, std::uint32_t slot,
                        std::uint32_t operandIndex, bool allowExtension,
                        std::uint32_t extensionBit, bool signedImmediate,
                        std::uint32_t* wordLo, std::uint32_t* wordHi, bool specialAllowed,
                        bool halfSelect, std::uint32_t halfMask, const EncoderCore& target,
                        std::uint32_t shift, std::uint32_t width);
// Operand 0 into the destination slot.
void encodeDestinationField(EncoderContext& ctx, const AsmInstruction& inst,
                            bool allowExtension, std::uint32_t* wordLo, std::uint32_t* wordHi,
                            bool halfSelect, std::uint32_t halfMask, const EncoderCore& target);
void encodeSource0Field(EncoderContext& ctx, const AsmInstruction& inst,
                        std::uint32_t operandIndex, bool allowExtension, std::uint32_t* wordLo,
                        std::uint32_t* wordHi, std::uint32_t extensionBit, bool halfSelect,
                        std::uint32_t halfMask, const EncoderCore& target);
void encodeSource1Field(EncoderContext& ctx, const AsmInstruction& inst,
                        std::uint32_t operandIndex, bool allowExtension,
                        std::uint32_t extensionBit, bool signedImmediate, std::uint32_t* wordLo,
                        std::uint32_t* wordHi, bool specialAllowed, bool halfSelect,
                        std::uint32_t halfMask, const EncoderCore& target);
void encodeSource2Field(EncoderContext& ctx, const AsmInstruction& inst,
                        std::uint32_t operandIndex, bool allowExtension,
                        std::uint32_t extensionBit, bool signedImmediate, std::uint32_t* wordLo,
                        std::uint32_t* wordHi, bool specialAllowed, bool halfSelect,
                        std::uint32_t halfMask, const EncoderCore& target);

// Puts source 1 (which == 1) or source 2 (otherwise) in the immediate bank.
void markSourceImmediate(std::uint32_t which, std::uint32_t* wordLo, std::uint32_t* wordHi);
// An unsigned immediate of 14 bits (18 with the wide form) over the source 0 and source 2
// number fields, source 2 in the immediate bank. `words`: low word, high word.
void encodeImmediateSplit(const EncoderCore& target, std::uint32_t* words, std::uint32_t value,
                          EncoderContext& ctx);

// The hardware code of the control word's predicate: 3 bits, or 2 with shortForm.
std::uint32_t encodePredicate(EncoderContext& ctx, const AsmInstruction& inst, bool shortForm);
// The 3-bit code of the formats that can name not-p2 but not p3.
std::uint32_t encodePredicateAlternate(EncoderContext& ctx, const AsmInstruction& inst);
// The repeat count, or the write mask when there is none, in high-word bits 12-15.
void encodeRepeatOrMask(std::uint32_t* words, const AsmInstruction& inst, EncoderContext& ctx);

}  // namespace vorna

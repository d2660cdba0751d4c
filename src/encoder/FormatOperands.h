// Small operand readers the special-group and blend formats share: field operands chosen
// from a list, range-checked immediates, and the bit helpers of their word layouts. Each
// reports through the encoder context and returns what it read.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "encoder/AsmInstruction.h"
#include "encoder/EncoderContext.h"

namespace vorna {

constexpr std::uint32_t wordBit(std::uint32_t word, unsigned n) { return (word >> n) & 1u; }

inline bool isPlainOperand(const AsmOperand& operand, std::uint32_t kind) {
  return operand.kind == kind && operand.flags == 0 && operand.indexMode == 0;
}

inline bool isFieldOperand(const AsmOperand& operand, std::uint32_t value) {
  return isPlainOperand(operand, OPERAND_FIELD) && operand.number == value;
}

// The position in `values` of the field that `operand` names; reported (and 0) for none.
inline std::uint32_t chooseField(EncoderContext& ctx, const AsmOperand& operand,
                                 std::initializer_list<std::uint32_t> values) {
  std::uint32_t position = 0;
  for (std::uint32_t value : values) {
    if (isFieldOperand(operand, value)) return position;
    ++position;
  }
  reportEncoderError(ctx);
  return 0;
}

// An immediate operand within [low, high], as a signed value.
inline std::int32_t immediateWithin(EncoderContext& ctx, const AsmOperand& operand,
                                    std::int32_t low, std::int32_t high) {
  const std::int32_t value = static_cast<std::int32_t>(operand.number);
  if (!isPlainOperand(operand, OPERAND_IMMEDIATE) || value < low || value > high)
    reportEncoderError(ctx);
  return value;
}

}  // namespace vorna

// The record builder that the conversion rules share, and the entries of the rule files.
#pragma once

#include <cstdint>
#include <iterator>

#include "encoder/AsmInstruction.h"
#include "encoder/InstructionConverter.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"

namespace vorna::conversion {

constexpr std::uint32_t bit(std::uint32_t word, unsigned n) { return (word >> n) & 1u; }

inline bool in(std::uint32_t op, std::uint32_t first, std::uint32_t last) {
  return op >= first && op <= last;
}

// The test sub-operations a parameter word selects; index 0 sets every bit of `subop`.
inline constexpr std::uint32_t TEST_SUBOP_TABLE[] = {0xFFFFFFFF, 16, 26, 6, 20, 25, 5, 24, 18, 17};

inline constexpr std::uint32_t SWIZZLE_IDENTITY = 0x688;

// Builds one record operand by operand.
class RecordBuilder {
public:
  RecordBuilder(BackendState* state, const HwInstruction* inst, AsmInstruction& record)
      : state_(state), inst_(inst), record_(record),
        descriptor_(getOpcodeDescriptor(state, inst->opcode)) {}

  [[noreturn]] void fail() const { raiseBackendErrorInCore(state_); }
  void require(bool condition) const {
    if (!condition) fail();
  }

  const HwOpcodeDescriptor& descriptor() const { return descriptor_; }
  AsmInstruction& record() { return record_; }

  // Parameter word k of the instruction's block; a word past the block is a fault.
  std::uint32_t word(std::uint32_t k) const {
    require(inst_->params != nullptr && (k + 1) * 4 <= paramBlockSize(descriptor_.paramClass));
    return paramWords(inst_)[k];
  }

  void setOpcode(std::int32_t opcode) {
    require(opcode >= 0);
    record_.opcode = static_cast<std::uint32_t>(opcode);
  }
  void descriptorOpcode() { setOpcode(descriptor_.asmOpcode); }

  AsmOperand& push() {
    require(next_ < ASM_OPERAND_COUNT);
    return record_.operands[next_++];
  }
  std::uint32_t position() const { return next_; }

  // Operand 0: destination `index`, or the no-write destination without destinations.
  AsmOperand& destination(std::uint32_t index = 0) {
    require(descriptor_.writesDestination != 0);
    AsmOperand& operand = push();
    if (inst_->destinationCount == 0) {
      operand = AsmOperand{0, OPERAND_CONSTANT, OPERAND_NO_WRITE, 0};
      return operand;
    }
    convertDestinationOperand(state_, inst_, index, operand);
    return operand;
  }
  AsmOperand& destinationOrNoWrite(std::uint32_t index) {
    AsmOperand& operand = push();
    if (index >= inst_->destinationCount)
      operand = AsmOperand{0, OPERAND_CONSTANT, OPERAND_NO_WRITE, 0};
    else
      convertDestinationOperand(state_, inst_, index, operand);
    return operand;
  }
  AsmOperand& source(std::uint32_t index) {
    AsmOperand& operand = push();
    convertSourceOperand(state_, inst_, index, operand);
    return operand;
  }
  // Source `index` with its negate and absolute modifiers from parameter words.
  AsmOperand& source(std::uint32_t index, std::uint32_t negateWord, std::uint32_t absoluteWord) {
    AsmOperand& operand = source(index);
    if (word(negateWord) != 0) operand.flags |= OPERAND_NEGATE;
    if (word(absoluteWord) != 0) operand.flags |= OPERAND_ABSOLUTE;
    return operand;
  }
  void sources(std::uint32_t first = 0) {
    for (std::uint32_t i = first; i < inst_->sourceCount; ++i) source(i);
  }
  AsmOperand& constant(std::uint32_t kind, std::uint32_t number, std::uint32_t flags = 0) {
    AsmOperand& operand = push();
    operand = AsmOperand{number, kind, flags, 0};
    return operand;
  }
  void field(std::uint32_t number, std::uint32_t flags = 0) {
    constant(OPERAND_FIELD, number, flags);
  }
  // A field of parameter word k, marked 0x8000 when word `flagWord` is set.
  void fieldOfWord(std::uint32_t k, std::uint32_t flagWord) {
    field(word(k), word(flagWord) != 0 ? 0x8000 : 0);
  }
  void immediate(std::uint32_t value) { constant(OPERAND_IMMEDIATE, value); }
  void swizzle(std::uint32_t value) { constant(OPERAND_SWIZZLE, value); }

  // CONTROL_TEST and the sub-operation of parameter word i, with words shifted in.
  void testSubop(std::uint32_t i, std::int32_t wordAt5 = -1, std::int32_t wordAt9 = -1) {
    std::uint32_t index = word(i);
    require(index < std::size(TEST_SUBOP_TABLE));
    record_.control |= CONTROL_TEST;
    record_.subop = TEST_SUBOP_TABLE[index];
    if (wordAt5 >= 0) record_.subop |= word(static_cast<std::uint32_t>(wordAt5)) << 5;
    if (wordAt9 >= 0) record_.subop |= word(static_cast<std::uint32_t>(wordAt9)) << 9;
  }

  // The first channel of vector source group j (a head of type 26, then four channels).
  AsmOperand& sourceGroup(std::uint32_t j) {
    require(5 * j + 1 < inst_->sourceCount);
    require(inst_->sources[5 * j].registerType == REG_IMMEDIATE_VECTOR);
    return source(5 * j + 1);
  }

  const HwInstruction* inst() const { return inst_; }
  BackendState* state() const { return state_; }

private:
  BackendState* state_;
  const HwInstruction* inst_;
  AsmInstruction& record_;
  const HwOpcodeDescriptor& descriptor_;
  std::uint32_t next_ = 0;
};

// The data type of a test whose result goes to a register (machine opcodes 28 and 233), by
// the tested operation: the encoder takes a register result of the integer and float
// classes only with one. The float add and subtract (247 to 250), which reach a register
// result when a spilled predicate's test keeps its value, take the type of the other
// operations of their class.
inline void markRegisterResultType(RecordBuilder& b) {
  AsmInstruction& record = b.record();
  if (!hasCoreFeature1(b.state()->core, 19)) return;
  switch (record.opcode) {
  case 235: case 236: case 245: case 246:
  case 247: case 248: case 249: case 250: record.control |= 1u << 1; break;
  case 228: case 229: case 231: case 232: record.modifiers |= 1u << 19; break;
  case 234: case 240: case 359: case 360: record.modifiers |= 1u << 20; break;
  default: break;
  }
}

// The rules of the vector machine opcodes; false for an opcode they do not take.
bool applyVectorConversionRule(RecordBuilder& b, std::uint32_t op, AsmInstruction& second);

// The fields of machine opcodes 119 to 122 (and their vector forms) after the sources, and
// the second record of the pair for 120 to 122; `group` is 119 to 122.
void textureStyleFields(RecordBuilder& b, std::uint32_t group, AsmInstruction& second);

}  // namespace vorna::conversion

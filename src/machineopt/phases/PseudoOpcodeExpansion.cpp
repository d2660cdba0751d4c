// Expansion of opcodes 24, 252 and 253 into encodable instruction sequences.
#include "machineopt/phases/PseudoOpcodeExpansion.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"

namespace vorna {

namespace {

// Replaces three opcodes with instructions that can be encoded. Opcodes 24 and 252 are built as a
// chain of helper instructions in front of the original, each writing a fresh temporary that later
// ones read, and end in a select that takes over the original's destination. The original marks
// the insertion point and supplies the operands, so it is removed and freed last. Opcode 253 is
// instead rewritten in place, and opcode 252 goes to the caller's vector routine on cores with
// feature 27.
constexpr std::uint32_t TEST_GREATER_OR_EQUAL = 3;
constexpr std::uint32_t BANK_ZERO = 48;
constexpr std::uint32_t BANK_TWO_TO_MINUS_16 = 39;
constexpr std::uint32_t BANK_ALL_ONES = 56;

// A new instruction writing a fresh format-0 temporary, placed before `before`.
HwInstruction* newBefore(BackendState* state, HwInstruction* before, std::uint32_t opcode, std::uint32_t* temporary) {
  // The instruction is already in the block when it is returned, so the caller must still fill in
  // its sources and parameter words. Successive calls with the same `before` keep their creation
  // order, which lets each one read the temporaries of those made earlier.
  HwInstruction* inst = createInstruction(state);
  setOpcode(state, inst, opcode);
  *temporary = newTemporary(state);
  setDestinationRegister(state, inst, 0, REG_TEMPORARY, *temporary, FORMAT_WORD);
  insertInstructionBefore(state, before->block, inst, before);
  return inst;
}

void setTemporarySource(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t t) {
  setSourceRegister(state, inst, i, REG_TEMPORARY, t, FORMAT_WORD);
}

// The select that replaces `replaced`: its destination, write mask and predicate, and
// its preserved source unless `dropPreserved`.
HwInstruction* replaceBySelect(BackendState* state, HwInstruction* replaced, bool dropPreserved) {
  // The select passes source 1 on when source 0 is at least zero and source 2 otherwise. It alone
  // receives the predicate and the real destination; the helpers in front of it write nothing but
  // their own temporaries. Sources are left to the caller.
  HwInstruction* select = createInstruction(state);
  setOpcode(state, select, HwOpcode::SELECT_FLOAT);
  paramWords(select)[0] = TEST_GREATER_OR_EQUAL;
  const HwArgument destination = replaced->destinations[0];
  setDestination(state, select, 0, &destination);
  select->writeMasks[0] = replaced->writeMasks[0];
  select->liveMasks[0] = replaced->liveMasks[0];
  // With a partial write mask the preserved source supplies the part that is not written, so it
  // has to move along with the mask.
  if (!dropPreserved && replaced->preservedSources && replaced->preservedSources[0]) {
    const HwArgument preserved = *replaced->preservedSources[0];
    setPreservedSource(state, select, 0, &preserved);
  }
  copyPredicate(state, select, replaced);
  insertInstructionBefore(state, replaced->block, select, replaced);
  return select;
}

// Must come last in an expansion: until then the instruction is the insertion point and the source
// of the destination, masks and predicate.
void removeAndFree(BackendState* state, HwInstruction* inst) {
  removeInstruction(state, inst->block, inst);
  freeInstruction(state, inst);
}

}  // namespace

void expandOpcode24(BackendState* state, HwInstruction* inst) {
  // A block is required because every new instruction is inserted into it.
  if (inst->opcode != HwOpcode::OPCODE_24_UNNAMED || inst->block == nullptr) raiseBackendErrorInCore(state);
  // The parameter words are read up front, since they are used for two different new instructions.
  const std::uint32_t p0 = paramWords(inst)[0];
  const std::uint32_t p1 = paramWords(inst)[1];
  const std::uint32_t p2 = paramWords(inst)[2];
  std::uint32_t t1 = 0;
  HwInstruction* first = newBefore(state, inst, HwOpcode::OPCODE_25_UNNAMED, &t1);
  setSourceRegister(state, first, 0, REG_HARDWARE_CONSTANT, BANK_ZERO, FORMAT_WORD);
  // Copied rather than transferred, because the same source is needed once more as the value the
  // select tests.
  copySourceArgument(state, first, 1, inst, 0);
  std::uint32_t* w = paramWords(first);
  w[0] = p0;
  w[1] = p1;
  w[2] = p2;
  w[3] = 0;
  w[4] = 1;
  std::uint32_t t2 = 0;
  HwInstruction* second = newBefore(state, inst, HwOpcode::SINGLE_SOURCE, &t2);
  setTemporarySource(state, second, 0, t1);
  paramWords(second)[0] = 1;
  HwInstruction* value = nullptr;
  // With both words zero and a format-0 source, the select can test the operand directly.
  // Otherwise an extra instruction applies the parameter words first and delivers the result in a
  // format-0 temporary.
  if (!(p0 == 0 && p1 == 0 && inst->sources[0].dataFormat == FORMAT_WORD)) {
    std::uint32_t t3 = 0;
    value = newBefore(state, inst, HwOpcode::SINGLE_SOURCE, &t3);
    transferSourceArgument(state, value, 0, inst, 0);
    paramWords(value)[0] = p0;
    paramWords(value)[1] = p1;
    paramWords(value)[2] = p2;
  }
  // The tested value picks between the two results: t2 when it is at least zero, t1 when it is
  // negative.
  HwInstruction* select = replaceBySelect(state, inst, false);
  if (value)
    setTemporarySource(state, select, 0, value->destinations[0].registerNumber);
  else
    transferSourceArgument(state, select, 0, inst, 0);
  setTemporarySource(state, select, 1, t2);
  setTemporarySource(state, select, 2, t1);
  removeAndFree(state, inst);
}

// Clamps the input from below, scales it by 2 to the -16, converts it in two parts and packs them,
// then lets a select replace results that are too large. For unsigned output, -5.0 is raised to 0
// by the clamp and 5000000000.0 ends as all ones.
void expandOpcode252(BackendState* state, HwInstruction* inst, VectorFloatToInteger vectorForm) {
  if (inst->opcode != HwOpcode::FLOAT_TO_INTEGER || inst->block == nullptr) raiseBackendErrorInCore(state);
  if (hasCoreFeature(state->core, 27)) {
    if (vectorForm == nullptr) raiseBackendErrorInCore(state);
    // The vector routine takes over the instruction completely, so nothing here may touch it
    // afterwards.
    vectorForm(state, inst, nullptr);
    return;
  }
  // Parameter word 0 chooses the signed form, which changes the lower clamp, the upper limit, the
  // packing and the saturation value.
  const bool isSigned = paramWords(inst)[0] != 0;
  std::uint32_t t1 = 0;
  HwInstruction* clamp = newBefore(state, inst, HwOpcode::MAXIMUM, &t1);
  transferSourceArgument(state, clamp, 0, inst, 0);
  if (isSigned)
    setSourceRegister(state, clamp, 1, REG_IMMEDIATE, 0xCF000000u, FORMAT_WORD);
  else
    setSourceRegister(state, clamp, 1, REG_HARDWARE_CONSTANT, BANK_ZERO, FORMAT_WORD);
  std::uint32_t t2 = 0;
  HwInstruction* limit = newBefore(state, inst, HwOpcode::ADD, &t2);
  setTemporarySource(state, limit, 0, t1);
  // The limits are 2147483648.0 for signed and 4294967296.0 for unsigned output, each one above
  // the largest result. The final select tests this difference: a signed input of 3000000000.0
  // leaves 852516352.0, which is at least zero, so the saturated value is taken.
  setSourceRegister(state, limit, 1, REG_IMMEDIATE, isSigned ? 0x4F000000u : 0x4F800000u, FORMAT_WORD);
  paramWords(limit)[3] = 1;
  std::uint32_t t3 = 0;
  HwInstruction* scaled = newBefore(state, inst, HwOpcode::MULTIPLY, &t3);
  setTemporarySource(state, scaled, 0, t1);
  setSourceRegister(state, scaled, 1, REG_HARDWARE_CONSTANT, BANK_TWO_TO_MINUS_16, FORMAT_WORD);
  std::uint32_t t4 = 0;
  HwInstruction* high = newBefore(state, inst, HwOpcode::OPCODE_25_UNNAMED, &t4);
  setTemporarySource(state, high, 0, t3);
  setTemporarySource(state, high, 1, t3);
  std::uint32_t t5 = 0;
  HwInstruction* low = newBefore(state, inst, HwOpcode::ADD, &t5);
  setTemporarySource(state, low, 0, t3);
  setTemporarySource(state, low, 1, t4);
  paramWords(low)[3] = 1;
  std::uint32_t t6 = 0;
  HwInstruction* back = newBefore(state, inst, HwOpcode::MULTIPLY, &t6);
  setTemporarySource(state, back, 0, t4);
  // 0x47800000 is 65536.0, which undoes the earlier scaling for this part; the other part, t5,
  // stays scaled.
  setSourceRegister(state, back, 1, REG_IMMEDIATE, 0x47800000u, FORMAT_WORD);
  if (!isSigned) {
    std::uint32_t t7 = 0;
    HwInstruction* pack = newBefore(state, inst, HwOpcode::OPCODE_60_UNNAMED, &t7);
    setTemporarySource(state, pack, 0, t6);
    setTemporarySource(state, pack, 1, t5);
    HwInstruction* select = replaceBySelect(state, inst, true);
    setTemporarySource(state, select, 0, t2);
    // Reached when t2 is at least zero, that is from 4294967296.0 upward; below that the packed
    // result t7 is used.
    setSourceRegister(state, select, 1, REG_HARDWARE_CONSTANT, BANK_ALL_ONES, FORMAT_WORD);
    setTemporarySource(state, select, 2, t7);
  } else {
    // The low half converted on its own, kept by the pack as its preserved source.
    std::uint32_t v = 0;
    HwInstruction* convert = newBefore(state, inst, HwOpcode::OPCODE_62_UNNAMED, &v);
    setSourceRegister(state, convert, 0, REG_IMMEDIATE, 0, FORMAT_WORD);
    setTemporarySource(state, convert, 1, t5);
    std::uint32_t t7 = 0;
    HwInstruction* pack = newBefore(state, inst, HwOpcode::OPCODE_60_UNNAMED, &t7);
    // The partial mask keeps the pack from overwriting what `convert` produced, which arrives as
    // the preserved source. The conversion therefore has to stand in front of the pack.
    pack->writeMasks[0] = 3;
    HwArgument preserved;
    makeRegisterArgument(state, REG_TEMPORARY, v, FORMAT_WORD, &preserved);
    setPreservedSource(state, pack, 0, &preserved);
    setTemporarySource(state, pack, 0, t6);
    // The second pack source is only a filler here, since t5 has already gone through `convert`.
    setSourceRegister(state, pack, 1, REG_IMMEDIATE, 0, FORMAT_WORD);
    HwInstruction* select = replaceBySelect(state, inst, false);
    setTemporarySource(state, select, 0, t2);
    setSourceRegister(state, select, 1, REG_IMMEDIATE, 0x7FFFFFFFu, FORMAT_WORD);
    setTemporarySource(state, select, 2, t7);
  }
  removeAndFree(state, inst);
}

// No instruction is inserted or freed, so the caller's pointer stays valid; the second source
// becomes an immediate zero.
void expandOpcode253(BackendState* state, HwInstruction* inst) {
  if (inst->opcode != HwOpcode::OPCODE_253_UNNAMED) raiseBackendErrorInCore(state);
  setOpcode(state, inst, HwOpcode::JOIN_HALVES);
  setSourceRegister(state, inst, 1, REG_IMMEDIATE, 0, FORMAT_WORD);
}

}  // namespace vorna

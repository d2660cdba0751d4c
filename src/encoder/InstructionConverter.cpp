// Machine instructions into encoder records: operands, the common header words, the generic
// descriptor rule, the emission-built records, and the encoding of the result.
#include "encoder/InstructionConverter.h"

#include "encoder/BranchTargets.h"
#include "encoder/ConversionRules.h"
#include "encoder/InstructionEncoder.h"
#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "support/StageFailureHook.h"

namespace vorna {

namespace {

constexpr std::uint32_t bit(std::uint32_t word, unsigned n) { return (word >> n) & 1u; }

[[noreturn]] void fail(BackendState* state) { raiseBackendErrorInCore(state); }

void require(BackendState* state, bool condition) {
  if (!condition) fail(state);
}

std::uint32_t indexModeOf(BackendState* state, const HwArgument& argument) {
  if (argument.indexType == NO_INDEX_REGISTER) return 0;
  require(state, argument.indexType == REG_INDEX && argument.indexNumber <= 1);
  return argument.indexNumber + 1;
}

// Register numbers of wide operands count in 32-bit registers.
std::uint32_t scaledNumber(BackendState* state, const HwInstruction* inst, bool destination,
                           std::uint32_t index, const HwArgument& argument) {
  switch (argument.registerType) {
  case REG_HARDWARE_CONSTANT:
  case REG_BLOCK_LOCAL:
  case REG_IMMEDIATE:
  case REG_HARDWARE_10:
  case REG_PREDICATE:
    return argument.registerNumber;
  default: {
    std::uint32_t log2 = argumentUnitSizeLog2(state, inst, destination, index);
    return log2 > 2 ? argument.registerNumber << (log2 - 2) : argument.registerNumber;
  }
  }
}

// The per-channel write mask of opcodes with descriptor flag 0 bit 25: each result
// channel is a unit of one or two bits of the destinations' joined channel masks.
std::uint32_t perChannelWriteMask(BackendState* state, const HwInstruction* inst) {
  std::uint32_t op = inst->opcode;
  std::uint32_t unit = 0;
  if ((op >= HwOpcode::SWIZZLED_MOVE && op <= HwOpcode::SELECTOR_MOVE) ||
      (op >= HwOpcode::OPCODE_215_UNNAMED && op <= HwOpcode::OPCODE_221_UNNAMED))
    unit = 1;
  else if (op >= HwOpcode::OPCODE_203_UNNAMED && op <= HwOpcode::OPCODE_214_UNNAMED)
    unit = 2;
  require(state, unit != 0);
  std::uint32_t joined = 0;
  for (std::uint32_t i = 0; i < inst->destinationCount && i < 8; ++i)
    joined |= (inst->writeMasks[i] & 0xF) << (4 * i);
  std::uint32_t mask = 0;
  std::uint32_t unitMask = (1u << unit) - 1;
  for (std::uint32_t c = 0; c < 4; ++c) {
    std::uint32_t bits = (joined >> (c * unit)) & unitMask;
    require(state, bits == 0 || bits == unitMask);
    if (bits == unitMask) mask |= 1u << c;
  }
  return mask;
}

}  // namespace

std::uint32_t destinationPresenceMask(const HwInstruction* inst) {
  std::uint32_t mask = 0;
  for (std::uint32_t i = 0; i < inst->destinationCount && i < 4; ++i)
    if ((inst->writeMasks[i] & 0xF) != 0) mask |= 1u << i;
  return mask;
}

EncoderCore makeEncoderCore(const CoreRevisionDescriptor& revision) {
  EncoderCore core;
  core.errataWord = revision.errataWords[0];
  core.secondErrataWord = revision.errataWords[1];
  const CoreDescriptor* description = revision.core;
  if (!description) return core;
  core.featureWordA = description->featureWord0;
  core.featureWordB = description->featureWord1;
  core.firstLimit = description->word3;
  core.secondLimit = description->word4;
  core.branchFieldWidth = description->word8;
  core.internalRegisterLimit = description->internalRegisterCount;
  if (description->supportedValueCount && description->supportedValues)
    for (std::uint32_t i = 0; i < *description->supportedValueCount; ++i)
      if (description->supportedValues[i] < 64)
        core.restrictedSpecialRegisters |= std::uint64_t{1} << description->supportedValues[i];
  return core;
}

void setConversionContext(BackendState* state, EncoderContext* ctx) {
  state->emissionContext = ctx;
}

EncoderContext* getConversionContext(const BackendState* state) {
  return static_cast<EncoderContext*>(state->emissionContext);
}

std::uint32_t encodePredicateCode(BackendState* state, std::int32_t predicate, bool negated,
                                  bool perChannel) {
  if (predicate == -1 && !perChannel) return PREDICATE_NONE;
  if (perChannel || predicate == -2) {
    require(state, !negated);
    return PREDICATE_PER_CHANNEL;
  }
  static constexpr std::uint32_t PLAIN[] = {PREDICATE_P0, PREDICATE_P1, PREDICATE_P2,
                                            PREDICATE_P3};
  static constexpr std::uint32_t NEGATED[] = {PREDICATE_NOT_P0, PREDICATE_NOT_P1,
                                              PREDICATE_NOT_P2};
  require(state, predicate >= 0 && predicate <= (negated ? 2 : 3));
  return negated ? NEGATED[predicate] : PLAIN[predicate];
}

void convertSourceOperand(BackendState* state, const HwInstruction* inst, std::uint32_t index,
                          AsmOperand& operand) {
  require(state, index < inst->sourceCount);
  const HwArgument& argument = inst->sources[index];
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  initOperand(operand);
  operand.number = scaledNumber(state, inst, false, index, argument);
  operand.kind = argument.registerType == REG_PLAIN_BANK ? std::uint32_t{OPERAND_PRIMARY}
                                                         : argument.registerType;
  operand.indexMode = indexModeOf(state, argument);
  if (argument.dataFormat == FORMAT_HALF &&
      (bit(descriptor.flags0, 9) || bit(descriptor.flags0, 24)))
    operand.flags |= 0x400000;
  if (argument.dataFormat == FORMAT_PACKED &&
      (hasDescriptorFlag3(inst) || bit(descriptor.flags0, 18) || bit(descriptor.flags0, 24)))
    operand.flags |= 0x1000000;
  if (inst->opcode == HwOpcode::MOVE && argument.registerType == REG_IMMEDIATE)
    require(state, argument.registerNumber <= 127);
}

void convertDestinationOperand(BackendState* state, const HwInstruction* inst,
                               std::uint32_t index, AsmOperand& operand) {
  require(state, index < inst->destinationCount);
  const HwArgument& argument = inst->destinations[index];
  initOperand(operand);
  if (argument.registerType == REG_INDEX) {
    require(state, argument.registerNumber <= 1);
    operand.kind = OPERAND_INDEX;
    operand.number = argument.registerNumber + 1;
    return;
  }
  operand.number = scaledNumber(state, inst, true, index, argument);
  operand.kind = argument.registerType;
  operand.indexMode = indexModeOf(state, argument);
  if (argument.dataFormat == FORMAT_PACKED && hasDescriptorFlag3(inst) &&
      argument.registerType != REG_PREDICATE)
    operand.flags |= 0x1000000;
}

std::uint32_t destinationWriteMask(BackendState* state, const HwInstruction* inst,
                                   std::uint32_t index) {
  require(state, index < inst->destinationCount);
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  std::uint32_t format = inst->destinations[index].dataFormat;
  switch (format) {
  case FORMAT_HALF: {
    std::uint32_t mask = 0;
    for (std::uint32_t j = 0; j < 2 && index + j < inst->destinationCount; ++j) {
      std::uint32_t channels = inst->writeMasks[index + j];
      if ((channels & 3) != 0) mask |= 1u << (2 * j);
      if ((channels & 0xC) != 0) mask |= 1u << (2 * j + 1);
    }
    return mask;
  }
  case FORMAT_PACKED: {
    require(state, index == 0 && (bit(descriptor.flags0, 24) || bit(descriptor.flags0, 27)));
    std::uint32_t mask = inst->writeMasks[0] & 0xF;
    if (inst->destinationCount == 2 && bit(inst->writeMasks[1], 0)) mask |= 8;
    return mask;
  }
  case FORMAT_WHOLE:
    require(state, index == 0 && bit(descriptor.flags0, 27));
    return inst->writeMasks[0] & 0xF;
  default:
    fail(state);
  }
}

void convertInstruction(BackendState* state, const HwInstruction* inst, AsmInstruction& record,
                        AsmInstruction& second) {
  record = AsmInstruction();
  second = AsmInstruction();
  for (AsmOperand& operand : record.operands) initOperand(operand);
  for (AsmOperand& operand : second.operands) initOperand(operand);
  const std::uint32_t op = inst->opcode;
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, op);
  const std::uint32_t flags = inst->flags;

  require(state, !(op == HwOpcode::NO_OPERATION && bit(flags, 5)));
  record.control = bit(flags, 3) | bit(flags, 4) << 2 | bit(flags, 5) << 3 | bit(flags, 17) << 17;
  if (inst->passWord1 > 1) record.setRepeatCount(inst->passWord1);
  if (bit(flags, 7)) record.modifiers |= 0x400000;
  if (bit(flags, 9)) record.modifiers |= 0x1000000;

  if (op != HwOpcode::VECTOR_TWO_DESTINATION_GROUPS) {
    if (bit(descriptor.flags0, 23) && !(op >= HwOpcode::VECTOR_TEST && op <= HwOpcode::VECTOR_TEST_BYTE_MASK)) {
      require(state, inst->destinationCount != 0);
      if (inst->destinations[0].dataFormat == FORMAT_WORD)
        record.setWriteMask(destinationPresenceMask(inst));
      else
        record.setWriteMask(destinationWriteMask(state, inst, 0));
    } else if (bit(descriptor.flags0, 25)) {
      record.setWriteMask(perChannelWriteMask(state, inst));
    } else if (op >= HwOpcode::OPCODE_176_UNNAMED && op <= HwOpcode::OPCODE_178_UNNAMED) {
      record.setWriteMask(15);
    } else if (inst->destinationCount != 0) {
      // A byte mask of one 32-bit register. The scalar formats of a core without their
      // write-mask field (feature word B bit 20) write whole registers and take that as
      // the x channel alone; a partial mask stays for the format to refuse.
      const std::uint32_t mask = inst->writeMasks[0];
      const bool wholeRegister = (mask & 0xF) == 0xF;
      const bool masklessCore = state->coreRevision != nullptr && state->coreRevision->core != nullptr &&
                                ((state->coreRevision->core->featureWord1 >> 20) & 1) != 0;
      record.setWriteMask(wholeRegister && masklessCore ? 1 : mask);
    }
  }

  if (inst->predicateCount != 0) {
    const HwArgument* first = inst->predicates[0];
    require(state, first && first->registerType == REG_PREDICATE);
    bool perChannel = bit(flags, 2) != 0;
    if (perChannel) {
      require(state, bit(descriptor.flags1, 19) != 0);
      for (std::uint32_t slot = 1; slot < inst->predicateCount && slot < 4; ++slot) {
        const HwArgument* next = inst->predicates[slot];
        require(state, next && next->registerType == REG_PREDICATE &&
                           next->registerNumber == first->registerNumber + slot);
      }
    }
    record.setPredicate(encodePredicateCode(state, static_cast<std::int32_t>(first->registerNumber),
                                            bit(flags, 1) != 0, perChannel));
  }

  if (!bit(flags, 10)) {
    std::uint32_t hints = inst->passWord2 & 7;
    record.modifiers |= 1u << 28 | hints << 29;
  }

  applyConversionRule(state, inst, record, second);
}

int convertAndEncodeInstruction(BackendState* state, const HwInstruction* inst,
                                std::uint32_t* out, const std::uint32_t* codeBase) {
  checkStageFailureHook(CompileStage::INSTRUCTION_ENCODING);
  EncoderContext* ctx = getConversionContext(state);
  require(state, ctx != nullptr && state->coreRevision != nullptr);
  AsmInstruction record;
  AsmInstruction second;
  convertInstruction(state, inst, record, second);
  if ((record.control & CONTROL_PAIRED) != 0) {
    record.pairSecond = &second;
    second.pairPrimary = &record;
  }
  return encodeInstruction(makeEncoderCore(*state->coreRevision), record, codeBase, out, 0,
                           *ctx);
}

int encodeConvertedInstruction(BackendState* state, EncoderContext& ctx, std::uint32_t kind,
                               std::uint32_t target, std::int32_t predicate,
                               bool predicateNegated, std::uint32_t* out,
                               const std::uint32_t* codeBase, bool syncFlag,
                               bool syncAlternate, std::uint32_t variant) {
  require(state, state->coreRevision != nullptr);
  const EncoderCore core = makeEncoderCore(*state->coreRevision);
  AsmInstruction record;
  for (AsmOperand& operand : record.operands) initOperand(operand);
  record.setPredicate(encodePredicateCode(state, predicate, predicateNegated, false));
  if (syncFlag) {
    if (!syncAlternate) {
      record.control |= 1u << 18;
    } else {
      require(state, core.hasFeatureA(22));
      record.options |= 1u << 4;
    }
  }
  // Jump variants of cores whose branches name them, when the code generator asks.
  bool variants = bit(state->optionBits2, 0) && core.hasFeatureB(27) && !core.hasErratum(22);
  switch (kind) {
  case TRANSFER_JUMP:
    record.opcode = 150;
    record.operands[0] = AsmOperand{target, OPERAND_LABEL, 0, 0};
    if (variants && variant == 1) record.options |= 1u << 22;
    if (variants && variant == 2) record.options |= 1u << 23;
    break;
  case TRANSFER_LONG_JUMP:
    record.opcode = 150;
    record.control |= 1u << 19;
    record.operands[0] = AsmOperand{target, OPERAND_LABEL, 0, 0};
    if (variants) record.options |= 1u << 23;
    break;
  case TRANSFER_LABEL:
    record.opcode = 168;
    record.operands[0] = AsmOperand{target, OPERAND_LABEL, 0, 0};
    break;
  case TRANSFER_RETURN:
    record.opcode = 151;
    break;
  default:
    fail(state);
  }
  return encodeInstruction(core, record, codeBase, out, 0, ctx);
}

int encodeOpcode168(EncoderContext& ctx, const EncoderCore& core, std::uint32_t label,
                    std::uint32_t* out, const std::uint32_t* codeBase) {
  AsmInstruction record;
  for (AsmOperand& operand : record.operands) initOperand(operand);
  record.opcode = 168;
  record.operands[0] = AsmOperand{label, OPERAND_LABEL, 0, 0};
  return encodeInstruction(core, record, codeBase, out, 0, ctx);
}

void writeFixedInstruction(std::uint32_t* out) {
  out[0] = 0;
  out[1] = 0xF8000140;
}

}  // namespace vorna

// Known value ranges within a block. Walking the block in order, each temporary may be known
// not negative and known not above 1. Unit-format texture results, clamps and conversions
// into the unit range start the facts, products carry them, and every other write clears
// them. The facts drop absolute values, settle sign tests and remove clamps that cannot
// change their operand; the moves and predicate moves this leaves behind go through the
// simplification engine afterwards.
#include "machineopt/ranges/KnownRanges.h"

#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "machineopt/simplify/OptimiserHelpers.h"
#include "machineopt/simplify/SimplificationEngine.h"

namespace vorna {

namespace {

// Words of a test (class 20): the wrapped operation and the test code.
constexpr std::uint32_t TEST_OPERATION_WORD = 0;
constexpr std::uint32_t TEST_CODE_WORD = 3;
constexpr std::uint32_t TEST_NOT_NEGATIVE = 3;
constexpr std::uint32_t TEST_NEGATIVE = 5;

// Word 2 of the unsigned 16-bit unpack: scale the result into [0, 1].
constexpr std::uint32_t UNPACK_NORMALISE_WORD = 2;
// Word 3 of a texture sample: the texture read it belongs to.
constexpr std::uint32_t TEXTURE_READ_WORD = 3;

constexpr std::uint32_t PARAM_CLASS_CALL = 17;

// The interface words of an implicit group: the texture read whose results it holds (-1 for
// none), then its kind. A group of no texture read and of kind 1 holds values in [0, 1].
constexpr std::int32_t NO_TEXTURE_READ = -1;
constexpr std::int32_t UNIT_RANGE_GROUP_KIND = 1;

bool testBit(const std::uint32_t* bits, std::uint32_t n) { return (bits[n / 32] >> (n % 32) & 1u) != 0; }

void assignBit(std::uint32_t* bits, std::uint32_t n, bool value) {
  if (value)
    bits[n / 32] |= 1u << (n % 32);
  else
    bits[n / 32] &= ~(1u << (n % 32));
}

std::uint32_t wordCount(const KnownRangeFacts* facts) { return (facts->temporaryCount + 31) / 32; }

void forgetEverything(KnownRangeFacts* facts) {
  for (std::uint32_t w = 0; w < wordCount(facts); ++w) facts->nonNegative[w] = facts->atMostOne[w] = 0;
}

// An operand whose facts are tracked: an unindexed temporary in a 32- or 16-bit format.
// Other formats (packed, whole-vector) and indexed reads are never known.
bool isTrackedTemporary(const KnownRangeFacts* facts, const HwArgument& argument) {
  return argument.registerType == REG_TEMPORARY && !argument.isIndexed() && argument.dataFormat <= FORMAT_HALF &&
         argument.registerNumber < facts->temporaryCount;
}

bool knownNonNegative(const KnownRangeFacts* facts, const HwArgument& argument) {
  return isTrackedTemporary(facts, argument) && testBit(facts->nonNegative, argument.registerNumber);
}

bool knownAtMostOne(const KnownRangeFacts* facts, const HwArgument& argument) {
  return isTrackedTemporary(facts, argument) && testBit(facts->atMostOne, argument.registerNumber);
}

// Data formats of texture result lanes that hold values in [0, 1].
bool isUnitFormat(std::uint32_t format) { return format == 1 || format == 3 || format == 7 || format == 8; }

// Whether every lane of the texture read is known to be of a unit format.
bool textureReadIsUnitRange(const BackendState* state, std::uint32_t read) {
  const ProgramDescription* description = state->description;
  if (description == nullptr || description->samplerFormatRecords == nullptr) return false;
  if (state->textureResultFormats == nullptr || read >= state->textureReadCount) return false;
  if (read >= description->words[ProgramDescription::TEXTURE_READ_COUNT_WORD]) return false;
  if (state->textureResultFormats[read][1] == 0) return false;
  const std::uint32_t* record =
      description->samplerFormatRecords + read * ProgramDescription::SAMPLER_FORMAT_RECORD_WORDS;
  for (std::uint32_t lane = 0; lane < 4; ++lane)
    if (!isUnitFormat(record[1 + lane])) return false;
  return true;
}

// Members of implicit groups that hold unit-range values are known from the start.
void seedFromImplicitGroups(const BackendState* state, KnownRangeFacts* facts) {
  for (const ImplicitRegisterGroup* group = state->implicitGroupsHead; group; group = group->next) {
    if (group->elementType != REG_TEMPORARY) continue;
    const std::int32_t owner = group->followingWords[0];
    const bool unit = owner == NO_TEXTURE_READ ? group->followingWords[1] == UNIT_RANGE_GROUP_KIND
                                               : owner >= 0 && textureReadIsUnitRange(state, static_cast<std::uint32_t>(owner));
    if (!unit) continue;
    for (std::uint32_t i = 0; i < group->count; ++i) {
      const std::uint32_t number = group->elementNumbers[i];
      if (number >= facts->temporaryCount) continue;
      assignBit(facts->nonNegative, number, true);
      assignBit(facts->atMostOne, number, true);
    }
  }
}

// Drops the absolute value of sources that cannot be negative.
void dropKnownAbsolutes(BackendState* state, const KnownRangeFacts* facts, HwInstruction* inst) {
  const std::uint32_t paramClass = getOpcodeDescriptor(state, inst->opcode).paramClass;
  if (paramClass != 1 && paramClass != 22) return;
  const std::uint32_t count = inst->sourceCount < 3 ? inst->sourceCount : 3;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (isSourceAbsolute(state, inst, i) == 0 || inst->sources[i].dataFormat == FORMAT_PACKED) continue;
    if (knownNonNegative(facts, inst->sources[i])) setSourceAbsolute(state, inst, i, 0);
  }
}

struct Facts {
  bool nonNegative = false;
  bool atMostOne = false;
};

// A sign test of a value that cannot be negative has a fixed outcome.
bool settleSignTest(BackendState* state, const KnownRangeFacts* facts, HwInstruction* inst,
                    InstructionWorklist* list) {
  const std::uint32_t* p = paramWords(inst);
  if (p == nullptr || p[TEST_OPERATION_WORD] != HwOpcode::SINGLE_SOURCE || inst->destinationCount != 1) return false;
  const std::uint32_t code = p[TEST_CODE_WORD];
  if (code != TEST_NOT_NEGATIVE && code != TEST_NEGATIVE) return false;
  if (inst->sourceCount == 0 || isSourceNegated(state, inst, 0) != 0 || !knownNonNegative(facts, inst->sources[0]))
    return false;
  setOpcode(state, inst, HwOpcode::PREDICATE_MOVE);
  setSourceRegister(state, inst, 0, REG_CONSTANT_PREDICATE, code == TEST_NOT_NEGATIVE ? 1 : 0, FORMAT_WORD);
  queueInstructionOnce(state, list, inst);
  return true;
}

// The facts of a product: not negative when both factors are, at most one when both factors
// are in [0, 1]. A negative factor at most one could make the product of two such factors
// large, so both facts are asked of each factor for the second.
Facts productFacts(BackendState* state, const KnownRangeFacts* facts, const HwInstruction* inst) {
  Facts out;
  if (inst->sourceCount < 2 || isSourceNegated(state, inst, 0) != 0 || isSourceNegated(state, inst, 1) != 0) return out;
  const HwArgument& a = inst->sources[0];
  const HwArgument& b = inst->sources[1];
  out.nonNegative = knownNonNegative(facts, a) && knownNonNegative(facts, b);
  out.atMostOne = out.nonNegative && knownAtMostOne(facts, a) && knownAtMostOne(facts, b);
  return out;
}

bool isUnmodified(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  return isSourceNegated(state, inst, i) == 0 && isSourceAbsolute(state, inst, i) == 0;
}

// min(x, 1.0) and max(x, 0): the bound is a 32-bit hardware constant without negation and x
// carries no modifier. Answers the position of x, or -1.
int clampedOperand(BackendState* state, const HwInstruction* inst, std::uint32_t bound) {
  if (inst->sourceCount < 2) return -1;
  for (std::uint32_t k = 0; k < 2; ++k) {
    const HwArgument& constant = inst->sources[k];
    if (constant.registerType != REG_HARDWARE_CONSTANT || constant.registerNumber != bound || constant.isIndexed() ||
        constant.dataFormat != FORMAT_WORD || isSourceNegated(state, inst, k) != 0)
      continue;
    const std::uint32_t x = 1 - k;
    if (!isUnmodified(state, inst, x)) return -1;
    return static_cast<int>(x);
  }
  return -1;
}

// The clamp becomes a move of x. A 16-bit x keeps its half through the single-source form; a
// 32-bit x is copied as it is, so its destination must be 32-bit too.
bool becomeMoveOf(BackendState* state, HwInstruction* inst, std::uint32_t x, InstructionWorklist* list) {
  const HwArgument value = inst->sources[x];
  if (value.dataFormat == FORMAT_HALF) {
    const std::uint32_t component = getSourceComponent(state, inst, x);
    setOpcode(state, inst, HwOpcode::SINGLE_SOURCE);
    setSourceArgument(state, inst, 0, &value);
    setSourceComponent(state, inst, 0, component);
  } else {
    if (inst->destinationCount != 1 || inst->destinations[0].dataFormat != value.dataFormat) return false;
    setOpcode(state, inst, HwOpcode::MOVE);
    setSourceArgument(state, inst, 0, &value);
  }
  queueInstructionOnce(state, list, inst);
  return true;
}

// min(x, 1.0) (opcode 22) and max(x, 0) (opcode 23).
Facts clampFacts(BackendState* state, const KnownRangeFacts* facts, HwInstruction* inst, InstructionWorklist* list) {
  const bool minimum = inst->opcode == HwOpcode::OPCODE_22_UNNAMED;
  const int position = clampedOperand(state, inst, minimum ? HARDWARE_CONSTANT_ONE : HARDWARE_CONSTANT_ZERO);
  if (position < 0) return Facts{};
  const HwArgument x = inst->sources[position];
  Facts out{knownNonNegative(facts, x), knownAtMostOne(facts, x)};
  const bool unchanged = minimum ? out.atMostOne : out.nonNegative;
  if (unchanged && becomeMoveOf(state, inst, static_cast<std::uint32_t>(position), list)) return out;
  if (minimum)
    out.atMostOne = true;
  else
    out.nonNegative = true;
  return out;
}

Facts textureFacts(const BackendState* state, const HwInstruction* inst) {
  const std::uint32_t* p = paramWords(inst);
  const bool unit = p != nullptr && textureReadIsUnitRange(state, p[TEXTURE_READ_WORD]);
  return Facts{unit, unit};
}

}  // namespace

void recordDestinationRanges(BackendState* state, KnownRangeFacts* facts, const HwInstruction* inst,
                             bool nonNegative, bool atMostOne) {
  (void)state;
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    const HwArgument& destination = inst->destinations[d];
    if (destination.registerType != REG_TEMPORARY) continue;
    // An indexed write may land on any temporary: nothing stays known.
    if (destination.isIndexed()) {
      forgetEverything(facts);
      continue;
    }
    if (destination.registerNumber >= facts->temporaryCount) continue;
    bool keepsNonNegative = nonNegative;
    bool keepsAtMostOne = atMostOne;
    // Whatever the write leaves of the old value (a predicate that is false, channels it
    // does not write) must hold the fact as well.
    if (inst->preservedSources != nullptr && inst->preservedSources[d] != nullptr) {
      const HwArgument& old = *inst->preservedSources[d];
      keepsNonNegative = keepsNonNegative && knownNonNegative(facts, old);
      keepsAtMostOne = keepsAtMostOne && knownAtMostOne(facts, old);
    }
    assignBit(facts->nonNegative, destination.registerNumber, keepsNonNegative);
    assignBit(facts->atMostOne, destination.registerNumber, keepsAtMostOne);
  }
}

void simplifyKnownRangesInBlock(BackendState* state, HwBlock* block) {
  KnownRangeFacts facts;
  facts.temporaryCount = state->temporaryCount;
  if (facts.temporaryCount == 0) return;
  facts.nonNegative = allocateBackendArray<std::uint32_t>(state, wordCount(&facts));
  facts.atMostOne = allocateBackendArray<std::uint32_t>(state, wordCount(&facts));
  seedFromImplicitGroups(state, &facts);

  InstructionWorklist list;
  initInstructionWorklist(&list);
  HwInstruction* next = nullptr;
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = next) {
    next = inst->blockNext;
    dropKnownAbsolutes(state, &facts, inst);
    Facts result;
    switch (inst->opcode) {
      case HwOpcode::TEST:
        settleSignTest(state, &facts, inst, &list);
        break;
      case HwOpcode::MULTIPLY:
        result = productFacts(state, &facts, inst);
        break;
      case HwOpcode::OPCODE_22_UNNAMED:
      case HwOpcode::MAXIMUM:
        result = clampFacts(state, &facts, inst, &list);
        break;
      case HwOpcode::UNPACK_ZERO_KEEPING:
        result = Facts{true, true};
        break;
      case HwOpcode::UNPACK_UNSIGNED_HALF:
        // Without normalising, the unpacked value reaches 65535: only its sign is known.
        result = Facts{true, inst->params != nullptr && paramWords(inst)[UNPACK_NORMALISE_WORD] != 0};
        break;
      case HwOpcode::TEXTURE_SAMPLE:
      case HwOpcode::TEXTURE_SAMPLE_BIAS:
      case HwOpcode::TEXTURE_SAMPLE_REPLACE:
      case HwOpcode::TEXTURE_SAMPLE_GRADIENT:
        result = textureFacts(state, inst);
        break;
      default:
        // A call may write any temporary its callee uses.
        if (getOpcodeDescriptor(state, inst->opcode).paramClass == PARAM_CLASS_CALL) forgetEverything(&facts);
        break;
    }
    recordDestinationRanges(state, &facts, inst, result.nonNegative, result.atMostOne);
  }

  freeBackendBlock(state, facts.nonNegative);
  freeBackendBlock(state, facts.atMostOne);
  processSimplificationWorklist(state, &list);
}

}  // namespace vorna

// Conversion of a single addition or multiply-add into a dual instruction.
#include "vector/pairing/DualConversion.h"

#include "machine/AllocatorServices.h"
#include "machine/BackendError.h"
#include "machine/CoreDescription.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "vector/pairing/DualBuilding.h"
#include "vector/pairing/DualUnitFlags.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {

namespace {

// Turns a lone addition or multiply-add into an equivalent one-result dual instruction.
// convertToDualInstruction checks the opcode and its conditions, then has tryConvertToDual try the
// operands in straight and in swapped order. Each try first checks every mapped operand without
// changing anything, and only then builds the dual, moves the operands and result over and frees
// the old instruction. A true result therefore means that the instruction passed in no longer
// exists.
constexpr std::uint32_t CORE_FEATURE_DUAL_SLOT_LAYOUT = 10;
constexpr std::uint32_t ANY_SECONDARY_INDEX = 0xFFFFFFFFu;
// Immediates up to this value are encoded in an instruction; above it they need a register.
constexpr std::uint32_t LARGEST_INLINE_IMMEDIATE = 127;

// Template words 0-3 are the operands of units 4 and 5, words 4-7 those of units 2 and 3,
// word 10 what feeds destination 0; words 8 and 9 are not read here.
//   addition: unit 3 adds slots 1 and 2.
//   multiply-add: unit 4 multiplies slots 1 and 2, unit 2 adds internal register 0.
constexpr DualConversionTemplate ADDITION_TEMPLATE = {{10, 10, 10, 10, 10, 10, 7, 8, 10, 10, 3}};
// Traced through: words 0 and 1 (7, 8) are slots 1 and 2, multiplied by unit 4; words 4 and 5 (4,
// 0) give unit 2 that product and internal register 0; word 10 (2) sends unit 2's sum to
// destination 0.
constexpr DualConversionTemplate MULTIPLY_ADD_TEMPLATE = {{7, 8, 10, 10, 4, 0, 10, 10, 10, 10, 2}};
// Entry i is the source that goes to slot i, and -1 leaves the slot empty. Swapping sources 0 and
// 1 keeps the value, as both addition and multiplication commute. The addend, source 2, is in
// neither map because the template reads it from internal register 0.
constexpr DualConversionSourceMap STRAIGHT_MAP = {{-1, 0, 1}};
constexpr DualConversionSourceMap SWAPPED_MAP = {{-1, 1, 0}};

// Operands are judged by the bank the allocator reports for them; without that service their own
// type stands.
std::uint32_t effectiveRegisterType(BackendState* state, const HwInstruction* inst, const HwArgument& argument) {
  const AllocatorServices* services = getAllocatorServices(state, false);
  if (services == nullptr || services->effectiveRegisterType == nullptr) return argument.registerType;
  return services->effectiveRegisterType(state, inst, argument.registerType, argument.registerNumber);
}

bool hasSecondaryRoom(BackendState* state, std::uint32_t count) {
  const AllocatorServices* services = getAllocatorServices(state, false);
  if (services == nullptr || services->hasSecondaryRegisterRoom == nullptr) return false;
  return services->hasSecondaryRegisterRoom(state, ANY_SECONDARY_INDEX, count, 1) != 0;
}

}  // namespace

// Immediates and hardware constants are not listed, so they come back as not allowed and the
// caller decides whether they can move into a register. Temporaries fit only slot 0, which both
// maps leave empty, so a temporary operand stops the conversion.
bool isDualSlotRegisterAllowed(BackendState* state, std::uint32_t slot, std::uint32_t registerType,
                               std::uint32_t indexType) {
  checkBackend(state, slot < DUAL_SLOT_COUNT);
  if (indexType != NO_INDEX_REGISTER) return false;
  switch (registerType) {
    case REG_TEMPORARY: return slot == 0;
    case REG_HARDWARE_3: case REG_COMMON_29: return slot != 0;
    case REG_HARDWARE_2: case REG_BLOCK_LOCAL: case REG_ARRAY_ELEMENT: case REG_PLAIN_BANK: return true;
    default: return false;
  }
}

// All refusals happen before the dual is created, so after false the instruction is untouched and
// the other map can be tried. After true it has been freed and must not be used again.
bool tryConvertToDual(BackendState* state, HwInstruction* inst, const DualConversionTemplate& parameterTemplate,
                      const DualConversionSourceMap& map) {
  // Every immediate and hardware constant will be moved into a secondary-attribute
  // register by bindConstantSources; there must be room for all of them.
  std::uint32_t constantRegisters = 0;
  for (std::uint32_t slot = 0; slot < DUAL_SLOT_COUNT; ++slot) {
    const std::int32_t j = map.slots[slot];
    if (j < 0) continue;
    checkBackend(state, static_cast<std::uint32_t>(j) < inst->sourceCount);
    const HwArgument& source = inst->sources[j];
    const std::uint32_t type = effectiveRegisterType(state, inst, source);
    const bool allowed = isDualSlotRegisterAllowed(state, slot, type, source.indexType);
    bool needsRegister = false;
    if (type == REG_IMMEDIATE && source.registerNumber > LARGEST_INLINE_IMMEDIATE)
      needsRegister = true;
    else if (!allowed) {
      if (type != REG_HARDWARE_CONSTANT && type != REG_IMMEDIATE) return false;
      needsRegister = true;
    }
    if (!needsRegister) continue;
    ++constantRegisters;
    // Room is asked for the running total, not for one register at a time: with two constants the
    // calls ask for 1 and then 2.
    if (!hasSecondaryRoom(state, constantRegisters)) return false;
  }

  HwBlock* block = inst->block;
  checkBackend(state, block != nullptr);
  HwInstruction* dual = createInstruction(state);
  setOpcodeWithDestinations(state, dual, DUAL_OPCODE, 5);
  insertInstructionBefore(state, block, dual, inst);
  std::uint32_t* w = dualWords(dual);
  for (std::uint32_t k = 0; k < 4; ++k) {
    w[DUAL_UNIT4_FIRST + k] = parameterTemplate.words[k];
    w[DUAL_UNIT2_FIRST + k] = parameterTemplate.words[4 + k];
  }
  // The single result goes only to destination 0, so both internal-register writes are switched
  // off.
  w[DUAL_TWO_RESULTS] = 0;
  w[DUAL_DESTINATION0_SOURCE] = parameterTemplate.words[10];
  w[DUAL_RESULT1_TO_INTERNAL0] = 0;
  w[DUAL_RESULT1_UNIT] = DUAL_NONE;
  w[DUAL_RESULT2_TO_INTERNAL1] = 0;
  w[DUAL_RESULT2_UNIT] = DUAL_NONE;

  transferDestinationArgument(state, dual, DUAL_SINGLE_RESULT, inst, 0);
  setPreservedSource(state, dual, DUAL_SINGLE_RESULT, inst->preservedSources ? inst->preservedSources[0] : nullptr);
  // Live masks are optional on either side and are carried over only when both instructions have
  // them.
  if (dual->liveMasks != nullptr && inst->liveMasks != nullptr) dual->liveMasks[0] = inst->liveMasks[0];
  copyPredicate(state, dual, inst);
  for (std::uint32_t slot = 0; slot < DUAL_SLOT_COUNT; ++slot) {
    const std::int32_t j = map.slots[slot];
    if (j < 0)
      resetSourceArgument(state, dual, slot);
    else
      copySourceToDualSlot(state, dual, slot, inst, static_cast<std::uint32_t>(j));
  }
  // Both calls work on the finished dual, so they must follow the loop that fills the slots. The
  // second relies on the room counted at the start.
  recomputeDualUnitFlags(state, dual);
  bindConstantSources(state, dual);

  // The old instruction supplies the position, result, predicate and sources above, so it can go
  // only now.
  removeInstruction(state, block, inst);
  freeInstruction(state, inst);
  return true;
}

bool convertToDualInstruction(BackendState* state, HwInstruction* inst) {
  switch (inst->opcode) {
    case HwOpcode::ADD:
      // An addition needs a core with the second slot layout; a multiply-add is not held to this.
      if (!hasCoreFeature(state->core, CORE_FEATURE_DUAL_SLOT_LAYOUT)) return false;
      return tryConvertToDual(state, inst, ADDITION_TEMPLATE, STRAIGHT_MAP) ||
             tryConvertToDual(state, inst, ADDITION_TEMPLATE, SWAPPED_MAP);
    case HwOpcode::MULTIPLY_ADD: {
      checkBackend(state, inst->sourceCount > 2);
      const HwArgument& addend = inst->sources[2];
      // The addend must be block-local register 0 without modifiers, because the template reads
      // internal register 0 directly and source 2 is never copied. A negated addend or register 1
      // would change the result, so both are refused.
      if (addend.registerType != REG_BLOCK_LOCAL || addend.registerNumber != 0 || hasSourceModifier(state, inst, 2))
        return false;
      return tryConvertToDual(state, inst, MULTIPLY_ADD_TEMPLATE, STRAIGHT_MAP) ||
             tryConvertToDual(state, inst, MULTIPLY_ADD_TEMPLATE, SWAPPED_MAP);
    }
    default: return false;
  }
}

}  // namespace vorna

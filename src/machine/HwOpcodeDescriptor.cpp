// The opcode descriptor table, its operand validators and the descriptor queries.
#include "machine/HwOpcodeDescriptor.h"

#include <cstddef>

#include "machine/BackendError.h"
#include "machine/CoreDescription.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/ProgramDescription.h"

namespace vorna {

// Shared by every commutable row of the table. Rows that are not commutable hold null, so the
// pointer doubles as the flag.
const std::uint32_t COMMUTABLE_FIRST_SOURCES[2] = {0, 1};

namespace {

// Turns each line of the .def file into an array of rules in which the index is the source number.
#define SOURCE_VALIDATORS(name, ...) constexpr OperandRule name[] = {__VA_ARGS__};
#include "machine/HwSourceValidators.def"

// A row names this when its sources are unrestricted. It becomes a null pointer in the row, and
// its type picks the ruleCount overload that answers 0.
constexpr std::nullptr_t NO_SOURCE_VALIDATORS = nullptr;

// The length is deduced from the array itself, so a row's rule count cannot drift from its rules.
template <std::size_t N>
constexpr std::uint32_t ruleCount(const OperandRule (&)[N]) {
  return static_cast<std::uint32_t>(N);
}
constexpr std::uint32_t ruleCount(std::nullptr_t) { return 0; }

}  // namespace

// The values are matched to HwOpcodeDescriptor's fields by position. A change to the field order
// must be made here too, since two swapped integers would still compile.
const HwOpcodeDescriptor HW_OPCODE_DESCRIPTORS[HW_OPCODE_COUNT] = {
#define HW_OPCODE(op, name, f0, f1, src, src2, writes, allowed, glimit, gallowed, s0, s1, s2, operandFlag, asmOp, \
                  cls, category, dbits, sbits, commutable, channelFlags, channelUse, srcv, dstv)          \
  {f0,        f1,                                                                                         \
   src,       src2,                                                                                       \
   writes,    allowed,                                                                                    \
   glimit,    gallowed,                                                                                   \
   {s0, s1, s2}, operandFlag,                                                                             \
   asmOp,     cls,                                                                                        \
   category,  dbits,                                                                                      \
   sbits,     (commutable) ? COMMUTABLE_FIRST_SOURCES : nullptr,                                          \
   channelFlags, channelUse,                                                                              \
   srcv,      ruleCount(srcv),                                                                            \
   dstv},
#include "machine/HwOpcodes.def"
};

namespace {

// The table has one row per opcode, in opcode order.
constexpr std::uint32_t ROW_OPCODES[] = {
#define HW_OPCODE(op, ...) op,
#include "machine/HwOpcodes.def"
};
static_assert(sizeof ROW_OPCODES / sizeof ROW_OPCODES[0] == HW_OPCODE_COUNT, "one row per opcode");
// Catches what the size check cannot: two swapped rows leave the count right but give both opcodes
// the wrong descriptor, because lookups index the table by opcode.
constexpr bool rowsInOrder() {
  for (std::uint32_t i = 0; i < HW_OPCODE_COUNT; ++i)
    if (ROW_OPCODES[i] != i) return false;
  return true;
}
static_assert(rowsInOrder(), "rows in opcode order");

}  // namespace

void raiseOpcodePastTable(BackendState* state) { raiseBackendErrorInCore(state); }

namespace {

// Needs no state and raises nothing: a number past the table reads the HW_OPCODE_NONE row, whereas
// getOpcodeDescriptor takes the state to report an error.
const HwOpcodeDescriptor& descriptorOf(const HwInstruction* inst) {
  // Every instruction's opcode went through setOpcodeWithDestinations, which checks it.
  return HW_OPCODE_DESCRIPTORS[inst->opcode < HW_OPCODE_COUNT ? inst->opcode : HW_OPCODE_NONE];
}

// Both wrappers carry another opcode in their first parameter word, which getWrappedOpcode reads.
bool isWrapper(std::uint32_t opcode) { return opcode == HwOpcode::TEST || opcode == HwOpcode::TEST_TO_REGISTER; }

// The opcode whose flags a wrapper-aware query reads.
std::uint32_t lookThroughWrapper(const HwInstruction* inst) {
  // Looks through one level: the opcode found inside is taken as it is, even if it is a wrapper
  // too.
  return isWrapper(inst->opcode) ? getWrappedOpcode(inst) : inst->opcode;
}

const HwOpcodeDescriptor& resolvedDescriptor(const HwInstruction* inst) {
  std::uint32_t opcode = lookThroughWrapper(inst);
  // A wrapped opcode is a plain parameter word that setOpcodeWithDestinations has not checked, so
  // the bound matters here. A wrapper without parameters ends up at the HW_OPCODE_NONE row.
  return HW_OPCODE_DESCRIPTORS[opcode < HW_OPCODE_COUNT ? opcode : HW_OPCODE_NONE];
}

// A core without an errata table counts as having no errata bits set.
std::uint32_t errataWord0(const BackendState* state) { return state->coreErrata ? state->coreErrata[0] : 0; }

// Holds the types of inPlainSet and also 1, 3 and 29.
bool inCommonSet(std::uint32_t type) {
  switch (type) {
    case 0: case 1: case 2: case 3: case 7: case 24: case 28: case 29: return true;
    default: return false;
  }
}

bool inPlainSet(std::uint32_t type) {
  return type == 0 || type == 2 || type == 7 || type == 24 || type == 28;
}

// Meant for classes whose parameter block is plain words. The index is not checked against the
// block's size, so each rule must ask for words its class has.
std::uint32_t paramWord(BackendState* state, const HwInstruction* inst, std::uint32_t n) {
  if (inst->params == nullptr) raiseBackendErrorInCore(state);
  return paramWords(inst)[n];
}

// A type that only accepts unindexed operands: an indexed one is a broken instruction.
bool onlyType(BackendState* state, std::uint32_t wanted, std::uint32_t type, std::uint32_t indexType) {
  // Another type is a plain refusal, which lets callers join several of these with ||. The wanted
  // type with an index raises an error instead of answering false.
  if (type != wanted) return false;
  if (indexType != NO_INDEX_REGISTER) raiseBackendErrorInCore(state);
  return true;
}

bool notAnIndexRegister(const HwInstruction* inst, std::uint32_t type) {
  if (type == REG_INDEX) return false;
  if (type != REG_HARDWARE_5) return true;
  std::int32_t bits = descriptorOf(inst).sourceNumberBits;
  // Type REG_HARDWARE_5 passes when the row gives -1 bits, or when its bits can count past 64: 6
  // bits give exactly 64 and are refused, 7 give 128 and pass. The upper bound of 31 keeps the
  // shift defined.
  return bits == -1 || (bits >= 0 && bits < 31 && (1u << bits) > 64);
}

// False means that the operand does not fit, and the caller may try another. An error means that
// the rule itself sits on the wrong opcode or source slot, or that the instruction is broken.
bool applySourceRule(BackendState* state, OperandRule rule, const HwInstruction* inst, std::uint32_t n,
                     std::uint32_t type, std::uint32_t indexType) {
  const bool unindexed = indexType == NO_INDEX_REGISTER;
  switch (rule) {
    // Unlike the next rule, this one accepts the two types with an index as well.
    case ANY_0_OR_2: return type == 0 || type == 2;
    case UNINDEXED_0_OR_2: return unindexed && (type == 0 || type == 2);
    case UNINDEXED_COMMON: return unindexed && inCommonSet(type);
    case UNINDEXED_COMMON_NOT_PAST_GROUP:
      // Parameter word 0 says how many leading sources are restricted. With a value of 2, sources
      // 0 and 1 are checked and source 2 passes with any type, indexed or not.
      if (n >= paramWord(state, inst, 0)) return true;
      return unindexed && inCommonSet(type);
    case UNINDEXED_COMMON_OR_CONSTANT:
      // The constant type is tried first because it lies outside the common set; with an index it
      // raises an error here.
      if (onlyType(state, REG_HARDWARE_CONSTANT, type, indexType)) return true;
      return unindexed && inCommonSet(type);
    case NO_7_UNINDEXED_COMMON: return type != 7 && unindexed && inCommonSet(type);
    case UNINDEXED_PLAIN: return unindexed && inPlainSet(type);
    case UNINDEXED_PLAIN_NO_7: return type != 7 && unindexed && inPlainSet(type);
    case ONLY_TYPE_7: return onlyType(state, 7, type, indexType);
    case ONLY_TYPE_8: return onlyType(state, 8, type, indexType);
    case ONLY_TYPE_9: return onlyType(state, 9, type, indexType);
    case ONLY_TYPE_10: return onlyType(state, 10, type, indexType);
    case IMMEDIATE_OR_PREDICATE:
      return onlyType(state, REG_IMMEDIATE, type, indexType) || onlyType(state, REG_PREDICATE, type, indexType);
    case TYPE_7_OR_IMMEDIATE_VECTOR:
      return onlyType(state, 7, type, indexType) || onlyType(state, REG_IMMEDIATE_VECTOR, type, indexType);
    case NOT_INDEX_REGISTER: return notAnIndexRegister(inst, type);
    case REGISTER_OR_IMMEDIATE_BY_CLASS:
      // Parameter word 1 selects the form: zero demands an immediate, anything else a register of
      // the plain set.
      if (paramWord(state, inst, 1) == 0) return onlyType(state, REG_IMMEDIATE, type, indexType);
      return unindexed && inPlainSet(type);
    case FIRST_SOURCE_OF_1_110:
      if (n != 0) raiseBackendErrorInCore(state);
      // A source of type 9 is accepted when destination 0 is of type 9 too, and must not be
      // indexed. Other types pass unless they are REG_INDEX.
      if (type == 9) {
        if (!unindexed) raiseBackendErrorInCore(state);
        return inst->destinationCount > 0 && inst->destinations[0].registerType == 9;
      }
      return type != REG_INDEX;
    case FIRST_SOURCE_OF_22_23:
      if (n != 0 || (inst->opcode != HwOpcode::OPCODE_22_UNNAMED && inst->opcode != HwOpcode::MAXIMUM))
        raiseBackendErrorInCore(state);
      return type != REG_INDEX;
    case WRAPPER_SOURCE_0: {
      if (n != 0 || !isWrapper(inst->opcode)) raiseBackendErrorInCore(state);
      std::uint32_t wrapped = getWrappedOpcode(inst);
      // The first source of a wrapper is limited for the integer opcodes in this range, the second
      // source for the float opcodes tested under WRAPPER_SOURCE_1. Both range tests rely on the
      // numeric order of the opcodes.
      if (wrapped >= HwOpcode::INTEGER_ADD_32 && wrapped <= HwOpcode::UNSIGNED_SUBTRACT_32)
        return unindexed && inCommonSet(type);
      return type != REG_INDEX;
    }
    case WRAPPER_SOURCE_1: {
      if (n != 1 || !isWrapper(inst->opcode)) raiseBackendErrorInCore(state);
      std::uint32_t wrapped = getWrappedOpcode(inst);
      if (wrapped == HwOpcode::FLOAT_ADD || wrapped == HwOpcode::FLOAT_SUBTRACT ||
          (wrapped >= HwOpcode::OPCODE_242_UNNAMED && wrapped <= HwOpcode::OPCODE_245_UNNAMED))
        return unindexed && inCommonSet(type);
      return type != REG_INDEX;
    }
    case SOURCE_OF_186:
      if (inst->opcode != HwOpcode::VECTOR_TWO_DESTINATION_GROUPS) raiseBackendErrorInCore(state);
      // The state flag decides which single type is legal, so the answer for the same operand can
      // differ between programs.
      return onlyType(state, (state->flags & STATE_BLOCK_LOCAL_SOURCES) ? 7 : 0, type, indexType);
    default: raiseBackendErrorInCore(state);
  }
}

// Works like applySourceRule, but one rule serves all destinations of an opcode, so the slot
// number n is tested inside the cases.
bool applyDestinationRule(BackendState* state, OperandRule rule, std::uint32_t n, std::uint32_t type,
                          std::uint32_t indexType) {
  const bool unindexed = indexType == NO_INDEX_REGISTER;
  switch (rule) {
    case DESTINATION_OF_3:
      if (n != 0) raiseBackendErrorInCore(state);
      return onlyType(state, REG_TEMPORARY, type, indexType) || onlyType(state, REG_PREDICATE, type, indexType);
    case DESTINATION_OF_26:
      // setOpcode gives opcode 26 five destinations: slot 0 takes a few unindexed types, slots 3
      // and 4 take type 7, and slots 1 and 2 are unrestricted.
      if (n == 0) return unindexed && (type == 0 || type == 1 || type == 2 || type == 7);
      if (n == 3 || n == 4) return onlyType(state, 7, type, indexType);
      return true;
    case DESTINATION_OF_52:
      // Type 7 is required in slot 1 and refused in any other slot, so the two destinations can
      // never swap registers.
      if (n == 1) return onlyType(state, 7, type, indexType);
      return type != 7;
    case DESTINATION_OF_111:
      if (n != 0) raiseBackendErrorInCore(state);
      return type != 1;
    case DESTINATION_OF_140:
      // Slot 1 exists when setOpcode gave the opcode two destinations, which it does on cores
      // without feature 12.
      if (n == 1) return onlyType(state, 7, type, indexType);
      return true;
    case DESTINATION_OF_185: return type != 7;
    case DESTINATION_0_OR_2: return unindexed && (type == 0 || type == 2);
    case NO_DESTINATION_VALIDATOR: return true;
    default: raiseBackendErrorInCore(state);
  }
}

}  // namespace

std::uint32_t getWrappedOpcode(const HwInstruction* inst) {
  // Does not check that the instruction is a wrapper: for other opcodes the word means something
  // else, so callers test isWrapper or the opcode first.
  return inst->params ? paramWords(inst)[0] : HW_OPCODE_NONE;
}

// For a wrapper the flag comes from the opcode inside it.
bool hasOpcodeFlag0(const HwInstruction* inst) { return (resolvedDescriptor(inst).flags0 & OPCODE_HALF_SOURCES) != 0; }

bool hasDescriptorFlag3(const HwInstruction* inst) {
  if (isWrapper(inst->opcode)) {
    std::uint32_t wrapped = getWrappedOpcode(inst);
    // For wrappers the answer is fixed to these two opcodes and does not read the flag in the
    // wrapped opcode's row.
    return wrapped == HwOpcode::FLOAT_ADD || wrapped == HwOpcode::FLOAT_SUBTRACT;
  }
  return (descriptorOf(inst).flags0 & OPCODE_FLAG3) != 0;
}

bool isGradientInstruction(const HwInstruction* inst) {
  return (resolvedDescriptor(inst).flags0 & OPCODE_GRADIENT) != 0;
}

bool isRestrictedGradientInstruction(const BackendState* state, const HwInstruction* inst) {
  // The answer depends on the state as well as the instruction: while the program counts no
  // divergent branches, gradient instructions are not restricted.
  return state->divergentBranchCount != 0 && isGradientInstruction(inst);
}

bool hasOrderingEffect(const HwInstruction* inst) {
  // Reads the instruction's own row, so a wrapper is judged by its own flags and not by those of
  // the opcode inside.
  const HwOpcodeDescriptor& d = descriptorOf(inst);
  return (d.flags1 & OPCODE1_ORDERING_EFFECT) || (d.flags0 & OPCODE_ORDERING_EFFECT) ||
         inst->opcode == HwOpcode::DATA_FENCE;
}

// Joins both reasons for keeping an instruction in its place: a gradient under divergent branches,
// and an ordering effect of its own.
bool mustKeepOrder(const BackendState* state, const HwInstruction* inst) {
  return isRestrictedGradientInstruction(state, inst) || hasOrderingEffect(inst);
}

bool hasDescriptorFlag9(const HwInstruction* inst) {
  // Applies to TEST but not to TEST_TO_REGISTER. A wrapped opcode with bit 18 set in flags0
  // overrides the flag in TEST's own row.
  if (inst->opcode == HwOpcode::TEST) {
    std::uint32_t wrapped = getWrappedOpcode(inst);
    if (wrapped < HW_OPCODE_COUNT && (HW_OPCODE_DESCRIPTORS[wrapped].flags0 & (1u << 18))) return false;
  }
  return (descriptorOf(inst).flags0 & OPCODE_FLAG9) != 0;
}

std::uint32_t getOpcodeCategory(const HwInstruction* inst) { return descriptorOf(inst).category; }

std::uint32_t isOpcodeAllowedOnTarget(const BackendState* state, const HwInstruction* inst) {
  const HwOpcodeDescriptor& d = descriptorOf(inst);
  const std::uint32_t errata = errataWord0(state);
  // Both flags are looked up through a wrapper here, while the errata test further down reads the
  // instruction's own row.
  if (isRestrictedGradientInstruction(state, inst) && (resolvedDescriptor(inst).flags0 & OPCODE_CORE_GROUPING))
    return 0;
  if (inst->opcode == HwOpcode::TEST) {
    std::uint32_t wrapped = getWrappedOpcode(inst);
    // Bit 4 leaves opcode 12 as the one that TEST may wrap, and bit 5 forbids just that one. With
    // both bits set, every TEST is refused.
    if ((errata & (1u << 4)) && wrapped != HwOpcode::OPCODE_12_UNNAMED) return 0;
    if ((errata & (1u << 5)) && wrapped == HwOpcode::OPCODE_12_UNNAMED) return 0;
  }
  if ((d.flags0 & OPCODE_CORE_GROUPING) && (errata & ((1u << 14) | (1u << 15)))) return 0;
  // The table's value is returned as it stands once no exception applies; callers get 0 for not
  // allowed.
  return d.allowedOnTarget;
}

bool isSourceOperandAllowed(BackendState* state, const HwInstruction* inst, std::uint32_t n,
                            std::uint32_t registerType, std::uint32_t indexType) {
  const HwOpcodeDescriptor& d = getOpcodeDescriptor(state, inst->opcode);
  // A row without validators accepts any operand, so this test has to come before the slot check,
  // which would otherwise raise an error because the count is 0.
  if (d.sourceValidators == nullptr) return true;
  if (n >= d.sourceValidatorCount) raiseBackendErrorInCore(state);
  return applySourceRule(state, d.sourceValidators[n], inst, n, registerType, indexType);
}

bool isDestinationOperandAllowed(BackendState* state, const HwInstruction* inst, std::uint32_t n,
                                 std::uint32_t registerType, std::uint32_t indexType) {
  const HwOpcodeDescriptor& d = getOpcodeDescriptor(state, inst->opcode);
  // On such a core, a fragment program with partition mode 1 and a value above 1 in this record
  // word may write through opcodes with the vector format flag and no others. The null tests come
  // first, so a state without a description or record goes straight to the rule below.
  if (hasCoreFeature(state->core, 27) && state->description != nullptr &&
      state->description->getProgramKind() == PROGRAM_KIND_FRAGMENT &&
      state->description->getPartitionMode() == 1 && state->programKindRecord != nullptr &&
      state->programKindRecord[36] > 1 && (d.flags0 & OPCODE_VECTOR_FORMAT) == 0)
    return false;
  return applyDestinationRule(state, d.destinationValidator, n, registerType, indexType);
}

bool canUseSourceModifiers(const BackendState*, const HwInstruction* inst, std::uint32_t i, bool negate,
                           bool absolute) {
  // These two opcodes ignore the descriptor flag: absolute value is refused on every source, and
  // negation is accepted on source 0 alone.
  if (inst->opcode == HwOpcode::OPCODE_123_UNNAMED || inst->opcode == HwOpcode::OPCODE_228_UNNAMED)
    return !absolute && (!negate || i == 0);
  // An operand without modifiers passes whatever the descriptor says.
  if (!negate && !absolute) return true;
  return (descriptorOf(inst).flags0 & OPCODE_SOURCE_MODIFIERS) != 0;
}

bool targetLacksFeature29(const BackendState* state) { return !hasCoreFeature1(state->core, 29); }

bool lacksDescriptorFlag1Bit8(BackendState* state, const HwInstruction* inst) {
  // Callers must sort out BRANCH beforehand; asking about it raises an error instead of giving an
  // answer.
  if (inst->opcode == HwOpcode::BRANCH) raiseBackendErrorInCore(state);
  return (descriptorOf(inst).flags1 & OPCODE1_FLAG8) == 0;
}

bool hasFlag1Bit13OnScalarCore(const BackendState* state, const HwInstruction* inst) {
  // Cores with feature 27 answer false whatever the opcode's row says.
  if (hasCoreFeature(state->core, 27)) return false;
  return (descriptorOf(inst).flags1 & OPCODE1_FLAG13) != 0;
}

std::uint32_t getGroupingAllowed(const BackendState* state, const HwInstruction* inst) {
  const HwOpcodeDescriptor& d = descriptorOf(inst);
  // The core's restrictions come before the table: feature 20 rules out MOVE and the flagged
  // opcodes, and feature 27 rules out both wrappers. Otherwise the row's value stands.
  if (hasCoreFeature1(state->core, 20) && (inst->opcode == HwOpcode::MOVE || (d.flags1 & OPCODE1_NO_GROUPING_ON_CORE)))
    return 0;
  if (hasCoreFeature(state->core, 27) && isWrapper(inst->opcode)) return 0;
  return d.groupingAllowed;
}

std::uint32_t getGroupingLimit(const BackendState* state, const HwInstruction* inst) {
  const HwOpcodeDescriptor& d = descriptorOf(inst);
  // Feature 0 of the core replaces the row's limit for these opcodes, whether that limit is higher
  // or lower than 4.
  if ((d.flags0 & OPCODE_CORE_GROUPING) && hasCoreFeature1(state->core, 0)) return 4;
  return d.groupingLimit;
}

std::uint32_t argumentUnitSizeLog2(BackendState* state, const HwInstruction* inst, bool isDestination,
                                   std::uint32_t n) {
  // The result is a power of two: 1 stands for a unit of 2, 3 for a unit of 8. The tests below run
  // from the special case to the general one and the first match decides, so their order is part
  // of the result.
  const HwOpcodeDescriptor& d = getOpcodeDescriptor(state, inst->opcode);
  const bool vectorCore = hasCoreFeature(state->core, 27);
  const HwArgument* argument = nullptr;
  if (isDestination) {
    if (n >= inst->destinationCount) raiseBackendErrorInCore(state);
    argument = &inst->destinations[n];
  } else {
    if (n >= inst->sourceCount) raiseBackendErrorInCore(state);
    argument = &inst->sources[n];
  }
  // Comes before the vector core tests, so a half source gives 1 even where its register type
  // alone would give 3 or 4.
  if (!isDestination && argument->dataFormat == FORMAT_HALF && hasOpcodeFlag0(inst) &&
      registerTypeAllowsHalfFormat(argument->registerType))
    return 1;
  if (vectorCore && argument->registerType == REG_BLOCK_LOCAL) return 4;
  if (vectorCore && argument->registerType == REG_HARDWARE_CONSTANT) return 3;
  if (vectorCore && !isDestination && (d.flags0 & OPCODE_SAMPLING_GROUPS)) return 3;
  if (inst->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS) {
    const std::uint32_t* w = paramWords(inst);
    if (w == nullptr) raiseBackendErrorInCore(state);
    if (isDestination) {
      // The instruction's layout row sets the size for destination 0 and for every source. Later
      // destinations fall through to the descriptor flag below.
      if (n == 0) return getLayoutRowWord2(state, inst) == 0 ? 2 : 3;
    } else {
      return getLayoutRowWord1(state, inst) == 0 ? 2 : 3;
    }
  }
  if (isDestination) return (d.flags1 & OPCODE1_WIDE_DESTINATIONS) ? 3 : 2;
  return (d.flags1 & OPCODE1_WIDE_SOURCES) ? 3 : 2;
}

std::uint32_t argumentUnitSizeLog2ForIndexing(BackendState* state, const HwInstruction* inst,
                                              bool isDestination, std::uint32_t n) {
  // These two opcodes step through memory in halves, so an index is scaled by 2 whatever the
  // argument's own unit is.
  if (inst->opcode == HwOpcode::INDEXED_HALF_LOAD || inst->opcode == HwOpcode::INDEXED_HALF_STORE) return 1;
  return argumentUnitSizeLog2(state, inst, isDestination, n);
}

bool findVectorSourceCount(const HwInstruction* inst, std::uint32_t* count) {
  const std::uint32_t op = inst->opcode;
  // The ranges include both ends and follow the opcode numbers, so a new or renumbered opcode
  // inside one of them silently takes on that range's count.
  auto in = [op](std::uint32_t low, std::uint32_t high) { return op >= low && op <= high; };
  auto found = [count](std::uint32_t n) {
    *count = n;
    return true;
  };
  // Groups opcodes by how many vector sources they take, from one to four. An opcode in none of
  // the groups gives false and leaves *count unwritten.
  if (op == HwOpcode::VECTOR_PICK || in(HwOpcode::OPCODE_158_UNNAMED, HwOpcode::VECTOR_GRADIENT_Y) ||
      op == HwOpcode::VECTOR_MOVE || op == HwOpcode::OPCODE_172_UNNAMED ||
      in(HwOpcode::VECTOR_RECIPROCAL_SQUARE_ROOT, HwOpcode::VECTOR_EXP2) ||
      in(HwOpcode::SWIZZLED_MOVE, HwOpcode::OPCODE_189_UNNAMED) || op == HwOpcode::OPCODE_191_UNNAMED ||
      in(HwOpcode::SELECTOR_MOVE, HwOpcode::OPCODE_200_UNNAMED) ||
      in(HwOpcode::OPCODE_202_UNNAMED, HwOpcode::OPCODE_204_UNNAMED) ||
      in(HwOpcode::OPCODE_207_UNNAMED, HwOpcode::OPCODE_221_UNNAMED) || op == HwOpcode::OPCODE_234_UNNAMED ||
      op == HwOpcode::INDEX_VECTOR || op == HwOpcode::OPERAND_LOAD_MARKER)
    return found(1);
  if (in(HwOpcode::VECTOR_MULTIPLY, HwOpcode::VECTOR_FRACTION) ||
      in(HwOpcode::OPCODE_161_UNNAMED, HwOpcode::VECTOR_CLIP_DOT_PRODUCT) ||
      in(HwOpcode::VECTOR_TEST, HwOpcode::VECTOR_TEST_BYTE_MASK) || op == HwOpcode::OPCODE_190_UNNAMED ||
      op == HwOpcode::OPCODE_192_UNNAMED || op == HwOpcode::OPCODE_201_UNNAMED || op == HwOpcode::OPCODE_205_UNNAMED ||
      op == HwOpcode::OPCODE_206_UNNAMED)
    return found(2);
  if (op == HwOpcode::VECTOR_MULTIPLY_ADD || op == HwOpcode::VECTOR_MULTIPLY_ADD_NARROW ||
      in(HwOpcode::VECTOR_SELECT, HwOpcode::OPCODE_175_UNNAMED) || op == HwOpcode::OPCODE_236_UNNAMED)
    return found(3);
  if (op == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS) return found(4);
  return false;
}

std::uint32_t getVectorSourceCount(BackendState* state, const HwInstruction* inst) {
  std::uint32_t count = 0;
  // For callers that already know the opcode is in one of the groups; any other opcode is an error
  // here, where findVectorSourceCount just answers false.
  if (!findVectorSourceCount(inst, &count)) raiseBackendErrorInCore(state);
  return count;
}

// The types of inCommonSet without 28 and 29. argumentUnitSizeLog2 relies on this to ignore a half
// format on a register type that cannot hold one.
bool registerTypeAllowsHalfFormat(std::uint32_t registerType) {
  switch (registerType) {
    case 0: case 1: case 2: case 3: case 7: case 24: return true;
    default: return false;
  }
}

}  // namespace vorna

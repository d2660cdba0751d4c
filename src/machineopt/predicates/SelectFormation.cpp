// Select formation. A move under a test predicate that keeps its destination's old value
// otherwise, alone or paired with a move under the opposite predicate, becomes a select by
// a value test placed beside the predicate test; the simplification engine may then merge
// that value test into the select.
#include "machineopt/predicates/SelectFormation.h"

#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChainEntry.h"
#include "machine/ChainQueries.h"
#include "machine/CoreDescription.h"
#include "machine/DeadDefinitions.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/Swizzle.h"
#include "machine/vector/VectorModel.h"
#include "machine/vector/VectorSources.h"
#include "machineopt/simplify/OnlyReaderCombining.h"

namespace vorna {

namespace {

constexpr std::uint32_t TEST_OPERATION_WORD = 0;
constexpr std::uint32_t TEST_CODE_WORD = 3;
constexpr std::uint32_t TEST_RESULT_FORM_WORD = 5;
constexpr std::uint32_t SELECT_TEST_CODE_WORD = 0;
// Selects source 1 where the test value is non-zero, else source 2.
constexpr std::uint32_t SELECT_WHERE_NON_ZERO = 7;
// The 16-bit float add and subtract wrapped by a test are not recreated as value tests.
constexpr std::uint32_t WRAPPED_FLOAT_ADD = 124;
constexpr std::uint32_t WRAPPED_FLOAT_SUBTRACT = 125;
// A vector value test writing, per channel, the number 1 where the test holds, else 0.
constexpr std::uint32_t VECTOR_TEST_RESULT_NUMBERS = 5;
// The packed data format: its values are not moved whole by a select.
constexpr std::uint32_t FORMAT_PACKED = 2;

[[noreturn]] void fail(BackendState* state, const char* message) {
  raiseBackendError(state, BACKEND_ERROR_INTERNAL, message, __FILE__, __LINE__);
}

bool hasPreservedSource(const HwInstruction* inst) {
  return inst->preservedSources != nullptr && inst->preservedSources[0] != nullptr;
}

// The same predicate registers and per-channel flags, with opposite negate flags.
bool hasOppositePredicates(const HwInstruction* a, const HwInstruction* b) {
  if (a->predicateCount != b->predicateCount) return false;
  for (std::uint32_t n = 0; n < a->predicateCount; ++n) {
    std::uint32_t pa = 0, pb = 0;
    bool na = false, nb = false, ca = false, cb = false;
    getPredicate(a, &pa, &na, &ca, n);
    getPredicate(b, &pb, &nb, &cb, n);
    if (pa != pb || na == nb || ca != cb) return false;
  }
  return true;
}

bool isSelectableSource(const HwArgument& source) {
  return source.registerType == REG_IMMEDIATE || source.registerType == REG_TEMPORARY ||
         source.registerType == REG_HARDWARE_CONSTANT;
}

// The unpredicated single-destination scalar test that defines `predicate`, or null.
HwInstruction* findPredicateTest(BackendState* state, std::uint32_t predicate) {
  RegisterChain* chain = findRegisterChainOrNone(state, REG_PREDICATE, predicate);
  if (chain == nullptr || chain->definition == nullptr) fail(state, "a select's predicate has no definition");
  const ChainEntry* definition = chain->definition;
  if (definition->kind != ENTRY_DESTINATION) return nullptr;
  auto* test = static_cast<HwInstruction*>(definition->owner);
  if (test->opcode != HwOpcode::TEST) return nullptr;
  if (definition->index != 0) fail(state, "a predicate test defines its predicate at another destination");
  if (!isUnpredicated(test) || test->destinationCount != 1) return nullptr;
  const std::uint32_t operation = paramWords(test)[TEST_OPERATION_WORD];
  if (operation == WRAPPED_FLOAT_ADD || operation == WRAPPED_FLOAT_SUBTRACT) return nullptr;
  return test;
}

// The value test writing `value` that repeats the predicate test `test`, placed before it.
HwInstruction* createValueTest(BackendState* state, HwInstruction* test, const HwArgument& value) {
  HwInstruction* copy = createInstruction(state);
  setOpcode(state, copy, HwOpcode::TEST_TO_REGISTER);
  if (test->sourceCount != copy->sourceCount) fail(state, "a predicate test has another source count");
  const HwOpcodeDescriptor& from = getOpcodeDescriptor(state, test->opcode);
  const HwOpcodeDescriptor& to = getOpcodeDescriptor(state, copy->opcode);
  checkBackend(state, from.paramClass == to.paramClass && copy->params != nullptr && test->params != nullptr);
  // The whole block: the operation, the test code and the sources' component selectors.
  std::memcpy(copy->params, test->params, paramBlockSize(to.paramClass));
  paramWords(copy)[TEST_RESULT_FORM_WORD] = hasCoreFeature(state->core, 27) ? 4 : 3;
  for (std::uint32_t i = 0; i < test->sourceCount; ++i) setSourceArgument(state, copy, i, &test->sources[i]);
  setDestination(state, copy, 0, &value);
  insertInstructionBefore(state, test->block, copy, test);
  return copy;
}

// The value test may become the select itself when it wraps a plain value or an OR with 0.
bool canMergeIntoSelect(const HwInstruction* test) {
  const std::uint32_t operation = paramWords(test)[TEST_OPERATION_WORD];
  return operation == HwOpcode::SINGLE_SOURCE || operation == HwOpcode::OR;
}

// Returns whether the move became a select.
bool formScalarSelect(BackendState* state, HwInstruction* move) {
  const HwArgument& destination = move->destinations[0];
  if (destination.registerType != REG_TEMPORARY || destination.dataFormat == FORMAT_PACKED) return false;
  if (!isSelectableSource(move->sources[0])) return false;
  HwInstruction* partner = nullptr;
  if (findComplementaryPredicatedUse(state, move, &partner, HwOpcode::MOVE)) {
    if (move->liveMasks[0] != partner->liveMasks[0]) fail(state, "complementary moves with other live channels");
  } else if (isUnpredicated(move) || !hasPreservedSource(move)) {
    return false;
  }
  if (move->predicateCount > 1 || (partner != nullptr && partner->predicateCount > 1))
    fail(state, "a scalar move under more than one predicate");
  const HwInstruction* guarded = partner != nullptr ? partner : move;
  std::uint32_t predicate = 0;
  bool negated = false, perChannel = false;
  getPredicate(guarded, &predicate, &negated, &perChannel, 0);
  HwInstruction* test = findPredicateTest(state, predicate);
  if (test == nullptr) return false;

  HwInstruction* select = createInstruction(state);
  setOpcode(state, select, HwOpcode::SELECT_INTEGER);
  paramWords(select)[SELECT_TEST_CODE_WORD] = SELECT_WHERE_NON_ZERO;
  HwInstruction* anchor = partner != nullptr ? partner : move;
  // The select takes the definition over: a temporary keeps a single definition.
  transferDestinationArgument(state, select, 0, anchor, 0);
  select->liveMasks[0] = move->liveMasks[0];
  const HwArgument* whenTrue = nullptr;
  const HwArgument* whenFalse = nullptr;
  if (partner != nullptr) {
    whenTrue = negated ? &move->sources[0] : &partner->sources[0];
    whenFalse = negated ? &partner->sources[0] : &move->sources[0];
  } else {
    whenTrue = negated ? move->preservedSources[0] : &move->sources[0];
    whenFalse = negated ? &move->sources[0] : move->preservedSources[0];
  }
  setSourceArgument(state, select, 1, whenTrue);
  setSourceArgument(state, select, 2, whenFalse);
  insertInstructionBefore(state, anchor->block, select, anchor);

  HwArgument value;
  makeRegisterArgument(state, REG_TEMPORARY, newTemporary(state), FORMAT_WORD, &value);
  setSourceArgument(state, select, 0, &value);
  HwInstruction* valueTest = createValueTest(state, test, value);

  removeInstruction(state, move->block, move);
  freeInstruction(state, move);
  if (partner != nullptr) {
    removeInstruction(state, partner->block, partner);
    freeInstruction(state, partner);
  }
  if (canMergeIntoSelect(valueTest) && mergeTestIntoSelect(state, valueTest, select) != 0)
    replaceInstruction(state, select, valueTest);
  return true;
}

// The vector test D defining the predicates of `guarded` over the channels `written`, and
// the swizzle that reads its tested value per channel (x repeated for a test writing one
// predicate for all channels); null when the predicates do not come from one such test.
HwInstruction* findVectorPredicateTest(BackendState* state, const HwInstruction* guarded, ChannelMask written,
                                       Swizzle* swizzle) {
  const bool perChannel = (guarded->flags & INST_PREDICATE_PER_CHANNEL) != 0;
  if (guarded->predicateCount != (perChannel ? 4u : 1u))
    fail(state, "a vector move with another count of predicates");
  HwInstruction* test = nullptr;
  for (std::uint32_t c = 0; c < guarded->predicateCount; ++c) {
    if (perChannel && (written & (1u << c)) == 0) continue;
    if (guarded->predicates[c] == nullptr) return nullptr;
    std::uint32_t predicate = 0;
    bool negated = false, channels = false;
    getPredicate(guarded, &predicate, &negated, &channels, c);
    RegisterChain* chain = findRegisterChainOrNone(state, REG_PREDICATE, predicate);
    if (chain == nullptr || chain->definition == nullptr || chain->definition->kind != ENTRY_DESTINATION)
      return nullptr;
    // A test writing one predicate for all channels computes it in channel x only.
    if (chain->definition->index != (perChannel ? c : 0)) return nullptr;
    auto* owner = static_cast<HwInstruction*>(chain->definition->owner);
    if (test != nullptr && owner != test) return nullptr;
    test = owner;
  }
  if (test == nullptr || test->opcode != HwOpcode::VECTOR_TEST || !isUnpredicated(test) ||
      test->destinationCount != 4)
    return nullptr;
  if (paramWords(test)[VP_FORM] != (perChannel ? 2u : 1u)) return nullptr;
  *swizzle = perChannel ? SWIZZLE_XYZW : replicateSwizzle(0);
  return test;
}

// Source k of `to` reads what source j of `from` reads, with its modifiers.
void copyVectorOperand(BackendState* state, HwInstruction* to, std::uint32_t k, const HwInstruction* from,
                       std::uint32_t j) {
  copyVectorSourceArguments(state, to, k, from, j);
  std::uint32_t* p = vectorParams(state, to);
  const std::uint32_t* q = vectorParams(state, from);
  p[VP_SWIZZLE + k] = q[VP_SWIZZLE + j];
  p[VP_FORMAT + k] = q[VP_FORMAT + j];
  p[VP_NEGATE + 2 * k] = q[VP_NEGATE + 2 * j];
  p[VP_ABSOLUTE + 2 * k] = q[VP_ABSOLUTE + 2 * j];
  const std::uint32_t upper = (q[VP_UPPER_PAIR] >> j) & 1;
  p[VP_UPPER_PAIR] = (p[VP_UPPER_PAIR] & ~(1u << k)) | (upper << k);
}


bool writesOnlyLiveChannels(const HwInstruction* inst) { return (inst->liveMasks[0] & ~inst->writeMasks[0]) == 0; }

// Returns whether the vector move became a select.
bool formVectorSelect(BackendState* state, HwInstruction* move) {
  if (move->destinationCount == 0 || move->destinations[0].registerType != REG_TEMPORARY ||
      !writesOnlyLiveChannels(move))
    return false;
  HwInstruction* partner = nullptr;
  if (findComplementaryPredicatedUse(state, move, &partner, HwOpcode::VECTOR_MOVE)) {
    // The move's value is now read at the partner: neither may read a register that
    // changes in between.
    if (!writesOnlyLiveChannels(partner) || vectorSourceUsesSpecialRegister(state, partner, 0) ||
        vectorSourceUsesSpecialRegister(state, move, 0) || partner->writeMasks[0] != move->writeMasks[0])
      return false;
  } else if (isUnpredicated(move) || !hasPreservedSource(move)) {
    return false;
  }
  const HwInstruction* guarded = partner != nullptr ? partner : move;
  Swizzle tested = 0;
  HwInstruction* test = findVectorPredicateTest(state, guarded, move->writeMasks[0], &tested);
  if (test == nullptr) return false;
  const bool negated = (guarded->flags & INST_PREDICATE_NEGATED) != 0;
  const std::uint32_t format = move->destinations[0].dataFormat;
  const ChannelMask written = move->writeMasks[0];

  HwInstruction* select = createInstruction(state);
  setOpcode(state, select, HwOpcode::VECTOR_SELECT);
  vectorParams(state, select)[VP_SELECT_MODE] = SELECT_WHERE_NON_ZERO;
  HwInstruction* anchor = partner != nullptr ? partner : move;
  transferDestinationArgument(state, select, 0, anchor, 0);
  select->writeMasks[0] = written;
  select->liveMasks[0] = move->liveMasks[0];
  if (partner != nullptr) {
    copyVectorOperand(state, select, negated ? 2 : 1, partner, 0);
    copyVectorOperand(state, select, negated ? 1 : 2, move, 0);
  } else {
    copyVectorOperand(state, select, negated ? 2 : 1, move, 0);
    setVectorRegisterSource(state, select, negated ? 1 : 2, move->preservedSources[0], SWIZZLE_XYZW, format);
  }
  insertInstructionBefore(state, anchor->block, select, anchor);

  HwArgument value;
  makeRegisterArgument(state, REG_TEMPORARY, newTemporary(state), format, &value);
  setVectorRegisterSource(state, select, 0, &value, SWIZZLE_XYZW, format);

  // The predicate test repeated as a value test: its sources and parameters, one
  // destination. Built afresh rather than cloned, so the predicates keep one definition.
  HwInstruction* valueTest = createInstruction(state);
  setOpcode(state, valueTest, HwOpcode::VECTOR_TEST_MASK);
  const HwOpcodeDescriptor& from = getOpcodeDescriptor(state, test->opcode);
  checkBackend(state, from.paramClass == getOpcodeDescriptor(state, valueTest->opcode).paramClass &&
                          test->sourceCount == valueTest->sourceCount && valueTest->destinationCount == 1);
  std::memcpy(valueTest->params, test->params, paramBlockSize(from.paramClass));
  for (std::uint32_t i = 0; i < test->sourceCount; ++i) setSourceArgument(state, valueTest, i, &test->sources[i]);
  setDestination(state, valueTest, 0, &value);
  valueTest->writeMasks[0] = written;
  valueTest->liveMasks[0] = written;
  std::uint32_t* p = vectorParams(state, valueTest);
  for (std::uint32_t k = 0; k < getVectorSourceCount(state, valueTest); ++k)
    p[VP_SWIZZLE + k] = composeSwizzles(p[VP_SWIZZLE + k], tested);
  p[VP_FORM] = 0;
  p[VP_MODE] = VECTOR_TEST_RESULT_NUMBERS;
  insertInstructionBefore(state, test->block, valueTest, test);

  removeInstruction(state, move->block, move);
  freeInstruction(state, move);
  if (partner != nullptr) {
    removeInstruction(state, partner->block, partner);
    freeInstruction(state, partner);
  }
  if (mergeTestIntoVectorSelect(state, valueTest, select) != 0) replaceInstruction(state, select, valueTest);
  return true;
}

void formVectorSelectCallback(BackendState* state, HwInstruction* inst, void* changed) {
  if (formVectorSelect(state, inst)) *static_cast<bool*>(changed) = true;
}

void formScalarSelectCallback(BackendState* state, HwInstruction* inst, void* changed) {
  if (formScalarSelect(state, inst)) *static_cast<bool*>(changed) = true;
}

}  // namespace

bool findComplementaryPredicatedUse(BackendState* state, HwInstruction* inst, HwInstruction** partner,
                                    unsigned opcode) {
  void* owner = nullptr;
  std::uint32_t kind = 0, index = 0;
  if (inst->destinationCount == 0 ||
      getSoleUseOfDestination(state, &inst->destinations[0], &owner, &kind, &index) == 0)
    return false;
  if (kind != ENTRY_PRESERVED_SOURCE || index != 0) return false;
  auto* user = static_cast<HwInstruction*>(owner);
  if (user->opcode != opcode || isUnpredicated(user)) return false;
  if (!isUnpredicated(inst) && !hasOppositePredicates(inst, user)) return false;
  *partner = user;
  return true;
}

void replaceInstruction(BackendState* state, HwInstruction* old, HwInstruction* replacement) {
  removeInstruction(state, replacement->block, replacement);
  insertInstructionBefore(state, old->block, replacement, old);
  removeInstruction(state, old->block, old);
  freeInstruction(state, old);
}

void formSelects(BackendState* state) {
  bool changed = false;
  forEachInstructionOfOpcode(state, HwOpcode::MOVE, &formScalarSelectCallback, &changed);
  forEachInstructionOfOpcode(state, HwOpcode::VECTOR_MOVE, &formVectorSelectCallback, &changed);
  // The predicate tests whose predicates nothing reads any more go.
  if (changed) eliminateDeadDefinitions(state);
}

}  // namespace vorna

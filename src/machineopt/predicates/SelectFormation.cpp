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
  // The predicate tests whose predicates nothing reads any more go.
  if (changed) eliminateDeadDefinitions(state);
}

}  // namespace vorna

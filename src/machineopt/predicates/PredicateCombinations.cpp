// A predicate move under P that picks Q or a constant computes P and Q or P or Q (either
// side possibly inverted). The later of the two tests then writes the result itself: under
// the other predicate, keeping that predicate where it does not run, it yields
// S and test (predicate S) or S or test (predicate not S).
#include "machineopt/predicates/PredicateCombinations.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChainEntry.h"
#include "machine/Dominators.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/InstructionPosition.h"
#include "machineopt/simplify/PredicateMoves.h"

namespace vorna {

namespace {

constexpr std::uint32_t ALL_CHANNELS = 15;

[[noreturn]] void fail(BackendState* state, const char* message) {
  raiseBackendError(state, BACKEND_ERROR_INTERNAL, message, __FILE__, __LINE__);
}

struct Definition {
  RegisterChain* chain = nullptr;
  HwInstruction* inst = nullptr;
  std::uint32_t index = 0;
};

bool findDefinition(BackendState* state, std::uint32_t predicate, Definition* out) {
  RegisterChain* chain = findRegisterChainOrNone(state, REG_PREDICATE, predicate);
  if (chain == nullptr || chain->definition == nullptr || chain->definition->kind != ENTRY_DESTINATION) return false;
  out->chain = chain;
  out->inst = static_cast<HwInstruction*>(chain->definition->owner);
  out->index = chain->definition->index;
  return out->inst->block != nullptr;
}

// Whether every use of the chain belongs to `reader`.
bool isOnlyUseBy(const RegisterChain* chain, const HwInstruction* reader) {
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next) {
    if (entry == chain->definition) continue;
    if (entry->owner != reader) return false;
  }
  return true;
}

// Of two definitions, the one that runs after the other on every path: 1 for `b`, 0 for
// `a`, -1 when neither is known to.
int laterDefinition(BackendState* state, const HwInstruction* a, const HwInstruction* b) {
  if (a->block == b->block) {
    const std::int32_t positionA = instructionPosition(a);
    const std::int32_t positionB = instructionPosition(b);
    if (positionA == positionB) return -1;
    return positionA < positionB ? 1 : 0;
  }
  const HwBlockGraph* function = a->block->function;
  if (function == nullptr || function->cfgChanged || b->block->function != function) return -1;
  // The earlier one must also run first: the later test reads its predicate.
  if (postDominates(state, a->block, b->block) && dominates(state, a->block, b->block)) return 1;
  if (postDominates(state, b->block, a->block) && dominates(state, b->block, a->block)) return 0;
  return -1;
}

}  // namespace

void foldPredicateCombinationIntoDefinition(BackendState* state, HwInstruction* move, std::uint32_t* changed) {
  if (isUnpredicated(move)) return;
  if (move->predicateCount != 1) fail(state, "a predicate move under several predicates");
  if (move->preservedSources == nullptr || move->preservedSources[0] == nullptr) return;
  std::uint32_t p = 0;
  bool negate = false, perChannel = false;
  getPredicate(move, &p, &negate, &perChannel, 0);
  const HwArgument& source = move->sources[0];
  const HwArgument& kept = *move->preservedSources[0];
  std::uint32_t q = 0;
  bool invertQ = false;
  std::uint32_t disjunction = 0;
  if (kept.registerType == REG_CONSTANT_PREDICATE && source.registerType == REG_PREDICATE) {
    q = source.registerNumber;
    invertQ = move->params != nullptr && paramWords(move)[0] != 0;
    if (kept.registerNumber != 0) {
      negate = !negate;
      disjunction = 1;
    }
  } else if (source.registerType == REG_CONSTANT_PREDICATE && kept.registerType == REG_PREDICATE) {
    q = kept.registerNumber;
    disjunction = 1;
    if (source.registerNumber == 0) {
      negate = !negate;
      disjunction = 0;
    }
  } else {
    return;
  }
  const bool invertP = negate;
  if (p == q) return;
  Definition first, second;
  if (!findDefinition(state, p, &first) || !findDefinition(state, q, &second)) return;
  if (first.inst == second.inst) return;
  if (invertP && invertPredicateAtDefinition(state, first.chain, move, 1) == 0) return;
  if (invertQ && invertPredicateAtDefinition(state, second.chain, move, 1) == 0) return;
  const int later = laterDefinition(state, first.inst, second.inst);
  if (later < 0) return;
  const Definition& x = later == 1 ? second : first;
  const std::uint32_t other = later == 1 ? p : q;
  if (!isOnlyUseBy(x.chain, move) || !isUnpredicated(x.inst) || x.inst->writeMasks[x.index] != ALL_CHANNELS) return;
  if (invertP && invertPredicateAtDefinition(state, first.chain, move, 0) == 0)
    fail(state, "a checked predicate inversion failed");
  if (invertQ && invertPredicateAtDefinition(state, second.chain, move, 0) == 0)
    fail(state, "a checked predicate inversion failed");
  HwInstruction* test = x.inst;
  const std::uint32_t d = x.index;
  transferDestinationArgument(state, test, d, move, 0);
  setScalarPredicate(state, test, other, disjunction != 0);
  HwArgument keep;
  makeRegisterArgument(state, REG_PREDICATE, other, FORMAT_WORD, &keep);
  setPreservedSource(state, test, d, &keep);
  removeInstruction(state, move->block, move);
  freeInstruction(state, move);
  *changed |= 1;
}

std::uint32_t foldPredicateCombinations(BackendState* state) {
  std::uint32_t changed = 0;
  forEachInstructionOfOpcode(
      state, HwOpcode::PREDICATE_MOVE,
      [](BackendState* s, HwInstruction* inst, void* data) {
        foldPredicateCombinationIntoDefinition(s, inst, static_cast<std::uint32_t*>(data));
      },
      &changed);
  return changed;
}

}  // namespace vorna

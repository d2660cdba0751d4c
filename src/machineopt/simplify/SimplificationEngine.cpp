// The simplification engine: worklist loops, the fixed-point sweep and the registry of
// the steps other rewrites supply.
#include "machineopt/simplify/SimplificationEngine.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ControlFlowSimplification.h"
#include "machine/DeadDefinitions.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionWorklist.h"
#include "machineopt/simplify/CopyPropagation.h"
#include "machineopt/simplify/MoveSimplification.h"
#include "machineopt/simplify/OpcodeRules.h"
#include "machineopt/simplify/OptimiserHelpers.h"
#include "machineopt/simplify/PredicateMoves.h"
#include "machineopt/simplify/VectorMoveFolding.h"
#include "support/OutputStream.h"

namespace vorna {

namespace {

// The opcodes with rules, in the order their instructions are queued.
constexpr std::uint32_t SEED_OPCODES[] = {HwOpcode::TEST,
                                          HwOpcode::SINGLE_SOURCE,
                                          HwOpcode::MULTIPLY,
                                          HwOpcode::ADD,
                                          HwOpcode::MULTIPLY_ADD,
                                          HwOpcode::HALF_SINGLE_SOURCE,
                                          HwOpcode::HALF_MULTIPLY,
                                          HwOpcode::HALF_ADD,
                                          HwOpcode::HALF_MULTIPLY_ADD,
                                          HwOpcode::SELECT_FLOAT,
                                          HwOpcode::SELECT_INTEGER,
                                          HwOpcode::UNPACK_ZERO_KEEPING,
                                          HwOpcode::UNPACK_BYTE,
                                          HwOpcode::SHIFT_LEFT,
                                          HwOpcode::SHIFT_RIGHT,
                                          HwOpcode::UNPACK_UNSIGNED_HALF,
                                          HwOpcode::UNPACK_HALF,
                                          HwOpcode::JOIN,
                                          HwOpcode::INTEGER_MULTIPLY_ADD_32,
                                          HwOpcode::VECTOR_TEST,
                                          HwOpcode::VECTOR_MULTIPLY,
                                          HwOpcode::VECTOR_ADD,
                                          HwOpcode::VECTOR_MULTIPLY_ADD,
                                          HwOpcode::VECTOR_DOT_PRODUCT,
                                          HwOpcode::VECTOR_SELECT,
                                          HwOpcode::OPCODE_188_UNNAMED};
// The opcodes simplifyConditionsAndMoves starts from, queued in this order. Instructions of other
// opcodes reach its loop only if a step pushes them.
constexpr std::uint32_t CONVERSION_OPCODES[] = {HwOpcode::OPCODE_91_UNNAMED, HwOpcode::OPCODE_75_UNNAMED,
                                                HwOpcode::HALF_SELECT,       HwOpcode::PACK_WITH_ZERO,
                                                HwOpcode::OPCODE_84_UNNAMED, HwOpcode::UNPACK_HALF};

// Placeholders of unbuilt steps: optimisations that change nothing.
std::uint32_t unchangedInstruction(BackendState*, HwInstruction*, InstructionWorklist*) { return 0; }
void unchangedProgram(BackendState*) {}
std::uint32_t unchangedBlock(BackendState*, HwBlock*, std::uint32_t*) { return 0; }
// Reports no merge and leaves the output arguments unwritten, so a caller may read them only after
// a nonzero result.
std::uint32_t noMerge(BackendState*, HwInstruction*, HwInstruction**, std::uint32_t*, std::uint32_t*) { return 0; }

// Chooses the placeholder by step signature. The primary template has no body, so a new signature
// in the step list needs its own specialisation here before defaultSteps can be evaluated at
// compile time.
template <typename Shape>
constexpr Shape placeholderOf();
template <>
constexpr InstructionStep placeholderOf<InstructionStep>() { return &unchangedInstruction; }
template <>
constexpr WholeProgramStep placeholderOf<WholeProgramStep>() { return &unchangedProgram; }
template <>
constexpr BlockPrePass placeholderOf<BlockPrePass>() { return &unchangedBlock; }
template <>
constexpr PairMergeStep placeholderOf<PairMergeStep>() { return &noMerge; }

constexpr SimplificationSteps defaultSteps() {
  SimplificationSteps steps{};
// The step list is included several times, each time with another meaning of the macro and no
// #undef in between, so the list has to undefine the macro at its end.
#define SIMPLIFICATION_STEP(NAME, TEXT, OWNER, SHAPE) steps.NAME = placeholderOf<SHAPE>();
#include "machineopt/simplify/SimplificationSteps.def"
  return steps;
}

// Constant-initialised: the module's load-time start-up installs the built steps, and may
// run before this file's dynamic initialisers would.
constinit SimplificationSteps steps = defaultSteps();
// An unchanging copy of the defaults. A member of `steps` that still equals its counterpart here
// has not been installed.
constexpr SimplificationSteps placeholders = defaultSteps();

struct StepRow {
  const char* text;
  const char* owner;
};

// The rows are indexed with the numeric step id when placeholders are printed, so their order must
// match the order of SimplificationStepId.
constexpr StepRow STEP_ROWS[] = {
#define SIMPLIFICATION_STEP(NAME, TEXT, OWNER, SHAPE) {TEXT, #OWNER},
#include "machineopt/simplify/SimplificationSteps.def"
};

// Compares the installed function pointer with the default one. COUNT, or a value outside the
// list, answers false.
bool holdsPlaceholder(SimplificationStepId id) {
  switch (id) {
#define SIMPLIFICATION_STEP(NAME, TEXT, OWNER, SHAPE) \
  case SimplificationStepId::NAME: return steps.NAME == placeholders.NAME;
#include "machineopt/simplify/SimplificationSteps.def"
    case SimplificationStepId::COUNT: break;
  }
  return false;
}

// Adapts queueInstructionOnce to the untyped callback of forEachInstructionOfOpcode; `data` has to
// point to an InstructionWorklist.
void queueCallback(BackendState* state, HwInstruction* inst, void* data) {
  queueInstructionOnce(state, static_cast<InstructionWorklist*>(data), inst);
}

template <std::size_t N>
void seedWorklist(BackendState* state, InstructionWorklist* worklist, const std::uint32_t (&opcodes)[N]) {
  for (std::uint32_t opcode : opcodes) forEachInstructionOfOpcode(state, opcode, &queueCallback, worklist);
}

// The definition is tried only when folding into the users reported no change, so a move that the
// first fold may have removed is not handed on.
std::uint32_t foldVectorMove(BackendState* state, HwInstruction* inst, InstructionWorklist* worklist) {
  if (foldVectorMoveIntoUsers(state, inst, worklist)) return 1;
  return foldVectorMoveIntoDefinition(state, inst, worklist);
}

// The step that follows up an instruction a rule produced or rewrote; opcodes without
// one are left as the rule made them.
void followUp(BackendState* state, HwInstruction* inst, InstructionWorklist* worklist) {
  // The steps' results are ignored here; whatever needs another look has to arrive through the
  // worklist.
  switch (inst->opcode) {
    case HwOpcode::MOVE: simplifyMove(state, inst, worklist); break;
    case HwOpcode::PREDICATE_MOVE: simplifyPredicateMove(state, inst, worklist); break;
    case HwOpcode::SINGLE_SOURCE: forwardSingleSourceOperation(state, inst, worklist); break;
    case HwOpcode::HALF_PACK:
    case HwOpcode::PACK_WITH_ZERO:
    case HwOpcode::UNPACK_HALF: steps.forwardHalfPackAndRemove(state, inst, worklist); break;
    case HwOpcode::HALF_SINGLE_SOURCE: steps.forwardHalfOperation(state, inst, worklist); break;
    case HwOpcode::VECTOR_MOVE: foldVectorMove(state, inst, worklist); break;
    default: break;
  }
}

// The range's instructions stand on a queue of their own while their steps run, so that
// one that a step deletes is skipped.
void followUpRange(BackendState* state, HwInstruction* first, HwInstruction* last, InstructionWorklist* worklist) {
  // A null first instruction stands for an empty range.
  if (first == nullptr) return;
  InstructionWorklist range;
  initInstructionWorklist(&range);
  // The whole range is collected before a step runs, because a step may unlink the very
  // instruction whose blockNext leads on. The walk stops after `last`, or at the end of the block
  // if `last` is not met.
  for (HwInstruction* inst = first; inst != nullptr; inst = inst->blockNext) {
    // Pushed without setting INST_QUEUED: that flag guards the shared worklist, and a step must
    // still be able to queue the same instruction there.
    pushInstructionWorklist(state, &range, inst);
    if (inst == last) break;
  }
  while (HwInstruction* inst = popInstructionWorklist(state, &range)) followUp(state, inst, worklist);
}

// The step is a template argument rather than part of `data`, which leaves `data` free to carry
// the pointer to the changed flag.
template <std::uint32_t (*Step)(BackendState*, HwInstruction*, std::uint32_t*)>
void sweepCallback(BackendState* state, HwInstruction* inst, void* data) {
  Step(state, inst, static_cast<std::uint32_t*>(data));
}

// Brings the step's result down to 0 or 1 and adds it to the sweep's flag. The worklist is null
// because simplifyUntilStable revisits instructions by sweeping again instead of queueing them.
std::uint32_t forwardSingleChannelPack(BackendState* state, HwInstruction* inst, std::uint32_t* changed) {
  const std::uint32_t result = steps.forwardSingleChannelPackStep(state, inst, nullptr) != 0 ? 1 : 0;
  *changed |= result;
  return result;
}

std::uint32_t simplifyBlend(BackendState* state, HwInstruction* inst, std::uint32_t* changed) {
  const std::uint32_t result = steps.simplifyBlendStep(state, inst, nullptr) != 0 ? 1 : 0;
  *changed |= result;
  return result;
}

}  // namespace

const SimplificationSteps& simplificationSteps() { return steps; }
// The writable view of the same table. The engine reads a member at each call, so a step installed
// here takes effect from the next call on.
SimplificationSteps& installableSimplificationSteps() { return steps; }

std::uint32_t isSimplificationStepPlaceholder(SimplificationStepId id) { return holdsPlaceholder(id) ? 1 : 0; }

void printSimplificationStepPlaceholders(OutputStream& os) {
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(SimplificationStepId::COUNT); ++i)
    if (holdsPlaceholder(static_cast<SimplificationStepId>(i)))
      os << STEP_ROWS[i].text << ' ' << STEP_ROWS[i].owner << '\n';
}

// Control flow comes last because the predicate moves handled in the worklist loop can fold
// two-way branches on constant conditions.
void simplifyAllInstructions(BackendState* state) {
  InstructionWorklist worklist;
  initInstructionWorklist(&worklist);
  seedWorklist(state, &worklist, SEED_OPCODES);
  simplifyWorklist(state, &worklist);
  simplifyAllControlFlow(state);
}

// Drains the list, including what the steps add to it on the way, and then removes dead
// definitions.
void simplifyWorklist(BackendState* state, InstructionWorklist* worklist) {
  while (HwInstruction* inst = popInstructionWorklist(state, worklist)) {
    // Cleared before the step runs, so that the step can queue this instruction again.
    inst->flags &= ~INST_QUEUED;
    // An instruction that lost its block between being queued and being popped no longer belongs
    // to the program and is skipped.
    if (inst->block == nullptr) continue;
    ProducedRange range;
    // Moves have steps of their own and never go through the rule table.
    if (inst->opcode == HwOpcode::MOVE || inst->opcode == HwOpcode::PREDICATE_MOVE) {
      followUp(state, inst, worklist);
      continue;
    }
    // Regrouping runs ahead of the rule, so the rule sees the product in its regrouped form. Its
    // result is not read, and the rule is applied either way.
    if (inst->opcode == HwOpcode::VECTOR_MULTIPLY) steps.regroupConstantProduct(state, inst, worklist);
    switch (applySimplificationRule(state, inst, &range)) {
      // Both results share one path: followUpRange returns at once when the range has no first
      // instruction.
      case RuleResult::NO_FOLLOW_UP:
      case RuleResult::FOLLOW_UP_RANGE: followUpRange(state, range.first, range.last, worklist); break;
      case RuleResult::FOLLOW_UP_INSTRUCTION: followUp(state, inst, worklist); break;
    }
  }
  // Runs once after the loop, since forwarding values into their uses can leave the original
  // definitions with no use.
  eliminateDeadDefinitions(state);
}

// Works through a list of moves and conversions the caller has gathered; another opcode on it is
// an internal error. The steps receive no worklist and so queue nothing, with the exception of
// constant moves, whose follow-up work goes to `local` and gets the full rules at the end.
void processSimplificationWorklist(BackendState* state, InstructionWorklist* list) {
  InstructionWorklist local;
  initInstructionWorklist(&local);
  while (HwInstruction* inst = popInstructionWorklist(state, list)) {
    inst->flags &= ~INST_QUEUED;
    if (inst->block == nullptr) continue;
    switch (inst->opcode) {
      case HwOpcode::SINGLE_SOURCE: forwardSingleSourceOperation(state, inst, nullptr); break;
      case HwOpcode::UNPACK_HALF: steps.forwardConversionStep(state, inst, nullptr); break;
      case HwOpcode::MOVE: {
        // The type is read before simplifyMove runs, because the move may be gone afterwards. Only
        // a constant source gets a worklist, since a constant operand can open up further folding
        // in its users.
        const std::uint32_t type = inst->sources[0].registerType;
        simplifyMove(state, inst, type == REG_HARDWARE_CONSTANT || type == REG_IMMEDIATE ? &local : nullptr);
        break;
      }
      case HwOpcode::PREDICATE_MOVE: simplifyPredicateMove(state, inst, nullptr); break;
      case HwOpcode::VECTOR_MOVE: foldVectorMove(state, inst, nullptr); break;
      default: raiseBackendErrorInCore(state);
    }
  }
  // Called even when `local` is empty, so the removal of dead definitions at its end happens in
  // every case.
  simplifyWorklist(state, &local);
}

std::uint32_t simplifyMoveStep(BackendState* state, HwInstruction* inst, std::uint32_t* changed) {
  const std::uint32_t result = simplifyMove(state, inst, nullptr) != 0 ? 1 : 0;
  *changed |= result;
  return result;
}

std::uint32_t simplifyPredicateMoveStep(BackendState* state, HwInstruction* inst, std::uint32_t* changed) {
  const std::uint32_t result = simplifyPredicateMove(state, inst, nullptr) != 0 ? 1 : 0;
  *changed |= result;
  return result;
}

std::uint32_t forwardConvertingMoveStep(BackendState* state, HwInstruction* inst, std::uint32_t* changed) {
  checkBackend(state, inst->opcode == HwOpcode::SINGLE_SOURCE);
  const std::uint32_t result = forwardSingleSourceOperation(state, inst, nullptr) != 0 ? 1 : 0;
  *changed |= result;
  return result;
}

std::uint32_t foldVectorMoveStep(BackendState* state, HwInstruction* inst, std::uint32_t* changed) {
  const std::uint32_t result = foldVectorMove(state, inst, nullptr) != 0 ? 1 : 0;
  *changed |= result;
  return result;
}

// Sweeps opcode by opcode until a full round reports no change, each sweep seeing what the earlier
// ones of its round left behind. Termination rests on the steps: one that kept reporting a change
// without making progress would hold the loop forever.
void simplifyUntilStable(BackendState* state) {
  std::uint32_t changed = 0;
  do {
    // The callbacks only ever add to the flag, so it has to be reset for each round.
    changed = 0;
    forEachInstructionOfOpcode(state, HwOpcode::MOVE, &sweepCallback<&simplifyMoveStep>, &changed);
    forEachInstructionOfOpcode(state, HwOpcode::PREDICATE_MOVE, &sweepCallback<&simplifyPredicateMoveStep>, &changed);
    forEachInstructionOfOpcode(state, HwOpcode::SINGLE_SOURCE, &sweepCallback<&forwardConvertingMoveStep>, &changed);
    // As long as a step from the table is still a placeholder it returns 0, so its sweep cannot
    // keep the loop going.
    forEachInstructionOfOpcode(state, HwOpcode::PACKED_CHANNEL_MOVE, &sweepCallback<&forwardSingleChannelPack>,
                               &changed);
    forEachInstructionOfOpcode(state, HwOpcode::CHANNEL_MOVE, &sweepCallback<&forwardSingleChannelPack>, &changed);
    forEachInstructionOfOpcode(state, HwOpcode::MASKED_MOVE, &sweepCallback<&simplifyBlend>, &changed);
    forEachInstructionOfOpcode(state, HwOpcode::VECTOR_MOVE, &sweepCallback<&foldVectorMoveStep>, &changed);
  } while (changed != 0);
}

void simplifyUntilStableThenControlFlow(BackendState* state) {
  simplifyUntilStable(state);
  simplifyAllControlFlow(state);
}

// Here the steps for conversions receive the worklist itself, so instructions they queue are
// handled in the same loop.
void simplifyConditionsAndMoves(BackendState* state) {
  InstructionWorklist worklist;
  initInstructionWorklist(&worklist);
  seedWorklist(state, &worklist, CONVERSION_OPCODES);
  while (HwInstruction* inst = popInstructionWorklist(state, &worklist)) {
    inst->flags &= ~INST_QUEUED;
    // A predicated instruction may leave an older value in its destination, so its result cannot
    // simply be forwarded and it is passed over.
    if (inst->block == nullptr || !isUnpredicated(inst)) continue;
    switch (inst->opcode) {
      case HwOpcode::HALF_SELECT: steps.forwardHalfSelect(state, inst, &worklist); break;
      case HwOpcode::PACK_WITH_ZERO:
      case HwOpcode::UNPACK_HALF: steps.forwardHalfPackAndRemove(state, inst, &worklist); break;
      case HwOpcode::OPCODE_75_UNNAMED:
      case HwOpcode::OPCODE_91_UNNAMED: steps.forwardSingleChannelPackStep(state, inst, &worklist); break;
      case HwOpcode::MOVE: simplifyMove(state, inst, nullptr); break;
      // Opcodes without a case are dropped silently here, unlike in processSimplificationWorklist,
      // where they raise an error.
      default: break;
    }
  }
  // Runs once the list is empty, whether or not a step changed something.
  steps.demoteFormat2Temporaries(state);
}

}  // namespace vorna

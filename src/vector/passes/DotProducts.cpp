// Dot-product formation: a product writing channel x whose only reader adds it to one more
// product (or value) becomes a dot product of one more term, step by step up to four terms.
#include "vector/passes/DotProducts.h"

#include "machine/BackendState.h"
#include "machine/ChainEntry.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/vector/SwizzleSupport.h"
#include "machine/vector/VectorModel.h"
#include "machineopt/hoisting/SecondaryHoisting.h"
#include "machineopt/simplify/VectorMoveFolding.h"

namespace vorna {

namespace {

constexpr Swizzle IDENTITY_SWIZZLE = 0x688;
constexpr SwizzleSelector SELECT_CONSTANT_ONE = 5;

Swizzle withSelector(Swizzle swizzle, std::uint32_t c, SwizzleSelector s) {
  return (swizzle & ~(7u << (3 * c))) | ((s & 7u) << (3 * c));
}

bool isInSecondaryProgram(const BackendState* state, const HwInstruction* inst) {
  return state->secondaryUpdateFunction != nullptr && inst->block != nullptr &&
         owningFunction(inst->block) == state->secondaryUpdateFunction;
}

bool hasPreservedSource(const HwInstruction* inst) {
  return inst->preservedSources != nullptr && inst->preservedSources[0] != nullptr;
}

// Whether source k of a and u reads the same operand in every record either of them reads.
bool sameOperand(BackendState* state, const HwInstruction* a, const HwInstruction* u, std::uint32_t k) {
  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
  if (!isSameArgument(&a->sources[head], &u->sources[head])) return false;
  if (a->sources[head].registerType != REG_IMMEDIATE_VECTOR) return true;
  for (std::uint32_t r = 1; r < VECTOR_SOURCE_ARGUMENTS; ++r) {
    const std::uint32_t index = head + r;
    if ((getSourceReadMask(state, a, index) != 0 || getSourceReadMask(state, u, index) != 0) &&
        !isSameArgument(&a->sources[index], &u->sources[index]))
      return false;
  }
  return true;
}

// A move (opcode 171) into a new temporary of `format` that reads a copy of source k of
// `from`, under a's predicates.
HwInstruction* newGatheringMove(BackendState* state, const HwInstruction* a, const HwInstruction* from,
                                std::uint32_t k, std::uint32_t format) {
  HwInstruction* move = createInstruction(state);
  setOpcode(state, move, HwOpcode::VECTOR_MOVE);
  for (std::uint32_t r = 0; r < VECTOR_SOURCE_ARGUMENTS; ++r)
    copySourceArgument(state, move, r, from, VECTOR_SOURCE_ARGUMENTS * k + r);
  HwArgument t;
  makeTemporaryArgument(state, format, &t);
  setDestination(state, move, 0, &t);
  std::uint32_t* p = vectorParams(state, move);
  p[VP_SWIZZLE] = IDENTITY_SWIZZLE;
  p[VP_FORMAT] = format;
  copyPredicate(state, move, a);
  return move;
}

void discardMove(BackendState* state, HwInstruction* move) {
  if (move == nullptr) return;
  if (move->block != nullptr) raiseVectorInternalError(state);
  freeInstruction(state, move);
}

// A gathering move goes to the secondary update program when its operands allow it, else
// just before `a`, where the optimiser may fold it into its neighbours.
void placeGatheringMove(BackendState* state, HwInstruction* a, HwInstruction* move) {
  if (tryHoistToSecondaryProgram(state, move, false, true)) return;
  insertInstructionBefore(state, a->block, move, a);
  tryFoldInstructionIntoNeighbours(state, move, 0);
}

// Whether the gathering moves of one source may all go to the secondary update program.
bool gatheringMovesHoist(BackendState* state, const OperandMergeMoves& moves) {
  if (moves.first != nullptr)
    return tryHoistToSecondaryProgram(state, moves.first, true, true) &&
           tryHoistToSecondaryProgram(state, moves.second, true, false);
  if (moves.second != nullptr) return tryHoistToSecondaryProgram(state, moves.second, true, true);
  return true;
}

std::uint32_t grownOpcode(BackendState* state, std::uint32_t opcode, std::uint32_t* term) {
  switch (opcode) {
    case HwOpcode::VECTOR_MULTIPLY: *term = 1; return HwOpcode::VECTOR_DOT_PRODUCT_2;
    case HwOpcode::VECTOR_DOT_PRODUCT_2: *term = 2; return HwOpcode::VECTOR_DOT_PRODUCT_3;
    case HwOpcode::VECTOR_DOT_PRODUCT_3: *term = 3; return HwOpcode::VECTOR_DOT_PRODUCT;
    default: raiseVectorInternalError(state);
  }
}

// The reader that the step absorbs and the source through which it reads the product.
HwInstruction* absorbableUser(BackendState* state, HwInstruction* a, std::uint32_t* accumulating) {
  void* owner = nullptr;
  std::uint32_t kind = 0, index = 0;
  if (!getSoleUseOfDestination(state, &a->destinations[0], &owner, &kind, &index) || kind != ENTRY_SOURCE)
    return nullptr;
  HwInstruction* u = static_cast<HwInstruction*>(owner);
  if (u->opcode == HwOpcode::VECTOR_MULTIPLY_ADD) {
    if (index != 2 * VECTOR_SOURCE_ARGUMENTS) return nullptr;
    *accumulating = 2;
  } else if (u->opcode == HwOpcode::VECTOR_ADD) {
    if (index % VECTOR_SOURCE_ARGUMENTS != 0) raiseVectorInternalError(state);
    *accumulating = index / VECTOR_SOURCE_ARGUMENTS;
  } else {
    return nullptr;
  }
  return u;
}

bool factorsAgree(BackendState* state, const HwInstruction* a, const HwInstruction* u) {
  const std::uint32_t* pa = vectorParams(state, a);
  const std::uint32_t* pu = vectorParams(state, u);
  for (std::uint32_t k = 0; k < 2; ++k)
    if (pa[VP_FORMAT + k] != pu[VP_FORMAT + k] || pa[VP_NEGATE + 2 * k] != pu[VP_NEGATE + 2 * k] ||
        pa[VP_ABSOLUTE + 2 * k] != pu[VP_ABSOLUTE + 2 * k])
      return false;
  // A source read from the upper register pair is another operand than the same register
  // read plainly, and the gathering moves read plainly.
  return (pa[VP_UPPER_PAIR] & 3u) == 0 && (pu[VP_UPPER_PAIR] & 3u) == 0;
}

// Whether the grown instruction can read its factors through these swizzles, as they are or
// with the two factors exchanged (the swizzle legalisation tries both orders). The dot
// products read the second factor only through a few swizzles; where neither order fits,
// the legalisation copies a factor into a fresh register first, which together with the
// conversions the copy needs costs more than the product and the addition it replaces.
bool grownSwizzlesFit(BackendState* state, const HwInstruction* a, std::uint32_t grown, const Swizzle* swizzles,
                      std::uint32_t term) {
  const ChannelMask terms = (2u << term) - 1;
  auto fits = [&](Swizzle first, Swizzle second) {
    return findSupportedSwizzle(state, a, grown, 0, first, terms, nullptr) &&
           findSupportedSwizzle(state, a, grown, 1, second, terms, nullptr);
  };
  return fits(swizzles[0], swizzles[1]) || fits(swizzles[1], swizzles[0]);
}

}  // namespace

void buildOperandMergeMoves(BackendState* state, const HwInstruction* a, const HwInstruction* u, std::uint32_t k,
                            OperandMergeChannel* plan, std::uint32_t count, OperandMergeMoves* moves) {
  *moves = OperandMergeMoves{};
  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
  const std::uint32_t read = getSourceReadMask(state, a, head);
  if (count == 0) return;
  const std::uint32_t* pu = vectorParams(state, u);
  std::uint32_t taken = 0;
  std::uint32_t constants = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t c = plan[i].channel;
    if (c >= 4 || ((u->writeMasks[0] >> c) & 1) == 0) raiseVectorInternalError(state);
    const SwizzleSelector s = swizzleSelector(pu[VP_SWIZZLE + k], c);
    plan[i].selector = s;
    if (isConstantSelector(s)) {
      plan[i].chosen = s;
      ++constants;
      continue;
    }
    std::uint32_t chosen = s;
    if (((read | taken) >> s) & 1) {
      chosen = 0;
      while (chosen < 4 && (((read | taken) >> chosen) & 1)) ++chosen;
      // The callers read at most three channels of the source besides the listed ones.
      if (chosen == 4) raiseVectorInternalError(state);
    }
    plan[i].chosen = chosen;
    taken |= 1u << chosen;
  }
  if (constants == count) return;

  const std::uint32_t* pa = vectorParams(state, a);
  if (read != 0 && a->sources[head].registerType == REG_IMMEDIATE_VECTOR) {
    moves->first = newGatheringMove(state, a, a, k, pa[VP_FORMAT + k]);
    moves->first->writeMasks[0] = read;
    moves->first->liveMasks[0] = read;
  }
  HwInstruction* second = newGatheringMove(state, a, u, k, pu[VP_FORMAT + k]);
  if (moves->first != nullptr)
    setPreservedSource(state, second, 0, &moves->first->destinations[0]);
  else if (read != 0)
    setPreservedSource(state, second, 0, &a->sources[head]);
  std::uint32_t* p = vectorParams(state, second);
  Swizzle swizzle = IDENTITY_SWIZZLE;
  std::uint32_t mask = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (plan[i].chosen >= 4) continue;
    swizzle = withSelector(swizzle, plan[i].chosen, plan[i].selector);
    mask |= 1u << plan[i].chosen;
  }
  p[VP_SWIZZLE] = swizzle;
  second->writeMasks[0] = mask;
  second->liveMasks[0] = mask | read;
  moves->second = second;
}

void extendDotProductByUser(BackendState* state, HwInstruction* a, std::uint32_t* changed) {
  std::uint32_t term = 0;
  const std::uint32_t grown = grownOpcode(state, a->opcode, &term);
  if (a->destinationCount != 1 || a->writeMasks[0] != 1 || hasPreservedSource(a)) return;
  std::uint32_t k0 = 0;
  HwInstruction* u = absorbableUser(state, a, &k0);
  if (u == nullptr || u->destinationCount != 1 || u->writeMasks[0] != a->writeMasks[0]) return;
  // A unpredicated product absorbed into a predicated sum would write the sum's register
  // where the sum kept it, so the predicates must agree in every case.
  if (!samePredicates(a, u)) return;
  // Moving the product down to its reader stays within the block.
  if (u->block != a->block || a->block == nullptr) return;
  const std::uint32_t* pu = vectorParams(state, u);
  if (pu[VP_NEGATE + 2 * k0] != 0 || pu[VP_ABSOLUTE + 2 * k0] != 0 || swizzleSelector(pu[VP_SWIZZLE + k0], 0) != 0)
    return;
  if (!factorsAgree(state, a, u)) return;

  OperandMergeMoves moves[2];
  OperandMergeChannel plans[2] = {{0, 0, 0}, {0, 0, 0}};
  bool abandoned = false;
  for (std::uint32_t k = 0; k < 2 && !abandoned; ++k) {
    if (k == k0 || sameOperand(state, a, u, k)) continue;
    if (isInSecondaryProgram(state, a)) {
      abandoned = true;
      break;
    }
    buildOperandMergeMoves(state, a, u, k, &plans[k], 1, &moves[k]);
    if (!gatheringMovesHoist(state, moves[k])) abandoned = true;
  }
  Swizzle grownSwizzles[2];
  for (std::uint32_t k = 0; k < 2; ++k) {
    SwizzleSelector s;
    if (k == k0)
      s = SELECT_CONSTANT_ONE;
    else if (moves[k].second != nullptr)
      s = plans[k].chosen;
    else
      s = swizzleSelector(pu[VP_SWIZZLE + k], 0);
    grownSwizzles[k] = withSelector(vectorParams(state, a)[VP_SWIZZLE + k], term, s);
  }
  if (abandoned || !grownSwizzlesFit(state, a, grown, grownSwizzles, term)) {
    for (OperandMergeMoves& m : moves) {
      discardMove(state, m.first);
      discardMove(state, m.second);
    }
    return;
  }

  changeOpcodeKeepingParams(state, a, grown);
  transferDestinationArgument(state, a, 0, u, 0);
  if (hasPreservedSource(u)) copyPreservedSource(state, a, 0, u, 0);
  a->liveMasks[0] = u->liveMasks[0];
  std::uint32_t* pa = vectorParams(state, a);
  for (std::uint32_t k = 0; k < 2; ++k) pa[VP_SWIZZLE + k] = grownSwizzles[k];

  HwBlock* block = a->block;
  removeInstruction(state, block, a);
  insertInstructionAfter(state, block, a, u);
  removeInstruction(state, block, u);
  freeInstruction(state, u);

  for (std::uint32_t k = 0; k < 2; ++k) {
    if (moves[k].first != nullptr) placeGatheringMove(state, a, moves[k].first);
    if (moves[k].second == nullptr) continue;
    const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
    setSourceArgument(state, a, head, &moves[k].second->destinations[0]);
    for (std::uint32_t r = 1; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, a, head + r);
    placeGatheringMove(state, a, moves[k].second);
  }
  *changed = 1;
}

namespace {

void extendOne(BackendState* state, HwInstruction* inst, void* changed) {
  extendDotProductByUser(state, inst, static_cast<std::uint32_t*>(changed));
}

}  // namespace

std::uint32_t formDotProducts(BackendState* state) {
  std::uint32_t changed = 0;
  forEachInstructionOfOpcode(state, HwOpcode::VECTOR_MULTIPLY, &extendOne, &changed);
  do {
    changed = 0;
    forEachInstructionOfOpcode(state, HwOpcode::VECTOR_DOT_PRODUCT_2, &extendOne, &changed);
    forEachInstructionOfOpcode(state, HwOpcode::VECTOR_DOT_PRODUCT_3, &extendOne, &changed);
  } while (changed != 0);
  return 0;
}

}  // namespace vorna


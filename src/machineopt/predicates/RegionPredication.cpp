// Predication of small conditional regions. A block B ending in a two-way branch on p whose
// sides reach a merge block M either directly or through one small block each (a block
// whose only predecessor is B and whose only successor is M) becomes straight-line code: the
// instructions of the then side move to the end of B under p, those of the else side under
// !p, and every join of M gets its value from a predicated move placed after them. The
// branch then keeps one edge; the control-flow clean-up folds the emptied blocks away.
#include "machineopt/predicates/RegionPredication.h"

#include <cstdint>
#include <initializer_list>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BlockEdges.h"
#include "machine/ChainEntry.h"
#include "machine/ControlFlowSimplification.h"
#include "machine/CoreDescription.h"
#include "machine/Dominators.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/Swizzle.h"
#include "target/FeatureRegistry.h"

namespace vorna {

namespace {

// Opcode descriptor word 0: bit 5 marks, beside the ordering effect, the other memory accesses.
constexpr std::uint32_t DESCRIPTOR_MEMORY_ACCESS = 1u << 5;
constexpr std::uint32_t DESCRIPTOR_TEXTURE_SAMPLE = 1u << 6;
constexpr std::uint32_t OPTION_NO_PREDICATED_LOADS = 1u << 23;
constexpr std::uint32_t MEMORY_ACCESS_PARAM_CLASS = 12;
constexpr std::uint32_t TEXTURE_PARAM_WORD_23 = 23;

// The per-block flattening decision of the translation.
constexpr std::uint32_t FLATTEN_ALWAYS = 1;
constexpr std::uint32_t FLATTEN_NEVER = 2;
constexpr std::uint32_t FORCED_SIZE_LIMIT = 1000;

// Defaults of the mode and size-limit words when the description leaves the mode 0.
constexpr std::uint32_t DEFAULT_MODE = 3;
constexpr std::uint32_t DEFAULT_SIZE_LIMIT = 100;
constexpr std::uint32_t SMALL_VECTOR_CORE_SIZE_LIMIT = 6;
constexpr std::uint32_t SINGLE_INSTRUCTION_MODE = 1;
constexpr std::uint32_t TEXTURE_QUERY_MODE = 6;
constexpr std::uint32_t WIDE_OVERHEAD_MODE = 5;

// What one side of a region costs: its instructions plus a fixed overhead, less the branch
// the conversion saves. With the usual overhead of 1 the cost is the instruction count, so
// a size limit of 1 converts only single-instruction blocks; the mode with the wide overhead
// of 6 asks a side to save five more instructions' worth than that.
std::uint32_t sideCost(std::uint32_t instructionCount, std::uint32_t mode) {
  const std::uint32_t overhead = mode == WIDE_OVERHEAD_MODE ? 6 : 1;
  return instructionCount + overhead - 1;
}

bool backEndOption(const BackendState* state, BackEndOptionId id) {
  return state->hostCallbacks != nullptr && state->hostCallbacks->isOptionEnabled(state->host, id) != 0;
}

std::uint32_t revisionFeatureWord0(const BackendState* state) {
  return state->coreErrata != nullptr ? state->coreErrata[0] : 0;
}

// Parameter word n, or 0 when the block is shorter.
std::uint32_t paramWordOrZero(BackendState* state, const HwInstruction* inst, std::uint32_t n) {
  if (inst->params == nullptr) return 0;
  const std::uint32_t paramClass = getOpcodeDescriptor(state, inst->opcode).paramClass;
  if (paramBlockSize(paramClass) < (n + 1) * sizeof(std::uint32_t)) return 0;
  return paramWords(inst)[n];
}

bool isImmediateZero(const HwArgument& argument) {
  return argument.registerType == REG_IMMEDIATE && argument.registerNumber == 0 && !argument.isIndexed();
}

bool hasPreservedSource(const HwInstruction* inst, std::uint32_t d) {
  return inst->preservedSources != nullptr && inst->preservedSources[d] != nullptr;
}

bool isBlockLocal(const HwArgument& argument) {
  return argument.registerType == REG_BLOCK_LOCAL || argument.indexType == REG_BLOCK_LOCAL;
}

// Block-local registers keep per-block chains: an instruction using one stays in its block.
bool usesBlockLocalRegisters(const HwInstruction* inst) {
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i)
    if (isBlockLocal(inst->sources[i])) return true;
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    if (isBlockLocal(inst->destinations[d])) return true;
    if (hasPreservedSource(inst, d) && isBlockLocal(*inst->preservedSources[d])) return true;
  }
  return false;
}

// A side's own instructions are predicated only where they write one 32-bit or two 16-bit
// values per register: a side writing a whole or packed value keeps its branch.
bool isScalarFormat(std::uint32_t format) { return format == FORMAT_WORD || format == FORMAT_HALF; }

// A join of vector values: with one source left it becomes a vector move.
bool isVectorJoin(const HwInstruction* join) { return static_cast<const JoinParams*>(join->params)->w3 != 0; }
constexpr std::uint32_t VECTOR_SWIZZLE_WORD = 0;
constexpr std::uint32_t VECTOR_FORMAT_WORD = 12;
constexpr std::uint32_t VECTOR_SOURCE_RECORDS = 5;  // the register and four channel records

struct Side {
  HwBlock* block;         // the conditional block, or null when the edge goes straight to M
  std::uint32_t mergeSlot;  // M's predecessor slot of the edge this side enters M by
};

struct Region {
  HwBlock* branch;
  HwBlock* merge;
  Side sides[2];  // taken when the predicate holds, when it does not
  std::uint32_t predicate;
};

bool isConditionalBlock(const HwBlock* block, const HwBlock* branch) {
  const HwBlockGraph* graph = block->function;
  return block != branch && graph != nullptr && block != graph->entryBlock && block != graph->exitBlock &&
         block->predecessorCount == 1 && block->predecessors[0].block == branch && block->successorCount == 1 &&
         block->terminatorKind == TERMINATOR_JUMP && block->blockCallCount == 0 &&
         (block->flags & BLOCK_REGION) == 0 && block->joinHead == nullptr;
}

bool findRegion(HwBlock* branch, Region* region) {
  if (branch->terminatorKind != TERMINATOR_BRANCH || branch->successorCount != 2) return false;
  if (branch->condition.registerType != REG_PREDICATE || branch->condition.isIndexed()) return false;
  HwBlock* targets[2] = {branch->successors[0].block, branch->successors[1].block};
  if (targets[0] == targets[1]) return false;
  HwBlock* merges[2] = {};
  for (std::uint32_t s = 0; s < 2; ++s) {
    Side& side = region->sides[s];
    if (isConditionalBlock(targets[s], branch)) {
      side.block = targets[s];
      merges[s] = targets[s]->successors[0].block;
      side.mergeSlot = targets[s]->successors[0].slot;
    } else {
      side.block = nullptr;
      merges[s] = targets[s];
      side.mergeSlot = branch->successors[s].slot;
    }
  }
  if (merges[0] != merges[1] || merges[0] == branch) return false;
  region->branch = branch;
  region->merge = merges[0];
  region->predicate = branch->condition.registerNumber;
  return true;
}

// Whether every reader of destination d lies in the side block after the instruction or is
// the join source of M for this side: the value is then read only where it was written.
bool staysInSide(const HwInstruction* inst, std::uint32_t d, const Region& region, const Side& side) {
  if (inst->destinationEntries == nullptr) return false;
  const ChainEntry* own = &inst->destinationEntries[d].registerEntry;
  const RegisterChain* chain = own->chain;
  if (chain == nullptr || chain->definition != own) return false;
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next) {
    if (entry == own) continue;
    if (chainEntryClass(entry->kind) != 1) return false;
    const auto* reader = static_cast<const HwInstruction*>(entry->owner);
    if (reader->block == side.block && entry->kind != ENTRY_DESTINATION &&
        entry->kind != ENTRY_IMPLICIT_DEFINITION)
      continue;
    if (reader->block == region.merge && reader->opcode == HwOpcode::JOIN && entry->kind == ENTRY_SOURCE &&
        entry->index == side.mergeSlot)
      continue;
    return false;
  }
  return true;
}

bool canPredicateDestination(const HwInstruction* inst, std::uint32_t d, const Region& region, const Side& side) {
  const HwArgument& destination = inst->destinations[d];
  switch (destination.registerType) {
    case REG_NO_CHANNELS:
    case REG_NONE: return true;
    case REG_TEMPORARY:
    case REG_PREDICATE:
      if (destination.isIndexed() || !isScalarFormat(destination.dataFormat)) return false;
      if (destination.registerType == REG_PREDICATE && destination.registerNumber == region.predicate) return false;
      // A partial write keeps its old value where the predicate fails; a whole write
      // leaves the register unset there, so nothing outside the side may read it.
      return hasPreservedSource(inst, d) || staysInSide(inst, d, region, side);
    default:
      // predicateDestination keeps the register's value where p fails; an instruction
      // already under p that merges another value into it would not.
      return isUnpredicated(inst) || !hasPreservedSource(inst, d) ||
             isSameArgument(inst->preservedSources[d], &destination);
  }
}

// An instruction already under a predicate stays as it is when that is the side's own
// condition; any other predicate keeps the branch.
bool hasSidePredicate(const HwInstruction* inst, const Region& region, bool negate) {
  if (isUnpredicated(inst)) return true;
  if (inst->predicateCount != 1) return false;
  std::uint32_t predicate = 0;
  bool negated = false, perChannel = false;
  getPredicate(inst, &predicate, &negated, &perChannel, 0);
  return !perChannel && predicate == region.predicate && negated == negate;
}

bool canPredicateSide(BackendState* state, const Region& region, std::uint32_t s, std::uint32_t sizeLimit,
                      std::uint32_t instructionMode) {
  const Side& side = region.sides[s];
  if (side.block == nullptr) return true;
  if (sideCost(side.block->instructionCount, state->predicationMode) > sizeLimit) return false;
  for (const HwInstruction* inst = side.block->firstInstruction; inst != nullptr; inst = inst->blockNext) {
    if (!hasSidePredicate(inst, region, s == 1)) return false;
    if (inst->chainedNext != nullptr || inst->opcode == HwOpcode::JOIN) return false;
    if (canPredicateInstruction(state, inst, instructionMode) == 0) return false;
    if (usesBlockLocalRegisters(inst)) return false;
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
      if (!canPredicateDestination(inst, d, region, side)) return false;
  }
  return true;
}

// The whole region: the instructions of its conditional blocks and what each join of M
// becomes must fit in the limit plus the terminators the conversion removes (the jump of
// each conditional block), so that a small limit never makes the code longer. A join
// becomes a select and the value test it reads; only the optimising levels merge the two.
bool fitsRegionLimit(const BackendState* state, const Region& region, std::uint32_t sizeLimit) {
  const std::uint32_t joinCost = state->optimizationLevel != 0 ? 1 : 2;
  std::uint32_t cost = 0;
  std::uint32_t saved = 0;
  for (const Side& side : region.sides) {
    if (side.block == nullptr) continue;
    cost += side.block->instructionCount;
    ++saved;
  }
  for (const JoinParams* p = region.merge->joinHead; p != nullptr; p = p->next) cost += joinCost;
  return cost <= sizeLimit + saved;
}

bool isPlainRegister(const HwArgument& argument, std::uint32_t registerType) {
  return argument.registerType == registerType && !argument.isIndexed();
}

bool canPredicateJoins(BackendState* state, const Region& region) {
  const HwBlock* merge = region.merge;
  for (const JoinParams* p = merge->joinHead; p != nullptr; p = p->next) {
    const HwInstruction* join = p->owner;
    if (join == nullptr || join->opcode != HwOpcode::JOIN || join->block != merge)
      raiseBackendError(state, BACKEND_ERROR_INTERNAL, "a join list holds another instruction", __FILE__, __LINE__);
    if (join->sourceCount != merge->predecessorCount || join->destinationCount != 1) return false;
    const HwArgument& destination = join->destinations[0];
    // The moves that replace a join copy whole registers, whatever the format of their value.
    if (destination.isIndexed() || destination.dataFormat > FORMAT_WHOLE) return false;
    // A vector join becomes vector moves of temporaries.
    if (isVectorJoin(join) && destination.registerType != REG_TEMPORARY) return false;
    const HwArgument& onTrue = join->sources[region.sides[0].mergeSlot];
    const HwArgument& onFalse = join->sources[region.sides[1].mergeSlot];
    if (destination.registerType == REG_PREDICATE) {
      for (const HwArgument* value : {&onTrue, &onFalse})
        if (!isPlainRegister(*value, REG_PREDICATE) && value->registerType != REG_CONSTANT_PREDICATE) return false;
    } else if (destination.registerType != REG_TEMPORARY) {
      return false;
    }
    for (const HwArgument* value : {&onTrue, &onFalse})
      if (isBlockLocal(*value)) return false;
  }
  return true;
}

// A move copying one source of the join into `result`. A vector join copies the whole
// register in its own channel order, as the join itself does once it has one source left.
HwInstruction* appendMove(BackendState* state, HwBlock* block, const HwInstruction* join, const HwArgument& result,
                          const HwArgument& value) {
  HwInstruction* move = createInstruction(state);
  if (isVectorJoin(join)) {
    setOpcode(state, move, HwOpcode::VECTOR_MOVE);
    std::uint32_t* words = paramWords(move);
    words[VECTOR_SWIZZLE_WORD] = SWIZZLE_XYZW;
    words[VECTOR_FORMAT_WORD] = result.dataFormat;
    for (std::uint32_t r = 1; r < VECTOR_SOURCE_RECORDS; ++r) resetSourceArgument(state, move, r);
    move->writeMasks[0] = join->liveMasks[0];
  } else {
    setOpcode(state, move, result.registerType == REG_PREDICATE ? HwOpcode::PREDICATE_MOVE : HwOpcode::MOVE);
    move->writeMasks[0] = join->writeMasks[0];
  }
  setDestination(state, move, 0, &result);
  move->liveMasks[0] = join->liveMasks[0];
  setSourceArgument(state, move, 0, &value);
  appendInstruction(state, block, move);
  return move;
}

// The value of a join of M after the conversion: a new register that a move at the end of B
// sets to the then value under p, keeping the else value otherwise.
HwArgument predicateJoinSources(BackendState* state, const Region& region, const HwInstruction* join) {
  const HwArgument& destination = join->destinations[0];
  const HwArgument onTrue = join->sources[region.sides[0].mergeSlot];
  const HwArgument onFalse = join->sources[region.sides[1].mergeSlot];
  const std::uint32_t type = destination.registerType;
  HwArgument result;
  makeRegisterArgument(state, type, type == REG_PREDICATE ? newPredicateRegister(state) : newTemporary(state),
                       destination.dataFormat, &result);
  if (isSameArgument(&onTrue, &onFalse) && onTrue.dataFormat == onFalse.dataFormat) {
    appendMove(state, region.branch, join, result, onTrue);
    return result;
  }
  const HwArgument* moved = &onTrue;
  const HwArgument* kept = &onFalse;
  bool negate = false;
  if (!isPlainRegister(*kept, type) && isPlainRegister(*moved, type)) {
    moved = &onFalse;
    kept = &onTrue;
    negate = true;
  }
  HwArgument keptRegister = *kept;
  if (!isPlainRegister(*kept, type)) {
    makeRegisterArgument(state, type, type == REG_PREDICATE ? newPredicateRegister(state) : newTemporary(state),
                         destination.dataFormat, &keptRegister);
    appendMove(state, region.branch, join, keptRegister, *kept);
  }
  HwInstruction* move = appendMove(state, region.branch, join, result, *moved);
  setScalarPredicate(state, move, region.predicate, negate);
  setPreservedSource(state, move, 0, &keptRegister);
  return result;
}

void convertRegion(BackendState* state, const Region& region) {
  HwBlock* branch = region.branch;
  for (std::uint32_t s = 0; s < 2; ++s) {
    HwBlock* block = region.sides[s].block;
    if (block == nullptr) continue;
    while (HwInstruction* inst = block->firstInstruction) {
      removeInstruction(state, block, inst);
      appendInstruction(state, branch, inst);
      // The destinations first: they decide by the instruction's own predicate.
      const bool unpredicated = isUnpredicated(inst);
      for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
        predicateDestination(state, branch, region.predicate, s == 1, inst, d);
      if (unpredicated) setScalarPredicate(state, inst, region.predicate, s == 1);
    }
  }
  HwBlock* merge = region.merge;
  for (JoinParams* p = merge->joinHead; p != nullptr; p = p->next) {
    HwInstruction* join = p->owner;
    const HwArgument value = predicateJoinSources(state, region, join);
    setSourceArgument(state, join, region.sides[0].mergeSlot, &value);
    setSourceArgument(state, join, region.sides[1].mergeSlot, &value);
  }
  // Edge 1 goes; a side block left without predecessors is removed by the clean-up, which
  // also folds the emptied then side into B.
  dropBranchEdge(state, branch, 1);
}

}  // namespace

std::uint32_t canPredicateInstruction(BackendState* state, const HwInstruction* inst, std::uint32_t mode) {
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, inst->opcode);
  const std::uint32_t revision0 = revisionFeatureWord0(state);
  if ((descriptor.flags0 & DESCRIPTOR_TEXTURE_SAMPLE) != 0) {
    const bool allowed = (backEndOption(state, ALLOW_PREDICATED_TEXTURE_QUERY) && mode == 1) ||
                         state->predicationMode >= TEXTURE_QUERY_MODE;
    if (!allowed || paramWordOrZero(state, inst, TEXTURE_PARAM_WORD_23) != 0) return 0;
  }
  const bool memoryAccess = (descriptor.flags0 & (OPCODE_ORDERING_EFFECT | DESCRIPTOR_MEMORY_ACCESS)) != 0;
  const bool predicatedMemory = state->core != nullptr && (state->core->flagWord & 1) != 0 &&
                                ((revision0 >> 22) & 1) == 0;
  if (memoryAccess && !predicatedMemory) {
    const bool exempt =
        (inst->opcode == HwOpcode::MEMORY_ACCESS &&
         (paramWordOrZero(state, inst, 3) != 0 ||
          (paramWordOrZero(state, inst, 0) != 0 && inst->sourceCount > 2 && isImmediateZero(inst->sources[2])))) ||
        (descriptor.paramClass == MEMORY_ACCESS_PARAM_CLASS && paramWordOrZero(state, inst, 0) != 0);
    if (!exempt) return 0;
  }
  if ((state->optionBits & OPTION_NO_PREDICATED_LOADS) != 0 && (descriptor.flags0 & OPCODE_ORDERING_EFFECT) != 0)
    return 0;
  if (((revision0 >> 10) & 1) != 0 && (descriptor.flags0 & (DESCRIPTOR_MEMORY_ACCESS | DESCRIPTOR_TEXTURE_SAMPLE)) != 0)
    return 0;
  return descriptor.operandFlag;
}

void predicateDestination(BackendState* state, HwBlock* block, std::uint32_t predicate, bool negate,
                          HwInstruction* inst, std::uint32_t d) {
  HwArgument destination = inst->destinations[d];
  switch (destination.registerType) {
    case REG_TEMPORARY:
    case REG_PREDICATE:
    case REG_NO_CHANNELS:
    case REG_NONE: return;
    default: break;
  }
  if (!hasPreservedSource(inst, d)) {
    setPreservedSource(state, inst, d, &destination);
    return;
  }
  if (isSameArgument(inst->preservedSources[d], &destination) || !isUnpredicated(inst)) return;
  // The instruction merges another value into the register: it writes a new temporary, and
  // a move under the predicate copies that into the register at the end of the block.
  HwArgument temporary;
  makeRegisterArgument(state, REG_TEMPORARY, newTemporary(state), destination.dataFormat, &temporary);
  HwInstruction* move = createInstruction(state);
  setOpcode(state, move, HwOpcode::MOVE);
  transferDestinationArgument(state, move, 0, inst, d);
  move->writeMasks[0] = inst->writeMasks[d];
  move->liveMasks[0] = inst->liveMasks[d];
  setDestination(state, inst, d, &temporary);
  setSourceArgument(state, move, 0, &temporary);
  appendInstruction(state, block, move);
  setScalarPredicate(state, move, predicate, negate);
  setPreservedSource(state, move, 0, &destination);
}

namespace {

// Whether the region of `branch` may be converted now; reads only.
bool findConvertibleRegion(BackendState* state, HwBlock* branch, std::uint32_t sizeLimit, Region* found) {
  Region& region = *found;
  region = Region{};
  if (!findRegion(branch, &region)) return false;
  std::uint32_t instructionMode = 0;
  if (backEndOption(state, FLATTEN_CONDITIONS_PER_BLOCK)) {
    if (branch->flattenMode == FLATTEN_NEVER) return false;
    if (branch->flattenMode == FLATTEN_ALWAYS) {
      sizeLimit = FORCED_SIZE_LIMIT;
      instructionMode = 1;
    }
  }
  for (std::uint32_t s = 0; s < 2; ++s)
    if (!canPredicateSide(state, region, s, sizeLimit, instructionMode)) return false;
  return canPredicateJoins(state, region) && fitsRegionLimit(state, region, sizeLimit);
}

// predicateBranchRegion, handing back the region it converted.
std::uint32_t predicateRegionAt(BackendState* state, HwBlock* branch, std::uint32_t sizeLimit, Region* converted) {
  if (!findConvertibleRegion(state, branch, sizeLimit, converted)) return REGION_UNCHANGED;
  convertRegion(state, *converted);
  return REGION_GRAPH_CHANGED;
}

}  // namespace

std::uint32_t predicateBranchRegion(BackendState* state, HwBlock* branch, std::uint32_t sizeLimit) {
  Region region{};
  return predicateRegionAt(state, branch, sizeLimit, &region);
}

namespace {

// A post-order walk over the dominator tree with an explicit stack of {block, next child},
// which a caller may keep across a conversion.
struct WalkFrame {
  HwBlock* block;
  std::uint32_t child;
};

struct RegionWalk {
  WalkFrame* stack = nullptr;
  std::uint32_t capacity = 0;
  std::uint32_t depth = 0;
};

void endWalk(BackendState* state, RegionWalk* walk) {
  if (walk->stack != nullptr) freeBackendBlock(state, walk->stack);
  *walk = RegionWalk{};
}

void startWalk(BackendState* state, RegionWalk* walk, HwBlock* root, const HwFunction* function) {
  endWalk(state, walk);
  if (root == nullptr) return;
  walk->capacity = function != nullptr && function->blockCount != 0 ? function->blockCount : 1;
  walk->stack = allocateBackendArray<WalkFrame>(state, walk->capacity + 1);
  walk->stack[walk->depth++] = WalkFrame{root, 0};
}

// Goes on to the next region that may be converted, leaving it in `found` (converted too when
// `convert` is set) and the walk just past its branch block.
std::uint32_t continueWalk(BackendState* state, RegionWalk* walk, std::uint32_t sizeLimit, bool convert,
                           Region* found) {
  while (walk->depth != 0) {
    WalkFrame& top = walk->stack[walk->depth - 1];
    if (top.child < top.block->dominatorChildCount && walk->depth <= walk->capacity) {
      HwBlock* child = top.block->dominatorChildren[top.child++];
      walk->stack[walk->depth++] = WalkFrame{child, 0};
      continue;
    }
    HwBlock* block = top.block;
    --walk->depth;
    if (block->terminatorKind != TERMINATOR_BRANCH) continue;
    if (!findConvertibleRegion(state, block, sizeLimit, found)) continue;
    if (convert) convertRegion(state, *found);
    return REGION_GRAPH_CHANGED;
  }
  return REGION_UNCHANGED;
}

// predicateRegionsInTree, handing back the region whose conversion stopped the walk.
std::uint32_t predicateRegionsUnder(BackendState* state, HwBlock* root, std::uint32_t sizeLimit, HwFunction* function,
                                    Region* converted) {
  RegionWalk walk;
  startWalk(state, &walk, root, function);
  const std::uint32_t result = continueWalk(state, &walk, sizeLimit, true, converted);
  endWalk(state, &walk);
  return result;
}

// How the clean-up after a conversion left the dominator tree, for a walk that goes on
// instead of starting again.
struct TreeRepair {
  bool local = false;         // brought up to date around the region only
  HwBlock* dominator = nullptr;  // the branch block's dominator, whose children changed
  std::uint32_t slot = 0;     // the branch block's place among them
  bool replaced = false;      // a block took that place (else the later children moved up)
  bool removed[3] = {};       // the branch block and the side blocks
};

// The clean-up after converting `region`, with the dominator tree brought up to date from
// what it removed. The conversion leaves B a jump along its first edge; the clean-up drops
// the side blocks, which dominate nothing, and folds at most one of B and its then side into
// the other or into M. The survivor X, if any, takes B's place among the children of B's
// dominator D (a depth-first walk meets it where it met B) and keeps M as its one child when
// B dominated M; with no survivor M takes B's place when B dominated it, and otherwise B just
// leaves D's children. No other block's dominator changes: every path through the region
// still enters at B and leaves at M. A clean-up that did anything else has the tree computed
// anew, as is the first one of a function, whose tree the walk has not yet seen computed.
// True when the tree is then the function's own.
bool cleanUpConvertedRegion(BackendState* state, HwFunction* function, const Region& region, bool treeCurrent,
                            TreeRepair* repair) {
  HwBlock* branch = region.branch;
  HwBlock* merge = region.merge;
  HwBlock* thenSide = region.sides[0].block;
  HwBlock* dominator = branch->immediateDominator;
  const bool mergeUnderBranch = merge->immediateDominator == branch;
  std::uint32_t slot = 0;
  if (treeCurrent && dominator != nullptr) {
    while (slot < dominator->dominatorChildCount && dominator->dominatorChildren[slot] != branch) ++slot;
    if (slot == dominator->dominatorChildCount) raiseBackendErrorInCore(state);
  }
  CleanupRecord record{{branch, thenSide, region.sides[1].block}, {}, 0, false};
  if (treeCurrent) {
    // The last clean-up was this function's and left nothing to fold; the conversion
    // touched B, the then side and M, and left the else side unreached.
    HwBlock* const changed[3] = {branch, thenSide, merge};
    simplifyControlFlowAround(state, function, &record, changed, 3, region.sides[1].block);
  } else {
    simplifyControlFlowRecorded(state, function, &record);
  }
  if (!record.treeLeftToCaller) return false;
  HwBlock* survivor = nullptr;
  std::uint32_t survivors = 0;
  if (!record.watchedRemoved[0]) {
    survivor = branch;
    ++survivors;
  }
  if (thenSide != nullptr && !record.watchedRemoved[1]) {
    survivor = thenSide;
    ++survivors;
  }
  const bool local = treeCurrent && record.otherChanges == 0 && survivors <= 1 &&
                     (region.sides[1].block == nullptr || record.watchedRemoved[2]) &&
                     (survivor != nullptr ? survivor->successorCount == 1 && survivor->successors[0].block == merge
                                          : mergeUnderBranch || dominator != nullptr);
  if (!local) {
    computeForwardDominators(state, function);
    return true;
  }
  function->postDominatorsLeftOut = 1;
  repair->local = true;
  repair->dominator = dominator;
  repair->slot = slot;
  repair->replaced = survivor != nullptr || mergeUnderBranch;
  for (std::uint32_t i = 0; i < 3; ++i) repair->removed[i] = record.watchedRemoved[i];
  if (survivor != nullptr) {
    survivor->immediateDominator = dominator;
    if (dominator != nullptr) dominator->dominatorChildren[slot] = survivor;
    const std::uint32_t children = mergeUnderBranch ? 1 : 0;
    if (children > survivor->dominatorChildCount) {
      freeBackendBlock(state, survivor->dominatorChildren);
      survivor->dominatorChildren = allocateBackendArray<HwBlock*>(state, children);
    }
    survivor->dominatorChildCount = children;
    if (mergeUnderBranch) {
      survivor->dominatorChildren[0] = merge;
      merge->immediateDominator = survivor;
    }
    return true;
  }
  if (mergeUnderBranch) {
    merge->immediateDominator = dominator;
    if (dominator != nullptr) dominator->dominatorChildren[slot] = merge;
    return true;
  }
  HwBlock** children = dominator->dominatorChildren;
  for (std::uint32_t i = slot + 1; i < dominator->dominatorChildCount; ++i) children[i - 1] = children[i];
  --dominator->dominatorChildCount;
  return true;
}

// The blocks outside the region that define the values its joins read on the region's edges:
// the conversion takes those reads away, which may let a region around such a block convert.
std::uint32_t collectSourceBlocks(BackendState* state, const Region& region, HwBlock*** out) {
  std::uint32_t joins = 0;
  for (const JoinParams* p = region.merge->joinHead; p != nullptr; p = p->next) ++joins;
  *out = allocateBackendArray<HwBlock*>(state, joins * 4 + 1);
  std::uint32_t count = 0;
  for (const JoinParams* p = region.merge->joinHead; p != nullptr; p = p->next) {
    const HwInstruction* join = p->owner;
    if (join->sourceEntries == nullptr) continue;
    for (const Side& side : region.sides) {
      if (side.mergeSlot >= join->sourceCount) continue;
      const ChainEntryPair& pair = join->sourceEntries[side.mergeSlot];
      for (const ChainEntry* entry : {&pair.registerEntry, static_cast<const ChainEntry*>(pair.indexEntry)}) {
        const RegisterChain* chain = entry ? entry->chain : nullptr;
        if (chain == nullptr || chain->definition == nullptr || chainEntryClass(chain->definition->kind) != 1) continue;
        HwBlock* block = static_cast<const HwInstruction*>(chain->definition->owner)->block;
        if (block == nullptr || block == region.branch || block == region.merge || block == region.sides[0].block ||
            block == region.sides[1].block)
          continue;
        (*out)[count++] = block;
      }
    }
  }
  return count;
}

bool isOnWalk(const RegionWalk* walk, const HwBlock* block) {
  for (std::uint32_t i = walk->depth; i-- > 0;)
    if (walk->stack[i].block == block) return true;
  return false;
}

// Whether a region the walk has passed may be converted at the block or, `levels` deep, at
// its predecessors. The blocks on the walk's stack come later.
bool convertibleAround(BackendState* state, const RegionWalk* walk, HwBlock* block, std::uint32_t sizeLimit,
                       std::uint32_t levels) {
  Region region{};
  if (block->terminatorKind == TERMINATOR_BRANCH && findConvertibleRegion(state, block, sizeLimit, &region) &&
      !isOnWalk(walk, block))
    return true;
  if (levels == 0) return false;
  for (std::uint32_t i = 0; i < block->predecessorCount; ++i)
    if (convertibleAround(state, walk, block->predecessors[i].block, sizeLimit, levels - 1)) return true;
  return false;
}

// Whether the walk may go on past the converted branch block instead of starting again: the
// walk before it found nothing to convert, and a block's region reads only the block, its
// successors, theirs, and where the values its side blocks define are read. What the
// conversion and its clean-up changed is the region's surviving blocks, the edges into them,
// and the reads of the joins' sources; so no region but one around those may convert now,
// and when none does, a new walk would come to this point finding nothing. The functions
// before this one share nothing with it but the registers the joins read.
bool resumeWalk(BackendState* state, RegionWalk* walk, const TreeRepair& repair, const Region& region,
                HwBlock* const* sourceBlocks, std::uint32_t sourceBlockCount, std::uint32_t sizeLimit) {
  if (!repair.local) return false;
  WalkFrame* top = walk->depth != 0 ? &walk->stack[walk->depth - 1] : nullptr;
  if (top == nullptr ? repair.dominator != nullptr
                     : top->block != repair.dominator || top->child != repair.slot + 1)
    return false;
  HwBlock* kept[4] = {repair.removed[0] ? nullptr : region.branch,
                      repair.removed[1] ? nullptr : region.sides[0].block,
                      repair.removed[2] ? nullptr : region.sides[1].block, region.merge};
  for (HwBlock* block : kept)
    if (block != nullptr && convertibleAround(state, walk, block, sizeLimit, 2)) return false;
  for (std::uint32_t i = 0; i < sourceBlockCount; ++i)
    if (convertibleAround(state, walk, sourceBlocks[i], sizeLimit, 1)) return false;
  // The block that took the branch block's place, and its subtree, lie before this point.
  if (top != nullptr) top->child = repair.slot + (repair.replaced ? 1 : 0);
  return true;
}

}  // namespace

std::uint32_t predicateRegionsInTree(BackendState* state, HwBlock* root, std::uint32_t sizeLimit,
                                     HwFunction* function) {
  Region region{};
  return predicateRegionsUnder(state, root, sizeLimit, function, &region);
}

std::uint32_t predicateConditionalRegions(BackendState* state) {
  if (state->predicationMode == 0) {
    state->predicationMode = DEFAULT_MODE;
    const bool smallVectorCore = (state->optionBits2 & 1) != 0 && hasCoreFeature1(state->core, 27) &&
                                 ((revisionFeatureWord0(state) >> 22) & 1) == 0;
    state->predicationSizeLimit = smallVectorCore ? SMALL_VECTOR_CORE_SIZE_LIMIT : DEFAULT_SIZE_LIMIT;
  } else if (state->predicationMode == SINGLE_INSTRUCTION_MODE) {
    state->predicationSizeLimit = 1;
  }
  simplifyAllControlFlow(state);
  std::uint32_t changed = 0;
  // The function whose dominator tree the last clean-up left as a computation would give it.
  HwFunction* currentTree = nullptr;
  RegionWalk walk;
  HwFunction* walking = nullptr;  // the function `walk` goes over
  for (HwFunction* f = state->firstFunction; f != nullptr;) {
    if (walking != f) {
      startWalk(state, &walk, f->entryBlock, f);
      walking = f;
    }
    Region region{};
    const std::uint32_t answer = continueWalk(state, &walk, state->predicationSizeLimit, false, &region);
    if (answer != REGION_UNCHANGED) changed = 1;
    if (answer == REGION_GRAPH_CHANGED) {
      HwBlock** sourceBlocks = nullptr;
      const std::uint32_t sourceBlockCount = collectSourceBlocks(state, region, &sourceBlocks);
      convertRegion(state, region);
      // The walk reads only the dominator tree: the post-dominators wait for the end.
      TreeRepair repair;
      currentTree = cleanUpConvertedRegion(state, f, region, currentTree == f, &repair) ? f : nullptr;
      // Otherwise the walk starts again from the first function.
      const bool resumed =
          resumeWalk(state, &walk, repair, region, sourceBlocks, sourceBlockCount, state->predicationSizeLimit);
      freeBackendBlock(state, sourceBlocks);
      if (!resumed) {
        walking = nullptr;
        f = state->firstFunction;
      }
      continue;
    }
    walking = nullptr;
    f = f->next;
  }
  endWalk(state, &walk);
  for (HwFunction* f = state->firstFunction; f != nullptr; f = f->next)
    if (f->postDominatorsLeftOut) computeDominators(state, f);
  return changed;
}

}  // namespace vorna

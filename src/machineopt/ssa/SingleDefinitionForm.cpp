// Entering single-definition form: join placement on the iterated dominance frontier,
// call arguments from the callees' interfaces, live masks of joins and shared inputs.
#include "machineopt/ssa/SingleDefinitionForm.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/BlockEdges.h"
#include "machine/BlockWalkers.h"
#include "machine/ChainEntryMoves.h"
#include "machine/ChainQueries.h"
#include "machine/Dominators.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/PagedStack.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterSet.h"
#include "machine/SparseArray.h"

namespace vorna {
namespace {

// Rewrites the functions of a backend state so that a temporary or predicate register ends up with
// a single definition. enterSingleDefinitionForm runs the phases in a fixed order: it records
// where variables are defined, gives called functions explicit inputs and outputs, places joins on
// the iterated dominance frontier and hands each function to renameBlock. The phases share a
// SingleDefinitionContext whose records are indexed by the old register numbers, so the old counts
// have to survive the reset of the state's own. Live masks, dead joins and shared inputs come
// last, because they are judged on the renamed registers.
constexpr std::uint32_t JOIN_QUEUED = 0x4000;

// Only these two types have a VariableRecord. Code that uses a record without a null check tests
// this first, because lookupVariable returns null for other types.
bool isVariableType(std::uint32_t type) { return type == REG_TEMPORARY || type == REG_PREDICATE; }

std::uint32_t chainClassOf(BackendState* state, const ChainEntry* entry) {
  return getChainEntryAccessKind(state, entry) == VECTOR_ACCESS ? 1 : 0;
}

// A block whose first instruction must stay first: a call (alone, unpredicated, in a
// block that jumps on) or an opcode that begins its block.
bool blockStartIsFixed(BackendState* state, const HwBlock* block) {
  const HwInstruction* first = block->firstInstruction;
  // An empty block has no instruction that must stay first, so it needs no block in front.
  if (first == nullptr) return false;
  if (first->opcode == HwOpcode::CALL) {
    checkBackend(state, first->blockNext == nullptr && first->predicateCount == 0 &&
                            block->terminatorKind == TERMINATOR_JUMP);
    return true;
  }
  return (getOpcodeDescriptor(state, first->opcode).flags1 & OPCODE1_STAND_ALONE) != 0;
}

template <typename Function>
void forEachFunction(BackendState* state, Function&& function) {
  for (HwFunction* f = state->firstFunction; f != nullptr; f = f->next) function(f);
}

// Step 1: blocks whose first instruction is fixed get a block in front that takes their
// incoming edges, so no join is ever placed in them.
void insertLeadingBlocks(BackendState* state, HwFunction* function) {
  // The fixed blocks are gathered before anything is inserted, so this walk does not meet blocks
  // added by insertBlockBefore. At most `count` of them can qualify, which is the size of the
  // array.
  const std::uint32_t count = function->blockCount;
  HwBlock** fixed = allocateBackendArray<HwBlock*>(state, count);
  std::uint32_t n = 0;
  for (std::uint32_t b = 0; b < count; ++b)
    if (blockStartIsFixed(state, function->blocks[b])) fixed[n++] = function->blocks[b];
  for (std::uint32_t i = 0; i < n; ++i) insertBlockBefore(state, fixed[i]);
  freeBackendBlock(state, fixed);
  // Inserting blocks changes the flow graph, and both the frontiers and the renaming walk follow
  // the dominator tree, so it must be computed after the last insertion. This runs even when
  // nothing was inserted, so later steps do not depend on an older tree.
  computeDominators(state, function);
}

VariableRecord* variableOf(BackendState* state, SingleDefinitionContext* context, const HwArgument& argument) {
  std::uint32_t kind = 0;
  return context->lookupVariable(state, context, argument.registerType, argument.registerNumber,
                                 argument.elementOffset, &kind);
}

// Adds the block to the record's list unless it is already there. With searchWholeList false only
// the newest node is compared, which is enough while blocks are scanned one after another: a
// second definition in the same block finds that block at the head. Calls come in call-list order
// instead, so for them the whole list is searched.
void pushDefinitionBlock(BackendState* state, VariableRecord* record, HwBlock* block, bool searchWholeList) {
  for (DefinitionNode* node = record->definitions; node != nullptr; node = searchWholeList ? node->next : nullptr)
    if (node->block == block) return;
  auto* node = static_cast<DefinitionNode*>(allocateArenaBlock(state, sizeof(DefinitionNode)));
  *node = DefinitionNode{block, record->definitions};
  record->definitions = node;
}

// Merges what one operand reveals into its variable's record. The first settled format wins, later
// settled ones must equal it, and unsettled ones are ignored. The chain class is simply
// overwritten. A null definingBlock marks a read, which adds no definition.
void noteArgument(BackendState* state, SingleDefinitionContext* context, const HwArgument& argument,
                  const ChainEntry* entry, HwBlock* definingBlock) {
  if (!isVariableType(argument.registerType)) return;
  VariableRecord* record = variableOf(state, context, argument);
  if (argument.dataFormat != FORMAT_UNSETTLED) {
    if (record->dataFormat == FORMAT_UNSETTLED)
      record->dataFormat = argument.dataFormat;
    else
      checkBackend(state, record->dataFormat == argument.dataFormat);
  }
  record->chainClass = chainClassOf(state, entry);
  if (definingBlock) pushDefinitionBlock(state, record, definingBlock, false);
}

// Sources are scanned as well as destinations, because a format that only a read knows is still
// needed for interface slots and joins. Predicates, preserved sources and block ends are not
// looked at here.
void collectVariableDefinitions(BackendState* state, HwBlock* block, void* data) {
  auto* context = static_cast<SingleDefinitionContext*>(data);
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = inst->blockNext) {
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
      noteArgument(state, context, inst->destinations[d], &inst->destinationEntries[d].registerEntry, block);
    for (std::uint32_t s = 0; s < inst->sourceCount; ++s)
      noteArgument(state, context, inst->sources[s], &inst->sourceEntries[s].registerEntry, nullptr);
  }
}

// Bit n lives in word n / 32 at position n % 32: register 37 is bit 5 of word 1. Callers size
// their arrays as (count + 31) / 32 words, so 33 registers take 2 words.
void setBit(std::uint32_t* bits, std::uint32_t n) { bits[n / 32] |= 1u << (n % 32); }
bool testBit(const std::uint32_t* bits, std::uint32_t n) { return (bits[n / 32] >> (n % 32)) & 1; }

// Sets the register's bit in one of four sets, chosen by type and by read or write. The record
// found by the lookup is discarded: without its bounds check, a bad number would set a bit past
// the end of the array.
void markRegister(BackendState* state, SingleDefinitionContext* context, std::uint32_t type, std::uint32_t number,
                  bool defined) {
  if (!isVariableType(type)) return;
  std::uint32_t kind = 0;
  context->lookupVariable(state, context, type, number, 0, &kind);  // range check
  std::uint32_t* bits = type == REG_TEMPORARY ? (defined ? context->definedTemporaries : context->usedTemporaries)
                                              : (defined ? context->definedPredicates : context->usedPredicates);
  setBit(bits, number);
}

void markUse(BackendState* state, SingleDefinitionContext* context, const HwArgument& argument) {
  markRegister(state, context, argument.registerType, argument.registerNumber, false);
  if (argument.isIndexed()) markRegister(state, context, argument.indexType, argument.indexNumber, false);
}

// Marks what the function's own code touches, without regard to order: a register written first
// and read later still counts as used. createFunctionSlots narrows this down with the live
// channels. A call contributes only the arguments it already carries, so a callee whose interface
// was built earlier adds its inputs and outputs to its caller here.
void collectUsedAndDefinedRegisters(BackendState* state, HwBlock* block, void* data) {
  auto* context = static_cast<SingleDefinitionContext*>(data);
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = inst->blockNext) {
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      const HwArgument& destination = inst->destinations[d];
      // The index register is read to find the place that is written, so it is a use although it
      // sits on a destination.
      if (destination.isIndexed()) markRegister(state, context, destination.indexType, destination.indexNumber, false);
      if (inst->preservedSources != nullptr && inst->preservedSources[d] != nullptr)
        markUse(state, context, *inst->preservedSources[d]);
      markRegister(state, context, destination.registerType, destination.registerNumber, true);
    }
    for (std::uint32_t s = 0; s < inst->sourceCount; ++s) markUse(state, context, inst->sources[s]);
    for (std::uint32_t p = 0; inst->predicates != nullptr && p < inst->predicateCount; ++p)
      if (inst->predicates[p] != nullptr) markUse(state, context, *inst->predicates[p]);
  }
  // The registers that end a block are not operands of any instruction. Without these lines an
  // input needed only by a branch or switch would get no slot.
  if (block->terminatorKind == TERMINATOR_BRANCH) markUse(state, context, block->condition);
  if (block->terminatorKind == TERMINATOR_SWITCH && block->selector != nullptr)
    markUse(state, context, *block->selector);
}

// The slots of one side of a function's interface: temporaries, then predicates, each in
// ascending number, that are marked and live in `live`.
void createFunctionSlots(BackendState* state, HwFunction* function, SingleDefinitionContext* context,
                         RegisterSet* live, const std::uint32_t* temporaries, const std::uint32_t* predicates,
                         std::uint32_t entryKind) {
  // Predicate records follow the temporaries in context->variables, hence the start at
  // temporaryCount: with 10 temporaries, predicate 2 is record 12.
  struct Side {
    std::uint32_t type;
    std::uint32_t count;
    const std::uint32_t* bits;
    std::uint32_t firstVariable;
  } sides[] = {{REG_TEMPORARY, context->temporaryCount, temporaries, 0},
               {REG_PREDICATE, context->predicateCount, predicates, context->temporaryCount}};
  std::uint32_t total = 0;
  // Counting and filling apply the same tests, so the second pass writes exactly `total` slots.
  // Without live information both are skipped and the side has no slots. A register that is live
  // but not marked, such as one that merely passes through the function, gets none either.
  if (live != nullptr)
    for (const Side& side : sides)
      for (std::uint32_t n = 0; n < side.count; ++n)
        if (testBit(side.bits, n) && getRegisterChannels(state, live, side.type, n, 0) != 0) ++total;
  HwInterfaceSlot* slots = allocateBackendArray<HwInterfaceSlot>(state, total);
  ChainEntry* entries = allocateBackendArray<ChainEntry>(state, total);
  // Entry i belongs to slot i, and foldSharedInputs has to keep the two arrays in step when it
  // compacts them.
  for (std::uint32_t i = 0; i < total; ++i) initChainEntry(&entries[i], function, entryKind, i);
  std::uint32_t i = 0;
  if (live != nullptr)
    for (const Side& side : sides)
      for (std::uint32_t n = 0; n < side.count; ++n) {
        if (!testBit(side.bits, n)) continue;
        const std::uint32_t mask = getRegisterChannels(state, live, side.type, n, 0);
        if (mask == 0) continue;
        const VariableRecord& record = context->variables[side.firstVariable + n];
        // The slot still holds the old register number; the renaming walk replaces it through the
        // slot's chain entry.
        slots[i++] = HwInterfaceSlot{side.type, n, record.dataFormat, mask, record.chainClass};
      }
  if (entryKind == ENTRY_FUNCTION_INPUT) {
    function->inputCount = total;
    function->inputRegisters = slots;
    function->inputEntries = entries;
  } else {
    function->outputCount = total;
    function->outputRegisters = slots;
    function->outputEntries = entries;
  }
}

// Step 3 for one function: its slots and the arguments of every call of it.
void buildFunctionInterface(BackendState* state, SingleDefinitionContext* context, HwFunction* function) {
  const std::uint32_t temporaryWords = (context->temporaryCount + 31) / 32;
  const std::uint32_t predicateWords = (context->predicateCount + 31) / 32;
  // The four sets are shared by the functions. Marks left over from the previous one would create
  // slots this function does not need.
  for (std::uint32_t w = 0; w < temporaryWords; ++w) context->usedTemporaries[w] = context->definedTemporaries[w] = 0;
  for (std::uint32_t w = 0; w < predicateWords; ++w) context->usedPredicates[w] = context->definedPredicates[w] = 0;
  forEachBlockOfFunction(state, function, nullptr, &collectUsedAndDefinedRegisters, 1, context);
  // Inputs are the registers the function reads that are live in its own set; outputs are those it
  // writes that are live in the exit block's set. A register that is written but not live at the
  // exit stays private to the function.
  createFunctionSlots(state, function, context, function->registers, context->usedTemporaries,
                      context->usedPredicates, ENTRY_FUNCTION_INPUT);
  createFunctionSlots(state, function, context, function->exitBlock->registers, context->definedTemporaries,
                      context->definedPredicates, ENTRY_FUNCTION_OUTPUT);
  for (HwInstruction* call = function->calls; call != nullptr;) {
    auto* params = static_cast<CallParams*>(call->params);
    // The zero counts hold only until a call has been given its arguments, so the interface of a
    // function can be built just once.
    checkBackend(state, call->opcode == HwOpcode::CALL && params != nullptr && params->callee == function &&
                            call->sourceCount == 0 && call->destinationCount == 0);
    // Argument i of a call matches slot i of the callee. Renaming treats the two ends separately,
    // so this shared position is what ties them together.
    setSourceCount(state, call, function->inputCount);
    for (std::uint32_t i = 0; i < function->inputCount; ++i) {
      const HwInterfaceSlot& slot = function->inputRegisters[i];
      setSourceRegister(state, call, i, slot.registerType, slot.registerNumber, slot.dataFormat);
    }
    setDestinationCount(state, call, function->outputCount);
    for (std::uint32_t j = 0; j < function->outputCount; ++j) {
      const HwInterfaceSlot& slot = function->outputRegisters[j];
      setDestinationRegister(state, call, j, slot.registerType, slot.registerNumber, slot.dataFormat);
      const HwArgument& destination = call->destinations[j];
      checkBackend(state, isVariableType(destination.registerType));
      // The call now defines the callee's outputs in its own block. Without this node placeJoins
      // would not know of the definition, and a merge after the call could lack a join for it.
      pushDefinitionBlock(state, variableOf(state, context, destination), call->block, true);
    }
    call = params->nextCall;
  }
}

// The frontier of every block, indexed by block position.
struct Frontier {
  std::uint32_t count;
  HwBlock** blocks;
};

// Keeping the list free of duplicates also spares placeJoins repeated visits. The caller must have
// reserved enough room, as nothing is checked here.
void appendFrontier(Frontier& frontier, HwBlock* block) {
  for (std::uint32_t i = 0; i < frontier.count; ++i)
    if (frontier.blocks[i] == block) return;
  frontier.blocks[frontier.count++] = block;
}

// Post-order over the dominator tree with an explicit stack.
void computeDominanceFrontiers(BackendState* state, Frontier* frontiers, HwBlock* root) {
  struct Visit {
    HwBlock* block;
    std::uint32_t nextChild;
  };
  PagedStack* stack = createStack(state, sizeof(Visit));
  Visit first{root, 0};
  pushStack(state, stack, &first);
  while (!isStackEmpty(stack)) {
    auto* top = static_cast<Visit*>(peekStack(stack));
    HwBlock* x = top->block;
    // A block returns to the top after each child, and nextChild remembers where it stopped. Its
    // own frontier is built only after the last child's, because it is put together from theirs.
    if (top->nextChild < x->dominatorChildCount) {
      Visit child{x->dominatorChildren[top->nextChild++], 0};
      pushStack(state, stack, &child);
      continue;
    }
    popStack(state, stack);
    // An upper bound: the direct successors plus the children's frontiers, before duplicates and
    // dominated blocks drop out. A block with 2 successors and two children holding 1 and 3 blocks
    // reserves 6; the buffer is cut to the real count at the end.
    std::uint32_t room = x->successorCount;
    for (std::uint32_t c = 0; c < x->dominatorChildCount; ++c)
      room += frontiers[x->dominatorChildren[c]->position].count;
    Frontier& own = frontiers[x->position];
    own.count = 0;
    own.blocks = allocateBackendArray<HwBlock*>(state, room);
    // A successor that x does not immediately dominate lies on x's frontier. Take a diamond where
    // A branches to B and C, and both go on to D: A is D's immediate dominator, so B and C each
    // get D. The next loop then drops D from what A inherits, which leaves A's frontier empty.
    for (std::uint32_t s = 0; s < x->successorCount; ++s) {
      HwBlock* successor = x->successors[s].block;
      if (successor->immediateDominator != x) appendFrontier(own, successor);
    }
    // Blocks on a child's frontier rise to the parent until they reach their immediate dominator.
    // A loop header can thus land on its own frontier: the back edge puts it on that of the block
    // that jumps back, and it rises as far as the header itself.
    for (std::uint32_t c = 0; c < x->dominatorChildCount; ++c) {
      const Frontier& child = frontiers[x->dominatorChildren[c]->position];
      for (std::uint32_t i = 0; i < child.count; ++i)
        if (child.blocks[i]->immediateDominator != x) appendFrontier(own, child.blocks[i]);
    }
    void* exact = nullptr;
    reallocateBuffer(state, own.blocks, room * sizeof(HwBlock*), own.count * sizeof(HwBlock*), &exact);
    own.blocks = static_cast<HwBlock**>(exact);
  }
  destroyStack(state, stack);
}

void placeJoins(BackendState* state, SingleDefinitionContext* context, HwFunction* function, Frontier* frontiers,
                std::uint32_t* blockBits, std::uint32_t variable) {
  const std::uint32_t words = (function->blockCount + 31) / 32;
  // A set bit means that the block already has a join for this variable. The array is shared by
  // the variables, so it is cleared on each call.
  for (std::uint32_t w = 0; w < words; ++w) blockBits[w] = 0;
  BlockWorklist worklist;
  initBlockWorklist(&worklist);
  // A record's list covers the whole program, so definitions in other functions are skipped;
  // positions are meaningful only within one function.
  for (DefinitionNode* node = context->variables[variable].definitions; node != nullptr; node = node->next)
    if (owningFunction(node->block) == function) pushBlockWorklistBack(&worklist, node->block);
  while (HwBlock* x = popBlockWorklist(state, &worklist)) {
    const Frontier& frontier = frontiers[x->position];
    for (std::uint32_t i = 0; i < frontier.count; ++i) {
      HwBlock* y = frontier.blocks[i];
      if (testBit(blockBits, static_cast<std::uint32_t>(y->position))) continue;
      HwInstruction* join = createInstruction(state);
      // The opcode and source count are set before the arguments, because setJoinArgument checks
      // each index against the join's counts and writes into its params. Source k stands for
      // predecessor k.
      setOpcode(state, join, HwOpcode::JOIN);
      setSourceCount(state, join, y->predecessorCount);
      context->setJoinArgument(state, context, join, 1, 0, variable);
      for (std::uint32_t k = 0; k < y->predecessorCount; ++k) context->setJoinArgument(state, context, join, 0, k, variable);
      // Going in front of the first instruction keeps joins ahead of ordinary instructions. Joins
      // are placed without asking whether the variable is still read; removeDeadJoins sorts that
      // out later.
      insertInstructionBefore(state, y, join, y->firstInstruction);
      setBit(blockBits, static_cast<std::uint32_t>(y->position));
      // The join is itself a definition, so y's frontier has to be visited too. With definitions
      // in B and C of a diamond, B places the join in D, C finds D's bit set, and D, whose
      // frontier is empty, adds nothing.
      pushBlockWorklistBack(&worklist, y);
    }
  }
}

void renameFunction(BackendState* state, SingleDefinitionContext* context, HwFunction* function) {
  const std::uint32_t count = function->blockCount;
  Frontier* frontiers = allocateBackendArray<Frontier>(state, count);
  computeDominanceFrontiers(state, frontiers, function->entryBlock);
  for (std::uint32_t v = 0; v < context->variableCount; ++v) context->variables[v].names = nullptr;
  // The worklist links blocks through this field, so leftovers from earlier use must go before the
  // first push.
  for (std::uint32_t b = 0; b < count; ++b) function->blocks[b]->worklistNext = nullptr;
  std::uint32_t* blockBits = allocateBackendArray<std::uint32_t>(state, (count + 31) / 32);
  // The joins of all variables have to stand before renaming starts: the walk fills a join's
  // sources as it passes the predecessors and would not come back for a join added later.
  for (std::uint32_t v = 0; v < context->variableCount; ++v)
    placeJoins(state, context, function, frontiers, blockBits, v);
  freeBackendBlock(state, blockBits);

  renameBlock(state, context, function->entryBlock);
  HwBlock* exit = function->exitBlock;
  // An exit without predecessors, as in a function that loops forever, is not below the entry in
  // the dominator tree, so the first walk misses it. It is walked on its own so that the
  // function's outputs are renamed too.
  if (exit->predecessorCount == 0 && exit != function->entryBlock) renameBlock(state, context, exit);

  for (std::uint32_t b = 0; b < count; ++b) freeBackendBlock(state, frontiers[b].blocks);
  freeBackendBlock(state, frontiers);
  // Names of one function must not leak into the next. The stacks need not be empty here, because
  // a name made for a read that no definition reaches stays at the bottom.
  for (std::uint32_t v = 0; v < context->variableCount; ++v)
    if (context->variables[v].names != nullptr) {
      destroyStack(state, context->variables[v].names);
      context->variables[v].names = nullptr;
    }
}

HwInstruction* joinOfLink(ListLink* link) { return instructionOfOpcodeLink(link); }

// Step 7: the channels anybody reads of each join, carried back through joins that feed
// joins until nothing grows.
void computeJoinLiveMasks(BackendState* state) {
  std::uint32_t joinCount = 0;
  for (ListLink* link = state->opcodeLists[HwOpcode::JOIN].head; link != nullptr; link = link->next) ++joinCount;
  if (joinCount == 0) return;
  // One place stays free so that head == tail can only mean empty. The queued flag keeps a join
  // from standing in the ring twice, so at most joinCount places are in use: 2 joins get a ring of
  // 3.
  const std::uint32_t capacity = joinCount + 1;
  HwInstruction** ring = allocateBackendArray<HwInstruction*>(state, capacity);
  std::uint32_t head = 0;
  std::uint32_t tail = 0;
  for (ListLink* link = state->opcodeLists[HwOpcode::JOIN].head; link != nullptr; link = link->next) {
    HwInstruction* join = joinOfLink(link);
    checkBackend(state, join->destinationCount == 1);
    // The masks must be zero before the first join is taken out, because the loop below compares
    // with, and adds to, joins it has not reached yet.
    join->liveMasks[0] = 0;
    join->flags |= JOIN_QUEUED;
    ring[tail] = join;
    tail = (tail + 1) % capacity;
  }
  while (head != tail) {
    HwInstruction* join = ring[head];
    head = (head + 1) % capacity;
    join->flags &= ~JOIN_QUEUED;
    checkBackend(state, join->destinationCount == 1);
    const RegisterChain* chain = join->destinationEntries[0].registerEntry.chain;
    // Recomputed from the chain at each visit, replacing whatever other joins added in the
    // meantime. A destination without a chain has no readers and gets zero.
    join->liveMasks[0] = chain ? unionChainReadMasks(state, chain) : 0;
    for (std::uint32_t s = 0; s < join->sourceCount; ++s) {
      if (!isVariableType(join->sources[s].registerType)) continue;
      std::uint32_t index = 0;
      HwInstruction* definition = getDefiningInstruction(join->sourceEntries[s].registerEntry.chain, &index);
      if (definition == nullptr || definition->opcode != HwOpcode::JOIN) continue;
      checkBackend(state, index == 0);
      // Only growth is passed on. If this join has mask 0011 and the one feeding it 0001, the
      // missing 0010 widens that one to 0011 and queues it again. If it already has 0011 nothing
      // happens, which is what lets joins that feed each other come to rest.
      if ((join->liveMasks[0] & ~definition->liveMasks[0]) == 0) continue;
      definition->liveMasks[0] |= join->liveMasks[0];
      if ((definition->flags & JOIN_QUEUED) == 0) {
        definition->flags |= JOIN_QUEUED;
        ring[tail] = definition;
        tail = (tail + 1) % capacity;
      }
    }
  }
  freeBackendBlock(state, ring);
}

// Step 8: joins nobody reads go.
void removeDeadJoins(BackendState* state) {
  std::uint32_t joinCount = 0;
  for (ListLink* link = state->opcodeLists[HwOpcode::JOIN].head; link != nullptr; link = link->next) ++joinCount;
  // Dead joins are gathered first and removed afterwards, because removal frees the instruction
  // whose list link the walk is still standing on.
  HwInstruction** dead = allocateBackendArray<HwInstruction*>(state, joinCount);
  std::uint32_t n = 0;
  for (ListLink* link = state->opcodeLists[HwOpcode::JOIN].head; link != nullptr; link = link->next) {
    HwInstruction* join = joinOfLink(link);
    checkBackend(state, join->destinationCount == 1);
    if (join->liveMasks[0] == 0) dead[n++] = join;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    removeInstruction(state, dead[i]->block, dead[i]);
    freeInstruction(state, dead[i]);
  }
  freeBackendBlock(state, dead);
}

// Step 9: an input that every call passes the same temporary for reads that temporary.
void foldSharedInputs(BackendState* state, HwFunction* function) {
  HwInstruction* first = function->calls;
  const std::uint32_t inputs = function->inputCount;
  if (first == nullptr || inputs == 0) return;
  std::uint8_t* candidate = allocateBackendArray<std::uint8_t>(state, inputs);
  std::uint32_t candidates = 0;
  // Only ones are stored, so the other entries have to come zeroed from the allocation. The first
  // call proposes its temporaries and further calls can only strike candidates out, so with a
  // single call each temporary argument remains one.
  for (std::uint32_t i = 0; i < inputs; ++i)
    if (first->sources[i].registerType == REG_TEMPORARY) candidate[i] = 1;
  for (HwInstruction* call = static_cast<CallParams*>(first->params)->nextCall; call != nullptr;
       call = static_cast<CallParams*>(call->params)->nextCall)
    for (std::uint32_t i = 0; i < inputs; ++i)
      if (candidate[i] && !isSameArgument(&call->sources[i], &first->sources[i])) candidate[i] = 0;
  for (std::uint32_t i = 0; i < inputs; ++i) candidates += candidate[i];
  if (candidates == 0) {
    freeBackendBlock(state, candidate);
    return;
  }
  std::uint32_t next = 0;
  for (std::uint32_t i = 0; i < inputs; ++i) {
    if (!candidate[i]) {
      // Kept slots slide down over folded ones in order. With four inputs of which 1 and 3 are
      // folded, slot 2 moves to 1 and `kept` becomes 2. Slot 1 is free by then, because its entry
      // was removed in an earlier round.
      if (next != i) moveFunctionInputSlot(state, function, next, i);
      ++next;
      continue;
    }
    const HwInterfaceSlot& slot = function->inputRegisters[i];
    RegisterChain* chain = findRegisterChainOrNone(state, slot.registerType, slot.registerNumber);
    const HwArgument replacement = first->sources[i];
    if (chain != nullptr) {
      for (ChainEntry* entry = chain->firstEntry; entry != nullptr;) {
        // The link is read before the rewrite, which takes the entry over to the chain of the
        // shared temporary. The definition is left alone, since it is the input entry that
        // removeFunctionInputEntry deals with.
        ChainEntry* following = entry->next;
        if (entry != chain->definition) rewriteArgumentRegister(state, chain, entry, &replacement);
        entry = following;
      }
    }
    removeFunctionInputEntry(state, function, i);
  }
  const std::uint32_t kept = inputs - candidates;
  void* resized = nullptr;
  reallocateBuffer(state, function->inputRegisters, inputs * sizeof(HwInterfaceSlot), kept * sizeof(HwInterfaceSlot),
                   &resized);
  function->inputRegisters = static_cast<HwInterfaceSlot*>(resized);
  // Chains point at these entries by address, so they are resized through growChainEntryArray and
  // not by the plain reallocation used for the slots.
  function->inputEntries = growChainEntryArray(state, function->inputEntries, inputs, kept);
  function->inputCount = kept;
  // Each call drops the same positions in the same order, so argument i still matches slot i. The
  // count shrinks only after the kept arguments have moved down; otherwise the last ones would be
  // lost.
  for (HwInstruction* call = first; call != nullptr; call = static_cast<CallParams*>(call->params)->nextCall) {
    std::uint32_t position = 0;
    for (std::uint32_t i = 0; i < inputs; ++i) {
      if (candidate[i]) continue;
      if (position != i) transferSourceArgument(state, call, position, call, i);
      ++position;
    }
    setSourceCount(state, call, kept);
  }
  freeBackendBlock(state, candidate);
}

}  // namespace

// Temporary n is record n and predicate n is record temporaryCount + n. The element offset plays
// no part in the result. Numbers are checked against the counts from before renaming, so the
// lookup is meant for old numbers only.
VariableRecord* lookupVariable(BackendState* state, SingleDefinitionContext* context, std::uint32_t registerType,
                               std::uint32_t number, std::uint32_t /*elementOffset*/, std::uint32_t* kind) {
  if (registerType == REG_TEMPORARY) {
    checkBackend(state, number < context->temporaryCount);
    *kind = REG_TEMPORARY;
    return &context->variables[number];
  }
  if (registerType == REG_PREDICATE) {
    checkBackend(state, number < context->predicateCount);
    *kind = REG_PREDICATE;
    return &context->variables[context->temporaryCount + number];
  }
  *kind = REG_NONE;
  return nullptr;
}

void setJoinArgument(BackendState* state, SingleDefinitionContext* context, HwInstruction* inst,
                     std::uint32_t isDestination, std::uint32_t index, std::uint32_t variable) {
  checkBackend(state, index < (isDestination ? inst->destinationCount : inst->sourceCount) &&
                          variable < context->variableCount);
  const VariableRecord& record = context->variables[variable];
  // The params belong to the whole join, so each argument set for it stores the same class again.
  static_cast<JoinParams*>(inst->params)->w3 = record.chainClass;
  // Written without chain entries: the number is the old one until the walk renames it.
  HwArgument& argument = isDestination ? inst->destinations[index] : inst->sources[index];
  // The reverse of lookupVariable's mapping: with 10 temporaries, variable 12 is predicate 2. The
  // format of a predicate argument is left as it was.
  if (variable < context->temporaryCount) {
    argument.registerType = REG_TEMPORARY;
    argument.registerNumber = variable;
    argument.dataFormat = record.dataFormat;
  } else {
    argument.registerType = REG_PREDICATE;
    argument.registerNumber = variable - context->temporaryCount;
  }
  argument.registerInfo = nullptr;
}

void enterSingleDefinitionForm(BackendState* state) {
  forEachFunction(state, [&](HwFunction* f) { insertLeadingBlocks(state, f); });

  // Copied now because the state's counters restart at zero before renaming, while old numbers are
  // still looked up and checked against these.
  const VariableCounts counts{state->temporaryCount, state->predicateCount};
  SingleDefinitionContext context{};
  context.counts = &counts;
  context.setJoinArgument = &setJoinArgument;
  context.lookupVariable = &lookupVariable;
  context.temporaryCount = counts.temporaries;
  context.predicateCount = counts.predicates;
  context.variableCount = counts.temporaries + counts.predicates;
  context.variables = allocateBackendArray<VariableRecord>(state, context.variableCount);
  for (std::uint32_t v = 0; v < context.variableCount; ++v)
    context.variables[v] = VariableRecord{nullptr, FORMAT_UNSETTLED, 0, nullptr};
  // This covers the whole program before any interface is built, because slots copy format and
  // chain class from the records, and a later function may still settle them.
  forEachFunction(state, [&](HwFunction* f) {
    forEachBlockOfFunction(state, f, nullptr, &collectVariableDefinitions, 1, &context);
  });
  const std::uint32_t temporaryWords = (counts.temporaries + 31) / 32;
  const std::uint32_t predicateWords = (counts.predicates + 31) / 32;
  context.usedTemporaries = allocateBackendArray<std::uint32_t>(state, temporaryWords);
  context.usedPredicates = allocateBackendArray<std::uint32_t>(state, predicateWords);
  context.definedTemporaries = allocateBackendArray<std::uint32_t>(state, temporaryWords);
  context.definedPredicates = allocateBackendArray<std::uint32_t>(state, predicateWords);

  // The two functions left out get no slots here. For the main function, renameBlock works on the
  // implicit register groups instead.
  forEachFunction(state, [&](HwFunction* f) {
    if (f != state->mainFunction && f != state->secondaryUpdateFunction) buildFunctionInterface(state, &context, f);
  });

  freeBackendBlock(state, context.usedTemporaries);
  freeBackendBlock(state, context.usedPredicates);
  freeBackendBlock(state, context.definedTemporaries);
  freeBackendBlock(state, context.definedPredicates);
  // New names are numbered afresh, with new info maps. Chains must be enabled before the walk,
  // because renaming rewrites operands through their chain entries.
  state->temporaryCount = 0;
  state->predicateCount = 0;
  state->temporaryInfo = createRegisterInfoMap(state);
  state->predicateInfo = createRegisterInfoMap(state);
  enableRegisterChains(state);
  // Ranges for arrays are reserved before renaming hands out single names. renameImplicitGroups
  // computes element numbers from firstTemporary, so it must be set by then.
  for (std::uint32_t a = 0; a < state->indexableArrayCount; ++a) {
    IndexableArray* array = state->indexableArrays[a];
    if (array != nullptr) array->firstTemporary = newTemporaryRange(state, array->elementCount);
  }
  state->flags2 |= STATE2_SINGLE_DEFINITION | STATE2_NO_CHANGE_QUEUE;

  forEachFunction(state, [&](HwFunction* f) { renameFunction(state, &context, f); });

  state->flags2 &= ~STATE2_NO_CHANGE_QUEUE;
  // The lists are freed only after the last function, because placeJoins reads the same lists for
  // each of them.
  for (std::uint32_t v = 0; v < context.variableCount; ++v)
    for (DefinitionNode* node = context.variables[v].definitions; node != nullptr;) {
      DefinitionNode* next = node->next;
      freeBackendBlock(state, node);
      node = next;
    }
  freeBackendBlock(state, context.variables);

  // The masks come first, because removeDeadJoins deletes exactly the joins whose mask is zero.
  computeJoinLiveMasks(state);
  removeDeadJoins(state);
  forEachFunction(state, [&](HwFunction* f) { foldSharedInputs(state, f); });
}

}  // namespace vorna

// Output-write placement and the phase-point tests.
#include "regalloc/OutputPlacement.h"

#include "codegen/RegisterArray.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BlockEdges.h"
#include "machine/ChainQueries.h"
#include "machine/ControlFlowSimplification.h"
#include "machine/DependencyGraph.h"
#include "machine/Dominators.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramInterface.h"
#include "machine/RegisterChain.h"
#include "regalloc/ProgramInterfaceSetUp.h"

namespace vorna {
namespace {

// Finds the place in a fragment program where its outputs have their last values and splits the
// program there. Each output gets a record whose writer is traced through partial writes. The
// writers' blocks are folded into one block outside loops, and what the writers depend on in it
// moves to a new feedback block. A second new block takes explicit output instructions for records
// delivered at the feedback point or left in another register than the interface names. The
// phase-point tests read the block pointers and flags of the backend state, so the feedback test
// depends on placement having run.
constexpr std::uint32_t OPTION_NO_PRIMARY_OUTPUT = 1u << 11;
constexpr std::uint32_t MAX_OUTPUT_RECORDS = 5;
constexpr std::uint32_t PARTIAL_WRITE_OPCODES[] = {HwOpcode::CHANNEL_MOVE, HwOpcode::OPCODE_70_UNNAMED,
                                                   HwOpcode::OPCODE_71_UNNAMED, HwOpcode::SWIZZLED_MOVE};

// One output element on its way through placement: collectRecords fills the array, element, mask
// and feedback, then findWriter fills finalRegister and, if an instruction defines it, writer.
struct OutputRecord {
  RegisterArray* array;
  std::uint32_t element;
  std::uint32_t channelMask;
  // The register that holds the wanted channels; it differs from the array's own element when
  // findWriter stepped past partial writes.
  std::uint32_t finalRegister;
  // Null when no instruction defines finalRegister; such a record has no influence on where the
  // split goes.
  HwInstruction* writer;
  std::uint32_t feedback;  // 1: delivered at the feedback point, 0: at the program's end
};

// The instruction that defines the register through a destination, with its index; null
// when a function input or an implicit group defines it, and when nothing does: a program
// that always discards never writes its outputs.
HwInstruction* findDefinition(BackendState* state, std::uint32_t type, std::uint32_t number,
                              std::uint32_t* destination) {
  // Both null answers leave *destination as it was, so a caller must test the result before using
  // the index.
  const RegisterChain* chain = findRegisterChainOrNone(state, type, number);
  if (chain == nullptr || chain->definition == nullptr) return nullptr;
  checkBackend(state, isDefinitionEntry(chain->definition));
  return getDefiningInstruction(chain, destination);
}

std::uint32_t countInstructions(const HwBlock* block) {
  std::uint32_t count = 0;
  for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) ++count;
  return count;
}

bool isPartialWriteOpcode(std::uint32_t opcode) {
  for (std::uint32_t candidate : PARTIAL_WRITE_OPCODES)
    if (opcode == candidate) return true;
  return false;
}

// An empty slot is either a null pointer or an argument of type REG_NONE, and both are passed
// over.
bool isUnpredicated(const HwInstruction* inst) {
  for (std::uint32_t n = 0; n < inst->predicateCount; ++n)
    if (inst->predicates[n] && inst->predicates[n]->registerType != REG_NONE) return false;
  return true;
}

// Sources that keep moveChannelWFirst from moving a write further down the block: block-local
// registers, and elements of arrays of backing kind 0 or 4.
bool readsRestrictedSource(BackendState* state, const HwInstruction* inst) {
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    const HwArgument& source = inst->sources[i];
    if (source.registerType == REG_BLOCK_LOCAL) return true;
    if (source.registerType == REG_ARRAY_ELEMENT &&
        isArrayOfBackingKind0Or4(state, source.registerType, source.registerNumber))
      return true;
  }
  return false;
}

// Moves the write of channel w to the front of a chain of partial writes, so that the
// last of the other writes delivers the output register.
void moveChannelWFirst(BackendState* state, HwBlock* exit, ProgramInterface* interface) {
  RegisterArray* primary = interface->primaryOutputArray;
  if (!primary) return;
  checkBackend(state, primary->count >= 1);
  std::uint32_t d = 0;
  HwInstruction* x = findDefiningInstruction(state, primary->elementType, primary->elementNumbers[0], &d);
  if (!x) return;
  checkBackend(state, d == 0);
  // The last write of the output qualifies only if it sits in the exit block, writes w but not all
  // four channels, has no predicate and takes its other channels from a temporary.
  const std::uint32_t xMask = x->writeMasks[0] & 0xF;
  if (x->block != exit || !isPartialWriteOpcode(x->opcode) || (xMask & 8) == 0 || xMask == 0xF ||
      !isUnpredicated(x) || !x->preservedSources[0] || x->preservedSources[0]->registerType != REG_TEMPORARY)
    return;
  // Each round moves x one step up the chain. Say y writes mask 7 into t1, and x writes mask 8
  // into t2 over t1. Afterwards x writes t1 over y's old preserved source, and y writes t2 over
  // t1. The next round looks at that older source.
  while (x->preservedSources[0] && x->preservedSources[0]->registerType == REG_TEMPORARY) {
    const HwArgument previous = *x->preservedSources[0];
    std::uint32_t yd = 0;
    HwInstruction* y = findDefiningInstruction(state, previous.registerType, previous.registerNumber, &yd);
    // The masks must not overlap, since exchanging two writes of one channel would change which of
    // them survives. The register between them may have no other reader, because it holds
    // different channels after the exchange.
    if (!y || y->block != exit || !isPartialWriteOpcode(y->opcode) || (y->writeMasks[yd] & xMask) != 0 ||
        !isUnpredicated(y) ||
        (y->destinations[yd].registerType != REG_TEMPORARY && y->destinations[yd].registerType != REG_PREDICATE) ||
        !isSoleUseByPreservedSource(state, x, 0, &y->destinations[yd]) ||
        readsRestrictedSource(state, y))
      return;
    // Exchange the two writes: y moves after x and delivers x's destination; x writes
    // y's old register from y's old preserved source.
    const HwArgument yDestination = y->destinations[yd];
    // The old operands are kept as values, because the calls below overwrite the slots they come
    // from.
    const bool yHasPreserved = y->preservedSources[yd] != nullptr;
    const HwArgument yPreserved = yHasPreserved ? *y->preservedSources[yd] : HwArgument();
    removeInstruction(state, exit, y);
    insertInstructionAfter(state, exit, y, x);
    setPreservedSource(state, x, 0, yHasPreserved ? &yPreserved : nullptr);
    const HwArgument xDestination = x->destinations[0];
    // x gives up its register before y takes it, and takes y's old one only after y has left it,
    // so neither register has two defining instructions at any moment.
    clearDestination(state, x, 0);
    setDestination(state, y, yd, &xDestination);
    // y now delivers the output, so it inherits the live channels x had.
    y->liveMasks[yd] = x->liveMasks[0];
    setPreservedSource(state, y, yd, &yDestination);
    setDestination(state, x, 0, &yDestination);
    // Channels that y overwrites afterwards are dead in x: live mask 15 with y writing 7 leaves 8.
    x->liveMasks[0] &= ~(y->writeMasks[yd] & 0xF);
  }
}

// At most four of the five slots fill up: the primary output, unless the option bit removes it,
// and one record for each further-output flag that is set.
std::uint32_t collectRecords(BackendState* state, ProgramInterface* interface, OutputRecord* records) {
  std::uint32_t count = 0;
  auto add = [&](RegisterArray* array, std::uint32_t element, std::uint32_t mask, std::uint32_t feedback) {
    checkBackend(state, array != nullptr && count < MAX_OUTPUT_RECORDS);
    records[count++] = {array, element, mask, 0, nullptr, feedback};
  };
  // In output mode 3 the primary record follows only channel w (mask 8), which lets findWriter
  // step over writes of the other channels.
  if ((state->optionBits & OPTION_NO_PRIMARY_OUTPUT) == 0)
    add(interface->primaryOutputArray, interface->primaryOutputElement,
        state->description->getOutputMode() == 3 ? 8u : 15u, 0);
  if (state->flags & STATE_FURTHER_OUTPUT_14) add(interface->furtherOutputArrays[0], 0, 15, 1);
  if (state->flags & STATE_FURTHER_OUTPUT_11) add(interface->furtherOutputArrays[1], 0, 15, 1);
  if (state->flags & STATE_FURTHER_OUTPUT_12) add(interface->furtherOutputArrays[2], 0, 15, 1);
  return count;
}

// The instruction whose write delivers the record's channels, following partial writes
// that leave them to their preserved source.
void findWriter(BackendState* state, OutputRecord& record) {
  checkBackend(state, record.element < record.array->count);
  std::uint32_t number = record.array->elementNumbers[record.element];
  const std::uint32_t type = record.array->elementType;
  for (;;) {
    std::uint32_t d = 0;
    HwInstruction* inst = findDefinition(state, type, number, &d);
    // Stored before the null test, so the record names a register even when nothing defines it.
    record.finalRegister = number;
    if (!inst) return;
    checkBackend(state, d < inst->destinationCount);
    const HwArgument* preserved = inst->preservedSources[d];
    // A write that touches none of the wanted channels only passes them on. For mask 8, a write
    // with mask 7 is skipped and its preserved register is searched next. A preserved source of
    // another register type ends the search at this instruction.
    if ((inst->writeMasks[d] & record.channelMask) == 0 && preserved && preserved->registerType == type) {
      number = preserved->registerNumber;
      continue;
    }
    record.writer = inst;
    return;
  }
}

}  // namespace

bool hasCodeAfterSplitPoint(BackendState* state) {
  HwBlock* split = state->splitPointBlock;
  if (!split) return false;
  // The split block must end in a jump with one successor, because that successor is where the
  // code after the point begins.
  checkBackend(state, split->terminatorKind == TERMINATOR_JUMP && split->successorCount == 1);
  const HwBlock* next = split->successors[0].block;
  return next->firstInstruction != nullptr || next->terminatorKind != TERMINATOR_EXIT;
}

namespace {

void appendOutputWrite(BackendState* state, HwBlock* block, const OutputRecord& record) {
  HwInstruction* write = createInstruction(state);
  setOpcodeWithDestinations(state, write, HwOpcode::GROUPED_OUTPUT, 1);
  std::uint32_t* words = paramWords(write);
  words[0] = record.array->id;  // the array, by its id
  words[1] = record.element;
  // All ones is kept for feedback records, which are not tied to a single channel.
  std::uint32_t channel = 0xFFFFFFFFu;
  if (!record.feedback) {
    // A record of the program's end comes here only when its value sits in another register, and
    // then exactly one channel may be wanted: mask 8 gives channel 3, while mask 15 is stopped by
    // the check.
    checkBackend(state, record.channelMask != 0 && (record.channelMask & (record.channelMask - 1)) == 0);
    channel = static_cast<std::uint32_t>(__builtin_ctz(record.channelMask));
  }
  words[2] = channel;
  words[3] = record.feedback ? 0 : 1;
  const std::uint32_t format = record.array->elementFormats ? record.array->elementFormats[record.element] : 0;
  setSourceRegister(state, write, 0, record.array->elementType, record.finalRegister, format);
  appendInstruction(state, block, write);
}

}  // namespace

void placeOutputWrites(BackendState* state) {
  // Cleared first, so that a return without a split leaves no feedback block behind.
  state->outputWriteBlock = nullptr;
  state->outputWriteBlock2 = nullptr;
  const ProgramDescription* description = state->description;
  checkBackend(state, description != nullptr && description->getProgramKind() == PROGRAM_KIND_FRAGMENT);
  HwFunction* main = state->mainFunction;
  checkBackend(state, main != nullptr && main->entryBlock != nullptr && main->exitBlock != nullptr);
  HwBlock* exit = main->exitBlock;
  ProgramInterface* interface = getProgramInterface(state);

  // Has to run before the records are traced, because it changes which instruction defines the
  // output register.
  if (description->getOutputMode() == 3) moveChannelWFirst(state, exit, interface);

  OutputRecord records[MAX_OUTPUT_RECORDS];
  const std::uint32_t recordCount = collectRecords(state, interface, records);
  for (std::uint32_t r = 0; r < recordCount; ++r) findWriter(state, records[r]);

  findNaturalLoops(state, main->entryBlock);
  // The fold starts at the entry block, so b stays there when no record has a writer in the main
  // function.
  HwBlock* b = main->entryBlock;
  for (std::uint32_t r = 0; r < recordCount; ++r) {
    HwInstruction* writer = records[r].writer;
    if (!writer) continue;
    HwFunction* owner = owningFunction(writer->block);
    if (owner == state->secondaryUpdateFunction) continue;
    checkBackend(state, owner == main);
    b = findCommonDominator(state, b, writer->block, 1);
    checkBackend(state, b != nullptr);
  }
  // Inside a loop a later iteration could write an output again, so the point climbs from
  // post-dominator to post-dominator until it is outside loops.
  while (getLoopDepth(b) != 0) {
    // A loop that never reaches the end of the program (every instance discards in it)
    // delivers no outputs: there is nothing to place.
    if (b->immediatePostDominator == nullptr) return;
    b = b->immediatePostDominator;
  }

  const bool codeAfterSplit = hasCodeAfterSplitPoint(state);
  if (codeAfterSplit && !postDominates(state, state->splitPointBlock, b))
    raiseBackendError(state, BACKEND_ERROR_OUTPUT_PLACEMENT, nullptr, "", 0);

  // What the outputs depend on in B: the writers and joins there, and everything they
  // depend on.
  DependencyGraph* graph = getBlockDependencyGraph(state, b, 1);
  const std::uint32_t nodes = graph->nodeCount;
  // One element more than there are nodes, so a block without nodes still asks for a non-empty
  // array.
  auto* marked = allocateBackendArray<std::uint8_t>(state, nodes + 1);
  std::uint32_t markedCount = 0;
  for (std::uint32_t n = 0; n < nodes; ++n) {
    HwInstruction* inst = getDependencyNodeInstruction(graph, n);
    if (!inst) continue;
    bool marks = inst->opcode == HwOpcode::JOIN;
    for (std::uint32_t r = 0; r < recordCount; ++r) marks = marks || records[r].writer == inst;
    marked[n] = marks;
  }
  // Going down from the last node means the marks of all later nodes are settled when n is tested,
  // so one pass also finds indirect dependences. If node 5 needs 3 and 3 needs 1, then 3 is marked
  // first and in turn marks 1.
  for (std::uint32_t n = nodes; n-- > 0;) {
    if (marked[n]) continue;
    for (std::uint32_t later = n + 1; later < nodes && !marked[n]; ++later)
      if (marked[later] && dependsOn(graph, later, n, 0)) marked[n] = 1;
  }
  // Nodes without an instruction are left out, so the count can be compared with
  // countInstructions.
  for (std::uint32_t n = 0; n < nodes; ++n) markedCount += marked[n] && getDependencyNodeInstruction(graph, n);

  // A block-local register cannot carry a value across the split.
  bool split = true;
  for (std::uint32_t n = 0; n < nodes && split; ++n) {
    HwInstruction* inst = getDependencyNodeInstruction(graph, n);
    if (!inst || !marked[n]) continue;
    for (std::uint32_t d = 0; d < inst->destinationCount && split; ++d) {
      const HwArgument& written = inst->destinations[d];
      if (written.registerType != REG_BLOCK_LOCAL) continue;
      const RegisterChain* chain = findRegisterChain(state, REG_BLOCK_LOCAL, written.registerNumber, b);
      for (const ChainEntry* entry = chain ? chain->firstEntry : nullptr; entry; entry = entry->next) {
        if (entry == chain->definition) continue;
        checkBackend(state, entry->kind == ENTRY_PRESERVED_SOURCE || entry->kind == ENTRY_SOURCE);
        const HwInstruction* reader = getChainEntryInstruction(entry);
        checkBackend(state, reader != nullptr && reader->block == b && reader->dependencyNode >= 0 &&
                                static_cast<std::uint32_t>(reader->dependencyNode) < nodes);
        // An unmarked reader would stay in b while its value is written in the feedback block.
        // This prevents the split only when no code follows the split point.
        if (!marked[reader->dependencyNode] && !codeAfterSplit) split = false;
      }
    }
  }
  // When everything in an exit block is marked, nothing would be left behind the point, so the
  // block stays whole unless code follows the split point.
  if (split && b->terminatorKind == TERMINATOR_EXIT && markedCount == countInstructions(b) && !codeAfterSplit)
    split = false;

  if (split) {
    removeAllInstructions(state, b);
    HwBlock* feedback = createBlock(state, main);
    // The old predecessors now enter the feedback block, and the second redirection puts the other
    // block on the edge from there to b. The path becomes predecessors, feedback, following, b,
    // and b keeps its own terminator.
    redirectBlockPredecessors(state, b, feedback, 0);
    setBlockJump(state, feedback, b);
    HwBlock* following = createBlock(state, main);
    redirectBlockPredecessors(state, b, following, 0);
    setBlockJump(state, following, b);
    // Refilling in node order keeps the relative order of the instructions within each of the two
    // blocks.
    for (std::uint32_t n = 0; n < nodes; ++n)
      if (HwInstruction* inst = getDependencyNodeInstruction(graph, n)) appendInstruction(state, marked[n] ? feedback : b, inst);

    for (std::uint32_t r = 0; r < recordCount; ++r) {
      const OutputRecord& record = records[r];
      RegisterArray* array = record.array;
      checkBackend(state, record.element < array->count);
      // The codes are shared by all elements of the array, so the first record that needs them
      // creates them.
      if (!array->placementCodes) array->placementCodes = allocateBackendArray<std::uint32_t>(state, array->count);
      array->placementCodes[record.element] = record.feedback ? 2 : 1;
      // A record of the program's end that already sits in its element's register needs no
      // instruction; its placement code is enough.
      if (record.finalRegister != array->elementNumbers[record.element] || record.feedback)
        appendOutputWrite(state, following, record);
    }
    state->flags |= STATE_OUTPUT_WRITE_BLOCK;
    state->outputWriteBlock = feedback;
    state->outputWriteBlock2 = following;
  }

  // The marks and the graph are given up only here, since refilling the blocks still reads both.
  freeBackendBlock(state, marked);
  markBlockInstructionsChanged(state, b);
  releaseBlockDependencyGraph(state, b);
  simplifyControlFlow(state, main);
}

bool isBlockAfterFeedbackPoint(BackendState* state, const HwBlock* block) {
  // The flag alone is not enough: when placement did not split, the block pointer is null and the
  // answer is false.
  if ((state->flags & STATE_OUTPUT_WRITE_BLOCK) == 0 || state->outputWriteBlock == nullptr) return false;
  return postDominates(state, state->outputWriteBlock, block) != 0;
}

bool isBlockAfterSplitPoint(BackendState* state, const HwBlock* block) {
  if ((state->flags2 & STATE2_SPLIT_POINT) == 0 || block == nullptr || state->splitPointBlock == nullptr)
    return false;
  const HwBlock* split = state->splitPointBlock;
  // The test runs from the successor, so there must be exactly one for the answer to be definite.
  checkBackend(state, split->successorCount == 1);
  return dominates(state, split->successors[0].block, block) != 0;
}

}  // namespace vorna

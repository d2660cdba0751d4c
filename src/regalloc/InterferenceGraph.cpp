// Interference graph construction: per-channel liveness, the edges each instruction's
// definitions make, and the bank restrictions its operands impose.
#include "regalloc/InterferenceGraph.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BitMatrix.h"
#include "machine/BlockWalkers.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/ProgramDescription.h"
#include "machine/SparseSet.h"
#include "machine/vector/VectorModel.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/InterferenceBlockWalks.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/SecondaryRegisters.h"

namespace vorna {

namespace {

// Descriptor word 1 bit 2: sources must not share a register with destinations.
constexpr std::uint32_t OPCODE1_SOURCES_APART_FROM_DESTINATIONS = 1u << 2;
constexpr std::uint32_t BANK_TYPE2_BIT = 1u << BANK_TYPE2;
constexpr std::uint32_t BANK_TYPE1_BIT = 1u << BANK_TYPE1;

AllocatorNode& nodeAt(AllocatorState* allocator, std::uint32_t node) {
  // The bound is checked here because node numbers are sums of a bank offset and a register
  // number, either of which may come from an operand.
  checkBackend(allocator->state, node < allocator->nodeCount);
  return allocator->nodes[node];
}

// The nodes [first, end) an operand stands for: one node, or a whole array when indexed.
void operandNodes(const AllocatorState* allocator, const HwArgument* operand, std::uint32_t* first,
                  std::uint32_t* end) {
  if (operand->registerType == REG_ARRAY_ELEMENT && operand->isIndexed()) {
    getArrayNodeRange(allocator, operand, first, end);
    checkBackend(allocator->state, *end <= allocator->nodeCount);
    return;
  }
  *first = argumentToNode(allocator, operand);
  *end = *first + 1;
}

// Whether the walk gives the operand a node; a type-2 register past the bank is noted.
bool isWalkedOperand(AllocatorState* allocator, const HwArgument* operand) {
  if (isAllocatableOperand(allocator, operand)) return true;
  if (operand->registerType == REG_HARDWARE_2) allocator->type2PastBank = 1;
  return false;
}

// The node a copy's source gives its destination, or -1.
std::int32_t copySourceNode(BackendState* state, AllocatorState* allocator, const HwInstruction* inst,
                            std::uint32_t destination) {
  // A predicated copy may leave its destination unchanged, so the two registers cannot be taken to
  // hold the same value afterwards.
  if (!isUnpredicated(inst)) return -1;
  std::int32_t source = -1;
  if (inst->opcode == HwOpcode::MOVE) {
    checkBackend(state, destination == 0);
    source = 0;
  } else if (inst->opcode == HwOpcode::VECTOR_MOVE || inst->opcode == HwOpcode::OPCODE_201_UNNAMED) {
    const std::uint32_t* words = paramWords(inst);
    if (words == nullptr || words[12] != inst->destinations[destination].dataFormat || words[4] != 0 ||
        words[5] != 0)
      return -1;
    source = getCopiedSourceOfDestination(state, inst, destination);
    if (source < 0) return -1;
  } else {
    return -1;
  }
  checkBackend(state, static_cast<std::uint32_t>(source) < inst->sourceCount);
  const HwArgument& operand = inst->sources[source];
  // An indexed source has no single node to pair with the destination, so it counts as no copy.
  if (!isAllocatableOperand(allocator, &operand) || operand.isIndexed()) return -1;
  return static_cast<std::int32_t>(argumentToNode(allocator, &operand));
}

void collectDestinationRecords(BackendState* state, AllocatorState* allocator, const HwInstruction* inst,
                               DestinationRecords* records) {
  records->count = 0;
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    const HwArgument& operand = inst->destinations[i];
    std::uint32_t writeMask = inst->writeMasks != nullptr ? inst->writeMasks[i] : 15;
    // Destinations that write nothing or have no node get no record, so record positions and
    // destination indices can differ; `record.destination` keeps the original index.
    if (writeMask == 0 || !isWalkedOperand(allocator, &operand)) continue;
    // A vector operation writes a 32-bit destination whole, whichever of its channels the
    // mask keeps: a value held in the other channels of that register would be lost. The
    // byte-mask test writes the bytes its mask names.
    if (operand.dataFormat == FORMAT_WORD && inst->opcode != HwOpcode::VECTOR_TEST_BYTE_MASK &&
        getOpcodeDescriptor(state, inst->opcode).channelUse == CHANNEL_USE_VECTOR)
      writeMask = 15;
    checkBackend(state, records->count < MAX_DESTINATION_RECORDS);
    DestinationRecord& record = records->entries[records->count++];
    record.destination = i;
    record.writeMask = writeMask;
    record.copySource = -1;
    if (operand.registerType == REG_ARRAY_ELEMENT && operand.isIndexed()) {
      operandNodes(allocator, &operand, &record.firstNode, &record.endNode);
      // An indexed write covers every node of the array for edges, but the flag tells the caller
      // that it does not end the old values.
      record.wholeArray = 1;
    } else {
      record.firstNode = argumentToNode(allocator, &operand);
      record.endNode = record.firstNode + 1;
      record.wholeArray = 0;
      record.copySource = copySourceNode(state, allocator, inst, i);
    }
  }
}

void markDefinedNode(BackendState* state, AllocatorState* allocator, const HwInstruction* inst,
                     const DestinationRecord& record, std::uint32_t n, bool restricted, bool afterSplit) {
  AllocatorNode& node = nodeAt(allocator, n);
  bool type1Allowed =
      isDestinationOperandAllowed(state, inst, record.destination, REG_HARDWARE_1, NO_INDEX_REGISTER);
  // A fragment program writes an output register only from a flagged instruction, and
  // never after the feedback point.
  if (state->description->getProgramKind() == PROGRAM_KIND_FRAGMENT)
    type1Allowed = type1Allowed && !restricted && (inst->flags & INST_FLAG3) != 0;
  // Bank bits are only cleared here, so the restrictions of all the instructions touching the node
  // add up, whatever order they come in.
  if (!type1Allowed) node.bankMask &= ~BANK_TYPE1_BIT;
  node.flags |= NODE_OPERAND | NODE_REFERENCED;
  if (afterSplit || allocator->noType2Flag) node.bankMask &= ~BANK_TYPE2_BIT;
  if (afterSplit) node.flags |= NODE_REDUCED_TEMPS;
}

void addOperandUses(AllocatorState* allocator, LiveSet* live, const HwInstruction* inst, const HwArgument* operand,
                    bool forbidType1, std::uint32_t channels, const DestinationRecords* records) {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  operandNodes(allocator, operand, &first, &end);
  // For an indexed operand each element of the array counts as used, since any of them may be the
  // one read.
  for (std::uint32_t n = first; n < end; ++n) addUseInterference(allocator, live, inst, n, forbidType1, channels, records);
}

void markFormat2Block(BackendState* state, HwBlock* block, void* context) {
  markFormat2Operands(state, block, static_cast<AllocatorState*>(context));
}

void walkBlock(BackendState* state, HwBlock* block, void* context) {
  // The context is a LiveSet here but an AllocatorState in the two neighbouring callbacks; the
  // casts are unchecked, so each must be passed with its own kind.
  walkBlockInterference(state, block, static_cast<LiveSet*>(context));
}

void markRunNeedsOfHead(BackendState* state, RegisterGroup* head, void* context) {
  markRunNeeds(state, head, static_cast<AllocatorState*>(context));
}

// The backing temporary of every format-2 constant channel holds a packed value too.
void markFormat2ConstantChannels(BackendState* state, AllocatorState* allocator) {
  const SecondaryRegisterFile* file = state->secondaryRegisterFile;
  if (file == nullptr) return;
  for (const ConstantChannel* channel = file->channelHead; channel; channel = channel->next) {
    if (channel->format != FORMAT_PACKED) continue;
    const RegisterArray* array = channel->binding != nullptr ? channel->binding->array : nullptr;
    // A format-2 channel must be backed by exactly one temporary, since only element 0 is marked.
    checkBackend(state, array != nullptr && array->count == 1 && array->elementType == REG_TEMPORARY);
    nodeAt(allocator, allocator->firstTempNode + array->elementNumbers[0]).flags |= NODE_FORMAT2;
  }
}

}  // namespace

LiveSet* createLiveSet(AllocatorState* allocator) {
  BackendState* state = allocator->state;
  LiveSet* live = allocateBackendArray<LiveSet>(state, 1);
  live->members = createSparseSet(state, allocator->nodeCount);
  // Four bits per node, eight nodes to a word, rounded up with one spare word. Ten nodes need (40
  // + 31) / 32 + 1 = 3 words.
  live->channels = allocateBackendArray<std::uint32_t>(state, (allocator->nodeCount * 4 + 31) / 32 + 1);
  live->allocator = allocator;
  live->interfering = allocateBackendArray<std::uint32_t>(state, allocator->nodeCount + 1);
  // Edges are on by default; walkProgram overrides this before the first block is walked.
  live->addEdges = true;
  return live;
}

void destroyLiveSet(BackendState* state, LiveSet* live) {
  if (live == nullptr) return;
  // The parts are released before the struct, because their pointers are read from it.
  destroySparseSet(state, live->members);
  freeBackendBlock(state, live->interfering);
  freeBackendBlock(state, live->channels);
  freeBackendBlock(state, live);
}

// Only the membership is emptied, so clearing does not have to touch the channel words. Their old
// bits stay behind and mean nothing until addLiveChannels resets them when a node joins again.
void clearLiveSet(LiveSet* live) { clearSparseSet(live->members); }

std::uint32_t getLiveChannels(const LiveSet* live, std::uint32_t node) {
  // The channel bits of a node outside the set may be left over from earlier, so membership must
  // be tested before they are read.
  if (!isInSparseSet(live->members, node)) return 0;
  // Node 13 sits in word 13 / 8 = 1 at shift 4 * 5 = 20.
  return (live->channels[node / 8] >> (4 * (node % 8))) & 15;
}

void addLiveChannels(LiveSet* live, std::uint32_t node, std::uint32_t channels) {
  std::uint32_t& word = live->channels[node / 8];
  const std::uint32_t shift = 4 * (node % 8);
  if (!isInSparseSet(live->members, node)) {
    addToSparseSet(live->allocator->state, live->members, node);
    // A node joining the set starts from no channels. Without this, channels live in an earlier
    // block would appear live here and cause needless edges.
    word &= ~(15u << shift);
  }
  word |= (channels & 15) << shift;
}

void addLiveInterference(AllocatorState* allocator, LiveSet* live, std::uint32_t node, std::uint32_t defined,
                         std::int32_t copySource) {
  BackendState* state = allocator->state;
  // The lookup stays ahead of the early return, so the node number is checked even in a walk
  // without edges.
  const std::uint32_t nodeFormat2 = nodeAt(allocator, node).flags & NODE_FORMAT2;
  if (!live->addEdges) return;
  const SparseSet* members = live->members;
  const std::uint32_t* words = live->channels;
  // Gathered first and added in member order: the edges go in with the graph's row of
  // `node` at hand once.
  std::uint32_t* interfering = live->interfering;
  std::uint32_t count = 0;
  checkBackend(state, members->memberCount <= allocator->nodeCount);
  for (std::uint32_t k = 0; k < members->memberCount; ++k) {
    const std::uint32_t m = members->denseMembers[k];
    // A member's channel bits are current.
    std::uint32_t channels = (words[m / 8] >> (4 * (m % 8))) & 15;
    // After a copy both registers hold the same value in the copied channels, so those alone need
    // not keep them apart. With the source live in 0b1111 and 0b0011 defined, 0b1100 remains,
    // which overlaps nothing defined and makes an edge only if the formats differ.
    if (static_cast<std::int32_t>(m) == copySource) channels &= ~defined;
    // Nothing of this member is left to protect, so even a format difference makes no edge.
    if (channels == 0) continue;
    // A packed value's channels are laid out apart from a plain one's: any overlap of
    // lifetimes interferes. The channels are tested first: they are at hand, the member's
    // record is not.
    if ((channels & defined) != 0 || (allocator->nodes[m].flags & NODE_FORMAT2) != nodeFormat2)
      interfering[count++] = m;
  }
  // For a plain node defining 0b0011, a plain member live in 0b1100 is left out and may share the
  // register, while one live in 0b0110 gets an edge.
  addGraphEdges(state, allocator->graph, node, interfering, count);
}

void addUseInterference(AllocatorState* allocator, LiveSet* live, const HwInstruction* inst, std::uint32_t node,
                        bool forbidType1, std::uint32_t channels, const DestinationRecords* records) {
  BackendState* state = allocator->state;
  AllocatorNode& record = nodeAt(allocator, node);
  // With no channels read the node does not join the live set, yet it still takes the marks below.
  // A walk without edges depends on this.
  if (channels != 0) addLiveChannels(live, node, channels);
  record.flags |= NODE_OPERAND | NODE_REFERENCED;
  if (forbidType1) record.bankMask &= ~BANK_TYPE1_BIT;
  // Normally a source that dies at the instruction may give its register to a destination. Opcodes
  // with this descriptor bit forbid that, so their sources get edges to all recorded destinations,
  // except where source and destination are the same node.
  if (!live->addEdges ||
      (getOpcodeDescriptor(state, inst->opcode).flags1 & OPCODE1_SOURCES_APART_FROM_DESTINATIONS) == 0)
    return;
  for (std::uint32_t j = 0; j < records->count; ++j)
    for (std::uint32_t m = records->entries[j].firstNode; m < records->entries[j].endNode; ++m)
      if (m != node) addGraphEdge(state, allocator->graph, node, m);
}

void addInstructionInterference(BackendState* state, AllocatorState* allocator, HwInstruction* inst, LiveSet* live,
                                bool restricted, bool afterSplit) {
  DestinationRecords records;
  collectDestinationRecords(state, allocator, inst, &records);

  // The live set still describes the point after the instruction. Definitions are handled before
  // any source joins it, so a value last read here gets no edge to the result just for being read.
  for (std::uint32_t j = 0; j < records.count; ++j) {
    const DestinationRecord& record = records.entries[j];
    for (std::uint32_t n = record.firstNode; n < record.endNode; ++n) {
      markDefinedNode(state, allocator, inst, record, n, restricted, afterSplit);
      addLiveInterference(allocator, live, n, record.writeMask, record.copySource);
      if (!live->addEdges) continue;
      // All destinations are written together and need separate registers even if none is live
      // afterwards. The inner loop also covers the same record, which keeps the elements of an
      // indexed array apart.
      for (std::uint32_t k = 0; k < records.count; ++k)
        for (std::uint32_t m = records.entries[k].firstNode; m < records.entries[k].endNode; ++m)
          if (m != n) addGraphEdge(state, allocator->graph, n, m);
    }
  }
  // A definition ends the old value; channels that pass through return with the
  // preserved sources below. A walk without edges reads no live channels past the block's
  // end, so it keeps none.
  const bool tracking = live->addEdges;
  for (std::uint32_t j = 0; j < records.count && tracking; ++j) {
    const DestinationRecord& record = records.entries[j];
    // An indexed write replaces an element unknown here, so the other elements may still hold
    // needed values and the whole array stays live.
    if (record.wholeArray) continue;
    for (std::uint32_t n = record.firstNode; n < record.endNode; ++n) removeFromSparseSet(live->members, n);
  }

  if (inst->preservedSources != nullptr) {
    for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
      const HwArgument* preserved = inst->preservedSources[i];
      if (preserved == nullptr || !isWalkedOperand(allocator, preserved)) continue;
      // Channels the instruction does not write keep their old value. They are live above it and
      // are put back after the removal above, which dropped the node with all its channels.
      const std::uint32_t channels = tracking ? getDestinationPassThroughChannels(state, inst, i) : 0;
      addOperandUses(allocator, live, inst, preserved, false, channels, &records);
    }
  }
  // Sources join after the definitions are removed, so a register that is both written and read
  // here is live again above the instruction.
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    const HwArgument* source = &inst->sources[i];
    if (!isWalkedOperand(allocator, source)) continue;
    // Whether a type-1 register is allowed depends on the source position, so the node loses that
    // bank as soon as one of its uses rejects it.
    const bool forbidType1 = !isSourceOperandAllowed(state, inst, i, REG_HARDWARE_1, NO_INDEX_REGISTER);
    const std::uint32_t channels = tracking ? getSourceReadMask(state, inst, i) : 0;
    addOperandUses(allocator, live, inst, source, forbidType1, channels, &records);
  }

  std::uint32_t extraNodes[MAX_DESTINATION_RECORDS];
  std::uint32_t extraCount = 0;
  for (std::uint32_t k = 0; k < inst->extraEntryCount; ++k) {
    if (inst->extraEntries[k][0] != REG_TEMPORARY) continue;
    checkBackend(state, extraCount < MAX_DESTINATION_RECORDS);
    const std::uint32_t n = inst->extraEntries[k][1] + allocator->firstTempNode;
    AllocatorNode& node = nodeAt(allocator, n);
    node.flags |= NODE_REFERENCED;
    // By now the set holds what is live before the instruction, its sources included. Each extra
    // temporary is treated as written in all four channels and is kept apart from those values.
    addLiveInterference(allocator, live, n, 15, -1);
    // Extra temporaries do not join the live set, so the edges among them are added by hand, each
    // to the ones before it.
    for (std::uint32_t e = 0; e < extraCount && live->addEdges; ++e)
      addGraphEdge(state, allocator->graph, n, extraNodes[e]);
    extraNodes[extraCount++] = n;
    // Extra temporaries are ruled out of type-1 registers without asking the operand rules, and
    // out of type-2 registers on the same terms as ordinary definitions.
    node.bankMask &= ~BANK_TYPE1_BIT;
    if (afterSplit || allocator->noType2Flag) node.bankMask &= ~BANK_TYPE2_BIT;
  }
}

void forEachAllocationBlock(BackendState* state, std::uint32_t mode,
                            void (*operation)(BackendState* state, HwBlock* block, void* context), void* context) {
  for (HwFunction* function = state->firstFunction; function;) {
    // The successor is read before the operation runs, so the walk does not rely on the function's
    // link afterwards.
    HwFunction* next = function->next;
    const bool secondary = function == state->secondaryUpdateFunction;
    // Mode 1 visits only the secondary update function; mode 0 visits all the others. If there is
    // no such function, mode 1 visits nothing.
    if (secondary == (mode == 1)) forEachBlockOfFunction(state, function, nullptr, operation, 1, context);
    function = next;
  }
}

namespace {

void walkProgram(BackendState* state, AllocatorState* allocator, std::uint32_t mode, bool addEdges) {
  // The graph must exist even when no edges are to be added.
  checkBackend(state, mode <= 1 && allocator->graph != nullptr);
  allocator->type2PastBank = 0;
  // Format-2 marks need a pass of their own over all blocks. Edges depend on comparing the marks
  // of two nodes, and a mark first found in a later block would come too late for edges already
  // decided.
  forEachAllocationBlock(state, mode, markFormat2Block, allocator);
  if (mode == 1) markFormat2ConstantChannels(state, allocator);
  LiveSet* live = createLiveSet(allocator);
  live->addEdges = addEdges;
  forEachAllocationBlock(state, mode, walkBlock, live);
  destroyLiveSet(state, live);
  // Spreading over the runs comes last, since any block can add a referenced or phase-live mark to
  // any member.
  forEachGroupHead(state, markRunNeedsOfHead, allocator);
}

}  // namespace

void buildInterferenceGraph(BackendState* state, AllocatorState* allocator, std::uint32_t mode) {
  walkProgram(state, allocator, mode, true);
}

void markInterferenceNodes(BackendState* state, AllocatorState* allocator, std::uint32_t mode) {
  // Without edges the walk still sets the node flags, bank restrictions and phase-live list, but
  // it skips tracking liveness from instruction to instruction.
  walkProgram(state, allocator, mode, false);
}

}  // namespace vorna

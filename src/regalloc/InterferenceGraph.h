// The allocator's interference graph: the per-channel live set of one build, the records of
// what an instruction defines, and the steps that add edges and node marks.
#pragma once

#include <cstdint>

#include "regalloc/AllocatorState.h"

namespace vorna {

struct HwBlock;
struct HwInstruction;
struct SparseSet;

// The nodes live at one point of a block walk with four channel bits each; a node's bits
// mean something only while it is a member.
struct LiveSet {
  SparseSet* members;
  std::uint32_t* channels;  // bits 4n to 4n + 3: node n's live channels
  AllocatorState* allocator;
  std::uint32_t* interfering;  // room for every node: the members one definition meets
  bool addEdges;  // false while only the node marks are redone
};

LiveSet* createLiveSet(AllocatorState* allocator);
void destroyLiveSet(BackendState* state, LiveSet* live);
void clearLiveSet(LiveSet* live);
// The node's live channels, 0 when it is not a member.
std::uint32_t getLiveChannels(const LiveSet* live, std::uint32_t node);

inline constexpr std::uint32_t MAX_DESTINATION_RECORDS = 64;

// What one destination of an instruction defines: one node for a direct register, the
// whole array for an indexed element.
struct DestinationRecord {
  std::uint32_t firstNode;
  std::uint32_t endNode;
  std::uint32_t wholeArray;
  std::uint32_t writeMask;
  std::int32_t copySource;  // the node a copy reads, which may share the register; -1 none
  std::uint32_t destination;  // the destination index the record stands for
};

struct DestinationRecords {
  std::uint32_t count;
  DestinationRecord entries[MAX_DESTINATION_RECORDS];
};

// Every block the mode allocates: mode 0 every function but the secondary update program,
// mode 1 that program alone. Call blocks are included.
void forEachAllocationBlock(BackendState* state, std::uint32_t mode,
                            void (*operation)(BackendState* state, HwBlock* block, void* context), void* context);

// Rebuilds the edges and node marks of the mode into the empty graph that
// prepareAllocatorState left; block liveness must be current.
void buildInterferenceGraph(BackendState* state, AllocatorState* allocator, std::uint32_t mode);
// The node marks of buildInterferenceGraph alone, for a graph whose edges still hold: the
// program, its liveness and the node numbering are those it was built from.
void markInterferenceNodes(BackendState* state, AllocatorState* allocator, std::uint32_t mode);
// Steps the live set from just after the instruction to just before it, adding the edges
// its definitions make. `restricted` forbids type-1 destinations in fragment programs,
// `afterSplit` keeps the definitions out of type-2 registers.
void addInstructionInterference(BackendState* state, AllocatorState* allocator, HwInstruction* inst, LiveSet* live,
                                bool restricted, bool afterSplit);
void addUseInterference(AllocatorState* allocator, LiveSet* live, const HwInstruction* inst, std::uint32_t node,
                        bool forbidType1, std::uint32_t channels, const DestinationRecords* records);
void addLiveInterference(AllocatorState* allocator, LiveSet* live, std::uint32_t node, std::uint32_t defined,
                         std::int32_t copySource);
void addLiveChannels(LiveSet* live, std::uint32_t node, std::uint32_t channels);

}  // namespace vorna

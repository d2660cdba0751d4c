// Splitting of vector-form temporaries into channel groups: the channels that are used
// together stay in one register, the others move to registers of their own, and every
// register is packed to start at channel x.
#pragma once

#include <cstdint>

#include "machine/InstructionWorklist.h"
#include "machine/Swizzle.h"

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwInstruction;
struct RedBlackTree;
struct RegisterChain;
struct SplitGroup;

// Disjoint non-empty channel groups in the order they were added.
struct ChannelPartition {
  ChannelMask groups[4];
  std::uint32_t count;
  std::uint32_t needsWork;
  std::uint32_t blocked;
};

struct SplitMember {
  SplitGroup* group;
  SplitMember* previous;
  SplitMember* next;
  RegisterChain* chain;
};

struct SplitGroup {
  SplitMember* firstMember;
  SplitMember* lastMember;
  std::uint32_t memberCount;
  ChannelPartition partition;
  SplitGroup* pendingPrevious;
  SplitGroup* pendingNext;
  bool pending;
};

// The register map's record.
struct SplitRecord {
  std::uint32_t registerNumber;
  SplitMember* member;
};

struct SplitContext {
  BackendState* state;
  // Vector moves to offer to the fold at the end, marked as queued meanwhile.
  InstructionWorklist moves;
  RedBlackTree* registerMap;
  SplitGroup* pendingHead;
  SplitGroup* pendingTail;
  std::uint32_t changed;
};

// 1 for the channel masks that are not x, xy, xyz or xyzw (nor empty).
extern const std::uint32_t NON_PREFIX_CHANNEL_MASKS[16];

void addChannelMaskToPartition(ChannelPartition* partition, ChannelMask mask);
void addChannelMaskToGroup(SplitContext* context, SplitGroup* group, ChannelMask mask);
void joinRegisterGroups(BackendState* state, SplitContext* context, SplitMember* member, const HwArgument* argument);
void collectRegisterChannelGroups(void* context, void* record);
void freeSplitRecord(void* context, void* record);
int compareRegisterNumbers(const void* a, const void* b);
// Appends a vector move to the moves to fold unless it is queued already.
void queueMoveForFolding(SplitContext* context, HwInstruction* move);

std::uint32_t splitVectorRegisters(BackendState* state);

}  // namespace vorna

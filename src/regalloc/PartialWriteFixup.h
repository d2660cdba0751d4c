// The partial-write fix-up before colouring: after allocation a destination and the
// register whose old value its unwritten channels keep must be one register, so every
// destination group whose preserved sources differ from its destinations is rewritten
// into a form without them or given fresh temporaries with copies around it.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;
struct HwArgument;
struct RegisterGroupEntry;

// Per-block callback of the allocation driver.
void fixPartialWritesInBlock(BackendState* state, HwBlock* block, void* context);
// The destination-group callback: fixes the group when a member's preserved source is
// not its destination.
void checkPreservedSources(BackendState* state, HwInstruction* inst, const RegisterGroupEntry* group, void* context);
void fixPartialWriteGroup(BackendState* state, HwInstruction* inst, std::uint32_t first, std::uint32_t count,
                          std::uint32_t alignment);
// Reads the preserved value as an ordinary source of a merge opcode (mode 1: a w-only
// write of a zero, all-ones or w-selected value; mode 0: the copy forms of opcodes 119
// and 224). 1 when rewritten.
std::uint32_t convertToMergeForm(BackendState* state, HwInstruction* inst, std::uint32_t mode);

// One group's copy plan.
struct PartialWriteCopyContext {
  std::uint32_t first;
  std::uint32_t count;
  std::uint32_t alignment;
  HwArgument* preserved[64];  // null when the member has none
  HwArgument* temporaries;    // one per member
  std::uint32_t beforeMasks[64];
};

// Sources that read a member's preserved value read its temporary instead, so that the
// copy before the instruction supplies them.
void renameSourcesOfPreserved(BackendState* state, HwInstruction* inst, const RegisterGroupEntry* group,
                              PartialWriteCopyContext* context);
// Direction 1 (after): the copy takes over destination i and reads t, the instruction
// writes t. Direction 0 (before): the copy writes t from preserved source i, the
// instruction keeps t. A null copy only renames.
void connectCopy(BackendState* state, std::uint32_t direction, HwInstruction* inst, std::uint32_t i,
                 HwInstruction* copy, std::uint32_t copyDestination, std::uint32_t copySource,
                 const HwArgument* temporary);
void insertCopyNextTo(BackendState* state, HwInstruction* inst, HwInstruction* copy, std::uint32_t direction);

}  // namespace vorna

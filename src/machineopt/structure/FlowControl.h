// The flow-control instructions that bracket conditional regions, loops and exits, and
// the block-level edits the structuring passes share.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;

// Instruction flag: the flow-control instruction belongs to the branch form.
inline constexpr std::uint32_t INST_BRANCH_FORM = 1u << 11;

inline constexpr std::int32_t NO_PREDICATE = -1;

// The flow-control opcodes HwOpcode::FLOW_IF to FLOW_EXIT_JOIN: 262 to 268 and 272 are
// made only through emitFlowControlInstruction; 269 to 271 are bare markers that the loop
// collapsing and the region structuring insert and the exit resolution consumes.
// Appends one flow-control instruction (262-268 or 272) to the block, making the
// flow-control temporary on first use.
HwInstruction* emitFlowControlInstruction(BackendState* state, HwBlock* block, std::uint32_t opcode,
                                          std::int32_t predicate, std::uint32_t flag,
                                          std::int32_t predicateDestination, std::uint32_t level);

// Appends a marker (269, 270 or 271) without operands.
HwInstruction* appendFlowMarker(BackendState* state, HwBlock* block, std::uint32_t opcode);

// The opcode of the block's first instruction, or HW_OPCODE_NONE for an empty block.
std::uint32_t firstOpcode(const HwBlock* block);

// Sets a two-way block's sense flag, keeping the divergent-branch count in step.
void setBranchSense(BackendState* state, HwBlock* block, std::uint32_t sense);

// A two-way branch on the predicate (or, without one, on no register) with that sense.
void setTwoWayBranch(BackendState* state, HwBlock* block, std::int32_t predicate, HwBlock* target0,
                     HwBlock* target1, std::uint32_t sense);

// Removes the block's first instruction and frees it.
void removeFirstInstruction(BackendState* state, HwBlock* block);

}  // namespace vorna

// The dual instruction (opcode 26) of cores without vector forms, its parameter block, and
// the records and group operations shared by the pairing of scalar instructions into dual
// instructions: the per-block context, the pairing groups and the per-instruction records.
#pragma once

#include <cstdint>

#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"

namespace vorna {

struct BackendState;
struct DependencyGraph;
struct HwBlock;

// Words of the dual instruction's parameter block (31 words, all zero after the opcode is
// set). Units 4 and 5 multiply their two operands; units 2 and 3 add theirs and may also
// read the multipliers' outputs.
enum DualWord : std::uint32_t {
  DUAL_DESTINATION0_SOURCE = 0,  // one-result form: what feeds destination 0 (0, 1 or a unit)
  DUAL_RESULT1_UNIT = 1,         // 2, 3, 4 or DUAL_NONE
  DUAL_RESULT2_UNIT = 2,         // 2, 3, 5 or DUAL_NONE
  DUAL_UNIT2_FIRST = 3,
  DUAL_UNIT2_SECOND = 4,
  DUAL_UNIT3_FIRST = 5,
  DUAL_UNIT3_SECOND = 6,
  DUAL_UNIT4_FIRST = 7,
  DUAL_UNIT4_SECOND = 8,
  DUAL_UNIT5_FIRST = 9,
  DUAL_UNIT5_SECOND = 10,
  DUAL_NEGATE_UNIT2_SECOND = 11,
  DUAL_NEGATE_UNIT3_FIRST = 12,
  DUAL_TWO_RESULTS = 13,  // 1: results in destinations 1 and 2; 0: one result in destination 0
  // Derived by recomputeDualUnitFlags.
  DUAL_UNIT4_USED = 14,
  DUAL_UNIT5_USED = 15,
  DUAL_UNIT2_USED = 16,
  DUAL_UNIT3_USED = 17,
  DUAL_READS_INTERNAL0 = 18,
  DUAL_READS_INTERNAL1 = 19,
  DUAL_RESULT1_TO_INTERNAL0 = 20,  // destination 3
  DUAL_RESULT2_TO_INTERNAL1 = 21,  // destination 4
  DUAL_SLOT_MODIFIERS = 22,        // the SourceModifiers of slots 0, 1 and 2, three words each
  DUAL_PARAMETER_WORD_COUNT = 31,
};

// The units of a dual instruction.
enum DualUnit : std::uint32_t {
  DUAL_UNIT_ADD2 = 2,
  DUAL_UNIT_ADD3 = 3,
  DUAL_UNIT_MUL4 = 4,
  DUAL_UNIT_MUL5 = 5,
  DUAL_NONE = 10,
};

// What a unit operand (words 3 to 10) reads.
enum OperandSelector : std::uint32_t {
  SELECT_INTERNAL0 = 0,
  SELECT_INTERNAL1 = 1,
  SELECT_UNIT4 = 4,
  SELECT_UNIT5 = 5,
  SELECT_SLOT0 = 6,
  SELECT_SLOT1 = 7,
  SELECT_SLOT2 = 8,
};

// Destinations of the dual instruction.
enum DualDestination : std::uint32_t {
  DUAL_SINGLE_RESULT = 0,  // the one result, or a scratch temporary in the two-result form
  DUAL_RESULT1 = 1,
  DUAL_RESULT2 = 2,
  DUAL_INTERNAL0_WRITE = 3,
  DUAL_INTERNAL1_WRITE = 4,
};

// Sources 0 to 2 are the source slots; sources 3 and 4 read internal registers 0 and 1.
inline constexpr std::uint32_t DUAL_SLOT_COUNT = 3;
inline constexpr std::uint32_t DUAL_INTERNAL0_READ = 3;
inline constexpr std::uint32_t DUAL_INTERNAL1_READ = 4;
inline constexpr std::uint32_t DUAL_OPCODE = HwOpcode::OPCODE_26_UNNAMED;

inline std::uint32_t* dualWords(const HwInstruction* dual) { return paramWords(dual); }

enum PairingGroupKind : std::uint32_t {
  CHAIN_GROUP = 0,       // made by the matcher: producers, then the dual instructions that read them
  LIVE_RANGE_GROUP = 1,  // made by the pass frame
};

struct PairingGroup {
  std::uint32_t word0;            // scratch mark of the group-order checks
  std::uint32_t sourceSlotCount;  // counted by the matcher
  HwInstruction* firstMember;
  HwInstruction* lastMember;
  std::uint32_t kind;
  std::uint32_t memberCount;
  std::uint32_t* orderKeepingSet;  // a bit per dependency node, made for the schedule
  std::uint32_t pendingCount;
  std::uint32_t directPredecessorCount;
  std::uint32_t completedPredecessorCount;  // all ones once the group is complete
};

inline constexpr std::int32_t NO_PAIRING_GROUP = -1;

// One per instruction while pairing runs, hung on the instruction's pass-owned word.
struct PairingInfo {
  std::int32_t group;
  HwInstruction* previousMember;
  HwInstruction* nextMember;
  HwInstruction* firstFollower;  // the instructions that continue a group right after this one
  HwInstruction* nextFollower;   // link inside another instruction's follower list
  std::uint32_t word5;           // 1 on the duals of the shared-factor and square fusions
  HwInstruction* nextOrderKeeping;
  std::uint32_t routesResult1;  // result-routing flags of destinations 1 and 2
  std::uint32_t routesResult2;
};

inline constexpr std::uint32_t NO_PAIRING_DISTANCE_LIMIT = 0xFFFFFFFFu;

struct PairingContext {
  HwBlock* block;
  // Bit c of row r: group r directly (or, in the transitive matrix, at all) follows group
  // c. Rows hold `orderRowWords` words each.
  std::uint32_t* directOrder;
  std::uint32_t* transitiveOrder;
  std::uint32_t orderRowWords;
  PairingGroup* groups;  // contiguous; reallocated as groups are added
  std::uint32_t groupCount;
  std::uint32_t coreFlag;  // core feature bit 10: the second layout of the dual's source slots
  // How far (in block positions) the matcher looks for a partner; all ones: no limit. The
  // pass frame copies the compile's reorder window here.
  std::uint32_t distanceLimit;
  // The instructions that must keep their order, in block order, linked through their info.
  HwInstruction* orderKeepingHead;
  HwInstruction* orderKeepingTail;
};

inline PairingInfo* pairingInfoOf(const HwInstruction* inst) { return static_cast<PairingInfo*>(inst->groupData); }
// The record, which must exist.
PairingInfo* requirePairingInfo(BackendState* state, const HwInstruction* inst);
// A fresh record (no group, everything else zero); an instruction with one already keeps it.
PairingInfo* attachPairingInfo(BackendState* state, HwInstruction* inst);

// A context for the block with no groups and no order matrices.
void initPairingContext(BackendState* state, HwBlock* block, PairingContext* context);
// Frees the groups, their order-keeping sets and the matrices.
void releasePairingContext(BackendState* state, PairingContext* context);
// Zeroed direct and transitive matrices for the current group count.
void createGroupOrderMatrices(BackendState* state, PairingContext* context);
// The block's current dependency graph; none is an internal error.
DependencyGraph* requirePairingGraph(BackendState* state, const PairingContext* context);

std::uint32_t createPairingGroup(BackendState* state, PairingContext* context, std::uint32_t kind);
void addPairingGroupMember(BackendState* state, PairingContext* context, std::uint32_t group,
                           HwInstruction* inst);
void appendFollower(BackendState* state, HwInstruction* a, HwInstruction* b);

// Group relations through the dependency graph's closure.
bool nodeDependsOnGroup(BackendState* state, const PairingContext* context, std::uint32_t node,
                        std::uint32_t group);
bool groupDependsOnNode(BackendState* state, const PairingContext* context, std::uint32_t node,
                        std::uint32_t group);
// Whether group j must follow group i.
bool groupDependsOnGroup(BackendState* state, const PairingContext* context, std::uint32_t i, std::uint32_t j);
// Whether an order-keeping instruction lies between the earlier side (the group, or node a)
// and the later side (node b, or node c); -1 leaves a, c or the group out.
bool hasOrderKeepingInstructionBetween(BackendState* state, const PairingContext* context, std::int32_t group,
                                       std::int32_t nodeA, std::int32_t nodeB, std::int32_t nodeC);

void setGroupOrderEdge(PairingContext* context, std::uint32_t r, std::uint32_t c, std::uint32_t value);
void addGroupClosureEdge(PairingContext* context, std::uint32_t r, std::uint32_t c);
inline bool testGroupOrder(const std::uint32_t* matrix, std::uint32_t rowWords, std::uint32_t r,
                           std::uint32_t c) {
  return ((matrix[r * rowWords + c / 32] >> (c % 32)) & 1) != 0;
}

// Whether the value of the hardware constant 0.0 is bound to a register or can be; with
// `type` and `number` given, binds it and gives that register.
bool getZeroConstantRegister(BackendState* state, std::uint32_t* type, std::uint32_t* number);

// Replaces every immediate and hardware-constant source by the temporary bound to the same
// 32-bit value.
void bindConstantSources(BackendState* state, HwInstruction* inst);

}  // namespace vorna

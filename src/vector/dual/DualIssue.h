// Dual issue: two vector instructions of one block issued as one VDUAL instruction
// (opcode 186). The records the pairing shares, the classification of one instruction as
// a possible half, the compatibility test of two classified instructions and the building
// of the VDUAL instruction.
#pragma once

#include <cstdint>

#include "machine/RegisterUseSet.h"
#include "vector/dual/DualIssueTables.h"

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;
struct PagedStack;

// The slot layout of one instruction: the configurations (bit c for configuration c) in
// which it can be the primary or, per number of primary sources, the secondary operation.
struct SourceSlotRecord {
  std::uint32_t canBePrimary;
  std::uint32_t canBeSecondary;
  std::uint32_t primaryConfigurations;
  std::uint32_t secondaryConfigurations[3];  // for a primary reading 1, 2, 3 sources
  std::uint32_t sourceMask;
  std::uint32_t swizzleSets[DUAL_MAX_OPERATION_SOURCES];  // bit s: the swizzle is in set s
};

enum DualPrecision : std::uint32_t {
  DUAL_PRECISION_OPEN = 0,
  DUAL_PRECISION_16 = 1,
  DUAL_PRECISION_32 = 2,
};

// One instruction classified as a possible half of a VDUAL instruction.
struct DualIssueOperation {
  HwInstruction* instruction;
  std::uint32_t pendingMove;  // a tentative move while a pair is brought together
  HwInstruction* moveAfter;
  std::uint32_t operationClass;  // 0 to 10
  std::uint32_t dualOpcode;      // DUAL_OPCODE_NONE until a form is chosen
  std::uint32_t sourceCount;
  std::uint32_t destinationMask;
  std::uint32_t scalarForm;
  std::uint32_t threeChannelForm;
  std::uint32_t fourChannelForm;
  std::uint32_t precision;  // DualPrecision
  std::uint32_t highDestination;
  std::uint32_t partialWrite;
  std::uint32_t singleSourceChannel;
  std::uint32_t internalSourceFeed;
  SourceSlotRecord* layout;
  SourceSlotRecord* exchangedLayout;  // with the first two sources exchanged
  std::uint32_t exchangeAvailable;
};

// Moves ordered for the instructions of a block while a pair is brought together.
enum DualMoveKind : std::uint32_t {
  DUAL_MOVE_NONE = 0,
  DUAL_MOVE_AFTER_ANCHOR = 1,   // the anchor stands earlier
  DUAL_MOVE_BEFORE_ANCHOR = 2,  // the anchor stands later
  DUAL_MOVE_TO_START = 3,       // the anchor is the instruction itself
  DUAL_MOVE_TO_END = 4,         // the anchor is the instruction itself
  DUAL_MOVE_STAYS = 5,
};

// The per-instruction record of the pairing pass, hung from the instruction's pass-owned
// pointer word (`worklistLink`, which no other pass uses before register allocation) while
// the pass runs on its block.
struct DualIssueInfo {
  std::uint32_t classified;
  std::uint32_t keepsOrder;
  DualIssueInfo* previousCandidate;
  DualIssueInfo* nextCandidate;
  DualIssueOperation operation;
  HwInstruction** movementRange;  // one entry per position of the block
  HwInstruction** savedMovementRange;
  HwInstruction* moveAnchor;
  std::uint32_t moveKind;  // DualMoveKind
  RegisterUseSet* reads;
  RegisterUseSet* compareSet;
  RegisterUseSet* writes;
};

// The plan of one pair.
struct DualIssuePlan {
  HwBlock* block;
  std::uint32_t threeChannelWidth;
  std::uint32_t primaryIsFirst;
  std::uint32_t destinationOrder;  // 0 primary first, 1 secondary first, 2 either
  std::uint32_t sixteenBit;
  std::uint32_t configuration;
  HwInstruction* strategyAnchor[3];
  HwInstruction* strategyPartner[3];
  HwInstruction* insertBefore;
  HwInstruction* insertAfter;
  PagedStack* undoStack;
  std::uint32_t wide;
  std::uint32_t primaryIsEarlier;
  HwInstruction* earlier;
  HwInstruction* later;
  HwInstruction* savedEarlier;
  HwInstruction* savedLater;
  HwInstruction* savedInsertBefore;
  std::uint32_t freeCacheStale;
  std::uint32_t* freeCache;
  std::uint32_t usesInternalFeed;
};

// An entry of the plan's undo stack.
struct DualUndoEntry {
  HwInstruction* instruction;
  std::uint32_t destination;
  std::uint32_t liveMask;
  std::uint32_t preservedSourceAdded;
};

// Whether the state's destinations and internal registers come in groups of four (the
// wide form, after the conversion to register width).
bool isDualIssueWide(const BackendState* state);

// Records.
DualIssueInfo* getDualIssueInfo(const HwInstruction* inst);
// A zeroed record with its two slot records, hung from the instruction.
DualIssueInfo* createDualIssueInfo(BackendState* state, HwInstruction* inst);
// Frees the instruction's record and what it owns; nothing without a record.
void freeDualIssueInfo(BackendState* state, HwInstruction* inst);

// Classification.
std::uint32_t classifyDualIssueOperation(BackendState* state, HwInstruction* inst, std::uint32_t liveMask,
                                         DualIssueOperation* record, bool considerExchange);
void reclassifyDualIssueOperation(BackendState* state, HwInstruction* inst);
void useExchangedSourceLayout(BackendState* state, DualIssueOperation* record);

// Whether some primary/secondary combination of the two exists.
std::uint32_t dualIssueOperationsCompatible(const DualIssueOperation* a, const DualIssueOperation* b);

// The VDUAL instruction of the pair, in no block yet.
HwInstruction* buildDualIssueInstruction(BackendState* state, HwInstruction* first, HwInstruction* second,
                                         DualIssueOperation* firstRecord, DualIssueOperation* secondRecord,
                                         const DualIssuePlan* plan);
enum DualRole : std::uint32_t { DUAL_ROLE_PRIMARY = 0, DUAL_ROLE_SECONDARY = 1 };
void placeDualIssueSources(BackendState* state, HwInstruction* vdual, HwInstruction* inst, const std::uint8_t* slotList,
                           bool threeChannelWidth, DualRole role, const DualIssueOperation* record);

// Parameter words of opcode 186 beyond the common vector words.
enum DualParamWord : std::uint32_t {
  DP_SIXTEEN_BIT = 26,
  DP_THREE_CHANNEL = 27,
  DP_PRIMARY_READS_MORE = 28,
  DP_DESTINATION_ORDER = 29,
  DP_PRIMARY_CODE = 30,
  DP_SECONDARY_CODE = 32,
  DP_SOURCE_OWNER = 34,      // + VDUAL source
  DP_PRIMARY_SOURCE = 38,    // + primary source
  DP_SECONDARY_SOURCE = 41,  // + secondary source
  DP_CONFIGURATION = 44,
};

enum DualSourceOwner : std::uint32_t {
  DUAL_OWNER_PRIMARY = 0,
  DUAL_OWNER_SECONDARY = 1,
  DUAL_OWNER_CONSTANT = 2,
  DUAL_OWNER_UNASSIGNED = 3,
};

}  // namespace vorna

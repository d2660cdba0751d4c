// Dual issue: two vector instructions of one block issued as one VDUAL instruction
// (opcode 186). The records the pairing shares, the classification of one instruction as
// a possible half, the compatibility test of two classified instructions and the building
// of the VDUAL instruction.
#pragma once

#include <cstdint>

#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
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
  // The first classification kept the first two sources exchanged (only that order has a
  // usable layout); the pass puts them back when the instruction ends up in no pair.
  std::uint32_t keptExchange;
  // The swizzles of the first two sources as the pass found them, and whether the sources
  // stand exchanged for a try: an exchange picks the swizzles it can encode for the channels
  // read, so exchanging back restores these words, and a rejected pair leaves them as found.
  std::uint32_t originalSwizzles[2];
  std::uint32_t triedExchange;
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

// How far an instruction can move in its block as the block stands: past the `up`
// instructions just above it and the `down` just below it. `upStop` and `downStop` are the
// instructions that stop it (the first one beyond the window counts), nullptr at the
// block's edge. Computed when first asked for in one order of the block: `generation` is
// the plan's range generation it belongs to, 0 for none.
struct DualMovementRange {
  std::uint32_t generation;
  std::uint32_t up;
  std::uint32_t down;
  HwInstruction* upStop;
  HwInstruction* downStop;
};

struct DualIssueInfo;

// The instructions of a block whose producer links no longer answer for the block as it
// stands (their operands or places changed, or a relink put their entries out of block
// order): a formed pair brings their links up to date, not the whole block's.
struct DualLinkJournal {
  DualIssueInfo* head;
};

// The per-instruction record of the pairing pass, hung from the instruction's pass-owned
// pointer word (`worklistLink`, which no other pass uses before register allocation) while
// the pass runs on its block.
struct DualIssueInfo {
  std::uint32_t classified;
  DualIssueInfo* previousCandidate;
  DualIssueInfo* nextCandidate;
  // The place in the list of candidates (its block order when classified), from 1; 0 for
  // an instruction that is no candidate.
  std::uint32_t candidateOrder;
  DualIssueOperation operation;
  DualMovementRange range;
  HwInstruction* moveAnchor;
  std::uint32_t moveKind;  // DualMoveKind
  std::uint32_t onMarkedList;  // on the plan's list of instructions given a move mark
  DualIssueInfo* nextMarked;
  RegisterUseSet* reads;
  RegisterUseSet* compareSet;
  RegisterUseSet* writes;
  HwInstruction* owner;
  DualLinkJournal* journal;  // null while no journal keeps the block's links
  DualIssueInfo* nextStale;
  std::uint32_t linksStale;
};

// One remembered answer of the free-internal-register query.
struct DualFreeCacheEntry {
  std::uint32_t from;
  std::uint32_t to;
  std::uint32_t mask;  // 0 while the entry holds nothing
};
inline constexpr std::uint32_t DUAL_FREE_CACHE_SIZE = 64;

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
  // The order of the block that the movement ranges belong to: every change of order takes
  // a new number, so a range is computed again (and only) when next asked for. 0 keeps
  // nothing. A tentative reordering takes its own number and gives the block's back when it
  // is undone: the ranges of the block's order asked for before still hold then.
  std::uint32_t rangeGeneration;
  std::uint32_t blockRangeGeneration;
  std::uint32_t lastRangeGeneration;
  // Recent answers of the free-internal-register query, by the two positions (direct
  // mapped): a fixed size, so the cache costs the same however long the block is.
  DualFreeCacheEntry freeCache[DUAL_FREE_CACHE_SIZE];
  std::uint32_t usesInternalFeed;
  // Every instruction given a move mark since the marks were last cleared: a configuration
  // tried clears them, and walking the block for that would cost the block per try.
  DualIssueInfo* markedHead;
  // The instructions of the block, in its order of range generation `askedGeneration`, that a
  // stretch check asks about: the others pass a held value without a question, and every
  // pair tried walks its stretches, which span much of a long block. Kept only while
  // rangeGeneration is not 0; released with releaseStretchIndex.
  HwInstruction** askedInstructions;
  std::uint32_t askedCount;
  std::uint32_t askedCapacity;
  std::uint32_t askedGeneration;
  std::uint32_t askedBlockLength;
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

// Records. Inline: the checks of every pair tried ask them of every instruction they pass.
inline DualIssueInfo* getDualIssueInfo(const HwInstruction* inst) {
  return static_cast<DualIssueInfo*>(inst->worklistLink);
}
// A zeroed record with its two slot records, hung from the instruction.
DualIssueInfo* createDualIssueInfo(BackendState* state, HwInstruction* inst);
// Frees the instruction's record and what it owns; nothing without a record.
void freeDualIssueInfo(BackendState* state, HwInstruction* inst);
// Puts the instruction on its block's link journal (once); nothing without a journal.
void markLinksStale(const HwInstruction* inst);

// Classification.
// `writers`, when given, is a sweep of the block standing at the instruction: an exchange
// that is kept relinks the instruction's producers from it instead of searching the block.
std::uint32_t classifyDualIssueOperation(BackendState* state, HwInstruction* inst, std::uint32_t liveMask,
                                         DualIssueOperation* record, bool considerExchange,
                                         PreviousWriterTable* writers = nullptr);
void reclassifyDualIssueOperation(BackendState* state, HwInstruction* inst);
// Puts back the swizzles of the first two sources that the first classification found.
void restoreOriginalSwizzles(BackendState* state, const DualIssueOperation* record);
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

// Internal-register reassignment. The callbacks of one reassignment: the checks run in the
// check run, the apply callbacks in the apply run.
struct HwArgument;
struct DualReassignCallbacks {
  // An instruction that reads the value (argument j, is-source 1) or stands between its
  // definition and its last reader (argument -1, is-source 0).
  std::uint32_t (*useCheck)(BackendState* state, HwInstruction* inst, std::int32_t argument, std::uint32_t isSource,
                            HwInstruction* producer, HwInstruction* last, DualIssuePlan* plan);
  std::uint32_t (*definitionCheck)(BackendState* state, HwInstruction* inst, std::uint32_t d, std::uint32_t check,
                                   DualIssuePlan* plan);
  void (*sourceApply)(BackendState* state, HwInstruction* inst, std::uint32_t argument, const HwArgument* newRegister);
  void (*destinationApply)(BackendState* state, HwInstruction* inst, std::uint32_t d, const HwArgument* newRegister);
  void (*afterChange)(BackendState* state, HwInstruction* inst);
};

// Frees the plan's list of the instructions that stretch checks ask about.
void releaseStretchIndex(BackendState* state, DualIssuePlan* plan);
std::uint32_t canReassignUse(BackendState* state, HwInstruction* inst, std::int32_t argument, std::uint32_t isSource,
                             HwInstruction* producer, HwInstruction* last, DualIssuePlan* plan);
std::uint32_t canReassignDefinition(BackendState* state, HwInstruction* inst, std::uint32_t d, std::uint32_t check,
                                    DualIssuePlan* plan);
void reassignSourceArgument(BackendState* state, HwInstruction* inst, std::uint32_t argument,
                            const HwArgument* newRegister);
void reassignDestinationArgument(BackendState* state, HwInstruction* inst, std::uint32_t d,
                                 const HwArgument* newRegister);
// Moves the destination offset into the source swizzles; a check only tells whether it can.
bool recheckVectorSources(BackendState* state, HwInstruction* inst, bool checkOnly);

// Puts the instruction's record on the plan's list of move marks (once).
void noteMoveMark(DualIssuePlan* plan, DualIssueInfo* info);
// Clears every move mark on the list and empties it.
void clearMoveMarks(DualIssuePlan* plan);
// Takes a record about to be freed off the list.
void dropMoveMark(DualIssuePlan* plan, DualIssueInfo* info);
// Records in the instruction's DualIssueInfo the move that puts it outside the stretch from
// `first` to `last` (direction 1 before it, 2 after it, 0 either); 1 when one exists.
std::uint32_t planOrderingMove(BackendState* state, HwInstruction* inst, HwInstruction* first, HwInstruction* last,
                               std::uint32_t direction, DualIssuePlan* plan);
// The walk over the readers of destination d of the instruction; gives the last reader.
std::uint32_t reassignRegisterUses(BackendState* state, HwInstruction* inst, std::uint32_t d,
                                   const DualReassignCallbacks& callbacks, HwInstruction** lastOut, bool checkRun,
                                   const HwArgument* newRegister, DualIssuePlan* plan);
// Moves the whole value of destination d (with the chain of partial writes that builds it)
// to the new register. An apply run never fails.
std::uint32_t reassignDestinationRegister(BackendState* state, HwInstruction* inst, std::uint32_t d,
                                          const DualReassignCallbacks& callbacks, bool checkRun,
                                          const HwArgument* newRegister, DualIssuePlan* plan);
// The same for the value that source argument `argument` reads; 0 when it has no producer.
std::uint32_t reassignSourceRegister(BackendState* state, HwInstruction* inst, std::uint32_t argument,
                                     const DualReassignCallbacks& callbacks, bool checkRun,
                                     const HwArgument* newRegister, DualIssuePlan* plan);
// The internal registers free between two instructions, through the plan's cache.
std::uint32_t freeInternalRegistersBetween(BackendState* state, DualIssuePlan* plan, const HwInstruction* a,
                                           const HwInstruction* b);
// Check run: chooses in `number` a free group for the live range of internal register `old`
// around the two instructions; apply run: renumbers that live range to it.
std::uint32_t renumberInternalRegister(BackendState* state, DualIssuePlan* plan, HwInstruction* producer,
                                       HwInstruction* last, std::uint32_t allowed, std::int32_t* number,
                                       std::uint32_t old, bool checkRun);

// Chooses and applies the VDUAL form of a pair brought within reach (`plan` holds the pair
// and where the new instruction goes); 1 when one was found.
std::uint32_t chooseDualIssueForm(BackendState* state, DualIssueOperation* first, DualIssueOperation* second,
                                  DualIssuePlan* plan);

// Bringing a pair together.
// Whether the set shares a register channel with what `other` writes, or both name
// internal registers.
std::uint32_t conflictsWithWrites(BackendState* state, RegisterUseSet* set, HwInstruction* other);
// The instruction's movement range in the block as it stands (not for a VDUAL instruction).
const DualMovementRange& movementRangeOf(BackendState* state, DualIssuePlan* plan, HwInstruction* inst);
// The block's order changed: every movement range is computed again when next asked for.
void invalidateMovementRanges(DualIssuePlan* plan);
// A tentative reordering of the block, and its undoing (the block's order as it was).
void beginTentativeOrder(DualIssuePlan* plan);
void endTentativeOrder(DualIssuePlan* plan);
// For `a` above `b`: 0 when `b` can move up past everything up to and including `a`.
std::uint32_t cannotMoveAbove(BackendState* state, DualIssuePlan* plan, HwInstruction* a, HwInstruction* b);
// Moves the instruction before `position` (to the block's end for null) and keeps the live
// masks of internal registers right for the new order: an instruction whose value of one must
// now pass through it keeps those channels. Every mask widened goes on the undo stack.
void moveInstructionBefore(BackendState* state, HwInstruction* inst, HwInstruction* position, PagedStack* undoStack);
// ORs the channels into destination d's live mask, with an undo entry; a destination without
// a preserved source gets itself as one, so that the channels it does not write pass through.
void widenLiveMask(BackendState* state, PagedStack* undoStack, HwInstruction* inst, std::uint32_t d,
                   std::uint32_t channels);
// Takes back every widening on the stack, the last first: the live masks as they were and
// the preserved sources added removed.
void undoLiveMaskWidenings(BackendState* state, PagedStack* undoStack);
// 1 when the pair can be issued together: the block is reordered as needed and the form
// applied; 0 leaves the block as it was.
std::uint32_t planDualIssuePair(BackendState* state, DualIssueOperation* first, DualIssueOperation* second,
                                DualIssuePlan* plan);

// The pairing pass over one block, and over the program.
void formDualIssuePairsInBlock(BackendState* state, HwBlock* block);
void formDualIssuePairs(BackendState* state);
// Whether one instruction can absorb a move of internal registers into a VDUAL form: never.
std::uint32_t tryDualIssueWithMove(BackendState* state, HwInstruction* inst, const std::int32_t* internalRegisters,
                                   std::uint32_t sourceMask, std::uint32_t allowSecondDestination,
                                   std::uint32_t checkOnly, HwInstruction** replacement,
                                   HwArgument** secondDestination);
// The dual-issue merger of the block-local allocation: whether the instruction can be
// encoded as a VDUAL instruction that reads the masked vector sources from block-local
// registers. `view` holds a flag for a block-local destination, then one block-local
// register per vector source (-1 none); `freeRegister` tells that a block-local register is
// free for a value the form would introduce. It is the entry above: a VDUAL form reads
// slots 0 to 2 from internal registers that the dual-issue pairing itself hands out, so no
// single instruction is merged this way, and the answer is always no.
inline std::uint32_t mergeWithBlockLocalSources(BackendState* state, HwInstruction* inst, const std::int32_t* view,
                                                std::uint32_t sourceMask, bool freeRegister, bool checkOnly,
                                                HwInstruction** replacement, HwArgument** newTemporary) {
  return tryDualIssueWithMove(state, inst, view, sourceMask, freeRegister ? 1 : 0, checkOnly ? 1 : 0, replacement,
                              newTemporary);
}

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

// Building the register groups of a program: the runs of indexable arrays and register
// arrays, and the per-block walk that makes every multi-register destination and source
// one run, copying into fresh temporaries where the registers as they stand cannot be.
#pragma once

#include <cstdint>

#include "machine/OperandRegisterGroups.h"
#include "regalloc/RegisterGroup.h"

namespace vorna {

struct GroupCopy;
struct HwBlock;
struct HwInstruction;
struct RedBlackTree;

// The copies of one register made in the current block, oldest first.
struct GroupCopySource {
  std::uint32_t registerType;
  std::uint32_t registerNumber;
  GroupCopy* firstCopy;
  GroupCopy* lastCopy;
};

// One copy made for a grouped source: the source slot that reads it and the walk position
// of its reader.
struct GroupCopy {
  GroupCopySource* source;
  HwInstruction* reader;
  std::uint32_t readerSource;
  std::int32_t readerPosition;
  RegisterGroup* node;  // the record of the copy's temporary; its `copy` points back here
  // The format the copy was made in: the same register read in another format (a literal
  // read as 16-bit after a 32-bit copy of its bits) is another value.
  std::uint32_t dataFormat;
  GroupCopy* previousCopy;
  GroupCopy* nextCopy;
};

// The copies of the current block, keyed by (register type, number) of what was copied,
// and the walk position of the instruction being grouped.
struct GroupCopyMap {
  RedBlackTree* tree;
  std::int32_t position;
};

GroupCopyMap* createGroupCopyMap(BackendState* state);
void destroyGroupCopyMap(BackendState* state, GroupCopyMap* map);
GroupCopySource* findGroupCopySource(const GroupCopyMap* map, std::uint32_t registerType,
                                     std::uint32_t registerNumber);
// Forgets the copies of one register (it was overwritten).
void freeGroupCopies(BackendState* state, GroupCopyMap* map, std::uint32_t registerType,
                     std::uint32_t registerNumber);
void recordGroupCopy(BackendState* state, GroupCopyMap* map, const HwArgument* copyDestination,
                     const HwArgument* copiedArgument, HwInstruction* reader, std::uint32_t readerSource,
                     std::int32_t readerPosition);
// Moves a copy record to the record of `temporary`, which now holds the copy for a new
// reader; the old record is freed.
void transferGroupCopy(BackendState* state, GroupCopy* copy, std::uint32_t temporary, HwInstruction* reader,
                       std::uint32_t readerSource, std::int32_t readerPosition);
// Makes `copyInstruction` (when given) copy `copiedArgument` into `copyTemporary`, records
// the copy, and lets source `instructionSource` of the instruction read the temporary.
void insertGroupCopy(BackendState* state, GroupCopyMap* map, HwInstruction* inst, HwInstruction* copyInstruction,
                     std::uint32_t copyDestinationIndex, std::uint32_t copyTemporary,
                     std::uint32_t copySourceIndex, const HwArgument* copiedArgument,
                     std::uint32_t instructionSource);

// The back-end pipeline step: creates the map and every group of the program.
void buildRegisterGroups(BackendState* state);
void bindRegisterArrayGroup(BackendState* state, RegisterArray* array);
// The alignment element i of the array keeps: that of its backing register once the array
// is placed; a fragment program's colour array that allocation places starts at an even
// register, since the hardware reads the colour from the register its binary names and
// takes that register only when it is even; none otherwise.
std::uint32_t registerArrayElementAlignment(BackendState* state, const RegisterArray* array, std::uint32_t i);
void copyArrayMemberToNewTemporary(BackendState* state, RegisterArray* array, std::uint32_t element,
                                   HwInstruction* inst, std::uint32_t destinationIndex, std::uint32_t sourceIndex);
void groupBlockOperands(BackendState* state, HwBlock* block);
// Groups the destinations and sources of one instruction made after the walk; answers
// true when a destination group split the instruction (it is then removed and freed).
bool groupInstructionOperands(BackendState* state, GroupCopyMap* map, HwInstruction* inst);
// The same, also reporting whether a destination group shifted a vector move into a pair
// that may merge with the move before it.
bool groupOperandsReportingMerge(BackendState* state, GroupCopyMap* map, HwInstruction* inst, bool* mergeOut);
// Merges a vector move whose destination was shifted into the upper register of a pair
// with the move that writes the lower one; true when it did (the instruction is freed).
bool mergeSplitVectorMoves(BackendState* state, HwInstruction* inst);
void groupInstructionSources(BackendState* state, HwInstruction* inst);
// removeOut: the instruction was split and must go; mergeOut: a vector move was shifted
// into a pair and may merge with its neighbour.
void handleDestinationGroup(BackendState* state, HwInstruction* inst, const RegisterGroupEntry& group,
                            bool* removeOut, bool* mergeOut);
void copyOutDestinationGroup(BackendState* state, HwInstruction* inst, const RegisterGroupEntry& group);
void groupSourceRun(BackendState* state, HwInstruction* inst, const RegisterGroupEntry& group);

// Sources (the other half of the walk): every multi-register source of the instruction
// becomes one run.
void groupSourceOperands(BackendState* state, GroupCopyMap* map, HwInstruction* inst);
// Whether the swizzles of the vector instruction may change (not for the opcodes whose
// sources 1 and 2 keep equal swizzles).
bool canAdjustSourceSwizzles(BackendState* state, const HwInstruction* inst);
// The group of a vector source without its alignment when the source can be read one
// register higher with raised selectors instead (so its start parity does not matter).
RegisterGroupEntry relaxVectorSourceAlignment(BackendState* state, const HwInstruction* inst,
                                              std::uint32_t sourceIndex, const RegisterGroupEntry& group);
// Copies the members of copyMask (bit i: source first + i) into fresh consecutive
// temporaries before the instruction and links the run; linkable tells that the members
// could have been linked as they stand.
void copySourceGroup(BackendState* state, GroupCopyMap* map, HwInstruction* inst, const RegisterGroupEntry& group,
                     std::uint64_t copyMask, bool linkable);

}  // namespace vorna

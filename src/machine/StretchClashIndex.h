// The clash of each instruction with the stretch in front of it, found in one forward walk
// over a block instead of gathering the stretch again for every pair of instructions.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;
struct StretchOwnUses;
struct StretchTouches;

// For every instruction the walk passes, the position of the last instruction before it
// (from the walk's start on) whose stretch clashes with it: the reads and writes of the
// instructions from that one up to it, chained ones included, against its own reads and
// writes (a read after a write, a write after a read or after a write), as
// instructionReadsAnyOf and instructionWritesAnyOf test them; and the same for its own
// uses with those of the instructions chained under it. Because a longer stretch
// only adds uses, "the stretch after A clashes with B" is then that position lying after A.
// The answers hold while the block keeps its instructions and their operands: restart the
// walk after any change.
struct StretchClashIndex {
  const HwInstruction* next;  // the next instruction the walk takes in; null at the end
  bool started;
  // No answers: a predicate beyond the ones tracked one by one was named, or the
  // positions do not count up one by one.
  bool inexact;
  std::int32_t firstPosition;
  // The walk numbers its instructions by position less `shift`: a change in front of the
  // instructions it has taken in moves their positions, not their order or their uses.
  std::int32_t shift;
  std::uint32_t walkedCount;
  std::uint32_t walkedCapacity;
  const HwInstruction** walked;
  std::int32_t* clashPositions;  // -1: no clash from the walk's start on
  std::int32_t* chainClashPositions;  // the same with the uses of the chained instructions
  // Open-addressed table of the last position touching each register channel, by kind
  // (read, written), register type and number.
  std::uint64_t* keys;
  StretchTouches* touches;
  std::uint32_t tableCapacity;
  std::uint32_t tableCount;
  std::int32_t lastMemory[2];
  std::int32_t lastInternal[2];
  std::int32_t lastKeepsOrder[2];
  // The uses of the instruction being taken in, merged by register; empty between
  // instructions.
  StretchOwnUses* own;
};

void initStretchClashIndex(StretchClashIndex* index);
void releaseStretchClashIndex(BackendState* state, StretchClashIndex* index);
// The walk starts with `first` (none when null).
void restartStretchClashWalk(BackendState* state, StretchClashIndex* index, const HwInstruction* first);
// False when the walk does not reach `inst` from its start; else *position is the position
// of the last instruction whose stretch clashes with it (with its chained instructions'
// uses when asked), -1 for none.
bool findStretchClash(BackendState* state, StretchClashIndex* index, const HwInstruction* inst,
                      std::int32_t* position, bool withChained = false);
// Whether the walk, exact so far, has taken in `inst` where it stands.
bool hasTakenIn(const StretchClashIndex* index, const HwInstruction* inst);
// The block changed only in front of an instruction the walk has taken in, moving it and
// every later one by `delta` positions: the answers for those hold, at their new positions.
// An answer for a later instruction may then name a position in front of that change, where
// the block no longer holds what the walk took in: it only tells that nothing after the
// change clashes.
void shiftStretchClashWalk(StretchClashIndex* index, std::int32_t delta);

}  // namespace vorna

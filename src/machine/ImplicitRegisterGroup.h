// Registers that a program defines or reads outside any instruction: the record the chain
// layer walks, one chain entry per member. Register allocation creates and places them.
#pragma once

#include <cstdint>

#include "machine/ChainEntry.h"
#include "machine/HwArgument.h"

namespace vorna {

struct ImplicitRegisterGroup {
  std::uint32_t elementType;        // -1 until the creator sets it (0 temporaries, 12 predicates)
  std::uint32_t* elementNumbers;    // count words, filled by the creator
  std::uint32_t* elementFormats;    // count words, filled by the creator
  ChainEntry* elementEntries;       // one use (kind 7) or definition (kind 12) per element
  HwArgument backing;               // the position of element 0
  std::uint32_t* elementMasks;      // channels each element covers; null: all four
  std::uint32_t usesFlag;           // 1: implicit uses, 0: implicit definitions
  std::uint32_t* placementCodes;    // per element, 2 = at the feedback point; null: all 0
  // 1 main program (the state's implicit group list), 0 secondary update program (the
  // constant bank's groups).
  std::uint32_t program;
  std::uint32_t count;
  // The extra element table: a bit per lane of the backing registers (four per register) in
  // whole words, or null; released with the array.
  std::uint32_t* laneBits;
  std::uint32_t laneBitWords;
  std::int32_t indexableArrayIndex;   // -1 when none
  std::int32_t indexableArrayOffset;  // -1 when created
  ImplicitRegisterGroup* previous;    // the sorted list of the array's program
  ImplicitRegisterGroup* next;
  std::uint32_t interfaceFlag;        // element registers are whole vector registers (vector access)
  std::uint32_t id;
  // What the code generator records of an interface array: whether its values are floating
  // point, and the two words that follow that flag (-1 and 0 from every creator that sets them).
  std::uint8_t floating;
  std::int32_t followingWords[2];
};

}  // namespace vorna

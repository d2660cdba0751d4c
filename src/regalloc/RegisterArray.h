// Register arrays: runs of registers used or defined implicitly at a fixed block of the
// main or the secondary update program, kept on two sorted lists of the back end.
#pragma once

#include <cstdint>

#include "machine/BackendState.h"
#include "machine/ChainEntry.h"
#include "machine/HwArgument.h"

namespace vorna {

struct HwBlock;

// The chain layer knows the record as an implicit register group; it is one type.
struct ImplicitRegisterGroup {
  std::uint32_t elementType;        // -1 until the creator sets it (0 temporaries, 12 predicates)
  std::uint32_t* elementNumbers;    // count words, filled by the creator
  std::uint32_t* elementFormats;    // count words, filled by the creator
  ChainEntry* elementEntries;       // one use (kind 7) or definition (kind 12) per element
  HwArgument backing;               // the position of element 0
  std::uint32_t* elementMasks;      // channels each element covers; null: all four
  std::uint32_t usesFlag;           // 1: implicit uses, 0: implicit definitions
  std::uint32_t* placementCodes;    // per element, 2 = at the feedback point; null: all 0
  std::uint32_t program;            // 1 main program, 0 secondary update program
  std::uint32_t count;
  void* extraTable;
  std::int32_t indexableArrayIndex;   // -1 when none
  std::int32_t indexableArrayOffset;  // -1 when created
  ImplicitRegisterGroup* previous;    // the sorted list of the array's program
  ImplicitRegisterGroup* next;
  std::uint32_t interfaceFlag;        // element registers are whole vector registers
  std::uint32_t id;
};
using RegisterArray = ImplicitRegisterGroup;

inline constexpr std::uint32_t REGISTER_ARRAY_SECONDARY_PROGRAM = 0;
inline constexpr std::uint32_t REGISTER_ARRAY_MAIN_PROGRAM = 1;

// The slots of one of the state's two sorted lists.
struct RegisterArrayList {
  RegisterArray** head;
  RegisterArray** tail;
};
RegisterArrayList getRegisterArrayList(BackendState* state, std::uint32_t program);

RegisterArray* createRegisterArray(BackendState* state, std::uint32_t program, std::uint32_t usesFlag,
                                   std::uint32_t backingType, std::uint32_t backingNumber, std::uint32_t count);
RegisterArray* createInterfaceRegisterArray(BackendState* state, std::uint32_t usesFlag, std::uint32_t backingType,
                                            std::uint32_t backingNumber, std::uint32_t count);
// Gives the array a new backing register and moves it to its place in `list`, which
// must be the list it is on.
void rebindRegisterArray(BackendState* state, RegisterArrayList list, RegisterArray* array,
                         std::uint32_t backingType, std::uint32_t backingNumber);
// Takes the array off its list, its element entries out of their chains, and frees it.
void deleteRegisterArray(BackendState* state, RegisterArray* array);
// The list order: definitions before uses, then by backing type, then by backing number
// compared unsigned (so an unplaced array, number -1, comes last).
int compareRegisterArrays(const RegisterArray* a, const RegisterArray* b);
// The block at whose end element i's implicit use or definition takes place.
HwBlock* getRegisterArrayBlock(BackendState* state, const RegisterArray* array, std::uint32_t i);

}  // namespace vorna

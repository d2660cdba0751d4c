// Register arrays: runs of registers used or defined implicitly at a fixed block of the
// main or the secondary update program, kept on two sorted lists of the back end.
#pragma once

#include <cstdint>

#include "codegen/EntryInterface.h"
#include "machine/BackendState.h"
#include "machine/ChainEntry.h"
#include "machine/HwArgument.h"
#include "machine/ImplicitRegisterGroup.h"

namespace vorna {

struct HwBlock;

// The chain layer knows the record as an implicit register group; it is one type.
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
// An array filled as the code generator's request describes: element registers and formats,
// channel masks, the floating flag and its two words, and the lane bit map; its elements join
// their chains when chains are kept.
RegisterArray* createRegisterArray(BackendState* state, const RegisterArrayRequest& request);
RegisterArray* createInterfaceRegisterArray(BackendState* state, std::uint32_t usesFlag, std::uint32_t backingType,
                                            std::uint32_t backingNumber, std::uint32_t count);
// Gives the array a new backing register and moves it to its place in `list`, which
// must be the list it is on.
void rebindRegisterArray(BackendState* state, RegisterArrayList list, RegisterArray* array,
                         std::uint32_t backingType, std::uint32_t backingNumber);
// Takes the array off its list, its element entries out of their chains, and frees it with
// its tables.
void deleteRegisterArray(BackendState* state, RegisterArray* array);
// The list order: definitions before uses, then by backing type, then by backing number
// compared unsigned (so an unplaced array, number -1, comes last).
int compareRegisterArrays(const RegisterArray* a, const RegisterArray* b);
// The block at whose end element i's implicit use or definition takes place.
HwBlock* getRegisterArrayBlock(BackendState* state, const RegisterArray* array, std::uint32_t i);

}  // namespace vorna

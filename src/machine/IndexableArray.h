// Indexable register arrays, as far as operands and instructions refer to them.
#pragma once

#include <cstdint>

namespace vorna {

struct ArrayEntryParams;
struct BackendState;

struct IndexableArray {
  std::uint32_t backingType;
  std::uint32_t baseNumber;  // base register, or the base value of an immediate array
  std::uint32_t backingKind;
  // The instructions listed per array (opcode 256), through their params.
  ArrayEntryParams* firstEntry;
  ArrayEntryParams* lastEntry;
  std::uint32_t sourceId = 0;  // -1 for arrays made by register set-up
  std::uint32_t unitWord = 0;  // the size word: registers (or channels) of one element
  std::uint32_t firstTemporary = 0;  // the consecutive backing temporaries
  std::uint32_t elementCount = 0;
  void* record = nullptr;  // the creator's record for the array, or null
};

// A new array with `count` new consecutive backing temporaries; its index in the
// state's table.
std::uint32_t createIndexableArray(BackendState* state, std::uint32_t backingKind, std::uint32_t sourceId,
                                   std::uint32_t unitWord, std::uint32_t count);
// The array of a table index; a missing one is an internal error.
IndexableArray* getIndexableArray(BackendState* state, std::uint32_t index);
// Frees the array and empties its slot of the table.
void freeIndexableArray(BackendState* state, std::uint32_t index);

}  // namespace vorna

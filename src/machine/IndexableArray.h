// Indexable register arrays: the record per array of the state's table and its creation.
#pragma once

#include <cstdint>

namespace vorna {

struct ArrayEntryParams;
struct BackendState;
struct RegisterChain;

// A base term counted from an array's first register, in the unit of the index that
// adds to it: (first register x 4 / unit + lowest base) x factor.
struct ArrayOffsetEntry {
  std::uint32_t unit;
  std::uint32_t lowestBase;
  std::uint32_t factor;
};

struct IndexableArray {
  // Register type and first register number of the elements: for arrays backed by
  // temporaries, the first of `elementCount` consecutive temporaries.
  std::uint32_t backingType;
  std::uint32_t baseNumber;
  std::uint32_t backingKind;  // 4, 5 or 6 from the creators
  // The instructions listed per array (opcode 256), through their params.
  ArrayEntryParams* firstEntry;
  ArrayEntryParams* lastEntry;
  std::uint32_t sourceId = 0;  // -1 for arrays made by register-array set-up
  // The link word, zero at creation: for the constant-range kinds 5 and 6 the creator
  // sets it to `constantRangeLinkWord`, which decides the widening to 32-bit registers.
  std::uint32_t word1 = 0;
  // The size word: registers (or channels) of one element.
  std::uint32_t sizeWord = 0;
  // The first of the consecutive backing temporaries made with the array.
  std::uint32_t firstTemporary = 0;
  std::uint32_t elementCount = 0;
  // The creator's record for the array, or null.
  void* record = nullptr;
  // The chains of the array's elements read as registers (type 24) and as immediates (25).
  RegisterChain* elementChain = nullptr;
  RegisterChain* immediateChain = nullptr;
  // Channel bits one element spans in the backing registers.
  std::uint32_t channelSpan = 4;
  // The base terms that array-immediate operands (type 25) name by their element offset.
  ArrayOffsetEntry* offsetEntries = nullptr;
  std::uint32_t offsetEntryCount = 0;
  // Non-zero once an index counts the array's registers in pairs: its base terms count
  // pairs from its first register, which must therefore be even wherever it is placed.
  std::uint32_t pairAddressed = 0;
};

// The link word of an array over a constant range (kinds 5 and 6): the format of its
// elements, which the conversion to 32-bit registers widens the array by (0: four
// registers an element, 1: two). A scalar range keeps one 32-bit word per element and
// counts its element offsets in words, so it must stay as it is: it links 9, the format
// of loads that fix none, which both kinds leave alone.
std::uint32_t constantRangeLinkWord(bool isVector, std::uint32_t format);

// A new array of `elementCount` fresh consecutive temporaries at the end of the state's
// table; answers its index there, which is its identity.
std::uint32_t createIndexableArray(BackendState* state, std::uint32_t backingKind, std::uint32_t sourceId,
                                   std::uint32_t sizeWord, std::uint32_t elementCount);
// The array of a table index; a missing one is an internal error.
IndexableArray* getIndexableArray(BackendState* state, std::uint32_t index);
// The entry of the array's offset table for {unit, lowest base, factor}, added when missing.
std::uint32_t findOrAddArrayOffset(BackendState* state, std::uint32_t index, std::uint32_t unit,
                                   std::uint32_t lowestBase, std::uint32_t factor);
// The value of an offset entry for the array's placed first register; an entry out of range,
// or a first register the unit does not divide, is an internal error.
std::uint32_t resolveArrayOffset(BackendState* state, const IndexableArray& array, std::uint32_t entry,
                                 std::uint32_t firstRegister);
// Frees the array's own blocks (not the record itself).
void releaseIndexableArrayTables(BackendState* state, IndexableArray* array);
// Frees the array and empties its slot of the table.
void freeIndexableArray(BackendState* state, std::uint32_t index);

}  // namespace vorna

// Operand records of machine instructions: the register an operand names and its format.
#pragma once

#include <cstdint>

namespace vorna {

struct RegisterInfo;

// The kind of register an operand names.
enum RegisterType : std::uint32_t {
  REG_TEMPORARY = 0,
  REG_HARDWARE_1 = 1,
  REG_HARDWARE_2 = 2,
  REG_HARDWARE_3 = 3,
  REG_INDEX = 4,
  REG_HARDWARE_5 = 5,
  REG_HARDWARE_CONSTANT = 6,
  // Hardware registers local to one block; each block holds their chains.
  REG_BLOCK_LOCAL = 7,
  REG_IMMEDIATE = 8,
  REG_HARDWARE_9 = 9,
  REG_HARDWARE_10 = 10,
  REG_PREDICATE = 12,
  REG_NONE = 22,
  REG_ARRAY_ELEMENT = 24,
  REG_ARRAY_IMMEDIATE = 25,
  REG_IMMEDIATE_VECTOR = 26,
  REG_NO_CHANNELS = 27,
  REG_PLAIN_BANK = 28,
  REG_COMMON_29 = 29,
  // Index-type field only: the operand is not indexed.
  NO_INDEX_REGISTER = 30,
  // A predicate fixed at compile time: number 0 is false, 1 is true.
  REG_CONSTANT_PREDICATE = 31,
};

// How an operand's channels are packed into registers.
enum DataFormat : std::uint32_t {
  FORMAT_WORD = 0,       // one 32-bit value per register
  FORMAT_HALF = 1,       // two 16-bit values per register
  FORMAT_PACKED = 2,     // four channels in one register, the fourth reaching into the next
  FORMAT_WHOLE = 3,      // the whole value in the first register
  FORMAT_UNSETTLED = 9,  // chains only: not yet known
};

// The operand record. Identity (isSameArgument, compareArguments) is type, number,
// index part and element offset; the information words, the alternate number and the
// format are not part of it.
struct HwArgument {
  std::uint32_t registerType = REG_NONE;
  std::uint32_t registerNumber = 0;  // the value itself for immediates, the array for 24/25
  RegisterInfo* registerInfo = nullptr;
  std::uint32_t indexType = NO_INDEX_REGISTER;
  std::uint32_t indexNumber = 0xFFFFFFFFu;
  RegisterInfo* indexRegisterInfo = nullptr;
  std::uint32_t indexWord0 = 0xFFFFFFFFu;
  std::uint32_t indexWord1 = 0xFFFFFFFFu;
  std::uint32_t elementOffset = 0;
  std::uint32_t alternateNumber = 0;
  std::uint32_t dataFormat = FORMAT_WORD;

  bool isIndexed() const { return indexType != NO_INDEX_REGISTER; }
};

// Writes the default operand: no register, not indexed.
inline void initArgument(HwArgument* argument) { *argument = HwArgument(); }

// 1 when the identities of the two operands are equal.
bool isSameArgument(const HwArgument* a, const HwArgument* b);
inline bool argumentsEqual(const HwArgument* a, const HwArgument* b) { return isSameArgument(a, b); }

// Orders operands by type, number, element offset, index type, index number, index word 1
// and index word 0: the raw (unsigned) difference of the first unequal field.
int compareArguments(const HwArgument* a, const HwArgument* b);

}  // namespace vorna

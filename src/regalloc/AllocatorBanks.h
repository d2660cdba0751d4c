// The register banks the main allocator hands out colours from: bank kinds, the ranges a
// colour choice walks, and the split of a range into even- or odd-started pairs and singles.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;

enum BankKind : std::uint32_t {
  BANK_TYPE2 = 0,
  BANK_TYPE1 = 1,
  BANK_TYPE7 = 2,
  BANK_TEMP = 3,
  BANK_INVALID = 4,  // never a valid colour
  BANK_NONE = 5,     // the value needs no register
  BANK_UNASSIGNED = 6,
};

// The pairs (r, r + 1) and the single registers r of one parity inside a range, each as
// {first index, count} with index (r - parity) / 2; an empty set is {-1, 0}.
struct ParityRange {
  std::int32_t pairFirst;
  std::uint32_t pairCount;
  std::int32_t singleFirst;
  std::uint32_t singleCount;
};

struct BankRange {
  std::uint32_t kind;
  std::uint32_t first;
  std::uint32_t count;
  std::uint32_t workingFirst;
  std::uint32_t workingCount;
  ParityRange even;
  ParityRange odd;
  std::uint32_t mask;
};

// The colour choice tries the ranges in table order.
struct BankTable {
  std::uint32_t count;
  BankRange ranges[4];
};

void computeParityRanges(BackendState* state, ParityRange* out, std::uint32_t first, std::uint32_t count,
                         std::uint32_t parity);
// Appends the range [first, first + count) of a bank to the table, with its parity splits.
void appendBankRange(BackendState* state, BankTable* table, std::uint32_t kind, std::uint32_t first,
                     std::uint32_t count);

}  // namespace vorna

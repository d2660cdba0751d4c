// Bank ranges and their parity splits.
#include "regalloc/AllocatorBanks.h"

#include "machine/BackendError.h"

namespace vorna {

void computeParityRanges(BackendState* state, ParityRange* out, std::uint32_t first, std::uint32_t count,
                         std::uint32_t parity) {
  if (parity > 1) raiseBackendErrorInCore(state);
  *out = ParityRange{-1, 0, -1, 0};
  if (count == 0) return;
  // Signed so that a range that holds no register of the parity ends below its start.
  const std::int64_t p = parity;
  const std::int64_t last = static_cast<std::int64_t>(first) + count - 1;
  std::int64_t a = first;
  std::int64_t b = last;
  if ((a & 1) != p) ++a;
  if ((b & 1) != p) --b;
  if (b < a) return;
  out->singleFirst = static_cast<std::int32_t>((a - p) / 2);
  out->singleCount = static_cast<std::uint32_t>((b - p) / 2 - (a - p) / 2 + 1);
  // A pair starting at the last register would leave the range.
  if (b == last) b -= 2;
  if (b < a) return;
  out->pairFirst = static_cast<std::int32_t>((a - p) / 2);
  out->pairCount = static_cast<std::uint32_t>((b - p) / 2 - (a - p) / 2 + 1);
}

void appendBankRange(BackendState* state, BankTable* table, std::uint32_t kind, std::uint32_t first,
                     std::uint32_t count) {
  if (table->count >= 4 || kind > BANK_TEMP) raiseBackendErrorInCore(state);
  BankRange& range = table->ranges[table->count++];
  range.kind = kind;
  range.first = range.workingFirst = first;
  range.count = range.workingCount = count;
  computeParityRanges(state, &range.even, first, count, 0);
  computeParityRanges(state, &range.odd, first, count, 1);
  range.mask = 1u << kind;
}

}  // namespace vorna

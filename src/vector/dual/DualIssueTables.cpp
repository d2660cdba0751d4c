// The dual-issue tables as data, and the lookups over them.
#include "vector/dual/DualIssueTables.h"

#include <array>
#include <initializer_list>

#include "machine/vector/SwizzleSetText.h"

namespace vorna {

namespace {

// Stands in the table below for a width in which a class has no code. Its value, 20, is one past
// the last real code, so a caller may hand it on: isDualPairAllowed finds only zeros for it and
// getDualOpcodeInfo gives zero sources.
constexpr std::uint32_t N = DUAL_OPCODE_NONE;

// Rows by operation class: the scalar, three-channel and four-channel codes.
constexpr std::uint32_t OPCODE_BY_CLASS[DUAL_CLASS_COUNT][3] = {
    {0, 1, 2},      // 0: multiply-add
    {N, 3, 4},      // 1: dot products
    {N, 5, 6},      // 2: dot product of a source with itself
    {7, 8, 9},      // 3: multiply
    {10, 11, 12},   // 4: add
    {N, 13, 14},    // 5: moves
    {15, 15, 15},   // 6: reciprocal square root
    {16, 16, 16},   // 7: reciprocal
    {17, 17, 17},   // 8: logarithm
    {18, 18, 18},   // 9: exponential
    {19, 19, 19},   // 10: fraction
};

// The secondary codes the hardware accepts with each primary code.
struct PermittedSecondaries {
  std::uint32_t primary;
  std::initializer_list<std::uint32_t> secondaries;
};

// 21 by 21 words, [primary][secondary]; row and column 20 stay 0.
using PairTable = std::array<std::array<std::uint8_t, DUAL_OPCODE_COUNT + 1>, DUAL_OPCODE_COUNT + 1>;

// The table starts zeroed, so a pair that no row lists is refused. A code of 20 in a row would
// still fit the array and break the rule that row and column 20 stay 0.
constexpr PairTable buildPairTable(std::initializer_list<PermittedSecondaries> rows) {
  PairTable table{};
  for (const PermittedSecondaries& row : rows)
    for (std::uint32_t secondary : row.secondaries) table[row.primary][secondary] = 1;
  return table;
}

// Order matters, as the table is not symmetric: primary 1 takes secondary 13, but primary 13 does
// not take 1. Codes 1 and 2 stand in no secondary list, so they can only be primary.
constexpr PairTable PAIR_ALLOWED = buildPairTable({
    {0, {5, 13, 15, 16, 17, 18}},
    {1, {13, 15, 16, 17, 18}},
    {2, {14, 15, 16, 17, 18}},
    {3, {7, 10, 13, 15, 16, 17, 18, 19}},
    {4, {10, 14, 15, 16, 17, 18, 19}},
    {5, {0, 7, 10, 11, 13, 15, 16, 17, 18, 19}},
    {6, {10, 12, 14, 15, 16, 17, 18, 19}},
    {7, {3, 5, 7, 8, 10, 11, 13, 15, 16, 17, 18, 19}},
    {8, {7, 10, 11, 13, 15, 16, 17, 18, 19}},
    {9, {10, 12, 14, 15, 16, 17, 18, 19}},
    {10, {3, 5, 7, 8, 10, 11, 13, 15, 16, 17, 18, 19}},
    {11, {5, 7, 8, 10, 13, 15, 16, 17, 18, 19}},
    {12, {9, 14, 15, 16, 17, 18}},
    {13, {0, 3, 5, 7, 8, 10, 11, 15, 16, 17, 18, 19}},
    {14, {0, 4, 6, 7, 9, 10, 12, 15, 16, 17, 18, 19}},
    {15, {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 19}},
    {16, {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 19}},
    {17, {0, 3, 5, 7, 8, 10, 11, 13, 19}},
    {18, {0, 3, 5, 7, 8, 10, 11, 13, 19}},
    {19, {0, 3, 5, 7, 8, 10, 11, 13, 15, 16, 17, 18, 19}},
});

// Indexed by code, with the values in the field order of DualOpcodeInfo. Codes 15 and 16 have
// flag2 clear but fourChannelPrimary set, so neither field can be derived from the other.
constexpr DualOpcodeInfo OPCODE_INFO[DUAL_OPCODE_COUNT] = {
    {3, 0, 0, 0},  // 0
    {3, 1, 1, 1}, {3, 1, 1, 1},  // 1, 2
    {2, 1, 0, 1}, {2, 1, 0, 1},  // 3, 4
    {1, 1, 0, 1}, {1, 1, 0, 1},  // 5, 6
    {2, 0, 0, 0},  // 7
    {2, 1, 1, 1}, {2, 1, 1, 1},  // 8, 9
    {2, 0, 0, 0},  // 10
    {2, 1, 1, 1}, {2, 1, 1, 1},  // 11, 12
    {1, 1, 1, 1}, {1, 1, 1, 1},  // 13, 14
    {1, 0, 0, 1}, {1, 0, 0, 1},  // 15, 16
    {1, 0, 0, 0}, {1, 0, 0, 0},  // 17, 18
    {2, 0, 0, 0},  // 19
};

// A configuration's slot list; `present` clear where the configuration does not exist.
struct SlotList {
  // Lets the lookups return null for a configuration that does not exist, rather than a list that
  // looks empty.
  bool present;
  // A full list such as {3, 1, 2} has no end mark, so a reader must stop after three entries as
  // well as at DUAL_SLOT_END.
  std::uint8_t slots[3];
};

constexpr std::uint8_t E = DUAL_SLOT_END;
constexpr SlotList NO_LIST{false, {E, E, E}};

// [primary sources - 1][configuration]
constexpr SlotList PRIMARY_SLOTS[3][DUAL_CONFIGURATION_COUNT] = {
    {{true, {3, E, E}}, {true, {0, E, E}}, {true, {1, E, E}}, {true, {2, E, E}}},
    {{true, {3, 1, E}}, {true, {0, 3, E}}, {true, {0, 1, E}}, NO_LIST},
    {{true, {3, 1, 2}}, {true, {0, 3, 2}}, {true, {0, 1, 3}}, {true, {0, 1, 2}}},
};

// [primary sources - 1][secondary sources - 1][configuration]
constexpr SlotList SECONDARY_SLOTS[3][3][DUAL_CONFIGURATION_COUNT] = {
    {
        {{true, {0, E, E}}, {true, {3, E, E}}, {true, {3, E, E}}, {true, {3, E, E}}},
        {{true, {0, 1, E}}, {true, {3, 1, E}}, {true, {0, 3, E}}, {true, {1, 3, E}}},
        {{true, {0, 1, 2}}, {true, {3, 1, 2}}, {true, {0, 3, 2}}, {true, {0, 3, 1}}},
    },
    {
        {{true, {0, E, E}}, {true, {1, E, E}}, {true, {3, E, E}}, NO_LIST},
        {{true, {0, 2, E}}, {true, {1, 2, E}}, {true, {2, 3, E}}, NO_LIST},
        {NO_LIST, NO_LIST, NO_LIST, NO_LIST},
    },
    {
        {{true, {0, E, E}}, {true, {1, E, E}}, {true, {2, E, E}}, {true, {3, E, E}}},
        {NO_LIST, NO_LIST, NO_LIST, NO_LIST},
        {NO_LIST, NO_LIST, NO_LIST, NO_LIST},
    },
};

// The swizzle sets; a three-channel member carries x in channel w, which a three-channel
// read never compares.
constexpr SwizzleSet SWIZZLE_SETS[DUAL_SWIZZLE_SET_COUNT] = {
    parseSwizzleSet("xyzw"),
    parseSwizzleSet("xxxx yyyx zzzx wwwx xyzx yzwx xxyx xyxx yyxx yyzx zxyx xzyx 000x hhhx 111x 222x"),
    parseSwizzleSet("xyyx yxyx xxzx yxxx xy0x x10x xzyx yzxx zyxx zzyx xy1x"),
    parseSwizzleSet("x00x"),
    parseSwizzleSet("xxxx yyyy zzzz wwww xyzw yzww xyzz xxyz xyxy xywz zxyw zwzw 0000 hhhh 1111 2222"),
    parseSwizzleSet("yzxw zwxy xzwy yyww wyzw wzwz xyzx zzww xwzx yyyx yyyz zwzw yzxz xxyy xzww xyz1"),
    parseSwizzleSet("x000"),
};

// The swizzles each slot permits: rows {slot mask, width, sets}, searched in order.
struct PermittedSwizzleRow {
  // Bit n stands for slot n. No row has bit 3, because slot 3 borrows the list of slot 0 or 1.
  std::uint32_t slotMask;
  bool threeChannel;
  // Bounds the walk over `sets`. Unused entries there are 0, which is also a valid set number, so
  // this count is all that tells them apart.
  std::uint32_t setCount;
  std::uint32_t sets[3];
};

// Slot 1 appears in two rows for each width: it takes what slot 0 takes, then one further set. Row
// order and set order decide which member is found first.
constexpr PermittedSwizzleRow PERMITTED_SWIZZLES[] = {
    {1u << 2, false, 1, {0}},
    {1u << 0 | 1u << 1, false, 1, {4}},
    {1u << 1, false, 1, {5}},
    {1u << 2, true, 1, {0}},
    {1u << 0 | 1u << 1, true, 3, {1, 3, 6}},
    {1u << 1, true, 1, {2}},
};

// A selector takes three bits, so channels 0 and 2 (mask 5) give 7 | 7 << 6 = 0x1C7. An empty mask
// gives 0, and then every swizzle compares equal.
Swizzle selectorMaskOf(std::uint32_t channelMask) {
  Swizzle mask = 0;
  for (std::uint32_t c = 0; c < 4; ++c)
    if ((channelMask >> c) & 1) mask |= 7u << (3 * c);
  return mask;
}

}  // namespace

std::uint32_t dualOpcodeOfClass(std::uint32_t operationClass, DualWidthColumn column) {
  if (operationClass >= DUAL_CLASS_COUNT || column > DUAL_COLUMN_FOUR_CHANNEL) return DUAL_OPCODE_NONE;
  return OPCODE_BY_CLASS[operationClass][column];
}

bool isDualPairAllowed(std::uint32_t primaryCode, std::uint32_t secondaryCode) {
  // Code 20 passes this check on purpose: the table has 21 rows and columns, and its last ones
  // hold zeros.
  if (primaryCode > DUAL_OPCODE_NONE || secondaryCode > DUAL_OPCODE_NONE) return false;
  return PAIR_ALLOWED[primaryCode][secondaryCode] != 0;
}

// Codes from 20 up share one zeroed entry, so the reference is valid for any input. Its source
// count of 0 makes primarySlotList return null.
const DualOpcodeInfo& getDualOpcodeInfo(std::uint32_t code) {
  static constexpr DualOpcodeInfo NONE{0, 0, 0, 0};
  return code < DUAL_OPCODE_COUNT ? OPCODE_INFO[code] : NONE;
}

const std::uint8_t* primarySlotList(std::uint32_t primarySources, std::uint32_t configuration) {
  if (primarySources < 1 || primarySources > 3 || configuration >= DUAL_CONFIGURATION_COUNT) return nullptr;
  const SlotList& list = PRIMARY_SLOTS[primarySources - 1][configuration];
  return list.present ? list.slots : nullptr;
}

// For the same source count and configuration, these slots never overlap those of primarySlotList.
// With two sources each, configuration 0 gives the primary {3, 1} and the secondary {0, 2}. Counts
// that add up to more than four have no list in any configuration.
const std::uint8_t* secondarySlotList(std::uint32_t primarySources, std::uint32_t secondarySources,
                                      std::uint32_t configuration) {
  if (primarySources < 1 || primarySources > 3 || secondarySources < 1 || secondarySources > 3 ||
      configuration >= DUAL_CONFIGURATION_COUNT)
    return nullptr;
  const SlotList& list = SECONDARY_SLOTS[primarySources - 1][secondarySources - 1][configuration];
  return list.present ? list.slots : nullptr;
}

// For xyzw, all four channels match only sets 0 and 4, giving 0x11. With just x, y and z compared,
// sets 1 and 5 match too, giving 0x33.
std::uint32_t dualSwizzleSetsOf(Swizzle swizzle, std::uint32_t channelMask) {
  const Swizzle mask = selectorMaskOf(channelMask);
  std::uint32_t sets = 0;
  for (std::uint32_t s = 0; s < DUAL_SWIZZLE_SET_COUNT; ++s)
    for (std::uint32_t m = 0; m < SWIZZLE_SETS[s].count; ++m)
      if (((SWIZZLE_SETS[s].entries[m] ^ swizzle) & mask) == 0) {
        sets |= 1u << s;
        break;
      }
  return sets;
}

bool findPermittedDualSwizzle(std::uint32_t slot, bool threeChannelWidth, bool primaryReadsOneSource,
                              Swizzle swizzle, std::uint32_t channelMask, Swizzle* out) {
  if (slot >= DUAL_SLOT_COUNT) return false;
  // Without this mapping slot 3 would match no row. A primary with one source gets the wider list
  // of slot 1.
  const std::uint32_t listSlot = slot == 3 ? (primaryReadsOneSource ? 1 : 0) : slot;
  const Swizzle mask = selectorMaskOf(channelMask);
  for (const PermittedSwizzleRow& row : PERMITTED_SWIZZLES) {
    // The width must match exactly; a three-channel request never falls back to the four-channel
    // rows.
    if (row.threeChannel != threeChannelWidth || !((row.slotMask >> listSlot) & 1)) continue;
    for (std::uint32_t k = 0; k < row.setCount; ++k) {
      const SwizzleSet& set = SWIZZLE_SETS[row.sets[k]];
      for (std::uint32_t m = 0; m < set.count; ++m)
        if (((set.entries[m] ^ swizzle) & mask) == 0) {
          *out = set.entries[m];
          return true;
        }
    }
  }
  // `*out` is left unwritten on failure, so it may be read only after a true result.
  return false;
}

}  // namespace vorna

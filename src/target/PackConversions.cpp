// The one-step conversions between lane types that the machine's pack operation makes.
#include "target/PackConversions.h"

namespace vorna {

namespace {

// ANY accepts either signedness, as for the float and X10 lanes, where the table never asks for a
// sign.
enum class Sign : std::uint8_t { ANY, SIGNED, UNSIGNED };

// One bit per lane type, counted from NODE_LANE_I8: I8 is 1, F16 is 1 << 5 = 32 and F32 is 1 << 6
// = 64, so FLOAT_LANES is 96. A lane type below I8 must not get here, since the subtraction would
// wrap.
constexpr std::uint32_t lanes(std::uint32_t lane) { return 1u << (lane - NODE_LANE_I8); }
constexpr std::uint32_t FLOAT_LANES = lanes(NODE_LANE_F16) | lanes(NODE_LANE_F32);

// Source and result are masks, so one row can cover several lane types; the signs narrow the match
// further.
struct ConversionRow {
  std::uint32_t sourceLanes;
  Sign sourceSign;
  std::uint32_t resultLanes;
  Sign resultSign;
  std::uint32_t opcode;
  std::uint32_t lanesPerPack;
  std::uint32_t normalisedLanesPerPack;
};

// The first matching row decides.
constexpr ConversionRow CONVERSIONS[] = {
    {lanes(NODE_LANE_I8), Sign::SIGNED, lanes(NODE_LANE_F16), Sign::ANY, 195, 2, 2},
    {lanes(NODE_LANE_I8), Sign::SIGNED, lanes(NODE_LANE_F32), Sign::ANY, 195, 1, 1},
    {lanes(NODE_LANE_I8), Sign::SIGNED, lanes(NODE_LANE_I16), Sign::SIGNED, 211, 2, 2},
    {lanes(NODE_LANE_I8), Sign::SIGNED, lanes(NODE_LANE_I16), Sign::UNSIGNED, 214, 2, 2},
    {lanes(NODE_LANE_I8), Sign::UNSIGNED, lanes(NODE_LANE_I8), Sign::ANY, 187, 2, 2},
    {lanes(NODE_LANE_I8), Sign::UNSIGNED, lanes(NODE_LANE_I16), Sign::ANY, 214, 2, 2},
    {lanes(NODE_LANE_I8), Sign::UNSIGNED, lanes(NODE_LANE_F16), Sign::ANY, 194, 2, 4},
    {lanes(NODE_LANE_I8), Sign::UNSIGNED, lanes(NODE_LANE_F32), Sign::ANY, 194, 1, 4},
    {lanes(NODE_LANE_I16), Sign::UNSIGNED, lanes(NODE_LANE_I16), Sign::ANY, 207, 2, 2},
    {lanes(NODE_LANE_I16), Sign::UNSIGNED, lanes(NODE_LANE_F16), Sign::ANY, 196, 2, 2},
    {lanes(NODE_LANE_I16), Sign::UNSIGNED, lanes(NODE_LANE_F32), Sign::ANY, 196, 1, 1},
    {lanes(NODE_LANE_I16), Sign::SIGNED, lanes(NODE_LANE_F16), Sign::ANY, 197, 2, 2},
    {lanes(NODE_LANE_I16), Sign::SIGNED, lanes(NODE_LANE_F32), Sign::ANY, 197, 1, 1},
    {lanes(NODE_LANE_X10), Sign::ANY, lanes(NODE_LANE_X10), Sign::ANY, 193, 2, 2},
    {lanes(NODE_LANE_X10), Sign::ANY, FLOAT_LANES, Sign::ANY, 198, 4, 4},
    {FLOAT_LANES, Sign::ANY, lanes(NODE_LANE_I8), Sign::SIGNED, 189, 2, 2},
    {FLOAT_LANES, Sign::ANY, lanes(NODE_LANE_I8), Sign::UNSIGNED, 188, 2, 4},
    {FLOAT_LANES, Sign::ANY, lanes(NODE_LANE_I16), Sign::SIGNED, 203, 2, 2},
    {FLOAT_LANES, Sign::ANY, lanes(NODE_LANE_I16), Sign::UNSIGNED, 204, 2, 2},
    {FLOAT_LANES, Sign::ANY, lanes(NODE_LANE_X10), Sign::ANY, 191, 4, 4},
    {FLOAT_LANES, Sign::ANY, FLOAT_LANES, Sign::ANY, 200, 4, 4},
};

bool signMatches(Sign wanted, bool isSigned) {
  return wanted == Sign::ANY || (wanted == Sign::SIGNED) == isSigned;
}

std::uint32_t laneBit(std::uint32_t lane) {
  // A type outside the range gives 0, which meets no row's mask and so ends in "no conversion".
  // I32, I64 and F64 do get a bit, but no row carries it.
  return lane >= NODE_LANE_I8 && lane <= NODE_LANE_F64 ? lanes(lane) : 0;
}

}  // namespace

std::uint32_t selectConversionOpcode(std::uint32_t sourceLane, bool sourceSigned,
                                     std::uint32_t resultLane, bool resultSigned, bool normalise,
                                     std::uint32_t* lanesPerPack) {
  std::uint32_t source = laneBit(sourceLane);
  std::uint32_t result = laneBit(resultLane);
  // Signed I8 to F32 has source bit 1 and result bit 64: the first row fails on its F16 result,
  // the second matches with opcode 195 and one lane. Signed I16 to I16 runs through the whole
  // table without a match.
  for (const ConversionRow& row : CONVERSIONS) {
    if ((row.sourceLanes & source) == 0 || (row.resultLanes & result) == 0) continue;
    if (!signMatches(row.sourceSign, sourceSigned) || !signMatches(row.resultSign, resultSigned))
      continue;
    // Normalising changes only the lane count, never the opcode: unsigned I8 to F32 is opcode 194
    // either way, with four lanes normalised and one otherwise.
    if (lanesPerPack != nullptr)
      *lanesPerPack = normalise ? row.normalisedLanesPerPack : row.lanesPerPack;
    return row.opcode;
  }
  // The count is written on failure too, so a caller never reads a stale value.
  if (lanesPerPack != nullptr) *lanesPerPack = 0;
  return 0;
}

}  // namespace vorna

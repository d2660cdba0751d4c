// The one-step conversions between lane types that the machine's pack operation makes:
// which operation converts, and how many lanes one operation converts.
#pragma once

#include <cstdint>

namespace vorna {

// Scalar node value types, the lane types that decide a conversion.
enum NodeLaneType : std::uint32_t {
  NODE_LANE_I8 = 10,
  NODE_LANE_I16 = 11,
  NODE_LANE_I32 = 12,
  NODE_LANE_I64 = 13,
  NODE_LANE_X10 = 14,
  NODE_LANE_F16 = 15,
  NODE_LANE_F32 = 16,
  NODE_LANE_F64 = 17,
};

// The machine opcode that converts between two lane types in one step, or 0 when none
// does; how many lanes one such operation converts goes through `lanesPerPack` when given
// (0 with opcode 0).
std::uint32_t selectConversionOpcode(std::uint32_t sourceLane, bool sourceSigned,
                                     std::uint32_t resultLane, bool resultSigned, bool normalise,
                                     std::uint32_t* lanesPerPack);

}  // namespace vorna

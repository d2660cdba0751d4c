// Value types of node outputs: the code table with names, widths, lanes and kinds, and
// the conversions between scalar and vector types.
#pragma once

#include <cstdint>

namespace vorna {

enum class NodeValueType : std::uint32_t {
#define NODE_VALUE_TYPE(NAME, CODE, TEXT, BITS, LANES, LANE, KIND) NAME = CODE,
#include "nodes/NodeValueTypes.def"
};
inline constexpr std::uint32_t NODE_VALUE_TYPE_COUNT = 25;

// Each of these ends the compile with an internal error for a code outside the table.
const char* getNodeTypeName(NodeValueType type);
std::uint32_t getNodeTypeBitWidth(NodeValueType type);
std::uint32_t getNodeTypeLaneCount(NodeValueType type);
// The lane type; invalid, void, pred and sampler are their own lane type.
NodeValueType getScalarNodeType(NodeValueType type);
// The four-lane type of the lane type (invalid, void, pred and sampler return themselves).
NodeValueType getFullVectorNodeType(NodeValueType type);
// The type with room for `lanes` (1 to 4) lanes of the numeric lane type of `type`.
NodeValueType getVectorNodeType(NodeValueType type, std::uint32_t lanes);

bool isFloatNodeType(NodeValueType type);
bool isIntegerNodeType(NodeValueType type);
bool isNumericNodeType(NodeValueType type);

// Output-type storage shared by every node of a class whose output type is fixed.
inline constexpr NodeValueType VOID_OUTPUT_TYPE[1] = {NodeValueType::VOID};
inline constexpr NodeValueType PRED_OUTPUT_TYPE[1] = {NodeValueType::PRED};
inline constexpr NodeValueType SAMPLER_OUTPUT_TYPE[1] = {NodeValueType::SAMPLER};
inline constexpr NodeValueType I32_OUTPUT_TYPE[1] = {NodeValueType::I32};

// The lane letters of swizzles, write masks and lane masks.
inline constexpr char LANE_LETTERS[] = "xyzw";

}  // namespace vorna

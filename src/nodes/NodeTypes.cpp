// The node value-type table and the queries over it.
#include "nodes/NodeTypes.h"

#include "support/FatalError.h"

namespace vorna {

namespace {

// Answers every query about a node value type from constant tables expanded from the .def files. A
// query passes the type to lookup, which turns its code into a table row through a compile-time
// index and ends in a fatal error when the code has no row. The vector conversions first reduce
// the type to its lane type, then search the second table for the lane count.
enum class TypeKind : std::uint8_t { NONE, INTEGER, FLOAT };

struct TypeInfo {
  NodeValueType type;
  const char* name;
  std::uint32_t bits;
  std::uint32_t lanes;
  NodeValueType laneType;
  TypeKind kind;
};

constexpr TypeInfo TYPE_TABLE[] = {
#define NODE_VALUE_TYPE(NAME, CODE, TEXT, BITS, LANES, LANE, KIND) \
  {NodeValueType::NAME, TEXT, BITS, LANES, NodeValueType::LANE, TypeKind::KIND},
#include "nodes/NodeValueTypes.def"
};
static_assert(sizeof(TYPE_TABLE) / sizeof(TYPE_TABLE[0]) == NODE_VALUE_TYPE_COUNT);

struct VectorRow {
  NodeValueType lane;
  NodeValueType byCount[4];
};

constexpr VectorRow VECTOR_TABLE[] = {
#define NODE_VECTOR_TYPE(LANE, N1, N2, N3, N4)                                       \
  {NodeValueType::LANE,                                                              \
   {NodeValueType::N1, NodeValueType::N2, NodeValueType::N3, NodeValueType::N4}},
#include "nodes/NodeVectorTypes.def"
};

// The codes have gaps, so a code finds its row through this index; NO_ROW marks a gap.
constexpr std::uint8_t NO_ROW = 0xFF;

// Sizes the index below, so adding a larger code to the .def file grows the array by itself.
constexpr std::uint32_t highestCode() {
  std::uint32_t highest = 0;
  for (const TypeInfo& info : TYPE_TABLE)
    if (static_cast<std::uint32_t>(info.type) > highest) highest = static_cast<std::uint32_t>(info.type);
  return highest;
}

struct RowIndex {
  std::uint8_t rowOfCode[highestCode() + 1];
};

constexpr RowIndex makeRowIndex() {
  RowIndex index{};
  // Zero initialisation alone would point every gap at row 0, so each entry is set to NO_ROW
  // before the real rows are filled in.
  for (std::uint8_t& row : index.rowOfCode) row = NO_ROW;
  for (std::size_t i = 0; i < sizeof(TYPE_TABLE) / sizeof(TYPE_TABLE[0]); ++i)
    index.rowOfCode[static_cast<std::uint32_t>(TYPE_TABLE[i].type)] = static_cast<std::uint8_t>(i);
  return index;
}

constexpr RowIndex ROW_INDEX = makeRowIndex();
// Row numbers are stored in one byte, and a row numbered 255 would read as a gap.
static_assert(sizeof(TYPE_TABLE) / sizeof(TYPE_TABLE[0]) < NO_ROW);

const TypeInfo& lookup(NodeValueType type) {
  const auto code = static_cast<std::uint32_t>(type);
  // The range test must come first, as it guards the array read. sizeof equals the entry count
  // only while an entry is one byte.
  if (code >= sizeof(ROW_INDEX.rowOfCode) || ROW_INDEX.rowOfCode[code] == NO_ROW)
    raiseFatalError(FATAL_INTERNAL_ERROR);
  return TYPE_TABLE[ROW_INDEX.rowOfCode[code]];
}

}  // namespace

const char* getNodeTypeName(NodeValueType type) { return lookup(type).name; }
std::uint32_t getNodeTypeBitWidth(NodeValueType type) { return lookup(type).bits; }
std::uint32_t getNodeTypeLaneCount(NodeValueType type) { return lookup(type).lanes; }
NodeValueType getScalarNodeType(NodeValueType type) { return lookup(type).laneType; }

// A vector type is accepted too, since only its lane type matters. Asking for 3 lanes reads
// byCount[2]; a lane type without a row is a fatal error.
NodeValueType getVectorNodeType(NodeValueType type, std::uint32_t lanes) {
  NodeValueType lane = getScalarNodeType(type);
  checkInternal(lanes >= 1 && lanes <= 4);
  for (const VectorRow& row : VECTOR_TABLE)
    if (row.lane == lane) return row.byCount[lanes - 1];
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

NodeValueType getFullVectorNodeType(NodeValueType type) {
  // Non-numeric types leave here, before the vector search that is fatal for a lane type without a
  // row.
  if (lookup(type).kind == TypeKind::NONE) return type;
  return getVectorNodeType(type, 4);
}

bool isFloatNodeType(NodeValueType type) { return lookup(type).kind == TypeKind::FLOAT; }
bool isIntegerNodeType(NodeValueType type) { return lookup(type).kind == TypeKind::INTEGER; }
bool isNumericNodeType(NodeValueType type) { return lookup(type).kind != TypeKind::NONE; }

}  // namespace vorna

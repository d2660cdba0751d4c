// Name and classification tables of the IR vocabulary.
#include "ir/IrVocabulary.h"

#include <iterator>

#include "support/FatalError.h"
#include "support/OutputStream.h"

namespace vorna {

namespace {

// Answers name and classification queries on the IR enumerations from constant tables. The rows
// come from the same .def files that list the enum members, so a member's numeric value is its row
// index. The numeric queries and condition mappings go through checked helpers that test the index
// before they read a row, while the name queries index directly and depend on valid members. No
// state is changed at run time.
struct ScalarKindInfo {
  const char* name;
  // A negative value marks a kind that is not a float, so the sign of this field decides every
  // float test below.
  std::int32_t floatIndex;
  std::uint32_t bits;
  bool isSigned;
};

constexpr ScalarKindInfo SCALAR_KINDS[] = {
#define IR_SCALAR_KIND(NAME, TEXT, FLOAT_INDEX, BITS, SIGNED) {TEXT, FLOAT_INDEX, BITS, SIGNED},
#include "ir/IrScalarKinds.def"
};
// A line added to the .def file without raising the count in the header stops the build here. The
// range checks compare with that count, so it must equal the table size.
static_assert(std::size(SCALAR_KINDS) == IR_SCALAR_KIND_COUNT);

struct SamplerDimensionInfo {
  const char* name;
  std::uint32_t coordinates;
  // The number of components TEXLDG needs in each of its two gradient operands.
  std::uint32_t gradient;
};

constexpr SamplerDimensionInfo SAMPLER_DIMENSIONS[] = {
#define SAMPLER_DIMENSION(NAME, TEXT, COORDINATES, GRADIENT) {TEXT, COORDINATES, GRADIENT},
#include "ir/SamplerDimensions.def"
};
static_assert(std::size(SAMPLER_DIMENSIONS) == SAMPLER_DIMENSION_COUNT);

struct CompareConditionInfo {
  const char* name;
  IrCompareCondition inverted;
  IrCompareCondition swapped;
};

// The .def file gives bare member names and the macro qualifies them, so a row that names an
// unknown condition does not compile.
constexpr CompareConditionInfo COMPARE_CONDITIONS[] = {
#define COMPARE_CONDITION(NAME, TEXT, INVERTED, SWAPPED)                                           \
  {TEXT, IrCompareCondition::INVERTED, IrCompareCondition::SWAPPED},
#include "ir/CompareConditions.def"
};
static_assert(std::size(COMPARE_CONDITIONS) == COMPARE_CONDITION_COUNT);

// The three semantic tables share one .def file; the macro defined before each include selects the
// rows.
constexpr const char* ATTRIBUTE_SEMANTIC_NAMES[] = {
#define ATTRIBUTE_SEMANTIC(NAME, TEXT) TEXT,
#include "ir/BindingSemantics.def"
};
static_assert(std::size(ATTRIBUTE_SEMANTIC_NAMES) == ATTRIBUTE_SEMANTIC_COUNT);

constexpr const char* VARYING_SEMANTIC_NAMES[] = {
#define VARYING_SEMANTIC(NAME, TEXT) TEXT,
#include "ir/BindingSemantics.def"
};
static_assert(std::size(VARYING_SEMANTIC_NAMES) == VARYING_SEMANTIC_COUNT);

constexpr const char* FRAGMENT_OUTPUT_SEMANTIC_NAMES[] = {
#define FRAGMENT_OUTPUT_SEMANTIC(NAME, TEXT) TEXT,
#include "ir/BindingSemantics.def"
};
static_assert(std::size(FRAGMENT_OUTPUT_SEMANTIC_NAMES) == FRAGMENT_OUTPUT_SEMANTIC_COUNT);

std::uint32_t toIndex(IrScalarKind kind) { return static_cast<std::uint32_t>(kind); }

const ScalarKindInfo& checkedScalarKind(IrScalarKind kind) {
  // The index is unsigned, so this one comparison covers every value outside the table.
  checkInternal(toIndex(kind) < IR_SCALAR_KIND_COUNT);
  return SCALAR_KINDS[toIndex(kind)];
}

const SamplerDimensionInfo& checkedDimension(SamplerDimension dimension) {
  auto index = static_cast<std::uint32_t>(dimension);
  checkInternal(index < SAMPLER_DIMENSION_COUNT);
  return SAMPLER_DIMENSIONS[index];
}

const CompareConditionInfo& checkedCondition(IrCompareCondition condition) {
  auto index = static_cast<std::uint32_t>(condition);
  checkInternal(index < COMPARE_CONDITION_COUNT);
  return COMPARE_CONDITIONS[index];
}

}  // namespace

const char* getScalarKindName(IrScalarKind kind) { return SCALAR_KINDS[toIndex(kind)].name; }

const char* getSamplerDimensionName(SamplerDimension dimension) {
  return SAMPLER_DIMENSIONS[static_cast<std::uint32_t>(dimension)].name;
}

const char* getCompareConditionName(IrCompareCondition condition) {
  return COMPARE_CONDITIONS[static_cast<std::uint32_t>(condition)].name;
}

const char* getCompareCombineName(CompareCombine combine) {
  // Any value other than AND prints as OR.
  return combine == CompareCombine::AND ? "AND" : "OR";
}

const char* getAttributeSemanticName(std::uint32_t semantic) {
  return ATTRIBUTE_SEMANTIC_NAMES[semantic];
}

const char* getVaryingSemanticName(std::uint32_t semantic) {
  return VARYING_SEMANTIC_NAMES[semantic];
}

const char* getFragmentOutputSemanticName(std::uint32_t semantic) {
  return FRAGMENT_OUTPUT_SEMANTIC_NAMES[semantic];
}

bool isFloatScalarKind(IrScalarKind kind) {
  // The range test comes first and short-circuits, so a value outside the table gives false and no
  // row is read.
  return toIndex(kind) < IR_SCALAR_KIND_COUNT && SCALAR_KINDS[toIndex(kind)].floatIndex >= 0;
}

bool isNonFloatScalarKind(IrScalarKind kind) { return !isFloatScalarKind(kind); }

std::uint32_t getFloatScalarKindIndex(IrScalarKind kind) {
  // Rejects kinds with a negative index, which the cast below would turn into a huge number.
  checkInternal(isFloatScalarKind(kind));
  return static_cast<std::uint32_t>(SCALAR_KINDS[toIndex(kind)].floatIndex);
}

std::uint32_t getIntegerScalarKindBits(IrScalarKind kind) {
  const ScalarKindInfo& info = checkedScalarKind(kind);
  // The width is defined for non-float kinds only; asking for that of a float kind is an error and
  // does not return a value.
  checkInternal(info.floatIndex < 0);
  return info.bits;
}

bool isSignedScalarKind(IrScalarKind kind) {
  const ScalarKindInfo& info = checkedScalarKind(kind);
  // As with the width, signedness may be asked only of non-float kinds.
  checkInternal(info.floatIndex < 0);
  return info.isSigned;
}

std::uint32_t getSamplerCoordinateCount(SamplerDimension dimension) {
  return checkedDimension(dimension).coordinates;
}

std::uint32_t getSamplerGradientSize(SamplerDimension dimension) {
  return checkedDimension(dimension).gradient;
}

IrCompareCondition invertCompareCondition(IrCompareCondition condition) {
  return checkedCondition(condition).inverted;
}

IrCompareCondition swapCompareCondition(IrCompareCondition condition) {
  return checkedCondition(condition).swapped;
}

void writeIndent(OutputStream& stream, std::uint32_t level) {
  // Level 3 gives six blanks and level 0 writes nothing.
  for (std::uint32_t i = 0; i < level; ++i) stream.writeBytes("  ", 2);
}

}  // namespace vorna

// The small vocabulary shared by the IR: scalar kinds, sampler dimensions, compare
// conditions, binding semantics, their names and classifications, and the printers'
// indentation.
#pragma once

#include <cstdint>

namespace vorna {

class OutputStream;

enum class IrScalarKind : std::uint32_t {
#define IR_SCALAR_KIND(NAME, TEXT, FLOAT_INDEX, BITS, SIGNED) NAME,
#include "ir/IrScalarKinds.def"
};
inline constexpr std::uint32_t IR_SCALAR_KIND_COUNT = 13;

enum class SamplerDimension : std::uint32_t {
#define SAMPLER_DIMENSION(NAME, TEXT, COORDINATES, GRADIENT) NAME,
#include "ir/SamplerDimensions.def"
};
inline constexpr std::uint32_t SAMPLER_DIMENSION_COUNT = 10;

enum class IrCompareCondition : std::uint32_t {
#define COMPARE_CONDITION(NAME, TEXT, INVERTED, SWAPPED) NAME,
#include "ir/CompareConditions.def"
};
inline constexpr std::uint32_t COMPARE_CONDITION_COUNT = 6;

// How a CMP with a third operand merges that pred into its result.
enum class CompareCombine : std::uint32_t { AND = 0, OR = 1 };

enum class AttributeSemantic : std::uint32_t {
#define ATTRIBUTE_SEMANTIC(NAME, TEXT) NAME,
#include "ir/BindingSemantics.def"
};
inline constexpr std::uint32_t ATTRIBUTE_SEMANTIC_COUNT = 18;

enum class VaryingSemantic : std::uint32_t {
#define VARYING_SEMANTIC(NAME, TEXT) NAME,
#include "ir/BindingSemantics.def"
};
inline constexpr std::uint32_t VARYING_SEMANTIC_COUNT = 12;

enum class FragmentOutputSemantic : std::uint32_t {
#define FRAGMENT_OUTPUT_SEMANTIC(NAME, TEXT) NAME,
#include "ir/BindingSemantics.def"
};
inline constexpr std::uint32_t FRAGMENT_OUTPUT_SEMANTIC_COUNT = 3;

// Names index their tables without a range check: callers pass valid members.
const char* getScalarKindName(IrScalarKind kind);
const char* getSamplerDimensionName(SamplerDimension dimension);
const char* getCompareConditionName(IrCompareCondition condition);
const char* getCompareCombineName(CompareCombine combine);
const char* getAttributeSemanticName(std::uint32_t semantic);
const char* getVaryingSemanticName(std::uint32_t semantic);
const char* getFragmentOutputSemanticName(std::uint32_t semantic);

bool isFloatScalarKind(IrScalarKind kind);
// True for bool, the integer kinds and every value outside the table.
bool isNonFloatScalarKind(IrScalarKind kind);
// 0 to 3 for fp64, fp32, fp16, fx10 (the FloatKind of their constants).
std::uint32_t getFloatScalarKindIndex(IrScalarKind kind);
std::uint32_t getIntegerScalarKindBits(IrScalarKind kind);
bool isSignedScalarKind(IrScalarKind kind);

std::uint32_t getSamplerCoordinateCount(SamplerDimension dimension);
std::uint32_t getSamplerGradientSize(SamplerDimension dimension);

IrCompareCondition invertCompareCondition(IrCompareCondition condition);
IrCompareCondition swapCompareCondition(IrCompareCondition condition);

// Every IR printer indents by two blanks per level.
void writeIndent(OutputStream& stream, std::uint32_t level);

}  // namespace vorna

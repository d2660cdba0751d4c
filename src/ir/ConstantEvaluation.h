// The value that constant reasoning works on (up to four lanes, each determined or not)
// and the pure per-opcode rules that compute a result vector from operand vectors.
#pragma once

#include <cstdint>

#include "ir/IrInstruction.h"
#include "ir/IrVocabulary.h"
#include "support/NumericConstants.h"

namespace vorna {

class IrCmovInstruction;
class IrConvInstruction;
class IrExtrCoeffInstruction;
class IrInsCoeffInstruction;
class IrPhiInstruction;
class IrShufInstruction;
class IrValue;
class OutputStream;

// Which field of a lane carries its value.
enum class ConstEvalKind : std::uint32_t { INT = 0, FLOAT = 1, BOOL = 2, UNSET = 3 };

// One lane; only a determined lane carries a value. A cleared lane is all zero bytes.
struct ConstEvalLane {
  std::uint32_t state;
  IntegerConstant integer;
  FloatConstant real;
  std::uint8_t flag;

  bool isKnown() const { return state != 0; }
  void clear();
};

// A plain value of fixed size, copied whole; it owns nothing, so the rules and the
// evaluator allocate nothing per value.
class ConstEvalVector {
public:
  static constexpr std::uint32_t MAX_LANES = 4;

  // Four cleared lanes, kind UNSET, one lane in use.
  ConstEvalVector();
  void initWith(std::int32_t laneCount, ConstEvalKind kind);

  ConstEvalKind getKind() const { return kind_; }
  std::int32_t getLaneCount() const { return laneCount_; }
  // Internal error for a lane index of 4 or more.
  ConstEvalLane& lane(std::uint32_t i);
  const ConstEvalLane& lane(std::uint32_t i) const;

  // Lane setters for tests and rules: the lane becomes determined with the value.
  void setInteger(std::uint32_t i, const IntegerConstant& value);
  void setReal(std::uint32_t i, const FloatConstant& value);
  void setFlag(std::uint32_t i, bool value);

  bool allLanesKnown() const;
  // Same value by this vector's kind; states are not consulted, UNSET is never equal.
  bool lanesEqual(std::uint32_t i, const ConstEvalVector& other, std::uint32_t j) const;
  bool lanesKnownAndEqual(std::uint32_t i, const ConstEvalVector& other, std::uint32_t j) const;
  void copyLaneFrom(std::uint32_t i, const ConstEvalVector& other) { copyLane(i, other, i); }
  void copyLane(std::uint32_t i, const ConstEvalVector& other, std::uint32_t j);
  bool isKnownSplat() const;
  // Every lane of the range determined and 0 (of either sign for floats); never for
  // BOOL and UNSET. True for an empty range.
  bool lanesKnownZero(std::uint32_t first, std::uint32_t count) const;
  bool lanesKnownOne(std::uint32_t first, std::uint32_t count) const;

  // "INT[s8 -56, ?]": the kind, then each lane in use ("?" when undetermined).
  void print(OutputStream& stream) const;

private:
  bool lanesKnownEqualTo(std::uint32_t first, std::uint32_t count, std::uint32_t number) const;

  ConstEvalLane lanes_[MAX_LANES];
  ConstEvalKind kind_;
  std::int32_t laneCount_;
};

// A bool computes in the unsigned 8-bit lane the code generator keeps it in: a comparison
// puts 0 or 1 there, arithmetic on bools wraps at 8 bits (a sum of comparisons counts them),
// compares read the lane as an unsigned number, and a conversion widens it as an unsigned
// byte. A bool constant holds one bit, so a bool lane above 1 folds no further than into
// the values computed from it.
inline constexpr std::uint32_t BOOL_LANE_BITS = 8;

// The undetermined vector of a value's type: one lane per vector component (FLOAT for the
// float kinds, INT otherwise), one BOOL lane for pred, one UNSET lane for anything else.
void makeUnknownConstEvalVector(ConstEvalVector& out, const IrValue* value);
void makeUnknownConstEvalVectorOfType(ConstEvalVector& out, const IrType* type);

// The vector of an integer or float vector constant, every lane determined; a bool
// constant's lanes are widened to BOOL_LANE_BITS.
void constEvalVectorFromConstant(ConstEvalVector& out, const IrValue* constant);

void evaluateUnary(ConstEvalVector& out, IrOpcode opcode, std::int32_t laneCount,
                   const ConstEvalVector& operand);
void evaluateBinary(ConstEvalVector& out, IrOpcode opcode, std::int32_t laneCount,
                    const ConstEvalVector& a, const ConstEvalVector& b);
void evaluateCompare(ConstEvalVector& out, IrCompareCondition condition, std::int32_t laneCount,
                     const ConstEvalVector& a, const ConstEvalVector& b);
void evaluateCmov(ConstEvalVector& out, const IrCmovInstruction& cmov, const ConstEvalVector& a,
                  const ConstEvalVector& b, const ConstEvalVector& c, const ConstEvalVector& d);
// One vector per operand of the SHUF, in operand order.
void evaluateShuf(ConstEvalVector& out, const IrShufInstruction& shuf,
                  const ConstEvalVector* operands);
void evaluateInsCoeff(ConstEvalVector& out, const IrInsCoeffInstruction& insert,
                      const ConstEvalVector& vector, const ConstEvalVector& element,
                      const ConstEvalVector& index);
void evaluateExtrCoeff(ConstEvalVector& out, const IrExtrCoeffInstruction& extract,
                       const ConstEvalVector& vector, const ConstEvalVector& index);
// One vector per incoming operand, in operand order; at least one.
void evaluatePhi(ConstEvalVector& out, const IrPhiInstruction& phi,
                 const ConstEvalVector* incoming, std::uint32_t incomingCount);
void evaluateConv(ConstEvalVector& out, const IrConvInstruction& conv,
                  const ConstEvalVector& operand);

// Scalar rules. Integers wrap in 32 bits and keep the first operand's width and signed
// flag; floats are computed in double and stored in the first operand's kind.
void foldIntegerUnary(IntegerConstant& out, IrOpcode opcode, const IntegerConstant& a);
void foldFloatUnary(FloatConstant& out, IrOpcode opcode, const FloatConstant& a);
void foldIntegerBinary(IntegerConstant& out, IrOpcode opcode, const IntegerConstant& a,
                       const IntegerConstant& b);
void foldFloatBinary(FloatConstant& out, IrOpcode opcode, const FloatConstant& a,
                     const FloatConstant& b);
bool compareIntegerConstants(IrCompareCondition condition, const IntegerConstant& a,
                             const IntegerConstant& b);
bool compareFloatConstants(IrCompareCondition condition, const FloatConstant& a,
                           const FloatConstant& b);

}  // namespace vorna

// Compile-time evaluation of expression trees with scalar integer and floating arithmetic:
// array sizes, semantic sub-scripts and folded indices.
#pragma once

#include <cstdint>

#include "frontend/AstType.h"
#include "support/NumericConstants.h"

namespace vorna {

class BinaryExpr;
class DiagnosticEngine;
class Expression;

// The public result of an evaluation.
struct ConstantEvalResult {
  std::uint8_t isFloating = 0;
  std::uint8_t notConstant = 0;
  IntegerConstant integer;
  FloatConstant floating;

  ConstantEvalResult();

  // The integer value; a floating value is truncated toward zero into a signed 32-bit
  // integer (saturating).
  IntegerConstant toIntegerConstant() const;
};

// The walker's value: not constant, an integer, or a floating value.
struct ConstantValue {
  std::uint8_t notConstant = 0;
  std::uint8_t floating = 0;
  IntegerConstant integer;
  FloatConstant floatValue;

  static ConstantValue makeNotConstant();
  static ConstantValue makeInteger(const IntegerConstant& integer);
  static ConstantValue makeFloating(const FloatConstant& value);
};

// Evaluates the tree; the only side effect is the division-by-zero diagnostic, reported
// through the engine.
void evaluateConstantExpression(ConstantEvalResult& result, const Expression* expression,
                                DiagnosticEngine& engine);

// Converts a value in place to the representation of a scalar type. A type that holds
// no constant (void, long) makes it not constant. Signed integers convert to floating
// types by their signed value.
void castConstantValue(ConstantValue& value, ScalarCode code);

// The binary-operator part of the walker.
void evaluateBinaryConstant(ConstantValue& value, const BinaryExpr& node, DiagnosticEngine& engine);

}  // namespace vorna

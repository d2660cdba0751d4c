// A test-only interpreter that runs one IR function on given argument values, so that the
// bodies of library functions (as imported or as IR generation builds them) can be checked
// against the mathematics they stand for, and whole programs before and after each pass.
// Calls run the callee's body; texture samples read the procedural texture.
//
// Arithmetic is done in double with <cmath> and each result is rounded once to the kind of
// the instruction's result: fp32 to float, fp16 to binary16 (through float, as the compiler's
// own constants are), fx10 to the ten-bit fixed format of the compiler's constants (units of
// 1/255, saturating at -2 and +2; infinities and NaN become 0), fp64 not at all. Integer
// results wrap to their width. FRC is x - floor(x), as the GPU computes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ir/IrInstruction.h"
#include "ir/IrVocabulary.h"

namespace vorna {
class IrFunction;
class IrType;
class IrValue;
}  // namespace vorna

namespace vorna::testing {

// A value during interpretation: a vector of up to four lanes, a pred, a pointer into the
// interpreter's memory, an aggregate (array or struct) of values, or a sampler.
struct IrRuntimeValue {
  enum class Kind { EMPTY, VECTOR, PRED, POINTER, AGGREGATE, SAMPLER };

  Kind kind = Kind::EMPTY;
  // VECTOR: the scalar kind and the lanes; integer and bool lanes hold their exact value
  // (signed kinds sign-extended, bool 0 or 1).
  IrScalarKind scalar = IrScalarKind::FP32;
  std::uint32_t count = 0;
  double lanes[4] = {0, 0, 0, 0};
  // The lanes (bit i for lane i) of a vector in memory that nothing stored since the cell
  // was made; a load clears them in what it gives.
  std::uint8_t unwrittenLanes = 0;
  // In a perturbed run, the lanes (bit i for lane i) that hold a rounded float product and,
  // in `products`, that product before its rounding. They follow the value where it only
  // moves or changes sign (memory, calls, swizzles, selects, ABS and NEG): a multiply-add
  // takes the product unrounded into the addition, though its other uses see it rounded.
  // `productOrigins` tells the multiplications apart, twice their number in the run, plus
  // 1 once an ABS or NEG took the product: two operands of one origin are one value.
  std::uint8_t productLanes = 0;
  double products[4] = {0, 0, 0, 0};
  std::uint32_t productOrigins[4] = {0, 0, 0, 0};
  // The rounding of each lane: 0 where the number is exact as the program's operations
  // define it (an input, a constant, a result the kind holds exactly, a conversion, whose
  // rounding no rewrite changes), else the rounded float operation that made it, or that made
  // an operand it came from, numbered in the order the run made them. Such a number may come
  // out otherwise under the rewrites fast math allows (a product fused into a sum, a
  // reassociation). Like the product marks it follows the value where it only moves or
  // changes sign: two lanes of one rounding hold one value.
  std::uint32_t roundings[4] = {0, 0, 0, 0};
  // PRED.
  bool flag = false;
  // POINTER: a memory cell and the element path inside it.
  std::uint32_t cell = 0;
  std::vector<std::uint32_t> path;
  // AGGREGATE: the elements in order.
  std::vector<IrRuntimeValue> elements;
  // SAMPLER: the procedural texture it reads.
  std::uint32_t texture = 0;

  // A vector of the kind with the numbers rounded to it.
  static IrRuntimeValue vector(IrScalarKind scalar, const std::vector<double>& numbers);
  static IrRuntimeValue predicate(bool value);
  static IrRuntimeValue sampler(std::uint32_t texture);
  // A value of a vector, pred, array or struct type whose leaves take the numbers in order
  // (an array of rows takes them row by row), each rounded to its leaf's kind. Too few
  // numbers is a test failure.
  static IrRuntimeValue ofType(const IrType* type, const std::vector<double>& numbers);

  // The numbers of the leaves in order (a pred gives 0 or 1; a pointer nothing).
  std::vector<double> flatten() const;
  // "3/fp32(1, 2, 3)", "pred(1)", "[...]".
  std::string print() const;
};

// Rounds a number to a scalar kind as the interpreter stores it.
double roundToScalarKind(IrScalarKind kind, double number);

struct IrRunOptions {
  // The value of the DDX or DDY `at` of the operand; without one a derivative is a failure.
  // An EMPTY value stops the run with `derivativeFailure` (or a failure of its own when
  // that is empty).
  std::function<IrRuntimeValue(const IrInstruction& at, const IrRuntimeValue& operand)> derivative;
  // The level of detail of a sample `at` that takes it from the derivatives of its
  // coordinates (TEXLD, TEXLDP, and TEXLDB with its bias added), given the coordinates it
  // reads; false stops the run with `derivativeFailure`. Without one the level is 0 (a
  // TEXLDB's its bias).
  std::function<bool(const IrInstruction& at, const double* coordinates, std::uint32_t count, double bias,
                     double& level)>
      implicitLevel;
  std::string derivativeFailure;
  // Instructions executed before the run counts as endless.
  std::uint64_t stepLimit = 1000000;
  // The contents of a module-level variable (uniform, sampler or module temporary) when the
  // run first takes its address. Without an answer a module temporary starts unwritten, a
  // constant of the literal buffer holds its records, and any other is a failure.
  std::function<bool(const IrValue& global, IrRuntimeValue& contents)> globalContents;
  // A failure is a test failure too; without, it is only reported in the result.
  bool reportFailures = true;
  // KILLC in the target's form, which "legalize killc" makes by inverting the condition:
  // the invocation is discarded (and the exit edge taken) when the condition fails.
  bool killcOnFalse = false;
  // With a non-zero size, every floating-point arithmetic result (not a conversion, which
  // no rewrite rounds differently) moves by that fraction of its magnitude, SIN and COS by
  // that fraction of 1 + |operand| (the error of reducing an angle other than 0), up or
  // down by a fixed pseudo-random choice per instruction, lane and seed, before it is
  // rounded. The size is in fp32 terms: fp16 and fixed results move by as many of their own
  // ulps. A program whose outputs move beyond the tolerances under it is ill-conditioned at
  // that input: the legal rounding freedom of the passes already changes its results.
  // Under a perturbation a float addition (not a fixed-point one) also takes one operand
  // that is a product unrounded, as a fused multiply-add does: operand 1 where it is one
  // under odd seeds, operand 0 under even ones, else the other; but not a value less or
  // plus itself, which the optimiser folds first. So a program that compares x - |x| with
  // x - x for a product x (equal in the IR, by a rounding error unequal once fused) is
  // found ill-conditioned there.
  double perturbation = 0;
  std::uint32_t perturbationSeed = 0;
  // What unwritten contents hold: 0 NaN floats and a marker for integers (bools false),
  // 1 and 2 two other finite numbers. A run that read unwritten contents and gives other
  // results under another fill depends on what a register or memory held before.
  std::uint32_t unwrittenFill = 0;
  // A comparison (of a CMP or a CMOV lane) whose sides are equal up to a rounding, of
  // distinct roundings, at least one side rounded, is a tie the rewrites may break either
  // way: with this set it takes the other outcome, so that a run can tell whether the tie
  // decides its results.
  bool breakRoundingTies = false;
};

struct IrRunResult {
  // The run reached the exit block without a failure.
  bool completed = false;
  // A KILL or a KILLC whose pred held discarded the invocation.
  bool discarded = false;
  // The first failure, empty when there was none.
  std::string error;
  // The failure is an instruction or form the interpreter does not model, not a fault of
  // the program.
  bool notCovered = false;
  // Instructions executed.
  std::uint64_t steps = 0;
  // An arithmetic instruction made an infinity or NaN from finite operands (an overflow, a
  // division by zero, a square root of a negative number), or a NaN from operands without
  // one, or a conversion to an integer or fixed kind read an infinity. The infinity of a
  // logarithm of zero alone does not count: pow(0, y) takes it on and ends at 0.
  bool nonFinite = false;
  // The run took unwritten contents: a load found lanes nothing stored, or a PHI was
  // reached on an edge without an operand.
  bool readUnwritten = false;
  // The first comparison the run made between two sides equal up to a rounding (see
  // `breakRoundingTies`): where it was and what it compared; empty when there was none.
  std::string roundingTie;
  // The value of each argument at the end: for a pointer argument the memory it points to
  // (so out parameters hold their results), else the value passed.
  std::vector<IrRuntimeValue> arguments;
  // The operand of the RET, when it had one.
  IrRuntimeValue returned;
};

// Runs the function. Each argument value is the pointee's initial contents for a pointer
// argument (EMPTY leaves it unwritten, holding the options' unwritten fill) and the value
// itself otherwise. A PHI reached on an edge whose operand is empty (a variable not written
// on that path) holds the same unwritten contents. INTRIN, INSTRM, shadow compares, an unknown opcode, a malformed operand
// or a use of memory outside its bounds stops the run with a failure.
IrRunResult runIrFunction(const IrFunction& function, const std::vector<IrRuntimeValue>& arguments,
                          const IrRunOptions& options = {});

}  // namespace vorna::testing

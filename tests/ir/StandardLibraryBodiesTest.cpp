// The bodies of the built-in standard library, imported as a compile imports them and run
// by the test interpreter on tables of inputs, against <cmath> or the exact rule of each
// function; and the image's list of functions against the declaration text.
//
// Tolerances (|got - want| <= absolute + relative * |want|, want rounded to the result's
// kind first; NaN must give NaN, an infinity the same infinity, zeros of either sign agree):
//   exact rules (step, sign, ceil, round, trunc, saturate, clamp, all, any, isnan, isinf,
//   isfinite, clip, transpose, faceforward): no difference at all, in every kind;
//   float: 2e-6 absolute + 1e-5 relative by default; rows that approximate a function
//   (inverse trigonometry, hyperbolic, pow ...) allow 1e-5 absolute;
//   half: 4e-3 absolute + 4e-3 relative (about four units in the last place at 1);
//   fixed: 6/255 absolute + 2e-2 relative (six steps of the ten-bit format); every
//   operation of a fixed body saturates at -2 and +2 in the interpreter, as the GPU's
//   fixed format does, so a body whose intermediate values leave that range fails. The
//   matrix rows scale the fixed inputs down so that their sums of products stay inside it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "LibraryImageBuilder.h"
#include "driver/StandardLibraryDeclarations.h"
#include "ir/IrContext.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/SerializedLibrary.h"
#include "support/Casting.h"
#include "passes/CgPipelineFixture.h"
#include "passes/ConvertToSsaPass.h"
#include "passes/RemoveDeadCodePass.h"
#include "passes/RemoveLoadStoresPass.h"
#include "passes/SimplifyControlFlowGraphPass.h"
#include "support/IrBuilders.h"
#include "support/IrInterpreter.h"
#include "targetpasses/LinkStdlibPass.h"

namespace vorna {
namespace {

using testing::IrRunOptions;
using testing::IrRunResult;
using testing::IrRuntimeValue;
using testing::IrTest;
using testing::roundToScalarKind;

using Lanes = std::vector<double>;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double PI = 3.14159265358979323846;

// ---- The declared functions --------------------------------------------------------------

// The mangled code of a declared type: "f", "h3", "b2", "v", "f23rowmajor".
std::string typeCode(const std::string& type) {
  // A declared type is split where its leading letters end: the letters pick the code from this
  // table and the remaining digits are carried over, so "half3" gives "h" plus "3". A new scalar
  // type in the declaration text needs an entry here.
  static const std::map<std::string, std::string> LETTERS = {
      {"bool", "b"}, {"float", "f"}, {"half", "h"}, {"fixed", "x"}, {"void", "v"}};
  std::size_t end = 0;
  while (end < type.size() && std::isalpha(static_cast<unsigned char>(type[end]))) ++end;
  auto letter = LETTERS.find(type.substr(0, end));
  // ADD_FAILURE marks the test as failed but does not leave the function, so a placeholder code is
  // returned and the rest of the text is still parsed.
  if (letter == LETTERS.end()) {
    ADD_FAILURE() << "unknown type " << type;
    return "?";
  }
  // Only a matrix suffix has three characters with an x in the middle. "float2x3" leaves "2x3",
  // which loses its x and becomes "f23rowmajor"; a vector's "3" or a scalar's empty rest is
  // appended as it stands.
  const std::string rest = type.substr(end);
  if (rest.size() == 3 && rest[1] == 'x')
    return std::string(letter->second).append(1, rest[0]).append(1, rest[2]).append("rowmajor");
  return std::string(letter->second).append(rest);
}

// The mangled names of the declaration text, in order.
std::vector<std::string> declaredNames() {
  std::string text = standardLibraryDeclarations;
  std::string clean;
  // Line comments are removed first, because a parenthesis, comma or semicolon inside one would be
  // taken for part of a declaration. The newline that ends the comment is skipped with it, by the
  // loop's own increment.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    clean += text[i];
  }
  std::vector<std::string> names;
  std::size_t start = 0;
  // Each pass takes one declaration: the words before "(" are the result type and the name, and
  // the text up to ")" holds the parameters. It relies on every declaration having a closing
  // parenthesis and a semicolon after it, since the next search starts behind that semicolon.
  while (true) {
    const std::size_t open = clean.find('(', start);
    if (open == std::string::npos) break;
    const std::size_t close = clean.find(')', open);
    std::istringstream head(clean.substr(start, open - start));
    std::string result;
    std::string name;
    head >> result >> name;
    std::string mangled = "_F_";
    mangled.append(typeCode(result)).append("_").append(name);
    std::istringstream parameters(clean.substr(open + 1, close - open - 1));
    std::string parameter;
    // An empty parameter list yields no piece at all, so such a function's mangled name ends with
    // its plain name.
    while (std::getline(parameters, parameter, ',')) {
      std::istringstream words(parameter);
      std::string word;
      words >> word;
      // Direction qualifiers do not enter the mangled name; only the type behind them does. "void
      // sincos(float3 a, out float3 s, out float3 c)" becomes "_F_v_sincos_f3_f3_f3".
      if (word == "in" || word == "out" || word == "inout") words >> word;
      mangled.append("_").append(typeCode(word));
    }
    names.push_back(mangled);
    start = clean.find(';', close) + 1;
  }
  return names;
}

// The name inside a mangled name: "_F_f3_lerp_f3_f3_f" gives "lerp".
std::string plainName(const std::string& mangled) {
  // The search starts at index 3, behind the "_F_" prefix, so the first underscore found is the
  // one after the result type. Without parameters there is no second underscore, and the oversized
  // length makes substr return the rest of the text, which is still the name.
  const std::size_t first = mangled.find('_', 3);
  const std::size_t second = mangled.find('_', first + 1);
  return mangled.substr(first + 1, second - first - 1);
}

// ---- Rules -------------------------------------------------------------------------------

// One run: the in-arguments' numbers and the types of every argument's memory.
struct Call {
  // One entry per in-argument, flattened to lanes, in argument order and parallel to inputTypes.
  // An inout argument's type appears in both type lists.
  std::vector<Lanes> inputs;
  std::vector<const IrType*> inputTypes;
  std::vector<const IrType*> outputTypes;
};

// What a rule predicts for one run. The outputs are matched by position with the function's
// out-arguments, which include the returned value, so a rule with several outputs must list them
// in argument order.
struct Expected {
  std::vector<Lanes> outputs;
  // When the run discards, the outputs are not compared, so a rule that sets this may leave them
  // empty.
  bool discarded = false;
};

using Rule = std::function<Expected(const Call&)>;

// The scalar kind of each output selects one absolute and relative pair in agrees; kinds without a
// pair here, such as bool, are compared exactly. The constants below fill the fields by position,
// so their order matters.
struct Tolerance {
  double floatAbsolute = 2e-6;
  double floatRelative = 1e-5;
  double halfAbsolute = 4e-3;
  double halfRelative = 4e-3;
  double fixedAbsolute = 6.0 / 255.0;
  double fixedRelative = 2e-2;
};

constexpr Tolerance EXACT{0, 0, 0, 0, 0, 0};
// Only the first number differs from the defaults: float results get 1e-5 absolute instead of
// 2e-6, while half and fixed keep theirs.
constexpr Tolerance APPROXIMATE{1e-5, 1e-5, 4e-3, 4e-3, 6.0 / 255.0, 2e-2};

// The name is the key that findRow looks up and also the suffix of the parameterised test's name,
// so it must be unique and made of letters, digits or underscores.
struct Row {
  const char* name;
  Rule rule;
  // Argument k of run c takes, for its leaf j, element k of tuple (c + j) mod the count.
  std::vector<Lanes> tuples;
  Tolerance tolerance = {};
  // The inputs of the fixed overloads are scaled by this, where sums of products of the
  // plain inputs would leave the fixed range (-2 to 2) on the way to a result inside it.
  double fixedScale = 1;
};

// A matrix is an array of row vectors, so a 2x3 matrix counts 2 * 3 = 6 leaves. A type that is
// neither vector nor array counts as one.
std::uint32_t leafCount(const IrType* type) {
  if (const auto* vector = dyn_cast<IrVectorType>(type)) return vector->getComponentCount();
  if (type->isArray()) return type->getElementCount() * leafCount(type->getElementType(0));
  return 1;
}

// The rows and columns of a matrix (an array of rows), or 1 and the width of a vector.
std::pair<std::uint32_t, std::uint32_t> shapeOf(const IrType* type) {
  if (type->isArray()) return {type->getElementCount(), leafCount(type->getElementType(0))};
  return {1, leafCount(type)};
}

// Each output lane of the first output from the inputs' lanes; a one-lane input is
// broadcast.
Rule lanewise(std::function<double(const Lanes&)> f) {
  return [f](const Call& call) {
    Expected expected;
    // The width comes from the first out-argument, so these rules suit only functions that have
    // one, and every input must have either one lane or at least this many.
    const std::uint32_t width = leafCount(call.outputTypes[0]);
    Lanes out;
    for (std::uint32_t j = 0; j < width; ++j) {
      Lanes arguments;
      // A one-lane input supplies lane 0 to every output lane, as the scalar t does in
      // "_F_f3_lerp_f3_f3_f".
      for (const Lanes& input : call.inputs) arguments.push_back(input[input.size() == 1 ? 0 : j]);
      out.push_back(f(arguments));
    }
    expected.outputs.push_back(out);
    return expected;
  };
}

// Takes a plain function pointer, to which captureless lambdas convert. The <cmath> functions are
// overloaded, which is why the rows wrap them in lambdas that fix the double version.
Rule unary(double (*f)(double)) {
  return lanewise([f](const Lanes& a) { return f(a[0]); });
}

// Runs over the length of a, so b must have at least as many lanes.
double dot(const Lanes& a, const Lanes& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// Wraps the lanes of one output, not one lane: a rule returning a whole vector or matrix passes
// all its numbers in a single list.
Expected single(const Lanes& lanes) {
  Expected expected;
  expected.outputs.push_back(lanes);
  return expected;
}

// Expands along the first row: each entry is multiplied by the determinant of what remains without
// row 0 and its column, with alternating signs. For n = 2 this is m[0] * m[3] - m[1] * m[2]. The
// entries are stored row by row.
double determinantOf(const Lanes& m, std::uint32_t n) {
  if (n == 1) return m[0];
  double sum = 0;
  for (std::uint32_t column = 0; column < n; ++column) {
    Lanes minor;
    for (std::uint32_t r = 1; r < n; ++r)
      for (std::uint32_t c = 0; c < n; ++c)
        if (c != column) minor.push_back(m[r * n + c]);
    sum += (column % 2 == 0 ? 1 : -1) * m[column] * determinantOf(minor, n - 1);
  }
  return sum;
}

// The edges may be given in falling order, since numerator and denominator then change sign
// together: for a = 2, b = -2, x = 0.5, t is -1.5 / -4 = 0.375 and the result 0.140625 * 2.25 =
// 0.31640625. Equal edges would divide by zero, so the rows keep them apart.
double smoothstep(double a, double b, double x) {
  double t = (x - a) / (b - a);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return t * t * (3 - 2 * t);
}

double saturate(double x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

// Both comparisons are false for a zero of either sign, so -0.0 gives 0.
double sign(double x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }

// Inputs of the rows: plain ranges for the one-argument functions, with their edges.
const Lanes SIGNED_VALUES = {-2.75, -1.5, -0.25, -0.0, 0.0, 0.375, 1.25, 1.75};

// Makes one-number tuples for functions of a single input. Because lanes are filled from
// consecutive tuples, a vector or matrix argument reads a window of this list that moves on by one
// value each run.
std::vector<Lanes> singles(const Lanes& values) {
  std::vector<Lanes> tuples;
  for (double value : values) tuples.push_back({value});
  return tuples;
}

// Builds the whole table anew on each call; callers keep the returned vector alive while they hold
// a row found in it. Every name in the declaration text needs a row here, and the table test also
// fixes the number of rows.
std::vector<Row> rows() {
  std::vector<Row> table;
  auto add = [&table](const char* name, Rule rule, std::vector<Lanes> tuples,
                      Tolerance tolerance = {}, double fixedScale = 1) {
    table.push_back(Row{name, std::move(rule), std::move(tuples), tolerance, fixedScale});
  };

  // T(T).
  add("sqrt", unary([](double x) { return std::sqrt(x); }),
      singles({0.0, 0.25, 1.0, 2.0, 1e-3, 100.0, 1.5, INF}));
  // The inputs stay within -1 to 1, ends included, because outside that range the arccosine is
  // NaN.
  add("acos", unary([](double x) { return std::acos(x); }),
      singles({-1.0, -0.75, -0.5, 0.0, 0.3, 0.7, 0.99, 1.0}), APPROXIMATE);
  add("asin", unary([](double x) { return std::asin(x); }),
      singles({-1.0, -0.75, -0.5, 0.0, 0.3, 0.7, 0.99, 1.0}), APPROXIMATE);
  add("atan", unary([](double x) { return std::atan(x); }),
      singles({-INF, -10.0, -1.0, -0.5, 0.0, 0.5, 1.0, 30.0, INF}), APPROXIMATE);
  add("ceil", unary([](double x) { return std::ceil(x); }),
      singles({-1.5, -1.0, -0.5, -0.0, 0.0, 0.5, 1.0, 1.25, 1e7}), EXACT);
  add("exp", unary([](double x) { return std::exp(x); }),
      singles({-INF, -10.0, -1.0, 0.0, 0.5, 1.0, 5.0, INF}), APPROXIMATE);
  add("cosh", unary([](double x) { return std::cosh(x); }),
      singles({-5.0, -1.0, -0.25, 0.0, 0.5, 1.0, 2.0, 6.0}), APPROXIMATE);
  add("sinh", unary([](double x) { return std::sinh(x); }),
      singles({-5.0, -1.0, -0.25, 0.0, 0.5, 1.0, 2.0, 6.0}), APPROXIMATE);
  add("tanh", unary([](double x) { return std::tanh(x); }),
      singles({-10.0, -2.0, -0.5, 0.0, 0.25, 0.5, 2.0, 10.0}), APPROXIMATE);
  add("degrees", unary([](double x) { return x * 180.0 / PI; }), singles(SIGNED_VALUES));
  add("radians", unary([](double x) { return x * PI / 180.0; }),
      singles({-180.0, -90.0, -1.0, 0.0, 1.0, 45.0, 90.0, 360.0}));
  // ddx and ddy are 2x and -x/2 in these runs (see derivativesForTests).
  add("fwidth", unary([](double x) { return 2.5 * std::fabs(x); }), singles(SIGNED_VALUES));
  // The logarithm of 0 is minus infinity, and agrees then accepts only that same infinity,
  // whatever the tolerance.
  add("log10", unary([](double x) { return std::log10(x); }),
      singles({0.0, 1e-3, 0.5, 1.0, 2.0, 10.0, 1000.0, INF}), APPROXIMATE);
  add("log", unary([](double x) { return std::log(x); }),
      singles({0.0, 1e-3, 0.5, 1.0, 2.0, 10.0, 1000.0, INF}), APPROXIMATE);
  // Halves are left out: which way they round is not pinned down.
  add("round", unary([](double x) { return std::round(x); }),
      singles({-1.75, -1.25, -0.25, -0.0, 0.0, 0.25, 1.25, 1.75, 2.625}), EXACT);
  add("saturate", unary(saturate), singles({-INF, -1.0, -0.0, 0.0, 0.5, 1.0, 2.0, INF}), EXACT);
  add("sign", unary(sign), singles({-INF, -2.0, -0.0, 0.0, 0.25, 3.0, INF}), EXACT);
  // All inputs lie between -pi/2 and pi/2, about 1.5708 either way, where the tangent has its
  // poles and small input errors grow without bound.
  add("tan", unary([](double x) { return std::tan(x); }),
      singles({-1.25, -0.5, 0.0, 0.25, 0.5, 1.0, 1.25}), APPROXIMATE);
  add("trunc", unary([](double x) { return std::trunc(x); }),
      singles({-1.75, -1.0, -0.5, -0.0, 0.0, 0.5, 1.75, 1e7}), EXACT);

  // T(T, T).
  add("atan2", lanewise([](const Lanes& a) { return std::atan2(a[0], a[1]); }),
      {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}, {0, 1}, {1, 0}, {0, -1}, {2, 0.5}, {-0.5, 1.5}},
      APPROXIMATE);
  // The remainder takes the sign of the dividend, not of the divisor: (-5.5, 2) gives -1.5 and
  // (5.5, -2) gives 1.5. The four sign combinations tell this apart from a remainder built on
  // floor.
  add("fmod", lanewise([](const Lanes& a) { return std::fmod(a[0], a[1]); }),
      {{5.5, 2}, {-5.5, 2}, {5.5, -2}, {-5.5, -2}, {1, 3}, {0, 1}, {1.75, 0.5}, {-0.75, 1.5}});
  // The exponent arrives as a floating-point number and is cut to an int for std::ldexp, so the
  // tuples hold whole exponents: (0.75, -2) gives 0.1875.
  add("ldexp", lanewise([](const Lanes& a) { return std::ldexp(a[0], static_cast<int>(a[1])); }),
      {{1, 3}, {0.75, -2}, {-1.5, 1}, {1.25, 0}, {0, 4}, {-0.5, -1}});
  add("pow", lanewise([](const Lanes& a) { return std::pow(a[0], a[1]); }),
      {{2, 3}, {2, 0.5}, {0.5, 2}, {10, -1}, {3, 0}, {0, 2}, {1.5, 1.5}, {1, 7}}, APPROXIMATE);
  // The first argument is the threshold and the second the tested value, and equality counts as
  // reached. The tuple (0, -0.0) therefore expects 1.
  add("step", lanewise([](const Lanes& a) { return a[1] >= a[0] ? 1.0 : 0.0; }),
      {{0, 0}, {1, 0.5}, {0.5, 1}, {0, -0.0}, {-1, -2}, {-2, -1}, {1, 1}}, EXACT);
  // The whole part is listed before the fraction because the out parameter comes ahead of the
  // returned value among the arguments. For -2.75 the two are -2 and -0.75, both with the sign of
  // the input.
  add("modf", [](const Call& call) {
        Lanes whole;
        Lanes fraction;
        for (double x : call.inputs[0]) {
          whole.push_back(std::trunc(x));
          fraction.push_back(x - std::trunc(x));
        }
        Expected expected;
        expected.outputs = {whole, fraction};
        return expected;
      },
      singles({2.75, -2.75, 0.0, 5.0, -0.5, 1.25, -1.0}));
  // Every output lane depends on the dot product of the whole vectors, so lanewise cannot express
  // this. The normal is used as given, without normalising: with two lanes, run 0 has i = (0.5,
  // -1), n = (0.25, 0.5), a dot product of -0.375 and the result (0.6875, -0.625).
  add("reflect", [](const Call& call) {
        const Lanes& i = call.inputs[0];
        const Lanes& n = call.inputs[1];
        Lanes out;
        for (std::size_t j = 0; j < i.size(); ++j) out.push_back(i[j] - 2 * dot(n, i) * n[j]);
        return single(out);
      },
      {{0.5, 0.25}, {-1, 0.5}, {0.75, -0.5}, {0, 1}, {1.5, 0}, {-0.25, -0.75}});

  // T(T, T, T).
  add("clamp", lanewise([](const Lanes& a) { return a[0] < a[1] ? a[1] : a[0] > a[2] ? a[2] : a[0]; }),
      {{-1, 0, 1}, {0.5, 0, 1}, {2, 0, 1}, {0, 0, 1}, {1, 0, 1}, {-3, -2, -1}}, EXACT);
  // The first input comes back unchanged when the dot product of the third and second is below
  // zero, and negated otherwise, so a dot product of exactly zero negates it. The result is a copy
  // or a sign change, which is why no tolerance is needed.
  add("faceforward", [](const Call& call) {
        const Lanes& n = call.inputs[0];
        const bool facing = dot(call.inputs[2], call.inputs[1]) < 0;
        Lanes out;
        for (double x : n) out.push_back(facing ? x : -x);
        return single(out);
      },
      {{1, 1, -1}, {-0.5, 0.5, 1}, {0.25, -1, 0.5}, {1.5, 0, 0}, {-1, 2, 1}}, EXACT);
  add("smoothstep", lanewise([](const Lanes& a) { return smoothstep(a[0], a[1], a[2]); }),
      {{0, 1, -0.5}, {0, 1, 0}, {0, 1, 0.25}, {0, 1, 1}, {0, 1, 2}, {1, 3, 2}, {2, -2, 0.5}});
  // The weight is not limited to 0 to 1: (-1, 3, 1.5) extrapolates to -1 + 1.5 * 4 = 5.
  add("lerp", lanewise([](const Lanes& a) { return a[0] + a[2] * (a[1] - a[0]); }),
      {{0, 10, 0.25}, {1, 2, 0}, {1, 2, 1}, {-1, 3, 1.5}, {5, 5, 0.3}, {0.5, -0.5, 0.75}});

  // Classification, bool vectors.
  const std::vector<Lanes> special = singles({0.0, -1.5, INF, -INF, NaN, 1e30, -0.0, 2.0});
  // These three rows share inputs with both infinities, NaN and 1e30. The last is finite as a
  // float but beyond the largest half, 65504, so the right answer depends on the number after
  // rounding to the argument's kind, which is what the rule receives.
  add("isfinite", unary([](double x) { return std::isfinite(x) ? 1.0 : 0.0; }), special, EXACT);
  add("isinf", unary([](double x) { return std::isinf(x) ? 1.0 : 0.0; }), special, EXACT);
  add("isnan", unary([](double x) { return std::isnan(x) ? 1.0 : 0.0; }), special, EXACT);
  // The order makes the moving window reach each case: a four-lane argument reads 1, 1, 1, 1 in
  // run 0, only zeros in run 4, and mixtures in the runs between.
  const std::vector<Lanes> flags = singles({1, 1, 1, 1, 0, 0, 0, 0, 1, 0});
  add("all", [](const Call& call) {
        double all = 1;
        for (double x : call.inputs[0]) all = x != 0 ? all : 0;
        return single({all});
      },
      flags, EXACT);
  add("any", [](const Call& call) {
        double any = 0;
        for (double x : call.inputs[0]) any = x != 0 ? 1 : any;
        return single({any});
      },
      flags, EXACT);
  // One lane below zero is enough to discard, while 0 and -0.0 are not below zero. The only
  // negative value has index 7, so a four-lane argument discards in runs 4 to 7 and must pass in
  // the others.
  add("clip", [](const Call& call) {
        Expected expected;
        for (double x : call.inputs[0]) expected.discarded = expected.discarded || x < 0;
        return expected;
      },
      singles({1, 0, -0.0, 0.5, 2, 1.5, 0.25, -1, 3, 0.75, 1, 2}), EXACT);
  // Sines come first and cosines second, matching the order of the two out parameters.
  add("sincos", [](const Call& call) {
        Lanes sines;
        Lanes cosines;
        for (double x : call.inputs[0]) {
          sines.push_back(std::sin(x));
          cosines.push_back(std::cos(x));
        }
        Expected expected;
        expected.outputs = {sines, cosines};
        return expected;
      },
      singles({-3.0, -1.0, 0.0, 0.5, 1.5, 3.0, 6.0}), APPROXIMATE);

  // Geometry.
  const std::vector<Lanes> pairs = {{0.5, -1}, {-0.25, 0.75}, {1.5, 0.5}, {0, 0},  {0, 0},
                                    {0, 0},    {0, 0},        {2, -1.5}, {-1, 1}};
  // Four zero tuples in a row give even a four-lane vector one run of all zeros, in run 3. That
  // catches a body that computes the length through a reciprocal square root without treating zero
  // apart. Only the first number of each pair is read here.
  add("length", [](const Call& call) { return single({std::sqrt(dot(call.inputs[0], call.inputs[0]))}); },
      pairs);
  add("distance", [](const Call& call) {
        Lanes d;
        for (std::size_t j = 0; j < call.inputs[0].size(); ++j)
          d.push_back(call.inputs[0][j] - call.inputs[1][j]);
        return single({std::sqrt(dot(d, d))});
      },
      pairs);
  add("cross", [](const Call& call) {
        const Lanes& a = call.inputs[0];
        const Lanes& b = call.inputs[1];
        return single({a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]});
      },
      {{1, 0.5}, {-0.5, 1}, {0.25, -1}, {1.5, 0.75}, {0, -0.25}});
  // A negative k means total reflection and gives the zero vector; the conditional also keeps the
  // square root of k from being used then. With three lanes, run 1 has i = (0, -0.8, 0), n = (0.6,
  // -0.8, 0) and eta = 1.5: the cosine is 0.64 and k = 1 - 2.25 * 0.5904 = -0.3284.
  add("refract", [](const Call& call) {
        const Lanes& i = call.inputs[0];
        const Lanes& n = call.inputs[1];
        const double eta = call.inputs[2][0];
        const double cosine = dot(n, i);
        const double k = 1 - eta * eta * (1 - cosine * cosine);
        Lanes out;
        for (std::size_t j = 0; j < i.size(); ++j)
          out.push_back(k < 0 ? 0 : eta * i[j] - (eta * cosine + std::sqrt(k)) * n[j]);
        return single(out);
      },
      // Unit-length i and n give both refraction and, with eta 1.5, total reflection.
      {{0.6, 0, 0.75}, {0, 0.6, 1.5}, {-0.8, -0.8, 0.5}, {0, 0, 1}, {0.6, 0.6, 1.25},
       {0.8, 0.8, 0.9}, {0, 0, 1.5}, {0, 1, 0.66}},
      APPROXIMATE);
  // The third lane needs both l and h above zero; otherwise it is 0 and the power is not taken.
  // (0.5, 0.75, 2) gives (1, 0.5, 0.5625, 1), and (0.25, -0.5, 4) gives (1, 0.25, 0, 1).
  add("lit", [](const Call& call) {
        const double l = call.inputs[0][0];
        const double h = call.inputs[1][0];
        const double m = call.inputs[2][0];
        return single({1, l > 0 ? l : 0, l > 0 && h > 0 ? std::pow(h, m) : 0, 1});
      },
      {{0.5, 0.75, 2}, {-0.5, 0.75, 2}, {0.25, -0.5, 4}, {1, 1, 8}, {0.75, 0.5, 1.5}},
      APPROXIMATE);

  // Matrices (arrays of rows).
  const std::vector<Lanes> entries = singles({0.5, -1, 1.5, 0.25, -0.75, 2, 1, -1.25, 0.125, 0.75, -0.5});
  // In run 0 a 2x2 matrix reads 0.5, -1, 1.5, 0.25, whose determinant is 0.125 + 1.5 = 1.625. The
  // fixed overload gets each entry halved, so the same run has 0.40625; for n rows the result
  // shrinks by 0.5 to the power n.
  add("determinant", [](const Call& call) {
        const std::uint32_t n = shapeOf(call.inputTypes[0]).first;
        return single({determinantOf(call.inputs[0], n)});
      },
      entries, {}, 0.5);
  // The output is written row by row in the transposed shape, so the outer loop runs over the
  // input's columns. The type is needed for this, because six lanes alone do not tell 2x3 from
  // 3x2.
  add("transpose", [](const Call& call) {
        const auto [rows, columns] = shapeOf(call.inputTypes[0]);
        Lanes out;
        for (std::uint32_t c = 0; c < columns; ++c)
          for (std::uint32_t r = 0; r < rows; ++r) out.push_back(call.inputs[0][r * columns + c]);
        return single(out);
      },
      entries, EXACT);
  // One rule serves matrix by matrix, vector by matrix and matrix by vector, by giving a vector
  // the shape of a one-row or one-column matrix. The fixed scale applies to both factors, so the
  // fixed products are a sixteenth of the plain ones.
  add("mul", [](const Call& call) {
        const Lanes& a = call.inputs[0];
        const Lanes& b = call.inputs[1];
        const bool leftMatrix = call.inputTypes[0]->isArray();
        const bool rightMatrix = call.inputTypes[1]->isArray();
        // A vector on the left is one row; on the right one column.
        const auto [rowsA, columnsA] =
            leftMatrix ? shapeOf(call.inputTypes[0]) : std::make_pair(1u, leafCount(call.inputTypes[0]));
        const auto [rowsB, columnsB] =
            rightMatrix ? shapeOf(call.inputTypes[1]) : std::make_pair(leafCount(call.inputTypes[1]), 1u);
        // The inner dimensions must match, or the sum below would pair the wrong lanes. A mismatch
        // is reported here without stopping the rule.
        EXPECT_EQ(columnsA, rowsB);
        Lanes out;
        for (std::uint32_t r = 0; r < rowsA; ++r)
          for (std::uint32_t c = 0; c < columnsB; ++c) {
            double sum = 0;
            for (std::uint32_t k = 0; k < columnsA; ++k) sum += a[r * columnsA + k] * b[k * columnsB + c];
            out.push_back(sum);
          }
        return single(out);
      },
      {{0.5, -1}, {-0.25, 0.75}, {1.5, 0.5}, {2, -1.5}, {-1, 1}, {0.75, 0.25}, {-0.5, 1.25}},
      {}, 0.25);
  return table;
}

// ---- Running a body ----------------------------------------------------------------------

IrRunOptions derivativesForTests() {
  IrRunOptions options;
  // Replaces screen-space derivatives, which need neighbouring pixels, by fixed multiples of the
  // operand. The two factors differ in size and sign, so swapping them or leaving out an absolute
  // value shows up: fwidth must give |2x| + |-x/2| = 2.5|x|.
  options.derivative = [](const IrInstruction& at, const IrRuntimeValue& operand) {
    const IrOpcode opcode = at.getOpcode();
    IrRuntimeValue result = operand;
    for (std::uint32_t i = 0; i < result.count; ++i)
      result.lanes[i] = opcode == IrOpcode::DDX ? 2 * operand.lanes[i] : -0.5 * operand.lanes[i];
    return result;
  };
  return options;
}

// Arrays are unwrapped down to their element. A leaf that is not a vector type is reported as
// BOOL, for which agrees allows no difference.
IrScalarKind leafKind(const IrType* type) {
  while (type->isArray()) type = type->getElementType(0);
  const auto* vector = dyn_cast<IrVectorType>(type);
  return vector != nullptr ? vector->getScalarKind() : IrScalarKind::BOOL;
}

// The special values are settled before any arithmetic, since a difference with NaN or between
// equal infinities is NaN and would fail the final comparison. For a float want of 100 the default
// limit is 2e-6 + 1e-3.
bool agrees(double got, double want, IrScalarKind kind, const Tolerance& tolerance) {
  if (std::isnan(want)) return std::isnan(got);
  if (std::isinf(want)) return got == want;
  if (!std::isfinite(got)) return false;
  double absolute = 0;
  double relative = 0;
  switch (kind) {
  case IrScalarKind::FP32: absolute = tolerance.floatAbsolute; relative = tolerance.floatRelative; break;
  case IrScalarKind::FP16: absolute = tolerance.halfAbsolute; relative = tolerance.halfRelative; break;
  case IrScalarKind::FX10: absolute = tolerance.fixedAbsolute; relative = tolerance.fixedRelative; break;
  default: break;
  }
  return std::fabs(got - want) <= absolute + relative * std::fabs(want);
}

std::string show(const Lanes& lanes) {
  std::ostringstream out;
  // Nine significant digits are enough to tell any two different floats apart, so a failure never
  // prints equal numbers for unequal float lanes.
  out.precision(9);
  out << '(';
  for (std::size_t i = 0; i < lanes.size(); ++i) out << (i == 0 ? "" : ", ") << lanes[i];
  out << ')';
  return out.str();
}

// Runs the row's cases on one body; the failures, at most a few, as text.
std::vector<std::string> checkBody(const Row& row, const IrFunction& function) {
  std::vector<std::string> failures;
  std::vector<const IrArgument*> arguments;
  for (const IrArgument* argument = function.getFirstArgument(); argument != nullptr;
       argument = argument->getNext())
    arguments.push_back(argument);
  const std::size_t count = row.tuples.size();
  std::size_t failed = 0;
  // There are as many runs as tuples, so each tuple supplies lane 0 once, and the wider arguments
  // wrap round at the end of the list.
  for (std::size_t c = 0; c < count; ++c) {
    Call call;
    std::vector<IrRuntimeValue> values;
    std::uint32_t inputIndex = 0;
    for (const IrArgument* argument : arguments) {
      const auto* pointer = dyn_cast<IrPointerType>(argument->getType());
      // An argument may be passed through a pointer; the type of the memory behind it is then what
      // counts for lanes and kinds.
      const IrType* type = pointer != nullptr ? pointer->getPointee() : argument->getType();
      if (argument->isOut()) call.outputTypes.push_back(type);
      // A pure out-argument still gets an empty value, because the values are matched to the
      // arguments by position. It consumes no number of the tuple, so inputIndex stays put.
      if (!argument->isIn()) {
        values.emplace_back();
        continue;
      }
      Lanes numbers;
      const double scale = leafKind(type) == IrScalarKind::FX10 ? row.fixedScale : 1;
      for (std::uint32_t j = 0; j < leafCount(type); ++j) {
        // Lane j of every argument reads the same tuple, so in a lanewise function each lane tests
        // one complete tuple. For fmod on two lanes, run 1 takes tuples 1 and 2: the first
        // argument is (-5.5, 5.5) and the second (2, -2).
        const Lanes& tuple = row.tuples[(c + j) % count];
        // An input beyond the end of the tuple is filled with 0 rather than read out of range.
        numbers.push_back(scale * (inputIndex < tuple.size() ? tuple[inputIndex] : 0));
      }
      values.push_back(IrRuntimeValue::ofType(type, numbers));
      // The rule sees the numbers as the body receives them, rounded to their kind.
      call.inputs.push_back(values.back().flatten());
      call.inputTypes.push_back(type);
      ++inputIndex;
    }
    const IrRunResult run = testing::runIrFunction(function, values, derivativesForTests());
    // A run that cannot finish ends the check of this body at once, and its message replaces any
    // failures collected before it.
    if (!run.completed) return {std::string("the run stopped: ").append(run.error)};
    const Expected expected = row.rule(call);

    std::ostringstream problem;
    if (run.discarded != expected.discarded)
      problem << (run.discarded ? " discarded" : " did not discard");
    std::size_t output = 0;
    for (std::size_t k = 0; k < arguments.size() && !run.discarded; ++k) {
      if (!arguments[k]->isOut()) continue;
      // Out-arguments beyond the rule's list are left unchecked, so a rule must give every output
      // that matters.
      if (output >= expected.outputs.size()) break;
      const Lanes got = run.arguments[k].flatten();
      Lanes want = expected.outputs[output++];
      const IrScalarKind kind = leafKind(call.outputTypes[output - 1]);
      // The rule computes in double, so its result is first brought to the precision and range of
      // the output's kind; otherwise the body would be blamed for a rounding it cannot avoid.
      for (double& lane : want) lane = roundToScalarKind(kind, lane);
      // The lane counts are compared first, which keeps the loop below from reading past the
      // shorter list.
      bool same = got.size() == want.size();
      for (std::size_t j = 0; same && j < got.size(); ++j)
        same = agrees(got[j], want[j], kind, row.tolerance);
      if (!same) problem << " output " << k << " is " << show(got) << ", want " << show(want);
    }
    if (problem.str().empty()) continue;
    // Counting goes on after the third failing run, but without text; the total is needed for the
    // closing line about further failures.
    if (++failed > 3) continue;
    std::ostringstream text;
    text << "inputs";
    for (const Lanes& input : call.inputs) text << ' ' << show(input);
    text << ':' << problem.str();
    failures.push_back(text.str());
  }
  if (failed > 3) failures.push_back(std::to_string(failed - 3).append(" more failing inputs"));
  return failures;
}

// ---- Tests -------------------------------------------------------------------------------

class StandardLibraryBodiesTest : public IrTest {
protected:
  // Every function of the built-in image whose name is the row's, imported into the module
  // as "kest link stdlib" imports it.
  std::vector<IrFunction*> importOverloads(const std::string& name) {
    SerializedLibrary library = SerializedLibrary::getStandardLibrary();
    std::vector<std::string> mangled;
    for (std::uint32_t i = 0; i < library.getFunctionCount(); ++i) {
      const std::string entry = library.getEntry(i).name;
      if (plainName(entry) == name) mangled.push_back(entry);
    }
    // Declarations without a body are created under the mangled names, and the importer then fills
    // them from the library. Only the wanted overloads are declared, so the module stays small.
    for (const std::string& text : mangled)
      IrFunction::create(module(), text.c_str(), 1, nullptr, SourceLocation());
    TargetLibraryImporter importer(module());
    importer.importLibrary(library);
    std::vector<IrFunction*> bodies;
    for (IrFunction* f = module()->getFirstFunction(); f != nullptr; f = f->getNext())
      if (f->getBlockCount() != 0) bodies.push_back(f);
    return bodies;
  }
};

class StandardLibraryRowTest : public StandardLibraryBodiesTest,
                               public ::testing::WithParamInterface<std::string> {};

// The result points into the given table and is valid only as long as that table; null means there
// is no such row.
const Row* findRow(const std::vector<Row>& table, const std::string& name) {
  for (const Row& row : table)
    if (name == row.name) return &row;
  return nullptr;
}

TEST_P(StandardLibraryRowTest, EveryOverloadInTheImageFollowsItsRule) {
  const std::vector<Row> table = rows();
  const Row* row = findRow(table, GetParam());
  ASSERT_NE(row, nullptr);
  const std::vector<IrFunction*> bodies = importOverloads(row->name);
  // An absent body skips the row instead of failing it. Whether the image is complete is checked
  // by the test that compares its list with the declarations.
  if (bodies.empty()) GTEST_SKIP() << "the image holds no body of " << row->name;
  for (const IrFunction* body : bodies)
    for (const std::string& failure : checkBody(*row, *body))
      ADD_FAILURE() << body->getName() << ": " << failure;
}

// Feeds the instantiation below, so a new row becomes a test of its own without further
// registration.
std::vector<std::string> rowNames() {
  std::vector<std::string> names;
  for (const Row& row : rows()) names.push_back(row.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Rows, StandardLibraryRowTest, ::testing::ValuesIn(rowNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(StandardLibraryTableTest, EveryDeclaredNameHasARowAndTheTextDeclares786Functions) {
  const std::vector<std::string> declared = declaredNames();
  EXPECT_EQ(declared.size(), 786u);
  EXPECT_EQ(declared.front(), "_F_f_sqrt_f");
  const std::vector<Row> table = rows();
  std::vector<std::string> missing;
  // Overloads of one name follow each other in the text, so comparing with the last entry is
  // enough to list a missing name once per group.
  for (const std::string& name : declared)
    if (findRow(table, plainName(name)) == nullptr &&
        (missing.empty() || missing.back() != plainName(name)))
      missing.push_back(plainName(name));
  EXPECT_EQ(missing, std::vector<std::string>{});
  // The loop above finds names without a row but not rows without a declared name; the fixed count
  // has to be changed along with the table.
  EXPECT_EQ(table.size(), 45u);
}

// The same rows on the bodies as the builder compiles them from the library's sources,
// before they are written into the image.
class CompiledLibraryTest : public testing::RuntimeTest {};

TEST_F(CompiledLibraryTest, EveryCompiledBodyFollowsTheRowOfItsName) {
  const std::vector<Row> table = rows();
  library::LibraryImageBuilder builder;
  const bool compiled = builder.compile(VORNA_STDLIB_ROOT);
  // The builder's messages are reported before the assertion ends the test, so a failed
  // compilation shows its reasons.
  for (const std::string& message : builder.getMessages()) ADD_FAILURE() << message;
  ASSERT_TRUE(compiled);
  IrContextScope scope(builder.getIrContext());
  for (const library::LibraryFunction& body : builder.getFunctions()) {
    const Row* row = findRow(table, plainName(body.name));
    // This must be an assertion that stops the test, since the row is dereferenced on the next
    // line.
    ASSERT_NE(row, nullptr) << body.name;
    for (const std::string& failure : checkBody(*row, *body.function))
      ADD_FAILURE() << body.name << ": " << failure;
  }
}

TEST_F(StandardLibraryBodiesTest, TheImageHoldsTheDeclaredFunctionsInOrderWithoutCalls) {
  SerializedLibrary library = SerializedLibrary::getStandardLibrary();
  const std::vector<std::string> declared = declaredNames();
  std::vector<std::string> held;
  for (std::uint32_t i = 0; i < library.getFunctionCount(); ++i)
    held.push_back(library.getEntry(i).name);
  // Compares order as well as content, and stops on a difference because the import below declares
  // exactly these names.
  ASSERT_EQ(held, declared);

  for (const std::string& name : declared)
    IrFunction::create(module(), name.c_str(), 1, nullptr, SourceLocation());
  TargetLibraryImporter importer(module());
  importer.importLibrary(library);
  std::uint32_t bodies = 0;
  // Walks every function in the module, so the final count fails both when a body is missing and
  // when the import brings in an additional one. Any call or intrinsic instruction left in a body
  // is reported with its opcode.
  for (IrFunction* f = module()->getFirstFunction(); f != nullptr; f = f->getNext()) {
    EXPECT_NE(f->getBlockCount(), 0u) << f->getName();
    bodies += f->getBlockCount() != 0 ? 1 : 0;
    for (IrBasicBlock* block = f->getFirstBlock(); block != nullptr; block = block->getNext())
      for (IrInstruction* instruction : *block)
        EXPECT_FALSE(instruction->isCallInstruction() || instruction->isIntrinInstruction())
            << f->getName() << " holds " << getOpcodeName(instruction->getOpcode());
  }
  EXPECT_EQ(bodies, 786u);
}

// The rows and the interpreter on bodies compiled here from Cg, as the library's bodies
// are: the generator's memory form, and the SSA form the optimisation passes make of it.
class BodiesFromCgTest : public testing::CgPipelineTest {
protected:
  // Compiles the definitions together with a main whose body is the given call text, then checks
  // each named function inside the module callback. Main has to use all of them, and the names
  // must each have a row, because the row found is dereferenced without a test.
  void checkAll(const std::string& definitions, const std::string& call,
                const std::vector<std::string>& names, bool ssa) {
    using Maker = testing::CgPipelineTest::PassMaker;
    std::vector<Maker> passes;
    if (ssa) {
      passes = {[](PassRef& p, DiagnosticEngine*) { createSimplifyControlFlowGraphPass(p); },
                [](PassRef& p, DiagnosticEngine*) { createRemoveLoadStoresPass(p); },
                [](PassRef& p, DiagnosticEngine*) { createConvertToSsaPass(p); },
                [](PassRef& p, DiagnosticEngine*) { createRemoveDeadCodePass(p); }};
    } else {
      passes = {[](PassRef& p, DiagnosticEngine*) { createRemoveDeadCodePass(p); }};
    }
    const std::vector<Row> table = rows();
    std::uint32_t checked = 0;
    const testing::OptimisedProgram program = optimise(
        std::string(definitions)
            .append("float4 main(float4 p : TEXCOORD0) : COLOR { ")
            .append(call)
            .append(" }\n"),
        0, true,
        passes, [&](IrModule& module) {
          for (IrFunction* f = module.getFirstFunction(); f != nullptr; f = f->getNext()) {
            const std::string name = f->getName();
            // Skips declarations and the entry function, whose mangled name contains "_main_"; no
            // row describes either.
            if (f->getBlockCount() == 0 || name.find("_main_") != std::string::npos) continue;
            bool wanted = false;
            for (const std::string& n : names) wanted = wanted || plainName(name) == n;
            if (!wanted) continue;
            ++checked;
            for (const std::string& failure : checkBody(*findRow(table, plainName(name)), *f))
              ADD_FAILURE() << name << (ssa ? " (SSA)" : "") << ": " << failure;
          }
        });
    EXPECT_TRUE(program.succeeded) << program.module;
    EXPECT_EQ(program.diagnostics, std::vector<std::string>{});
    // Guards against a test that passes by checking nothing: a function that was dropped before
    // the callback, or a name with a second overload, changes the count.
    EXPECT_EQ(checked, names.size()) << program.module;
  }
};

// Each body states its function in a different way from the rule, and together they use loops,
// indexing, out parameters, branches and discard. In fmod, for a = -5.5 and b = 2, q is -2.75,
// whole is -floor(2.75) = -2 and the result is -1.5. The guard in length avoids 0 times the
// infinite rsqrt(0).
const char* const REFERENCE_BODIES = R"(
float3 lerp(float3 a, float3 b, float t) { return a + t * (b - a); }
half2 saturate(half2 x) { return max(min(x, 1), 0); }
float step(float a, float x) { return x >= a ? 1 : 0; }
fixed2 sign(fixed2 x) { return (fixed2)(x > 0) - (fixed2)(x < 0); }
float4 smoothstep(float4 a, float4 b, float4 x) {
  float4 t = max(min((x - a) / (b - a), 1.0), 0.0);
  return t * t * (3 - 2 * t);
}
float2 fmod(float2 a, float2 b) {
  float2 q = a / b;
  float2 whole = q >= 0 ? floor(q) : -floor(-q);
  return a - b * whole;
}
float modf(float a, out float b) { b = a >= 0 ? floor(a) : -floor(-a); return a - b; }
void sincos(float3 a, out float3 s, out float3 c) { s = sin(a); c = cos(a); }
void clip(float4 x) { if (x.x < 0 || x.y < 0 || x.z < 0 || x.w < 0) discard; }
bool all(bool3 a) { bool r = true; for (int i = 0; i < 3; i++) r = r && a[i]; return r; }
bool2 isnan(float2 x) { return x != x; }
float fwidth(float x) { return abs(ddx(x)) + abs(ddy(x)); }
float determinant(float2x2 m) { return m[0][0] * m[1][1] - m[0][1] * m[1][0]; }
float3 mul(float2 v, float2x3 m) {
  float3 r = 0;
  for (int i = 0; i < 2; i++) r += v[i] * m[i];
  return r;
}
float3x2 transpose(float2x3 m) {
  float3x2 r;
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) r[j][i] = m[i][j];
  return r;
}
float length(float3 v) { float d = dot(v, v); return d > 0 ? d * rsqrt(d) : 0; }
half4 lit(half l, half h, half m) {
  half s = 0;
  if (l > 0 && h > 0) s = exp2(m * log2(h));
  return half4(1, max(l, 0), s, 1);
}
float3 cross(float3 a, float3 b) { return a.yzx * b.zxy - a.zxy * b.yzx; }
)";

// Uses every function of the reference bodies, with argument types that select the overload
// defined there. The results flow into r, which main returns, so the dead code pass cannot treat
// them as unused.
const char* const REFERENCE_CALLS =
    "float b; float3 s, c; sincos(p.xyz, s, c); clip(p);"
    "float r = lerp(p.xyz, p.yzw, p.x).x + saturate(half2(p.xy)).x + step(p.x, p.y)"
    " + sign(fixed2(p.xy)).y + smoothstep(p, p.yzwx, p.zwxy).w + fmod(p.xy, p.zw).x"
    " + modf(p.x, b) + b + s.x + c.y + all(p.xyz > 0) + isnan(p.xy).x + fwidth(p.x)"
    " + determinant(float2x2(p)) + mul(p.xy, float2x3(p.xyz, p.yzw)).z"
    " + transpose(float2x3(p.xyz, p.yzw))[2][1] + length(p.xyz) + lit(half(p.x), half(p.y), half(p.z)).z"
    " + cross(p.xyz, p.wzy).x;"
    "return r;";

// One entry per function in REFERENCE_BODIES, each with a single overload, because checkAll
// compares the number of checked bodies with the length of this list.
const std::vector<std::string> REFERENCE_NAMES = {
    "lerp", "saturate", "step", "sign", "smoothstep", "fmod", "modf", "sincos", "clip",
    "all", "isnan", "fwidth", "determinant", "mul", "transpose", "length", "lit", "cross"};

TEST_F(BodiesFromCgTest, ReferenceBodiesInMemoryFormFollowTheRows) {
  checkAll(REFERENCE_BODIES, REFERENCE_CALLS, REFERENCE_NAMES, false);
}

// Runs the same sources as the test above, so a failure here alone points to the optimisation
// passes or to the interpreter's handling of SSA form rather than to the rules.
TEST_F(BodiesFromCgTest, ReferenceBodiesInSsaFormFollowTheRows) {
  checkAll(REFERENCE_BODIES, REFERENCE_CALLS, REFERENCE_NAMES, true);
}

}  // namespace
}  // namespace vorna

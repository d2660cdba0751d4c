// The post-processing shape of the random program generator: programs as emulator shader
// packs write them (scalers, CRT and LCD simulation, blurs, dithering, anti-aliasing), with
// their interfaces, tables, taps and helpers, and the statements of the small programs
// working on them.
#include "support/CgProgramGeneratorInternal.h"

#include <algorithm>
#include <iterator>

namespace vorna::testing::generator {

namespace {

// A member of the struct that joins the vertex and the fragment entry, or the out
// parameter and input that stand for it.
struct Varying {
  // The code below tests this text to choose a member's treatment: "position" is kept out of the
  // fragment side and the folds, and "t" followed by a number n takes its value from patterns[n -
  // 1].
  std::string name;
  int width;
  std::string semantic;
};

// Each weight is a multiple of 1/16, so it is exact in binary floating point. Draws select by
// index, so reordering or extending this list changes the programs that seeds give.
const std::vector<std::string> WEIGHTS = {"0.0625", "0.125", "0.25",    "-0.125",
                                          "0.375",  "0.5",   "-0.0625", "0.1875"};
const std::vector<std::string> OFFSETS = {"-2.0", "-1.0", "-0.5", "0.0", "0.5", "1.0", "2.0"};

struct ParameterRow {
  // The columns stay text because they are pasted into the program as written; low and high are
  // also parsed with std::stod for the input ranges.
  const char *name;
  const char *text;
  const char *initial;
  const char *low;
  const char *high;
  const char *step;
};
const ParameterRow PARAMETERS[] = {
    {"SHARPNESS", "Sharpness", "1.0", "0.0", "2.0", "0.05"},
    {"SCANLINE_WEIGHT", "Scanline Weight", "0.5", "0.0", "1.0", "0.01"},
    {"GAMMA_IN", "Input Gamma", "2.4", "1.0", "3.0", "0.1"},
    {"EDGE_STRENGTH", "Xbr - Edge Strength", "0.6", "0.0", "1.0", "0.1"},
    {"BLEND_LEVEL", "Blend Level", "0.0", "-0.25", "2.0", "0.05"},
    {"MASK_MODE", "Mask Mode", "1.0", "0.0", "3.0", "1.0"},
};

// The sizes of the uniform structs a pass reads: a texture size is divided by, so it
// keeps away from zero, and a frame count stays where a sine of it is well-conditioned.
struct SizeRange {
  // The first letter matters: packStructs takes a member starting with 'f' for a frame member,
  // which the earlier passes' structs lack.
  const char *member;
  double low;
  double high;
};
const SizeRange SIZE_RANGES[] = {{"video_size", 2, 16},
                                 {"texture_size", 2, 16},
                                 {"output_size", 2, 32},
                                 {"frame_count", 0, 100},
                                 {"frame_direction", -1, 1}};

// A, B, ..., Z, A1, B1, ...: the taps' names as the xBR family writes them.
std::string tapName(std::size_t index) {
  // Index 0 gives "A", 25 gives "Z", 26 gives "A1" and 39, the last of the 40 taps a program can
  // have, gives "N1".
  std::string name(1, static_cast<char>('A' + index % 26));
  if (index >= 26) name += std::to_string(index / 26);
  return name;
}

std::string joined(const std::vector<std::string> &items, const char *separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) text += (i > 0 ? separator : "") + items[i];
  return text;
}

// The lower edge of a smooth step between taps: a tap kept to [0, 0.5], so that the edges
// stay half a unit apart in every precision (a fixed edge saturates at 2, and a huge one
// absorbs the 0.5) and the step never divides by zero.
std::string smoothEdge(const std::string &tap) { return "(saturate(" + tap + ") * 0.5)"; }

// "float2(x, y)" of two texel offsets, y drawn first.
std::string offsetPair(Random &random) {
  // Each draw has its own statement because C++ does not fix the order in which the operands of +
  // are evaluated. Two draws inside one concatenation could swap between compilers, and a seed
  // would then name two programs. The same reason holds wherever an operand is drawn into a local
  // below.
  const std::string &y = random.pick(OFFSETS);
  const std::string &x = random.pick(OFFSETS);
  return "float2(" + x + ", " + y + ")";
}

bool isFloatKind(Kind kind) {
  return kind == Kind::FLOAT || kind == Kind::HALF || kind == Kind::FIXED;
}

} // namespace

// Equal widths and scalars go straight to convert; other widths pass through a random swizzle,
// which may narrow or widen. A float4 fitted to two lanes becomes something like "(text).xz". Only
// the swizzle path draws a random number here.
std::string Generator::fit(const std::string &text, int width, Type type) {
  const Type from{Kind::FLOAT, type.width};
  if (width == type.width) return convert(type, from, text);
  if (width == 1) return convert(type, {Kind::FLOAT, 1}, text);
  // The parentheses make the swizzle apply to the whole expression and not to its last operand.
  return convert(type, from, "(" + text + ")." + swizzle(random_, width, type.width));
}

// Gives an index that stays in 0 to size - 1: a constant, or a loop counter whose bound is known
// to fit. The size must be above zero.
std::string Generator::tableIndex(int size) {
  std::string index = std::to_string(random_.below(size));
  // Counters are tried from the outermost in, and a later success replaces the earlier choice. A
  // uniform bound is stored as 0 and skipped, since nothing here limits how far such a counter
  // runs.
  for (const auto &counter : counters_) {
    if (counter.second <= 0 || counter.second > size || !random_.chance(60)) continue;
    // The slack is how far the counter can be shifted without leaving the table. With size 7 and
    // bound 4 it is 3, so the furthest index is i + 3 with i at 3, which is 6. Testing the slack
    // first also keeps below() from getting a limit of 0.
    const int slack = size - counter.second;
    index = slack > 0 && random_.chance(30)
                ? counter.first + " + " + std::to_string(1 + random_.below(slack))
                : counter.first;
  }
  return index;
}

// Reads an array element or a matrix row, or multiplies a vector by the matrix, then brings the
// result to the wanted type. Without any table it falls back to an ordinary expression one level
// shallower.
std::string Generator::tableRead(Type type, int depth) {
  if (tables_.empty()) return expression(type, depth - 1);
  const Table &table = random_.pick(tables_);
  if (table.count > 0)
    return fit(table.name + "[" + tableIndex(table.count) + "]", table.width, type);
  const int order = table.width;
  // A product with a square matrix keeps the vector's width, so it is offered only where the
  // wanted width equals the order. Both operand orders are made, as they differ by a transpose.
  if (type.width == order && random_.chance(50)) {
    const std::string vector = expression({Kind::FLOAT, order}, depth - 1);
    return convert(type, {Kind::FLOAT, order},
                   random_.chance(50) ? "mul(" + table.name + ", " + vector + ")"
                                      : "mul(" + vector + ", " + table.name + ")");
  }
  // Indexing a matrix once gives a row of as many lanes as its order, so the order serves as both
  // the index limit and the width.
  return fit(table.name + "[" + tableIndex(order) + "]", order, type);
}

// Makes a texture read at computed coordinates and returns it as a plain float4 text, leaving any
// fitting to the caller. samplers_ must not be empty, because pick() takes a remainder by the
// list's size.
std::string Generator::packRead(int depth) {
  auto sub = [&](int width) { return expression({Kind::FLOAT, width}, depth - 1); };
  const std::string &sampler = random_.pick(samplers_);
  // The coordinate width follows the function: two lanes for a plain read, three for a projective
  // one that divides by the last, four where the last lane carries the level or the bias.
  switch (random_.below(4)) {
  case 0:
    return "tex2D(" + sampler + ", " + sub(2) + ")";
  case 1:
    return "tex2Dproj(" + sampler + ", " + sub(3) + ")";
  case 2:
    return "tex2Dlod(" + sampler + ", " + sub(4) + ")";
  default:
    return "tex2Dbias(" + sampler + ", " + sub(4) + ")";
  }
}

// Makes a read near the pixel, for example "tex2D(decal, VAR.texCoord + float2(-1.0, 0.5) * ps)",
// fitted to the type. Callers check texel_ first; packFragmentEntry sets it together with the
// samplers and coordinates picked here.
std::string Generator::tap(Type type) {
  const std::string &sampler = random_.pick(samplers_);
  std::string at = random_.pick(coordinates_);
  if (random_.chance(75)) at += " + " + offsetPair(random_) + " * " + texel_;
  return fit("tex2D(" + sampler + ", " + at + ")", 4, type);
}

std::string Generator::helperCall(Type type, int depth) {
  // Only helpers that return a float value can stand in an expression. eq gives booleans and is
  // left to shaderPackBool, while those writing through parameters are left to
  // shaderPackStatement. sample_at also needs the texel size, which the vertex entry does not set.
  std::vector<unsigned> usable;
  for (unsigned helper : {HELPER_DF, HELPER_C_DF, HELPER_WEIGHTED, HELPER_LUMA, HELPER_REDUCE4,
                          HELPER_MIN_MAX4, HELPER_SAMPLE, HELPER_SERIES})
    if ((helpers_ & helper) != 0 && (helper != HELPER_SAMPLE || (fragment_ && !texel_.empty())))
      usable.push_back(helper);
  if (usable.empty()) return expression(type, depth - 1);
  auto sub = [&](int width) { return expression({Kind::FLOAT, width}, depth - 1); };
  // Helpers with many parameters get leaves instead of nested expressions, which bounds the length
  // of the call. The loop also fixes the order of the draws.
  auto leaves = [&](int count, int width) {
    std::vector<std::string> items;
    for (int i = 0; i < count; ++i) items.push_back(floatLeaf(width));
    return joined(items, ", ");
  };
  switch (random_.pick(usable)) {
  case HELPER_DF: {
    // The right argument is drawn before the left one, although it is printed after it.
    const std::string right = sub(4);
    return fit("df(" + sub(4) + ", " + right + ")", 4, type);
  }
  case HELPER_C_DF: {
    const std::string right = sub(3);
    return fit("c_df(" + sub(3) + ", " + right + ")", 1, type);
  }
  case HELPER_WEIGHTED:
    return fit("weighted_distance(" + leaves(8, 4) + ")", 4, type);
  case HELPER_LUMA:
    return fit("luma(" + sub(3) + ")", 1, type);
  case HELPER_REDUCE4:
    return fit("reduce4(" + leaves(4, 3) + ")", 4, type);
  case HELPER_MIN_MAX4: {
    const std::string corners = leaves(4, 3);
    return fit(std::string(random_.chance(50) ? "min4(" : "max4(") + corners + ")", 3, type);
  }
  case HELPER_SAMPLE: {
    const std::string offset = offsetPair(random_);
    const std::string &at = random_.pick(coordinates_);
    return fit("sample_at(" + random_.pick(samplers_) + ", " + at + ", " + offset + " * " + texel_ +
                   ")",
               4, type);
  }
  default:
    // The clamp bounds the powers that series() builds: over 16 entries the last one is z to the
    // 31st, which would run to about two billion at z = 2 but stays within 1 here.
    return fit("series(clamp(" + sub(1) + ", -1.0, 1.0), " + seriesTable_ + ")", 1, type);
  }
}

// Expects a roll from 0 to SHADER_PACK_FLOAT_CASES - 1. Two of the six rolls go to taps, which
// become table reads where no texel size is set, as in the vertex entry.
std::string Generator::shaderPackFloat(Type type, int depth, int roll) {
  auto sub = [&](Type t) { return expression(t, depth - 1); };
  const Type scalar{type.kind, 1};
  switch (roll) {
  case 0:
  case 1:
    if (fragment_ && !texel_.empty()) return tap(type);
    return tableRead(type, depth);
  case 2:
    return tableRead(type, depth);
  case 3:
    return helperCall(type, depth);
  case 4: {
    // Between taps: a clamp to their range (anti-ringing), a choice by a step between two
    // measures, a smooth edge.
    const std::string a = expression(type, 0);
    // Both texts are held because each can be printed twice: taking min and max of the same pair
    // keeps the clamp's lower bound at or below its upper one, whichever value is larger.
    const std::string b = expression(type, 0);
    switch (random_.below(3)) {
    case 0:
      return "clamp(" + sub(type) + ", min(" + a + ", " + b + "), max(" + a + ", " + b + "))";
    case 1: {
      // The step's second argument is drawn first and held, so the sequence of draws does not rest
      // on how the concatenation is evaluated.
      const std::string edge = sub(scalar);
      return "lerp(" + a + ", " + b + ", step(" + sub(scalar) + ", " + edge + "))";
    }
    default: {
      const std::string edge = smoothEdge(a);
      return "smoothstep(" + edge + ", " + edge + " + " + convert(type, {Kind::FLOAT, 1}, "0.5") +
             ", " + sub(type) + ")";
    }
    }
  }
  // Roll 5 is also asked for directly by shaderPackStatement. The weights in lumaW add up to 1, so
  // scaled by 48 they add up to 48; without that table a random float3 takes their place.
  default: {
    // Four taps against one weight vector: the luma of each at once.
    const std::string weight =
        std::find_if(sources_.begin(), sources_.end(),
                     [](const Source &s) { return s.text == "lumaW"; }) != sources_.end()
            ? "lumaW * 48.0"
            : floatLeaf(3);
    std::vector<std::string> rows;
    for (int i = 0; i < 4; ++i) rows.push_back(floatLeaf(3));
    // Four float3 rows make a float4x3, so a float3 on its right gives four lanes and a float4 on
    // its left gives three.
    const std::string matrix = "float4x3(" + joined(rows, ", ") + ")";
    // A three-lane target takes the vector on the left, so the result already has its width. The
    // weight was drawn before this test and is simply not printed.
    if (type.width == 3) return fit("mul(" + floatLeaf(4) + ", " + matrix + ")", 3, type);
    return fit("mul(" + matrix + ", " + weight + ")", 4, type);
  }
  }
}

// Builds a condition with as many lanes as the type asks for. Roll 0 compares two distances; the
// other roll uses equality tests or helpers, depending on the width and on which helpers the
// program defines.
std::string Generator::shaderPackBool(Type type, int depth, int roll) {
  const int n = type.width;
  static const std::vector<std::string> orders = {" < ", " <= ", " > ", " >= "};
  if (roll == 0) {
    // The xBR family's edge rules: one distance of taps against another.
    const std::string a = floatLeaf(n), b = floatLeaf(n), c = floatLeaf(n), d = floatLeaf(n);
    // df takes and returns float4, so it fits only four lanes. The chance is drawn only when the
    // helper exists, which means the helper set also steers the random sequence.
    if (n == 4 && (helpers_ & HELPER_DF) != 0 && random_.chance(50))
      return "(df(" + a + ", " + b + ")" + random_.pick(orders) + "df(" + c + ", " + d + "))";
    return "(abs(" + a + " - " + b + ")" + random_.pick(orders) + "abs(" + c + " - " + d + "))";
  }
  // Four leaves and an order between them, drawn last to first.
  const auto compared = [&](const char *function) {
    // The function named must reduce two float3 to a scalar, as c_df and dot do, so the comparison
    // yields a single bool.
    const std::string d = floatLeaf(3), c = floatLeaf(3);
    const std::string &order = random_.pick(orders);
    const std::string b = floatLeaf(3);
    return "(" + std::string(function) + "(" + floatLeaf(3) + ", " + b + ")" + order + function +
           "(" + c + ", " + d + "))";
  };
  // Where eq exists, roll 1 at four lanes ends here and the mixed inequality at the end is not
  // reached.
  if (n == 4 && (helpers_ & HELPER_EQ) != 0) {
    const std::string b = floatLeaf(4);
    return "eq(" + floatLeaf(4) + ", " + b + ")";
  }
  // all, any and the scalar helpers collapse vectors to one bool, so they serve only a single-lane
  // condition.
  if (n == 1) {
    switch (random_.below(3)) {
    case 0: {
      const std::string b = floatLeaf(3);
      return "all(" + floatLeaf(3) + " == " + b + ")";
    }
    case 1: {
      const std::string b = floatLeaf(3);
      return "any(" + floatLeaf(3) + " != " + b + ")";
    }
    default:
      if ((helpers_ & HELPER_C_DF) != 0) return compared("c_df");
      if ((helpers_ & HELPER_LUMA) != 0) {
        const std::string b = floatLeaf(3);
        return "(luma(" + floatLeaf(3) + ") != luma(" + b + "))";
      }
      return compared("dot");
    }
  }
  // This is reached for two and three lanes, and for four without eq. One leaf is held against two
  // others, so its text must be drawn once and printed twice.
  const std::string e = floatLeaf(n);
  const std::string other = expression({Kind::FLOAT, n}, depth - 1);
  return "((" + e + " != " + floatLeaf(n) + ") && (" + e + " != " + other + "))";
}

// Picks a random variable of exactly this kind and width, or returns null, in which case nothing
// is drawn. The excluded variable is recognised by address, and the result points into variables_,
// so it must not be kept while that vector grows.
const Variable *Generator::variableOf(Type type, const Variable *besides) {
  std::vector<const Variable *> matching;
  for (const Variable &variable : variables_)
    if (variable.type.kind == type.kind && variable.type.width == type.width &&
        &variable != besides)
      matching.push_back(&variable);
  return matching.empty() ? nullptr : random_.pick(matching);
}

// Rolls run from 0 to 24: 0 to 5 make a kernel loop, 6 to 10 a weighted sum, 11 to 15 a helper
// call, 16 to 20 a clamp or blend, 21 to 24 a matrix product. A roll whose conditions fail falls
// through to a later branch, at the latest to the plain assignment.
GeneratedStatement Generator::shaderPackStatement(const Variable &target, int depth, int roll) {
  GeneratedStatement result;
  const bool floatTarget = isFloatKind(target.type.kind);
  const Type type = target.type;
  // The depth limit bounds the nesting of these loops. At depth 2 a float target falls on to the
  // weighted sum; an int or bool target falls on to the helper calls.
  if (roll < 6 && depth < 2 && floatTarget) {
    // A filter kernel: taps along a line, each weighted by its row of a table.
    const std::string counter = "i" + std::to_string(loopCount_++);
    // Matrices have count 0 and are left out. At least two elements are needed so that the bound
    // below is drawn from a range that is not empty.
    std::vector<const Table *> arrays;
    for (const Table &table : tables_)
      if (table.count >= 2) arrays.push_back(&table);
    const Table *kernel = !arrays.empty() && random_.chance(70) ? random_.pick(arrays) : nullptr;
    // With a table the bound lies between 2 and its count, so indexing by the plain counter stays
    // inside it. For a count of 5, below(4) gives 0 to 3 and the bound is 2 to 5. Without a table
    // it is 2 to 8.
    const int bound =
        kernel != nullptr ? 2 + random_.below(kernel->count - 1) : 2 + random_.below(7);
    result.text = "for (int " + counter + " = 0; " + counter + " < " + std::to_string(bound) +
                  "; " + counter + "++)";
    // The counter must be in scope before the sample and the body are made, so that they can read
    // it, and must leave scope once the body is done.
    counters_.emplace_back(counter, bound);
    std::string sample;
    if (fragment_ && !texel_.empty()) {
      // Integer division centres the taps on the pixel: a bound of 5 steps from -2 to 2, a bound
      // of 4 from -2 to 1.
      const std::string step = "float(" + counter + ") - " + std::to_string(bound / 2) + ".0";
      const std::string offset =
          random_.chance(50) ? "float2(" + step + ", 0.0)" : "float2(0.0, " + step + ")";
      const std::string &at = random_.pick(coordinates_);
      sample = fit("tex2D(" + random_.pick(samplers_) + ", " + at + " + " + offset + " * " + texel_ +
                       ")",
                   4, type);
    } else {
      sample = expression(type, 2);
    }
    // Without a table each term gets the same share, 1.0 / bound, so the loop adds the average of
    // its samples.
    const std::string weight = kernel != nullptr
                                   ? fit(kernel->name + "[" + counter + "]", kernel->width, type)
                                   : "(1.0 / " + std::to_string(bound) + ".0)";
    // The sum starts from whatever the target already holds, so earlier statements still affect
    // the result.
    GeneratedStatement accumulate;
    accumulate.text = target.name + " += " + sample + " * " + weight + ";";
    result.body.push_back(accumulate);
    // The extra statements are made while the counter is still in scope, so table reads in them
    // can be indexed by it.
    if (random_.chance(40)) {
      std::vector<GeneratedStatement> more = block(depth + 1);
      result.body.insert(result.body.end(), more.begin(), more.end());
    }
    counters_.pop_back();
    return result;
  }
  if (roll < 11 && floatTarget) {
    // A weighted sum of taps, as a blur or a scaler's kernel makes.
    const int terms = 3 + random_.below(6);
    std::vector<std::string> items;
    for (int i = 0; i < terms; ++i) {
      const std::string &weight = random_.pick(WEIGHTS);
      items.push_back(expression(type, 0) + " * " + weight);
    }
    result.text = target.name + " = (" + joined(items, " + ") + ");";
    return result;
  }
  // There is no test of the target's kind here, so int and bool targets with rolls below 11 arrive
  // too. The call writes to variables found by type, and the target itself may stay untouched.
  if (roll < 16) {
    // Helpers that write through out and inout parameters.
    std::vector<unsigned> usable;
    const Variable *first = variableOf({Kind::FLOAT, 4}, nullptr);
    // Leaving out the first variable keeps the two out arguments of sort2 distinct; one variable
    // in both places would leave its final value to the order of copying out. All four lookups
    // happen before it is known which helper is used.
    const Variable *second = variableOf({Kind::FLOAT, 4}, first);
    const Variable *colour = variableOf({Kind::FLOAT, 3}, nullptr);
    const Variable *weight = variableOf({Kind::FLOAT, 1}, nullptr);
    if ((helpers_ & HELPER_SORT2) != 0 && first != nullptr && second != nullptr)
      usable.push_back(HELPER_SORT2);
    if ((helpers_ & HELPER_BLEND) != 0 && colour != nullptr && weight != nullptr)
      usable.push_back(HELPER_BLEND);
    if ((helpers_ & HELPER_ACCUMULATE) != 0 && first != nullptr)
      usable.push_back(HELPER_ACCUMULATE);
    if (!usable.empty()) {
      switch (random_.pick(usable)) {
      case HELPER_SORT2: {
        const std::string b = floatLeaf(4);
        result.text = "sort2(" + floatLeaf(4) + ", " + b + ", " + first->name + ", " +
                      second->name + ");";
        break;
      }
      case HELPER_BLEND: {
        const std::string t = expression({Kind::FLOAT, 1}, 2);
        const std::string b = floatLeaf(3);
        result.text = colour->name + " = blend_w(" + floatLeaf(3) + ", " + b + ", " + t + ", " +
                      weight->name + ");";
        break;
      }
      default: {
        // The weight is drawn ahead of the expression, although it is the last argument.
        const std::string &w = random_.pick(WEIGHTS);
        result.text = "accumulate(" + first->name + ", " + expression({Kind::FLOAT, 4}, 2) + ", " +
                      w + ");";
        break;
      }
      }
      // With no usable helper this return is not reached, and the roll ends at the plain
      // assignment.
      return result;
    }
  }
  if (roll >= 16 && roll < 21 && floatTarget) {
    // Two leaves bound or blend the target's present value, so the statement depends on what the
    // earlier ones left in it.
    const std::string a = expression(type, 0);
    const std::string b = expression(type, 0);
    const Type scalar{type.kind, 1};
    switch (random_.below(3)) {
    case 0:
      result.text = target.name + " = clamp(" + target.name + ", min(" + a + ", " + b + "), max(" +
                    a + ", " + b + "));";
      break;
    case 1: {
      // The draws run blend factor, edge, then the step's second argument; the printed order is
      // different.
      const std::string t = expression(scalar, 0);
      const std::string edge = expression(scalar, 1);
      result.text = target.name + " = lerp(" + target.name + ", lerp(" + a + ", " + b + ", step(" +
                    expression(scalar, 1) + ", " + edge + ")), " + t + ");";
      break;
    }
    default: {
      const std::string edge = smoothEdge(a);
      result.text = target.name + " = smoothstep(" + edge + ", " + edge + " + " +
                    convert(type, {Kind::FLOAT, 1}, "0.5") + ", " + target.name + ");";
      break;
    }
    }
    return result;
  }
  // Only float targets of three or four lanes take the matrix product. Passing roll 5 selects that
  // production directly, and its operands are leaves, so the depth given has no effect.
  if (roll >= 21 && type.kind == Kind::FLOAT && type.width >= 3) {
    result.text = target.name + " = " + shaderPackFloat(type, 2, 5) + ";";
    return result;
  }
  // This catches every roll that found no fitting form, such as a half or two-lane target with a
  // roll above 20.
  result.text = target.name + " = " + expression(type, 3) + ";";
  return result;
}

// The interface and the declarations of a post-processing program, as drawn.
struct PackLayout {
  bool frames = false;       // IN has frame_count and frame_direction
  bool inputSampler = false; // IN has a texture_ of its own
  bool globalInput = false;  // IN is a global, not a parameter of the entries
  bool vertexDummy = false;  // the vertex entry takes an in_vertex VIN
  bool flat = false;         // the entries are joined by out parameters and inputs, not a struct
  bool globalMatrix = false; // modelViewProj is a global
  bool globalDecal = false;  // decal is a global
  std::string decal;         // its declaration
  // 0 returns a float4, 1 returns struct output, 2 writes oColor. It stays 0 in a vertex program.
  int output = 0;            // the fragment entry's colour: returned, in a struct, an out parameter
  std::string inputName;     // the fragment entry's struct parameter
  // Uniforms of earlier passes: the uniform's name and its struct's.
  std::vector<std::pair<std::string, std::string>> passes;
  std::vector<Varying> varyings;
  // What the vertex entry writes to t1, t2, ...
  std::vector<std::string> patterns;

  // Out parameters get an "o" and a capital, so "texCoord" becomes "oTexCoord" and does not clash
  // with the vertex input of the same name; otherwise the member of OUT is named.
  std::string vertexOut(const Varying &varying) const {
    return flat ? "o" + std::string(1, static_cast<char>(varying.name[0] - 'a' + 'A')) +
                      varying.name.substr(1)
                : "OUT." + varying.name;
  }
  std::string fragmentIn(const std::string &name) const {
    return flat ? name : inputName + "." + name;
  }
  // Lists the parameters of the fragment entry. Uniforms appear here only when they were not made
  // globals, so each is declared exactly once.
  std::vector<std::string> fragmentParameters(bool entry) const {
    std::vector<std::string> parameters;
    if (flat) {
      // The position is for the rasterizer and is not an input of the fragment entry. With a
      // joining struct it remains a member.
      for (const Varying &varying : varyings)
        if (varying.name != "position")
          parameters.push_back("float" + std::to_string(varying.width) + " " + varying.name +
                               " : " + varying.semantic);
    } else {
      parameters.push_back(inputName == "VAR" ? "in out_vertex VAR" : "out_vertex " + inputName);
    }
    if (!globalInput) parameters.push_back("uniform input IN");
    for (const auto &pass : passes)
      parameters.push_back("uniform " + pass.second + " " + pass.first);
    if (!globalDecal) parameters.push_back(decal);
    if (entry && output == 2) parameters.push_back("out float4 oColor : COLOR");
    return parameters;
  }
  // Passing false gives the plain returning form, used for the small fragment entry that
  // accompanies a vertex program.
  std::string fragmentHead(bool entry) const {
    // The COLOR semantic follows the parameter list for the two returning forms; the void form
    // carries it on oColor instead.
    const int form = entry ? output : 0;
    return std::string(form == 0   ? "float4"
                       : form == 1 ? "output"
                                   : "void") +
           " main_fragment(" + joined(fragmentParameters(entry), ", ") + ")" +
           (form == 2 ? "" : " : COLOR") + "\n{\n";
  }
  // The end of the fragment entry, which gives `colour`.
  std::string giveColour(const std::string &colour) const {
    // The form must match the one fragmentHead chose, since the text closes the same function.
    if (output == 0) return "  return " + colour + ";\n}\n";
    if (output == 1) return "  output OUT;\n  OUT.color = " + colour + ";\n  return OUT;\n}\n";
    return "  oColor = " + colour + ";\n}\n";
  }
};

std::string Generator::packParameters(GeneratedProgram &program) {
  // A host sets the parameters as uniforms when it defines PARAMETER_UNIFORM; the compiler
  // warns of the pragma and ignores it.
  const int count = random_.below(4);
  const bool uniformParameters = random_.chance(50);
  std::vector<int> rows;
  for (int i = 0; i < count; ++i) {
    // Up to three rows are drawn, and a repeat is dropped because its name would be declared
    // twice. Three draws can therefore leave fewer parameters.
    const int row = random_.below(static_cast<int>(std::size(PARAMETERS)));
    if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
  }
  std::string pragmas;
  std::string guards;
  for (int row : rows) {
    const ParameterRow &p = PARAMETERS[row];
    pragmas += std::string("#pragma parameter ") + p.name + " \"" + p.text + "\" " + p.initial +
               " " + p.low + " " + p.high + " " + p.step + "\n";
    guards += std::string("#ifdef PARAMETER_UNIFORM\nuniform float ") + p.name +
              ";\n#else\n#define " + p.name + " " + p.initial + "\n#endif\n";
    // Only a real uniform is given an input range; in the other form the name is a macro for its
    // initial value and the host has nothing to set.
    if (uniformParameters)
      program.inputRanges.push_back(
          {std::string("uniform ") + p.name, std::stod(p.low), std::stod(p.high)});
    sources_.push_back({p.name, 1});
  }
  // The define has to come before the guards, as their #ifdef is resolved in file order. Without
  // it each name expands to its initial value, for instance SHARPNESS to 1.0.
  if (uniformParameters && !rows.empty()) pragmas += "#define PARAMETER_UNIFORM\n";
  return pragmas + guards;
}

// Writes the struct declarations and records in the layout what the later steps must agree on: the
// passes, the varyings and the vertex patterns. fragment_ must be set first, because it decides
// how many coordinates are drawn.
std::string Generator::packStructs(GeneratedProgram &program, PackLayout &layout) {
  // The uniform structs of a pass: its own sizes and frame count, and earlier passes' sizes
  // with their textures, the sampler anywhere among the members.
  layout.frames = random_.chance(70);
  layout.inputSampler = random_.chance(20);
  std::string text =
      "struct input\n{\n  float2 video_size;\n  float2 texture_size;\n  float2 output_size;\n";
  if (layout.frames) text += "  float frame_count;\n  float frame_direction;\n";
  if (layout.inputSampler) text += "  sampler2D texture_;\n";
  text += "};\n";
  layout.globalInput = random_.chance(20);
  const int passCount = random_.below(3);
  for (int i = 0; i < passCount; ++i) {
    const std::string structure = i == 0 ? "prev" : "orig";
    layout.passes.emplace_back(i == 0 ? "PASSPREV3" : "ORIG", structure);
    std::vector<std::string> members = {"  float2 video_size;\n", "  float2 texture_size;\n",
                                        "  float2 output_size;\n"};
    const std::string unit = random_.chance(50) ? " : TEXUNIT" + std::to_string(1 + i) : "";
    // Three members leave four insertion points, 0 to 3, the last being the end of the list. The
    // units given are 1 for the first pass and 2 for the second, beside unit 0 on decal.
    members.insert(members.begin() + random_.below(4), "  sampler2D texture_" + unit + ";\n");
    text += "struct " + structure + "\n{\n" + joined(members, "") + "};\n";
  }
  layout.vertexDummy = random_.chance(30);
  if (layout.vertexDummy) text += "struct in_vertex\n{\n  bool dummy;\n};\n";
  // Each size gets a range for IN and one for every earlier pass, under the key by which the
  // checks name the uniform.
  for (const SizeRange &range : SIZE_RANGES) {
    const bool frame = range.member[0] == 'f';
    if (!layout.frames && frame) continue;
    program.inputRanges.push_back(
        {std::string("uniform IN.") + range.member, range.low, range.high});
    for (const auto &pass : layout.passes)
      if (!frame)
        program.inputRanges.push_back(
            {"uniform " + pass.first + "." + range.member, range.low, range.high});
  }

  // What joins the entries: the vertex entry's struct or out parameters, the fragment
  // entry's struct or inputs.
  layout.varyings = {{"position", 4, "POSITION"}};
  // A fragment program has 0 to 7 extra coordinates, so the highest semantic is TEXCOORD7; a
  // vertex program has 0 to 4.
  const int texCount = random_.below(fragment_ ? 8 : 5);
  const bool colourFirst = random_.chance(30);
  // A vertex program without extra coordinates is given a colour regardless, so that at least one
  // output has four lanes. With texCoord alone, the folds would drop the z and w lanes of its
  // variables.
  const bool colour = random_.chance(70) || (!fragment_ && texCount == 0);
  if (colour && colourFirst) layout.varyings.push_back({"color", 4, "COLOR"});
  layout.varyings.push_back({"texCoord", 2, "TEXCOORD0"});
  // Numbering starts at 1 because texCoord holds TEXCOORD0. The number in the name also finds the
  // matching pattern later.
  for (int i = 1; i <= texCount; ++i)
    layout.varyings.push_back({"t" + std::to_string(i), 4, "TEXCOORD" + std::to_string(i)});
  if (colour && !colourFirst) layout.varyings.push_back({"color", 4, "COLOR"});
  layout.flat = random_.chance(25);
  if (!layout.flat) {
    text += "struct out_vertex\n{\n";
    for (const Varying &varying : layout.varyings)
      text += "  float" + std::to_string(varying.width) + " " + varying.name + " : " +
              varying.semantic + ";\n";
    text += "};\n";
  }
  // Where the vertex entry puts each texture coordinate: texel steps around the centre.
  auto offsets = [&](int count) {
    // Used once in a concatenation below, or twice with one call held first.
    std::vector<std::string> items;
    for (int k = 0; k < count; ++k) items.push_back(random_.pick(OFFSETS));
    return joined(items, ", ");
  };
  // The patterns are filled in the order of t1, t2 and so on, one for each. Their text refers to
  // texCoord and ps, both of which the vertex entry has in scope.
  for (int i = 1; i <= texCount; ++i) {
    switch (random_.below(3)) {
    case 0:
      layout.patterns.push_back("texCoord.xxxy + float4(" + offsets(4) + ") * ps.xxxy");
      break;
    case 1:
      layout.patterns.push_back("texCoord.xyyy + float4(" + offsets(4) + ") * ps.xyyy");
      break;
    default: {
      const std::string second = offsets(2);
      layout.patterns.push_back("float4(texCoord + float2(" + offsets(2) +
                                ") * ps, texCoord + float2(" + second + ") * ps)");
      break;
    }
    }
  }
  return text;
}

// Declares up to three tables and records their shapes in tables_, which the index and width
// choices rely on. The numbered names keep them distinct whatever kinds are drawn.
std::string Generator::packTables() {
  // Filter weights, kernels and colour matrices.
  static const std::vector<std::string> qualifiers = {"static const", "const static", "static"};
  std::string text;
  const int count = random_.below(4);
  for (int i = 0; i < count; ++i) {
    switch (random_.below(3)) {
    case 0: {
      static const std::vector<int> sizes = {3, 5, 7, 9, 12, 16, 25};
      const int size = random_.pick(sizes);
      const std::string name = "weights" + std::to_string(i);
      std::vector<std::string> values;
      for (int k = 0; k < size; ++k) values.push_back(random_.pick(WEIGHTS));
      // A table of 25 has its size printed as the expression "24 + 1", while the recorded count
      // remains 25.
      text += random_.pick(qualifiers) + " float " + name + "[" +
              (size == 25 ? std::string("24 + 1") : std::to_string(size)) + "] = { " +
              joined(values, ", ") + " };\n";
      tables_.push_back({name, size, 1});
      break;
    }
    case 1: {
      const int width = 2 + random_.below(3);
      const int size = 2 + random_.below(7);
      const std::string name = "kernel" + std::to_string(i);
      const std::string element = "float" + std::to_string(width);
      std::vector<std::string> rows;
      for (int k = 0; k < size; ++k) {
        std::vector<std::string> lanes;
        for (int l = 0; l < width; ++l)
          lanes.push_back(random_.chance(50) ? random_.pick(WEIGHTS) : random_.pick(OFFSETS));
        rows.push_back(element + "(" + joined(lanes, ", ") + ")");
      }
      text += random_.pick(qualifiers) + " " + element + " " + name + "[" + std::to_string(size) +
              "] = { " + joined(rows, ", ") + " };\n";
      tables_.push_back({name, size, width});
      break;
    }
    default: {
      // The order is 3 or 4, so 9 or 16 values are drawn, printed either through a constructor or
      // as a brace list.
      const int order = 3 + random_.below(2);
      const std::string name = "matrix" + std::to_string(i);
      const std::string matrix = "float" + std::to_string(order) + "x" + std::to_string(order);
      std::vector<std::string> values;
      for (int k = 0; k < order * order; ++k) values.push_back(random_.pick(WEIGHTS));
      const std::string initial = random_.chance(70) ? matrix + "(" + joined(values, ", ") + ")"
                                                     : "{ " + joined(values, ", ") + " }";
      text += random_.pick(qualifiers) + " " + matrix + " " + name + " = " + initial + ";\n";
      // A count of 0 marks the entry as a matrix; readers then use its width as the order.
      tables_.push_back({name, 0, order});
      break;
    }
    }
  }
  if (random_.chance(50)) {
    text += "static const float3 lumaW = float3(0.2126, 0.7152, 0.0722);\n";
    // Other steps look this name up among the sources to learn whether the constant was declared,
    // so the text must stay exactly "lumaW".
    sources_.push_back({"lumaW", 3});
  }
  return text;
}

// Must follow packStructs, since a global IN uses struct input and depends on the choice made
// there. It also settles the rest of the layout that the entries' heads read.
std::string Generator::packUniforms(PackLayout &layout) {
  std::string text =
      "uniform float4 u0;\nuniform float4 u1;\nuniform float3x3 um3;\nuniform float4x4 um4;\n"
      "uniform float4 ua[4];\nuniform int un;\n";
  layout.globalMatrix = random_.chance(70);
  if (layout.globalMatrix) text += "uniform float4x4 modelViewProj;\n";
  layout.globalDecal = random_.chance(70);
  // The text has no semicolon, because it serves both as a global and as an entry parameter.
  layout.decal = std::string("uniform sampler2D decal") + (random_.chance(80) ? " : TEXUNIT0" : "");
  if (layout.globalDecal) text += layout.decal + ";\n";
  if (layout.globalInput) text += "uniform input IN;\n";
  layout.output = fragment_ ? random_.below(3) : 0;
  if (layout.output == 1) text += "struct output\n{\n  float4 color : COLOR;\n};\n";
  layout.inputName = random_.chance(50) ? "VAR" : "VOUT";
  return text;
}

// Draws the set of helpers and then prints them in a fixed order. A helper that is printed need
// not be called by any statement.
std::string Generator::packHelpers() {
  for (int bit = 0; bit < HELPER_COUNT; ++bit)
    if (random_.chance(35)) helpers_ |= 1u << bit;
  // The first scalar array of at most 16 entries is taken, so one of 25 does not qualify. Vector
  // arrays and matrices are ruled out by their width and count.
  for (const Table &table : tables_)
    if (table.count > 0 && table.width == 1 && table.count <= 16 && seriesTable_.empty()) {
      seriesTable_ = table.name;
      seriesSize_ = table.count;
    }
  // The bit is cleared after all of them were drawn, so a missing table does not shift the random
  // sequence.
  if (seriesTable_.empty()) helpers_ &= ~static_cast<unsigned>(HELPER_SERIES);
  const bool luma = std::any_of(sources_.begin(), sources_.end(),
                                [](const Source &s) { return s.text == "lumaW"; });
  std::string text;
  if ((helpers_ & HELPER_DF) != 0)
    text += "float4 df(float4 A, float4 B)\n{\n  return float4(abs(A - B));\n}\n";
  if ((helpers_ & HELPER_C_DF) != 0)
    text += "float c_df(float3 c1, float3 c2)\n{\n  float3 d = abs(c1 - c2);\n  return d.r + d.g + "
            "d.b;\n}\n";
  if ((helpers_ & HELPER_EQ) != 0)
    text += "bool4 eq(float4 A, float4 B)\n{\n  return (abs(A - B) < float4(0.25, 0.25, 0.25, "
            "0.25));\n}\n";
  if ((helpers_ & HELPER_WEIGHTED) != 0)
    text += "float4 weighted_distance(float4 a, float4 b, float4 c, float4 d, float4 e, float4 f, "
            "float4 g, "
            "float4 h)\n{\n  return (abs(a - b) + abs(a - c) + abs(d - e) + abs(d - f) + 4.0 * "
            "abs(g - h));\n}\n";
  if ((helpers_ & HELPER_LUMA) != 0)
    text += std::string("float luma(float3 c)\n{\n  return dot(c, ") +
            (luma ? "lumaW" : "float3(0.299, 0.587, 0.114)") + ");\n}\n";
  if ((helpers_ & HELPER_REDUCE4) != 0)
    text += "float4 reduce4(float3 A, float3 B, float3 C, float3 D)\n{\n"
            "  return mul(float4x3(A, B, C, D), float3(16.0, 4.0, 1.0));\n}\n";
  if ((helpers_ & HELPER_MIN_MAX4) != 0)
    text += "float3 min4(float3 a, float3 b, float3 c, float3 d)\n{\n  return min(a, min(b, min(c, "
            "d)));\n}\n"
            "float3 max4(float3 a, float3 b, float3 c, float3 d)\n{\n  return max(a, max(b, max(c, "
            "d)));\n}\n";
  if ((helpers_ & HELPER_SORT2) != 0)
    text += "void sort2(float4 a, float4 b, out float4 lo, out float4 hi)\n{\n  lo = min(a, b);\n"
            "  hi = max(a, b);\n}\n";
  if ((helpers_ & HELPER_BLEND) != 0)
    text += "float3 blend_w(float3 a, float3 b, float t, out float w)\n{\n  w = saturate(t);\n"
            "  return lerp(a, b, w);\n}\n";
  if ((helpers_ & HELPER_ACCUMULATE) != 0)
    text += "void accumulate(inout float4 sum, float4 x, float w)\n{\n  sum += x * w;\n}\n";
  if ((helpers_ & HELPER_SAMPLE) != 0)
    text +=
        "float4 sample_at(sampler2D s, float2 uv, float2 d)\n{\n  return tex2D(s, uv + d);\n}\n";
  if ((helpers_ & HELPER_SERIES) != 0) {
    // A series over a table handed as an array parameter, as LCD programs integrate.
    const std::string size = std::to_string(seriesSize_);
    text += "float series(float z, float c[" + size +
            "])\n{\n  float zn = z;\n  float r = 0.0;\n"
            "  for (int i = 0; i < " +
            size +
            "; i++) {\n    r += zn * c[i];\n    zn *= z * z;\n  }\n"
            "  return r;\n}\n";
  }
  return text;
}

void Generator::packVertexEntry(GeneratedProgram &program, const PackLayout &layout,
                                const std::string &vertexHead, const std::string &vertexOutputs,
                                const std::string &vertexTail) {
  // These are the names the random expressions may read in this entry: its inputs, the globals and
  // the local ps that its head declares. Samplers, coordinates and texel_ remain unset, which
  // turns the tap productions off.
  sources_.insert(sources_.end(), {{"position", 4},
                                   {"color", 4},
                                   {"texCoord", 2},
                                   {"IN.video_size", 2},
                                   {"IN.texture_size", 2},
                                   {"IN.output_size", 2},
                                   {"u0", 4},
                                   {"u1", 4},
                                   {"ps", 2}});
  if (layout.frames) sources_.push_back({"IN.frame_count", 1});
  std::string &p = program.prologue;
  p += vertexHead;
  // The local array and matrix are declared before the random variables, and the epilogue reads
  // both, so they influence an output.
  p += "  float4 arr[4];\n  arr[0] = position; arr[1] = color; arr[2] = u0; arr[3] = "
       "float4(texCoord, ps);\n"
       "  float3x3 lm = um3;\n";
  declareVariables(p, 3 + random_.below(4));
  // The statements stay apart from the prologue, which holds every declaration they use, so that
  // any of them can be dropped.
  program.statements = block(0);
  const int more = 2 + random_.below(6);
  for (int i = 0; i < more; ++i) program.statements.push_back(statement(0));

  // The variables fold into the colour and the texture coordinates beside what they carry.
  std::string &e = program.epilogue;
  // The plain assignments must come first, as the folds that follow add to the outputs with +=.
  e += vertexOutputs;
  // The position is left out so that the folds do not move the vertex. The list is not empty,
  // since texCoord is among the varyings in every layout.
  std::vector<const Varying *> folds;
  for (const Varying &varying : layout.varyings)
    if (varying.name != "position") folds.push_back(&varying);
  e += "  " + layout.vertexOut(*folds.front()) + " += (arr[2] + float4(lm[0], 0.0))" +
       (folds.front()->width == 2 ? ".xy" : "") + " * 0.125;\n";
  for (std::size_t i = 0; i < variables_.size(); ++i) {
    const Varying &fold = *random_.pick(folds);
    // The factors run 1, 1/2, 1/4 down to 1/32 and then start again. Eight characters hold the
    // smallest exactly, as "0.031250".
    e += "  " + layout.vertexOut(fold) + " += " + padToFloat4(variables_[i]) +
         (fold.width == 2 ? ".xy" : "") + " * " +
         std::to_string(1.0 / (1 << (i % 6))).substr(0, 8) + ";\n";
  }
  e += vertexTail;
  // The accompanying fragment entry only samples decal, but its parameters use the same layout, so
  // the file still holds a matching pair.
  e += layout.fragmentHead(false) + "  return tex2D(decal, " + layout.fragmentIn("texCoord") +
       ");\n}\n";
}

void Generator::packFragmentEntry(GeneratedProgram &program, const PackLayout &layout) {
  // The statements sit in the entry, or in a helper the entry hands its inputs, samplers
  // and an out parameter to, as most of the packs' programs do.
  const bool inHelper = random_.chance(40);
  const bool extra = inHelper && random_.chance(50);
  std::vector<std::string> helperParameters;
  std::vector<std::string> helperArguments;
  // Adding the parameter and its argument together keeps the call in step with the helper's
  // declaration.
  auto hand = [&](const std::string &parameter, const std::string &argument) {
    helperParameters.push_back(parameter);
    helperArguments.push_back(argument);
  };
  std::string texelSize = "IN.texture_size";
  if (inHelper) {
    // Inside the helper IN may not be visible, since it can be a parameter of the entry. The sizes
    // are handed over by value, and only names in scope there join the sources.
    texelSize = "texture_size";
    hand("float2 texture_size", "IN.texture_size");
    hand("float2 video_size", "IN.video_size");
    sources_.insert(sources_.end(), {{"texture_size", 2}, {"video_size", 2}});
    if (layout.frames) {
      hand("float frame_count", "IN.frame_count");
      sources_.push_back({"frame_count", 1});
    }
  } else {
    sources_.insert(sources_.end(),
                    {{"IN.video_size", 2}, {"IN.texture_size", 2}, {"IN.output_size", 2}});
    if (layout.frames) sources_.push_back({"IN.frame_count", 1});
    for (const auto &pass : layout.passes)
      sources_.insert(sources_.end(),
                      {{pass.first + ".video_size", 2}, {pass.first + ".texture_size", 2}});
  }
  for (const Varying &varying : layout.varyings) {
    if (varying.name == "position") continue;
    std::string name = layout.fragmentIn(varying.name);
    if (inHelper) {
      hand("float" + std::to_string(varying.width) + " " + varying.name, name);
      name = varying.name;
    }
    sources_.push_back({name, varying.width});
    // texCoord comes before the numbered coordinates, so it is coordinates_.front(). Each
    // four-lane coordinate adds two random pairs of lanes, and the colour adds none.
    if (varying.name == "texCoord")
      coordinates_.push_back(name);
    else if (varying.name != "color")
      for (int k = 0; k < 2; ++k) coordinates_.push_back(name + "." + swizzle(random_, 4, 2));
  }
  // decal comes first, so samplers_.front() is the main texture, under its own name or as "s_p" in
  // the helper.
  std::vector<std::string> samplers = {"decal"};
  if (layout.inputSampler) samplers.push_back("IN.texture_");
  for (const auto &pass : layout.passes) samplers.push_back(pass.first + ".texture_");
  for (std::size_t i = 0; i < samplers.size(); ++i) {
    if (inHelper) {
      const std::string name = i == 0 ? "s_p" : "s_" + std::to_string(i);
      hand("sampler2D " + name, samplers[i]);
      samplers_.push_back(name);
    } else {
      samplers_.push_back(samplers[i]);
    }
  }
  if (extra) hand("out float4 extra", "extra");
  sources_.insert(sources_.end(), {{"u0", 4}, {"u1", 4}, {"ps", 2}});
  // Setting this enables the taps in expressions and statements, so the samplers and coordinates
  // have to be complete by now.
  texel_ = "ps";

  std::string &p = program.prologue;
  p += inHelper ? "float4 shade(" + joined(helperParameters, ", ") + ")\n{\n"
                : layout.fragmentHead(true);
  // The declared ranges keep each texture size between 2 and 16, so ps lies between 1/16 and 1/2.
  p += "  float2 ps = 1.0 / " + texelSize + ";\n";
  // The taps: 8 to 40 reads around the pixel, at the coordinates the vertex entry made or
  // at texel steps from them.
  const int taps = random_.chance(60) ? 8 + random_.below(9) : 17 + random_.below(24);
  for (int i = 0; i < taps; ++i) {
    const int width = random_.chance(60) ? 3 : 4;
    // Most taps read the main texture, and the rest pick among all samplers, which includes the
    // main one again.
    const std::string &sampler = random_.chance(80) ? samplers_.front() : random_.pick(samplers_);
    std::string at = random_.pick(coordinates_);
    if (random_.chance(50)) at += " + " + offsetPair(random_) + " * ps";
    std::string read = "tex2D(" + sampler + ", " + at + ")";
    if (width == 3) read += random_.chance(50) ? ".rgb" : ".xyz";
    // The power is drawn only for three-lane reads, as its exponent is a float3.
    if (width == 3 && random_.chance(15)) read = "pow(" + read + ", float3(2.4, 2.4, 2.4))";
    // The name follows from the number of variables so far, so the taps must be added before any
    // others.
    const std::string name = tapName(variables_.size());
    variables_.push_back({name, {Kind::FLOAT, width}});
    p += "  float" + std::to_string(width) + " " + name + " = " + read + ";\n";
  }
  // Recorded before the random variables are added; the epilogue uses it to weight the two groups
  // differently.
  tapCount_ = variables_.size();
  // Ends up as the last four-lane varying. A program without colour or extra coordinates has none
  // and keeps the value built from ps.
  std::string wide = "float4(ps, ps)";
  for (const Source &source : sources_)
    if (source.width == 4 && source.text != "u0" && source.text != "u1") wide = source.text;
  // All four elements are assigned, so indexing the array in the statements reads no undefined
  // value.
  p += "  float4 arr[4];\n  arr[0] = float4(" + coordinates_.front() +
       ", ps); arr[1] = u1; arr[2] = u0; arr[3] = " + wide + ";\n  float3x3 lm = um3;\n";
  declareVariables(p, 3 + random_.below(4));
  program.statements = block(0);
  const int more = 3 + random_.below(8);
  for (int i = 0; i < more; ++i) program.statements.push_back(statement(0));

  std::string &e = program.epilogue;
  // Starting from the local array and matrix carries writes to them into the colour.
  e += "  float4 result = arr[1] * 0.0625 + float4(lm[2], 0.0);\n";
  // Each tap is folded in with even odds, so some reach the colour only through statements that
  // use them.
  for (std::size_t i = 0; i < tapCount_; ++i)
    if (random_.chance(50))
      e += "  result += " + padToFloat4(variables_[i]) + " * " + random_.pick(WEIGHTS) + ";\n";
  // All the other variables are folded in, halving the weight each time from 1. At most six are
  // declared, so the smallest weight is 1/32.
  for (std::size_t i = tapCount_; i < variables_.size(); ++i)
    e += "  result += " + padToFloat4(variables_[i]) + " * " +
         std::to_string(1.0 / (1 << (i - tapCount_))).substr(0, 8) + ";\n";
  if (!inHelper) {
    e += layout.giveColour("result");
    return;
  }
  // The out parameter must be written before the return, because the entry adds it to the colour.
  if (extra) e += "  extra = " + padToFloat4(variables_.back()) + " * 0.5 + arr[3];\n";
  e += "  return result;\n}\n";
  e += layout.fragmentHead(true);
  // The entry needs its own variable of this name before the call, as the argument list refers to
  // it as "extra".
  if (extra) e += "  float4 extra;\n";
  e += "  float4 shaded = shade(" + joined(helperArguments, ", ") + ");\n";
  e += layout.giveColour(extra ? "shaded + extra * 0.25" : "shaded");
}

// Draws the declarations in the order the program needs them: structs before the uniforms that use
// them, tables before the helpers that refer to lumaW or take a table's size. Every step also
// advances the same random sequence, so swapping two changes the programs.
void Generator::runShaderPack(GeneratedProgram &program) {
  shaderPack_ = true;
  // Two programs in three test the fragment entry. This comes before the other steps because
  // several of them read fragment_.
  fragment_ = random_.below(3) != 0;
  program.fragment = fragment_;
  program.entry = fragment_ ? "main_fragment" : "main_vertex";
  PackLayout layout;
  std::string &p = program.prologue;
  p = "// generated program, seed " + std::to_string(program.seed) + "\n";
  p += packParameters(program);
  p += packStructs(program, layout);
  p += packTables();
  p += packUniforms(layout);
  p += packHelpers();

  // The vertex entry, which a fragment program holds too (the packs keep both in a file).
  std::vector<std::string> parameters = {"float4 position : POSITION", "float4 color : COLOR",
                                         "float2 texCoord : TEXCOORD0"};
  if (!layout.globalMatrix) parameters.push_back("uniform float4x4 modelViewProj");
  if (!layout.globalInput)
    parameters.insert(random_.chance(50) ? parameters.begin() : parameters.end(),
                      "uniform input IN");
  if (layout.vertexDummy) parameters.insert(parameters.begin(), "in_vertex VIN");
  // In the flat form the outputs become trailing out parameters with the semantics the struct
  // would have had.
  if (layout.flat)
    for (const Varying &varying : layout.varyings)
      parameters.push_back("out float" + std::to_string(varying.width) + " " +
                           layout.vertexOut(varying) + " : " + varying.semantic);
  const std::string vertexHead = std::string(layout.flat ? "void" : "out_vertex") +
                                 " main_vertex(" + joined(parameters, ", ") + ")\n{\n" +
                                 (layout.flat ? "" : "  out_vertex OUT;\n") +
                                 "  float2 ps = 1.0 / IN.texture_size;\n";
  std::string vertexOutputs;
  for (const Varying &varying : layout.varyings) {
    // Colour and texCoord are copied from the vertex inputs of the same name. For "t3" the number
    // is parsed from the name and selects patterns[2].
    std::string value = varying.name;
    if (varying.name == "position")
      value = "mul(modelViewProj, position)";
    else if (varying.name[0] == 't' && varying.name != "texCoord")
      value = layout.patterns[static_cast<std::size_t>(std::stoi(varying.name.substr(1)) - 1)];
    vertexOutputs += "  " + layout.vertexOut(varying) + " = " + value + ";\n";
  }
  const std::string vertexTail = std::string(layout.flat ? "" : "  return OUT;\n") + "}\n";
  // A vertex program puts its random statements between the head and the outputs, so the three
  // parts are passed separately.
  if (!fragment_) {
    packVertexEntry(program, layout, vertexHead, vertexOutputs, vertexTail);
    return;
  }
  // In a fragment program the whole vertex entry belongs to the prologue, before the fragment
  // entry that is under test.
  p += vertexHead + vertexOutputs + vertexTail;
  packFragmentEntry(program, layout);
}

} // namespace vorna::testing::generator

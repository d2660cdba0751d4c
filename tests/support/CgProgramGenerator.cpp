// The random Cg program generator and its reducer. Expressions are built for a wanted type
// from the productions that can give it; every production keeps the operands in a range
// where the program has a defined result on most inputs (divisors kept away from zero,
// logarithms of positive values), so that a difference between two runs is a fault of
// the compiler, not of the program. The post-processing shape (CgShaderPackShape.cpp) adds
// its own leaves, productions and statements to the same generator. A production draws one
// random number, or one subexpression, per statement: the operands of one expression are
// evaluated in an order each compiler chooses, and a seed must make the same program under
// every compiler. Where an expression once drew several, the later operand is drawn first,
// as the programs of the seeds were made.
#include "support/CgProgramGeneratorInternal.h"

#include <cctype>
#include <cstdint>

namespace vorna::testing {

namespace generator {

// Builds random Cg programs from a seed, prints them, and shrinks one while a caller's check
// holds. generateCgProgram runs a Generator, which writes prologue and epilogue as text and the
// statements between them as a tree; statement asks expression for typed text, which dispatches by
// kind and recurses with falling depth down to leaf. The methods share one random stream, the
// variables with visible_, and the open loop counters, so an added or reordered draw changes the
// programs that seeds make. reduceCgProgram edits the statement tree first, then the lines of the
// two text parts.
const char *kindName(Kind kind) {
  switch (kind) {
  case Kind::FLOAT:
    return "float";
  case Kind::HALF:
    return "half";
  case Kind::FIXED:
    return "fixed";
  case Kind::INT:
    return "int";
  case Kind::BOOL:
    return "bool";
  }
  return "float";
}

// Lanes are drawn independently and may repeat, so the result can be wider than the source: 4
// lanes from a width of 2 can be read, but would not do as a write mask.
std::string swizzle(Random &random, int sourceWidth, int width) {
  std::string text;
  for (int i = 0; i < width; ++i) text += LANES[random.below(sourceWidth)];
  return text;
}

// A vector becomes a constructor with one drawn value per lane, such as float3(0.5, 1.0, -2.0). A
// scalar half or fixed is wrapped too, as in half(0.5), because a bare number would not carry that
// kind.
std::string Generator::literal(Type type) {
  static const std::vector<std::string> floats = {"0.0",  "0.5",   "1.0",  "-2.0",
                                                  "3.25", "0.125", "-0.75"};
  static const std::vector<std::string> ints = {"0", "1", "-1", "2", "3", "-5", "7"};
  std::string text = type.width > 1 ? type.name() + "(" : "";
  for (int i = 0; i < type.width; ++i) {
    if (i > 0) text += ", ";
    if (type.kind == Kind::BOOL)
      text += random_.chance(50) ? "true" : "false";
    else if (type.kind == Kind::INT)
      text += random_.pick(ints);
    else
      text += random_.pick(floats);
  }
  if (type.width > 1)
    text += ")";
  else if (type.kind != Kind::FLOAT && type.kind != Kind::INT && type.kind != Kind::BOOL)
    text = type.name() + "(" + text + ")";
  return text;
}

// Equal types return the text unchanged. Conversions to or from bool draw literals and so advance
// the random stream; the numeric ones draw nothing. In this file the source width is either 1 or
// the target's width.
std::string Generator::convert(Type to, Type from, const std::string &text) {
  if (to.kind == from.kind && to.width == from.width) return text;
  if (to.kind == Kind::BOOL) return "(" + text + " != " + literal(from) + ")";
  if (from.kind == Kind::BOOL) {
    const std::string otherwise = literal(to);
    return "(" + text + " ? " + literal(to) + " : " + otherwise + ")";
  }
  if (from.width == 1 && to.width > 1) {
    // A scalar fills every lane; the constructor takes one coefficient per lane.
    std::string lanes = text;
    for (int i = 1; i < to.width; ++i) lanes += ", " + text;
    return to.name() + "(" + lanes + ")";
  }
  return to.name() + "(" + text + ")";
}

// Collects the variables readable as this type, then rolls 0 to 9: 0 to 2 takes one of the
// program's sources, 3 a literal, 4 to 9 a collected variable. With nothing collected a source is
// taken whatever the roll. An open loop counter may be returned before any of this, except for
// bool.
std::string Generator::leaf(Type type) {
  std::vector<std::string> options;
  if (!counters_.empty() && type.kind != Kind::BOOL && random_.chance(30)) {
    const std::string counter = random_.pick(counters_).first;
    return type.width == 1 && type.kind == Kind::INT ? counter
                                                     : convert(type, {Kind::INT, 1}, counter);
  }
  // While declarations are written, visible_ shuts out the variable being initialized and those
  // after it, so no initializer reads an unwritten one. A vector of another width is offered
  // through a swizzle, which draws even if that option is not picked; a scalar is skipped for
  // vector types.
  for (std::size_t i = 0; i < visible_ && i < variables_.size(); ++i) {
    const Variable &variable = variables_[i];
    if (variable.type.kind != type.kind) continue;
    if (variable.type.width == type.width)
      options.push_back(variable.name);
    else if (variable.type.width > 1)
      options.push_back(variable.name + "." + swizzle(random_, variable.type.width, type.width));
  }
  const int roll = random_.below(10);
  if (roll < 3 || options.empty()) {
    static const std::vector<std::string> sources = {"t0", "t1", "c0", "u0", "u1"};
    std::string source;
    if (!shaderPack_) {
      const std::string lanes = swizzle(random_, 4, type.width);
      source = random_.pick(sources) + "." + lanes;
    } else {
      // A scalar source fills every lane; a vector source is swizzled to the width.
      const Source &picked = random_.pick(sources_);
      source = picked.width == 1 ? convert({Kind::FLOAT, type.width}, {Kind::FLOAT, 1}, picked.text)
                                 : picked.text + "." + swizzle(random_, picked.width, type.width);
    }
    const Type from{Kind::FLOAT, type.width};
    // The cast truncates, so a source between -1 and 1 would give 0; scaled by 4, a value of 0.8
    // becomes 3.
    if (type.kind == Kind::INT) return type.name() + "(" + source + " * 4.0)";
    if (type.kind == Kind::BOOL) return "(" + source + " > " + literal(from) + ")";
    return convert(type, from, source);
  }
  if (roll < 4) return literal(type);
  return random_.pick(options);
}

std::string Generator::expression(Type type, int depth) {
  if (depth <= 0 || random_.chance(25)) return leaf(type);
  if (type.kind == Kind::INT) return intExpression(type, depth);
  if (type.kind == Kind::BOOL) return boolExpression(type, depth);
  return floatExpression(type, depth);
}

std::string Generator::floatExpression(Type type, int depth) {
  auto sub = [&](Type t) { return expression(t, depth - 1); };
  const int n = type.width;
  // Rolls 0 to 23 serve both program shapes and the extra cases lie above them, so the range of a
  // small program stays 24. Changing that number or reordering cases changes what existing seeds
  // produce.
  const int roll = random_.below(shaderPack_ ? 24 + SHADER_PACK_FLOAT_CASES : 24);
  if (roll >= 24) return shaderPackFloat(type, depth, roll - 24);
  switch (roll) {
  case 0: {
    const std::string right = sub(type);
    return "(" + sub(type) + " + " + right + ")";
  }
  case 1: {
    const std::string right = sub(type);
    return "(" + sub(type) + " - " + right + ")";
  }
  case 2: {
    const std::string right = sub(type);
    return "(" + sub(type) + " * " + right + ")";
  }
  case 3: {
    const std::string divisor = sub(type);
    // A divisor of 0 becomes 0.5, so the quotient's magnitude is at most twice the dividend's.
    return "(" + sub(type) + " / (abs(" + divisor + ") + 0.5))";
  }
  case 4:
    // The parentheses are needed: the operand may be -2.0, and --2.0 would be read as a decrement.
    return "-(" + sub(type) + ")";
  case 5:
    return "abs(" + sub(type) + ")";
  case 6: {
    const std::string second = sub(type);
    const std::string first = sub(type);
    return std::string(random_.chance(50) ? "min(" : "max(") + first + ", " + second + ")";
  }
  case 7: {
    const std::string weight = sub(type);
    const std::string to = sub(type);
    return "lerp(" + sub(type) + ", " + to + ", " + weight + ")";
  }
  case 8:
    return "saturate(" + sub(type) + ")";
  case 9: {
    const std::string operand = sub(type);
    return std::string(random_.chance(50) ? "frac(" : "floor(") + operand + ")";
  }
  case 10: {
    const std::string operand = sub(type);
    return std::string(random_.chance(50) ? "sin(" : "cos(") + operand + ")";
  }
  case 11:
    return "sqrt(abs(" + sub(type) + "))";
  case 12:
    return "log2(abs(" + sub(type) + ") + 1.0)";
  case 13:
    // The sine keeps the exponent within -2 to 2, so the result lies between 0.25 and 4.
    return "exp2(sin(" + sub(type) + ") * 2.0)";
  case 14: {
    const std::string value = sub(type);
    return "step(" + sub(type) + ", " + value + ")";
  }
  case 15: {
    const std::string high = sub(type);
    const std::string low = sub(type);
    return "clamp(" + sub(type) + ", " + low + ", " + high + ")";
  }
  case 16: {
    const std::string otherwise = sub(type);
    const std::string then = sub(type);
    return "(" + expression({Kind::BOOL, random_.chance(50) ? 1 : n}, depth - 1) + " ? " + then +
           " : " + otherwise + ")";
  }
  case 17: {
    if (n == 1) {
      const Type wide{type.kind, 2 + random_.below(3)};
      if (!random_.chance(50)) return "length(" + sub(wide) + ")";
      const std::string right = sub(wide);
      return "dot(" + sub(wide) + ", " + right + ")";
    }
    if (n == 3 && random_.chance(50)) {
      const std::string right = sub(type);
      return "cross(" + sub(type) + ", " + right + ")";
    }
    // A post-processing program keeps the vector away from zero, where normalize has no
    // result; the small programs keep what their seeds always made.
    if (shaderPack_) return "normalize(abs(" + sub(type) + ") + 0.25)";
    return "normalize(" + sub(type) + ")";
  }
  case 18: {
    // The matrices hold floats and have three or four rows, so other types fall back to a plain
    // subexpression. Using lm on the left and um3 on the right covers both operand orders of mul.
    if (type.kind != Kind::FLOAT || (n != 3 && n != 4)) return sub(type);
    if (n == 3)
      return random_.chance(50) ? "mul(lm, " + sub(type) + ")" : "mul(" + sub(type) + ", um3)";
    return random_.chance(50) ? "mul(um4, " + sub(type) + ")" : "mul(" + sub(type) + ", um4)";
  }
  case 19: {
    if (!fragment_) return sub(type);
    if (shaderPack_) {
      const std::string lanes = swizzle(random_, 4, n);
      return convert(type, {Kind::FLOAT, n}, packRead(depth) + "." + lanes);
    }
    std::string read;
    // Sampler, function and coordinate width must agree with the declarations in run: s0 is 2D, s1
    // a cube, s2 1D. The projective read divides by its third coordinate; the lod and bias reads
    // take the level or bias from the fourth.
    switch (random_.below(6)) {
    case 0:
      read = "tex2D(s0, " + sub({Kind::FLOAT, 2}) + ")";
      break;
    case 1:
      read = "texCUBE(s1, " + sub({Kind::FLOAT, 3}) + ")";
      break;
    case 2:
      read = "tex1D(s2, " + sub({Kind::FLOAT, 1}) + ")";
      break;
    case 3:
      read = "tex2Dproj(s0, " + sub({Kind::FLOAT, 3}) + ")";
      break;
    case 4:
      read = "tex2Dlod(s0, " + sub({Kind::FLOAT, 4}) + ")";
      break;
    default:
      read = "tex2Dbias(s0, " + sub({Kind::FLOAT, 4}) + ")";
      break;
    }
    return convert(type, {Kind::FLOAT, n}, read + "." + swizzle(random_, 4, n));
  }
  case 20: {
    if (shaderPack_ && !tables_.empty() && random_.chance(50)) return tableRead(type, depth);
    // A row of a matrix or an element of an array, by a constant or a loop counter.
    std::string index = std::to_string(random_.below(3));
    // A counter may replace the constant if its largest value, bound - 1, fits the three rows of
    // lm: bound 3 reaches index 2, bound 4 would reach 3. A stored bound of 0 marks a loop limited
    // by un, whose value is not known here. In nested loops the last counter that passes its draw
    // wins.
    for (const auto &counter : counters_)
      if (counter.second > 0 && counter.second <= 3 && random_.chance(60)) index = counter.first;
    // ua and arr hold four elements, lm three rows.
    std::string element;
    switch (random_.below(3)) {
    case 0:
      element = "ua[" + index + "]";
      break;
    case 1:
      element = "arr[" + index + "]";
      break;
    default:
      element = "float4(lm[" + index + "], 1.0)";
      break;
    }
    return convert(type, {Kind::FLOAT, n}, element + "." + swizzle(random_, 4, n));
  }
  case 21: {
    const Kind other =
        random_.pick(std::vector<Kind>{Kind::FLOAT, Kind::HALF, Kind::FIXED, Kind::INT});
    return convert(type, {other, n}, sub({other, n}));
  }
  case 22: {
    // The same edge text is used twice and either width is positive, so the upper edge lies above
    // the lower: -0.75 with 1.5 gives 0.75. Equal edges would make smoothstep divide by zero.
    const std::string edge = literal(type);
    const std::string operand = sub(type);
    const std::string width =
        convert(type, {type.kind, 1}, literal({type.kind, 1}) == "0.0" ? "2.0" : "1.5");
    return "smoothstep(" + edge + ", " + edge + " + " + width + ", " + operand + ")";
  }
  default:
    return leaf(type);
  }
}

std::string Generator::intExpression(Type type, int depth) {
  auto sub = [&](Type t) { return expression(t, depth - 1); };
  static const std::vector<std::string> operators = {" + ", " - ", " * ", " & ", " | ", " ^ "};
  switch (random_.below(9)) {
  case 0:
  case 1: {
    const std::string right = sub(type);
    const std::string &op = random_.pick(operators);
    return "(" + sub(type) + op + right + ")";
  }
  // No integer division: at level 0 the profiles refuse it (8411) whatever the divisor. The
  // library has no integer abs, min or max.
  case 2: {
    const int factor = 2 + random_.below(3);
    return "(" + sub(type) + " * " + std::to_string(factor) + ")";
  }
  case 3: {
    const int shift = random_.below(4);
    const char *op = random_.chance(50) ? " << " : " >> ";
    return "(" + sub(type) + op + std::to_string(shift) + ")";
  }
  case 4:
  case 5: {
    const std::string otherwise = sub(type);
    const std::string then = sub(type);
    return "(" + expression({Kind::BOOL, type.width}, depth - 1) + " ? " + then + " : " +
           otherwise + ")";
  }
  case 6: {
    const std::string otherwise = sub(type);
    const std::string then = sub(type);
    return "(" + expression({Kind::BOOL, random_.chance(50) ? 1 : type.width}, depth - 1) + " ? " +
           then + " : " + otherwise + ")";
  }
  case 7:
    return type.name() + "(" + sub({Kind::FLOAT, type.width}) + ")";
  default:
    return "-(" + sub(type) + ")";
  }
}

std::string Generator::boolExpression(Type type, int depth) {
  auto sub = [&](Type t) { return expression(t, depth - 1); };
  static const std::vector<std::string> comparisons = {
      " < ", " > ", " <= ", " >= ", " == ", " != "};
  const int roll = random_.below(shaderPack_ ? 6 + SHADER_PACK_BOOL_CASES : 6);
  if (roll >= 6) return shaderPackBool(type, depth, roll - 6);
  switch (roll) {
  case 0:
  case 1: {
    const Kind operands =
        random_.pick(std::vector<Kind>{Kind::FLOAT, Kind::HALF, Kind::INT, Kind::FIXED});
    const std::string right = sub({operands, type.width});
    const std::string &comparison = random_.pick(comparisons);
    return "(" + sub({operands, type.width}) + comparison + right + ")";
  }
  case 2: {
    const std::string right = sub(type);
    const char *op = random_.chance(50) ? " && " : " || ";
    return "(" + sub(type) + op + right + ")";
  }
  case 3:
    return "!" + sub(type);
  case 4:
    if (type.width == 1) {
      const Type wide{Kind::BOOL, 2 + random_.below(3)};
      const std::string operand = sub(wide);
      return std::string(random_.chance(50) ? "any(" : "all(") + operand + ")";
    }
    return leaf(type);
  default:
    return leaf(type);
  }
}

GeneratedStatement Generator::statement(int depth) {
  GeneratedStatement result;
  // The post-processing shape has many taps among its variables: most statements work on
  // the variables the outputs fold.
  const Variable &target =
      shaderPack_ && tapCount_ < variables_.size() && random_.chance(75)
          ? variables_[tapCount_ + static_cast<std::size_t>(random_.below(
                                       static_cast<int>(variables_.size() - tapCount_)))]
          : random_.pick(variables_);
  // A branch whose side condition fails passes the roll on to the next that fits. A roll of 45 on
  // a float scalar skips the masked write and becomes a compound assignment; a roll of 70 at depth
  // 2 skips if and for and becomes an array or matrix write. That depth test is also what ends the
  // nesting of blocks.
  const int roll = random_.below(shaderPack_ ? 100 + SHADER_PACK_STATEMENT_CASES : 100);
  if (roll >= 100) {
    result = shaderPackStatement(target, depth, roll - 100);
  } else if (roll < 40) {
    result.text = target.name + " = " + expression(target.type, 3) + ";";
  } else if (roll < 58 && target.type.width > 1) {
    std::string mask;
    for (int lane = 0; lane < target.type.width; ++lane)
      if (random_.chance(50)) mask += LANES[lane];
    // A write mask needs at least one lane and no repeats. The loop above takes lanes in order,
    // and this fallback exists in any vector, since the width is 2 or more here. The right side is
    // then built to the mask's length.
    if (mask.empty()) mask = "y";
    result.text = target.name + "." + mask + " = " +
                  expression({target.type.kind, static_cast<int>(mask.size())}, 3) + ";";
  } else if (roll < 66 && target.type.kind != Kind::BOOL) {
    const std::string value = expression(target.type, 2);
    result.text = target.name + (random_.chance(50) ? " += " : " *= ") + value + ";";
  } else if (roll < 76 && depth < 2) {
    result.text = "if (" + expression({Kind::BOOL, 1}, 2) + ")";
    result.body = block(depth + 1);
    if (random_.chance(50)) {
      result.hasElse = true;
      result.elseBody = block(depth + 1);
    }
  } else if (roll < 86 && depth < 2) {
    // loopCount_ gives nested loops distinct names. Counters are not in variables_, so statement
    // cannot pick one as its target and disturb the loop.
    const std::string counter = "i" + std::to_string(loopCount_++);
    const bool uniformBound = random_.chance(30);
    const int bound = 1 + random_.below(4);
    result.text = "for (int " + counter + " = 0; " + counter + " < " +
                  (uniformBound ? std::string("un") : std::to_string(bound)) + "; " + counter +
                  "++)";
    // The counter is offered to expressions just while the body is generated; left in the list, it
    // would be read after the loop, where it is no longer declared.
    counters_.emplace_back(counter, uniformBound ? 0 : bound);
    result.body = block(depth + 1);
    counters_.pop_back();
  } else if (roll < 92) {
    std::string index = std::to_string(random_.below(4));
    // arr has four elements, so a counter with bound 4 fits here, though not where lm may be read.
    // No draw decides this time: the last fitting counter is taken. The matrix row below uses a
    // constant from 0 to 2 instead.
    for (const auto &counter : counters_)
      if (counter.second > 0 && counter.second <= 4) index = counter.first;
    if (random_.chance(70)) {
      result.text = "arr[" + index + "] = " + expression({Kind::FLOAT, 4}, 3) + ";";
    } else {
      const std::string row = expression({Kind::FLOAT, 3}, 2);
      result.text = "lm[" + std::to_string(random_.below(3)) + "] = " + row + ";";
    }
  } else if (roll < 95 && fragment_) {
    // The branch sits in the text and the body stays empty; printing and flattening recognize such
    // a statement by the word discard.
    result.text = "if (" + expression({Kind::BOOL, 1}, 2) + ") discard;";
  } else {
    result.text = target.name + " = " + expression(target.type, 2) + ";";
  }
  return result;
}

std::vector<GeneratedStatement> Generator::block(int depth) {
  std::vector<GeneratedStatement> statements;
  const int count = 1 + random_.below(3);
  for (int i = 0; i < count; ++i) statements.push_back(statement(depth));
  return statements;
}

// Brings a variable to float4 for the outputs. Missing lanes repeat the last one, so a width of 2
// reads lanes 0, 1, 1, 1, while a scalar fills the first lane with zeros behind it. Bools become
// 1.0 or 0.0 by selection.
std::string Generator::padToFloat4(const Variable &variable) {
  const Type &type = variable.type;
  std::string lanes;
  for (int i = 0; i < 4; ++i) lanes += LANES[i < type.width ? i : type.width - 1];
  if (type.width == 1) {
    const std::string scalar = type.kind == Kind::BOOL ? "(" + variable.name + " ? 1.0 : 0.0)"
                                                       : "float(" + variable.name + ")";
    return "float4(" + scalar + ", 0.0, 0.0, 0.0)";
  }
  const std::string wide = variable.name + "." + lanes;
  if (type.kind == Kind::BOOL)
    return "(" + wide + " ? float4(1.0, 1.0, 1.0, 1.0) : float4(0.0, 0.0, 0.0, 0.0))";
  return "float4(" + wide + ")";
}

void Generator::declareVariables(std::string &out, int count) {
  static const std::vector<Kind> kinds = {Kind::FLOAT, Kind::FLOAT, Kind::HALF,
                                          Kind::FIXED, Kind::INT,   Kind::BOOL};
  // Variables present before the call can be read by the new initializers. Names start at v0 on
  // each call, so a second call for one program would declare them twice.
  const std::size_t first = variables_.size();
  for (int i = 0; i < count; ++i)
    variables_.push_back({"v" + std::to_string(i), {random_.pick(kinds), 1 + random_.below(4)}});
  // The list is complete before the first initializer is built, so the reference below is not
  // invalidated by growth. visible_ ends at the list's size, which opens all variables to the
  // statements that follow.
  for (visible_ = first; visible_ < variables_.size(); ++visible_) {
    const Variable &variable = variables_[visible_];
    const std::string initial = expression(variable.type, 2);
    out += "  " + variable.type.name() + " " + variable.name + " = " + initial + ";\n";
  }
}

GeneratedProgram Generator::run(std::uint64_t seed) {
  GeneratedProgram program;
  program.seed = seed;
  // The shape is drawn from a stream of its own, so that a small program is the one its
  // seed always made.
  Random shape(seed * 0x9E3779B97F4A7C15ull + 7);
  // shape has its own state, so this draw leaves random_ where it was. On average three seeds in
  // four go to the post-processing shape.
  if (shape.below(4) != 0) {
    runShaderPack(program);
    return program;
  }
  fragment_ = random_.below(4) != 0;
  program.fragment = fragment_;
  std::string &p = program.prologue;
  p += "// generated program, seed " + std::to_string(seed) + "\n";
  p += "uniform float4 u0;\nuniform float4 u1;\nuniform float3x3 um3;\nuniform float4x4 um4;\n"
       "uniform float4 ua[4];\nuniform int un;\n";
  if (fragment_)
    p += "uniform sampler2D s0;\nuniform samplerCUBE s1;\nuniform sampler1D s2;\n"
         "float4 main(float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1, float4 c0 : COLOR0) : "
         "COLOR\n{\n";
  else
    p += "void main(float4 t0 : POSITION, float4 t1 : NORMAL, float4 c0 : COLOR0,\n"
         "          out float4 oPosition : POSITION";

  // Three to six variables, picked before the body starts because a vertex program adds one output
  // parameter for each to the parameter list still open here.
  const int count = 3 + random_.below(4);
  static const std::vector<Kind> kinds = {Kind::FLOAT, Kind::FLOAT, Kind::HALF,
                                          Kind::FIXED, Kind::INT,   Kind::BOOL};
  for (int i = 0; i < count; ++i)
    variables_.push_back({"v" + std::to_string(i), {random_.pick(kinds), 1 + random_.below(4)}});
  if (!fragment_) {
    for (int i = 0; i < count; ++i)
      p += ",\n          out float4 o" + std::to_string(i) + " : TEXCOORD" + std::to_string(i);
    p += ")\n{\n";
  }
  // arr and lm must be filled before the variables, whose initializers may already read them.
  p += "  float4 arr[4];\n  arr[0] = t0; arr[1] = t1; arr[2] = u0; arr[3] = c0;\n"
       "  float3x3 lm = um3;\n";
  for (visible_ = 0; visible_ < variables_.size(); ++visible_) {
    const Variable &variable = variables_[visible_];
    const std::string initial = expression(variable.type, 2);
    p += "  " + variable.type.name() + " " + variable.name + " = " + initial + ";\n";
  }
  program.statements = block(0);
  const int more = 2 + random_.below(5);
  for (int i = 0; i < more; ++i) program.statements.push_back(statement(0));

  std::string &e = program.epilogue;
  if (fragment_) {
    // Folding arr[1], lm[2] and the variables into the result lets changes to them show in the
    // output. The weights halve from one variable to the next, from 1.000000 down to 0.031250 for
    // a sixth, which eight characters hold exactly.
    e += "  float4 result = arr[1] * 0.0625 + float4(lm[2], 0.0);\n";
    for (std::size_t i = 0; i < variables_.size(); ++i)
      e += "  result += " + padToFloat4(variables_[i]) + " * " +
           std::to_string(1.0 / (1 << i)).substr(0, 8) + ";\n";
    e += "  return result;\n}\n";
  } else {
    e += "  oPosition = mul(um4, t0) + arr[2] + float4(lm[0], 0.0);\n";
    for (std::size_t i = 0; i < variables_.size(); ++i)
      e += "  o" + std::to_string(i) + " = " + padToFloat4(variables_[i]) + ";\n";
    e += "}\n";
  }
  return program;
}

} // namespace generator

namespace {

void printStatements(const std::vector<GeneratedStatement> &statements, int indent,
                     std::string &out) {
  const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  for (const GeneratedStatement &statement : statements) {
    if (!statement.isBlock() || statement.text.find("discard") != std::string::npos) {
      out += pad + statement.text + "\n";
      continue;
    }
    out += pad + statement.text + " {\n";
    printStatements(statement.body, indent + 1, out);
    out += pad + "}";
    if (statement.hasElse) {
      out += " else {\n";
      printStatements(statement.elseBody, indent + 1, out);
      out += pad + "}";
    }
    out += "\n";
  }
}

// The edits of one reduction step, by the depth-first number of the statement they touch.
enum class Edit { DROP, FLATTEN, DROP_ELSE };

// Numbers statements depth first, a statement before its body and the body before the else, and
// edits the one numbered target. The result says whether the edit applied. On false the tree may
// already have lost the statement, so the caller must pass a copy it can throw away, with counter
// starting at 0.
bool applyEdit(std::vector<GeneratedStatement> &statements, int &counter, int target, Edit edit) {
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (counter++ == target) {
      GeneratedStatement statement = statements[i];
      statements.erase(statements.begin() + static_cast<std::ptrdiff_t>(i));
      if (edit == Edit::FLATTEN) {
        if (!statement.isBlock() || statement.text.find("discard") != std::string::npos)
          return false;
        // Both branches take the statement's place, in order. A flattened loop can leave reads of
        // a counter that is no longer declared; the caller's check decides whether such a program
        // is kept.
        std::vector<GeneratedStatement> inner = statement.body;
        inner.insert(inner.end(), statement.elseBody.begin(), statement.elseBody.end());
        statements.insert(statements.begin() + static_cast<std::ptrdiff_t>(i), inner.begin(),
                          inner.end());
      } else if (edit == Edit::DROP_ELSE) {
        if (!statement.hasElse) return false;
        statement.hasElse = false;
        statement.elseBody.clear();
        statements.insert(statements.begin() + static_cast<std::ptrdiff_t>(i), statement);
      }
      return true;
    }
    if (applyEdit(statements[i].body, counter, target, edit)) return true;
    if (applyEdit(statements[i].elseBody, counter, target, edit)) return true;
    if (counter > target) return false;
  }
  return false;
}

// Counts the way applyEdit numbers, nested statements included, so targets 0 to count - 1 reach
// them all. An if with two plain statements in its body counts 3.
int countStatements(const std::vector<GeneratedStatement> &statements) {
  int count = 0;
  for (const GeneratedStatement &statement : statements)
    count += 1 + countStatements(statement.body) + countStatements(statement.elseBody);
  return count;
}

std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The lines from `first` that make one unit: a top-level struct or function with its
// braces, a conditional group to its #endif, or the line alone.
std::size_t unitEnd(const std::vector<std::string> &lines, std::size_t first) {
  // The prefix also matches #ifdef and #ifndef. The first #endif ends the unit, which suits groups
  // that hold no other group.
  if (lines[first].rfind("#if", 0) == 0) {
    for (std::size_t i = first + 1; i < lines.size(); ++i)
      if (lines[i].rfind("#endif", 0) == 0) return i + 1;
    return first + 1;
  }
  const bool opensBody = first + 1 < lines.size() && lines[first].find('{') == std::string::npos &&
                         !lines[first].empty() && lines[first][0] != ' ' && lines[first + 1] == "{";
  if (!opensBody) return first + 1;
  int depth = 0;
  for (std::size_t i = first + 1; i < lines.size(); ++i) {
    for (char c : lines[i]) depth += c == '{' ? 1 : c == '}' ? -1 : 0;
    if (depth <= 0) return i + 1;
  }
  // Braces that do not close within this part leave the header line as the unit. That is the case
  // for a fragment main, whose body opens in the prologue and closes in the epilogue.
  return first + 1;
}

int braceBalance(const std::string &line) {
  int balance = 0;
  for (char c : line) balance += c == '{' ? 1 : c == '}' ? -1 : 0;
  return balance;
}

bool isIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentifierPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether a line inside a function or struct may go on its own: a declaration ("float3 H =
// ...;", "float4 arr[4];", "sampler2D texture_ : TEXUNIT1;"), which the program no longer
// compiles without when it reads it, or an accumulation into a result. An assignment may
// not: without it the variable would be read unwritten, and the program would show another
// fault than the one reduced.
bool mayDropInside(const std::string &line) {
  std::size_t at = line.find_first_not_of(' ');
  if (at == std::string::npos) return true;
  if (line.compare(at, 7, "return ") == 0) return false;
  // The first = of the line must belong to the +=. A for header with i = 0 and i += 2 therefore
  // does not pass as an accumulation.
  if (line.find(" += ") != std::string::npos && line.find('=') == line.find(" += ") + 2)
    return true;
  // A declaration starts with two words, type and name. In "x = 1;" the second word is missing and
  // in "arr[0] = t0;" a bracket follows the first, so both are refused. So is a declaration with a
  // qualifier, where a third word follows.
  for (int word = 0; word < 2; ++word) {
    if (at >= line.size() || !isIdentifierStart(line[at])) return false;
    while (at < line.size() && isIdentifierPart(line[at])) ++at;
    if (word == 0) {
      if (at >= line.size() || line[at] != ' ') return false;
      ++at;
    }
  }
  while (at < line.size() && line[at] == ' ') ++at;
  return at < line.size() &&
         (line[at] == '=' || line[at] == ';' || line[at] == ':' || line[at] == '[') &&
         line.compare(at, 2, "==") != 0;
}

// Drops units of lines of one part of the program (the prologue or the epilogue, whose
// first line sits at brace depth `depth`) while `stillFails` holds: the declarations,
// helpers and outputs the fault does not need.
bool reduceLines(GeneratedProgram &current, std::string GeneratedProgram::*part, int depth,
                 const std::function<bool(const GeneratedProgram &)> &stillFails) {
  bool changed = false;
  std::vector<std::string> lines = splitLines(current.*part);
  // A unit that stays is entered line by line rather than skipped, so that lines inside a function
  // can be tried alone. After a drop the index stays, because the next unit has moved up to it.
  for (std::size_t first = 0; first < lines.size();) {
    // At depth 0 a unit is tried without a further test; within braces a lone line has to pass
    // mayDropInside, which also holds on to closing braces.
    const int here = depth;
    const std::size_t end = unitEnd(lines, first);
    // The first line says which seed made the program; it stays.
    const bool keep = (first == 0 && lines[0].rfind("// generated program", 0) == 0) ||
                      (here > 0 && end == first + 1 && !mayDropInside(lines[first]));
    if (!keep) {
      std::vector<std::string> kept(lines.begin(),
                                    lines.begin() + static_cast<std::ptrdiff_t>(first));
      kept.insert(kept.end(), lines.begin() + static_cast<std::ptrdiff_t>(end), lines.end());
      GeneratedProgram candidate = current;
      candidate.*part = "";
      for (const std::string &line : kept) candidate.*part += line + "\n";
      if (stillFails(candidate)) {
        current = candidate;
        lines = kept;
        changed = true;
        continue;
      }
    }
    depth += braceBalance(lines[first]);
    ++first;
  }
  return changed;
}

} // namespace

std::string GeneratedProgram::print() const {
  std::string out = prologue;
  printStatements(statements, 1, out);
  return out + epilogue;
}

std::string GeneratedProgram::printFile(const std::string &fileName) const {
  std::string out = std::string("// vornac -p ") + (fragment ? "fragment" : "vertex") +
                    (entry == "main" ? "" : " -e " + entry) + " -o out.bin " + fileName + "\n";
  const std::string text = print();
  // A range of a uniform or member the reducer took out would only mislead the reader.
  const auto mentions = [&](const std::string &word) {
    // Searches for whole words: u1 is not found within u10, and the search goes on past such a
    // partial match.
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
      if ((at == 0 || !isIdentifierPart(text[at - 1])) &&
          (at + word.size() >= text.size() || !isIdentifierPart(text[at + word.size()])))
        return true;
    return false;
  };
  for (const GeneratedInputRange &range : inputRanges) {
    const std::string name = range.key.substr(range.key.find(' ') + 1);
    const std::size_t dot = name.find('.');
    if (!mentions(name.substr(0, dot)) || (dot != std::string::npos && !mentions(name.substr(dot + 1))))
      continue;
    std::string low = std::to_string(range.low), high = std::to_string(range.high);
    // Trims the padding of std::to_string: 0.500000 becomes 0.5 and 2.000000 becomes 2. The loop
    // ends once the point is gone, so 10.000000 keeps the 0 of its 10.
    for (std::string *number : {&low, &high})
      while (number->find('.') != std::string::npos &&
             (number->back() == '0' || number->back() == '.'))
        number->pop_back();
    out += "// range: " + range.key + " " + low + " " + high + "\n";
  }
  return out + text;
}

GeneratedProgram generateCgProgram(std::uint64_t seed) {
  // The product wraps modulo 2^64, and since the factor is odd, two different seeds cannot give
  // the same start value.
  generator::Generator generator(seed * 0x2545F4914F6CDD1Dull + 1);
  return generator.run(seed);
}

// Repeats greedy passes until one changes nothing. current is replaced just by candidates for
// which stillFails holds, so a program that failed at the start still fails at the end; the
// starting program itself is not checked. An accepted edit removes a statement, an else or some
// lines, which is why the loop ends.
GeneratedProgram reduceCgProgram(const GeneratedProgram &program,
                                 const std::function<bool(const GeneratedProgram &)> &stillFails) {
  GeneratedProgram current = program;
  bool changed = true;
  while (changed) {
    changed = false;
    for (Edit edit : {Edit::DROP, Edit::FLATTEN, Edit::DROP_ELSE}) {
      for (int target = 0; target < countStatements(current.statements); ++target) {
        GeneratedProgram candidate = current;
        int counter = 0;
        if (!applyEdit(candidate.statements, counter, target, edit)) continue;
        if (!stillFails(candidate)) continue;
        current = candidate;
        changed = true;
        // After an accepted edit the same number can name another statement, so it is tried again.
        --target;
      }
    }
    if (!changed) {
      // The statements are down to what the fault needs: the declarations around them go
      // next, and may let more statements go.
      int depth = 0;
      // The epilogue starts at the depth the prologue leaves open, 1 when main's brace is its one
      // open brace. It is counted anew because the prologue may have shrunk.
      for (const std::string &line : splitLines(current.prologue)) depth += braceBalance(line);
      changed = reduceLines(current, &GeneratedProgram::epilogue, depth, stillFails);
      // The call stands first in the condition, since with changed first a shrunken epilogue would
      // skip the prologue. The epilogue goes before it because its lines read names the prologue
      // declares, which can be dropped once those reads are gone.
      changed = reduceLines(current, &GeneratedProgram::prologue, 0, stillFails) || changed;
    }
  }
  return current;
}

} // namespace vorna::testing

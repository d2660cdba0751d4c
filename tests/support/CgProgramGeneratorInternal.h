// The random program generator's state and productions, shared by its two shapes: the
// small programs (CgProgramGenerator.cpp) and the post-processing programs
// (CgShaderPackShape.cpp). Only the generator's sources include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/CgProgramGenerator.h"

namespace vorna::testing::generator {

enum class Kind { FLOAT, HALF, FIXED, INT, BOOL };

const char *kindName(Kind kind);

struct Type {
  Kind kind;
  int width;
  std::string name() const {
    return std::string(kindName(kind)) + (width > 1 ? std::to_string(width) : "");
  }
};

struct Variable {
  std::string name;
  Type type;
};

// A float scalar or vector the program reads as it is: an input, a uniform, a member of a
// uniform struct, a parameter of the function the statements are in.
struct Source {
  std::string text;
  int width;
};

// A static table: an array of `count` scalars or vectors of `width` lanes, or (`count` 0)
// a square matrix of order `width`.
struct Table {
  std::string name;
  int count = 0;
  int width = 1;
};

// The helper functions a post-processing program may define, as bits of a set.
enum Helper : unsigned {
  HELPER_DF = 1u << 0,         // float4 df(float4, float4)
  HELPER_C_DF = 1u << 1,       // float c_df(float3, float3)
  HELPER_EQ = 1u << 2,         // bool4 eq(float4, float4)
  HELPER_WEIGHTED = 1u << 3,   // float4 weighted_distance(eight float4)
  HELPER_LUMA = 1u << 4,       // float luma(float3)
  HELPER_REDUCE4 = 1u << 5,    // float4 reduce4(four float3)
  HELPER_MIN_MAX4 = 1u << 6,   // float3 min4 and max4(four float3)
  HELPER_SORT2 = 1u << 7,      // void sort2(float4, float4, out float4, out float4)
  HELPER_BLEND = 1u << 8,      // float3 blend_w(float3, float3, float, out float)
  HELPER_ACCUMULATE = 1u << 9, // void accumulate(inout float4, float4, float)
  HELPER_SAMPLE = 1u << 10,    // float4 sample_at(sampler2D, float2, float2)
  HELPER_SERIES = 1u << 11,    // float series(float, float c[N]) over a scalar table
};
constexpr int HELPER_COUNT = 12;

// splitmix64: the same sequence on every platform and library.
class Random {
public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int limit) { return static_cast<int>(next() % static_cast<std::uint64_t>(limit)); }
  bool chance(int percent) { return below(100) < percent; }
  template <typename T> const T &pick(const std::vector<T> &items) {
    return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))];
  }

private:
  std::uint64_t state_;
};

inline const char *const LANES = "xyzw";

std::string swizzle(Random &random, int sourceWidth, int width);

// The productions the post-processing shape adds to those of the small programs.
constexpr int SHADER_PACK_FLOAT_CASES = 6;
constexpr int SHADER_PACK_BOOL_CASES = 2;
constexpr int SHADER_PACK_STATEMENT_CASES = 25;

// The interface and declarations a post-processing program draws (CgShaderPackShape.cpp).
struct PackLayout;

class Generator {
public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  GeneratedProgram run(std::uint64_t seed);

private:
  std::string expression(Type type, int depth);
  std::string leaf(Type type);
  std::string floatExpression(Type type, int depth);
  std::string intExpression(Type type, int depth);
  std::string boolExpression(Type type, int depth);
  std::string convert(Type to, Type from, const std::string &text);
  std::string literal(Type type);
  GeneratedStatement statement(int depth);
  std::vector<GeneratedStatement> block(int depth);
  std::string padToFloat4(const Variable &variable);
  // Declares `count` more variables v0, v1, ... of random types, each initialised from
  // what is declared before it.
  void declareVariables(std::string &out, int count);

  // The post-processing shape (CgShaderPackShape.cpp): the parts of its head, then the
  // entry the statements go in.
  void runShaderPack(GeneratedProgram &program);
  std::string packParameters(GeneratedProgram &program);
  std::string packStructs(GeneratedProgram &program, PackLayout &layout);
  std::string packTables();
  std::string packUniforms(PackLayout &layout);
  std::string packHelpers();
  void packVertexEntry(GeneratedProgram &program, const PackLayout &layout,
                       const std::string &vertexHead, const std::string &vertexOutputs,
                       const std::string &vertexTail);
  void packFragmentEntry(GeneratedProgram &program, const PackLayout &layout);
  // The productions and statements of the shape, by the roll that chose them.
  std::string shaderPackFloat(Type type, int depth, int roll);
  std::string shaderPackBool(Type type, int depth, int roll);
  GeneratedStatement shaderPackStatement(const Variable &target, int depth, int roll);
  // A float expression of `width` lanes made to `type`: swizzled, widened or converted.
  std::string fit(const std::string &text, int width, Type type);
  std::string packRead(int depth);
  std::string tap(Type type);
  std::string tableRead(Type type, int depth);
  std::string tableIndex(int size);
  std::string helperCall(Type type, int depth);
  std::string floatLeaf(int width) { return leaf({Kind::FLOAT, width}); }
  const Variable *variableOf(Type type, const Variable *besides);

  Random random_;
  bool fragment_ = true;
  std::vector<Variable> variables_;
  // Loop counters in scope, each with its constant bound (0 for a uniform bound).
  std::vector<std::pair<std::string, int>> counters_;
  int loopCount_ = 0;
  // The variables an expression may read: while the declarations are made, only those
  // already declared.
  std::size_t visible_ = SIZE_MAX;

  // The post-processing shape.
  bool shaderPack_ = false;
  std::vector<Source> sources_;
  // The 2D samplers the statements may read, the float2 coordinates of their taps, and
  // the float2 texel size (empty where there is none).
  std::vector<std::string> samplers_;
  std::vector<std::string> coordinates_;
  std::string texel_;
  std::vector<Table> tables_;
  unsigned helpers_ = 0;
  // The scalar table series() takes.
  std::string seriesTable_;
  int seriesSize_ = 0;
  // The taps come first among the variables.
  std::size_t tapCount_ = 0;
};

} // namespace vorna::testing::generator

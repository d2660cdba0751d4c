// A generator of random well-typed Cg programs for the execution checks, seeded and
// reproducible. Two shapes:
// - small programs: expressions over float, half, fixed, int and bool vectors and matrices,
//   swizzles and write masks, library calls, texture reads, if/else, loops with constant
//   and uniform bounds, local and uniform arrays, and discard;
// - post-processing programs as emulator shader packs write them: a vertex and a fragment
//   entry in one file joined by a struct of POSITION, COLOR and TEXCOORDn members (or by
//   out parameters), uniform structs of sizes, frame counts and samplers with TEXUNIT
//   semantics, "#pragma parameter" lines behind PARAMETER_UNIFORM conditionals, static const
//   tables and matrices indexed by constants and loop counters, many texture taps at texel
//   offsets compared and blended as the xBR family does, and helper functions with out and
//   inout parameters, sampler and array parameters.
// A program is a list of statements over variables declared up front, so any statement can
// be dropped and the program stays well-typed: that is what the reducer relies on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorna::testing {

struct GeneratedStatement {
  // A simple statement ("v0.xz = ...;"), or the head of a block ("if (...)", "for (...)").
  std::string text;
  std::vector<GeneratedStatement> body;
  // An if with an else.
  bool hasElse = false;
  std::vector<GeneratedStatement> elseBody;

  bool isBlock() const {
    return !body.empty() || hasElse || text.rfind("if", 0) == 0 || text.rfind("for", 0) == 0;
  }
};

// A uniform whose numbers the program gives a meaning only from `low` to `high` (a texture
// size it divides by, a parameter's declared range), by the key of the execution checks
// ("uniform IN.texture_size").
struct GeneratedInputRange {
  std::string key;
  double low = 0;
  double high = 0;
};

struct GeneratedProgram {
  std::uint64_t seed = 0;
  bool fragment = true;
  std::string entry = "main";
  std::vector<GeneratedInputRange> inputRanges;
  // Uniforms, the entry's head and the variable declarations.
  std::string prologue;
  std::vector<GeneratedStatement> statements;
  // Folding the variables into the outputs, and the closing brace.
  std::string epilogue;

  std::string print() const;
  // The program as a program file of the tests (tests/programs/): the vornac command line
  // and the ranges in its head comment.
  std::string printFile(const std::string &fileName) const;
};

GeneratedProgram generateCgProgram(std::uint64_t seed);

// Drops statements and flattens blocks while `stillFails` holds, then lines of the
// declarations and outputs around them (whole structs, functions and conditional groups,
// or single lines), until no single step keeps it: the smallest program this way that
// shows the same fault. A candidate that no longer compiles must not count as failing.
GeneratedProgram reduceCgProgram(const GeneratedProgram &program,
                                 const std::function<bool(const GeneratedProgram &)> &stillFails);

} // namespace vorna::testing

// A generator of random well-typed Cg programs for the execution checks, seeded and
// reproducible: expressions over float, half, fixed, int and bool vectors and matrices,
// swizzles and write masks, library calls, texture reads, if/else, loops with constant
// and uniform bounds, local and uniform arrays, and discard. A program is a list of
// statements over variables declared up front, so any statement can be dropped and the
// program stays well-typed: that is what the reducer relies on.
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

struct GeneratedProgram {
  std::uint64_t seed = 0;
  bool fragment = true;
  // Uniforms, the entry's head and the variable declarations.
  std::string prologue;
  std::vector<GeneratedStatement> statements;
  // Folding the variables into the outputs, and the closing brace.
  std::string epilogue;

  std::string print() const;
};

GeneratedProgram generateCgProgram(std::uint64_t seed);

// Drops statements and flattens blocks while `stillFails` holds, until no single step
// keeps it: the smallest program this way that shows the same fault.
GeneratedProgram reduceCgProgram(const GeneratedProgram &program,
                                 const std::function<bool(const GeneratedProgram &)> &stillFails);

} // namespace vorna::testing

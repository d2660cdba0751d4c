// Shared pieces of the front-half tests: the table runner of the semantic-action tests
// (each case a small program compiled through the public interface, which must succeed
// with exactly the expected diagnostics) and the rendering of captured diagnostics with
// their offsets and ranges.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/CapturingConsumer.h"
#include "support/CompileHarness.h"
#include "support/FrontHalfOnly.h"

namespace vorna::testing {

struct ProgramCase {
  const char* name;
  std::string source;
  // "level number text" lines, in the order given.
  std::vector<std::string> expected;
};

// Compiles every case with the default options but for the program type and warning level,
// through the front half and IR generation only: the cases are fragments of programs (many
// of them vertex programs with no position output) that show one semantic rule each.
inline void expectProgramDiagnostics(const std::vector<ProgramCase>& cases,
                                     std::uint32_t programType = VORNA_PROGRAM_VERTEX,
                                     std::uint32_t warningLevel = 1) {
  FrontHalfOnly frontHalf;
  for (const ProgramCase& c : cases) {
    CompileHarness harness;
    harness.options().programType = programType;
    harness.options().warningLevel = warningLevel;
    const CompileResult result = harness.compile(c.source);
    EXPECT_FALSE(result.staticFailure) << c.name;
    EXPECT_EQ(result.lines(), c.expected) << c.name;
  }
}

// Appends " | number@offset[begin+length]... text" for each captured diagnostic.
inline void appendDiagnosticsAt(std::string& out, const CapturingConsumer& consumer) {
  for (const CapturedDiagnostic& d : consumer.diagnostics()) {
    out.append(" | ")
        .append(std::to_string(d.number))
        .append("@")
        .append(std::to_string(d.location.fileOffset()));
    for (const SourceRange& range : d.ranges)
      out.append("[")
          .append(std::to_string(range.begin.fileOffset()))
          .append("+")
          .append(std::to_string(range.length))
          .append("]");
    out += " " + d.text;
  }
}

}  // namespace vorna::testing

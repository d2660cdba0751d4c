// IR generation through the public interface: what a compile reports once the front half
// has succeeded.
#include <gtest/gtest.h>

#include "support/CompileHarness.h"
#include "support/FrontHalfOnly.h"

namespace vorna {
namespace {

using testing::CompileHarness;
using testing::CompileResult;

// Each source must give exactly the listed diagnostics, in order, with an empty program and
// blocksLeft at zero. That holds for the clean sources too, so an empty expected list still goes
// with an empty program here. A double local draws no message, where a long one ends in 5477.
TEST(IrGenerationApiTest, EntryProblemsAndUnsupportedTypesEndInDiagnosticsOnly) {
  testing::FrontHalfOnly frontHalf;
  struct Case {
    const char* source;
    std::uint32_t programType;
    std::vector<std::string> expected;
  } cases[] = {
      {"float4 x;\n", VORNA_PROGRAM_FRAGMENT,
       {"error 6401 invalid entry function 'main'. Could not find a user declared function "
        "with this name"}},
      {"", VORNA_PROGRAM_VERTEX,
       {"error 6401 invalid entry function 'main'. Could not find a user declared function "
        "with this name"}},
      {"float4 main() : COLOR { long n = 2; return 1; }\n", VORNA_PROGRAM_FRAGMENT,
       {"error 5477 'long' variables are not supported for this target"}},
      {"float4 main() : COLOR { double d = 2.0; return float4(d, d, d, 1); }\n",
       VORNA_PROGRAM_FRAGMENT, {}},
      {"float4 main() : COLOR { return float4(1, 0, 0, 1); }\n", VORNA_PROGRAM_FRAGMENT, {}},
  };
  for (const Case& c : cases) {
    // A new harness per case keeps the options and state of one source from reaching the next.
    CompileHarness harness;
    harness.options().programType = c.programType;
    const CompileResult result = harness.compile(c.source);
    EXPECT_FALSE(result.staticFailure) << c.source;
    EXPECT_EQ(result.lines(), c.expected) << c.source;
    EXPECT_TRUE(result.program.empty()) << c.source;
    EXPECT_EQ(result.blocksLeft, 0) << c.source;
  }
}

TEST(IrGenerationApiTest, TheEntryNameComesFromTheOptions) {
  CompileHarness harness;
  harness.options().programType = VORNA_PROGRAM_FRAGMENT;
  // The name stays set for both compiles: the first source defines shade and passes, while the
  // second defines only main, which no longer counts as the entry, so 6401 names shade.
  harness.options().entryFunctionName = "shade";
  EXPECT_TRUE(harness.compile("float4 shade() : COLOR { return 1; }\n").lines().empty());
  EXPECT_EQ(harness.compile("float4 main() : COLOR { return 1; }\n").lines(),
            std::vector<std::string>{"error 6401 invalid entry function 'shade'. Could not find "
                                     "a user declared function with this name"});
}

}  // namespace
}  // namespace vorna

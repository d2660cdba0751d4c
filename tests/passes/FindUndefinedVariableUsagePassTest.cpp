// "find undefined variable usage": the warnings of short Cg programs as the compile's caller
// receives them, through the whole optimisation list where its built rows allow and through
// the level-0 road of passes otherwise.
#include <gtest/gtest.h>

#include "CgPipelineFixture.h"
#include "passes/ConvertToSsaPass.h"
#include "passes/FindUndefinedVariableUsagePass.h"
#include "passes/InlineFunctionCallsPass.h"
#include "passes/RemoveDeadCodePass.h"
#include "passes/RemoveLoadStoresPass.h"
#include "passes/SimplifyControlFlowGraphPass.h"

namespace vorna {
namespace {

struct ProgramCase {
  const char* name;
  const char* source;
  bool fragment;
  std::vector<std::string> expected;
};

class FindUndefinedVariableUsageTest : public testing::CgPipelineTest {
protected:
  // The passes that bring a program into SSA form at level 0, then the check.
  static std::vector<PassMaker> road() {
    return {[](PassRef& p, DiagnosticEngine*) { createInlineMandatoryFunctionCallsPass(p); },
            [](PassRef& p, DiagnosticEngine*) { createSimplifyControlFlowGraphPass(p); },
            [](PassRef& p, DiagnosticEngine*) { createRemoveLoadStoresPass(p); },
            [](PassRef& p, DiagnosticEngine*) { createConvertToSsaPass(p); },
            [](PassRef& p, DiagnosticEngine*) { createRemoveDeadCodePass(p); },
            [](PassRef& p, DiagnosticEngine* e) { createFindUndefinedVariableUsagePass(p, e); }};
  }
};

// Straight-line programs through the optimisation list of levels 0 and 1.
TEST_F(FindUndefinedVariableUsageTest, ReadsAndOutputParametersThroughTheOptimisationList) {
  const ProgramCase cases[] = {
      {"a whole read is reported once, at the load",
       "float4 main(float4 c : COLOR0) : COLOR {\n  float4 v;\n  float4 w = v * c;\n"
       "  return w + v;\n}\n",
       true,
       {"3:14: warning 8200 'v' is being used uninitialized (only the first use will be "
        "reported)"}},
      {"a dot product reads three components",
       "float4 main(float4 c : COLOR0) : COLOR {\n  float4 v;\n  return dot(v.xyz, c.xyz);\n}\n",
       true,
       {"3:14: warning 8206 components 'xyz' of 'v' are being used uninitialized (only the "
        "first use will be reported)"}},
      {"a partly written variable names the unwritten components",
       "float4 main(float4 c : COLOR0) : COLOR {\n  float4 v;\n  v.xy = c.xy;\n  return v;\n}\n",
       true,
       {"3:3: warning 8206 components 'zw' of 'v' are being used uninitialized (only the first "
        "use will be reported)"}},
      // The partial writes copy the untouched components of n and q onto themselves: no
      // read is reported for them, and they stay unwritten at the exit.
      {"output parameters never written, wholly or in part",
       "void main(float4 p : POSITION, out float4 op : POSITION, out float4 t : TEXCOORD0,\n"
       " out float3 n : TEXCOORD1, out float2 q : TEXCOORD2) {\n  op = p;\n  n.x = p.x;\n"
       "  q.x = 1;\n}\n",
       false,
       {"1:69: warning 8202 output parameter 't' is never written to",
        "2:13: warning 8208 components 'yz' of output parameter 'n' are never written to",
        "2:39: warning 8205 component 'y' of output parameter 'q' is never written to"}},
      {"inputs and written variables give nothing",
       "float4 main(float4 c : COLOR0, uniform float4 k) : COLOR {\n  float4 v = c;\n"
       "  return v * k;\n}\n",
       true,
       {}},
  };
  for (const ProgramCase& c : cases) {
    for (std::uint32_t level : {0u, 1u}) {
      const testing::OptimisedProgram result = optimise(c.source, level, c.fragment);
      EXPECT_TRUE(result.succeeded) << c.name << " L" << level;
      EXPECT_EQ(result.diagnostics, c.expected) << c.name << " L" << level;
    }
  }
}

// Branches, arrays and NRM, through the level-0 road.
TEST_F(FindUndefinedVariableUsageTest, JoinsIndicesAndNormalisation) {
  const ProgramCase cases[] = {
      // The PHI's edge from the branch that skips the write is empty.
      {"written on one path only",
       "float4 main(float4 c : COLOR0) : COLOR {\n  float4 v;\n  if (c.x > 0) v = c;\n"
       "  return v;\n}\n",
       true,
       {"4:11: warning 8201 'v' is potentially being used uninitialized (only the first use "
        "will be reported)"}},
      {"written in part on both paths",
       "float4 main(float4 c : COLOR0) : COLOR {\n  float4 v;\n"
       "  if (c.x > 0) v.xy = c.xy; else v.x = 1;\n  return v;\n}\n",
       true,
       {"4:11: warning 8201 'v' is potentially being used uninitialized (only the first use "
        "will be reported)"}},
      {"written on both paths",
       "float4 main(float4 c : COLOR0) : COLOR {\n  float4 v;\n"
       "  if (c.x > 0) v = c; else v = 1;\n  return v;\n}\n",
       true,
       {}},
      {"NRM reads component x only",
       "float4 main(float4 c : COLOR0) : COLOR {\n  float4 v;\n  return normalize(v);\n}\n",
       true,
       {"3:20: warning 8203 component 'x' of 'v' is being used uninitialized (only the first "
        "use will be reported)"}},
      {"a run-time index into a table written somewhere counts as written",
       "float4 main(float4 c : COLOR0) : COLOR {\n  float4 a[4];\n  a[1] = c;\n"
       "  return a[(int)c.x];\n}\n",
       true,
       {}},
  };
  for (const ProgramCase& c : cases) {
    const testing::OptimisedProgram result = optimise(c.source, 0, c.fragment, road());
    EXPECT_TRUE(result.succeeded) << c.name;
    EXPECT_EQ(result.diagnostics, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vorna

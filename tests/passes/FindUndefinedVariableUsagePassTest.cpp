// "find undefined variable usage": the warnings of short Cg programs as the compile's caller
// receives them, through the whole optimisation list where its built rows allow and through
// the level-0 road of passes otherwise.
#include <gtest/gtest.h>

#include "CgPipelineFixture.h"
#include "PassFixture.h"
#include "diagnostics/OptimizerCatalogue.h"
#include "ir/ProgramBinding.h"
#include "passes/ConvertToSsaPass.h"
#include "passes/FindUndefinedVariableUsagePass.h"
#include "passes/InlineFunctionCallsPass.h"
#include "passes/RemoveDeadCodePass.h"
#include "passes/RemoveLoadStoresPass.h"
#include "passes/SimplifyControlFlowGraphPass.h"
#include "preprocessor/LexerTokenRangeResolver.h"
#include "source/SourceManager.h"
#include "support/CapturingConsumer.h"
#include "support/MessageLanguage.h"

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
      // Level 0 keeps the calls: a called function reads the module's statics, which the
      // entry function's initialisers or another called function may have written.
      {"a static const read in a called function is initialised",
       "static const float3 w = float3(0.25, 0.5, 0.25);\nconst static float k = 2.0;\n"
       "float3 tint(float3 c) { return c * w * k; }\n"
       "float4 main(float4 c : COLOR0) : COLOR {\n  return float4(tint(c.xyz), 1);\n}\n",
       true,
       {}},
      {"a static written by a called function is written after the call",
       "static float4 g;\nvoid set(float4 c) { g = c; }\n"
       "float4 main(float4 c : COLOR0) : COLOR {\n  set(c);\n  return g;\n}\n",
       true,
       {}},
      {"a static that nothing writes is unwritten in a called function too",
       "static float4 g;\nfloat4 fetch() { return g; }\n"
       "float4 main(float4 c : COLOR0) : COLOR {\n  return fetch() * c;\n}\n",
       true,
       {"2:25: warning 8200 'g' is being used uninitialized (only the first use will be "
        "reported)"}},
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
      // r is written on every path; the value of c it may take is what may be unwritten.
      {"a variable given another one that may be unwritten",
       "float4 main(float4 c : COLOR0) : COLOR {\n  float4 v;\n  if (c.x > 0) v = c;\n"
       "  float4 r = c;\n  if (c.y > 0) r = v;\n  return r;\n}\n",
       true,
       {"6:11: warning 8201 'v' is potentially being used uninitialized (only the first use "
        "will be reported)"}},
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

// The data-flow rules on hand-built IR: one function per rule, the warnings without
// locations.
class FindUndefinedVariableUsageIrTest : public testing::PassTest {
protected:
  void SetUp() override {
    PassTest::SetUp();
    language_.emplace();
    sources_ = makeUnique<SourceManager>();
    engine_ = DiagnosticEngine::create(&consumer_, &*language_, &resolver_, sources_.get());
    engine_->addCatalogue(createOptimizerCatalogue());
    sources_->setDiagnosticEngine(engine_.get());
  }
  void TearDown() override {
    engine_.reset();
    sources_.reset();
    language_.reset();
    PassTest::TearDown();
  }

  // The function's body block after its entry.
  IrBasicBlock* start(const char* name) {
    main_ = function(name);
    IrBasicBlock* body = block(main_, "body");
    br(main_->getEntryBlock(), body);
    return body;
  }
  // Reads the value whole and stores it to an output nobody checks.
  void use(IrBasicBlock* where, IrValue* value) {
    IrArgument* sink =
        main_->addArgument(ptr(value->getType()), "sink", ARGUMENT_OUT, SourceLocation());
    VaryingBinding::create(BindingListAnnotation::create(sink, BindingCategory::VARYING),
                           VaryingSemantic::NONREF, 0, 0, SourceLocation(), 0, 0, 0, "sink",
                           SourceLocation());
    store(where, value, sink);
  }
  std::string check() {
    consumer_.clear();
    PassRef pass;
    createFindUndefinedVariableUsagePass(pass, engine_.get());
    EXPECT_TRUE(static_cast<ModulePass&>(*pass).runOnModule(*module()));
    return consumer_.lines();
  }

  std::optional<MessageLanguageScope> language_;
  testing::CapturingConsumer consumer_;
  LexerTokenRangeResolver resolver_;
  UniquePtr<SourceManager> sources_;
  UniquePtr<DiagnosticEngine> engine_;
  IrFunction* main_ = nullptr;
};

TEST_F(FindUndefinedVariableUsageIrTest, PathsCallsAndCopies) {
  // Unreachable code reads nothing.
  {
    IrBasicBlock* body = start("unreachable");
    ret(body);
    IrBasicBlock* dead = block(main_, "dead");
    use(dead, load(dead, local(dead, f32(4), "u")));
    br(dead, main_->getExitBlock());
  }

  // A path that never touches the variable adds nothing at the join.
  {
    IrBasicBlock* body = start("join");
    IrInstruction* v = local(body, f32(4), "v");
    IrBasicBlock* written = block(main_, "written");
    IrBasicBlock* join = block(main_, "join");
    brc(body, written, join, f32Splat(1.0, 1), f32Splat(2.0, 1));
    store(written, f32Splat(1.0, 4), v);
    br(written, join);
    use(join, load(join, v));
    ret(join);
  }

  // x = x reads nothing new.
  {
    IrBasicBlock* body = start("copy");
    IrInstruction* x = local(body, f32(4), "x");
    store(body, load(body, x), x);
    ret(body);
  }

  // An out argument of a call is written whole; an inout parameter is never reported; an
  // out parameter read before its write has it unwritten at the exit.
  {
    IrFunction* callee = function("callee", 1);
    callee->addArgument(ptr(f32(4)), "r", ARGUMENT_OUT, SourceLocation());
    IrBasicBlock* body = start("calls");
    IrArgument* result = main_->addArgument(ptr(f32(4)), "result", ARGUMENT_OUT, SourceLocation());
    IrArgument* both =
        main_->addArgument(ptr(f32(2)), "both", ARGUMENT_IN | ARGUMENT_OUT, SourceLocation());
    IrCallInstruction* call = IrCallInstruction::create(body, callee, SourceLocation());
    call->setOperandCount(1);
    call->setOperand(0, result);
    use(body, load(body, result));
    use(body, load(body, both));
    ret(body);
  }
  // Only the callee's own out parameter.
  EXPECT_EQ(check(), "warning 8202 output parameter 'r' is never written to\n");
}

// A branch back to the entry block puts it twice into the sweep order, and the sweeps still
// settle. The entry block's state comes from its one predecessor, where v is written, so
// the read counts as written.
TEST_F(FindUndefinedVariableUsageIrTest, ALoopThroughTheEntryBlock) {
  main_ = function("main");
  IrBasicBlock* entry = main_->getEntryBlock();
  IrInstruction* v = local(entry, f32(1), "v");
  IrInstruction* read = load(entry, v);
  IrBasicBlock* body = block(main_, "body");
  br(entry, body);
  store(body, binary(body, IrOpcode::ADD, read, f32Splat(1.0, 1)), v);
  brc(body, entry, main_->getExitBlock(), read, f32Splat(4.0, 1));
  EXPECT_EQ(check(), "");
}

}  // namespace
}  // namespace vorna

// Differentiated operands and where derivatives are defined.
#include <gtest/gtest.h>

#include "analysis/DerivativeAnalysis.h"
#include "analysis/DivergenceAnalysis.h"
#include "CfgFixture.h"
#include "ir/ProgramBinding.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::CfgTest;

// Checks which operand of an instruction is differentiated and which values have a defined
// derivative. The tests build a graph with makeCfg, place instructions in front of the block
// terminators with the helpers here, run DerivativeAnalysis with its required analyses through
// runAnalysis, and then query the result. Branch conditions have to be set before that run,
// because it decides which blocks are divergent; values created afterwards can still be queried,
// and several tests do so. The last test leaves out the pass manager to show that queries depend
// on the analyses it connects.
class DerivativeAnalysisTest : public CfgTest {
protected:
  // makeCfg ends each block in a terminator, so inserting before the last instruction keeps that
  // terminator last. Tests also use the result directly, to set the condition of a BRC.
  IrInstruction* before(const char* name) { return block(name)->getLastInstruction(); }
  IrInstruction* load(const char* name, IrValue* address) {
    auto* ld = IrLdInstruction::createBefore(before(name), f32(3), SourceLocation());
    ld->setOperand(0, address);
    return ld;
  }
  IrInstruction* binary(const char* name, IrOpcode opcode, IrValue* a, IrValue* b) {
    auto* instruction = IrBinaryInstruction::createBefore(before(name), opcode, f32(3),
                                                          SourceLocation());
    instruction->setOperand(0, a);
    instruction->setOperand(1, b);
    return instruction;
  }
  // The pointer type matches the f32(3) that load() reads. The category is what the tests vary: in
  // the cases below a load through a VARYING argument can have a defined derivative, while one
  // through an ATTRIBUTE argument cannot.
  IrArgument* input(IrFunction* function, BindingCategory category) {
    IrArgument* argument = function->addArgument(ptr(f32(3)), "in", ARGUMENT_IN, SourceLocation());
    BindingListAnnotation::create(argument, category);
    return argument;
  }
};

TEST_F(DerivativeAnalysisTest, DifferentiatedOperands) {
  IrFunction* function = makeCfg("E>X X");
  IrInstruction* end = before("E");
  // Four components are more than any count expected below, so a result of 2 or 3 cannot be the
  // width of this operand; it follows the sampler's dimension.
  IrValue* coordinates = value(f32(4), 1);
  struct Case {
    const char* title;
    IrOpcode opcode;
    SamplerDimension dimension;
    std::uint32_t expected;  // 0: no operand
  };
  // Among the TEXLD rows only DIM_2D gives 2; the 1D and RECT rows expect 3 just like cube and 3D.
  // The other opcodes use DIM_2D as the first row does, so their missing operand is due to the
  // opcode alone.
  const Case cases[] = {
      {"TEXLD 2D", IrOpcode::TEXLD, SamplerDimension::DIM_2D, 2},
      {"TEXLD cube", IrOpcode::TEXLD, SamplerDimension::CUBE, 3},
      {"TEXLD 3D", IrOpcode::TEXLD, SamplerDimension::DIM_3D, 3},
      {"TEXLD 1D", IrOpcode::TEXLD, SamplerDimension::DIM_1D, 3},
      {"TEXLD rect", IrOpcode::TEXLD, SamplerDimension::RECT, 3},
      {"TEXLDB", IrOpcode::TEXLDB, SamplerDimension::DIM_2D, 0},
      {"TEXLDR", IrOpcode::TEXLDR, SamplerDimension::DIM_2D, 0},
      {"TEXLDG", IrOpcode::TEXLDG, SamplerDimension::DIM_2D, 0},
      {"TEXLDP", IrOpcode::TEXLDP, SamplerDimension::DIM_2D, 0},
  };
  // The samples are created after this run, which works because getDerivativeOperand is asked
  // about the instruction passed to it.
  const DerivativeAnalysis& analysis = runAnalysis<DerivativeAnalysis>();
  IrValue* untouched = value(f32(1), 99);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto* sample = IrTexLdInstruction::createBefore(end, c.opcode, f32(4), 0, 0, SourceLocation());
    sample->setOperand(0, value(IrSamplerType::get(c.dimension), 2));
    sample->setOperand(1, coordinates);
    // Both outputs start with marker values, since a query that returns false must leave them
    // alone. For TEXLDB the operand stays untouched and the count stays 7; for TEXLD 2D they
    // become coordinates and 2.
    IrValue* operand = untouched;
    std::uint32_t count = 7;
    EXPECT_EQ(analysis.getDerivativeOperand(sample, operand, count), c.expected != 0);
    EXPECT_EQ(operand, c.expected != 0 ? coordinates : untouched);
    EXPECT_EQ(count, c.expected != 0 ? c.expected : 7u);
  }

  IrValue* loaded = load("E", input(function, BindingCategory::VARYING));
  // For DDX and DDY the differentiated value is operand 0, and the count is its full width, here
  // the 3 components of the f32(3) load.
  for (IrOpcode opcode : {IrOpcode::DDX, IrOpcode::DDY}) {
    auto* derivative = IrUnaryInstruction::createBefore(end, opcode, f32(3), SourceLocation());
    derivative->setOperand(0, loaded);
    IrValue* operand = nullptr;
    std::uint32_t count = 0;
    EXPECT_TRUE(analysis.getDerivativeOperand(derivative, operand, count));
    EXPECT_EQ(operand, loaded);
    EXPECT_EQ(count, 3u);
  }
  IrValue* operand = nullptr;
  std::uint32_t count = 0;
  EXPECT_FALSE(analysis.getDerivativeOperand(binary("E", IrOpcode::ADD, loaded, loaded), operand,
                                             count));
}

TEST_F(DerivativeAnalysisTest, DefinedDerivatives) {
  // E branches on a varying input: T and F are divergent, J is not.
  IrFunction* function = makeCfg("E>T,F T>J F>J J>X X");
  IrArgument* varying = input(function, BindingCategory::VARYING);
  IrArgument* attribute = input(function, BindingCategory::ATTRIBUTE);
  IrArgument* unbound = function->addArgument(ptr(f32(3)), "plain", ARGUMENT_IN, SourceLocation());
  IrValue* global = IrGlobalConstant::create(module()->getFirstConstantBuffer(), ptr(f32(3)), "u",
                                             SourceLocation());
  IrInstruction* brc = before("E");
  auto* test = IrCmpInstruction::createBefore(brc, IrCompareCondition::LT, SourceLocation());
  test->setOperand(0, load("E", varying));
  test->setOperand(1, f32Splat(0.5, 3));
  brc->setOperand(0, test);

  IrInstruction* inJ = load("J", varying);
  // The same kind of product is built in J and in T, so only the block differs. J is where the
  // arms meet and is not divergent; T runs only for one outcome of the varying test.
  IrInstruction* productInJ = binary("J", IrOpcode::MUL, inJ, load("J", global));
  IrInstruction* productInT = binary("T", IrOpcode::MUL, load("T", varying), load("T", global));
  auto* derivative = IrUnaryInstruction::createBefore(before("J"), IrOpcode::DDX, f32(3),
                                                      SourceLocation());
  derivative->setOperand(0, productInJ);
  auto* conv = IrConvInstruction::createBefore(before("J"), i32(3), SourceLocation());
  conv->setOperand(0, productInJ);
  auto* cmov = IrCmovInstruction::createBefore(before("J"), f32(3), IrCompareCondition::LT,
                                               SourceLocation());
  // Operands 0 and 2 are the varying load, 1 and 3 the constant 1.0, so each of the four inputs
  // has a defined derivative. The cast gives both arms of the conditional one pointer type.
  for (std::uint32_t i = 0; i < 4; ++i) cmov->setOperand(i, i % 2 == 0 ? static_cast<IrValue*>(inJ) : f32Splat(1.0, 3));
  // The CMP here and the TEXLD below read inJ, whose derivative is defined, so their expected
  // false comes from the kind of instruction and not from an operand.
  auto* cmp = IrCmpInstruction::createBefore(before("J"), IrCompareCondition::LT, SourceLocation());
  cmp->setOperand(0, inJ);
  cmp->setOperand(1, inJ);
  auto* sample = IrTexLdInstruction::createBefore(before("J"), IrOpcode::TEXLD, f32(4), 0, 0,
                                                  SourceLocation());
  sample->setOperand(0, value(IrSamplerType::get(SamplerDimension::DIM_2D), 1));
  sample->setOperand(1, inJ);
  // The callee is created after f, which keeps f the first function of the module;
  // DivergenceAnalysis treats the blocks of later functions as divergent.
  IrFunction* callee = IrFunction::create(module(), "g", 1, nullptr, SourceLocation());
  auto* call = IrCallInstruction::createBefore(before("J"), callee, SourceLocation());
  // Both incoming values are inJ, which is defined, yet the PHI is expected not to be: its
  // predecessors T and F are divergent, so it is not uniform.
  auto* join = IrPhiInstruction::create(block("J"), f32(3), 2, SourceLocation());
  join->setOperand(0, inJ);
  join->setOperand(1, inJ);

  const DerivativeAnalysis& analysis = runAnalysis<DerivativeAnalysis>();
  struct Case {
    const char* title;
    IrValue* value;
    bool defined;
  };
  const Case cases[] = {
      {"a varying input", varying, true},
      {"its load outside divergent blocks", inJ, true},
      {"varying times uniform outside divergent blocks", productInJ, true},
      {"varying times uniform inside a divergent branch", productInT, false},
      {"DDX of a defined value", derivative, true},
      {"CONV of a defined value", conv, true},
      {"CMOV of defined values", cmov, true},
      {"CMP", cmp, false},
      {"texture load", sample, false},
      {"CALL", call, false},
      {"a vertex attribute", load("J", attribute), false},
      {"an argument without bindings", load("J", unbound), false},
      {"a PHI that is not uniform", join, false},
      {"null", nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(analysis.hasDefinedDerivative(c.value), c.defined) << c.title;
}

TEST_F(DerivativeAnalysisTest, LoopCounterHasADefinedDerivative) {
  makeCfg("E>H H>B,X B>H X");
  // The PHI and the ADD use each other, so the query has to cope with a cycle. Only constants feed
  // it and the exit test is uniform, which makes this PHI uniform, unlike the one joining
  // divergent arms in the test above.
  auto* counter = IrPhiInstruction::create(block("H"), f32(1), 2, SourceLocation());
  auto* step = IrBinaryInstruction::createBefore(before("B"), IrOpcode::ADD, f32(1),
                                                 SourceLocation());
  step->setOperand(0, counter);
  step->setOperand(1, f32Splat(1.0, 1));
  counter->setOperand(0, f32Splat(0.0, 1));
  // The back edge value can only be filled in once step exists. Operand 0 is the start value 0.0
  // from E, operand 1 the incremented value from B.
  counter->setOperand(1, step);
  auto* test = IrCmpInstruction::createBefore(before("H"), IrCompareCondition::LT, SourceLocation());
  test->setOperand(0, counter);
  test->setOperand(1, f32Splat(4.0, 1));
  before("H")->setOperand(0, test);
  const DerivativeAnalysis& analysis = runAnalysis<DerivativeAnalysis>();
  EXPECT_TRUE(analysis.hasDefinedDerivative(counter));
  EXPECT_TRUE(analysis.hasDefinedDerivative(step));
}

TEST_F(DerivativeAnalysisTest, LongSharedChainsAreWalkedOnce) {
  // Each link reads the previous one twice: a walk that revisited shared operands would
  // take 2^n steps, and a recursive one would run out of stack.
  IrFunction* function = makeCfg("E>X X");
  IrValue* link = load("E", input(function, BindingCategory::VARYING));
  for (int i = 0; i < 20000; ++i) link = binary("E", IrOpcode::ADD, link, link);
  const DerivativeAnalysis& analysis = runAnalysis<DerivativeAnalysis>();
  EXPECT_TRUE(analysis.hasDefinedDerivative(link));
  // This is the instance that the derivative analysis itself queries. The chain starts at a
  // varying load and is not uniform, so its defined derivative does not rest on uniformity.
  const auto& divergence = getRequiredAnalysis<DivergenceAnalysis>(analysis);
  EXPECT_FALSE(divergence.isUniformValue(link));
  IrValue* global = IrGlobalConstant::create(module()->getFirstConstantBuffer(), ptr(f32(3)), "u",
                                             SourceLocation());
  IrValue* uniformLink = load("E", global);
  // A second chain, built after the run, puts the same load on the uniformity walk: 20000 links
  // with both operands shared.
  for (int i = 0; i < 20000; ++i) uniformLink = binary("E", IrOpcode::ADD, uniformLink, uniformLink);
  EXPECT_TRUE(divergence.isUniformValue(uniformLink));
}

TEST_F(DerivativeAnalysisTest, QueriesNeedTheDivergenceAnalysis) {
  PassRef lone;
  // Created by hand, the analysis has no DivergenceAnalysis attached. Running it still succeeds;
  // the first query fails, even for a constant.
  createDerivativeAnalysis(lone);
  auto& analysis = static_cast<DerivativeAnalysis&>(*lone);
  EXPECT_TRUE(analysis.runOnModule(*module()));
  EXPECT_INTERNAL_ERROR(analysis.hasDefinedDerivative(f32Splat(1.0, 1)));
}

}  // namespace
}  // namespace vorna

// "insert expression barriers" and "cleanup expression barriers": a scale by the largest
// value of the small integer type a CONV narrows to is shielded by an EXPR_OPT_BARRIER
// call, and the cleanup gives back the IR as it was.
#include <gtest/gtest.h>

#include <string>

#include "passes/CgPipelineFixture.h"
#include "passes/PassFactories.h"
#include "targetpasses/ExpressionBarrierPasses.h"
#include "targetpasses/TargetPassFixture.h"

namespace vorna {
namespace {

using testing::TargetPassTest;

// Builds a small block of IR by hand, runs the insertion pass and then the cleanup pass over it,
// and compares the printed block before, between and after the two. The table test covers the
// choice of where a barrier goes, and the nested test hands the cleanup calls that the insertion
// pass did not make. The second fixture compiles shader source instead, with a pass list that can
// leave out or append either pass. That list comes from road(), which also sets the target in the
// context whose address both passes receive.
class ExpressionBarrierPassesTest : public TargetPassTest {};

// How the MUL under the CONV is made: x * k, k * x, k * k or x * y.
enum class Product { X_K, K_X, K_K, X_Y };

TEST_F(ExpressionBarrierPassesTest, ABarrierStandsOnlyBeforeAScaleByTheLargestValue) {
  // `first` and `second` are the two components of the constant k. The rows that expect no barrier
  // show what the pass must leave alone, such as a scale by 127 for UINT8: that is the largest
  // INT8 value, but the largest UINT8 value is 255.
  struct Case {
    const char* name;
    IrScalarKind to;
    Product product;
    double first;
    double second;
    bool integerScale;
    bool reinterpret;
    bool otherUse;
    bool barrier;
  } cases[] = {
      {"uint8 by 255", IrScalarKind::UINT8, Product::X_K, 255, 255, false, false, false, true},
      {"constant first", IrScalarKind::UINT8, Product::K_X, 255, 255, false, false, false, true},
      {"int8 by 127", IrScalarKind::INT8, Product::X_K, 127, 127, false, false, false, true},
      {"uint16 by 65535", IrScalarKind::UINT16, Product::X_K, 65535, 65535, false, false, false,
       true},
      {"int16 by 32767", IrScalarKind::INT16, Product::X_K, 32767, 32767, false, false, false,
       true},
      {"only component 0 counts", IrScalarKind::UINT8, Product::X_K, 255, 3, false, false, false,
       true},
      {"uint8 by 127", IrScalarKind::UINT8, Product::X_K, 127, 127, false, false, false, false},
      {"x has another use", IrScalarKind::UINT8, Product::X_K, 255, 255, false, false, true,
       false},
      {"two constants", IrScalarKind::UINT8, Product::K_K, 255, 255, false, false, false, false},
      {"no constant", IrScalarKind::UINT8, Product::X_Y, 255, 255, false, false, false, false},
      {"integer scale", IrScalarKind::UINT8, Product::X_K, 255, 255, true, false, false, false},
      {"to int32", IrScalarKind::INT32, Product::X_K, 255, 255, false, false, false, false},
      {"to uint32", IrScalarKind::UINT32, Product::X_K, 65535, 65535, false, false, false, false},
      {"reinterpretation", IrScalarKind::UINT8, Product::X_K, 255, 255, false, true, false, false},
  };
  for (const Case& c : cases) {
    startCase();
    makeEntry();
    IrArgument* out = argument(vec(c.to, 2), "o", ARGUMENT_OUT, SourceLocation());
    IrValue* x = load(f32(2), value(ptr(f32(2)), 90));
    IrValue* y = load(f32(2), value(ptr(f32(2)), 91));
    IrValue* k;
    if (c.integerScale) {
      // The splat is made from `first` alone, so `second` plays no part in an integer row.
      k = i32Splat(static_cast<std::int32_t>(c.first), 2);
    } else {
      FloatConstant components[2];
      components[0].initFromDouble(FloatKind::FLOAT, c.first);
      components[1].initFromDouble(FloatKind::FLOAT, c.second);
      k = IrFloatVectorConstant::get(components, 2);
    }
    // This store gives x a second reader besides the MUL. In the row that asks for it, the MUL
    // must go on reading x directly.
    if (c.otherUse) store(x, value(ptr(f32(2)), 92));
    IrInstruction* product = IrBinaryInstruction::createBefore(
        body_->getLastInstruction(), IrOpcode::MUL, f32(2), SourceLocation());
    // Operand 0 becomes x for X_K and X_Y and k for K_X and K_K. The next statement gives operand
    // 1 x for both of the latter, so K_K needs the extra assignment after it.
    product->setOperand(0, c.product == Product::X_K || c.product == Product::X_Y ? x : k);
    product->setOperand(1, c.product == Product::X_K ? k : c.product == Product::X_Y ? y : x);
    if (c.product == Product::K_K) product->setOperand(1, k);
    auto* conversion =
        IrConvInstruction::createBefore(body_->getLastInstruction(), vec(c.to, 2), SourceLocation());
    conversion->setReinterpret(c.reinterpret);
    conversion->setOperand(0, product);
    store(conversion, out);
    // Taken once the CONV and its store are in place. It is the expected text after insertion in
    // the rows without a barrier, and after the cleanup in every row.
    const std::string before = dump(body_);

    ASSERT_TRUE(runPass(createInsertExpressionBarriersPass(context_))) << c.name;
    const std::string shielded = dump(body_);
    EXPECT_EQ(shielded.find("intr.EXPR_OPT_BARRIER") != std::string::npos, c.barrier)
        << c.name << "\n" << shielded;
    if (c.barrier) {
      // The MUL reads the barrier, and the barrier reads x, just before the MUL.
      IrInstruction* barrier = product->getPrevious();
      // getPrevious() finds the call only if it stands directly before the MUL, so this checks the
      // position too. It is an assertion because the checks below read the operands of that
      // instruction.
      ASSERT_TRUE(barrier->isIntrinInstruction()) << c.name;
      EXPECT_EQ(barrier->getOperand(0), x) << c.name;
      EXPECT_EQ(barrier->getType(), x->getType()) << c.name;
      // Among the rows with a barrier, only K_X has x in operand 1.
      EXPECT_EQ(product->getOperand(c.product == Product::K_X ? 1 : 0), barrier) << c.name;
      // The one use left is the read by the barrier itself; a count of 2 would mean that something
      // still reads x past the barrier.
      EXPECT_EQ(x->getUseCount(), 1u) << c.name;
    } else {
      EXPECT_EQ(shielded, before) << c.name;
    }

    // The cleanup also runs for the rows that got no barrier, where it has to leave the block
    // untouched.
    ASSERT_TRUE(runPass(createCleanupExpressionBarriersPass(context_))) << c.name;
    EXPECT_EQ(dump(body_), before) << c.name;
  }
}

// Replacing a barrier by its operand must also work when that operand is a barrier itself. The
// store reads outer, outer reads inner and inner reads x; afterwards the store reads the load
// directly, as `ST %3` shows.
TEST_F(ExpressionBarrierPassesTest, TheCleanupRemovesEveryBarrierWhateverPutItThere) {
  makeEntry();
  IrArgument* out = argument(f32(4), "o", ARGUMENT_OUT, SourceLocation());
  IrValue* x = load(f32(4), value(ptr(f32(4)), 90));
  // Both calls take id and name from the target's own table entry, so they are calls of the real
  // builtin.
  const TargetBuiltinEntry& entry = gpu_->getBuiltinTable().getEntry(BUILTIN_EXPR_OPT_BARRIER);
  IrInstruction* inner = IrIntrinInstruction::createBefore(body_->getLastInstruction(), entry.id,
                                                           entry.name, 0, 0, 1, f32(4),
                                                           SourceLocation());
  inner->setOperand(0, x);
  IrInstruction* outer = IrIntrinInstruction::createBefore(body_->getLastInstruction(), entry.id,
                                                           entry.name, 0, 0, 1, f32(4),
                                                           SourceLocation());
  outer->setOperand(0, inner);
  store(outer, out);
  ASSERT_TRUE(runPass(createCleanupExpressionBarriersPass(context_)));
  EXPECT_EQ(dump(body_), R"(block:1 - body
  <-- block:2
  %3 4/fp32 LD %4
  %5 void ST %3, %6
  %7 void BR 
  --> block:8

)");
}

class ExpressionBarrierProgramTest : public testing::CgPipelineTest {
protected:
  // gpu_ belongs to this class and would otherwise live until the fixture is destroyed, which is
  // after the base TearDown has run.
  void TearDown() override {
    gpu_.reset();
    testing::CgPipelineTest::TearDown();
  }
  // Returns the SSA and literal buffer passes followed by the requested barrier passes, insertion
  // before cleanup. The target description is created on the first call and reused by later ones.
  // The appended makers capture `this` and hand out the address of context_, so the list is usable
  // only while the fixture lives and gpu_ is set.
  std::vector<PassMaker> road(bool insert, bool cleanup) {
    if (gpu_ == nullptr) gpu_ = createGpuTargetDescription();
    context_.target = gpu_.get();
    std::vector<PassMaker> passes = ssaAndLiteralBufferPasses();
    if (insert)
      passes.push_back([this](PassRef& p, DiagnosticEngine*) {
        createInsertExpressionBarriersPass(p, &context_);
      });
    if (cleanup)
      passes.push_back([this](PassRef& p, DiagnosticEngine*) {
        createCleanupExpressionBarriersPass(p, &context_);
      });
    return passes;
  }

  UniquePtr<GpuTargetDescription> gpu_;
  TargetPassContext context_;
};

// A colour packed to bytes: the barrier stands between the colour and its scale by 255,
// and the cleanup leaves the module as it was without the barrier passes.
TEST_F(ExpressionBarrierProgramTest, ABarrierIsInsertedAndLaterRemoved) {
  // The cast narrows one float component scaled by 255, which is the "uint8 by 255" row of the
  // table above with a scalar instead of a two-component vector.
  const char* source = "uniform float4 c;\n"
                       "float4 main() : COLOR {\n"
                       "  unsigned char b = (unsigned char)(c.x * 255.0);\n"
                       "  return float4(b, 0, 0, 1);\n}\n";
  // The three builds differ only in their pass lists, so a barrier found in one of the modules can
  // be put down to those passes.
  const testing::OptimisedProgram plain = optimise(source, 3, true, road(false, false));
  const testing::OptimisedProgram shielded = optimise(source, 3, true, road(true, false));
  const testing::OptimisedProgram cleaned = optimise(source, 3, true, road(true, true));
  ASSERT_TRUE(plain.succeeded && shielded.succeeded && cleaned.succeeded);
  // The type in the searched text shows that the barrier yields a one-component float, so it wraps
  // the value before the conversion and not the byte after it.
  EXPECT_NE(shielded.module.find("1/fp32 intr.EXPR_OPT_BARRIER"), std::string::npos)
      << shielded.module;
  EXPECT_EQ(plain.module.find("EXPR_OPT_BARRIER"), std::string::npos);
  EXPECT_EQ(cleaned.module.find("EXPR_OPT_BARRIER"), std::string::npos);
}

}  // namespace
}  // namespace vorna

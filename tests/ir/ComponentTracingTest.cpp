// Tracing components through SHUF chains and simplifying SHUFs.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "IrEditFixture.h"
#include "ir/ComponentTracing.h"
#include "support/Casting.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::IrEditTest;

class ComponentTracingTest : public IrEditTest {
protected:
  void SetUp() override {
    IrEditTest::SetUp();
    block_ = makeFunction("f")->getEntryBlock();
  }

  // A SHUF of the given type over the operands, lane i selecting selectors[i].
  IrShufInstruction* shuf(IrType* type, std::vector<IrValue*> operands,
                          std::vector<ShufSelector> selectors) {
    IrShufInstruction* instruction = IrShufInstruction::create(
        block_, type, static_cast<std::uint32_t>(operands.size()), SourceLocation());
    for (std::uint32_t i = 0; i < operands.size(); ++i) instruction->setOperand(i, operands[i]);
    for (std::uint32_t i = 0; i < selectors.size(); ++i) instruction->setSelector(i, selectors[i]);
    return instruction;
  }
  IrInstruction* use(IrValue* value) {
    IrInstruction* instruction =
        IrUnaryInstruction::create(block_, IrOpcode::NEG, value->getType(), SourceLocation());
    instruction->setOperand(0, value);
    return instruction;
  }
  static IrValue* ints(std::vector<std::int32_t> values) {
    IntegerConstant components[4];
    for (std::uint32_t i = 0; i < values.size(); ++i)
      components[i].initSigned(32, static_cast<std::uint32_t>(values[i]));
    return IrIntVectorConstant::get(components, static_cast<std::uint32_t>(values.size()));
  }

  IrBasicBlock* block_ = nullptr;
};

TEST_F(ComponentTracingTest, TracingLooksThroughShufs) {
  IrValue* v = value(f32(4), 1);
  IrShufInstruction* inner = shuf(f32(4), {v}, {{0, 3}, {0, 2}, {0, 1}, {0, 0}});
  IrShufInstruction* outer = shuf(f32(2), {inner, v}, {{0, 1}, {1, 0}});
  use(inner);
  use(outer);

  struct Case {
    const char* name;
    std::uint32_t component;
    bool stopAtShared;
    std::uint32_t limit;
    ComponentRef expected;
  } cases[] = {
      {"through both", 0, false, COMPONENT_TRACE_DEPTH_LIMIT, {v, 2}},
      {"through the start only", 1, false, COMPONENT_TRACE_DEPTH_LIMIT, {v, 0}},
      {"stops at a shared inner SHUF", 0, true, COMPONENT_TRACE_DEPTH_LIMIT, {inner, 1}},
      {"depth limit 1", 0, false, 1, {inner, 1}},
      {"depth limit 0", 0, false, 0, {outer, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findComponentSourceByValue(outer, c.component, c.stopAtShared, c.limit), c.expected)
        << c.name;
  }
  // A shared SHUF the trace starts from is still looked through.
  ComponentRef out;
  findComponentSource(out, inner, 1, true, COMPONENT_TRACE_DEPTH_LIMIT);
  EXPECT_EQ(out, (ComponentRef{v, 2}));
}

TEST_F(ComponentTracingTest, Simplification) {
  IrValue* v = value(f32(4), 1);
  IrValue* w = value(f32(4), 2);
  IrShufInstruction* swap = shuf(f32(4), {v}, {{0, 1}, {0, 0}, {0, 3}, {0, 2}});
  IrShufInstruction* back = shuf(f32(4), {swap}, {{0, 1}, {0, 0}, {0, 3}, {0, 2}});
  EXPECT_EQ(simplifyShuffle(back), v);

  // A one-component SHUF of component 0 is replaced by the whole wider value.
  EXPECT_EQ(simplifyShuffle(shuf(f32(1), {v}, {{0, 0}})), v);

  IrShufInstruction* reversed = shuf(i32(2), {ints({7, 8})}, {{0, 1}, {0, 0}});
  EXPECT_EQ(simplifyShuffle(reversed), ints({8, 7}));

  IrShufInstruction* constants =
      shuf(i32(4), {ints({5, 6}), ints({7, 5})}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  IrValue* merged = simplifyShuffle(constants);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(dump(merged), "%1 4/int32 SHUF int32{5, 7, 6}.xyxz");

  // Sources already as selected and distinct operands: nothing to gain.
  IrShufInstruction* plain = shuf(f32(4), {v, w}, {{0, 0}, {1, 1}, {0, 2}, {1, 3}});
  EXPECT_EQ(simplifyShuffle(plain), nullptr);
  IrShufInstruction* repeated = shuf(f32(4), {v, w, v}, {{0, 0}, {1, 1}, {2, 2}, {1, 3}});
  EXPECT_EQ(dump(simplifyShuffle(repeated)), "%1 4/fp32 SHUF %2.x-z-,  %3.-y-w");

  // A chain through a SHUF used elsewhere stops there when the result is wider than one.
  IrShufInstruction* sharedInner = shuf(f32(4), {w}, {{0, 3}, {0, 2}, {0, 1}, {0, 0}});
  use(sharedInner);
  IrShufInstruction* overShared = shuf(f32(2), {sharedInner, v}, {{0, 0}, {1, 0}});
  EXPECT_EQ(simplifyShuffle(overShared), nullptr);
  use(sharedInner);
  IrShufInstruction* scalarOverShared = shuf(f32(1), {sharedInner}, {{0, 1}});
  EXPECT_EQ(dump(simplifyShuffle(scalarOverShared)), "%1 1/fp32 SHUF %2.z");

  FloatConstant single;
  single.initFromDouble(FloatKind::FLOAT, 1.0);
  FloatConstant half;
  half.initFromDouble(FloatKind::HALF, 2.0);
  IrValue* mixedKinds = IrFloatVectorConstant::get(&half, 1);
  IrShufInstruction* badMerge =
      shuf(f32(2), {IrFloatVectorConstant::get(&single, 1), mixedKinds}, {{0, 0}, {1, 0}});
  EXPECT_INTERNAL_ERROR(simplifyShuffle(badMerge));
}

// A NaN component never matches a constant of the pool, so the constant a SHUF already
// reads in its own order must be kept; a fresh one would make every simplification a change
// and "coalesce shuffle combine" would never settle.
TEST_F(ComponentTracingTest, SimplificationOfNanConstantsSettles) {
  IrValue* v = value(f32(4), 1);
  FloatConstant nan;
  nan.initFromDouble(FloatKind::FLOAT, std::numeric_limits<double>::quiet_NaN());
  FloatConstant one;
  one.initFromDouble(FloatKind::FLOAT, 1.0);
  const FloatConstant nanAndOne[] = {nan, one};
  IrValue* pair = IrFloatVectorConstant::get(nanAndOne, 2);
  IrValue* single = IrFloatVectorConstant::get(&nan, 1);

  EXPECT_EQ(simplifyShuffle(shuf(f32(3), {pair, v}, {{0, 0}, {1, 0}, {0, 1}})), nullptr);

  // Rebuilt once (a NaN read twice is two values, a constant read out of order is merged
  // anew), then settled.
  const struct {
    const char* name;
    IrShufInstruction* start;
  } cases[] = {
      {"NaN read twice", shuf(f32(3), {single, v}, {{0, 0}, {1, 0}, {0, 0}})},
      {"constant read out of order", shuf(f32(3), {pair, v}, {{0, 1}, {1, 0}, {0, 0}})},
  };
  for (const auto& c : cases) {
    auto* rebuilt = dyn_cast<IrShufInstruction>(simplifyShuffle(c.start));
    ASSERT_NE(rebuilt, nullptr) << c.name;
    EXPECT_EQ(simplifyShuffle(rebuilt), nullptr) << c.name;
  }
}

}  // namespace
}  // namespace vorna

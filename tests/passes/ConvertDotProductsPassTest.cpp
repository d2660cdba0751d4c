// "convert dot products": sums of component products on hand-built IR, and the DOT3 a Cg
// sum becomes at level 1.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "CgPipelineFixture.h"
#include "PassFixture.h"
#include "ir/IrConstant.h"
#include "passes/ConvertDotProductsPass.h"

namespace vorna {
namespace {

using testing::PassTest;

class ConvertDotProductsPassTest : public PassTest {
protected:
  void startCase() {
    main_ = function("main");
    body_ = block(main_, "body");
    br(main_->getEntryBlock(), body_);
  }
  IrInstruction* op(IrOpcode opcode, IrValue* a, IrValue* b) { return binary(body_, opcode, a, b); }
  // Component c of a vector as a one-component SHUF.
  IrInstruction* at(IrValue* vector, std::uint32_t c) {
    return IrShufInstruction::createSplat(body_, f32(1), {vector, c}, SourceLocation());
  }
  IrInstruction* product(IrValue* a, std::uint32_t i, IrValue* b, std::uint32_t j) {
    return op(IrOpcode::MUL, at(a, i), at(b, j));
  }
  // The sum of the terms, left to right.
  IrValue* sum(std::initializer_list<IrValue*> terms) {
    IrValue* running = nullptr;
    for (IrValue* term : terms)
      running = running == nullptr ? term : op(IrOpcode::ADD, running, term);
    return running;
  }
  // The block's instructions after the pass but for the SHUFs and MULs.
  std::string convert(IrValue* result) {
    store(body_, result, value(ptr(f32(1)), 9099));
    EXPECT_TRUE(runPass(createConvertDotProductsPass));
    std::string text;
    for (IrInstruction* instruction : *body_) {
      if (instruction->getOpcode() == IrOpcode::SHUF || instruction->getOpcode() == IrOpcode::MUL)
        continue;
      text += printed(instruction, 0);
      text += '\n';
    }
    // The inputs by name, the rest numbered in order of appearance.
    const char* const names[][2] = {{"%9001", "a"}, {"%9002", "b"},    {"%9003", "c"},
                                    {"%9004", "d"}, {"%9098", "out4"}, {"%9099", "out"}};
    for (const auto& [label, name] : names)
      for (std::size_t at = text.find(label); at != std::string::npos; at = text.find(label))
        text.replace(at, 5, name);
    return renumbered(text);
  }

  IrFunction* main_ = nullptr;
  IrBasicBlock* body_ = nullptr;
};

struct SumCase {
  const char* name;
  std::function<IrValue*()> build;
  const char* expected;
};

// The inputs a, b, d are float4 values made in that order (a has the smallest id), c a
// float; the printout leaves out the SHUFs and MULs of the terms.
TEST_F(ConvertDotProductsPassTest, SumsOfComponentProducts) {
  IrValue* a = value(f32(4), 9001);
  IrValue* b = value(f32(4), 9002);
  IrValue* c = value(f32(1), 9003);
  IrValue* d = value(f32(4), 9004);
  auto constant = [](std::initializer_list<double> values) {
    FloatConstant components[4];
    std::uint32_t n = 0;
    for (double v : values) components[n++].initFromDouble(FloatKind::FLOAT, v);
    return IrFloatVectorConstant::get(components, n);
  };
  const SumCase cases[] = {
      {"x, y and z of a pair",
       [&] {
         return sum({product(a, 0, b, 0), product(a, 1, b, 1), product(a, 2, b, 2)});
       },
       "%1 1/fp32 ADD %2, %3\n%4 1/fp32 DOT3 a, b\n%5 void ST %4, out\n"},
      {"all four lanes, factors either way round, and another term",
       [&] {
         return sum({product(a, 0, b, 0), c, product(b, 1, a, 1), product(a, 2, b, 2),
                     product(a, 3, b, 3)});
       },
       "%1 1/fp32 ADD %2, c\n%3 1/fp32 ADD %1, %4\n%5 1/fp32 ADD %3, %6\n%7 1/fp32 DOT4 a, b\n%8 "
       "1/fp32 ADD c, %7\n%9 void ST %8, out\n"},
      {"mismatched components stay",
       [&] {
         return sum({product(a, 0, b, 1), product(a, 1, b, 0)});
       },
       "%1 1/fp32 ADD %2, %3\n%4 void ST %1, out\n"},
      {"lane y missing stays",
       [&] {
         return sum({product(a, 0, b, 0), product(a, 2, b, 2)});
       },
       "%1 1/fp32 ADD %2, %3\n%4 void ST %1, out\n"},
      {"lanes after the first gap stay terms",
       [&] {
         return sum({product(a, 0, b, 0), product(a, 1, b, 1), product(a, 3, b, 3)});
       },
       "%1 1/fp32 ADD %2, %3\n%4 1/fp32 DOT2 a, b\n%5 1/fp32 ADD %6, %4\n%7 void ST %5, out\n"},
      {"constant factors are gathered into one constant",
       [&] {
         IrValue* two = constant({2, 7});
         IrValue* three = constant({5, 6, 3});
         return sum({op(IrOpcode::MUL, at(two, 0), at(a, 0)), product(a, 1, three, 2)});
       },
       "%1 1/fp32 DOT2 a, fp32{2.0, 3.0}\n%2 void ST %1, out\n"},
      {"two pairs give two DOTs",
       [&] {
         return sum(
             {product(d, 0, b, 0), product(a, 0, b, 0), product(d, 1, b, 1), product(a, 1, b, 1)});
       },
       "%1 1/fp32 ADD %2, %3\n%4 1/fp32 ADD %1, %5\n%6 1/fp32 DOT2 a, b\n%7 1/fp32 DOT2 b, d\n%8 "
       "1/fp32 ADD %6, %7\n%9 void ST %8, out\n"},
  };
  for (const SumCase& k : cases) {
    SCOPED_TRACE(k.name);
    startCase();
    EXPECT_EQ(convert(k.build()), k.expected);
  }
}

// Only the outermost scalar ADD of a sum is rewritten, and its terms may lie in earlier
// blocks.
TEST_F(ConvertDotProductsPassTest, WhichAddsAreRewritten) {
  startCase();
  IrValue* a = value(f32(4), 9001);
  IrValue* b = value(f32(4), 9002);
  IrValue* x = product(a, 0, b, 0);
  IrBasicBlock* later = block(main_, "later");
  br(body_, later);
  body_ = later;
  IrValue* inner = op(IrOpcode::ADD, x, product(a, 1, b, 1));
  IrValue* outer = op(IrOpcode::ADD, inner, value(f32(1), 9003));
  IrValue* vectorSum = op(IrOpcode::ADD, op(IrOpcode::MUL, a, b), op(IrOpcode::MUL, b, a));
  store(later, vectorSum, value(ptr(f32(4)), 9098));
  EXPECT_EQ(convert(outer), "%1 1/fp32 ADD %2, %3\n%4 1/fp32 DOT2 a, b\n%5 1/fp32 ADD c, %4\n"
                            "%6 4/fp32 ADD %7, %8\n%9 void ST %6, out4\n%10 void ST %5, out\n");
}

class ConvertDotProductsProgramTest : public testing::CgPipelineTest {};

// Through the optimisation list: level 1 forms the DOT3, level 0 keeps the products.
TEST_F(ConvertDotProductsProgramTest, AScalarSumBecomesADot3AtLevelOne) {
  const char* source = "float4 main(float4 a : COLOR0, float4 b : COLOR1) : COLOR {\n"
                       "  return a.x * b.x + a.y * b.y + a.z * b.z;\n}\n";
  for (std::uint32_t level : {0u, 1u}) {
    const testing::OptimisedProgram result = optimise(source, level);
    EXPECT_TRUE(result.succeeded) << level;
    EXPECT_TRUE(result.diagnostics.empty()) << level;
    EXPECT_EQ(result.module.find("DOT3") != std::string::npos, level == 1) << result.module;
    EXPECT_EQ(result.module.find("MUL") != std::string::npos, level == 0) << result.module;
  }
}

}  // namespace
}  // namespace vorna

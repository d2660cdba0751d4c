// Operators, assignments, the conditional operator and stores through swizzles and
// computed indices, seen in the IR dump of short programs.
#include "irgen/IrGenFixture.h"

namespace vorna {
namespace {

using testing::IrGenTest;
using testing::Lowered;


class OperatorLoweringTest : public IrGenTest {
protected:
  static std::size_t count(const std::string& dump, const std::string& text) {
    return linesWith(dump, text).size();
  }
  Lowered body(const std::string& text, const std::string& globals = "") {
    Lowered lowered = lower(globals + "float4 main(float4 p : TEXCOORD0, float4 s : TEXCOORD1) "
                                      ": COLOR { " + text + " }\n",
                            true, true);
    EXPECT_TRUE(lowered.made) << text;
    return lowered;
  }
};

TEST_F(OperatorLoweringTest, OperatorsWorkLeafByLeafIntoNewTemporaries) {
  struct Case {
    const char* body;
    const char* opcode;
    std::size_t count;
  } cases[] = {
      {"return p * s;", "4/fp32 MUL", 1},
      {"return -p;", "4/fp32 NEG", 1},
      {"int i = p.x; i = ~i; return i;", "1/int32 NOT", 1},
      {"int i = p.x; i = i % 3; return i << 2;", "1/int32 SHL", 1},
      // A matrix operator works row by row.
      {"float2x2 a = float2x2(p); float2x2 b = a + a; return b[0].xyxy;", "2/fp32 ADD", 2},
      // A comparison is a CMOV per leaf with true and false, never a CMP.
      {"bool3 c = p.xyz < s.xyz; return c.x;",
       "CMOV.lt (", 1},
      {"bool3 c = p.xyz < s.xyz; return c.x;", "CMP", 0},
      {"bool b = !(p.x > 0); return b;", "CMOV.eq (", 1},
      // Matrices of equal component count but other shapes meet component by component.
      {"float2x2 a = float2x2(p); float4x1 b = float4x1(s); float2x2 c = a + b; "
       "return c[0].xyxy;", "2/fp32 ADD", 2},
      // The comma yields its right operand and evaluates both.
      {"float a = p.x; a = (a += 1, a * 2); return a;", "1/fp32 MUL", 1},
  };
  for (const Case& c : cases) {
    Lowered lowered = body(c.body);
    EXPECT_EQ(count(lowered.dump, c.opcode), c.count) << c.body << "\n" << lowered.dump;
  }
  EXPECT_EQ(linesWith(body("bool3 c = p.xyz < s.xyz; return c.x;").dump, "CMOV.lt"),
            std::vector<std::string>{
                "%24 3/bool CMOV.lt (%20, %21) bool{1, 1, 1}, bool{0, 0, 0}"});
}

TEST_F(OperatorLoweringTest, LogicalOperatorsEvaluateBothOperandsWithoutBranches) {
  Lowered lowered = lower(
      "bool f(float x) { return x > 0; }\n"
      "float4 main(float4 p : TEXCOORD0) : COLOR { bool a = p.x > 1; bool b = a && f(p.y); "
      "bool c = a || f(p.z); return b && c; }\n");
  ASSERT_TRUE(lowered.made);
  EXPECT_EQ(count(lowered.dump, "CALL '_F_b_f_f'"), 2u);
  EXPECT_EQ(count(lowered.dump, "1/bool AND"), 2u);
  EXPECT_EQ(count(lowered.dump, "1/bool OR"), 1u);
  EXPECT_EQ(count(lowered.dump, "BRC"), 0u);
}

TEST_F(OperatorLoweringTest, IncrementsStoreBackAndYieldTheOldOrTheNewValue) {
  // Postfix: the old value is copied out before the store and is the result.
  Lowered postfix = body("float a = p.x; float b = a++; return b;");
  EXPECT_EQ(count(postfix.dump, "1/fp32 ADD"), 1u);
  EXPECT_EQ(linesWith(postfix.dump, "fp32{1.0}"),
            std::vector<std::string>{"%21 1/fp32 ADD %19, fp32{1.0}"});
  // The new value goes into %18, the old one is copied into %23 before %18 is stored into
  // a (%9); b takes the old value.
  EXPECT_EQ(linesWith(postfix.dump, "ST %"),
            (std::vector<std::string>{"%14 void ST %13, %10", "%16 void ST %15, %9",
                                      "%22 void ST %21, %18", "%25 void ST %24, %23",
                                      "%27 void ST %26, %9", "%29 void ST %28, %17",
                                      "%33 void ST %32, %30", "%35 void ST %34, %5"}));
  // Prefix: a is read again after the store.
  Lowered prefix = body("float a = p.x; float b = --a; return b;");
  EXPECT_EQ(count(prefix.dump, "1/fp32 SUB"), 1u);
  EXPECT_EQ(linesWith(prefix.dump, "LD %9"),
            (std::vector<std::string>{"%19 1/fp32 LD %9", "%25 1/fp32 LD %9"}));
}

TEST_F(OperatorLoweringTest, AssignmentsChainThroughTheStoredLocation) {
  // x = y = z: y is stored, then read again for x.
  Lowered lowered = body("float x; float y; float z = p.x; x = y = z; return x;");
  EXPECT_EQ(linesWith(lowered.dump, "ST %"),
            (std::vector<std::string>{"%16 void ST %15, %12", "%18 void ST %17, %11",
                                      "%20 void ST %19, %10", "%22 void ST %21, %9",
                                      "%26 void ST %25, %23", "%28 void ST %27, %5"}));
  // Compound assignment: one operation into a temporary, then the store.
  Lowered compound = body("int i = p.x; i += 2; return i;");
  EXPECT_EQ(count(compound.dump, "1/int32 ADD"), 1u);
}

TEST_F(OperatorLoweringTest, ConditionalOperatorBranchesOnlyOnAScalarCondition) {
  Lowered scalar = body("float4 w = p.x > 0 ? p : s; return w;");
  EXPECT_EQ(count(scalar.dump, "CMP.ne"), 1u);
  EXPECT_EQ(count(scalar.dump, "BRC"), 1u);
  // Entry, the condition block, true, false, join, exit.
  std::size_t blocks = 0;
  for (const std::string& line : linesWith(scalar.dump, "block:"))
    if (line.rfind("block:", 0) == 0) ++blocks;
  EXPECT_EQ(blocks, 6u);
  EXPECT_EQ(count(scalar.dump, "CMOV.ne"), 0u);

  Lowered vector = body("bool2 c = p.xy > s.xy; float2 w = c ? p.xy : s.zw; return w.xyxy;");
  EXPECT_EQ(count(vector.dump, "BRC"), 0u);
  EXPECT_EQ(count(vector.dump, "CMOV.ne ("), 1u);
  EXPECT_EQ(count(vector.dump, "CMOV.ne (%"), 1u);
  EXPECT_EQ(count(vector.dump, "bool{0, 0})"), 1u);
}

TEST_F(OperatorLoweringTest, StoresThroughSwizzlesAndComputedIndices) {
  // v.zx = a gives (a.y, v.y, a.x, v.w).
  Lowered swizzle = body("float4 v = p; v.zx = s.xy; return v;");
  EXPECT_EQ(linesWith(swizzle.dump, "4/fp32 SHUF"),
            (std::vector<std::string>{"%22 4/fp32 SHUF %21.yxxx",
                                      "%24 4/fp32 SHUF %22.x-z-,  %23.-y-w"}));
  EXPECT_EQ(linesWith(swizzle.dump, "ST %24"), std::vector<std::string>{"%25 void ST %24, %9"});

  struct Case {
    const char* body;
    std::size_t insertions;
    std::size_t picks;
  } cases[] = {
      // One INSCOEFF of the component into the old vector.
      {"float4 v = p; int i = s.x; v[i] = s.y; return v;", 1, 0},
      // A row of a column-major matrix: one pick and one INSCOEFF per column.
      {"CM m = CM(p, p, p, p); int i = s.x; m[i] = s; return m[0];", 4, 4},
      // A row-major row is addressable: a plain copy.
      {"float4x4 m = float4x4(p, p, p, p); int i = s.x; m[i] = s; return m[0];", 0, 0},
      // v.yx[1] = s: the temporary holding v.yx takes s at index 1 and goes back into v.
      {"float4 v = p; int i = s.x; v.yx[i] = s.z; return v;", 1, 0},
  };
  for (const Case& c : cases) {
    Lowered lowered = body(c.body, "typedef column_major float4x4 CM;\n");
    EXPECT_EQ(count(lowered.dump, "INSCOEFF"), c.insertions) << c.body;
    if (c.picks != 0) {
      const std::vector<std::string> picks = linesWith(lowered.dump, "1/fp32 SHUF %75.");
      ASSERT_EQ(picks.size(), c.picks) << c.body;
      for (std::size_t j = 0; j < picks.size(); ++j)
        EXPECT_EQ(picks[j].back(), "xyzw"[j]) << c.body;
    }
  }
}

}  // namespace
}  // namespace vorna

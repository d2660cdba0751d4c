// Calls of user functions, built-in math and texture functions and intrinsic functions,
// seen in the IR dump.
#include "irgen/IrGenFixture.h"
#include "frontend/Expression.h"
#include "frontend/Statement.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"

namespace vorna {
namespace {

using testing::IrGenTest;
using testing::Lowered;

class CallLoweringTest : public IrGenTest {
protected:
  Lowered program(const std::string& functions, const std::string& body) {
    Lowered lowered = lower(functions + "float4 main(float4 p : TEXCOORD0, uniform sampler2D s) "
                                        ": COLOR { " + body + " }\n");
    EXPECT_TRUE(lowered.made) << body;
    return lowered;
  }
};

TEST_F(CallLoweringTest, ArgumentsArePassedByAddressAndTheResultThroughAnOutArgument) {
  Lowered lowered = program("float f(float x) { return x * 2; }\n",
                            "float a = p.x; float b = f(a); return f(b) + f(p.y);");
  // One function for three calls; each call passes the argument, then the result slot.
  EXPECT_EQ(linesWith(lowered.dump, "func:"),
            (std::vector<std::string>{"func:_F_f4_main_f4_sampler2D", "func:_F_f_f_f"}));
  const std::vector<std::string> calls = linesWith(lowered.dump, "CALL");
  ASSERT_EQ(calls.size(), 3u);
  // b = f(a): a needs no conversion, so its own address goes in.
  EXPECT_EQ(calls[0], "%42 void CALL '_F_f_f_f', %9, %18");
  EXPECT_EQ(linesWith(lowered.dump, "LD %18"), std::vector<std::string>{"%43 1/fp32 LD %18"});
}

// An argument the call converts implicitly (a narrowing float3 -> float2, an int literal
// splatted to float4) reaches the callee as a temporary of the parameter's type, so the
// CALL's operand types match the callee's arguments.
TEST_F(CallLoweringTest, ImplicitlyConvertedArgumentsArePassedAsTheParameterType) {
  struct Case {
    const char* functions;
    const char* body;
    const char* call;
    const char* temporary;
  };
  const Case cases[] = {
      {"float len(float2 v) { return v.x + v.y; }\n", "return len(p.xyz);",
       "CALL '_F_f_len_f2', %", "*2/fp32 INSTA"},
      {"float f(float4 x) { return x.x; }\n", "return f(1);", "CALL '_F_f_f_f4', %",
       "*4/fp32 INSTA"},
  };
  for (const Case& c : cases) {
    Lowered lowered = program(c.functions, c.body);
    const std::vector<std::string> calls = linesWith(lowered.dump, "CALL");
    ASSERT_EQ(calls.size(), 1u) << c.body;
    ASSERT_NE(calls[0].find(c.call), std::string::npos) << calls[0];
    // The first operand is the temporary of the parameter's type.
    const std::size_t at = calls[0].find(", %", calls[0].find("CALL")) + 2;
    const std::string operand = calls[0].substr(at, calls[0].find(',', at) - at);
    EXPECT_EQ(linesWith(lowered.dump, operand + " " + c.temporary).size(), 1u)
        << c.body << "\n" << lowered.dump;
  }
}

TEST_F(CallLoweringTest, OutArgumentsBehindSwizzlesAreWrittenBackAfterTheCall) {
  Lowered lowered = program("void g(out float2 v) { v = 1; }\n",
                            "float4 v = p; float2 q; g(v.xy); g(q); return v + q.x;");
  const std::vector<std::string> calls = linesWith(lowered.dump, "CALL");
  ASSERT_EQ(calls.size(), 2u);
  // The swizzle target gets a value temporary, merged back into v after the call.
  EXPECT_EQ(calls[0], "%35 void CALL '_F_v_g_f2', %18");
  const std::size_t after = lowered.dump.find(calls[0]);
  const std::size_t merge = lowered.dump.find("4/fp32 SHUF %41.xy--,  %42.--zw");
  EXPECT_LT(after, merge);
  EXPECT_NE(lowered.dump.find("ST %43, %9"), std::string::npos) << lowered.dump;
  // A plain variable is passed by its own address, with no copy.
  EXPECT_EQ(calls[1], "%45 void CALL '_F_v_g_f2', %13");
}

TEST_F(CallLoweringTest, DefaultValuesFillMissingArguments) {
  Lowered lowered = program("float h(float a, float b = 2) { return a + b; }\n",
                            "return h(p.x);");
  const std::vector<std::string> calls = linesWith(lowered.dump, "CALL");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(std::count(calls[0].begin(), calls[0].end(), '%'), 4) << calls[0];
}

TEST_F(CallLoweringTest, AMethodReceivesItsObjectAsTheLastArgument) {
  Lowered lowered = program("struct S { float k; float value() { return k; } "
                            "float twice() { return value() * 2; } };\n",
                            "S s; s.k = p.x; return s.twice();");
  const std::vector<std::string> calls = linesWith(lowered.dump, "CALL");
  ASSERT_EQ(calls.size(), 2u) << lowered.dump;
  // s.twice() passes the result slot, then s; inside, value() passes the caller's this.
  // (%9 is s, %21 the this argument of twice).
  EXPECT_EQ(calls, (std::vector<std::string>{"%56 void CALL '_F_f_twice@S_', %18, %9",
                                             "%38 void CALL '_F_f_value@S_', %25, %21"}));
}

TEST_F(CallLoweringTest, AStandardLibraryCallLeavesADeclarationWithoutBody) {
  Lowered lowered = program("", "return sqrt(p.x);");
  EXPECT_NE(lowered.dump.find("void CALL '_F_f_sqrt_f'"), std::string::npos);
  const std::size_t declaration = lowered.dump.find("func:_F_f_sqrt_f");
  ASSERT_NE(declaration, std::string::npos);
  EXPECT_EQ(lowered.dump.find("body:", declaration), std::string::npos);
}

TEST_F(CallLoweringTest, BuiltinsBecomeSingleInstructions) {
  struct Case {
    const char* expression;
    const char* line;
  } cases[] = {
      {"tex2D(s, p.xy)", "4/fp32 TEXLD %"},
      {"tex2Dlod(s, p)", "4/fp32 TEXLDR %"},
      {"tex2Dbias(s, p)", "4/fp32 TEXLDB %"},
      {"tex2Dproj(s, p.xyz)", "4/fp32 TEXLDP %"},
      {"tex2D(s, p.xy, p.zw, p.wz)", "4/fp32 TEXLDG %"},
      {"dot(p.xyz, p.zyx)", "1/fp32 DOT3 %"},
      {"dot(p.x, p.y)", "1/fp32 MUL %"},
      {"floor(p)", "4/fp32 FLR %"},
      {"frac(p)", "4/fp32 FRC %"},
      {"min(p, p.x)", "4/fp32 MIN %"},
      {"intBitsToFloat(int(p.x))", "1/fp32 CONV_reinterp %"},
  };
  for (const Case& c : cases) {
    Lowered lowered = program("", std::string("return ") + c.expression + ";");
    EXPECT_EQ(linesWith(lowered.dump, c.line).size(), 1u) << c.expression << "\n" << lowered.dump;
    EXPECT_EQ(linesWith(lowered.dump, "CALL").size(), 0u) << c.expression;
  }
  // The gradient form takes four operands.
  Lowered gradient = program("", "return tex2D(s, p.xy, p.zw, p.wz);");
  const std::vector<std::string> sample = linesWith(gradient.dump, "TEXLDG");
  ASSERT_EQ(sample.size(), 1u);
  EXPECT_EQ(std::count(sample[0].begin(), sample[0].end(), '%'), 5) << sample[0];
}

// Intrinsic functions are declared only by the standard library's own text, so the test
// makes intrinsic twins of two program functions and lowers calls of them.
TEST_F(CallLoweringTest, IntrinsicCallsBecomeOneIntrinWhoseValuesAreStored) {
  const char* source =
      "void g(float a, out float b, out float c) { b = a; c = a; }\n"
      "float4 h(float4 a) { return a; }\n"
      "float4 main() : COLOR { float a = 1; float b; float c; float4 v = a; g(a, b, c); "
      "v = h(v); return v + b + c; }\n";
  withGenerator(source, [&](IrGenerator& generator) {
    AstContext& ast = generator.getAstContext();
    auto* main = cast<FunctionDecl>(find(generator, "main"));
    const auto* body = cast<CompoundStmt>(main->getBody());
    auto twin = [&](const CallExpr* call, const char* opcode) {
      auto* callee = cast<FunctionDecl>(call->getCallee());
      IntrinsicFunctionDecl* intrinsic = Declaration::createIntrinsicFunction(
          ast, callee->getName(), callee->getLocation(), "twin", opcode, true, false, false,
          callee->getType(), callee->getFirstParameter(), callee->getOwner());
      std::vector<Expression*> arguments;
      std::vector<SourceLocation> commas;
      for (std::uint32_t i = 0; i < call->getArgumentCount(); ++i) {
        arguments.push_back(call->getArgument(i));
        if (i + 1 < call->getArgumentCount()) commas.push_back(call->getCommaLocation(i));
      }
      return CallExpr::create(ast, call->getType(), intrinsic, nullptr, nullptr,
                              call->getLocation(), call->getLeftLocation(),
                              call->getArgumentCount(), arguments.data(), commas.data(),
                              call->getRightParenLocation());
    };
    const auto* gCall = cast<CallExpr>(cast<ExprStmt>(body->getStatement(4))->getExpression());
    const auto* assignment =
        cast<BinaryExpr>(cast<ExprStmt>(body->getStatement(5))->getExpression());
    const CallExpr* gTwin = twin(gCall, "MIN");
    const CallExpr* hTwin = twin(cast<CallExpr>(assignment->getRight()), "MAX");

    IrModule* module = generator.generateModule();
    ASSERT_NE(module, nullptr);
    IrFunction* function = IrFunction::create(module, "probe", 1, nullptr, SourceLocation());
    function->createEntryAndExitBlocks();
    generator.registerFunction(main, function);
    generator.enterFunction(function, SourceLocation());
    bool returns = false;
    for (std::uint32_t i = 0; i < 4; ++i)
      ASSERT_TRUE(generator.lowerStatement(body->getStatement(i), returns));
    ASSERT_TRUE(generator.lowerCall(gTwin));
    ASSERT_TRUE(generator.lowerCall(hTwin));
    generator.leaveFunction();
    StringOutputStream stream;
    function->print(stream, 0, false);
    const std::string dump(stream.str());
    // g: one input, two outputs in a struct, each member stored into its variable.
    EXPECT_EQ(linesWith(dump, "intr."),
              (std::vector<std::string>{"%101 struct {1/fp32, 1/fp32} intr.MIN %100",
                                        "%110 4/fp32 intr.MAX %109"}))
        << dump;
    EXPECT_EQ(linesWith(dump, "GETELEM "),
              (std::vector<std::string>{"%102 1/fp32 GETELEM %101, uint32{0}",
                                        "%105 1/fp32 GETELEM %101, uint32{1}"}));
    EXPECT_EQ(linesWith(dump, "ST %10"),
              (std::vector<std::string>{"%104 void ST %102, %91", "%107 void ST %105, %92"}));
    // h: the value is stored into the result temporary.
    EXPECT_EQ(linesWith(dump, "ST %110"), std::vector<std::string>{"%111 void ST %110, %108"});
    module->release();
  });
}

}  // namespace
}  // namespace vorna

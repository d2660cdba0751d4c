// Statement actions through the public interface: conditions of branches and loops,
// return values, discard conditions and unreferenced locals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/FrontHalfFixture.h"

namespace {

using Case = vorna::testing::ProgramCase;

// Fragment programs, at the given warning level.
void runCases(const std::vector<Case>& cases, std::uint32_t warningLevel = 1) {
  // The level decides which warnings a case can expect. At the default of 1 an unused local gives
  // no message, so only the test of unreferenced locals passes a level of its own.
  vorna::testing::expectProgramDiagnostics(cases, VORNA_PROGRAM_FRAGMENT, warningLevel);
}

// The body of a fragment program with a float3 v, a bool b and a struct S s in scope.
std::string program(const std::string& body) {
  // The body is pasted in as it stands, so it must bring its own return. The first member of S is
  // a float, which is the type that the messages of error 5445 name.
  return "struct S { float x; };\n"
         "float4 main(float3 v : TEXCOORD0, bool b : TEXCOORD1, uniform S s) : COLOR {\n" +
         body + "\n}\n";
}

TEST(StatementActionsTest, ConditionsConvertToBool) {
  // One text serves all four kinds of statement, as each converts the float3 v to a single bool.
  // The scalar v.x and the bool b lose nothing and give no warning.
  const std::string narrowing = "warning 5202 implicit cast from 'float3' to 'bool'";
  runCases({
      {"if", program("if (v) return 1; return 0;"), {narrowing}},
      {"while", program("while (v) v.x = 0; return 0;"), {narrowing}},
      {"do", program("do v.x = 0; while (v); return 0;"), {narrowing}},
      {"for", program("for (int i = 0; v; ++i) v.x = 0; return 0;"), {narrowing}},
      {"for without a condition", program("for (;;) break; return 0;"), {}},
      {"scalars keep their components",
       program("if (v.x) return 1; while (b) b = false; return 0;"),
       {}},
      {"a struct condition",
       program("if (s) return 1; return 0;"),
       {"error 5445 can't cast 'S' to 'bool'. The first struct member is of type 'float'"}},
      {"a rejected condition drops the loop",
       program("while (s) continue; return 0;"),
       {"error 5445 can't cast 'S' to 'bool'. The first struct member is of type 'float'"}},
  });
}

TEST(StatementActionsTest, ReturnValues) {
  // The returned value is converted to the function's declared type: float4 to float drops
  // components with a warning, while float2 to float4 would have to invent some and is an error.
  // The argument in f(1) widens from a scalar without a message, so the expected line comes from
  // the return.
  runCases({
      {"a narrowing return",
       "float f(float4 x) { return x; }\nfloat4 main() : COLOR { return f(1); }\n",
       {"warning 5202 implicit cast from 'float4' to 'float'"}},
      {"a literal converts silently",
       "half f() { return 1.0; }\nfloat4 main() : COLOR { return f(); }\n",
       {}},
      {"a return that cannot convert",
       "float4 f(float2 x) { return x; }\nfloat4 main() : COLOR { return f(1); }\n",
       {"error 5424 can't cast from 'float2' to 'float4'. Please use swizzles to widen vectors"}},
      {"a return in a nested block counts",
       "float f(bool b) { if (b) { return 1; } else { return 2; } }\nfloat4 main() : COLOR { "
       "return f(true); }\n",
       {}},
      {"a void function may return nothing",
       "void f() { return; }\nfloat4 main() : COLOR { f(); return 0; }\n",
       {}},
  });
}

TEST(StatementActionsTest, Discard) {
  // The first discard has no condition, so what follows it is unreachable, reported once. The
  // float3 in "discard v" brings no warning 5202, unlike the same value in an if.
  runCases({
      {"plain and conditional discards", program("discard; discard v; discard b; return 0;"),
       {"warning 6203 code after this 'discard' statement is unreachable"}},
      {"a condition that cannot convert",
       program("discard s; return 0;"),
       {"error 5445 can't cast 'S' to 'bool'. The first struct member is of type 'float'"}},
  });
}

TEST(StatementActionsTest, UnreferencedLocals) {
  // Each block reports its own locals when it closes, so inner comes before outer. Being assigned
  // counts as a reference: z is only written to, yet y alone is reported. An error silences just
  // the block it stands in, which is why outer is still reported in the last case.
  runCases(
      {
          {"each declarator of a statement",
           program("float x, y, z; x = 1; z = x; return 0;"),
           {"warning 5206 local variable 'y' is unreferenced"}},
          {"inner blocks report first",
           program("float outer; { float inner; } return 0;"),
           {"warning 5206 local variable 'inner' is unreferenced",
            "warning 5206 local variable 'outer' is unreferenced"}},
          {"a struct with its declarators",
           program("struct P { float y; } p, q; p.y = 1; return 0;"),
           {"warning 5206 local variable 'q' is unreferenced"}},
          {"a for statement's own declaration",
           program("for (int i = 0; ; ) break; return 0;"),
           {}},
          {"a rejected statement silences its block",
           program("float unused; undeclared_name; return 0;"),
           {"error 5416 unexpected undeclared identifier 'undeclared_name'"}},
          {"only the block with the rejected statement",
           program("float outer; { float inner; undeclared_name; } return 0;"),
           {"error 5416 unexpected undeclared identifier 'undeclared_name'",
            "warning 5206 local variable 'outer' is unreferenced"}},
      },
      3);
  // One level lower, the same kind of unused local gives nothing, which fixes the threshold at
  // exactly 3.
  runCases({{"not below level 3", program("float unused; return 0;"), {}}}, 2);
}

}  // namespace

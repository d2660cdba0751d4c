// If statements, loops and conditional discards: block names and order, successors,
// loop conditions and the pragma annotations.
#include "irgen/IrGenFixture.h"
#include "frontend/Statement.h"
#include "ir/IrAnnotation.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"

#include <algorithm>

namespace vorna {
namespace {

using testing::IrGenTest;
using testing::Lowered;

class BranchLoweringTest : public IrGenTest {
protected:
  Lowered body(const std::string& text) {
    Lowered lowered = lower("float4 main(float4 p : TEXCOORD0) : COLOR { " + text + " }\n");
    EXPECT_TRUE(lowered.made) << text;
    return lowered;
  }
  // The block lines of the dump ("block:N - name"), with each block's successor line.
  static std::vector<std::string> blocks(const std::string& dump) {
    std::vector<std::string> result;
    for (const std::string& line : linesWith(dump, "block:"))
      if (line.rfind("block:", 0) == 0 || line.rfind("-->", 0) == 0) result.push_back(line);
    return result;
  }
};

TEST_F(BranchLoweringTest, AWhileLoopMakesItsFourNamedBlocksInOrder) {
  Lowered lowered = body("bool c = p.x > 0; while (c) {} return p;");
  EXPECT_EQ(blocks(lowered.dump),
            (std::vector<std::string>{"block:6 - entry", "--> block:7", "block:7",
                                      "--> block:29", "block:29 - loop-condition",
                                      "--> block:30, block:32", "block:30 - loop-body",
                                      "--> block:31", "block:31 - loop-incr", "--> block:29",
                                      "block:32 - loop-exit", "--> block:5", "block:5 - exit"}));
  // The increment block holds only the branch back.
  EXPECT_NE(lowered.dump.find("block:31 - loop-incr\n      <-- block:30\n      %38 void BR \n"),
            std::string::npos)
      << lowered.dump;
}

TEST_F(BranchLoweringTest, LoopConditionsAndJumps) {
  // for (;;) compares the constant true with false.
  Lowered forever = body("for (;;) { break; } return p;");
  EXPECT_EQ(linesWith(forever.dump, "CMP"),
            std::vector<std::string>{"%14 pred CMP.ne bool{1}, bool{0}"});

  // continue in a for loop reaches the increment; the increment then the condition.
  Lowered loop = body("float4 r = 0; for (int i = 0; i < 4; i++) { if (i == 2) continue; "
                      "r += p; } return r;");
  const std::vector<std::string> increment = linesWith(loop.dump, "loop-incr");
  ASSERT_EQ(increment.size(), 1u);
  const std::string target = "--> " + increment[0].substr(0, increment[0].find(' '));
  const std::vector<std::string> shape = blocks(loop.dump);
  // From the block of the continue and from the end of the body.
  EXPECT_EQ(std::count(shape.begin(), shape.end(), target), 2) << loop.dump;

  // do-while: the body's end branches back to the body; continue goes to the body too.
  Lowered doLoop = body("int i = 0; do { i++; if (i == 3) continue; } while (i < 4); "
                        "return p;");
  EXPECT_EQ(linesWith(doLoop.dump, "loop-"),
            (std::vector<std::string>{"block:14 - loop-body", "block:15 - loop-exit"}));
  // The loop's entry, the continue, and the condition's BRC.
  EXPECT_EQ(linesWith(doLoop.dump, "--> block:14"),
            (std::vector<std::string>{"--> block:14", "--> block:14", "--> block:14, block:15"}));
}

TEST_F(BranchLoweringTest, IfStatementsJoinInAMergeBlock) {
  // Without else: the condition block's false successor is the merge block.
  Lowered plain = body("float4 r = p; if (p.x > 0) r = 1; return r;");
  EXPECT_EQ(linesWith(plain.dump, "BRC"), std::vector<std::string>{"%31 void BRC %30"});
  EXPECT_EQ(blocks(plain.dump)[3], "--> block:32, block:43");
  EXPECT_EQ(linesWith(plain.dump, "--> block:43"),
            std::vector<std::string>{"--> block:43"});
  // A then branch that is a bare return ends with the RET and no branch to the merge.
  Lowered early = body("if (p.x > 0) return 1; return p;");
  EXPECT_EQ(linesWith(early.dump, "RET").size(), 2u);
  EXPECT_EQ(linesWith(early.dump, "BR ").size(), 0u);
  // Both branches returning make the if return on every path.
  Lowered both = lower("float f(float x) { if (x > 0) return 1; else return 2; }\n"
                       "float4 main(float4 p : TEXCOORD0) : COLOR { return f(p.x); }\n");
  EXPECT_TRUE(both.made);
  EXPECT_TRUE(both.diagnostics.empty());
}

// The policies of the loop and branch pragmas: ALWAYS and NEVER are copied into an
// annotation, DEFAULT gives none.
TEST_F(BranchLoweringTest, PragmaPoliciesBecomeAnnotations) {
  const char* source =
      "float4 main(float4 p : TEXCOORD0) : COLOR { float4 r = 0; "
      "for (int i = 0; i < 4; i++) r += p; if (r.x > 0) r = 1; "
      "while (r.y > 0) r.y -= 1; return r; }\n";
  withGenerator(source, [&](IrGenerator& generator) {
    auto* main = cast<FunctionDecl>(find(generator, "main"));
    const auto* body = cast<CompoundStmt>(main->getBody());
    cast<ForStmt>(body->getStatement(1))->setAttribute(1);
    cast<IfStmt>(body->getStatement(2))->setAttribute(0);
    IrModule* module = generator.generateModule();
    ASSERT_NE(module, nullptr);
    std::vector<std::string> found;
    for (IrBasicBlock* block = module->getFirstFunction()->getFirstBlock(); block != nullptr;
         block = block->getNext()) {
      if (auto* unroll = block->findAnnotation(IrAnnotationKind::LOOP_UNROLL))
        found.push_back(std::string("unroll ") +
                        std::to_string(static_cast<int>(cast<LoopUnrollAnnotation>(unroll)->getPolicy())) +
                        " on " + (block->getName() ? block->getName() : ""));
      for (IrInstruction* instruction : *block)
        if (auto* flatten = instruction->findAnnotation(IrAnnotationKind::BRANCH_FLATTEN))
          found.push_back(
              "flatten " +
              std::to_string(static_cast<int>(cast<BranchFlattenAnnotation>(flatten)->getPolicy())) +
              (instruction->getOpcode() == IrOpcode::BRC ? " on BRC" : ""));
    }
    EXPECT_EQ(found, (std::vector<std::string>{"unroll 1 on loop-condition", "flatten 0 on BRC"}));
    module->release();
  });
}

TEST_F(BranchLoweringTest, AVectorDiscardConditionIsAnyOfItsComponents) {
  Lowered lowered = body("bool4 c = p > 0; discard(c); return p;");
  EXPECT_EQ(linesWith(lowered.dump, "1/bool SHUF").size(), 4u);
  EXPECT_EQ(linesWith(lowered.dump, "1/bool OR").size(), 3u);
  EXPECT_EQ(linesWith(lowered.dump, "KILL").size(), 1u);
  EXPECT_EQ(linesWith(lowered.dump, "KILLC").size(), 0u);
}

}  // namespace
}  // namespace vorna

// A forced internal error at each stage of the back half ends the first program's compile in
// exactly the static failure output, with every block and file given back and the global
// lock free.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/ForcedStageFailure.h"
#include "support/CompileHarness.h"
#include "support/CountingAllocator.h"
#include "vorna/vorna.h"

namespace vorna {
namespace {

using testing::CompileHarness;
using testing::CompileResult;
using testing::CountingAllocator;

constexpr const char* FIRST_PROGRAM = "float4 main() : COLOR { return float4(1,0,0,1); }\n";

class ForcedStageFailureTest : public ::testing::Test {
protected:
  void SetUp() override {
    harness_.options().programType = VORNA_PROGRAM_FRAGMENT;
    harness_.options().optimizationLevel = 0;
    harness_.addFile("main.cg", FIRST_PROGRAM);
    // The module keeps its own state (and the back end's callee table) from its first compile.
    const CompileResult first = harness_.compile(FIRST_PROGRAM);
    ASSERT_FALSE(first.program.empty());
  }
  void TearDown() override { disarmForcedStageFailure(); }

  CompileHarness harness_;
};

TEST_F(ForcedStageFailureTest, EachStageEndsInTheStaticFailureOutput) {
  std::set<std::string> fired;
  for (std::uint32_t i = 0; i < getForcedFailureStageCount(); ++i) {
    const std::string name = getForcedFailureStageName(i);
    ASSERT_TRUE(armForcedStageFailure(name.c_str())) << name;
    harness_.clearLog();
    const std::int64_t blocksBefore = CountingAllocator::counts().blocksOut;
    const CompileOutput* output = nullptr;
    const CompileResult result = harness_.compileFile("main.cg", &output);
    disarmForcedStageFailure();
    ASSERT_FALSE(result.refused) << name;
    if (result.staticFailure) {
      fired.insert(name);
      EXPECT_EQ(output->program, nullptr) << name;
      EXPECT_EQ(output->programSize, 0u) << name;
      EXPECT_EQ(result.lines(), std::vector<std::string>{"error 403 fatal internal error"}) << name;
      EXPECT_FALSE(result.diagnostics[0].hasLocation) << name;
    } else {
      // A stage the first program never reaches leaves its compile as it was.
      EXPECT_TRUE(result.lines().empty()) << name;
      EXPECT_FALSE(result.program.empty()) << name;
    }
    harness_.release(output);
    EXPECT_EQ(CountingAllocator::counts().blocksOut, blocksBefore) << name;
    EXPECT_EQ(harness_.log().outstanding, 0) << name;
  }

  // Every stage of the hook is on the first program's way, and so are the pipeline rows
  // every program runs through, register allocation among them.
  for (const char* name :
       {"ir generation", "build parameter list", "kest link stdlib", "optimisation pass list",
        "build program properties", "code generator set-up", "node graph build",
        "node transforms", "translation", "back-end preparation", "program emission",
        "instruction encoding", "kest validate hw code", "program binary writing",
        "finalize parameters", "binary output", "compute program liveness",
        "enter single definition form", "simplify all instructions", "compute output sizes",
        "build register groups", "legalise source operands", "allocate registers",
        "finish program phases"})
    EXPECT_EQ(fired.count(name), 1u) << name;

  // Disarmed, the compile gives its binary again.
  const CompileResult after = harness_.compileFile("main.cg");
  EXPECT_TRUE(after.lines().empty());
  EXPECT_FALSE(after.program.empty());

  // No failure left the global lock held: a compile on another thread gets through.
  std::atomic<bool> done{false};
  std::thread other([&] {
    CompileHarness otherHarness;
    otherHarness.compileFile("absent.cg");
    done = true;
  });
  for (int wait = 0; wait < 500 && !done; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!done) {
    other.detach();
    FAIL() << "the global lock is still held";
  }
  other.join();
}

TEST_F(ForcedStageFailureTest, UnknownNamesArmNothing) {
  EXPECT_FALSE(armForcedStageFailure("no such stage"));
  EXPECT_FALSE(armForcedStageFailure(nullptr));
  const CompileResult result = harness_.compileFile("main.cg");
  EXPECT_TRUE(result.lines().empty());
  EXPECT_FALSE(result.program.empty());
}

}  // namespace
}  // namespace vorna

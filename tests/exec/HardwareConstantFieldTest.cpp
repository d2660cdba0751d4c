// Hardware constant fields on the vector core: the late fix-ups write 0.0, 1.0 and two half
// ones as the fixed encoder fields 48, 52 and 45, which are also the pair bank's indices of
// 2 pi, 2^-16 and pi/2. A program whose constants come from the bank by value must not name
// those fields before the late fix-ups, or the binary reads the fixed constant instead.
#include <gtest/gtest.h>

#include <string>

#include "machine/BackendCallees.h"
#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwInstruction.h"
#include "support/CompileHarness.h"
#include "support/MachineDump.h"

namespace vorna::testing {
namespace {

// What the operands before the late fix-ups named that the fix-ups' own constants also
// name, one line per instruction.
std::string* sharedFields = nullptr;
ProgramStep lateFixups = nullptr;

void collectSharedFields(BackendState*, HwBlock* block, void*) {
  for (const HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = inst->blockNext)
    for (std::uint32_t s = 0; s < inst->sourceCount; ++s)
      if (inst->sources[s].registerType == REG_HARDWARE_CONSTANT && isFixedConstantField(inst->sources[s].registerNumber)) {
        *sharedFields += dumpInstruction(inst) + "\n";
        break;
      }
}

std::uint32_t checkThenRunLateFixups(BackendState* state) {
  forEachBlock(state, nullptr, &collectSharedFields, 1, nullptr);
  return lateFixups(state);
}

class HardwareConstantFieldTest : public ::testing::Test {
protected:
  void SetUp() override {
    lateFixups = backendCallees().runLateVectorFixups;
    installableBackendCallees().runLateVectorFixups = &checkThenRunLateFixups;
  }
  void TearDown() override { installableBackendCallees().runLateVectorFixups = lateFixups; }
};

TEST_F(HardwareConstantFieldTest, ConstantsFoundByValueNeverNameTheFixedFields) {
  // The library's range reduction multiplies two or three channels by 2 pi at once.
  const char* const programs[] = {
      "float4 main(float4 a : TEXCOORD0) : COLOR { return sin(a.zz).xyxy; }",
      "float4 main(float4 p : POSITION, uniform float4 k) : POSITION { return cos(p.xyz * k.xyz).xyzz; }",
      "float4 main(float4 a : TEXCOORD0) : COLOR { return sin(a) + cos(a * 3); }",
  };
  for (const char* source : programs)
    for (std::uint32_t level = 0; level < 5; ++level) {
      SCOPED_TRACE(std::string(source) + " -O" + std::to_string(level));
      std::string shared;
      sharedFields = &shared;
      CompileHarness harness;
      harness.options().programType =
          std::string(source).find("POSITION") != std::string::npos ? VORNA_PROGRAM_VERTEX : VORNA_PROGRAM_FRAGMENT;
      harness.options().optimizationLevel = level;
      const CompileResult result = harness.compile(source);
      sharedFields = nullptr;
      EXPECT_FALSE(result.program.empty());
      EXPECT_EQ(shared, "");
    }
}

}  // namespace
}  // namespace vorna::testing

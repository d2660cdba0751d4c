// The back end's pass lists: the hardware list writes the program binary only when it
// succeeds, the stand-in code generator fails loudly, and the rewrite keeps the buffer
// parameters of a binary it can read.
#include <gtest/gtest.h>

#include "driver/BackEndPassLists.h"
#include "encoder/ProgramBinaryWriter.h"
#include "support/InternalError.h"
#include "targetpasses/CompileHwCodePass.h"
#include "targetpasses/TargetPassFixture.h"

namespace vorna {
namespace {

using testing::TargetPassTest;

// A fragment program of two words whose only phase ends at the second; the failure flag
// makes the compile fail.
bool failCompile = false;

class TwoWordGenerator final : public HardwareCodeGenerator {
public:
  TwoWordGenerator() {
    // The second word is a placeholder for the end of the phase, so the binary writer gets a
    // program that is not yet final.
    record_.primary.assign({InstructionWord{1, 2}, PHASE_END_PLACEHOLDER});
    record_.phases.push_back({0, 0, 1, 2});
    // Buffer 3 in memory, its base address in the first secondary register.
    resources_.ranges[3].usage = 1;
    resources_.ranges[3].registerType = 3;
    resources_.ranges[3].registerNumber = 0;
    resources_.ranges[3].record.storageClass = 2;
    resources_.ranges[3].record.sizeInWords = 4;
  }
  // Nonzero means failure here, the opposite of runHardwareCompilePasses, which returns 0 when it
  // fails.
  std::uint32_t compile() override { return failCompile ? 1 : 0; }
  // The record belongs to the generator, so this reference is valid only as long as the generator
  // lives.
  const EmittedProgramRecord& getEmittedProgram() const override { return record_; }
  std::uint32_t getPartitionMode() const override { return 1; }
  // False says that there is no such register, and the reference argument is left unwritten.
  bool getFragmentOutputRegister(std::uint16_t&) const override { return false; }
  const EmittedResources& getResources() const override { return resources_; }

private:
  EmittedProgramRecord record_;
  EmittedResources resources_;
};

// Ignores its inputs, so each compile gets the same two words whatever the module contains.
UniquePtr<HardwareCodeGenerator> makeTwoWordGenerator(const CodeGeneratorInputs&) {
  return UniquePtr<HardwareCodeGenerator>(makeObject<TwoWordGenerator>());
}

class BackEndPassListsTest : public TargetPassTest {
protected:
  void SetUp() override {
    TargetPassTest::SetUp();
    // The flag is global and would otherwise carry a failure from one test into the next.
    failCompile = false;
    makeEntry();
    IrArgument* color = argument(vec(IrScalarKind::FP16, 4), "c", ARGUMENT_OUT, SourceLocation());
    output(bindings(color, BindingCategory::FRAGMENT_OUTPUT), FragmentOutputSemantic::COLOR, 0,
           "c", SourceLocation());
    // Gives the fragment entry something to do: it stores 0.5 in all four components of its colour
    // output.
    store(IrVectorConstant::getSplatOfType(vec(IrScalarKind::FP16, 4), 0, 0, 0.5), color);
    IrConstantBuffer::create(module(), 3, 2, 0, 0, 1);
  }

  std::uint32_t compile(Vector<std::uint8_t>& output, CodeGeneratorFactory factory) {
    return runHardwareCompilePasses(*module(), nullptr, nullptr, nullptr, engine_.get(),
                                    BackEndSettings(), context_, factory, output);
  }
};

TEST_F(BackEndPassListsTest, TheHardwareListWritesTheBinaryOnlyOnSuccess) {
  Vector<std::uint8_t> output;
  // A marker byte. After the failed compile the size is still 1, so a failure leaves the caller's
  // buffer alone.
  output.push_back(0xAB);
  failCompile = true;
  EXPECT_EQ(compile(output, makeTwoWordGenerator), 0u);
  EXPECT_EQ(output.size(), 1u);

  failCompile = false;
  ASSERT_EQ(compile(output, makeTwoWordGenerator), 1u);
  // Asserted, not just expected, because the lines below index into the output.
  ASSERT_GT(output.size(), 8u);
  // The marker was at this position, so success replaces the old content and does not append to
  // it.
  EXPECT_EQ(output[0], 'Z');
  EXPECT_EQ(output[1], 'V');
  EXPECT_EQ(output[2], 'Q');
  EXPECT_EQ(output[3], 0);
  EXPECT_EQ(output[4], 1);
  EXPECT_EQ(output[5], 5);
}

TEST_F(BackEndPassListsTest, RewritingKeepsTheBufferParameters) {
  Vector<std::uint8_t> output;
  ASSERT_EQ(compile(output, makeTwoWordGenerator), 1u);
  // Rewrites the binary in place, so the result is read back from the same vector to see that the
  // parameter survived.
  EXPECT_EQ(rewriteProgramBinaryKeepingCategory4(output), 1u);
  ProgramBinaryContents contents;
  ASSERT_EQ(readProgramBinary(contents, output.data(), output.size()), 1u);
  ASSERT_EQ(contents.parameters.size(), 1u);
  EXPECT_EQ(contents.parameters[0].descriptor, 0x94u);
  EXPECT_EQ(contents.parameters[0].thirdWord, 3u);

  Vector<std::uint8_t> junk;
  // Twelve bytes that do not begin like a program binary. The rewrite answers 0 and keeps the
  // size.
  junk.assign({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  EXPECT_EQ(rewriteProgramBinaryKeepingCategory4(junk), 0u);
  EXPECT_EQ(junk.size(), 12u);
}

TEST_F(BackEndPassListsTest, WithoutTheCodeGeneratorTheCompileEndsAsAnInternalError) {
  Vector<std::uint8_t> output;
  // The placeholder generator must not look like an ordinary failed compile, which would return 0;
  // it has to end as an internal error.
  EXPECT_INTERNAL_ERROR(compile(output, createUsseCodeGeneratorPlaceholder));
  EXPECT_STREQ(USSE_CODE_GENERATOR_OWNER, "W31");
}

}  // namespace
}  // namespace vorna

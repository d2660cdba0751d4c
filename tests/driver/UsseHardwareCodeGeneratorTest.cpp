// The USSE code generator behind the hardware-code pass: the pass's options as the
// generator's option words, the module's facts, and emission's record as the pass reads it.
#include <gtest/gtest.h>

#include "driver/UsseHardwareCodeGenerator.h"
#include "encoder/ProgramEmission.h"
#include "support/InternalError.h"
#include "target/Profile.h"
#include "targetpasses/TargetPassContext.h"
#include "targetpasses/TargetPassFixture.h"

namespace vorna {
namespace {

using testing::TargetPassTest;

// Checks the conversions on both sides of the code generator: pass options into option words,
// module flags into facts, and an emitted program into the record that the pass reads. The fixture
// adds nothing of its own to TargetPassTest, whose module() the facts test changes by setting
// flags. The conversion test builds its program over local arrays and converts it repeatedly into
// one record, so its later checks depend on the earlier calls.
class UsseHardwareCodeGeneratorTest : public TargetPassTest {};

TEST_F(UsseHardwareCodeGeneratorTest, OptionWordsAndModuleFacts) {
  CodeGeneratorOptions options;
  // Every option gets a different value, so a word filled from the wrong option shows up. The
  // names differ between the two sides: aboveLevel1 arrives as consoleOutput and levelWord as
  // optimisationLevel.
  options.aboveLevel1 = 1;
  options.aboveLevel3 = 2;
  options.fastInt = 3;
  options.fastPrecision = 4;
  options.retryByte4 = 5;
  options.extraFlag = 6;
  options.retryByte6 = 7;
  options.levelWord = 8;
  options.majorVersion = 9;
  options.minorVersion = 10;
  options.pressureAttempt = 11;
  const CodeGenOptionWords words = makeCodeGenOptionWords(options);
  EXPECT_EQ(words.consoleOutput, 1);
  EXPECT_EQ(words.verbose, 2);
  EXPECT_EQ(words.fastIntegers, 3);
  EXPECT_EQ(words.driverFlag3, 4);
  EXPECT_EQ(words.secondAttempt, 5);
  EXPECT_EQ(words.extraDivergentBranch, 6);
  EXPECT_EQ(words.secondAttemptRegisters, 7);
  EXPECT_EQ(words.pressureAttempt, 11);
  EXPECT_EQ(words.optimisationLevel, 8u);
  EXPECT_EQ(words.driverWords[0], 9u);
  EXPECT_EQ(words.driverWords[1], 10u);

  DataLayout layout;
  CodeGenModuleFacts facts = makeCodeGenModuleFacts(*module(), getFragmentProfile(), &layout);
  EXPECT_EQ(facts.profile, getFragmentProfile());
  EXPECT_EQ(facts.layout, &layout);
  // Without the flags set on the module, both facts read 0.
  EXPECT_EQ(facts.multisampleCode, 0u);
  EXPECT_EQ(facts.moduleFlag, 0);
  // The values 1 and 4 differ so that the two flags cannot be mistaken for each other.
  module()->setFlag(MODULE_NATIVE_COLOR_FLAG, 1);
  module()->setFlag(MODULE_MULTISAMPLE_FLAG, 4);
  facts = makeCodeGenModuleFacts(*module(), getFragmentProfile(), &layout);
  EXPECT_EQ(facts.multisampleCode, 4u);
  EXPECT_EQ(facts.moduleFlag, 1);
}

TEST_F(UsseHardwareCodeGeneratorTest, EmittedProgramConversion) {
  // An instruction takes two consecutive words, so these four make two instructions and the second
  // is 0x21, 0x22.
  std::uint32_t primary[4] = {0x11, 0x12, 0x21, 0x22};
  std::uint32_t secondary[2] = {0x31, 0x32};
  IterationRecord iteration = {{0xFFFFFFFFu, 1, 2, 3, 4, 5, 6, 7, 8}};
  EmittedProgram program = {};
  program.status = 0x46;
  program.primary = {2, 2, primary};
  program.secondary = {1, 1, secondary};
  program.primaryRegisterCount = 5;
  // This is wider than 16 bits on purpose: the record keeps the low half, 0x2345.
  program.emittedCount = 0x12345;
  program.iterationCount = 1;
  program.iterations = &iteration;
  program.kind17AreaBytes = 16;
  program.kind18AreaBytes = 32;
  // The record's field is read back through a signed cast below, which shows that the negative
  // base keeps its bit pattern.
  program.registerBase = -4;
  program.markerIndex = 1;
  program.secondaryExtentWord = 6;
  program.vertexRegisterSet[0] = 0x3;
  // The second word becomes the upper half of the 64-bit mask, so its top bit lands at bit 63, and
  // 0x3 stays in bits 0 and 1.
  program.vertexRegisterSet[1] = 0x80000000u;
  program.phases[0] = {0, 0, 0, 3};
  program.phases[1] = {1, 1, 1, 2};
  program.phaseCount = 2;

  EmittedProgramRecord record;
  std::uint32_t total = 0;
  convertEmittedProgram(program, 2, record, total);
  EXPECT_EQ(record.flags, 0x46u);
  ASSERT_EQ(record.primary.size(), 2u);
  EXPECT_EQ(record.primary[1], (InstructionWord{0x21, 0x22}));
  ASSERT_EQ(record.secondary.size(), 1u);
  EXPECT_EQ(record.secondary[0], (InstructionWord{0x31, 0x32}));
  EXPECT_EQ(record.primaryAttributeRegisterCount, 5u);
  EXPECT_EQ(record.registerCount, 0x2345);
  ASSERT_EQ(record.iterations.size(), 1u);
  EXPECT_EQ(record.iterations[0].words[0], EmittedIteration::NO_TEXTURE_READ);
  EXPECT_EQ(record.iterations[0].words[8], 8u);
  EXPECT_EQ(record.inputRegisterMask, 0x8000000000000003ull);
  EXPECT_EQ(record.spillBytes, 16u);
  EXPECT_EQ(record.temporaryArrayBytes, 32u);
  EXPECT_EQ(static_cast<std::int32_t>(record.registerResidentDataSize), -4);
  EXPECT_EQ(record.feedbackInstruction, 1u);
  ASSERT_EQ(record.phases.size(), 2u);
  EXPECT_EQ(record.phases[0].split, 0);
  EXPECT_EQ(record.phases[0].temporaryCount, 3u);
  EXPECT_EQ(record.phases[1].split, 1);
  EXPECT_EQ(record.phases[1].classFlag, 1);
  EXPECT_EQ(record.phases[1].firstInstruction, 1u);
  EXPECT_EQ(total, 8u);

  // A record converted again holds the new program only.
  program.primary.count = 1;
  // The iterations pointer stays set, so the empty list below shows that the count alone decides
  // how many are read.
  program.iterationCount = 0;
  program.phaseCount = 1;
  // The same record is passed again on purpose; a conversion that appended would leave three
  // primary instructions instead of one.
  convertEmittedProgram(program, 0, record, total);
  EXPECT_EQ(record.primary.size(), 1u);
  EXPECT_TRUE(record.iterations.empty());
  EXPECT_EQ(record.phases.size(), 1u);

  // Four phases do not fit the table.
  program.phaseCount = 4;
  // Only the count has changed since the last successful call, so the internal error comes from
  // it.
  EXPECT_INTERNAL_ERROR(convertEmittedProgram(program, 0, record, total));
}

}  // namespace
}  // namespace vorna

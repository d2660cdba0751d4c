// "kest compile hw code" over a scripted code generator: header and flags, the register
// budget, the instruction streams with their patched placeholders, the interface blocks,
// the resource sections and the parameter entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/IrAnnotation.h"
#include "support/Casting.h"
#include "support/InternalError.h"
#include "targetpasses/CompileHwCodePass.h"
#include "targetpasses/HardwareProgramAnnotation.h"
#include "targetpasses/ProgramProperties.h"
#include "targetpasses/TargetPassFixture.h"

namespace vorna {
namespace {

using testing::TargetPassTest;

// Filler for the instruction streams. The tests care how many of these words there are and where
// they stand, not what they hold.
constexpr InstructionWord WORD = {0x11, 0x22};

// What the scripted generator answers, and what it was asked.
struct Script {
  // Records by run number, not owned. A run past the end of the list gets runs[0], so the list
  // needs at least one entry before the pass runs.
  std::vector<EmittedProgramRecord*> runs;
  EmittedResources resources;
  // Status returned by each run that neither failingRun nor endedAtSpillRun picks out; 0 is
  // success.
  std::uint32_t result = 0;
  std::uint32_t partition = 1;
  bool hasOutputRegister = false;
  std::uint16_t outputRegister = 0;
  // Gets one entry per generator created, and its size is also the number of the next run.
  // Clearing it therefore restarts the numbering at 0, which a test needs before it compiles a
  // second time.
  std::vector<std::pair<int, int>> retryBytes;
  std::vector<int> pressureAttempts;
  std::vector<int> keptOnlyWithoutSpill;
  // The default, all bits set, equals no run number that can occur, so no run fails unless a test
  // names one.
  std::size_t failingRun = ~std::size_t{0};  // the run whose compile fails
  std::size_t endedAtSpillRun = ~std::size_t{0};  // the run that ends at its first spill slot
};
// The factory receives nothing but the generator inputs, so the script reaches it and its
// generators through this pointer. It points into the fixture's script_ between SetUp and TearDown
// and is null otherwise.
Script* script = nullptr;

// Generates no code: compile() just returns a status, and the getters hand back the record chosen
// at construction or values from the shared script. Changing the script between runs thus changes
// what existing generators answer too, except for their record and run number.
class ScriptedGenerator final : public HardwareCodeGenerator {
public:
  ScriptedGenerator(const EmittedProgramRecord* record, std::size_t run) : record_(record), run_(run) {}
  std::uint32_t compile() override {
    // Tested before failingRun, so a run named by both ends at its spill slot instead of failing.
    if (run_ == script->endedAtSpillRun) return COMPILE_ENDED_AT_SPILL;
    return run_ == script->failingRun ? 1 : script->result;
  }
  const EmittedProgramRecord& getEmittedProgram() const override { return *record_; }
  std::uint32_t getPartitionMode() const override { return script->partition; }
  bool getFragmentOutputRegister(std::uint16_t& word) const override {
    word = script->outputRegister;
    return script->hasOutputRegister;
  }
  const EmittedResources& getResources() const override { return script->resources; }

private:
  const EmittedProgramRecord* record_;
  // Fixed at construction, so the generator still knows its own run after later ones have been
  // created.
  std::size_t run_;
};

// Factory handed to the pass. Each call counts as one run: it logs the options under test and then
// picks that run's record.
UniquePtr<HardwareCodeGenerator> makeScripted(const CodeGeneratorInputs& inputs) {
  // Must be read before the entry below is added, or the first run would be numbered 1 and miss
  // runs[0].
  const std::size_t run = script->retryBytes.size();
  script->retryBytes.emplace_back(inputs.options->retryByte4, inputs.options->retryByte6);
  script->pressureAttempts.push_back(inputs.options->pressureAttempt);
  script->keptOnlyWithoutSpill.push_back(inputs.options->keptOnlyWithoutSpill);
  // With two records, runs 0 and 1 get their own and run 2 falls back to record 0, so a third
  // compile sees the first result again.
  EmittedProgramRecord* record = script->runs[run < script->runs.size() ? run : 0];
  return UniquePtr<HardwareCodeGenerator>(makeObject<ScriptedGenerator>(record, run));
}

// Runs the pass with the scripted factory in place of a real generator. A test fills emitted_ and
// the script, calls run(), then reads the result through contents().
class CompileHwCodePassTest : public TargetPassTest {
protected:
  void SetUp() override {
    TargetPassTest::SetUp();
    script_.emplace();
    script = &*script_;
    properties_ = makeUnique<ProgramProperties>(gpu_.get());
    emitted_ = makeUnique<EmittedProgramRecord>();
    // emitted_ becomes both run 0 and the fallback for later runs. The script keeps its address,
    // so tests reset the record by assigning to *emitted_, not by replacing the pointer.
    script->runs.push_back(emitted_.get());
  }
  void TearDown() override {
    script = nullptr;
    retry_.reset();
    emitted_.reset();
    properties_.reset();
    script_.reset();
    TargetPassTest::TearDown();
  }

  bool run(CodeGeneratorOptions options = CodeGeneratorOptions()) {
    return runPass(createCompileHwCodePass(options, properties_.get(), nullptr, nullptr,
                                           engine_.get(), context_, makeScripted));
  }
  // Needs a successful run first: when the pass has left no program on the module, the lookup
  // raises an internal error instead of returning something empty.
  ProgramBinaryContents& contents() {
    return HardwareProgramAnnotation::get(module())->getContents();
  }

  // A fragment program: a half4 COLOR0 output, one phase ending at its last word.
  void fragmentProgram(std::uint32_t words = 3) {
    // Needs words of at least 1, since words - 1 is the index of the phase's last word. It appends
    // to emitted_, so a second use in one test has to reset the record first.
    makeEntry();
    IrArgument* color = argument(vec(IrScalarKind::FP16, 4), "c", ARGUMENT_OUT, SourceLocation());
    output(bindings(color, BindingCategory::FRAGMENT_OUTPUT), FragmentOutputSemantic::COLOR, 0,
           "c", SourceLocation());
    // With the default of 3 this adds two filler words; the placeholder then lands at index 2, the
    // end index given to the phase below.
    for (std::uint32_t i = 0; i + 1 < words; ++i) emitted_->primary.push_back(WORD);
    emitted_->primary.push_back(PHASE_END_PLACEHOLDER);
    emitted_->phases.push_back({0, 0, words - 1, 6});
  }

  std::optional<Script> script_;
  UniquePtr<ProgramProperties> properties_;
  UniquePtr<EmittedProgramRecord> emitted_;
  UniquePtr<EmittedProgramRecord> retry_;
};

TEST_F(CompileHwCodePassTest, FragmentProgramHeaderFlagsAndBlock) {
  fragmentProgram();
  ASSERT_TRUE(run());
  const ProgramBinaryContents& c = contents();
  EXPECT_EQ(c.majorVersion, 1u);
  EXPECT_EQ(c.minorVersion, 5u);
  EXPECT_EQ(c.formatWord, 0x02000000u);
  EXPECT_EQ(c.secondFormatWord, 12772u);
  // The mask leaves bits 1, 2 and 10 and everything from bit 20 up out of the comparison.
  EXPECT_EQ(c.programFlags & 0x000FFBF9u, 0x00080001u);
  EXPECT_EQ(c.fragmentBlock.colorOutputFormat, 1);
  EXPECT_EQ(c.fragmentBlock.colorOutputComponentCount, 4);
  EXPECT_TRUE(c.iterations.empty());
  EXPECT_EQ(c.firstPartTemporaryCount, 6);
  ASSERT_EQ(c.primaryProgram.size(), 3u);
  // The only phase ends the program.
  EXPECT_EQ(c.primaryProgram[2], (InstructionWord{0, 0xFA440000u | (7u << 8) | 0x80000u}));
}

// The four emitted words become five: filler, feedback, a new placeholder, the patched phase end
// and the appended word.
TEST_F(CompileHwCodePassTest, DiscardWithoutSplitAppendsTheFeedbackWord) {
  fragmentProgram(4);
  emitted_->primary[1] = FEEDBACK_PLACEHOLDER;
  emitted_->feedbackInstruction = 1;
  properties_->hasDiscard = true;
  // The base of 10 and the reserved register 12 give the expected literal its offset, 12 - 10 = 2.
  // A count of 3 secondary registers is just enough to cover offsets 0 to 2.
  properties_->setStateRegisterBase(10);
  properties_->setReservedRegister(12);
  ASSERT_TRUE(run());
  const ProgramBinaryContents& c = contents();
  ASSERT_EQ(c.primaryProgram.size(), 5u);
  EXPECT_EQ(c.primaryProgram[1], (InstructionWord{12u | 0xF0000000u | (12u << 7), 0xF9300406u}));
  // The word after the feedback becomes a phase-end placeholder; the emitted phase ends in
  // the split to the appended word, which ends the program.
  EXPECT_EQ(c.primaryProgram[2], PHASE_END_PLACEHOLDER);
  // Compared with a phase that ends the program, the field at bit 8 holds 1 instead of 7. The
  // appended word below holds the 7 but lacks the 0x80000 bit.
  EXPECT_EQ(c.primaryProgram[3], (InstructionWord{0, 0xFA440000u | (1u << 8) | 0x80000u}));
  EXPECT_EQ(c.primaryProgram[4], (InstructionWord{0, 0xFA440000u | (7u << 8)}));
  EXPECT_EQ(c.programFlags & 0x8u, 0x8u);
  ASSERT_EQ(c.registerLiterals.size(), 1u);
  EXPECT_EQ(c.registerLiterals[0].registerOffset, 2);
  EXPECT_EQ(c.registerLiterals[0].value, 0xE000u);
  EXPECT_EQ(c.secondaryRegisterCount, 3u);
}

TEST_F(CompileHwCodePassTest, VertexProgramEndsWithItsTrailer) {
  context_.profile = getVertexProfile();
  makeEntry();
  IrArgument* position = argument(f32(4), "p", ARGUMENT_OUT, SourceLocation());
  varying(bindings(position, BindingCategory::VARYING), VaryingSemantic::POSITION, 0, "p",
          SourceLocation());
  // The phase ends at index 1, so the trailer has to come out as a third word behind it, while the
  // patched phase end still carries the program-ending 7.
  emitted_->primary.assign({WORD, PHASE_END_PLACEHOLDER});
  emitted_->phases.push_back({0, 0, 1, 4});
  emitted_->secondary.assign({WORD});
  emitted_->flags = 0x40;
  ASSERT_TRUE(run());
  const ProgramBinaryContents& c = contents();
  ASSERT_EQ(c.primaryProgram.size(), 3u);
  EXPECT_EQ(c.primaryProgram[2], VERTEX_PROGRAM_END);
  EXPECT_EQ(c.primaryProgram[1], (InstructionWord{0, 0xFA440000u | (7u << 8) | 0x80000u}));
  EXPECT_EQ(c.programFlags & 0x1u, 0u);
  // One secondary word was emitted; the second is the end word the pass adds.
  ASSERT_EQ(c.secondaryProgram.size(), 2u);
  EXPECT_EQ(c.secondaryProgram[1], (InstructionWord{0, 0xF8000140u | 0x40000u}));
}

TEST_F(CompileHwCodePassTest, VertexInputsAndTheIndexRegister) {
  context_.profile = getVertexProfile();
  makeEntry();
  IrArgument* position = argument(f32(4), "p", ARGUMENT_OUT, SourceLocation());
  varying(bindings(position, BindingCategory::VARYING), VaryingSemantic::POSITION, 0, "p",
          SourceLocation());
  IrArgument* input = argument(f32(4), "a", ARGUMENT_IN, SourceLocation());
  AttributeBinding* inputRecord = attribute(bindings(input, BindingCategory::ATTRIBUTE),
                                            AttributeSemantic::NORMAL, 2, "a", SourceLocation());
  IrArgument* index = argument(i32(1), "i", ARGUMENT_IN, SourceLocation());
  AttributeBinding* indexRecord = attribute(bindings(index, BindingCategory::ATTRIBUTE),
                                            AttributeSemantic::INDEX, 0, "i", SourceLocation(),
                                            true);
  // The attribute takes register 0 and the index input register 1. The expectations below tell the
  // two apart by these numbers.
  properties_->addRegisterRange(inputRecord, 0, 1);
  properties_->addRegisterRange(indexRecord, 1, 1);
  emitted_->primary.assign({PHASE_END_PLACEHOLDER});
  emitted_->phases.push_back({0, 0, 0, 2});
  emitted_->inputRegisterMask = 0x3;
  ASSERT_TRUE(run());
  const ProgramBinaryContents& c = contents();
  EXPECT_EQ(c.vertexBlock.class16OutputRegister, 1);
  // The emitted mask 0x3 names both inputs, but register 1 belongs to the index input and is
  // reported in class16OutputRegister instead, which leaves bit 0.
  EXPECT_EQ(c.vertexBlock.registerMaskALow, 0x1u);
  EXPECT_EQ(c.vertexBlock.parameterRegisterMaskLow, 0u);
  EXPECT_EQ(c.primaryRegisterCount, 2);
  // The index input is no parameter of the program.
  ASSERT_EQ(c.parameters.size(), 1u);
  EXPECT_STREQ(c.parameters[0].name.data(), "a");
  // The 4 is the component count of the float4 and the 2 is the index given with NORMAL above.
  EXPECT_EQ(c.parameters[0].descriptor, (4u << 8) | (9u << 16) | (2u << 24));
  EXPECT_EQ(c.parameters[0].thirdWord, 0u);
}

TEST_F(CompileHwCodePassTest, SpillingCompilesASecondTimeWithTheRetryBytes) {
  fragmentProgram();
  emitted_->spillBytes = 64;
  // Copied after the streams are filled, so the two records differ in their spill size alone.
  retry_ = makeUnique<EmittedProgramRecord>(*emitted_);
  retry_->spillBytes = 32;
  script->runs.push_back(retry_.get());
  script->resources.spillRegister = 5;
  ASSERT_TRUE(run());
  // The third run (the first again, still spilling) orders for register pressure; the
  // second run's spill area stands.
  EXPECT_EQ(script->retryBytes, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {1, 0}}));
  EXPECT_EQ(script->pressureAttempts, (std::vector<int>{0, 0, 1}));
  // The second run's 32 bytes make 8 words; the first run's 64 would have made 16.
  EXPECT_EQ(contents().kind17AreaSize, 8u);
  EXPECT_EQ(contents().registerBindings.back().kind, 17);

  startCase();
  // Restarts the run numbering and makes the size check below count this compile alone.
  script->retryBytes.clear();
  script->runs.assign({emitted_.get()});
  *emitted_ = EmittedProgramRecord();
  fragmentProgram();
  ASSERT_TRUE(run());
  // A first run without a spill area is final, so no second generator is created.
  EXPECT_EQ(script->retryBytes.size(), 1u);
}

// The third run replaces the second when it needs no spill area. If it still spills or fails, the
// second run's 32 bytes stand, which is 8 words.
TEST_F(CompileHwCodePassTest, TheRunForRegisterPressureStandsOnlyWithoutSpillArea) {
  struct Case {
    std::uint32_t thirdSpillBytes;
    bool thirdFails;
    std::uint32_t areaSize;
  };
  for (const Case& c : {Case{0, false, 0}, Case{16, false, 8}, Case{0, true, 8}}) {
    // Gives the three cases the distinct labels 0, 16 and 100.
    SCOPED_TRACE(c.thirdSpillBytes + 100 * c.thirdFails);
    startCase();
    *emitted_ = EmittedProgramRecord();
    fragmentProgram();
    emitted_->spillBytes = 64;
    retry_ = makeUnique<EmittedProgramRecord>(*emitted_);
    retry_->spillBytes = 32;
    EmittedProgramRecord third(*emitted_);
    third.spillBytes = c.thirdSpillBytes;
    script->runs.assign({emitted_.get(), retry_.get(), &third});
    // Without this the next case would start at run 3, past the end of the list, and read the
    // first record for all its runs.
    script->retryBytes.clear();
    script->pressureAttempts.clear();
    // Run 2 is the third one. Its failure must not fail the pass, because the second run already
    // left a usable program.
    script->failingRun = c.thirdFails ? 2 : ~std::size_t{0};
    ASSERT_TRUE(run());
    EXPECT_EQ(script->pressureAttempts, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(contents().kind17AreaSize, c.areaSize);
  }
}

// Only the first run gives way to the next one whenever it needs a spill area, so only it
// may end at its first spill slot; ending there leads to the second run, not to a failure.
TEST_F(CompileHwCodePassTest, TheFirstRunMayEndAtItsFirstSpillSlot) {
  fragmentProgram();
  // What the first run left is never read; the runs for register pressure reuse it.
  EmittedProgramRecord unfinished;
  unfinished.spillBytes = 64;
  retry_ = makeUnique<EmittedProgramRecord>(*emitted_);
  script->runs.assign({&unfinished, retry_.get()});
  script->endedAtSpillRun = 0;
  ASSERT_TRUE(run());
  // The second run does not spill, so no run for register pressure follows.
  EXPECT_EQ(script->retryBytes, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}}));
  EXPECT_EQ(script->keptOnlyWithoutSpill, (std::vector<int>{1, 0}));
  // The unfinished record has no instructions, so a matching size shows that the program came from
  // the second run.
  EXPECT_EQ(contents().primaryProgram.size(), retry_->primary.size());
  EXPECT_EQ(contents().kind17AreaSize, 0u);

  // A spilling second run still leads to the runs for register pressure, none of them
  // asked to end early by this option.
  startCase();
  *emitted_ = EmittedProgramRecord();
  fragmentProgram();
  retry_ = makeUnique<EmittedProgramRecord>(*emitted_);
  retry_->spillBytes = 32;
  // The third run falls back to the unfinished record and its 64 spill bytes. It therefore spills
  // again, and the second run's 32 bytes, 8 words, are kept.
  script->runs.assign({&unfinished, retry_.get()});
  // endedAtSpillRun is still 0, so the numbering must restart for the first run of this compile to
  // end early again.
  script->retryBytes.clear();
  script->pressureAttempts.clear();
  script->keptOnlyWithoutSpill.clear();
  ASSERT_TRUE(run());
  EXPECT_EQ(script->pressureAttempts, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(script->keptOnlyWithoutSpill, (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(contents().kind17AreaSize, 8u);
}

TEST_F(CompileHwCodePassTest, AFailedCodeGenerationLeavesNoProgram) {
  fragmentProgram();
  // Applies to each run, so no retry could rescue the compile.
  script->result = 1;
  EXPECT_FALSE(run());
  EXPECT_INTERNAL_ERROR(HardwareProgramAnnotation::get(module()));
}

TEST_F(CompileHwCodePassTest, TheRegisterBudgetCountsMultisampledPhases) {
  struct Case {
    std::uint8_t multisample;
    bool fits;
  };
  // Both cases use the same 60 attribute registers and 31 temporaries. Only the sample setting
  // differs, so it alone decides whether the budget holds.
  for (const Case& c : {Case{2, true}, Case{4, false}}) {
    SCOPED_TRACE(c.multisample);
    startCase();
    *emitted_ = EmittedProgramRecord();
    fragmentProgram(2);
    module()->setFlag(MODULE_MULTISAMPLE_FLAG, c.multisample);
    emitted_->primaryAttributeRegisterCount = 60;
    // The phase exists only once fragmentProgram() has run, so its fields have to be changed after
    // that call.
    emitted_->phases.front().temporaryCount = 31;
    emitted_->phases.front().classFlag = 1;
    // Going over the budget raises an internal error; it is not reported as a false result.
    if (c.fits)
      EXPECT_TRUE(run());
    else
      EXPECT_INTERNAL_ERROR(run());
  }
}

TEST_F(CompileHwCodePassTest, IterationsAndSamplesOfTheFragmentBlock) {
  fragmentProgram();
  // A texcoord iteration, then two samples: the first merges into it.
  EmittedIteration iteration;
  iteration.words[2] = 0;
  iteration.words[3] = 0;
  iteration.words[4] = 2;
  iteration.words[8] = 2;
  emitted_->iterations.push_back(iteration);
  IrSampler* sampler = IrSampler::create(
      module(), IrPointerType::get(IrSamplerType::get(SamplerDimension::DIM_2D), 1, 0), "s",
      SourceLocation());
  // Unit 3 is what the merged iteration must show below, as proof that the sample's sampler
  // reached it.
  SamplerBinding::create(BindingListAnnotation::create(sampler, BindingCategory::SAMPLER), 3, "s",
                         SourceLocation());
  for (int i = 0; i < 2; ++i) {
    IrInstruction* loaded = load(IrSamplerType::get(SamplerDimension::DIM_2D), sampler);
    IrInstruction* read = IrTexLdInstruction::createBefore(body_->getLastInstruction(),
                                                           IrOpcode::TEXLD, f32(4), 0, 0,
                                                           SourceLocation());
    read->setOperand(0, loaded);
    read->setOperand(1, f32Splat(0.0, 2));
    // Reads are registered in the order in which their iterations are emitted, one read for each
    // sample.
    properties_->addTextureRead(read);
    EmittedIteration sample;
    // The two samples differ in this word alone: 0 for the one that merges into the texcoord
    // iteration, 1 for the one that keeps an entry of its own.
    sample.words[0] = static_cast<std::uint32_t>(i);
    sample.words[2] = 0;
    sample.words[3] = 0;
    sample.words[8] = 4;
    emitted_->iterations.push_back(sample);
  }
  ASSERT_TRUE(run());
  const ProgramBinaryContents& c = contents();
  // Three iterations were emitted; the merge leaves two.
  ASSERT_EQ(c.iterations.size(), 2u);
  EXPECT_EQ(c.iterations[0].controlWord & 0xF, 0u);
  EXPECT_EQ(c.iterations[0].controlWord & 0x02000000u, 0x02000000u);
  EXPECT_EQ(c.iterations[0].samplerUnit, 3u);
  EXPECT_EQ(c.iterations[1].controlWord & 0xF000u, 0xF000u);
  EXPECT_EQ(c.iterations[1].controlWord & 0x800u, 0x800u);
  EXPECT_EQ(c.programFlags & 0x1800u, 0x1800u);
}

TEST_F(CompileHwCodePassTest, BufferAndUniformParameters) {
  fragmentProgram();
  IrConstantBuffer* buffer = IrConstantBuffer::create(module(), 2, 2, 1, 0, 1);
  (void)buffer;
  // Bit 2 in both masks stands for the buffer created above with index 2.
  properties_->setStoredBufferMask(1u << 2);
  properties_->setIndexedBufferMask(1u << 2);
  script->resources.ranges[2].usage = 1;
  // Eight words appear as 32 bytes in the buffer's parameter entry.
  script->resources.ranges[2].record.sizeInWords = 8;
  script->resources.ranges[2].registerType = EmittedRegisterRange::NO_REGISTER_TYPE;

  const char* names[] = {"a", "b"};
  IrType* members[] = {f32(1), f32(4)};
  // The uniform lives in buffer -1, apart from buffer 2, so the test covers both kinds of entry at
  // once.
  IrGlobalConstant* uniform = IrGlobalConstant::create(
      module()->findConstantBuffer(-1), ptr(IrStructType::get(2, members, names), 1), "u",
      SourceLocation());
  UniformBinding binding;
  binding.init(0, 0);
  properties_->setUniformBinding(uniform, binding);
  NoStripAnnotation::create(uniform, SourceLocation());
  ASSERT_TRUE(run());
  // Putting all entries into one string checks their number, their order and their fields in a
  // single comparison.
  std::string entries;
  for (const ProgramParameterEntry& entry : contents().parameters) {
    char line[96];
    std::snprintf(line, sizeof line, "'%s' %#x %u %u\n", entry.name.data(), entry.descriptor,
                  entry.secondWord, entry.thirdWord);
    entries += line;
  }
  // The struct is split into one entry per member, with the component count from bit 8 up: 0x101
  // for the float, 0x401 for the float4. The float4 is placed at 2, not 1, although a single float
  // precedes it. The buffer's entry comes last, without a name, with its 32 bytes and its index 2.
  EXPECT_EQ(entries, "'u.a' 0x101 1 0\n'u.b' 0x401 1 2\n'' 0x30094 32 2\n");
  EXPECT_EQ(contents().bindingUsageMask, 2u << 4);
}

}  // namespace
}  // namespace vorna

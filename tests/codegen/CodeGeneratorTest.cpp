// The code generator: set-up of the program description and the back end's option word,
// the constant layout, the report of back-end failures and the release after a failure.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "targetpasses/ProgramQueries.h"
#include "codegen/CodeGenServices.h"
#include "codegen/CodeGenerator.h"
#include "diagnostics/BackendCatalogue.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/OptimizerCatalogue.h"
#include "ir/IrAnnotation.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "nodes/NodeTypes.h"
#include "source/SourceManager.h"
#include "support/CapturingConsumer.h"
#include "support/HardwareProgramFixture.h"
#include "support/InternalError.h"
#include "support/MessageLanguage.h"
#include "support/OutputStream.h"
#include "target/DataLayout.h"
#include "target/Profile.h"

namespace vorna {
namespace {

// Back-end services that do what the real ones will do to the state the generator reads,
// and fail on request.
class FakeServices : public CodeGenServices {
public:
  // Both steps that return a bool answer true, which lets a compile go on to the later steps.
  bool scanTextureReads(UsseCodeGenerator&) override { return true; }
  void fillTextureReadFormats(UsseCodeGenerator&) override {}
  void collectTextureUsage(UsseCodeGenerator&) override {}
  bool translateIrToBackEnd(UsseCodeGenerator&) override { return true; }
  void initBackendState(UsseCodeGenerator&, BackendState* state, std::uint32_t word0,
                        std::uint32_t word1, void* word2, ProgramDescription*) override {
    // Kept for the tests, which compare the two option words with a table and the third argument
    // with the generator's own literal word table.
    optionWords = {word0, word1};
    literalTable = word2;
    // Allocated before the failure below, so that a set-up told to fail leaves arena memory behind
    // for the release to deal with. The set-up test later reads word 36 of this array, which the
    // generator fills after this call.
    state->programKindRecord = allocateBackendArray<std::uint32_t>(state, 64);
    // Zero means no failure, so a test switches a failure on by storing a back-end error code in
    // the field.
    if (initFailure != 0) raiseBackendError(state, initFailure, nullptr, "", 0);
  }
  void setUpProgramRecords(UsseCodeGenerator&, BackendState*, std::uint32_t*) override {}
  void prepareBackendProgram(UsseCodeGenerator&, BackendState*) override {}
  void runBackendPipeline(UsseCodeGenerator&, BackendState* state) override {
    if (pipelineFailure != 0) raiseBackendError(state, pipelineFailure, nullptr, "", 0);
  }
  std::uint32_t emitProgram(UsseCodeGenerator&, BackendState*, void*) override {
    // Emission hands its error code back as a result, whereas the pipeline step raises it. The
    // generator has to report both kinds, and the failure test uses both ways.
    return emitResult;
  }
  void freeEmittedProgramBuffers(UsseCodeGenerator&, BackendState*, void*) override {}
  void releaseBackendState(UsseCodeGenerator&, BackendState*) override {}
  std::uint32_t getRegisterRangeByteSize(UsseCodeGenerator& generator, std::uint32_t b) override {
    // Sizes in the description are in words, while the caller wants bytes: 5 words give 20.
    return generator.getDescription()->binding(b).sizeInWords * 4;
  }
  std::uint32_t getInputRegisterCount(UsseCodeGenerator&) override { return 0; }

  std::vector<std::uint32_t> optionWords;
  void* literalTable = nullptr;
  std::uint32_t initFailure = 0;
  std::uint32_t pipelineFailure = 0;
  std::uint32_t emitResult = 0;
};

// Unlike a fixture that prepares the back-end state by hand, this one leaves the state to
// setUpCompile() or compileWithUsseBackEnd(), which are under test. The usual order is: add
// constants to the module, adjust the registry, properties or facts, call make(), compile, then
// read the description, the placements and the captured diagnostics.
class CodeGeneratorTest : public testing::HardwareProgramTest {
protected:
  void SetUp() override {
    HardwareProgramTest::SetUp();
    scope_.emplace();
    manager_ = makeUnique<SourceManager>();
    engine_ = DiagnosticEngine::create(&consumer_, &*scope_, nullptr, manager_.get());
    engine_->addCatalogue(createOptimizerCatalogue());
    engine_->addCatalogue(createBackEndCatalogue());
    properties_.emplace(gpu_.get());
    registryStorage_.emplace();
  }
  void TearDown() override {
    // The generator goes first because it was given the properties, the registry and the engine
    // that are destroyed below. Tests that release it themselves set the pointer to null so that
    // it is not released twice here.
    if (generator_ != nullptr) generator_->release();
    properties_.reset();
    registryStorage_.reset();
    engine_.reset();
    manager_.reset();
    scope_.reset();
    HardwareProgramTest::TearDown();
  }

  // Without a services argument the fixture's own `services_` is used. Level and profile are
  // written to members whose values the new generator receives, so every call sets them afresh. A
  // test that needs a second generator releases the first one and clears `generator_` before
  // calling again.
  UsseCodeGenerator& make(const Profile* profile = getFragmentProfile(), std::uint32_t level = 0,
                          CodeGenServices* services = nullptr) {
    options_.optimisationLevel = level;
    facts_.profile = profile;
    facts_.layout = &layout_;
    createUsseCodeGenerator(generator_, module(), &*properties_, &options_, registry(),
                            engine_.get(), nullptr, facts_);
    generator_->setServices(services != nullptr ? services : &services_);
    return *generator_;
  }

  IrConstantBuffer* defaultBuffer() { return module()->getFirstConstantBuffer(); }
  IrGlobalConstant* member(IrConstantBuffer* buffer, std::uint32_t lanes, const char* name,
                           std::uint32_t uses = 1) {
    IrGlobalConstant* m = IrGlobalConstant::create(buffer, ptr(f32(lanes)), name, SourceLocation());
    // Each load adds one use, and the layout ranks the members of the default buffer by their
    // uses. With `uses` at 0 the member stays unused.
    for (std::uint32_t i = 0; i < uses; ++i) load(m, f32(lanes));
    return m;
  }
  // A literal-buffer member of `lanes` floats holding the first values given.
  IrGlobalConstant* literal(IrConstantBuffer* buffer, std::uint32_t lanes,
                            std::initializer_list<double> values) {
    IrGlobalConstant* m = IrGlobalConstant::create(buffer, ptr(f32(lanes)), "lit", SourceLocation());
    FloatConstant constants[4];
    std::uint32_t count = 0;
    for (double v : values) {
      // Surplus values are dropped, so a caller can pass one list for several sizes: 2 lanes with
      // 1.0, 2.0 and 3.0 keep the first two. The array above has room for 4, the largest lane
      // count this helper can take.
      if (count == lanes) break;
      constants[count++].initFromDouble(FloatKind::FLOAT, v);
    }
    FloatLiteralRecord::create(constants, count, LiteralBufferAnnotation::create(m));
    return m;
  }
  // Asking for a member that the layout left without a placement is an internal error, not an
  // empty result.
  const UniformBinding& placement(IrGlobalConstant* m) { return properties_->getUniformBinding(m); }
  // Gives storage class, first register, size in words and base register, in that order. In the
  // texts expected below, class 1 comes with a first register and class 2 with -1 in that place;
  // "2 -1 120 10" is 120 words reached through base register 10.
  std::string bindingText(std::uint32_t b) {
    const DescriptionBinding& r = generator_->getDescription()->binding(b);
    return std::to_string(r.storageClass) + " " + std::to_string(r.firstRegister) + " " +
           std::to_string(r.sizeInWords) + " " + std::to_string(r.baseRegister);
  }

  // The optionals let SetUp and TearDown choose when these objects begin and end, which the
  // members' declaration order would otherwise decide.
  std::optional<MessageLanguageScope> scope_;
  testing::CapturingConsumer consumer_;
  UniquePtr<SourceManager> manager_;
  UniquePtr<DiagnosticEngine> engine_;
  std::optional<ProgramProperties> properties_;
  std::optional<FeatureRegistry> registryStorage_;
  FeatureRegistry& registry() { return *registryStorage_; }
  CodeGenOptionWords options_{};
  CodeGenModuleFacts facts_;
  DataLayout layout_;
  FakeServices services_;
  UsseCodeGenerator* generator_ = nullptr;
};

TEST_F(CodeGeneratorTest, OptionsAreOnUntilTheCompileDisablesThem) {
  // One option is switched off before the generator is made; the others keep their default, which
  // is on.
  registry().disableFeature(ALIAS_INTEGER_TO_FLOAT_FORMATS);
  UsseCodeGenerator& generator = make();
  EXPECT_EQ(generator.getRegistry().getDescriptions().size(), BACKEND_OPTION_COUNT);
  EXPECT_STREQ(generator.getRegistry().getDescription(ENABLE_VDUAL),
               "Enable VDUAL instructions generation");
  EXPECT_FALSE(generator.isBackEndOptionEnabled(ALIAS_INTEGER_TO_FLOAT_FORMATS));
  EXPECT_TRUE(generator.isBackEndOptionEnabled(ENABLE_VDUAL));
  // The back end asks through the state's query table.
  BackendState* state = generator.getBackendState();
  // The callbacks take the state's `host` pointer back as their first argument and answer with a
  // word, 0 or 1, rather than a bool. The same disabled option has to read as off both here and
  // through the generator's own method.
  EXPECT_EQ(state->hostCallbacks->isOptionEnabled(state->host, ALIAS_INTEGER_TO_FLOAT_FORMATS), 0u);
  EXPECT_EQ(state->hostCallbacks->isOptionEnabled(state->host, REMOVE_DEAD_VERTEX_OUTPUTS), 1u);
  EXPECT_EQ(state->hostCallbacks->inputRegister(state->host, 0), 0u);
}

TEST_F(CodeGeneratorTest, SetUpFillsTheDescriptionByProgramKind) {
  struct Case {
    const Profile* profile;
    std::uint32_t kind, maxRegisters, outputMode, word15, inputWords, sampleLimit;
    std::uint32_t multisample;
  };
  // The multisample code is an input and the remaining columns are expected results. The fragment
  // row uses code 2 so that the check of word 36 further down cannot pass on a zero.
  const Case cases[] = {
      {getFragmentProfile(), 0, 127, 3, 5, 0, 64, 2},
      {getVertexProfile(), 1, 128, 0, 0, 1, 60, 0},
  };
  for (const Case& c : cases) {
    // The facts are handed over when the generator is created, so this has to come before make().
    facts_.multisampleCode = c.multisample;
    UsseCodeGenerator& generator = make(c.profile);
    ASSERT_TRUE(generator.setUpCompile());
    const ProgramDescription& d = *generator.getDescription();
    EXPECT_EQ(d.getProgramKind(), c.kind);
    EXPECT_EQ(d.getMaxConstantRegisters(), c.maxRegisters);
    EXPECT_EQ(d.words[ProgramDescription::OUTPUT_MODE_WORD], c.outputMode);
    EXPECT_EQ(d.words[ProgramDescription::FRAGMENT_WORD_15], c.word15);
    EXPECT_EQ(d.getInputBufferSize(), c.inputWords);
    EXPECT_EQ(d.words[ProgramDescription::SAMPLE_LIMIT_WORD], c.sampleLimit);
    EXPECT_EQ(d.words[ProgramDescription::CORE_ID_WORD], 7u);
    EXPECT_EQ(d.words[ProgramDescription::CORE_REVISION_WORD], 216u);
    EXPECT_EQ(d.words[3], 0xFFFFFFFFu);
    EXPECT_EQ(d.getSpillRegister(), 1024u);  // no second attempt
    EXPECT_EQ(d.getBudgetRegister(), 0xFFFFFFFFu);
    static constexpr std::uint32_t FINAL_WORDS[] = {3, 1, 1, 1, 2, 1};
    // Words 195 to 200 are compared by position first. The named members checked next hold the
    // same six values in the same order: the flag word 3, the four counts 1, 1, 1 and 2, and the
    // identifier count 1.
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(d.words[195 + i], FINAL_WORDS[i]);
    // They are the phase placeholders the program phases insert: one no-operation at the
    // start of each phase, two at a feedback program's end; and one identifier.
    EXPECT_EQ(d.placeholders.flagWord1, 3u);
    EXPECT_EQ(d.placeholders.counts[0], 1u);
    EXPECT_EQ(d.placeholders.counts[1], 1u);
    EXPECT_EQ(d.placeholders.counts[2], 1u);
    EXPECT_EQ(d.placeholders.counts[3], 2u);
    EXPECT_EQ(d.identifierCount, 1u);
    // Only the vertex row has input words. Its size is 1, yet two words are read from the buffer,
    // 0 and 63. The pointer is asserted first because both checks read through it.
    if (c.inputWords != 0) {
      ASSERT_NE(d.inputBuffer, nullptr);
      EXPECT_EQ(d.inputBuffer[0], 0u);
      EXPECT_EQ(d.inputBuffer[1], 63u);
    }
    BackendState* state = generator.getBackendState();
    EXPECT_EQ(state->description, &d);
    EXPECT_EQ(state->predicateCount, 6u);
    EXPECT_EQ(state->temporaryCount, 120u);
    EXPECT_EQ(services_.literalTable, generator.getLiteralWordTable());
    // The array was allocated by the fake initBackendState, so a match shows that the generator
    // wrote the multisample code into it after that call. Only fragment programs are checked for
    // it.
    if (c.kind == 0) {
      EXPECT_EQ(state->programKindRecord[36], c.multisample);
    }
    // Each case needs a generator of its own. Clearing the pointer keeps TearDown from releasing
    // this one again.
    generator_->release();
    generator_ = nullptr;
  }
}

TEST_F(CodeGeneratorTest, OptionWordAndLevelWordFollowTheLevelAndReservedRegister) {
  struct Case {
    std::uint32_t level;
    bool discards;
    std::uint32_t optionWord, levelWord, word16;
  };
  // Two independent effects add up in the option word. Levels 0 and 1 have bit 0x20000, which
  // levels 2 and 3 lack: 0x40064108 against 0x40044108. A discard adds 0x820, which turns
  // 0x40064108 into 0x40064928. The level word is all ones from level 2 on, and word 16 depends on
  // the discard alone.
  const Case cases[] = {
      {0, false, 0x40064108, 0, 0},          {1, false, 0x40064108, 0, 0},
      {2, false, 0x40044108, 0xFFFFFFFF, 0}, {3, false, 0x40044108, 0xFFFFFFFF, 0},
      {0, true, 0x40064928, 0, 2},           {2, true, 0x40044928, 0xFFFFFFFF, 2},
  };
  for (const Case& c : cases) {
    // The properties outlive the cases, so the flag is written each time, false as well as true.
    // It has to be in place before setUpCompile(), which chooses the reserved register.
    properties_->hasDiscard = c.discards;
    UsseCodeGenerator& generator = make(getFragmentProfile(), c.level);
    ASSERT_TRUE(generator.setUpCompile());
    EXPECT_EQ(services_.optionWords, (std::vector<std::uint32_t>{c.optionWord, 0}));
    EXPECT_EQ(generator.getDescription()->getLevelWord(), c.levelWord);
    // The back end's own view of the level changes at the same point as the level word: off at 1,
    // on at 2.
    EXPECT_EQ(backendOptimising(generator.getBackendState()), c.level >= 2);
    EXPECT_EQ(generator.getDescription()->words[ProgramDescription::RESERVED_REGISTER_MODE_WORD],
              c.word16);
    if (c.discards) {
      // The reserved register takes the first special register and heads the pairs.
      EXPECT_EQ(properties_->getReservedRegister(), 0u);
      EXPECT_EQ(generator.getReservedRegisterPairs(), (Vector<std::uint32_t>{0, 1}));
    }
    generator_->release();
    generator_ = nullptr;
  }
}

TEST_F(CodeGeneratorTest, PartitionModeOfFragmentPrograms) {
  struct Case {
    std::uint8_t moduleFlag;
    bool wideColor;
    bool optionDisabled;
    std::uint32_t multisample, mode;
  };
  // The first row gives mode 0, and each of the other four changes exactly one of its inputs.
  // Leaving the option enabled or dropping the wide colour gives 1; clearing the module flag or
  // the multisample code gives 2. So mode 0 needs all four conditions together.
  const Case cases[] = {
      {1, true, true, 2, 0},  {1, true, false, 2, 1}, {0, true, true, 2, 2},
      {1, false, true, 2, 1}, {1, true, true, 0, 2},
  };
  for (const Case& c : cases) {
    // A registry per case, because a feature disabled in the shared one would stay disabled for
    // the rows after it. The generator is given this local object, so it is released before the
    // loop body ends.
    FeatureRegistry registry;
    if (c.optionDisabled) registry.disableFeature(ALLOW_OUTPUT_WRITES_IN_DOUBLE_PARTITION);
    facts_.moduleFlag = c.moduleFlag;
    facts_.multisampleCode = c.multisample;
    properties_->wideColorOutput = c.wideColor;
    facts_.profile = getFragmentProfile();
    facts_.layout = &layout_;
    createUsseCodeGenerator(generator_, module(), &*properties_, &options_, registry,
                            engine_.get(), nullptr, facts_);
    generator_->setServices(&services_);
    ASSERT_TRUE(generator_->setUpCompile());
    EXPECT_EQ(generator_->getDescription()->getPartitionMode(), c.mode)
        << int(c.moduleFlag) << c.wideColor << c.optionDisabled << c.multisample;
    // The wide colour word follows the property alone, whatever the mode turns out to be.
    EXPECT_EQ(generator_->getDescription()->words[ProgramDescription::WIDE_COLOR_WORD],
              c.wideColor ? 1u : 0u);
    generator_->release();
    generator_ = nullptr;
  }
}

TEST_F(CodeGeneratorTest, DefaultBufferOverBudgetKeepsTheMostUsedInRegisters) {
  // 127 registers less 1 counted buffer, 2 and 1 special register leave a budget of 123.
  IrGlobalConstant* rare = member(defaultBuffer(), 4, "rare", 1);
  // 30 elements of 4 floats are 120 words, which fit the budget of 123 alone but not together with
  // the 4 words of `hot`.
  IrArrayType* big = IrArrayType::get(30, f32(4));
  IrGlobalConstant* bulk = IrGlobalConstant::create(defaultBuffer(), ptr(big), "bulk", SourceLocation());
  load(bulk, f32(4));  // a use is all the layout counts
  load(bulk, f32(4));
  IrGlobalConstant* hot = member(defaultBuffer(), 4, "hot", 5);
  IrGlobalConstant* unused = member(defaultBuffer(), 4, "unused", 0);
  // No uses, but the annotation on the next line keeps it in the layout. `unused` differs from it
  // only in size and in lacking that annotation.
  IrGlobalConstant* kept = member(defaultBuffer(), 2, "kept", 0);
  NoStripAnnotation::create(kept, SourceLocation());
  UsseCodeGenerator& generator = make();
  ASSERT_TRUE(generator.setUpCompile());
  // hot (5 uses) then bulk (2) fill 124 words of the 123; bulk goes to memory.
  EXPECT_EQ(placement(hot).rangeKind, 14u);
  // Offsets are in bytes and follow the number of uses, not the order of creation: `hot` is
  // created after `rare` but sits at 0. `rare` follows at 16, after 4 words, and `kept` at 32,
  // after 8. Range kind 14 is the register part and 15 the memory part, each counting from 0.
  EXPECT_EQ(placement(hot).offset, 0u);
  EXPECT_EQ(placement(bulk).rangeKind, 15u);
  EXPECT_EQ(placement(bulk).offset, 0u);
  EXPECT_EQ(placement(rare).rangeKind, 14u);
  EXPECT_EQ(placement(rare).offset, 16u);
  EXPECT_EQ(placement(kept).rangeKind, 14u);
  EXPECT_EQ(placement(kept).offset, 32u);
  // An unused member takes no space and gets no placement.
  EXPECT_INTERNAL_ERROR(placement(unused));
  // 4 words of `hot`, 4 of `rare` and 2 of `kept` make 10 in registers, starting at register 0.
  EXPECT_EQ(bindingText(14), "1 0 10 -1");
  // The memory part's base-address register is the one special register reserved.
  EXPECT_EQ(bindingText(15), "2 -1 120 10");
  // The first register after the 10 constant words. The memory part names the same register as its
  // base, and binding 19 covers it with a size of 1.
  EXPECT_EQ(properties_->getStateRegisterBase(), 10u);
  EXPECT_EQ(bindingText(19), "1 10 1 -1");
  EXPECT_EQ(generator.getReservedRegisterPairs(), (Vector<std::uint32_t>{0, 1}))
      << "the memory buffer's base-address argument is the state's (zero here)";
}

TEST_F(CodeGeneratorTest, OddRegisterBufferIsPaddedWhileLaidOutAndTrimmedAfterEmission) {
  IrConstantBuffer* first = IrConstantBuffer::create(module(), 0, 1, 0, 0, 0);
  member(first, 3, "a");
  IrConstantBuffer* second = IrConstantBuffer::create(module(), 1, 1, 0, 0, 0);
  member(second, 1, "b");
  UsseCodeGenerator& generator = make();
  // A full compile is needed here, since the padding is only taken off again after emission;
  // setUpCompile() alone would not reach that step.
  ASSERT_EQ(generator.compileWithUsseBackEnd(), CODEGEN_SUCCESS);
  // Laid out as 4 words so that buffer 1 starts on an even register; 3 after emission.
  EXPECT_TRUE(generator.isBindingPadded(0));
  // Buffer 1 has an odd size too, one word, but it stays unpadded; no buffer follows it here.
  EXPECT_FALSE(generator.isBindingPadded(1));
  // The size is back to the 3 words of `a`, while buffer 1 keeps the register it was given during
  // the layout, 4 and not 3. Trimming must not move later buffers.
  EXPECT_EQ(bindingText(0), "1 0 3 -1");
  EXPECT_EQ(bindingText(1), "1 4 1 -1");
  EXPECT_NE(generator.getEmittedProgram(), nullptr);
  // A second compile on one generator is an internal error.
  EXPECT_INTERNAL_ERROR(generator.compileWithUsseBackEnd());
}

TEST_F(CodeGeneratorTest, RegisterCursorReachingTheMaximumReports7426) {
  // 124 words of buffer 0 pass the first check (124 + 2 + 1 special <= 127); a literal
  // buffer in registers then moves the cursor: to 126 the layout holds, to 127 (the
  // maximum) it fails.
  struct Case {
    std::uint32_t literalLanes;
    std::uint32_t result;
  };
  // Cursor for the two rows: 124 + 2 = 126, which is below the maximum of 127 and compiles, and
  // 124 + 3 = 127, which equals it and fails. Reaching the limit is already an error.
  for (Case c : {Case{2, CODEGEN_SUCCESS}, Case{3, CODEGEN_FAILED}}) {
    consumer_.clear();
    if (generator_ != nullptr) generator_->release();
    generator_ = nullptr;
    // Buffers stay in a module once created, so each case builds its own; otherwise the second
    // would lay out the first one's constants as well. make() always uses the fixture's module,
    // which is why the generator is created directly below.
    IrModule* fresh = IrModule::create(module()->getTarget(), 0, nullptr);
    IrConstantBuffer* buffer = IrConstantBuffer::create(fresh, 0, 1, 0, 0, 0);
    IrGlobalConstant::create(buffer, ptr(IrArrayType::get(31, f32(4))), "m", SourceLocation());
    // Index -2 marks the literal buffer. The 1 after it puts the literals in registers; the next
    // test passes 2 there and gets storage class 2 instead.
    IrConstantBuffer* literals = IrConstantBuffer::create(fresh, -2, 1, 0, 0, 0);
    literal(literals, c.literalLanes, {1.0, 2.0, 3.0});
    facts_.profile = getFragmentProfile();
    facts_.layout = &layout_;
    createUsseCodeGenerator(generator_, fresh, &*properties_, &options_, registry(), engine_.get(),
                            nullptr, facts_);
    generator_->setServices(&services_);
    EXPECT_EQ(generator_->compileWithUsseBackEnd(), c.result);
    // This failure is returned as a result and reported through the engine; no fatal error is
    // thrown. It is found during the layout, before the back-end state is initialised, as the last
    // check of this branch shows.
    if (c.result == CODEGEN_FAILED) {
      EXPECT_EQ(consumer_.lines(),
                "error 7426 too many constants in registers for profile 'qev_fp_tarn' - maximum "
                "is 127. Too may constant buffers forced into registers?\n");
      EXPECT_FALSE(generator_->isBackendStateInitialised());
    } else {
      EXPECT_EQ(consumer_.size(), 0u);
      EXPECT_EQ(generator_->getRegisterCursor(), 126u);
    }
    generator_->release();
    generator_ = nullptr;
    // Released after the generator that was created over it.
    fresh->release();
  }
}

TEST_F(CodeGeneratorTest, LiteralBufferWordsTakeTheRecordsValues) {
  // Here the literals are placed in memory, so their words are read back through the generator and
  // binding 17 has no first register.
  IrConstantBuffer* literals = IrConstantBuffer::create(module(), -2, 2, 0, 0, 0);
  literal(literals, 3, {1.0, -2.0, 0.5});
  IrGlobalConstant* fixed = IrGlobalConstant::create(
      literals, ptr(vec(IrScalarKind::FX10, 3)), "x", SourceLocation());
  FloatConstant lanes[3];
  lanes[0].initFromDouble(FloatKind::FIXED, 1.0);
  lanes[1].initFromDouble(FloatKind::FIXED, -1.0);
  lanes[2].initFromDouble(FloatKind::FIXED, 0.0);
  FloatLiteralRecord::create(lanes, 3, LiteralBufferAnnotation::create(fixed));
  UsseCodeGenerator& generator = make();
  ASSERT_EQ(generator.compileWithUsseBackEnd(), CODEGEN_SUCCESS);
  // Three words for the floats and one for the fixed-point vector, whose three lanes take 30 bits:
  // 4 words, 16 bytes.
  EXPECT_EQ(generator.getLiteralBufferSize(), 16u);
  EXPECT_EQ(generator.getLiteralWord(0).value, 0x3F800000u);
  EXPECT_EQ(generator.getLiteralWord(4).value, 0xC0000000u);
  EXPECT_EQ(generator.getLiteralWord(8).value, 0x3F000000u);
  // The literal buffer's words carry format 9, the same value that the word-table test below finds
  // on a word that was reserved but never set.
  EXPECT_EQ(generator.getLiteralWord(8).dataFormat, 9u);
  // Ten-bit lanes side by side: 1.0 = 255, -1.0 = -255 (0x301), 0.
  const std::uint32_t packed = 255u | (0x301u << 10);
  // -255 in ten bits is 1024 - 255 = 769, or 0x301. Shifted up by 10 and joined with 255 for the
  // first lane it gives 0xC04FF; the zero lane adds nothing.
  EXPECT_EQ(generator.getLiteralWord(12).value, packed);
  EXPECT_EQ(bindingText(17), "2 -1 4 -1");
}

// A table of literals in registers indexed at run time (a local constant array read with
// a uniform index) has an index range: its range record is made and its words written.
TEST_F(CodeGeneratorTest, ALiteralTableIndexedAtRunTimeGetsItsRange) {
  IrConstantBuffer* literals = IrConstantBuffer::create(module(), -2, 1, 0, 0, 0);
  IrGlobalConstant* table = IrGlobalConstant::create(
      literals, ptr(IrArrayType::get(2, f32(4))), "t", SourceLocation());
  // Both records hang on this one annotation, one for each element of the array, in element order:
  // 1.0 to 4.0 and then 3.0 to 6.0.
  LiteralBufferAnnotation* annotation = LiteralBufferAnnotation::create(table);
  for (double first : {1.0, 3.0}) {
    FloatConstant lanes[4];
    for (std::uint32_t i = 0; i < 4; ++i) lanes[i].initFromDouble(FloatKind::FLOAT, first + i);
    FloatLiteralRecord::create(lanes, 4, annotation);
  }
  IrGlobalConstant* index = member(defaultBuffer(), 1, "i");
  IrGetElemPtrInstruction* element =
      IrGetElemPtrInstruction::create(block_, ptr(f32(4), 1), 2, SourceLocation());
  element->setOperand(0, table);
  // The constant 0 steps through the pointer to the table itself. The operand after it picks the
  // element and is a loaded uniform, so its value is unknown while compiling; this is what makes
  // the access need a range.
  element->setOperand(1, i32Splat(0, 1));
  element->setOperand(2, load(index, f32(1)));
  load(element, f32(4));

  UsseCodeGenerator& generator = make();
  ASSERT_EQ(generator.compileWithUsseBackEnd(), CODEGEN_SUCCESS) ;
  // Promotion has used up the range candidates; the literal binding keeps its range.
  const IndexRangeList& ranges = generator.getDescription()->indexRanges[17];
  // Asserted, not just expected, because the lines below read the first range.
  ASSERT_EQ(ranges.count, 1u);
  // The range spans the whole table, since the index could pick either element: 2 elements of 4
  // words of 4 bytes are 32.
  EXPECT_EQ(ranges.ranges[0].end - ranges.ranges[0].start, 32u);
  EXPECT_EQ(generator.getLiteralWord(ranges.ranges[0].start).value, 0x3F800000u);       // 1.0
  // Byte 28 is the eighth word, the last lane of the second element: 3.0 + 3 = 6.0. Checking both
  // ends shows that the two records were written one after the other.
  EXPECT_EQ(generator.getLiteralWord(ranges.ranges[0].start + 28).value, 0x40C00000u);  // 6.0
}

TEST_F(CodeGeneratorTest, BackEndFailuresAreReportedThenEndTheCompile) {
  struct Case {
    std::uint32_t code;
    bool fromEmission;
    const char* diagnostic;  // the first words of the line, or "" for none
    std::uint32_t fatal;
  };
  // Errors that have a diagnostic end with fatal code 9. Out of memory prints nothing and ends
  // with code 2. A user error gets the same text as an internal one.
  const Case cases[] = {
      {BACKEND_ERROR_OUT_OF_REGISTERS, false, "error 8412 the program requires more registers", 9},
      {BACKEND_ERROR_TOO_MANY_INSTRUCTIONS, true,
       "error 8401 the program contains too many instructions for profile 'qev_fp_tarn'", 9},
      {BACKEND_ERROR_INTERNAL, false, "error 409 fatal internal compiler error", 9},
      {BACKEND_ERROR_OUT_OF_MEMORY, true, "", 2},
      {BACKEND_ERROR_USER, false, "error 409 fatal internal compiler error", 9},
  };
  for (const Case& c : cases) {
    consumer_.clear();
    // New services for each case keep an earlier error code from failing the next compile. The
    // line below picks the field: `emitResult` makes emission return the code, `pipelineFailure`
    // makes the pipeline raise it.
    FakeServices services;
    (c.fromEmission ? services.emitResult : services.pipelineFailure) = c.code;
    UsseCodeGenerator& generator = make(getFragmentProfile(), 0, &services);
    // Stays 0 if the compile returns without throwing, which matches no row, so a missing fatal
    // error fails the test.
    std::uint32_t fatal = 0;
    try {
      generator.compileWithUsseBackEnd();
    } catch (const FatalErrorSignal& signal) {
      fatal = signal.code;
    }
    EXPECT_EQ(fatal, c.fatal) << c.code;
    if (*c.diagnostic == 0) {
      EXPECT_EQ(consumer_.size(), 0u);
    } else {
      // Exactly one line: the error must not be reported a second time on its way out of the
      // compile.
      ASSERT_EQ(consumer_.size(), 1u) << c.code;
      // A search from the end limited to position 0 is a prefix test, so the table needs only the
      // beginning of each message.
      EXPECT_EQ(consumer_.lines().rfind(c.diagnostic, 0), 0u) << consumer_.lines();
    }
    generator_->release();
    generator_ = nullptr;
  }
}

// A fatal error raised straight through the back end (the client allocator's) leaves the
// state's structures half built: the release gives back the arena without walking them.
TEST_F(CodeGeneratorTest, ReleaseAfterAnAbandonedCompileOnlyFreesTheArena) {
  struct AbandoningServices : FakeServices {
    void runBackendPipeline(UsseCodeGenerator&, BackendState* state) override {
      // Puts something in the arena before the compile is abandoned, so that the release has
      // memory to give back.
      allocateBackendArray<std::uint32_t>(state, 8);
      // Thrown directly and not through raiseBackendError(), which is the path this case is about.
      raiseFatalError(FATAL_OUT_OF_MEMORY);
    }
    void releaseBackendState(UsseCodeGenerator&, BackendState* state) override {
      // Must not be reached. If the release did walk the half-built state, the count would show it
      // below, and the error raised next would get in the way as well.
      ++releases;
      raiseBackendError(state, BACKEND_ERROR_INTERNAL, nullptr, "", 0);
    }
    std::uint32_t releases = 0;
  } services;
  UsseCodeGenerator& generator = make(getFragmentProfile(), 0, &services);
  EXPECT_THROW(generator.compileWithUsseBackEnd(), FatalErrorSignal);
  generator_->release();
  generator_ = nullptr;
  EXPECT_EQ(services.releases, 0u);

  // Emission's buffers come from the client, not the arena: a failed emission's are freed.
  struct FailingEmission : FakeServices {
    // The block is stored in the record before the error is raised, so that
    // freeEmittedProgramBuffers() can find it. As it comes from the client's allocator, freeing
    // the arena would not return it.
    std::uint32_t emitProgram(UsseCodeGenerator&, BackendState* state, void* record) override {
      *static_cast<void**>(record) = state->allocate(64);
      raiseBackendError(state, BACKEND_ERROR_INTERNAL, nullptr, "", 0);
    }
    void freeEmittedProgramBuffers(UsseCodeGenerator&, BackendState* state, void* record) override {
      void*& block = *static_cast<void**>(record);
      // The pointer is null if emission never allocated. Setting it to null after the free makes a
      // repeated call do nothing.
      if (block != nullptr) state->free(block);
      block = nullptr;
    }
  } emission;
  make(getFragmentProfile(), 0, &emission);
  EXPECT_THROW(generator_->compileWithUsseBackEnd(), FatalErrorSignal);
  generator_->release();
  generator_ = nullptr;

  // A compile that ends normally is released through the services.
  struct CountingServices : FakeServices {
    // The counterpart of the first case: same release, but after a finished compile, so the state
    // is whole and the service is called exactly once.
    void releaseBackendState(UsseCodeGenerator&, BackendState*) override { ++releases; }
    std::uint32_t releases = 0;
  } counting;
  make(getFragmentProfile(), 0, &counting).compileWithUsseBackEnd();
  // Released here and not left to TearDown, because the count is read right after.
  generator_->release();
  generator_ = nullptr;
  EXPECT_EQ(counting.releases, 1u);
}

TEST_F(CodeGeneratorTest, ReleaseAfterAFailedSetUpFreesWhatExists) {
  // Failing inside initBackendState leaves an arena block behind the unwind; the
  // RuntimeTest tear-down checks that release returned every block.
  member(defaultBuffer(), 4, "d");
  FakeServices services;
  // The fake allocates its 64 words first and raises this error second, so the state already owns
  // memory when the set-up fails.
  services.initFailure = BACKEND_ERROR_INTERNAL;
  UsseCodeGenerator& generator = make(getVertexProfile(), 0, &services);
  EXPECT_THROW(generator.compileWithUsseBackEnd(), FatalErrorSignal);
  // Shows that there really is something left to free; without it the tear-down check could pass
  // for an empty arena. The release itself is left to TearDown.
  EXPECT_NE(countArenaBlocks(generator.getBackendState()), 0u);
}

TEST_F(CodeGeneratorTest, PlaceholdersFailLoudAndNameTheirOwners) {
  UsseCodeGenerator& generator = make(getFragmentProfile(), 0, &getDefaultCodeGenServices());
  // The state's set-up is built; an operation it calls that is not installed stops the
  // back end, which ends the compile.
  EXPECT_THROW(generator.compileWithUsseBackEnd(), FatalErrorSignal);
  // Steps that were still placeholders would be listed in this stream, so an empty text means
  // there are none. Owners can be looked up all the same, as the last check does.
  StringOutputStream os;
  printCodeGenPlaceholders(os);
  EXPECT_EQ(std::string(os.str()), "");  // every step is built
  EXPECT_STREQ(getCodeGenStepOwner(CodeGenStep::EMIT_PROGRAM), "W48");
}

// The two queries the generator asks of the hardware-program records answer from them.
TEST_F(CodeGeneratorTest, RangeSizesAndInputRegistersComeFromTheProgramRecords) {
  UsseCodeGenerator& generator = make(getFragmentProfile(), 0, &getDefaultCodeGenServices());
  // The description exists as soon as the generator does, so the size can be written directly,
  // without a compile. 5 words must come back as 20 bytes.
  generator.getDescription()->binding(3).sizeInWords = 5;
  EXPECT_EQ(getDefaultCodeGenServices().getRegisterRangeByteSize(generator, 3), 20u);
  EXPECT_EQ(getDefaultCodeGenServices().getInputRegisterCount(generator),
            getInputRegisterCount(*module(), *properties_));
  // The binding count is one past the last valid index, the smallest value that has to be refused.
  EXPECT_INTERNAL_ERROR(
      getDefaultCodeGenServices().getRegisterRangeByteSize(generator, DESCRIPTION_BINDING_COUNT));
}

TEST_F(CodeGeneratorTest, DataFormatsFollowTheAliasingOption) {
  struct Case {
    IrScalarKind kind;
    std::uint32_t aliased, kept;
  };
  // With aliasing on, the 16-bit and 32-bit integers all share format 0 with FP32; with it off
  // they get 5 to 8, one for each width and sign. Floats, FX10, BOOL and the 8-bit integers are
  // the same in both columns.
  const Case cases[] = {
      {IrScalarKind::FP32, 0, 0},   {IrScalarKind::FP16, 1, 1},   {IrScalarKind::FX10, 2, 2},
      {IrScalarKind::BOOL, 3, 3},   {IrScalarKind::UINT8, 3, 3},  {IrScalarKind::INT8, 4, 4},
      {IrScalarKind::INT32, 0, 5},  {IrScalarKind::UINT32, 0, 6}, {IrScalarKind::INT16, 0, 7},
      {IrScalarKind::UINT16, 0, 8},
  };
  UsseCodeGenerator& aliased = make();
  for (const Case& c : cases)
    EXPECT_EQ(aliased.getDataFormatForScalarKind(static_cast<std::uint32_t>(c.kind)), c.aliased);
  // Aliasing covers integers only. A 64-bit float has no format to fall back on and is refused.
  EXPECT_INTERNAL_ERROR(aliased.getDataFormatForScalarKind(static_cast<std::uint32_t>(IrScalarKind::FP64)));
  EXPECT_EQ(aliased.getDataFormatForNodeType(static_cast<std::uint32_t>(NodeValueType::V4I16), true), 0u);
  generator_->release();
  generator_ = nullptr;

  // Has to come before the second make(), which is given the changed registry. The first generator
  // was released above because make() reuses `generator_`.
  registry().disableFeature(ALIAS_INTEGER_TO_FLOAT_FORMATS);
  UsseCodeGenerator& kept = make();
  for (const Case& c : cases)
    EXPECT_EQ(kept.getDataFormatForScalarKind(static_cast<std::uint32_t>(c.kind)), c.kept);
  struct NodeCase {
    NodeValueType type;
    bool isSigned;
    std::uint32_t format, load;
    bool full;
  };
  // The sign selects the data format but not the load format: signed V4I8 is 4 and unsigned I8 is
  // 3, and both load as 5. In this table only the four-lane floats, V4F16 and V4F32, set `full`;
  // V4X10 has four lanes too and does not.
  const NodeCase nodeCases[] = {
      {NodeValueType::V4I8, true, 4, 5, false},   {NodeValueType::I8, false, 3, 5, false},
      {NodeValueType::V2I16, true, 7, 4, false},  {NodeValueType::I16, false, 8, 4, false},
      {NodeValueType::V4I32, true, 5, 3, false},  {NodeValueType::I32, false, 6, 3, false},
      {NodeValueType::V4X10, false, 2, 2, false}, {NodeValueType::V4F16, false, 1, 1, true},
      {NodeValueType::V2F16, false, 1, 1, false}, {NodeValueType::V4F32, false, 0, 0, true},
      {NodeValueType::F32, false, 0, 0, false},
  };
  for (const NodeCase& c : nodeCases) {
    auto type = static_cast<std::uint32_t>(c.type);
    // Starts as the opposite of what is expected, so a call that leaves the flag untouched fails
    // the check.
    bool full = !c.full;
    EXPECT_EQ(kept.getDataFormatForNodeType(type, c.isSigned), c.format) << type;
    EXPECT_EQ(kept.getLoadFormatForNodeType(type, full), c.load) << type;
    EXPECT_EQ(full, c.full) << type;
  }
  bool full = false;
  EXPECT_INTERNAL_ERROR(kept.getLoadFormatForNodeType(static_cast<std::uint32_t>(NodeValueType::V2I64), full));
  EXPECT_INTERNAL_ERROR(kept.getDataFormatForNodeType(static_cast<std::uint32_t>(NodeValueType::PRED), false));
}

TEST_F(CodeGeneratorTest, LiteralWordsGrowWithTheBufferAndCheckTheirOffsets) {
  UsseCodeGenerator& generator = make();
  // Returns the byte offset where the new room starts, so the first call gives 0 and the second 8,
  // right after the first 8 bytes. Together they hold 12 bytes, three words.
  EXPECT_EQ(generator.reserveLiteralWords(8), 0u);
  EXPECT_EQ(generator.reserveLiteralWords(4), 8u);
  // Arguments are byte offset, value and format. The words are written out of order and the middle
  // one is left alone, to show that each is tracked by itself.
  generator.setLiteralWord(8, 0x3F800000, 0);
  generator.setLiteralWord(0, 7, 5);
  EXPECT_EQ(generator.getLiteralWord(8).value, 0x3F800000u);
  EXPECT_EQ(generator.getLiteralWord(0).dataFormat, 5u);
  EXPECT_EQ(generator.getLiteralWord(4).dataFormat, 9u);
  // One bit per word, not per byte: offsets 0 and 8 are words 0 and 2, which gives binary 101.
  // Word 1 is reserved but its bit stays clear.
  EXPECT_EQ(generator.getLiteralWordTable()->usedBits[0], 0x5u);
  // Three ways to be refused: an offset that is not a multiple of 4, an offset just past the 12
  // reserved bytes, and a size that is not a whole number of words.
  EXPECT_INTERNAL_ERROR(generator.setLiteralWord(2, 0, 0));
  EXPECT_INTERNAL_ERROR(generator.getLiteralWord(12));
  EXPECT_INTERNAL_ERROR(generator.reserveLiteralWords(6));
}

TEST_F(CodeGeneratorTest, LiteralSearchFindsTheLowestHeldRunInTheFormat) {
  UsseCodeGenerator& generator = make();
  // Words 0..7: 1 2 3 1 2 _ 1 2, word 3 in another format, word 5 reserved but never set;
  // word 0 is then overwritten with 9 and written back as 1 in format 4.
  generator.reserveLiteralWords(32);
  // The 0 at index 5 only fills the place; the loop skips that word, so it stays unset.
  const std::uint32_t held[8] = {1, 2, 3, 1, 2, 0, 1, 2};
  for (std::uint32_t w = 0; w < 8; ++w)
    if (w != 5) generator.setLiteralWord(4 * w, held[w], w == 3 ? 7 : 4);
  struct Case {
    const char* title;
    std::uint32_t words[4];
    std::uint32_t count;
    std::uint32_t format;
    std::uint32_t expected;
  };
  // Results are byte offsets, with 0xFFFFFFFF for not found. The pair 1, 2 in format 4 sits at
  // words 0 and 6, and the lower one wins. Looking for it in format 7 fails, as word 3 matches but
  // word 4 has format 4. A format of 0x104 must not be cut down to its low byte, 4, which would
  // match.
  const Case cases[] = {
      {"first of several runs", {1, 2}, 2, 4, 0},
      {"run with a word in another format is skipped", {1, 2}, 2, 7, 0xFFFFFFFF},
      {"single word in its own format", {1}, 1, 7, 12},
      {"run ending in an unset word", {2, 0}, 2, 4, 0xFFFFFFFF},
      {"a run longer than what is left", {2, 1, 2, 9}, 4, 4, 0xFFFFFFFF},
      {"format wider than a byte is never held", {1}, 1, 0x104, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since the results alone do not tell the rows apart.
    SCOPED_TRACE(c.title);
    EXPECT_EQ(generator.findLiteralWords(c.words, c.count, c.format), c.expected);
  }
  // An overwritten word is found under its new value only.
  generator.setLiteralWord(0, 9, 4);
  const std::uint32_t pair[2] = {1, 2};
  // Word 0 no longer holds 1, and word 3 does but in format 7, so the first match left is word 6,
  // at byte 24.
  EXPECT_EQ(generator.findLiteralWords(pair, 2, 4), 24u);
  const std::uint32_t nine[2] = {9, 2};
  EXPECT_EQ(generator.findLiteralWords(nine, 2, 4), 0u);
  // A search for no words has no meaningful answer and is an internal error, not a match at 0.
  EXPECT_INTERNAL_ERROR(generator.findLiteralWords(pair, 0, 4));
}

}  // namespace
}  // namespace vorna

// Program preparation and the back-end pipeline: function order, preparation, partial
// writes, the order and guards of the 40 steps (traced through the callee registry), and
// range promotion.
#include <gtest/gtest.h>

#include <string>

#include "machine/BackendCallees.h"
#include "machine/BackendMemory.h"
#include "machine/BackendPipeline.h"
#include "machine/BufferRange.h"
#include "machine/HwFunction.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "machine/ProgramDescription.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"
#include "support/OutputStream.h"

namespace vorna {
namespace {

// Every registry slot records its row's description; a few answer "changed".
std::string* trace = nullptr;
// Counts the hostOption calls that ask for ENABLE_VDUAL_OPTION; SetUp sets it back to zero, so
// each test sees only its own.
std::uint32_t vdualQueries = 0;

// Without a trace string nothing is recorded, so a recorder may run outside runTraced. The line
// break goes in front of each entry but the first, so the text ends without one, just like the
// expected string.
void record(BackendCalleeId id, const char* suffix = "") {
  if (trace) trace->append(trace->empty() ? "" : "\n").append(getBackendCalleeName(id)).append(suffix);
}

// Three steps report a change, so that what a caller does after a change can show up in the trace;
// the others report 0.
template <BackendCalleeId ID>
std::uint32_t answer() {
  return ID == BackendCalleeId::sinkPacksBelowJoins || ID == BackendCalleeId::mergeChainedVectorMoves ||
                 ID == BackendCalleeId::predicateConditionalRegions
             ? 1
             : 0;
}

// The slots are plain function pointers and can't carry data, so the id is a template argument and
// each slot gets a function that knows its own row. Each member fits one slot shape. The program,
// mode and block shapes write to the trace; the rest return a neutral value in silence, so their
// calls never appear in an expected text.
template <BackendCalleeId ID>
struct Recorder {
  static std::uint32_t program(BackendState*) {
    record(ID);
    return answer<ID>();
  }
  // The mode becomes part of the text, which tells the two liveness runs of the full trace apart:
  // first (1), later (0).
  static std::uint32_t programMode(BackendState*, std::uint32_t mode) {
    record(ID, mode ? "(1)" : "(0)");
    return 0;
  }
  static void block(BackendState*, HwBlock*, void*) { record(ID); }
  // The caller gets 1 through flag and 0 as the result. The flag is written without a check, so it
  // must point to storage.
  static std::uint32_t blockQuery(BackendState*, HwBlock*, std::uint32_t* flag) {
    record(ID);
    *flag = 1;
    return 0;
  }
  static std::uint32_t group(BackendState*, ImplicitRegisterGroup*) { return 0; }
  static ChainEntry* chain(BackendState*, std::uint32_t, std::uint32_t) { return nullptr; }
  // Returns the incoming count, as if no slot had been added or dropped, and touches neither slot
  // array.
  static std::uint32_t slot(BackendState*, TemporaryMap*, const HwInterfaceSlot*, HwInterfaceSlot*,
                            std::uint32_t count, std::uint32_t) {
    return count;
  }
  static HwInstruction* writer(BackendState*, HwInstruction*, const HwArgument*, std::uint32_t) { return nullptr; }
  static std::uint32_t channels(BackendState*, const HwInstruction*, std::uint32_t) { return 0; }
  static HwInstruction* definition(BackendState*, const HwArgument*, std::uint32_t*) { return nullptr; }
  static std::int32_t argument(BackendState*, TemporaryMap*, std::uint32_t, HwInstruction*, std::int32_t position,
                               const HwInterfaceSlot*, std::uint32_t, std::uint32_t) {
    return position;
  }
};

// if constexpr is required here: it discards the branches for other shapes, whose pointer types
// would not convert to Shape. The final else takes whatever is left, so a new shape with a
// signature unlike argument's fails to compile until it gets its own branch.
template <typename Shape, BackendCalleeId ID>
Shape recorderOf() {
  using R = Recorder<ID>;
  if constexpr (std::is_same_v<Shape, ProgramStep>) return &R::program;
  else if constexpr (std::is_same_v<Shape, ProgramModeStep>) return &R::programMode;
  else if constexpr (std::is_same_v<Shape, BlockStep>) return &R::block;
  else if constexpr (std::is_same_v<Shape, BlockQuery>) return &R::blockQuery;
  else if constexpr (std::is_same_v<Shape, GroupStep>) return &R::group;
  else if constexpr (std::is_same_v<Shape, ChainQuery>) return &R::chain;
  else if constexpr (std::is_same_v<Shape, SlotExpansion>) return &R::slot;
  else if constexpr (std::is_same_v<Shape, WriterQuery>) return &R::writer;
  else if constexpr (std::is_same_v<Shape, DestinationChannels>) return &R::channels;
  else if constexpr (std::is_same_v<Shape, DefinitionQuery>) return &R::definition;
  else return &R::argument;
}

// Each option counts as enabled, so no step is held back by the host's answer.
std::uint32_t hostOption(void*, std::uint32_t id) {
  if (id == ENABLE_VDUAL_OPTION) ++vdualQueries;
  return 1;
}

class BackendPipelineTest : public testing::BackendTest {
protected:
  // state_ comes from the base fixture, so the builder, which starts with a null state, can only
  // be bound after the base SetUp. The registry is saved here, before a test can replace its
  // slots.
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
    saved_ = backendCallees();
    description_.words[ProgramDescription::OUTPUT_MODE_WORD] = 3;
    state_->description = &description_;
    host_.isOptionEnabled = &hostOption;
    state_->hostCallbacks = &host_;
    vdualQueries = 0;
  }
  // The registry outlives the test, so the saved callees go back in; otherwise later tests would
  // call the recorders. trace is cleared as well because it may point to a string local to
  // runTraced.
  void TearDown() override {
    installableBackendCallees() = saved_;
    trace = nullptr;
    BackendTest::TearDown();
  }

  void installRecorders() {
    BackendCallees& callees = installableBackendCallees();
// The .def file expands one of these two macros per row. Both are defined alike, so rows with a
// built step and rows with a placeholder are overwritten in the same way, and the trace does not
// depend on which layers are linked.
#define BACKEND_CALLEE(NAME, TEXT, OWNER, SHAPE, BEHAVIOUR) callees.NAME = recorderOf<SHAPE, BackendCalleeId::NAME>();
#define BUILT_BACKEND_CALLEE(NAME, TEXT, OWNER, SHAPE, BEHAVIOUR) \
  callees.NAME = recorderOf<SHAPE, BackendCalleeId::NAME>();
#include "machine/BackendCallees.def"
  }

  // One main function with one block and one instruction, prepared.
  std::string runTraced(std::uint32_t level, std::uint32_t optionBits) {
    testing::BuiltFunction f = build.buildFunction("entry: exit; exit:", false, "main");
    appendInstruction(state_, f["entry"], build("1 t1 = t2"));
    state_->mainFunction = f.function;
    // Preparation runs before the recorders go in, so it uses the registry as it was and adds
    // nothing to the trace.
    prepareBackendProgram(state_);
    installRecorders();
    std::string text;
    // trace points to a local string, so it is set only around the pipeline run and cleared before
    // the function returns.
    trace = &text;
    state_->optimizationLevel = level;
    state_->optionBits = optionBits;
    runBackendPipeline(state_);
    trace = nullptr;
    return text;
  }

  testing::MachineBuilder build{nullptr};
  BackendCallees saved_{};
  ProgramDescription description_{};
  BackendHostCallbacks host_{};
};

// u has the highest key, 9, and still comes first because it is the secondary update function. The
// others follow by rising key: d (1), b (2), then c before a, which share 5.
TEST_F(BackendPipelineTest, FunctionsAreOrderedByKeyWithTheSecondaryProgramFirst) {
  struct Row {
    const char* name;
    std::uint32_t key;
  };
  const Row rows[] = {{"a", 5}, {"b", 2}, {"c", 5}, {"d", 1}, {"u", 9}};
  HwFunction* functions[5];
  for (std::uint32_t i = 0; i < 5; ++i) {
    functions[i] = createFunction(state_, rows[i].name);
    functions[i]->sortKey = rows[i].key;
  }
  state_->secondaryUpdateFunction = functions[4];
  createFunction(state_, nullptr);  // no name and no calls: dropped
  prepareBackendProgram(state_);
  std::string order;
  for (HwFunction* f = state_->firstFunction; f; f = f->next) order.append(f->name);
  EXPECT_EQ(order, "udbca");  // equal keys: the later function first
  std::string backwards;
  for (HwFunction* f = state_->lastFunction; f; f = f->previous) backwards.append(f->name);
  EXPECT_EQ(backwards, "acbdu");
  EXPECT_NE(state_->flags & STATE_PREDECESSORS_KEPT, 0u);
  EXPECT_BACKEND_INTERNAL_ERROR(prepareBackendProgram(state_));  // runs once
}

TEST_F(BackendPipelineTest, PreparationWithoutFunctionsOnlyMarksTheState) {
  prepareBackendProgram(state_);
  EXPECT_EQ(state_->flags, static_cast<std::uint32_t>(STATE_PREDECESSORS_KEPT));
}

TEST_F(BackendPipelineTest, PartialWritesKeepTheirOldValue) {
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:", false, "main");
  HwBlock* block = f["entry"];
  appendInstruction(state_, block, build("1 t1 = t2"));
  appendInstruction(state_, block, build("1 t3.xy = t2"));
  appendInstruction(state_, block, build("(p1) 1 t4 = t2"));
  makePartialWritesExplicit(state_, block, nullptr);
  std::string kept;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    // preservedSources may be null for an instruction that keeps nothing. The .xy mask leaves the
    // other components of t3 unwritten and a false p1 leaves all of t4 unwritten, so both need the
    // old value as a source; the write of t1 covers everything.
    const HwArgument* preserved = inst->preservedSources ? inst->preservedSources[0] : nullptr;
    kept.append(preserved ? testing::dumpArgument(*preserved) : "-").append(" ");
  }
  EXPECT_EQ(kept, "- t3 t4 ");  // a whole unpredicated write needs no old value
}

TEST_F(BackendPipelineTest, TheFortyStepsInOrder) {
  state_->flags |= STATE_MEMORY_TEMPORARIES | STATE_VECTOR_BLOCK_SIMPLIFY;
  state_->registerBudget = 0;
  state_->predicateCount = 1;
  // Options 5 (output writes), 8 (secondary hoisting), 23 (read-offset chains).
  std::string text = runTraced(0xFFFFFFFFu, (1u << 5) | (1u << 8) | (1u << 23));
  // The trace lists callees and not steps: one step may call several, and a callee may come back
  // later. Since names such as 'simplify until stable' recur, the whole text is compared, which
  // fixes each position and each repeat.
  EXPECT_EQ(text,
            "compute program liveness(1)\n"
            "enter single definition form\n"
            "simplify until stable then control flow\n"
            "simplify conditions and moves\n"
            "simplify all instructions\n"
            "fold index addends\n"
            "lower texture samples\n"
            "compute program liveness(0)\n"
            "promote constant loads\n"
            "pack half texture results\n"
            "simplify half conversions in block\n"
            "run half conversion rewrites\n"
            "simplify all instructions\n"
            "sink packs below joins\n"
            "simplify vector instructions in block\n"
            "propagate copies in block\n"
            "fold constant channel writes\n"
            "split vector registers\n"
            "convert moves for vector uses\n"
            "merge chained vector moves\n"
            "simplify until stable\n"
            "form selects\n"
            "eliminate redundant instructions in block\n"
            "narrow output formats\n"
            "simplify known ranges in block\n"
            "convert counting loops\n"
            "predicate conditional regions\n"
            "eliminate dead definitions\n"
            "simplify until stable\n"
            "form selects\n"
            "simplify all instructions\n"
            "fold predicate combinations\n"
            "remove redundant predicates\n"
            "simplify until stable\n"
            "hoist to secondary program\n"
            "simplify until stable\n"
            "fuse operations into tests\n"
            "combine instruction pairs in block\n"
            "form dot products\n"
            "clear unread sources\n"
            "eliminate redundant instructions in block\n"
            "remove duplicate channels\n"
            "reuse preserved source values\n"
            "fold copies into opcode 155\n"
            "split move chain readers\n"
            "merge vector instructions in blocks\n"
            "merge conversion chains\n"
            "convert opcode 184 for opcode 173 users\n"
            "reorder blocks for predicates\n"
            "expand table driven opcodes\n"
            "merge repeated instructions\n"
            "lower memory access offsets\n"
            "chain large read offsets\n"
            "place output writes\n"
            "convert half opcode 166\n"
            "legalize vector source modifiers\n"
            "legalize vector swizzles\n"
            "use hardware constants for immediates\n"
            "enforce hardware write masks\n"
            "eliminate redundant instructions in block\n"
            "lower per-channel predicates\n"
            "allocate block-local registers\n"
            "form dual-issue pairs\n"
            "convert to register width\n"
            "compute output sizes\n"
            "trim input slots\n"
            "build register groups\n"
            "order input slots\n"
            "legalise source operands\n"
            "lower indexed array accesses\n"
            "place secondary registers\n"
            "allocate registers\n"
            "destroy register groups\n"
            "finish program phases");
  EXPECT_EQ(vdualQueries, 1u);
  EXPECT_NE(state_->flags & STATE_BEFORE_ALLOCATION, 0u);
  EXPECT_NE(state_->flags2 & STATE2_PREDICATED_VECTOR_SPLIT, 0u);
}

TEST_F(BackendPipelineTest, LevelZeroSkipsTheOptimisingSteps) {
  // Option bit 23 is on as in the full run, so 'chain large read offsets' is missing because of
  // the level and not because of the option.
  std::string text = runTraced(0, (1u << 23));
  for (const char* skipped : {"simplify half conversions in block", "run half conversion rewrites",
                              "fuse operations into tests", "combine instruction pairs in block",
                              "merge repeated instructions", "chain large read offsets", "form dual-issue pairs"})
    EXPECT_EQ(text.find(skipped), std::string::npos) << skipped;
  EXPECT_EQ(vdualQueries, 0u);
  // The per-block redundancy elimination of step 10 is skipped; steps 18 and 25 keep theirs.
  std::size_t first = text.find("eliminate redundant instructions in block");
  // In the full run the first elimination follows 'form selects' and comes well before 'form dot
  // products'. Finding the first one only after that name shows that the earlier call was skipped.
  EXPECT_GT(first, text.find("form dot products"));
  EXPECT_NE(text.find("sink packs below joins"), std::string::npos);  // the second half of step 7
  EXPECT_NE(text.find("form selects"), std::string::npos);
}

TEST_F(BackendPipelineTest, GuardsOfTheScalarCoreAndOtherKinds) {
  // Both cleared bits are set in 0xB8795041, so the word passed is 0xB0785041 and differs from
  // that constant in bits 27 and 16 only.
  useCore(0xB8795041u & ~(1u << 27) & ~(1u << 16), 0x2C79BBFFu);
  useErrata(0x48000008u);  // errata bit 3: the workaround runs
  description_.setProgramKind(PROGRAM_KIND_VERTEX);
  // Option bit 5 is set as in the full run, so the missing 'place output writes' comes from the
  // core or the program kind and not from the option.
  std::string text = runTraced(0xFFFFFFFFu, (1u << 30) | (1u << 5));
  for (const char* skipped : {"fold index addends", "pack half texture results", "fold constant channel writes",
                              "remove duplicate channels", "convert half opcode 166", "lower per-channel predicates",
                              "convert to register width", "merge repeated instructions", "place output writes",
                              "trim input slots", "order input slots", "simplify known ranges in block",
                              "form dual-issue pairs", "reorder blocks for predicates"})
    EXPECT_EQ(text.find(skipped), std::string::npos) << skipped;
  // This step does not occur in the full trace above, so the core and kind chosen here also switch
  // a step on and do not merely remove some.
  EXPECT_NE(text.find("pair instructions in block"), std::string::npos);
  EXPECT_NE(state_->flags & STATE_ERRATA_DONE, 0u);
  EXPECT_EQ(state_->flags2 & STATE2_PREDICATED_VECTOR_SPLIT, 0u);
}

TEST_F(BackendPipelineTest, RangePromotion) {
  struct Range {
    std::uint32_t byteSize, elementCount, useScore, extraScore, formatKind, staticAccess;
  };
  struct Case {
    const char* what;
    std::uint32_t budget;
    std::initializer_list<Range> ranges;
    const char* promoted;  // per slot: P promoted, - kept, x freed, _ empty
    std::uint32_t budgetAfter;
  };
  // In these rows an element of format 0 costs 4 of the budget and one of format 2 costs 2,
  // whatever the byte size: 4 elements take 16, and 3 elements of format 2 take 6, which a budget
  // of 5 can't pay. In the score case slot 1 goes first and lowers 6 to 2, too little for slot 0.
  const Case cases[] = {
      {"a range needing the whole budget", 16, {{64, 4, 1, 0, 0, 1}}, "P", 0},
      {"format 2 needs 6 for 3 elements", 6, {{24, 3, 1, 0, 2, 1}}, "P", 0},
      {"too big", 5, {{24, 3, 1, 0, 2, 1}}, "-", 5},
      {"unused and dynamic ranges", 16, {{8, 1, 0, 0, 0, 1}, {8, 1, 1, 0, 0, 0}, {8, 1, 5, 0, 0, 1}}, "x-P", 12},
      {"higher score first", 6, {{8, 1, 1, 0, 0, 1}, {8, 1, 2, 1, 0, 1}}, "-P", 2},
      {"budget exhausted stops", 5, {{16, 1, 9, 0, 0, 1}, {16, 1, 1, 0, 0, 1}}, "P-", 1},
  };
  for (const Case& c : cases) {
    // Promotion changes the budget, the slots and the scratch size, so all of them are set again
    // for each case.
    state_->registerBudget = c.budget;
    state_->bufferCount = static_cast<std::uint32_t>(c.ranges.size());
    state_->bufferRanges = allocateBackendArray<BufferRange*>(state_, state_->bufferCount);
    state_->scratchMemorySize = 1000;
    std::uint32_t i = 0;
    for (const Range& r : c.ranges) {
      BufferRange* range = allocateBackendArray<BufferRange>(state_, 1);
      *range = BufferRange{0, r.byteSize, r.elementCount, r.useScore, r.extraScore, r.formatKind, 7, 0,
                           r.staticAccess, 0};
      state_->bufferRanges[i++] = range;
    }
    promoteBufferRanges(state_);
    std::string result;
    std::uint32_t freedBytes = 0;
    for (i = 0; i < state_->bufferCount; ++i) {
      BufferRange* range = state_->bufferRanges[i];
      result += range == nullptr ? 'x' : range->promoted ? 'P' : '-';
      if (range && range->promoted) {
        // Only promoted ranges give their bytes back. In the case with "x-P" the scratch size
        // falls from 1000 to 992 for the promoted range, and the 8 bytes of the freed one are not
        // subtracted.
        freedBytes += range->byteSize;
        EXPECT_EQ(range->arrayIndex, 0xFFFFFFFFu);
      }
    }
    EXPECT_EQ(result, c.promoted) << c.what;
    EXPECT_EQ(state_->registerBudget, c.budgetAfter) << c.what;
    EXPECT_EQ(state_->scratchMemorySize, 1000 - freedBytes) << c.what;
  }

  // Sixteen promotions at most, whatever budget remains.
  state_->registerBudget = 100;
  state_->bufferCount = 17;
  state_->bufferRanges = allocateBackendArray<BufferRange*>(state_, 17);
  // The scores fall from 20 to 4, so slot order is also rank. Each range costs 4, so sixteen take
  // 64 of the 100 and the remaining 36 would still pay for slot 16; only the limit on promotions
  // keeps it out.
  for (std::uint32_t i = 0; i < 17; ++i) {
    state_->bufferRanges[i] = allocateBackendArray<BufferRange>(state_, 1);
    *state_->bufferRanges[i] = BufferRange{0, 4, 1, 20 - i, 0, 0, 0, 0, 1, 0};
  }
  promoteBufferRanges(state_);
  EXPECT_EQ(state_->bufferRanges[15]->promoted, 1u);
  EXPECT_EQ(state_->bufferRanges[16]->promoted, 0u);

  // Format kind 3 ends in an internal error. The whole struct in slot 0 is overwritten, so nothing
  // of its earlier promotion is left to affect the outcome.
  state_->bufferCount = 1;
  *state_->bufferRanges[0] = BufferRange{0, 4, 1, 1, 0, 3, 0, 0, 1, 0};
  EXPECT_BACKEND_INTERNAL_ERROR(promoteBufferRanges(state_));

  // A result of -1 puts the first argument ahead. b precedes a because 9 is the higher score,
  // while c has the lowest score, 1, and still precedes b through its last word.
  BufferRangeCandidate a{5, 0, 1, 0}, b{9, 1, 1, 0}, c{1, 2, 1, 1};
  EXPECT_EQ(compareRangeCandidates(&b, &a), -1);
  EXPECT_EQ(compareRangeCandidates(&a, &b), 1);
  EXPECT_EQ(compareRangeCandidates(&a, &a), 0);
  EXPECT_EQ(compareRangeCandidates(&c, &b), -1);  // the priority word ranks first
}

}  // namespace
}  // namespace vorna

// Narrowing of fragment output formats: where channels land per format, which channels of
// a register a mask touches, what each use of an output allows, and the choice of format.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "codegen/EntryInterface.h"
#include "machine/BackendMemory.h"
#include "machine/ChainFixture.h"
#include "machine/HwOpcode.h"
#include "machine/HwPredicates.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramKind.h"
#include "machineopt/blend/BlendForms.h"
#include "codegen/RegisterArray.h"
#include "machineopt/passes/OutputNarrowing.h"

namespace vorna {
namespace {

class OutputNarrowingTest : public testing::OneBlockChainTest {
protected:
  void SetUp() override {
    OneBlockChainTest::SetUp();
    output_.elementType = REG_TEMPORARY;
    output_.elementNumbers = numbers_;
    output_.count = 4;
  }
  OutputNarrowingContext fresh() {
    OutputNarrowingContext context{};
    context.highestAllowed = OUTPUT_FORMAT_BOUND;
    context.excluded = 1u << OUTPUT_FORMAT_BOUND;
    context.output = &output_;
    return context;
  }
  std::uint32_t numbers_[4] = {1, 2, 3, 4};
  ImplicitRegisterGroup output_{};
};

TEST_F(OutputNarrowingTest, ChannelPlacesFollowTheCoreChannelOrder) {
  // Native order on the test core; then the same core with x and z in hardware order.
  for (bool native : {true, false}) {
    SCOPED_TRACE(native);
    if (!native) useCore(state_->core->featureWord0, state_->core->featureWord1 & ~(1u << 13));
    for (std::uint32_t format = 0; format < 3; ++format) {
      std::set<std::uint32_t> places;
      for (std::uint32_t c = 0; c < 4; ++c) {
        const OutputChannelPlace place = outputChannelPlace(state_, format, c);
        // Every channel has a place of its own inside the format's registers...
        EXPECT_NE(channelRegisterMask(state_, place.registerIndex, 1u << c, format), 0u);
        EXPECT_TRUE(places.insert(place.registerIndex * 4 + place.position).second);
      }
      // ...and only the packed formats exchange x and z.
      const OutputChannelPlace x = outputChannelPlace(state_, format, 0);
      const OutputChannelPlace z = outputChannelPlace(state_, format, 2);
      const bool exchanged = format != 0 && !native;
      EXPECT_EQ(x.registerIndex * 4 + x.position < z.registerIndex * 4 + z.position, !exchanged) << format;
    }
  }
}

TEST_F(OutputNarrowingTest, ChannelRegisterMask) {
  struct Case {
    std::uint32_t registerIndex, mask, format, expected;
  };
  const Case cases[] = {
      {2, 0xF, 0, 0x4}, {1, 0x1, 0, 0x0},                     // one channel per register
      {0, 0x2, 1, 0x1}, {0, 0x4, 1, 0x2}, {1, 0x9, 1, 0xC},   // halves, shifted per register
      {0, 0xA, 2, 0xA}, {0, 0x5, 3, 0x5},                     // the mask itself
  };
  for (const Case& c : cases)
    EXPECT_EQ(channelRegisterMask(state_, c.registerIndex, c.mask, c.format), c.expected)
        << c.registerIndex << " " << c.mask << " " << c.format;
  EXPECT_BACKEND_INTERNAL_ERROR(channelRegisterMask(state_, 4, 0xF, 0));
  EXPECT_BACKEND_INTERNAL_ERROR(channelRegisterMask(state_, 2, 0xF, 1));
  EXPECT_BACKEND_INTERNAL_ERROR(channelRegisterMask(state_, 1, 0xF, 2));
  EXPECT_BACKEND_INTERNAL_ERROR(channelRegisterMask(state_, 0, 0xF, 4));
}

TEST_F(OutputNarrowingTest, EachUseCapsAndFavoursFormats) {
  struct Case {
    const char* line;
    std::uint32_t accepted, highest, counters[4];
  };
  const Case cases[] = {
      {"6 t1 = t5, t6", 1, 0, {1, 1, 0, 0}},      // arithmetic keeps a channel per register
      {"76 t9 = t1, t2", 1, 1, {0, 1, 0, 0}},     // a pack reading only the output
      {"76 t9 = t1, t5", 0, 3, {0, 0, 0, 0}},     // ...and one reading another value too
      {"83 t9 = t1, t2", 0, 3, {0, 0, 0, 0}},     // a pack reading whole registers
      {"119 t9 = t1, t5", 1, 2, {0, 0, 1, 1}},    // a blend
      {"86 t9 = t3", 1, 0, {1, 0, 0, 0}},         // an unpack
      {"194 t4:h = t9", 1, 1, {0, 1, 0, 0}},   // a conversion favours what it writes
      {"194 t12:h = t1", 0, 3, {0, 0, 0, 0}},  // ...into the output only
      {"1 t8 = t1", 0, 3, {0, 0, 0, 0}},         // moves are not followed
      {"3 t1 = t5, t6", 0, 3, {0, 0, 0, 0}},      // nor joins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    OutputNarrowingContext context = fresh();
    HwInstruction* inst = nullptr;
    ASSERT_NO_THROW(inst = build(c.line));
    std::uint32_t r = 9;
    ASSERT_NO_THROW(r = analyseOutputUse(state_, inst, &context));
    EXPECT_EQ(r, c.accepted);
    if (c.accepted == 0) continue;
    EXPECT_EQ(context.highestAllowed, c.highest);
    for (std::uint32_t k = 0; k < 4; ++k) EXPECT_EQ(context.counters[k], c.counters[k]) << k;
  }
}

TEST_F(OutputNarrowingTest, TheMostFavouredAllowedFormatIsChosen) {
  struct Case {
    std::uint32_t highest, acceptable, counters[4], current, expected;
  };
  const Case cases[] = {
      {3, 0x7, {1, 2, 2, 0}, 0, 2},  // equal counters: the wider packing wins
      {1, 0x7, {1, 2, 5, 0}, 0, 1},  // format 2 lies above the cap
      {0, 0x3, {1, 1, 0, 0}, 1, 1},  // the current format raises the cap
      {3, 0x8, {0, 0, 0, 9}, 0, 0},  // format 3 is never chosen
      {3, 0x7, {0, 0, 0, 0}, 1, 1},  // no use favours anything: unchanged
      {3, 0x3, {0, 0, 4, 0}, 0, 0},  // favoured but not acceptable
  };
  for (const Case& c : cases) {
    OutputNarrowingContext context = fresh();
    context.highestAllowed = c.highest;
    context.acceptable = c.acceptable;
    for (std::uint32_t k = 0; k < 4; ++k) context.counters[k] = c.counters[k];
    EXPECT_EQ(chooseOutputFormat(state_, &context, c.current), c.expected) << c.highest << " " << c.current;
  }
}

// The pass on one block of a fragment program whose output is four scalar temporaries,
// t1 to t4, read by the program's implicit use at its end (`makeOutput`).
class OutputNarrowingPassTest : public testing::OneBlockChainTest {
protected:
  void SetUp() override {
    OneBlockChainTest::SetUp();
    description_.words[ProgramDescription::KIND_WORD] = PROGRAM_KIND_FRAGMENT;
    state_->description = &description_;
    state_->entryInterface = &interface_;
  }
  void TearDown() override {
    state_->description = nullptr;
    state_->entryInterface = nullptr;
    OneBlockChainTest::TearDown();
  }

  // The output: t1 to t4 in `dataFormat`, one channel each, read as vectors when `vector`.
  void makeOutput(std::uint32_t dataFormat, bool vector) {
    const std::uint32_t numbers[4] = {1, 2, 3, 4};
    const std::uint32_t formats[4] = {dataFormat, dataFormat, dataFormat, dataFormat};
    RegisterArrayRequest request;
    request.kindFlag = 1;
    request.backingNumber = 0xFFFFFFFFu;
    request.count = 4;
    request.elementType = REG_TEMPORARY;
    request.elementNumbers = numbers;
    request.elementFormats = formats;
    request.floating = vector ? 1 : 0;
    output_ = createRegisterArray(state_, request);
    interface_.colorArrays[0] = output_;
  }

  // Channel c written as converted 16-bit channel `selector` of t(10 + c).
  HwInstruction* placeConversion(std::uint32_t c, std::uint32_t selector) {
    HwInstruction* inst =
        place(("194 t" + std::to_string(1 + c) + ":h = t" + std::to_string(10 + c)).c_str());
    paramWords(inst)[0] = selector;
    return inst;
  }

  // Channel c copied from lane c of t20 by the copy form of the masked move, for c from
  // `from` to `to`; in `block` when given.
  void placeCopies(std::uint32_t from = 0, std::uint32_t to = 3, HwBlock* block = nullptr) {
    for (std::uint32_t c = from; c <= to; ++c) {
      HwInstruction* copy = build(("119 t" + std::to_string(1 + c) + ":w = t20:w, t21:w").c_str());
      appendInstruction(state_, block ? block : block_, copy);
      copy->writeMasks[0] = 1u << c;
      std::uint32_t* w = paramWords(copy);
      w[0] = 0, w[1] = 0, w[2] = 1, w[3] = 0, w[4] = BLEND_ADD, w[5] = BLEND_ADD;
    }
  }

  // The output group after the pass: "t<n>/<format> ...".
  std::string outputText() const {
    const RegisterArray* group = interface_.colorArrays[0];
    std::string text;
    for (std::uint32_t e = 0; e < group->count; ++e)
      text.append("t").append(std::to_string(group->elementNumbers[e])).append("/").append(
          std::to_string(group->elementFormats[e])).append(" ");
    return text;
  }

  // The instructions, each as opcode, destination (number, write mask, live mask, preserved
  // source) and the swizzle's selector of the written channel.
  std::string writersText() const {
    std::string text;
    for (const HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext) {
      text.append(std::to_string(inst->opcode)).append(" t").append(
          std::to_string(inst->destinations[0].registerNumber));
      text.append(" w").append(std::to_string(inst->writeMasks[0])).append(" l").append(
          std::to_string(inst->liveMasks[0]));
      const HwArgument* kept = inst->preservedSources ? inst->preservedSources[0] : nullptr;
      if (kept) text.append(" k").append(std::to_string(kept->registerNumber));
      text.append(" s").append(std::to_string(paramWords(inst)[0])).append("; ");
    }
    return text;
  }

  ProgramDescription description_{};
  EntryInterfaceRecord interface_;
  RegisterArray* output_ = nullptr;
};

TEST_F(OutputNarrowingPassTest, SixteenBitConversionsMakeATwoRegisterOutput) {
  // Channel c converts channel 3 - c of its source: the swizzle follows the channel to its
  // half of the new register.
  makeOutput(FORMAT_HALF, true);
  HwInstruction* writers[4];
  for (std::uint32_t c = 0; c < 4; ++c) writers[c] = placeConversion(c, 3 - c);
  // z and w are used at the feedback point; so is the register that holds them.
  output_->placementCodes = allocateBackendArray<std::uint32_t>(state_, 4);
  output_->placementCodes[2] = output_->placementCodes[3] = 2;
  const std::uint32_t first = state_->temporaryCount;
  narrowOutputFormats(state_);
  const RegisterArray* narrowed = interface_.colorArrays[0];
  ASSERT_NE(narrowed->placementCodes, nullptr);
  EXPECT_EQ(narrowed->placementCodes[0], 0u);
  EXPECT_EQ(narrowed->placementCodes[1], 2u);

  // Two new registers of 16-bit pairs replace the four; the first writer of each new
  // register writes a value of its own, which the second keeps.
  EXPECT_EQ(outputText(), "t" + std::to_string(first) + "/1 t" + std::to_string(first + 1) + "/1 ");
  for (const RegisterArray* g = state_->implicitGroupsHead; g; g = g->next) EXPECT_NE(g, output_) << "old group kept";
  const std::string t0 = std::to_string(first), t1 = std::to_string(first + 1);
  const std::string v0 = std::to_string(first + 2), v1 = std::to_string(first + 3);
  // Selector 3 - c at the written channel: x = 3, y = 2 << 3 = 16 (with x kept at 1), ...
  EXPECT_EQ(writersText(), "171 t" + v0 + " w1 l1 s3; 171 t" + t0 + " w2 l3 k" + v0 + " s18; 171 t" + v1 +
                               " w1 l1 s1; 171 t" + t1 + " w2 l3 k" + v1 + " s0; ");
  for (HwInstruction* inst : writers) EXPECT_EQ(inst->destinations[0].dataFormat, FORMAT_HALF);
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, first)), "#" + std::to_string(writers[1]->id) + ".d0 g.gu0");
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 1)), "");
}

TEST_F(OutputNarrowingPassTest, HardwareChannelOrderExchangesXAndZ) {
  useCore(state_->core->featureWord0, state_->core->featureWord1 & ~(1u << 13));
  makeOutput(FORMAT_HALF, true);
  HwInstruction* writers[4];
  for (std::uint32_t c = 0; c < 4; ++c) writers[c] = placeConversion(c, c);
  const std::uint32_t first = state_->temporaryCount;
  narrowOutputFormats(state_);
  // x lands in the low half of the second register, z in the low half of the first; y and
  // w keep their halves.
  const std::uint32_t masks[4] = {1, 2, 1, 2};
  for (std::uint32_t c = 0; c < 4; ++c) EXPECT_EQ(writers[c]->writeMasks[0], masks[c]) << c;
  EXPECT_EQ(writers[3]->destinations[0].registerNumber, first + 1);
  EXPECT_EQ(writers[3]->preservedSources[0]->registerNumber, writers[0]->destinations[0].registerNumber);
  EXPECT_EQ(writers[2]->destinations[0].registerNumber, first);
  EXPECT_EQ(writers[2]->preservedSources[0]->registerNumber, writers[1]->destinations[0].registerNumber);
}

TEST_F(OutputNarrowingPassTest, OutputsThatCannotNarrowKeepTheirRegisters) {
  struct Case {
    const char* name;
    const char* extra;  // one more instruction, or ""
    ProgramKind kind;
    std::uint32_t component = 0;  // of the extra instruction's source 0
  };
  const Case cases[] = {
      {"a vertex program", "", PROGRAM_KIND_VERTEX},
      {"a reader outside the table", "1 t9:w = t2:w", PROGRAM_KIND_FRAGMENT},
      {"an unpack that needs a channel per register", "90 t9:w = t3:w", PROGRAM_KIND_FRAGMENT},
      {"a pack reading a whole register", "83 t9:w = t1:w, t2:w", PROGRAM_KIND_FRAGMENT},
      {"a pack reading past the channel", "91 t9:w = t1:w, t2:w", PROGRAM_KIND_FRAGMENT, 2},
  };
  // Copies into each lane alone would make a one-register output.
  makeOutput(FORMAT_WHOLE, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deleteAllInstructions(state_, block_);
    placeCopies();
    if (*c.extra) setSourceComponent(state_, place(c.extra), 0, c.component);
    description_.words[ProgramDescription::KIND_WORD] = c.kind;
    const std::string before = instructions();
    narrowOutputFormats(state_);
    EXPECT_EQ(interface_.colorArrays[0], output_);
    EXPECT_EQ(outputText(), "t1/3 t2/3 t3/3 t4/3 ");
    EXPECT_EQ(instructions(), before);
  }
}

TEST_F(OutputNarrowingPassTest, PacksReadTheBytesTheChannelsMovedTo) {
  makeOutput(FORMAT_WHOLE, false);
  placeCopies();
  HwInstruction* pack = place("74 t9:w = t2:w, t3:w");
  const std::uint32_t first = state_->temporaryCount;
  narrowOutputFormats(state_);
  // y and z are bytes 1 and 2 of the one new register.
  EXPECT_EQ(outputText(), "t" + std::to_string(first) + "/3 ");
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(pack->sources[i].registerNumber, first) << i;
    EXPECT_EQ(getSourceComponent(state_, pack, i), 1 + i) << i;
  }
  EXPECT_EQ(pack->destinations[0].registerNumber, 9u);
}

TEST_F(OutputNarrowingPassTest, AReaderBetweenTheWritersReadsTheValueBuiltSoFar) {
  makeOutput(FORMAT_WHOLE, false);
  placeCopies(0, 1);
  HwInstruction* pack = place("74 t9:w = t1:w, t2:w");
  placeCopies(2, 3);
  const std::uint32_t first = state_->temporaryCount;
  narrowOutputFormats(state_);
  // x and y are copied into one value (the first copy merged into the second), which the
  // pack reads and the copy of z and w (merged likewise) completes in the new register.
  HwInstruction* xy = block_->firstInstruction;
  ASSERT_EQ(xy->blockNext, pack);
  HwInstruction* zw = pack->blockNext;
  ASSERT_NE(zw, nullptr);
  EXPECT_EQ(zw->blockNext, nullptr);
  EXPECT_EQ(xy->writeMasks[0], 0x3u);
  EXPECT_EQ(pack->sources[0].registerNumber, xy->destinations[0].registerNumber);
  EXPECT_EQ(pack->sources[1].registerNumber, xy->destinations[0].registerNumber);
  EXPECT_EQ(getSourceComponent(state_, pack, 1), 1u);
  EXPECT_EQ(zw->destinations[0].registerNumber, first);
  EXPECT_EQ(zw->writeMasks[0], 0xCu);
  ASSERT_NE(zw->preservedSources[0], nullptr);
  EXPECT_EQ(zw->preservedSources[0]->registerNumber, xy->destinations[0].registerNumber);
  EXPECT_EQ(zw->liveMasks[0], 0xFu);
}

TEST_F(OutputNarrowingPassTest, WritersInTwoBlocksKeepTheirRegisters) {
  makeOutput(FORMAT_WHOLE, false);
  placeCopies(0, 1, function_["entry"]);
  placeCopies(2, 3);
  narrowOutputFormats(state_);
  EXPECT_EQ(outputText(), "t1/3 t2/3 t3/3 t4/3 ");
}

TEST_F(OutputNarrowingPassTest, CopiesIntoEachLaneBecomeOneMove) {
  // Each channel copies its lane of t20 (the copy form of the masked move): in one register
  // the four copies merge into a single move of t20.
  makeOutput(FORMAT_WHOLE, false);
  placeCopies();
  const std::uint32_t first = state_->temporaryCount;
  narrowOutputFormats(state_);
  EXPECT_EQ(outputText(), "t" + std::to_string(first) + "/3 ");
  ASSERT_NE(block_->firstInstruction, nullptr);
  EXPECT_EQ(block_->firstInstruction, block_->lastInstruction);
  const HwInstruction* move = block_->firstInstruction;
  EXPECT_EQ(move->opcode, HwOpcode::MOVE);
  EXPECT_EQ(move->destinations[0].registerNumber, first);
  EXPECT_EQ(move->sources[0].registerNumber, 20u);
}

}  // namespace
}  // namespace vorna

#include "encoder/EmissionLayoutWalk.h"
#include "machine/BackendCallees.h"
#include "machine/BackendState.h"
#include "support/CompileHarness.h"
#include "support/MachineDump.h"
#include "vorna/vorna.h"

namespace vorna {
namespace {

ProgramStep narrow = nullptr;
std::string mainBefore;
std::string mainAfter;
// Per output group after the pass: "t<n>/<format>".
std::string outputs;

std::uint32_t narrowAndRecord(BackendState* state) {
  mainBefore = testing::dumpFunction(state->mainFunction);
  const std::uint32_t result = narrow(state);
  mainAfter = testing::dumpFunction(state->mainFunction);
  outputs.clear();
  for (const ImplicitRegisterGroup* g = state->implicitGroupsHead; g; g = g->next) {
    if (g->program != 1 || g->usesFlag != 1) continue;
    for (std::uint32_t e = 0; e < g->count; ++e)
      outputs.append("t").append(std::to_string(g->elementNumbers[e])).append("/").append(
          std::to_string(g->elementFormats ? g->elementFormats[e] : 99)).append(" ");
  }
  return result;
}

TEST(OutputNarrowingCompileTest, ColourOutputsAreWrittenAsSixteenBitPairsAndKeepThatLayout) {
  installBackEndCallees();
  narrow = backendCallees().narrowOutputFormats;
  installableBackendCallees().narrowOutputFormats = &narrowAndRecord;
  const char* sources[] = {
      "float4 main(float4 t : TEXCOORD0) : COLOR { return t * t.w; }\n",
      "half4 main(half4 t : TEXCOORD0, uniform sampler2D s) : COLOR { half4 c = tex2D(s, t.xy); if (t.z > 0) c = c * 2; return c; }\n",
  };
  for (const char* source : sources)
    for (std::uint32_t level : {0u, 3u}) {
      SCOPED_TRACE(::testing::Message() << source << level);
      outputs = "?";
      testing::CompileHarness harness;
      harness.options().programType = VORNA_PROGRAM_FRAGMENT;
      harness.options().optimizationLevel = level;
      EXPECT_FALSE(harness.compile(source).program.empty());
      // One vector output of 16-bit channels: two registers, which the pass leaves.
      ASSERT_EQ(std::count(outputs.begin(), outputs.end(), ' '), 1) << outputs;
      EXPECT_EQ(outputs.substr(outputs.find('/')), "/1 ") << outputs;
      EXPECT_EQ(mainAfter, mainBefore);
    }
  installableBackendCallees().narrowOutputFormats = narrow;
}

}  // namespace
}  // namespace vorna

// Narrowing of fragment output formats: where channels land per format, which channels of
// a register a mask touches, what each use of an output allows, and the choice of format.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "machine/ChainFixture.h"
#include "machine/ImplicitRegisterGroup.h"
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
      {"83 t9 = t1, t2", 1, 1, {0, 1, 0, 0}},     // a pack reading only the output
      {"83 t9 = t1, t5", 0, 3, {0, 0, 0, 0}},     // ...and one reading another value too
      {"86 t9 = t3", 1, 0, {1, 0, 0, 0}},         // an unpack
      {"194 t12:h = t9", 1, 3, {0, 1, 0, 0}},  // a conversion favours what it writes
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

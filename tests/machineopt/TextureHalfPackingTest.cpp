// Texture results packed two per register: where each channel lands, which readers and
// writers forbid it (and then nothing changes), and which texture reads the pass takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codegen/RegisterArray.h"
#include "machine/BitMatrix.h"
#include "machine/ChainFixture.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "machineopt/half/TextureHalfPacking.h"

namespace vorna {
namespace {

class TextureHalfPackingTest : public testing::OneBlockChainTest {
protected:
  void SetUp() override {
    OneBlockChainTest::SetUp();
    description_.words[ProgramDescription::KIND_WORD] = PROGRAM_KIND_FRAGMENT;
    description_.words[ProgramDescription::TEXTURE_READ_COUNT_WORD] = 1;
    record_[1] = record_[2] = record_[3] = 5;  // three 16-bit float lanes
    description_.samplerFormatRecords = record_;
    state_->description = &description_;
    state_->textureResultFormats = pairs_;
    state_->textureReadCount = 1;
    state_->textureReadBits = reinterpret_cast<BitVector*>(&readBits_);
  }
  void TearDown() override {
    state_->description = nullptr;
    state_->textureResultFormats = nullptr;
    state_->textureReadCount = 0;
    state_->textureReadBits = nullptr;
    OneBlockChainTest::TearDown();
  }

  // A sample of texture read 0 in the plain sample mode, writing the destinations named
  // ("t1 t2 t3") as one chunk of registers; `predicate` is "" or "(p2) ".
  HwInstruction* placeSample(const std::string& destinations = "t1 t2 t3", const std::string& predicate = "") {
    std::vector<std::string> names;
    for (std::size_t at = 0; at < destinations.size();) {
      const std::size_t end = std::min(destinations.find(' ', at), destinations.size());
      names.push_back(destinations.substr(at, end - at));
      at = end + 1;
    }
    std::string line = predicate + "94 ";
    for (std::size_t d = 0; d < names.size(); ++d) line += d == 0 ? "-" : ", -";
    HwInstruction* sample = place((line + " = t4").c_str());
    std::uint32_t* words = paramWords(sample);
    words[3] = 0;
    words[15] = 0;
    words[24] = 1;
    words[25] = words[26] = static_cast<std::uint32_t>(names.size());
    words[27] = 5;
    words[28] = 0;
    for (std::size_t d = 0; d < names.size(); ++d) {
      HwArgument destination = build.argument(names[d]);
      setDestination(state_, sample, static_cast<std::uint32_t>(d), &destination);
    }
    return sample;
  }

  // The register and half that source s of the instruction reads.
  static std::string readOf(BackendState* state, HwInstruction* inst, std::uint32_t s) {
    const HwArgument& source = inst->sources[s];
    return "t" + std::to_string(source.registerNumber) + (source.dataFormat == FORMAT_HALF ? ":h" : ":w") +
           std::to_string(getSourceComponent(state, inst, s));
  }

  ProgramDescription description_{};
  std::uint32_t record_[ProgramDescription::SAMPLER_FORMAT_RECORD_WORDS] = {};
  std::uint32_t pairs_[1][2] = {{TEXTURE_RESULTS_UNPACKED, 1}};
  std::uint32_t readBits_ = 1;
};

TEST_F(TextureHalfPackingTest, ThreeChannelsShareTwoRegisters) {
  // Readers of channels 0, 1 and 2 see the half that holds the channel in the stored order.
  struct Case {
    std::uint32_t exchanged;
    const char* channels[3];  // the register (first or second new) and half of channels 0-2
  } cases[] = {
      {0, {"first:h0", "first:h2", "second:h0"}},
      {1, {"second:h0", "first:h2", "first:h0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exchanged);
    deleteAllInstructions(state_, block_);
    record_[10] = c.exchanged;
    HwInstruction* sample = placeSample();
    sample->liveMasks[1] = 0;  // channel 1 is never needed
    HwInstruction* first = place("6 t10 = t1, t2");
    HwInstruction* second = place("8 t11 = t3, t10");
    ASSERT_EQ(packHalfResultsOfGroup(state_, 0, 1), 1u);
    ASSERT_EQ(packHalfResultsOfGroup(state_, 0, 0), 1u);

    ASSERT_EQ(sample->destinationCount, 2u);
    const std::uint32_t registers[2] = {sample->destinations[0].registerNumber, sample->destinations[1].registerNumber};
    EXPECT_NE(registers[0], registers[1]);
    auto named = [&](const char* text) {
      const std::string s(text);
      const std::uint32_t which = s.rfind("first", 0) == 0 ? 0 : 1;
      return "t" + std::to_string(registers[which]) + s.substr(s.find(':'));
    };
    EXPECT_EQ(readOf(state_, first, 0), named(c.channels[0]));
    EXPECT_EQ(readOf(state_, first, 1), named(c.channels[1]));
    EXPECT_EQ(readOf(state_, second, 0), named(c.channels[2]));
    EXPECT_EQ(readOf(state_, second, 1), "t10:w0");
    for (std::uint32_t k = 0; k < 2; ++k) EXPECT_EQ(sample->destinations[k].dataFormat, FORMAT_HALF);
    // Its one chunk of results covers the two registers, laid out as 16-bit halves.
    EXPECT_EQ(paramWords(sample)[24], 1u);
    EXPECT_EQ(paramWords(sample)[25], 2u);
    EXPECT_EQ(paramWords(sample)[27], 5u);
    // The halves of channels still needed stay live; channel 1's does not.
    EXPECT_EQ(sample->liveMasks[0], 0x3u);
    EXPECT_EQ(sample->liveMasks[1], 0x3u);
    // The old registers have no readers left, the new ones are read where the channels were.
    for (std::uint32_t old = 1; old <= 3; ++old) {
      const std::string chain = dumpChain(chainOf(REG_TEMPORARY, old));
      EXPECT_TRUE(chain == "-" || chain.empty()) << chain;
    }
    EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, registers[1])),
              c.exchanged ? "#" + std::to_string(sample->id) + ".d1 #" + std::to_string(first->id) + ".s0"
                          : "#" + std::to_string(sample->id) + ".d1 #" + std::to_string(second->id) + ".s0");
  }
}

TEST_F(TextureHalfPackingTest, AnyReaderOrWriterThatCannotTakeHalvesLeavesEverythingAsItWas) {
  struct Case {
    const char* name;
    const char* destinations;
    const char* predicate;
    const char* reader;
    std::uint32_t sampleMode;
    bool preserved;  // the reader keeps t1 as the old value of its destination
  } cases[] = {
      {"a reader without per-source formats", "t1 t2 t3", "", "1 r1.7 = t2", 0, false},
      {"a kept old value", "t1 t2 t3", "", "(p1) 6 t10 = t5, t6", 0, true},
      {"a predicated writer", "t1 t2 t3", "(p2) ", "6 t10 = t1, t2", 0, false},
      {"another sample mode", "t1 t2 t3", "", "6 t10 = t1, t2", 2, false},
      {"a destination that is no temporary", "t1 r1.2 t3", "", "6 t10 = t1, t3", 0, false},
      {"a pack of whole registers not reading both first channels", "t1 t2 t3", "", "71 t10 = t2, t3", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deleteAllInstructions(state_, block_);
    HwInstruction* sample = placeSample(c.destinations, c.predicate);
    paramWords(sample)[15] = c.sampleMode;
    HwInstruction* reader = place(c.reader);
    if (c.preserved) {
      HwArgument old = build.argument("t1");
      setPreservedSource(state_, reader, 0, &old);
    }
    place("6 t12 = t3, t3");
    const std::string before = instructions();
    EXPECT_EQ(packHalfResultsOfGroup(state_, 0, 1), 0u);
    EXPECT_EQ(instructions(), before);
    pairs_[0][0] = TEXTURE_RESULTS_UNPACKED;
    packHalfTextureResults(state_);
    EXPECT_EQ(instructions(), before);
    EXPECT_EQ(pairs_[0][0], TEXTURE_RESULTS_UNPACKED);
  }
}

TEST_F(TextureHalfPackingTest, PacksOfWholeRegistersBecomePacksOfHalves) {
  struct Case {
    const char* reader;
    bool packed;
  } cases[] = {
      {"71 t10 = t1, t2", true},     // reads channels 0 and 1
      {"71 t10.y = t5, t2", true},   // writes one channel
      {"71 t10.xy = t5, t2", false}, // two channels, one of them not a result
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    deleteAllInstructions(state_, block_);
    placeSample();
    HwInstruction* reader = place(c.reader);
    place("6 t12 = t3, t3");
    ASSERT_EQ(packHalfResultsOfGroup(state_, 0, 1), c.packed ? 1u : 0u);
    if (!c.packed) continue;
    packHalfResultsOfGroup(state_, 0, 0);
    EXPECT_EQ(reader->opcode, 70u);
    EXPECT_EQ(reader->sources[1].dataFormat, FORMAT_HALF);
  }
}

TEST_F(TextureHalfPackingTest, OnlyUnpackedReadsOfSixteenBitChannelsAreTaken) {
  struct Case {
    const char* name;
    std::uint32_t lane3;
    std::uint32_t kind;
    std::uint32_t bit;
    bool packed;
  } cases[] = {
      {"16-bit channels", 0, TEXTURE_RESULTS_UNPACKED, 1, true},
      {"a 32-bit float lane (format 6)", 6, TEXTURE_RESULTS_UNPACKED, 1, false},
      {"format 20", 20, TEXTURE_RESULTS_UNPACKED, 1, false},
      {"format 4", 4, TEXTURE_RESULTS_UNPACKED, 1, false},
      {"format 3", 3, TEXTURE_RESULTS_UNPACKED, 1, false},
      {"packed already", 0, TEXTURE_RESULTS_PACKED, 1, false},
      {"not in the set", 0, TEXTURE_RESULTS_UNPACKED, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deleteAllInstructions(state_, block_);
    record_[4] = c.lane3;
    pairs_[0][0] = c.kind;
    readBits_ = c.bit;
    HwInstruction* sample = placeSample();
    place("6 t10 = t1, t2");
    place("6 t11 = t3, t10");
    packHalfTextureResults(state_);
    EXPECT_EQ(sample->destinationCount, c.packed ? 2u : 3u);
    EXPECT_EQ(pairs_[0][0], c.packed ? TEXTURE_RESULTS_PACKED : c.kind);
  }
}

TEST_F(TextureHalfPackingTest, ResultGroupOfAFragmentProgramShrinksWithItsReaders) {
  // Results the program receives already sampled: an implicit definition of t1, t2, t3.
  RegisterArray* group = createRegisterArray(state_, REGISTER_ARRAY_MAIN_PROGRAM, 0, 3, 0, 3);
  group->elementType = REG_TEMPORARY;
  for (std::uint32_t i = 0; i < 3; ++i) {
    group->elementNumbers[i] = 1 + i;
    addImplicitGroupDefinition(state_, group, i);
  }
  group->followingWords[0] = 0;
  HwInstruction* first = place("6 t10 = t1, t2");
  HwInstruction* second = place("8 t11 = t3, t10");

  // A vertex program's groups are left alone.
  description_.words[ProgramDescription::KIND_WORD] = PROGRAM_KIND_VERTEX;
  ASSERT_EQ(packHalfResultsOfGroup(state_, 0, 1), 1u);
  packHalfResultsOfGroup(state_, 0, 0);
  ASSERT_EQ(group->count, 3u);
  EXPECT_EQ(readOf(state_, first, 0), "t1:w0");

  description_.words[ProgramDescription::KIND_WORD] = PROGRAM_KIND_FRAGMENT;
  ASSERT_EQ(packHalfResultsOfGroup(state_, 0, 1), 1u);
  packHalfResultsOfGroup(state_, 0, 0);
  ASSERT_EQ(group->count, 2u);
  const std::uint32_t base = group->elementNumbers[0];
  EXPECT_EQ(group->elementNumbers[1], base + 1);
  EXPECT_EQ(readOf(state_, first, 0), "t" + std::to_string(base) + ":h0");
  EXPECT_EQ(readOf(state_, first, 1), "t" + std::to_string(base) + ":h2");
  EXPECT_EQ(readOf(state_, second, 0), "t" + std::to_string(base + 1) + ":h0");
  // The new members are defined by the group and read where the old ones were.
  RegisterChain* chain = chainOf(REG_TEMPORARY, base + 1);
  ASSERT_NE(chain, nullptr);
  ASSERT_NE(chain->definition, nullptr);
  EXPECT_EQ(chain->definition->owner, group);
  EXPECT_EQ(chain->entryCount, 2u);
  for (std::uint32_t old = 1; old <= 3; ++old) {
    const std::string text = dumpChain(chainOf(REG_TEMPORARY, old));
    EXPECT_TRUE(text == "-" || text.empty()) << text;
  }
}

}  // namespace
}  // namespace vorna

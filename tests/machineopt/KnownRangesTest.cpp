// Facts about the range of values within a block: which rewrites they allow, and the writes
// that must not carry them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/ChainFixture.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "machineopt/ranges/KnownRanges.h"

namespace vorna {
namespace {

class KnownRangesTest : public testing::OneBlockChainTest {
protected:
  // Places the lines in the block; "|" after the opcode's first source marks it absolute.
  std::vector<HwInstruction*> placeAll(const std::vector<const char*>& lines) {
    deleteAllInstructions(state_, block_);
    std::vector<HwInstruction*> placed;
    for (const char* line : lines) placed.push_back(place(line));
    return placed;
  }
  std::string run(const std::vector<const char*>& lines) {
    placeAll(lines);
    simplifyKnownRangesInBlock(state_, block_);
    return instructions();
  }
};

TEST_F(KnownRangesTest, AbsoluteValuesOfValuesThatCannotBeNegativeAreDropped) {
  struct Case {
    const char* producer;
    std::uint32_t absoluteKept;
  } cases[] = {
      {"23 t2 = t1, r6.48", 0},  // max(x, 0)
      {"23 t2 = r6.48, t1", 0},  // either source may be the bound
      {"86 t2 = t1", 0},         // a conversion into the unit range
      {"22 t2 = t1, r6.52", 1},  // min(x, 1) may be negative
      {"6 t2 = t1, t3", 1},      // nothing known of a sum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.producer);
    std::vector<HwInstruction*> placed = placeAll({c.producer, "8 t4 = t2, t3", "1 r1.7 = t4"});
    setSourceAbsolute(state_, placed[1], 0, 1);
    simplifyKnownRangesInBlock(state_, block_);
    EXPECT_EQ(isSourceAbsolute(state_, placed[1], 0), c.absoluteKept);
  }
}

TEST_F(KnownRangesTest, SignTestsOfValuesThatCannotBeNegativeAreSettled) {
  // The settled predicate reaches its reader: a reader under a false predicate goes, one
  // under a true predicate runs always.
  struct Case {
    std::uint32_t code;
    const char* after;
  } cases[] = {
      {5, ""},                                   // x < 0 never holds: nothing is left to read t2
      {3, "23 t2 = t1, r6.48\n1 r1.7 = t2\n"},  // x >= 0 always does
      {1, "23 t2 = t1, r6.48\n27 p1 = t2"},     // other tests stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<HwInstruction*> placed = placeAll({"23 t2 = t1, r6.48", "27 p1 = t2", "(p1) 1 r1.7 = t2"});
    paramWords(placed[1])[0] = 5;
    paramWords(placed[1])[3] = c.code;
    simplifyKnownRangesInBlock(state_, block_);
    if (c.code == 1) {
      EXPECT_EQ(instructions().substr(0, std::string(c.after).size()), c.after);
    } else {
      EXPECT_EQ(instructions(), c.after);
    }
  }
}

TEST_F(KnownRangesTest, AClampOfAValueAlreadyInRangeBecomesAMove) {
  // The first minimum may change its operand, the second cannot: its operand is at most 1.
  const std::string after = run({"22 t2 = t1, r6.52", "22 t3 = t2, r6.52", "23 t4 = t3, r6.48",
                                 "23 t5 = r6.48, t4", "1 r1.7 = t5"});
  EXPECT_EQ(after.find("22 t3"), std::string::npos) << after;
  EXPECT_EQ(after.find("23 t5"), std::string::npos) << after;
  EXPECT_NE(after.find("22 t2 = t1, r6.52"), std::string::npos) << after;
  EXPECT_NE(after.find("23 t4"), std::string::npos) << after;  // t3 may be negative
}

TEST_F(KnownRangesTest, ClampsWithModifiersOrOtherBoundsStay) {
  std::vector<HwInstruction*> placed =
      placeAll({"86 t2 = t1", "22 t3 = t2, r6.52", "22 t4 = t2, r6.52", "22 t5 = t2, r6.48", "1 r1.7 = t3",
                "1 r1.8 = t4", "1 r1.9 = t5"});
  toggleSourceNegate(state_, placed[1], 0);  // min(-x, 1)
  toggleSourceNegate(state_, placed[2], 1);  // min(x, -1)
  simplifyKnownRangesInBlock(state_, block_);
  for (std::uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(placed[i]->opcode, 22u) << instructions();
}

TEST_F(KnownRangesTest, WritesThatKeepAnUnknownOldValueForgetTheFacts) {
  // A predicated write and a partial write both leave t9's unknown value in t2.
  for (const char* write : {"(p1) 86 t2 = t1", "86 t2.xy = t1"}) {
    SCOPED_TRACE(write);
    std::vector<HwInstruction*> placed = placeAll({write, "22 t3 = t2, r6.52", "1 r1.7 = t3"});
    HwArgument old = build.argument("t9");
    setPreservedSource(state_, placed[0], 0, &old);
    simplifyKnownRangesInBlock(state_, block_);
    EXPECT_EQ(placed[1]->opcode, 22u);
  }
  // With a known old value the facts hold.
  std::vector<HwInstruction*> placed = placeAll({"86 t9 = t8", "(p1) 86 t2 = t1", "22 t3 = t2, r6.52", "1 r1.7 = t3"});
  HwArgument old = build.argument("t9");
  setPreservedSource(state_, placed[1], 0, &old);
  simplifyKnownRangesInBlock(state_, block_);
  EXPECT_EQ(instructions().find("22 t3"), std::string::npos) << instructions();
}

TEST_F(KnownRangesTest, ProductsOfUnitValuesStayInTheUnitRange) {
  struct Case {
    const char* second;
    bool moved;
  } cases[] = {
      {"86 t2 = t0", true},          // [0, 1] × [0, 1]
      {"22 t2 = t0, r6.52", false},  // a factor only known at most 1 may be negative
      {"23 t2 = t0, r6.48", false},  // a factor only known not negative may be large
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    const std::string after = run({"86 t1 = t0", c.second, "8 t3 = t1, t2", "22 t4 = t3, r6.52", "1 r1.7 = t4"});
    EXPECT_EQ(after.find("22 t4") == std::string::npos, c.moved) << after;
  }
}

TEST_F(KnownRangesTest, UnsignedUnpacksAreInTheUnitRangeOnlyWhenNormalised) {
  for (std::uint32_t normalise : {0u, 1u}) {
    std::vector<HwInstruction*> placed = placeAll({"88 t2 = t1", "22 t3 = t2, r6.52", "1 r1.7 = t3"});
    paramWords(placed[0])[2] = normalise;
    simplifyKnownRangesInBlock(state_, block_);
    EXPECT_EQ(instructions().find("22 t3") == std::string::npos, normalise != 0) << instructions();
  }
}

TEST_F(KnownRangesTest, TextureResultsAreInTheUnitRangeOnlyForUnitFormats) {
  // One texture read whose result formats are known; its lane formats vary.
  ProgramDescription description{};
  description.words[ProgramDescription::TEXTURE_READ_COUNT_WORD] = 1;
  std::uint32_t record[ProgramDescription::SAMPLER_FORMAT_RECORD_WORDS] = {};
  description.samplerFormatRecords = record;
  std::uint32_t formats[1][2] = {{3, 1}};
  state_->description = &description;
  state_->textureResultFormats = formats;
  state_->textureReadCount = 1;
  struct Case {
    std::uint32_t lanes[4];
    std::uint32_t known;
    bool moved;
  } cases[] = {
      {{1, 3, 7, 8}, 1, true},
      {{1, 1, 1, 2}, 1, false},  // one lane of another format
      {{1, 1, 1, 1}, 0, false},  // result formats not known
  };
  for (const Case& c : cases) {
    for (std::uint32_t lane = 0; lane < 4; ++lane) record[1 + lane] = c.lanes[lane];
    formats[0][1] = c.known;
    std::vector<HwInstruction*> placed = placeAll({"94 - = t1", "22 t3 = t2, r6.52", "1 r1.7 = t3"});
    // One sampling group of one result register.
    paramWords(placed[0])[24] = 1;
    paramWords(placed[0])[25] = 1;
    paramWords(placed[0])[3] = 0;  // texture read 0
    setDestinationRegister(state_, placed[0], 0, REG_TEMPORARY, 2, FORMAT_WORD);
    simplifyKnownRangesInBlock(state_, block_);
    EXPECT_EQ(instructions().find("22 t3") == std::string::npos, c.moved) << instructions();
  }
  state_->description = nullptr;
  state_->textureResultFormats = nullptr;
  state_->textureReadCount = 0;
}

}  // namespace
}  // namespace vorna

// The half-pack peephole of one block: two half writes of one register merging into one
// instruction, pair operations writing whole registers, and readers reading through packs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/ChainFixture.h"
#include "machine/HwFunction.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machineopt/half/HalfPackPeephole.h"

namespace vorna {
namespace {

// The block's classes of instructions that the steps look for.
constexpr std::uint32_t PAIR_SOURCE_FORMS = 1u << 2;
constexpr std::uint32_t FORWARDED = 1u << 6;
constexpr std::uint32_t PAIRED = 1u << 7;

struct Line {
  const char* text;
  std::uint32_t live;
  std::vector<std::uint32_t> words;
  const char* preserved;  // the old value the line keeps, or null
};
struct Case {
  const char* what;
  std::vector<Line> lines;
  const char* after;
};

class HalfPackPeepholeTest : public testing::OneBlockChainTest {
protected:
  HwInstruction* placeWith(const char* line, std::uint32_t live, std::initializer_list<std::uint32_t> words = {}) {
    HwInstruction* inst = place(line);
    inst->liveMasks[0] = live;
    std::uint32_t w = 0;
    for (std::uint32_t value : words) paramWords(inst)[w++] = value;
    return inst;
  }
  void keep(HwInstruction* inst, const char* preserved) {
    const HwArgument argument = build.argument(preserved);
    setPreservedSource(state_, inst, 0, &argument);
  }
  void placeLines(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
      HwInstruction* inst = place(line.text);
      inst->liveMasks[0] = line.live;
      for (std::uint32_t w = 0; w < line.words.size(); ++w) paramWords(inst)[w] = line.words[w];
      if (line.preserved != nullptr) keep(inst, line.preserved);
    }
  }
  // Each case in a fresh state, so that temporaries keep the formats the case gives them.
  void runPairingCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      TearDown();
      SetUp();
      placeLines(c.lines);
      EXPECT_EQ(simplify(PAIRED), c.after);
    }
  }
  std::string simplify(std::uint32_t classes) {
    block_->opcodeClassBits = classes;
    simplifyHalfConversionsInBlock(state_, block_);
    return instructions();
  }
};

TEST_F(HalfPackPeepholeTest, TwoHalfPacksOfOneRegisterCopyIt) {
  // The low half of x, then its high half into the same register: a move of x where the
  // second pack stood, which the block's copy propagation then reads through.
  placeWith("82 t2.xy:h = t1:h, #0:h", 0x3, {0});
  placeWith("8 t5 = t6, t7", 0xF);
  HwInstruction* high = placeWith("82 t3.zw:h = t1:h, #0:h", 0xF, {2});
  keep(high, "t2:h");
  place("101 r1.7 = t3:h, t5");
  const std::string before = instructions();
  // Without pairing candidates in the block nothing is paired.
  EXPECT_EQ(simplify(0), before);
  EXPECT_EQ(simplify(PAIRED), "8 t5 = t6, t7\n101 r1.7 = t1:h, t5\n");
}

TEST_F(HalfPackPeepholeTest, PairOperationsOfOneHalfWriteWholeRegisters) {
  // Only the high half is written: with pair operations in the block, the operation
  // writes a new temporary whole and an 82 moves its high half into place.
  placeWith("136 t3.zw:h = t1:h", 0xC);
  place("101 r1.7 = t3:h, t5");
  EXPECT_EQ(simplify(PAIRED), "136 t3:h.zw = t1:h\n101 r1.7 = t3:h, t5\n");
  EXPECT_EQ(simplify(PAIRED | PAIR_SOURCE_FORMS), "136 t40:h = t1:h\n82 t3:h.zw = t40:h, #0:h {w0=2}\n101 r1.7 = t3:h, t5\n");
}

TEST_F(HalfPackPeepholeTest, SoleReadersMergeOrReadThroughTheirDefinition) {
  runPairingCases({
      {"a 16-bit product only added is a multiply-add",
       {{"138 t2:h = t1:h, t3:h", 15, {}, nullptr}, {"137 t4:h = t2:h, t5:h", 15, {}, nullptr},
        {"101 r1.7 = t4:h, t6", 15, {}, nullptr}},
       "139 t4:h = t1:h, t3:h, t5:h\n101 r1.7 = t4:h, t6\n"},
      {"two halves of one operation that differ in one source read a new pack there",
       {{"137 t2.xy:h = t1:h, t3:h", 3, {}, nullptr}, {"137 t4.zw:h = t1:h, t5:h", 15, {}, "t2:h"},
        {"101 r1.7 = t4:h, t6", 15, {}, nullptr}},
       "82 t40:h = t3:h, t5:h {w1=2}\n137 t4:h = t1:h, t40:h\n101 r1.7 = t4:h, t6\n"},
      {"two differing sources are not merged",
       {{"137 t2.xy:h = t1:h, t3:h", 3, {}, nullptr}, {"137 t4.zw:h = t7:h, t5:h", 15, {}, "t2:h"},
        {"101 r1.7 = t4:h, t6", 15, {}, nullptr}},
       "137 t2:h.xy = t1:h, t3:h\n137 t4:h.zw = t7:h, t5:h\n101 r1.7 = t4:h, t6\n"},
      {"a move and a pack of the other half are one pack",
       {{"1 t2:h = t1:h", 15, {}, nullptr}, {"82 t3.zw:h = t6:h, #0:h", 15, {0}, "t2:h"},
        {"101 r1.7 = t3:h, t5", 15, {}, nullptr}},
       "82 t3:h = t1:h, t6:h\n101 r1.7 = t3:h, t5\n"},
      {"a 32-bit multiply reads the packed high half's own 32-bit value",
       {{"83 t2:h = t10, t11", 15, {}, nullptr}, {"8 t4 = t2:h, t5", 15, {0, 0, 2}, nullptr},
        {"101 r1.7 = t4, t6", 15, {}, nullptr}},
       "8 t4 = t11, t5\n101 r1.7 = t4, t6\n"},
      {"a 32-bit add reads 1.0 for a packed pair of 16-bit ones",
       {{"82 t2.xy:h = r6.45:h, #0:h", 3, {0}, nullptr}, {"6 t4 = t2:h, t5", 15, {}, nullptr},
        {"101 r1.7 = t4, t6", 15, {}, nullptr}},
       "6 t4 = r6.52, t5\n101 r1.7 = t4, t6\n"},
  });
}

TEST_F(HalfPackPeepholeTest, OneHalfCopiesReadElsewhereBecomeMoves) {
  // The low half from the source's low half, read in another block: the pack copies the
  // register, and the reader then reads the source itself.
  placeWith("82 t2.xy:h = t1:h, #0:h", 0x3, {0});
  HwInstruction* reader = build("90 r1.7 = t2:h");
  appendInstruction(state_, function_["exit"], reader);
  simplify(FORWARDED);
  EXPECT_EQ(blockInstructionsText(function_["a"]) + blockInstructionsText(function_["exit"]), "90 r1.7 = t1:h\n");
}

}  // namespace
}  // namespace vorna

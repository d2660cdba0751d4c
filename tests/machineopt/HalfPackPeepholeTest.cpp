// The half-pack peephole of one block: two half writes of one register merging into one
// instruction, pair operations writing whole registers, and readers reading through packs.
#include <gtest/gtest.h>

#include <string>

#include "machine/ChainFixture.h"
#include "machine/HwFunction.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machineopt/half/HalfPackPeephole.h"

namespace vorna {
namespace {

// The block's classes of instructions that the steps look for.
constexpr std::uint32_t PAIR_SOURCE_FORMS = 1u << 2;
constexpr std::uint32_t PAIRED = 1u << 7;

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

}  // namespace
}  // namespace vorna

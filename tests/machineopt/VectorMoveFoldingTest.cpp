// Vector moves folded into the readers of their destination or into the definition of
// their source.
#include <gtest/gtest.h>

#include <string>

#include "machine/ChainFixture.h"
#include "machine/OperandEditing.h"
#include "machineopt/simplify/VectorMoveFolding.h"

namespace vorna {
namespace {

class VectorMoveFoldingTest : public testing::OneBlockChainTest {
protected:
  // A vector instruction with identity swizzles and 32-bit channels on every source.
  HwInstruction* vector(const char* line, std::uint32_t swizzle = 0x688, std::uint32_t negate = 0) {
    HwInstruction* inst = place(line);
    std::uint32_t* p = paramWords(inst);
    for (std::uint32_t s = 0; s < 4; ++s) {
      p[s] = 0x688;
      p[12 + s] = 0;
    }
    p[0] = swizzle;
    p[4] = negate;
    return inst;
  }
  std::string instructions() const {
    std::string text;
    for (const HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext)
      text.append(testing::dumpInstruction(inst, true)).append("\n");
    return text;
  }
};

TEST_F(VectorMoveFoldingTest, FullCopiesVanishByRenaming) {
  vector("153 t1 = t8, -, -, -, -, t9");
  HwInstruction* move = vector("171 t2 = t1");
  vector("155 t3 = t2, -, -, -, -, t2");
  EXPECT_EQ(tryFoldInstructionIntoNeighbours(state_, move, 1), 1u);
  const std::string before = instructions();
  EXPECT_NE(before.find("171 t2 = t1"), std::string::npos);
  EXPECT_EQ(foldVectorMoveIntoUsers(state_, move, nullptr), 1u);
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 2)), "");
  EXPECT_EQ(instructions(),
            "153 t1 = t8, -, -, -, -, t9, -, -, -, - {w0=1672 w1=1672 w2=1672 w3=1672 w22=1 w24=-1 w25=4 w46=-1}\n"
            "155 t3 = t1, -, -, -, -, t1, -, -, -, - {w0=1672 w1=1672 w2=1672 w3=1672 w22=1 w24=-1 w25=4 w46=-1}\n");
}

TEST_F(VectorMoveFoldingTest, SwizzlesAndNegationsReachVectorReaders) {
  vector("153 t1 = t8, -, -, -, -, t9");
  HwInstruction* move = vector("171 t2 = t1", 0x53, 1);  // wzyx, negated
  vector("155 t3 = t2, -, -, -, -, t4", 0xD0);             // xzwx
  EXPECT_EQ(foldVectorMoveIntoUsers(state_, move, nullptr), 1u);
  // The reader takes wyxw (1547) and the negation.
  EXPECT_EQ(instructions().substr(instructions().find('\n') + 1),
            "155 t3 = t1, -, -, -, -, t4, -, -, -, - {w0=1547 w1=1672 w2=1672 w3=1672 w4=1 w22=1 w24=-1 w25=4 w46=-1}\n");
}

TEST_F(VectorMoveFoldingTest, ModifiersReachOnlyReadersWithoutNonZeroConstantSelectors) {
  vector("153 t1 = t8, -, -, -, -, t9");
  HwInstruction* move = vector("171 t2 = t1", 0x688, 1);  // negated
  HwInstruction* reader = vector("155 t3 = t2, -, -, -, -, t4");
  struct Case {
    std::uint32_t swizzle;
    bool strict;  // the option that refuses every constant selector under a modifier
    std::uint32_t folds;
  } cases[] = {
      {1696, false, 1},  // x 0 z w: -0 is 0
      {1704, false, 0},  // x 1 z w: -1.0 cannot be selected
      {1696, true, 0},
      {1672, true, 1},
  };
  for (const Case& c : cases) {
    paramWords(reader)[0] = c.swizzle;
    state_->optionBits = c.strict ? 1u << 23 : 0;
    EXPECT_EQ(foldVectorMoveIntoUsersWithMode(state_, move, 1), c.folds) << c.swizzle << " " << c.strict;
  }
  state_->optionBits = 0;
  paramWords(reader)[0] = 1696;
  EXPECT_EQ(foldVectorMoveIntoUsers(state_, move, nullptr), 1u);
  EXPECT_EQ(instructions().substr(instructions().find('\n') + 1),
            "155 t3 = t1, -, -, -, -, t4, -, -, -, - {w0=1696 w1=1672 w2=1672 w3=1672 w4=1 w22=1 w24=-1 w25=4 w46=-1}\n");
}

TEST_F(VectorMoveFoldingTest, ChecksJudgeAMoveKeepingItsOwnSourceAsAFullMove) {
  vector("153 t1 = t8, -, -, -, -, t9");
  HwInstruction* move = vector("171 t2.xy = t1");
  const HwArgument kept = build.argument("t1");
  setPreservedSource(state_, move, 0, &kept);
  vector("155 t3 = t2, -, -, -, -, t4");
  const std::string before = instructions();
  const std::string chain = dumpChain(chainOf(REG_TEMPORARY, 1));
  EXPECT_EQ(tryFoldInstructionIntoNeighbours(state_, move, 1), 1u);
  EXPECT_EQ(instructions(), before);
  EXPECT_EQ(move->writeMasks[0], 3u);
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 1)), chain);
  EXPECT_EQ(tryFoldInstructionIntoNeighbours(state_, move, 0), 1u);
  EXPECT_EQ(instructions().find("171"), std::string::npos);
}

TEST_F(VectorMoveFoldingTest, UnwrittenChannelsBlockTheUserFold) {
  vector("153 t1 = t8, -, -, -, -, t9");
  HwInstruction* move = vector("171 t2.xyz = t1");
  vector("155 t3 = t2, -, -, -, -, t4");
  const std::string before = instructions();
  EXPECT_EQ(foldVectorMoveIntoUsers(state_, move, nullptr), 0u);
  EXPECT_EQ(instructions(), before);
}

TEST_F(VectorMoveFoldingTest, DefinitionsWriteTheMoveDestination) {
  vector("153 t1.xy = t8, -, -, -, -, t9");
  HwInstruction* move = vector("171 t2.xy = t1", 0x681);  // yxzw
  vector("155 t3 = t2, -, -, -, -, t4");
  EXPECT_EQ(foldVectorMoveIntoDefinition(state_, move, nullptr), 1u);
  // Both sources of the definition read through the move's swizzle.
  EXPECT_EQ(instructions().substr(0, instructions().find('\n')),
            "153 t2.xy = t8, -, -, -, -, t9, -, -, -, - {w0=1665 w1=1665 w2=1672 w3=1672 w22=1 w24=-1 w25=4 w46=-1}");
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 1)), "");
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

// A dot product (one value for every channel) copied to two channels while its result is
// read elsewhere: no single channel of the copy gives the other readers their value back
// through a broadcast, so the copy stays.
TEST_F(VectorMoveFoldingTest, ASingleValueSpreadOverSeveralChannelsStays) {
  vector("167 t1.x = t8, -, -, -, -, t9");
  HwInstruction* move = vector("171 t2.xy = t1", 0x000);  // xxxx
  vector("155 t5 = t1, -, -, -, -, t4");
  const std::string before = instructions();
  EXPECT_EQ(foldVectorMoveIntoDefinition(state_, move, nullptr), 0u);
  EXPECT_EQ(instructions(), before);
}

TEST_F(VectorMoveFoldingTest, OtherReadersOfTheSourceReadTheDestinationBack) {
  vector("153 t1.xy = t8, -, -, -, -, t9");
  HwInstruction* move = vector("171 t2.xy = t1", 0x681);  // yxzw
  vector("155 t5.xy = t1, -, -, -, -, t4");
  const std::string before = instructions();
  EXPECT_EQ(tryFoldInstructionIntoNeighbours(state_, move, 1), 1u);
  EXPECT_EQ(instructions(), before);  // only asked
  EXPECT_EQ(foldVectorMoveIntoDefinition(state_, move, nullptr), 1u);
  const std::string after = instructions();
  // The other reader reads t2 through the inverse swizzle, yx again.
  EXPECT_EQ(after.substr(after.find('\n') + 1),
            "155 t5.xy = t2, -, -, -, -, t4, -, -, -, - {w0=1665 w1=1672 w2=1672 w3=1672 w22=1 w24=-1 w25=4 "
            "w46=-1}\n");
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 1)), "");
}

}  // namespace
}  // namespace vorna

#include "machine/AllocatorServices.h"
#include "machine/RegisterInfo.h"
#include "regalloc/AllocatorServiceTable.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/SecondaryRegisters.h"

namespace vorna {
namespace {

// Moves of the secondary update program and definitions there whose values the main
// program reads through computed bindings, with a secondary register file of `limit`.
class SecondaryVectorMoveFoldingTest : public VectorMoveFoldingTest {
protected:
  void setUpFile(std::uint32_t limit) {
    SecondaryLayout layout{};
    layout.registerCount = limit;
    createSecondaryUpdateProgramFrom(state_, layout);
    state_->flags |= STATE_CONSTANT_RANGES_BUILT;
    installAllocatorServices(state_);
    update_ = state_->secondaryUpdateFunction->entryBlock;
  }
  HwInstruction* inUpdate(const char* line, std::uint32_t swizzle = 0x688) {
    HwInstruction* inst = vector(line, swizzle);
    removeInstruction(state_, block_, inst);
    appendInstruction(state_, update_, inst);
    return inst;
  }
  void bind(std::uint32_t temporary, std::uint32_t size, std::uint32_t channels) {
    createConstantBinding(state_, 0, 1, 0, size, temporary, channels, BINDING_COMPUTED, 0);
  }
  // "t<n>:<size>/<channels>" per binding in list order, then the used count.
  std::string bindings() {
    std::string out;
    for (ConstantBinding* b = getSecondaryRegisterFile(state_)->bindingHead; b; b = b->next) {
      const std::uint32_t mask = b->array->elementMasks ? b->array->elementMasks[0] : 15;
      out.append("t").append(std::to_string(b->array->elementNumbers[0])).append(":");
      out.append(std::to_string(b->size)).append("/").append(std::to_string(mask)).append(" ");
    }
    return out.append("used ").append(std::to_string(state_->secondaryRegistersUsed));
  }
  HwBlock* update_ = nullptr;
};

TEST_F(SecondaryVectorMoveFoldingTest, UserFoldHandsTheBindingToTheSource) {
  setUpFile(8);
  inUpdate("153 t1 = t8, -, -, -, -, t9");
  HwInstruction* move = inUpdate("171 t2 = t1", 0x681);  // yxzw
  bind(2, 4, 0x1);                                      // the main program reads x
  vector("155 t3 = t2, -, -, -, -, t4", 0x0);           // xxxx
  EXPECT_EQ(foldVectorMoveIntoUsersWithMode(state_, move, 1), 1u);
  EXPECT_EQ(bindings(), "t2:4/1 used 4");  // only asked
  EXPECT_EQ(foldVectorMoveIntoUsers(state_, move, nullptr), 1u);
  // x of t2 was y of t1: t1's binding delivers y.
  EXPECT_EQ(bindings(), "t1:4/2 used 4");
  EXPECT_EQ(instructions(),
            "155 t3 = t1, -, -, -, -, t4, -, -, -, - {w0=585 w1=1672 w2=1672 w3=1672 w22=1 w24=-1 w25=4 w46=-1}\n");
}

TEST_F(SecondaryVectorMoveFoldingTest, NoRoomForTheSourceBindingLeavesTheDefinitionFold) {
  setUpFile(5);
  inUpdate("153 t1 = t8, -, -, -, -, t9");
  HwInstruction* move = inUpdate("171 t2 = t1", 0x681);
  bind(2, 2, 0xF);
  bind(6, 2, 0xF);
  vector("155 t3 = t2, -, -, -, -, t4");
  // Freeing t2's two registers leaves three, and t1 needs four.
  EXPECT_EQ(foldVectorMoveIntoUsersWithMode(state_, move, 1), 0u);
  EXPECT_EQ(bindings(), "t2:2/15 t6:2/15 used 4");
  // The definition then writes t2 itself, which keeps its binding.
  EXPECT_EQ(tryFoldInstructionIntoNeighbours(state_, move, 0), 1u);
  EXPECT_EQ(bindings(), "t2:2/15 t6:2/15 used 4");
  EXPECT_EQ(update_->firstInstruction->destinations[0].registerNumber, 2u);
  EXPECT_EQ(update_->firstInstruction->blockNext, nullptr);
}

TEST_F(SecondaryVectorMoveFoldingTest, DefinitionFoldMovesTheBindingToTheDestination) {
  setUpFile(4);
  HwInstruction* definition = inUpdate("153 t1 = t8, -, -, -, -, t9");
  bind(1, 4, 0xF);
  HwInstruction* move = vector("171 t2 = t1", 0x681);
  vector("155 t3 = t2, -, -, -, -, t4");
  EXPECT_EQ(foldVectorMoveIntoDefinitionWithMode(state_, move, 1), 1u);
  EXPECT_EQ(bindings(), "t1:4/15 used 4");
  EXPECT_EQ(foldVectorMoveIntoDefinition(state_, move, nullptr), 1u);
  EXPECT_EQ(definition->destinations[0].registerNumber, 2u);
  EXPECT_EQ(bindings(), "t2:4/15 used 4");
  EXPECT_EQ(dumpChain(chainOf(REG_TEMPORARY, 1)), "");
}

TEST_F(SecondaryVectorMoveFoldingTest, UnboundSecondaryValuesAndFullFilesRefuse) {
  setUpFile(4);
  inUpdate("153 t1 = t8, -, -, -, -, t9");
  HwInstruction* move = vector("171 t2 = t1", 0x681);
  vector("155 t3 = t2, -, -, -, -, t4");
  // The main program cannot read t1 without a binding: no fold hands it one.
  EXPECT_EQ(foldVectorMoveIntoDefinitionWithMode(state_, move, 1), 0u);
  // A wider binding for the destination than the freed one finds no room.
  bind(1, 2, 0xF);
  bind(7, 2, 0xF);
  EXPECT_EQ(foldVectorMoveIntoDefinition(state_, move, nullptr), 0u);
  EXPECT_EQ(bindings(), "t1:2/15 t7:2/15 used 4");
  std::uint32_t size = 0;
  const HwArgument t5 = build.argument("t5");
  EXPECT_EQ(rebindSecondaryRegister(state_, &t5, 0, 1, 1, &size), 0u);
  EXPECT_EQ(size, 1u);
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

TEST_F(VectorMoveFoldingTest, TextureSelectedChannelTakesTheMoveSelector) {
  struct Case {
    std::uint32_t swizzle;
    std::uint32_t channels;  // parameter word 18: the channels slot 4 selects from word 17 on
    std::uint32_t folds;
    std::uint32_t selected;  // word 17 afterwards
  } cases[] = {
      {0x681, 1, 1, 0},  // y of t2 is x of t1
      {0x6A0, 1, 0, 1},  // y of t2 is the constant 0
      {0x681, 3, 0, 1},  // two channels need the identity
      {0x688, 3, 1, 1},
  };
  for (const Case& c : cases) {
    vector("153 t1 = t8, -, -, -, -, t9");
    HwInstruction* move = vector("171 t2 = t1", c.swizzle);
    HwInstruction* sample = place("94 = t5, t6, t6, t6, t2");
    std::uint32_t* p = paramWords(sample);
    p[16] = 1;
    p[17] = 1;
    p[18] = c.channels;
    EXPECT_EQ(foldVectorMoveIntoUsers(state_, move, nullptr), c.folds) << c.swizzle << " " << c.channels;
    EXPECT_EQ(p[17], c.selected) << c.swizzle;
    EXPECT_EQ(sample->sources[4].registerNumber, c.folds ? 1u : 2u) << c.swizzle;
    while (block_->firstInstruction) {
      HwInstruction* inst = block_->firstInstruction;
      removeInstruction(state_, block_, inst);
      freeInstruction(state_, inst);
    }
  }
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

// A move between formats converts: a move into half rounds, and neither its readers nor
// the definition of its source may skip that rounding. Widening to 32-bit words is exact.
TEST_F(VectorMoveFoldingTest, MovesBetweenFormatsKeepTheirRounding) {
  struct Case {
    const char* definition;
    const char* move;
    const char* reader;
    std::uint32_t sourceFormat;  // parameter word 12 of the move, and of the reader
    std::uint32_t readerFormat;
    std::uint32_t userFold;
    std::uint32_t definitionFold;
  } cases[] = {
      {"153 t1 = t8, -, -, -, -, t9", "171 t2:h = t1", "155 t3 = t2:h, -, -, -, -, t4", 0, 1, 0, 1},
      {"153 t11:h = t8, -, -, -, -, t9", "171 t12 = t11:h", "155 t13 = t12, -, -, -, -, t4", 1, 0, 1, 0},
      {"153 t21:h = t8, -, -, -, -, t9", "171 t22:h = t21:h", "155 t23 = t22:h, -, -, -, -, t4", 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    vector(c.definition);
    HwInstruction* move = vector(c.move);
    paramWords(move)[12] = c.sourceFormat;
    paramWords(vector(c.reader))[12] = c.readerFormat;
    EXPECT_EQ(foldVectorMoveIntoUsersWithMode(state_, move, 1), c.userFold) << c.move;
    EXPECT_EQ(foldVectorMoveIntoDefinitionWithMode(state_, move, 1), c.definitionFold) << c.move;
  }
}

}  // namespace
}  // namespace vorna

// The conversion to 32-bit registers, one instruction at a time: vector destinations and
// sources, joins, block-local registers and the opcode rewrites.
#include <gtest/gtest.h>

#include "VectorTestKit.h"
#include "machine/HwParamClasses.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "vector/passes/RegisterWidth.h"

namespace vorna {
namespace {

class RegisterWidthTest : public testing::VectorTest {
protected:
  void SetUp() override {
    VectorTest::SetUp();
    state_->temporaryCount = 100;
    initTemporaryMap(state_, &map_.temporaries);
  }
  // The block's instructions after converting it, one per line.
  std::string convert(std::initializer_list<HwInstruction*> list) {
    testing::BuiltFunction f =
        build.buildFunction("entry: exit; exit:", true, std::string("f").append(std::to_string(++functions_)).c_str());
    HwBlock* block = f["entry"];
    for (HwInstruction* inst : list) appendInstruction(state_, block, inst);
    convertInstructionsInBlock(state_, block, &map_);
    std::string out;
    for (HwInstruction* i = block->firstInstruction; i; i = i->blockNext) {
      out += testing::dumpInstruction(i);
      for (std::uint32_t d = 0; d < i->destinationCount; ++d)
        if (i->preservedSources && i->preservedSources[d])
          out.append(" <- ").append(testing::dumpArgument(*i->preservedSources[d]));
      out += "\n";
    }
    return out;
  }
  RegisterWidthMap map_{};
  int functions_ = 0;
};

TEST_F(RegisterWidthTest, VectorDestinationsAndSources) {
  // A format-0 temporary becomes four new consecutive temporaries; a format-1 one two.
  // Only the channels read take registers; the others are reset.
  HwInstruction* word = vec("171 t1.xy = t2, v, v, v, v", {"xyzw"});
  word->liveMasks[0] = 3;
  EXPECT_EQ(convert({word}), "171 t100, t101 = v, t104, t105, v, v\n");
  EXPECT_EQ(convert({vec("171 t3:h = t4, v, v, v, v", {"xyzw"}, {1})}),
            "171 t108:h, t109:h = v, t110, t111, v, v\n");
}

TEST_F(RegisterWidthTest, PlainInstructionsAndBlockLocalRegisters) {
  // Temporaries of plain instructions keep their numbers; block-local registers are
  // renumbered by four.
  EXPECT_EQ(convert({build("6 t1 = r7.5, t2")}), "6 t1 = r7.20, t2\n");
  EXPECT_EQ(convert({build("6 r7.2 = t3, #1")}), "6 r7.8 = t3, #1\n");
}

TEST_F(RegisterWidthTest, OpcodeRenames) {
  struct Case {
    const char* line;
    const char* expected;
  } cases[] = {
      {"119 t1 = t2, t3", "224 t1 = t2, v, t3, v\n"},
      {"121 t1 = t2, t3, t4", "226 t1 = t2, v, t3, v, t4, v\n"},
      {"125 t1 = t2, t3", "230 t1 = t2, v, t3, v\n"},
      {"129 t1 = t2, t3", "231 t1 = t2, v, t3, v\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(convert({build(c.line)}), c.expected) << c.line;
  EXPECT_BACKEND_INTERNAL_ERROR(convert({build("92 t1 = t2, t3")}));
}

TEST_F(RegisterWidthTest, JoinsSplitByRegister) {
  HwInstruction* join = build("3 t1.xw = t2, t3");
  static_cast<JoinParams*>(join->params)->w3 = 1;
  join->liveMasks[0] = 9;
  EXPECT_EQ(convert({join}), "3 t100 = t104, t108\n3 t103 = t107, t111\n");
}

}  // namespace
}  // namespace vorna

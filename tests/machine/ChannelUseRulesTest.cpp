// The per-opcode channel-usage rules of scalar and selector opcodes: one case per rule,
// the shift examples, and the opcodes that name no rule.
#include <gtest/gtest.h>

#include "machine/BackendMemory.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "support/MachineBuilder.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

class ChannelUseRulesTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
  }
  testing::MachineBuilder build{nullptr};
};

struct Word {
  std::uint32_t index;
  std::uint32_t value;
};

TEST_F(ChannelUseRulesTest, OneCasePerRule) {
  struct Case {
    const char* line;
    Word params[3];
    std::uint32_t argument;
    std::uint32_t expected;
  } cases[] = {
      {"2 t1.x = t2", {}, 0, 15},                                 // all channels
      {"120 t1.xyz = t2, t3", {{0, 5}}, 0, 7},                    // selector: colour of source 0
      {"120 t1.xyz = t2, t3", {{0, 5}}, 1, 0},
      {"28 t1.xy = t2, t3", {{0, 124}, {5, 1}}, 0, 3},            // wrapper passing the needed mask
      {"1 t1.xz = t2", {}, 0, 5},                                 // move
      {"1 t1 = r3.1:p", {}, 0, 7},                                // move of a split packed value
      {"6 t1 = t2:h, t3", {{2, 2}}, 0, 12},                       // element of a half source
      {"6 t1 = t2, t3", {}, 1, 15},
      {"6 t1 = t2:w, t3", {{2, 2}}, 0, 15},                       // a whole-register source
      {"26 t1, _, _, _, _ = t2:h, t3, t4, v, v", {{24, 2}}, 0, 12},
      {"26 t1, _, _, _, _ = t2:h, t3, t4, v, v", {}, 3, 15},
      {"35 = t1, t2, t3", {}, 2, 1},                              // stores
      {"39 = t1, t2, t3:p", {}, 2, 1},
      {"43 = t1, t2, t3", {}, 2, 15},
      {"43 = t1, t2, t3", {}, 0, 15},
      {"48 = t1, t2, t3", {{0, 6}}, 0, 6},
      {"51 t1.x = t2", {}, 0, 3},
      {"52 t1, t2 = t3, t4, t5, t6", {{2, 2}}, 0, 12},
      {"52 t1, t2 = t3, t4, t5, t6", {}, 3, 15},
      {"53 t1.xy = t2, t3", {}, 0, 15},                           // element packs
      {"53 t1.xy = t2, t3", {}, 1, 0},
      {"63 t1.xy = t2:w, t3:w", {{1, 2}}, 1, 4},  // the second written channel comes from source 1,
      {"63 t1.y = t2:w, t3:w", {}, 1, 0},         // the one channel its selector names
      {"70 t1.xy = t2:h, t3:h", {{1, 2}}, 1, 12},  // a half: two bits at the selector's offset
      {"71 t1.xy = t2, t3", {{1, 2}}, 1, 15},      // a 32-bit source is read whole
      {"84 t1 = t2:p", {{0, 3}}, 0, 8},
      {"92 t1 = t2, t3", {}, 0, 7},                               // split alpha
      {"92 t1 = t2, t3", {}, 1, 1},
      {"93 t1 = t2, t3", {}, 1, 8},
      {"94 t1 = t2", {{0, 2}, {7, 5}}, 0, 15},                    // texture samples
      {"94 t1 = t2", {{0, 2}, {7, 5}}, 1, 5},
      {"94 t1 = t2", {{0, 2}, {7, 5}}, 2, 0},
      {"94 t1 = t2", {{16, 1}, {17, 1}, {18, 3}}, 4, 6},
      {"94 t1 = t2", {}, 6, 15},
      {"99 t1 = t2:p", {}, 0, 7},
      {"99 t1 = t2", {}, 0, 15},
      {"124 t1.y = t2", {}, 0, 2},                                // needed mask
      {"126 t1.xy = t2, t3", {{0, 4}}, 0, 3},
      {"129 t1 = t2", {{1, 3}}, 0, 7},                            // bit count
      {"132 t1.z = t2", {}, 0, 4},
      {"134 t1.z = t2, t3", {}, 0, 15},
      {"134 t1.z = t2, t3", {}, 1, 4},
      {"136 t1.xy = t2, t3", {{0, 1}}, 0, 3},                     // half selectors
      {"136 t1.xy = t2, t3", {{1, 0}}, 1, 3},
      {"136 t1 = t2, t3", {{0, 2}}, 0, 12},
      {"257 t1.w = t2", {}, 0, 8},                                // pass
  };
  for (const Case& c : cases) {
    HwInstruction* inst = build(c.line);
    for (const Word& word : c.params)
      if (word.value != 0) paramWords(inst)[word.index] = word.value;
    EXPECT_EQ(getSourceReadMask(state_, inst, c.argument), c.expected) << c.line << " argument " << c.argument;
  }
}

TEST_F(ChannelUseRulesTest, ShiftsMoveTheNeededChannels) {
  struct Case {
    const char* line;
    std::uint32_t halves;
    std::uint32_t expected;
  } cases[] = {
      {"98 t1.zw = t2, #8", 0, 6},
      {"98 t1.zw = t2, #8", 1, 4},
      {"98 t1.xy = t2, #8", 1, 1},
      {"98 t1.zw = t2, t3", 0, 15},  // a register shift count reads everything
  };
  for (const Case& c : cases) {
    HwInstruction* inst = build(c.line);
    paramWords(inst)[1] = c.halves;
    EXPECT_EQ(getSourceReadMask(state_, inst, 0), c.expected) << c.line << " halves " << c.halves;
    EXPECT_EQ(getSourceReadMask(state_, inst, 1), 15u);
  }
}

TEST_F(ChannelUseRulesTest, OpcodesWithoutARuleAndCalls) {
  EXPECT_BACKEND_INTERNAL_ERROR(getSourceReadMask(state_, build("106 t1 = t2"), 0));
  EXPECT_BACKEND_INTERNAL_ERROR(getSourceReadMask(state_, build("259 t1 = t2"), 0));
  HwInstruction* selector = build("136 t1 = t2, t3");
  paramWords(selector)[0] = 4;
  EXPECT_BACKEND_INTERNAL_ERROR(getSourceReadMask(state_, selector, 0));

  // A call reads what the callee's input slot says.
  HwFunction* callee = createFunction(state_, "callee");
  callee->inputCount = 1;
  callee->inputRegisters = allocateBackendArray<HwInterfaceSlot>(state_, 1);
  callee->inputRegisters[0] = HwInterfaceSlot{REG_TEMPORARY, 1, FORMAT_WORD, 6, 0};
  HwInstruction* call = build("107 = t5");
  setCallee(state_, call, callee);
  EXPECT_EQ(getSourceReadMask(state_, call, 0), 6u);
  EXPECT_BACKEND_INTERNAL_ERROR(getSourceReadMask(state_, call, 1));

  // Predicate slots: one predicate guards the whole instruction.
  HwInstruction* guarded = build("(p1) 1 t1 = t2");
  EXPECT_EQ(isPredicateSlotUsed(state_, guarded, 0), 1u);
  EXPECT_BACKEND_INTERNAL_ERROR(isPredicateSlotUsed(state_, guarded, 1));
}

}  // namespace
}  // namespace vorna

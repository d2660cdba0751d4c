// Parameter classes: defaults, compare orders, class requirements and layout rows.
#include <gtest/gtest.h>

#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineInvariants.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::dumpInstruction;

class HwParamClassesTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
  }
  std::string params(const char* line) {
    HwInstruction* inst = build(line);
    std::string dump = dumpInstruction(inst, true);
    return dump.substr(dump.find('{'));
  }
  testing::MachineBuilder build{nullptr};
};

TEST_F(HwParamClassesTest, Defaults) {
  struct Case {
    const char* line;
    const char* params;
  } cases[] = {
      {"123 t1 = t2, t3, t4", "{w11=1}"},                        // class 7
      {"140 t1, r7.0 = t2, t3, t4", "{w1=1}"},                   // class 8
      {"94 t1 = t2", "{w3=-1}"},                                 // class 9
      {"34 t1 = t2, t3, t4, r10.0", "{w5=1}"},                   // class 12
      {"33 t1 = t2, #1, #2, #3, t3", "{w2=1}"},                  // class 14
      {"51 t1 = t2, t3, t4", "{w1=44 w2=4096 w3=44 w4=4096}"},   // class 15
      {"52 t1, _ = t2, t3, t4", "{w0=41 w1=1}"},                 // class 16
      {"47 t1 = t2, t3, t4, r10.0", "{w0=15}"},                  // class 23
      {"142 t1 = t2", "{w0=-1 w1=-1 w2=-1 w4=-1}"},              // class 27
      {"255 t1 = t2", "{w1=-1}"},                                // class 32
      {"171 t1 = t2",
       "{w0=-1 w1=-1 w2=-1 w3=-1 w12=-1 w13=-1 w14=-1 w15=-1 w22=1 w24=-1 w25=4 w46=-1}"},  // class 18
  };
  for (const Case& c : cases) EXPECT_EQ(params(c.line), c.params) << c.line;
}

TEST_F(HwParamClassesTest, ReinitialisingKeepsTheBlockAndResetsDefaults) {
  HwInstruction* load = build("34 t1 = t2, t3, t4, r10.0");
  void* block = load->params;
  std::uint32_t* w = paramWords(load);
  w[0] = 9;
  w[2] = 7;          // left alone by init
  w[3] = 0x1234;     // only byte 0 is reset
  w[5] = 0;
  HW_OPCODE_CLASS_OPS[12].init(state_, load);
  EXPECT_EQ(load->params, block);
  EXPECT_EQ(dumpInstruction(load, true), "34 t1 = t2, t3, t4, r10.0 {w2=7 w3=4608 w5=1}");
}

TEST_F(HwParamClassesTest, CompareOrders) {
  // Class 1: flag bit 7 before any modifier.
  HwInstruction* a = build("6 t1 = t2, t3");
  HwInstruction* b = build("6 t1 = t2, t3");
  toggleSourceNegate(state_, a, 1);
  EXPECT_GT(compareInstructionParams(state_, a, b), 0);
  b->flags |= INST_FLAG7;
  EXPECT_LT(compareInstructionParams(state_, a, b), 0);

  // Class 20: as many per-source words as the instruction has sources.
  HwInstruction* w1 = build("27 t1 = t2, t3");
  HwInstruction* w2 = build("27 t1 = t2, t3");
  paramWords(w2)[2] = 5;
  EXPECT_EQ(compareInstructionParams(state_, w1, w2), -5);
  paramWords(w2)[2] = 0;
  paramWords(w2)[3] = 1;  // w3 comes before the per-source words
  paramWords(w1)[1] = 9;
  EXPECT_EQ(compareInstructionParams(state_, w1, w2), -1);

  // Class 22: source records first, per-source words last.
  HwInstruction* c = build("137 t1 = t2, t3");
  HwInstruction* d = build("137 t1 = t2, t3");
  paramWords(c)[0] = 3;
  EXPECT_EQ(compareInstructionParams(state_, c, d), 3);
  setSourceAbsolute(state_, d, 1, 1);
  EXPECT_EQ(compareInstructionParams(state_, c, d), -1);

  // Class 3 orders w4, w5 before w0.
  HwInstruction* e = build("119 t1 = t2, t3");
  HwInstruction* f = build("119 t1 = t2, t3");
  paramWords(e)[0] = 1;
  paramWords(f)[5] = 1;
  EXPECT_LT(compareInstructionParams(state_, e, f), 0);

  // Class 18 looks at the swizzles of its vector sources only.
  HwInstruction* g = build("171 t1 = t2");
  HwInstruction* h = build("171 t1 = t2");
  paramWords(h)[1] = 0x688;  // a second vector source that opcode 171 does not have
  EXPECT_EQ(compareInstructionParams(state_, g, h), 0);
  paramWords(h)[0] = 0x688;
  EXPECT_NE(compareInstructionParams(state_, g, h), 0);
  EXPECT_FALSE(isSameOperation(state_, g, h));
}

// The order words of a class stand for its order: the first unequal word, as a signed
// difference, orders two instructions as the class does, and equal words compare equal.
TEST_F(HwParamClassesTest, OrderWordsOrderAsTheClassDoes) {
  struct Case {
    const char* line;
    std::uint32_t words;  // the block words varied
  };
  const Case cases[] = {{"155 t1 = t2, v, v, v, v, t3, v, v, v, v", 47}, {"171 t1 = t2", 47}, {"31 t1 = t2, t3", 12}};
  std::uint32_t seed = 7;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    for (int round = 0; round < 300; ++round) {
      HwInstruction* a = build(c.line);
      HwInstruction* b = build(c.line);
      // Few values, so that equal words are common, with negative ones among them.
      for (HwInstruction* inst : {a, b})
        for (std::uint32_t w = 0; w < c.words; ++w) {
          if (inst->opcode == 31 && (w == 8 || w == 9 || w == 10 || w == 11)) continue;  // the slot's links
          static_cast<std::uint32_t*>(inst->params)[w] = (next() % 8 == 0) ? next() % 3 - 1 : 0u;
        }
      std::uint32_t wa[PARAM_ORDER_WORDS_MAX], wb[PARAM_ORDER_WORDS_MAX];
      std::uint32_t na = 0, nb = 0;
      ASSERT_TRUE(getParamOrderWords(state_, a, wa, &na));
      ASSERT_TRUE(getParamOrderWords(state_, b, wb, &nb));
      ASSERT_EQ(na, nb);
      int expected = 0;
      for (std::uint32_t k = 0; k < na && expected == 0; ++k)
        if (wa[k] != wb[k]) expected = static_cast<std::int32_t>(wa[k]) < static_cast<std::int32_t>(wb[k]) ? -1 : 1;
      const int order = compareInstructionParams(state_, a, b);
      EXPECT_EQ(expected, order < 0 ? -1 : (order > 0 ? 1 : 0)) << "round " << round;
    }
  }
  std::uint32_t words[PARAM_ORDER_WORDS_MAX];
  std::uint32_t count = 0;
  EXPECT_TRUE(getParamOrderWords(state_, build("124 t1 = t2, t3"), words, &count));  // class 0: none
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(getParamOrderWords(state_, build("6 t1 = t2, t3"), words, &count));  // class 1: by source count
}

TEST_F(HwParamClassesTest, ClassRequirementsAndRefusals) {
  HwInstruction* inst = createInstruction(state_);
  EXPECT_BACKEND_INTERNAL_ERROR(setOpcodeWithDestinations(state_, inst, 26, 4));
  HwInstruction* other = createInstruction(state_);
  EXPECT_BACKEND_INTERNAL_ERROR(setOpcodeWithDestinations(state_, other, 52, 1));
  HwInstruction* five = build("26 t1, t2, t3, t4, t5 = t6, t7, t8, v, v");
  // Class 2 init turned every destination into one that writes nothing before the
  // builder wrote them; class 16 does the same for destination 1 and source 3.
  EXPECT_EQ(dumpInstruction(build("52 t1, t2 = t3, t4, t5")), "52 t1, t2 = t3, t4, t5, v");
  setOpcodeWithDestinations(state_, five, 26, 5);  // the same opcode again: init runs anew
  EXPECT_EQ(dumpInstruction(five), "26 _, _, _, _, _ = t6, t7, t8, v, v");

  HwInstruction* call = build("107");
  HwInstruction* special = build("255 t1 = t2");
  HwInstruction* order = build("49 = t1, t2");
  EXPECT_BACKEND_INTERNAL_ERROR(compareInstructionParams(state_, call, call));
  EXPECT_BACKEND_INTERNAL_ERROR(compareInstructionParams(state_, special, special));
  EXPECT_BACKEND_INTERNAL_ERROR(compareInstructionParams(state_, order, order));
  HwInstruction* none = createInstruction(state_);
  EXPECT_BACKEND_INTERNAL_ERROR(HW_OPCODE_CLASS_OPS[35].init(state_, none));
  EXPECT_BACKEND_INTERNAL_ERROR(HW_OPCODE_CLASS_OPS[35].compare(state_, none, none));
}

TEST_F(HwParamClassesTest, AValueInTheParamsWordIsNoBlock) {
  HwInstruction* inst = build("249 t1 = t2");
  EXPECT_EQ(inst->params, nullptr);
  HwInstruction* other = build("249 t1 = t2");
  inst->params = reinterpret_cast<void*>(std::uintptr_t{5});
  EXPECT_EQ(compareInstructionParams(state_, inst, other), 5);
  setOpcode(state_, inst, 6);  // the next class makes a block of its own
  EXPECT_EQ(dumpInstruction(inst, true), "6 t1 = t2, - {}");
  freeInstruction(state_, inst);
}

TEST_F(HwParamClassesTest, CallsCountInTheirBlockAndList) {
  HwFunction caller{};
  caller.name = "main";
  caller.owner = &caller;
  HwFunction callee{};
  callee.name = "f";
  callee.owner = &callee;
  HwBlock block{};
  block.function = &caller;
  HwInstruction* call = createInstruction(state_);
  call->block = &block;
  setOpcode(state_, call, 107);
  EXPECT_EQ(block.blockCallCount, 1u);
  EXPECT_EQ(caller.callCount, 1u);
  setCallee(state_, call, &callee);
  HwInstruction* clone = cloneInstruction(state_, call);
  EXPECT_EQ(block.blockCallCount, 1u);  // the clone is in no block
  EXPECT_EQ(callee.calls, clone);
  call->block = nullptr;
  freeInstruction(state_, call);
  EXPECT_EQ(block.blockCallCount, 0u);
  EXPECT_EQ(caller.callCount, 0u);
  EXPECT_EQ(callee.calls, clone);
  freeInstruction(state_, clone);
  EXPECT_EQ(callee.calls, nullptr);  // a named callee stays
}

TEST_F(HwParamClassesTest, JoinsListedPerBlock) {
  HwBlock block{};
  HwInstruction* first = createInstruction(state_);
  first->block = &block;
  setOpcode(state_, first, 3);
  HwInstruction* second = createInstruction(state_);
  second->block = &block;
  setOpcode(state_, second, 3);
  ASSERT_NE(block.joinHead, nullptr);
  EXPECT_EQ(block.joinHead->owner, first);
  EXPECT_EQ(block.joinTail->owner, second);
  setOpcode(state_, first, 1);  // the join leaves the block's list with its class
  EXPECT_EQ(block.joinHead->owner, second);
  EXPECT_EQ(block.joinHead->previous, nullptr);
  EXPECT_MACHINE_VALID(state_);
  second->block = first->block = nullptr;
}

TEST_F(HwParamClassesTest, LayoutRows) {
  HwInstruction* wide = build("186 t1, t2 = t3");
  std::uint32_t* w = paramWords(wide);
  struct Case {
    std::uint32_t w29, w30, w32, w34, word1, word2;
  } cases[] = {{0, 3, 0, 0, 1, 0}, {1, 3, 13, 1, 1, 1}, {0, 15, 1, 2, 0, 0}, {1, 0, 8, 0, 0, 1}};
  for (const Case& c : cases) {
    w[29] = c.w29;
    w[30] = c.w30;
    w[32] = c.w32;
    w[34] = c.w34;
    EXPECT_EQ(getLayoutRowWord1(state_, wide), c.word1);
    EXPECT_EQ(getLayoutRowWord2(state_, wide), c.word2);
  }
  w[34] = 5;
  EXPECT_BACKEND_INTERNAL_ERROR(getLayoutRowWord1(state_, wide));
  w[34] = 0;
  w[30] = 20;
  EXPECT_BACKEND_INTERNAL_ERROR(getLayoutRowWord1(state_, wide));
  EXPECT_BACKEND_INTERNAL_ERROR(getLayoutRowWord2(state_, build("171 t1 = t2")));
}

}  // namespace
}  // namespace vorna

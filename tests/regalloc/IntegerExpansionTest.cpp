// Integer multiply expansion, checked by running the inserted steps, and the memory
// access builders.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "regalloc/IntegerExpansion.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using testing::dumpInstruction;

// Checks the multiply expansion by value and the memory access builders by their dumped text. The
// expansion puts its steps before an anchor instruction in a hand-made block; `multiply()` seeds
// t1 and t2 and expands, then `run()` interprets the block up to the anchor and leaves the low
// word in t10 and the high word in t11. `multiply()` does not empty the block, so a test that
// wants only new steps must first make the anchor the block's head again.
class IntegerExpansionTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    build = testing::MachineBuilder(state_);
    // Keeps new temporaries clear of the t1, t2, t10, t11, t90 and t91 named by hand, and fixes
    // the numbers that the expected dumps spell out.
    state_->temporaryCount = 100;  // new temporaries from 100 on
    anchor_ = build("2 t90 = t91");
    anchor_->block = &block_;
    block_.firstInstruction = block_.lastInstruction = anchor_;
  }

  // Walks past the inserted steps to the end of the block, so the anchor's own line closes the
  // text.
  std::string blockText() {
    std::string out;
    for (HwInstruction* i = block_.firstInstruction; i; i = i->blockNext) out.append(dumpInstruction(i, true)).append("\n");
    return out;
  }

  // An immediate carries its value in the register number. A temporary that nothing has written
  // makes `at()` throw, and other register types read as 0, so an unused carry input adds nothing.
  std::uint32_t read(const HwInstruction* inst, std::uint32_t i) {
    const HwArgument& a = inst->sources[i];
    if (a.registerType == REG_IMMEDIATE) return a.registerNumber;
    if (a.registerType == REG_TEMPORARY) return values_.at(a.registerNumber);
    return 0;
  }

  // Runs the inserted steps: opcode 52 adds a 16 x 16-bit product (halves chosen by the
  // component selectors, signed with word 1) to source 2 and the carry input, giving the
  // carry of the 32-bit sum in destination 1; 103 adds, 98 shifts left, 57 joins two low
  // halves, 134 mode 5 selects by sign, 104 copies.
  void run() {
    // Predicates are not evaluated: a predicated step runs as if its condition held. A failed
    // ASSERT_EQ or FAIL below leaves only this function, not the calling test.
    for (HwInstruction* i = block_.firstInstruction; i != anchor_; i = i->blockNext) {
      const std::uint32_t* p = paramWords(i);
      std::uint64_t result = 0, carry = 0;
      switch (i->opcode) {
        case 52: {
          auto half = [&](std::uint32_t s) {
            const std::uint32_t v = read(i, s);
            return getSourceComponent(state_, i, s) == 2 ? v >> 16 : v & 0xFFFF;
          };
          const std::uint32_t x = half(0), y = half(1);
          // The halves 0xFFFF and 0xFFFF give 0xFFFE0001 unsigned, but 1 when signed, as -1 times
          // -1.
          const std::uint32_t product =
              p[1] ? static_cast<std::uint32_t>(std::int32_t(std::int16_t(x)) * std::int32_t(std::int16_t(y))) : x * y;
          const std::uint32_t addend = getSourceComponent(state_, i, 2) == 2 ? read(i, 2) >> 16 : read(i, 2);
          // Summed in 64 bits so that the carry survives: 0xFFFE0001 + 0xFFFFFFFF is 0x1FFFE0000,
          // which leaves 0xFFFE0000 with carry 1.
          const std::uint64_t sum = std::uint64_t{product} + addend + read(i, 3);
          result = static_cast<std::uint32_t>(sum);
          carry = sum >> 32;
          break;
        }
        case 103: result = read(i, 0) + read(i, 1); break;
        case 98: result = read(i, 0) << read(i, 1); break;
        case 57: result = (read(i, 1) & 0xFFFF) << 16 | (read(i, 0) & 0xFFFF); break;
        case 134: ASSERT_EQ(p[0], 5u); result = std::int32_t(read(i, 0)) < 0 ? read(i, 1) : read(i, 2); break;
        case 104: result = read(i, 0); break;
        default: FAIL() << "unexpected " << dumpInstruction(i);
      }
      // Stored only after the sources have been read, so a step may overwrite one of its own
      // inputs.
      values_[i->destinations[0].registerNumber] = static_cast<std::uint32_t>(result);
      if (i->destinationCount > 1 && i->destinations[1].registerType == REG_TEMPORARY)
        values_[i->destinations[1].registerNumber] = static_cast<std::uint32_t>(carry);
    }
  }

  void multiply(std::uint32_t a, std::uint32_t b, bool isSigned, bool plusOne = false) {
    values_.clear();
    values_[1] = a;
    values_[2] = b;
    HwArgument low = build.argument("t10"), high = build.argument("t11");
    HwArgument x = build.argument("t1"), y = build.argument("t2");
    (plusOne ? expandIntegerMultiplyPlusOne : expandIntegerMultiply)(state_, &block_, anchor_, &low, &high, 5, true,
                                                                     &x, &y, isSigned);
    run();
  }

  HwBlock block_{};
  HwInstruction* anchor_ = nullptr;
  // Temporary number to current value; holds just the two factors and what the steps have written
  // since the last `multiply()`.
  std::map<std::uint32_t, std::uint32_t> values_;
  testing::MachineBuilder build{nullptr};
};

// The cases include 0x1FFFF squared, 0x3FFFC0001, whose high word is 3, and 0x80000000 times 2,
// whose low word is 0 and high word 1.
TEST_F(IntegerExpansionTest, ProductsRunAsExpected) {
  struct Case {
    std::uint32_t a, b;
    bool isSigned;
  } cases[] = {
      {0xFFFFFFFF, 0xFFFFFFFF, false}, {0xFFFFFFFF, 0xFFFFFFFF, true}, {0x12345678, 0x9ABCDEF0, false},
      {0x0001FFFF, 0x0001FFFF, false}, {7, 6, true}, {0, 0xFFFFFFFF, false}, {0x80000000, 2, false},
  };
  for (const Case& c : cases) {
    const std::uint64_t product = std::uint64_t{c.a} * c.b;
    // Going through int32 first extends the sign: 0xFFFFFFFF becomes -1, where a direct cast to
    // int64 would give 4294967295.
    const std::uint64_t signedProduct = static_cast<std::uint64_t>(std::int64_t(std::int32_t(c.a)) * std::int32_t(c.b));
    const std::uint64_t expected = c.isSigned ? signedProduct : product;
    multiply(c.a, c.b, c.isSigned);
    EXPECT_EQ(values_.at(10), static_cast<std::uint32_t>(expected)) << std::hex << c.a << " * " << c.b;
    EXPECT_EQ(values_.at(11), static_cast<std::uint32_t>(expected >> 32)) << std::hex << c.a << " * " << c.b;
    // The plain expansion is still in the block, so it runs again first; the new steps then
    // overwrite t10 and t11.
    multiply(c.a, c.b, c.isSigned, true);
    EXPECT_EQ(values_.at(10), static_cast<std::uint32_t>(expected + 1)) << std::hex << c.a << " * " << c.b << " + 1";
    EXPECT_EQ(values_.at(11), static_cast<std::uint32_t>((expected + 1) >> 32)) << std::hex << c.a << " * " << c.b;
    // Unlinks the steps of this case from both sides; the block's last instruction is still the
    // anchor, as steps only go before it.
    block_.firstInstruction = anchor_;
    anchor_->blockPrevious = nullptr;
  }
  multiply(0xFFFFFFFF, 0xFFFFFFFF, false);
  EXPECT_EQ(values_.at(11), 0xFFFFFFFEu);
}

TEST_F(IntegerExpansionTest, ShapeAndPredicates) {
  HwArgument x = build.argument("t1"), y = build.argument("t2"), low = build.argument("t10");
  expandIntegerMultiply(state_, &block_, anchor_, nullptr, nullptr, 5, false, &x, &y, false);
  // With neither destination the three partial products are still built.
  EXPECT_EQ(blockText(),
            "52 t101, _ = t1, t2, #0, v {w0=41}\n"
            "52 t100, _ = t1, t2, t101, v {w0=39 w2=2 w4=2}\n"
            "52 t102, _ = t1, t2, t100, v {w0=41 w3=2}\n"
            "2 t90 = t91 {}\n");
  block_.firstInstruction = anchor_;
  anchor_->blockPrevious = nullptr;
  // The temporary count is not reset, so numbering goes on after t102. The returned instruction is
  // the one that writes t10, and it alone carries the predicate.
  HwInstruction* last = expandIntegerMultiply(state_, &block_, anchor_, &low, nullptr, 5, true, &x, &y, false);
  EXPECT_EQ(dumpInstruction(last), "(!p5) 57 t10 = t104, t105");
  for (HwInstruction* i = block_.firstInstruction; i != last; i = i->blockNext) EXPECT_EQ(i->predicateCount, 0u);
}

TEST_F(IntegerExpansionTest, MemoryAccesses) {
  struct Case {
    const char* value;
    const char* store;
  } cases[] = {
      {"t3", "43 - = t1, #262145, t3 {w2=1 w5=1}"},
      {"t3:h", "39 - = t1, #131074, t3:h {w2=1 w5=1}"},
      {"r7.3", "43 - = t1, #262145, r7.3 {w2=1 w5=1}"},
  };
  HwArgument address = build.argument("t1");
  // Set to zero because the size enters the store's immediate, as the last store below shows.
  state_->scratchMemorySize = 0;
  for (const Case& c : cases) {
    HwArgument value = build.argument(c.value);
    EXPECT_EQ(dumpInstruction(appendMemoryStore(state_, &block_, &address, &value), true), c.store) << c.value;
  }
  HwArgument seven = build.argument("t3");
  // Format 7 must give the same opcode and immediate as the `:h` store above (131074 is 0x20002),
  // while format 10 has its own pair.
  seven.dataFormat = 7;
  HwInstruction* halfStore = appendMemoryStore(state_, &block_, &address, &seven);
  EXPECT_EQ(halfStore->opcode, 39u);
  EXPECT_EQ(halfStore->sources[1].registerNumber, 0x20002u);
  seven.dataFormat = 10;
  EXPECT_EQ(appendMemoryStore(state_, &block_, &address, &seven)->sources[1].registerNumber, 0x10004u);
  EXPECT_EQ(block_.lastInstruction->opcode, 35u);

  HwArgument destination = build.argument("t4:h");
  EXPECT_EQ(dumpInstruction(appendMemoryLoad(state_, &block_, &address, &destination), true),
            "33 t4:h = t1, #4, #0, #0, - {w2=1 w4=2 w6=1}");
  // Without feature word B bit 29 loads and stores carry the extra flag word.
  useCore(core_.featureWord0, core_.featureWord1 & ~(1u << 29));
  destination.dataFormat = 0;
  EXPECT_EQ(dumpInstruction(appendMemoryLoad(state_, &block_, &address, &destination), true),
            "33 t4 = t1, #4, #0, #0, - {w2=1 w4=4 w5=1 w6=1}");
  // The immediate grows by exactly this size: 262145 + 256 = 262401.
  state_->scratchMemorySize = 0x100;
  EXPECT_EQ(dumpInstruction(appendMemoryStore(state_, &block_, &address, &destination), true),
            "43 - = t1, #262401, t4 {w1=1 w2=1 w5=1}");
  // The last instruction appended so far is the store, opcode 43, so a load left behind by the
  // rejected request would show up as opcode 33.
  destination.dataFormat = 2;
  EXPECT_BACKEND_INTERNAL_ERROR(appendMemoryLoad(state_, &block_, &address, &destination));
  EXPECT_EQ(block_.lastInstruction->opcode, 43u);  // nothing appended for a packed value
}

}  // namespace
}  // namespace vorna

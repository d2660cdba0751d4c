// The derived words of the dual parameter block on the scalar core.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "machine/ScalarCoreFixture.h"
#include "vector/pairing/DualUnitFlags.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {
namespace {

using testing::dumpInstruction;

class DualUnitFlagsTest : public testing::ScalarCoreTest {
protected:
  // A dual reading t2, t3, t4 in its slots with the given selector words, and modifiers on
  // every slot so that emptied slots show their cleared words.
  HwInstruction* dualWith(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> words) {
    HwInstruction* dual = place("26 t1, _, _, _, _ = t2, t3, t4, v, v");
    for (const auto& [word, value] : words) dualWords(dual)[word] = value;
    for (std::uint32_t k = 0; k < DUAL_SLOT_COUNT; ++k) dualWords(dual)[DUAL_SLOT_MODIFIERS + 3 * k] = 1;
    return dual;
  }
};

TEST_F(DualUnitFlagsTest, DerivesUnitsSlotsAndInternalReads) {
  struct Case {
    const char* name;
    std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> words;
    const char* expected;
  };
  const Case cases[] = {
      // Unit 3 adds slots 1 and 2 into destination 0: slot 0 and both internal reads go.
      {"one result from unit 3", {{0, 3}, {5, 7}, {6, 8}},
       "26 t1, _, _, _, _ = v, t3, t4, v, v {w0=3 w5=7 w6=8 w17=1 w25=1 w28=1}"},
      // Unit 2 adds unit 4's product to internal register 0: units 2 and 4 run.
      {"adder reads a multiplier", {{13, 1}, {20, 1}, {1, 2}, {3, 4}, {4, 0}, {7, 6}, {8, 7}},
       "26 t1, _, _, _, _ = t2, t3, v, r7.0, v {w1=2 w3=4 w7=6 w8=7 w13=1 w14=1 w16=1 w18=1 w20=1 w22=1 w25=1}"},
      // Destination 0 straight from internal register 1; no unit runs, no slot stays.
      {"internal register 1 forwarded", {{0, 1}},
       "26 t1, _, _, _, _ = v, v, v, v, r7.1 {w0=1 w19=1}"},
      // Unit 5 reads slot 2 and internal register 1 for result 2; unit 3 reads unit 5.
      {"unit 5 with internal register 1", {{13, 1}, {21, 1}, {2, 3}, {5, 8}, {6, 5}, {9, 8}, {10, 1}},
       "26 t1, _, _, _, _ = v, v, t4, v, r7.1 {w2=3 w5=8 w6=5 w9=8 w10=1 w13=1 w15=1 w17=1 w19=1 w21=1 w28=1}"},
  };
  for (const Case& c : cases) {
    HwInstruction* dual = dualWith(c.words);
    recomputeDualUnitFlags(state_, dual);
    EXPECT_EQ(dumpInstruction(dual, true), c.expected) << c.name;
  }
}

TEST_F(DualUnitFlagsTest, StaleDerivedWordsAreRecomputed) {
  HwInstruction* dual = dualWith({{0, 2}, {3, 6}, {4, 7}, {14, 1}, {15, 1}, {18, 1}, {19, 1}});
  recomputeDualUnitFlags(state_, dual);
  EXPECT_EQ(dumpInstruction(dual, true), "26 t1, _, _, _, _ = t2, t3, v, v, v {w0=2 w3=6 w4=7 w16=1 w22=1 w25=1}");
}

TEST_F(DualUnitFlagsTest, SelectorsOutsideTheUnitCombinationsAreInternalErrors) {
  struct Case {
    const char* name;
    std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> words;
  };
  const Case cases[] = {
      {"unit 5 reading slots 1 and 0", {{13, 1}, {21, 1}, {2, 5}, {9, 7}, {10, 6}}},
      {"result 1 from unit 5", {{13, 1}, {20, 1}, {1, 5}}},
      {"result 2 from unit 4", {{13, 1}, {21, 1}, {2, 4}}},
      {"destination 0 from unit 4", {{0, 4}, {7, 6}, {8, 7}}},
      {"unit 3 reading slot 0 first", {{0, 3}, {5, 6}, {6, 8}}},
      {"unit 2 reading internal register 1", {{0, 2}, {3, 6}, {4, 1}}},
      {"unit 4 reading unit 5", {{0, 2}, {3, 4}, {4, 6}, {7, 5}, {8, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HwInstruction* dual = dualWith(c.words);
    EXPECT_BACKEND_INTERNAL_ERROR(recomputeDualUnitFlags(state_, dual));
  }
}

}  // namespace
}  // namespace vorna

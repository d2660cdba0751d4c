// Forwarding of 16-bit half conversions: each reader shape the forwarding rewrites, the
// readers that refuse (nothing changes then) and the internal errors.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "machine/ChainFixture.h"
#include "machine/HwPredicates.h"
#include "machineopt/half/HalfConversionForwarding.h"

namespace vorna {
namespace {

class HalfConversionForwardingTest : public testing::OneBlockChainTest {
protected:
  // "w0=2 f7" sets parameter words and instruction flag bits.
  static void setWords(HwInstruction* inst, const std::string& text) {
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
      if (item[0] == 'f') {
        inst->flags |= 1u << std::stoul(item.substr(1));
        continue;
      }
      if (item[0] == 'l') {
        inst->liveMasks[0] = static_cast<std::uint32_t>(std::stoul(item.substr(1)));
        continue;
      }
      const std::size_t eq = item.find('=');
      paramWords(inst)[std::stoul(item.substr(1, eq - 1))] = static_cast<std::uint32_t>(std::stoll(item.substr(eq + 1)));
    }
  }

  struct Line {
    const char* text;
    const char* words;
  };
  struct Case {
    std::vector<Line> lines;  // the first line is the conversion
    std::uint32_t result;
    const char* after;
  };
  // Each case starts from a fresh state: a temporary's chain keeps the format it was
  // first given, and new temporaries are numbered from t40 again.
  void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.lines.front().text);
      TearDown();
      SetUp();
      HwInstruction* conversion = nullptr;
      for (const Line& line : c.lines) {
        HwInstruction* inst = place(line.text);
        setWords(inst, line.words);
        if (conversion == nullptr) conversion = inst;
      }
      EXPECT_EQ(forwardConversionStep(state_, conversion, nullptr), c.result);
      EXPECT_EQ(instructions(), c.after);
    }
  }
};

TEST_F(HalfConversionForwardingTest, PacksAndUnpacksForwardIntoTheirReaders) {
  runCases({
      // The low half from the source's high half, read by an unpack: the unpack reads the
      // source's high half itself.
      {{{"82 t2.xy:h = t21:h, #0:h", "w0=2 l3"}, {"90 t3 = t2:h", ""}}, 1, "90 t3 = t21:h {w0=2}\n"},
      // An unpack read by the 32-bit form of a conversion: the conversion reads the half.
      {{{"90 t2 = t21:h", "w0=2"}, {"71 t3.x = t2", "w2=1"}}, 1, "70 t3.x = t21:h, - {w0=2 w2=1}\n"},
      // Two 16-bit ones in the low half, read by a 32-bit add: the add reads 1.0.
      {{{"82 t2.xy:h = r6.45:h, #0:h", "l3"}, {"6 t3 = t2:h, t4", ""}}, 1, "6 t3 = r6.52, t4\n"},
      // A reader no rule accepts: the test pass refuses and the unpack that would take the
      // value is left unchanged too.
      {{{"82 t2.xy:h = t21:h, #0:h", "w0=2 l3"}, {"90 t3 = t2:h", ""}, {"101 t4 = t2:h, t5", ""}}, 0,
       "82 t2:h.xy = t21:h, #0:h {w0=2}\n90 t3 = t2:h\n101 t4 = t2:h, t5\n"},
      // The high half from the source's low half, read by the high-half reader of an unpack.
      {{{"82 t2.zw:h = t21:h, #0:h", "l12"}, {"90 t3 = t2:h", "w0=2"}}, 1, "90 t3 = t21:h\n"},
  });
}

TEST_F(HalfConversionForwardingTest, ThirtyTwoBitValuesWidenSixteenBitReaders) {
  runCases({
      // Without free source forms a 16-bit add of the packed value becomes a 32-bit add into
      // a new temporary, packed back into the add's destination.
      // The half sources it keeps read their high half (selector 2); the forwarded 32-bit
      // value and the widened constant are read whole.
      {{{"83 t2.zw:h = t1, #0", "l12"}, {"137 t3.zw:h = t2:h, r6.45:h", "l12"}}, 1,
       "6 t40 = t1, r6.52\n83 t3:h.zw = t40, #0\n"},
      {{{"83 t2.zw:h = t1, #0", "l12"}, {"138 t3.zw:h = t5:h, t2:h", "l12"}}, 1,
       "8 t40 = t5:h, t1 {w2=2}\n83 t3:h.zw = t40, #0\n"},
      // A one-half operation reading the other half: it works in that half and an 82 moves
      // its result back.
      {{{"82 t2.xy:h = t21:h, #0:h", "w0=2 l3"}, {"16 t3.xy:h = t2:h", "f7 l3"}}, 1,
       "16 t40:h.zw = t21:h {w2=2}\n82 t3:h.xy = t40:h, #0:h {w0=2}\n"},
  });
}

TEST_F(HalfConversionForwardingTest, HalfSelectsForwardOnlyIntoTheirOwnChannel) {
  deleteAllInstructions(state_, block_);
  HwInstruction* select = place("76 t2.xy:h = t21:h, #0");
  setWords(select, "w0=1 w2=1 l3");
  HwInstruction* user = place("70 t3.z = t2:h");
  setWords(user, "w2=1");
  // The select reads component 1; the user writes channel 2.
  EXPECT_EQ(forwardHalfSelect(state_, select, nullptr, nullptr), 0u);
  EXPECT_EQ(instructions(), "76 t2:h.xy = t21:h, #0 {w0=1 w2=1}\n70 t3.z = t2:h, - {w2=1}\n");
  paramWords(select)[2] = 0;
  EXPECT_BACKEND_INTERNAL_ERROR(forwardHalfSelect(state_, select, nullptr, nullptr));
  EXPECT_BACKEND_INTERNAL_ERROR(forwardHalfOperation(state_, select, nullptr, nullptr));
  HwInstruction* wrong = place("91 t4 = t1");
  EXPECT_BACKEND_INTERNAL_ERROR(forwardConversionIntoUsers(state_, wrong, nullptr));
}

TEST_F(HalfConversionForwardingTest, WidenedHalfConstants) {
  deleteAllInstructions(state_, block_);
  HwInstruction* add = place("6 t3 = r6.45:h, r6.48:h");
  widenHalfConstantSource(state_, add, 0);
  widenHalfConstantSource(state_, add, 1);
  EXPECT_EQ(instructions(), "6 t3 = r6.52, r6.48\n");
  HwInstruction* other = place("6 t4 = r6.4, t1");
  EXPECT_BACKEND_INTERNAL_ERROR(widenHalfConstantSource(state_, other, 0));
}

}  // namespace
}  // namespace vorna

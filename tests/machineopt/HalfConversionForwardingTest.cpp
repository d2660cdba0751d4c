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
  void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.lines.front().text);
      deleteAllInstructions(state_, block_);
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

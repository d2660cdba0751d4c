// The operation patterns of dual instructions: the forms that place their operands by the
// slot layout have codes on the first layout and none on the second, which is why the
// matcher keeps to the pattern tables there.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "vector/pairing/DualOperationPattern.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {
namespace {

using Words = std::initializer_list<std::pair<std::uint32_t, std::uint32_t>>;

bool hasCode(Words set, std::uint32_t* pattern) {
  std::uint32_t w[DUAL_PARAMETER_WORD_COUNT] = {};
  for (const auto& [k, value] : set) w[k] = value;
  return findDualOperationPattern(w, pattern);
}

TEST(DualOperationPatternTest, LayoutFormsHaveCodesOnTheFirstLayoutOnly) {
  struct Case {
    const char* form;
    Words first;
    Words second;
    std::uint32_t firstPattern;
  };
  // Units 4, 5 and 2 in use (words 14 to 16) unless a form says otherwise.
  const Case cases[] = {
      {"a shared factor",
       {{0, 2}, {3, 4}, {4, 5}, {7, 6}, {8, 7}, {9, 6}, {10, 8}, {14, 1}, {15, 1}, {16, 1}},
       {{0, 2}, {3, 4}, {4, 5}, {7, 6}, {8, 8}, {9, 7}, {10, 8}, {14, 1}, {15, 1}, {16, 1}}, 0x200000},
      {"a square",
       {{0, 2}, {3, 4}, {4, 5}, {7, 7}, {8, 8}, {9, 6}, {10, 6}, {14, 1}, {15, 1}, {16, 1}},
       {{0, 2}, {3, 4}, {4, 5}, {7, 7}, {8, 6}, {9, 8}, {10, 8}, {14, 1}, {15, 1}, {16, 1}}, 0x208000},
      {"products of internal registers",
       {{0, 2}, {3, 4}, {4, 5}, {7, 7}, {8, 0}, {9, 6}, {10, 1}, {14, 1}, {15, 1}, {16, 1}},
       {{0, 2}, {3, 4}, {4, 5}, {7, 7}, {8, 0}, {9, 8}, {10, 1}, {14, 1}, {15, 1}, {16, 1}}, 0x20C000},
      {"a deferred multiply-add sum",
       {{13, 1}, {1, 2}, {2, 5}, {3, 4}, {4, 8}, {5, 1}, {7, 6}, {8, 7}, {9, 6}, {10, 8}, {14, 1}, {15, 1},
        {16, 1}, {20, 1}, {21, 1}},
       {{13, 1}, {1, 2}, {2, 5}, {3, 4}, {4, 6}, {5, 1}, {7, 6}, {8, 8}, {9, 7}, {10, 8}, {14, 1}, {15, 1},
        {16, 1}, {20, 1}, {21, 1}},
       0x2D0600},
      {"a finishing dual",
       {{13, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 8}, {5, 1}, {6, 0}, {7, 6}, {8, 7}, {9, 6}, {10, 8}, {14, 1},
        {15, 1}, {16, 1}, {17, 1}, {18, 1}, {19, 1}},
       {{13, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 6}, {5, 1}, {6, 0}, {7, 8}, {8, 7}, {9, 8}, {10, 8}, {14, 1},
        {15, 1}, {16, 1}, {17, 1}, {18, 1}, {19, 1}},
       0x10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    std::uint32_t pattern = 0;
    EXPECT_TRUE(hasCode(c.first, &pattern));
    EXPECT_EQ(pattern, c.firstPattern);
    EXPECT_FALSE(hasCode(c.second, &pattern));
  }
  // A negated read of internal register 0 by unit 2 has no code on either layout.
  std::uint32_t pattern = 0;
  EXPECT_FALSE(hasCode({{0, 2}, {3, 4}, {4, 0}, {11, 1}, {16, 1}}, &pattern));
}

}  // namespace
}  // namespace vorna

// The checklist of the placeholders still standing: every list under its heading with the
// right count, every row naming its owner, and none of them fires for the first programs.
#include <gtest/gtest.h>

#include <algorithm>

#include <regex>
#include <string>
#include <vector>

#include "driver/PlaceholderChecklist.h"
#include "support/CompileHarness.h"
#include "support/CountingAllocator.h"
#include "support/OutputStream.h"
#include "vorna/vorna.h"

namespace vorna {
namespace {

using testing::CompileHarness;
using testing::CompileResult;

class PlaceholderChecklistTest : public testing::RuntimeTest {};

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    EXPECT_NE(end, std::string_view::npos) << "the last line has no newline";
    if (end == std::string_view::npos) break;
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST_F(PlaceholderChecklistTest, EveryListIsHeadedAndEveryRowNamesItsOwner) {
  StringOutputStream out;
  const std::uint32_t total = printPlaceholderChecklist(out);
  const std::vector<std::string> lines = splitLines(out.str());
  ASSERT_FALSE(lines.empty());

  const std::regex heading(R"(([a-z -]+) \((\d+) placeholders\))");
  // A row is its text, then its owning work item (the encoder's rows then list opcodes).
  const std::regex row(R"(  \[ \] \S.* W\d\d(:.*)?)");
  std::vector<std::string> titles;
  std::uint32_t rows = 0;
  std::uint32_t expectedRows = 0;
  std::uint32_t listed = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::smatch match;
    if (std::regex_match(lines[i], match, heading)) {
      EXPECT_EQ(rows, expectedRows) << "before " << lines[i];
      titles.push_back(match[1]);
      expectedRows = static_cast<std::uint32_t>(std::stoul(match[2]));
      listed += expectedRows;
      rows = 0;
      continue;
    }
    EXPECT_TRUE(std::regex_match(lines[i], row)) << lines[i];
    ++rows;
  }
  EXPECT_EQ(rows, expectedRows);
  EXPECT_EQ(titles, (std::vector<std::string>{"optimisation pass list", "analyses",
                                              "node transform list", "code generator steps",
                                              "back-end pipeline and callees",
                                              "simplification steps", "table-driven expansions",
                                              "encoder formats", "conversion rules"}));
  EXPECT_EQ(lines.back(), "total " + std::to_string(listed));
  EXPECT_EQ(total, listed);
  // The expansion handlers the vector layer supplies are built, so none is listed.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "table-driven expansions (0 placeholders)"),
            lines.end());
}

// A placeholder that fires ends the compile in an internal error, so a clean binary shows
// that none of the rows the first programs pass through is a placeholder that fires.
TEST(PlaceholderChecklistCompileTest, NoneFiresForTheFirstPrograms) {
  for (const auto& [source, type] :
       {std::pair{"float4 main() : COLOR { return float4(1,0,0,1); }\n", VORNA_PROGRAM_FRAGMENT},
        std::pair{"float4 main(float4 p : POSITION) : POSITION { return p; }\n",
                  VORNA_PROGRAM_VERTEX}}) {
    CompileHarness harness;
    harness.options().programType = type;
    harness.options().optimizationLevel = 0;
    const CompileResult result = harness.compile(source);
    EXPECT_TRUE(result.lines().empty()) << source;
    EXPECT_FALSE(result.program.empty()) << source;
  }
}

}  // namespace
}  // namespace vorna

// The checklist of the placeholders still standing: every list under its heading with the
// right count, every row naming its owner, and none of them fires for the first programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

  std::vector<std::string> titles;
  std::uint32_t rows = 0;
  std::uint32_t expectedRows = 0;
  std::uint32_t listed = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    // A heading: "title (N placeholders)".
    const std::size_t open = line.rfind(" (");
    if (line.rfind("  ", 0) != 0 && open != std::string::npos &&
        line.size() > open + 2 && line.ends_with(" placeholders)")) {
      const std::string count = line.substr(open + 2, line.size() - open - 16);
      ASSERT_FALSE(count.empty()) << line;
      ASSERT_TRUE(std::all_of(count.begin(), count.end(),
                              [](unsigned char c) { return std::isdigit(c) != 0; }))
          << line;
      EXPECT_EQ(rows, expectedRows) << "before " << line;
      titles.push_back(line.substr(0, open));
      expectedRows = static_cast<std::uint32_t>(std::stoul(count));
      listed += expectedRows;
      rows = 0;
      continue;
    }
    // A row is its text, then its owning work item (the encoder's rows then list opcodes).
    EXPECT_TRUE(line.rfind("  [ ] ", 0) == 0 && line.size() > 6 && line[6] != ' ') << line;
    const std::string owned = line.substr(0, line.find(':'));
    const std::size_t item = owned.rfind(" W");
    EXPECT_TRUE(item != std::string::npos && owned.size() == item + 4 &&
                std::isdigit(static_cast<unsigned char>(owned[item + 2])) &&
                std::isdigit(static_cast<unsigned char>(owned[item + 3])))
        << line;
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

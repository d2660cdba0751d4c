// The rows of the target passes in the pass registry: those of the discard, derivative,
// branch, buffer-write and texture-read legalisations, and the level-gated rewrites, are
// real passes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "passes/PassFactories.h"

namespace vorna {
namespace {

TEST(TargetPassRowsTest, TheLegalisationRowsAreBuilt) {
  std::string built;
  for (std::uint32_t i = 0; i < getPassFactoryRecordCount(); ++i) {
    const PassFactoryRecord& row = getPassFactoryRecords()[i];
    if (std::strcmp(row.owner, "W58") != 0) continue;
    EXPECT_TRUE(row.built) << row.passName;
    built.append(row.passName).append(";");
  }
  EXPECT_EQ(built, "legalize texture loads;legalize killc;kest legalize derivatives;"
                   "kest classify branches;kest legalize memory stores;");
}

TEST(TargetPassRowsTest, TheLevelGatedRewriteRowsAreBuilt) {
  std::string built;
  for (std::uint32_t i = 0; i < getPassFactoryRecordCount(); ++i) {
    const PassFactoryRecord& row = getPassFactoryRecords()[i];
    if (std::strcmp(row.owner, "W76") != 0) continue;
    EXPECT_TRUE(row.built) << row.passName;
    built.append(row.passName).append(";");
  }
  EXPECT_EQ(built, "insert expression barriers;cleanup expression barriers;"
                   "demote index computation;reduce operation vector width;"
                   "promote fp16 to fp32 ;select normalized packs;");
}

}  // namespace
}  // namespace vorna

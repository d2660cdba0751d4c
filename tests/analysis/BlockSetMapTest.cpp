// Dominance frontiers, post-dominance frontiers and control dependence of small graphs.
#include <gtest/gtest.h>

#include "analysis/BlockSetMap.h"
#include "CfgFixture.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::CfgTest;

class BlockSetMapTest : public CfgTest {};

TEST_F(BlockSetMapTest, FrontiersAndControlDependence) {
  // Maps print in ascending value id order; the last block of each graph has the lowest id.
  struct Case {
    const char* title;
    const char* cfg;
    const char* frontier;
    const char* postFrontier;
    const char* controlDependence;
  };
  const Case cases[] = {
      {"single block", "B", "B:{}", "B:{}", ""},
      {"diamond", "E>T,F T>J F>J J>X X", "X:{} E:{} T:{J} F:{J} J:{}",
       "X:{} E:{} T:{E} F:{E} J:{}", "E:{T,F}"},
      {"if without else", "E>T,J T>J J>X X", "X:{} E:{} T:{J} J:{}", "X:{} E:{} T:{E} J:{}",
       "E:{T}"},
      {"loop: a header is in its own frontier and control dependent on itself",
       "E>H H>B,X B>H X", "X:{} E:{} H:{H} B:{H}", "X:{} E:{} H:{H} B:{H}", "H:{H,B}"},
      {"nested diamonds", "E>A,F A>B,C B>D C>D D>J F>J J>X X",
       "X:{} E:{} A:{J} B:{D} C:{D} D:{J} F:{J} J:{}",
       "X:{} E:{} A:{E} B:{A} C:{A} D:{E} F:{E} J:{}", "E:{A,D,F} A:{B,C}"},
      // The exit cannot be reached from L, which stays outside the post-dominator tree; the
      // branch into it still controls it.
      {"endless loop", "A>L,Y L>L Y", "Y:{} A:{} L:{L}", "Y:{} A:{} L:{A}", "A:{L}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    blocks_.clear();
    IrFunction* function = makeCfg(c.cfg, c.title);
    DominatorInfoRef tree = DominatorInfo::initForFunction(*function, false);
    EXPECT_EQ(printedMap(*BlockSetMap::initDominanceFrontier(tree, false)), c.frontier);
    DominatorInfoRef post = DominatorInfo::initForFunction(*function, true);
    EXPECT_EQ(printedMap(*BlockSetMap::initDominanceFrontier(post, true)), c.postFrontier);
    BlockSetMapRef dependence = computeControlDependence(*function);
    EXPECT_EQ(dependence->getRefCount(), 1u);
    EXPECT_EQ(printedMap(*dependence), c.controlDependence);
  }
}

TEST_F(BlockSetMapTest, InversionAndLookup) {
  IrFunction* function = makeCfg("E>T,F T>J F>J J>X X");
  DominatorInfoRef tree = DominatorInfo::initForFunction(*function, false);
  BlockSetMapRef frontier = BlockSetMap::initDominanceFrontier(tree, false);
  // Empty sets leave no entry behind.
  BlockSetMapRef inverted = invertBlockSetMap(*frontier);
  EXPECT_EQ(printedMap(*inverted), "J:{T,F}");
  EXPECT_EQ(names(inverted->getBlockSet(block("J"))), "T,F");
  EXPECT_EQ(printedMap(*frontier), "X:{} E:{} T:{J} F:{J} J:{}");
  EXPECT_TRUE(frontier->getBlockSet(block("E")).empty());
  EXPECT_FALSE(inverted->hasEntry(block("E")));
  EXPECT_INTERNAL_ERROR(inverted->getBlockSet(block("E")));
}

}  // namespace
}  // namespace vorna

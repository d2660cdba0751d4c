// Splitting of 16-bit half webs: webs that are cheaper in the 32-bit form are split into
// one 32-bit temporary per half, the others are left packed.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "machine/ChainFixture.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machineopt/half/HalfConversionRewrites.h"

namespace vorna {
namespace {

class HalfConversionRewritesTest : public testing::OneBlockChainTest {
protected:
  // A line may end in options after " @": "c2" reads source 0 at component 2, "f7" marks a
  // single-source operation that works on one half, "L12" sets
  // the live mask, "k:t3:h" keeps t3 as the preserved source.
  void placeLines(const std::vector<const char*>& lines) {
    for (const char* line : lines) {
      std::string text = line;
      std::string options;
      if (const std::size_t at = text.find(" @"); at != std::string::npos) {
        options = text.substr(at + 2);
        text.resize(at);
      }
      HwInstruction* inst = place(text.c_str());
      std::istringstream words(options);
      for (std::string word; words >> word;) {
        if (word == "c2") setSourceComponent(state_, inst, 0, 2);
        else if (word == "f7") inst->flags |= INST_FLAG7;
        else if (word[0] == 'L') inst->liveMasks[0] = static_cast<std::uint32_t>(std::stoul(word.substr(1)));
        else if (word.rfind("k:", 0) == 0) {
          const HwArgument kept = build.argument(word.substr(2).c_str());
          setPreservedSource(state_, inst, 0, &kept);
        }
      }
    }
  }
  // Each call in a fresh state, so that new temporaries are numbered from t40.
  std::string rewrite(const std::vector<const char*>& lines) {
    TearDown();
    SetUp();
    placeLines(lines);
    runHalfConversionRewrites(state_);
    return instructions();
  }
};

// Two packs feed a 16-bit multiply whose halves are unpacked: five instructions whose
// 32-bit form costs two.
const std::vector<const char*> PRODUCT_WEB = {"83 t2:h = t10, t11", "83 t3:h = t12, t13", "138 t4:h = t2:h, t3:h",
                                              "90 t5 = t4:h", "90 t6 = t4:h @c2", "6 r1.7 = t5, t6"};

TEST_F(HalfConversionRewritesTest, WebsCheaperInThirtyTwoBitsAreSplit) {
  EXPECT_EQ(rewrite(PRODUCT_WEB), "8 t40 = t10, t12\n8 t41 = t11, t13\n6 r1.7 = t40, t41\n");
  // A pack of 16-bit ones into the high half: the split half reads 1.0.
  EXPECT_EQ(rewrite({"82 t2.zw:h = r6.45:h, #0:h @L12", "90 t5 = t2:h @c2", "6 r1.7 = t5, t6"}),
            "6 r1.7 = r6.52, t6\n");
}

TEST_F(HalfConversionRewritesTest, WebsNoCheaperStayPacked) {
  // Both halves stay live and nothing unpacks them: nothing to gain.
  const std::vector<const char*> packed = {"83 t2:h = t10, t11", "138 t4:h = t2:h, t2:h", "6 r1.7 = t4:h, t4:h"};
  EXPECT_EQ(rewrite(packed), "83 t2:h = t10, t11\n138 t4:h = t2:h, t2:h\n6 r1.7 = t4:h, t4:h\n");
  // Under the program-constant option a pack of constants is left to the constant handling.
  const std::vector<const char*> constants = {"83 t2:h = #1, #2", "90 t5 = t2:h", "90 t6 = t2:h @c2",
                                              "6 r1.7 = t5, t6"};
  TearDown();
  SetUp();
  state_->optionBits |= 1u << 8;
  placeLines(constants);
  runHalfConversionRewrites(state_);
  EXPECT_EQ(instructions(), "83 t2:h = #1, #2\n90 t5 = t2:h\n90 t6 = t2:h {w0=2}\n6 r1.7 = t5, t6\n");
  EXPECT_EQ(rewrite(constants), "6 r1.7 = #1, #2\n");
}

TEST_F(HalfConversionRewritesTest, ReadersNoRuleAcceptsKeepARebuiltPack) {
  // t2 is also read by an and, which no rule rewrites: the pack is rebuilt from the halves
  // (whose moves the copy propagation reads through), and the products read it packed.
  std::vector<const char*> lines = PRODUCT_WEB;
  lines.push_back("101 r1.8 = t2:h, t9");
  EXPECT_EQ(rewrite(lines), "83 t2:h = t10, t11\n8 t40 = t2:h, t12\n8 t41 = t2:h, t13 {w2=2}\n6 r1.7 = t40, t41\n"
                            "101 r1.8 = t2:h, t9\n");
  // The unpacks of a member whose uses stay packed are no gain: three instructions cost
  // three, and the web stays whole.
  lines = PRODUCT_WEB;
  lines.push_back("101 r1.8 = t4:h, t9");
  EXPECT_EQ(rewrite(lines), "83 t2:h = t10, t11\n83 t3:h = t12, t13\n138 t4:h = t2:h, t3:h\n90 t5 = t4:h\n"
                            "90 t6 = t4:h {w0=2}\n6 r1.7 = t5, t6\n101 r1.8 = t4:h, t9\n");
}

// Each kind of member and boundary reader in its 32-bit form, after the moves the split
// makes have been read through.
TEST_F(HalfConversionRewritesTest, MembersTakeTheirThirtyTwoBitForms) {
  struct Case {
    const char* what;
    std::vector<const char*> lines;
    const char* after;
  };
  const std::vector<Case> cases = {
      {"two one-half packs of one register, the second keeping the first",
       {"83 t2.xy:h = t10, #0 @L3", "83 t3.zw:h = t11, #0 @L15 k:t2:h", "138 t4:h = t3:h, t3:h", "90 t5 = t4:h",
        "90 t6 = t4:h @c2", "6 r1.7 = t5, t6"},
       "8 t40 = t10, t10\n8 t41 = t11, t11\n6 r1.7 = t40, t41\n"},
      {"an 82 moving the high half of a product into a low half",
       {"83 t2:h = t10, t11", "138 t4:h = t2:h, t2:h", "82 t7.xy:h = t4:h, #0:h @L3 c2", "90 t5 = t7:h",
        "90 t6 = t4:h", "6 r1.7 = t5, t6"},
       "8 t40 = t10, t10\n8 t41 = t11, t11\n6 r1.7 = t41, t40\n"},
      {"a conversion reading the high half becomes its 32-bit form",
       {"83 t2:h = t10, t11", "83 t3:h = t12, t13", "138 t4:h = t2:h, t3:h", "90 t5 = t4:h", "90 t8 = t4:h @c2",
        "70 t6.x = t4:h @c2", "6 r1.7 = t5, t6", "6 r1.8 = t8, t6"},
       "8 t40 = t10, t12\n8 t41 = t11, t13\n71 t6.x = t41, -\n6 r1.7 = t40, t6\n6 r1.8 = t41, t6\n"},
      {"a single-source operation on one half",
       {"83 t2:h = t10, t11", "83 t3:h = t12, t13", "138 t4:h = t2:h, t3:h", "90 t5 = t4:h", "90 t8 = t4:h @c2",
        "18 t6.xy:h = t4:h @c2 L3 f7", "90 t9 = t6:h", "6 r1.7 = t5, t9", "6 r1.8 = t8, t9"},
       "8 t40 = t10, t12\n8 t41 = t11, t13\n18 t46 = t41\n6 r1.7 = t40, t46\n6 r1.8 = t41, t46\n"},
      {"a packed operand outside the web is read at the half it serves",
       {"83 t2:h = t10, t11", "138 t4:h = t2:h, t12:h", "90 t5 = t4:h", "90 t6 = t4:h @c2", "6 r1.7 = t5, t6"},
       "8 t40 = t10, t12:h\n8 t41 = t11, t12:h {w5=2}\n6 r1.7 = t40, t41\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rewrite(c.lines), c.after);
  }
}

}  // namespace
}  // namespace vorna

// Swizzle support by opcode: classes and lists per source, the encodable form a check
// stores, and the whole-instruction checks with their special opcodes.
#include <gtest/gtest.h>

#include "VectorTestKit.h"
#include "machine/vector/SwizzleSupport.h"

namespace vorna {
namespace {

using testing::sw;
using testing::swizzleText;

constexpr const char* SOURCES_2 = "t2, v, v, v, v, t3, v, v, v, v";
constexpr const char* SOURCES_3 = "t2, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v";

// An instruction's text from its head and its sources. Built by appending: GCC 12 warns
// falsely (-Warray-bounds) about std::string("...") + sources.
std::string instructionText(const char* head, const char* sources) {
  std::string text = head;
  text += sources;
  return text;
}

class SwizzleSupportTest : public testing::VectorTest {
protected:
  // "ok yzww" when the swizzle is accepted and yzww is stored, "no" when refused.
  std::string find(const HwInstruction* inst, std::uint32_t opcode, std::uint32_t k, const char* swizzle,
                   ChannelMask mask) {
    Swizzle out = 0xABC;
    if (!findSupportedSwizzle(state_, inst, opcode, k, sw(swizzle), mask, &out))
      return out == 0xABC ? "no" : "no, but stored";
    return "ok " + swizzleText(out);
  }

  HwInstruction* opcode186(std::uint32_t word27, std::uint32_t word28) {
    HwInstruction* inst = build("186 t1 = t2, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v, t5, v, v, v, v");
    paramWords(inst)[VP_TABLE_CHOICE_1] = word27;
    paramWords(inst)[VP_TABLE_CHOICE_2] = word28;
    return inst;
  }

  // Opcode 183 with four destinations in the replicated form over the inner opcode.
  HwInstruction* replicated(std::uint32_t inner, const char* s0, const char* s1) {
    HwInstruction* inst = vec(instructionText("183 t1.x, t2.x, t3.x, t4.x = ", SOURCES_2), {s0, s1});
    paramWords(inst)[VP_INNER_OPCODE] = inner;
    paramWords(inst)[VP_FORM] = 1;
    return inst;
  }
};

TEST_F(SwizzleSupportTest, FindSupportedSwizzle) {
  HwInstruction* add = build(instructionText("153 t1 = ", SOURCES_2));
  HwInstruction* move = build("150 t1 = t2");
  struct Case {
    const HwInstruction* inst;
    std::uint32_t opcode, k;
    const char* swizzle;
    ChannelMask mask;
    const char* expected;
  } cases[] = {
      {add, 153, 1, "yzwx", 0xF, "no"},        // no entry of set A
      {add, 153, 1, "yzwx", 0x7, "ok yzww"},   // the sixth entry of set A, stored whole
      {add, 153, 0, "x1z0", 0xF, "ok x1z0"},   // any swizzle, unmasked channels kept
      {add, 153, 0, "x1z0", 0x1, "ok x1z0"},
      {move, 150, 0, "xyz1", 0x7, "ok xyzx"},  // channel w cleared
      {move, 150, 0, "xyz1", 0xF, "no"},
      {add, 153, 1, "zwzw", 0x0, "ok xxxx"},   // an empty mask takes the first entry
      {add, 152, 1, "zwxy", 0xF, "ok zwxy"},   // set B after set A
      {add, 152, 1, "xyz1", 0xF, "ok xyz1"},
      {add, 152, 1, "xyzw", 0x3, "ok xyzw"},   // the first match in A wins over B's xyzx
      {add, 151, 0, "yzxw", 0xF, "ok yzxw"},   // list I
      {add, 151, 1, "yzxw", 0xF, "no"},        // list K
      {add, 151, 2, "xzww", 0xF, "ok xzww"},   // list J
      {add, 158, 3, "xyzw", 0xF, "ok xyzw"},   // identity on every source
      {add, 158, 0, "xyzx", 0x7, "ok xyzw"},
      {add, 158, 0, "yxzw", 0x1, "no"},
      {add, 183, 1, "xxxx", 0xF, "ok xxxx"},   // splat or identity
      {add, 183, 1, "yyyy", 0xF, "no"},
      {add, 169, 1, "yzwy", 0xF, "no"},        // list E: the fourth channel is x
      {add, 169, 1, "yzwy", 0x7, "ok yzwx"},
      {add, 154, 0, "x10x", 0x7, "ok x10x"},   // set F after set E
      {add, 167, 3, "xyzw", 0xF, "ok xyzw"},
      {add, 173, 0, "xyzw", 0xF, "ok xyzw"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find(c.inst, c.opcode, c.k, c.swizzle, c.mask), c.expected)
        << c.opcode << " source " << c.k << " " << c.swizzle << " mask " << c.mask;
}

TEST_F(SwizzleSupportTest, SourcesAnOpcodeDoesNotHaveAreInternalErrors) {
  HwInstruction* add = build(instructionText("153 t1 = ", SOURCES_2));
  struct Case {
    std::uint32_t opcode, k;
  } cases[] = {{153, 2}, {151, 3}, {166, 2}, {176, 0}, {190, 0}, {193, 1}, {206, 0}, {217, 0},
               {149, 0}, {222, 0}, {234, 0}, {254, 0}, {150, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.opcode) + " source " + std::to_string(c.k));
    EXPECT_BACKEND_INTERNAL_ERROR(findSupportedSwizzle(state_, add, c.opcode, c.k, SWIZZLE_XYZW, 0xF, nullptr));
  }
  const SwizzleList* list = nullptr;
  EXPECT_EQ(getSourceSwizzleClass(state_, add, 150, 3, &list), SWIZZLE_CLASS_NO_CONSTANTS);
  EXPECT_EQ(getSourceSwizzleClass(state_, add, 166, 0, &list), SWIZZLE_CLASS_ANY);
  EXPECT_EQ(getSourceSwizzleClass(state_, add, 154, 2, &list), SWIZZLE_CLASS_LISTED);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->groupCount, 2u);  // E, F
  EXPECT_EQ(list->groups[0].count, 16u);
  EXPECT_EQ(list->groups[1].count, 10u);
  EXPECT_EQ(swizzleText(list->groups[1].entries[9]), "222x");
}

TEST_F(SwizzleSupportTest, Opcode186ChoosesItsTablesByWords27And28) {
  HwInstruction* g = opcode186(1, 0);
  EXPECT_EQ(find(g, 186, 1, "000x", 0xF), "ok 000x");  // set G
  EXPECT_EQ(find(g, 186, 1, "xyzw", 0xF), "no");       // G's entries all read x in channel w
  EXPECT_EQ(find(g, 186, 1, "xyzw", 0x7), "ok xyzx");
  EXPECT_EQ(find(g, 186, 0, "xzyx", 0xF), "ok xzyx");  // word 28 = 0: source 2's two groups, G then H
  EXPECT_EQ(find(g, 186, 3, "xyzw", 0xF), "ok xyzw");
  EXPECT_EQ(find(g, 186, 3, "xxxx", 0xF), "no");
  HwInstruction* c = opcode186(0, 0);
  EXPECT_EQ(find(c, 186, 1, "xyzw", 0xF), "ok xyzw");  // set C
  EXPECT_EQ(find(c, 186, 1, "zwxy", 0xF), "no");
  EXPECT_EQ(find(c, 186, 2, "zwxy", 0xF), "ok zwxy");  // set D after C
  EXPECT_EQ(find(c, 186, 0, "zwxy", 0xF), "ok zwxy");
  HwInstruction* one = opcode186(0, 1);
  EXPECT_EQ(find(one, 186, 0, "zwxy", 0xF), "no");     // word 28 set: source 1's single group
  EXPECT_EQ(find(one, 186, 0, "hhhh", 0xF), "ok hhhh");
  EXPECT_BACKEND_INTERNAL_ERROR(findSupportedSwizzle(state_, one, 186, 4, SWIZZLE_XYZW, 0xF, nullptr));
}

TEST_F(SwizzleSupportTest, ReplicatedScalarForm) {
  struct Case {
    const char* line;
    std::uint32_t opcode, inner, form;
    bool expected;
    bool independent;
  } cases[] = {
      {"183 t1, t2, t3, t4 = t5", 183, 153, 1, true, false},
      {"183 t1, t2, t3, t4 = t5", 183, 165, 1, false, true},  // the inner opcode does not map channel to channel
      {"183 t1, t2, t3, t4 = t5", 183, 153, 2, false, true},
      {"183 t1, t2, t3 = t5", 183, 153, 1, false, true},
      {"183 t1, t2, t3, t4 = t5", 184, 153, 1, false, false},  // asked with another opcode
  };
  for (const Case& c : cases) {
    HwInstruction* inst = build(c.line);
    paramWords(inst)[VP_INNER_OPCODE] = c.inner;
    paramWords(inst)[VP_FORM] = c.form;
    EXPECT_EQ(isReplicatedScalarForm(state_, c.opcode, inst), c.expected) << c.line << " inner " << c.inner;
    EXPECT_EQ(hasIndependentSourceSwizzles(state_, inst), c.independent) << c.line << " inner " << c.inner;
  }
  HwInstruction* bad = build("183 t1, t2, t3, t4 = t5");
  paramWords(bad)[VP_INNER_OPCODE] = 276;
  EXPECT_BACKEND_INTERNAL_ERROR(isReplicatedScalarForm(state_, 183, bad));
  paramWords(bad)[VP_FORM] = 2;
  EXPECT_FALSE(isReplicatedScalarForm(state_, 183, bad));  // the inner opcode is read last
  EXPECT_FALSE(hasIndependentSourceSwizzles(state_, build("174 t1 = t2")));
  EXPECT_TRUE(hasIndependentSourceSwizzles(state_, build("171 t1 = t2")));
}

TEST_F(SwizzleSupportTest, CheckSwizzlesSupported) {
  // The replicated opcode-183 form turns source 0 into the splat of its x selector.
  struct Replicated {
    const char* s0;
    const char* s1;
    bool expected;
    const char* after0;
    const char* after1;
  } replicatedCases[] = {
      {"zxxx", "xyzw", true, "zzzz", "xxxx"},
      {"zxxx", "zyzw", true, "zzzz", "zzzz"},
      {"zxxx", "yxxx", false, "zzzz", "yxxx"},
      {"1xxx", "xyzw", false, "1xxx", "xyzw"},
  };
  for (const Replicated& c : replicatedCases) {
    HwInstruction* inst = replicated(153, c.s0, c.s1);
    Swizzle swizzles[4] = {sw(c.s0), sw(c.s1), 0, 0};
    EXPECT_EQ(checkSwizzlesSupported(state_, 183, inst, nullptr, swizzles), c.expected) << c.s0 << " " << c.s1;
    EXPECT_EQ(swizzleText(swizzles[0]), c.after0);
    EXPECT_EQ(swizzleText(swizzles[1]), c.after1);
  }
  const ChannelMask xy[2] = {3, 1};
  Swizzle swizzles[4] = {sw("xyzw"), sw("xyzw"), 0, 0};
  EXPECT_BACKEND_INTERNAL_ERROR(checkSwizzlesSupported(state_, 183, replicated(153, "xyzw", "xyzw"), xy, swizzles));

  // Opcodes 173 and 174 need sources 1 and 2 to agree on the channels they read.
  HwInstruction* select = vec(instructionText("173 t1.xy = ", SOURCES_3), {"xyzw", "xyzw", "xyww"});
  Swizzle agree[4] = {sw("xyzw"), sw("xyzw"), sw("xyww"), 0};
  EXPECT_TRUE(checkSwizzlesSupported(state_, 173, select, nullptr, agree));
  EXPECT_EQ(swizzleText(agree[2]), "xyzw");  // re-encoded through set A
  Swizzle disagree[4] = {sw("xyzw"), sw("xyzw"), sw("yxzw"), 0};
  EXPECT_FALSE(checkSwizzlesSupported(state_, 173, select, nullptr, disagree));
  const ChannelMask unequal[3] = {3, 3, 1};
  EXPECT_BACKEND_INTERNAL_ERROR(checkSwizzlesSupported(state_, 173, select, unequal, agree));

  // The general check stops at the first source refused; the earlier ones stay rewritten.
  HwInstruction* add = vec(instructionText("153 t1.xyz = ", SOURCES_2), {"xyzw", "yzwx"});
  Swizzle general[4] = {sw("x1z0"), sw("yzwx"), 0, 0};
  EXPECT_TRUE(checkSwizzlesSupported(state_, 153, add, nullptr, general));
  EXPECT_EQ(swizzleText(general[1]), "yzww");
  Swizzle refused[4] = {sw("x1z0"), sw("wzyx"), 0, 0};
  EXPECT_FALSE(checkSwizzlesSupported(state_, 157, add, nullptr, refused));

  // One source replaced, the others as the instruction holds them.
  Swizzle out = 0;
  EXPECT_TRUE(checkSourceSwizzleForOpcode(state_, add, 153, 1, sw("yzwx"), &out));
  EXPECT_EQ(swizzleText(out), "yzww");
  out = 0xABC;
  EXPECT_FALSE(checkSourceSwizzleForOpcode(state_, add, 153, 1, sw("wzyx"), &out));
  EXPECT_EQ(out, 0xABCu);
  EXPECT_EQ(dump(add), "153 t1.xyz = t2, v, v, v, v, t3, v, v, v, v | xyzw/0 yzwx/0");
}

}  // namespace
}  // namespace vorna

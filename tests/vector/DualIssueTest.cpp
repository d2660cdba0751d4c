// Dual issue: the tables, the classification of one instruction, the compatibility of two
// classified instructions, the building of the VDUAL instruction and its encoding after the
// conversion to register width.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "encoder/EncoderTestKit.h"
#include "encoder/InstructionConverter.h"
#include "machine/BackendMemory.h"
#include "machine/BackendPipeline.h"
#include "machine/HwFunction.h"
#include "machine/OperandEditing.h"
#include "machine/TemporaryMap.h"
#include "machine/VectorTestKit.h"
#include "vector/dual/DualIssue.h"
#include "vector/passes/RegisterWidth.h"

namespace vorna {
namespace {

using testing::sw;
using testing::swizzleText;

// ---- Tables -------------------------------------------------------------------------

TEST(DualIssueTablesTest, PermittedCombinations) {
  // Row and column 20 are empty; two moves never pair; the single-channel operations take
  // a move but not each other.
  std::uint32_t permitted = 0;
  for (std::uint32_t p = 0; p <= DUAL_OPCODE_NONE; ++p)
    for (std::uint32_t s = 0; s <= DUAL_OPCODE_NONE; ++s) permitted += isDualPairAllowed(p, s) ? 1 : 0;
  EXPECT_EQ(permitted, 189u);
  for (std::uint32_t c = 0; c <= DUAL_OPCODE_NONE; ++c) {
    EXPECT_FALSE(isDualPairAllowed(c, DUAL_OPCODE_NONE));
    EXPECT_FALSE(isDualPairAllowed(DUAL_OPCODE_NONE, c));
  }
  for (std::uint32_t a : {13u, 14u})
    for (std::uint32_t b : {13u, 14u}) EXPECT_FALSE(isDualPairAllowed(a, b)) << a << " " << b;
  EXPECT_TRUE(isDualPairAllowed(15, 13));
  EXPECT_TRUE(isDualPairAllowed(15, 14));
  for (std::uint32_t a = 15; a <= 18; ++a)
    for (std::uint32_t b = 15; b <= 18; ++b) EXPECT_FALSE(isDualPairAllowed(a, b)) << a << " " << b;
  EXPECT_TRUE(isDualPairAllowed(7, 19));
  EXPECT_FALSE(isDualPairAllowed(19, 14));
  EXPECT_TRUE(isDualPairAllowed(19, 19));
}

TEST(DualIssueTablesTest, CodesAndSourceCounts) {
  // Each class's codes read as many sources as the slot tables place.
  EXPECT_EQ(dualOpcodeOfClass(1, DUAL_COLUMN_SCALAR), DUAL_OPCODE_NONE);
  EXPECT_EQ(dualOpcodeOfClass(4, DUAL_COLUMN_FOUR_CHANNEL), 12u);
  EXPECT_EQ(dualOpcodeOfClass(9, DUAL_COLUMN_THREE_CHANNEL), 18u);
  std::uint32_t fourChannelPrimaries = 0;
  for (std::uint32_t code = 0; code < DUAL_OPCODE_COUNT; ++code) {
    const DualOpcodeInfo& info = getDualOpcodeInfo(code);
    fourChannelPrimaries |= info.fourChannelPrimary << code;
    for (std::uint32_t c = 0; c < DUAL_CONFIGURATION_COUNT; ++c) {
      const std::uint8_t* list = primarySlotList(info.sourceCount, c);
      if (list == nullptr) continue;
      for (std::uint32_t k = 0; k < 3; ++k) EXPECT_EQ(list[k] == DUAL_SLOT_END, k >= info.sourceCount) << code;
    }
  }
  EXPECT_EQ(fourChannelPrimaries, 0xFFFFFu & ~(1u << 0 | 1u << 7 | 1u << 10 | 1u << 17 | 1u << 18 | 1u << 19));
  EXPECT_EQ(getDualOpcodeInfo(DUAL_OPCODE_NONE).sourceCount, 0u);
}

TEST(DualIssueTablesTest, SlotConfigurations) {
  auto text = [](const std::uint8_t* list) {
    if (list == nullptr) return std::string("-");
    std::string out;
    for (std::uint32_t k = 0; k < 3 && list[k] != DUAL_SLOT_END; ++k) out += char('0' + list[k]);
    return out;
  };
  std::string primary;
  for (std::uint32_t n = 1; n <= 3; ++n)
    for (std::uint32_t c = 0; c < 4; ++c) primary += text(primarySlotList(n, c)) + " ";
  EXPECT_EQ(primary, "3 0 1 2 31 03 01 - 312 032 013 012 ");
  std::string secondary;
  for (std::uint32_t m = 1; m <= 3; ++m)
    for (std::uint32_t n = 1; n <= 3; ++n) {
      for (std::uint32_t c = 0; c < 4; ++c) secondary += text(secondarySlotList(m, n, c)) + " ";
      secondary += "| ";
    }
  EXPECT_EQ(secondary,
            "0 3 3 3 | 01 31 03 13 | 012 312 032 031 | 0 1 3 - | 02 12 23 - | - - - - | "
            "0 1 2 3 | - - - - | - - - - | ");
  EXPECT_EQ(primarySlotList(0, 0), nullptr);
  EXPECT_EQ(secondarySlotList(4, 1, 0), nullptr);
  EXPECT_EQ(dualSourceOfSlot(3), 0u);
  EXPECT_EQ(dualSourceOfSlot(2), 3u);
}

TEST(DualIssueTablesTest, SwizzleSetsAndPermittedSwizzles) {
  // Membership looks only at the channels read; a three-channel member's w is never read.
  EXPECT_EQ(dualSwizzleSetsOf(sw("xyzw"), 15), 1u << 0 | 1u << 4);
  EXPECT_EQ(dualSwizzleSetsOf(sw("xyzw"), 7), 1u << 0 | 1u << 1 | 1u << 4 | 1u << 5);
  EXPECT_EQ(dualSwizzleSetsOf(sw("x00w"), 7), 1u << 3 | 1u << 6);
  EXPECT_EQ(dualSwizzleSetsOf(sw("wxyz"), 15), 0u);
  EXPECT_EQ(dualSwizzleSetsOf(sw("wxyz"), 0), 0x7Fu);

  struct Case {
    std::uint32_t slot;
    bool three;
    bool primaryOne;
    const char* swizzle;
    std::uint32_t mask;
    const char* stored;  // null: not permitted
  };
  const Case cases[] = {
      {0, false, false, "wwww", 15, "wwww"},
      {1, false, false, "wwww", 15, "wwww"},
      {2, false, false, "wwww", 15, nullptr},
      {2, false, false, "xyzw", 15, "xyzw"},
      {0, false, false, "yzxw", 15, nullptr},  // set 5 is slot 1's only
      {1, false, false, "yzxw", 15, "yzxw"},
      {3, false, true, "yzxw", 15, "yzxw"},    // slot 3 reads as slot 1 after a one-source primary
      {3, false, false, "yzxw", 15, nullptr},  // and as slot 0 otherwise
      {0, true, false, "yyyy", 7, "yyyx"},
      {0, true, false, "x00y", 7, "x00x"},
      {0, true, false, "yxyy", 7, nullptr},    // set 2 is slot 1's only
      {1, true, false, "yxyy", 7, "yxyx"},
      {0, true, false, "x000", 15, "x000"},
  };
  for (const Case& c : cases) {
    Swizzle out = 0;
    const bool found = findPermittedDualSwizzle(c.slot, c.three, c.primaryOne, sw(c.swizzle), c.mask, &out);
    EXPECT_EQ(found, c.stored != nullptr) << c.slot << " " << c.swizzle;
    if (found && c.stored) {
      EXPECT_EQ(swizzleText(out), c.stored) << c.slot << " " << c.swizzle;
    }
  }
}

// ---- Classification, compatibility, building ----------------------------------------

class DualIssueTest : public testing::VdualVectorTest {
protected:
  void SetUp() override {
    VdualVectorTest::SetUp();
  }

  // The instruction of the line in the entry block, classified into a fresh record.
  DualIssueInfo* classify(HwInstruction* inst, std::uint32_t liveMask, bool considerExchange = true) {
    if (inst->block == nullptr) appendToEntry(inst);
    inst->liveMasks[0] = liveMask;
    DualIssueInfo* info = createDualIssueInfo(state_, inst);
    info->classified = classifyDualIssueOperation(state_, inst, liveMask, &info->operation, considerExchange);
    return info;
  }

  static std::string summary(const DualIssueInfo* info) {
    const DualIssueOperation& r = info->operation;
    const SourceSlotRecord& s = *r.layout;
    char text[200];
    std::snprintf(text, sizeof text,
                  "%s class %u sources %u forms %u%u%u precision %u high %u partial %u feed %u | "
                  "primary %x secondary %x,%x,%x exchange %u",
                  info->classified ? "usable" : "unusable", r.operationClass, r.sourceCount, r.scalarForm,
                  r.threeChannelForm, r.fourChannelForm, r.precision, r.highDestination, r.partialWrite,
                  r.internalSourceFeed, s.primaryConfigurations, s.secondaryConfigurations[0],
                  s.secondaryConfigurations[1], s.secondaryConfigurations[2], r.exchangeAvailable);
    return text;
  }

  // The VDUAL instruction's destinations, its source words and its dual-issue words.
  std::string describe(const HwInstruction* vdual) {
    std::string out = testing::dumpInstruction(vdual);
    out = out.substr(0, out.find(" = "));
    const std::uint32_t* p = paramWords(vdual);
    for (std::uint32_t i = 0; i < 4; ++i) {
      out += i ? " " : " | ";
      out += testing::dumpArgument(vdual->sources[VECTOR_SOURCE_ARGUMENTS * i]) + "/" +
             swizzleText(p[VP_SWIZZLE + i]) + "/" + std::to_string(p[DP_SOURCE_OWNER + i]);
    }
    out += " | codes " + std::to_string(p[DP_PRIMARY_CODE]) + "," + std::to_string(p[DP_SECONDARY_CODE]);
    out += " primary " + std::to_string(p[DP_PRIMARY_SOURCE]) + std::to_string(p[DP_PRIMARY_SOURCE + 1]) +
           std::to_string(p[DP_PRIMARY_SOURCE + 2]);
    out += " secondary " + std::to_string(p[DP_SECONDARY_SOURCE]) + std::to_string(p[DP_SECONDARY_SOURCE + 1]) +
           std::to_string(p[DP_SECONDARY_SOURCE + 2]);
    out += " words";
    for (std::uint32_t w : {16u, 17u, 26u, 27u, 28u, 29u, 44u}) out += " " + std::to_string(p[w]);
    return out;
  }

  DualIssuePlan plan(std::uint32_t three, std::uint32_t configuration, std::uint32_t order = 0) {
    DualIssuePlan plan{};
    plan.block = f_["entry"];
    plan.threeChannelWidth = three;
    plan.primaryIsFirst = 1;
    plan.destinationOrder = order;
    plan.configuration = configuration;
    return plan;
  }

  // Builds the pair's VDUAL instruction with the given codes and places it in the block
  // instead of the two.
  HwInstruction* pair(DualIssueInfo* first, DualIssueInfo* second, std::uint32_t firstCode,
                      std::uint32_t secondCode, const DualIssuePlan& p) {
    first->operation.dualOpcode = firstCode;
    second->operation.dualOpcode = secondCode;
    HwInstruction* a = first->operation.instruction;
    HwInstruction* b = second->operation.instruction;
    HwInstruction* vdual = buildDualIssueInstruction(state_, a, b, &first->operation, &second->operation, &p);
    insertInstructionBefore(state_, f_["entry"], vdual, a);
    for (HwInstruction* inst : {a, b}) {
      freeDualIssueInfo(state_, inst);
      removeInstruction(state_, f_["entry"], inst);
      freeInstruction(state_, inst);
    }
    return vdual;
  }

};

TEST_F(DualIssueTest, RecordsAreFreedWithWhatTheyOwn) {
  HwInstruction* inst = vec("171 t1.xyz = t2, v, v, v, v", {"xyzw"});
  appendToEntry(inst);
  const std::uint32_t before = countArenaBlocks(state_);
  DualIssueInfo* info = createDualIssueInfo(state_, inst);
  EXPECT_EQ(getDualIssueInfo(inst), info);
  EXPECT_EQ(info->operation.dualOpcode, DUAL_OPCODE_NONE);
  EXPECT_NE(info->operation.layout, info->operation.exchangedLayout);
  // A second record on the same instruction is a broken invariant.
  EXPECT_BACKEND_INTERNAL_ERROR(createDualIssueInfo(state_, inst));
  info->writes = allocateBackendArray<RegisterUseSet>(state_, 1);
  initRegisterUseSet(info->writes);
  collectWrittenRegisters(state_, inst, info->writes);
  freeDualIssueInfo(state_, inst);
  EXPECT_EQ(getDualIssueInfo(inst), nullptr);
  EXPECT_EQ(countArenaBlocks(state_), before);
  freeDualIssueInfo(state_, inst);  // nothing to free
}

TEST_F(DualIssueTest, Classification) {
  struct Case {
    const char* what;
    const char* line;
    const char* swizzles[3];
    std::uint32_t live;
    std::uint32_t offset;  // parameter word 17
    const char* expected;
  };
  const Case cases[] = {
      {"a plain two-source operation", "153 t1.xyz = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw"}, 7, 0,
       "usable class 3 sources 2 forms 011 precision 0 high 0 partial 0 feed 0 | "
       "primary 7 secondary f,7,0 exchange 1"},
      // Only x and y count for a 32-bit channel-wise write at offset 0: a live z is no
      // partial write; at offset 2 a live z that is not written is one, and a high
      // destination with a partial write takes no part.
      {"a move of x and y, z live", "171 t1.xy = t2, v, v, v, v", {"xyzw"}, 7, 0,
       "usable class 5 sources 1 forms 011 precision 0 high 0 partial 0 feed 0 | "
       "primary f secondary f,7,f exchange 0"},
      {"a high move of z and w", "171 t1.zw = t2, v, v, v, v", {"xyzw"}, 12, 2,
       "usable class 5 sources 1 forms 001 precision 2 high 1 partial 0 feed 0 | "
       "primary f secondary f,7,f exchange 0"},
      {"a high move of w, z live", "171 t1.w = t2, v, v, v, v", {"xyzw"}, 12, 2,
       "unusable class 5 sources 1 forms 001 precision 2 high 1 partial 1 feed 0 | "
       "primary 0 secondary 0,0,0 exchange 0"},
      // A dot product of one operand with itself reads one source.
      {"a dot product of one operand", "165 t1.x = t2, v, v, v, v, t2, v, v, v, v", {"xyzw", "xyzw"}, 1, 0,
       "usable class 2 sources 1 forms 001 precision 0 high 0 partial 0 feed 0 | "
       "primary f secondary f,7,f exchange 0"},
      {"a dot product of two operands", "167 t1.x = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw"}, 1, 0,
       "usable class 1 sources 2 forms 010 precision 0 high 0 partial 0 feed 0 | "
       "primary 7 secondary f,7,0 exchange 1"},
      // An immediate vector takes slot 3 and fixes the precision; the other source then
      // cannot take slot 3 beside it as primary.
      {"an immediate source", "153 t1.x = v, v, v, v, v, t3, v, v, v, v", {"xxxx", "xxxx"}, 1, 0,
       "usable class 3 sources 2 forms 111 precision 2 high 0 partial 0 feed 0 | "
       "primary 1 secondary 2,0,0 exchange 1"},
      {"a fraction of two channels", "157 t1.xy = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw"}, 3, 0,
       "unusable class 10 sources 0 forms 011 precision 0 high 0 partial 0 feed 0 | "
       "primary 0 secondary 0,0,0 exchange 0"},
      // Slot 2 needs the identity swizzle unless the source is fed inside the block.
      {"a swizzled source", "171 t1.xyz = t2, v, v, v, v", {"zyxw"}, 7, 0,
       "usable class 5 sources 1 forms 010 precision 0 high 0 partial 0 feed 0 | "
       "primary 5 secondary e,2,2 exchange 0"},
  };
  for (const Case& c : cases) {
    HwInstruction* inst = vec(c.line, {c.swizzles[0], c.swizzles[1] ? c.swizzles[1] : "xyzw"});
    paramWords(inst)[VP_CHANNEL_OFFSET] = c.offset;
    inst->liveMasks[0] = c.live;
    EXPECT_EQ(summary(classify(inst, c.live)), c.expected) << c.what;
  }
}

TEST_F(DualIssueTest, SourceModifiersNarrowTheSlots) {
  // A negated source keeps slots 1 and 3; an absolute one slot 3 alone, and not beside
  // another source as primary.
  HwInstruction* negated = vec("171 t1.xyz = t2, v, v, v, v", {"xyzw"});
  paramWords(negated)[VP_NEGATE] = 1;
  EXPECT_EQ(summary(classify(negated, 7)),
            "usable class 5 sources 1 forms 011 precision 0 high 0 partial 0 feed 0 | "
            "primary 5 secondary e,6,a exchange 0");
  HwInstruction* absolute = vec("153 t1.xyz = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw"});
  paramWords(absolute)[VP_ABSOLUTE + 2] = 1;
  DualIssueInfo* info = classify(absolute, 7, false);
  EXPECT_EQ(info->operation.layout->canBePrimary, 0u);
  EXPECT_EQ(info->operation.layout->secondaryConfigurations[0], 0xCu);
  EXPECT_EQ(info->classified, 1u);
}

TEST_F(DualIssueTest, OptionOffLeavesTheRecordAlone) {
  vdualOn_ = false;
  HwInstruction* inst = vec("153 t1.xyz = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "xyzw"});
  appendToEntry(inst);
  DualIssueInfo* info = createDualIssueInfo(state_, inst);
  DualIssueOperation before;
  std::memset(&before, 0xA5, sizeof before);
  info->operation = before;
  EXPECT_EQ(classifyDualIssueOperation(state_, inst, 7, &info->operation, true), 0u);
  EXPECT_EQ(std::memcmp(&info->operation, &before, sizeof before), 0);
  info->operation.layout = info->operation.exchangedLayout = nullptr;
  freeDualIssueInfo(state_, inst);
}

TEST_F(DualIssueTest, ExchangedLayout) {
  // With both layouts usable the sources stay in place until asked; exchanging twice
  // restores the instruction.
  HwInstruction* inst = vec("153 t1.xyz = t2, v, v, v, v, t3, v, v, v, v", {"xyzw", "yyyy"});
  DualIssueInfo* info = classify(inst, 7);
  const std::string original = dump(inst);
  ASSERT_EQ(info->operation.exchangeAvailable, 1u);
  SourceSlotRecord* unexchanged = info->operation.layout;
  useExchangedSourceLayout(state_, &info->operation);
  EXPECT_EQ(dump(inst), "153 t1.xyz = t3, v, v, v, v, t2, v, v, v, v | yyyy/0 xyzw/0");
  EXPECT_EQ(info->operation.exchangedLayout, unexchanged);
  useExchangedSourceLayout(state_, &info->operation);
  EXPECT_EQ(dump(inst), original);
  EXPECT_EQ(info->operation.layout, unexchanged);
  // A move has nothing to exchange.
  DualIssueInfo* move = classify(vec("171 t4.xyz = t5, v, v, v, v", {"xyzw"}), 7);
  EXPECT_BACKEND_INTERNAL_ERROR(useExchangedSourceLayout(state_, &move->operation));
}

TEST_F(DualIssueTest, Compatibility) {
  SourceSlotRecord both{1, 1, 0xF, {0xF, 0xF, 0xF}, 1, {}};
  SourceSlotRecord primaryOnly{1, 0, 0xF, {0, 0, 0}, 1, {}};
  SourceSlotRecord secondaryOnly{0, 1, 0, {0xF, 0xF, 0xF}, 1, {}};
  auto op = [](std::uint32_t cls, const char* forms, SourceSlotRecord* layout) {
    DualIssueOperation r{};
    r.operationClass = cls;
    r.scalarForm = forms[0] == '1';
    r.threeChannelForm = forms[1] == '1';
    r.fourChannelForm = forms[2] == '1';
    r.layout = layout;
    return r;
  };
  struct Case {
    const char* what;
    DualIssueOperation a;
    DualIssueOperation b;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"two moves", op(5, "011", &both), op(5, "011", &both), 0},
      {"a reciprocal square root and a move", op(6, "111", &both), op(5, "011", &both), 1},
      {"two single-channel operations", op(6, "111", &both), op(7, "111", &both), 0},
      {"no shared width", op(5, "010", &both), op(5, "001", &both), 0},
      // Code 19 may lead code 15 only when the three-channel width is shared.
      {"a fraction before a single-channel operation", op(10, "111", &both), op(6, "011", &secondaryOnly), 1},
      {"the same in four channels only", op(10, "111", &both), op(6, "001", &secondaryOnly), 0},
      {"two that can only lead", op(6, "111", &primaryOnly), op(5, "011", &primaryOnly), 0},
      {"one that can only lead, one that can follow", op(6, "111", &primaryOnly), op(5, "011", &secondaryOnly), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dualIssueOperationsCompatible(&c.a, &c.b), c.expected) << c.what;
    EXPECT_EQ(dualIssueOperationsCompatible(&c.b, &c.a), c.expected) << c.what << " (exchanged)";
  }
}

TEST_F(DualIssueTest, BuildingThreeSourcePrimary) {
  // A three-source primary in configuration 3 takes sources 1 to 3; the one-source
  // secondary source 0 (slot 3, with slot 0's swizzles after a primary of three sources).
  DualIssueInfo* madd = classify(
      vec("151 t1.xyz = t2, v, v, v, v, t3, v, v, v, v, t4, v, v, v, v", {"xyzw", "yyyy", "xyzw"}), 7);
  DualIssueInfo* move = classify(vec("171 r7.0.xyz = t5, v, v, v, v", {"zzzz"}), 7);
  paramWords(move->operation.instruction)[VP_UPPER_PAIR] = 1;
  HwInstruction* vdual = pair(madd, move, 1, 13, plan(1, 3));
  EXPECT_EQ(describe(vdual),
            "186 t1.xyz, r7.0.xyz | t5/zzzx/1 t2/xyzx/0 t3/yyyx/0 t4/xyzw/0 | codes 1,13 primary 123 "
            "secondary 000 words 1 0 0 1 1 0 3");
  EXPECT_EQ(f_["entry"]->firstInstruction, vdual);
  EXPECT_EQ(vdual->blockNext, nullptr);
}

TEST_F(DualIssueTest, BuildingLeavesUnreadSourcesConstant) {
  // One source each in configuration 0: sources 2 and 3 hold constants. With destination
  // order 1 the secondary's result is destination 0. A single-channel operation reads its
  // channel w through x.
  DualIssueInfo* move = classify(vec("171 t1.xyz = t2, v, v, v, v", {"xyzw"}), 7);
  HwInstruction* rsq = vec("179 r7.1.x = t3, v, v, v, v", {"xyzy"});
  DualIssueInfo* single = classify(rsq, 1);
  const HwArgument old = build.argument("t9");
  setPreservedSource(state_, move->operation.instruction, 0, &old);
  HwInstruction* vdual = pair(move, single, 13, 15, plan(1, 0, 1));
  EXPECT_EQ(describe(vdual),
            "186 r7.1.x, t1.xyz | t2/xyzx/0 t3/yyyx/1 v/xyzw/2 v/xyzw/2 | codes 13,15 primary 000 "
            "secondary 100 words 0 0 0 1 0 1 0");
  ASSERT_NE(vdual->preservedSources, nullptr);
  ASSERT_NE(vdual->preservedSources[1], nullptr);
  EXPECT_EQ(testing::dumpArgument(*vdual->preservedSources[1]), "t9");
}

TEST_F(DualIssueTest, LoadMarkerMovesItsOneArgument) {
  // Opcode 258 has no vector parameter block: it reads its one argument as xyzw.
  HwInstruction* marker = build("258 t1.xy = t2");
  DualIssueInfo* load = classify(marker, 3);
  EXPECT_EQ(summary(load),
            "usable class 5 sources 1 forms 011 precision 0 high 0 partial 0 feed 0 | "
            "primary f secondary f,7,f exchange 0");
  DualIssueInfo* rsq = classify(vec("179 r7.1.x = t3, v, v, v, v", {"xyzw"}), 1);
  HwInstruction* vdual = pair(load, rsq, 13, 15, plan(1, 0));
  // Its destination is written whole, as the opcode's write rule grants (z and w are dead).
  EXPECT_EQ(describe(vdual),
            "186 t1, r7.1.x | t2/xyzx/0 t3/wwwx/1 v/xyzw/2 v/xyzw/2 | codes 13,15 primary 000 "
            "secondary 100 words 0 0 0 1 0 0 0");
}

TEST_F(DualIssueTest, PlacingSourcesChecksSlotsAndSwizzles) {
  // A four-channel move reading channel w for its x through wwww fits slot 0 (set 4) but
  // not slot 2, which takes the identity only; a source already taken cannot be taken
  // again.
  auto fresh = [&]() {
    HwInstruction* vdual = createInstruction(state_);
    setOpcodeWithDestinations(state_, vdual, HwOpcode::VECTOR_TWO_DESTINATION_GROUPS, 2);
    for (std::uint32_t i = 0; i < 4; ++i) paramWords(vdual)[DP_SOURCE_OWNER + i] = DUAL_OWNER_UNASSIGNED;
    return vdual;
  };
  auto move = [&]() {
    DualIssueInfo* info = classify(vec("171 t1.x = t2, v, v, v, v", {"wwww"}), 1);
    info->operation.dualOpcode = 14;
    return info;
  };
  static constexpr std::uint8_t SLOT0[] = {0, DUAL_SLOT_END, DUAL_SLOT_END};
  static constexpr std::uint8_t SLOT2[] = {2, DUAL_SLOT_END, DUAL_SLOT_END};
  HwInstruction* vdual = fresh();
  DualIssueInfo* first = move();
  placeDualIssueSources(state_, vdual, first->operation.instruction, SLOT0, false, DUAL_ROLE_SECONDARY,
                        &first->operation);
  EXPECT_EQ(swizzleText(paramWords(vdual)[VP_SWIZZLE + 1]), "wwww");
  EXPECT_EQ(paramWords(vdual)[DP_SOURCE_OWNER + 1], 1u);
  DualIssueInfo* again = move();
  EXPECT_BACKEND_INTERNAL_ERROR(
      placeDualIssueSources(state_, vdual, again->operation.instruction, SLOT0, false, DUAL_ROLE_PRIMARY,
                            &again->operation));
  DualIssueInfo* identityOnly = move();
  EXPECT_BACKEND_INTERNAL_ERROR(placeDualIssueSources(state_, fresh(), identityOnly->operation.instruction, SLOT2,
                                                      false, DUAL_ROLE_SECONDARY, &identityOnly->operation));
}

TEST_F(DualIssueTest, BuildingChecksThePlan) {
  DualIssueInfo* a = classify(vec("171 t1.xyz = t2, v, v, v, v", {"xyzw"}), 7);
  DualIssueInfo* b = classify(vec("179 r7.1.x = t3, v, v, v, v", {"xyzw"}), 1);
  a->operation.dualOpcode = 13;
  b->operation.dualOpcode = 15;
  DualIssuePlan bad = plan(1, 0, 2);
  EXPECT_BACKEND_INTERNAL_ERROR(buildDualIssueInstruction(state_, a->operation.instruction, b->operation.instruction,
                                                          &a->operation, &b->operation, &bad));
  // The wide form wants the other result in internal registers.
  DualIssuePlan wide = plan(1, 0, 1);
  wide.wide = 1;
  EXPECT_BACKEND_INTERNAL_ERROR(buildDualIssueInstruction(state_, a->operation.instruction, b->operation.instruction,
                                                          &a->operation, &b->operation, &wide));
}

// A built VDUAL instruction, converted to register width, reaches the encoder with its two
// results in groups of four destinations and encodes as one pair.
class DualIssueEncodingTest : public DualIssueTest {
protected:
  void SetUp() override {
    DualIssueTest::SetUp();
    initTemporaryMap(state_, &map_.temporaries);
    setConversionContext(state_, &encoder_.ctx);
  }
  void TearDown() override {
    setConversionContext(state_, nullptr);
    releasePendingBranches(encoder_.ctx);
    DualIssueTest::TearDown();
  }

  // The records of the converted pair, or the failure.
  std::string encoded(HwInstruction* vdual) {
    convertInstructionsInBlock(state_, f_["entry"], &map_);
    EXPECT_GT(vdual->destinationCount, 4u);
    AsmInstruction record;
    AsmInstruction second;
    convertInstruction(state_, vdual, record, second);
    std::uint32_t code[4] = {};
    const int words = convertAndEncodeInstruction(state_, vdual, code, code);
    return testing::printed(record) + " / " + testing::printed(second) + " / " + std::to_string(words) +
           " words, reports " + std::to_string(encoder_.reports);
  }

  RegisterWidthMap map_{};
  testing::RecordingEncoder encoder_;
};

TEST_F(DualIssueEncodingTest, ScalarMultiplyWithFraction) {
  // Code 7 (a scalar multiply, opcode 165 in the pair) leads code 19 (opcode 207), both
  // reading one channel through a component select; slots 0 to 2 read internal registers
  // and the second result goes to one.
  DualIssueInfo* mul = classify(vec("153 t1.x = t2, v, v, v, v, r7.0, v, v, v, v", {"yyyy", "zzzz"}), 1);
  DualIssueInfo* frc = classify(vec("157 r7.0.x = r7.0, v, v, v, v, r7.0, v, v, v, v", {"xxxx", "xxxx"}), 1);
  HwInstruction* vdual = pair(mul, frc, 7, 19, plan(1, 0));
  EXPECT_EQ(encoded(vdual),
            "op 165 control 0x2000200 options 0x4000000: temp 30 flags 0x8000000, temp 35 flags 0x8000020, "
            "internal 0 flags 0x40 / op 207 control 0x200 modifiers 0x2: internal 0, internal 0, internal 0 / "
            "2 words, reports 0");
}

}  // namespace
}  // namespace vorna

// The conversion of machine instructions into encoder records (compared as printed records),
// the emission-built records, and the encoding of converted instructions.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "encoder/BranchTargets.h"
#include "encoder/ConversionRules.h"
#include "encoder/EncoderTestKit.h"
#include "encoder/InstructionConverter.h"
#include "machine/HwInstruction.h"
#include "machine/ProgramDescription.h"
#include "support/InternalError.h"
#include "support/Memory.h"
#include "support/MachineBuilder.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using namespace vorna::testing;

class InstructionConverterTest : public BackendTest {
protected:
  std::string converted(const HwInstruction* inst) {
    AsmInstruction record;
    AsmInstruction second;
    convertInstruction(state_, inst, record, second);
    return printed(record);
  }
  HwInstruction* build(const std::string& line) { return MachineBuilder(state_)(line); }
};

// A vector move of machine opcode 176: the record the later tests vary.
HwInstruction* vectorMove(MachineBuilder build) {
  HwInstruction* inst = build("176 t1 = t2, t3, t4");
  paramWords(inst)[0] = 4;  // test sub-operation 20
  return inst;
}

void clearWords(HwInstruction* inst, std::uint32_t count) {
  for (std::uint32_t k = 0; k < count; ++k) paramWords(inst)[k] = 0;
}

TEST_F(InstructionConverterTest, HeaderWords) {
  MachineBuilder builder(state_);
  struct HeaderCase {
    const char* what;
    void (*edit)(HwInstruction*);
    const char* record;
  };
  const HeaderCase cases[] = {
      {"plain", [](HwInstruction*) {},
       "op 276 control 0x40001e00 modifiers 0x80000 subop 20: temp 1, temp 2, temp 3, temp 4, "
       "swizzle 0x688"},
      {"repeat count 1 is no repeat", [](HwInstruction* inst) { inst->passWord1 = 1; },
       "op 276 control 0x40001e00 modifiers 0x80000 subop 20: temp 1, temp 2, temp 3, temp 4, "
       "swizzle 0x688"},
      {"repeat count 3", [](HwInstruction* inst) { inst->passWord1 = 3; },
       "op 276 control 0x40001e30 modifiers 0x80000 subop 20: temp 1, temp 2, temp 3, temp 4, "
       "swizzle 0x688"},
      {"pass-through flags 3, 4, 5, 17",
       [](HwInstruction* inst) { inst->flags |= 1u << 3 | 1u << 4 | 1u << 5 | 1u << 17; },
       "op 276 control 0x40021e0d modifiers 0x80000 subop 20: temp 1, temp 2, temp 3, temp 4, "
       "swizzle 0x688"},
      {"flags 7 and 9", [](HwInstruction* inst) { inst->flags |= 1u << 7 | 1u << 9; },
       "op 276 control 0x40001e00 modifiers 0x1480000 subop 20: temp 1, temp 2, temp 3, temp 4, "
       "swizzle 0x688"},
      {"encoder hints without flag 10",
       [](HwInstruction* inst) {
         inst->flags &= ~std::uint32_t{INST_NEW};
         inst->passWord2 = 5;
       },
       "op 276 control 0x40001e00 modifiers 0xb0080000 subop 20: temp 1, temp 2, temp 3, "
       "temp 4, swizzle 0x688"},
  };
  for (const HeaderCase& c : cases) {
    HwInstruction* inst = vectorMove(builder);
    c.edit(inst);
    EXPECT_EQ(converted(inst), c.record) << c.what;
  }
}

TEST_F(InstructionConverterTest, Predicates) {
  HwInstruction* inst = build("(!p1) 176 t1 = t2, t3, t4");
  EXPECT_EQ(converted(inst),
            "op 276 control 0x40009e00 modifiers 0x80000 subop 4294967295: temp 1, temp 2, "
            "temp 3, temp 4, swizzle 0x688");

  struct PredicateCase {
    std::int32_t predicate;
    bool negated;
    bool perChannel;
    std::uint32_t code;
  };
  const PredicateCase cases[] = {
      {-1, false, false, 0}, {0, false, false, 1}, {1, false, false, 2}, {2, false, false, 5},
      {3, false, false, 6},  {0, true, false, 3},  {1, true, false, 4},  {2, true, false, 8},
      {0, false, true, 7},   {-2, false, false, 7},
  };
  for (const PredicateCase& c : cases)
    EXPECT_EQ(encodePredicateCode(state_, c.predicate, c.negated, c.perChannel), c.code)
        << c.predicate << ' ' << c.negated << ' ' << c.perChannel;
  EXPECT_BACKEND_INTERNAL_ERROR(encodePredicateCode(state_, 3, true, false));
  EXPECT_BACKEND_INTERNAL_ERROR(encodePredicateCode(state_, 0, true, true));
  EXPECT_BACKEND_INTERNAL_ERROR(encodePredicateCode(state_, 4, false, false));
}

TEST_F(InstructionConverterTest, Operands) {
  // Type 28 reads as a primary register; as a destination it keeps its type.
  HwInstruction* inst = build("176 r28.6 = r28.5, t3, t4");
  EXPECT_EQ(converted(inst),
            "op 276 control 0x40001e00 modifiers 0x80000 subop 4294967295: kind 28 6, prim 5, "
            "temp 3, "
            "temp 4, swizzle 0x688");
  // Without a destination the format's slot takes the constant 0 that is not written.
  setDestinationCount(state_, inst, 0);
  EXPECT_EQ(converted(inst),
            "op 276 control 0x40001e00 modifiers 0x80000 subop 4294967295: const 0 flags 0x10000, "
            "prim 5, temp 3, temp 4, swizzle 0x688");
}

TEST_F(InstructionConverterTest, DestinationPresenceMask) {
  HwInstruction* inst = build("194 t1, t2, t3, t4 = t5");
  inst->writeMasks[0] = 0xF;
  inst->writeMasks[1] = 0;
  inst->writeMasks[2] = 0x3;
  inst->writeMasks[3] = 0;
  paramWords(inst)[0] = 0x688;
  EXPECT_EQ(converted(inst),
            "op 345 control 0xa00: temp 1, temp 5, swizzle 0x688");
}

TEST_F(InstructionConverterTest, SpecialRules) {
  struct RuleCase {
    const char* line;
    void (*edit)(HwInstruction*);
    const char* record;
  };
  const RuleCase cases[] = {
      {"241 = #3", [](HwInstruction*) {}, "op 214: imm 3"},
      {"49 = t1, t2", [](HwInstruction*) {}, "op 153: temp 1, temp 2, imm 0"},
      {"249 = #0", [](HwInstruction* inst) { inst->params = reinterpret_cast<void*>(1); },
       "op 257 options 0x100: imm 0, imm 1, imm 0"},
  };
  for (const RuleCase& c : cases) {
    HwInstruction* inst = build(c.line);
    ASSERT_NE(inst, nullptr) << c.line;
    c.edit(inst);
    EXPECT_EQ(converted(inst), c.record) << c.line;
    if (inst->opcode == 249) inst->params = nullptr;
  }
}

TEST_F(InstructionConverterTest, VectorRules) {
  // One source group: the immediate 0 of word 12 = 0 and the group's own swizzle follow.
  // Source registers count in 64-bit units: temporary 2 is register 4.
  HwInstruction* single = build("188 t1 = v, t2, t3, t4, t5");
  paramWords(single)[0] = 0x0D1;
  paramWords(single)[4] = 1;
  paramWords(single)[12] = 0;
  paramWords(single)[45] = 1;
  EXPECT_EQ(converted(single),
            "op 308 control 0x1e00 modifiers 0x100: temp 1, temp 4 flags 0x1, imm 0, "
            "swizzle 0xd1");
  // Two groups under one swizzle composed from word 46's picks of words 0 and 1.
  HwInstruction* composed = build("205 t1 = v, t2, t3, t4, t5, v, t6, t7, t8, t9");
  paramWords(composed)[0] = 0x1;
  paramWords(composed)[1] = 0x8;
  paramWords(composed)[12] = 1;
  paramWords(composed)[46] = 0x53;
  EXPECT_EQ(converted(composed), "op 335 control 0x600: temp 1, temp 4, temp 12, swizzle 0x213");
  paramWords(composed)[0] = 0x2;  // a picked selector beyond y
  EXPECT_BACKEND_INTERNAL_ERROR(converted(composed));
  // The pack of two pairs reads an internal register second only when it reads one first:
  // the pairs change places and each pick names the other half.
  struct PackCase {
    const char* line;
    const char* record;
  } packs[] = {
      {"201 t1 = v, t2, t3, t4, t5, v, t6, t7, t8, t9",
       "op 351 control 0x200: temp 1, temp 4, temp 12, swizzle 0x213"},
      {"201 t1 = v, t2, t3, t4, t5, v, r7.2, r7.3, t8, t9",
       "op 351 control 0x200: temp 1, internal 2, temp 4, swizzle 0x681"},
  };
  for (const PackCase& c : packs) {
    HwInstruction* pack = build(c.line);
    paramWords(pack)[0] = 0x1;
    paramWords(pack)[1] = 0x8;
    paramWords(pack)[12] = 0;
    paramWords(pack)[46] = 0x53;
    EXPECT_EQ(converted(pack), c.record) << c.line;
  }
}

TEST_F(InstructionConverterTest, ScalarRules) {
  HwInstruction* inst = build("129 t1 = t2, t3");
  paramWords(inst)[0] = 2;
  paramWords(inst)[1] = 4;
  EXPECT_EQ(converted(inst),
            "op 91 control 0x200: temp 1, field 12, field 16, temp 2, temp 3");
  paramWords(inst)[1] = 5;
  EXPECT_BACKEND_INTERNAL_ERROR(converted(inst));
}

TEST_F(InstructionConverterTest, Opcode51Fields) {
  // Word 1 = 44 leaves source 1 as converted and names it by field 44; an immediate
  // source 2 is named by field 30.
  HwInstruction* inst = build("51 t1 = t2, t3, #5");
  EXPECT_EQ(converted(inst),
            "op 99 control 0x200 modifiers 0x1000: temp 1, temp 2, temp 3, imm 5, field 44, "
            "field 30");
  paramWords(inst)[1] = 3;
  paramWords(inst)[2] = 0x20;
  EXPECT_EQ(converted(inst),
            "op 99 control 0x200 modifiers 0x1000: temp 1, temp 2, temp 3 flags 0x20, imm 5, "
            "field 3, field 30");
}

TEST_F(InstructionConverterTest, PerChannelPredicates) {
  const char* operands =
      " 186 t1, t2, t3, t4, t5 = v, t6, t7, t8, t9, v, t10, t11, t12, t13, v, t14, t15, t16, "
      "t17, v, t18, t19, t20, t21";
  auto pair = [&](const std::string& predicates) {
    HwInstruction* inst = build(predicates + operands);
    clearWords(inst, 47);
    paramWords(inst)[30] = 7;
    paramWords(inst)[32] = 19;
    paramWords(inst)[39] = 1;
    paramWords(inst)[41] = 2;
    paramWords(inst)[42] = 3;
    return inst;
  };
  AsmInstruction record;
  AsmInstruction second;
  convertInstruction(state_, pair("(p0,p1,p2,p3)"), record, second);
  EXPECT_EQ(record.predicate(), std::uint32_t{PREDICATE_PER_CHANNEL});
  EXPECT_BACKEND_INTERNAL_ERROR(convertInstruction(state_, pair("(p0,p2)"), record, second));
}

TEST_F(InstructionConverterTest, InconsistentInstructionsAreInternalErrors) {
  // Machine opcode 10 takes the generic rule, whose descriptor names no assembler opcode;
  // a move takes no immediate above 127.
  EXPECT_BACKEND_INTERNAL_ERROR(converted(build("10 t1 = t2, t3, t4")));
  EXPECT_EQ(converted(build("1 t1 = #127")), "op 163 control 0x200: temp 1, imm 127");
  EXPECT_BACKEND_INTERNAL_ERROR(converted(build("1 t1 = #128")));
  // A test sub-operation index past the table.
  HwInstruction* inst = vectorMove(MachineBuilder(state_));
  paramWords(inst)[0] = 10;
  EXPECT_BACKEND_INTERNAL_ERROR(converted(inst));
}

// Every rule step is built; a memory access still needs its assembler opcode from the
// descriptor, and an offset that the access unit cannot express is refused either way.
TEST_F(InstructionConverterTest, NoRuleStepIsLeftUnbuilt) {
  StringOutputStream os;
  printUnbuiltConversionRules(os);
  EXPECT_EQ(std::string(os.str()), "");
  EXPECT_BACKEND_INTERNAL_ERROR(converted(build("37 = t2, #4")));
  EXPECT_BACKEND_INTERNAL_ERROR(converted(build("41 = t2, #3")));
  EXPECT_BACKEND_INTERNAL_ERROR(converted(build("37 = t2, t3")));
}

TEST_F(InstructionConverterTest, OperationPattern) {
  struct PatternCase {
    std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> words;
    const char* pattern;
  };
  const PatternCase cases[] = {
      {{{0, 2}}, "imm 2097152"},
      {{{13, 1}, {20, 1}, {1, 2}, {2, 3}}, "imm 2294784"},
      {{{14, 1}, {7, 6}, {8, 7}, {15, 1}, {9, 6}, {10, 6}}, "imm 16384"},
      {{{16, 1}, {3, 6}, {4, 7}, {17, 1}, {5, 8}, {6, 6}, {12, 1}}, "imm 4390912"},
  };
  for (const PatternCase& c : cases) {
    HwInstruction* inst = build("26 t1, _, _, _, _ = t2, t3, t4");
    clearWords(inst, 31);
    for (const auto& [k, value] : c.words) paramWords(inst)[k] = value;
    std::string record = converted(inst);
    EXPECT_NE(record.find(std::string("temp 4, ") + c.pattern), std::string::npos) << record;
  }
  HwInstruction* inst = build("26 t1, _, _, _, _ = t2, t3, t4");
  clearWords(inst, 31);
  paramWords(inst)[0] = 4;
  EXPECT_BACKEND_INTERNAL_ERROR(converted(inst));
  paramWords(inst)[0] = 0;
  paramWords(inst)[11] = 1;
  EXPECT_BACKEND_INTERNAL_ERROR(converted(inst));
}

TEST_F(InstructionConverterTest, ImmediateVectorsOfOpcode26AreReplaced) {
  HwInstruction* inst = build("26 t1, _, _, _, _ = t2, v, t4");
  clearWords(inst, 31);
  EXPECT_EQ(converted(inst), "op 19 control 0x200: temp 1, temp 2, temp 4, temp 4, imm 0");
}

TEST_F(InstructionConverterTest, HalfSelectsOfOpcode52) {
  HwInstruction* inst = build("52 t1, t2 = t3, #0x12345678, t5, t6");
  clearWords(inst, 5);
  paramWords(inst)[0] = 7;
  paramWords(inst)[3] = 2;
  EXPECT_EQ(converted(inst),
            "op 100 control 0x200 modifiers 0x800: temp 1, temp 3 flags 0x1000, imm 4660 "
            "flags 0x1000, temp 5 flags 0x1000, field 7, field 21, field 21");
  paramWords(inst)[0] = 41;
  paramWords(inst)[4] = 1;
  EXPECT_BACKEND_INTERNAL_ERROR(converted(inst));
  paramWords(inst)[0] = 0;
  paramWords(inst)[4] = 1;
  EXPECT_BACKEND_INTERNAL_ERROR(converted(inst));
}

TEST_F(InstructionConverterTest, PairRecords) {
  HwInstruction* inst = build("121 t1 = t2, t3, t4");
  clearWords(inst, 13);
  paramWords(inst)[6] = 224;
  paramWords(inst)[12] = 18;
  paramWords(inst)[7] = 5;
  paramWords(inst)[10] = 1;
  AsmInstruction record;
  AsmInstruction second;
  convertInstruction(state_, inst, record, second);
  EXPECT_EQ(printed(record),
            "op 89 control 0x2000200: temp 1, temp 2, temp 3, temp 4, field 0, field 0, field 0, "
            "field 21");
  EXPECT_EQ(printed(second), "op 224: field 5, field 0 flags 0x8000");
  paramWords(inst)[12] = 17;
  EXPECT_BACKEND_INTERNAL_ERROR(converted(inst));
}

TEST_F(InstructionConverterTest, PairedVectorOperations) {
  HwInstruction* inst = build(
      "186 t1, t2, t3, t4, t5 = v, t6, t7, t8, t9, v, t10, t11, t12, t13, v, t14, t15, t16, "
      "t17, v, t18, t19, t20, t21");
  clearWords(inst, 47);
  paramWords(inst)[30] = 7;   // 165, two sources with component selects
  paramWords(inst)[32] = 19;  // 207
  paramWords(inst)[38] = 0;
  paramWords(inst)[39] = 1;
  paramWords(inst)[41] = 2;
  paramWords(inst)[42] = 3;
  paramWords(inst)[1] = 2;
  AsmInstruction record;
  AsmInstruction second;
  convertInstruction(state_, inst, record, second);
  EXPECT_EQ(printed(record),
            "op 165 control 0x2001e00: temp 1 flags 0x8000000, temp 6 flags 0x8000000, "
            "temp 10 flags 0x40");
  EXPECT_EQ(printed(second),
            "op 207 control 0x1e00 modifiers 0x2: temp 10, temp 14, temp 18");
  // A component select is the selector of channel x, whatever the swizzle holds in the
  // others (the pairing stores a member of a swizzle set, here zzzx); a constant there
  // cannot be selected.
  paramWords(inst)[1] = 2 | 2 << 3 | 2 << 6;
  convertInstruction(state_, inst, record, second);
  EXPECT_EQ(printed(record),
            "op 165 control 0x2001e00: temp 1 flags 0x8000000, temp 6 flags 0x8000000, "
            "temp 10 flags 0x40");
  paramWords(inst)[1] = 4;
  EXPECT_BACKEND_INTERNAL_ERROR(converted(inst));
  paramWords(inst)[1] = 2;
  paramWords(inst)[30] = 21;
  EXPECT_BACKEND_INTERNAL_ERROR(converted(inst));
}

TEST_F(InstructionConverterTest, TextureSamples) {
  HwInstruction* inst = build("95 t1 = r7.0, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12:h");
  clearWords(inst, 43);
  paramWords(inst)[6] = 2;
  // An internal coordinate register reads in the format of source 11; sources count in
  // 64-bit units. Without the texture kind the sample names kind 21.
  state_->flags |= 1u << 28;
  EXPECT_EQ(converted(inst),
            "op 115 control 0x200: temp 1, internal 0 flags 0x400000, temp 14, temp 24, "
            "temp 22, field 21");
  paramWords(inst)[6] = 4;
  EXPECT_BACKEND_INTERNAL_ERROR(converted(inst));
  paramWords(inst)[6] = 2;
  state_->flags &= ~(1u << 28);
  // Without the code generator's records the kind is unknown.
  EXPECT_BACKEND_INTERNAL_ERROR(converted(inst));

  // The kind comes from the result-format record of the read in word 3: fp32 78, fp16 79,
  // other results 21; a float kind without its valid word is refused, and so is a read past
  // the records. The description's flag of the read adds options bit 16.
  std::uint32_t formats[4][2] = {{3, 1}, {2, 1}, {0, 0}, {2, 0}};
  std::uint32_t dimensions[4][2] = {{1, 0}, {1, 1}, {0, 0}, {0, 0}};
  ProgramDescription* description = makeObject<ProgramDescription>();
  description->words[ProgramDescription::TEXTURE_READ_COUNT_WORD] = 4;
  description->textureDimensionPairs = dimensions;
  const ProgramDescription* saved = state_->description;
  state_->description = description;
  state_->textureReadCount = 4;
  state_->textureResultFormats = formats;
  const char* expected[] = {
      "op 115 control 0x200: temp 1, internal 0 flags 0x400000, temp 14, temp 24, temp 22, "
      "field 78",
      "op 115 control 0x200 options 0x10000: temp 1, internal 0 flags 0x400000, temp 14, "
      "temp 24, temp 22, field 79",
      "op 115 control 0x200: temp 1, internal 0 flags 0x400000, temp 14, temp 24, temp 22, "
      "field 21"};
  for (std::uint32_t read = 0; read < 3; ++read) {
    paramWords(inst)[3] = read;
    EXPECT_EQ(converted(inst), expected[read]) << read;
  }
  paramWords(inst)[3] = 3;
  EXPECT_BACKEND_INTERNAL_ERROR(converted(inst));
  paramWords(inst)[3] = 4;
  EXPECT_BACKEND_INTERNAL_ERROR(converted(inst));
  formats[0][0] = 1;
  paramWords(inst)[3] = 0;
  EXPECT_BACKEND_INTERNAL_ERROR(converted(inst));
  state_->textureResultFormats = nullptr;
  state_->textureReadCount = 0;
  state_->description = saved;
  destroyObject(description);
}

class ConvertedEncodingTest : public InstructionConverterTest {
protected:
  void SetUp() override {
    InstructionConverterTest::SetUp();
    setConversionContext(state_, &encoder_.ctx);
  }
  void TearDown() override {
    setConversionContext(state_, nullptr);
    releasePendingBranches(encoder_.ctx);
    InstructionConverterTest::TearDown();
  }
  RecordingEncoder encoder_;
  std::uint32_t code_[16] = {};
};

TEST_F(ConvertedEncodingTest, BlockEndingTransfers) {
  EXPECT_EQ(encodeConvertedInstruction(state_, encoder_.ctx, TRANSFER_RETURN, 0xFFFFFFFF, -1,
                                       false, &code_[0], code_, false, false, 0),
            2);
  EXPECT_EQ(hexWords(&code_[0]), "0x00000000 0xF8000080");
  encoder_.labels[4] = 6;
  EXPECT_EQ(encodeConvertedInstruction(state_, encoder_.ctx, TRANSFER_JUMP, 4, 0, true,
                                       &code_[2], code_, true, false, 0),
            2);
  EXPECT_EQ(hexWords(&code_[2]), "0x00000005 0xFD800040");
  EXPECT_EQ(encodeConvertedInstruction(state_, encoder_.ctx, TRANSFER_LABEL, 7, -1, false,
                                       &code_[4], code_, false, false, 0),
            0);
  EXPECT_EQ(encoder_.labels[7], 2u);
  EXPECT_EQ(encodeOpcode168(encoder_.ctx, makeEncoderCore(*state_->coreRevision), 8, &code_[6],
                            code_),
            0);
  EXPECT_EQ(encoder_.labels[8], 3u);
  EXPECT_EQ(encoder_.reports, 0);
  EXPECT_BACKEND_INTERNAL_ERROR(encodeConvertedInstruction(
      state_, encoder_.ctx, 110, 0, -1, false, &code_[8], code_, false, false, 0));
}

TEST_F(ConvertedEncodingTest, JumpVariantsFollowTheCodeGeneratorsOption) {
  state_->optionBits2 = 1;
  useErrata(0);
  EXPECT_EQ(encodeConvertedInstruction(state_, encoder_.ctx, TRANSFER_JUMP, 4, -1, false,
                                       &code_[2], code_, false, false, 2),
            2);
  EXPECT_EQ(getPendingBranchCount(encoder_.ctx), 1u);
  EXPECT_EQ(hexWords(&code_[2]), "0x00200000 0xF8000040");
}

TEST_F(ConvertedEncodingTest, FixedInstruction) {
  writeFixedInstruction(&code_[0]);
  EXPECT_EQ(hexWords(&code_[0]), "0x00000000 0xF8000140");
  // The same words as the plain form of opcode 241 through the encoder.
  EXPECT_EQ(encodedWords(makeEncoderCore(*state_->coreRevision), record(241, {})),
            "0x00000000 0xF8000140");
}

// The one-source operations that read one component of their source encode in the
// one-source vector format, the translations of the scalar 16 to 19 (180, 179, 181, 182)
// in its operation order; the component (the selector of lane w) is the source's select.
TEST_F(ConvertedEncodingTest, ComponentSelectingOneSourceForms) {
  struct Case {
    const char* line;
    std::uint32_t swizzle;
    bool negate;
    const char* record;
    const char* words;
  };
  const Case cases[] = {
      {"180 t2 = v, t4, v, v, v", 0x200, false, "op 298 control 0x200: temp 4, temp 8 flags 0x20",
       "0x00400201 0x30000008"},
      {"179 t2 = v, t4, v, v, v", 0x000, false, "op 299 control 0x200: temp 4, temp 8",
       "0x00400201 0x30000200"},
      {"181 t2 = v, t4, v, v, v", 0x600, true, "op 300 control 0x200: temp 4, temp 8 flags 0x61",
       "0x00400201 0x30000438"},
      {"182 t2 = v, t4, v, v, v", 0x400, false, "op 301 control 0x200: temp 4, temp 8 flags 0x40",
       "0x00400201 0x30000610"},
  };
  for (const Case& c : cases) {
    HwInstruction* inst = build(c.line);
    clearWords(inst, 47);
    paramWords(inst)[0] = c.swizzle;
    paramWords(inst)[4] = c.negate;
    EXPECT_EQ(converted(inst), c.record) << c.line;
    EXPECT_EQ(convertAndEncodeInstruction(state_, inst, code_, code_), 2) << c.line;
    EXPECT_EQ(hexWords(code_), c.words) << c.line;
    EXPECT_EQ(encoder_.reports, 0) << c.line;
    encoder_.reports = 0;
  }
}

TEST_F(ConvertedEncodingTest, ConvertAndEncode) {
  HwInstruction* inst = build("241 = #3");
  EXPECT_EQ(convertAndEncodeInstruction(state_, inst, &code_[2], code_), 2);
  EXPECT_EQ(hexWords(&code_[2]), "0x00000003 0xFF200000");
  // The operand-mode switch of the late fix-ups (no register written; one mode bit per
  // operand group) is the one-word special instruction with two immediates.
  EXPECT_EQ(convertAndEncodeInstruction(state_, build("116 r22.0 = #0, #1"), &code_[4], code_), 2);
  EXPECT_EQ(hexWords(&code_[4]), "0x00000100 0xFD100000");
  EXPECT_EQ(encoder_.reports, 0);
}

TEST_F(ConvertedEncodingTest, EncoderCoreOfTheRevision) {
  EncoderCore core = makeEncoderCore(*state_->coreRevision);
  EncoderCore expected = sgx543Core();
  EXPECT_EQ(core.featureWordA, expected.featureWordA);
  EXPECT_EQ(core.featureWordB, expected.featureWordB);
  EXPECT_EQ(core.firstLimit, 8u);
  EXPECT_EQ(core.secondLimit, 16u);
  EXPECT_EQ(core.branchFieldWidth, 20u);
  EXPECT_EQ(core.internalRegisterLimit, 3u);
  EXPECT_EQ(core.errataWord, 0x48000000u);
}

// A spilled predicate keeps the float subtraction's test result in a temporary (233, result
// kind 1); the encoder takes that register result only with the class's data type, which the
// conversion gives as it does for the blend-family tests. The predicate form needs none.
TEST_F(ConvertedEncodingTest, FloatTestsWithARegisterResultCarryTheirDataType) {
  struct FloatTestCase {
    const char* line;
    std::uint32_t inner;
    std::uint32_t resultKind;
    const char* record;
  };
  const FloatTestCase cases[] = {
      {"233 t1 = t2:w, v, t3:w, v", 230, 1,
       "op 249 control 0x40000202 subop 532: temp 1, temp 2, temp 3"},
      {"233 t1 = t2:w, v, t3:w, v", 229, 1,
       "op 248 control 0x40000202 subop 532: temp 1, temp 2, temp 3"},
      {"232 p1 = t2:w, v, t3:w, v", 230, 0,
       "op 249 control 0x40000200 subop 20: const 0 flags 0x10000, pred 1, temp 2, temp 3"},
  };
  for (const FloatTestCase& c : cases) {
    HwInstruction* inst = build(c.line);
    clearWords(inst, 6);
    paramWords(inst)[0] = c.inner;
    paramWords(inst)[3] = 4;  // test sub-operation 20
    paramWords(inst)[5] = c.resultKind;
    EXPECT_EQ(converted(inst), c.record) << c.line;
    EXPECT_EQ(convertAndEncodeInstruction(state_, inst, &code_[2], code_), 2) << c.line;
    EXPECT_EQ(encoder_.reports, 0) << c.line;
  }
}

// The narrowed vector forms read their later sources from internal registers and encode in
// the internal-source format: the four-channel multiply-add with the four-channel swizzle
// codes, the three-channel multiply and add with the three-channel codes and their constant
// 0 or 1 as an internal source.
TEST_F(ConvertedEncodingTest, NarrowedVectorForms) {
  struct Case {
    const char* line;
    std::uint32_t swizzle1;
    const char* record;
    const char* words;
  };
  const Case cases[] = {
      {"152 t1 = v, t2, t3, t4, t5, v, r7.1, r7.1, r7.1, r7.1, v, r7.2, r7.2, r7.2, r7.2",
       0x688,
       "op 264 control 0x200: temp 2, temp 4, swizzle 0x688, internal 1, swizzle 0x688, "
       "internal 2, swizzle 0x688, field 71",
       "0x20511102 0x18308080"},
      // Source 1 reads yzw (code 5); the constant 0 takes the extended code of 444 (6).
      {"154 t1 = v, t2, t3, t4, t5, v, r7.1, r7.1, r7.1, r7.1", 0x0D1,
       "op 263 control 0x200: temp 2, temp 4, swizzle 0x688, internal 1, swizzle 0xd1, "
       "internal 0, swizzle 0x924, field 71",
       "0x00595102 0x18208084"},
      {"156 t1 = v, t2, t3, t4, t5, v, r7.1, r7.1, r7.1, r7.1", 0x0D1,
       "op 263 control 0x200: temp 2, temp 4, swizzle 0x688, internal 0, swizzle 0xb6d, "
       "internal 1, swizzle 0xd1, field 71",
       "0x1055C102 0x18608080"},
      // The dot products: four channels in 262, three in 261 with the three-channel code of
      // the internal source (xy1: 15).
      {"168 t1 = v, t2, t3, t4, t5, v, r7.1, r7.1, r7.1, r7.1", 0x688,
       "op 262 control 0x200: temp 2, temp 4, swizzle 0x688, internal 1, swizzle 0x688, "
       "field 21, field 71",
       "0x1051A202 0x18108080"},
      {"169 t1 = v, t2, t3, t4, t5, v, r7.1, r7.1, r7.1, r7.1", 0x148,
       "op 261 control 0x200: temp 2, temp 4, swizzle 0x688, internal 1, swizzle 0x148, "
       "field 21, field 71",
       "0x107DA202 0x18008080"},
  };
  for (const Case& c : cases) {
    HwInstruction* inst = build(c.line);
    clearWords(inst, 47);
    paramWords(inst)[0] = 0x688;
    paramWords(inst)[1] = c.swizzle1;
    paramWords(inst)[2] = 0x688;
    paramWords(inst)[25] = 2;
    EXPECT_EQ(converted(inst), c.record) << c.line;
    EXPECT_EQ(convertAndEncodeInstruction(state_, inst, code_, code_), 2) << c.line;
    EXPECT_EQ(hexWords(code_), c.words) << c.line;
    EXPECT_EQ(encoder_.reports, 0) << c.line;
    encoder_.reports = 0;
  }
}

// The operand-mode switch that the late fix-ups insert carries its two modes as immediates;
// its destination names no register and takes no operand.
TEST_F(ConvertedEncodingTest, OperandModeSwitch) {
  HwInstruction* inst = build("116 - = #1, #0");
  EXPECT_EQ(converted(inst), "op 193 control 0x200: imm 1, imm 0");
  EXPECT_EQ(convertAndEncodeInstruction(state_, inst, code_, code_), 2);
  EXPECT_EQ(hexWords(code_), "0x00000001 0xFD100000");
  EXPECT_EQ(encoder_.reports, 0);
}

// A blend that writes part of its register carries the channels on its destination; the
// record itself writes the one register, as the format requires.
TEST_F(ConvertedEncodingTest, PartialBlendsWriteOneRegister) {
  for (const char* line : {"119 t1.xy:h = t2:h, t3:h", "224 t1.xy:h = t2:h, t4, t3:h, t5"}) {
    HwInstruction* inst = build(line);
    clearWords(inst, 7);
    paramWords(inst)[2] = 1;
    paramWords(inst)[4] = 0x12;
    paramWords(inst)[5] = 0x12;
    inst->flags |= 1u << 9;  // half mode
    EXPECT_EQ(converted(inst),
              "op 88 control 0x200 modifiers 0x1000000: temp 1 flags 0x100180, temp 2, temp 3, "
              "field 0 flags 0x8000, field 0, field 18, field 18")
        << line;
    EXPECT_EQ(convertAndEncodeInstruction(state_, inst, code_, code_), 2) << line;
    EXPECT_EQ(encoder_.reports, 0) << line;
    encoder_.reports = 0;
  }
}

}  // namespace
}  // namespace vorna

// The assembler-opcode column of the machine opcode descriptors: the derived rows, the
// opcodes without an encoding, and the first compile's instructions through conversion and
// encoding.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "encoder/BranchTargets.h"
#include "encoder/EncoderTestKit.h"
#include "encoder/InstructionConverter.h"
#include "encoder/InstructionEncoder.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "support/MachineBuilder.h"
#include "support/MachineTestKit.h"

namespace vorna {
namespace {

using namespace vorna::testing;

struct DerivedRow {
  std::uint32_t machine;
  std::int32_t assembler;
};

constexpr DerivedRow DERIVED_ROWS[] = {
#define ASM_OPCODE(machine, assembler) {machine, assembler},
#include "encoder/AssemblerOpcodes.def"
};

constexpr std::uint32_t WITHOUT_ASSEMBLER_OPCODE[] = {
#define NO_ASM_OPCODE(machine) machine,
#include "encoder/AssemblerOpcodes.def"
};

// The assembler opcodes that never reach the dispatch table: the pseudo-opcodes that the
// encoder rewrites, those it reports (the float add and subtract forms and 257), and the
// test moves and opcode 242 that it hands to their encoders first.
bool isRewrittenOrReportedPseudoOpcode(std::int32_t op) {
  static const std::set<std::int32_t> pseudo = {
      3,   164, 165, 166, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 180,
      181, 182, 184, 185, 194, 195, 197, 198, 200, 201, 203, 204, 228, 229, 230, 231,
      232, 233, 234, 235, 236, 239, 240, 245, 246, 250, 359, 360, 237, 238, 247, 248,
      249, 257, 242, 276, 277};
  return pseudo.count(op) != 0;
}

TEST(AssemblerOpcodeColumnTest, DescriptorsCarryTheDerivedRows) {
  std::set<std::uint32_t> derived;
  for (const DerivedRow& row : DERIVED_ROWS) {
    EXPECT_TRUE(derived.insert(row.machine).second) << "machine opcode " << row.machine;
    ASSERT_LT(row.machine, HW_OPCODE_COUNT);
    EXPECT_EQ(HW_OPCODE_DESCRIPTORS[row.machine].asmOpcode, row.assembler)
        << "machine opcode " << row.machine;
  }
  std::set<std::int32_t> distinct;
  for (std::uint32_t op = 0; op < HW_OPCODE_COUNT; ++op) {
    const std::int32_t value = HW_OPCODE_DESCRIPTORS[op].asmOpcode;
    if (value < 0) {
      EXPECT_EQ(value, -1) << "machine opcode " << op;
      continue;
    }
    // Every value in the column has a row that says why.
    EXPECT_TRUE(derived.count(op)) << "machine opcode " << op;
    EXPECT_LE(value, 368) << "machine opcode " << op;
    distinct.insert(value);
    // The encoder takes every value: a format of its own or a pseudo-opcode it rewrites
    // (or reports by design).
    EXPECT_TRUE(getDispatchFormat(static_cast<std::uint32_t>(value)) !=
                    EncoderFormat::UNENCODABLE ||
                isRewrittenOrReportedPseudoOpcode(value))
        << "machine opcode " << op << " -> " << value;
  }
  EXPECT_LE(distinct.size(), 165u);
  for (std::uint32_t op : WITHOUT_ASSEMBLER_OPCODE)
    EXPECT_EQ(HW_OPCODE_DESCRIPTORS[op].asmOpcode, -1) << "machine opcode " << op;
}

// The vector operations keep one operation code in both data formats: the half form that
// the conversion picks is the word form ten opcodes on.
TEST(AssemblerOpcodeColumnTest, VectorWordAndHalfFormsPair) {
  const std::uint32_t withHalfForms[] = {151, 153, 155, 157, 161, 162, 163, 164, 165};
  std::int32_t half = 288;
  for (std::uint32_t op : withHalfForms) {
    EXPECT_EQ(HW_OPCODE_DESCRIPTORS[op].asmOpcode + 10, half) << "machine opcode " << op;
    ++half;
  }
}

void clearWordsOf(HwInstruction* inst, std::uint32_t count) {
  for (std::uint32_t k = 0; k < count; ++k) paramWords(inst)[k] = 0;
}

// The wrappers take the assembler opcode of the opcode they carry: the translation's
// integer and float subtract tests (27 around 239, 240, 246, 247 and 125) and the kill's
// vector test (183 around 155) need one.
TEST(AssemblerOpcodeColumnTest, WrappedOpcodesHaveAssemblerOpcodes) {
  for (std::uint32_t op : {239u, 240u, 246u, 247u, 125u, 155u})
    EXPECT_GE(HW_OPCODE_DESCRIPTORS[op].asmOpcode, 0) << "machine opcode " << op;
}

class FirstCompileEncodingTest : public BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    setConversionContext(state_, &encoder_.ctx);
  }
  void TearDown() override {
    setConversionContext(state_, nullptr);
    releasePendingBranches(encoder_.ctx);
    BackendTest::TearDown();
  }
  // Destinations keep the builder's whole-register byte mask (15): the scalar formats of
  // this core have no write-mask field and take it as the register written whole.
  std::string encoded(const std::string& line) {
    HwInstruction* inst = MachineBuilder(state_)(line);
    std::uint32_t code[2] = {};
    EXPECT_EQ(convertAndEncodeInstruction(state_, inst, code, code), 2) << line;
    return hexWords(code);
  }
  RecordingEncoder encoder_;
};

std::string convertedRecord(BackendState* state, HwInstruction* inst) {
  AsmInstruction record;
  AsmInstruction second;
  convertInstruction(state, inst, record, second);
  return printed(record);
}

// The first compile's instructions: moves become the assembler move (the single-register
// forms encode here; the plain form is rewritten into the bitwise format), constant loads
// the 32-bit value load, and a vector move of a register group the vector move format.
TEST_F(FirstCompileEncodingTest, MovesConstantLoadsAndVectorMoves) {
  MachineBuilder build(state_);
  EXPECT_EQ(convertedRecord(state_, build("1 t1 = t2")), "op 163 control 0x200: temp 1, temp 2");
  // The first program's colour move: the plain move through the bitwise form, whole register.
  encoded("1 r2.0:h = r7.0");
  EXPECT_EQ(encoder_.reports, 0);
  // Half a register cannot be written by these forms.
  std::uint32_t code[2] = {};
  HwInstruction* half = build("1 t1 = t2");
  half->writeMasks[0] = 3;
  convertAndEncodeInstruction(state_, half, code, code);
  EXPECT_EQ(encoder_.reports, 1);
  encoder_.reports = 0;
  EXPECT_EQ(encoded("1 r9.0 = t2"), "0x00000100 0xF80000C0");
  EXPECT_EQ(encoder_.reports, 0);
  // The value splits: bits 0-20 low, 21-25 and 26-31 high; the destination above them.
  EXPECT_EQ(encoded("4 t3 = #0x12345678"), "0x00745678 0xFC204110");
  EXPECT_EQ(encoder_.reports, 0);
  EXPECT_EQ(encoded("4 r1.0 = #0x3F800000"), "0x00000000 0xFC20F1C1");
  EXPECT_EQ(encoder_.reports, 0);
  HwInstruction* move = build("172 t1 = v, t2, t3, t4, t5");
  clearWordsOf(move, 46);
  paramWords(move)[0] = 0x688;
  paramWords(move)[25] = 1;
  // Registers count in 64-bit steps; a word-format group sets modifiers bit 21.
  EXPECT_EQ(convertedRecord(state_, move),
            "op 275 control 0x200 modifiers 0x200000: temp 2, temp 4, swizzle 0x688");
  EXPECT_EQ(encoder_.reports, 0);
}

// Two texture reads need a fence and a wait on a data-fence register: the fence is the
// mode form with a value, the wait the mode form alone; both carry the fence register.
TEST_F(FirstCompileEncodingTest, DataFenceAndWaitEncodeTheirFenceRegister) {
  EXPECT_EQ(encoded("49 = r10.1, #0"), "0x00000000 0xF8200001");
  EXPECT_EQ(encoded("50 = r10.1"), "0x00000000 0xF9200001");
  EXPECT_EQ(encoded("50 = r10.0"), "0x00000000 0xF9200000");
  EXPECT_EQ(encoder_.reports, 0);
}

// The spill load and store: 32-bit accesses through the spill area's base (a secondary
// register) whose immediate address, slot 3 of an area of 8, becomes the scaled pair
// 3 + (8 / 2) * 16; the load's fence register is its mode operand.
TEST_F(FirstCompileEncodingTest, SpillLoadsAndStores) {
  MachineBuilder build(state_);
  const std::string address = std::to_string((8u << 18) | (3u << 2));
  const std::string loadLine = std::string("47 t1 = r3.5, #").append(address).append(", #0, r10.0");
  const std::string storeLine = std::string("48 _ = r3.5, #").append(address).append(", t2");
  EXPECT_EQ(convertedRecord(state_, build(loadLine)),
            "op 124 control 0x200: temp 1, sec 5, imm 67, imm 0, mode 0");
  EXPECT_EQ(convertedRecord(state_, build(storeLine)),
            "op 128 control 0x200: sec 5, imm 67, temp 2");
  EXPECT_EQ(encoded(loadLine), "0xA0216180 0xE8270014");
  EXPECT_EQ(encoded(storeLine), "0x80016182 0xF0260014");
}

// The fenced 32-bit load and store: the immediate offset is the product of its halves
// (12 * 2 bytes) counted in words, 6. They differ from the spill accesses only in the
// addressing code (high bits 4-5) and the offset field.
TEST_F(FirstCompileEncodingTest, FencedWordLoadsAndStores) {
  MachineBuilder build(state_);
  const std::string offset = std::to_string((2u << 16) | 12u);
  const std::string loadLine = std::string("42 t1 = r3.5, #").append(offset).append(", #0, r10.0");
  const std::string storeLine = std::string("43 _ = r3.5, #").append(offset).append(", t2");
  EXPECT_EQ(convertedRecord(state_, build(loadLine)),
            "op 123 control 0x200: temp 1, sec 5, imm 6, imm 0, mode 0");
  EXPECT_EQ(convertedRecord(state_, build(storeLine)),
            "op 127 control 0x200: sec 5, imm 6, temp 2");
  EXPECT_EQ(encoded(loadLine), "0xA0214300 0xE8270024");
  EXPECT_EQ(encoded(storeLine), "0x80014302 0xF0260024");
  EXPECT_EQ(encoder_.reports, 0);
}

// The byte multiply-add of bool and byte sums: destination, three sources and its six
// selector fields, the complemented ones marked, in the format of the byte add.
TEST_F(FirstCompileEncodingTest, ByteMultiplyAddTakesTheByteAddFormat) {
  MachineBuilder build(state_);
  HwInstruction* sum = build("126 t1:w = t2:w, t3:w, t4:w");
  clearWordsOf(sum, 12);
  const std::uint32_t words[12] = {4, 5, 6, 7, 0, 1, 0, 0, 0, 0, 0, 1};
  for (std::uint32_t k = 0; k < 12; ++k) paramWords(sum)[k] = words[k];
  EXPECT_EQ(convertedRecord(state_, sum),
            "op 98 control 0x200 modifiers 0x400: temp 1, temp 2, temp 3, temp 4, field 4, "
            "field 5 flags 0x8000, field 6, field 7, field 8, field 9");
  std::uint32_t code[2] = {};
  EXPECT_EQ(convertAndEncodeInstruction(state_, sum, code, code), 2);
  EXPECT_EQ(encoder_.reports, 0);
  // Major opcode 19; the complemented term 1 at high bit 24, saturation at high bit 11.
  EXPECT_EQ(hexWords(code), "0x00208184 0x99000800");
}

}  // namespace
}  // namespace vorna

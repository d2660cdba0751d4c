// The memory load and store format: opcode layout, header bits, the write-switch and offset
// forms, and the load's destination and mode operands.
#include <gtest/gtest.h>

#include <string>

#include "encoder/EncoderTestKit.h"
#include "encoder/MemoryAccessFormat.h"

namespace vorna {
namespace {

using namespace vorna::testing;

// Checks the load and store encoder one instruction at a time. The load and store helpers fix the
// registers, and each row then varies the opcode, a control bit, an operand or the core.
// encodedWords returns both words and the report count as one string, so a single comparison
// covers all three. The first test fixes the opcode layout and the destination and mode rules; the
// second covers bits whose meaning or validity depends on the core.
class MemoryAccessFormatTest : public RuntimeTest {};

// Bits of the control word. Bits 27 and 28 set bits 8 and 9 of the high word and exclude each
// other, bit 29 makes a load encode its third source, and bit 31 clears bit 21, which is set
// otherwise.
constexpr std::uint32_t CONTROL_OFFSET_A = 1u << 27;
constexpr std::uint32_t CONTROL_OFFSET_B = 1u << 28;
constexpr std::uint32_t CONTROL_THIRD_SOURCE = 1u << 29;
constexpr std::uint32_t CONTROL_NO_BYPASS = 1u << 31;

// temp(3) is passed every time but reaches the low word only with CONTROL_THIRD_SOURCE. Without
// that bit source 2 becomes the immediate 0, which gives 0x20004100 instead of a word ending in
// 103.
AsmInstruction load(std::uint32_t opcode, AsmOperand destination, std::uint32_t control = 0,
                    AsmOperand offset = temp(2), AsmOperand mode = operand(OPERAND_MODE, 0)) {
  AsmInstruction inst =
      record(opcode, {destination, temp(1), offset, temp(3), mode}, control);
  inst.setWriteMask(1);
  return inst;
}

// A store has no destination, so its operands are those of a load moved down by one. Its third
// source is encoded without any control bit, hence 0x00004103.
AsmInstruction store(std::uint32_t opcode, std::uint32_t control = 0,
                     AsmOperand offset = temp(2)) {
  AsmInstruction inst = record(opcode, {temp(1), offset, temp(3)}, control);
  inst.setWriteMask(1);
  return inst;
}

EncoderCore coreWithout(unsigned featureBBit) {
  EncoderCore core = sgx543Core();
  // The argument is a bit number, not a mask. Bit 1 gates addressing code 3, and bit 9 changes the
  // write-switch bits.
  core.featureWordB &= ~(1u << featureBBit);
  return core;
}

TEST_F(MemoryAccessFormatTest, Layout) {
  const EncoderCore core = sgx543Core();
  // The empty third source is accepted because CONTROL_THIRD_SOURCE is clear.
  AsmInstruction plainLoad = record(125, {temp(0), temp(0), temp(0), {}, operand(OPERAND_MODE, 0)});
  plainLoad.setWriteMask(1);
  AsmInstruction plainStore = record(129, {temp(0), temp(0), temp(0)});
  plainStore.setWriteMask(1);
  AsmInstruction repeated = store(143);
  // The count is stored less one, 2 << 12 = 0x2000, and P0 as 1 << 24. With 0x800 for size 2 and
  // 0x20 for addressing code 2, the high word becomes 0xF1202820.
  repeated.setRepeatCount(3);
  repeated.setPredicate(PREDICATE_P0);
  // Stores lie 4 above loads and each size adds 8, so 143 = 123 + 4 + 16 is a size 2 store. The
  // size goes in from bit 10 and the addressing code from bit 4. A refused destination is reported
  // but keeps its number, 5 << 21 = 0xA00000.
  const CoreWordCase cases[] = {
      {"plain load, source 2 immediate", core, plainLoad, "0x20000000 0xE8210000"},
      {"plain store", core, plainStore, "0x00000000 0xF0200000"},
      {"control bit 31 clears bit 21", core, load(125, temp(0), CONTROL_NO_BYPASS),
       "0x20004100 0xE8010000"},
      {"addressing codes 2, 1, 0, 3", core, load(123, temp(0)), "0x20004100 0xE8210020"},
      {"", core, load(124, temp(0)), "0x20004100 0xE8210010"},
      {"", core, load(126, temp(0)), "0x20004100 0xE8210030"},
      {"code 3 needs the feature", coreWithout(1), load(126, temp(0)),
       "0x20004100 0xE8210030 reported 1"},
      {"size 1 load", core, load(131, temp(0)), "0x20004100 0xE8210420"},
      {"size 2 store with three sources, repeat and predicate", core, repeated,
       "0x00004103 0xF1202820"},
      {"control bits 0, 2, 3", core, store(127, 1 | 4 | 8), "0x00004103 0xF0F00020"},
      {"third source and mode 1", core,
       load(123, temp(9), CONTROL_THIRD_SOURCE, temp(2), operand(OPERAND_MODE, 1)),
       "0x01204103 0xE8200061"},
      {"primary destination", core, load(123, operand(OPERAND_PRIMARY, 5)),
       "0x20A04100 0xE82100A0"},
      {"output destination", core, load(123, operand(OPERAND_OUTPUT, 5)),
       "0x20A04100 0xE8210020 reported 1"},
      {"indexed destination", core, load(123, operand(OPERAND_TEMPORARY, 5, 0, 1)),
       "0x20A04100 0xE8210020 reported 1"},
      {"mode 2", core, load(123, temp(0), 0, temp(2), operand(OPERAND_MODE, 2)),
       "0x20004100 0xE8210020 reported 1"},
      {"mode of the wrong kind", core, load(123, temp(0), 0, temp(2), imm(0)),
       "0x20004100 0xE8210020 reported 1"},
  };
  for (const CoreWordCase& c : cases) EXPECT_EQ(encodedWords(c.core, c.inst), c.words) << c.what;
}

TEST_F(MemoryAccessFormatTest, WriteSwitchAndOffsetForms) {
  const EncoderCore core = sgx543Core();
  auto withBits = [](AsmInstruction inst, std::uint32_t modifiers, std::uint32_t options) {
    inst.modifiers = modifiers;
    inst.options = options;
    return inst;
  };
  const AsmInstruction base = store(127);
  // Only errata bit 8 is set. It makes a size 1 access with an immediate offset reportable, unless
  // an offset form is chosen too.
  const EncoderCore errata8 = [] {
    EncoderCore c = sgx543Core();
    c.errataWord = 1u << 8;
    return c;
  }();
  // Modifiers 2 and 3 trade places with the core: with the feature, modifier 2 sets bit 1 of the
  // high word and modifier 3 bit 19, and without it the other way round. Option 9 sets both bits,
  // but without the feature it is reported and sets neither. Size 2 accepts neither an offset form
  // nor an immediate offset.
  const CoreWordCase cases[] = {
      {"modifier 2 with the feature", core, withBits(base, 4, 0), "0x00004103 0xF0200022"},
      {"option 9 with the feature", core, withBits(base, 0, 0x200), "0x00004103 0xF0280022"},
      {"modifier 3 with the feature", core, withBits(base, 8, 0), "0x00004103 0xF0280020"},
      {"modifier 9", core, withBits(base, 0x200, 0), "0x00004103 0xF0200028"},
      {"modifier 3 without the feature", coreWithout(9), withBits(base, 8, 0),
       "0x00004103 0xF0200022"},
      {"modifier 2 without the feature", coreWithout(9), withBits(base, 4, 0),
       "0x00004103 0xF0280020"},
      {"option 9 without the feature", coreWithout(9), withBits(base, 0, 0x200),
       "0x00004103 0xF0200020 reported 1"},
      {"modifiers 2 and 3", core, withBits(base, 12, 0), "0x00004103 0xF0200022 reported 1"},
      {"modifier 3 and option 9", core, withBits(base, 8, 0x200),
       "0x00004103 0xF0280022 reported 1"},
      {"offset form A", core, store(127, CONTROL_OFFSET_A), "0x00004103 0xF0200120"},
      {"offset form B", core, store(127, CONTROL_OFFSET_B), "0x00004103 0xF0200220"},
      {"both offset forms", core, store(127, CONTROL_OFFSET_A | CONTROL_OFFSET_B),
       "0x00004103 0xF0200320 reported 1"},
      {"size 2 with an offset form", core, store(143, CONTROL_OFFSET_A),
       "0x00004103 0xF0200920 reported 1"},
      {"size 2 store, immediate offset", core, store(143, 0, imm(2)),
       "0x80004103 0xF0220820 reported 1"},
      {"size 2 load, immediate offset", core, load(139, temp(0), 0, imm(2)),
       "0xA0004100 0xE8230820 reported 1"},
      {"size 1, immediate offset", core, store(135, 0, imm(2)), "0x80004103 0xF0220420"},
      {"size 1, immediate offset, errata 8", errata8, store(135, 0, imm(2)),
       "0x80004103 0xF0220420 reported 1"},
      {"size 1, offset form, errata 8", errata8, store(135, CONTROL_OFFSET_A, imm(2)),
       "0x80004103 0xF0220520"},
  };
  for (const CoreWordCase& c : cases) EXPECT_EQ(encodedWords(c.core, c.inst), c.words) << c.what;
}

}  // namespace
}  // namespace vorna

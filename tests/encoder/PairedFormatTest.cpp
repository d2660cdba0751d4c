// The dual-issue format: rows and combinations of the two halves, the data format, which
// half writes the internal register, and the shared source slots with their swizzles.
#include <gtest/gtest.h>

#include "encoder/EncoderTestKit.h"
#include "encoder/PairedFormat.h"

namespace vorna {
namespace {

using namespace vorna::testing;

// Builds pairs of instruction records by hand and compares the two words encoded for them, and the
// number reported for a pair that breaks a rule, with expected strings. half() makes one record,
// pair() links a second one to the first, and the case tables pass the result to checkWordCases.
// Many rows change one thing in an accepted pair, so comparing their words with the accepted ones
// shows which bits depend on it.
class PairedFormatTest : public RuntimeTest {};

// Options without this bit ask for format 1, as the "format 1" row does by passing 0. Bits 24 and
// 25, just below, hold the arrangement number.
constexpr std::uint32_t FORMAT_0 = 1u << 26;

AsmOperand internal(std::uint32_t n, std::uint32_t flags = 0) {
  return operand(OPERAND_INTERNAL, n, flags);
}

// "xyz" as the selectors of a swizzle operand.
AsmOperand swz(const char* text) {
  // Selectors sit three bits apart with the first character lowest: "xyz" gives 0 + (1 << 3) + (2
  // << 6) = 136, and "zzz" gives 2 + 16 + 128 = 146.
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; text[i] != '\0'; ++i) {
    const char c = text[i];
    // Any character besides x, y and z yields selector 3, which is how w is encoded.
    const std::uint32_t selector = c == 'x' ? 0 : c == 'y' ? 1 : c == 'z' ? 2 : 3;
    value |= selector << (3 * i);
  }
  return swizzle(value);
}

AsmInstruction half(std::uint32_t opcode, std::initializer_list<AsmOperand> operands,
                    std::uint32_t writeMask, std::uint32_t options = 0) {
  AsmInstruction inst = record(opcode, operands);
  inst.setWriteMask(writeMask);
  inst.options = options;
  return inst;
}

// The primary is taken by value, so the caller's record stays unpaired and can be reused. The
// second is kept by address, not copied: it must outlive the returned record, which is why the
// tests hold their seconds in named locals and never pass a temporary.
AsmInstruction pair(AsmInstruction primary, const AsmInstruction& second) {
  primary.control |= CONTROL_PAIRED;
  primary.pairSecond = &second;
  return primary;
}

// 263 with 273 in format 0, arrangement 0: the primary's sources take slots 3, 1 and 2, the
// secondary's source slot 0, and the secondary writes internal register 1.
AsmInstruction primary263(AsmOperand slot3 = temp(8), AsmOperand slot1 = internal(1),
                          std::uint32_t options = FORMAT_0) {
  // The destination comes first, then each source followed by its swizzle. Sources are listed in
  // instruction order, so the first one lands in slot 3 and the second in slot 1, which is what
  // the parameter names refer to.
  return half(263, {temp(4), slot3, swz("xyz"), slot1, swz("yyy"), internal(2), swz("xyz")}, 3,
              options);
}
AsmInstruction secondary273(AsmOperand destination = internal(1), AsmOperand slot0 = internal(1)) {
  return half(273, {destination, slot0, swz("zzz")}, 7);
}

// Rejected pairs still expect words, so encoding carries on after a report. Internal register 3 as
// a source in slot 0 turns 0x10549784 into 0x10549F84 and is reported once.
TEST_F(PairedFormatTest, ThreeSourcePrimaryInFormat0) {
  const EncoderCore core = sgx543Core();
  const AsmInstruction second = secondary273();
  const AsmInstruction thirdInternal = secondary273(internal(3));
  const AsmInstruction thirdSource = secondary273(internal(1), internal(3));
  const AsmInstruction even = half(274, {internal(1), internal(1), swz("zzz")}, 7);
  const AsmInstruction notAllowed = half(271, {internal(1), internal(1), swz("zzz")}, 7);
  const AsmInstruction plainDestination = secondary273(temp(8));
  AsmInstruction predicated = primary263();
  // Accepted on a pair: it adds 0x02000000 to the second listed word, 0x20040484 becoming
  // 0x22040484. P1 below is reported and leaves the words as they are without a predicate.
  predicated.setPredicate(PREDICATE_NOT_P0);
  AsmInstruction badPredicate = primary263();
  badPredicate.setPredicate(PREDICATE_P1);
  const CoreWordCase cases[] = {
      {"263 with 273", core, pair(primary263(), second), "0x10549784 0x20040484"},
      {"not-p0", core, pair(predicated, second), "0x10549784 0x22040484"},
      {"p1", core, pair(badPredicate, second), "0x10549784 0x20040484 reported 1"},
      {"format 1", core, pair(primary263(temp(8), internal(1), 0), second),
       "0x10549784 0x28100424 reported 3"},
      {"internal destination 3", core, pair(primary263(), thirdInternal),
       "0x30549784 0x20040484 reported 1"},
      {"internal source 3", core, pair(primary263(), thirdSource),
       "0x10549F84 0x20040484 reported 1"},
      {"internal 3 in slot 1", core, pair(primary263(temp(8), internal(3)), second),
       "0x1054B784 0x20040484 reported 1"},
      {"odd with even", core, pair(primary263(), even), "0x10549784 0x20040484 reported 2"},
      {"combination not listed", core, pair(primary263(), notAllowed),
       "0x10489784 0x20040484 reported 1"},
      {"no internal destination", core, pair(primary263(), plainDestination),
       "0x80549784 0x20040484 reported 2"},
      {"extension swizzle in slot 3 beside other sources", core,
       pair(half(263, {temp(4), temp(8), swz("xyy"), internal(1), swz("yyy"), internal(2),
                       swz("xyz")},
                 3, FORMAT_0),
            second),
       "0x10549784 0x20000484 reported 1"},
  };
  checkWordCases(cases, std::size(cases));
}

// Negating the source in slot 1 is encoded, as 0x2C406100 against 0x28406100 without it. An
// absolute modifier there is reported and leaves no trace in the words.
TEST_F(PairedFormatTest, OneSourcePrimaryInFormat1) {
  const EncoderCore core = sgx543Core();
  // Arrangement 2: the primary's source takes slot 1, the secondary's slots 0 and 3.
  const std::uint32_t arrangement2 = 2u << 24;
  auto primary5 = [&](AsmOperand source) {
    return half(5, {internal(2), source}, 15, arrangement2);
  };
  const AsmInstruction second =
      half(262, {temp(10), internal(0), swz("xyzw"), temp(8), swz("yzxw")}, 1);
  const AsmInstruction oddSecond =
      half(261, {temp(10), internal(0), swz("xyzw"), temp(8), swz("yzxw")}, 1);
  const AsmInstruction wideMask =
      half(262, {temp(10), internal(0), swz("xyzw"), temp(8), swz("yzxw")}, 3);
  // The shift binds tighter than the OR, so the options are 0x04000000 | 0x03000000 = 0x07000000:
  // format 0 with arrangement 3.
  AsmInstruction arranged3 = half(271, {temp(4), internal(2), swz("xyz")}, 1, FORMAT_0 | 3u << 24);
  AsmInstruction arranged3Wrong = arranged3;
  // Operand 0 is the destination, so index 1 is the source. Its words match those of the accepted
  // pair, and just the report tells the two apart.
  arranged3Wrong.operands[1] = internal(1);
  const AsmInstruction secondFor271 = half(4, {internal(0), temp(12)}, 7);
  const AsmInstruction row14 = half(0, {internal(2), temp(6), internal(1), internal(2)}, 15);
  const AsmInstruction secondForRow14 = half(6, {temp(10), internal(1)}, 1);
  // The last row sets the paired flag without linking a second record; unlike the other rejected
  // rows, it expects both words to be zero.
  const CoreWordCase cases[] = {
      {"5 with 262", core, pair(primary5(internal(1, OPERAND_NEGATE)), second),
       "0x21469384 0x2C406100"},
      {"odd secondary in format 1", core, pair(primary5(internal(1)), oddSecond),
       "0x21469384 0x28406100 reported 1"},
      {"main write mask 3", core, pair(primary5(internal(1)), wideMask),
       "0x21469384 0x28406100 reported 1"},
      {"absolute in slot 1", core, pair(primary5(internal(1, OPERAND_ABSOLUTE)), second),
       "0x21469384 0x28406100 reported 1"},
      {"one-source primary in slot 2", core, pair(arranged3, secondFor271),
       "0x009F038C 0x20002400"},
      {"slot 2 other than internal 2", core, pair(arranged3Wrong, secondFor271),
       "0x009F038C 0x20002400 reported 1"},
      {"row 14 in format 1", core, pair(row14, secondForRow14), "0x21549786 0x28400800 reported 1"},
      {"no second record", core,
       [&] { AsmInstruction i = primary5(internal(1)); i.control |= CONTROL_PAIRED; return i; }(),
       "0x00000000 0x00000000 reported 1"},
  };
  checkWordCases(cases, std::size(cases));
}

}  // namespace
}  // namespace vorna

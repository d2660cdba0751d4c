// The formats' checks of allowed bits and operand modifiers, swizzle codes, internal
// sources with swizzles and paired-form source modifiers.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "encoder/EncoderTestKit.h"
#include "encoder/FormatChecks.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using namespace vorna::testing;

// Calls the format checks directly, without encoding a whole instruction, and counts the reports
// they leave in a RecordingEncoder. Each table row gets a new encoder, so its count starts at zero
// and cannot hide behind an earlier row's. The functions that also write bits start from two zero
// words, which makes the expected hex show exactly what the call added. Bad input in a record ends
// in a report, while a caller's bad operand index or slot is an internal error.
class FormatChecksTest : public RuntimeTest {};

TEST_F(FormatChecksTest, InstructionFlags) {
  struct FlagCase {
    const char* what;
    std::uint32_t control, modifiers, options;
    std::uint32_t allowedControl, allowedModifiers, allowedOptions;
    int reports;
  };
  // The write mask is judged by what remains once the allowed bits are removed. Mask xy, 0x600, is
  // reported when nothing is allowed, but with 0x400 allowed just x, 0x200, remains, and x alone
  // passes. The last row has several bad bits in each of the three words and still counts 3.
  const FlagCase cases[] = {
      {"everything allowed", 0x2001E01, 0x1001, 0x10, 0x2001E01, 0x1001, 0x10, 0},
      {"write mask x alone passes", 0x200, 0, 0, 0, 0, 0, 0},
      {"write mask xy", 0x600, 0, 0, 0, 0, 0, 1},
      {"disallowed part x alone", 0x600, 0, 0, 0x400, 0, 0, 0},
      {"control bit 0", 0x1, 0, 0, 0, 0, 0, 1},
      {"control bit 31", 0x80000000, 0, 0, 0, 0, 0, 1},
      {"untested modifiers 1, 6, 7, 11-18, 24, 27", 0, 0x0907F8C2, 0, 0, 0, 0, 0},
      {"modifier bit 0", 0, 0x1, 0, 0, 0, 0, 1},
      {"modifier bit 28", 0, 0x10000000, 0, 0, 0, 0, 1},
      {"untested options 17, 18, 21, 24-31", 0, 0, 0xFF260000, 0, 0, 0, 0},
      {"option bit 16", 0, 0, 0x10000, 0, 0, 0, 1},
      {"option bit 22", 0, 0, 0x400000, 0, 0, 0, 1},
      {"one report per word", 0x3, 0x3D, 0x3, 0, 0, 0, 3},
  };
  for (const FlagCase& c : cases) {
    RecordingEncoder encoder;
    AsmInstruction inst;
    inst.control = c.control;
    inst.modifiers = c.modifiers;
    inst.options = c.options;
    checkInstructionFlags(encoder.ctx, inst, c.allowedControl, c.allowedModifiers,
                          c.allowedOptions);
    EXPECT_EQ(encoder.reports, c.reports) << c.what;
  }
}

TEST_F(FormatChecksTest, OperandModifiers) {
  struct ModifierCase {
    const char* what;
    std::uint32_t flags;
    std::uint32_t allowed;
    int reports;
  };
  // Having two format bits at once matters only when some other flag is refused: 0x600000 passes
  // if both are allowed, 0x600001 gives two reports and 0x200001 one. The second select, bit 25,
  // has a report of its own, so 0xA000000 counts 2.
  const ModifierCase cases[] = {
      {"no flags", 0, 0, 0},
      {"negate refused", OPERAND_NEGATE, 0, 1},
      {"negate allowed", OPERAND_NEGATE, OPERAND_NEGATE, 0},
      {"never-reported bits 2-4, 17-20, 29-31", 0xE01E001C, 0, 0},
      {"no-write bit refused", OPERAND_NO_WRITE, 0, 1},
      {"format refused", 0x800000, 0x200000, 1},
      {"two allowed formats pass when nothing else is bad", 0x600000, 0x600000, 0},
      {"two formats with a bad bit", 0x600001, 0x600000, 2},
      {"one format with a bad bit", 0x200001, 0x600000, 1},
      {"second select", 0x2000000, 0, 1},
      {"bit 27 and second select", 0xA000000, 0, 2},
  };
  for (const ModifierCase& c : cases) {
    RecordingEncoder encoder;
    AsmInstruction inst;
    inst.operands[2] = temp(1, c.flags);
    checkOperandModifiers(encoder.ctx, inst, 2, c.allowed);
    EXPECT_EQ(encoder.reports, c.reports) << c.what;
  }
}

TEST_F(FormatChecksTest, PartialWritesAndFirstSource) {
  struct PartialCase {
    AsmOperand operand;
    std::uint32_t mask;
    bool internalAllowed;
    int reports;
  };
  // The index register passes with the full mask 15 and is reported with 7. An operand with an
  // index mode and an internal register are reported with 7 too, the latter unless the caller
  // allows it. A plain temporary passes even with mask 1.
  const PartialCase partial[] = {
      {operand(OPERAND_INDEX, 1), 15, false, 0},
      {operand(OPERAND_INDEX, 1), 7, false, 1},
      {operand(OPERAND_TEMPORARY, 4, 0, 1), 7, false, 1},
      {operand(OPERAND_INTERNAL, 1), 7, false, 1},
      {operand(OPERAND_INTERNAL, 1), 7, true, 0},
      {temp(4), 1, false, 0},
  };
  for (const PartialCase& c : partial) {
    RecordingEncoder encoder;
    checkPartialWriteDestination(encoder.ctx, c.operand, c.mask, c.internalAllowed);
    EXPECT_EQ(encoder.reports, c.reports) << c.operand.kind << " mask " << c.mask;
  }

  struct FirstCase {
    AsmOperand operand;
    bool erratum25;
    int reports;
  };
  // With errata bit 25 set, temporary 0 passes, while temporary 5 and primary register 0 are
  // reported.
  const FirstCase first[] = {
      {temp(5), false, 0},
      {operand(OPERAND_SECONDARY, 5), false, 0},
      {operand(OPERAND_SPECIAL, 5), false, 1},
      {operand(OPERAND_TEMPORARY, 5, 0, 2), false, 1},
      {temp(0), true, 0},
      {temp(5), true, 1},
      {operand(OPERAND_PRIMARY, 0), true, 1},
  };
  for (const FirstCase& c : first) {
    RecordingEncoder encoder;
    // The core is rebuilt for each row so that the errata bit set below does not carry over to the
    // next.
    EncoderCore core = sgx543Core();
    if (c.erratum25) core.errataWord |= 1u << 25;
    checkFirstSourceRegister(encoder.ctx, c.operand, core);
    EXPECT_EQ(encoder.reports, c.reports) << c.operand.kind << ' ' << c.operand.number;
  }
}

// Swizzles as operands hold them: three bits per channel, x lowest.
constexpr std::uint32_t swz(std::uint32_t x, std::uint32_t y, std::uint32_t z,
                            std::uint32_t w = 0) {
  // For xyzw this gives 0 | 1 << 3 | 2 << 6 | 3 << 9 = 0x688. Selectors go up to 7, so values
  // above w, such as 4 and 5, fit as well.
  return x | y << 3 | z << 6 | w << 9;
}
constexpr std::uint32_t X = 0, Y = 1, Z = 2, W = 3;

TEST_F(FormatChecksTest, SwizzleCodes) {
  struct SwizzleCase {
    bool fourChannels;
    std::uint32_t swizzle;
    bool extendedAllowed;
    int code;
    std::uint32_t extended;
  };
  // A code has meaning only together with its extended flag: zyxw gives 13 with the flag set, or
  // -1 with the flag left at 0 where the extended set is not allowed. wzyx has no code in either
  // set.
  const SwizzleCase cases[] = {
      {true, swz(X, Y, Z, W), false, 4, 0},
      {true, swz(Z, Y, X, W), true, 13, 1},
      {true, swz(Z, Y, X, W), false, -1, 0},
      {true, swz(X, Y, Z, 5), false, 15, 0},
      {true, swz(W, Z, Y, X), true, -1, 0},
      {false, swz(X, Y, Z), false, 4, 0},
      {false, swz(X, Y, Z, W), false, 4, 0},  // w is ignored
      {false, swz(X, Y, 5), false, 15, 0},
      {false, swz(X, 5, 4), true, 5, 1},
      {false, swz(7, 7, 7), true, 8, 1},
      {false, swz(W, Z, Y), true, -1, 0},
  };
  for (const SwizzleCase& c : cases) {
    std::uint32_t extended = 0;
    int code = c.fourChannels ? encodeSwizzleCode4(c.swizzle, c.extendedAllowed, &extended)
                              : encodeSwizzleCode3(c.swizzle, c.extendedAllowed, &extended);
    EXPECT_EQ(code, c.code) << std::hex << c.swizzle;
    EXPECT_EQ(extended, c.extended) << std::hex << c.swizzle;
  }
}

// Every entry of the four code tables is reachable and names a code of its own.
TEST_F(FormatChecksTest, SwizzleTablesAreComplete) {
  // Code and flag are stored as a pair, since the same code number can occur in both the plain and
  // the extended set.
  std::set<std::pair<int, std::uint32_t>> codes4, codes3;
  for (std::uint32_t swizzle = 0; swizzle < 4096; ++swizzle) {
    std::uint32_t extended = 0;
    int code = encodeSwizzleCode4(swizzle, true, &extended);
    if (code >= 0) {
      EXPECT_TRUE(codes4.insert({code, extended}).second) << std::hex << swizzle;
    }
    // The three-channel lookup ignores w, so the loop stops it at 512 = 8 * 8 * 8 swizzles. Beyond
    // that, xyzw (0x688) would repeat the code of xyz (0x088) and fail the check for distinct
    // codes.
    if (swizzle < 512) {
      extended = 0;
      code = encodeSwizzleCode3(swizzle, true, &extended);
      if (code >= 0) {
        EXPECT_TRUE(codes3.insert({code, extended}).second) << std::hex << swizzle;
      }
    }
  }
  // The exact sizes catch a table entry that no swizzle reaches, which the insertions above cannot
  // notice.
  EXPECT_EQ(codes4.size(), 32u);
  EXPECT_EQ(codes3.size(), 27u);
}

TEST_F(FormatChecksTest, SwizzleOperands) {
  struct IdentityCase {
    AsmOperand operand;
    bool fourChannels;
    int reports;
  };
  // With three channels both identity forms pass; with four, xyz is reported. Flags, an index mode
  // or another operand kind are each enough to be reported, even when the number is right.
  const IdentityCase cases[] = {
      {swizzle(SWIZZLE_XYZW), true, 0},
      {swizzle(SWIZZLE_XYZ), false, 0},
      {swizzle(SWIZZLE_XYZW), false, 0},
      {swizzle(SWIZZLE_XYZ), true, 1},
      {swizzle(swz(Z, Y, X, W)), true, 1},
      {operand(OPERAND_SWIZZLE, SWIZZLE_XYZW, 1), true, 1},
      {operand(OPERAND_SWIZZLE, SWIZZLE_XYZW, 0, 1), true, 1},
      {temp(SWIZZLE_XYZW), true, 1},
  };
  for (const IdentityCase& c : cases) {
    RecordingEncoder encoder;
    AsmInstruction inst;
    inst.operands[3] = c.operand;
    checkIdentitySwizzle(inst, 3, c.fourChannels, encoder.ctx);
    EXPECT_EQ(encoder.reports, c.reports) << std::hex << c.operand.number;
  }

  RecordingEncoder encoder;
  AsmInstruction inst;
  inst.operands[0] = swizzle(SWIZZLE_XYZW);
  inst.operands[1] = operand(OPERAND_SWIZZLE, SWIZZLE_XYZW, OPERAND_NEGATE);
  // One encoder serves both calls, so the single report at the end belongs to the negated operand,
  // whose check also returns false.
  EXPECT_TRUE(checkSwizzleOperand(inst, 0, encoder.ctx));
  EXPECT_FALSE(checkSwizzleOperand(inst, 1, encoder.ctx));
  EXPECT_EQ(encoder.reports, 1);
}

TEST_F(FormatChecksTest, InternalSourceWithSwizzle) {
  struct InternalCase {
    const char* what;
    AsmOperand source;
    AsmOperand swizzleOperand;
    bool first;
    bool fourChannels;
    bool extendedAllowed;
    const char* words;
    int reports;
  };
  const AsmOperand absoluteInternal2 = operand(OPERAND_INTERNAL, 2, OPERAND_ABSOLUTE);
  // As first source the register number goes to bit 12 and the swizzle code to bit 14 of the low
  // word: 2 << 12 | 13 << 14 = 0x36000. As second source they go to bits 28 and 18: 2 << 28 | 13
  // << 18 = 0x20340000. A refused swizzle leaves its code out, whereas a bad register is reported
  // and still written, as 3 << 12 shows in 0x13000.
  const InternalCase cases[] = {
      {"first, extended", absoluteInternal2, swizzle(swz(Z, Y, X, W)), true, true, true, "0x00036000 0x00400008", 0},
      {"second, extended", absoluteInternal2, swizzle(swz(Z, Y, X, W)), false, true, true, "0x20340000 0x00004004", 0},
      {"extended refused", absoluteInternal2, swizzle(swz(Z, Y, X, W)), true, true, false, "0x00002000 0x00000008", 1},
      {"three channels", operand(OPERAND_INTERNAL, 0), swizzle(SWIZZLE_XYZ), true, false, false, "0x00010000 0x00000000", 0},
      {"negate passes unwritten", operand(OPERAND_INTERNAL, 1, OPERAND_NEGATE), swizzle(SWIZZLE_XYZW), false, true, false, "0x10100000 0x00000000", 0},
      {"internal 3 beyond the limit", operand(OPERAND_INTERNAL, 3), swizzle(SWIZZLE_XYZW), true, true, false, "0x00013000 0x00000000", 1},
      {"other flags", operand(OPERAND_INTERNAL, 1, 0x20), swizzle(SWIZZLE_XYZW), true, true, false, "0x00011000 0x00000000", 1},
      {"not internal", temp(1), swizzle(SWIZZLE_XYZW), true, true, false, "0x00011000 0x00000000", 1},
      {"swizzle with flags", operand(OPERAND_INTERNAL, 1), operand(OPERAND_SWIZZLE, SWIZZLE_XYZW, 1), true, true, false, "0x00001000 0x00000000", 1},
  };
  EncoderCore core = sgx543Core();
  for (const InternalCase& c : cases) {
    RecordingEncoder encoder;
    AsmInstruction inst;
    inst.operands[4] = c.source;
    inst.operands[5] = c.swizzleOperand;
    std::uint32_t words[2] = {0, 0};
    // Just the source's index, 4, is passed; the swizzle is taken from the operand after it.
    encodeInternalSourceWithSwizzle(inst, 4, c.first, words, c.fourChannels, c.extendedAllowed,
                                    encoder.ctx, core);
    EXPECT_EQ(hexWords(words), c.words) << c.what;
    EXPECT_EQ(encoder.reports, c.reports) << c.what;
  }

  RecordingEncoder encoder;
  AsmInstruction inst;
  std::uint32_t words[2] = {0, 0};
  // The last operand has no successor to hold the swizzle, so this index is an internal error.
  EXPECT_INTERNAL_ERROR(encodeInternalSourceWithSwizzle(inst, ASM_OPERAND_COUNT - 1, true, words,
                                                        true, false, encoder.ctx, core));
}

TEST_F(FormatChecksTest, PairedSourceModifiers) {
  struct PairedCase {
    const char* what;
    std::uint32_t flags;
    std::uint32_t slot;
    bool formatAllowed;
    bool absoluteAllowed;
    const char* words;
    int reports;
  };
  // Where a modifier lands depends on the slot: negate sets 0x04000000 of the high word in slot 1
  // and 0x8000 in slot 3, where absolute sets 0x4000 of the low word. Slot 0 has no place for
  // negate, so it is reported and nothing is written. The component select 0x60 passes in slot 2
  // when formats are allowed, but adds no bits here.
  const PairedCase cases[] = {
      {"slot 1 negate", OPERAND_NEGATE, 1, true, false, "0x00000000 0x04000000", 0},
      {"slot 3 negate and absolute", OPERAND_NEGATE | OPERAND_ABSOLUTE, 3, true, false, "0x00004000 0x00008000", 0},
      {"slot 3 absolute under absoluteAllowed", OPERAND_ABSOLUTE, 3, true, true, "0x00004000 0x00000000", 1},
      {"slot 0 negate", OPERAND_NEGATE, 0, true, false, "0x00000000 0x00000000", 1},
      {"slot 2 component select", 0x60, 2, true, false, "0x00000000 0x00000000", 0},
      {"slot 2 component select without formats", 0x60, 2, false, false, "0x00000000 0x00000000", 1},
      {"bit 27 always allowed", 1u << 27, 0, false, false, "0x00000000 0x00000000", 0},
  };
  for (const PairedCase& c : cases) {
    RecordingEncoder encoder;
    AsmInstruction inst;
    // The operand stays at index 2 in every row; the slot passed below is a separate choice of
    // where the bits go.
    inst.operands[2] = temp(3, c.flags);
    std::uint32_t words[2] = {0, 0};
    encodePairedSourceModifiers(encoder.ctx, inst, 2, c.slot, c.formatAllowed,
                                c.absoluteAllowed, words);
    EXPECT_EQ(hexWords(words), c.words) << c.what;
    EXPECT_EQ(encoder.reports, c.reports) << c.what;
  }

  RecordingEncoder encoder;
  AsmInstruction inst;
  std::uint32_t words[2] = {0, 0};
  // Slots run from 0 to 3, so 4 is an internal error.
  EXPECT_INTERNAL_ERROR(encodePairedSourceModifiers(encoder.ctx, inst, 2, 4, true, true, words));
}

}  // namespace
}  // namespace vorna

// Formatted writes, manipulators, the string stream and the console streams.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/CountingAllocator.h"
#include "support/OutputStream.h"

namespace vorna {
namespace {

using testing::CountingAllocator;

// Checks the text that output streams produce under different widths, fills, adjustments and
// bases. Most tests write to a string stream and compare its text; the last captures standard
// output to check the console streams. Adjustment, fill and base persist on a stream between
// writes, while a width serves a single write, and several tests depend on that difference. The
// runtime fixture supplies the recovery point for the fatal error case, and allocation counters
// show where the string stream gets its memory.
class OutputStreamTest : public testing::RuntimeTest {};

TEST_F(OutputStreamTest, NewStreamIsLeftAlignedDecimalWithoutWidth) {
  StringOutputStream out;
  EXPECT_EQ(out.flags(), 5u);
  EXPECT_EQ(out.width(), 0u);
  EXPECT_EQ(out.fill(), ' ');
}

// Only adjustment 2 puts the fill in front; 0, 1 and 3 all put it behind. A width below the text
// length cuts nothing, and an empty text still gets its full padding.
TEST_F(OutputStreamTest, WidthPadsOneWriteOnly) {
  struct Case {
    std::uint32_t adjustment;
    std::uint32_t width;
    char fill;
    const char* text;
    std::string_view expected;  // the padded write followed by an unpadded "|"
  } cases[] = {
      {2, 3, '0', "7", "007|"},
      {1, 3, '0', "7", "700|"},
      {0, 3, '0', "7", "700|"},
      {3, 3, '0', "7", "700|"},
      {2, 1, '0', "7", "7|"},
      {2, 2, '*', "abc", "abc|"},
      {2, 0, '*', "abc", "abc|"},
      {2, 4, '.', "", "....|"},
  };
  for (const Case& c : cases) {
    StringOutputStream out;
    out.setAdjustment(c.adjustment);
    out.setFill(c.fill).setWidth(c.width);
    out.writeString(c.text);
    // The width is used up even when no padding was needed, which the bare "|" written next
    // confirms.
    EXPECT_EQ(out.width(), 0u);
    out.writeChar('|');
    EXPECT_EQ(out.str(), c.expected) << c.adjustment << ' ' << c.width << ' ' << c.text;
  }
}

TEST_F(OutputStreamTest, WidePaddingIsOneWrite) {
  StringOutputStream out;
  out.setAdjustment(OutputStream::ADJUST_RIGHT);
  out.setFill('-').setWidth(300).writeChar('x');
  // The written character counts toward the width, so 300 means 299 fill characters.
  std::string expected(299, '-');
  expected += 'x';
  EXPECT_EQ(out.str(), expected);
}

// Only decimal shows a sign. Hexadecimal and octal print the 32-bit pattern, so -5 becomes
// fffffffb, in lower case.
TEST_F(OutputStreamTest, NumbersFollowTheBaseBits) {
  struct Case {
    std::uint32_t base;
    bool isSigned;
    std::uint32_t bits;
    std::string_view expected;
  } cases[] = {
      {OutputStream::BASE_DECIMAL, true, static_cast<std::uint32_t>(-5), "-5"},
      {OutputStream::BASE_HEXADECIMAL, true, static_cast<std::uint32_t>(-5), "fffffffb"},
      {OutputStream::BASE_OCTAL, true, static_cast<std::uint32_t>(-5), "37777777773"},
      {OutputStream::BASE_DECIMAL, true, 0x80000000u, "-2147483648"},
      {OutputStream::BASE_DECIMAL, false, 0xFFFFFFFFu, "4294967295"},
      {OutputStream::BASE_HEXADECIMAL, false, 255, "ff"},
      {OutputStream::BASE_OCTAL, false, 8, "10"},
      {OutputStream::BASE_DECIMAL, false, 0, "0"},
  };
  for (const Case& c : cases) {
    StringOutputStream out;
    // Replaces the whole flag word, so the adjustment has to be given along with the base.
    out.setFlags(OutputStream::ADJUST_LEFT | c.base);
    if (c.isSigned) out.writeSigned(static_cast<std::int32_t>(c.bits));
    else out.writeUnsigned(c.bits);
    EXPECT_EQ(out.str(), c.expected) << c.base << ' ' << c.bits;
  }

  StringOutputStream padded;
  padded.setAdjustment(OutputStream::ADJUST_RIGHT);
  padded.setWidth(5) << 42u;
  padded << '|';
  // The fill goes in front of the sign as well, which makes -7 in width 4 print as 00-7.
  padded.setFill('0').setWidth(4) << -7;
  EXPECT_EQ(padded.str(), "   42|00-7");
}

TEST_F(OutputStreamTest, OtherBaseBitsAreAnInternalError) {
  // Above the two low adjustment bits, 0x01 sets nothing and the others set two or three bits, so
  // none selects a single base.
  for (std::uint32_t flags : {0x01u, 0x0Du, 0x11u | 0x08u, 0x1Du}) {
    StringOutputStream out;
    out.setFlags(flags);
    EXPECT_THROW(out.writeSigned(1), FatalErrorSignal) << flags;
    EXPECT_EQ(recoveryPoint_.code, FATAL_INTERNAL_ERROR);
    EXPECT_THROW(out.writeUnsigned(1), FatalErrorSignal) << flags;
    // The error must come before any output, so a failed write leaves no partial number.
    EXPECT_TRUE(out.str().empty());
  }
}

// A base manipulator replaces the old base and leaves the adjustment bits alone. It holds until
// the next one, so 26 prints as 26, then 1a, then 26 again.
TEST_F(OutputStreamTest, ManipulatorsChainAndKeepTheAdjustment) {
  StringOutputStream out;
  out.setAdjustment(OutputStream::ADJUST_RIGHT);
  out << "n=" << 26u << OutputStream::setHexadecimal << ' ' << 26u << OutputStream::writeNewline
      << StringRef("x=", 2) << std::string_view("y") << OutputStream::setDecimal << 26;
  EXPECT_EQ(out.str(), "n=26 1a\nx=y26");
  EXPECT_EQ(out.flags(), OutputStream::ADJUST_RIGHT | OutputStream::BASE_DECIMAL);
  EXPECT_EQ(&out.applyManipulator(OutputStream::setHexadecimal), &out);
  EXPECT_EQ(out.flags(), OutputStream::ADJUST_RIGHT | OutputStream::BASE_HEXADECIMAL);
}

TEST_F(OutputStreamTest, StringStreamGrowsInModuleMemory) {
  std::int64_t newBefore = testing::globalNewCount();
  {
    // The inner scope destroys the stream before the global count is read again, so its whole
    // lifetime is covered.
    StringOutputStream out;
    for (int i = 0; i < 100; ++i) out << i << ',';
    EXPECT_EQ(out.str().substr(0, 10), "0,1,2,3,4,");
    EXPECT_EQ(out.text().size(), out.str().size());
    EXPECT_GT(CountingAllocator::counts().allocations, 0);
    out.clear();
    out << "again";
    EXPECT_EQ(out.str(), "again");
  }
  EXPECT_EQ(testing::globalNewCount(), newBefore);
}

TEST_F(OutputStreamTest, ConsoleStreamsPrintUpToAnEmbeddedNul) {
  startConsoleStreams();
  // The second call is deliberate: starting the streams again must be harmless.
  startConsoleStreams();
  EXPECT_NE(&consoleOutputStream(), &consoleErrorStream());
  ::testing::internal::CaptureStdout();
  consoleOutputStream() << "out " << 1u << OutputStream::writeNewline;
  // The length covers all ten characters, yet output stops at the NUL after "err".
  consoleErrorStream().writeBytes("err\0hidden", 10);
  consoleErrorStream() << OutputStream::writeNewline;
  // The error stream is a separate object but also prints to standard output, so both lines arrive
  // there in the order written.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "out 1\nerr\n");
}

}  // namespace
}  // namespace vorna

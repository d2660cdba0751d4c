// Type names in messages: base name by scalar kind, "unsigned " for the unsigned kinds, the
// component count when it is not 1, appending and clearing, and the kind bound.
#include <gtest/gtest.h>

#include <string>

#include "support/CountingAllocator.h"
#include "support/InternalError.h"
#include "support/TypeNameFormatter.h"

namespace vorna {
namespace {

using TypeNameFormatterTest = testing::RuntimeTest;

// Formats type names into a byte vector and compares text and size. The vector stays
// NUL-terminated and its size includes that NUL, so "float4" takes seven bytes. The last argument
// chooses between appending to earlier text and clearing it first, and a kind outside the table is
// an internal error.
TEST_F(TypeNameFormatterTest, SpellsEachKindWithItsCount) {
  struct Case {
    std::uint32_t kind;
    std::uint32_t count;
    const char* expected;
  };
  const Case cases[] = {
      {0, 1, "bool"},           {1, 1, "double"},        {2, 4, "float4"},
      {3, 2, "half2"},          {4, 3, "fixed3"},        {5, 1, "long"},
      {6, 3, "int3"},           {7, 2, "short2"},        {8, 4, "char4"},
      {9, 1, "unsigned long"},  {10, 2, "unsigned int2"}, {11, 1, "unsigned short"},
      {12, 2, "unsigned char2"}, {2, 16, "float16"},
  };
  TypeNameFormatter formatter;
  for (const Case& c : cases) {
    InlineByteVector buffer;
    formatter.formatVectorType(buffer, c.kind, c.count, false);
    // ASSERT, because the next line reads the data up to a NUL.
    ASSERT_EQ(buffer.back(), '\0');
    EXPECT_EQ(std::string(buffer.data()), c.expected) << c.kind << ' ' << c.count;
    EXPECT_EQ(buffer.size(), std::string(c.expected).size() + 1);
  }
}

// Appending must replace the old terminator; otherwise the text would appear to end after
// "float4". Clearing leaves "half" and its NUL, five bytes.
TEST_F(TypeNameFormatterTest, AppendsAfterTheTextOrClearsIt) {
  TypeNameFormatter formatter;
  InlineByteVector buffer;
  formatter.formatVectorType(buffer, 2, 4, false);
  formatter.formatVectorType(buffer, 12, 2, false);
  EXPECT_EQ(std::string(buffer.data()), "float4unsigned char2");
  formatter.formatVectorType(buffer, 3, 1, true);
  EXPECT_EQ(std::string(buffer.data()), "half");
  EXPECT_EQ(buffer.size(), 5u);
}

// Kinds 0 to 12 have names, so 13 is the first value out of range.
TEST_F(TypeNameFormatterTest, AKindPastTheIrKindsIsAnInternalError) {
  TypeNameFormatter formatter;
  InlineByteVector buffer;
  EXPECT_INTERNAL_ERROR(formatter.formatVectorType(buffer, 13, 1, true));
}

}  // namespace
}  // namespace vorna

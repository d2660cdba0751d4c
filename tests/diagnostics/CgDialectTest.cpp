// The Cg dialect: scalar type names for diagnostic arguments and the preprocess-only query.
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/CgDialect.h"
#include "support/CountingAllocator.h"

namespace vorna {
namespace {

// Checks the dialect object that writes type names into diagnostic arguments and answers whether a
// run only preprocesses. Names are appended to a caller's byte vector with a closing NUL, and the
// dialect's family and mode together decide the preprocess-only answer.
class CgDialectTest : public testing::RuntimeTest {};

TEST_F(CgDialectTest, ScalarTypeNames) {
  // The count is appended unless it is 1, so code 2 with 4 gives "float4" and code 6 with 1 gives
  // "int". Zero is not special and gives "int0".
  struct Case {
    std::uint32_t code;
    std::uint32_t count;
    const char* expected;
  } cases[] = {
      {0, 1, "bool"},          {1, 1, "double"},         {2, 4, "float4"},
      {3, 2, "half2"},         {4, 3, "fixed3"},         {5, 1, "long"},
      {6, 1, "int"},           {7, 16, "short16"},       {8, 1, "char"},
      {9, 1, "unsigned long"}, {10, 1, "unsigned int"},  {11, 4, "unsigned short4"},
      {12, 2, "unsigned char2"}, {6, 0, "int0"},
  };
  auto dialect = createCgDialect(DIALECT_MODE_CG);
  for (const Case& c : cases) {
    InlineByteVector out;
    dialect->formatScalarTypeName(out, c.code, c.count, true);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\0');
    // The last byte is the NUL, so it is left out of the comparison.
    EXPECT_EQ(std::string(out.data(), out.size() - 1), c.expected);
  }
}

TEST_F(CgDialectTest, AppendingKeepsEarlierTextAndBadCodeIsInternal) {
  auto dialect = createCgDialect(DIALECT_MODE_CG);
  InlineByteVector out;
  out.push_back('(');
  dialect->formatScalarTypeName(out, 10, 3, false);
  // Length 15 is one bracket, 13 characters of name and the NUL; without it the literal would stop
  // before the NUL.
  EXPECT_EQ(std::string(out.data(), out.size()), std::string("(unsigned int3\0", 15));
  // Code 12 is the last valid one.
  EXPECT_THROW(dialect->formatScalarTypeName(out, 13, 1, true), FatalErrorSignal);
  EXPECT_EQ(recoveryPoint_.code, FATAL_INTERNAL_ERROR);
}

TEST_F(CgDialectTest, PreprocessOnlyByFamilyAndMode) {
  // The mode that means preprocess-only differs by family: 2 in family 0, 1 in family 1.
  struct Case {
    std::uint32_t family;
    std::uint32_t mode;
    bool expected;
  } cases[] = {
      {0, 0, false}, {0, 1, false}, {0, 2, true}, {1, 0, false}, {1, 1, true}, {1, 2, false},
  };
  for (const Case& c : cases) {
    CgDialect dialect(c.family, c.mode);
    EXPECT_EQ(dialect.isPreprocessOnly(), c.expected) << c.family << " " << c.mode;
  }
  // An unknown family is accepted by the constructor and fails only when queried.
  CgDialect unknown(2, 0);
  EXPECT_THROW(unknown.isPreprocessOnly(), FatalErrorSignal);
}

TEST_F(CgDialectTest, CreatedDialectIsTheStandardFamilyWithExtensions) {
  auto dialect = createCgDialect(DIALECT_MODE_CGFX);
  EXPECT_EQ(dialect->getFamily(), DIALECT_STANDARD);
  EXPECT_EQ(dialect->getMode(), DIALECT_MODE_CGFX);
  EXPECT_TRUE(dialect->hasExtensions());
  dialect->setExtensions(false);
  EXPECT_FALSE(dialect->hasExtensions());
}

}  // namespace
}  // namespace vorna

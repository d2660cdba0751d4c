// Parameter records built from front-end types and declarations made by hand.
#include <gtest/gtest.h>

#include <string>

#include "encoder/ParameterListBuilder.h"
#include "frontend/BindingSemantics.h"
#include "frontend/Declaration.h"
#include "frontend/DeclarationAnnotation.h"
#include "support/AstTestFixture.h"
#include "support/InternalError.h"

namespace vorna::testing {
namespace {

// Makes types and variable declarations by hand, runs them through the parameter builder and
// checks the codes, classes, children and categories of the resulting records. Declarations go
// through addDeclarationParameter, which puts a new record at the head of list_, so a test reads
// the head right after adding to see its result. Types go through buildParameterFromType, which
// returns the record directly. An empty list is how a test sees that a declaration was left out.
class ParameterListBuilderTest : public AstTest {
protected:
  // Runs even when an ASSERT ends a test early, so the records are released on that path too.
  void TearDown() override {
    destroyParameterList(list_);
    AstTest::TearDown();
  }

  // "name:type" for the record's children, in order.
  static std::string describeChildren(const ParameterRecord* record) {
    // Walks the direct children only, without descending into them; a record with no children
    // gives an empty string.
    std::string text;
    for (const ParameterRecord* child = record->getFirstChild(); child != nullptr;
         child = child->getNextSibling())
      text.append(text.empty() ? "" : " ")
          .append(child->getName())
          .append(":")
          .append(std::to_string(child->getTypeCode()));
    return text;
  }

  // A null annotation declares the variable without a binding semantic; the buffer tests pass one
  // to place it in a numbered buffer.
  VariableDecl* variable(const char* text, AstType* type, std::uint32_t storage,
                         DeclarationAnnotation* annotation = nullptr) {
    return Declaration::createVariable(*context_, name(text), {}, type, record(storage),
                                       record(DIRECTION_NONE), annotation, nullptr);
  }

  ParameterList list_;
  BufferPragmaMap noSettings_;
};

// Vector codes add the width less one to the scalar's code: float4 is 0 + 3. One more row of a
// four-column float matrix adds four, from 51 to 55. Sampler types 1, 11 and 21 come first, at 200
// to 202, so the offset of the others shrinks as they are passed: 2 + 201 = 203, 14 + 200 = 214,
// 30 + 199 = 229. Double shares float's code.
TEST_F(ParameterListBuilderTest, TypeCodes) {
  struct Case {
    AstType* type;
    std::uint32_t code;
  };
  AstType* float4 = types().getVectorType(ScalarCode::FLOAT, 4);
  const Case cases[] = {
      {types().getScalarType(ScalarCode::FLOAT), 0},
      {types().getScalarType(ScalarCode::UNSIGNED_INT), 36},
      {types().getScalarType(ScalarCode::BOOL), 12},
      {types().getScalarType(ScalarCode::DOUBLE), 0},
      {float4, 3},
      {types().getVectorType(ScalarCode::UNSIGNED_CHAR, 2), 21},
      {types().getMatrixType(ScalarCode::FLOAT, 4, 4, MatrixOrder::ROW_MAJOR), 55},
      {types().getMatrixType(ScalarCode::FLOAT, 3, 4, MatrixOrder::ROW_MAJOR), 51},
      {types().getMatrixType(ScalarCode::UNSIGNED_INT, 3, 2, MatrixOrder::COLUMN_MAJOR), 193},
      {types().getSamplerType(1, nullptr), 200},   // sampler
      {types().getSamplerType(11, nullptr), 201},  // isampler
      {types().getSamplerType(21, nullptr), 202},  // usampler
      {types().getSamplerType(2, nullptr), 203},   // sampler1D
      {types().getSamplerType(4, nullptr), 205},   // sampler2D
      {types().getSamplerType(10, nullptr), 211},  // samplerBUF
      {types().getSamplerType(14, nullptr), 214},  // isampler2D
      {types().getSamplerType(30, nullptr), 229},  // usamplerBUF
      {types().getSizedArrayType(float4, false, nullptr, 2), 230},
  };
  for (const Case& c : cases) EXPECT_EQ(getParameterTypeCode(c.type), c.code);
  // A scalar without a code is an internal error, not a fallback to some other code.
  EXPECT_INTERNAL_ERROR(getParameterTypeCode(types().getScalarType(ScalarCode::LONG)));
}

// The ordering decides both the number of children and their width. A 4 by 3 float matrix has
// three children of code 3 (float4) when column major, and four of code 2 (float3) when row major.
TEST_F(ParameterListBuilderTest, MatrixChildrenFollowItsOrdering) {
  ParameterRecord* columns = buildParameterFromType(
      list_, types().getMatrixType(ScalarCode::FLOAT, 4, 3, MatrixOrder::COLUMN_MAJOR), nullptr);
  EXPECT_EQ(columns->getOrdering(), PARAMETER_COLUMN_MAJOR);
  EXPECT_EQ(describeChildren(columns), "0:3 1:3 2:3");
  ParameterRecord* rows = buildParameterFromType(
      list_, types().getMatrixType(ScalarCode::FLOAT, 4, 3, MatrixOrder::ROW_MAJOR), nullptr);
  EXPECT_EQ(rows->getOrdering(), PARAMETER_ROW_MAJOR);
  EXPECT_EQ(describeChildren(rows), "0:2 1:2 2:2 3:2");
  // One-wide rows have no vector code of their own.
  ParameterRecord* thin = buildParameterFromType(
      list_, types().getMatrixType(ScalarCode::HALF, 2, 1, MatrixOrder::ROW_MAJOR), nullptr);
  EXPECT_EQ(describeChildren(thin), "0:233 1:233");
}

// The order matters: the checks for an empty list come before the first declaration that is kept,
// since nothing clears list_ in between.
TEST_F(ParameterListBuilderTest, DeclarationsLeftOut) {
  AstType* float4 = types().getVectorType(ScalarCode::FLOAT, 4);
  addDeclarationParameter(list_, variable("s", float4, STORAGE_STATIC), noSettings_);
  EXPECT_EQ(getParameterListHead(list_), nullptr);

  BufferPragmaMap settings;
  BufferPragmaSettings symbolsOff;
  symbolsOff.symbols = 2;
  // Settings are looked up by the buffer number as text, so this entry drops b3 while b4, which
  // has no entry, is kept.
  settings.emplace(String("3"), symbolsOff);
  auto* buffer3 = SemanticAnnotation::create(*context_, BindingSemantic::BUFFER, true, 3, {});
  auto* buffer4 = SemanticAnnotation::create(*context_, BindingSemantic::BUFFER, true, 4, {});
  addDeclarationParameter(list_, variable("b3", float4, STORAGE_UNIFORM, buffer3), settings);
  EXPECT_EQ(getParameterListHead(list_), nullptr);
  addDeclarationParameter(list_, variable("b4", float4, STORAGE_UNIFORM, buffer4), settings);
  // Must be an ASSERT: the lines below dereference the head.
  ASSERT_NE(getParameterListHead(list_), nullptr);
  EXPECT_STREQ(getParameterListHead(list_)->getSemantic(), "BUFFER4");
  EXPECT_EQ(getParameterListHead(list_)->getCategory(), PARAMETER_UNIFORM);

  // Automatic storage is an internal error, whereas static storage is skipped quietly.
  EXPECT_INTERNAL_ERROR(
      addDeclarationParameter(list_, variable("a", float4, STORAGE_AUTO), noSettings_));
}

TEST_F(ParameterListBuilderTest, ExternGlobalsAndOpenArraysAreOrdinaryParameters) {
  AstType* float4 = types().getVectorType(ScalarCode::FLOAT, 4);
  addDeclarationParameter(list_, variable("e", float4, STORAGE_EXTERN), noSettings_);
  ASSERT_NE(getParameterListHead(list_), nullptr);
  EXPECT_EQ(getParameterListHead(list_)->getCategory(), PARAMETER_UNIFORM);
  // With no element count there is nothing to expand, so the record has the array class and type
  // code but no children. The sized variant below gets three, named by index.
  addDeclarationParameter(
      list_, variable("open", types().getOpenArrayType(float4, false), STORAGE_UNIFORM),
      noSettings_);
  const ParameterRecord* open = getParameterListHead(list_);
  EXPECT_EQ(open->getClass(), PARAMETER_CLASS_ARRAY);
  EXPECT_EQ(open->getTypeCode(), PARAMETER_TYPE_ARRAY);
  EXPECT_EQ(open->getFirstChild(), nullptr);

  // Sized by an initializer list, it has its elements.
  ParameterRecord* sized = buildParameterFromType(
      list_, types().getOpenArrayTypeWithSize(float4, false, 3), nullptr);
  EXPECT_EQ(sized->getClass(), PARAMETER_CLASS_ARRAY);
  EXPECT_EQ(describeChildren(sized), "0:3 1:3 2:3");
}

}  // namespace
}  // namespace vorna::testing

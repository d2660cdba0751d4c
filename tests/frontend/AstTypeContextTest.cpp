// The type context: one object per distinct request, key collisions, samplers with and
// without a state, and requalification.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "frontend/AstContext.h"
#include "frontend/AstTypeContext.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "support/AstTestFixture.h"

namespace vorna {
namespace {

// Tells identity from equality: pointer comparison shows whether two requests gave one object, and
// AstType::equalsExactly whether two objects mean the same type. The static key functions are
// called directly where a test needs a collision or a known packed value. getUniquedCount reports
// the objects held per kind, so an expected count depends on the requests a test has made before
// it. Expressions from newState serve as sampler states and as array size expressions, where it
// matters which object is passed, not what it contains.
class AstTypeContextTest : public testing::AstTest {
protected:
  Expression* newState() { return SamplerStateExpr::create(*context_, {}, {}, {}); }

};

TEST_F(AstTypeContextTest, EqualRequestsGiveOneObject) {
  AstTypeContext& t = types();
  const TypeQualifier none = TypeQualifier::NONE;
  const TypeQualifier constant = TypeQualifier::CONST;
  // Creating a struct or a typedef name also gives the declaration its type; the table then asks
  // the context for that type and has to get the same object.
  RecordDecl* s = Declaration::createStruct(*context_, {}, name("S"), {}, context_->getGlobalContext());
  Declaration* alias = Declaration::createTypeName(*context_, t.getScalarType(ScalarCode::INT), name("I"), {},
                                                   none, context_->getGlobalContext());
  AstType* f = t.getScalarType(ScalarCode::FLOAT);
  Expression* sizeExpression = newState();  // any expression serves as the size's origin

  // Each request twice, then with one field changed: same object, different object.
  struct Case {
    const char* what;
    AstType* first;
    AstType* again;
    AstType* changed;
  };
  // All these requests run before the first comparison, so every row is checked with the others'
  // types already present. A size of 0 given explicitly differs from no size, as the open array
  // row shows.
  const Case cases[] = {
      {"scalar", t.getScalarType(ScalarCode::INT), t.getScalarType(ScalarCode::INT, none),
       t.getScalarType(ScalarCode::UNSIGNED_INT)},
      {"const scalar", t.getScalarType(ScalarCode::INT, constant), t.getScalarType(ScalarCode::INT, constant),
       t.getScalarType(ScalarCode::INT)},
      {"vector", t.getVectorType(ScalarCode::HALF, 3), t.getVectorType(ScalarCode::HALF, 3),
       t.getVectorType(ScalarCode::HALF, 4)},
      {"matrix", t.getMatrixType(ScalarCode::FLOAT, 2, 3, MatrixOrder::ROW_MAJOR),
       t.getMatrixType(ScalarCode::FLOAT, 2, 3, MatrixOrder::ROW_MAJOR),
       t.getMatrixType(ScalarCode::FLOAT, 2, 3, MatrixOrder::COLUMN_MAJOR)},
      {"texture", t.getTextureType(2), t.getTextureType(2), t.getTextureType(2, constant)},
      {"record", t.getRecordType(s), s->getType(), t.getRecordType(s, constant)},
      {"typedef", t.getTypedefType(alias), alias->getType(), t.getTypedefType(alias, constant)},
      {"sized array", t.getSizedArrayType(f, false, nullptr, 3), t.getSizedArrayType(f, false, nullptr, 3),
       t.getSizedArrayType(f, true, nullptr, 3)},
      {"array size origin", t.getSizedArrayType(f, false, sizeExpression, 3),
       t.getSizedArrayType(f, false, sizeExpression, 3), t.getSizedArrayType(f, false, nullptr, 3)},
      {"open array", t.getOpenArrayType(f, false), t.getOpenArrayType(f, false),
       t.getOpenArrayTypeWithSize(f, false, 0)},
      {"open array with size", t.getOpenArrayTypeWithSize(f, false, 3), t.getOpenArrayTypeWithSize(f, false, 3),
       t.getOpenArrayTypeWithSize(f, false, 4)},
      {"string", t.getStringType(), t.getStringType(), t.getStringType(constant)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.first, c.again) << c.what;
    EXPECT_NE(c.first, c.changed) << c.what;
  }

  AstType* constInt = t.getScalarType(ScalarCode::INT, constant);
  EXPECT_EQ(constInt->getQualifier(), TypeQualifier::CONST);
  EXPECT_EQ(constInt->getScalarCode(), ScalarCode::INT);
  // Equal size from two expressions: two types that compare equal.
  AstType* fromOne = t.getSizedArrayType(f, false, sizeExpression, 3);
  // The size is 3 again but comes from another expression, which is part of a type's identity
  // though not of its equality.
  AstType* fromOther = t.getSizedArrayType(f, false, newState(), 3);
  EXPECT_NE(fromOne, fromOther);
  EXPECT_TRUE(AstType::equalsExactly(fromOne, fromOther));
  EXPECT_EQ(fromOne->getSizeExpression(), sizeExpression);

  EXPECT_EQ(t.getFunctionReferenceType(), context_->getTypeContext().getFunctionReferenceType());
  EXPECT_EQ(t.getSamplerStateType()->getKind(), AstTypeKind::SAMPLER_STATE);
  // Repeats add nothing, although the typedef and the table have requested plain INT four times,
  // and the HALF vectors add no HALF scalar.
  EXPECT_EQ(t.getUniquedCount(AstTypeKind::SCALAR), 4u);  // int, const int, unsigned int, float
}

TEST_F(AstTypeContextTest, SamplersWithoutAStateShareTheDefaultStateType) {
  AstTypeContext& t = types();
  Expression* defaultState = context_->getDefaultSamplerState();
  ASSERT_NE(defaultState, nullptr);
  AstType* plain = t.getSamplerType(4, nullptr);
  EXPECT_EQ(t.getSamplerType(4, nullptr), plain);
  // Null stands for the default state, so naming that state outright reaches the same object.
  EXPECT_EQ(t.getSamplerType(4, defaultState), plain);
  EXPECT_EQ(plain->getSamplerState(), defaultState);
  EXPECT_TRUE(plain->usesDefaultState());

  Expression* own = newState();
  AstType* withState = t.getSamplerType(4, own);
  EXPECT_NE(withState, plain);
  EXPECT_EQ(t.getSamplerType(4, own), withState);
  EXPECT_FALSE(withState->usesDefaultState());
  // Equality leaves the state out, so code that cares about it has to compare getSamplerState().
  EXPECT_TRUE(AstType::equalsExactly(withState, plain));

  AstType* constPlain = t.getSamplerType(4, nullptr, TypeQualifier::CONST);
  EXPECT_NE(constPlain, plain);
  // Requalifying finds the object that a direct request gives and carries the state along, the
  // default one here and an own one on the next line.
  EXPECT_EQ(t.getQualifiedType(plain, TypeQualifier::CONST), constPlain);
  EXPECT_EQ(t.getQualifiedType(withState, TypeQualifier::CONST)->getSamplerState(), own);
  EXPECT_NE(t.getSamplerType(7, nullptr), plain);
  // The five are code 4 with the default state and with its own, a const form of each, and code 7.
  EXPECT_EQ(t.getUniquedCount(AstTypeKind::SAMPLER), 5u);
}

TEST_F(AstTypeContextTest, CollidingKeysTakeConsecutiveKeys) {
  AstTypeContext& t = types();
  AstType* f = t.getScalarType(ScalarCode::FLOAT);
  // The open-array key hashes the size with Fletcher sums, which collide easily: find two
  // sizes with one key.
  std::map<std::uint32_t, std::uint32_t> seen;
  std::uint32_t a = 0, b = 0;
  // Sizes start at 1 so that b == 0 can mean that no collision has been found yet.
  for (std::uint32_t size = 1; size < 1u << 20 && b == 0; ++size) {
    // emplace keeps the earlier entry when the key is taken, so on a collision a is the first size
    // with that key and b the later one. The element and flags have to match the requests below,
    // or those would not collide.
    auto [it, inserted] = seen.emplace(AstTypeContext::openArrayTypeKey(f, false, true, size), size);
    if (!inserted) {
      a = it->second;
      b = size;
    }
  }
  ASSERT_NE(b, 0u) << "no colliding sizes";
  ASSERT_EQ(AstTypeContext::openArrayTypeKey(f, false, true, a), AstTypeContext::openArrayTypeKey(f, false, true, b));

  AstType* first = t.getOpenArrayTypeWithSize(f, false, a);
  // Size a already holds the shared key when b arrives, so the context has to compare the fields
  // and cannot go by the key alone.
  AstType* second = t.getOpenArrayTypeWithSize(f, false, b);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->getArraySize(), a);
  EXPECT_EQ(second->getArraySize(), b);
  // This lookup has to get past the entry for a to reach b. The count below shows that neither
  // repeat made a third object.
  EXPECT_EQ(t.getOpenArrayTypeWithSize(f, false, b), second);
  EXPECT_EQ(t.getOpenArrayTypeWithSize(f, false, a), first);
  EXPECT_EQ(t.getUniquedCount(AstTypeKind::OPEN_ARRAY), 2u);
}

TEST_F(AstTypeContextTest, KeysPackOrHashTheirFields) {
  // The low byte is the qualifier, 1 for NONE and 2 for CONST, and the scalar code starts at bit
  // 8: 0x10 for FLOAT gives 0x1002.
  EXPECT_EQ(AstTypeContext::scalarTypeKey(ScalarCode::FLOAT, TypeQualifier::CONST), 0x1002u);
  // Size 3 sits at bit 16, above 0F for HALF and 01 for NONE.
  EXPECT_EQ(AstTypeContext::vectorTypeKey(ScalarCode::HALF, 3, TypeQualifier::NONE), 0x30F01u);
  // Read from the right, 0x1341001 is 01 for NONE, 10 for FLOAT, 4 rows, 3 columns and 1 for
  // column major.
  EXPECT_EQ(AstTypeContext::matrixTypeKey(ScalarCode::FLOAT, 4, 3, MatrixOrder::COLUMN_MAJOR, TypeQualifier::NONE),
            0x1341001u);
  EXPECT_EQ(AstTypeContext::textureTypeKey(5, TypeQualifier::CONST), 0x502u);
  EXPECT_EQ(AstTypeContext::stringTypeKey(TypeQualifier::CONST), 2u);
  // 256 needs nine bits and is refused instead of being packed.
  EXPECT_THROW(AstTypeContext::vectorTypeKey(ScalarCode::FLOAT, 256, TypeQualifier::NONE), FatalErrorSignal);
  // Five rows would still fit one hexadecimal digit, yet they are refused, so the key function
  // checks the matrix range and not just the field width.
  EXPECT_THROW(AstTypeContext::matrixTypeKey(ScalarCode::FLOAT, 5, 1, MatrixOrder::ROW_MAJOR, TypeQualifier::NONE),
               FatalErrorSignal);
}

TEST_F(AstTypeContextTest, QualifiedTypes) {
  AstTypeContext& t = types();
  AstType* f3 = t.getVectorType(ScalarCode::FLOAT, 3);
  AstType* constF3 = t.getQualifiedType(f3, TypeQualifier::CONST);
  EXPECT_EQ(constF3, t.getVectorType(ScalarCode::FLOAT, 3, TypeQualifier::CONST));
  // Dropping const leads back to the original object, not to an equal copy.
  EXPECT_EQ(t.getQualifiedType(constF3, TypeQualifier::NONE), f3);
  EXPECT_EQ(t.getQualifiedType(f3, TypeQualifier::NONE), f3);
  AstType* m = t.getMatrixType(ScalarCode::HALF, 2, 4, MatrixOrder::COLUMN_MAJOR);
  AstType* constM = t.getQualifiedType(m, TypeQualifier::CONST);
  // Order and dimensions are part of what identifies a matrix type, so requalifying has to pass
  // them on unchanged.
  EXPECT_EQ(constM->getMatrixOrder(), MatrixOrder::COLUMN_MAJOR);
  EXPECT_EQ(constM->getColumns(), 4u);
  EXPECT_EQ(t.getQualifiedType(t.getStringType(), TypeQualifier::CONST), t.getStringType(TypeQualifier::CONST));

  // Arrays, textures, sampler_state and function references come back unchanged.
  AstType* array = t.getSizedArrayType(f3, false, nullptr, 2);
  AstType* unchanged[] = {array, t.getOpenArrayType(f3, false), t.getTextureType(1), t.getSamplerStateType(),
                          t.getFunctionReferenceType()};
  // The argument itself comes back for these kinds, so a caller cannot take the result to be
  // const.
  for (AstType* type : unchanged) EXPECT_EQ(t.getQualifiedType(type, TypeQualifier::CONST), type);

  Declaration* alias = Declaration::createTypeName(*context_, f3, name("V"), {}, TypeQualifier::NONE,
                                                   context_->getGlobalContext());
  // The const lands on the typedef type and not on what it names: the declaration stays the same,
  // and stripping still gives the plain f3.
  AstType* constAlias = t.getQualifiedType(alias->getType(), TypeQualifier::CONST);
  EXPECT_TRUE(constAlias->isTypedef());
  EXPECT_EQ(constAlias->getDeclaration(), alias);
  EXPECT_EQ(constAlias->stripTypedefs(), f3);
  EXPECT_THROW(t.getQualifiedType(nullptr, TypeQualifier::CONST), FatalErrorSignal);
}

}  // namespace
}  // namespace vorna

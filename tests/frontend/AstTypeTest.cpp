// Front-end types: keyword maps, creation checks, the equality modes, typedef stripping,
// kind search and the readable type text.
#include <gtest/gtest.h>

#include <string>

#include "frontend/AstContext.h"
#include "frontend/AstType.h"
#include "frontend/AstTypeContext.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "frontend/QualifierRecord.h"
#include "support/AstTestFixture.h"

namespace vorna {
namespace {

// Builds types through the fixture's type context and checks what they answer about themselves,
// mostly with tables whose rows hold the expected result for each question. The small helpers wrap
// requests to the context, so equal arguments give the same object again; typedefOf and record
// instead declare something new in the global context on every call. The keyword maps and
// qualifier records are tested on their own, without any type. The equality table also ties the
// comparisons to the digests, because a digest that differs for equal types would hide a match.
class AstTypeTest : public testing::AstTest {
protected:
  AstType* scalar(ScalarCode code, TypeQualifier q = TypeQualifier::NONE) { return types().getScalarType(code, q); }
  AstType* vector(ScalarCode code, std::uint32_t size) { return types().getVectorType(code, size); }
  AstType* matrix(std::uint32_t rows, std::uint32_t columns, MatrixOrder order = MatrixOrder::ROW_MAJOR) {
    return types().getMatrixType(ScalarCode::FLOAT, rows, columns, order);
  }
  AstType* sized(AstType* element, std::uint32_t size, bool packed = false) {
    return types().getSizedArrayType(element, packed, nullptr, size);
  }
  AstType* open(AstType* element) { return types().getOpenArrayType(element, false); }
  // The qualifier q goes on the alias, and the result is the typedef's own type, not the aliased
  // one.
  AstType* typedefOf(AstType* aliased, const char* text, TypeQualifier q = TypeQualifier::NONE) {
    return Declaration::createTypeName(*context_, aliased, name(text), SourceLocation(), q,
                                       context_->getGlobalContext())
        ->getType();
  }
  // A null text makes an unnamed record. Members are called m0, m1 and so on in the order given,
  // which keeps their names distinct within the record.
  RecordDecl* record(const char* text, std::initializer_list<AstType*> members,
                     bool uniformBlock = false) {
    IdentifierInfo* recordName = text ? name(text) : nullptr;
    RecordDecl* decl =
        uniformBlock ? Declaration::createUniformBlock(*context_, {}, recordName, {}, context_->getGlobalContext())
                     : Declaration::createStruct(*context_, {}, recordName, {}, context_->getGlobalContext());
    int index = 0;
    for (AstType* type : members) {
      std::string memberName = std::string("m").append(std::to_string(index++));
      // createMember is given the list that the member is to belong to, so the record has to exist
      // before its members do.
      decl->getMembers().append(Declaration::createMember(*context_, name(memberName.c_str()), {}, type,
                                                          nullptr, &decl->getMembers()));
    }
    return decl;
  }

  // The result is built from the size and not from the first NUL, so a stray terminator inside the
  // text would show up as a difference.
  static std::string text(const AstType* type, MatrixOrder defaultOrder = MatrixOrder::ROW_MAJOR,
                          bool withQualifier = true) {
    InlineByteVector buffer;
    // Leftover content that the clearing call has to remove; if it stayed, every text would start
    // with a question mark.
    buffer.push_back('?');
    type->appendText(buffer, defaultOrder, true, withQualifier);
    EXPECT_EQ(buffer.back(), '\0');
    return std::string(buffer.data(), buffer.size() - 1);
  }
};

TEST_F(AstTypeTest, KeywordMaps) {
  // UNKNOWN means that no keyword was written and maps to NONE, while a keyword that is no
  // qualifier maps to INVALID. Callers have to keep the two apart.
  EXPECT_EQ(qualifierFromToken(TokenKind::UNKNOWN), TypeQualifier::NONE);
  EXPECT_EQ(qualifierFromToken(TokenKind::KW_CONST), TypeQualifier::CONST);
  EXPECT_EQ(qualifierFromToken(TokenKind::KW_STATIC), TypeQualifier::INVALID);

  struct ScalarCase {
    TokenKind kind;
    bool isUnsigned;
    ScalarCode code;
  };
  // The unsigned flag matters just for codes that have an unsigned form: CHAR changes with it,
  // while BOOL and DWORD come out the same.
  const ScalarCase scalars[] = {
      {TokenKind::KW_VOID, false, ScalarCode::VOID},        {TokenKind::KW_BOOL, true, ScalarCode::BOOL},
      {TokenKind::KW_CHAR, false, ScalarCode::CHAR},        {TokenKind::KW_CHAR, true, ScalarCode::UNSIGNED_CHAR},
      {TokenKind::KW_INT, true, ScalarCode::UNSIGNED_INT},  {TokenKind::KW_CINT, true, ScalarCode::UNSIGNED_CINT},
      {TokenKind::KW_LONG, false, ScalarCode::LONG},        {TokenKind::KW_LONG, true, ScalarCode::UNSIGNED_LONG},
      {TokenKind::KW_DWORD, true, ScalarCode::DWORD},       {TokenKind::KW_FIXED, false, ScalarCode::FIXED},
      {TokenKind::KW_FLOAT, false, ScalarCode::FLOAT},      {TokenKind::KW_DOUBLE, false, ScalarCode::DOUBLE},
      {TokenKind::KW_VECTOR, false, ScalarCode::INVALID},   {TokenKind::IDENTIFIER, false, ScalarCode::INVALID},
  };
  for (const ScalarCase& c : scalars)
    EXPECT_EQ(scalarCodeFromToken(c.kind, c.isUnsigned), c.code) << tokenKindValue(c.kind);
  EXPECT_EQ(makeUnsignedScalarCode(ScalarCode::SHORT, true), ScalarCode::UNSIGNED_SHORT);
  EXPECT_EQ(makeUnsignedScalarCode(ScalarCode::SHORT, false), ScalarCode::SHORT);
  // Codes without an unsigned form are returned as they are; asking for one is not an error.
  EXPECT_EQ(makeUnsignedScalarCode(ScalarCode::BOOL, true), ScalarCode::BOOL);
  EXPECT_EQ(makeUnsignedScalarCode(ScalarCode::FLOAT, true), ScalarCode::FLOAT);
  EXPECT_STREQ(getScalarCodeName(ScalarCode::UNSIGNED_CINT), "unsigned cint");
  EXPECT_STREQ(getScalarCodeName(ScalarCode::INVALID), "<invalid>");

  EXPECT_EQ(samplerCodeFromToken(TokenKind::KW_SAMPLER), 1);
  EXPECT_EQ(samplerCodeFromToken(TokenKind::KW_USAMPLERBUF), 30);
  // Code 0 means that the token is no sampler. The reverse map answers it with UNKNOWN, so both
  // directions report a miss without throwing.
  EXPECT_EQ(samplerCodeFromToken(TokenKind::KW_TEXTURE), 0);
  EXPECT_EQ(samplerTokenKindFromCode(4), TokenKind::KW_SAMPLER2D);
  EXPECT_EQ(samplerTokenKindFromCode(0), TokenKind::UNKNOWN);
  // Textures have a numbering of their own, so the same number means different things as a texture
  // code and as a sampler code.
  EXPECT_EQ(textureCodeFromToken(TokenKind::KW_TEXTURE), 1);
  EXPECT_EQ(textureCodeFromToken(TokenKind::KW_TEXTURERECT), 6);
  EXPECT_EQ(textureCodeFromToken(TokenKind::KW_STRING), 0);

  // Family conversions keep the dimension: isamplerCUBE (17) <-> samplerCUBE (7) <-> usamplerCUBE (27).
  EXPECT_EQ(floatSamplerCodeOf(17), 7);
  EXPECT_EQ(intSamplerCodeOf(7), 17);
  EXPECT_EQ(uintSamplerCodeOf(17), 27);
  // 30 gives 10 and not 0: the families run from 1 to 10, 11 to 20 and 21 to 30, so a plain
  // remainder by ten would lose the last dimension.
  EXPECT_EQ(floatSamplerCodeOf(30), 10);
  EXPECT_EQ(getSamplerDimension(21), 1u);
  // A code past the last family has dimension 0, whereas the family conversions below throw for
  // codes out of range.
  EXPECT_EQ(getSamplerDimension(31), 0u);
  EXPECT_THROW(floatSamplerCodeOf(0), FatalErrorSignal);
  EXPECT_THROW(intSamplerCodeOf(31), FatalErrorSignal);
}

TEST_F(AstTypeTest, QualifierRecords) {
  EXPECT_EQ(storageClassFromToken(TokenKind::UNKNOWN), STORAGE_NONE);
  EXPECT_EQ(storageClassFromToken(TokenKind::KW_TYPEDEF), STORAGE_TYPEDEF);
  EXPECT_EQ(storageClassFromToken(TokenKind::KW_ATTRIBUTE), STORAGE_ATTRIBUTE);
  // A direction keyword is no storage class, and further down a storage keyword is no direction;
  // each map answers the other's words with INVALID.
  EXPECT_EQ(storageClassFromToken(TokenKind::KW_IN), STORAGE_INVALID);
  EXPECT_EQ(directionFromToken(TokenKind::UNKNOWN), DIRECTION_NONE);
  EXPECT_EQ(directionFromToken(TokenKind::KW_INOUT), DIRECTION_INOUT);
  EXPECT_EQ(directionFromToken(TokenKind::KW_UNIFORM), DIRECTION_INVALID);
  EXPECT_EQ(msaaCodeFromToken(TokenKind::UNKNOWN), MSAA_NONE);
  EXPECT_EQ(msaaCodeFromToken(TokenKind::KW_MSAA2X), MSAA_2X);
  // The keyword without a number means four samples. The way back gives KW_MSAA4X, so this
  // spelling does not survive a round trip.
  EXPECT_EQ(msaaCodeFromToken(TokenKind::KW_MSAA), MSAA_4X);
  EXPECT_EQ(getMsaaQualifierTokenKind(MSAA_4X), TokenKind::KW_MSAA4X);
  // Unlike the storage and direction maps, this one has no invalid result and throws for a foreign
  // token.
  EXPECT_THROW(msaaCodeFromToken(TokenKind::KW_CONST), FatalErrorSignal);
  EXPECT_THROW(getMsaaQualifierTokenKind(3), FatalErrorSignal);

  QualifierRecord record;
  record.initDirection(SourceLocation{1, 5}, DIRECTION_OUT);
  EXPECT_EQ(record.getDirectionTokenKind(), TokenKind::KW_OUT);
  EXPECT_EQ(record.location, (SourceLocation{1, 5}));
  // The same record is initialised again, and the earlier DIRECTION_OUT must not show through.
  record.initDirection(SourceLocation(), DIRECTION_NONE);
  EXPECT_EQ(record.getDirectionTokenKind(), TokenKind::UNKNOWN);
  // The INVALID results of the maps cannot be stored in a record, so a parser has to check for
  // them before it calls init.
  EXPECT_THROW(record.initStorageClass(SourceLocation(), STORAGE_INVALID), FatalErrorSignal);
  EXPECT_THROW(record.initDirection(SourceLocation(), DIRECTION_INVALID), FatalErrorSignal);
}

TEST_F(AstTypeTest, CreatorsRejectImpossibleFields) {
  Arena& arena = context_->getArena();
  // Going straight to the creators shows that they check their fields themselves, without help
  // from the type context.
  EXPECT_THROW(AstType::createScalar(arena, ScalarCode::FLOAT, TypeQualifier::INVALID), FatalErrorSignal);
  EXPECT_THROW(AstType::createScalar(arena, ScalarCode::INVALID, TypeQualifier::NONE), FatalErrorSignal);
  // Sizes 1 and 5 lie just outside the vector range of 2 to 4. A matrix may have a single row or
  // column: the equality table below uses a 1x1.
  EXPECT_THROW(AstType::createVector(arena, ScalarCode::FLOAT, 1, TypeQualifier::NONE), FatalErrorSignal);
  EXPECT_THROW(AstType::createVector(arena, ScalarCode::FLOAT, 5, TypeQualifier::NONE), FatalErrorSignal);
  EXPECT_THROW(types().getMatrixType(ScalarCode::FLOAT, 0, 2, MatrixOrder::ROW_MAJOR), FatalErrorSignal);
  EXPECT_THROW(types().getMatrixType(ScalarCode::FLOAT, 2, 5, MatrixOrder::ROW_MAJOR), FatalErrorSignal);
  EXPECT_THROW(types().getSamplerType(0, nullptr), FatalErrorSignal);
  EXPECT_THROW(types().getTextureType(0), FatalErrorSignal);
  // The creator refuses null here, whereas getSamplerType accepts a null state and uses the
  // default one.
  EXPECT_THROW(AstType::createSampler(arena, 4, nullptr, nullptr, TypeQualifier::NONE), FatalErrorSignal);
  // A failed request leaves nothing behind in the map.
  EXPECT_EQ(types().getUniquedCount(AstTypeKind::MATRIX), 0u);
}

TEST_F(AstTypeTest, EqualityModes) {
  AstType* f = scalar(ScalarCode::FLOAT);
  AstType* f3 = vector(ScalarCode::FLOAT, 3);
  // An open array that has been given a size; the table expects it to equal float[3] in all four
  // modes.
  AstType* openWithSize3 = types().getOpenArrayTypeWithSize(f, false, 3);
  AstType* rowMajor = matrix(4, 4, MatrixOrder::ROW_MAJOR);
  AstType* columnMajor = matrix(4, 4, MatrixOrder::COLUMN_MAJOR);
  RecordDecl* s = record("S", {f});
  RecordDecl* t = record("T", {f});
  struct Case {
    const char* what;
    AstType* a;
    AstType* b;
    bool exact, ignoringSize, allowingOpen, ignoringOrder;
  };
  // Qualifiers, typedefs and sampler states do not count in any mode. Ignoring the array size
  // means that an open array matches a sized one on either side; float[3] and float[4] stay
  // unequal. Allowing an open array works in one direction: float[3] against float[] matches,
  // float[] against float[3] does not. Both rules also reach inner dimensions, as float[2][3]
  // against float[2][] shows. A typedef row, a record row and the string row check that the other
  // kinds give one answer in all modes.
  const Case cases[] = {
      {"const float / float", scalar(ScalarCode::FLOAT, TypeQualifier::CONST), f, true, true, true, true},
      {"float / half", f, scalar(ScalarCode::HALF), false, false, false, false},
      {"float / float1x1", f, matrix(1, 1), false, false, false, false},
      {"float3 / float4", f3, vector(ScalarCode::FLOAT, 4), false, false, false, false},
      {"row / column float4x4", rowMajor, columnMajor, false, false, false, true},
      {"float4x3 / float3x4", matrix(4, 3), matrix(3, 4), false, false, false, false},
      {"float[3] / float[]", sized(f, 3), open(f), false, true, true, false},
      {"float[] / float[3]", open(f), sized(f, 3), false, true, false, false},
      {"float[] / float[]", open(f), open(f), true, true, true, true},
      {"open(3) / float[3]", openWithSize3, sized(f, 3), true, true, true, true},
      {"float[3] / float[4]", sized(f, 3), sized(f, 4), false, false, false, false},
      {"float[3] / packed float[3]", sized(f, 3), sized(f, 3, true), false, false, false, false},
      {"float3[2] / float4[2]", sized(f3, 2), sized(vector(ScalarCode::FLOAT, 4), 2), false, false, false, false},
      {"row[2] / column[2]", sized(rowMajor, 2), sized(columnMajor, 2), false, false, false, true},
      {"float[2][3] / float[][3]", sized(sized(f, 3), 2), open(sized(f, 3)), false, true, true, false},
      {"float[2][3] / float[2][]", sized(sized(f, 3), 2), sized(open(f), 2), false, true, true, false},
      {"float[3] / float", sized(f, 3), f, false, false, false, false},
      {"typedef typedef float3 / float3", typedefOf(typedefOf(f3, "inner"), "outer"), f3, true, true, true, true},
      {"S / S", s->getType(), types().getRecordType(s, TypeQualifier::CONST), true, true, true, true},
      {"S / T", s->getType(), t->getType(), false, false, false, false},
      {"sampler2D / own state", types().getSamplerType(4, nullptr),
       types().getSamplerType(4, SamplerStateExpr::create(*context_, {}, {}, {})), true, true, true, true},
      {"sampler2D / sampler3D", types().getSamplerType(4, nullptr), types().getSamplerType(6, nullptr),
       false, false, false, false},
      {"texture2D / texture2D", types().getTextureType(3), types().getTextureType(3, TypeQualifier::CONST),
       true, true, true, true},
      {"string / string", types().getStringType(), types().getStringType(TypeQualifier::CONST), true, true, true,
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AstType::equalsExactly(c.a, c.b), c.exact) << c.what;
    EXPECT_EQ(AstType::equalsIgnoringArraySize(c.a, c.b), c.ignoringSize) << c.what;
    EXPECT_EQ(AstType::equalsAllowingOpenArray(c.a, c.b), c.allowingOpen) << c.what;
    EXPECT_EQ(AstType::equalsIgnoringMatrixOrder(c.a, c.b), c.ignoringOrder) << c.what;
    // Overload matching takes types with different digests as unequal without comparing.
    if (c.ignoringSize) {
      // Rows that are equal exactly or with an open array are equal here too, so this one
      // condition covers three modes. It follows that float[3] and float[] share a digest, which
      // therefore cannot depend on the size.
      EXPECT_EQ(c.a->getEqualityDigest(), c.b->getEqualityDigest()) << c.what;
    }
  }
  // A digest that tells nothing apart would only slow the matching down.
  EXPECT_NE(f->getEqualityDigest(), scalar(ScalarCode::HALF)->getEqualityDigest());
  // These two are equal when the matrix order is ignored, so different digests do not rule out a
  // match in that mode.
  EXPECT_NE(rowMajor->getEqualityDigest(), columnMajor->getEqualityDigest());
  EXPECT_NE(s->getType()->getEqualityDigest(), t->getType()->getEqualityDigest());
  // Qualifiers are ignored, but they make different objects.
  EXPECT_NE(scalar(ScalarCode::FLOAT, TypeQualifier::CONST), f);

  EXPECT_THROW(AstType::equalsExactly(f, nullptr), FatalErrorSignal);
  AstType* reference = types().getFunctionReferenceType();
  // Even a type compared with itself is refused, so the kind is checked before any shortcut for
  // equal pointers.
  EXPECT_THROW(AstType::equalsExactly(reference, reference), FatalErrorSignal);
  AstType* state = types().getSamplerStateType();
  EXPECT_THROW(AstType::equalsExactly(state, state), FatalErrorSignal);
  // Kinds that differ are unequal before any kind is looked at.
  EXPECT_FALSE(AstType::equalsExactly(reference, f));
  // The kinds that only the full comparison may judge have no digest.
  EXPECT_EQ(reference->getEqualityDigest(), 0u);
  // Both kinds report 0 although they are different kinds, so two zeros do not mean that the types
  // match.
  EXPECT_EQ(state->getEqualityDigest(), 0u);
}

TEST_F(AstTypeTest, TypedefsStripConstAndComponents) {
  AstType* f3 = vector(ScalarCode::FLOAT, 3);
  // Only the inner alias is const; the outer one and the vector carry no qualifier.
  AstType* inner = typedefOf(f3, "inner", TypeQualifier::CONST);
  AstType* outer = typedefOf(inner, "outer");
  // Stripping goes through both aliases to the vector and drops the const met on the way, so
  // isConst() has to be asked before stripping.
  EXPECT_EQ(outer->stripTypedefs(), f3);
  // The answer comes from the inner alias, as the outer one has the qualifier NONE.
  EXPECT_TRUE(outer->isConst());
  EXPECT_FALSE(typedefOf(f3, "plain")->isConst());
  EXPECT_TRUE(scalar(ScalarCode::INT, TypeQualifier::CONST)->isConst());
  EXPECT_FALSE(f3->isConst());

  EXPECT_EQ(scalar(ScalarCode::HALF)->getComponentCount(), 1u);
  EXPECT_EQ(f3->getComponentCount(), 3u);
  EXPECT_EQ(matrix(3, 2)->getComponentCount(), 6u);
  // An array has no component count: the call throws and does not multiply 2 elements by 3
  // components.
  EXPECT_THROW(sized(f3, 2)->getComponentCount(), FatalErrorSignal);

  // A uniform block and a struct are both made from a RecordDecl, but each query accepts just its
  // own sort.
  RecordDecl* block = record("Block", {f3}, true);
  EXPECT_TRUE(block->getType()->isUniformBlockType());
  EXPECT_FALSE(block->getType()->isStructType());
  // The struct query looks through a typedef by itself, so callers need not strip first.
  EXPECT_TRUE(typedefOf(record("S", {f3})->getType(), "SAlias")->isStructType());
  EXPECT_FALSE(f3->isStructType());
}

TEST_F(AstTypeTest, ContainsKindLooksThroughRecordsArraysAndTypedefs) {
  // The sampler is buried on purpose: the search has to pass the typedef, the array of 2, Outer,
  // its array of 4 and Inner before it meets it.
  AstType* sampler = types().getSamplerType(4, nullptr);
  RecordDecl* inner = record("Inner", {scalar(ScalarCode::FLOAT), sampler});
  RecordDecl* outer = record("Outer", {vector(ScalarCode::HALF, 2), sized(inner->getType(), 4)});
  // A placeholder among the members is passed over.
  outer->getMembers().append(Declaration::createPlaceholder(*context_, {}, &outer->getMembers()));
  AstType* alias = typedefOf(sized(outer->getType(), 2), "Outers");
  EXPECT_TRUE(alias->containsKind(AstTypeKind::SAMPLER));
  EXPECT_TRUE(alias->containsKind(AstTypeKind::ARRAY));
  EXPECT_TRUE(alias->containsKind(AstTypeKind::RECORD));
  // The vector is the first member of Outer, so the search has to look at each member and not just
  // the last.
  EXPECT_TRUE(alias->containsKind(AstTypeKind::VECTOR));
  // A negative answer needs the whole tree to be searched, including past the placeholder.
  EXPECT_FALSE(alias->containsKind(AstTypeKind::MATRIX));
  // The alias is itself a typedef, yet the answer is no: typedefs are looked through and never
  // reported as a kind.
  EXPECT_FALSE(alias->containsKind(AstTypeKind::TYPEDEF));
  EXPECT_FALSE(record("Plain", {scalar(ScalarCode::FLOAT)})->getType()->containsKind(AstTypeKind::SAMPLER));
  EXPECT_FALSE(sampler->containsKind(AstTypeKind::SCALAR));
}

TEST_F(AstTypeTest, ReadableText) {
  AstType* f = scalar(ScalarCode::FLOAT);
  AstType* sampler = types().getSamplerType(7, nullptr);
  struct Case {
    const AstType* type;
    MatrixOrder defaultOrder;
    const char* text;
  };
  const MatrixOrder row = MatrixOrder::ROW_MAJOR;
  const MatrixOrder column = MatrixOrder::COLUMN_MAJOR;
  // The text starts with const, then packed or the matrix order. The order is written just when it
  // differs from the default, so the same column-major 2x2 appears with and without it. Dimensions
  // run from the outside in: an array of 2 whose elements are arrays of 3 reads [2][3]. An
  // element's const or matrix order moves to the front of the array text, an open array that was
  // given a size prints it, and a typedef shows its own name.
  const Case cases[] = {
      {f, row, "float"},
      {scalar(ScalarCode::UNSIGNED_SHORT, TypeQualifier::CONST), row, "const unsigned short"},
      {vector(ScalarCode::HALF, 3), row, "half3"},
      {matrix(4, 3), row, "float4x3"},
      {matrix(2, 2, column), row, "column_major float2x2"},
      {matrix(2, 2, column), column, "float2x2"},
      {matrix(2, 2, row), column, "row_major float2x2"},
      {types().getMatrixType(ScalarCode::INT, 1, 4, row, TypeQualifier::CONST), column, "const row_major int1x4"},
      {sized(sized(f, 3), 2), row, "float[2][3]"},
      {open(f), row, "float[]"},
      {open(sized(vector(ScalarCode::FLOAT, 2), 4)), row, "float2[][4]"},
      {types().getOpenArrayTypeWithSize(f, false, 5), row, "float[5]"},
      {sized(f, 4, true), row, "packed float[4]"},
      {sized(scalar(ScalarCode::FLOAT, TypeQualifier::CONST), 2), row, "const float[2]"},
      {sized(matrix(2, 2, column), 3), row, "column_major float2x2[3]"},
      {sampler, row, "samplerCUBE"},
      {types().getSamplerType(25, nullptr, TypeQualifier::CONST), row, "const usampler2DARRAY"},
      {types().getTextureType(5), row, "textureCUBE"},
      {types().getSamplerStateType(), row, "sampler_state"},
      {types().getFunctionReferenceType(), row, "function reference"},
      {types().getStringType(), row, "string"},
      {typedefOf(f, "real", TypeQualifier::CONST), row, "const real"},
      {record("Light", {f})->getType(), row, "Light"},
      {record(nullptr, {f})->getType(), row, "unnamed-struct"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.type, c.defaultOrder), c.text);
  // With withQualifier false the const is left out and the rest of the text stays the same.
  EXPECT_EQ(text(scalar(ScalarCode::INT, TypeQualifier::CONST), row, false), "int");

  // Without clear the text follows the caller's; the element form keeps the qualifier.
  InlineByteVector buffer;
  buffer.push_back('<');
  scalar(ScalarCode::BOOL, TypeQualifier::CONST)->appendElementText(buffer, row);
  // The length is spelled out because the text holds a NUL: one character for the bracket, ten for
  // "const bool" and one terminator make 12. Without it the literal would be cut at the NUL.
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string("<const bool\0", 12));
}

}  // namespace
}  // namespace vorna

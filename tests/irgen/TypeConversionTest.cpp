// Conversion of front-end types into IR types.
#include "irgen/IrGenFixture.h"
#include "ir/IrType.h"

namespace vorna {
namespace {

using testing::IrGenTest;

// A failed conversion prints as "null", so it shows up as a text mismatch with the name of its
// case and not as a crash.
std::string printedType(const IrType* type) {
  if (type == nullptr) return "null";
  StringOutputStream stream;
  type->print(stream);
  return std::string(stream.str());
}

TEST_F(IrGenTest, FrontEndTypesBecomeUniquedIrTypes) {
  // A matrix becomes an array of its stored vectors: float2x3 is two rows of 3 as row_major, hence
  // 3/fp32[2], and three columns of 2 as column_major, hence 2/fp32[3]. The integer samplers print
  // like the float one, and a struct without members becomes void.
  const char* source =
      "row_major float2x3 rm; column_major float2x3 cm; half3 h; bool b; float f;\n"
      "isampler2D is; usampler2D us; sampler2D s2; sampler3D s3; samplerRECT sr;\n"
      "samplerCUBE sc; sampler1DARRAY sa;\n"
      "struct E { }; E e;\n"
      "struct P { float4 a; float2 b[2]; }; P p;\n"
      "double d;\n"
      "float4 main() : COLOR { return 1; }\n";
  struct Case {
    const char* name;
    const char* type;
    // For matrices: 1 rows, 2 columns.
    std::uint32_t layout;
  } cases[] = {
      {"rm", "3/fp32[2]", 1},  {"cm", "2/fp32[3]", 2},         {"h", "3/fp16", 0},
      {"b", "1/bool", 0},      {"f", "1/fp32", 0},             {"is", "sampler2D", 0},
      {"us", "sampler2D", 0},  {"s2", "sampler2D", 0},         {"s3", "sampler3D", 0},
      {"sr", "samplerrect", 0}, {"sc", "samplercube", 0},      {"sa", "sampler1Darray", 0},
      {"e", "void", 0},        {"p", "struct {4/fp32, 2/fp32[2]}", 0}, {"d", "1/fp64", 0},
  };
  std::vector<std::string> diagnostics = withGenerator(source, [&](IrGenerator& generator) {
    for (const Case& c : cases) {
      Declaration* declaration = find(generator, c.name);
      IrType* type = generator.convertType(declaration->getType(), declaration->getLocation());
      EXPECT_EQ(printedType(type), c.type) << c.name;
      // Layout 0 marks the rows that are not matrices, so the cast to IrArrayType is reached only
      // for types expected to be arrays.
      if (c.layout != 0) {
        EXPECT_EQ(static_cast<std::uint32_t>(cast<IrArrayType>(type)->getLayout()), c.layout);
      }
      // Converting twice gives the same object.
      EXPECT_EQ(type, generator.convertType(declaration->getType(), SourceLocation())) << c.name;
    }
  });
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(IrGenTest, SamplerDimensionsFollowTheirOwnNumbering) {
  struct Case {
    std::uint32_t code;
    SamplerDimension dimension;
  } cases[] = {
      {1, SamplerDimension::ABSTRACT}, {4, SamplerDimension::DIM_2D},
      {6, SamplerDimension::DIM_3D},   {9, SamplerDimension::RECT},
      {14, SamplerDimension::DIM_2D},  {24, SamplerDimension::DIM_2D},
      {30, SamplerDimension::BUF},
  };
  for (const Case& c : cases) EXPECT_EQ(IrGenerator::convertSamplerCode(c.code), c.dimension) << c.code;
  // 31 is one past the highest code in the table; it raises the fatal signal and does not fall
  // back to some default dimension.
  EXPECT_THROW(IrGenerator::convertSamplerCode(31), FatalErrorSignal);
  EXPECT_THROW(IrGenerator::convertScalarCode(1), FatalErrorSignal);
}

TEST_F(IrGenTest, UnsizedArraysAndLongIntegersCannotBeInstantiated) {
  const char* source =
      "struct S { float y[]; };\n"
      "float4 main() : COLOR { return 1; }\n";
  std::vector<std::string> diagnostics = withGenerator(source, [&](IrGenerator& generator) {
    Declaration* record = nullptr;
    for (Declaration* d : generator.getAstContext().getTranslationUnit()->getDeclContext()->getDecls())
      if (d->isRecord()) record = d;
    ASSERT_NE(record, nullptr);
    AstType* type = generator.getAstContext().getTypeContext().getRecordType(record);
    // One unsized member makes the conversion of the whole struct fail with null. main never uses
    // S, so 6405 comes from this call.
    EXPECT_EQ(generator.convertType(type, record->getLocation()), nullptr);
    // The vector type is made directly in the type context, so no declaration in the source has to
    // use long.
    AstType* longs =
        generator.getAstContext().getTypeContext().getVectorType(ScalarCode::LONG, 2);
    EXPECT_EQ(generator.convertType(longs, record->getLocation()), nullptr);
  });
  // The messages follow the order of the two failing calls. Unlike the lists from lower, these
  // carry no leading "error" word.
  EXPECT_EQ(diagnostics, (std::vector<std::string>{
                             "6405 can't instantiate unsized arrays",
                             "5477 'long' variables are not supported for this target"}));
}

}  // namespace
}  // namespace vorna

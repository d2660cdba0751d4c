// Binding lists and their four record classes: printed forms, cloning, categories, leaf
// look-up, and the binding lines under arguments, global constants and samplers.
#include <gtest/gtest.h>

#include <string>

#include "support/Casting.h"
#include "ir/ProgramBinding.h"
#include "support/IrBuilders.h"
#include "support/OutputStream.h"

namespace vorna {
namespace {

using testing::IrTest;

// Accepts any record of a binding list through the common base class; the cast requires that the
// record is one. The text is copied into a string because the stream ends with this function.
std::string printedRecord(const AnnotationRecord* record) {
  StringOutputStream stream;
  cast<ProgramBinding>(record)->print(stream);
  return std::string(stream.str());
}

class ProgramBindingTest : public IrTest {
protected:
  // Adds a function named main on each call, so a test calls it once and reaches further arguments
  // through getFunction().
  IrArgument* argument(IrType* pointee, std::uint32_t flags = ARGUMENT_IN) {
    IrFunction* function = makeFunction("main");
    return function->addArgument(ptr(pointee), "arg", flags, SourceLocation());
  }
};

// The common form is the quoted name, a dash, then the semantic with its index and the suffixes.
// Each record class has its own list under the one argument, because a list takes only records of
// its category.
TEST_F(ProgramBindingTest, PrintedForms) {
  IrArgument* input = argument(f32(4));
  auto* attributes = BindingListAnnotation::create(input, BindingCategory::ATTRIBUTE);
  auto* varyings = BindingListAnnotation::create(input, BindingCategory::VARYING);
  auto* outputs = BindingListAnnotation::create(input, BindingCategory::FRAGMENT_OUTPUT);
  auto* samplers = BindingListAnnotation::create(input, BindingCategory::SAMPLER);
  SourceLocation none;
  // Of the two numbers after the semantic only the first is printed: 3 and 1 give "texcoord3",
  // then "_dead" once the record is marked.
  ProgramBinding* deadAttribute =
      AttributeBinding::create(attributes, AttributeSemantic::TEXCOORD, 3, 1, none, "t", none);
  deadAttribute->setDead(true);
  // Sets the flags for both printed suffixes and marks the record dead, which fixes their order:
  // lowprec, centroid, dead. The third flag does not show in the text; in the fragcoord case it is
  // 1 and only "_lowprec" appears.
  ProgramBinding* everything =
      VaryingBinding::create(varyings, VaryingSemantic::COLOR, 0, 0, none, 1, 1, 0, "c", none);
  everything->setDead(true);
  struct Case {
    const AnnotationRecord* record;
    const char* text;
  } cases[] = {
      {AttributeBinding::create(attributes, AttributeSemantic::POSITION, 0, 0, none, "pos", none),
       "'pos' - position0"},
      {deadAttribute, "'t' - texcoord3_dead"},
      {VaryingBinding::create(varyings, VaryingSemantic::TEXCOORD, 1, 0, none, 0, 1, 0, "uv", none),
       "'uv' - texcoord1_centroid"},
      {VaryingBinding::create(varyings, VaryingSemantic::FRAGCOORD, 0, 0, none, 1, 0, 1, "fc",
                              none),
       "'fc' - fragcoord0_lowprec"},
      {everything, "'c' - color0_lowprec_centroid_dead"},
      {FragmentOutputBinding::create(outputs, FragmentOutputSemantic::IMPLICIT, 0, 0, none, 0,
                                     "out", none),
       "'out' - implciit0"},
      {FragmentOutputBinding::create(outputs, FragmentOutputSemantic::DEPTH, 0, 0, none, 1, "d",
                                     none),
       "'d' - depth0"},
      {SamplerBinding::create(samplers, SamplerBinding::IMPLICIT_UNIT, "tex", none),
       "'tex' - texUnit:implicit"},
      {SamplerBinding::create(samplers, 0, "tex0", none), "'tex0' - texUnit:0"},
      {SamplerBinding::create(samplers, 12, "s.member[2]", none), "'s.member[2]' - texUnit:12"},
  };
  // Runs before the semantic is changed below, because the table holds pointers to the records and
  // not their texts.
  for (const Case& c : cases) EXPECT_EQ(printedRecord(c.record), c.text);

  // Replaces semantic and index in place, while the name and the dead mark stay.
  deadAttribute->setSemantic(static_cast<std::uint32_t>(AttributeSemantic::COLOR), 1, none);
  EXPECT_EQ(printedRecord(deadAttribute), "'t' - color1_dead");
  // A sampler binding has a unit in place of a semantic, so setting one is a fatal error.
  EXPECT_THROW(cast<ProgramBinding>(samplers->getFirstRecord())->setSemantic(0, 0, none),
               FatalErrorSignal);
}

// Covers two kinds of mismatch: a binding list of another category, and a list annotation that
// does not hold bindings at all.
TEST_F(ProgramBindingTest, RecordsJoinOnlyBindingListsOfTheirCategory) {
  IrArgument* input = argument(f32(4));
  auto* varyings = BindingListAnnotation::create(input, BindingCategory::VARYING);
  auto* literals = LiteralBufferAnnotation::create(input);
  SourceLocation none;
  EXPECT_THROW(
      AttributeBinding::create(varyings, AttributeSemantic::POSITION, 0, 0, none, "a", none),
      FatalErrorSignal);
  EXPECT_THROW(SamplerBinding::create(varyings, 0, "s", none), FatalErrorSignal);
  EXPECT_THROW(SamplerBinding::create(literals, 0, "s", none), FatalErrorSignal);
  // A refused record must not have joined the list before the error was raised.
  EXPECT_EQ(varyings->getRecordCount(), 0u);
  auto* record =
      VaryingBinding::create(varyings, VaryingSemantic::CLIP, 0, 0, none, 0, 0, 0, "c", none);
  EXPECT_TRUE(record->isVarying());
  EXPECT_FALSE(record->isAttribute());
  EXPECT_EQ(record->getList(), varyings);
}

// A clone takes over the category, semantics, flags, both locations and the name, but not the dead
// mark.
TEST_F(ProgramBindingTest, ClonesAreLiveCopiesOnTheNewOwner) {
  IrArgument* input = argument(f32(4));
  IrArgument* other = input->getFunction()->addArgument(ptr(f32(4)), "other", 1, SourceLocation());
  auto* list = BindingListAnnotation::create(input, BindingCategory::VARYING);
  SourceLocation first{7, 8};
  SourceLocation binding{9, 10};
  // The flags 1, 0, 1 differ from their neighbours, so a clone that swapped the second with either
  // of the others would be noticed.
  VaryingBinding::create(list, VaryingSemantic::TEXCOORD, 2, 1, first, 1, 0, 1, "a", binding)
      ->setDead(true);
  VaryingBinding::create(list, VaryingSemantic::COLOR, 0, 0, first, 0, 0, 0, "b", binding);

  auto* copy = cast<BindingListAnnotation>(list->clone(other));
  EXPECT_EQ(copy->getOwner(), other);
  EXPECT_EQ(copy->getCategory(), BindingCategory::VARYING);
  ASSERT_EQ(copy->getRecordCount(), 2u);
  const auto* a = cast<VaryingBinding>(copy->getFirstRecord());
  EXPECT_FALSE(a->isDead());
  EXPECT_EQ(printedRecord(a), "'a' - texcoord2_lowprec");
  EXPECT_EQ(a->getFlag(), 1);
  EXPECT_EQ(a->getThirdFlag(), 1);
  EXPECT_EQ(a->getFirstLocation(), first);
  EXPECT_EQ(a->getBindingLocation(), binding);
  // Compares addresses, not text: the clone refers to the same characters as the original.
  EXPECT_EQ(a->getName().data(), cast<ProgramBinding>(list->getFirstRecord())->getName().data());

  // The arguments after the owner are the first record and the number of records, so 1, 1 copies
  // just "b".
  IrListAnnotation* tail = list->cloneRange(other, 1, 1);
  ASSERT_EQ(tail->getRecordCount(), 1u);
  EXPECT_EQ(printedRecord(tail->getFirstRecord()), "'b' - color0");
  IrListAnnotation* empty = list->cloneRange(other, 1, 0);
  EXPECT_EQ(empty->getRecordCount(), 0u);
  EXPECT_EQ(cast<BindingListAnnotation>(empty)->getCategory(), BindingCategory::VARYING);
  // The list has two records. Starting at 2 is refused even for a count of 0, although 1, 0 above
  // was accepted; 1, 2 is refused because it would reach past the end.
  EXPECT_THROW(list->cloneRange(other, 2, 0), FatalErrorSignal);
  EXPECT_THROW(list->cloneRange(other, 1, 2), FatalErrorSignal);
}

// The struct flattens into four leaves: the vector, each of the two array elements, and the single
// member of the nested struct. Record i is matched with leaf i.
TEST_F(ProgramBindingTest, LeafTypesFollowTheOwnersTypeDepthFirst) {
  IrType* inner[1] = {i32(1)};
  const char* innerNames[1] = {nullptr};
  IrType* members[3] = {f32(4), IrArrayType::get(2, f32(3)),
                        IrStructType::get(1, inner, innerNames)};
  const char* names[3] = {nullptr, nullptr, nullptr};
  IrArgument* input = argument(IrStructType::get(3, members, names));
  auto* list = BindingListAnnotation::create(input, BindingCategory::ATTRIBUTE);
  SourceLocation none;
  // One record more than there are leaves, so that the last finds no type and its look-up is a
  // fatal error.
  ProgramBinding* records[5];
  for (std::uint32_t i = 0; i < 5; ++i)
    records[i] = AttributeBinding::create(list, AttributeSemantic::ATTR, i, 0, none, "m", none);
  IrType* expected[4] = {f32(4), f32(3), f32(3), i32(1)};
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(records[i]->getLeafType(), expected[i]) << i;
  EXPECT_THROW(records[4]->getLeafType(), FatalErrorSignal);
}

TEST_F(ProgramBindingTest, BindingLinesUnderArgumentsGlobalsAndSamplers) {
  SourceLocation none;
  IrArgument* input = argument(f32(4), ARGUMENT_IN);
  auto* list = BindingListAnnotation::create(input, BindingCategory::ATTRIBUTE);
  AttributeBinding::create(list, AttributeSemantic::POSITION, 0, 0, none, "arg", none);
  // An indent of 1 gives two spaces, and the binding line goes one level deeper with four. The
  // sampler below is printed at 2, which gives four and six.
  EXPECT_EQ(printed(input, 1), "  %5 in    arg: *4/fp32 - 'arg'\n    'arg' - position0\n");

  IrConstantBuffer* buffer = module()->getFirstConstantBuffer();
  // A global constant is created inside a constant buffer, here the module's first one.
  IrGlobalConstant* global = IrGlobalConstant::create(
      buffer, ptr(IrSamplerType::get(SamplerDimension::DIM_2D), 1), "tex", none);
  SamplerBinding::create(BindingListAnnotation::create(global, BindingCategory::SAMPLER), 3, "tex",
                         none);
  EXPECT_EQ(printed(global), "%6 const: *sampler2D - 'tex'\n  'tex' - texUnit:3\n");

  IrSampler* sampler =
      IrSampler::create(module(), ptr(IrSamplerType::get(SamplerDimension::CUBE), 1), "", none);
  auto* samplerList = BindingListAnnotation::create(sampler, BindingCategory::SAMPLER);
  SamplerBinding::create(samplerList, SamplerBinding::IMPLICIT_UNIT, "env", none);
  SamplerBinding::create(samplerList, 1, "env2", none)->setDead(true);
  // Two records under one owner give two lines in the order of creation, and a dead record is
  // still printed, with its suffix.
  EXPECT_EQ(printed(sampler, 2), "    %7 sampler: *samplercube - 'unnamed'\n"
                                 "      'env' - texUnit:implicit\n"
                                 "      'env2' - texUnit:1_dead\n");
}

}  // namespace
}  // namespace vorna

// "legalize entry args": the binding checks of each category with their exact diagnostics
// and notes, and the rewrites that bring the arguments into the hardware's formats.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ir/IrAnnotation.h"
#include "support/Casting.h"
#include "support/InternalError.h"
#include "targetpasses/LegalizeEntryArgsPass.h"
#include "targetpasses/TargetPassFixture.h"

namespace vorna {
namespace {

using testing::TargetPassTest;

// Builds an entry function whose arguments carry binding records, runs the pass, and checks either
// the diagnostics or the rewritten IR. Locations are looked up in a source string, so a test that
// checks them sets the source before it builds the arguments. The error tables expect run() to
// fail with an exact text; the rewrite tests expect success and compare printed types or blocks.
// Where an argument changes its type or is split, the program's own loads and stores work on local
// copies, and the conversions stand where values are copied in or out. The profile in context_
// selects fragment or vertex rules.
class LegalizeEntryArgsPassTest : public TargetPassTest {
public:
  // A new pass is created on each call from the current engine_ and context_, so the profile must
  // be chosen before calling this. The result is false when the pass reported an error; warnings
  // alone leave it true.
  bool run() { return runPass(createLegalizeEntryArgsPass(engine_.get(), context_)); }

  void useVertexProfile() { context_.profile = getVertexProfile(); }

  // A vertex output bound to POSITION, so that the position check passes.
  void addPosition() {
    // Without a position the vertex checks report error 8420, which would mix with the diagnostic
    // a test is after. The argument takes a number of its own in the dumps: it is %1 where this is
    // called first.
    IrArgument* position = argument(f32(4), "pos", ARGUMENT_OUT, SourceLocation());
    varying(bindings(position, BindingCategory::VARYING), VaryingSemantic::POSITION, 0, "pos",
            SourceLocation());
  }

  // Serves every fragment output, DEPTH included, since the semantic is a parameter. The argument
  // and its record share one location, that of the name, so a clash between two outputs is
  // reported at the variable.
  IrArgument* colorOutput(IrType* type, const char* name, FragmentOutputSemantic semantic,
                          std::uint32_t index, bool registerFormat = false) {
    SourceLocation location = declared(name);
    IrArgument* result = argument(type, name, ARGUMENT_OUT, location);
    output(bindings(result, BindingCategory::FRAGMENT_OUTPUT), semantic, index, name, location,
           registerFormat);
    return result;
  }

  // The pointee of the argument as printed.
  static std::string pointee(const IrArgument* argument) {
    // Arguments are pointers to their storage, so the hardware format shows in the pointee; the
    // cast requires a pointer type.
    return printed(cast<IrPointerType>(argument->getType())->getPointee());
  }

  // The blocks of main, ids renumbered.
  std::string body() {
    // Cuts off the function header and the argument list. The numbering still counts the
    // arguments, so the first block is block:2 with one argument and block:4 with three. The dump
    // must contain a block, as substr throws when the search finds nothing.
    std::string text = dump(main_);
    return text.substr(text.find("block:"));
  }
};

// Each row breaks one fragment rule. The number after @ is the one-based column in the row's
// source: in the first row the name `b` is character 43 and the earlier `a` is character 21.
TEST_F(LegalizeEntryArgsPassTest, FragmentBindingErrorsWithTheirNotes) {
  struct Case {
    const char* name;
    const char* source;
    std::function<void(LegalizeEntryArgsPassTest&)> build;
    // The complete text of all diagnostics, so an additional error or a missing note fails the row
    // as well.
    const char* expected;
  };
  const Case cases[] = {
      {"two outputs on COLOR0", "void main(out half4 a : COLOR0, out half4 b : COLOR)",
       [](LegalizeEntryArgsPassTest& t) {
         // Both outputs get index 0, because COLOR without a number names the same resource as
         // COLOR0. The second one is the one refused, and the note points back to the first.
         t.colorOutput(f32(4), "a", FragmentOutputSemantic::COLOR, 0);
         t.colorOutput(f32(4), "b", FragmentOutputSemantic::COLOR, 0);
       },
       "error 8423 pixel shader output 'b' cannot be bound as the resource has already been "
       "claimed @43\n"
       "note 1005 clashing variable 'a' was declared here @21\n"},
      {"COLOR1", "void main(out half4 c1 : COLOR1)",
       [](LegalizeEntryArgsPassTest& t) {
         t.colorOutput(f32(4), "c1", FragmentOutputSemantic::COLOR, 1);
       },
       "error 8421 resource index 1 out of bounds for 'c1'. Profile 'qev_fp_tarn' specifies a "
       "maximum of 0 @21\n"},
      {"regformat on DEPTH", "void main(out __regformat float d : DEPTH)",
       [](LegalizeEntryArgsPassTest& t) {
         // The register format itself is the mistake here: it is allowed on the COLOR0 output
         // only, whatever the type.
         t.colorOutput(f32(1), "d", FragmentOutputSemantic::DEPTH, 0, true);
       },
       "error 7449 register format specfier may only be used on the output bound to COLOR0 "
       "@33\n"},
      {"regformat float4 COLOR0", "void main(out __regformat float4 c : COLOR0)",
       [](LegalizeEntryArgsPassTest& t) {
         t.colorOutput(f32(4), "c", FragmentOutputSemantic::COLOR, 0, true);
       },
       "error 7450 'float4' is not a valid format for explicitly typed 'c' @34\n"},
      {"regformat unsigned char2 COLOR0", "void main(out __regformat uchar2 c : COLOR0)",
       [](LegalizeEntryArgsPassTest& t) {
         // The type name in the message is made from the IR type, so the `uchar2` of the source is
         // reported as `unsigned char2`.
         t.colorOutput(vec(IrScalarKind::UINT8, 2), "c", FragmentOutputSemantic::COLOR, 0, true);
       },
       "error 7450 'unsigned char2' is not a valid format for explicitly typed 'c' @34\n"},
      {"FRAGCOLOR without __nativecolor", "void main(half4 fc : FRAGCOLOR)",
       [](LegalizeEntryArgsPassTest& t) {
         // The argument is located at its name and the record at its semantic. The expected column
         // 22 is that of FRAGCOLOR, so this error is reported at the record.
         IrArgument* input =
             t.argument(vec(IrScalarKind::FP16, 4), "fc", ARGUMENT_IN, t.at("fc :"));
         // The last argument marks the register format as present, which leaves the missing module
         // flag as the only thing wrong.
         t.varying(t.bindings(input, BindingCategory::VARYING), VaryingSemantic::FRAGCOLOR, 0,
                   "fc", t.at("FRAGCOLOR"), true);
       },
       "error 7438 using 'FRAGCOLOR' requires the entry function to be declared as "
       "'__nativecolor' @22\n"},
      {"FRAGCOLOR without __regformat", "void main(half4 fc : FRAGCOLOR)",
       [](LegalizeEntryArgsPassTest& t) {
         // With the flag set the check for __nativecolor is satisfied, and the input's missing
         // register format is what remains to be reported.
         t.module()->setFlag(MODULE_NATIVE_COLOR_FLAG, 1);
         IrArgument* input =
             t.argument(vec(IrScalarKind::FP16, 4), "fc", ARGUMENT_IN, t.at("fc :"));
         t.varying(t.bindings(input, BindingCategory::VARYING), VaryingSemantic::FRAGCOLOR, 0,
                   "fc", t.at("FRAGCOLOR"));
         // The output does carry the register format; without it the row would also break the rule
         // behind error 7440.
         t.colorOutput(vec(IrScalarKind::FP16, 4), "main", FragmentOutputSemantic::COLOR, 0,
                       true);
       },
       "error 7439 'FRAGCOLOR' varyings must be declared with the additional '__regformat' "
       "specifier @22\n"},
      {"FRAGCOLOR and COLOR of different sizes",
       "void main(__regformat half4 fc : FRAGCOLOR, out __regformat half2 c : COLOR0)",
       [](LegalizeEntryArgsPassTest& t) {
         // Flag and register formats are all in place, so only the sizes differ, four components
         // against two. The error stands at the output `c`, column 67, and the note at the input's
         // semantic, column 34.
         t.module()->setFlag(MODULE_NATIVE_COLOR_FLAG, 1);
         IrArgument* input =
             t.argument(vec(IrScalarKind::FP16, 4), "fc", ARGUMENT_IN, t.at("fc :"));
         t.varying(t.bindings(input, BindingCategory::VARYING), VaryingSemantic::FRAGCOLOR, 0,
                   "fc", t.at("FRAGCOLOR"), true);
         t.colorOutput(vec(IrScalarKind::FP16, 2), "c", FragmentOutputSemantic::COLOR, 0, true);
       },
       "error 7441 the size of the 'FRAGCOLOR' input and 'COLOR' output must be identical @67\n"
       "note 1001 previous declaration is here @34\n"},
      {"__nativecolor COLOR0 without __regformat", "void main(out half4 c : COLOR0)",
       [](LegalizeEntryArgsPassTest& t) {
         // The counterpart of the missing input specifier: the flag is set and the output lacks
         // its register format. The note about the declaration carries @0, as it has no column in
         // the source.
         t.module()->setFlag(MODULE_NATIVE_COLOR_FLAG, 1);
         t.colorOutput(vec(IrScalarKind::FP16, 4), "c", FragmentOutputSemantic::COLOR, 0);
       },
       "error 7440 if __nativecolor is used, the 'COLOR' output must be declared with the "
       "addtional '__regformat' specifier @21\n"
       "note 1003 declaration is here @0\n"},
      {"SPRITECOORD of three components", "void main(float3 s : SPRITECOORD)",
       [](LegalizeEntryArgsPassTest& t) {
         // Three components where exactly two are required. The column is that of the variable
         // `s`, not of its semantic.
         IrArgument* input = t.argument(f32(3), "s", ARGUMENT_IN, t.at("s :"));
         t.varying(t.bindings(input, BindingCategory::VARYING), VaryingSemantic::SPRITECOORD, 0,
                   "s", t.at("SPRITECOORD"));
         t.colorOutput(f32(4), "main", FragmentOutputSemantic::COLOR, 0);
       },
       "error 7451 profile 'qev_fp_tarn' requires values bound to 'SPRITECOORD' to have "
       "exactly 2 coefficients @18\n"},
      {"regformat on TEXCOORD input", "void main(__regformat float2 t : TEXCOORD0)",
       [](LegalizeEntryArgsPassTest& t) {
         IrArgument* input = t.argument(f32(2), "t", ARGUMENT_IN, t.at("t :"));
         // The record is created directly instead of through varying(), because the register
         // format needs a location of its own: the error is reported at column 11, where
         // __regformat stands.
         VaryingBinding::create(t.bindings(input, BindingCategory::VARYING),
                                VaryingSemantic::TEXCOORD, 0, 1, t.at("__regformat"), 0, 0, 0,
                                "t", t.at("TEXCOORD0"));
         t.colorOutput(f32(4), "main", FragmentOutputSemantic::COLOR, 0);
       },
       "error 7448 register format specfier may not be used with this kind of varying @11\n"},
  };
  // The order inside the loop matters: the builders look up names in the source, and they add
  // arguments to the entry that makeEntry() has made.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    setSource(c.source);
    makeEntry();
    c.build(*this);
    EXPECT_FALSE(run());
    EXPECT_EQ(diagnostics(), c.expected);
  }
}

// The vertex counterpart of the fragment table. The rows that are not about the position call
// addPosition() first, so that error 8420 does not appear beside the expected one.
TEST_F(LegalizeEntryArgsPassTest, VertexBindingErrors) {
  struct Case {
    const char* name;
    const char* source;
    std::function<void(LegalizeEntryArgsPassTest&)> build;
    const char* expected;
  };
  const Case cases[] = {
      {"no position", "void main(out float4 t : TEXCOORD0)",
       [](LegalizeEntryArgsPassTest& t) {
         // No position is added on purpose. The error concerns the program as a whole, so it has
         // no column and prints @0.
         IrArgument* out = t.argument(f32(4), "t", ARGUMENT_OUT, t.at("t :"));
         t.varying(t.bindings(out, BindingCategory::VARYING), VaryingSemantic::TEXCOORD, 0, "t",
                   t.at("TEXCOORD0"));
       },
       "error 8420 profile 'qev_vp_tarn' requires a position to be written @0\n"},
      {"position of two components", "void main(out float2 p : POSITION)",
       [](LegalizeEntryArgsPassTest& t) {
         // This output is the position itself, so the check for a missing one is satisfied and the
         // component count is what gets reported, at the variable.
         IrArgument* out = t.argument(f32(2), "p", ARGUMENT_OUT, t.at("p :"));
         t.varying(t.bindings(out, BindingCategory::VARYING), VaryingSemantic::POSITION, 0, "p",
                   t.at("POSITION"));
       },
       "error 7413 the position written by vertex programs must have 3 or 4 coefficients. 'p' "
       "has 2 @22\n"},
      {"TEXCOORD10", "void main(out float4 t : TEXCOORD10)",
       [](LegalizeEntryArgsPassTest& t) {
         t.addPosition();
         IrArgument* out = t.argument(f32(4), "t", ARGUMENT_OUT, t.at("t :"));
         // Index 10 is the first one past the maximum of 9. The column belongs to the semantic,
         // where the wrong number is written.
         t.varying(t.bindings(out, BindingCategory::VARYING), VaryingSemantic::TEXCOORD, 10,
                   "t", t.at("TEXCOORD10"));
       },
       "error 8421 resource index 10 out of bounds for 't'. Profile 'qev_vp_tarn' specifies a "
       "maximum of 9 @26\n"},
      {"two outputs on TEXCOORD3",
       "void main(out float4 a : TEXCOORD3, out float4 b : TEXCOORD3)",
       [](LegalizeEntryArgsPassTest& t) {
         t.addPosition();
         for (const char* name : {"a", "b"}) {
           // The search text includes the colon because a bare `a` already occurs in `main`.
           IrArgument* out =
               t.argument(f32(4), name, ARGUMENT_OUT, t.at((std::string(name) + " :").c_str()));
           // The second argument of at() picks the occurrence: 'a' - 'a' = 0 finds the first
           // TEXCOORD3 and 'b' - 'a' = 1 the second. The error is therefore at the second
           // semantic, column 52, while the note gives the first variable, column 22.
           t.varying(t.bindings(out, BindingCategory::VARYING), VaryingSemantic::TEXCOORD, 3,
                     name, t.at("TEXCOORD3", name[0] - 'a'));
         }
       },
       "error 8422 varying 'b' cannot be bound as the resource has already been claimed @52\n"
       "note 1005 clashing variable 'a' was declared here @22\n"},
      {"varying without semantic", "void main(out float4 v)",
       [](LegalizeEntryArgsPassTest& t) {
         t.addPosition();
         IrArgument* out = t.argument(f32(4), "v", ARGUMENT_OUT, t.at("v)"));
         // There is no semantic in the source to point at, so the record takes the location of the
         // variable. The closing parenthesis keeps the search from stopping at the `v` of `void`.
         t.varying(t.bindings(out, BindingCategory::VARYING), VaryingSemantic::IMPLICIT, 0, "v",
                   t.at("v)"));
       },
       "error 7404 profile 'qev_vp_tarn' does not support varying 'v' without binding semantic "
       "@22\n"},
      {"TESSFACTOR attribute", "void main(float4 f : TESSFACTOR0)",
       [](LegalizeEntryArgsPassTest& t) {
         t.addPosition();
         IrArgument* in = t.argument(f32(4), "f", ARGUMENT_IN, t.at("f :"));
         // The semantic itself is unsupported as a vertex attribute, so the message names
         // TESSFACTOR0 and not the variable.
         t.attribute(t.bindings(in, BindingCategory::ATTRIBUTE), AttributeSemantic::TESSFACTOR, 0,
                     "f", t.at("TESSFACTOR0"));
       },
       "error 8406 profile 'qev_vp_tarn' does not support attribute 'TESSFACTOR0' @22\n"},
      {"two attributes on ATTR2", "void main(float4 a : ATTR2, float4 b : ATTR2)",
       [](LegalizeEntryArgsPassTest& t) {
         t.addPosition();
         for (const char* name : {"a", "b"}) {
           IrArgument* in =
               t.argument(f32(4), name, ARGUMENT_IN, t.at((std::string(name) + " :").c_str()));
           // Attributes follow the same pattern as varyings, with an error number of their own:
           // the refused semantic is at column 40 and the first claimant at column 18.
           t.attribute(t.bindings(in, BindingCategory::ATTRIBUTE), AttributeSemantic::ATTR, 2,
                       name, t.at("ATTR2", name[0] - 'a'));
         }
       },
       "error 7430 attribute 'b' cannot be bound as the resource has already been claimed @40\n"
       "note 1005 clashing variable 'a' was declared here @18\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    // Set after startCase() and before run(), so that the pass of this row is created with the
    // vertex profile.
    useVertexProfile();
    setSource(c.source);
    makeEntry();
    c.build(*this);
    EXPECT_FALSE(run());
    EXPECT_EQ(diagnostics(), c.expected);
  }
}

// The limit is sixteen live attributes. The first run has nineteen inputs and passes: ATTR0 to
// ATTR15 count, while a dead attribute, INDEX and INSTANCE do not.
TEST_F(LegalizeEntryArgsPassTest, SeventeenLiveAttributesAreTooMany) {
  useVertexProfile();
  setSource("void main(float4 a0 : ATTR0, ...)");
  makeEntry();
  addPosition();
  // One dead attribute and the system values do not count.
  IrArgument* dead = argument(f32(4), "dead", ARGUMENT_IN, SourceLocation());
  // The dead mark sits on the binding record, not on the argument.
  attribute(bindings(dead, BindingCategory::ATTRIBUTE), AttributeSemantic::TEXCOORD, 0, "dead",
            SourceLocation())
      ->setDead(true);
  for (AttributeSemantic system : {AttributeSemantic::INDEX, AttributeSemantic::INSTANCE}) {
    IrArgument* in = argument(i32(1), "sys", ARGUMENT_IN, SourceLocation());
    attribute(bindings(in, BindingCategory::ATTRIBUTE), system, 0, "sys", SourceLocation());
  }
  // Fills the limit exactly, so that one further live attribute is enough to exceed it.
  for (std::uint32_t i = 0; i < 16; ++i) {
    IrArgument* in = argument(f32(4), "a", ARGUMENT_IN, SourceLocation());
    attribute(bindings(in, BindingCategory::ATTRIBUTE), AttributeSemantic::ATTR, i, "a",
              SourceLocation());
  }
  EXPECT_TRUE(run());
  EXPECT_EQ(diagnostics(), "");

  // The seventeenth live attribute. Only this one has a location in the source, and the error is
  // reported at its semantic, column 23.
  IrArgument* extra = argument(f32(4), "a0", ARGUMENT_IN, at("a0"));
  attribute(bindings(extra, BindingCategory::ATTRIBUTE), AttributeSemantic::NORMAL, 0, "a0",
            at("ATTR0"));
  // A second pass over the same function, whose arguments the first run has already legalized; the
  // count must still come out right.
  EXPECT_FALSE(runPass(createLegalizeEntryArgsPass(engine_.get(), context_)));
  EXPECT_EQ(diagnostics(), "error 7425 too many vertex attributes declared for profile "
                           "'qev_vp_tarn' @23\n");
}

// Two findings that are only warnings: a scalar texture coordinate, and an annotation without
// effect. run() must return true although the diagnostics are not empty.
TEST_F(LegalizeEntryArgsPassTest, WarningsAndNotesDoNotFailThePass) {
  useVertexProfile();
  setSource("void main(out float t : TEXCOORD0, __nostrip out float4 p : POSITION)");
  makeEntry();
  IrArgument* coordinate = argument(f32(1), "t", ARGUMENT_OUT, at("t :"));
  varying(bindings(coordinate, BindingCategory::VARYING), VaryingSemantic::TEXCOORD, 0, "t",
          at("TEXCOORD0"));
  IrArgument* position = argument(f32(4), "p", ARGUMENT_OUT, at("p :"));
  varying(bindings(position, BindingCategory::VARYING), VaryingSemantic::POSITION, 0, "p",
          at("POSITION"));
  // Attached to the argument, with the location of the keyword, which is where the second warning
  // is reported.
  NoStripAnnotation::create(position, at("__nostrip"));
  EXPECT_TRUE(run());
  EXPECT_EQ(diagnostics(),
            "warning 7301 scalar texture coordinates will be written to the p-buffer as two "
            "coefficient vectors. If possible, try merging the scalar value with another "
            "varying @21\n"
            "warning 7452 '__nostrip' has no effect in this context and it will be ignored "
            "@36\n");
  // Ignoring the annotation includes removing it from the argument, so nothing after this pass
  // finds it.
  EXPECT_EQ(position->findAnnotation(IrAnnotationKind::NO_STRIP), nullptr);
}

TEST_F(LegalizeEntryArgsPassTest, ArgumentsTakeTheHardwareFormats) {
  struct Case {
    bool vertex;
    BindingCategory category;
    // A raw number because its meaning depends on `category`; the calls below cast it to the
    // enumeration of that category.
    std::uint32_t semantic;
    IrVectorType* type;
    // The pointee type of the argument after the pass. An attribute of i32(2), for example, ends
    // as 4/fp32: both the kind and the component count change.
    const char* expected;
  };
  const Case cases[] = {
      // COLOR0 is written as half, the depth as float.
      {false, BindingCategory::FRAGMENT_OUTPUT, 1, f32(4), "4/fp16"},
      {false, BindingCategory::FRAGMENT_OUTPUT, 2, vec(IrScalarKind::FP16, 1), "1/fp32"},
      // Colour and coordinate inputs keep their float kind; others become fp32.
      {false, BindingCategory::VARYING, 7, f32(2), "2/fp32"},
      {false, BindingCategory::VARYING, 7, vec(IrScalarKind::FP16, 2), "2/fp16"},
      {false, BindingCategory::VARYING, 3, vec(IrScalarKind::UINT8, 4), "4/uint8"},
      {false, BindingCategory::VARYING, 4, vec(IrScalarKind::FP16, 2), "2/fp32"},
      {false, BindingCategory::VARYING, 4, f32(2), "2/fp32"},
      // Vertex outputs are written as fp32; attributes arrive as four fp32.
      {true, BindingCategory::VARYING, 7, vec(IrScalarKind::FP16, 4), "4/fp32"},
      {true, BindingCategory::ATTRIBUTE, 9, f32(3), "4/fp32"},
      {true, BindingCategory::ATTRIBUTE, 9, i32(2), "4/fp32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printed(c.type));
    startCase();
    if (c.vertex) useVertexProfile();
    makeEntry();
    if (c.vertex) addPosition();
    // The direction follows from category and profile: fragment outputs and vertex varyings are
    // written by the program, while fragment varyings and attributes are read by it. The same
    // category VARYING is thus an input in one profile and an output in the other.
    const std::uint32_t flags =
        c.category == BindingCategory::FRAGMENT_OUTPUT || (c.vertex && c.category ==
                                                           BindingCategory::VARYING)
            ? ARGUMENT_OUT
            : ARGUMENT_IN;
    IrArgument* tested = argument(c.type, "x", flags, SourceLocation());
    BindingListAnnotation* list = bindings(tested, c.category);
    if (c.category == BindingCategory::FRAGMENT_OUTPUT)
      output(list, static_cast<FragmentOutputSemantic>(c.semantic), 0, "x", SourceLocation());
    else if (c.category == BindingCategory::VARYING)
      varying(list, static_cast<VaryingSemantic>(c.semantic), 0, "x", SourceLocation());
    else
      attribute(list, static_cast<AttributeSemantic>(c.semantic), 0, "x", SourceLocation());
    EXPECT_TRUE(run()) << diagnostics();
    EXPECT_EQ(pointee(tested), c.expected);
    // The row that gets here starts as four half components and is widened to fp32. The type no
    // longer tells that half was enough, so the record has to carry it.
    if (c.vertex && c.category == BindingCategory::VARYING) {
      EXPECT_EQ(cast<VaryingBinding>(list->getFirstRecord())->isLowPrecision(), 1);
    }
  }
}

// The program goes on storing fp32, now into the local %5. At the end of the body the value is
// loaded, converted to fp16 and stored to the argument %1. This copy has to follow the program's
// own store, or the output would miss it.
TEST_F(LegalizeEntryArgsPassTest, Color0IsRetypedToHalfWithConversionsAtTheExit) {
  makeEntry();
  IrArgument* color = colorOutput(f32(4), "main", FragmentOutputSemantic::COLOR, 0);
  store(f32Splat(0.5, 4), color);
  EXPECT_TRUE(run());
  EXPECT_EQ(body(), R"(block:2 - entry
      <-- 
      %3 void BR 
      --> block:4

    block:4 - body
      <-- block:2
      %5 *4/fp32 INSTA 
      %6 void ST fp32{0.5, 0.5, 0.5, 0.5}, %5
      %7 4/fp32 LD %5
      %8 4/fp16 CONV %7
      %9 void ST %8, %1
      %10 void BR 
      --> block:11

    block:11 - exit
      <-- block:4
      --> 


)");
}

// The struct becomes one argument for each member, each with its own record. The value passes
// through two locals, the struct %7 and the fp32 leaf %6, before it is converted and stored to %1.
// Nothing writes the depth, so %2 gets no store.
TEST_F(LegalizeEntryArgsPassTest, StructOutputIsSplitAndOnlyTheWrittenLeafIsCopiedOut) {
  makeEntry();
  const char* names[] = {"color", "depth"};
  IrType* members[] = {f32(4), f32(1)};
  IrStructType* type = IrStructType::get(2, members, names);
  IrArgument* result = argument(type, "result", ARGUMENT_OUT, SourceLocation());
  BindingListAnnotation* list = bindings(result, BindingCategory::FRAGMENT_OUTPUT);
  output(list, FragmentOutputSemantic::COLOR, 0, "result.color", SourceLocation());
  output(list, FragmentOutputSemantic::DEPTH, 0, "result.depth", SourceLocation());
  // Writes the colour member only. The address built here prints int32 indices, while those that
  // the pass adds print uint32, which tells the two apart in the dump.
  store(f32Splat(1.0, 4), member(result, f32(4), 0));
  // A discarding path into the exit gets no copy.
  IrBasicBlock* discard = IrBasicBlock::create(main_, "discard", SourceLocation());
  // Gives the exit block a second predecessor. It ends in KILL, so its outputs are dropped and the
  // copy belongs in the body block alone.
  link(discard, main_->getExitBlock());
  IrKillInstruction::create(discard, SourceLocation());
  EXPECT_TRUE(run()) << diagnostics();
  // The whole function is printed, as the split shows in the argument list, which body() would cut
  // off.
  EXPECT_EQ(dump(main_), R"(func:main
  arguments:
    %1 out   arg: *4/fp16 - 'result.color'
      'result.color' - color0
    %2 out   arg: *1/fp32 - 'result.depth'
      'result.depth' - depth0

  body:
    block:3 - entry
      <-- 
      %4 void BR 
      --> block:5

    block:5 - body
      <-- block:3
      %6 *4/fp32 INSTA 
      %7 *struct {4/fp32, 1/fp32} INSTA 
      %8 *4/fp32 GETELEMPTR %7, int32{0}, int32{0}
      %9 void ST fp32{1.0, 1.0, 1.0, 1.0}, %8
      %10 *4/fp32 GETELEMPTR %7, uint32{0}, uint32{0}
      %11 4/fp32 LD %10
      %12 void ST %11, %6
      %13 4/fp32 LD %6
      %14 4/fp16 CONV %13
      %15 void ST %14, %1
      %16 void BR 
      --> block:17

    block:18 - discard
      <-- 
      %19 void KILL 
      --> block:17

    block:17 - exit
      <-- block:5, block:18
      --> 


)");
}

// The clamp to the range 1 to 511 stands in a block of its own between the body and the exit, and
// so acts on the argument after the copy out. The 600 stored here passes MAX with 1 unchanged and
// is cut to 511 by MIN.
TEST_F(LegalizeEntryArgsPassTest, PointSizeIsClampedInThePreExitBlock) {
  useVertexProfile();
  makeEntry();
  addPosition();
  IrArgument* size = argument(vec(IrScalarKind::FP16, 1), "size", ARGUMENT_OUT, SourceLocation());
  varying(bindings(size, BindingCategory::VARYING), VaryingSemantic::POINTSIZE, 0, "size",
          SourceLocation());
  // Stored as half, the type of the source. The conversion to fp32 takes place in the copy out, so
  // the clamp already works on fp32 values.
  store(IrVectorConstant::getSplatOfType(vec(IrScalarKind::FP16, 1), 600, 600, 600.0), size);
  EXPECT_TRUE(run()) << diagnostics();
  EXPECT_EQ(body(), R"(block:3 - entry
      <-- 
      %4 void BR 
      --> block:5

    block:5 - body
      <-- block:3
      %6 *1/fp16 INSTA 
      %7 void ST fp16{600.0}, %6
      %8 1/fp16 LD %6
      %9 1/fp32 CONV %8
      %10 void ST %9, %2
      %11 void BR 
      --> block:12

    block:12 - preexit
      <-- block:5
      %13 1/fp32 LD %2
      %14 1/fp32 MAX fp32{1.0}, %13
      %15 1/fp32 MIN fp32{511.0}, %14
      %16 void ST %15, %2
      %17 void BR 
      --> block:18

    block:18 - exit
      <-- block:12
      --> 


)");
}

// An input that the program changes cannot be used in place. Its value is copied to a local at the
// start of the body, and the program's accesses are redirected there. Two kinds of write are
// tried: a direct store, and passing the argument to an out parameter.
TEST_F(LegalizeEntryArgsPassTest, InputsThatTheProgramWritesGetALocalCopy) {
  makeEntry();
  colorOutput(f32(4), "main", FragmentOutputSemantic::COLOR, 0);
  IrArgument* written = argument(f32(4), "t", ARGUMENT_IN, SourceLocation());
  varying(bindings(written, BindingCategory::VARYING), VaryingSemantic::TEXCOORD, 0, "t",
          SourceLocation());
  store(f32Splat(2.0, 4), written);
  // Handed to an out parameter of a callee: the same.
  IrFunction* callee = IrFunction::create(module(), "f", 1, nullptr, SourceLocation());
  // ARGUMENT_OUT on the parameter is what makes the call a write; the call itself contains no
  // store.
  callee->addArgument(ptr(f32(4)), "x", ARGUMENT_OUT, SourceLocation());
  IrArgument* passed = argument(f32(4), "u", ARGUMENT_IN, SourceLocation());
  varying(bindings(passed, BindingCategory::VARYING), VaryingSemantic::TEXCOORD, 1, "u",
          SourceLocation());
  // The operand count is set first, and the call is then fetched again as the instruction before
  // the terminator to receive its operand.
  IrCallInstruction::createBefore(body_->getLastInstruction(), callee, SourceLocation())
      ->setOperandCount(1);
  body_->getLastInstruction()->getPrevious()->setOperand(0, passed);
  EXPECT_TRUE(run()) << diagnostics();
  // %7 is the copy of `u` and %12 that of `t`. The arguments %3 and %2 are only loaded from, and
  // the store and the call use the locals. Both copies precede these uses, so the program still
  // sees the incoming values.
  EXPECT_EQ(body(), R"(block:4 - entry
      <-- 
      %5 void BR 
      --> block:6

    block:6 - body
      <-- block:4
      %7 *4/fp32 INSTA 
      %8 *4/fp32 GETELEMPTR %3, uint32{0}
      %9 *4/fp32 GETELEMPTR %7, uint32{0}
      %10 4/fp32 LD %8
      %11 void ST %10, %9
      %12 *4/fp32 INSTA 
      %13 *4/fp32 GETELEMPTR %2, uint32{0}
      %14 *4/fp32 GETELEMPTR %12, uint32{0}
      %15 4/fp32 LD %13
      %16 void ST %15, %14
      %17 void ST fp32{2.0, 2.0, 2.0, 2.0}, %12
      %18 void CALL 'f', %7
      %19 void BR 
      --> block:20

    block:20 - exit
      <-- block:6
      --> 


)");
}

// The input arrives as fp32, and each component becomes true when it differs from 0: 0.5 gives 1
// and 0.0 gives 0. A CMOV.ne against zero takes the place of the CONV used for other kinds.
TEST_F(LegalizeEntryArgsPassTest, BoolInputConvertsThroughACompare) {
  makeEntry();
  colorOutput(f32(4), "main", FragmentOutputSemantic::COLOR, 0);
  IrArgument* flag = argument(vec(IrScalarKind::BOOL, 2), "b", ARGUMENT_IN, SourceLocation());
  varying(bindings(flag, BindingCategory::VARYING), VaryingSemantic::FOG, 0, "b",
          SourceLocation());
  // Gives the input a reader; the dump shows this load taking the bool from the local %6.
  load(vec(IrScalarKind::BOOL, 2), flag);
  EXPECT_TRUE(run()) << diagnostics();
  EXPECT_EQ(body(), R"(block:3 - entry
      <-- 
      %4 void BR 
      --> block:5

    block:5 - body
      <-- block:3
      %6 *2/bool INSTA 
      %7 2/fp32 LD %2
      %8 2/bool CMOV.ne (%7, fp32{0.0, 0.0}) bool{1, 1}, bool{0, 0}
      %9 void ST %8, %6
      %10 2/bool LD %6
      %11 void BR 
      --> block:12

    block:12 - exit
      <-- block:5
      --> 


)");
}

// The plain member `w` becomes an argument of four fp32, as attributes do. The array `m`, whose
// elements carry a register format, is not split into one argument per element but stays a single
// array argument with both records.
TEST_F(LegalizeEntryArgsPassTest, RegisterFormatAttributeArrayStaysOneNamedArgument) {
  useVertexProfile();
  makeEntry();
  addPosition();
  const char* names[] = {"w", "m"};
  IrType* members[] = {f32(1), IrArrayType::get(2, f32(4))};
  IrStructType* type = IrStructType::get(2, members, names);
  IrArgument* input = argument(type, "in0", ARGUMENT_IN, SourceLocation());
  BindingListAnnotation* list = bindings(input, BindingCategory::ATTRIBUTE);
  attribute(list, AttributeSemantic::ATTR, 0, "in0.w", SourceLocation());
  // The last argument sets the register format. Both elements of `m` have it and `w` does not,
  // which is the difference this test turns on.
  attribute(list, AttributeSemantic::ATTR, 1, "in0.m[0]", SourceLocation(), true);
  attribute(list, AttributeSemantic::ATTR, 2, "in0.m[1]", SourceLocation(), true);
  // Reads through the address of the array member only, yet `w` and both elements are copied into
  // the local struct.
  load(f32(4), member(input, f32(4), 1));
  EXPECT_TRUE(run()) << diagnostics();
  // `w` is loaded as four components and reduced to one by CONV before it enters the struct. The
  // elements of `m` already have the hardware type and are copied without a conversion.
  EXPECT_EQ(dump(main_), R"(func:main
  arguments:
    %1 out   arg: *4/fp32 - 'pos'
      'pos' - position0
    %2 in    arg: *4/fp32 - 'in0.w'
      'in0.w' - attr0
    %3 in    arg: *4/fp32[2] - 'in0.m'
      'in0.m[0]' - attr1
      'in0.m[1]' - attr2

  body:
    block:4 - entry
      <-- 
      %5 void BR 
      --> block:6

    block:6 - body
      <-- block:4
      %7 *1/fp32 INSTA 
      %8 4/fp32 LD %2
      %9 1/fp32 CONV %8
      %10 void ST %9, %7
      %11 *struct {1/fp32, 4/fp32[2]} INSTA 
      %12 *4/fp32 GETELEMPTR %3, uint32{0}, uint32{1}
      %13 *4/fp32 GETELEMPTR %11, uint32{0}, uint32{1}, uint32{1}
      %14 4/fp32 LD %12
      %15 void ST %14, %13
      %16 *4/fp32 GETELEMPTR %3, uint32{0}, uint32{0}
      %17 *4/fp32 GETELEMPTR %11, uint32{0}, uint32{1}, uint32{0}
      %18 4/fp32 LD %16
      %19 void ST %18, %17
      %20 *1/fp32 GETELEMPTR %11, uint32{0}, uint32{0}
      %21 1/fp32 LD %7
      %22 void ST %21, %20
      %23 *4/fp32 GETELEMPTR %11, int32{0}, int32{1}
      %24 4/fp32 LD %23
      %25 void BR 
      --> block:26

    block:26 - exit
      <-- block:6
      --> 


)");
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

// When the index is known only at run time, the store may reach either element, so the pass has to
// treat both as written and copy both out.
TEST_F(LegalizeEntryArgsPassTest, AStoreAtARunTimeIndexWritesEveryLeafOfTheArray) {
  useVertexProfile();
  makeEntry();
  addPosition();
  IrArgument* coordinates =
      argument(IrArrayType::get(2, f32(4)), "t", ARGUMENT_OUT, SourceLocation());
  BindingListAnnotation* list = bindings(coordinates, BindingCategory::VARYING);
  varying(list, VaryingSemantic::TEXCOORD, 0, "t[0]", SourceLocation());
  varying(list, VaryingSemantic::TEXCOORD, 1, "t[1]", SourceLocation());
  IrInstruction* address = member(coordinates, f32(4), 0);
  // Operand 2 is the index into the array. A value that is not a constant replaces the constant 0,
  // so the written element cannot be told from the IR.
  address->setOperand(2, value(i32(1), 7));
  store(f32Splat(1.0, 4), address);
  EXPECT_TRUE(run()) << diagnostics();
  std::string text = body();
  std::size_t copies = 0;
  // The percent sign restricts the count to stores of a computed value, which the copies out are.
  // The program's own store writes an fp32 constant and is not matched.
  for (std::size_t at = text.find("void ST %"); at != std::string::npos;
       at = text.find("void ST %", at + 1))
    ++copies;
  // One copy out for each leaf.
  EXPECT_EQ(copies, 2u) << text;
}

// These bindings are inconsistent in themselves and not mistakes a shader author could make, so an
// internal error is expected instead of a diagnostic.
TEST_F(LegalizeEntryArgsPassTest, BrokenBindingsAreInternalErrors) {
  struct Case {
    const char* name;
    std::function<void(LegalizeEntryArgsPassTest&)> build;
  };
  const Case cases[] = {
      {"no binding list",
       [](LegalizeEntryArgsPassTest& t) { t.argument(f32(4), "x", ARGUMENT_IN, SourceLocation()); }},
      {"sampler category",
       [](LegalizeEntryArgsPassTest& t) {
         IrArgument* a = t.argument(f32(4), "x", ARGUMENT_IN, SourceLocation());
         // SAMPLER is not a category that this pass accepts on an entry argument.
         t.bindings(a, BindingCategory::SAMPLER);
       }},
      {"two records on a varying",
       [](LegalizeEntryArgsPassTest& t) {
         IrArgument* a = t.argument(f32(4), "x", ARGUMENT_IN, SourceLocation());
         BindingListAnnotation* list = t.bindings(a, BindingCategory::VARYING);
         t.varying(list, VaryingSemantic::TEXCOORD, 0, "x", SourceLocation());
         // A float4 is a single leaf and takes one record, so a second one has nothing to
         // describe. The struct and array arguments in the tests above carry several records
         // because they have several leaves.
         t.varying(list, VaryingSemantic::TEXCOORD, 1, "x", SourceLocation());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    makeEntry();
    c.build(*this);
    EXPECT_INTERNAL_ERROR(run());
  }
}

}  // namespace
}  // namespace vorna

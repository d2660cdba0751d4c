// "legalize values": texture units, supported types of values and uniforms, constant buffer
// checks, integer division, the CMOV and fp16 rewrites and the fast-blend checks.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ir/IrAnnotation.h"
#include "support/Casting.h"
#include "support/InternalError.h"
#include "targetpasses/LegalizeValuesPass.h"
#include "targetpasses/TargetPassFixture.h"

namespace vorna {
namespace {

using testing::TargetPassTest;

// Helpers that build the IR each test feeds to the pass. Instructions are inserted before the
// body's last instruction, so the closing BR stays last and the dump lists them in the order of
// the calls. The instruction helpers need body_, so makeEntry() has to run first.
class LegalizeValuesPassTest : public TargetPassTest {
public:
  // Creates a new pass for each call. The result is false once an error has been reported;
  // warnings alone leave it true, as the fast-blend cases show.
  bool run() { return runPass(createLegalizeValuesPass(engine_.get(), context_)); }

  // Adds a sampler whose binding list holds one record with the requested unit. Expected positions
  // are one-based columns: 't' at offset 34 of the two-sampler source is reported as @35, while
  // 'v', declared without a binding, is reported as @0.
  IrSampler* sampler(const char* name, std::uint32_t unit,
                     SamplerDimension dimension = SamplerDimension::DIM_2D) {
    IrType* type = IrPointerType::get(IrSamplerType::get(dimension), 1, 0);
    IrSampler* result = IrSampler::create(module(), type, name, declared(name));
    SamplerBinding::create(BindingListAnnotation::create(result, BindingCategory::SAMPLER), unit,
                           name, declared(name));
    return result;
  }
  // Reads the unit back from the first record, the one sampler() made. The pass writes its choice
  // into that record, so calling this after run() shows the assignment.
  static std::uint32_t unitOf(const IrSampler* sampler) {
    auto* list = cast<BindingListAnnotation>(sampler->findAnnotation(IrAnnotationKind::BINDING_LIST));
    return cast<SamplerBinding>(list->getFirstRecord())->getTextureUnit();
  }

  // Reuses the buffer with this index if the module has one. The storage class and read/write flag
  // take effect only when the buffer is created here; a later uniform in the same buffer cannot
  // change them.
  IrGlobalConstant* uniform(std::int32_t bufferIndex, IrType* type, const char* name,
                            std::uint32_t storageClass = 0, std::uint32_t readWrite = 0) {
    IrConstantBuffer* buffer = module()->findConstantBuffer(bufferIndex);
    if (buffer == nullptr)
      buffer = IrConstantBuffer::create(module(), bufferIndex, storageClass, readWrite, 0, 1);
    return IrGlobalConstant::create(buffer, ptr(type, 1), name, declared(name));
  }

  // The result takes the type of the first operand, so this does not fit operations such as DOT3,
  // whose scalar result differs from its vector operands. The location is empty; a test that
  // expects a position must set it afterwards.
  IrInstruction* binary(IrOpcode opcode, IrValue* a, IrValue* b) {
    IrInstruction* instruction = IrBinaryInstruction::createBefore(
        body_->getLastInstruction(), opcode, a->getType(), SourceLocation());
    instruction->setOperand(0, a);
    instruction->setOperand(1, b);
    return instruction;
  }
  IrInstruction* unary(IrOpcode opcode, IrValue* a) {
    IrInstruction* instruction = IrUnaryInstruction::createBefore(
        body_->getLastInstruction(), opcode, a->getType(), SourceLocation());
    instruction->setOperand(0, a);
    return instruction;
  }
  // Builds a call with eight operands: two zero colours, then the codes from operand 2 on. There
  // must be six codes to fill the call: {1, 1, 2, 1, 9, 12} puts 1 in operand 2 and 12 in operand
  // 7.
  IrIntrinInstruction* blend(TargetBuiltinIndex builtin, std::initializer_list<std::int32_t> codes,
                             SourceLocation location) {
    const TargetBuiltinEntry& entry = gpu_->getBuiltinTable().getEntry(builtin);
    IrIntrinInstruction* call = IrIntrinInstruction::createBefore(
        body_->getLastInstruction(), entry.id, entry.name, 1, 1, 8, f32(4), location);
    call->setOperand(0, f32Splat(0.0, 4));
    call->setOperand(1, f32Splat(0.0, 4));
    std::uint32_t operand = 2;
    for (std::int32_t code : codes) call->setOperand(operand++, i32Splat(code, 1));
    return call;
  }
};

TEST_F(LegalizeValuesPassTest, TextureUnitErrors) {
  struct Case {
    const char* name;
    const char* source;
    std::function<void(LegalizeValuesPassTest&)> build;
    const char* expected;
  };
  // Units run from 0 to 15, which makes 16 the first one rejected. The dimension cases use units
  // that are acceptable in themselves, so only the sampler type can cause their error.
  const Case cases[] = {
      {"two samplers on unit 3", "sampler2D s : TEXUNIT3; sampler2D t : TEXUNIT3;",
       [](LegalizeValuesPassTest& t) {
         t.sampler("s", 3);
         // The first sampler keeps unit 3. The error goes to the later one, and the note points
         // back to the earlier declaration.
         t.sampler("t", 3);
       },
       "error 7401 sampler 't' cannot be bound to texture unit 3 as it has already been claimed "
       "@35\n"
       "note 1005 clashing variable 's' was declared here @11\n"},
      {"unit 16", "sampler2D s : TEXUNIT16;",
       [](LegalizeValuesPassTest& t) { t.sampler("s", 16); },
       "error 7414 's' cannot be bound to texture unit 16. Maximum for profile 'qev_fp_tarn' is "
       "15 @11\n"},
      {"a 3D sampler", "sampler3D v;",
       [](LegalizeValuesPassTest& t) {
         t.sampler("v", SamplerBinding::IMPLICIT_UNIT, SamplerDimension::DIM_3D);
       },
       "error 7423 profile 'qev_fp_tarn' does not support '3D' samplers @0\n"},
      {"a rect sampler", "samplerRECT r : TEXUNIT0;",
       [](LegalizeValuesPassTest& t) { t.sampler("r", 0, SamplerDimension::RECT); },
       "error 7423 profile 'qev_fp_tarn' does not support 'rect' samplers @13\n"},
  };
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

// Traces the assignment: 'a' takes 0, 'b' holds 1 by request, 'c' is dead and gets nothing, and
// 'd' takes 2. Explicit units must be respected wherever they are declared, or an implicit sampler
// could land on one that is already in use.
TEST_F(LegalizeValuesPassTest, ImplicitSamplersTakeTheLowestFreeUnits) {
  setSource("sampler2D last : TEXUNIT;");
  makeEntry();
  IrSampler* first = sampler("a", SamplerBinding::IMPLICIT_UNIT);
  IrSampler* fixed = sampler("b", 1);
  IrSampler* dead = sampler("c", SamplerBinding::IMPLICIT_UNIT);
  // A dead binding must not use up a unit. It keeps IMPLICIT_UNIT, and 'd' would get 3 instead of
  // 2 if it were counted.
  cast<SamplerBinding>(cast<BindingListAnnotation>(dead->findAnnotation(IrAnnotationKind::BINDING_LIST))
                           ->getFirstRecord())
      ->setDead(true);
  IrSampler* second = sampler("d", SamplerBinding::IMPLICIT_UNIT);
  EXPECT_TRUE(run());
  EXPECT_EQ(unitOf(first), 0u);
  EXPECT_EQ(unitOf(fixed), 1u);
  EXPECT_EQ(unitOf(dead), SamplerBinding::IMPLICIT_UNIT);
  EXPECT_EQ(unitOf(second), 2u);

  // Sixteen fill the units; the seventeenth finds none.
  startCase();
  makeEntry();
  // These take units 0 to 15. The source text set at the top still applies after startCase(),
  // which is why the error for 'last' is placed at column 11.
  for (int i = 0; i < 16; ++i) sampler("more", SamplerBinding::IMPLICIT_UNIT);
  sampler("last", SamplerBinding::IMPLICIT_UNIT);
  EXPECT_FALSE(run());
  EXPECT_EQ(diagnostics(), "error 7422 too many samplers for profile 'qev_fp_tarn'. Maximum is "
                           "16 @11\n");
}

TEST_F(LegalizeValuesPassTest, TypeAndBufferErrors) {
  struct Case {
    const char* name;
    const char* source;
    std::function<void(LegalizeValuesPassTest&)> build;
    const char* expected;
  };
  // Uniforms of an unsupported type get error 8418, other values 7415. Buffer indices end at 13,
  // so 14 is the first one out of bounds for a buffer that holds a uniform.
  const Case cases[] = {
      {"double uniform", "uniform double d : BUFFER[0];",
       [](LegalizeValuesPassTest& t) { t.uniform(0, t.vec(IrScalarKind::FP64, 1), "d"); },
       "error 8418 profile 'qev_fp_tarn' does not permit uniforms to be declared as 'double' "
       "@16\n"},
      {"fixed uniform", "uniform fixed3 x : C0;",
       [](LegalizeValuesPassTest& t) { t.uniform(-1, t.vec(IrScalarKind::FX10, 3), "x"); },
       "error 8418 profile 'qev_fp_tarn' does not permit uniforms to be declared as 'fixed3' "
       "@16\n"},
      {"double local", "double l;",
       [](LegalizeValuesPassTest& t) {
         // A temporary instead of a uniform, to reach the general type error. It has no binding,
         // so its position is found with the text "l;", at column 8.
         IrTemp::create(t.module(), t.ptr(t.vec(IrScalarKind::FP64, 2)), "l", t.at("l;"));
       },
       "error 7415 profile 'qev_fp_tarn' does not support type 'double2' @8\n"},
      {"buffer 14", "uniform float4 u : BUFFER[14];",
       [](LegalizeValuesPassTest& t) { t.uniform(14, t.f32(4), "u"); },
       "error 7446 constant buffer index 14 out of bounds for profile 'qev_fp_tarn'. Maximum is "
       "13 @16\n"},
      {"read-write buffer in registers", "uniform float4 w : BUFFER[2];",
       [](LegalizeValuesPassTest& t) { t.uniform(2, t.f32(4), "w", 0, 1); },
       "error 7464 buffer index 2 is can't be declared read/write and in-register, read/write "
       "buffers must be located in memory @16\n"},
      {"fixed texture result", "tex2D(s, uv)",
       [](LegalizeValuesPassTest& t) {
         IrSampler* s = t.sampler("s", 0);
         // The result type of the fetch is what is rejected here; the sampler on unit 0 and the
         // float coordinates are valid.
         IrInstruction* read = IrTexLdInstruction::createBefore(
             t.body_->getLastInstruction(), IrOpcode::TEXLD, t.vec(IrScalarKind::FX10, 4), 0, 0,
             t.at("tex2D"));
         read->setOperand(0, s);
         read->setOperand(1, t.f32Splat(0.0, 2));
       },
       "error 7427 profile 'qev_fp_tarn' does not support result format 'fixed4' @1\n"},
      {"integer division", "a / b",
       [](LegalizeValuesPassTest& t) {
         // Both operands are run-time values, so the denominator is not a constant.
         IrInstruction* quotient = t.binary(IrOpcode::DIV, t.value(t.i32(1), 1), t.value(t.i32(1), 2));
         quotient->setLocation(t.at("/"));
       },
       "error 8411 profile 'qev_fp_tarn' does not support integer divides with arbitrary "
       "denominators. Please use floating point arithmetic instead @3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    setSource(c.source);
    makeEntry();
    // Has to follow setSource() and makeEntry(): the locations are looked up in the source text,
    // and the instructions go into the entry's body.
    c.build(*this);
    EXPECT_FALSE(run());
    EXPECT_EQ(diagnostics(), c.expected);
  }
}

// The accepted counterparts of the error cases above, which guard against checks that are too
// strict.
TEST_F(LegalizeValuesPassTest, EmptyBuffersAndFloatDivisionPass) {
  makeEntry();
  // Index 20 is beyond the maximum of 13, but the buffer holds no uniform, so the bounds check
  // does not apply to it.
  IrConstantBuffer::create(module(), 20, 0, 0, 0, 1);
  // Read/write is accepted with storage class 2; the same flag with class 0 is the in-register
  // error 7464.
  uniform(3, f32(4), "in memory", 2, 1);
  binary(IrOpcode::DIV, value(f32(2), 1), value(f32(2), 2));
  binary(IrOpcode::MOD, value(vec(IrScalarKind::FP16, 1), 3), value(vec(IrScalarKind::FP16, 1), 4));
  EXPECT_TRUE(run());
  EXPECT_EQ(diagnostics(), "");
}

// The int32 operations become a comparison and a selection, while the uint8 and fp16 ones keep
// their opcodes. MAX selects with gt and MIN with lt, in both cases taking the first operand when
// the comparison holds.
TEST_F(LegalizeValuesPassTest, IntegerAbsMinMaxBecomeCmovs) {
  makeEntry();
  IrValue* i = value(i32(2), 1);
  IrValue* j = value(i32(2), 2);
  IrValue* c = value(vec(IrScalarKind::UINT8, 4), 3);
  IrValue* h = value(vec(IrScalarKind::FP16, 2), 4);
  IrArgument* out = argument(i32(2), "o", ARGUMENT_OUT, SourceLocation());
  IrValue* larger = binary(IrOpcode::MAX, i, j);
  // ABS becomes a NEG and a CMOV.gt that picks the larger of the value and its negation. For -3
  // the negation is 3, -3 > 3 fails, and 3 is selected.
  IrValue* magnitude = unary(IrOpcode::ABS, i);
  // Reads the results of both earlier rewrites, so the dump also proves that users of a replaced
  // instruction are redirected to its CMOV.
  store(binary(IrOpcode::MIN, magnitude, larger), out);
  binary(IrOpcode::MIN, c, c);
  binary(IrOpcode::MAX, h, h);
  unary(IrOpcode::ABS, h);
  // A valid integer product is no error here.
  binary(IrOpcode::MUL, i, j);
  EXPECT_TRUE(run());
  EXPECT_EQ(dump(body_), R"(block:1 - body
  <-- block:2
  %3 2/int32 CMOV.gt (%4, %5) %4, %5
  %6 2/int32 NEG %4
  %7 2/int32 CMOV.gt (%4, %6) %4, %6
  %8 2/int32 CMOV.lt (%7, %3) %7, %3
  %9 void ST %8, %10
  %11 4/uint8 MIN %12, %12
  %13 2/fp16 MAX %2, %2
  %14 2/fp16 ABS %2
  %15 2/int32 MUL %4, %5
  %16 void BR 
  --> block:12

)");
}

// Operands are converted to fp16, the dot product is taken there, and the result is converted back
// to fx10, so the store still sees the type it had.
TEST_F(LegalizeValuesPassTest, FixedPointDotIsComputedInHalf) {
  makeEntry();
  IrValue* a = value(vec(IrScalarKind::FX10, 3), 1);
  IrValue* b = value(vec(IrScalarKind::FX10, 3), 2);
  IrArgument* out = argument(vec(IrScalarKind::FX10, 1), "o", ARGUMENT_OUT, SourceLocation());
  // Created directly because binary() would give the result the three-component type of its
  // operand.
  IrInstruction* square = IrBinaryInstruction::createBefore(
      body_->getLastInstruction(), IrOpcode::DOT3, vec(IrScalarKind::FX10, 1), SourceLocation());
  square->setOperand(0, a);
  // The same value in both operands needs only one conversion: the dump shows DOT3 %3, %3.
  square->setOperand(1, a);
  store(square, out);
  IrInstruction* product = IrBinaryInstruction::createBefore(
      body_->getLastInstruction(), IrOpcode::DOT3, vec(IrScalarKind::FX10, 1), SourceLocation());
  // 'a' was already converted for the square, yet it is converted again here. Conversions are
  // shared within an instruction, not between instructions.
  product->setOperand(0, a);
  product->setOperand(1, b);
  // A derivative of a fixed value whose source was converted from half reads the half.
  IrInstruction* widened = IrConvInstruction::createBefore(
      body_->getLastInstruction(), vec(IrScalarKind::FX10, 2), SourceLocation());
  widened->setOperand(0, value(vec(IrScalarKind::FP16, 2), 3));
  // DDX reads the original half directly instead of converting the fixed value back, and its
  // result is converted to fx10. The first conversion stays in the block although DDX no longer
  // reads it.
  unary(IrOpcode::DDX, widened);
  EXPECT_TRUE(run());
  EXPECT_EQ(dump(body_), R"(block:1 - body
  <-- block:2
  %3 3/fp16 CONV %4
  %5 1/fp16 DOT3 %3, %3
  %6 1/fx10 CONV %5
  %7 void ST %6, %8
  %9 3/fp16 CONV %4
  %10 3/fp16 CONV %11
  %12 1/fp16 DOT3 %9, %10
  %13 1/fx10 CONV %12
  %14 2/fx10 CONV %15
  %16 2/fp16 DDX %15
  %17 2/fx10 CONV %16
  %18 void BR 
  --> block:15

)");
}

TEST_F(LegalizeValuesPassTest, FastBlendChecks) {
  struct Case {
    const char* name;
    TargetBuiltinIndex builtin;
    // Become operands 2 to 7. For BUILTIN_FBLEND the first and fourth are the colour and alpha
    // operations, each followed by its two factors. BUILTIN_FBLEND3 has its operation in the
    // second code, and BUILTIN_FWBLEND has the write mask in the last.
    std::initializer_list<std::int32_t> codes;
    // Kept apart from the text because a case may report warnings and still pass.
    bool passes;
    const char* expected;
  };
  // Operands 2 .. 7 as each built-in reads them.
  const Case cases[] = {
      {"valid", BUILTIN_FBLEND, {1, 1, 2, 1, 9, 12}, true, ""},
      {"minimum with factors", BUILTIN_FBLEND, {3, 1, 2, 4, 9, 2}, true,
       "warning 7456 When calling __fastblend with 'colorBlendOperation' set to '__BLEND_OP_MIN' "
       "or '__BLEND_OP_MAX', colorFactor1 and colorFactor2 other than '__BLEND_FACTOR_ONE' are "
       "ignored. @1\n"
       "warning 7457 When calling __fastblend with 'alphaBlendOperation' set to '__BLEND_OP_MIN' "
       "or '__BLEND_OP_MAX', alphaFactor1 and alphaFactor2 other than '__BLEND_FACTOR_ONE' are "
       "ignored. @1\n"},
      {"colour operation 5", BUILTIN_FBLEND, {5, 1, 2, 9, 2, 2}, false,
       "error 7444 the specified color operation is invalid @1\n"},
      {"alpha checked before colour factor", BUILTIN_FBLEND, {1, 7, 2, 0, 2, 2}, false,
       "error 7445 the specified alpha operation is invalid @1\n"},
      {"colour factor 7", BUILTIN_FBLEND, {1, 7, 2, 1, 2, 2}, false,
       "error 7443 the specified color factor is not supported @1\n"},
      {"alpha factor 3", BUILTIN_FBLEND, {1, 1, 2, 1, 3, 2}, false,
       "error 7442 the specified alpha factor is not supported @1\n"},
      {"three-factor", BUILTIN_FBLEND3, {0, 2, 14, 13, 1, 14}, true, ""},
      {"three-factor operation 3", BUILTIN_FBLEND3, {0, 3, 1, 1, 1, 1}, false,
       "error 7444 the specified color operation is invalid @1\n"},
      {"write mask: colour then no alpha warning", BUILTIN_FWBLEND, {4, 1, 2, 3, 0, 15}, true,
       "warning 7458 When calling __fastblend_writemask with 'colorBlendOperation' set to "
       "'__BLEND_OP_MIN' or '__BLEND_OP_MAX', factor1 and factor2 other than "
       "'__BLEND_FACTOR_ONE' are ignored. @1\n"},
      {"write mask: alpha warning", BUILTIN_FWBLEND, {1, 1, 2, 3, 0, 15}, true,
       "warning 7459 When calling __fastblend_writemask with 'alphaBlendOperation' set to "
       "'__BLEND_OP_MIN' or '__BLEND_OP_MAX', factor1 and factor2 other than "
       "'__BLEND_FACTOR_ONE' are ignored. @1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    setSource("__fastblend(...)");
    makeEntry();
    blend(c.builtin, c.codes, at("__fastblend"));
    EXPECT_EQ(run(), c.passes);
    EXPECT_EQ(diagnostics(), c.expected);
  }

  // A write mask that is no constant.
  startCase();
  makeEntry();
  IrIntrinInstruction* call = blend(BUILTIN_FWBLEND, {1, 1, 2, 1, 0, 0}, at("__fastblend"));
  // Replaces the constant mask with a run-time value. The other operands stay acceptable, so the
  // mask alone causes the error.
  call->setOperand(7, value(i32(1), 9));
  EXPECT_FALSE(run());
  EXPECT_EQ(diagnostics(),
            "error 7465 the writemask parameter for the __fastblend_writemask intrinsic is "
            "invalid @1\n");
}

// An int32 operand to RCP is treated as malformed IR and raises an internal error, not a
// diagnostic addressed to the user.
TEST_F(LegalizeValuesPassTest, ANonFloatTranscendentalIsAnInternalError) {
  makeEntry();
  unary(IrOpcode::RCP, value(i32(1), 1));
  EXPECT_INTERNAL_ERROR(run());
}

}  // namespace
}  // namespace vorna

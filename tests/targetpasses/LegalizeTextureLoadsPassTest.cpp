// "legalize texture loads": result types, sampler checks, coordinate conversions and the
// explicit level of detail of vertex-program reads.
#include <gtest/gtest.h>

#include "support/Casting.h"
#include "support/InternalError.h"
#include "targetpasses/LegalizeTextureLoadsPass.h"
#include "targetpasses/TargetPassFixture.h"

namespace vorna {
namespace {

using testing::TargetPassTest;

// Builds texture reads in a single body block, runs the pass and compares the rewritten
// instructions or the messages as text. Reads, loads and conversions are inserted before the
// block's final BR, so the order of the helper calls is the order of the instructions. The source
// string is not compiled; `at` finds locations in it, so column 47 means the first tex2D, 65 the
// second, and 19 and 40 the declared names s and t. The profile in context_ selects between the
// fragment rules and the explicit level of detail of vertex programs.
constexpr const char* SOURCE =
    "uniform sampler2D s; uniform sampler2D t; a = tex2D(s, uv); b = tex2D(s, uv); c = tex2D(t, uv);";

// Members are public so that the lambdas of the error table can use them through a reference to
// the fixture.
class LegalizeTextureLoadsPassTest : public TargetPassTest {
public:
  void SetUp() override {
    TargetPassTest::SetUp();
    setSource(SOURCE);
    start();
  }
  void start() {
    makeEntry();
    s_ = sampler("s");
    uv_ = value(f32(2), 60);
  }
  // Begins a new case within one test. The sampler and coordinates are made again after startCase,
  // so values from the previous case must not be used afterwards. Without an argument the case
  // goes back to the fragment profile, even after a vertex case.
  void restart(const Profile* profile = getFragmentProfile()) {
    startCase();
    context_.profile = profile;
    start();
  }

  IrSampler* sampler(const char* name, SamplerDimension dimension = SamplerDimension::DIM_2D) {
    IrType* type = IrPointerType::get(IrSamplerType::get(dimension), 1, 0);
    IrSampler* result = IrSampler::create(module(), type, name, declared(name));
    // The binding marks the global as a uniform sampler. The argument in SamplerErrors is loaded
    // in the same way but without one, and is rejected.
    SamplerBinding::create(BindingListAnnotation::create(result, BindingCategory::SAMPLER),
                           SamplerBinding::IMPLICIT_UNIT, name, declared(name));
    return result;
  }
  // The result type is what the address points to, so `address` must have a pointer type; the cast
  // insists on it.
  IrInstruction* loadSampler(IrValue* address, SourceLocation location = SourceLocation()) {
    IrInstruction* ld = IrLdInstruction::createBefore(
        body_->getLastInstruction(), cast<IrPointerType>(address->getType())->getPointee(),
        location);
    ld->setOperand(0, address);
    return ld;
  }
  // `pcf` makes a shadow read, printed as TEXLD.pcf. `explicitFormat` marks a result type written
  // in the source, which the pass must not change by itself.
  IrTexLdInstruction* read(IrOpcode opcode, IrType* type, IrValue* sampler, IrValue* coordinates,
                           SourceLocation location = SourceLocation(), bool pcf = false,
                           bool explicitFormat = false) {
    IrTexLdInstruction* instruction =
        IrTexLdInstruction::createBefore(body_->getLastInstruction(), opcode, type, pcf ? 1 : 0,
                                         explicitFormat ? 1 : 0, location);
    instruction->setOperand(0, sampler);
    instruction->setOperand(1, coordinates);
    return instruction;
  }
  IrTexLdInstruction* read2D(IrType* type, SourceLocation location = SourceLocation()) {
    return read(IrOpcode::TEXLD, type, loadSampler(s_), uv_, location);
  }
  IrInstruction* convert(IrType* type, IrValue* source) {
    IrInstruction* conv =
        IrConvInstruction::createBefore(body_->getLastInstruction(), type, SourceLocation());
    conv->setOperand(0, source);
    return conv;
  }
  IrInstruction* binary(IrOpcode opcode, IrType* type, IrValue* a, IrValue* b) {
    IrInstruction* instruction = IrBinaryInstruction::createBefore(body_->getLastInstruction(),
                                                                   opcode, type, SourceLocation());
    instruction->setOperand(0, a);
    instruction->setOperand(1, b);
    return instruction;
  }
  // Stores the value to a new output, giving it a user that shows up as an ST row in the expected
  // text.
  void use(IrValue* value) {
    IrArgument* out = argument(value->getType(), "o", ARGUMENT_OUT, SourceLocation());
    store(value, out);
  }

  bool run() { return runPass(createLegalizeTextureLoadsPass(engine_.get(), context_)); }
  // The body's instructions but the sampler loads and the final BR, renumbered.
  std::string body() const {
    std::string text = printed(body_);
    std::string kept;
    // Takes one row at a time; a last row without a newline is ended at the end of the text.
    for (std::size_t begin = 0; begin < text.size();) {
      std::size_t end = text.find('\n', begin);
      if (end == std::string::npos) end = text.size();
      const std::string row = text.substr(begin, end - begin);
      begin = end + 1;
      if (row.rfind("  %", 0) != 0 || row.find("sampler2D LD") != std::string::npos ||
          row.find(" BR ") != std::string::npos)
        continue;
      kept.append(row).append("\n");
    }
    return renumbered(kept);
  }

  static IrVectorType* f16(std::uint32_t count) { return vec(IrScalarKind::FP16, count); }

  IrSampler* s_ = nullptr;
  IrValue* uv_ = nullptr;
};

TEST_F(LegalizeTextureLoadsPassTest, ReadsThatFeedFloatsAreComputedInFloat) {
  // The only user converts to float4: it goes, its users read the sample.
  IrTexLdInstruction* sample = read2D(f16(4));
  use(convert(f32(4), sample));
  ASSERT_TRUE(run());
  // The store now reads the float sample directly. The conversion back to half is inserted even
  // though nothing reads it here.
  EXPECT_EQ(body(), "  %1 4/fp32 TEXLD %2, %3\n  %4 4/fp16 CONV %1\n  %5 void ST %1, %6\n");

  // A half user reads a conversion back to half.
  restart();
  sample = read2D(f16(4));
  // Two kinds of users: the float4 conversion makes the pass widen the read, while the ADD still
  // needs half operands.
  use(convert(f32(4), sample));
  use(binary(IrOpcode::ADD, f16(4), sample, sample));
  ASSERT_TRUE(run());
  EXPECT_EQ(body(), "  %1 4/fp32 TEXLD %2, %3\n"
                    "  %4 4/fp16 CONV %1\n"
                    "  %5 void ST %1, %6\n"
                    "  %7 4/fp16 ADD %4, %4\n"
                    "  %8 void ST %7, %9\n");

  // A shadow read becomes one float, repeated into four; a conversion to another kind
  // reads the repeat.
  restart();
  // No user converts this read to float, yet it is widened all the same: a shadow read always
  // yields a single float here.
  sample = read(IrOpcode::TEXLD, f16(4), loadSampler(s_), value(f32(3), 61), SourceLocation(),
                true);
  use(binary(IrOpcode::MUL, f16(4), sample, sample));
  use(convert(vec(IrScalarKind::INT32, 4), sample));
  ASSERT_TRUE(run());
  // The half MUL reads the CONV of the repeated value, but the int32 conversion reads the float
  // repeat %4 directly and so avoids a detour through half.
  EXPECT_EQ(body(), "  %1 1/fp32 TEXLD.pcf %2, %3\n"
                    "  %4 4/fp32 SHUF %1.xxxx\n"
                    "  %5 4/fp16 CONV %4\n"
                    "  %6 4/fp16 MUL %5, %5\n"
                    "  %7 void ST %6, %8\n"
                    "  %9 4/int32 CONV %4\n"
                    "  %10 void ST %9, %11\n");

  // Half reads that no float user wants, and reads with a written format, stay.
  restart();
  // The two reads are arguments of one call, so C++ leaves their order open. The expected text is
  // dumped after building and does not depend on it.
  use(binary(IrOpcode::ADD, f16(4), read2D(f16(4)), read2D(f16(4))));
  // This read does feed a float4 conversion and would be widened, were its half4 format not
  // written explicitly.
  use(convert(f32(4),
              read(IrOpcode::TEXLD, f16(4), loadSampler(s_), uv_, SourceLocation(), false, true)));
  const std::string before = dump(body_);
  ASSERT_TRUE(run());
  EXPECT_EQ(dump(body_), before);
}

TEST_F(LegalizeTextureLoadsPassTest, SamplerErrors) {
  struct Case {
    const char* title;
    void (*build)(LegalizeTextureLoadsPassTest& test);
    const char* expected;
  };
  const Case cases[] = {
      {"one sampler read with two widths",
       [](LegalizeTextureLoadsPassTest& t) {
         // The first read of `s` sets its width to 4. The width is kept per sampler: the
         // one-component read of `t` in between is fine, and the later two-component read of `s`
         // is the error, with a note pointing back to column 47.
         t.read2D(t.f32(4), t.at("tex2D"));
         // Another sampler may be read with another width.
         t.read(IrOpcode::TEXLD, t.f32(1), t.loadSampler(t.sampler("t")), t.uv_, t.at("tex2D", 2));
         t.read2D(t.f32(2), t.at("tex2D", 1));
       },
       "error 7434 reads from the same texture must always return the same number of "
       "coefficients. Read with a width of 2 here and 4 in the previous query @65\n"
       "note 1004 previous use is here @47\n"},
      {"a shadow read with a written half4 format",
       [](LegalizeTextureLoadsPassTest& t) {
         // An implicit half4 would be turned into a float, as in the test above; a written one is
         // reported instead.
         t.read(IrOpcode::TEXLD, f16(4), t.loadSampler(t.s_), t.value(t.f32(3), 61),
                t.at("tex2D"), true, true);
       },
       "error 7435 'half4' is not a valid result format for a shadow map query. Must be "
       "'float' @47\n"},
      {"a sampler loaded from an input",
       [](LegalizeTextureLoadsPassTest& t) {
         // An input argument has no sampler binding, so its load cannot be traced to a uniform.
         // The read has no location of its own here; column 19 comes from the load.
         IrArgument* input =
             t.argument(IrSamplerType::get(SamplerDimension::DIM_2D), "in", ARGUMENT_IN, t.at("s;"));
         t.read(IrOpcode::TEXLD, t.f32(4), t.loadSampler(input, t.at("s;")), t.uv_);
       },
       "error 8400 sampler could not be resolved to a uniform @19\n"},
      {"a sampler that is no load",
       [](LegalizeTextureLoadsPassTest& t) {
         IrValue* computed = t.value(IrSamplerType::get(SamplerDimension::DIM_2D), 62);
         // Without a load in between, the error takes the location of the sampler value itself,
         // column 40.
         computed->setLocation(t.at("t;"));
         t.read(IrOpcode::TEXLD, t.f32(4), computed, t.uv_);
       },
       "error 8400 sampler could not be resolved to a uniform @40\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    restart();
    c.build(*this);
    EXPECT_FALSE(run());
    EXPECT_EQ(diagnostics(), c.expected);
  }
}

TEST_F(LegalizeTextureLoadsPassTest, SamplersMadeByTheTargetBuiltinsAreAccepted) {
  // All these calls return the same sampler type, so whether a sampler is accepted depends on
  // which builtin made it.
  auto create = [this](TargetBuiltinIndex builtin) {
    const TargetBuiltinEntry& entry = gpu_->getBuiltinTable().getEntry(builtin);
    return IrIntrinInstruction::createBefore(body_->getLastInstruction(), entry.id, entry.name, 0,
                                             0, 0, IrSamplerType::get(SamplerDimension::DIM_2D),
                                             SourceLocation());
  };
  read(IrOpcode::TEXLD, f32(4), create(BUILTIN_CREATESAMPLER2D), uv_);
  // Width 2 after width 4 raises no error, as the two reads use different samplers.
  read(IrOpcode::TEXLD, f32(2), create(BUILTIN_CREATESAMPLERCUBE), uv_);
  EXPECT_TRUE(run());
  // This builtin does not create samplers. Such a value can't come from user code, so it is an
  // internal error rather than message 8400; the two earlier reads are still in the body and are
  // accepted again.
  read(IrOpcode::TEXLD, f32(4), create(BUILTIN_GETTEXCTRLWORD), uv_);
  EXPECT_INTERNAL_ERROR(run());
}

TEST_F(LegalizeTextureLoadsPassTest, AHalfCoordinateConversionIsCopiedNextToTheRead) {
  IrInstruction* conversion = convert(f32(2), value(f16(2), 63));
  // Puts the conversion and the read in different blocks, so the read can only get a conversion
  // beside it through a copy.
  IrBasicBlock* next = body_->splitAfter(conversion);
  IrInstruction* sample =
      IrTexLdInstruction::createBefore(next->getLastInstruction(), IrOpcode::TEXLD, f32(4), 0, 0,
                                       SourceLocation());
  // The sampler load stays in the first block; the read is in the second.
  sample->setOperand(0, loadSampler(s_));
  sample->setOperand(1, conversion);
  // A second user of the original conversion, so it must survive once the read has moved to its
  // copy.
  use(conversion);
  ASSERT_TRUE(run());
  IrInstruction* local = cast<IrInstruction>(sample->getOperand(1));
  EXPECT_NE(local, conversion);
  EXPECT_EQ(local->getBlock(), next);
  EXPECT_EQ(local->getNext(), sample);
  // The copy converts the same half value to the same type, so the read gets equal coordinates.
  EXPECT_EQ(local->getOperand(0), conversion->getOperand(0));
  EXPECT_EQ(local->getType(), conversion->getType());
  EXPECT_TRUE(conversion->hasUses());
}

TEST_F(LegalizeTextureLoadsPassTest, VertexReadsTakeAnExplicitLevelOfDetail) {
  const Profile* vertex = getVertexProfile();
  // tex2D: (x, y, 0, 0).
  restart(vertex);
  use(read2D(f32(4)));
  ASSERT_TRUE(run());
  // Coordinates (x, y) become (x, y, 0, 0): the fourth component of a TEXLDR is the level of
  // detail, and 0 selects the base level.
  EXPECT_EQ(body(), "  %1 4/fp32 SHUF %2.xy--,  fp32{0.0, 0.0, 0.0, 0.0}.--zw\n"
                    "  %3 4/fp32 TEXLDR %4, %1\n"
                    "  %5 void ST %3, %6\n");

  // tex2Dproj: x and y divided by w first; a half bias read loses its bias.
  restart(vertex);
  // With three coordinates the divisor is the last one, z of the vector. For (6, 4, 2) the RCP
  // gives 0.5, the MUL gives (3, 2), and the read gets (3, 2, 0, 0).
  use(read(IrOpcode::TEXLDP, f32(4), loadSampler(s_), value(f32(3), 64)));
  // Half coordinates are converted to float before the rebuild. Only x and y are then taken, so
  // the bias in the fourth component is replaced by level 0.
  use(read(IrOpcode::TEXLDB, f32(4), loadSampler(s_), value(f16(4), 65)));
  ASSERT_TRUE(run());
  EXPECT_EQ(body(), "  %1 1/fp32 SHUF %2.z\n"
                    "  %3 1/fp32 RCP %1\n"
                    "  %4 2/fp32 SHUF %3.xx\n"
                    "  %5 2/fp32 MUL %2, %4\n"
                    "  %6 4/fp32 SHUF %5.xy--,  fp32{0.0, 0.0, 0.0, 0.0}.--zw\n"
                    "  %7 4/fp32 TEXLDR %8, %6\n"
                    "  %9 void ST %7, %10\n"
                    "  %11 4/fp32 CONV %12\n"
                    "  %13 4/fp32 SHUF %11.xy--,  fp32{0.0, 0.0, 0.0, 0.0}.--zw\n"
                    "  %14 4/fp32 TEXLDR %15, %13\n"
                    "  %16 void ST %14, %17\n");

  // A w that is the constant 1 divides nothing; a gradient read stays as it is.
  restart(vertex);
  // The sum keeps x and y from being constants, so only the divisor is known in advance.
  IrValue* xy1 = binary(IrOpcode::ADD, f32(3), value(f32(3), 66), f32Splat(0.0, 3));
  IrShufInstruction* coordinates =
      IrShufInstruction::createBefore(body_->getLastInstruction(), f32(3), 2, SourceLocation());
  coordinates->setOperand(0, xy1);
  coordinates->setOperand(1, f32Splat(1.0, 1));
  // A selector names an operand and a component in it: {0, 0} and {0, 1} take x and y of the sum,
  // {1, 0} takes the constant 1.0. The pass has to look through this shuffle to see that the
  // divisor is 1.
  coordinates->setSelector(0, {0, 0});
  coordinates->setSelector(1, {0, 1});
  coordinates->setSelector(2, {1, 0});
  use(read(IrOpcode::TEXLDP, f32(4), loadSampler(s_), coordinates));
  IrTexLdInstruction* gradient = read(IrOpcode::TEXLDG, f32(4), loadSampler(s_), uv_);
  // The two gradients need operands 2 and 3, so the count is raised before they are set.
  gradient->setOperandCount(4);
  gradient->setOperand(2, uv_);
  gradient->setOperand(3, uv_);
  use(gradient);
  ASSERT_TRUE(run());
  // There is no RCP or MUL before the first TEXLDR. The TEXLDG keeps its opcode and operands
  // because its gradients already determine the level.
  EXPECT_EQ(body(), "  %1 3/fp32 ADD %2, fp32{0.0, 0.0, 0.0}\n"
                    "  %3 3/fp32 SHUF %1.xy-,  fp32{1.0}.--x\n"
                    "  %4 4/fp32 SHUF %3.xy--,  fp32{0.0, 0.0, 0.0, 0.0}.--zw\n"
                    "  %5 4/fp32 TEXLDR %6, %4\n"
                    "  %7 void ST %5, %8\n"
                    "  %9 4/fp32 TEXLDG %10, %11, %11, %11\n"
                    "  %12 void ST %9, %13\n");
}

}  // namespace
}  // namespace vorna

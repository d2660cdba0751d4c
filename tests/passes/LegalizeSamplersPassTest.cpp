// "legalize samplers": sampler leaves split off into variables of their own, accesses
// redirected, and the two errors that stop the pass list.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "ir/IrAnnotation.h"
#include "ir/PassManager.h"
#include "ir/ProgramBinding.h"
#include "passes/LegalizeSamplersPass.h"
#include "passes/PassListFixture.h"
#include "support/Casting.h"

namespace vorna {
namespace {

// Surrounds one function body with variables whose types contain samplers, then checks the
// variables split off, the types left behind and the addresses rewritten to match. Most tests make
// a variable, attach texture units if it is a uniform, load leaves through addresses, and call
// legalize last, since that closes the body and runs the pass. The loads are kept so that their
// operands can be followed to the new variables afterwards. Reported errors are read back as text
// from consumer_, and one test uses a PassManager to see that a failure keeps later passes from
// running.
class LegalizeSamplersPassTest : public testing::PassListTest {
protected:
  void SetUp() override {
    PassListTest::SetUp();
    main_ = makeFunction("main");
    body_ = IrBasicBlock::create(main_, "body", SourceLocation());
    sampler_ = IrSamplerType::get(SamplerDimension::DIM_2D);
  }
  // Call it once, when the body is complete, because it appends the closing BR. It calls
  // runOnModule directly, so the result is the pass's own: false when it reported an error.
  bool legalize() {
    IrBrInstruction::create(body_, SourceLocation());
    PassRef pass;
    createLegalizeSamplersPass(pass, engine_.get());
    return static_cast<ModulePass&>(*pass).runOnModule(*module());
  }
  IrGlobalConstant* uniform(IrType* type, const char* name,
                            IrConstantBuffer* buffer = nullptr) {
    return IrGlobalConstant::create(buffer != nullptr ? buffer : module()->getFirstConstantBuffer(),
                                    ptr(type, 1), name, SourceLocation());
  }
  static void bindUnits(IrValue* variable, std::initializer_list<std::uint32_t> units) {
    // One record is made per unit, in the order given. The array test depends on that order to
    // find unit 2 on the variable for element 2.
    auto* list = BindingListAnnotation::create(variable, BindingCategory::SAMPLER);
    for (std::uint32_t unit : units) SamplerBinding::create(list, unit, "s", SourceLocation());
  }
  // A load through G(base; 0, indices...) of the leaf type.
  IrInstruction* loadLeaf(IrValue* base, IrType* leaf, std::initializer_list<IrValue*> indices) {
    // The address takes over its base's address space, so the helper serves uniforms in space 1 as
    // well as locals and arguments in the default space.
    auto* pointer = cast<IrPointerType>(base->getType());
    auto* address = IrGetElemPtrInstruction::create(
        body_, ptr(leaf, pointer->getAddressSpace()),
        static_cast<std::uint32_t>(indices.size()) + 1, SourceLocation());
    address->setOperand(0, base);
    address->setOperand(1, i32Splat(0, 1));
    // Operand 0 is the base and operand 1 the leading zero, so the caller's indices start at 2.
    // For {c(2)} the instruction is created with a count of 2 and ends up with three operands.
    std::uint32_t i = 2;
    for (IrValue* index : indices) address->setOperand(i++, index);
    IrInstruction* read = IrLdInstruction::create(body_, leaf, SourceLocation());
    read->setOperand(0, address);
    return read;
  }
  static IrValue* c(std::int32_t value) { return i32Splat(value, 1); }
  IrStructType* record(std::initializer_list<IrType*> members) {
    // Names go by position, whatever the member's type, so {sampler, float4} calls the sampler "a"
    // and the float4 "s". More than four members would overrun both arrays.
    static const char* const NAMES[] = {"a", "s", "b", "c"};
    IrType* types[4] = {};
    std::uint32_t count = 0;
    for (IrType* member : members) types[count++] = member;
    return IrStructType::get(count, types, NAMES);
  }

  IrFunction* main_ = nullptr;
  IrBasicBlock* body_ = nullptr;
  IrType* sampler_ = nullptr;
};

TEST_F(LegalizeSamplersPassTest, UniformSamplerBecomesASamplerVariableWithItsBinding) {
  IrGlobalConstant* texture = uniform(sampler_, "texture");
  bindUnits(texture, {3});
  NoStripAnnotation::create(texture, SourceLocation());
  IrInstruction* read = IrLdInstruction::create(body_, sampler_, SourceLocation());
  // The load uses the variable directly, with no address in between, so the pass has to supply
  // one.
  read->setOperand(0, texture);
  ASSERT_TRUE(legalize());

  ASSERT_EQ(module()->getSamplerCount(), 1u);
  IrSampler* split = module()->getFirstSampler();
  EXPECT_EQ(printed(split->getType()), printed(ptr(sampler_, 1)));
  auto* bindings =
      cast<BindingListAnnotation>(split->findAnnotation(IrAnnotationKind::BINDING_LIST));
  ASSERT_EQ(bindings->getRecordCount(), 1u);
  EXPECT_EQ(cast<SamplerBinding>(bindings->getFirstRecord())->getTextureUnit(), 3u);
  EXPECT_NE(split->findAnnotation(IrAnnotationKind::NO_STRIP), nullptr);
  // The whole uniform was a sampler, so nothing of its type remains: it is left as a pointer to
  // void in the same space.
  EXPECT_EQ(cast<IrPointerType>(texture->getType())->getPointee(), IrVoidType::get());
  EXPECT_EQ(cast<IrPointerType>(texture->getType())->getAddressSpace(), 1u);
  // Binding and no-strip mark now sit on the split variable, and the original must not keep
  // either.
  EXPECT_EQ(texture->getFirstAnnotation(), nullptr);
  auto* address = cast<IrInstruction>(read->getOperand(0));
  EXPECT_EQ(address->getOperand(0), split);
  std::string expected = "GETELEMPTR ";
  expected.append(printed(split, 0, true)).append(", int32{0}");
  // The text before the opcode, which holds the result's number and type, is cut off. The address
  // needs only the zero index because the split variable is itself the leaf.
  EXPECT_EQ(printed(address, 0).substr(printed(address, 0).find("GETELEMPTR")), expected);
  EXPECT_EQ(consumer_.lines(), "");
}

TEST_F(LegalizeSamplersPassTest, StructKeepsItsOtherMembersRenumbered) {
  // struct { float4 a; sampler2D s; float4 b; pred c; }
  IrGlobalConstant* u = uniform(record({f32(4), sampler_, f32(4), IrPredType::get()}), "u");
  bindUnits(u, {5});
  IrInstruction* b = loadLeaf(u, f32(4), {c(2)});
  IrInstruction* s = loadLeaf(u, sampler_, {c(1)});
  ASSERT_TRUE(legalize());

  // The predicate member goes along with the sampler, so only the two float4s are left. It gets no
  // sampler variable of its own, as the count of 1 below shows.
  const char* kept[] = {"a", "b"};
  IrType* keptTypes[] = {f32(4), f32(4)};
  EXPECT_EQ(printed(u->getType()), printed(ptr(IrStructType::get(2, keptTypes, kept), 1)));
  // b was member 2 and is member 1 of what remains.
  auto* bAddress = cast<IrInstruction>(b->getOperand(0));
  EXPECT_EQ(bAddress->getOperandCount(), 3u);
  EXPECT_EQ(bAddress->getOperand(0), u);
  EXPECT_EQ(printed(bAddress->getOperand(2), 0, true), "int32{1}");
  EXPECT_EQ(cast<IrInstruction>(s->getOperand(0))->getOperand(0), module()->getFirstSampler());
  EXPECT_EQ(module()->getSamplerCount(), 1u);
}

TEST_F(LegalizeSamplersPassTest, ArrayOfSamplersBecomesOneVariablePerElement) {
  IrGlobalConstant* samplers = uniform(IrArrayType::get(4, sampler_), "samplers");
  bindUnits(samplers, {0, 1, 2, 3});
  IrInstruction* third = loadLeaf(samplers, sampler_, {c(2)});
  ASSERT_TRUE(legalize());

  ASSERT_EQ(module()->getSamplerCount(), 4u);
  // The variables follow element order, so two steps from the first reach the one for element 2.
  IrSampler* expected = module()->getFirstSampler()->getNext()->getNext();
  EXPECT_EQ(cast<IrInstruction>(third->getOperand(0))->getOperand(0), expected);
  auto* bindings =
      cast<BindingListAnnotation>(expected->findAnnotation(IrAnnotationKind::BINDING_LIST));
  EXPECT_EQ(cast<SamplerBinding>(bindings->getFirstRecord())->getTextureUnit(), 2u);
}

TEST_F(LegalizeSamplersPassTest, RunTimeSamplerIndexIsAnError) {
  IrGlobalConstant* samplers = uniform(IrArrayType::get(4, sampler_), "samplers");
  bindUnits(samplers, {0, 1, 2, 3});
  // With an index that is not a constant, no single split variable can be picked for the load.
  loadLeaf(samplers, sampler_, {value(i32(1), 90)});
  EXPECT_FALSE(legalize());
  EXPECT_EQ(consumer_.lines(), "error 8419 address calculation too complex for profile "
                               "'qev_fp_tarn'\n");
}

// A pass that notes that the list reached it.
class MarkerPass final : public ModulePass {
public:
  // The flag belongs to the caller and is written through this pointer, so it has to outlive the
  // run.
  explicit MarkerPass(bool* ran) : ModulePass("marker"), ran_(ran) {}
  bool runOnModule(IrModule&) override {
    *ran_ = true;
    // Success is returned so that this pass is never the reason for a failed run.
    return true;
  }

private:
  bool* ran_;
};

TEST_F(LegalizeSamplersPassTest, SamplerInANamedBufferIsAnErrorThatStopsTheList) {
  IrConstantBuffer* named = IrConstantBuffer::create(module(), 2, 0, 0, 0, 0);
  // Nothing loads from this variable: declaring it in such a buffer is enough for the error.
  uniform(record({f32(4), sampler_}), "inBuffer", named);
  // The body is closed by hand here because this test does not go through legalize.
  IrBrInstruction::create(body_, SourceLocation());
  PassManagerRef manager = PassManager::create(nullptr, engine_.get());
  PassRef pass;
  createLegalizeSamplersPass(pass, engine_.get());
  manager->addPass(pass.get());
  bool ran = false;
  manager->addPass(PassRef(makeObject<MarkerPass>(&ran)).get());
  manager->prepare();
  EXPECT_FALSE(manager->run(*module()));
  // A false result alone would not prove that the list stopped, so the flag shows that the second
  // pass was not reached.
  EXPECT_FALSE(ran);
  EXPECT_EQ(consumer_.lines(), "error 8402 BUFFER semantics may not be applied to instances of "
                               "types that contain samplers\n");
}

TEST_F(LegalizeSamplersPassTest, LocalsGetTempsAndSamplerOnlyTempsStay) {
  // struct { float4 a; sampler2D s; pred b; } local, then a temp of samplers only.
  IrInstruction* local =
      IrInstaInstruction::create(body_, ptr(record({f32(4), sampler_, IrPredType::get()})),
                                 SourceLocation());
  IrTemp* only = IrTemp::create(module(), ptr(IrArrayType::get(2, sampler_)), "only",
                                SourceLocation());
  IrInstruction* a = loadLeaf(local, f32(4), {c(0)});
  IrInstruction* s = loadLeaf(local, sampler_, {c(1)});
  const std::string untouched = printed(only->getType());
  ASSERT_TRUE(legalize());

  const char* kept[] = {"a"};
  IrType* keptTypes[] = {f32(4)};
  EXPECT_EQ(printed(local->getType()), printed(ptr(IrStructType::get(1, keptTypes, kept))));
  EXPECT_EQ(cast<IrInstruction>(a->getOperand(0))->getOperand(0), local);
  // These are the existing temp and the one split from the local. The new one is appended, so it
  // follows only.
  ASSERT_EQ(module()->getTempCount(), 2u);
  IrTemp* split = only->getNext();
  EXPECT_EQ(printed(split->getType()), printed(ptr(sampler_)));
  EXPECT_EQ(cast<IrInstruction>(s->getOperand(0))->getOperand(0), split);
  // Splitting a temp that holds nothing but samplers would gain nothing, so its array type has to
  // come through unchanged.
  EXPECT_EQ(printed(only->getType()), untouched);
  // Samplers taken out of a local become temps; sampler variables are expected for uniforms.
  EXPECT_EQ(module()->getSamplerCount(), 0u);
}

TEST_F(LegalizeSamplersPassTest, ArgumentSamplerLeavesBecomeTempsOfItsSpace) {
  IrArgument* argument =
      main_->addArgument(ptr(record({sampler_, f32(4)})), "in", ARGUMENT_IN, SourceLocation());
  IrInstruction* s = loadLeaf(argument, sampler_, {c(0)});
  // The float4 is the struct's second member, which the helper names "s".
  IrInstruction* b = loadLeaf(argument, f32(4), {c(1)});
  ASSERT_TRUE(legalize());

  ASSERT_EQ(module()->getTempCount(), 1u);
  IrTemp* split = module()->getFirstTemp();
  EXPECT_EQ(printed(split->getType()), printed(ptr(sampler_)));
  EXPECT_EQ(cast<IrInstruction>(s->getOperand(0))->getOperand(0), split);
  // The float4 was member 1 behind the sampler. With the sampler gone it is member 0, and it keeps
  // its name "s" in the remaining struct.
  EXPECT_EQ(printed(cast<IrInstruction>(b->getOperand(0))->getOperand(2), 0, true), "int32{0}");
  const char* kept[] = {"s"};
  IrType* keptTypes[] = {f32(4)};
  EXPECT_EQ(printed(argument->getType()), printed(ptr(IrStructType::get(1, keptTypes, kept))));
}

// A CALL given the variable itself and an address of it is reached twice, once as a user
// of the variable and once through the address; its operands are rewritten once. A second
// rewrite would renumber member 2 (now 1) again and take it for the sampler, old member 1.
// A CALL given the variable itself is rewritten too, rather than left naming a variable
// whose type changes under it.
TEST_F(LegalizeSamplersPassTest, CallArgumentsAreRewrittenOnce) {
  IrInstruction* local = IrInstaInstruction::create(
      body_, ptr(record({f32(4), sampler_, f32(4)})), SourceLocation());
  loadLeaf(local, sampler_, {c(1)});
  IrInstruction* call = IrCallInstruction::create(body_, makeFunction("f"), SourceLocation());
  call->setOperandCount(2);
  call->setOperand(1, local);
  // Made after the CALL's use, so that the address comes first in the use list.
  auto* address = IrGetElemPtrInstruction::createBefore(call, ptr(f32(4)), 2, SourceLocation());
  address->setOperand(0, local);
  address->setOperand(1, c(0));
  address->setOperand(2, c(2));
  call->setOperand(0, address);
  ASSERT_TRUE(legalize());

  auto* member = cast<IrInstruction>(call->getOperand(0));
  EXPECT_EQ(member->getOperand(0), local);
  // Old member 2 has moved down by one, exactly once, after the sampler at 1 was taken out.
  EXPECT_EQ(printed(member->getOperand(2), 0, true), "int32{1}");
  // The argument that was the bare variable now arrives as an address based on that same variable.
  auto* whole = cast<IrInstruction>(call->getOperand(1));
  EXPECT_TRUE(whole->isGetElemPtrInstruction());
  EXPECT_EQ(whole->getOperand(0), local);
}

TEST_F(LegalizeSamplersPassTest, VectorOnlyVariablesAreNotTouched) {
  IrGlobalConstant* u = uniform(record({f32(4), f32(2)}), "u");
  IrInstruction* read = loadLeaf(u, f32(2), {c(1)});
  IrValue* address = read->getOperand(0);
  ASSERT_TRUE(legalize());
  // The comparison is by pointer, so even an equal address made anew would fail here.
  EXPECT_EQ(read->getOperand(0), address);
}

}  // namespace
}  // namespace vorna

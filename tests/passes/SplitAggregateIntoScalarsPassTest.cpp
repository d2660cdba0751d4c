// "split aggregate into scalars": aggregates reached only through constant element indices
// become one named variable per element, recursively.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "PassFixture.h"
#include "ir/IrAnnotation.h"
#include "ir/ProgramBinding.h"
#include "passes/SplitAggregateIntoScalarsPass.h"
#include "support/Casting.h"

namespace vorna {
namespace {

using testing::PassTest;

// Checks which aggregates the pass takes apart, how the pieces are named and where they are
// placed. SetUp builds a struct of a float4 and a float3 that the tests use for locals and temps;
// each test then addresses variables through gep, runs the pass and looks at what the loads read
// afterwards. Locals, module temps and constant buffer members are covered in turn, since their
// pieces land in different lists. A variable that must stay whole is checked by comparing the
// block's text, or the member count of its buffer, after the run.
class SplitAggregateIntoScalarsPassTest : public PassTest {
protected:
  void SetUp() override {
    PassTest::SetUp();
    main_ = function("main");
    body_ = block(main_, "body");
    br(main_->getEntryBlock(), body_);
    const char* names[] = {"color", "dir"};
    IrType* members[] = {f32(4), f32(3)};
    light_ = IrStructType::get(2, members, names);
  }
  // The result takes its address space from the base, so the same helper serves locals, temps in
  // space 3 and constants in space 1. The count given to create leaves out the base, which is
  // operand 0; the indices follow from operand 1.
  IrInstruction* gep(IrValue* base, IrType* type, std::initializer_list<IrValue*> indices) {
    auto* pointer = cast<IrPointerType>(base->getType());
    auto* made = IrGetElemPtrInstruction::create(
        body_, ptr(type, pointer->getAddressSpace()), static_cast<std::uint32_t>(indices.size()),
        SourceLocation());
    made->setOperand(0, base);
    std::uint32_t i = 1;
    for (IrValue* index : indices) made->setOperand(i++, index);
    return made;
  }
  static IrValue* c(std::int32_t value) { return i32Splat(value, 1); }
  // The names of the INSTAs of the body, in order.
  std::string locals() const {
    // Each name is followed by a space, the last one too, and an unnamed variable shows as a
    // question mark, so an expected string has to end in a space.
    std::string text;
    for (IrInstruction* instruction : *body_)
      if (instruction->isInstaInstruction()) {
        text += instruction->hasName() ? instruction->getName() : "?";
        text += ' ';
      }
    return text;
  }

  IrFunction* main_ = nullptr;
  IrBasicBlock* body_ = nullptr;
  IrType* light_ = nullptr;
};

TEST_F(SplitAggregateIntoScalarsPassTest, LocalsSplitIntoNamedPiecesPerUsedElement) {
  IrInstruction* light = local(body_, light_, "light");
  IrInstruction* weights = local(body_, IrArrayType::get(4, f32(4)), "weights");
  IrInstruction* lights = local(body_, IrArrayType::get(2, light_), "lights");
  IrInstruction* color = load(body_, gep(light, f32(4), {c(0), c(0)}));
  store(body_, color, gep(light, f32(3), {c(0), c(1)}));
  load(body_, gep(weights, f32(4), {c(0), c(2)}));
  // A float index is truncated: 0.75 is element 0.
  load(body_, gep(weights, f32(4), {c(0), f32Splat(0.75, 1)}));
  // Three indices take two splits: lights yields lights[1], which in turn yields lights[1].color.
  // The middle piece stays behind in the block, as the whole variables do.
  IrInstruction* deep = load(body_, gep(lights, f32(4), {c(0), c(1), c(0)}));
  ret(body_);
  // Elements without a use get no piece: weights[1], weights[3] and lights[0] do not appear in the
  // expected list. weights[0] comes before weights[2] because the load through 0.75 was built
  // later.
  ASSERT_TRUE(runPass(createSplitAggregateIntoScalarsPass));

  // Pieces go in front of their variable, made in use-list order (newest use first).
  EXPECT_EQ(locals(), "light.dir light.color light weights[0] weights[2] weights lights[1].color "
                      "lights[1] lights ");
  // A two-index address is replaced by the piece itself.
  auto* piece = cast<IrInstruction>(color->getOperand(0));
  EXPECT_TRUE(piece->isInstaInstruction());
  EXPECT_STREQ(piece->getName(), "light.color");
  EXPECT_EQ(printed(piece->getType()), printed(ptr(f32(4))));
  auto* deepPiece = cast<IrInstruction>(deep->getOperand(0));
  EXPECT_STREQ(deepPiece->getName(), "lights[1].color");
}

TEST_F(SplitAggregateIntoScalarsPassTest, VariablesNotReachedOnlyByKnownElementsStayWhole) {
  struct Case {
    const char* what;
    // When true, a value not known at compile time is used and the index field is ignored.
    bool dynamic;
    std::int32_t index;
    bool called;
    bool noStrip;
  };
  const Case cases[] = {
      {"run-time index", true, 0, false, false},
      {"index equal to the element count", false, 4, false, false},
      {"passed to a CALL", false, 1, true, false},
      {"__nostrip", false, 1, false, true},
  };
  // The cases share one block, so variables of earlier cases are still there when the next one
  // runs. That works because they stay whole and the text is taken again after each build.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    IrInstruction* weights = local(body_, IrArrayType::get(4, f32(4)), "weights");
    if (test.noStrip) NoStripAnnotation::create(weights, SourceLocation());
    IrValue* index = test.dynamic ? value(i32(1), 90) : c(test.index);
    // The CALL and __nostrip cases load constant element 1, an access that by itself would let the
    // array split, so what holds it back is the other condition.
    load(body_, gep(weights, f32(4), {c(0), index}));
    if (test.called) {
      IrInstruction* call = IrCallInstruction::create(body_, function("f", 1), SourceLocation());
      call->setOperandCount(1);
      call->setOperand(0, weights);
    }
    const std::string before = lines(body_);
    ASSERT_TRUE(runPass(createSplitAggregateIntoScalarsPass));
    EXPECT_EQ(lines(body_), before);
  }
}

TEST_F(SplitAggregateIntoScalarsPassTest, OnlyTempsOfAddressSpaceZeroSplit) {
  IrTemp* shared = IrTemp::create(module(), ptr(light_), "shared", SourceLocation());
  IrTemp* spilled = IrTemp::create(module(), ptr(light_, 3), "spilled", SourceLocation());
  IrInstruction* read = load(body_, gep(shared, f32(3), {c(0), c(1)}));
  // Same struct and indices as the load above; just the address space differs.
  load(body_, gep(spilled, f32(3), {c(0), c(1)}));
  ret(body_);
  ASSERT_TRUE(runPass(createSplitAggregateIntoScalarsPass));

  ASSERT_EQ(module()->getTempCount(), 3u);
  // Unlike the pieces of a local, which go in front of it, the piece of a temp is found behind the
  // last existing temp. The count of 3 is the two originals and shared.dir; color is not used and
  // gets none.
  IrTemp* piece = spilled->getNext();
  EXPECT_STREQ(piece->getName(), "shared.dir");
  EXPECT_EQ(printed(piece->getType()), printed(ptr(f32(3))));
  EXPECT_EQ(read->getOperand(0), piece);
}

TEST_F(SplitAggregateIntoScalarsPassTest, UniformVectorArraysStayAndBindingsFollowTheirLeaves) {
  // The 1 among the arguments is the strip flag; the buffer named kept below has 0 in that place.
  IrConstantBuffer* buffer = IrConstantBuffer::create(module(), 3, 0, 0, 1, 0);
  IrType* pair = IrArrayType::get(2, f32(4));
  const char* names[] = {"a", "b"};
  IrType* members[] = {pair, f32(4)};
  IrGlobalConstant* table =
      IrGlobalConstant::create(buffer, ptr(pair, 1), "table", SourceLocation());
  IrGlobalConstant* u = IrGlobalConstant::create(
      buffer, ptr(IrStructType::get(2, members, names), 1), "u", SourceLocation());
  // Three records for the three float4s of u in layout order: units 0 and 1 for the two vectors of
  // a, unit 2 for b.
  auto* bindings = BindingListAnnotation::create(u, BindingCategory::SAMPLER);
  for (std::uint32_t unit = 0; unit < 3; ++unit)
    SamplerBinding::create(bindings, unit, "u", SourceLocation());
  load(body_, gep(table, f32(4), {c(0), c(1)}));
  load(body_, gep(u, f32(4), {c(0), c(0), c(1)}));
  load(body_, gep(u, f32(4), {c(0), c(1)}));
  // A buffer without the strip flag is never split.
  IrConstantBuffer* kept = IrConstantBuffer::create(module(), 4, 0, 0, 0, 0);
  IrGlobalConstant* whole = IrGlobalConstant::create(
      kept, ptr(IrStructType::get(2, members, names), 1), "whole", SourceLocation());
  // The same access splits u, so the flag of the buffer is what keeps this struct whole.
  load(body_, gep(whole, f32(4), {c(0), c(1)}));
  ret(body_);
  ASSERT_TRUE(runPass(createSplitAggregateIntoScalarsPass));

  EXPECT_EQ(kept->getMemberCount(), 1u);
  // The four are table, u, u.a and u.b. The originals stay in the buffer, and table adds no pieces
  // although its index is constant.
  ASSERT_EQ(buffer->getMemberCount(), 4u);
  auto find = [&](const char* name) {
    for (IrGlobalConstant* member = buffer->getFirstMember(); member != nullptr;
         member = member->getNext())
      if (member->hasName() && std::string(member->getName()) == name) return member;
    // The cast is needed because a lambda with a deduced return type must return the same type
    // everywhere, and a plain nullptr has its own.
    return static_cast<IrGlobalConstant*>(nullptr);
  };
  IrGlobalConstant* a = find("u.a");
  IrGlobalConstant* b = find("u.b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The split of u stops at this float4 array, although the load names its element 1.
  EXPECT_EQ(printed(a->getType()), printed(ptr(pair, 1)));
  // Joins the texture units in list order, so one string compare checks both which records a piece
  // received and their order.
  auto units = [](const IrValue* piece) {
    std::string text;
    const auto* list =
        cast<BindingListAnnotation>(piece->findAnnotation(IrAnnotationKind::BINDING_LIST));
    for (AnnotationRecord* record = list->getFirstRecord(); record != nullptr;
         record = record->getNext())
      text += std::to_string(cast<SamplerBinding>(record)->getTextureUnit());
    return text;
  };
  EXPECT_EQ(units(a), "01");
  EXPECT_EQ(units(b), "2");
  EXPECT_EQ(table->getNext(), u);
}

}  // namespace
}  // namespace vorna

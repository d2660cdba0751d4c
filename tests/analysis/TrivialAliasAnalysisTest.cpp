// Alias answers of the trivial alias analysis over variables, array elements and members.
#include <gtest/gtest.h>

#include <functional>

#include "analysis/TrivialAliasAnalysis.h"
#include "support/Casting.h"
#include "support/InternalError.h"
#include "support/IrBuilders.h"

namespace vorna {
namespace {

using testing::IrTest;

// Addresses are built as IR instructions in the entry block of one function, and the analysis is
// asked how pairs of them relate. Variables serve as the base objects, and chains of GETELEMPTR
// steps lead from them to elements and members. The pass is created and run on the module during
// set-up, before a test asks its first question, and the tests share that one instance through the
// holder. The function is never executed, so the answers rest only on the types, bases and indices
// of the addresses.
class TrivialAliasAnalysisTest : public IrTest {
protected:
  void SetUp() override {
    IrTest::SetUp();
    block_ = makeFunction("f")->getEntryBlock();
    createTrivialAliasAnalysis(holder_);
    EXPECT_TRUE(aliases().runOnModule(*module()));
    EXPECT_EQ(aliases().getModule(), module());
  }
  void TearDown() override {
    // The analysis was run on the fixture's module, so it is let go before the base class tears
    // its own state down.
    holder_.reset();
    IrTest::TearDown();
  }

  // The holder refers to a plain pass; the downcast holds because set-up fills it from
  // createTrivialAliasAnalysis and nothing replaces it until teardown.
  TrivialAliasAnalysis& aliases() { return static_cast<TrivialAliasAnalysis&>(*holder_); }

  // Each call creates a new variable, so two calls with equal arguments still give distinct
  // objects. The order here is aliasing, then address space, the reverse of what
  // IrPointerType::get takes.
  IrValue* variable(IrType* pointee, std::uint8_t aliasing = 0, std::uint32_t space = 0) {
    return IrInstaInstruction::create(block_, IrPointerType::get(pointee, space, aliasing),
                                      SourceLocation());
  }
  // base[indices...] reaching a value of the given type.
  IrValue* element(IrValue* base, IrType* reached, std::initializer_list<IrValue*> indices) {
    // The count passed covers the indices without the base: for {1, 0} it is 3, the leading zero
    // plus two, while the operands run from 0 to 3. The result stays in the address space of the
    // base, which must therefore be a pointer.
    auto* step = IrGetElemPtrInstruction::create(
        block_, IrPointerType::get(reached, cast<IrPointerType>(base->getType())->getAddressSpace(), 0),
        static_cast<std::uint32_t>(indices.size() + 1), SourceLocation());
    step->setOperand(0, base);
    // The first index steps over the base pointer itself; the caller's indices select inside the
    // object and so start at operand 2.
    step->setOperand(1, i32Splat(0, 1));
    std::uint32_t operand = 2;
    for (IrValue* index : indices) step->setOperand(operand++, index);
    return step;
  }
  static IrValue* at(std::int32_t index) { return i32Splat(index, 1); }

  IrBasicBlock* block_ = nullptr;
  PassRef holder_;
};

TEST_F(TrivialAliasAnalysisTest, Answers) {
  IrType* array = IrArrayType::get(4, f32(4));
  IrType* members[] = {f32(4), f32(2)};
  const char* memberNames[] = {nullptr, nullptr};
  IrType* record = IrStructType::get(2, members, memberNames);
  IrType* records = IrArrayType::get(3, record);
  IrValue* a = variable(array);
  IrValue* b = variable(array);
  IrValue* s = variable(records);
  IrValue* i = value(i32(1), 7);
  IrValue* j = value(i32(1), 8);
  // Same number as at(1) but an unsigned constant, so matching indices by scalar kind or by object
  // identity would miss that they are equal.
  IrValue* one = IrVectorConstant::getOfTypeFromInt(vec(IrScalarKind::UINT32, 1), 1);

  struct Case {
    const char* title;
    IrValue* x;
    IrValue* y;
    AliasResult expected;
  };
  // Index paths from a common base are compared step by step. One pair of different constants is
  // enough for NO_ALIAS: [i, 0] and [1, 1] may agree on the element, but members 0 and 1 never
  // overlap. If one path ends while the other goes on, as [1] does against [1, 1], the answer is
  // MAY_ALIAS, since one address contains the other. Chained steps join up, so [2] followed by [0]
  // equals [2, 0]. Distinct variables can overlap only if both are marked aliasing and share an
  // address space.
  const Case cases[] = {
      {"an address against itself", a, a, AliasResult::MUST_ALIAS},
      {"distinct variables", a, b, AliasResult::NO_ALIAS},
      {"distinct aliasing variables", variable(array, 1), variable(array, 1),
       AliasResult::MAY_ALIAS},
      {"one of two variables aliasing", variable(array, 1), variable(array, 0),
       AliasResult::NO_ALIAS},
      {"aliasing variables in different address spaces", variable(array, 1),
       variable(array, 1, 3), AliasResult::NO_ALIAS},
      {"elements 1 and 2", element(a, f32(4), {at(1)}), element(a, f32(4), {at(2)}),
       AliasResult::NO_ALIAS},
      {"element 1 through two GETELEMPTRs", element(a, f32(4), {at(1)}),
       element(a, f32(4), {at(1)}), AliasResult::MUST_ALIAS},
      {"element 1 through equal constants of different kinds", element(a, f32(4), {at(1)}),
       element(a, f32(4), {one}), AliasResult::MUST_ALIAS},
      {"element 1 against a computed element", element(a, f32(4), {at(1)}),
       element(a, f32(4), {i}), AliasResult::MAY_ALIAS},
      {"the same computed element twice", element(a, f32(4), {i}), element(a, f32(4), {i}),
       AliasResult::MUST_ALIAS},
      {"two different computed elements", element(a, f32(4), {i}), element(a, f32(4), {j}),
       AliasResult::MAY_ALIAS},
      {"a whole array against one of its elements", a, element(a, f32(4), {at(1)}),
       AliasResult::MAY_ALIAS},
      {"a member against another element", element(s, f32(4), {at(1), at(0)}),
       element(s, record, {at(2)}), AliasResult::NO_ALIAS},
      {"a member against its own element", element(s, f32(2), {at(1), at(1)}),
       element(s, record, {at(1)}), AliasResult::MAY_ALIAS},
      {"two members of one element", element(s, f32(4), {at(1), at(0)}),
       element(s, f32(2), {at(1), at(1)}), AliasResult::NO_ALIAS},
      {"a member of a computed element against a constant one",
       element(s, f32(4), {i, at(0)}), element(s, f32(2), {at(1), at(1)}),
       AliasResult::NO_ALIAS},
      {"chained GETELEMPTRs against one", element(element(s, record, {at(2)}), f32(4), {at(0)}),
       element(s, f32(4), {at(2), at(0)}), AliasResult::MUST_ALIAS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(aliases().alias(c.x, c.y), c.expected);
    // The answer must not depend on the order of the arguments, so each pair is also asked the
    // other way round.
    EXPECT_EQ(aliases().alias(c.y, c.x), c.expected);
  }
}

TEST_F(TrivialAliasAnalysisTest, ConstantMemoryAndBadAddresses) {
  // The sampler's pointer is in address space 1, whereas the local variable below uses the default
  // space 0.
  IrValue* sampler = IrSampler::create(
      module(), IrPointerType::get(IrSamplerType::get(SamplerDimension::DIM_2D), 1, 0), "s",
      SourceLocation());
  IrValue* local = variable(f32(4));
  EXPECT_TRUE(aliases().pointsToConstantMemory(sampler));
  EXPECT_FALSE(aliases().pointsToConstantMemory(local));

  IrValue* notPointer = value(f32(4), 3);
  EXPECT_INTERNAL_ERROR(aliases().pointsToConstantMemory(notPointer));
  // A null address is rejected in either position instead of being answered with MAY_ALIAS.
  EXPECT_INTERNAL_ERROR(aliases().alias(local, nullptr));
  EXPECT_INTERNAL_ERROR(aliases().alias(nullptr, local));
  // Both arguments are the same value, so a shortcut for identical addresses must not answer
  // MUST_ALIAS before the pointer check has run.
  EXPECT_INTERNAL_ERROR(aliases().alias(notPointer, notPointer));
  // A valid first address does not excuse the second from the check.
  EXPECT_INTERNAL_ERROR(aliases().alias(local, notPointer));
}

}  // namespace
}  // namespace vorna

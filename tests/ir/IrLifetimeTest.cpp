// Ownership of IR objects: what each owner deletes, and what users of deleted values see.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ir/IrAnnotation.h"
#include "ir/ProgramBinding.h"
#include "support/CountingAllocator.h"
#include "support/FatalError.h"
#include "support/IrBuilders.h"
#include "support/OutputStream.h"

namespace vorna {
namespace {

using testing::IrTest;

// Destroys or removes IR objects and then looks at what their former users see: use counts of
// shared constants, a CALL whose callee is gone, an operand whose block is gone. An owner deletes
// what it holds, and uses that cross between owners are unlinked on deletion. An object is first
// removed from its owner and then passed to destroyObject, as removal hands it to the test. The
// last two tests count or fail allocations instead, to show where memory is taken and that a
// failure leaves nothing behind.
class IrLifetimeTest : public IrTest {};

TEST_F(IrLifetimeTest, ReleasingTheModuleUnlinksEveryUseOfTheSharedConstants) {
  IrValue* one = f32Splat(1.0, 4);
  IrFunction* callee = makeFunction("callee");
  callee->addArgument(ptr(f32(4)), "x", ARGUMENT_IN, SourceLocation());
  IrFunction* caller = makeFunction("caller");
  IrBasicBlock* entry = caller->getEntryBlock();
  IrInstruction* local = IrInstaInstruction::create(entry, ptr(f32(4)), SourceLocation());
  IrInstruction* store = IrStInstruction::create(entry, SourceLocation());
  store->setOperand(0, one);
  store->setOperand(1, local);
  IrCallInstruction* call = IrCallInstruction::create(entry, callee, SourceLocation());
  call->setOperand(0, local);
  BranchFlattenAnnotation::create(call);
  BindingListAnnotation::create(callee->getFirstArgument(), BindingCategory::VARYING);
  EXPECT_EQ(one->getUseCount(), 1u);
  EXPECT_EQ(callee->getUseCount(), 1u);

  // The constant is not owned by the module, so it can still be asked for its uses after the
  // release. module_ is cleared because the released module must not be touched again.
  module_->release();
  module_ = nullptr;
  EXPECT_EQ(one->getUseCount(), 0u);
}

TEST_F(IrLifetimeTest, DeletedCalleeLeavesTheCallWithoutCallee) {
  IrFunction* callee = makeFunction("callee");
  IrFunction* caller = makeFunction("caller");
  IrCallInstruction* call =
      IrCallInstruction::create(caller->getEntryBlock(), callee, SourceLocation());
  EXPECT_EQ(call->getCallee(), callee);
  module()->removeFunction(callee);
  destroyObject(callee);
  // The CALL lives on with a null callee, since the callee is held as a use that deletion clears.
  EXPECT_EQ(call->getCallee(), nullptr);
  EXPECT_EQ(module()->getFunctionCount(), 1u);
  EXPECT_EQ(module()->getFirstFunction(), caller);
}

TEST_F(IrLifetimeTest, DeletingABlockDeletesItsInstructions) {
  IrFunction* function = makeFunction("f");
  IrValue* one = f32Splat(1.0, 1);
  IrBasicBlock* block = IrBasicBlock::create(function, "doomed", SourceLocation());
  block->addPredecessor(function->getEntryBlock());
  IrInstruction* negate =
      IrUnaryInstruction::create(block, IrOpcode::NEG, f32(1), SourceLocation());
  negate->setOperand(0, one);
  IrInstruction* user = IrUnaryInstruction::create(function->getEntryBlock(), IrOpcode::NEG, f32(1),
                                                   SourceLocation());
  // This use reaches from the entry block into the doomed block, so deleting that block has to
  // null it rather than leave a dangling operand.
  user->setOperand(0, negate);
  function->removeBlock(block);
  destroyObject(block);
  EXPECT_EQ(function->getBlockCount(), 2u);
  EXPECT_EQ(one->getUseCount(), 0u);
  EXPECT_EQ(user->getOperand(0), nullptr);
}

TEST_F(IrLifetimeTest, BuildingAndDumpingTakeNoMemoryBehindTheCallbacks) {
  StringOutputStream stream;
  // The count starts after the stream exists, so constructing the stream does not matter. Building
  // and printing must then leave the global count unchanged.
  std::int64_t before = testing::globalNewCount();
  IrFunction* function = makeFunction("f");
  function->addArgument(ptr(f32(4)), "x", ARGUMENT_IN, SourceLocation());
  IrBasicBlock* block = IrBasicBlock::create(function, "b", SourceLocation());
  block->addPredecessor(function->getEntryBlock());
  IrInstruction* phi = IrPhiInstruction::create(block, f32(4), 1, SourceLocation());
  phi->setOperand(0, f32Splat(2.0, 4));
  IrTemp::create(module(), ptr(IrArrayType::get(3, f32(4)), 2), "t", SourceLocation());
  module()->print(stream, 0, false);
  std::int64_t after = testing::globalNewCount();
  EXPECT_EQ(after, before);
  EXPECT_FALSE(stream.str().empty());
}

// Interning a new value's name can fail; the value, which nothing owns yet, must go with the
// failure. A name longer than a chunk of the string pool makes the interning allocate.
TEST_F(IrLifetimeTest, AFailureWhileNamingANewValueFreesTheValue) {
  IrFunction* function = makeFunction("f");
  IrConstantBuffer* buffer = module()->getFirstConstantBuffer();
  IrType* samplerPointer = ptr(IrSamplerType::get(static_cast<SamplerDimension>(0)), 1);
  struct Case {
    const char* kind;
    std::function<void(StringRef)> create;
  } cases[] = {
      {"block", [&](StringRef name) { IrBasicBlock::create(function, name, SourceLocation()); }},
      {"function", [&](StringRef name) { IrFunction::create(module(), name, 0, nullptr, SourceLocation()); }},
      {"temp", [&](StringRef name) { IrTemp::create(module(), ptr(f32(4)), name, SourceLocation()); }},
      {"global constant",
       [&](StringRef name) { IrGlobalConstant::create(buffer, ptr(f32(4), 1), name, SourceLocation()); }},
      {"sampler", [&](StringRef name) { IrSampler::create(module(), samplerPointer, name, SourceLocation()); }},
  };
  int serial = 0;
  for (const Case& c : cases) {
    int failures = 0;
    // The n-th allocation of an attempt is made to fail, with n growing until create succeeds. The
    // bound of 20 ends the loop if success does not come.
    for (std::int64_t n = 1;; ++n) {
      ASSERT_LT(n, 20) << c.kind;
      // An attempt needs a name of its own, because a name that is already interned would need no
      // allocation.
      const std::string name = std::string(5000, 'n') + std::to_string(serial++);
      testing::CountingAllocator::failAfter(n);
      try {
        c.create(StringRef(name.c_str()));
        testing::CountingAllocator::failAfter(0);
        break;
      } catch (const FatalErrorSignal&) {
        // Zero turns the injected failure off, here and on the success path, before the test goes
        // on.
        testing::CountingAllocator::failAfter(0);
        ++failures;
      }
    }
    // The value itself, then the name.
    EXPECT_GE(failures, 2) << c.kind;
  }
  // The fixture's tear-down finds any value left behind.
}

}  // namespace
}  // namespace vorna

// Values, ids, use lists, annotation lists and the IR context.
#include <gtest/gtest.h>

#include <vector>

#include "ir/IrAnnotation.h"
#include "support/Casting.h"
#include "support/IrBuilders.h"

namespace vorna {
namespace {

using testing::IrTest;

// Checks the links between values: ids given in order of creation, the use list that records which
// operands refer to a value, the annotation list, the string pool and the current context. The add
// helper creates instructions whose operands become uses, and users reads a use list back in its
// stored order. Setting an operand changes both the instruction and the lists of the values
// concerned, so the tests look at both sides. Several tests expect exact ids, which makes the
// order of creation inside them significant.
class IrValueTest : public IrTest {
protected:
  // Either operand may be null, which leaves that slot empty. Operand 0 is set before operand 1,
  // and this decides the order of the uses when both name the same value.
  IrBinaryInstruction* add(IrBasicBlock* block, IrValue* a, IrValue* b) {
    IrBinaryInstruction* instruction =
        IrBinaryInstruction::create(block, IrOpcode::ADD, f32(4), SourceLocation());
    instruction->setOperand(0, a);
    instruction->setOperand(1, b);
    return instruction;
  }

  // The users of the value's uses, in list order.
  static std::vector<IrInstruction*> users(const IrValue* value) {
    std::vector<IrInstruction*> result;
    // The walk goes by use, not by instruction, so a user that holds the value in two slots
    // appears twice.
    for (IrUse* use : value->uses()) result.push_back(use->getUser());
    return result;
  }
};

TEST_F(IrValueTest, IdsFollowCreationOrderAcrossAllKinds) {
  IrModule* m = module();
  IrFunction* function = IrFunction::create(m, "main", 0, nullptr, SourceLocation());
  // The module has taken id 0, its first constant buffer 1 and the function 2. This call creates
  // the exit block before the entry block, so they get 3 and 4.
  IrBasicBlock* entry = function->createEntryAndExitBlocks();
  IrBasicBlock* exit = function->getExitBlock();
  IrInstruction* instruction = add(entry, nullptr, nullptr);
  // Constants draw from the same counter as instructions and blocks, hence id 6 between the
  // instruction and its clone.
  IrValue* constant = f32Splat(1.0, 4);
  IrInstruction* clone = instruction->cloneInto(entry);
  struct Case {
    const IrValue* value;
    std::uint32_t id;
  } cases[] = {{m, 0},        {m->getFirstConstantBuffer(), 1},
               {function, 2}, {exit, 3},
               {entry, 4},    {instruction, 5},
               {constant, 6}, {clone, 7}};
  for (const Case& c : cases) EXPECT_EQ(c.value->getId(), c.id) << printed(c.value, 0, true);

  // Deleting a value frees no id for reuse; a uniqued constant keeps its own.
  clone->eraseFromBlock();
  EXPECT_EQ(add(entry, nullptr, nullptr)->getId(), 8u);
  EXPECT_EQ(f32Splat(1.0, 4)->getId(), 6u);
}

TEST_F(IrValueTest, UseCountsAndUsers) {
  IrBasicBlock* block = makeFunction("f")->getEntryBlock();
  IrValue* a = f32Splat(1.0, 4);
  IrValue* b = f32Splat(2.0, 4);
  IrValue* unused = f32Splat(3.0, 4);
  IrInstruction* twice = add(block, a, a);
  add(block, b, twice);
  add(block, b, b);
  struct Case {
    const IrValue* value;
    std::uint32_t uses;
    // Counts distinct instructions, not uses: a fills both slots of one ADD, giving two uses but a
    // single user, while the three uses of b spread over two instructions.
    bool multipleUsers;
  } cases[] = {{a, 2, false}, {b, 3, true}, {twice, 1, false}, {unused, 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.value->getUseCount(), c.uses) << printed(c.value, 0, true);
    EXPECT_EQ(c.value->hasMultipleUsers(), c.multipleUsers) << printed(c.value, 0, true);
  }
}

TEST_F(IrValueTest, UseListIsNewestFirstAndSettingAgainMovesToFront) {
  IrBasicBlock* block = makeFunction("f")->getEntryBlock();
  IrValue* a = f32Splat(1.0, 4);
  IrInstruction* first = add(block, a, nullptr);
  IrInstruction* second = add(block, a, nullptr);
  IrInstruction* third = add(block, a, nullptr);
  EXPECT_EQ(users(a), (std::vector<IrInstruction*>{third, second, first}));
  // Setting the value an operand already holds still unlinks the use and links it again at the
  // front, so third, second, first becomes first, third, second.
  first->setOperand(0, a);
  EXPECT_EQ(users(a), (std::vector<IrInstruction*>{first, third, second}));
  second->setOperand(0, nullptr);
  EXPECT_EQ(users(a), (std::vector<IrInstruction*>{first, third}));
  EXPECT_EQ(second->getOperand(0), nullptr);
}

// Leaving a use list takes no walk: clearing the oldest uses of a value with very many is
// as quick as clearing the newest, and the list stays whole in between.
TEST_F(IrValueTest, LongUseListsShrinkFromEitherEnd) {
  IrBasicBlock* block = makeFunction("f")->getEntryBlock();
  IrValue* a = f32Splat(1.0, 4);
  std::vector<IrInstruction*> made;
  for (int i = 0; i < 100000; ++i) made.push_back(add(block, a, nullptr));
  // The newest use stands first, so made[0] to made[49999] are at the far end of the list. The
  // second loop clears 99999 down to 60000 from the front and leaves the 10000 uses from 50000 to
  // 59999.
  for (int i = 0; i < 50000; ++i) made[i]->setOperand(0, nullptr);
  EXPECT_EQ(a->getUseCount(), 50000u);
  for (int i = 99999; i >= 60000; --i) made[i]->setOperand(0, nullptr);
  EXPECT_EQ(a->getUseCount(), 10000u);
  // This instruction still uses a, from the middle of the list; setting it again must take it out
  // there and put it first.
  made[55000]->setOperand(0, a);
  EXPECT_EQ(users(a).front(), made[55000]);
}

TEST_F(IrValueTest, ReplaceAllUsesWithMovesUsesAheadInReverseOrder) {
  IrBasicBlock* block = makeFunction("f")->getEntryBlock();
  IrValue* oldValue = f32Splat(1.0, 4);
  IrValue* newValue = f32Splat(2.0, 4);
  IrInstruction* earlier = add(block, newValue, nullptr);
  IrInstruction* first = add(block, oldValue, nullptr);
  IrInstruction* second = add(block, nullptr, oldValue);
  // The old list reads second, first. Each use is taken in that order and put at the front of the
  // new list, which therefore reads first, second and then the use it already had.
  oldValue->replaceAllUsesWith(newValue);
  EXPECT_FALSE(oldValue->hasUses());
  EXPECT_EQ(first->getOperand(0), newValue);
  EXPECT_EQ(second->getOperand(1), newValue);
  EXPECT_EQ(users(newValue), (std::vector<IrInstruction*>{first, second, earlier}));

  // Replacing a value by itself is refused, but null is a valid replacement and empties the
  // operands.
  EXPECT_THROW(newValue->replaceAllUsesWith(newValue), FatalErrorSignal);
  newValue->replaceAllUsesWith(nullptr);
  EXPECT_EQ(printed(first), "%8 4/fp32 ADD INVALID, INVALID");
  EXPECT_FALSE(newValue->hasUses());
}

TEST_F(IrValueTest, DeletingValuesLeavesEmptyOperandsAndUnlinksOwnOperands) {
  IrBasicBlock* block = makeFunction("f")->getEntryBlock();
  IrValue* a = f32Splat(1.0, 4);
  IrInstruction* producer = add(block, a, a);
  IrInstruction* consumer = add(block, producer, a);
  EXPECT_EQ(a->getUseCount(), 3u);
  // Erasing works in both directions: the consumer's operand 0 becomes empty, and the producer's
  // own two uses of a go away, which takes the count from 3 to 1.
  producer->eraseFromBlock();
  EXPECT_EQ(consumer->getOperand(0), nullptr);
  EXPECT_EQ(a->getUseCount(), 1u);
  EXPECT_EQ(block->getInstructionCount(), 1u);
  EXPECT_EQ(printed(consumer), "%7 4/fp32 ADD INVALID, fp32{1.0, 1.0, 1.0, 1.0}");
}

TEST_F(IrValueTest, TypeChangesAreCheckedAndConstantsKeepTheirs) {
  IrBasicBlock* block = makeFunction("f")->getEntryBlock();
  IrInstruction* instruction = add(block, nullptr, nullptr);
  instruction->setType(f32(2));
  EXPECT_EQ(instruction->getType(), f32(2));
  EXPECT_THROW(instruction->setType(nullptr), FatalErrorSignal);
  // Even the type the constant already has is refused. Constants are uniqued, so a change would
  // reach every holder of the same constant.
  EXPECT_THROW(f32Splat(1.0, 2)->setType(f32(2)), FatalErrorSignal);
}

TEST_F(IrValueTest, AnnotationsKeepAttachmentOrderAndCopiesFollowExistingOnes) {
  IrFunction* function = makeFunction("f");
  IrBasicBlock* source = function->getEntryBlock();
  IrBasicBlock* target = function->getExitBlock();
  LoopUnrollAnnotation* never = LoopUnrollAnnotation::create(source);
  never->setPolicy(PragmaPolicy::NEVER);
  LoopUnrollAnnotation::create(source)->setPolicy(PragmaPolicy::ALWAYS);
  NoStripAnnotation::create(source, SourceLocation{3, 4});
  // Two annotations of this kind are attached; the search returns the one attached first, with the
  // policy NEVER.
  EXPECT_EQ(source->findAnnotation(IrAnnotationKind::LOOP_UNROLL), never);
  EXPECT_EQ(source->findAnnotation(IrAnnotationKind::BRANCH_FLATTEN), nullptr);

  BranchFlattenAnnotation::create(target);
  target->copyAnnotationsFrom(source);
  std::vector<IrAnnotationKind> kinds;
  for (IrAnnotation* a = target->getFirstAnnotation(); a != nullptr; a = a->getNext())
    kinds.push_back(a->getKind());
  EXPECT_EQ(kinds, (std::vector<IrAnnotationKind>{
                       IrAnnotationKind::BRANCH_FLATTEN, IrAnnotationKind::LOOP_UNROLL,
                       IrAnnotationKind::LOOP_UNROLL, IrAnnotationKind::NO_STRIP}));
  auto* copied = cast<LoopUnrollAnnotation>(target->findAnnotation(IrAnnotationKind::LOOP_UNROLL));
  EXPECT_EQ(copied->getPolicy(), PragmaPolicy::NEVER);
  // The copy is a separate annotation that names the target as its owner, while policy and
  // location carry over.
  EXPECT_EQ(copied->getOwner(), target);
  auto* noStrip = cast<NoStripAnnotation>(target->findAnnotation(IrAnnotationKind::NO_STRIP));
  EXPECT_EQ(noStrip->getLocation(), (SourceLocation{3, 4}));

  // A value copying its own annotations copies each of them once.
  source->copyAnnotationsFrom(source);
  std::uint32_t count = 0;
  for (IrAnnotation* a = source->getFirstAnnotation(); a != nullptr; a = a->getNext()) ++count;
  // Three annotations plus one copy of each make six. A walk that also followed the newly added
  // copies would not end.
  EXPECT_EQ(count, 6u);
  EXPECT_THROW(LoopUnrollAnnotation::create(nullptr), FatalErrorSignal);
}

TEST_F(IrValueTest, StringPoolInternsByContent) {
  IrContext& context = IrContext::getCurrent();
  StringRef unnamed = context.internString(static_cast<const char*>(nullptr));
  EXPECT_EQ(std::string(unnamed.data(), unnamed.size()), "<unnamed>");
  EXPECT_EQ(unnamed.size(), 9u);
  // Taken after the unnamed text is in the pool. Of the next three requests only abc and ABC add
  // records; the buffer's abc finds the first one, hence before + 2.
  std::uint32_t before = context.getStringPool().getRecordCount();
  char buffer[] = "abc";
  StringRef first = context.internString("abc");
  StringRef again = context.internString(buffer);
  StringRef upper = context.internString("ABC");
  EXPECT_EQ(first.data(), again.data());
  // The pool keeps its own copy, so the caller's buffer may change or go away. The copy ends in a
  // zero that size does not count.
  EXPECT_NE(first.data(), buffer);
  EXPECT_NE(first.data(), upper.data());
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(first.data()[3], '\0');
  EXPECT_EQ(context.getStringPool().getRecordCount(), before + 2);

  // Names of values are interned: equal names share one pointer.
  IrFunction* f = makeFunction("abc");
  EXPECT_EQ(f->getName(), first.data());
  EXPECT_EQ(f->getEntryBlock()->getName(), context.internString("entry").data());

  // Many texts make the table grow; every earlier text keeps its address.
  for (int i = 0; i < 200; ++i) context.internString(std::to_string(i).c_str());
  EXPECT_EQ(context.internString("abc").data(), first.data());
}

TEST_F(IrValueTest, NoCurrentContextIsAnInternalError) {
  IrContext::setCurrent(nullptr);
  EXPECT_FALSE(IrContext::hasCurrent());
  EXPECT_THROW(IrContext::getCurrent(), FatalErrorSignal);
  // Types are uniqued in the current context, so a factory cannot work without one.
  EXPECT_THROW(IrVectorType::get(IrScalarKind::FP32, 4), FatalErrorSignal);
  // The fixture's context goes back in place, because any later call to getCurrent in this test
  // would fail without it.
  IrContext::setCurrent(context_);
  EXPECT_TRUE(IrContext::hasCurrent());
}

}  // namespace
}  // namespace vorna

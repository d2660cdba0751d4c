// The back end's attachments: kinds, deep clones of every kind, owner checks on clone and
// removal from an owner's list.
#include <gtest/gtest.h>

#include "ir/ProgramBinding.h"
#include "support/Casting.h"
#include "support/InternalError.h"
#include "support/IrBuilders.h"
#include "target/GpuTargetDescription.h"
#include "targetpasses/HardwareProgramAnnotation.h"
#include "targetpasses/TargetAnnotations.h"

namespace vorna {
namespace {

using testing::IrTest;

// Checks the annotations that the back end hangs on blocks, arguments and modules. An annotation
// is created on an owner and joins that owner's list; cloning makes an independent copy on another
// owner, and removal unlinks it again. The tests follow that path: kinds and list order first,
// then clones of the small marks, refused owners, the deep copy of the hardware program, and
// removal. The fixture adds a GPU description to the base IR test because the hardware program
// annotation is created from one.
class TargetAnnotationsTest : public IrTest {
protected:
  void SetUp() override {
    IrTest::SetUp();
    gpu_ = createGpuTargetDescription();
  }
  void TearDown() override {
    gpu_.reset();
    IrTest::TearDown();
  }

  // Each call adds a new argument, and all of them are named "c". Tests that need two owners call
  // it twice and tell them apart by pointer.
  IrArgument* argument(IrFunction* function) {
    return function->addArgument(ptr(f32(4)), "c", ARGUMENT_OUT, SourceLocation());
  }

  UniquePtr<GpuTargetDescription> gpu_;
};

TEST_F(TargetAnnotationsTest, KindsContinueTheCoreNumbering) {
  IrFunction* function = makeFunction("main");
  IrBasicBlock* block = function->getEntryBlock();
  // The initializers run from top to bottom, which fixes the order in which the marks join the
  // block's list. The colour state in between goes to an argument's list, so the branch mark
  // directly follows the phase split on the block.
  struct Case {
    IrAnnotation* annotation;
    std::uint32_t kind;
  } cases[] = {
      {PhaseSplitAnnotation::create(block), 5},
      {ColorWriteAnnotation::create(argument(function)), 6},
      {DivergentBranchAnnotation::create(block), 7},
      {DivergentBlockAnnotation::create(block), 8},
      {HardwareProgramAnnotation::create(module(), gpu_.get()), 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(c.annotation->getKind()), c.kind);
    // Each predicate must accept its own kind and refuse the four others, so every annotation goes
    // through all five.
    EXPECT_EQ(isPhaseSplit(c.annotation), c.kind == 5);
    EXPECT_EQ(isColorWrite(c.annotation), c.kind == 6);
    EXPECT_EQ(isDivergentBranch(c.annotation), c.kind == 7);
    EXPECT_EQ(isDivergentBlock(c.annotation), c.kind == 8);
    EXPECT_EQ(isHardwareProgram(c.annotation), c.kind == 9);
  }
  // The marks hang at the tail of their block's list, in order of creation.
  EXPECT_EQ(block->findAnnotation(PHASE_SPLIT_ANNOTATION)->getNext(),
            block->findAnnotation(DIVERGENT_BRANCH_ANNOTATION));
}

TEST_F(TargetAnnotationsTest, BlockMarksAndColourStatesCloneOntoTheirNewOwner) {
  IrFunction* function = makeFunction("main");
  IrBasicBlock* source = function->getEntryBlock();
  IrBasicBlock* copy = IrBasicBlock::create(function, "copy", SourceLocation());
  PhaseSplitAnnotation::create(source);
  DivergentBranchAnnotation::create(source);
  DivergentBlockAnnotation::create(source);
  copy->copyAnnotationsFrom(source);
  for (IrAnnotationKind kind :
       {PHASE_SPLIT_ANNOTATION, DIVERGENT_BRANCH_ANNOTATION, DIVERGENT_BLOCK_ANNOTATION}) {
    IrAnnotation* cloned = copy->findAnnotation(kind);
    ASSERT_NE(cloned, nullptr);
    // A different pointer with the new block as owner shows that the mark was cloned, not moved or
    // shared.
    EXPECT_NE(cloned, source->findAnnotation(kind));
    EXPECT_EQ(cloned->getOwner(), copy);
  }

  IrArgument* color = argument(function);
  IrArgument* other = argument(function);
  ColorWriteAnnotation* states = ColorWriteAnnotation::create(color);
  EXPECT_EQ(states->getComponent(3), 0u);
  states->setComponent(0, COLOR_COMPONENT_COMPUTED);
  states->setComponent(3, COLOR_COMPONENT_KEPT);
  other->copyAnnotationsFrom(color);
  auto* clone = cast<ColorWriteAnnotation>(other->findAnnotation(COLOR_WRITE_ANNOTATION));
  // Changing the source after the copy shows that the clone has its own states: it still reads 1,
  // the computed value, for component 0. Component 1 was never set and stays 0.
  states->setComponent(0, COLOR_COMPONENT_UNWRITTEN);
  EXPECT_EQ(clone->getComponent(0), 1u);
  EXPECT_EQ(clone->getComponent(1), 0u);
  EXPECT_EQ(clone->getComponent(3), 2u);
  // A colour has components 0 to 3, so 4 is the first index to be refused.
  EXPECT_INTERNAL_ERROR(states->setComponent(4, 1));
}

TEST_F(TargetAnnotationsTest, ClonesGoOnlyToOwnersOfTheirKind) {
  IrFunction* function = makeFunction("main");
  IrBasicBlock* block = function->getEntryBlock();
  IrArgument* notABlock = argument(function);
  EXPECT_INTERNAL_ERROR(PhaseSplitAnnotation::create(block)->clone(notABlock));
  EXPECT_INTERNAL_ERROR(DivergentBlockAnnotation::create(block)->clone(module()));
  auto* program = HardwareProgramAnnotation::create(module(), gpu_.get());
  EXPECT_INTERNAL_ERROR(program->clone(block));
  // A refused clone must leave nothing on the owner it was offered. The argument's list can be
  // tested for being empty, but the block already holds the marks created above, so only the
  // hardware kind is looked up there.
  EXPECT_EQ(notABlock->getFirstAnnotation(), nullptr);
  EXPECT_EQ(block->findAnnotation(HARDWARE_PROGRAM_ANNOTATION), nullptr);
}

TEST_F(TargetAnnotationsTest, HardwareProgramStartsEmptyAndClonesDeep) {
  auto* source = HardwareProgramAnnotation::create(module(), gpu_.get());
  EXPECT_EQ(HardwareProgramAnnotation::get(module()), source);
  EXPECT_TRUE(source->getContents().parameters.empty());
  EXPECT_TRUE(source->getContents().primaryProgram.empty());
  EXPECT_EQ(source->getContents().programFlags, 0u);
  EXPECT_TRUE(source->getExtraPairs().empty());
  EXPECT_TRUE(source->getExtraPairsSecond().empty());

  IrFunction* function = makeFunction("main");
  IrArgument* output = argument(function);
  auto* list = BindingListAnnotation::create(output, BindingCategory::FRAGMENT_OUTPUT);
  // This binding serves as the key of the register range added below.
  ProgramBinding* record = FragmentOutputBinding::create(
      list, FragmentOutputSemantic::COLOR, 0, 0, SourceLocation(), 0, "c", SourceLocation());

  ProgramBinaryContents& contents = source->getContents();
  contents.programFlags = 0x80001;
  contents.primaryProgram.push_back({1, 2});
  ProgramParameterEntry entry;
  const char name[] = "a.very.long.parameter.name.that.does.not.fit.in.the.inline.storage.x";
  // The size of the array includes its terminating zero, so the stored name can later be read as a
  // C string through data().
  entry.name.append(name, name + sizeof name);
  contents.parameters.push_back(entry);
  source->getProperties().addRegisterRange(record, 4, 2);
  source->getProperties().hasDiscard = true;
  source->getExtraPairs().push_back({7, 8});

  // The second module belongs to the test and not to the fixture, hence the explicit release at
  // the end.
  IrModule* other = IrModule::create(&target_, 0, nullptr);
  auto* copy = cast<HardwareProgramAnnotation>(source->clone(other));
  // From here on the source is changed in each container. If the copy shared storage with it, the
  // first instruction word would read {9, 9}, the name would begin with X and the extra pair would
  // be gone.
  contents.primaryProgram[0] = {9, 9};
  contents.parameters[0].name[0] = 'X';
  source->getProperties().setTempOffset(
      IrTemp::create(module(), ptr(f32(1), 3), "t", SourceLocation()), 0);
  source->getExtraPairs().clear();

  EXPECT_EQ(copy->getOwner(), other);
  EXPECT_EQ(copy->getContents().programFlags, 0x80001u);
  EXPECT_EQ(copy->getContents().primaryProgram[0], (InstructionWord{1, 2}));
  EXPECT_STREQ(copy->getContents().parameters[0].name.data(), name);
  // The range is found under the same binding pointer as in the source: cloning into another
  // module does not replace the keys.
  EXPECT_EQ(copy->getProperties().getRegisterRange(record), (RegisterRange{4, 2}));
  EXPECT_TRUE(copy->getProperties().hasDiscard);
  ASSERT_EQ(copy->getExtraPairs().size(), 1u);
  EXPECT_EQ(copy->getExtraPairs()[0].second, 8u);
  other->release();
}

TEST_F(TargetAnnotationsTest, RemovalUnlinksFromAnyPositionAndRejectsStrangers) {
  IrFunction* function = makeFunction("main");
  IrBasicBlock* block = function->getEntryBlock();
  IrAnnotation* first = PhaseSplitAnnotation::create(block);
  IrAnnotation* middle = DivergentBranchAnnotation::create(block);
  IrAnnotation* last = DivergentBlockAnnotation::create(block);
  removeAnnotation(middle);
  EXPECT_EQ(block->getFirstAnnotation(), first);
  // Taking out the middle one must join its neighbours: first now leads straight to last.
  EXPECT_EQ(first->getNext(), last);
  // Removing the head has to move the owner's list start, which the previous removal did not
  // touch.
  removeAnnotation(first);
  EXPECT_EQ(block->getFirstAnnotation(), last);
  // A null annotation is accepted and does nothing.
  removeAnnotation(nullptr);

  // An annotation that its owner no longer lists is not taken for the list's head, which
  // would drop the annotation that is there.
  IrBasicBlock* other = IrBasicBlock::create(function, "other", SourceLocation());
  IrAnnotation* stranger = PhaseSplitAnnotation::create(other);
  other->detachAnnotation(stranger);
  // Created after the detach, so it is the only entry and the head of the list, the one a careless
  // removal would drop.
  IrAnnotation* keeper = DivergentBlockAnnotation::create(other);
  EXPECT_INTERNAL_ERROR(removeAnnotation(stranger));
  EXPECT_EQ(other->getFirstAnnotation(), keeper);
  // The stranger is on no list and its removal was refused, so the test has to destroy it itself.
  destroyObject(stranger);
}

}  // namespace
}  // namespace vorna

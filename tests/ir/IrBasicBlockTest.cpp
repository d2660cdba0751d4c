// Blocks and functions: block order, arguments, edge edits, instruction lists, splitting,
// merging, edge verification, printed forms and the warning-settings scope.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "diagnostics/DiagnosticConsumer.h"
#include "diagnostics/DiagnosticEngine.h"
#include "ir/IrAnnotation.h"
#include "support/Casting.h"
#include "support/IrBuilders.h"
#include "support/MessageLanguage.h"

namespace vorna {
namespace {

using testing::IrTest;

class IrBasicBlockTest : public IrTest {
protected:
  // Follows the next links from the first block, so the result shows the real list order,
  // separately from the stored block count.
  static std::vector<IrBasicBlock*> blocks(const IrFunction* function) {
    std::vector<IrBasicBlock*> result;
    for (IrBasicBlock* b = function->getFirstBlock(); b != nullptr; b = b->getNext())
      result.push_back(b);
    return result;
  }
  static std::vector<IrInstruction*> instructions(const IrBasicBlock* block) {
    std::vector<IrInstruction*> result;
    for (IrInstruction* instruction : *block) result.push_back(instruction);
    return result;
  }
  static std::vector<IrBasicBlock*> successors(const IrBasicBlock* block) {
    std::vector<IrBasicBlock*> result;
    for (std::uint32_t i = 0; i < block->getSuccessorCount(); ++i)
      result.push_back(block->getSuccessor(i));
    return result;
  }
  // Each call records one side of the edge only. Both are needed for a consistent graph; tests
  // that want a one-sided edge call one of them directly.
  static void link(IrBasicBlock* from, IrBasicBlock* to) {
    from->addSuccessor(to);
    to->addPredecessor(from);
  }
  // The operand may be left null. That suffices for tests that only look at the order of
  // instructions.
  IrInstruction* negate(IrBasicBlock* block, IrValue* operand = nullptr) {
    IrInstruction* instruction =
        IrUnaryInstruction::create(block, IrOpcode::NEG, f32(1), SourceLocation());
    instruction->setOperand(0, operand);
    return instruction;
  }
};

TEST_F(IrBasicBlockTest, EntryFirstExitLastAndNewBlocksBetween) {
  // Created directly and not through makeFunction, because the test has to call
  // createEntryAndExitBlocks itself and then see a second call refused.
  IrFunction* function = IrFunction::create(module(), "main", 0, nullptr, SourceLocation{1, 2});
  IrBasicBlock* entry = function->createEntryAndExitBlocks();
  IrBasicBlock* exit = function->getLastBlock();
  EXPECT_STREQ(entry->getName(), "entry");
  EXPECT_STREQ(exit->getName(), "exit");
  EXPECT_EQ(entry->getLocation(), (SourceLocation{1, 2}));
  IrBasicBlock* middle = IrBasicBlock::create(function, "middle", SourceLocation());
  IrBasicBlock* later = IrBasicBlock::create(function, "", SourceLocation());
  // New blocks go in just before the exit, in order of creation, so the exit stays last.
  EXPECT_EQ(blocks(function), (std::vector<IrBasicBlock*>{entry, middle, later, exit}));
  EXPECT_EQ(function->getBlockCount(), 4u);
  EXPECT_FALSE(later->hasName());
  EXPECT_TRUE(later->isMergeable());
  EXPECT_EQ(later->getReaderFlag(), 0);
  EXPECT_EQ(later->getType(), IrVoidType::get());
  EXPECT_THROW(function->createEntryAndExitBlocks(), FatalErrorSignal);
  EXPECT_EQ(module()->getFunctionCount(), 1u);
  EXPECT_EQ(function->getLinkage(), 0u);
}

TEST_F(IrBasicBlockTest, ArgumentsAndTheirDirections) {
  IrFunction* function = makeFunction("f");
  // An argument must have pointer type; the attempts with a plain vector type below are refused.
  IrType* p = ptr(f32(4));
  struct Case {
    std::uint32_t flags;
    const char* line;
  } cases[] = {
      {ARGUMENT_IN, " in    arg: *4/fp32 - 'a'\n"},
      {ARGUMENT_OUT, " out   arg: *4/fp32 - 'a'\n"},
      {ARGUMENT_IN | ARGUMENT_OUT, " inout arg: *4/fp32 - 'a'\n"},
      {0, "*4/fp32 - 'a'\n"},
  };
  for (const Case& c : cases) {
    IrArgument* argument = function->addArgument(p, "a", c.flags, SourceLocation());
    // The id is read from the argument rather than written out, so the expected text does not
    // depend on how many ids were handed out before.
    EXPECT_EQ(printed(argument), "%" + std::to_string(argument->getId()) + c.line);
    EXPECT_EQ(printed(argument, 0, true), "%" + std::to_string(argument->getId()));
  }
  EXPECT_EQ(function->getArgumentCount(), 4u);
  // In and out together make 3. The highest valid index is 3, so asking for argument 4 fails.
  EXPECT_EQ(function->getArgument(2)->getFlags(), 3u);
  EXPECT_THROW(function->getArgument(4), FatalErrorSignal);
  EXPECT_FALSE(function->hasThisArgument());
  // The flag is refused here; such an argument can only be added through addThisArgument.
  EXPECT_THROW(function->addArgument(p, "t", ARGUMENT_THIS, SourceLocation()), FatalErrorSignal);
  EXPECT_THROW(function->addArgument(f32(4), "v", ARGUMENT_IN, SourceLocation()), FatalErrorSignal);
  EXPECT_THROW(function->addArgument(ptr(f32(4), 2), "v", ARGUMENT_IN, SourceLocation()),
               FatalErrorSignal);

  IrArgument* self = function->addThisArgument(p, SourceLocation());
  EXPECT_STREQ(self->getName(), "this");
  // The in and out bits give 3 and the bit for "this" adds 4. The printed form still shows just
  // "inout".
  EXPECT_EQ(self->getFlags(), 7u);
  EXPECT_EQ(printed(self), "%" + std::to_string(self->getId()) + " inout arg: *4/fp32 - 'this'\n");
  EXPECT_TRUE(function->hasThisArgument());
  // Once the "this" argument is there, no other can follow it, so it has to be added last.
  EXPECT_THROW(function->addArgument(p, "late", ARGUMENT_IN, SourceLocation()), FatalErrorSignal);
  // Four ordinary arguments and "this". The refused calls must not have left anything in the list.
  EXPECT_EQ(function->getArgumentCount(), 5u);
}

TEST_F(IrBasicBlockTest, PredecessorAndSuccessorEdits) {
  IrFunction* function = makeFunction("f");
  IrBasicBlock* a = function->getEntryBlock();
  IrBasicBlock* b = IrBasicBlock::create(function, "b", SourceLocation());
  IrBasicBlock* c = IrBasicBlock::create(function, "c", SourceLocation());
  IrBasicBlock* d = IrBasicBlock::create(function, "d", SourceLocation());

  d->addPredecessor(a);
  d->addPredecessor(b);
  // The same predecessor may be listed more than once. From {a, b, a}, removing a takes out the
  // first entry only and leaves {b, a}.
  d->addPredecessor(a);
  d->removePredecessor(a);
  EXPECT_EQ(d->getPredecessors(), (Vector<IrBasicBlock*>{b, a}));
  // Replacement happens in place, so c takes the position a had. This matters to whoever relies on
  // the order of predecessors.
  d->replacePredecessor(a, c);
  EXPECT_EQ(d->getPredecessors(), (Vector<IrBasicBlock*>{b, c}));
  // Removing or replacing a block that is not listed is an error and not a silent no-op, which
  // exposes edge lists that have drifted apart.
  EXPECT_THROW(d->removePredecessor(a), FatalErrorSignal);
  EXPECT_THROW(d->replacePredecessor(a, c), FatalErrorSignal);
  EXPECT_THROW(d->replacePredecessor(b, nullptr), FatalErrorSignal);
  EXPECT_THROW(d->addPredecessor(nullptr), FatalErrorSignal);
  d->clearPredecessors();
  EXPECT_EQ(d->getPredecessorCount(), 0u);
  EXPECT_THROW(d->replacePredecessor(b, c), FatalErrorSignal);

  a->addSuccessor(b);
  a->addSuccessor(c);
  // A block holds at most two successors.
  EXPECT_THROW(a->addSuccessor(d), FatalErrorSignal);
  a->removeSuccessor(b);
  // Removing the first successor moves the second one down to index 0.
  EXPECT_EQ(successors(a), (std::vector<IrBasicBlock*>{c}));
  EXPECT_THROW(a->removeSuccessor(b), FatalErrorSignal);
  a->replaceSuccessor(c, d);
  EXPECT_EQ(successors(a), (std::vector<IrBasicBlock*>{d}));
  EXPECT_THROW(a->replaceSuccessor(c, b), FatalErrorSignal);
  a->removeSuccessor(d);
  EXPECT_THROW(a->removeSuccessor(d), FatalErrorSignal);
  EXPECT_THROW(a->replaceSuccessor(d, b), FatalErrorSignal);
  EXPECT_THROW(a->addSuccessor(nullptr), FatalErrorSignal);

  // Taking successors over fixes the successors' predecessor entries.
  link(b, c);
  link(b, d);
  a->addSuccessor(b);
  // The edge from a to b is dropped, and a gets c and d in their old order. Their predecessor
  // entries change from b to a, so the caller need not repair them.
  a->takeSuccessorsFrom(b);
  EXPECT_EQ(successors(a), (std::vector<IrBasicBlock*>{c, d}));
  EXPECT_EQ(b->getSuccessorCount(), 0u);
  EXPECT_EQ(c->getPredecessors(), (Vector<IrBasicBlock*>{a}));
  EXPECT_EQ(d->getPredecessors(), (Vector<IrBasicBlock*>{a}));
  a->clearSuccessors();
  EXPECT_EQ(a->getSuccessorCount(), 0u);
  EXPECT_THROW(a->getSuccessor(0), FatalErrorSignal);
}

TEST_F(IrBasicBlockTest, InstructionListEdits) {
  IrBasicBlock* block = makeFunction("f")->getEntryBlock();
  IrInstruction* first = negate(block);
  IrInstruction* second = negate(block);
  IrInstruction* third = negate(block);
  // Removal only detaches: the instruction loses its block but still exists, and can be inserted
  // again as is done next.
  block->removeInstruction(second);
  EXPECT_EQ(instructions(block), (std::vector<IrInstruction*>{first, third}));
  EXPECT_EQ(second->getBlock(), nullptr);
  // The first argument is the position and the second the instruction to insert.
  block->insertInstructionBefore(first, second);
  EXPECT_EQ(instructions(block), (std::vector<IrInstruction*>{second, first, third}));
  block->removeInstruction(first);
  block->insertInstructionBefore(third, first);
  block->removeInstruction(third);
  // A null position means the end of the list.
  block->insertInstructionBefore(nullptr, third);
  EXPECT_EQ(instructions(block), (std::vector<IrInstruction*>{second, first, third}));
  EXPECT_EQ(block->getInstructionCount(), 3u);
  EXPECT_EQ(first->getPrevious(), second);
  EXPECT_EQ(third->getPrevious(), first);
  EXPECT_EQ(block->getLastInstruction(), third);
  // After this call third is not touched again; the checks that follow look at its former
  // neighbours.
  third->eraseFromBlock();
  EXPECT_EQ(block->getLastInstruction(), first);
  EXPECT_EQ(first->getNext(), nullptr);
}

TEST_F(IrBasicBlockTest, SplitAfterMovesTheTailIntoANewBlock) {
  IrFunction* function = makeFunction("f");
  IrBasicBlock* block = function->getEntryBlock();
  IrBasicBlock* target = IrBasicBlock::create(function, "target", SourceLocation());
  link(block, target);
  link(block, function->getExitBlock());
  IrInstruction* first = negate(block);
  IrInstruction* second = negate(block);
  second->setName("second");
  IrInstruction* third = negate(block, second);
  // Splitting after the last instruction would leave the new block empty, and it is refused. The
  // block is unchanged, as the successful split below starts from the same three instructions.
  EXPECT_THROW(block->splitAfter(third), FatalErrorSignal);

  IrBasicBlock* tail = block->splitAfter(second);
  EXPECT_EQ(instructions(tail), (std::vector<IrInstruction*>{third}));
  // The two instructions that stay, plus a new branch that leads to the tail.
  ASSERT_EQ(block->getInstructionCount(), 3u);
  EXPECT_EQ(block->getFirstInstruction(), first);
  EXPECT_TRUE(block->getLastInstruction()->isBrInstruction());
  EXPECT_EQ(successors(block), (std::vector<IrBasicBlock*>{tail}));
  EXPECT_EQ(tail->getPredecessors(), (Vector<IrBasicBlock*>{block}));
  // The tail inherits both outgoing edges in their order, and the targets now name the tail as
  // predecessor. The original block keeps a single edge, to the tail.
  EXPECT_EQ(successors(tail), (std::vector<IrBasicBlock*>{target, function->getExitBlock()}));
  EXPECT_EQ(target->getPredecessors(), (Vector<IrBasicBlock*>{tail}));
  EXPECT_FALSE(tail->hasName());
  // The tail is placed ahead of the exit, so the exit remains the last block.
  EXPECT_EQ(tail->getNext(), function->getExitBlock());
  EXPECT_EQ(third->getBlock(), tail);
  EXPECT_TRUE(block->verifyEdges());
  EXPECT_TRUE(tail->verifyEdges());
}

TEST_F(IrBasicBlockTest, AbsorbSuccessorMergesAndRebuildsPhis) {
  IrFunction* function = makeFunction("f");
  IrBasicBlock* entry = function->getEntryBlock();
  IrBasicBlock* left = IrBasicBlock::create(function, "left", SourceLocation());
  IrBasicBlock* right = IrBasicBlock::create(function, "right", SourceLocation());
  IrBasicBlock* next = IrBasicBlock::create(function, "next", SourceLocation());
  IrBasicBlock* exit = function->getExitBlock();
  // Gives entry two predecessors while next has only one. A PHI has one operand per predecessor,
  // so the merge must change the size of the PHI it brings in.
  link(left, entry);
  link(right, entry);
  link(entry, next);
  link(next, exit);
  IrValue* one = f32Splat(1.0, 1);
  negate(entry);
  IrBrInstruction::create(entry, SourceLocation());
  // One operand, matching the single predecessor of next.
  IrPhiInstruction* phi = IrPhiInstruction::create(next, f32(1), 1, SourceLocation());
  phi->setOperand(0, one);
  IrInstruction* reader = negate(next, phi);
  IrInstruction* moved = negate(next, one);

  entry->absorbSuccessor(next);
  EXPECT_EQ(next->getInstructionCount(), 0u);
  EXPECT_EQ(next->getSuccessorCount(), 0u);
  EXPECT_EQ(successors(entry), (std::vector<IrBasicBlock*>{exit}));
  EXPECT_EQ(exit->getPredecessors(), (Vector<IrBasicBlock*>{entry}));
  // The PHI has to stand at the front of the merged block, before the negation that entry already
  // held, so it cannot simply be appended with the other instructions.
  auto* newPhi = dyn_cast<IrPhiInstruction>(entry->getFirstInstruction());
  ASSERT_NE(newPhi, nullptr);
  EXPECT_EQ(newPhi->getOperandCount(), 2u);
  // The old PHI had the value one whichever way entry was reached, so that value is repeated for
  // both predecessors.
  EXPECT_EQ(newPhi->getOperand(0), one);
  EXPECT_EQ(newPhi->getOperand(1), one);
  // Users of the old PHI must be switched to the new one, or they would still refer to the PHI it
  // replaces.
  EXPECT_EQ(reader->getOperand(0), newPhi);
  EXPECT_EQ(reader->getBlock(), entry);
  EXPECT_EQ(entry->getLastInstruction(), moved);
  // The branch that joined the two blocks is gone. Entry therefore no longer ends in BR, which is
  // the precondition that the last call breaks, although exit is its sole successor and has no
  // other predecessor.
  for (IrInstruction* instruction : *entry) EXPECT_FALSE(instruction->isBrInstruction());

  // Preconditions: one successor with this block as its only predecessor, ending in BR.
  EXPECT_THROW(entry->absorbSuccessor(exit), FatalErrorSignal);
}

TEST_F(IrBasicBlockTest, VerifyEdgesFindsOneSidedEdges) {
  IrFunction* function = makeFunction("f");
  IrBasicBlock* a = function->getEntryBlock();
  IrBasicBlock* b = function->getExitBlock();
  link(a, b);
  EXPECT_TRUE(a->verifyEdges());
  EXPECT_TRUE(b->verifyEdges());
  // Lists b as its own predecessor without the matching successor entry.
  b->addPredecessor(b);
  EXPECT_THROW(b->verifyEdges(), FatalErrorSignal);
  // Undone so that the next check fails for the reverse case only: a successor entry without its
  // predecessor entry.
  b->removePredecessor(b);
  a->addSuccessor(a);
  EXPECT_THROW(a->verifyEdges(), FatalErrorSignal);
}

TEST_F(IrBasicBlockTest, BlockAndFunctionDumps) {
  IrFunction* function = makeFunction("main");
  IrBasicBlock* entry = function->getEntryBlock();
  IrBasicBlock* exit = function->getExitBlock();
  // The dumps below contain literal ids that depend on creation order. Creating anything more
  // before a dump, or reordering these lines, changes the expected numbers.
  IrBasicBlock* loop = IrBasicBlock::create(function, "loop-body", SourceLocation());
  // Two annotations on one block are both printed, in the order they were attached; the second
  // keeps its default policy.
  LoopUnrollAnnotation::create(loop)->setPolicy(PragmaPolicy::ALWAYS);
  LoopUnrollAnnotation::create(loop);
  // The order of the links decides the order in the dump: exit is reached from loop first and from
  // entry second, hence "block:5, block:4".
  link(entry, loop);
  link(loop, exit);
  link(entry, exit);
  IrInstruction* negation = negate(loop, f32Splat(1.0, 1));
  IrBrInstruction::create(loop, SourceLocation());
  EXPECT_EQ(printed(loop, 1), "  block:5 - loop-body unroll:always unroll:default\n"
                              "    <-- block:4\n"
                              "    %7 1/fp32 NEG fp32{1.0}\n"
                              "    %8 void BR \n"
                              "    --> block:3\n"
                              "\n");
  EXPECT_EQ(printed(loop, 0, true), "block:5");
  EXPECT_EQ(printed(exit), "block:3 - exit\n  <-- block:5, block:4\n  --> \n\n");
  // Each indent level is two spaces, so level 3 puts six before the id, in the short form as well.
  EXPECT_EQ(printed(negation, 3, true), "      %7");

  // A function without blocks prints its arguments and no body section.
  IrFunction* declaration = IrFunction::create(module(), "decl", 1, nullptr, SourceLocation());
  declaration->addArgument(ptr(f32(2)), "x", ARGUMENT_OUT, SourceLocation());
  EXPECT_EQ(printed(declaration, 1), "  func:decl\n"
                                     "    arguments:\n"
                                     "      %10 out   arg: *2/fp32 - 'x'\n"
                                     "\n");
  EXPECT_EQ(printed(declaration, 0, true), "func:decl");

  // The opposite case: without arguments the list reads "none", and the body follows. The entry
  // block has no predecessors and its arrow line is still printed.
  IrFunction* empty = makeFunction("empty");
  link(empty->getEntryBlock(), empty->getExitBlock());
  IrRetInstruction::create(empty->getEntryBlock(), SourceLocation());
  EXPECT_EQ(printed(empty), "func:empty\n"
                            "  arguments:\n"
                            "    none\n"
                            "\n"
                            "  body:\n"
                            "    block:13 - entry\n"
                            "      <-- \n"
                            "      %14 void RET \n"
                            "      --> block:12\n"
                            "\n"
                            "    block:12 - exit\n"
                            "      <-- block:13\n"
                            "      --> \n"
                            "\n"
                            "\n");
}

TEST_F(IrBasicBlockTest, FunctionWarningSettingsApplyInsideTheScope) {
  MessageLanguageScope language;
  UniquePtr<DiagnosticMultiplexer> consumer = DiagnosticMultiplexer::create();
  UniquePtr<DiagnosticEngine> engine =
      DiagnosticEngine::create(consumer.get(), &language, nullptr, nullptr);
  DiagnosticOverridesRef settings = DiagnosticOverridesRef::create();
  settings->addSuppressed(7001);
  // The function takes a reference of its own to the settings, beside the one held by this test.
  IrFunction* function = IrFunction::create(module(), "f", 1, settings.get(), SourceLocation());
  EXPECT_EQ(function->getWarningSettings(), settings.get());
  DiagnosticOverrides* outside = engine->getOverrides();
  {
    // While the scope lives, the engine uses the settings of the function. Leaving the braces must
    // bring back the overrides that were active before, which is why they are saved above.
    FunctionDiagnosticScope scope(engine.get(), function);
    EXPECT_EQ(engine->getOverrides(), settings.get());
  }
  EXPECT_EQ(engine->getOverrides(), outside);
  // The function is taken out of the module before it is destroyed, so the module does not keep a
  // pointer to a dead object.
  module()->removeFunction(function);
  destroyObject(function);
  // The function's reference is gone; ours remains.
  EXPECT_EQ(settings->getRefCount()->load(), 1u);
}

}  // namespace
}  // namespace vorna

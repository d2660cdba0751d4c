// If statements, the while, for and do-while loops, and the conditions of branches and
// conditional discards: the block shapes and the pragma annotations on them.
#include "frontend/AstContext.h"
#include "frontend/AstTypeContext.h"
#include "frontend/Expression.h"
#include "frontend/Statement.h"
#include "ir/IrAnnotation.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "irgen/IrGenerator.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// The constant is a one-component vector of a one-bit integer, so 0 and 1 are the only values that
// fit; callers pass 0 for false and 1 for true.
IrValue* makeBoolConstant(std::uint32_t value) {
  IntegerConstant bit;
  bit.initUnsigned(1, value);
  return IrIntVectorConstant::getSplat(bit, 1);
}

// The policy of a statement's pragma; DEFAULT gives no annotation.
bool pragmaPolicy(std::uint32_t attribute, PragmaPolicy& policy) {
  if (attribute > static_cast<std::uint32_t>(PragmaPolicy::DEFAULT))
    raiseFatalError(FATAL_INTERNAL_ERROR);
  policy = static_cast<PragmaPolicy>(attribute);
  return policy != PragmaPolicy::DEFAULT;
}

// An empty block has no last instruction and counts as open, so code and a closing branch may
// still be added to it.
bool endsInTerminator(const IrBasicBlock* block) {
  const IrInstruction* last = block->getLastInstruction();
  return last != nullptr && last->isTerminator();
}

// The kinds of statement for which a condition may be lowered. lowerBooleanTest and
// lowerLoopCondition treat another kind as an internal error, so a new statement with a condition
// has to be added here first.
bool mayOwnCondition(const Statement* statement) {
  switch (statement->getKind()) {
  case StatementKind::IF:
  case StatementKind::WHILE:
  case StatementKind::DO:
  case StatementKind::FOR:
  case StatementKind::DISCARD:
    return true;
  default:
    return false;
  }
}

// The branch instruction names no target; the edge in the successor list carries it, so both are
// made together. A tail that already ends in a terminator, such as a return, gets neither, and the
// target gains no predecessor from it.
void closeWithBranch(IrBasicBlock* tail, IrBasicBlock* target, SourceLocation location) {
  if (endsInTerminator(tail)) return;
  IrBrInstruction::create(tail, location);
  tail->addSuccessor(target);
}

}  // namespace

// Swaps the top of the stack and keeps its depth, so a loop that opens several blocks hands its
// caller a stack as deep as before, with the exit block on top.
void IrGenerator::replaceCurrentBlock(IrBasicBlock* block) {
  checkInternal(!blockStack_.empty());
  blockStack_.pop_back();
  blockStack_.push_back(block);
}

// The result is true exactly when the value is not false. The branches built here take this
// compare, not the boolean itself, as their operand 0.
IrInstruction* IrGenerator::compareWithFalse(IrValue* value, SourceLocation location) {
  IrCmpInstruction* compare =
      IrCmpInstruction::create(currentBlock(), IrCompareCondition::NE, location);
  compare->setOperand(0, value);
  compare->setOperand(1, makeBoolConstant(0));
  return compare;
}

// Asks lowerExpression for a scalar BOOL, loads the single leaf of the path it returns and
// compares that with false. Returns null when the expression could not be lowered; a loaded value
// that is not a one-component BOOL is an internal error.
IrInstruction* IrGenerator::lowerBooleanTest(const Statement* statement,
                                             const Expression* condition,
                                             SourceLocation location) {
  checkInternal(mayOwnCondition(statement));
  bool ignored = false;
  AccessPathRef path = lowerExpression(
      condition, getAstContext().getTypeContext().getScalarType(ScalarCode::BOOL), ignored);
  if (!path) return nullptr;
  LeafIterator leaf(*this);
  leaf.begin(path);
  IrValue* value = leaf.load();
  const auto* type = dyn_cast<IrVectorType>(value->getType());
  checkInternal(type != nullptr && type->getComponentCount() == 1 &&
                type->getScalarKind() == IrScalarKind::BOOL);
  return compareWithFalse(value, location);
}

IrInstruction* IrGenerator::lowerLoopCondition(const Statement* statement,
                                               const Expression* condition,
                                               SourceLocation location) {
  // A missing condition, as in for (;;), becomes the compare 1 != 0, which is always true. The
  // loop thus keeps its conditional branch and both successors, and the callers need no special
  // case.
  if (condition == nullptr) {
    checkInternal(mayOwnCondition(statement));
    return compareWithFalse(makeBoolConstant(1), location);
  }
  IrInstruction* compare = lowerBooleanTest(statement, condition, location);
  // Here a condition that cannot be lowered is an internal error, whereas lowerIfCondition passes
  // the failure on to its caller.
  checkInternal(compare != nullptr);
  return compare;
}

// Leaves the conditional branch at the end of the current block but adds no successors, because
// the blocks they lead to do not exist yet; lowerIfStatement adds them. On failure no branch has
// been created.
bool IrGenerator::lowerIfCondition(const Statement* statement, SourceLocation location) {
  const auto* ifStatement = cast<IfStmt>(statement);
  IrInstruction* compare = lowerBooleanTest(statement, ifStatement->getCondition(), location);
  if (compare == nullptr) return false;
  IrBrcInstruction* branch = IrBrcInstruction::create(currentBlock(), location);
  branch->setOperand(0, compare);
  PragmaPolicy policy;
  if (pragmaPolicy(ifStatement->getAttribute(), policy))
    BranchFlattenAnnotation::create(branch)->setPolicy(policy);
  return true;
}

bool IrGenerator::lowerDiscardCondition(const Statement* statement, SourceLocation location) {
  const auto* discard = cast<DiscardStmt>(statement);
  const Expression* condition = discard->getCondition();
  bool ignored = false;
  // The condition keeps its own type here instead of being turned into a scalar BOOL, since it may
  // be a vector whose components are combined below.
  AccessPathRef path = lowerExpression(condition, condition->getType(), ignored);
  if (!path) return false;
  LeafIterator leaf(*this);
  leaf.begin(path);
  IrValue* value = leaf.load();
  const auto* type = dyn_cast<IrVectorType>(value->getType());
  checkInternal(type != nullptr && type->getScalarKind() == IrScalarKind::BOOL);
  const std::uint32_t width = type->getComponentCount();
  // A vector condition holds when at least one component is true. For three components the loop
  // builds c0, then c0 OR c1, then (c0 OR c1) OR c2, that is, two OR instructions.
  if (width > 1) {
    IrType* single = IrVectorType::get(IrScalarKind::BOOL, 1);
    IrValue* combined = nullptr;
    for (std::uint32_t i = 0; i < width; ++i) {
      IrValue* component = IrShufInstruction::createSplat(currentBlock(), single, {value, i},
                                                          location);
      // The first component starts the chain by itself; an OR is needed only from the second one
      // on.
      if (combined == nullptr) {
        combined = component;
        continue;
      }
      IrBinaryInstruction* either =
          IrBinaryInstruction::create(currentBlock(), IrOpcode::OR, single, location);
      either->setOperand(0, combined);
      either->setOperand(1, component);
      combined = either;
    }
    value = combined;
  }
  IrInstruction* compare = compareWithFalse(value, location);
  IrBrcInstruction::create(currentBlock(), location)->setOperand(0, compare);
  return true;
}

// Each arm is lowered with its own block on top of the stack and popped afterwards, and the merge
// block takes the place of the condition block, so the depth is unchanged. When the condition
// fails, false is returned before the stack is popped and alwaysReturns is not written.
bool IrGenerator::lowerIfStatement(const Statement* statement, bool& alwaysReturns) {
  const auto* ifStatement = cast<IfStmt>(statement);
  const SourceLocation location = ifStatement->getLocation();
  if (!lowerIfCondition(statement, location)) return false;
  // Read only after the condition is lowered, because the edges must leave the block that holds
  // the branch, and that need not be the block that was current on entry.
  IrBasicBlock* conditionBlock = currentBlock();
  blockStack_.pop_back();
  IrFunction* function = currentFunction();

  IrBasicBlock* thenBlock = IrBasicBlock::create(function, StringRef(), location);
  blockStack_.push_back(thenBlock);
  bool thenReturns = false;
  lowerStatement(ifStatement->getThen(), thenReturns);
  // Nested control flow replaces the top of the stack, so the block where the arm ends can differ
  // from thenBlock. The branch to the merge block belongs at that end.
  IrBasicBlock* thenTail = currentBlock();
  blockStack_.pop_back();

  if (const Statement* elseStatement = ifStatement->getElse()) {
    const SourceLocation elseLocation = ifStatement->getElseLocation();
    IrBasicBlock* elseBlock = IrBasicBlock::create(function, StringRef(), elseLocation);
    blockStack_.push_back(elseBlock);
    bool elseReturns = false;
    lowerStatement(elseStatement, elseReturns);
    IrBasicBlock* elseTail = currentBlock();
    blockStack_.pop_back();
    IrBasicBlock* merge = IrBasicBlock::create(function, StringRef(), SourceLocation());
    // The successor for a true compare comes first and the one for a false compare second, the
    // same order as body and exit in the loops. Swapping the two calls would invert the statement.
    conditionBlock->addSuccessor(thenBlock);
    conditionBlock->addSuccessor(elseBlock);
    closeWithBranch(thenTail, merge, location);
    closeWithBranch(elseTail, merge, elseLocation);
    blockStack_.push_back(merge);
    // One returning arm is not enough: if only the then part returns, control still reaches the
    // merge block through the else part. When both tails end in terminators, the merge block gets
    // no edge here but still becomes current, so that later code has a block to go into.
    alwaysReturns = thenReturns && elseReturns;
    return true;
  }
  IrBasicBlock* merge = IrBasicBlock::create(function, StringRef(), SourceLocation());
  conditionBlock->addSuccessor(thenBlock);
  // Without an else part the false edge leads straight to the merge block, which is also why the
  // statement never counts as returning, whatever the then part does.
  conditionBlock->addSuccessor(merge);
  closeWithBranch(thenTail, merge, location);
  blockStack_.push_back(merge);
  alwaysReturns = false;
  return true;
}

// Builds the shape shared by loops that test first: entry, condition, body, increment, and back to
// the condition, with the exit reached from the condition. The increment block exists even without
// an increment expression and then holds only the branch back.
bool IrGenerator::lowerLoop(const Statement* statement, const Expression* condition,
                            const Statement* body, const Expression* increment,
                            SourceLocation location) {
  IrFunction* function = currentFunction();
  IrBasicBlock* conditionBlock = IrBasicBlock::create(function, "loop-condition", location);
  IrBasicBlock* bodyBlock = IrBasicBlock::create(function, "loop-body", location);
  IrBasicBlock* incrementBlock = IrBasicBlock::create(function, "loop-incr", location);
  IrBasicBlock* exitBlock = IrBasicBlock::create(function, "loop-exit", location);
  // The targets of the enclosing loop are kept in locals and put back at the end, so that
  // statements after a nested loop again refer to the outer one.
  IrBasicBlock* savedBreak = breakTarget_;
  IrBasicBlock* savedContinue = continueTarget_;
  breakTarget_ = exitBlock;
  // A continue still has to run the increment before the condition is tested again, so its target
  // is the increment block and not the condition.
  continueTarget_ = incrementBlock;

  IrBasicBlock* entry = currentBlock();
  entry->addSuccessor(conditionBlock);
  IrBrInstruction::create(entry, location);
  replaceCurrentBlock(conditionBlock);

  // The condition is entered from the code before the loop and again from the increment block, so
  // a result remembered from before the loop may no longer hold here.
  clearExpressionCache();
  IrInstruction* compare = lowerLoopCondition(statement, condition, location);
  // The branch, its two edges and the unroll annotation go on the block where the condition ends.
  // The way back from the increment leads to conditionBlock, where it begins, so the whole
  // condition is evaluated again each time round.
  IrBasicBlock* conditionTail = currentBlock();
  IrBrcInstruction::create(conditionTail, location)->setOperand(0, compare);
  conditionTail->addSuccessor(bodyBlock);
  conditionTail->addSuccessor(exitBlock);
  blockStack_.pop_back();
  PragmaPolicy policy;
  if (pragmaPolicy(statement->getKind() == StatementKind::FOR
                       ? cast<ForStmt>(statement)->getAttribute()
                       : cast<LoopStmt>(statement)->getAttribute(),
                   policy))
    LoopUnrollAnnotation::create(conditionTail)->setPolicy(policy);

  blockStack_.push_back(bodyBlock);
  if (body != nullptr) {
    // What the body says about returning is dropped: the condition may be false the first time, so
    // a return inside the body does not make the loop return.
    bool bodyReturns = false;
    lowerStatement(body, bodyReturns);
  }
  IrBasicBlock* bodyTail = currentBlock();
  closeWithBranch(bodyTail, incrementBlock, location);
  replaceCurrentBlock(incrementBlock);

  if (increment != nullptr) {
    clearExpressionCache();
    bool ignored = false;
    // Only the effects of the increment matter. No type is asked for, and the resulting path is
    // thrown away.
    lowerExpression(increment, nullptr, ignored);
  }
  IrBasicBlock* incrementTail = currentBlock();
  IrBrInstruction::create(incrementTail, location);
  incrementTail->addSuccessor(conditionBlock);
  replaceCurrentBlock(exitBlock);

  breakTarget_ = savedBreak;
  continueTarget_ = savedContinue;
  return true;
}

bool IrGenerator::lowerDoWhileLoop(const Statement* statement, bool& alwaysReturns) {
  const auto* loop = cast<DoStmt>(statement);
  const SourceLocation location = loop->getLocation();
  checkInternal(location.isValid());
  IrFunction* function = currentFunction();
  IrBasicBlock* bodyBlock = IrBasicBlock::create(function, "loop-body", location);
  IrBasicBlock* exitBlock = IrBasicBlock::create(function, "loop-exit", location);
  IrBasicBlock* savedBreak = breakTarget_;
  IrBasicBlock* savedContinue = continueTarget_;
  breakTarget_ = exitBlock;
  continueTarget_ = bodyBlock;

  IrBasicBlock* entry = currentBlock();
  entry->addSuccessor(bodyBlock);
  IrBrInstruction::create(entry, location);
  replaceCurrentBlock(bodyBlock);

  // The caller's flag goes straight into the body, which runs at least once before the condition
  // is tested; lowerLoop has to drop that flag. Without a body the flag stays as the caller set
  // it.
  if (const Statement* body = loop->getBody()) lowerStatement(body, alwaysReturns);
  // A body that is a bare return leaves no open block: the condition goes into a fresh,
  // unreachable one.
  if (endsInTerminator(currentBlock())) startFreshBlock(location);
  clearExpressionCache();
  IrInstruction* compare = lowerLoopCondition(statement, loop->getCondition(), location);
  // Read after the condition is lowered, so the edge back to the body, the edge to the exit and
  // the annotation all sit on the block that holds the conditional branch. This shape has no
  // condition block of its own.
  IrBasicBlock* tail = currentBlock();
  IrBrcInstruction::create(tail, location)->setOperand(0, compare);
  tail->addSuccessor(bodyBlock);
  tail->addSuccessor(exitBlock);
  PragmaPolicy policy;
  if (pragmaPolicy(loop->getAttribute(), policy))
    LoopUnrollAnnotation::create(tail)->setPolicy(policy);
  replaceCurrentBlock(exitBlock);

  breakTarget_ = savedBreak;
  continueTarget_ = savedContinue;
  return true;
}

}  // namespace vorna

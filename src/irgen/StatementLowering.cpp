// Statement lowering: the dispatcher, the straight-line statements, the return check and
// the block and function stacks.
#include "diagnostics/FrontEndCatalogue.h"
#include "frontend/AstContext.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "frontend/Statement.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "irgen/IrGenerator.h"
#include "preprocessor/IdentifierTable.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

// Lowers statements by appending instructions to the block on top of blockStack_ and linking
// blocks through their successor lists. Each statement passes through lowerStatement, which
// returns false on failure and uses alwaysReturns to tell the caller that control cannot run past
// it. Break, continue and unconditional discard end their block and put a fresh one on top at
// once, while a return leaves its ended block there for lowerCompoundStatement to replace.
// enterFunction has to run before any of this and leaveFunction after it, because currentBlock and
// currentFunction check that the stacks have a valid top.
bool IrGenerator::lowerStatement(const Statement* statement, bool& alwaysReturns) {
  checkInternal(statement != nullptr);
  // Results cached for one statement must not serve the next, since a store in between may have
  // changed the variables they were computed from.
  clearExpressionCache();
  switch (statement->getKind()) {
  case StatementKind::NULL_STATEMENT:
    return true;
  case StatementKind::DECLARATION:
    return lowerDeclarationStatement(statement);
  case StatementKind::EXPRESSION:
    return lowerExpressionStatement(statement);
  case StatementKind::COMPOUND:
    return lowerCompoundStatement(cast<CompoundStmt>(statement), alwaysReturns);
  case StatementKind::RETURN:
    alwaysReturns = true;
    return lowerReturnStatement(cast<ReturnStmt>(statement));
  case StatementKind::DISCARD: {
    const auto* discard = cast<DiscardStmt>(statement);
    if (!lowerDiscardStatement(discard)) return false;
    // Only a discard without a condition ends the path. With `discard x < 0;` control may go on,
    // so the flag becomes false.
    alwaysReturns = discard->getCondition() == nullptr;
    return true;
  }
  case StatementKind::BREAK:
    return lowerBreakStatement(statement);
  case StatementKind::CONTINUE:
    return lowerContinueStatement(statement);
  case StatementKind::IF:
    return lowerIfStatement(statement, alwaysReturns);
  case StatementKind::WHILE: {
    const auto* loop = cast<WhileStmt>(statement);
    // The condition may fail on the first test, so a return inside the body does not count;
    // lowerLoop is not even given the flag.
    alwaysReturns = false;
    return lowerLoop(statement, loop->getCondition(), loop->getBody(), nullptr,
                     loop->getLocation());
  }
  case StatementKind::DO:
    return lowerDoWhileLoop(statement, alwaysReturns);
  case StatementKind::FOR: {
    const auto* loop = cast<ForStmt>(statement);
    if (const Statement* initializer = loop->getInitializer())
      lowerStatement(initializer, alwaysReturns);
    const Expression* condition = nullptr;
    // In `for (;;)` the test is a null statement, which leaves condition null for lowerLoop. Any
    // other kind of statement here is an internal error.
    if (const Statement* test = loop->getCondition()) {
      if (const auto* expression = dyn_cast<ExprStmt>(test))
        condition = expression->getExpression();
      else
        checkInternal(test->getKind() == StatementKind::NULL_STATEMENT);
    }
    // The clear at the top ran before the initializer was lowered, so this one drops what the
    // initializer added to the cache before the loop begins.
    clearExpressionCache();
    return lowerLoop(statement, condition, loop->getBody(), loop->getIncrement(),
                     loop->getLocation());
  }
  default:
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Walks the declarations of one statement in order. Each variable is created and initialized
// before the next is visited, so in `float a = 1, b = a;` the initializer of b reads the value
// already stored in a. Declarations of other kinds produce no code.
bool IrGenerator::lowerDeclarationStatement(const Statement* statement) {
  Declaration* declaration = cast<DeclStmt>(statement)->getFirstDeclaration();
  checkInternal(declaration != nullptr);
  for (;;) {
    if (declaration->getKind() == DeclKind::VARIABLE ||
        declaration->getKind() == DeclKind::PARAMETER) {
      auto* variable = cast<ValueDecl>(declaration);
      if (!createLocalVariable(variable, currentBlock())) return false;
      if (const Expression* initializer = variable->getInitializer()) {
        bool sideEffects = false;
        AccessPathRef value = lowerExpression(initializer, variable->getType(), sideEffects);
        if (!value) return false;
        copyLeavesInto(value, makeAccessPath(getDeclarationValue(variable),
                                             variable->getLocation()));
      }
    }
    // Position 0 ends the group, which keeps the walk from running on into declarations that
    // belong to other statements.
    if (declaration->getGroupPosition() == 0) break;
    declaration = declaration->getNextDecl(true);
    if (declaration == nullptr) break;
  }
  return true;
}

// The value itself is dropped; just its side effects count. A statement such as `a + b;` is
// reported but still returns true, so lowering goes on.
bool IrGenerator::lowerExpressionStatement(const Statement* statement) {
  const Expression* expression = cast<ExprStmt>(statement)->getExpression();
  bool sideEffects = false;
  AccessPathRef result = lowerExpression(expression, nullptr, sideEffects);
  if (!result) return false;
  if (!sideEffects) reportAtExpression(diag::frontend::STATEMENT_HAS_NO_EFFECT, expression).emit();
  return true;
}

// Lowers the children in order up to the first direct child that is a return or an unconditional
// discard; what follows it gets no code. A nested block that returns does not stop the loop, so
// its later siblings are still lowered and need an open block to go into.
bool IrGenerator::lowerCompoundStatement(const CompoundStmt* statement, bool& alwaysReturns) {
  const std::uint32_t count = statement->getChildCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    const Statement* child = statement->getStatement(i);
    if (!lowerStatement(child, alwaysReturns)) return false;
    const bool isReturn = child->getKind() == StatementKind::RETURN;
    const bool isDiscard = child->getKind() == StatementKind::DISCARD &&
                           cast<DiscardStmt>(child)->getCondition() == nullptr;
    if (!isReturn && !isDiscard) continue;
    // The report is placed at the return or discard, not at the dead code. With three children, a
    // return at i = 1 gives 2 < 3 and is reported; at i = 2 it is the last child and nothing is
    // said.
    if (i + 1 < count)
      reportAt(isReturn ? diag::frontend::CODE_AFTER_RETURN_UNREACHABLE
                        : diag::frontend::CODE_AFTER_DISCARD_UNREACHABLE,
               child->getLocation())
          .emit();
    break;
  }
  // A return leaves its ended block on the stack. Replacing it here gives the statements after
  // this compound an open block, so that nothing is appended behind a terminator.
  IrInstruction* last = currentBlock()->getLastInstruction();
  if (last != nullptr && last->isTerminator()) {
    checkInternal(currentBlock()->getSuccessorCount() == 1);
    startFreshBlock(statement->getRightBraceLocation());
  }
  return true;
}

bool IrGenerator::lowerReturnStatement(const ReturnStmt* statement) {
  const auto* function = dyn_cast<FunctionDecl>(statement->getFunction());
  checkInternal(function != nullptr);
  const SourceLocation location = statement->getLocation();
  if (const Expression* value = statement->getValue()) {
    bool sideEffects = false;
    AccessPathRef result = lowerExpression(value, function->getType(), sideEffects);
    if (!result) return false;
    checkInternal(result->getBase()->getType()->isComposite());
    // The function's own declaration stands for the place of the result: the value, already
    // converted to the return type, is stored there, and the return instruction then carries no
    // operand.
    copyLeavesInto(result, makeAccessPath(getDeclarationValue(function), location));
  }
  emitReturn(currentFunction(), nullptr, location);
  return true;
}

// Without a condition the kill goes straight into the current block. With one, the current block
// gets two successors: a new block holding just the kill, and a continuation where lowering goes
// on.
bool IrGenerator::lowerDiscardStatement(const DiscardStmt* statement) {
  const SourceLocation location = statement->getLocation();
  if (!isFragmentProfile()) {
    reportAt(diag::frontend::DISCARD_NOT_ALLOWED_IN_PROFILE, location)
        .addString(getProfileName())
        .emit();
    return false;
  }
  if (statement->getCondition() != nullptr) {
    if (!lowerDiscardCondition(statement, location)) return false;
    // Read after the condition has been lowered, because that may have moved on to another block.
    IrBasicBlock* conditionBlock = currentBlock();
    blockStack_.pop_back();
    IrBasicBlock* kill = IrBasicBlock::create(currentFunction(), StringRef(), location);
    IrKillInstruction::create(kill, location);
    IrBasicBlock* continuation =
        IrBasicBlock::create(currentFunction(), StringRef(), SourceLocation());
    // The continuation takes the place of the condition block, so the stack depth is unchanged.
    // The kill block never goes on the stack, and later statements cannot land in it.
    blockStack_.push_back(continuation);
    conditionBlock->addSuccessor(kill);
    conditionBlock->addSuccessor(continuation);
    kill->addSuccessor(currentFunction()->getExitBlock());
    return true;
  }
  IrBasicBlock* block = currentBlock();
  IrKillInstruction::create(block, location);
  block->addSuccessor(currentFunction()->getExitBlock());
  startFreshBlock(location);
  return true;
}

bool IrGenerator::lowerBreakStatement(const Statement* statement) {
  IrBasicBlock* block = currentBlock();
  // The block must still be open: a successor added earlier would leave the unconditional branch
  // below with two targets.
  checkInternal(block->getSuccessorCount() == 0);
  const SourceLocation location = statement->getLocation();
  if (breakTarget_ == nullptr) {
    reportAt(diag::frontend::BREAK_OUTSIDE_LOOP, location).emit();
    return false;
  }
  IrBrInstruction::create(block, location);
  block->addSuccessor(breakTarget_);
  // The fresh block gets no predecessor here. lowerCompoundStatement does not stop at a break, so
  // in `break; x = 1;` the assignment is lowered into this unlinked block.
  startFreshBlock(location);
  return true;
}

// Works like lowerBreakStatement, with continueTarget_ as the destination and the same need for an
// open block before and a fresh one after.
bool IrGenerator::lowerContinueStatement(const Statement* statement) {
  IrBasicBlock* block = currentBlock();
  checkInternal(block->getSuccessorCount() == 0);
  const SourceLocation location = statement->getLocation();
  if (continueTarget_ == nullptr) {
    reportAt(diag::frontend::CONTINUE_OUTSIDE_LOOP, location).emit();
    return false;
  }
  IrBrInstruction::create(block, location);
  block->addSuccessor(continueTarget_);
  startFreshBlock(location);
  return true;
}

bool IrGenerator::lowerFunctionStatements(const FunctionDecl* declaration) {
  const auto* body = dyn_cast<CompoundStmt>(declaration->getBody());
  checkInternal(body != nullptr);
  // A function may be lowered while a loop of another is in progress. Clearing the targets makes a
  // stray break or continue here an error instead of a jump into that other function, and they are
  // restored even when lowering fails.
  IrBasicBlock* savedBreak = breakTarget_;
  IrBasicBlock* savedContinue = continueTarget_;
  breakTarget_ = nullptr;
  continueTarget_ = nullptr;
  bool alwaysReturns = false;
  const bool lowered = lowerCompoundStatement(body, alwaysReturns);
  breakTarget_ = savedBreak;
  continueTarget_ = savedContinue;
  if (!lowered) return false;
  // For a body made up of `while (c) return 1;` the loop case clears the flag, so a non-void
  // function is rejected here although it contains a return.
  if (!declaration->hasVoidType() && !alwaysReturns) {
    InlineByteVector typeText;
    declaration->getType()->appendText(typeText, MatrixOrder::ROW_MAJOR, true, false);
    const IdentifierInfo* name = declaration->getName();
    reportAt(diag::frontend::NOT_ALL_CONTROL_PATHS_RETURN, declaration->getLocation())
        .addString(name != nullptr ? name->getName() : "")
        .addString(typeText.data())
        .emit();
    return false;
  }
  return true;
}

void IrGenerator::enterFunction(IrFunction* function, SourceLocation location) {
  checkInternal(function != nullptr && function->getEntryBlock() != nullptr);
  // The null entry separates this function's block from those of a function still being lowered
  // below it. currentBlock refuses a null top, so code cannot slip past the boundary.
  blockStack_.push_back(nullptr);
  IrBasicBlock* body = IrBasicBlock::create(function, StringRef(), location);
  blockStack_.push_back(body);
  function->getEntryBlock()->addSuccessor(body);
  functionStack_.push_back(function);
}

// Undoes enterFunction. Once the current block is popped, the null marker has to be on top;
// anything else means that the body pushed and popped blocks unevenly.
void IrGenerator::leaveFunction() {
  if (!blockStack_.empty()) blockStack_.pop_back();
  checkInternal(!blockStack_.empty() && blockStack_.back() == nullptr);
  if (!functionStack_.empty()) functionStack_.pop_back();
  blockStack_.pop_back();
}

IrFunction* IrGenerator::currentFunction() const {
  checkInternal(!functionStack_.empty() && functionStack_.back() != nullptr);
  return functionStack_.back();
}

IrBasicBlock* IrGenerator::currentBlock() const {
  checkInternal(!blockStack_.empty() && blockStack_.back() != nullptr);
  return blockStack_.back();
}

// Swaps the top block instead of stacking another, which keeps the depth that leaveFunction
// checks. It adds no edge, so callers link the old block first.
void IrGenerator::startFreshBlock(SourceLocation location) {
  IrBasicBlock* block = IrBasicBlock::create(currentFunction(), StringRef(), location);
  if (!blockStack_.empty()) blockStack_.pop_back();
  blockStack_.push_back(block);
}

void IrGenerator::emitReturn(IrFunction* function, IrValue* value, SourceLocation location) {
  IrBasicBlock* block = currentBlock();
  // A block that already leads to the exit has its return or kill, and a second return is a no-op.
  // Any other successor here is an internal error.
  if (block->getSuccessorCount() != 0) {
    checkInternal(block->getSuccessorCount() == 1 &&
                  block->getSuccessor(0) == function->getExitBlock());
    return;
  }
  IrRetInstruction* ret = IrRetInstruction::create(block, location);
  if (value != nullptr) {
    checkInternal(ret->getOperandCount() == 1);
    ret->setOperand(0, value);
  }
  block->addSuccessor(function->getExitBlock());
}

}  // namespace vorna

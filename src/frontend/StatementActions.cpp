// Statement actions: the statement node factories with their condition conversions,
// return checks, unreferenced-local warnings and pending attributes.
#include "frontend/StatementActions.h"

#include "frontend/AstContext.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "frontend/Statement.h"
#include "preprocessor/IdentifierTable.h"

namespace vorna {

// Checks each kind of statement and builds its node when the checks pass. A rejected condition or
// return value shows as a null statement, or as 0 from finishDoStatement. If, while and for
// statements take two steps: a make function converts the condition, creates the node and takes
// the pending attribute, and a set function later attaches branches or body. The do loop turns
// this round, with its condition converted in finishDoStatement. A compound statement is built
// from its finished children, and that is when unreferenced locals are reported.
bool StatementActions::convertCondition(Expression* condition) {
  AstType* from = condition->getType();
  AstType* boolType = context_->getTypeContext().getScalarType(ScalarCode::BOOL);
  std::uint8_t needed = 0;
  std::uint8_t keepsAll = 1;
  // Both flags are outputs, preset to "no conversion needed" and "nothing lost". On a result of 0
  // neither is read and the condition is refused.
  if (checkImplicitConversion(from, boolType, condition, condition->getLocation(), &needed,
                              &keepsAll, 0) == 0)
    return false;
  if (needed == 0) return true;
  // The conversion is marked on the expression itself, so the callers go on using the pointer they
  // passed in.
  condition->setImplicitlyConverted(true);
  // Losing components is only reported, and the condition is still accepted. Asking isIgnored
  // first avoids printing both types for a message that would not appear.
  if (keepsAll == 0 && !engine_->isIgnored(diag::frontend::IMPLICIT_CAST_DROPPING_COMPONENTS)) {
    SemanticActionsCore::diagnoseAtExpression(diag::frontend::IMPLICIT_CAST_DROPPING_COMPONENTS,
                                              condition)
        .addString(SemanticActionsCore::printType(0, from))
        .addString(SemanticActionsCore::printType(1, boolType))
        .emit();
  }
  return true;
}

Statement* StatementActions::makeNullStatement(SourceLocation location) {
  return NullStmt::create(*context_, location);
}

// Looks at declaration statements only; for any other kind getAs gives null and nothing happens.
void StatementActions::reportUnreferencedLocals(const Statement* statement) {
  const auto* declarations = statement->getAs<DeclStmt>();
  if (declarations == nullptr) return;
  Declaration* declaration = declarations->getFirstDeclaration();
  // The first declaration's group position is used as the number of declarations after it in the
  // group, so a position of 2 means three to visit. Without this limit the walk would follow the
  // chain into declarations of later statements.
  std::uint32_t remaining = declaration->getGroupPosition() + 1u;
  for (; declaration != nullptr && remaining > 0;
       declaration = declaration->getNextDecl(true), --remaining) {
    auto* value = declaration->getAs<ValueDecl>();
    // Declarations that are no values, and values without a name, are passed over but still use up
    // one of `remaining`, since `continue` runs the loop's step.
    if (value == nullptr || value->isReferenced() || value->getName() == nullptr) continue;
    SemanticActionsCore::diagnoseAt(diag::frontend::UNREFERENCED_LOCAL_VARIABLE,
                                    value->getLocation())
        .addString(value->getName()->getName())
        .emit();
  }
}

Statement* StatementActions::makeCompoundStatement(SourceLocation location, std::uint32_t count,
                                                   Statement* const* statements,
                                                   SourceLocation endLocation,
                                                   std::uint8_t hadErrors) {
  CompoundStmt* block =
      CompoundStmt::create(*context_, location, statements, count, endLocation, hadErrors);
  // The check waits for the end of the block, when the uses inside it have been seen. After errors
  // it is left out, because a rejected statement may have held the only use of a variable.
  if (hadErrors == 0)
    for (std::uint32_t i = 0; i < count; ++i) reportUnreferencedLocals(statements[i]);
  return block;
}

Statement* StatementActions::makeDeclarationStatement(Declaration* declaration) {
  // A struct declared together with declarators heads its group: itself, its own type
  // name and the declarators that follow.
  if (auto* record = declaration->getAs<RecordDecl>();
      record != nullptr && !record->isUniformBlock() && record->isDeclaredWithDefinition()) {
    // For `struct S { ... } a, b;` with the struct's own type name next in the chain and `a` at
    // group position 1, the count goes from 1 to 2 and then by 1 + 1 to 4.
    std::uint32_t count = 1;
    Declaration* next = record->getNextDecl(true);
    if (next != nullptr && next->isOwnTypeName() && next->getName() == record->getName()) {
      ++count;
      next = next->getNextDecl(true);
    }
    if (next != nullptr && next->getType() != nullptr) {
      // Typedefs and array layers are peeled off in turn, so a declarator such as `a[4][2]` still
      // leads back to the struct.
      const AstType* type = next->getType()->stripTypedefs();
      while (type->isArray()) type = type->getElementType()->stripTypedefs();
      // Comparing the declaration itself keeps a following declaration of some other type out of
      // the group.
      if (type->isRecord() && type->getDeclaration() == record)
        count += next->getGroupPosition() + 1u;
    }
    numberDeclarationGroup(record, count);
  }
  return DeclStmt::create(*context_, declaration);
}

Statement* StatementActions::makeExpressionStatement(Expression* expression,
                                                     SourceLocation location) {
  return ExprStmt::create(*context_, expression, location);
}

Statement* StatementActions::makeIfStatement(SourceLocation location, Expression* condition) {
  // The condition is converted before takeBranchAttribute is called, so a rejected one leaves the
  // pending attribute untaken.
  if (!convertCondition(condition)) return nullptr;
  IfStmt* statement =
      IfStmt::create(*context_, location, condition, nullptr, SourceLocation(), nullptr);
  statement->setAttribute(takeBranchAttribute());
  return statement;
}

std::uint32_t StatementActions::setIfBranches(Statement* ifStatement, Statement* thenStatement,
                                              SourceLocation elseLocation,
                                              Statement* elseStatement) {
  // The statement must be an IfStmt, as makeIfStatement returns; a null result from there must not
  // be passed on.
  ifStatement->castAs<IfStmt>()->setBranches(thenStatement, elseLocation, elseStatement);
  return 1;
}

Statement* StatementActions::makeWhileStatement(SourceLocation location, Expression* condition) {
  if (!convertCondition(condition)) return nullptr;
  WhileStmt* statement = WhileStmt::create(*context_, location, condition);
  statement->setAttribute(takeLoopAttribute());
  return statement;
}

std::uint32_t StatementActions::setWhileBody(Statement* whileStatement, Statement* body) {
  whileStatement->castAs<WhileStmt>()->setBody(body);
  return 1;
}

Statement* StatementActions::makeDoStatement(SourceLocation location) {
  DoStmt* statement = DoStmt::create(*context_, location);
  // Taken at the start of the loop, not in finishDoStatement: by then the statements of the body
  // exist, and a loop among them would have asked for the attribute first.
  statement->setAttribute(takeLoopAttribute());
  return statement;
}

std::uint32_t StatementActions::finishDoStatement(Statement* doStatement, Statement* body,
                                                  SourceLocation whileLocation,
                                                  Expression* condition,
                                                  SourceLocation endLocation) {
  // Converted before anything is stored, so after a result of 0 the node still has no body, no
  // condition and no later locations.
  if (!convertCondition(condition)) return 0;
  DoStmt* statement = doStatement->castAs<DoStmt>();
  statement->setBody(body);
  statement->setWhileLocation(whileLocation);
  statement->setCondition(condition);
  statement->setEndLocation(endLocation);
  return 1;
}

Statement* StatementActions::makeForStatement(SourceLocation location, SourceLocation openLocation,
                                              Statement* init, Statement* condition,
                                              Expression* increment, SourceLocation closeLocation) {
  // Only an expression condition is converted. An absent condition, or one that is another kind of
  // statement, goes into the node as it is.
  if (auto* test = condition != nullptr ? condition->getAs<ExprStmt>() : nullptr)
    if (!convertCondition(test->getExpression())) return nullptr;
  // The order fixes what getForLocation returns: 0 is the statement's location, 1 the opening and
  // 2 the closing one.
  const SourceLocation locations[ForStmt::LOCATION_COUNT] = {location, openLocation, closeLocation,
                                                             SourceLocation()};
  ForStmt* statement = ForStmt::create(*context_, locations, init, condition, increment);
  statement->setAttribute(takeLoopAttribute());
  return statement;
}

std::uint32_t StatementActions::setForBody(Statement* forStatement, Statement* body) {
  forStatement->castAs<ForStmt>()->setBody(body);
  return 1;
}

// Marks the current function, which must exist, as having a return statement; the scope plays no
// part.
void StatementActions::noteReturnStatement(Scope* scope) {
  (void)scope;
  FunctionDecl* function = getCurrentFunction();
  checkInternal(function != nullptr);
  function->setHasReturnStatement();
}

Statement* StatementActions::makeReturnStatement(SourceLocation location, Expression* value,
                                                 SourceLocation endLocation) {
  FunctionDecl* function = getCurrentFunction();
  checkInternal(function != nullptr);
  // Set before the checks, so a function whose return is rejected below still counts as having a
  // return statement.
  function->setHasReturnStatement();
  AstType* returnType = function->getType();
  // The test looks through typedefs, so an alias of void counts as void, while the message below
  // prints the type as declared.
  const bool returnsVoid = returnType->stripTypedefs()->isVoid();
  if (returnsVoid && value != nullptr) {
    SemanticActionsCore::diagnoseAtExpression(diag::frontend::VOID_FUNCTION_RETURNS_VALUE, value)
        .emit();
    return nullptr;
  }
  if (!returnsVoid && value == nullptr) {
    SemanticActionsCore::diagnoseAt(diag::frontend::FUNCTION_MUST_RETURN_VALUE, location)
        .addString(SemanticActionsCore::printType(0, returnType))
        .emit();
    return nullptr;
  }
  // A null value gets this far only in a void function, where there is nothing to convert.
  if (value != nullptr && !SemanticActionsCore::convertImplicitly(value, returnType, location))
    return nullptr;
  return ReturnStmt::create(*context_, function, location, endLocation, value);
}

Statement* StatementActions::makeDiscardStatement(SourceLocation location, Expression* condition,
                                                  SourceLocation endLocation) {
  if (condition != nullptr) {
    const AstType* type = condition->getType()->stripTypedefs();
    // A vector condition keeps its size, so a float3 is converted to a three-component bool
    // vector; any other type is converted to a single bool.
    AstType* target = type->isVector()
                          ? context_->getTypeContext().getVectorType(ScalarCode::BOOL, type->getVectorSize())
                          : context_->getTypeContext().getScalarType(ScalarCode::BOOL);
    if (!SemanticActionsCore::convertImplicitly(condition, target, location)) return nullptr;
  }
  return DiscardStmt::create(*context_, location, condition, 0, endLocation);
}

Statement* StatementActions::makeBreakStatement(SourceLocation location) {
  return BreakStmt::create(*context_, location);
}

Statement* StatementActions::makeContinueStatement(SourceLocation location) {
  return ContinueStmt::create(*context_, location);
}

}  // namespace vorna

// StatementActions: the semantic-action layer that builds the statement nodes. It converts
// branch and loop conditions to bool, checks return values against the function's return
// type, records that a function returns, warns about unreferenced locals, and hands the
// pending loop and branch attributes to the statements it makes.
#pragma once

#include <cstdint>

#include "frontend/ExpressionActions.h"

namespace vorna {

class StatementActions : public ExpressionActions {
public:
  using ExpressionActions::ExpressionActions;

  Statement* makeNullStatement(SourceLocation location) override;
  Statement* makeCompoundStatement(SourceLocation location, std::uint32_t count,
                                   Statement* const* statements, SourceLocation endLocation,
                                   std::uint8_t hadErrors) override;
  Statement* makeDeclarationStatement(Declaration* declaration) override;
  Statement* makeExpressionStatement(Expression* expression, SourceLocation location) override;
  Statement* makeIfStatement(SourceLocation location, Expression* condition) override;
  std::uint32_t setIfBranches(Statement* ifStatement, Statement* thenStatement,
                              SourceLocation elseLocation, Statement* elseStatement) override;
  Statement* makeWhileStatement(SourceLocation location, Expression* condition) override;
  std::uint32_t setWhileBody(Statement* whileStatement, Statement* body) override;
  Statement* makeDoStatement(SourceLocation location) override;
  std::uint32_t finishDoStatement(Statement* doStatement, Statement* body,
                                  SourceLocation whileLocation, Expression* condition,
                                  SourceLocation endLocation) override;
  Statement* makeForStatement(SourceLocation location, SourceLocation openLocation, Statement* init,
                              Statement* condition, Expression* increment,
                              SourceLocation closeLocation) override;
  std::uint32_t setForBody(Statement* forStatement, Statement* body) override;
  void noteReturnStatement(Scope* scope) override;
  Statement* makeReturnStatement(SourceLocation location, Expression* value,
                                 SourceLocation endLocation) override;
  Statement* makeDiscardStatement(SourceLocation location, Expression* condition,
                                  SourceLocation endLocation) override;
  Statement* makeBreakStatement(SourceLocation location) override;
  Statement* makeContinueStatement(SourceLocation location) override;

private:
  // Converts a branch or loop condition to bool; a conversion that drops components warns
  // 5202. False after a diagnostic.
  bool convertCondition(Expression* condition);
  // The warning 5206 for every value declaration of the statement that nothing names.
  void reportUnreferencedLocals(const Statement* statement);
};

}  // namespace vorna

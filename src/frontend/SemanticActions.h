// SemanticActions: the operations through which the parser hands every construct it
// recognises to semantic analysis, and StatementAttributeSink, the setter interface of
// the same object for statement attributes.
#pragma once

#include <cstdint>

#include "preprocessor/TokenKinds.h"
#include "support/SourceLocation.h"

namespace vorna {

class AstType;
class DeclSpec;
class Declaration;
class Declarator;
class Expression;
class ExpressionList;
class IdentifierInfo;
class IdentifierTable;
class Scope;
class Statement;
struct Token;

// Loop and branch hints waiting for the next loop or if statement, and the default order
// of matrix types. The object that implements SemanticActions implements this too.
class StatementAttributeSink {
public:
  virtual ~StatementAttributeSink() = default;

  virtual void setLoopAttribute(std::uint32_t value) = 0;
  virtual void setBranchAttribute(std::uint32_t value) = 0;
  // 0 row-major, 1 column-major.
  virtual void setDefaultMatrixOrder(std::uint32_t value) = 0;
};

// Every operation that yields a node returns it, or null when the construct was rejected
// (after a diagnostic, unless the operation was asked to be quiet). The parser keeps
// nothing but these results and passes them back in later calls. The declaration order
// below is the operations' fixed order; do not reorder.
class SemanticActions {
public:
  virtual ~SemanticActions() = default;

  // --- Names and lookups ------------------------------------------------------------
  // The struct or uniform block that a type-name declaration of a record type names.
  virtual Declaration* getRecordDeclOfTypeName(Declaration* declaration) { return declaration; }
  // "<unnamed declaration>" for declarations that are not named entities; null when the
  // declaration has no name.
  virtual const char* getDeclarationName(Declaration* declaration) = 0;
  // A type-names-only lookup over all Scopes.
  virtual Declaration* lookupName(Scope* scope, IdentifierInfo* name) = 0;
  // The function a call expression's callee names, or null.
  virtual Declaration* getReferencedFunction(Expression* expression) = 0;
  // While set, identifiers in expressions are unresolved names (CgFX values).
  virtual void setRawIdentifierMode(std::uint8_t on) { rawIdentifierMode_ = on; }
  virtual std::uint8_t isRawIdentifierMode() { return rawIdentifierMode_; }
  virtual Declaration* lookupQualifiedMember(Declaration* qualifier, SourceLocation location,
                                             const Token& name, std::uint8_t quiet) = 0;
  virtual Declaration* lookupQualifiedTypeName(Declaration* qualifier, SourceLocation location,
                                               const Token& name, std::uint8_t quiet) = 0;
  virtual Declaration* lookupQualifiedFunction(Declaration* qualifier, SourceLocation location,
                                               const Token& name) = 0;

  // --- Translation unit and declarations -----------------------------------------------
  virtual void declareBuiltinFunctions(Scope* globalScope, IdentifierTable& identifiers) = 0;
  // Declares the standard library's prototypes from the module's table, when the compile
  // reads the library; called right after beginTranslationUnit.
  virtual void declareStandardLibrary(Scope* globalScope, IdentifierTable& identifiers) {
    (void)globalScope;
    (void)identifiers;
  }
  // A placeholder for an include marker, appended to the current declaration context.
  virtual Declaration* actOnSkippedDeclaration(SourceLocation location) = 0;
  virtual Declaration* beginTranslationUnit(Scope* globalScope) = 0;
  virtual void endTranslationUnit() = 0;
  virtual Declaration* actOnDeclarator(Scope* scope, Declarator& declarator) = 0;
  virtual Declaration* actOnDeclarationWithoutDeclarator(Scope* scope, DeclSpec& declSpec) = 0;
  virtual void onDeclarationEnd(Declaration* declaration) { (void)declaration; }
  // 1 when the declaration may be kept.
  virtual std::uint32_t actOnInitializer(Declaration* declaration, SourceLocation location,
                                         Expression* initializer) = 0;
  // Returns the first declaration; the flag marks a struct type as declared with
  // declarators.
  virtual Declaration* finishUniformBlockDeclarators(Declaration* first, Declaration* last,
                                                     std::uint8_t markDeclared) {
    (void)last;
    (void)markDeclared;
    return first;
  }
  virtual Declaration* beginStructDeclaration(Scope* scope, DeclSpec& declSpec, SourceLocation location,
                                              IdentifierInfo* name, SourceLocation nameLocation) = 0;
  virtual Declaration* beginUniformBlockDeclaration(Scope* scope, DeclSpec& declSpec,
                                                    SourceLocation location, IdentifierInfo* name,
                                                    SourceLocation nameLocation) = 0;
  virtual void enterRecordBody(Scope* scope, Declaration* record, SourceLocation braceLocation) = 0;
  virtual Declaration* actOnMemberDeclaration(Scope* scope, Declarator& declarator,
                                              Declaration* previous) = 0;
  virtual Declaration* actOnMemberFunctionDeclaration(Scope* scope, Declarator& declarator,
                                                      Declaration* previous) = 0;
  virtual void leaveRecordBody(Scope* scope, Declaration* record, SourceLocation braceLocation) = 0;
  virtual Declaration* actOnParameterDeclaration(Scope* scope, Declarator& declarator,
                                                 Declaration* previous) = 0;
  virtual Declaration* enterFunctionBody(Scope* bodyScope, Declaration* function) = 0;
  virtual Declaration* finishFunctionBody(Declaration* function, Statement* body) = 0;
  virtual void leaveDeclContext() {}

  // --- Statements ------------------------------------------------------------------------
  virtual Statement* makeNullStatement(SourceLocation location) = 0;
  // hadErrors: a statement of the block was rejected.
  virtual Statement* makeCompoundStatement(SourceLocation location, std::uint32_t count,
                                           Statement* const* statements, SourceLocation endLocation,
                                           std::uint8_t hadErrors) = 0;
  virtual Statement* makeDeclarationStatement(Declaration* declaration) = 0;
  virtual Statement* makeExpressionStatement(Expression* expression, SourceLocation location) = 0;
  virtual Statement* makeIfStatement(SourceLocation location, Expression* condition) = 0;
  virtual std::uint32_t setIfBranches(Statement* ifStatement, Statement* thenStatement,
                                      SourceLocation elseLocation, Statement* elseStatement) = 0;
  virtual Statement* makeWhileStatement(SourceLocation location, Expression* condition) = 0;
  virtual std::uint32_t setWhileBody(Statement* whileStatement, Statement* body) = 0;
  virtual Statement* makeDoStatement(SourceLocation location) = 0;
  // 0 when the condition is rejected.
  virtual std::uint32_t finishDoStatement(Statement* doStatement, Statement* body,
                                          SourceLocation whileLocation, Expression* condition,
                                          SourceLocation endLocation) = 0;
  virtual Statement* makeForStatement(SourceLocation location, SourceLocation openLocation,
                                      Statement* init, Statement* condition, Expression* increment,
                                      SourceLocation closeLocation) = 0;
  virtual std::uint32_t setForBody(Statement* forStatement, Statement* body) = 0;
  virtual void noteReturnStatement(Scope* scope) { (void)scope; }
  virtual Statement* makeReturnStatement(SourceLocation location, Expression* value,
                                         SourceLocation endLocation) = 0;
  virtual Statement* makeDiscardStatement(SourceLocation location, Expression* condition,
                                          SourceLocation endLocation) = 0;
  virtual Statement* makeBreakStatement(SourceLocation location) = 0;
  virtual Statement* makeContinueStatement(SourceLocation location) = 0;

  // --- Expressions -----------------------------------------------------------------------
  virtual Expression* actOnBinaryOperator(Scope* scope, TokenKind op, SourceLocation location,
                                          Expression* left, Expression* right) = 0;
  virtual Expression* actOnUnaryOperator(Scope* scope, TokenKind op, SourceLocation location,
                                         Expression* operand, std::uint8_t postfix) = 0;
  virtual Expression* actOnIdentifierExpression(Scope* scope, IdentifierInfo* name,
                                                SourceLocation location) = 0;
  virtual Expression* actOnStringLiteral(Scope* scope, const Token& token) = 0;
  virtual Expression* actOnNumericLiteral(Scope* scope, const Token& token) = 0;
  virtual Expression* actOnBoolLiteral(Scope* scope, const Token& token) = 0;
  virtual Expression* actOnCharLiteral(Scope* scope, const Token& token) = 0;
  virtual Expression* actOnConditionalOperator(Scope* scope, Expression* condition,
                                               SourceLocation questionLocation, Expression* thenValue,
                                               SourceLocation colonLocation, Expression* elseValue) = 0;
  virtual Expression* actOnParenExpression(Scope* scope, SourceLocation openLocation,
                                           Expression* expression, SourceLocation closeLocation) = 0;
  virtual Expression* actOnCastExpression(Scope* scope, SourceLocation openLocation, DeclSpec& type,
                                          SourceLocation closeLocation, Expression* operand) = 0;
  virtual Expression* actOnNamedCast(Scope* scope, TokenKind keyword, SourceLocation keywordLocation,
                                     SourceLocation lessLocation, DeclSpec& type,
                                     SourceLocation greaterLocation, SourceLocation openLocation,
                                     Expression* operand, SourceLocation closeLocation) = 0;
  virtual Expression* actOnMemberAccess(Scope* scope, Expression* base, SourceLocation dotLocation,
                                        const Token& member) = 0;
  virtual Expression* actOnConstructorCall(Declarator& type, SourceLocation openLocation,
                                           ExpressionList& arguments, SourceLocation closeLocation) = 0;
  virtual Expression* actOnSubscript(Scope* scope, Expression* base, SourceLocation openLocation,
                                     Expression* index, SourceLocation closeLocation) = 0;
  virtual Expression* actOnInitializerList(Scope* scope, SourceLocation openLocation,
                                           ExpressionList& elements, SourceLocation closeLocation) = 0;
  // format: the type written between '<' and '>' before the arguments, or null.
  virtual Expression* actOnFunctionCall(Scope* scope, Expression* callee, SourceLocation openLocation,
                                        ExpressionList& arguments, SourceLocation closeLocation,
                                        DeclSpec* format) = 0;
  virtual Expression* actOnSamplerStateBlock(SourceLocation keywordLocation,
                                             SourceLocation openLocation,
                                             SourceLocation closeLocation) = 0;

  // --- Used by the declaration and expression layers, never by the parser ---------------
  virtual Declaration* actOnVariableDeclaration(Declarator& declarator, AstType* type,
                                                std::uint8_t* error) = 0;
  virtual Declaration* actOnTypedefDeclaration(Declarator& declarator, AstType* type) = 0;
  virtual Declaration* actOnFunctionDeclaration(Scope* scope, Declarator& declarator, AstType* type,
                                                std::uint8_t* error, std::uint8_t* enterInScope) = 0;
  virtual Declaration* actOnIntrinsicDeclaration(Scope* scope, Declarator& declarator, AstType* type,
                                                 std::uint8_t* error, std::uint8_t* enterInScope) = 0;
  virtual std::uint32_t attachVariableInitializer(Declaration* declaration, SourceLocation location,
                                                  Expression* initializerList) = 0;
  // Nonzero when the implicit conversion is allowed.
  virtual std::uint32_t checkImplicitConversion(AstType* from, AstType* to, Expression* expression,
                                                SourceLocation location, std::uint8_t* conversionNeeded,
                                                std::uint8_t* keepsAllComponents,
                                                std::uint8_t quiet) = 0;
  virtual std::uint32_t checkConversion(AstType* from, AstType* to, Expression* expression,
                                        SourceLocation location, std::uint8_t* conversionNeeded,
                                        std::uint8_t* keepsAllComponents, std::uint8_t* promotes,
                                        std::uint8_t* truncatesToScalar, std::uint8_t quiet) = 0;

protected:
  SemanticActions() = default;

  std::uint8_t rawIdentifierMode_ = 0;
};

}  // namespace vorna

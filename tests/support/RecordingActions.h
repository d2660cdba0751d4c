// A test double of SemanticActions: every call is logged as one text line, and every node
// it makes is a label that spells the construct out ("(a + (b * c))", "f(x, 1)"), so a
// test can read the shape the parser gave the input from the log.
//
// Log lines are "<operation> <details>". Expression operations log the label of the node
// they return; declarations log the DeclSpec and the declarator ("in float3 p : POSITION");
// statements log their parts. Extend it by deriving: every operation is virtual, and the
// helpers (makeNode, labelOf, record, describe...) are protected.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frontend/DeclarationHead.h"
#include "frontend/SemanticActions.h"

namespace vorna {
// Hands a parser made-up declarations, expressions and statements in place of real ones.
// Operations get their results from makeDeclaration, makeExpression or makeStatement, which take a
// Node from makeNode and pass its address off as the type the interface asks for. The parser may
// carry such a pointer and give it back to a later operation, where labelOf turns it into text,
// but nothing may dereference it as a real AST object. Text goes through record into the log that
// lines, log and linesStartingWith read. Function names and the initializer result act on later
// calls, so set them before parsing.
class SourceManager;
}

namespace vorna::testing {

// The override on each operation makes the compiler reject this class when a signature in
// SemanticActions changes, so the double cannot drift from the interface unnoticed.
class RecordingActions : public SemanticActions {
public:
  // The source manager spells literal tokens and turns locations into "line:col".
  explicit RecordingActions(const SourceManager* sourceManager = nullptr) : sourceManager_(sourceManager) {}

  // Gives the live vector, not a copy: a later operation adds to it and clear empties it. Copy it
  // to compare two stages of a parse, and hold no reference to a single line across further calls,
  // since growth may move the strings.
  const std::vector<std::string>& lines() const { return lines_; }
  // All lines, each ending in a line feed.
  std::string log() const;
  // The lines that begin with the prefix, each ending in a line feed.
  std::string linesStartingWith(const std::string& prefix) const;
  // Drops the log text alone. Nodes, function names and the initializer result stay, so pointers a
  // parser still holds keep their labels and a test can log just the second part of its input.
  void clear() { lines_.clear(); }

  // The label of a node this object made ("<null>" for null, "<foreign>" otherwise).
  std::string labelOf(const void* node) const;
  // Calls of an identifier with this name are function calls (getReferencedFunction).
  void addFunctionName(const std::string& name) { functionNames_.insert(name); }
  // What actOnInitializer answers.
  void setInitializerResult(std::uint32_t result) { initializerResult_ = result; }

  // ---- SemanticActions ----
  Declaration* getRecordDeclOfTypeName(Declaration* declaration) override;
  // The result is a bare pointer, so the text must live in something that outlasts the call, such
  // as a stored label, and not in a local string.
  const char* getDeclarationName(Declaration* declaration) override;
  Declaration* lookupName(Scope* scope, IdentifierInfo* name) override;
  Declaration* getReferencedFunction(Expression* expression) override;
  void setRawIdentifierMode(std::uint8_t on) override;
  Declaration* lookupQualifiedMember(Declaration* qualifier, SourceLocation location, const Token& name,
                                     std::uint8_t quiet) override;
  Declaration* lookupQualifiedTypeName(Declaration* qualifier, SourceLocation location, const Token& name,
                                       std::uint8_t quiet) override;
  Declaration* lookupQualifiedFunction(Declaration* qualifier, SourceLocation location,
                                       const Token& name) override;
  void declareBuiltinFunctions(Scope* globalScope, IdentifierTable& identifiers) override;
  Declaration* actOnSkippedDeclaration(SourceLocation location) override;
  Declaration* beginTranslationUnit(Scope* globalScope) override;
  void endTranslationUnit() override;
  Declaration* actOnDeclarator(Scope* scope, Declarator& declarator) override;
  Declaration* actOnDeclarationWithoutDeclarator(Scope* scope, DeclSpec& declSpec) override;
  void onDeclarationEnd(Declaration* declaration) override;
  std::uint32_t actOnInitializer(Declaration* declaration, SourceLocation location,
                                 Expression* initializer) override;
  Declaration* finishUniformBlockDeclarators(Declaration* first, Declaration* last,
                                             std::uint8_t markDeclared) override;
  Declaration* beginStructDeclaration(Scope* scope, DeclSpec& declSpec, SourceLocation location,
                                      IdentifierInfo* name, SourceLocation nameLocation) override;
  Declaration* beginUniformBlockDeclaration(Scope* scope, DeclSpec& declSpec, SourceLocation location,
                                            IdentifierInfo* name, SourceLocation nameLocation) override;
  void enterRecordBody(Scope* scope, Declaration* record, SourceLocation braceLocation) override;
  Declaration* actOnMemberDeclaration(Scope* scope, Declarator& declarator, Declaration* previous) override;
  Declaration* actOnMemberFunctionDeclaration(Scope* scope, Declarator& declarator,
                                              Declaration* previous) override;
  void leaveRecordBody(Scope* scope, Declaration* record, SourceLocation braceLocation) override;
  Declaration* actOnParameterDeclaration(Scope* scope, Declarator& declarator, Declaration* previous) override;
  Declaration* enterFunctionBody(Scope* bodyScope, Declaration* function) override;
  Declaration* finishFunctionBody(Declaration* function, Statement* body) override;
  void leaveDeclContext() override;

  Statement* makeNullStatement(SourceLocation location) override;
  // The statements come as a bare array whose length is count; nothing marks its end, so no
  // element at or past count may be read.
  Statement* makeCompoundStatement(SourceLocation location, std::uint32_t count, Statement* const* statements,
                                   SourceLocation endLocation, std::uint8_t hadErrors) override;
  Statement* makeDeclarationStatement(Declaration* declaration) override;
  Statement* makeExpressionStatement(Expression* expression, SourceLocation location) override;
  Statement* makeIfStatement(SourceLocation location, Expression* condition) override;
  // An if is built in two steps: makeIfStatement gets the condition alone, and the branches arrive
  // here with the statement it made. Its label therefore cannot hold the branches at first. A null
  // branch is spelled "<null>" by labelOf.
  std::uint32_t setIfBranches(Statement* ifStatement, Statement* thenStatement, SourceLocation elseLocation,
                              Statement* elseStatement) override;
  Statement* makeWhileStatement(SourceLocation location, Expression* condition) override;
  std::uint32_t setWhileBody(Statement* whileStatement, Statement* body) override;
  Statement* makeDoStatement(SourceLocation location) override;
  // The condition of a do loop follows its body in the source, so makeDoStatement receives a
  // location and nothing more, and both parts come here.
  std::uint32_t finishDoStatement(Statement* doStatement, Statement* body, SourceLocation whileLocation,
                                  Expression* condition, SourceLocation endLocation) override;
  // Here the condition is a Statement while the increment is an Expression. The body is not known
  // yet and follows in setForBody.
  Statement* makeForStatement(SourceLocation location, SourceLocation openLocation, Statement* init,
                              Statement* condition, Expression* increment, SourceLocation closeLocation) override;
  std::uint32_t setForBody(Statement* forStatement, Statement* body) override;
  void noteReturnStatement(Scope* scope) override;
  // The value is a pointer, so a return without one can be passed as null, which labelOf spells
  // "<null>".
  Statement* makeReturnStatement(SourceLocation location, Expression* value, SourceLocation endLocation) override;
  Statement* makeDiscardStatement(SourceLocation location, Expression* condition,
                                  SourceLocation endLocation) override;
  Statement* makeBreakStatement(SourceLocation location) override;
  Statement* makeContinueStatement(SourceLocation location) override;

  // Operands arrive as finished nodes, so labels nest from the inside out. For a + b * c the call
  // for b * c comes first; its label "(b * c)" then becomes the right part of "(a + (b * c))". The
  // log thus lists inner expressions before the outer ones that use them.
  Expression* actOnBinaryOperator(Scope* scope, TokenKind op, SourceLocation location, Expression* left,
                                  Expression* right) override;
  // The postfix flag tells i++ from ++i, which share one operator token.
  Expression* actOnUnaryOperator(Scope* scope, TokenKind op, SourceLocation location, Expression* operand,
                                 std::uint8_t postfix) override;
  Expression* actOnIdentifierExpression(Scope* scope, IdentifierInfo* name, SourceLocation location) override;
  Expression* actOnStringLiteral(Scope* scope, const Token& token) override;
  Expression* actOnNumericLiteral(Scope* scope, const Token& token) override;
  Expression* actOnBoolLiteral(Scope* scope, const Token& token) override;
  Expression* actOnCharLiteral(Scope* scope, const Token& token) override;
  Expression* actOnConditionalOperator(Scope* scope, Expression* condition, SourceLocation questionLocation,
                                       Expression* thenValue, SourceLocation colonLocation,
                                       Expression* elseValue) override;
  Expression* actOnParenExpression(Scope* scope, SourceLocation openLocation, Expression* expression,
                                   SourceLocation closeLocation) override;
  Expression* actOnCastExpression(Scope* scope, SourceLocation openLocation, DeclSpec& type,
                                  SourceLocation closeLocation, Expression* operand) override;
  Expression* actOnNamedCast(Scope* scope, TokenKind keyword, SourceLocation keywordLocation,
                             SourceLocation lessLocation, DeclSpec& type, SourceLocation greaterLocation,
                             SourceLocation openLocation, Expression* operand, SourceLocation closeLocation) override;
  Expression* actOnMemberAccess(Scope* scope, Expression* base, SourceLocation dotLocation,
                                const Token& member) override;
  Expression* actOnConstructorCall(Declarator& type, SourceLocation openLocation, ExpressionList& arguments,
                                   SourceLocation closeLocation) override;
  Expression* actOnSubscript(Scope* scope, Expression* base, SourceLocation openLocation, Expression* index,
                             SourceLocation closeLocation) override;
  Expression* actOnInitializerList(Scope* scope, SourceLocation openLocation, ExpressionList& elements,
                                   SourceLocation closeLocation) override;
  // The format is a pointer, where the casts take their DeclSpec by reference, so test it for null
  // before passing it to describe.
  Expression* actOnFunctionCall(Scope* scope, Expression* callee, SourceLocation openLocation,
                                ExpressionList& arguments, SourceLocation closeLocation, DeclSpec* format) override;
  // Receives three locations and no contents, so neither label nor log line can spell what stood
  // between the braces.
  Expression* actOnSamplerStateBlock(SourceLocation keywordLocation, SourceLocation openLocation,
                                     SourceLocation closeLocation) override;

  // The error pointer gives the operation a place to answer beside the returned Declaration.
  Declaration* actOnVariableDeclaration(Declarator& declarator, AstType* type, std::uint8_t* error) override;
  Declaration* actOnTypedefDeclaration(Declarator& declarator, AstType* type) override;
  Declaration* actOnFunctionDeclaration(Scope* scope, Declarator& declarator, AstType* type, std::uint8_t* error,
                                        std::uint8_t* enterInScope) override;
  Declaration* actOnIntrinsicDeclaration(Scope* scope, Declarator& declarator, AstType* type,
                                         std::uint8_t* error, std::uint8_t* enterInScope) override;
  std::uint32_t attachVariableInitializer(Declaration* declaration, SourceLocation location,
                                          Expression* initializerList) override;
  std::uint32_t checkImplicitConversion(AstType* from, AstType* to, Expression* expression, SourceLocation location,
                                        std::uint8_t* conversionNeeded, std::uint8_t* keepsAllComponents,
                                        std::uint8_t quiet) override;
  // Takes what checkImplicitConversion takes and two more flag pointers, promotes and
  // truncatesToScalar. Keep the order of the pointers in mind when overriding: they share one
  // type, so the compiler does not notice a swap.
  std::uint32_t checkConversion(AstType* from, AstType* to, Expression* expression, SourceLocation location,
                                std::uint8_t* conversionNeeded, std::uint8_t* keepsAllComponents,
                                std::uint8_t* promotes, std::uint8_t* truncatesToScalar, std::uint8_t quiet) override;

protected:
  // Keeps which of the three pointer types a Node was handed out as, which the address alone no
  // longer tells.
  enum class NodeKind { DECLARATION, EXPRESSION, STATEMENT };
  // What really stands behind the opaque pointers: a kind and a text, with no AST data.
  struct Node {
    NodeKind kind;
    std::string label;
  };

  // The wrappers below cast its result without testing it. A derived class should take its nodes
  // from here or from them: a pointer from elsewhere shows up as "<foreign>" in labels built on
  // it.
  Node* makeNode(NodeKind kind, const std::string& label);
  // Node is unrelated to Declaration, so only reinterpret_cast can convert the address. The result
  // serves as an identity: labelOf on the pointer from makeDeclaration("x") gives "x".
  Declaration* makeDeclaration(const std::string& label) {
    return reinterpret_cast<Declaration*>(makeNode(NodeKind::DECLARATION, label));
  }
  Expression* makeExpression(const std::string& label) {
    return reinterpret_cast<Expression*>(makeNode(NodeKind::EXPRESSION, label));
  }
  Statement* makeStatement(const std::string& label) {
    return reinterpret_cast<Statement*>(makeNode(NodeKind::STATEMENT, label));
  }
  // Pass the line without a line feed: log and linesStartingWith add one to each line, and a
  // second would show as an empty line.
  void record(const std::string& line) { lines_.push_back(line); }

  // "float", "in float3", "uniform struct S": the qualifiers and the type of a DeclSpec.
  std::string describe(const DeclSpec& declSpec) const;
  // The name with array dimensions, parameters and binding semantic.
  std::string describe(const Declarator& declarator) const;
  std::string describe(const ExpressionList& list) const;
  std::string spell(const Token& token) const;
  std::string where(SourceLocation location) const;
  std::string nameOf(const IdentifierInfo* name) const;
  // Enters a type name into the Scope, so that the parser classifies it.
  void declareTypeName(Scope* scope, IdentifierInfo* name, Declaration* declaration);

  // Null by default, so code that spells tokens or formats locations must allow for that. It is
  // borrowed, not owned, and must outlive the operations that use it.
  const SourceManager* sourceManager_;
  std::vector<std::string> lines_;
  // A deque, because appending to it leaves existing elements where they are. The parser holds
  // addresses of these nodes; a vector would move them when it grows and leave those pointers
  // dangling. The nodes live as long as this object.
  std::deque<Node> nodes_;
  // Keyed by const void* so that one map serves declarations, expressions and statements alike,
  // and a pointer can be looked up without being dereferenced.
  std::map<const void*, const Node*> known_;
  // Holds addresses, not labels, so two nodes with the same label stay apart.
  std::set<const void*> records_;
  // A set, so adding a name twice changes nothing.
  std::set<std::string> functionNames_;
  std::set<const void*> functionReferences_;
  // Stays 1 until setInitializerResult changes it; clear does not restore it.
  std::uint32_t initializerResult_ = 1;
};

}  // namespace vorna::testing

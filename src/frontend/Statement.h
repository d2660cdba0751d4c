// Statement nodes of the syntax tree: null, declaration, expression and compound
// statements, branches and loops, return, discard, break and continue.
#pragma once

#include <cstdint>

#include "frontend/AstNode.h"
#include "support/Casting.h"
#include "support/SourceLocation.h"

namespace vorna {

// Declares the statement nodes of the syntax tree. A Statement hands its kind to AstNode as a
// byte, and the classof functions read it back to answer type tests. The concrete classes expose
// sub-nodes uniformly through getChildCount and getChildren, while typed getters name the single
// slots. Nodes come from the static create functions, as the concrete constructors are private.
// If, while, do and for nodes can be completed after creation, so code that looks at them early
// must expect null slots.
class AstContext;
class Declaration;
class Expression;

// The attribute word a branch or loop starts with, until the statement actions store the
// pending attribute.
inline constexpr std::uint32_t DEFAULT_STATEMENT_ATTRIBUTE = 2;

// Base of the statement nodes. The kind is narrowed to the one byte AstNode stores, so
// StatementKind values must fit in it, and that byte may be read as a StatementKind only when
// isStatement() holds.
class Statement : public AstNode, public KindCheckedCasts<Statement> {
public:
  static bool classof(const AstNode* node) { return node->isStatement(); }

  StatementKind getKind() const { return static_cast<StatementKind>(kind_); }

protected:
  explicit Statement(StatementKind kind)
      : AstNode(STATEMENT_NODE, static_cast<std::uint8_t>(kind)) {}
};

// Gives a concrete class both forms of classof. The Statement form compares the kind alone; the
// AstNode form asks isStatement() first, because the static_cast is valid only then. Both hide the
// inherited classof, which would otherwise accept any statement as the derived class.
#define STATEMENT_CLASSOF(KIND)                                                         \
  static bool classof(const Statement* s) { return s->getKind() == StatementKind::KIND; } \
  static bool classof(const AstNode* n) {                                                \
    return n->isStatement() && classof(static_cast<const Statement*>(n));                \
  }

// A statement that is one keyword or token: null statement, break, continue.
class SimpleStmt : public Statement {
public:
  SourceLocation getLocation() const override { return location_; }
  std::uint32_t getChildCount() const override { return 0; }
  AstNode* const* getChildren() const override { return nullptr; }

protected:
  SimpleStmt(StatementKind kind, SourceLocation location) : Statement(kind), location_(location) {}
  SourceLocation location_;
};

class NullStmt final : public SimpleStmt {
public:
  STATEMENT_CLASSOF(NULL_STATEMENT)
  static NullStmt* create(AstContext& context, SourceLocation location);

private:
  // Arena::make runs the constructor, which is private so that other code has to go through
  // create.
  friend class Arena;
  explicit NullStmt(SourceLocation location) : SimpleStmt(StatementKind::NULL_STATEMENT, location) {}
};

class BreakStmt final : public SimpleStmt {
public:
  STATEMENT_CLASSOF(BREAK)
  static BreakStmt* create(AstContext& context, SourceLocation location);

private:
  friend class Arena;
  explicit BreakStmt(SourceLocation location) : SimpleStmt(StatementKind::BREAK, location) {}
};

class ContinueStmt final : public SimpleStmt {
public:
  STATEMENT_CLASSOF(CONTINUE)
  static ContinueStmt* create(AstContext& context, SourceLocation location);

private:
  friend class Arena;
  explicit ContinueStmt(SourceLocation location) : SimpleStmt(StatementKind::CONTINUE, location) {}
};

// The declarations of one declaration statement, from the first on through their chain.
class DeclStmt final : public Statement {
public:
  STATEMENT_CLASSOF(DECLARATION)
  // A null declaration is an internal error.
  static DeclStmt* create(AstContext& context, Declaration* first);
  // No location of its own.
  SourceLocation getLocation() const override { return SourceLocation(); }
  // The declarations are not offered as children, so a walk over getChildren does not reach them;
  // start from getFirstDeclaration instead.
  std::uint32_t getChildCount() const override { return 0; }
  AstNode* const* getChildren() const override { return nullptr; }
  Declaration* getFirstDeclaration() const { return first_; }

private:
  friend class Arena;
  explicit DeclStmt(Declaration* first) : Statement(StatementKind::DECLARATION), first_(first) {}
  // Head of the chain, non-null for a node made by create. How many of the following declarations
  // belong to this statement is not stored here; reportUnreferencedLocals takes it from the group
  // position of the first one.
  Declaration* first_;
};

class ExprStmt final : public Statement {
public:
  STATEMENT_CLASSOF(EXPRESSION)
  // A null expression is an internal error.
  static ExprStmt* create(AstContext& context, Expression* expression, SourceLocation location);
  SourceLocation getLocation() const override { return location_; }
  std::uint32_t getChildCount() const override { return 1; }
  AstNode* const* getChildren() const override { return children_; }
  Expression* getExpression() const;

private:
  friend class Arena;
  ExprStmt(Expression* expression, SourceLocation location);
  SourceLocation location_;
  // An array of one, so that getChildren can return it in the same form as the longer child
  // arrays.
  AstNode* children_[1];
};

// The children lie in the same arena block directly in front of the node.
class CompoundStmt final : public Statement {
public:
  STATEMENT_CLASSOF(COMPOUND)
  static CompoundStmt* create(AstContext& context, SourceLocation leftBrace,
                              Statement* const* children, std::uint32_t count,
                              SourceLocation rightBrace, std::uint8_t flag);
  SourceLocation getLocation() const override { return leftBrace_; }
  std::uint32_t getChildCount() const override { return count_; }
  // Null for an empty block. The array has no terminator, so walk it with getChildCount.
  AstNode* const* getChildren() const override;
  // An index at or past getChildCount() is an internal error.
  Statement* getStatement(std::uint32_t index) const;
  SourceLocation getRightBraceLocation() const { return rightBrace_; }
  // The creator's flag (a statement of the block was rejected).
  std::uint8_t getCreatorFlag() const { return creatorFlag_; }

private:
  friend class Arena;
  // Stores only the count, because create has already written the child pointers in front of the
  // address where this runs. A non-empty block constructed any other way would make getChildren
  // read memory that is not its own.
  CompoundStmt(std::uint32_t count, SourceLocation leftBrace, SourceLocation rightBrace,
               std::uint8_t flag)
      : Statement(StatementKind::COMPOUND),
        count_(count),
        leftBrace_(leftBrace),
        rightBrace_(rightBrace),
        creatorFlag_(flag) {}
  // Also the distance, in pointers, from the node back to its first child, so it must keep its
  // value after construction.
  std::uint32_t count_;
  SourceLocation leftBrace_;
  SourceLocation rightBrace_;
  std::uint8_t creatorFlag_;
};

// An if statement whose branches can follow its creation: makeIfStatement makes it with the
// condition alone, and setIfBranches adds the rest.
class IfStmt final : public Statement {
public:
  STATEMENT_CLASSOF(IF)
  static IfStmt* create(AstContext& context, SourceLocation ifLocation, Expression* condition,
                        Statement* thenStatement, SourceLocation elseLocation,
                        Statement* elseStatement);
  SourceLocation getLocation() const override { return ifLocation_; }
  // Condition and then statement, and the else statement when there is one.
  std::uint32_t getChildCount() const override { return children_[2] ? 3 : 2; }
  // Until setBranches has run, the then slot can be null although getChildCount already gives 2.
  AstNode* const* getChildren() const override { return children_; }

  Expression* getCondition() const;
  Statement* getThen() const;
  Statement* getElse() const;
  // A default location until one is supplied; whether there is an else branch is decided by
  // getElse, not by this.
  SourceLocation getElseLocation() const { return elseLocation_; }
  void setBranches(Statement* thenStatement, SourceLocation elseLocation, Statement* elseStatement);

  std::uint32_t getAttribute() const { return attribute_; }
  void setAttribute(std::uint32_t attribute) { attribute_ = attribute; }

private:
  friend class Arena;
  IfStmt(SourceLocation ifLocation, Expression* condition, Statement* thenStatement,
         SourceLocation elseLocation, Statement* elseStatement);
  SourceLocation ifLocation_;
  SourceLocation elseLocation_;
  // Slot 0 is the condition, 1 the then statement and 2 the else statement; the getters cast by
  // these positions.
  AstNode* children_[3];
  // makeIfStatement replaces this with the result of takeBranchAttribute.
  std::uint32_t attribute_ = DEFAULT_STATEMENT_ATTRIBUTE;
};

// While and do loops: a condition, then the body.
class LoopStmt : public Statement {
public:
  // Accepts both kinds, so code can handle a while or do loop through LoopStmt. A ForStmt does not
  // pass, as it derives from Statement directly.
  static bool classof(const Statement* s) {
    return s->getKind() == StatementKind::WHILE || s->getKind() == StatementKind::DO;
  }
  static bool classof(const AstNode* n) {
    return n->isStatement() && classof(static_cast<const Statement*>(n));
  }

  // Fits the while loop, which begins at this keyword; DoStmt overrides it, since its node begins
  // at the do.
  SourceLocation getLocation() const override { return whileLocation_; }
  // Stays 2 even while slots are null: a new while loop lacks its body, and a new do loop lacks
  // both condition and body. A walker over an unfinished loop must test each child.
  std::uint32_t getChildCount() const override { return 2; }
  AstNode* const* getChildren() const override { return children_; }

  Expression* getCondition() const;
  Statement* getBody() const;
  void setBody(Statement* body) { children_[1] = body; }
  SourceLocation getWhileLocation() const { return whileLocation_; }

  std::uint32_t getAttribute() const { return attribute_; }
  void setAttribute(std::uint32_t attribute) { attribute_ = attribute; }

protected:
  LoopStmt(StatementKind kind, SourceLocation whileLocation, Expression* condition);

  std::uint32_t attribute_ = DEFAULT_STATEMENT_ATTRIBUTE;
  // Protected rather than private because DoStmt stores it later through its own setter.
  SourceLocation whileLocation_;
  AstNode* children_[2];
};

class WhileStmt final : public LoopStmt {
public:
  STATEMENT_CLASSOF(WHILE)
  // The body is set later.
  static WhileStmt* create(AstContext& context, SourceLocation whileLocation,
                           Expression* condition);

private:
  friend class Arena;
  WhileStmt(SourceLocation whileLocation, Expression* condition)
      : LoopStmt(StatementKind::WHILE, whileLocation, condition) {}
};

// The loop that is made before its condition is known: makeDoStatement creates it empty, and
// finishDoStatement fills it through the setters once the condition has been accepted.
class DoStmt final : public LoopStmt {
public:
  STATEMENT_CLASSOF(DO)
  // Condition, body and the later locations are set when the statement is finished.
  static DoStmt* create(AstContext& context, SourceLocation doLocation);
  SourceLocation getLocation() const override { return doLocation_; }
  SourceLocation getDoLocation() const { return doLocation_; }
  SourceLocation getEndLocation() const { return endLocation_; }
  // Only the do loop has this setter, as a while loop receives its condition in the constructor.
  void setCondition(Expression* condition);
  void setWhileLocation(SourceLocation location) { whileLocation_ = location; }
  void setEndLocation(SourceLocation location) { endLocation_ = location; }

private:
  friend class Arena;
  // The default location and the null condition hold the places of what finishDoStatement
  // supplies.
  explicit DoStmt(SourceLocation doLocation)
      : LoopStmt(StatementKind::DO, SourceLocation(), nullptr), doLocation_(doLocation) {}
  SourceLocation doLocation_;
  SourceLocation endLocation_;
};

// The meanings of its four locations are the creator's; the first is the node's location.
class ForStmt final : public Statement {
public:
  STATEMENT_CLASSOF(FOR)
  static constexpr std::uint32_t LOCATION_COUNT = 4;
  // The body is set later.
  static ForStmt* create(AstContext& context, const SourceLocation (&locations)[LOCATION_COUNT],
                         Statement* initializer, Statement* condition, Expression* increment);
  SourceLocation getLocation() const override { return locations_[0]; }
  // The index must be below LOCATION_COUNT. makeForStatement fills 0 to 2 and leaves 3 a default
  // location.
  SourceLocation getForLocation(std::uint32_t index) const { return locations_[index]; }
  // Fixed at 4, so an absent clause appears as a null entry rather than shifting the later ones:
  // the body is at index 3 in every for loop.
  std::uint32_t getChildCount() const override { return 4; }
  AstNode* const* getChildren() const override { return children_; }

  Statement* getInitializer() const;
  // A Statement, not an Expression, so that it need not be an ExprStmt; makeForStatement converts
  // it to bool only when it is one.
  Statement* getCondition() const;
  Expression* getIncrement() const;
  Statement* getBody() const;
  void setBody(Statement* body);

  std::uint32_t getAttribute() const { return attribute_; }
  void setAttribute(std::uint32_t attribute) { attribute_ = attribute; }

private:
  friend class Arena;
  ForStmt(const SourceLocation (&locations)[LOCATION_COUNT], Statement* initializer,
          Statement* condition, Expression* increment);
  std::uint32_t attribute_ = DEFAULT_STATEMENT_ATTRIBUTE;
  SourceLocation locations_[LOCATION_COUNT];
  // Slot 0 is the initializer, 1 the condition, 2 the increment and 3 the body.
  AstNode* children_[4];
};

class ReturnStmt final : public Statement {
public:
  STATEMENT_CLASSOF(RETURN)
  static ReturnStmt* create(AstContext& context, Declaration* function, SourceLocation first,
                            SourceLocation second, Expression* value);
  // The second location.
  SourceLocation getLocation() const override { return second_; }
  // makeReturnStatement passes the start location here and the end location as the second, so
  // getLocation of such a node gives the end.
  SourceLocation getFirstLocation() const { return first_; }
  std::uint32_t getChildCount() const override { return children_[0] ? 1 : 0; }
  // Null goes together with a child count of 0, so the empty slot is not handed out as a child.
  AstNode* const* getChildren() const override { return children_[0] ? children_ : nullptr; }
  Declaration* getFunction() const { return function_; }
  // Null for a return without a value.
  Expression* getValue() const;

private:
  friend class Arena;
  ReturnStmt(Declaration* function, SourceLocation first, SourceLocation second, Expression* value);
  // The function this statement returns from, which makeReturnStatement takes from
  // getCurrentFunction.
  Declaration* function_;
  SourceLocation first_;
  SourceLocation second_;
  AstNode* children_[1];
};

// A discard with an optional condition. makeDiscardStatement converts that condition to bool or a
// bool vector before it creates the node.
class DiscardStmt final : public Statement {
public:
  STATEMENT_CLASSOF(DISCARD)
  static DiscardStmt* create(AstContext& context, SourceLocation location, Expression* condition,
                             std::uint32_t word, SourceLocation secondLocation);
  SourceLocation getLocation() const override { return location_; }
  SourceLocation getSecondLocation() const { return secondLocation_; }
  std::uint32_t getChildCount() const override { return children_[0] ? 1 : 0; }
  AstNode* const* getChildren() const override { return children_[0] ? children_ : nullptr; }
  // Null for an unconditional discard.
  Expression* getCondition() const;
  // The creator's word.
  std::uint32_t getCreatorWord() const { return word_; }

private:
  friend class Arena;
  DiscardStmt(SourceLocation location, Expression* condition, std::uint32_t word,
              SourceLocation secondLocation);
  SourceLocation location_;
  AstNode* children_[1];
  // Kept and returned unchanged; makeDiscardStatement passes 0.
  std::uint32_t word_;
  SourceLocation secondLocation_;
};

#undef STATEMENT_CLASSOF

}  // namespace vorna

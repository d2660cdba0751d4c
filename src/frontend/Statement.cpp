// Statement nodes: creation with their checks and the children of each kind.
#include "frontend/Statement.h"

#include "frontend/AstContext.h"
#include "frontend/Expression.h"

namespace vorna {

// Builds the statement nodes in the arena of the AstContext and gives typed access to their
// children. The create functions forward to private constructors, except that of CompoundStmt,
// which lays out its own memory block. Children are kept as plain AstNode pointers and the getters
// cast them back by position, so the slot order in the constructors and the casts in the getters
// must change together. Loops and branches can start with empty slots that setters fill later.
// Apart from this, getStatementKindName expands StatementKinds.def into a switch that yields class
// names.
const char* getStatementKindName(StatementKind kind) {
  switch (kind) {
#define STATEMENT_KIND(NAME, VALUE, CLASS) \
  case StatementKind::NAME:                \
    return #CLASS;
#include "frontend/StatementKinds.def"
  }
  // Reached only for a value that StatementKinds.def does not list, so a caller with such a kind
  // gets null.
  return nullptr;
}

namespace {

// The cast is unchecked: the slot alone decides the type. A null child comes out as null, which
// optional parts such as an else branch or a return value rely on.
Expression* asExpression(AstNode* node) { return static_cast<Expression*>(node); }
Statement* asStatement(AstNode* node) { return static_cast<Statement*>(node); }

}  // namespace

NullStmt* NullStmt::create(AstContext& context, SourceLocation location) {
  return context.getArena().make<NullStmt>(location);
}

BreakStmt* BreakStmt::create(AstContext& context, SourceLocation location) {
  return context.getArena().make<BreakStmt>(location);
}

ContinueStmt* ContinueStmt::create(AstContext& context, SourceLocation location) {
  return context.getArena().make<ContinueStmt>(location);
}

DeclStmt* DeclStmt::create(AstContext& context, Declaration* first) {
  checkInternal(first != nullptr);
  return context.getArena().make<DeclStmt>(first);
}

ExprStmt::ExprStmt(Expression* expression, SourceLocation location)
    : Statement(StatementKind::EXPRESSION), location_(location), children_{expression} {}

ExprStmt* ExprStmt::create(AstContext& context, Expression* expression, SourceLocation location) {
  checkInternal(expression != nullptr);
  return context.getArena().make<ExprStmt>(expression, location);
}

Expression* ExprStmt::getExpression() const { return asExpression(children_[0]); }

CompoundStmt* CompoundStmt::create(AstContext& context, SourceLocation leftBrace,
                                   Statement* const* children, std::uint32_t count,
                                   SourceLocation rightBrace, std::uint8_t flag) {
  // The node starts right behind the last child pointer, so its alignment must also suit a
  // pointer; otherwise the slots in front of it would be misaligned.
  static_assert(alignof(CompoundStmt) <= 8 && alignof(CompoundStmt) >= alignof(AstNode*));
  checkInternal(count == 0 || children != nullptr);
  const std::size_t prefix = count * sizeof(AstNode*);
  // Bytes placed before the slots so that the node lands on its own alignment. With 8-byte
  // alignment and 4-byte pointers, three children take 12 bytes, 12 % 8 is 4 and the padding is 4,
  // which puts the node at offset 16. The outer % turns a full 8 into 0 when the prefix already
  // fits.
  const std::size_t padding =
      (alignof(CompoundStmt) - prefix % alignof(CompoundStmt)) % alignof(CompoundStmt);
  auto* block = static_cast<char*>(context.getArena().allocateAligned(
      padding + prefix + sizeof(CompoundStmt), alignof(CompoundStmt)));
  char* nodeAddress = block + padding + prefix;
  // Counting back from the node puts the last child next to it, which is where getChildren looks
  // from `this`; the padding stays at the very front.
  auto* slots = reinterpret_cast<AstNode**>(nodeAddress) - count;
  for (std::uint32_t i = 0; i < count; ++i) slots[i] = children[i];
  // Placement new, because padding, slots and node share the one raw block taken from the arena.
  return ::new (nodeAddress) CompoundStmt(count, leftBrace, rightBrace, flag);
}

AstNode* const* CompoundStmt::getChildren() const {
  // The slots are found by address alone: with count_ at 3, the first child lies three pointers
  // before `this`. This holds only for a node built by create, and a copy of the node elsewhere
  // would lose its children.
  return count_ != 0 ? reinterpret_cast<AstNode* const*>(this) - count_ : nullptr;
}

Statement* CompoundStmt::getStatement(std::uint32_t index) const {
  // This also covers the empty block, where getChildren gives null and no index can be below 0.
  checkInternal(index < count_);
  return asStatement(getChildren()[index]);
}

IfStmt::IfStmt(SourceLocation ifLocation, Expression* condition, Statement* thenStatement,
               SourceLocation elseLocation, Statement* elseStatement)
    : Statement(StatementKind::IF),
      ifLocation_(ifLocation),
      elseLocation_(elseLocation),
      children_{condition, thenStatement, elseStatement} {}

IfStmt* IfStmt::create(AstContext& context, SourceLocation ifLocation, Expression* condition,
                       Statement* thenStatement, SourceLocation elseLocation,
                       Statement* elseStatement) {
  return context.getArena().make<IfStmt>(ifLocation, condition, thenStatement, elseLocation,
                                         elseStatement);
}

Expression* IfStmt::getCondition() const { return asExpression(children_[0]); }
Statement* IfStmt::getThen() const { return asStatement(children_[1]); }
Statement* IfStmt::getElse() const { return asStatement(children_[2]); }

// Replaces both branches and keeps the condition. A null else statement makes getChildCount give
// 2, a non-null one 3.
void IfStmt::setBranches(Statement* thenStatement, SourceLocation elseLocation,
                         Statement* elseStatement) {
  children_[1] = thenStatement;
  elseLocation_ = elseLocation;
  children_[2] = elseStatement;
}

// The body slot starts null and is filled by setBody, since the loop node is made before its body
// is attached.
LoopStmt::LoopStmt(StatementKind kind, SourceLocation whileLocation, Expression* condition)
    : Statement(kind), whileLocation_(whileLocation), children_{condition, nullptr} {}

Expression* LoopStmt::getCondition() const { return asExpression(children_[0]); }
Statement* LoopStmt::getBody() const { return asStatement(children_[1]); }

WhileStmt* WhileStmt::create(AstContext& context, SourceLocation whileLocation,
                             Expression* condition) {
  return context.getArena().make<WhileStmt>(whileLocation, condition);
}

DoStmt* DoStmt::create(AstContext& context, SourceLocation doLocation) {
  return context.getArena().make<DoStmt>(doLocation);
}

void DoStmt::setCondition(Expression* condition) { children_[0] = condition; }

// The parameter is a reference to an array of exactly four, so the compiler rejects a shorter one
// and all four elements can be copied. The body slot stays null until setBody.
ForStmt::ForStmt(const SourceLocation (&locations)[LOCATION_COUNT], Statement* initializer,
                 Statement* condition, Expression* increment)
    : Statement(StatementKind::FOR),
      locations_{locations[0], locations[1], locations[2], locations[3]},
      children_{initializer, condition, increment, nullptr} {}

ForStmt* ForStmt::create(AstContext& context, const SourceLocation (&locations)[LOCATION_COUNT],
                         Statement* initializer, Statement* condition, Expression* increment) {
  return context.getArena().make<ForStmt>(locations, initializer, condition, increment);
}

Statement* ForStmt::getInitializer() const { return asStatement(children_[0]); }
Statement* ForStmt::getCondition() const { return asStatement(children_[1]); }
Expression* ForStmt::getIncrement() const { return asExpression(children_[2]); }
Statement* ForStmt::getBody() const { return asStatement(children_[3]); }
void ForStmt::setBody(Statement* body) { children_[3] = body; }

// A null value is kept as a null slot, from which getChildCount works out that there is no child.
ReturnStmt::ReturnStmt(Declaration* function, SourceLocation first, SourceLocation second,
                       Expression* value)
    : Statement(StatementKind::RETURN),
      function_(function),
      first_(first),
      second_(second),
      children_{value} {}

ReturnStmt* ReturnStmt::create(AstContext& context, Declaration* function, SourceLocation first,
                               SourceLocation second, Expression* value) {
  return context.getArena().make<ReturnStmt>(function, first, second, value);
}

Expression* ReturnStmt::getValue() const { return asExpression(children_[0]); }

DiscardStmt::DiscardStmt(SourceLocation location, Expression* condition, std::uint32_t word,
                         SourceLocation secondLocation)
    : Statement(StatementKind::DISCARD),
      location_(location),
      children_{condition},
      word_(word),
      secondLocation_(secondLocation) {}

DiscardStmt* DiscardStmt::create(AstContext& context, SourceLocation location,
                                 Expression* condition, std::uint32_t word,
                                 SourceLocation secondLocation) {
  return context.getArena().make<DiscardStmt>(location, condition, word, secondLocation);
}

Expression* DiscardStmt::getCondition() const { return asExpression(children_[0]); }

}  // namespace vorna

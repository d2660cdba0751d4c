// Expression nodes of the syntax tree: names and references, literals, operators, member
// access and swizzles, casts, sub-scripts, argument lists (initializer lists, constructors,
// calls) and sampler_state blocks.
#pragma once

#include <cstdint>

#include "frontend/AstNode.h"
#include "support/Casting.h"
#include "support/NumericConstants.h"
#include "support/SourceLocation.h"

namespace vorna {

// Models expressions as a class hierarchy whose concrete class is told by a one-byte kind kept in
// the base node, with `classof` as the test to make before casting down. A static `create` taking
// the context makes each concrete node, since the constructors are private. Children are stored in
// one of three ways: leaves have none, fixed-arity nodes hold an inline array, and argument lists
// keep theirs in memory in front of the node. Walkers need not know which, because `getChildCount`
// and `getChildren` hide the difference. Declarations, the object of a call and other side data
// are not children, so code that needs them has to ask the concrete class.
class AstContext;
class AstType;
class Declaration;
class IdentifierInfo;
class SourceManager;
class TokenRangeResolver;

class Expression : public AstNode, public KindCheckedCasts<Expression> {
public:
  // Accepts an expression of whatever kind. Concrete classes declare their own pair of `classof`
  // overloads, which hide this one; a new class that omitted them would inherit this test and
  // match every expression.
  static bool classof(const AstNode* node) { return node->isExpression(); }

  // `kind_` is a plain byte in the base node. The cast back is valid because the constructor below
  // stored an `ExpressionKind` there; for a node that is not an expression the byte has no such
  // meaning.
  ExpressionKind getKind() const { return static_cast<ExpressionKind>(kind_); }
  AstType* getType() const { return type_; }
  // Replaces the type in place. Code that reads `getType` afterwards sees the new type, but copies
  // taken earlier, such as the argument types recorded by an argument list, stay as they were.
  void setType(AstType* type) { type_ = type; }
  // Set by the operator checks on an operand that gets converted.
  bool isImplicitlyConverted() const { return implicitlyConverted_ != 0; }
  void setImplicitlyConverted(bool flag) { implicitlyConverted_ = flag; }

  // The source text the expression covers, for diagnostics. Pieces are moved up their
  // macro expansions to the anchor's line (the expression's own location when none).
  SourceRange getSourceRange(const SourceManager& sources, TokenRangeResolver& resolver,
                             const SourceLocation* anchor = nullptr) const;

protected:
  // The kind is narrowed to 8 bits, so enumerators of `ExpressionKind` must stay within 0 to 255;
  // a larger one would wrap and come back from `getKind` as a different kind.
  Expression(ExpressionKind kind, AstType* type)
      : AstNode(EXPRESSION_NODE, static_cast<std::uint8_t>(kind)), type_(type) {}

  std::uint8_t implicitlyConverted_ = 0;
  // Has no default initializer, unlike the flag above it, and relies on the constructor to set it.
  // The node only refers to the type; nothing here frees it.
  AstType* type_;
};

// Generates both tests for a class that matches exactly one kind. The `AstNode` overload must
// check `isExpression` before the kind byte is read as an `ExpressionKind`. Its inner call passes
// a `const Expression*`, which picks the first overload as the exact match, so it does not call
// itself again. The macro is undefined at the end of the header.
#define EXPRESSION_CLASSOF(KIND)                                                          \
  static bool classof(const Expression* e) { return e->getKind() == ExpressionKind::KIND; } \
  static bool classof(const AstNode* n) {                                                  \
    return n->isExpression() && classof(static_cast<const Expression*>(n));                \
  }

// Leaves without children whose location is their only token.
class LeafExpr : public Expression {
public:
  SourceLocation getLocation() const override { return location_; }
  std::uint32_t getChildCount() const override { return 0; }
  // Null goes together with a count of 0, so walkers should loop on the count and not test or
  // dereference the pointer first.
  AstNode* const* getChildren() const override { return nullptr; }

protected:
  LeafExpr(ExpressionKind kind, AstType* type, SourceLocation location)
      : Expression(kind, type), location_(location) {}
  SourceLocation location_;
};

// An identifier not resolved to a declaration (state assignments and annotations).
class NameExpr final : public LeafExpr {
public:
  EXPRESSION_CLASSOF(NAME)
  // A null identifier is an internal error; the type is int.
  static NameExpr* create(AstContext& context, IdentifierInfo* identifier,
                          SourceLocation location);
  IdentifierInfo* getIdentifier() const { return identifier_; }

private:
  // The constructor is private, so Arena needs this friendship to construct the node. Other code
  // has to go through `create`. The same pattern repeats in the concrete classes below.
  friend class Arena;
  NameExpr(AstType* type, IdentifierInfo* identifier, SourceLocation location)
      : LeafExpr(ExpressionKind::NAME, type, location), identifier_(identifier) {}
  IdentifierInfo* identifier_;
};

// A reference to a declaration; typed by the declared type with typedef names stripped.
class DeclRefExpr final : public LeafExpr {
public:
  EXPRESSION_CLASSOF(DECL_REF)
  static DeclRefExpr* create(AstContext& context, Declaration* declaration,
                             SourceLocation location);
  // Reached only through this getter: the declaration is not a child, so a walk over children
  // stops at the reference and does not enter what it names.
  Declaration* getDeclaration() const { return declaration_; }

private:
  friend class Arena;
  DeclRefExpr(AstType* type, Declaration* declaration, SourceLocation location)
      : LeafExpr(ExpressionKind::DECL_REF, type, location), declaration_(declaration) {}
  Declaration* declaration_;
};

// Names a function or a built-in set; typed by the function-reference type.
class FunctionRefExpr final : public LeafExpr {
public:
  EXPRESSION_CLASSOF(FUNCTION_REF)
  // A null declaration is an internal error.
  static FunctionRefExpr* create(AstContext& context, Declaration* declaration,
                                 SourceLocation location);
  Declaration* getDeclaration() const { return declaration_; }

private:
  friend class Arena;
  // Takes the same arguments as the constructor of `DeclRefExpr`; the separate kind is what lets
  // code tell a function name from a reference to some other declaration without looking at the
  // declaration.
  FunctionRefExpr(AstType* type, Declaration* declaration, SourceLocation location)
      : LeafExpr(ExpressionKind::FUNCTION_REF, type, location), declaration_(declaration) {}
  Declaration* declaration_;
};

// The value is held as a 32-bit number whatever the literal's type is. That type comes from the
// caller of `create` and is not worked out from the value by the constructor.
class CharLiteralExpr final : public LeafExpr {
public:
  EXPRESSION_CLASSOF(CHAR_LITERAL)
  static CharLiteralExpr* create(AstContext& context, std::uint32_t value,
                                 SourceLocation location, AstType* type);
  std::uint32_t getValue() const { return value_; }

private:
  friend class Arena;
  CharLiteralExpr(AstType* type, SourceLocation location, std::uint32_t value)
      : LeafExpr(ExpressionKind::CHAR_LITERAL, type, location), value_(value) {}
  std::uint32_t value_;
};

class StringLiteralExpr final : public LeafExpr {
public:
  EXPRESSION_CLASSOF(STRING_LITERAL)
  // Copies the text into the arena with a NUL.
  static StringLiteralExpr* create(AstContext& context, const char* text, std::uint32_t length,
                                   SourceLocation location, AstType* type);
  // The node keeps the pointer but not the length given to `create`, so readers find the end by
  // the terminating NUL. Text with a NUL inside would appear to end there.
  const char* getText() const { return text_; }

private:
  friend class Arena;
  StringLiteralExpr(AstType* type, SourceLocation location, const char* text)
      : LeafExpr(ExpressionKind::STRING_LITERAL, type, location), text_(text) {}
  // Points at the arena copy and not at the caller's buffer, so that buffer may go away after
  // `create`, while this text lasts as long as the arena does.
  const char* text_;
};

// The value is a 32-bit number, not a `bool`, and the constructor stores it as given. Testing it
// against zero is more robust than comparing it with 1.
class BoolLiteralExpr final : public LeafExpr {
public:
  EXPRESSION_CLASSOF(BOOL_LITERAL)
  static BoolLiteralExpr* create(AstContext& context, std::uint32_t value,
                                 SourceLocation location, AstType* type);
  std::uint32_t getValue() const { return value_; }

private:
  friend class Arena;
  BoolLiteralExpr(AstType* type, SourceLocation location, std::uint32_t value)
      : LeafExpr(ExpressionKind::BOOL_LITERAL, type, location), value_(value) {}
  std::uint32_t value_;
};

class IntLiteralExpr final : public LeafExpr {
public:
  EXPRESSION_CLASSOF(INT_LITERAL)
  static IntLiteralExpr* create(AstContext& context, const IntegerConstant& value,
                                SourceLocation location, AstType* type, bool hasSuffix);
  // Refers to the constant inside the node, so the reference must not outlive the node's arena.
  const IntegerConstant& getValue() const { return value_; }
  bool hasSuffix() const { return hasSuffix_ != 0; }

private:
  friend class Arena;
  // The initializers follow the order in which the members are declared, flag first. C++
  // initializes in declaration order whatever is written here, so reordering the fields means
  // reordering this list too.
  IntLiteralExpr(AstType* type, SourceLocation location, const IntegerConstant& value,
                 bool hasSuffix)
      : LeafExpr(ExpressionKind::INT_LITERAL, type, location),
        hasSuffix_(hasSuffix),
        value_(value) {}
  std::uint8_t hasSuffix_;
  IntegerConstant value_;
};

// Laid out like the integer literal but holding a `FloatConstant`. The two have separate kinds and
// no shared literal base, so code that handles numeric literals must test for both.
class FloatLiteralExpr final : public LeafExpr {
public:
  EXPRESSION_CLASSOF(FLOAT_LITERAL)
  static FloatLiteralExpr* create(AstContext& context, const FloatConstant& value,
                                  SourceLocation location, AstType* type, bool hasSuffix);
  const FloatConstant& getValue() const { return value_; }
  bool hasSuffix() const { return hasSuffix_ != 0; }

private:
  friend class Arena;
  FloatLiteralExpr(AstType* type, SourceLocation location, const FloatConstant& value,
                   bool hasSuffix)
      : LeafExpr(ExpressionKind::FLOAT_LITERAL, type, location),
        hasSuffix_(hasSuffix),
        value_(value) {}
  std::uint8_t hasSuffix_;
  FloatConstant value_;
};

// Nodes with a fixed number of children, kept in one array.
template <std::uint32_t N>
class FixedChildrenExpr : public Expression {
public:
  std::uint32_t getChildCount() const override { return N; }
  // Returns the inline array itself, so slots are in the order the concrete class gives them,
  // which its named getters show: for a binary node, slot 0 is the left operand and slot 1 the
  // right.
  AstNode* const* getChildren() const override { return children_; }

protected:
  // Passes on only kind and type. The slots start out null, and it is up to the derived
  // constructor to fill them.
  FixedChildrenExpr(ExpressionKind kind, AstType* type) : Expression(kind, type) {}
  // The downcast is unchecked and relies on derived classes putting only expressions into the
  // slots. The index is not checked either and must be below `N`.
  Expression* child(std::uint32_t index) const { return static_cast<Expression*>(children_[index]); }
  // Declared as `AstNode*` rather than `Expression*` so that `getChildren` can return the array as
  // it is; an array of `Expression*` does not convert to `AstNode* const*`.
  AstNode* children_[N] = {};
};

// Parentheses stay in the tree as a node of their own. Code that looks for a particular kind of
// operand must step through `getInner` first: for `(x)` it meets this node before the reference to
// `x`.
class ParenExpr final : public FixedChildrenExpr<1> {
public:
  EXPRESSION_CLASSOF(PAREN)
  static ParenExpr* create(AstContext& context, AstType* type, SourceLocation leftParen,
                           Expression* inner, SourceLocation rightParen);
  SourceLocation getLocation() const override { return leftParen_; }
  SourceLocation getRightParenLocation() const { return rightParen_; }
  Expression* getInner() const { return child(0); }

private:
  friend class Arena;
  ParenExpr(AstType* type, SourceLocation leftParen, Expression* inner, SourceLocation rightParen);
  SourceLocation leftParen_;
  SourceLocation rightParen_;
};

class UnaryExpr final : public FixedChildrenExpr<1> {
public:
  EXPRESSION_CLASSOF(UNARY)
  // Type, operand and operator are required; postfix only for "++" and "--".
  static UnaryExpr* create(AstContext& context, AstType* type, UnaryOperator op,
                           SourceLocation location, Expression* operand, bool postfix);
  SourceLocation getLocation() const override { return location_; }
  UnaryOperator getOperator() const { return op_; }
  // True for `i++`, false for `++i`, and false as well for operators without a postfix form, such
  // as unary minus.
  bool isPostfix() const { return postfix_ != 0; }
  Expression* getOperand() const { return child(0); }

private:
  friend class Arena;
  UnaryExpr(AstType* type, UnaryOperator op, SourceLocation location, Expression* operand,
            bool postfix);
  UnaryOperator op_;
  std::uint8_t postfix_;
  SourceLocation location_;
};

class BinaryExpr final : public FixedChildrenExpr<2> {
public:
  EXPRESSION_CLASSOF(BINARY)
  // The result type, operator and both operands are required. The computation type is
  // the type the operands are converted to.
  static BinaryExpr* create(AstContext& context, AstType* resultType, AstType* computationType,
                            BinaryOperator op, SourceLocation location, Expression* left,
                            Expression* right);
  SourceLocation getLocation() const override { return location_; }
  BinaryOperator getOperator() const { return op_; }
  // Can differ from `getType`: when an int is compared with a float, the operands may be converted
  // to float while the result is a bool. `create` does not list this type among its required
  // arguments, so do not assume it is non-null.
  AstType* getComputationType() const { return computationType_; }
  Expression* getLeft() const { return child(0); }
  Expression* getRight() const { return child(1); }

private:
  friend class Arena;
  BinaryExpr(AstType* resultType, AstType* computationType, BinaryOperator op,
             SourceLocation location, Expression* left, Expression* right);
  BinaryOperator op_;
  AstType* computationType_;
  SourceLocation location_;
};

class ConditionalExpr final : public FixedChildrenExpr<3> {
public:
  EXPRESSION_CLASSOF(CONDITIONAL)
  static ConditionalExpr* create(AstContext& context, AstType* type, Expression* condition,
                                 SourceLocation questionLocation, Expression* trueValue,
                                 SourceLocation colonLocation, Expression* falseValue);
  // The question mark stands for the whole expression, so this location lies after the condition.
  // Use `getSourceRange` where a diagnostic has to cover all three operands.
  SourceLocation getLocation() const override { return questionLocation_; }
  SourceLocation getColonLocation() const { return colonLocation_; }
  // Condition, true value and false value take slots 0, 1 and 2, the order in which they are
  // written, so a walk over the children meets the condition first.
  Expression* getCondition() const { return child(0); }
  Expression* getTrueValue() const { return child(1); }
  Expression* getFalseValue() const { return child(2); }

private:
  friend class Arena;
  ConditionalExpr(AstType* type, Expression* condition, SourceLocation questionLocation,
                  Expression* trueValue, SourceLocation colonLocation, Expression* falseValue);
  SourceLocation questionLocation_;
  SourceLocation colonLocation_;
};

// Only the base is a child; the member is a plain link to its declaration. For `a.b.c` the outer
// node names `c` and its base is the node for `a.b`, so following `getBase` goes from right to
// left through the source.
class MemberExpr final : public FixedChildrenExpr<1> {
public:
  EXPRESSION_CLASSOF(MEMBER)
  static MemberExpr* create(AstContext& context, AstType* memberType, Expression* base,
                            SourceLocation dotLocation, SourceLocation nameLocation,
                            Declaration* member);
  SourceLocation getLocation() const override { return dotLocation_; }
  SourceLocation getNameLocation() const { return nameLocation_; }
  Expression* getBase() const { return child(0); }
  Declaration* getMember() const { return member_; }

private:
  friend class Arena;
  MemberExpr(AstType* memberType, Expression* base, SourceLocation dotLocation,
             SourceLocation nameLocation, Declaration* member);
  SourceLocation dotLocation_;
  SourceLocation nameLocation_;
  Declaration* member_;
};

class SwizzleExpr final : public FixedChildrenExpr<1> {
public:
  EXPRESSION_CLASSOF(SWIZZLE)
  static constexpr std::uint8_t NO_COMPONENT = 255;

  // Selectors past the last component hold NO_COMPONENT; the node starts not writable.
  static SwizzleExpr* create(AstContext& context, AstType* type, SourceLocation location,
                             const std::uint8_t (&selectors)[4], SourceLocation secondLocation,
                             Expression* base, std::uint8_t matrixSelection);
  // Returns the second location, not the field called `location_`, which is read through
  // `getFirstLocation`. Mixing up the two moves diagnostics without any compile error.
  SourceLocation getLocation() const override { return secondLocation_; }
  SourceLocation getFirstLocation() const { return location_; }
  Expression* getBase() const { return child(0); }
  // The index must be 0 to 3 and is not checked. Used selectors come first, so a two-component
  // swizzle has them at 0 and 1 and returns 255 for 2 and 3.
  std::uint8_t getSelector(std::uint32_t index) const { return selectors_[index]; }
  std::uint32_t getComponentCount() const;
  // 0 for vector selections.
  std::uint8_t getMatrixSelection() const { return matrixSelection_; }

  // No component is selected twice.
  bool hasDistinctComponents() const;
  // Distinct components are needed for this, though they do not turn it on by themselves. `v.xy`
  // can qualify; `v.xx` cannot, since a write would send two values to one component.
  bool isWritable() const { return writable_ != 0; }
  // A writable swizzle must have distinct components (internal error otherwise).
  void setWritable(bool flag);

private:
  friend class Arena;
  // Taking the selectors as a reference to an array of four makes the compiler reject shorter
  // arrays, so the unused slots must be filled in by the caller.
  SwizzleExpr(AstType* type, SourceLocation location, const std::uint8_t (&selectors)[4],
              SourceLocation secondLocation, Expression* base, std::uint8_t matrixSelection);
  std::uint8_t selectors_[4];
  SourceLocation location_;
  SourceLocation secondLocation_;
  std::uint8_t matrixSelection_;
  std::uint8_t writable_ = 0;
};

// The stored code of a built-in member: the member code + 1 (1 = "length").
inline std::uint32_t encodeBuiltinMemberCode(std::uint32_t code) { return code + 1; }

class BuiltinMemberExpr final : public FixedChildrenExpr<1> {
public:
  EXPRESSION_CLASSOF(BUILTIN_MEMBER)
  static constexpr std::uint32_t LENGTH = 1;

  // The base's type (typedef names stripped) must be a scalar, vector, matrix or array.
  static BuiltinMemberExpr* create(AstContext& context, std::uint32_t encodedMember,
                                   AstType* type, SourceLocation location,
                                   SourceLocation nameLocation, Expression* base);
  SourceLocation getLocation() const override { return location_; }
  SourceLocation getNameLocation() const { return nameLocation_; }
  // This is the encoded form, one higher than the member code: code 0 is stored as 1, which equals
  // `LENGTH`. Compare it with `LENGTH` or with a result of `encodeBuiltinMemberCode`, not with a
  // raw code.
  std::uint32_t getEncodedMember() const { return encodedMember_; }
  Expression* getBase() const { return child(0); }

private:
  friend class Arena;
  // The parameters put `location` before `nameLocation`, while the fields are declared the other
  // way round. Both have the same type, so the compiler will not notice a swap.
  BuiltinMemberExpr(std::uint32_t encodedMember, AstType* type, SourceLocation location,
                    SourceLocation nameLocation, Expression* base);
  std::uint32_t encodedMember_;
  SourceLocation nameLocation_;
  SourceLocation location_;
};

// A C-style cast; the meanings of its locations are the creator's.
class CastExpr final : public FixedChildrenExpr<1> {
public:
  EXPRESSION_CLASSOF(CAST)
  static CastExpr* create(AstContext& context, AstType* type, SourceLocation first,
                          SourceLocation second, Expression* operand, SourceLocation third);
  SourceLocation getLocation() const override { return locations_[0]; }
  // The index must be 0 to 2 and is not checked; 0 gives the same location as `getLocation`.
  SourceLocation getCastLocation(std::uint32_t index) const { return locations_[index]; }
  Expression* getOperand() const { return child(0); }

private:
  friend class Arena;
  CastExpr(AstType* type, SourceLocation first, SourceLocation second, Expression* operand,
           SourceLocation third);
  SourceLocation locations_[3];
};

// The two modes give different values for the same operand: 1.0f cast to a 32-bit unsigned integer
// is 1 as a static cast, but 0x3F800000 as a bit cast, which keeps the bits and changes only the
// type.
enum class NamedCastMode : std::uint32_t {
  STATIC_CAST = 0,
  BIT_CAST = 1,
};

// static_cast<T>(x) and bit_cast<T>(x); the meanings of its locations are the creator's.
class NamedCastExpr final : public FixedChildrenExpr<1> {
public:
  EXPRESSION_CLASSOF(NAMED_CAST)
  static constexpr std::uint32_t LOCATION_COUNT = 6;
  static NamedCastExpr* create(AstContext& context, NamedCastMode mode,
                               const SourceLocation (&locations)[LOCATION_COUNT], AstType* type,
                               Expression* operand);
  // The fourth location.
  SourceLocation getLocation() const override { return locations_[3]; }
  // The index must be below `LOCATION_COUNT`. Index 3, not 0, matches `getLocation`, unlike in
  // `CastExpr`.
  SourceLocation getCastLocation(std::uint32_t index) const { return locations_[index]; }
  NamedCastMode getMode() const { return mode_; }
  Expression* getOperand() const { return child(0); }

private:
  friend class Arena;
  NamedCastExpr(NamedCastMode mode, const SourceLocation (&locations)[LOCATION_COUNT],
                AstType* type, Expression* operand);
  NamedCastMode mode_;
  SourceLocation locations_[LOCATION_COUNT];
};

// Each pair of brackets is a node of its own. In `a[1][2]` the outer node has index 2 and its base
// is the node for `a[1]`.
class SubscriptExpr final : public FixedChildrenExpr<2> {
public:
  EXPRESSION_CLASSOF(SUBSCRIPT)
  static SubscriptExpr* create(AstContext& context, AstType* type, Expression* base,
                               SourceLocation leftBracket, Expression* index,
                               SourceLocation rightBracket);
  SourceLocation getLocation() const override { return leftBracket_; }
  SourceLocation getRightBracketLocation() const { return rightBracket_; }
  Expression* getBase() const { return child(0); }
  Expression* getIndex() const { return child(1); }

private:
  friend class Arena;
  SubscriptExpr(AstType* type, Expression* base, SourceLocation leftBracket, Expression* index,
                SourceLocation rightBracket);
  SourceLocation leftBracket_;
  SourceLocation rightBracket_;
};

// Initializer lists, constructors and calls. One arena block holds, in this order, the
// count - 1 comma locations, the argument types, the argument pointers and the node, so
// that the arguments lie directly in front of the node and their types in front of them.
class ArgumentListExpr : public Expression {
public:
  // Written out by hand because three kinds share this base, where the macro matches only one. A
  // further class derived from it must have its kind added here, or checks against the base will
  // miss it.
  static bool classof(const Expression* e) {
    return e->getKind() == ExpressionKind::INIT_LIST ||
           e->getKind() == ExpressionKind::CONSTRUCTOR || e->getKind() == ExpressionKind::CALL;
  }
  static bool classof(const AstNode* n) {
    return n->isExpression() && classof(static_cast<const Expression*>(n));
  }

  std::uint32_t getChildCount() const override { return count_; }
  // No pointer to the array is stored, so its place follows from the node's address and `count_`.
  // With 3 arguments and 8-byte pointers, the arguments begin 24 bytes before the node and their
  // types 48 bytes before it.
  AstNode* const* getChildren() const override;

  std::uint32_t getArgumentCount() const { return count_; }
  // The index must be below the argument count; past the end, the slot would lie inside the node
  // itself.
  Expression* getArgument(std::uint32_t index) const;
  // The type recorded for the argument (its type when the node was made).
  AstType* getArgumentType(std::uint32_t index) const;
  // The recorded types are an array apart from the arguments, so an argument whose own type is
  // changed with `setType` keeps its old entry here until this is called.
  void setArgumentType(std::uint32_t index, AstType* type);
  // The comma after argument `index`; there are count - 1 of them.
  SourceLocation getCommaLocation(std::uint32_t index) const;

protected:
  // Gets only the count, since the arrays lie outside the object. A node constructed anywhere but
  // in a block with that layout would take unrelated memory for its arguments.
  ArgumentListExpr(ExpressionKind kind, AstType* type, std::uint32_t count)
      : Expression(kind, type), count_(count) {}

  // Builds the block and the node in it.
  template <typename T, typename... Args>
  static T* allocateWithArguments(AstContext& context, std::uint32_t count,
                                  Expression* const* arguments,
                                  const SourceLocation* commaLocations, Args&&... args);

  // Serves as the distance to the arrays as well as their length, so it must keep its value once
  // the node is built. It may be 0, and then `count_ - 1` wraps around to 4294967295 in 32 bits;
  // code that loops over the commas has to treat an empty list separately.
  std::uint32_t count_;
};

void setArgumentType(ArgumentListExpr* node, std::uint32_t index, AstType* type);

class InitListExpr final : public ArgumentListExpr {
public:
  EXPRESSION_CLASSOF(INIT_LIST)
  static InitListExpr* create(AstContext& context, AstType* type, SourceLocation leftBrace,
                              std::uint32_t count, Expression* const* arguments,
                              const SourceLocation* commaLocations, SourceLocation rightBrace);
  SourceLocation getLocation() const override { return leftBrace_; }
  SourceLocation getRightBraceLocation() const { return rightBrace_; }

private:
  friend class Arena;
  // A base class has no access to private constructors of derived classes. This lets
  // `allocateWithArguments`, a member of the base, construct the node in its block.
  friend class ArgumentListExpr;
  InitListExpr(AstType* type, std::uint32_t count, SourceLocation leftBrace,
               SourceLocation rightBrace)
      : ArgumentListExpr(ExpressionKind::INIT_LIST, type, count),
        leftBrace_(leftBrace),
        rightBrace_(rightBrace) {}
  SourceLocation leftBrace_;
  SourceLocation rightBrace_;
};

class ConstructorExpr final : public ArgumentListExpr {
public:
  EXPRESSION_CLASSOF(CONSTRUCTOR)
  static ConstructorExpr* create(AstContext& context, AstType* type,
                                 SourceLocation typeNameLocation, SourceLocation location,
                                 std::uint32_t count, Expression* const* arguments,
                                 const SourceLocation* commaLocations,
                                 SourceLocation rightParen);
  SourceLocation getLocation() const override { return typeNameLocation_; }
  SourceLocation getLeftLocation() const { return location_; }
  SourceLocation getRightParenLocation() const { return rightParen_; }

private:
  friend class Arena;
  friend class ArgumentListExpr;
  // The order differs from that of `create`, which takes the type name's location first; here it
  // comes last. All three are `SourceLocation`, so arguments in the wrong order would still
  // compile.
  ConstructorExpr(AstType* type, std::uint32_t count, SourceLocation location,
                  SourceLocation rightParen, SourceLocation typeNameLocation)
      : ArgumentListExpr(ExpressionKind::CONSTRUCTOR, type, count),
        location_(location),
        rightParen_(rightParen),
        typeNameLocation_(typeNameLocation) {}
  SourceLocation location_;
  SourceLocation rightParen_;
  SourceLocation typeNameLocation_;
};

class CallExpr final : public ArgumentListExpr {
public:
  EXPRESSION_CLASSOF(CALL)
  // The object of a method call made through a member access must have a record type
  // (typedef names stripped); an object of another type is an internal error.
  static CallExpr* create(AstContext& context, AstType* type, Declaration* callee,
                          AstType* resultTypeOverride, Expression* object,
                          SourceLocation nameLocation, SourceLocation location,
                          std::uint32_t count, Expression* const* arguments,
                          const SourceLocation* commaLocations, SourceLocation rightParen);
  // The callee's name marks the call in diagnostics; `getLeftLocation` returns the separate
  // `location_`.
  SourceLocation getLocation() const override { return nameLocation_; }
  SourceLocation getLeftLocation() const { return location_; }
  SourceLocation getRightParenLocation() const { return rightParen_; }
  Declaration* getCallee() const { return callee_; }
  // Null when the callee's result type applies.
  AstType* getResultTypeOverride() const { return resultTypeOverride_; }
  // The object is not among the children: the inherited `getChildCount` counts the arguments
  // alone. A pass that must see every sub-expression has to visit the object separately.
  Expression* getObject() const { return object_; }
  // The callee is a method of a struct or uniform block.
  bool isMethodCallOnRecord() const;

private:
  friend class Arena;
  friend class ArgumentListExpr;
  CallExpr(AstType* type, std::uint32_t count, SourceLocation location, SourceLocation rightParen,
           Declaration* callee, AstType* resultTypeOverride, Expression* object,
           SourceLocation nameLocation)
      : ArgumentListExpr(ExpressionKind::CALL, type, count),
        location_(location),
        rightParen_(rightParen),
        callee_(callee),
        resultTypeOverride_(resultTypeOverride),
        object_(object),
        nameLocation_(nameLocation) {}
  SourceLocation location_;
  SourceLocation rightParen_;
  Declaration* callee_;
  AstType* resultTypeOverride_;
  Expression* object_;
  SourceLocation nameLocation_;
};

// The state words of a sampler_state block. The assignments inside a block are parsed
// and dropped, so every block keeps the defaults.
struct SamplerStateWords {
  // The array is made of integers, so the entry at index 7 carries a float as its bit pattern. It
  // has to be read back by reinterpreting the bits; a numeric conversion would give another value.
  std::uint32_t words[9] = {1, 1, 0, 0, 0, 0, 0, FLOAT_MAX_BITS, 1};
  std::uint8_t bytes[10] = {};
};

// Counts as a leaf because nothing inside the braces becomes a child. The inherited location is
// that of the keyword, and the braces are kept as two extra locations.
class SamplerStateExpr final : public LeafExpr {
public:
  EXPRESSION_CLASSOF(SAMPLER_STATE)
  // Typed by the sampler_state type.
  static SamplerStateExpr* create(AstContext& context, SourceLocation keywordLocation,
                                  SourceLocation leftBrace, SourceLocation rightBrace);
  SourceLocation getLeftBraceLocation() const { return leftBrace_; }
  SourceLocation getRightBraceLocation() const { return rightBrace_; }
  const SamplerStateWords& getStateWords() const { return state_; }

private:
  friend class Arena;
  // Takes no state argument, so `state_` is filled by the default initializers of its struct.
  // Keeping settings from a block would need a way to pass them in here.
  SamplerStateExpr(AstType* type, SourceLocation keywordLocation, SourceLocation leftBrace,
                   SourceLocation rightBrace)
      : LeafExpr(ExpressionKind::SAMPLER_STATE, type, keywordLocation),
        leftBrace_(leftBrace),
        rightBrace_(rightBrace) {}
  SamplerStateWords state_;
  SourceLocation leftBrace_;
  SourceLocation rightBrace_;
};

#undef EXPRESSION_CLASSOF

// The DeclRefExpr that an l-value expression finally names, through swizzles, parentheses,
// casts, member accesses and sub-scripts; null for anything else.
const DeclRefExpr* findReferencedDeclExpr(const Expression* expression);

}  // namespace vorna

// Expression nodes: creation with their checks, argument blocks, swizzle rules, the
// operator tables and the source ranges diagnostics underline.
#include "frontend/Expression.h"

#include <cstring>

#include "diagnostics/DiagnosticResolvers.h"
#include "frontend/AstContext.h"
#include "frontend/AstType.h"
#include "frontend/Declaration.h"
#include "source/SourceManager.h"

namespace vorna {

// ---- Kind and operator tables -----------------------------------------------------------

const char* getExpressionKindName(ExpressionKind kind) {
  // Each entry of the .def list expands to one case that returns its CLASS column as text. A value
  // that matches no entry falls out of the switch and gives null.
  switch (kind) {
#define EXPRESSION_KIND(NAME, VALUE, CLASS) \
  case ExpressionKind::NAME:                \
    return #CLASS;
#include "frontend/ExpressionKinds.def"
  }
  return nullptr;
}

namespace {

// Indexed by operator code. Slot 0 has no spelling and the listed operators follow from 1, which
// fits the + 1 in binaryOperatorFromToken. The order of the .def entries must therefore agree with
// the enum.
constexpr const char* BINARY_SPELLINGS[] = {
    nullptr,
#define BINARY_OPERATOR(NAME, SPELLING) SPELLING,
#include "frontend/Operators.def"
};
// Catches a list and a count that have drifted apart. It compares numbers only; entries in the
// wrong order would still pass.
static_assert(sizeof(BINARY_SPELLINGS) / sizeof(BINARY_SPELLINGS[0]) == BINARY_OPERATOR_COUNT);

constexpr const char* UNARY_SPELLINGS[] = {
    nullptr,
#define UNARY_OPERATOR(NAME, SPELLING) SPELLING,
#include "frontend/Operators.def"
};
static_assert(sizeof(UNARY_SPELLINGS) / sizeof(UNARY_SPELLINGS[0]) == UNARY_OPERATOR_COUNT);

// The first binary and unary operator tokens; the codes follow the token order.
constexpr std::uint32_t FIRST_BINARY_TOKEN = tokenKindValue(TokenKind::PLUS);
// The two ranges overlap: PLUS is token 16 and MINUS token 17, so both have a unary and a binary
// meaning. The caller must know from the context which conversion to ask for.
constexpr std::uint32_t FIRST_UNARY_TOKEN = tokenKindValue(TokenKind::PLUS_PLUS);
// The conversions below are plain subtraction, so a renumbered token would silently become another
// operator. This pins the binary tokens to 16 through 45, a span of 30.
static_assert(FIRST_BINARY_TOKEN == 16 && tokenKindValue(TokenKind::PIPE_EQUAL) == 45);
// Pins the unary tokens to 12 through 17, a span of 6.
static_assert(FIRST_UNARY_TOKEN == 12 && tokenKindValue(TokenKind::MINUS) == 17);

}  // namespace

// The bound is tested before the table is read, so a code past its end gives null, just as slot 0
// does.
const char* getBinaryOperatorSpelling(BinaryOperator op) {
  auto code = static_cast<std::uint32_t>(op);
  return code < BINARY_OPERATOR_COUNT ? BINARY_SPELLINGS[code] : nullptr;
}

const char* getUnaryOperatorSpelling(UnaryOperator op) {
  auto code = static_cast<std::uint32_t>(op);
  return code < UNARY_OPERATOR_COUNT ? UNARY_SPELLINGS[code] : nullptr;
}

// Maps by distance from the first token: PLUS, token 16, gives 16 - 16 + 1 = 1. The count includes
// the empty slot 0, hence the - 1 in the upper bound. A token outside the range gives NONE.
BinaryOperator binaryOperatorFromToken(TokenKind kind) {
  const std::uint32_t value = tokenKindValue(kind);
  if (value < FIRST_BINARY_TOKEN || value >= FIRST_BINARY_TOKEN + BINARY_OPERATOR_COUNT - 1) {
    return BinaryOperator::NONE;
  }
  return static_cast<BinaryOperator>(value - FIRST_BINARY_TOKEN + 1);
}

// Uses the same scheme, starting at token 12: PLUS_PLUS gives code 1, and MINUS, token 17, gives
// 17 - 12 + 1 = 6.
UnaryOperator unaryOperatorFromToken(TokenKind kind) {
  const std::uint32_t value = tokenKindValue(kind);
  if (value < FIRST_UNARY_TOKEN || value >= FIRST_UNARY_TOKEN + UNARY_OPERATOR_COUNT - 1) {
    return UnaryOperator::NONE;
  }
  return static_cast<UnaryOperator>(value - FIRST_UNARY_TOKEN + 1);
}

// Gives the operator a compound assignment applies before it stores. The compound codes follow
// ASSIGN in the same order as the plain operators follow 0, so taking away the code of ASSIGN
// lands on the base: ASSIGN + 1 gives code 1. Plain ASSIGN has no base and gives NONE; an operator
// that is no assignment comes back unchanged.
BinaryOperator compoundAssignmentBase(BinaryOperator op) {
  const auto code = static_cast<std::uint32_t>(op);
  if (op == BinaryOperator::ASSIGN) return BinaryOperator::NONE;
  if (code > static_cast<std::uint32_t>(BinaryOperator::ASSIGN) &&
      code <= static_cast<std::uint32_t>(BinaryOperator::BITWISE_OR_ASSIGN)) {
    return static_cast<BinaryOperator>(code - static_cast<std::uint32_t>(BinaryOperator::ASSIGN));
  }
  return op;
}

// ---- Leaves -----------------------------------------------------------------------------

NameExpr* NameExpr::create(AstContext& context, IdentifierInfo* identifier,
                           SourceLocation location) {
  checkInternal(identifier != nullptr);
  // The type is plain int whatever the name is, so it tells nothing about what the identifier
  // refers to.
  AstType* type = context.getTypeContext().getScalarType(ScalarCode::INT, TypeQualifier::NONE);
  return context.getArena().make<NameExpr>(type, identifier, location);
}

DeclRefExpr* DeclRefExpr::create(AstContext& context, Declaration* declaration,
                                 SourceLocation location) {
  // The type stays null when there is no declaration or it has no type, so users of this node must
  // be ready for that. Otherwise typedefs are stripped here, and the node does not show the name
  // the type was declared with.
  AstType* type = nullptr;
  if (declaration != nullptr && declaration->getType() != nullptr) {
    type = declaration->getType()->stripTypedefs();
  }
  return context.getArena().make<DeclRefExpr>(type, declaration, location);
}

FunctionRefExpr* FunctionRefExpr::create(AstContext& context, Declaration* declaration,
                                         SourceLocation location) {
  checkInternal(declaration != nullptr);
  // The function reference type is obtained without looking at the declaration, so the signature
  // has to be taken from the declaration itself.
  return context.getArena().make<FunctionRefExpr>(context.getTypeContext().getFunctionReferenceType(), declaration,
                                                  location);
}

CharLiteralExpr* CharLiteralExpr::create(AstContext& context, std::uint32_t value,
                                         SourceLocation location, AstType* type) {
  return context.getArena().make<CharLiteralExpr>(type, location, value);
}

StringLiteralExpr* StringLiteralExpr::create(AstContext& context, const char* text,
                                             std::uint32_t length, SourceLocation location,
                                             AstType* type) {
  // A null text is allowed only for an empty literal.
  checkInternal(text != nullptr || length == 0);
  // The node points at an arena copy, so the caller's buffer need not outlive this call. The
  // length is used for the copy only and is not handed to the node.
  const char* copy = context.getArena().copyText(text, length);
  return context.getArena().make<StringLiteralExpr>(type, location, copy);
}

BoolLiteralExpr* BoolLiteralExpr::create(AstContext& context, std::uint32_t value,
                                         SourceLocation location, AstType* type) {
  return context.getArena().make<BoolLiteralExpr>(type, location, value);
}

IntLiteralExpr* IntLiteralExpr::create(AstContext& context, const IntegerConstant& value,
                                       SourceLocation location, AstType* type, bool hasSuffix) {
  return context.getArena().make<IntLiteralExpr>(type, location, value, hasSuffix);
}

FloatLiteralExpr* FloatLiteralExpr::create(AstContext& context, const FloatConstant& value,
                                           SourceLocation location, AstType* type,
                                           bool hasSuffix) {
  return context.getArena().make<FloatLiteralExpr>(type, location, value, hasSuffix);
}

SamplerStateExpr* SamplerStateExpr::create(AstContext& context, SourceLocation keywordLocation,
                                           SourceLocation leftBrace, SourceLocation rightBrace) {
  return context.getArena().make<SamplerStateExpr>(context.getTypeContext().getSamplerStateType(), keywordLocation,
                                                   leftBrace, rightBrace);
}

// ---- Nodes with fixed children ----------------------------------------------------------

ParenExpr::ParenExpr(AstType* type, SourceLocation leftParen, Expression* inner,
                     SourceLocation rightParen)
    : FixedChildrenExpr(ExpressionKind::PAREN, type), leftParen_(leftParen), rightParen_(rightParen) {
  children_[0] = inner;
}

ParenExpr* ParenExpr::create(AstContext& context, AstType* type, SourceLocation leftParen,
                             Expression* inner, SourceLocation rightParen) {
  return context.getArena().make<ParenExpr>(type, leftParen, inner, rightParen);
}

UnaryExpr::UnaryExpr(AstType* type, UnaryOperator op, SourceLocation location,
                     Expression* operand, bool postfix)
    : FixedChildrenExpr(ExpressionKind::UNARY, type), op_(op), postfix_(postfix), location_(location) {
  children_[0] = operand;
}

UnaryExpr* UnaryExpr::create(AstContext& context, AstType* type, UnaryOperator op,
                             SourceLocation location, Expression* operand, bool postfix) {
  checkInternal(type != nullptr && operand != nullptr && op != UnaryOperator::NONE);
  // Only increment and decrement have a postfix form; the flag on another operator is a mistake in
  // the caller.
  checkInternal(!postfix || op == UnaryOperator::INCREMENT || op == UnaryOperator::DECREMENT);
  return context.getArena().make<UnaryExpr>(type, op, location, operand, postfix);
}

BinaryExpr::BinaryExpr(AstType* resultType, AstType* computationType, BinaryOperator op,
                       SourceLocation location, Expression* left, Expression* right)
    : FixedChildrenExpr(ExpressionKind::BINARY, resultType),
      op_(op),
      computationType_(computationType),
      location_(location) {
  children_[0] = left;
  children_[1] = right;
}

BinaryExpr* BinaryExpr::create(AstContext& context, AstType* resultType, AstType* computationType,
                               BinaryOperator op, SourceLocation location, Expression* left,
                               Expression* right) {
  // The computation type is left out of this check, so a null one is accepted and stored.
  checkInternal(resultType != nullptr && op != BinaryOperator::NONE && left != nullptr &&
                right != nullptr);
  return context.getArena().make<BinaryExpr>(resultType, computationType, op, location, left,
                                             right);
}

ConditionalExpr::ConditionalExpr(AstType* type, Expression* condition,
                                 SourceLocation questionLocation, Expression* trueValue,
                                 SourceLocation colonLocation, Expression* falseValue)
    : FixedChildrenExpr(ExpressionKind::CONDITIONAL, type),
      questionLocation_(questionLocation),
      colonLocation_(colonLocation) {
  // The slots follow source order: condition, true value, false value.
  children_[0] = condition;
  children_[1] = trueValue;
  children_[2] = falseValue;
}

ConditionalExpr* ConditionalExpr::create(AstContext& context, AstType* type, Expression* condition,
                                         SourceLocation questionLocation, Expression* trueValue,
                                         SourceLocation colonLocation, Expression* falseValue) {
  return context.getArena().make<ConditionalExpr>(type, condition, questionLocation, trueValue,
                                                  colonLocation, falseValue);
}

MemberExpr::MemberExpr(AstType* memberType, Expression* base, SourceLocation dotLocation,
                       SourceLocation nameLocation, Declaration* member)
    : FixedChildrenExpr(ExpressionKind::MEMBER, memberType),
      dotLocation_(dotLocation),
      nameLocation_(nameLocation),
      member_(member) {
  children_[0] = base;
}

MemberExpr* MemberExpr::create(AstContext& context, AstType* memberType, Expression* base,
                               SourceLocation dotLocation, SourceLocation nameLocation,
                               Declaration* member) {
  return context.getArena().make<MemberExpr>(memberType, base, dotLocation, nameLocation, member);
}

SwizzleExpr::SwizzleExpr(AstType* type, SourceLocation location, const std::uint8_t (&selectors)[4],
                         SourceLocation secondLocation, Expression* base,
                         std::uint8_t matrixSelection)
    : FixedChildrenExpr(ExpressionKind::SWIZZLE, type),
      location_(location),
      secondLocation_(secondLocation),
      matrixSelection_(matrixSelection) {
  // The parameter is a reference to an array of exactly four, so a shorter selector list does not
  // compile and this copy cannot read past its end.
  std::memcpy(selectors_, selectors, sizeof(selectors_));
  children_[0] = base;
}

SwizzleExpr* SwizzleExpr::create(AstContext& context, AstType* type, SourceLocation location,
                                 const std::uint8_t (&selectors)[4], SourceLocation secondLocation,
                                 Expression* base, std::uint8_t matrixSelection) {
  return context.getArena().make<SwizzleExpr>(type, location, selectors, secondLocation, base,
                                              matrixSelection);
}

// Counts selectors up to the first NO_COMPONENT, so unused slots must come last: three selectors
// and a NO_COMPONENT give 3. With all four in use, the bound is tested first and stops the loop
// before slot 4 is read.
std::uint32_t SwizzleExpr::getComponentCount() const {
  std::uint32_t count = 0;
  while (count < 4 && selectors_[count] != NO_COMPONENT) ++count;
  return count;
}

// Compares each pair of used selectors once, at most six pairs for four components. Selectors 0,
// 1, 0 give false because the first and third match.
bool SwizzleExpr::hasDistinctComponents() const {
  const std::uint32_t count = getComponentCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    for (std::uint32_t j = i + 1; j < count; ++j) {
      if (selectors_[i] == selectors_[j]) return false;
    }
  }
  return true;
}

void SwizzleExpr::setWritable(bool flag) {
  // A repeated component would be assigned twice by one write, so such a swizzle must not be
  // marked writable. Clearing the mark is allowed for any swizzle.
  checkInternal(!flag || hasDistinctComponents());
  writable_ = flag;
}

BuiltinMemberExpr::BuiltinMemberExpr(std::uint32_t encodedMember, AstType* type,
                                     SourceLocation location, SourceLocation nameLocation,
                                     Expression* base)
    : FixedChildrenExpr(ExpressionKind::BUILTIN_MEMBER, type),
      encodedMember_(encodedMember),
      nameLocation_(nameLocation),
      location_(location) {
  children_[0] = base;
}

BuiltinMemberExpr* BuiltinMemberExpr::create(AstContext& context, std::uint32_t encodedMember,
                                             AstType* type, SourceLocation location,
                                             SourceLocation nameLocation, Expression* base) {
  checkInternal(base != nullptr && base->getType() != nullptr);
  // Typedefs are stripped before the test, so a typedef of a vector or an array is accepted as a
  // base too. A base without a type is refused above, before it is dereferenced.
  const AstType* baseType = base->getType()->stripTypedefs();
  checkInternal(baseType->isNumeric() || baseType->isArray());
  return context.getArena().make<BuiltinMemberExpr>(encodedMember, type, location, nameLocation,
                                                    base);
}

CastExpr::CastExpr(AstType* type, SourceLocation first, SourceLocation second, Expression* operand,
                   SourceLocation third)
    : FixedChildrenExpr(ExpressionKind::CAST, type), locations_{first, second, third} {
  children_[0] = operand;
}

CastExpr* CastExpr::create(AstContext& context, AstType* type, SourceLocation first,
                           SourceLocation second, Expression* operand, SourceLocation third) {
  return context.getArena().make<CastExpr>(type, first, second, operand, third);
}

NamedCastExpr::NamedCastExpr(NamedCastMode mode, const SourceLocation (&locations)[LOCATION_COUNT],
                             AstType* type, Expression* operand)
    : FixedChildrenExpr(ExpressionKind::NAMED_CAST, type), mode_(mode) {
  // Built-in arrays cannot be assigned as a whole, so the locations are copied one at a time.
  for (std::uint32_t i = 0; i < LOCATION_COUNT; ++i) locations_[i] = locations[i];
  children_[0] = operand;
}

NamedCastExpr* NamedCastExpr::create(AstContext& context, NamedCastMode mode,
                                     const SourceLocation (&locations)[LOCATION_COUNT],
                                     AstType* type, Expression* operand) {
  return context.getArena().make<NamedCastExpr>(mode, locations, type, operand);
}

SubscriptExpr::SubscriptExpr(AstType* type, Expression* base, SourceLocation leftBracket,
                             Expression* index, SourceLocation rightBracket)
    : FixedChildrenExpr(ExpressionKind::SUBSCRIPT, type),
      leftBracket_(leftBracket),
      rightBracket_(rightBracket) {
  children_[0] = base;
  children_[1] = index;
}

SubscriptExpr* SubscriptExpr::create(AstContext& context, AstType* type, Expression* base,
                                     SourceLocation leftBracket, Expression* index,
                                     SourceLocation rightBracket) {
  return context.getArena().make<SubscriptExpr>(type, base, leftBracket, index, rightBracket);
}

// ---- Argument lists ---------------------------------------------------------------------

namespace {

// The arguments, their types and the commas lie in front of the node, nearest first.
AstNode* const* argumentsOf(const ArgumentListExpr* node) {
  // Steps back count pointers from the node's own address. This holds only for nodes made by
  // allocateWithArguments, and only while the ArgumentListExpr part lies at the very start of the
  // derived node.
  return reinterpret_cast<AstNode* const*>(node) - node->getArgumentCount();
}

// The type slots lie directly below the argument slots. The result is writable even for a const
// node, which is how setArgumentType reaches them.
AstType** argumentTypesOf(const ArgumentListExpr* node) {
  auto* arguments = const_cast<AstNode**>(argumentsOf(node));
  return reinterpret_cast<AstType**>(arguments) - node->getArgumentCount();
}

SourceLocation* commaLocationsOf(const ArgumentListExpr* node) {
  const std::uint32_t count = node->getArgumentCount();
  // There is one comma fewer than arguments. Zero needs its own case, since 0 - 1 would wrap to a
  // huge unsigned count.
  const std::uint32_t commas = count > 1 ? count - 1 : 0;
  return reinterpret_cast<SourceLocation*>(argumentTypesOf(node)) - commas;
}

}  // namespace

// Places the lists and the node in one arena block, in the order padding, commas, types,
// arguments, node. No pointers to the lists are stored; the accessors find them from the node's
// address and its count. The count passed on to T's constructor must therefore equal the one given
// here, or they would read the wrong slots.
template <typename T, typename... Args>
T* ArgumentListExpr::allocateWithArguments(AstContext& context, std::uint32_t count,
                                           Expression* const* arguments,
                                           const SourceLocation* commaLocations, Args&&... args) {
  static_assert(std::is_trivially_destructible_v<T>, "arena records are never destroyed");
  // The comma slots end where the pointer slots begin, so they are aligned only if SourceLocation
  // needs no stricter alignment than a pointer.
  static_assert(alignof(T) <= 8 && alignof(SourceLocation) <= alignof(AstNode*));
  checkInternal(count == 0 || arguments != nullptr);
  const std::uint32_t commas = count > 1 ? count - 1 : 0;
  checkInternal(commas == 0 || commaLocations != nullptr);

  // The size of all that lies before the node. With 8-byte pointers and 4-byte locations, two
  // arguments take 1 * 4 + 2 * 16 = 36 bytes; for a node aligned to 8 the padding is then 4, which
  // puts it at offset 40. Three arguments take 56 bytes, and the outer remainder turns a padding
  // of 8 into 0.
  const std::size_t prefix =
      commas * sizeof(SourceLocation) + count * (sizeof(AstType*) + sizeof(AstNode*));
  // Padding goes first so that the node, and the pointers before it, stay aligned.
  const std::size_t padding = (alignof(T) - prefix % alignof(T)) % alignof(T);
  auto* block = static_cast<char*>(
      context.getArena().allocateAligned(padding + prefix + sizeof(T), alignof(T)));
  char* nodeAddress = block + padding + prefix;

  // These addresses repeat the arithmetic of argumentsOf, argumentTypesOf and commaLocationsOf, so
  // a change to the layout has to be made in both places.
  auto* argumentSlots = reinterpret_cast<AstNode**>(nodeAddress) - count;
  auto* typeSlots = reinterpret_cast<AstType**>(argumentSlots) - count;
  auto* commaSlots = reinterpret_cast<SourceLocation*>(typeSlots) - commas;
  for (std::uint32_t i = 0; i < count; ++i) {
    checkInternal(arguments[i] != nullptr);
    argumentSlots[i] = arguments[i];
    // The type is a snapshot taken now. A later change to the argument's own type does not reach
    // this slot, and setArgumentType does not change the argument.
    typeSlots[i] = arguments[i]->getType();
  }
  for (std::uint32_t i = 0; i < commas; ++i) commaSlots[i] = commaLocations[i];
  // The node is built in place at the end of the block, so constructing it leaves the slots
  // already filled in front of it alone.
  return ::new (nodeAddress) T(std::forward<Args>(args)...);
}

AstNode* const* ArgumentListExpr::getChildren() const {
  // Without arguments the computed address would be that of the node itself, so null is returned
  // instead.
  return count_ != 0 ? argumentsOf(this) : nullptr;
}

Expression* ArgumentListExpr::getArgument(std::uint32_t index) const {
  checkInternal(index < count_);
  return static_cast<Expression*>(argumentsOf(this)[index]);
}

AstType* ArgumentListExpr::getArgumentType(std::uint32_t index) const {
  checkInternal(index < count_);
  return argumentTypesOf(this)[index];
}

void ArgumentListExpr::setArgumentType(std::uint32_t index, AstType* type) {
  checkInternal(index < count_);
  argumentTypesOf(this)[index] = type;
}

SourceLocation ArgumentListExpr::getCommaLocation(std::uint32_t index) const {
  // Comma i follows argument i, so the last argument has none: with three arguments the valid
  // indexes are 0 and 1.
  checkInternal(index + 1 < count_);
  return commaLocationsOf(this)[index];
}

void setArgumentType(ArgumentListExpr* node, std::uint32_t index, AstType* type) {
  checkInternal(node != nullptr);
  node->setArgumentType(index, type);
}

InitListExpr* InitListExpr::create(AstContext& context, AstType* type, SourceLocation leftBrace,
                                   std::uint32_t count, Expression* const* arguments,
                                   const SourceLocation* commaLocations, SourceLocation rightBrace) {
  // The count is given twice, first to size the block and then, after the type, for the node to
  // keep.
  return allocateWithArguments<InitListExpr>(context, count, arguments, commaLocations, type, count,
                                             leftBrace, rightBrace);
}

ConstructorExpr* ConstructorExpr::create(AstContext& context, AstType* type,
                                         SourceLocation typeNameLocation, SourceLocation location,
                                         std::uint32_t count, Expression* const* arguments,
                                         const SourceLocation* commaLocations,
                                         SourceLocation rightParen) {
  return allocateWithArguments<ConstructorExpr>(context, count, arguments, commaLocations, type,
                                                count, location, rightParen, typeNameLocation);
}

CallExpr* CallExpr::create(AstContext& context, AstType* type, Declaration* callee,
                           AstType* resultTypeOverride, Expression* object,
                           SourceLocation nameLocation, SourceLocation location,
                           std::uint32_t count, Expression* const* arguments,
                           const SourceLocation* commaLocations, SourceLocation rightParen) {
  // A call without an object is fine, but a given object must have a record type once typedefs are
  // stripped.
  if (object != nullptr) {
    checkInternal(object->getType() != nullptr && object->getType()->stripTypedefs()->isRecord());
  }
  return allocateWithArguments<CallExpr>(context, count, arguments, commaLocations, type, count,
                                         location, rightParen, callee, resultTypeOverride, object,
                                         nameLocation);
}

bool CallExpr::isMethodCallOnRecord() const {
  // The answer comes from the callee alone and does not depend on whether an object was given. A
  // call without a callee is not a method call.
  return callee_ != nullptr && callee_->isRecordMember();
}

// ---- Queries ----------------------------------------------------------------------------

const DeclRefExpr* findReferencedDeclExpr(const Expression* expression) {
  // Follows the base or operand inwards until a declaration reference turns up. For (a.b[2]).xy it
  // passes the swizzle, the parentheses, the subscript and the member and returns the reference to
  // a, not to the field b. The index of a subscript is not searched.
  while (expression != nullptr) {
    switch (expression->getKind()) {
      case ExpressionKind::DECL_REF:
        return static_cast<const DeclRefExpr*>(expression);
      case ExpressionKind::SWIZZLE:
        expression = static_cast<const SwizzleExpr*>(expression)->getBase();
        break;
      case ExpressionKind::PAREN:
        expression = static_cast<const ParenExpr*>(expression)->getInner();
        break;
      case ExpressionKind::CAST:
        expression = static_cast<const CastExpr*>(expression)->getOperand();
        break;
      case ExpressionKind::NAMED_CAST:
        expression = static_cast<const NamedCastExpr*>(expression)->getOperand();
        break;
      case ExpressionKind::MEMBER:
        expression = static_cast<const MemberExpr*>(expression)->getBase();
        break;
      case ExpressionKind::SUBSCRIPT:
        expression = static_cast<const SubscriptExpr*>(expression)->getBase();
        break;
      // Other kinds, such as calls and operators, yield a value that stands for no single
      // declaration, so the search ends with null. A null expression, given or met on the way,
      // ends it the same way.
      default:
        return nullptr;
    }
  }
  return nullptr;
}

// ---- Source ranges ----------------------------------------------------------------------

namespace {

// Gathers the ranges of a node's parts for getSourceRange and moves each to the anchor's line, so
// that they can be joined. It keeps references to the source manager and the resolver and is meant
// to live only as long as one such call.
class RangeBuilder {
public:
  RangeBuilder(const SourceManager& sources, TokenRangeResolver& resolver, SourceLocation anchor)
      : sources_(sources), resolver_(resolver), anchor_(anchor) {}

  SourceLocation anchor() const { return anchor_; }

  SourceRange onLine(SourceRange range) const { return sources_.findRangeOnLine(anchor_, range); }
  // The token that starts at the location, moved to the anchor's line.
  SourceRange token(SourceLocation location) const {
    // The resolver takes a non-const SourceManager, while the range functions promise a const one;
    // the cast bridges the two.
    return onLine(resolver_.resolve(const_cast<SourceManager*>(&sources_), location));
  }
  // A one-character token such as ')' or '}'.
  SourceRange character(SourceLocation location) const { return onLine(SourceRange{location, 1}); }
  SourceRange child(const Expression* expression) const {
    if (expression == nullptr) return SourceRange();
    // Passing the anchor down makes the whole subtree use the line of the outermost node rather
    // than each node its own location. This calls getSourceRange again, so the depth of the
    // recursion follows that of the expression.
    return onLine(expression->getSourceRange(sources_, resolver_, &anchor_));
  }
  static SourceRange unite(const SourceRange& first, const SourceRange& last) {
    return SourceRange::unite(first, last);
  }
  // Both ranges start in one (known) file.
  bool sameFile(const SourceRange& a, const SourceRange& b) const {
    // An empty range has no start to look up, so it never counts as being in the same file, not
    // even as another empty one.
    if (a.isEmpty() || b.isEmpty()) return false;
    const std::uint32_t file = sources_.getFileId(a.begin);
    // File 0 stands for an unknown file; two unknown files are not taken as equal. Only the starts
    // are compared, not the ends.
    return file != 0 && file == sources_.getFileId(b.begin);
  }

private:
  const SourceManager& sources_;
  TokenRangeResolver& resolver_;
  SourceLocation anchor_;
};

// Relies on the leaf kinds being consecutive in ExpressionKind. A kind added between NAME and
// FLOAT_LITERAL is treated as a single token by getSourceRange.
bool isLeafKind(ExpressionKind kind) {
  return kind >= ExpressionKind::NAME && kind <= ExpressionKind::FLOAT_LITERAL;
}

}  // namespace

// Builds the range a diagnostic underlines: a leaf is its own token, and other kinds join the
// ranges of their outer parts. The anchor is null for the outermost call and set for children,
// which then line up with the node being reported.
SourceRange Expression::getSourceRange(const SourceManager& sources, TokenRangeResolver& resolver,
                                       const SourceLocation* anchor) const {
  const ExpressionKind kind = getKind();
  if (isLeafKind(kind)) {
    SourceRange range = resolver.resolve(const_cast<SourceManager*>(&sources), getLocation());
    // Without an anchor a leaf keeps the range the resolver found and is not moved to another
    // line.
    return anchor != nullptr ? sources.findRangeOnLine(*anchor, range) : range;
  }

  // An outermost node is its own anchor; a nested one takes over the one it was given.
  const RangeBuilder pieces(sources, resolver, anchor != nullptr ? *anchor : getLocation());
  switch (kind) {
    case ExpressionKind::BINARY: {
      const auto* node = static_cast<const BinaryExpr*>(this);
      const SourceRange left = pieces.child(node->getLeft());
      const SourceRange right = pieces.child(node->getRight());
      const SourceRange op = pieces.token(node->getLocation());
      // The operands may come from different files, and a range joined across files would make no
      // sense. The widest pair that shares a file wins: both operands, then the left one with the
      // operator, then the right one with it, and at last the operator alone.
      if (pieces.sameFile(left, right)) return RangeBuilder::unite(left, right);
      if (pieces.sameFile(left, op)) return RangeBuilder::unite(left, op);
      if (pieces.sameFile(right, op)) return RangeBuilder::unite(right, op);
      return op;
    }
    case ExpressionKind::UNARY: {
      const auto* node = static_cast<const UnaryExpr*>(this);
      const SourceRange op = pieces.token(node->getLocation());
      const SourceRange operand = pieces.child(node->getOperand());
      // An operand from another file, or one with an empty range, is dropped and the operator
      // alone is underlined.
      return pieces.sameFile(op, operand) ? RangeBuilder::unite(op, operand) : op;
    }
    case ExpressionKind::CONDITIONAL: {
      const auto* node = static_cast<const ConditionalExpr*>(this);
      // The outer two operands are enough, since the true value is written between them. There is
      // no file test here, unlike in the binary case.
      return RangeBuilder::unite(pieces.child(node->getCondition()),
                                 pieces.child(node->getFalseValue()));
    }
    case ExpressionKind::SUBSCRIPT: {
      const auto* node = static_cast<const SubscriptExpr*>(this);
      // The index needs no range of its own because it is written between the base and the closing
      // bracket.
      return RangeBuilder::unite(pieces.child(node->getBase()),
                                 pieces.character(node->getRightBracketLocation()));
    }
    case ExpressionKind::INIT_LIST: {
      const auto* node = static_cast<const InitListExpr*>(this);
      return RangeBuilder::unite(pieces.character(node->getLocation()),
                                 pieces.character(node->getRightBraceLocation()));
    }
    case ExpressionKind::CALL: {
      const auto* node = static_cast<const CallExpr*>(this);
      return RangeBuilder::unite(pieces.token(pieces.anchor()),
                                 pieces.character(node->getRightParenLocation()));
    }
    case ExpressionKind::CONSTRUCTOR: {
      const auto* node = static_cast<const ConstructorExpr*>(this);
      return RangeBuilder::unite(pieces.token(node->getLocation()),
                                 pieces.character(node->getRightParenLocation()));
    }
    case ExpressionKind::SAMPLER_STATE: {
      const auto* node = static_cast<const SamplerStateExpr*>(this);
      // Runs from the keyword to the closing brace; the opening brace lies in between and is not
      // needed.
      return RangeBuilder::unite(pieces.token(node->getLocation()),
                                 pieces.character(node->getRightBraceLocation()));
    }
    case ExpressionKind::PAREN:
    case ExpressionKind::MEMBER:
    case ExpressionKind::SWIZZLE:
    case ExpressionKind::BUILTIN_MEMBER:
    case ExpressionKind::CAST:
    case ExpressionKind::NAMED_CAST: {
      // One child and the node's own token.
      const auto* child = static_cast<const Expression*>(getChildren()[0]);
      // A missing child adds only an empty range, as child() accepts null.
      return RangeBuilder::unite(pieces.child(child), pieces.token(getLocation()));
    }
    default:
      // A kind that is neither a leaf nor handled above is an internal error, so a new kind of
      // node needs a case here before diagnostics can underline it.
      raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

}  // namespace vorna

// ExpressionActions: the semantic-action layer that types expressions. It decides the
// result type of every operator, which operands convert and which conversions are legal
// or warned about; it resolves calls against their overload sets; and it builds member
// accesses, swizzles, sub-scripts, constructors and initializer lists.
//
// The operations are defined by topic:
//   ExpressionActions.cpp  scalar ranks, derived types, literal adoption, argument
//                          conversion warnings, parentheses and sampler_state blocks
//   OperatorActions.cpp    the conversion checker, operators, casts and l-values
//   CallActions.cpp        calls, candidate reports, output arguments, result formats
//   MemberActions.cpp      member access, swizzles, sub-scripts, constructors and
//                          initializer lists
#pragma once

#include <cstdint>

#include "frontend/AstType.h"
#include "frontend/BuiltinActions.h"
#include "frontend/OverloadResolution.h"
#include "support/InlineVector.h"
#include "support/SourceLocation.h"

namespace vorna {

class CallExpr;
class DeclSpec;
class Declarator;
class Declaration;
class Expression;
class ExpressionList;
class FunctionLikeDecl;
class InitListExpr;

// What checkConversion found out about one conversion besides its legality.
struct ConversionFlags {
  std::uint8_t needed = 0;
  std::uint8_t keepsAll = 1;
  std::uint8_t promotes = 0;
  std::uint8_t truncatesToScalar = 0;
};

class ExpressionActions : public BuiltinActions {
public:
  using BuiltinActions::BuiltinActions;

  // ---- Operators and conversions ----------------------------------------------------------
  Expression* actOnBinaryOperator(Scope* scope, TokenKind op, SourceLocation location,
                                  Expression* left, Expression* right) override;
  Expression* actOnUnaryOperator(Scope* scope, TokenKind op, SourceLocation location,
                                 Expression* operand, std::uint8_t postfix) override;
  Expression* actOnConditionalOperator(Scope* scope, Expression* condition,
                                       SourceLocation questionLocation, Expression* thenValue,
                                       SourceLocation colonLocation, Expression* elseValue) override;
  Expression* actOnParenExpression(Scope* scope, SourceLocation openLocation, Expression* expression,
                                   SourceLocation closeLocation) override;
  Expression* actOnCastExpression(Scope* scope, SourceLocation openLocation, DeclSpec& type,
                                  SourceLocation closeLocation, Expression* operand) override;
  Expression* actOnNamedCast(Scope* scope, TokenKind keyword, SourceLocation keywordLocation,
                             SourceLocation lessLocation, DeclSpec& type,
                             SourceLocation greaterLocation, SourceLocation openLocation,
                             Expression* operand, SourceLocation closeLocation) override;
  std::uint32_t checkImplicitConversion(AstType* from, AstType* to, Expression* expression,
                                        SourceLocation location, std::uint8_t* conversionNeeded,
                                        std::uint8_t* keepsAllComponents,
                                        std::uint8_t quiet) override;
  std::uint32_t checkConversion(AstType* from, AstType* to, Expression* expression,
                                SourceLocation location, std::uint8_t* conversionNeeded,
                                std::uint8_t* keepsAllComponents, std::uint8_t* promotes,
                                std::uint8_t* truncatesToScalar, std::uint8_t quiet) override;

  // The type in which a binary operation on the two operands is computed, with the
  // operands that must convert to it; null after a diagnostic.
  AstType* findCommonOperandType(Expression* left, SourceLocation location, Expression* right,
                                 std::uint8_t* convertLeft, std::uint8_t* convertRight,
                                 std::uint8_t* leftKeepsAll, std::uint8_t* rightKeepsAll);

  // Whether the expression takes the other operand's type without a rank contest: integer
  // literals, unsuffixed floating literals (not against integral types), and swizzles,
  // parentheses and operators built only of such expressions.
  static bool adoptsType(const Expression* expression, const AstType* other);

  // ---- Calls ------------------------------------------------------------------------------
  Expression* actOnFunctionCall(Scope* scope, Expression* callee, SourceLocation openLocation,
                                ExpressionList& arguments, SourceLocation closeLocation,
                                DeclSpec* format) override;

  // Narrows the overload set of `callee` to one function by the argument types, position by
  // position. Null when no function or more than one remains (reported unless quiet).
  FunctionLikeDecl* resolveOverload(FunctionLikeDecl* callee, Expression* const* arguments,
                                    std::uint32_t count, SourceLocation location,
                                    std::uint8_t* usedConversion, bool quiet);
  void reportNoMatchingCandidate(const OverloadSet& set, Expression* const* arguments,
                                 std::uint32_t count, SourceLocation location);
  void reportAmbiguousCall(const OverloadSet& set, const CandidateList& survivors,
                           SourceLocation location);
  // 1 when every argument of an "out" or "inout" parameter is a writable variable of the
  // parameter's type; the others are reported.
  std::uint32_t checkOutputArguments(FunctionLikeDecl* function, CallExpr* call);

  // ---- Members, sub-scripts, constructors and initializer lists ----------------------------
  Expression* actOnMemberAccess(Scope* scope, Expression* base, SourceLocation dotLocation,
                                const Token& member) override;
  Expression* actOnSubscript(Scope* scope, Expression* base, SourceLocation openLocation,
                             Expression* index, SourceLocation closeLocation) override;
  Expression* actOnConstructorCall(Declarator& type, SourceLocation openLocation,
                                   ExpressionList& arguments, SourceLocation closeLocation) override;
  Expression* actOnInitializerList(Scope* scope, SourceLocation openLocation,
                                   ExpressionList& elements, SourceLocation closeLocation) override;
  Expression* actOnSamplerStateBlock(SourceLocation keywordLocation, SourceLocation openLocation,
                                     SourceLocation closeLocation) override;
  std::uint32_t attachVariableInitializer(Declaration* declaration, SourceLocation location,
                                          Expression* initializerList) override;

protected:
  // The implicit-conversion warning of a call argument, followed by the note 5005 at the
  // function that caused it.
  void warnArgumentConversion(const Expression* argument, const AstType* from, const AstType* to,
                              bool keepsAll, const FunctionLikeDecl* function);

  // ---- Shared checks ----------------------------------------------------------------------
  // The l-value check of assignments, "++", "--" and output arguments; reports its error.
  bool checkLValue(Expression* expression);
  // The specifiers that may not appear on the type of a cast.
  bool checkCastSpecifiers(DeclSpec& declSpec);
  // The type written by a DeclSpec, without array suffixes.
  AstType* buildSpecifiedType(DeclSpec& declSpec);

  // SCALAR_CONVERSION_RANK: a conversion to a higher rank is a promotion.
  static std::int32_t getConversionRank(ScalarCode code);
  // char .. dword.
  static bool isIntegralCode(ScalarCode code);
  // bool .. double.
  static bool isNumericCode(ScalarCode code);
  // Structural equality that also accepts the two kinds without one (sampler_state and
  // function references) when the types are the same object.
  static bool sameType(const AstType* a, const AstType* b);

  // Types derived from others (always unqualified).
  AstType* getUnqualified(AstType* type);
  AstType* getShapedType(ScalarCode code, const AstType* shape);
  AstType* getBoolTypeOfShape(const AstType* shape) { return getShapedType(ScalarCode::BOOL, shape); }
  AstType* getComponentsType(ScalarCode code, std::uint32_t count);

private:
  // The struct rules of checkConversion.
  std::uint32_t checkRecordConversion(AstType* from, AstType* to, Expression* expression,
                                      SourceLocation location, ConversionFlags& flags, bool quiet);
  // The callee's function and, for method calls, the object; null after a diagnostic.
  FunctionLikeDecl* getCalleeFunction(Expression* callee, Expression** object);
  // The arguments of a call after the literals among them took the type of the others,
  // when that selects a function quietly; otherwise unchanged (false).
  bool adoptLiteralArguments(FunctionLikeDecl* callee, ArgumentVector& arguments,
                             SourceLocation location, FunctionLikeDecl** selected,
                             bool* usedConversion);
  // The texture query's result format; null after a diagnostic.
  AstType* checkResultFormat(DeclSpec& format, FunctionLikeDecl* function);

  // Matches an initializer list against a type: the type the list gives (an unsized array
  // takes the list's size), or null after a diagnostic.
  AstType* matchInitializerList(InitListExpr* list, AstType* target);
  AstType* matchRecordInitializer(InitListExpr* list, AstType* target);
  AstType* matchArrayInitializer(InitListExpr* list, AstType* target);
  AstType* matchNumericInitializer(InitListExpr* list, AstType* target);
  // Whether the list has exactly `expected` elements; too many or too few is reported.
  bool checkInitializerCount(InitListExpr* list, std::uint32_t expected);
  // An element that is not a nested list, converted to the type it initialises.
  bool convertInitializerElement(InitListExpr* list, std::uint32_t index, AstType* target);
};

}  // namespace vorna

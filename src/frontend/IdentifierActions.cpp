// Names and literals in expressions: identifier lookup with its misspelling suggestion and
// the instantiation of built-in sets on first use, and the bool, numeric, string and
// character literals.
#include "frontend/AstContext.h"
#include "frontend/BuiltinActions.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "frontend/Scope.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/LiteralParsers.h"
#include "source/SourceManager.h"

namespace vorna {

Expression* BuiltinActions::actOnIdentifierExpression(Scope* scope, IdentifierInfo* name,
                                                      SourceLocation location) {
  // In this mode no lookup takes place, so nothing is reported, no built-in set is instantiated
  // and no declaration is marked as referenced.
  if (rawIdentifierMode_ != 0) return NameExpr::create(*context_, name, location);

  ScopeLookup lookup(scope, name, LookupOptions());
  Declaration* declaration = lookup.getDeclaration();
  if (declaration == nullptr) {
    LookupOptions closest;
    // This second lookup runs only after the exact one has failed, and accepts names at a distance
    // of up to 3. What it finds serves the message alone; the expression is null either way.
    closest.closestName = 1;
    closest.largestDistance = 3;
    ScopeLookup suggestion(scope, name, closest);
    if (suggestion.getDeclaration() != nullptr && suggestion.getFoundName() != nullptr) {
      diagnoseAt(diag::frontend::UNDECLARED_IDENTIFIER_WITH_SUGGESTION, location)
          .addString(name->getName())
          .addString(suggestion.getFoundName()->getName())
          .emit();
    } else {
      diagnoseAt(diag::frontend::UNDECLARED_IDENTIFIER, location).addString(name->getName()).emit();
    }
    return nullptr;
  }

  // The functions are bound in the Scope where the set was found, not in the current one. Later
  // uses, from other Scopes too, then meet the functions and do not instantiate the set again.
  if (auto* set = declaration->getAs<BuiltinSetDecl>()) {
    FunctionLikeDecl* functions = instantiateBuiltinSet(set, name, false);
    lookup.getScope()->insert(name, functions, INSERT_FUNCTION);
    declaration = functions;
  }
  // finishFunctionBody relies on this mark to tell which parameters were never used.
  if (auto* value = declaration->getAs<ValueDecl>()) value->setReferenced(true);
  if (declaration->isFunctionLike())
    return FunctionRefExpr::create(*context_, declaration, location);
  return DeclRefExpr::create(*context_, declaration, location);
}

Expression* BuiltinActions::actOnBoolLiteral(Scope* scope, const Token& token) {
  (void)scope;
  std::uint32_t value = 0;
  // Any other token gives null without a report.
  if (token.is(TokenKind::KW_TRUE))
    value = 1;
  else if (!token.is(TokenKind::KW_FALSE))
    return nullptr;
  return BoolLiteralExpr::create(*context_, value, token.location,
                                 context_->getTypeContext().getScalarType(ScalarCode::BOOL));
}

Expression* BuiltinActions::actOnNumericLiteral(Scope* scope, const Token& token) {
  (void)scope;
  InlineByteVector spelling;
  const std::uint32_t length = token.getSpellingInto(spelling, getSourceManagerForRanges());
  // The parser is given pointers into `spelling`, so the buffer has to stay alive and unchanged
  // while `literal` is in use.
  NumericLiteralParser literal(spelling.data(), spelling.data() + length, token.location, engine_);
  if (literal.hadError()) return nullptr;

  if (literal.isFloating()) {
    FloatConstant value;
    // FLOAT is what is asked for, but the type follows the kind that comes back in `value`, so
    // that constant and type agree.
    literal.getSignedFloatValue(value, FloatKind::FLOAT, true);
    ScalarCode code = ScalarCode::FLOAT;
    switch (value.kind) {
      case FloatKind::DOUBLE:
        code = ScalarCode::DOUBLE;
        break;
      case FloatKind::FLOAT:
        code = ScalarCode::FLOAT;
        break;
      case FloatKind::HALF:
        code = ScalarCode::HALF;
        break;
      case FloatKind::FIXED:
        code = ScalarCode::FIXED;
        break;
    }
    return FloatLiteralExpr::create(*context_, value, token.location, context_->getTypeContext().getScalarType(code),
                                    literal.hasSuffix());
  }

  if (literal.hasSuffixL()) {
    diagnoseAt(diag::frontend::LONG_LITERAL_NOT_SUPPORTED, token.location).emit();
    return nullptr;
  }
  // The u suffix is kept apart from the width, so it combines with the others: a literal with both
  // the s and u suffixes becomes a 16-bit unsigned value.
  const bool isUnsigned = literal.hasSuffixU();
  std::uint32_t width = 32;
  ScalarCode code = ScalarCode::INT;
  if (literal.hasSuffixT()) {
    width = 8;
    code = ScalarCode::CHAR;
  } else if (literal.hasSuffixS()) {
    width = 16;
    code = ScalarCode::SHORT;
  }
  IntegerConstant value;
  // The width has to be set before the digits are read, because it decides which values are too
  // large.
  value.assign(width, 0);
  // A literal that is too large is reported but still yields an expression, so the surrounding
  // expression can be analysed further.
  if (!literal.getIntegerValue(value))
    diagnoseAt(diag::frontend::INTEGER_LITERAL_TOO_LARGE, token.location).emit();
  // Signedness depends on the suffix alone: even 4294967295 is marked signed when no u is written.
  value.isSigned = isUnsigned ? 0 : 1;
  return IntLiteralExpr::create(*context_, value, token.location,
                                context_->getTypeContext().getScalarType(makeUnsignedScalarCode(code, isUnsigned)),
                                literal.hasSuffix());
}

Expression* BuiltinActions::actOnStringLiteral(Scope* scope, const Token& token) {
  (void)scope;
  // Just one token is passed, so neighbouring string literals are not joined here.
  StringLiteralParser literal(&token, 1, engine_);
  if (literal.hadError()) return nullptr;
  return StringLiteralExpr::create(*context_, literal.getString(), literal.getLength(),
                                   token.location, context_->getTypeContext().getStringType());
}

Expression* BuiltinActions::actOnCharLiteral(Scope* scope, const Token& token) {
  (void)scope;
  InlineByteVector spelling;
  const std::uint32_t length = token.getSpellingInto(spelling, getSourceManagerForRanges());
  CharLiteralParser literal(spelling.data(), spelling.data() + length, token, engine_);
  if (literal.hadError()) return nullptr;
  // The type is CHAR whatever the value of the character.
  return CharLiteralExpr::create(*context_, literal.getValue(), token.location,
                                 context_->getTypeContext().getScalarType(ScalarCode::CHAR));
}

}  // namespace vorna

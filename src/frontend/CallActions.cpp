// Calls: the callee, literal adoption among the arguments, overload resolution with its
// reports, texture-query result formats, output arguments and argument conversions.
#include "diagnostics/DiagnosticIds.h"
#include "frontend/AstContext.h"
#include "frontend/DeclarationHead.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "frontend/ExpressionActions.h"
#include "frontend/OverloadResolution.h"
#include "preprocessor/IdentifierTable.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// The values equal (code - 1) / 10 for the sampler codes, which checkResultFormat compares them
// with, so they must not be renumbered.
enum SamplerFamily : std::uint32_t {
  FLOAT_FAMILY = 0,
  SIGNED_FAMILY = 1,
  UNSIGNED_FAMILY = 2,
};

// The family of samplers that a texture query with the result format's scalar type reads.
SamplerFamily familyForResultFormat(ScalarCode code) {
  // Both tests rely on the signed and the unsigned codes being contiguous in ScalarCode. Anything
  // else counts as float, so callers must reject non-numeric types beforehand.
  if (code >= ScalarCode::CHAR && code <= ScalarCode::LONG) return SIGNED_FAMILY;
  if (code >= ScalarCode::UNSIGNED_CHAR && code <= ScalarCode::DWORD) return UNSIGNED_FAMILY;
  return FLOAT_FAMILY;
}

// Appends a type's text without its qualifier, keeping the buffer NUL-terminated.
void appendUnqualifiedText(InlineByteVector& buffer, const AstType* type, MatrixOrder order) {
  // Drops the previous terminator so that the new text continues the old one. The buffer is always
  // either empty or ended by one NUL.
  if (!buffer.empty()) buffer.pop_back();
  type->appendText(buffer, order, false, false);
}

void appendLiteral(InlineByteVector& buffer, const char* text) {
  if (!buffer.empty()) buffer.pop_back();
  for (const char* c = text; *c != '\0'; ++c) buffer.push_back(*c);
  // Restores the terminator, which the next append removes and the final addString needs.
  buffer.push_back('\0');
}

}  // namespace

// ---- Callee -------------------------------------------------------------------------------

FunctionLikeDecl* ExpressionActions::getCalleeFunction(Expression* callee, Expression** object) {
  // Accepts a direct function reference or a member access; any other expression is reported as
  // not being a function name. A null return means that the error has been reported already.
  Declaration* declaration = nullptr;
  if (auto* reference = callee->getAs<FunctionRefExpr>()) {
    declaration = reference->getDeclaration();
  } else if (auto* member = callee->getAs<MemberExpr>()) {
    // The object is written only on this path, so callers initialise it to null to mean a call
    // without one. It is set before the member is checked and can therefore be set even when null
    // is returned.
    declaration = member->getMember();
    *object = member->getBase();
  } else {
    diagnoseAtExpression(diag::frontend::EXPECTED_FUNCTION_NAME, callee).emit();
    return nullptr;
  }
  // The declaration can still be null here. In that case only the error appears, without the note
  // that points at the declaration.
  if (declaration == nullptr || !declaration->isFunctionLike()) {
    diagnoseAtExpression(diag::frontend::NOT_DECLARED_AS_FUNCTION, callee)
        .addString(getNameText(declaration))
        .emit();
    if (declaration != nullptr && declaration->getLocation().isValid())
      diagnoseAt(diag::core::DECLARATION_IS_HERE, declaration->getLocation()).emit();
    return nullptr;
  }
  // Functions internal to the standard library may be called only from its own texts.
  if (const auto* intrinsic = declaration->getAs<IntrinsicFunctionDecl>()) {
    if (intrinsic->isInternal() &&
        !getDiagnosticEngine().getSourceManager()->isInLibraryText(callee->getLocation())) {
      // Gives the same error as for a name that is no function, but without a note revealing the
      // declaration.
      diagnoseAtExpression(diag::frontend::NOT_DECLARED_AS_FUNCTION, callee)
          .addString(getNameText(declaration))
          .emit();
      return nullptr;
    }
  }
  return declaration->castAs<FunctionLikeDecl>();
}

// ---- Overload resolution ---------------------------------------------------------------------

FunctionLikeDecl* ExpressionActions::resolveOverload(FunctionLikeDecl* callee,
                                                     Expression* const* arguments,
                                                     std::uint32_t count, SourceLocation location,
                                                     std::uint8_t* usedConversion, bool quiet) {
  // Candidates are narrowed twice: first by the number of arguments alone, then by the arguments
  // themselves. Resolution succeeds only if exactly one function is left.
  const OverloadSet set(callee);
  CandidateList candidates;
  collectViableCandidates(set, count, candidates);
  bool used = false;
  filterCandidates(*this, candidates, arguments, count, used);
  // Written before the outcome is known, so it is set on failure too and means something only with
  // a non-null result.
  if (usedConversion != nullptr) *usedConversion = used;
  if (candidates.size() == 1) return candidates[0];
  // In quiet mode the caller cannot tell no match from an ambiguity, as both give null without a
  // report. adoptLiteralArguments uses this for its trial resolution.
  if (!quiet) {
    if (candidates.empty())
      reportNoMatchingCandidate(set, arguments, count, location);
    else
      reportAmbiguousCall(set, candidates, location);
  }
  return nullptr;
}

namespace {

// Lists candidates as the notes "could be:" and "or      :", each at its declaration. The
// texture built-ins made once per sampler family are listed once.
class CandidateNotes {
public:
  CandidateNotes(DiagnosticEngine& engine, MatrixOrder order) : engine_(engine), order_(order) {}

  void add(const FunctionLikeDecl* function) {
    if (const auto* texture = function->getAs<BuiltinTextureFunctionDecl>()) {
      // The variant fills the low eight bits and the function index the rest: index 16 with
      // variant 1 gives 0x1001. The overloads for the float, signed and unsigned samplers share
      // this key, so only the first one added is printed.
      const std::uint32_t key =
          texture->getTextureFunctionIndex() << 8 | texture->getSignatureVariant();
      for (std::uint32_t seen : listedTextureForms_)
        if (seen == key) return;
      listedTextureForms_.push_back(key);
    }
    InlineByteVector signature;
    function->appendSignatureText(signature, order_, true, true);
    // Chosen after the duplicate check, so a skipped function does not use up the "could be:"
    // wording.
    const DiagnosticId id =
        first_ ? diag::frontend::COULD_BE_CANDIDATE : diag::frontend::OR_CANDIDATE;
    first_ = false;
    const SourceLocation location = function->getLocation();
    // A function without a valid location still gets its note, only without a position or a token
    // range.
    DiagnosticBuilder note = location.isValid() ? DiagnosticBuilder::startAt(engine_, location, id)
                                                : DiagnosticBuilder::start(engine_, id);
    if (location.isValid()) note.addTokenRangeAt(location);
    note.addString(signature.data()).emit();
  }

private:
  DiagnosticEngine& engine_;
  MatrixOrder order_;
  bool first_ = true;
  InlineVector<std::uint32_t, 16> listedTextureForms_;
};

}  // namespace

void ExpressionActions::reportNoMatchingCandidate(const OverloadSet& set, Expression* const* arguments,
                                                  std::uint32_t count, SourceLocation location) {
  // Three parts follow in order: the error, the argument types as one list, and a note per
  // candidate. The number is the size of the whole set, so it can exceed the notes printed, since
  // texture families are merged there.
  diagnoseAt(diag::frontend::INCOMPATIBLE_ARGUMENT_LIST, location)
      .addString(set.getName())
      .addInteger(static_cast<std::int32_t>(set.size()))
      .emit();
  // Grows as one string: "(" then the first type, then ", " before each further one, then ")". A
  // call with float3 and int arguments prints "(float3, int)", and a call without arguments prints
  // "()".
  InlineByteVector parameters;
  appendLiteral(parameters, "(");
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i > 0) appendLiteral(parameters, ", ");
    appendUnqualifiedText(parameters, arguments[i]->getType(), getDefaultMatrixOrder());
  }
  appendLiteral(parameters, ")");
  diagnoseAt(diag::frontend::FUNCTION_CALLED_WITH_PARAMS, location).addString(parameters.data()).emit();
  CandidateNotes notes(getDiagnosticEngine(), getDefaultMatrixOrder());
  for (FunctionLikeDecl* function : set.getFunctions()) notes.add(function);
}

void ExpressionActions::reportAmbiguousCall(const OverloadSet& set, const CandidateList& survivors,
                                            SourceLocation location) {
  // Counts the survivors before the notes merge texture families, so three surviving families of
  // one form are reported as 3 but listed once.
  diagnoseAt(diag::frontend::AMBIGUOUS_CALL, location)
      .addString(set.getName())
      .addInteger(static_cast<std::int32_t>(survivors.size()))
      .emit();
  CandidateNotes notes(getDiagnosticEngine(), getDefaultMatrixOrder());
  for (FunctionLikeDecl* function : survivors) notes.add(function);
}

// ---- Literal adoption among arguments ----------------------------------------------------------

bool ExpressionActions::adoptLiteralArguments(FunctionLikeDecl* callee, ArgumentVector& arguments,
                                              SourceLocation location, FunctionLikeDecl** selected,
                                              bool* usedConversion) {
  const std::uint32_t count = static_cast<std::uint32_t>(arguments.size());
  // Adoption needs a second argument to take the type from. A false return from any point leaves
  // the caller's arguments and outputs untouched, so ordinary resolution can follow.
  if (count < 2) return false;
  InlineVector<std::uint8_t, 8> anchors;
  std::uint32_t anchorCount = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t isAnchor = 0;
    // An argument is an anchor when at least one other argument would adopt its type. In f(x, 2),
    // if the literal adopts the type of x, then x is an anchor; the literal is one too only if x
    // would adopt its type in turn.
    for (std::uint32_t j = 0; j < count && !isAnchor; ++j)
      if (j != i && adoptsType(arguments[j], arguments[i]->getType())) isAnchor = 1;
    anchors.push_back(isAnchor);
    anchorCount += isAnchor;
  }
  // Without anchors there is no type to adopt, and if all are anchors there is no argument left to
  // cast.
  if (anchorCount == 0 || anchorCount == count) return false;

  AstType* anchorType = nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!anchors[i]) continue;
    // Typedefs are removed first, so two names for one type still agree. Anchors of different
    // types give no single target, and the attempt ends.
    AstType* type = arguments[i]->getType()->stripTypedefs();
    if (anchorType == nullptr)
      anchorType = type;
    else if (!sameType(anchorType, type))
      return false;
  }
  anchorType = getUnqualified(anchorType);

  // Casts go into a copy, because the attempt can still fail and the caller then resolves with the
  // original arguments.
  ArgumentVector adopted = arguments;
  InlineVector<std::uint8_t, 8> cast;
  bool changed = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Pushed before the anchor test so that cast stays parallel to the arguments.
    cast.push_back(0);
    if (anchors[i]) continue;
    Expression* argument = arguments[i];
    AstType* type = argument->getType()->stripTypedefs();
    // A scalar beside a non-scalar anchor, or the reverse, ends the attempt: adoption changes the
    // element type, never the shape.
    if (type->isScalar() != anchorType->isScalar()) return false;
    std::uint8_t needed = 0, keepsAll = 1;
    // One argument that cannot convert to the anchor type drops the whole attempt, not just its
    // own cast.
    if (checkImplicitConversion(type, anchorType, argument, location, &needed, &keepsAll, 1) == 0)
      return false;
    // An argument that already fits stays as it is and does not count as a change.
    if (!needed) continue;
    adopted[i] = CastExpr::create(getAstContext(), anchorType, argument->getLocation(),
                                  argument->getLocation(), argument, SourceLocation());
    cast[i] = 1;
    changed = true;
  }
  // With nothing cast, a trial would only repeat the ordinary resolution, which can also report
  // errors.
  if (!changed) return false;

  std::uint8_t used = 0;
  // Quiet, because a failed trial is no error: the caller resolves again with the original
  // arguments and reports the types as written.
  FunctionLikeDecl* function = resolveOverload(callee, adopted.data(), count, location, &used, true);
  if (function == nullptr) return false;
  for (std::uint32_t i = 0; i < count; ++i)
    if (cast[i]) {
      // Marked only after success, since the original expressions are shared with the caller and a
      // fallback must find them unmarked. Both the literal and the cast around it get the mark.
      arguments[i]->setImplicitlyConverted(true);
      adopted[i]->setImplicitlyConverted(true);
    }
  arguments = adopted;
  *selected = function;
  *usedConversion = used != 0;
  return true;
}

// ---- Result formats ----------------------------------------------------------------------------

AstType* ExpressionActions::checkResultFormat(DeclSpec& format, FunctionLikeDecl* function) {
  bool valid = true;
  // Reports at the position of the keyword itself and clears valid without returning, so several
  // misplaced keywords in one format are all reported before the function gives up.
  const auto report = [&](DiagnosticId id, DeclSpec::PositionSlot slot, TokenKind keyword) {
    diagnoseAt(id, format.getPosition(slot).location).addString(getTokenKindName(keyword)).emit();
    valid = false;
  };
  if (format.isPacked()) report(diag::frontend::KEYWORD_IN_TEXTURE_QUERY_RESULT_FORMAT,
                                DeclSpec::PACKED_POSITION, TokenKind::KW_PACKED);
  if (format.isRegFormat())
    report(diag::frontend::KEYWORD_IN_TEXTURE_QUERY_RESULT_FORMAT, DeclSpec::REG_FORMAT_POSITION,
           TokenKind::KW_REGFORMAT);
  if (format.isNoStrip())
    report(diag::frontend::KEYWORD_IN_TEXTURE_QUERY_RESULT_FORMAT, DeclSpec::NO_STRIP_POSITION,
           TokenKind::KW_NOSTRIP);
  if (format.isInline())
    report(diag::frontend::KEYWORD_IN_TEXTURE_QUERY_RESULT_FORMAT, DeclSpec::INLINE_POSITION,
           TokenKind::KW_INLINE);
  if (format.getStorageClass() != TokenKind::UNKNOWN)
    report(diag::frontend::KEYWORD_IN_TEXTURE_QUERY_RESULT_FORMAT, DeclSpec::STORAGE_CLASS_POSITION,
           format.getStorageClass());
  if (format.getDirection() != TokenKind::UNKNOWN)
    report(diag::frontend::KEYWORD_IN_TEXTURE_QUERY_RESULT_FORMAT, DeclSpec::DIRECTION_POSITION,
           format.getDirection());
  if (format.getTypeQualifier() != TokenKind::UNKNOWN)
    report(diag::frontend::KEYWORD_IN_TEXTURE_QUERY_RESULT_FORMAT, DeclSpec::CONST_POSITION,
           format.getTypeQualifier());
  // Native colour and multisample specifiers get their own message, which says that they belong on
  // functions, but reject the format all the same.
  if (format.isNativeColor())
    report(diag::frontend::FUNCTION_ONLY_SPECIFIER, DeclSpec::NATIVE_COLOR_POSITION,
           TokenKind::KW_NATIVECOLOR);
  if (format.getMultisampleMode() != TokenKind::UNKNOWN)
    report(diag::frontend::FUNCTION_ONLY_SPECIFIER, DeclSpec::MULTISAMPLE_POSITION,
           format.getMultisampleMode());
  if (!valid) return nullptr;

  AstType* type = buildSpecifiedType(format);
  if (type == nullptr) return nullptr;
  const SourceLocation at = format.getPosition(DeclSpec::TYPE_POSITION).location;
  // Typedefs are removed only for the checks; the type returned is the one built from the format.
  // Numeric scalars and vectors pass, everything else is rejected.
  AstType* shape = type->stripTypedefs();
  if ((!shape->isScalar() && !shape->isVector()) || !isNumericCode(shape->getScalarCode())) {
    diagnoseAt(diag::frontend::NON_NUMERIC_TEXTURE_QUERY_RESULT_FORMAT, at).emit();
    return nullptr;
  }

  // Texture overloads are created with the sampler in front, and the caller lets only those
  // through, so parameter 0 must exist and be a sampler.
  ParameterDecl* samplerParameter = function->getParameter(0);
  checkInternal(samplerParameter != nullptr);
  const AstType* sampler = samplerParameter->getType()->stripTypedefs();
  checkInternal(sampler->isSampler());
  const SamplerCode code = sampler->getSamplerCode();
  const SamplerFamily wanted = familyForResultFormat(shape->getScalarCode());
  // Sampler codes start at 1 and run in blocks of ten per family: codes 1 to 10 give 0 (float), 11
  // to 20 give 1 (signed) and 21 to 30 give 2 (unsigned).
  if ((static_cast<std::uint32_t>(code) - 1) / 10 != wanted) {
    // Maps the sampler in use to its counterpart in the wanted family, so that the message can
    // name the type that would fit the format.
    const SamplerCode suggested = wanted == FLOAT_FAMILY    ? floatSamplerCodeOf(code)
                                  : wanted == SIGNED_FAMILY ? intSamplerCodeOf(code)
                                                            : uintSamplerCodeOf(code);
    diagnoseAt(diag::frontend::SAMPLER_TYPE_RESULT_FORMAT_MISMATCH, at)
        .addString(getTokenKindName(samplerTokenKindFromCode(code)))
        .addString(getScalarCodeName(shape->getScalarCode()))
        .addString(getTokenKindName(samplerTokenKindFromCode(suggested)))
        .emit();
    return nullptr;
  }
  return type;
}

// ---- Output arguments -----------------------------------------------------------------------------

std::uint32_t ExpressionActions::checkOutputArguments(FunctionLikeDecl* function, CallExpr* call) {
  // Goes through all arguments even after a failure, so each bad output argument is reported. The
  // result is 1 only if none failed.
  std::uint32_t acceptable = 1;
  const std::uint32_t count = call->getArgumentCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    ParameterDecl* parameter = function->getParameter(i);
    checkInternal(parameter != nullptr);
    const std::uint32_t direction = parameter->getDirectionCode();
    // 3 "out", 4 "inout".
    if (direction != 3 && direction != 4) continue;
    Expression* argument = call->getArgument(i);
    if (!checkLValue(argument)) {
      diagnoseAtExpression(diag::frontend::OUT_ARGUMENT_NOT_VARIABLE, argument).emit();
      acceptable = 0;
    }
    // Tested even if the lvalue check failed, so one argument can get both errors. Types must
    // match except for array sizes; no implicit conversion is tried for an output.
    if (!AstType::equalsIgnoringArraySize(parameter->getType(), argument->getType())) {
      diagnoseAtExpression(diag::frontend::OUTPUT_PARAMETER_TYPE_MISMATCH, argument)
          .addString(printType(0, parameter->getType()))
          .addString(printType(1, argument->getType()))
          .emit();
      acceptable = 0;
    }
  }
  return acceptable;
}

// ---- The call -----------------------------------------------------------------------------------

Expression* ExpressionActions::actOnFunctionCall(Scope*, Expression* callee, SourceLocation openLocation,
                                                 ExpressionList& list, SourceLocation closeLocation,
                                                 DeclSpec* format) {
  // Null stands for an operand that could not be built. Such a call, like one with a null argument
  // below, gives null without a further report.
  if (callee == nullptr || list.isInvalid()) return nullptr;
  ArgumentVector arguments;
  for (std::uint32_t i = 0; i < list.size(); ++i) {
    if (list[i] == nullptr) return nullptr;
    arguments.push_back(list[i]);
  }
  const std::uint32_t count = static_cast<std::uint32_t>(arguments.size());

  Expression* object = nullptr;
  FunctionLikeDecl* referenced = getCalleeFunction(callee, &object);
  if (referenced == nullptr) return nullptr;
  const SourceLocation callLocation = callee->getLocation();

  FunctionLikeDecl* function = nullptr;
  bool usedConversion = false;
  // Adoption comes first because it may replace arguments by casts; on success it has set function
  // and usedConversion as well. Otherwise the arguments are unchanged, and the ordinary resolution
  // reports any failure.
  if (!adoptLiteralArguments(referenced, arguments, callLocation, &function, &usedConversion)) {
    std::uint8_t used = 0;
    function = resolveOverload(referenced, arguments.data(), count, callLocation, &used, false);
    if (function == nullptr) return nullptr;
    usedConversion = used != 0;
  }

  AstType* resultFormat = nullptr;
  // Checked only after overload resolution, because the sampler type of the chosen overload
  // decides which result formats are allowed.
  if (format != nullptr) {
    if (function->getKind() != DeclKind::BUILTIN_TEXTURE_FUNCTION) {
      diagnoseAt(diag::frontend::RESULT_FORMAT_SYNTAX_OUTSIDE_TEXTURE_QUERY,
                 format->getPosition(DeclSpec::TYPE_POSITION).location)
          .emit();
      return nullptr;
    }
    resultFormat = checkResultFormat(*format, function);
    if (resultFormat == nullptr) return nullptr;
  }

  InlineVector<SourceLocation, 8> commas;
  // Written as i + 1 < count because count is unsigned and count - 1 would wrap for a call without
  // arguments. Three arguments need two commas; a position the list does not have becomes a
  // default SourceLocation.
  for (std::uint32_t i = 0; i + 1 < count; ++i)
    commas.push_back(i < list.getCommaLocations().size() ? list.getCommaLocations()[i] : SourceLocation());
  // An explicit result format replaces the return type of the function as the type of the call.
  AstType* type = resultFormat != nullptr ? resultFormat : function->getType();
  CallExpr* call = CallExpr::create(getAstContext(), type, function, resultFormat, object, callLocation,
                                    openLocation, count, arguments.data(), commas.data(), closeLocation);
  // A bad output argument is reported, but the call is still returned, so the surrounding
  // expression can be checked further.
  checkOutputArguments(function, call);

  // Resolution tells only that some conversion was used, so each argument is checked again to find
  // which ones. The conversion is marked on the argument; no cast is inserted here.
  if (usedConversion) {
    for (std::uint32_t i = 0; i < count; ++i) {
      Expression* argument = arguments[i];
      AstType* parameterType = function->getParameter(i)->getType();
      std::uint8_t needed = 0, keepsAll = 1;
      if (checkImplicitConversion(argument->getType(), parameterType, argument, callLocation, &needed,
                                  &keepsAll, 1) == 0 ||
          !needed)
        continue;
      argument->setImplicitlyConverted(true);
      // keepsAll is filled in by the conversion check and passed on, so the warning can depend on
      // whether the value is kept in full.
      warnArgumentConversion(argument, argument->getType(), parameterType, keepsAll != 0, function);
    }
  }
  return call;
}

}  // namespace vorna

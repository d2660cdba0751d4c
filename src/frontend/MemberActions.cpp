// Looking inside values and building them from parts: member access and swizzles,
// sub-scripts, constructors, initializer lists and their matching against declared types.
#include "diagnostics/DiagnosticIds.h"
#include "frontend/AstContext.h"
#include "frontend/ConstantEvaluator.h"
#include "frontend/DeclarationHead.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "frontend/ExpressionActions.h"
#include "frontend/Scope.h"
#include "frontend/SwizzleParsing.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/Token.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Typedefs must be stripped by the caller. These are the types whose values can be swizzled and
// built from a list of coefficients.
bool isShape(const AstType* type) {
  return type->isScalar() || type->isVector() || type->isMatrix();
}

// How far a member name may be from a real one for the "Did you mean" suggestion.
constexpr std::uint32_t MEMBER_SUGGESTION_DISTANCE = 3;

// Keeps the order of declaration and leaves out methods and other kinds, so that index i here
// matches argument or element i of a constructor or initializer list.
void collectDataMembers(const RecordDecl* record, InlineVector<Declaration*, 16>& members) {
  for (Declaration* member : record->getMembers().getDecls())
    if (member->getKind() == DeclKind::MEMBER) members.push_back(member);
}

// The separators between the elements of a list, as the node records them.
void collectCommas(const ExpressionList& list, std::uint32_t count,
                   InlineVector<SourceLocation, 8>& commas) {
  // `count` elements have count - 1 separators. One without a known location is stored as a
  // default location, so the array has the length the node expects. Written as i + 1 < count, the
  // test also holds for 0, where count - 1 would wrap around.
  for (std::uint32_t i = 0; i + 1 < count; ++i)
    commas.push_back(i < list.getCommaLocations().size() ? list.getCommaLocations()[i]
                                                          : SourceLocation());
}

// False, without a report from here, when the list or one of its elements is invalid; `arguments`
// may then be partly filled. An empty list succeeds, and each caller decides what that means.
bool collectArguments(const ExpressionList& list, InlineVector<Expression*, 8>& arguments) {
  if (list.isInvalid()) return false;
  for (std::uint32_t i = 0; i < list.size(); ++i) {
    if (list[i] == nullptr) return false;
    arguments.push_back(list[i]);
  }
  return true;
}

}  // namespace

AstType* ExpressionActions::buildSpecifiedType(DeclSpec& declSpec) {
  std::uint8_t error = 0;
  AstType* type = buildBaseType(declSpec, nullptr, &error);
  // A type built despite an error is discarded, so callers need to test for null only.
  return error ? nullptr : type;
}

// ---- Member access ---------------------------------------------------------------------------

Expression* ExpressionActions::actOnMemberAccess(Scope*, Expression* base, SourceLocation dotLocation,
                                                 const Token& member) {
  if (base == nullptr) return nullptr;
  IdentifierInfo* name = member.getIdentifierInfo();
  checkInternal(name != nullptr);
  AstType* type = base->getType()->stripTypedefs();

  if (type->isRecord()) {
    auto* record = type->getDeclaration()->castAs<RecordDecl>();
    Scope* scope = record->getMembers().getScope();
    Declaration* found = nullptr;
    if (scope != nullptr) {
      // Restricts the lookup to the record's own Scope, so that a global variable of the same name
      // is not taken for a member.
      LookupOptions options;
      options.innermostOnly = 1;
      found = ScopeLookup(scope, name, options).getDeclaration();
    } else {
      // Without a Scope the declarations are compared one by one. The loop does not stop at a
      // match, so the last of several equal names is taken.
      for (Declaration* candidate : record->getMembers().getDecls())
        if (candidate->getName() == name) found = candidate;
    }
    if (found != nullptr) {
      // The kinds are compared by number, so this depends on the order of DeclKind: 3 to 10 give a
      // member expression, and 11 to 13 are reported as no value. A declaration of any other kind
      // falls through and is reported as no such member.
      const auto kind = static_cast<std::uint32_t>(found->getKind());
      if (kind >= 3 && kind <= 10) {
        // A method is a callee, not a value: typed as a function reference, it is refused
        // anywhere but in front of its call.
        AstType* memberType = found->isFunctionLike() ? getAstContext().getTypeContext().getFunctionReferenceType()
                                                      : found->getType()->stripTypedefs();
        return MemberExpr::create(getAstContext(), memberType, base, dotLocation, member.location, found);
      }
      if (kind >= 11 && kind <= 13) {
        diagnoseAt(diag::frontend::NOT_A_VALUE_OF_TYPE, member.location)
            .addString(name->getName())
            .addString(printType(0, type))
            .emit();
        return nullptr;
      }
    }
    // A suggestion needs a Scope to search; for a record without one, the plain message is used.
    IdentifierInfo* suggestion = nullptr;
    if (scope != nullptr) {
      LookupOptions options;
      options.innermostOnly = 1;
      options.closestName = 1;
      options.largestDistance = MEMBER_SUGGESTION_DISTANCE;
      ScopeLookup closest(scope, name, options);
      if (closest.getDeclaration() != nullptr) suggestion = closest.getFoundName();
    }
    if (suggestion != nullptr)
      diagnoseAt(diag::frontend::NO_SUCH_MEMBER_WITH_SUGGESTION, member.location)
          .addString(printType(0, type))
          .addString(name->getName())
          .addString(suggestion->getName())
          .emit();
    else
      diagnoseAt(diag::frontend::NO_SUCH_MEMBER, member.location)
          .addString(printType(0, type))
          .addString(name->getName())
          .emit();
    return nullptr;
  }

  const std::uint32_t builtinMember = getBuiltinMemberCode(member);
  // Only code 0 is accepted here, on arrays as well as on shapes. The test comes before the
  // swizzle parsing, so that on a vector or matrix such a name is not read as a list of
  // components.
  if (builtinMember == 0 && (type->isArray() || isShape(type))) {
    AstType* memberType =
        getAstContext().getTypeContext().getScalarType(static_cast<ScalarCode>(getBuiltinMemberValue(builtinMember)));
    return BuiltinMemberExpr::create(getAstContext(), encodeBuiltinMemberCode(builtinMember),
                                     memberType, dotLocation, member.location, base);
  }

  if (isShape(type)) {
    const char* text = name->getName();
    const char* end = text + name->getLength();
    SwizzleResult result;
    // The parser gets the dimensions to check the selection against: rows and columns for a
    // matrix, the component count for a vector, and 1 for a scalar, which can thus be swizzled
    // like a vector with one component.
    if (type->isMatrix())
      parseSwizzle(result, text, end, SWIZZLE_MATRIX, member.location, getDiagnosticEngine(),
                   type->getRows(), type->getColumns());
    else if (type->isVector())
      parseSwizzle(result, text, end, SWIZZLE_VECTOR, member.location, getDiagnosticEngine(),
                   type->getVectorSize(), 0);
    else
      parseSwizzle(result, text, end, SWIZZLE_SCALAR, member.location, getDiagnosticEngine(), 1, 0);
    // parseSwizzle was given the diagnostic engine and the location, so no further message is
    // added here.
    if (result.error || result.componentCount == 0) return nullptr;
    // Places that are not selected hold NO_COMPONENT: .xy fills the first two and leaves the last
    // two. componentCount must not exceed the four places.
    std::uint8_t selectors[4] = {SwizzleExpr::NO_COMPONENT, SwizzleExpr::NO_COMPONENT,
                                 SwizzleExpr::NO_COMPONENT, SwizzleExpr::NO_COMPONENT};
    for (std::uint32_t i = 0; i < result.componentCount; ++i) selectors[i] = result.components[i];
    // Matrix selections name elements (row x columns + column): 1 when written _m00,
    // 2 when written _11.
    const std::uint8_t matrixSelection =
        type->isMatrix() ? static_cast<std::uint8_t>(1 + result.oneBased) : 0;
    // The size follows the selection, not the base: .xyz on a four-component int vector gives a
    // three-component int vector.
    AstType* swizzleType = getComponentsType(type->getScalarCode(), result.componentCount);
    return SwizzleExpr::create(getAstContext(), swizzleType, dotLocation, selectors, member.location,
                               base, matrixSelection);
  }

  diagnoseAt(diag::frontend::NO_DOT_OPERATOR, dotLocation, base).addString(printType(0, type)).emit();
  return nullptr;
}

// ---- Sub-scripts -----------------------------------------------------------------------------

Expression* ExpressionActions::actOnSubscript(Scope*, Expression* base, SourceLocation openLocation,
                                              Expression* index, SourceLocation closeLocation) {
  if (base == nullptr || index == nullptr) return nullptr;
  AstType* indexType = index->getType()->stripTypedefs();
  if (!indexType->isScalar()) {
    diagnoseAtExpression(diag::frontend::INVALID_ARRAY_INDEX_TYPE, index)
        .addString(printType(0, indexType))
        .emit();
    return nullptr;
  }
  // A non-integral index that converts to int is allowed, but reported. The index expression
  // itself stays in the node and is only flagged as converted.
  if (!isIntegralCode(indexType->getScalarCode())) {
    AstType* intType = getAstContext().getTypeContext().getScalarType(ScalarCode::INT);
    std::uint8_t needed = 0, keepsAll = 1;
    if (checkImplicitConversion(indexType, intType, index, openLocation, &needed, &keepsAll, 1) == 0) {
      diagnoseAtExpression(diag::frontend::INVALID_ARRAY_INDEX_TYPE, index)
          .addString(printType(0, indexType))
          .emit();
      return nullptr;
    }
    index->setImplicitlyConverted(true);
    diagnoseAtExpression(diag::frontend::ARRAY_SUBSCRIPT_CAST, index)
        .addString(printType(0, indexType))
        .addString(printType(1, intType))
        .emit();
  }

  AstType* baseType = base->getType()->stripTypedefs();
  AstType* type = nullptr;
  // Stays 0 for arrays, which skips the check of constant indices below. The other kinds set the
  // number of valid indices.
  std::uint32_t bound = 0;
  if (baseType->isArray()) {
    type = baseType->getElementType();
  } else if (baseType->isVector()) {
    type = getAstContext().getTypeContext().getScalarType(baseType->getScalarCode());
    bound = baseType->getVectorSize();
  } else if (baseType->isMatrix()) {
    // Indexing a matrix selects a row, so the result has as many components as there are columns,
    // while the bound is the number of rows. A matrix with 3 rows and 4 columns gives a
    // four-component vector for the indices 0 to 2.
    type = getComponentsType(baseType->getScalarCode(), baseType->getColumns());
    bound = baseType->getRows();
  } else if (baseType->isScalar()) {
    // A scalar is treated as a vector with a single component, so 0 is its one valid constant
    // index.
    type = getUnqualified(baseType);
    bound = 1;
  } else {
    diagnoseAtExpression(diag::frontend::INDEXING_NON_ARRAY, base).addString(printType(0, baseType)).emit();
    return nullptr;
  }

  // Only an index that evaluates to a constant can be judged here; any other passes unchecked.
  if (bound != 0) {
    ConstantEvalResult value;
    evaluateConstantExpression(value, index, getDiagnosticEngine());
    if (!value.notConstant) {
      const IntegerConstant integer = value.toIntegerConstant();
      // The sign is tested before the cast to unsigned, which is right only for values from 0 up.
      // With a bound of 4, the index 3 passes, while 4 and -1 are refused.
      const bool outside = integer.isSigned
                               ? integer.getSignExtended() < 0 ||
                                     static_cast<std::uint32_t>(integer.getSignExtended()) >= bound
                               : integer.value >= bound;
      if (outside) {
        InlineByteVector text;
        integer.appendText(text, 10, integer.isSigned != 0, true);
        diagnoseAtExpression(diag::frontend::INVALID_SUBSCRIPT_VALUE, index)
            .addString(text.data())
            .addString(printType(0, baseType))
            .emit();
        return nullptr;
      }
    }
  }
  return SubscriptExpr::create(getAstContext(), type, base, openLocation, index, closeLocation);
}

// ---- Constructors ----------------------------------------------------------------------------

Expression* ExpressionActions::actOnConstructorCall(Declarator& declarator, SourceLocation openLocation,
                                                    ExpressionList& list, SourceLocation closeLocation) {
  DeclSpec& declSpec = declarator.getDeclSpec();
  bool valid = true;
  // Clears `valid` without returning, so that every misplaced keyword in the head is reported
  // before the constructor is given up.
  const auto report = [&](DiagnosticId id, DeclSpec::PositionSlot slot, TokenKind keyword) {
    diagnoseAt(id, declSpec.getPosition(slot).location).addString(getTokenKindName(keyword)).emit();
    valid = false;
  };
  if (declSpec.getDirection() != TokenKind::UNKNOWN)
    report(diag::frontend::ARGUMENT_QUALIFIER_OUTSIDE_PARAMETER_LIST, DeclSpec::DIRECTION_POSITION,
           declSpec.getDirection());
  if (declSpec.getStorageClass() != TokenKind::UNKNOWN)
    report(diag::frontend::STORAGE_CLASS_ON_TYPE_CONSTRUCTOR, DeclSpec::STORAGE_CLASS_POSITION,
           declSpec.getStorageClass());
  if (checkFunctionOnlyKeywords(declSpec)) valid = false;
  if (declSpec.isNoStrip())
    report(diag::frontend::NOT_ALLOWED_IN_CONSTRUCTOR, DeclSpec::NO_STRIP_POSITION, TokenKind::KW_NOSTRIP);
  if (declSpec.isRegFormat())
    report(diag::frontend::NOT_ALLOWED_IN_CONSTRUCTOR, DeclSpec::REG_FORMAT_POSITION,
           TokenKind::KW_REGFORMAT);
  if (!valid) return nullptr;

  InlineVector<Expression*, 8> arguments;
  if (!collectArguments(list, arguments)) return nullptr;
  const std::uint32_t count = static_cast<std::uint32_t>(arguments.size());
  InlineVector<SourceLocation, 8> commas;
  collectCommas(list, count, commas);
  const TokenPosition& typePosition = declSpec.getPosition(DeclSpec::TYPE_POSITION);

  std::uint8_t error = 0;
  AstType* target = buildDeclaredType(declarator, &error);
  if (target == nullptr || error) return nullptr;
  AstType* shape = target->stripTypedefs();

  if (count == 0) {
    diagnoseAt(diag::frontend::DEFAULT_CONSTRUCTOR_NOT_SUPPORTED, typePosition.location)
        .addTokenRangeAt(openLocation)
        .addTokenRangeAt(closeLocation)
        .emit();
    return nullptr;
  }

  // Only a type with its dimensions written out, such as float[2](a, b), is built as an array
  // here. An array reached through a typedef goes on to the paths below.
  if (shape->isArray() && !declarator.getArrayDimensions().empty()) {
    AstType* element = shape->getElementType();
    AstType* arrayType = target;
    // A written size must equal the number of arguments. Without one the arguments give the size:
    // float[](a, b, c) makes an array of 3.
    if (shape->hasArraySize()) {
      if (shape->getArraySize() != count) {
        diagnoseAt(diag::frontend::WRONG_ARRAY_CONSTRUCTOR_ARGUMENT_COUNT, typePosition.location)
            .addInteger(static_cast<std::int32_t>(shape->getArraySize()))
            .addInteger(static_cast<std::int32_t>(count))
            .emit();
        return nullptr;
      }
    } else {
      arrayType = getAstContext().getTypeContext().getOpenArrayTypeWithSize(element, shape->isPacked(), count);
    }
    for (Expression* argument : arguments) {
      // Array elements are not converted: an int argument for a float element is reported. That is
      // why this path records no argument types on the node.
      if (!sameType(argument->getType(), element)) {
        diagnoseAtExpression(diag::frontend::BAD_ARRAY_CONSTRUCTOR_ARGUMENT, argument)
            .addString(printType(0, element))
            .addString(printType(1, argument->getType()))
            .emit();
        return nullptr;
      }
    }
    return ConstructorExpr::create(getAstContext(), arrayType, typePosition.location, openLocation,
                                   count, arguments.data(), commas.data(), closeLocation);
  }

  InlineVector<AstType*, 8> convertedTypes;
  // One argument is a conversion to the target and is tested ahead of the kinds of type. A vector
  // or record built from a single value is therefore judged by the conversion rules and not by its
  // number of coefficients or members.
  if (count == 1) {
    Expression* argument = arguments[0];
    std::uint8_t needed = 0, keepsAll = 1;
    if (checkImplicitConversion(argument->getType(), target, argument, openLocation, &needed, &keepsAll,
                                0) == 0)
      return nullptr;
    if (needed) argument->setImplicitlyConverted(true);
    convertedTypes.push_back(target);
  } else if (isShape(shape)) {
    std::uint32_t found = 0;
    // The arguments supply coefficients that are added up: float4(v, 0, 1) with a two-component v
    // gives 2 + 1 + 1 = 4. Matrices are not accepted as parts, and void is excluded by its own
    // test.
    for (Expression* argument : arguments) {
      const AstType* type = argument->getType()->stripTypedefs();
      if ((!type->isScalar() && !type->isVector()) || type->isVoid()) {
        diagnoseAtExpression(diag::frontend::INVALID_COMPLEX_CONSTRUCTOR_ARGUMENT, argument)
            .addString(printType(0, type))
            .emit();
        return nullptr;
      }
      found += type->getComponentCount();
    }
    if (found != shape->getComponentCount()) {
      diagnoseAt(diag::frontend::WRONG_COEFFICIENT_COUNT, typePosition.location)
          .addString(printType(0, target))
          .addInteger(static_cast<std::int32_t>(shape->getComponentCount()))
          .addInteger(static_cast<std::int32_t>(found))
          .emit();
      return nullptr;
    }
    // Runs only after the total has been found right, so no argument is flagged as converted for a
    // constructor that is then refused.
    for (Expression* argument : arguments) {
      AstType* type = argument->getType()->stripTypedefs();
      if (type->getScalarCode() != shape->getScalarCode()) {
        // Each argument keeps its shape and takes the target's scalar code: a two-component int
        // vector inside float4 is recorded as a two-component float vector.
        type = getShapedType(shape->getScalarCode(), type);
        argument->setImplicitlyConverted(true);
      }
      convertedTypes.push_back(type);
    }
  } else if (shape->isRecord()) {
    InlineVector<Declaration*, 16> members;
    collectDataMembers(shape->getDeclaration()->castAs<RecordDecl>(), members);
    // Each data member takes exactly one argument. A vector member cannot be filled from several
    // scalars, and no member may be left out.
    if (members.size() != count) {
      diagnoseAt(diag::frontend::WRONG_CONSTRUCTOR_ARGUMENT_COUNT, typePosition.location)
          .addString(printType(0, target))
          .addInteger(static_cast<std::int32_t>(members.size()))
          .addInteger(static_cast<std::int32_t>(count))
          .emit();
      return nullptr;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!convertImplicitly(arguments[i], members[i]->getType(), openLocation)) return nullptr;
      convertedTypes.push_back(members[i]->getType());
    }
  } else {
    diagnoseAt(diag::frontend::NO_CONSTRUCTOR, typePosition.location).addString(printType(0, target)).emit();
    return nullptr;
  }

  ConstructorExpr* node = ConstructorExpr::create(getAstContext(), target, typePosition.location,
                                                  openLocation, count, arguments.data(), commas.data(),
                                                  closeLocation);
  // Every path that gets here has put one type per argument into convertedTypes, in the same
  // order, so a path added above must do so too.
  for (std::uint32_t i = 0; i < count; ++i) node->setArgumentType(i, convertedTypes[i]);
  return node;
}

// ---- Initializer lists -----------------------------------------------------------------------

Expression* ExpressionActions::actOnInitializerList(Scope*, SourceLocation openLocation,
                                                    ExpressionList& list, SourceLocation closeLocation) {
  InlineVector<Expression*, 8> elements;
  // An empty list gives null, so the lists made here have a first element, on which the type below
  // and the matching code rely.
  if (!collectArguments(list, elements) || elements.empty()) return nullptr;
  const std::uint32_t count = static_cast<std::uint32_t>(elements.size());
  InlineVector<SourceLocation, 8> commas;
  collectCommas(list, count, commas);
  // A provisional type taken from the first element alone; the others are not compared with it.
  // matchInitializerList replaces it once the declared type is known.
  AstType* type = getAstContext().getTypeContext().getOpenArrayType(elements[0]->getType(), false);
  return InitListExpr::create(getAstContext(), type, openLocation, count, elements.data(), commas.data(),
                              closeLocation);
}

// Returns 1 once the list fits and has been attached, and 0 for a null argument or a list that
// does not match. The initializer must be an InitListExpr.
std::uint32_t ExpressionActions::attachVariableInitializer(Declaration* declaration,
                                                           SourceLocation location,
                                                           Expression* initializer) {
  if (declaration == nullptr || initializer == nullptr) return 0;
  auto* list = initializer->castAs<InitListExpr>();
  AstType* declared = declaration->getType();
  AstType* type = matchInitializerList(list, declared);
  if (type == nullptr) return 0;
  // The type changes when the list supplies the size of an unsized array: float a[] = {1, 2, 3}
  // turns the type of a into an array of 3.
  if (type != declared) declaration->setType(type);
  if (auto* value = declaration->getAs<ValueDecl>()) value->setInitializer(list, location);
  return 1;
}

// The recorded type is what the element counts as inside the list. It is set only after the
// conversion has succeeded.
bool ExpressionActions::convertInitializerElement(InitListExpr* list, std::uint32_t index,
                                                  AstType* target) {
  Expression* element = list->getArgument(index);
  if (!convertImplicitly(element, target, element->getLocation())) return false;
  list->setArgumentType(index, target);
  return true;
}

// Chooses by the type behind the typedefs but passes the declared type on, so messages and the
// resulting list keep the name as written. Records, arrays and matrices call back here for nested
// lists, each level being matched against the type of its own place. Null means the mismatch ends
// the whole match.
AstType* ExpressionActions::matchInitializerList(InitListExpr* list, AstType* target) {
  AstType* shape = target->stripTypedefs();
  AstType* result = nullptr;
  if (shape->isRecord()) {
    result = matchRecordInitializer(list, target);
  } else if (shape->isArray()) {
    result = matchArrayInitializer(list, target);
  } else if (shape->isSampler() || shape->isTexture()) {
    if (convertInitializerElement(list, 0, target)) result = target;
  } else if (isShape(shape)) {
    result = matchNumericInitializer(list, target);
  } else {
    diagnoseAtExpression(diag::frontend::BRACE_INITIALIZER_NOT_ALLOWED, list)
        .addString(printType(0, target))
        .emit();
  }
  // The provisional type is replaced only on success; after a failure the list keeps the one it
  // was built with.
  if (result != nullptr) list->setType(result);
  return result;
}

// The count has to be exact, since missing values are not filled in: for three members, a list of
// two is an error just as a list of four is.
bool ExpressionActions::checkInitializerCount(InitListExpr* list, std::uint32_t expected) {
  const std::uint32_t count = list->getArgumentCount();
  if (count == expected) return true;
  // Too much data is reported at the first element past the expected ones.
  if (count > expected)
    diagnoseAtExpression(diag::frontend::TOO_MUCH_INITIALIZER_DATA, list->getArgument(expected))
        .addInteger(static_cast<std::int32_t>(expected))
        .addInteger(static_cast<std::int32_t>(count))
        .emit();
  else
    diagnoseAtExpression(diag::frontend::TOO_LITTLE_INITIALIZER_DATA, list)
        .addInteger(static_cast<std::int32_t>(expected))
        .addInteger(static_cast<std::int32_t>(count))
        .emit();
  return false;
}

AstType* ExpressionActions::matchRecordInitializer(InitListExpr* list, AstType* target) {
  InlineVector<Declaration*, 16> members;
  collectDataMembers(target->stripTypedefs()->getDeclaration()->castAs<RecordDecl>(), members);
  const std::uint32_t expected = static_cast<std::uint32_t>(members.size());
  if (!checkInitializerCount(list, expected)) return nullptr;
  const std::uint32_t count = list->getArgumentCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    Expression* element = list->getArgument(i);
    AstType* memberType = members[i]->getType();
    // A nested list is matched on its own and its resulting type recorded; any other element has
    // to convert to the type of the member.
    if (auto* nested = element->getAs<InitListExpr>()) {
      const AstType* memberShape = memberType->stripTypedefs();
      // The size such a list would give applies to this one value, while the record's type is
      // shared by all its variables and stays unchanged. The member is therefore reported before
      // matching could produce a sized type.
      if (memberShape->isArray() && !memberShape->hasArraySize()) {
        diagnoseAtExpression(diag::frontend::LATE_STRUCT_FIELD_SIZE, element).emit();
        return nullptr;
      }
      AstType* matched = matchInitializerList(nested, memberType);
      if (matched == nullptr) return nullptr;
      list->setArgumentType(i, matched);
    } else if (!convertInitializerElement(list, i, memberType)) {
      return nullptr;
    }
  }
  return target;
}

AstType* ExpressionActions::matchArrayInitializer(InitListExpr* list, AstType* target) {
  AstType* shape = target->stripTypedefs();
  AstType* element = shape->getElementType();
  const std::uint32_t count = list->getArgumentCount();
  // The count is checked only against a declared size; an array without one accepts however many
  // elements the list holds.
  if (shape->hasArraySize() && !checkInitializerCount(list, shape->getArraySize())) return nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    Expression* item = list->getArgument(i);
    if (auto* nested = item->getAs<InitListExpr>()) {
      AstType* matched = matchInitializerList(nested, element);
      if (matched == nullptr) return nullptr;
      list->setArgumentType(i, matched);
    } else if (!convertInitializerElement(list, i, element)) {
      return nullptr;
    }
  }
  if (shape->hasArraySize()) return target;
  // The number of elements becomes the size, and packing is carried over from the declared type.
  // The caller receives a type other than `target` and has to store it.
  return getAstContext().getTypeContext().getOpenArrayTypeWithSize(element, shape->isPacked(), count);
}

// Accepts two forms: for a matrix, one nested list per row, and for any shape, a flat list whose
// coefficients are added up.
AstType* ExpressionActions::matchNumericInitializer(InitListExpr* list, AstType* target) {
  AstType* shape = target->stripTypedefs();
  const std::uint32_t count = list->getArgumentCount();

  // The first element decides the form: {{1, 2}, {3, 4}} is read by rows and {1, 2, 3, 4} as a
  // flat list. Mixing is refused in both, by the test for a missing row list here and by the one
  // for a nested list in the flat loop.
  if (shape->isMatrix() && list->getArgument(0)->getKind() == ExpressionKind::INIT_LIST) {
    const std::uint32_t rows = shape->getRows();
    if (count != rows) {
      diagnoseAtExpression(diag::frontend::WRONG_INITIALIZER_VECTOR_ELEMENT_COUNT, list)
          .addString(printType(0, target))
          .addInteger(static_cast<std::int32_t>(rows))
          .addInteger(static_cast<std::int32_t>(count))
          .emit();
      return nullptr;
    }
    // A row is a vector as long as the matrix has columns. Each nested list is matched against it
    // and comes back through this method as a flat list.
    AstType* rowType = getComponentsType(shape->getScalarCode(), shape->getColumns());
    for (std::uint32_t i = 0; i < count; ++i) {
      auto* nested = list->getArgument(i)->getAs<InitListExpr>();
      if (nested == nullptr) {
        diagnoseAtExpression(diag::frontend::EXPECTED_MATRIX_VECTOR_INITIALIZER_LIST, list->getArgument(i))
            .emit();
        return nullptr;
      }
      if (matchInitializerList(nested, rowType) == nullptr) return nullptr;
      list->setArgumentType(i, rowType);
    }
    return target;
  }

  std::uint32_t found = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    Expression* element = list->getArgument(i);
    // In a flat list no element may be a list itself, neither for a scalar or vector nor for a
    // matrix whose first element was a plain value.
    if (element->getKind() == ExpressionKind::INIT_LIST) {
      if (shape->isMatrix())
        diagnoseAtExpression(diag::frontend::BADLY_NESTED_MATRIX_INITIALIZER, element).emit();
      else
        diagnoseAtExpression(diag::frontend::NESTED_INITIALIZER_LISTS, element)
            .addString(printType(0, target))
            .emit();
      return nullptr;
    }
    AstType* type = element->getType()->stripTypedefs();
    if ((!type->isScalar() && !type->isVector()) || type->isVoid()) {
      diagnoseAtExpression(diag::frontend::ELEMENT_NOT_PERMITTED_IN_INITIALIZER_LIST, element)
          .addString(printType(0, type))
          .emit();
      return nullptr;
    }
    // A vector element counts with all its components, so a two-component vector and two scalars
    // fill a four-component target.
    found += type->getComponentCount();
    if (type->getScalarCode() != shape->getScalarCode()) {
      // As in a constructor, the element keeps its shape and only its scalar code follows the
      // target.
      type = getShapedType(shape->getScalarCode(), type);
      element->setImplicitlyConverted(true);
    }
    list->setArgumentType(i, type);
  }
  // The total has to be exact. A lone scalar is not spread over the target: {1} for a
  // four-component vector is reported with 4 expected and 1 found.
  if (found != shape->getComponentCount()) {
    diagnoseAtExpression(diag::frontend::WRONG_COEFFICIENT_COUNT, list)
        .addString(printType(0, target))
        .addInteger(static_cast<std::int32_t>(shape->getComponentCount()))
        .addInteger(static_cast<std::int32_t>(found))
        .emit();
    return nullptr;
  }
  return target;
}

}  // namespace vorna

// Declaration actions: names and qualified lookups, the translation unit, declarators,
// variables, typedefs, parameters, structs and uniform blocks with their members, and
// initializers.
#include "frontend/DeclarationActions.h"

#include "frontend/AstContext.h"
#include "frontend/DeclarationHead.h"
#include "frontend/Declaration.h"
#include "frontend/DeclarationAnnotation.h"
#include "frontend/Expression.h"
#include "frontend/Scope.h"
#include "preprocessor/IdentifierTable.h"

namespace vorna {

namespace {

// Both ends count as inside. The test compares the numeric order of the enumerators, so its
// callers depend on how DeclKind is laid out: a kind inserted between two bounds silently joins
// every range that spans it.
bool isKindBetween(DeclKind kind, DeclKind first, DeclKind last) {
  return static_cast<std::uint8_t>(kind) >= static_cast<std::uint8_t>(first) &&
         static_cast<std::uint8_t>(kind) <= static_cast<std::uint8_t>(last);
}

// Gives diagnostics something printable for any token: the identifier's spelling when the token
// carries one, otherwise the name of its token kind.
const char* tokenText(const Token& token) {
  IdentifierInfo* info = token.getIdentifierInfo();
  return info != nullptr ? info->getName() : getTokenKindName(token.kind);
}

}  // namespace

// ---- Names and lookups ----------------------------------------------------------------------

Declaration* DeclarationActions::getRecordDeclOfTypeName(Declaration* declaration) {
  // Only a type name leads to a record here. Passing the record's own declaration yields null,
  // just as a variable or a function does.
  if (declaration == nullptr || declaration->getKind() != DeclKind::TYPE_NAME) return nullptr;
  return getNamedRecord(declaration);
}

// The argument must not be null. Two kinds of namelessness differ: a kind outside the range gives
// the placeholder text, while a kind inside it that has no identifier, such as an anonymous
// struct, gives null, which the caller has to handle.
const char* DeclarationActions::getDeclarationName(Declaration* declaration) {
  if (!isKindBetween(declaration->getKind(), DeclKind::BUILTIN_SET, DeclKind::UNIFORM_BLOCK))
    return "<unnamed declaration>";
  return declaration->getName() != nullptr ? declaration->getName()->getName() : nullptr;
}

Declaration* DeclarationActions::lookupName(Scope* scope, IdentifierInfo* name) {
  LookupOptions options;
  // Variables and functions are filtered out by this option, so a null result means that no type
  // of that name was found, not that the name is unused.
  options.typeNamesOnly = 1;
  return ScopeLookup(scope, name, options).getDeclaration();
}

Declaration* DeclarationActions::lookupInScope(Scope* scope, IdentifierInfo* name) {
  // Unlike lookupName, this accepts a missing scope or name and answers null, which lets callers
  // with unnamed declarations or bare tokens skip their own test.
  if (scope == nullptr || name == nullptr) return nullptr;
  LookupOptions options;
  // Stopping at the innermost scope is what separates a clash from shadowing. A parameter or
  // member may reuse a name from an enclosing scope, but not one already declared beside it.
  options.innermostOnly = 1;
  return ScopeLookup(scope, name, options).getDeclaration();
}

Declaration* DeclarationActions::getReferencedFunction(Expression* expression) {
  // Two expression forms can name a function: a direct reference, and a member access whose member
  // is itself function-like. Access to a data member falls through to null.
  if (expression == nullptr) return nullptr;
  if (auto* reference = expression->getAs<FunctionRefExpr>()) return reference->getDeclaration();
  if (auto* member = expression->getAs<MemberExpr>()) {
    Declaration* declaration = member->getMember();
    if (declaration != nullptr && declaration->isFunctionLike()) return declaration;
  }
  return nullptr;
}

Declaration* DeclarationActions::lookupQualifiedMember(Declaration* qualifier,
                                                       SourceLocation location, const Token& name,
                                                       std::uint8_t quiet) {
  (void)location;
  // A nonzero quiet value suppresses the diagnostics but not the null result, so a caller can
  // probe a name without reporting. Failures are placed at the name token.
  RecordDecl* record = getNamedRecord(qualifier);
  if (record == nullptr) {
    if (quiet == 0) {
      // The qualifier may be null or nameless at this point, so both are tested before its name is
      // printed.
      const char* text = qualifier != nullptr && qualifier->getName() != nullptr
                             ? qualifier->getName()->getName()
                             : "<anonymous>";
      diagnoseAt(diag::frontend::NOT_A_NAMESPACE, name.location).addString(text).emit();
    }
    return nullptr;
  }
  IdentifierInfo* member = name.getIdentifierInfo();
  Declaration* found = nullptr;
  // A token without identifier info cannot name a member. It skips the search and is reported
  // below like any other missing member.
  if (member != nullptr) {
    // The scope is attached from enterRecordBody until endTranslationUnit clears it. Outside that
    // span the member list is walked instead.
    if (Scope* body = record->getMembers().getScope()) {
      found = lookupInScope(body, member);
    } else {
      // Identifiers are compared by pointer. The loop does not stop at a match, so of two members
      // with the same name the later one is returned.
      for (Declaration* declaration : record->getMembers().getDecls())
        if (declaration->getName() == member) found = declaration;
    }
  }
  if (found == nullptr && quiet == 0) {
    diagnoseAt(diag::frontend::NO_SUCH_MEMBER, name.location)
        .addString(record->getName() != nullptr ? record->getName()->getName() : "unnamed-struct")
        .addString(tokenText(name))
        .emit();
  }
  return found;
}

Declaration* DeclarationActions::lookupQualifiedTypeName(Declaration* qualifier,
                                                         SourceLocation location, const Token& name,
                                                         std::uint8_t quiet) {
  // A null here has already been reported unless quiet was set, so it is passed on without a
  // second diagnostic.
  Declaration* member = lookupQualifiedMember(qualifier, location, name, quiet);
  if (member == nullptr) return nullptr;
  // The member exists but must also be a type. The accepted range runs from TYPE_NAME through
  // UNIFORM_BLOCK in enumerator order.
  if (!isKindBetween(member->getKind(), DeclKind::TYPE_NAME, DeclKind::UNIFORM_BLOCK)) {
    if (quiet == 0)
      diagnoseAt(diag::frontend::NOT_A_TYPE_USE_DOT, name.location)
          .addString(tokenText(name))
          .emit();
    return nullptr;
  }
  return member;
}

Declaration* DeclarationActions::lookupQualifiedFunction(Declaration* qualifier,
                                                         SourceLocation location,
                                                         const Token& name) {
  // Passing zero for quiet makes a failed lookup report itself, so only the wrong kind of member
  // remains to be diagnosed here.
  Declaration* member = lookupQualifiedMember(qualifier, location, name, 0);
  if (member == nullptr) return nullptr;
  if (!member->isFunctionLike()) {
    diagnoseAt(diag::frontend::NOT_A_TYPE_USE_DOT, name.location).addString(tokenText(name)).emit();
    return nullptr;
  }
  return member;
}

// ---- Translation unit ---------------------------------------------------------------------

Declaration* DeclarationActions::actOnSkippedDeclaration(SourceLocation location) {
  // With no context pushed, before beginTranslationUnit or after endTranslationUnit, the
  // placeholder goes to the global context. Otherwise it takes its place in the list of the
  // current one.
  DeclContext* owner = hasDeclContext() ? getCurrentDeclContext() : context_->getGlobalContext();
  PlaceholderDecl* placeholder = Declaration::createPlaceholder(*context_, location, owner);
  owner->append(placeholder);
  return placeholder;
}

Declaration* DeclarationActions::beginTranslationUnit(Scope* globalScope) {
  // Units cannot nest. endTranslationUnit resets the pointer, after which another unit may begin.
  checkInternal(translationUnit_ == nullptr);
  TranslationUnitDecl* unit = Declaration::createTranslationUnit(*context_);
  unit->getContext().setScope(globalScope);
  // Each context given a scope is also recorded here, because endTranslationUnit uses this list to
  // find the pointers it must clear. Attaching a scope without recording it would leave that
  // pointer dangling.
  scopedContexts_.push_back(&unit->getContext());
  translationUnit_ = unit;
  pushDeclContext(&unit->getContext());
  return unit;
}

void DeclarationActions::endTranslationUnit() {
  checkInternal(translationUnit_ != nullptr);
  // This runs while the unit is still current and its scopes are still attached; both are taken
  // away by the steps that follow.
  finishLibraryNames();
  // The Scopes die with the parser; no context may keep pointing at one.
  for (DeclContext* context : scopedContexts_) context->setScope(nullptr);
  scopedContexts_.clear();
  translationUnit_ = nullptr;
  popDeclContext();
  // The unit's context was the first one pushed, so the stack must now be empty. A record body
  // entered but never left is caught here, since the pop above would have removed that body's
  // context instead of the unit's.
  checkInternal(!hasDeclContext());
}

// ---- Shared checks ------------------------------------------------------------------------

void DeclarationActions::checkShadowing(Scope* scope, IdentifierInfo* name,
                                        SourceLocation location) {
  // Call this before the new name is inserted into the scope, or the lookup would find the new
  // declaration and report it as shadowing itself.
  if (scope == nullptr || name == nullptr) return;
  ScopeLookup lookup(scope, name, LookupOptions());
  if (lookup.getDeclaration() == nullptr) return;
  // The notes belong to the warning: without it they would stand alone.
  if (engine_->classifyAt(diag::frontend::SHADOWS_PREVIOUS_DECLARATION, location) ==
      SeverityClass::IGNORED)
    return;
  diagnoseAt(diag::frontend::SHADOWS_PREVIOUS_DECLARATION, location)
      .addString(name->getName())
      .emit();
  // One warning covers all earlier declarations: the lookup is still on its first hit, and next()
  // steps through the others, adding a note for each.
  while (lookup.getDeclaration() != nullptr) {
    notePreviousDeclaration(lookup.getDeclaration());
    lookup.next();
  }
}

bool DeclarationActions::checkFunctionOnlyKeywords(DeclSpec& declSpec) {
  // All offending keywords are reported instead of stopping at the first. A declaration with both
  // inline and the native color specifier gives two diagnostics and a single true result.
  bool found = false;
  auto report = [&](DeclSpec::PositionSlot slot, TokenKind kind) {
    diagnoseAt(diag::frontend::FUNCTION_ONLY_SPECIFIER, declSpec.getPosition(slot).location)
        .addString(getTokenKindName(kind))
        .emit();
    found = true;
  };
  if (declSpec.isInline()) report(DeclSpec::INLINE_POSITION, TokenKind::KW_INLINE);
  if (declSpec.isNativeColor()) report(DeclSpec::NATIVE_COLOR_POSITION, TokenKind::KW_NATIVECOLOR);
  // The multisample mode holds the keyword itself, and UNKNOWN means none was written, so the same
  // value serves as both the test and the text to print.
  if (declSpec.getMultisampleMode() != TokenKind::UNKNOWN)
    report(DeclSpec::MULTISAMPLE_POSITION, declSpec.getMultisampleMode());
  return found;
}

// ---- Declarators --------------------------------------------------------------------------

Declaration* DeclarationActions::actOnDeclarator(Scope* scope, Declarator& declarator) {
  // Null means that nothing was declared. Specifiers or declarators already marked invalid, and
  // ones without a name, end here without a further diagnostic.
  DeclSpec& declSpec = declarator.getDeclSpec();
  if (declarator.isInvalid() || declSpec.isInvalid()) return nullptr;
  IdentifierInfo* name = declarator.getName();
  if (name == nullptr) return nullptr;
  // A qualified name can only refer to a function declared in a record, so a variable or typedef
  // written that way is rejected before its type is built.
  if (declarator.getQualifier() != nullptr && !declarator.isFunction()) {
    diagnoseAt(diag::frontend::NON_FUNCTION_DECLARATOR_REFERENCES_METHOD,
               declarator.getNameLocation())
        .emit();
    return nullptr;
  }
  // This has to precede the insertion at the end of the method. Functions are not checked here.
  if (declarator.getQualifier() == nullptr && !declarator.isFunction())
    checkShadowing(scope, name, declarator.getNameLocation());

  // There are two grades of failure. A null type abandons the declarator, while a set error flag
  // with a usable type still produces a declaration, marked invalid further down.
  std::uint8_t error = 0;
  AstType* type = buildDeclaredType(declarator, &error);
  if (type == nullptr) return nullptr;

  // Only the two function actions receive the address of this flag, so only they can keep their
  // result from being entered. Typedefs and variables are entered whenever they are created.
  std::uint8_t enter = 1;
  std::uint32_t mode = INSERT_VALUE;
  Declaration* declaration = nullptr;
  // A body makes a function of any declarator: the storage class checks of functions
  // report a "typedef" there, and attributes only describe prototypes.
  const bool isFunction = declarator.isFunction();
  // Tested first because a prototype can also be a typedef: "typedef float F(float);" is a
  // function declarator without a body, and it must become a type name, not a function.
  if (declSpec.getStorageClass() == TokenKind::KW_TYPEDEF && !declarator.hasBody()) {
    declaration = actOnTypedefDeclaration(declarator, type);
    mode = INSERT_TYPE_NAME;
  } else if (isFunction && declarator.hasIntrinsicAttribute() && !declarator.hasBody()) {
    declaration = actOnIntrinsicDeclaration(scope, declarator, type, &error, &enter);
    mode = INSERT_FUNCTION;
  } else if (isFunction) {
    declaration = actOnFunctionDeclaration(scope, declarator, type, &error, &enter);
    mode = INSERT_FUNCTION;
  } else {
    declaration = actOnVariableDeclaration(declarator, type, &error);
  }
  if (declaration == nullptr) return nullptr;
  if (error != 0) declaration->setInvalid(true);
  // The scope makes the name findable and the owner's list keeps the declaration in the tree, so
  // both are needed. Invalid declarations are entered too, which lets later uses of the name
  // resolve. The owner comes from the declaration itself, not from the current context.
  if (enter != 0) {
    scope->insert(name, declaration, mode);
    declaration->getOwner()->append(declaration);
  }
  return declaration;
}

Declaration* DeclarationActions::actOnDeclarationWithoutDeclarator(Scope* scope, DeclSpec& declSpec) {
  (void)scope;
  Declaration* type = declSpec.getTypeDeclaration();
  // "struct S { float a; };" is complete without a declarator, because the body is the
  // declaration. Something like "float;" declares nothing and is reported, unless the specifiers
  // were already found invalid.
  if (declSpec.definesBody() && type != nullptr && type->getKind() == DeclKind::STRUCT) return type;
  if (!declSpec.isInvalid())
    diagnoseAt(diag::frontend::MISSING_VARIABLE_NAME,
               declSpec.getPosition(DeclSpec::TYPE_POSITION).location)
        .emit();
  return nullptr;
}

// ---- Variables and typedefs -----------------------------------------------------------------

Declaration* DeclarationActions::actOnVariableDeclaration(Declarator& declarator, AstType* type,
                                                          std::uint8_t* error) {
  // The checks set the error flag but do not return early, so one declaration can collect several
  // diagnostics and still yield a variable, which actOnDeclarator then marks invalid. The name
  // must be non-null, which actOnDeclarator has checked.
  DeclSpec& declSpec = declarator.getDeclSpec();
  DeclContext* owner = getCurrentDeclContext();
  const DeclContextTag tag = owner->getTag();
  const TokenKind storage = declSpec.getStorageClass();
  const TokenKind direction = declSpec.getDirection();
  const SourceLocation storageLocation =
      declSpec.getPosition(DeclSpec::STORAGE_CLASS_POSITION).location;
  const SourceLocation directionLocation = declSpec.getPosition(DeclSpec::DIRECTION_POSITION).location;

  // A direction is accepted on global variables, and is an error in function bodies and other
  // contexts.
  if (direction != TokenKind::UNKNOWN && tag != DeclContextTag::TRANSLATION_UNIT) {
    diagnoseAt(diag::frontend::ARGUMENT_QUALIFIER_OUTSIDE_PARAMETER_LIST, directionLocation)
        .addString(getTokenKindName(direction))
        .emit();
    *error = 1;
  }
  if (checkFunctionOnlyKeywords(declSpec)) *error = 1;
  // Varying is the one storage class that may accompany a direction. A global "varying in float4
  // c" passes, while "uniform in float4 c" passes the check above and is reported here.
  if (storage != TokenKind::UNKNOWN && direction != TokenKind::UNKNOWN &&
      storage != TokenKind::KW_VARYING) {
    diagnoseAt(diag::frontend::STORAGE_CLASS_COMBINATION, storageLocation)
        .addString(getTokenKindName(storage))
        .addString(getTokenKindName(direction))
        .emit();
    *error = 1;
  }
  if (storage != TokenKind::UNKNOWN) {
    // Zero stands for no complaint. Function bodies accept only auto, the global level accepts
    // everything but auto, and other contexts accept no storage class. So static passes on a
    // global and is reported inside a function.
    DiagnosticId id = 0;
    if (tag == DeclContextTag::FUNCTION_BODY) {
      if (storage != TokenKind::KW_AUTO) id = diag::frontend::STORAGE_CLASS_IN_FUNCTION_BODY;
    } else if (tag == DeclContextTag::TRANSLATION_UNIT) {
      if (storage == TokenKind::KW_AUTO) id = diag::frontend::STORAGE_CLASS_ON_GLOBAL_DECLARATION;
    } else {
      id = diag::frontend::STORAGE_CLASS_IN_THIS_CONTEXT;
    }
    if (id != 0) {
      diagnoseAt(id, storageLocation).addString(getTokenKindName(storage)).emit();
      *error = 1;
    }
  }
  const TokenKind base = declSpec.getTypeKind();
  // This looks at the keyword in the specifiers, not at the built type, so an array declarator
  // does not hide it: "void v[2]" is reported as well.
  if (base == TokenKind::KW_VOID || base == TokenKind::KW_CINT) {
    diagnoseAt(diag::frontend::ABSTRACT_TYPE_AS_SPECIFIER, declarator.getNameLocation())
        .addString(getTokenKindName(base))
        .addString(declarator.getName()->getName())
        .emit();
    *error = 1;
  }

  // Both records are filled in even when no keyword was written, with UNKNOWN passed through the
  // token mapping, because createVariable takes a record for each.
  QualifierRecord storageRecord;
  storageRecord.initStorageClass(storageLocation, storageClassFromToken(storage));
  QualifierRecord directionRecord;
  directionRecord.initDirection(directionLocation, directionFromToken(direction));
  DeclarationAnnotation* annotation = processSemantic(declarator, error);
  checkDeprecatedSemantic(annotation, type, declarator.getName(), declarator.getNameLocation());

  VariableDecl* variable =
      Declaration::createVariable(*context_, declarator.getName(), declarator.getNameLocation(),
                                  type, storageRecord, directionRecord, annotation, owner);
  if (declSpec.isRegFormat())
    variable->setRegFormat(declSpec.getPosition(DeclSpec::REG_FORMAT_POSITION).location);
  if (declSpec.isNoStrip()) {
    const SourceLocation noStrip = declSpec.getPosition(DeclSpec::NO_STRIP_POSITION).location;
    // The flag is recorded only for globals that are not static. On a static global or a local
    // variable it is reported as having no effect and is left unset.
    if (tag == DeclContextTag::TRANSLATION_UNIT && storage != TokenKind::KW_STATIC) {
      variable->setNoStrip(noStrip);
    } else {
      diagnoseAt(diag::frontend::NOSTRIP_HAS_NO_EFFECT, noStrip).emit();
      *error = 1;
    }
  }
  return variable;
}

Declaration* DeclarationActions::actOnTypedefDeclaration(Declarator& declarator, AstType* type) {
  // This only creates the type name. The callers, actOnDeclarator and actOnMemberDeclaration,
  // insert it into the scope and append it to the owner.
  return Declaration::createTypeName(*context_, type, declarator.getName(),
                                     declarator.getNameLocation(), TypeQualifier::NONE,
                                     getCurrentDeclContext());
}

// ---- Parameters ---------------------------------------------------------------------------

Declaration* DeclarationActions::actOnParameterDeclaration(Scope* scope, Declarator& declarator,
                                                           Declaration* previous) {
  // Unlike actOnDeclarator, this accepts a missing name and enters the parameter into the scope
  // itself. The list is formed by linking each parameter to the previous one, not by appending to
  // the owner.
  DeclSpec& declSpec = declarator.getDeclSpec();
  IdentifierInfo* name = declarator.getName();
  std::uint8_t error = 0;
  const TokenKind storage = declSpec.getStorageClass();
  const SourceLocation storageLocation =
      declSpec.getPosition(DeclSpec::STORAGE_CLASS_POSITION).location;
  // Uniform and varying are the two storage classes a parameter may carry. Any other is reported,
  // and the parameter is still built.
  if (storage != TokenKind::UNKNOWN && storage != TokenKind::KW_VARYING &&
      storage != TokenKind::KW_UNIFORM) {
    diagnoseAt(diag::frontend::STORAGE_CLASS_ON_PARAMETER, storageLocation)
        .addString(getTokenKindName(storage))
        .emit();
    error = 1;
  }
  if (checkFunctionOnlyKeywords(declSpec)) error = 1;
  if (name != nullptr) {
    // For "f(float a, int a)" the second parameter finds the first one in the same scope. It is
    // reported, with a note at the first, but is still created, marked invalid and linked.
    if (Declaration* existing = lookupInScope(scope, name)) {
      diagnoseAt(diag::frontend::DECLARATION_CLASHES_WITH_PARAMETER, declarator.getNameLocation())
          .addString(name->getName())
          .emit();
      notePreviousDeclaration(existing);
      error = 1;
    }
  }
  AstType* type = buildDeclaredType(declarator, &error);
  // Nothing has been linked or inserted yet, so the previous parameter remains the end of the
  // chain.
  if (type == nullptr) return nullptr;
  DeclarationAnnotation* annotation = processSemantic(declarator, &error);
  checkDeprecatedSemantic(annotation, type, name, declarator.getNameLocation());

  QualifierRecord storageRecord;
  storageRecord.initStorageClass(storageLocation, storageClassFromToken(storage));
  QualifierRecord directionRecord;
  directionRecord.initDirection(declSpec.getPosition(DeclSpec::DIRECTION_POSITION).location,
                                directionFromToken(declSpec.getDirection()));
  const SourceLocation typeLocation = declSpec.getPosition(DeclSpec::TYPE_POSITION).location;
  // An unnamed parameter has no name position, so it is placed at its type.
  const SourceLocation location = name != nullptr ? declarator.getNameLocation() : typeLocation;
  ParameterDecl* parameter =
      Declaration::createParameter(*context_, name, location, type, storageRecord, directionRecord,
                                   typeLocation, annotation, getCurrentDeclContext());
  // Invalid syntax does not drop the parameter as it would a variable in actOnDeclarator. Keeping
  // it preserves the positions of the parameters after it.
  if (declarator.isInvalid() || declSpec.isInvalid() || error != 0) parameter->setInvalid(true);
  if (declSpec.isRegFormat())
    parameter->setRegFormat(declSpec.getPosition(DeclSpec::REG_FORMAT_POSITION).location);
  if (declSpec.isNoStrip())
    parameter->setNoStrip(declSpec.getPosition(DeclSpec::NO_STRIP_POSITION).location);
  if (name != nullptr) scope->insert(name, parameter, INSERT_VALUE);
  if (previous != nullptr) previous->setNext(parameter);
  return parameter;
}

// ---- Structs and uniform blocks -------------------------------------------------------------

Declaration* DeclarationActions::beginStructDeclaration(Scope* scope, DeclSpec& declSpec,
                                                        SourceLocation location,
                                                        IdentifierInfo* name,
                                                        SourceLocation nameLocation) {
  DeclContext* owner = getCurrentDeclContext();
  // This must come before the type name is inserted below, or the struct would appear to shadow
  // itself.
  if (name != nullptr) checkShadowing(scope, name, nameLocation);
  RecordDecl* record = Declaration::createStruct(*context_, location, name, nameLocation, owner);
  // With typedef, the alias comes later from the declarator through actOnTypedefDeclaration. The
  // record only notes here that it was introduced that way.
  if (declSpec.getStorageClass() == TokenKind::KW_TYPEDEF) {
    record->setDeclaredWithDefinition(true);
    record->setIntroducedWithTypedef(true);
  }
  owner->append(record);
  // A named struct gets a type name that actOnDeclarator's lookups can find, and it gets it before
  // enterRecordBody is called, so the name is already visible inside the body. An anonymous struct
  // gets none and is reachable only through its type.
  if (name != nullptr) {
    TypeNameDecl* typeName = Declaration::createTypeName(*context_, record->getType(), name,
                                                         nameLocation, TypeQualifier::NONE, owner);
    // Tells the name that came with the struct from an alias that a typedef adds for the same
    // type.
    typeName->setOwnTypeName(true);
    scope->insert(name, typeName, INSERT_TYPE_NAME);
    owner->append(typeName);
  }
  return record;
}

Declaration* DeclarationActions::beginUniformBlockDeclaration(Scope* scope, DeclSpec& declSpec,
                                                              SourceLocation location,
                                                              IdentifierInfo* name,
                                                              SourceLocation nameLocation) {
  (void)declSpec;
  // Unlike a struct, a block must be named. It is appended to the owner, but no type name is
  // created and nothing is inserted into the scope here.
  checkInternal(name != nullptr);
  checkShadowing(scope, name, nameLocation);
  DeclContext* owner = getCurrentDeclContext();
  RecordDecl* block =
      Declaration::createUniformBlock(*context_, location, name, nameLocation, owner);
  owner->append(block);
  return block;
}

void DeclarationActions::enterRecordBody(Scope* scope, Declaration* record,
                                         SourceLocation braceLocation) {
  // Every call needs a matching leaveRecordBody. From here on the record's member context is the
  // current one, and actOnMemberDeclaration takes it as the owner of new members.
  RecordDecl* body = record->castAs<RecordDecl>();
  body->setLeftBraceLocation(braceLocation);
  body->getMembers().setScope(scope);
  scopedContexts_.push_back(&body->getMembers());
  pushDeclContext(&body->getMembers());
}

void DeclarationActions::leaveRecordBody(Scope* scope, Declaration* record,
                                         SourceLocation braceLocation) {
  (void)scope;
  RecordDecl* body = record->castAs<RecordDecl>();
  // Bodies must close in the reverse order of opening. The check catches a context pushed inside
  // the body and not popped before the brace.
  checkInternal(getCurrentDeclContext() == &body->getMembers());
  body->setRightBraceLocation(braceLocation);
  // Only the context stack is undone. The scope stays attached to the members, so qualified
  // lookups can still use it until the unit ends.
  popDeclContext();
}

Declaration* DeclarationActions::actOnMemberDeclaration(Scope* scope, Declarator& declarator,
                                                        Declaration* previous) {
  (void)previous;
  DeclContext* owner = getCurrentDeclContext();
  checkInternal(owner->getTag() == DeclContextTag::RECORD);
  DeclSpec& declSpec = declarator.getDeclSpec();
  IdentifierInfo* name = declarator.getName();
  if (declarator.isInvalid() || declSpec.isInvalid() || name == nullptr) return nullptr;
  // Structs and uniform blocks share this path. The flag only selects which diagnostic is issued
  // for a misplaced storage class or nostrip.
  const bool inBlock = owner->getOwnerDecl()->getKind() == DeclKind::UNIFORM_BLOCK;

  std::uint8_t error = 0;
  // A duplicate is still built and entered, marked invalid, so the record holds both members of
  // that name.
  if (Declaration* existing = lookupInScope(scope, name)) {
    diagnoseAt(diag::frontend::DECLARATION_CLASHES_WITH_MEMBER, declarator.getNameLocation())
        .addString(name->getName())
        .emit();
    notePreviousDeclaration(existing);
    error = 1;
  }
  if (declSpec.getDirection() != TokenKind::UNKNOWN) {
    diagnoseAt(diag::frontend::ARGUMENT_QUALIFIER_OUTSIDE_PARAMETER_LIST,
               declSpec.getPosition(DeclSpec::DIRECTION_POSITION).location)
        .addString(getTokenKindName(declSpec.getDirection()))
        .emit();
    error = 1;
  }
  const TokenKind storage = declSpec.getStorageClass();
  // Handled before the general storage class check, which would otherwise reject it. Typedef is
  // the one storage class keyword that a record body accepts, and it adds a type name instead of a
  // member.
  if (storage == TokenKind::KW_TYPEDEF) {
    AstType* aliased = buildDeclaredType(declarator, &error);
    if (aliased == nullptr) return nullptr;
    Declaration* typeName = actOnTypedefDeclaration(declarator, aliased);
    if (error != 0) typeName->setInvalid(true);
    scope->insert(name, typeName, INSERT_TYPE_NAME);
    owner->append(typeName);
    return typeName;
  }
  if (storage != TokenKind::UNKNOWN) {
    diagnoseAt(inBlock ? diag::frontend::STORAGE_CLASS_ON_UNIFORM_BLOCK_MEMBER
                       : diag::frontend::STORAGE_CLASS_ON_STRUCT_MEMBER,
               declSpec.getPosition(DeclSpec::STORAGE_CLASS_POSITION).location)
        .addString(getTokenKindName(storage))
        .emit();
    error = 1;
  }
  if (declSpec.isNoStrip()) {
    diagnoseAt(inBlock ? diag::frontend::NOSTRIP_ON_UNIFORM_BLOCK_FIELD
                       : diag::frontend::NOSTRIP_ON_STRUCT_FIELD,
               declSpec.getPosition(DeclSpec::NO_STRIP_POSITION).location)
        .emit();
    error = 1;
  }
  AstType* type = buildDeclaredType(declarator, &error);
  // The member is dropped entirely when it has no type; nothing has been inserted or appended by
  // this point.
  if (type == nullptr) return nullptr;
  DeclarationAnnotation* annotation = processSemantic(declarator, &error);
  MemberDecl* member = Declaration::createMember(*context_, name, declarator.getNameLocation(),
                                                 type, annotation, owner);
  if (declSpec.isRegFormat())
    member->setRegFormat(declSpec.getPosition(DeclSpec::REG_FORMAT_POSITION).location);
  if (error != 0) member->setInvalid(true);
  // Both steps are needed, since lookupQualifiedMember reads the scope while one is attached and
  // the member list afterwards.
  scope->insert(name, member, INSERT_VALUE);
  owner->append(member);
  return member;
}

Declaration* DeclarationActions::finishUniformBlockDeclarators(Declaration* first,
                                                               Declaration* last,
                                                               std::uint8_t markDeclared) {
  if (first == nullptr) return nullptr;
  AstType* type = first->getType();
  // Typedefs are stripped at each level because an array's element may itself be an alias of an
  // array. With "typedef S A[2]; A x[3];" the loop removes the 3, looks through A, removes the 2
  // and ends at S.
  while (type != nullptr && type->stripTypedefs()->isArray())
    type = type->stripTypedefs()->getElementType();
  RecordDecl* record = type != nullptr && type->stripTypedefs()->isRecord()
                           ? type->stripTypedefs()->getDeclaration()->getAs<RecordDecl>()
                           : nullptr;
  if (markDeclared != 0 && record != nullptr && !record->isUniformBlock())
    record->setDeclaredWithDefinition(true);

  // Counts from first through last, both included, and stops there so that declarations following
  // the group are left out. For "a, b, c" the count is 3.
  std::uint32_t count = 0;
  for (Declaration* declaration = first; declaration != nullptr;
       declaration = declaration->getNextDecl(true)) {
    ++count;
    if (declaration == last) break;
  }
  // One block specifier may introduce a single instance. A second declarator makes the count 2,
  // which is reported at the last declarator, while the first is the one marked invalid.
  if (record != nullptr && record->isUniformBlock() && count > 1) {
    diagnoseAt(diag::frontend::MULTIPLE_UNIFORM_BLOCKS_FROM_ONE_SPECIFIER, last->getLocation())
        .emit();
    first->setInvalid(true);
  }
  // The group is numbered even after the error above, with the full count.
  numberDeclarationGroup(first, count);
  return first;
}

// ---- Initializers -------------------------------------------------------------------------

std::uint32_t DeclarationActions::actOnInitializer(Declaration* declaration,
                                                   SourceLocation location,
                                                   Expression* initializer) {
  // The result is 1 when the initializer was attached and 0 when it was not. A missing declaration
  // or initializer gives 0 without a diagnostic.
  if (declaration == nullptr || initializer == nullptr) return 0;
  const DeclKind kind = declaration->getKind();
  // The cast below relies on this test. Members, type names and functions are turned away here.
  if (kind != DeclKind::VARIABLE && kind != DeclKind::PARAMETER) {
    diagnoseAt(diag::frontend::INVALID_INITIALIZER_IN_DECLARATION, location, initializer).emit();
    return 0;
  }
  auto* value = static_cast<ValueDecl*>(declaration);
  // An out or inout parameter with a default value is reported and marked invalid, but processing
  // continues, so the initializer can still be attached and 1 returned for an invalid declaration.
  if (kind == DeclKind::PARAMETER && (value->getDirectionCode() == DIRECTION_OUT ||
                                      value->getDirectionCode() == DIRECTION_INOUT)) {
    diagnoseAt(diag::frontend::OUTPUT_PARAMETER_DEFAULT_VALUE, location, initializer).emit();
    declaration->setInvalid(true);
  }

  // Lists are handed over whole, before the single-value conversion at the end.
  if (initializer->getKind() == ExpressionKind::INIT_LIST)
    return attachVariableInitializer(declaration, location, initializer);

  if (initializer->getKind() == ExpressionKind::SAMPLER_STATE) {
    // The sampler test looks through typedefs, so an alias of a sampler type is accepted.
    AstType* type = value->getType()->stripTypedefs();
    if (!type->isSampler()) {
      diagnoseAt(diag::frontend::SAMPLER_STATE_FOR_NON_SAMPLER, location, initializer).emit();
      return 0;
    }
    // The declared type is replaced by a sampler type that carries this state. The qualifier is
    // read from the type as declared, not from the stripped one, so a qualifier written on an
    // alias is kept.
    value->setType(context_->getTypeContext().getSamplerType(type->getSamplerCode(), initializer,
                                            value->getType()->getQualifier()));
    value->setInitializer(initializer, location);
    return 1;
  }

  // Conversion to the declared type comes before attaching. If it fails, the declaration keeps no
  // initializer from this call and is not marked invalid here.
  if (!convertImplicitly(initializer, value->getType(), location)) return 0;
  value->setInitializer(initializer, location);
  return 1;
}

}  // namespace vorna

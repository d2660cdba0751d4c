// Declarations: creation, contexts and chains, parameter lists, queries and the built-in
// function name tables.
#include "frontend/Declaration.h"

#include <cstring>

#include "diagnostics/DiagnosticEngine.h"
#include "frontend/AstContext.h"
#include "frontend/NameMangling.h"
#include "source/SourceManager.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Builds declaration nodes, keeps the chains that hold them and answers questions about them.
// Creators allocate in the context's arena and check what a node needs, while append and
// insertAfter link nodes into a context. Each declaration has a single next link, so a function's
// parameters and locals share one chain; the parameter helpers start at the first parameter, pass
// over placeholders and stop at the first declaration of another kind. Built-in functions refer to
// the name tables by index, and record and typedef nodes receive their types after construction,
// since those types point back to them.
constexpr const char* BUILTIN_MATH_NAMES[] = {
#define BUILTIN_MATH_FUNCTION(name) name,
#include "frontend/BuiltinFunctionNames.def"
};
// The lookups below check an index against the declared count, not the array. Without this match,
// a longer count would allow reads past the end and a shorter one would hide names.
static_assert(sizeof(BUILTIN_MATH_NAMES) / sizeof(BUILTIN_MATH_NAMES[0]) ==
              BUILTIN_MATH_FUNCTION_COUNT);

constexpr const char* BUILTIN_TEXTURE_NAMES[] = {
#define BUILTIN_TEXTURE_FUNCTION(name) name,
#include "frontend/BuiltinFunctionNames.def"
};
// Ties the texture table to its declared count, which bounds both the lookups and
// createBuiltinTextureFunction.
static_assert(sizeof(BUILTIN_TEXTURE_NAMES) / sizeof(BUILTIN_TEXTURE_NAMES[0]) ==
              BUILTIN_TEXTURE_FUNCTION_COUNT);

// Makes a qualifier record with an empty location, for qualifiers that are implied and have no
// source text to point at.
QualifierRecord makeRecord(std::uint32_t code) {
  QualifierRecord record;
  record.init(SourceLocation(), code);
  return record;
}

// The PARAMETER declaration at or after `declaration` in a parameter chain, placeholders
// passed over; null where the chain ends or leaves the parameters.
Declaration* parameterFrom(Declaration* declaration) {
  declaration = Declaration::skipPlaceholdersAfter(declaration, true);
  if (declaration == nullptr || declaration->getKind() != DeclKind::PARAMETER) return nullptr;
  return declaration;
}

// The argument must not be null. A null result means the parameters are over, not that the chain
// is, since locals may follow.
Declaration* nextParameter(const Declaration* parameter) {
  return parameterFrom(parameter->getNext());
}

}  // namespace

// The included list expands to one case per declaration kind, so a new entry there gets its name
// without a change here. A value outside the list yields null.
const char* getDeclKindName(DeclKind kind) {
  switch (kind) {
#define DECL_KIND(NAME, VALUE) \
  case DeclKind::NAME:         \
    return #NAME;
#include "frontend/DeclKinds.def"
  }
  return nullptr;
}

// ---- Built-in name tables ---------------------------------------------------------------

const char* getBuiltinMathFunctionName(std::uint32_t index) {
  // An index out of range yields null, whereas the reverse lookup by name treats an unknown name
  // as an internal error.
  return index < BUILTIN_MATH_FUNCTION_COUNT ? BUILTIN_MATH_NAMES[index] : nullptr;
}

const char* getBuiltinTextureFunctionName(std::uint32_t index) {
  return index < BUILTIN_TEXTURE_FUNCTION_COUNT ? BUILTIN_TEXTURE_NAMES[index] : nullptr;
}

// Returns the index that getBuiltinMathFunctionName accepts. The name must be in the table, as a
// miss does not return to the caller.
std::uint32_t findBuiltinMathFunction(const char* name) {
  checkInternal(name != nullptr);
  for (std::uint32_t i = 0; i < BUILTIN_MATH_FUNCTION_COUNT; ++i) {
    if (std::strcmp(name, BUILTIN_MATH_NAMES[i]) == 0) return i;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

std::uint32_t findBuiltinTextureFunction(const char* name) {
  // At least three characters are needed so that something is left to look up once a two-character
  // prefix has been removed.
  checkInternal(name != nullptr && std::strlen(name) >= 3);
  // A result prefix such as h4 or x1 selects the result type, not the function.
  if ((name[0] == 'h' || name[0] == 'f' || name[0] == 'x') && name[1] >= '1' && name[1] <= '4') {
    name += 2;
  }
  for (std::uint32_t i = 0; i < BUILTIN_TEXTURE_FUNCTION_COUNT; ++i) {
    if (std::strcmp(name, BUILTIN_TEXTURE_NAMES[i]) == 0) return i;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// ---- DeclContext ------------------------------------------------------------------------

DeclContext* DeclContext::create(AstContext& context) {
  // The global context has no owning declaration, and getOwnerDecl accepts only the three tags it
  // lists, so asking this context for its owner fails the check there.
  return context.getArena().make<DeclContext>(DeclContextTag::GLOBAL, nullptr);
}

Declaration* DeclContext::getFirstDecl(bool skipPlaceholders) const {
  return Declaration::skipPlaceholdersAfter(first_, skipPlaceholders);
}

// Adds at the tail in constant time. The declaration's own next link is left untouched, so a node
// taken from another chain keeps its old successor until the next append overwrites the link.
void DeclContext::append(Declaration* declaration) {
  checkInternal(declaration != nullptr);
  if (first_ == nullptr) {
    first_ = declaration;
  } else {
    last_->setNext(declaration);
  }
  last_ = declaration;
}

// A null previous means insertion at the front. Otherwise previous must already be in this
// context's chain, which is not checked.
void DeclContext::insertAfter(Declaration* previous, Declaration* declaration) {
  checkInternal(declaration != nullptr);
  if (previous == nullptr) {
    declaration->setNext(first_);
    first_ = declaration;
  } else {
    // The new node takes over the old successor before previous is redirected; in the other order
    // the rest of the chain would be lost.
    declaration->setNext(previous->getNext());
    previous->setNext(declaration);
  }
  // Covers insertion behind the tail and also the first insertion into an empty context, where
  // both pointers are null. Without it the next append would link to a stale tail and cut off the
  // new node.
  if (last_ == previous) last_ = declaration;
}

Declaration* DeclContext::getOwnerDecl() const {
  checkInternal(tag_ == DeclContextTag::TRANSLATION_UNIT || tag_ == DeclContextTag::FUNCTION_BODY ||
                tag_ == DeclContextTag::RECORD);
  return owner_;
}

// Drops the scope pointer of this context and, by recursion, of every context nested in its
// declarations, such as function bodies and record members.
void DeclContext::clearScopes() {
  scope_ = nullptr;
  for (Declaration* declaration : getDecls(true)) {
    if (DeclContext* nested = declaration->getDeclContext()) nested->clearScopes();
  }
}

// ---- Declaration: chains and queries ----------------------------------------------------

DeclContext* Declaration::getDeclContext() {
  switch (kind_) {
    case DeclKind::TRANSLATION_UNIT:
      return &static_cast<TranslationUnitDecl*>(this)->getContext();
    case DeclKind::FUNCTION:
      return &static_cast<FunctionDecl*>(this)->getBodyContext();
    case DeclKind::STRUCT:
    case DeclKind::UNIFORM_BLOCK:
      return &static_cast<RecordDecl*>(this)->getMembers();
    default:
      return nullptr;
  }
}

const DeclContext* Declaration::getDeclContext() const {
  // Shares the switch of the non-const overload; nothing is modified, and the result becomes const
  // again on return.
  return const_cast<Declaration*>(this)->getDeclContext();
}

// The type may be null: the translation unit, for one, is constructed without a type.
bool Declaration::hasVoidType() const { return type_ != nullptr && type_->isVoid(); }

bool Declaration::isRecordMember() const {
  return owner_ != nullptr && owner_->getTag() == DeclContextTag::RECORD;
}

bool Declaration::isUnsizedArrayParameter() const {
  // Looks at the type alone and not at the declaration's kind, so any declaration of an unsized
  // array type answers true; the caller has to know that it holds a parameter.
  return type_ != nullptr && type_->isArray() && !type_->hasArraySize();
}

// Built-ins and intrinsics count as library by kind, without a look at their location. A source
// function is judged by where its text lies, and other kinds answer false even if they were
// declared in library text.
bool Declaration::isFromLibrary(const SourceManager& sources) const {
  switch (kind_) {
    case DeclKind::BUILTIN_SET:
    case DeclKind::BUILTIN_MATH_FUNCTION:
    case DeclKind::BUILTIN_TEXTURE_FUNCTION:
    case DeclKind::INTRINSIC_FUNCTION:
      return true;
    case DeclKind::FUNCTION:
      return sources.isInLibraryText(location_);
    default:
      return false;
  }
}

void Declaration::getMangledName(InlineByteVector& buffer, AstType* const* argumentTypes,
                                 std::uint32_t argumentCount) const {
  appendMangledName(*this, buffer, argumentTypes, argumentCount);
}

void Declaration::appendSignatureText(InlineByteVector& buffer, MatrixOrder defaultOrder,
                                      bool withResult, bool withParameterNames) const {
  checkInternal(isFunctionLike());
  FunctionSignature signature;
  buildFunctionSignature(*this, signature, true, nullptr, 0);
  // The qualified name selects the free function; unqualified, the name would resolve to this
  // member and not match its parameters.
  vorna::appendSignatureText(signature, buffer, defaultOrder, withResult, withParameterNames);
}

// Numbers a group backwards, so each declaration learns how many of its group follow it: for a
// count of 3 the positions are 2, 1 and 0. The chain must hold at least that many declarations,
// not counting placeholders.
void numberDeclarationGroup(Declaration* first, std::uint32_t count) {
  Declaration* declaration = Declaration::skipPlaceholdersAfter(first, true);
  for (std::uint32_t position = count; position > 0; --position) {
    checkInternal(declaration != nullptr);
    // The position is stored in eight bits, which bounds how large a group can be numbered
    // distinctly.
    declaration->groupPosition_ = static_cast<std::uint8_t>(position - 1);
    declaration = declaration->getNextDecl(true);
  }
}

// ---- Declaration: creators --------------------------------------------------------------

TranslationUnitDecl::TranslationUnitDecl()
    : Declaration(DeclKind::TRANSLATION_UNIT, nullptr, SourceLocation(), nullptr, nullptr),
      context_(DeclContextTag::TRANSLATION_UNIT, this) {}

TranslationUnitDecl* Declaration::createTranslationUnit(AstContext& context) {
  // An AstContext holds one translation unit, so a second call for the same context fails here
  // instead of replacing the first.
  checkInternal(context.getTranslationUnit() == nullptr);
  auto* unit = context.getArena().make<TranslationUnitDecl>();
  context.setTranslationUnit(unit);
  return unit;
}

PlaceholderDecl* Declaration::createPlaceholder(AstContext& context, SourceLocation location,
                                                DeclContext* owner) {
  return context.getArena().make<PlaceholderDecl>(location, owner);
}

BuiltinSetDecl* Declaration::createBuiltinSet(AstContext& context, BuiltinSetKind setKind,
                                              DeclContext* owner) {
  // A built-in set stands for a group of functions and has no value type of its own, so it is
  // given void.
  AstType* voidType = context.getTypeContext().getScalarType(ScalarCode::VOID, TypeQualifier::NONE);
  checkInternal(voidType != nullptr);
  return context.getArena().make<BuiltinSetDecl>(voidType, setKind, owner);
}

MemberDecl* Declaration::createMember(AstContext& context, IdentifierInfo* name,
                                      SourceLocation location, AstType* type,
                                      DeclarationAnnotation* annotation, DeclContext* owner) {
  checkInternal(type != nullptr);
  return context.getArena().make<MemberDecl>(name, location, type, annotation, owner);
}

namespace {

RecordDecl* createRecord(AstContext& context, DeclKind kind, SourceLocation keywordLocation,
                         IdentifierInfo* name, SourceLocation nameLocation, DeclContext* owner) {
  // Declaration and type refer to each other: the record is made without a type, the type is made
  // from the record, and setType closes the circle. Until then the record's type must not be used.
  RecordDecl* record = context.getArena().make<RecordDecl>(kind, name, nameLocation,
                                                           keywordLocation, owner);
  AstType* type = context.getTypeContext().getRecordType(record, TypeQualifier::NONE);
  checkInternal(type != nullptr);
  record->setType(type);
  return record;
}

}  // namespace

RecordDecl* Declaration::createStruct(AstContext& context, SourceLocation keywordLocation,
                                      IdentifierInfo* name, SourceLocation nameLocation,
                                      DeclContext* owner) {
  return createRecord(context, DeclKind::STRUCT, keywordLocation, name, nameLocation, owner);
}

RecordDecl* Declaration::createUniformBlock(AstContext& context, SourceLocation keywordLocation,
                                            IdentifierInfo* name, SourceLocation nameLocation,
                                            DeclContext* owner) {
  return createRecord(context, DeclKind::UNIFORM_BLOCK, keywordLocation, name, nameLocation,
                      owner);
}

TypeNameDecl* Declaration::createTypeName(AstContext& context, AstType* aliasedType,
                                          IdentifierInfo* name, SourceLocation location,
                                          TypeQualifier qualifier, DeclContext* owner) {
  // The aliased type goes in at construction, and the declaration's own type is then replaced by a
  // typedef type that names this declaration and carries the qualifier.
  TypeNameDecl* typeName = context.getArena().make<TypeNameDecl>(aliasedType, name, location, owner);
  typeName->setType(context.getTypeContext().getTypedefType(typeName, qualifier));
  return typeName;
}

VariableDecl* Declaration::createVariable(AstContext& context, IdentifierInfo* name,
                                          SourceLocation location, AstType* type,
                                          const QualifierRecord& storage,
                                          const QualifierRecord& direction,
                                          DeclarationAnnotation* annotation, DeclContext* owner) {
  return context.getArena().make<VariableDecl>(name, location, type, storage, direction,
                                               annotation, owner);
}

ParameterDecl* Declaration::createParameter(AstContext& context, IdentifierInfo* name,
                                            SourceLocation location, AstType* type,
                                            const QualifierRecord& storage,
                                            const QualifierRecord& direction,
                                            SourceLocation parameterLocation,
                                            DeclarationAnnotation* annotation,
                                            DeclContext* owner) {
  return context.getArena().make<ParameterDecl>(name, location, type, storage, direction,
                                                parameterLocation, annotation, owner);
}

// A parameter of a built-in has no name, no annotation and empty locations. Only its type and
// whether it is an output vary.
ParameterDecl* Declaration::createBuiltinParameter(AstContext& context, AstType* type,
                                                   DeclContext* owner, bool isOutput) {
  return context.getArena().make<ParameterDecl>(
      nullptr, SourceLocation(), type, makeRecord(STORAGE_NONE),
      makeRecord(isOutput ? DIRECTION_OUT : DIRECTION_NONE), SourceLocation(), nullptr, owner);
}

// Lets a parameter list be built from back to front: create the last parameter with a null next,
// then each earlier one in front of it. The parameter returned last is the head to pass as the
// function's first parameter.
ParameterDecl* Declaration::createBuiltinParameterBefore(AstContext& context, AstType* type,
                                                         Declaration* next, DeclContext* owner) {
  ParameterDecl* parameter = createBuiltinParameter(context, type, owner, false);
  parameter->setNext(next);
  return parameter;
}

BuiltinMathFunctionDecl* Declaration::createBuiltinMathFunction(AstContext& context,
                                                                IdentifierInfo* name,
                                                                AstType* resultType,
                                                                std::uint32_t index,
                                                                Declaration* firstParameter,
                                                                DeclContext* owner) {
  // The index is what ties the declaration to its entry in the name table, so it is checked before
  // it is stored.
  checkInternal(name != nullptr && index < BUILTIN_MATH_FUNCTION_COUNT);
  return context.getArena().make<BuiltinMathFunctionDecl>(name, resultType, index,
                                                          firstParameter, owner);
}

BuiltinTextureFunctionDecl* Declaration::createBuiltinTextureFunction(
    AstContext& context, IdentifierInfo* name, AstType* resultType, AstType* alternateResultType,
    std::uint32_t index, std::uint8_t variant, Declaration* firstParameter, DeclContext* owner) {
  checkInternal(name != nullptr && index < BUILTIN_TEXTURE_FUNCTION_COUNT);
  return context.getArena().make<BuiltinTextureFunctionDecl>(
      name, resultType, alternateResultType, index, variant, firstParameter, owner);
}

IntrinsicFunctionDecl* Declaration::createIntrinsicFunction(
    AstContext& context, IdentifierInfo* name, SourceLocation location, StringRef nameText,
    const char* opcodeName, bool hasSideEffects, bool dependsOnSideEffects, bool internal,
    AstType* resultType, Declaration* firstParameter, DeclContext* owner) {
  // The name and opcode texts are copied into the arena, so the declaration does not depend on the
  // caller's buffers. The opcode name is optional and stays null if none is given.
  Arena& arena = context.getArena();
  auto* function = arena.make<IntrinsicFunctionDecl>(name, location, resultType, firstParameter,
                                                     owner);
  function->nameText_ = arena.copyText(nameText.data(), nameText.size());
  function->opcodeName_ =
      opcodeName != nullptr ? arena.copyText(opcodeName, std::strlen(opcodeName)) : nullptr;
  function->hasSideEffects_ = hasSideEffects;
  function->dependsOnSideEffects_ = dependsOnSideEffects;
  function->internal_ = internal;
  return function;
}

FunctionDecl* Declaration::createFunction(AstContext& context, IdentifierInfo* name,
                                          SourceLocation location, AstType* resultType,
                                          const QualifierRecord& storage,
                                          DeclarationAnnotation* annotation, bool isInline,
                                          SourceLocation inlineLocation, bool nativeColor,
                                          SourceLocation nativeColorLocation,
                                          const QualifierRecord& multisample, DeclContext* owner,
                                          DiagnosticOverrides* overrides) {
  // Functions from the source must have a name and a real position, unlike built-ins, which are
  // constructed with an empty location.
  checkInternal(location.word0 != 0 && name != nullptr);
  FunctionDecl* function = context.getArena().make<FunctionDecl>(
      name, location, resultType, storage, annotation, isInline, inlineLocation, nativeColor,
      nativeColorLocation, multisample, owner, overrides);
  // The context's reference keeps the record alive as long as the declaration.
  context.retainDiagnosticOverrides(overrides);
  return function;
}

// ---- Value declarations -----------------------------------------------------------------

ValueDecl::ValueDecl(DeclKind kind, IdentifierInfo* name, SourceLocation location, AstType* type,
                     const QualifierRecord& storage, const QualifierRecord& direction,
                     DeclarationAnnotation* annotation, DeclContext* owner)
    : Declaration(kind, name, location, type, owner),
      storage_(storage),
      direction_(direction),
      annotation_(annotation) {
  // Later code can count on a type: digestParameterTypes, for example, calls through a parameter's
  // type without a null test.
  checkInternal(type != nullptr);
}

bool ValueDecl::hasExplicitStorageClass() const {
  checkInternal(storage_.code >= STORAGE_NONE && storage_.code <= STORAGE_ATTRIBUTE);
  // Depends on the numeric order of the storage codes: those from STORAGE_TYPEDEF up count as
  // written storage classes and those below do not. A new code has to be placed with that in mind,
  // within the range checked above.
  return storage_.code >= STORAGE_TYPEDEF;
}

// ---- Function-like declarations ---------------------------------------------------------

FunctionLikeDecl::FunctionLikeDecl(DeclKind kind, IdentifierInfo* name, SourceLocation location,
                                   AstType* resultType, const QualifierRecord& storage,
                                   DeclarationAnnotation* annotation, Declaration* firstParameter,
                                   DeclContext* owner)
    : ValueDecl(kind, name, location, resultType, storage, makeRecord(DIRECTION_NONE), annotation,
                owner),
      firstParameter_(firstParameter) {}

namespace {

// Parameters stop at the first declaration of the chain that is no parameter: a function's
// locals follow its parameters in the same context.
class ParameterWalk {
public:
  // The given first declaration may be a placeholder, or no parameter at all; in the second case
  // the walk is empty from the start.
  explicit ParameterWalk(Declaration* first) : current_(parameterFrom(first)) {}
  Declaration* get() const { return current_; }
  // Valid only while get() is not null, since the next link is read from the current parameter.
  void advance() { current_ = nextParameter(current_); }

private:
  Declaration* current_;
};

}  // namespace

DeclRange FunctionLikeDecl::getParameters() const {
  // Iteration by next links would run on into the locals, so the range ends after the
  // last parameter.
  Declaration* first = parameterFrom(firstParameter_);
  Declaration* end = nullptr;
  // Leaves end at the successor of the last parameter, which may be a local, a placeholder or
  // null. With no parameters it stays null and the range is empty.
  for (Declaration* p = first; p != nullptr; p = nextParameter(p)) end = p->getNext();
  // The iterator passes over placeholders, so the end must too. In the chain a, b, placeholder, x
  // the iterator steps from b straight to x; an end left at the placeholder would never be met,
  // and the loop would run into the locals.
  return {DeclIterator(first, true), DeclIterator(Declaration::skipPlaceholdersAfter(end, true), true)};
}

// Walks from the start on each call and returns null when the index is past the last parameter. To
// visit all parameters, getParameters avoids the repeated walks.
ParameterDecl* FunctionLikeDecl::getParameter(std::uint32_t index) const {
  ParameterWalk walk(firstParameter_);
  for (std::uint32_t i = 0; i < index && walk.get() != nullptr; ++i) walk.advance();
  return walk.get() != nullptr ? walk.get()->castAs<ParameterDecl>() : nullptr;
}

// Required parameters are those without an initializer, wherever they stand in the list: (float a,
// float b = 1) gives 1 required and 2 in total. Either output pointer may be null if that count is
// not wanted.
void FunctionLikeDecl::countParameters(std::uint32_t* required, std::uint32_t* total) const {
  std::uint32_t withoutDefault = 0;
  std::uint32_t all = 0;
  for (ParameterWalk walk(firstParameter_); walk.get() != nullptr; walk.advance()) {
    ++all;
    if (walk.get()->castAs<ParameterDecl>()->getInitializer() == nullptr) ++withoutDefault;
  }
  if (required != nullptr) *required = withoutDefault;
  if (total != nullptr) *total = all;
}

bool FunctionLikeDecl::hasSameParameterTypes(const Declaration* otherFirstParameter) const {
  ParameterWalk mine(firstParameter_);
  // The const is cast away only because the walk holds plain pointers; neither list is modified.
  ParameterWalk theirs(const_cast<Declaration*>(otherFirstParameter));
  while (mine.get() != nullptr && theirs.get() != nullptr) {
    if (!AstType::equalsIgnoringArraySize(mine.get()->getType(), theirs.get()->getType())) {
      return false;
    }
    mine.advance();
    theirs.advance();
  }
  // The loop stops when the shorter list ends, so both must be finished; otherwise (float) would
  // match (float, float).
  return mine.get() == nullptr && theirs.get() == nullptr;
}

// Condenses a parameter list to one number for quick comparison. Equal lists give equal digests,
// but equal digests do not prove equal lists, so a match still needs hasSameParameterTypes.
std::uint64_t FunctionLikeDecl::digestParameterTypes(const Declaration* firstParameter) {
  std::uint64_t digest = 0xCBF29CE484222325ull;
  for (ParameterWalk walk(const_cast<Declaration*>(firstParameter)); walk.get() != nullptr;
       walk.advance()) {
    const std::uint64_t type = walk.get()->getType()->getEqualityDigest();
    // A single type without a digest makes the whole list undigested, because leaving it out would
    // let differing lists look alike.
    if (type == 0) return UNDIGESTED_PARAMETERS;
    // Multiplying after each XOR makes the order count, so (int, float) and (float, int) do not
    // simply cancel to the same value.
    digest = (digest ^ type) * 0x100000001B3ull;
  }
  // 0 marks a digest not yet computed.
  return digest == 0 || digest == UNDIGESTED_PARAMETERS ? 1 : digest;
}

void FunctionLikeDecl::setPreviousOverload(FunctionLikeDecl* earlier) {
  // The link can be set only once; replacing it would drop the earlier overloads reachable through
  // it.
  checkInternal(previousOverload_ == nullptr);
  previousOverload_ = earlier;
}

// Built-ins are given an empty location, which is why isFromLibrary has to recognise them by kind.
BuiltinMathFunctionDecl::BuiltinMathFunctionDecl(IdentifierInfo* name, AstType* resultType,
                                                 std::uint32_t index, Declaration* firstParameter,
                                                 DeclContext* owner)
    : FunctionLikeDecl(DeclKind::BUILTIN_MATH_FUNCTION, name, SourceLocation(), resultType,
                       makeRecord(STORAGE_ATTRIBUTE), nullptr, firstParameter, owner),
      index_(index) {}

// The index is narrowed to eight bits here, after createBuiltinTextureFunction has checked it
// against the size of the name table.
BuiltinTextureFunctionDecl::BuiltinTextureFunctionDecl(IdentifierInfo* name, AstType* resultType,
                                                       AstType* alternateResultType,
                                                       std::uint32_t index, std::uint8_t variant,
                                                       Declaration* firstParameter,
                                                       DeclContext* owner)
    : FunctionLikeDecl(DeclKind::BUILTIN_TEXTURE_FUNCTION, name, SourceLocation(), resultType,
                       makeRecord(STORAGE_ATTRIBUTE), nullptr, firstParameter, owner),
      index_(static_cast<std::uint8_t>(index)),
      variant_(variant),
      alternateResultType_(alternateResultType) {}

// Texts and side-effect flags are not passed in here; createIntrinsicFunction fills them in right
// after construction.
IntrinsicFunctionDecl::IntrinsicFunctionDecl(IdentifierInfo* name, SourceLocation location,
                                             AstType* resultType, Declaration* firstParameter,
                                             DeclContext* owner)
    : FunctionLikeDecl(DeclKind::INTRINSIC_FUNCTION, name, location, resultType,
                       makeRecord(STORAGE_NONE), nullptr, firstParameter, owner) {}

// ---- Functions of the source ------------------------------------------------------------

FunctionDecl::FunctionDecl(IdentifierInfo* name, SourceLocation location, AstType* resultType,
                           const QualifierRecord& storage, DeclarationAnnotation* annotation,
                           bool isInline, SourceLocation inlineLocation, bool nativeColor,
                           SourceLocation nativeColorLocation, const QualifierRecord& multisample,
                           DeclContext* owner, DiagnosticOverrides* overrides)
    : FunctionLikeDecl(DeclKind::FUNCTION, name, location, resultType, storage, annotation, nullptr,
                       owner),
      context_(DeclContextTag::FUNCTION_BODY, this),
      flags_(static_cast<std::uint8_t>((isInline ? INLINE : 0) | (nativeColor ? NATIVE_COLOR : 0) |
                                       PROTOTYPE)),
      multisample_(multisample),
      inlineLocation_(inlineLocation),
      nativeColorLocation_(nativeColorLocation),
      overrides_(overrides) {}

void FunctionDecl::setBody(Statement* body) {
  body_ = body;
  // A function starts as a prototype, and this call ends that state whatever body is given. The
  // complement is computed as an int, so the cast brings the mask back to the width of the flags.
  flags_ &= static_cast<std::uint8_t>(~PROTOTYPE);
}

void FunctionDecl::setParameterListLocations(SourceLocation leftParen, bool writtenAsVoid,
                                             SourceLocation rightParen) {
  leftParen_ = leftParen;
  rightParen_ = rightParen;
  // The flag is written in both cases, so a second call cannot leave a stale value behind.
  if (writtenAsVoid) {
    flags_ |= VOID_PARAMETER_LIST;
  } else {
    flags_ &= static_cast<std::uint8_t>(~VOID_PARAMETER_LIST);
  }
}

void FunctionDecl::setParameters(SourceLocation leftParen, Declaration* firstParameter,
                                 SourceLocation rightParen) {
  leftParen_ = leftParen;
  rightParen_ = rightParen;
  // The parentheses are updated even when the list is unchanged, but the chain must not be
  // appended twice: with a and b already linked, appending a again would make b point back to a
  // and turn the chain into a loop.
  if (firstParameter == firstParameter_) return;
  firstParameter_ = firstParameter;
  // The stored digest described the old list; 0 marks it as not computed.
  parameterDigest_ = 0;
  // Appending relinks each parameter after the previous one, which drops the placeholders
  // between them from the chain.
  for (Declaration* parameter = parameterFrom(firstParameter); parameter != nullptr;) {
    Declaration* following = parameter->getNext();
    context_.append(parameter);
    parameter = parameterFrom(following);
  }
}

DiagnosticOverridesRef FunctionDecl::getDiagnosticOverrides() const {
  // Wraps the stored raw pointer in a new reference. The pointer is still valid because
  // createFunction had the context retain the record.
  return DiagnosticOverridesRef(overrides_);
}

}  // namespace vorna

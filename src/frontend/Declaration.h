// Declarations of the syntax tree and the contexts that chain them: the translation unit,
// functions and their parameters, variables, records and their members, type names,
// built-in functions and placeholders for skipped declarations.
#pragma once

#include <cstdint>

#include "frontend/AstType.h"
#include "frontend/QualifierRecord.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/SourceLocation.h"
#include "support/StringRef.h"

namespace vorna {

class Arena;
class AstContext;
class Declaration;
class DeclarationAnnotation;
class DiagnosticOverrides;
class DiagnosticOverridesRef;
class Expression;
class IdentifierInfo;
class Scope;
class SourceManager;
class Statement;

enum class DeclKind : std::uint8_t {
#define DECL_KIND(NAME, VALUE) NAME = VALUE,
#include "frontend/DeclKinds.def"
};

// The enumerator's name ("FUNCTION"); null for a value no kind has.
const char* getDeclKindName(DeclKind kind);

enum class DeclContextTag : std::uint8_t {
  GLOBAL = 0,
  TRANSLATION_UNIT = 1,
  FUNCTION_BODY = 2,
  RECORD = 3,  // a struct or uniform block
};

enum class BuiltinSetKind : std::uint32_t {
  MATH = 0,
  TEXTURE = 1,
};

inline constexpr std::uint32_t BUILTIN_MATH_FUNCTION_COUNT = 18;
inline constexpr std::uint32_t BUILTIN_TEXTURE_FUNCTION_COUNT = 51;

// Null past the end of the table.
const char* getBuiltinMathFunctionName(std::uint32_t index);
const char* getBuiltinTextureFunctionName(std::uint32_t index);
// The index of a name in the table; a name not in it is an internal error. Texture names
// may carry a result prefix of 'f', 'h' or 'x' and a digit 1..4 (h4tex2D finds tex2D).
std::uint32_t findBuiltinMathFunction(const char* name);
std::uint32_t findBuiltinTextureFunction(const char* name);

// Walks a declaration chain, optionally passing over placeholders.
class DeclIterator {
public:
  DeclIterator(Declaration* current, bool skipPlaceholders)
      : current_(current), skipPlaceholders_(skipPlaceholders) {}
  Declaration* operator*() const { return current_; }
  DeclIterator& operator++();
  bool operator!=(const DeclIterator& other) const { return current_ != other.current_; }
  bool operator==(const DeclIterator& other) const { return current_ == other.current_; }

private:
  Declaration* current_;
  bool skipPlaceholders_;
};

struct DeclRange {
  DeclIterator first;
  DeclIterator last;
  DeclIterator begin() const { return first; }
  DeclIterator end() const { return last; }
};

// The declarations of one owner, in the order they were appended.
class DeclContext {
public:
  // A free-standing context with tag GLOBAL, in the context's arena.
  static DeclContext* create(AstContext& context);

  DeclContextTag getTag() const { return tag_; }
  // The Scope open for the context while it is parsed; null otherwise.
  Scope* getScope() const { return scope_; }
  void setScope(Scope* scope) { scope_ = scope; }

  Declaration* getFirstDecl(bool skipPlaceholders) const;
  Declaration* getFirstDeclaration(bool skipPlaceholders) const {
    return getFirstDecl(skipPlaceholders);
  }
  Declaration* getLastDecl() const { return last_; }
  DeclRange getDecls(bool skipPlaceholders = true) const {
    return {DeclIterator(getFirstDecl(skipPlaceholders), skipPlaceholders),
            DeclIterator(nullptr, skipPlaceholders)};
  }

  // Links the declaration after the last one; its own next link is left as it is.
  void append(Declaration* declaration);
  // Links the declaration after `previous`, or first when that is null.
  void insertAfter(Declaration* previous, Declaration* declaration);
  // The declaration that embeds the context; a global context has none (internal error).
  Declaration* getOwnerDecl() const;
  // Forgets the Scope links here and in every nested context.
  void clearScopes();

private:
  friend class Arena;
  friend class TranslationUnitDecl;
  friend class RecordDecl;
  friend class FunctionDecl;

  DeclContext(DeclContextTag tag, Declaration* owner) : tag_(tag), owner_(owner) {}

  DeclContextTag tag_;
  Scope* scope_ = nullptr;
  Declaration* first_ = nullptr;
  Declaration* last_ = nullptr;
  Declaration* owner_;
};

class TranslationUnitDecl;
class PlaceholderDecl;
class BuiltinSetDecl;
class MemberDecl;
class RecordDecl;
class TypeNameDecl;
class VariableDecl;
class ParameterDecl;
class FunctionDecl;
class BuiltinMathFunctionDecl;
class BuiltinTextureFunctionDecl;
class IntrinsicFunctionDecl;

// Declarations live in the AstContext's arena and are never destroyed, so every class of
// the family is trivially destructible. Creators never append to the owner: the semantic
// actions do that with DeclContext::append.
class Declaration : public KindCheckedCasts<Declaration> {
public:
  // ---- Creation ----
  // Registers itself with the context; a second translation unit is an internal error.
  static TranslationUnitDecl* createTranslationUnit(AstContext& context);
  static PlaceholderDecl* createPlaceholder(AstContext& context, SourceLocation location,
                                            DeclContext* owner);
  static BuiltinSetDecl* createBuiltinSet(AstContext& context, BuiltinSetKind setKind,
                                          DeclContext* owner);
  static MemberDecl* createMember(AstContext& context, IdentifierInfo* name,
                                  SourceLocation location, AstType* type,
                                  DeclarationAnnotation* annotation, DeclContext* owner);
  static RecordDecl* createStruct(AstContext& context, SourceLocation keywordLocation,
                                  IdentifierInfo* name, SourceLocation nameLocation,
                                  DeclContext* owner);
  static RecordDecl* createUniformBlock(AstContext& context, SourceLocation keywordLocation,
                                        IdentifierInfo* name, SourceLocation nameLocation,
                                        DeclContext* owner);
  static TypeNameDecl* createTypeName(AstContext& context, AstType* aliasedType,
                                      IdentifierInfo* name, SourceLocation location,
                                      TypeQualifier qualifier, DeclContext* owner);
  static VariableDecl* createVariable(AstContext& context, IdentifierInfo* name,
                                      SourceLocation location, AstType* type,
                                      const QualifierRecord& storage,
                                      const QualifierRecord& direction,
                                      DeclarationAnnotation* annotation, DeclContext* owner);
  static ParameterDecl* createParameter(AstContext& context, IdentifierInfo* name,
                                        SourceLocation location, AstType* type,
                                        const QualifierRecord& storage,
                                        const QualifierRecord& direction,
                                        SourceLocation parameterLocation,
                                        DeclarationAnnotation* annotation, DeclContext* owner);
  // Unnamed parameters of the built-in functions: direction "out" or none.
  static ParameterDecl* createBuiltinParameter(AstContext& context, AstType* type,
                                               DeclContext* owner, bool isOutput);
  // Links the new parameter in front of `next`, so lists are built back to front.
  static ParameterDecl* createBuiltinParameterBefore(AstContext& context, AstType* type,
                                                     Declaration* next, DeclContext* owner);
  static BuiltinMathFunctionDecl* createBuiltinMathFunction(AstContext& context,
                                                            IdentifierInfo* name,
                                                            AstType* resultType,
                                                            std::uint32_t index,
                                                            Declaration* firstParameter,
                                                            DeclContext* owner);
  static BuiltinTextureFunctionDecl* createBuiltinTextureFunction(
      AstContext& context, IdentifierInfo* name, AstType* resultType,
      AstType* alternateResultType, std::uint32_t index, std::uint8_t variant,
      Declaration* firstParameter, DeclContext* owner);
  static IntrinsicFunctionDecl* createIntrinsicFunction(
      AstContext& context, IdentifierInfo* name, SourceLocation location, StringRef nameText,
      const char* opcodeName, bool hasSideEffects, bool dependsOnSideEffects, bool internal,
      AstType* resultType, Declaration* firstParameter, DeclContext* owner);
  // A prototype until FunctionDecl::setBody. The overrides in force are kept alive by the
  // context, which retains each distinct record once.
  static FunctionDecl* createFunction(AstContext& context, IdentifierInfo* name,
                                      SourceLocation location, AstType* resultType,
                                      const QualifierRecord& storage,
                                      DeclarationAnnotation* annotation, bool isInline,
                                      SourceLocation inlineLocation, bool nativeColor,
                                      SourceLocation nativeColorLocation,
                                      const QualifierRecord& multisample, DeclContext* owner,
                                      DiagnosticOverrides* overrides);

  // ---- Header ----
  DeclKind getKind() const { return kind_; }
  bool isFunctionLike() const { return kind_ >= DeclKind::FUNCTION && kind_ <= DeclKind::INTRINSIC_FUNCTION; }
  bool isValueDeclaration() const { return kind_ >= DeclKind::FUNCTION && kind_ <= DeclKind::PARAMETER; }
  bool isRecord() const { return kind_ == DeclKind::STRUCT || kind_ == DeclKind::UNIFORM_BLOCK; }
  bool isPlaceholder() const { return kind_ == DeclKind::PLACEHOLDER; }

  // Null for the translation unit.
  DeclContext* getOwner() const { return owner_; }
  // The raw chain link, placeholders included.
  Declaration* getNext() const { return next_; }
  void setNext(Declaration* next) { next_ = next; }
  // Inline: every walk over a context's declarations steps through these.
  Declaration* getNextDecl(bool skipPlaceholders) const { return skipPlaceholdersAfter(next_, skipPlaceholders); }
  // The declaration itself or, with the flag, the first non-placeholder from it on.
  static Declaration* skipPlaceholdersAfter(Declaration* declaration, bool skipPlaceholders) {
    if (skipPlaceholders) {
      while (declaration != nullptr && declaration->isPlaceholder()) declaration = declaration->next_;
    }
    return declaration;
  }

  // In a statement of n declarators, n - 1 for the first down to 0 for the last.
  std::uint8_t getGroupPosition() const { return groupPosition_; }
  bool isOwnTypeName() const { return ownTypeName_ != 0; }
  void setOwnTypeName(bool flag) { ownTypeName_ = flag; }
  // Kept after an erroneous declarator only so that later references resolve.
  bool isInvalid() const { return invalid_ != 0; }
  void setInvalid(bool flag) { invalid_ = flag; }

  // Null when unnamed.
  IdentifierInfo* getName() const { return name_; }
  SourceLocation getLocation() const { return location_; }
  // The declared type; the result type of a function-like declaration.
  AstType* getType() const { return type_; }
  void setType(AstType* type) { type_ = type; }

  // ---- Queries ----
  // The embedded context of a translation unit, function or record; null for the others.
  DeclContext* getDeclContext();
  const DeclContext* getDeclContext() const;
  bool hasVoidType() const;
  bool isRecordMember() const;
  bool isUnsizedArrayParameter() const;
  // Built-in and intrinsic declarations always; a function when its text is the
  // system's.
  bool isFromLibrary(const SourceManager& sources) const;

  // The mangled name of a function-like declaration; with argument types an unsized array
  // parameter mangles as the argument at its index.
  void getMangledName(InlineByteVector& buffer, AstType* const* argumentTypes = nullptr,
                      std::uint32_t argumentCount = 0) const;
  // The text diagnostics show for a function ("float4 f(in float a, out float2 b)"). The
  // buffer restarts and ends in a NUL counted in its size.
  void appendSignatureText(InlineByteVector& buffer, MatrixOrder defaultOrder, bool withResult,
                           bool withParameterNames) const;

protected:
  friend class Arena;
  friend void numberDeclarationGroup(Declaration* first, std::uint32_t count);

  Declaration(DeclKind kind, IdentifierInfo* name, SourceLocation location, AstType* type,
              DeclContext* owner)
      : owner_(owner), kind_(kind), name_(name), location_(location), type_(type) {}
  ~Declaration() = default;
  Declaration(const Declaration&) = delete;
  Declaration& operator=(const Declaration&) = delete;

  DeclContext* owner_;
  Declaration* next_ = nullptr;
  std::uint8_t groupPosition_ = 0;
  DeclKind kind_;
  std::uint8_t ownTypeName_ = 0;
  std::uint8_t invalid_ = 0;
  IdentifierInfo* name_;
  SourceLocation location_;
  AstType* type_;
};

// Stores count - 1 down to 0 as the group positions of the declarations from `first` on
// (placeholders passed over); fewer than count declarations is an internal error.
void numberDeclarationGroup(Declaration* first, std::uint32_t count);

class TranslationUnitDecl : public Declaration {
public:
  static bool classof(const Declaration* d) { return d->getKind() == DeclKind::TRANSLATION_UNIT; }
  DeclContext& getContext() { return context_; }
  const DeclContext& getContext() const { return context_; }

private:
  friend class Arena;
  friend class Declaration;
  TranslationUnitDecl();
  DeclContext context_;
};

// Stands where a declaration was skipped after an error.
class PlaceholderDecl : public Declaration {
public:
  static bool classof(const Declaration* d) { return d->getKind() == DeclKind::PLACEHOLDER; }
  // Where the skipped text began.
  SourceLocation getSkippedLocation() const { return location_; }

private:
  friend class Arena;
  PlaceholderDecl(SourceLocation location, DeclContext* owner)
      : Declaration(DeclKind::PLACEHOLDER, nullptr, location, nullptr, owner) {}
};

// One name standing for all overloads of a built-in family until they are instantiated.
class BuiltinSetDecl : public Declaration {
public:
  static bool classof(const Declaration* d) { return d->getKind() == DeclKind::BUILTIN_SET; }
  BuiltinSetKind getSetKind() const { return setKind_; }

private:
  friend class Arena;
  BuiltinSetDecl(AstType* voidType, BuiltinSetKind setKind, DeclContext* owner)
      : Declaration(DeclKind::BUILTIN_SET, nullptr, SourceLocation(), voidType, owner),
        setKind_(setKind) {}
  BuiltinSetKind setKind_;
};

class TypeNameDecl : public Declaration {
public:
  static bool classof(const Declaration* d) { return d->getKind() == DeclKind::TYPE_NAME; }
  AstType* getAliasedType() const { return aliasedType_; }

private:
  friend class Arena;
  TypeNameDecl(AstType* aliasedType, IdentifierInfo* name, SourceLocation location,
               DeclContext* owner)
      : Declaration(DeclKind::TYPE_NAME, name, location, nullptr, owner),
        aliasedType_(aliasedType) {}
  AstType* aliasedType_;
};

// The "__regformat" and "__nostrip" keywords that members and value declarations carry.
struct StorageKeywordFlags {
  std::uint8_t regFormat = 0;
  std::uint8_t noStrip = 0;
  SourceLocation regFormatLocation;
  SourceLocation noStripLocation;
};

class MemberDecl : public Declaration {
public:
  static bool classof(const Declaration* d) { return d->getKind() == DeclKind::MEMBER; }

  bool hasRegFormat() const { return keywords_.regFormat != 0; }
  SourceLocation getRegFormatLocation() const { return keywords_.regFormatLocation; }
  void setRegFormat(SourceLocation location) {
    keywords_.regFormat = 1;
    keywords_.regFormatLocation = location;
  }
  bool hasNoStrip() const { return keywords_.noStrip != 0; }
  SourceLocation getNoStripLocation() const { return keywords_.noStripLocation; }
  void setNoStrip(SourceLocation location) {
    keywords_.noStrip = 1;
    keywords_.noStripLocation = location;
  }
  // The binding semantic or register after ':'; null when none.
  DeclarationAnnotation* getAnnotation() const { return annotation_; }

private:
  friend class Arena;
  MemberDecl(IdentifierInfo* name, SourceLocation location, AstType* type,
             DeclarationAnnotation* annotation, DeclContext* owner)
      : Declaration(DeclKind::MEMBER, name, location, type, owner), annotation_(annotation) {}
  StorageKeywordFlags keywords_;
  DeclarationAnnotation* annotation_;
};

// A struct or a uniform block.
class RecordDecl : public Declaration {
public:
  static bool classof(const Declaration* d) { return d->isRecord(); }

  bool isUniformBlock() const { return kind_ == DeclKind::UNIFORM_BLOCK; }
  DeclContext& getMembers() { return members_; }
  const DeclContext& getMembers() const { return members_; }
  SourceLocation getKeywordLocation() const { return keywordLocation_; }
  SourceLocation getLeftBraceLocation() const { return leftBrace_; }
  void setLeftBraceLocation(SourceLocation location) { leftBrace_ = location; }
  SourceLocation getRightBraceLocation() const { return rightBrace_; }
  void setRightBraceLocation(SourceLocation location) { rightBrace_ = location; }
  // Structs only: a declarator or a typedef followed the body.
  bool isDeclaredWithDefinition() const { return declaredWithDefinition_ != 0; }
  void setDeclaredWithDefinition(bool flag) { declaredWithDefinition_ = flag; }
  // Structs only: introduced with the storage class "typedef".
  bool isIntroducedWithTypedef() const { return introducedWithTypedef_ != 0; }
  void setIntroducedWithTypedef(bool flag) { introducedWithTypedef_ = flag; }

private:
  friend class Arena;
  RecordDecl(DeclKind kind, IdentifierInfo* name, SourceLocation nameLocation,
             SourceLocation keywordLocation, DeclContext* owner)
      : Declaration(kind, name, nameLocation, nullptr, owner),
        members_(DeclContextTag::RECORD, this),
        keywordLocation_(keywordLocation) {}
  DeclContext members_;
  SourceLocation keywordLocation_;
  SourceLocation leftBrace_;
  SourceLocation rightBrace_;
  std::uint8_t declaredWithDefinition_ = 0;
  std::uint8_t introducedWithTypedef_ = 0;
};

// Functions, built-in and intrinsic functions, variables and parameters.
class ValueDecl : public Declaration {
public:
  static bool classof(const Declaration* d) { return d->isValueDeclaration(); }

  bool hasRegFormat() const { return keywords_.regFormat != 0; }
  SourceLocation getRegFormatLocation() const { return keywords_.regFormatLocation; }
  void setRegFormat(SourceLocation location) {
    keywords_.regFormat = 1;
    keywords_.regFormatLocation = location;
  }
  bool hasNoStrip() const { return keywords_.noStrip != 0; }
  SourceLocation getNoStripLocation() const { return keywords_.noStripLocation; }
  void setNoStrip(SourceLocation location) {
    keywords_.noStrip = 1;
    keywords_.noStripLocation = location;
  }

  const QualifierRecord& getStorageClass() const { return storage_; }
  const QualifierRecord& getDirection() const { return direction_; }
  std::uint32_t getStorageClassCode() const { return storage_.code; }
  std::uint32_t getDirectionCode() const { return direction_.code; }
  // Storage classes 2..8; codes 0 and 9 or above are internal errors.
  bool hasExplicitStorageClass() const;

  // Set when an expression names the declaration.
  bool isReferenced() const { return referenced_ != 0; }
  void setReferenced(bool flag) { referenced_ = flag; }

  // The initializer (the default argument of a parameter) and its '='.
  Expression* getInitializer() const { return initializer_; }
  SourceLocation getEqualsLocation() const { return equalsLocation_; }
  void setInitializer(Expression* initializer, SourceLocation equalsLocation) {
    initializer_ = initializer;
    equalsLocation_ = equalsLocation;
  }

  DeclarationAnnotation* getAnnotation() const { return annotation_; }
  void setAnnotation(DeclarationAnnotation* annotation) { annotation_ = annotation; }

  // The word IR generation keeps here: the address of the slot that holds the IR value
  // made for the declaration.
  void* getIrSlotLink() const { return irSlotLink_; }
  void setIrSlotLink(void* link) { irSlotLink_ = link; }

protected:
  // The common part; a null type is an internal error.
  ValueDecl(DeclKind kind, IdentifierInfo* name, SourceLocation location, AstType* type,
            const QualifierRecord& storage, const QualifierRecord& direction,
            DeclarationAnnotation* annotation, DeclContext* owner);

  StorageKeywordFlags keywords_;
  QualifierRecord storage_;
  QualifierRecord direction_;
  std::uint8_t referenced_ = 0;
  Expression* initializer_ = nullptr;
  SourceLocation equalsLocation_;
  DeclarationAnnotation* annotation_;
  void* irSlotLink_ = nullptr;
};

class VariableDecl : public ValueDecl {
public:
  static bool classof(const Declaration* d) { return d->getKind() == DeclKind::VARIABLE; }

private:
  friend class Arena;
  VariableDecl(IdentifierInfo* name, SourceLocation location, AstType* type,
               const QualifierRecord& storage, const QualifierRecord& direction,
               DeclarationAnnotation* annotation, DeclContext* owner)
      : ValueDecl(DeclKind::VARIABLE, name, location, type, storage, direction, annotation,
                  owner) {}
};

class ParameterDecl : public ValueDecl {
public:
  static bool classof(const Declaration* d) { return d->getKind() == DeclKind::PARAMETER; }
  SourceLocation getParameterLocation() const { return parameterLocation_; }

private:
  friend class Arena;
  ParameterDecl(IdentifierInfo* name, SourceLocation location, AstType* type,
                const QualifierRecord& storage, const QualifierRecord& direction,
                SourceLocation parameterLocation, DeclarationAnnotation* annotation,
                DeclContext* owner)
      : ValueDecl(DeclKind::PARAMETER, name, location, type, storage, direction, annotation,
                  owner),
        parameterLocation_(parameterLocation) {}
  SourceLocation parameterLocation_;
};

// Functions of the source, the built-in math and texture functions and the intrinsic
// standard-library functions: a parameter chain and the overload chain of the name.
class FunctionLikeDecl : public ValueDecl {
public:
  static bool classof(const Declaration* d) { return d->isFunctionLike(); }

  // The parameters follow through their next links; only PARAMETER declarations count.
  Declaration* getFirstParameter() const { return firstParameter_; }
  DeclRange getParameters() const;
  // The parameter at the index (placeholders passed over); null past the end.
  ParameterDecl* getParameter(std::uint32_t index) const;
  // Parameters without a default value, and all parameters.
  void countParameters(std::uint32_t* required, std::uint32_t* total) const;
  // Whether both lists have equal length and pairwise types equal up to array sizes.
  bool hasSameParameterTypes(const Declaration* otherFirstParameter) const;
  // A hash of a parameter list's types that lists equal under hasSameParameterTypes
  // share; UNDIGESTED_PARAMETERS when a type cannot be hashed. Overload matching compares
  // these first, since a standard-library name can have hundreds of overloads.
  static constexpr std::uint64_t UNDIGESTED_PARAMETERS = ~std::uint64_t{0};
  static std::uint64_t digestParameterTypes(const Declaration* firstParameter);
  // The digest of this function's parameters, computed once.
  std::uint64_t getParameterDigest() const {
    if (parameterDigest_ == 0) parameterDigest_ = digestParameterTypes(firstParameter_);
    return parameterDigest_;
  }

  // The earlier function-like declaration of the same name; null for the first.
  FunctionLikeDecl* getPreviousOverload() const { return previousOverload_; }
  // Setting it twice is an internal error.
  void setPreviousOverload(FunctionLikeDecl* earlier);

protected:
  FunctionLikeDecl(DeclKind kind, IdentifierInfo* name, SourceLocation location,
                   AstType* resultType, const QualifierRecord& storage,
                   DeclarationAnnotation* annotation, Declaration* firstParameter,
                   DeclContext* owner);

  Declaration* firstParameter_;
  FunctionLikeDecl* previousOverload_ = nullptr;
  // 0 until asked for; reset when the parameters are replaced.
  mutable std::uint64_t parameterDigest_ = 0;
};

class BuiltinMathFunctionDecl : public FunctionLikeDecl {
public:
  static bool classof(const Declaration* d) {
    return d->getKind() == DeclKind::BUILTIN_MATH_FUNCTION;
  }
  std::uint32_t getMathFunctionIndex() const { return index_; }

private:
  friend class Arena;
  BuiltinMathFunctionDecl(IdentifierInfo* name, AstType* resultType, std::uint32_t index,
                          Declaration* firstParameter, DeclContext* owner);
  std::uint32_t index_;
};

class BuiltinTextureFunctionDecl : public FunctionLikeDecl {
public:
  static bool classof(const Declaration* d) {
    return d->getKind() == DeclKind::BUILTIN_TEXTURE_FUNCTION;
  }
  std::uint32_t getTextureFunctionIndex() const { return index_; }
  // The signature variant of the instantiation: sampling, offset, derivative, compare and
  // size-query bits.
  std::uint8_t getSignatureVariant() const { return variant_; }
  // Printed in place of the result type in signatures; null when none.
  AstType* getAlternateResultType() const { return alternateResultType_; }

private:
  friend class Arena;
  BuiltinTextureFunctionDecl(IdentifierInfo* name, AstType* resultType,
                             AstType* alternateResultType, std::uint32_t index,
                             std::uint8_t variant, Declaration* firstParameter,
                             DeclContext* owner);
  std::uint8_t index_;
  std::uint8_t variant_;
  AstType* alternateResultType_;
};

// A standard-library function declared in source with intrinsic attributes.
class IntrinsicFunctionDecl : public FunctionLikeDecl {
public:
  static bool classof(const Declaration* d) {
    return d->getKind() == DeclKind::INTRINSIC_FUNCTION;
  }
  const char* getNameText() const { return nameText_; }
  // The "OpcodeName" attribute; null when not given.
  const char* getOpcodeName() const { return opcodeName_; }
  bool hasSideEffects() const { return hasSideEffects_ != 0; }
  bool dependsOnSideEffects() const { return dependsOnSideEffects_ != 0; }
  bool isInternal() const { return internal_ != 0; }

private:
  friend class Arena;
  friend class Declaration;
  IntrinsicFunctionDecl(IdentifierInfo* name, SourceLocation location, AstType* resultType,
                        Declaration* firstParameter, DeclContext* owner);
  const char* nameText_ = nullptr;
  const char* opcodeName_ = nullptr;
  std::uint8_t hasSideEffects_ = 0;
  std::uint8_t dependsOnSideEffects_ = 0;
  std::uint8_t internal_ = 0;
};

// A function written in the source.
class FunctionDecl : public FunctionLikeDecl {
public:
  static bool classof(const Declaration* d) { return d->getKind() == DeclKind::FUNCTION; }

  enum Flags : std::uint8_t {
    INLINE = 0x1,
    NATIVE_COLOR = 0x2,
    PROTOTYPE = 0x4,               // no body yet
    VOID_PARAMETER_LIST = 0x8,     // written as (void)
    HAS_RETURN_STATEMENT = 0x10,
  };

  DeclContext& getBodyContext() { return context_; }
  const DeclContext& getBodyContext() const { return context_; }

  std::uint8_t getFlags() const { return flags_; }
  bool isInline() const { return (flags_ & INLINE) != 0; }
  bool isNativeColor() const { return (flags_ & NATIVE_COLOR) != 0; }
  bool isPrototype() const { return (flags_ & PROTOTYPE) != 0; }
  bool hasVoidParameterList() const { return (flags_ & VOID_PARAMETER_LIST) != 0; }
  bool hasReturnStatement() const { return (flags_ & HAS_RETURN_STATEMENT) != 0; }
  void setHasReturnStatement() { flags_ |= HAS_RETURN_STATEMENT; }

  const QualifierRecord& getMultisample() const { return multisample_; }
  SourceLocation getInlineLocation() const { return inlineLocation_; }
  SourceLocation getNativeColorLocation() const { return nativeColorLocation_; }
  SourceLocation getLeftParenLocation() const { return leftParen_; }
  SourceLocation getRightParenLocation() const { return rightParen_; }

  Statement* getBody() const { return body_; }
  // Stores the body; the function is no longer a prototype.
  void setBody(Statement* body);

  void setParameterListLocations(SourceLocation leftParen, bool writtenAsVoid,
                                 SourceLocation rightParen);
  // Stores the locations and the parameters, and appends the PARAMETER declarations of
  // the chain to the function's own context (placeholders between them are linked out).
  void setParameters(SourceLocation leftParen, Declaration* firstParameter,
                     SourceLocation rightParen);

  // The overrides in force where the function was declared (held by the AstContext).
  DiagnosticOverrides* peekDiagnosticOverrides() const { return overrides_; }
  // A new reference to them (empty when none).
  DiagnosticOverridesRef getDiagnosticOverrides() const;

private:
  friend class Arena;
  FunctionDecl(IdentifierInfo* name, SourceLocation location, AstType* resultType,
               const QualifierRecord& storage, DeclarationAnnotation* annotation,
               bool isInline, SourceLocation inlineLocation, bool nativeColor,
               SourceLocation nativeColorLocation, const QualifierRecord& multisample,
               DeclContext* owner, DiagnosticOverrides* overrides);

  DeclContext context_;
  std::uint8_t flags_;
  QualifierRecord multisample_;
  Statement* body_ = nullptr;
  SourceLocation leftParen_;
  SourceLocation rightParen_;
  SourceLocation inlineLocation_;
  SourceLocation nativeColorLocation_;
  DiagnosticOverrides* overrides_;
};

inline DeclIterator& DeclIterator::operator++() {
  current_ = current_->getNextDecl(skipPlaceholders_);
  return *this;
}

}  // namespace vorna

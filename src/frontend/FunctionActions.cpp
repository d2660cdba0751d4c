// Declaration actions for functions: function and method declarations with their overload
// matching, intrinsic standard-library functions, and function bodies.
#include <cstring>

#include "diagnostics/DiagnosticEngine.h"
#include "frontend/AstContext.h"
#include "frontend/DeclarationHead.h"
#include "frontend/Declaration.h"
#include "frontend/DeclarationActions.h"
#include "frontend/Expression.h"
#include "frontend/Scope.h"
#include "frontend/Statement.h"
#include "frontend/StdlibAttributes.h"
#include "frontend/StdlibDeclarationTable.h"
#include "preprocessor/FileLexer.h"
#include "preprocessor/IdentifierTable.h"

namespace vorna {

namespace {

// How a new function declaration meets the bindings of its name.
enum class FunctionMatch {
  NEW_OVERLOAD,   // enters the Scope, chained to the earlier overloads when there are any
  REDECLARATION,  // repeats an earlier declaration, or gives a prototype its body
  CLASH,          // reported
};

// declareFunction tests the written type keyword with this, not the type built from it, and
// refuses both keywords as a function's return type.
bool isAbstractReturnKeyword(TokenKind kind) {
  return kind == TokenKind::KW_CINT || kind == TokenKind::KW_CFLOAT;
}

// The parameter after `parameter` in its list (placeholders passed over), or null at the end.
const Declaration* nextParameter(const Declaration* parameter) {
  // `parameter` must not be null. Any declaration that is neither a placeholder nor a parameter
  // ends the list just as null does, so other declarations linked behind the parameters are not
  // taken for part of it.
  const Declaration* next = parameter->getNext();
  while (next != nullptr && next->isPlaceholder()) next = next->getNext();
  return next != nullptr && next->getKind() == DeclKind::PARAMETER ? next : nullptr;
}

// Accepts null, unlike nextParameter, so a function without parameters gives null at once. A chain
// that starts with anything but a parameter, once leading placeholders are skipped, counts as an
// empty list too.
const Declaration* firstParameterOf(const Declaration* parameter) {
  while (parameter != nullptr && parameter->isPlaceholder()) parameter = parameter->getNext();
  return parameter != nullptr && parameter->getKind() == DeclKind::PARAMETER ? parameter : nullptr;
}

// Whether the function's parameter types equal those of the list (array sizes aside), as
// FunctionLikeDecl::hasSameParameterTypes answers. Every declaration of the standard
// library is matched against the earlier overloads of its name (288 of "mul"), so lists
// whose digests differ are told apart before the structural test, and numeric types that
// differ in kind or scalar code before the type comparison.
bool hasEqualParameterTypes(const FunctionLikeDecl* function, const Declaration* first,
                            std::uint64_t firstDigest) {
  const std::uint64_t digest = function->getParameterDigest();
  // Differing digests prove a mismatch only when both lists were digested. Equal digests prove
  // nothing, and the walk below still decides.
  if (digest != firstDigest && digest != FunctionLikeDecl::UNDIGESTED_PARAMETERS &&
      firstDigest != FunctionLikeDecl::UNDIGESTED_PARAMETERS)
    return false;
  const Declaration* a = firstParameterOf(function->getFirstParameter());
  const Declaration* b = firstParameterOf(first);
  // Both lists are walked in step until either runs out. The test after the loop then rejects
  // unequal lengths: (float) against (float, float) leaves a null but b set, which gives false.
  for (; a != nullptr && b != nullptr; a = nextParameter(a), b = nextParameter(b)) {
    const AstType* x = a->getType();
    const AstType* y = b->getType();
    if (x == y) continue;
    if (x->isNumeric() && y->isNumeric() &&
        (x->getKind() != y->getKind() || x->getScalarCode() != y->getScalarCode()))
      return false;
    if (!AstType::equalsIgnoringArraySize(x, y)) return false;
  }
  return a == nullptr && b == nullptr;
}

}  // namespace

// Returns only the head of the list; the other parameters are reached through the links between
// the declarations, as nextParameter does. *writtenAsVoid is reset on entry, but *error is only
// ever set, so an error the caller recorded earlier survives.
Declaration* DeclarationActions::collectParameters(Declarator& declarator, bool* writtenAsVoid,
                                                   std::uint8_t* error) {
  const auto& entries = declarator.getParameters();
  *writtenAsVoid = false;
  if (entries.empty()) return nullptr;
  // A lone void parameter, or one whose typedef leads to void, means an empty list. Both f(void)
  // and f() therefore return null, and only *writtenAsVoid tells them apart.
  if (entries.size() == 1 && entries[0].declaration != nullptr &&
      entries[0].declaration->getType()->stripTypedefs()->isVoid()) {
    *writtenAsVoid = true;
    return nullptr;
  }
  for (const ParameterEntry& entry : entries) {
    Declaration* parameter = entry.declaration;
    // With several parameters, each void one is reported on its own. The list is returned all the
    // same, so the caller can go on matching and building the function.
    if (parameter == nullptr || !parameter->getType()->stripTypedefs()->isVoid()) continue;
    diagnoseAt(diag::frontend::VOID_PARAMETER_TYPE, parameter->getLocation())
        .addString(getNameText(parameter))
        .emit();
    *error = 1;
  }
  return entries[0].declaration;
}

Declaration* DeclarationActions::actOnFunctionDeclaration(Scope* scope, Declarator& declarator,
                                                          AstType* type, std::uint8_t* error,
                                                          std::uint8_t* enterInScope) {
  return declareFunction(scope, declarator, type, error, enterInScope, false, false);
}

// Takes the same path as a plain function, but the last flag makes declareFunction read the
// attributes of the declarator and build an intrinsic node in place of a FunctionDecl.
Declaration* DeclarationActions::actOnIntrinsicDeclaration(Scope* scope, Declarator& declarator,
                                                           AstType* type, std::uint8_t* error,
                                                           std::uint8_t* enterInScope) {
  return declareFunction(scope, declarator, type, error, enterInScope, false, true);
}

// Shared by plain functions, intrinsics and methods. Errors set *error and the work goes on, so
// that a node is still returned; the one exit with null is a declarator found inside a function
// body. *enterInScope is only ever cleared here, so the caller must preset it to 1 and bind the
// result only if it is still set. `dropStorage` makes the written storage class count as absent.
Declaration* DeclarationActions::declareFunction(Scope* scope, Declarator& declarator,
                                                 AstType* type, std::uint8_t* error,
                                                 std::uint8_t* enterInScope, bool dropStorage,
                                                 bool intrinsic) {
  DeclSpec& declSpec = declarator.getDeclSpec();
  IdentifierInfo* name = declarator.getName();
  const SourceLocation nameLocation = declarator.getNameLocation();

  // An out-of-line method definition looks its name up in the record it names.
  RecordDecl* qualifiedRecord = nullptr;
  Scope* lookupScope = scope;
  if (Declaration* qualifier = declarator.getQualifier()) {
    qualifiedRecord = getNamedRecord(qualifier);
    // A qualifier that names no record leaves no Scope to search. `existing` is then null, and the
    // definition is reported below as having no matching method.
    lookupScope = qualifiedRecord != nullptr ? qualifiedRecord->getMembers().getScope() : nullptr;
  }
  Declaration* existing = lookupScope != nullptr ? lookupInScope(lookupScope, name) : nullptr;

  // The body of a method of a struct declared in a function body is analysed there too.
  const bool methodOfLocalRecord = existing != nullptr && existing->isFunctionLike() &&
                                   existing->getOwner() != nullptr &&
                                   existing->getOwner()->getTag() == DeclContextTag::RECORD;
  // The exemption for methods of local records rests on the binding found above, which is why the
  // lookup has to run before this check.
  if (isInFunctionBody() && !methodOfLocalRecord) {
    diagnoseAt(diag::frontend::FUNCTION_DECLARATOR_IN_FUNCTION_BODY, nameLocation).emit();
    *error = 1;
    *enterInScope = 0;
    return nullptr;
  }

  // A dropped storage class is unknown both to the check below and to the storage record given to
  // the node, although storageLocation still points at the keyword.
  const TokenKind storage = dropStorage ? TokenKind::UNKNOWN : declSpec.getStorageClass();
  const SourceLocation storageLocation =
      declSpec.getPosition(DeclSpec::STORAGE_CLASS_POSITION).location;
  // static is the one storage class a function may carry.
  if (storage != TokenKind::UNKNOWN && storage != TokenKind::KW_STATIC) {
    diagnoseAt(diag::frontend::STORAGE_CLASS_ON_FUNCTION, storageLocation)
        .addString(getTokenKindName(storage))
        .emit();
    *error = 1;
  }
  // Direction keywords such as out belong to parameters, so one in the function's own head is an
  // error.
  if (declSpec.getDirection() != TokenKind::UNKNOWN) {
    diagnoseAt(diag::frontend::ARGUMENT_QUALIFIER_OUTSIDE_PARAMETER_LIST,
               declSpec.getPosition(DeclSpec::DIRECTION_POSITION).location)
        .addString(getTokenKindName(declSpec.getDirection()))
        .emit();
    *error = 1;
  }
  if (isAbstractReturnKeyword(declSpec.getTypeKind())) {
    diagnoseAt(diag::frontend::INVALID_RETURN_TYPE,
               declSpec.getPosition(DeclSpec::TYPE_POSITION).location)
        .addString(getTokenKindName(declSpec.getTypeKind()))
        .addString(name->getName())
        .emit();
    *error = 1;
  }
  const AstType* stripped = type->stripTypedefs();
  // Typedefs are stripped first, so an alias of an unsized array is caught as well. An array with
  // a size passes this test.
  if (stripped->getKind() == AstTypeKind::OPEN_ARRAY && !stripped->hasArraySize()) {
    diagnoseAt(diag::frontend::FUNCTION_RETURNS_UNSIZED_ARRAY, nameLocation).emit();
    *error = 1;
  }
  bool writtenAsVoid = false;
  Declaration* firstParameter = collectParameters(declarator, &writtenAsVoid, error);
  // Computed once here and handed to each comparison, so that the walks over the overloads do not
  // digest the new list again.
  const std::uint64_t parameterDigest = FunctionLikeDecl::digestParameterTypes(firstParameter);

  // Match the bindings of the name: a non-function clashes; among the functions, one with
  // equal parameter types makes a redeclaration (or a clash, for a second body).
  FunctionMatch match = FunctionMatch::NEW_OVERLOAD;
  // Stays null unless an earlier declaration has the same parameter types. The choice of the owner
  // further down relies on it as well as the match.
  FunctionLikeDecl* equal = nullptr;
  // An out-of-line definition has to meet a method already declared in the record. It cannot add
  // an overload, so this branch ends in REDECLARATION or CLASH and never leaves NEW_OVERLOAD.
  if (declarator.getQualifier() != nullptr) {
    if (existing != nullptr && existing->isFunctionLike()) {
      for (auto* f = static_cast<FunctionLikeDecl*>(existing); f != nullptr;
           f = f->getPreviousOverload())
        if (hasEqualParameterTypes(f, firstParameter, parameterDigest)) {
          equal = f;
          break;
        }
    }
    if (equal == nullptr) {
      Declaration* qualifier = declarator.getQualifier();
      // The message needs text for the record even when the record has no name, hence the fixed
      // wording.
      diagnoseAt(diag::frontend::NO_METHOD_WITH_SIGNATURE, nameLocation)
          .addString(qualifier->getName() != nullptr ? qualifier->getName()->getName()
                                                     : "unnamed-struct")
          .addString(name->getName())
          .emit();
      *error = 1;
      match = FunctionMatch::CLASH;
    } else {
      match = FunctionMatch::REDECLARATION;
    }
  } else if (existing != nullptr && !existing->isFunctionLike()) {
    diagnoseAt(diag::frontend::FUNCTION_SHADOWS_DECLARATION, nameLocation)
        .addString(name->getName())
        .emit();
    notePreviousDeclaration(existing);
    *error = 1;
    match = FunctionMatch::CLASH;
  } else if (existing != nullptr) {
    // Overloads with other parameter types are passed over, and the first equal one decides and
    // ends the walk. When none is equal, `match` keeps its initial NEW_OVERLOAD.
    for (auto* f = static_cast<FunctionLikeDecl*>(existing); f != nullptr;
         f = f->getPreviousOverload()) {
      if (!hasEqualParameterTypes(f, firstParameter, parameterDigest)) continue;
      equal = f;
      const auto* earlier = f->getAs<FunctionDecl>();
      // A declaration without a body may repeat any earlier one, and a body may follow a
      // prototype. A body is refused when the equal declaration is a FunctionDecl that is no
      // prototype, or is no FunctionDecl at all, in which case `earlier` is null.
      if ((earlier != nullptr && earlier->isPrototype()) || !declarator.hasBody()) {
        match = FunctionMatch::REDECLARATION;
      } else {
        diagnoseAt(diag::frontend::OVERLOAD_CLASHES_WITH_DECLARATION, nameLocation)
            .addString(name->getName())
            .emit();
        notePreviousDeclaration(f);
        *error = 1;
        match = FunctionMatch::CLASH;
      }
      break;
    }
  }

  // A method keeps its record as owner, also when its body or out-of-line definition is
  // declared from outside the record's context.
  DeclContext* owner = getCurrentDeclContext();
  if (equal != nullptr && equal->getOwner() != nullptr &&
      equal->getOwner()->getTag() == DeclContextTag::RECORD)
    owner = equal->getOwner();
  else if (qualifiedRecord != nullptr)
    owner = &qualifiedRecord->getMembers();

  QualifierRecord storageRecord;
  storageRecord.initStorageClass(storageLocation, storageClassFromToken(storage));
  DeclarationAnnotation* annotation = processSemantic(declarator, error);
  FunctionLikeDecl* function = nullptr;
  if (intrinsic) {
    // These values stand for attributes that are not written: no opcode name, no side effects and
    // not internal.
    const char* opcodeName = nullptr;
    bool hasSideEffects = false;
    bool dependsOnSideEffects = false;
    bool internal = false;
    // Attributes are read in the order they are listed, so when an opcode name or a side-effect
    // flag is repeated, the last valid one counts.
    for (const DeclAttribute& attribute : declarator.getAttributes()) {
      const auto& arguments = attribute.getArguments();
      // Only the first argument is looked at. A missing one becomes null and is reported in the
      // same way as one of the wrong kind.
      Expression* argument = arguments.empty() ? nullptr : arguments[0];
      switch (attribute.getKind()) {
        // Nothing to read here: whether the node becomes an intrinsic was settled by the caller
        // through the `intrinsic` flag. The case keeps the attribute out of the default branch,
        // which would report it.
        case StdlibAttributeKind::INTRINSIC:
          break;
        case StdlibAttributeKind::OPCODE_NAME:
          if (argument != nullptr && argument->getKind() == ExpressionKind::STRING_LITERAL) {
            opcodeName = static_cast<StringLiteralExpr*>(argument)->getText();
          } else {
            diagnoseAt(diag::frontend::EXPECTED_STRING_LITERAL_ARGUMENT, attribute.getLocation())
                .emit();
            *error = 1;
          }
          break;
        case StdlibAttributeKind::DEPENDS_ON_SIDE_EFFECTS:
        case StdlibAttributeKind::HAS_SIDE_EFFECTS:
          if (argument != nullptr && argument->getKind() == ExpressionKind::INT_LITERAL) {
            // A literal 0 clears the flag and any other value sets it, so a later attribute can
            // undo an earlier one.
            const bool set = static_cast<IntLiteralExpr*>(argument)->getValue().value != 0;
            if (attribute.getKind() == StdlibAttributeKind::HAS_SIDE_EFFECTS)
              hasSideEffects = set;
            else
              dependsOnSideEffects = set;
          } else {
            diagnoseAt(diag::frontend::EXPECTED_INTEGER_LITERAL_ARGUMENT, attribute.getLocation())
                .emit();
            *error = 1;
          }
          break;
        case StdlibAttributeKind::INTERNAL:
          internal = true;
          break;
        default:
          diagnoseAt(diag::frontend::INVALID_INTRINSIC_ARGUMENT, attribute.getLocation()).emit();
          *error = 1;
          break;
      }
    }
    function = Declaration::createIntrinsicFunction(
        *context_, name, nameLocation, name->getNameRef(), opcodeName, hasSideEffects,
        dependsOnSideEffects, internal, type, firstParameter, owner);
    // createIntrinsicFunction takes no annotation, unlike createFunction below, so it is attached
    // afterwards.
    function->setAnnotation(annotation);
  } else {
    QualifierRecord multisample;
    multisample.init(declSpec.getPosition(DeclSpec::MULTISAMPLE_POSITION).location,
                     msaaCodeFromToken(declSpec.getMultisampleMode()));
    FunctionDecl* source = Declaration::createFunction(
        *context_, name, nameLocation, type, storageRecord, annotation, declSpec.isInline(),
        declSpec.getPosition(DeclSpec::INLINE_POSITION).location, declSpec.isNativeColor(),
        declSpec.getPosition(DeclSpec::NATIVE_COLOR_POSITION).location, multisample, owner,
        engine_->getOverrides());
    // writtenAsVoid is recorded on the node because (void) and () both leave firstParameter null
    // and could not be told apart from the list.
    source->setParameterListLocations(declarator.getParametersOpenLocation(), writtenAsVoid,
                                      declarator.getParametersCloseLocation());
    if (firstParameter != nullptr)
      source->setParameters(declarator.getParametersOpenLocation(), firstParameter,
                            declarator.getParametersCloseLocation());
    function = source;
  }

  switch (match) {
    case FunctionMatch::NEW_OVERLOAD:
      // The cast holds because a binding that is no function has become a CLASH above. The new
      // node points back at the binding found, so once the caller enters it in the Scope, the name
      // leads to the new node and from there to the earlier overloads.
      if (existing != nullptr)
        function->setPreviousOverload(static_cast<FunctionLikeDecl*>(existing));
      break;
    case FunctionMatch::REDECLARATION:
      // The earlier declaration stays the one the name finds; a definition still joins its
      // context so that its body is part of the tree.
      *enterInScope = 0;
      if (declarator.hasBody()) owner->append(function);
      break;
    // The node is still returned, so the caller can go on with it, but it is neither bound nor
    // appended to its owner here.
    case FunctionMatch::CLASH:
      *enterInScope = 0;
      break;
  }
  return function;
}

// Prepares the library's prototypes as parsing their text would: the words resolved as the
// lexer resolves them and their types made, in the order they first appear. The prototypes
// themselves wait for their names (declareLibraryName).
void DeclarationActions::declareStandardLibrary(Scope* globalScope, IdentifierTable& identifiers) {
  const StdlibDeclarationTable* table = settings_.standardLibrary;
  // Without a table, or with the library switched off, no identifier is marked and the Scope gets
  // no deferred bindings.
  if (table == nullptr || nostdlib_ != 0) return;
  // declareLibraryName forms the locations of the prototypes from this id and the offsets in the
  // table.
  const std::uint32_t fileId = settings_.standardLibraryFileId;
  checkInternal(fileId != 0);
  // The whole text lies in the first block of its file id.
  checkInternal(SourceLocation::makeFileLocation(fileId, table->length).fileId() == fileId);

  struct Word {
    TokenKind kind;
    std::uint8_t dimension;
  };
  // Needed only during this call, unlike libraryWords. The size is fixed, so the table's wordCount
  // must not exceed MAX_WORDS.
  Word words[StdlibDeclarationTable::MAX_WORDS];
  Arena& arena = context_->getArena();
  // Taken from the arena because libraryWords_ keeps the pointer after this call, for the
  // prototypes that are declared later. The extra element means the size is not zero even for a
  // table without words.
  auto* libraryWords = static_cast<LibraryWord*>(
      arena.allocateAligned(sizeof(LibraryWord) * (table->wordCount + 1), alignof(LibraryWord)));
  for (std::uint32_t i = 0; i < table->wordCount; ++i) {
    const StdlibWord& word = table->words[i];
    Token token;
    token.clear();
    token.kind = TokenKind::IDENTIFIER;
    // Length and hash come from the table, so the end of the word need not be searched for in the
    // text. The token receives the identifier and the dimension, both read just below.
    FileLexer::lookUpIdentifier(token, identifiers, table->text + word.offset, word.length, word.hash);
    IdentifierInfo* identifier = token.getIdentifierInfo();
    words[i] = {identifier->getTokenKind(), token.dimension};
    // The type stays null unless the word is also listed in typeWords, which the next loop goes
    // through.
    libraryWords[i] = {identifier, nullptr};
  }
  for (std::uint32_t i = 0; i < table->typeCount; ++i) {
    const std::uint16_t index = table->typeWords[i];
    const TokenKind kind = words[index].kind;
    const std::uint8_t dimension = words[index].dimension;
    // This is a range test over the enumerators, so it depends on the order of TokenKind between
    // KW_VOID and KW_DOUBLE.
    checkInternal(kind >= TokenKind::KW_VOID && kind <= TokenKind::KW_DOUBLE);
    // `dimension` packs two numbers into one byte, the high four bits first: 0x34 passes 3 and
    // then 4.
    libraryWords[index].type = buildNumericType(kind, false, dimension >> 4, dimension & 0xF,
                                                TokenKind::UNKNOWN, TypeQualifier::NONE);
  }
  // A name's mark is its number plus one.
  checkInternal(table->nameCount < 0xFF);
  // The limit above allows at most 254 names. The last index is then 253 and its mark 254, which
  // fits in a byte, while 0 stays free to mean that nothing is pending.
  for (std::uint32_t i = 0; i < table->nameCount; ++i) {
    checkInternal(words[table->names[i].word].kind == TokenKind::IDENTIFIER);
    IdentifierInfo* identifier = libraryWords[table->names[i].word].identifier;
    // Trips when two entries of the table lead to the same identifier, since the first has already
    // set its mark.
    checkInternal(identifier->getFrontEndMark() == 0);
    // The mark is what makes a name pending: bindName and bindAll declare marked names, and
    // declareLibraryName clears the mark again.
    identifier->setFrontEndMark(static_cast<std::uint8_t>(i + 1));
  }

  // These fields carry the state over to declareLibraryName, which may run much later. Scope and
  // context are saved now because another context may be current by then.
  library_ = table;
  libraryFileId_ = fileId;
  libraryWords_ = libraryWords;
  libraryNameCount_ = table->nameCount;
  libraryScope_ = globalScope;
  libraryOwner_ = getCurrentDeclContext();
  // Null when the context holds no declaration yet; declareLibraryName then looks for its place
  // from the first declaration on.
  libraryAnchor_ = libraryOwner_->getLastDecl();
  // The overrides in force at the start, kept for the prototypes declared later; the
  // context holds them as a first prototype would have.
  libraryOverrides_ = engine_->getOverrides();
  context_->retainDiagnosticOverrides(libraryOverrides_);
  // The Scope is handed this object only after the fields that bindName reads have been filled in.
  globalScope->setDeferredBindings(this);

  const char* entry = settings_.entryFunctionName != nullptr ? settings_.entryFunctionName : "main";
  // The name is only searched for, not added: the library's words were looked up above, so a name
  // that is missing cannot be one of them. An entry function that shares its name with library
  // prototypes has them declared right here instead of leaving them pending.
  IdentifierInfo* entryName = identifiers.find(entry, entry + std::strlen(entry));
  if (entryName != nullptr && entryName->getFrontEndMark() != 0) bindName(entryName);
}

// The identifier must still be pending. Its mark leads back to the table entry, so mark 5 means
// names[4], and the comparison with the entry's word rejects a mark that does not belong to this
// identifier.
void DeclarationActions::bindName(IdentifierInfo* identifier) {
  const std::uint32_t mark = identifier->getFrontEndMark();
  checkInternal(mark != 0 && mark <= libraryNameCount_ &&
                libraryWords_[library_->names[mark - 1].word].identifier == identifier);
  declareLibraryName(mark - 1);
}

// Declares what is still pending, in table order. Names bound earlier have mark 0 and are skipped,
// so no prototype is declared twice.
void DeclarationActions::bindAll() {
  for (std::uint32_t i = 0; i < libraryNameCount_; ++i)
    if (libraryWords_[library_->names[i].word].identifier->getFrontEndMark() != 0)
      declareLibraryName(i);
}

// Ends the deferral: names still pending lose their marks without being declared, and the Scope is
// detached from this object. The count of 0 leaves later calls of bindAll nothing to do, and a
// second call of this method changes nothing.
void DeclarationActions::finishLibraryNames() {
  for (std::uint32_t i = 0; i < libraryNameCount_; ++i)
    libraryWords_[library_->names[i].word].identifier->setFrontEndMark(0);
  if (libraryScope_ != nullptr) libraryScope_->setDeferredBindings(nullptr);
  libraryNameCount_ = 0;
  libraryScope_ = nullptr;
}

// Declares every prototype of one name: per prototype its parameters, then the function, a
// new overload of the name in the global Scope. The unit keeps the library's prototypes in
// the order of the table, right after the anchor.
void DeclarationActions::declareLibraryName(std::uint32_t nameIndex) {
  const StdlibDeclarationTable* table = library_;
  const StdlibNameEntry& libraryName = table->names[nameIndex];
  IdentifierInfo* name = libraryWords_[libraryName.word].identifier;
  // Cleared first: the lookups and bindings below must not come back here.
  name->setFrontEndMark(0);
  const std::uint32_t fileId = libraryFileId_;
  // NO_OFFSET marks something the text does not contain, such as a missing out, and gives a
  // default location.
  auto at = [fileId](std::uint16_t offset) {
    return offset == StdlibDeclarationTable::NO_OFFSET ? SourceLocation()
                                                       : SourceLocation{fileId, offset};
  };
  DeclContext* owner = libraryOwner_;
  QualifierRecord noStorage;
  noStorage.initStorageClass(SourceLocation(), storageClassFromToken(TokenKind::UNKNOWN));
  QualifierRecord noMultisample;
  noMultisample.init(SourceLocation(), msaaCodeFromToken(TokenKind::UNKNOWN));

  // The binding the name had before the library: nothing else can have bound it since.
  Declaration* existing = lookupInScope(libraryScope_, name);
  checkInternal(existing == nullptr || existing->isFunctionLike());
  FunctionLikeDecl* latest = static_cast<FunctionLikeDecl*>(existing);
  // The library's prototypes already declared follow the anchor, in the order of their
  // places in the text.
  Declaration* previous = libraryAnchor_;
  // The second word of a library location is its offset in the text, so comparing it puts the
  // prototypes in text order. A declaration from another file, or one that is no function, ends
  // the walk.
  auto isLibraryFunctionBefore = [fileId](const Declaration* declaration, std::uint16_t offset) {
    return declaration != nullptr && declaration->getKind() == DeclKind::FUNCTION &&
           declaration->getLocation().fileId() == fileId &&
           declaration->getLocation().word1 < offset;
  };
  // Other names' prototypes may lie between those of this one. The loop starts at the name's first
  // entry, passes over foreign ones and leaves at the entry flagged as last.
  for (std::uint32_t f = libraryName.firstFunction; f < table->functionCount; ++f) {
    const StdlibFunctionEntry& entry = table->functions[f];
    if (entry.nameWord != libraryName.word) continue;
    Declaration* first = nullptr;
    Declaration* last = nullptr;
    for (std::uint32_t p = 0; p < entry.parameterCount; ++p) {
      const StdlibParameterEntry& parameter = table->parameters[entry.firstParameter + p];
      const bool output = parameter.outOffset != StdlibDeclarationTable::NO_OFFSET;
      QualifierRecord direction;
      direction.initDirection(at(parameter.outOffset),
                              directionFromToken(output ? TokenKind::KW_OUT : TokenKind::UNKNOWN));
      // An unnamed parameter is placed at its type.
      const bool named = parameter.nameWord != StdlibDeclarationTable::NO_WORD;
      checkInternal(!named || libraryWords_[parameter.nameWord].identifier->getTokenKind() ==
                                  TokenKind::IDENTIFIER);
      // The parameters are made before their function exists, so they are given the context of the
      // library as owner.
      Declaration* declaration = Declaration::createParameter(
          *context_, named ? libraryWords_[parameter.nameWord].identifier : nullptr,
          at(named ? parameter.nameOffset : parameter.typeOffset),
          libraryWords_[parameter.typeWord].type, noStorage, direction, at(parameter.typeOffset),
          nullptr, owner);
      if (last != nullptr)
        last->setNext(declaration);
      else
        first = declaration;
      last = declaration;
    }

    // The diagnostic overrides are the ones saved at the start, not those in force where the name
    // happens to be used first.
    FunctionDecl* function = Declaration::createFunction(
        *context_, name, at(entry.nameOffset), libraryWords_[entry.resultWord].type, noStorage,
        nullptr, false, SourceLocation(), false, SourceLocation(), noMultisample, owner,
        libraryOverrides_);
    function->setParameterListLocations(at(entry.openOffset), false, at(entry.closeOffset));
    function->setParameters(at(entry.openOffset), first, at(entry.closeOffset));
    // Each prototype chains to the one before it, and the first one to the function the name was
    // bound to before the library, if there was one.
    if (latest != nullptr) function->setPreviousOverload(latest);
    latest = function;
    // Nothing reads the binding between the name's first and last prototypes: the first
    // gives the name its place in the Scope, the last its final overload chain. Alone in
    // its group, the function keeps group position 0.
    if (entry.firstOfName || entry.lastOfName)
      libraryScope_->insert(name, function, INSERT_FUNCTION);
    // The search resumes behind the prototype inserted last, which relies on the entries of a name
    // having rising offsets. With prototypes of other names already present at offsets 100 and
    // 500, one at 300 passes the first, stops at the second and is inserted between them.
    Declaration* following =
        previous != nullptr ? previous->getNext() : owner->getFirstDecl(false);
    while (isLibraryFunctionBefore(following, entry.nameOffset)) {
      previous = following;
      following = following->getNext();
    }
    owner->insertAfter(previous, function);
    previous = function;
    if (entry.lastOfName) break;
  }
}

// Binds and appends the method itself instead of leaving that to the caller. Null is returned when
// the head is invalid, when no type can be built or when declareFunction gives up; after other
// errors the method is returned but marked invalid.
Declaration* DeclarationActions::actOnMemberFunctionDeclaration(Scope* scope,
                                                                Declarator& declarator,
                                                                Declaration* previous) {
  (void)previous;
  DeclSpec& declSpec = declarator.getDeclSpec();
  if (declarator.isInvalid() || declSpec.isInvalid() || declarator.getName() == nullptr) return nullptr;
  DeclContext* owner = getCurrentDeclContext();
  // The record's context has to be the current one when this is called, since the test on the kind
  // of owner below reads it.
  checkInternal(owner->getTag() == DeclContextTag::RECORD);
  bool dropStorage = false;
  // The keyword is reported and then dropped without setting `error`, so the method stays valid
  // and is built as though static had not been written.
  if (declSpec.getStorageClass() == TokenKind::KW_STATIC &&
      owner->getOwnerDecl()->getKind() == DeclKind::UNIFORM_BLOCK) {
    diagnoseAt(diag::frontend::STATIC_ON_UNIFORM_BLOCK_METHOD_IGNORED,
               declSpec.getPosition(DeclSpec::STORAGE_CLASS_POSITION).location)
        .emit();
    dropStorage = true;
  }
  std::uint8_t error = 0;
  std::uint8_t enter = 1;
  AstType* type = buildDeclaredType(declarator, &error);
  if (type == nullptr) return nullptr;
  Declaration* method =
      declareFunction(scope, declarator, type, &error, &enter, dropStorage, false);
  if (method == nullptr) return nullptr;
  if (error != 0) method->setInvalid(true);
  // Only a new overload is entered here. declareFunction has already appended a redeclaration that
  // has a body, and it clears `enter` in that case, so nothing is appended twice.
  if (enter != 0) {
    scope->insert(declarator.getName(), method, INSERT_FUNCTION);
    method->getOwner()->append(method);
  }
  return method;
}

// ---- Function bodies ------------------------------------------------------------------------

Declaration* DeclarationActions::enterFunctionBody(Scope* bodyScope, Declaration* function) {
  // Every call must be paired with finishFunctionBody, or with leaveDeclContext when the body
  // could not be parsed; otherwise the body's context stays current for the declarations that
  // follow.
  FunctionDecl* definition = function->castAs<FunctionDecl>();
  DeclContext& body = definition->getBodyContext();
  body.setScope(bodyScope);
  scopedContexts_.push_back(&body);
  pushDeclContext(&body);
  // Unnamed parameters cannot be looked up and get no binding, though they remain in the
  // function's list.
  for (Declaration* parameter : definition->getParameters())
    if (parameter->getName() != nullptr)
      bodyScope->insert(parameter->getName(), parameter, INSERT_BODY_PARAMETER);
  return definition;
}

// Closes what enterFunctionBody opened. The body is stored and the context popped on every path,
// also when null is returned: for a non-void function without a return statement, or for a
// compound statement whose creator flag is set. In the latter case the checks on returns and
// parameters are skipped.
Declaration* DeclarationActions::finishFunctionBody(Declaration* function, Statement* body) {
  FunctionDecl* definition = function->castAs<FunctionDecl>();
  checkInternal(getCurrentDeclContext() == &definition->getBodyContext());
  definition->setBody(body);
  Declaration* result = definition;
  const auto* block = body != nullptr ? body->getAs<CompoundStmt>() : nullptr;
  if (block == nullptr || block->getCreatorFlag() == 0) {
    AstType* returnType = definition->getType();
    // The test asks only whether the function has a return statement, not whether each path
    // reaches one. A typedef of void counts as void.
    if (!returnType->stripTypedefs()->isVoid() && !definition->hasReturnStatement()) {
      diagnoseAt(diag::frontend::FUNCTION_HAS_NO_RETURN_STATEMENTS, definition->getLocation())
          .addString(printType(0, returnType))
          .emit();
      result = nullptr;
    }
    for (Declaration* parameter : definition->getParameters()) {
      auto* value = static_cast<ParameterDecl*>(parameter);
      // The referenced mark is set as names are resolved in expressions, so this check is
      // meaningful only after the whole body has been analysed. Unnamed parameters and those
      // marked against stripping are not reported.
      if (value->getName() == nullptr || value->isReferenced() || value->hasNoStrip()) continue;
      diagnoseAt(diag::frontend::UNREFERENCED_PARAMETER, value->getLocation())
          .addString(value->getName()->getName())
          .emit();
    }
  } else {
    result = nullptr;
  }
  popDeclContext();
  return result;
}

void DeclarationActions::leaveDeclContext() {
  // Only a function body that could not be parsed is left this way.
  checkInternal(isInFunctionBody());
  // Undoes only the push made by enterFunctionBody. The definition gets no body here, and none of
  // the closing checks run.
  popDeclContext();
}

}  // namespace vorna

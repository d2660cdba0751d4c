// DeclarationActions: the semantic-action layer that turns the parser's declarators into
// declarations. It builds declared types (with array and packed suffixes), processes
// binding semantics, checks where each storage class and qualifier may appear, detects
// clashes and shadowing, matches function declarations against their overloads, and
// enters every new name in its Scope and declaration context.
//
// The operations are defined by topic:
//   DeclarationActions.cpp  names and lookups, translation unit, declarators, variables,
//                           typedefs, parameters, records and their members, initializers
//   FunctionActions.cpp     functions, methods, intrinsics and function bodies
//   DeclarationTypes.cpp    type building, array sizes and binding semantics
#pragma once

#include <cstdint>

#include "frontend/Scope.h"
#include "frontend/SemanticActionsCore.h"

namespace vorna {

class AstType;
class DeclarationAnnotation;
class DiagnosticOverrides;
class FunctionLikeDecl;
class RecordDecl;

class DeclarationActions : public SemanticActionsCore, private DeferredBindings {
public:
  using SemanticActionsCore::SemanticActionsCore;

  // ---- Names and lookups ------------------------------------------------------------------
  Declaration* getRecordDeclOfTypeName(Declaration* declaration) override;
  const char* getDeclarationName(Declaration* declaration) override;
  Declaration* lookupName(Scope* scope, IdentifierInfo* name) override;
  Declaration* getReferencedFunction(Expression* expression) override;
  Declaration* lookupQualifiedMember(Declaration* qualifier, SourceLocation location,
                                     const Token& name, std::uint8_t quiet) override;
  Declaration* lookupQualifiedTypeName(Declaration* qualifier, SourceLocation location,
                                       const Token& name, std::uint8_t quiet) override;
  Declaration* lookupQualifiedFunction(Declaration* qualifier, SourceLocation location,
                                       const Token& name) override;

  // ---- Translation unit and declarations ----------------------------------------------------
  Declaration* actOnSkippedDeclaration(SourceLocation location) override;
  Declaration* beginTranslationUnit(Scope* globalScope) override;
  void endTranslationUnit() override;
  void declareStandardLibrary(Scope* globalScope, IdentifierTable& identifiers) override;
  Declaration* actOnDeclarator(Scope* scope, Declarator& declarator) override;
  Declaration* actOnDeclarationWithoutDeclarator(Scope* scope, DeclSpec& declSpec) override;
  std::uint32_t actOnInitializer(Declaration* declaration, SourceLocation location,
                                 Expression* initializer) override;
  Declaration* finishUniformBlockDeclarators(Declaration* first, Declaration* last,
                                             std::uint8_t markDeclared) override;
  Declaration* beginStructDeclaration(Scope* scope, DeclSpec& declSpec, SourceLocation location,
                                      IdentifierInfo* name, SourceLocation nameLocation) override;
  Declaration* beginUniformBlockDeclaration(Scope* scope, DeclSpec& declSpec, SourceLocation location,
                                            IdentifierInfo* name,
                                            SourceLocation nameLocation) override;
  void enterRecordBody(Scope* scope, Declaration* record, SourceLocation braceLocation) override;
  Declaration* actOnMemberDeclaration(Scope* scope, Declarator& declarator,
                                      Declaration* previous) override;
  Declaration* actOnMemberFunctionDeclaration(Scope* scope, Declarator& declarator,
                                              Declaration* previous) override;
  void leaveRecordBody(Scope* scope, Declaration* record, SourceLocation braceLocation) override;
  Declaration* actOnParameterDeclaration(Scope* scope, Declarator& declarator,
                                         Declaration* previous) override;
  Declaration* enterFunctionBody(Scope* bodyScope, Declaration* function) override;
  Declaration* finishFunctionBody(Declaration* function, Statement* body) override;
  void leaveDeclContext() override;

  // ---- The declaration kinds behind actOnDeclarator -----------------------------------------
  Declaration* actOnVariableDeclaration(Declarator& declarator, AstType* type,
                                        std::uint8_t* error) override;
  Declaration* actOnTypedefDeclaration(Declarator& declarator, AstType* type) override;
  Declaration* actOnFunctionDeclaration(Scope* scope, Declarator& declarator, AstType* type,
                                        std::uint8_t* error, std::uint8_t* enterInScope) override;
  Declaration* actOnIntrinsicDeclaration(Scope* scope, Declarator& declarator, AstType* type,
                                         std::uint8_t* error, std::uint8_t* enterInScope) override;

protected:
  // ---- Type building ------------------------------------------------------------------------
  // The type the specifiers name, without array suffixes: a keyword type (scalar, vector,
  // matrix with its order, sampler, texture), a type name or a record. `name` (may be null)
  // is the declared name for the messages. Reports set `*error`; null when no type can be
  // made (a diagnostic has been reported). With checkMatrixOrder clear, "row_major" and
  // "column_major" are left to the caller.
  AstType* buildBaseType(DeclSpec& declSpec, IdentifierInfo* name, std::uint8_t* error,
                         bool checkMatrixOrder = true);
  // The full declared type: the base type with the array suffixes (or, with "packed", the
  // vector or matrix they describe). Null after a diagnostic that leaves no type.
  AstType* buildDeclaredType(Declarator& declarator, std::uint8_t* error);
  // The type of a numeric keyword (void to double) with its row and column suffixes.
  AstType* buildNumericType(TokenKind kind, bool isUnsigned, std::uint32_t rows,
                            std::uint32_t columns, TokenKind matrixOrder, TypeQualifier qualifier);
  // The value of an array size expression: at least 1, constant and integral, else
  // reported (5448, 5449, 5450) and false.
  bool evaluateArraySize(Expression* size, std::uint32_t* value);
  // The record a declaration names: a struct or uniform block itself, or the record a
  // type name stands for; null otherwise.
  static RecordDecl* getNamedRecord(Declaration* declaration);

  // ---- Binding semantics ----------------------------------------------------------------
  // The annotation of the declarator's ':' clause (binding semantic, register or user
  // semantic); null without one or after a reported error (which sets `*error`).
  DeclarationAnnotation* processSemantic(Declarator& declarator, std::uint8_t* error);
  // Warning 5209 for a BUFFER semantic on a value that is not a uniform block.
  void checkDeprecatedSemantic(const DeclarationAnnotation* annotation, const AstType* type,
                               const IdentifierInfo* name, SourceLocation location);

  // ---- Shared checks --------------------------------------------------------------------
  // Warning 4200 and the notes at the earlier declarations when ordinary lookup already
  // finds the name.
  void checkShadowing(Scope* scope, IdentifierInfo* name, SourceLocation location);
  // Error 5401 for each function-only keyword of the specifiers ("inline",
  // "__nativecolor", the multisample keywords); true when there was one.
  bool checkFunctionOnlyKeywords(DeclSpec& declSpec);
  // The binding of the name in this Scope alone, or null.
  static Declaration* lookupInScope(Scope* scope, IdentifierInfo* name);

private:
  // The standard library's prototypes are declared name by name, when the global Scope is
  // first asked about the name: a program declares the few it uses. Each is made as it would
  // have been at the start of the translation unit, with the same overload chain, Scope
  // binding and place among the unit's declarations.
  void bindName(IdentifierInfo* identifier) override;
  void bindAll() override;
  void declareLibraryName(std::uint32_t nameIndex);
  // Clears the marks of the names never declared.
  void finishLibraryNames();

  struct LibraryWord {
    IdentifierInfo* identifier;
    AstType* type;
  };
  const StdlibDeclarationTable* library_ = nullptr;
  std::uint32_t libraryFileId_ = 0;
  LibraryWord* libraryWords_ = nullptr;
  std::uint32_t libraryNameCount_ = 0;
  Scope* libraryScope_ = nullptr;
  DeclContext* libraryOwner_ = nullptr;
  // The unit's last declaration before the library's, or null when they come first.
  Declaration* libraryAnchor_ = nullptr;
  DiagnosticOverrides* libraryOverrides_ = nullptr;

  // The function declaration shared by slot 66, methods and out-of-line definitions; with
  // dropStorage the storage class of the specifiers is ignored.
  Declaration* declareFunction(Scope* scope, Declarator& declarator, AstType* type,
                               std::uint8_t* error, std::uint8_t* enterInScope, bool dropStorage,
                               bool intrinsic);
  // The first parameter of the declarator's list (null for none or "(void)"), after the
  // void checks of longer lists.
  Declaration* collectParameters(Declarator& declarator, bool* writtenAsVoid, std::uint8_t* error);
};

}  // namespace vorna

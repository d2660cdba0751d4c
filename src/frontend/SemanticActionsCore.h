// SemanticActionsCore: the bottom layer of the semantic-action object. It holds what every
// layer shares (the diagnostics engine, the AST context, the stack of declaration contexts,
// the pending statement attributes and the two type-text buffers of diagnostic arguments)
// and the diagnostic and conversion helpers that the declaration, expression and statement
// layers use alike.
//
// The layers, each deriving from the one before:
//   SemanticActionsCore   this file
//   DeclarationActions    declarations, type building, binding semantics
//   BuiltinActions        built-in types and function sets, names and literals
//   ExpressionActions     operators, conversions, calls, members, constructors
//   StatementActions      statements
//   SemanticAnalyzer      the class that is instantiated (createSemanticAnalyzer)
#pragma once

#include <cstdint>

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticIds.h"
#include "frontend/AstType.h"
#include "frontend/SemanticActions.h"
#include "support/InlineVector.h"
#include "support/SourceLocation.h"

namespace vorna {

class AstContext;
class CgDialect;
class DeclContext;
class Expression;
class FunctionDecl;
class SourceManager;
class TargetDescription;
class TokenRangeResolver;
struct StdlibDeclarationTable;

// Loop and branch hints waiting for the next loop or if statement, and the order of matrix
// types written without "row_major" or "column_major". Nothing in a compile calls the
// setters, so the values keep their defaults; the statement layer takes them.
class PendingStatementAttributes : public StatementAttributeSink {
public:
  static constexpr std::uint32_t DEFAULT_ATTRIBUTE = 2;

  void setLoopAttribute(std::uint32_t value) override { loopAttribute_ = value; }
  void setBranchAttribute(std::uint32_t value) override { branchAttribute_ = value; }
  void setDefaultMatrixOrder(std::uint32_t value) override { defaultMatrixOrder_ = value; }

  // The pending value; the pending one returns to the default.
  std::uint32_t takeLoopAttribute();
  std::uint32_t takeBranchAttribute();
  MatrixOrder getDefaultMatrixOrder() const {
    return defaultMatrixOrder_ == 1 ? MatrixOrder::COLUMN_MAJOR : MatrixOrder::ROW_MAJOR;
  }

protected:
  std::uint32_t loopAttribute_ = DEFAULT_ATTRIBUTE;
  std::uint32_t branchAttribute_ = DEFAULT_ATTRIBUTE;
  std::uint32_t defaultMatrixOrder_ = 0;
};

// What the compile tells the semantic actions besides the dialect.
struct SemanticSettings {
  // The target of the compile (may be null in tests).
  const TargetDescription* target = nullptr;
  // The float family of the texture functions returns half4 instead of float4.
  bool halfTextureResults = false;
  // The standard library's prototypes and the file id of their text; none in tests and
  // with nostdlib.
  const StdlibDeclarationTable* standardLibrary = nullptr;
  std::uint32_t standardLibraryFileId = 0;
  // The entry function's name (null for "main"): after the parse the unit's declarations are
  // searched for it by name, so library prototypes of that name are declared from the start.
  const char* entryFunctionName = nullptr;
};

class SemanticActionsCore : public SemanticActions, public PendingStatementAttributes {
public:
  SemanticActionsCore(DiagnosticEngine& engine, AstContext& context, const CgDialect& dialect,
                      const SemanticSettings& settings, bool nostdlib);
  ~SemanticActionsCore() override;
  SemanticActionsCore(const SemanticActionsCore&) = delete;
  SemanticActionsCore& operator=(const SemanticActionsCore&) = delete;

  // The interface the pragma processor receives.
  StatementAttributeSink& getStatementAttributeSink() { return *this; }

  DiagnosticEngine& getDiagnosticEngine() const { return *engine_; }
  AstContext& getAstContext() const { return *context_; }
  const CgDialect& getDialect() const { return *dialect_; }
  const SemanticSettings& getSettings() const { return settings_; }
  bool isNostdlib() const { return nostdlib_ != 0; }
  // The translation-unit declaration between beginTranslationUnit and endTranslationUnit.
  Declaration* getCurrentTranslationUnit() const { return translationUnit_; }

  // ---- Declaration contexts ---------------------------------------------------------------
  // The context that new declarations join; an empty stack is an internal error.
  DeclContext* getCurrentDeclContext() const;
  bool hasDeclContext() const { return !contextStack_.empty(); }
  std::uint32_t getDeclContextDepth() const {
    return static_cast<std::uint32_t>(contextStack_.size());
  }
  // The function whose body is being analysed: the innermost function-body context.
  FunctionDecl* getCurrentFunction() const;
  // Whether the innermost context is a function body.
  bool isInFunctionBody() const;

protected:
  void pushDeclContext(DeclContext* context);
  // Pops the top context; an empty stack is an internal error.
  void popDeclContext();

  // ---- Diagnostics ------------------------------------------------------------------------
  // The engine's source manager, through which expression ranges are found.
  SourceManager& getSourceManagerForRanges() const;
  // At the location with the range of the token found there.
  DiagnosticBuilder diagnoseAt(DiagnosticId id, SourceLocation location);
  // At the start of the expression's range, carrying the range.
  DiagnosticBuilder diagnoseAtExpression(DiagnosticId id, const Expression* expression);
  // At the location, carrying the expression's range (moved to the location's line) and the
  // token range there. Without a location, at the expression.
  DiagnosticBuilder diagnoseAt(DiagnosticId id, SourceLocation location,
                               const Expression* expression);
  // At the location, carrying both operands' ranges.
  DiagnosticBuilder diagnoseAtOperands(DiagnosticId id, SourceLocation location,
                                       const Expression* left, const Expression* right);
  // The note "previous declaration is here" at a declaration that has a location.
  void notePreviousDeclaration(const Declaration* declaration);
  // The readable text of a type (with its qualifier), printed into one of the two argument
  // buffers (slot 0 or 1); valid until that buffer is printed into again.
  const char* printType(std::uint32_t slot, const AstType* type);
  // The text of a declaration's name; "" for an unnamed one.
  static const char* getNameText(const Declaration* declaration);

  // ---- Conversions ------------------------------------------------------------------------
  // Literals: the character, string, bool, integer and floating literal nodes.
  static bool isLiteral(const Expression* expression);
  // Reports 5201 (all components kept) or 5202 for a converted expression that is not a
  // literal, unless the engine ignores the number.
  void warnImplicitConversion(const Expression* expression, const AstType* from, const AstType* to,
                              bool keepsAll);
  // Converts the expression to `to` through checkImplicitConversion, marking it and warning as
  // an implicit conversion does; false after a diagnostic.
  bool convertImplicitly(Expression* expression, AstType* to, SourceLocation location);

  DiagnosticEngine* engine_;
  AstContext* context_;
  const CgDialect* dialect_;
  SemanticSettings settings_;
  TokenRangeResolver* resolver_;
  std::uint8_t nostdlib_;
  Declaration* translationUnit_ = nullptr;
  // Every context given a Scope, so that the Scopes' end clears just these instead of
  // walking every declaration of the unit.
  InlineVector<DeclContext*, 16> scopedContexts_;

private:
  InlineVector<DeclContext*, 16> contextStack_;
  InlineByteVector typeTextBuffers_[2];
};

}  // namespace vorna

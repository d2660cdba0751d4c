// BuiltinActions: the semantic-action layer that owns the built-in numeric types and the
// built-in math and texture function sets, and that resolves names and literals in
// expressions (which is where a built-in set is first used and instantiated).
//
// The operations are defined by topic:
//   BuiltinActions.cpp     built-in type table, prepared parameter lists, texture sampler
//                          cache, declaring and instantiating the function sets
//   IdentifierActions.cpp  identifier expressions and the literal actions
#pragma once

#include <cstdint>

#include "frontend/DeclarationActions.h"
#include "support/Containers.h"

namespace vorna {

class BuiltinSetDecl;
class FunctionLikeDecl;

class BuiltinActions : public DeclarationActions {
public:
  // Entries of the built-in type table: kind k (float, fixed, half, int, short, char,
  // unsigned int, unsigned short, unsigned char) in sizes 1 to 4 at 4k + size - 1.
  enum BuiltinType : std::uint8_t {
#define BUILTIN_TYPE_KIND(NAME, SCALAR) NAME##1, NAME##2, NAME##3, NAME##4,
#include "frontend/BuiltinFunctionSets.def"
    BUILTIN_TYPE_COUNT,
    NONE = 0xFF,
  };
  // The floating types the math sets are made for: float, fixed and half, sizes 1 to 4.
  static constexpr std::uint32_t FLOATING_TYPE_COUNT = 12;

  // Builds the built-in types and the prepared parameter lists.
  BuiltinActions(DiagnosticEngine& engine, AstContext& context, const CgDialect& dialect,
                 const SemanticSettings& settings, bool nostdlib);
  ~BuiltinActions() override;

  // Enters the math and texture sets in the global Scope (not with nostdlib).
  void declareBuiltinFunctions(Scope* globalScope, IdentifierTable& identifiers) override;

  // ---- Names and literals (IdentifierActions.cpp) -------------------------------------------
  Expression* actOnIdentifierExpression(Scope* scope, IdentifierInfo* name,
                                        SourceLocation location) override;
  Expression* actOnStringLiteral(Scope* scope, const Token& token) override;
  Expression* actOnNumericLiteral(Scope* scope, const Token& token) override;
  Expression* actOnBoolLiteral(Scope* scope, const Token& token) override;
  Expression* actOnCharLiteral(Scope* scope, const Token& token) override;

  // ---- Built-in types and sets --------------------------------------------------------------
  AstType* getBuiltinType(BuiltinType index) const { return types_[index]; }
  // The scalar of the entry's kind.
  AstType* getBuiltinScalarType(BuiltinType index) const { return scalarPerKind_[index]; }
  // The overloads of a built-in set's name, chained in table order from the returned head.
  // With `appendToGlobal` every function joins the global declaration context.
  FunctionLikeDecl* instantiateBuiltinSet(BuiltinSetDecl* set, IdentifierInfo* name,
                                          bool appendToGlobal);

private:
  // The three sampler types of one dimension: float, signed and unsigned family.
  struct TextureSamplerTypes {
    AstType* samplers[3];
  };

  void buildBuiltinTables();
  FunctionLikeDecl* instantiateMathFunctions(IdentifierInfo* name, bool appendToGlobal);
  FunctionLikeDecl* instantiateTextureFunctions(IdentifierInfo* name, bool appendToGlobal);
  const TextureSamplerTypes& getTextureSamplers(std::uint32_t dimension);
  // A chain of unnamed parameters of the listed types, sharing the prepared lists for its
  // tail where one fits.
  Declaration* makeParameterList(const std::uint8_t* types, std::uint32_t count);

  AstType* types_[BUILTIN_TYPE_COUNT] = {};
  AstType* scalarPerKind_[BUILTIN_TYPE_COUNT] = {};
  // The prepared lists: (T), (T, T) and (T, out T) per type; (int); (floatN, int).
  Declaration* unaryLists_[BUILTIN_TYPE_COUNT] = {};
  Declaration* binaryLists_[BUILTIN_TYPE_COUNT] = {};
  Declaration* outPairLists_[BUILTIN_TYPE_COUNT] = {};
  Declaration* intList_ = nullptr;
  Declaration* floatIntLists_[4] = {};
  bool ready_ = false;
  // Keyed by the three sampler codes a | b << 10 | c << 20.
  Map<std::uint32_t, TextureSamplerTypes> textureSamplers_;
};

}  // namespace vorna

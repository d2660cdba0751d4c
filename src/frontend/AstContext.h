// The owner of one compile's syntax tree: the arena that holds every declaration, node and
// type, the unique types, the global context and the default sampler state.
#pragma once

#include <cstdint>

#include "frontend/AstType.h"
#include "frontend/AstTypeContext.h"
#include "support/Containers.h"
#include "support/Memory.h"

namespace vorna {

class CgDialect;
class DeclContext;
class Declaration;
class DiagnosticOverrides;
class Expression;

inline constexpr std::uint32_t AST_ARENA_CHUNK_SIZE = 65536;

class AstContext {
public:
  // Allocated from the current allocator; destroyAstContext frees it.
  static AstContext* create(const CgDialect* options, std::uint32_t deferBuiltins);

  AstContext(const CgDialect* options, std::uint32_t deferBuiltins);
  // Drops the retained overrides, the type context and every arena chunk.
  ~AstContext();
  AstContext(const AstContext&) = delete;
  AstContext& operator=(const AstContext&) = delete;

  const CgDialect* getOptions() const { return options_; }
  Arena& getArena() { return arena_; }
  AstTypeContext& getTypeContext() const { return *typeContext_; }

  // Null until the translation-unit declaration registers itself; a second one is an
  // internal error.
  Declaration* getTranslationUnit() const { return translationUnit_; }
  void setTranslationUnit(Declaration* translationUnit);

  // The free-standing context with tag GLOBAL.
  DeclContext* getGlobalContext() const { return globalContext_; }
  // The state of every sampler declared without an explicit sampler_state.
  Expression* getDefaultSamplerState() const { return defaultSamplerState_; }
  // Whether the built-in function sets are instantiated only when a name first uses them.
  bool defersBuiltins() const { return (deferBuiltins_ & 0xFF) != 0; }

  // Keeps one reference to each distinct overrides record that a function captured, for
  // as long as the tree lives.
  void retainDiagnosticOverrides(DiagnosticOverrides* overrides);
  std::uint32_t getRetainedOverridesCount() const {
    return static_cast<std::uint32_t>(retainedOverrides_.size());
  }


private:
  void releaseOwned();

  const CgDialect* options_;
  Arena arena_;
  Declaration* translationUnit_ = nullptr;
  DeclContext* globalContext_ = nullptr;
  AstTypeContext* typeContext_ = nullptr;
  Expression* defaultSamplerState_ = nullptr;
  // In the order first retained; only membership matters.
  Vector<DiagnosticOverrides*> retainedOverrides_;
  std::uint32_t deferBuiltins_;
};

// Tears a context down at the end of the compile; null is ignored.
void destroyAstContext(AstContext* context);

}  // namespace vorna

// The AstContext: arena, unique types, global context, default sampler state and the
// overrides records that functions captured.
#include "frontend/AstContext.h"

#include <algorithm>

#include "diagnostics/DiagnosticEngine.h"
#include "frontend/AstTypeContext.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"

namespace vorna {

AstContext* AstContext::create(const CgDialect* options, std::uint32_t deferBuiltins) {
  return makeObject<AstContext>(options, deferBuiltins);
}

AstContext::AstContext(const CgDialect* options, std::uint32_t deferBuiltins)
    : options_(options), arena_(AST_ARENA_CHUNK_SIZE), deferBuiltins_(deferBuiltins) {
  // A fatal error part-way skips the destructor; the guard frees what the members do not.
  struct Guard {
    AstContext* context;
    ~Guard() {
      if (context) context->releaseOwned();
    }
  } guard{this};
  typeContext_ = AstTypeContext::create(this);
  globalContext_ = DeclContext::create(*this);
  defaultSamplerState_ =
      SamplerStateExpr::create(*this, SourceLocation(), SourceLocation(), SourceLocation());
  guard.context = nullptr;
}

AstContext::~AstContext() { releaseOwned(); }

void AstContext::releaseOwned() {
  for (DiagnosticOverrides* overrides : retainedOverrides_) releaseDiagnosticOverrides(overrides);
  retainedOverrides_.clear();
  if (typeContext_ != nullptr) AstTypeContext::destroy(typeContext_);
  typeContext_ = nullptr;
  arena_.releaseAll();
}

void AstContext::setTranslationUnit(Declaration* translationUnit) {
  checkInternal(translationUnit_ == nullptr);
  translationUnit_ = translationUnit;
}

void AstContext::retainDiagnosticOverrides(DiagnosticOverrides* overrides) {
  if (overrides == nullptr) return;
  // Functions declared in a row nearly always share the record in force.
  if (!retainedOverrides_.empty() && retainedOverrides_.back() == overrides) return;
  if (std::find(retainedOverrides_.rbegin(), retainedOverrides_.rend(), overrides) !=
      retainedOverrides_.rend()) {
    return;
  }
  retainedOverrides_.push_back(overrides);
  vorna::retainDiagnosticOverrides(overrides);
}

void destroyAstContext(AstContext* context) { destroyObject(context); }

}  // namespace vorna

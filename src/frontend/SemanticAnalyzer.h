// SemanticAnalyzer: the semantic-action object of a compile, the last of the layers, and
// its factory.
#pragma once

#include "frontend/StatementActions.h"
#include "support/Memory.h"

namespace vorna {

class SemanticAnalyzer final : public StatementActions {
public:
  using StatementActions::StatementActions;
};

// One per compile, made before parsing: the built-in types are ready and the texture
// sampler cache is empty. Hand getStatementAttributeSink() to the pragma processor.
UniquePtr<SemanticAnalyzer> createSemanticAnalyzer(DiagnosticEngine& engine, AstContext& context,
                                                   const CgDialect& dialect,
                                                   const SemanticSettings& settings, bool nostdlib);

}  // namespace vorna

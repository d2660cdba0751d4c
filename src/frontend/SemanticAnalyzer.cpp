// The factory of the semantic-action object.
#include "frontend/SemanticAnalyzer.h"

namespace vorna {

// Makes the one object that carries the semantic actions and returns it as a UniquePtr, so the
// caller owns it; all five arguments go to its inherited constructor.
UniquePtr<SemanticAnalyzer> createSemanticAnalyzer(DiagnosticEngine& engine, AstContext& context,
                                                   const CgDialect& dialect,
                                                   const SemanticSettings& settings,
                                                   bool nostdlib) {
  return makeUnique<SemanticAnalyzer>(engine, context, dialect, settings, nostdlib);
}

}  // namespace vorna

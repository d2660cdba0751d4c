// The transform "emit performance warnings (t)": a performance note at every conversion
// between 32-bit float and 32-bit integer lanes left in the graph.
#pragma once

#include "nodes/NodeTransform.h"

namespace vorna {

class DiagnosticEngine;

class EmitPerformanceWarningsTransform final : public NodeTransform {
public:
  // Reports, highest node id first, and changes nothing; always true.
  bool run(NodeGraph& graph) override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);

  explicit EmitPerformanceWarningsTransform(DiagnosticEngine* diagnostics)
      : NodeTransform("emit performance warnings (t)", "emitperfwarnings"),
        diagnostics_(diagnostics) {}

  // Not owned; a note to report without an engine is an internal error.
  DiagnosticEngine* diagnostics_;
};

void createEmitPerformanceWarningsTransform(NodeTransformRef& out, DiagnosticEngine* diagnostics);

}  // namespace vorna

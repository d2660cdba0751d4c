// Performance notes for the full-precision conversions between f32 and i32 lanes.
#include "target/EmitPerformanceWarningsTransform.h"

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticIds.h"
#include "nodes/NodeGraph.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Tests the opcode before touching output 0 and input 0, because other kinds of node need not have
// them.
bool isExpensiveConversion(const Node& node) {
  switch (node.getOpcode()) {
    case NodeOp::CONV_FLT_UINT:
    case NodeOp::CONV_FLT_SINT:
    case NodeOp::CONV_UINT_FLT:
    case NodeOp::CONV_SINT_FLT:
      break;
    default:
      return false;
  }
  // Compares scalar types, so vector conversions are judged by their lanes.
  NodeValueType result = getScalarNodeType(node.getOutputType(0));
  NodeValueType source = getScalarNodeType(node.getInputRef(0).getOutputType());
  // The opcode does not fix the widths, so both sides are checked: F32 to I32 and I32 to F32
  // count, while a conversion with a 16-bit type on either side does not.
  return (source == NodeValueType::I32 && result == NodeValueType::F32) ||
         (source == NodeValueType::F32 && result == NodeValueType::I32);
}

}  // namespace

void createEmitPerformanceWarningsTransform(NodeTransformRef& out, DiagnosticEngine* diagnostics) {
  out.reset(makeObject<EmitPerformanceWarningsTransform>(diagnostics));
}

bool EmitPerformanceWarningsTransform::run(NodeGraph& graph) {
  const NodeGraph::NodeMap& nodes = graph.getNodes();
  for (auto entry = nodes.rbegin(); entry != nodes.rend(); ++entry) {
    const Node& node = *entry->second;
    if (!isExpensiveConversion(node)) continue;
    // Checked only once there is something to report, so a graph without such conversions runs
    // with a null engine.
    checkInternal(diagnostics_ != nullptr);
    SourceLocation location = node.getLocation();
    // The conversion's own location serves both as the position of the note and as its marked
    // range.
    DiagnosticBuilder::startAt(*diagnostics_, location,
                               diag::backend::EXPENSIVE_FLOAT_INTEGER_CONVERSION)
        .addTokenRangeAt(location)
        .emit();
  }
  return true;
}

}  // namespace vorna

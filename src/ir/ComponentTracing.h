// Where a component of a value built by chains of SHUFs really comes from, and the
// simplification of a SHUF to the value it passes on or to one SHUF over traced sources.
#pragma once

#include <cstdint>

namespace vorna {

class IrShufInstruction;
class IrValue;

// A value and one of its components.
struct ComponentRef {
  IrValue* value = nullptr;
  std::uint32_t component = 0;

  friend bool operator==(const ComponentRef& a, const ComponentRef& b) {
    return a.value == b.value && a.component == b.component;
  }
};

// The depth limit every caller passes.
inline constexpr std::uint32_t COMPONENT_TRACE_DEPTH_LIMIT = 1024;

// Looks through SHUFs from (value, component) until the depth limit, a value that is no
// SHUF, or (with `stopAtShared`) a SHUF other than the first used by several instructions.
void traceComponentSource(ComponentRef& out, IrValue* value, std::uint32_t component,
                          bool stopAtShared, std::uint32_t depthLimit, std::uint32_t depth);
void findComponentSource(ComponentRef& out, IrValue* value, std::uint32_t component,
                         bool stopAtShared, std::uint32_t depthLimit);
ComponentRef findComponentSourceByValue(IrValue* value, std::uint32_t component,
                                        bool stopAtShared, std::uint32_t depthLimit);

// The value that should replace the SHUF (its only source, or a new SHUF inserted before it
// over the traced sources with their constants merged), or null when nothing is gained. The
// caller points the SHUF's uses at the answer and removes the SHUF.
IrValue* simplifyShuffle(IrShufInstruction* shuf);

}  // namespace vorna

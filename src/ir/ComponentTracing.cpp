// Component tracing through SHUF chains and shuffle simplification.
#include "ir/ComponentTracing.h"

#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

void traceComponentSource(ComponentRef& out, IrValue* value, std::uint32_t component,
                          bool stopAtShared, std::uint32_t depthLimit, std::uint32_t depth) {
  // The walk is a tail call per SHUF, so it runs as a loop.
  for (;;) {
    const auto* shuf = dyn_cast<IrShufInstruction>(value);
    if (depth == depthLimit || shuf == nullptr ||
        (stopAtShared && depth != 0 && shuf->hasMultipleUsers()) || component >= 4) {
      out = {value, component};
      return;
    }
    ShufSelector selector = shuf->getSelector(component);
    value = shuf->getOperand(selector.operand);
    component = selector.component;
    ++depth;
  }
}

void findComponentSource(ComponentRef& out, IrValue* value, std::uint32_t component,
                         bool stopAtShared, std::uint32_t depthLimit) {
  traceComponentSource(out, value, component, stopAtShared, depthLimit, 0);
}

ComponentRef findComponentSourceByValue(IrValue* value, std::uint32_t component,
                                        bool stopAtShared, std::uint32_t depthLimit) {
  ComponentRef result;
  traceComponentSource(result, value, component, stopAtShared, depthLimit, 0);
  return result;
}

namespace {

// Gathers the distinct component values of the constant sources of one class into a new
// constant, and points those sources at it. When the sources already select one constant's
// values in its own order, that constant is kept: the pool would give it back anyway, except
// for a NaN component, which never matches, and asking for a fresh constant on every
// simplification would keep a shuffle changing forever.
template <typename Constant, typename Component, typename Equal>
void mergeConstantSources(ComponentRef* sources, std::uint32_t count, Equal equal) {
  Component values[4];
  std::uint32_t valueCount = 0;
  Constant* only = nullptr;
  bool inOwnOrder = true;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto* constant = dyn_cast<Constant>(sources[i].value);
    if (constant == nullptr) continue;
    checkInternal(sources[i].component < constant->getComponentCount());
    const Component& component = *constant->getComponent(sources[i].component);
    std::uint32_t position = 0;
    while (position < valueCount && !equal(values[position], component)) ++position;
    if (position == valueCount) values[valueCount++] = component;
    if (only == nullptr) only = constant;
    inOwnOrder = inOwnOrder && constant == only && sources[i].component == position;
    sources[i].component = position;
  }
  if (only == nullptr) return;
  IrValue* merged = inOwnOrder && only->getComponentCount() == valueCount
                        ? only
                        : Constant::get(values, valueCount);
  for (std::uint32_t i = 0; i < count; ++i)
    if (isa<Constant>(sources[i].value)) sources[i].value = merged;
}

}  // namespace

IrValue* simplifyShuffle(IrShufInstruction* shuf) {
  const auto* type = dyn_cast<IrVectorType>(shuf->getType());
  checkInternal(type != nullptr && type->getComponentCount() >= 1 &&
                type->getComponentCount() <= 4);
  const std::uint32_t count = type->getComponentCount();

  ComponentRef sources[4];
  for (std::uint32_t i = 0; i < count; ++i)
    sources[i] = findComponentSourceByValue(shuf, i, count > 1, COMPONENT_TRACE_DEPTH_LIMIT);

  if (type->isFloat()) {
    mergeConstantSources<IrFloatVectorConstant, FloatConstant>(
        sources, count, [](const FloatConstant& a, const FloatConstant& b) {
          checkInternal(a.kind == b.kind);
          return a.toDouble() == b.toDouble();
        });
  } else {
    mergeConstantSources<IrIntVectorConstant, IntegerConstant>(
        sources, count,
        [](const IntegerConstant& a, const IntegerConstant& b) { return a.value == b.value; });
  }

  bool identity = true;
  for (std::uint32_t i = 0; i < count && identity; ++i)
    identity = sources[i].component == i && sources[i].value == sources[0].value;
  if (identity) return sources[0].value;

  bool unchanged = true;
  for (std::uint32_t i = 0; i < count && unchanged; ++i) {
    ShufSelector selector = shuf->getSelector(i);
    unchanged = sources[i] == ComponentRef{shuf->getOperand(selector.operand), selector.component};
  }
  if (unchanged) {
    bool repeated = false;
    for (std::uint32_t i = 0; i < shuf->getOperandCount() && !repeated; ++i)
      for (std::uint32_t j = i + 1; j < shuf->getOperandCount() && !repeated; ++j)
        repeated = shuf->getOperand(i) == shuf->getOperand(j);
    if (!repeated) return nullptr;
  }

  ShufComponent components[4];
  for (std::uint32_t i = 0; i < count; ++i)
    components[i] = {sources[i].value, sources[i].component};
  return IrShufInstruction::createFromComponents(shuf, shuf->getType(), components,
                                                 shuf->getLocation());
}

}  // namespace vorna

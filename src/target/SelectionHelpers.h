// Small pieces shared by the selection and built-in lowering code of the target: write
// masks, pass-through values, immediates, and the codes of blend factors and sources.
#pragma once

#include <cstdint>

#include "nodes/Node.h"
#include "support/SourceLocation.h"

namespace vorna {

class IntImmediateNode;
class OperationNode;
class WriteMaskNode;

// Factor codes of Sop2 and SopWM.
inline constexpr std::uint32_t BLEND_FACTOR_ZERO = 0;
inline constexpr std::uint32_t BLEND_FACTOR_SRC1 = 2;
// Source selectors of Ima8.
inline constexpr std::uint32_t IMA8_SRC0 = 0;
inline constexpr std::uint32_t IMA8_SRC0_ALPHA = 1;
inline constexpr std::uint32_t IMA8_SRC1 = 2;
inline constexpr std::uint32_t IMA8_SRC2 = 4;

// The value an operation node keeps in the lanes it does not write (null when unset).
NodeRef getPassThrough(const OperationNode* node);
// Copies output 0's write mask.
void copyWriteMask(WriteMaskNode* to, const WriteMaskNode* from);
// Whether output 0 writes every lane of its type.
bool writesEveryLane(const WriteMaskNode* node);
// An integer immediate with the `width`-bit value in all four lanes.
IntImmediateNode* makeIntImmediate(NodeGraph& graph, NodeValueType type, std::uint32_t width,
                                   std::uint32_t value, SourceLocation location);

}  // namespace vorna

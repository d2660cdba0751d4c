// Tables that turn IR-level enumerations (semantics, scalar kinds, iteration sources,
// register ranges, conversions) into the numeric fields of the program binary and of
// machine instructions. Every input outside a table is an internal error unless said.
#pragma once

#include <cstdint>

#include "ir/IrVocabulary.h"
#include "target/PackConversions.h"

namespace vorna {

// Attribute semantics 0 to 13 keep their number; TEXCOORD (15) becomes 14.
std::uint32_t encodeAttributeSemantic(std::uint32_t semantic);
// The colour-format code of a component's scalar kind.
std::uint32_t encodeColorFormat(IrScalarKind kind);
// Source class 0 texcoord (index 0 to 10), 1 colour (0 or 1), 2 fog, 3 position.
std::uint32_t encodeIterationSource(std::uint32_t sourceClass, std::uint32_t index);
// An iteration's mode and source class.
std::uint32_t encodeIterationMode(std::uint32_t mode, std::uint32_t sourceClass);
std::uint32_t encodeSampleSource(std::uint32_t source);
// The dimension selector is the code generator's iteration word for it.
std::uint32_t encodeSampleDimension(std::uint32_t dimensionSelector, bool cube);
// The result word of a texture read of `componentCount` lanes of `kind`.
std::uint32_t encodeTextureResultFormat(IrScalarKind kind, std::uint32_t componentCount);
// Texcoord 0, colour 1, fog 2, position and fragcoord 3.
std::uint32_t getIterationSourceClass(std::uint32_t varyingSemantic);
// Range kinds 0 to 13 keep their number, 14 and 15 give 14, 16 gives 15, 17 gives 16.
std::uint32_t mapRegisterRangeIndex(std::uint32_t rangeKind);
// The slot of a vertex output in the 23-slot output table.
std::uint32_t getVertexOutputSlot(std::uint32_t varyingSemantic, std::uint32_t index);
// The format-mask bit of a sampler read's result kind (fp32 0x1 ... uint32 0x80).
std::uint32_t getSamplerFormatMaskBit(IrScalarKind kind);

}  // namespace vorna

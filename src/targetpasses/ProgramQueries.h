// Queries over the entry function's bindings, texture reads, samplers and register
// ranges that the hardware-program records and the code generator share.
#pragma once

#include <cstdint>

#include "ir/IrVocabulary.h"
#include "target/Profile.h"
#include "target/TextureResultFormat.h"

namespace vorna {

class GpuTargetDescription;
class IrModule;
class IrSampler;
class IrType;
class IrValue;
class ProgramBinding;
class ProgramProperties;
class SamplerBinding;

// The fields of one buffer binding record of the code generator's program description
// that the queries here read.
struct BufferBindingRecord {
  // 0 default, 1 constant registers, 2 memory.
  std::uint32_t storageClass = 0;
  std::int32_t firstRegister = -1;
  std::uint32_t sizeInWords = 0;
  std::int32_t baseAddressRegister = -1;
  std::uint32_t reservedWord = 0;
  std::uint32_t indexRangeCount = 0;
};

// Bytes of a register range: four per word of its binding record.
std::uint32_t getRegisterRangeByteSize(const BufferBindingRecord& record);

// The highest register past the entry function's live attribute inputs; 0 without any.
std::uint32_t getInputRegisterCount(const IrModule& module, const ProgramProperties& properties);
// One bit per register of every __regformat attribute input.
std::uint64_t regFormatInputMask(const IrModule& module, const ProgramProperties& properties);

struct VertexOutputDescription {
  // Bits 0-7 clip planes, 8 point size, 9 fog, 10 colour 1, 11 colour 0, 12 a 4-component
  // position, 24-31 the output size in words.
  std::uint32_t outputDescriptor = 0;
  // Three bits per texture coordinate: its component code.
  std::uint32_t texCoordFormats = 0;
  // Bit k: texture coordinate k is low precision.
  std::uint32_t texCoordLowPrecision = 0;
};
// The vertex outputs of the entry function; all zero for a fragment program.
VertexOutputDescription describeVertexOutputs(const IrModule& module, ProfileKind profile);

// The first record of the value's binding list; null without a list or records.
const ProgramBinding* getFirstBinding(const IrValue* value);
// Whether the value's binding list begins with a varying of the semantic.
bool beginsWithVarying(const IrValue* value, VaryingSemantic semantic);

// The sampler type that a sampler record's variable holds.
IrType* getSamplerTypeOfBinding(const SamplerBinding* binding);


// Whether a value loaded from the sampler feeds GETTEXCTRLWORD.
bool samplerReadsControlWord(IrSampler* sampler, const GpuTargetDescription& target);

struct ArrayShape {
  // The product of the nested array lengths (1 without arrays).
  std::uint32_t elementCount = 1;
  std::uint32_t componentCount = 0;
  IrScalarKind scalarKind = IrScalarKind::BOOL;
};
// False when the innermost type under pointers and arrays is not a scalar or vector.
bool getArrayShape(const IrType* type, ArrayShape& shape);

}  // namespace vorna

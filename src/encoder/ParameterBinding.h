// Binding the parameter records to the finished program: which records the program uses,
// and where each used value lives (register, buffer word, buffer, sampler unit, result
// format).
#pragma once

#include <cstdint>

#include "encoder/ParameterRecord.h"

namespace vorna {

class IrModule;
class IrType;
class IrValue;
class ProgramProperties;
class TypeLayout;

// The parameter buffer a uniform range kind is reported in: 0-13 stay, 14 and 15 share 14,
// 16 is 15 and 17 is 16. Other kinds are an internal error.
std::int32_t getParameterBufferIndex(std::uint32_t rangeKind);

// Gives the record and the records below it their word index in buffer `bufferIndex`,
// starting at `byteOffset` (rounded up to each leaf's alignment), and advances the offset
// past what they take. The record tree must follow the type: composites have one child
// per element, in order.
void assignParameterIndices(ParameterRecord* record, const IrType* type, std::uint32_t& byteOffset,
                            std::int32_t bufferIndex, const TypeLayout& layout);

// Marks the records the variable's bindings (or its own name) name as used and stores
// their indices.
void bindParametersToProgram(const ParameterList& list, const IrValue* variable,
                             const ProgramProperties& properties, const TypeLayout& layout);

// Clears every use mark and index, then binds the entry function's parameters, the samplers
// the program reads and the members of every constant buffer that keeps its symbols. A
// module without its hardware program is an internal error.
void finalizeParameters(const ParameterList& list, const IrModule& module,
                        const TypeLayout& layout);

}  // namespace vorna

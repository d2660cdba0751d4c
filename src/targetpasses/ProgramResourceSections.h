// The resource sections and parameter entries of the program binary: constants to preload
// into secondary registers, texture-state words, register ranges held in registers or in
// memory, the texture formats of each unit, and one parameter per vertex input, uniform,
// constant buffer and sampler.
#pragma once

namespace vorna {

class HardwareCodeGenerator;
class IrModule;
class ProgramProperties;
struct ProgramBinaryContents;

void writeConstantSection(ProgramBinaryContents& contents, const ProgramProperties& properties,
                          const HardwareCodeGenerator& generator);
void writeTextureUnitSections(ProgramBinaryContents& contents, const ProgramProperties& properties,
                              const IrModule& module, const HardwareCodeGenerator& generator);
void writeBufferSections(ProgramBinaryContents& contents, const ProgramProperties& properties,
                         const HardwareCodeGenerator& generator);
void writeParameterEntries(ProgramBinaryContents& contents, const ProgramProperties& properties,
                           const IrModule& module, const HardwareCodeGenerator& generator);
void writeSamplerFormatSection(ProgramBinaryContents& contents,
                               const ProgramProperties& properties, const IrModule& module);

}  // namespace vorna

// The program-kind block of the program binary: the vertex program's input registers and
// outputs, or the fragment program's colour format and the iterations and texture samples
// the hardware performs before the program starts.
#pragma once

#include <cstdint>

namespace vorna {

class IrModule;
class ProgramProperties;
struct EmittedProgramRecord;
struct ProgramBinaryContents;

void writeVertexBlock(ProgramBinaryContents& contents, const IrModule& module,
                      const ProgramProperties& properties, const EmittedProgramRecord& emitted);

// `outputRegister` is the 16-bit output register word of the code generator's fragment
// program record, 0 when it has none.
void writeFragmentBlock(ProgramBinaryContents& contents, const IrModule& module,
                        const ProgramProperties& properties, const EmittedProgramRecord& emitted,
                        std::uint16_t outputRegister);

}  // namespace vorna

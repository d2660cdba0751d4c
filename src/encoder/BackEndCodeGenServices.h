// The code generator's services that the register allocator's and the encoder's layers
// provide, installed from above as the generator's default services.
#pragma once

#include "codegen/CodeGenServices.h"

namespace vorna {

class BackEndCodeGenServices : public CodeGenServices {
public:
  void initBackendState(UsseCodeGenerator& generator, BackendState* state, std::uint32_t optionWord0,
                        std::uint32_t optionWord1, void* optionWord2, ProgramDescription* description) override;
  void setUpProgramRecords(UsseCodeGenerator& generator, BackendState* state, std::uint32_t* inputArray) override;
  RegisterArray* createRegisterArray(UsseCodeGenerator& generator, const RegisterArrayRequest& request) override;
  std::uint32_t findOrCreateIteratedInput(UsseCodeGenerator& generator, std::uint32_t kind, std::uint32_t index,
                                          std::uint32_t format, std::uint32_t registerCount,
                                          std::uint32_t centroid) override;
  void finishRegisterArrays(UsseCodeGenerator& generator) override;
  std::uint32_t emitProgram(UsseCodeGenerator& generator, BackendState* state, void* emittedProgram) override;
  void freeEmittedProgramBuffers(UsseCodeGenerator& generator, BackendState* state, void* emittedProgram) override;
  void getEmittedTextureReads(UsseCodeGenerator& generator, Vector<std::int32_t>& positions) override;
};

// Makes these the code generator's default services.
void installBackEndCodeGenServices();

}  // namespace vorna

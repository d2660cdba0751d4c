// The code generator's services served by the register allocator's layer: its services
// at set-up, the program interface, the code generator's register arrays, iterated inputs and
// the interface register arrays.
#include "encoder/BackEndCodeGenServices.h"

#include "codegen/CodeGenerator.h"
#include "regalloc/AllocatorServiceTable.h"
#include "regalloc/InputSlots.h"
#include "regalloc/ProgramInterfaceSetUp.h"
#include "regalloc/RegisterArray.h"

namespace vorna {

void BackEndCodeGenServices::initBackendState(UsseCodeGenerator& generator, BackendState* state,
                                              std::uint32_t optionWord0, std::uint32_t optionWord1,
                                              void* optionWord2, ProgramDescription* description) {
  CodeGenServices::initBackendState(generator, state, optionWord0, optionWord1, optionWord2, description);
  installAllocatorServices(state);
}

void BackEndCodeGenServices::setUpProgramRecords(UsseCodeGenerator&, BackendState* state,
                                                 std::uint32_t* inputArray) {
  setUpProgramInterface(state, inputArray);
}

RegisterArray* BackEndCodeGenServices::createRegisterArray(UsseCodeGenerator& generator,
                                                           const RegisterArrayRequest& request) {
  return vorna::createRegisterArray(generator.getBackendState(), request);
}

std::uint32_t BackEndCodeGenServices::findOrCreateIteratedInput(UsseCodeGenerator& generator, std::uint32_t kind,
                                                                std::uint32_t index, std::uint32_t format,
                                                                std::uint32_t registerCount,
                                                                std::uint32_t centroid) {
  return getIteratedInputRegisters(generator.getBackendState(), kind, index, format, registerCount, centroid);
}

void BackEndCodeGenServices::finishRegisterArrays(UsseCodeGenerator& generator) {
  buildInterfaceRegisterArrays(generator.getBackendState());
}

void installBackEndCodeGenServices() {
  static BackEndCodeGenServices services;
  installDefaultCodeGenServices(&services);
}

}  // namespace vorna

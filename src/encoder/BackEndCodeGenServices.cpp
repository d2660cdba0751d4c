// The code generator's services served by the register allocator's layer: its services
// at set-up, the program interface, iterated inputs and the interface register arrays.
#include "encoder/BackEndCodeGenServices.h"

#include "codegen/CodeGenerator.h"
#include "machine/BackendMemory.h"
#include "machine/CoreDescription.h"
#include "regalloc/AllocatorServiceTable.h"
#include "regalloc/InputSlots.h"
#include "regalloc/ProgramInterfaceSetUp.h"
#include "regalloc/RegisterArray.h"
#include "support/FatalError.h"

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

std::uint32_t BackEndCodeGenServices::findOrCreateIteratedInput(UsseCodeGenerator& generator, std::uint32_t kind,
                                                                std::uint32_t index, std::uint32_t format,
                                                                std::uint32_t registerCount,
                                                                std::uint32_t centroid) {
  return getIteratedInputRegisters(generator.getBackendState(), kind, index, format, registerCount, centroid);
}

void BackEndCodeGenServices::finishRegisterArrays(UsseCodeGenerator& generator) {
  buildInterfaceRegisterArrays(generator.getBackendState());
}

RegisterArray* BackEndCodeGenServices::createRegisterArray(UsseCodeGenerator& generator,
                                                          const RegisterArrayRequest& request) {
  checkInternal(request.listFlag <= 1 && request.kindFlag <= 1 &&
                (request.count == 0 ||
                 (request.elementNumbers != nullptr && request.elementFormats != nullptr)));
  BackendState* state = generator.getBackendState();
  RegisterArray* array = vorna::createRegisterArray(state, request.listFlag, request.kindFlag, request.backingType,
                                                    request.backingNumber, request.count);
  array->elementType = request.elementType;
  for (std::uint32_t i = 0; i < request.count; ++i) {
    array->elementNumbers[i] = request.elementNumbers[i];
    array->elementFormats[i] = request.elementFormats[i];
  }
  if (request.laneMasks != nullptr) {
    array->elementMasks = allocateBackendArray<std::uint32_t>(state, request.count);
    for (std::uint32_t i = 0; i < request.count; ++i) array->elementMasks[i] = request.laneMasks[i];
  }
  // Floating-point elements are accessed as whole vector registers where the core has
  // vector forms, as the allocator's own input arrays are.
  array->interfaceFlag =
      request.floating != 0 && state->core != nullptr && hasCoreFeature(state->core, 27)
          ? 1
          : 0;
  if (request.laneBitWords != 0) {
    array->laneBits = allocateBackendArray<std::uint32_t>(state, request.laneBitWords);
    array->laneBitWords = request.laneBitWords;
    if (request.laneBitsSet != 0)
      for (std::uint32_t i = 0; i < request.laneBitWords; ++i) array->laneBits[i] = 0xFFFFFFFFu;
  }
  return array;
}

void installBackEndCodeGenServices() {
  static BackEndCodeGenServices services;
  installDefaultCodeGenServices(&services);
}

}  // namespace vorna

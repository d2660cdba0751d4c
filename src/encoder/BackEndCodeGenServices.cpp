// The code generator's services served by the register allocator's layer (its services
// at set-up, the program interface, the code generator's register arrays, iterated inputs and
// the interface register arrays) and by emission (the program record and its texture reads).
#include "encoder/BackEndCodeGenServices.h"

#include <cstddef>

#include "codegen/CodeGenerator.h"
#include "codegen/RegisterArray.h"
#include "encoder/EmissionLayoutWalk.h"
#include "encoder/ProgramEmission.h"
#include "regalloc/AllocatorServiceTable.h"
#include "regalloc/InputSlots.h"
#include "regalloc/ProgramInterfaceSetUp.h"

namespace vorna {

// The code generator allocates the record by words; emission fills it as its own.
static_assert(sizeof(EmittedProgram) <= EMITTED_PROGRAM_WORDS * sizeof(std::uint32_t));
static_assert(alignof(EmittedProgram) <= alignof(std::max_align_t));

void BackEndCodeGenServices::initBackendState(UsseCodeGenerator& generator, BackendState* state,
                                              std::uint32_t optionWord0, std::uint32_t optionWord1,
                                              void* optionWord2, ProgramDescription* description) {
  CodeGenServices::initBackendState(generator, state, optionWord0, optionWord1, optionWord2, description);
  installAllocatorServices(state);
  // The encoder has no predicate move, so every one that coalescing leaves becomes a test;
  // a test is also the only definition a predicate spilled at a phase boundary can keep.
  state->lowerPredicateMoves = 1;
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

std::uint32_t BackEndCodeGenServices::emitProgram(UsseCodeGenerator&, BackendState* state, void* emittedProgram) {
  // The counts and positions emission sizes its code by come from the layout walk of the
  // phase finishing, the last pass of the pipeline.
  return static_cast<std::uint32_t>(vorna::emitProgram(state, *static_cast<EmittedProgram*>(emittedProgram),
                                                       recordedEmissionLayout(state, &walkLayoutForEmission)));
}

void BackEndCodeGenServices::freeEmittedProgramBuffers(UsseCodeGenerator&, BackendState* state,
                                                       void* emittedProgram) {
  vorna::freeEmittedProgramBuffers(state, *static_cast<EmittedProgram*>(emittedProgram));
}

void BackEndCodeGenServices::getEmittedTextureReads(UsseCodeGenerator& generator, Vector<std::int32_t>& positions) {
  positions.clear();
  const auto* program = static_cast<const EmittedProgram*>(generator.getEmittedProgram());
  if (program == nullptr) return;
  for (std::uint32_t i = 0; i < program->iterationCount; ++i)
    positions.push_back(static_cast<std::int32_t>(program->iterations[i].words[0]));
}

void installBackEndCodeGenServices() {
  static BackEndCodeGenServices services;
  installDefaultCodeGenServices(&services);
}

}  // namespace vorna

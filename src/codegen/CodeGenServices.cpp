// The stand-ins for the compile steps that other parts of the back end provide.
#include "codegen/CodeGenServices.h"

#include "codegen/CodeGenerator.h"
#include "ir/IrModule.h"
#include "machine/BackendPipeline.h"
#include "machine/BackendSetUp.h"
#include "machine/ProgramDescription.h"
#include "targetpasses/ProgramQueries.h"
#include "support/FatalError.h"
#include "support/OutputStream.h"

namespace vorna {

namespace {

enum class FailsWhen { ALWAYS, ON_FUNCTIONS, ON_SAMPLERS, NEVER };

struct StepInfo {
  const char* name;
  const char* owner;
  FailsWhen failsWhen;
  // Affects only the printed listing; placeholder goes by failsWhen alone.
  bool built;
};

// Entries are found by enum value, so their order must match CodeGenStep; both expand the same
// .def list.
constexpr StepInfo STEPS[] = {
#define CODEGEN_STEP(NAME, TEXT, OWNER, FAILS_WHEN) {TEXT, #OWNER, FailsWhen::FAILS_WHEN, false},
#define BUILT_CODEGEN_STEP(NAME, TEXT, OWNER, FAILS_WHEN) {TEXT, #OWNER, FailsWhen::FAILS_WHEN, true},
#include "codegen/CodeGenSteps.def"
};

// No range check: the step must be a real enumerator.
const StepInfo& info(CodeGenStep step) { return STEPS[static_cast<std::uint32_t>(step)]; }

}  // namespace

const char* getCodeGenStepName(CodeGenStep step) { return info(step).name; }
const char* getCodeGenStepOwner(CodeGenStep step) { return info(step).owner; }

void printCodeGenPlaceholders(OutputStream& os) {
  for (const StepInfo& step : STEPS)
    if (!step.built) os << step.name << ' ' << step.owner << '\n';
}

void CodeGenServices::placeholder(UsseCodeGenerator& generator, CodeGenStep step) {
  const IrModule* module = generator.getModule();
  bool needed = false;
  // With ON_FUNCTIONS, a module of 0 functions leaves needed false and the caller goes on to its
  // neutral return; 1 function raises.
  switch (info(step).failsWhen) {
    case FailsWhen::ALWAYS: needed = true; break;
    case FailsWhen::ON_FUNCTIONS: needed = module->getFunctionCount() != 0; break;
    case FailsWhen::ON_SAMPLERS: needed = module->getSamplerCount() != 0; break;
    case FailsWhen::NEVER: break;
  }
  if (needed) raiseFatalError(FATAL_INTERNAL_ERROR);
}

bool CodeGenServices::scanTextureReads(UsseCodeGenerator& generator) {
  return generator.scanTextureReads();
}
void CodeGenServices::fillTextureReadFormats(UsseCodeGenerator& generator) {
  generator.fillTextureResultFormats();
}
void CodeGenServices::collectTextureUsage(UsseCodeGenerator& generator) {
  generator.collectTextureUsage();
}
bool CodeGenServices::translateIrToBackEnd(UsseCodeGenerator& generator) {
  return generator.translateIrToBackEnd();
}
void CodeGenServices::initBackendState(UsseCodeGenerator&, BackendState* state, std::uint32_t optionWord0,
                                       std::uint32_t optionWord1, void* optionWord2,
                                       ProgramDescription* description) {
  // The qualifier is required: inside the class the plain name finds this member and hides the
  // namespace function.
  vorna::initBackendState(state, optionWord0, optionWord1, optionWord2, description);
}
void CodeGenServices::setUpProgramRecords(UsseCodeGenerator& generator, BackendState*,
                                          std::uint32_t*) {
  placeholder(generator, CodeGenStep::SET_UP_PROGRAM_RECORDS);
}
void CodeGenServices::prepareBackendProgram(UsseCodeGenerator&, BackendState* state) {
  vorna::prepareBackendProgram(state);
}
void CodeGenServices::runBackendPipeline(UsseCodeGenerator&, BackendState* state) {
  vorna::runBackendPipeline(state);
}
std::uint32_t CodeGenServices::emitProgram(UsseCodeGenerator& generator, BackendState*, void*) {
  placeholder(generator, CodeGenStep::EMIT_PROGRAM);
  // Zero counts as success, so compileWithUsseBackEnd goes on to collect texture usage and finish
  // the bindings, with the emitted record still zeroed.
  return 0;
}
void CodeGenServices::freeEmittedProgramBuffers(UsseCodeGenerator& generator, BackendState*,
                                                void*) {
  placeholder(generator, CodeGenStep::FREE_EMITTED_PROGRAM_BUFFERS);
}
void CodeGenServices::releaseBackendState(UsseCodeGenerator&, BackendState* state) {
  vorna::releaseBackendState(state);
}
std::uint32_t CodeGenServices::getRegisterRangeByteSize(UsseCodeGenerator& generator,
                                                        std::uint32_t binding) {
  // Checked before the description is indexed; the highest valid binding is
  // DESCRIPTION_BINDING_COUNT - 1.
  checkInternal(binding < DESCRIPTION_BINDING_COUNT);
  BufferBindingRecord record;
  record.sizeInWords = generator.getDescription()->binding(binding).sizeInWords;
  return vorna::getRegisterRangeByteSize(record);
}
std::uint32_t CodeGenServices::getInputRegisterCount(UsseCodeGenerator& generator) {
  // Both pointers are dereferenced below. The back end's inputRegister callback also arrives here,
  // but for vertex profiles only.
  checkInternal(generator.getModule() != nullptr && generator.getProperties() != nullptr);
  return vorna::getInputRegisterCount(*generator.getModule(), *generator.getProperties());
}

RegisterArray* CodeGenServices::createRegisterArray(UsseCodeGenerator& generator,
                                                   const RegisterArrayRequest&) {
  placeholder(generator, CodeGenStep::CREATE_REGISTER_ARRAY);
  // Reached only when the step's rule did not raise, so callers can receive null.
  return nullptr;
}
std::uint32_t CodeGenServices::findOrCreateIteratedInput(UsseCodeGenerator& generator,
                                                         std::uint32_t, std::uint32_t,
                                                         std::uint32_t, std::uint32_t,
                                                         std::uint32_t) {
  placeholder(generator, CodeGenStep::FIND_ITERATED_INPUT);
  return 0;
}
void CodeGenServices::finishRegisterArrays(UsseCodeGenerator& generator) {
  placeholder(generator, CodeGenStep::FINISH_REGISTER_ARRAYS);
}
void CodeGenServices::getEmittedTextureReads(UsseCodeGenerator& generator,
                                             Vector<std::int32_t>& positions) {
  // Cleared first so that a return without raising leaves an empty list, not the caller's earlier
  // entries.
  positions.clear();
  placeholder(generator, CodeGenStep::EMITTED_TEXTURE_READS);
}

namespace {
// Constant initialisation sets the null before any dynamic initialiser runs, so an early install
// is not overwritten.
constinit CodeGenServices* installedServices = nullptr;
}  // namespace

CodeGenServices& getDefaultCodeGenServices() {
  // Built on the first call, even when other services are installed.
  static CodeGenServices standIns;
  return installedServices != nullptr ? *installedServices : standIns;
}

// Takes no ownership. Generators that already exist keep the services they read at construction,
// and their destructors may still call them, so the object must outlive those generators.
void installDefaultCodeGenServices(CodeGenServices* services) { installedServices = services; }

}  // namespace vorna

// The code generator object: construction, release, the compile flow and the report of a
// back-end failure.
#include "codegen/CodeGenerator.h"

#include <cstring>

#include "codegen/CodeGenServices.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticIds.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "support/FatalError.h"
#include "support/StageFailureHook.h"
#include "support/Memory.h"
#include "target/Profile.h"
#include "targetpasses/ProgramProperties.h"

namespace vorna {

namespace {

template <typename T>
T* allocateZeroed(std::size_t count = 1) {
  void* block = allocate(sizeof(T) * count);
  std::memset(block, 0, sizeof(T) * count);
  return static_cast<T*>(block);
}

void freeBlock(void* block) {
  if (block != nullptr) freeMemory(block);
}

}  // namespace

CodeGeneratorCore::CodeGeneratorCore(IrModule* module, ProgramProperties* properties,
                                     const CodeGenOptionWords* options,
                                     const FeatureRegistry& registry,
                                     DiagnosticEngine* diagnostics, const CodeGenModuleFacts& facts)
    : module_(module),
      properties_(properties),
      options_(*options),
      registry_(registry),
      facts_(facts),
      diagnostics_(diagnostics),
      services_(&getDefaultCodeGenServices()) {
  checkInternal(module != nullptr && properties != nullptr && diagnostics != nullptr &&
                facts.profile != nullptr && facts.layout != nullptr);
  // A failed allocation here skips the destructor: give back what the body made so far.
  struct PartialBody {
    CodeGeneratorCore* self;
    bool finished = false;
    ~PartialBody() {
      if (finished) return;
      destroyObject(self->state_);
      freeBlock(self->optionQueryTable_);
      freeBlock(self->literals_);
      destroyObject(self->description_);
    }
  } partial{this};
  description_ = makeObject<ProgramDescription>();
  literals_ = allocateZeroed<LiteralWordTable>();
  state_ = makeObject<BackendState>();
  state_->host = this;
  optionQueryTable_ = allocateZeroed<BackendHostCallbacks>();
  static_cast<BackendHostCallbacks*>(optionQueryTable_)->isOptionEnabled =
      [](void* host, std::uint32_t id) -> std::uint32_t {
    return static_cast<CodeGeneratorCore*>(host)->isBackEndOptionEnabled(
               static_cast<BackEndOptionId>(id))
               ? 1
               : 0;
  };
  static_cast<BackendHostCallbacks*>(optionQueryTable_)->inputRegister =
      [](void* host, std::uint32_t) -> std::uint32_t {
    auto* generator = static_cast<CodeGeneratorCore*>(host);
    if (!generator->getProfile()->isVertex()) return 0;
    return generator->services().getInputRegisterCount(
        *static_cast<UsseCodeGenerator*>(generator));
  };
  state_->hostCallbacks = static_cast<BackendHostCallbacks*>(optionQueryTable_);
  setBackendQuiet(options_.consoleOutput == 0);
  registerBackEndOptions(registry_);
  partial.finished = true;
}

void CodeGeneratorCore::releaseServiceResources(UsseCodeGenerator& self) {
  // The emitted program's buffers come from the client's callbacks, not the arena; a
  // failure in the middle of emission leaves some behind, and freeing them cannot fail.
  if (emittedProgram_ != nullptr) services_->freeEmittedProgramBuffers(self, state_, emittedProgram_);
  if (compileRunning_ != 0) {
    stateInitialised_ = 0;
    return;
  }
  if (stateInitialised_ != 0 && state_->description != nullptr)
    services_->releaseBackendState(self, state_);
  stateInitialised_ = 0;
}

CodeGeneratorCore::~CodeGeneratorCore() {
  if (literals_->size != 0) {
    freeBlock(literals_->usedBits);
    freeBlock(literals_->values);
  }
  // Whatever the back end left on its arena (an error exit abandons its frames).
  if (state_->allocate != nullptr) freeAllBackendMemory(state_);
  freeBlock(optionQueryTable_);
  destroyObject(state_);
  for (IndexRangeList& list : description_->indexRanges) freeBlock(list.ranges);
  freeBlock(samplerFormats_);
  freeBlock(textureDimensions_);
  freeBlock(description_->inputBuffer);
  freeBlock(literals_);
  destroyObject(description_);
  freeBlock(emittedProgram_);
}

void CodeGeneratorCore::release() {
  if (decrementRefCount(&refCount_) == 0) destroyObject(this);
}

UsseCodeGenerator*& createUsseCodeGenerator(UsseCodeGenerator*& out, IrModule* module,
                                            ProgramProperties* properties,
                                            const CodeGenOptionWords* options,
                                            const FeatureRegistry& registry,
                                            DiagnosticEngine* diagnostics,
                                            const TransformOptions* transformOptions,
                                            const CodeGenModuleFacts& facts) {
  UsseCodeGenerator* generator = makeObject<UsseCodeGenerator>(
      module, properties, options, registry, diagnostics, facts, transformOptions);
  generator->retain();
  out = generator;
  return out;
}

void UsseCodeGenerator::createEmittedProgramRecord() {
  checkInternal(emittedProgram_ == nullptr);
  emittedProgram_ = allocateZeroed<std::uint32_t>(EMITTED_PROGRAM_WORDS);
}

std::uint32_t UsseCodeGenerator::compileWithUsseBackEnd() {
  checkInternal(emittedProgram_ == nullptr);
  std::uint32_t failure;
  armBackendErrorExit(state_);
  compileRunning_ = 1;
  try {
    checkStageFailureHook(CompileStage::CODE_GENERATOR_SET_UP);
    if (!setUpCompile() || !services_->translateIrToBackEnd(*this)) {
      disarmBackendErrorExit(state_);
      compileRunning_ = 0;
      return CODEGEN_FAILED;
    }
    checkStageFailureHook(CompileStage::BACK_END_PREPARATION);
    services_->prepareBackendProgram(*this, state_);
    services_->runBackendPipeline(*this, state_);
    createEmittedProgramRecord();
    checkStageFailureHook(CompileStage::PROGRAM_EMISSION);
    failure = services_->emitProgram(*this, state_, emittedProgram_);
    if (failure == 0) {
      services_->collectTextureUsage(*this);
      finishBindings();
      // From here on a raise through this state is a fatal error of the compile.
      if (getRecoveryPoint() == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
      retireBackendErrorExit(state_);
      compileRunning_ = 0;
      return CODEGEN_SUCCESS;
    }
  } catch (const BackendUnwind& unwind) {
    failure = unwind.code;
  }
  const bool endedAtSpillSlot = state_->endedAtSpillSlot != 0;
  // The back end's frames are gone; nothing may use the state as a compile state again.
  disarmBackendErrorExit(state_);
  // The attempt made for register pressure is a trial: the attempt before it stands when
  // this one fails. Its abandoned state goes with the arena, as after any failure.
  if (options_.pressureAttempt != 0 && failure != BACKEND_ERROR_OUT_OF_MEMORY) return CODEGEN_FAILED;
  // The caller runs the next attempt; this one's state goes with the arena as well.
  if (keptOnlyWithoutSpill_ != 0 && failure == BACKEND_ERROR_OUT_OF_REGISTERS && endedAtSpillSlot)
    return CODEGEN_ENDED_AT_SPILL;
  reportBackEndFailure(failure);
}

void UsseCodeGenerator::reportBackEndFailure(std::uint32_t code) {
  if (code == BACKEND_ERROR_OUT_OF_MEMORY) raiseFatalError(FATAL_OUT_OF_MEMORY);
  const char* profileName = getProfile()->getName().data();
  switch (code) {
    case BACKEND_ERROR_OUT_OF_REGISTERS:
      DiagnosticBuilder::start(*diagnostics_, diag::optimizer::NOT_ENOUGH_REGISTERS_FOR_PROFILE)
          .addString(profileName)
          .emit();
      break;
    case BACKEND_ERROR_TOO_MANY_INSTRUCTIONS:
      DiagnosticBuilder::start(*diagnostics_, diag::optimizer::TOO_MANY_INSTRUCTIONS_FOR_PROFILE)
          .addString(profileName)
          .emit();
      break;
    default:
      DiagnosticBuilder::start(*diagnostics_, diag::core::FATAL_INTERNAL_COMPILER_ERROR_IN_BACKEND)
          .emit();
      break;
  }
  raiseFatalError(FATAL_BACKEND_FAILURE_REPORTED);
}

}  // namespace vorna

// The services a compile of the code generator calls that other parts of the back end
// provide; until they exist each one is a stand-in that fails the compile when the module
// needs it.
#pragma once

#include <cstdint>

#include "codegen/EntryInterface.h"
#include "support/Containers.h"

namespace vorna {

class IrModule;
class OutputStream;
class UsseCodeGenerator;
struct BackendState;
struct ProgramDescription;

enum class CodeGenStep : std::uint32_t {
#define CODEGEN_STEP(NAME, TEXT, OWNER, FAILS_WHEN) NAME,
#include "codegen/CodeGenSteps.def"
};

const char* getCodeGenStepName(CodeGenStep step);
// The work item that builds the step.
const char* getCodeGenStepOwner(CodeGenStep step);
// One line per step still served by its stand-in: "name OWNER".
void printCodeGenPlaceholders(OutputStream& os);

// The interface. The code generator's own steps default to the generator's operations;
// every other default raises an internal error when the module holds what the step must
// handle and otherwise does nothing.
class CodeGenServices {
public:
  virtual ~CodeGenServices() = default;

  // Texture reads and their sampler records; false after a user diagnostic.
  virtual bool scanTextureReads(UsseCodeGenerator& generator);
  virtual void fillTextureReadFormats(UsseCodeGenerator& generator);
  virtual void collectTextureUsage(UsseCodeGenerator& generator);
  // The machine skeleton and the translation of every block; false after a user diagnostic.
  virtual bool translateIrToBackEnd(UsseCodeGenerator& generator);

  virtual void initBackendState(UsseCodeGenerator& generator, BackendState* state,
                                std::uint32_t optionWord0, std::uint32_t optionWord1,
                                void* optionWord2, ProgramDescription* description);
  // The program-input set-up with the zeroed input array (or null) and the fragment or
  // vertex record set-up that follows it.
  virtual void setUpProgramRecords(UsseCodeGenerator& generator, BackendState* state,
                                   std::uint32_t* inputArray);
  virtual void prepareBackendProgram(UsseCodeGenerator& generator, BackendState* state);
  virtual void runBackendPipeline(UsseCodeGenerator& generator, BackendState* state);
  // A BackendErrorCode, 0 on success.
  virtual std::uint32_t emitProgram(UsseCodeGenerator& generator, BackendState* state,
                                    void* emittedProgram);
  virtual void freeEmittedProgramBuffers(UsseCodeGenerator& generator, BackendState* state,
                                         void* emittedProgram);
  // Releases what the state allocated for itself; run when set-up initialised it.
  virtual void releaseBackendState(UsseCodeGenerator& generator, BackendState* state);
  virtual std::uint32_t getRegisterRangeByteSize(UsseCodeGenerator& generator,
                                                 std::uint32_t binding);
  virtual std::uint32_t getInputRegisterCount(UsseCodeGenerator& generator);

  // A register array of the main or secondary program, filled as the description says.
  virtual RegisterArray* createRegisterArray(UsseCodeGenerator& generator,
                                             const RegisterArrayRequest& request);
  // The first temporary of the iterated input of that kind, index and format.
  virtual std::uint32_t findOrCreateIteratedInput(UsseCodeGenerator& generator,
                                                  std::uint32_t kind, std::uint32_t index,
                                                  std::uint32_t format,
                                                  std::uint32_t registerCount,
                                                  std::uint32_t centroid);
  // The register-array finishing step of a vertex program after translation.
  virtual void finishRegisterArrays(UsseCodeGenerator& generator);
  // The first word of each entry of the emitted program's texture-read table: a
  // texture-read position or -1.
  virtual void getEmittedTextureReads(UsseCodeGenerator& generator,
                                      Vector<std::int32_t>& positions);

protected:
  // The stand-in's rule for a step.
  static void placeholder(UsseCodeGenerator& generator, CodeGenStep step);
};

// The services the generator uses unless it is given others: those the back end's layers
// above installed, else the stand-ins.
CodeGenServices& getDefaultCodeGenServices();
// The back end's installer, which lives above this layer, supplies the steps it builds
// here; null restores the stand-ins.
void installDefaultCodeGenServices(CodeGenServices* services);

}  // namespace vorna

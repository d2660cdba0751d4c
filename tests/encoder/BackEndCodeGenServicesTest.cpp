// The code generator's services served from above: installed as the generator's defaults,
// and a compile run with them sets the state up with the allocator's services and the
// program interface before the first unbuilt step stops it.
#include <gtest/gtest.h>

#include "codegen/CodeGenFixture.h"
#include "encoder/BackEndCodeGenServices.h"
#include "encoder/EmissionLayoutWalk.h"
#include "machine/BackendCallees.h"
#include "machine/BackendState.h"
#include "support/FatalError.h"

namespace vorna {
namespace {

class BackEndCodeGenServicesTest : public testing::CodeGenTest {};

TEST_F(BackEndCodeGenServicesTest, InstalledAsTheGeneratorsDefaults) {
  BackendCallees saved = backendCallees();
  installDefaultCodeGenServices(nullptr);
  CodeGenServices* standIns = &getDefaultCodeGenServices();
  installBackEndCallees();
  EXPECT_NE(dynamic_cast<BackEndCodeGenServices*>(&getDefaultCodeGenServices()), nullptr);
  installDefaultCodeGenServices(nullptr);
  EXPECT_EQ(&getDefaultCodeGenServices(), standIns);
  installableBackendCallees() = saved;
}

TEST_F(BackEndCodeGenServicesTest, SetUpRunsTheAllocatorsServicesAndTheProgramInterface) {
  BackendCallees saved = backendCallees();
  installBackEndCallees();
  BackEndCodeGenServices services;
  UsseCodeGenerator& generator = make(getFragmentProfile());
  generator.setServices(&services);
  EXPECT_THROW(generator.compileWithUsseBackEnd(), FatalErrorSignal);
  BackendState* state = generator.getBackendState();
  EXPECT_NE(state->allocatorServices, nullptr);
  // The fragment record's multisample word is written once the program records are set up.
  ASSERT_NE(state->programKindRecord, nullptr);
  EXPECT_NE(state->programKindRecord[36], 0u);
  // The release frees what the set-up made; the fixture's own clean-up would free it twice.
  generator_->release();
  generator_ = nullptr;
  installDefaultCodeGenServices(nullptr);
  installableBackendCallees() = saved;
}

}  // namespace
}  // namespace vorna

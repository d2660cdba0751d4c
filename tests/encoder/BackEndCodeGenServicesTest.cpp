// The code generator's services served from above: installed as the generator's defaults,
// and a compile run with them sets the state up with the allocator's services and the
// program interface before the first unbuilt step stops it.
#include <gtest/gtest.h>

#include "codegen/CodeGenFixture.h"
#include "encoder/BackEndCodeGenServices.h"
#include "encoder/EmissionLayoutWalk.h"
#include "ir/IrInstructions.h"
#include "ir/ProgramBinding.h"
#include "codegen/RegisterArray.h"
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

// The entry interface's arrays become register arrays of the state with what the generator
// asked for: a three-lane float attribute of two elements is one definition array over
// hardware registers 0-7 with lane masks 7 and a cleared map of 32 lanes.
TEST_F(BackEndCodeGenServicesTest, EntryArraysJoinTheStatesList) {
  IrBrInstruction::create(function_->getEntryBlock(), SourceLocation());
  function_->getEntryBlock()->addSuccessor(function_->getExitBlock());
  function_->getExitBlock()->addPredecessor(function_->getEntryBlock());
  IrArgument* argument = function_->addArgument(ptr(f32(3)), "n", 0, SourceLocation());
  BindingListAnnotation* list = BindingListAnnotation::create(argument, BindingCategory::ATTRIBUTE);
  for (std::uint32_t i = 0; i < 2; ++i)
    AttributeBinding::create(list, static_cast<AttributeSemantic>(9), i, 0, SourceLocation(), "n", SourceLocation());
  BackEndCodeGenServices services;
  UsseCodeGenerator& generator = make(getVertexProfile());
  generator.setServices(&services);
  ASSERT_EQ(generator.createBackEndFunctions(), 1u);
  RegisterArray* array = generator.getBackendState()->implicitGroupsHead;
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->next, nullptr);
  EXPECT_EQ(generator.getEntryInterface().inputArrays[0], array);
  EXPECT_EQ(array->usesFlag, 0u);
  EXPECT_EQ(array->backing.registerType, 2u);
  EXPECT_EQ(array->backing.registerNumber, 0u);
  ASSERT_EQ(array->count, 2u);
  EXPECT_EQ(array->elementType, 0u);
  EXPECT_EQ(array->elementNumbers[1], array->elementNumbers[0] + 1);
  EXPECT_EQ(array->elementMasks[0], 7u);
  EXPECT_EQ(array->elementMasks[1], 7u);
  EXPECT_EQ(array->floating, 1u);
  EXPECT_EQ(array->followingWords[0], -1);
  ASSERT_EQ(array->laneBitWords, 1u);
  EXPECT_EQ(array->laneBits[0], 0u);
}

}  // namespace
}  // namespace vorna

// The code generator's services served from above: installed as the generator's defaults,
// and a compile run with them sets the state up with the allocator's services and the
// program interface before the first unbuilt step stops it.
#include <gtest/gtest.h>

#include <vector>

#include "codegen/CodeGenFixture.h"
#include "encoder/BackEndCodeGenServices.h"
#include "encoder/EmissionLayoutWalk.h"
#include "machine/BackendCallees.h"
#include "machine/BackendState.h"
#include "regalloc/RegisterArray.h"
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

// An interface array as the code generator asks for it: elements, lane masks, the lane
// bit map, and vector access for floating-point elements on this core.
TEST_F(BackEndCodeGenServicesTest, RegisterArraysAreMadeAsRequested) {
  BackEndCodeGenServices services;
  UsseCodeGenerator& generator = make(getFragmentProfile());
  BackendState* state = generator.getBackendState();
  const std::uint32_t numbers[2] = {7, 9};
  const std::uint32_t formats[2] = {0, 1};
  const std::uint32_t masks[2] = {3, 7};
  RegisterArrayRequest request;
  request.kindFlag = 1;
  request.backingType = 2;
  request.backingNumber = 4;
  request.count = 2;
  request.elementNumbers = numbers;
  request.elementFormats = formats;
  request.floating = 1;
  request.laneMasks = masks;
  request.laneBitWords = 2;
  request.laneBitsSet = 1;
  RegisterArray* array = services.createRegisterArray(generator, request);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(*getRegisterArrayList(state, REGISTER_ARRAY_MAIN_PROGRAM).head, array);
  EXPECT_EQ(array->usesFlag, 1u);
  EXPECT_EQ(array->backing.registerType, 2u);
  EXPECT_EQ(array->backing.registerNumber, 4u);
  EXPECT_EQ(array->elementType, 0u);
  EXPECT_EQ(std::vector<std::uint32_t>(array->elementNumbers, array->elementNumbers + 2),
            (std::vector<std::uint32_t>{7, 9}));
  EXPECT_EQ(std::vector<std::uint32_t>(array->elementFormats, array->elementFormats + 2),
            (std::vector<std::uint32_t>{0, 1}));
  ASSERT_NE(array->elementMasks, nullptr);
  EXPECT_EQ(array->elementMasks[1], 7u);
  EXPECT_EQ(array->interfaceFlag, 1u);
  ASSERT_EQ(array->laneBitWords, 2u);
  EXPECT_EQ(array->laneBits[0] & array->laneBits[1], 0xFFFFFFFFu);

  // Integer elements, all channels, no map.
  request.floating = 0;
  request.laneMasks = nullptr;
  request.laneBitWords = 0;
  RegisterArray* plain = services.createRegisterArray(generator, request);
  EXPECT_EQ(plain->interfaceFlag, 0u);
  EXPECT_EQ(plain->elementMasks, nullptr);
  EXPECT_EQ(plain->laneBits, nullptr);
  deleteRegisterArray(state, plain);
  deleteRegisterArray(state, array);
}

}  // namespace
}  // namespace vorna

// The back-end registry after installation: exactly the built rows hold their operations,
// and the adapted rows answer as the operations behind them.
#include <gtest/gtest.h>

#include <string>

#include "codegen/CodeGenServices.h"
#include "encoder/EmissionLayoutWalk.h"
#include "machine/BackendCallees.h"
#include "machine/BackendState.h"
#include "machine/ChainEntry.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterInfo.h"
#include "support/MachineBuilder.h"
#include "support/MachineTestKit.h"
#include "support/OutputStream.h"

namespace vorna {
namespace {

class PipelineCalleesTest : public testing::BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    saved_ = backendCallees();
    installBackEndCallees();
  }
  void TearDown() override {
    installableBackendCallees() = saved_;
    installDefaultCodeGenServices(nullptr);
    BackendTest::TearDown();
  }
  // Temporaries t0-t15 with chains kept, and a function whose block "a" takes instructions.
  HwBlock* chainedBlock() {
    state_->temporaryInfo = createRegisterInfoMap(state_);
    state_->predicateInfo = createRegisterInfoMap(state_);
    for (int n = 0; n < 16; ++n) newTemporary(state_);
    enableRegisterChains(state_);
    build_ = testing::MachineBuilder(state_);
    function_ = build_.buildFunction("entry: a; a: exit; exit:");
    return function_["a"];
  }
  HwInstruction* place(HwBlock* block, const char* line) {
    HwInstruction* inst = build_(line);
    appendInstruction(state_, block, inst);
    return inst;
  }

  BackendCallees saved_{};
  testing::MachineBuilder build_{nullptr};
  testing::BuiltFunction function_;
};

TEST_F(PipelineCalleesTest, ExactlyTheBuiltRowsAreInstalled) {
  const auto count = static_cast<std::uint32_t>(BackendCalleeId::COUNT);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto id = static_cast<BackendCalleeId>(i);
    EXPECT_EQ(isBackendCalleePlaceholder(id), isBackendCalleeBuilt(id) != 0 ? 0u : 1u) << getBackendCalleeName(id);
  }
  StringOutputStream os;
  printBackendCalleePlaceholders(os);
  std::string list(os.str());
  EXPECT_EQ(list.find("compute program liveness"), std::string::npos);
  EXPECT_EQ(list.find("legalise source operands"), std::string::npos);
  EXPECT_EQ(list.find("allocate registers"), std::string::npos);
  EXPECT_EQ(list.find("finish program phases"), std::string::npos);
  EXPECT_EQ(list.find("merge vector instructions in blocks"), std::string::npos);
}

TEST_F(PipelineCalleesTest, ChainRowsFindDefinitionsAndWriters) {
  HwBlock* block = chainedBlock();
  HwInstruction* define = place(block, "6 t2, t1 = t5, t6");
  HwInstruction* read = place(block, "5 t3 = t9, t1");
  const BackendCallees& c = backendCallees();

  std::uint32_t index = 9;
  EXPECT_EQ(c.getDefiningInstruction(state_, &read->sources[1], &index), define);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(c.getDefiningInstruction(state_, &read->sources[0], &index), nullptr);  // t9: never written

  ChainEntry* definition = c.findRegisterChainDefinition(state_, REG_TEMPORARY, 1);
  ASSERT_NE(definition, nullptr);
  EXPECT_EQ(definition->owner, define);
  EXPECT_EQ(definition->kind, static_cast<std::uint32_t>(ENTRY_DESTINATION));
  EXPECT_EQ(c.findRegisterChainDefinition(state_, REG_TEMPORARY, 9), nullptr);

  EXPECT_EQ(c.findPreviousWriter(state_, read, &read->sources[1], 15), define);
  EXPECT_EQ(c.findPreviousWriter(state_, read, &read->sources[0], 15), nullptr);
}

TEST_F(PipelineCalleesTest, ReleasingTheChainsUnlinksEveryEntryAndTurnsChainsOff) {
  HwBlock* block = chainedBlock();
  HwInstruction* define = place(block, "6 t2, t1 = t5, t6");
  place(block, "5 t3 = t9, t1");
  ASSERT_NE(findRegisterChain(state_, REG_TEMPORARY, 1, nullptr), nullptr);
  ASSERT_NE(define->destinationEntries[1].registerEntry.chain, nullptr);
  backendCallees().releaseRegisterChains(state_);
  EXPECT_EQ(state_->flags2 & (STATE2_TEMPORARY_CHAINS | STATE2_PREDICATE_CHAINS), 0u);
  EXPECT_EQ(define->destinationEntries[1].registerEntry.chain, nullptr);
  // Nothing is left to release a second time.
  backendCallees().releaseRegisterChains(state_);
}

TEST_F(PipelineCalleesTest, ProgramStepsRunOnAnEmptyProgram) {
  // With no instruction anywhere, the adapted steps run through and change nothing.
  testing::MachineBuilder build(state_);
  testing::BuiltFunction f = build.buildFunction("entry: exit; exit:", true, "main");
  state_->mainFunction = f.function;
  const BackendCallees& c = backendCallees();
  EXPECT_EQ(c.expandTableDrivenOpcodes(state_), 0u);
  EXPECT_EQ(c.lowerMemoryAccessOffsets(state_), 0u);
  EXPECT_EQ(c.legaliseSourceOperands(state_), 0u);
  EXPECT_EQ(c.eliminateDeadDefinitions(state_), 0u);
  EXPECT_EQ(f.function->entryBlock->firstInstruction, nullptr);
}

}  // namespace
}  // namespace vorna

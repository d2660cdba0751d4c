// A one-block program of a vector core, with register chains and a block-local
// allocation context, for the tests of the block-local register allocation.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/ChainQueries.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "machine/RegisterChain.h"
#include "regalloc/BlockLocalCandidates.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna::testing {

// Sets up backend state, an entry and exit block, and an allocation context before each test.
// Tests append textual instructions to the entry block through the program helper, adjust the
// returned instructions, run an allocation step, and compare the block's dump. The builder, the
// chain lookups and the context all work on the one state object that the base class provides.
class BlockLocalFixture : public BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    state_->temporaryInfo = createRegisterInfoMap(state_);
    // Starting at 40 keeps temporaries made during a test apart from the low numbers its
    // instruction lines spell out.
    newTemporaryRange(state_, 40);  // new temporaries from t40
    description_.setTemporaryRegisterCount(64);
    state_->description = &description_;
    enableRegisterChains(state_);
    state_->flags2 |= STATE2_SINGLE_DEFINITION;
    build = MachineBuilder(state_);
    function = build.buildFunction("entry: exit; exit:");
    state_->mainFunction = function.function;
    initBlockLocalContext(&context, 3);
  }
  void TearDown() override {
    // Runs before the base teardown because the release still needs the state.
    releaseBlockLocalContext(state_, &context);
    BackendTest::TearDown();
  }

  // Appends the instructions to the entry block; vector instructions get identity swizzles.
  std::vector<HwInstruction*> program(const std::vector<std::string>& lines) {
    std::vector<HwInstruction*> out;
    for (const std::string& line : lines) {
      out.push_back(build(line));
      // Each selector takes three bits, x lowest: 0 + (1 << 3) + (2 << 6) + (3 << 9) = 0x688. All
      // four words are set whatever the source count, so tests override swizzles afterwards.
      if (out.back()->params != nullptr && out.back()->opcode >= 150)
        for (std::uint32_t s = 0; s < 4; ++s) paramWords(out.back())[s] = 0x688;
      appendInstruction(state_, function["entry"], out.back());
    }
    return out;
  }

  std::string block() {
    std::string out;
    for (HwInstruction* inst = function["entry"]->firstInstruction; inst; inst = inst->blockNext)
      out.append(out.empty() ? "" : "\n").append(dumpInstruction(inst));
    return out;
  }

  RegisterChain* chain(std::uint32_t temporary) { return findRegisterChainOrNone(state_, REG_TEMPORARY, temporary); }

  ProgramDescription description_{};
  // Unusable until setup rebinds it to the state.
  MachineBuilder build{nullptr};
  BuiltFunction function;
  BlockLocalAllocationContext context{};
};

}  // namespace vorna::testing

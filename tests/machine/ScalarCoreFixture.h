// A synthetic core without vector register and instruction forms (core feature bit 27
// clear), on which the back end pairs scalar instructions into dual instructions; the one
// real core never takes those paths, so their tests run here. Feature bit 10 picks the
// second layout of the dual instruction's source slots.
#pragma once

#include <cstdint>

#include "machine/BackendMemory.h"
#include "machine/CoreDescription.h"
#include "machine/DependencyGraph.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "regalloc/AllocatorServiceTable.h"
#include "regalloc/SecondaryRegisters.h"
#include "support/MachineTestKit.h"
#include "machine/ChainFixture.h"

namespace vorna::testing {

// The test core's feature words with the vector forms taken away.
inline constexpr std::uint32_t SCALAR_CORE_FEATURE_WORD0 = 0xB8795041u & ~CORE_FEATURE_VECTOR;
inline constexpr std::uint32_t SCALAR_CORE_FEATURE_WORD1 = 0x2C79BBFFu;
inline constexpr std::uint32_t CORE_FEATURE_DUAL_SLOT_LAYOUT = 1u << 10;

// A OneBlockChainTest on the scalar core.
class ScalarCoreTest : public OneBlockChainTest {
protected:
  void SetUp() override {
    OneBlockChainTest::SetUp();
    useCore(SCALAR_CORE_FEATURE_WORD0, SCALAR_CORE_FEATURE_WORD1);
  }

  // Sets or clears core feature bit 10.
  void useSecondSlotLayout(bool on) {
    useCore(on ? SCALAR_CORE_FEATURE_WORD0 | CORE_FEATURE_DUAL_SLOT_LAYOUT : SCALAR_CORE_FEATURE_WORD0,
            SCALAR_CORE_FEATURE_WORD1);
  }

  // A secondary update program whose secondary-attribute file holds `registers` registers
  // (`used` of them taken), and the allocator's services installed.
  void useSecondaryRegisters(std::uint32_t registers, std::uint32_t used = 0) {
    SecondaryLayout layout{};
    layout.registerCount = registers;
    createSecondaryUpdateProgramFrom(state_, layout);
    state_->flags |= STATE_CONSTANT_RANGES_BUILT;
    installAllocatorServices(state_);
    state_->secondaryRegistersUsed = used;
  }

  // The block's dependency graph as the pairing pass builds it.
  DependencyGraph* buildGraph() {
    DependencyGraph* graph = getBlockDependencyGraph(state_, block_, 1);
    rebuildDependencyClosure(graph, 0);
    return graph;
  }

  static std::uint32_t nodeOf(const HwInstruction* inst) { return static_cast<std::uint32_t>(inst->dependencyNode); }
};

}  // namespace vorna::testing

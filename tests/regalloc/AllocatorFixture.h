// A fragment program's back-end state with chains on, ready for the main allocator: one
// function entry → a → exit, live-out sets stated in the builder's notation, and the
// edges of the interference graph printed by register name.
#pragma once

#include <initializer_list>
#include <string>

#include "machine/ChainFixture.h"
#include "machine/BitMatrix.h"
#include "machine/ProgramDescription.h"
#include "machine/RegisterSet.h"
#include "regalloc/AllocatorState.h"

namespace vorna::testing {

class AllocatorTest : public OneBlockChainTest {
protected:
  void SetUp() override {
    OneBlockChainTest::SetUp();
    state_->mainFunction = function_.function;
    description_.setTemporaryRegisterCount(8);
    description_.setProgramKind(PROGRAM_KIND_FRAGMENT);
    description_.words[ProgramDescription::BOUND_REGISTER_CHECK_WORD] = 2;
    description_.words[ProgramDescription::MAX_CONSTANT_REGISTERS_WORD] = 6;
    state_->description = &description_;
    inputs_.type2Registers = 4;
    inputs_.type1Registers = 2;
    inputs_.type7Registers = 1;  // four on the vector core
  }
  void TearDown() override {
    destroyAllocatorState(state_, &allocator_);
    OneBlockChainTest::TearDown();
  }

  // A fresh state for the next case of a table.
  void restart() {
    TearDown();
    SetUp();
  }

  void prepare(std::uint32_t mode = 0) { prepareAllocatorState(state_, &allocator_, mode, inputs_); }

  std::uint32_t node(std::uint32_t temporary) const { return allocator_->firstTempNode + temporary; }
  AllocatorNode& nodeOf(std::uint32_t temporary) { return allocator_->nodes[node(temporary)]; }

  // Live-out channels of a block, e.g. "t3.xy t4 r2.1".
  void liveOut(HwBlock* block, const std::string& operands) {
    if (block->registers == nullptr) block->registers = createRegisterSet(state_);
    std::size_t start = 0;
    while (start < operands.size()) {
      std::size_t end = operands.find(' ', start);
      if (end == std::string::npos) end = operands.size();
      std::string text = operands.substr(start, end - start);
      std::uint32_t mask = 15;
      const std::size_t dot = text.find('.', text[0] == 'r' ? text.find('.') + 1 : 0);
      if (dot != std::string::npos) {
        mask = 0;
        for (char c : text.substr(dot + 1)) mask |= 1u << std::string("xyzw").find(c);
        text = text.substr(0, dot);
      }
      const HwArgument a = build.argument(text);
      addRegisterChannels(state_, block->registers, a.registerType, a.registerNumber, 0, mask);
      start = end + 1;
    }
  }

  std::string nodeName(std::uint32_t n) const {
    std::uint32_t type = 0;
    std::uint32_t number = 0;
    nodeToRegister(allocator_, n, &type, &number);
    if (type == REG_TEMPORARY) return numbered("t", number);
    return numbered("r", type).append(numbered(".", number));
  }

  // Every edge between the nodes of the listed temporaries, "t0-t1 t1-t2".
  std::string edgesAmong(std::initializer_list<std::uint32_t> temporaries) const {
    std::string text;
    for (auto a = temporaries.begin(); a != temporaries.end(); ++a)
      for (auto b = a + 1; b != temporaries.end(); ++b)
        if (areNodesAdjacent(allocator_->graph, node(*a), node(*b)))
          text.append(text.empty() ? "" : " ").append(nodeName(node(*a))).append("-").append(nodeName(node(*b)));
    return text;
  }

  // Every edge of the graph.
  std::string edges() const {
    std::string text;
    for (std::uint32_t a = 0; a < allocator_->nodeCount; ++a)
      for (std::uint32_t b = a + 1; b < allocator_->nodeCount; ++b)
        if (areNodesAdjacent(allocator_->graph, a, b))
          text.append(text.empty() ? "" : " ").append(nodeName(a)).append("-").append(nodeName(b));
    return text;
  }

  ProgramDescription description_{};
  AllocatorBankInputs inputs_{};
  AllocatorState* allocator_ = nullptr;
};

}  // namespace vorna::testing

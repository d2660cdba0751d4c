// A back-end state with register chains kept for temporaries and predicates, and the
// printed form of a chain for comparing against.
#pragma once

#include <string>

#include "machine/BackendState.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/InstructionPlacement.h"
#include "machine/RegisterChain.h"
#include "support/MachineBuilder.h"
#include "support/MachineDump.h"
#include "support/MachineTestKit.h"

namespace vorna::testing {

// Temporaries t0-t39 and predicates p0-p7 exist with information records; chains are on.
class ChainTest : public BackendTest {
protected:
  void SetUp() override {
    BackendTest::SetUp();
    state_->temporaryInfo = createRegisterInfoMap(state_);
    state_->predicateInfo = createRegisterInfoMap(state_);
    for (int n = 0; n < 40; ++n) newTemporary(state_);
    for (int n = 0; n < 8; ++n) newPredicateRegister(state_);
    enableRegisterChains(state_);
    build = MachineBuilder(state_);
  }

  RegisterChain* chainOf(std::uint32_t type, std::uint32_t number, HwBlock* block = nullptr) {
    return findRegisterChain(state_, type, number, block);
  }

  // "#3.s1 #3.d0 b2.cond": the owner (instruction id, block id, group or function index),
  // then the slot's kind and index; "-" for no chain.
  static std::string dumpChain(const RegisterChain* chain) {
    if (chain == nullptr) return "-";
    static const char* const KINDS[] = {"?",  "ps",  "psi", "di",   "s", "si", "p",
                                        "gu", "out", "sel", "cond", "d", "gd", "in"};
    std::string text;
    for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
      if (!text.empty()) text.append(" ");
      const char* kind = entry->kind <= 13 ? KINDS[entry->kind] : "?";
      switch (chainEntryClass(entry->kind)) {
        case 1: text.append(numbered("#", static_cast<const HwInstruction*>(entry->owner)->id)); break;
        case 2: text.append(numbered("b", static_cast<const HwBlock*>(entry->owner)->id)); break;
        case 4: text.append(numbered("f", static_cast<const HwFunction*>(entry->owner)->index)); break;
        default: text.append("g"); break;
      }
      text.append(".").append(kind);
      if (chainEntryClass(entry->kind) != 2) text.append(std::to_string(entry->index));
    }
    return text;
  }

  // A block's instructions, one dumped line each, without empty parameter lists.
  static std::string blockInstructionsText(const HwBlock* block) {
    std::string text;
    for (const HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext)
      text.append(dumpInstruction(inst, true)).append("\n");
    for (std::size_t at; (at = text.find(" {}")) != std::string::npos;) text.erase(at, 3);
    return text;
  }

  MachineBuilder build{nullptr};
};

// A ChainTest whose function is entry → a → exit; `place` appends to block a.
class OneBlockChainTest : public ChainTest {
protected:
  void SetUp() override {
    ChainTest::SetUp();
    function_ = build.buildFunction("entry: a; a: exit; exit:");
    block_ = function_["a"];
  }
  HwInstruction* place(const char* line) {
    HwInstruction* inst = build(line);
    appendInstruction(state_, block_, inst);
    return inst;
  }
  std::string instructions() const { return blockInstructionsText(block_); }
  // How many instructions block a holds (of `opcode` only, when one is given).
  std::uint32_t count(std::uint32_t opcode = ~0u) const {
    std::uint32_t n = 0;
    for (const HwInstruction* inst = block_->firstInstruction; inst; inst = inst->blockNext)
      n += opcode == ~0u || inst->opcode == opcode ? 1 : 0;
    return n;
  }

  BuiltFunction function_;
  HwBlock* block_ = nullptr;
};

}  // namespace vorna::testing

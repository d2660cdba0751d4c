// Helpers of the optimisation-pass tests: running one pass through a pass manager that
// supplies the analyses, short IR builders, and function dumps with ids renumbered in order
// of first appearance.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

#include "analysis/AnalysisFactories.h"
#include "ir/PassManager.h"
#include "support/IrBuilders.h"

namespace vorna::testing {

class PassTest : public IrTest {
protected:
  using Factory = void (*)(PassRef&);

  // Runs the pass over the module with every analysis it requires made in front of it.
  bool runPass(Factory factory) {
    PassManagerRef manager = PassManager::create(nullptr, nullptr);
    PassRef pass;
    factory(pass);
    manager->addPass(pass.get());
    registerAllAnalysisFactories(*manager);
    manager->prepare();
    return manager->run(*module());
  }

  // A function with entry and exit blocks; flag word 0 marks an entry function.
  IrFunction* function(const char* name, std::uint32_t flags = 0) {
    IrFunction* made = IrFunction::create(module(), name, flags, nullptr, SourceLocation());
    made->createEntryAndExitBlocks();
    return made;
  }
  static IrBasicBlock* block(IrFunction* function, const char* name) {
    return IrBasicBlock::create(function, name, SourceLocation());
  }
  static void link(IrBasicBlock* from, IrBasicBlock* to) {
    from->addSuccessor(to);
    to->addPredecessor(from);
  }
  static IrInstruction* br(IrBasicBlock* from, IrBasicBlock* to) {
    link(from, to);
    return IrBrInstruction::create(from, SourceLocation());
  }
  // A BRC on a CMP of the two values.
  static IrInstruction* brc(IrBasicBlock* from, IrBasicBlock* taken, IrBasicBlock* other,
                            IrValue* a, IrValue* b,
                            IrCompareCondition condition = IrCompareCondition::LT) {
    IrCmpInstruction* cmp = IrCmpInstruction::create(from, condition, SourceLocation());
    cmp->setOperand(0, a);
    cmp->setOperand(1, b);
    link(from, taken);
    link(from, other);
    IrInstruction* branch = IrBrcInstruction::create(from, SourceLocation());
    branch->setOperand(0, cmp);
    return branch;
  }
  static IrInstruction* ret(IrBasicBlock* from) {
    link(from, from->getFunction()->getExitBlock());
    return IrRetInstruction::create(from, SourceLocation());
  }
  static IrInstruction* local(IrBasicBlock* where, IrType* type, const char* name = "v") {
    IrInstruction* insta = IrInstaInstruction::create(where, ptr(type), SourceLocation());
    insta->setName(name);
    return insta;
  }
  static IrInstruction* store(IrBasicBlock* where, IrValue* value, IrValue* pointer) {
    IrInstruction* st = IrStInstruction::create(where, SourceLocation());
    st->setOperand(0, value);
    st->setOperand(1, pointer);
    return st;
  }
  static IrInstruction* load(IrBasicBlock* where, IrValue* pointer) {
    auto* type = static_cast<IrPointerType*>(pointer->getType())->getPointee();
    IrInstruction* ld = IrLdInstruction::create(where, type, SourceLocation());
    ld->setOperand(0, pointer);
    return ld;
  }
  static IrInstruction* binary(IrBasicBlock* where, IrOpcode opcode, IrValue* a, IrValue* b,
                               IrType* type = nullptr) {
    IrInstruction* made = IrBinaryInstruction::create(where, opcode, type != nullptr ? type : a->getType(),
                                                      SourceLocation());
    made->setOperand(0, a);
    made->setOperand(1, b);
    return made;
  }
  static IrInstruction* unary(IrBasicBlock* where, IrOpcode opcode, IrValue* a) {
    IrInstruction* made = IrUnaryInstruction::create(where, opcode, a->getType(), SourceLocation());
    made->setOperand(0, a);
    return made;
  }

  // "%<id>" and "block:<id>" numbered 1, 2, ... by first appearance.
  static std::string renumbered(const std::string& text) {
    std::map<std::string, int> numbers;
    std::string result;
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t prefix = 0;
      if (text[i] == '%') prefix = 1;
      if (text.compare(i, 6, "block:") == 0) prefix = 6;
      std::size_t end = i + prefix;
      while (prefix != 0 && end < text.size() &&
             std::isdigit(static_cast<unsigned char>(text[end])) != 0)
        ++end;
      if (prefix == 0 || end == i + prefix) {
        result += text[i++];
        continue;
      }
      std::string id = text.substr(i + prefix, end - i - prefix);
      auto inserted = numbers.emplace(id, static_cast<int>(numbers.size()) + 1);
      result += text.substr(i, prefix);
      result += std::to_string(inserted.first->second);
      i = end;
    }
    return result;
  }
  static std::string dump(const IrValue* value) { return renumbered(printed(value)); }
  // The block's instructions, one printed line each, without the block's header and edges.
  static std::string lines(const IrBasicBlock* block) {
    std::string text;
    for (IrInstruction* instruction : *block) {
      text += printed(instruction, 0);
      text += '\n';
    }
    return text;
  }
};

}  // namespace vorna::testing

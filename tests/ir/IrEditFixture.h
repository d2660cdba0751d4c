// Helpers of the tests of IR utilities that edit functions: edges, a whole-function check of
// the structural rules, and dumps with ids renumbered in order of first appearance so that
// expected texts do not depend on how many values a test created before.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

#include "support/IrBuilders.h"

namespace vorna::testing {

class IrEditTest : public IrTest {
protected:
  static void link(IrBasicBlock* from, IrBasicBlock* to) {
    from->addSuccessor(to);
    to->addPredecessor(from);
  }

  // Every edge recorded on both ends and every instruction well formed.
  static void verifyFunction(const IrFunction* function) {
    for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr;
         block = block->getNext()) {
      block->verifyEdges();
      for (IrInstruction* instruction : *block) instruction->verify();
    }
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
      result += text.substr(i, prefix) + std::to_string(inserted.first->second);
      i = end;
    }
    return result;
  }

  static std::string dump(const IrValue* value) { return renumbered(printed(value)); }
};

}  // namespace vorna::testing

// A fixture that builds functions from a one-line description of their control flow, and
// prints blocks and block relations by name.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/AnalysisAccess.h"
#include "analysis/AnalysisFactories.h"
#include "analysis/BlockSetMap.h"
#include "ir/PassManager.h"
#include "support/IrBuilders.h"

namespace vorna::testing {

// A module pass that only requires analyses.
class RequiringPass final : public ModulePass {
public:
  explicit RequiringPass(AnalysisId required) : ModulePass("requiring pass"), required_(required) {}
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.addRequired(required_); }
  bool runOnModule(IrModule&) override { return true; }

private:
  AnalysisId required_;
};

class CfgTest : public IrTest {
protected:
  void TearDown() override {
    manager_.reset();
    user_.reset();
    IrTest::TearDown();
  }

  // Runs the analysis T, with what it requires, over the module through a pass manager
  // with every factory registered, and returns it as its user finds it.
  template <typename T>
  T& runAnalysis() {
    manager_ = PassManager::create(nullptr, nullptr);
    user_.reset(makeObject<RequiringPass>(T::ID));
    manager_->addPass(user_.get());
    registerAllAnalysisFactories(*manager_);
    manager_->prepare();
    EXPECT_TRUE(manager_->run(*module()));
    return getRequiredAnalysis<T>(*user_);
  }

  // "E>T,F T>J F>J J>X X": the blocks in list order (the first is the entry, the last the
  // exit), each with its successors. Edges are added in the order written, so predecessor
  // vectors follow it too. A block with two successors ends in a BRC whose condition is
  // left for the test to set, one with a single successor in a BR, the others in a RET.
  // The last block is made first, so it has the lowest value id.
  IrFunction* makeCfg(const std::string& shape, const char* name = "f") {
    IrFunction* function = IrFunction::create(module(), name, 1, nullptr, SourceLocation());
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    std::istringstream words(shape);
    for (std::string word; words >> word;) {
      std::size_t arrow = word.find('>');
      std::vector<std::string> successors;
      if (arrow != std::string::npos) {
        std::istringstream list(word.substr(arrow + 1));
        for (std::string successor; std::getline(list, successor, ',');)
          successors.push_back(successor);
      }
      rows.emplace_back(word.substr(0, arrow), successors);
    }
    auto make = [&](const std::string& blockName) {
      EXPECT_EQ(blocks_.count(blockName), 0u) << blockName;
      blocks_[blockName] = IrBasicBlock::create(function, StringRef(blockName.c_str()), SourceLocation());
    };
    make(rows.back().first);
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) make(rows[i].first);
    for (const auto& [from, successors] : rows) {
      IrBasicBlock* source = block(from);
      for (const std::string& to : successors) {
        source->addSuccessor(block(to));
        block(to)->addPredecessor(source);
      }
      if (successors.size() == 2)
        IrBrcInstruction::create(source, SourceLocation());
      else if (successors.size() == 1)
        IrBrInstruction::create(source, SourceLocation());
      else
        IrRetInstruction::create(source, SourceLocation());
    }
    return function;
  }

  IrBasicBlock* block(const std::string& name) const {
    auto found = blocks_.find(name);
    if (found == blocks_.end()) ADD_FAILURE() << "no block " << name;
    return found == blocks_.end() ? nullptr : found->second;
  }

  static std::string nameOf(const IrBasicBlock* block) {
    return block == nullptr ? "-" : block->getName();
  }

  // Appends the item after a separator when the text is not empty. Texts are built with +=
  // only: GCC 12 at -O3 warns falsely about "text" + a temporary string.
  static void appendItem(std::string& text, const std::string& item, const char* separator = ",") {
    if (!text.empty()) text += separator;
    text += item;
  }

  template <typename Range>
  static std::string names(const Range& blocks) {
    std::string text;
    for (const IrBasicBlock* block : blocks) appendItem(text, nameOf(block));
    return text;
  }

  // "K:{A,B} L:{}" in the map's own order.
  static std::string printedMap(const BlockSetMap& map) {
    std::string text;
    for (const auto& [key, members] : map.getEntries()) {
      std::string entry = nameOf(key);
      entry += ":{";
      entry += names(members);
      entry += "}";
      appendItem(text, entry, " ");
    }
    return text;
  }

  BlockSet setOf(std::initializer_list<const char*> blockNames) const {
    BlockSet set;
    for (const char* name : blockNames) set.insert(block(name));
    return set;
  }

  std::map<std::string, IrBasicBlock*> blocks_;
  PassManagerRef manager_;
  PassRef user_;
};

}  // namespace vorna::testing

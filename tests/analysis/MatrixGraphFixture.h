// A fixture for the matrix product graphs: the three product shapes built into one block,
// named rows and vectors, a run of the matrix ops analysis, and a one-line form of a graph.
//
// The form: a leaf is "[r0 r1]:2" (its values by name, then its width); a transposition
// "T(x):w"; a product "(x * y):w"; a root "{p0 p1} <- x". An input consumed under another
// width than its node's carries "@w" after it.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "../passes/BlockPassFixture.h"
#include "analysis/AnalysisAccess.h"
#include "analysis/MatrixOpNode.h"
#include "analysis/MatrixOpsAnalysis.h"
#include "ir/IrModule.h"

namespace vorna::testing {

// A block pass that only requires an analysis, to reach it after a run.
class RequiringBlockPass final : public BasicBlockPass {
public:
  explicit RequiringBlockPass(AnalysisId required)
      : BasicBlockPass("requiring block pass"), required_(required) {}
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.addRequired(required_); }
  bool runOnBasicBlock(IrBasicBlock&) override { return true; }

private:
  AnalysisId required_;
};

class MatrixGraphTest : public BlockPassTest {
protected:
  void TearDown() override {
    manager_.reset();
    user_.reset();
    BlockPassTest::TearDown();
  }

  // A row (or vector) of `components` float components that the analysis knows nothing
  // about.
  IrValue* row(const char* name, std::uint32_t components = 4) {
    return named(input(f32(components), name), name);
  }
  // A row read from a constant buffer.
  IrValue* uniformRow(const char* name, std::uint32_t components = 4) {
    IrConstantBuffer* buffer = module()->getFirstConstantBuffer();
    IrGlobalConstant* constant =
        IrGlobalConstant::create(buffer, ptr(f32(components), 1), name, SourceLocation());
    return named(load(body_, constant), name);
  }
  // A float vector constant of the numbers.
  IrValue* constantRow(const std::string& name, std::initializer_list<double> numbers) {
    FloatConstant components[4];
    std::uint32_t count = 0;
    for (double number : numbers) components[count++].initFromDouble(FloatKind::FLOAT, number);
    return named(IrFloatVectorConstant::get(components, count), name);
  }
  template <typename T>
  T* named(T* value, const std::string& name) {
    names_[value] = name;
    return value;
  }
  std::vector<IrValue*> rows(const char* prefix, std::uint32_t count, std::uint32_t components = 4,
                             bool uniform = false) {
    std::vector<IrValue*> made;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string name = prefix + std::to_string(i);
      made.push_back(uniform ? uniformRow(name.c_str(), components)
                             : row(name.c_str(), components));
    }
    return made;
  }

  static IrOpcode dotFor(std::uint32_t width) {
    return width == 2 ? IrOpcode::DOT2 : width == 3 ? IrOpcode::DOT3 : IrOpcode::DOT4;
  }
  // A SHUF whose lane j takes component 0 of the j-th value.
  IrShufInstruction* pack(const std::vector<IrValue*>& values) {
    IrShufInstruction* made = IrShufInstruction::create(
        body_, f32(static_cast<std::uint32_t>(values.size())),
        static_cast<std::uint32_t>(values.size()), SourceLocation());
    for (std::uint32_t j = 0; j < values.size(); ++j) {
      made->setOperand(j, values[j]);
      made->setSelector(j, {j, 0});
    }
    return made;
  }
  // A SHUF whose lane j takes component c of the j-th row: column c of the matrix.
  IrShufInstruction* gather(const std::vector<IrValue*>& rows, std::uint32_t c) {
    IrShufInstruction* made = IrShufInstruction::create(
        body_, f32(static_cast<std::uint32_t>(rows.size())),
        static_cast<std::uint32_t>(rows.size()), SourceLocation());
    for (std::uint32_t j = 0; j < rows.size(); ++j) {
      made->setOperand(j, rows[j]);
      made->setSelector(j, {j, c});
    }
    return made;
  }
  // Component k of the value in all four lanes.
  IrShufInstruction* broadcast(IrValue* value, std::uint32_t k, std::uint32_t components) {
    return shuf(f32(components), {value}, {{0, k}, {0, k}, {0, k}, {0, k}});
  }

  // matrix * vector as the library spells it: a DOT per row, then one pack.
  IrShufInstruction* rowDot(const std::vector<IrValue*>& rows, IrValue* vector) {
    std::vector<IrValue*> dots;
    for (IrValue* r : rows)
      dots.push_back(bin(dotFor(componentsOf(r)), r, vector, f32(1)));
    return pack(dots);
  }
  // vector * matrix: row k times a broadcast of component k, summed left to right.
  IrInstruction* broadcastMad(IrValue* vector, const std::vector<IrValue*>& rows) {
    IrInstruction* sum = nullptr;
    for (std::uint32_t k = 0; k < rows.size(); ++k) {
      IrInstruction* product =
          bin(IrOpcode::MUL, rows[k], broadcast(vector, k, componentsOf(rows[k])));
      sum = sum == nullptr ? product : bin(IrOpcode::ADD, sum, product);
    }
    return sum;
  }
  // left * right: per left row and column, a gather and a DOT; then the packs.
  std::vector<IrValue*> columnDot(const std::vector<IrValue*>& left,
                                  const std::vector<IrValue*>& right) {
    const std::uint32_t columns = componentsOf(right[0]);
    std::vector<std::vector<IrValue*>> dots(left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
      for (std::uint32_t c = 0; c < columns; ++c)
        dots[i].push_back(bin(dotFor(static_cast<std::uint32_t>(right.size())), left[i],
                              gather(right, c), f32(1)));
    std::vector<IrValue*> packs;
    for (const auto& row : dots) packs.push_back(pack(row));
    return packs;
  }
  static std::uint32_t componentsOf(const IrValue* value) {
    return static_cast<const IrVectorType*>(value->getType())->getComponentCount();
  }

  // Runs the passes made by the factories, then a pass that reaches the analysis as they
  // left it.
  MatrixOpsAnalysis& runMatrixOpsAnalysis(std::initializer_list<Factory> passes = {}) {
    manager_ = PassManager::create(nullptr, nullptr);
    for (Factory factory : passes) {
      PassRef pass;
      factory(pass);
      manager_->addPass(pass.get());
    }
    user_.reset(makeObject<RequiringBlockPass>(MatrixOpsAnalysis::ID));
    manager_->addPass(user_.get());
    registerAllAnalysisFactories(*manager_);
    manager_->prepare();
    EXPECT_TRUE(manager_->run(*module()));
    return getRequiredAnalysis<MatrixOpsAnalysis>(*user_);
  }
  // Every root of the block, one per line.
  std::string graphs(IrBasicBlock* block = nullptr) {
    MatrixOpBlockInfoRef info;
    getRequiredAnalysis<MatrixOpsAnalysis>(*user_).getBlockInfo(
        info, block != nullptr ? *block : *body_);
    std::string text;
    for (const MatrixOpNodeRef& root : info->getRoots()) text += describe(root.get()) + "\n";
    return text;
  }

  std::string nameOf(const IrValue* value) const {
    auto found = names_.find(value);
    return found == names_.end() ? "?" : found->second;
  }
  std::string describe(const MatrixOpNode* node) const {
    if (node == nullptr) return "null";
    auto input = [&](std::uint32_t slot) {
      const MatrixOpNode* in = node->getInputNode(slot);
      std::string text = describe(in);
      if (in != nullptr && node->getInputWidth(slot) != in->getWidth())
        text += "@" + std::to_string(node->getInputWidth(slot));
      return text;
    };
    auto values = [&](const MatrixValueList& list) {
      std::string text;
      for (IrValue* value : list.getValues()) text += (text.empty() ? "" : " ") + nameOf(value);
      return text;
    };
    const std::string width = ":" + std::to_string(node->getWidth());
    switch (node->getKind()) {
    case MatrixOpNodeKind::LEAF: return "[" + values(node->getValueList()) + "]" + width;
    case MatrixOpNodeKind::LIST: return "{" + values(node->getValueList()) + "} <- " + input(0);
    case MatrixOpNodeKind::UNARY: return "T(" + input(0) + ")" + width;
    case MatrixOpNodeKind::BINARY: return "(" + input(0) + " * " + input(1) + ")" + width;
    }
    return "?";
  }

  std::map<const IrValue*, std::string> names_;
  PassManagerRef manager_;
  PassRef user_;
};

}  // namespace vorna::testing

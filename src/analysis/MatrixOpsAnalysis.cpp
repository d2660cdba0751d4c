// The matrix ops analysis: runs the product matchers over each block and keeps the graphs
// of the products they recognise.
#include "analysis/MatrixOpsAnalysis.h"

#include <utility>

#include "analysis/MatrixPatternMatchers.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrInstructions.h"
#include "ir/ValueQueries.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

using BlockPositions = UnorderedMap<const IrInstruction*, std::uint32_t, IrValueIdHash>;

// A started matcher that may still move: the value it waits for a use of, and one past the
// position of that value's last use in the block (0 when it has none there).
struct WakingMatcher {
  MatrixPatternMatcher* matcher;
  IrValue* awaited;
  std::uint32_t lastUseEnd;
};

std::uint32_t findLastUseEnd(const IrValue* value, const IrBasicBlock& block,
                             const BlockPositions& positions) {
  std::uint32_t end = 0;
  for (IrUse* use : value->uses()) {
    const IrInstruction* user = use->getUser();
    if (user == nullptr || user->getBlock() != &block) continue;
    auto found = positions.find(user);
    if (found != positions.end() && found->second + 1 > end) end = found->second + 1;
  }
  return end;
}

// Moves the complete matchers to the front of the list, swapping the first incomplete one
// from the front with the last complete one from the back until the scans meet; returns
// how many are complete. The order of the complete ones decides the order of the roots.
std::size_t partitionComplete(MatrixPatternMatcherList& list) {
  std::size_t front = 0;
  std::size_t back = list.size();
  for (;;) {
    while (front < back && list[front]->isComplete()) ++front;
    while (back > front && !list[back - 1]->isComplete()) --back;
    if (back <= front) break;
    std::swap(list[front], list[back - 1]);
    ++front;
    --back;
  }
  std::size_t count = 0;
  while (count < list.size() && list[count]->isComplete()) ++count;
  return count;
}

// Whether the values are the columns of the matrix whose rows are the operands of the
// first one: value k is a SHUF over the same n operands taking component k of operand j
// into lane j, for n equal to the width of the values.
bool areColumnGathers(const MatrixValueList& list, std::uint32_t width) {
  const auto* first = dyn_cast<IrShufInstruction>(list.getAt(0));
  if (first == nullptr) return false;
  const std::uint32_t n = first->getOperandCount();
  // Lanes beyond n would go unexamined, and a gather of fewer rows than the width is no
  // transposition: such values stay a plain matrix.
  if (n != width) return false;
  for (std::uint32_t k = 0; k < list.size(); ++k) {
    const auto* gather = dyn_cast<IrShufInstruction>(list.getAt(k));
    if (gather == nullptr || gather->getOperandCount() != n) return false;
    for (std::uint32_t j = 0; j < n; ++j) {
      if (gather->getOperand(j) != first->getOperand(j)) return false;
      // Operand j in lane j: lanes in another order would not be the column.
      if (!(gather->getSelector(j) == ShufSelector{j, k})) return false;
    }
  }
  return true;
}

}  // namespace

MatrixOpsAnalysis::MatrixOpsAnalysis() : BasicBlockPass("matrix ops analysis") {}

MatrixOpsAnalysis::~MatrixOpsAnalysis() = default;

void MatrixOpsAnalysis::getAnalysisUsage(AnalysisUsage& usage) const {
  declareAnalysisUsage(ID, usage);
}

bool MatrixOpsAnalysis::doInitialization(IrModule&) {
  blocks_.clear();
  return true;
}

bool MatrixOpsAnalysis::doFinalization(IrModule&) {
  linkAllChains();
  return true;
}

bool MatrixOpsAnalysis::runOnBasicBlock(IrBasicBlock& block) {
  MatrixOpBlockInfoRef info;
  MatrixOpBlockInfo::create(info);
  blocks_[block.getId()] = info;

  BlockPositions positions;
  std::uint32_t count = 0;
  for (IrInstruction* instruction : block) positions.emplace(instruction, count++);

  MatrixPatternMatcherList active;
  // The matchers of `active` that can still take an instruction. One whose awaited value
  // has no use left in the block would ignore everything after, so it stays in `active`
  // (whose order decides the order of the products) but is offered nothing more.
  Vector<WakingMatcher> waking;
  std::uint32_t index = 0;
  for (IrInstruction* instruction : block) {
    const std::size_t started = active.size();
    startPatternMatchers(instruction, active);
    for (std::size_t i = started; i < active.size(); ++i)
      waking.push_back({active[i].get(), nullptr, 0});

    bool completed = false;
    for (std::size_t i = 0; i < waking.size();) {
      WakingMatcher& entry = waking[i];
      entry.matcher->match(instruction);
      bool stalled = entry.matcher->isComplete() || !entry.matcher->isActive();
      completed = completed || entry.matcher->isComplete();
      if (!stalled) {
        IrValue* awaited = entry.matcher->getAwaitedValue();
        if (awaited != entry.awaited) {
          entry.awaited = awaited;
          entry.lastUseEnd = awaited == nullptr ? 0 : findLastUseEnd(awaited, block, positions);
        }
        stalled = awaited != nullptr && entry.lastUseEnd <= index + 1;
      }
      if (stalled) {
        entry = waking.back();
        waking.pop_back();
      } else {
        ++i;
      }
    }

    for (auto it = active.begin(); it != active.end();) {
      if ((*it)->isActive()) {
        ++it;
      } else {
        it = active.erase(it);
      }
    }

    if (completed) {
      const std::size_t complete = partitionComplete(active);
      for (std::size_t i = 0; i < complete; ++i) analyseMatch(*info, *active[i]);
      active.erase(active.begin(), active.begin() + static_cast<std::ptrdiff_t>(complete));
    }
    ++index;
  }
  return true;
}

void MatrixOpsAnalysis::analyseMatch(MatrixOpBlockInfo& info, const MatrixPatternMatcher& matcher) {
  checkInternal(static_cast<std::uint32_t>(matcher.getKind()) <= 2);
  IrInstruction* result = matcher.getResultInstruction();
  checkInternal(result != nullptr);
  IrInstruction* position = result->getNext();
  const SourceLocation location = matcher.getStartInstruction()->getLocation();
  const bool rowDot = matcher.getKind() == MatrixPatternKind::ROW_DOT;

  MatrixOpNodeRef product;
  MatrixOpNode::createBinary(product, MATRIX_OPERATION_PRODUCT, position, location);
  for (std::uint32_t i = 0; i < 2; ++i) {
    const MatrixOperand& operand = matcher.getOperand(i);
    checkInternal(operand.width != 0);
    const MatrixValueList& values = *operand.list;
    if (values.size() >= 2 && areColumnGathers(values, operand.width)) {
      // The operand is the transposition of the matrix whose rows the gathers read.
      const auto* first = cast<IrShufInstruction>(values.getAt(0));
      const std::uint32_t n = first->getOperandCount();
      MatrixValueListRef sources;
      MatrixValueList::create(sources);
      for (std::uint32_t j = 0; j < n; ++j) sources->append(first->getOperand(j));
      MatrixOpNodeRef source;
      MatrixOpNode::createLeaf(source, sources, location);
      source->setWidth(values.size());
      MatrixOpNodeRef transposition;
      MatrixOpNode::createUnary(transposition, MATRIX_OPERATION_TRANSPOSE, position, location);
      transposition->setInput(0, source.get(), values.size());
      transposition->setWidth(n);
      product->setInput(i, transposition.get(), n);
      continue;
    }
    MatrixOpNodeRef leaf;
    MatrixOpNode::createLeaf(leaf, operand.list, location);
    leaf->setWidth(operand.width);
    if (rowDot && i == 1) {
      // The vector of a matrix-vector product is a column.
      MatrixOpNodeRef column;
      MatrixOpNode::createUnary(column, MATRIX_OPERATION_TRANSPOSE, position, SourceLocation());
      column->setInput(0, leaf.get(), operand.width);
      column->setWidth(1);
      product->setInput(1, column.get(), 1);
    } else {
      product->setInput(i, leaf.get(), operand.width);
    }
  }

  MatrixOpNodeRef rows = product;
  if (rowDot) {
    // The DOTs give a column; the packed result is its transposition.
    product->setWidth(1);
    MatrixOpNode::createUnary(rows, MATRIX_OPERATION_TRANSPOSE, position, SourceLocation());
    rows->setInput(0, product.get(), 1);
    rows->setWidth(matcher.getResultWidth());
  } else {
    product->setWidth(matcher.getResultWidth());
  }
  MatrixOpNodeRef root;
  MatrixOpNode::createList(root, matcher.getResultList(), rows, location);
  info.appendRoot(root);
}

void MatrixOpsAnalysis::linkAllChains() {
  for (auto& [id, info] : blocks_)
    while (info->linkChainedProduct()) {
    }
}

void MatrixOpsAnalysis::getBlockInfo(MatrixOpBlockInfoRef& result,
                                     const IrBasicBlock& block) const {
  auto found = blocks_.find(block.getId());
  checkInternal(found != blocks_.end());
  result = found->second;
}

void createMatrixOpsAnalysis(PassRef& out) { out.reset(makeObject<MatrixOpsAnalysis>()); }

}  // namespace vorna

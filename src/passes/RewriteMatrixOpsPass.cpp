// The pass "rewrite matrix ops".
#include "passes/RewriteMatrixOpsPass.h"

#include "analysis/AnalysisAccess.h"
#include "analysis/MatrixOpsAnalysis.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "passes/OptimizeMatrixOperationsPass.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// The scalar kind comes from the list, so the new values keep the element type of the matrix they
// are computed from; a list whose kind is still zero is rejected, since no vector type can be
// formed from it.
IrVectorType* vectorTypeOf(const MatrixValueList& list, std::uint32_t components) {
  checkInternal(list.getScalarKind() != static_cast<IrScalarKind>(0));
  return IrVectorType::get(list.getScalarKind(), components);
}

// A SHUF that repeats one component of the value in each lane of the type. The lane array has four
// places, so the type may have at most four components.
IrInstruction* makeSplat(IrInstruction* position, IrVectorType* type, IrValue* value,
                         std::uint32_t component, SourceLocation location) {
  ShufComponent components[4];
  for (std::uint32_t lane = 0; lane < type->getComponentCount(); ++lane)
    components[lane] = {value, component};
  return IrShufInstruction::createFromComponents(position, type, components, location);
}

// The operands are set after creation, so their order is exactly a, then b. Successive calls with
// one position leave the instructions in call order, which puts producers ahead of the
// instructions that read them.
IrInstruction* makeBinary(IrInstruction* position, IrOpcode opcode, IrType* type, IrValue* a,
                          IrValue* b, SourceLocation location) {
  IrInstruction* instruction = IrBinaryInstruction::createBefore(position, opcode, type, location);
  instruction->setOperand(0, a);
  instruction->setOperand(1, b);
  return instruction;
}

// The row vector times the matrix: the rows scaled by splats of the vector's components,
// summed with each new product first.
IrInstruction* buildVectorTimesMatrix(IrInstruction* position, IrValue* row,
                                      const MatrixValueList& matrix, std::uint32_t width,
                                      SourceLocation location) {
  IrVectorType* type = vectorTypeOf(matrix, width);
  IrInstruction* sum = nullptr;
  // For three rows the result is p2 + (p1 + p0), where pj is row j times a splat of component j.
  // The first product starts the sum without an ADD; an empty matrix would return null, but both
  // callers pass at least two rows.
  for (std::uint32_t j = 0; j < matrix.size(); ++j) {
    IrInstruction* splat = makeSplat(position, type, row, j, location);
    IrInstruction* product =
        makeBinary(position, IrOpcode::MUL, type, splat, matrix.getAt(j), location);
    sum = sum == nullptr ? product
                         : makeBinary(position, IrOpcode::ADD, type, product, sum, location);
  }
  return sum;
}

// Only widths 2 to 4 have a dot opcode; any other width ends in a fatal error.
IrOpcode dotOpcodeFor(std::uint32_t width) {
  switch (width) {
  case 2: return IrOpcode::DOT2;
  case 3: return IrOpcode::DOT3;
  case 4: return IrOpcode::DOT4;
  default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Where a node under the root at `index` is built. A node that the graphs of later roots
// use too (a product whose result feeds several products) is built once, for all of them:
// before the earliest of their insertion points. A later root can come first in the block
// when its pattern ended before this root's but was only recognised after it.
IrInstruction* sharedPosition(const MatrixOpBlockInfo& info, MatrixOpNode& node,
                              std::uint32_t index, IrInstruction* position) {
  Vector<MatrixOpNode*> lists;
  OptimizeMatrixOperationsPass::collectListUsers(node, lists);
  const Vector<MatrixOpNodeRef>& roots = info.getRoots();
  // Earlier roots have already been rewritten, so only the later ones can still need this node.
  for (std::uint32_t later = index + 1; later < roots.size(); ++later) {
    bool uses = false;
    for (MatrixOpNode* list : lists) uses = uses || list == roots[later].get();
    if (!uses) continue;
    IrInstruction* point = info.getInsertionPoint(later);
    if (followsInBlock(point, position)) position = point;
  }
  return position;
}

}  // namespace

RewriteMatrixOpsPass::RewriteMatrixOpsPass() : BasicBlockPass("rewrite matrix ops") {}

void RewriteMatrixOpsPass::getAnalysisUsage(AnalysisUsage& usage) const {
  // The product graphs and insertion points come from this analysis; the pass only consumes them.
  usage.addRequired(MatrixOpsAnalysis::ID);
}

// The pass has no fields of its own, so there is nothing to set up or tear down per module.
bool RewriteMatrixOpsPass::doInitialization(IrModule&) { return true; }

bool RewriteMatrixOpsPass::doFinalization(IrModule&) { return true; }

bool RewriteMatrixOpsPass::runOnBasicBlock(IrBasicBlock& block) {
  auto& analysis = getRequiredAnalysis<MatrixOpsAnalysis>(*this);
  MatrixOpBlockInfoRef info;
  analysis.getBlockInfo(info, block);
  const auto rootCount = static_cast<std::uint32_t>(info->getRoots().size());
  for (std::uint32_t index = 0; index < rootCount; ++index) {
    IrInstruction* position = info->getInsertionPoint(index);
    // Works from the leaves up. For (A*B)*C the first round builds A*B and puts a leaf in its
    // place, which makes the outer product ready for the second; the third finds nothing and ends
    // the loop.
    for (;;) {
      MatrixOpNodeRef ready;
      info->findInnermostOperation(ready, index);
      if (!ready) break;
      IrInstruction* at = sharedPosition(*info, *ready, index, position);
      const MaterializedMatrix made = materializeNode(*ready, at);
      // Each replaceInput must take the user off this list, or the loop would not end. Users under
      // later roots are redirected too, so those roots find a leaf here and don't build the node
      // again.
      while (!ready->getUsers().empty()) {
        MatrixOpNodeRef leaf;
        MatrixOpNode::createLeaf(leaf, made.list, ready->getLocation());
        leaf->setWidth(made.width);
        ready->getUsers().front()->replaceInput(ready.get(), leaf.get());
      }
    }
    const MatrixOpNode& root = *info->getRoots()[index];
    // With every operation replaced, the root list must sit directly on a leaf. The root holds the
    // old results and the leaf the new ones, paired by index, hence the equal sizes.
    checkInternal(root.isListNode());
    const MatrixOpNode* leaf = root.getInputNode(0);
    checkInternal(leaf != nullptr && leaf->isLeafNode());
    const MatrixValueList& oldValues = root.getValueList();
    const MatrixValueList& newValues = leaf->getValueList();
    checkInternal(oldValues.size() == newValues.size());
    for (std::uint32_t k = 0; k < oldValues.size(); ++k)
      oldValues.getAt(k)->replaceAllUsesWith(newValues.getAt(k));
  }
  // Reports a change even for a block without roots.
  return true;
}

MaterializedMatrix RewriteMatrixOpsPass::materializeNode(const MatrixOpNode& node,
                                                         IrInstruction* position) {
  checkInternal(node.isUnaryNode() || node.isBinaryNode());
  checkInternal(node.getOperation() == 0);
  // Inputs must already be values: the caller guarantees this by taking innermost operations first
  // and turning each into a leaf.
  for (std::uint32_t slot = 0; slot < node.getInputCount(); ++slot) {
    const MatrixOpNode* input = node.getInputNode(slot);
    checkInternal(input != nullptr && input->isLeafNode() && node.getInputWidth(slot) != 0);
  }
  const SourceLocation location = node.getLocation();
  MaterializedMatrix made;

  if (node.isUnaryNode()) {
    // A transposition.
    const MatrixValueListRef& rows =
        static_cast<const MatrixLeafNode*>(node.getInputNode(0))->getListRef();
    const std::uint32_t n = rows->size();
    const std::uint32_t k = node.getInputWidth(0);
    // No instruction is emitted here, and the result shares the input's list instead of copying
    // it.
    if (k == 1 || n == 1) {
      // A single row or a single column: the values stay as they are.
      made.list = rows;
      made.width = k == 1 ? n : k;
      return made;
    }
    // Both dimensions are bounded by vector size: n becomes the lane count of the new rows, and k
    // counts the components selected from the old ones.
    checkInternal(n <= 4 && k <= 4);
    IrVectorType* type = vectorTypeOf(*rows, n);
    MatrixValueList::create(made.list);
    // New row c gathers component c of every old row. Two rows of three components give three rows
    // of two, with row 1 made of r0[1] and r1[1].
    for (std::uint32_t c = 0; c < k; ++c) {
      ShufComponent components[4];
      for (std::uint32_t j = 0; j < n; ++j) components[j] = {rows->getAt(j), c};
      made.list->append(
          IrShufInstruction::createFromComponents(position, type, components, location));
    }
    made.width = n;
    return made;
  }

  // A product.
  const MatrixValueList& a = node.getInputNode(0)->getValueList();
  const MatrixValueList& b = node.getInputNode(1)->getValueList();
  const std::uint32_t na = a.size();
  const std::uint32_t nb = b.size();
  const std::uint32_t wa = node.getInputWidth(0);
  const std::uint32_t wb = node.getInputWidth(1);
  MatrixValueList::create(made.list);
  // A list with a single value stands for a vector, which picks the form of the product. Two
  // single-value lists match neither this case nor the next and fail the check in the last.
  if (na == 1 && nb >= 2) {
    made.list->append(buildVectorTimesMatrix(position, a.getAt(0), b, wb, location));
    made.width = wa;
  } else if (na >= 2 && nb == 1) {
    checkInternal(na <= 4);
    IrVectorType* scalar = vectorTypeOf(a, 1);
    // One dot product per row of a, as wide as those rows. Three rows of four components give
    // three DOT4s, whose one-component results a SHUF then gathers into a single three-component
    // vector.
    const IrOpcode dot = dotOpcodeFor(wa);
    ShufComponent components[4];
    for (std::uint32_t i = 0; i < na; ++i)
      components[i] = {makeBinary(position, dot, scalar, a.getAt(i), b.getAt(0), location), 0};
    made.list->append(
        IrShufInstruction::createFromComponents(position, vectorTypeOf(b, na), components,
                                                location));
    made.width = wb;
  } else {
    // Each row of a needs one component per row of b, hence nb == wa. Two rows of three times
    // three rows of four give two rows of four, each from three splats, three MULs and two ADDs.
    checkInternal(na >= 2 && nb >= 2 && nb == wa);
    for (std::uint32_t i = 0; i < na; ++i)
      made.list->append(buildVectorTimesMatrix(position, a.getAt(i), b, wb, location));
    made.width = wb;
  }
  return made;
}

void createRewriteMatrixOpsPass(PassRef& out) { out = PassRef(makeObject<RewriteMatrixOpsPass>()); }

}  // namespace vorna

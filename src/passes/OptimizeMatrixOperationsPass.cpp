// The pass "optimize matrix operations".
#include "passes/OptimizeMatrixOperationsPass.h"

#include "analysis/AnalysisAccess.h"
#include "analysis/MatrixOpsAnalysis.h"
#include "ir/IrBasicBlock.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Reshapes the matrix expression graphs of one block, root by root, before they are turned back
// into instructions. The two transposition folds edit products in place through setFactors, and
// regroupUniformFactors then flattens each product chain it meets and builds a new one that takes
// over the old one's uses. The folds run first, so the chains are flattened with the
// transpositions already gone from matrix-vector products. The set of protected values is filled
// before the blocks are walked and decides which roots are skipped whole.
bool isProduct(const MatrixOpNode* node) {
  return node != nullptr && node->isBinaryNode() &&
         node->getOperation() == MATRIX_OPERATION_PRODUCT;
}

bool isTransposition(const MatrixOpNode* node) {
  return node != nullptr && node->isUnaryNode() &&
         node->getOperation() == MATRIX_OPERATION_TRANSPOSE;
}

// Recurses into every input of the node, in slot order.
template <typename Rewrite>
void rewriteInputs(const MatrixOpNodeRef& node, Rewrite rewrite) {
  // The local reference keeps the input alive while the rewrite runs, since regrouping may put
  // another node into the slot it came from.
  for (std::uint32_t slot = 0; slot < node->getInputCount(); ++slot) {
    MatrixOpNodeRef input(node->getInputNode(slot));
    if (input) rewrite(input);
  }
}

// Makes the product take (left, its width) and (right, its width), clearing both slots
// first so that a node moving from one slot to the other is never held twice.
void setFactors(MatrixOpNode& product, const MatrixOpNodeRef& left, const MatrixOpNodeRef& right) {
  // Both widths are checked before a slot is touched. The caller must hold references to both
  // factors, because clearing the slots may drop the product's own.
  checkInternal(left->getWidth() != 0 && right->getWidth() != 0);
  product.setInput(0, nullptr, 0);
  product.setInput(1, nullptr, 0);
  product.setInput(0, left.get(), left->getWidth());
  product.setInput(1, right.get(), right->getWidth());
}

}  // namespace

OptimizeMatrixOperationsPass::OptimizeMatrixOperationsPass()
    : BasicBlockPass("optimize matrix operations") {}

void OptimizeMatrixOperationsPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.addRequired(MatrixOpsAnalysis::ID);
  usage.addPreserved(MatrixOpsAnalysis::ID);
}

bool OptimizeMatrixOperationsPass::doInitialization(IrFunction& function) {
  collectInvariantOutputValues(&function, protectedValues_);
  return true;
}

bool OptimizeMatrixOperationsPass::doFinalization(IrModule&) {
  protectedValues_.clear();
  return true;
}

bool OptimizeMatrixOperationsPass::runOnBasicBlock(IrBasicBlock& block) {
  auto& analysis = getRequiredAnalysis<MatrixOpsAnalysis>(*this);
  MatrixOpBlockInfoRef info;
  analysis.getBlockInfo(info, block);
  // The rewrites may replace nodes under a root, never a root itself.
  const Vector<MatrixOpNodeRef> roots = info->getRoots();
  for (const MatrixOpNodeRef& root : roots) {
    // A single protected value in the list is enough to keep the whole root as it is, even if its
    // other values could be reshaped.
    bool leftAlone = false;
    if (root->isListNode())
      for (IrValue* value : root->getValueList().getValues())
        if (protectedValues_.count(value) != 0) leftAlone = true;
    if (leftAlone) continue;
    // The right fold can finish what the left one starts: transposition(transposition(N)) times v
    // becomes v times transposition(N) here, and N times v in the next call.
    foldTransposeOnLeft(root);
    foldTransposeOnRight(root);
    regroupUniformFactors(root);
  }
  return true;
}

void OptimizeMatrixOperationsPass::foldTransposeOnLeft(const MatrixOpNodeRef& node) {
  if (isProduct(node.get())) {
    MatrixOpNodeRef left(node->getInputNode(0));
    MatrixOpNodeRef right(node->getInputNode(1));
    // The swap holds only between a matrix and a vector, which can be read as a row or as a
    // column. With two matrices, transposition(A) times B is not B times A, so exactly one factor
    // must be a single vector.
    if (!left->isSingleVector() && right->isSingleVector() && isTransposition(left.get())) {
      MatrixOpNodeRef matrix(left->getInputNode(0));
      setFactors(*node, right, matrix);
    }
  }
  // Recursing after the fold visits the new factors, including the matrix that was under the
  // transposition.
  rewriteInputs(node, foldTransposeOnLeft);
}

void OptimizeMatrixOperationsPass::foldTransposeOnRight(const MatrixOpNodeRef& node) {
  if (isProduct(node.get())) {
    MatrixOpNodeRef left(node->getInputNode(0));
    MatrixOpNodeRef right(node->getInputNode(1));
    // This mirrors the left fold: the vector must be the left factor and the transposition the
    // right one.
    if (left->isSingleVector() && !right->isSingleVector() && isTransposition(right.get())) {
      MatrixOpNodeRef matrix(right->getInputNode(0));
      setFactors(*node, matrix, left);
    }
  }
  rewriteInputs(node, foldTransposeOnRight);
}

void OptimizeMatrixOperationsPass::regroupUniformFactors(const MatrixOpNodeRef& node) {
  if (node->isListNode()) {
    rewriteInputs(node, regroupUniformFactors);
    return;
  }
  // The walk ends at a leaf or a unary node, so products under a remaining transposition keep
  // their grouping.
  if (node->isLeafNode() || node->isUnaryNode()) return;
  if (!isProduct(node.get())) {
    rewriteInputs(node, regroupUniformFactors);
    return;
  }

  // With C1, C2 and C3 read from constant buffers and v and T not, the factors v, C1, C2, T, C3
  // are grouped as v, (C1 C2), T, C3 and rebuilt as ((v (C1 C2)) T) C3. The order of the factors
  // never changes, only the brackets, as matrix products do not commute.
  Vector<MatrixOpNodeRef> factors;
  flattenProduct(*node, factors);
  // A chain of matrices applied to a vector is already evaluated right to left, vector by
  // vector: nothing to gain.
  if (!factors.front()->isSingleVector() && factors.back()->isSingleVector()) return;

  Vector<MatrixOpNodeRef> grouped;
  IrInstruction* anchor = node->getPosition();
  for (std::size_t i = 0; i < factors.size();) {
    if (!factors[i]->isFromConstantBuffers()) {
      grouped.push_back(factors[i++]);
      continue;
    }
    // The run extends over every neighbouring constant-buffer factor. A run of one comes back from
    // buildProductChain as the factor itself, without a new product.
    std::size_t end = i + 1;
    while (end < factors.size() && factors[end]->isFromConstantBuffers()) ++end;
    MatrixOpNodeRef run = buildProductChain(&factors[i], factors.data() + end, anchor);
    checkInternal(static_cast<bool>(run));
    grouped.push_back(run);
    i = end;
  }
  MatrixOpNodeRef chain =
      buildProductChain(grouped.data(), grouped.data() + grouped.size(), anchor);
  checkInternal(static_cast<bool>(chain));
  // Users of the old product now take the new chain; the caller's reference keeps the old node
  // valid until this call returns.
  node->replaceAllUsesWith(chain.get());
}

void OptimizeMatrixOperationsPass::flattenProduct(MatrixOpNode& node,
                                                  Vector<MatrixOpNodeRef>& factors) {
  // Slots are visited left to right, so (A B) C and A (B C) both give A, B, C. Each slot adds at
  // least one factor, which is why the caller may read the front and the back.
  for (std::uint32_t slot = 0; slot < node.getInputCount(); ++slot) {
    MatrixOpNode* input = node.getInputNode(slot);
    const std::uint32_t width = node.getInputWidth(slot);
    checkInternal(input != nullptr && width != 0 && input->getWidth() != 0);
    bool flatten = false;
    if (isProduct(input) && width == input->getWidth()) {
      Vector<MatrixOpNode*> lists;
      collectListUsers(*input, lists);
      // Exactly one path to one LIST means that nothing else needs the sub-product. Flattening a
      // shared one would have its multiplication done again for each user.
      flatten = lists.size() == 1;
    }
    if (flatten)
      flattenProduct(*input, factors);
    else
      factors.emplace_back(input);
  }
}

void OptimizeMatrixOperationsPass::collectListUsers(MatrixOpNode& node,
                                                    Vector<MatrixOpNode*>& lists) {
  if (node.isListNode()) {
    lists.push_back(&node);
    return;
  }
  // Two users that lead to the same LIST add it twice, so a sub-product used twice within one
  // graph is also kept whole.
  for (MatrixOpNode* user : node.getUsers()) collectListUsers(*user, lists);
}

MatrixOpNodeRef OptimizeMatrixOperationsPass::buildProductChain(const MatrixOpNodeRef* first,
                                                                const MatrixOpNodeRef* end,
                                                                IrInstruction* anchor) {
  if (first == end) return nullptr;
  // For A, B and C of widths 4, 4 and 3 this builds A B with width 4, then (A B) C with width 3: a
  // product takes the width of its right factor. Each product carries the location of the first
  // factor.
  MatrixOpNodeRef chain = *first;
  const SourceLocation location = chain->getLocation();
  for (const MatrixOpNodeRef* factor = first + 1; factor != end; ++factor) {
    checkInternal(chain->getWidth() != 0 && (*factor)->getWidth() != 0);
    MatrixOpNodeRef product;
    MatrixOpNode::createBinary(product, MATRIX_OPERATION_PRODUCT, anchor, location);
    product->setInput(0, chain.get(), chain->getWidth());
    product->setInput(1, factor->get(), (*factor)->getWidth());
    product->setWidth((*factor)->getWidth());
    chain = product;
  }
  return chain;
}

void createOptimizeMatrixOperationsPass(PassRef& out) {
  out = PassRef(makeObject<OptimizeMatrixOperationsPass>());
}

}  // namespace vorna

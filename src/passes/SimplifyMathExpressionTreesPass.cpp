// The pass "simplify math expression trees".
#include "passes/SimplifyMathExpressionTreesPass.h"

#include <algorithm>

#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/StableSort.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Fixed-point arithmetic saturates at every operation (at -2 and 2): regrouped or
// distributed it gives other results, also for finite values, so it keeps its shape.
bool isFixedPoint(const IrValue* value) {
  const auto* type = dyn_cast<IrVectorType>(value->getType());
  return type != nullptr && type->getScalarKind() == IrScalarKind::FX10;
}

// The node phase works on these three operations alone; the tree phase also takes other
// commutative ones, such as MIN and AND.
bool isArithmeticNode(const IrValue* value) {
  const auto* instruction = dyn_cast<IrInstruction>(value);
  if (instruction == nullptr || isFixedPoint(instruction)) return false;
  const IrOpcode opcode = instruction->getOpcode();
  return opcode == IrOpcode::ADD || opcode == IrOpcode::SUB || opcode == IrOpcode::MUL;
}

// A value without uses passes too. The test guards rewrites that take an operand apart, since
// another user would still need the operand whole.
bool isSingleUse(const IrValue* value) { return value->getUseCount() <= 1; }

bool hasOpcode(const IrValue* value, IrOpcode opcode) {
  const auto* instruction = dyn_cast<IrInstruction>(value);
  return instruction != nullptr && instruction->getOpcode() == opcode;
}

// The caller answers for the operation being commutative. The counter is raised because a swap
// changes what simplifyNode may have recorded as settled.
void swapOperands(IrInstruction* instruction, std::uint64_t& editCount) {
  ++editCount;
  IrValue* first = instruction->getOperand(0);
  IrValue* second = instruction->getOperand(1);
  instruction->setOperand(0, second);
  instruction->setOperand(1, first);
}

// Non-constants first, then by ascending value id within each class.
bool compareTreeLeaves(const IrValue* a, const IrValue* b) {
  const bool constantA = a->isVectorConstant();
  const bool constantB = b->isVectorConstant();
  // If the classes differ, b being the constant means that a goes first. Constants thus gather at
  // the tail, where sortAndFoldLeaves takes them off.
  if (constantA != constantB) return constantB;
  return a->getId() < b->getId();
}

// One inverse cancels one occurrence of its operand; an empty result is the identity of
// the operation, converted from an integer splat to the root's type.
void cancelInverseLeaves(IrInstruction* root, OperandLeafList& leaves, IrOpcode inverse,
                         std::int32_t identity) {
  // Marks keep a leaf from being cancelled twice. With the leaves x, NEG(x), NEG(NEG(x)), the
  // first NEG takes x; the outer one then finds its operand marked and stays, which is still the
  // right sum.
  InlineVector<std::uint8_t, 16> marked;
  for (std::size_t i = 0; i < leaves.size(); ++i) marked.push_back(0);
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    if (marked[i] != 0 || !hasOpcode(leaves[i], inverse)) continue;
    const IrValue* operand = cast<IrInstruction>(leaves[i])->getOperand(0);
    for (std::size_t j = 0; j < leaves.size(); ++j) {
      if (marked[j] == 0 && j != i && leaves[j] == operand) {
        marked[i] = 1;
        marked[j] = 1;
        break;
      }
    }
  }
  // The survivors are moved down in place, in their old order; kept never passes i, so no unread
  // leaf is overwritten.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < leaves.size(); ++i)
    if (marked[i] == 0) leaves[kept++] = leaves[i];
  leaves.resize(kept);
  // The chain builder needs a leaf to return. The sum x + NEG(x) has none left and gets 0; the
  // product x × RCP(x) gets 1.
  if (!leaves.empty()) return;
  const auto* type = dyn_cast<IrVectorType>(root->getType());
  checkInternal(type != nullptr);
  // Nothing converts to bool; a bool identity is a constant of its own.
  if (type->getScalarKind() == IrScalarKind::BOOL) {
    leaves.push_back(IrVectorConstant::getOfTypeFromInt(root->getType(), identity));
    return;
  }
  IntegerConstant component;
  component.initSigned(32, static_cast<std::uint32_t>(identity));
  IrConvInstruction* conv =
      IrConvInstruction::createBefore(root, root->getType(), root->getLocation());
  conv->setOperand(0, IrIntVectorConstant::getSplat(component, type->getComponentCount()));
  leaves.push_back(conv);
}

void cancelNegatedLeaves(IrInstruction* root, OperandLeafList& leaves) {
  cancelInverseLeaves(root, leaves, IrOpcode::NEG, 0);
}

void cancelReciprocalLeaves(IrInstruction* root, OperandLeafList& leaves) {
  cancelInverseLeaves(root, leaves, IrOpcode::RCP, 1);
}

// x + x + x becomes x × 3; a pair stays a pair.
void combineRepeatedTerms(IrInstruction* root, OperandLeafList& leaves) {
  // Leaves are counted by value id, so the result does not depend on where the repeated terms
  // stand in the list.
  Map<std::uint32_t, std::pair<IrValue*, std::uint32_t>> counts;
  for (IrValue* leaf : leaves) {
    auto& entry = counts[leaf->getId()];
    entry.first = leaf;
    ++entry.second;
  }
  for (const auto& [id, entry] : counts) {
    (void)id;
    auto [value, count] = entry;
    // A bool constant holds one bit, so no bool factor counts the terms.
    const auto* type = dyn_cast<IrVectorType>(value->getType());
    if (count < 3 || (type != nullptr && type->getScalarKind() == IrScalarKind::BOOL)) continue;
    // All occurrences go at once and one product is added at the end: x, x, x, y becomes y, x × 3.
    // The list is no longer sorted after this.
    leaves.resize(static_cast<std::size_t>(std::remove(leaves.begin(), leaves.end(), value) -
                                           leaves.begin()));
    IrInstruction* product = IrBinaryInstruction::createBefore(root, IrOpcode::MUL,
                                                               value->getType(), root->getLocation());
    product->setOperand(0, value);
    product->setOperand(1, IrVectorConstant::getOfTypeFromInt(value->getType(),
                                                              static_cast<std::int32_t>(count)));
    leaves.push_back(product);
  }
}

// The distinct factors of a product, through the single-use MULs of the block.
void collectProductFactors(const IrBasicBlock* block, IrValue* product, IrValueSet& factors) {
  InlineVector<IrValue*, 16> stack;
  stack.push_back(product);
  while (!stack.empty()) {
    IrValue* value = stack.back();
    stack.pop_back();
    const auto* instruction = dyn_cast<IrInstruction>(value);
    // A MUL with other users, or one in another block, is not opened and counts as a single factor
    // itself.
    if (instruction != nullptr && instruction->getOpcode() == IrOpcode::MUL &&
        instruction->getBlock() == block && instruction->getUseCount() == 1) {
      stack.push_back(instruction->getOperand(1));
      stack.push_back(instruction->getOperand(0));
      continue;
    }
    // The set holds a factor once however often it occurs: x × x × y gives x and y. The counts in
    // factorCommonFactors are therefore numbers of terms, not of occurrences.
    factors.insert(value);
  }
}

}  // namespace

void createSimplifyMathExpressionTreesPass(PassRef& out) {
  out = PassRef(makeObject<SimplifyMathExpressionTreesPass>());
}

SimplifyMathExpressionTreesPass::SimplifyMathExpressionTreesPass()
    : FunctionPass("simplify math expression trees") {}

// The pass rewrites instructions inside their blocks and leaves blocks and edges as they are.
void SimplifyMathExpressionTreesPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.setPreservesAll();
}

// For an instruction without uses. The raised edit count makes the records in unchangedAt_ out of
// date, and the memo is cleared of the instruction while it still exists.
void SimplifyMathExpressionTreesPass::deleteInstruction(IrInstruction* instruction) {
  ++editCount_;
  eraseValueAndUsersFromSet(evaluationMemo_, instruction);
  instruction->eraseFromBlock();
}

// The replacement must differ from the instruction, which is erased at the end; both callers that
// could pass the same value test for this.
void SimplifyMathExpressionTreesPass::replaceInstruction(IrInstruction* instruction,
                                                         IrValue* replacement) {
  ++editCount_;
  // Forgotten while the users are still reachable from the instruction.
  eraseValueAndUsersFromSet(evaluationMemo_, instruction);
  instruction->replaceAllUsesWith(replacement);
  instruction->eraseFromBlock();
}

// Nodes are simplified first, then dead instructions are swept, and the trees are rebuilt last.
// The sweep cannot be left out: the node phase leaves unused instructions behind, and their
// operands would look shared to the tree phase, which goes by use counts.
bool SimplifyMathExpressionTreesPass::runOnFunction(IrFunction& function) {
  collectInvariantOutputValues(&function, protectedValues_);
  for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext())
    simplifyNodesInBlock(block);
  // Going backwards deletes a user before its operands are looked at, so a whole chain of dead
  // instructions in a block falls in one sweep.
  for (IrBasicBlock* block = function.getLastBlock(); block != nullptr;
       block = block->getPrevious()) {
    IrInstruction* previous = nullptr;
    for (IrInstruction* instruction = block->getLastInstruction(); instruction != nullptr;
         instruction = previous) {
      previous = instruction->getPrevious();
      if (!instruction->hasUses() && !instruction->isTerminator() &&
          !instruction->hasSideEffects())
        deleteInstruction(instruction);
    }
  }
  for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext())
    simplifyTreesInBlock(block);
  return true;
}

void SimplifyMathExpressionTreesPass::simplifyNodesInBlock(IrBasicBlock* block) {
  // The answers of the constant-expression memo are part of what a node's simplification
  // saw, and that memo lives for one block.
  ConstantExpressionMemo memo;
  // The records rest on answers of the memo of the previous block, so they are dropped together
  // with it.
  unchangedAt_.clear();
  IrInstruction* next = nullptr;
  for (IrInstruction* instruction = block->getFirstInstruction(); instruction != nullptr;
       instruction = next) {
    next = instruction->getNext();
    // Unused nodes are left to the sweep in runOnFunction, and protected ones keep their form.
    if (!isArithmeticNode(instruction) || !instruction->hasUses() || isProtected(instruction))
      continue;
    IrValue* result = simplifyNode(instruction, memo);
    if (result != instruction) replaceInstruction(instruction, result);
  }
}

// Keeps a node from being worked through again while nothing has changed. A node is visited on its
// own and again as an operand of its user, and without the record each visit would descend through
// all the single-use operands below it.
IrValue* SimplifyMathExpressionTreesPass::simplifyNode(IrInstruction* instruction,
                                                       ConstantExpressionMemo& memo) {
  auto unchanged = unchangedAt_.find(instruction->getId());
  // If node 7 was left alone at edit count 12, it is skipped for as long as the count is 12; any
  // edit, even elsewhere, makes it eligible again.
  if (unchanged != unchangedAt_.end() && unchanged->second == editCount_) return instruction;
  const std::uint64_t editsBefore = editCount_;
  IrValue* result = simplifyNodeOnce(instruction, memo);
  // Both tests are needed: a node can come back as itself after its operands were swapped or
  // replaced, and such a node is not settled yet.
  if (result == instruction && editCount_ == editsBefore)
    unchangedAt_[instruction->getId()] = editCount_;
  return result;
}

// Returns the value that should stand for the instruction, or the instruction itself if it stays.
// The caller does the replacing and erasing. Operands are simplified first, so the patterns below
// see them in their final form, with a constant moved to operand 0.
IrValue* SimplifyMathExpressionTreesPass::simplifyNodeOnce(IrInstruction* instruction,
                                                           ConstantExpressionMemo& memo) {
  if (IrVectorConstant* constant = foldToConstant(evaluationMemo_, instruction, false))
    return constant;
  if (!isArithmeticNode(instruction)) return instruction;
  IrInstruction* node = instruction;
  for (std::uint32_t i = 0; i < 2; ++i) {
    IrValue* operand = node->getOperand(i);
    // A shared operand is left alone here, because its other users rely on it too.
    if (!isArithmeticNode(operand) || !isSingleUse(operand)) continue;
    IrValue* simplified = simplifyNode(cast<IrInstruction>(operand), memo);
    if (simplified == operand) continue;
    ++editCount_;
    node->setOperand(i, simplified);
  }
  // For commutative operations the constant goes to operand 0, which is where the regrouping below
  // looks for it in a nested node.
  if (node->getOperand(1)->isVectorConstant() && node->isCommutative())
    swapOperands(node, editCount_);
  // x − 3 becomes −3 + x. As an ADD it is commutative and can take part in the regrouping that
  // follows.
  if (node->getOpcode() == IrOpcode::SUB && node->getOperand(1)->isVectorConstant()) {
    ++editCount_;
    IrInstruction* sum = IrBinaryInstruction::createBefore(node, IrOpcode::ADD, node->getType(),
                                                           node->getLocation());
    sum->setOperand(0, negateConstant(node, node->getOperand(1), node->getType()));
    sum->setOperand(1, node->getOperand(0));
    // The memo must forget the users while they can still be found through the node. The old SUB
    // stays in the block without uses; the caller erases it, or the sweep does.
    eraseValueAndUsersFromSet(evaluationMemo_, node);
    node->replaceAllUsesWith(sum);
    node = sum;
  }
  // Brings a nested node of the same operation to operand 0. For 2 + (3 + y) this gives (3 + y) +
  // 2, the form that the next step turns into 5 + y.
  if (hasOpcode(node->getOperand(1), node->getOpcode()) && node->isCommutative())
    swapOperands(node, editCount_);
  // OP(OP(c1, y), c2) becomes OP(c1 OP c2, y).
  if (node->isCommutative() && hasOpcode(node->getOperand(0), node->getOpcode()) &&
      isSingleUse(node->getOperand(0)) && node->getOperand(1)->isVectorConstant()) {
    auto* nested = cast<IrInstruction>(node->getOperand(0));
    if (nested->getOperand(0)->isVectorConstant()) {
      // Only where c1 OP c2 is a constant of the type: a count of bools is none.
      IrInstruction* scratch = IrBinaryInstruction::createBefore(
          node, node->getOpcode(), node->getType(), node->getLocation());
      // The scratch instruction exists just to have c1 OP c2 evaluated. It gets no uses and is
      // removed before the node is changed.
      scratch->setOperand(0, nested->getOperand(0));
      scratch->setOperand(1, node->getOperand(1));
      IrVectorConstant* folded = foldToConstant(evaluationMemo_, scratch, false);
      eraseValueAndUsersFromSet(evaluationMemo_, scratch);
      scratch->eraseFromBlock();
      if (folded != nullptr) {
        ++editCount_;
        // The nested node loses its only user here but remains in the block until the sweep, so
        // its operands can still be read.
        node->setOperand(1, nested->getOperand(1));
        node->setOperand(0, folded);
      }
    }
  }
  // A sum in operand 0 is moved to operand 1, so that distribution has to handle one side only.
  if (node->getOpcode() == IrOpcode::MUL) {
    IrValue* first = node->getOperand(0);
    if ((hasOpcode(first, IrOpcode::ADD) || hasOpcode(first, IrOpcode::SUB)) && isSingleUse(first))
      swapOperands(node, editCount_);
    IrValue* second = node->getOperand(1);
    if ((hasOpcode(second, IrOpcode::ADD) || hasOpcode(second, IrOpcode::SUB)) &&
        isSingleUse(second)) {
      auto* sum = cast<IrInstruction>(second);
      IrValue* p = sum->getOperand(0);
      IrValue* q = sum->getOperand(1);
      // a × (P ± Q) becomes a × P ± a × Q when exactly one term is a constant expression.
      if (isConstantExpression(p, memo) != isConstantExpression(q, memo)) {
        // 2 × (3 + x) becomes 6 + 2 × x: the left product folds to 6 and the right one stays. With
        // no constant term, distributing would only add a multiplication.
        ++editCount_;
        IrValue* factor = node->getOperand(0);
        IrInstruction* left = IrBinaryInstruction::createBefore(node, IrOpcode::MUL,
                                                                node->getType(), node->getLocation());
        left->setOperand(0, factor);
        left->setOperand(1, p);
        IrInstruction* right = IrBinaryInstruction::createBefore(
            node, IrOpcode::MUL, node->getType(), node->getLocation());
        right->setOperand(0, factor);
        right->setOperand(1, q);
        IrInstruction* distributed = IrBinaryInstruction::createBefore(
            node, sum->getOpcode(), node->getType(), node->getLocation());
        // A product that folds is not used by the new sum; its instruction is left for the sweep.
        IrVectorConstant* leftFolded = foldToConstant(evaluationMemo_, left, false);
        IrVectorConstant* rightFolded = foldToConstant(evaluationMemo_, right, false);
        distributed->setOperand(0, leftFolded != nullptr ? static_cast<IrValue*>(leftFolded) : left);
        distributed->setOperand(1,
                                rightFolded != nullptr ? static_cast<IrValue*>(rightFolded) : right);
        return distributed;
      }
    }
  }
  return node;
}

// Computes 0 − c in the given type. If that does not fold to a constant, the SUB itself is
// returned, which is why it is placed ahead of the position where the result is needed.
IrValue* SimplifyMathExpressionTreesPass::negateConstant(IrInstruction* position,
                                                         IrValue* constant, IrType* type) {
  checkInternal(type != nullptr);
  IrInstruction* negation =
      IrBinaryInstruction::createBefore(position, IrOpcode::SUB, type, constant->getLocation());
  negation->setOperand(0, IrVectorConstant::getSpecialOfType(type, SpecialConstant::ZERO));
  negation->setOperand(1, constant);
  if (IrVectorConstant* folded = foldToConstant(evaluationMemo_, negation, false)) return folded;
  return negation;
}

void SimplifyMathExpressionTreesPass::simplifyTreesInBlock(IrBasicBlock* block) {
  IrInstruction* next = nullptr;
  for (IrInstruction* instruction = block->getFirstInstruction(); instruction != nullptr;
       instruction = next) {
    next = instruction->getNext();
    if (!instruction->isBinaryInstruction()) continue;
    // Unused instructions go first, because the tests below read the first use without checking
    // that there is one.
    if (!instruction->hasUses()) {
      deleteInstruction(instruction);
      continue;
    }
    // x − y as x + (−y), so that the difference joins the sum around it. A SUB feeding an
    // invariant output keeps its form like every other value there.
    if (instruction->getOpcode() == IrOpcode::SUB && !isProtected(instruction) &&
        !isFixedPoint(instruction) &&
        (hasOpcode(instruction->getFirstUse()->getUser(), IrOpcode::ADD) ||
         hasOpcode(instruction->getOperand(0), IrOpcode::ADD) ||
         hasOpcode(instruction->getOperand(1), IrOpcode::ADD))) {
      // The new instructions are placed before the current one, and the next one has been read
      // already, so the loop does not meet them again. The sum takes over as the current
      // instruction and is treated as a tree root below.
      IrInstruction* negation = IrUnaryInstruction::createBefore(
          instruction, IrOpcode::NEG, instruction->getType(), instruction->getLocation());
      negation->setOperand(0, instruction->getOperand(1));
      IrInstruction* sum = IrBinaryInstruction::createBefore(
          instruction, IrOpcode::ADD, instruction->getType(), instruction->getLocation());
      sum->setOperand(0, instruction->getOperand(0));
      sum->setOperand(1, negation);
      instruction->replaceAllUsesWith(sum);
      instruction->eraseFromBlock();
      instruction = sum;
    }
    if (!instruction->isCommutative() || isProtected(instruction) || isFixedPoint(instruction))
      continue;
    // An inner node is left to the root above it. In ((a + b) + c) + d the first two ADDs have one
    // user each, an ADD of the same block, so the tree is rebuilt once, from the last ADD.
    if (instruction->getUseCount() == 1) {
      const IrInstruction* user = instruction->getFirstUse()->getUser();
      if (user->getOpcode() == instruction->getOpcode() && user->getBlock() == block) continue;
    }
    simplifyTree(instruction);
  }
}

// Flattens the tree under the root into a list of leaves, simplifies the list, and builds a new
// chain from what is left. The new instructions stand before the root, which is replaced at the
// end.
void SimplifyMathExpressionTreesPass::simplifyTree(IrInstruction* root) {
  OperandLeafList leaves;
  collectOperandTree(root, leaves, false);
  sortAndFoldLeaves(root, leaves);
  switch (root->getOpcode()) {
  case IrOpcode::MUL:
    cancelReciprocalLeaves(root, leaves);
    break;
  case IrOpcode::ADD:
    // Cancelling comes before counting: x + x + x + NEG(x) leaves the pair x + x, where the other
    // order would have made x × 3 and found nothing to cancel.
    cancelNegatedLeaves(root, leaves);
    combineRepeatedTerms(root, leaves);
    factorCommonFactors(root, leaves);
    break;
  case IrOpcode::AND:
  case IrOpcode::OR:
  case IrOpcode::MIN:
  case IrOpcode::MAX:
    // These operations give x for x OP x, so repeats can go. Removing only neighbours is enough,
    // because sorting by id has put equal leaves side by side.
    leaves.resize(
        static_cast<std::size_t>(std::unique(leaves.begin(), leaves.end()) - leaves.begin()));
    break;
  default:
    break;
  }
  // Replacing the root by itself would erase an instruction that is still in use, hence the test.
  IrValue* chain = buildBinaryChain(root, root->getOpcode(), root->getType(), leaves);
  if (chain != root) replaceInstruction(root, chain);
}

void SimplifyMathExpressionTreesPass::sortAndFoldLeaves(IrInstruction* root,
                                                        OperandLeafList& leaves) {
  stableSort(leaves.begin(), leaves.end(), compareTreeLeaves);
  std::size_t constants = 0;
  // The count stops before leaf 0, so a list of two or more leaves still has at least two after
  // folding, and dropping an identity below cannot empty it.
  for (std::size_t i = leaves.size(); i-- > 1 && leaves[i]->isVectorConstant();) ++constants;
  if (constants >= 2) {
    IrInstruction* scratch = IrBinaryInstruction::createBefore(
        root, root->getOpcode(), root->getType(), root->getLocation());
    // Folds from the tail, one pair per step. For x, 2, 3, 4 under ADD, 3 and 4 give 7, then 2 and
    // 7 give 9, and the list is x, 9.
    for (std::size_t step = 0; step + 1 < constants; ++step) {
      scratch->setOperand(0, leaves[leaves.size() - 2]);
      scratch->setOperand(1, leaves[leaves.size() - 1]);
      IrVectorConstant* folded = foldToConstant(evaluationMemo_, scratch, false);
      // The scratch instruction is used again with other operands, so the answer remembered for
      // the previous pair must go.
      eraseValueAndUsersFromSet(evaluationMemo_, scratch);
      // A count of bools is no bool constant: the rest stay terms of the chain.
      if (folded == nullptr) break;
      leaves.pop_back();
      leaves.back() = folded;
    }
    deleteInstruction(scratch);
  }
  const auto* last = dyn_cast<IrVectorConstant>(leaves.back());
  if (last == nullptr) return;
  // The folded constant may turn out to be neutral: x + 0 and x × 1 lose it. A zero factor instead
  // replaces the whole product.
  if (root->getOpcode() == IrOpcode::ADD && last->allComponentsAre(SpecialConstant::ZERO)) {
    leaves.pop_back();
  } else if (root->getOpcode() == IrOpcode::MUL) {
    if (last->allComponentsAre(SpecialConstant::ZERO)) {
      IrValue* zero = leaves.back();
      leaves.clear();
      leaves.push_back(zero);
    } else if (last->allComponentsAre(SpecialConstant::ONE)) {
      leaves.pop_back();
    }
  }
}

// Takes out the factor shared by the most terms: x × a + x × b + y becomes y + x × (a + b).
// Further factors are found by running simplifyTree on the inner sum.
void SimplifyMathExpressionTreesPass::factorCommonFactors(IrInstruction* root,
                                                          OperandLeafList& leaves) {
  Map<std::uint32_t, std::pair<IrValue*, std::uint32_t>> counts;
  for (IrValue* leaf : leaves) {
    // A product with other users is not counted, since it would have to be kept anyway. A new x ×
    // 3 from combineRepeatedTerms has no use yet and is not counted either, but removeFactor
    // accepts it and can still take x out of it.
    if (!hasOpcode(leaf, IrOpcode::MUL) || leaf->getUseCount() != 1) continue;
    IrValueSet factors;
    collectProductFactors(root->getBlock(), leaf, factors);
    for (IrValue* factor : factors) {
      auto& entry = counts[factor->getId()];
      entry.first = factor;
      ++entry.second;
    }
  }
  IrValue* common = nullptr;
  std::uint32_t best = 0;
  // Ascending ids, so that the first of equal counts wins.
  for (const auto& [id, entry] : counts) {
    (void)id;
    if (entry.second > best) {
      best = entry.second;
      common = entry.first;
    }
  }
  // A factor found in one term alone gains nothing.
  if (best < 2) return;

  OperandLeafList products;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    IrValue* product = nullptr;
    // Each leaf that gives up the factor moves to products as its remainder; the others stay in
    // the list in their old order.
    if (auto* leaf = dyn_cast<IrInstruction>(leaves[i])) product = removeFactor(leaf, common);
    if (product != nullptr) {
      products.push_back(product);
    } else {
      leaves[kept++] = leaves[i];
    }
  }
  leaves.resize(kept);
  // The count and the removal walk the products separately and must agree: at least two terms were
  // counted, so at least two have to lose the factor. The cast to an instruction at the end relies
  // on this, as the sum is then an ADD.
  checkInternal(products.size() >= 2);
  IrValue* sum = products[0];
  for (std::size_t i = 1; i < products.size(); ++i) {
    IrInstruction* add = IrBinaryInstruction::createBefore(root, IrOpcode::ADD, root->getType(),
                                                           products[i]->getLocation());
    add->setOperand(0, sum);
    add->setOperand(1, products[i]);
    sum = add;
  }
  IrInstruction* factored = IrBinaryInstruction::createBefore(root, IrOpcode::MUL, root->getType(),
                                                              common->getLocation());
  factored->setOperand(0, common);
  factored->setOperand(1, sum);
  leaves.push_back(factored);
  // This has to follow the creation of the factored product: simplifyTree replaces the sum through
  // its uses, and the product is the one user that must receive the new chain.
  simplifyTree(cast<IrInstruction>(sum));
}

// Returns the product without one occurrence of the factor, or null if the leaf has to stay a
// separate term. A product with several users is refused, because the others need it whole.
IrValue* SimplifyMathExpressionTreesPass::removeFactor(IrInstruction* product, IrValue* factor) {
  if (product == factor || product->getOpcode() != IrOpcode::MUL || product->getUseCount() > 1)
    return nullptr;
  OperandLeafList leaves;
  collectOperandTree(product, leaves, false);
  auto found = std::find(leaves.begin(), leaves.end(), factor);
  if (found == leaves.end()) return nullptr;
  // Closes the gap by moving the later factors down by one. Only the first match goes: x × x × y
  // without x is x × y.
  std::copy(found + 1, leaves.end(), found);
  leaves.pop_back();
  return buildBinaryChain(product, IrOpcode::MUL, product->getType(), leaves);
}

}  // namespace vorna

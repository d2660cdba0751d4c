// "convert dot products": terms of a scalar sum are grouped by the pair of vectors their
// products read; a pair whose products cover lanes x and y onwards becomes one DOT.
#include "passes/ConvertDotProductsPass.h"

#include <utility>

#include "ir/ComponentTracing.h"
#include "ir/InstructionBuilders.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/Containers.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Entries of leafIndex are positions in a list that starts at 0, so a negative marker cannot
// collide with a real one.
constexpr std::int32_t EMPTY_LANE = -1;

// The vectors that products of one dot product read: the first value, and the second value
// or, when every second factor is a constant, none.
struct DotCandidate {
  IrValue* first = nullptr;
  IrValue* second = nullptr;
  ComponentRef firstLanes[4];
  ComponentRef secondLanes[4];
  // Position of each lane's product in the leaf list of convertSum, which uses it to take the
  // product out of the sum once a DOT covers it.
  std::int32_t leafIndex[4] = {EMPTY_LANE, EMPTY_LANE, EMPTY_LANE, EMPTY_LANE};
};

// Keys order by the first value's id, then the second value's id; no second value is the
// lowest.
using CandidateKey = std::pair<std::uint32_t, std::uint64_t>;

// True for a MUL of one component. A MUL whose type is not a vector type at all stops the program,
// so callers should pass only leaves of vector-typed sums.
bool isScalarProduct(const IrValue* value) {
  const auto* instruction = dyn_cast<IrInstruction>(value);
  if (instruction == nullptr || instruction->getOpcode() != IrOpcode::MUL) return false;
  const auto* type = dyn_cast<IrVectorType>(instruction->getType());
  if (type == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  return type->getComponentCount() == 1;
}

// The constant second operand of a DOT over n lanes whose second factors are constants.
IrValue* gatherConstantComponents(IrScalarKind kind, std::uint32_t n, const ComponentRef* lanes) {
  if (isFloatScalarKind(kind)) {
    FloatConstant components[4];
    for (FloatConstant& component : components) component.initZero();
    for (std::uint32_t k = 0; k < n; ++k) {
      const auto* constant = dyn_cast<IrFloatVectorConstant>(lanes[k].value);
      if (constant == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
      // The component read need not be k, because the lane is that of the first factor: v.x * 2 +
      // v.y * 3 with two one-component constants reads component 0 of each and gives (2, 3).
      components[k] = *constant->getComponent(lanes[k].component);
    }
    return IrFloatVectorConstant::get(components, n);
  }
  IntegerConstant components[4];
  for (IntegerConstant& component : components) component.initZero();
  for (std::uint32_t k = 0; k < n; ++k) {
    const auto* constant = dyn_cast<IrIntVectorConstant>(lanes[k].value);
    if (constant == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
    components[k] = *constant->getComponent(lanes[k].component);
  }
  return IrIntVectorConstant::get(components, n);
}

}  // namespace

void createConvertDotProductsPass(PassRef& out) {
  out = PassRef(makeObject<ConvertDotProductsPass>());
}

ConvertDotProductsPass::ConvertDotProductsPass() : BasicBlockPass("convert dot products") {}

bool ConvertDotProductsPass::runOnBasicBlock(IrBasicBlock& block) {
  IrInstruction* next = nullptr;
  for (IrInstruction* instruction = block.getFirstInstruction(); instruction != nullptr;
       instruction = next) {
    // Fetched before the call because convertSum may erase the instruction. A new DOT goes in
    // front of the sum, so this walk does not meet it.
    next = instruction->getNext();
    convertSum(instruction);
  }
  return true;
}

void ConvertDotProductsPass::convertSum(IrInstruction* sum) {
  if (sum->getOpcode() != IrOpcode::ADD || !sum->hasUses()) return;
  const auto* sumType = dyn_cast<IrVectorType>(sum->getType());
  if (sumType == nullptr || sumType->getComponentCount() != 1) return;
  // The sum is handled at its outermost ADD.
  if (sum->getUseCount() == 1 && sum->getFirstUse()->getUser()->getOpcode() == IrOpcode::ADD)
    return;

  OperandLeafList collected;
  collectOperandTree(sum, collected, true);
  if (collected.size() < 2) return;
  OperandLeafList leaves;
  // Products are moved to the front, so a position below productCount always names a product:
  // terms c, p0, p1 become p0, p1, c with productCount 2.
  for (IrValue* leaf : collected)
    if (isScalarProduct(leaf)) leaves.push_back(leaf);
  const std::size_t productCount = leaves.size();
  for (IrValue* leaf : collected)
    if (!isScalarProduct(leaf)) leaves.push_back(leaf);

  Map<CandidateKey, DotCandidate> candidates;
  for (std::size_t i = 0; i < productCount; ++i) {
    auto* product = cast<IrInstruction>(leaves[i]);
    ComponentRef a =
        findComponentSourceByValue(product->getOperand(0), 0, false, COMPONENT_TRACE_DEPTH_LIMIT);
    ComponentRef b =
        findComponentSourceByValue(product->getOperand(1), 0, false, COMPONENT_TRACE_DEPTH_LIMIT);
    // A product with an untraceable factor is skipped here but stays in leaves, so it survives as
    // a plain term. The same holds for the other skips below.
    if (a.value == nullptr || b.value == nullptr) continue;
    // A constant factor comes second; of two vectors, the older one first.
    if (a.value->isVectorConstant() ||
        (!b.value->isVectorConstant() && b.value->getId() < a.value->getId()))
      std::swap(a, b);
    const bool constantSecond = b.value->isVectorConstant();
    // a.x * b.y belongs to no lane of a dot product. With a constant factor the components may
    // differ, since the constant vector is assembled anew in lane order.
    if (!constantSecond && a.component != b.component) continue;
    if (a.component >= 4) continue;
    // The added 1 keeps a second value with id 0 apart from the constant case, and the 64-bit type
    // keeps that addition from wrapping. Ids 9 and 5 in either operand order give the key (5, 10).
    const CandidateKey key{a.value->getId(),
                           constantSecond ? 0 : static_cast<std::uint64_t>(b.value->getId()) + 1};
    DotCandidate& candidate = candidates[key];
    candidate.first = a.value;
    candidate.second = constantSecond ? nullptr : b.value;
    candidate.firstLanes[a.component] = a;
    candidate.secondLanes[a.component] = b;
    // A later product for the same lane replaces the earlier one, which remains an ordinary term:
    // a.x*b.x + a.x*b.x + a.y*b.y yields one DOT2 plus one a.x*b.x.
    candidate.leafIndex[a.component] = static_cast<std::int32_t>(i);
  }

  bool converted = false;
  for (auto& [key, candidate] : candidates) {
    if (candidate.leafIndex[0] == EMPTY_LANE || candidate.leafIndex[1] == EMPTY_LANE) continue;
    // Only an unbroken run from lane 0 counts. With lanes 0, 1 and 3 filled, n is 2 and the
    // product of lane 3 stays in the sum.
    const std::uint32_t n = candidate.leafIndex[2] == EMPTY_LANE   ? 2
                            : candidate.leafIndex[3] == EMPTY_LANE ? 3
                                                                   : 4;
    const IrOpcode opcode = n == 2 ? IrOpcode::DOT2 : n == 3 ? IrOpcode::DOT3 : IrOpcode::DOT4;
    IrInstruction* dot =
        IrBinaryInstruction::createBefore(sum, opcode, sum->getType(), sum->getLocation());
    dot->setOperand(0, candidate.first);
    dot->setOperand(
        1, candidate.second != nullptr
               ? candidate.second
               : gatherConstantComponents(sumType->getScalarKind(), n, candidate.secondLanes));
    // Used products are nulled rather than removed, because the remaining candidates still hold
    // positions in this list. Appending the DOT at the end keeps those positions valid too.
    for (std::uint32_t lane = 0; lane < n; ++lane)
      leaves[static_cast<std::size_t>(candidate.leafIndex[lane])] = nullptr;
    leaves.push_back(dot);
    converted = true;
  }
  if (!converted) return;

  OperandLeafList terms;
  for (IrValue* leaf : leaves)
    if (leaf != nullptr) terms.push_back(leaf);
  // For a.x*b.x + a.y*b.y + c the leaves are now null, null, c, DOT2, so the chain adds c and the
  // DOT2. The old products and inner ADDs are left in the block; only the outermost ADD is erased
  // here.
  IrValue* replacement = buildBinaryChain(sum, IrOpcode::ADD, sum->getType(), terms);
  sum->replaceAllUsesWith(replacement);
  sum->eraseFromBlock();
}

}  // namespace vorna

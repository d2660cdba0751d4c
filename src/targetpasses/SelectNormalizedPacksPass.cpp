// "select normalized packs": conversions scaled to the unit range become normalized packs.
#include "targetpasses/SelectNormalizedPacksPass.h"

#include <bit>

#include "ir/InstructionBuilders.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "passes/PassFactories.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "support/NumericConstants.h"
#include "target/GpuTargetDescription.h"

namespace vorna {

namespace {

// One row per integer kind a pack reads: the scale that normalizes it (as the float the
// shader's 1.0/255.0 and friends round to) and the packs to fp32 and to fp16.
struct PackRow {
  IrScalarKind source;
  // Held as the bit pattern of a float, so that the scale is exact to the last bit;
  // foldScaledConversions divides 1 by it to undo the scaling.
  std::uint32_t scaleBits;
  TargetBuiltinIndex toFloat;
  TargetBuiltinIndex toHalf;
};

constexpr PackRow PACK_ROWS[] = {
    {IrScalarKind::UINT8, 0x3B808081, BUILTIN_U8TOFLT_SCL, BUILTIN_U8TOHLF_SCL},
    {IrScalarKind::UINT16, 0x37800080, BUILTIN_U16TOFLT_SCL, BUILTIN_U16TOHLF_SCL},
    {IrScalarKind::INT8, 0x3C010204, BUILTIN_S8TOFLT_SCL, BUILTIN_S8TOHLF_SCL},
    {IrScalarKind::INT16, 0x38000100, BUILTIN_S16TOFLT_SCL, BUILTIN_S16TOHLF_SCL},
};

// A scale within this distance below 1 still counts as one (0x3F7FF972).
constexpr float NEARLY_ONE = std::bit_cast<float>(0x3F7FF972u);

// Null for anything but a vector of the four kinds in the table; callers use that to leave other
// conversions alone.
const PackRow* findPackRow(const IrType* sourceType) {
  const auto* vector = dyn_cast<IrVectorType>(sourceType);
  if (vector == nullptr) return nullptr;
  for (const PackRow& row : PACK_ROWS)
    if (row.source == vector->getScalarKind()) return &row;
  return nullptr;
}

bool isFloatKindOf(const IrType* type, IrScalarKind kind) {
  const auto* vector = dyn_cast<IrVectorType>(type);
  return vector != nullptr && vector->getScalarKind() == kind;
}

bool isFp32OrFp16(const IrType* type) {
  return isFloatKindOf(type, IrScalarKind::FP32) || isFloatKindOf(type, IrScalarKind::FP16);
}

// A factor narrower than the product gives no value for every lane.
bool hasLanes(const IrValue* value, std::uint32_t count) {
  const auto* vector = dyn_cast<IrVectorType>(value->getType());
  return vector != nullptr && vector->getComponentCount() >= count;
}

// Not the one use of a MUL of its own block, which would make it an inner node.
bool isProductRoot(const IrInstruction* instruction) {
  // Starting at the root lets one call see the whole product: in a * b * c the inner MUL is
  // handled with the outer one. A MUL with several uses is needed as a value of its own and so
  // starts its own product.
  if (instruction->getUseCount() != 1) return true;
  const IrInstruction* user = instruction->getFirstUse()->getUser();
  return user == nullptr || user->getOpcode() != IrOpcode::MUL ||
         user->getBlock() != instruction->getBlock();
}

}  // namespace

SelectNormalizedPacksPass::SelectNormalizedPacksPass(const TargetPassContext& context)
    : FunctionPass(PASS_NAME), moduleTarget_(context.target) {
  checkInternal(context.target != nullptr);
}

PassRef createSelectNormalizedPacksPass(const TargetPassContext& context) {
  return PassRef(makeObject<SelectNormalizedPacksPass>(context));
}

void createSelectNormalizedPacksPass(PassRef& out, const TargetPassContext* context) {
  checkInternal(context != nullptr);
  out = createSelectNormalizedPacksPass(*context);
}

void SelectNormalizedPacksPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.setPreservesAll();
}

bool SelectNormalizedPacksPass::doInitialization(IrModule& module) {
  module_ = &module;
  // target_ is set only between initialization and finalization, and runOnFunction insists on it.
  target_ = moduleTarget_;
  return true;
}

bool SelectNormalizedPacksPass::doFinalization(IrModule&) {
  module_ = nullptr;
  target_ = nullptr;
  return true;
}

bool SelectNormalizedPacksPass::runOnFunction(IrFunction& function) {
  checkInternal(target_ != nullptr);
  for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext())
    for (IrInstruction* instruction = block->getFirstInstruction(); instruction != nullptr;) {
      // Taken first because folding erases the root it is given.
      IrInstruction* next = instruction->getNext();
      if (instruction->getOpcode() == IrOpcode::MUL && instruction->isBinaryInstruction() &&
          isProductRoot(instruction))
        foldScaledConversions(instruction);
      instruction = next;
    }
  // A second walk, as it looks for float conversions of packs and the first walk is what creates
  // many of them.
  for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext())
    for (IrInstruction* instruction = block->getFirstInstruction(); instruction != nullptr;) {
      IrInstruction* next = instruction->getNext();
      if (auto* conversion = dyn_cast<IrConvInstruction>(instruction)) retargetPack(conversion);
      instruction = next;
    }
  return true;
}

// Pairs an integer conversion with a factor of known value, moves the scale into a pack and
// multiplies the known factor by the inverse scale. For an 8-bit unsigned source, x * (1/255)
// becomes the pack alone and x * (2/255) becomes the pack times about 2. The product is rebuilt
// only if something was folded.
void SelectNormalizedPacksPass::foldScaledConversions(IrInstruction* root) {
  const auto* type = dyn_cast<IrVectorType>(root->getType());
  if (type == nullptr || !isFp32OrFp16(type)) return;
  const bool halfProduct = type->getScalarKind() == IrScalarKind::FP16;
  const std::uint32_t n = type->getComponentCount();
  OperandLeafList factors;
  collectOperandTree(root, factors, false);

  bool changed = false;
  for (std::size_t i = 0; i < factors.size();) {
    auto* conversion = dyn_cast<IrConvInstruction>(factors[i]);
    const PackRow* row = nullptr;
    // A conversion with further users would have to stay for them, so a pack would come on top of
    // it rather than in its place.
    if (conversion != nullptr && !conversion->isReinterpret() && !conversion->hasMultipleUsers() &&
        conversion->getOperandCount() == 1 && conversion->getOperand(0) != nullptr)
      row = findPackRow(conversion->getOperand(0)->getType());
    std::size_t j = 0;
    float values[4] = {0, 0, 0, 0};
    if (row != nullptr) {
      // Stops at the first other factor that is wide enough and can be evaluated; j equal to the
      // size means there is none.
      for (; j < factors.size(); ++j)
        if (j != i && hasLanes(factors[j], n) && evaluateFactor(factors[j], values)) break;
    }
    if (row == nullptr || j == factors.size()) {
      ++i;
      continue;
    }

    // About 255 for an 8-bit unsigned source: the pack divides by that much, so the known factor
    // has to make up for it.
    const float inverse = 1.0f / std::bit_cast<float>(row->scaleBits);
    bool one = true;
    bool fitsHalf = true;
    for (std::uint32_t c = 0; c < n; ++c) {
      values[c] *= inverse;
      // The factor can be dropped only if all n lanes are nearly one. The negated form makes a NaN
      // count as not one.
      if (!(values[c] >= NEARLY_ONE && values[c] <= 1.0f)) one = false;
      if (!FloatConstant::fitsKind(FloatKind::HALF, values[c])) fitsHalf = false;
    }
    // A rescaled factor beyond the half range would turn into an infinity in a half
    // product, where the unscaled product was finite: such a product keeps its conversion.
    if (halfProduct && !one && !fitsHalf) {
      ++i;
      continue;
    }
    // Placed before the conversion, where the integer source is already available, and given the
    // conversion's own result type.
    IrIntrinInstruction* pack =
        createPack(conversion, conversion->getType(), conversion->getOperand(0)->getType());
    pack->setOperand(0, conversion->getOperand(0));
    factors[i] = pack;
    if (one) {
      // Closes the gap while keeping the order of the other factors. This may shift the pack's
      // index, which does not matter because the search restarts.
      for (std::size_t k = j + 1; k < factors.size(); ++k) factors[k - 1] = factors[k];
      factors.pop_back();
    } else {
      // The constant takes the float kind of the product, as a factor must match the type of the
      // MUL it feeds.
      const FloatKind kind = halfProduct ? FloatKind::HALF : FloatKind::FLOAT;
      FloatConstant components[4];
      for (std::uint32_t c = 0; c < n; ++c) components[c].initFromDouble(kind, values[c]);
      factors[j] = IrFloatVectorConstant::get(components, n);
    }
    changed = true;
    // Starts over because a rescaled factor can serve another conversion. In a * b * (1/65025)
    // with two 8-bit unsigned conversions, the first leaves about 1/255 for the second. The loop
    // ends since each fold turns one conversion into a pack, which is not considered again.
    i = 0;
  }
  if (!changed) return;
  // At least the pack is left among the factors, so the list is never empty here.
  IrValue* product = buildBinaryChain(root, IrOpcode::MUL, root->getType(), factors);
  root->replaceAllUsesWith(product);
  root->eraseFromBlock();
}

// An fp16 conversion of an fp32 pack becomes an fp16 pack of the same integer source, which saves
// the step between. The old pack and the conversion are not erased here; the pack may have other
// readers.
void SelectNormalizedPacksPass::retargetPack(IrConvInstruction* conversion) {
  if (conversion->isReinterpret() || !isFp32OrFp16(conversion->getType())) return;
  if (conversion->getOperandCount() != 1) return;
  auto* pack = dyn_cast<IrIntrinInstruction>(conversion->getOperand(0));
  if (pack == nullptr || !target_->getBuiltinTable().isScaledConversion(pack->getIntrinsicId()))
    return;
  checkInternal(pack->getOperandCount() == 1 && pack->getOperand(0) != nullptr);
  IrValue* source = pack->getOperand(0);
  IrIntrinInstruction* retargeted =
      createPack(conversion, conversion->getType(), source->getType());
  retargeted->setOperand(0, source);
  conversion->replaceAllUsesWith(retargeted);
}

IrIntrinInstruction* SelectNormalizedPacksPass::createPack(IrInstruction* position,
                                                           IrType* resultType,
                                                           IrType* sourceType) const {
  const PackRow* row = findPackRow(sourceType);
  // foldScaledConversions has already found a row for its source, so a miss here is an internal
  // error, as is a result that is neither fp32 nor fp16.
  if (row == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  TargetBuiltinIndex builtin;
  if (isFloatKindOf(resultType, IrScalarKind::FP32))
    builtin = row->toFloat;
  else if (isFloatKindOf(resultType, IrScalarKind::FP16))
    builtin = row->toHalf;
  else
    raiseFatalError(FATAL_INTERNAL_ERROR);
  const TargetBuiltinEntry& entry = target_->getBuiltinTable().getEntry(builtin);
  return IrIntrinInstruction::createBefore(position, entry.id, entry.name, 0, 0, 1, resultType,
                                           position->getLocation());
}

// Follows conversions and RCPs down to a float constant and applies the reciprocals on the way
// back: RCP of a converted 255.0 gives 1/255. The values are written only once a constant is
// reached, so a failed call leaves them as they were.
bool SelectNormalizedPacksPass::evaluateFactor(const IrValue* value, float (&values)[4]) {
  if (value == nullptr) return false;
  const auto* type = dyn_cast<IrVectorType>(value->getType());
  if (type == nullptr) return false;
  if (const auto* constant = dyn_cast<IrFloatVectorConstant>(value)) {
    // Lanes beyond the constant's width are filled with zero, so callers must look only at lanes
    // the factor really has.
    for (std::uint32_t c = 0; c < 4; ++c)
      values[c] = c < constant->getComponentCount() ? constant->getComponent(c)->toFloat() : 0.0f;
    return true;
  }
  const auto* instruction = dyn_cast<IrInstruction>(value);
  if (instruction == nullptr || instruction->getOperandCount() != 1) return false;
  if (const auto* conversion = dyn_cast<IrConvInstruction>(instruction)) {
    if (conversion->isReinterpret()) return false;
    // The values pass through without being rounded to the conversion's kind.
    return evaluateFactor(conversion->getOperand(0), values);
  }
  if (instruction->getOpcode() == IrOpcode::RCP) {
    if (!evaluateFactor(instruction->getOperand(0), values)) return false;
    // Runs over all four lanes, so the zero filling of an absent lane turns into infinity;
    // foldScaledConversions reads only the first n.
    for (float& v : values) v = 1.0f / v;
    return true;
  }
  return false;
}

}  // namespace vorna

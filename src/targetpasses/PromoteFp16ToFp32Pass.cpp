// "promote fp16 to fp32 ": narrow fp16 regions between conversions computed in fp32.
#include "targetpasses/PromoteFp16ToFp32Pass.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "passes/PassFactories.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "support/NumericConstants.h"

namespace vorna {

namespace {

using InstructionSet = Map<std::uint32_t, IrInstruction*>;

// Narrow means one or two components, so a four-component fp16 vector fails here and ends any
// region that reaches it.
bool isNarrowOf(const IrType* type, IrScalarKind kind) {
  const auto* vector = dyn_cast<IrVectorType>(type);
  return vector != nullptr && vector->getScalarKind() == kind &&
         vector->getComponentCount() >= 1 && vector->getComponentCount() <= 2;
}

bool isOfKind(const IrType* type, IrScalarKind kind) {
  const auto* vector = dyn_cast<IrVectorType>(type);
  return vector != nullptr && vector->getScalarKind() == kind;
}

// Null unless there is exactly one operand; both tests below take null as a conversion that does
// not qualify.
const IrValue* sourceOf(const IrConvInstruction* conversion) {
  return conversion->getOperandCount() == 1 ? conversion->getOperand(0) : nullptr;
}

// fp32 to a narrow fp16 type.
bool isDownConversion(const IrConvInstruction* conversion) {
  const IrValue* source = sourceOf(conversion);
  return !conversion->isReinterpret() && source != nullptr &&
         isOfKind(source->getType(), IrScalarKind::FP32) &&
         isNarrowOf(conversion->getType(), IrScalarKind::FP16);
}

// A narrow fp16 value to fp32.
bool isUpConversion(const IrConvInstruction* conversion) {
  const IrValue* source = sourceOf(conversion);
  return !conversion->isReinterpret() && source != nullptr &&
         isNarrowOf(source->getType(), IrScalarKind::FP16) &&
         isOfKind(conversion->getType(), IrScalarKind::FP32);
}

// Only the kind of operation and the result type are tested here; promoteFrom checks the operands
// and readers. PHIs belong, so a region may run round a loop and over several blocks.
bool isRegionInstruction(const IrValue* value) {
  if (!value->isUnaryInstruction() && !value->isBinaryInstruction() &&
      !value->isShufInstruction() && !value->isPhiInstruction())
    return false;
  return isNarrowOf(value->getType(), IrScalarKind::FP16);
}

// The constant with each component in fp32, as folding its conversion would give it.
IrVectorConstant* toFp32(const IrVectorConstant* constant) {
  // Integer components are converted by value, so an integer 3 becomes 3.0f.
  FloatConstant components[4];
  const std::uint32_t count = constant->getComponentCount();
  for (std::uint32_t c = 0; c < count; ++c) {
    if (const auto* floats = dyn_cast<IrFloatVectorConstant>(constant))
      components[c] = floats->getComponent(c)->convertTo(FloatKind::FLOAT);
    else
      components[c].initFromInteger(FloatKind::FLOAT,
                                    *cast<IrIntVectorConstant>(constant)->getComponent(c));
  }
  return IrFloatVectorConstant::get(components, count);
}

// The state of one attempt.
struct Region {
  InstructionSet members;
  // Conversions at the region's edge, kept apart from the members: downs feed members, ups read
  // them. Neither kind is retyped.
  Map<std::uint32_t, IrConvInstruction*> downs;
  Map<std::uint32_t, IrConvInstruction*> ups;
  InstructionSet candidates;
  // Ids that were queued or recorded as conversions. An instruction is queued once only, which
  // lets the growth end on a PHI cycle.
  Set<std::uint32_t> seen;

  void addCandidate(IrValue* value, bool& broken) {
    auto* instruction = dyn_cast<IrInstruction>(value);
    // A value that is no instruction cannot be retyped as a member, so the whole attempt fails.
    if (instruction == nullptr) {
      broken = true;
      return;
    }
    if (seen.insert(instruction->getId()).second)
      candidates.emplace(instruction->getId(), instruction);
  }
};

}  // namespace

PassRef createPromoteFp16ToFp32Pass() { return PassRef(makeObject<PromoteFp16ToFp32Pass>()); }

void createPromoteFp16ToFp32Pass(PassRef& out) { out = createPromoteFp16ToFp32Pass(); }

bool PromoteFp16ToFp32Pass::runOnBasicBlock(IrBasicBlock& block) {
  ConversionSet work;
  for (IrInstruction* instruction : block)
    if (auto* conversion = dyn_cast<IrConvInstruction>(instruction))
      work.emplace(conversion->getId(), conversion);
  while (!work.empty()) {
    // The entry leaves the set before the attempt, so each conversion is tried at most once. A
    // successful attempt also takes out the other conversions it consumed, some of which are
    // erased from the block and must not be reached through this set.
    IrConvInstruction* conversion = work.begin()->second;
    work.erase(work.begin());
    promoteFrom(conversion, work);
  }
  return true;
}

// Works in two stages: the region is grown to its full extent without touching the IR, then
// rewritten. Because of that order a false return needs no undoing.
bool PromoteFp16ToFp32Pass::promoteFrom(IrConvInstruction* conversion, ConversionSet& work) {
  if (!isDownConversion(conversion)) return false;
  Region region;
  bool broken = false;
  region.downs.emplace(conversion->getId(), conversion);
  region.seen.insert(conversion->getId());
  // All readers of the first conversion must join the region. If an up-conversion reads it
  // directly, its fp32 result fails isRegionInstruction and the attempt ends.
  for (IrUse* use : conversion->uses()) region.addCandidate(use->getUser(), broken);

  while (!broken && !region.candidates.empty()) {
    IrInstruction* candidate = region.candidates.begin()->second;
    region.candidates.erase(region.candidates.begin());
    if (!isRegionInstruction(candidate)) {
      broken = true;
      break;
    }
    region.members.emplace(candidate->getId(), candidate);
    for (std::uint32_t i = 0; i < candidate->getOperandCount() && !broken; ++i) {
      IrValue* operand = candidate->getOperand(i);
      // A further down-conversion is recorded without queuing its other readers, since only its
      // uses by members will be redirected. Vector constants need no entry here; the rewrite
      // replaces them.
      if (auto* feeding = dyn_cast<IrConvInstruction>(operand)) {
        if (!isDownConversion(feeding)) broken = true;
        region.downs.emplace(feeding->getId(), feeding);
        region.seen.insert(feeding->getId());
      } else if (operand == nullptr || !operand->isVectorConstant()) {
        region.addCandidate(operand, broken);
      }
    }
    // Members change type in place, so each reader has to be an up-conversion or become a member
    // itself. Any other reader would suddenly receive fp32.
    for (IrUse* use : candidate->uses()) {
      if (broken) break;
      IrInstruction* user = use->getUser();
      if (auto* reading = dyn_cast<IrConvInstruction>(user)) {
        if (!isUpConversion(reading)) broken = true;
        region.ups.emplace(reading->getId(), reading);
        region.seen.insert(reading->getId());
      } else {
        region.addCandidate(user, broken);
      }
    }
  }
  if (broken) return false;

  for (const auto& [id, down] : region.downs) {
    work.erase(id);
    IrValue* wide = down->getOperand(0);
    // The uses are gathered first, so that the use list is not walked while it is being changed.
    // Readers outside the region keep the fp16 conversion, which stays in the block.
    InlineVector<IrUse*, 8> inside;
    for (IrUse* use : down->uses())
      if (region.members.count(use->getUser()->getId()) != 0) inside.push_back(use);
    for (IrUse* use : inside) use->set(wide);
  }
  for (const auto& [id, member] : region.members) {
    // The component count is kept: a two-component fp16 value becomes a two-component fp32 value.
    member->setType(IrVectorType::get(IrScalarKind::FP32,
                                      cast<IrVectorType>(member->getType())->getComponentCount()));
    // Constants are the last fp16 operands left, as the down-conversions were bypassed above and
    // operands that are members are retyped by this same loop.
    for (std::uint32_t i = 0; i < member->getOperandCount(); ++i)
      if (const auto* constant = dyn_cast<IrVectorConstant>(member->getOperand(i)))
        member->setOperand(i, toFp32(constant));
  }
  for (const auto& [id, up] : region.ups) {
    work.erase(id);
    // The operand is a member that is fp32 by now, so the readers can take it directly. Doing this
    // before the retyping would hand them an fp16 value.
    up->replaceAllUsesWith(up->getOperand(0));
    up->eraseFromBlock();
  }
  return true;
}

}  // namespace vorna

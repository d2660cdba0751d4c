// "optimize conversions": sweeps over the CONVs of a block, in id order, until a sweep
// changes nothing.
#include "passes/OptimizeConversionsPass.h"

#include <cmath>

#include "ir/ComponentTracing.h"
#include "ir/ConstantFolding.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "ir/ValueQueries.h"
#include "support/Casting.h"
#include "support/Containers.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

using ConvSet = Set<IrConvInstruction*, IrValueIdLess>;

IrVectorType* vectorTypeOf(const IrValue* value) {
  return value != nullptr ? dyn_cast<IrVectorType>(value->getType()) : nullptr;
}

// A value conversion, not a bit reinterpretation.
IrConvInstruction* asPlainConv(IrValue* value) {
  auto* conv = dyn_cast<IrConvInstruction>(value);
  return conv != nullptr && !conv->isReinterpret() ? conv : nullptr;
}

bool is32BitInteger(IrScalarKind kind) {
  return kind == IrScalarKind::INT32 || kind == IrScalarKind::UINT32;
}

// Whether converting the float value to the integer kind and back gives the value again.
// The conversion truncates toward zero and saturates at the kind's limits, so no FLR stands
// for it; only a value known to be whole and within those limits keeps. What is known
// cheaply: integral constants within the limits, and a conversion from an integer kind whose
// range the kind holds (where rounding carries such a float past a limit, the saturated limit
// rounds back to the same float).
bool keepsThroughInteger(IrValue* value, IrScalarKind middle) {
  const std::uint32_t bits = getIntegerScalarKindBits(middle);
  const bool isSigned = isSignedScalarKind(middle);
  const double low = isSigned ? -std::ldexp(1.0, static_cast<int>(bits) - 1) : 0.0;
  const double high = std::ldexp(1.0, static_cast<int>(isSigned ? bits - 1 : bits)) - 1.0;
  if (const auto* constant = dyn_cast<IrFloatVectorConstant>(value)) {
    if (!isIntegralValue(value)) return false;
    for (std::uint32_t i = 0, n = constant->getComponentCount(); i < n; ++i) {
      const double component = constant->getComponent(i)->toDouble();
      if (component < low || component > high) return false;
    }
    return true;
  }
  IrConvInstruction* conv = asPlainConv(value);
  IrVectorType* sourceType = conv != nullptr ? vectorTypeOf(conv->getOperand(0)) : nullptr;
  if (sourceType == nullptr || sourceType->isFloat()) return false;
  const IrScalarKind source = sourceType->getScalarKind();
  const std::uint32_t sourceBits = getIntegerScalarKindBits(source);
  if (!isSignedScalarKind(source)) return isSigned ? sourceBits < bits : sourceBits <= bits;
  return isSigned && sourceBits <= bits;
}

// Whether every value of kind `from` converts to kind `to` without change, so that a later
// conversion of the result gives what a conversion of the value itself gives. A narrower
// float kind rounds and saturates (fp16 to infinity, fx10 at 2), a float kind holds the
// integers only up to its significand, and fx10's steps of 1/255 are not fp16 values.
bool convertsExactly(IrScalarKind from, IrScalarKind to) {
  if (from == to || from == IrScalarKind::BOOL) return true;
  if (to == IrScalarKind::BOOL) return false;
  auto significandBits = [](IrScalarKind kind) -> std::uint32_t {
    switch (kind) {
    case IrScalarKind::FP64: return 53;
    case IrScalarKind::FP32: return 24;
    case IrScalarKind::FP16: return 11;
    default: return 0;
    }
  };
  if (isFloatScalarKind(from)) {
    if (!isFloatScalarKind(to)) return false;
    if (from == IrScalarKind::FX10) return significandBits(to) >= 24;
    return to != IrScalarKind::FX10 && significandBits(to) >= significandBits(from);
  }
  const std::uint32_t bits = getIntegerScalarKindBits(from);
  const bool isSigned = isSignedScalarKind(from);
  if (isFloatScalarKind(to)) return significandBits(to) >= (isSigned ? bits - 1 : bits);
  const std::uint32_t toBits = getIntegerScalarKindBits(to);
  if (isSigned == isSignedScalarKind(to)) return toBits >= bits;
  return !isSigned && toBits > bits;
}

// Whether the value, of kind `kind`, converts to `middle` without change (and so back again).
bool convertsValueExactly(IrValue* value, IrScalarKind kind, IrScalarKind middle) {
  if (convertsExactly(kind, middle)) return true;
  return isFloatScalarKind(kind) && !isFloatScalarKind(middle) &&
         keepsThroughInteger(value, middle);
}

IrValue* convertBefore(IrInstruction* position, IrType* type, IrValue* value) {
  IrInstruction* conv = IrConvInstruction::createBefore(position, type, position->getLocation());
  conv->setOperand(0, value);
  return conv;
}

void replaceAndErase(IrInstruction* instruction, IrValue* replacement) {
  instruction->replaceAllUsesWith(replacement);
  instruction->eraseFromBlock();
}

}  // namespace

void createOptimizeConversionsPass(PassRef& out, std::uint32_t keepInt32Conversions) {
  out = PassRef(makeObject<OptimizeConversionsPass>((keepInt32Conversions & 0xFF) != 0));
}

OptimizeConversionsPass::OptimizeConversionsPass(bool keepInt32Conversions)
    : BasicBlockPass("optimize conversions"), keepInt32Conversions_(keepInt32Conversions ? 1 : 0) {}

bool OptimizeConversionsPass::guardRefuses(IrScalarKind source, IrScalarKind result) const {
  if (keepInt32Conversions_ == 0) return false;
  return (isFloatScalarKind(source) && is32BitInteger(result)) ||
         (is32BitInteger(source) && isFloatScalarKind(result));
}

bool OptimizeConversionsPass::runOnBasicBlock(IrBasicBlock& block) {
  while (sweep(block)) {
  }
  return true;
}

bool OptimizeConversionsPass::sweep(IrBasicBlock& block) {
  ConvSet conversions;
  for (IrInstruction* instruction : block)
    if (auto* conv = dyn_cast<IrConvInstruction>(instruction)) conversions.insert(conv);
  bool changed = false;
  while (!conversions.empty()) {
    IrConvInstruction* conv = *conversions.begin();
    conversions.erase(conversions.begin());
    IrValue* operand = conv->getOperand(0);
    checkInternal(operand != nullptr);
    if (!conv->hasUses()) {
      conv->eraseFromBlock();
      changed = true;
    } else if (IrType::equals(conv->getType(), operand->getType())) {
      replaceAndErase(conv, operand);
      changed = true;
    } else if (!conv->isReinterpret()) {
      changed |= foldConversionPair(conv) || foldConversionOfShuffle(conv) ||
                 foldConversionOfSelect(conv) || narrowScaledConversion(conv) ||
                 convertShuffleLanesSelectively(conv) || retypeConversionWeb(conv);
    }
  }
  return changed;
}

bool OptimizeConversionsPass::foldConversionPair(IrConvInstruction* conv) {
  IrConvInstruction* inner = asPlainConv(conv->getOperand(0));
  if (inner == nullptr) return false;
  IrValue* source = inner->getOperand(0);
  IrVectorType* sourceType = vectorTypeOf(source);
  IrVectorType* middleType = vectorTypeOf(inner);
  IrVectorType* resultType = vectorTypeOf(conv);
  if (sourceType == nullptr || middleType == nullptr || resultType == nullptr) return false;
  const IrScalarKind sourceKind = sourceType->getScalarKind();
  const IrScalarKind middleKind = middleType->getScalarKind();
  const IrScalarKind resultKind = resultType->getScalarKind();
  if (guardRefuses(sourceKind, resultKind)) return false;
  // Integer conversions wrap, so a narrower or equal integer result drops the same bits
  // whether the wider integer step is there or not.
  const bool wrapsAlike = !isFloatScalarKind(middleKind) && middleKind != IrScalarKind::BOOL &&
                          !isFloatScalarKind(resultKind) && resultKind != IrScalarKind::BOOL &&
                          sourceKind != IrScalarKind::BOOL &&
                          getIntegerScalarKindBits(resultKind) <= getIntegerScalarKindBits(middleKind);
  if (!wrapsAlike && !convertsValueExactly(source, sourceKind, middleKind)) return false;
  IrValue* result = resultType == sourceType ? source : convertBefore(conv, resultType, source);
  replaceAndErase(conv, result);
  return true;
}

bool OptimizeConversionsPass::foldConversionOfShuffle(IrConvInstruction* conv) {
  IrVectorType* type = vectorTypeOf(conv);
  auto* shuf = dyn_cast<IrShufInstruction>(conv->getOperand(0));
  IrVectorType* shufType = vectorTypeOf(shuf);
  if (type == nullptr || shuf == nullptr || shufType == nullptr) return false;
  IrScalarKind kind = IrScalarKind::FP16;
  for (std::uint32_t i = 0; i < shuf->getOperandCount(); ++i) {
    IrConvInstruction* inner = asPlainConv(shuf->getOperand(i));
    IrVectorType* sourceType = inner != nullptr ? vectorTypeOf(inner->getOperand(0)) : nullptr;
    if (sourceType == nullptr) return false;
    if (i != 0 && sourceType->getScalarKind() != kind) return false;
    kind = sourceType->getScalarKind();
  }
  if (kind != type->getScalarKind()) return false;
  for (std::uint32_t i = 0; i < shuf->getOperandCount(); ++i) {
    auto* inner = static_cast<IrInstruction*>(shuf->getOperand(i));
    if (!convertsValueExactly(inner->getOperand(0), kind, vectorTypeOf(inner)->getScalarKind()))
      return false;
  }
  IrShufInstruction* folded = IrShufInstruction::createBefore(
      conv, IrVectorType::get(kind, shufType->getComponentCount()), shuf->getOperandCount(),
      conv->getLocation());
  for (std::uint32_t i = 0; i < shuf->getOperandCount(); ++i)
    folded->setOperand(i, static_cast<IrInstruction*>(shuf->getOperand(i))->getOperand(0));
  for (std::uint32_t lane = 0; lane < 4; ++lane) folded->setSelector(lane, shuf->getSelector(lane));
  replaceAndErase(conv, folded);
  return true;
}

bool OptimizeConversionsPass::foldConversionOfSelect(IrConvInstruction* conv) {
  IrVectorType* type = vectorTypeOf(conv);
  auto* select = dyn_cast<IrCmovInstruction>(conv->getOperand(0));
  if (type == nullptr || select == nullptr) return false;
  IrValue* ifTrue = select->getOperand(2);
  IrValue* ifFalse = select->getOperand(3);
  if (ifTrue == nullptr || ifFalse == nullptr || !ifTrue->isVectorConstant() ||
      !ifFalse->isVectorConstant())
    return false;
  ConstEvalMemo memo;
  IrValue* results[2];
  IrValue* constants[2] = {ifTrue, ifFalse};
  for (std::uint32_t i = 0; i < 2; ++i) {
    IrValue* converted = convertBefore(conv, type, constants[i]);
    // The unfolded CONV serves as well; a folded one is left unused for the next sweep.
    IrVectorConstant* folded = foldToConstant(memo, converted, true);
    results[i] = folded != nullptr ? static_cast<IrValue*>(folded) : converted;
  }
  IrCmovInstruction* replacement =
      IrCmovInstruction::createBefore(conv, type, select->getCondition(), conv->getLocation());
  replacement->setOperand(0, select->getOperand(0));
  replacement->setOperand(1, select->getOperand(1));
  replacement->setOperand(2, results[0]);
  replacement->setOperand(3, results[1]);
  replaceAndErase(conv, replacement);
  return true;
}

bool OptimizeConversionsPass::narrowScaledConversion(IrConvInstruction*) {
  // Scaling a widened narrow value by 255 or 65535 in its own kind instead rounds where the
  // wide product is exact (0.50195h * 255 is 127.998, in fp16 128) and saturates in fx10 (at
  // 2), so the truncation that follows lands on another integer: the product stays wide.
  return false;
}

bool OptimizeConversionsPass::convertShuffleLanesSelectively(IrConvInstruction* conv) {
  IrVectorType* type = vectorTypeOf(conv);
  auto* shuf = dyn_cast<IrShufInstruction>(conv->getOperand(0));
  IrVectorType* operandType = vectorTypeOf(shuf);
  if (type == nullptr || operandType == nullptr || shuf == nullptr) return false;
  const IrScalarKind kind = type->getScalarKind();
  const std::uint32_t count = type->getComponentCount();
  if (count > 4) return false;

  ShufComponent direct[4] = {};
  bool isDirect[4] = {};
  std::uint32_t directCount = 0;
  for (std::uint32_t lane = 0; lane < count; ++lane) {
    ComponentRef traced = findComponentSourceByValue(shuf, lane, false, COMPONENT_TRACE_DEPTH_LIMIT);
    IrConvInstruction* inner = asPlainConv(traced.value);
    IrVectorType* sourceType = inner != nullptr ? vectorTypeOf(inner->getOperand(0)) : nullptr;
    // Only a value the trip keeps may skip the conversions.
    if (sourceType != nullptr && sourceType->getScalarKind() == kind &&
        convertsValueExactly(inner->getOperand(0), kind, vectorTypeOf(inner)->getScalarKind())) {
      isDirect[lane] = true;
      direct[lane] = {inner->getOperand(0), traced.component};
      ++directCount;
    }
  }
  if (directCount == 0 || directCount == count) return false;

  const std::uint32_t convertedCount = count - directCount;
  ShufComponent pending[4];
  std::uint32_t position = 0;
  for (std::uint32_t lane = 0; lane < count; ++lane)
    if (!isDirect[lane]) pending[position++] = {shuf, lane};
  IrShufInstruction* gathered = IrShufInstruction::createFromComponents(
      conv, IrVectorType::get(operandType->getScalarKind(), convertedCount), pending,
      conv->getLocation());
  IrValue* converted =
      convertBefore(conv, IrVectorType::get(kind, convertedCount), gathered);

  ShufComponent lanes[4];
  position = 0;
  for (std::uint32_t lane = 0; lane < count; ++lane)
    lanes[lane] = isDirect[lane] ? direct[lane] : ShufComponent{converted, position++};
  replaceAndErase(conv, IrShufInstruction::createFromComponents(conv, type, lanes, conv->getLocation()));
  return true;
}

bool OptimizeConversionsPass::retypeConversionWeb(IrConvInstruction* conv) {
  IrVectorType* sourceType = vectorTypeOf(conv->getOperand(0));
  IrVectorType* type = vectorTypeOf(conv);
  if (sourceType == nullptr || type == nullptr) return false;
  const IrScalarKind sourceKind = sourceType->getScalarKind();
  const IrScalarKind kind = type->getScalarKind();

  IrValueSet worklist;
  IrValueSet visited;
  ConvSet entries;
  IrValueSet web;
  IrValueSet exits;
  bool haveExitKind = false;
  IrScalarKind exitKind = IrScalarKind::BOOL;
  bool arithmetic = false;
  entries.insert(conv);
  for (IrUse* use : conv->uses()) worklist.insert(use->getUser());

  while (!worklist.empty()) {
    IrValue* value = *worklist.begin();
    worklist.erase(worklist.begin());
    if (!visited.insert(value).second) continue;
    auto* member = dyn_cast<IrInstruction>(value);
    if (member == nullptr) return false;
    switch (member->getOpcode()) {
    case IrOpcode::SHUF: break;
    case IrOpcode::NEG:
    case IrOpcode::ABS:
    case IrOpcode::FRC:
    case IrOpcode::FLR: arithmetic = true; break;
    default: return false;
    }
    for (std::uint32_t i = 0; i < member->getOperandCount(); ++i) {
      IrValue* operand = member->getOperand(i);
      if (operand == nullptr) return false;
      if (auto* entry = dyn_cast<IrConvInstruction>(operand)) {
        IrVectorType* entrySource = vectorTypeOf(entry->getOperand(0));
        if (entry->isReinterpret() || entrySource == nullptr ||
            entrySource->getScalarKind() != sourceKind || exits.count(entry) != 0)
          return false;
        entries.insert(entry);
      } else {
        worklist.insert(operand);
      }
    }
    for (IrUse* use : member->uses()) {
      IrInstruction* user = use->getUser();
      auto* exit = dyn_cast<IrConvInstruction>(user);
      if (exit == nullptr) {
        worklist.insert(user);
        continue;
      }
      IrVectorType* exitType = vectorTypeOf(exit);
      if (exit->isReinterpret() || exitType == nullptr) return false;
      if (haveExitKind && exitType->getScalarKind() != exitKind) return false;
      haveExitKind = true;
      exitKind = exitType->getScalarKind();
      if (entries.count(exit) != 0) return false;
      exits.insert(exit);
    }
    web.insert(member);
  }

  if (exits.empty()) return false;
  // The web's arithmetic then happens in the exit kind on the unconverted values; it gives
  // what the web gave only when it comes back to the kind it started from.
  if (arithmetic && !(isFloatScalarKind(exitKind) && isFloatScalarKind(kind) &&
                      isFloatScalarKind(sourceKind) && exitKind == sourceKind))
    return false;
  if (guardRefuses(sourceKind, exitKind)) return false;
  for (IrConvInstruction* entry : entries)
    if (!convertsValueExactly(entry->getOperand(0), sourceKind,
                              vectorTypeOf(entry)->getScalarKind()))
      return false;

  for (IrConvInstruction* entry : entries) {
    IrVectorType* retyped = IrVectorType::get(exitKind, vectorTypeOf(entry)->getComponentCount());
    IrValue* replacement = entry->getOperand(0);
    if (sourceKind != exitKind) replacement = convertBefore(entry, retyped, replacement);
    // Collect first: re-pointing a use unlinks it from the list being walked.
    Vector<IrUse*> redirected;
    for (IrUse* use : entry->uses()) {
      IrInstruction* user = use->getUser();
      if (web.count(user) != 0 || exits.count(user) != 0)
        redirected.push_back(use);
    }
    for (IrUse* use : redirected) use->set(replacement);
  }
  for (IrValue* member : web)
    member->setType(IrVectorType::get(exitKind, vectorTypeOf(member)->getComponentCount()));
  for (IrValue* exit : exits)
    exit->replaceAllUsesWith(static_cast<IrConvInstruction*>(exit)->getOperand(0));
  return true;
}

}  // namespace vorna

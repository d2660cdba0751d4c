// "demote precision (fp32 -> fp16)": from each narrowing CONV the computation behind it is
// taken into the narrow kind, one value at a time, once every user of the value has been.
// The maps are ordered by value id so that what narrows, and where conversions go, depends
// on the program alone.
#include "passes/DemotePrecisionPass.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

using ValueSet = Set<IrValue*, ValueIdLess>;

bool keepsItsPrecision(IrOpcode opcode) {
  switch (opcode) {
  case IrOpcode::COS:
  case IrOpcode::EXP2:
  case IrOpcode::LOG2:
  case IrOpcode::NRM:
  case IrOpcode::RCP:
  case IrOpcode::RSQ:
  case IrOpcode::SIN:
  case IrOpcode::DIV:
  case IrOpcode::MOD:
    return true;
  default:
    return false;
  }
}

// The kind a CONV narrows to, or BOOL when it is no seed.
IrScalarKind seedKind(const IrInstruction* instruction) {
  const auto* conv = dyn_cast<IrConvInstruction>(instruction);
  if (conv == nullptr || conv->isReinterpret() || conv->getOperand(0) == nullptr)
    return IrScalarKind::BOOL;
  const auto* result = dyn_cast<IrVectorType>(conv->getType());
  const auto* source = dyn_cast<IrVectorType>(conv->getOperand(0)->getType());
  if (result == nullptr || source == nullptr) return IrScalarKind::BOOL;
  const IrScalarKind from = source->getScalarKind();
  const IrScalarKind to = result->getScalarKind();
  if (to == IrScalarKind::FP16 && (from == IrScalarKind::FP32 || from == IrScalarKind::FP64))
    return IrScalarKind::FP16;
  if (to == IrScalarKind::FP32 && from == IrScalarKind::FP64) return IrScalarKind::FP32;
  return IrScalarKind::BOOL;
}

// A candidate waits until every user is narrowed to its kind.
bool allUsersNarrowTo(const IrValue* value, IrScalarKind kind,
                      const DemotePrecisionPass::KindMap& demotion) {
  for (IrUse* use : value->uses()) {
    IrInstruction* user = use->getUser();
    auto found = user != nullptr ? demotion.find(user) : demotion.end();
    if (found == demotion.end() || found->second != kind) return false;
  }
  return true;
}

IrFloatVectorConstant* narrowedConstant(const IrFloatVectorConstant* constant, IrScalarKind kind) {
  FloatKind floatKind = FloatKind::FLOAT;
  if (kind == IrScalarKind::FP16)
    floatKind = FloatKind::HALF;
  else
    checkInternal(kind == IrScalarKind::FP32);
  const std::uint32_t count = constant->getComponentCount();
  FloatConstant components[4];
  for (std::uint32_t i = 0; i < count; ++i)
    components[i].initFromDouble(floatKind, constant->getComponent(i)->toDouble());
  return IrFloatVectorConstant::get(components, count);
}

IrType* narrowedType(IrType* type, IrScalarKind kind) {
  if (auto* pointer = dyn_cast<IrPointerType>(type)) {
    const auto* pointee = dyn_cast<IrVectorType>(pointer->getPointee());
    checkInternal(pointee != nullptr);
    return IrPointerType::get(IrVectorType::get(kind, pointee->getComponentCount()),
                              pointer->getAddressSpace(), pointer->getAliasing());
  }
  const auto* vector = dyn_cast<IrVectorType>(type);
  checkInternal(vector != nullptr);
  return IrVectorType::get(kind, vector->getComponentCount());
}

// The value a narrowed user reads in place of the operand: a narrowed constant is a new
// constant, anything else keeps its identity.
IrValue* narrowedValue(IrValue* value, IrScalarKind kind) {
  if (auto* constant = dyn_cast<IrFloatVectorConstant>(value))
    return narrowedConstant(constant, kind);
  return value;
}

bool hasKind(const IrValue* value, IrScalarKind kind) {
  const auto* vector = dyn_cast<IrVectorType>(value->getType());
  return vector != nullptr && vector->getScalarKind() == kind;
}

}  // namespace

void createDemotePrecisionPass(PassRef& out, std::uint32_t admitFragmentVaryings, std::uint32_t admitVertexInputs) {
  out = PassRef(makeObject<DemotePrecisionPass>(admitFragmentVaryings != 0, admitVertexInputs != 0));
}

DemotePrecisionPass::DemotePrecisionPass(bool admitFragmentVaryings, bool admitVertexInputs)
    : FunctionPass("demote precision (fp32 -> fp16)"),
      admitFragmentVaryings_(admitFragmentVaryings ? 1 : 0),
      admitVertexInputs_(admitVertexInputs ? 1 : 0) {}

void DemotePrecisionPass::getAnalysisUsage(AnalysisUsage& usage) const { usage.setPreservesAll(); }

void DemotePrecisionPass::noteCandidate(IrValue* value, IrScalarKind kind,
                                        KindMap& candidates) const {
  if (value == nullptr) return;
  bool candidate = false;
  if (const auto* instruction = dyn_cast<IrInstruction>(value)) {
    if (keepsItsPrecision(instruction->getOpcode())) return;
    candidate = instruction->isUnaryInstruction() || instruction->isBinaryInstruction() ||
                instruction->isShufInstruction() || instruction->isLdInstruction() ||
                instruction->isPhiInstruction();
  } else {
    candidate = value->isFloatVectorConstant();
  }
  if (candidate || isDemotableRoot(value)) candidates[value] = kind;
}

bool DemotePrecisionPass::isDemotableRoot(const IrValue* value) const {
  if (value->isInstaInstruction()) return true;
  const auto* argument = dyn_cast<IrArgument>(value);
  if (argument == nullptr) return false;
  const IrFunction* function = argument->getFunction();
  const IrModule* module = function != nullptr ? function->getModule() : nullptr;
  if (module == nullptr || module->getFirstFunction() != function || argument->isOut())
    return false;
  const IrAnnotation* annotation = argument->findAnnotation(IrAnnotationKind::BINDING_LIST);
  const auto* list =
      annotation != nullptr ? dyn_cast<BindingListAnnotation>(annotation) : nullptr;
  if (list == nullptr || list->getRecordCount() != 1) return false;
  const IrTargetInfo* target = module->getTarget();
  if (target == nullptr) return false;
  switch (target->getProfileKind()) {
  case 1:
    return admitVertexInputs_ != 0;
  case 2:
    return false;
  case 0: {
    const auto* varying = dyn_cast<VaryingBinding>(list->getFirstRecord());
    if (varying == nullptr || admitFragmentVaryings_ == 0) return false;
    return varying->getSemantic() == VaryingSemantic::COLOR ||
           varying->getSemantic() == VaryingSemantic::TEXCOORD;
  }
  default:
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

void DemotePrecisionPass::expandDemotionSet(KindMap& demotion) const {
  KindMap candidates;
  for (auto& [seed, kind] : demotion)
    noteCandidate(cast<IrInstruction>(seed)->getOperand(0), kind, candidates);

  // A candidate's standing changes only when it is noted again or one of its users joins
  // the demotion map, and both happen to the operands of the value just accepted. So the
  // acceptable candidates are kept in id order, and after each acceptance only that value's
  // operands are looked at again; the smallest acceptable id is always taken next.
  ValueSet acceptable;
  for (auto& [value, kind] : candidates)
    if (allUsersNarrowTo(value, kind, demotion)) acceptable.insert(value);
  while (!acceptable.empty()) {
    IrValue* value = *acceptable.begin();
    acceptable.erase(acceptable.begin());
    auto found = candidates.find(value);
    checkInternal(found != candidates.end());
    const IrScalarKind kind = found->second;
    candidates.erase(found);
    demotion[value] = kind;
    auto* instruction = dyn_cast<IrInstruction>(value);
    if (instruction == nullptr) continue;
    for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
      IrValue* operand = instruction->getOperand(i);
      noteCandidate(operand, kind, candidates);
      auto noted = operand != nullptr ? candidates.find(operand) : candidates.end();
      if (noted == candidates.end()) continue;
      if (allUsersNarrowTo(operand, noted->second, demotion))
        acceptable.insert(operand);
      else
        acceptable.erase(operand);
    }
  }

  // A load through a pointer that keeps its type keeps its own, and so does a conversion of
  // a value that is not narrowed.
  ValueSet rejected;
  for (bool added = true; added;) {
    added = false;
    for (auto& [value, kind] : demotion) {
      const auto* instruction = dyn_cast<IrInstruction>(value);
      if (instruction == nullptr ||
          (!instruction->isLdInstruction() && !instruction->isConvInstruction()) ||
          rejected.count(value) != 0)
        continue;
      IrValue* source = instruction->getOperand(0);
      if (source == nullptr || demotion.count(source) == 0 || rejected.count(source) != 0) {
        rejected.insert(value);
        added = true;
      }
    }
  }
  for (IrValue* value : rejected) demotion.erase(value);
}

void DemotePrecisionPass::insertNarrowingConv(IrInstruction* user, std::uint32_t operand,
                                              IrScalarKind kind) {
  IrValue* value = user->getOperand(operand);
  const auto* type = dyn_cast<IrVectorType>(value->getType());
  checkInternal(type != nullptr);
  IrInstruction* position = user;
  if (user->isPhiInstruction()) {
    if (auto* incoming = dyn_cast<IrInstruction>(value)) {
      // After the incoming instruction, and never among the PHIs of its block.
      position = incoming->isPhiInstruction() ? incoming->getBlock()->firstAfterPhis()
                                              : incoming->getNext();
    } else {
      IrBasicBlock* predecessor = user->getBlock()->getPredecessor(operand);
      checkInternal(predecessor != nullptr);
      position = predecessor->getLastInstruction();
    }
    checkInternal(position != nullptr);
  }
  IrConvInstruction* conv = IrConvInstruction::createBefore(
      position, IrVectorType::get(kind, type->getComponentCount()), user->getLocation());
  conv->setOperand(0, value);
  user->getOperandUse(operand).set(conv);
}

bool DemotePrecisionPass::runOnFunction(IrFunction& function) {
  KindMap demotion;
  for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext())
    for (IrInstruction* instruction : *block) {
      const IrScalarKind kind = seedKind(instruction);
      if (kind != IrScalarKind::BOOL) demotion[instruction] = kind;
    }
  if (demotion.empty()) return true;
  expandDemotionSet(demotion);

  for (auto& [value, kind] : demotion) {
    if (auto* conv = dyn_cast<IrConvInstruction>(value)) {
      checkInternal(!conv->isReinterpret());
      conv->replaceAllUsesWith(narrowedValue(conv->getOperand(0), kind));
      continue;
    }
    if (auto* constant = dyn_cast<IrFloatVectorConstant>(value)) {
      constant->replaceAllUsesWith(narrowedConstant(constant, kind));
      continue;
    }
    value->setType(narrowedType(value->getType(), kind));
    auto* instruction = dyn_cast<IrInstruction>(value);
    if (instruction == nullptr) continue;
    for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
      IrValue* operand = instruction->getOperand(i);
      // A constant narrowed earlier in the walk already has the kind.
      if (operand == nullptr || demotion.count(operand) != 0 || hasKind(operand, kind)) continue;
      insertNarrowingConv(instruction, i, kind);
    }
  }
  return true;
}

}  // namespace vorna

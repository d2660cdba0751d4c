// The expression barrier passes: shielding a narrowing scale, and removing the shields.
#include "targetpasses/ExpressionBarrierPasses.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "passes/PassFactories.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/GpuTargetDescription.h"

namespace vorna {

// Two function passes work as a pair on the same kind of intrinsic call. The insert pass walks
// each instruction, lets matchScaledConversion recognise a multiply by a limit value that feeds a
// conversion, and hands the multiplied value to insertBarrier, which wraps it in a barrier call.
// The cleanup pass later replaces each barrier by its first operand and erases it. Both take the
// builtin table from target_, which doInitialization copies from moduleTarget_ and doFinalization
// clears, so runOnFunction has to run between those two calls.
InsertExpressionBarriersPass::InsertExpressionBarriersPass(const TargetPassContext& context)
    : FunctionPass(PASS_NAME), moduleTarget_(context.target) {
  checkInternal(context.target != nullptr);
}

PassRef createInsertExpressionBarriersPass(const TargetPassContext& context) {
  return PassRef(makeObject<InsertExpressionBarriersPass>(context));
}

// The pointer form takes a context that may be null and stops with an internal error in that case;
// otherwise it hands over to the reference form, whose constructor checks the target in turn.
void createInsertExpressionBarriersPass(PassRef& out, const TargetPassContext* context) {
  checkInternal(context != nullptr);
  out = createInsertExpressionBarriersPass(*context);
}

bool InsertExpressionBarriersPass::doInitialization(IrModule& module) {
  module_ = &module;
  target_ = moduleTarget_;
  return true;
}

bool InsertExpressionBarriersPass::doFinalization(IrModule&) {
  module_ = nullptr;
  target_ = nullptr;
  return true;
}

// Nothing is erased here, and a new barrier goes in front of the multiply that uses the value, so
// the walk can step with getNext after an insertion.
bool InsertExpressionBarriersPass::runOnFunction(IrFunction& function) {
  checkInternal(target_ != nullptr);
  for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext())
    for (IrInstruction* instruction = block->getFirstInstruction(); instruction != nullptr;
         instruction = instruction->getNext()) {
      auto* conversion = dyn_cast<IrConvInstruction>(instruction);
      if (conversion == nullptr) continue;
      if (IrValue* scaled = matchScaledConversion(conversion)) insertBarrier(scaled);
    }
  return true;
}

// Works backwards from the conversion: its operand must be a multiply, one side of the multiply a
// float vector constant, and the result a vector of a small integer type. For a conversion to INT8
// of x * 127.0 it returns x; with 128.0 it returns null.
IrValue* InsertExpressionBarriersPass::matchScaledConversion(IrConvInstruction* conversion) {
  if (conversion->isReinterpret()) return nullptr;
  checkInternal(conversion->getOperandCount() == 1);
  auto* product = dyn_cast<IrBinaryInstruction>(conversion->getOperand(0));
  if (product == nullptr || product->getOpcode() != IrOpcode::MUL) return nullptr;
  checkInternal(product->getOperandCount() == 2);
  IrFloatVectorConstant* scale = nullptr;
  IrValue* scaled = nullptr;
  for (std::uint32_t i = 0; i < 2; ++i) {
    IrValue* operand = product->getOperand(i);
    if (auto* constant = dyn_cast<IrFloatVectorConstant>(operand)) {
      // With constants on both sides there is no computed value to shield.
      if (scale != nullptr) return nullptr;
      scale = constant;
    } else {
      scaled = operand;
    }
  }
  // Without a constant, scaled merely holds the last operand seen, so it must not be returned.
  if (scale == nullptr) return nullptr;
  const auto* type = dyn_cast<IrVectorType>(conversion->getType());
  if (type == nullptr) return nullptr;
  SpecialConstant largest;
  switch (type->getScalarKind()) {
  case IrScalarKind::INT16: largest = SpecialConstant::VALUE_32767; break;
  case IrScalarKind::INT8: largest = SpecialConstant::VALUE_127; break;
  case IrScalarKind::UINT16: largest = SpecialConstant::VALUE_65535; break;
  case IrScalarKind::UINT8: largest = SpecialConstant::VALUE_255; break;
  default: return nullptr;
  }
  // Just component 0 is compared, so the other lanes of the scale have no say in the match.
  return scale->isComponent(0, largest) ? scaled : nullptr;
}

// Turns x * k into barrier(x) * k. The single-use condition means that redirecting the uses of x
// affects this multiply and no other user.
bool InsertExpressionBarriersPass::insertBarrier(IrValue* value) {
  if (value == nullptr || value->getUseCount() != 1) return false;
  IrInstruction* user = value->getFirstUse()->getUser();
  if (user == nullptr) return false;
  const TargetBuiltinEntry& entry = target_->getBuiltinTable().getEntry(BUILTIN_EXPR_OPT_BARRIER);
  IrType* type = value->getType() != nullptr && value->getType()->isVector()
                     ? value->getType()
                     : static_cast<IrType*>(IrVoidType::get());
  // The barrier is placed directly before the user, so its result is available there, and it takes
  // over the user's source location. Its operand is still unset at this point.
  IrIntrinInstruction* barrier = IrIntrinInstruction::createBefore(
      user, entry.id, entry.name, 0, 0, 1, type, user->getLocation());
  // In this order the barrier never becomes its own operand.
  value->replaceAllUsesWith(barrier);
  barrier->setOperand(0, value);
  return true;
}

CleanupExpressionBarriersPass::CleanupExpressionBarriersPass(const TargetPassContext& context)
    : FunctionPass(PASS_NAME), moduleTarget_(context.target) {
  checkInternal(context.target != nullptr);
}

PassRef createCleanupExpressionBarriersPass(const TargetPassContext& context) {
  return PassRef(makeObject<CleanupExpressionBarriersPass>(context));
}

void createCleanupExpressionBarriersPass(PassRef& out, const TargetPassContext* context) {
  checkInternal(context != nullptr);
  out = createCleanupExpressionBarriersPass(*context);
}

bool CleanupExpressionBarriersPass::doInitialization(IrModule&) {
  target_ = moduleTarget_;
  return true;
}

bool CleanupExpressionBarriersPass::doFinalization(IrModule&) {
  target_ = nullptr;
  return true;
}

// Stacked barriers unwind in one walk. For b2(b1(x)) with b1 first, removing b1 makes x the
// operand of b2, and removing b2 then gives its users x.
bool CleanupExpressionBarriersPass::runOnFunction(IrFunction& function) {
  checkInternal(target_ != nullptr);
  const TargetBuiltinTable& builtins = target_->getBuiltinTable();
  for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext())
    for (IrInstruction* instruction = block->getFirstInstruction(); instruction != nullptr;) {
      // The successor is read first because the instruction may be erased below, after which it
      // can't be asked for its neighbour.
      IrInstruction* next = instruction->getNext();
      auto* call = dyn_cast<IrIntrinInstruction>(instruction);
      if (call != nullptr && builtins.isExpressionBarrier(call->getIntrinsicId())) {
        checkInternal(call->getOperandCount() >= 1);
        // Users are moved to the shielded value before the erase, so none is left pointing at the
        // removed call.
        call->replaceAllUsesWith(call->getOperand(0));
        call->eraseFromBlock();
      }
      instruction = next;
    }
  return true;
}

}  // namespace vorna

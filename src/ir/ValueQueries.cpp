// Integral values, constant expressions and the values behind invariant outputs. The walks
// keep explicit stacks, so that long operand chains cannot exhaust the native stack.
#include "ir/ValueQueries.h"

#include <cmath>

#include "ir/IrAnnotation.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"

namespace vorna {

// Answers questions about IR values by walking their operands: wholeness, constancy, and what
// feeds the invariant outputs. The first two walks stop at the first failing operand and keep the
// PHIs they enter in a visited set so that loops end, but a PHI met again counts against wholeness
// and in favour of constancy. The constancy walk can also keep answers in a memo that outlives the
// query. The output walk gathers values in a set that doubles as its visited mark. Sets compare
// ids alone, so two values with one id would be taken for the same.
bool IrValueIdLess::operator()(const IrValue* a, const IrValue* b) const {
  return a->getId() < b->getId();
}

std::size_t IrValueIdHash::operator()(const IrValue* value) const { return value->getId(); }

// ---- Integral values --------------------------------------------------------------------

namespace {

enum class IntegralStep { YES, NO, OPERANDS };

// A component is whole when rounding it down changes nothing: 3.0 passes, 2.5 becomes 2.0 and
// fails, and a NaN fails because it equals nothing.
bool isIntegralFloatConstant(const IrFloatVectorConstant* constant) {
  for (std::uint32_t i = 0, n = constant->getComponentCount(); i < n; ++i) {
    const FloatConstant* component = constant->getComponent(i);
    FloatConstant floor;
    floor.initFromDouble(component->kind, std::floor(component->toDouble()));
    if (floor.toDouble() != component->toDouble()) return false;
  }
  return true;
}

// Judges one value; for OPERANDS the operands in [first, first + count) decide.
IntegralStep judgeIntegral(IrValue* value, VisitedValueSet& visited, std::uint32_t& first,
                           std::uint32_t& count) {
  if (value == nullptr) return IntegralStep::NO;
  const auto* type = dyn_cast<IrVectorType>(value->getType());
  if (type == nullptr) return IntegralStep::NO;
  // Non-float vectors are whole by type, whatever computes them, so a CONV from integers succeeds
  // through its operand.
  if (!type->isFloat()) return IntegralStep::YES;
  if (const auto* constant = dyn_cast<IrFloatVectorConstant>(value))
    return isIntegralFloatConstant(constant) ? IntegralStep::YES : IntegralStep::NO;
  const auto* instruction = dyn_cast<IrInstruction>(value);
  if (instruction == nullptr) return IntegralStep::NO;
  first = 0;
  count = instruction->getOperandCount();
  switch (instruction->getOpcode()) {
  case IrOpcode::FLR: return IntegralStep::YES;
  case IrOpcode::ABS:
  case IrOpcode::ADD:
  case IrOpcode::SUB:
  case IrOpcode::MUL:
  case IrOpcode::MIN:
  case IrOpcode::MAX:
  case IrOpcode::DOT2:
  case IrOpcode::DOT3:
  case IrOpcode::DOT4:
  case IrOpcode::SHUF: return IntegralStep::OPERANDS;
  // The index of an INSCOEFF and the compared pair of a CMOV do not reach the result.
  case IrOpcode::INSCOEFF:
    count = 2;
    return IntegralStep::OPERANDS;
  case IrOpcode::EXTRCOEFF:
    count = 1;
    return IntegralStep::OPERANDS;
  case IrOpcode::CONV:
    // Reinterpreting keeps the bits rather than the number, so a whole operand says nothing about
    // the result.
    if (cast<IrConvInstruction>(instruction)->isReinterpret()) return IntegralStep::NO;
    count = 1;
    return IntegralStep::OPERANDS;
  case IrOpcode::CMOV:
    first = 2;
    count = 2;
    return IntegralStep::OPERANDS;
  case IrOpcode::PHI:
    // Entering the PHI before its operands are judged ends loops. A PHI reached by two paths fails
    // even without a loop: in ADD(p, p) the first p is expanded and the second answers NO.
    if (!visited.insert(value->getId()).second) return IntegralStep::NO;
    return IntegralStep::OPERANDS;
  default: return IntegralStep::NO;
  }
}

}  // namespace

bool isIntegralRecursive(IrValue* value, VisitedValueSet& visited) {
  // The answer is a conjunction, so a pre-order walk in operand order that stops at the first
  // failure meets the values (and enters the PHIs) exactly as the recursive definition does.
  InlineVector<IrValue*, 16> stack;
  stack.push_back(value);
  while (!stack.empty()) {
    IrValue* current = stack.back();
    stack.pop_back();
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    switch (judgeIntegral(current, visited, first, count)) {
    case IntegralStep::YES: break;
    case IntegralStep::NO: return false;
    case IntegralStep::OPERANDS: {
      const auto* instruction = cast<IrInstruction>(current);
      // Pushing backwards makes the lowest operand pop first: for a CMOV, i takes 3 and then 2, so
      // operand 2 is judged first. The comparison uses i before the decrement, so the loop also
      // ends correctly when first is 0.
      for (std::uint32_t i = first + count; i-- > first;)
        stack.push_back(instruction->getOperand(i));
      break;
    }
    }
  }
  return true;
}

bool isIntegralValue(IrValue* value) {
  VisitedValueSet visited;
  return isIntegralRecursive(value, visited);
}

bool dependsOnMoreThanOperands(IrOpcode opcode) {
  switch (opcode) {
  case IrOpcode::DDX:
  case IrOpcode::DDY:
  case IrOpcode::INSTA:
  case IrOpcode::CALL:
  case IrOpcode::INSTRM:
  case IrOpcode::RET:
  case IrOpcode::BR:
  case IrOpcode::BRC:
  case IrOpcode::KILL:
  case IrOpcode::KILLC:
  case IrOpcode::ST:
  case IrOpcode::TEXLD:
  case IrOpcode::TEXLDB:
  case IrOpcode::TEXLDR:
  case IrOpcode::TEXLDG:
  case IrOpcode::TEXLDP:
  case IrOpcode::INTRIN: return true;
  default: return false;
  }
}

// ---- Constant expressions ---------------------------------------------------------------

namespace {

void recordAnswer(ConstantExpressionMemo* memo, const IrValue* value, bool answer) {
  if (memo != nullptr) memo->emplace(value->getId(), answer);
}

}  // namespace

// The lambda enter either settles a value in answer and returns false, or pushes a frame and
// returns true. A true answer moves the frame on top to its next operand; a false one settles
// every frame on the stack, since each needs all its operands constant.
bool isConstantExpressionRecursive(IrValue* value, VisitedValueSet& visited,
                                   ConstantExpressionMemo* memo) {
  // Each frame is an instruction whose operands are being examined in order.
  struct Frame {
    IrInstruction* instruction;
    std::uint32_t nextOperand;
  };
  InlineVector<Frame, 16> stack;
  bool answer = false;

  // Either answers the value at once or opens a frame for its operands.
  auto enter = [&](IrValue* current) -> bool {
    if (current == nullptr) {
      answer = false;
      return false;
    }
    if (current->isGlobalConstant() || current->isVectorConstant()) {
      answer = true;
      return false;
    }
    if (memo != nullptr) {
      auto known = memo->find(current->getId());
      if (known != memo->end()) {
        answer = known->second;
        return false;
      }
    }
    if (visited.count(current->getId()) != 0) {
      answer = true;
      recordAnswer(memo, current, true);
      return false;
    }
    auto* instruction = dyn_cast<IrInstruction>(current);
    if (instruction == nullptr) {
      answer = false;
      recordAnswer(memo, current, false);
      return false;
    }
    // Checked before the opcode is classified, because dependsOnMoreThanOperands answers false for
    // an opcode it does not list, and an invalid one would be judged by its operands.
    if (static_cast<std::uint32_t>(instruction->getOpcode()) >= IR_OPCODE_COUNT)
      raiseFatalError(FATAL_INTERNAL_ERROR);
    if (dependsOnMoreThanOperands(instruction->getOpcode())) {
      answer = false;
      recordAnswer(memo, current, false);
      return false;
    }
    // Marked before its operands are examined, so a loop leading back here ends. Only PHIs are
    // marked; without a memo, any other instruction reached by two paths is examined twice.
    if (instruction->isPhiInstruction()) visited.insert(instruction->getId());
    stack.push_back({instruction, 0});
    return true;
  };

  if (!enter(value)) return answer;
  while (!stack.empty()) {
    // A push inside enter may move the frames, so this reference must not be used once enter has
    // returned true; the loop then fetches the new top. After false nothing was pushed and the
    // reference still holds.
    Frame& frame = stack.back();
    if (frame.nextOperand < frame.instruction->getOperandCount()) {
      IrValue* operand = frame.instruction->getOperand(frame.nextOperand++);
      if (enter(operand)) continue;
      if (answer) continue;
    } else {
      // An instruction without operands gets here on its first turn and counts as constant.
      answer = true;
    }
    // The frame is finished with the answer; hand it to the frame below.
    recordAnswer(memo, frame.instruction, answer);
    stack.pop_back();
    // In ADD(c, MUL(x, c)) with x neither a constant nor an instruction, x answers false, MUL is
    // recorded and popped above, and this loop does the same for ADD. The last operand of MUL is
    // not looked at.
    while (!answer && !stack.empty()) {
      recordAnswer(memo, stack.back().instruction, false);
      stack.pop_back();
    }
  }
  return answer;
}

bool isConstantExpression(IrValue* value, ConstantExpressionMemo& memo) {
  VisitedValueSet visited;
  return isConstantExpressionRecursive(value, visited, &memo);
}

// ---- Invariant outputs ------------------------------------------------------------------

void collectOperandClosure(IrValue* value, IrValueSet& values) {
  InlineVector<IrValue*, 16> stack;
  stack.push_back(value);
  while (!stack.empty()) {
    IrValue* current = stack.back();
    stack.pop_back();
    // Inserting before expanding ends loops and expands shared operands once. A value already in
    // the set is taken to have its operands there too, so a set filled by other means can cut the
    // walk short.
    if (current == nullptr || !values.insert(current).second) continue;
    const auto* instruction = dyn_cast<IrInstruction>(current);
    if (instruction == nullptr) continue;
    for (std::uint32_t i = instruction->getOperandCount(); i-- > 0;) {
      IrValue* operand = instruction->getOperand(i);
      if (operand != nullptr) stack.push_back(operand);
    }
  }
}

namespace {

// A list of another category is turned down whole. In a varying list one record with a nonzero
// flag is enough, and records of other kinds are passed over.
bool hasInvariantVaryingBinding(const IrValue* argument) {
  const auto* list =
      dyn_cast<BindingListAnnotation>(argument->findAnnotation(IrAnnotationKind::BINDING_LIST));
  if (list == nullptr || list->getCategory() != BindingCategory::VARYING) return false;
  for (AnnotationRecord* record = list->getFirstRecord(); record != nullptr;
       record = record->getNext()) {
    if (const auto* varying = dyn_cast<VaryingBinding>(record)) {
      if (varying->getThirdFlag() != 0) return true;
    } else if (const auto* output = dyn_cast<FragmentOutputBinding>(record)) {
      if (output->getFragmentFlag() != 0) return true;
    }
  }
  return false;
}

}  // namespace

void collectInvariantOutputValues(IrFunction* function, IrValueSet& values) {
  // Values left from an earlier use would stop collectOperandClosure before it reached their
  // operands.
  values.clear();
  for (IrArgument* argument = function->getFirstArgument(); argument != nullptr;
       argument = argument->getNext()) {
    const auto* pointer = dyn_cast<IrPointerType>(argument->getType());
    if (pointer != nullptr && pointer->getPointee()->isVoid()) continue;
    if (!hasInvariantVaryingBinding(argument)) continue;
    for (IrUse* use : argument->uses()) {
      IrInstruction* user = use->getUser();
      // Operand 0 of a store is the stored value and operand 1 the address, as LeafIterator::store
      // sets them, so the closure starts from the value.
      if (user->isStInstruction() && user->getOperand(0) != nullptr)
        collectOperandClosure(user->getOperand(0), values);
    }
  }
}

}  // namespace vorna

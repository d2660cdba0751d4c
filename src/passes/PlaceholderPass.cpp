// Placeholder passes, the factories of the rows not built yet, and the factory registry.
#include "passes/PlaceholderPass.h"

#include <iterator>

#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

bool isOpcode(const IrInstruction* instruction, IrOpcode a, IrOpcode b) {
  return instruction->getOpcode() == a || instruction->getOpcode() == b;
}

// Null is accepted and is not an aggregate, so callers can pass an instruction's type unchecked.
bool isAggregate(const IrType* type) {
  return type != nullptr && (type->isStruct() || type->isArray());
}

bool isPointerInSpace(const IrValue* value, std::uint32_t addressSpace) {
  const auto* pointer = value != nullptr ? dyn_cast<IrPointerType>(value->getType()) : nullptr;
  return pointer != nullptr && pointer->getAddressSpace() == addressSpace;
}

// Every vector that is not floating point counts as an integer vector here.
bool isIntegerVector(const IrType* type) {
  const auto* vector = dyn_cast<IrVectorType>(type);
  return vector != nullptr && !vector->isFloat();
}

// Whether one instruction is a construct the behaviour's real pass must handle.
bool matches(PlaceholderBehaviour behaviour, const IrInstruction* instruction) {
  switch (behaviour) {
  case PlaceholderBehaviour::FAIL_ON_CALL: return instruction->isCallInstruction();
  case PlaceholderBehaviour::FAIL_ON_INSTA: return instruction->isInstaInstruction();
  case PlaceholderBehaviour::FAIL_ON_AGGREGATE_STORE:
    // A store has the stored value as operand 0 and the pointer as operand 1, so this case looks
    // at the value, while the two address space cases look at the pointer.
    return instruction->isStInstruction() && instruction->getOperand(0) != nullptr &&
           isAggregate(instruction->getOperand(0)->getType());
  case PlaceholderBehaviour::FAIL_ON_DIV_MOD:
    return isOpcode(instruction, IrOpcode::DIV, IrOpcode::MOD);
  case PlaceholderBehaviour::FAIL_ON_NRM: return instruction->getOpcode() == IrOpcode::NRM;
  case PlaceholderBehaviour::FAIL_ON_SIN_COS:
    return isOpcode(instruction, IrOpcode::SIN, IrOpcode::COS);
  case PlaceholderBehaviour::FAIL_ON_CONSTANT_WRITE:
    return instruction->isStInstruction() && isPointerInSpace(instruction->getOperand(1), 1);
  case PlaceholderBehaviour::FAIL_ON_SAMPLER:
    // Either a texture load or any instruction that yields a sampler is enough.
    return instruction->isTexLdInstruction() ||
           (instruction->getType() != nullptr && instruction->getType()->isSampler());
  case PlaceholderBehaviour::FAIL_ON_DYNAMIC_INDEX:
    if (!instruction->isGetElemPtrInstruction()) return false;
    // Operand 0 is the base pointer, so the indices start at 1. One index that is null or not a
    // constant makes the access dynamic: for (base, 2, i) with a computed i, the loop answers true
    // at the third operand.
    for (std::uint32_t i = 1; i < instruction->getOperandCount(); ++i) {
      const IrValue* index = instruction->getOperand(i);
      if (index == nullptr || !index->isVectorConstant()) return true;
    }
    return false;
  case PlaceholderBehaviour::FAIL_ON_COEFFICIENT_ACCESS:
    return instruction->isInsCoeffInstruction() || instruction->isExtrCoeffInstruction();
  case PlaceholderBehaviour::FAIL_ON_CMOV: return instruction->isCmovInstruction();
  case PlaceholderBehaviour::FAIL_ON_AGGREGATE_VALUE: return isAggregate(instruction->getType());
  case PlaceholderBehaviour::FAIL_ON_INTRINSIC: return instruction->isIntrinInstruction();
  case PlaceholderBehaviour::FAIL_ON_TEXTURE_SAMPLE: return instruction->isTexLdInstruction();
  case PlaceholderBehaviour::FAIL_ON_VALUE_TO_LEGALIZE:
    // Integer ABS, MIN, MAX, DIV and MOD are rewritten or refused by the real pass.
    return isIntegerVector(instruction->getType()) &&
           (isOpcode(instruction, IrOpcode::ABS, IrOpcode::MIN) ||
            isOpcode(instruction, IrOpcode::MAX, IrOpcode::DIV) ||
            instruction->getOpcode() == IrOpcode::MOD);
  case PlaceholderBehaviour::FAIL_ON_KILLC: return instruction->isKillcInstruction();
  case PlaceholderBehaviour::FAIL_ON_DERIVATIVE:
    return isOpcode(instruction, IrOpcode::DDX, IrOpcode::DDY);
  case PlaceholderBehaviour::FAIL_ON_CONDITIONAL_BRANCH: return instruction->isBrcInstruction();
  case PlaceholderBehaviour::FAIL_ON_READ_WRITE_STORE:
    return instruction->isStInstruction() && isPointerInSpace(instruction->getOperand(1), 4);
  // NO_CHANGE, FAIL_ALWAYS, FAIL_ON_ENTRY_ARGUMENTS and FAIL_ON_CRITICAL_EDGE are settled in
  // needsRealPass and never get here. A new behaviour needs a case here or there, or its
  // placeholder will silently change nothing.
  default: return false;
  }
}

// An edge is critical when its source has several successors and its target several predecessors.
// In an `if` without `else`, A goes to B and C and B goes to C: the edge from A to C is critical,
// as C has two predecessors.
bool hasCriticalEdge(const IrBasicBlock* block) {
  if (block->getSuccessorCount() < 2) return false;
  for (std::uint32_t i = 0; i < block->getSuccessorCount(); ++i)
    if (block->getSuccessor(i)->getPredecessorCount() > 1) return true;
  return false;
}

// Every row of the list is built today; a row added unbuilt gets its placeholder here.
[[maybe_unused]] void makePlaceholder(PassRef& out, const char* name, PlaceholderBehaviour behaviour) {
  out = PassRef(makeObject<PlaceholderPass>(name, behaviour));
}

// The two macros take the same columns and differ only in the last field, `built`. FACTORY and
// OWNER are turned into strings, while BEHAVIOUR is pasted after the enum's name, so a misspelt
// behaviour does not compile.
const PassFactoryRecord RECORDS[] = {
#define PASS_FACTORY(FACTORY, SUBSYSTEM, NAME, OWNER, BEHAVIOUR, ...) \
  {#FACTORY, SUBSYSTEM, NAME, #OWNER, PlaceholderBehaviour::BEHAVIOUR, false},
#define BUILT_PASS_FACTORY(FACTORY, SUBSYSTEM, NAME, OWNER, BEHAVIOUR, ...) \
  {#FACTORY, SUBSYSTEM, NAME, #OWNER, PlaceholderBehaviour::BEHAVIOUR, true},
#include "passes/PassFactories.def"
};

}  // namespace

// The placeholder only reads the module, so analyses computed before it remain valid after it.
void PlaceholderPass::getAnalysisUsage(AnalysisUsage& usage) const { usage.setPreservesAll(); }

// True as soon as one construct is found that the real pass would have to handle. The cases that
// break out of the switch go on to the scan below; the others decide at once.
bool PlaceholderPass::needsRealPass(PlaceholderBehaviour behaviour, const IrModule& module) {
  switch (behaviour) {
  case PlaceholderBehaviour::NO_CHANGE: return false;
  case PlaceholderBehaviour::FAIL_ALWAYS: return true;
  case PlaceholderBehaviour::FAIL_ON_SAMPLER:
    // One sampler in the module decides without a scan. With none, the instructions are still
    // searched for texture loads and sampler values.
    if (module.getSamplerCount() != 0) return true;
    break;
  case PlaceholderBehaviour::FAIL_ON_VALUE_TO_LEGALIZE:
    // Texture units are assigned to samplers by the real pass.
    if (module.getSamplerCount() != 0) return true;
    break;
  case PlaceholderBehaviour::FAIL_ON_ENTRY_ARGUMENTS: {
    // The first function of the module is taken as the entry, and the arguments of other functions
    // do not count. A module without functions has nothing to handle.
    const IrFunction* entry = module.getFirstFunction();
    return entry != nullptr && entry->getArgumentCount() != 0;
  }
  default: break;
  }
  // The default cases arrive here with nothing decided yet. A module without functions or blocks
  // runs through the loops and answers false.
  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr;
         block = block->getNext()) {
      // Critical edges belong to the block and not to an instruction, so the instruction loop is
      // skipped for this behaviour.
      if (behaviour == PlaceholderBehaviour::FAIL_ON_CRITICAL_EDGE) {
        if (hasCriticalEdge(block)) return true;
        continue;
      }
      for (IrInstruction* instruction : *block)
        if (matches(behaviour, instruction)) return true;
    }
  }
  return false;
}

bool PlaceholderPass::runOnModule(IrModule& module) {
  // Stopping here keeps a construct that still needs lowering from reaching later passes as if it
  // had been handled.
  if (needsRealPass(behaviour_, module)) raiseFatalError(FATAL_INTERNAL_ERROR);
  return true;
}

// Defines the factories of the rows marked PASS_FACTORY; a row marked BUILT_PASS_FACTORY has its
// factory next to its own pass, as createOptimizeNrmInstructionsPass does. __VA_OPT__ adds the
// comma only when a row lists further parameters: a row without them gives FACTORY(PassRef& out),
// and one with `bool flag` gives FACTORY(PassRef& out, bool flag). The placeholder ignores those
// extra parameters.
#define PASS_FACTORY(FACTORY, SUBSYSTEM, NAME, OWNER, BEHAVIOUR, ...)  \
  void FACTORY(PassRef& out __VA_OPT__(, ) __VA_ARGS__) {              \
    makePlaceholder(out, NAME, PlaceholderBehaviour::BEHAVIOUR);       \
  }
#include "passes/PassFactories.def"

const PassFactoryRecord* getPassFactoryRecords() { return RECORDS; }

// The count is taken from the array itself, so it follows the .def file when rows are added or
// removed.
std::uint32_t getPassFactoryRecordCount() {
  return static_cast<std::uint32_t>(std::size(RECORDS));
}

const char* getPlaceholderBehaviourName(PlaceholderBehaviour behaviour) {
  // The switch has no default, which lets a compiler that checks enum switches warn about an
  // enumerator left out.
  switch (behaviour) {
// The text is made from the enumerator itself, so a renamed behaviour cannot keep its old name
// here.
#define BEHAVIOUR_NAME(NAME) \
  case PlaceholderBehaviour::NAME: return #NAME;
    BEHAVIOUR_NAME(NO_CHANGE)
    BEHAVIOUR_NAME(FAIL_ALWAYS)
    BEHAVIOUR_NAME(FAIL_ON_CALL)
    BEHAVIOUR_NAME(FAIL_ON_INSTA)
    BEHAVIOUR_NAME(FAIL_ON_AGGREGATE_STORE)
    BEHAVIOUR_NAME(FAIL_ON_DIV_MOD)
    BEHAVIOUR_NAME(FAIL_ON_NRM)
    BEHAVIOUR_NAME(FAIL_ON_SIN_COS)
    BEHAVIOUR_NAME(FAIL_ON_CONSTANT_WRITE)
    BEHAVIOUR_NAME(FAIL_ON_SAMPLER)
    BEHAVIOUR_NAME(FAIL_ON_DYNAMIC_INDEX)
    BEHAVIOUR_NAME(FAIL_ON_COEFFICIENT_ACCESS)
    BEHAVIOUR_NAME(FAIL_ON_CRITICAL_EDGE)
    BEHAVIOUR_NAME(FAIL_ON_CMOV)
    BEHAVIOUR_NAME(FAIL_ON_AGGREGATE_VALUE)
    BEHAVIOUR_NAME(FAIL_ON_ENTRY_ARGUMENTS)
    BEHAVIOUR_NAME(FAIL_ON_INTRINSIC)
    BEHAVIOUR_NAME(FAIL_ON_TEXTURE_SAMPLE)
    BEHAVIOUR_NAME(FAIL_ON_VALUE_TO_LEGALIZE)
    BEHAVIOUR_NAME(FAIL_ON_KILLC)
    BEHAVIOUR_NAME(FAIL_ON_DERIVATIVE)
    BEHAVIOUR_NAME(FAIL_ON_CONDITIONAL_BRANCH)
    BEHAVIOUR_NAME(FAIL_ON_READ_WRITE_STORE)
#undef BEHAVIOUR_NAME
  }
  // Reached only by a value that is none of the enumerators listed above, such as a number cast to
  // the enum.
  return "?";
}

}  // namespace vorna

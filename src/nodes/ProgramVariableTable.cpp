// The program variable table: filling from the module's variables and handing out
// registers and memory offsets.
#include "nodes/ProgramVariableTable.h"

#include "ir/AggregateAddressing.h"
#include "ir/IrAnnotation.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstruction.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "nodes/NodeGraphLowering.h"
#include "support/FatalError.h"

namespace vorna {
namespace {

// Registers carry vectors, predicates and pointers only.
void checkRegisterType(const IrType* type) {
  checkInternal(type != nullptr && (type->isVector() || type->isPred() || type->isPointer()));
}

const IrPointerType* pointerTypeOf(const IrValue* variable) {
  const IrType* type = variable->getType();
  checkInternal(type != nullptr && type->isPointer());
  return cast<IrPointerType>(type);
}

}  // namespace

ProgramVariableTable* createProgramVariableTable(IrModule* module,
                                                 const NodeGraphLowering* lowering) {
  return makeObject<ProgramVariableTable>(module, lowering);
}

ProgramVariableTable::ProgramVariableTable(IrModule* module, const NodeGraphLowering* lowering)
    : module_(module), lowering_(lowering) {
  checkInternal(module != nullptr && lowering != nullptr);
}

ProgramVariableTable::~ProgramVariableTable() = default;

void ProgramVariableTable::fill() {
  for (IrFunction* function = module_->getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    for (IrArgument* argument = function->getFirstArgument(); argument != nullptr;
         argument = argument->getNext())
      addVariable(argument);
    for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr; block = block->getNext())
      for (IrInstruction* instruction : *block)
        if (instruction->isInstaInstruction()) addVariable(instruction);
  }
  for (IrTemp* temp = module_->getFirstTemp(); temp != nullptr; temp = temp->getNext())
    addVariable(temp);
}

void ProgramVariableTable::addVariable(IrValue* variable) {
  std::uint32_t space = pointerTypeOf(variable)->getAddressSpace();
  switch (space) {
    case 0:
      addRegisterVariable(variable);
      return;
    case 2:
    case 3:
      addMemoryVariable(variable, space);
      return;
    case 5:
      raiseFatalError(FATAL_INTERNAL_ERROR);
    default:
      return;  // uniforms, samplers and shared memory live elsewhere
  }
}

void ProgramVariableTable::addRegisterVariable(IrValue* variable) {
  // Entry-point inputs and outputs are reached through variable nodes.
  if (variable->findAnnotation(IrAnnotationKind::BINDING_LIST) != nullptr) return;
  // Registers cannot be indexed at run time: every access must name its leaf.
  IrValueList users;
  collectPointerUsers(variable, users, false);
  for (IrValue* user : users) {
    auto* instruction = cast<IrInstruction>(user);
    if (instruction->isCallInstruction()) continue;
    bool memory = instruction->getOpcode() == IrOpcode::LD || instruction->getOpcode() == IrOpcode::ST;
    checkInternal(memory && hasConstantAddressIndices(instruction));
  }
  registerVariables_[variable->getId()] = nextRegister_;
  nextRegister_ += 4 * getLeafCount(pointerTypeOf(variable)->getPointee());
}

void ProgramVariableTable::addMemoryVariable(IrValue* variable, std::uint32_t space) {
  const IrType* pointee = pointerTypeOf(variable)->getPointee();
  std::uint32_t size = lowering_->getTypeSize(pointee);
  std::uint32_t& next = space == 2 ? nextOffsetSpace2_ : nextOffsetSpace3_;
  checkInternal(space == 2 || space == 3);
  // The address lowering rounds the offset of an element up to the element's alignment,
  // counting from the area's start: a variable laid right after a smaller one (a float4
  // array after nine floats) would otherwise be reached past its own end, in the next
  // variable or the next invocation's slice.
  const std::uint32_t alignment = lowering_->getTypeAlignment(pointee);
  checkInternal(alignment != 0 && (alignment & (alignment - 1)) == 0);
  next = (next + alignment - 1) & ~(alignment - 1);
  memoryVariables_[variable->getId()] = next;
  next += size;
}

std::uint32_t ProgramVariableTable::getNextOffset(std::uint32_t space) const {
  checkInternal(space == 2 || space == 3);
  return space == 2 ? nextOffsetSpace2_ : nextOffsetSpace3_;
}

std::uint32_t ProgramVariableTable::getValueRegister(const IrValue* value) {
  checkInternal(value != nullptr);
  checkRegisterType(value->getType());
  auto [slot, added] = valueRegisters_.try_emplace(value->getId(), nextRegister_);
  if (added) nextRegister_ += 4;
  return slot->second;
}

std::uint32_t ProgramVariableTable::getIncomingRegister(const IrInstruction* phi,
                                                        std::uint32_t position) {
  checkInternal(phi != nullptr);
  checkRegisterType(phi->getType());
  auto [slot, added] =
      incomingRegisters_.try_emplace(std::make_pair(phi->getId(), position), nextRegister_);
  if (added) nextRegister_ += 4;
  return slot->second;
}

bool ProgramVariableTable::hasRegisterVariable(const IrValue* variable) const {
  return variable != nullptr && registerVariables_.count(variable->getId()) != 0;
}

std::uint32_t ProgramVariableTable::getRegisterVariableBase(const IrValue* variable) const {
  checkInternal(hasRegisterVariable(variable));
  return registerVariables_.at(variable->getId());
}

bool ProgramVariableTable::hasMemoryVariable(const IrValue* variable) const {
  return variable != nullptr && memoryVariables_.count(variable->getId()) != 0;
}

std::uint32_t ProgramVariableTable::getMemoryVariableOffset(const IrValue* variable) const {
  checkInternal(hasMemoryVariable(variable));
  return memoryVariables_.at(variable->getId());
}

}  // namespace vorna

// "convert complex load/store": a backward walk splits aggregate stores one level at a
// time; the walk then meets the element stores it made, so nested aggregates split in turn.
#include "passes/ConvertComplexLoadStorePass.h"

#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "support/NumericConstants.h"

namespace vorna {

namespace {

IrValue* unsignedIndex(std::uint32_t value) {
  IntegerConstant index;
  index.initUnsigned(32, value);
  return IrIntVectorConstant::getSplat(index, 1);
}

// Stores element after element of the value before the store, then removes the store.
// Returns the store of the last element, or what preceded the store when there was none.
IrInstruction* splitStore(IrInstruction* store) {
  IrValue* value = store->getOperand(0);
  IrValue* address = store->getOperand(1);
  checkInternal(value != nullptr && address != nullptr);
  auto* pointer = dyn_cast<IrPointerType>(address->getType());
  checkInternal(pointer != nullptr);
  IrType* type = value->getType();
  const SourceLocation location = store->getLocation();
  for (std::uint32_t i = 0, count = type->getElementCount(); i < count; ++i) {
    IrType* element = type->getElementType(i);
    IrInstruction* part = IrGetElemInstruction::createBefore(store, element, 1, location);
    part->setOperand(0, value);
    part->setOperand(1, unsignedIndex(i));
    IrType* elementPointer =
        IrPointerType::get(element, pointer->getAddressSpace(), pointer->getAliasing());
    IrInstruction* partAddress =
        IrGetElemPtrInstruction::createBefore(store, elementPointer, 2, location);
    partAddress->setOperand(0, address);
    partAddress->setOperand(1, unsignedIndex(0));
    partAddress->setOperand(2, unsignedIndex(i));
    IrInstruction* partStore = IrStInstruction::createBefore(store, location);
    partStore->setOperand(0, part);
    partStore->setOperand(1, partAddress);
  }
  IrInstruction* resume = store->getPrevious();
  store->eraseFromBlock();
  return resume;
}

}  // namespace

void createConvertComplexLoadStorePass(PassRef& out) {
  out = PassRef(makeObject<ConvertComplexLoadStorePass>());
}

ConvertComplexLoadStorePass::ConvertComplexLoadStorePass()
    : BasicBlockPass("convert complex load/store") {}

bool ConvertComplexLoadStorePass::runOnBasicBlock(IrBasicBlock& block) {
  IrInstruction* instruction = block.getLastInstruction();
  while (instruction != nullptr) {
    if (!instruction->isMemoryInstruction()) {
      instruction = instruction->getPrevious();
      continue;
    }
    IrType* type = nullptr;
    if (instruction->isLdInstruction()) {
      type = instruction->getType();
    } else {
      checkInternal(instruction->getOperand(0) != nullptr);
      type = instruction->getOperand(0)->getType();
    }
    const bool aggregate = type != nullptr && (type->isStruct() || type->isArray());
    if (!aggregate) {
      instruction = instruction->getPrevious();
      continue;
    }
    // Aggregate loads are made element by element by IR generation; one here is broken IR.
    checkInternal(instruction->isStInstruction());
    instruction = splitStore(instruction);
  }
  return true;
}

}  // namespace vorna

// "instrument values": the trace is addressed through a 32-bit address that the program
// reads from the uniform "instrm_start_addr" and keeps in the temp "instrm_addr"; every item
// advances it by its size, so that size-only runs (mode 1) measure exactly what a full trace
// (mode 2) would write.
#include "passes/InstrumentValuesPass.h"

#include "ir/AggregateAddressing.h"
#include "ir/CfgEditing.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/TypeLayout.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Trace items are written through pointers of this address space, with the aliasing flag.
constexpr std::uint32_t TRACE_ADDRESS_SPACE = 4;
constexpr std::uint32_t UNIFORM_ADDRESS_SPACE = 1;
// Items 1 to 6 open the records of the markers; 1 is the end record.
constexpr std::uint32_t END_RECORD = 1;
// The size header's second word: the header's own size, in bytes, up to the byte count.
constexpr std::uint32_t SIZE_HEADER_WORD = 16;
// Bound that emitWord checks. A word at or below it keeps its value when wordConstant casts it to
// a signed 32-bit integer; both marker words fit, since their top byte is 0x49.
constexpr std::uint32_t LARGEST_WORD = 0x7FFFFFFF;

IrVectorType* wordType() { return IrVectorType::get(IrScalarKind::UINT32, 1); }

IrVectorConstant* wordConstant(std::uint32_t value) {
  return IrVectorConstant::getSplatOfType(wordType(), static_cast<std::int32_t>(value), value,
                                          value);
}

// The result type is the pointee of the pointer, so a non-pointer operand is an internal error.
// The load goes in front of `before` and takes its location.
IrInstruction* loadFrom(IrInstruction* before, IrValue* pointer) {
  auto* pointerType = dyn_cast<IrPointerType>(pointer->getType());
  checkInternal(pointerType != nullptr);
  IrInstruction* load =
      IrLdInstruction::createBefore(before, pointerType->getPointee(), before->getLocation());
  load->setOperand(0, pointer);
  return load;
}

// Operand 0 is the value and operand 1 the address.
void storeTo(IrInstruction* before, IrValue* value, IrValue* pointer) {
  IrInstruction* store = IrStInstruction::createBefore(before, before->getLocation());
  store->setOperand(0, value);
  store->setOperand(1, pointer);
}

}  // namespace

// A null layout is refused here because each emitted item asks the layout for its size, whether or
// not the item is stored.
void createInstrumentValuesPass(PassRef& out, const TypeLayout* layout, std::uint32_t mode) {
  if (layout == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  out = PassRef(makeObject<InstrumentValuesPass>(layout, mode));
}

InstrumentValuesPass::InstrumentValuesPass(const TypeLayout* layout, std::uint32_t mode)
    : ModulePass("instrument values"), layout_(layout), mode_(mode) {}

void InstrumentValuesPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.setPreservesAll();
}

bool InstrumentValuesPass::runOnModule(IrModule& module) {
  // This comes before the walk because lowering a marker loads from these two variables. In a
  // program without a body both stay null, which is accepted as long as no marker turns up.
  createBufferVariables(module);
  const bool skip = mode_ == 1;
  bool seen = false;
  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext())
    for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr;
         block = block->getNext())
      for (IrInstruction* next = block->getFirstInstruction(); next != nullptr;) {
        IrInstruction* instruction = next;
        // Read before lowering, which erases the marker from its block. The code emitted for the
        // marker lands in front of it, so the walk does not visit that code.
        next = instruction->getNext();
        if (!instruction->isInstrmInstruction()) continue;
        // The flag covers the whole module, not one function: the address reset and the begin word
        // are emitted once, in front of the first marker that the walk meets.
        if (!seen) {
          // A marker in a program without a body has no address to write through.
          checkInternal(currentAddress_ != nullptr);
          emitResetAddress(instruction);
          emitWord(instruction, BEGIN_MARKER, skip);
          seen = true;
        }
        lowerInstrm(instruction);
      }
  // Without a marker no begin word was emitted, so the exits get no end words either.
  if (seen) instrumentExits(module);
  return true;
}

// Makes the uniform that holds the start address and the temp that holds the moving one. Both
// members must still be null, so a pass object that has created them cannot run on a second
// module.
void InstrumentValuesPass::createBufferVariables(IrModule& module) {
  checkInternal(startAddress_ == nullptr && currentAddress_ == nullptr);
  IrFunction* function = module.getFirstFunction();
  checkInternal(function != nullptr);
  IrBasicBlock* first = function->getFirstBlock();
  checkInternal(first != nullptr && first->getSuccessorCount() == 1);
  // The entry block leads straight to the exit, so there is no body to trace and both members stay
  // null.
  if (first->getSuccessor(0) == function->getExitBlock()) return;
  const SourceLocation location = function->getLocation();
  checkInternal(location.isValid());
  IrConstantBuffer* buffer = module.findConstantBuffer(IrConstantBuffer::DEFAULT_INDEX);
  if (buffer == nullptr)
    buffer = IrConstantBuffer::create(&module, IrConstantBuffer::DEFAULT_INDEX, 0, 0, 1, 1);
  startAddress_ = IrGlobalConstant::create(
      buffer, IrPointerType::get(wordType(), UNIFORM_ADDRESS_SPACE), "instrm_start_addr",
      location);
  currentAddress_ =
      IrTemp::create(&module, IrPointerType::get(wordType(), 0), "instrm_addr", location);
}

// Sets the moving address back to the start of the buffer. It runs before the first word of the
// trace and again before the size header, which is therefore written from the same start.
void InstrumentValuesPass::emitResetAddress(IrInstruction* before) {
  storeTo(before, loadFrom(before, startAddress_), currentAddress_);
}

// Turns the address word into a pointer to the item's type. The word is loaded anew for each item
// because emitAdvance changes the temp after every one, so a pointer returned earlier still names
// the earlier item.
IrInstruction* InstrumentValuesPass::emitCurrentAddress(IrInstruction* before, IrType* itemType) {
  const IrType* pointee = cast<IrPointerType>(currentAddress_->getType())->getPointee();
  checkInternal(pointee->isVector());
  IrInstruction* address = loadFrom(before, currentAddress_);
  IrInstruction* conv = IrConvInstruction::createBefore(
      before, IrPointerType::get(itemType, TRACE_ADDRESS_SPACE, 1), before->getLocation());
  conv->setOperand(0, address);
  return conv;
}

// Adds the size to the temp by a load, an ADD and a store. It must follow the item's own store,
// which needs the address from before the step.
void InstrumentValuesPass::emitAdvance(IrInstruction* before, std::uint32_t size) {
  IrInstruction* address = loadFrom(before, currentAddress_);
  IrInstruction* advanced =
      IrBinaryInstruction::createBefore(before, IrOpcode::ADD, wordType(), before->getLocation());
  advanced->setOperand(0, address);
  advanced->setOperand(1, wordConstant(size));
  storeTo(before, advanced, currentAddress_);
}

// Skipping drops only the store. The advance is emitted either way, so the temp ends at the same
// address in both modes.
void InstrumentValuesPass::emitWordValue(IrInstruction* before, IrValue* value, bool skip) {
  checkInternal(before->getLocation().isValid());
  if (!skip) storeTo(before, value, emitCurrentAddress(before, wordType()));
  emitAdvance(before, layout_->getTypeSize(wordType()));
}

void InstrumentValuesPass::emitWord(IrInstruction* before, std::uint32_t value, bool skip) {
  checkInternal(value <= LARGEST_WORD);
  emitWordValue(before, wordConstant(value), skip);
}

// The value is stored with its own BOOL type and the address moves by the layout's size for that
// type, not by the size of a word.
void InstrumentValuesPass::emitBoolValue(IrInstruction* before, IrValue* value, bool skip) {
  checkInternal(value != nullptr);
  const auto* type = dyn_cast<IrVectorType>(value->getType());
  checkInternal(type != nullptr && type->getComponentCount() == 1 &&
                type->getScalarKind() == IrScalarKind::BOOL);
  if (!skip) storeTo(before, value, emitCurrentAddress(before, value->getType()));
  emitAdvance(before, layout_->getTypeSize(type));
}

// Copies what the pointer addresses as one item: the destination is computed once, and a single
// advance by the size of the whole pointee follows, however many elements the copy stores.
void InstrumentValuesPass::emitBlockCopy(IrInstruction* before, IrValue* pointer, bool skip) {
  checkInternal(pointer != nullptr);
  auto* pointerType = dyn_cast<IrPointerType>(pointer->getType());
  checkInternal(pointerType != nullptr);
  IrType* pointee = pointerType->getPointee();
  if (!skip) {
    IrInstruction* destination = emitCurrentAddress(before, pointee);
    // A vector or sampler is a single leaf: one load and one store, without addressing.
    if (pointee->isComposite())
      copyAggregateElementwise(destination, pointer, before, before->getLocation());
    else
      storeTo(before, loadFrom(before, pointer), destination);
  }
  emitAdvance(before, layout_->getTypeSize(pointee));
}

// Emits record 2 as tag, id, byte size and data. With 4-byte words and a 16-byte pointee the
// address moves by 4 + 4 + 4 + 16 = 28. The marker is both the insertion point and the source of
// the operand, so it must still be in its block.
void InstrumentValuesPass::emitSizedBlock(IrInstruction* before, bool skip) {
  checkInternal(before->getOperandCount() >= 1 && before->getOperand(0) != nullptr);
  IrValue* pointer = before->getOperand(0);
  emitWord(before, 2, skip);
  emitWord(before, cast<IrInstrmInstruction>(before)->getInstrumentationId(), skip);
  auto* pointerType = dyn_cast<IrPointerType>(pointer->getType());
  checkInternal(pointerType != nullptr);
  emitWord(before, layout_->getTypeSize(pointerType->getPointee()), skip);
  emitBlockCopy(before, pointer, skip);
}

// Writes the number of bytes a full trace would take. With 4-byte words and a single marker of
// mode 3, the begin word, tag 5, id and two end words move the address from 0x1000 to 0x1014, so
// the count is 20. These five header words are stored for real, with skip false.
void InstrumentValuesPass::emitSizeHeader(IrInstruction* before) {
  checkInternal(startAddress_ != nullptr && currentAddress_ != nullptr);
  const auto* startType = dyn_cast<IrPointerType>(startAddress_->getType());
  const auto* currentType = dyn_cast<IrPointerType>(currentAddress_->getType());
  checkInternal(startType != nullptr && currentType != nullptr &&
                IrType::equals(startType->getPointee(), currentType->getPointee()));
  // Both addresses are loaded and subtracted before emitResetAddress overwrites the temp; after
  // the reset the difference would be zero.
  IrInstruction* start = loadFrom(before, startAddress_);
  IrInstruction* current = loadFrom(before, currentAddress_);
  IrInstruction* count = IrBinaryInstruction::createBefore(before, IrOpcode::SUB,
                                                           current->getType(),
                                                           before->getLocation());
  count->setOperand(0, current);
  count->setOperand(1, start);
  emitResetAddress(before);
  emitWord(before, BEGIN_MARKER, false);
  emitWord(before, SIZE_HEADER_WORD, false);
  emitWordValue(before, count, false);
  emitWord(before, END_RECORD, false);
  emitWord(before, END_MARKER, false);
}

// Replaces one marker by its record: a tag word, the id and then whatever data the marker carries.
void InstrumentValuesPass::lowerInstrm(IrInstruction* instrm) {
  checkInternal(instrm->getLocation().isValid());
  const bool skip = mode_ == 1;
  const std::uint32_t id = cast<IrInstrmInstruction>(instrm)->getInstrumentationId();
  IrValue* operand = instrm->getOperandCount() != 0 ? instrm->getOperand(0) : nullptr;
  // This is the marker's own mode, which selects the record; mode_ belongs to the pass and only
  // decides whether the stores are emitted.
  switch (cast<IrInstrmInstruction>(instrm)->getMode()) {
  case 0:
    emitSizedBlock(instrm, skip);
    break;
  case 1:
    checkInternal(operand != nullptr);
    emitWord(instrm, 3, skip);
    emitWord(instrm, id, skip);
    emitBoolValue(instrm, operand, skip);
    break;
  case 2:
    checkInternal(operand != nullptr);
    // Unlike record 2, this one has no size word between the id and the data.
    emitWord(instrm, 4, skip);
    emitWord(instrm, id, skip);
    emitBlockCopy(instrm, operand, skip);
    break;
  case 3:
    emitWord(instrm, 5, skip);
    emitWord(instrm, id, skip);
    break;
  case 4:
    emitWord(instrm, 6, skip);
    emitWord(instrm, id, skip);
    break;
  default:
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  // Erased last, because the emitting steps insert in front of the marker and take their location
  // from it.
  instrm->eraseFromBlock();
}

// Closes the trace in each block that insertPreExitBlocks adds to the first function, in front of
// the block's last instruction.
void InstrumentValuesPass::instrumentExits(IrModule& module) {
  const bool skip = mode_ == 1;
  Vector<IrBasicBlock*> created;
  insertPreExitBlocks(module.getFirstFunction(), created, true);
  for (IrBasicBlock* block : created) {
    IrInstruction* last = block->getLastInstruction();
    checkInternal(last != nullptr);
    emitWord(last, END_RECORD, skip);
    emitWord(last, END_MARKER, skip);
    // The header comes after the two end words so that its count includes them.
    if (mode_ == 1) emitSizeHeader(last);
  }
}

}  // namespace vorna

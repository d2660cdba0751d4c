// Constant buffers, the literal buffer and the register bindings of a program.
#include <algorithm>
#include <cstring>

#include "codegen/CodeGenServices.h"
#include "codegen/CodeGenerator.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticIds.h"
#include "ir/IrAnnotation.h"
#include "ir/IrInstruction.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "machine/BackendState.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "support/StableSort.h"
#include "target/DataLayout.h"
#include "target/GpuTargetDescription.h"
#include "target/Profile.h"
#include "targetpasses/ProgramProperties.h"

namespace vorna {

namespace {

// Places a program's constants in registers or memory, records each placement in the program
// description, and fills the table of literal words. The layout runs in a fixed order: explicitly
// placed buffers, literals, the default buffer split by a register budget, then single registers
// for special uses. Register allocations advance one shared cursor, so this order decides the
// register numbers. The literal values are written only after the layout, because they need its
// offsets and the back-end state. A last step takes off padding that was added for alignment.
constexpr std::uint32_t LITERAL_BINDING = 17;
// The default buffer can be split over two bindings, one for its part in registers and one for its
// part in memory. Explicit buffers use their own index, which the layout requires to be below 14,
// so they do not collide with these.
constexpr std::uint32_t DEFAULT_REGISTER_BINDING = 14;
constexpr std::uint32_t DEFAULT_MEMORY_BINDING = 15;
constexpr std::uint32_t SPECIAL_BINDING = 19;

// Rounds up to a multiple, so 5 with alignment 4 gives 8. An alignment of 0 returns the value
// unchanged and avoids a division by zero.
std::uint32_t roundUp(std::uint32_t value, std::uint32_t alignment) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// A class numbered above STORAGE_MEMORY is treated as memory, so callers need no case for it.
std::uint32_t storageOf(const IrConstantBuffer* buffer) {
  return std::min<std::uint32_t>(buffer->getStorageClass(), DescriptionBinding::STORAGE_MEMORY);
}

IrType* pointeeOf(const IrValue* variable) {
  auto* pointer = dyn_cast<IrPointerType>(variable->getType());
  checkInternal(pointer != nullptr);
  return pointer->getPointee();
}

// Every leaf a three- or four-lane vector of one kind: that kind, else none.
bool uniformVectorLeafKind(IrType* type, IrScalarKind& kind) {
  // The output kind is overwritten at each vector found, so it means something only when the
  // result is true. An array is examined through its element type once, whatever its length.
  bool found = false;
  bool uniform = true;
  Vector<IrType*> work;
  work.push_back(type);
  while (!work.empty()) {
    IrType* t = work.back();
    work.pop_back();
    if (auto* vector = dyn_cast<IrVectorType>(t)) {
      if (vector->getComponentCount() < 3) uniform = false;
      if (found && vector->getScalarKind() != kind) uniform = false;
      kind = vector->getScalarKind();
      found = true;
    } else if (auto* array = dyn_cast<IrArrayType>(t)) {
      work.push_back(array->getElement());
    } else if (auto* structure = dyn_cast<IrStructType>(t)) {
      for (std::uint32_t i = 0; i < structure->getMemberCount(); ++i)
        work.push_back(structure->getMemberType(i));
    } else {
      uniform = false;
    }
  }
  // The type must contain at least one vector leaf; one without any is an internal error, not a
  // false result.
  checkInternal(found);
  return uniform;
}

}  // namespace

// Only reports; the caller must still return false to stop the set-up.
void CodeGeneratorBindings::reportTooManyConstants() {
  DiagnosticBuilder::start(*diagnostics_, diag::backend::TOO_MANY_CONSTANTS_IN_REGISTERS)
      .addString(getProfile()->getName().data())
      .addInteger(static_cast<std::int32_t>(description_->getMaxConstantRegisters()))
      .emit();
}

// Follows the address through chains of GETELEMPTR users and answers true at the first index that
// is not constant. Other users are ignored, and a variable that is not a struct, pointer or array
// is answered without a walk.
bool CodeGeneratorBindings::isIndexedDynamically(IrValue* variable) const {
  IrType* type = pointeeOf(variable);
  if (!type->isStruct() && !type->isPointer() && !type->isArray()) return false;
  Vector<IrValue*> work;
  work.push_back(variable);
  while (!work.empty()) {
    IrValue* value = work.back();
    work.pop_back();
    for (IrUse* use = value->getFirstUse(); use != nullptr; use = use->getNext()) {
      IrInstruction* user = use->getUser();
      if (user == nullptr || user->getOpcode() != IrOpcode::GETELEMPTR) continue;
      // Operand 0 is the address being indexed, so the indices start at 1.
      for (std::uint32_t i = 1; i < user->getOperandCount(); ++i)
        if (!user->getOperand(i)->isVectorConstant()) return true;
      work.push_back(user);
    }
  }
  return false;
}

void CodeGeneratorBindings::bindMember(IrGlobalConstant* member, std::uint32_t binding,
                                       std::uint32_t offset, std::uint32_t size, bool inMemory) {
  UniformBinding placement;
  placement.rangeKind = binding;
  // An element index of -1 means that the member has no index range; getUniformPlacement tests for
  // this value.
  placement.elementIndex = -1;
  placement.offset = offset;
  // Only members in registers get a range. The memory part of a buffer is bound without one even
  // when it is indexed at run time.
  if (!inMemory && isIndexedDynamically(member)) {
    IndexRangeList& list = description_->indexRanges[binding];
    if (list.count == list.capacity) {
      // Capacity goes 4, 8, 16 and so on. The old entries are copied before their block is freed,
      // and the description's list then holds the new block.
      std::uint32_t capacity = list.capacity == 0 ? 4 : list.capacity * 2;
      auto* grown = static_cast<IndexRange*>(allocate(capacity * sizeof(IndexRange)));
      if (list.count != 0) std::memcpy(grown, list.ranges, list.count * sizeof(IndexRange));
      if (list.ranges != nullptr) freeMemory(list.ranges);
      list.ranges = grown;
      list.capacity = capacity;
    }
    // The range is in bytes from the start of the buffer and its end is exclusive: offset 16 with
    // size 64 gives 16 to 80.
    list.ranges[list.count] = {offset, offset + size};
    // The placement takes the count before the increment, so the first range is number 0, while
    // the binding record below receives the new total.
    placement.elementIndex = static_cast<std::int32_t>(list.count++);
    description_->binding(binding).indexRangeCount = list.count;
    IrScalarKind kind = IrScalarKind::FP32;
    // The float layout needs leaves of three or four lanes that all share one kind, FP32 or FP16.
    // Otherwise the placement keeps its initial layout, and getUniformPlacement asks for a range
    // that is not wide.
    if (uniformVectorLeafKind(pointeeOf(member), kind) &&
        (kind == IrScalarKind::FP32 || kind == IrScalarKind::FP16)) {
      placement.layout = UniformBinding::FLOAT_LAYOUT;
      placement.floatFormat = kind == IrScalarKind::FP32 ? 0 : 1;
    }
  }
  properties_->setUniformBinding(member, placement);
}

// Hands out one register per word from the shared cursor: with the cursor at 6 and 10 words, the
// binding starts at register 6 and the cursor ends at 16. An empty binding gets register 0 and
// leaves the cursor alone.
void CodeGeneratorBindings::assignRegisters(std::uint32_t binding) {
  DescriptionBinding& record = description_->binding(binding);
  checkInternal(record.storageClass == DescriptionBinding::STORAGE_REGISTERS);
  if (record.sizeInWords == 0) {
    record.firstRegister = 0;
    return;
  }
  // The flag marks the cursor as in use. reserveSpecialRegisters takes the same flag, so an
  // allocation nested in another is caught rather than mixing their registers.
  checkInternal(layoutBusy_ == 0);
  layoutBusy_ = 1;
  record.firstRegister = static_cast<std::int32_t>(registerCursor_);
  std::uint32_t assigned = 0;
  for (; assigned < record.sizeInWords; ++assigned) ++registerCursor_;
  checkInternal(assigned == record.sizeInWords);
  layoutBusy_ = 0;
}

void CodeGeneratorBindings::layOutBuffer(IrConstantBuffer* buffer, std::uint32_t binding,
                                         bool registerBufferFollows) {
  std::uint32_t storage = storageOf(buffer);
  std::uint32_t start = 0;
  if (storage == DescriptionBinding::STORAGE_REGISTERS) {
    // A buffer in registers must begin at an even register; the padding further down keeps this
    // true for the next one.
    checkInternal(registerCursor_ % 2 == 0 &&
                  description_->words[ProgramDescription::BOUND_REGISTER_CHECK_WORD] == 0);
    // A register holds 4 bytes. Alignment is worked out on the absolute register position, while
    // the stored offsets are relative to the buffer: with the cursor at 6 the start is 24, so a
    // member aligned to 16 lands at 32 and gets offset 8.
    start = registerCursor_ * 4;
  }
  DescriptionBinding& record = description_->binding(binding);
  // A binding may be laid out only once, since a second pass would append its index ranges again.
  checkInternal(record.indexRangeCount == 0);
  std::uint32_t running = start;
  for (IrGlobalConstant* member = buffer->getFirstMember(); member != nullptr;
       member = member->getNext()) {
    IrType* type = pointeeOf(member);
    std::uint32_t align = facts_.layout->getTypeAlignment(type);
    std::uint32_t size = facts_.layout->getTypeSize(type, nullptr, nullptr);
    checkInternal(align % 4 == 0);
    std::uint32_t offset = roundUp(running, align);
    bindMember(member, binding, offset - start, size,
               storage == DescriptionBinding::STORAGE_MEMORY);
    running = offset + size;
  }
  std::uint32_t bytes = roundUp(running - start, 4);
  // An odd number of words would leave the cursor odd for the next register buffer. 20 bytes, or 5
  // words, become 24 bytes, or 6 words, and the flag lets finishBindings take the extra word off
  // again.
  if (storage == DescriptionBinding::STORAGE_REGISTERS && registerBufferFollows &&
      (bytes / 4) % 2 != 0) {
    bytes = roundUp(bytes, 8);
    paddingFlags_[binding] = 1;
  }
  record.storageClass = storage;
  record.firstRegister = -1;
  record.sizeInWords = bytes / 4;
  record.baseRegister = -1;
  // This has to come last, because assignRegisters checks the storage class and reads the size set
  // just above.
  if (storage == DescriptionBinding::STORAGE_REGISTERS) assignRegisters(binding);
}

// Adds up the words that the distinct vector constants used as operands would take, each rounded
// up to whole words, so a 6-byte constant counts as 2. The layout keeps this many registers out of
// the default buffer's budget.
std::uint32_t CodeGeneratorBindings::countVectorConstantWords() const {
  Set<std::uint32_t> seen;
  std::uint32_t words = 0;
  for (IrFunction* function = module_->getFirstFunction(); function != nullptr;
       function = function->getNext())
    for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr; block = block->getNext())
      for (IrInstruction* inst = block->getFirstInstruction(); inst != nullptr;
           inst = inst->getNext()) {
        // Constant indices of address computations are left out of the count.
        if (inst->getOpcode() == IrOpcode::GETELEMPTR) continue;
        for (std::uint32_t i = 0; i < inst->getOperandCount(); ++i) {
          IrValue* operand = inst->getOperand(i);
          if (operand == nullptr || !operand->isVectorConstant()) continue;
          // A constant used by several instructions is counted once, by its id.
          if (!seen.insert(operand->getId()).second) continue;
          auto* type = cast<IrVectorType>(operand->getType());
          words += roundUp(facts_.layout->getVectorSize(type->getScalarKind(),
                                                        type->getComponentCount()),
                           4) / 4;
        }
      }
  return words;
}

// Fills the register budget greedily in order of priority and sends what does not fit to memory.
// The default buffer must be the first in the module's list, and the budget must not be negative,
// because it is cast to unsigned below.
void CodeGeneratorBindings::layOutDefaultBuffer(std::int32_t budget) {
  IrConstantBuffer* buffer = module_->getFirstConstantBuffer();
  checkInternal(buffer != nullptr && buffer->getIndex() == IrConstantBuffer::DEFAULT_INDEX);
  struct Candidate {
    IrGlobalConstant* member;
    std::uint32_t key;
  };
  Vector<Candidate> candidates;
  std::uint32_t largestUse = 0;
  for (IrGlobalConstant* m = buffer->getFirstMember(); m != nullptr; m = m->getNext())
    largestUse = std::max(largestUse, m->getUseCount());
  for (IrGlobalConstant* m = buffer->getFirstMember(); m != nullptr; m = m->getNext()) {
    // An unused member gets no placement at all unless a NO_STRIP annotation keeps it.
    if (!m->hasUses() && m->findAnnotation(IrAnnotationKind::NO_STRIP) == nullptr) continue;
    std::uint32_t key = m->getUseCount();
    std::uint32_t words = facts_.layout->getTypeSize(pointeeOf(m), nullptr, nullptr) / 4;
    // A member counts as large when it needs more than half the budget: with a budget of 40 words,
    // that is 21 words or more.
    bool largeIndexed = words * 2 > static_cast<std::uint32_t>(budget) && isIndexedDynamically(m);
    // The bonus ranks each ordinary member above all large indexed ones. With a largest use count
    // of 5, an ordinary member used once gets 7, while a large indexed one used five times stays
    // at 5.
    if (!largeIndexed) key += largestUse + 1;
    candidates.push_back({m, key});
  }
  // The sort is stable, so members with equal keys keep their order in the buffer and the layout
  // is repeatable.
  stableSort(candidates.begin(), candidates.end(),
             [](const Candidate& a, const Candidate& b) { return a.key > b.key; });
  std::uint32_t registerStart = registerCursor_ * 4;
  std::uint32_t registerBytes = 0;
  std::uint32_t memoryBytes = 0;
  std::int64_t remaining = budget;
  for (const Candidate& candidate : candidates) {
    IrType* type = pointeeOf(candidate.member);
    std::uint32_t align = facts_.layout->getTypeAlignment(type);
    std::uint32_t size = facts_.layout->getTypeSize(type, nullptr, nullptr);
    std::uint32_t position = registerStart + registerBytes;
    std::uint32_t offset = roundUp(position, align);
    // The cost includes the alignment gap and is rounded up to words. At position 20, a 16-byte
    // member aligned to 16 starts at 32 and costs 7 words: 3 of gap and 4 of data.
    std::uint32_t needed = (offset + size - position + 3) / 4;
    // A member that does not fit does not end the search; a smaller one later in the order may
    // still take the remaining registers.
    if (needed <= remaining) {
      remaining -= needed;
      bindMember(candidate.member, DEFAULT_REGISTER_BINDING, offset - registerStart, size, false);
      registerBytes = offset + size - registerStart;
    } else {
      std::uint32_t memoryOffset = roundUp(memoryBytes, align);
      bindMember(candidate.member, DEFAULT_MEMORY_BINDING, memoryOffset, size, true);
      memoryBytes = memoryOffset + size;
    }
  }
  DescriptionBinding& inRegisters = description_->binding(DEFAULT_REGISTER_BINDING);
  inRegisters.storageClass = DescriptionBinding::STORAGE_REGISTERS;
  inRegisters.firstRegister = -1;
  // The register part is rounded up to an even number of words, so 20 bytes take 6 registers.
  inRegisters.sizeInWords = roundUp(registerBytes, 8) / 4;
  inRegisters.baseRegister = -1;
  DescriptionBinding& inMemory = description_->binding(DEFAULT_MEMORY_BINDING);
  inMemory.storageClass = DescriptionBinding::STORAGE_MEMORY;
  inMemory.firstRegister = -1;
  inMemory.sizeInWords = roundUp(memoryBytes, 4) / 4;
  inMemory.baseRegister = -1;
  assignRegisters(DEFAULT_REGISTER_BINDING);
}

// Takes single registers after all constant data and covers them with one binding. The conditions
// here must match those that layOutConstantRegisters uses to count special registers, or its early
// limit check would be wrong.
void CodeGeneratorBindings::reserveSpecialRegisters(std::uint32_t countedBuffers) {
  DescriptionBinding& special = description_->binding(SPECIAL_BINDING);
  special.storageClass = DescriptionBinding::STORAGE_REGISTERS;
  special.baseRegister = -1;
  checkInternal(layoutBusy_ == 0);
  layoutBusy_ = 1;
  special.firstRegister = static_cast<std::int32_t>(registerCursor_);
  std::uint32_t* w = description_->words;
  w[ProgramDescription::SPILL_REGISTER_WORD] = ProgramDescription::UNRESERVED_SPILL_REGISTER;
  if (options_.secondAttemptRegisters != 0) w[ProgramDescription::SPILL_REGISTER_WORD] = registerCursor_++;
  // Without scratch memory the word keeps the 0xFFFFFFFF that setDescriptionDefaults wrote.
  if (properties_->scratchSize != 0) w[ProgramDescription::BUDGET_REGISTER_WORD] = registerCursor_++;
  // collectReservedRanges reads this register under the same condition, so the two tests must
  // change together.
  if (properties_->hasDiscard || properties_->writesDepth)
    properties_->setReservedRegister(registerCursor_++);
  std::uint32_t served = 0;
  for (IrConstantBuffer* buffer = module_->getFirstConstantBuffer(); buffer != nullptr;
       buffer = buffer->getNext()) {
    if (buffer->getMemberCount() == 0 || buffer->getIndex() == IrConstantBuffer::LITERAL_INDEX)
      continue;
    if (storageOf(buffer) == DescriptionBinding::STORAGE_REGISTERS) continue;
    std::uint32_t binding = buffer->getIndex() == IrConstantBuffer::DEFAULT_INDEX
                                ? DEFAULT_MEMORY_BINDING
                                : static_cast<std::uint32_t>(buffer->getIndex());
    DescriptionBinding& record = description_->binding(binding);
    // The default buffer's memory part is empty when all its placed members fitted in registers;
    // it then needs no base register.
    if (record.sizeInWords == 0) continue;
    record.baseRegister = static_cast<std::int32_t>(registerCursor_++);
    ++served;
  }
  special.sizeInWords = registerCursor_ - static_cast<std::uint32_t>(special.firstRegister);
  layoutBusy_ = 0;
  // The count was made before the sizes were known, so fewer buffers may be served than counted,
  // but not more.
  checkInternal(served <= countedBuffers);
}

// Runs the whole register layout and returns false, after reporting, when the program needs too
// many registers. The limit is checked twice: early with an estimate, and at the end against the
// real cursor.
bool CodeGeneratorBindings::layOutConstantRegisters() {
  const std::uint32_t maximum = description_->getMaxConstantRegisters();
  std::uint32_t counted = 0;
  const std::uint32_t targetBuffers = 14;
  for (IrConstantBuffer* buffer = module_->getFirstConstantBuffer(); buffer != nullptr;
       buffer = buffer->getNext()) {
    if (buffer->getMemberCount() == 0 || buffer->getIndex() == IrConstantBuffer::LITERAL_INDEX)
      continue;
    std::uint32_t storage = storageOf(buffer);
    // The default buffer waits until the budget is known. It is counted already, because a part
    // left in memory will need a base register.
    if (storage == DescriptionBinding::STORAGE_DEFAULT) {
      checkInternal(buffer->getIndex() == IrConstantBuffer::DEFAULT_INDEX);
      ++counted;
      continue;
    }
    checkInternal(buffer->getIndex() >= 0 &&
                  static_cast<std::uint32_t>(buffer->getIndex()) < targetBuffers);
    bool registerBufferFollows = false;
    for (IrConstantBuffer* later = buffer->getNext(); later != nullptr; later = later->getNext())
      if (storageOf(later) == DescriptionBinding::STORAGE_REGISTERS) registerBufferFollows = true;
    layOutBuffer(buffer, static_cast<std::uint32_t>(buffer->getIndex()), registerBufferFollows);
    if (storage == DescriptionBinding::STORAGE_MEMORY) ++counted;
  }
  std::uint32_t special = properties_->getTextureReadCount() != 0 ? 2 : 1;
  if (options_.secondAttemptRegisters != 0) ++special;
  if (properties_->scratchSize != 0) ++special;
  if (properties_->hasDiscard || properties_->writesDepth) ++special;
  checkInternal(description_->words[ProgramDescription::BOUND_REGISTER_CHECK_WORD] == 0);
  // With 2 counted buffers, the cursor at 40 and 1 special register, the total is 45. Of a maximum
  // of 128 this leaves 83 words, and 12 words of vector constants cut the default buffer's budget
  // to 71.
  std::uint32_t total = counted + registerCursor_ + 2 + special;
  if (total > maximum) {
    reportTooManyConstants();
    return false;
  }
  IrConstantBuffer* literal = module_->findConstantBuffer(IrConstantBuffer::LITERAL_INDEX);
  if (literal != nullptr && literal->getMemberCount() != 0) {
    layOutBuffer(literal, LITERAL_BINDING, false);
    // The size must be set before bindLiteralBuffer runs, since setLiteralWord rejects offsets at
    // or beyond it. Words reserved later are appended after this part.
    literalBufferSize_ += description_->binding(LITERAL_BINDING).sizeInWords * 4;
  }
  std::int64_t budget = static_cast<std::int64_t>(maximum) - total;
  budget -= countVectorConstantWords();
  // With a budget of 0, any default member that needs register words goes to memory; this alone is
  // no error.
  if (budget < 0) budget = 0;
  layOutDefaultBuffer(static_cast<std::int32_t>(budget));
  // Recorded between the default buffer and the special registers, so it equals the first special
  // register when there is one.
  properties_->setStateRegisterBase(registerCursor_);
  reserveSpecialRegisters(counted);
  checkInternal(description_->words[ProgramDescription::BOUND_REGISTER_CHECK_WORD] == 0);
  // The cursor must end below the maximum: with 128, a cursor of 127 passes and 128 is reported.
  if (registerCursor_ >= maximum) {
    reportTooManyConstants();
    return false;
  }
  return true;
}

namespace {

// Puts the value above the low 8 bits and the format in them, so equal words of equal format sort
// together: value 0x3F800000 with format 9 gives 0x3F80000009.
std::uint64_t literalPlaceKey(std::uint32_t value, std::uint32_t dataFormat) {
  return (static_cast<std::uint64_t>(value) << 8) | (dataFormat & 0xFF);
}

}  // namespace

// Grows the table to hold the given number of bytes and never shrinks it. One bit per word tells
// whether the word was set: 132 bytes make 33 words and need 2 bit words.
void CodeGeneratorBindings::growLiteralTable(std::uint32_t bytes) {
  if (bytes <= literals_->size) return;
  std::uint32_t words = (bytes + 3) / 4;
  std::uint32_t bitWords = (words + 31) / 32;
  auto* bits = static_cast<std::uint32_t*>(allocate(bitWords * sizeof(std::uint32_t)));
  // Until the table holds it, the bit block is given back should the second allocation fail.
  struct HeldBlock {
    void* block;
    ~HeldBlock() {
      if (block != nullptr) freeMemory(block);
    }
  } held{bits};
  auto* values = static_cast<std::uint32_t*>(allocate(words * sizeof(std::uint32_t)));
  // Both allocations have succeeded, so the guard lets go of the block that the table is about to
  // take over.
  held.block = nullptr;
  // Clearing comes before the copy, so words beyond the old size start out as not set.
  std::memset(bits, 0, bitWords * sizeof(std::uint32_t));
  std::memset(values, 0, words * sizeof(std::uint32_t));
  // A size of 0 means that the table has no blocks to copy or free; setDescriptionDefaults relies
  // on the same rule.
  if (literals_->size != 0) {
    std::uint32_t oldWords = (literals_->size + 3) / 4;
    std::memcpy(bits, literals_->usedBits, ((oldWords + 31) / 32) * sizeof(std::uint32_t));
    std::memcpy(values, literals_->values, oldWords * sizeof(std::uint32_t));
    freeMemory(literals_->usedBits);
    freeMemory(literals_->values);
  }
  literals_->usedBits = bits;
  literals_->values = values;
  literals_->size = words * 4;
  literalFormats_.resize(words, 9);
}

// Returns the old end of the buffer as the offset of the new words. The table itself does not grow
// until a word is written, so a reserved offset may lie beyond it.
std::uint32_t CodeGeneratorBindings::reserveLiteralWords(std::uint32_t bytes) {
  checkInternal(bytes % 4 == 0);
  std::uint32_t offset = literalBufferSize_;
  literalBufferSize_ += bytes;
  return offset;
}

void CodeGeneratorBindings::setLiteralWord(std::uint32_t byteOffset, std::uint32_t value,
                                           std::uint32_t dataFormat) {
  checkInternal(byteOffset % 4 == 0 && byteOffset < literalBufferSize_);
  // Grows to the full reserved size rather than just to this word, so filling a reserved block one
  // word at a time allocates once at most.
  growLiteralTable(literalBufferSize_);
  std::uint32_t word = byteOffset / 4;
  const std::uint32_t bit = 1u << (word % 32);
  // The old place must go before the value and format are overwritten, because its key is rebuilt
  // from them. Left behind, it would lead searches to a word that has changed.
  if ((literals_->usedBits[word / 32] & bit) != 0)
    literalPlaces_.erase({literalPlaceKey(literals_->values[word], literalFormats_[word]), word});
  literals_->usedBits[word / 32] |= bit;
  literals_->values[word] = value;
  literalFormats_[word] = static_cast<std::uint8_t>(dataFormat);
  literalPlaces_.insert({literalPlaceKey(value, literalFormats_[word]), word});
}

// Looks for a run of consecutive words that already holds these values in this format and returns
// its byte offset, so the run can be shared. A run may start at any word, so the result is only
// known to be aligned to 4 bytes.
std::uint32_t CodeGeneratorBindings::findLiteralWords(const std::uint32_t* words,
                                                      std::uint32_t count,
                                                      std::uint32_t dataFormat) const {
  checkInternal(count >= 1 && count <= 4);
  // A word keeps only the low byte of its format, so a wider one is never held.
  if (dataFormat > 0xFF) return 0xFFFFFFFF;
  const std::uint64_t first = literalPlaceKey(words[0], dataFormat);
  // Places are ordered by key and then by word number, so the search starts at the lowest matching
  // word.
  for (auto place = literalPlaces_.lower_bound({first, 0});
       place != literalPlaces_.end() && place->first == first; ++place) {
    const std::uint32_t start = 4 * place->second;
    // Later places with this key lie higher still, so none of them can fit either: 4 words
    // starting at byte 52 would end at 68, past a size of 64.
    if (static_cast<std::uint64_t>(start) + 4 * count > literalBufferSize_) break;
    // The first word is checked too: a place left from a table that was cleared since
    // is no longer held.
    bool same = true;
    for (std::uint32_t k = 0; k < count && same; ++k) {
      const std::uint32_t offset = start + 4 * k;
      // This comes before the read because a reserved word may lie beyond the table, where
      // getLiteralWord would raise an internal error.
      if (!isLiteralWordSet(offset)) {
        same = false;
        break;
      }
      LiteralWord word = getLiteralWord(offset);
      same = word.value == words[k] && word.dataFormat == dataFormat;
    }
    if (same) return start;
  }
  // This value cannot be mistaken for a real offset, since offsets are multiples of 4.
  return 0xFFFFFFFF;
}

CodeGeneratorBindings::LiteralWord CodeGeneratorBindings::getLiteralWord(
    std::uint32_t byteOffset) const {
  // Checks the bounds but not whether the word was ever set; callers that care must ask
  // isLiteralWordSet first.
  checkInternal(byteOffset % 4 == 0 && byteOffset < literalBufferSize_ &&
                byteOffset < literals_->size);
  std::uint32_t word = byteOffset / 4;
  return {literals_->values[word], literalFormats_[word]};
}

RangeCandidate* CodeGeneratorBindings::getUniformPlacement(const IrValue* variable,
                                                          UniformBinding& placement) {
  placement.initUnset();
  placement = properties_->getUniformBinding(variable);
  // A member without an index range needs no record; the caller still gets its binding and offset
  // through the placement.
  if (placement.elementIndex == -1) return nullptr;
  checkInternal(placement.rangeKind < DESCRIPTION_BINDING_COUNT && placement.elementIndex >= 0);
  const IndexRangeList& list = description_->indexRanges[placement.rangeKind];
  const auto number = static_cast<std::uint32_t>(placement.elementIndex);
  checkInternal(number < list.count);
  return findOrAddConstantRange(placement.rangeKind, list.ranges[number].start,
                                list.ranges[number].end, number,
                                placement.layout == UniformBinding::FLOAT_LAYOUT,
                                placement.floatFormat);
}

// The record lives in the back end's candidate list, where constant-load promotion finds
// the ranges that the loads name.
RangeCandidate* CodeGeneratorBindings::findOrAddConstantRange(std::uint32_t binding,
                                                              std::uint32_t startByte,
                                                              std::uint32_t endByte,
                                                              std::uint32_t rangeNumber,
                                                              bool wideLayout,
                                                              std::uint32_t format) {
  checkInternal(state_ != nullptr && endByte > startByte);
  // Asking again for the same range returns the existing record, so repeated calls add no
  // duplicates, but the layout must agree with the first request.
  if (RangeCandidate* record = findRangeCandidate(state_, binding, rangeNumber, 0)) {
    checkInternal((record->isVector != 0) == wideLayout);
    return record;
  }
  // The end becomes inclusive here: a range from 16 to 80 is passed on as bytes 16 to 79.
  return addRangeCandidate(state_, binding, rangeNumber, format, startByte, endByte - 1, 0,
                           wideLayout ? 1 : 0);
}

bool CodeGeneratorBindings::isLiteralWordSet(std::uint32_t byteOffset) const {
  // Misaligned offsets and offsets beyond the table count as not set, so callers may probe any
  // offset.
  if (byteOffset % 4 != 0 || byteOffset >= literals_->size) return false;
  // Byte offset 132 is word 33, which is bit 1 of the second bit word.
  std::uint32_t word = byteOffset / 4;
  return (literals_->usedBits[word / 32] & (1u << (word % 32))) != 0;
}

namespace {

// The lanes of one literal record in a 16-byte block, as the constant buffer holds them.
void packLiteralRecord(const AnnotationRecord* record, std::uint8_t (&block)[16]) {
  // The zeros matter twice: they fill the bytes that a short record leaves over, and the
  // fixed-point lanes are combined into the block with OR.
  std::memset(block, 0, sizeof(block));
  if (const auto* floats = dyn_cast<FloatLiteralRecord>(record)) {
    // Fixed-point lanes advance their own bit counter and the other kinds a byte counter. Both
    // start at the front of the block, so mixing them in one record would overlap the lanes.
    std::uint32_t bytePosition = 0;
    std::uint32_t fixedBit = 0;  // fixed-point lanes are packed 10 bits after each other
    for (std::uint32_t i = 0; i < floats->getCount(); ++i) {
      const FloatConstant& value = floats->getValue(i);
      switch (value.kind) {
        case FloatKind::DOUBLE: {
          checkInternal(bytePosition + 8 <= 16);
          double d = value.toDouble();
          std::memcpy(block + bytePosition, &d, 8);
          bytePosition += 8;
          break;
        }
        case FloatKind::FLOAT: {
          checkInternal(bytePosition + 4 <= 16);
          float f = value.toFloat();
          std::memcpy(block + bytePosition, &f, 4);
          bytePosition += 4;
          break;
        }
        case FloatKind::HALF: {
          checkInternal(bytePosition + 2 <= 16);
          std::uint16_t h = value.toHalfBits();
          std::memcpy(block + bytePosition, &h, 2);
          bytePosition += 2;
          break;
        }
        case FloatKind::FIXED: {
          // Only the low 10 bits are kept. Lane 1 covers bits 10 to 19, so it starts at bit 2 of
          // the second byte.
          std::uint32_t bits = value.toFixedBits() & 0x3FFu;
          for (std::uint32_t b = 0; b < 10; ++b, ++fixedBit)
            if ((bits >> b) & 1u) block[fixedBit / 8] |= static_cast<std::uint8_t>(1u << (fixedBit % 8));
          break;
        }
      }
    }
    return;
  }
  const auto* integers = dyn_cast<IntLiteralRecord>(record);
  checkInternal(integers != nullptr);
  std::uint32_t bytePosition = 0;
  for (std::uint32_t i = 0; i < integers->getCount(); ++i) {
    const IntegerConstant& value = integers->getValue(i);
    // The width is rounded up to whole bytes, so a 1-bit value takes 1 byte and a 10-bit value
    // takes 2. The bytes are stored lowest first.
    std::uint32_t bytes = (value.width + 7u) / 8u;
    checkInternal(bytes <= 4 && bytePosition + bytes <= 16);
    for (std::uint32_t b = 0; b < bytes; ++b)
      block[bytePosition++] = static_cast<std::uint8_t>(value.value >> (8 * b));
  }
}

}  // namespace

// Walks the leaves of each literal member in memory order, pairs each with the next annotation
// record and writes its words into the table. It returns true without touching the table when the
// program has no literals.
bool CodeGeneratorBindings::bindLiteralBuffer() {
  IrConstantBuffer* literal = module_->findConstantBuffer(IrConstantBuffer::LITERAL_INDEX);
  if (literal == nullptr || literal->getMemberCount() == 0) return true;
  for (IrGlobalConstant* member = literal->getFirstMember(); member != nullptr;
       member = member->getNext()) {
    // A table of literals indexed at run time has a range number: its range record is made
    // here, as for any other indexed constant.
    UniformBinding placement;
    getUniformPlacement(member, placement);
    auto* annotation = static_cast<LiteralBufferAnnotation*>(
        member->findAnnotation(IrAnnotationKind::LITERAL_BUFFER));
    checkInternal(annotation != nullptr);
    const AnnotationRecord* record = annotation->getFirstRecord();
    std::uint32_t offset = placement.offset;
    Vector<IrType*> work;
    work.push_back(pointeeOf(member));
    while (!work.empty()) {
      IrType* type = work.back();
      work.pop_back();
      if (auto* array = dyn_cast<IrArrayType>(type)) {
        // The stack gives back the last item pushed, so structure members are pushed in reverse.
        // The leaves then come out in declaration order, which the pairing with the records
        // depends on.
        for (std::uint32_t i = array->getElementCount(); i > 0; --i) work.push_back(array->getElement());
        continue;
      }
      if (auto* structure = dyn_cast<IrStructType>(type)) {
        for (std::uint32_t i = structure->getMemberCount(); i > 0; --i)
          work.push_back(structure->getMemberType(i - 1));
        continue;
      }
      auto* vector = dyn_cast<IrVectorType>(type);
      checkInternal(vector != nullptr && record != nullptr);
      std::uint8_t block[16];
      packLiteralRecord(record, block);
      record = record->getNext();
      IrScalarKind kind = vector->getScalarKind();
      std::uint32_t lanes = vector->getComponentCount();
      // The alignment must repeat what the type layout assumed, or the values would land at
      // offsets that the loads do not read.
      offset = roundUp(offset, facts_.layout->getVectorAlignment(kind, static_cast<std::int32_t>(lanes)));
      std::uint32_t size = roundUp(facts_.layout->getVectorSize(kind, lanes), 4);
      checkInternal(size <= 16);
      // Whole words are written, so a 6-byte vector sets two words, with zeros in the last two
      // bytes.
      for (std::uint32_t byte = 0; byte < size; byte += 4) {
        std::uint32_t word;
        std::memcpy(&word, block + byte, 4);
        setLiteralWord(offset + byte, word, 9);
      }
      offset += size;
    }
  }
  return true;
}

// Corrects sizes after all registers are assigned. It must run once only, because each run would
// take another word off a padded binding.
void CodeGeneratorBindings::finishBindings() {
  for (std::uint32_t b = 0; b < DESCRIPTION_BINDING_COUNT; ++b) {
    DescriptionBinding& record = description_->binding(b);
    if (paddingFlags_[b] != 0) {
      checkInternal(record.storageClass == DescriptionBinding::STORAGE_REGISTERS &&
                    record.sizeInWords >= 2);
      // A buffer padded from 5 to 6 words reports 5 again; the registers of later buffers do not
      // move.
      --record.sizeInWords;
    }
    // setUpCompile marks the memory bindings that contain data through this field; a binding whose
    // field is 0 gets no range size here.
    if (state_->bindings[b].lastWord != 0)
      properties_->setRangeSize(
          b, {1, services_->getRegisterRangeByteSize(*static_cast<UsseCodeGenerator*>(this), b)});
  }
}

}  // namespace vorna

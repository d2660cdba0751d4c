// Serialized IR written back: the bit packing of BitWriter and, record for record, the
// inverse of IrReader — types, values, functions, blocks, instructions, operands, constant
// buffers, the block index map, annotations, bindings and literal records.
#include "ir/IrWriter.h"

#include <bit>

#include "ir/IrAnnotation.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrReader.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Serializes one function into a stream of 32-bit words. writeFunctionStream sets up an IrWriter
// on the caller's BitWriter; the writer first collects the module values the operands name and
// then writes the function as one nested value record. Finished types and values are filed under
// the position of their kind field, and later uses refer to that position. A use that comes before
// its record leaves a blank reference, which is patched when the record is filed. Field order and
// widths form the format, so they cannot change without the reader.
bool fitsWidth(std::uint32_t value, std::uint32_t width) {
  // Width 32 is handled apart because shifting a 32-bit value by 32 is undefined. With width 3, 7
  // fits (7 >> 3 is 0) and 8 does not (8 >> 3 is 1).
  return width >= 32 || (value >> width) == 0;
}

std::uint32_t lowMask(std::uint32_t count) {
  // A count of 5 gives 31. A count of 32 takes the first branch, since 1u << 32 is undefined.
  return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
}

}  // namespace

// ---- BitWriter --------------------------------------------------------------------------

void BitWriter::writeBits(std::uint32_t value, std::uint32_t count) {
  // A value wider than its field would be read back as another value.
  checkInternal(count <= 32 && fitsWidth(value, count));
  // Returning before the push below keeps an empty field from opening a word that holds nothing.
  if (count == 0) return;
  std::uint32_t bit = position_.bit;
  // Bit 0 means that the last word is full or that there is none yet. A word is therefore opened
  // only when a field goes into it.
  if (bit == 0) words_.push_back(0);
  // Fields are packed from the low bit up. Bits shifted past bit 31 drop out here and are written
  // by the branch below.
  words_.back() |= value << bit;
  if (bit + count > 32) {
    // The high bits of the field open the next word.
    words_.push_back(value >> (32 - bit));
    // With 8 bits to write at bit 28, four go into the current word, value >> 4 opens the next,
    // and the position moves on to bit 28 + 8 - 32 = 4.
    position_ = {position_.word + 1, bit + count - 32};
  } else if (bit + count == 32) {
    // The position now names a word that does not exist yet; the next write that is not empty
    // opens it.
    position_ = {position_.word + 1, 0};
  } else {
    position_.bit = bit + count;
  }
}

// Replaces bits that are already in the stream and leaves the write position alone, so it can be
// called between ordinary writes.
void BitWriter::overwriteBits(StreamPosition position, std::uint32_t value, std::uint32_t count) {
  checkInternal(count <= 32 && fitsWidth(value, count) && position.bit < 32);
  if (count == 0) return;
  // The part of the field that lies in the first word. With 8 bits at bit 30 it is 2, and the
  // other 6 go to the low end of the next word.
  std::uint32_t lowCount = 32 - position.bit < count ? 32 - position.bit : count;
  checkInternal(position.word < words_.size());
  std::uint32_t& low = words_[position.word];
  // The old bits are cleared before the new ones are merged, so the result does not depend on what
  // the field held.
  low = (low & ~(lowMask(lowCount) << position.bit)) | (value & lowMask(lowCount)) << position.bit;
  if (lowCount == count) return;
  std::uint32_t highCount = count - lowCount;
  // The whole field must have been written before; this method never extends the stream.
  checkInternal(position.word + 1 < words_.size());
  std::uint32_t& high = words_[position.word + 1];
  // lowCount is below 32 here: it can be 32 only when count is also 32, and that case has
  // returned. The shift is therefore defined.
  high = (high & ~lowMask(highCount)) | value >> lowCount;
}

void BitWriter::writeString(StringRef text) {
  // The length must stay below the reader's capacity; a string of exactly that length is refused.
  checkInternal(text.size() < BitReader::STRING_CAPACITY);
  // An empty string costs a single 1 bit. Any other string starts with a 0 bit, followed by its
  // length and its bytes.
  if (text.empty()) {
    writeBits(1, 1);
    return;
  }
  writeBits(0, 1);
  // Seven bits per group, low group first; bit 7 announces another group.
  std::uint32_t length = text.size();
  do {
    // A length of 300 would give 300 & 0x7F = 44, written as 44 | 0x80 = 172 because 300 >> 7 = 2
    // remains, and then a last group of 2.
    std::uint32_t group = length & 0x7F;
    length >>= 7;
    writeBits(group | (length != 0 ? 0x80u : 0u), 8);
  } while (length != 0);
  // The cast to an unsigned byte stops a negative char from being sign-extended, which writeBits
  // would refuse as too wide for 8 bits.
  for (char c : text) writeBits(static_cast<std::uint8_t>(c), 8);
}

// The place of the next bit to be written. Callers read it just before a field to remember where
// that field starts.
StreamPosition BitWriter::getPosition() const { return position_; }

const Vector<std::uint32_t>& BitWriter::getWords() const { return words_; }

void BitWriter::appendBytes(Vector<std::uint8_t>& bytes) const {
  // Bytes are added behind what the vector already holds.
  bytes.reserve(bytes.size() + 4 * words_.size());
  for (std::uint32_t word : words_) {
    // The low byte of a word goes first whatever the host's byte order: 0x11223344 becomes 44 33
    // 22 11. A partly filled last word is written whole, with zeros above its used bits.
    for (std::uint32_t shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  }
}

// ---- IrWriter ---------------------------------------------------------------------------

// Writes one function stream. Each type and value is written in full once, at the place
// where the reader first needs it, and referenced by the position of its kind field
// afterwards. Operands that name instructions not written yet (PHI inputs from later
// blocks) are written as references with a blank position that is filled in once the
// instruction's record is written.
class IrWriter {
public:
  IrWriter(BitWriter& out, std::uint32_t flags, std::uint32_t indexWidth)
      : out_(out), flags_(flags), indexWidth_(indexWidth) {
    // The index of a reference is written as one field, and writeBits takes at most 32 bits.
    checkInternal(indexWidth <= 32);
  }

  void writeTopLevelFunction(const IrFunction& function);

private:
  // Where an operand reference waits for its target's position: the reference's index field.
  struct PendingReference {
    StreamPosition indexField;
  };

  void writeField(std::uint32_t value, std::uint32_t width) { out_.writeBits(value, width); }
  void writeFlag(bool value) { writeField(value ? 1 : 0, 1); }
  void writeCount(std::uint64_t count, std::uint32_t width) {
    // The count is tested at 64 bits, before the narrowing cast could cut a large one down to a
    // value that fits. A width of 3 takes 7 and refuses 8.
    checkInternal(count <= lowMask(width));
    writeField(static_cast<std::uint32_t>(count), width);
  }
  void writeLocation(SourceLocation location);
  void writeName(const char* name) { out_.writeString(StringRef(name)); }
  void writeInteger(const IntegerConstant& constant);
  void writeNumericValue(const FloatConstant& constant);
  // Reference kind, index and sub-index naming the position.
  void writeReference(StreamRef target);
  void writeBlankReference(std::uint32_t valueId);

  void writeType(const IrType* type);
  // The value header (reference flag unless in place, kind, type, location, name), the
  // record of its kind, the annotations; later uses of the value reference it.
  void writeValue(const IrValue* value, bool inPlace);
  void writeValueBody(const IrValue* value);
  void writeFunction(const IrFunction* function);
  void writeFunctionBody(const IrFunction* function);
  void writeBlock(const IrBasicBlock* block);
  void writeConstantBuffer(const IrConstantBuffer* buffer);
  void writeInstruction(const IrInstruction* instruction);
  void writeOperands(const IrInstruction* instruction);
  void writeBlockIndexMap(const IrFunction* function);
  void writeAnnotations(const IrValue* value);
  void writeAnnotation(const IrAnnotation* annotation);
  void writeProgramBinding(const ProgramBinding* binding);
  void writeLiteralRecord(const AnnotationRecord* record);

  // The constant buffers (with the members used), samplers and temps the function's
  // operands name, in order of first use; the function record declares them ahead of its
  // arguments so that every operand can reference them.
  void collectModuleValues(const IrFunction* function);
  // A block or an instruction of the function whose record comes later in the stream.
  bool isWrittenLater(const IrValue* value) const;
  void fileValue(const IrValue* value, StreamRef position);
  const StreamRef* findValue(const IrValue* value) const;

  // Held by reference, so the caller's BitWriter must outlive this object.
  BitWriter& out_;
  std::uint32_t flags_;
  // Bits in the index field of every reference; it limits how far into the stream a record can lie
  // and still be named.
  std::uint32_t indexWidth_;
  // Tells the function written with its body apart from callees, which get only a declaration.
  const IrFunction* topFunction_ = nullptr;
  // Keyed by value id, so ids must be unique among all values that reach one stream.
  Map<std::uint32_t, StreamRef> values_;
  // Keyed by address: two equal types held in different objects are each written in full.
  UnorderedMap<const IrType*, StreamRef> types_;
  // Several operands can wait for the same value, hence more than one entry per id. It must be
  // empty at the end.
  MultiMap<std::uint32_t, PendingReference> pending_;
  // Module-level records ahead of the arguments; buffers list only the members used.
  Vector<const IrValue*> moduleValues_;
  // Keyed by buffer id. collectModuleValues makes an entry for each buffer it meets and fills it
  // in a second pass.
  Map<std::uint32_t, Vector<const IrGlobalConstant*>> bufferMembers_;
};

// ---- Field groups -----------------------------------------------------------------------

void IrWriter::writeLocation(SourceLocation location) {
  // Nothing marks the absence of locations at this point, so the reader has to know from the flags
  // whether these fields exist.
  if ((flags_ & IrReader::FLAG_LOCATIONS) == 0) return;
  if (location.isExpansion()) {
    // The first bit tells the two forms apart. Each takes 1 + 31 + 32 = 64 bits.
    writeField(1, 1);
    writeField(location.expansionIndex(), 31);
    writeField(static_cast<std::uint32_t>(location.expansionOffset()), 32);
  } else {
    writeField(0, 1);
    checkInternal(location.fileId() <= lowMask(31));
    writeField(location.fileId(), 31);
    writeField(location.fileOffset(), 32);
  }
}

void IrWriter::writeInteger(const IntegerConstant& constant) {
  checkInternal(constant.width <= 32);
  // Six bits are needed because the width can be 32 itself, and five bits end at 31.
  writeField(constant.width, 6);
  writeFlag(constant.isSigned != 0);
  // Bits above the width are cut off first, as writeBits would refuse them. A value of 0xFFFFFFFF
  // with width 8 is written as 0xFF.
  writeField(constant.value & lowMask(constant.width), constant.width);
}

void IrWriter::writeNumericValue(const FloatConstant& constant) {
  writeField(static_cast<std::uint32_t>(constant.kind), 2);
  switch (constant.kind) {
  case FloatKind::DOUBLE: {
    auto bits = std::bit_cast<std::uint64_t>(constant.value.asDouble);
    // The low half goes first, in keeping with the low-bit-first packing of the stream.
    writeField(static_cast<std::uint32_t>(bits), 32);
    writeField(static_cast<std::uint32_t>(bits >> 32), 32);
    break;
  }
  case FloatKind::FLOAT: writeField(std::bit_cast<std::uint32_t>(constant.value.asFloat), 32); break;
  case FloatKind::HALF: writeField(constant.value.bits, 16); break;
  // A fixed value travels as the binary16 pattern of the float it stands for.
  case FloatKind::FIXED: writeField(floatToHalfBits(constant.toFloat()), 16); break;
  }
}

// ---- References -------------------------------------------------------------------------

void IrWriter::writeReference(StreamRef target) {
  // A stream too long for the index width cannot name records beyond its reach.
  checkInternal(fitsWidth(target.getIndex(), indexWidth_));
  // Two bits for the reference kind, which is 1 in every reference written here.
  writeField(1, 2);
  writeField(target.getIndex(), indexWidth_);
  // Five bits hold 0 to 31, enough for any bit position within a word.
  writeField(target.getSubIndex(), 5);
}

void IrWriter::writeBlankReference(std::uint32_t valueId) {
  writeField(1, 2);
  // The position is taken after the kind and before the index, because fileValue overwrites from
  // exactly there. Moving this line would send the patch to the wrong bits.
  pending_.emplace(valueId, PendingReference{out_.getPosition()});
  // Zeros hold the place at full width, so that the patch later replaces bits and never has to
  // insert any.
  writeField(0, indexWidth_);
  writeField(0, 5);
}

// Makes a finished record known and fills in the blank references that were waiting for it.
void IrWriter::fileValue(const IrValue* value, StreamRef position) {
  values_.emplace(value->getId(), position);
  auto waiting = pending_.equal_range(value->getId());
  for (auto entry = waiting.first; entry != waiting.second; ++entry) {
    checkInternal(fitsWidth(position.getIndex(), indexWidth_));
    StreamPosition field = entry->second.indexField;
    out_.overwriteBits(field, position.getIndex(), indexWidth_);
    // The sub-index follows the index directly and may start in the next word. With the index
    // field at bit 20 and a width of 24, the sum is 44, which is bit 12 one word on.
    std::uint32_t bit = field.bit + indexWidth_;
    out_.overwriteBits({field.word + bit / 32, bit % 32}, position.getSubIndex(), 5);
  }
  // Settled entries are removed so that what remains in pending_ are uses whose record never came;
  // writeTopLevelFunction tests for that.
  pending_.erase(waiting.first, waiting.second);
}

const StreamRef* IrWriter::findValue(const IrValue* value) const {
  auto found = values_.find(value->getId());
  return found != values_.end() ? &found->second : nullptr;
}

// ---- Types ------------------------------------------------------------------------------

void IrWriter::writeType(const IrType* type) {
  checkInternal(type != nullptr);
  auto found = types_.find(type);
  if (found != types_.end()) {
    // 1 announces a reference to an earlier record, 0 a record in full.
    writeField(1, 1);
    writeReference(found->second);
    return;
  }
  writeField(0, 1);
  // Taken after the flag bit, so that references lead to the kind field.
  StreamRef position(out_.getPosition());
  writeField(static_cast<std::uint32_t>(type->getKind()), 3);
  switch (type->getKind()) {
  case IrTypeKind::VOID:
  case IrTypeKind::PRED: break;
  case IrTypeKind::VECTOR: {
    const auto* vector = cast<IrVectorType>(type);
    writeField(static_cast<std::uint32_t>(vector->getScalarKind()), 4);
    // Three bits leave room for up to 7 components.
    writeCount(vector->getComponentCount(), 3);
    break;
  }
  case IrTypeKind::SAMPLER:
    writeField(static_cast<std::uint32_t>(cast<IrSamplerType>(type)->getDimension()), 4);
    break;
  case IrTypeKind::STRUCT: {
    const auto* structType = cast<IrStructType>(type);
    // At most 255 members fit the field; a larger struct fails in writeCount.
    writeCount(structType->getMemberCount(), 8);
    for (std::uint32_t i = 0; i < structType->getMemberCount(); ++i) {
      writeName(structType->getMemberName(i));
      writeType(structType->getMemberType(i));
    }
    break;
  }
  case IrTypeKind::POINTER: {
    const auto* pointer = cast<IrPointerType>(type);
    // The pointee's record, or a reference to it, stands inside this one, ahead of the remaining
    // pointer fields.
    writeType(pointer->getPointee());
    writeField(pointer->getAddressSpace(), 3);
    writeField(pointer->getAliasing(), 1);
    break;
  }
  case IrTypeKind::ARRAY: {
    const auto* array = cast<IrArrayType>(type);
    writeType(array->getElement());
    writeField(array->getElementCount(), 32);
    writeField(static_cast<std::uint32_t>(array->getLayout()), 2);
    break;
  }
  }
  // Filed only when the record is complete, after the types nested in it have filed themselves.
  // Types must therefore not contain themselves, or the recursion would not end.
  types_.emplace(type, position);
}

// ---- Values -----------------------------------------------------------------------------

void IrWriter::writeValue(const IrValue* value, bool inPlace) {
  checkInternal(value != nullptr);
  // In place, the caller has already written the flag that announces the record, as writeOperands
  // does for constants.
  if (!inPlace) writeField(0, 1);
  // References to this value lead here, behind the flag, in the same way as for types.
  StreamRef position(out_.getPosition());
  writeField(static_cast<std::uint32_t>(value->getKind()), 6);
  writeType(value->getType());
  writeLocation(value->getLocation());
  writeName(value->getName());
  writeValueBody(value);
  writeAnnotations(value);
  // Filing comes last, so nothing inside the record can find the value yet. A PHI that names
  // itself takes a blank reference, and this call fills it in.
  fileValue(value, position);
}

void IrWriter::writeValueBody(const IrValue* value) {
  switch (value->getKind()) {
  case IrValueKind::BASIC_BLOCK: writeBlock(cast<IrBasicBlock>(value)); return;
  case IrValueKind::ARGUMENT: writeField(cast<IrArgument>(value)->getFlags(), 3); return;
  case IrValueKind::FUNCTION: writeFunction(cast<IrFunction>(value)); return;
  case IrValueKind::CONSTANT_BUFFER: writeConstantBuffer(cast<IrConstantBuffer>(value)); return;
  // These have no fields beyond the common header and the annotations.
  case IrValueKind::GLOBAL_CONSTANT:
  case IrValueKind::SAMPLER:
  case IrValueKind::TEMP: return;
  case IrValueKind::INT_VECTOR_CONSTANT: {
    const auto* constant = cast<IrIntVectorConstant>(value);
    std::uint32_t count = constant->getComponentCount();
    // The 3-bit field could carry up to 7, but a vector constant has at most four components.
    checkInternal(count <= 4);
    writeField(count, 3);
    for (std::uint32_t i = 0; i < count; ++i) writeInteger(*constant->getComponent(i));
    return;
  }
  case IrValueKind::FLOAT_VECTOR_CONSTANT: {
    const auto* constant = cast<IrFloatVectorConstant>(value);
    std::uint32_t count = constant->getComponentCount();
    checkInternal(count <= 4);
    writeField(count, 3);
    for (std::uint32_t i = 0; i < count; ++i) writeNumericValue(*constant->getComponent(i));
    return;
  }
  default:
    // The module is never a record; INSTRM is refused with the instructions.
    checkInternal(value->isInstruction());
    writeInstruction(cast<IrInstruction>(value));
    return;
  }
}

void IrWriter::writeTopLevelFunction(const IrFunction& function) {
  // The top function must be set and the module values collected before writeValue runs, because
  // writeFunction reads both.
  topFunction_ = &function;
  collectModuleValues(&function);
  writeValue(&function, false);
  // Every instruction an operand names belongs to the function and has been written.
  checkInternal(pending_.empty());
}

void IrWriter::writeFunction(const IrFunction* function) {
  writeField(function->getLinkage(), 2);
  bool top = function == topFunction_;
  // Module values share the count field with the arguments, so the two together may not exceed
  // 255. A callee counts its arguments alone.
  std::uint64_t count = function->getArgumentCount() + (top ? moduleValues_.size() : 0);
  writeCount(count, 8);
  if (top) {
    // Written before the body, so that operands find these values already filed and refer to them.
    for (const IrValue* moduleValue : moduleValues_) writeValue(moduleValue, false);
  }
  for (IrArgument* argument = function->getFirstArgument(); argument != nullptr;
       argument = argument->getNext())
    writeValue(argument, false);
  // A callee is declared where its CALL names it; only the stream's own function has a body.
  bool declaration = !top || function->getBlockCount() == 0;
  writeFlag(declaration);
  if (!declaration) writeFunctionBody(function);
}

void IrWriter::writeFunctionBody(const IrFunction* function) {
  writeCount(function->getBlockCount(), 8);
  // The reader places every block before the last one read first, so the exit block leads.
  IrBasicBlock* exit = function->getLastBlock();
  // Blocks A, B, C are written as C, A, B. Operands in C that name instructions of A or B
  // therefore start as blank references.
  writeValue(exit, false);
  for (IrBasicBlock* block = function->getFirstBlock(); block != exit; block = block->getNext())
    writeValue(block, false);
  // Comes after all the blocks, since its edges can name any of them.
  writeBlockIndexMap(function);
}

void IrWriter::writeBlock(const IrBasicBlock* block) {
  writeField(block->getReaderFlag(), 1);
  writeFlag(block->isMergeable());
  // Sixteen bits allow 65535 instructions in one block.
  writeCount(block->getInstructionCount(), 16);
  for (IrInstruction* instruction : *block) writeValue(instruction, false);
}

void IrWriter::writeBlockIndexMap(const IrFunction* function) {
  // Block numbers follow the function's list and not the order of the records: with A, B, C the
  // exit block C is number 2 although it was written first.
  Map<std::uint32_t, std::uint32_t> numbers;
  std::uint32_t next = 0;
  for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr; block = block->getNext())
    numbers.emplace(block->getId(), next++);
  auto writeNumber = [&](const IrBasicBlock* block) {
    auto found = numbers.find(block->getId());
    // An edge to a block of another function cannot be numbered.
    checkInternal(found != numbers.end());
    writeCount(found->second, 8);
  };
  for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr; block = block->getNext()) {
    // Edges are written in the block's own order, which must be kept: a PHI has one operand per
    // predecessor, and BRC and KILLC have two ordered successors.
    writeCount(block->getPredecessorCount(), 8);
    for (IrBasicBlock* predecessor : block->getPredecessors()) writeNumber(predecessor);
    writeCount(block->getSuccessorCount(), 8);
    for (std::uint32_t i = 0; i < block->getSuccessorCount(); ++i)
      writeNumber(block->getSuccessor(i));
  }
}

void IrWriter::writeConstantBuffer(const IrConstantBuffer* buffer) {
  // The cast keeps the bit pattern, so an index of -1 would travel as 0xFFFFFFFF.
  writeField(static_cast<std::uint32_t>(buffer->getIndex()), 32);
  writeField(buffer->getStorageClass(), 2);
  writeField(buffer->getReadWrite(), 1);
  writeField(buffer->getStrip(), 1);
  writeField(buffer->getSymbols(), 1);
  auto used = bufferMembers_.find(buffer->getId());
  // Only buffers that collectModuleValues has met have an entry; any other buffer fails here and
  // is not written as empty.
  checkInternal(used != bufferMembers_.end());
  writeCount(used->second.size(), 8);
  for (const IrGlobalConstant* member : used->second) writeValue(member, false);
}

void IrWriter::collectModuleValues(const IrFunction* function) {
  Set<std::uint32_t> seen;
  auto note = [&](const IrValue* value) {
    // Each value is handled once, however many operands name it.
    if (!seen.insert(value->getId()).second) return;
    // A global constant brings in its buffer and not itself. Its own id stays in the set, and the
    // last loop uses that to pick the members to write.
    if (const auto* global = dyn_cast<IrGlobalConstant>(value)) {
      const IrConstantBuffer* buffer = global->getBuffer();
      checkInternal(buffer != nullptr);
      if (seen.insert(buffer->getId()).second) {
        moduleValues_.push_back(buffer);
        bufferMembers_.emplace(buffer->getId(), Vector<const IrGlobalConstant*>());
      }
      return;
    }
    moduleValues_.push_back(value);
  };
  // Blocks in the order their records are written: the exit block first.
  auto collectBlock = [&](const IrBasicBlock* block) {
    for (IrInstruction* instruction : *block) {
      for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
        IrValue* operand = instruction->getOperand(i);
        if (operand != nullptr &&
            (operand->isGlobalConstant() || operand->isSampler() || operand->isTemp()))
          note(operand);
      }
    }
  };
  // A function without blocks has no operands to look through, and the exit block used below would
  // not exist.
  if (function->getBlockCount() == 0) return;
  // Same order as in writeFunctionBody, so module values are listed by first use in the stream.
  collectBlock(function->getLastBlock());
  for (IrBasicBlock* block = function->getFirstBlock(); block != function->getLastBlock();
       block = block->getNext())
    collectBlock(block);
  // Members keep their order in the buffer.
  for (const IrValue* value : moduleValues_) {
    const auto* buffer = dyn_cast<IrConstantBuffer>(value);
    if (buffer == nullptr) continue;
    Vector<const IrGlobalConstant*>& members = bufferMembers_.find(buffer->getId())->second;
    // Walking the buffer's own list restores its order: for members a, b, c with c used before a,
    // the result is a, c.
    for (IrGlobalConstant* member = buffer->getFirstMember(); member != nullptr;
         member = member->getNext()) {
      if (seen.count(member->getId()) != 0) members.push_back(member);
    }
  }
}

// Tests only that the value belongs to the function being written. That means later just because
// writeOperands has already asked findValue and got nothing.
bool IrWriter::isWrittenLater(const IrValue* value) const {
  if (const auto* block = dyn_cast<IrBasicBlock>(value)) return block->getFunction() == topFunction_;
  if (const auto* instruction = dyn_cast<IrInstruction>(value))
    return instruction->getFunction() == topFunction_;
  return false;
}

// ---- Instructions -----------------------------------------------------------------------

void IrWriter::writeInstruction(const IrInstruction* instruction) {
  writeField(static_cast<std::uint32_t>(instruction->getOpcode()), 6);
  std::uint32_t count = instruction->getOperandCount();
  switch (instruction->getKind()) {
  case IrValueKind::UNARY:
  case IrValueKind::BINARY:
  case IrValueKind::INSCOEFF:
  case IrValueKind::EXTRCOEFF:
  case IrValueKind::INSTA:
  case IrValueKind::BR:
  case IrValueKind::BRC:
  case IrValueKind::KILL:
  case IrValueKind::KILLC:
  case IrValueKind::LD:
  // No operand count is written for these kinds, so the reader has to derive it from the kind or
  // the opcode.
  case IrValueKind::ST: break;
  case IrValueKind::SHUF: {
    const auto* shuf = cast<IrShufInstruction>(instruction);
    const auto* vector = dyn_cast<IrVectorType>(shuf->getType());
    checkInternal(count >= 1 && count <= 4 && vector != nullptr &&
                  vector->getComponentCount() <= 4);
    // Counts 1 to 4 are stored as 0 to 3, which fits two bits.
    writeField(count - 1, 2);
    // One selector per result component. The number of lanes is not written, because the result
    // type stands in the value header.
    for (std::uint32_t lane = 0; lane < vector->getComponentCount(); ++lane) {
      ShufSelector selector = shuf->getSelector(lane);
      writeField(selector.operand, 2);
      writeField(selector.component, 2);
    }
    break;
  }
  case IrValueKind::INSELEM:
  case IrValueKind::GETELEM:
  case IrValueKind::PHI:
  case IrValueKind::GETELEMPTR:
  // The operand count of these kinds varies; five bits allow up to 31.
  case IrValueKind::RET: writeCount(count, 5); break;
  case IrValueKind::CMP: {
    const auto* cmp = cast<IrCmpInstruction>(instruction);
    checkInternal(count == 2 || count == 3);
    // One flag is enough here, as a compare has either two operands or three.
    writeFlag(count == 3);
    writeField(static_cast<std::uint32_t>(cmp->getCondition()), 3);
    writeField(static_cast<std::uint32_t>(cmp->getCombineOperation()), 1);
    break;
  }
  case IrValueKind::CALL: {
    writeCount(count, 5);
    IrFunction* callee = cast<IrCallInstruction>(instruction)->getCallee();
    // The function's own record is filed only once it is complete: a call of itself
    // cannot be read back.
    checkInternal(callee != nullptr && callee != topFunction_);
    // The first call of a function writes its declaration in the middle of the CALL record; later
    // calls refer to it.
    if (const StreamRef* known = findValue(callee)) {
      writeField(1, 1);
      writeReference(*known);
    } else {
      writeValue(callee, false);
    }
    break;
  }
  case IrValueKind::CONV:
    writeFlag(cast<IrConvInstruction>(instruction)->isReinterpret());
    break;
  case IrValueKind::CMOV:
    writeField(static_cast<std::uint32_t>(cast<IrCmovInstruction>(instruction)->getCondition()),
               3);
    break;
  case IrValueKind::INTRIN: {
    const auto* intrin = cast<IrIntrinInstruction>(instruction);
    writeCount(count, 5);
    writeField(intrin->getIntrinsicId(), 32);
    out_.writeString(intrin->getIntrinsicName());
    // Both flags travel with the id and the name, so the record itself tells the reader how the
    // intrinsic behaves.
    writeFlag(intrin->hasSideEffects());
    writeFlag(intrin->hasOrderingConstraint());
    break;
  }
  case IrValueKind::TEXLD: {
    const auto* texld = cast<IrTexLdInstruction>(instruction);
    writeCount(count, 5);
    writeFlag(texld->isPcf());
    writeFlag(texld->isExplicit());
    break;
  }
  default:  // INSTRM is never serialized.
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  // Operands follow the fields of the kind, so any count or selector precedes the references it
  // concerns.
  writeOperands(instruction);
}

void IrWriter::writeOperands(const IrInstruction* instruction) {
  for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
    IrValue* operand = instruction->getOperand(i);
    // An empty slot has no record to name.
    checkInternal(operand != nullptr);
    // Filed values are looked up first, so a constant is written in full at its first use and
    // referenced from then on. Testing for constants first would repeat the record each time.
    if (const StreamRef* known = findValue(operand)) {
      writeField(1, 1);
      writeReference(*known);
    } else if (operand->isVectorConstant()) {
      // Constants are not declared ahead of the body. This 0 announces a record in place, which is
      // why writeValue is told to leave out its own flag.
      writeField(0, 1);
      writeValue(operand, true);
    } else if (isWrittenLater(operand)) {
      // A PHI input from a later block, say.
      writeField(1, 1);
      writeBlankReference(operand->getId());
    } else {
      // Arguments and module-level values precede the blocks; anything else (a value of
      // another function, a function) has no record the reader could take.
      raiseFatalError(FATAL_INTERNAL_ERROR);
    }
  }
}

// ---- Annotations, bindings, literal records ---------------------------------------------

void IrWriter::writeAnnotations(const IrValue* value) {
  // The count stands before the records, so the list is walked once to count and once more to
  // write.
  std::uint32_t count = 0;
  for (IrAnnotation* annotation = value->getFirstAnnotation(); annotation != nullptr;
       annotation = annotation->getNext())
    ++count;
  // A value without annotations costs one bit and no count field.
  writeFlag(count != 0);
  if (count == 0) return;
  writeCount(count, 8);
  for (IrAnnotation* annotation = value->getFirstAnnotation(); annotation != nullptr;
       annotation = annotation->getNext())
    writeAnnotation(annotation);
}

void IrWriter::writeAnnotation(const IrAnnotation* annotation) {
  auto kind = static_cast<std::uint32_t>(annotation->getKind());
  // Back-end attachments have no record any reader of this format accepts.
  checkInternal(kind < FIRST_BACKEND_ANNOTATION_KIND);
  writeField(kind, 5);
  switch (annotation->getKind()) {
  case IrAnnotationKind::BINDING_LIST: {
    const auto* list = cast<BindingListAnnotation>(annotation);
    writeField(static_cast<std::uint32_t>(list->getCategory()), 3);
    // At most 255 bindings fit in one list.
    writeCount(list->getRecordCount(), 8);
    for (AnnotationRecord* record = list->getFirstRecord(); record != nullptr;
         record = record->getNext())
      writeProgramBinding(cast<ProgramBinding>(record));
    break;
  }
  case IrAnnotationKind::LOOP_UNROLL:
    writeField(static_cast<std::uint32_t>(cast<LoopUnrollAnnotation>(annotation)->getPolicy()), 2);
    break;
  case IrAnnotationKind::BRANCH_FLATTEN:
    writeField(
        static_cast<std::uint32_t>(cast<BranchFlattenAnnotation>(annotation)->getPolicy()), 2);
    break;
  case IrAnnotationKind::LITERAL_BUFFER: {
    const auto* literals = cast<LiteralBufferAnnotation>(annotation);
    writeCount(literals->getRecordCount(), 8);
    for (AnnotationRecord* record = literals->getFirstRecord(); record != nullptr;
         record = record->getNext())
      writeLiteralRecord(record);
    break;
  }
  case IrAnnotationKind::NO_STRIP:
    // Writes nothing when the stream carries no locations; the kind alone then makes up the
    // record.
    writeLocation(cast<NoStripAnnotation>(annotation)->getLocation());
    break;
  }
}

void IrWriter::writeProgramBinding(const ProgramBinding* binding) {
  auto kind = static_cast<std::uint32_t>(binding->getRecordKind());
  // Runs before the switch, whose default branch treats whatever is left as a SamplerBinding.
  checkInternal(kind <= static_cast<std::uint32_t>(AnnotationRecordKind::SAMPLER_BINDING));
  writeField(kind, 3);
  writeField(binding->getFlag(), 1);
  // The first location comes before the name and the binding location after it; the reader depends
  // on this order.
  writeLocation(binding->getFirstLocation());
  out_.writeString(binding->getName());
  writeLocation(binding->getBindingLocation());
  // The bit the reader skips carries the dead mark; a binding is read back alive.
  writeFlag(binding->isDead());
  switch (binding->getRecordKind()) {
  case AnnotationRecordKind::ATTRIBUTE_BINDING: {
    const auto* attribute = cast<AttributeBinding>(binding);
    writeField(static_cast<std::uint32_t>(attribute->getSemantic()), 5);
    // The semantic index must fit eight bits, so 255 is the highest; a larger one fails and is not
    // cut short.
    writeCount(attribute->getIndex(), 8);
    break;
  }
  case AnnotationRecordKind::VARYING_BINDING: {
    const auto* varying = cast<VaryingBinding>(binding);
    writeField(static_cast<std::uint32_t>(varying->getSemantic()), 4);
    writeCount(varying->getIndex(), 8);
    writeField(varying->isLowPrecision(), 1);
    writeField(varying->isCentroid(), 1);
    writeField(varying->getThirdFlag(), 1);
    break;
  }
  case AnnotationRecordKind::FRAGMENT_OUTPUT_BINDING: {
    const auto* output = cast<FragmentOutputBinding>(binding);
    writeField(static_cast<std::uint32_t>(output->getSemantic()), 2);
    writeCount(output->getIndex(), 8);
    writeField(output->getFragmentFlag(), 1);
    break;
  }
  default: writeField(cast<SamplerBinding>(binding)->getTextureUnit(), 32); break;
  }
}

void IrWriter::writeLiteralRecord(const AnnotationRecord* record) {
  if (const auto* integers = dyn_cast<IntLiteralRecord>(record)) {
    checkInternal(integers->getCount() <= 4);
    // Tag 1 marks integers and tag 0, below, marks floats. The two forms encode their components
    // differently, so the tag has to come first.
    writeField(1, 2);
    writeField(integers->getCount(), 3);
    for (std::uint32_t i = 0; i < integers->getCount(); ++i) writeInteger(integers->getValue(i));
    return;
  }
  const auto* floats = cast<FloatLiteralRecord>(record);
  // Literal records hold at most four values, the same limit as the vector constants.
  checkInternal(floats->getCount() <= 4);
  writeField(0, 2);
  writeField(floats->getCount(), 3);
  for (std::uint32_t i = 0; i < floats->getCount(); ++i) writeNumericValue(floats->getValue(i));
}

void writeFunctionStream(const IrFunction& function, std::uint32_t flags,
                         std::uint32_t indexWidth, BitWriter& writer) {
  // The IrWriter lives for this one call, so no filed type or value carries over to another
  // stream. Positions count from the start of the BitWriter, including anything it already held.
  IrWriter(writer, flags, indexWidth).writeTopLevelFunction(function);
}

}  // namespace vorna

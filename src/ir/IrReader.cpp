// Record layouts of serialized IR: types, values, functions, blocks, instructions, constant
// buffers, the block index map, annotations, bindings and literal records.
#include "ir/IrReader.h"

#include <bit>

#include "ir/IrAnnotation.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrContext.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// The only reference kind the format defines.
constexpr std::uint32_t REFERENCE_KIND = 1;

// Narrows a record's parent to the class its kind needs. A parent of another class makes dyn_cast
// return null and stops the read as an internal error, so callers use the result without testing
// it.
template <typename T>
T* requireParent(IrValue* parent) {
  T* typed = dyn_cast<T>(parent);
  checkInternal(typed != nullptr);
  return typed;
}

// Module-level values may also be declared among a function's records (ahead of its
// arguments): they belong to the function's module.
IrModule* requireOwningModule(IrValue* parent) {
  // A function stands for its module here. Any other parent must itself be a module, so a block or
  // a constant buffer is refused.
  if (auto* function = dyn_cast<IrFunction>(parent)) return function->getModule();
  return requireParent<IrModule>(parent);
}

// Factories drop an empty name; a name read from the stream is kept even when empty.
void keepEmptyName(IrValue* value, StringRef name) {
  if (name.empty()) value->setNameKeepingEmpty(name);
}

}  // namespace

IrReaderBase::~IrReaderBase() = default;

// Counts the records being read inside one another.
class IrReader::NestingScope {
public:
  // The test comes before the increment: 128 scopes may be open at once and the next one is
  // refused. The counter is the reader's own depth_, shared by readValue and readType, so a
  // function record, a block in it, an instruction in that block and the instruction's type count
  // as four levels.
  explicit NestingScope(std::uint32_t& depth) : depth_(depth) {
    checkInternal(depth_ < MAX_NESTING_DEPTH);
    ++depth_;
  }
  ~NestingScope() { --depth_; }
  // A copy would lower the counter a second time for a single increment.
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

private:
  std::uint32_t& depth_;
};

IrReader::IrReader(IrBitStream& stream, std::uint32_t flags) : flags_(flags), stream_(stream) {}

IrReader::~IrReader() = default;

// ---- Field groups -----------------------------------------------------------------------

SourceLocation IrReader::readLocation() {
  // Without the flag a location takes no bits at all, so reading with the wrong flags would shift
  // every field that follows. With it, a location takes 1 + 31 + 32 = 64 bits.
  if ((flags_ & FLAG_LOCATIONS) == 0) return SourceLocation();
  std::uint32_t expansion = readField(1);
  std::uint32_t identifier = readField(31);
  std::uint32_t offset = readField(32);
  // An expansion location takes its offset as a signed number: the field 0xFFFFFFFF becomes -1
  // there, but stays 4294967295 in a file location.
  if (expansion != 0)
    return SourceLocation::makeExpansionLocation(identifier, static_cast<std::int32_t>(offset));
  return SourceLocation::makeFileLocation(identifier, offset);
}

StringRef IrReader::readName() {
  char buffer[BitReader::STRING_CAPACITY];
  std::uint32_t length = stream_.readString(buffer, BitReader::STRING_CAPACITY);
  // The buffer dies with this call, so the result must refer to the interned text instead.
  // readType depends on this when it collects raw name pointers while it goes on reading further
  // members.
  return IrContext::getCurrent().internString(StringRef(buffer, length));
}

IntegerConstant IrReader::readInteger() {
  // The six-bit width can reach 63, but the value is fetched through a 32-bit field, so wider
  // constants are refused before the value is read.
  std::uint32_t width = readField(6);
  checkInternal(width <= 32);
  bool isSigned = readField(1) != 0;
  std::uint32_t value = readField(width);
  IntegerConstant constant;
  // Both forms get the same raw bits and width; the sign flag only selects how the constant is
  // initialised.
  if (isSigned)
    constant.initSigned(width, value);
  else
    constant.initUnsigned(width, value);
  return constant;
}

void IrReader::readNumericValue(FloatConstant& value) {
  // The kind decides how many bits follow: 64 for DOUBLE, 32 for FLOAT, 16 for HALF and FIXED.
  // Each form is widened to double, and the kind is handed on with the number so that the constant
  // still knows its precision.
  auto kind = static_cast<FloatKind>(readField(2));
  double number = 0.0;
  switch (kind) {
  case FloatKind::DOUBLE: {
    // The low word comes first. For 1.0 the stream holds 0x00000000 and then 0x3FF00000, which
    // join to 0x3FF0000000000000. Both words are 64 bits wide so that the shift by 32 is defined.
    std::uint64_t low = readField(32);
    std::uint64_t high = readField(32);
    number = std::bit_cast<double>(high << 32 | low);
    break;
  }
  case FloatKind::FLOAT: number = std::bit_cast<float>(readField(32)); break;
  case FloatKind::HALF:
  // The two kinds share one 16-bit encoding and differ only in the kind passed to the constant.
  case FloatKind::FIXED: number = halfBitsToFloat(static_cast<std::uint16_t>(readField(16))); break;
  }
  value.initFromDouble(kind, number);
}

// ---- References -------------------------------------------------------------------------

IrValue* IrReader::readValueRef() {
  std::uint32_t kind = 0;
  StreamRef ref;
  stream_.readRef(kind, ref);
  checkInternal(kind == REFERENCE_KIND);
  auto found = values_.find(ref);
  checkInternal(found != values_.end());
  return found->second;
}

// Types have no list of waiting uses as operands do, so a type must be defined in the stream
// before anything refers to it.
IrType* IrReader::readTypeRef() {
  std::uint32_t kind = 0;
  StreamRef ref;
  stream_.readRef(kind, ref);
  checkInternal(kind == REFERENCE_KIND);
  auto found = types_.find(ref);
  checkInternal(found != types_.end());
  return found->second;
}

// ---- Types ------------------------------------------------------------------------------

IrType* IrReader::readType() {
  // Pointers, arrays and structs call readType again for their parts, so the nesting limit is
  // needed here as well as in readValue.
  NestingScope nesting(depth_);
  stream_.mark("TYPE");
  if (readField(1) != 0) return readTypeRef();
  // Taken after the reference flag, so the key of a type is the position of its kind field.
  // References must name that same position.
  StreamRef position(stream_.getPosition());
  IrType* type = nullptr;
  switch (static_cast<IrTypeKind>(readField(3))) {
  case IrTypeKind::VOID: type = IrVoidType::get(); break;
  case IrTypeKind::PRED: type = IrPredType::get(); break;
  case IrTypeKind::VECTOR: {
    std::uint32_t scalarKind = readField(4);
    std::uint32_t componentCount = readField(3);
    // Scalar kinds index the printers' name table.
    checkInternal(scalarKind < IR_SCALAR_KIND_COUNT);
    type = IrVectorType::get(static_cast<IrScalarKind>(scalarKind), componentCount);
    break;
  }
  case IrTypeKind::SAMPLER: {
    std::uint32_t dimension = readField(4);
    checkInternal(dimension < SAMPLER_DIMENSION_COUNT);
    type = IrSamplerType::get(static_cast<SamplerDimension>(dimension));
    break;
  }
  // Each member is stored as its name followed by its type, and the type may be a whole nested
  // definition. The eight-bit count allows up to 255 members.
  case IrTypeKind::STRUCT: {
    std::uint32_t count = readField(8);
    Vector<IrType*> members;
    Vector<const char*> names;
    members.reserve(count);
    names.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      names.push_back(readName().data());
      members.push_back(readType());
    }
    // The struct keeps copies of the arrays; an empty struct still gets two (empty) arrays.
    IrType* noMember = nullptr;
    const char* noName = nullptr;
    type = IrStructType::get(count, count != 0 ? members.data() : &noMember,
                             count != 0 ? names.data() : &noName);
    break;
  }
  // The pointee comes ahead of the pointer's own fields, so a nested definition is read completely
  // before the address space and aliasing bits.
  case IrTypeKind::POINTER: {
    IrType* pointee = readType();
    std::uint32_t addressSpace = readField(3);
    auto aliasing = static_cast<std::uint8_t>(readField(1));
    type = IrPointerType::get(pointee, addressSpace, aliasing);
    break;
  }
  // The stream gives the element type before the count, whereas the getter takes the count first.
  case IrTypeKind::ARRAY: {
    IrType* element = readType();
    std::uint32_t count = readField(32);
    auto layout = static_cast<ArrayLayout>(readField(2));
    type = IrArrayType::get(count, element, layout);
    break;
  }
  default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  // Entered only once the parts are complete, so a type cannot refer to itself. Shared types such
  // as void get an entry for each position where they are spelled out; references return earlier
  // and add none.
  types_.emplace(position, type);
  return type;
}

// ---- Values -----------------------------------------------------------------------------

IrValue* IrReader::readValue(IrValue* parent, bool inlineDefinition) {
  NestingScope nesting(depth_);
  stream_.mark("VALUE");
  if (!inlineDefinition && readField(1) != 0) return readValueRef();

  // The reference flag is already consumed, either just above or by readOperands for an inline
  // operand. Both paths therefore key the value by the position of its kind field.
  StreamRef position(stream_.getPosition());
  auto kind = static_cast<IrValueKind>(readField(6));
  IrType* type = readType();
  SourceLocation location = readLocation();
  StringRef name = readName();
  IrValue* value = buildValue(kind, parent, type, location, name);

  // Some factories take no name, such as those for instructions, vector constants and the this
  // argument; their name is set here. A value that already has one keeps it.
  if (!name.empty() && !value->hasName()) value->setName(name);
  if (readField(1) != 0) {
    for (std::uint32_t i = 0, count = readField(8); i < count; ++i) readAnnotation(value);
  }

  // The value becomes known only after its whole body has been read. Operands inside that body
  // which refer to it, as a phi may refer to itself, are waiting in pending_ and are filled in
  // now.
  values_.emplace(position, value);
  auto waiting = pending_.equal_range(position);
  for (auto entry = waiting.first; entry != waiting.second; ++entry)
    entry->second.instruction->setOperand(entry->second.index, value);
  // Resolved entries must go, because readFunction takes anything left in pending_ as a reference
  // to a value that was never defined.
  pending_.erase(waiting.first, waiting.second);
  return value;
}

// Reads the part of a record that depends on its kind and creates the value under its parent.
// Registration, annotations and late naming are left to readValue, so a direct caller would get a
// value that references cannot find.
IrValue* IrReader::buildValue(IrValueKind kind, IrValue* parent, IrType* type,
                              SourceLocation location, StringRef name) {
  switch (kind) {
  case IrValueKind::BASIC_BLOCK: {
    IrBasicBlock* block = IrBasicBlock::create(requireParent<IrFunction>(parent), name, location);
    keepEmptyName(block, name);
    block->setReaderFlag(static_cast<std::uint8_t>(readField(1)));
    block->setMergeable(readField(1) != 0);
    // The block has to exist before its contents are read, since it is the parent the instruction
    // factories need.
    for (std::uint32_t i = 0, count = readField(16); i < count; ++i) readValue(block, false);
    return block;
  }
  case IrValueKind::ARGUMENT: {
    auto* function = requireParent<IrFunction>(parent);
    std::uint32_t flags = readField(3);
    // This form takes neither name nor flags from the record; a name that was read is set
    // afterwards by readValue.
    if ((flags & ARGUMENT_THIS) != 0) return function->addThisArgument(type, location);
    IrArgument* argument = function->addArgument(type, name, flags, location);
    keepEmptyName(argument, name);
    return argument;
  }
  // If the parent is not a module the cast gives null, which readFunction refuses. Unlike buffers,
  // samplers and temps, a function cannot be declared under another function.
  case IrValueKind::FUNCTION: return readFunction(dyn_cast<IrModule>(parent), name, location);
  case IrValueKind::GLOBAL_CONSTANT: {
    IrGlobalConstant* global =
        IrGlobalConstant::create(requireParent<IrConstantBuffer>(parent), type, name, location);
    keepEmptyName(global, name);
    return global;
  }
  case IrValueKind::CONSTANT_BUFFER: return readConstantBuffer(requireOwningModule(parent));
  case IrValueKind::SAMPLER: {
    IrSampler* sampler = IrSampler::create(requireOwningModule(parent), type, name, location);
    keepEmptyName(sampler, name);
    return sampler;
  }
  case IrValueKind::TEMP: {
    IrTemp* temp = IrTemp::create(requireOwningModule(parent), type, name, location);
    keepEmptyName(temp, name);
    return temp;
  }
  case IrValueKind::INT_VECTOR_CONSTANT: {
    // Three bits can encode up to 7, so the count is checked before it indexes the four-element
    // array.
    std::uint32_t count = readField(3);
    checkInternal(count <= 4);
    IntegerConstant components[4];
    for (std::uint32_t i = 0; i < count; ++i) components[i] = readInteger();
    return IrIntVectorConstant::get(components, count);
  }
  case IrValueKind::FLOAT_VECTOR_CONSTANT: {
    std::uint32_t count = readField(3);
    checkInternal(count <= 4);
    FloatConstant components[4];
    for (std::uint32_t i = 0; i < count; ++i) readNumericValue(components[i]);
    return IrFloatVectorConstant::get(components, count);
  }
  default:
    // The range test relies on the instruction kinds lying together in the enumeration, from UNARY
    // to TEXLD. A kind inside the range that has no case of its own is refused by readInstruction.
    if (kind >= IrValueKind::UNARY && kind <= IrValueKind::TEXLD)
      return readInstruction(requireParent<IrBasicBlock>(parent), type, kind, location);
    // MODULE, and kinds beyond the table.
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Reads the linkage, the arguments with any module-level values before them, and then, unless it
// is a declaration, the blocks and their edges. The function is created first because it is the
// parent of all those records.
IrFunction* IrReader::readFunction(IrModule* module, StringRef name, SourceLocation location) {
  checkInternal(module != nullptr);
  std::uint32_t linkage = readField(2);
  IrFunction* function = IrFunction::create(module, name, linkage, nullptr, location);
  keepEmptyName(function, name);
  for (std::uint32_t i = 0, count = readField(8); i < count; ++i) readValue(function, false);
  bool declaration = readField(1) != 0;
  if (!declaration) {
    for (std::uint32_t i = 0, count = readField(8); i < count; ++i) readValue(function, false);
    // Edges name blocks by number, including blocks that come later in the function, so the map
    // can only be read once every block exists.
    readBlockIndexMap(function);
  }
  // Forward references may cross blocks but not the end of the function: an operand still waiting
  // here names a value that was never defined.
  checkInternal(pending_.empty());
  return function;
}

// Connects the blocks. A block's number is its place in the function's list, and for each block in
// that order the stream gives a counted list of predecessors and then one of successors. With
// blocks A, B and C, the successor list 2, 1, 2 after A's predecessors means two successors, B and
// C.
void IrReader::readBlockIndexMap(IrFunction* function) {
  stream_.mark("BB_INDEX_MAP_BEGIN");
  Vector<IrBasicBlock*> blocks;
  blocks.reserve(function->getBlockCount());
  for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr; block = block->getNext())
    blocks.push_back(block);
  auto readBlock = [&]() {
    std::uint32_t number = readField(8);
    // An eight-bit number can exceed the number of blocks, so it is checked before it is used as
    // an index.
    checkInternal(number < blocks.size());
    return blocks[number];
  };
  for (IrBasicBlock* block : blocks) {
    for (std::uint32_t i = 0, count = readField(8); i < count; ++i)
      block->addPredecessor(readBlock());
    for (std::uint32_t i = 0, count = readField(8); i < count; ++i)
      block->addSuccessor(readBlock());
  }
  stream_.mark("BB_INDEX_MAP_END");
}

IrConstantBuffer* IrReader::readConstantBuffer(IrModule* module) {
  // All five fields are read before the index is examined. The default buffer uses none of the
  // other four, but they must still be consumed so that the member count is read from the right
  // place.
  auto index = static_cast<std::int32_t>(readField(32));
  std::uint32_t storageClass = readField(2);
  std::uint32_t readWrite = readField(1);
  auto strip = static_cast<std::uint8_t>(readField(1));
  auto symbols = static_cast<std::uint8_t>(readField(1));
  IrConstantBuffer* buffer = nullptr;
  if (index == IrConstantBuffer::DEFAULT_INDEX) {
    // The module's own default buffer (the last one with that index) receives the members.
    for (IrConstantBuffer* candidate = module->getFirstConstantBuffer(); candidate != nullptr;
         candidate = candidate->getNext()) {
      if (candidate->getIndex() == IrConstantBuffer::DEFAULT_INDEX) buffer = candidate;
    }
    checkInternal(buffer != nullptr);
  } else {
    buffer = IrConstantBuffer::create(module, index, storageClass, readWrite, strip, symbols);
  }
  // The buffer is passed as the parent because global constants accept no other kind of parent.
  for (std::uint32_t i = 0, count = readField(8); i < count; ++i) readValue(buffer, false);
  return buffer;
}

// ---- Instructions -----------------------------------------------------------------------

IrInstruction* IrReader::readInstruction(IrBasicBlock* block, IrType* type, IrValueKind kind,
                                         SourceLocation location) {
  stream_.mark("INSTRUCTION");
  // Only UNARY, BINARY and TEXLD take their opcode from the field; the other classes have
  // one opcode of their own.
  auto opcode = static_cast<IrOpcode>(readField(6));
  IrInstruction* instruction = nullptr;
  // Stays zero for INSTA, BR and KILL, which have no operands.
  std::uint32_t count = 0;
  switch (kind) {
  case IrValueKind::UNARY:
    instruction = IrUnaryInstruction::create(block, opcode, type, location);
    count = 1;
    break;
  case IrValueKind::BINARY:
    instruction = IrBinaryInstruction::create(block, opcode, type, location);
    count = 2;
    break;
  case IrValueKind::SHUF: {
    // The two-bit field stores the count less one, giving one to four source operands.
    count = readField(2) + 1;
    // One selector pair per component of the result, into four selector slots.
    auto* vector = dyn_cast<IrVectorType>(type);
    checkInternal(vector != nullptr && vector->getComponentCount() <= 4);
    IrShufInstruction* shuf = IrShufInstruction::create(block, type, count, location);
    for (std::uint32_t lane = 0; lane < vector->getComponentCount(); ++lane) {
      std::uint32_t operand = readField(2);
      std::uint32_t component = readField(2);
      // The pair (1, 2) for lane 0 takes component 2 of operand 1 as the first component of the
      // result.
      shuf->setSelector(lane, {operand, component});
    }
    instruction = shuf;
    break;
  }
  case IrValueKind::INSCOEFF:
    instruction = IrInsCoeffInstruction::create(block, type, location);
    count = 3;
    break;
  case IrValueKind::EXTRCOEFF:
    instruction = IrExtrCoeffInstruction::create(block, type, location);
    count = 2;
    break;
  case IrValueKind::INSELEM:
    count = readField(5);
    // The stored count includes two fixed operands, and the factory wants only the rest: 5 becomes
    // 3. Without the check a count of 0 or 1 would wrap to a huge unsigned number.
    checkInternal(count >= 2);
    instruction = IrInsElemInstruction::create(block, type, count - 2, location);
    break;
  case IrValueKind::GETELEM:
    count = readField(5);
    // Here one operand is fixed, so a count of 3 passes 2 to the factory, and zero must be refused
    // before the subtraction.
    checkInternal(count >= 1);
    instruction = IrGetElemInstruction::create(block, type, count - 1, location);
    break;
  case IrValueKind::CMP: {
    bool combined = readField(1) != 0;
    std::uint32_t condition = readField(3);
    auto combine = static_cast<CompareCombine>(readField(1));
    checkInternal(condition < COMPARE_CONDITION_COUNT);
    IrCmpInstruction* cmp =
        IrCmpInstruction::create(block, static_cast<IrCompareCondition>(condition), location);
    // The operation is kept even without the third operand.
    cmp->setCombineOperation(combine);
    count = combined ? 3 : 2;
    // The number of slots depends on the combined flag, so it is set explicitly to match the count
    // tested after the switch.
    cmp->setOperandCount(count);
    instruction = cmp;
    break;
  }
  case IrValueKind::PHI:
    count = readField(5);
    instruction = IrPhiInstruction::create(block, type, count, location);
    break;
  case IrValueKind::CALL: {
    count = readField(5);
    IrModule* module = block->getFunction()->getModule();
    // The callee may be a reference or a full function record, which is then read into the module
    // in the middle of this block. It must be complete before the call is created, because the
    // factory takes the function itself.
    auto* callee = dyn_cast<IrFunction>(readValue(module, false));
    checkInternal(callee != nullptr);
    instruction = IrCallInstruction::create(block, callee, location);
    break;
  }
  case IrValueKind::CONV: {
    bool reinterpret = readField(1) != 0;
    IrConvInstruction* conv = IrConvInstruction::create(block, type, location);
    conv->setReinterpret(reinterpret);
    instruction = conv;
    count = 1;
    break;
  }
  case IrValueKind::CMOV: {
    std::uint32_t condition = readField(3);
    // The field can hold 0 to 7, so it is tested against the number of conditions before the cast.
    checkInternal(condition < COMPARE_CONDITION_COUNT);
    instruction = IrCmovInstruction::create(block, type,
                                            static_cast<IrCompareCondition>(condition), location);
    count = 4;
    break;
  }
  case IrValueKind::INTRIN: {
    count = readField(5);
    std::uint32_t id = readField(32);
    StringRef intrinsicName = readName();
    auto sideEffects = static_cast<std::uint8_t>(readField(1));
    auto ordering = static_cast<std::uint8_t>(readField(1));
    instruction = IrIntrinInstruction::create(block, id, intrinsicName, sideEffects, ordering,
                                              count, type, location);
    break;
  }
  case IrValueKind::INSTA: instruction = IrInstaInstruction::create(block, type, location); break;
  case IrValueKind::GETELEMPTR:
    count = readField(5);
    checkInternal(count >= 1);
    instruction = IrGetElemPtrInstruction::create(block, type, count - 1, location);
    break;
  case IrValueKind::RET:
    count = readField(5);
    instruction = IrRetInstruction::create(block, location);
    break;
  // A branch stores no targets here; the edges of its block come later from readBlockIndexMap.
  case IrValueKind::BR: instruction = IrBrInstruction::create(block, location); break;
  case IrValueKind::BRC:
    instruction = IrBrcInstruction::create(block, location);
    count = 1;
    break;
  case IrValueKind::KILL: instruction = IrKillInstruction::create(block, location); break;
  case IrValueKind::KILLC:
    instruction = IrKillcInstruction::create(block, location);
    count = 1;
    break;
  case IrValueKind::LD:
    instruction = IrLdInstruction::create(block, type, location);
    count = 1;
    break;
  case IrValueKind::ST:
    instruction = IrStInstruction::create(block, location);
    count = 2;
    break;
  case IrValueKind::TEXLD: {
    count = readField(5);
    auto pcf = static_cast<std::uint8_t>(readField(1));
    auto explicitLod = static_cast<std::uint8_t>(readField(1));
    instruction = IrTexLdInstruction::create(block, opcode, type, pcf, explicitLod, location);
    break;
  }
  default:  // INSTRM is never serialized.
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  // A count that disagrees with the slots the factory made (CALL, RET, texture samples)
  // would set operands outside the instruction's array.
  checkInternal(count == instruction->getOperandCount());
  readOperands(instruction, count);
  return instruction;
}

// Fills the operand slots in order. A flag of 0 introduces an inline definition and 1 a reference,
// which may point forward.
void IrReader::readOperands(IrInstruction* instruction, std::uint32_t count) {
  stream_.mark("INSTRUCTION_ARGS");
  for (std::uint32_t i = 0; i < count; ++i) {
    if (readField(1) == 0) {
      // The flag just read replaces the one readValue would expect, hence true. With a block as
      // parent only constants and instructions can be defined inline; arguments, blocks and
      // module-level values must be referenced.
      instruction->setOperand(i, readValue(instruction->getBlock(), true));
      continue;
    }
    std::uint32_t kind = 0;
    StreamRef ref;
    stream_.readRef(kind, ref);
    checkInternal(kind == REFERENCE_KIND);
    // readValueRef would refuse an unknown position, so the lookup is done here. If a loop phi's
    // operand 1 is defined in a later block, the entry {phi, 1} waits under that position until
    // readValue finishes the definition and sets the slot.
    auto found = values_.find(ref);
    if (found != values_.end())
      instruction->setOperand(i, found->second);
    else
      pending_.emplace(ref, PendingOperand{instruction, i});
  }
  stream_.mark("INSTRUCTION_END");
}

// ---- Annotations, bindings, literal records ---------------------------------------------

void IrReader::readAnnotation(IrValue* value) {
  std::uint32_t kind = readField(5);
  switch (kind) {
  case static_cast<std::uint32_t>(IrAnnotationKind::BINDING_LIST): {
    std::uint32_t category = readField(3);
    checkInternal(category <= static_cast<std::uint32_t>(BindingCategory::SAMPLER));
    BindingListAnnotation* list =
        BindingListAnnotation::create(value, static_cast<BindingCategory>(category));
    for (std::uint32_t i = 0, count = readField(8); i < count; ++i) readProgramBinding(list);
    break;
  }
  case static_cast<std::uint32_t>(IrAnnotationKind::LOOP_UNROLL):
    LoopUnrollAnnotation::create(value)->setPolicy(static_cast<PragmaPolicy>(readField(2)));
    break;
  case static_cast<std::uint32_t>(IrAnnotationKind::BRANCH_FLATTEN):
    BranchFlattenAnnotation::create(value)->setPolicy(static_cast<PragmaPolicy>(readField(2)));
    break;
  case static_cast<std::uint32_t>(IrAnnotationKind::LITERAL_BUFFER): {
    LiteralBufferAnnotation* literals = LiteralBufferAnnotation::create(value);
    for (std::uint32_t i = 0, count = readField(8); i < count; ++i) readLiteralRecord(literals);
    break;
  }
  case static_cast<std::uint32_t>(IrAnnotationKind::NO_STRIP):
    NoStripAnnotation::create(value, readLocation());
    break;
  default: readTargetAnnotation(value); break;
  }
}

// An override has to consume exactly the bits of its record through getStream(), or the next
// annotation would be read from the wrong position.
void IrReader::readTargetAnnotation(IrValue*) { raiseFatalError(FATAL_INTERNAL_ERROR); }

// Reads the fields common to all bindings, then those of the particular kind, and adds the binding
// to the list.
void IrReader::readProgramBinding(BindingListAnnotation* list) {
  std::uint32_t kind = readField(3);
  auto flag = static_cast<std::uint8_t>(readField(1));
  SourceLocation firstLocation = readLocation();
  StringRef name = readName();
  SourceLocation bindingLocation = readLocation();
  // The bit is not used, but it must be consumed to keep the fields after it aligned.
  readField(1);
  // Semantics index the printers' name tables, so each must lie inside its enumeration.
  switch (kind) {
  case 0: {
    std::uint32_t semantic = readField(5);
    std::uint32_t index = readField(8);
    checkInternal(semantic < ATTRIBUTE_SEMANTIC_COUNT);
    AttributeBinding::create(list, static_cast<AttributeSemantic>(semantic), index, flag,
                             firstLocation, name, bindingLocation);
    break;
  }
  case 1: {
    std::uint32_t semantic = readField(4);
    std::uint32_t index = readField(8);
    auto lowPrecision = static_cast<std::uint8_t>(readField(1));
    auto centroid = static_cast<std::uint8_t>(readField(1));
    auto thirdFlag = static_cast<std::uint8_t>(readField(1));
    checkInternal(semantic < VARYING_SEMANTIC_COUNT);
    VaryingBinding::create(list, static_cast<VaryingSemantic>(semantic), index, flag,
                           firstLocation, lowPrecision, centroid, thirdFlag, name,
                           bindingLocation);
    break;
  }
  case 2: {
    std::uint32_t semantic = readField(2);
    std::uint32_t index = readField(8);
    auto fragmentFlag = static_cast<std::uint8_t>(readField(1));
    checkInternal(semantic < FRAGMENT_OUTPUT_SEMANTIC_COUNT);
    FragmentOutputBinding::create(list, static_cast<FragmentOutputSemantic>(semantic), index,
                                  flag, firstLocation, fragmentFlag, name, bindingLocation);
    break;
  }
  // A sampler binding has a 32-bit field in place of a semantic and index, and does not use the
  // flag or the first location read above.
  case 3: SamplerBinding::create(list, readField(32), name, bindingLocation); break;
  default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// Reads up to four literals of one sort, integers for kind 1 and floating-point numbers for kind
// 0. Each element carries its own width or precision, so elements of one record may differ in
// size.
void IrReader::readLiteralRecord(LiteralBufferAnnotation* annotation) {
  std::uint32_t kind = readField(2);
  if (kind > 1) raiseFatalError(FATAL_INTERNAL_ERROR);
  std::uint32_t count = readField(3);
  // A record holds four values although the count field reaches 7.
  checkInternal(count <= 4);
  if (kind == 1) {
    IntegerConstant values[4];
    for (std::uint32_t i = 0; i < count; ++i) values[i] = readInteger();
    IntLiteralRecord::create(values, count, annotation);
  } else {
    FloatConstant values[4];
    for (std::uint32_t i = 0; i < count; ++i) readNumericValue(values[i]);
    FloatLiteralRecord::create(values, count, annotation);
  }
}

}  // namespace vorna

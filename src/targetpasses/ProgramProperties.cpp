// Program properties: construction, copy, the maps of placements, sampler slots, texture
// reads with the samplers behind them, the printer and the back end's callbacks.
#include "targetpasses/ProgramProperties.h"

#include <atomic>
#include <cstdarg>

#include "ir/AggregateAddressing.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "platform/Platform.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "support/OutputStream.h"
#include "target/GpuTargetDescription.h"
#include "targetpasses/HardwareEncodings.h"
#include "targetpasses/ProgramQueries.h"

namespace vorna {

namespace {

// Sampler values reach their records through constructor chains; a chain deeper than
// this is not something a program can write and is treated as a broken invariant.
constexpr std::uint32_t MAX_SAMPLER_TRACE_DEPTH = 64;

// Each constructor names its sampler four times, so the answers are remembered by value id:
// without that a chain of constructors would be walked once per path through it.
class SamplerResolver {
public:
  // Keeps a reference to the table, which must outlive the resolver. The remembered answers belong
  // to this one object, so they cannot go stale when the IR changes between two queries that each
  // build their own.
  explicit SamplerResolver(const TargetBuiltinTable& builtins) : builtins_(builtins) {}

  // Returns the sampler record behind a value, or null when it cannot be told. Null answers are
  // remembered too, so a failed trace is not repeated. Each constructor level adds two to the
  // depth, one in resolveControlWords and one in resolveControlWord: a sampler behind 32 nested
  // constructors is reached at depth 64 and still passes, one more level does not.
  const SamplerBinding* resolveSampler(const IrValue* value, std::uint32_t depth) {
    checkInternal(depth <= MAX_SAMPLER_TRACE_DEPTH);
    if (value == nullptr) return nullptr;
    auto known = resolved_.find(value->getId());
    if (known != resolved_.end()) return known->second;
    const SamplerBinding* sampler = resolveSamplerUncached(value, depth);
    // The answer is stored after the walk has finished, so the map cannot break a cycle of values;
    // the depth check above is what ends one.
    resolved_.emplace(value->getId(), sampler);
    return sampler;
  }

  // The common sampler of the four control words in operands 0 to 3, or null.
  const SamplerBinding* resolveControlWords(const IrInstruction* instruction,
                                            std::uint32_t depth) {
    checkInternal(instruction->getOperandCount() >= 4);
    const SamplerBinding* common = nullptr;
    for (std::uint32_t c = 0; c < 4; ++c) {
      const SamplerBinding* sampler = resolveControlWord(instruction->getOperand(c), c, depth + 1);
      // The first word sets the candidate, which may be null, and the other three have to match
      // it. One word from another sampler, or one that cannot be traced beside three that can,
      // makes the whole result null.
      if (c == 0)
        common = sampler;
      else if (sampler != common)
        return nullptr;
    }
    return common;
  }

private:
  // Handles the two places a sampler value can come from: a load from a sampler variable or
  // parameter, where the trace ends at a binding record, and a sampler constructor, where it goes
  // on through the control words. Anything else gives null.
  const SamplerBinding* resolveSamplerUncached(const IrValue* value, std::uint32_t depth) {
    if (value->isMemoryInstruction()) {
      std::uint32_t leaf = 0;
      // The access is reduced to its root and the number of the leaf it reads, and that leaf
      // number is then used as the position in the root's binding list. For an array of samplers,
      // leaf 2 picks the third record. The const_cast is there because the helper takes a
      // non-const instruction.
      IrValue* root = resolveConstantLeafAccess(
          const_cast<IrInstruction*>(cast<IrInstruction>(value)), leaf, nullptr);
      if (root == nullptr || !root->isSampler()) return nullptr;
      auto* list = dyn_cast<BindingListAnnotation>(
          root->findAnnotation(IrAnnotationKind::BINDING_LIST));
      // A root of sampler type has to carry a binding list, so its absence is an internal error,
      // whereas a leaf past the end of the list or a record of another kind just leaves the
      // sampler unknown.
      checkInternal(list != nullptr);
      if (leaf >= list->getRecordCount()) return nullptr;
      return dyn_cast<SamplerBinding>(list->getRecordAt(leaf));
    }
    if (const auto* intrin = dyn_cast<IrIntrinInstruction>(value)) {
      std::uint32_t id = intrin->getIntrinsicId();
      if (id == builtins_.getId(BUILTIN_CREATESAMPLER2D) ||
          id == builtins_.getId(BUILTIN_CREATESAMPLERCUBE))
        return resolveControlWords(intrin, depth);
    }
    return nullptr;
  }

  // Accepts a control word when it is read from a sampler with a constant selector equal to the
  // word's own position. Operand 2 must therefore select word 2; a constructor that mixes up the
  // order of the words does not stand for the original sampler and yields null.
  const SamplerBinding* resolveControlWord(const IrValue* value, std::uint32_t component,
                                           std::uint32_t depth) {
    const auto* intrin = dyn_cast<IrIntrinInstruction>(value);
    if (intrin == nullptr || intrin->getIntrinsicId() != builtins_.getId(BUILTIN_GETTEXCTRLWORD) ||
        intrin->getOperandCount() < 2)
      return nullptr;
    const auto* selector = dyn_cast<IrIntVectorConstant>(intrin->getOperand(1));
    if (selector == nullptr || selector->getComponent(0)->value != component) return nullptr;
    return resolveSampler(intrin->getOperand(0), depth + 1);
  }

  const TargetBuiltinTable& builtins_;
  Map<std::uint32_t, const SamplerBinding*> resolved_;
};

// Sets `any` when it prints and never resets it, so after a run of calls the caller can tell
// whether the list stayed empty.
void printFlag(OutputStream& stream, bool set, const char* name, bool& any) {
  if (!set) return;
  stream << ' ' << name;
  any = true;
}

// The number base is a state of the stream, so it is put back to decimal here; otherwise the
// numbers printed afterwards would come out in hexadecimal.
OutputStream& hex(OutputStream& stream, std::uint32_t value) {
  stream << "0x" << OutputStream::setHexadecimal << value << OutputStream::setDecimal;
  return stream;
}

void printValue(OutputStream& stream, const IrValue* value) {
  stream << '%' << value->getId();
  if (value->hasName()) stream << " '" << value->getName() << '\'';
}

void printRecord(OutputStream& stream, const ProgramBinding* record) {
  stream << '\'' << record->getName() << '\'';
}

// Starts out quiet: backendPrint writes nothing until setBackendQuiet(false) is called.
std::atomic<bool> backendQuiet{true};

}  // namespace

// The key is worked out from the record's current place on each call, so a record must not move
// within its list once a map entry has been made for it.
BindingRecordKey BindingRecordKey::of(const ProgramBinding* record) {
  checkInternal(record != nullptr);
  const BindingListAnnotation* list = record->getList();
  return BindingRecordKey{list->getOwner()->getId(), list->indexOf(record)};
}

// ---- ProgramProperties ------------------------------------------------------------------

ProgramProperties::ProgramProperties(const GpuTargetDescription* target) : target_(target) {
  // The target is kept as a plain pointer and used later for its builtin table, so it has to
  // outlive this object.
  checkInternal(target != nullptr);
}

// Copying is deleted, so this is the one way to duplicate the properties, and a new member has to
// be added here by hand. The IR pointers inside the entries are copied as they are: both objects
// then refer to the same instructions, variables and records.
void ProgramProperties::assign(const ProgramProperties& source) {
  if (this == &source) return;
  hasDiscard = source.hasDiscard;
  hasConditionalDiscard = source.hasConditionalDiscard;
  writesDepth = source.writesDepth;
  wideColorOutput = source.wideColorOutput;
  readsSpriteCoord = source.readsSpriteCoord;
  storesToMemory = source.storesToMemory;
  readsCurrentColor = source.readsCurrentColor;
  readsVertexIndex = source.readsVertexIndex;
  readsInstanceIndex = source.readsInstanceIndex;
  colorWriteMask = source.colorWriteMask;
  stateRegisterBase_ = source.stateRegisterBase_;
  reservedRegister_ = source.reservedRegister_;
  scratchSize = source.scratchSize;
  indexedBufferMask_ = source.indexedBufferMask_;
  storedBufferMask_ = source.storedBufferMask_;
  uniformBindings_ = source.uniformBindings_;
  registerRanges_ = source.registerRanges_;
  tempOffsets_ = source.tempOffsets_;
  for (std::uint32_t i = 0; i < REGISTER_RANGE_KIND_COUNT; ++i) rangeSizes_[i] = source.rangeSizes_[i];
  samplerSlots_ = source.samplerSlots_;
  textureReads_ = source.textureReads_;
  generatorPairs_ = source.generatorPairs_;
  samplerUsage_ = source.samplerUsage_;
  textureReadUsage_ = source.textureReadUsage_;
  target_ = source.target_;
}

void ProgramProperties::setStateRegisterBase(std::uint32_t base) {
  checkInternal(base != NO_REGISTER);
  stateRegisterBase_ = base;
}

// NO_REGISTER is the initial value and means that none is reserved. As it is refused here, a
// reservation can be replaced but not withdrawn through this setter.
void ProgramProperties::setReservedRegister(std::uint32_t reg) {
  checkInternal(reg != NO_REGISTER);
  reservedRegister_ = reg;
}

// A later call for the same variable replaces its placement, unlike addRegisterRange. The variable
// is stored beside its id so that print can name it.
void ProgramProperties::setUniformBinding(IrValue* variable, const UniformBinding& binding) {
  checkInternal(variable != nullptr);
  checkInternal(static_cast<std::int32_t>(binding.rangeKind) <= 19);
  UniformEntry& entry = uniformBindings_[variable->getId()];
  entry.variable = variable;
  entry.binding = binding;
}

// Asking for a variable that was never placed is an internal error, not an empty result. The
// reference points into the map, so it must not be held across assign, which replaces the
// contents.
const UniformBinding& ProgramProperties::getUniformBinding(const IrValue* variable) const {
  checkInternal(variable != nullptr);
  auto found = uniformBindings_.find(variable->getId());
  checkInternal(found != uniformBindings_.end());
  checkInternal(found->second.binding.rangeKind <= 19);
  return found->second.binding;
}

void ProgramProperties::addRegisterRange(const ProgramBinding* record, std::uint32_t first,
                                         std::uint32_t count) {
  registerRanges_.try_emplace(BindingRecordKey::of(record),
                              RegisterRangeEntry{record, RegisterRange{first, count}});
}

// The record is compared as well as the key, because a key is just an owner id and a position: if
// a list has changed, another record may now sit at the same place and must not receive this
// range.
RegisterRange ProgramProperties::getRegisterRange(const ProgramBinding* record) const {
  auto found = registerRanges_.find(BindingRecordKey::of(record));
  checkInternal(found != registerRanges_.end() && found->second.record == record);
  return found->second.range;
}

// Makes the same test as getRegisterRange without failing, so callers can ask first when a record
// may have no range.
bool ProgramProperties::hasRegisterRange(const ProgramBinding* record) const {
  auto found = registerRanges_.find(BindingRecordKey::of(record));
  return found != registerRanges_.end() && found->second.record == record;
}

// The temp's type must be a pointer into address space 3. Setting an offset again overwrites the
// earlier one.
void ProgramProperties::setTempOffset(IrTemp* temp, std::uint32_t offset) {
  checkInternal(temp != nullptr);
  const auto* pointer = dyn_cast<IrPointerType>(temp->getType());
  checkInternal(pointer != nullptr && pointer->getAddressSpace() == 3);
  tempOffsets_[temp->getId()] = TempEntry{temp, offset};
}

std::uint32_t ProgramProperties::getTempOffset(const IrTemp* temp) const {
  checkInternal(temp != nullptr);
  auto found = tempOffsets_.find(temp->getId());
  checkInternal(found != tempOffsets_.end());
  return found->second.offset;
}

void ProgramProperties::setRangeSize(std::uint32_t kind, RangeSizeEntry entry) {
  getRangeEntry(kind) = entry;
}

// The bounds check sits in the two getRangeEntry overloads, and setRangeSize goes through this
// one, so an out-of-range kind cannot reach the array by any of the three.
RangeSizeEntry& ProgramProperties::getRangeEntry(std::uint32_t kind) {
  checkInternal(kind < REGISTER_RANGE_KIND_COUNT);
  return rangeSizes_[kind];
}

const RangeSizeEntry& ProgramProperties::getRangeEntry(std::uint32_t kind) const {
  checkInternal(kind < REGISTER_RANGE_KIND_COUNT);
  return rangeSizes_[kind];
}

// The offset comes from the number of slots handed out so far: the first sampler gets 0, the
// second 16, the third 32, and asking again returns the same value. This works because single
// slots are never removed; erasing one would let a later sampler share an offset already in use.
std::uint32_t ProgramProperties::getOrAssignSamplerSlot(const SamplerBinding* binding) {
  BindingRecordKey key = BindingRecordKey::of(binding);
  auto found = samplerSlots_.find(key);
  if (found != samplerSlots_.end()) return found->second.offset;
  std::uint32_t offset = 16 * static_cast<std::uint32_t>(samplerSlots_.size());
  samplerSlots_.emplace(key, SamplerSlotEntry{binding, offset});
  return offset;
}

// Assigns nothing: the slot must already exist through getOrAssignSamplerSlot.
std::uint32_t ProgramProperties::getSamplerSlot(const SamplerBinding* binding) const {
  auto found = samplerSlots_.find(BindingRecordKey::of(binding));
  checkInternal(found != samplerSlots_.end());
  return found->second.offset;
}

// Reverses the slot numbering. Offset 40 is rounded down to slot 32, and (40 / 4) % 4 = 2 gives
// the word inside it. The map is keyed by record, so the slot is found by a linear search, and an
// offset that belongs to no slot is a fatal error.
SamplerSlotLocation ProgramProperties::findSamplerBySlot(std::uint32_t offset) const {
  std::uint32_t slot = offset & ~std::uint32_t{15};
  for (const auto& [key, entry] : samplerSlots_) {
    if (entry.offset == slot)
      return SamplerSlotLocation{entry.binding->getTextureUnit(), (offset / 4) % 4};
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// The position in this list is the read's index from here on, and the emitted iteration records
// refer to reads by it. Reads must therefore keep their order until the fragment block is written.
void ProgramProperties::addTextureRead(IrInstruction* instruction) {
  checkInternal(instruction != nullptr);
  textureReads_.push_back(instruction);
}

// Linear search that returns the first match; a read that was never added is a fatal error.
std::uint32_t ProgramProperties::getTextureReadIndex(const IrInstruction* instruction) const {
  for (std::uint32_t i = 0; i < textureReads_.size(); ++i)
    if (textureReads_[i] == instruction) return i;
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

IrInstruction* ProgramProperties::getTextureRead(std::uint32_t index) const {
  checkInternal(index < textureReads_.size());
  return textureReads_[index];
}

// Accepts texture samples alone: an intrinsic read at this index is an internal error, while a
// sample with no operand, or with a first operand that is not of sampler type, gives null.
IrType* ProgramProperties::getTextureReadSamplerType(std::uint32_t index) const {
  IrInstruction* read = getTextureRead(index);
  checkInternal(read->isTexLdInstruction());
  IrValue* sampler = read->getOperandCount() > 0 ? read->getOperand(0) : nullptr;
  if (sampler == nullptr || !sampler->getType()->isSampler()) return nullptr;
  return sampler->getType();
}

// Where the sampler sits depends on the kind of read. A sample and an rsd or irsd intrinsic name
// it in operand 0, whereas a sinf intrinsic takes the four control words in operands 0 to 3, which
// must all lead to one sampler. Any other instruction in the list is an internal error. A new
// resolver is built per call, so nothing is remembered between reads.
const SamplerBinding* ProgramProperties::getTextureReadSampler(std::uint32_t index) const {
  IrInstruction* read = getTextureRead(index);
  const TargetBuiltinTable& builtins = target_->getBuiltinTable();
  SamplerResolver resolver(builtins);
  if (read->isTexLdInstruction())
    return resolver.resolveSampler(read->getOperandCount() > 0 ? read->getOperand(0) : nullptr, 0);
  const auto* intrin = dyn_cast<IrIntrinInstruction>(read);
  checkInternal(intrin != nullptr);
  if (builtins.isSinfTexture(intrin->getIntrinsicId()))
    return resolver.resolveControlWords(intrin, 0);
  checkInternal(builtins.isRsdOrIrsdTexture(intrin->getIntrinsicId()));
  return resolver.resolveSampler(intrin->getOperandCount() > 0 ? intrin->getOperand(0) : nullptr,
                                 0);
}

// Gathers the facts of every read that traces back to this record. The trace is repeated for each
// read on each call, so the cost grows with the number of reads.
SamplerResultFormat ProgramProperties::getSamplerResultFormat(const SamplerBinding* binding) const {
  const TargetBuiltinTable& builtins = target_->getBuiltinTable();
  SamplerResultFormat result;
  // A count of 0 means that none has been taken yet. After that, all reads of the sampler have to
  // agree: two reads with 4 components pass, 4 and then 2 is an internal error.
  auto takeCount = [&result](std::uint32_t count) {
    checkInternal(result.componentCount == 0 || result.componentCount == count);
    result.componentCount = count;
  };
  for (std::uint32_t i = 0; i < textureReads_.size(); ++i) {
    if (getTextureReadSampler(i) != binding) continue;
    IrInstruction* read = textureReads_[i];
    bool hasKind = false;
    IrScalarKind kind = IrScalarKind::BOOL;
    if (const auto* sample = dyn_cast<IrTexLdInstruction>(read)) {
      const auto* type = dyn_cast<IrVectorType>(sample->getType());
      checkInternal(type != nullptr);
      takeCount(type->getComponentCount());
      kind = type->getScalarKind();
      hasKind = true;
      if (sample->isPcf()) result.pcf = true;
    } else {
      const auto* intrin = cast<IrIntrinInstruction>(read);
      if (builtins.isSinfTexture(intrin->getIntrinsicId())) {
        // A sinf read sets its flag and contributes neither a scalar kind nor a component count,
        // so a sampler read in this way alone keeps a mask and a count of 0.
        result.sinf = true;
      } else {
        checkInternal(builtins.isRsdOrIrsdTexture(intrin->getIntrinsicId()));
        TextureResultShape shape = getTextureResultFormat(intrin);
        takeCount(shape.componentCount);
        kind = shape.scalarKind;
        hasKind = true;
        if (!shape.eight) result.pcf = true;
      }
    }
    // Kinds add up across reads: one fp32 and one uint8 read give bits 0 and 3, a mask of 9.
    if (hasKind) result.formatMask |= getSamplerFormatMaskBit(kind);
  }
  return result;
}

// Creates a zeroed entry on first use, so merely asking makes the sampler appear in the map and in
// the printout. Use findSamplerUsage to look without adding.
SamplerUsage& ProgramProperties::getSamplerUsage(IrSampler* sampler) {
  checkInternal(sampler != nullptr);
  SamplerUsageEntry& entry = samplerUsage_[sampler->getId()];
  entry.sampler = sampler;
  return entry.usage;
}

const SamplerUsage* ProgramProperties::findSamplerUsage(const IrSampler* sampler) const {
  auto found = samplerUsage_.find(sampler->getId());
  return found == samplerUsage_.end() ? nullptr : &found->second.usage;
}

// References obtained earlier from getSamplerUsage or getTextureReadUsage are invalid after this
// call.
void ProgramProperties::clearTextureUsage() {
  samplerUsage_.clear();
  textureReadUsage_.clear();
}

// The maps are walked in order of ids, positions and record keys rather than addresses, which
// keeps the text the same from run to run and fit for comparison.
void ProgramProperties::print(OutputStream& stream) const {
  stream << "program properties\n  flags:";
  bool any = false;
  printFlag(stream, hasDiscard, "discard", any);
  printFlag(stream, hasConditionalDiscard, "conditional-discard", any);
  printFlag(stream, writesDepth, "depth", any);
  printFlag(stream, wideColorOutput, "wide-color", any);
  printFlag(stream, readsSpriteCoord, "sprite-coord", any);
  printFlag(stream, storesToMemory, "memory-store", any);
  printFlag(stream, readsCurrentColor, "current-color", any);
  printFlag(stream, readsVertexIndex, "vertex-index", any);
  printFlag(stream, readsInstanceIndex, "instance-index", any);
  if (!any) stream << " none";
  stream << "\n  color write mask: ";
  hex(stream, colorWriteMask) << "\n  state register base: " << stateRegisterBase_
                               << "\n  reserved register: ";
  if (reservedRegister_ == NO_REGISTER)
    stream << "none";
  else
    stream << reservedRegister_;
  stream << "\n  scratch size: " << scratchSize << "\n  indexed buffers: ";
  hex(stream, indexedBufferMask_) << "\n  stored buffers: ";
  hex(stream, storedBufferMask_) << '\n';
  for (const auto& [id, entry] : uniformBindings_) {
    const UniformBinding& b = entry.binding;
    stream << "  uniform ";
    printValue(stream, entry.variable);
    stream << ": range " << b.rangeKind << ", element " << b.elementIndex << ", offset "
           << b.offset << ", layout " << b.layout << ", format " << b.floatFormat << '\n';
  }
  for (const auto& [key, entry] : registerRanges_) {
    stream << "  registers ";
    printRecord(stream, entry.record);
    stream << ": first " << entry.range.first << ", count " << entry.range.count << '\n';
  }
  for (const auto& [id, entry] : tempOffsets_) {
    stream << "  temp ";
    printValue(stream, entry.temp);
    stream << ": offset " << entry.offset << '\n';
  }
  for (std::uint32_t kind = 0; kind < REGISTER_RANGE_KIND_COUNT; ++kind) {
    // Range kinds that are neither present nor sized are left out, so an untouched table prints no
    // lines.
    if (rangeSizes_[kind].present == 0 && rangeSizes_[kind].size == 0) continue;
    stream << "  range " << kind << ": present " << rangeSizes_[kind].present << ", size "
           << rangeSizes_[kind].size << '\n';
  }
  for (const auto& [key, entry] : samplerSlots_) {
    stream << "  sampler slot ";
    printRecord(stream, entry.binding);
    stream << ": offset " << entry.offset << '\n';
  }
  for (const IrInstruction* read : textureReads_) {
    stream << "  texture read ";
    printValue(stream, read);
    stream << '\n';
  }
  for (const auto& [key, value] : generatorPairs_)
    stream << "  generator pair " << key << ": " << value << '\n';
  for (const auto& [id, entry] : samplerUsage_) {
    stream << "  sampler usage ";
    printValue(stream, entry.sampler);
    stream << ": " << static_cast<std::uint32_t>(entry.usage.usageFlags) << ", "
           << static_cast<std::uint32_t>(entry.usage.usageSecondFlag) << '\n';
  }
  for (const auto& [position, usage] : textureReadUsage_)
    stream << "  texture read usage " << position << ": "
           << static_cast<std::uint32_t>(usage.usageFlags) << ", "
           << static_cast<std::uint32_t>(usage.usageSecondFlag) << '\n';
}

// ---- Back-end callbacks -----------------------------------------------------------------

void* backendAllocate(std::size_t size) { return allocate(size); }

void backendFree(void* block) {
  if (block != nullptr) freeMemory(block);
}

// The quiet flag is tested before any formatting, so a silenced back end does not pay for it. Text
// beyond the buffer is cut off, and a formatting error prints nothing.
void backendPrint(const char* format, ...) {
  if (backendQuiet.load(std::memory_order_relaxed)) return;
  char buffer[512];
  std::va_list args;
  va_start(args, format);
  int length = platform::formatTextV(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length < 0) return;
  // The formatter reports the length the full text would need, which may exceed the buffer. With
  // 600 characters, 511 are written, since the last byte of the 512 holds the terminator.
  std::size_t written = static_cast<std::size_t>(length) < sizeof buffer
                            ? static_cast<std::size_t>(length)
                            : sizeof buffer - 1;
  OutputStream& console = consoleOutputStream();
  console.writeBytes(buffer, written);
  console << '\n';
}

// Relaxed order is enough because the flag guards no other data; a thread that reads it late
// prints or drops a message at worst. The setting is shared by all code generators in the process.
void setBackendQuiet(bool quiet) { backendQuiet.store(quiet, std::memory_order_relaxed); }
bool isBackendQuiet() { return backendQuiet.load(std::memory_order_relaxed); }

}  // namespace vorna

// Resource sections and parameter entries of the program binary.
#include "targetpasses/ProgramResourceSections.h"

#include <algorithm>
#include <cstring>

#include "ir/IrAnnotation.h"
#include "ir/IrFunction.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "target/DataLayout.h"
#include "targetpasses/HardwareCodeGenerator.h"
#include "targetpasses/HardwareEncodings.h"
#include "targetpasses/ProgramBinaryContents.h"
#include "targetpasses/ProgramProperties.h"
#include "targetpasses/ProgramQueries.h"

namespace vorna {

namespace {

// Fills the resource sections of ProgramBinaryContents from the placement in ProgramProperties and
// the channels and ranges the code generator emitted. Registers are mostly stored as offsets from
// the state register base, and secondaryRegisterCount grows to cover those in use.
// writeConstantSection and writeTextureUnitSections must run before writeBufferSections, which
// starts from that count, reads samplerStateSize and then fixes the final block and extent. The
// parameter entries and the sampler format table do not depend on those sections.
constexpr std::uint32_t TEXTURE_UNIT_COUNT = 16;
constexpr std::uint32_t PRIMARY_REGISTER_TYPE = 3;
constexpr std::uint32_t LITERAL_FORMAT = 6;
constexpr std::uint32_t BUFFER_BASE_FORMAT = 7;
// This and LITERAL_BUFFER are the generator's own numbers: they match a channel's buffer field and
// index its ranges.
constexpr std::uint32_t TEXTURE_STATE_BUFFER = 16;
constexpr std::uint32_t LITERAL_BUFFER = 17;
// The value a discarding or depth-writing program preloads into its reserved register.
constexpr std::uint32_t FEEDBACK_REGISTER_VALUE = 0xE000;
constexpr std::uint32_t CONSTANT_REGISTER_STORAGE = 1;
// These three are range kinds written to the binary, not indices into the generator's ranges. Kind
// 17 here is therefore unrelated to LITERAL_BUFFER, which has the same number.
constexpr std::uint32_t SPILL_RANGE = 17;
constexpr std::uint32_t TEMPORARY_ARRAY_RANGE = 18;
constexpr std::uint32_t SECONDARY_BLOCK_RANGE = 19;
constexpr std::uint32_t CUBE_DIMENSION = 6;

std::uint32_t maxOf(std::uint32_t a, std::uint32_t b) { return a > b ? a : b; }

// The register of a channel, as an offset from the state register base.
std::uint32_t secondaryOffset(std::uint32_t registerType, std::uint32_t registerNumber,
                              std::uint32_t base) {
  // A register below the base would wrap to a huge unsigned offset, so it is rejected before the
  // subtraction.
  checkInternal(registerType == PRIMARY_REGISTER_TYPE && registerNumber >= base);
  return registerNumber - base;
}

std::uint32_t rangeBytes(const HardwareCodeGenerator& generator, std::uint32_t range) {
  return getRegisterRangeByteSize(generator.getResources().ranges[range].record);
}

BindingListAnnotation* getBindingList(const IrValue* value) {
  IrAnnotation* annotation = value->findAnnotation(IrAnnotationKind::BINDING_LIST);
  checkInternal(annotation != nullptr);
  return cast<BindingListAnnotation>(annotation);
}

// The stored name includes its terminating zero, so an empty name is one byte long, not zero.
void setName(ProgramParameterEntry& entry, const char* text, std::size_t length) {
  entry.name.clear();
  entry.name.append(text, text + length);
  entry.name.push_back('\0');
}

// The live sampler records of a sampler in use, each checked.
template <typename Visit>
void forEachUsedSamplerRecord(const IrModule& module, const ProgramProperties& properties,
                              Visit visit) {
  for (IrSampler* sampler = module.getFirstSampler(); sampler != nullptr;
       sampler = sampler->getNext()) {
    // Tested before the binding list is fetched, so only samplers in use are required to have one.
    if (properties.findSamplerUsage(sampler) == nullptr) continue;
    for (AnnotationRecord* record = getBindingList(sampler)->getFirstRecord(); record != nullptr;
         record = record->getNext()) {
      auto* binding = dyn_cast<SamplerBinding>(record);
      checkInternal(binding != nullptr);
      if (binding->isDead()) continue;
      const auto* type = dyn_cast<IrSamplerType>(getSamplerTypeOfBinding(binding));
      checkInternal(type != nullptr);
      visit(sampler, binding, static_cast<std::uint32_t>(type->getDimension()) == CUBE_DIMENSION);
    }
  }
}

// Flattens a uniform into parameter entries, one for each vector, scalar or array of them, and
// recurses through other composites. It appends to the contents it was given, which must outlive
// it.
class UniformEntryWriter {
public:
  explicit UniformEntryWriter(ProgramBinaryContents& contents) : contents_(contents) {}

  // The name must arrive terminated by a zero, since its length is measured with strlen. It serves
  // as a shared buffer for the whole recursion and is restored before a composite returns. The
  // offset is in bytes and passed by value, so a nested call does not move its caller's position.
  void write(InlineByteVector& name, IrType* type, std::uint32_t range, std::uint32_t offset) {
    ArrayShape shape;
    // An array of vectors becomes a single entry carrying its element count. An array of anything
    // else fails here and is expanded element by element below.
    if (getArrayShape(type, shape)) {
      checkInternal(offset % 4 == 0);
      ProgramParameterEntry& entry = contents_.parameters.emplace_back();
      setName(entry, name.data(), std::strlen(name.data()));
      // The low bits hold 1 for a uniform, then come the scalar format from bit 4, the component
      // count from bit 8 and the range kind from bit 12. Four components in kind 2 give 0x2401
      // plus the format bits.
      entry.descriptor = 1 | (encodeColorFormat(shape.scalarKind) << 4) |
                         (shape.componentCount << 8) | (range << 12);
      entry.secondWord = shape.elementCount;
      // The binary counts in words, so byte offset 32 is stored as 8; the check above makes the
      // division exact.
      entry.thirdWord = offset / 4;
      return;
    }
    checkInternal(type->isComposite());
    const std::size_t parentLength = std::strlen(name.data());
    for (std::uint32_t i = 0; i < type->getElementCount(); ++i) {
      IrType* element = type->getElementType(i);
      // Cuts off both the terminator and the previous element's suffix, so that each element name
      // is built on the parent's name alone.
      name.resize(parentLength);
      type->appendElementName(i, name, false);
      const std::uint32_t alignment = layout_.getTypeAlignment(element);
      // Rounds up to the element's alignment: offset 20 with alignment 16 becomes (20 + 15) / 16 *
      // 16 = 32.
      if (alignment > 1) offset = (offset + alignment - 1) / alignment * alignment;
      write(name, element, range, offset);
      offset += layout_.getTypeSize(element, nullptr, nullptr);
    }
    // Gives the caller back the name it passed in, terminator included.
    name.resize(parentLength);
    name.push_back('\0');
  }

private:
  ProgramBinaryContents& contents_;
  DataLayout layout_;
};

}  // namespace

// Collects the literal values to preload into registers and raises the register count to cover
// them. For example, with base 4 and a previous count of 2, a literal in register 9 gets offset 5
// and raises the count to 6.
void writeConstantSection(ProgramBinaryContents& contents, const ProgramProperties& properties,
                          const HardwareCodeGenerator& generator) {
  const EmittedResources& resources = generator.getResources();
  const std::uint32_t base = properties.getStateRegisterBase();
  // One past the highest register in use, as an absolute number; the base is taken off again at
  // the end.
  std::uint32_t top = base + contents.secondaryRegisterCount;
  for (const EmittedConstantChannel& channel : resources.constantChannels) {
    // These channels give no literal and do not move the top; writeBufferSections counts base
    // registers from the ranges.
    if (channel.format == BUFFER_BASE_FORMAT) continue;
    // The register is occupied and must be counted, but it has no literal value.
    // writeTextureUnitSections records which state word belongs in it.
    if (channel.buffer == TEXTURE_STATE_BUFFER && channel.element != EmittedConstantChannel::NO_ELEMENT) {
      checkInternal(channel.registerType == PRIMARY_REGISTER_TYPE);
      top = maxOf(top, channel.registerNumber + 1);
      continue;
    }
    std::uint32_t value = 0;
    if (channel.format == LITERAL_FORMAT) {
      // For this format the element field is the value itself, not a position in a buffer.
      value = channel.element;
    } else if (channel.buffer == LITERAL_BUFFER && channel.element <= 0xFFFFFFFEu) {
      checkInternal(channel.element % 4 == 0 && channel.element / 4 < resources.constantData.size());
      // Here the element is a byte offset into the literal data, so 12 selects constantData[3].
      value = resources.constantData[channel.element / 4];
    } else {
      // The remaining channels have no value known at this point, and their registers are not
      // counted here.
      continue;
    }
    const std::uint32_t offset =
        secondaryOffset(channel.registerType, channel.registerNumber, base);
    top = maxOf(top, channel.registerNumber + 1);
    contents.registerLiterals.push_back(
        {static_cast<std::uint16_t>(offset), 0, value});
  }
  // The reserved register is not taken from the channel list, so its literal and its place in the
  // count are added separately.
  if (properties.hasDiscard || properties.writesDepth) {
    const std::uint32_t reserved = properties.getReservedRegister();
    checkInternal(reserved != NO_REGISTER && reserved >= base);
    contents.registerLiterals.push_back(
        {static_cast<std::uint16_t>(reserved - base), 0, FEEDBACK_REGISTER_VALUE});
    top = maxOf(top, reserved + 1);
  }
  contents.secondaryRegisterCount = maxOf(contents.secondaryRegisterCount, top - base);

  const EmittedRegisterRange& literals = resources.ranges[LITERAL_BUFFER];
  // The literal data is also stored as a buffer, but only if the range is used and has a register
  // assigned to it.
  if (literals.usage == 1 && literals.registerType != EmittedRegisterRange::NO_REGISTER_TYPE)
    contents.literalBuffer.assign(resources.constantData.begin(), resources.constantData.end());
}

void writeTextureUnitSections(ProgramBinaryContents& contents, const ProgramProperties& properties,
                              const IrModule& module, const HardwareCodeGenerator& generator) {
  const std::uint32_t base = properties.getStateRegisterBase();
  // One bit for each of a unit's four state words that was found in a register; 15 means all four.
  std::uint32_t usedWords[TEXTURE_UNIT_COUNT] = {};
  for (const EmittedConstantChannel& channel : generator.getResources().constantChannels) {
    if (channel.buffer != TEXTURE_STATE_BUFFER || channel.element == EmittedConstantChannel::NO_ELEMENT ||
        channel.format == BUFFER_BASE_FORMAT)
      continue;
    const std::uint32_t offset =
        secondaryOffset(channel.registerType, channel.registerNumber, base);
    SamplerSlotLocation slot = properties.findSamplerBySlot(channel.element);
    checkInternal(slot.textureUnit < TEXTURE_UNIT_COUNT && slot.word < 4);
    // A state word may sit in only one register; a second channel for the same word is an error.
    checkInternal((usedWords[slot.textureUnit] & (1u << slot.word)) == 0);
    usedWords[slot.textureUnit] |= 1u << slot.word;
    // State words are numbered four to a unit, so word 3 of unit 2 is slot 11.
    contents.samplerRegisterEntries.push_back(
        {static_cast<std::uint16_t>(slot.textureUnit * 4 + slot.word),
         static_cast<std::uint16_t>(offset)});
  }

  std::uint32_t unitFlags[TEXTURE_UNIT_COUNT] = {};
  const SamplerBinding* unitBinding[TEXTURE_UNIT_COUNT] = {};
  for (IrSampler* sampler = module.getFirstSampler(); sampler != nullptr;
       sampler = sampler->getNext()) {
    const SamplerUsage* usage = properties.findSamplerUsage(sampler);
    if (usage == nullptr) continue;
    const bool reads = samplerReadsControlWord(sampler, *properties.getTarget());
    for (AnnotationRecord* record = getBindingList(sampler)->getFirstRecord(); record != nullptr;
         record = record->getNext()) {
      auto* binding = dyn_cast<SamplerBinding>(record);
      // Stricter than forEachUsedSamplerRecord: a dead record on a used sampler is an error here,
      // not skipped.
      checkInternal(binding != nullptr && !binding->isDead());
      const std::uint32_t unit = binding->getTextureUnit();
      // A unit belongs to one binding only; sharing would overwrite the flags of the first.
      checkInternal(unit < TEXTURE_UNIT_COUNT && unitBinding[unit] == nullptr);
      std::uint32_t flags = usage->usageFlags;
      // Only samplers whose state is needed get these bits. With words 0 and 2 in registers
      // usedWords is 5, neither 15 nor 0, so both bits are set and the unit uses registers and
      // memory.
      if (reads || usage->usageSecondFlag != 0) {
        // 2: state words in registers; 4: state words fetched from memory.
        if (usedWords[unit] == 15)
          flags |= 2;
        else if (usedWords[unit] == 0)
          flags |= 4;
        else
          flags |= 6;
      }
      unitFlags[unit] = flags;
      unitBinding[unit] = binding;
    }
  }

  // State words stay bound after the back end removed the last sample of their unit (a
  // read whose result turned out unused); the registers are then never read, and the unit,
  // with no sampler left to fill them, gets no entry telling the runtime to load them.
  auto& entries = contents.samplerRegisterEntries;
  // Must follow the loop above, which sets the flags tested here. Dividing the slot by 4 recovers
  // the unit: slot 11 belongs to unit 2.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&unitFlags](const SamplerRegisterEntry& entry) {
                                 return (unitFlags[entry.slot / 4] & 2) == 0;
                               }),
                entries.end());

  std::uint64_t mask = 0;
  for (std::uint32_t unit = 0; unit < TEXTURE_UNIT_COUNT; ++unit) {
    // Each unit has four bits, of which the low three are used; units 0-7 land in the low word and
    // 8-15 in the high one. Unit 9 with flags 4 sets bit 38, which is 0x40 in the high word.
    mask |= std::uint64_t{unitFlags[unit] & 7} << (4 * unit);
    if ((unitFlags[unit] & 4) == 0) continue;
    // Flags are stored together with the binding, so a unit with any flag set has a binding here.
    const std::uint32_t slot = properties.getSamplerSlot(unitBinding[unit]);
    // All four words are listed, even when some of them are also in registers. The slot is a byte
    // position: slot 32 maps the unit's words to state words 8-11.
    for (std::uint32_t k = 0; k < 4; ++k)
      contents.samplerBufferEntries.push_back(
          {static_cast<std::uint16_t>(4 * unit + k), static_cast<std::uint16_t>(slot / 4 + k)});
    // One past the last state word fetched. It stays 0 when no unit reads from memory, and
    // writeBufferSections relies on that.
    contents.samplerStateSize = maxOf(contents.samplerStateSize, slot / 4 + 4);
  }
  contents.samplerUsageMaskLow = static_cast<std::uint32_t>(mask);
  contents.samplerUsageMaskHigh = static_cast<std::uint32_t>(mask >> 32);
}

// Describes where each used buffer range lives, then adds the spill and temporary areas and closes
// the secondary register block. It must come after the constant and texture sections, and it adds
// its own registers to the count they left.
void writeBufferSections(ProgramBinaryContents& contents, const ProgramProperties& properties,
                         const HardwareCodeGenerator& generator) {
  const EmittedResources& resources = generator.getResources();
  const EmittedProgramRecord& emitted = generator.getEmittedProgram();
  const std::uint32_t base = properties.getStateRegisterBase();
  std::uint32_t count = contents.secondaryRegisterCount;
  auto isConstantRegisters = [&](std::uint32_t range) {
    return resources.ranges[range].record.storageClass == CONSTANT_REGISTER_STORAGE;
  };
  for (std::uint32_t i = 0; i < REGISTER_RANGE_KIND_COUNT; ++i) {
    const EmittedRegisterRange& range = resources.ranges[i];
    if (range.usage == 0) continue;
    // Ranges are walked by the generator's index i but written under the binary's kind j; range
    // tests below use i and mask bits use j.
    const std::uint32_t j = mapRegisterRangeIndex(i);
    const bool constantRegisters = isConstantRegisters(i);
    // A range held in constant registers is listed with its registers. One that has neither
    // constant registers nor a base register gets no entry, though the usage mask below may still
    // mark it.
    if (constantRegisters || range.registerType == EmittedRegisterRange::NO_REGISTER_TYPE) {
      if (constantRegisters) {
        checkInternal(range.record.sizeInWords != 0);
        // The first register is stored as it stands in the record, not as an offset from the base
        // like the bindings below.
        contents.secondaryRegisterRanges.push_back(
            {static_cast<std::uint16_t>(j), 0, static_cast<std::uint16_t>(range.record.firstRegister),
             static_cast<std::uint16_t>(range.record.sizeInWords)});
      }
    } else if (i == TEXTURE_STATE_BUFFER && contents.samplerStateSize == 0) {
      // The base of the texture-state words in memory outlives the samples that read
      // through it when the back end removed them all: no unit fetches its state words, so
      // nothing tells the runtime to fill the register. It stays counted.
      count = maxOf(count, secondaryOffset(range.registerType, range.registerNumber, base) + 1);
    } else {
      const std::uint32_t offset = secondaryOffset(range.registerType, range.registerNumber, base);
      std::uint32_t size = emitted.registerResidentDataSize;
      // Range 15 is laid out behind range 14 in their shared area, so the bytes of range 14 are
      // added to its size. writeParameterEntries shifts uniform offsets by the same amount.
      if (i == 15) size += rangeBytes(generator, 14);
      contents.registerBindings.push_back(
          {static_cast<std::uint16_t>(j), static_cast<std::uint16_t>(offset),
           static_cast<std::int32_t>(size)});
      count = maxOf(count, offset + 1);
    }
    // Two bits per kind, 1 for constant registers and 2 otherwise: kind 3 outside constant
    // registers sets 2 << 6 = 0x80.
    if (j < 14) contents.bindingUsageMask |= (constantRegisters ? 1u : 2u) << (2 * j);
    // Kind 14 gathers ranges 14 and 15: its bits follow the range or binding it holds, as
    // the program binary's writer checks the mask against them.
    if (j == 14 && constantRegisters) contents.bindingUsageMask |= 1u << 28;
    if (j == 14 && !constantRegisters &&
        range.registerType != EmittedRegisterRange::NO_REGISTER_TYPE)
      contents.bindingUsageMask |= 1u << 29;
  }
  // Unused ranges are not filtered out here; both sizes are added and turned into words, so 96 and
  // 32 bytes give 32.
  contents.kind14AreaSize = (rangeBytes(generator, 14) + rangeBytes(generator, 15)) / 4;

  contents.kind17AreaSize = emitted.spillBytes / 4;
  // The spill register is read only when there is a spill area, because secondaryOffset would
  // check its number even if none were assigned.
  if (contents.kind17AreaSize != 0) {
    const std::uint32_t offset =
        secondaryOffset(PRIMARY_REGISTER_TYPE, resources.spillRegister, base);
    contents.registerBindings.push_back({SPILL_RANGE, static_cast<std::uint16_t>(offset), 0});
    count = maxOf(count, offset + 1);
  }
  contents.kind18AreaSize = emitted.temporaryArrayBytes / 4;
  if (contents.kind18AreaSize != 0) {
    const std::uint32_t offset =
        secondaryOffset(PRIMARY_REGISTER_TYPE, resources.temporaryArrayRegister, base);
    contents.registerBindings.push_back(
        {TEMPORARY_ARRAY_RANGE, static_cast<std::uint16_t>(offset), 0});
    count = maxOf(count, offset + 1);
  }
  // The count is final only here, after all bindings have been added, so the block entry and the
  // extent below must use this value.
  contents.secondaryRegisterCount = count;
  // An empty block gets no range entry. The block starts at the base as an absolute register, and
  // the count is relative to it.
  if (count != 0)
    contents.secondaryRegisterRanges.push_back({SECONDARY_BLOCK_RANGE, 0,
                                                static_cast<std::uint16_t>(base),
                                                static_cast<std::uint16_t>(count)});
  // The extent is an absolute register limit, hence the added base, and it is never below the
  // total the generator reports.
  contents.secondaryRegisterExtent =
      static_cast<std::uint16_t>(maxOf(count + base, resources.secondaryRegisterTotal));
}

// Appends the program's parameters in a fixed sequence: attributes, then uniforms and buffers,
// then samplers. The low four bits of the descriptor tell them apart: 0 attribute, 1 uniform, 2
// sampler, 4 buffer.
void writeParameterEntries(ProgramBinaryContents& contents, const ProgramProperties& properties,
                           const IrModule& module, const HardwareCodeGenerator& generator) {
  IrFunction* entryFunction = module.getFirstFunction();
  checkInternal(entryFunction != nullptr);
  for (IrArgument* argument = entryFunction->getFirstArgument(); argument != nullptr;
       argument = argument->getNext()) {
    BindingListAnnotation* list = getBindingList(argument);
    if (list->getCategory() != BindingCategory::ATTRIBUTE) continue;
    auto* first = dyn_cast<AttributeBinding>(list->getFirstRecord());
    checkInternal(first != nullptr);
    if (first->isDead()) continue;
    const AttributeSemantic semantic = first->getSemantic();
    // These two semantics get no parameter entry, although they are attribute inputs.
    if (semantic == AttributeSemantic::INDEX || semantic == AttributeSemantic::INSTANCE) continue;
    const auto* leaf = dyn_cast<IrVectorType>(first->getLeafType());
    // The index goes into the descriptor from bit 24 and is limited to four bits.
    checkInternal(leaf != nullptr && first->getIndex() <= 15);
    ProgramParameterEntry& entry = contents.parameters.emplace_back();
    // The same flag selects registers in regFormatInputMask. Flagged inputs are named after the
    // argument, or get an empty name if it has none; the others use the name in their record.
    if (first->getFlag() != 0) {
      const char* name = argument->hasName() ? argument->getName() : "";
      setName(entry, name, std::strlen(name));
    } else {
      setName(entry, first->getName().data(), first->getName().size());
    }
    entry.descriptor = (leaf->getComponentCount() << 8) |
                       (encodeAttributeSemantic(static_cast<std::uint32_t>(semantic)) << 16) |
                       (encodeColorFormat(leaf->getScalarKind()) << 4) | (first->getIndex() << 24);
    entry.secondWord = list->getRecordCount();
    // An absolute register number, not an offset from the state register base.
    entry.thirdWord = properties.getRegisterRange(first).first;
  }

  UniformEntryWriter uniforms(contents);
  for (IrConstantBuffer* buffer = module.getFirstConstantBuffer(); buffer != nullptr;
       buffer = buffer->getNext()) {
    const std::int32_t index = buffer->getIndex();
    if (index == IrConstantBuffer::LITERAL_INDEX) continue;
    if (buffer->getSymbols() != 0) {
      for (IrGlobalConstant* member = buffer->getFirstMember(); member != nullptr;
           member = member->getNext()) {
        // A member without uses is dropped from the parameters unless its annotation asks to keep
        // it.
        if (!member->hasUses() && member->findAnnotation(IrAnnotationKind::NO_STRIP) == nullptr)
          continue;
        const UniformBinding& binding = properties.getUniformBinding(member);
        std::uint32_t offset = binding.offset;
        // Range 15 follows range 14 in the area they share. If range 14 has 96 bytes, offset 8 in
        // range 15 becomes 104.
        if (binding.rangeKind == 15) offset += rangeBytes(generator, 14);
        InlineByteVector name;
        const char* text = member->hasName() ? member->getName() : "";
        name.append(text, text + std::strlen(text));
        // The writer measures the name with strlen, so it needs this terminator even when the name
        // is empty.
        name.push_back('\0');
        const auto* pointer = dyn_cast<IrPointerType>(member->getType());
        checkInternal(pointer != nullptr);
        // The member's type is a pointer to its storage; the pointee is what gets flattened.
        uniforms.write(name, pointer->getPointee(), mapRegisterRangeIndex(binding.rangeKind),
                       offset);
      }
    }
    // The default buffer contributes its members but no entry for itself.
    if (index == IrConstantBuffer::DEFAULT_INDEX) continue;
    checkInternal(index >= 0 && static_cast<std::uint32_t>(index) < 14);
    const std::uint32_t bit = 1u << index;
    ProgramParameterEntry& entry = contents.parameters.emplace_back();
    setName(entry, "", 0);
    // Stored and indexed buffers are marked in bits 17 and 16, so a buffer that is stored but not
    // indexed gets 0x20094.
    entry.descriptor = 0x94 | ((properties.getStoredBufferMask() & bit) != 0 ? 0x20000 : 0) |
                       ((properties.getIndexedBufferMask() & bit) != 0 ? 0x10000 : 0);
    // This size stays in bytes, unlike uniform offsets, which are stored in words.
    entry.secondWord = rangeBytes(generator, static_cast<std::uint32_t>(index));
    entry.thirdWord = static_cast<std::uint32_t>(index);
  }

  forEachUsedSamplerRecord(module, properties,
                           [&](IrSampler*, const SamplerBinding* binding, bool cube) {
                             SamplerResultFormat format = properties.getSamplerResultFormat(binding);
                             ProgramParameterEntry& entry = contents.parameters.emplace_back();
                             setName(entry, binding->getName().data(), binding->getName().size());
                             // A cube sampler with four components and format mask 0 gives
                             // 0x10000402. A component count of 0 is written unchanged here, while
                             // the format table turns it into 1.
                             entry.descriptor = 2 | (format.componentCount << 8) |
                                                (format.formatMask << 16) |
                                                (cube ? 0x10000000u : 0u);
                             entry.secondWord = 1;
                             entry.thirdWord = binding->getTextureUnit();
                           });
}

void writeSamplerFormatSection(ProgramBinaryContents& contents,
                               const ProgramProperties& properties, const IrModule& module) {
  forEachUsedSamplerRecord(module, properties,
                           [&](IrSampler*, const SamplerBinding* binding, bool cube) {
                             // The table is created at the first used sampler, so it stays empty
                             // in a program without any. Otherwise it has 16 entries, and units
                             // without a sampler keep the default one.
                             if (contents.samplerFormats.size() != TEXTURE_UNIT_COUNT)
                               contents.samplerFormats.assign(TEXTURE_UNIT_COUNT, SamplerFormat());
                             const std::uint32_t unit = binding->getTextureUnit();
                             checkInternal(unit < TEXTURE_UNIT_COUNT);
                             SamplerResultFormat format = properties.getSamplerResultFormat(binding);
                             SamplerFormat& entry = contents.samplerFormats[unit];
                             entry.resultScalarKind = format.formatMask;
                             // A result without a component count is recorded as having one
                             // component.
                             entry.componentCount =
                                 format.componentCount == 0 ? 1 : format.componentCount;
                             entry.flagA = format.sinf ? 1 : 0;
                             entry.flagB = cube ? 1 : 0;
                             entry.flagC = format.pcf ? 1 : 0;
                           });
}

}  // namespace vorna

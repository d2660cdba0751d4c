// Writing the program binary from its unpacked contents.
#include "encoder/ProgramBinaryWriter.h"

#include <cstring>

#include "encoder/BinaryImageBuilder.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// The numbered holes of the header.
enum ImageSlot : std::uint32_t {
  // The one slot filled with a plain value, through patchSlotValue, once the size is known. The
  // others receive offsets through patchSlotOffset.
  SLOT_TOTAL_SIZE = 0,
  SLOT_PARAMETERS = 1,
  SLOT_PROGRAM_BLOCK = 2,
  SLOT_PRIMARY_PROGRAM = 3,
  SLOT_SECONDARY_PROGRAM = 4,
  SLOT_MARKED_LIST = 5,
  SLOT_LITERAL_BUFFER = 6,
  SLOT_REGISTER_LITERALS = 7,
  SLOT_REGISTER_BINDINGS = 8,
  SLOT_SAMPLER_REGISTERS = 9,
  SLOT_SAMPLER_BUFFERS = 10,
  SLOT_SECONDARY_RANGES = 11,
  // Lies in the fragment program block, not in the header, and is reserved for fragment programs
  // only.
  SLOT_ITERATIONS = 12,
  SLOT_SAMPLER_FORMATS = 13,
};

constexpr std::uint32_t FLAG_FRAGMENT_PROGRAM = 1u << 0;
// Kinds run from 0 to 19; validation uses them as array indices.
constexpr std::uint32_t BINDING_KIND_COUNT = 20;
constexpr std::uint32_t SAMPLER_FORMAT_COUNT = 16;

// Sizes that do not fit 32 bits end the compile instead of being truncated in a count field.
std::uint32_t count(std::size_t size) {
  checkInternal(size <= 0xFFFFFFFFu);
  return static_cast<std::uint32_t>(size);
}

// Each value keeps to its own bits: a unit without a format (count 0) must not spill
// into the flags beside its count.
std::uint32_t packSamplerFormat(const SamplerFormat& format) {
  // With kind 2, count 4 and only flagA set, this gives 0x002 | 0x300 | 0x400 = 0x702. A count of
  // 0 wraps to all ones and is masked to 3, the same code as a count of 4.
  return (format.resultScalarKind & 0xFF) | ((format.componentCount - 1u) & 3) << 8 |
         (format.flagA & 1u) << 10 | (format.flagB & 1u) << 11 | (format.flagC & 1u) << 12;
}

// The low word goes first, in the order readProgramWords takes them.
void putProgram(BinaryImageBuilder& builder, const Vector<InstructionWord>& program) {
  for (const InstructionWord& word : program) {
    builder.putU32(word.low);
    builder.putU32(word.high);
  }
}

void putProgramBlock(BinaryImageBuilder& builder, const ProgramBinaryContents& contents) {
  // The two layouts differ in size: 32 bytes for a vertex program, and 20 bytes plus the iteration
  // table for a fragment program. The reader picks the layout by the same flag, so both sides must
  // change together.
  if ((contents.programFlags & FLAG_FRAGMENT_PROGRAM) == 0) {
    const VertexProgramBlock& block = contents.vertexBlock;
    builder.putU32(block.registerMaskALow);
    builder.putU32(block.registerMaskAHigh);
    builder.putU32(block.parameterRegisterMaskLow);
    builder.putU32(block.parameterRegisterMaskHigh);
    for (std::uint32_t word : block.outputWords) builder.putU32(word);
    builder.putU16(block.class16OutputRegister);
    builder.putU16(block.class17OutputRegister);
    return;
  }
  const FragmentProgramBlock& block = contents.fragmentBlock;
  // A low nibble of 15 in the control word marks an iteration without a texture read;
  // validateProgramContents uses the same test for the sampler mask.
  std::uint32_t withTextureRead = 0;
  for (const IterationEntry& entry : contents.iterations)
    if ((entry.controlWord & 0xF) < 15) ++withTextureRead;
  builder.putU32(0);
  builder.putU32(0);
  builder.putU16(block.fragmentWord);
  builder.putU8(block.colorOutputFormat);
  builder.putU8(block.colorOutputComponentCount);
  builder.putU16(count(contents.iterations.size()));
  builder.putU16(withTextureRead);
  builder.reserveSlot(SLOT_ITERATIONS);
  builder.align(4);
  // The table follows its own offset field directly, so the slot can be patched as soon as it is
  // reserved. The reader finds the table through this field, not by assuming its place.
  builder.patchSlotOffset(SLOT_ITERATIONS, builder.getSize());
  for (const IterationEntry& entry : contents.iterations) {
    builder.putU32(entry.controlWord);
    builder.putU32(entry.samplerUnit);
    builder.putU32(entry.sizeField);
    builder.putU32(entry.textureControlWord);
  }
}

}  // namespace

// Looks only at the high word: bits 27 to 31 all set, bits 24 to 26 equal to 2, bit 18 set, and
// bits 20 and 21 clear. So 0xFA040000 is marked, while 0xFA140000 is not, because bit 20 is set.
// The remaining bits do not matter.
bool isMarkedInstructionWord(const InstructionWord& word) {
  const std::uint32_t high = word.high;
  return (high >> 27) == 0x1F && ((high >> 24) & 7) == 2 && ((high >> 18) & 1) != 0 &&
         ((high >> 20) & 3) == 0;
}

void collectMarkedInstructionIndices(const Vector<InstructionWord>& program,
                                     Vector<std::uint32_t>& indices) {
  // Adds to whatever the list already holds, so the caller starts with an empty one.
  for (std::size_t i = 0; i < program.size(); ++i)
    if (isMarkedInstructionWord(program[i])) indices.push_back(count(i));
}

// Works in three steps: the kinds present must agree with the area sizes, every register or word
// offset must lie below its limit, and both usage masks must equal the ones rebuilt from the
// sections. It changes nothing and stops at the first mismatch.
std::uint32_t validateProgramContents(const ProgramBinaryContents& c) {
  bool present[BINDING_KIND_COUNT] = {};
  for (const SecondaryRegisterRange& range : c.secondaryRegisterRanges) {
    // Must precede the store, since the kind indexes a fixed array.
    if (range.kind >= BINDING_KIND_COUNT) return 0;
    present[range.kind] = true;
  }
  for (const RegisterBindingEntry& binding : c.registerBindings) {
    if (binding.kind >= BINDING_KIND_COUNT) return 0;
    present[binding.kind] = true;
  }
  // Checked in one direction only: an area size without an entry of kind 14 is accepted. For kinds
  // 15 to 19 the entry and its size or list must be present together or absent together.
  if (present[14] && c.kind14AreaSize == 0) return 0;
  if (present[15] != (c.samplerStateSize != 0)) return 0;
  if (present[16] != !c.literalBuffer.empty()) return 0;
  if (present[17] != (c.kind17AreaSize != 0)) return 0;
  if (present[18] != (c.kind18AreaSize != 0)) return 0;
  if (present[19] != (c.secondaryRegisterCount != 0)) return 0;

  // The limits are exclusive, so a limit of 0 rejects any entry at all.
  for (const SamplerBufferEntry& entry : c.samplerBufferEntries)
    if (entry.wordOffset >= c.samplerStateSize) return 0;
  for (const RegisterLiteral& literal : c.registerLiterals)
    if (literal.registerOffset >= c.secondaryRegisterCount) return 0;
  for (const RegisterBindingEntry& binding : c.registerBindings)
    if (binding.registerOffset >= c.secondaryRegisterCount) return 0;
  for (const SamplerRegisterEntry& entry : c.samplerRegisterEntries)
    if (entry.registerOffset >= c.secondaryRegisterCount) return 0;

  // Each group of four bits belongs to one sampler unit: bit 0 for an iteration that reads it, bit
  // 1 for a register entry and bit 2 for a buffer entry. An iteration on unit 2, a register entry
  // with slot 9 and a buffer entry with slot 11 set bits 8, 9 and 10, giving 0x700.
  std::uint64_t samplerMask = 0;
  auto setBit = [&samplerMask](std::uint32_t bit) {
    // Shifting a 64-bit value by 64 or more is undefined, so higher bits are left out of the mask.
    if (bit < 64) samplerMask |= std::uint64_t{1} << bit;
  };
  for (const IterationEntry& entry : c.iterations)
    if ((entry.controlWord & 0xF) != 15) setBit(4 * entry.samplerUnit);
  for (const SamplerRegisterEntry& entry : c.samplerRegisterEntries)
    setBit((entry.slot & ~3u) + 1);
  for (const SamplerBufferEntry& entry : c.samplerBufferEntries) setBit((entry.slot & ~3u) + 2);
  // Equality is required, so a surplus bit in the header fails just as a missing one does.
  if (samplerMask != (static_cast<std::uint64_t>(c.samplerUsageMaskHigh) << 32 |
                      c.samplerUsageMaskLow))
    return 0;

  // Each kind below 15 has two bits, the even one for a range and the odd one for a binding. A
  // range and a binding of kind 3 set bits 6 and 7, giving 0xC0. Kinds from 15 up have no bits,
  // and from 16 on the shift would exceed the word.
  std::uint32_t bindingMask = 0;
  for (const SecondaryRegisterRange& range : c.secondaryRegisterRanges)
    if (range.kind < 15) bindingMask |= 1u << (2 * range.kind);
  for (const RegisterBindingEntry& binding : c.registerBindings)
    if (binding.kind < 15) bindingMask |= 1u << (2 * binding.kind + 1);
  return bindingMask == c.bindingUsageMask ? 1 : 0;
}

// Lays out the header with numbered slots for values not known yet, then appends the sections and
// patches each slot when its section starts. Header fields must keep their order and width,
// because the reader takes them from fixed positions. The sections may come in any order, since
// they are reached through offsets. The image is replaced only at the end, so it stays unchanged
// if a check fails before that.
std::uint32_t writeProgramBinary(const ProgramBinaryContents& c, ProgramImage& image) {
  BinaryImageBuilder builder;
  builder.init(0, 4096);
  if (validateProgramContents(c) == 0) raiseFatalError(FATAL_INTERNAL_ERROR);
  Vector<std::uint32_t> marked;
  // Collected before the header is written, because the count goes into it ahead of the list.
  collectMarkedInstructionIndices(c.primaryProgram, marked);
  const bool withSamplerFormats = c.minorVersion > 4 && !c.samplerFormats.empty();

  // Header, in field order.
  builder.putU32(ZVQ_MAGIC);
  builder.putU8(c.majorVersion);
  builder.putU8(c.minorVersion);
  builder.putU16(c.formatWord >> 16);
  builder.reserveSlot(SLOT_TOTAL_SIZE);
  builder.putU32(c.reservedWord0);
  builder.putU32(c.reservedWord1);
  builder.putU32(c.programFlags);
  builder.putU32(c.bindingUsageMask);
  builder.putU32(c.samplerUsageMaskLow);
  builder.putU32(c.samplerUsageMaskHigh);
  builder.putU32(count(c.parameters.size()));
  builder.reserveSlot(SLOT_PARAMETERS);
  builder.reserveSlot(SLOT_PROGRAM_BLOCK);
  builder.putU16(c.primaryRegisterCount);
  builder.putU16(c.secondaryRegisterExtent);
  builder.putU16(c.firstPartTemporaryCount);
  builder.putU16(c.emittedRegisterCount);
  builder.putU16(c.splitPartTemporaryCount);
  builder.putU16(count(marked.size()));
  builder.putU32(count(c.primaryProgram.size()));
  builder.reserveSlot(SLOT_PRIMARY_PROGRAM);
  builder.putU32(count(c.secondaryProgram.size()));
  builder.reserveSlot(SLOT_SECONDARY_PROGRAM);
  builder.reserveSlot(SLOT_MARKED_LIST);
  builder.putU32(c.kind17AreaSize);
  builder.putU32(c.kind18AreaSize);
  builder.putU32(count(c.literalBuffer.size()));
  builder.putU32(c.secondaryRegisterCount);
  builder.putU32(c.samplerStateSize);
  builder.putU32(c.kind14AreaSize);
  builder.reserveSlot(SLOT_LITERAL_BUFFER);
  // Holds bits 12 to 15 of the format word in its low nibble and the second format word above
  // them. The upper half of the format word was written next to the versions.
  builder.putU32(((c.formatWord >> 12) & 0xF) | c.secondFormatWord << 4);
  builder.putU32(count(c.registerLiterals.size()));
  builder.reserveSlot(SLOT_REGISTER_LITERALS);
  builder.putU32(count(c.registerBindings.size()));
  builder.reserveSlot(SLOT_REGISTER_BINDINGS);
  builder.putU32(count(c.samplerRegisterEntries.size()));
  builder.reserveSlot(SLOT_SAMPLER_REGISTERS);
  builder.putU32(count(c.samplerBufferEntries.size()));
  builder.reserveSlot(SLOT_SAMPLER_BUFFERS);
  builder.putU32(count(c.secondaryRegisterRanges.size()));
  builder.reserveSlot(SLOT_SECONDARY_RANGES);
  // From minor version 5 on the header is one word longer, with or without formats. The slot is
  // reserved only when a table follows, since an unpatched slot would fail the check at the end;
  // otherwise a zero tells the reader there is none.
  if (c.minorVersion > 4) {
    if (withSamplerFormats) builder.reserveSlot(SLOT_SAMPLER_FORMATS);
    else builder.putU32(0);
  }

  // The header ends at 152 or 156 bytes, both multiples of 4, so no alignment is needed before the
  // block.
  builder.patchSlotOffset(SLOT_PROGRAM_BLOCK, builder.getSize());
  putProgramBlock(builder, c);

  builder.align(4);
  builder.patchSlotOffset(SLOT_SECONDARY_PROGRAM, builder.getSize());
  putProgram(builder, c.secondaryProgram);
  builder.align(4);
  builder.patchSlotOffset(SLOT_MARKED_LIST, builder.getSize());
  for (std::uint32_t index : marked) builder.putU32(index);
  builder.align(4);
  builder.patchSlotOffset(SLOT_PRIMARY_PROGRAM, builder.getSize());
  putProgram(builder, c.primaryProgram);

  // The sections from here to the bindings have entries of 4 or 8 bytes, so each one ends aligned
  // for the next.
  builder.patchSlotOffset(SLOT_REGISTER_LITERALS, builder.getSize());
  for (const RegisterLiteral& literal : c.registerLiterals) {
    builder.putU16(literal.registerOffset);
    builder.putU16(0);
    builder.putU32(literal.value);
  }
  builder.patchSlotOffset(SLOT_LITERAL_BUFFER, builder.getSize());
  for (std::uint32_t word : c.literalBuffer) builder.putU32(word);
  builder.patchSlotOffset(SLOT_SAMPLER_REGISTERS, builder.getSize());
  for (const SamplerRegisterEntry& entry : c.samplerRegisterEntries) {
    builder.putU16(entry.slot);
    builder.putU16(entry.registerOffset);
  }
  builder.patchSlotOffset(SLOT_SAMPLER_BUFFERS, builder.getSize());
  for (const SamplerBufferEntry& entry : c.samplerBufferEntries) {
    builder.putU16(entry.slot);
    builder.putU16(entry.wordOffset);
  }
  builder.patchSlotOffset(SLOT_SECONDARY_RANGES, builder.getSize());
  for (const SecondaryRegisterRange& range : c.secondaryRegisterRanges) {
    builder.putU16(range.kind);
    builder.putU16(0);
    builder.putU16(range.firstRegister);
    builder.putU16(range.registerCount);
  }
  builder.patchSlotOffset(SLOT_REGISTER_BINDINGS, builder.getSize());
  for (const RegisterBindingEntry& binding : c.registerBindings) {
    builder.putU16(binding.kind);
    builder.putU16(binding.registerOffset);
    builder.putI32(binding.value);
  }

  builder.align(4);
  builder.patchSlotOffset(SLOT_PARAMETERS, builder.getSize());
  for (const ProgramParameterEntry& parameter : c.parameters) {
    // The stored name always ends in its NUL.
    checkInternal(!parameter.name.empty() && parameter.name.back() == '\0');
    // A size of 1 means only the NUL is there. The zero written instead of a reference is what the
    // reader takes as an unnamed parameter.
    if (parameter.name.size() > 1) builder.putStringRef(parameter.name.data());
    else builder.putU32(0);
    builder.putU32(parameter.descriptor);
    builder.putU32(parameter.secondWord);
    builder.putU32(parameter.thirdWord);
  }
  if (withSamplerFormats) {
    // The image stores no count for this table and the reader takes 16 entries, so another length
    // would be misread.
    checkInternal(c.samplerFormats.size() == SAMPLER_FORMAT_COUNT);
    builder.patchSlotOffset(SLOT_SAMPLER_FORMATS, builder.getSize());
    for (const SamplerFormat& format : c.samplerFormats) builder.putU16(packSamplerFormat(format));
  }

  builder.finish();
  // Taken after finish(), so anything that call appends is counted, but before the last alignment,
  // so padding added there is not part of the recorded size.
  builder.patchSlotValue(SLOT_TOTAL_SIZE, builder.getSize());
  checkInternal(!builder.hasSlotsLeft());
  builder.align(4);
  image.resize(builder.getSize());
  std::memcpy(image.data(), builder.getData(), builder.getSize());
  return 1;
}

}  // namespace vorna

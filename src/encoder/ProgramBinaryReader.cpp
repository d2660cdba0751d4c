// Reading a program binary back into its unpacked contents, and the rewrite that keeps
// only the buffer parameters.
#include <cstring>

#include "encoder/ProgramBinaryWriter.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Turns a flat little-endian image back into unpacked contents. The image's start is checked
// first, then the fixed header fields are copied and offset fields are followed to their sections,
// with one bounds check per section before its entries are read. Dropping parameters is done by
// reading, filtering and writing the whole image again, so offsets are rebuilt rather than
// patched. The 152 bytes here end just after the offset field at 148, the last one a version 4
// header has.
constexpr std::uint32_t HEADER_SIZE_V4 = 152;
constexpr std::uint32_t FLAG_FRAGMENT_PROGRAM = 1u << 0;
constexpr std::uint32_t PARAMETER_CATEGORY_BUFFER = 4;

// Little-endian reads inside the image. Images come from this compiler, but a read that
// would leave the image fails instead of reading past it.
class ImageReader {
public:
  // Keeps only the pointer, so the image bytes must outlive the reader.
  ImageReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // The order of the tests matters: once position <= size_ holds, the subtraction cannot wrap, and
  // no sum is formed that could overflow. With size 152, fits(152, 0) holds, while fits(150, 4)
  // fails because only 2 bytes remain.
  bool fits(std::uint64_t position, std::uint64_t length) const {
    return position <= size_ && length <= size_ - position;
  }
  // Does no bounds check of its own, so the caller must have covered these four bytes with fits()
  // or section(). Each byte is widened to unsigned before its shift, because a byte of 0x80 or
  // more shifted by 24 would not fit a signed int.
  std::uint32_t u32(std::uint64_t position) const {
    return static_cast<std::uint32_t>(data_[position]) |
           static_cast<std::uint32_t>(data_[position + 1]) << 8 |
           static_cast<std::uint32_t>(data_[position + 2]) << 16 |
           static_cast<std::uint32_t>(data_[position + 3]) << 24;
  }
  std::uint16_t u16(std::uint64_t position) const {
    return static_cast<std::uint16_t>(data_[position] | data_[position + 1] << 8);
  }
  std::uint8_t u8(std::uint64_t position) const { return data_[position]; }
  const char* chars(std::uint64_t position) const {
    return reinterpret_cast<const char*>(data_ + position);
  }
  // The target of the self-relative offset field at the position.
  std::uint64_t target(std::uint64_t position) const {
    // The sum is cut to 32 bits, so an offset can also point backwards: a field at 44 holding 108
    // leads to 152, and a field at 200 holding 0xFFFFFFF0 leads to 184.
    return static_cast<std::uint32_t>(position + u32(position));
  }
  // The section of `count` entries of `entrySize` bytes that the offset field points at;
  // false when it does not lie inside the image.
  bool section(std::uint64_t offsetField, std::uint32_t count, std::uint32_t entrySize,
               std::uint64_t& start) const {
    start = target(offsetField);
    // The product is taken in 64 bits, so a huge count cannot wrap to a small length. A count of 0
    // passes even when the start is exactly the end of the image.
    return fits(start, static_cast<std::uint64_t>(count) * entrySize);
  }
  // The length of the NUL-terminated text at the position; false when it runs off the end.
  bool text(std::uint64_t position, std::size_t& length) const {
    // Also keeps size_ - position from wrapping in the search below.
    if (position >= size_) return false;
    const void* end = std::memchr(data_ + position, 0, size_ - position);
    if (end == nullptr) return false;
    // The length leaves out the NUL.
    length = static_cast<const std::uint8_t*>(end) - (data_ + position);
    return true;
  }

private:
  const std::uint8_t* data_;
  std::size_t size_;
};

bool readProgramWords(const ImageReader& in, std::uint64_t countField, std::uint64_t offsetField,
                      Vector<InstructionWord>& words) {
  const std::uint32_t count = in.u32(countField);
  std::uint64_t start;
  if (!in.section(offsetField, count, 8, start)) return false;
  // Resizing only after the section check bounds the allocation by the image size, whatever the
  // count field says.
  words.resize(count);
  for (std::uint32_t i = 0; i < count; ++i)
    words[i] = {in.u32(start + 8 * i), in.u32(start + 8 * i + 4)};
  return true;
}

// Reads the sections of fixed-size entries with `read` (entry start, index).
template <typename Entry, typename Read>
bool readEntries(const ImageReader& in, std::uint64_t countField, std::uint64_t offsetField,
                 std::uint32_t entrySize, Vector<Entry>& entries, Read read) {
  // The callback may read only the entrySize bytes of its entry, since that is all the section
  // check covers.
  const std::uint32_t count = in.u32(countField);
  std::uint64_t start;
  if (!in.section(offsetField, count, entrySize, start)) return false;
  entries.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) read(start + std::uint64_t{entrySize} * i, entries[i]);
  return true;
}

// Fills the contents as it goes, so a false return can leave them partly written. Lists that the
// image does not carry, such as iterations in a vertex program, are not cleared, which is why the
// caller passes empty contents. The total size at 8 and the marked list's count and offset at 58
// and 76 are not read; the writer works them out again.
bool readBody(const ImageReader& in, ProgramBinaryContents& c) {
  c.reservedWord0 = in.u32(12);
  c.reservedWord1 = in.u32(16);
  c.majorVersion = in.u8(4);
  c.minorVersion = in.u8(5);
  const std::uint32_t formatWord2 = in.u32(108);
  // The format word is split over two fields: its upper half is at 6, and its bits 12 to 15 are
  // the low four bits of the word at 108. With 0x0003 at 6 and 0x5A at 108, the format word is
  // 0x0003A000 and the second one is 5. Bits 0 to 11 are not stored and come back as 0.
  c.formatWord = static_cast<std::uint32_t>(in.u16(6)) << 16 | (formatWord2 & 0xF) << 12;
  c.secondFormatWord = formatWord2 >> 4;
  c.programFlags = in.u32(20);
  c.bindingUsageMask = in.u32(24);
  c.samplerUsageMaskLow = in.u32(28);
  c.samplerUsageMaskHigh = in.u32(32);
  c.primaryRegisterCount = in.u16(48);
  c.secondaryRegisterExtent = in.u16(50);
  c.firstPartTemporaryCount = in.u16(52);
  c.emittedRegisterCount = in.u16(54);
  c.splitPartTemporaryCount = in.u16(56);
  c.kind17AreaSize = in.u32(80);
  c.kind18AreaSize = in.u32(84);
  c.secondaryRegisterCount = in.u32(92);
  c.samplerStateSize = in.u32(96);
  c.kind14AreaSize = in.u32(100);

  const std::uint64_t block = in.target(44);
  // The flag decides which of two layouts the block has, so programFlags must be read before this
  // point.
  if ((c.programFlags & FLAG_FRAGMENT_PROGRAM) != 0) {
    if (!in.fits(block, 20)) return false;
    // The first eight bytes of the block are skipped; the writer puts zeros there. The halfword at
    // block + 14 is skipped too, as the writer counts it from the iterations.
    c.fragmentBlock.fragmentWord = in.u16(block + 8);
    c.fragmentBlock.colorOutputFormat = in.u8(block + 10);
    c.fragmentBlock.colorOutputComponentCount = in.u8(block + 11);
    const std::uint32_t count = in.u16(block + 12);
    std::uint64_t start;
    if (!in.section(block + 16, count, 16, start)) return false;
    c.iterations.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t entry = start + 16 * i;
      c.iterations[i] = {in.u32(entry), in.u32(entry + 4), in.u32(entry + 8), in.u32(entry + 12)};
    }
  } else {
    // Four mask words, three output words and two halfwords make 32 bytes.
    if (!in.fits(block, 32)) return false;
    VertexProgramBlock& v = c.vertexBlock;
    v.registerMaskALow = in.u32(block);
    v.registerMaskAHigh = in.u32(block + 4);
    v.parameterRegisterMaskLow = in.u32(block + 8);
    v.parameterRegisterMaskHigh = in.u32(block + 12);
    for (std::uint32_t i = 0; i < 3; ++i) v.outputWords[i] = in.u32(block + 16 + 4 * i);
    v.class16OutputRegister = in.u16(block + 28);
    v.class17OutputRegister = in.u16(block + 30);
  }

  const std::uint32_t parameterCount = in.u32(36);
  std::uint64_t table;
  if (!in.section(40, parameterCount, 16, table)) return false;
  c.parameters.resize(parameterCount);
  for (std::uint32_t i = 0; i < parameterCount; ++i) {
    const std::uint64_t entry = table + 16 * i;
    ProgramParameterEntry& parameter = c.parameters[i];
    parameter.name.clear();
    // A zero offset means no name. It would otherwise point at the field itself, so it cannot
    // stand for a real text.
    if (in.u32(entry) != 0) {
      const std::uint64_t name = in.target(entry);
      std::size_t length;
      if (!in.text(name, length)) return false;
      parameter.name.append(in.chars(name), in.chars(name) + length);
    }
    // The terminator is part of the stored name, so an unnamed parameter holds one NUL rather than
    // nothing. The writer checks for this.
    parameter.name.push_back('\0');
    parameter.descriptor = in.u32(entry + 4);
    parameter.secondWord = in.u32(entry + 8);
    parameter.thirdWord = in.u32(entry + 12);
  }

  if (!readProgramWords(in, 60, 64, c.primaryProgram)) return false;
  if (!readProgramWords(in, 68, 72, c.secondaryProgram)) return false;
  if (!readEntries(in, 88, 104, 4, c.literalBuffer,
                   [&in](std::uint64_t at, std::uint32_t& word) { word = in.u32(at); }))
    return false;
  if (!readEntries(in, 112, 116, 8, c.registerLiterals,
                   [&in](std::uint64_t at, RegisterLiteral& literal) {
                     literal = {in.u16(at), 0, in.u32(at + 4)};
                   }))
    return false;
  if (!readEntries(in, 120, 124, 8, c.registerBindings,
                   [&in](std::uint64_t at, RegisterBindingEntry& binding) {
                     binding = {in.u16(at), in.u16(at + 2), static_cast<std::int32_t>(in.u32(at + 4))};
                   }))
    return false;
  if (!readEntries(in, 144, 148, 8, c.secondaryRegisterRanges,
                   [&in](std::uint64_t at, SecondaryRegisterRange& range) {
                     range = {in.u16(at), 0, in.u16(at + 4), in.u16(at + 6)};
                   }))
    return false;
  if (!readEntries(in, 128, 132, 4, c.samplerRegisterEntries,
                   [&in](std::uint64_t at, SamplerRegisterEntry& entry) {
                     entry = {in.u16(at), in.u16(at + 2)};
                   }))
    return false;
  if (!readEntries(in, 136, 140, 4, c.samplerBufferEntries,
                   [&in](std::uint64_t at, SamplerBufferEntry& entry) {
                     entry = {in.u16(at), in.u16(at + 2)};
                   }))
    return false;

  // The offset field at 152 exists only from minor version 5 on, and the header check covered just
  // 152 bytes, so it needs its own fits(). Zero there means the image has no sampler formats, and
  // the list is left as it was.
  if (c.minorVersion >= 5 && in.fits(152, 4) && in.u32(152) != 0) {
    std::uint64_t start;
    // No count is stored: the table always has 16 halfwords.
    if (!in.section(152, 16, 2, start)) return false;
    c.samplerFormats.resize(16);
    for (std::uint32_t i = 0; i < 16; ++i) {
      // The component count is stored less one in two bits. For example, 0x0702 gives scalar kind
      // 2, count 3 + 1 = 4, flagA 1 and the other flags 0.
      const std::uint32_t packed = in.u16(start + 2 * i);
      SamplerFormat& format = c.samplerFormats[i];
      format.resultScalarKind = packed & 0xFF;
      format.componentCount = ((packed >> 8) & 3) + 1;
      format.flagA = (packed >> 10) & 1;
      format.flagB = (packed >> 11) & 1;
      format.flagC = (packed >> 12) & 1;
    }
  }
  return true;
}

}  // namespace

std::uint32_t readProgramBinary(ProgramBinaryContents& contents, const std::uint8_t* image,
                                std::size_t size) {
  if (image == nullptr) return 0;
  const ImageReader in(image, size);
  // Must come before the fixed-position reads here and in readBody, which do not check bounds
  // themselves.
  if (!in.fits(0, HEADER_SIZE_V4)) return 0;
  // A minor version above 4 is accepted without an upper limit. The contents have not been touched
  // up to here.
  if (in.u32(0) != ZVQ_MAGIC || in.u8(4) != PROGRAM_BINARY_MAJOR_VERSION || in.u8(5) < 4) return 0;
  return readBody(in, contents) ? 1 : 0;
}

void retainParametersOfCategory4(ProgramBinaryContents& contents) {
  Vector<ProgramParameterEntry>& parameters = contents.parameters;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < parameters.size(); ++i)
    if ((parameters[i].descriptor & 0xF) == PARAMETER_CATEGORY_BUFFER) {
      // Kept entries move forward in place, which preserves their order. With categories 4, 1, 4
      // the first stays, the third is copied to index 1, and the list is cut to 2.
      if (kept != i) parameters[kept] = parameters[i];
      ++kept;
    }
  parameters.resize(kept);
}

std::uint32_t rewriteWithBufferParameters(ProgramImage& image) {
  ProgramBinaryContents contents;
  // On failure the image keeps its bytes, because it is cleared only after a successful read.
  if (readProgramBinary(contents, image.data(), image.size()) == 0) return 0;
  retainParametersOfCategory4(contents);
  // The contents own copies of everything they need, names included, so the bytes can go before
  // the new image is written. Validation does not look at parameters, so dropping some cannot make
  // it fail.
  image.clear();
  writeProgramBinary(contents, image);
  return 1;
}

}  // namespace vorna

// The program binary: its header and sections as written, the checks before writing, and
// reading an image back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "encoder/ProgramBinaryWriter.h"
#include "support/CountingAllocator.h"
#include "support/InternalError.h"

namespace vorna::testing {
namespace {

class ProgramBinaryTest : public RuntimeTest {
protected:
  // The contents of a fragment program that writes one colour.
  static ProgramBinaryContents fragmentProgram() {
    ProgramBinaryContents c;
    c.majorVersion = 1;
    c.minorVersion = 5;
    c.formatWord = 0x02000000;
    c.secondFormatWord = 0x31E4;
    c.programFlags = 1u | 1u << 19;
    c.fragmentBlock.colorOutputFormat = 1;
    c.fragmentBlock.colorOutputComponentCount = 4;
    c.primaryProgram.push_back({0x12345678, 0x9ABCDEF0});
    return c;
  }

  static void addParameter(ProgramBinaryContents& c, const char* name, std::uint32_t descriptor) {
    ProgramParameterEntry entry;
    entry.name.append(name, name + std::strlen(name) + 1);
    entry.descriptor = descriptor;
    entry.secondWord = 1;
    entry.thirdWord = 2;
    c.parameters.push_back(entry);
  }

  static std::uint32_t u32(const ProgramImage& image, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, image.data() + at, 4);
    return value;
  }
  static std::uint16_t u16(const ProgramImage& image, std::size_t at) {
    std::uint16_t value;
    std::memcpy(&value, image.data() + at, 2);
    return value;
  }
  // The target of the self-relative offset field at `at`.
  static std::size_t target(const ProgramImage& image, std::size_t at) { return at + u32(image, at); }

  static ProgramImage write(const ProgramBinaryContents& contents) {
    ProgramImage image;
    EXPECT_EQ(writeProgramBinary(contents, image), 1u);
    return image;
  }

  static ProgramImage roundTrip(const ProgramImage& image) {
    ProgramBinaryContents read;
    EXPECT_EQ(readProgramBinary(read, image.data(), image.size()), 1u);
    return write(read);
  }
};

TEST_F(ProgramBinaryTest, FragmentProgramHeaderAndBlock) {
  const ProgramImage image = write(fragmentProgram());
  const std::uint8_t start[] = {0x5A, 0x56, 0x51, 0x00, 0x01, 0x05};
  EXPECT_EQ(std::memcmp(image.data(), start, sizeof start), 0);
  EXPECT_EQ(u16(image, 6), 0x0200);
  EXPECT_EQ(u32(image, 108), 0x00031E40u);
  EXPECT_EQ(u32(image, 20) & 0x000FFBF9u, 0x00080001u);
  EXPECT_EQ(u32(image, 44), 112u);  // the fragment block follows the 156-byte header
  EXPECT_EQ(u32(image, 152), 0u);   // no sampler formats
  const std::size_t block = target(image, 44);
  EXPECT_EQ(image[block + 10], 1);  // colour format
  EXPECT_EQ(image[block + 11], 4);  // components
  EXPECT_EQ(u16(image, block + 12), 0);
  // The entries follow the 20-byte block; every offset is present and non-zero.
  EXPECT_EQ(target(image, block + 16), block + 20);
  for (std::size_t field : {40, 64, 72, 76, 104, 116, 124, 132, 140, 148})
    EXPECT_NE(u32(image, field), 0u) << field;
  EXPECT_EQ(u32(image, 60), 1u);
  EXPECT_EQ(u32(image, target(image, 64)), 0x12345678u);
  EXPECT_EQ(u32(image, target(image, 64) + 4), 0x9ABCDEF0u);
  EXPECT_EQ(image.size() % 4, 0u);
  EXPECT_EQ(u32(image, 8), image.size());  // no pool: nothing to pad
  EXPECT_EQ(roundTrip(image), image);
}

TEST_F(ProgramBinaryTest, VertexProgramOfMinorVersion4) {
  ProgramBinaryContents c = fragmentProgram();
  c.minorVersion = 4;
  c.programFlags = 1u << 19;
  c.vertexBlock.registerMaskALow = 0xF;
  c.vertexBlock.outputWords[2] = 7;
  c.vertexBlock.class17OutputRegister = 9;
  const ProgramImage image = write(c);
  EXPECT_EQ(target(image, 44), 152u);
  EXPECT_EQ(u32(image, 152), 0xFu);
  EXPECT_EQ(u32(image, 152 + 24), 7u);
  EXPECT_EQ(u16(image, 152 + 30), 9);
  EXPECT_EQ(target(image, 72), 152u + 32u);  // the empty secondary program
  ProgramBinaryContents read;
  ASSERT_EQ(readProgramBinary(read, image.data(), image.size()), 1u);
  EXPECT_TRUE(read.samplerFormats.empty());
  EXPECT_EQ(read.vertexBlock.class17OutputRegister, 9);
  EXPECT_EQ(write(read), image);
}

TEST_F(ProgramBinaryTest, ParametersAndTheirNames) {
  ProgramBinaryContents c = fragmentProgram();
  addParameter(c, "color", 0x1);
  addParameter(c, "", 0x4);
  addParameter(c, "color", 0x2);
  addParameter(c, "ab", 0x94);
  const ProgramImage image = write(c);
  const std::size_t table = target(image, 40);
  EXPECT_EQ(u32(image, 36), 4u);
  EXPECT_EQ(u32(image, table + 16), 0u);  // no name
  const std::size_t first = target(image, table);
  EXPECT_EQ(target(image, table + 32), first);  // one pool string for equal names
  EXPECT_STREQ(reinterpret_cast<const char*>(image.data() + first), "color");
  // The pool "color\0ab\0" ends 9 bytes after its start; the size excludes the padding.
  EXPECT_EQ(u32(image, 8), first + 9);
  EXPECT_EQ(image.size(), (first + 9 + 3) / 4 * 4);
  EXPECT_EQ(roundTrip(image), image);

  // Keeping the buffer parameters rewrites the table and the pool.
  ProgramImage rewritten = image;
  ASSERT_EQ(rewriteWithBufferParameters(rewritten), 1u);
  ProgramBinaryContents read;
  ASSERT_EQ(readProgramBinary(read, rewritten.data(), rewritten.size()), 1u);
  ASSERT_EQ(read.parameters.size(), 2u);
  EXPECT_EQ(read.parameters[0].name.size(), 1u);
  EXPECT_STREQ(read.parameters[1].name.data(), "ab");
  EXPECT_EQ(read.primaryProgram.size(), 1u);
  const std::size_t pool = target(rewritten, target(rewritten, 40) + 16);
  EXPECT_EQ(u32(rewritten, 8), pool + 3);
}

TEST_F(ProgramBinaryTest, SectionsAndSamplerFormats) {
  ProgramBinaryContents c = fragmentProgram();
  c.secondaryRegisterCount = 8;
  c.samplerStateSize = 4;
  c.literalBuffer = {1, 2, 3};
  c.registerLiterals.push_back({1, 0, 0x3F800000});
  c.registerBindings.push_back({3, 2, -16});
  c.registerBindings.push_back({16, 3, 0});
  c.secondaryRegisterRanges.push_back({19, 0, 4, 8});
  c.secondaryRegisterRanges.push_back({15, 0, 12, 1});
  c.samplerRegisterEntries.push_back({4 * 2 + 1, 5});
  c.samplerBufferEntries.push_back({4 * 3, 1});
  c.iterations.push_back({15, 0, 3 << 4, 0});
  c.iterations.push_back({2, 1, 1 << 6, 0x55});
  c.samplerUsageMaskLow = 1u << 4 | 1u << 9 | 1u << 14;
  c.bindingUsageMask = 1u << 7;
  c.samplerFormats.resize(16);
  c.samplerFormats[1] = {9, 3, 1, 0, 1};
  const ProgramImage image = write(c);
  EXPECT_EQ(validateProgramContents(c), 1u);
  const std::size_t formats = target(image, 152);
  EXPECT_EQ(formats, target(image, 40));  // right after the (empty) parameter table
  EXPECT_EQ(u16(image, formats + 2), 9 | 2 << 8 | 1 << 10 | 1 << 12);
  // A unit without a format stays within the count's two bits.
  EXPECT_EQ(u16(image, formats), 3 << 8);
  const std::size_t block = target(image, 44);
  EXPECT_EQ(u16(image, block + 12), 2);
  EXPECT_EQ(u16(image, block + 14), 1);  // entries that read a texture
  EXPECT_EQ(u32(image, target(image, block + 16) + 16 + 12), 0x55u);
  EXPECT_EQ(u32(image, target(image, 124) + 12), 0u);
  EXPECT_EQ(static_cast<std::int32_t>(u32(image, target(image, 124) + 4)), -16);
  EXPECT_EQ(roundTrip(image), image);

  c.samplerFormats.resize(15);
  ProgramImage ignored;
  EXPECT_INTERNAL_ERROR(writeProgramBinary(c, ignored));
  EXPECT_TRUE(ignored.empty());
}

TEST_F(ProgramBinaryTest, ValidationFailuresAreInternalErrors) {
  struct Case {
    const char* name;
    void (*change)(ProgramBinaryContents&);
  };
  const Case cases[] = {
      {"kind-19 range without secondary registers",
       [](ProgramBinaryContents& c) { c.secondaryRegisterRanges.push_back({19, 0, 0, 4}); }},
      {"binding past the secondary registers",
       [](ProgramBinaryContents& c) {
         c.secondaryRegisterCount = 2;
         c.secondaryRegisterRanges.push_back({19, 0, 0, 2});
         c.registerBindings.push_back({16, 2, 0});
         c.literalBuffer.push_back(1);
         c.bindingUsageMask = 0;
       }},
      {"literal buffer without its binding", [](ProgramBinaryContents& c) { c.literalBuffer.push_back(1); }},
      {"sampler mask that does not match",
       [](ProgramBinaryContents& c) { c.samplerUsageMaskHigh = 1; }},
      {"binding mask that does not match",
       [](ProgramBinaryContents& c) {
         c.secondaryRegisterCount = 2;
         c.secondaryRegisterRanges.push_back({19, 0, 0, 2});
         c.secondaryRegisterRanges.push_back({2, 0, 0, 2});
       }},
      {"kind-14 range without its area",
       [](ProgramBinaryContents& c) { c.registerBindings.push_back({14, 0, 0}); }},
      {"sampler buffer entry past the state area",
       [](ProgramBinaryContents& c) {
         c.samplerBufferEntries.push_back({0, 0});
         c.samplerUsageMaskLow = 4;
       }},
  };
  for (const Case& kase : cases) {
    ProgramBinaryContents c = fragmentProgram();
    kase.change(c);
    EXPECT_EQ(validateProgramContents(c), 0u) << kase.name;
    ProgramImage image;
    EXPECT_INTERNAL_ERROR(writeProgramBinary(c, image));
  }
}

TEST_F(ProgramBinaryTest, MarkedInstructionWords) {
  ProgramBinaryContents c = fragmentProgram();
  const std::uint32_t marked = 0x1Fu << 27 | 2u << 24 | 1u << 18;
  c.primaryProgram = {{0, marked}, {0, marked | 1u << 20}, {0, 0}, {0, marked | 0x3}};
  Vector<std::uint32_t> indices;
  collectMarkedInstructionIndices(c.primaryProgram, indices);
  EXPECT_EQ(indices, (Vector<std::uint32_t>{0, 3}));
  const ProgramImage image = write(c);
  EXPECT_EQ(u16(image, 58), 2);
  EXPECT_EQ(u32(image, target(image, 76) + 4), 3u);
}

TEST_F(ProgramBinaryTest, ReaderRefusesWhatItCannotRead) {
  const ProgramImage image = write(fragmentProgram());
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  };
  const Case cases[] = {{"magic", 1, 'X'}, {"major version", 4, 2}, {"minor version", 5, 3}};
  for (const Case& kase : cases) {
    ProgramImage changed = image;
    changed[kase.at] = kase.value;
    ProgramBinaryContents read;
    EXPECT_EQ(readProgramBinary(read, changed.data(), changed.size()), 0u) << kase.name;
    EXPECT_EQ(read.majorVersion, 0u) << kase.name;  // untouched
  }
  ProgramBinaryContents read;
  EXPECT_EQ(readProgramBinary(read, image.data(), 100), 0u);
  EXPECT_EQ(readProgramBinary(read, nullptr, 0), 0u);
  // An offset that points past the end is refused rather than followed.
  ProgramImage broken = image;
  broken[64] = 0xF0;
  ProgramBinaryContents again;
  EXPECT_EQ(readProgramBinary(again, broken.data(), broken.size()), 0u);
  ProgramImage unreadable = image;
  unreadable[0] = 0;
  EXPECT_EQ(rewriteWithBufferParameters(unreadable), 0u);
}

}  // namespace
}  // namespace vorna::testing

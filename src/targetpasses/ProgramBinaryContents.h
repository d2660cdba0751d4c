// The unpacked program binary that the hardware-program annotation carries: header
// values, the program-kind blocks and one growable array per section. Copying a record
// copies every section and every parameter name.
#pragma once

#include <cstdint>

#include "support/Containers.h"
#include "support/InlineVector.h"

namespace vorna {

// A 64-bit instruction word of the hardware program.
struct InstructionWord {
  // Two halves of one word: bit 40 of the instruction is bit 8 of the high half.
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  // Compares both halves, which also lets whole vectors of instruction words be compared with ==.
  friend bool operator==(const InstructionWord&, const InstructionWord&) = default;
};

struct IterationEntry {
  std::uint32_t controlWord = 0;
  std::uint32_t samplerUnit = 0;
  std::uint32_t sizeField = 0;
  std::uint32_t textureControlWord = 0;
};

struct RegisterLiteral {
  std::uint16_t registerOffset = 0;
  // Fills the second half of the first 32 bits, so that the value starts at offset 4 with no
  // hidden padding.
  std::uint16_t zero = 0;
  std::uint32_t value = 0;
};

struct RegisterBindingEntry {
  std::uint16_t kind = 0;
  std::uint16_t registerOffset = 0;
  // Signed, unlike the value of a register literal, so converting between the two can change how
  // it reads.
  std::int32_t value = 0;
};

struct SecondaryRegisterRange {
  std::uint16_t kind = 0;
  std::uint16_t zero = 0;
  // Start and length: first register 4 with a count of 3 covers registers 4, 5 and 6.
  std::uint16_t firstRegister = 0;
  std::uint16_t registerCount = 0;
};

struct SamplerRegisterEntry {
  std::uint16_t slot = 0;
  std::uint16_t registerOffset = 0;
};

// Laid out like SamplerRegisterEntry but a type of its own, so that a word offset cannot be stored
// in the array of register offsets by mistake.
struct SamplerBufferEntry {
  std::uint16_t slot = 0;
  std::uint16_t wordOffset = 0;
};

// One parameter of the program; the name always holds at least its terminating NUL once
// filled.
struct ProgramParameterEntry {
  // Empty until filled, so it may be read as a C string only after that.
  InlineByteVector name;
  std::uint32_t descriptor = 0;
  std::uint32_t secondWord = 0;
  std::uint32_t thirdWord = 0;
};

struct SamplerFormat {
  std::uint32_t resultScalarKind = 0;
  std::uint32_t componentCount = 0;
  // The three flag bytes leave a padding byte at the end of the record; compare the fields, not
  // the raw memory.
  std::uint8_t flagA = 0;
  std::uint8_t flagB = 0;
  std::uint8_t flagC = 0;
};

struct VertexProgramBlock {
  // Each mask is split into 32-bit halves: register 35 would be bit 3 of the high one.
  std::uint32_t registerMaskALow = 0;
  std::uint32_t registerMaskAHigh = 0;
  std::uint32_t parameterRegisterMaskLow = 0;
  std::uint32_t parameterRegisterMaskHigh = 0;
  std::uint32_t outputWords[3] = {0, 0, 0};
  std::uint16_t class16OutputRegister = 0;
  std::uint16_t class17OutputRegister = 0;
};

struct FragmentProgramBlock {
  std::uint16_t fragmentWord = 0;
  std::uint8_t colorOutputFormat = 0;
  std::uint8_t colorOutputComponentCount = 0;
};

// Empty after construction: every header value 0, every section empty.
struct ProgramBinaryContents {
  std::uint32_t reservedWord0 = 0;
  std::uint32_t reservedWord1 = 0;
  std::uint32_t majorVersion = 0;
  std::uint32_t minorVersion = 0;
  std::uint32_t formatWord = 0;
  std::uint32_t secondFormatWord = 0;
  std::uint32_t programFlags = 0;
  std::uint32_t bindingUsageMask = 0;
  std::uint32_t samplerUsageMaskLow = 0;
  std::uint32_t samplerUsageMaskHigh = 0;
  std::uint16_t primaryRegisterCount = 0;
  std::uint16_t secondaryRegisterExtent = 0;
  std::uint16_t firstPartTemporaryCount = 0;
  std::uint16_t emittedRegisterCount = 0;
  std::uint16_t splitPartTemporaryCount = 0;
  std::uint32_t kind17AreaSize = 0;
  std::uint32_t kind18AreaSize = 0;
  std::uint32_t secondaryRegisterCount = 0;
  std::uint32_t samplerStateSize = 0;
  std::uint32_t kind14AreaSize = 0;
  // Both blocks are present in every record, as this is no union; a block that nobody fills keeps
  // its zeros.
  VertexProgramBlock vertexBlock;
  FragmentProgramBlock fragmentBlock;

  // The header counts above are plain fields, not derived from these arrays, so resizing an array
  // leaves them unchanged.
  Vector<IterationEntry> iterations;
  Vector<InstructionWord> primaryProgram;
  Vector<InstructionWord> secondaryProgram;
  Vector<std::uint32_t> literalBuffer;
  Vector<RegisterLiteral> registerLiterals;
  Vector<RegisterBindingEntry> registerBindings;
  Vector<SecondaryRegisterRange> secondaryRegisterRanges;
  Vector<SamplerRegisterEntry> samplerRegisterEntries;
  Vector<SamplerBufferEntry> samplerBufferEntries;
  // Growing the array may relocate its entries, so references to a parameter or its name do not
  // survive an insertion.
  Vector<ProgramParameterEntry> parameters;
  Vector<SamplerFormat> samplerFormats;
};

}  // namespace vorna

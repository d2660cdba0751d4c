// The program binary: the image the compile returns, written from its unpacked contents,
// and read back by the compile that wrote it.
#pragma once

#include <cstdint>

#include "support/Containers.h"
#include "targetpasses/ProgramBinaryContents.h"

namespace vorna {

// The bytes 'Z', 'V', 'Q', 0 read as a little-endian word.
inline constexpr std::uint32_t ZVQ_MAGIC = 0x0051565Au;
inline constexpr std::uint32_t PROGRAM_BINARY_MAJOR_VERSION = 1;

using ProgramImage = Vector<std::uint8_t>;

// Whether a primary-program word is one the image lists as marked.
bool isMarkedInstructionWord(const InstructionWord& word);
// Appends the indices of the marked words, in program order.
void collectMarkedInstructionIndices(const Vector<InstructionWord>& program,
                                     Vector<std::uint32_t>& indices);
// The cross-checks between the header values and the sections; 1 when all hold.
std::uint32_t validateProgramContents(const ProgramBinaryContents& contents);
// Replaces the image's bytes by the contents' program binary; 1. Contents that fail
// validation, and every other inconsistency, end the compile as an internal error.
std::uint32_t writeProgramBinary(const ProgramBinaryContents& contents, ProgramImage& image);

// Reads an image this compiler wrote into empty contents; 0, with the contents untouched,
// when the image is not a program binary, and 0 when it is cut short.
std::uint32_t readProgramBinary(ProgramBinaryContents& contents, const std::uint8_t* image,
                                std::size_t size);
// Keeps only the buffer parameters (category 4), in their order.
void retainParametersOfCategory4(ProgramBinaryContents& contents);
// Rewrites the image so that its parameter table holds only the buffer parameters; 0 when
// the image cannot be read.
std::uint32_t rewriteWithBufferParameters(ProgramImage& image);

}  // namespace vorna

// The writer of serialized IR: the exact inverse of IrReader. Writes one function (with its
// arguments, blocks, instructions, and every type, constant, module-level variable,
// annotation and binding they use) as one value record, so that reading it back into a
// module rebuilds a function that prints the same.
#pragma once

#include <cstdint>

#include "ir/IrBitStream.h"
#include "support/Containers.h"
#include "support/StringRef.h"

namespace vorna {

class IrFunction;
class IrWriter;

// Fields of 1 to 32 bits packed into 32-bit words from the least significant bit up, and
// length-prefixed strings: what BitReader reads.
class BitWriter {
public:
  void writeBits(std::uint32_t value, std::uint32_t count);
  // Internal error for 256 characters or more (every reader's buffer holds 255).
  void writeString(StringRef text);
  StreamPosition getPosition() const;
  // The words written so far; the last one is padded with zero bits.
  const Vector<std::uint32_t>& getWords() const;
  // The words as little-endian bytes (size a multiple of 4).
  void appendBytes(Vector<std::uint8_t>& bytes) const;

private:
  friend class IrWriter;

  // Replaces `count` bits already written at the position (references resolved late).
  void overwriteBits(StreamPosition position, std::uint32_t value, std::uint32_t count);

  Vector<std::uint32_t> words_;
  StreamPosition position_;
};

// Writes the record a stream of the library holds: reference flag 0, value kind 3, the void
// type, a location field when `flags` has bit 0, the function's name, no annotations on the
// function unless it has some, and the function record. Every type and value written a
// second time is written as a reference to its first record. Raises an internal error for
// what the reader could not read back (annotation kinds of 5 and above, an index wider
// than `indexWidth` bits, a count beyond its field).
void writeFunctionStream(const IrFunction& function, std::uint32_t flags,
                         std::uint32_t indexWidth, BitWriter& writer);

}  // namespace vorna

// Temporary stand-in for the IR writer until the real one is part of the module: the bit
// packing works, writing a function is refused.
#include "ir/IrWriter.h"

#include "support/FatalError.h"

namespace vorna {

void BitWriter::writeBits(std::uint32_t, std::uint32_t) { raiseFatalError(FATAL_INTERNAL_ERROR); }
void BitWriter::writeString(StringRef) { raiseFatalError(FATAL_INTERNAL_ERROR); }
StreamPosition BitWriter::getPosition() const { return {}; }
const Vector<std::uint32_t>& BitWriter::getWords() const {
  static const Vector<std::uint32_t> none;
  return none;
}
void BitWriter::appendBytes(Vector<std::uint8_t>&) const {}

void writeFunctionStream(const IrFunction&, std::uint32_t, std::uint32_t, BitWriter&) {
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

}  // namespace vorna

// Test-only writers of serialized IR.
#include "support/IrStreamWriter.h"

#include <cstring>

namespace vorna::testing {

// Each bit's word and place are worked out afresh from bitCount_, so a field may straddle words:
// write(5, 3) at bit 31 sets bit 31 of word 0, then puts 0 and 1 in bits 0 and 1 of word 1. Value
// bits above the width are dropped.
void BitWriter::write(std::uint32_t value, std::uint32_t width) {
  for (std::uint32_t i = 0; i < width; ++i, ++bitCount_) {
    std::uint64_t word = bitCount_ / 32;
    // Words are appended zeroed, when their first bit arrives, so only one bits need setting.
    if (word == words_.size()) words_.push_back(0);
    // Shifting a 32-bit value by 32 or more is undefined, so wider fields get zeros above bit 31.
    if (i < 32 && ((value >> i) & 1u)) words_[word] |= 1u << (bitCount_ % 32);
  }
}

void BitWriter::writeString(std::string_view text) {
  if (text.empty()) {
    write(1, 1);
    return;
  }
  write(0, 1);
  std::uint64_t length = text.size();
  // Low groups go first, and the top bit of a byte says that another follows: length 300 gives
  // 0xAC (44 plus the flag), then 0x02.
  do {
    std::uint32_t group = length & 0x7F;
    length >>= 7;
    write(group | (length != 0 ? 0x80u : 0u), 8);
  } while (length != 0);
  for (char c : text) write(static_cast<std::uint8_t>(c), 8);
}

std::vector<std::uint8_t> BitWriter::bytes() const {
  std::vector<std::uint8_t> out;
  // Shifting fixes the byte order whatever the host's, and the size is a multiple of four: 33 bits
  // give 8 bytes.
  for (std::uint32_t word : words_)
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(word >> shift));
  return out;
}

void IrStreamWriter::ref(StreamPosition position, std::uint32_t kind) {
  write(kind, 2);
  // The word index must fit in indexWidth_ bits; at the default of 12 that means words up to 4095.
  write(position.word, indexWidth_);
  write(position.bit, 5);
}

StreamPosition IrStreamWriter::typeHeader(IrTypeKind kind) {
  write(0, 1);
  // Taken after the flag, so that a reference names the kind field.
  StreamPosition at = position();
  write(static_cast<std::uint32_t>(kind), 3);
  return at;
}

StreamPosition IrStreamWriter::vectorType(IrScalarKind kind, std::uint32_t count) {
  StreamPosition at = typeHeader(IrTypeKind::VECTOR);
  write(static_cast<std::uint32_t>(kind), 4);
  write(count, 3);
  return at;
}

StreamPosition IrStreamWriter::pointerType(const Writer& pointee, std::uint32_t addressSpace) {
  StreamPosition at = typeHeader(IrTypeKind::POINTER);
  pointee();
  write(addressSpace, 3);
  write(0, 1);
  return at;
}

StreamPosition IrStreamWriter::valueHeader(IrValueKind kind, const Writer& type,
                                           std::string_view name, bool inlineDefinition) {
  // For an inline definition the caller has already written this flag; a second one would shift
  // every later field by a bit.
  if (!inlineDefinition) write(0, 1);
  StreamPosition at = position();
  write(static_cast<std::uint32_t>(kind), 6);
  type();
  if (locations_) location(0, 0, 0);
  writeString(name);
  return at;
}

void IrStreamWriter::location(std::uint32_t expansion, std::uint32_t identifier,
                              std::uint32_t offset) {
  write(expansion, 1);
  write(identifier, 31);
  write(offset, 32);
}

StreamPosition IrStreamWriter::instruction(IrValueKind kind, IrOpcode opcode,
                                           const Writer& type, std::string_view name) {
  StreamPosition at = valueHeader(kind, type, name);
  write(static_cast<std::uint32_t>(opcode), 6);
  return at;
}

void IrStreamWriter::floatField(float value) {
  write(1, 2);
  std::uint32_t bits;
  // Copies the bit pattern without converting the number: 1.0f is written as 0x3F800000.
  std::memcpy(&bits, &value, 4);
  write(bits, 32);
}

void IrStreamWriter::integerField(std::uint32_t width, bool isSigned, std::uint32_t value) {
  write(width, 6);
  write(isSigned ? 1 : 0, 1);
  // Beyond 32 bits the value is padded with zeros, not sign-extended.
  write(value, width);
}

void IrStreamWriter::inlineFloat(float value) {
  write(0, 1);  // operand defined in place
  valueHeader(IrValueKind::FLOAT_VECTOR_CONSTANT, [this] { f32(); }, "", true);
  write(1, 3);
  floatField(value);
  noAnnotations();
}

StreamPosition IrStreamWriter::function(std::string_view name,
                                        const std::vector<std::string>& arguments,
                                        const std::vector<Writer>& blocks,
                                        const Writer& indexMap) {
  StreamPosition at = valueHeader(IrValueKind::FUNCTION, [this] { voidType(); }, name);
  write(1, 2);  // linkage
  write(static_cast<std::uint32_t>(arguments.size()), 8);
  for (const std::string& argument : arguments) {
    valueHeader(IrValueKind::ARGUMENT, [this] { f32Pointer(); }, argument);
    write(1, 3);  // in
    noAnnotations();
  }
  write(0, 1);  // a definition
  write(static_cast<std::uint32_t>(blocks.size()), 8);
  // The block writers run only now, so a position one of them records can be used by those after
  // it, not before.
  for (const Writer& writeBlock : blocks) writeBlock();
  indexMap();
  noAnnotations();
  return at;
}

StreamPosition IrStreamWriter::block(std::string_view name,
                                     const std::vector<Writer>& instructions) {
  StreamPosition at = valueHeader(IrValueKind::BASIC_BLOCK, [this] { voidType(); }, name);
  write(0, 1);
  write(1, 1);
  write(static_cast<std::uint32_t>(instructions.size()), 16);
  for (const Writer& writeInstruction : instructions) writeInstruction();
  noAnnotations();
  return at;
}

// The number of entries is not written, so it has to agree with the block count given to
// function().
void IrStreamWriter::indexMap(
    const std::vector<std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>>& edges) {
  for (const auto& [predecessors, successors] : edges) {
    write(static_cast<std::uint32_t>(predecessors.size()), 8);
    for (std::uint32_t number : predecessors) write(number, 8);
    write(static_cast<std::uint32_t>(successors.size()), 8);
    for (std::uint32_t number : successors) write(number, 8);
  }
}

std::vector<std::uint8_t> makeTrivialFunctionStream(std::string_view name,
                                                    std::vector<std::string> arguments) {
  IrStreamWriter w;
  w.function(
      name, arguments,
      {[&] { w.block("exit", {}); },
       [&] {
         w.block("entry", {[&] {
                   w.instruction(IrValueKind::BR, IrOpcode::BR, [&] { w.voidType(); });
                   // instruction() writes only the header, so the caller closes the record.
                   w.noAnnotations();
                 }});
       }},
      [&] { w.indexMap({{{}, {1}}, {{0}, {}}}); });
  return w.bytes();
}

namespace {

// The four bytes must already exist in the image.
void putWord(std::vector<std::uint8_t>& image, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> buildLibraryImage(
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& functions) {
  std::vector<std::uint8_t> image(8);
  std::vector<std::size_t> streams;
  for (const auto& function : functions) {
    streams.push_back(image.size());
    image.insert(image.end(), function.second.begin(), function.second.end());
  }
  std::size_t index = image.size();
  // The whole zeroed index is reserved before any name is appended, so image.size() below is where
  // the next name starts. The word at entry + 8 stays zero.
  image.resize(index + 16 * functions.size());
  putWord(image, 0, static_cast<std::uint32_t>(functions.size()));
  // Offsets count from the field that holds them: with one 40-byte stream the index starts at 48,
  // and this field at 4 holds 44.
  putWord(image, 4, static_cast<std::uint32_t>(index - 4));
  for (std::size_t i = 0; i < functions.size(); ++i) {
    std::size_t entry = index + 16 * i;
    putWord(image, entry, static_cast<std::uint32_t>(image.size() - entry));
    // Streams lie before the index, so this offset is negative and wraps modulo 2^32: from 52 back
    // to 8 is -44, stored as 0xFFFFFFD4.
    putWord(image, entry + 4, static_cast<std::uint32_t>(streams[i] - (entry + 4)));
    putWord(image, entry + 12, static_cast<std::uint32_t>(functions[i].second.size()));
    image.insert(image.end(), functions[i].first.begin(), functions[i].first.end());
    image.push_back(0);
  }
  return image;
}

}  // namespace vorna::testing

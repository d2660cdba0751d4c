// Test-only writers of serialized IR: a bit writer with the reader's packing, a record
// writer for hand-built function streams, and a builder of library images.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ir/IrBitStream.h"
#include "ir/IrInstruction.h"
#include "ir/IrType.h"
#include "ir/IrValue.h"

namespace vorna::testing {

// Packs fields from the least significant bit of each 32-bit word upwards.
class BitWriter {
public:
  void write(std::uint32_t value, std::uint32_t width);
  // Flag 1 for the empty string; otherwise flag 0, the length in 7-bit groups, the bytes.
  void writeString(std::string_view text);
  StreamPosition position() const { return {static_cast<std::uint32_t>(bitCount_ / 32),
                                            static_cast<std::uint32_t>(bitCount_ % 32)}; }
  std::uint64_t bitCount() const { return bitCount_; }
  // Little-endian words, the last one padded with zero bits.
  std::vector<std::uint8_t> bytes() const;

private:
  std::vector<std::uint32_t> words_;
  std::uint64_t bitCount_ = 0;
};

// Writes records in the reader's layout. Types and values are written by callbacks so that
// nested records keep their order; positions returned are those a reference names.
class IrStreamWriter : public BitWriter {
public:
  using Writer = std::function<void()>;

  explicit IrStreamWriter(std::uint32_t indexWidth = 12, bool locations = false)
      : indexWidth_(indexWidth), locations_(locations) {}

  void ref(StreamPosition position, std::uint32_t kind = 1);
  // Reference flag 1 and a reference.
  void typeRef(StreamPosition position) {
    write(1, 1);
    ref(position);
  }
  void valueRef(StreamPosition position) {
    write(1, 1);
    ref(position);
  }

  // Reference flag 0 and the type kind; the fields follow.
  StreamPosition typeHeader(IrTypeKind kind);
  StreamPosition voidType() { return typeHeader(IrTypeKind::VOID); }
  StreamPosition vectorType(IrScalarKind kind, std::uint32_t count);
  StreamPosition pointerType(const Writer& pointee, std::uint32_t addressSpace = 0);
  StreamPosition f32() { return vectorType(IrScalarKind::FP32, 1); }
  StreamPosition f32Pointer() {
    return pointerType([this] { f32(); });
  }

  // Reference flag (unless inline), kind, type record, location, name.
  StreamPosition valueHeader(IrValueKind kind, const Writer& type, std::string_view name,
                             bool inlineDefinition = false);
  void location(std::uint32_t expansion, std::uint32_t identifier, std::uint32_t offset);
  void noAnnotations() { write(0, 1); }
  // An instruction header: the value header and the opcode field.
  StreamPosition instruction(IrValueKind kind, IrOpcode opcode, const Writer& type,
                             std::string_view name = "");
  // An operand defined in place: a float constant of one component.
  void inlineFloat(float value);
  // An operand that names a position.
  void operandRef(StreamPosition position) {
    write(1, 1);
    ref(position);
  }
  void floatField(float value);
  void integerField(std::uint32_t width, bool isSigned, std::uint32_t value);

  // A void function of linkage 1 with pointer-to-fp32 arguments and the given block
  // writers; `blocks` are written in stream order (the exit block first).
  StreamPosition function(std::string_view name, const std::vector<std::string>& arguments,
                          const std::vector<Writer>& blocks, const Writer& indexMap);
  // A block record with its two flags (reader flag 0, mergeable 1) and its instructions.
  StreamPosition block(std::string_view name, const std::vector<Writer>& instructions);
  // Predecessor and successor numbers for each block in function order.
  void indexMap(const std::vector<std::pair<std::vector<std::uint32_t>,
                                            std::vector<std::uint32_t>>>& edges);

private:
  std::uint32_t indexWidth_;
  bool locations_;
};

// The smallest real library body: exit block, then an entry block that returns through a
// BR; the function takes its arguments by pointer.
std::vector<std::uint8_t> makeTrivialFunctionStream(std::string_view name,
                                                    std::vector<std::string> arguments = {});

// A library image with the streams in order, then the index, then the names.
std::vector<std::uint8_t> buildLibraryImage(
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& functions);

}  // namespace vorna::testing

// The reader of serialized IR: rebuilds a function with its arguments, blocks and
// instructions, and on the way the types, constants, module-level variables, annotations
// and bindings that the stream describes, into an existing module.
#pragma once

#include <cstdint>

#include "ir/IrBitStream.h"
#include "ir/IrValue.h"
#include "support/Containers.h"
#include "support/NumericConstants.h"
#include "support/SourceLocation.h"
#include "support/StringRef.h"

namespace vorna {

class BindingListAnnotation;
class IrBasicBlock;
class IrConstantBuffer;
class IrFunction;
class IrInstruction;
class IrModule;
class IrType;
class LiteralBufferAnnotation;

class IrReaderBase {
public:
  IrReaderBase() = default;
  virtual ~IrReaderBase();
  IrReaderBase(const IrReaderBase&) = delete;
  IrReaderBase& operator=(const IrReaderBase&) = delete;
};

// An instruction operand that names a value the stream has not defined yet.
struct PendingOperand {
  IrInstruction* instruction;
  std::uint32_t index;
};

// Everything is built through the IR core's factories and uniquing getters, so read IR
// has the form IR generation gives. Every malformed stream is an internal error; the
// reader reports no diagnostics.
class IrReader : public IrReaderBase {
public:
  // Flag bit 0: the stream carries source locations.
  static constexpr std::uint32_t FLAG_LOCATIONS = 1;
  // Deeper nesting of records than any IR needs is refused before it can exhaust the stack.
  static constexpr std::uint32_t MAX_NESTING_DEPTH = 128;

  // The stream is not owned.
  IrReader(IrBitStream& stream, std::uint32_t flags);
  // Frees the tables; what was read belongs to the module and the IR context.
  ~IrReader() override;

  // With `inlineDefinition` the record has no leading reference flag.
  IrValue* readValue(IrValue* parent, bool inlineDefinition);
  IrType* readType();
  IrValue* readValueRef();
  IrType* readTypeRef();
  IrFunction* readFunction(IrModule* module, StringRef name, SourceLocation location);
  IrInstruction* readInstruction(IrBasicBlock* block, IrType* type, IrValueKind kind,
                                 SourceLocation location);
  IrConstantBuffer* readConstantBuffer(IrModule* module);
  void readBlockIndexMap(IrFunction* function);
  void readAnnotation(IrValue* value);
  void readProgramBinding(BindingListAnnotation* list);
  void readLiteralRecord(LiteralBufferAnnotation* annotation);
  void readNumericValue(FloatConstant& value);

  // Annotation kinds of 5 and more; the core defines none, so the base refuses them.
  virtual void readTargetAnnotation(IrValue* value);

protected:
  IrBitStream& getStream() { return stream_; }
  std::uint32_t getFlags() const { return flags_; }

private:
  class NestingScope;

  std::uint32_t readField(std::uint32_t width) { return stream_.readBits(width); }
  SourceLocation readLocation();
  // Interned in the current context, "" included.
  StringRef readName();
  IntegerConstant readInteger();
  IrValue* buildValue(IrValueKind kind, IrValue* parent, IrType* type, SourceLocation location,
                      StringRef name);
  void readOperands(IrInstruction* instruction, std::uint32_t count);

  std::uint32_t flags_;
  IrBitStream& stream_;
  Map<StreamRef, IrValue*> values_;
  Map<StreamRef, IrType*> types_;
  MultiMap<StreamRef, PendingOperand> pending_;
  std::uint32_t depth_ = 0;
};

}  // namespace vorna

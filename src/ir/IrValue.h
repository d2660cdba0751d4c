// The base of every IR entity and the operand record that ties an instruction to the
// values it reads.
#pragma once

#include <cstdint>

#include "support/SourceLocation.h"
#include "support/StringRef.h"

namespace vorna {

class IrAnnotation;
class IrInstruction;
class IrType;
class OutputStream;
enum class IrAnnotationKind : std::uint32_t;

enum class IrValueKind : std::uint32_t {
  MODULE = 0,
  BASIC_BLOCK = 1,
  ARGUMENT = 2,
  FUNCTION = 3,
  GLOBAL_CONSTANT = 4,
  CONSTANT_BUFFER = 5,
  SAMPLER = 6,
  TEMP = 7,
  INT_VECTOR_CONSTANT = 8,
  FLOAT_VECTOR_CONSTANT = 9,
  UNARY = 10,
  BINARY = 11,
  SHUF = 12,
  INSCOEFF = 13,
  EXTRCOEFF = 14,
  INSELEM = 15,
  GETELEM = 16,
  CMP = 17,
  PHI = 18,
  CALL = 19,
  CONV = 20,
  CMOV = 21,
  INTRIN = 22,
  INSTA = 23,
  GETELEMPTR = 24,
  INSTRM = 25,
  RET = 26,
  BR = 27,
  BRC = 28,
  KILL = 29,
  KILLC = 30,
  LD = 31,
  ST = 32,
  TEXLD = 33,
};

class IrValue;

// One operand of an instruction. A use whose value is set sits in exactly one list, that
// value's use list, newest first; a use without a value is in no list.
class IrUse {
public:
  IrUse() = default;
  ~IrUse();
  IrUse(const IrUse&) = delete;
  IrUse& operator=(const IrUse&) = delete;

  IrInstruction* getUser() const { return user_; }
  IrValue* get() const { return value_; }
  IrUse* getNext() const { return next_; }

  // Set once, when the owning operand array is made.
  void setUser(IrInstruction* user) { user_ = user; }
  // Moves the use to the front of the new value's list (or out of every list for null).
  void set(IrValue* value);

private:
  void unlink();

  IrInstruction* user_ = nullptr;
  IrValue* value_ = nullptr;
  IrUse* next_ = nullptr;
  // The link that points at this use (the value's head or the previous use's next), so
  // that leaving a long list costs no walk.
  IrUse** previousLink_ = nullptr;
};

// Walks a use list; the use under the cursor may be re-pointed once the cursor has moved on.
class IrUseIterator {
public:
  explicit IrUseIterator(IrUse* use) : use_(use) {}
  IrUse* operator*() const { return use_; }
  IrUseIterator& operator++() {
    use_ = use_->getNext();
    return *this;
  }
  bool operator==(const IrUseIterator& other) const { return use_ == other.use_; }

private:
  IrUse* use_;
};

struct IrUseRange {
  IrUse* first;
  IrUseIterator begin() const { return IrUseIterator(first); }
  IrUseIterator end() const { return IrUseIterator(nullptr); }
};

class IrValue {
public:
  IrValue(const IrValue&) = delete;
  IrValue& operator=(const IrValue&) = delete;
  // Leaves every use of the value empty and deletes its annotations.
  virtual ~IrValue();

  IrValueKind getKind() const { return kind_; }
  IrType* getType() const { return type_; }
  virtual void setType(IrType* type);
  SourceLocation getLocation() const { return location_; }
  // Lets a copy made elsewhere take the location of the code it stands for.
  void setLocation(SourceLocation location) { location_ = location; }
  std::uint32_t getId() const { return id_; }

  // The interned name, or null when the value is unnamed.
  const char* getName() const { return name_; }
  bool hasName() const { return name_ != nullptr; }
  // Interns the text in the current context's pool; an empty text leaves the value unnamed.
  void setName(StringRef name);
  // Names from serialized IR: an empty text is interned too and counts as a name.
  void setNameKeepingEmpty(StringRef name);

  // Writes the operand form (short) or the dump form of the value.
  virtual void print(OutputStream& stream, std::uint32_t indent, bool shortForm) const = 0;

  // Annotations, in order of attachment.
  IrAnnotation* getFirstAnnotation() const { return annotations_; }
  IrAnnotation* findAnnotation(IrAnnotationKind kind) const;
  // Appends a clone of every annotation of the source after the ones this value has.
  void copyAnnotationsFrom(const IrValue* source);
  // Called by the annotation constructor.
  void appendAnnotation(IrAnnotation* annotation);
  // Unlinks an annotation without deleting it (internal error when it is not attached).
  void detachAnnotation(IrAnnotation* annotation);

  IrUse* getFirstUse() const { return uses_; }
  IrUseRange uses() const { return IrUseRange{uses_}; }
  bool hasUses() const { return uses_ != nullptr; }
  std::uint32_t getUseCount() const;
  // True when at least two uses belong to different instructions.
  bool hasMultipleUsers() const;
  // Moves every use to the other value (which may be null); the moved uses end up at the
  // front of its list in the reverse of their former order.
  void replaceAllUsesWith(IrValue* other);

  bool isModule() const { return kind_ == IrValueKind::MODULE; }
  bool isBasicBlock() const { return kind_ == IrValueKind::BASIC_BLOCK; }
  bool isArgument() const { return kind_ == IrValueKind::ARGUMENT; }
  bool isFunction() const { return kind_ == IrValueKind::FUNCTION; }
  bool isGlobalConstant() const { return kind_ == IrValueKind::GLOBAL_CONSTANT; }
  bool isConstantBuffer() const { return kind_ == IrValueKind::CONSTANT_BUFFER; }
  bool isSampler() const { return kind_ == IrValueKind::SAMPLER; }
  bool isTemp() const { return kind_ == IrValueKind::TEMP; }
  bool isVectorConstant() const {
    return kind_ == IrValueKind::INT_VECTOR_CONSTANT || kind_ == IrValueKind::FLOAT_VECTOR_CONSTANT;
  }
  bool isIntVectorConstant() const { return kind_ == IrValueKind::INT_VECTOR_CONSTANT; }
  bool isFloatVectorConstant() const { return kind_ == IrValueKind::FLOAT_VECTOR_CONSTANT; }
  bool isInstruction() const { return kind_ >= IrValueKind::UNARY && kind_ <= IrValueKind::TEXLD; }
  bool isUnaryInstruction() const { return kind_ == IrValueKind::UNARY; }
  bool isBinaryInstruction() const { return kind_ == IrValueKind::BINARY; }
  bool isShufInstruction() const { return kind_ == IrValueKind::SHUF; }
  bool isInsCoeffInstruction() const { return kind_ == IrValueKind::INSCOEFF; }
  bool isExtrCoeffInstruction() const { return kind_ == IrValueKind::EXTRCOEFF; }
  bool isInsElemInstruction() const { return kind_ == IrValueKind::INSELEM; }
  bool isGetElemInstruction() const { return kind_ == IrValueKind::GETELEM; }
  bool isCmpInstruction() const { return kind_ == IrValueKind::CMP; }
  bool isPhiInstruction() const { return kind_ == IrValueKind::PHI; }
  bool isCallInstruction() const { return kind_ == IrValueKind::CALL; }
  bool isConvInstruction() const { return kind_ == IrValueKind::CONV; }
  bool isCmovInstruction() const { return kind_ == IrValueKind::CMOV; }
  bool isIntrinInstruction() const { return kind_ == IrValueKind::INTRIN; }
  bool isInstaInstruction() const { return kind_ == IrValueKind::INSTA; }
  bool isGetElemPtrInstruction() const { return kind_ == IrValueKind::GETELEMPTR; }
  bool isInstrmInstruction() const { return kind_ == IrValueKind::INSTRM; }
  bool isTerminator() const { return kind_ >= IrValueKind::RET && kind_ <= IrValueKind::KILLC; }
  bool isRetInstruction() const { return kind_ == IrValueKind::RET; }
  bool isBrInstruction() const { return kind_ == IrValueKind::BR; }
  bool isBrcInstruction() const { return kind_ == IrValueKind::BRC; }
  bool isKillInstruction() const { return kind_ == IrValueKind::KILL; }
  bool isKillcInstruction() const { return kind_ == IrValueKind::KILLC; }
  bool isMemoryInstruction() const {
    return kind_ >= IrValueKind::LD && kind_ <= IrValueKind::TEXLD;
  }
  bool isLdInstruction() const { return kind_ == IrValueKind::LD; }
  bool isStInstruction() const { return kind_ == IrValueKind::ST; }
  bool isTexLdInstruction() const { return kind_ == IrValueKind::TEXLD; }

protected:
  // Takes the next id of the current IrContext.
  IrValue(IrValueKind kind, IrType* type, SourceLocation location);

private:
  friend class IrUse;

  IrValueKind kind_;
  IrType* type_;
  SourceLocation location_;
  const char* name_ = nullptr;
  std::uint32_t id_;
  IrAnnotation* annotations_ = nullptr;
  IrUse* uses_ = nullptr;
};

}  // namespace vorna

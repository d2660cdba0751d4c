// The root of a program's IR: module-level variables (temps, samplers, constant buffers
// with their global constants), the functions, and the module dump.
#pragma once

#include <cstdint>

#include "ir/IrFunction.h"
#include "ir/IrValue.h"
#include "support/Containers.h"
#include "support/Mutex.h"
#include "support/StringRef.h"

namespace vorna {

class IrConstantBuffer;
class IrModule;

// What the module dump shows of the target and profile a module is compiled for. The
// target layer supplies it; the IR only prints from it.
class IrTargetInfo {
public:
  virtual ~IrTargetInfo() = default;
  virtual StringRef getArchitecture() const = 0;
  virtual StringRef getModel() const = 0;
  virtual std::uint32_t getRevision() const = 0;
  virtual StringRef getInstructionSet() const = 0;
  virtual StringRef getProfileName() const = 0;
  // 0 for fragment programs, 1 for vertex programs; 2 when the compile has no profile.
  virtual std::uint32_t getProfileKind() const = 0;
};

// A named uniform variable of a constant buffer; its type is a pointer type.
class IrGlobalConstant final : public IrValue {
public:
  static bool classof(const IrValue* value) { return value->isGlobalConstant(); }
  static IrGlobalConstant* create(IrConstantBuffer* buffer, IrType* pointerType, StringRef name,
                                  SourceLocation location);

  IrConstantBuffer* getBuffer() const { return buffer_; }
  IrGlobalConstant* getNext() const { return next_; }

  void print(OutputStream& stream, std::uint32_t indent, bool shortForm) const override;

private:
  friend class IrConstantBuffer;
  friend class IrModule;
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrGlobalConstant(IrConstantBuffer* buffer, IrType* type, SourceLocation location)
      : IrValue(IrValueKind::GLOBAL_CONSTANT, type, location), buffer_(buffer) {}

  IrGlobalConstant* next_ = nullptr;
  IrGlobalConstant* previous_ = nullptr;
  IrConstantBuffer* buffer_;
};

class IrConstantBuffer final : public IrValue {
public:
  static constexpr std::int32_t DEFAULT_INDEX = -1;
  static constexpr std::int32_t LITERAL_INDEX = -2;

  static bool classof(const IrValue* value) { return value->isConstantBuffer(); }
  // Appended to the module's buffer list.
  static IrConstantBuffer* create(IrModule* module, std::int32_t index, std::uint32_t storageClass,
                                  std::uint32_t readWrite, std::uint8_t strip,
                                  std::uint8_t symbols);
  // Deletes the members; the buffer must already be out of its module's list.
  ~IrConstantBuffer() override;

  IrConstantBuffer* getNext() const { return next_; }
  std::int32_t getIndex() const { return index_; }
  std::uint32_t getStorageClass() const { return storageClass_; }
  void setStorageClass(std::uint32_t storageClass) { storageClass_ = storageClass; }
  std::uint32_t getReadWrite() const { return readWrite_; }
  void setReadWrite(std::uint32_t readWrite) { readWrite_ = readWrite; }
  std::uint8_t getStrip() const { return strip_; }
  void setStrip(std::uint8_t strip) { strip_ = strip; }
  std::uint8_t getSymbols() const { return symbols_; }
  void setSymbols(std::uint8_t symbols) { symbols_ = symbols; }
  IrGlobalConstant* getFirstMember() const { return firstMember_; }
  IrGlobalConstant* getLastMember() const { return lastMember_; }
  std::uint32_t getMemberCount() const { return memberCount_; }
  // Unlinks the member without deleting it; internal error for another buffer's constant.
  void removeMember(IrGlobalConstant* member);

  void print(OutputStream& stream, std::uint32_t indent, bool shortForm) const override;

private:
  friend class IrModule;
  friend class IrGlobalConstant;
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrConstantBuffer(std::int32_t index, std::uint32_t storageClass, std::uint32_t readWrite,
                   std::uint8_t strip, std::uint8_t symbols);

  IrConstantBuffer* next_ = nullptr;
  IrConstantBuffer* previous_ = nullptr;
  std::int32_t index_;
  std::uint32_t storageClass_;
  std::uint32_t readWrite_;
  IrGlobalConstant* firstMember_ = nullptr;
  IrGlobalConstant* lastMember_ = nullptr;
  std::uint32_t memberCount_ = 0;
  std::uint8_t strip_;
  std::uint8_t symbols_;
};

// A sampler variable: a pointer in address space 1.
class IrSampler final : public IrValue {
public:
  static bool classof(const IrValue* value) { return value->isSampler(); }
  static IrSampler* create(IrModule* module, IrType* type, StringRef name, SourceLocation location);

  IrSampler* getNext() const { return next_; }

  void print(OutputStream& stream, std::uint32_t indent, bool shortForm) const override;

private:
  friend class IrModule;
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrSampler(IrType* type, SourceLocation location)
      : IrValue(IrValueKind::SAMPLER, type, location) {}

  IrSampler* next_ = nullptr;
  IrSampler* previous_ = nullptr;
};

// A module-level temporary: a pointer in address space 0, 2 or 3.
class IrTemp final : public IrValue {
public:
  static bool classof(const IrValue* value) { return value->isTemp(); }
  static IrTemp* create(IrModule* module, IrType* type, StringRef name, SourceLocation location);

  IrTemp* getNext() const { return next_; }

  void print(OutputStream& stream, std::uint32_t indent, bool shortForm) const override;

private:
  friend class IrModule;
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrTemp(IrType* type, SourceLocation location) : IrValue(IrValueKind::TEMP, type, location) {}

  IrTemp* next_ = nullptr;
  IrTemp* previous_ = nullptr;
};

// Shared through a reference count; the last release deletes it.
class IrModule final : public IrValue {
public:
  static bool classof(const IrValue* value) { return value->isModule(); }

  // A module holding one reference, with its default constant buffer (index -1).
  static IrModule* create(const IrTargetInfo* target, std::int32_t creatorWord,
                          void* creatorPointer);
  // Deletes the functions, then the buffers, samplers and temps, in list order.
  ~IrModule() override;

  void retain() { incrementRefCount(&refCount_); }
  void release();

  const IrTargetInfo* getTarget() const { return target_; }
  std::int32_t getCreatorWord() const { return creatorWord_; }
  void* getCreatorPointer() const { return creatorPointer_; }

  IrTemp* getFirstTemp() const { return firstTemp_; }
  std::uint32_t getTempCount() const { return tempCount_; }
  IrSampler* getFirstSampler() const { return firstSampler_; }
  std::uint32_t getSamplerCount() const { return samplerCount_; }
  IrConstantBuffer* getFirstConstantBuffer() const { return firstBuffer_; }
  std::uint32_t getConstantBufferCount() const { return bufferCount_; }
  // The first buffer with the index, or null.
  IrConstantBuffer* findConstantBuffer(std::int32_t index) const;
  IrFunction* getFirstFunction() const { return firstFunction_; }
  IrFunction* getLastFunction() const { return lastFunction_; }
  std::uint32_t getFunctionCount() const { return functionCount_; }
  // Unlinks the function without deleting it.
  void removeFunction(IrFunction* function);
  // Unlink the item without deleting it; internal error when the module does not list it.
  void removeTemp(IrTemp* temp);
  void removeConstantBuffer(IrConstantBuffer* buffer);

  // Interns the name and records it; `isNew` tells whether it was not recorded before.
  const char* registerSymbolName(StringRef name, bool& isNew);

  // The five flag bytes belong to the stages that set and read them.
  std::uint8_t getFlag(std::uint32_t index) const { return flags_[index]; }
  void setFlag(std::uint32_t index, std::uint8_t value) { flags_[index] = value; }

  // The module dump; only at indent 0 and in the long form.
  void print(OutputStream& stream, std::uint32_t indent, bool shortForm) const override;

private:
  friend class IrFunction;
  friend class IrConstantBuffer;
  friend class IrGlobalConstant;
  friend class IrSampler;
  friend class IrTemp;
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrModule(const IrTargetInfo* target, std::int32_t creatorWord, void* creatorPointer);
  void appendFunction(IrFunction* function);

  // The module-level lists are intrusive: first, last, count and the items' links.
  template <typename T>
  static void appendToList(T*& first, T*& last, std::uint32_t& count, T* item);
  template <typename T>
  static void destroyList(T*& first, T*& last, std::uint32_t& count);
  template <typename T>
  static void unlinkFromList(T*& first, T*& last, std::uint32_t& count, T* item);

  AtomicRefCount refCount_{1};
  const IrTargetInfo* target_;
  std::int32_t creatorWord_;
  void* creatorPointer_;
  IrTemp* firstTemp_ = nullptr;
  IrTemp* lastTemp_ = nullptr;
  std::uint32_t tempCount_ = 0;
  IrSampler* firstSampler_ = nullptr;
  IrSampler* lastSampler_ = nullptr;
  std::uint32_t samplerCount_ = 0;
  IrConstantBuffer* firstBuffer_ = nullptr;
  IrConstantBuffer* lastBuffer_ = nullptr;
  std::uint32_t bufferCount_ = 0;
  IrFunction* firstFunction_ = nullptr;
  IrFunction* lastFunction_ = nullptr;
  std::uint32_t functionCount_ = 0;
  Set<const char*, TextLess> symbolNames_;
  std::uint8_t flags_[5] = {0, 0, 0, 0, 0};
};

}  // namespace vorna

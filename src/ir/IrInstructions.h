// The instruction classes of the IR, one per value kind, with their factories. Factories
// create the operand slots empty; the creator fills them.
#pragma once

#include <cstdint>
#include <utility>

#include "ir/IrInstruction.h"
#include "ir/IrVocabulary.h"
#include "support/Memory.h"
#include "support/StringRef.h"

namespace vorna {

class IrFunction;
class IrType;

// What a class of instructions asks of code that moves or drops instructions: nothing, to
// keep its place among the ordered ones, or also to stay for its side effects.
enum class IrEffects : std::uint8_t { NONE, ORDERED, SIDE_EFFECTS };

// The base of the concrete instruction classes: the class test of the value kind, the
// effects, and making an instruction with its operand slots.
template <typename Derived, IrValueKind KIND, IrEffects EFFECTS, typename Base = IrInstruction>
class IrConcreteInstruction : public Base {
public:
  static bool classof(const IrValue* value) { return value->getKind() == KIND; }

  bool hasSideEffects() const override { return EFFECTS == IrEffects::SIDE_EFFECTS; }
  bool hasOrderingConstraint() const override { return EFFECTS != IrEffects::NONE; }

protected:
  using InsertPoint = typename Base::InsertPoint;

  IrConcreteInstruction(InsertPoint where, IrOpcode opcode, IrType* type, SourceLocation location)
      : Base(where, KIND, opcode, type, location) {}

  // A new instruction at the insert point with `operandCount` empty operand slots; the
  // arguments after the count go to the class's constructor.
  template <typename... Args>
  static Derived* make(InsertPoint where, std::uint32_t operandCount, Args&&... args) {
    Derived* instruction = makeObject<Derived>(where, std::forward<Args>(args)...);
    instruction->setOperandCount(operandCount);
    return instruction;
  }
};

// ABS .. NOT: one source.
class IrUnaryInstruction final
    : public IrConcreteInstruction<IrUnaryInstruction, IrValueKind::UNARY, IrEffects::NONE> {
public:
  static IrUnaryInstruction* create(IrBasicBlock* block, IrOpcode opcode, IrType* type,
                                    SourceLocation location);
  static IrUnaryInstruction* createBefore(IrInstruction* position, IrOpcode opcode, IrType* type,
                                          SourceLocation location);

  void verify() const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrUnaryInstruction(InsertPoint where, IrOpcode opcode, IrType* type, SourceLocation location)
      : IrConcreteInstruction(where, opcode, type, location) {}
  IrInstruction* cloneAt(InsertPoint where) const override;
};

// ADD .. OR: two sources.
class IrBinaryInstruction final
    : public IrConcreteInstruction<IrBinaryInstruction, IrValueKind::BINARY, IrEffects::NONE> {
public:
  static IrBinaryInstruction* create(IrBasicBlock* block, IrOpcode opcode, IrType* type,
                                     SourceLocation location);
  static IrBinaryInstruction* createBefore(IrInstruction* position, IrOpcode opcode, IrType* type,
                                           SourceLocation location);

  void verify() const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrBinaryInstruction(InsertPoint where, IrOpcode opcode, IrType* type, SourceLocation location)
      : IrConcreteInstruction(where, opcode, type, location) {}
  IrInstruction* cloneAt(InsertPoint where) const override;
};

// Which operand and which of its components a SHUF lane takes.
struct ShufSelector {
  std::uint32_t operand = 0;
  std::uint32_t component = 0;

  friend bool operator==(ShufSelector a, ShufSelector b) {
    return a.operand == b.operand && a.component == b.component;
  }
};

// A value and one of its components, the source of one SHUF lane.
struct ShufComponent {
  IrValue* value;
  std::uint32_t component;
};

// Assembles a vector from components of up to four source vectors.
class IrShufInstruction final
    : public IrConcreteInstruction<IrShufInstruction, IrValueKind::SHUF, IrEffects::NONE> {
public:
  static IrShufInstruction* create(IrBasicBlock* block, IrType* type, std::uint32_t operandCount,
                                   SourceLocation location);
  static IrShufInstruction* createBefore(IrInstruction* position, IrType* type,
                                         std::uint32_t operandCount, SourceLocation location);
  // One pair per component of the vector type; the distinct values, in order of first
  // appearance, become the operands.
  static IrShufInstruction* createFromComponents(IrInstruction* position, IrType* vectorType,
                                                 const ShufComponent* components,
                                                 SourceLocation location);
  static IrShufInstruction* createSplat(IrBasicBlock* block, IrType* type, ShufComponent source,
                                        SourceLocation location);
  static IrShufInstruction* createSplatBefore(IrInstruction* position, IrType* type,
                                              ShufComponent source, SourceLocation location);

  ShufSelector getSelector(std::uint32_t lane) const { return selectors_[lane]; }
  void setSelector(std::uint32_t lane, ShufSelector selector) { selectors_[lane] = selector; }
  void setAllSelectors(ShufSelector selector);
  void setIdentitySelectors(std::uint32_t operandIndex);
  // Keeps only the operands that the result's lanes name, in order of first use.
  void dropUnusedOperands();
  std::uint32_t getResultComponentCount() const;

  void verify() const override;
  void printOperands(OutputStream& stream) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrShufInstruction(InsertPoint where, IrType* type, SourceLocation location)
      : IrConcreteInstruction(where, IrOpcode::SHUF, type, location) {}
  IrInstruction* cloneAt(InsertPoint where) const override;

  ShufSelector selectors_[4];
};

// Inserts a scalar into a vector at a computed index.
class IrInsCoeffInstruction final
    : public IrConcreteInstruction<IrInsCoeffInstruction, IrValueKind::INSCOEFF, IrEffects::NONE> {
public:
  static IrInsCoeffInstruction* create(IrBasicBlock* block, IrType* type, SourceLocation location);

  void verify() const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrInsCoeffInstruction(InsertPoint where, IrType* type, SourceLocation location)
      : IrConcreteInstruction(where, IrOpcode::INSCOEFF, type, location) {}
  IrInstruction* cloneAt(InsertPoint where) const override;
};

// Extracts the component at a computed index.
class IrExtrCoeffInstruction final
    : public IrConcreteInstruction<IrExtrCoeffInstruction, IrValueKind::EXTRCOEFF,
                                   IrEffects::NONE> {
public:
  static IrExtrCoeffInstruction* create(IrBasicBlock* block, IrType* type, SourceLocation location);

  void verify() const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrExtrCoeffInstruction(InsertPoint where, IrType* type, SourceLocation location)
      : IrConcreteInstruction(where, IrOpcode::EXTRCOEFF, type, location) {}
  IrInstruction* cloneAt(InsertPoint where) const override;
};

// Operands: the aggregate, the inserted value, then the indices.
class IrInsElemInstruction final
    : public IrConcreteInstruction<IrInsElemInstruction, IrValueKind::INSELEM, IrEffects::NONE> {
public:
  static IrInsElemInstruction* create(IrBasicBlock* block, IrType* type, std::uint32_t indexCount,
                                      SourceLocation location);

  void verify() const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrInsElemInstruction(InsertPoint where, IrType* type, SourceLocation location)
      : IrConcreteInstruction(where, IrOpcode::INSELEM, type, location) {}
  IrInstruction* cloneAt(InsertPoint where) const override;
};

// Operands: the aggregate, then the indices.
class IrGetElemInstruction final
    : public IrConcreteInstruction<IrGetElemInstruction, IrValueKind::GETELEM, IrEffects::NONE> {
public:
  static IrGetElemInstruction* create(IrBasicBlock* block, IrType* type, std::uint32_t indexCount,
                                      SourceLocation location);
  static IrGetElemInstruction* createBefore(IrInstruction* position, IrType* type,
                                            std::uint32_t indexCount, SourceLocation location);

  void verify() const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrGetElemInstruction(InsertPoint where, IrType* type, SourceLocation location)
      : IrConcreteInstruction(where, IrOpcode::GETELEM, type, location) {}
  IrInstruction* cloneAt(InsertPoint where) const override;
};

// Compares two vectors into a pred, optionally combined with a third pred.
class IrCmpInstruction final
    : public IrConcreteInstruction<IrCmpInstruction, IrValueKind::CMP, IrEffects::NONE> {
public:
  static IrCmpInstruction* create(IrBasicBlock* block, IrCompareCondition condition,
                                  SourceLocation location);
  static IrCmpInstruction* createBefore(IrInstruction* position, IrCompareCondition condition,
                                        SourceLocation location);

  IrCompareCondition getCondition() const { return condition_; }
  void setCondition(IrCompareCondition condition) { condition_ = condition; }
  CompareCombine getCombineOperation() const { return combine_; }
  // Makes the pred the third operand, combined with the comparison's result.
  void setCombine(IrValue* operand, CompareCombine combine);
  // Gives the CMP an empty third operand, to be filled later.
  void setCombineOperation(CompareCombine combine);

  void verify() const override;
  void printOperands(OutputStream& stream) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrCmpInstruction(InsertPoint where, IrCompareCondition condition, SourceLocation location);
  IrInstruction* cloneAt(InsertPoint where) const override;

  IrCompareCondition condition_;
  CompareCombine combine_ = CompareCombine::AND;
};

// One operand per predecessor of its block, in predecessor order.
class IrPhiInstruction final
    : public IrConcreteInstruction<IrPhiInstruction, IrValueKind::PHI, IrEffects::NONE> {
public:
  // Placed after the block's existing PHIs.
  static IrPhiInstruction* create(IrBasicBlock* block, IrType* type, std::uint32_t incomingCount,
                                  SourceLocation location);

  void verify() const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrPhiInstruction(InsertPoint where, IrType* type, SourceLocation location)
      : IrConcreteInstruction(where, IrOpcode::PHI, type, location) {}
  IrInstruction* cloneAt(InsertPoint where) const override;
};

// Calls a function; the callee is held by a use of its own.
class IrCallInstruction final
    : public IrConcreteInstruction<IrCallInstruction, IrValueKind::CALL, IrEffects::SIDE_EFFECTS> {
public:
  static IrCallInstruction* create(IrBasicBlock* block, IrFunction* callee,
                                   SourceLocation location);
  static IrCallInstruction* createBefore(IrInstruction* position, IrFunction* callee,
                                         SourceLocation location);
  // Unlinks the callee use before the operands.
  ~IrCallInstruction() override;

  // The callee, or null when the callee use holds no function.
  IrFunction* getCallee() const;
  IrUse& getCalleeUse() { return callee_; }

  void verify() const override;
  void printOperands(OutputStream& stream) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrCallInstruction(InsertPoint where, IrFunction* callee, SourceLocation location);
  IrInstruction* cloneAt(InsertPoint where) const override;

  IrUse callee_;
};

// Converts, or with the reinterpret flag reinterprets the bits of, its source.
class IrConvInstruction final
    : public IrConcreteInstruction<IrConvInstruction, IrValueKind::CONV, IrEffects::NONE> {
public:
  static IrConvInstruction* create(IrBasicBlock* block, IrType* type, SourceLocation location);
  static IrConvInstruction* createBefore(IrInstruction* position, IrType* type,
                                         SourceLocation location);

  bool isReinterpret() const { return reinterpret_ != 0; }
  void setReinterpret(bool reinterpret) { reinterpret_ = reinterpret ? 1 : 0; }

  void verify() const override;
  void printOperands(OutputStream& stream) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrConvInstruction(InsertPoint where, IrType* type, SourceLocation location)
      : IrConcreteInstruction(where, IrOpcode::CONV, type, location) {}
  IrInstruction* cloneAt(InsertPoint where) const override;

  std::uint8_t reinterpret_ = 0;
};

// Operands: the compared pair, the value when the comparison holds, the value otherwise.
class IrCmovInstruction final
    : public IrConcreteInstruction<IrCmovInstruction, IrValueKind::CMOV, IrEffects::NONE> {
public:
  static IrCmovInstruction* create(IrBasicBlock* block, IrType* type, IrCompareCondition condition,
                                   SourceLocation location);
  static IrCmovInstruction* createBefore(IrInstruction* position, IrType* type,
                                         IrCompareCondition condition, SourceLocation location);

  IrCompareCondition getCondition() const { return condition_; }
  void setCondition(IrCompareCondition condition) { condition_ = condition; }

  void verify() const override;
  void printOperands(OutputStream& stream) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrCmovInstruction(InsertPoint where, IrType* type, IrCompareCondition condition,
                    SourceLocation location)
      : IrConcreteInstruction(where, IrOpcode::CMOV, type, location), condition_(condition) {}
  IrInstruction* cloneAt(InsertPoint where) const override;

  IrCompareCondition condition_;
};

// A target built-in, named by its id and name, with flags for its side effects and order.
// Its effects belong to each instruction, not to the class, so it is no
// IrConcreteInstruction.
class IrIntrinInstruction final : public IrInstruction {
public:
  static bool classof(const IrValue* value) { return value->isIntrinInstruction(); }
  static IrIntrinInstruction* create(IrBasicBlock* block, std::uint32_t intrinsicId, StringRef name,
                                     std::uint8_t sideEffects, std::uint8_t ordering,
                                     std::uint32_t operandCount, IrType* type,
                                     SourceLocation location);
  static IrIntrinInstruction* createBefore(IrInstruction* position, std::uint32_t intrinsicId,
                                           StringRef name, std::uint8_t sideEffects,
                                           std::uint8_t ordering, std::uint32_t operandCount,
                                           IrType* type, SourceLocation location);

  std::uint32_t getIntrinsicId() const { return intrinsicId_; }
  StringRef getIntrinsicName() const { return intrinsicName_; }

  void verify() const override {}
  bool hasSideEffects() const override { return sideEffects_ != 0; }
  bool hasOrderingConstraint() const override { return ordering_ != 0; }
  void printOpcodeName(OutputStream& stream) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrIntrinInstruction(InsertPoint where, std::uint32_t intrinsicId, StringRef name,
                      std::uint8_t sideEffects, std::uint8_t ordering, IrType* type,
                      SourceLocation location)
      : IrInstruction(where, IrValueKind::INTRIN, IrOpcode::INTRIN, type, location),
        intrinsicId_(intrinsicId), intrinsicName_(name), sideEffects_(sideEffects),
        ordering_(ordering) {}
  IrInstruction* cloneAt(InsertPoint where) const override;

  std::uint32_t intrinsicId_;
  StringRef intrinsicName_;
  std::uint8_t sideEffects_;
  std::uint8_t ordering_;
};

// Allocates a local variable; its result is a pointer in address space 0.
class IrInstaInstruction final
    : public IrConcreteInstruction<IrInstaInstruction, IrValueKind::INSTA, IrEffects::NONE> {
public:
  static IrInstaInstruction* create(IrBasicBlock* block, IrType* pointerType,
                                    SourceLocation location);
  static IrInstaInstruction* createBefore(IrInstruction* position, IrType* pointerType,
                                          SourceLocation location);

  void verify() const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrInstaInstruction(InsertPoint where, IrType* type, SourceLocation location)
      : IrConcreteInstruction(where, IrOpcode::INSTA, type, location) {}
  IrInstruction* cloneAt(InsertPoint where) const override;
};

// Operands: the base pointer, then the indices.
class IrGetElemPtrInstruction final
    : public IrConcreteInstruction<IrGetElemPtrInstruction, IrValueKind::GETELEMPTR,
                                   IrEffects::NONE> {
public:
  // Internal error unless the type is a pointer type.
  static IrGetElemPtrInstruction* create(IrBasicBlock* block, IrType* type,
                                         std::uint32_t indexCount, SourceLocation location);
  static IrGetElemPtrInstruction* createBefore(IrInstruction* position, IrType* type,
                                               std::uint32_t indexCount, SourceLocation location);

  void verify() const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrGetElemPtrInstruction(InsertPoint where, IrType* type, SourceLocation location)
      : IrConcreteInstruction(where, IrOpcode::GETELEMPTR, type, location) {}
  IrInstruction* cloneAt(InsertPoint where) const override;
};

// An instrumentation point; modes 0 to 2 instrument one value, modes 3 and 4 none.
class IrInstrmInstruction final
    : public IrConcreteInstruction<IrInstrmInstruction, IrValueKind::INSTRM,
                                   IrEffects::SIDE_EFFECTS> {
public:
  static constexpr std::uint32_t MODE_COUNT = 5;

  static IrInstrmInstruction* create(IrBasicBlock* block, std::uint32_t mode,
                                     std::uint32_t instrumentationId, SourceLocation location);

  std::uint32_t getMode() const { return mode_; }
  std::uint32_t getInstrumentationId() const { return instrumentationId_; }

  void verify() const override;
  void printOperands(OutputStream& stream) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrInstrmInstruction(InsertPoint where, std::uint32_t mode, std::uint32_t instrumentationId,
                      SourceLocation location);
  IrInstruction* cloneAt(InsertPoint where) const override;

  std::uint32_t mode_;
  std::uint32_t instrumentationId_;
};

// Returns to the exit block, with a value when the function's type is not void.
class IrRetInstruction final
    : public IrConcreteInstruction<IrRetInstruction, IrValueKind::RET, IrEffects::ORDERED> {
public:
  static IrRetInstruction* create(IrBasicBlock* block, SourceLocation location);

  void verify() const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrRetInstruction(InsertPoint where, SourceLocation location);
  IrInstruction* cloneAt(InsertPoint where) const override;
};

// Passes control to the block's only successor.
class IrBrInstruction final
    : public IrConcreteInstruction<IrBrInstruction, IrValueKind::BR, IrEffects::ORDERED> {
public:
  static IrBrInstruction* create(IrBasicBlock* block, SourceLocation location);

  void verify() const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrBrInstruction(InsertPoint where, SourceLocation location);
  IrInstruction* cloneAt(InsertPoint where) const override;
};

// Passes control to the first successor when its pred holds, else to the second.
class IrBrcInstruction final
    : public IrConcreteInstruction<IrBrcInstruction, IrValueKind::BRC, IrEffects::ORDERED> {
public:
  static IrBrcInstruction* create(IrBasicBlock* block, SourceLocation location);

  void verify() const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrBrcInstruction(InsertPoint where, SourceLocation location);
  IrInstruction* cloneAt(InsertPoint where) const override;
};

// Discards the fragment; the block's successor is the exit block.
class IrKillInstruction final
    : public IrConcreteInstruction<IrKillInstruction, IrValueKind::KILL, IrEffects::ORDERED> {
public:
  static IrKillInstruction* create(IrBasicBlock* block, SourceLocation location);

  void verify() const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrKillInstruction(InsertPoint where, SourceLocation location);
  IrInstruction* cloneAt(InsertPoint where) const override;
};

// Discards the fragment when its pred holds (first successor, the exit block).
class IrKillcInstruction final
    : public IrConcreteInstruction<IrKillcInstruction, IrValueKind::KILLC, IrEffects::ORDERED> {
public:
  static IrKillcInstruction* create(IrBasicBlock* block, SourceLocation location);

  void verify() const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrKillcInstruction(InsertPoint where, SourceLocation location);
  IrInstruction* cloneAt(InsertPoint where) const override;
};

// Loads a vector or a sampler through its address operand.
class IrLdInstruction final
    : public IrConcreteInstruction<IrLdInstruction, IrValueKind::LD, IrEffects::ORDERED> {
public:
  // Internal error unless the type is a vector or sampler type.
  static IrLdInstruction* create(IrBasicBlock* block, IrType* type, SourceLocation location);
  static IrLdInstruction* createBefore(IrInstruction* position, IrType* type,
                                       SourceLocation location);

  void verify() const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrLdInstruction(InsertPoint where, IrType* type, SourceLocation location)
      : IrConcreteInstruction(where, IrOpcode::LD, type, location) {}
  IrInstruction* cloneAt(InsertPoint where) const override;
};

// Operands: the stored value, then the address.
class IrStInstruction final
    : public IrConcreteInstruction<IrStInstruction, IrValueKind::ST, IrEffects::SIDE_EFFECTS> {
public:
  static IrStInstruction* create(IrBasicBlock* block, SourceLocation location);
  static IrStInstruction* createBefore(IrInstruction* position, SourceLocation location);

  void verify() const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrStInstruction(InsertPoint where, SourceLocation location);
  IrInstruction* cloneAt(InsertPoint where) const override;
};

// The texture samples.
class IrTextureInstruction : public IrInstruction {
public:
  static bool classof(const IrValue* value) { return value->isTexLdInstruction(); }

protected:
  using IrInstruction::IrInstruction;
};

// TEXLD, TEXLDB, TEXLDR, TEXLDG and TEXLDP: a sampler and coordinates (and for TEXLDG two
// gradients).
class IrTexLdInstruction final
    : public IrConcreteInstruction<IrTexLdInstruction, IrValueKind::TEXLD, IrEffects::NONE,
                                   IrTextureInstruction> {
public:
  static IrTexLdInstruction* create(IrBasicBlock* block, IrOpcode opcode, IrType* type,
                                    std::uint8_t pcf, std::uint8_t explicitLod,
                                    SourceLocation location);
  static IrTexLdInstruction* createBefore(IrInstruction* position, IrOpcode opcode, IrType* type,
                                          std::uint8_t pcf, std::uint8_t explicitLod,
                                          SourceLocation location);

  bool isPcf() const { return pcf_ != 0; }
  bool isExplicit() const { return explicit_ != 0; }

  void verify() const override;
  void printOpcodeName(OutputStream& stream) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrTexLdInstruction(InsertPoint where, IrOpcode opcode, IrType* type, std::uint8_t pcf,
                     std::uint8_t explicitLod, SourceLocation location)
      : IrConcreteInstruction(where, opcode, type, location), pcf_(pcf), explicit_(explicitLod) {}
  IrInstruction* cloneAt(InsertPoint where) const override;

  std::uint8_t pcf_;
  std::uint8_t explicit_;
};

}  // namespace vorna

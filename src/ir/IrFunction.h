// Functions with their arguments and blocks, and the scope that applies a function's
// warning settings while a pass works on it.
#pragma once

#include <cstdint>

#include "diagnostics/DiagnosticEngine.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrValue.h"

namespace vorna {

class IrModule;

// Direction flags of an argument.
enum ArgumentFlags : std::uint32_t {
  ARGUMENT_IN = 1,
  ARGUMENT_OUT = 2,
  ARGUMENT_THIS = 4,
};

// An argument is a pointer in address space 0 through which LD and ST reach its value.
class IrArgument final : public IrValue {
public:
  static bool classof(const IrValue* value) { return value->isArgument(); }

  IrFunction* getFunction() const { return function_; }
  IrArgument* getNext() const { return next_; }
  IrArgument* getPrevious() const { return previous_; }
  std::uint32_t getFlags() const { return flags_; }
  bool isIn() const { return (flags_ & ARGUMENT_IN) != 0; }
  bool isOut() const { return (flags_ & ARGUMENT_OUT) != 0; }
  bool isThis() const { return (flags_ & ARGUMENT_THIS) != 0; }

  void print(OutputStream& stream, std::uint32_t indent, bool shortForm) const override;

private:
  friend class IrFunction;
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrArgument(IrFunction* function, IrType* type, std::uint32_t flags, SourceLocation location)
      : IrValue(IrValueKind::ARGUMENT, type, location), function_(function), flags_(flags) {}

  IrArgument* next_ = nullptr;
  IrArgument* previous_ = nullptr;
  IrFunction* function_;
  std::uint32_t flags_;
};

// The function's type is its return type: void at creation.
class IrFunction final : public IrValue {
public:
  static bool classof(const IrValue* value) { return value->isFunction(); }

  // Appended to the module's function list; holds its own reference to the settings.
  static IrFunction* create(IrModule* module, StringRef name, std::uint32_t linkage,
                            DiagnosticOverrides* warningSettings, SourceLocation location);
  // Releases the warning settings, then deletes the blocks and then the arguments. The
  // function must already be out of its module's list.
  ~IrFunction() override;

  IrModule* getModule() const { return module_; }
  IrFunction* getNext() const { return next_; }
  IrFunction* getPrevious() const { return previous_; }
  std::uint32_t getLinkage() const { return linkage_; }
  DiagnosticOverrides* getWarningSettings() const { return warningSettings_.get(); }

  // Makes the blocks "entry" (returned, first) and "exit" (last).
  IrBasicBlock* createEntryAndExitBlocks();
  IrBasicBlock* getFirstBlock() const { return firstBlock_; }
  IrBasicBlock* getLastBlock() const { return lastBlock_; }
  IrBasicBlock* getEntryBlock() const { return firstBlock_; }
  IrBasicBlock* getExitBlock() const { return lastBlock_; }
  std::uint32_t getBlockCount() const { return blockCount_; }
  // Unlinks the block without deleting it.
  void removeBlock(IrBasicBlock* block);

  IrArgument* addArgument(IrType* type, StringRef name, std::uint32_t flags,
                          SourceLocation location);
  IrArgument* addThisArgument(IrType* type, SourceLocation location);
  bool hasThisArgument() const { return lastArgument_ != nullptr && lastArgument_->isThis(); }
  IrArgument* getArgument(std::uint32_t index) const;
  // Unlinks the argument without deleting it.
  void removeArgument(IrArgument* argument);
  IrArgument* getFirstArgument() const { return firstArgument_; }
  IrArgument* getLastArgument() const { return lastArgument_; }
  std::uint32_t getArgumentCount() const { return argumentCount_; }
  // Moves an argument of this function to just before another of its arguments.
  void moveArgumentBefore(IrArgument* argument, IrArgument* position);

  void print(OutputStream& stream, std::uint32_t indent, bool shortForm) const override;

private:
  friend class IrBasicBlock;
  friend class IrModule;
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrFunction(IrModule* module, std::uint32_t linkage, DiagnosticOverrides* warningSettings,
             SourceLocation location);

  void insertBlockBeforeLast(IrBasicBlock* block);
  IrArgument* appendArgument(IrType* type, std::uint32_t flags, SourceLocation location);

  IrFunction* next_ = nullptr;
  IrFunction* previous_ = nullptr;
  std::uint32_t linkage_;
  IrArgument* firstArgument_ = nullptr;
  IrArgument* lastArgument_ = nullptr;
  std::uint32_t argumentCount_ = 0;
  IrBasicBlock* firstBlock_ = nullptr;
  IrBasicBlock* lastBlock_ = nullptr;
  std::uint32_t blockCount_ = 0;
  IrModule* module_;
  DiagnosticOverridesRef warningSettings_;
};

// Makes a function's warning settings the engine's current ones for a scope.
class FunctionDiagnosticScope {
public:
  FunctionDiagnosticScope(DiagnosticEngine* engine, const IrFunction* function);
  ~FunctionDiagnosticScope();
  FunctionDiagnosticScope(const FunctionDiagnosticScope&) = delete;
  FunctionDiagnosticScope& operator=(const FunctionDiagnosticScope&) = delete;

private:
  DiagnosticEngine* engine_;
  DiagnosticOverridesRef saved_;
};

}  // namespace vorna

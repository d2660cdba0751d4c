// The USSE code generator: one object per compile attempt that sets up the back end,
// lays out the constants, drives translation, the back-end pipeline and emission, and
// turns a back-end failure into its diagnostic and the fatal-error path.
#pragma once

#include <cstdint>

#include "machine/HwArgument.h"
#include "machine/ProgramDescription.h"
#include "support/Containers.h"
#include "support/Mutex.h"
#include "target/FeatureRegistry.h"

namespace vorna {

class CallGraph;
class CallGraphNode;
class UsseCodeGenerator;
class CodeGenServices;
class IrBasicBlock;
class IrFunction;
struct HwBlock;
struct HwFunction;
class DataLayout;
class DiagnosticEngine;
class IrConstantBuffer;
class IrGlobalConstant;
class IrModule;
class IrValue;
class Profile;
class ProgramProperties;
class TransformOptions;
struct BackendState;
struct UniformBinding;

// The five option words the hardware-code pass hands over.
struct CodeGeneratorOptions {
  std::uint8_t consoleOutput;     // byte 0
  std::uint8_t verbose;           // byte 1
  std::uint8_t fastIntegers;      // byte 2
  std::uint8_t driverFlag3;       // byte 3
  std::uint8_t secondAttempt;     // byte 4
  std::uint8_t extraDivergentBranch;  // byte 5
  std::uint8_t secondAttemptRegisters;  // byte 6
  std::uint8_t zero;              // byte 7
  std::uint32_t optimisationLevel;  // word 2
  std::uint32_t driverWords[2];     // words 3 and 4
};
static_assert(sizeof(CodeGeneratorOptions) == 5 * sizeof(std::uint32_t));

// What the module does not carry itself: its profile, layout, multisample code (0, 2 or 4)
// and the module flag byte that allows the double partition mode.
struct CodeGenModuleFacts {
  const Profile* profile = nullptr;
  const DataLayout* layout = nullptr;
  std::uint32_t multisampleCode = 0;
  std::uint8_t moduleFlag = 0;
};

// Literal words of the program: the byte size, one use bit and one value per word.
struct LiteralWordTable {
  std::uint32_t size;       // bytes the arrays cover
  std::uint32_t* usedBits;  // one bit per 32-bit word
  std::uint32_t* values;    // one slot per word
};

// Returned by compileWithUsseBackEnd.
enum CodeGenResult : std::uint32_t {
  CODEGEN_SUCCESS = 0,
  CODEGEN_FAILED = 7,
};

// The fatal-error code that follows a reported back-end failure.
inline constexpr std::uint32_t FATAL_BACKEND_FAILURE_REPORTED = 9;

// The option words handed to the back end.
inline constexpr std::uint32_t BACKEND_OPTIONS_UNOPTIMISED = 0x40064108;
inline constexpr std::uint32_t BACKEND_OPTIONS_OPTIMISED = 0x40044108;
inline constexpr std::uint32_t BACKEND_OPTIONS_RESERVED_REGISTER = 0x820;  // bits 5 and 11

class CodeGeneratorCore {
public:
  CodeGeneratorCore(IrModule* module, ProgramProperties* properties,
                    const CodeGeneratorOptions* options, const FeatureRegistry& registry,
                    DiagnosticEngine* diagnostics, const CodeGenModuleFacts& facts);
  CodeGeneratorCore(const CodeGeneratorCore&) = delete;
  CodeGeneratorCore& operator=(const CodeGeneratorCore&) = delete;
  virtual ~CodeGeneratorCore();

  void retain() { incrementRefCount(&refCount_); }
  // Destroys the generator with the last reference.
  void release();

  IrModule* getModule() const { return module_; }
  ProgramProperties* getProperties() const { return properties_; }
  const CodeGeneratorOptions& getOptions() const { return options_; }
  const FeatureRegistry& getRegistry() const { return registry_; }
  const Profile* getProfile() const { return facts_.profile; }
  const CodeGenModuleFacts& getFacts() const { return facts_; }
  DiagnosticEngine* getDiagnostics() const { return diagnostics_; }
  BackendState* getBackendState() const { return state_; }
  void* getEmittedProgram() const { return emittedProgram_; }
  ProgramDescription* getDescription() const { return description_; }
  LiteralWordTable* getLiteralWordTable() const { return literals_; }
  const Vector<std::uint32_t>& getReservedRegisterPairs() const { return reservedPairs_; }
  bool isBackendStateInitialised() const { return stateInitialised_ != 0; }
  // The option word chosen for the back end (0 before set-up).
  std::uint32_t getBackendOptionWord() const { return optionWord0_; }

  // True while the option is not disabled; asked afresh each time.
  bool isBackEndOptionEnabled(BackEndOptionId id) const { return registry_.isEnabled(id); }

  CodeGenServices& services() const { return *services_; }
  void setServices(CodeGenServices* services) { services_ = services; }

protected:
  // Gives back what the services made for the generator; the most derived destructor
  // calls it while the object is still whole.
  void releaseServiceResources(UsseCodeGenerator& self);

  AtomicRefCount refCount_{0};
  IrModule* module_;
  ProgramProperties* properties_;
  CodeGeneratorOptions options_;
  FeatureRegistry registry_;
  CodeGenModuleFacts facts_;
  BackendState* state_ = nullptr;
  void* emittedProgram_ = nullptr;
  DiagnosticEngine* diagnostics_;
  ProgramDescription* description_ = nullptr;
  LiteralWordTable* literals_ = nullptr;
  std::uint32_t* samplerFormats_ = nullptr;   // the texture-read scan's records
  std::uint32_t* textureDimensions_ = nullptr;
  Vector<std::uint32_t> reservedPairs_;       // {first, first + 1} pairs
  void* optionQueryTable_ = nullptr;
  std::uint32_t optionWord0_ = 0;
  std::uint8_t stateInitialised_ = 0;
  CodeGenServices* services_;
};

// The constant buffers, the literal buffer and the register bindings.
class CodeGeneratorBindings : public CodeGeneratorCore {
public:
  using CodeGeneratorCore::CodeGeneratorCore;
  ~CodeGeneratorBindings() override = default;

  // Grows the literal buffer by bytes (a multiple of 4); the offset of the new space.
  std::uint32_t reserveLiteralWords(std::uint32_t bytes);
  std::uint32_t getLiteralBufferSize() const { return literalBufferSize_; }
  void setLiteralWord(std::uint32_t byteOffset, std::uint32_t value, std::uint32_t dataFormat);
  struct LiteralWord {
    std::uint32_t value;
    std::uint32_t dataFormat;
  };
  LiteralWord getLiteralWord(std::uint32_t byteOffset) const;

  std::uint32_t getRegisterCursor() const { return registerCursor_; }
  bool isBindingPadded(std::uint32_t binding) const { return paddingFlags_[binding] != 0; }

  // Lays out every constant buffer; false after diagnostic 7426.
  bool layOutConstantRegisters();
  // Writes the literal buffer's values into the literal word table.
  bool bindLiteralBuffer();
  // After emission: drops the padding words and records the bound ranges' sizes.
  void finishBindings();

protected:
  struct BufferCounts {
    std::uint32_t counted = 0;  // buffers of storage class 0 and 2
  };
  void layOutBuffer(IrConstantBuffer* buffer, std::uint32_t binding, bool registerBufferFollows);
  void bindMember(IrGlobalConstant* member, std::uint32_t binding, std::uint32_t offset,
                  std::uint32_t size, bool inMemory);
  void assignRegisters(std::uint32_t binding);
  void layOutDefaultBuffer(std::int32_t budget);
  void reserveSpecialRegisters(std::uint32_t countedBuffers);
  std::uint32_t countVectorConstantWords() const;
  bool isIndexedDynamically(IrValue* variable) const;
  void growLiteralTable(std::uint32_t bytes);
  void reportTooManyConstants();

  std::uint32_t literalBufferSize_ = 0;
  std::uint32_t registerCursor_ = 0;
  Vector<std::uint8_t> literalFormats_;
  std::uint8_t layoutBusy_ = 0;
  std::uint8_t paddingFlags_[DESCRIPTION_BINDING_COUNT] = {};
};

// Filled by the machine skeleton and the translation. Keyed by IR value id so that the
// order never depends on addresses; a key is entered once.
class CodeGeneratorFunctionMaps : public CodeGeneratorBindings {
public:
  using CodeGeneratorBindings::CodeGeneratorBindings;
  ~CodeGeneratorFunctionMaps() override;

  struct BlockRecord {
    HwBlock* block;
    std::uint8_t conditional;  // the IR block does not dominate its function's exit
  };

  void recordBlock(const IrBasicBlock* irBlock, HwBlock* block, bool conditional);
  HwBlock* getBlock(const IrBasicBlock* irBlock) const;
  bool isBlockConditional(const IrBasicBlock* irBlock) const;
  void recordFunction(const IrFunction* irFunction, HwFunction* function);
  HwFunction* getFunction(const IrFunction* irFunction) const;
  // The binding's key is its id in the program's binding lists.
  void recordBindingOperand(std::uint32_t bindingId, const HwArgument& argument);
  // Integer leaves select one lane by the component mask; other kinds read the argument.
  HwArgument getBindingOperand(std::uint32_t bindingId, std::uint32_t leafScalarKind,
                               std::uint32_t componentMask) const;
  // The depth of the machine function's call tree (0 when it calls nothing).
  std::uint32_t getFunctionCallDepth(const IrFunction* irFunction) const;

  CallGraph* getCallGraph() const { return callGraph_; }

protected:
  Map<std::uint32_t, BlockRecord> blocks_;
  Map<std::uint32_t, HwFunction*> functions_;
  Map<std::uint32_t, std::uint32_t> callDepths_;
  Map<std::uint32_t, HwArgument> bindingOperands_;
  CallGraph* callGraph_ = nullptr;
};

// The longest chain of calls below the node; the program has no recursion.
std::uint32_t getCallDepth(CallGraphNode* node);

class CodeGeneratorValueMaps : public CodeGeneratorFunctionMaps {
public:
  CodeGeneratorValueMaps(IrModule* module, ProgramProperties* properties,
                         const CodeGeneratorOptions* options, const FeatureRegistry& registry,
                         DiagnosticEngine* diagnostics, const CodeGenModuleFacts& facts,
                         const TransformOptions* transformOptions)
      : CodeGeneratorFunctionMaps(module, properties, options, registry, diagnostics, facts),
        transformOptions_(transformOptions) {}
  ~CodeGeneratorValueMaps() override = default;

  const TransformOptions* getTransformOptions() const { return transformOptions_; }

protected:
  const TransformOptions* transformOptions_;
};

class IrToUsseTranslator : public CodeGeneratorValueMaps {
public:
  using CodeGeneratorValueMaps::CodeGeneratorValueMaps;
  ~IrToUsseTranslator() override = default;

  // The data format code of a scalar kind; 64-bit kinds are internal errors.
  std::uint32_t getDataFormatForScalarKind(std::uint32_t scalarKind) const;
  // The data format code of a node value type's lane type.
  std::uint32_t getDataFormatForNodeType(std::uint32_t nodeType, bool isSigned) const;
  // The load format code; fullVector is set for v4f16 and v4f32 only.
  std::uint32_t getLoadFormatForNodeType(std::uint32_t nodeType, bool& fullVector) const;

  // The machine skeleton: a function per IR function, a block per IR block, their edges.
  // 1 on success, 0 when a function cannot be made.
  std::uint32_t createBackEndFunctions();
  HwFunction* createBackEndFunction(IrFunction* function);

private:
  void setBlockEnding(IrFunction* function, IrBasicBlock* block, HwFunction* hwFunction);
  IrBasicBlock* findKillTarget(IrFunction* function, IrBasicBlock* block);
};

class UsseCodeGenerator final : public IrToUsseTranslator {
public:
  using IrToUsseTranslator::IrToUsseTranslator;
  // The services are handed the whole generator, so they are released here, before the
  // layers below come apart.
  ~UsseCodeGenerator() override { releaseServiceResources(*this); }

  // 0 on success, 7 when set-up or translation failed; every other failure ends the
  // compile through the fatal-error path. A generator compiles once.
  std::uint32_t compileWithUsseBackEnd();
  bool setUpCompile();
  void createEmittedProgramRecord();
  // Reports the failure and ends the compile.
  [[noreturn]] void reportBackEndFailure(std::uint32_t code);

private:
  void setDescriptionDefaults();
  void collectReservedRanges();
  void finishRegisterSetUp();
};

// The size of the emitted-program record that emission fills.
inline constexpr std::uint32_t EMITTED_PROGRAM_WORDS = 96;

// Makes a generator holding one reference and stores it in `out`.
UsseCodeGenerator*& createUsseCodeGenerator(UsseCodeGenerator*& out, IrModule* module,
                                            ProgramProperties* properties,
                                            const CodeGeneratorOptions* options,
                                            const FeatureRegistry& registry,
                                            DiagnosticEngine* diagnostics,
                                            const TransformOptions* transformOptions,
                                            const CodeGenModuleFacts& facts);

}  // namespace vorna

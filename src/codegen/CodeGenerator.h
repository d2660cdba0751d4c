// The USSE code generator: one object per compile attempt that sets up the back end,
// lays out the constants, drives translation, the back-end pipeline and emission, and
// turns a back-end failure into its diagnostic and the fatal-error path.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "codegen/EntryInterface.h"
#include "machine/HwArgument.h"
#include "machine/ProgramDescription.h"
#include "machine/RangeCandidate.h"
#include "ir/CountedRef.h"
#include "nodes/Node.h"
#include "support/Containers.h"
#include "support/Mutex.h"
#include "target/FeatureRegistry.h"
#include "targetpasses/ProgramProperties.h"

namespace vorna {

class CallGraph;
class CallGraphNode;
class UsseCodeGenerator;
class CodeGenServices;
class IrBasicBlock;
class TransformList;
class IrFunction;
struct HwBlock;
struct HwFunction;
class DataLayout;
class DiagnosticEngine;
class IrConstantBuffer;
class IrGlobalConstant;
class IrInstruction;
class IrType;
class IrModule;
class IrValue;
class ProgramBinding;
class NodeGraph;
class NodeGraphBuilder;
class NodeOrderer;
struct HwInstruction;
class Profile;
class ProgramProperties;
class TransformOptions;
struct BackendState;
struct UniformBinding;

// The five option words the hardware-code pass hands over.
struct CodeGenOptionWords {
  std::uint8_t consoleOutput;     // byte 0
  std::uint8_t verbose;           // byte 1
  std::uint8_t fastIntegers;      // byte 2
  std::uint8_t driverFlag3;       // byte 3
  std::uint8_t secondAttempt;     // byte 4
  std::uint8_t extraDivergentBranch;  // byte 5
  std::uint8_t secondAttemptRegisters;  // byte 6
  std::uint8_t pressureAttempt;   // byte 7: the attempt that keeps the fewest values live
  std::uint32_t optimisationLevel;  // word 2
  std::uint32_t driverWords[2];     // words 3 and 4
};
static_assert(sizeof(CodeGenOptionWords) == 5 * sizeof(std::uint32_t));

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
  // A run kept only without a spill area took its first spill slot; nothing was reported.
  CODEGEN_ENDED_AT_SPILL = 8,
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
                    const CodeGenOptionWords* options, const FeatureRegistry& registry,
                    DiagnosticEngine* diagnostics, const CodeGenModuleFacts& facts);
  CodeGeneratorCore(const CodeGeneratorCore&) = delete;
  CodeGeneratorCore& operator=(const CodeGeneratorCore&) = delete;
  virtual ~CodeGeneratorCore();

  void retain() { incrementRefCount(&refCount_); }
  // Destroys the generator with the last reference.
  void release();

  IrModule* getModule() const { return module_; }
  ProgramProperties* getProperties() const { return properties_; }
  const CodeGenOptionWords& getOptions() const { return options_; }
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
  CodeGenOptionWords options_;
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
  // Set while a compile runs; still set when a fatal error left it midway, and then the
  // state's structures may be half built: only its arena is given back.
  std::uint8_t compileRunning_ = 0;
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
  // Whether the word at the byte offset holds a value.
  bool isLiteralWordSet(std::uint32_t byteOffset) const;
  // The lowest byte offset where the count words (1 to 4) are held in a row in the format,
  // or 0xFFFFFFFF.
  std::uint32_t findLiteralWords(const std::uint32_t* words, std::uint32_t count,
                                 std::uint32_t dataFormat) const;

  std::uint32_t getRegisterCursor() const { return registerCursor_; }
  bool isBindingPadded(std::uint32_t binding) const { return paddingFlags_[binding] != 0; }

  // Lays out every constant buffer; false after diagnostic 7426.
  bool layOutConstantRegisters();
  // Writes the literal buffer's values into the literal word table.
  bool bindLiteralBuffer();
  // After emission: drops the padding words and records the bound ranges' sizes.
  void finishBindings();

  // The uniform's placement, and for an indexed placement its range record in the back
  // end's candidate list (made on first use); null otherwise.
  RangeCandidate* getUniformPlacement(const IrValue* variable, UniformBinding& placement);
  RangeCandidate* findOrAddConstantRange(std::uint32_t binding, std::uint32_t startByte,
                                         std::uint32_t endByte, std::uint32_t rangeNumber,
                                         bool wideLayout, std::uint32_t format);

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
  // Every held word as ((value << 8) | format, word index), so that a search for a run of
  // literals looks only where its first word is held instead of over the whole buffer.
  Set<std::pair<std::uint64_t, std::uint32_t>> literalPlaces_;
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
  void recordBindingOperand(const ProgramBinding* binding, const HwArgument& argument);
  // Integer leaves select one lane by the component mask; other kinds read the argument.
  HwArgument getBindingOperand(const ProgramBinding* binding, std::uint32_t componentMask) const;
  // The same by the record's key and its leaf's scalar kind.
  void recordBindingOperand(BindingRecordKey key, const HwArgument& argument);
  HwArgument getBindingOperand(BindingRecordKey key, std::uint32_t leafScalarKind,
                               std::uint32_t componentMask) const;
  // The depth of the machine function's call tree (0 when it calls nothing), its sort key.
  std::uint32_t getFunctionCallDepth(const IrFunction* irFunction) const;

  CallGraph* getCallGraph() const { return callGraph_; }
  EntryInterfaceRecord& getEntryInterface() { return interface_; }

protected:
  Map<std::uint32_t, BlockRecord> blocks_;
  Map<std::uint32_t, HwFunction*> functions_;
  Map<BindingRecordKey, HwArgument> bindingOperands_;
  CallGraph* callGraph_ = nullptr;
  EntryInterfaceRecord interface_;
};

// The longest chain of calls below the node; the program has no recursion.
std::uint32_t getCallDepth(CallGraphNode* node);

class CodeGeneratorValueMaps : public CodeGeneratorFunctionMaps {
public:
  CodeGeneratorValueMaps(IrModule* module, ProgramProperties* properties,
                         const CodeGenOptionWords* options, const FeatureRegistry& registry,
                         DiagnosticEngine* diagnostics, const CodeGenModuleFacts& facts,
                         const TransformOptions* transformOptions)
      : CodeGeneratorFunctionMaps(module, properties, options, registry, diagnostics, facts),
        transformOptions_(transformOptions) {}
  ~CodeGeneratorValueMaps() override = default;

  const TransformOptions* getTransformOptions() const { return transformOptions_; }

protected:
  const TransformOptions* transformOptions_;
  // Node-graph registers keep one temporary and one predicate for the whole module; node
  // outputs keep theirs for one block.
  Map<std::uint32_t, std::uint32_t> registerTemporaries_;
  Map<NodeRef, std::uint32_t, NodeRefLess> nodeTemporaries_;
  Map<std::uint32_t, std::uint32_t> registerPredicates_;
  Map<NodeRef, std::uint32_t, NodeRefLess> nodePredicates_;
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

  // Texture reads: the sampler format records and dimension pairs (false after the
  // abstract-sampler diagnostic), the back end's result formats, and after emission the
  // reads and samplers the program still uses.
  bool scanTextureReads();
  void fillTextureResultFormats();
  void collectTextureUsage();

  // The entry function's inputs and outputs bound to back-end registers.
  void translateEntryInterface();
  void translateVertexInputs(const Vector<const ProgramBinding*>& attributes);
  void translateVertexOutputs(const Vector<const ProgramBinding*>& varyings);
  void translateFragmentInputs(const Vector<const ProgramBinding*>& varyings);
  void translateColorOutput(const Vector<const ProgramBinding*>& outputs,
                            const Vector<const ProgramBinding*>& varyings);
  void translateDepthOutput(const Vector<const ProgramBinding*>& outputs);
  void assignVertexOutputSizes(const Vector<const ProgramBinding*>& outputs,
                               std::uint32_t sizes[VERTEX_OUTPUT_SLOT_COUNT]);
  RegisterArray* createOutputRegisterArray(IrType* leaf, std::uint32_t backingType,
                                           std::uint32_t backingNumber, std::uint32_t kindFlag,
                                           std::uint32_t fill, HwArgument* firstElement = nullptr);
  // The fix-ups after translation: predicate 0 true at the start, and the interpolated
  // depth in temporary 52 until the program writes its own.
  void emitDiscardPredicateInit();
  void emitDepthInputMove();
  // The back end reaches a fragment program's outputs through its program interface: the
  // colour array as the primary output, the discard predicate and the depth as the
  // further outputs that flag bits 14 and 11 select.
  void publishFragmentOutputs();

  // The skeleton, every block's translation and the fix-ups; false after a diagnostic.
  bool translateIrToBackEnd();
  // One IR block through its node graph into machine instructions; 0 when no graph could
  // be built or a transform failed. The target's transform list depends only on the
  // compile: the first block builds it into `transforms` and the later ones reuse it.
  std::uint32_t translateFunctionBodies(NodeGraphBuilder& builder, CountedRef<TransformList>& transforms,
                                        IrBasicBlock* block, bool conditional);
  // The emission order of a block's graph, by optimisation level and attempt.
  void createBlockOrderer(CountedRef<NodeOrderer>& out, NodeGraph& graph) const;
  // One node; a call replaces the current block.
  void translateInstruction(HwBlock*& block, Node* node, bool conditional);

  // The operand layer.
  HwArgument getOperand(HwBlock* block, NodeRef ref, std::uint32_t format, bool allowImmediate);
  void setSourceOperand(HwBlock* block, Node* node, HwInstruction* instruction, std::uint32_t i,
                        std::uint32_t lanesLeftOut);
  std::uint32_t getNodeTemporary(NodeRef ref);
  std::uint32_t lookupNodeTemporary(NodeRef ref) const;
  std::uint32_t getRegisterTemporary(std::uint32_t reg);
  std::uint32_t getPredicateRegister(NodeRef& ref);
  HwArgument getSpecialRegisterOperand(HwBlock* block, NodeRef ref, std::uint32_t format);
  HwArgument loadImmediateVector(HwBlock* block, std::uint32_t nodeType, std::uint32_t count,
                                 const std::uint32_t* words);
  void packIntImmediate(const Node* immediate, std::uint32_t& count, std::uint32_t words[4]) const;
  void packFloatImmediate(const Node* immediate, std::uint32_t& count,
                          std::uint32_t words[4]) const;
  bool isImmediateInConstantTable(const Node* consumer, std::uint32_t i, const Node* immediate);
  HwArgument emitFaceValue(HwBlock* block, std::uint32_t format);

  // Fills the constant-buffer load's parameter words and enters it into the binding's load
  // list, marking the binding used.
  std::uint32_t formatOf(NodeValueType type) const;
  HwInstruction* startInstruction(std::uint32_t opcode, std::uint32_t destinations);
  // A predicate move (opcode 2) from the predicate register of `value` into that of the
  // node's output 0.
  void emitPredicateMove(HwBlock* block, Node* node, NodeRef value);
  // Destination `index` is the operand of the node output, with the write mask.
  void setNodeDestination(HwBlock* block, HwInstruction* instruction, std::uint32_t index,
                          NodeRef ref, std::uint32_t format, std::uint32_t writeMask);
  // Sources 0, 1, ... from the listed inputs, each in its own format.
  void setSourcesFromInputs(HwBlock* block, Node* node, HwInstruction* instruction,
                            std::initializer_list<std::uint32_t> inputs, bool allowImmediates);
  // Ends the block at a call of the function: a block holding only the call, then a new
  // block with the old ending, which is returned.
  HwBlock* splitBlockForCall(HwBlock* current, HwFunction* callee);
  void enterConstantLoad(HwInstruction* load, std::uint32_t dynamicIndex,
                         std::uint32_t loadFormat, std::uint32_t range, std::uint32_t stride,
                         std::uint32_t binding, bool formatFlag);

  // The handlers, one per node class or operation.
#define NODE_HANDLER(NAME, STATE) void NAME(HwBlock*& block, Node* node, bool conditional);
#include "codegen/NodeHandlers.def"

private:
  bool setUpTexldRecord(IrInstruction* read, std::uint32_t position);
  void setUpBuiltinRecord(IrInstruction* read, std::uint32_t position, bool sinf);
  void setBlockEnding(IrFunction* function, IrBasicBlock* block, HwFunction* hwFunction);
  IrBasicBlock* findKillTarget(IrFunction* function, IrBasicBlock* block);
};

class UsseCodeGenerator final : public IrToUsseTranslator {
public:
  using IrToUsseTranslator::IrToUsseTranslator;
  // The services are handed the whole generator, so they are released here, before the
  // layers below come apart.
  ~UsseCodeGenerator() override { releaseServiceResources(*this); }

  // 0 on success, 7 when set-up or translation failed, 8 when a run kept only without a
  // spill area took a spill slot; every other failure ends the compile through the
  // fatal-error path. A generator compiles once.
  std::uint32_t compileWithUsseBackEnd();
  // The caller keeps the program only when it needs no spill area, so the run may end at
  // its first spill slot (as the attempts made for register pressure always do).
  void setKeptOnlyWithoutSpill(bool kept) { keptOnlyWithoutSpill_ = kept ? 1 : 0; }
  bool setUpCompile();
  void createEmittedProgramRecord();
  // Reports the failure and ends the compile.
  [[noreturn]] void reportBackEndFailure(std::uint32_t code);

private:
  void setDescriptionDefaults();
  void collectReservedRanges();
  void finishRegisterSetUp();

  std::uint8_t keptOnlyWithoutSpill_ = 0;
};

// Whether the opcode takes five argument records per source.
bool isVectorOpcode(BackendState* state, std::uint32_t opcode);
// The node handlers that still fail loud, by name.
const char* const* getUnbuiltNodeHandlers(std::uint32_t& count);

// A sampler format record: one per texture read, with its defaults.
inline constexpr std::uint32_t SAMPLER_FORMAT_RECORD_WORDS = ProgramDescription::SAMPLER_FORMAT_RECORD_WORDS;
void initSamplerFormatRecord(std::uint32_t* record);

// The size of the emitted-program record that emission fills: emission's record with its
// pointers takes 568 bytes here (checked where both layers are seen).
inline constexpr std::uint32_t EMITTED_PROGRAM_WORDS = 144;

// Makes a generator holding one reference and stores it in `out`.
UsseCodeGenerator*& createUsseCodeGenerator(UsseCodeGenerator*& out, IrModule* module,
                                            ProgramProperties* properties,
                                            const CodeGenOptionWords* options,
                                            const FeatureRegistry& registry,
                                            DiagnosticEngine* diagnostics,
                                            const TransformOptions* transformOptions,
                                            const CodeGenModuleFacts& facts);

}  // namespace vorna

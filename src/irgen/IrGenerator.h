// The IR generator: lowers the analysed syntax tree of one compile into an IrModule,
// starting at the entry function and lowering every function it reaches.
#pragma once

#include <cstdint>

#include "diagnostics/DiagnosticEngine.h"
#include "ir/IrInstruction.h"
#include "irgen/AccessPath.h"
#include "irgen/DeclarationSlots.h"
#include "support/Containers.h"
#include "support/InlineVector.h"
#include "support/Memory.h"
#include "support/SourceLocation.h"
#include "support/StringRef.h"

namespace vorna {

class AstContext;
class AstType;
class ArgumentListExpr;
class BindingListAnnotation;
class BinaryExpr;
class BuiltinMemberExpr;
class CallExpr;
class ConditionalExpr;
class CompoundStmt;
class DeclRefExpr;
class Declaration;
class DiscardStmt;
class Expression;
class FunctionDecl;
class IrArgument;
class IrBasicBlock;
class IrFunction;
class IrGlobalConstant;
class IrModule;
class IrTargetInfo;
class IrType;
class MemberExpr;
class NamedCastExpr;
class ReturnStmt;
class SemanticAnnotation;
class SourceManager;
class Statement;
class SubscriptExpr;
class SwizzleExpr;
class TargetDescription;
class UnaryExpr;
class ValueDecl;
enum class IrScalarKind : std::uint32_t;
enum class SamplerDimension : std::uint32_t;
enum class BindingCategory : std::uint32_t;

// Indices of the module's flag bytes that IR generation sets from the entry function.
enum IrModuleFlag : std::uint32_t {
  MODULE_FLAG_NATIVE_COLOR = 0,
  // 0, 2 or 4.
  MODULE_FLAG_MULTISAMPLE = 1,
};

// The per-buffer codes the pragma processor gathers.
struct BufferSettings {
  std::uint32_t kind = 0;
  std::uint32_t readWrite = 0;
  std::uint32_t strip = 0;
  std::uint32_t symbols = 0;
};
using BufferSettingsMap = Map<std::int32_t, BufferSettings>;

// What the driver hands to the generator; nothing of it is owned.
struct IrGeneratorInputs {
  DiagnosticEngine* diagnostics = nullptr;
  SourceManager* sourceManager = nullptr;
  bool fragmentProfile = true;
  StringRef profileName;
  // Handed to the module for its dump.
  const IrTargetInfo* target = nullptr;
  // The target's built-in table, which names the built-ins of intrinsic calls.
  const TargetDescription* builtins = nullptr;
  AstContext* astContext = nullptr;
  const char* entryName = "main";
};

// The argument types a call hands to the on-demand lowering of its callee.
class CallArgumentList {
public:
  // The call's argument count must not exceed the number of types.
  CallArgumentList(const CallExpr* call, IrType* const* types, std::uint32_t count);

  const CallExpr* getCall() const { return call_; }
  std::uint32_t getTypeCount() const { return static_cast<std::uint32_t>(types_.size()); }
  IrType* getType(std::uint32_t index) const { return types_[index]; }

private:
  const CallExpr* call_;
  InlineVector<IrType*, 8> types_;
};

// One argument a CALL or INTRIN receives, as call lowering collects it.
struct CallArgument {
  AccessPathRef path;
  // An out or inout argument that is not its own store root, written back after the call.
  const Expression* expression = nullptr;
  // The INSTA passed in place of the path when the argument is written back.
  IrValue* temporary = nullptr;
  std::uint32_t direction = 0;
};
using CallArgumentVector = Vector<CallArgument>;

// The innermost expression of an assignment target that an access path can address.
const Expression* findStoreRoot(const Expression* expression);

class IrGenerator {
public:
  explicit IrGenerator(const IrGeneratorInputs& inputs);
  ~IrGenerator();
  IrGenerator(const IrGenerator&) = delete;
  IrGenerator& operator=(const IrGenerator&) = delete;

  void setBufferSettings(const BufferSettingsMap& settings) { bufferSettings_ = settings; }

  // The module with one reference for the caller, or null after an error.
  IrModule* generateModule();
  // The precompiled library's builder: every function definition of the translation unit
  // in source order, none of them an entry; same result as generateModule.
  IrModule* generateLibraryModule();
  // The module under construction (null before generation).
  IrModule* getModule() const { return module_; }

  // ---- Module and functions ----
  Declaration* findEntryFunction(const char* name, SourceLocation location);
  IrFunction* lowerFunction(FunctionDecl* declaration, bool isEntry,
                            const CallArgumentList* arguments);
  bool checkEntryFunctionSpecifiers(FunctionDecl* declaration);
  bool lowerFunctionBody(FunctionDecl* declaration, IrFunction* function, bool isEntry);
  DiagnosticBuilder reportAt(DiagnosticId id, SourceLocation location);
  DiagnosticBuilder reportAtRange(DiagnosticId id, SourceRange range);
  DiagnosticBuilder reportAtExpression(DiagnosticId id, const Expression* expression);

  // ---- Declaration slots ----
  IrValue** getDeclarationSlot(const Declaration* declaration) const;
  void bindDeclarationValue(IrValue** slot, IrValue* value);
  IrValue* getDeclarationValue(const Declaration* declaration) const;
  bool createArgument(Declaration* declaration, IrType* pointerType, IrFunction* function);
  bool createLocalVariable(ValueDecl* declaration, IrBasicBlock* block);
  static const SemanticAnnotation* getSemanticAnnotation(const Declaration* declaration);

  // ---- Types ----
  IrType* convertType(const AstType* type, SourceLocation location);
  IrType* convertNumericType(const AstType* type);
  IrType* convertRecordType(const AstType* type, SourceLocation location);
  static IrScalarKind convertScalarCode(std::uint32_t code);
  static SamplerDimension convertSamplerCode(std::uint32_t code);

  // ---- Function table ----
  void registerFunction(FunctionDecl* declaration, IrFunction* function);
  IrFunction* findFunction(const Declaration* declaration) const;
  void clearFunctionTable();
  // Creates the module; returns the translation unit.
  Declaration* startModule();
  // Clears the function table and runs the finalize pass over the module made.
  IrModule* finishModule();
  IrFunction* findReusableFunction(const CallExpr* call) const;
  bool checkRecursion(const Declaration* callee, SourceLocation location);
  bool createFunctionArguments(FunctionDecl* declaration, IrFunction* function,
                               const CallArgumentList* arguments);
  std::uint32_t getFunctionRecordCount() const {
    return static_cast<std::uint32_t>(functionTable_.size());
  }

  // ---- Entry interface ----
  bool lowerEntryInterface(FunctionDecl* entry, IrFunction* function);
  bool bindGlobalVariable(ValueDecl* declaration, IrFunction* function);
  bool bindEntryInput(ValueDecl* declaration, IrFunction* function);
  bool bindEntryOutput(ValueDecl* declaration, IrFunction* function, bool isGlobal);
  IrArgument* createInputArgument(IrType* pointerType, const char* name, IrFunction* function,
                                  ValueDecl* declaration);
  IrArgument* createOutputArgument(IrType* pointerType, const char* name, IrFunction* function,
                                   ValueDecl* declaration);
  bool initializeStaticGlobals();

  // ---- Semantic bindings ----
  struct BindingWalk {
    BindingCategory category;
    SourceLocation location;
    bool regFormat;
    SourceLocation regFormatLocation;
    const SemanticAnnotation* annotation;
    std::uint32_t* counter;
    BindingListAnnotation* list;
  };
  bool bindValueToSemantics(const BindingWalk& walk, std::uint32_t nameLength,
                            const AstType* type, IrType* irType);
  bool bindArrayElements(const BindingWalk& walk, std::uint32_t nameLength, const AstType* type,
                         IrType* irType);
  bool bindStructMembers(const BindingWalk& walk, std::uint32_t nameLength, const AstType* type,
                         IrType* irType);
  bool bindLeaf(const BindingWalk& walk, std::uint32_t nameLength, const AstType* type,
                IrType* irType);
  bool bindSampler(const BindingWalk& walk, std::uint32_t nameLength);
  bool createBinding(const BindingWalk& walk, std::uint32_t nameLength);

  // ---- Uniforms ----
  bool bindUniformVariable(ValueDecl* declaration, IrType* type);
  IrGlobalConstant* createUniform(IrType* type, StringRef name, ValueDecl* declaration);
  // A buffer index without recorded settings reads as all codes 0.
  BufferSettings getBufferSettings(std::int32_t index) const;
  std::uint32_t getBufferStorageClass(std::int32_t index) const;
  bool isBufferReadWrite(std::int32_t index) const;
  bool isBufferStripped(std::int32_t index) const;
  bool hasBufferSymbols(std::int32_t index) const;

  // ---- Expressions ----
  AccessPathRef lowerExpression(const Expression* expression, const AstType* target,
                                bool& sideEffects);
  void clearExpressionCache() { expressionCache_.clear(); }
  AccessPathRef lowerIndexValue(const Expression* index, bool& sideEffects);
  AccessPathRef createTemporary(const AstType* type, SourceLocation location);
  AccessPathRef createTemporaryOfIrType(IrType* type, SourceLocation location);
  static IrValue* makeZeroConstant(IrType* vectorType);
  // Copies leaf by leaf until either side runs out.
  void copyLeavesInto(const AccessPathRef& source, const AccessPathRef& destination);

  // ---- Conversions ----
  AccessPathRef convertValue(const AstType* sourceType, const AccessPathRef& source,
                             const AstType* targetType, SourceLocation location);
  AccessPathRef convertToVector(const AccessPathRef& source, const AccessPathRef& destination,
                                SourceLocation location);
  AccessPathRef convertToMatrix(const AccessPathRef& source, const AccessPathRef& destination,
                                SourceLocation location);
  AccessPathRef copyLeaves(const AccessPathRef& source, const AccessPathRef& destination);
  AccessPathRef convertToRecord(const AstType* sourceType, const AccessPathRef& source,
                                const AccessPathRef& destination, const AstType* recordType,
                                SourceLocation location);
  AccessPathRef copySampler(const AccessPathRef& source, const AccessPathRef& destination);
  AccessPathRef flattenMatrix(const AccessPathRef& source, const AccessPathRef& destination,
                              SourceLocation location);
  AccessPathRef resizeMatrix(const AccessPathRef& source, const AccessPathRef& destination,
                             SourceLocation location);

  // ---- Component assembly and swizzles ----
  AccessPathRef assembleComponents(const std::int32_t (&table)[16], const AccessPathRef& source,
                                   const AccessPathRef& destination, SourceLocation location);
  void storeSelectedComponents(const std::int32_t* selectors, bool sourceColumnMajor,
                               std::uint32_t sourceVectorCount, IrValue* const* sourceVectors,
                               LeafIterator& destination, SourceLocation location);
  AccessPathRef lowerSwizzle(const SwizzleExpr* swizzle, AccessPathRef base);
  AccessPathRef readVectorSwizzle(const SwizzleExpr* swizzle, const AccessPathRef& source,
                                  const AccessPathRef& destination);

  // ---- Names, literals, members, indexing, length ----
  AccessPathRef lowerDeclRef(const DeclRefExpr* reference);
  bool isBindingVisible(const SemanticAnnotation* annotation) const;
  AccessPathRef lowerIntegerLiteral(const Expression* literal);
  AccessPathRef lowerFloatLiteral(const Expression* literal);
  AccessPathRef lowerMember(const MemberExpr* member, bool& sideEffects);
  AccessPathRef lowerIndex(const SubscriptExpr* index, bool& sideEffects, AccessPathRef base);
  AccessPathRef readMatrixRow(const SubscriptExpr* index, const AccessPathRef& matrix,
                              const AccessPathRef& indexValue, SourceLocation location);
  AccessPathRef lowerLength(const BuiltinMemberExpr* length);

  // ---- Constructors and casts ----
  AccessPathRef lowerConstructor(const ArgumentListExpr* constructor, bool& sideEffects);
  AccessPathRef lowerInitList(const ArgumentListExpr* list, bool& sideEffects);
  AccessPathRef constructNumeric(const ArgumentListExpr* expression, SourceLocation location,
                                 bool& sideEffects);
  AccessPathRef constructArray(const ArgumentListExpr* expression, SourceLocation location,
                               bool& sideEffects);
  AccessPathRef constructRecord(const ArgumentListExpr* expression, SourceLocation location,
                                bool& sideEffects);
  AccessPathRef lowerKeywordCast(const NamedCastExpr* cast, bool& sideEffects);

  // ---- Operators ----
  AccessPathRef lowerUnary(const UnaryExpr* unary, bool& sideEffects);
  AccessPathRef lowerUnaryArithmetic(const AccessPathRef& operand, const UnaryExpr* unary);
  AccessPathRef lowerLogicalNot(const AccessPathRef& operand, const UnaryExpr* unary);
  AccessPathRef lowerIncrement(const AccessPathRef& operand, const UnaryExpr* unary);
  AccessPathRef lowerBinary(const BinaryExpr* binary, bool& sideEffects);
  AccessPathRef lowerArithmetic(const AccessPathRef& left, const AccessPathRef& right,
                                const BinaryExpr* binary, std::uint32_t code);
  // One instruction of `opcode` per leaf of the two operands into a new temporary.
  AccessPathRef lowerLeafwise(const AccessPathRef& left, const AccessPathRef& right, const BinaryExpr* binary,
                              IrOpcode opcode);
  AccessPathRef lowerLogical(const AccessPathRef& left, const AccessPathRef& right,
                             const BinaryExpr* binary);
  AccessPathRef lowerComparison(const AccessPathRef& left, const AccessPathRef& right,
                                const BinaryExpr* binary);
  AccessPathRef lowerAssignment(const AccessPathRef& value, const BinaryExpr* binary);
  AccessPathRef lowerConditional(const ConditionalExpr* conditional, bool& sideEffects);

  // ---- Stores through swizzles and indices ----
  bool storeThroughChain(const AccessPathRef& destination, const AccessPathRef& value,
                         const Expression* target, const Expression* root);
  bool insertIndexedValue(const SubscriptExpr* index, const AccessPathRef& destination,
                          const AccessPathRef& value);
  bool writeSwizzle(const SwizzleExpr* swizzle, const AccessPathRef& destination,
                    const AccessPathRef& value);

  // ---- Calls ----
  AccessPathRef lowerCall(const CallExpr* call);
  bool collectCallArguments(const CallExpr* call, CallArgumentVector& arguments,
                            bool withResult);
  void copyArgumentsIn(IrFunction* function, const CallArgumentVector& arguments);
  void copyArgumentsOut(IrFunction* function, const CallArgumentVector& arguments);
  AccessPathRef lowerMathBuiltinCall(const CallExpr* call);
  AccessPathRef lowerTextureBuiltinCall(const CallExpr* call);
  AccessPathRef lowerIntrinsicCall(const CallExpr* call);

  // ---- Branches and loops ----
  bool lowerIfStatement(const Statement* statement, bool& alwaysReturns);
  bool lowerLoop(const Statement* statement, const Expression* condition, const Statement* body,
                 const Expression* increment, SourceLocation location);
  bool lowerDoWhileLoop(const Statement* statement, bool& alwaysReturns);
  IrInstruction* lowerLoopCondition(const Statement* statement, const Expression* condition,
                                    SourceLocation location);
  bool lowerIfCondition(const Statement* statement, SourceLocation location);
  bool lowerDiscardCondition(const Statement* statement, SourceLocation location);

  // ---- Statements ----
  bool lowerStatement(const Statement* statement, bool& alwaysReturns);
  bool lowerFunctionStatements(const FunctionDecl* declaration);
  bool lowerDeclarationStatement(const Statement* statement);
  bool lowerExpressionStatement(const Statement* statement);
  bool lowerCompoundStatement(const CompoundStmt* statement, bool& alwaysReturns);
  bool lowerReturnStatement(const ReturnStmt* statement);
  bool lowerDiscardStatement(const DiscardStmt* statement);
  bool lowerBreakStatement(const Statement* statement);
  bool lowerContinueStatement(const Statement* statement);
  void enterFunction(IrFunction* function, SourceLocation location);
  void leaveFunction();
  IrFunction* currentFunction() const;
  IrBasicBlock* currentBlock() const;
  void emitReturn(IrFunction* function, IrValue* value, SourceLocation location);
  // Pops the current block and pushes a fresh unnamed one at the location.
  void startFreshBlock(SourceLocation location);

  bool isFragmentProfile() const { return inputs_.fragmentProfile; }
  const char* getProfileName() const { return profileName_.data(); }
  DiagnosticEngine& getDiagnostics() const { return *inputs_.diagnostics; }
  AstContext& getAstContext() const { return *inputs_.astContext; }

private:
  struct FunctionRecord {
    IrFunction* function;
    Declaration* declaration;
    DeclarationSlotArray* slots;
  };
  struct CachedIndex {
    const Expression* index;
    AccessPathRef path;
    bool sideEffects;
  };

  // The expression's front-end type with typedef names followed.
  static const AstType* strippedType(const Expression* expression);
  // Copies the source's leaves into the destination from its current leaf on, until
  // either side runs out.
  void fillLeaves(const AccessPathRef& source, LeafIterator& destination);
  bool checkUnsupportedScalar(const AstType* type, SourceLocation location);
  // Reports at the location and adds the source range of the operand.
  DiagnosticBuilder reportWithOperand(DiagnosticId id, SourceLocation location,
                                      const Expression* operand);
  // Lowers every argument with its recorded type; false at the first failure.
  bool lowerBuiltinArguments(const CallExpr* call, Vector<AccessPathRef>& arguments);
  // A CMP ne of the one-component bool value against false, at the end of the block.
  IrInstruction* compareWithFalse(IrValue* value, SourceLocation location);
  IrInstruction* lowerBooleanTest(const Statement* statement, const Expression* condition,
                                  SourceLocation location);
  // Pops the current block and pushes the block.
  void replaceCurrentBlock(IrBasicBlock* block);

  IrGeneratorInputs inputs_;
  // NUL-terminated copy of the profile name (diagnostic argument).
  InlineByteVector profileName_;
  IrModule* module_ = nullptr;
  InlineByteVector textBuffer_;
  BufferSettingsMap bufferSettings_;

  Vector<IrBasicBlock*> blockStack_;
  Vector<IrFunction*> functionStack_;
  Vector<FunctionRecord> functionTable_;

  // The index values lowered in the current statement, in the order they were lowered: a
  // statement has few, and a list goes back to the pool the same way whatever the
  // expressions' addresses.
  Vector<CachedIndex> expressionCache_;

  IrBasicBlock* breakTarget_ = nullptr;
  IrBasicBlock* continueTarget_ = nullptr;
  SourceLocation entryLocation_;
};

}  // namespace vorna

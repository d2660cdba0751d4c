// The generator object, module generation, the choice of the entry function and the
// lowering of one function.
#include "irgen/IrGenerator.h"

#include <cstring>

#include "diagnostics/FrontEndCatalogue.h"
#include "frontend/AstContext.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "frontend/Statement.h"
#include "ir/IrContext.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/PassManager.h"
#include "ir/PassOptions.h"
#include "irgen/FinalizeUnparsePass.h"
#include "preprocessor/IdentifierTable.h"
#include "source/SourceManager.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Releases the global slot array on every path out of module generation.
class SlotArrayHolder {
public:
  explicit SlotArrayHolder(DeclarationSlotArray* array) : array_(array) {}
  ~SlotArrayHolder() { DeclarationSlotArray::release(array_); }
  // A copy would release the same array a second time.
  SlotArrayHolder(const SlotArrayHolder&) = delete;
  SlotArrayHolder& operator=(const SlotArrayHolder&) = delete;

private:
  DeclarationSlotArray* array_;
};

// Declarations without a name match nothing.
bool nameEquals(const Declaration* declaration, const char* name) {
  const IdentifierInfo* identifier = declaration->getName();
  return identifier != nullptr && std::strcmp(identifier->getName(), name) == 0;
}

// The front end keeps a prototype and the definition that follows it as two declarations;
// only the definition is a candidate for the entry function.
bool isRedeclaredPrototype(const FunctionDecl* prototype, Declaration* unit, const char* name) {
  if (!prototype->isPrototype()) return false;
  for (Declaration* other : unit->getDeclContext()->getDecls(true)) {
    const auto* function = dyn_cast<FunctionDecl>(other);
    if (function == nullptr || function == prototype || function->isPrototype() ||
        !nameEquals(function, name))
      continue;
    // Parameter types decide, so overloads stay apart. A prototype taking float is dropped when a
    // definition taking float exists; if the only definition takes int, both remain candidates and
    // the entry name is ambiguous.
    if (function->hasSameParameterTypes(prototype->getFirstParameter())) return true;
  }
  return false;
}

}  // namespace

// The type pointers are copied, so the caller's array may go away, but the call is only referenced
// and must outlive this object. The array may be longer than the call's argument list, never
// shorter.
CallArgumentList::CallArgumentList(const CallExpr* call, IrType* const* types,
                                   std::uint32_t count)
    : call_(call) {
  checkInternal(call != nullptr && call->getArgumentCount() <= count);
  types_.append(types, types + count);
}

IrGenerator::IrGenerator(const IrGeneratorInputs& inputs) : inputs_(inputs) {
  checkInternal(inputs_.diagnostics != nullptr && inputs_.astContext != nullptr &&
                inputs_.entryName != nullptr);
  profileName_.append(inputs_.profileName.begin(), inputs_.profileName.end());
  // The terminator lets the name be read as a C string; the stored size is thus one more than the
  // text.
  profileName_.push_back('\0');
}

// Cached paths refer to IR, so they go before the module does. The slots are released here as well
// because a failed generation returns before finishModule clears the table. The last step gives up
// the generator's own reference to the module.
IrGenerator::~IrGenerator() {
  expressionCache_.clear();
  for (FunctionRecord& record : functionTable_) DeclarationSlotArray::release(record.slots);
  functionTable_.clear();
  if (module_ != nullptr) module_->release();
}

// The builder comes back unsent, so the caller can add arguments and must call emit. An invalid
// location gets no token range.
DiagnosticBuilder IrGenerator::reportAt(DiagnosticId id, SourceLocation location) {
  DiagnosticBuilder builder = DiagnosticBuilder::startAt(*inputs_.diagnostics, location, id);
  if (location.isValid()) builder.addTokenRangeAt(location);
  return builder;
}

DiagnosticBuilder IrGenerator::reportAtRange(DiagnosticId id, SourceRange range) {
  DiagnosticBuilder builder = DiagnosticBuilder::startAt(*inputs_.diagnostics, range.begin, id);
  if (!range.isEmpty()) builder.addSourceRange(range);
  return builder;
}

DiagnosticBuilder IrGenerator::reportAtExpression(DiagnosticId id, const Expression* expression) {
  DiagnosticEngine& engine = *inputs_.diagnostics;
  const SourceRange range = expression->getSourceRange(
      *static_cast<SourceManager*>(engine.getSourceManager()), *engine.getTokenRangeResolver());
  // An expression without a usable range is reported at its single location instead.
  if (range.isEmpty()) return reportAt(id, expression->getLocation());
  return reportAtRange(id, range);
}

Declaration* IrGenerator::startModule() {
  // A generator builds one module in its lifetime; a second start fails this check.
  checkInternal(module_ == nullptr);
  module_ = IrModule::create(inputs_.target, 0, inputs_.sourceManager);
  Declaration* unit = inputs_.astContext->getTranslationUnit();
  checkInternal(unit != nullptr);
  return unit;
}

// The module must exist before the global slots are built, and those slots stay alive until the
// function returns, covering all lowering. Null means failure; the unfinished module is then
// released with the generator.
IrModule* IrGenerator::generateModule() {
  SlotArrayHolder globals(buildGlobalSlots(startModule()));

  Declaration* entry = findEntryFunction(inputs_.entryName, entryLocation_);
  if (entry == nullptr) return nullptr;
  if (lowerFunction(cast<FunctionDecl>(entry), true, nullptr) == nullptr)
    return nullptr;
  return finishModule();
}

// Lowers each function that has a body, none of them as an entry, so neither the entry interface
// nor the static global setup is generated. A function already lowered under the same symbol is
// returned unchanged by lowerFunction. The first failure ends the generation.
IrModule* IrGenerator::generateLibraryModule() {
  Declaration* unit = startModule();
  SlotArrayHolder globals(buildGlobalSlots(unit));
  for (Declaration* declaration : unit->getDeclContext()->getDecls(true)) {
    auto* function = dyn_cast<FunctionDecl>(declaration);
    if (function == nullptr || function->isPrototype() || function->getBody() == nullptr)
      continue;
    if (lowerFunction(function, false, nullptr) == nullptr) return nullptr;
  }
  return finishModule();
}

IrModule* IrGenerator::finishModule() {
  // Lowering is over at this point, and the passes work on the module alone.
  clearFunctionTable();

  PassOptions options;
  PassManagerRef manager = PassManager::create(&options, inputs_.diagnostics);
  PassRef finalize = createFinalizeUnparsePass();
  manager->addPass(finalize.get());
  manager->prepare();
  if (!manager->run(*module_)) return nullptr;
  // Adds a reference for the caller, who must release it; the generator's own reference ends in
  // its destructor.
  module_->retain();
  return module_;
}

// Only exactly one match is returned; none and several both give null after an error.
Declaration* IrGenerator::findEntryFunction(const char* name, SourceLocation location) {
  Declaration* unit = inputs_.astContext->getTranslationUnit();
  Declaration* first = nullptr;
  std::uint32_t matches = 0;
  if (unit != nullptr) {
    for (Declaration* declaration : unit->getDeclContext()->getDecls(true)) {
      if (declaration->getKind() != DeclKind::FUNCTION || !nameEquals(declaration, name)) continue;
      if (isRedeclaredPrototype(cast<FunctionDecl>(declaration), unit, name)) continue;
      ++matches;
      if (matches == 1) {
        first = declaration;
        continue;
      }
      // The ambiguity is known only at the second match, so the first candidate is listed then.
      // With three matches the output is the error, a note for the first, and one note each for
      // the second and third.
      if (matches == 2) {
        reportAt(diag::frontend::AMBIGUOUS_ENTRY_FUNCTION, location).addString(name).emit();
        first->appendSignatureText(textBuffer_, MatrixOrder::ROW_MAJOR, true, true);
        reportAt(diag::frontend::COULD_BE_CANDIDATE, first->getLocation())
            .addString(textBuffer_.data())
            .setFlagUnless(false)
            .emit();
      }
      declaration->appendSignatureText(textBuffer_, MatrixOrder::ROW_MAJOR, true, true);
      reportAt(diag::frontend::OR_CANDIDATE, declaration->getLocation())
          .addString(textBuffer_.data())
          .setFlagUnless(false)
          .emit();
    }
  }
  if (matches == 1) return first;
  if (matches == 0)
    reportAt(diag::frontend::INVALID_ENTRY_FUNCTION, location).addString(name).emit();
  return nullptr;
}

// Valid specifiers become flags on the module rather than on the function. Outside a fragment
// profile the first one found is reported and the entry is rejected.
bool IrGenerator::checkEntryFunctionSpecifiers(FunctionDecl* declaration) {
  if (declaration->isNativeColor()) {
    if (!isFragmentProfile()) {
      reportAt(diag::frontend::SPECIFIER_ONLY_FOR_PIXEL_SHADER_ENTRY,
               declaration->getNativeColorLocation())
          .addString(getTokenKindName(TokenKind::KW_NATIVECOLOR))
          .emit();
      return false;
    }
    module_->setFlag(MODULE_FLAG_NATIVE_COLOR, 1);
  }
  const QualifierRecord& multisample = declaration->getMultisample();
  if (multisample.code != MSAA_NONE) {
    if (!isFragmentProfile()) {
      reportAt(diag::frontend::SPECIFIER_ONLY_FOR_PIXEL_SHADER_ENTRY, multisample.location)
          .addString(getTokenKindName(getMsaaQualifierTokenKind(multisample.code)))
          .emit();
      return false;
    }
    // The flag holds the sample count: 2 or 4 for the two known codes, and 0 for any other
    // qualifier.
    std::uint8_t count = 0;
    if (multisample.code == MSAA_2X) count = 2;
    else if (multisample.code == MSAA_4X) count = 4;
    module_->setFlag(MODULE_FLAG_MULTISAMPLE, count);
  }
  return true;
}

// Returns the function, or null on failure. For a call, the arguments can refine both the symbol
// name and the signature; they are null when a function is lowered on its own.
IrFunction* IrGenerator::lowerFunction(FunctionDecl* declaration, bool isEntry,
                                       const CallArgumentList* arguments) {
  checkInternal(declaration != nullptr && module_ != nullptr);
  if (isEntry) {
    if (!checkEntryFunctionSpecifiers(declaration)) return nullptr;
  } else {
    // On a function that is not the entry these specifiers are reported, but lowering continues.
    if (declaration->isNativeColor())
      reportAt(diag::frontend::SPECIFIER_ONLY_FOR_PIXEL_SHADER_ENTRY,
               declaration->getNativeColorLocation())
          .addString(getTokenKindName(TokenKind::KW_NATIVECOLOR))
          .emit();
    const QualifierRecord& multisample = declaration->getMultisample();
    if (multisample.code != MSAA_NONE)
      reportAt(diag::frontend::SPECIFIER_ONLY_FOR_PIXEL_SHADER_ENTRY, multisample.location)
          .addString(getTokenKindName(getMsaaQualifierTokenKind(multisample.code)))
          .emit();
  }

  InlineByteVector mangled;
  InlineVector<AstType*, 8> argumentTypes;
  if (arguments != nullptr) {
    const CallExpr* call = arguments->getCall();
    for (std::uint32_t i = 0; i < call->getArgumentCount(); ++i)
      argumentTypes.push_back(call->getArgumentType(i));
  }
  // The call's argument types take part in the name, and the name decides below whether a function
  // is new.
  declaration->getMangledName(mangled, arguments ? argumentTypes.data() : nullptr,
                              static_cast<std::uint32_t>(argumentTypes.size()));
  bool isNew = false;
  const char* name = module_->registerSymbolName(StringRef(mangled.data()), isNew);

  IrFunction* function = nullptr;
  if (isNew) {
    DiagnosticOverridesRef overrides = declaration->getDiagnosticOverrides();
    function = IrFunction::create(module_, StringRef(name), isEntry ? 0 : 1, overrides.get(),
                                  declaration->getLocation());
    // Registered before the signature and the body, because calls inside the body look up the
    // functions being lowered in the table.
    registerFunction(declaration, function);
    const bool signature = isEntry ? lowerEntryInterface(declaration, function)
                                   : createFunctionArguments(declaration, function, arguments);
    if (!signature) return nullptr;
  } else {
    // The entry function must introduce its symbol; finding it already present would mean it had
    // been lowered before.
    checkInternal(!isEntry);
    function = findFunction(declaration);
    // Blocks are created before the body is lowered, so their presence means the body is finished
    // or in progress, and it must not be generated again. A function without blocks keeps its
    // signature and goes on to receive its body.
    if (function->getFirstBlock() != nullptr) return function;
  }

  // A declaration without a body ends here with a signature and no blocks, which the finalizing
  // pass skips.
  if (declaration->isPrototype() || declaration->getBody() == nullptr) return function;
  checkInternal(function->getFirstBlock() == nullptr);
  function->createEntryAndExitBlocks();
  enterFunction(function, declaration->getBody()->getLocation());
  // Static globals are set up once, in the entry function, ahead of its first statement so that
  // the body sees their initial values.
  if (isEntry && !initializeStaticGlobals()) return nullptr;
  if (!lowerFunctionBody(declaration, function, isEntry)) return nullptr;
  leaveFunction();
  return function;
}

bool IrGenerator::lowerFunctionBody(FunctionDecl* declaration, IrFunction* function,
                                    bool isEntry) {
  (void)function;
  if (!isEntry && declaration->hasRegFormat()) {
    reportAt(diag::frontend::SPECIFIER_ONLY_FOR_SHADER_INPUTS_OUTPUTS,
             declaration->getRegFormatLocation())
        .addString(getTokenKindName(TokenKind::KW_REGFORMAT))
        .emit();
    return false;
  }
  if (!lowerFunctionStatements(declaration)) return false;
  // Fetched only after the statements, since lowering control flow can leave a different block
  // current than the one it started in.
  IrBasicBlock* block = currentBlock();
  IrInstruction* last = block->getLastInstruction();
  if (last != nullptr && last->isTerminator()) return true;
  const auto* body = cast<CompoundStmt>(declaration->getBody());
  const SourceLocation end = body->getRightBraceLocation();
  IrFunction* current = currentFunction();
  // Control can reach the closing brace, so the block needs an ending. A void function gets an
  // implicit return located at that brace.
  if (declaration->hasVoidType()) {
    emitReturn(current, nullptr, end);
  } else {
    // Running off the end of a function with a result stores no value here and simply goes to the
    // exit block. The successor edge is needed besides the branch, because the finalizing pass
    // derives predecessors from successor lists.
    block->addSuccessor(current->getExitBlock());
    IrBrInstruction::create(block, end);
  }
  return true;
}

}  // namespace vorna

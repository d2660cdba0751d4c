// Uniforms: their constant buffers, the buffer settings the pragmas recorded, and the
// texture-unit bindings of the samplers they hold.
#include "diagnostics/FrontEndCatalogue.h"
#include "frontend/AstType.h"
#include "frontend/BindingSemantics.h"
#include "frontend/Declaration.h"
#include "frontend/DeclarationAnnotation.h"
#include "frontend/Expression.h"
#include "ir/IrAnnotation.h"
#include "ir/IrContext.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "irgen/IrGenerator.h"
#include "preprocessor/IdentifierTable.h"
#include "source/SourceManager.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Pointers into read-write buffers of storage class 2 live in their own address space.
constexpr std::uint32_t UNIFORM_ADDRESS_SPACE = 1;
constexpr std::uint32_t READ_WRITE_ADDRESS_SPACE = 4;

}  // namespace

// An index without recorded settings yields default ones, so the queries below need no special
// case, and looking one up adds no entry to the map.
BufferSettings IrGenerator::getBufferSettings(std::int32_t index) const {
  auto found = bufferSettings_.find(index);
  return found != bufferSettings_.end() ? found->second : BufferSettings();
}

// Kinds 0 and 2 share storage class 2, the class that createUniform requires for the read-write
// address space.
std::uint32_t IrGenerator::getBufferStorageClass(std::int32_t index) const {
  switch (getBufferSettings(index).kind) {
  case 0: return 2;
  case 1: return 1;
  case 2: return 2;
  default: return 0;
  }
}

bool IrGenerator::isBufferReadWrite(std::int32_t index) const {
  // The setting is not a plain flag: only 2 counts as read-write, and a 1 does not.
  return getBufferSettings(index).readWrite == 2;
}

bool IrGenerator::isBufferStripped(std::int32_t index) const {
  return getBufferSettings(index).strip == 1;
}

// An explicit 1 or 2 decides. Any other value falls back on the access mode: read-only buffers
// have symbols and read-write ones do not.
bool IrGenerator::hasBufferSymbols(std::int32_t index) const {
  switch (getBufferSettings(index).symbols) {
  case 1: return true;
  case 2: return false;
  default: return !isBufferReadWrite(index);
  }
}

// Creates the constant in its buffer, adding the buffer if needed, and binds any samplers in its
// type. Returns null when that binding fails.
IrGlobalConstant* IrGenerator::createUniform(IrType* type, StringRef name, ValueDecl* declaration) {
  const SemanticAnnotation* annotation = getSemanticAnnotation(declaration);
  std::int32_t bufferIndex = IrConstantBuffer::DEFAULT_INDEX;
  const SemanticAnnotation* walkAnnotation = nullptr;
  std::uint32_t counter = 0;
  if (annotation != nullptr) {
    // The annotation serves one of two purposes. A BUFFER semantic picks the constant buffer; any
    // other leaves the uniform in the default buffer and supplies the starting index for the
    // sampler walk.
    if (annotation->getSemantic() == BindingSemantic::BUFFER) {
      bufferIndex = annotation->getIndex();
    } else {
      walkAnnotation = annotation;
      counter = annotation->getIndex();
    }
  }
  const std::uint32_t storageClass = getBufferStorageClass(bufferIndex);
  const bool readWrite = isBufferReadWrite(bufferIndex);
  // Both conditions are needed: a read-write buffer of storage class 1 still uses address space 1.
  const std::uint32_t addressSpace =
      storageClass == 2 && readWrite ? READ_WRITE_ADDRESS_SPACE : UNIFORM_ADDRESS_SPACE;
  // The first uniform with this index creates the buffer and fixes its settings; later ones join
  // it, and the settings passed at creation are not applied again.
  IrConstantBuffer* buffer = module_->findConstantBuffer(bufferIndex);
  if (buffer == nullptr)
    buffer = IrConstantBuffer::create(module_, bufferIndex, storageClass, readWrite ? 1 : 0,
                                      isBufferStripped(bufferIndex) ? 1 : 0,
                                      hasBufferSymbols(bufferIndex) ? 1 : 0);
  IrGlobalConstant* constant = IrGlobalConstant::create(
      buffer, IrPointerType::get(type, addressSpace, 0), name, declaration->getLocation());
  if (declaration->hasNoStrip()) NoStripAnnotation::create(constant, declaration->getNoStripLocation());
  // Created up front because the walk below needs a list to record into. It is removed again if no
  // record was added, as for a uniform without samplers.
  BindingListAnnotation* list = BindingListAnnotation::create(constant, BindingCategory::SAMPLER);
  if (declaration->getType()->containsKind(AstTypeKind::SAMPLER)) {
    BindingWalk walk{BindingCategory::SAMPLER, declaration->getLocation(),
                     declaration->hasRegFormat(), declaration->getRegFormatLocation(),
                     walkAnnotation, &counter, list};
    // The text buffer is a shared member, so earlier text has to go before the uniform's name is
    // put in. The walk also receives the length of that name.
    textBuffer_.clear();
    textBuffer_.append(name.begin(), name.end());
    if (!bindValueToSemantics(walk, static_cast<std::uint32_t>(textBuffer_.size()),
                              declaration->getType(), type))
      return nullptr;
  }
  if (list->getRecordCount() == 0) {
    // Detached first, so that the constant is not left holding a pointer to a destroyed
    // annotation.
    constant->detachAnnotation(list);
    destroyObject(list);
  }
  return constant;
}

// Binds the declaration to its constant before looking at the initializer, whose value is never
// lowered. An initializer is always reported: in the default buffer the function still returns
// true and the uniform stays usable, while in another buffer it returns false.
bool IrGenerator::bindUniformVariable(ValueDecl* declaration, IrType* type) {
  const IdentifierInfo* identifier = declaration->getName();
  const StringRef name =
      IrContext::getCurrent().internString(identifier != nullptr ? identifier->getName() : nullptr);
  IrGlobalConstant* constant = createUniform(type, name, declaration);
  if (constant == nullptr) return false;
  bindDeclarationValue(getDeclarationSlot(declaration), constant);
  const Expression* initializer = declaration->getInitializer();
  if (initializer == nullptr) return true;
  const bool defaultBuffer =
      constant->getBuffer()->getIndex() == IrConstantBuffer::DEFAULT_INDEX;
  DiagnosticEngine& engine = getDiagnostics();
  const SourceRange range = initializer->getSourceRange(
      *static_cast<SourceManager*>(engine.getSourceManager()), *engine.getTokenRangeResolver());
  DiagnosticBuilder builder = DiagnosticBuilder::startAt(
      engine, declaration->getEqualsLocation(),
      defaultBuffer ? diag::frontend::UNIFORM_DEFAULT_VALUES_NOT_SUPPORTED
                    : diag::frontend::BUFFER_UNIFORM_DEFAULT_VALUE);
  if (!range.isEmpty()) builder.addSourceRange(range);
  builder.addString(getProfileName());
  builder.emit();
  return defaultBuffer;
}

}  // namespace vorna

// The entry function's interface: its parameters, its result and the program's global
// variables become arguments, temporaries and uniforms; static initialisers run first.
#include "diagnostics/FrontEndCatalogue.h"
#include "frontend/AstContext.h"
#include "frontend/AstType.h"
#include "frontend/Declaration.h"
#include "frontend/DeclarationAnnotation.h"
#include "frontend/Expression.h"
#include "ir/IrAnnotation.h"
#include "ir/IrContext.h"
#include "ir/IrFunction.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "irgen/IrGenerator.h"
#include "preprocessor/IdentifierTable.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Turns global variables, entry parameters and the entry result into arguments, temporaries or
// uniforms, and copies static initialisers into place. lowerEntryInterface sorts each declaration
// by direction and storage class; the bind methods check it, register its name with the module and
// put the resulting value in its declaration slot. The create methods add the function argument
// and bind it to semantics. initializeStaticGlobals reads those slots, so it has to run after
// lowerEntryInterface has succeeded.
const char* nameOf(const Declaration* declaration) {
  const IdentifierInfo* name = declaration->getName();
  return name != nullptr ? name->getName() : nullptr;
}

}  // namespace

// Arguments are added in the order globals, parameters, result. The &= operator does not
// short-circuit, so a failure does not stop the later declarations from being checked and
// reported; the combined outcome is returned at the end.
bool IrGenerator::lowerEntryInterface(FunctionDecl* entry, IrFunction* function) {
  checkInternal(module_ != nullptr);
  bool result = true;
  Declaration* unit = inputs_.astContext->getTranslationUnit();
  for (Declaration* declaration : unit->getDeclContext()->getDecls(true))
    if (declaration->getKind() == DeclKind::VARIABLE ||
        declaration->getKind() == DeclKind::PARAMETER)
      result &= bindGlobalVariable(cast<ValueDecl>(declaration), function);

  for (Declaration* parameter : entry->getParameters()) {
    if (parameter->getKind() != DeclKind::PARAMETER) continue;
    auto* value = cast<ValueDecl>(parameter);
    switch (value->getDirectionCode()) {
    case DIRECTION_NONE:
    case DIRECTION_IN: result &= bindEntryInput(value, function); break;
    case DIRECTION_OUT: result &= bindEntryOutput(value, function, false); break;
    // An entry argument is either an input or an output, so inout is reported at its qualifier and
    // the loop goes on.
    case DIRECTION_INOUT:
      reportAt(diag::frontend::INOUT_ENTRY_ARGUMENT, value->getDirection().location).emit();
      result = false;
      break;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
    }
  }

  // Typedefs are stripped first, so an alias of void also counts as having no result.
  const AstType* returnType = entry->getType()->stripTypedefs();
  // The function declaration itself stands for the result: its name, annotation and slot are the
  // ones used for the output argument.
  if (!returnType->isVoid()) result &= bindEntryOutput(entry, function, false);
  return result;
}

// Direction is decided first, and only a global without one is sorted by storage class: varying
// becomes an input, static a module temporary, and the rest uniforms.
bool IrGenerator::bindGlobalVariable(ValueDecl* declaration, IrFunction* function) {
  switch (declaration->getDirectionCode()) {
  case DIRECTION_IN: return bindEntryInput(declaration, function);
  case DIRECTION_OUT: return bindEntryOutput(declaration, function, true);
  case DIRECTION_INOUT:
    reportAt(diag::frontend::INOUT_ENTRY_ARGUMENT, declaration->getDirection().location).emit();
    return false;
  case DIRECTION_NONE: break;
  default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  if (declaration->getStorageClassCode() == STORAGE_VARYING)
    return bindEntryInput(declaration, function);
  // Inputs and outputs have already left through the returns above, so a register format at this
  // point sits on a variable that cannot have one.
  if (declaration->hasRegFormat()) {
    reportAt(diag::frontend::SPECIFIER_ONLY_FOR_SHADER_INPUTS_OUTPUTS,
             declaration->getRegFormatLocation())
        .addString("__regformat")
        .emit();
    return false;
  }
  IrType* type = convertType(declaration->getType(), declaration->getLocation());
  if (type == nullptr) return false;
  const char* name = nameOf(declaration);
  bool isNew = false;
  // The name is registered for statics too, but only the non-static path below insists that it is
  // new.
  module_->registerSymbolName(StringRef(name != nullptr ? name : ""), isNew);
  if (declaration->getStorageClassCode() == STORAGE_STATIC) {
    // Only the storage is made here; its initial value is stored later by initializeStaticGlobals.
    IrTemp* temporary =
        IrTemp::create(module_, IrPointerType::get(type, 0, 0),
                       IrContext::getCurrent().internString(name), declaration->getLocation());
    bindDeclarationValue(getDeclarationSlot(declaration), temporary);
    return true;
  }
  if (!isNew) {
    reportAt(diag::frontend::PUBLIC_SYMBOL_NAME_NOT_UNIQUE, declaration->getLocation())
        .addString(name)
        .emit();
    return false;
  }
  return bindUniformVariable(declaration, type);
}

// Serves both entry parameters and globals that are inputs. A uniform parameter is also routed
// through here and leaves for bindUniformVariable once its name has been accepted.
bool IrGenerator::bindEntryInput(ValueDecl* declaration, IrFunction* function) {
  IrType* type = convertType(declaration->getType(), declaration->getLocation());
  if (type == nullptr) return false;
  const char* name = nameOf(declaration);
  // The name is registered with the module and starts the semantic binding, so an unnamed input
  // cannot go on. The report points at the function.
  if (name == nullptr) {
    reportAt(diag::frontend::UNNAMED_ENTRY_ARGUMENT, function->getLocation()).emit();
    return false;
  }
  bool isNew = false;
  // Registration comes before the uniform branch, so uniform parameters are held to the same
  // uniqueness rule as the other inputs.
  module_->registerSymbolName(StringRef(name), isNew);
  if (!isNew) {
    reportAt(diag::frontend::PUBLIC_SYMBOL_NAME_NOT_UNIQUE, declaration->getLocation())
        .addString(name)
        .emit();
    return false;
  }
  if (declaration->getStorageClassCode() == STORAGE_UNIFORM) {
    if (declaration->hasRegFormat()) {
      reportAt(diag::frontend::SPECIFIER_ONLY_FOR_SHADER_INPUTS_OUTPUTS,
               declaration->getRegFormatLocation())
          .addString("__regformat")
          .emit();
      return false;
    }
    return bindUniformVariable(declaration, type);
  }
  IrArgument* argument =
      createInputArgument(IrPointerType::get(type, 0, 0), name, function, declaration);
  // On failure the slot stays empty, and the false result keeps the caller from treating the
  // interface as complete.
  if (argument == nullptr) return false;
  bindDeclarationValue(getDeclarationSlot(declaration), argument);
  return true;
}

// The flag isGlobal applies the varying rule to globals only; parameters and the entry result pass
// false.
bool IrGenerator::bindEntryOutput(ValueDecl* declaration, IrFunction* function, bool isGlobal) {
  const char* name = nameOf(declaration);
  // Uniforms are read-only inputs to a shader, so this is rejected before a type is converted or a
  // name registered.
  if (declaration->getStorageClassCode() == STORAGE_UNIFORM) {
    reportAt(diag::frontend::UNIFORM_DECLARED_OUTPUT, declaration->getLocation())
        .addString(name != nullptr ? name : "")
        .emit();
    return false;
  }
  // In a fragment profile a global output must be declared varying; the report goes to the out
  // qualifier, not to the name.
  if (isGlobal && isFragmentProfile() && declaration->getStorageClassCode() != STORAGE_VARYING) {
    const SourceLocation qualifier = declaration->getDirection().location;
    reportAt(diag::frontend::OUT_ON_NON_VARYING, qualifier).emit();
    return false;
  }
  IrType* type = convertType(declaration->getType(), declaration->getLocation());
  if (type == nullptr) return false;
  if (name == nullptr) {
    reportAt(diag::frontend::UNNAMED_ENTRY_ARGUMENT, function->getLocation()).emit();
    return false;
  }
  bool isNew = false;
  module_->registerSymbolName(StringRef(name), isNew);
  if (!isNew) {
    reportAt(diag::frontend::PUBLIC_SYMBOL_NAME_NOT_UNIQUE, declaration->getLocation())
        .addString(name)
        .emit();
    return false;
  }
  IrArgument* argument =
      createOutputArgument(IrPointerType::get(type, 0, 0), name, function, declaration);
  if (argument == nullptr) return false;
  bindDeclarationValue(getDeclarationSlot(declaration), argument);
  return true;
}

IrArgument* IrGenerator::createInputArgument(IrType* pointerType, const char* name,
                                             IrFunction* function, ValueDecl* declaration) {
  // The message depends on the profile, because the same input is a varying in a fragment program
  // and an attribute otherwise. The report does not end the method, and the initialiser is not
  // lowered here.
  if (const Expression* initializer = declaration->getInitializer()) {
    reportAtExpression(isFragmentProfile() ? diag::frontend::VARYING_DEFAULT_VALUE
                                           : diag::frontend::VERTEX_ATTRIBUTE_DEFAULT_VALUE,
                       initializer)
        .emit();
  }
  const SemanticAnnotation* annotation = getSemanticAnnotation(declaration);
  // Numbering starts at the index of the semantic, or at 0 without one; a semantic with index 2
  // starts at 2. The walk gets the address of this local, so the pointer is valid only during the
  // call.
  std::uint32_t counter = annotation != nullptr ? annotation->getIndex() : 0;
  const BindingCategory category =
      isFragmentProfile() ? BindingCategory::VARYING : BindingCategory::ATTRIBUTE;
  // The argument must exist before binding, since the binding list is attached to it. If binding
  // fails, null is returned although the argument has already been added to the function.
  IrArgument* argument = function->addArgument(
      pointerType, IrContext::getCurrent().internString(name), ARGUMENT_IN,
      declaration->getLocation());
  BindingListAnnotation* list = BindingListAnnotation::create(argument, category);
  BindingWalk walk{category,   declaration->getLocation(), declaration->hasRegFormat() ,
                   declaration->getRegFormatLocation(), annotation, &counter, list};
  // The buffer is a member reused between declarations, so the previous name has to be cleared
  // out. The walk starts with this name and its length.
  textBuffer_.clear();
  textBuffer_.append(name, name + std::char_traits<char>::length(name));
  if (!bindValueToSemantics(walk, static_cast<std::uint32_t>(textBuffer_.size()),
                            declaration->getType(), cast<IrPointerType>(pointerType)->getPointee()))
    return nullptr;
  if (declaration->hasNoStrip()) NoStripAnnotation::create(argument, declaration->getNoStripLocation());
  return argument;
}

// Works like createInputArgument with the categories of the other side. Fragment results are
// FRAGMENT_OUTPUT, while outputs of other profiles are VARYING, the category that fragment inputs
// use.
IrArgument* IrGenerator::createOutputArgument(IrType* pointerType, const char* name,
                                              IrFunction* function, ValueDecl* declaration) {
  const SemanticAnnotation* annotation = getSemanticAnnotation(declaration);
  std::uint32_t counter = annotation != nullptr ? annotation->getIndex() : 0;
  const BindingCategory category =
      isFragmentProfile() ? BindingCategory::FRAGMENT_OUTPUT : BindingCategory::VARYING;
  IrArgument* argument = function->addArgument(
      pointerType, IrContext::getCurrent().internString(name), ARGUMENT_OUT,
      declaration->getLocation());
  BindingListAnnotation* list = BindingListAnnotation::create(argument, category);
  BindingWalk walk{category,   declaration->getLocation(), declaration->hasRegFormat(),
                   declaration->getRegFormatLocation(), annotation, &counter, list};
  textBuffer_.clear();
  textBuffer_.append(name, name + std::char_traits<char>::length(name));
  if (!bindValueToSemantics(walk, static_cast<std::uint32_t>(textBuffer_.size()),
                            declaration->getType(), cast<IrPointerType>(pointerType)->getPointee()))
    return nullptr;
  return argument;
}

// Lowers the initialisers in declaration order, so a static can build on the ones initialised
// before it. The first failure ends the loop.
bool IrGenerator::initializeStaticGlobals() {
  Declaration* unit = inputs_.astContext->getTranslationUnit();
  for (Declaration* declaration : unit->getDeclContext()->getDecls(true)) {
    // The same range of kinds that receives slots in buildGlobalSlots, which makes the cast to
    // ValueDecl below valid.
    if (declaration->getKind() < DeclKind::FUNCTION || declaration->getKind() > DeclKind::PARAMETER)
      continue;
    auto* value = cast<ValueDecl>(declaration);
    const Expression* initializer = value->getInitializer();
    if (initializer == nullptr || value->getStorageClassCode() != STORAGE_STATIC) continue;
    bool sideEffects = false;
    AccessPathRef source = lowerExpression(initializer, value->getType(), sideEffects);
    // A failed initialiser has been reported; the compile makes no module.
    if (!source) return false;
    // The slot holds the temporary made by bindGlobalVariable; an unbound one stops in
    // getDeclarationValue.
    AccessPathRef destination =
        makeAccessPath(getDeclarationValue(value), value->getLocation());
    LeafIterator from(*this);
    LeafIterator to(*this);
    from.begin(source);
    to.begin(destination);
    // Copies leaf by leaf with both iterators in step. The checks in the loop and after it
    // together require the same number of leaves on both sides.
    while (!from.isDone()) {
      checkInternal(!to.isDone());
      to.store(from.load());
      from.advance();
      to.advance();
    }
    checkInternal(to.isDone());
  }
  return true;
}

}  // namespace vorna

// Calls of functions of the program and of the standard library's declarations: every
// argument by address, out arguments behind swizzles or indices through temporaries.
#include "diagnostics/FrontEndCatalogue.h"
#include "frontend/AstType.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "irgen/IrGenerator.h"
#include "preprocessor/IdentifierTable.h"
#include "source/SourceManager.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// The type through which a callee reaches the argument: the pointer to the path's type
// (in the base's address space) or, without indices, the base's own type.
IrType* pathPointerType(const AccessPath& path) {
  // With an index present the path's type is the type of the part it reaches, so a pointer to it
  // has to be built. Without one the base's type is already what the callee needs, and wrapping it
  // would add a level of pointer.
  if (path.getIndexCount() == 0) return path.getBase()->getType();
  const auto* base = dyn_cast<IrPointerType>(path.getBase()->getType());
  checkInternal(base != nullptr);
  return IrPointerType::get(path.getType(), base->getAddressSpace(), base->getAliasing());
}

// These are the directions for which a change made by the callee has to reach the caller's
// variable.
bool isWrittenBack(std::uint32_t direction) {
  return direction == DIRECTION_OUT || direction == DIRECTION_INOUT;
}

// The front end keeps a prototype and the definition that follows it as two declarations,
// and calls keep naming the prototype: the definition of the same scope, name and
// parameter types is the function called.
FunctionDecl* findDefinition(FunctionDecl* prototype) {
  DeclContext* owner = prototype->getOwner();
  // A declaration that is no prototype, or that has no owner to search, is returned as it is.
  if (!prototype->isPrototype() || owner == nullptr) return prototype;
  for (Declaration* other : owner->getDecls(true)) {
    auto* function = dyn_cast<FunctionDecl>(other);
    if (function == nullptr || function == prototype || function->isPrototype() ||
        function->getBody() == nullptr || function->getName() != prototype->getName())
      continue;
    // Parameter types are compared because overloads share a name; the first match wins. If
    // nothing matches, the prototype is returned and lowerCall decides whether a call without a
    // body is allowed.
    if (function->hasSameParameterTypes(prototype->getFirstParameter())) return function;
  }
  return prototype;
}

}  // namespace

// Built-in and intrinsic functions go to their own methods. For the rest the callee is settled
// first, then the arguments are collected, the callee is lowered or reused, and the call is
// emitted between the copies into and out of the temporaries.
AccessPathRef IrGenerator::lowerCall(const CallExpr* call) {
  Declaration* callee = call->getCallee();
  checkInternal(callee != nullptr);
  switch (callee->getKind()) {
  case DeclKind::BUILTIN_MATH_FUNCTION:
    return lowerMathBuiltinCall(call);
  case DeclKind::BUILTIN_TEXTURE_FUNCTION:
    return lowerTextureBuiltinCall(call);
  case DeclKind::INTRINSIC_FUNCTION:
    return lowerIntrinsicCall(call);
  case DeclKind::FUNCTION:
    break;
  default:
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  FunctionDecl* function = findDefinition(cast<FunctionDecl>(callee));
  const SourceLocation location = call->getLocation();
  // A function without a body may be called only if it is declared in library text; for another
  // one the call is reported and fails.
  if ((function->isPrototype() || function->getBody() == nullptr) &&
      !inputs_.sourceManager->isInLibraryText(function->getLocation())) {
    const IdentifierInfo* name = function->getName();
    reportAt(diag::frontend::CALL_TO_PROTOTYPE_WITHOUT_BODY, location)
        .addString(name != nullptr ? name->getName() : "")
        .emit();
    return AccessPathRef();
  }
  // Tested before the arguments and the callee are lowered, since lowering a function from within
  // its own body would not come to an end.
  if (checkRecursion(function, location)) return AccessPathRef();

  CallArgumentVector arguments;
  if (!collectCallArguments(call, arguments, true)) return AccessPathRef();

  IrFunction* lowered = findReusableFunction(call);
  if (lowered == nullptr) {
    InlineVector<IrType*, 8> types;
    // The callee is lowered for the pointer types of this call's arguments, so address spaces and
    // aliasing of the bases become part of its signature.
    for (const CallArgument& argument : arguments) types.push_back(pathPointerType(*argument.path));
    CallArgumentList list(call, types.data(), static_cast<std::uint32_t>(types.size()));
    lowered = lowerFunction(function, false, &list);
    if (lowered == nullptr) return AccessPathRef();
  }
  checkInternal(lowered->getArgumentCount() == arguments.size());

  // Has to come before the call is created, because the copies are appended to the same block and
  // the callee reads the temporaries.
  copyArgumentsIn(lowered, arguments);
  IrCallInstruction* instruction = IrCallInstruction::create(currentBlock(), lowered, location);
  for (std::uint32_t i = 0; i < arguments.size(); ++i) {
    const CallArgument& argument = arguments[i];
    // The call already stands at the end of the block, so an address that needs a GETELEMPTR must
    // be inserted in front of it to be defined before its use.
    instruction->setOperand(i, argument.temporary != nullptr
                                   ? argument.temporary
                                   : argument.path->getAddressBefore(instruction));
  }
  copyArgumentsOut(lowered, arguments);

  if (function->hasVoidType()) return makeAccessPath(instruction, location);
  // The result is the last argument, or the last but one when an object follows it. With two
  // parameters, a result and an object there are four arguments, and the result is at position 2.
  std::uint32_t position = lowered->getArgumentCount() - 1;
  if (lowered->hasThisArgument()) --position;
  return makeAccessPath(instruction->getOperand(position), location);
}

// Fills the list in the order the lowered function expects: parameters, then the result if asked
// for, then the object of a method call. Temporaries are created last, once every path has been
// lowered.
bool IrGenerator::collectCallArguments(const CallExpr* call, CallArgumentVector& arguments,
                                       bool withResult) {
  const auto* callee = dyn_cast<FunctionLikeDecl>(call->getCallee());
  checkInternal(callee != nullptr);
  const SourceLocation location = call->getLocation();
  for (std::uint32_t i = 0;; ++i) {
    // The loop runs over the parameters and not over the call's arguments, so trailing arguments
    // that were left out are still passed, using the initializer of the parameter. A missing
    // initializer is an internal error.
    ParameterDecl* parameter = callee->getParameter(i);
    if (parameter == nullptr) break;
    const Expression* expression = nullptr;
    const AstType* type = nullptr;
    if (i < call->getArgumentCount()) {
      expression = call->getArgument(i);
      // An argument the call converts implicitly is passed as a value of the parameter's
      // type: the callee's argument has that type.
      type = expression->isImplicitlyConverted() ? parameter->getType() : call->getArgumentType(i);
    } else {
      expression = parameter->getInitializer();
      type = parameter->getType();
    }
    checkInternal(expression != nullptr);
    bool ignored = false;
    AccessPathRef path = lowerExpression(expression, type, ignored);
    if (!path) return false;
    CallArgument argument;
    argument.path = path;
    argument.direction = parameter->getDirectionCode();
    // When the store root is not the expression itself, the argument is reached through a swizzle
    // or an index and cannot simply be handed over by address. Keeping the expression marks the
    // entry as needing a temporary.
    if (isWrittenBack(argument.direction) && findStoreRoot(expression) != expression)
      argument.expression = expression;
    arguments.push_back(argument);
  }
  if (withResult && !callee->hasVoidType()) {
    AccessPathRef result = createTemporary(call->getType(), location);
    if (!result) return false;
    CallArgument argument;
    argument.path = result;
    argument.direction = DIRECTION_OUT;
    arguments.push_back(argument);
  }
  if (call->isMethodCallOnRecord()) {
    AccessPathRef object;
    if (const Expression* expression = call->getObject()) {
      bool ignored = false;
      object = lowerExpression(expression, nullptr, ignored);
      if (!object) return false;
    } else {
      // A method called without naming an object works on the caller's own object, which is the
      // last argument of the current function.
      IrFunction* current = currentFunction();
      checkInternal(current->hasThisArgument());
      object = makeAccessPath(current->getArgument(current->getArgumentCount() - 1), location);
    }
    CallArgument argument;
    argument.path = object;
    // The object is passed as inout, so the method can change it. No expression is recorded, so it
    // never gets a temporary and is passed by its own address.
    argument.direction = DIRECTION_INOUT;
    arguments.push_back(argument);
  }
  for (CallArgument& argument : arguments) {
    if (argument.expression == nullptr) continue;
    // The temporary has the type the callee would see for the path, but lies in address space 0,
    // whatever space the argument's base is in.
    IrType* type = pathPointerType(*argument.path)->withAddressSpace(0);
    argument.temporary = IrInstaInstruction::create(currentBlock(), type, location);
  }
  return true;
}

void IrGenerator::copyArgumentsIn(IrFunction* function, const CallArgumentVector& arguments) {
  for (std::uint32_t i = 0; i < arguments.size() && i < function->getArgumentCount(); ++i) {
    const CallArgument& argument = arguments[i];
    // An argument the callee does not read needs no copy in, and one without a temporary is passed
    // by its own address.
    if (argument.temporary == nullptr || !function->getArgument(i)->isIn()) continue;
    copyLeavesInto(argument.path, makeAccessPath(argument.temporary, function->getLocation()));
  }
}

void IrGenerator::copyArgumentsOut(IrFunction* function, const CallArgumentVector& arguments) {
  for (const CallArgument& argument : arguments) {
    // The direction need not be tested again: only arguments that are written back were given a
    // temporary.
    if (argument.temporary == nullptr) continue;
    const bool written =
        storeThroughChain(argument.path, makeAccessPath(argument.temporary, function->getLocation()),
                          argument.expression, findStoreRoot(argument.expression));
    checkInternal(written);
  }
}

}  // namespace vorna

// The table of lowered functions, the reuse and recursion checks of calls, and the
// argument lists of lowered functions.
#include "diagnostics/FrontEndCatalogue.h"
#include "frontend/AstContext.h"
#include "frontend/AstType.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "ir/IrFunction.h"
#include "ir/IrType.h"
#include "irgen/IrGenerator.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

// Keeps track of which declarations have been lowered to which IR functions. Functions are
// registered in functionTable_ with their parameter slots, and calls consult it to reuse an
// earlier lowering or to detect recursion through functionStack_. Reuse is refused when this type
// walk, which looks through typedefs, arrays and records, finds an open array or a sampler. The
// argument builder shows why: it can take such a parameter's IR type from the particular call.
bool containsUnsizedArrayOrSampler(const AstType* type) {
  // Records nest, so the walk keeps its own stack.
  InlineVector<const AstType*, 8> stack;
  stack.push_back(type);
  while (!stack.empty()) {
    const AstType* current = stack.back();
    stack.pop_back();
    checkInternal(current != nullptr);
    current = current->stripTypedefs();
    switch (current->getKind()) {
    case AstTypeKind::SCALAR:
    case AstTypeKind::VECTOR:
    case AstTypeKind::MATRIX:
    case AstTypeKind::SAMPLER_STATE:
    case AstTypeKind::TEXTURE:
    case AstTypeKind::FUNCTION_REFERENCE:
    case AstTypeKind::STRING:
      break;
    case AstTypeKind::OPEN_ARRAY:
    case AstTypeKind::SAMPLER:
      return true;
    // Only the element type matters, so an array of samplers counts as a sampler, at any nesting
    // depth.
    case AstTypeKind::ARRAY:
      stack.push_back(current->getElementType());
      break;
    case AstTypeKind::RECORD: {
      const Declaration* record = current->getDeclaration();
      checkInternal(record != nullptr && record->isRecord());
      // Members of other kinds, such as functions, do not add to the record's contents and are
      // passed over.
      for (Declaration* member : cast<RecordDecl>(record)->getMembers().getDecls(true))
        if (member->getKind() == DeclKind::MEMBER) stack.push_back(member->getType());
      break;
    }
    default:
      raiseFatalError(FATAL_INTERNAL_ERROR);
    }
  }
  return false;
}

void IrGenerator::registerFunction(FunctionDecl* declaration, IrFunction* function) {
  checkInternal(declaration != nullptr && function != nullptr);
  // The record exists before its slots, so that the table frees them on every path.
  functionTable_.push_back(FunctionRecord{function, declaration, nullptr});
  functionTable_.back().slots = buildParameterSlots(declaration);
}

// The declaration must already be registered; a miss is fatal here, whereas findReusableFunction
// answers null.
IrFunction* IrGenerator::findFunction(const Declaration* declaration) const {
  for (const FunctionRecord& record : functionTable_) {
    if (record.declaration != declaration) continue;
    checkInternal(record.function != nullptr);
    return record.function;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// The records hold plain slot pointers, so the arrays are released before the records go.
// Afterwards findFunction and checkRecursion can no longer resolve anything, so all lowering must
// be finished.
void IrGenerator::clearFunctionTable() {
  for (FunctionRecord& record : functionTable_) DeclarationSlotArray::release(record.slots);
  functionTable_.clear();
}

// Null tells the caller to lower the callee for this call. A hit may be a function whose body is
// still being lowered, since registration comes before the body; reuse therefore does not rule out
// recursion.
IrFunction* IrGenerator::findReusableFunction(const CallExpr* call) const {
  const auto* callee = dyn_cast<FunctionDecl>(call->getCallee());
  checkInternal(callee != nullptr);
  if (containsUnsizedArrayOrSampler(callee->getType())) return nullptr;
  for (Declaration* parameter : callee->getParameters())
    if (parameter->getKind() == DeclKind::PARAMETER &&
        containsUnsizedArrayOrSampler(parameter->getType()))
      return nullptr;
  for (const FunctionRecord& record : functionTable_)
    if (record.declaration == callee) return record.function;
  return nullptr;
}

// Returns true when the callee is already being lowered, after reporting it. The stack holds IR
// functions and the callee is a declaration, so the table translates between them. With main, a
// and b on the stack, a call from b to a matches the second entry, and the notes then name b, a
// and main.
bool IrGenerator::checkRecursion(const Declaration* callee, SourceLocation location) {
  for (IrFunction* function : functionStack_) {
    const FunctionRecord* found = nullptr;
    for (const FunctionRecord& record : functionTable_)
      if (record.function == function) {
        found = &record;
        break;
      }
    // Whatever is on the stack must have been registered before it was entered.
    checkInternal(found != nullptr && found->declaration != nullptr);
    if (found->declaration != callee) continue;
    reportAt(diag::frontend::RECURSION_NOT_SUPPORTED, location).addString(getProfileName()).emit();
    for (auto it = functionStack_.rbegin(); it != functionStack_.rend(); ++it)
      reportAt(diag::frontend::VIA_FUNCTION_CALL, (*it)->getLocation())
          .addString((*it)->getName())
          .setFlagUnless(false)
          .emit();
    return true;
  }
  return false;
}

// The order is fixed: declared parameters, then the result, then the record object. False means a
// type or an argument could not be created, and arguments added before that point stay on the
// function.
bool IrGenerator::createFunctionArguments(FunctionDecl* declaration, IrFunction* function,
                                          const CallArgumentList* arguments) {
  std::uint32_t position = 0;
  for (Declaration* parameter : declaration->getParameters()) {
    if (parameter->getKind() != DeclKind::PARAMETER) continue;
    // Counts parameters only, so that the index lines up with the call's arguments even if other
    // declarations stand in between.
    const std::uint32_t i = position++;
    IrType* pointer = nullptr;
    if (arguments != nullptr) {
      const CallExpr* call = arguments->getCall();
      // A matching argument supplies the real type: a parameter declared as an open float array
      // and called with a four-element array becomes a pointer to four elements. Parameters beyond
      // the call's arguments, or with differing types, use the declared type below. Resetting the
      // address space keeps the signature independent of where the caller's value lives.
      if (i < call->getArgumentCount() &&
          AstType::equalsAllowingOpenArray(call->getArgument(i)->getType(), parameter->getType()) &&
          arguments->getType(i) != nullptr)
        pointer = arguments->getType(i)->withAddressSpace(0);
    }
    if (pointer == nullptr) {
      IrType* type = convertType(parameter->getType(), parameter->getLocation());
      if (type == nullptr) return false;
      pointer = IrPointerType::get(type, 0, 0);
    }
    if (!createArgument(parameter, pointer, function)) return false;
  }

  // A result is returned through one more pointer argument, created for the function's own
  // declaration; a void function gets none.
  if (!declaration->hasVoidType()) {
    IrType* result = convertType(declaration->getType(), declaration->getLocation());
    if (result == nullptr) return false;
    checkInternal(!result->isPointer());
    if (!createArgument(declaration, IrPointerType::get(result, 0, 0), function)) return false;
  }

  // A member function receives its object as a pointer to the owning record. A problem with that
  // type is reported at the call when there is one.
  if (declaration->isRecordMember()) {
    Declaration* owner = declaration->getOwner()->getOwnerDecl();
    checkInternal(owner != nullptr && owner->isRecord());
    const SourceLocation location =
        arguments != nullptr ? arguments->getCall()->getLocation() : declaration->getLocation();
    AstType* ownerType = getAstContext().getTypeContext().getRecordType(owner);
    IrType* type = convertType(ownerType, location);
    if (type == nullptr) return false;
    function->addThisArgument(IrPointerType::get(type, 0, 0), location);
  }
  return true;
}

}  // namespace vorna

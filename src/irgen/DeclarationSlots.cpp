// Declaration slot arrays and the storage IR generation makes for declarations.
#include "irgen/DeclarationSlots.h"

#include "diagnostics/FrontEndCatalogue.h"
#include "frontend/Declaration.h"
#include "frontend/DeclarationAnnotation.h"
#include "ir/IrContext.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "irgen/IrGenerator.h"
#include "preprocessor/IdentifierTable.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Gives declarations a slot for the IR value made for them, and creates the arguments and local
// storage that fill such slots. The build functions count the slots, allocate one array and link
// each declaration to its slot in a second walk, which must visit the same declarations as the
// first. The generator then follows a declaration's link to bind a value or read it back, and
// reading requires an earlier binding. The links point into the array, so it must stay alive as
// long as they are followed.
constexpr std::uint32_t HEADER_WORDS = 2;

struct SlotHeader {
  std::uint32_t elementSize;
  std::uint32_t count;
};

// The header ends where the first slot begins, so one step back reaches it. This holds only for
// pointers that came from create.
SlotHeader* headerOf(const DeclarationSlotArray* array) {
  return reinterpret_cast<SlotHeader*>(const_cast<DeclarationSlotArray*>(array)) - 1;
}

// Relies on the order of DeclKind: a new kind placed between FUNCTION and PARAMETER would get a
// slot and be cast to ValueDecl.
bool isValueKind(DeclKind kind) { return kind >= DeclKind::FUNCTION && kind <= DeclKind::PARAMETER; }

// Members that take a global slot: member functions, also of nested records.
std::uint32_t countMemberSlots(const DeclContext& members) {
  std::uint32_t count = 0;
  // A work stack of member chains keeps nesting depth off the call stack.
  InlineVector<Declaration*, 8> stack;
  // Each stack entry is the head of what is left of one member chain, so the stack grows with
  // nesting depth, not with the number of members.
  stack.push_back(members.getFirstDecl(true));
  while (!stack.empty()) {
    Declaration* member = stack.back();
    stack.pop_back();
    // The end of a chain and an empty record both push null, which is dropped here.
    if (member == nullptr) continue;
    stack.push_back(member->getNextDecl(true));
    // Data members take no slot, so the range of kinds is narrower than in isValueKind.
    if (member->isRecord())
      stack.push_back(cast<RecordDecl>(member)->getMembers().getFirstDecl(true));
    else if (member->getKind() >= DeclKind::FUNCTION &&
             member->getKind() <= DeclKind::INTRINSIC_FUNCTION)
      ++count;
  }
  return count;
}

// Must select the same members as countMemberSlots: one more would run into the bounds check of
// getSlot, one fewer would leave slots unlinked. The reference parameter next carries the
// numbering on from one record to the next.
void assignMemberSlots(const DeclContext& members, DeclarationSlotArray* array,
                       std::uint32_t& next) {
  InlineVector<Declaration*, 8> stack;
  stack.push_back(members.getFirstDecl(true));
  while (!stack.empty()) {
    Declaration* member = stack.back();
    stack.pop_back();
    if (member == nullptr) continue;
    // The nested record is walked at its position, before the members after it.
    stack.push_back(member->getNextDecl(true));
    if (member->isRecord()) {
      stack.push_back(cast<RecordDecl>(member)->getMembers().getFirstDecl(true));
    } else if (member->getKind() >= DeclKind::FUNCTION &&
               member->getKind() <= DeclKind::INTRINSIC_FUNCTION) {
      // The link is the address of the slot itself, so values bound later are seen without another
      // lookup.
      cast<ValueDecl>(member)->setIrSlotLink(array->getSlot(next++));
    }
  }
}

}  // namespace

// The count is widened before the multiplication, so the size is computed in size_t and not in 32
// bits.
DeclarationSlotArray* DeclarationSlotArray::create(std::uint32_t count) {
  auto* header = static_cast<SlotHeader*>(
      allocate(sizeof(SlotHeader) + static_cast<std::size_t>(count) * sizeof(IrValue*)));
  header->elementSize = 4;
  header->count = count;
  auto* slots = reinterpret_cast<IrValue**>(header + 1);
  for (std::uint32_t i = 0; i < count; ++i) slots[i] = nullptr;
  static_assert(sizeof(SlotHeader) == HEADER_WORDS * 4);
  // Callers receive the address of the first slot, not of the allocation; release and getCount
  // step back to the header.
  return reinterpret_cast<DeclarationSlotArray*>(slots);
}

void DeclarationSlotArray::release(DeclarationSlotArray* array) {
  // The allocation starts at the header, so that is the address to free.
  if (array != nullptr) freeMemory(headerOf(array));
}

std::uint32_t DeclarationSlotArray::getCount() const { return headerOf(this)->count; }

IrValue** DeclarationSlotArray::getSlot(std::uint32_t index) {
  checkInternal(index < getCount());
  return reinterpret_cast<IrValue**>(this) + index;
}

// Links value declarations and the member functions of records in source order. A variable, a
// struct with two methods and then a function give a count of 4: the variable gets slot 0, the
// methods 1 and 2, the function 3.
DeclarationSlotArray* buildGlobalSlots(Declaration* translationUnit) {
  checkInternal(translationUnit != nullptr);
  const DeclContext* context = translationUnit->getDeclContext();
  checkInternal(context != nullptr);
  std::uint32_t count = 0;
  for (Declaration* declaration : context->getDecls(true)) {
    if (isValueKind(declaration->getKind())) ++count;
    else if (declaration->isRecord())
      count += countMemberSlots(cast<RecordDecl>(declaration)->getMembers());
  }
  DeclarationSlotArray* array = DeclarationSlotArray::create(count);
  std::uint32_t next = 0;
  for (Declaration* declaration : context->getDecls(true)) {
    if (isValueKind(declaration->getKind()))
      cast<ValueDecl>(declaration)->setIrSlotLink(array->getSlot(next++));
    else if (declaration->isRecord())
      assignMemberSlots(cast<RecordDecl>(declaration)->getMembers(), array, next);
  }
  return array;
}

// Numbers the function's own context from 0 in an array separate from the global one, with the
// same two walks as buildGlobalSlots.
DeclarationSlotArray* buildParameterSlots(Declaration* function) {
  checkInternal(function != nullptr);
  const DeclContext* context = function->getDeclContext();
  checkInternal(context != nullptr);
  // Records declared in the body hold methods, which need slots of their own.
  std::uint32_t count = 0;
  for (Declaration* declaration : context->getDecls(true)) {
    if (isValueKind(declaration->getKind())) ++count;
    else if (declaration->isRecord())
      count += countMemberSlots(cast<RecordDecl>(declaration)->getMembers());
  }
  DeclarationSlotArray* array = DeclarationSlotArray::create(count);
  std::uint32_t next = 0;
  for (Declaration* declaration : context->getDecls(true)) {
    if (isValueKind(declaration->getKind()))
      cast<ValueDecl>(declaration)->setIrSlotLink(array->getSlot(next++));
    else if (declaration->isRecord())
      assignMemberSlots(cast<RecordDecl>(declaration)->getMembers(), array, next);
  }
  return array;
}

// ---- The generator's side ---------------------------------------------------------------

IrValue** IrGenerator::getDeclarationSlot(const Declaration* declaration) const {
  checkInternal(declaration != nullptr);
  const auto* value = dyn_cast<ValueDecl>(declaration);
  // A null link means that no slot array was built over this declaration, so the build functions
  // have to run before any lookup.
  checkInternal(value != nullptr && value->getIrSlotLink() != nullptr);
  return static_cast<IrValue**>(value->getIrSlotLink());
}

// Null is refused because a null slot stands for "not bound yet" in getDeclarationValue. Binding
// again simply replaces the earlier value.
void IrGenerator::bindDeclarationValue(IrValue** slot, IrValue* value) {
  checkInternal(slot != nullptr && value != nullptr);
  *slot = value;
}

// Fetches the bound value and stops on an empty slot, so an argument, variable or global must be
// bound before code that uses it is lowered.
IrValue* IrGenerator::getDeclarationValue(const Declaration* declaration) const {
  IrValue* value = *getDeclarationSlot(declaration);
  checkInternal(value != nullptr);
  return value;
}

bool IrGenerator::createArgument(Declaration* declaration, IrType* pointerType,
                                 IrFunction* function) {
  checkInternal(declaration != nullptr && function != nullptr && pointerType != nullptr &&
                pointerType->isPointer());
  // Only parameters carry a direction that is looked at here; another declaration, such as a
  // function standing for its result, becomes an output.
  std::uint32_t flags = ARGUMENT_OUT;
  if (declaration->getKind() == DeclKind::PARAMETER) {
    switch (cast<ValueDecl>(declaration)->getDirectionCode()) {
    case DIRECTION_NONE:
    // A parameter without a qualifier counts as an input.
    case DIRECTION_IN: flags = ARGUMENT_IN; break;
    case DIRECTION_OUT: flags = ARGUMENT_OUT; break;
    case DIRECTION_INOUT: flags = ARGUMENT_IN | ARGUMENT_OUT; break;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
    }
  }
  const IdentifierInfo* name = declaration->getName();
  StringRef interned = IrContext::getCurrent().internString(name ? name->getName() : nullptr);
  IrArgument* argument =
      function->addArgument(pointerType, interned, flags, declaration->getLocation());
  bindDeclarationValue(getDeclarationSlot(declaration), argument);
  return true;
}

// The type and the register format are checked before anything is emitted, so a false result
// leaves no storage behind and the slot unbound.
bool IrGenerator::createLocalVariable(ValueDecl* declaration, IrBasicBlock* block) {
  checkInternal(declaration != nullptr && block != nullptr);
  IrType* type = convertType(declaration->getType(), declaration->getLocation());
  if (type == nullptr) return false;
  if (declaration->hasRegFormat()) {
    reportAt(diag::frontend::SPECIFIER_ONLY_FOR_SHADER_INPUTS_OUTPUTS,
             declaration->getRegFormatLocation())
        .addString("__regformat")
        .emit();
    return false;
  }
  // The slot receives a pointer to the storage, not the variable's value, so reads and writes go
  // through memory.
  IrInstaInstruction* storage = IrInstaInstruction::create(
      block, IrPointerType::get(type, 0, 0), declaration->getLocation());
  const IdentifierInfo* name = declaration->getName();
  if (name != nullptr) storage->setName(name->getNameRef());
  bindDeclarationValue(getDeclarationSlot(declaration), storage);
  return true;
}

// Null covers three cases alike: no declaration, no annotation, and an annotation that is not a
// semantic. Callers need only one test.
const SemanticAnnotation* IrGenerator::getSemanticAnnotation(const Declaration* declaration) {
  if (declaration == nullptr) return nullptr;
  const DeclarationAnnotation* annotation = nullptr;
  if (const auto* value = dyn_cast<ValueDecl>(declaration)) annotation = value->getAnnotation();
  else if (const auto* member = dyn_cast<MemberDecl>(declaration))
    annotation = member->getAnnotation();
  if (annotation == nullptr) return nullptr;
  return dyn_cast<SemanticAnnotation>(annotation);
}

}  // namespace vorna

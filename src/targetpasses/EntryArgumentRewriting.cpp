// Rewrites of the entry function's arguments: splitting, local copies, retyping, clamping.
#include "targetpasses/EntryArgumentRewriting.h"

#include <cstring>

#include "ir/AggregateAddressing.h"
#include "ir/CfgEditing.h"
#include "ir/IrAnnotation.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "support/Casting.h"
#include "support/Containers.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "support/NumericConstants.h"

namespace vorna {

namespace {

IrValue* makePathConstant(std::uint32_t value) {
  IntegerConstant index;
  index.initUnsigned(32, value);
  return IrIntVectorConstant::getSplat(index, 1);
}

IrPointerType* pointerTo(IrType* pointee) { return IrPointerType::get(pointee, 0, 0); }

IrPointerType* getPointerType(const IrValue* value) {
  auto* pointer = dyn_cast<IrPointerType>(value->getType());
  checkInternal(pointer != nullptr);
  return pointer;
}

// Scalars pass as one-component vectors; a struct or array pointee fails the check.
IrVectorType* getVectorPointee(const IrArgument* argument) {
  auto* vector = dyn_cast<IrVectorType>(getPointerType(argument)->getPointee());
  checkInternal(vector != nullptr);
  return vector;
}

BindingListAnnotation* getBindingList(const IrValue* value) {
  IrAnnotation* annotation = value->findAnnotation(IrAnnotationKind::BINDING_LIST);
  checkInternal(annotation != nullptr);
  return cast<BindingListAnnotation>(annotation);
}

// Entry copies go before the first instruction of the block that the entry block leads to.
IrInstruction* getEntryCopyPosition(IrFunction* function) {
  IrBasicBlock* entry = function->getEntryBlock();
  checkInternal(entry != nullptr && entry->getSuccessorCount() != 0);
  // PHIs stay at the head of their block.
  IrInstruction* position = entry->getSuccessor(0)->firstAfterPhis();
  checkInternal(position != nullptr);
  return position;
}

// In such a function no body block lies between entry and exit to hold the copies.
bool entryLeadsToExit(const IrFunction* function) {
  IrBasicBlock* entry = function->getEntryBlock();
  checkInternal(entry != nullptr && entry->getSuccessorCount() != 0);
  return entry->getSuccessor(0) == function->getExitBlock();
}

// The last instruction of each distinct predecessor of the exit block that does not end in
// a KILL: exit copies go before them.
void collectExitCopyPositions(IrFunction* function, bool skipEntry,
                              InlineVector<IrInstruction*, 8>& positions) {
  // The predecessor list may name a block more than once, for instance when both ways of a branch
  // lead to the exit. The ids seen so far keep such a block from getting its copies twice.
  IrBasicBlock* exit = function->getExitBlock();
  InlineVector<std::uint32_t, 8> seen;
  for (IrBasicBlock* predecessor : exit->getPredecessors()) {
    bool repeated = false;
    for (std::uint32_t id : seen) repeated = repeated || id == predecessor->getId();
    if (repeated) continue;
    seen.push_back(predecessor->getId());
    // Set by retypeArgument, whose local is created after the entry block and so does not exist on
    // a direct edge from entry to exit.
    if (skipEntry && predecessor == function->getEntryBlock()) continue;
    IrInstruction* last = predecessor->getLastInstruction();
    checkInternal(last != nullptr);
    if (last->isKillInstruction()) continue;
    positions.push_back(last);
  }
}

IrInstruction* createLoad(IrInstruction* position, IrType* type, IrValue* address,
                          SourceLocation location) {
  IrInstruction* load = IrLdInstruction::createBefore(position, type, location);
  load->setOperand(0, address);
  return load;
}

void createStore(IrInstruction* position, IrValue* value, IrValue* address,
                 SourceLocation location) {
  IrInstruction* store = IrStInstruction::createBefore(position, location);
  store->setOperand(0, value);
  store->setOperand(1, address);
}

IrInstruction* createConversion(IrInstruction* position, IrType* type, IrValue* value,
                                SourceLocation location) {
  IrInstruction* conversion = IrConvInstruction::createBefore(position, type, location);
  conversion->setOperand(0, value);
  return conversion;
}

// The address of the element at the path inside `base`, whose pointee is `leafType` there.
IrInstruction* createPathAddress(IrInstruction* position, IrValue* base,
                                 const ArgumentIndexPath& path, IrType* leafType,
                                 SourceLocation location) {
  // The base takes operand 0, so a path {0, 2, 1} fills operands 1 to 3.
  auto count = static_cast<std::uint32_t>(path.size());
  IrInstruction* address =
      IrGetElemPtrInstruction::createBefore(position, pointerTo(leafType), count, location);
  address->setOperand(0, base);
  for (std::uint32_t k = 0; k < count; ++k) address->setOperand(k + 1, path[k]);
  return address;
}

// The name of an array leaf: the aggregate's name and the members and elements on the path.
void appendLeafPathName(IrArgument* aggregate, const ArgumentIndexPath& path, String& name) {
  if (aggregate->hasName()) name.append(aggregate->getName());
  IrType* type = getPointerType(aggregate)->getPointee();
  // Step 0 only passes the pointer and adds nothing to the name. For an aggregate `a` whose second
  // member `m` is an array, the path {0, 1, 3} gives "a.m[3]". A member without a name leaves just
  // the dot.
  for (std::size_t k = 1; k < path.size(); ++k) {
    std::uint32_t position = getConstantIndexValue(path[k]);
    if (auto* structType = dyn_cast<IrStructType>(type)) {
      name.push_back('.');
      const char* member = structType->getMemberName(position);
      if (member != nullptr) name.append(member);
    } else {
      checkInternal(type->isArray());
      name.push_back('[');
      // The digits come out lowest first and are appended in reverse: 27 is stored as 7, 2 and
      // written as 27. The do loop gives zero its one digit, and the buffer holds the ten digits
      // that a 32-bit value can need.
      char digits[12];
      std::uint32_t length = 0;
      std::uint32_t rest = position;
      do {
        digits[length++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
      } while (rest != 0);
      while (length != 0) name.push_back(digits[--length]);
      name.push_back(']');
    }
    type = type->getElementType(position);
  }
}

bool isScalarOrVectorArray(const IrType* type) {
  const auto* array = dyn_cast<IrArrayType>(type);
  return array != nullptr && array->getElement()->isVector();
}

// Whether the pointer is written through: a store into it or into an address derived from
// it, or a call that hands it to an out parameter.
bool isWrittenThrough(IrValue* pointer) {
  // Stores are found through derived addresses as well, since collectPointerUsers gathers the
  // users; calls need the closer look below.
  IrValueList users;
  collectPointerUsers(pointer, users, false);
  for (IrValue* user : users) {
    if (user->isStInstruction()) return true;
    auto* call = dyn_cast<IrCallInstruction>(user);
    IrFunction* callee = call != nullptr ? call->getCallee() : nullptr;
    if (callee == nullptr) continue;
    for (std::uint32_t i = 0; i < call->getOperandCount(); ++i) {
      IrValue* operand = call->getOperand(i);
      if (operand == nullptr || !operand->getType()->isPointer()) continue;
      // A call may also pass pointers to other objects, so an operand counts only when its root is
      // this pointer and the callee has an argument at that position.
      if (getPointerRoot(operand) != pointer || i >= callee->getArgumentCount()) continue;
      if (callee->getArgument(i)->isOut()) return true;
    }
  }
  return false;
}

bool hasStoreUser(IrValue* pointer) {
  IrValueList users;
  collectPointerUsers(pointer, users, false);
  for (IrValue* user : users)
    if (user->isStInstruction()) return true;
  return false;
}

}  // namespace

// The order matters. The leaf arguments are made while the aggregate still has its uses, because
// createLeafArguments asks it whether it is used and which leaves are stored to. Only then do the
// uses move to the local, which leaves the aggregate free to be removed and destroyed.
void splitAggregateArgument(IrFunction* function, IrArgument* argument) {
  IrType* pointee = getPointerType(argument)->getPointee();
  if (pointee->isVoid()) return;
  BindingListAnnotation* list = getBindingList(argument);
  checkInternal(list->getCategory() != BindingCategory::SAMPLER);
  IrInstruction* local = IrInstaInstruction::createBefore(getEntryCopyPosition(function),
                                                          argument->getType(),
                                                          argument->getLocation());
  // Passed by reference through the recursion, so each leaf starts at the record where the one
  // before it stopped.
  AnnotationRecord* cursor = list->getFirstRecord();
  ArgumentIndexPath path;
  createLeafArguments(function, argument, argument->getType(), cursor, path, local,
                      argument->getNext());
  argument->replaceAllUsesWith(local);
  function->removeArgument(argument);
  destroyObject(static_cast<IrValue*>(argument));
}

// Walks the type depth first in member order, which has to match the order of the binding records.
// A struct of a vector and an array of two vectors gives the paths {0, 0}, {0, 1, 0} and {0, 1,
// 1}, unless the array is kept whole as one leaf. The outermost call gets the pointer type and an
// empty path, and so adds the leading 0.
void createLeafArguments(IrFunction* function, IrArgument* aggregate, IrType* type,
                         AnnotationRecord*& cursor, ArgumentIndexPath& path, IrInstruction* local,
                         IrArgument* insertBefore) {
  auto* record = cursor != nullptr ? dyn_cast<ProgramBinding>(cursor) : nullptr;
  checkInternal(record != nullptr);
  // An array of scalars or vectors stays one argument when its record is a flagged attribute; any
  // other array is split into its elements.
  const bool arrayLeaf =
      isScalarOrVectorArray(type) && record->getFlag() != 0 && record->isAttribute();
  if (type->isComposite() && !arrayLeaf) {
    for (std::uint32_t i = 0; i < type->getElementCount(); ++i) {
      path.push_back(makePathConstant(i));
      createLeafArguments(function, aggregate, type->getElementType(i), cursor, path, local,
                          insertBefore);
      // Siblings share the path, so every step is taken back before the next member is visited.
      path.pop_back();
    }
    return;
  }

  String name;
  // The record found here names a single binding, so an array leaf is named after its path
  // instead.
  if (arrayLeaf)
    appendLeafPathName(aggregate, path, name);
  else
    name.append(record->getName().data(), record->getName().size());
  IrArgument* leaf = function->addArgument(pointerTo(type), StringRef(name.data(), name.size()),
                                           aggregate->getFlags(), aggregate->getLocation());
  // Each leaf goes before the same fixed argument, so the leaves keep the order in which they are
  // made.
  if (insertBefore != nullptr) function->moveArgumentBefore(leaf, insertBefore);
  // The leaf inherits the mark, which would otherwise be lost when the aggregate is destroyed.
  if (auto* noStrip = aggregate->findAnnotation(IrAnnotationKind::NO_STRIP))
    NoStripAnnotation::create(leaf, cast<NoStripAnnotation>(noStrip)->getLocation());

  // The leaf takes a clone of each record it covers, and the cursor ends on the first record of
  // the next leaf.
  BindingListAnnotation* leafList = BindingListAnnotation::create(leaf, record->getCategory());
  for (std::uint32_t n = getLeafCount(type); n != 0; --n) {
    checkInternal(cursor != nullptr);
    cursor->clone(leafList);
    cursor = cursor->getNext();
  }

  // An unused aggregate still gets its leaves and their bindings, but no copies.
  if (!aggregate->hasUses()) return;
  const SourceLocation location = aggregate->getLocation();
  if (aggregate->isIn()) {
    const std::uint32_t elements = arrayLeaf ? type->getElementCount() : 1;
    IrType* elementType = arrayLeaf ? cast<IrArrayType>(type)->getElement() : type;
    // A leaf that is not a kept array makes one pass and copies its value whole.
    for (std::uint32_t j = 0; j < elements; ++j) {
      // Read anew in each pass, so the copies stand directly after the local and ahead of the
      // body's accesses. Later copies land before earlier ones, which is harmless because each
      // writes a different element.
      IrInstruction* position = local->getNext();
      checkInternal(position != nullptr);
      IrValue* source = leaf;
      if (arrayLeaf) {
        // Element j of the leaf goes to the same element of the local: with the path {0, 1}, the
        // load reads {0, j} of the leaf and the store writes {0, 1, j}.
        IrInstruction* element =
            IrGetElemPtrInstruction::createBefore(position, pointerTo(elementType), 2, location);
        element->setOperand(0, leaf);
        element->setOperand(1, makePathConstant(0));
        element->setOperand(2, makePathConstant(j));
        source = element;
        path.push_back(makePathConstant(j));
      }
      IrInstruction* target = createPathAddress(position, local, path, elementType, location);
      IrInstruction* value = createLoad(position, elementType, source, location);
      createStore(position, value, target, location);
      if (arrayLeaf) path.pop_back();
    }
  }
  if (aggregate->isOut()) {
    // Arrays are kept whole only for inputs; the exit copy below handles a single value.
    checkInternal(!arrayLeaf);
    // Without this test, an output that the program does not write would receive the unset
    // contents of the local.
    if (!isLeafWritten(aggregate, path)) return;
    InlineVector<IrInstruction*, 8> positions;
    collectExitCopyPositions(function, false, positions);
    for (IrInstruction* position : positions) {
      IrInstruction* address = createPathAddress(position, local, path, type, location);
      IrInstruction* value = createLoad(position, type, address, location);
      createStore(position, value, leaf, location);
    }
  }
}

// Looks at the aggregate's own users, so it must run before splitAggregateArgument moves them to
// the local. A store is compared only when its address has as many steps as the path. A store to
// {0, 2} matches the leaf {0, 2} but not {0, 1}, while {0, i} with a run-time i matches both.
bool isLeafWritten(IrArgument* aggregate, const ArgumentIndexPath& path) {
  IrValueList users;
  collectPointerUsers(aggregate, users, false);
  for (IrValue* user : users) {
    if (!user->isStInstruction()) continue;
    IrValueList indices;
    getAddressIndexList(cast<IrInstruction>(user)->getOperand(1), indices);
    if (indices.size() != path.size()) continue;
    if (path.empty()) return true;
    bool matches = true;
    // The comparison ends at the first constant that differs, so a run-time index further down no
    // longer matters.
    for (std::size_t k = 0; k < path.size() && matches; ++k) {
      const auto* index = dyn_cast<IrIntVectorConstant>(indices[k]);
      const auto* step = dyn_cast<IrIntVectorConstant>(path[k]);
      // An index computed at run time may select the leaf.
      if (index == nullptr || step == nullptr) return true;
      matches = index->getComponent(0)->value == step->getComponent(0)->value;
    }
    if (matches) return true;
  }
  return false;
}

// An argument that is only read is left alone and needs no copy.
void copyWrittenInput(IrArgument* argument) {
  checkInternal(argument->isIn() && !argument->isOut());
  if (!isWrittenThrough(argument)) return;
  IrFunction* function = argument->getFunction();
  IrInstruction* position = getEntryCopyPosition(function);
  IrInstruction* local =
      IrInstaInstruction::createBefore(position, argument->getType(), argument->getLocation());
  // Must come before the copy: the copy reads the argument, and replacing the uses afterwards
  // would turn that read into one of the local itself.
  argument->replaceAllUsesWith(local);
  copyAggregateElementwise(local, argument, position, argument->getLocation());
}

// Compares each component with zero and selects 1 or 0, so loaded components 5 and 0 become 1 and
// 0. Operands 0 and 1 are compared; 2 and 3 are the results for unequal and equal.
IrCmovInstruction* convertToBool(IrVectorType* boolType, IrValue* loaded, IrInstruction* position,
                                 SourceLocation location) {
  IrCmovInstruction* cmov =
      IrCmovInstruction::createBefore(position, boolType, IrCompareCondition::NE, location);
  cmov->setOperand(0, loaded);
  cmov->setOperand(1, IrVectorConstant::getSpecialOfType(loaded->getType(), SpecialConstant::ZERO));
  cmov->setOperand(2, IrVectorConstant::getOfTypeFromInt(boolType, 1));
  cmov->setOperand(3, IrVectorConstant::getOfTypeFromInt(boolType, 0));
  return cmov;
}

// The body keeps working on a local of the old type, and only the copies deal with the new one. A
// float2 input retyped to four components is loaded as float4 on entry and converted to float2 for
// the local; an output takes the opposite way before the exit.
void retypeArgument(IrArgument* argument, IrScalarKind kind, std::uint32_t count) {
  IrVectorType* oldType = getVectorPointee(argument);
  // The format may add components but not drop any that the program uses.
  checkInternal(count >= oldType->getComponentCount());
  if (oldType->getScalarKind() == kind && oldType->getComponentCount() == count) return;
  IrFunction* function = argument->getFunction();
  // The argument then keeps its old type as well, since there is no place for a local and its
  // copies.
  if (entryLeadsToExit(function)) return;

  // Saved before setType, because the local needs the old pointer type.
  IrType* oldPointer = argument->getType();
  IrVectorType* newType = IrVectorType::get(kind, count);
  argument->setType(pointerTo(newType));
  if (!argument->hasUses()) return;

  const SourceLocation location = argument->getLocation();
  IrInstruction* position = getEntryCopyPosition(function);
  IrInstruction* local = IrInstaInstruction::createBefore(position, oldPointer, location);
  // Done before the copies are created, so that their loads and stores keep addressing the
  // argument.
  argument->replaceAllUsesWith(local);

  if (argument->isIn()) {
    IrInstruction* loaded = createLoad(position, newType, argument, location);
    // A bool is made by a test against zero, so that any nonzero value gives 1; other kinds take
    // an ordinary CONV.
    IrInstruction* converted =
        oldType->getScalarKind() == IrScalarKind::BOOL
            ? static_cast<IrInstruction*>(convertToBool(oldType, loaded, position, location))
            : createConversion(position, oldType, loaded, location);
    createStore(position, converted, local, location);
  }
  if (argument->isOut()) {
    // An argument that is both in and out passes through both branches and shares the one local.
    InlineVector<IrInstruction*, 8> positions;
    collectExitCopyPositions(function, true, positions);
    for (IrInstruction* exitPosition : positions) {
      IrInstruction* value = createLoad(exitPosition, oldType, local, location);
      IrInstruction* converted = createConversion(exitPosition, newType, value, location);
      createStore(exitPosition, converted, argument, location);
    }
  }
}

void clampOutputArgument(IrArgument* argument, double low, double high) {
  IrVectorType* type = getVectorPointee(argument);
  // An output without a store is left alone, so the clamp does not read a value that was not
  // written.
  if (!hasStoreUser(argument)) return;
  Vector<IrBasicBlock*> created;
  insertPreExitBlocks(argument->getFunction(), created, false);
  if (created.empty()) return;

  const SourceLocation location = argument->getLocation();
  IrInstruction* position = created.front()->getLastInstruction();
  checkInternal(position != nullptr);
  // Passes the bound in signed, unsigned and floating form, so one call serves whichever scalar
  // kind the output has. The integer forms drop any fraction.
  auto splat = [type](double value) {
    return IrVectorConstant::getSplatOfType(type, static_cast<std::int32_t>(value),
                                            static_cast<std::uint32_t>(value), value);
  };
  // Reads the output back instead of changing the stores, so the clamp applies to whichever store
  // ran last.
  IrInstruction* value = createLoad(position, type, argument, location);
  // The lower bound is applied first and the upper bound to its result. With the range 0 to 1, the
  // value 1.7 passes MAX unchanged and MIN brings it to 1, while -0.3 becomes 0 in MAX and stays
  // 0.
  IrInstruction* lower =
      IrBinaryInstruction::createBefore(position, IrOpcode::MAX, type, location);
  lower->setOperand(0, splat(low));
  lower->setOperand(1, value);
  IrInstruction* upper =
      IrBinaryInstruction::createBefore(position, IrOpcode::MIN, type, location);
  upper->setOperand(0, splat(high));
  upper->setOperand(1, lower);
  createStore(position, upper, argument, location);
}

}  // namespace vorna

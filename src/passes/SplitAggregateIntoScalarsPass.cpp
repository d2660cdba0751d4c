// "split aggregate into scalars": pieces are named after their variable and element
// (light.color, weights[2]) and take the binding records of their own leaves.
#include "passes/SplitAggregateIntoScalarsPass.h"

#include <cmath>

#include "ir/AnalysisUsage.h"
#include "ir/IrAnnotation.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/Containers.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Gives null when the variable's type is not a pointer, so callers test or assert the result
// before using it.
IrPointerType* pointerTypeOf(const IrValue* variable) {
  return dyn_cast<IrPointerType>(variable->getType());
}

// Splitting candidates: composite pointee, at least one use, no __nostrip mark.
bool isCandidate(const IrValue* variable) {
  const IrPointerType* pointer = pointerTypeOf(variable);
  return pointer != nullptr && pointer->getPointee() != nullptr &&
         pointer->getPointee()->isComposite() && variable->hasUses() &&
         variable->findAnnotation(IrAnnotationKind::NO_STRIP) == nullptr;
}

// Strips every array level and asks whether a vector is left, so float4[2][8] qualifies while an
// array of structs does not. A plain vector also gives true, as no array level is required.
bool endsInVector(const IrType* type) {
  while (const auto* array = dyn_cast<IrArrayType>(type)) type = array->getElement();
  return type->isVector();
}

std::uint32_t truncateToIndex(double value) {
  // Written as a negated comparison so that NaN lands here together with zero and negative values.
  if (!(value > 0.0)) return 0;
  // Converting a double beyond the 32-bit range is undefined in C++, so large values and infinity
  // saturate first. What remains is cut toward zero: 2.9 gives 2.
  if (value >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(std::trunc(value));
}

void appendText(InlineByteVector& buffer, const char* text) {
  while (*text != '\0') buffer.push_back(*text++);
}

}  // namespace

void createSplitAggregateIntoScalarsPass(PassRef& out) {
  out = PassRef(makeObject<SplitAggregateIntoScalarsPass>());
}

SplitAggregateIntoScalarsPass::SplitAggregateIntoScalarsPass()
    : ModulePass("split aggregate into scalars") {}

void SplitAggregateIntoScalarsPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.setPreservesAll();
}

// Counts the entries a type takes in a per-leaf annotation list. Anything that is neither struct
// nor array is one leaf, whatever its width, and so is a null type. A struct of a float4 and a
// float4[3] has 1 + 3 = 4 leaves; a struct without members has none.
std::uint32_t SplitAggregateIntoScalarsPass::countLeaves(const IrType* type) {
  if (type == nullptr) return 1;
  if (const auto* structType = dyn_cast<IrStructType>(type)) {
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < structType->getMemberCount(); ++i)
      count += countLeaves(structType->getMemberType(i));
    return count;
  }
  if (const auto* array = dyn_cast<IrArrayType>(type))
    return array->getElementCount() * countLeaves(array->getElement());
  return 1;
}

bool SplitAggregateIntoScalarsPass::runOnModule(IrModule& module) {
  module_ = &module;
  // Ids belong to one module's context; nothing is carried over from an earlier run.
  memo_ = ConstEvalMemo();
  // Constants are split with splitVectorArrays off, so an array that ends in vectors stays whole
  // in a buffer, while temps and INSTA variables have such arrays split too.
  for (IrConstantBuffer* buffer = module.getFirstConstantBuffer(); buffer != nullptr;
       buffer = buffer->getNext()) {
    if (buffer->getStrip() == 0) continue;
    // Pieces are appended to the buffer and are split by the recursion, not by this walk.
    IrGlobalConstant* last = buffer->getLastMember();
    for (IrGlobalConstant* constant = buffer->getFirstMember(); constant != nullptr;) {
      IrGlobalConstant* next = constant == last ? nullptr : constant->getNext();
      if (isCandidate(constant)) splitVariable(constant, false);
      constant = next;
    }
  }
  // The last temp is noted before any split, because splitting creates module temps while the list
  // is being walked. The walk ends at that temp, and splitVariable recurses into the new pieces
  // itself.
  IrTemp* lastTemp = nullptr;
  for (IrTemp* temp = module.getFirstTemp(); temp != nullptr; temp = temp->getNext())
    lastTemp = temp;
  for (IrTemp* temp = module.getFirstTemp(); temp != nullptr;) {
    IrTemp* next = temp == lastTemp ? nullptr : temp->getNext();
    const IrPointerType* pointer = pointerTypeOf(temp);
    if (pointer != nullptr && pointer->getAddressSpace() == 0 && isCandidate(temp))
      splitVariable(temp, true);
    temp = next;
  }
  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    IrBasicBlock* entry = function->getEntryBlock();
    // Blocks are visited from the last one backwards, and the entry block is left out. Pieces of
    // an INSTA are inserted before it, behind the walk, so the saved next instruction stays valid
    // and no piece is visited twice.
    for (IrBasicBlock* block = function->getLastBlock(); block != nullptr && block != entry;
         block = block->getPrevious()) {
      IrInstruction* instruction = block->getFirstInstruction();
      while (instruction != nullptr) {
        IrInstruction* next = instruction->getNext();
        if (instruction->isInstaInstruction() && isCandidate(instruction))
          splitVariable(instruction, true);
        instruction = next;
      }
    }
  }
  return true;
}

// Operand 0 is the base, operand 1 the index on the pointer itself and operand 2 the element
// index, the only one evaluated here. False means the element is not known at compile time, which
// makes splitVariable keep the variable whole. A float index is truncated, so 2.7 selects element
// 2.
bool SplitAggregateIntoScalarsPass::evaluateElementIndex(const IrInstruction* address,
                                                         std::uint32_t& elementIndex) {
  // An address without an element index does not say which piece it reaches.
  if (address->getOperandCount() < 3) return false;
  ConstEvalVector result;
  evaluateConstant(result, memo_, address->getOperand(2), true);
  switch (result.getKind()) {
  case ConstEvalKind::INT:
    if (!result.lane(0).isKnown()) return false;
    elementIndex = result.lane(0).integer.value;
    return true;
  case ConstEvalKind::FLOAT:
    if (!result.lane(0).isKnown()) return false;
    elementIndex = truncateToIndex(result.lane(0).real.toDouble());
    return true;
  default: break;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// Works in two walks over the uses: the first only checks, the second rewrites, so a variable that
// cannot be split is left untouched. Each used element gets one piece, made on first need, and the
// pieces are then split in turn. The variable and its old addresses are not deleted here; the
// addresses merely lose their users.
void SplitAggregateIntoScalarsPass::splitVariable(IrValue* variable, bool splitVectorArrays) {
  IrPointerType* pointer = pointerTypeOf(variable);
  checkInternal(pointer != nullptr);
  IrType* element = pointer->getPointee();
  if (pointer->getAliasing() != 0 || element == nullptr || !element->isComposite()) return;
  if (!splitVectorArrays && endsInVector(element)) return;

  const std::uint32_t elementCount = element->getElementCount();
  // A single use other than GETELEMPTR, such as a load of the whole aggregate, rules out the
  // split. An address nobody uses cannot block it, whatever its index, and the second walk skips
  // it as well. An index past the end also keeps the variable whole.
  for (IrUse* use : variable->uses()) {
    IrInstruction* user = use->getUser();
    if (user == nullptr || !user->isGetElemPtrInstruction()) return;
    if (!user->hasUses()) continue;
    std::uint32_t index = 0;
    if (!evaluateElementIndex(user, index) || index >= elementCount) return;
  }

  Map<std::uint32_t, IrValue*> pieces;
  IrUse* use = variable->getFirstUse();
  while (use != nullptr) {
    IrUse* nextUse = use->getNext();
    IrInstruction* address = use->getUser();
    use = nextUse;
    if (!address->hasUses()) continue;
    std::uint32_t index = 0;
    // The call also fills in index. The first walk has already shown that it succeeds for every
    // address that has users.
    checkInternal(evaluateElementIndex(address, index));
    IrValue*& piece = pieces[index];
    if (piece == nullptr) piece = createElementVariable(variable, index);
    const std::uint32_t operandCount = address->getOperandCount();
    // With only base, pointer index and element index, the address is exactly that of the piece,
    // so its users take the piece directly.
    if (operandCount <= 3) {
      address->replaceAllUsesWith(piece);
      continue;
    }
    // Drops the element index and keeps the rest: (v, 0, 2, 1, k) becomes (v[2], 0, 1, k). The
    // count passed is that of the indices without the base, here 5 - 2 = 3. k may be unknown at
    // this level; it only stops the recursion at the piece it indexes directly.
    IrInstruction* shorter = IrGetElemPtrInstruction::createBefore(
        address, address->getType(), operandCount - 2, address->getLocation());
    shorter->setOperand(0, piece);
    shorter->setOperand(1, address->getOperand(1));
    for (std::uint32_t i = 3; i < operandCount; ++i)
      shorter->setOperand(i - 1, address->getOperand(i));
    address->replaceAllUsesWith(shorter);
  }

  // Runs after all addresses have been moved, since a piece can only be judged once its uses are
  // complete. A piece may have received a NO_STRIP mark from the annotations copied to it, so this
  // is tested again.
  for (const auto& [index, piece] : pieces)
    if (piece->hasUses() && piece->findAnnotation(IrAnnotationKind::NO_STRIP) == nullptr)
      splitVariable(piece, splitVectorArrays);
}

// Makes a variable of the same kind as the original for one element, keeping address space and
// aliasing. An unnamed variable gives pieces with an empty name.
IrValue* SplitAggregateIntoScalarsPass::createElementVariable(IrValue* variable,
                                                              std::uint32_t elementIndex) {
  IrPointerType* pointer = pointerTypeOf(variable);
  checkInternal(pointer != nullptr);
  IrType* aggregate = pointer->getPointee();
  IrType* element = aggregate->getElementType(elementIndex);
  IrType* type = IrPointerType::get(element, pointer->getAddressSpace(), pointer->getAliasing());

  InlineByteVector name;
  if (variable->hasName()) {
    appendText(name, variable->getName());
    if (const auto* structType = dyn_cast<IrStructType>(aggregate)) {
      name.push_back('.');
      const char* member = structType->getMemberName(elementIndex);
      if (member != nullptr) appendText(name, member);
    } else {
      name.push_back('[');
      InlineByteVector digits;
      IntegerConstant number;
      number.initUnsigned(32, elementIndex);
      number.appendText(digits, 10, false, true);
      for (char digit : digits)
        if (digit != '\0') name.push_back(digit);
      name.push_back(']');
    }
  }
  const StringRef pieceName(name.data(), static_cast<std::uint32_t>(name.size()));

  IrValue* piece = nullptr;
  if (variable->isInstaInstruction()) {
    piece = IrInstaInstruction::createBefore(static_cast<IrInstruction*>(variable), type,
                                             variable->getLocation());
    piece->setName(pieceName);
  } else if (variable->isTemp()) {
    piece = IrTemp::create(module_, type, pieceName, variable->getLocation());
  } else if (auto* constant = dyn_cast<IrGlobalConstant>(variable)) {
    piece = IrGlobalConstant::create(constant->getBuffer(), type, pieceName,
                                     variable->getLocation());
  } else {
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }

  // List annotations hold entries for the leaves of the whole aggregate, so the piece takes the
  // slice that starts after the leaves of all earlier elements. For a struct of float4, float4[3]
  // and float4, element 1 takes 3 entries from position 1 and element 2 takes one from position 4.
  // Other annotations are cloned whole.
  std::uint32_t firstLeaf = 0;
  for (std::uint32_t i = 0; i < elementIndex; ++i)
    firstLeaf += countLeaves(aggregate->getElementType(i));
  const std::uint32_t leafCount = countLeaves(element);
  for (IrAnnotation* annotation = variable->getFirstAnnotation(); annotation != nullptr;
       annotation = annotation->getNext()) {
    if (auto* list = dyn_cast<IrListAnnotation>(annotation))
      list->cloneRange(piece, firstLeaf, leafCount);
    else
      annotation->clone(piece);
  }
  return piece;
}

}  // namespace vorna

// "spill dynamic temp access": the root keeps its type and its uses by other instructions
// (a CALL argument among them); only GETELEMPTR, LD and ST move to the new temp. Where the
// root's memory is shared with other functions (an argument, or memory a CALL is given),
// the contents are copied between the root and the temp at the borders.
#include "passes/SpillDynamicTempAccessPass.h"

#include <algorithm>

#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/Memory.h"
#include "support/NumericConstants.h"

namespace vorna {

namespace {

constexpr std::uint32_t PRIVATE_SPACE = 0;
constexpr std::uint32_t DYNAMIC_SPACE = 3;

bool isDynamicPrivateAddress(const IrInstruction* instruction) {
  if (!instruction->isGetElemPtrInstruction() || instruction->getOperandCount() < 2) return false;
  const auto* pointer = dyn_cast<IrPointerType>(instruction->getType());
  if (pointer == nullptr || pointer->getAddressSpace() != PRIVATE_SPACE) return false;
  for (std::uint32_t i = 1; i < instruction->getOperandCount(); ++i) {
    const IrValue* index = instruction->getOperand(i);
    if (index == nullptr || !index->isVectorConstant()) return true;
  }
  return false;
}

IrPointerType* inDynamicSpace(const IrType* type) {
  const auto* pointer = dyn_cast<IrPointerType>(type);
  checkInternal(pointer != nullptr);
  return IrPointerType::get(pointer->getPointee(), DYNAMIC_SPACE, pointer->getAliasing());
}

std::uint32_t addressOperandOf(const IrInstruction* user) {
  return user->isStInstruction() ? 1 : 0;
}

IrValue* unsignedIndex(std::uint32_t value) {
  IntegerConstant index;
  index.initUnsigned(32, value);
  return IrIntVectorConstant::getSplat(index, 1);
}

// The address of the element at `path` under `base`, made before `position`; the base
// itself for an empty path.
IrValue* elementAddress(IrInstruction* position, IrValue* base, IrType* element,
                        const InlineVector<std::uint32_t, 8>& path, SourceLocation location) {
  if (path.empty()) return base;
  const auto* pointer = dyn_cast<IrPointerType>(base->getType());
  checkInternal(pointer != nullptr);
  IrType* type = IrPointerType::get(element, pointer->getAddressSpace(), pointer->getAliasing());
  const auto count = static_cast<std::uint32_t>(path.size());
  IrInstruction* address = IrGetElemPtrInstruction::createBefore(position, type, count + 1, location);
  address->setOperand(0, base);
  address->setOperand(1, unsignedIndex(0));
  for (std::uint32_t i = 0; i < count; ++i) address->setOperand(i + 2, unsignedIndex(path[i]));
  return address;
}

// Copies the vectors of a value of `type` from the memory under `from` to the memory under
// `to`, one load and store per vector, before `position`.
void copyContents(IrInstruction* position, IrValue* from, IrValue* to, IrType* type,
                  InlineVector<std::uint32_t, 8>& path, SourceLocation location) {
  if (type->isComposite()) {
    for (std::uint32_t i = 0, count = type->getElementCount(); i < count; ++i) {
      path.push_back(i);
      copyContents(position, from, to, type->getElementType(i), path, location);
      path.pop_back();
    }
    return;
  }
  // A sampler is not data in memory; only vectors are copied.
  if (!type->isVector()) return;
  IrInstruction* value = IrLdInstruction::createBefore(position, type, location);
  value->setOperand(0, elementAddress(value, from, type, path, location));
  IrInstruction* store = IrStInstruction::createBefore(position, location);
  store->setOperand(0, value);
  store->setOperand(1, elementAddress(store, to, type, path, location));
}

void copyContents(IrInstruction* position, IrValue* from, IrValue* to, SourceLocation location) {
  const auto* pointer = dyn_cast<IrPointerType>(from->getType());
  checkInternal(pointer != nullptr);
  InlineVector<std::uint32_t, 8> path;
  copyContents(position, from, to, pointer->getPointee(), path, location);
}

// Where an argument's contents enter the function body: the first instruction after the
// PHIs of the block the entry block leads to.
IrInstruction* bodyStart(IrFunction* function) {
  IrBasicBlock* entry = function->getEntryBlock();
  checkInternal(entry != nullptr && entry->getSuccessorCount() != 0);
  IrBasicBlock* body = entry->getSuccessor(0);
  IrInstruction* position = body->getFirstInstruction();
  while (position != nullptr && position->isPhiInstruction()) position = position->getNext();
  checkInternal(position != nullptr);
  return position;
}

// The contents of an argument come from the caller and, for an out argument, go back to it:
// the temp takes them on entry and gives them back before every return. An out argument is
// taken too, so that what the function leaves unwritten goes back as the caller had it.
void copyArgumentContents(IrArgument* argument, IrValue* temp) {
  const SourceLocation location = argument->getLocation();
  IrFunction* function = argument->getFunction();
  copyContents(bodyStart(function), argument, temp, location);
  if (!argument->isOut()) return;
  for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr; block = block->getNext())
    for (IrInstruction* instruction : *block)
      if (instruction->isRetInstruction()) copyContents(instruction, temp, argument, location);
}

// A CALL still reads and writes the root: it gets the temp's contents before the call and
// they come back after it.
void copyAroundCall(IrInstruction* call, IrValue* root, IrValue* temp) {
  const SourceLocation location = call->getLocation();
  copyContents(call, temp, root, location);
  IrInstruction* after = call->getNext();
  checkInternal(after != nullptr);
  copyContents(after, root, temp, location);
}

}  // namespace

void createSpillDynamicTempAccessPass(PassRef& out) {
  out = PassRef(makeObject<SpillDynamicTempAccessPass>());
}

SpillDynamicTempAccessPass::SpillDynamicTempAccessPass()
    : BasicBlockPass("spill dynamic temp access") {}

bool SpillDynamicTempAccessPass::runOnBasicBlock(IrBasicBlock& block) {
  module_ = block.getFunction()->getModule();
  IrInstruction* instruction = block.getFirstInstruction();
  while (instruction != nullptr) {
    IrInstruction* next = instruction->getNext();
    if (isDynamicPrivateAddress(instruction)) {
      IrValue* root = instruction;
      while (root->isGetElemPtrInstruction()) {
        root = static_cast<IrInstruction*>(root)->getOperand(0);
        checkInternal(root != nullptr);
      }
      spillVariable(root);
    }
    instruction = next;
  }
  module_ = nullptr;
  return true;
}

void SpillDynamicTempAccessPass::spillVariable(IrValue* root) {
  checkInternal(module_ != nullptr && root != nullptr);
  IrTemp* temp = IrTemp::create(module_, inDynamicSpace(root->getType()), StringRef(),
                                root->getLocation());
  InlineVector<IrInstruction*, 4> calls;
  for (const IrUse* use : root->uses()) {
    IrInstruction* user = use->getUser();
    if (user != nullptr && user->isCallInstruction() &&
        std::find(calls.begin(), calls.end(), user) == calls.end())
      calls.push_back(user);
  }
  moveAddressUses(root, temp);
  if (auto* argument = dyn_cast<IrArgument>(root)) copyArgumentContents(argument, temp);
  for (IrInstruction* call : calls) copyAroundCall(call, root, temp);
}

void SpillDynamicTempAccessPass::moveAddressUses(IrValue* value, IrValue* replacement) {
  // Addresses whose own users still have to be retyped, handled after the current list.
  InlineVector<IrInstruction*, 8> pending;
  IrUse* use = value->getFirstUse();
  while (use != nullptr) {
    IrUse* nextUse = use->getNext();
    IrInstruction* user = use->getUser();
    checkInternal(user != nullptr && user->isInstruction());
    if (user->isGetElemPtrInstruction() || user->isLdInstruction() || user->isStInstruction()) {
      if (replacement != nullptr) {
        checkInternal(&user->getOperandUse(addressOperandOf(user)) == use);
        use->set(replacement);
      }
      if (user->getType() != nullptr && user->getType()->isPointer()) {
        user->setType(inDynamicSpace(user->getType()));
        pending.push_back(user);
      }
    }
    use = nextUse;
  }
  while (!pending.empty()) {
    IrInstruction* address = pending.back();
    pending.pop_back();
    for (IrUse* addressUse : address->uses()) {
      IrInstruction* user = addressUse->getUser();
      checkInternal(user != nullptr && user->isInstruction());
      if (!user->isGetElemPtrInstruction()) continue;
      user->setType(inDynamicSpace(user->getType()));
      pending.push_back(user);
    }
  }
}

}  // namespace vorna

// Binding call arguments and copying a callee's body into its caller.
#include "ir/CallInlining.h"

#include <algorithm>

#include "ir/AggregateAddressing.h"
#include "ir/AliasQuery.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"

namespace vorna {

// ---- InlineValueMap ---------------------------------------------------------------------

void InlineValueMap::set(IrValue* from, IrValue* to) {
  // Entries are found by value id through `places_`, which holds their position in `entries_`.
  // Setting a value again replaces its entry in place, so positions already handed out stay valid.
  const std::uint32_t place = places_.find(from->getId());
  if (place != IdIndex::NOT_FOUND) {
    entries_[place] = {from, to};
    return;
  }
  places_.insert(from->getId(), static_cast<std::uint32_t>(entries_.size()));
  entries_.push_back({from, to});
}

IrValue* InlineValueMap::lookup(const IrValue* from) const {
  const std::uint32_t place = places_.find(from->getId());
  // A value without a copy is an internal error, so callers must know that it was mapped or ask
  // contains() first.
  checkInternal(place != IdIndex::NOT_FOUND && entries_[place].to != nullptr);
  return entries_[place].to;
}

bool InlineValueMap::contains(const IrValue* from) const {
  return places_.find(from->getId()) != IdIndex::NOT_FOUND;
}

void InlineValueMap::collectBlocksInIdOrder(Vector<Entry>& out) const {
  out.clear();
  for (const Entry& entry : entries_)
    if (isa<IrBasicBlock>(entry.from)) out.push_back(entry);
  // Sorting by the id of the original block makes the order independent of the order in which
  // entries were set.
  std::sort(out.begin(), out.end(),
            [](const Entry& a, const Entry& b) { return a.from->getId() < b.from->getId(); });
}

// ---- Binding arguments ------------------------------------------------------------------

namespace {

const IrPointerType* requirePointer(const IrValue* value) {
  const auto* pointer = dyn_cast<IrPointerType>(value != nullptr ? value->getType() : nullptr);
  checkInternal(pointer != nullptr);
  return pointer;
}

// Whether a nested call may write through one of its out or this arguments into `actual`.
bool callMayWrite(IrInstruction* user, IrValue* actual, AliasQuery& aliases) {
  auto* call = cast<IrCallInstruction>(user);
  IrFunction* callee = call->getCallee();
  // Arguments and operands are walked in step, argument k against operand k, so the counts must
  // match.
  checkInternal(callee != nullptr && callee->getArgumentCount() == call->getOperandCount());
  std::uint32_t index = 0;
  for (IrArgument* argument = callee->getFirstArgument(); argument != nullptr;
       argument = argument->getNext(), ++index) {
    // A plain input argument is passed over: when that callee may write to it, bindCallArguments
    // gives it a private copy.
    if (!argument->isOut() && !argument->isThis()) continue;
    IrValue* passed = call->getOperand(index);
    // Anything short of a definite NO_ALIAS counts as a possible write.
    if (aliases.alias(passed, actual) != AliasResult::NO_ALIAS) return true;
  }
  return false;
}

// Whether the body may change memory that the caller still owns through the argument.
bool needsPrivateCopy(IrArgument* argument, IrValue* actual, AliasQuery& aliases) {
  IrValueList users;
  // The address computations are left out of the list, but the accesses made through them are in
  // it.
  collectPointerUsers(argument, users, false);
  for (IrValue* value : users) {
    auto* user = cast<IrInstruction>(value);
    if (user->isLdInstruction()) continue;
    if (user->isCallInstruction() && !callMayWrite(user, actual, aliases)) continue;
    // Any user other than an LD or a harmless call is taken to write.
    return true;
  }
  return false;
}

}  // namespace

// Maps each argument to the pointer that stands for it in the copied body. Out and this arguments
// get the caller's pointer, so that writes reach the caller; an input argument gets it too unless
// the body may write through it.
void bindCallArguments(IrCallInstruction* call, InlineValueMap& map, AliasQuery& aliases) {
  IrFunction* callee = call->getCallee();
  checkInternal(callee != nullptr && call->getOperandCount() == callee->getArgumentCount());
  std::uint32_t index = 0;
  for (IrArgument* argument = callee->getFirstArgument(); argument != nullptr;
       argument = argument->getNext(), ++index) {
    IrValue* actual = call->getOperand(index);
    IrType* pointee = requirePointer(argument)->getPointee();
    checkInternal(requirePointer(actual)->getPointee() == pointee);
    if (!argument->isOut() && !argument->isThis() &&
        needsPrivateCopy(argument, actual, aliases)) {
      // The private copy is a new variable in address space 0, filled leaf by leaf just before the
      // call. The call operand is changed along with the map, so both name the same pointer.
      IrInstruction* copy = IrInstaInstruction::createBefore(
          call, IrPointerType::get(pointee, 0), call->getLocation());
      copyAggregateElementwise(copy, actual, call, call->getLocation());
      call->setOperand(index, copy);
      actual = copy;
    }
    map.set(argument, actual);
  }
}

// ---- Inlining ---------------------------------------------------------------------------

namespace {

// Whether an operand names a value that lives in the callee and so has a copy.
bool belongsTo(const IrValue* value, const IrFunction* function) {
  // Only arguments and instructions of the callee are replaced. Other operands, such as constants,
  // yield false and stay shared between the body and its copy.
  if (const auto* argument = dyn_cast<IrArgument>(value))
    return argument->getFunction() == function;
  if (const auto* instruction = dyn_cast<IrInstruction>(value))
    return instruction->getFunction() == function;
  return false;
}

// Re-creates the address computations on a pointer that was passed for an argument of
// another address space, so that each stays in the space of its base.
void moveAddressesToSpaceOf(IrValue* pointer) {
  const std::uint32_t space = requirePointer(pointer)->getAddressSpace();
  IrValueList users;
  // The list is complete before anything is changed, and each address comes before those derived
  // from it. When a derived address is reached, its base operand already names the replacement, so
  // copying its operands picks up the new base.
  collectPointerUsers(pointer, users, true);
  for (IrValue* value : users) {
    auto* address = dyn_cast<IrGetElemPtrInstruction>(value);
    if (address == nullptr) continue;
    const IrPointerType* type = requirePointer(address);
    if (type->getAddressSpace() == space) continue;
    IrInstruction* replacement = IrGetElemPtrInstruction::createBefore(
        address, IrPointerType::get(type->getPointee(), space, type->getAliasing()),
        address->getOperandCount() - 1, address->getLocation());
    replacement->copyOperandsFrom(address);
    // Uses move to the replacement before the old address is erased, so nothing is left referring
    // to it.
    address->replaceAllUsesWith(replacement);
    address->eraseFromBlock();
  }
}

}  // namespace

// Works in two passes: the first clones blocks and instructions with edges and operands still
// naming the callee's, the second redirects them through the map. One pass would not do, since a
// loop's back edge or an early use can name something not yet copied. Failed requirements are
// internal errors, so a return is always true.
bool inlineCall(IrCallInstruction* call, AliasQuery& aliases, CallInstructionList& newCalls) {
  IrFunction* callee = call->getCallee();
  checkInternal(callee != nullptr && call->getBlock() != nullptr);
  IrBasicBlock* block = call->getBlock();
  IrFunction* caller = block->getFunction();
  // Copying a function into itself would copy its own copies without end.
  checkInternal(caller != callee);
  IrBasicBlock* calleeEntry = callee->getEntryBlock();
  IrBasicBlock* calleeExit = callee->getExitBlock();
  checkInternal(calleeEntry != nullptr && calleeExit != nullptr);

  InlineValueMap map;
  // Arguments are bound before the body is rewritten, because operands naming them are looked up
  // in the map. The copies this inserts stand before the call and so stay in its block when the
  // block is cut.
  bindCallArguments(call, map, aliases);

  // Copy the blocks between the entry and the exit; their edges still name the callee's.
  InlineVector<IrBasicBlock*, 16> copies;
  // The entry and exit blocks are not copied: the call's block takes the place of the entry and
  // the tail that of the exit.
  for (IrBasicBlock* source = calleeEntry->getNext(); source != nullptr && source != calleeExit;
       source = source->getNext()) {
    IrBasicBlock* copy = IrBasicBlock::create(
        caller, source->hasName() ? StringRef(source->getName()) : StringRef(),
        source->getLocation());
    copy->copyAnnotationsFrom(source);
    for (std::uint32_t i = 0; i < source->getSuccessorCount(); ++i)
      copy->addSuccessor(source->getSuccessor(i));
    for (IrBasicBlock* predecessor : source->getPredecessors()) copy->addPredecessor(predecessor);
    for (IrInstruction* instruction : *source) {
      IrInstruction* cloned = instruction->cloneInto(copy);
      if (!cloned->getLocation().isValid()) cloned->setLocation(call->getLocation());
      map.set(instruction, cloned);
    }
    map.set(source, copy);
    copies.push_back(copy);
  }

  // Cut the caller's block after the call.
  IrBasicBlock* tail;
  if (call != block->getLastInstruction()) {
    tail = block->splitAfter(call);
  } else {
    // With nothing after the call there is nothing to cut off, and the block's existing successor
    // serves as the tail.
    checkInternal(block->getSuccessorCount() != 0);
    tail = block->getSuccessor(0);
  }
  // The successors are rebuilt below: the copies of the blocks that followed the callee's entry,
  // or the tail itself when nothing was copied.
  block->clearSuccessors();
  // Only the call block's edge goes: a tail reached from elsewhere keeps its other edges.
  tail->removePredecessor(block);

  InlineVector<IrInstruction*, 4> returns;
  InlineVector<IrInstruction*, 4> discards;
  Vector<InlineValueMap::Entry> ordered;
  // Going through the blocks by id gives `newCalls` and the lists of returns and discards a fixed
  // order.
  map.collectBlocksInIdOrder(ordered);
  for (const InlineValueMap::Entry& entry : ordered) {
    auto* copy = dyn_cast<IrBasicBlock>(entry.to);
    if (copy == nullptr) continue;

    IrBasicBlock* successors[2] = {};
    const std::uint32_t successorCount = copy->getSuccessorCount();
    // The old successors are saved before the list is cleared and added back in the same order,
    // since the discard step below relies on successor 0.
    for (std::uint32_t i = 0; i < successorCount; ++i) successors[i] = copy->getSuccessor(i);
    copy->clearSuccessors();
    for (std::uint32_t i = 0; i < successorCount; ++i) {
      // The tail is no copy and is not visited by this loop, so both ends of an edge to it are set
      // here. Between two copies only this end is set; the other copy rewrites its own
      // predecessors in its turn.
      if (successors[i] == calleeExit) {
        copy->addSuccessor(tail);
        tail->addPredecessor(copy);
      } else {
        copy->addSuccessor(cast<IrBasicBlock>(map.lookup(successors[i])));
      }
    }

    Vector<IrBasicBlock*> predecessors = copy->getPredecessors();
    copy->clearPredecessors();
    for (IrBasicBlock* predecessor : predecessors) {
      // An edge from the callee's entry now comes from the call's block, which is not visited
      // either and so gets its successor here.
      if (predecessor == calleeEntry) {
        copy->addPredecessor(block);
        block->addSuccessor(copy);
      } else {
        copy->addPredecessor(cast<IrBasicBlock>(map.lookup(predecessor)));
      }
    }

    for (IrInstruction* instruction : *copy) {
      for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
        IrValue* operand = instruction->getOperand(i);
        if (operand != nullptr && belongsTo(operand, callee))
          instruction->setOperand(i, map.lookup(operand));
      }
      // Returns and discards are only noted here and rewritten later, so the instruction list does
      // not change while it is being walked.
      if (instruction->isRetInstruction()) {
        returns.push_back(instruction);
      } else if (instruction->isKillInstruction() || instruction->isKillcInstruction()) {
        discards.push_back(instruction);
      } else if (auto* nested = dyn_cast<IrCallInstruction>(instruction)) {
        newCalls.push_back(nested);
      }
    }
  }
  // A body with no block between entry and exit falls straight through to the tail.
  if (copies.empty()) {
    block->addSuccessor(tail);
    tail->addPredecessor(block);
  }

  for (IrArgument* argument = callee->getFirstArgument(); argument != nullptr;
       argument = argument->getNext()) {
    // This has to follow the operand rewrite, since only then do the copied addresses use the
    // actual pointer. If an argument in space 0 received a pointer in space 1, its copied
    // addresses still have type space 0 and are rebuilt in space 1.
    IrValue* actual = map.lookup(argument);
    const auto* pointer = dyn_cast<IrPointerType>(actual->getType());
    if (pointer != nullptr &&
        pointer->getAddressSpace() != requirePointer(argument)->getAddressSpace())
      moveAddressesToSpaceOf(actual);
  }

  for (IrInstruction* ret : returns) {
    IrBasicBlock* owner = ret->getBlock();
    SourceLocation location = ret->getLocation();
    // Leaving the callee now means going on in the caller, so each return becomes a branch; its
    // edge to the tail was set above. Block and location are read first because the return is gone
    // afterwards.
    ret->eraseFromBlock();
    IrBrInstruction::create(owner, location);
  }

  // A discard in the body still ends the caller.
  IrBasicBlock* callerExit = caller->getExitBlock();
  for (IrInstruction* discard : discards) {
    IrBasicBlock* owner = discard->getBlock();
    IrBasicBlock* first = owner->getSuccessor(0);
    // When the tail is itself the caller's exit, the edge is already right, and moving it would
    // only remove and add it again.
    if (first == callerExit) continue;
    first->removePredecessor(owner);
    owner->replaceSuccessor(first, callerExit);
    callerExit->addPredecessor(owner);
  }

  // The call goes last: until here it marked where argument copies were inserted and where the
  // block was cut, and it lent its location to clones without a valid one.
  call->eraseFromBlock();
  return true;
}

}  // namespace vorna

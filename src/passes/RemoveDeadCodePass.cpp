// "remove dead code": reachability over the call graph, unused module variables, and a
// per-function worklist of values that may have become dead, lowest id first.
#include "passes/RemoveDeadCodePass.h"

#include "analysis/AnalysisAccess.h"
#include "analysis/CallGraphAnalysis.h"
#include "analysis/DominanceAnalysis.h"
#include "analysis/LoopAnalysis.h"
#include "analysis/TrivialAliasAnalysis.h"
#include "ir/AggregateAddressing.h"
#include "ir/IrAnnotation.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrConstant.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

bool hasNoStrip(const IrValue* value) {
  return value->findAnnotation(IrAnnotationKind::NO_STRIP) != nullptr;
}

// Expects a pointer: a value of any other type trips the check, so callers must pass a variable,
// an argument or a pointer root. Stores into these two address spaces are kept whether or not
// anything reads them back.
bool isNeverStrippedSpace(const IrValue* pointer) {
  const auto* type = dyn_cast<IrPointerType>(pointer->getType());
  checkInternal(type != nullptr);
  return type->getAddressSpace() == 2 || type->getAddressSpace() == 4;
}

bool isOutArgument(const IrValue* value) {
  const auto* argument = dyn_cast<IrArgument>(value);
  return argument != nullptr && argument->isOut();
}

// Depth first on a stack of its own. The set insertion doubles as the visited test, so recursion
// and shared callees stop there. Callees are pushed last to first, so the first one is visited
// first.
void markReachableFunctions(CallGraphNode* root, Set<std::uint32_t>& reachable) {
  Vector<CallGraphNode*> stack{root};
  while (!stack.empty()) {
    CallGraphNode* node = stack.back();
    stack.pop_back();
    if (!reachable.insert(node->getFunction()->getId()).second) continue;
    const CallGraphEdgeList& callees = node->getCallees();
    for (std::size_t i = callees.size(); i-- > 0;) stack.push_back(callees[i]->callee);
  }
}

std::uint32_t componentCountOf(const IrValue* value) {
  const auto* vector = dyn_cast<IrVectorType>(value->getType());
  return vector != nullptr ? vector->getComponentCount() : 0;
}

// How many leading components of `value` the user reads; false when the user needs the
// whole value whatever its width.
bool getReadWidth(IrInstruction* user, const IrValue* value, std::uint32_t& width) {
  // The answer counts leading components because narrowing cuts from the end only: a user that
  // reads just the last component still needs the full width.
  switch (user->getOpcode()) {
  case IrOpcode::CMP:
    checkInternal(user->getType()->isPred());
    width = 1;
    return true;
  case IrOpcode::DOT2: width = 2; return true;
  case IrOpcode::DOT3: width = 3; return true;
  case IrOpcode::DOT4: width = 4; return true;
  case IrOpcode::NRM: return false;
  case IrOpcode::SHUF: {
    auto* shuf = cast<IrShufInstruction>(user);
    width = 0;
    // A lane that picks component 2 of the value asks for width 3 even when components 0 and 1 go
    // unread. The comparison goes through the selected operand, so a value standing on both sides
    // is counted for both. If no lane picks it, the width stays 0.
    for (std::uint32_t lane = 0; lane < shuf->getResultComponentCount(); ++lane) {
      ShufSelector selector = shuf->getSelector(lane);
      if (shuf->getOperand(selector.operand) == value && selector.component + 1 > width)
        width = selector.component + 1;
    }
    return true;
  }
  case IrOpcode::CONV:
    // Reinterpreting works on the bits of the whole value, so result lanes need not match source
    // lanes.
    if (cast<IrConvInstruction>(user)->isReinterpret()) return false;
    width = componentCountOf(user);
    return width != 0;
  case IrOpcode::PHI:
  case IrOpcode::CMOV:
    // Lane i of the result comes from lane i of the operands, so the user reads as many components
    // as it produces. A result that is not a vector gives 0 and is treated as reading everything.
    width = componentCountOf(user);
    return width != 0;
  default:
    if (user->isUnaryInstruction() || user->isBinaryInstruction()) {
      width = componentCountOf(user);
      return width != 0;
    }
    return false;
  }
}

}  // namespace

void createRemoveDeadCodePass(PassRef& out) { out = PassRef(makeObject<RemoveDeadCodePass>()); }

RemoveDeadCodePass::RemoveDeadCodePass() : ModulePass("remove dead code") {}

void RemoveDeadCodePass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.addRequired(TrivialAliasAnalysis::ID);
  usage.addRequired(LoopAnalysis::ID);
  usage.addRequired(DominanceAnalysis::ID);
  usage.addRequired(CallGraphAnalysis::ID);
  usage.setPreservesAll();
}

// Works from the outside in: functions, constants and module variables first, then the bodies that
// are left. The module's first function is the root of reachability, and a function that no chain
// of calls from it reaches is destroyed.
bool RemoveDeadCodePass::runOnModule(IrModule& module) {
  aliases_ = &getRequiredAnalysis<TrivialAliasAnalysis>(*this);
  loops_ = &getRequiredAnalysis<LoopAnalysis>(*this);
  dominance_ = &getRequiredAnalysis<DominanceAnalysis>(*this);
  CallGraph& graph = getRequiredAnalysis<CallGraphAnalysis>(*this).getCallGraph();

  IrFunction* first = module.getFirstFunction();
  Set<std::uint32_t> reachable;
  if (first != nullptr) markReachableFunctions(graph.getNode(first), reachable);
  for (IrFunction* function = first; function != nullptr;) {
    IrFunction* next = function->getNext();
    if (reachable.count(function->getId()) == 0) {
      // The node has to leave the graph while its function still exists, and its removal keeps the
      // call graph in step with the module for later users.
      graph.removeNode(graph.getNode(function));
      module.removeFunction(function);
      destroyObject(function);
    }
    function = next;
  }

  for (IrConstantBuffer* buffer = module.getFirstConstantBuffer(); buffer != nullptr;) {
    IrConstantBuffer* next = buffer->getNext();
    bool anyUsed = false;
    for (IrGlobalConstant* constant = buffer->getFirstMember(); constant != nullptr;) {
      IrGlobalConstant* nextConstant = constant->getNext();
      if (constant->hasUses()) {
        // Single members go only from a buffer whose strip setting is non-zero, and NO_STRIP holds
        // a member back even there.
        anyUsed = true;
      } else if (buffer->getStrip() != 0 && !hasNoStrip(constant)) {
        buffer->removeMember(constant);
        destroyObject(constant);
      }
      constant = nextConstant;
    }
    // A buffer goes when none of its members had a use, except the default one, which stays even
    // when empty.
    if (!anyUsed && buffer->getIndex() != IrConstantBuffer::DEFAULT_INDEX) {
      module.removeConstantBuffer(buffer);
      destroyObject(buffer);
    }
    buffer = next;
  }

  for (IrTemp* temp = module.getFirstTemp(); temp != nullptr;) {
    IrTemp* next = temp->getNext();
    // No worklist exists yet, and none is needed: processFunction fills its own later from the
    // code that is left.
    if (!isNeverStrippedSpace(temp) && tryRemoveWriteOnlyVariable(temp, nullptr)) {
      module.removeTemp(temp);
      destroyObject(temp);
    }
    temp = next;
  }

  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext())
    processFunction(*function, function == first);
  return true;
}

// Operands are queued before the erase because this may have been their last use, and afterwards
// they could not be read from the instruction. Constants of a buffer with strip 0 are not queued,
// as the worklist could not remove them anyway.
void RemoveDeadCodePass::removeInstruction(IrInstruction* instruction, ValueWorklist& worklist) {
  for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
    IrValue* operand = instruction->getOperand(i);
    if (operand == nullptr) continue;
    if (operand->isInstruction() || operand->isArgument() || operand->isTemp())
      worklist.insert(operand);
    else if (auto* constant = dyn_cast<IrGlobalConstant>(operand);
             constant != nullptr && constant->getBuffer()->getStrip() != 0)
      worklist.insert(operand);
  }
  // Taken off the list first, so that the list never hands out an erased instruction.
  worklist.erase(instruction);
  instruction->eraseFromBlock();
}

void RemoveDeadCodePass::processFunction(IrFunction& function, bool isFirst) {
  // Runs before the worklist is filled, so the erased stores never enter it. Out arguments are
  // left out because the caller can see what is written to them.
  for (IrArgument* argument = function.getFirstArgument(); argument != nullptr;
       argument = argument->getNext())
    if (!hasNoStrip(argument) && !argument->isOut())
      tryRemoveWriteOnlyVariable(argument, nullptr);

  ValueWorklist worklist;
  IrBasicBlock* entry = function.getEntryBlock();
  // Walks back from the exit block and stops short of the entry block. Instructions there come up
  // only as operands of something that was removed or narrowed.
  for (IrBasicBlock* block = function.getExitBlock(); block != nullptr && block != entry;
       block = block->getPrevious())
    for (IrInstruction* instruction : *block) worklist.insert(instruction);

  IrModule* module = function.getModule();
  while (!worklist.empty()) {
    IrValue* value = worklist.takeFirst();
    checkInternal(value != nullptr);
    if (hasNoStrip(value)) continue;

    if (auto* argument = dyn_cast<IrArgument>(value)) {
      if (!argument->isOut()) tryRemoveWriteOnlyVariable(argument, &worklist);
      continue;
    }
    if (auto* temp = dyn_cast<IrTemp>(value)) {
      if (tryRemoveWriteOnlyVariable(temp, &worklist)) {
        module->removeTemp(temp);
        destroyObject(temp);
      }
      continue;
    }
    if (auto* constant = dyn_cast<IrGlobalConstant>(value)) {
      IrConstantBuffer* buffer = constant->getBuffer();
      if (!constant->hasUses() && buffer->getStrip() != 0) {
        buffer->removeMember(constant);
        destroyObject(constant);
      }
      continue;
    }
    auto* instruction = dyn_cast<IrInstruction>(value);
    checkInternal(instruction != nullptr);
    // Stores are tested first: the general test below asks for no side effects and no uses, which
    // says nothing about whether the written memory is read.
    if (instruction->isStInstruction() && isStoreDead(instruction)) {
      removeInstruction(instruction, worklist);
      continue;
    }
    if (!instruction->hasSideEffects() && !instruction->isTerminator() &&
        !instruction->hasUses()) {
      removeInstruction(instruction, worklist);
      continue;
    }
    if (instruction->isInstaInstruction()) {
      // The call erases the users of the local but not the local itself, so that is done here once
      // nothing refers to it.
      if (tryRemoveWriteOnlyVariable(instruction, &worklist)) {
        worklist.erase(instruction);
        instruction->eraseFromBlock();
      }
      continue;
    }
    // A load keeps its full width even if its users read less.
    if (instruction->isLdInstruction()) continue;
    if (narrowResultWidth(instruction)) {
      // A narrower result reads fewer components of its operands, so they may now be narrowed in
      // turn: an ADD cut from 4 to 2 components can let the MUL feeding it shrink to 2.
      for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
        IrValue* operand = instruction->getOperand(i);
        if (operand != nullptr && (operand->isInstruction() || operand->isArgument() ||
                                   operand->isTemp()))
          worklist.insert(operand);
      }
    }
  }

  // Comes last, so that bindings are judged by the accesses that survived the clean-up.
  if (isFirst) markUnusedEntryParameters(function);
}

// Operand 0 of a store is the value, operand 1 the address. The store is dead if no load or call
// can see what it writes. Being overwritten by a later store is not looked for, so other stores
// are simply passed over.
bool RemoveDeadCodePass::isStoreDead(IrInstruction* store) {
  IrValue* pointer = store->getOperand(1);
  checkInternal(pointer != nullptr);
  IrValue* root = getPointerRoot(pointer);
  if (isNeverStrippedSpace(root) || isOutArgument(root)) return false;

  IrValueList users;
  collectPointerUsers(root, users, false);
  bool onlyStores = true;
  for (IrValue* user : users) onlyStores = onlyStores && user->isStInstruction();
  // With nothing but stores on the variable, neither loops nor order matter.
  if (onlyStores) return true;

  IrFunction* function = store->getFunction();
  const LoopForest& forest = loops_->getLoopForestConst(*function);
  // In a loop, a read that stands before the store still sees its value in the next iteration, so
  // the dominance test below would prove nothing.
  if (LoopAnalysis::findLoopContaining(forest, store->getBlock())) return false;

  DominatorInfoRef dominators = dominance_->getDominatorInfo(*function);
  for (IrValue* value : users) {
    auto* user = dyn_cast<IrInstruction>(value);
    checkInternal(user != nullptr);
    bool reads = false;
    if (user->isStInstruction()) {
      continue;
    } else if (auto* call = dyn_cast<IrCallInstruction>(user)) {
      IrFunction* callee = call->getCallee();
      if (callee == nullptr || callee->getArgumentCount() == 0) {
        // Without parameters to pair with the operands, a call that has operands counts as a read.
        reads = call->getOperandCount() != 0;
      } else {
        IrArgument* parameter = callee->getFirstArgument();
        for (std::uint32_t i = 0; i < call->getOperandCount() && parameter != nullptr;
             ++i, parameter = parameter->getNext()) {
          IrValue* operand = call->getOperand(i);
          // Compared with the stored address and not with the root, so a read of another element
          // counts only when the alias analysis cannot tell the two apart.
          if (parameter->isIn() && operand != nullptr && operand->getType()->isPointer() &&
              aliases_->alias(operand, pointer) != AliasResult::NO_ALIAS)
            reads = true;
        }
      }
    } else if (user->isLdInstruction()) {
      reads = aliases_->alias(user->getOperand(0), pointer) != AliasResult::NO_ALIAS;
    } else {
      raiseFatalError(FATAL_INTERNAL_ERROR);
    }
    if (!reads) continue;
    // A read that runs before the store on every path cannot see what it writes.
    if (user->getFunction() != function || !dominators->dominatesInstruction(user, store))
      return false;
  }
  return true;
}

// Returns false with nothing changed if any user is more than a store or an address computation. A
// variable without users succeeds. The variable itself stays, and removing it is up to the caller;
// for an argument just the stores go.
bool RemoveDeadCodePass::tryRemoveWriteOnlyVariable(IrValue* variable, ValueWorklist* worklist) {
  if (isNeverStrippedSpace(variable)) return false;
  IrValueList users;
  collectPointerUsers(variable, users, true);
  for (IrValue* user : users)
    if (!user->isGetElemPtrInstruction() && !user->isStInstruction()) return false;
  if (worklist != nullptr) {
    for (IrValue* user : users) {
      auto* instruction = cast<IrInstruction>(user);
      for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
        IrValue* operand = instruction->getOperand(i);
        // Address computations are left out because those of this variable are erased below, and
        // queueing one would put it on the list for nothing. What gets queued are the stored
        // values and computed indices that may have lost their last use.
        if (operand != nullptr && operand != variable && operand->isInstruction() &&
            !operand->isGetElemPtrInstruction())
          worklist->insert(operand);
      }
    }
  }
  // Backwards, so that a store goes before the address computation it hangs on, provided the list
  // names the computation first.
  for (std::size_t i = users.size(); i-- > 0;) {
    auto* instruction = cast<IrInstruction>(users[i]);
    if (worklist != nullptr) worklist->erase(instruction);
    instruction->eraseFromBlock();
  }
  return true;
}

// Shrinks a vector result to the widest prefix that any user reads, changing the type in place. It
// returns true only if the type changed, which tells processFunction to look at the operands
// again.
bool RemoveDeadCodePass::narrowResultWidth(IrInstruction* instruction) {
  auto* type = dyn_cast<IrVectorType>(instruction->getType());
  if (type == nullptr) return false;
  switch (instruction->getOpcode()) {
  case IrOpcode::NRM:
  case IrOpcode::DOT2:
  case IrOpcode::DOT3:
  case IrOpcode::DOT4:
  case IrOpcode::INTRIN: return false;
  default:
    if (instruction->isTexLdInstruction()) return false;
    break;
  }
  // A value with many users is requeued each time one of them goes, so the scan stops at
  // the first user that reads every component.
  const std::uint32_t componentCount = type->getComponentCount();
  // The largest demand decides: for a 4-component ADD read by a DOT2 and by a shuffle that picks
  // component 2, the demands are 2 and 3, and the result becomes 3 wide.
  std::uint32_t width = 0;
  for (IrUse* use : instruction->uses()) {
    std::uint32_t read = 0;
    if (!getReadWidth(use->getUser(), instruction, read)) return false;
    if (read >= componentCount) return false;
    if (read > width) width = read;
  }
  // No uses, or users that pick no component at all. There is no zero-width type to shrink to, so
  // the value is left alone.
  if (width == 0) return false;
  instruction->setType(IrVectorType::get(type->getScalarKind(), width));
  // The lanes cut off may have been the only ones that selected one of the operands.
  if (auto* shuf = dyn_cast<IrShufInstruction>(instruction)) shuf->dropUnusedOperands();
  return true;
}

void RemoveDeadCodePass::markUnusedEntryParameters(IrFunction& function) {
  for (IrArgument* argument = function.getFirstArgument(); argument != nullptr;
       argument = argument->getNext())
    markUnusedBindings(argument);
  for (IrSampler* sampler = function.getModule()->getFirstSampler(); sampler != nullptr;
       sampler = sampler->getNext())
    markUnusedBindings(sampler);
}

// Sets the dead flag on each binding record of a value. Leaf numbers from the access resolver and
// positions in the record list are the same index, so both must keep one order. The value must be
// a pointer that carries a binding list.
void RemoveDeadCodePass::markUnusedBindings(IrValue* value) {
  IrAnnotation* annotation = value->findAnnotation(IrAnnotationKind::BINDING_LIST);
  checkInternal(annotation != nullptr && value->getType()->isPointer());
  auto* list = cast<BindingListAnnotation>(annotation);
  const std::uint32_t count = list->getRecordCount();
  // NO_STRIP starts every leaf as used.
  Vector<bool> usedBits(count, hasNoStrip(value));

  IrValueList users;
  collectPointerUsers(value, users, false);
  Set<IrInstruction*, IrValueIdLess> removals;
  bool dynamic = false;
  bool used = false;
  for (IrValue* user : users) {
    auto* instruction = dyn_cast<IrInstruction>(user);
    checkInternal(instruction != nullptr);
    // What the callee touches is not followed, so all flags stay as they were. Removals wait until
    // after this walk, so nothing has been erased by then either.
    if (instruction->isCallInstruction()) return;
    if (!instruction->isMemoryInstruction()) continue;
    std::uint32_t leaf = 0;
    if (resolveConstantLeafAccess(instruction, leaf, nullptr) == nullptr || leaf >= count) {
      // An access with a computed index may touch any leaf. The walk still goes on, because NONREF
      // accesses found later are removed all the same.
      dynamic = true;
      continue;
    }
    auto* record = cast<ProgramBinding>(list->getRecordAt(leaf));
    auto* varying = dyn_cast<VaryingBinding>(record);
    if (varying != nullptr && varying->getSemantic() == VaryingSemantic::NONREF) {
      removals.insert(instruction);
      usedBits[leaf] = false;
    } else {
      usedBits[leaf] = true;
      used = true;
    }
  }

  // Loads of a NONREF varying become zero and stores to it vanish. The set removes duplicates and
  // keeps the order by value id.
  for (IrInstruction* instruction : removals) {
    if (instruction->isLdInstruction()) {
      instruction->replaceAllUsesWith(
          IrVectorConstant::getSpecialOfType(instruction->getType(), SpecialConstant::ZERO));
      instruction->eraseFromBlock();
    } else if (instruction->isStInstruction()) {
      instruction->eraseFromBlock();
    }
  }

  std::uint32_t index = 0;
  for (AnnotationRecord* entry = list->getFirstRecord(); entry != nullptr;
       entry = entry->getNext(), ++index) {
    auto* record = cast<ProgramBinding>(entry);
    if (dynamic) {
      record->setDead(false);
      continue;
    }
    // With 4 leaves and one read of leaf 2, records 0, 1 and 3 become dead, except attributes with
    // a non-zero flag: those live as long as any leaf of the value is used.
    bool keptAttribute = used && record->getFlag() != 0 && record->isAttribute();
    record->setDead(!usedBits[index] && !keptAttribute);
  }
}

}  // namespace vorna

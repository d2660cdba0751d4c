// "convert to SSA": per variable, the accesses of each block, PHI placement on the
// dominance frontier, and a renaming walk that forwards known values into loads.
#include "passes/ConvertToSsaPass.h"

#include <algorithm>

#include "analysis/AnalysisAccess.h"
#include "analysis/DominanceAnalysis.h"
#include "analysis/LoopAnalysis.h"
#include "analysis/TrivialAliasAnalysis.h"
#include "ir/AggregateAddressing.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "ir/ValueQueries.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Blocks reachable from the entry, each listed before its successors (reverse post-order
// of a depth-first walk that takes successors in order).
void computeReversePostOrder(IrBasicBlock* entry, BlockList& order) {
  // An explicit stack replaces recursion; next is the index of the successor to try when the frame
  // is on top again.
  struct Frame {
    IrBasicBlock* block;
    std::uint32_t next;
  };
  Set<std::uint32_t> visited;
  Vector<Frame> stack;
  visited.insert(entry->getId());
  stack.push_back({entry, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.block->getSuccessorCount()) {
      IrBasicBlock* successor = top.block->getSuccessor(top.next++);
      checkInternal(successor != nullptr);
      // Marking on push keeps a block from being stacked twice. The push may move the frames and
      // leave top dangling, so the loop restarts at once.
      if (visited.insert(successor->getId()).second) stack.push_back({successor, 0});
      continue;
    }
    order.push_back(top.block);
    stack.pop_back();
  }
  // The walk appends a block after its successors are finished, so the list is reversed in place.
  // With three blocks only the outer two are swapped; an empty list passes through untouched.
  for (std::size_t i = 0, j = order.size(); i + 1 < j; ++i, --j) std::swap(order[i], order[j - 1]);
}

// A pointer through a GETELEMPTR whose index into an array is not a constant.
bool isDynamicAccess(IrValue* pointer) {
  if (!pointer->isGetElemPtrInstruction()) return false;
  IrValueList indices;
  IrValue* root = getAddressIndexList(pointer, indices);
  IrTypeList types;
  collectTypePath(root, indices, types);
  // types[i] is the type that indices[i] steps into. The lists may differ in length, so the
  // shorter one bounds the scan.
  for (std::uint32_t i = 0; i < indices.size() && i < types.size(); ++i)
    if (types[i]->isArray() && !indices[i]->isVectorConstant()) return true;
  return false;
}

// Variables with these roots lose their known value at every call, even when no pointer to them is
// passed.
bool isMemoryOutsideFunction(IrValue* pointer) {
  IrValue* root = getPointerRoot(pointer);
  return root->isSampler() || root->isTemp() || root->isGlobalConstant();
}

// A load has its pointer as operand 0; a store has the value there and the pointer as operand 1.
IrValue* getAccessPointer(IrInstruction* instruction) {
  IrValue* pointer = instruction->getOperand(instruction->isLdInstruction() ? 0 : 1);
  checkInternal(pointer != nullptr && pointer->getType() != nullptr &&
                pointer->getType()->isPointer());
  return pointer;
}

// The first and last accesses that say what the variable holds: a MAY_READ never comes
// first in a block, and says nothing of the value.
SsaAccessKind firstAccessKind(const Vector<SsaAccess>& accesses) {
  checkInternal(!accesses.empty() && accesses.front().kind != SsaAccessKind::MAY_READ);
  return accesses.front().kind;
}

// Walks backwards over MAY_READ entries, so STORE, MAY_READ answers STORE. The search always ends
// inside the list, because collectVariables adds a MAY_READ only to a block that already has an
// entry.
SsaAccessKind lastAccessKind(const Vector<SsaAccess>& accesses) {
  for (auto it = accesses.end(); it != accesses.begin();) {
    --it;
    if (it->kind != SsaAccessKind::MAY_READ) return it->kind;
  }
  checkInternal(false);
  return SsaAccessKind::CLOBBER;
}

const Vector<SsaAccess>& accessesOf(const SsaVariable& variable, IrBasicBlock* block) {
  auto found = variable.accesses.find(block);
  checkInternal(found != variable.accesses.end() && !found->second.empty());
  return found->second;
}

}  // namespace

void createConvertToSsaPass(PassRef& out) { out = PassRef(makeObject<ConvertToSsaPass>()); }

ConvertToSsaPass::ConvertToSsaPass() : FunctionPass("convert to SSA") {}

// Analyses stay valid because the pass adds PHIs and removes loads and stores, but changes no
// block or edge.
void ConvertToSsaPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.addRequired(TrivialAliasAnalysis::ID);
  usage.addRequired(LoopAnalysis::ID);
  usage.addRequired(DominanceAnalysis::ID);
  usage.setPreservesAll();
}

bool ConvertToSsaPass::runOnFunction(IrFunction& function) {
  aliases_ = &getRequiredAnalysis<TrivialAliasAnalysis>(*this);
  loops_ = &getRequiredAnalysis<LoopAnalysis>(*this);
  if (function.getEntryBlock() == nullptr) return true;

  collectVariables(function);

  // Variables of one block need no PHI and no dominance query.
  for (auto it = variables_.begin(); it != variables_.end();) {
    if (it->accesses.size() == 1) {
      // The empty starting state means that a load before any store stays in place and becomes the
      // known value for the loads after it.
      forwardInBlock(*it, it->accesses.begin()->first, SsaValueState());
      it = variables_.erase(it);
    } else {
      ++it;
    }
  }

  if (!variables_.empty()) {
    dominators_ = getRequiredAnalysis<DominanceAnalysis>(*this).getDominatorInfo(function);
    // Needs dominators_ to be set already, since it stores each block's dominator tree node.
    computeArrivals(function.getEntryBlock());
    for (SsaVariable& variable : variables_) {
      // These sets and the PHI table describe one variable. They are cleared before placePhis
      // rather than after renameFrom, which still reads them for its own cleanup.
      indeterminateBlocks_.clear();
      liveInBlocks_.clear();
      knownReachBlocks_.clear();
      phis_.clear();
      placePhis(variable, function);
      renameFrom(variable);
    }
    dominators_.reset();
  }

  // Deletion waits until all variables are done, because one instruction can sit in several
  // records: a store of one variable may be a CLOBBER of another.
  eraseDeadInstructions();
  indeterminateBlocks_.clear();
  liveInBlocks_.clear();
  knownReachBlocks_.clear();
  phis_.clear();
  arrivals_.clear();
  walkBlocks_.clear();
  walkNodes_.clear();
  walkNumbers_.clear();
  return true;
}

// Appends the access to the block's list, so calls must come in instruction order. The latches are
// read only when dynamicInLoop is set, which implies a loop and therefore a non-null list.
void ConvertToSsaPass::recordAccess(SsaVariable& variable, IrBasicBlock* block,
                                    IrInstruction* instruction, bool dynamicInLoop,
                                    const BlockList* latches) {
  bool isLoad = instruction->isLdInstruction();
  variable.accesses[block].push_back(
      {isLoad ? SsaAccessKind::LOAD : SsaAccessKind::STORE, instruction});
  if (isLoad) {
    variable.loadBlocks.insert(block);
    return;
  }
  variable.storeBlocks.insert(block);
  // The same pointer value may name another array element in the next iteration. Marking the
  // latches makes placePhis treat the value leaving them as indeterminate, so none is carried
  // round the loop.
  if (dynamicInLoop)
    for (IrBasicBlock* latch : *latches) variable.dynamicStoreBlocks.insert(latch);
}

void ConvertToSsaPass::collectVariables(IrFunction& function) {
  BlockList order;
  // Blocks that cannot be reached from the entry are absent from this order, so their loads and
  // stores are neither recorded nor changed.
  computeReversePostOrder(function.getEntryBlock(), order);
  const LoopForest& forest = loops_->getLoopForestConst(function);
  IrBasicBlock* entry = function.getEntryBlock();
  // Only variables of the access's root, or those that may alias across roots when the
  // access may too, can answer other than NO_ALIAS: asking just those keeps the walk in
  // proportion to the accesses instead of accesses times variables. At most one variable
  // must-aliases an access, so the order they are asked in does not matter.
  UnorderedMap<IrValue*, Vector<SsaVariable*>, IrValueIdHash> variablesByRoot;
  Vector<SsaVariable*> crossRootVariables;
  Vector<SsaVariable*> candidates;

  for (IrBasicBlock* block : order) {
    LoopRef loop = LoopAnalysis::findLoopContaining(forest, block);
    for (IrInstruction* instruction : *block) {
      if (instruction->isCallInstruction()) {
        // A call is not an access of its own variable. It clobbers a record when the memory lies
        // outside the function or when a pointer argument may or must alias it.
        for (SsaVariable& variable : variables_) {
          bool clobbers = isMemoryOutsideFunction(variable.pointer);
          for (std::uint32_t i = 0; !clobbers && i < instruction->getOperandCount(); ++i) {
            IrValue* argument = instruction->getOperand(i);
            clobbers = argument != nullptr && argument->getType()->isPointer() &&
                       aliases_->alias(argument, variable.pointer) != AliasResult::NO_ALIAS;
          }
          if (clobbers) variable.accesses[block].push_back({SsaAccessKind::CLOBBER, instruction});
        }
        continue;
      }
      if (!instruction->isLdInstruction() && !instruction->isStInstruction()) continue;

      IrValue* pointer = getAccessPointer(instruction);
      bool isLoad = instruction->isLdInstruction();
      bool dynamicInLoop = !isLoad && loop && isDynamicAccess(pointer);
      const BlockList* latches = loop ? &loop->getLatchBlocks() : nullptr;
      IrValue* root = getPointerRoot(pointer);
      Vector<SsaVariable*>& sameRoot = variablesByRoot[root];
      // Candidates are copied so that variables of other roots can be added for this access
      // without entering the list of its own root. The root test below keeps a variable from being
      // asked twice.
      candidates.assign(sameRoot.begin(), sameRoot.end());
      if (TrivialAliasAnalysis::mayAliasOtherRoots(pointer))
        for (SsaVariable* variable : crossRootVariables)
          if (getPointerRoot(variable->pointer) != root) candidates.push_back(variable);
      bool matched = false;
      for (SsaVariable* variable : candidates) {
        AliasResult answer = aliases_->alias(pointer, variable->pointer);
        if (answer == AliasResult::MUST_ALIAS) {
          // A load belongs to this record alone; the others it may read are still marked.
          if (isLoad && matched) continue;
          matched = true;
          recordAccess(*variable, block, instruction, dynamicInLoop, latches);
        } else if (answer == AliasResult::MAY_ALIAS && !isLoad) {
          // A store that may hit the variable leaves its value unknown from here on. The entry
          // keeps its place among the block's accesses, so loads before it can still be forwarded.
          variable->accesses[block].push_back({SsaAccessKind::CLOBBER, instruction});
        } else if (answer == AliasResult::MAY_ALIAS) {
          // Only a store of this block can be left unread by the in-block forwarding.
          auto accesses = variable->accesses.find(block);
          if (accesses != variable->accesses.end())
            accesses->second.push_back({SsaAccessKind::MAY_READ, instruction});
        }
      }
      if (matched) continue;
      // The two lookup tables keep pointers to these records, so the container must not move its
      // elements when others are added.
      variables_.emplace_front(pointer);
      sameRoot.push_back(&variables_.front());
      if (TrivialAliasAnalysis::mayAliasOtherRoots(pointer)) crossRootVariables.push_back(&variables_.front());
      recordAccess(variables_.front(), block, instruction, dynamicInLoop, latches);
      // Memory that is not a local of this function may hold anything on entry.
      if (isLoad && !getPointerRoot(pointer)->isInstaInstruction())
        variables_.front().accesses[entry].push_back({SsaAccessKind::CLOBBER, nullptr});
    }
  }
}

// Computes the block sets that limit where a PHI is useful and possible, then places PHIs on the
// iterated dominance frontier of the stores. Their operands stay unset until renameFrom. With
// stores in both arms of a branch and a load at the join, the join gets one PHI with two operands.
void ConvertToSsaPass::placePhis(SsaVariable& variable, IrFunction& function) {
  // Shared by the walks below; each one empties it before the next one fills it.
  Vector<IrBasicBlock*> stack;
  // Live-in blocks: read before written, back to the stores that define them.
  for (IrBasicBlock* block : variable.loadBlocks)
    if (firstAccessKind(accessesOf(variable, block)) == SsaAccessKind::LOAD) stack.push_back(block);
  while (!stack.empty()) {
    IrBasicBlock* block = stack.back();
    stack.pop_back();
    // Stopping at a member ends the walk on loops. A predecessor with a store is not followed,
    // because it supplies the value itself.
    if (!liveInBlocks_.insert(block)) continue;
    for (IrBasicBlock* predecessor : block->getPredecessors())
      if (variable.storeBlocks.count(predecessor) == 0) stack.push_back(predecessor);
  }

  // Indeterminate-value blocks: reached from a clobber before any access.
  for (const auto& [block, accesses] : variable.accesses) {
    checkInternal(!accesses.empty());
    if (lastAccessKind(accesses) == SsaAccessKind::CLOBBER) stack.push_back(block);
  }
  for (IrBasicBlock* block : variable.dynamicStoreBlocks) stack.push_back(block);
  while (!stack.empty()) {
    IrBasicBlock* block = stack.back();
    stack.pop_back();
    if (!indeterminateBlocks_.insert(block)) continue;
    for (std::uint32_t i = 0; i < block->getSuccessorCount(); ++i) {
      IrBasicBlock* successor = block->getSuccessor(i);
      // A load or store gives the variable a known value again, so the indeterminate state does
      // not pass through such a block. A block that ends in a clobber was already queued as a
      // start.
      if (variable.storeBlocks.count(successor) == 0 && variable.loadBlocks.count(successor) == 0)
        stack.push_back(successor);
    }
  }

  const bool isLocal = variable.pointer->isInstaInstruction();
  // For memory other than a whole local, a PHI also needs a known value on every incoming edge.
  // This walk ignores clobbers on its way, since indeterminateBlocks_ accounts for them.
  if (!isLocal) {
    for (const auto& [block, accesses] : variable.accesses)
      if (lastAccessKind(accesses) != SsaAccessKind::CLOBBER) stack.push_back(block);
    while (!stack.empty()) {
      IrBasicBlock* block = stack.back();
      stack.pop_back();
      if (!knownReachBlocks_.insert(block)) continue;
      for (std::uint32_t i = 0; i < block->getSuccessorCount(); ++i)
        stack.push_back(block->getSuccessor(i));
    }
  }

  auto* pointerType = dyn_cast<IrPointerType>(variable.pointer->getType());
  checkInternal(pointerType != nullptr);
  IrType* phiType = pointerType->getPointee();
  IrValue* root = getPointerRoot(variable.pointer);

  auto& dominance = getRequiredAnalysis<DominanceAnalysis>(*this);
  BlockSetMapRef frontier = dominance.getDominanceFrontier(function);
  BlockSet worklist(variable.storeBlocks.begin(), variable.storeBlocks.end());
  BlockSet everQueued = worklist;
  while (!worklist.empty()) {
    IrBasicBlock* block = *worklist.begin();
    worklist.erase(worklist.begin());
    if (!frontier->hasEntry(block)) continue;
    for (IrBasicBlock* target : frontier->getBlockSet(block)) {
      // A PHI is placed at most once per block, and only where a load may read the incoming value
      // before a store replaces it.
      if (phis_.count(target->getId()) != 0 || !liveInBlocks_.contains(target)) continue;
      bool eligible = true;
      // One unsuitable predecessor rules the block out. Loads there then stay real loads, and
      // renameFrom relies on never meeting an indeterminate state at a PHI.
      for (IrBasicBlock* predecessor : target->getPredecessors()) {
        if (indeterminateBlocks_.contains(predecessor) ||
            (!isLocal && !knownReachBlocks_.contains(predecessor)))
          eligible = false;
      }
      if (!eligible) continue;
      IrPhiInstruction* phi = IrPhiInstruction::create(target, phiType, target->getPredecessorCount(),
                                                       variable.pointer->getLocation());
      if (root->hasName()) phi->setName(root->getName());
      phis_[target->getId()] = phi;
      // The PHI defines the variable anew, so its own frontier must be searched as well.
      // everQueued holds the store blocks from the start, so no block is processed twice.
      if (everQueued.insert(target).second) worklist.insert(target);
    }
  }
}

// Carries the variable's state through the block in access order: loads of a known value are
// replaced, and overwritten stores are marked dead. For store 1, load, store 2, the load's users
// get 1, and the load and the first store are both marked.
SsaValueState ConvertToSsaPass::forwardInBlock(SsaVariable& variable, IrBasicBlock* block,
                                               SsaValueState state) {
  auto found = variable.accesses.find(block);
  if (found == variable.accesses.end()) return state;
  IrInstruction* pendingStore = nullptr;
  for (const SsaAccess& access : found->second) {
    switch (access.kind) {
    case SsaAccessKind::STORE:
      // No remaining access has read the earlier store. The last store of a block is never marked,
      // because later blocks or code outside the function may still read the memory.
      if (pendingStore != nullptr) deadInstructions_.insert(pendingStore);
      pendingStore = access.instruction;
      state = {SsaValueKind::KNOWN, access.instruction->getOperand(0), block};
      break;
    case SsaAccessKind::CLOBBER:
      state = {SsaValueKind::INDETERMINATE, nullptr, nullptr};
      // The clobbering instruction may read the memory or write only part of it, so the store
      // before it has to stay.
      pendingStore = nullptr;
      break;
    case SsaAccessKind::MAY_READ:
      pendingStore = nullptr;
      break;
    case SsaAccessKind::LOAD:
      if (state.kind == SsaValueKind::KNOWN) {
        checkInternal(state.value != nullptr && state.block != nullptr);
        // pendingStore is kept on purpose: the replaced load no longer reads memory, so a
        // following store can still make the earlier one dead.
        access.instruction->replaceAllUsesWith(state.value);
        deadInstructions_.insert(access.instruction);
      } else {
        // The value is unknown here, so the load stays and its own result becomes the known value
        // for later loads.
        state = {SsaValueKind::KNOWN, access.instruction, block};
        pendingStore = nullptr;
      }
      break;
    }
  }
  return state;
}

// Records every edge out of a reachable block once, in walk order, plus the arrival at the entry.
// For A to B and C, both to D, the arrivals are A, B, D, C, D: the numbers are A 0, B 1, D 2, C 3,
// and D has first arrival 2 and last arrival 4.
void ConvertToSsaPass::computeArrivals(IrBasicBlock* entry) {
  arrivals_.clear();
  walkBlocks_.clear();
  walkNodes_.clear();
  walkNumbers_.clear();
  firstArrivals_.clear();
  lastArrivals_.clear();
  struct Pending {
    IrBasicBlock* block;
    std::uint32_t predecessor;
  };
  // Successors are pushed last first, so the walk takes them in order, each one's whole
  // subtree before the next, as a recursive walk would.
  Vector<Pending> stack;
  stack.push_back({entry, NO_BLOCK});
  while (!stack.empty()) {
    Pending pending = stack.back();
    stack.pop_back();
    std::uint32_t number = walkNumbers_.find(pending.block->getId());
    const bool first = number == IdIndex::NOT_FOUND;
    if (first) {
      number = static_cast<std::uint32_t>(walkBlocks_.size());
      walkNumbers_.insert(pending.block->getId(), number);
      walkBlocks_.push_back(pending.block);
      walkNodes_.push_back(dominators_->getNode(pending.block));
      firstArrivals_.push_back(static_cast<std::uint32_t>(arrivals_.size()));
      lastArrivals_.push_back(0);
    }
    // Overwritten at each arrival, so it ends up as the position of the last one.
    lastArrivals_[number] = static_cast<std::uint32_t>(arrivals_.size());
    arrivals_.push_back({number, pending.predecessor, first});
    // Only the first arrival expands the successors. This bounds the walk on loops and means an
    // arrival always comes after its predecessor's first one.
    if (!first) continue;
    for (std::uint32_t i = pending.block->getSuccessorCount(); i-- > 0;) {
      IrBasicBlock* successor = pending.block->getSuccessor(i);
      checkInternal(successor != nullptr);
      stack.push_back({successor, number});
    }
  }
  // Sized once per function; renameFrom returns the entries it touches to these defaults after
  // each variable.
  blockFlags_.assign(walkBlocks_.size(), 0);
  blockPhis_.assign(walkBlocks_.size(), nullptr);
  outgoing_.assign(walkBlocks_.size(), SsaValueState());
  outgoingOrigins_.assign(walkBlocks_.size(), NO_BLOCK);
}

void ConvertToSsaPass::renameFrom(SsaVariable& variable) {
  // Only a block's accesses and the arrivals at PHIs act; between the first and the last
  // of them the states are replayed. Before the first, every state is unknown unless some
  // join can make it indeterminate.
  std::size_t begin = arrivals_.size();
  std::size_t end = 0;
  for (const auto& entry : variable.accesses) {
    const std::uint32_t number = walkNumbers_.find(entry.first->getId());
    if (number == IdIndex::NOT_FOUND) continue;
    blockFlags_[number] |= HAS_ACCESSES;
    begin = std::min<std::size_t>(begin, firstArrivals_[number]);
    // Accesses act only on the first arrival at their block, so the range may end right after it.
    // A PHI takes an operand from each edge and therefore extends the range to its last arrival.
    end = std::max<std::size_t>(end, firstArrivals_[number] + 1);
  }
  for (IrBasicBlock* block : indeterminateBlocks_.members()) {
    for (std::uint32_t i = 0; i < block->getSuccessorCount(); ++i) {
      const std::uint32_t number = walkNumbers_.find(block->getSuccessor(i)->getId());
      if (number != IdIndex::NOT_FOUND) blockFlags_[number] |= HAS_INDETERMINATE_PREDECESSOR;
    }
  }
  for (const auto& [id, phi] : phis_) {
    const std::uint32_t number = walkNumbers_.find(id);
    if (number == IdIndex::NOT_FOUND) continue;
    blockPhis_[number] = phi;
    begin = std::min<std::size_t>(begin, firstArrivals_[number]);
    end = std::max<std::size_t>(end, lastArrivals_[number] + 1);
  }
  if (!indeterminateBlocks_.empty()) begin = 0;

  for (std::size_t position = begin; position < end; ++position) {
    const SsaArrival& arrival = arrivals_[position];
    IrBasicBlock* block = walkBlocks_[arrival.block];
    // The predecessor's first arrival came earlier, even for a back edge, so its outgoing state is
    // final. If it lies before begin, the default unknown state is the right answer.
    SsaValueState state = arrival.predecessor == NO_BLOCK ? SsaValueState() : outgoing_[arrival.predecessor];
    std::uint32_t origin = arrival.predecessor == NO_BLOCK ? NO_BLOCK : outgoingOrigins_[arrival.predecessor];

    if (IrPhiInstruction* phi = blockPhis_[arrival.block]) {
      checkInternal(arrival.predecessor != NO_BLOCK && block->getPredecessorCount() != 0);
      checkInternal(state.kind != SsaValueKind::INDETERMINATE);
      IrBasicBlock* predecessor = walkBlocks_[arrival.predecessor];
      bool found = false;
      // The search does not stop at a match: when both arms of a branch lead here, the same
      // predecessor is listed twice and each slot needs the value. An unknown state leaves the
      // operand unset.
      for (std::uint32_t i = 0; i < block->getPredecessorCount(); ++i) {
        if (block->getPredecessor(i) != predecessor) continue;
        found = true;
        if (state.kind == SsaValueKind::KNOWN) {
          checkInternal(state.value != nullptr);
          phi->setOperand(i, state.value);
        }
      }
      checkInternal(found);
      state = {SsaValueKind::KNOWN, phi, block};
      origin = arrival.block;
    } else if (block->getPredecessorCount() > 1) {
      if ((blockFlags_[arrival.block] & HAS_INDETERMINATE_PREDECESSOR) != 0) {
        state = {SsaValueKind::INDETERMINATE, nullptr, nullptr};
      } else if (state.kind == SsaValueKind::KNOWN) {
        checkInternal(origin != NO_BLOCK && walkBlocks_[origin] == state.block);
        // At a join without a PHI, a value survives only if its block lies on every path here.
        // With A branching to B and C, both leading to D, a value set in A stays known in D, while
        // one set in B is dropped.
        if (!DominatorInfo::strictlyDominates(walkNodes_[origin], walkNodes_[arrival.block]))
          state = SsaValueState();
      }
    }

    // Later arrivals serve only to fill PHI operands; forwarding the accesses again would process
    // the same instructions twice.
    if (!arrival.first) continue;
    if ((blockFlags_[arrival.block] & HAS_ACCESSES) != 0) {
      SsaValueState forwarded = forwardInBlock(variable, block, state);
      // The origin follows the state's block. After a clobber the block is null and the old origin
      // remains, which does no harm because it is read only for KNOWN states.
      if (forwarded.block == block) origin = arrival.block;
      state = forwarded;
    }
    outgoing_[arrival.block] = state;
    outgoingOrigins_[arrival.block] = origin;
  }

  // Only what this variable set is reset, so the next one starts clean without a pass over
  // every block.
  for (std::size_t position = begin; position < end; ++position)
    if (arrivals_[position].first) {
      outgoing_[arrivals_[position].block] = SsaValueState();
      outgoingOrigins_[arrivals_[position].block] = NO_BLOCK;
    }
  // Flags and PHI entries are reset by the same walks that set them, so the accesses,
  // indeterminateBlocks_ and phis_ must not change in between.
  for (const auto& entry : variable.accesses) {
    const std::uint32_t number = walkNumbers_.find(entry.first->getId());
    if (number != IdIndex::NOT_FOUND) blockFlags_[number] = 0;
  }
  for (IrBasicBlock* block : indeterminateBlocks_.members()) {
    for (std::uint32_t i = 0; i < block->getSuccessorCount(); ++i) {
      const std::uint32_t number = walkNumbers_.find(block->getSuccessor(i)->getId());
      if (number != IdIndex::NOT_FOUND) blockFlags_[number] = 0;
    }
  }
  for (const auto& entry : phis_) {
    const std::uint32_t number = walkNumbers_.find(entry.first);
    if (number != IdIndex::NOT_FOUND) blockPhis_[number] = nullptr;
  }
}

void ConvertToSsaPass::eraseDeadInstructions() {
  for (IrInstruction* instruction : deadInstructions_) {
    // The instruction is unlinked from its block before it is destroyed. Dead loads have no users
    // left, because forwardInBlock redirected them to the known value.
    instruction->getBlock()->removeInstruction(instruction);
    destroyObject(instruction);
  }
  deadInstructions_.clear();
  // The records may still point to instructions destroyed above, so they are dropped together with
  // the set.
  variables_.clear();
}

}  // namespace vorna

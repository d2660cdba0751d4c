// The pass "remove redundancy".
#include "passes/RemoveRedundancyPass.h"

#include <algorithm>

#include "analysis/AnalysisAccess.h"
#include "analysis/DominanceAnalysis.h"
#include "analysis/TrivialAliasAnalysis.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "support/StableSort.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/IdWorklist.h"
#include "support/InlineVector.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Ends the chain of events of one value number.
constexpr std::uint32_t NO_EVENT = UINT32_MAX;

// These are skipped as candidates for sharing. CALL is listed here and in takesFreshNumber: it is
// never a representative, yet getValueNumber still numbers it when it is an operand.
bool isNeverNumbered(const IrInstruction* instruction) {
  switch (instruction->getOpcode()) {
  case IrOpcode::CALL:
  case IrOpcode::RET:
  case IrOpcode::BR:
  case IrOpcode::BRC:
  case IrOpcode::KILL:
  case IrOpcode::KILLC:
  case IrOpcode::ST:
    return true;
  default:
    return false;
  }
}

// Instructions that equal operands do not make equal. A call's result is one of them: it
// is never matched, but a value it returns is still an operand that needs a number. So is
// a built-in whose effects or ordering tie it to its place.
bool takesFreshNumber(const IrInstruction* instruction) {
  switch (instruction->getOpcode()) {
  case IrOpcode::PHI:
  case IrOpcode::INSTA:
  case IrOpcode::LD:
  case IrOpcode::CALL:
    return true;
  case IrOpcode::INTRIN:
    return instruction->hasSideEffects() || instruction->hasOrderingConstraint();
  default:
    return false;
  }
}

// For these opcodes numberExpression sorts the operands, so that ADD a, b and ADD b, a get one
// key.
bool isCommutativeGroup(IrOpcode opcode) {
  switch (opcode) {
  case IrOpcode::ADD:
  case IrOpcode::MUL:
  case IrOpcode::MIN:
  case IrOpcode::MAX:
  case IrOpcode::DOT2:
  case IrOpcode::DOT3:
  case IrOpcode::DOT4:
  case IrOpcode::AND:
  case IrOpcode::XOR:
  case IrOpcode::OR:
    return true;
  default:
    return false;
  }
}

// SUB a, b and SUB b, a have one square length: a SUB read only by dot products of itself
// with itself (or not read at all) is keyed like a commutative operation.
bool isSubUsedOnlyAsSquare(const IrInstruction* sub) {
  for (IrUse* use : sub->uses()) {
    const IrInstruction* user = use->getUser();
    const IrOpcode opcode = user->getOpcode();
    if (opcode != IrOpcode::DOT2 && opcode != IrOpcode::DOT3 && opcode != IrOpcode::DOT4)
      return false;
    // With the SUB on one side only, swapping its operands would flip the sign of the product. On
    // both sides the signs cancel: 2 - 5 and 5 - 2 both square to 9.
    if (user->getOperand(0) != user->getOperand(1)) return false;
  }
  return true;
}

// Whatever tells two instructions apart beyond opcode, type and operands has to be in this value.
// An opcode with such a property that falls to the default would be merged with a different
// computation.
std::uint32_t getKeyAttribute(const IrInstruction* instruction) {
  switch (instruction->getOpcode()) {
  case IrOpcode::CONV:
    return cast<IrConvInstruction>(instruction)->isReinterpret() ? 1 : 0;
  case IrOpcode::SHUF: {
    const auto* shuf = cast<IrShufInstruction>(instruction);
    std::uint32_t attribute = 0;
    for (std::uint32_t lane = 0; lane < shuf->getResultComponentCount(); ++lane) {
      const ShufSelector selector = shuf->getSelector(lane);
      // Four bits a lane, operand times 4 plus component. Lanes picking component 1 of operand 0
      // and component 2 of operand 1 give 1, then 1 * 16 + 6 = 22. Leading lanes of value 0 leave
      // no trace here, but the result type in the key gives the lane count.
      attribute = (attribute << 4) | (selector.operand * 4 + selector.component);
    }
    return attribute;
  }
  case IrOpcode::CMP: {
    const auto* cmp = cast<IrCmpInstruction>(instruction);
    std::uint32_t attribute = static_cast<std::uint32_t>(cmp->getCondition());
    // A third operand is combined with the comparison by AND or by the other operation. Bits 8 and
    // 9 record which, above the condition code.
    if (cmp->getOperandCount() == 3)
      attribute |= cmp->getCombineOperation() == CompareCombine::AND ? 256 : 512;
    return attribute;
  }
  case IrOpcode::CMOV:
    return static_cast<std::uint32_t>(cast<IrCmovInstruction>(instruction)->getCondition());
  // Its own value id: every instrumentation point is a value of its own.
  case IrOpcode::INSTRM:
    return instruction->getId();
  case IrOpcode::INTRIN:
    return cast<IrIntrinInstruction>(instruction)->getIntrinsicId();
  case IrOpcode::TEXLD:
  case IrOpcode::TEXLDB:
  case IrOpcode::TEXLDR:
  case IrOpcode::TEXLDG:
  case IrOpcode::TEXLDP:
    return cast<IrTexLdInstruction>(instruction)->isPcf() ? 1 : 0;
  default:
    return 0;
  }
}

}  // namespace

// Must run after the other fields are set and before the key is compared or looked up. The type
// enters by its address, shifted because the low bits of an aligned address hardly vary, so hashes
// can differ from run to run.
void ValueNumberKey::computeHash() {
  const auto typeBits = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(type));
  std::uint32_t h = static_cast<std::uint32_t>(opcode) * 37u + attribute;
  h = h * 37u + ((typeBits >> 4) ^ (typeBits >> 9));
  for (std::uint32_t number : operandNumbers) h = h * 37u + number;
  hash = h;
}

// The stored hash comes first as a cheap way out; equal hashes still need the full comparison.
bool ValueNumberKey::operator==(const ValueNumberKey& other) const {
  return hash == other.hash && opcode == other.opcode && attribute == other.attribute && type == other.type &&
         std::equal(operandNumbers.begin(), operandNumbers.end(), other.operandNumbers.begin(),
                    other.operandNumbers.end());
}

void createRemoveRedundancyPass(PassRef& out, std::uint32_t hoisting) {
  out = PassRef(makeObject<RemoveRedundancyPass>(static_cast<std::uint8_t>(hoisting)));
}

RemoveRedundancyPass::RemoveRedundancyPass(std::uint8_t hoisting)
    : FunctionPass("remove redundancy"), hoisting_(hoisting) {}

void RemoveRedundancyPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.setPreservesAll();
  usage.addRequired(DominanceAnalysis::ID);
  usage.addRequired(TrivialAliasAnalysis::ID);
}

// One pass object serves many functions, so all state is reset first. Scopes must be numbered
// before any block, since availability is looked up through them.
bool RemoveRedundancyPass::runOnFunction(IrFunction& function) {
  valueNumbers_.clear();
  expressions_.clear();
  blockTableIndex_.clear();
  blockTables_.clear();
  clearAvailability();
  // Starts at 1 because 0 stands for a null operand in the keys.
  nextNumber_ = 1;
  function_ = &function;
  blockOrder_.clear();
  dominators_ = getRequiredAnalysis<DominanceAnalysis>(*this).getDominatorInfo(function);
  aliasAnalysis_ = &getRequiredAnalysis<TrivialAliasAnalysis>(*this);
  checkInternal(static_cast<bool>(dominators_));
  dominators_->getBlocksBreadthFirst(blockOrder_);
  numberDominatorScopes();

  // Breadth first down the dominator tree, so a block's dominators are numbered before it.
  for (IrBasicBlock* block : blockOrder_) numberBlock(block);
  // Hoisting only adds copies higher up. The second numbering is what redirects the original
  // instructions to them.
  if (hoisting_ != 0) {
    computeAnticipatedTables();
    hoistAnticipatedExpressions();
    for (IrBasicBlock* block : blockOrder_) numberBlock(block);
  }
  scopeIndex_.clear();
  scopes_.clear();
  clearAvailability();
  return true;
}

// Gives each block of the dominator tree an interval, so that dominance becomes a test of nesting.
// For a root A with children B and C the walk yields A 0 to 5, B 1 to 2 and C 3 to 4: A encloses
// both, while B and C are disjoint.
void RemoveRedundancyPass::numberDominatorScopes() {
  scopeIndex_.clear();
  scopes_.clear();
  DominatorTreeNode* root = dominators_->getRoot();
  if (root == nullptr) return;
  struct Frame {
    DominatorTreeNode* node;
    std::uint32_t scope;
    std::uint32_t nextChild;
  };
  Vector<Frame> stack;
  std::uint32_t counter = 0;
  auto enter = [&](DominatorTreeNode* node) {
    const auto scope = static_cast<std::uint32_t>(scopes_.size());
    scopeIndex_.insert(node->getBlock()->getId(), scope);
    scopes_.push_back(DominatorScope{counter++, 0});
    stack.push_back(Frame{node, scope, 0});
  };
  enter(root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.nextChild < frame.node->getChildren().size()) {
      // Entering a child pushes onto the stack and may move its frames, so the reference must not
      // be used after this call.
      enter(frame.node->getChildren()[frame.nextChild++]);
      continue;
    }
    scopes_[frame.scope].exit = counter++;
    stack.pop_back();
  }
}

// A block outside the dominator tree has no scope and fails the check.
const DominatorScope& RemoveRedundancyPass::getScope(const IrBasicBlock* block) const {
  const std::uint32_t scope = scopeIndex_.find(block->getId());
  checkInternal(scope != IdIndex::NOT_FOUND);
  return scopes_[scope];
}

// Walks the events of the number from newest to oldest, skipping those of blocks that do not
// dominate this one. A null instruction in an enclosing event ends the search too: it records a
// kill that hides older entries.
IrInstruction* RemoveRedundancyPass::findAvailable(std::uint32_t number, const DominatorScope& scope) const {
  if (number >= lastAvailabilityEvent_.size()) return nullptr;
  // The blocks numbered so far go breadth first down the tree, so the last change made by
  // the block itself or a dominator is the one in force.
  for (std::uint32_t index = lastAvailabilityEvent_[number]; index != NO_EVENT;) {
    const AvailabilityEvent& event = availabilityEvents_[index];
    if (event.scope.encloses(scope)) return event.instruction;
    index = event.previous;
  }
  return nullptr;
}

// Events are appended and linked, not overwritten, so sibling blocks keep their own view. If
// number 7 is recorded as event 0 and killed as event 3, the last event is 3 and its previous is
// 0.
void RemoveRedundancyPass::recordAvailability(std::uint32_t number, const DominatorScope& scope,
                                              IrInstruction* instruction) {
  if (number >= lastAvailabilityEvent_.size()) lastAvailabilityEvent_.resize(number + 1, NO_EVENT);
  const auto index = static_cast<std::uint32_t>(availabilityEvents_.size());
  availabilityEvents_.push_back(AvailabilityEvent{scope, number, instruction, lastAvailabilityEvent_[number]});
  lastAvailabilityEvent_[number] = index;
}

void RemoveRedundancyPass::collectAvailable(const DominatorScope& scope, ExpressionTable& table) const {
  // Numbers come in rising order, so each entry belongs at the end of the table and the hint
  // avoids a search.
  for (std::uint32_t number = 0; number < lastAvailabilityEvent_.size(); ++number)
    if (IrInstruction* instruction = findAvailable(number, scope)) table.emplace_hint(table.end(), number, instruction);
}

void RemoveRedundancyPass::clearAvailability() {
  availabilityEvents_.clear();
  lastAvailabilityEvent_.clear();
}

// Creates an empty pair of tables on first request. Since a later call may add another block, a
// reference should not be kept across one.
BlockExpressionTables& RemoveRedundancyPass::getTables(const IrBasicBlock* block) {
  std::uint32_t place = blockTableIndex_.find(block->getId());
  if (place == IdIndex::NOT_FOUND) {
    place = static_cast<std::uint32_t>(blockTables_.size());
    blockTableIndex_.insert(block->getId(), place);
    blockTables_.emplace_back();
  }
  return blockTables_[place];
}

// For places where numbering must already have happened: it fails instead of handing out a number.
std::uint32_t RemoveRedundancyPass::getRecordedNumber(const IrValue* value) const {
  const std::uint32_t number = valueNumbers_.find(value->getId());
  checkInternal(number != IdIndex::NOT_FOUND);
  return number;
}

void RemoveRedundancyPass::setValueNumber(std::uint32_t valueId, std::uint32_t number) {
  valueNumbers_.erase(valueId);
  valueNumbers_.insert(valueId, number);
}

std::uint32_t RemoveRedundancyPass::takeFreshNumber(const IrValue* value) {
  const std::uint32_t number = nextNumber_++;
  setValueNumber(value->getId(), number);
  return number;
}

// The operands must be numbered already, or the check in getRecordedNumber fails. With a and b
// numbered 1 and 2, the first ADD a, b takes a new number, say 3; a later ADD b, a builds the same
// key and gets 3 as well.
std::uint32_t RemoveRedundancyPass::numberExpression(IrInstruction* instruction) {
  ValueNumberKey key;
  key.opcode = static_cast<std::int32_t>(instruction->getOpcode());
  key.attribute = getKeyAttribute(instruction);
  key.type = instruction->getType();
  InlineVector<IrValue*, 4> operands;
  for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i)
    operands.push_back(instruction->getOperand(i));
  const IrOpcode opcode = instruction->getOpcode();
  if (isCommutativeGroup(opcode) || (opcode == IrOpcode::SUB && isSubUsedOnlyAsSquare(instruction)))
    stableSort(operands.begin(), operands.end(), [](const IrValue* a, const IrValue* b) {
      // Sorted by value id, a null operand counting as 0: operands with ids 9 and 5 enter the key
      // in the order 5, 9.
      const std::uint32_t left = a != nullptr ? a->getId() : 0;
      const std::uint32_t right = b != nullptr ? b->getId() : 0;
      return left < right;
    });
  for (IrValue* operand : operands)
    key.operandNumbers.push_back(operand != nullptr ? getRecordedNumber(operand) : 0);
  key.computeHash();
  auto found = expressions_.find(key);
  std::uint32_t number;
  if (found != expressions_.end()) {
    number = found->second;
  } else {
    number = nextNumber_++;
    expressions_.emplace(std::move(key), number);
  }
  setValueNumber(instruction->getId(), number);
  return number;
}

// Operands first, on a stack of its own: a long chain of expressions in a block that the
// numbering sweep has not reached (an unreachable predecessor) must not exhaust the call stack.
std::uint32_t RemoveRedundancyPass::getValueNumber(IrValue* value) {
  const std::uint32_t known = valueNumbers_.find(value->getId());
  if (known != IdIndex::NOT_FOUND) return known;
  auto* root = dyn_cast<IrInstruction>(value);
  // Constants, arguments and other values that are no instructions have no operands to compare, so
  // each is equal only to itself.
  if (root == nullptr) return takeFreshNumber(value);
  checkInternal(!isNeverNumbered(root) || root->isCallInstruction());

  struct Frame {
    IrInstruction* instruction;
    std::uint32_t nextOperand;
  };
  InlineVector<Frame, 16> stack;
  auto isOpen = [&stack](const IrInstruction* instruction) {
    for (const Frame& frame : stack)
      if (frame.instruction == instruction) return true;
    return false;
  };
  stack.push_back(Frame{root, 0});
  std::uint32_t answer = 0;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    IrInstruction* instruction = frame.instruction;
    // A PHI is numbered without a look at its operands, which is what stops the walk from running
    // around a loop.
    if (takesFreshNumber(instruction)) {
      answer = takeFreshNumber(instruction);
    } else if (frame.nextOperand < instruction->getOperandCount()) {
      IrValue* operand = instruction->getOperand(frame.nextOperand++);
      if (operand == nullptr || valueNumbers_.find(operand->getId()) != IdIndex::NOT_FOUND) continue;
      auto* operandInstruction = dyn_cast<IrInstruction>(operand);
      if (operandInstruction == nullptr) {
        takeFreshNumber(operand);
        continue;
      }
      checkInternal(!isNeverNumbered(operandInstruction) || operandInstruction->isCallInstruction());
      // A cycle without a PHI can only run through unreachable code: the value that closes
      // it matches nothing.
      if (isOpen(operandInstruction)) {
        takeFreshNumber(operandInstruction);
        continue;
      }
      // The push may move the frames, so control goes straight back to the top of the loop. The
      // operand is finished before its user is looked at again.
      stack.push_back(Frame{operandInstruction, 0});
      // Reached with a number already set when this instruction closed a cycle further up the
      // stack. That number is kept.
      continue;
    } else if (const std::uint32_t known = valueNumbers_.find(instruction->getId()); known != IdIndex::NOT_FOUND) {
      answer = known;
    } else {
      answer = numberExpression(instruction);
    }
    stack.pop_back();
  }
  return answer;
}

// The first instruction with a number becomes its representative for this block and the blocks it
// dominates; later ones have their uses redirected to it. The duplicates stay in the block without
// uses, as this pass erases no instruction.
void RemoveRedundancyPass::numberBlock(IrBasicBlock* block) {
  const DominatorScope scope = getScope(block);
  IrInstruction* next = nullptr;
  for (IrInstruction* instruction = block->getFirstInstruction(); instruction != nullptr;
       instruction = next) {
    next = instruction->getNext();
    if (instruction->isStInstruction() || isa<IrCallInstruction>(instruction)) {
      ExpressionTable before;
      collectAvailable(scope, before);
      ExpressionTable after = before;
      killClobberedLoads(instruction, after);
      // The kill step only erases, so equal sizes mean nothing changed. Each lost number gets a
      // null event in this scope, which hides it here and below but leaves sibling blocks
      // untouched.
      if (after.size() != before.size())
        for (const auto& [number, representative] : before)
          if (after.count(number) == 0) recordAvailability(number, scope, nullptr);
    }
    if (isNeverNumbered(instruction)) continue;
    const std::uint32_t number = getValueNumber(instruction);
    IrInstruction* found = findAvailable(number, scope);
    if (found == nullptr) {
      recordAvailability(number, scope, instruction);
    } else if (found != instruction) {
      instruction->replaceAllUsesWith(found);
    }
  }
}

// Drops the loads whose address may overlap one being written: the target of a store, or the
// operands passed to a call's out parameters. Expressions built on a dropped load have to follow,
// which the last step sees to.
void RemoveRedundancyPass::killClobberedLoads(IrInstruction* instruction, ExpressionTable& table) {
  bool erased = false;
  auto killAliasing = [&](IrValue* address) {
    for (auto entry = table.begin(); entry != table.end();) {
      IrInstruction* representative = entry->second;
      if (representative->isLdInstruction() &&
          aliasAnalysis_->alias(address, representative->getOperand(0)) != AliasResult::NO_ALIAS) {
        entry = table.erase(entry);
        erased = true;
      } else {
        ++entry;
      }
    }
  };
  if (instruction->isStInstruction()) {
    killAliasing(instruction->getOperand(1));
  } else if (auto* call = dyn_cast<IrCallInstruction>(instruction)) {
    if (IrFunction* callee = call->getCallee()) {
      std::uint32_t position = 0;
      for (IrArgument* argument = callee->getFirstArgument();
           argument != nullptr && position < call->getOperandCount();
           argument = argument->getNext(), ++position)
        if (argument->isOut()) killAliasing(call->getOperand(position));
    }
  }
  if (erased) pruneDependentEntries(table);
}

// Keeps an entry only while the instructions it reads are in the table too. If load 3 is gone, ADD
// 4 that reads it goes, and then MUL 5 that reads the ADD. Sweeps repeat until one erases nothing,
// since an entry may be passed before its operand is dropped.
void RemoveRedundancyPass::pruneDependentEntries(ExpressionTable& table) {
  bool erased = true;
  while (erased) {
    erased = false;
    for (auto entry = table.begin(); entry != table.end();) {
      IrInstruction* representative = entry->second;
      bool keep = true;
      // The operands of a PHI belong to the ends of the predecessors, so their absence here says
      // nothing about it.
      if (!representative->isPhiInstruction()) {
        for (std::uint32_t i = 0; i < representative->getOperandCount() && keep; ++i) {
          const IrValue* operand = representative->getOperand(i);
          if (operand == nullptr || !operand->isInstruction()) continue;
          if (table.count(getRecordedNumber(operand)) == 0) keep = false;
        }
      }
      if (keep) {
        ++entry;
      } else {
        entry = table.erase(entry);
        erased = true;
      }
    }
  }
}

// Runs the map version on a copy and writes back only on a change. Erasing keeps the order, so the
// result is still sorted.
void RemoveRedundancyPass::killClobberedLoads(IrInstruction* instruction, SortedExpressionTable& table) {
  ExpressionTable map(table.begin(), table.end());
  killClobberedLoads(instruction, map);
  if (map.size() != table.size()) table.assign(map.begin(), map.end());
}

namespace {

// Keeps the entries of `table` whose number `other` has too; both are sorted.
void intersectSorted(SortedExpressionTable& table, const SortedExpressionTable& other) {
  // One pass over both tables: numbers 2, 5, 9 against 5, 9, 11 leave 5, 9. The kept entries are
  // those of the first table, so its instructions become the representatives.
  auto kept = table.begin();
  auto probe = other.begin();
  for (auto entry = table.begin(); entry != table.end(); ++entry) {
    while (probe != other.end() && probe->first < entry->first) ++probe;
    if (probe != other.end() && probe->first == entry->first) *kept++ = *entry;
  }
  table.erase(kept, table.end());
}

// Writes the pending entries, recorded from the end of a block backwards, over `table`: of
// two entries of one number the later recorded (the earlier instruction) wins.
void mergePending(SortedExpressionTable& table, SortedExpressionTable& pending, SortedExpressionTable& scratch) {
  if (pending.empty()) return;
  // The sort must be stable, because the order of recording decides between equal numbers. Pending
  // (7, p), (4, q), (7, r) becomes (4, q), (7, p), (7, r); the next loop skips p and keeps r.
  // Merged over a table holding 4 and 8, this gives q for 4, r for 7 and the old entry for 8.
  stableSort(pending.begin(), pending.end(),
             [](const auto& a, const auto& b) { return a.first < b.first; });
  scratch.clear();
  auto entry = table.begin();
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (i + 1 < pending.size() && pending[i + 1].first == pending[i].first) continue;
    while (entry != table.end() && entry->first < pending[i].first) scratch.push_back(*entry++);
    if (entry != table.end() && entry->first == pending[i].first) ++entry;
    scratch.push_back(pending[i]);
  }
  scratch.insert(scratch.end(), entry, table.end());
  table.swap(scratch);
  pending.clear();
}

}  // namespace

// Works out, for the top of each block, the expressions that every way onward computes before a
// store or call spoils them. It goes backwards from the successors, starting from empty tables,
// and repeats until no table changes.
void RemoveRedundancyPass::computeAnticipatedTables() {
  // The tables are the least solution whichever block goes first; taking successors before
  // their predecessors (post-order) settles most blocks on their first visit, where program
  // order would carry each change one block back per round.
  BlockList postOrder;
  if (!blockOrder_.empty()) computePostOrder(postOrder, blockOrder_.front(), false);
  IdIndex ranks;  // block id to its place in the visiting order
  std::uint32_t rankCount = 0;
  IdWorklist<IrBasicBlock*> worklist;
  auto enqueue = [&](IrBasicBlock* block) {
    // A block keeps the rank of its first visit, so one queued again returns to the same place in
    // the order. Blocks the post-order did not list come after those it did.
    std::uint32_t rank = ranks.find(block->getId());
    if (rank == IdIndex::NOT_FOUND) {
      rank = rankCount++;
      ranks.insert(block->getId(), rank);
    }
    worklist.insert(rank, block);
  };
  for (IrBasicBlock* block : postOrder) enqueue(block);
  for (IrBasicBlock* block : blockOrder_) enqueue(block);
  SortedExpressionTable table;
  SortedExpressionTable pending;
  SortedExpressionTable merged;
  while (!worklist.empty()) {
    IrBasicBlock* block = worklist.takeFirst();
    table.clear();
    if (block->getSuccessorCount() >= 1) table = getTables(block->getSuccessor(0)).anticipated;
    // At a branch only what both sides compute counts, since hoisting anything else would add work
    // to the other side.
    if (block->getSuccessorCount() >= 2) intersectSorted(table, getTables(block->getSuccessor(1)).anticipated);
    for (IrInstruction* instruction = block->getLastInstruction(); instruction != nullptr;
         instruction = instruction->getPrevious()) {
      if (instruction->isStInstruction() || instruction->isCallInstruction()) {
        // The pending entries stand below this store or call and must be in the table before the
        // kill, or a load among them would wrongly seem movable above the write.
        mergePending(table, pending, merged);
        killClobberedLoads(instruction, table);
      }
      if (isNeverNumbered(instruction)) continue;
      pending.emplace_back(getValueNumber(instruction), instruction);
    }
    mergePending(table, pending, merged);
    SortedExpressionTable& anticipated = getTables(block).anticipated;
    // An unchanged table ends the spread here. A changed one concerns the predecessors, whose
    // tables were built from it.
    if (table == anticipated) continue;
    anticipated.swap(table);
    for (IrBasicBlock* predecessor : block->getPredecessors()) enqueue(predecessor);
  }
}

// Copies an expression to the end of a block when all paths onward compute it and it is not
// available there yet. If H branches to T and E and both compute number 12, H anticipates 12 with
// the instruction of T. A copy goes in front of the branch, and the second numbering points the
// uses of both sides to it.
void RemoveRedundancyPass::hoistAnticipatedExpressions() {
  // The second numbering starts the root, which has no dominator to start from, from what
  // the first left in it, copies included.
  Vector<AvailabilityEvent> rootEvents;
  const IrBasicBlock* root = blockOrder_.empty() ? nullptr : blockOrder_.front();
  // Saved now because clearAvailability below discards all events. The entry number of a scope is
  // unique, so it identifies the root's events.
  for (const AvailabilityEvent& event : availabilityEvents_)
    if (root != nullptr && event.scope.entry == getScope(root).entry) rootEvents.push_back(event);
  Vector<std::pair<std::uint32_t, IrInstruction*>> rootCopies;
  SortedExpressionTable candidates;

  for (IrBasicBlock* block : blockOrder_) {
    if (block->getFirstInstruction() == nullptr) continue;
    if (block->getPredecessorCount() == 1) {
      IrBasicBlock* predecessor = block->getPredecessor(0);
      if (predecessor == function_->getEntryBlock()) continue;
      // A block that its single predecessor simply jumps to runs whenever that predecessor does,
      // so it takes no copies of its own.
      if (predecessor->getSuccessorCount() == 1 && predecessor->getLastInstruction() != nullptr &&
          predecessor->getLastInstruction()->isBrInstruction())
        continue;
    }
    BlockExpressionTables& tables = getTables(block);
    const DominatorScope scope = getScope(block);
    // The block's own copies: its numbering ended before them, and no other block sees them.
    ExpressionTable copies;
    auto findHere = [&](std::uint32_t number) -> IrInstruction* {
      auto copy = copies.find(number);
      return copy != copies.end() ? copy->second : findAvailable(number, scope);
    };
    IrInstruction* last = block->getLastInstruction();
    // What may be copied here: only a copy makes an expression available that was not, and
    // none of the other conditions changes while the block takes copies.
    candidates.clear();
    for (const auto& entry : tables.anticipated) {
      IrInstruction* representative = entry.second;
      if (representative->isPhiInstruction() || representative->getBlock() == block) continue;
      // A copy would repeat the effect, not share a value.
      if (representative->hasSideEffects()) continue;
      // The representative has to lie below this block. An instruction in a block without a scope
      // is checked against the dominator tree instead.
      const std::uint32_t representativeScope = scopeIndex_.find(representative->getBlock()->getId());
      if (representativeScope != IdIndex::NOT_FOUND ? !scope.encloses(scopes_[representativeScope])
                                                    : !dominators_->dominates(block, representative->getBlock()))
        continue;
      if (findAvailable(entry.first, scope) != nullptr) continue;
      candidates.push_back(entry);
    }
    bool hoisted = true;
    // A copy can supply the operand of a candidate already passed over, so rounds go on until one
    // makes no copy. Candidates that still miss an operand then are dropped.
    while (hoisted) {
      hoisted = false;
      // Each round takes the candidates whose operands are available by then, in order.
      auto kept = candidates.begin();
      for (auto candidate = candidates.begin(); candidate != candidates.end(); ++candidate) {
        const auto [number, representative] = *candidate;
        bool operandsAvailable = true;
        for (std::uint32_t i = 0; i < representative->getOperandCount() && operandsAvailable; ++i) {
          const IrValue* operand = representative->getOperand(i);
          // Calls are not recorded as available, so an expression that reads a call's result is
          // not copied.
          if (operand != nullptr && operand->isInstruction() && findHere(getRecordedNumber(operand)) == nullptr)
            operandsAvailable = false;
        }
        if (!operandsAvailable) {
          *kept++ = *candidate;
          continue;
        }
        IrInstruction* copy = representative->cloneBefore(last);
        // The clone still refers to the original operands, which may be defined further down. Each
        // instruction operand is replaced by the value of the same number that is available here;
        // constants and arguments can stay.
        for (std::uint32_t i = 0; i < representative->getOperandCount(); ++i) {
          const IrValue* operand = representative->getOperand(i);
          if (operand != nullptr && operand->isInstruction())
            copy->getOperandUse(i).set(findHere(getRecordedNumber(operand)));
        }
        copies.emplace(number, copy);
        if (block == root) rootCopies.emplace_back(number, copy);
        hoisted = true;
      }
      candidates.erase(kept, candidates.end());
    }
  }

  clearAvailability();
  if (root == nullptr) return;
  // Replayed oldest first, kills included, so the newest event again heads each chain. The copies
  // follow, as they were placed at the end of the root.
  for (const AvailabilityEvent& event : rootEvents) recordAvailability(event.number, event.scope, event.instruction);
  for (const auto& [number, copy] : rootCopies) recordAvailability(number, getScope(root), copy);
}

}  // namespace vorna

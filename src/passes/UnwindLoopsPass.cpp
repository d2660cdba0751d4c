// "unwind loops": the loop's blocks are copied once per iteration and chained; every copy
// of the exit test becomes an unconditional branch, and the loop's own blocks go. Loops are
// unrolled from the innermost outwards; an outer loop only once all its inner loops were.
#include "passes/UnwindLoopsPass.h"

#include "analysis/AnalysisAccess.h"
#include "analysis/DominanceAnalysis.h"
#include "analysis/DominatorInfo.h"
#include "analysis/LoopAnalysis.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticIds.h"
#include "ir/CfgEditing.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Both the trip simulation and the ALWAYS pragma stop here.
constexpr std::uint32_t TRIP_LIMIT = 1024;

// Keys are the loop's values by id; copies of later iterations overwrite earlier ones.
using ValueMap = Map<std::uint32_t, IrValue*>;

// Null means that there is no replacement, and the callers then keep the value they had.
IrValue* mapped(const ValueMap& map, const IrValue* value) {
  auto found = map.find(value->getId());
  return found == map.end() ? nullptr : found->second;
}

// The index also selects a PHI's operand for that edge, as PHI operands follow the order of the
// block's predecessors. Asking for a block that is not a predecessor is a fatal error.
std::uint32_t predecessorIndex(const IrBasicBlock* block, const IrBasicBlock* predecessor) {
  const auto& predecessors = block->getPredecessors();
  for (std::uint32_t i = 0; i < predecessors.size(); ++i)
    if (predecessors[i] == predecessor) return i;
  raiseFatalError(1);
}

// May run again over the same copy: keys are the ids of the loop's own values, so an operand
// already replaced finds no entry. Null operands, which stand for undefined PHI inputs, stay null.
void remapOperands(IrInstruction* instruction, const ValueMap& map) {
  for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
    IrValue* operand = instruction->getOperand(i);
    if (operand == nullptr) continue;
    if (IrValue* copy = mapped(map, operand)) instruction->setOperand(i, copy);
  }
}

}  // namespace

void createUnwindLoopsPass(PassRef& out, DiagnosticEngine* engine, std::uint32_t tripCountLimit,
                           std::uint32_t sizeFactor) {
  // The limit is held signed because it is compared with trip counts, where -1 means that no count
  // was found.
  out = PassRef(makeObject<UnwindLoopsPass>(engine, static_cast<std::int32_t>(tripCountLimit),
                                            sizeFactor));
}

UnwindLoopsPass::UnwindLoopsPass(DiagnosticEngine* engine, std::int32_t tripCountLimit,
                                 std::uint32_t sizeFactor)
    : FunctionPass("unwind loops"), tripCountLimit_(tripCountLimit), sizeFactor_(sizeFactor),
      diagnosticEngine_(engine) {}

void UnwindLoopsPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.addRequired(LoopAnalysis::ID);
  usage.addRequired(DominanceAnalysis::ID);
}

DominanceAnalysis& UnwindLoopsPass::getDominanceAnalysis() const {
  return getRequiredAnalysis<DominanceAnalysis>(*this);
}

// function_ is valid only during this walk; unwindLoop needs it for its dominance queries. The
// answer is true whether or not a loop was unrolled.
bool UnwindLoopsPass::runOnFunction(IrFunction& function) {
  FunctionDiagnosticScope scope(diagnosticEngine_, &function);
  function_ = &function;
  LoopForest& forest = getRequiredAnalysis<LoopAnalysis>(*this).getLoopForest(function);
  // A counted copy: unrolling does not take top-level loops out of the forest, but the
  // forest's vector must not move under the walk.
  LoopList loops = forest.loops;
  for (const LoopRef& loop : loops) unwindLoopNest(loop);
  function_ = nullptr;
  return true;
}

bool UnwindLoopsPass::unwindLoopNest(const LoopRef& loop) {
  bool allUnrolled = true;
  // Erasing moves the next nested loop into slot i, so i advances only past a loop that stayed.
  // Such a loop does not keep its siblings from being tried, but it rules out unrolling this one.
  for (std::uint32_t i = 0; i < loop->getSubLoops().size();) {
    LoopRef nested = loop->getSubLoops()[i];
    if (unwindLoopNest(nested)) {
      loop->eraseNestedLoop(i);
    } else {
      allUnrolled = false;
      ++i;
    }
  }
  return allUnrolled && unwindLoop(loop);
}

void UnwindLoopsPass::reportNonConstantTripCount(SourceLocation location) {
  checkInternal(diagnosticEngine_ != nullptr);
  DiagnosticBuilder builder = DiagnosticBuilder::startAt(
      *diagnosticEngine_, location, diag::optimizer::LOOP_NOT_UNROLLED_NON_CONSTANT_TRIP_COUNT);
  builder.addTokenRangeAt(location);
  builder.emit();
}

// Works in three steps. All reasons to refuse are checked before the first change, so false means
// the IR is untouched. Then each iteration clones the blocks and redirects operands and edges to
// its own clones, which leaves every copy looping on itself. Last, the copies are chained from
// preheader to exit and the original blocks are destroyed.
bool UnwindLoopsPass::unwindLoop(const LoopRef& loop) {
  LoopRef parent(loop->getParent());
  IrBasicBlock* header = loop->getEntryBlocks().empty() ? loop->getHeader()
                                                         : loop->getEntryBlocks().front();
  checkInternal(header != nullptr);
  const PragmaPolicy policy = loop->getUnrollAnnotation() != nullptr
                                  ? loop->getUnrollAnnotation()->getPolicy()
                                  : PragmaPolicy::DEFAULT;
  if (policy == PragmaPolicy::NEVER) return false;
  const bool always = policy == PragmaPolicy::ALWAYS;
  // With a single exiting block ending in a conditional branch, there is just one test per
  // iteration to resolve.
  const IrInstruction* test = loop->getExitingBlocks().size() == 1
                                  ? loop->getExitingBlocks().front()->getLastInstruction()
                                  : nullptr;
  if (test == nullptr || !test->isBrcInstruction()) {
    if (always) reportNonConstantTripCount(header->getLocation());
    return false;
  }
  // The count includes the final pass, in which the exit is taken, so an entered loop has at least
  // one and zero is an internal error.
  const std::int32_t trips = loop->evaluateTripCount(TRIP_LIMIT);
  checkInternal(trips != 0);
  if (trips == -1) {
    if (always) reportNonConstantTripCount(header->getLocation());
    return false;
  }
  // Other policies skip the size budget. With a limit of 32 and a factor of 10 the budget is 320,
  // so 16 trips of cost 25 come to 400 and are refused. The products are formed in 64 bits so that
  // they cannot wrap.
  if (policy == PragmaPolicy::DEFAULT) {
    if (trips > tripCountLimit_) return false;
    const std::uint64_t grown =
        static_cast<std::uint64_t>(trips) * loop->estimateBodyCost();
    if (grown > static_cast<std::uint64_t>(static_cast<std::uint32_t>(tripCountLimit_)) * sizeFactor_)
      return false;
  }
  // A loop without a preheader, exit or latch has no sequence to become.
  if (loop->getEnteringBlocks().empty() || loop->getExitBlocks().empty() ||
      loop->getLatchBlocks().empty())
    return false;

  const std::uint32_t count = static_cast<std::uint32_t>(trips);
  IrBasicBlock* exiting = loop->getExitingBlocks().front();
  IrBasicBlock* exit = loop->getExitBlocks().front();
  IrBasicBlock* preheader = loop->getEnteringBlocks().front();
  IrBasicBlock* latch = loop->getLatchBlocks().front();

  // The value each header PHI holds in the iteration about to be copied, starting with what comes
  // from the preheader.
  ValueMap current;
  Vector<IrInstruction*> headerPhis;
  const std::uint32_t fromPreheader = predecessorIndex(header, preheader);
  for (IrInstruction* phi : *header) {
    if (!phi->isPhiInstruction()) break;
    headerPhis.push_back(phi);
    IrValue* incoming = phi->getOperand(fromPreheader);
    if (incoming == nullptr) {
      // An undefined start value needs a value of its own to stand for it in the copies.
      IrPhiInstruction* undefined = IrPhiInstruction::create(
          preheader, phi->getType(), preheader->getPredecessorCount(), phi->getLocation());
      for (std::uint32_t i = 0; i < preheader->getPredecessorCount(); ++i)
        undefined->setOperand(i, nullptr);
      phi->setOperand(fromPreheader, undefined);
      incoming = undefined;
    }
    current[phi->getId()] = incoming;
  }

  // Fetched before any copy exists. It is asked only about original blocks, so it still serves
  // while the copies are being added.
  DominatorInfoRef dominators = getDominanceAnalysis().getDominatorInfo(*function_);
  // Must be collected before cloning: fresh clones still read the loop's own values and lie
  // outside the loop, so they would be taken for outside users. The set keeps a user with several
  // such operands from being listed twice.
  Vector<IrInstruction*> outsideUsers;
  {
    Set<std::uint32_t> seen;
    for (IrBasicBlock* block : loop->getBlocks())
      for (IrInstruction* instruction : *block)
        for (IrUse* use : instruction->uses()) {
          IrInstruction* user = use->getUser();
          if (user != nullptr && !loop->containsBlock(user->getBlock()) &&
              seen.insert(user->getId()).second)
            outsideUsers.push_back(user);
        }
  }

  ValueMap map;
  Vector<IrBasicBlock*> headerCopies(count, nullptr);
  Vector<IrBasicBlock*> latchCopies(count, nullptr);
  Vector<IrBasicBlock*> exitingCopies(count, nullptr);
  const std::uint32_t fromLatch = predecessorIndex(header, latch);
  for (std::uint32_t iteration = 0; iteration < count; ++iteration) {
    Vector<IrBasicBlock*> copies;
    for (IrBasicBlock* block : loop->getBlocks()) {
      // The last pass leaves at the test, so blocks that can only be reached through it are not
      // copied. For a header H holding the test, a body B and a count of 3, the copies are H0 B0
      // H1 B1 H2.
      if (iteration + 1 == count && dominators->strictlyDominates(exiting, block)) continue;
      IrBasicBlock* copy = IrBasicBlock::create(block->getFunction(), block->getName(),
                                                block->getLocation());
      const std::pair<IrBasicBlock*, Vector<IrBasicBlock*>*> roles[] = {
          {header, &headerCopies}, {latch, &latchCopies}, {exiting, &exitingCopies}};
      // One block can fill several roles, as in a loop of a single block, so the search does not
      // stop at the first match.
      for (const auto& [role, list] : roles) {
        if (block != role) continue;
        checkInternal((*list)[iteration] == nullptr);
        (*list)[iteration] = copy;
      }
      // The parent takes in the copies so that they are part of its body if it is unrolled next.
      if (parent) parent->addBlock(copy);
      // The edges first name the original blocks; they are redirected below, once all blocks of
      // this pass have a copy.
      for (std::uint32_t i = 0; i < block->getSuccessorCount(); ++i)
        copy->addSuccessor(block->getSuccessor(i));
      for (IrBasicBlock* predecessor : block->getPredecessors()) copy->addPredecessor(predecessor);
      for (IrInstruction* instruction : *block)
        map[instruction->getId()] = instruction->cloneInto(copy);
      map[block->getId()] = copy;
      copies.push_back(copy);
    }
    // Each PHI is mapped before the ones after it advance, as the PHIs of one block read
    // their operands at once.
    for (IrInstruction* phi : headerPhis) {
      map[phi->getId()] = current[phi->getId()];
      IrValue* next = phi->getOperand(fromLatch);
      if (next != nullptr)
        if (IrValue* copy = mapped(map, next)) next = copy;
      // For i = PHI(0, i + 1), pass 0 reads i as 0 and its clone computes 0 + 1; that clone
      // becomes i in pass 1. A latch value defined outside the loop has no entry and is carried on
      // as it is.
      current[phi->getId()] = next;
    }
    // Runs after the whole pass is cloned, because an edge or a PHI may refer to a block or value
    // that is cloned later. The exit has no entry, so edges to it stay.
    for (const auto& [id, value] : map) {
      auto* copy = value != nullptr && value->isBasicBlock() ? static_cast<IrBasicBlock*>(value)
                                                             : nullptr;
      if (copy == nullptr) continue;
      for (std::uint32_t i = 0; i < copy->getPredecessorCount(); ++i)
        if (IrValue* target = mapped(map, copy->getPredecessor(i)))
          copy->replacePredecessor(copy->getPredecessor(i), static_cast<IrBasicBlock*>(target));
      for (std::uint32_t i = 0; i < copy->getSuccessorCount(); ++i)
        if (IrValue* target = mapped(map, copy->getSuccessor(i)))
          copy->replaceSuccessor(copy->getSuccessor(i), static_cast<IrBasicBlock*>(target));
      for (IrInstruction* instruction : *copy) remapOperands(instruction, map);
    }
  }
  // The loop is left from the last copy, so outside users take the values the map holds at the
  // end.
  for (IrInstruction* user : outsideUsers) remapOperands(user, map);

  for (std::uint32_t k = 0; k < count; ++k) {
    IrBasicBlock* exitingCopy = exitingCopies[k];
    IrBasicBlock* headerCopy = headerCopies[k];
    checkInternal(exitingCopy != nullptr && headerCopy != nullptr);
    IrInstruction* branch = exitingCopy->getLastInstruction();
    // The new branch names no target: it follows the block's successor list, which the steps below
    // cut down to one. The old branch supplies the location and is erased afterwards.
    IrBrInstruction::create(exitingCopy, branch->getLocation());
    branch->eraseFromBlock();
    if (k == 0) {
      preheader->replaceSuccessor(header, headerCopy);
      // With a count of 1 the latch may not have been copied, and then the header copy still names
      // the original latch as its predecessor.
      removePredecessorUpdatingPhis(headerCopy, latchCopies[0] != nullptr ? latchCopies[0] : latch);
      checkInternal(headerCopy->getPredecessorCount() == 1 &&
                    headerCopy->getPredecessor(0) == preheader);
    } else {
      removePredecessorUpdatingPhis(headerCopy, preheader);
      // If the last pass left out the latch, the map still held the previous latch copy, so this
      // edge is already right. Otherwise the header copy names its own latch copy and must be
      // moved to the one before.
      if (headerCopy->getPredecessor(0) != latchCopies[k - 1])
        headerCopy->replacePredecessor(latchCopies[k], latchCopies[k - 1]);
    }
    if (k + 1 < count) {
      checkInternal(latchCopies[k] != nullptr);
      // The back edge becomes the step into the next iteration, and dropping the exit leaves the
      // test block with its way on through the loop.
      latchCopies[k]->replaceSuccessor(headerCopy, headerCopies[k + 1]);
      exitingCopy->removeSuccessor(exit);
    } else {
      // Only the last copy reaches the exit, so it takes the place of the original exiting block
      // there. Its other successor, the way on through the loop, is dropped.
      exit->replacePredecessor(exiting, exitingCopy);
      checkInternal(exitingCopy->getSuccessorCount() == 2);
      IrBasicBlock* other = exitingCopy->getSuccessor(0) == exit ? exitingCopy->getSuccessor(1)
                                                                 : exitingCopy->getSuccessor(0);
      checkInternal(exitingCopy->getSuccessor(0) == exit || exitingCopy->getSuccessor(1) == exit);
      exitingCopy->removeSuccessor(other);
    }
  }

  // Safe to order last only because the preheader, the exit and the outside users have been moved
  // to the copies by now.
  for (IrBasicBlock* block : loop->getBlocks()) {
    block->getFunction()->removeBlock(block);
    destroyObject(block);
  }
  // The copies change the parent's blocks and edges, and its entry, exit and latch blocks are read
  // when its own turn comes.
  if (parent) parent->computeBoundary();
  // The next loop to be unrolled asks for dominance over the changed blocks.
  getDominanceAnalysis().recomputeFunction(*function_);
  return true;
}

}  // namespace vorna

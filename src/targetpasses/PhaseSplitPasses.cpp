// The phase split of programs that blend in the shader under multisampling.
#include "targetpasses/PhaseSplitPasses.h"

#include "analysis/AnalysisAccess.h"
#include "analysis/BlockOrder.h"
#include "analysis/DominanceAnalysis.h"
#include "analysis/DominatorInfo.h"
#include "analysis/TrivialAliasAnalysis.h"
#include "diagnostics/DiagnosticEngine.h"
#include "ir/AggregateAddressing.h"
#include "ir/CallInlining.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/MemoryDependence.h"
#include "ir/ProgramBinding.h"
#include "passes/PassFactories.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "target/Profile.h"
#include "targetpasses/LegalizeMemoryStoresPass.h"
#include "targetpasses/ProgramQueries.h"
#include "targetpasses/TargetAnnotations.h"

namespace vorna {

namespace {

using BlocksById = Map<std::uint32_t, IrBasicBlock*>;

// A missing context or profile does not rule the split out; only a profile of another kind does.
// The decision then rests on the multisample mode alone, where 0 and 1 mean no split.
bool needsPhaseSplit(const IrModule& module, const TargetPassContext* context) {
  if (context != nullptr && context->profile != nullptr &&
      context->profile->getKind() != PROFILE_KIND_FRAGMENT)
    return false;
  return getMultisampleMode(module) >= 2;
}

// Looks at direct operands only: a value that reaches the instruction through another instruction
// is not found.
bool usesValue(const IrInstruction* instruction, const IrValue* value) {
  for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i)
    if (instruction->getOperand(i) == value) return true;
  return false;
}

// The test is passed as a member predicate, so one helper serves both KILL and KILLC. An empty
// block has no last instruction and answers false.
bool endsWith(const IrBasicBlock* block, bool (IrValue::*test)() const) {
  const IrInstruction* last = block->getLastInstruction();
  return last != nullptr && (last->*test)();
}

// Beside a node whose parent has two children, the other child, or a chain of only
// children below it, ends in a KILL: the arm always discards.
bool besideDiscardingArm(const DominatorTreeNode* node) {
  // Exactly two children are required. An if without else whose arm discards gives two, the arm
  // and the continuation; a full if/else that joins again gives three, the join included, and is
  // turned down.
  const DominatorTreeNode* parent = node->getParent();
  if (parent == nullptr || parent->getChildren().size() != 2) return false;
  const DominatorTreeNode* other =
      parent->getChildren()[0] == node ? parent->getChildren()[1] : parent->getChildren()[0];
  // Walks down while there is a single child. A leaf or a fork that does not end in KILL gives
  // false, since some path below it might survive.
  for (;;) {
    if (endsWith(other->getBlock(), &IrValue::isKillInstruction)) return true;
    if (other->getChildren().size() != 1) return false;
    other = other->getChildren()[0];
  }
}

// The block where the selective-rate phase begins: the common dominator of the reads,
// raised until every surviving fragment passes through it.
DominatorTreeNode* climbToSplitBlock(const DominatorInfo& dominators, IrFunction& function,
                                     DominatorTreeNode* node) {
  // A block that dominates the exit lies on every path that reaches it, so the climb can stop
  // there. The other stops are places where the paths that go around the block end in a discard,
  // and the root, which has no parent to climb to.
  IrBasicBlock* exit = function.getExitBlock();
  for (;;) {
    IrBasicBlock* block = node->getBlock();
    if (dominators.dominates(block, exit)) return node;
    if (besideDiscardingArm(node)) return node;
    DominatorTreeNode* parent = node->getParent();
    if (parent == nullptr) return node;
    IrBasicBlock* parentBlock = parent->getBlock();
    // The continuation of a conditional discard.
    if (endsWith(parentBlock, &IrValue::isKillcInstruction) &&
        parentBlock->getSuccessorCount() > 1 && parentBlock->getSuccessor(1) == block)
      return node;
    node = parent;
  }
}

void inlineSelectiveCalls(IrFunction& function, IrBasicBlock* start, IrBasicBlock* inserted,
                          AliasQuery& aliases) {
  // Computed afresh, because the caller has just split a block and perhaps inserted another, which
  // its own dominator information does not cover. Only blocks dominated by the start are taken;
  // one that can be reached around it is left out.
  DominatorInfoRef dominators = DominatorInfo::initForFunction(function, false);
  BlocksById phase;
  for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext())
    if (block != inserted && dominators->dominates(start, block))
      phase.emplace(block->getId(), block);
  for (const auto& [id, block] : phase) {
    // The calls are gathered first, so that the instruction list is not being walked while calls
    // are replaced in it.
    CallInstructionList calls;
    for (IrInstruction* instruction : *block)
      if (auto* call = dyn_cast<IrCallInstruction>(instruction)) calls.push_back(call);
    while (!calls.empty()) {
      IrCallInstruction* call = calls.back();
      calls.pop_back();
      // The list is handed over too, so a call that inlining appends to it is treated in turn
      // before the loop ends.
      inlineCall(call, aliases, calls);
    }
  }
}

// Follows the address, operand 0 of a load, back to its root, so a load of a part of the colour
// counts as well.
bool isFragColorLoad(IrInstruction* load) {
  IrValue* root = getPointerRoot(load->getOperand(0));
  return beginsWithVarying(root, VaryingSemantic::FRAGCOLOR);
}

}  // namespace

// The first match wins. An argument with two binding records is passed over even if the first is
// FRAGCOLOR, and so is a dead one.
IrArgument* findFragColorInput(IrFunction& entry) {
  for (IrArgument* argument = entry.getFirstArgument(); argument != nullptr;
       argument = argument->getNext()) {
    const auto* list = dyn_cast<BindingListAnnotation>(
        argument->findAnnotation(IrAnnotationKind::BINDING_LIST));
    checkInternal(list != nullptr);
    const auto* varying = dyn_cast<VaryingBinding>(getFirstBinding(argument));
    if (varying != nullptr && varying->getSemantic() == VaryingSemantic::FRAGCOLOR &&
        list->getRecordCount() == 1 && !varying->isDead())
      return argument;
  }
  return nullptr;
}

// The mark is the only link between the inserting pass and the two later ones: when this returns
// null, both of those return true and do nothing.
IrBasicBlock* findPhaseSplitBlock(IrFunction& function) {
  for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext())
    if (block->findAnnotation(PHASE_SPLIT_ANNOTATION) != nullptr) return block;
  return nullptr;
}

// "insert phase split"

PassRef createInsertPhaseSplitPass() { return PassRef(makeObject<InsertPhaseSplitPass>()); }

void createInsertPhaseSplitPass(PassRef& out) { out = createInsertPhaseSplitPass(); }

// Both are fetched in runOnModule, the dominators to choose the split block and the alias analysis
// for inlining calls, so both must be requested here.
void InsertPhaseSplitPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.addRequired(DominanceAnalysis::ID);
  usage.addRequired(TrivialAliasAnalysis::ID);
}

// Gathers the blocks that read the colour, takes their closest common dominator, raises it to a
// block that surviving fragments pass through, cuts that block before its first reader, marks the
// block in front of the cut, and last inlines the calls behind it.
bool InsertPhaseSplitPass::runOnModule(IrModule& module) {
  if (getMultisampleMode(module) < 2) return true;
  IrFunction* function = module.getFirstFunction();
  checkInternal(function != nullptr);
  IrArgument* fragColor = findFragColorInput(*function);
  if (fragColor == nullptr) return true;
  DominatorInfoRef dominators =
      getRequiredAnalysis<DominanceAnalysis>(*this).getDominatorInfo(*function);

  BlockSet readers;
  for (IrUse* use : fragColor->uses())
    if (IrInstruction* user = use->getUser(); user != nullptr && user->getBlock() != nullptr)
      readers.insert(user->getBlock());
  // An input that nothing reads needs no selective-rate phase.
  if (readers.empty()) return true;
  IrBasicBlock* common = dominators->findClosestCommonDominator(*function, readers);
  DominatorTreeNode* node = dominators->getNode(common);
  checkInternal(node != nullptr);
  IrBasicBlock* block = climbToSplitBlock(*dominators, *function, node)->getBlock();

  // When the block has no reader of its own, the phase begins at its top. With instructions a, b,
  // c where b is the first reader, a stays in front and the phase begins with b. If the first
  // instruction or the terminator is the first reader, nothing is cut and the whole block belongs
  // to the phase.
  IrBasicBlock* start = block;
  for (IrInstruction* instruction : *block) {
    if (!usesValue(instruction, fragColor)) continue;
    if (instruction->getPrevious() != nullptr && !instruction->isTerminator())
      start = block->splitAfter(instruction->getPrevious());
    // Leaving at the first reader also ends the walk before it goes on over a block that has just
    // been cut.
    break;
  }
  // The program needs the colour before anything else: it runs wholly at selective rate,
  // and no block of the pixel-rate phase is there to carry the mark.
  if (start->getPredecessorCount() == 0 && start == function->getEntryBlock()) return true;
  // One edge must lead into the phase, since a single block before it carries the mark.
  checkInternal(start->getPredecessorCount() == 1);
  IrBasicBlock* last = start->getPredecessor(0);
  IrBasicBlock* inserted = nullptr;
  // The later passes require the marked block to have one successor. If the last block ends in a
  // two-way branch, a mark on it would cover the other arm too, so a new block is put on the edge.
  // The entry block is never marked either.
  if (last->getSuccessorCount() == 1 && last != function->getEntryBlock()) {
    PhaseSplitAnnotation::create(last);
  } else {
    inserted = IrBasicBlock::create(function, StringRef(), start->getLocation());
    IrBrInstruction::create(inserted, start->getLocation());
    inserted->setMergeable(false);
    // Successors and predecessors are kept as separate lists, so both ends are updated: last ->
    // start becomes last -> inserted -> start.
    last->replaceSuccessor(start, inserted);
    inserted->addSuccessor(start);
    inserted->addPredecessor(last);
    start->replacePredecessor(last, inserted);
    PhaseSplitAnnotation::create(inserted);
  }
  // The boundary has to stay a block boundary; joined to the block before it, the start would put
  // both phases into one block.
  start->setMergeable(false);

  AliasQuery& aliases = getRequiredAnalysis<TrivialAliasAnalysis>(*this);
  inlineSelectiveCalls(*function, start, inserted, aliases);
  return true;
}

// "optimize selective phase"

PassRef createOptimizeSelectivePhasePass(const TargetPassContext& context) {
  return PassRef(makeObject<OptimizeSelectivePhasePass>(context));
}

void createOptimizeSelectivePhasePass(PassRef& out, const TargetPassContext* context) {
  checkInternal(context != nullptr);
  out = createOptimizeSelectivePhasePass(*context);
}

// Keeps the address of the context, which must therefore outlive the pass.
OptimizeSelectivePhasePass::OptimizeSelectivePhasePass(const TargetPassContext& context)
    : ModulePass(PASS_NAME), context_(&context) {}

void OptimizeSelectivePhasePass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.addRequired(DominanceAnalysis::ID);
  usage.addRequired(TrivialAliasAnalysis::ID);
}

bool OptimizeSelectivePhasePass::runOnModule(IrModule& module) {
  if (!needsPhaseSplit(module, context_)) return true;
  IrFunction* function = module.getFirstFunction();
  if (function == nullptr) return true;
  IrBasicBlock* split = findPhaseSplitBlock(*function);
  if (split == nullptr) return true;
  checkInternal(split->getSuccessorCount() == 1);
  IrBasicBlock* first = split->getSuccessor(0);

  AliasQuery& aliases = getRequiredAnalysis<TrivialAliasAnalysis>(*this);
  // Knows only the blocks of the phase, because a load moved to the split block can only jump over
  // stores made there.
  MemoryDependence memory(aliases);
  // The split block stays out of the phase even where a loop leads back to it, so that
  // nothing already in it is moved again.
  BlocksById work;
  BlocksById phase;
  work.emplace(first->getId(), first);
  while (!work.empty()) {
    IrBasicBlock* block = work.begin()->second;
    work.erase(work.begin());
    // The phase map also serves as the visited set: a block already in it is not expanded again,
    // so loops end.
    if (block == split || !phase.emplace(block->getId(), block).second) continue;
    memory.addBlock(block);
    for (std::uint32_t i = 0; i < block->getSuccessorCount(); ++i)
      work.emplace(block->getSuccessor(i)->getId(), block->getSuccessor(i));
  }

  // Constants and arguments are not instructions and hold nothing back. The answer follows the
  // operand's current block, so a value already moved to the split block no longer counts as part
  // of the phase.
  auto inPhase = [&phase](const IrValue* operand) {
    const auto* instruction = dyn_cast<IrInstruction>(operand);
    return instruction != nullptr && instruction->getBlock() != nullptr &&
           phase.count(instruction->getBlock()->getId()) != 0;
  };
  auto movable = [&](IrInstruction* instruction) {
    // An instruction from a conditional block runs unconditionally after the move, so it may have
    // no side effects. A phi chooses by the incoming edge of its own block and has no meaning
    // elsewhere.
    if (instruction->isTerminator() || instruction->hasSideEffects() ||
        instruction->isPhiInstruction() || instruction->isCallInstruction())
      return false;
    if (instruction->isLdInstruction()) {
      if (isFragColorLoad(instruction)) return false;
      // Anything but a definite NOT_CLOBBERED keeps the load in place.
      if (memory.getLoadClobber(instruction->getOperand(0)) != ClobberResult::NOT_CLOBBERED)
        return false;
    }
    for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i)
      if (inPhase(instruction->getOperand(i))) return false;
    return true;
  };

  // Repeats until a round moves nothing, since each move can free the users of the value. If a
  // user's block comes before the definition's, round one moves the definition and round two the
  // user. Every move shrinks the phase, so this ends.
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& [id, block] : phase) {
      IrInstruction* next = nullptr;
      for (IrInstruction* instruction = block->getFirstInstruction(); instruction != nullptr;
           instruction = next) {
        // Read before the move, which relinks the instruction into the split block.
        next = instruction->getNext();
        if (!movable(instruction)) continue;
        block->removeInstruction(instruction);
        // Placed just before the terminator, so moved instructions keep the order of their moves
        // and definitions stay ahead of their users.
        split->insertInstructionBefore(split->getLastInstruction(), instruction);
        memory.removeInstruction(instruction);
        moved = true;
      }
    }
  }
  return true;
}

// "validate phase split"

PassRef createValidatePhaseSplitPass(DiagnosticEngine* diagnostics,
                                     const TargetPassContext& context) {
  return PassRef(makeObject<ValidatePhaseSplitPass>(diagnostics, context));
}

void createValidatePhaseSplitPass(PassRef& out, DiagnosticEngine* diagnostics,
                                  const TargetPassContext* context) {
  checkInternal(context != nullptr);
  out = createValidatePhaseSplitPass(diagnostics, *context);
}

// The diagnostics engine may be null; the context is kept by address and must outlive the pass.
ValidatePhaseSplitPass::ValidatePhaseSplitPass(DiagnosticEngine* diagnostics,
                                               const TargetPassContext& context)
    : ModulePass(PASS_NAME), diagnostics_(diagnostics), context_(&context) {}

void ValidatePhaseSplitPass::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.addRequired(DominanceAnalysis::ID);
}

bool ValidatePhaseSplitPass::runOnModule(IrModule& module) {
  if (!needsPhaseSplit(module, context_)) return true;
  IrFunction* function = module.getFirstFunction();
  if (function == nullptr) return true;
  FunctionDiagnosticScope scope(diagnostics_, function);
  IrBasicBlock* split = findPhaseSplitBlock(*function);
  if (split == nullptr) return true;
  checkInternal(split->getSuccessorCount() == 1);
  return checkSelectivePhase(split->getSuccessor(0));
}

bool ValidatePhaseSplitPass::checkSelectivePhase(IrBasicBlock* first) {
  // An explicit stack in place of recursion; popping in push-reversed order visits the
  // blocks in the same depth-first order.
  Set<std::uint32_t> visited;
  Vector<IrBasicBlock*> stack;
  stack.push_back(first);
  while (!stack.empty()) {
    IrBasicBlock* block = stack.back();
    stack.pop_back();
    // A block can be on the stack several times, once per edge; it counts as visited only when
    // popped.
    if (!visited.insert(block->getId()).second) continue;
    if (!checkBlock(block)) return false;
    for (std::uint32_t i = block->getSuccessorCount(); i > 0; --i)
      stack.push_back(block->getSuccessor(i - 1));
  }
  return true;
}

bool ValidatePhaseSplitPass::checkBlock(IrBasicBlock* block) {
  for (IrInstruction* instruction : *block) {
    DiagnosticId id{};
    // Starts as true, so a forbidden opcode only has to choose its message; permitted stores and
    // all other opcodes clear it.
    bool violation = true;
    switch (instruction->getOpcode()) {
    case IrOpcode::DDX:
    case IrOpcode::DDY:
      id = diag::backend::DERIVATIVE_FUNCTION_AT_SELECTIVE_RATE;
      break;
    case IrOpcode::TEXLD:
      id = diag::backend::IMPLICIT_GRADIENT_AT_SELECTIVE_RATE;
      break;
    case IrOpcode::KILL:
    case IrOpcode::KILLC:
      id = diag::backend::DISCARD_AT_SELECTIVE_RATE;
      break;
    case IrOpcode::ST: {
      // A store has its address in operand 1, whereas a load has it in operand 0.
      const IrValue* address = instruction->getOperand(1);
      const auto* pointer =
          address != nullptr ? dyn_cast<IrPointerType>(address->getType()) : nullptr;
      checkInternal(pointer != nullptr);
      // Tested before the depth output: every store outside address space 0 is reported as a
      // buffer write.
      if (pointer->getAddressSpace() != 0)
        id = diag::backend::READ_WRITE_BUFFER_WRITE_AT_SELECTIVE_RATE;
      else if (isDepthOutputStore(instruction))
        id = diag::backend::DEPTH_WRITE_AT_SELECTIVE_RATE;
      else
        violation = false;
      break;
    }
    default:
      violation = false;
      break;
    }
    if (!violation) continue;
    // Without an engine nothing is reported, but the block is still rejected.
    if (diagnostics_ != nullptr) DiagnosticBuilder::start(*diagnostics_, id).emit();
    return false;
  }
  return true;
}

}  // namespace vorna

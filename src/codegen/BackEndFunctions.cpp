// The machine skeleton of a program: one machine function per IR function, one machine
// block per IR block, the edges taken from the IR terminators, and the maps that let the
// node translation find them again.
#include "analysis/CallGraph.h"
#include "analysis/DominatorInfo.h"
#include "codegen/CodeGenerator.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticIds.h"
#include "ir/IrAnnotation.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "machine/BackendState.h"
#include "machine/BlockEdges.h"
#include "machine/HwFunction.h"
#include "ir/ProgramBinding.h"
#include "ir/ValueQueries.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "targetpasses/TargetAnnotations.h"

namespace vorna {

namespace {

// The predicate number a two-way branch carries until the "brc" node sets the real one.
constexpr std::uint32_t PLACEHOLDER_BRANCH_PREDICATE = 0x12345678;
// The branch-classification annotation: kind 7 branches on false, kind 8 on true.
constexpr auto BRANCH_ON_FALSE = static_cast<IrAnnotationKind>(7);
constexpr auto BRANCH_ON_TRUE = static_cast<IrAnnotationKind>(8);

}  // namespace

CodeGeneratorFunctionMaps::~CodeGeneratorFunctionMaps() { destroyObject(callGraph_); }

void CodeGeneratorFunctionMaps::recordBlock(const IrBasicBlock* irBlock, HwBlock* block,
                                            bool conditional) {
  bool added =
      blocks_.emplace(irBlock->getId(), BlockRecord{block, std::uint8_t(conditional)}).second;
  checkInternal(added);
}

HwBlock* CodeGeneratorFunctionMaps::getBlock(const IrBasicBlock* irBlock) const {
  auto found = blocks_.find(irBlock->getId());
  checkInternal(found != blocks_.end());
  return found->second.block;
}

bool CodeGeneratorFunctionMaps::isBlockConditional(const IrBasicBlock* irBlock) const {
  auto found = blocks_.find(irBlock->getId());
  checkInternal(found != blocks_.end());
  return found->second.conditional != 0;
}

void CodeGeneratorFunctionMaps::recordFunction(const IrFunction* irFunction,
                                               HwFunction* function) {
  checkInternal(functions_.emplace(irFunction->getId(), function).second);
}

HwFunction* CodeGeneratorFunctionMaps::getFunction(const IrFunction* irFunction) const {
  auto found = functions_.find(irFunction->getId());
  checkInternal(found != functions_.end());
  return found->second;
}

std::uint32_t CodeGeneratorFunctionMaps::getFunctionCallDepth(const IrFunction* irFunction) const {
  return getFunction(irFunction)->sortKey;
}

void CodeGeneratorFunctionMaps::recordBindingOperand(const ProgramBinding* binding,
                                                     const HwArgument& argument) {
  recordBindingOperand(BindingRecordKey::of(binding), argument);
}

HwArgument CodeGeneratorFunctionMaps::getBindingOperand(const ProgramBinding* binding,
                                                        std::uint32_t componentMask) const {
  IrType* leaf = binding->getLeafType();
  checkInternal(leaf != nullptr && leaf->isVector());
  auto kind = static_cast<std::uint32_t>(cast<IrVectorType>(leaf)->getScalarKind());
  return getBindingOperand(BindingRecordKey::of(binding), kind, componentMask);
}

void CodeGeneratorFunctionMaps::recordBindingOperand(BindingRecordKey key,
                                                     const HwArgument& argument) {
  checkInternal(bindingOperands_.emplace(key, argument).second);
}

HwArgument CodeGeneratorFunctionMaps::getBindingOperand(BindingRecordKey key,
                                                        std::uint32_t leafScalarKind,
                                                        std::uint32_t componentMask) const {
  auto found = bindingOperands_.find(key);
  checkInternal(found != bindingOperands_.end());
  HwArgument argument = found->second;
  auto kind = static_cast<IrScalarKind>(leafScalarKind);
  bool wide = kind == IrScalarKind::INT32 || kind == IrScalarKind::UINT32;
  bool narrow = kind == IrScalarKind::INT16 || kind == IrScalarKind::UINT16;
  if (!wide && !narrow) return argument;
  std::uint32_t lane = 0;
  while (lane < 4 && (componentMask & (1u << lane)) == 0) ++lane;
  checkInternal(lane < 4);
  if (wide) {
    checkInternal(componentMask == (1u << lane));
    argument.registerNumber += lane;
  } else {
    checkInternal(lane % 2 == 0 && componentMask == (3u << lane));
    argument.registerNumber += lane / 2;
  }
  return argument;
}

std::uint32_t getCallDepth(CallGraphNode* node) {
  // Post-order over the callees with an explicit stack; a node's depth is final once all
  // its callees have theirs.
  struct Frame {
    CallGraphNode* node;
    std::uint32_t next;
    std::uint32_t depth;
  };
  Vector<Frame> stack;
  stack.push_back({node, 0, 0});
  std::uint32_t result = 0;
  while (!stack.empty()) {
    Frame& top = stack.back();
    const CallGraphEdgeList& callees = top.node->getCallees();
    if (top.next < callees.size()) {
      CallGraphNode* callee = callees[top.next++]->callee;
      // A call chain longer than the function count can only be recursion.
      checkInternal(stack.size() <= 4096);
      stack.push_back({callee, 0, 0});
      continue;
    }
    std::uint32_t depth = top.depth;
    stack.pop_back();
    if (stack.empty()) {
      result = depth;
    } else if (depth + 1 > stack.back().depth) {
      stack.back().depth = depth + 1;
    }
  }
  return result;
}

std::uint32_t IrToUsseTranslator::createBackEndFunctions() {
  IrModule* module = getModule();
  destroyObject(callGraph_);
  callGraph_ = makeObject<CallGraph>();
  callGraph_->build(*module);
  for (IrFunction* function = module->getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    HwFunction* hwFunction = createBackEndFunction(function);
    if (hwFunction == nullptr) return 0;
    recordFunction(function, hwFunction);
    if (function == module->getFirstFunction()) state_->mainFunction = hwFunction;
  }
  translateEntryInterface();
  return 1;
}

HwFunction* IrToUsseTranslator::createBackEndFunction(IrFunction* function) {
  IrModule* module = getModule();
  bool isEntry = function == module->getFirstFunction();
  HwFunction* hwFunction =
      createFunction(state_, isEntry ? function->getName() : nullptr);
  if (hwFunction == nullptr) return nullptr;
  DominatorInfoRef dominators = DominatorInfo::initForFunction(*function, false);

  IrBasicBlock* entry = function->getEntryBlock();
  IrBasicBlock* exit = function->getExitBlock();
  checkInternal(entry != nullptr);
  // The depth is the key program preparation orders the function list by: every caller
  // then comes after its callees, and the liveness walk, which starts from the end of the
  // list, has gathered what every call site needs of a callee before it solves the callee.
  hwFunction->sortKey = getCallDepth(callGraph_->getNode(function));

  if (entry != exit) {
    HwBlock* block = createBlock(state_, hwFunction);
    hwFunction->entryBlock = block;
    for (IrBasicBlock* irBlock = entry;;) {
      bool conditional = irBlock != entry && !dominators->dominates(irBlock, exit);
      recordBlock(irBlock, block, conditional);
      for (IrAnnotation* annotation = irBlock->getFirstAnnotation(); annotation != nullptr;
           annotation = annotation->getNext()) {
        if (!isPhaseSplit(annotation)) continue;
        state_->splitPointBlock = block;
        state_->flags2 |= STATE2_SPLIT_POINT;
        break;
      }
      irBlock = irBlock->getNext();
      checkInternal(irBlock != nullptr);
      if (irBlock == exit) break;
      block = createBlock(state_, hwFunction);
    }
  }
  recordBlock(exit, hwFunction->exitBlock, false);

  for (IrBasicBlock* irBlock = entry; irBlock != nullptr; irBlock = irBlock->getNext())
    setBlockEnding(function, irBlock, hwFunction);
  return hwFunction;
}

namespace {

// Whether the machine program keeps the edge from `from` to its successor `to`. A
// conditional discard goes on only to its second successor (the discard itself only marks
// the pixel), and an unconditional one jumps to a target of its own, not to its successor.
bool keepsEdge(IrBasicBlock* from, IrBasicBlock* to) {
  IrInstruction* last = from->getLastInstruction();
  if (last == nullptr) return true;
  if (last->isKillInstruction()) return false;
  if (last->isKillcInstruction()) return from->getSuccessorCount() >= 2 && from->getSuccessor(1) == to;
  return true;
}

// The blocks from which some path of the machine program reaches the exit without passing
// through `kill`. A branch whose other arm is not one of them does not guard the discard:
// every way on from that arm comes back to the KILL (both arms of a branch meeting again
// above it, a loop whose only way out is the discard, or one whose other way out is a
// conditional discard, which the machine program runs through), and jumping there after
// the discard would come back for ever.
Set<IrBasicBlock*, IrValueIdLess> blocksThatAvoid(IrFunction* function, IrBasicBlock* kill) {
  Set<IrBasicBlock*, IrValueIdLess> avoiding;
  Vector<IrBasicBlock*> work;
  IrBasicBlock* exit = function->getExitBlock();
  avoiding.insert(exit);
  work.push_back(exit);
  while (!work.empty()) {
    IrBasicBlock* reached = work.back();
    work.pop_back();
    for (std::uint32_t p = 0; p < reached->getPredecessorCount(); ++p) {
      IrBasicBlock* predecessor = reached->getPredecessor(p);
      if (predecessor == kill || !keepsEdge(predecessor, reached) || !avoiding.insert(predecessor).second)
        continue;
      work.push_back(predecessor);
    }
  }
  return avoiding;
}

}  // namespace

IrBasicBlock* IrToUsseTranslator::findKillTarget(IrFunction* function, IrBasicBlock* block) {
  IrBasicBlock* entry = function->getEntryBlock();
  const Set<IrBasicBlock*, IrValueIdLess> avoiding = blocksThatAvoid(function, block);
  IrBasicBlock* onWalk = block;
  std::uint32_t steps = 0;
  while (onWalk != entry && onWalk->getPredecessorCount() != 0) {
    IrBasicBlock* predecessor = onWalk->getPredecessor(0);
    if (predecessor->getSuccessorCount() > 1) {
      for (std::uint32_t i = 0; i < predecessor->getSuccessorCount(); ++i) {
        IrBasicBlock* other = predecessor->getSuccessor(i);
        if (other != onWalk && avoiding.count(other) != 0) return other;
      }
    }
    onWalk = predecessor;
    // First predecessors can cycle through a loop header's back edge.
    if (++steps > 1000000) break;
  }
  return nullptr;
}

void IrToUsseTranslator::setBlockEnding(IrFunction* function, IrBasicBlock* irBlock,
                                        HwFunction* hwFunction) {
  HwBlock* block = getBlock(irBlock);
  IrInstruction* terminator = irBlock->getLastInstruction();
  if (terminator != nullptr && terminator->isKillcInstruction()) {
    checkInternal(irBlock->getSuccessorCount() >= 2);
    setBlockJump(state_, block, getBlock(irBlock->getSuccessor(1)));
    return;
  }
  if (terminator != nullptr && terminator->isKillInstruction()) {
    IrBasicBlock* target = findKillTarget(function, irBlock);
    if (target == nullptr) {
      SourceLocation location = terminator->getLocation();
      DiagnosticBuilder::startAt(*getDiagnostics(), location,
                                 diag::optimizer::DISCARD_ALWAYS_EXECUTED)
          .addTokenRangeAt(location)
          .emit();
      setBlockJump(state_, block, hwFunction->exitBlock);
    } else {
      setBlockJump(state_, block, getBlock(target));
    }
    return;
  }
  switch (irBlock->getSuccessorCount()) {
    case 1:
      setBlockJump(state_, block, getBlock(irBlock->getSuccessor(0)));
      return;
    case 2: {
      std::uint32_t sense = 1;
      if (irBlock->findAnnotation(BRANCH_ON_FALSE) != nullptr) sense = 0;
      else if (irBlock->findAnnotation(BRANCH_ON_TRUE) != nullptr) sense = 1;
      checkInternal(terminator != nullptr && terminator->isBrcInstruction());
      setBlockPredicatedBranch(state_, block, PLACEHOLDER_BRANCH_PREDICATE,
                               getBlock(irBlock->getSuccessor(0)),
                               getBlock(irBlock->getSuccessor(1)), sense);
      if (auto* flatten = static_cast<BranchFlattenAnnotation*>(
              terminator->findAnnotation(IrAnnotationKind::BRANCH_FLATTEN))) {
        switch (flatten->getPolicy()) {
          case PragmaPolicy::ALWAYS: block->flattenMode = 1; break;
          case PragmaPolicy::NEVER: block->flattenMode = 2; break;
          case PragmaPolicy::DEFAULT: block->flattenMode = 0; break;
        }
      } else {
        block->flattenMode = 0;
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace vorna

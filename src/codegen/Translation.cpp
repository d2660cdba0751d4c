// The translation of a module into machine instructions: the skeleton, every body block
// through its node graph and the handler table, and the fix-ups the handlers ask for.
#include "analysis/DominatorInfo.h"
#include "codegen/CodeGenServices.h"
#include "codegen/CodeGenerator.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrFunction.h"
#include "ir/IrModule.h"
#include "machine/BackendState.h"
#include "machine/ProgramInterface.h"
#include "nodes/NodeGraph.h"
#include "nodes/NodeGraphBuilder.h"
#include "nodes/NodeOrderer.h"
#include "nodes/NodeTransform.h"
#include "nodes/PressureOrderer.h"
#include "nodes/ProgramVariableTable.h"
#include "support/FatalError.h"
#include "support/StageFailureHook.h"
#include "support/Memory.h"
#include "target/TargetAluNodes.h"
#include "target/TargetBuiltinLowering.h"
#include "target/TargetIntegerNodes.h"
#include "target/TargetListScheduler.h"
#include "target/TargetMemoryNodes.h"
#include "target/TargetNodeVocabulary.h"
#include "target/TargetTransformList.h"

namespace vorna {

// Translates the blocks of each function first and then adds what belongs to the program as a
// whole: the discard predicate, the depth input move, the outputs and the register arrays. False
// means that the functions or a block could not be translated.
bool IrToUsseTranslator::translateIrToBackEnd() {
  // Released on every way out, an unwinding failure included.
  struct Resources {
    TargetBuiltinLowering* lowering = nullptr;
    ProgramVariableTable* variables = nullptr;
    NodeGraphBuilder* builder = nullptr;
    TransformListRef transforms;
    // Users go before what they use: the transforms hold a pointer to the variable table, the
    // builder was made with the table and the lowering, and the table was made with the lowering.
    ~Resources() {
      transforms.reset();
      destroyObject(builder);
      destroyObject(variables);
      destroyObject(lowering);
    }
  } resources;
  resources.lowering = createTargetBuiltinLowering(module_, properties_, state_);
  resources.variables = makeObject<ProgramVariableTable>(module_, resources.lowering);
  resources.variables->fill();
  if (createBackEndFunctions() == 0) return false;
  resources.builder = makeObject<NodeGraphBuilder>(module_, resources.variables,
                                                   resources.lowering, diagnostics_);

  for (IrFunction* function = module_->getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    DominatorInfoRef dominators = DominatorInfo::initForFunction(*function, false);
    IrBasicBlock* exit = function->getExitBlock();
    // Starts behind the entry block and stops at the exit block, so neither is translated by this
    // loop. A function with nothing between them passes through untouched.
    for (IrBasicBlock* block = function->getEntryBlock()->getNext();
         block != nullptr && block != exit; block = block->getNext()) {
      // A block that does not dominate the exit can be bypassed. One arm of an if is therefore
      // conditional, while the block where both arms meet again is not.
      bool conditional = !dominators->dominates(block, exit);
      if (translateFunctionBodies(*resources.builder, resources.transforms, block, conditional) == 0) return false;
    }
  }

  UsseCodeGenerator& self = *static_cast<UsseCodeGenerator*>(this);
  // Predicate register 1 becomes a one-element array of the use kind on the main program's list.
  // The request points to locals of this block, so the array has to copy number and format during
  // the call.
  if ((state_->flags & STATE_PROGRAM_DISCARDS) != 0) {
    const std::uint32_t number = 0;
    const std::uint32_t format = 9;
    RegisterArrayRequest request;
    request.listFlag = 1;
    request.kindFlag = 1;
    request.backingType = REG_PREDICATE;
    request.backingNumber = 1;
    request.count = 1;
    request.elementType = REG_PREDICATE;
    request.elementNumbers = &number;
    request.elementFormats = &format;
    interface_.discardArray = services().createRegisterArray(self, request);
    if ((state_->flags & STATE_DISCARD_PREDICATE_INIT) != 0) emitDiscardPredicateInit();
  }
  if ((state_->flags & STATE_DEPTH_OUTPUT) != 0) emitDepthInputMove();
  publishFragmentOutputs();
  switch (description_->getProgramKind()) {
    case PROGRAM_KIND_FRAGMENT: break;
    case PROGRAM_KIND_VERTEX:
    case PROGRAM_KIND_OTHER: services().finishRegisterArrays(self); break;
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  return true;
}

// Handles a single block: builds its node graph, runs the transforms, orders the nodes and hands
// each to its handler. Returns 0 if building or transforming fails, otherwise 1.
std::uint32_t IrToUsseTranslator::translateFunctionBodies(NodeGraphBuilder& builder,
                                                          TransformListRef& transforms,
                                                          IrBasicBlock* irBlock,
                                                          bool conditional) {
  checkInternal(transformOptions_ != nullptr);
  NodeGraphRef graph;
  checkStageFailureHook(CompileStage::NODE_GRAPH_BUILD);
  if (!builder.buildBlockGraph(graph, irBlock) || !graph) return 0;
  // The list is made for the first block and kept by the caller for all later ones, so its
  // settings are read once per module translation.
  if (!transforms) {
    TransformList::create(transforms, *graph, *transformOptions_);
    TargetTransformSettings settings;
    settings.optimizationLevel = options_.optimisationLevel;
    settings.fastInt = options_.fastIntegers != 0;
    settings.retry = options_.secondAttempt != 0;
    settings.diagnostics = diagnostics_;
    settings.properties = properties_;
    settings.variables = &builder.getVariableTable();
    settings.features = &registry_;
    appendTargetTransforms(*transforms, settings);
  }
  // The list outlives each block's graph, so it must be pointed at the new graph before it runs.
  transforms->setGraph(*graph);
  checkStageFailureHook(CompileStage::NODE_TRANSFORMS);
  if (!transforms->run()) return 0;

  // The handlers take this pointer by reference. One that moves it to another block thereby
  // decides where the following nodes are emitted.
  HwBlock* block = getBlock(irBlock);
  NodeOrdererRef orderer;
  createBlockOrderer(orderer, *graph);
  // The three skip settings have to be made before start. Reads and writes stay in the order and
  // so reach their handlers; immediates are left out.
  orderer->setSkipImmediates(true);
  orderer->setSkipReads(false);
  orderer->setSkipWrites(false);
  orderer->start();
  checkStageFailureHook(CompileStage::TRANSLATION);
  while (Node* node = orderer->nextEmitted()) translateInstruction(block, node, conditional);
  // Entries made for this graph's nodes must not carry over, because the graph ends with this call
  // and the next block brings nodes of its own.
  nodeTemporaries_.clear();
  nodePredicates_.clear();
  return 1;
}

// The pressure attempt is tested first and so overrides the optimisation level.
void IrToUsseTranslator::createBlockOrderer(NodeOrdererRef& out, NodeGraph& graph) const {
  // Up to level 2 the depth-first order; above it the list scheduler, whose comparator
  // puts vector work last on the first attempt only. The attempt made when both ran out
  // of registers orders every block for the fewest live values.
  if (options_.pressureAttempt != 0)
    PressureOrderer::create(out, graph);
  else if (options_.optimisationLevel <= 2)
    DepthFirstOrderer::create(out, graph);
  else
    TargetListScheduler::create(out, graph, options_.secondAttempt == 0);
}

// Class entries are tried before opcodes and the first match returns. Where one listed class
// derives from another, the derived one must therefore stand first in NodeHandlers.def, or its
// handler is not reached.
void IrToUsseTranslator::translateInstruction(HwBlock*& block, Node* node, bool conditional) {
#define CLASS_DISPATCH(CLASS, NAME)       \
  if (isa<CLASS>(node)) {                 \
    NAME(block, node, conditional);       \
    return;                               \
  }
#include "codegen/NodeHandlers.def"
  switch (node->getOpcode()) {
#define OPCODE_DISPATCH(OPCODE, NAME) \
  case OPCODE: NAME(block, node, conditional); return;
#include "codegen/NodeHandlers.def"
    default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

// The handlers still to be built fail loud.
#define NODE_HANDLER(NAME, STATE) VORNA_HANDLER_##STATE(NAME)
// A BUILT entry expands to nothing because its body is defined elsewhere. Changing an entry's
// state means adding or removing that body too, or the link fails on a missing or duplicate
// definition.
#define VORNA_HANDLER_BUILT(NAME)
#define VORNA_HANDLER_UNBUILT(NAME)                                   \
  void IrToUsseTranslator::NAME(HwBlock*&, Node*, bool) {             \
    raiseFatalError(FATAL_INTERNAL_ERROR);                            \
  }
#include "codegen/NodeHandlers.def"
#undef VORNA_HANDLER_BUILT
#undef VORNA_HANDLER_UNBUILT

// For nodes that need no machine instruction: an entry naming this handler keeps them from
// reaching the fatal default of the dispatch.
void IrToUsseTranslator::translateNothing(HwBlock*&, Node*, bool) {}

const char* const* getUnbuiltNodeHandlers(std::uint32_t& count) {
  static const char* const NAMES[] = {
#define NODE_HANDLER(NAME, STATE) VORNA_HANDLER_NAME_##STATE(NAME)
#define VORNA_HANDLER_NAME_BUILT(NAME)
#define VORNA_HANDLER_NAME_UNBUILT(NAME) #NAME,
#include "codegen/NodeHandlers.def"
#undef VORNA_HANDLER_NAME_BUILT
#undef VORNA_HANDLER_NAME_UNBUILT
      nullptr};
  // The closing null is not counted: two names give an array of three and a count of 2. It also
  // keeps the array from being empty when there are no names.
  count = sizeof(NAMES) / sizeof(NAMES[0]) - 1;
  return NAMES;
}

}  // namespace vorna

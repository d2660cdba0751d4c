// The vector layer's pre-allocation passes as back-end pipeline operations.
#include "vector/passes/PreAllocationCallees.h"

#include "machine/BackendCallees.h"
#include "machineopt/simplify/SimplificationEngine.h"
#include "vector/passes/ConstantProducts.h"
#include "vector/passes/ConversionChains.h"
#include "vector/passes/DotProducts.h"
#include "vector/passes/DuplicateChannels.h"
#include "vector/passes/FoldAndFormPasses.h"
#include "vector/passes/MoveChainReaders.h"
#include "vector/passes/PerChannelPredicates.h"
#include "vector/passes/PreservedSourceReuse.h"
#include "vector/passes/RegisterSplitting.h"
#include "vector/passes/SourceRewrites.h"
#include "vector/pairing/PairingPass.h"
#include "vector/passes/VectorMerging.h"
#include "vector/dual/DualIssue.h"

namespace vorna {

namespace {

// Connects the vector passes to the back-end pipeline by storing their addresses in callee slots;
// no pass runs while this happens. Passes whose signature already fits are stored directly, and
// the small functions here adapt the others by dropping an unused argument or supplying a result.
// Product regrouping is the exception in where it goes: it is stored in the simplification
// engine's step table instead of the callees passed in. A slot has to be filled before the
// pipeline calls through it.
std::uint32_t regroupProduct(BackendState* state, HwInstruction* product, InstructionWorklist*) {
  regroupConstantProduct(state, product);
  return 0;
}

// The block step signature carries a context pointer, which pairing has no use for.
void pairInstructions(BackendState* state, HwBlock* block, void*) { pairInstructionsInBlock(state, block); }

// Reports 0 whatever the pairing did, so callers learn nothing about changes from it.
std::uint32_t formDualIssuePairsStep(BackendState* state) {
  formDualIssuePairs(state);
  return 0;
}

}  // namespace

void installPreAllocationVectorCallees(BackendCallees& callees) {
  // Independent of the callees argument: the step table is reached through its own accessor.
  installableSimplificationSteps().regroupConstantProduct = &regroupProduct;
  callees.foldIndexAddends = &foldIndexAddends;
  callees.foldConstantChannelWrites = &foldConstantChannelWrites;
  callees.splitVectorRegisters = &splitVectorRegisters;
  callees.convertMovesForVectorUses = &convertMovesForVectorUses;
  callees.clearUnreadSources = &clearUnreadSources;
  callees.removeDuplicateChannels = &removeDuplicateChannels;
  callees.reusePreservedSourceValues = &reusePreservedSourceValues;
  callees.foldCopiesIntoOpcode155 = &foldCopiesIntoOpcode155;
  callees.formDotProducts = &formDotProducts;
  callees.pairInstructionsInBlock = &pairInstructions;
  callees.formDualIssuePairs = &formDualIssuePairsStep;
  callees.splitMoveChainReaders = &splitMoveChainReaders;
  callees.mergeVectorInstructionsInBlocks = &mergeVectorInstructionsInBlocks;
  callees.mergeConversionChains = &mergeConversionChains;
  callees.convertOpcode184ForOpcode173Users = &convertOpcode184ForOpcode173Users;
  callees.convertHalfOpcode166 = &convertHalfOpcode166;
  callees.useHardwareConstantsForImmediates = &useHardwareConstantsForImmediates;
  callees.enforceHardwareWriteMasks = &enforceHardwareWriteMasks;
  callees.lowerPerChannelPredicates = &lowerPerChannelPredicates;
}

}  // namespace vorna

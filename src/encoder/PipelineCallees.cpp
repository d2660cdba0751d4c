// Adapters from the back-end registry's call shapes to the built pipeline operations of
// the machine, machine-transformation, vector and register-allocation layers.
#include "encoder/PipelineCallees.h"

#include "machine/AllocatorServices.h"
#include "machine/BackendCallees.h"
#include "machine/BackendState.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/DeadDefinitions.h"
#include "machine/HwArgument.h"
#include "machine/HwInstruction.h"
#include "machine/Liveness.h"
#include "machine/OperandRegisterGroups.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterUseSet.h"
#include "machine/vector/SwizzleSupport.h"
#include "machine/vector/VectorSources.h"
#include "machineopt/half/HalfConversionForwarding.h"
#include "machineopt/half/HalfConversionRewrites.h"
#include "machineopt/half/HalfPackPeephole.h"
#include "machineopt/half/TextureHalfPacking.h"
#include "machineopt/hoisting/UniformHoisting.h"
#include "machineopt/passes/OutputNarrowing.h"
#include "machineopt/passes/SourceLegalisation.h"
#include "machineopt/passes/TableDrivenExpansion.h"
#include "machineopt/phases/DataFences.h"
#include "machineopt/phases/IndexedArrayAccess.h"
#include "machineopt/phases/MemoryAccessLowering.h"
#include "machineopt/phases/ProgramPhases.h"
#include "machineopt/predicates/CountingLoops.h"
#include "machineopt/predicates/PredicateCombinations.h"
#include "machineopt/predicates/PredicateReordering.h"
#include "machineopt/predicates/RegionPredication.h"
#include "machineopt/predicates/SelectFormation.h"
#include "machineopt/predicates/TestFusion.h"
#include "machineopt/ranges/KnownRanges.h"
#include "machineopt/redundancy/RedundantInstructions.h"
#include "machineopt/redundancy/RedundantPredicates.h"
#include "machineopt/simplify/CopyPropagation.h"
#include "machineopt/simplify/InstructionPairCombining.h"
#include "machineopt/simplify/OpcodeRules.h"
#include "machineopt/simplify/SimplificationEngine.h"
#include "machineopt/vector/Format2Demotion.h"
#include "machineopt/vector/PackForwarding.h"
#include "machineopt/vector/SoleUserMerging.h"
#include "machineopt/vector/VectorSimplification.h"
#include "regalloc/BlockLocalAllocation.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/InputSlots.h"
#include "regalloc/OutputPlacement.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/RegisterGroupBuilding.h"
#include "regalloc/TextureSampleLowering.h"
#include "vector/passes/ChainedMoves.h"
#include "vector/passes/ExpansionHandlers.h"
#include "vector/passes/RegisterWidth.h"

namespace vorna {

namespace {

// Connects pipeline operations to the function-pointer slots through which the back end calls
// them. An operation whose signature already fits a slot is stored directly; the others go through
// small adapters that return 0 for an operation without a result, drop a context argument or add a
// service table. Two constant service tables work the other way and hand queries down to the
// memory lowering and the source legalisation. The install function at the end fills the callee
// table, and also the simplification steps and the vector source queries, which it reaches through
// accessors and not through its argument.
template <void (*Operation)(BackendState*)>
std::uint32_t asProgramStep(BackendState* state) {
  Operation(state);
  return 0;
}

// The slot passes the mode as a number, and any nonzero value counts as true. The result is 0 in
// either mode, so it tells the caller nothing about the liveness found.
std::uint32_t computeLiveness(BackendState* state, std::uint32_t mode) {
  computeProgramLiveness(state, mode != 0);
  return 0;
}

// Null has two meanings here: the register has no chain, or its chain has no definition recorded.
// A caller that must tell them apart has to look up the chain itself.
ChainEntry* findChainDefinition(BackendState* state, std::uint32_t registerType, std::uint32_t number) {
  const RegisterChain* chain = findRegisterChainOrNone(state, registerType, number);
  return chain != nullptr ? chain->definition : nullptr;
}

// Just the operand's register type and number take part in the search; its other fields have no
// influence on the result. The destination index is handed on for the search to use.
HwInstruction* findOperandDefinition(BackendState* state, const HwArgument* operand,
                                     std::uint32_t* destinationIndex) {
  return findDefiningInstruction(state, operand->registerType, operand->registerNumber, destinationIndex);
}

// The secondary-register room belongs to the allocator's services; without the query
// there is no room.
std::uint32_t hasSecondaryRoom(BackendState* state, std::uint32_t index, std::uint32_t count,
                               std::uint32_t noUpdate) {
  const AllocatorServices* services = getAllocatorServices(state, false);
  if (services == nullptr || services->hasSecondaryRegisterRoom == nullptr) return 0;
  return services->hasSecondaryRegisterRoom(state, index, count, noUpdate);
}

// The result is signed so that -1 can stand for a register without a chain, while a format of 0
// stays an ordinary answer.
std::int32_t chainFormat(BackendState* state, std::uint32_t type, std::uint32_t number) {
  const RegisterChain* chain = findRegisterChainOrNone(state, type, number);
  return chain != nullptr ? static_cast<std::int32_t>(chain->dataFormat) : -1;
}

std::uint32_t inOperandGroup(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  // The groups are listed afresh on each call, so the answer fits the instruction's present
  // operands even if a pass has just changed them. The price is one listing per operand asked
  // about.
  RegisterGroupList groups;
  listMultiRegisterSources(state, inst, &groups);
  for (std::uint32_t g = 0; g < groups.count; ++g) {
    const RegisterGroupEntry& group = groups.groups[g];
    // A group covers the arguments from firstArgument up to, but not including, firstArgument +
    // registerCount. With first argument 1 and count 3, operands 1, 2 and 3 are inside and 4 is
    // not. A group of one register puts no constraint on neighbours and does not count.
    if (group.registerCount > 1 && i >= group.firstArgument && i < group.firstArgument + group.registerCount)
      return 1;
  }
  return 0;
}

// Binding a secondary temporary waits for the allocator's secondary-register services:
// the lowering stops the back end when it needs one.
constexpr MemoryLoweringServices MEMORY_LOWERING_SERVICES{&hasSecondaryRoom, &getConstantRegisterOfKey, nullptr};

// The queries are given by position, so their order must follow the members of the struct. Two of
// them are the local adapters above, which turn a missing chain into -1 and group membership into
// 0 or 1.
constexpr SourceLegalisationServices SOURCE_LEGALISATION_SERVICES{
    &getEffectiveRegisterType, &getConstantRegisterOfKey, &chainFormat, &inOperandGroup, &getSourceReadMask};

// Every chain still kept: temporaries with the array chains, and predicates.
std::uint32_t releaseChains(BackendState* state) {
  // Each kind is dropped just when its flag says it is kept, so the step can also run when one
  // kind or neither exists. The flags are read again for the predicates, after the first drop has
  // finished.
  if ((state->flags2 & STATE2_TEMPORARY_CHAINS) != 0) dropTemporaryAndArrayChains(state);
  if ((state->flags2 & STATE2_PREDICATE_CHAINS) != 0) dropRegisterChains(state, REG_PREDICATE);
  return 0;
}

// The vector layer supplies the handlers of the table's vector rows.
std::uint32_t expandTableDriven(BackendState* state) {
  expandTableDrivenOpcodes(state, &getVectorExpansionHandlers());
  return 0;
}

// Uses the same constant table that getMemoryLoweringServices hands out, so the program step and
// other users of the table work with the same services.
std::uint32_t lowerMemoryOffsets(BackendState* state) {
  lowerMemoryAccessOffsets(state, &MEMORY_LOWERING_SERVICES);
  return 0;
}

// This and the block adapters below share one callback shape whose last argument is a context
// pointer. The operations need no context, so the parameter stays unnamed and whatever the caller
// passes is ignored.
void chainReadOffsets(BackendState* state, HwBlock* block, void*) {
  chainLargeReadOffsets(state, block);
}

void addFenceDestinations(BackendState* state, HwBlock* block, void*) { addReadFenceDestinations(state, block); }

void propagateCopies(BackendState* state, HwBlock* block, void*) { propagateCopiesInBlock(state, block); }

void combinePairs(BackendState* state, HwBlock* block, void*) { combineInstructionPairsInBlock(state, block); }

void eliminateRedundant(BackendState* state, HwBlock* block, void*) {
  eliminateRedundantInstructionsInBlock(state, block);
}

void simplifyHalfConversions(BackendState* state, HwBlock* block, void*) { simplifyHalfConversionsInBlock(state, block); }

void simplifyKnownRanges(BackendState* state, HwBlock* block, void*) { simplifyKnownRangesInBlock(state, block); }

// The engine's steps have no counterpart for the operation's third argument, so it is passed as
// null. The worklist goes through unchanged, and the operation's own result is returned to the
// engine.
std::uint32_t forwardPackStep(BackendState* state, HwInstruction* inst, InstructionWorklist* worklist) {
  return forwardHalfPackAndRemove(state, inst, nullptr, worklist);
}
std::uint32_t forwardOperationStep(BackendState* state, HwInstruction* inst, InstructionWorklist* worklist) {
  return forwardHalfOperation(state, inst, nullptr, worklist);
}
// Unlike its neighbours, this operation takes no worklist, so the engine's queue is dropped here;
// the null is again the third argument.
std::uint32_t forwardConversion(BackendState* state, HwInstruction* inst, InstructionWorklist*) {
  return forwardConversionStep(state, inst, nullptr);
}
// The engine offers every queued half select, but only one in the selector form
// (parameter word 2 set) can be forwarded; the others stay as they are.
std::uint32_t forwardSelectStep(BackendState* state, HwInstruction* inst, InstructionWorklist* worklist) {
  // The null test has to come first, because the selector word can be read only when the
  // instruction has parameters. Both cases return 0 without touching the instruction.
  if (inst->params == nullptr || paramWords(inst)[2] == 0) return 0;
  return forwardHalfSelect(state, inst, nullptr, worklist);
}

// The operation's result, if it has one, is not passed on; the slot receives 0.
std::uint32_t legaliseSources(BackendState* state) {
  legaliseSourceOperands(state, &SOURCE_LEGALISATION_SERVICES);
  return 0;
}

}  // namespace

// These references stay valid for the whole run, since both tables are constants with static
// storage, so a caller may keep the address.
const MemoryLoweringServices& getMemoryLoweringServices() { return MEMORY_LOWERING_SERVICES; }
const SourceLegalisationServices& getSourceLegalisationServices() { return SOURCE_LEGALISATION_SERVICES; }

// This just stores pointers and runs none of the operations, so the order of the assignments does
// not matter. It has to be called before the back end calls through these slots. Slots not
// assigned here keep the value they had.
void installPipelineCallees(BackendCallees& callees) {
  callees.findRegisterChainDefinition = &findChainDefinition;
  callees.findPreviousWriter = &findPreviousOperandWriter;
  callees.getDestinationPassThroughChannels = &getDestinationPassThroughChannels;
  callees.getDefiningInstruction = &findOperandDefinition;
  callees.computeProgramLiveness = &computeLiveness;
  // The operation is a template argument, so each one gets its own plain function and the slot
  // needs no context to know what to call.
  callees.lowerTextureSamples = &asProgramStep<&lowerTextureSamples>;
  // Stored directly, so the caller sees the operation's own result, where a slot filled through
  // asProgramStep always yields 0. Replacing one form by the other would change what the caller
  // learns.
  callees.mergeChainedVectorMoves = &mergeChainedVectorMoves;
  callees.eliminateDeadDefinitions = &asProgramStep<&eliminateDeadDefinitions>;
  callees.expandTableDrivenOpcodes = &expandTableDriven;
  callees.releaseRegisterChains = &releaseChains;
  callees.lowerMemoryAccessOffsets = &lowerMemoryOffsets;
  callees.chainLargeReadOffsets = &chainReadOffsets;
  callees.placeOutputWrites = &asProgramStep<&placeOutputWrites>;
  callees.allocateBlockLocalRegisters = &asProgramStep<&allocateBlockLocalRegisters>;
  callees.convertToRegisterWidth = &asProgramStep<&convertToRegisterWidth>;
  callees.computeOutputSizes = &asProgramStep<&computeOutputSizes>;
  callees.trimInputSlots = &asProgramStep<&trimInputSlots>;
  callees.buildRegisterGroups = &asProgramStep<&buildRegisterGroups>;
  callees.orderInputSlots = &asProgramStep<&orderInputSlots>;
  callees.legaliseSourceOperands = &legaliseSources;
  callees.lowerIndexedArrayAccesses = &asProgramStep<&lowerIndexedArrayAccesses>;
  // Several slots bear the name of an operation but hold its adapter. Here the adapter is needed
  // because the slot also passes a context pointer, which the operation does not take.
  callees.addReadFenceDestinations = &addFenceDestinations;
  callees.finishProgramPhases = &asProgramStep<&finishProgramPhases>;
  callees.propagateCopiesInBlock = &propagateCopies;
  callees.combineInstructionPairsInBlock = &combinePairs;
  callees.formSelects = &asProgramStep<&formSelects>;
  // This slot, like predicateConditionalRegions below, keeps the operation's own result, while the
  // predicate passes around it report 0.
  callees.foldPredicateCombinations = &foldPredicateCombinations;
  callees.fuseOperationsIntoTests = &asProgramStep<&fuseOperationsIntoTests>;
  callees.convertCountingLoops = &asProgramStep<&convertCountingLoops>;
  callees.predicateConditionalRegions = &predicateConditionalRegions;
  callees.reorderBlocksForPredicates = &asProgramStep<&reorderBlocksForPredicates>;
  callees.eliminateRedundantInstructionsInBlock = &eliminateRedundant;
  callees.removeRedundantPredicates = &asProgramStep<&removeRedundantPredicates>;
  callees.simplifyHalfConversionsInBlock = &simplifyHalfConversions;
  callees.runHalfConversionRewrites = &asProgramStep<&runHalfConversionRewrites>;
  callees.simplifyUntilStableThenControlFlow = &asProgramStep<&simplifyUntilStableThenControlFlow>;
  callees.simplifyConditionsAndMoves = &asProgramStep<&simplifyConditionsAndMoves>;
  callees.simplifyAllInstructions = &asProgramStep<&simplifyAllInstructions>;
  callees.simplifyUntilStable = &asProgramStep<&simplifyUntilStable>;
  callees.sinkPacksBelowJoins = &sinkPacksBelowJoins;
  callees.simplifyVectorInstructionsInBlock = &simplifyVectorInstructionsInBlock;
  callees.simplifyKnownRangesInBlock = &simplifyKnownRanges;
  callees.packHalfTextureResults = &asProgramStep<&packHalfTextureResults>;
  callees.hoistToSecondaryProgram = &asProgramStep<&hoistToSecondaryProgram>;
  callees.narrowOutputFormats = &asProgramStep<&narrowOutputFormats>;
  // This must stay a reference: the assignments below write into the shared steps themselves, and
  // a copy would lose them at the end of the function.
  SimplificationSteps& steps = installableSimplificationSteps();
  steps.forwardHalfPackAndRemove = &forwardPackStep;
  steps.forwardHalfOperation = &forwardOperationStep;
  steps.forwardConversionStep = &forwardConversion;
  steps.forwardHalfSelect = &forwardSelectStep;
  // From here on the steps already have the engine's shape and need no adapter.
  steps.simplifyBlendStep = &simplifyBlendStep;
  steps.demoteFormat2Temporaries = &demoteFormat2Temporaries;
  steps.mergeWithSoleUser = &mergeWithSoleUser;
  steps.forwardSingleChannelPackStep = &forwardSingleChannelPackStep;
  steps.simplifyPacksInBlock = &simplifyPacksInBlock;
  // The whole object is replaced at once, unlike the steps above, which are set one by one. The
  // queries are matched by position, so their order must follow the struct's members.
  installableVectorSourceQueries() =
      VectorSourceQueries{&getConstantChannelValue, &sourceEqualsConstantInAllChannels, &vectorSourcesEqual,
                          &findSupportedSwizzle};
}

}  // namespace vorna

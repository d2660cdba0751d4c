// The adapter from the machine layer's layout walk to emission's callbacks, and the
// installation of the built back-end operations.
#include "encoder/EmissionLayoutWalk.h"

#include "encoder/BackEndCodeGenServices.h"
#include "encoder/PipelineCallees.h"
#include "machine/BackendCallees.h"
#include "machine/ProgramLayout.h"
#include "machineopt/ssa/PairedHalfWrites.h"
#include "machineopt/ssa/SingleDefinitionForm.h"
#include "regalloc/AllocationDriver.h"
#include "regalloc/RepeatMerging.h"
#include "regalloc/ConstantBindings.h"
#include "regalloc/ConstantLoadPromotion.h"
#include "codegen/RegisterArray.h"
#include "regalloc/RegisterGroup.h"
#include "regalloc/SecondaryPlacement.h"
#include "regalloc/SecondaryRegisters.h"
#include "regalloc/VectorSourceSetters.h"
#include "vector/legalise/SourceModifierLegalisation.h"
#include "vector/late/LateFixups.h"
#include "vector/legalise/SwizzleLegalisation.h"
#include "vector/passes/PreAllocationCallees.h"
#include "vector/passes/RegisterWidth.h"

namespace vorna {

namespace {

// Bridges the machine layer's layout walk to emission's callback table, and fills the registry
// through which the machine core calls its back-end operations. walkLayoutForEmission puts the
// callback table and the caller's context into one adapter, which travels through the walk as the
// walker's context. The adapt functions recover it, do the walker's own bookkeeping where there is
// some, and then forward the event. After events other than stages they also refresh the walker's
// cursor from emission. The block, transfer, label, stage and alignment callbacks are called
// without a null check, so the table must supply them; only the cursor callback may be null.
struct EmissionAdapter {
  const LayoutCallbacks* callbacks;
  void* context;
};

// The cast is unchecked, so these functions may serve only walks whose context is an
// EmissionAdapter.
EmissionAdapter& adapterOf(LayoutWalker* walker) { return *static_cast<EmissionAdapter*>(walker->context); }

// The walker's cursor follows emission's write position, so that the section positions
// it records count the instructions written.
void* followCursor(LayoutWalker* walker, void* cursor) {
  EmissionAdapter& adapter = adapterOf(walker);
  // Without a cursor callback the walker keeps the position it already had.
  return adapter.callbacks->cursor != nullptr ? adapter.callbacks->cursor(adapter.context) : cursor;
}

// The new cursor goes back as the return value here, whereas the transfer, label and separator
// adapters store it in the walker themselves.
void* adaptBlock(BackendState*, HwBlock* block, void* cursor, LayoutWalker* walker) {
  EmissionAdapter& adapter = adapterOf(walker);
  adapter.callbacks->block(adapter.context, block);
  return followCursor(walker, cursor);
}

void adaptTransfer(BackendState* state, LayoutWalker* walker, std::uint32_t opcode, std::int32_t* label,
                   std::int32_t predicate, std::uint32_t negate, std::uint32_t mark, std::uint32_t) {
  // The walker's bookkeeping comes before the callback, so it still sees the cursor from before
  // emission handles the transfer. The mark goes no further than this call.
  noteLayoutControlTransfer(state, walker, opcode, label, predicate, negate, mark);
  EmissionAdapter& adapter = adapterOf(walker);
  // A transfer without a label is passed on as all ones: a label of 7 gives 7, a null pointer
  // gives 0xFFFFFFFF. A label number of -1 would look the same to the callback.
  std::uint32_t target = label != nullptr ? static_cast<std::uint32_t>(*label) : 0xFFFFFFFFu;
  adapter.callbacks->controlTransfer(adapter.context, opcode, target, predicate, negate != 0);
  walker->cursor = followCursor(walker, walker->cursor);
}

void adaptLabel(BackendState* state, LayoutWalker* walker, std::int32_t label, std::uint32_t) {
  // The flush must precede the label callback, since the label has to follow whatever the flush
  // emits.
  flushLayoutSeparator(state, walker, nullptr, label);
  EmissionAdapter& adapter = adapterOf(walker);
  adapter.callbacks->label(adapter.context, static_cast<std::uint32_t>(label));
  walker->cursor = followCursor(walker, walker->cursor);
}

std::uint32_t adaptStage(BackendState* state, LayoutWalker* walker, std::uint32_t stage) {
  // Positions are recorded before emission hears of the stage, so they exclude anything its
  // callback writes. The result goes back to the walk unchanged.
  std::uint32_t handled = recordLayoutPositions(state, walker, stage);
  EmissionAdapter& adapter = adapterOf(walker);
  adapter.callbacks->stage(adapter.context, stage);
  return handled;
}

void adaptSeparator(BackendState*, LayoutWalker* walker) {
  EmissionAdapter& adapter = adapterOf(walker);
  adapter.callbacks->alignment(adapter.context);
  walker->cursor = followCursor(walker, walker->cursor);
}

// Gives a void operation the signature of a registry step that returns a status. The operation is
// a template argument, so each instantiation is a plain function pointer; the result is 0 whatever
// happens inside.
template <void (*Operation)(BackendState*)>
std::uint32_t asProgramStep(BackendState* state) {
  Operation(state);
  return 0;
}

std::uint32_t deleteGroup(BackendState* state, ImplicitRegisterGroup* group) {
  deleteRegisterArray(state, group);
  return 0;
}

std::uint32_t isSecondaryGroup(BackendState*, ImplicitRegisterGroup* group) {
  return group->program == REGISTER_ARRAY_SECONDARY_PROGRAM ? 1 : 0;
}

}  // namespace

void walkLayoutForEmission(BackendState* state, const LayoutCallbacks& callbacks, void* context,
                           std::uint32_t mode) {
  // The adapter lives on this stack frame, so nothing may keep the walker's context after the walk
  // returns.
  EmissionAdapter adapter{&callbacks, context};
  walkProgramLayout(state, &adaptBlock, &adaptTransfer, &adaptLabel, &adaptStage, &adaptSeparator, mode, &adapter);
}

void installBackEndCallees() {
  BackendCallees& callees = installableBackendCallees();
  callees.createSecondaryUpdateProgram = &asProgramStep<&createSecondaryUpdateProgram>;
  callees.releaseConstantBankLists = &asProgramStep<&releaseConstantBankLists>;
  callees.releaseEmissionScratchBlock = &asProgramStep<&releaseEmissionScratchBlock>;
  callees.deleteImplicitGroup = &deleteGroup;
  callees.isSecondaryProgramGroup = &isSecondaryGroup;
  callees.promoteConstantLoads = &asProgramStep<&promoteConstantLoads>;
  callees.placeSecondaryRegisters = &asProgramStep<&placeSecondaryRegisters>;
  callees.destroyRegisterGroups = &asProgramStep<&destroyRegisterGroups>;
  callees.allocateRegisters = &asProgramStep<&allocateRegisters>;
  callees.mergeRepeatedInstructions = &asProgramStep<&mergeRepeatedInstructions>;
  // Entries assigned without a wrapper already have the signature their slot expects.
  callees.mapChannelMaskToHardwareOrder = &mapChannelMaskToHardwareOrder;
  callees.mapChannelToHardwareOrder = &mapChannelToHardwareOrder;
  callees.expandFunctionSlot = &expandFunctionSlot;
  callees.expandCallArgument = &expandCallArgument;
  callees.legalizeVectorSourceModifiers = &legalizeVectorSourceModifiers;
  callees.legalizeVectorSwizzles = &legalizeVectorSwizzles;
  callees.mergePackInstructionsInBlock = &mergePackInstructionsInBlock;
  callees.enterSingleDefinitionForm = &asProgramStep<&enterSingleDefinitionForm>;
  // These installers write to the same registry after the assignments above, so a slot set in both
  // places would keep the later value.
  installPreAllocationVectorCallees(callees);
  installLateVectorCallees(callees);
  installPipelineCallees(callees);
  installBackEndCodeGenServices();
}

}  // namespace vorna

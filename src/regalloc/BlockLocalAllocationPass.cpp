// The whole block-local register allocation.
#include "regalloc/BlockLocalAllocationPass.h"

#include <initializer_list>

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChainEntryMoves.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HwArgument.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/Swizzle.h"
#include "machine/vector/ChannelSplits.h"
#include "machine/vector/VectorModel.h"
#include "machineopt/simplify/OptimiserHelpers.h"
#include "regalloc/BlockLocalAllocation.h"
#include "regalloc/BlockLocalBlockAllocation.h"
#include "regalloc/BlockLocalScalarRenumbering.h"
#include "regalloc/BlockLocalScalarVariant.h"
#include "regalloc/BlockLocalVectorOperands.h"
#include "regalloc/BlockLocalVectorVariant.h"

namespace vorna {

namespace {

// Each vector source takes five consecutive argument slots, its register in the first of them:
// source 0 starts at slot 0 and source 2 at slot 10. The loops that step by this constant look at
// that head slot, and a source moved as a whole takes its other four slots along.
constexpr std::uint32_t ARGUMENTS_PER_SOURCE = 5;
constexpr std::uint32_t MAX_VECTOR_SOURCES = 4;
// The register table holds this many block-local registers.
constexpr std::uint32_t MAX_BLOCK_LOCAL_REGISTERS = 8;

// Carries the context through the untyped data pointer that the opcode walk hands to its
// callbacks.
struct CopyWalk {
  BlockLocalAllocationContext* context;
};

// The store marker that fills the candidate's copy: right after its definition, or at the
// start of the reader's function when the value comes from outside any instruction.
HwInstruction* copyMarkerFor(BackendState* state, BlockLocalCandidate* candidate, const HwInstruction* reader) {
  RegisterChain* chain = candidate->chain;
  // A negative number means no reader has asked for a copy yet. The first reader makes the marker
  // and later readers of the same candidate find it again, so one copy serves them all.
  if (candidate->copyTemporary < 0) {
    candidate->copyTemporary = static_cast<std::int32_t>(newTemporary(state));
    HwInstruction* marker = createInstruction(state);
    setOpcode(state, marker, HwOpcode::OPCODE_257_UNNAMED);
    std::uint32_t d = 0;
    HwInstruction* definition = getDefiningInstruction(chain, &d);
    if (definition != nullptr) {
      insertInstructionAfter(state, definition->block, marker, definition);
    } else {
      HwFunction* function = owningFunction(reader->block);
      if (function == nullptr || function->entryBlock == nullptr) raiseBackendErrorInCore(state);
      // Without a defining instruction the value is there on entry, so the marker goes ahead of
      // the first instruction of the function's entry block, where it comes before the reader.
      insertInstructionBefore(state, function->entryBlock, marker, function->entryBlock->firstInstruction);
    }
    setDestinationRegister(state, marker, 0, REG_TEMPORARY, static_cast<std::uint32_t>(candidate->copyTemporary),
                           chain->dataFormat);
    setSourceRegister(state, marker, 0, REG_TEMPORARY, chain->registerNumber, chain->dataFormat);
    // Nothing is copied until a reader asks for it: copySourcesOfReader adds its channels to these
    // masks. Readers of x and y (3) and then of z (4) leave the mask at 7.
    marker->writeMasks[0] = 0;
    marker->liveMasks[0] = 0;
  }
  RegisterChain* copy =
      findRegisterChainOrNone(state, REG_TEMPORARY, static_cast<std::uint32_t>(candidate->copyTemporary));
  std::uint32_t d = 0;
  // The marker is found again through the chain of the copy temporary, so a second call for the
  // candidate takes the same path. A copy defined by something other than the marker raises an
  // error.
  HwInstruction* marker = copy != nullptr ? getDefiningInstruction(copy, &d) : nullptr;
  if (marker == nullptr || marker->opcode != HwOpcode::OPCODE_257_UNNAMED) raiseBackendErrorInCore(state);
  return marker;
}

void copySourcesOfReader(BackendState* state, HwInstruction* inst, void* data) {
  BlockLocalAllocationContext* context = static_cast<CopyWalk*>(data)->context;
  for (std::uint32_t s = 0; s < MAX_VECTOR_SOURCES && ARGUMENTS_PER_SOURCE * s < inst->sourceCount; ++s) {
    const HwArgument& head = inst->sources[ARGUMENTS_PER_SOURCE * s];
    if (head.registerType != REG_TEMPORARY) continue;
    BlockLocalCandidate* candidate = findCandidate(context, head.registerNumber);
    if (candidate == nullptr) continue;
    const std::uint32_t read = getSourceReadMask(state, inst, ARGUMENTS_PER_SOURCE * s) & 15;
    HwInstruction* marker = copyMarkerFor(state, candidate, inst);
    setSourceRegister(state, inst, ARGUMENTS_PER_SOURCE * s, REG_TEMPORARY,
                      static_cast<std::uint32_t>(candidate->copyTemporary), candidate->chain->dataFormat);
    marker->writeMasks[0] |= read;
    marker->liveMasks[0] = marker->writeMasks[0];
    // The reader's entry has just left the candidate's chain. The walk over a block's values
    // starts from the sort entry, so it is refreshed after each such edit.
    updateCandidateSortEntry(candidate);
  }
}

// Destination 0 decides for the whole instruction: it must be 16-bit and write y, z or w. Write
// mask 1 leaves nothing after x is cleared and is refused; mask 5 leaves 4 and is accepted.
bool isWidenedDestination(const HwInstruction* inst) {
  if (inst->destinationCount == 0 || inst->destinations[0].dataFormat != FORMAT_HALF) return false;
  if (inst->opcode == HwOpcode::OPCODE_194_UNNAMED && (inst->params == nullptr || paramWords(inst)[45] != 0))
    return false;
  return (inst->writeMasks[0] & ~1u & 15) != 0;
}

// Puts a vector move behind the instruction for each destination that is a candidate. The
// instruction then writes a fresh temporary t in the candidate's format, and the move carries t
// into the candidate's own register.
void widenDestinationsOf(BackendState* state, HwInstruction* inst, void* data) {
  BlockLocalAllocationContext* context = static_cast<CopyWalk*>(data)->context;
  if (!isWidenedDestination(inst)) return;
  for (std::uint32_t j = 0; j < inst->destinationCount; ++j) {
    const HwArgument& written = inst->destinations[j];
    BlockLocalCandidate* candidate =
        written.registerType == REG_TEMPORARY ? findCandidate(context, written.registerNumber) : nullptr;
    if (candidate == nullptr) continue;
    const std::uint32_t format = candidate->chain->dataFormat;
    const std::uint32_t t = newTemporary(state);
    HwInstruction* move = createInstruction(state);
    setOpcode(state, move, HwOpcode::VECTOR_MOVE);
    // The move takes over the destination argument while the instruction still holds it. The
    // instruction is pointed at t last, once the masks, the preserved source and the predicate
    // have been taken from it.
    transferDestinationArgument(state, move, 0, inst, j);
    move->writeMasks[0] = inst->writeMasks[j];
    move->liveMasks[0] = inst->liveMasks[j];
    // The channels the instruction leaves alone now pass through the move, which writes
    // the register they merge into; left on the instruction they would only reach t.
    if (inst->preservedSources != nullptr && inst->preservedSources[j] != nullptr)
      movePreservedSource(state, move, 0, inst, j);
    setSourceRegister(state, move, 0, REG_TEMPORARY, t, format);
    for (std::uint32_t a = 1; a < ARGUMENTS_PER_SOURCE; ++a) resetSourceArgument(state, move, a);
    std::uint32_t* words = paramWords(move);
    // The move reads t channel for channel. Word 12 holds the format of source 0, which must agree
    // with the format t was given.
    words[0] = SWIZZLE_XYZW;
    words[12] = format;
    // Where the instruction's predicate fails, t holds nothing and the register keeps its
    // value: the move runs under the same predicate.
    copyPredicate(state, move, inst);
    insertInstructionAfter(state, inst->block, move, inst);
    setDestinationRegister(state, inst, j, REG_TEMPORARY, t, format);
    updateCandidateSortEntry(candidate);
  }
}

struct MoveWalk {
  const BlockLocalVariant* variant;
};

// The register's chain holds one definition (by `definer`, when given) and, when `read`
// is asked for, a use; a register nobody reads here may still be read where the chains do
// not reach, and keeps its move.
bool hasSingleDefinition(BackendState* state, const HwArgument& argument, const HwInstruction* definer,
                         bool read) {
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, argument.registerNumber);
  if (chain == nullptr || chain->definition == nullptr) return false;
  std::uint32_t definitions = 0;
  std::uint32_t uses = 0;
  for (const ChainEntry* entry = chain->firstEntry; entry != nullptr; entry = entry->next) {
    if (isDefinitionEntry(entry)) ++definitions;
    else if (isUseEntry(entry)) ++uses;
  }
  if (definitions != 1 || (read && uses == 0)) return false;
  // With a definer given, the one definition must be that instruction's destination 0; a
  // definition of another kind or from another instruction is refused.
  return definer == nullptr || (chain->definition->kind == ENTRY_DESTINATION && chain->definition->owner == definer &&
                                chain->definition->index == 0);
}

// Tries two ways to drop a move. An unchanged copy has the uses of its result replaced by its
// source. On the vector core, a move that only reorders channels may instead hand its swizzle to
// its readers.
void removeIdentityMove(BackendState* state, HwInstruction* move, void* data) {
  const BlockLocalVariant* variant = static_cast<MoveWalk*>(data)->variant;
  if (move->block == nullptr || !isUnpredicated(move) || move->destinationCount != 1 || move->sourceCount == 0)
    return;
  const HwArgument& source = move->sources[0];
  const HwArgument& written = move->destinations[0];
  if (source.registerType != REG_TEMPORARY || written.registerType != REG_TEMPORARY ||
      source.dataFormat != written.dataFormat || source.isIndexed() || written.isIndexed())
    return;
  const HwArgument* kept = move->preservedSources != nullptr ? move->preservedSources[0] : nullptr;
  // When the written and live channels differ, some channels come from the preserved source. The
  // move is still a plain copy if that is the moved register itself: writing x and y while z and w
  // are kept from the same source gives the source in all four.
  if (move->writeMasks[0] != move->liveMasks[0] && (kept == nullptr || !isSameArgument(kept, &source))) return;
  // Taken by value, because the references above point into the move, which is taken apart below.
  const HwArgument from = written;
  const HwArgument to = source;
  // The first call decides whether the uses can take the source, and the second, which differs in
  // its last argument, replaces them. The move is freed after that, when nothing reads its result.
  if (variant->isIdentityCopy != nullptr && variant->isIdentityCopy(state, move) &&
      substituteRegisterUses(state, &from, &to, true, true, true) != 0) {
    substituteRegisterUses(state, &from, &to, true, true, false);
    removeInstruction(state, move->block, move);
    freeInstruction(state, move);
    return;
  }
  if (!variant->vectorCore) return;
  // A move that reads its source through a swizzle goes where every reader can take the
  // swizzle into its own.
  const std::uint32_t* words = paramWords(move);
  // A modifier or a format change cannot be passed on as a swizzle. The source must also have a
  // single definition: a second one could change the register between the move and a reader that
  // now reads it directly.
  if (words[VP_NEGATE] != 0 || words[VP_ABSOLUTE] != 0 || words[VP_FORMAT] != 0 ||
      !hasSingleDefinition(state, written, move, true) || !hasSingleDefinition(state, source, nullptr, false))
    return;
  SwizzledValue forwarded{getEffectiveMoveSwizzle(state, move), source.dataFormat};
  forwardValueThroughCallback(state, move->block, move, &to, &from, &rewriteSwizzledUse, &forwarded);
}

}  // namespace

void splitCandidatePartialWrites(BackendState* state, BlockLocalAllocationContext* context) {
  const BlockLocalVariant* variant = context->variant;
  for (RegisterChain* chain = firstVariantChain(state, variant); chain; chain = nextVariantChain(variant, chain)) {
    // Chains the variant does not accept as candidates keep their partial writes as they are. The
    // walk needs no candidate records, so it can run before these are made.
    if (variant->candidateChain(state, chain) == nullptr) continue;
    std::uint32_t d = 0;
    HwInstruction* definition = getDefiningInstruction(chain, &d);
    const HwArgument* kept =
        definition != nullptr && definition->preservedSources != nullptr ? definition->preservedSources[d] : nullptr;
    if (kept != nullptr && kept->registerType == REG_TEMPORARY)
      splitPartialWriteForCandidate(state, context, nullptr, definition, d, true, false);
  }
}

void copyCandidateSourcesForReaders(BackendState* state, BlockLocalAllocationContext* context) {
  CopyWalk walk{context};
  for (std::uint32_t opcode :
       {HwOpcode::VECTOR_GRADIENT_X, HwOpcode::VECTOR_GRADIENT_Y, HwOpcode::OPCODE_205_UNNAMED})
    forEachInstructionOfOpcode(state, opcode, &copySourcesOfReader, &walk);
}

void widenCandidateDestinations(BackendState* state, BlockLocalAllocationContext* context) {
  CopyWalk walk{context};
  for (std::uint32_t opcode : {HwOpcode::OPCODE_194_UNNAMED, HwOpcode::OPCODE_195_UNNAMED,
                               HwOpcode::OPCODE_197_UNNAMED, HwOpcode::OPCODE_196_UNNAMED})
    forEachInstructionOfOpcode(state, opcode, &widenDestinationsOf, &walk);
}

void removeIdentityMoves(BackendState* state, const BlockLocalVariant* variant) {
  MoveWalk walk{variant};
  forEachInstructionOfOpcode(state, variant->moveOpcode, &removeIdentityMove, &walk);
}

// The order matters: sources and partial writes are split before candidates are made, copies and
// widening moves need the candidates, and both must be in the blocks before these are allocated
// one by one. The clean-up of moves comes last.
void runBlockLocalAllocation(BackendState* state, const BlockLocalVariant* variant) {
  if (variant == nullptr || variant->candidateChain == nullptr) raiseBackendErrorInCore(state);
  // The vector core states its own register count, and the other core uses 3. The count is capped
  // at the eight entries of the register table, so a core that states 10 is treated as having 8.
  std::uint32_t count = variant->vectorCore ? state->core->internalRegisterCount : 3;
  if (count > MAX_BLOCK_LOCAL_REGISTERS) count = MAX_BLOCK_LOCAL_REGISTERS;
  BlockLocalAllocationContext context;
  initBlockLocalContext(&context, count);
  // On the vector core the mask can leave out registers below the count. Loops over the count
  // therefore still have to test the mask before they hand a register out.
  if (variant->vectorCore) context.fullMask &= WIDE_OPERAND_BLOCK_LOCAL_REGISTERS;
  context.variant = variant;
  // A 32-bit gradient reads its source one register pair at a time: split it by pairs
  // before the candidates are made, so that no source spans both pairs.
  if (variant->vectorCore) prepareVectorInstructionsForBlockLocal(state);
  splitCandidatePartialWrites(state, &context);
  createProgramCandidates(state, &context);
  // Kept in a local because the context is released before the last test of it.
  const bool any = context.candidateCount != 0;
  if (any) {
    if (variant->vectorCore) {
      copyCandidateSourcesForReaders(state, &context);
      widenCandidateDestinations(state, &context);
    }
    for (ListLink* link = state->firstBlock; link; link = link->next)
      allocateBlockLocalRegistersInBlock(state, &context, blockOfListLink(link));
    if (variant->vectorCore) trimCreatedMoves(state, &context);
  }
  if (any && !variant->vectorCore) renumberScalarBlockLocalValues(state);
  releaseBlockLocalContext(state, &context);
  // With no candidate the flag stays unset and the identity moves stay in place, although the
  // preparation and the splits above may already have changed the program.
  if (!any) return;
  state->flags |= STATE_BLOCK_LOCAL_SOURCES;
  removeIdentityMoves(state, variant);
}

}  // namespace vorna

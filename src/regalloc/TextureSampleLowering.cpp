// Texture sample lowering.
#include "regalloc/TextureSampleLowering.h"

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BitMatrix.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwParamClasses.h"
#include "machine/HwPredicates.h"
#include "machine/IndexableArray.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "machine/ProgramInterface.h"
#include "machine/ChainQueries.h"
#include "machine/RegisterChain.h"
#include "machineopt/simplify/MoveSimplification.h"
#include "regalloc/InputSlots.h"
#include "regalloc/TextureSampling.h"
#include "regalloc/VectorSourceSetters.h"

namespace vorna {
namespace {

// With this core feature getComponentPosition gives each component a single channel whatever the
// data format, and applyCoordinateOperand takes its vector path.
constexpr std::uint32_t FEATURE_A_VECTOR_FORMS = 1u << 27;
constexpr std::uint32_t OPTION_NO_PRESAMPLING = 1u << 20;
constexpr std::uint32_t OPTION2_Z_AS_W = 1u << 6;
// Read in two places: budgetLasts then counts slots and registers instead of cost, and
// presampleFragmentInputs leaves its moves in place instead of forwarding them.
constexpr std::uint32_t STATE_PRESAMPLE_BUDGET_BY_SLOTS = 1u << 28;
constexpr std::uint32_t SWIZZLE_XYZW = 0x688;
// Parameter words of a sample.
constexpr std::uint32_t WORD_COORDINATE_REGISTERS = 0;
constexpr std::uint32_t WORD_TEXTURE = 3;
// Each chunk samples at this word plus its index. With the word at 5, chunk 2 becomes a sample of
// its own whose word is 7.
constexpr std::uint32_t WORD_COORDINATE = 4;
constexpr std::uint32_t WORD_COMPONENTS = 6;
constexpr std::uint32_t WORD_WRITE_MASK = 7;
constexpr std::uint32_t WORD_COORDINATE_OPERAND = 16;
constexpr std::uint32_t WORD_OPERAND_SELECTOR = 17;
constexpr std::uint32_t WORD_GRADIENT_REQUEST = 23;
constexpr std::uint32_t WORD_CHUNK_COUNT = 24;
// Chunk records lie back to back, so four records of CHUNK_WORDS fill words 25 to 40. The first
// word of a record is the number of destination registers the chunk owns; destinations follow
// chunk order.
constexpr std::uint32_t WORD_FIRST_CHUNK = 25;
constexpr std::uint32_t CHUNK_WORDS = 4;
constexpr std::uint32_t MAX_CHUNKS = 4;
constexpr std::uint32_t WORD_PRESAMPLE_CANDIDATE = 42;
// Coordinates occupy the sources below this one, which is why a sample with a coordinate operand
// has at most four coordinate registers.
constexpr std::uint32_t SOURCE_OPERAND = 4;
constexpr std::uint32_t SOURCE_GRADIENT_REQUEST = 5;
// First of a run of sources: setUpSamplerState puts state word i in source 6 + i.
constexpr std::uint32_t SOURCE_SAMPLER_STATE = 6;
constexpr std::uint32_t SOURCE_SCALE = 11;

// Parallel arrays: sets[i] belongs to functions[i] and has one bit per block, indexed by the
// block's position. Everything is allocated by computeDivergenceSets and must go back through
// freeDivergenceSets.
struct DivergenceSets {
  HwFunction** functions;
  BitVector** sets;
  std::uint32_t count;
};

// Linear search by function pointer. An unknown function gives null, which both callers treat as
// not divergent.
BitVector* setOf(const DivergenceSets& d, const HwBlockGraph* function) {
  for (std::uint32_t i = 0; i < d.count; ++i)
    if (d.functions[i] == function) return d.sets[i];
  return nullptr;
}

// Marks the blocks between each successor of a non-uniform branch and the branch's own
// immediate post-dominator, and what those blocks lead to in turn.
void markDivergentBlocks(BackendState* state, HwFunction* function, BitVector* set) {
  // A block is queued only when its bit is first set, so at most blockCount entries are ever
  // written. The extra slot also keeps the array from being empty.
  HwBlock** queue = allocateBackendArray<HwBlock*>(state, function->blockCount + 1);
  std::uint32_t head = 0;
  std::uint32_t tail = 0;
  auto walk = [&](HwBlock* from) {
    for (std::uint32_t s = 0; s < from->successorCount; ++s) {
      // A post-dominator chain visits no block twice, so running out of steps means the links form
      // a cycle; the check then fails instead of looping forever.
      std::uint32_t steps = function->blockCount + 1;
      // The walk stops short of the branch's post-dominator, where the paths have met again. If A
      // branches to B and C and both join at D, the walk from A marks B and C and leaves D
      // unmarked.
      for (HwBlock* b = from->successors[s].block; b && b != from->immediatePostDominator;
           b = b->immediatePostDominator) {
        checkBackend(state, steps-- > 0 && b->position >= 0);
        const auto position = static_cast<std::uint32_t>(b->position);
        // An already marked block is skipped but the climb goes on: an earlier walk may have
        // stopped at a nearer post-dominator and left blocks higher up the chain unmarked.
        if (testBitVector(set, position)) continue;
        setBitVectorBit(set, position);
        checkBackend(state, tail < function->blockCount + 1);
        queue[tail++] = b;
      }
    }
  };
  for (std::uint32_t i = 0; i < function->blockCount; ++i) {
    HwBlock* block = function->blocks[i];
    const bool branches = block->terminatorKind == TERMINATOR_BRANCH || block->terminatorKind == TERMINATOR_SWITCH;
    if (branches && block->isUniform == 0) walk(block);
  }
  while (head < tail) walk(queue[head++]);
  freeBackendBlock(state, queue);
}

// Creates a set for each function before filling the first, so that looking up a caller's set
// finds one. A function called from a marked block is marked whole; otherwise only its own
// branches count.
DivergenceSets computeDivergenceSets(BackendState* state) {
  DivergenceSets d{};
  for (HwFunction* f = state->firstFunction; f; f = f->next) ++d.count;
  d.functions = allocateBackendArray<HwFunction*>(state, d.count);
  d.sets = allocateBackendArray<BitVector*>(state, d.count);
  std::uint32_t i = 0;
  for (HwFunction* f = state->firstFunction; f; f = f->next, ++i) {
    d.functions[i] = f;
    // A function without blocks still gets a one-bit vector, so the set pointer is valid for
    // lookup and release.
    d.sets[i] = createBitVector(state, f->blockCount ? f->blockCount : 1);
  }
  i = 0;
  for (HwFunction* f = state->firstFunction; f; f = f->next, ++i) {
    bool calledDivergently = false;
    for (HwInstruction* call = f->calls; call && !calledDivergently;
         call = static_cast<CallParams*>(call->params)->nextCall) {
      const HwBlock* block = call->block;
      // A call that is not placed in a numbered block has no bit to test and does not make the
      // callee divergent.
      if (!block || block->position < 0) continue;
      const BitVector* callerSet = setOf(d, block->function);
      if (callerSet && testBitVector(callerSet, static_cast<std::uint32_t>(block->position))) calledDivergently = true;
    }
    if (calledDivergently) {
      // Every block runs under the caller's divergent condition, so even the entry block counts.
      // Calls made from this function then look divergent to the callees handled after it.
      for (std::uint32_t b = 0; b < f->blockCount; ++b) setBitVectorBit(d.sets[i], b);
    } else {
      markDivergentBlocks(state, f, d.sets[i]);
    }
  }
  return d;
}

void freeDivergenceSets(BackendState* state, DivergenceSets& d) {
  // The sets go first, since the array that holds their pointers is released next.
  for (std::uint32_t i = 0; i < d.count; ++i) freeBackendBlock(state, d.sets[i]);
  freeBackendBlock(state, d.sets);
  freeBackendBlock(state, d.functions);
}

// Looks the block up by its present function and position, so both must still be what they were
// when the sets were computed. The lowering steps here only insert and remove instructions inside
// existing blocks.
bool inDivergentBlock(const DivergenceSets& d, const HwInstruction* sample) {
  const HwBlock* block = sample->block;
  if (!block || block->position < 0) return false;
  const BitVector* set = setOf(d, block->function);
  return set && testBitVector(set, static_cast<std::uint32_t>(block->position));
}

// The instructions of an opcode, collected first: lowering changes the lists.
HwInstruction** collectOpcode(BackendState* state, std::uint32_t opcode, std::uint32_t* count) {
  *count = 0;
  // Counts in one pass and fills in a second, so the opcode list must not change in between. The
  // caller frees the array, and must collect again after a step that frees or adds samples of this
  // opcode.
  for (ListLink* link = state->opcodeLists[opcode].head; link; link = link->next) ++*count;
  auto* out = allocateBackendArray<HwInstruction*>(state, *count);
  std::uint32_t i = 0;
  for (ListLink* link = state->opcodeLists[opcode].head; link; link = link->next) {
    HwInstruction* inst = instructionOfOpcodeLink(link);
    checkBackend(state, inst->opcode == opcode);
    out[i++] = inst;
  }
  return out;
}

// Asked before each sample and again before each chunk, so a sample can be converted in part. By
// slots, 30 slots and 127 registers still pass while 31 slots or 128 registers do not; by cost, a
// cost equal to the budget still passes.
bool budgetLasts(BackendState* state, const ProgramInterface* interface) {
  if (state->flags & STATE_PRESAMPLE_BUDGET_BY_SLOTS)
    return interface->slotCount < 31 && interface->slotRegisterTotal < 128;
  return interface->inputBudget >= interface->presampledSlotCost;
}

// The iterated slot whose first register the sample's coordinates start at, when every
// coordinate register is the slot's next one.
InputSlot* coordinateSlot(BackendState* state, const HwInstruction* sample) {
  const std::uint32_t* words = paramWords(sample);
  const HwArgument& first = sample->sources[0];
  if ((first.registerType != REG_TEMPORARY && first.registerType != REG_ARRAY_ELEMENT) || first.isIndexed())
    return nullptr;
  // This number picks the slot, so the search below needs only the first coordinate; the remaining
  // ones are compared once a slot is found.
  const std::uint32_t number = getArgumentRegisterNumber(state, &first);
  const ProgramDescription* description = state->description;
  for (InputSlot* slot = getProgramInterface(state)->slotHead; slot; slot = slot->next) {
    if (slot->source != -1 || slot->iterationKind != 0 || slot->array->count == 0 ||
        slot->array->elementNumbers[0] != number)
      continue;
    // From here on a mismatch ends the search instead of trying the next slot: the first slot that
    // starts at this register decides.
    if (slot->attribute < 32 && ((description->noPresampleAttributeMask >> slot->attribute) & 1)) return nullptr;
    const std::uint32_t registers = words[WORD_COORDINATE_REGISTERS];
    if (slot->registerCount < registers || registers > sample->sourceCount) return nullptr;
    // Registers must follow the slot's order. With slot registers 12 and 13, coordinates 12, 13
    // match, while 12, 14 are refused. Coordinates of differing data formats are treated as a
    // broken program, not as a refusal.
    for (std::uint32_t i = 1; i < registers; ++i) {
      const HwArgument& next = sample->sources[i];
      if (next.registerType != first.registerType || next.isIndexed()) return nullptr;
      checkBackend(state, next.dataFormat == first.dataFormat);
      if (getArgumentRegisterNumber(state, &next) != slot->array->elementNumbers[i]) return nullptr;
    }
    return slot;
  }
  return nullptr;
}

std::uint32_t chunkRegisterFormat(BackendState* state, const std::uint32_t* chunk) {
  // A nonzero fourth word wins over the third one. Otherwise only the values 6 and 5 are accepted,
  // and anything else raises an error.
  if (!chunk[3]) return 9;
  if (chunk[2] == 6) return 0;
  if (chunk[2] == 5) return 1;
  raiseBackendErrorInCore(state);
}

// The channels of a slot register that hold the component at `position` (element x 4 +
// selector).
std::uint32_t componentChannels(BackendState* state, const InputSlot* slot, std::uint32_t position) {
  // Only the position within the register matters. Position 6 lies in the slot's second register
  // at channel 2: it gives mask 0xC in half format, 0x4 with one channel per component, and 0xF
  // when a component fills the register.
  if (state->core && (state->core->featureWord0 & FEATURE_A_VECTOR_FORMS)) return 1u << (position % 4);
  switch (slot->registerFormat) {
    case FORMAT_WORD: return 0xF;
    case FORMAT_HALF: return position % 4 < 2 ? 0x3 : 0xC;
    default: return 1u << (position % 4);
  }
}

// Whether a use other than the sample's own sources in `skip` reads the channels of the
// register.
bool readElsewhere(BackendState* state, const HwInstruction* sample, std::uint32_t number, std::uint32_t channels,
                   std::uint32_t skipFrom, std::uint32_t skipTo) {
  // A register without a chain has no known uses and is reported as not read.
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, number);
  for (const ChainEntry* entry = chain ? chain->firstEntry : nullptr; entry; entry = entry->next) {
    if (!isUseEntry(entry)) continue;
    // Only this sample's sources in the half-open range from skipFrom to skipTo are ignored. Equal
    // bounds ignore nothing, so the sample's own reads count as well.
    if (entry->owner == sample && entry->kind == ENTRY_SOURCE && entry->index >= skipFrom && entry->index < skipTo)
      continue;
    // Compares channels, not whole registers: a reader of other components in the same register
    // does no harm.
    if (getChainEntryReadMask(state, entry) & channels) return true;
  }
  return false;
}

// A coordinate operand can be left to the hardware when it is the slot's w component, or
// its z component iterated into w. False leaves the sample as it is.
bool acceptCoordinateOperand(BackendState* state, HwInstruction* sample, InputSlot* slot) {
  std::uint32_t* words = paramWords(sample);
  const HwArgument& operand = sample->sources[SOURCE_OPERAND];
  if ((operand.registerType != REG_TEMPORARY && operand.registerType != REG_ARRAY_ELEMENT) || operand.isIndexed() ||
      operand.dataFormat != slot->registerFormat)
    return false;
  // The operand must be one of the slot's own registers. Its place in the slot, times four, plus
  // the selector gives a position comparable with those of getComponentPosition.
  const std::uint32_t number = getArgumentRegisterNumber(state, &operand);
  std::uint32_t element = slot->array->count;
  for (std::uint32_t k = 0; k < slot->array->count; ++k)
    if (slot->array->elementNumbers[k] == number) element = k;
  if (element == slot->array->count) return false;
  const std::uint32_t position = element * 4 + words[WORD_OPERAND_SELECTOR];
  std::uint32_t w = 0, z = 0, count = 0;
  // For format 1, w is at position 6, so an operand that reads selector 2 of the slot's second
  // register is accepted with no change.
  getComponentPosition(state, slot->registerFormat, 3, &w, &count);
  if (position == w) return true;
  getComponentPosition(state, slot->registerFormat, 2, &z, &count);
  // Iterating z into w changes what the slot delivers, so it needs the option, a slot with all
  // four components that is not fixed, and at most two sampled components.
  if (position != z || (state->optionBits2 & OPTION2_Z_AS_W) == 0 || words[WORD_COMPONENTS] > 2 ||
      slot->componentCount != 4 || (slot->flags & SLOT_FIXED) || w / 4 >= slot->array->count)
    return false;
  // The request recorded below is one bit per attribute, so it would also affect other slots of
  // the same attribute. Those that are sampled or have more than two components rule it out.
  for (const InputSlot* other = getProgramInterface(state)->slotHead; other; other = other->next)
    if (other != slot && other->attribute == slot->attribute && (other->sampleControl != 0 || other->componentCount > 2))
      return false;
  const std::uint32_t wRegister = slot->array->elementNumbers[w / 4];
  // The w channels will hold z, so no reader of the old w may exist, this sample included; hence
  // the empty skip range. For z, this sample's operand is the one reader allowed.
  if (readElsewhere(state, sample, wRegister, componentChannels(state, slot, w), 0, 0) ||
      readElsewhere(state, sample, number, componentChannels(state, slot, z), SOURCE_OPERAND, SOURCE_OPERAND + 1))
    return false;
  checkBackend(state, slot->attribute <= 30);
  // All refusals come before this line. From here on the program interface and the sample are
  // changed, so a false result after it would leave them half rewritten.
  getProgramInterface(state)->zAsWAttributeMask |= 1u << slot->attribute;
  HwArgument rewritten;
  makeRegisterArgument(state, REG_TEMPORARY, wRegister, operand.dataFormat, &rewritten);
  setSourceArgument(state, sample, SOURCE_OPERAND, &rewritten);
  words[WORD_OPERAND_SELECTOR] = w % 4;
  return true;
}

// Turns the chunks of an eligible sample into pre-sampled inputs while the budget lasts;
// the moves that stand for its results join `moves`.
void presample(BackendState* state, HwInstruction* sample, InputSlot* coordinates, InstructionWorklist* moves) {
  ProgramInterface* interface = getProgramInterface(state);
  std::uint32_t* words = paramWords(sample);
  // Must come before any result is moved: a refused operand returns with the sample untouched, to
  // be handled later by explicit instructions.
  if (words[WORD_COORDINATE_OPERAND] && !acceptCoordinateOperand(state, sample, coordinates)) return;
  const std::uint32_t chunks = words[WORD_CHUNK_COUNT];
  checkBackend(state, chunks >= 1 && chunks <= MAX_CHUNKS);
  // `converted` counts finished chunks and `destination` is the first result register of the next
  // one. They advance together, so after an early stop they tell exactly what the sample keeps.
  std::uint32_t converted = 0;
  std::uint32_t destination = 0;
  for (; converted < chunks && budgetLasts(state, interface); ++converted) {
    const std::uint32_t* chunk = &words[WORD_FIRST_CHUNK + CHUNK_WORDS * converted];
    const std::uint32_t registers = chunk[0];
    checkBackend(state, destination + registers <= sample->destinationCount);
    // A chunk with no written result still counts as converted, but gets no slot and no moves; its
    // results simply disappear.
    bool used = false;
    for (std::uint32_t d = 0; d < registers; ++d) used = used || sample->writeMasks[destination + d] != 0;
    if (used) {
      const std::uint32_t format = chunkRegisterFormat(state, chunk);
      InputSlot* slot = findOrCreateSampleSlot(state, words[WORD_TEXTURE], words[WORD_COORDINATE] + converted,
                                               coordinates->attribute, words[WORD_COMPONENTS],
                                               words[WORD_COORDINATE_OPERAND],
                                               coordinates->attributeFlag, registers, chunk[1], format, 0, 0);
      checkBackend(state, !chunk[3] || registers == 1);
      for (std::uint32_t d = 0; d < registers; ++d) {
        const std::uint32_t k = destination + d;
        HwInstruction* move = createInstruction(state);
        // Copied by value because the sample's destination is cleared before the move takes it
        // over. That order keeps the register from being defined by both instructions at once.
        const HwArgument result = sample->destinations[k];
        setOpcode(state, move, chunk[3] ? HwOpcode::VECTOR_MOVE : HwOpcode::MOVE);
        clearDestination(state, sample, k);
        setDestination(state, move, 0, &result);
        move->writeMasks[0] = sample->writeMasks[k];
        move->liveMasks[0] = sample->liveMasks[k];
        sample->writeMasks[k] = 0;
        // The move writes under the same condition as the sample did, so a predicated sample still
        // leaves its results alone when it would not have run.
        copyPredicate(state, move, sample);
        if (chunk[3]) {
          paramWords(move)[0] = SWIZZLE_XYZW;
          setVectorSourceToTemp(state, move, 0, slot->array->elementNumbers[d], result.dataFormat);
        } else {
          setSourceRegister(state, move, 0, REG_TEMPORARY, slot->array->elementNumbers[d], result.dataFormat);
        }
        insertInstructionBefore(state, sample->block, move, sample);
        pushInstructionWorklist(state, moves, move);
      }
    }
    // Skipped chunks advance the position as well, otherwise the next chunk would take over the
    // wrong registers.
    destination += registers;
  }
  if (converted == chunks) {
    removeInstruction(state, sample->block, sample);
    freeInstruction(state, sample);
    return;
  }
  if (converted == 0) return;
  // The sample keeps the chunks that were not converted.
  const std::uint32_t remaining = sample->destinationCount - destination;
  // Closes the gap left by the converted results. With three results and two converted, result 2
  // moves to place 0. Going upwards is safe for overlapping ranges, because each source place lies
  // above the place being written.
  for (std::uint32_t d = 0; d < remaining; ++d) {
    const HwArgument moved = sample->destinations[destination + d];
    clearDestination(state, sample, destination + d);
    clearDestination(state, sample, d);
    setDestination(state, sample, d, &moved);
    sample->writeMasks[d] = sample->writeMasks[destination + d];
    sample->liveMasks[d] = sample->liveMasks[destination + d];
  }
  // Shrinks the list only now, as the loop above still had to read the places beyond the new
  // count.
  setDestinationCount(state, sample, remaining);
  for (std::uint32_t c = converted; c < chunks; ++c)
    for (std::uint32_t w = 0; w < CHUNK_WORDS; ++w)
      words[WORD_FIRST_CHUNK + CHUNK_WORDS * (c - converted) + w] = words[WORD_FIRST_CHUNK + CHUNK_WORDS * c + w];
  words[WORD_CHUNK_COUNT] = chunks - converted;
  // Chunk numbering restarts at zero, so the base moves up to match. With base 3 and one chunk
  // converted, the old chunk 1 is now chunk 0 at base 4, the same sum as before.
  words[WORD_COORDINATE] += converted;
}

void presampleFragmentInputs(BackendState* state) {
  if (state->description->getProgramKind() != PROGRAM_KIND_FRAGMENT || (state->optionBits & OPTION_NO_PRESAMPLING))
    return;
  std::uint32_t count = 0;
  HwInstruction** samples = collectOpcode(state, HwOpcode::TEXTURE_SAMPLE, &count);
  const ProgramInterface* interface = getProgramInterface(state);
  InstructionWorklist moves;
  initInstructionWorklist(&moves);
  for (std::uint32_t i = 0; i < count && budgetLasts(state, interface); ++i) {
    HwInstruction* sample = samples[i];
    const std::uint32_t* words = paramWords(sample);
    // Only marked candidates qualify, and not those with a single component or a gradient request.
    // Words 15, 5 and 19 must be zero too.
    if (!words[WORD_PRESAMPLE_CANDIDATE] || words[WORD_COMPONENTS] == 1 || words[15] || words[5] || words[19] ||
        words[WORD_GRADIENT_REQUEST])
      continue;
    if (InputSlot* slot = coordinateSlot(state, sample)) presample(state, sample, slot, &moves);
  }
  freeBackendBlock(state, samples);
  // The pre-sampled values are forwarded into the readers of the results, unless the
  // budget counts slots, through the register chains (a state that keeps none leaves
  // them). Forwarding frees only the move it is given; the queue drops any move freed
  // otherwise.
  const bool forward =
      !(state->flags & STATE_PRESAMPLE_BUDGET_BY_SLOTS) && (state->flags2 & STATE2_TEMPORARY_CHAINS) != 0;
  while (HwInstruction* move = popInstructionWorklist(state, &moves)) {
    if (!forward) continue;
    // Both arguments are copied, since the call frees the move that holds them.
    const HwArgument value = move->sources[0];
    const HwArgument reg = move->destinations[0];
    forwardValueAndRemoveDefinition(state, move->block, move, &value, &reg, nullptr);
  }
}

// Splits a sample into one instruction per used chunk of results.
void splitChunks(BackendState* state, HwInstruction* sample) {
  std::uint32_t* words = paramWords(sample);
  const std::uint32_t chunks = words[WORD_CHUNK_COUNT];
  checkBackend(state, chunks >= 1 && chunks <= MAX_CHUNKS);
  // The loop below finds each chunk's registers by subtracting from the end, which works only if
  // the chunk sizes add up to the destination count exactly.
  std::uint32_t total = 0;
  for (std::uint32_t c = 0; c < chunks; ++c) total += words[WORD_FIRST_CHUNK + CHUNK_WORDS * c];
  checkBackend(state, total == sample->destinationCount);
  std::uint32_t end = sample->destinationCount;
  bool keepSample = true;
  // Works from the last chunk back. With sizes 2, 1 and 1 the chunks own results 3, then 2, then 0
  // to 1. Each clone goes directly after the sample, so the instructions end up in chunk order.
  for (std::uint32_t c = chunks; c-- > 0;) {
    const std::uint32_t* chunk = &words[WORD_FIRST_CHUNK + CHUNK_WORDS * c];
    const std::uint32_t registers = chunk[0];
    const std::uint32_t first = end - registers;
    bool used = false;
    for (std::uint32_t d = first; d < end; ++d) used = used || sample->writeMasks[d] != 0;
    // Chunk 0 stays in the original instruction. If its results are unused the original is
    // removed, while clones already made for later chunks remain; a sample with no used results
    // vanishes entirely.
    if (c == 0) {
      if (!used) {
        keepSample = false;
        break;
      }
      // The sample keeps its first chunk's destinations only.
      setDestinationCount(state, sample, registers);
      words[WORD_CHUNK_COUNT] = 1;
      break;
    }
    if (used) {
      HwInstruction* clone = cloneInstruction(state, sample);
      std::uint32_t* cloneWords = paramWords(clone);
      for (std::uint32_t d = 0; d < registers; ++d) {
        const HwArgument moved = sample->destinations[first + d];
        // The clone starts with the sample's full destination list, so its leading places are
        // cleared before the chunk's own registers, masks included, move down to them.
        clearDestination(state, clone, d);
        setDestination(state, clone, d, &moved);
        clone->writeMasks[d] = sample->writeMasks[first + d];
        clone->liveMasks[d] = sample->liveMasks[first + d];
      }
      setDestinationCount(state, clone, registers);
      // The clone has one chunk, so its record moves to place 0, and the coordinate word takes in
      // the chunk index that the record no longer shows.
      for (std::uint32_t w = 0; w < CHUNK_WORDS; ++w) cloneWords[WORD_FIRST_CHUNK + w] = chunk[w];
      cloneWords[WORD_CHUNK_COUNT] = 1;
      cloneWords[WORD_COORDINATE] = words[WORD_COORDINATE] + c;
      insertInstructionAfter(state, sample->block, clone, sample);
    }
    // Done for unused chunks too, and only after cloning, which reads these places. The sample no
    // longer defines the registers that a clone has taken over.
    for (std::uint32_t d = first; d < end; ++d) clearDestination(state, sample, d);
    end = first;
  }
  if (!keepSample) {
    removeInstruction(state, sample->block, sample);
    freeInstruction(state, sample);
  }
}

void setUpSamplerState(BackendState* state, HwInstruction* sample) {
  // Only a sample whose state source is still an immediate vector is changed; others already have
  // their state in place.
  if (sample->sources[SOURCE_SAMPLER_STATE].registerType != REG_IMMEDIATE_VECTOR) return;
  const std::uint32_t count = getProgramInterface(state)->samplerStateWordCount;
  HwArgument words[4];
  loadSamplerStateWords(state, sample->block, sample, words, paramWords(sample)[WORD_TEXTURE], 0, 0, nullptr,
                        nullptr);
  for (std::uint32_t i = 0; i < count; ++i) setSourceArgument(state, sample, SOURCE_SAMPLER_STATE + i, &words[i]);
  // Such a sample reads its gradients from its state; its request is settled.
  if (paramWords(sample)[WORD_GRADIENT_REQUEST]) {
    // Source and word are cleared together. With the word at zero, lowerTextureSamples later gives
    // this sample explicit gradients only if its block is divergent.
    resetSourceArgument(state, sample, SOURCE_GRADIENT_REQUEST);
    paramWords(sample)[WORD_GRADIENT_REQUEST] = 0;
  }
}

// Each new instruction lands directly before the sample, so a series of calls runs in the order of
// the calls. Operands are filled in after insertion.
HwInstruction* newBefore(BackendState* state, HwInstruction* sample, std::uint32_t opcode) {
  HwInstruction* inst = createInstruction(state);
  setOpcode(state, inst, opcode);
  insertInstructionBefore(state, sample->block, inst, sample);
  return inst;
}

// Moves the sample's source i into source j of `to`.
void moveSource(BackendState* state, HwInstruction* to, std::uint32_t j, HwInstruction* sample, std::uint32_t i) {
  // Takes a copy because resetting the sample's source overwrites the argument in place.
  const HwArgument moved = sample->sources[i];
  resetSourceArgument(state, sample, i);
  setSourceArgument(state, to, j, &moved);
}

// Applies the sample's coordinate operand (source 4, one channel of it) to its
// coordinates with explicit instructions; the sample then reads the results.
void applyCoordinateOperand(BackendState* state, HwInstruction* sample) {
  std::uint32_t* words = paramWords(sample);
  const std::uint32_t registers = words[WORD_COORDINATE_REGISTERS];
  checkBackend(state, registers >= 1 && registers <= SOURCE_OPERAND && registers <= sample->sourceCount);
  const std::uint32_t format = sample->sources[0].dataFormat;
  const std::uint32_t selector = words[WORD_OPERAND_SELECTOR];
  const std::uint32_t writeMask = words[WORD_WRITE_MASK];
  // The scaled coordinates get consecutive registers, first + i for coordinate i, kept apart from
  // the old ones, which may have other readers.
  const std::uint32_t first = newTemporaryRange(state, registers);
  if (state->core && (state->core->featureWord0 & FEATURE_A_VECTOR_FORMS) && format <= FORMAT_HALF) {
    // Each coordinate register scaled by the operand's channel.
    checkBackend(state, selector < 4);
    const HwArgument operand = sample->sources[SOURCE_OPERAND];
    for (std::uint32_t i = 0; i < registers; ++i)
      emitChannelBroadcastMerge(state, sample->block, sample, first + i, &operand, nullptr, 0, 0, selector, format,
                                sample, i, 0, i + 1 == registers ? writeMask : 0xF);
  } else {
    const std::uint32_t t = newTemporary(state);
    const std::uint32_t operandFormat = sample->sources[SOURCE_OPERAND].dataFormat;
    // The operand divides the coordinates: its reciprocal is computed once and each coordinate is
    // multiplied by it. An operand of 4 gives 0.25, so a coordinate of 2 becomes 0.5.
    HwInstruction* operand = newBefore(state, sample, HwOpcode::RECIPROCAL);
    setDestinationRegister(state, operand, 0, REG_TEMPORARY, t, operandFormat);
    moveSource(state, operand, 0, sample, SOURCE_OPERAND);
    setSourceComponent(state, operand, 0, selector);
    if (format == FORMAT_HALF || format == FORMAT_PACKED) operand->flags |= INST_FLAG7;
    // Builds a register with the reciprocal in both halves of a pair by reading the same channel
    // twice, so that one multiply can scale two components.
    auto pairOf = [&](std::uint32_t opcode) {
      const std::uint32_t u = newTemporary(state);
      HwInstruction* pair = newBefore(state, sample, opcode);
      setDestinationRegister(state, pair, 0, REG_TEMPORARY, u, format);
      for (std::uint32_t j = 0; j < 2; ++j) {
        setSourceRegister(state, pair, j, REG_TEMPORARY, t, operandFormat);
        setPairedOperandWord(state, pair, j, selector);
      }
      return u;
    };
    switch (format) {
      case FORMAT_WORD:
        checkBackend(state, selector == 0 && writeMask == 0xF);
        for (std::uint32_t i = 0; i < registers; ++i) {
          HwInstruction* multiply = newBefore(state, sample, HwOpcode::MULTIPLY);
          setDestinationRegister(state, multiply, 0, REG_TEMPORARY, first + i, FORMAT_WORD);
          moveSource(state, multiply, 0, sample, i);
          setSourceRegister(state, multiply, 1, REG_TEMPORARY, t, FORMAT_WORD);
        }
        break;
      case FORMAT_HALF: {
        const std::uint32_t u = pairOf(HwOpcode::HALF_PACK);
        for (std::uint32_t i = 0; i < registers; ++i) {
          HwInstruction* scale = newBefore(state, sample, HwOpcode::HALF_MULTIPLY);
          setDestinationRegister(state, scale, 0, REG_TEMPORARY, first + i, FORMAT_HALF);
          // Only the last register can be partly filled, so the sample's write mask applies to it
          // alone.
          if (i + 1 == registers) scale->writeMasks[0] = writeMask;
          moveSource(state, scale, 0, sample, i);
          setSourceRegister(state, scale, 1, REG_TEMPORARY, u, FORMAT_HALF);
        }
        break;
      }
      case FORMAT_PACKED: {
        checkBackend(state, registers == 1);
        const std::uint32_t u = pairOf(HwOpcode::PACKED_CHANNEL_MOVE);
        HwInstruction* scale = newBefore(state, sample, HwOpcode::MASKED_MOVE);
        setDestinationRegister(state, scale, 0, REG_TEMPORARY, first, FORMAT_PACKED);
        scale->writeMasks[0] = writeMask;
        scale->liveMasks[0] = writeMask;
        moveSource(state, scale, 0, sample, 0);
        setSourceRegister(state, scale, 1, REG_TEMPORARY, u, FORMAT_PACKED);
        static constexpr std::uint32_t PACKED_SCALE_WORDS[6] = {6, 0, 0, 0, 0x12, 0x12};
        for (std::uint32_t w = 0; w < 6; ++w) paramWords(scale)[w] = PACKED_SCALE_WORDS[w];
        break;
      }
      default: raiseBackendErrorInCore(state);
    }
  }
  // Both paths end here. The sample switches to the new registers only after the scaling code has
  // read its old sources.
  for (std::uint32_t i = 0; i < registers; ++i) setSourceRegister(state, sample, i, REG_TEMPORARY, first + i, format);
  // Marks the operand as applied. Clones made later by splitChunks copy this zero and the scaled
  // coordinates, so the division happens once for all chunks.
  words[WORD_COORDINATE_OPERAND] = 0;
  resetSourceArgument(state, sample, SOURCE_OPERAND);
}

void giveGradients(BackendState* state, HwInstruction* sample) {
  // Remembered because the next call overwrites it, and only a bias sample passes its scale on to
  // the gradient code.
  const std::uint32_t opcode = sample->opcode;
  changeOpcodeKeepingParams(state, sample, HwOpcode::TEXTURE_SAMPLE_GRADIENT);
  const std::uint32_t* words = paramWords(sample);
  const HwArgument& coordinate = sample->sources[0];
  // Filled by computeGradientLayout, then used to emit the gradient code before the sample, and
  // last to attach the results as sources; the three calls depend on that order.
  GradientLayout layout;
  computeGradientLayout(state, words[WORD_COMPONENTS], coordinate.dataFormat, &layout);
  const HwArgument scale = sample->sources[SOURCE_SCALE];
  emitTextureGradients(state, sample->block, sample, words[WORD_COMPONENTS], coordinate.dataFormat,
                       getArgumentRegisterNumber(state, &coordinate), nullptr,
                       opcode == HwOpcode::TEXTURE_SAMPLE_BIAS ? &scale : nullptr, layout);
  attachGradientSources(state, sample, &layout);
  // The gradient form has no use for the scale as a source; it is dropped after the gradient code
  // has been emitted with it.
  resetSourceArgument(state, sample, SOURCE_SCALE);
}

}  // namespace

// An array element is turned into a plain temporary: with first temporary 20, element offset 3 and
// size word 8, the result is 20 + 3 * 8 / 4 = 26. An index register is not considered, so
// coordinateSlot and acceptCoordinateOperand turn indexed arguments away first.
std::uint32_t getArgumentRegisterNumber(BackendState* state, const HwArgument* argument) {
  if (argument->registerType == REG_TEMPORARY) return argument->registerNumber;
  checkBackend(state, argument->registerType == REG_ARRAY_ELEMENT);
  const IndexableArray* array = getIndexableArray(state, argument->registerNumber);
  // Multiplied in 64 bits so that a large offset cannot wrap around and pass the bounds check
  // below.
  const std::uint64_t offset = std::uint64_t{argument->elementOffset} * array->sizeWord / 4;
  checkBackend(state, offset < array->elementCount);
  return array->firstTemporary + static_cast<std::uint32_t>(offset);
}

// Answers a position of register times four plus channel, and how many channels the component
// spans. Component 3 is at 12 with four channels in format 0 and at 6 with two in format 1.
// Callers split it with / 4 and % 4.
void getComponentPosition(BackendState* state, std::uint32_t format, std::uint32_t component, std::uint32_t* element,
                          std::uint32_t* count) {
  if (state->core && (state->core->featureWord0 & FEATURE_A_VECTOR_FORMS)) {
    *element = component;
    *count = 1;
    return;
  }
  switch (format) {
    case 0: *element = 4 * component; *count = 4; return;
    case 1: *element = 2 * component; *count = 2; return;
    case 2: *element = mapChannelToHardwareOrder(state, component); *count = 1; return;
    default: raiseBackendErrorInCore(state);
  }
}

// Runs the steps in a fixed order: pre-sampling, which may remove samples outright, then
// coordinate operands, splitting, sampler state, and gradients last. Each step collects its
// samples afresh, because earlier ones free, clone or change the opcode of instructions.
void lowerTextureSamples(BackendState* state) {
  checkBackend(state, state->description != nullptr);
  DivergenceSets divergence = computeDivergenceSets(state);
  presampleFragmentInputs(state);
  // The range loops here rely on the sample opcodes having consecutive numbers.
  for (std::uint32_t opcode = HwOpcode::TEXTURE_SAMPLE; opcode <= HwOpcode::TEXTURE_SAMPLE_GRADIENT; ++opcode) {
    std::uint32_t count = 0;
    HwInstruction** samples = collectOpcode(state, opcode, &count);
    for (std::uint32_t i = 0; i < count; ++i)
      if (paramWords(samples[i])[WORD_COORDINATE_OPERAND]) applyCoordinateOperand(state, samples[i]);
    freeBackendBlock(state, samples);
  }

  for (std::uint32_t opcode = HwOpcode::TEXTURE_SAMPLE; opcode <= HwOpcode::TEXTURE_SAMPLE_GRADIENT; ++opcode) {
    std::uint32_t count = 0;
    HwInstruction** samples = collectOpcode(state, opcode, &count);
    for (std::uint32_t i = 0; i < count; ++i) splitChunks(state, samples[i]);
    freeBackendBlock(state, samples);
    // Collected again after splitting: the old array can hold freed samples and lacks the clones,
    // each of which needs its own sampler state.
    samples = collectOpcode(state, opcode, &count);
    for (std::uint32_t i = 0; i < count; ++i) setUpSamplerState(state, samples[i]);
    freeBackendBlock(state, samples);
  }

  // Stops before the gradient opcode, whose samples already carry gradients. It follows the
  // sampler state step because that step may settle a gradient request.
  for (std::uint32_t opcode = HwOpcode::TEXTURE_SAMPLE; opcode <= HwOpcode::TEXTURE_SAMPLE_BIAS; ++opcode) {
    std::uint32_t count = 0;
    HwInstruction** samples = collectOpcode(state, opcode, &count);
    for (std::uint32_t i = 0; i < count; ++i)
      if (inDivergentBlock(divergence, samples[i]) || paramWords(samples[i])[WORD_GRADIENT_REQUEST])
        giveGradients(state, samples[i]);
    freeBackendBlock(state, samples);
  }
  freeDivergenceSets(state, divergence);
}

}  // namespace vorna

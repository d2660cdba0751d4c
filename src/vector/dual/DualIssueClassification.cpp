// Dual issue: the records of the pairing, the classification of one instruction as a
// possible half of a VDUAL instruction, and the quick test of two classified instructions.
#include <initializer_list>

#include "machine/ArgumentQueries.h"
#include "machine/BackendMemory.h"
#include "machine/BackendPipeline.h"
#include "machine/ChannelUsage.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/InstructionLinks.h"
#include "machine/vector/RewritePlans.h"
#include "machine/vector/VectorSources.h"
#include "vector/dual/DualIssue.h"
#include "vector/passes/RegisterWidth.h"

namespace vorna {

namespace {

// Sorts a single instruction into an operation class and works out which widths, precisions,
// operand slots and slot configurations it could use as half of a VDUAL instruction, then answers
// whether two such results could share one. Classification fills one record in steps. Flags start
// permissive and are narrowed by the opcode, the write mask, the destination, and finally the slot
// layout, which reads the source count, precision and feed flag set before it. The layout may be
// computed a second time with the first two sources exchanged. The pair test reads only the
// finished records. A record lives in an info object hung on the instruction's `worklistLink`.
constexpr std::uint32_t CHANNEL_X = 1;
constexpr std::uint32_t CHANNEL_Y = 2;
constexpr std::uint32_t CHANNEL_Z = 4;
constexpr std::uint32_t CHANNEL_W = 8;
// Selectors 0 to 3 name a channel; values from 4 up do not, hence the `>= 4` tests in
// computeSlotLayout.
constexpr SwizzleSelector CONSTANT_ZERO = 4;

bool in(std::uint32_t op, std::uint32_t low, std::uint32_t high) { return op >= low && op <= high; }

// Without host callbacks the option counts as off, so classification then returns 0 before
// touching the record.
bool isVdualEnabled(const BackendState* state) {
  return state->hostCallbacks != nullptr &&
         state->hostCallbacks->isOptionEnabled(state->host, ENABLE_VDUAL_OPTION) != 0;
}

// The operation class of an opcode (before the same-operand and fraction refinements), or
// -1 for an opcode that never takes part.
std::int32_t classOfOpcode(std::uint32_t op) {
  switch (op) {
    case HwOpcode::VECTOR_MULTIPLY_ADD: case HwOpcode::VECTOR_MULTIPLY_ADD_NARROW: return 0;
    case HwOpcode::VECTOR_DOT_PRODUCT: case HwOpcode::VECTOR_DOT_PRODUCT_3:
    case HwOpcode::VECTOR_DOT_PRODUCT_NARROW: case HwOpcode::VECTOR_DOT_PRODUCT_3_NARROW: return 1;
    case HwOpcode::VECTOR_MULTIPLY: case HwOpcode::VECTOR_MULTIPLY_NARROW: return 3;
    case HwOpcode::VECTOR_ADD: case HwOpcode::VECTOR_ADD_NARROW: return 4;
    case HwOpcode::VECTOR_MOVE: case HwOpcode::OPCODE_172_UNNAMED: case HwOpcode::LOAD_MARKER:
    case HwOpcode::OPERAND_LOAD_MARKER: return 5;
    case HwOpcode::VECTOR_RECIPROCAL_SQUARE_ROOT: return 6;
    case HwOpcode::VECTOR_RECIPROCAL: return 7;
    case HwOpcode::VECTOR_LOG2: return 8;
    case HwOpcode::VECTOR_EXP2: return 9;
    case HwOpcode::VECTOR_FRACTION: return 10;
    default: return -1;
  }
}

// Multiply-add, multiply, add and move. classifyDestination judges their writes lane by lane;
// other classes count as a full write only when they write channel x alone.
bool isChannelWiseClass(std::uint32_t operationClass) {
  return operationClass == 0 || operationClass == 3 || operationClass == 4 || operationClass == 5;
}

bool canExchangeSourceLayouts(BackendState* state, const HwInstruction* inst) {
  const std::uint32_t op = inst->opcode;
  // Both ranges rest on the numeric order of the opcodes: a new opcode placed inside one is
  // accepted here without further change.
  if (in(op, HwOpcode::VECTOR_MULTIPLY_ADD, HwOpcode::VECTOR_ADD_NARROW) ||
      in(op, HwOpcode::VECTOR_MINIMUM, HwOpcode::VECTOR_DOT_PRODUCT_3_NARROW))
    return true;
  if (!in(op, HwOpcode::VECTOR_TEST, HwOpcode::VECTOR_TEST_BYTE_MASK)) return false;
  // A test instruction carries the operation it performs in its parameters, and only multiply and
  // add give the same result with their operands swapped.
  const std::uint32_t inner = vectorParams(state, inst)[VP_INNER_OPCODE];
  return inner == HwOpcode::VECTOR_MULTIPLY || inner == HwOpcode::VECTOR_ADD;
}

// The argument of vector source k: its head, or the first channel record in the wide form.
std::uint32_t sourceArgumentOf(std::uint32_t k, bool wide) { return VECTOR_SOURCE_ARGUMENTS * k + (wide ? 1 : 0); }

// Opcodes 165 and 167 whose two sources read the same value the same way.
bool readsOneOperandTwice(BackendState* state, const HwInstruction* inst) {
  const HwArgument& a = inst->sources[0];
  const HwArgument& b = inst->sources[VECTOR_SOURCE_ARGUMENTS];
  // Immediate vectors are refused before any comparison, so two equal immediates still count as
  // two sources.
  if (a.registerType == REG_IMMEDIATE_VECTOR || b.registerType == REG_IMMEDIATE_VECTOR) return false;
  if (!isSameArgument(&a, &b)) return false;
  const std::uint32_t* p = vectorParams(state, inst);
  // Only channels the dot product reads are compared: two three-channel sources that differ in the
  // selector of w still match.
  const std::uint32_t channels = inst->opcode == HwOpcode::VECTOR_DOT_PRODUCT ? 4 : 3;
  for (std::uint32_t c = 0; c < channels; ++c)
    if (swizzleSelector(p[VP_SWIZZLE], c) != swizzleSelector(p[VP_SWIZZLE + 1], c)) return false;
  // Negate and absolute take two words per source while format takes one, so the second source's
  // modifiers stand at + 2 and its format at + 1.
  return p[VP_FORMAT] == p[VP_FORMAT + 1] && p[VP_NEGATE] == p[VP_NEGATE + 2] &&
         p[VP_ABSOLUTE] == p[VP_ABSOLUTE + 2];
}

// The destination-0 facts of steps 4 and 5: partial writes, the high destination and the
// precision. False when the instruction cannot take part.
bool classifyDestination(BackendState* state, const HwInstruction* inst, std::uint32_t liveMask,
                         DualIssueOperation* record) {
  const std::uint32_t format = inst->destinations[0].dataFormat;
  if (format != FORMAT_WORD && format != FORMAT_HALF) return false;
  const bool loadMarker = inst->opcode == HwOpcode::LOAD_MARKER;
  if (!isChannelWiseClass(record->operationClass)) {
    if (record->destinationMask != CHANNEL_X) record->partialWrite = 1;
  } else {
    // A load marker has no vector parameters to read; its offset counts as 0.
    const std::uint32_t offset = loadMarker ? 0 : vectorParams(state, inst)[VP_CHANNEL_OFFSET];
    std::uint32_t counted = CHANNEL_X | CHANNEL_Y | CHANNEL_Z | CHANNEL_W;
    // A 16-bit result is checked over all four channels and must start at offset 0. A 32-bit one
    // covers two channels: x and y at offset 0, z and w at offset 2.
    if (format == FORMAT_HALF) {
      if (offset != 0) raiseVectorInternalError(state);
    } else if (offset == 0) {
      counted = CHANNEL_X | CHANNEL_Y;
    } else if (offset == 2) {
      record->highDestination = 1;
      counted = CHANNEL_Z | CHANNEL_W;
    } else {
      raiseVectorInternalError(state);
    }
    // A channel matters only when it is live. With a 32-bit result at offset 0 and mask 1, live
    // mask 3 gives 3 & 3 & ~1 = 2, a partial write; live mask 1 gives 0, a full one.
    if ((counted & liveMask & ~record->destinationMask) != 0) record->partialWrite = 1;
  }
  record->precision = DUAL_PRECISION_OPEN;
  // A 32-bit result in x and y leaves the precision open, so that a source can still settle it in
  // computeSlotLayout.
  if (format == FORMAT_WORD && record->highDestination) record->precision = DUAL_PRECISION_32;
  if (format == FORMAT_HALF) record->precision = DUAL_PRECISION_16;
  // The two facts pull opposite ways in the form chooser: a high destination has to be destination
  // 0, while a partial write has to be destination 1. An instruction with both fits neither place.
  return !(record->partialWrite && record->highDestination);
}

// Whether some source is fed through an internal register or by a producer in the block.
bool hasInternalSourceFeed(BackendState* state, HwInstruction* inst, const DualIssueOperation* record, bool wide) {
  bool feed = false;
  // The loop goes on after a feed is found, so the consistency checks still run for the remaining
  // sources.
  for (std::uint32_t k = 0; k < record->sourceCount; ++k) {
    if (!wide && inst->destinationCount != 1) raiseVectorInternalError(state);
    if (inst->opcode != HwOpcode::LOAD_MARKER &&
        getOpcodeDescriptor(state, inst->opcode).paramClass != VECTOR_PARAM_CLASS)
      raiseVectorInternalError(state);
    // A load marker's one argument is its source in either form.
    const std::uint32_t n = inst->opcode == HwOpcode::LOAD_MARKER ? 0 : sourceArgumentOf(k, wide);
    if (n >= inst->sourceCount) raiseVectorInternalError(state);
    const HwArgument& source = inst->sources[n];
    // Program constants and hardware constants never count as a feed, so no producer is looked up
    // for them.
    if (isProgramConstantOperand(state, &source)) continue;
    if (source.registerType == REG_BLOCK_LOCAL) {
      feed = true;
    } else if (source.registerType != REG_HARDWARE_CONSTANT) {
      HwInstruction* producer = nullptr;
      HwInstruction* latest = nullptr;
      findSourceProducer(state, inst, n, &producer, nullptr, &latest);
      // A register source counts only when the search yields both a producer and a latest reader;
      // one of them alone is not enough.
      if (producer != nullptr && latest != nullptr) feed = true;
    }
  }
  return feed;
}

// The slot lists of one source: `first` the slots it may take, `second` the same without
// slot 3 for a marked source.
struct SourceSlots {
  std::uint32_t first;
  std::uint32_t second;
};

// `list[k]` is the slot source k would take, and bit s of the allowed set stands for slot s. With
// allowed 0b1010, slot 3 fits and slot 2 does not. A list that ends before the sources do is an
// internal error.
bool slotsFitList(const std::uint8_t* list, std::uint32_t sourceCount, const SourceSlots* slots, bool useSecond,
                  BackendState* state) {
  for (std::uint32_t k = 0; k < sourceCount; ++k) {
    if (list[k] == DUAL_SLOT_END) raiseVectorInternalError(state);
    const std::uint32_t allowed = useSecond ? slots[k].second : slots[k].first;
    if (!((allowed >> list[k]) & 1)) return false;
  }
  return true;
}

// The slot layout of the instruction as it stands. True when usable.
bool computeSlotLayout(BackendState* state, const HwInstruction* inst, std::uint32_t liveMask,
                       DualIssueOperation* record, SourceSlotRecord* layout) {
  const std::uint32_t count = record->sourceCount;
  const bool loadMarker = inst->opcode == HwOpcode::LOAD_MARKER;
  // Null for a load marker, so each read of `p` below has to be guarded by `loadMarker`.
  const std::uint32_t* p = loadMarker ? nullptr : vectorParams(state, inst);
  // The flag belongs to the whole instruction: one fed source relaxes the rules below for its
  // other sources too.
  const bool feed = record->internalSourceFeed != 0;
  *layout = SourceSlotRecord{};
  layout->sourceMask = (1u << count) - 1;
  // Sources are judged only by the channels needed for results that are both written and live.
  const std::uint32_t matter = record->destinationMask & liveMask;
  SourceSlots slots[DUAL_MAX_OPERATION_SOURCES] = {};
  for (std::uint32_t k = 0; k < count; ++k) {
    const HwArgument& head = inst->sources[VECTOR_SOURCE_ARGUMENTS * k];
    std::uint32_t format = loadMarker ? inst->sources[0].dataFormat : p[VP_FORMAT + k];
    Swizzle swizzle = loadMarker ? SWIZZLE_XYZW : p[VP_SWIZZLE + k];
    const bool negated = !loadMarker && p[VP_NEGATE + 2 * k] != 0;
    const bool absolute = !loadMarker && p[VP_ABSOLUTE + 2 * k] != 0;
    std::uint32_t reads = matter;
    if (!loadMarker) {
      std::uint32_t lanes[5] = {matter, 0, 0, 0, 0};
      reads = getVectorSourceChannels(state, inst, k, lanes);
    }
    // All four slots to begin with. The precision step may replace the whole set, so it has to run
    // before the channel and modifier rules, which only remove bits.
    std::uint32_t allowed = 0xF;

    // Precision.
    if (head.registerType == REG_IMMEDIATE_VECTOR) {
      allowed = 1u << 3;
      const std::uint32_t wanted = format == FORMAT_HALF ? DUAL_PRECISION_16 : DUAL_PRECISION_32;
      // An open precision is settled by the first source that demands one; a later source that
      // wants the other precision then makes the layout unusable.
      if (record->precision != DUAL_PRECISION_OPEN && record->precision != wanted) return false;
      record->precision = wanted;
    } else if (format == FORMAT_HALF && !feed) {
      // A 16-bit source with no feed can stand only in slot 3. With a feed, neither the slots nor
      // the precision are touched here.
      allowed = 1u << 3;
      if (record->precision == DUAL_PRECISION_32) return false;
      record->precision = DUAL_PRECISION_16;
    }

    // Channels and swizzle.
    std::uint32_t counted = reads;
    // These operations take their operand through the selector of channel w. It is moved to
    // channel x, the one channel then counted: if w selects 2, the new swizzle is 2, so x selects
    // z.
    if (record->singleSourceChannel) {
      swizzle = swizzleSelector(swizzle, 3);
      counted = CHANNEL_X;
    }
    if (feed && !loadMarker && ((p[VP_UPPER_PAIR] >> k) & 1)) {
      std::uint32_t lanes = 0;
      getSourceReadChannels(state, inst, k, &lanes, nullptr);
      Swizzle remapped = swizzle;
      for (std::uint32_t c = 0; c < 4; ++c) {
        if (!((counted >> c) & 1)) continue;
        const SwizzleSelector s = swizzleSelector(swizzle, c);
        if (s >= 4) continue;
        // For a source marked as upper pair, selectors 0 and 1 become 2 and 3, while 2 and 3
        // become the zero selector. A y channel selecting 1 has bits 3 to 5 cleared and 3 written
        // there. A zero selector that results makes the loop below drop the scalar form.
        const SwizzleSelector to = s < 2 ? s + 2 : CONSTANT_ZERO;
        remapped = (remapped & ~(7u << (3 * c))) | to << (3 * c);
      }
      swizzle = remapped;
    }
    // Bit s says that the swizzle, over the counted channels, belongs to set s. Sets 1 to 3 serve
    // the three-channel width, 4 to 6 the four-channel width, and set 0 is asked for by slot 2.
    const std::uint32_t sets = dualSwizzleSetsOf(swizzle, counted);
    layout->swizzleSets[k] = sets;
    for (std::uint32_t c = 0; c < 4; ++c)
      if (((counted >> c) & 1) && swizzleSelector(swizzle, c) >= 4) record->scalarForm = 0;

    // Slot rules.
    auto inSet = [sets](std::uint32_t s) { return ((sets >> s) & 1) != 0; };
    bool marked = false;
    if (!feed && !inSet(0)) allowed &= ~(1u << 2);
    // The width flags belong to the record, so a single source that lacks both sets of a width
    // rules that width out for the whole operation.
    if (!inSet(1) && !inSet(2)) record->threeChannelForm = 0;
    if (!inSet(4) && !inSet(5)) record->fourChannelForm = 0;
    if (!record->threeChannelForm && !record->fourChannelForm) {
      // With no width left, only a fed scalar operation may go on, relying on sets 3 and 6. Both
      // flags are then set anew from this source, and the next source is tested against them
      // again.
      if (!feed || !record->scalarForm) return false;
      record->threeChannelForm = inSet(3) ? 1 : 0;
      record->fourChannelForm = inSet(6) ? 1 : 0;
      if (!record->threeChannelForm && !record->fourChannelForm) return false;
    }
    // While both widths are open, slot 0 needs a swizzle good for both. A source in sets 1 and 5
    // but not 4 keeps both widths open, yet loses slot 0 and becomes marked.
    const bool outsideSlot0Set = record->threeChannelForm ? (!inSet(1) || (record->fourChannelForm && !inSet(4)))
                                                          : !inSet(4);
    if (outsideSlot0Set) {
      allowed &= ~1u;
      marked = true;
    }
    // A negated source can stand only in slot 1 or 3, an absolute one only in slot 3.
    if (negated) allowed &= (1u << 1) | (1u << 3);
    if (absolute) {
      allowed &= 1u << 3;
      marked = true;
    }
    // An absolute source ends with at most 0b1000 in `first` and 0 in `second`, so it fits no list
    // that is checked against `second`.
    slots[k] = {allowed, marked ? allowed & ~(1u << 3) : allowed};
  }

  // Configurations.
  if (count >= 1 && count <= DUAL_MAX_OPERATION_SOURCES) {
    for (std::uint32_t c = 0; c < DUAL_CONFIGURATION_COUNT; ++c) {
      const std::uint8_t* list = primarySlotList(count, c);
      // No list means the configuration does not exist for this source count. A primary with
      // several sources uses the stricter sets, which keep marked sources out of slot 3.
      if (list == nullptr || !slotsFitList(list, count, slots, count > 1, state))
        continue;
      layout->primaryConfigurations |= 1u << c;
    }
  }
  std::uint32_t anySecondary = 0;
  // Here m is the source count of the partner that would be primary. The form chooser takes entry
  // m - 1 and intersects it with that partner's primary configurations, so the bit numbers must
  // mean the same configuration in both.
  for (std::uint32_t m = 1; m <= 3; ++m) {
    std::uint32_t kept = 0;
    for (std::uint32_t c = 0; c < DUAL_CONFIGURATION_COUNT; ++c) {
      const std::uint8_t* list = secondarySlotList(m, count, c);
      if (list != nullptr && slotsFitList(list, count, slots, m > 1, state)) kept |= 1u << c;
    }
    layout->secondaryConfigurations[m - 1] = kept;
    anySecondary |= kept;
  }
  layout->canBePrimary = layout->primaryConfigurations != 0 ? 1 : 0;
  layout->canBeSecondary = anySecondary != 0 ? 1 : 0;
  // A multiply-add that can only be secondary is usable just in the scalar form; other classes
  // need no more than one fitting configuration.
  return layout->primaryConfigurations != 0 ||
         (anySecondary != 0 && (record->operationClass != 0 || record->scalarForm));
}

// For exchanges the caller already counts on, to undo one or to switch order, so a refusal is an
// internal error and not an answer.
void exchangeFirstTwoSources(BackendState* state, HwInstruction* inst) {
  if (!canExchangeSourceLayouts(state, inst) || !commuteFirstTwoSources(state, inst, true))
    raiseVectorInternalError(state);
}

// Producer links follow source positions, so they must be rebuilt once sources change places. An
// instruction in no block is left alone. A given `writers` table is passed on to the relinking.
void relinkIfPlaced(BackendState* state, HwInstruction* inst, PreviousWriterTable* writers = nullptr) {
  if (inst->block == nullptr) return;
  if (writers != nullptr)
    relinkInstructionProducersFrom(state, inst, 7, writers);
  else
    relinkInstructionProducers(state, inst, 7);
  markLinksStale(inst);
}

// Whether the sources read the same lanes well with the first two exchanged.
bool exchangeIsEncodable(BackendState* state, HwInstruction* inst, std::uint32_t count) {
  // A dot product of one operand with itself was counted as one source, so it stops here.
  if (count < 2 || !isCommutableVectorOpcode(inst)) return false;
  const std::uint32_t* p = vectorParams(state, inst);
  ChannelMask masks[4] = {};
  Swizzle swizzles[4] = {SWIZZLE_XYZW, SWIZZLE_XYZW, SWIZZLE_XYZW, SWIZZLE_XYZW};
  Swizzle producers[4] = {SWIZZLE_XYZW, SWIZZLE_XYZW, SWIZZLE_XYZW, SWIZZLE_XYZW};
  std::uint32_t upper[4] = {};
  const std::uint32_t sources = getVectorSourceCount(state, inst);
  for (std::uint32_t k = 0; k < sources && k < 4; ++k) {
    std::uint32_t lanes = 0;
    getSourceReadChannels(state, inst, k, &lanes, nullptr);
    masks[k] = lanes;
    swizzles[k] = p[VP_SWIZZLE + k];
    upper[k] = (p[VP_UPPER_PAIR] >> k) & 1;
  }
  RegisterPairUsage usage{};
  for (RegisterPairUsage::Entry& e : usage.entries) e.exempt = 1;
  VectorRewritePlan plan{};
  // The rewrite plan is built for the same opcode and then dropped; only whether one exists
  // matters.
  return tryVectorRewritePlan(state, inst, masks, inst->opcode, false, true, &usage, swizzles, producers, upper,
                              &plan);
}

}  // namespace

// In the wide form a source's register is found in its channel records and each destination stands
// for one channel, which changes how masks and arguments are read throughout.
bool isDualIssueWide(const BackendState* state) { return (state->flags2 & STATE2_REGISTER_CLASS_CHAINS) != 0; }

// The link must be empty, as an info object already there would be lost. Both layouts are
// allocated at once because classification may fill either and useExchangedSourceLayout swaps
// their pointers.
DualIssueInfo* createDualIssueInfo(BackendState* state, HwInstruction* inst) {
  if (inst->worklistLink != nullptr) raiseVectorInternalError(state);
  DualIssueInfo* info = allocateBackendArray<DualIssueInfo>(state, 1);
  info->operation.layout = allocateBackendArray<SourceSlotRecord>(state, 1);
  info->operation.exchangedLayout = allocateBackendArray<SourceSlotRecord>(state, 1);
  info->operation.dualOpcode = DUAL_OPCODE_NONE;
  info->owner = inst;
  inst->worklistLink = info;
  return info;
}

void markLinksStale(const HwInstruction* inst) {
  DualIssueInfo* info = getDualIssueInfo(inst);
  // An info object goes on the journal's list once. Adding it again would overwrite `nextStale`
  // and could close the list into a loop.
  if (info == nullptr || info->journal == nullptr || info->linksStale != 0) return;
  info->linksStale = 1;
  info->nextStale = info->journal->head;
  info->journal->head = info;
}

void freeDualIssueInfo(BackendState* state, HwInstruction* inst) {
  DualIssueInfo* info = getDualIssueInfo(inst);
  if (info == nullptr) return;
  for (RegisterUseSet** set : {&info->reads, &info->compareSet, &info->writes}) {
    if (*set == nullptr) continue;
    // The set's contents are released before the block that holds it.
    clearRegisterUseSet(state, *set);
    freeBackendBlock(state, *set);
  }
  freeBackendBlock(state, info->operation.layout);
  freeBackendBlock(state, info->operation.exchangedLayout);
  freeBackendBlock(state, info);
  // Clearing the link lets createDualIssueInfo accept the instruction again.
  inst->worklistLink = nullptr;
}

// Returns 1 when some layout is usable. Both layout records must already be allocated. After an
// early 0 the record is only partly filled and must not be read as a result. With
// `considerExchange`, the instruction itself may come back with its first two sources exchanged.
std::uint32_t classifyDualIssueOperation(BackendState* state, HwInstruction* inst, std::uint32_t liveMask,
                                         DualIssueOperation* record, bool considerExchange,
                                         PreviousWriterTable* writers) {
  // 1. The option, the record's start, the destinations.
  if (!isVdualEnabled(state)) return 0;
  record->instruction = inst;
  record->scalarForm = record->threeChannelForm = record->fourChannelForm = 1;
  record->dualOpcode = DUAL_OPCODE_NONE;
  record->internalSourceFeed = 0;
  const bool wide = isDualIssueWide(state);
  if (inst->destinationCount == 0) return 0;
  if (wide && inst->destinationCount > 4) return 0;
  const std::int32_t baseClass = classOfOpcode(inst->opcode);
  if (baseClass < 0) return 0;
  const std::uint32_t op = inst->opcode;

  // 2. Dot products of one operand with itself.
  bool sameOperand = false;
  // Reading one operand twice lets the product count as a single source, which leaves more slots
  // free for the partner.
  if (op == HwOpcode::VECTOR_DOT_PRODUCT || op == HwOpcode::VECTOR_DOT_PRODUCT_3) {
    sameOperand = readsOneOperandTwice(state, inst);
    record->scalarForm = 0;
  }

  // 3. Widths from the write mask, then the class.
  record->destinationMask = inst->writeMasks[0];
  if (wide) {
    record->destinationMask = 0;
    // Destination d stands for channel d: three destinations with write masks 1, 0 and 1 give 1 |
    // 4 = 5.
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
      if (inst->writeMasks[d] != 0) record->destinationMask |= 1u << d;
  }
  // Mask 1 leaves all forms open, mask 3 drops the scalar form, and mask 8 leaves only the
  // four-channel form.
  if (record->destinationMask & CHANNEL_W) record->scalarForm = record->threeChannelForm = 0;
  if (record->destinationMask & (CHANNEL_Y | CHANNEL_Z)) record->scalarForm = 0;
  record->operationClass = static_cast<std::uint32_t>(baseClass);
  if (sameOperand) record->operationClass = 2;
  if (op == HwOpcode::VECTOR_DOT_PRODUCT) record->threeChannelForm = 0;
  if (op == HwOpcode::VECTOR_DOT_PRODUCT_3) record->fourChannelForm = 0;
  if (op == HwOpcode::VECTOR_DOT_PRODUCT_NARROW) record->threeChannelForm = 0;
  if (op == HwOpcode::VECTOR_FRACTION && !record->scalarForm) return 0;

  // 4. Sources and the simple destination facts.
  record->sourceCount = op == HwOpcode::LOAD_MARKER || sameOperand ? 1 : getVectorSourceCount(state, inst);
  if (record->sourceCount == 0 || record->sourceCount > DUAL_MAX_OPERATION_SOURCES) return 0;
  // Another range over opcode numbers; it makes computeSlotLayout read a single selector.
  record->singleSourceChannel = in(op, HwOpcode::VECTOR_RECIPROCAL_SQUARE_ROOT, HwOpcode::VECTOR_EXP2) ? 1 : 0;
  record->highDestination = 0;
  // A preserved previous value already means a partial write. classifyDestination only ever raises
  // this flag, so it must be set before that call.
  record->partialWrite = inst->preservedSources != nullptr && inst->preservedSources[0] != nullptr ? 1 : 0;

  // 5. Partial writes, the high destination, the precision.
  if (!classifyDestination(state, inst, liveMask, record)) return 0;

  // 6. Sources fed inside the block.
  record->internalSourceFeed = hasInternalSourceFeed(state, inst, record, wide) ? 1 : 0;

  // 7, 8. The layout as the instruction stands.
  record->exchangeAvailable = 0;
  const bool usable = computeSlotLayout(state, inst, liveMask, record, record->layout);
  bool exchangedUsable = false;

  // 9. The layout with the first two sources exchanged.
  if ((usable || considerExchange) && op != HwOpcode::LOAD_MARKER &&
      exchangeIsEncodable(state, inst, record->sourceCount)) {
    std::uint32_t* words = vectorParams(state, inst);
    // Saved because the exchange rewrites the parameter words; after the exchange is undone they
    // are put back exactly, without relying on a double exchange to restore them.
    const std::uint32_t swizzles[2] = {words[VP_SWIZZLE], words[VP_SWIZZLE + 1]};
    if (considerExchange) {
      record->originalSwizzles[0] = swizzles[0];
      record->originalSwizzles[1] = swizzles[1];
    }
    if (commuteFirstTwoSources(state, inst, true)) {
      exchangedUsable =
          computeSlotLayout(state, inst, liveMask, record, usable ? record->exchangedLayout : record->layout);
      // With the original order usable, the exchange was only a trial: its layout stays in
      // `exchangedLayout` and the instruction returns to its first state. Otherwise the exchanged
      // order stays, its layout goes into `layout`, and the links have to follow.
      if (usable) {
        exchangeFirstTwoSources(state, inst);
        words[VP_SWIZZLE] = swizzles[0];
        words[VP_SWIZZLE + 1] = swizzles[1];
        record->exchangeAvailable = 1;
      } else {
        record->keptExchange = 1;
        relinkIfPlaced(state, inst, writers);
      }
    }
  }
  return usable || exchangedUsable ? 1 : 0;
}

// Refreshes the record after the instruction's registers have changed. Classification resets the
// dual operation code, so the chosen one is saved and put back. Passing false for the exchange
// keeps the source order: a trial exchange then happens only when the present order is usable, and
// is undone.
void reclassifyDualIssueOperation(BackendState* state, HwInstruction* inst) {
  DualIssueInfo* info = getDualIssueInfo(inst);
  if (info == nullptr) return;
  markLinksStale(inst);
  const std::uint32_t code = info->operation.dualOpcode;
  info->classified = classifyDualIssueOperation(state, inst, inst->liveMasks[0], &info->operation, false);
  info->operation.dualOpcode = code;
}

// Valid only after a classification that considered the exchange and reached step 9, where these
// words are saved.
void restoreOriginalSwizzles(BackendState* state, const DualIssueOperation* record) {
  std::uint32_t* words = vectorParams(state, record->instruction);
  words[VP_SWIZZLE] = record->originalSwizzles[0];
  words[VP_SWIZZLE + 1] = record->originalSwizzles[1];
}

void useExchangedSourceLayout(BackendState* state, DualIssueOperation* record) {
  HwInstruction* inst = record->instruction;
  SourceSlotRecord* layout = record->layout;
  // The pointers swap along with the sources, so `layout` keeps describing the order the
  // instruction has now.
  record->layout = record->exchangedLayout;
  record->exchangedLayout = layout;
  exchangeFirstTwoSources(state, inst);
  record->triedExchange ^= 1;
  // A second call returns to the original order: `triedExchange` goes 0, 1, 0, and only on the way
  // back are the saved swizzles restored.
  if (record->triedExchange == 0) restoreOriginalSwizzles(state, record);
  relinkIfPlaced(state, inst);
}

// A cheap filter before the form chooser. It does not compare slot configurations or look for free
// internal registers, so 1 means only that a form may exist.
std::uint32_t dualIssueOperationsCompatible(const DualIssueOperation* a, const DualIssueOperation* b) {
  // A scalar form goes with either width, so each side needs the scalar form or the width itself.
  const bool threeShared = (a->scalarForm || a->threeChannelForm) && (b->scalarForm || b->threeChannelForm);
  const bool fourShared = (a->scalarForm || a->fourChannelForm) && (b->scalarForm || b->fourChannelForm);
  if (!threeShared && !fourShared) return 0;
  const DualWidthColumn width = threeShared ? DUAL_COLUMN_THREE_CHANNEL : DUAL_COLUMN_FOUR_CHANNEL;
  auto scalarCode = [](const DualIssueOperation* r) {
    return r->scalarForm ? dualOpcodeOfClass(r->operationClass, DUAL_COLUMN_SCALAR) : DUAL_OPCODE_NONE;
  };
  const std::uint32_t aScalar = scalarCode(a);
  const std::uint32_t bScalar = scalarCode(b);
  const std::uint32_t aWidth = dualOpcodeOfClass(a->operationClass, width);
  const std::uint32_t bWidth = dualOpcodeOfClass(b->operationClass, width);
  struct Combination {
    const DualIssueOperation* primary;
    std::uint32_t primaryCode;
    const DualIssueOperation* secondary;
    std::uint32_t secondaryCode;
  };
  // Scalar and width codes are combined with either instruction as primary. Order does not matter
  // here, since one acceptable entry settles the answer.
  const Combination combinations[] = {
      {a, aScalar, b, bScalar}, {b, bScalar, a, aScalar}, {a, aScalar, b, bWidth}, {b, bWidth, a, aScalar},
      {a, aWidth, b, bScalar},  {b, bScalar, a, aWidth},  {a, aWidth, b, bWidth},  {b, bWidth, a, aWidth},
  };
  for (const Combination& c : combinations) {
    if (!c.primary->layout->canBePrimary || !c.secondary->layout->canBeSecondary) continue;
    if (c.primaryCode == DUAL_OPCODE_NONE || c.secondaryCode == DUAL_OPCODE_NONE) continue;
    if (!isDualPairAllowed(c.primaryCode, c.secondaryCode)) continue;
    // When only the four-channel width is shared, the primary's code must also exist as a
    // four-channel primary.
    if (threeShared || getDualOpcodeInfo(c.primaryCode).fourChannelPrimary) return 1;
  }
  return 0;
}

}  // namespace vorna

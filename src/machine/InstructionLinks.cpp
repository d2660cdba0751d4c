// Producer and consumer links between the instructions of a block, and their queries.
#include "machine/InstructionLinks.h"

#include <initializer_list>

#include "machine/BackendCallees.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/InstructionPosition.h"
#include "machine/RegisterUseSet.h"

namespace vorna {

namespace {

// Records which instructions of a block produce the operands of which others, and answers
// questions about readers and origins from those records. Each link is stored twice, as an entry
// in the consumer's producer list and one in the producer's consumer list, so both have to be
// added and removed together. Operands are enumerated in one fixed order, looked up by a writer
// query or a sweep table, and then linked. The reader and producer queries need the links built
// first, and finding a source's producer also needs links that carry keys.
bool sameOperand(const HwArgument* a, const HwArgument* b) { return compareArguments(a, b) == 0; }

// Keeps the later of two instructions (the first found on equal positions).
void keepLatest(HwInstruction** latest, HwInstruction* candidate) {
  // Lets callers pass on the result of a search that found nothing.
  if (candidate == nullptr) return;
  if (*latest == nullptr || instructionPosition(candidate) > instructionPosition(*latest)) *latest = candidate;
}

bool linksTo(const InstructionLink* links, const HwInstruction* inst) {
  for (const InstructionLink* link = links; link; link = link->next)
    if (link->instruction == inst) return true;
  return false;
}

// New entries go to the front, so a list reads in the reverse of the order in which its links were
// made.
void pushLink(BackendState* state, void** head, const HwArgument* key, HwInstruction* inst) {
  auto* link = allocateBackendArray<InstructionLink>(state, 1);
  *link = InstructionLink{key, inst, static_cast<InstructionLink*>(*head)};
  *head = link;
}

void link(BackendState* state, HwInstruction* inst, HwInstruction* producer, const HwArgument* operand,
          std::uint32_t flags) {
  // Without LINK_REPEATED_PRODUCERS a producer is linked once per consumer, under the key of the
  // first operand that reached it. If one producer writes two different operands of an
  // instruction, a search by key then finds only the first.
  if ((flags & LINK_REPEATED_PRODUCERS) == 0 && linksTo(producerLinksOf(inst), producer)) return;
  const HwArgument* key = (flags & LINK_WITH_KEYS) != 0 ? operand : nullptr;
  pushLink(state, &inst->producerLinks, key, producer);
  // unlinkInstructionProducers leaves this flag set, so it tells that consumer links may exist,
  // not that they do.
  producer->dependencyFlags |= HAS_CONSUMER_LINKS;
  pushLink(state, &producer->consumerLinks, key, inst);
}

// Walks from (inst, d) through preserved sources to the instruction that first defined
// the value; false when a step cannot be traced.
bool traceOrigin(BackendState* state, HwInstruction* inst, std::uint32_t d, HwInstruction** origin) {
  const BackendCallees& callees = backendCallees();
  // Each step moves to an earlier definition; the instruction count bounds the walk.
  for (std::uint32_t steps = 0; steps <= state->instructionCounter + 1; ++steps) {
    // A destination without a preserved source starts the value afresh, so this instruction is the
    // origin. With a null origin pointer the caller learns only whether the trace succeeds.
    const HwArgument* preserved = inst->preservedSources ? inst->preservedSources[d] : nullptr;
    if (preserved == nullptr) {
      if (origin) *origin = inst;
      return true;
    }
    // The trace follows temporaries only; a value preserved from any other register type ends it
    // as untraceable.
    if (preserved->registerType != REG_TEMPORARY) return false;
    std::uint32_t index = 0;
    HwInstruction* definer = callees.getDefiningInstruction(state, preserved, &index);
    if (definer == nullptr) return false;
    // The walk goes on from the destination of the definer that wrote the preserved operand, which
    // need not have the same index as the one just left.
    inst = definer;
    d = index;
  }
  // Reached only after more steps than there are instructions, which means the preserved sources
  // form a cycle.
  raiseBackendErrorInCore(state);
}

// The operands whose producers an instruction is linked to, in the order the links are made:
// the preserved sources (with the channels passed through), then the sources read. Each
// slot is visited, a slot without a query with a null operand, so that the answers of a
// sweep can be stored by slot.
std::uint32_t producerSlots(const HwInstruction* inst, std::uint32_t flags) {
  // Has to give exactly the number of visits forEachProducerQuery makes for the same instruction
  // and flags, null ones included, because buildInstructionLinksOfBlock finds its slots by this
  // count. Two destinations with a preserved-source array and three sources make 5 slots, or 3
  // when the flag is off.
  const bool preserved = (flags & LINK_PRESERVED_SOURCES) != 0 && inst->preservedSources != nullptr;
  return (preserved ? inst->destinationCount : 0) + inst->sourceCount;
}

// `asked` tells the sources whose read channels are worth computing; a source it refuses
// gets no query, as one that reads nothing.
template <typename Visit, typename Asked>
void forEachProducerQuery(BackendState* state, HwInstruction* inst, std::uint32_t flags, Visit visit, Asked asked) {
  const BackendCallees& callees = backendCallees();
  if ((flags & LINK_PRESERVED_SOURCES) != 0 && inst->preservedSources != nullptr) {
    for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
      const HwArgument* preserved = inst->preservedSources[d];
      if (preserved == nullptr) {
        // The empty visit keeps the slot numbering intact; skipping it would shift the answers of
        // all later operands.
        visit(nullptr, 0u);
        continue;
      }
      // Under the state flag the channels that pass through the destination are computed;
      // otherwise its write mask is used as it is.
      const std::uint32_t mask = (state->flags2 & STATE2_CLONE_WITHOUT_DESTINATIONS) != 0
                                     ? callees.getDestinationPassThroughChannels(state, inst, d)
                                     : inst->writeMasks[d];
      visit(preserved, mask);
    }
  }
  // The type test comes first so that the read mask is not computed for a refused source. That
  // mask only decides whether to ask at all: the query itself always covers all four channels
  // (15).
  for (std::uint32_t k = 0; k < inst->sourceCount; ++k)
    visit(asked(inst->sources[k]) && getSourceReadMask(state, inst, k) != 0 ? &inst->sources[k] : nullptr, 15u);
}

}  // namespace

// Adds to the links already there. Calling it again with LINK_REPEATED_PRODUCERS would double
// them, so use relinkInstructionProducers on an instruction that is already linked.
void linkInstructionProducers(BackendState* state, HwInstruction* inst, std::uint32_t flags) {
  const BackendCallees& callees = backendCallees();
  forEachProducerQuery(state, inst, flags, [&](const HwArgument* operand, std::uint32_t mask) {
    if (operand == nullptr) return;
    if (HwInstruction* producer = callees.findPreviousWriter(state, inst, operand, mask))
      link(state, inst, producer, operand, flags);
  }, [](const HwArgument&) { return true; });
}

// Works in two passes: the producer list is first needed to reach the mirrored entries on the
// producers, and only then can it be freed. Links from this instruction to its own consumers are
// left alone.
void unlinkInstructionProducers(BackendState* state, HwInstruction* inst) {
  for (InstructionLink* link = producerLinksOf(inst); link; link = link->next) {
    HwInstruction* producer = link->instruction;
    auto** slot = reinterpret_cast<InstructionLink**>(&producer->consumerLinks);
    while (*slot != nullptr) {
      // Every entry for this instruction goes at once, as repeated producers can leave several.
      // After a removal the slot stays where it is, since it already points to the next entry.
      if ((*slot)->instruction == inst) {
        InstructionLink* dropped = *slot;
        *slot = dropped->next;
        freeBackendBlock(state, dropped);
      } else {
        slot = &(*slot)->next;
      }
    }
  }
  InstructionLink* links = producerLinksOf(inst);
  while (links != nullptr) {
    InstructionLink* next = links->next;
    freeBackendBlock(state, links);
    links = next;
  }
  inst->producerLinks = nullptr;
}

void relinkInstructionProducers(BackendState* state, HwInstruction* inst, std::uint32_t flags) {
  unlinkInstructionProducers(state, inst);
  linkInstructionProducers(state, inst, flags);
}

// Gives the same service as relinkInstructionProducers but takes the writers from a table the
// caller has already swept. That table must have passed the instructions before this one and not
// this one itself. A replaced writer query or an operand that is not plain falls back to the query
// per operand.
void relinkInstructionProducersFrom(BackendState* state, HwInstruction* inst, std::uint32_t flags,
                                    PreviousWriterTable* writers) {
  if (backendCallees().findPreviousWriter != &findPreviousOperandWriter || !hasPlainLinkOperands(inst)) {
    relinkInstructionProducers(state, inst, flags);
    return;
  }
  unlinkInstructionProducers(state, inst);
  forEachProducerQuery(state, inst, flags, [&](const HwArgument* operand, std::uint32_t mask) {
    if (operand == nullptr) return;
    if (HwInstruction* producer = writers->find(operand->registerType, operand->registerNumber, mask))
      link(state, inst, producer, operand, flags);
  }, [](const HwArgument& source) { return PreviousWriterTable::mayFindWriterOf(source.registerType); });
}

// Destinations and preserved sources have to be plain as well as sources, and the link flags play
// no part: one indexed, array-element or predicate operand anywhere makes the answer false.
bool hasPlainLinkOperands(const HwInstruction* inst) {
  auto plain = [](const HwArgument& operand) {
    return !operand.isIndexed() && operand.registerType != REG_ARRAY_ELEMENT && operand.registerType != REG_PREDICATE;
  };
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    if (!plain(inst->destinations[d])) return false;
    if (inst->preservedSources != nullptr && inst->preservedSources[d] != nullptr && !plain(*inst->preservedSources[d]))
      return false;
  }
  for (std::uint32_t k = 0; k < inst->sourceCount; ++k)
    if (!plain(inst->sources[k])) return false;
  return true;
}

// Links one instruction while the rest of the block is already linked, placing its entries where a
// full build would have put them. Putting them at the head, as link does, is right only when the
// block is linked from its end. Existing producer links are not removed.
void linkInstructionProducersInOrder(BackendState* state, HwInstruction* inst, std::uint32_t flags) {
  const BackendCallees& callees = backendCallees();
  // The whole-block sweep of the built-in query asks only for the types it tracks.
  const bool sweepTypes = callees.findPreviousWriter == &findPreviousOperandWriter;
  auto asked = [&](const HwArgument& operand) {
    return !sweepTypes || PreviousWriterTable::mayFindWriterOf(operand.registerType);
  };
  forEachProducerQuery(state, inst, flags, [&](const HwArgument* operand, std::uint32_t mask) {
    // The type test is repeated here because forEachProducerQuery applies it to sources only and
    // hands over preserved operands unasked.
    if (operand == nullptr || !asked(*operand)) return;
    HwInstruction* producer = callees.findPreviousWriter(state, inst, operand, mask);
    if (producer == nullptr) return;
    if ((flags & LINK_REPEATED_PRODUCERS) == 0 && linksTo(producerLinksOf(inst), producer)) return;
    const HwArgument* key = (flags & LINK_WITH_KEYS) != 0 ? operand : nullptr;
    pushLink(state, &inst->producerLinks, key, producer);
    producer->dependencyFlags |= HAS_CONSUMER_LINKS;
    // A build links the block from its end, each instruction's operands in order, every
    // entry at the head: consumers stand in block order, an instruction's later operands first.
    auto** slot = reinterpret_cast<InstructionLink**>(&producer->consumerLinks);
    // Needs order keys that rise down the block and a list already in that order. With consumers
    // keyed 10 and 30, an instruction keyed 20 goes between them. A second operand of the
    // instruction keyed 30 stops at that instruction's own entry and goes before it.
    while (*slot != nullptr && (*slot)->instruction != inst && (*slot)->instruction->orderKey < inst->orderKey)
      slot = &(*slot)->next;
    auto* entry = allocateBackendArray<InstructionLink>(state, 1);
    *entry = InstructionLink{key, inst, *slot};
    *slot = entry;
  }, asked);
}

// Expects a block without links, since old ones are neither removed nor looked for.
void buildInstructionLinksOfBlock(BackendState* state, HwBlock* block, std::uint32_t flags) {
  const BackendCallees& callees = backendCallees();
  // The sweep table answers in place of the built-in query only; any other query has to be asked
  // operand by operand.
  if (callees.findPreviousWriter != &findPreviousOperandWriter) {
    for (HwInstruction* inst = block->lastInstruction; inst; inst = inst->blockPrevious)
      linkInstructionProducers(state, inst, flags);
    return;
  }
  // The built-in writer query: every producer is found in one sweep down the block, then the
  // links are made from the last instruction to the first as one by one.
  std::uint32_t count = 0;
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) count += producerSlots(inst, flags);
  // A block without slots still asks for one element, so the request is never for zero.
  HwInstruction** producers = allocateBackendArray<HwInstruction*>(state, count > 0 ? count : 1);
  {
    PreviousWriterTable writers(state, block);
    std::uint32_t at = 0;
    for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
      forEachProducerQuery(
          state, inst, flags,
          [&](const HwArgument* operand, std::uint32_t mask) {
            producers[at++] = operand != nullptr ? writers.find(operand->registerType, operand->registerNumber, mask)
                                                 : nullptr;
          },
          [](const HwArgument& source) { return PreviousWriterTable::mayFindWriterOf(source.registerType); });
      // Passed only after its own lookups, so an instruction that reads and writes the same
      // register finds the earlier writer and not itself.
      writers.pass(inst);
    }
  }
  // The slots in the order of the queries; a slot without a query holds no producer.
  std::uint32_t end = count;
  for (HwInstruction* inst = block->lastInstruction; inst; inst = inst->blockPrevious) {
    // Slots were filled from the front and are read back from the end. With 2 slots for the first
    // instruction and 3 for the second, the second starts at 5 - 3 = 2 and the first at 2 - 2 = 0.
    std::uint32_t at = end - producerSlots(inst, flags);
    end = at;
    // The condition and the loop bounds have to match producerSlots, or the answers are read for
    // the wrong operands.
    if ((flags & LINK_PRESERVED_SOURCES) != 0 && inst->preservedSources != nullptr)
      for (std::uint32_t d = 0; d < inst->destinationCount; ++d, ++at)
        if (producers[at] != nullptr) link(state, inst, producers[at], inst->preservedSources[d], flags);
    for (std::uint32_t k = 0; k < inst->sourceCount; ++k, ++at)
      if (producers[at] != nullptr) link(state, inst, producers[at], &inst->sources[k], flags);
  }
  freeBackendBlock(state, producers);
}

// Drops both lists of each instruction without looking for the other half of a link. That holds as
// long as links join instructions of the same block; one that led outside would leave its other
// half behind.
void freeInstructionLinksOfBlock(BackendState* state, HwBlock* block) {
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    for (void** head : {&inst->producerLinks, &inst->consumerLinks}) {
      auto* links = static_cast<InstructionLink*>(*head);
      while (links != nullptr) {
        // Read before the entry is freed, as the entry holds the pointer.
        InstructionLink* next = links->next;
        freeBackendBlock(state, links);
        links = next;
      }
      *head = nullptr;
    }
    inst->dependencyFlags &= ~HAS_CONSUMER_LINKS;
  }
}

std::uint32_t hasConsumer(const HwInstruction* producer, const HwInstruction* consumer) {
  return linksTo(consumerLinksOf(producer), consumer) ? 1 : 0;
}

// Follows a value through its consumers, including instructions that preserve it in a destination
// of their own, and keeps the reader furthest down. If A writes a value, B preserves it and C
// reads B's result, the answer is C. The output stays null when nothing reads the value, and the
// result is 1 even then.
std::uint32_t findLatestReaderOfDestination(BackendState* state, HwInstruction* inst, std::uint32_t destination,
                                            HwInstruction** latest) {
  checkBackend(state, destination < inst->destinationCount);
  *latest = nullptr;
  // The readers of preserved sources continue the value; walk them on an explicit list.
  struct Pending {
    HwInstruction* inst;
    std::uint32_t destination;
  };
  std::uint32_t capacity = 8, count = 0;
  auto* pending = allocateBackendArray<Pending>(state, capacity);
  pending[count++] = Pending{inst, destination};
  std::uint32_t visited = 0;
  while (count != 0) {
    // Taken as a copy because the list may move when it grows further down.
    Pending current = pending[--count];
    // Stops a walk that goes round in a cycle of preserved sources, by allowing no more visits
    // than the instruction counter plus one.
    checkBackend(state, ++visited <= state->instructionCounter + 1);
    // A consumer may be linked for another destination of the same producer, so each of its
    // operands is compared with the one followed here.
    const HwArgument* written = &current.inst->destinations[current.destination];
    for (InstructionLink* link = consumerLinksOf(current.inst); link; link = link->next) {
      HwInstruction* consumer = link->instruction;
      for (std::uint32_t s = 0; s < consumer->sourceCount; ++s)
        if (sameOperand(&consumer->sources[s], written)) {
          keepLatest(latest, consumer);
          break;
        }
      if (consumer->preservedSources == nullptr) continue;
      for (std::uint32_t d = 0; d < consumer->destinationCount; ++d) {
        const HwArgument* preserved = consumer->preservedSources[d];
        // Preserving the value does not by itself make the consumer a reader; it only adds that
        // destination to the walk, so that its readers are found too.
        if (preserved == nullptr || !sameOperand(preserved, written)) continue;
        if (count == capacity) {
          void* block = pending;
          resizeBufferInPlace(state, sizeof(Pending) * capacity, sizeof(Pending) * capacity * 2, &block);
          pending = static_cast<Pending*>(block);
          capacity *= 2;
        }
        pending[count++] = Pending{consumer, d};
      }
    }
  }
  freeBackendBlock(state, pending);
  return 1;
}

std::uint32_t findDestinationOrigin(BackendState* state, HwInstruction* inst, std::uint32_t destination,
                                    HwInstruction** origin, HwInstruction** latest) {
  // Runs before the origin is looked at, so the latest reader is filled in even when the trace
  // fails. The result tells of the trace alone.
  findLatestReaderOfDestination(state, inst, destination, latest);
  if (origin == nullptr) return 1;
  return traceOrigin(state, inst, destination, origin) ? 1 : 0;
}

// Needs links made with LINK_WITH_KEYS, since the producer is recognised by the key equal to the
// operand; without a match the result is 0 and all outputs are null. When the producer itself
// starts the value, the result is 1 and the origin stays null.
std::uint32_t findSourceProducer(BackendState* state, HwInstruction* inst, std::uint32_t source,
                                 HwInstruction** producer, HwInstruction** origin, HwInstruction** latest) {
  checkBackend(state, source < inst->sourceCount);
  *producer = nullptr;
  if (origin) *origin = nullptr;
  const HwArgument* operand = &inst->sources[source];
  for (InstructionLink* link = producerLinksOf(inst); link; link = link->next)
    if (link->key != nullptr && sameOperand(link->key, operand)) {
      *producer = link->instruction;
      break;
    }
  if (*producer == nullptr) {
    *latest = nullptr;
    return 0;
  }
  *latest = inst;
  for (InstructionLink* link = consumerLinksOf(*producer); link; link = link->next) {
    HwInstruction* consumer = link->instruction;
    // Counts every consumer of the producer, whichever of its results is read, so this answer can
    // lie later than that of findLatestReaderOfDestination for the same operand.
    keepLatest(latest, consumer);
    if (consumer->preservedSources == nullptr) continue;
    for (std::uint32_t d = 0; d < consumer->destinationCount; ++d) {
      const HwArgument* preserved = consumer->preservedSources[d];
      if (preserved == nullptr || !sameOperand(preserved, operand)) continue;
      HwInstruction* reader = nullptr;
      // Readers of the preserved copy extend the range as well. The reader may stay null, which
      // keepLatest ignores.
      findLatestReaderOfDestination(state, consumer, d, &reader);
      keepLatest(latest, reader);
    }
  }
  for (std::uint32_t d = 0; d < (*producer)->destinationCount; ++d) {
    HwInstruction* p = *producer;
    if (!sameOperand(&p->destinations[d], operand) || p->preservedSources == nullptr ||
        p->preservedSources[d] == nullptr)
      continue;
    HwInstruction* reached = nullptr;
    // Traced even when no origin is wanted, so a failing trace gives 0 although the producer and
    // the latest reader are already filled in.
    if (!traceOrigin(state, p, d, &reached)) return 0;
    if (origin) *origin = reached;
  }
  return 1;
}

}  // namespace vorna

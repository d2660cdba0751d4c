// Producer and consumer links: which earlier instruction of a block produced each operand
// of an instruction, which later ones read its destinations, and the queries over them.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwInstruction;
class PreviousWriterTable;

struct InstructionLink {
  const HwArgument* key;  // the consumer's operand the link serves, null without keys
  HwInstruction* instruction;  // the producer (producer links) or the consumer (consumer links)
  InstructionLink* next;
};

enum InstructionLinkFlag : std::uint32_t {
  LINK_PRESERVED_SOURCES = 1,
  LINK_WITH_KEYS = 2,
  LINK_REPEATED_PRODUCERS = 4,
};

// The instruction's `dependencyFlags` bit set on producers.
inline constexpr std::uint32_t HAS_CONSUMER_LINKS = 2;

inline InstructionLink* producerLinksOf(const HwInstruction* inst);
inline InstructionLink* consumerLinksOf(const HwInstruction* inst);

void linkInstructionProducers(BackendState* state, HwInstruction* inst, std::uint32_t flags);
void relinkInstructionProducers(BackendState* state, HwInstruction* inst, std::uint32_t flags);
// relinkInstructionProducers with the built-in writer query answered by a sweep of the block
// that stands at the instruction (every instruction before it passed); the query itself
// where the sweep could answer otherwise.
void relinkInstructionProducersFrom(BackendState* state, HwInstruction* inst, std::uint32_t flags,
                                    PreviousWriterTable* writers);
// Drops the instruction's producer links and its entries in its producers' consumer lists.
void unlinkInstructionProducers(BackendState* state, HwInstruction* inst);
// Links an unlinked instruction to its producers so that every list reads as a build of the
// whole block leaves it: each consumer entry takes its place by block order (order keys), not
// at the list's head. Its answers are the writer query's, with the built-in query limited to
// the register types its sweep tracks.
void linkInstructionProducersInOrder(BackendState* state, HwInstruction* inst, std::uint32_t flags);
// Whether the instruction names no indexed register, array element or predicate: operands
// whose writers the one-instruction query and the block sweep find alike.
bool hasPlainLinkOperands(const HwInstruction* inst);
// The links of every instruction of the block, built from its last instruction to its first.
void buildInstructionLinksOfBlock(BackendState* state, HwBlock* block, std::uint32_t flags);
// Frees both link lists of every instruction of the block and clears their heads.
void freeInstructionLinksOfBlock(BackendState* state, HwBlock* block);
std::uint32_t hasConsumer(const HwInstruction* producer, const HwInstruction* consumer);
std::uint32_t findLatestReaderOfDestination(BackendState* state, HwInstruction* inst, std::uint32_t destination,
                                            HwInstruction** latest);
std::uint32_t findDestinationOrigin(BackendState* state, HwInstruction* inst, std::uint32_t destination,
                                    HwInstruction** origin, HwInstruction** latest);
std::uint32_t findSourceProducer(BackendState* state, HwInstruction* inst, std::uint32_t source,
                                 HwInstruction** producer, HwInstruction** origin, HwInstruction** latest);

}  // namespace vorna

#include "machine/HwInstruction.h"

namespace vorna {
inline InstructionLink* producerLinksOf(const HwInstruction* inst) {
  return static_cast<InstructionLink*>(inst->producerLinks);
}
inline InstructionLink* consumerLinksOf(const HwInstruction* inst) {
  return static_cast<InstructionLink*>(inst->consumerLinks);
}
}  // namespace vorna

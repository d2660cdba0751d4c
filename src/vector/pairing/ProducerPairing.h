// Pairing two independent instructions whose extra operands come from single-use
// producers: the producers are made to write internal registers 0 and 1, and the dual
// instruction reads them there. The producers and the dual form a chain group.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwInstruction;
struct PairingContext;

// Whether the temporary `operand`, read by A (node a) only, comes from an instruction of the
// block that may write an internal register instead without reordering anything around A
// and its partner B (node b). Gives the producer and its node.
bool findInternalRegisterProducer(BackendState* state, PairingContext* context, HwBlock* block, std::uint32_t a,
                                  HwInstruction* reader, std::uint32_t b, HwInstruction* partner,
                                  const HwArgument& operand, std::uint32_t* producerNode, HwInstruction** producer);

// The producer writes internal register k and joins group g, just before `before` (a member
// of g) or, without it, at the end of g's member list.
void routeProducerToInternalRegister(BackendState* state, PairingContext* context, HwInstruction* producer,
                                     std::uint32_t k, std::uint32_t g, HwInstruction* before);

// Finishes a dual made from X and Y whose operands come from one or two producers: the
// producers write internal registers `order` and 1 - `order`, the dual follows them in a
// new group (or in Y's place in Y's group), and X and Y are deleted.
void commitProducerPairing(BackendState* state, PairingContext* context, HwInstruction* x, HwInstruction* y,
                           std::uint32_t order, HwInstruction* dual, HwInstruction* producer1,
                           HwInstruction* producer2);

// Two products, each with one factor from a producer. 1 when paired.
bool pairProductsThroughProducers(BackendState* state, PairingContext* context, HwBlock* block, HwInstruction* x,
                                  HwInstruction* y);
// Two multiply-adds with a common factor, each addend from a producer. 1 when paired.
bool pairMultiplyAddsThroughProducers(BackendState* state, PairingContext* context, HwBlock* block,
                                      HwInstruction* x, HwInstruction* y);
// A multiply-add and a product with a common factor, the addend from a producer. 1 when
// paired.
bool pairMultiplyAddWithProduct(BackendState* state, PairingContext* context, HwBlock* block, std::uint32_t m,
                                HwInstruction* multiplyAdd, std::uint32_t p, HwInstruction* product);

}  // namespace vorna

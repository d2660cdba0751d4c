// The per-opcode simplification and constant-folding rules the engine applies to each
// instruction it pops, and the rewrites of those rules that other passes call.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwInstruction;

// The instructions a rule inserted in front of the one it worked on, in block order.
struct ProducedRange {
  HwInstruction* first = nullptr;
  HwInstruction* last = nullptr;
};

// How a rule ended: nothing to follow up (unchanged, or changed into a form without a
// follow-up), the instruction itself rewritten into a new opcode, or the produced range
// standing in its place.
enum class RuleResult : std::uint32_t { NO_FOLLOW_UP, FOLLOW_UP_INSTRUCTION, FOLLOW_UP_RANGE };

// What the vector layer answers about five-record vector sources; unanswered queries
// know no constant and no equal sources.
struct VectorSourceQueries {
  bool (*getConstantChannelValue)(BackendState* state, const HwInstruction* inst, std::uint32_t k, std::uint32_t c,
                                  std::uint32_t* value);
  bool (*sourceEqualsConstantInAllChannels)(BackendState* state, const HwInstruction* inst, std::uint32_t k,
                                            std::uint32_t value);
  bool (*vectorSourcesEqual)(BackendState* state, const HwInstruction* a, std::uint32_t i, const HwInstruction* b,
                             std::uint32_t j, bool ignoreNegate, bool ignoreSwizzle);
  // Whether source k of the opcode can encode the swizzle on the lanes of the mask; the
  // encodable form goes to out.
  bool (*findSupportedSwizzle)(BackendState* state, const HwInstruction* inst, std::uint32_t opcode, std::uint32_t k,
                               std::uint32_t swizzle, std::uint32_t mask, std::uint32_t* out);
};
VectorSourceQueries& installableVectorSourceQueries();
// Vector source k becomes the immediate vector 0 of the format, read through the identity
// swizzle without modifiers.
void setZeroVectorSource(BackendState* state, HwInstruction* inst, std::uint32_t k, std::uint32_t format);

// Applies the rule of the instruction's opcode; an opcode without a rule is left alone.
RuleResult applySimplificationRule(BackendState* state, HwInstruction* inst, ProducedRange* range);

// 1 when the add, multiply or multiply-add (or a test wrapping one) lost an operand that
// was zero, one or minus one.
std::uint32_t simplifyAlgebraicIdentities(BackendState* state, HwInstruction* inst);
// 1 when the test (opcode 27) became a predicate move.
std::uint32_t simplifyPredicateTest(BackendState* state, HwInstruction* inst);
// 1 when the half pack (opcode 82) became a move.
std::uint32_t simplifyHalfPack(BackendState* state, HwInstruction* inst);
// 1 when every source of the operation a test wraps has a known value (in `values`).
std::uint32_t readConstantSourceValues(BackendState* state, const HwInstruction* inst, std::uint32_t* values);

// A new instruction in front of `inst` writing its destination `d` under its predicate.
HwInstruction* insertSplitDestinationInstruction(BackendState* state, HwInstruction* inst, std::uint32_t opcode,
                                                 std::uint32_t d, ProducedRange* range);
void emitPredicateConstant(BackendState* state, HwInstruction* inst, std::uint32_t d, std::uint32_t value,
                           ProducedRange* range);
// Whether vector source k reads `value` in every channel of `mask`, directly or through
// the unmodified vector moves that define its register.
std::uint32_t provesSourceChannelsConstant(BackendState* state, const HwInstruction* inst, std::uint32_t k,
                                           std::uint32_t mask, std::uint32_t value);
std::uint32_t provesChannelsReadConstant(BackendState* state, const HwArgument* argument, std::uint32_t mask,
                                         std::uint32_t value, std::uint32_t format);

// The outcome of a test of a value against zero: float tests (1-7) on the bits of a
// 32-bit float, integer tests (1-9) on a signed value; another code is an internal error.
bool evaluateFloatTest(BackendState* state, std::uint32_t code, float value);
bool evaluateIntegerTest(BackendState* state, std::uint32_t code, std::int32_t value);

}  // namespace vorna

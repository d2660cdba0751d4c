// Integer operation expansion: the native 64-bit multiply-add form and the software
// forms built from 16-bit multiply-adds, half joins and carries.
#include "machineopt/phases/IntegerOperationExpansion.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"

namespace vorna {

namespace {

// These modes go into word 0 of a 16-bit multiply-add. MODE_LOW also adds the upper halves of an
// unsigned sum, while a signed sum takes MODE_SIGNED_HIGH there, so that the bits above the upper
// half give the sign.
constexpr std::uint32_t MODE_LOW = 39;
constexpr std::uint32_t MODE_SIGNED_HIGH = 40;
constexpr std::uint32_t MODE_PLUS_ONE = 41;
// TEST takes its comparison code in word 3, SELECT_INTEGER in word 0.
constexpr std::uint32_t TEST_EQUAL = 4;
constexpr std::uint32_t TEST_NOT_EQUAL = 7;
// Component for bits 16 to 31 of a source. Zero stands for no explicit choice, so multiplyAdd16
// leaves the component alone in that case.
constexpr std::uint32_t HIGH_HALF = 2;

// Both features must be present; with one alone the expansions fall back to the 16-bit steps.
bool hasNativeOperations(const BackendState* state) {
  return hasCoreFeature(state->core, 6) && hasCoreFeature1(state->core, 12);
}

// Inserts before `place`; the block is the place's or, with no place, the end.
void place(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction* before) {
  insertInstructionBefore(state, block, inst, before);
}

// The new instruction is in no block yet: the caller fills in its operands and then places it.
HwInstruction* newInstruction(BackendState* state, std::uint32_t opcode) {
  HwInstruction* inst = createInstruction(state);
  setOpcode(state, inst, opcode);
  return inst;
}

// Each call takes another register, so a caller must keep the returned argument to name the same
// value again.
HwArgument newTemporaryArgument(BackendState* state) {
  HwArgument argument;
  makeRegisterArgument(state, REG_TEMPORARY, newTemporary(state), FORMAT_WORD, &argument);
  return argument;
}

HwArgument immediate(BackendState* state, std::uint32_t value) {
  HwArgument argument;
  makeRegisterArgument(state, REG_IMMEDIATE, value, FORMAT_WORD, &argument);
  return argument;
}

// The sentinel NO_PREDICATE_NUMBER leaves the instruction unconditional.
void predicateOn(BackendState* state, HwInstruction* inst, std::uint32_t predicate, bool negated) {
  if (predicate != NO_PREDICATE_NUMBER) setScalarPredicate(state, inst, predicate, negated);
}

// Computes a * b + c on the chosen halves of a and c. With b set to 1 it becomes a plain addition,
// which is how the add expansion uses it. The instruction is already placed when returned, but the
// caller can still attach a fourth source such as a carry.
HwInstruction* multiplyAdd16(BackendState* state, HwBlock* block, HwInstruction* before, const HwArgument& out,
                             std::uint32_t mode, std::uint32_t isSigned, const HwArgument& a, std::uint32_t aHalf,
                             const HwArgument& b, const HwArgument& c, std::uint32_t cHalf) {
  HwInstruction* inst = newInstruction(state, HwOpcode::INTEGER_MULTIPLY_ADD_EXTENDED);
  setDestination(state, inst, 0, &out);
  setSourceArgument(state, inst, 0, &a);
  setSourceArgument(state, inst, 1, &b);
  setSourceArgument(state, inst, 2, &c);
  paramWords(inst)[0] = mode;
  paramWords(inst)[1] = isSigned;
  if (aHalf) setSourceComponent(state, inst, 0, aHalf);
  if (cHalf) setSourceComponent(state, inst, 2, cHalf);
  place(state, block, inst, before);
  return inst;
}

// The high half of a value as a 32-bit word (the carry out of a sum of halves).
HwInstruction* highHalf(BackendState* state, HwBlock* block, HwInstruction* before, const HwArgument& out,
                        const HwArgument& value) {
  HwInstruction* inst = newInstruction(state, HwOpcode::JOIN_HALVES);
  setDestination(state, inst, 0, &out);
  setSourceArgument(state, inst, 0, &value);
  // Joining with zero moves bits 16 to 31 down and clears the rest: 0xFFFF + 0xFFFF = 0x0001FFFE
  // gives 1.
  const HwArgument zero = immediate(state, 0);
  setSourceArgument(state, inst, 1, &zero);
  setSourceComponent(state, inst, 0, HIGH_HALF);
  place(state, block, inst, before);
  return inst;
}

// Returned unpredicated, so that the caller can still add a predicate or a preserved source.
HwInstruction* twoSource(BackendState* state, HwBlock* block, HwInstruction* before, std::uint32_t opcode,
                         const HwArgument& out, const HwArgument& a, const HwArgument& b) {
  HwInstruction* inst = newInstruction(state, opcode);
  setDestination(state, inst, 0, &out);
  setSourceArgument(state, inst, 0, &a);
  setSourceArgument(state, inst, 1, &b);
  place(state, block, inst, before);
  return inst;
}

// Calls one of the two multiplies supplied by the register allocator. The operands' negate flags
// are not passed on; they arrive folded into `mixed`, since two negations cancel in a product and
// one does not.
HwInstruction* software(BackendState* state, const IntegerExpansionServices* services, bool mixed, HwBlock* block,
                        HwInstruction* before, const HwArgument* low, const HwArgument* high, std::uint32_t predicate,
                        bool predicateNegated, const HwArgument* a, const HwArgument* b, bool isSigned) {
  auto multiply = services ? (mixed ? services->mixedSignMultiply : services->multiply) : nullptr;
  if (multiply == nullptr) raiseBackendErrorInCore(state);
  return multiply(state, block, before, low, high, predicate, predicateNegated, a, b, isSigned);
}

}  // namespace

// Writes a fresh temporary into `out` before it reads `operand`, so the two pointers must not name
// the same argument.
HwInstruction* negateInteger(BackendState* state, HwBlock* block, HwInstruction* before, const HwArgument* operand,
                             HwArgument* out) {
  *out = newTemporaryArgument(state);
  if (hasNativeOperations(state)) {
    HwInstruction* negate = newInstruction(state, HwOpcode::NEGATE);
    setDestination(state, negate, 0, out);
    setSourceArgument(state, negate, 0, operand);
    place(state, block, negate, before);
    return negate;
  }
  // Without the native form, -x is built as ~x + 1.
  const HwArgument inverted = newTemporaryArgument(state);
  HwInstruction* invert = newInstruction(state, HwOpcode::NOT);
  setDestination(state, invert, 0, &inverted);
  setSourceArgument(state, invert, 0, operand);
  place(state, block, invert, before);
  const HwArgument one = immediate(state, 1);
  // The product 1 * 1 supplies the added one. For x = 5 the inverted value is 0xFFFFFFFA and the
  // result 0xFFFFFFFB, which is -5.
  return multiplyAdd16(state, block, before, *out, MODE_PLUS_ONE, 0, one, 0, one, inverted, 0);
}

// Adds the lower halves, then the upper halves plus the carry, and joins the two results. For
// 0x0001FFFF + 1 the low sum is 0x10000, the carry 1, the high sum 1 + 0 + 1 = 2, and the join
// 0x00020000. Temporaries are computed unconditionally; the predicate guards just the writes to
// the two destinations.
HwInstruction* expandIntegerAdd(BackendState* state, HwBlock* block, HwInstruction* before,
                                const HwArgument* destination, const HwArgument* highDestination,
                                std::uint32_t predicate, bool predicateNegated, IntegerOperand a, IntegerOperand b,
                                bool isSigned) {
  // Copies, because the negated forms replace the operands while `a` and `b` still tell which ones
  // were negated.
  HwArgument operandA = a.argument;
  HwArgument operandB = b.argument;
  if (a.negate) negateInteger(state, block, before, &a.argument, &operandA);
  if (b.negate) negateInteger(state, block, before, &b.argument, &operandB);
  const HwArgument one = immediate(state, 1);
  const HwArgument low = newTemporaryArgument(state);
  HwInstruction* last = multiplyAdd16(state, block, before, low, MODE_LOW, 0, operandA, 0, one, operandB, 0);
  const HwArgument carry = newTemporaryArgument(state);
  last = highHalf(state, block, before, carry, low);
  const HwArgument high = newTemporaryArgument(state);
  last = multiplyAdd16(state, block, before, high, isSigned ? MODE_SIGNED_HIGH : MODE_LOW, isSigned ? 1 : 0,
                       operandA, HIGH_HALF, one, operandB, HIGH_HALF);
  // The carry enters as fourth source of the instruction just placed, so one step adds three
  // values.
  setSourceArgument(state, last, 3, &carry);
  if (highDestination) {
    // Bit 0 of this word is bit 32 of the full sum: the carry when unsigned, the sign when signed.
    HwArgument carryOut = newTemporaryArgument(state);
    last = highHalf(state, block, before, carryOut, high);
    // Negation within 32 bits loses information about the upper word, so each negated operand may
    // need bit 0 of the carry word flipped.
    const HwArgument* negated[2] = {a.negate ? &operandA : nullptr, b.negate ? &operandB : nullptr};
    for (const HwArgument* x : negated) {
      if (x == nullptr) continue;
      const std::uint32_t p = newPredicateRegister(state);
      HwInstruction* test = newInstruction(state, HwOpcode::TEST);
      setDestinationRegister(state, test, 0, REG_PREDICATE, p, FORMAT_WORD);
      setSourceArgument(state, test, 0, x);
      // An unsigned -x was formed as 2^32 - x, which is 2^32 too large unless x is zero, so the
      // flip applies to nonzero values. A signed negation goes wrong just for 0x80000000, which
      // stays negative, so the flip applies to that value alone.
      const HwArgument against = immediate(state, isSigned ? 0x80000000u : 0);
      setSourceArgument(state, test, 1, &against);
      // The test XORs the operand with `against` and compares the outcome with zero.
      paramWords(test)[0] = HwOpcode::XOR;
      paramWords(test)[3] = isSigned ? TEST_EQUAL : TEST_NOT_EQUAL;
      place(state, block, test, before);
      const HwArgument flipped = newTemporaryArgument(state);
      last = twoSource(state, block, before, HwOpcode::XOR, flipped, carryOut, one);
      setScalarPredicate(state, last, p, false);
      // When the predicate is false the XOR does not write, so the old carry word must survive in
      // the new register. Without this, `flipped` would be undefined for the next round and for
      // the final select.
      setPreservedSource(state, last, 0, &carryOut);
      carryOut = flipped;
    }
    // An unsigned sum without negation has an upper word of 0 or 1, which is the carry itself.
    if (!a.negate && !b.negate && !isSigned) {
      HwInstruction* move = newInstruction(state, HwOpcode::MOVE);
      setDestination(state, move, 0, highDestination);
      setSourceArgument(state, move, 0, &carryOut);
      predicateOn(state, move, predicate, predicateNegated);
      place(state, block, move, before);
      last = move;
    } else {
      // A signed carry word can be 0xFFFF or, after a flip, 0xFFFE, so bit 0 is isolated before
      // the select.
      const HwArgument bit = newTemporaryArgument(state);
      twoSource(state, block, before, HwOpcode::AND, bit, carryOut, one);
      HwInstruction* select = newInstruction(state, HwOpcode::SELECT_INTEGER);
      setDestination(state, select, 0, highDestination);
      setSourceArgument(state, select, 0, &bit);
      const HwArgument zero = immediate(state, 0);
      // Spreads the sign over the upper word. Unsigned 3 - 5 has no carry, the flip makes it 1,
      // and the word becomes 0xFFFFFFFF; 5 - 3 carries, the flip makes it 0, and the word is 0.
      const HwArgument allOnes = immediate(state, 0xFFFFFFFFu);
      setSourceArgument(state, select, 1, &zero);
      setSourceArgument(state, select, 2, &allOnes);
      paramWords(select)[0] = TEST_EQUAL;
      predicateOn(state, select, predicate, predicateNegated);
      place(state, block, select, before);
      last = select;
    }
  }
  // Written last, from temporaries, so the destination may share a register with an operand.
  if (destination) {
    last = twoSource(state, block, before, HwOpcode::JOIN_HALVES, *destination, low, high);
    predicateOn(state, last, predicate, predicateNegated);
  }
  return last;
}

HwInstruction* expandIntegerMultiplyAdd(BackendState* state, const IntegerExpansionServices* services,
                                        HwBlock* block, HwInstruction* before, const HwArgument* destination,
                                        const HwArgument* highDestination, std::uint32_t predicate,
                                        bool predicateNegated, IntegerOperand a, IntegerOperand b,
                                        IntegerOperand c, bool isSigned) {
  // The product goes to temporaries, not to the destination, so `c` is still intact when the
  // addition reads it.
  const HwArgument product = newTemporaryArgument(state);
  HwArgument productHigh;
  if (highDestination) productHigh = newTemporaryArgument(state);
  // Unconditional, because the predicate is applied by the additions that write the real
  // destinations.
  software(state, services, a.negate != b.negate, block, before, &product, highDestination ? &productHigh : nullptr,
           NO_PREDICATE_NUMBER, false, &a.argument, &b.argument, isSigned);
  // Without an upper word the sum is wanted modulo 2^32, so one addition is enough.
  if (highDestination == nullptr)
    return expandIntegerAdd(state, block, before, destination, nullptr, predicate, predicateNegated,
                            IntegerOperand{product, false}, c, isSigned);
  // Carries the low addition into the upper word. Unsigned 0xFFFFFFFF * 2 + 2 has product words 1
  // and 0xFFFFFFFE; the low addition gives 0 with carry 1, and the upper word becomes 1 + 1 = 2.
  // The carry is written under the same predicate as the result that depends on it.
  const HwArgument carry = newTemporaryArgument(state);
  expandIntegerAdd(state, block, before, destination, &carry, predicate, predicateNegated,
                   IntegerOperand{product, false}, c, isSigned);
  return expandIntegerAdd(state, block, before, highDestination, nullptr, predicate, predicateNegated,
                          IntegerOperand{productHigh, false}, IntegerOperand{carry, false}, isSigned);
}

HwInstruction* expandIntegerOperation(BackendState* state, const IntegerExpansionServices* services,
                                      HwBlock* block, HwInstruction* before, std::uint32_t code,
                                      const HwArgument* destination, const HwArgument* highDestination,
                                      std::uint32_t predicate, bool predicateNegated, IntegerOperand a,
                                      IntegerOperand b, bool wordSelect, IntegerOperand c, bool isSigned) {
  // Several codes share one expansion. Code 104 has no second operand: natively it becomes a * 1 +
  // 0, with the negation of `a` applied.
  const bool multiply = code == 2 || code == 112;
  const bool multiplyAdd = code == 3 || code == 125;
  const bool add = code == 0 || code == 124 || code == 129 || code == 130 || code == 131;
  if (!multiply && !multiplyAdd && !add && code != 104) raiseBackendErrorInCore(state);
  // These codes read a memory operand, add to it and write it back: 129 adds one, 130 subtracts
  // one, and 131 adds the given `b`.
  const bool throughMemory = code == 129 || code == 130 || code == 131;
  HwArgument memory;
  HwArgument result;
  if (throughMemory) {
    // Checked before anything is emitted, since both the load here and the store at the end are
    // needed.
    if (services == nullptr || services->loadMemoryOperand == nullptr || services->storeMemoryOperand == nullptr)
      raiseBackendErrorInCore(state);
    if (code == 129) b = IntegerOperand{immediate(state, 1), false};
    // Adding 0xFFFFFFFF wraps modulo 2^32 to a subtraction of one: 5 becomes 4.
    if (code == 130) b = IntegerOperand{immediate(state, 0xFFFFFFFFu), false};
    // The address form is saved first, because the load replaces `a` with a temporary and the
    // store still needs the original operand.
    memory = a.argument;
    services->loadMemoryOperand(state, block, before, &memory, &a.argument);
    a.negate = false;
    // The store needs a value even when the caller wants no result. `result` is declared outside
    // this block because `destination` points to it until the end.
    result = destination ? *destination : newTemporaryArgument(state);
    destination = &result;
  }
  HwInstruction* last = nullptr;
  // The native path yields a single word, so a request for the upper word takes the software path
  // even on cores with the feature.
  if (hasNativeOperations(state) && highDestination == nullptr) {
    HwInstruction* native = newInstruction(state, HwOpcode::INTEGER_MULTIPLY_ADD_32);
    const HwArgument out = destination ? *destination : newTemporaryArgument(state);
    setDestination(state, native, 0, &out);
    predicateOn(state, native, predicate, predicateNegated);
    const HwArgument one = immediate(state, 1);
    const HwArgument zero = immediate(state, 0);
    // Words 2, 3 and 4 negate the first factor, the second factor and the addend.
    std::uint32_t* w = paramWords(native);
    w[0] = isSigned ? 1 : 0;
    w[1] = 1;
    setSourceArgument(state, native, 0, &a.argument);
    if (multiply || multiplyAdd) {
      setSourceArgument(state, native, 1, &b.argument);
      setSourceArgument(state, native, 2, multiply ? &zero : &c.argument);
      w[2] = a.negate;
      w[3] = b.negate;
      if (multiplyAdd) w[4] = c.negate;
    } else if (code == 104) {
      setSourceArgument(state, native, 1, &one);
      setSourceArgument(state, native, 2, &zero);
      w[2] = a.negate;
    } else {
      setSourceArgument(state, native, 1, &one);
      // The second operand of an addition sits in the addend slot, so its negation belongs in word
      // 4, not word 3.
      setSourceArgument(state, native, 2, &b.argument);
      w[4] = b.negate;
    }
    place(state, block, native, before);
    last = native;
    // Unless `wordSelect` says one instruction is enough, the product takes two steps, told apart
    // by 1 and 2 in word 1. The second adds its part to the first one's result.
    if ((multiply || multiplyAdd) && !wordSelect) {
      HwInstruction* second = newInstruction(state, HwOpcode::INTEGER_MULTIPLY_ADD_32);
      setDestination(state, second, 0, &out);
      const HwArgument partial = newTemporaryArgument(state);
      // Redirects the instruction already placed. Had it kept `out`, it could overwrite a factor
      // that the second step still reads.
      setDestination(state, native, 0, &partial);
      setSourceArgument(state, second, 0, &a.argument);
      setSourceArgument(state, second, 1, &b.argument);
      setSourceArgument(state, second, 2, &partial);
      std::uint32_t* s = paramWords(second);
      s[0] = w[0];
      s[1] = 2;
      // Both factor negations are repeated, since each step multiplies the factors again. The
      // addend's negation is not: `partial` already includes it.
      s[2] = w[2];
      s[3] = w[3];
      predicateOn(state, second, predicate, predicateNegated);
      place(state, block, second, before);
      last = second;
    }
  } else if (multiply) {
    // Here the multiply writes the caller's destinations directly, so it receives the predicate
    // itself.
    last = software(state, services, a.negate != b.negate, block, before, destination, highDestination, predicate,
                    predicateNegated, &a.argument, &b.argument, isSigned);
  } else if (multiplyAdd) {
    last = expandIntegerMultiplyAdd(state, services, block, before, destination, highDestination, predicate,
                                    predicateNegated, a, b, c, isSigned);
  } else if (add) {
    last = expandIntegerAdd(state, block, before, destination, highDestination, predicate, predicateNegated, a, b,
                            isSigned);
  }
  // Comes after the arithmetic has filled `destination`. The returned pointer remains the
  // arithmetic instruction, not the store.
  if (throughMemory) services->storeMemoryOperand(state, block, before, &memory, destination);
  return last;
}

}  // namespace vorna

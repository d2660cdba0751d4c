// Integer multiply expansion and the memory access builders.
#include "regalloc/IntegerExpansion.h"

#include <initializer_list>

#include "machine/BackendError.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPosition.h"
#include "machine/OperandEditing.h"

namespace vorna {

namespace {

// Emits the machine instructions of a 32-bit integer multiply, or of its negation, as
// multiply-adds on 16-bit halves, and appends single memory loads and stores. The expansions bind
// a Builder to a block and a position, and every instruction it makes goes in front of that same
// position, so the program order is the call order. Intermediate results live in temporaries, and
// only the closing instructions take the caller's predicate. The negated form first runs the plain
// multiply without a predicate, then adds its own steps at the same position.
constexpr std::uint32_t MULTIPLY_ADD = 52;
constexpr std::uint32_t MODE_LOW = 41;
constexpr std::uint32_t MODE_HIGH = 39;
constexpr std::uint32_t UPPER_HALF = 2;

// Links the instruction into the block in front of `before`, or at its end without one.
// The machine core's own placement (which also keeps a block's fixed first and last
// instructions in place) takes this over once blocks keep their layout there.
void placeInstruction(BackendState* state, HwBlock* block, HwInstruction* inst, HwInstruction* before) {
  // The instruction must not be in a block yet, and `before` must belong to this very block;
  // otherwise the links of two lists would be mixed.
  if (block == nullptr || inst->block != nullptr || (before != nullptr && before->block != block))
    raiseBackendErrorInCore(state);
  inst->block = block;
  inst->blockNext = before;
  // Read the old neighbour here, before `before->blockPrevious` is overwritten below. Without
  // `before` the block's last instruction is the neighbour, which is null for an empty block.
  inst->blockPrevious = before ? before->blockPrevious : block->lastInstruction;
  if (inst->blockPrevious) inst->blockPrevious->blockNext = inst;
  else block->firstInstruction = inst;
  if (before) before->blockPrevious = inst;
  else block->lastInstruction = inst;
  numberPlacedInstruction(block, inst);
}

HwArgument temporary(BackendState* state) {
  HwArgument argument;
  makeTemporaryArgument(state, 0, &argument);
  return argument;
}

HwArgument immediate(std::uint32_t value) {
  HwArgument argument;
  argument.registerType = REG_IMMEDIATE;
  argument.registerNumber = value;
  return argument;
}

// An operand of a multiply-add: the argument and whether its upper 16-bit half is read.
struct Half {
  HwArgument argument;
  bool upper;
};
Half lo(const HwArgument& a) { return {a, false}; }
Half hi(const HwArgument& a) { return {a, true}; }

class Builder {
public:
  Builder(BackendState* state, HwBlock* block, HwInstruction* before) : state_(state), block_(block), before_(before) {}

  HwInstruction* make(std::uint32_t opcode, const HwArgument* destination, const HwArgument* carry,
                      std::initializer_list<HwArgument> sources) {
    HwInstruction* inst = createInstruction(state_);
    // The opcode comes first because the destination count tested below is read from the
    // instruction.
    setOpcode(state_, inst, opcode);
    if (destination) setDestination(state_, inst, 0, destination);
    // An opcode with a second destination gets it cleared when the caller wants no carry. A carry
    // passed for an opcode with a single destination is dropped.
    if (inst->destinationCount > 1) {
      if (carry) setDestination(state_, inst, 1, carry);
      else clearDestination(state_, inst, 1);
    }
    std::uint32_t i = 0;
    for (const HwArgument& s : sources) setSourceArgument(state_, inst, i++, &s);
    placeInstruction(state_, block_, inst, before_);
    last_ = inst;
    return inst;
  }

  // opcode 52: destination (, carry) <- x * y + z, with z's and the carry input's halves.
  HwInstruction* multiplyAdd(std::uint32_t mode, bool isSigned, const HwArgument& destination,
                             const HwArgument* carry, Half x, Half y, Half z, const HwArgument* carryIn = nullptr) {
    HwInstruction* inst = make(MULTIPLY_ADD, &destination, carry, {x.argument, y.argument, z.argument});
    // The carry input is a fourth source beyond the three that `make` fills. It has no half
    // selection, so the component loop below stops at three.
    if (carryIn) setSourceArgument(state_, inst, 3, carryIn);
    std::uint32_t* p = paramWords(inst);
    p[0] = mode;
    p[1] = isSigned ? 1 : 0;
    const Half halves[3] = {x, y, z};
    for (std::uint32_t i = 0; i < 3; ++i) setSourceComponent(state_, inst, i, halves[i].upper ? UPPER_HALF : 0);
    return inst;
  }

  void predicate(HwInstruction* inst, std::uint32_t predicate, bool negate) {
    // NO_PREDICATE_REGISTER leaves the instruction unconditional, and `negate` is then ignored.
    if (predicate != NO_PREDICATE_REGISTER) setScalarPredicate(state_, inst, predicate, negate);
  }

  HwInstruction* last() const { return last_; }

private:
  BackendState* state_;
  HwBlock* block_;
  HwInstruction* before_;
  HwInstruction* last_ = nullptr;
};

void writeStoreWords(BackendState* state, HwInstruction* inst) {
  std::uint32_t* p = paramWords(inst);
  // Words 1 and 2 get the same values as words 5 and 6 of a load in appendMemoryLoad; keep the two
  // in step.
  p[1] = hasCoreFeature1(state->core, 29) ? 0 : 1;
  p[2] = 1;
}

}  // namespace

HwInstruction* expandIntegerMultiply(BackendState* state, HwBlock* block, HwInstruction* before,
                                     const HwArgument* low, const HwArgument* high, std::uint32_t predicate,
                                     bool negate, const HwArgument* a, const HwArgument* b, bool isSigned) {
  Builder build(state, block, before);
  const HwArgument t0 = temporary(state);
  const HwArgument t1 = temporary(state);
  const HwArgument t2 = temporary(state);
  const HwArgument zero = immediate(0);
  // With a = ah:al and b = bh:bl, t1 = al * bl, t0 = ah * bl + (t1 >> 16) and t2 = al * bh + t0.
  // The lower word is then the low half of t2 above the low half of t1. For 0x00020003 *
  // 0x00040005: t1 = 15, t0 = 10, t2 = 22, giving 0x0016000F.
  build.multiplyAdd(MODE_LOW, false, t1, nullptr, lo(*a), lo(*b), lo(zero));
  HwArgument t3;
  if (high == nullptr) {
    build.multiplyAdd(MODE_HIGH, false, t0, nullptr, hi(*a), lo(*b), hi(t1));
    build.multiplyAdd(MODE_LOW, false, t2, nullptr, lo(*a), hi(*b), lo(t0));
  } else {
    t3 = temporary(state);
    const HwArgument c1 = temporary(state);
    const HwArgument c2 = temporary(state);
    build.multiplyAdd(MODE_HIGH, false, t0, &c1, hi(*a), lo(*b), hi(t1));
    build.multiplyAdd(MODE_LOW, false, t2, &c2, lo(*a), hi(*b), lo(t0));
    const HwArgument u = temporary(state);
    // A carry out of the middle sums is worth bit 16 of the upper word, hence the shift by 16. One
    // OR is enough because both carries cannot be set: t0 peaks at 0xFFFE0001 + 0xFFFF =
    // 0xFFFF0000. For 0xFFFFFFFF squared, t2 overflows to 0xFFFD0000, v is 0x10000, t3 is
    // 0xFFFF0001 and the upper word becomes 0xFFFFFFFE.
    build.make(HwOpcode::OR, &u, nullptr, {c1, c2});
    const HwArgument v = temporary(state);
    build.make(HwOpcode::SHIFT_LEFT, &v, nullptr, {u, immediate(16)});
    build.multiplyAdd(MODE_LOW, isSigned, t3, nullptr, hi(*a), hi(*b), lo(v));
    if (isSigned) {
      // The unsigned high word overcounts by the other operand for each negative operand.
      const HwArgument* pairs[2][2] = {{a, b}, {b, a}};
      // The signed product of the upper halves has already taken off the other operand's upper
      // half, so only its lower half is subtracted here. With s all ones, p and q together add
      // 0xFFFFFFFF times that half, which is its negation modulo 2^32. For -1 * 1, t3 goes from 0
      // to p = 0xFFFF, q = 0xFFFF, joined to 0xFFFFFFFF.
      for (const auto& pair : pairs) {
        const HwArgument s = temporary(state);
        HwInstruction* select =
            build.make(HwOpcode::SELECT_INTEGER, &s, nullptr, {*pair[0], immediate(0xFFFFFFFF), zero});
        paramWords(select)[0] = 5;
        const HwArgument p = temporary(state);
        build.multiplyAdd(MODE_LOW, false, p, nullptr, lo(s), lo(*pair[1]), lo(t3));
        const HwArgument q = temporary(state);
        build.multiplyAdd(MODE_HIGH, false, q, nullptr, lo(s), lo(*pair[1]), hi(p));
        t3 = temporary(state);
        build.make(HwOpcode::JOIN_HALVES, &t3, nullptr, {p, q});
      }
    }
  }
  // Nothing from here on reads `a` or `b`, so `low` and `high` may name the same registers as the
  // operands.
  if (low != nullptr) build.predicate(build.make(HwOpcode::JOIN_HALVES, low, nullptr, {t1, t2}), predicate, negate);
  if (high != nullptr)
    build.predicate(build.multiplyAdd(MODE_LOW, false, *high, nullptr, hi(t2), lo(immediate(1)), lo(t3)), predicate,
                    negate);
  return build.last();
}

HwInstruction* expandIntegerMultiplyPlusOne(BackendState* state, HwBlock* block, HwInstruction* before,
                                            const HwArgument* low, const HwArgument* high, std::uint32_t predicate,
                                            bool negate, const HwArgument* a, const HwArgument* b, bool isSigned) {
  const HwArgument l = temporary(state);
  HwArgument h;
  HwArgument c;
  if (high != nullptr) {
    h = temporary(state);
    c = temporary(state);
  }
  // The product stays in temporaries and unpredicated, so the caller's registers are untouched
  // until the predicated sums below.
  expandIntegerMultiply(state, block, before, &l, high ? &h : nullptr, NO_PREDICATE_REGISTER, false, a, b, isSigned);
  Builder build(state, block, before);
  // Inverting both words and adding one yields the two's-complement negation of the product. A
  // product of 6 gives 0xFFFFFFF9 + 1 = 0xFFFFFFFA with upper word 0xFFFFFFFF; a product of 0
  // wraps to 0 with carry 1, which also brings the upper word to 0.
  build.make(HwOpcode::NOT, &l, nullptr, {l});
  // The sum is made even without `low`, writing back into l, because the upper word needs its
  // carry.
  HwInstruction* sum = build.multiplyAdd(MODE_LOW, false, low ? *low : l, high ? &c : nullptr, lo(immediate(1)),
                                         lo(immediate(1)), lo(l));
  build.predicate(sum, predicate, negate);
  if (high != nullptr) {
    build.make(HwOpcode::NOT, &h, nullptr, {h});
    build.predicate(build.multiplyAdd(MODE_LOW, false, *high, nullptr, lo(immediate(0)), lo(immediate(1)), lo(h), &c),
                    predicate, negate);
  }
  return build.last();
}

std::uint32_t memoryAccessSize(BackendState* state, std::uint32_t dataFormat) {
  switch (dataFormat) {
    case 0: case 5: case 6: return 4;
    case 1: case 7: case 8: return 2;
    case 10: case 11: return 1;
    // Any format not listed raises a backend error, so callers see only the sizes 4, 2 and 1.
    default: raiseBackendErrorInCore(state);
  }
}

HwInstruction* appendMemoryLoad(BackendState* state, HwBlock* block, const HwArgument* address,
                                const HwArgument* destination) {
  const std::uint32_t size = memoryAccessSize(state, destination->dataFormat);
  Builder build(state, block, nullptr);
  HwInstruction* load =
      build.make(HwOpcode::MEMORY_ACCESS, destination, nullptr, {*address, immediate(4), immediate(0), immediate(0)});
  std::uint32_t* p = paramWords(load);
  p[1] = 0;
  p[4] = size;
  p[5] = hasCoreFeature1(state->core, 29) ? 0 : 1;
  p[6] = 1;
  return load;
}

HwInstruction* appendMemoryStore(BackendState* state, HwBlock* block, const HwArgument* address,
                                 const HwArgument* value) {
  // `k` times the access size is 4 in each case. The flag is ORed onto the scratch size plus `k`:
  // with a scratch size of 0x100, a 4-byte store gets 0x101 | 0x40000 = 0x40101. The size is read
  // now, so later growth does not change this immediate.
  std::uint32_t opcode = 0, k = 0, flag = 0;
  switch (memoryAccessSize(state, value->dataFormat)) {
    case 4: opcode = HwOpcode::ABSOLUTE_STORE_4, k = 1, flag = 0x40000; break;
    case 2: opcode = HwOpcode::ABSOLUTE_STORE_2, k = 2, flag = 0x20000; break;
    default: opcode = HwOpcode::ABSOLUTE_STORE_1, k = 4, flag = 0x10000; break;
  }
  Builder build(state, block, nullptr);
  HwInstruction* store =
      build.make(opcode, nullptr, nullptr, {*address, immediate((state->scratchMemorySize + k) | flag), *value});
  writeStoreWords(state, store);
  return store;
}

}  // namespace vorna

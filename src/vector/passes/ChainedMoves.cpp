// Merging of chained vector moves.
#include "vector/passes/ChainedMoves.h"

#include "machine/ChainEntry.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/vector/VectorModel.h"
#include "machine/vector/VectorSources.h"

namespace vorna {

namespace {

// Joins two vector moves of one block into one when the second preserves the first's result in the
// channels it leaves unwritten. The pass walks the list of vector moves, qualifies() tests each
// with its sole user, and mergeVectorMoves() builds the replacement and frees both. The two
// half-precision builders serve both steps: with a null target they answer the test, and later,
// given the new instruction, they write its operands, so both runs have to reach the same verdict.
// A pair that differs in negation becomes a multiply by a vector of plus and minus ones. The walk
// restarts after a merge, since the list it was following has changed.
constexpr std::uint32_t USE_PRESERVED_SOURCE = 1;

ChannelMask writes(const HwInstruction* inst) { return inst->writeMasks[0] & 15; }

// The move that writes channel c, A before B; null when neither does.
const HwInstruction* writerOf(const HwInstruction* a, const HwInstruction* b, std::uint32_t c) {
  // A wins where both write, but qualifies() admits disjoint masks only, so for a chain the order
  // of these tests decides nothing.
  if ((writes(a) >> c) & 1) return a;
  if ((writes(b) >> c) & 1) return b;
  return nullptr;
}

void setImmediateVector(BackendState* state, HwInstruction* inst, std::uint32_t k, std::uint32_t value,
                        std::uint32_t format) {
  // Source group k starts with a head argument, followed by one record per channel. The same value
  // goes into each record, so the operand reads alike through any channel; for the 16-bit format
  // the caller passes the value twice in one word.
  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
  resetSourceArgument(state, inst, head);
  for (std::uint32_t c = 1; c < VECTOR_SOURCE_ARGUMENTS; ++c) setSourceRegister(state, inst, head + c, REG_IMMEDIATE, value, format);
  std::uint32_t* p = vectorParams(state, inst);
  p[VP_SWIZZLE + k] = SWIZZLE_XYZW;
  p[VP_FORMAT + k] = format;
}

// Accepts inst when its result has a single use, as the preserved source of another plain move in
// the same block. Negation is deliberately not compared here, because mergeVectorMoves() can
// express a difference in sign, while a difference in format or absolute value ends the attempt.
// userOut is set on success only.
bool qualifies(BackendState* state, HwInstruction* inst, HwInstruction** userOut) {
  // A predicated move may leave its channels unwritten, which one unconditional merged move could
  // not reproduce. The user is held to the same condition below.
  if (inst->predicateCount != 0) return false;
  if (inst->destinationCount != 1) raiseVectorInternalError(state);
  void* owner = nullptr;
  std::uint32_t kind = 0;
  std::uint32_t index = 0;
  if (!getSoleUseOfDestination(state, &inst->destinations[0], &owner, &kind, &index)) return false;
  if (kind != USE_PRESERVED_SOURCE || owner == nullptr) return false;
  auto* user = static_cast<HwInstruction*>(owner);
  if (user->opcode != HwOpcode::VECTOR_MOVE || user->block != inst->block || user->predicateCount != 0) return false;
  const HwArgument& headA = inst->sources[0];
  const HwArgument& headB = user->sources[0];
  const std::uint32_t* p = vectorParams(state, inst);
  const std::uint32_t* q = vectorParams(state, user);
  // The write masks must not overlap, since each channel of the merged move has one source.
  // Writing xy (3) and then zw (12) gives 3 & 12 = 0 and passes; xy and then yz (6) gives 2 and is
  // refused.
  if (headA.registerType != headB.registerType || (writes(inst) & writes(user)) != 0 || p[VP_FORMAT] != q[VP_FORMAT] ||
      p[VP_ABSOLUTE] != q[VP_ABSOLUTE])
    return false;
  if (headA.registerType != REG_IMMEDIATE_VECTOR) {
    // The merged move has one source register with one swizzle, so both moves have to read the
    // same register.
    if (headA.registerNumber != headB.registerNumber) return false;
  } else {
    if (inst->sources[1].registerType != user->sources[1].registerType) return false;
    // Word vectors have a record for each channel, so two of them always combine. Half vectors
    // have only two records for four channels, so a dry run with a null target checks that the
    // channels fit.
    if (p[VP_FORMAT] == 1 && !buildHalfImmediateFromConstants(state, nullptr, inst, user) &&
        !buildHalfVectorFromChannelRegisters(state, nullptr, inst, user))
      return false;
  }
  *userOut = user;
  return true;
}

// Whether the temporaries just below the record `next` of C may stand in the unread
// records in front of it: each must exist and hold values of next's shape, since a record
// joins its register's chain, whose format and access kind must agree.
bool temporariesBelowFit(BackendState* state, const HwInstruction* c, std::uint32_t next, std::uint32_t run) {
  const HwArgument& record = c->sources[next];
  // Keeps the unsigned subtraction below from wrapping. For register 5 and a run of 2 the
  // candidates are 3 and 4; for register 1 there is no room.
  if (record.registerNumber < run) return false;
  const std::uint32_t accessKind = getChainEntryAccessKind(state, &c->sourceEntries[next].registerEntry);
  for (std::uint32_t r = 0; r < run; ++r) {
    const std::uint32_t number = record.registerNumber - run + r;
    if (number >= state->temporaryCount) return false;
    const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, number);
    // A temporary without a chain has no format or access kind yet that could disagree.
    if (chain == nullptr) continue;
    // An unsettled format on either side is compatible with anything; only two settled, different
    // formats conflict. The access kinds are compared in the same way.
    if (chain->dataFormat != FORMAT_UNSETTLED && record.dataFormat != FORMAT_UNSETTLED &&
        chain->dataFormat != record.dataFormat)
      return false;
    if (chain->accessKind != ACCESS_UNSET && chain->accessKind != ACCESS_UNTRACKED && accessKind != ACCESS_UNSET &&
        chain->accessKind != accessKind)
      return false;
  }
  return true;
}

// Fills a run of unset records at the front from the first set record after it, so that
// the records name registers from record 0 on. The registers just below that record are
// the lower channels of its vector when the records came from one move; records gathered
// from two moves may have other values' registers below them, and the unread records then
// take new temporaries of their own instead. An array element's registers below are the
// elements below it in its array (its number names the array, not a register); where the
// array has fewer elements below it than the run is long, the run takes new temporaries
// too.
void fillLeadingRun(BackendState* state, HwInstruction* c) {
  if (c->sources[1].registerType != REG_IMMEDIATE_VECTOR) return;
  // A record whose type is still REG_IMMEDIATE_VECTOR counts as unset. After the loop, run is the
  // number of unset records in front and 1 + run is the index of the first set one.
  std::uint32_t run = 1;
  while (run < 4 && c->sources[1 + run].registerType == REG_IMMEDIATE_VECTOR) ++run;
  // With all four records unset there is no register to count down from, so they stay as they are.
  if (run == 4) return;
  const HwArgument next = c->sources[1 + run];
  const bool arrayElement = next.registerType == REG_ARRAY_ELEMENT || next.registerType == REG_ARRAY_IMMEDIATE;
  if (arrayElement && next.elementOffset >= run) {
    for (std::uint32_t r = 0; r < run; ++r) {
      HwArgument below = next;
      // Offsets rise towards the first set record: with offset 5 and a run of 2, the records get
      // elements 3 and 4. The test above keeps this from going below element 0.
      below.elementOffset = next.elementOffset - run + r;
      setSourceArgument(state, c, 1 + r, &below);
    }
    return;
  }
  std::uint32_t type = next.registerType;
  // For a temporary numbered below run this wraps, but temporariesBelowFit() then refuses and the
  // value is replaced by the start of a new range.
  std::uint32_t first = next.registerNumber - run;
  if (arrayElement || (next.registerType == REG_TEMPORARY && !temporariesBelowFit(state, c, 1 + run, run))) {
    type = REG_TEMPORARY;
    first = newTemporaryRange(state, run);
  }
  for (std::uint32_t r = 0; r < run; ++r) setSourceRegister(state, c, 1 + r, type, first + r, next.dataFormat);
}

// Builds the word operand of C from the records of A and B. C is a separate clone, so its records
// can be overwritten while those of A and B are still being read.
void mergeImmediateWords(BackendState* state, HwInstruction* c, const HwInstruction* a, const HwInstruction* b) {
  resetSourceArgument(state, c, 0);
  std::uint32_t* p = vectorParams(state, c);
  p[VP_SWIZZLE] = SWIZZLE_XYZW;
  for (std::uint32_t ch = 0; ch < 4; ++ch) {
    const HwInstruction* x = writerOf(a, b, ch);
    if (x == nullptr) {
      // Neither move writes this channel. Its record is cleared because the clone still holds B's,
      // and fillLeadingRun() may give it a register afterwards.
      resetSourceArgument(state, c, 1 + ch);
      continue;
    }
    const SwizzleSelector s = swizzleSelector(vectorParams(state, x)[VP_SWIZZLE], ch);
    if (s < 4) {
      // The record moves to the channel that reads it, so the identity swizzle stays right. If x
      // reads z into y (s = 2, ch = 1), its record 3 becomes record 2 of C and selector y remains
      // 1.
      setSourceArgument(state, c, 1 + ch, &x->sources[1 + s]);
    } else {
      // A selector of 4 or more names no record, so it has to survive in the swizzle itself.
      // Selectors are three bits wide: for ch = 1, bits 3 to 5 are cleared and receive s.
      p[VP_SWIZZLE] = (p[VP_SWIZZLE] & ~(7u << (3 * ch))) | (s << (3 * ch));
      setSourceArgument(state, c, 1 + ch, &x->sources[ch]);
    }
  }
  fillLeadingRun(state, c);
}

}  // namespace

bool findConstantsInHardwareTable(BackendState* state, const std::uint32_t* values, std::uint32_t mask,
                                  std::uint32_t row, std::uint32_t format, std::uint32_t* positions) {
  if (row >= HARDWARE_CONSTANT_PAIR_ROWS) raiseVectorInternalError(state);
  const HardwareConstantPairRow& r = HARDWARE_CONSTANT_PAIR_BANK[row];
  if (r.reserved != 0) return false;
  // The slots are the values a swizzle can select from the row: four 16-bit halves, low half
  // first, or up to four words. The bits in positions are numbered by these slots.
  std::uint32_t slots[4] = {};
  std::uint32_t slotCount = 0;
  if (format == 1) {
    for (std::uint32_t h = 0; h < 4; ++h) slots[slotCount++] = (r.values[h / 2] >> (16 * (h % 2))) & 0xFFFF;
  } else if (format == 0) {
    slots[slotCount++] = r.values[0];
    slots[slotCount++] = r.values[1];
    // Two words do not fill a vector, so the word form borrows the next row. If that is reserved
    // or past the end, only slots 0 and 1 can match.
    if (row + 1 < HARDWARE_CONSTANT_PAIR_ROWS && HARDWARE_CONSTANT_PAIR_BANK[row + 1].reserved == 0) {
      slots[slotCount++] = HARDWARE_CONSTANT_PAIR_BANK[row + 1].values[0];
      slots[slotCount++] = HARDWARE_CONSTANT_PAIR_BANK[row + 1].values[1];
    }
  } else {
    raiseVectorInternalError(state);
  }
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((mask >> c) & 1)) continue;
    // Entries for channels outside the mask are left untouched, and after a false return the
    // entries may be partly filled.
    positions[c] = 0;
    const std::uint32_t value = format == 1 ? values[c] & 0xFFFF : values[c];
    // A value present in several slots sets several bits, so slots 0 and 2 give 5, and the caller
    // may pick. Fixed fields never count as a match. Two halves share a field: half 3 of row 3
    // lies in field 2 * 3 + 1 = 7.
    for (std::uint32_t s = 0; s < slotCount; ++s)
      if (slots[s] == value && !isFixedConstantField(2 * row + (format == 1 ? s / 2 : s))) positions[c] |= 1u << s;
    if (positions[c] == 0) return false;
  }
  return true;
}

bool buildHalfImmediateFromConstants(BackendState* state, HwInstruction* target, const HwInstruction* a,
                                     const HwInstruction* b) {
  std::uint32_t halves[4] = {};
  const ChannelMask written = writes(a) | writes(b);
  for (std::uint32_t c = 0; c < 4; ++c) {
    const HwInstruction* x = writerOf(a, b, c);
    if (x == nullptr) continue;
    // One channel without a known constant fails the build. This happens before the target is
    // edited, so the caller can still try the other builder on the same target.
    if (!getConstantChannelValue(state, x, 0, c, &halves[c])) return false;
    halves[c] &= 0xFFFF;
  }
  // Constants alone settle the answer: if no row of the bank matches, the halves can still be
  // written as immediates. The dry run therefore needs no search.
  if (target == nullptr) return true;
  resetSourceArgument(state, target, 0);
  std::int32_t chosen = -1;
  Swizzle chosenSwizzle = 0;
  // The row's two registers become the operand: rows from 32 on have numbers the encoder
  // cannot name, and their halves are left as immediates.
  for (std::uint32_t row = 0; row < HARDWARE_CONSTANT_PAIR_ROWS; ++row) {
    if (!isEncodableHardwareConstant(static_cast<std::int32_t>(2 * row + 1))) break;
    std::uint32_t positions[4] = {};
    if (!findConstantsInHardwareTable(state, halves, written, row, 1, positions)) continue;
    Swizzle swizzle = 0;
    std::uint32_t highest = 0;
    for (std::uint32_t c = 0; c < 4; ++c) {
      if (!((written >> c) & 1)) continue;
      // Takes the lowest matching slot: positions 10 (binary 1010) gives half 1.
      const std::uint32_t half = static_cast<std::uint32_t>(__builtin_ctz(positions[c]));
      swizzle |= half << (3 * c);
      if (half > highest) highest = half;
    }
    chosen = static_cast<std::int32_t>(row);
    chosenSwizzle = swizzle;
    // A row that does not need half 3 ends the search. A row that does is only remembered, and a
    // later match replaces it, so without a better one the last matching row is used.
    if (highest < 3) break;
  }
  std::uint32_t* p = vectorParams(state, target);
  if (chosen >= 0) {
    // Row 5 becomes registers 10 and 11: selectors 0 and 1 read the halves of register 10, and 2
    // and 3 those of register 11.
    setSourceRegister(state, target, 1, REG_HARDWARE_CONSTANT, 2 * static_cast<std::uint32_t>(chosen), FORMAT_HALF);
    setSourceRegister(state, target, 2, REG_HARDWARE_CONSTANT, 2 * static_cast<std::uint32_t>(chosen) + 1, FORMAT_HALF);
    p[VP_SWIZZLE] = chosenSwizzle;
  } else {
    // The even channel goes into the low half: x = 0x3C00 and y = 0x4000 give 0x40003C00. Channels
    // that neither move writes stay zero.
    setSourceRegister(state, target, 1, REG_IMMEDIATE, halves[0] | (halves[1] << 16), FORMAT_HALF);
    setSourceRegister(state, target, 2, REG_IMMEDIATE, halves[2] | (halves[3] << 16), FORMAT_HALF);
    p[VP_SWIZZLE] = SWIZZLE_XYZW;
  }
  // The half form uses two records. The target was cloned from a move, so records 3 and 4 may hold
  // leftovers and are cleared.
  resetSourceArgument(state, target, 3);
  resetSourceArgument(state, target, 4);
  return true;
}

// Gathers the registers behind the written channels into at most two distinct ones and renumbers
// the selectors to match. It serves sources that are not constants.
bool buildHalfVectorFromChannelRegisters(BackendState* state, HwInstruction* target, const HwInstruction* a,
                                         const HwInstruction* b) {
  const HwArgument* registers[2] = {};
  std::uint32_t count = 0;
  Swizzle swizzle = 0;
  for (std::uint32_t c = 0; c < 4; ++c) {
    const HwInstruction* x = writerOf(a, b, c);
    // An unwritten channel keeps selector 4, which names no register and so takes up neither of
    // the two slots.
    SwizzleSelector selector = 4;
    if (x != nullptr) {
      selector = swizzleSelector(vectorParams(state, x)[VP_SWIZZLE], c);
      if (selector < 4) {
        // Each record holds two halves, so selector / 2 finds the record and selector % 2 the half
        // within it.
        const HwArgument* holder = &x->sources[1 + selector / 2];
        std::uint32_t slot = 0;
        while (slot < count && !isSameArgument(registers[slot], holder)) ++slot;
        if (slot == count) {
          // A third distinct register has no record to go to, because four selectors reach only
          // two registers of two halves.
          if (count == 2) return false;
          registers[count++] = holder;
        }
        // The half stays the same while the register takes its new slot: selector 3 whose register
        // landed in slot 0 becomes 2 * 0 + 1 = 1.
        selector = 2 * slot + selector % 2;
      }
    }
    swizzle |= selector << (3 * c);
  }
  if (target == nullptr) return true;
  HwArgument copies[2];
  for (std::uint32_t r = 0; r < count; ++r) copies[r] = *registers[r];
  resetSourceArgument(state, target, 0);
  for (std::uint32_t r = 0; r < 4; ++r) {
    if (r < count) setSourceArgument(state, target, 1 + r, &copies[r]);
    else resetSourceArgument(state, target, 1 + r);
  }
  vectorParams(state, target)[VP_SWIZZLE] = swizzle;
  return true;
}

// Expects a pair that qualifies() accepted and raises an error if block, source type or register
// disagree. A and B must not be used after the call.
HwInstruction* mergeVectorMoves(BackendState* state, HwInstruction* a, HwInstruction* b) {
  if (a->block != b->block || a->block == nullptr) raiseVectorInternalError(state);
  const bool immediate = a->sources[0].registerType == REG_IMMEDIATE_VECTOR;
  if (immediate != (b->sources[0].registerType == REG_IMMEDIATE_VECTOR)) raiseVectorInternalError(state);
  if (!immediate && a->sources[0].registerNumber != b->sources[0].registerNumber) raiseVectorInternalError(state);
  const std::uint32_t* pa = vectorParams(state, a);
  const std::uint32_t* pb = vectorParams(state, b);
  // When both moves negate or neither does, the flag cloned from B is right for all channels. Only
  // a difference needs the multiply.
  const bool negateMerge = (pa[VP_NEGATE] != 0) != (pb[VP_NEGATE] != 0);

  // Starting from B keeps its format, absolute flag and head source, which qualifies() found equal
  // to A's.
  HwInstruction* c = cloneInstruction(state, b);
  if (negateMerge) changeOpcodeKeepingParams(state, c, HwOpcode::VECTOR_MULTIPLY);
  transferDestinationArgument(state, c, 0, b, 0);
  c->liveMasks[0] = b->liveMasks[0];
  // C takes over what A preserved, because A's result disappears. This keeps channels that neither
  // move writes intact, and lets a longer chain go on merging through C.
  const HwArgument* kept = a->preservedSources ? a->preservedSources[0] : nullptr;
  setPreservedSource(state, c, 0, kept);
  c->writeMasks[0] = writes(a) | writes(b);

  std::uint32_t* pc = vectorParams(state, c);
  if (!immediate) {
    Swizzle swizzle = 0;
    for (std::uint32_t ch = 0; ch < 4; ++ch)
      swizzle |= swizzleSelector(((writes(a) >> ch) & 1) ? pa[VP_SWIZZLE] : pb[VP_SWIZZLE], ch) << (3 * ch);
    // Channels A writes take its selector, the rest take B's. If A writes x from w and B writes y
    // from x, the low six bits are 3 | (0 << 3). The bits above the twelve selector bits are kept.
    pc[VP_SWIZZLE] = swizzle | (pc[VP_SWIZZLE] & ~0xFFFu);
  } else if (pa[VP_FORMAT] == 0 && pb[VP_FORMAT] == 0) {
    mergeImmediateWords(state, c, a, b);
  } else if (pa[VP_FORMAT] == 1 && pb[VP_FORMAT] == 1) {
    pc[VP_SWIZZLE] = SWIZZLE_XYZW;
    if (!buildHalfImmediateFromConstants(state, c, a, b) && !buildHalfVectorFromChannelRegisters(state, c, a, b))
      raiseVectorInternalError(state);
  } else {
    raiseVectorInternalError(state);
  }
  insertInstructionAfter(state, b->block, c, b);
  clearUnreadTrailingChannels(state, c, 0);

  if (negateMerge) {
    // Exactly one of the two flags is set here, so n is the set of negated channels and positive
    // the others.
    const ChannelMask n = pa[VP_NEGATE] ? writes(a) : writes(b);
    const ChannelMask positive = pa[VP_NEGATE] ? writes(b) : writes(a);
    if ((n & positive) != 0 || n == 0 || positive == 0) raiseVectorInternalError(state);
    const std::uint32_t format = pc[VP_FORMAT];
    // These are the bits of 1.0: one 32-bit float, or two 16-bit floats packed in a word.
    const std::uint32_t unit = format != 0 ? 0x3C003C00u : 0x3F800000u;
    HwInstruction* ones = createInstruction(state);
    setOpcode(state, ones, HwOpcode::VECTOR_MOVE);
    setDestinationRegister(state, ones, 0, REG_TEMPORARY, newTemporary(state), format);
    ones->writeMasks[0] = n | positive;
    ones->liveMasks[0] = n | positive;
    setImmediateVector(state, ones, 0, unit, format);
    insertInstructionBefore(state, c->block, ones, c);

    // Multiplies the ones by minus one in the negated channels and preserves them elsewhere. With
    // A negated and writing xy, and B writing zw, the result is (-1, -1, 1, 1).
    HwInstruction* signs = createInstruction(state);
    setOpcode(state, signs, HwOpcode::VECTOR_MULTIPLY);
    setDestinationRegister(state, signs, 0, REG_TEMPORARY, newTemporary(state), format);
    signs->writeMasks[0] = n;
    // The live mask is wider than the write mask, because C also reads the preserved ones.
    signs->liveMasks[0] = n | positive;
    HwArgument onesValue = ones->destinations[0];
    setPreservedSource(state, signs, 0, &onesValue);
    resetSourceArgument(state, signs, 0);
    setSourceArgument(state, signs, 0, &onesValue);
    for (std::uint32_t r = 1; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, signs, r);
    std::uint32_t* ps = vectorParams(state, signs);
    ps[VP_SWIZZLE] = SWIZZLE_XYZW;
    ps[VP_FORMAT] = format;
    ps[VP_NEGATE] = 1;
    setImmediateVector(state, signs, 1, unit, format);
    ps[VP_NEGATE + 2] = 0;
    // The final order is ones, signs, C, so each value is defined before it is read.
    insertInstructionAfter(state, c->block, signs, ones);

    HwArgument signValue = signs->destinations[0];
    for (std::uint32_t r = 0; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, c, VECTOR_SOURCE_ARGUMENTS + r);
    setSourceArgument(state, c, VECTOR_SOURCE_ARGUMENTS, &signValue);
    pc = vectorParams(state, c);
    pc[VP_FORMAT + 1] = pc[VP_FORMAT];
    pc[VP_SWIZZLE + 1] = SWIZZLE_XYZW;
    // The sign now comes from the second operand. A flag left over from B would negate B's
    // channels twice and A's once.
    pc[VP_NEGATE] = 0;
  }

  // Freed last, since the operands, masks and parameters of both moves were read up to this point.
  removeInstruction(state, a->block, a);
  freeInstruction(state, a);
  removeInstruction(state, b->block, b);
  freeInstruction(state, b);
  return c;
}

// Each merge takes two moves off the list and adds one, either C or the vector of ones, so the
// restarts come to an end.
std::uint32_t mergeChainedVectorMoves(BackendState* state) {
  std::uint32_t merged = 0;
  bool restart = true;
  while (restart) {
    restart = false;
    for (ListLink* link = state->opcodeLists[HwOpcode::VECTOR_MOVE].head; link; link = link->next) {
      HwInstruction* inst = instructionOfOpcodeLink(link);
      HwInstruction* user = nullptr;
      if (!qualifies(state, inst, &user)) continue;
      mergeVectorMoves(state, inst, user);
      merged = 1;
      restart = true;
      // Both inst and its user are freed by now, so link can no longer be followed.
      break;
    }
  }
  return merged;
}

}  // namespace vorna

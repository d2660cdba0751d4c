// Channel usage of instructions: the per-opcode rules that map the needed channels of the
// destinations to the channels each source reads, with the lane model of vector opcodes.
#include "machine/ChannelUsage.h"

#include <initializer_list>

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/HwInstruction.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwParamClasses.h"

namespace vorna {

namespace {

// Works backwards from the destination channels an instruction still has to deliver to the
// channels its sources must supply. The write and live masks are first combined into one need per
// destination. getSourceReadMask then picks a rule by the opcode descriptor's channelUse. Vector
// opcodes take three steps: destination needs become lanes, lanes become the lanes a source
// supplies, and the swizzle and register format turn those into register channels. The other rules
// read the instruction's parameter words directly. Nothing is kept between calls, and a
// combination that no rule covers raises a backend error.
constexpr std::uint32_t MAX_DESTINATIONS = 64;
// When this bit is set in flags2, a second destination whose need disagrees with the first is
// accepted instead of raising an error.
constexpr std::uint32_t STATE2_LOOSE_SECOND_DESTINATION = 0x40;

// Both bounds are included. The range tests built on this depend on the numeric order of the
// opcodes, so renumbering one can move it into or out of a rule.
bool in(std::uint32_t op, std::uint32_t low, std::uint32_t high) { return op >= low && op <= high; }

// With this flag a vector result may be spread over several destinations, so its lanes are
// gathered from a group of them. Without it, one destination's channel mask is itself the lane
// mask.
bool multiRegisterLanes(const BackendState* state) { return (state->flags & STATE_REGISTER_WIDTH) != 0; }

// Callers index the returned words straight away, so a missing parameter block is raised here.
const std::uint32_t* params(BackendState* state, const HwInstruction* inst) {
  const std::uint32_t* p = paramWords(inst);
  if (p == nullptr) raiseBackendErrorInCore(state);
  return p;
}

// A channel is needed when the instruction writes it and it is also live: write mask 1111 with
// live mask 0011 gives 0011. The count check protects the callers' fixed arrays of
// MAX_DESTINATIONS words, and entries past destinationCount stay unset.
void computeNeededMasks(BackendState* state, const HwInstruction* inst, std::uint32_t* needed) {
  if (inst->destinationCount > MAX_DESTINATIONS) raiseBackendErrorInCore(state);
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) needed[d] = inst->writeMasks[d] & inst->liveMasks[d];
}

// Checks the index first because the needed arrays hold nothing meaningful past destinationCount.
std::uint32_t neededOf(BackendState* state, const HwInstruction* inst, const std::uint32_t* needed, std::uint32_t d) {
  if (d >= inst->destinationCount) raiseBackendErrorInCore(state);
  return needed[d];
}

// The lanes of one group of up to four destinations, read by the group's data format.
std::uint32_t getDestinationGroupLanes(BackendState* state, const HwInstruction* inst, std::uint32_t first,
                                       std::uint32_t group, const std::uint32_t* needed) {
  // Groups are four destinations apart, so group 1 counted from destination 0 starts at
  // destination 4. The group may be cut short by the end of the list, but it must have at least
  // one member.
  const std::uint32_t a = first + 4 * group;
  const std::uint32_t count = inst->destinationCount;
  if (a >= count) raiseBackendErrorInCore(state);
  const std::uint32_t rest = count - a;
  std::uint32_t lanes = 0;
  // The format of the group's first destination decides how the whole group is read.
  switch (inst->destinations[a].dataFormat) {
    case FORMAT_WORD:
      // In this format one register is one lane, so a single needed channel makes the whole lane
      // needed: needs 0001, 0000, 1000 give lanes 101.
      for (std::uint32_t j = 0; j < rest && j < 4; ++j)
        if (needed[a + j] != 0) lanes |= 1u << j;
      return lanes;
    case FORMAT_HALF:
      // Each register holds two lanes, one per channel pair. Needs 0001 and 1100 give lane 0 from
      // the first register and lane 3 from the second, so the result is 1001.
      for (std::uint32_t j = 0; j < rest && j < 2; ++j) {
        if (needed[a + j] & 3) lanes |= 1u << (2 * j);
        if (needed[a + j] & 12) lanes |= 1u << (2 * j + 1);
      }
      return lanes;
    case FORMAT_PACKED:
      // The fourth lane shows up twice here, as channel 3 of the first register and channel 0 of
      // the second. The two must agree, after which the first mask alone is the answer.
      if (rest > 1 && ((needed[a] >> 3) & 1) != (needed[a + 1] & 1)) raiseBackendErrorInCore(state);
      return needed[a];
    default: raiseBackendErrorInCore(state);
  }
}

// Turns the needs into up to five lane masks. Ordinary vector opcodes fill entry 0, the opcode
// with two destination groups fills 0 and 1, and VECTOR_TEST can fill all five. Clearing them
// first lets later steps read an entry that the opcode does not fill.
void computeDestinationLanes(BackendState* state, const HwInstruction* inst, const std::uint32_t* needed,
                             std::uint32_t* lanes) {
  for (std::uint32_t i = 0; i < 5; ++i) lanes[i] = 0;
  const std::uint32_t op = inst->opcode;
  const std::uint32_t count = inst->destinationCount;
  const HwOpcodeDescriptor& d = getOpcodeDescriptor(state, op);
  const bool multi = multiRegisterLanes(state);
  if (op == HwOpcode::VECTOR_TEST_BYTE_MASK) {
    if (count != 2) raiseBackendErrorInCore(state);
    // Even where a needed second destination is accepted, it adds nothing to the lanes; entry 0
    // comes from the first destination alone.
    if (needed[1] != 0 && !(state->flags2 & STATE2_LOOSE_SECOND_DESTINATION)) raiseBackendErrorInCore(state);
    lanes[0] = needed[0];
  } else if (op == HwOpcode::VECTOR_PICK) {
    if (count != 1) raiseBackendErrorInCore(state);
    const std::uint32_t n = needed[0];
    switch (inst->destinations[0].dataFormat) {
      case FORMAT_WORD: lanes[0] = n != 0 ? 1 : 0; break;
      // The low channel pair stands for lane 0 and the high pair for lane 1, so a need of 0100
      // gives lanes 10.
      case FORMAT_HALF: lanes[0] = ((n & 3) ? 1u : 0u) | ((n & 12) ? 2u : 0u); break;
      default: raiseBackendErrorInCore(state);
    }
  } else if (d.flags0 & OPCODE_VECTOR_FORMAT) {
    if (op == HwOpcode::VECTOR_TEST) {
      // For VECTOR_TEST the first four entries keep the raw need of destinations 0 to 3.
      // Destinations from the fifth onwards are a separate vector result, which goes to entry 4.
      for (std::uint32_t i = 0; i < 4 && i < count; ++i) lanes[i] = needed[i];
      if (count > 4) lanes[4] = multi ? getDestinationGroupLanes(state, inst, 4, 0, needed) : needed[4];
    } else {
      const std::uint32_t groups = op == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS ? 2 : 1;
      for (std::uint32_t i = 0; i < groups; ++i)
        lanes[i] = multi ? getDestinationGroupLanes(state, inst, 0, i, needed) : neededOf(state, inst, needed, i);
    }
  } else if (multi && (d.flags0 & (1u << 27))) {
    lanes[0] = neededOf(state, inst, needed, 0);
    // Once the main program is coloured, a packed hardware register's fourth channel is
    // counted as read in the register it starts in (see adjustPackedSource), so the needs
    // of the two registers may part; the second register's need still asks for the fourth
    // lane, as the selector rule does for the same pairs.
    if (count >= 2 && ((needed[0] >> 3) & 1) != (needed[1] & 1)) {
      if (!(state->flags2 & STATE2_LOOSE_SECOND_DESTINATION)) raiseBackendErrorInCore(state);
      // With needs 0111 and 0001 this gives lanes 1111. In the opposite case, 1111 and 0000, lane
      // 3 is already set by the first register and stays set.
      if (needed[1] & 1) lanes[0] |= 8;
    }
  } else {
    if (count != 1) raiseBackendErrorInCore(state);
    lanes[0] = needed[0];
  }
}

// Reduces the needs of VECTOR_TEST's first four destinations to lanes of the tested operation, by
// the form in word 22. The caller adds the lanes of the fifth destination group itself.
std::uint32_t getMultiDestinationLanes(BackendState* state, const HwInstruction* inst, const std::uint32_t* lanes) {
  if (inst->opcode != HwOpcode::VECTOR_TEST) raiseBackendErrorInCore(state);
  const std::uint32_t form = params(state, inst)[22];
  if (form == 2) {
    // In this form destination i depends on lane i, so entry values 0, 3, 0, 1 give lanes 1010.
    std::uint32_t out = 0;
    for (std::uint32_t i = 0; i < 4; ++i)
      if (lanes[i] != 0) out |= 1u << i;
    return out;
  }
  // The remaining forms look at the first destination alone. When it is not needed, the only lanes
  // left to ask for are those of the group that starts at the fifth destination.
  if (lanes[0] == 0) return inst->destinationCount > 4 ? lanes[4] : 0;
  switch (form) {
    case 1: return 1;
    // The single result depends on all four lanes here, whereas form 1 takes it from lane 0.
    case 3: case 4: return 15;
    default: raiseBackendErrorInCore(state);
  }
}

// Two halves share this instruction, and word 34 + s says which half source s feeds: 0, 1, or 2
// for neither. Word 29 decides which destination group belongs to which half. When it is zero,
// half 0 uses lanes[0] and half 1 uses lanes[1]; otherwise they are swapped.
std::uint32_t opcode186SourceLanes(BackendState* state, const std::uint32_t* p, std::uint32_t s,
                                   const std::uint32_t* lanes) {
  if (s > 3) raiseBackendErrorInCore(state);
  std::uint32_t l = 0;
  std::uint32_t t = 0;
  switch (p[34 + s]) {
    case 0:
      // A nonzero word 31 for this half, or word 33 for the other, means the half reads nothing
      // from its source whatever its result needs.
      if (p[31] != 0) return 0;
      l = p[29] != 0 ? lanes[1] : lanes[0];
      t = p[30];
      break;
    case 1:
      if (p[33] != 0) return 0;
      l = p[29] == 0 ? lanes[1] : lanes[0];
      t = p[32];
      break;
    case 2: return 0;
    default: raiseBackendErrorInCore(state);
  }
  // Values of t up to 18 may widen or narrow the lanes; above that they pass through unchanged.
  // Testing l first keeps an unneeded half at zero, because the fixed masks below would otherwise
  // report reads for it.
  if (l == 0 || t > 18) return l;
  if (t == 3 || t == 5) return 7;
  if (t == 4 || t == 6) return 15;
  // Only 15 to 18 can reach this return, since larger values have already left.
  if (t >= 15) return 1;
  return l;
}

// The channels source s reads through its swizzle, from the lanes it supplies (operations
// without source pairs).
std::uint32_t getSourceHeadChannels(BackendState* state, const std::uint32_t* p, std::uint32_t s,
                                    std::uint32_t sourceLanes) {
  std::uint32_t m = getSwizzleSourceChannels(p[s], sourceLanes);
  // Sources are flagged one bit each from word 16 on. A flagged source has its channels moved up
  // to the upper pair, so 0010 becomes 1000. The result before the move must fit in the lower
  // pair, or bits would leave the four channels.
  if ((p[16 + s / 32] >> (s % 32)) & 1) {
    if (m & 12) raiseBackendErrorInCore(state);
    m <<= 2;
  }
  return m;
}

// The register channels of argument slot `slot` of a source whose head reads `m`.
std::uint32_t getSourceSlotChannels(BackendState* state, const HwInstruction* inst, const std::uint32_t* p,
                                    std::uint32_t slot, std::uint32_t m, const std::uint32_t* lanes) {
  // Each source owns five argument slots, a head and then four registers. Slot 7 is therefore
  // source 1, register 1.
  const std::uint32_t s = slot / 5;
  if (slot == 5 * s) return m;
  const std::uint32_t r = slot - 5 * s - 1;
  // For source 0 of this opcode the channel read by the head chooses a register. A head mask of
  // 0100 picks register 2, which supplies lanes[0], while the other registers supply nothing. More
  // than one head channel would make the choice ambiguous.
  if (inst->opcode == HwOpcode::OPCODE_174_UNNAMED && s == 0) {
    if (m == 0) return 0;
    if ((m & (m - 1)) != 0) raiseBackendErrorInCore(state);
    return m == (1u << r) ? lanes[0] : 0;
  }
  return registerByteMaskOfChannels(state, m, r, p[12 + s]);
}

// The register channels of one argument slot, from the lanes its source supplies.
std::uint32_t getSourceArgumentChannels(BackendState* state, const HwInstruction* inst, std::uint32_t slot,
                                        std::uint32_t sourceLanes, const std::uint32_t* lanes) {
  const std::uint32_t* p = params(state, inst);
  // Opcodes with source pairs have two slots instead of five. Slot 0 reads the swizzled channels,
  // and with multi-register lanes slot 1 holds the fourth channel as its own channel 0, so 1010
  // gives 1 there.
  if (getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_SOURCE_PAIRS) {
    const std::uint32_t m = getSwizzleSourceChannels(p[0], sourceLanes);
    if (slot == 0) return m;
    if (slot == 1) return multiRegisterLanes(state) ? (m >> 3) & 1 : 0;
    raiseBackendErrorInCore(state);
  }
  return getSourceSlotChannels(state, inst, p, slot, getSourceHeadChannels(state, p, slot / 5, sourceLanes), lanes);
}

}  // namespace

// Reads one three-bit selector per lane, lane 0 in the lowest bits, and collects the source
// channels named by the lanes in laneMask. Lanes that name the same channel merge: a swizzle of 18
// selects channel 2 for lanes 0 and 1, so laneMask 0011 gives 0100. Selectors 4 to 7 name no
// source channel and add nothing.
std::uint32_t getSwizzleSourceChannels(std::uint32_t swizzle, std::uint32_t laneMask) {
  std::uint32_t out = 0;
  for (std::uint32_t i = 0; i < 4; ++i) {
    if (!((laneMask >> i) & 1)) continue;
    const std::uint32_t selector = (swizzle >> (3 * i)) & 7;
    if (selector < 4) out |= 1u << selector;
  }
  return out;
}

// Says which channels of the n-th register hold the value channels in mask, the reverse of how
// getDestinationGroupLanes gathers lanes. Registers beyond what the format uses give zero, except
// that FORMAT_WHOLE accepts no register but the first.
std::uint32_t registerByteMaskOfChannels(BackendState* state, std::uint32_t mask, std::uint32_t n,
                                         std::uint32_t format) {
  switch (format) {
    case FORMAT_WORD: return n < 4 && ((mask >> n) & 1) ? 0xF : 0;
    case FORMAT_HALF: {
      if (n >= 2) return 0;
      // Value channels 2n and 2n + 1 fill the lower and upper pair. A mask of 0110 reads 1100 of
      // register 0 and 0011 of register 1.
      return (((mask >> (2 * n)) & 1) ? 0x3u : 0u) | (((mask >> (2 * n + 1)) & 1) ? 0xCu : 0u);
    }
    case FORMAT_PACKED:
      // Register 0 keeps the full mask, including bit 3, and register 1 repeats the fourth channel
      // as its channel 0.
      if (n == 0) return mask;
      return n == 1 ? (mask >> 3) & 1 : 0;
    case FORMAT_WHOLE:
      if (n != 0) raiseBackendErrorInCore(state);
      return mask;
    default: raiseBackendErrorInCore(state);
  }
}

// Returns the lanes source s must supply before its swizzle is applied. It can change lanes[0] in
// place, and the slot rule for opcode 174 reads that changed value afterwards, so pass a fresh
// copy of the destination lanes for each source.
std::uint32_t getVectorSourceChannels(BackendState* state, const HwInstruction* inst, std::uint32_t s,
                                      std::uint32_t* lanes) {
  const std::uint32_t* p = params(state, inst);
  const std::uint32_t op = inst->opcode;
  // The destination lanes sit p[17] places above the operation's own lanes, so lanes 1100 with a
  // shift of 2 become 0011. Shifts above 31 are rejected because C++ leaves them undefined for a
  // 32-bit value.
  if (p[17] != 0) {
    if (op == HwOpcode::VECTOR_TEST || p[17] > 31) raiseBackendErrorInCore(state);
    lanes[0] >>= p[17];
  }
  if (op == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS) return opcode186SourceLanes(state, p, s, lanes);
  std::uint32_t base = lanes[0];
  std::uint32_t rule = op;
  // The test opcodes carry the number of another operation in word 19, and the source rule is
  // chosen by that operation rather than by the test itself.
  if (op == HwOpcode::VECTOR_TEST) {
    base = getMultiDestinationLanes(state, inst, lanes) | (inst->destinationCount > 4 ? lanes[4] : 0);
    rule = p[19];
  } else if (op == HwOpcode::VECTOR_TEST_MASK || op == HwOpcode::VECTOR_TEST_BYTE_MASK) {
    rule = p[19];
  }
  // The number may have come from a parameter word, so it is checked before it is matched against
  // the rules.
  if (rule >= HW_OPCODE_COUNT) raiseBackendErrorInCore(state);
  // For operations that mix lanes: one needed result lane calls for the full fixed mask, and no
  // needed lane calls for nothing.
  auto whenUsed = [base](std::uint32_t mask) { return base != 0 ? mask : 0u; };
  // These operations work lane by lane, so result lane i needs lane i of the source and nothing
  // else.
  if (in(rule, HwOpcode::VECTOR_PICK, HwOpcode::VECTOR_MAXIMUM) ||
      in(rule, HwOpcode::VECTOR_MOVE, HwOpcode::VECTOR_SELECT) || rule == HwOpcode::OPCODE_175_UNNAMED ||
      in(rule, HwOpcode::SWIZZLED_MOVE, HwOpcode::OPCODE_189_UNNAMED) || rule == HwOpcode::OPCODE_191_UNNAMED ||
      in(rule, HwOpcode::OPCODE_194_UNNAMED, HwOpcode::OPCODE_200_UNNAMED) || rule == HwOpcode::OPCODE_202_UNNAMED ||
      in(rule, HwOpcode::OPCODE_207_UNNAMED, HwOpcode::OPCODE_210_UNNAMED) ||
      in(rule, HwOpcode::OPCODE_215_UNNAMED, HwOpcode::OPCODE_221_UNNAMED) || rule == HwOpcode::INDEX_VECTOR ||
      rule == HwOpcode::OPERAND_LOAD_MARKER)
    return base;
  if (rule == HwOpcode::VECTOR_DOT_PRODUCT || rule == HwOpcode::VECTOR_DOT_PRODUCT_NARROW ||
      rule == HwOpcode::VECTOR_CLIP_DOT_PRODUCT)
    return whenUsed(15);
  if (rule == HwOpcode::VECTOR_DOT_PRODUCT_2) return whenUsed(3);
  if (rule == HwOpcode::VECTOR_DOT_PRODUCT_3 || rule == HwOpcode::VECTOR_DOT_PRODUCT_3_NARROW) return whenUsed(7);
  // Source 0 reports lane 0 without regard to the needed lanes, while the other sources follow
  // them.
  if (rule == HwOpcode::OPCODE_174_UNNAMED) return s == 0 ? 1 : base;
  if (in(rule, HwOpcode::VECTOR_RECIPROCAL_SQUARE_ROOT, HwOpcode::VECTOR_EXP2)) return whenUsed(8);
  if (rule == HwOpcode::OPCODE_190_UNNAMED || rule == HwOpcode::OPCODE_192_UNNAMED ||
      rule == HwOpcode::OPCODE_201_UNNAMED) {
    // The swizzle selects across both sources joined together, with channels 0 and 1 from source 0
    // and 2 and 3 from source 1. A joined mask of 0110 splits into 10 for source 0 and 01 for
    // source 1.
    const std::uint32_t m = getSwizzleSourceChannels(p[46], base);
    if (s == 0) return m & 3;
    if (s == 1) return m >> 2;
    raiseBackendErrorInCore(state);
  }
  if (rule == HwOpcode::OPCODE_203_UNNAMED || rule == HwOpcode::OPCODE_204_UNNAMED)
    return ((base & 3) ? 1u : 0u) | ((base & 12) ? 2u : 0u);
  if (rule == HwOpcode::OPCODE_205_UNNAMED || rule == HwOpcode::OPCODE_206_UNNAMED) {
    // Selector 0 feeds lanes 0-1 and selector 1 lanes 2-3; a constant selector reads nothing.
    std::uint32_t m = 0;
    const std::uint32_t first = p[46] & 7, second = (p[46] >> 3) & 7;
    if ((base & 3) && first < 4) m |= 1u << first;
    if ((base & 12) && second < 4) m |= 1u << second;
    // The joined mask is split as above: with a first selector of 2 and only lane 0 needed, m is
    // 0100, so source 0 reads nothing and source 1 reads its lane 0.
    if (s == 0) return m & 3;
    if (s == 1) return m >> 2;
    raiseBackendErrorInCore(state);
  }
  raiseBackendErrorInCore(state);
}

// Answers for needs chosen by the caller instead of the instruction's own live masks; neededMasks
// must have an entry for each destination. Whichever slot of a source is passed, the channels
// reported are those of its head slot. Either output pointer may be null.
void getSourceReadChannelsForMask(BackendState* state, const HwInstruction* inst, std::uint32_t slot,
                                  const std::uint32_t* neededMasks, std::uint32_t* laneMaskOut,
                                  std::uint32_t* channelMaskOut) {
  if (inst->destinationCount > MAX_DESTINATIONS) raiseBackendErrorInCore(state);
  std::uint32_t lanes[5];
  computeDestinationLanes(state, inst, neededMasks, lanes);
  const std::uint32_t s = slot / 5;
  const std::uint32_t sourceLanes = getVectorSourceChannels(state, inst, s, lanes);
  if (laneMaskOut) *laneMaskOut = sourceLanes;
  if (channelMaskOut) *channelMaskOut = getSourceArgumentChannels(state, inst, 5 * s, sourceLanes, lanes);
}

// Here k counts whole sources, not argument slots, hence the multiplication by five.
void getSourceReadChannels(BackendState* state, const HwInstruction* inst, std::uint32_t k,
                           std::uint32_t* laneMaskOut, std::uint32_t* channelMaskOut) {
  std::uint32_t needed[MAX_DESTINATIONS];
  computeNeededMasks(state, inst, needed);
  getSourceReadChannelsForMask(state, inst, 5 * k, needed, laneMaskOut, channelMaskOut);
}

namespace {

constexpr std::uint32_t ALL = 15;
constexpr std::uint32_t STATE_HALF_REGISTERS = 0x100;
constexpr std::uint32_t INST_SINGLE_ALPHA_WRAPPER = 1u << 12;

bool vectorCore(const BackendState* state) { return hasCoreFeature(state->core, 27); }

// Bits pushed past the fourth channel are dropped, so 0011 moved by 3 gives 1000. Shifts of 32 or
// more are undefined in C++ and are raised instead.
std::uint32_t shifted(BackendState* state, std::uint32_t mask, std::uint32_t by) {
  if (by >= 32) raiseBackendErrorInCore(state);
  return (mask << by) & ALL;
}

// The channels one element of source k occupies at the element offset. A whole-register
// value (an immediate in format 3) is one element filling its register, as a word is.
std::uint32_t elementMask(BackendState* state, const HwInstruction* inst, std::uint32_t k, std::uint32_t offset) {
  if (k >= inst->sourceCount) raiseBackendErrorInCore(state);
  switch (inst->sources[k].dataFormat) {
    case FORMAT_WORD: case FORMAT_WHOLE: return ALL;
    case FORMAT_HALF: return shifted(state, 3, offset);
    case FORMAT_PACKED: return shifted(state, 1, offset);
    default: raiseBackendErrorInCore(state);
  }
}

// A format-2 source whose fourth channel lives in the next register reads it as channel 0.
std::uint32_t adjustPackedSource(BackendState* state, const HwInstruction* inst, std::uint32_t k, std::uint32_t mask) {
  // An index past the source list leaves the mask as it is, because there is no format to judge it
  // by.
  if (k >= inst->sourceCount) return mask;
  const HwArgument& source = inst->sources[k];
  if (source.dataFormat != FORMAT_PACKED) return mask;
  const std::uint32_t type = source.registerType;
  const bool split = ((state->flags & STATE_HALF_REGISTERS) && !vectorCore(state) && type != REG_BLOCK_LOCAL) ||
                     (type != REG_TEMPORARY && type != REG_BLOCK_LOCAL && type != REG_ARRAY_ELEMENT);
  // Bit 3 is cleared and bit 0 set, leaving the middle channels alone: 1010 becomes 0011, and a
  // lone 1000 becomes 0001.
  if (split && (mask & 8)) mask = (mask & ~9u) | 1u;
  return mask;
}

// Splits the need into the lower three channels and the fourth, which are governed by separate
// words: 0 to 3 for the lower three and 6 to 9 for the fourth. Nonzero words in an operand's
// positions mean that operand is read directly. Selector values k + 5 and k + 8 additionally name
// source k's matching channels or its fourth channel.
std::uint32_t opcode120Channels(const std::uint32_t* p, std::uint32_t k, std::uint32_t n) {
  const std::uint32_t c = n & 7, a = n & 8;
  std::uint32_t mask = 0;
  if (k == 0) mask = ((p[0] || p[2]) ? c : 0) | ((p[6] || p[8]) ? a : 0);
  if (k == 1) mask = ((p[1] || p[3]) ? c : 0) | ((p[7] || p[9]) ? a : 0);
  for (std::uint32_t w : {0u, 1u}) {
    if (p[w] == k + 5) mask |= c;
    if (p[w] == k + 8) mask |= 8;
  }
  // These selectors matter only when the fourth result channel is needed, unlike words 0 and 1,
  // which are looked at for any need.
  if (a)
    for (std::uint32_t w : {6u, 7u}) {
      if (p[w] == k + 5) mask |= a;
      if (p[w] == k + 8) mask |= 8;
    }
  return mask;
}

std::uint32_t opcode119Channels(BackendState* state, const HwInstruction* inst, const std::uint32_t* p,
                                std::uint32_t k, std::uint32_t n) {
  std::uint32_t m = n;
  // In this mode the need for result channel 0 stands for the whole result and is met from the
  // source's fourth channel: 0001 becomes 1000, and 1110 becomes zero. That is valid only if the
  // destination is written in full.
  if (p[6] != 0) {
    if (inst->destinationCount == 0 || inst->writeMasks[0] != ALL) raiseBackendErrorInCore(state);
    m = (n & 1) ? 8 : 0;
  }
  std::uint32_t mask = 0;
  if (k == 0 && (p[0] || p[2])) mask = m;
  if (k == 1 && (p[1] || p[3])) mask = m;
  for (std::uint32_t w : {0u, 1u}) {
    if (p[w] == k + 5) mask |= m;
    if (p[w] == k + 8) mask |= 8;
  }
  return mask;
}

// Follows the scheme of opcode120Channels with three sources. Sources 1 and 2 are the direct
// operands, and source 0 is read directly only for the fourth channel, when word 6 is 224.
// Selector values are based at k + 4 and k + 7 here, so the two functions' word values cannot be
// interchanged.
std::uint32_t selectedChannels(const std::uint32_t* p, std::uint32_t k, std::uint32_t n) {
  const std::uint32_t c = n & 7, a = n & 8;
  std::uint32_t mask = 0;
  if (k == 0 && p[6] == 224 && (p[7] || p[8] || p[9] || p[10])) mask = a;
  if (k == 1) mask = ((p[0] || p[2]) ? c : 0) | ((p[6] == 222 && (p[7] || p[9])) ? a : 0);
  if (k == 2) mask = ((p[1] || p[3]) ? c : 0) | ((p[6] == 222 && (p[8] || p[10])) ? a : 0);
  for (std::uint32_t w : {0u, 1u}) {
    if (p[w] == k + 4) mask |= c;
    if (p[w] == k + 7) mask |= 8;
  }
  if (a)
    for (std::uint32_t w : {7u, 8u}) {
      if (p[w] == k + 4) mask |= a;
      if (p[w] == k + 7) mask |= 8;
    }
  return mask;
}

// Source 0 is read for the lower channels when one of words 0 to 3 is nonzero, and word 4 says
// how: 4 reads the matching channels and 7 reads the fourth. With word 4 at 7, word 0 at 4 and a
// need of 0011, the mask is 1011. An unexpected word 4 is raised only when it would be used.
std::uint32_t opcode122Channels(BackendState* state, const std::uint32_t* p, std::uint32_t k, std::uint32_t n) {
  const std::uint32_t c = n & 7, a = n & 8;
  std::uint32_t mask = 0;
  if (c != 0) {
    if (k == 0) {
      if (p[0] || p[1] || p[2] || p[3]) {
        if (p[4] == 4)
          mask = c;
        else if (p[4] == 7)
          mask = 8 | ((p[0] == 4 || p[2] == 4) ? c : 0);
        else
          raiseBackendErrorInCore(state);
      }
    } else if (p[0] == k + 4 || p[2] == k + 4) {
      mask = c;
    }
  }
  // The fourth result channel is worked out separately and can add channel 3 to any source the
  // lower channels left untouched.
  if (a && (p[5] == k + 7 || p[7] == k + 9 || (k == 1 && (p[5] || p[6])) || (k == 2 && (p[7] || p[8])))) mask |= 8;
  return mask;
}

// Once a lower channel is needed, a matching selector passes the full need n, fourth channel
// included. A need of 1000 alone skips that part and is settled by the last test, where source 2
// is read without a selector check.
std::uint32_t opcode123Channels(const std::uint32_t* p, std::uint32_t k, std::uint32_t n) {
  const std::uint32_t c = n & 7, a = n & 8;
  std::uint32_t mask = 0;
  if (c != 0) {
    if (k == 0) mask = p[0] == 4 ? n : p[0] == 7 ? 8 : 0;
    if (k == 1) mask = ((p[0] == 5 || p[1] == 5) ? n : 0) | ((p[0] == 8 || p[1] == 8) ? 8 : 0);
    if (k == 2) mask = (p[2] == 6 ? n : 0) | (p[2] == 9 ? 8 : 0);
  }
  if (a && ((k == 0 && p[3] == 7) || (k == 1 && p[3] == 8) || k == 2)) mask |= 8;
  return mask;
}

// Selectors 0 to 3 name one channel, 4 and 5 name all four, and 6 and 7 name channels 0 and 2.
std::uint32_t lanesOfSelector(BackendState* state, std::uint32_t selector) {
  switch (selector) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    case 3: return 8;
    case 4: case 5: return 15;
    case 6: case 7: return 5;
    default: raiseBackendErrorInCore(state);
  }
}

// Uses one of two argument layouts. Without a vector core and multi-register lanes, argument k is
// source k. With both, each source takes two arguments: the even one holds the value and the odd
// one the register its fourth channel spills into.
std::uint32_t selectorChannelUse(BackendState* state, const HwInstruction* inst, std::uint32_t k,
                                 const std::uint32_t* needed) {
  const std::uint32_t op = inst->opcode;
  const std::uint32_t* p = params(state, inst);
  const std::uint32_t n = neededOf(state, inst, needed, 0);
  if (!(vectorCore(state) && multiRegisterLanes(state))) {
    std::uint32_t mask = 0;
    switch (op) {
      case HwOpcode::MASKED_MOVE: mask = opcode119Channels(state, inst, p, k, n); break;
      case HwOpcode::TWO_SOURCE_BLEND: mask = opcode120Channels(p, k, n); break;
      case HwOpcode::THREE_SOURCE_BLEND: mask = selectedChannels(p, k, n); break;
      case HwOpcode::THREE_SOURCE_PRODUCT: mask = opcode122Channels(state, p, k, n); break;
      case HwOpcode::OPCODE_123_UNNAMED: mask = opcode123Channels(p, k, n); break;
      case HwOpcode::SELECTOR_MOVE: mask = getSwizzleSourceChannels(p[0], n); break;
      default: raiseBackendErrorInCore(state);
    }
    return adjustPackedSource(state, inst, k, mask);
  }
  if (op == HwOpcode::PAIR_TEST) {
    if (inst->destinationCount != 1) raiseBackendErrorInCore(state);
    return n != 0 ? lanesOfSelector(state, p[4]) : 0;
  }
  // Gathers the need of the whole result: a packed result may continue in a second destination,
  // whose channel 0 is the result's fourth channel.
  std::uint32_t x = n;
  const std::uint32_t count = inst->destinationCount;
  if (count != 0 && inst->destinations[0].dataFormat == FORMAT_PACKED && count > 1) {
    if (count != 2 || inst->destinations[1].dataFormat != FORMAT_PACKED) raiseBackendErrorInCore(state);
    const std::uint32_t n1 = needed[1];
    // Normally the second register may need channel 0 alone, and exactly when the first needs its
    // fourth channel. The loose flag lifts this and relies on the merge below.
    if (!(state->flags2 & STATE2_LOOSE_SECOND_DESTINATION) && ((n1 & ~1u) != 0 || (n1 & 1) != ((n >> 3) & 1)))
      raiseBackendErrorInCore(state);
    if (n1 & 1) x |= 8;
  } else if (count != 1) {
    raiseBackendErrorInCore(state);
  }
  // Arguments 4 and 5 both belong to source 2.
  const std::uint32_t j = k / 2;
  std::uint32_t mask = 0;
  switch (op) {
    case HwOpcode::TWO_SOURCE_BLEND: case HwOpcode::PAIR_TWO_SOURCE_BLEND: mask = opcode120Channels(p, j, x); break;
    case HwOpcode::PAIR_MASKED_MOVE: mask = opcode119Channels(state, inst, p, j, x); break;
    case HwOpcode::PAIR_THREE_SOURCE_BLEND: mask = selectedChannels(p, j, x); break;
    case HwOpcode::PAIR_THREE_SOURCE_PRODUCT: mask = opcode122Channels(state, p, j, x); break;
    case HwOpcode::OPCODE_228_UNNAMED: mask = opcode123Channels(p, j, x); break;
    case HwOpcode::SELECTOR_MOVE: case HwOpcode::OPCODE_234_UNNAMED: case HwOpcode::OPCODE_235_UNNAMED:
    case HwOpcode::OPCODE_236_UNNAMED: mask = getSwizzleSourceChannels(p[0], x); break;
    case HwOpcode::PAIR_FLOAT_ADD: case HwOpcode::PAIR_FLOAT_SUBTRACT: case HwOpcode::PAIR_TEST_TO_REGISTER:
      mask = x; break;
    // Word 1 counts the leading channels read, so 3 gives 0111, and counts of four or more give
    // the full mask.
    case HwOpcode::OPCODE_231_UNNAMED: mask = p[1] >= 4 ? ALL : (1u << p[1]) - 1; break;
    default: raiseBackendErrorInCore(state);
  }
  // The odd argument supplies the fourth channel as its own channel 0, so a source mask of 1010
  // gives 1 here. Whole registers and immediate vectors have no such continuation and read
  // nothing.
  if (k % 2 == 0) return mask;
  if (k >= inst->sourceCount) raiseBackendErrorInCore(state);
  const HwArgument& second = inst->sources[k];
  if (second.dataFormat == FORMAT_WHOLE || second.registerType == REG_IMMEDIATE_VECTOR) return 0;
  if (second.dataFormat == FORMAT_PACKED) return (mask >> 3) & 1;
  raiseBackendErrorInCore(state);
}

// A left shift by s channels fills result channel i from source channel i - s, so the need moves
// down: 1000 with s = 1 gives 0100. With halves, each pair shifts by itself and nothing crosses
// between them: 1010 gives 0101. The early return keeps s within the range C++ allows for a shift.
std::uint32_t shiftChannels(std::uint32_t n, std::uint32_t s, bool halves) {
  if (s >= 32) return 0;
  if (!halves) return (n >> s) & ALL;
  return (((n & 3) >> s) & 3) | (((n & 12) >> s) & 12);
}

// Finds which channels of the wrapped operation's result decide the test. Word 0 is the wrapped
// opcode, and for some of them word 4 selects the channels; the default is the cautious full mask.
std::uint32_t wrappedChannels(BackendState* state, const HwInstruction* inst) {
  if (getOpcodeDescriptor(state, inst->opcode).paramClass != 20) raiseBackendErrorInCore(state);
  const std::uint32_t* p = params(state, inst);
  switch (p[0]) {
    case 124: case 125: case 229: case 230: return lanesOfSelector(state, p[4]);
    case 98: return (p[3] == 8 || p[3] == 9) ? 8 : ALL;
    default: return ALL;
  }
}

// Works in two stages: x becomes the channels the wrapped operation must produce, and the wrapped
// opcode then decides what source k must supply for them.
std::uint32_t wrapperChannelUse(BackendState* state, const HwInstruction* inst, std::uint32_t k,
                                const std::uint32_t* needed) {
  const std::uint32_t* p = params(state, inst);
  const std::uint32_t count = inst->destinationCount;
  std::uint32_t x = 0;
  if (inst->opcode == HwOpcode::TEST) {
    if (count < 1) raiseBackendErrorInCore(state);
    x = needed[0] ? wrappedChannels(state, inst) : 0;
    // With this flag the one channel tested is the fourth, so the selector result, which must be
    // channel 0, is replaced by 1000.
    if (inst->flags & INST_SINGLE_ALPHA_WRAPPER) {
      if (count != 1 || x != 1) raiseBackendErrorInCore(state);
      x = 8;
    } else if (count >= 2) {
      // The second destination adds its own needed channels to those the test looks at.
      x |= needed[1];
    }
  } else {
    if (count != 1) raiseBackendErrorInCore(state);
    x = p[5] == 1 ? needed[0] : (needed[0] ? wrappedChannels(state, inst) : 0);
  }
  const std::uint32_t inner = p[0];
  if (inner == HwOpcode::FLOAT_ADD || inner == HwOpcode::FLOAT_SUBTRACT) return x;
  if (inner == HwOpcode::SHIFT_LEFT) {
    // The immediate's value is held in registerNumber and is divided by 8 to give channels, so 16
    // moves the need by two. An amount known only at run time, or the amount operand itself, needs
    // the full mask.
    if (k == 0 && inst->sourceCount > 1 && inst->sources[1].registerType == REG_IMMEDIATE)
      return shiftChannels(x, inst->sources[1].registerNumber / 8, p[1] != 0);
    return ALL;
  }
  if (!(getOpcodeDescriptor(state, inner).flags0 & OPCODE_FLAG9)) return ALL;
  if (k > 1) raiseBackendErrorInCore(state);
  return elementMask(state, inst, k, p[k + 1]);
}

// First decides which sources contribute to a needed channel, as bits in used, then turns this
// source's element size and offset into a mask.
std::uint32_t elementPackChannels(BackendState* state, const HwInstruction* inst, std::uint32_t k,
                                  const std::uint32_t* needed) {
  const std::uint32_t op = inst->opcode;
  const std::uint32_t w = inst->destinationCount ? inst->writeMasks[0] : 0;
  const std::uint32_t n = neededOf(state, inst, needed, 0);
  std::uint32_t used = 0;
  if (in(op, HwOpcode::OPCODE_53_UNNAMED, HwOpcode::OPCODE_62_UNNAMED) ||
      in(op, HwOpcode::HALF_SELECT, HwOpcode::PACK_WITH_ZERO)) {
    // Sources fill the written halves in order. When the low pair is written, source 0 goes there
    // and source 1 to the high pair; when only the high pair is written, source 0 goes there
    // instead.
    if (w & 3)
      used = ((n & 3) ? 1u : 0u) | ((n & w & 12) ? 2u : 0u);
    else
      used = (n & w & 12) ? 1u : 0u;
  } else if (in(op, HwOpcode::CHANNEL_MOVE, HwOpcode::OPCODE_75_UNNAMED) || op == HwOpcode::OPCODE_91_UNNAMED) {
    std::uint32_t source = 0;
    for (std::uint32_t c = 0; c < 4; ++c) {
      if (!(w & (1u << c))) continue;
      if (n & (1u << c)) used |= 1u << source;
      // Written channels take sources 0 and 1 in turn, and the turn passes even when a channel is
      // not needed. With write mask 1101, channel 2 comes from source 1, so a need of 0100 marks
      // source 1 alone.
      source ^= 1;
    }
  } else {
    used = 1;
  }
  // The bound on k keeps the shift defined; a source that feeds no needed channel reads nothing.
  if (k >= 32 || !(used & (1u << k))) return 0;
  const std::uint32_t flags = getOpcodeDescriptor(state, op).channelFlags;
  const std::uint32_t* p = params(state, inst);
  if (flags & (1u << 18)) return shifted(state, 1, p[k]);
  if (flags & (1u << 19)) return shifted(state, 3, p[k]);
  return ALL;
}

// Argument positions have fixed meanings here, so k selects the rule and the parameter words say
// whether that position is in use.
std::uint32_t textureSampleChannels(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  const std::uint32_t* p = params(state, inst);
  if (k <= 3) {
    const std::uint32_t n = p[0];
    // Word 0 counts how many of the first four arguments are used. Those before the last are read
    // in full, the last one by the mask in word 7, and those after it not at all. A count of zero
    // reads all four in full.
    if (n == 0 || k + 1 < n) return ALL;
    if (k + 1 > n) return 0;
    if (p[1] == 0) return p[7] & ALL;
    // With a single argument and word 1 set, the mask refers to the upper channel pair, so 0001
    // becomes 0100.
    if (n == 1 && p[7] < 4) return (p[7] << 2) & ALL;
    raiseBackendErrorInCore(state);
  }
  if (k == 4) return p[16] == 0 ? 0 : shifted(state, p[18], p[17]);
  if (k == 5) return p[23] ? ALL : 0;
  if (k <= 10) return ALL;
  if (k == 11) {
    if (inst->opcode != HwOpcode::TEXTURE_SAMPLE_BIAS && inst->opcode != HwOpcode::TEXTURE_SAMPLE_REPLACE) return 0;
    return !vectorCore(state) || multiRegisterLanes(state) ? ALL : 1;
  }
  // Word 2 counts the arguments used from 12 on, and their masks start at word 8.
  if (k <= 18) return k - 12 < p[2] ? p[k - 4] & ALL : 0;
  if (k == 19) return p[41] ? ALL : 0;
  raiseBackendErrorInCore(state);
}

}  // namespace

// Main entry for one argument of an instruction. The CALL case comes first because its reads are
// fixed by the callee's input registers and do not depend on which results are needed.
std::uint32_t getSourceReadMask(BackendState* state, const HwInstruction* inst, std::uint32_t argumentIndex) {
  const std::uint32_t op = inst->opcode;
  const std::uint32_t k = argumentIndex;
  if (op == HwOpcode::CALL) {
    const auto* call = static_cast<const CallParams*>(inst->params);
    const HwFunction* callee = call ? call->callee : nullptr;
    if (callee == nullptr || k >= callee->inputCount) raiseBackendErrorInCore(state);
    return callee->inputRegisters[k].channelMask;
  }
  std::uint32_t needed[MAX_DESTINATIONS];
  computeNeededMasks(state, inst, needed);
  // May be null, since some rules use no parameter words. Rules that read them go through params,
  // which checks.
  const std::uint32_t* p = paramWords(inst);
  switch (getOpcodeDescriptor(state, op).channelUse) {
    case CHANNEL_USE_ALL: return ALL;
    case CHANNEL_USE_VECTOR: {
      std::uint32_t lanes[5];
      computeDestinationLanes(state, inst, needed, lanes);
      const std::uint32_t sourceLanes = getVectorSourceChannels(state, inst, k / 5, lanes);
      return getSourceArgumentChannels(state, inst, k, sourceLanes, lanes);
    }
    case CHANNEL_USE_SELECTOR: return selectorChannelUse(state, inst, k, needed);
    case CHANNEL_USE_WRAPPER: return wrapperChannelUse(state, inst, k, needed);
    case CHANNEL_USE_MOVE: return adjustPackedSource(state, inst, k, neededOf(state, inst, needed, 0));
    case CHANNEL_USE_ELEMENT:
      if (getOpcodeDescriptor(state, op).paramClass != 1 || k >= inst->sourceCount) raiseBackendErrorInCore(state);
      // Each source has three parameter words with the element offset third, so source 1 uses word
      // 5.
      return elementMask(state, inst, k, params(state, inst)[3 * k + 2]);
    case CHANNEL_USE_OPCODE_26:
      if (k <= 2) return elementMask(state, inst, k, params(state, inst)[3 * k + 24]);
      if (k <= 4) return ALL;
      raiseBackendErrorInCore(state);
    case CHANNEL_USE_STORE: {
      // Source 2 is the one whose width depends on the opcode; the others are read in full. A
      // packed source narrows the two-channel stores to 0001 and the wider ones to 0111.
      if (k != 2) return ALL;
      if (k >= inst->sourceCount) raiseBackendErrorInCore(state);
      const bool packed = inst->sources[2].dataFormat == FORMAT_PACKED;
      if (op == HwOpcode::ABSOLUTE_STORE_1 || op == HwOpcode::LOCAL_STORE_1) return 1;
      if (op == HwOpcode::ABSOLUTE_STORE_2 || op == HwOpcode::LOCAL_STORE_2) return packed ? 1 : 3;
      return packed ? 7 : ALL;
    }
    case CHANNEL_USE_OPCODE_48: return params(state, inst)[0] & ALL;
    case CHANNEL_USE_OPCODE_51: {
      const std::uint32_t n = neededOf(state, inst, needed, 0);
      // Works in channel pairs: needing one channel of a pair reads both, so 0100 gives 1100.
      return ((n & 3) ? 3u : 0u) | ((n & 12) ? 12u : 0u);
    }
    case CHANNEL_USE_OPCODE_52: {
      if (neededOf(state, inst, needed, 0) == 0 && neededOf(state, inst, needed, 1) == 0) return 0;
      if (k == 3) return ALL;
      p = params(state, inst);
      if (k == 2 && p[0] == 41) return ALL;
      if (k <= 2) return shifted(state, 3, p[k + 2]);
      raiseBackendErrorInCore(state);
    }
    case CHANNEL_USE_ELEMENT_PACK: return elementPackChannels(state, inst, k, needed);
    case CHANNEL_USE_SPLIT_ALPHA: {
      // The result joins the lower three channels of source 0 with a fourth from source 1, which
      // PACKED_COMBINE finds in that source's channel 0.
      const std::uint32_t n = neededOf(state, inst, needed, 0);
      if (k == 0) return n & 7;
      if (k == 1) return (n & 8) ? (op == HwOpcode::PACKED_COMBINE ? 1u : 8u) : 0u;
      raiseBackendErrorInCore(state);
    }
    case CHANNEL_USE_TEXTURE_SAMPLE: return textureSampleChannels(state, inst, k);
    case CHANNEL_USE_SHIFT:
      if (k != 0 || inst->sourceCount < 2 || inst->sources[1].registerType != REG_IMMEDIATE) return ALL;
      return shiftChannels(neededOf(state, inst, needed, 0), inst->sources[1].registerNumber / 8,
                           params(state, inst)[1] != 0);
    case CHANNEL_USE_OPCODE_99:
      if (k >= inst->sourceCount || inst->sources[k].dataFormat != FORMAT_PACKED) return ALL;
      if (k == 0) return 7;
      raiseBackendErrorInCore(state);
    case CHANNEL_USE_NEEDED: return neededOf(state, inst, needed, 0);
    case CHANNEL_USE_OPCODE_126:
      if (inst->destinationCount != 1) raiseBackendErrorInCore(state);
      return opcode123Channels(params(state, inst), k, needed[0]);
    case CHANNEL_USE_BIT_COUNT: {
      // Word 1 counts leading channels, so 2 gives 0011. Capping at four also keeps the shift
      // defined.
      const std::uint32_t bits = params(state, inst)[1];
      return bits >= 4 ? ALL : (1u << bits) - 1;
    }
    case CHANNEL_USE_OPCODE_134: return k == 0 ? ALL : neededOf(state, inst, needed, 0);
    case CHANNEL_USE_HALF_SELECTOR:
      if (k > 2) raiseBackendErrorInCore(state);
      // Each source has its own mode word: follow the need, read the low pair, read the high pair,
      // or read everything.
      switch (params(state, inst)[k]) {
        case 0: return neededOf(state, inst, needed, 0);
        case 1: return 3;
        case 2: return 12;
        case 3: return ALL;
        default: raiseBackendErrorInCore(state);
      }
    case CHANNEL_USE_SWIZZLE:
      if (k != 0) raiseBackendErrorInCore(state);
      return getSwizzleSourceChannels(params(state, inst)[0], neededOf(state, inst, needed, 0));
    case CHANNEL_USE_SWIZZLED_VECTOR: {
      std::uint32_t lanes = multiRegisterLanes(state) ? getDestinationGroupLanes(state, inst, 0, 0, needed)
                                                      : neededOf(state, inst, needed, 0);
      p = params(state, inst);
      if (p[17] > 31) raiseBackendErrorInCore(state);
      lanes >>= p[17];
      const std::uint32_t m = getSwizzleSourceChannels(p[0], lanes);
      if (op <= HwOpcode::OPCODE_195_UNNAMED) return m;
      // For the later opcodes a selected lane is a channel pair, so lane mask 10 becomes 1100;
      // lanes beyond the second add nothing.
      return ((m & 1) ? 3u : 0u) | ((m & 2) ? 12u : 0u);
    }
    case CHANNEL_USE_PASS:
      // Opcodes 259 and 260 share the rule of 257 and 258, which admits only those two.
      if (op != HwOpcode::OPCODE_257_UNNAMED && op != HwOpcode::LOAD_MARKER) raiseBackendErrorInCore(state);
      return neededOf(state, inst, needed, 0);
    default: raiseBackendErrorInCore(state);
  }
}

// Gives the same masks as calling getSourceReadMask for each argument, but works out the shared
// vector steps once. The output array must have room for sourceCount entries, and nothing is
// written when there are no sources.
void getSourceReadMasks(BackendState* state, const HwInstruction* inst, std::uint32_t* masks) {
  const std::uint32_t count = inst->sourceCount;
  if (inst->opcode == HwOpcode::CALL || count == 0 ||
      getOpcodeDescriptor(state, inst->opcode).channelUse != CHANNEL_USE_VECTOR) {
    for (std::uint32_t k = 0; k < count; ++k) masks[k] = getSourceReadMask(state, inst, k);
    return;
  }
  // A vector operation names each source by a head slot and four register slots: the
  // destination lanes serve every slot, the source lanes every slot of one source.
  std::uint32_t needed[MAX_DESTINATIONS];
  computeNeededMasks(state, inst, needed);
  std::uint32_t destinationLanes[5];
  computeDestinationLanes(state, inst, needed, destinationLanes);
  std::uint32_t lanes[5];
  std::uint32_t sourceLanes = 0;
  const bool pairs = (getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_SOURCE_PAIRS) != 0;
  const std::uint32_t* p = nullptr;
  std::uint32_t head = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    // True for argument 0 as well, so the lanes and head are set before their first use.
    if (k % 5 == 0) {
      // Restored per source because getVectorSourceChannels shifts entry 0 in place. With a shift
      // of 1 and lanes 1100, the first source sees 0110, and without the copy the second would see
      // 0011.
      for (std::uint32_t i = 0; i < 5; ++i) lanes[i] = destinationLanes[i];
      sourceLanes = getVectorSourceChannels(state, inst, k / 5, lanes);
      if (!pairs) {
        p = params(state, inst);
        head = getSourceHeadChannels(state, p, k / 5, sourceLanes);
      }
    }
    masks[k] = pairs ? getSourceArgumentChannels(state, inst, k, sourceLanes, lanes)
                     : getSourceSlotChannels(state, inst, p, k, head, lanes);
  }
}

// Without per-channel predication there is a single predicate in slot 0, which counts as used
// whatever the result needs. With it, slot i guards lane i and is used when that lane is needed.
std::uint32_t isPredicateSlotUsed(BackendState* state, const HwInstruction* inst, std::uint32_t slot) {
  if (inst->opcode == HwOpcode::CALL) raiseBackendErrorInCore(state);
  std::uint32_t needed[MAX_DESTINATIONS];
  computeNeededMasks(state, inst, needed);
  if (!(inst->flags & INST_PREDICATE_PER_CHANNEL)) {
    if (slot != 0) raiseBackendErrorInCore(state);
    return 1;
  }
  if (slot >= 4) raiseBackendErrorInCore(state);
  const bool multi = multiRegisterLanes(state);
  if (inst->opcode == HwOpcode::VECTOR_TEST) {
    // In VECTOR_TEST a slot serves both destination i and lane i of the group from the fifth
    // destination on, so either one being needed is enough.
    if (slot < inst->destinationCount && inst->destinations[slot].registerType != REG_NO_CHANNELS &&
        needed[slot] != 0)
      return 1;
    if (inst->destinationCount <= 4) return 0;
    const std::uint32_t fifth = multi ? getDestinationGroupLanes(state, inst, 4, 0, needed) : needed[4];
    return (fifth >> slot) & 1;
  }
  if (!(getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_FORMAT)) raiseBackendErrorInCore(state);
  std::uint32_t lanes = multi ? getDestinationGroupLanes(state, inst, 0, 0, needed) : neededOf(state, inst, needed, 0);
  // The two groups share the predicate slots, so a lane needed in either keeps its slot in use.
  if (inst->opcode == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS)
    lanes |= multi ? getDestinationGroupLanes(state, inst, 0, 1, needed) : neededOf(state, inst, needed, 1);
  return (lanes >> slot) & 1;
}

// Gives the live channels that may still hold the destination's earlier value afterwards. A
// predicate can suppress the write, so then every live channel counts. Otherwise it is the live
// channels not written: live 1111 and written 0011 give 1100.
std::uint32_t getDestinationPassThroughChannels(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  if (i >= inst->destinationCount) raiseBackendErrorInCore(state);
  if (inst->predicateCount != 0) return inst->liveMasks[i];
  return inst->liveMasks[i] & ~inst->writeMasks[i] & 15u;
}

// Offers the group rule to other code with masks of the caller's choosing, indexed by destination
// number from the start of the list and not from first.
std::uint32_t getDestinationLanesOfGroup(BackendState* state, const HwInstruction* inst, std::uint32_t first,
                                         std::uint32_t group, const std::uint32_t* masks) {
  return getDestinationGroupLanes(state, inst, first, group, masks);
}

}  // namespace vorna

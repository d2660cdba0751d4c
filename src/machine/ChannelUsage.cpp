// Channel usage of vector instructions: the lane model that maps needed destination
// channels to the lanes and register channels each vector source reads.
#include "machine/ChannelUsage.h"

#include "machine/BackendError.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"

namespace vorna {

namespace {

constexpr std::uint32_t MAX_DESTINATIONS = 64;
constexpr std::uint32_t STATE_MULTI_REGISTER_LANES = 0x400000;
constexpr std::uint32_t STATE2_LOOSE_SECOND_DESTINATION = 0x40;

bool in(std::uint32_t op, std::uint32_t low, std::uint32_t high) { return op >= low && op <= high; }

bool multiRegisterLanes(const BackendState* state) { return (state->flags & STATE_MULTI_REGISTER_LANES) != 0; }

const std::uint32_t* params(BackendState* state, const HwInstruction* inst) {
  const std::uint32_t* p = paramWords(inst);
  if (p == nullptr) raiseBackendErrorInCore(state);
  return p;
}

void computeNeededMasks(BackendState* state, const HwInstruction* inst, std::uint32_t* needed) {
  if (inst->destinationCount > MAX_DESTINATIONS) raiseBackendErrorInCore(state);
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) needed[d] = inst->writeMasks[d] & inst->liveMasks[d];
}

std::uint32_t neededOf(BackendState* state, const HwInstruction* inst, const std::uint32_t* needed, std::uint32_t d) {
  if (d >= inst->destinationCount) raiseBackendErrorInCore(state);
  return needed[d];
}

// The lanes of one group of up to four destinations, read by the group's data format.
std::uint32_t getDestinationGroupLanes(BackendState* state, const HwInstruction* inst, std::uint32_t first,
                                       std::uint32_t group, const std::uint32_t* needed) {
  const std::uint32_t a = first + 4 * group;
  const std::uint32_t count = inst->destinationCount;
  if (a >= count) raiseBackendErrorInCore(state);
  const std::uint32_t rest = count - a;
  std::uint32_t lanes = 0;
  switch (inst->destinations[a].dataFormat) {
    case FORMAT_WORD:
      for (std::uint32_t j = 0; j < rest && j < 4; ++j)
        if (needed[a + j] != 0) lanes |= 1u << j;
      return lanes;
    case FORMAT_HALF:
      for (std::uint32_t j = 0; j < rest && j < 2; ++j) {
        if (needed[a + j] & 3) lanes |= 1u << (2 * j);
        if (needed[a + j] & 12) lanes |= 1u << (2 * j + 1);
      }
      return lanes;
    case FORMAT_PACKED:
      if (rest > 1 && ((needed[a] >> 3) & 1) != (needed[a + 1] & 1)) raiseBackendErrorInCore(state);
      return needed[a];
    default: raiseBackendErrorInCore(state);
  }
}

void computeDestinationLanes(BackendState* state, const HwInstruction* inst, const std::uint32_t* needed,
                             std::uint32_t* lanes) {
  for (std::uint32_t i = 0; i < 5; ++i) lanes[i] = 0;
  const std::uint32_t op = inst->opcode;
  const std::uint32_t count = inst->destinationCount;
  const HwOpcodeDescriptor& d = getOpcodeDescriptor(state, op);
  const bool multi = multiRegisterLanes(state);
  if (op == 185) {
    if (count != 2) raiseBackendErrorInCore(state);
    if (needed[1] != 0 && !(state->flags2 & STATE2_LOOSE_SECOND_DESTINATION)) raiseBackendErrorInCore(state);
    lanes[0] = needed[0];
  } else if (op == 150) {
    if (count != 1) raiseBackendErrorInCore(state);
    const std::uint32_t n = needed[0];
    switch (inst->destinations[0].dataFormat) {
      case FORMAT_WORD: lanes[0] = n != 0 ? 1 : 0; break;
      case FORMAT_HALF: lanes[0] = ((n & 3) ? 1u : 0u) | ((n & 12) ? 2u : 0u); break;
      default: raiseBackendErrorInCore(state);
    }
  } else if (d.flags0 & OPCODE_VECTOR_FORMAT) {
    if (op == 183) {
      for (std::uint32_t i = 0; i < 4 && i < count; ++i) lanes[i] = needed[i];
      if (count > 4) lanes[4] = multi ? getDestinationGroupLanes(state, inst, 4, 0, needed) : needed[4];
    } else {
      const std::uint32_t groups = op == 186 ? 2 : 1;
      for (std::uint32_t i = 0; i < groups; ++i)
        lanes[i] = multi ? getDestinationGroupLanes(state, inst, 0, i, needed) : neededOf(state, inst, needed, i);
    }
  } else if (multi && (d.flags0 & (1u << 27))) {
    lanes[0] = neededOf(state, inst, needed, 0);
    if (count >= 2 && ((needed[0] >> 3) & 1) != (needed[1] & 1)) raiseBackendErrorInCore(state);
  } else {
    if (count != 1) raiseBackendErrorInCore(state);
    lanes[0] = needed[0];
  }
}

std::uint32_t getMultiDestinationLanes(BackendState* state, const HwInstruction* inst, const std::uint32_t* lanes) {
  if (inst->opcode != 183) raiseBackendErrorInCore(state);
  const std::uint32_t form = params(state, inst)[22];
  if (form == 2) {
    std::uint32_t out = 0;
    for (std::uint32_t i = 0; i < 4; ++i)
      if (lanes[i] != 0) out |= 1u << i;
    return out;
  }
  if (lanes[0] == 0) return inst->destinationCount > 4 ? lanes[4] : 0;
  switch (form) {
    case 1: return 1;
    case 3: case 4: return 15;
    default: raiseBackendErrorInCore(state);
  }
}

std::uint32_t opcode186SourceLanes(BackendState* state, const std::uint32_t* p, std::uint32_t s,
                                   const std::uint32_t* lanes) {
  if (s > 3) raiseBackendErrorInCore(state);
  std::uint32_t l = 0;
  std::uint32_t t = 0;
  switch (p[34 + s]) {
    case 0:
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
  if (l == 0 || t > 18) return l;
  if (t == 3 || t == 5) return 7;
  if (t == 4 || t == 6) return 15;
  if (t >= 15) return 1;
  return l;
}

// The register channels of one argument slot, from the lanes its source supplies.
std::uint32_t getSourceArgumentChannels(BackendState* state, const HwInstruction* inst, std::uint32_t slot,
                                        std::uint32_t sourceLanes, const std::uint32_t* lanes) {
  const std::uint32_t* p = params(state, inst);
  if (getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_SOURCE_PAIRS) {
    const std::uint32_t m = getSwizzleSourceChannels(p[0], sourceLanes);
    if (slot == 0) return m;
    if (slot == 1) return multiRegisterLanes(state) ? (m >> 3) & 1 : 0;
    raiseBackendErrorInCore(state);
  }
  const std::uint32_t s = slot / 5;
  std::uint32_t m = getSwizzleSourceChannels(p[s], sourceLanes);
  if ((p[16 + s / 32] >> (s % 32)) & 1) {
    if (m & 12) raiseBackendErrorInCore(state);
    m <<= 2;
  }
  if (slot == 5 * s) return m;
  const std::uint32_t r = slot - 5 * s - 1;
  if (inst->opcode == 174 && s == 0) {
    if (m == 0) return 0;
    if ((m & (m - 1)) != 0) raiseBackendErrorInCore(state);
    return m == (1u << r) ? lanes[0] : 0;
  }
  return registerByteMaskOfChannels(state, m, r, p[12 + s]);
}

bool usesVectorLaneModel(std::uint32_t op) {
  return in(op, 150, 175) || in(op, 179, 186) || in(op, 188, 192) || in(op, 198, 206) || op == 254 || op == 261;
}

bool readsAllChannels(std::uint32_t op) {
  return op == 2 || op == 4 || op == 13 || op == 15 || in(op, 29, 34) || op == 36 || op == 38 || op == 40 ||
         op == 42 || op == 44 || op == 46 || op == 47 || op == 49 || op == 50 || in(op, 100, 105) || op == 110 ||
         op == 111 || in(op, 114, 117) || op == 127 || op == 128 || op == 131 || op == 135 || in(op, 140, 149) ||
         in(op, 176, 178) || in(op, 207, 223) || in(op, 237, 253) || op == 255 || op == 256 || in(op, 262, 274);
}

}  // namespace

std::uint32_t getSwizzleSourceChannels(std::uint32_t swizzle, std::uint32_t laneMask) {
  std::uint32_t out = 0;
  for (std::uint32_t i = 0; i < 4; ++i) {
    if (!((laneMask >> i) & 1)) continue;
    const std::uint32_t selector = (swizzle >> (3 * i)) & 7;
    if (selector < 4) out |= 1u << selector;
  }
  return out;
}

std::uint32_t registerByteMaskOfChannels(BackendState* state, std::uint32_t mask, std::uint32_t n,
                                         std::uint32_t format) {
  switch (format) {
    case FORMAT_WORD: return n < 4 && ((mask >> n) & 1) ? 0xF : 0;
    case FORMAT_HALF: {
      if (n >= 2) return 0;
      return (((mask >> (2 * n)) & 1) ? 0x3u : 0u) | (((mask >> (2 * n + 1)) & 1) ? 0xCu : 0u);
    }
    case FORMAT_PACKED:
      if (n == 0) return mask;
      return n == 1 ? (mask >> 3) & 1 : 0;
    case FORMAT_WHOLE:
      if (n != 0) raiseBackendErrorInCore(state);
      return mask;
    default: raiseBackendErrorInCore(state);
  }
}

std::uint32_t getVectorSourceChannels(BackendState* state, const HwInstruction* inst, std::uint32_t s,
                                      std::uint32_t* lanes) {
  const std::uint32_t* p = params(state, inst);
  const std::uint32_t op = inst->opcode;
  if (p[17] != 0) {
    if (op == 183 || p[17] > 31) raiseBackendErrorInCore(state);
    lanes[0] >>= p[17];
  }
  if (op == 186) return opcode186SourceLanes(state, p, s, lanes);
  std::uint32_t base = lanes[0];
  std::uint32_t rule = op;
  if (op == 183) {
    base = getMultiDestinationLanes(state, inst, lanes) | (inst->destinationCount > 4 ? lanes[4] : 0);
    rule = p[19];
  } else if (op == 184 || op == 185) {
    rule = p[19];
  }
  if (rule >= HW_OPCODE_COUNT) raiseBackendErrorInCore(state);
  auto whenUsed = [base](std::uint32_t mask) { return base != 0 ? mask : 0u; };
  if (in(rule, 150, 164) || in(rule, 171, 173) || rule == 175 || in(rule, 187, 189) || rule == 191 ||
      in(rule, 194, 200) || rule == 202 || in(rule, 207, 210) || in(rule, 215, 221) || rule == 254 || rule == 261)
    return base;
  if (rule == 165 || rule == 168 || rule == 170) return whenUsed(15);
  if (rule == 166) return whenUsed(3);
  if (rule == 167 || rule == 169) return whenUsed(7);
  if (rule == 174) return s == 0 ? 1 : base;
  if (in(rule, 179, 182)) return whenUsed(8);
  if (rule == 190 || rule == 192 || rule == 201) {
    const std::uint32_t m = getSwizzleSourceChannels(p[46], base);
    if (s == 0) return m & 3;
    if (s == 1) return m >> 2;
    raiseBackendErrorInCore(state);
  }
  if (rule == 203 || rule == 204) return ((base & 3) ? 1u : 0u) | ((base & 12) ? 2u : 0u);
  if (rule == 205 || rule == 206) {
    // Selector 0 feeds lanes 0-1 and selector 1 lanes 2-3; a constant selector reads nothing.
    std::uint32_t m = 0;
    const std::uint32_t first = p[46] & 7, second = (p[46] >> 3) & 7;
    if ((base & 3) && first < 4) m |= 1u << first;
    if ((base & 12) && second < 4) m |= 1u << second;
    if (s == 0) return m & 3;
    if (s == 1) return m >> 2;
    raiseBackendErrorInCore(state);
  }
  raiseBackendErrorInCore(state);
}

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

void getSourceReadChannels(BackendState* state, const HwInstruction* inst, std::uint32_t k,
                           std::uint32_t* laneMaskOut, std::uint32_t* channelMaskOut) {
  std::uint32_t needed[MAX_DESTINATIONS];
  computeNeededMasks(state, inst, needed);
  getSourceReadChannelsForMask(state, inst, 5 * k, needed, laneMaskOut, channelMaskOut);
}

std::uint32_t getSourceReadMask(BackendState* state, const HwInstruction* inst, std::uint32_t argumentIndex) {
  const std::uint32_t op = inst->opcode;
  if (argumentIndex >= inst->sourceCount) raiseBackendErrorInCore(state);
  if (readsAllChannels(op)) return 15;
  std::uint32_t needed[MAX_DESTINATIONS];
  computeNeededMasks(state, inst, needed);
  if (usesVectorLaneModel(op)) {
    std::uint32_t lanes[5];
    computeDestinationLanes(state, inst, needed, lanes);
    const std::uint32_t sourceLanes = getVectorSourceChannels(state, inst, argumentIndex / 5, lanes);
    return getSourceArgumentChannels(state, inst, argumentIndex, sourceLanes, lanes);
  }
  if (op == 187) {
    if (argumentIndex != 0) raiseBackendErrorInCore(state);
    return getSwizzleSourceChannels(params(state, inst)[0], neededOf(state, inst, needed, 0));
  }
  if (in(op, 194, 197)) {
    std::uint32_t lanes = multiRegisterLanes(state) ? getDestinationGroupLanes(state, inst, 0, 0, needed)
                                                    : neededOf(state, inst, needed, 0);
    const std::uint32_t* p = params(state, inst);
    if (p[17] > 31) raiseBackendErrorInCore(state);
    lanes >>= p[17];
    const std::uint32_t m = getSwizzleSourceChannels(p[0], lanes);
    if (op <= 195) return m;
    return ((m & 1) ? 3u : 0u) | ((m & 2) ? 12u : 0u);
  }
  // The channel rules of the scalar opcodes belong to the channel-usage layer proper.
  raiseBackendErrorInCore(state);
}

}  // namespace vorna

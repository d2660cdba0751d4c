// The channel-by-channel view of pack instructions.
#include "machineopt/vector/PackChannels.h"

#include "machine/BackendError.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"

namespace vorna {

// Edits pack instructions by treating each written channel as an operand plus one component of it.
// Reading takes a pack apart channel by channel, and filling puts such values back into the two
// source slots, which alternate over the written channels in ascending order. Values are gathered
// and compared before any operand is touched, so a refused fill leaves the pack as it was.
void rebuildInstruction(BackendState* state, HwInstruction* inst, std::uint32_t opcode,
                        std::initializer_list<std::uint32_t> words, std::initializer_list<HwArgument> sources) {
  setOpcode(state, inst, opcode);
  setParamWords(inst, words);
  std::uint32_t s = 0;
  for (const HwArgument& source : sources) setSourceArgument(state, inst, s++, &source);
}

void removePreservedSource(BackendState* state, HwInstruction* inst) {
  if (preservedSourceOf(inst) != nullptr) setPreservedSource(state, inst, 0, nullptr);
}

void replacePreservedSource(BackendState* state, HwInstruction* inst, const HwArgument* argument) {
  if (argument == nullptr) {
    removePreservedSource(state, inst);
    return;
  }
  // Copied first, so that the argument may be the very operand being replaced.
  const HwArgument copy = *argument;
  setPreservedSource(state, inst, 0, &copy);
}

ChannelValue packChannelValue(BackendState* state, const HwInstruction* pack, std::uint32_t k) {
  const std::uint32_t written = pack->writeMasks[0];
  if ((written >> k & 1u) == 0) return {};
  // With write mask 1011, channel 3 has two written channels below it, so it reads slot 0.
  const std::uint32_t slot = channelCount(written & ((1u << k) - 1)) & 1u;
  return {pack->sources[slot], getPairedOperandWord(state, pack, slot), true};
}

bool fillPackSlots(BackendState* state, HwInstruction* pack, std::uint32_t mask, const ChannelValue* values) {
  ChannelValue slots[2];
  std::uint32_t slot = 0;
  for (std::uint32_t k = 0; k < 4; ++k) {
    if ((mask >> k & 1u) == 0) continue;
    if (values[k].present) {
      if (!slots[slot].present)
        slots[slot] = values[k];
      else if (!isSameArgument(&slots[slot].argument, &values[k].argument) ||
               slots[slot].component != values[k].component)
        return false;
    }
    // The slot advances even for an absent value, keeping later channels aligned.
    slot ^= 1u;
  }
  // One written channel uses slot 0 alone; two or more use both.
  const std::uint32_t used = channelCount(mask) < 2 ? channelCount(mask) : 2;
  for (std::uint32_t s = 0; s < used; ++s)
    if (!slots[s].present) raiseBackendErrorInCore(state);
  for (std::uint32_t s = 0; s < 2; ++s) {
    if (slots[s].present) {
      setSourceArgument(state, pack, s, &slots[s].argument);
      setPairedOperandWord(state, pack, s, slots[s].component);
    } else if (s >= used) {
      setSourceRegister(state, pack, s, REG_IMMEDIATE, 0, pack->sources[0].dataFormat);
      setPairedOperandWord(state, pack, s, 0);
    }
  }
  return true;
}

}  // namespace vorna

// Forwarding single-channel packs, channel-3 broadcasts and complements into their
// readers, and the block pre-pass that offers every pack of a block to them.
#include "machineopt/vector/PackForwarding.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/Swizzle.h"
#include "machineopt/blend/BlendForms.h"
#include "machineopt/simplify/OpcodeRules.h"
#include "machineopt/simplify/OptimiserHelpers.h"
#include "machineopt/simplify/VectorMoveFolding.h"
#include "machineopt/vector/PackChannels.h"

namespace vorna {

namespace {

// Channel 3 of a format-2 temporary is its component 0 on cores that keep it first.
constexpr std::uint32_t STATE_PACKED_ALPHA_FIRST = 1u << 8;
// The swizzle field selecting channel k in all four selectors is k times this.
constexpr std::uint32_t SWIZZLE_SPLAT = 0x249;

// The source format of a pack opcode: 0 for 71 and 75, 1 for 70 and 91, 2 for 74, 3 for 63.
std::uint32_t packKind(BackendState* state, std::uint32_t opcode) {
  switch (opcode) {
    case HwOpcode::OPCODE_71_UNNAMED:
    case HwOpcode::OPCODE_75_UNNAMED: return FORMAT_WORD;
    case HwOpcode::OPCODE_70_UNNAMED:
    case HwOpcode::OPCODE_91_UNNAMED: return FORMAT_HALF;
    case HwOpcode::PACKED_CHANNEL_MOVE: return FORMAT_PACKED;
    case HwOpcode::CHANNEL_MOVE: return FORMAT_WHOLE;
    default: raiseBackendErrorInCore(state);
  }
}

bool isSingleChannel(std::uint32_t mask) { return mask != 0 && (mask & (mask - 1)) == 0; }

bool inSet(const std::uint32_t* slots, std::uint32_t count, std::uint32_t i) {
  for (std::uint32_t k = 0; k < count; ++k)
    if (slots[k] == i) return true;
  return false;
}

bool isHardwareConstant(const HwArgument& argument, std::uint32_t number) {
  return argument.registerType == REG_HARDWARE_CONSTANT && argument.registerNumber == number;
}

void unlinkAndFree(BackendState* state, HwInstruction* inst) {
  removeInstruction(state, inst->block, inst);
  freeInstruction(state, inst);
}

// The value of a removed conversion's kept channels stays in its destination as moves.
void removeConversion(BackendState* state, HwInstruction* inst) {
  expandPreservedSourcesBeforeInstruction(state, inst);
  unlinkAndFree(state, inst);
}

struct PackForwardingRecord {
  HwArgument value;          // the pack's source 0, X
  std::uint32_t channel;     // c, the channel the pack writes
  std::uint32_t component;   // k, the channel of X it takes
  std::uint32_t kind;        // the pack's source format
  std::uint32_t destinationFormat;
  InstructionWorklist* worklist;
};

// A single-channel operation (16-19) reading a forwarded format-2 channel reads it where
// the pack took it from. The operation writes the channel it reads, so a channel that
// moves goes back to its place through a pack after it.
std::uint32_t rewriteSingleChannelOperation(BackendState* state, HwInstruction* user, const std::uint32_t* slots,
                                            std::uint32_t count, const PackForwardingRecord& f, std::uint32_t test) {
  if (!inSet(slots, count, 0) || getSourceComponent(state, user, 0) != f.channel) raiseBackendErrorInCore(state);
  if (f.kind < FORMAT_PACKED) return 0;
  if (f.destinationFormat != FORMAT_PACKED || user->sources[0].dataFormat != FORMAT_PACKED)
    raiseBackendErrorInCore(state);
  if (test != 0) return 1;
  if (f.channel != f.component) {
    const std::uint32_t t = newTemporary(state);
    HwInstruction* pack = createInstruction(state);
    setOpcode(state, pack, HwOpcode::PACKED_CHANNEL_MOVE);
    copyPredicate(state, pack, user);
    transferDestinationArgument(state, pack, 0, user, 0);
    if (preservedSourceOf(user) != nullptr) movePreservedSource(state, pack, 0, user, 0);
    pack->writeMasks[0] = 1u << f.channel;
    pack->liveMasks[0] = user->liveMasks[0];
    setSourceRegister(state, pack, 0, REG_TEMPORARY, t, FORMAT_PACKED);
    setPairedOperandWord(state, pack, 0, f.component);
    setSourceRegister(state, pack, 1, REG_IMMEDIATE, 0, FORMAT_PACKED);
    setPairedOperandWord(state, pack, 1, 0);
    insertInstructionAfter(state, user->block, pack, user);
    setDestinationRegister(state, user, 0, REG_TEMPORARY, t, FORMAT_PACKED);
    user->writeMasks[0] = 1u << f.component;
    user->liveMasks[0] = 1u << f.component;
  }
  setSourceComponent(state, user, 0, f.component);
  return 1;
}

// A vector compare of a converted channel against zero compares the unconverted value
// itself: the test wraps the single-channel compare instead.
std::uint32_t rewriteTestOfConversion(BackendState* state, HwInstruction* user, const std::uint32_t* slots,
                                      std::uint32_t count, std::uint32_t test) {
  std::uint32_t* w = paramWords(user);
  if (user->destinationCount != 1) return 0;
  for (std::uint32_t i = 0; i < 2 && i < user->sourceCount; ++i)
    if (!inSet(slots, count, i) && !isImmediateValue(user->sources[i], 0)) return 0;
  const bool add = w[0] == HwOpcode::FLOAT_ADD;
  if (!add && w[0] != HwOpcode::FLOAT_SUBTRACT) {
    if (test != 0) return 0;
    raiseBackendErrorInCore(state);
  }
  if (test != 0) return 1;
  w[0] = add ? HwOpcode::ADD : HwOpcode::SUBTRACT;
  w[4] = 0;
  for (std::uint32_t i = 0; i < 2 && i < user->sourceCount; ++i)
    if (!inSet(slots, count, i)) setSourceRegister(state, user, i, REG_IMMEDIATE, 0, FORMAT_WORD);
  simplifyPredicateTest(state, user);
  return 1;
}

// Whether (test) and how (apply) a reader of a single-channel pack reads the pack's
// source instead.
std::uint32_t rewriteUseOfForwardedPack(BackendState* state, HwInstruction* user, const std::uint32_t* slots,
                                        std::uint32_t count, void* context, std::uint32_t test) {
  const auto& f = *static_cast<const PackForwardingRecord*>(context);
  const bool sameFormat = f.kind >= FORMAT_PACKED;
  if (test != 0) {
    for (std::uint32_t k = 0; k < count; ++k)
      if (!isSourceOperandAllowed(state, user, slots[k], f.value.registerType, f.value.indexType)) return 0;
  } else {
    for (std::uint32_t k = 0; k < count; ++k) setSourceArgument(state, user, slots[k], &f.value);
  }
  std::uint32_t* w = paramWords(user);
  switch (user->opcode) {
    case HwOpcode::CHANNEL_MOVE:
    case HwOpcode::PACKED_CHANNEL_MOVE:
    case HwOpcode::HALF_SELECT:
    case HwOpcode::UNPACK_BYTE:
    case HwOpcode::OPCODE_84_UNNAMED:
    case HwOpcode::UNPACK_ZERO_KEEPING: {
      if (sameFormat) {
        if (test == 0)
          for (std::uint32_t k = 0; k < count; ++k) setPairedOperandWord(state, user, slots[k], f.component);
        return 1;
      }
      // The unpacking conversions would become moves or half unpacks of a value whose
      // channels they do not select; they keep the pack.
      if (user->opcode == HwOpcode::OPCODE_84_UNNAMED || user->opcode == HwOpcode::UNPACK_ZERO_KEEPING) return 0;
      for (std::uint32_t i = 0; i < user->sourceCount; ++i)
        if (!inSet(slots, count, i) && getSourceReadMask(state, user, i) != 0) return 0;
      if (test != 0) return 1;
      const bool word = f.kind == FORMAT_WORD;
      std::uint32_t opcode = 0, flag = 0;
      switch (user->opcode) {
        case HwOpcode::CHANNEL_MOVE:
          opcode = word ? HwOpcode::OPCODE_71_UNNAMED : HwOpcode::OPCODE_70_UNNAMED;
          flag = 1;
          break;
        case HwOpcode::PACKED_CHANNEL_MOVE:
          opcode = word ? HwOpcode::OPCODE_75_UNNAMED : HwOpcode::OPCODE_91_UNNAMED;
          flag = 1;
          break;
        default: opcode = word ? HwOpcode::PACK_WITH_ZERO : HwOpcode::HALF_PACK; break;
      }
      changeOpcodeKeepingParams(state, user, opcode);
      setPairedOperandWord(state, user, 0, f.component);
      setPairedOperandWord(state, user, 1, f.component);
      paramWords(user)[2] = flag;
      if (f.worklist != nullptr) queueInstructionOnce(state, f.worklist, user);
      return 1;
    }
    case HwOpcode::RECIPROCAL:
    case HwOpcode::RECIPROCAL_SQUARE_ROOT:
    case HwOpcode::LOG2:
    case HwOpcode::EXP2:
      return rewriteSingleChannelOperation(state, user, slots, count, f, test);
    case HwOpcode::TEST: {
      if (!sameFormat) return rewriteTestOfConversion(state, user, slots, count, test);
      // The test reads one channel (word 4) of both sources.
      if (w[4] != f.channel) return 0;
      if (f.channel != f.component) {
        if (user->destinationCount != 1) return 0;
        for (std::uint32_t i = 0; i < 2 && i < user->sourceCount; ++i)
          if (!inSet(slots, count, i) && !isByteReplicatedImmediate(&user->sources[i])) return 0;
      }
      if (test == 0) w[4] = f.component;
      return 1;
    }
    case HwOpcode::MASKED_MOVE:
    case HwOpcode::TWO_SOURCE_BLEND:
    case HwOpcode::THREE_SOURCE_BLEND:
    case HwOpcode::THREE_SOURCE_PRODUCT:
    case HwOpcode::OPCODE_123_UNNAMED: {
      if (sameFormat) {
        // A blend reads the channel in place: X must hold it in that channel.
        const bool alphaOfConstant = f.destinationFormat == FORMAT_PACKED &&
                                     f.value.registerType != REG_TEMPORARY && f.channel == 3 && f.component == 0;
        return f.channel == f.component || alphaOfConstant ? 1 : 0;
      }
      const bool zero = isHardwareConstant(f.value, HARDWARE_CONSTANT_ZERO);
      const bool one = f.kind == FORMAT_WORD ? isHardwareConstant(f.value, HARDWARE_CONSTANT_ONE)
                                             : isHardwareConstant(f.value, HARDWARE_CONSTANT_HALF_ONES);
      if (!zero && !one) return 0;
      if (test == 0)
        for (std::uint32_t k = 0; k < count; ++k)
          setSourceRegister(state, user, slots[k], REG_IMMEDIATE, zero ? 0 : ALL_ONES, FORMAT_WHOLE);
      return 1;
    }
    case HwOpcode::PACKED_COMBINE:
      // Channel 3 comes from channel 0 of source 1: forwarded only from that same channel,
      // and only as a value of the assembly's format.
      if (f.destinationFormat != FORMAT_PACKED) raiseBackendErrorInCore(state);
      if (inSet(slots, count, 0) || !sameFormat) return 0;
      return f.component == f.channel ? 1 : 0;
    case HwOpcode::OPCODE_194_UNNAMED:
      if (f.kind != FORMAT_WHOLE || count != 1 || slots[0] != 0) return 0;
      if (test == 0) w[0] = f.component * SWIZZLE_SPLAT;
      return 1;
    default: return 0;
  }
}

// Whether (test) and how (apply) a reader of a channel-3 broadcast takes channel 3 of the
// broadcast value (the record argument) as its blend factor.
std::uint32_t rewriteUseForChannel3(BackendState* state, HwInstruction* user, const std::uint32_t* slots,
                                    std::uint32_t count, void* context, std::uint32_t test) {
  const auto* value = static_cast<const HwArgument*>(context);
  bool first = false, second = false, third = false;
  for (std::uint32_t k = 0; k < count; ++k) {
    if (slots[k] == 0) first = true;
    else if (slots[k] == 1) second = true;
    else if (slots[k] == 2) third = true;
    else return 0;
  }
  std::uint32_t* w = paramWords(user);
  if (user->opcode == HwOpcode::MASKED_MOVE) {
    // Both operands reading the broadcast would read the value itself in source 0.
    if (first && second) return 0;
    if (first && w[4] == BLEND_ADD && w[5] == BLEND_ADD && w[0] == BLEND_SOURCE1) {
      if (w[1] != 0 || w[3] != 0) return 0;
      if (w[2] != 0 && (user->liveMasks[0] & ~user->writeMasks[0]) != 0) return 0;
      if (test != 0) return 1;
      setSourceArgument(state, user, 0, value);
      swapSourceArguments(state, user, 0, user, 1);
      if (w[2] == 0) {
        w[0] = BLEND_SOURCE1_ALPHA;
        return 1;
      }
      setOpcode(state, user, HwOpcode::TWO_SOURCE_BLEND);
      setParamWords(user, {9, 0, 0, 0, 1, BLEND_ADD, 9, 0, 0, 0, BLEND_ADD, 1});
      user->writeMasks[0] = 15;
      return 1;
    }
    if (first) {
      if (w[0] != 0 || w[2] != 0) return 0;
      if (test == 0) {
        setSourceArgument(state, user, 0, value);
        if (w[1] == BLEND_SOURCE0) w[1] = BLEND_SOURCE0_ALPHA;
      }
      return 1;
    }
    if (w[1] != 0 || w[3] != 0) return 0;
    if (test == 0) {
      setSourceArgument(state, user, 1, value);
      if (w[0] == BLEND_SOURCE1) w[0] = BLEND_SOURCE1_ALPHA;
    }
    return 1;
  }
  if (user->opcode == HwOpcode::OPCODE_123_UNNAMED) {
    // Selectors 4 + k name the channels of source k, 7 + k its channel 3.
    if ((first && w[0] != 4 && w[0] != 7) || (second && w[1] != 5 && w[1] != 8) || (third && w[2] != 6 && w[2] != 9))
      return 0;
    if (test != 0) return 1;
    for (std::uint32_t k = 0; k < count; ++k) setSourceArgument(state, user, slots[k], value);
    if (first) w[0] = 7;
    if (second) {
      if (w[0] == 5 || w[0] == 8) w[0] = 8;
      w[1] = 8;
    }
    if (third) w[2] = 9;
    return 1;
  }
  if (user->opcode == HwOpcode::THREE_SOURCE_BLEND) {
    if (!first || second || third) return 0;
    if (test == 0) {
      setSourceArgument(state, user, 0, value);
      for (std::uint32_t k = 0; k < 2; ++k)
        if (w[k] == 4) w[k] = 7;
    }
    return 1;
  }
  return 0;
}

// Whether (test) and how (apply) a reader of a complement 1 - x takes x with a complement
// flag.
std::uint32_t rewriteUseOfComplement(BackendState* state, HwInstruction* user, const std::uint32_t* slots,
                                     std::uint32_t count, void* context, std::uint32_t test) {
  const auto* x = static_cast<const HwArgument*>(context);
  if (user->opcode == HwOpcode::OPCODE_123_UNNAMED) {
    // Each source reading 1 - x reads x complemented; one complemented already would need
    // the flag cleared, not set, and stays.
    std::uint32_t* w = paramWords(user);
    for (std::uint32_t k = 0; k < count; ++k)
      if (slots[k] > 2 || w[4 + slots[k]] != 0 || w[7 + slots[k]] != 0) return 0;
    if (test != 0) return 1;
    for (std::uint32_t k = 0; k < count; ++k) {
      setSourceArgument(state, user, slots[k], x);
      w[4 + slots[k]] = 1;
      w[7 + slots[k]] = 1;
    }
    return 1;
  }
  std::uint32_t selector = 0;
  if (user->opcode != HwOpcode::MASKED_MOVE || !matchOpcode119ConstantForm(user, &selector) || count != 1) return 0;
  // A complement of a channel-3 factor is not a factor of source 0.
  if (slots[0] == 0 && selector == 1) return 0;
  if (test != 0) return 1;
  if (slots[0] == 0) swapSourceArguments(state, user, 0, user, 1);
  setSourceArgument(state, user, 1, x);
  paramWords(user)[2] = 1;
  return 1;
}

// A vector conversion whose readers read its source through its swizzle instead.
struct SwizzledVector {
  HwArgument value;  // the conversion's source 0
  std::uint32_t swizzle;
  std::uint32_t sourceFormat;
  std::uint32_t negate;
  std::uint32_t absolute;
  std::uint32_t copies;  // set when a reader became a vector move
};

// The vector operation of a single-channel one.
std::uint32_t vectorFormOf(std::uint32_t opcode) {
  switch (opcode) {
    case HwOpcode::RECIPROCAL: return HwOpcode::VECTOR_RECIPROCAL;
    case HwOpcode::RECIPROCAL_SQUARE_ROOT: return HwOpcode::VECTOR_RECIPROCAL_SQUARE_ROOT;
    case HwOpcode::LOG2: return HwOpcode::VECTOR_LOG2;
    case HwOpcode::EXP2: return HwOpcode::VECTOR_EXP2;
    default: return 0;
  }
}

// A reader's own modifiers applied on top of the conversion's: an absolute value hides
// the inner sign, a negation flips it.
void combineWithVectorModifiers(std::uint32_t* words, const SwizzledVector& v) {
  if (words[5] == 0) {
    words[4] ^= v.negate;
    words[5] = v.absolute;
  }
}

// Whether (test) and how (apply) a reader of a swizzled vector conversion reads the
// conversion's source itself: a pack becomes the conversion of the channels it picks, a
// single-channel operation or a vector operation reads the source through the swizzle.
std::uint32_t rewriteUseOfSwizzledVector(BackendState* state, HwInstruction* user, const std::uint32_t* slots,
                                         std::uint32_t count, void* context, std::uint32_t test) {
  auto& v = *static_cast<SwizzledVector*>(context);
  if (user->opcode == HwOpcode::CHANNEL_MOVE || user->opcode == HwOpcode::PACKED_CHANNEL_MOVE) {
    for (std::uint32_t s = 0; s < 2; ++s)
      if (!inSet(slots, count, s) && getSourceReadMask(state, user, s) != 0) return 0;
    if (test != 0) return 1;
    Swizzle swizzle = SWIZZLE_XYZW;
    std::uint32_t slot = 0;
    for (std::uint32_t c = 0; c < 4; ++c) {
      if ((user->writeMasks[0] >> c & 1u) == 0) continue;
      const std::uint32_t picked = swizzleSelector(v.swizzle, getPairedOperandWord(state, user, slot) & 3u);
      swizzle = (swizzle & ~(7u << (3 * c))) | picked << (3 * c);
      slot ^= 1u;
    }
    setOpcode(state, user,
              user->opcode == HwOpcode::CHANNEL_MOVE ? HwOpcode::OPCODE_188_UNNAMED : HwOpcode::OPCODE_191_UNNAMED);
    for (std::uint32_t s = 1; s < user->sourceCount; ++s) resetSourceArgument(state, user, s);
    setSourceArgument(state, user, 0, &v.value);
    std::uint32_t* w = paramWords(user);
    w[0] = swizzle;
    w[4] = v.negate;
    w[5] = v.absolute;
    w[12] = v.sourceFormat;
    w[45] = 1;
    return 1;
  }
  const std::uint32_t vectorForm = vectorFormOf(user->opcode);
  if (vectorForm != 0) {
    if (!inSet(slots, count, 0)) raiseBackendErrorInCore(state);
    if (test != 0) return 1;
    const SourceModifiers own = *getSourceModifiers(state, user, 0);
    const std::uint32_t component = getSourceComponent(state, user, 0);
    setOpcode(state, user, vectorForm);
    user->flags &= ~INST_FLAG7;
    setSourceArgument(state, user, 0, &v.value);
    std::uint32_t* w = paramWords(user);
    w[0] = composeSwizzles(v.swizzle, replicateSwizzle(component & 3u));
    w[12] = v.sourceFormat;
    w[4] = own.negate;
    w[5] = own.absolute;
    combineWithVectorModifiers(w, v);
    return 1;
  }
  if (user->opcode == HwOpcode::OPCODE_198_UNNAMED) {
    if (!inSet(slots, count, 0)) raiseBackendErrorInCore(state);
    std::uint32_t* w = paramWords(user);
    if (w[4] != 0 || w[5] != 0) return 0;
    if (test != 0) return 1;
    changeOpcodeKeepingParams(state, user, HwOpcode::VECTOR_MOVE);
    setSourceArgument(state, user, 0, &v.value);
    w = paramWords(user);
    w[0] = composeSwizzles(v.swizzle, w[0]);
    w[12] = v.sourceFormat;
    w[45] = 0;
    combineWithVectorModifiers(w, v);
    v.copies = 1;
    return 1;
  }
  return 0;
}

// Rule 1: a plain swizzled conversion of a temporary is read through its swizzle.
std::uint32_t forwardSwizzledVector(BackendState* state, HwInstruction* inst, std::uint32_t* needsCopyPropagation) {
  const std::uint32_t* w = paramWords(inst);
  const HwArgument& destination = inst->destinations[0];
  if (w[45] == 0 || inst->sources[0].registerType != REG_TEMPORARY || inst->sources[0].isIndexed() ||
      !isUnpredicated(inst) || destination.registerType != REG_TEMPORARY || destination.isIndexed())
    return 0;
  SwizzledVector v{inst->sources[0], w[0], w[12], w[4], w[5], 0};
  if (!rewriteUsersOfValueChecked(state, destination.registerNumber, inst->writeMasks[0], inst,
                                  &rewriteUseOfSwizzledVector, &v, 0))
    return 0;
  if (v.copies != 0) *needsCopyPropagation = 1;
  removeConversion(state, inst);
  return 1;
}

std::uint32_t forwardPack(BackendState* state, HwInstruction* pack, InstructionWorklist* worklist) {
  const HwArgument& destination = pack->destinations[0];
  if (destination.registerType != REG_TEMPORARY || destination.isIndexed()) return 0;
  PackForwardingRecord f{pack->sources[0],   lowestChannel(pack->writeMasks[0]),
                         getPairedOperandWord(state, pack, 0), packKind(state, pack->opcode),
                         destination.dataFormat, worklist};
  if (!rewriteUsersOfValueChecked(state, destination.registerNumber, 1u << f.channel, pack,
                                  &rewriteUseOfForwardedPack, &f, 0))
    return 0;
  removeConversion(state, pack);
  return 1;
}

bool isPlainPack(const HwInstruction* pack) {
  return isSingleChannel(pack->writeMasks[0]) && isUnpredicated(pack) &&
         pack->destinations[0].registerType != REG_BLOCK_LOCAL && pack->sources[0].registerType != REG_BLOCK_LOCAL;
}

// Rule 2: a complement 1 - x of an unpredicated subtraction from ones.
std::uint32_t forwardComplement(BackendState* state, HwInstruction* inst) {
  const std::uint32_t* w = paramWords(inst);
  const HwArgument& destination = inst->destinations[0];
  if (!isUnpredicated(inst) || w[0] != 0 || w[1] != 0 || w[2] == 0 || w[3] == 0 || w[4] != BLEND_SUBTRACT ||
      w[5] != BLEND_SUBTRACT || !isImmediateValue(inst->sources[0], ALL_ONES) ||
      inst->sources[0].dataFormat != FORMAT_WHOLE || destination.registerType != REG_TEMPORARY)
    return 0;
  if (inst->sources[1].dataFormat == FORMAT_PACKED && destination.dataFormat != FORMAT_PACKED) return 0;
  HwArgument x = inst->sources[1];
  if (!rewriteUsersOfValueChecked(state, destination.registerNumber, inst->writeMasks[0], inst,
                                  &rewriteUseOfComplement, &x, 0))
    return 0;
  removeConversion(state, inst);
  return 1;
}

// Rule 4: a single-channel pack of a blend's own channel is written by the blend itself.
std::uint32_t foldPackIntoDefinition(BackendState* state, HwInstruction* pack) {
  const std::uint32_t c = lowestChannel(pack->writeMasks[0]);
  if (getPairedOperandWord(state, pack, 0) != c || preservedSourceOf(pack) == nullptr ||
      pack->destinations[0].registerType != REG_TEMPORARY ||
      pack->sources[0].registerType != REG_TEMPORARY || pack->sources[0].isIndexed() || !isUnpredicated(pack))
    return 0;
  std::uint32_t j = 0;
  HwInstruction* definition = getSourceDefinition(state, pack, 0, &j);
  // Only channel-wise operations write channel c from their operands' channel c.
  if (definition == nullptr || definition->block != pack->block || !isUnpredicated(definition) ||
      compareInstructionOrder(definition, pack) >= 0 || definition->destinationCount != 1 ||
      (getOpcodeDescriptor(state, definition->opcode).flags0 & OPCODE_FLAG3) == 0 ||
      definition->destinations[0].dataFormat != pack->destinations[0].dataFormat ||
      isSoleUseBySource(state, pack, 0, &definition->destinations[j]) == 0)
    return 0;
  const HwArgument& kept = *preservedSourceOf(pack);
  if (kept.registerType != REG_HARDWARE_CONSTANT && kept.registerType != REG_IMMEDIATE) {
    if (kept.registerType != REG_TEMPORARY) return 0;
    std::uint32_t index = 0;
    const HwInstruction* keptDefinition =
        findDefiningInstruction(state, REG_TEMPORARY, kept.registerNumber, &index);
    if (keptDefinition != nullptr && keptDefinition->block == pack->block &&
        compareInstructionOrder(keptDefinition, definition) > 0)
      return 0;
  }
  const std::uint32_t live = pack->liveMasks[0];
  const std::uint32_t write = pack->writeMasks[0];
  replacePreservedSource(state, definition, &kept);
  transferDestinationArgument(state, definition, 0, pack, 0);
  definition->writeMasks[0] = write;
  definition->liveMasks[0] = live;
  unlinkAndFree(state, pack);
  return 1;
}

// Rule 6: a format-2 broadcast of one channel read only as a blend factor becomes a
// channel-3 value.
std::uint32_t narrowBroadcastToChannel3(BackendState* state, HwInstruction* pack) {
  const std::uint32_t covered = pack->writeMasks[0] | pack->liveMasks[0];
  const HwArgument& destination = pack->destinations[0];
  if ((covered & CHANNEL_3) == 0 || (covered & 7u) == 0 || !isUnpredicated(pack) ||
      destination.registerType != REG_TEMPORARY || pack->writeMasks[0] == CHANNEL_3 ||
      !hasSymmetricSources(state, pack) || pack->sources[0].indexWord0 != pack->sources[1].indexWord0)
    return 0;
  const std::uint32_t t = newTemporary(state);
  HwArgument value;
  makeRegisterArgument(state, REG_TEMPORARY, t, FORMAT_PACKED, &value);
  if (!rewriteUsersOfValueChecked(state, destination.registerNumber, pack->writeMasks[0], pack,
                                  &rewriteUseForChannel3, &value, 0))
    return 0;
  expandPreservedSourcesBeforeInstruction(state, pack);
  removePreservedSource(state, pack);
  setDestinationRegister(state, pack, 0, REG_TEMPORARY, t, FORMAT_PACKED);
  pack->writeMasks[0] = CHANNEL_3;
  pack->liveMasks[0] = CHANNEL_3;
  setSourceRegister(state, pack, 1, REG_IMMEDIATE, 0, FORMAT_PACKED);
  return 1;
}

}  // namespace

std::uint32_t forwardSingleChannelPack(BackendState* state, HwInstruction* pack) {
  return forwardPack(state, pack, nullptr);
}

std::uint32_t forwardSingleChannelPackStep(BackendState* state, HwInstruction* pack, InstructionWorklist* worklist) {
  if (pack->block == nullptr || !isPackOpcode(pack->opcode) || !isPlainPack(pack)) return 0;
  return forwardPack(state, pack, worklist);
}

std::uint32_t removeChannel3Broadcast(BackendState* state, HwInstruction* pack) {
  const HwArgument& source = pack->sources[0];
  const std::uint32_t component = getPairedOperandWord(state, pack, 0);
  if (pack->opcode == HwOpcode::CHANNEL_MOVE) {
    if (component != 3) return 0;
  } else if (pack->opcode == HwOpcode::PACKED_CHANNEL_MOVE) {
    if (source.registerType == REG_BLOCK_LOCAL) return 0;
    const std::uint32_t alpha =
        source.registerType != REG_TEMPORARY || (state->flags & STATE_PACKED_ALPHA_FIRST) != 0 ? 0u : 3u;
    if (component != alpha) return 0;
  } else {
    return 0;
  }
  const HwArgument& destination = pack->destinations[0];
  if (destination.registerType != REG_TEMPORARY || !hasSymmetricSources(state, pack) || !isUnpredicated(pack))
    return 0;
  HwArgument value = source;
  if (!rewriteUsersOfValueChecked(state, destination.registerNumber, pack->writeMasks[0], pack,
                                  &rewriteUseForChannel3, &value, 0))
    return 0;
  removeConversion(state, pack);
  return 1;
}

std::uint32_t simplifyPacksInBlock(BackendState* state, HwBlock* block, std::uint32_t* needsCopyPropagation) {
  std::uint32_t changed = 0;
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr;) {
    HwInstruction* next = inst->blockNext;
    const bool sameFormatPack =
        inst->opcode == HwOpcode::CHANNEL_MOVE || inst->opcode == HwOpcode::PACKED_CHANNEL_MOVE;
    if (inst->destinationCount != 1) {
      inst = next;
      continue;
    }
    const bool swizzled =
        inst->opcode == HwOpcode::OPCODE_188_UNNAMED || inst->opcode == HwOpcode::OPCODE_191_UNNAMED;
    if (swizzled && forwardSwizzledVector(state, inst, needsCopyPropagation) != 0) {
      changed = 1;
    } else if (inst->opcode == HwOpcode::MASKED_MOVE && forwardComplement(state, inst) != 0) {
      changed = 1;
    } else if (isPackOpcode(inst->opcode) && isPlainPack(inst) && forwardSingleChannelPack(state, inst) != 0) {
      changed = 1;
    } else if (sameFormatPack && isSingleChannel(inst->writeMasks[0]) && foldPackIntoDefinition(state, inst) != 0) {
      changed = 1;
    } else if (sameFormatPack && removeChannel3Broadcast(state, inst) != 0) {
      changed = 1;
    } else if (inst->opcode == HwOpcode::PACKED_CHANNEL_MOVE && narrowBroadcastToChannel3(state, inst) != 0) {
      changed = 1;
    }
    inst = next;
  }
  return changed;
}

}  // namespace vorna

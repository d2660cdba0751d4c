// Lowering to hardware forms: scalar moves and arithmetic onto the multiply-add, folds of
// wrapped additions and two-term sums, narrowed vector opcodes and vector moves.
#include "vector/late/HardwareForms.h"

#include "machine/ArgumentQueries.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/Liveness.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterUseSet.h"
#include "vector/late/OperandModes.h"
#include "vector/late/RepeatedScalarChains.h"
#include "machine/vector/SwizzleSupport.h"
#include "machine/vector/VectorSources.h"
#include "machine/vector/VectorModel.h"

namespace vorna {

namespace {

// Rewrites a block's instructions, in one forward walk, into the opcodes and operand layouts of
// the hardware. lowerToHardwareForms first tries the rewrites that span several instructions
// (scalar chains, folds into an earlier product) and hands what remains to lowerInstruction, which
// picks a form by opcode. Vector operations go through narrowVectorOpcode, lowerVectorMove or
// splitImmediateSourceZW, which check swizzles and operands before settling on an opcode. An
// instruction may be freed on the way, so the walk holds its successor beforehand, and liveness is
// recomputed at the end if a sum was folded.
constexpr std::uint32_t FLAG_REGISTER_UNITS_KEPT = 1u << 11;
// Read by narrowVectorOpcode, where it keeps VECTOR_MULTIPLY in its wide form.
constexpr std::uint32_t OPTION_NO_THREE_CHANNEL_DOT = 1u << 23;

bool vectorCore(const BackendState* state) { return hasCoreFeature(state->core, 27); }

// Sets the operand alone; callers settle the component or modifier words of source i themselves.
void setHardwareConstant(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t number) {
  HwArgument constant;
  initArgument(&constant);
  constant.registerType = REG_HARDWARE_CONSTANT;
  constant.registerNumber = number;
  setSourceArgument(state, inst, i, &constant);
}

// A hardware constant as source i with its modifier record cleared.
void setPlainConstant(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t number) {
  setHardwareConstant(state, inst, i, number);
  clearSourceComponent(state, inst, i);
}

// Source `to` takes a copy of source `from` with its modifier record.
void copySourceAndModifiers(BackendState* state, HwInstruction* inst, std::uint32_t to, std::uint32_t from) {
  copySourceArgument(state, inst, to, inst, from);
  *getSourceModifiers(state, inst, to) = *getSourceModifiers(state, inst, from);
}

bool isDirect(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  return isDirectRegisterOperand(state, inst, &inst->sources[i]);
}

// A vector source k is a group of VECTOR_SOURCE_ARGUMENTS consecutive records: a head, then one
// record per channel.
std::uint32_t headOf(std::uint32_t k) { return VECTOR_SOURCE_ARGUMENTS * k; }
std::uint32_t channelRecord(std::uint32_t k, std::uint32_t c) { return VECTOR_SOURCE_ARGUMENTS * k + 1 + c; }

// The lanes of the operation that source k supplies (the channels that matter to its
// swizzle).
std::uint32_t sourceLanesRead(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  std::uint32_t lanes = 0;
  getSourceReadChannels(state, inst, k, &lanes, nullptr);
  return lanes;
}

// The channels of source k that its swizzle picks for those lanes.
std::uint32_t sourceChannelsRead(BackendState* state, const HwInstruction* inst, std::uint32_t k) {
  return getSwizzleSourceChannels(vectorParams(state, inst)[VP_SWIZZLE + k], sourceLanesRead(state, inst, k));
}

// Fold of a wrapped opcode 5 into the opcode-13 product right before it.
bool foldWrappedAdd(BackendState* state, HwBlock* block, HwInstruction* wrapper) {
  HwInstruction* product = wrapper->blockPrevious;
  if (product == nullptr || product->opcode != HwOpcode::OPCODE_13_UNNAMED || product->destinationCount == 0 ||
      wrapper->sourceCount == 0)
    return false;
  const HwArgument& result = product->destinations[0];
  const HwArgument& read = wrapper->sources[0];
  // The wrapper must read exactly the register that the product writes.
  if (result.registerType != read.registerType || result.registerNumber != read.registerNumber) return false;
  const bool lastUse = isLastUseOfSource(state, wrapper, 0) != 0;
  // If the product's value is read again later, it must survive as a second destination. That is
  // done only for a TEST with a single destination.
  if (!lastUse && (wrapper->opcode != HwOpcode::TEST || wrapper->destinationCount != 1)) return false;
  const std::uint32_t* p = paramWords(product);
  if (p[2] != 0 || p[3] != 0 || p[5] != 0 || p[6] != 0) return false;
  // The erratum bit rules out opcode 29, the TEST form, alone; TEST_TO_REGISTER still folds into
  // opcode 30.
  if (wrapper->opcode == HwOpcode::TEST && state->coreErrata != nullptr && ((state->coreErrata[0] >> 5) & 1))
    return false;
  if (p[0] >= 5) return false;

  changeOpcodeKeepingParams(
      state, product, wrapper->opcode == HwOpcode::TEST ? HwOpcode::OPCODE_29_UNNAMED : HwOpcode::OPCODE_30_UNNAMED);
  std::uint32_t* words = paramWords(product);
  const std::uint32_t* w = paramWords(wrapper);
  // The wrapper's words 3 to 5 land in words 40 to 42 of the fused instruction.
  for (std::uint32_t i = 0; i < 3; ++i) words[40 + i] = w[3 + i];
  // The product's own destination and masks move to position 1 before position 0 is overwritten
  // with the wrapper's; in the other order the product's register would be lost.
  if (!lastUse) {
    setDestinationCount(state, product, 2);
    setDestination(state, product, 1, &product->destinations[0]);
    product->writeMasks[1] = product->writeMasks[0];
    product->liveMasks[1] = product->liveMasks[0];
  }
  setDestination(state, product, 0, &wrapper->destinations[0]);
  product->writeMasks[0] = wrapper->writeMasks[0];
  product->liveMasks[0] = wrapper->liveMasks[0];
  removeInstruction(state, block, wrapper);
  freeInstruction(state, wrapper);
  return true;
}

// Replaces an unfolded opcode-127 sum by a two-term opcode-128 instruction.
void replaceTwoTermSum(BackendState* state, HwBlock* block, HwInstruction* sum) {
  HwInstruction* terms = createInstruction(state);
  setOpcode(state, terms, HwOpcode::OPCODE_128_UNNAMED);
  setSourceCount(state, terms, 4);
  terms->flags |= sum->flags & INST_FLAG3;
  std::uint32_t* w = paramWords(terms);
  // Both modifier records are copied by value while the sum is intact, since its operands are
  // moved out and it is freed below.
  const SourceModifiers first = *getSourceModifiers(state, sum, 0);
  const SourceModifiers second = *getSourceModifiers(state, sum, 1);
  w[0] = 2;
  w[1] = paramWords(sum)[0];
  w[2] = first.negate;
  w[5] = first.absolute;
  w[3] = second.negate;
  w[6] = second.absolute;
  transferDestinationArgument(state, terms, 0, sum, 0);
  terms->writeMasks[0] = sum->writeMasks[0];
  terms->liveMasks[0] = sum->liveMasks[0];
  copySourceArgument(state, terms, 0, sum, 0);
  setSourceComponent(state, terms, 0, first.component);
  setHardwareConstant(state, terms, 1, HARDWARE_CONSTANT_ONE);
  setSourceComponent(state, terms, 1, 0);
  copySourceArgument(state, terms, 2, sum, 1);
  setSourceComponent(state, terms, 2, second.component);
  setHardwareConstant(state, terms, 3, HARDWARE_CONSTANT_ONE);
  setSourceComponent(state, terms, 3, 0);
  insertInstructionBefore(state, block, terms, sum);
  removeInstruction(state, block, sum);
  freeInstruction(state, sum);
}

// Opcodes 134 and 135 become 177 and 176 on vector cores.
void replaceSelectOpcode(BackendState* state, HwBlock* block, HwInstruction* inst) {
  HwInstruction* replacement = createInstruction(state);
  setOpcode(state, replacement,
            inst->opcode == HwOpcode::SELECT_INTEGER ? HwOpcode::OPCODE_177_UNNAMED : HwOpcode::OPCODE_176_UNNAMED);
  setSourceCount(state, replacement, 3);
  // Placed first: block-local operands find their chains through the block.
  insertInstructionAfter(state, block, replacement, inst);
  setDestination(state, replacement, 0, &inst->destinations[0]);
  copyPredicate(state, replacement, inst);
  // The kept-units flag has to follow the operands: base offset insertion does not rebase the
  // register numbers of an instruction that carries it.
  replacement->flags |= inst->flags & (INST_FLAG3 | FLAG_REGISTER_UNITS_KEPT);
  replacement->writeMasks[0] = inst->writeMasks[0];
  replacement->liveMasks[0] = inst->liveMasks[0];
  paramWords(replacement)[0] = paramWords(inst)[0];
  for (std::uint32_t i = 0; i < 3 && i < inst->sourceCount; ++i) copySourceArgument(state, replacement, i, inst, i);
  removeInstruction(state, block, inst);
  freeInstruction(state, inst);
}

// Opcode 166 and the declined opcode 167: a constant channel takes the place of the third
// or fourth operand.
void lowerWithConstantChannel(BackendState* state, HwInstruction* inst) {
  std::uint32_t* p = vectorParams(state, inst);
  const std::uint32_t channel = inst->opcode == HwOpcode::VECTOR_DOT_PRODUCT_2 ? 2 : 3;
  const std::uint32_t target = inst->opcode == HwOpcode::VECTOR_DOT_PRODUCT_2 ? HwOpcode::VECTOR_DOT_PRODUCT_3_NARROW
                                                                              : HwOpcode::VECTOR_DOT_PRODUCT;
  // Each channel has a 3-bit selector. For channel 3 the cleared field is 0xE00, so a first
  // swizzle of xyzw, 0x688, becomes 0x888. Selector 4 reads 0, so the added product contributes
  // nothing to the dot.
  const std::uint32_t clear = ~(7u << (3 * channel));
  Swizzle first = (p[VP_SWIZZLE] & clear) | (4u << (3 * channel));
  Swizzle second = (p[VP_SWIZZLE + 1] & clear) | (5u << (3 * channel));
  // The four-channel form takes the nearest encodable swizzle that agrees on all four channels.
  // There is no further form to fall back on, so a failure is an internal error.
  if (target == 165) {
    if (!findSupportedSwizzle(state, inst, 165, 0, first, 15, &first) ||
        !findSupportedSwizzle(state, inst, 165, 1, second, 15, &second))
      raiseVectorInternalError(state);
  }
  changeOpcodeKeepingParams(state, inst, target);
  // The parameters are looked up again after the opcode change, and the swizzles worked out
  // beforehand are stored then.
  p = vectorParams(state, inst);
  p[VP_SWIZZLE] = first;
  p[VP_SWIZZLE + 1] = second;
}

// Opcode 166. Its three-channel form 169 reads the second source from an internal register;
// when that source sits in any other register, the four-channel dot 165 takes it instead.
// The first source's z and w then read 0 and the second's repeat its x and y, so each
// added product is 0 times a channel the dot reads anyway, never a channel of the
// register that the program did not write.
void lowerTwoChannelDot(BackendState* state, HwInstruction* inst) {
  if (inst->sources[channelRecord(1, 0)].registerType == REG_BLOCK_LOCAL) {
    lowerWithConstantChannel(state, inst);
    return;
  }
  std::uint32_t* p = vectorParams(state, inst);
  // Keeps the x and y selectors, 3 bits each. From xyzw, 0x688, the first swizzle becomes 0x908
  // (x, y, 0, 0) and the second 0x208 (x, y, x, y).
  constexpr Swizzle LOW_PAIR = 0x3F;
  Swizzle first = (p[VP_SWIZZLE] & LOW_PAIR) | 4u << 6 | 4u << 9;
  Swizzle second = (p[VP_SWIZZLE + 1] & LOW_PAIR) | (p[VP_SWIZZLE + 1] & LOW_PAIR) << 6;
  if (!findSupportedSwizzle(state, inst, 165, 0, first, 15, &first) ||
      !findSupportedSwizzle(state, inst, 165, 1, second, 15, &second))
    raiseVectorInternalError(state);
  changeOpcodeKeepingParams(state, inst, HwOpcode::VECTOR_DOT_PRODUCT);
  p = vectorParams(state, inst);
  p[VP_SWIZZLE] = first;
  p[VP_SWIZZLE + 1] = second;
}

// The only bit of a 4-bit written set, or -1.
std::int32_t singleChannelOf(std::uint32_t set) {
  // Indexed by the set: 4 gives channel 2, while 0 and sets of several channels such as 5 give -1.
  static const std::int8_t TABLE[16] = {-1, 0, 1, -1, 2, -1, -1, -1, 3, -1, -1, -1, -1, -1, -1, -1};
  return set < 16 ? TABLE[set] : -1;
}

// Opcodes 194-197 writing one channel beyond their result-channel limit.
void narrowToOneDestination(BackendState* state, HwInstruction* inst) {
  const std::uint32_t limit = getResultChannelLimit(state, inst);
  const std::uint32_t format = inst->destinations[0].dataFormat;
  std::uint32_t written = 0;
  for (std::uint32_t i = 0; i < inst->destinationCount; ++i) {
    const std::uint32_t mask = inst->writeMasks[i];
    if (format == FORMAT_WORD) {
      if (mask != 0) written |= 1u << i;
    } else if (format == FORMAT_HALF) {
      // A half-format register holds two channels, so mask 12 on destination 1 stands for channel
      // 3.
      if (mask & 3) written |= 1u << (2 * i);
      if (mask & 12) written |= 1u << (2 * i + 1);
    } else {
      raiseVectorInternalError(state);
    }
  }
  // Nothing to do while the written channels stay below the limit. The test for 32 keeps the shift
  // defined.
  if (limit >= 32 || (written >> limit) == 0) return;
  const std::int32_t k = singleChannelOf(written);
  if (k < 0) raiseVectorInternalError(state);
  // Channel k sits in destination k for words and in destination k / 2 for halves.
  const std::uint32_t holder = format == FORMAT_WORD ? static_cast<std::uint32_t>(k) : static_cast<std::uint32_t>(k) / 2;
  if (inst->destinations[holder].registerType == REG_BLOCK_LOCAL) raiseVectorInternalError(state);
  // In half format destination 0 covers channels 0 and 1, and the mask moves over unchanged, so
  // both must lie within the limit.
  if (format == FORMAT_HALF && limit < 2) raiseVectorInternalError(state);
  if (holder != 0) {
    transferDestinationArgument(state, inst, 0, inst, holder);
    inst->writeMasks[0] = inst->writeMasks[holder];
    inst->liveMasks[0] = inst->liveMasks[holder];
  }
  setDestinationCount(state, inst, 1);
  std::uint32_t* p = vectorParams(state, inst);
  const SwizzleSelector s = swizzleSelector(p[VP_SWIZZLE], static_cast<std::uint32_t>(k));
  if (!isConstantSelector(s)) p[VP_SWIZZLE] = replicateSwizzle(s);
}

// Rewrites a single instruction by its opcode, either in place or, for selects on vector cores, by
// a replacement that frees `inst`. The caller must not touch `inst` afterwards.
void lowerInstruction(BackendState* state, HwBlock* block, HwInstruction* inst) {
  const std::uint32_t op = inst->opcode;
  switch (op) {
    case HwOpcode::SINGLE_SOURCE:
      // A move becomes x * 1 + 0 if its source is a direct register operand; otherwise it takes
      // opcode 12, set up here with just the two factors x and 1.
      if (isDirect(state, inst, 0)) {
        changeOpcodeKeepingParams(state, inst, HwOpcode::MULTIPLY_ADD);
        setPlainConstant(state, inst, 1, HARDWARE_CONSTANT_ONE);
        setPlainConstant(state, inst, 2, HARDWARE_CONSTANT_ZERO);
      } else {
        changeOpcodeKeepingParams(state, inst, HwOpcode::OPCODE_12_UNNAMED);
        setPlainConstant(state, inst, 1, HARDWARE_CONSTANT_ONE);
      }
      return;
    case HwOpcode::ADD:
    case HwOpcode::SUBTRACT:
      // The sign is flipped while the operand is still source 1, so that it travels with the
      // modifiers to source 2: a - b becomes a * 1 + (-b).
      if (op == HwOpcode::SUBTRACT) toggleSourceNegate(state, inst, 1);
      changeOpcodeKeepingParams(state, inst, HwOpcode::MULTIPLY_ADD);
      // Source 1 must be copied to the addend before the constant one replaces it.
      copySourceAndModifiers(state, inst, 2, 1);
      setPlainConstant(state, inst, 1, HARDWARE_CONSTANT_ONE);
      return;
    case HwOpcode::MULTIPLY:
      if (!isDirect(state, inst, 0) && !isDirect(state, inst, 1)) {
        changeOpcodeKeepingParams(state, inst, HwOpcode::OPCODE_12_UNNAMED);
        return;
      }
      // The multiply-add wants a direct register operand as source 0. If just source 1 qualifies,
      // the factors trade places; if neither does, opcode 12 was chosen above.
      if (!isDirect(state, inst, 0)) commuteSources(state, inst);
      changeOpcodeKeepingParams(state, inst, HwOpcode::MULTIPLY_ADD);
      setPlainConstant(state, inst, 2, HARDWARE_CONSTANT_ZERO);
      // The addend becomes -0, its modifiers having just been cleared. Adding -0 keeps a product
      // of -0 as it is, whereas adding +0 would round it to +0.
      toggleSourceNegate(state, inst, 2);
      return;
    case HwOpcode::TEST:
    case HwOpcode::TEST_TO_REGISTER:
      // A wrapped SINGLE_SOURCE gets here only after foldWrappedAdd has declined it. It then
      // receives zero as a second operand, and the source list is grown first if it is too short.
      if (getWrappedOpcode(inst) != HwOpcode::SINGLE_SOURCE) return;
      paramWords(inst)[0] = 6;
      if (inst->sourceCount < 2) setSourceCount(state, inst, 2);
      setHardwareConstant(state, inst, 1, HARDWARE_CONSTANT_ZERO);
      clearSourceComponent(state, inst, 1);
      return;
    case HwOpcode::NOT:
      if (paramWords(inst)[0] != 0) raiseVectorInternalError(state);
      {
        // Exclusive-or with all ones inverts each bit: 0x0000000F becomes 0xFFFFFFF0.
        changeOpcodeKeepingParams(state, inst, HwOpcode::XOR);
        HwArgument minusOne;
        initArgument(&minusOne);
        minusOne.registerType = REG_IMMEDIATE;
        minusOne.registerNumber = 0xFFFFFFFFu;
        minusOne.dataFormat = FORMAT_WORD;
        setSourceArgument(state, inst, 1, &minusOne);
      }
      return;
    case HwOpcode::SELECT_INTEGER:
    case HwOpcode::OPCODE_135_UNNAMED:
      // Other cores keep the select as it stands.
      if (vectorCore(state)) replaceSelectOpcode(state, block, inst);
      return;
    // The three half-format operations share one multiply-add: a becomes a * 1 + 0, a + b becomes
    // a * 1 + b, and a * b becomes a * b + 0.
    case HwOpcode::HALF_SINGLE_SOURCE:
    case HwOpcode::HALF_ADD:
    case HwOpcode::HALF_MULTIPLY: {
      changeOpcodeKeepingParams(state, inst, HwOpcode::HALF_MULTIPLY_ADD);
      std::uint32_t* w = paramWords(inst);
      if (op == HwOpcode::HALF_ADD) {
        // Source 1 moves to source 2 together with its four parameter words (1, 6, 7, 8 to 2, 9,
        // 10, 11). This has to precede the next step, which overwrites source 1 and clears those
        // words.
        copySourceArgument(state, inst, 2, inst, 1);
        w[2] = w[1];
        w[9] = w[6];
        w[10] = w[7];
        w[11] = w[8];
      }
      if (op == HwOpcode::HALF_SINGLE_SOURCE || op == HwOpcode::HALF_ADD) {
        setHardwareConstant(state, inst, 1, HARDWARE_CONSTANT_HALF_ONES);
        w[1] = w[6] = w[7] = w[8] = 0;
      }
      if (op == HwOpcode::HALF_SINGLE_SOURCE || op == HwOpcode::HALF_MULTIPLY) {
        setHardwareConstant(state, inst, 2, HARDWARE_CONSTANT_ZERO);
        w[2] = w[9] = w[10] = w[11] = 0;
      }
      return;
    }
    case HwOpcode::VECTOR_MULTIPLY_ADD:
    case HwOpcode::VECTOR_MULTIPLY:
    case HwOpcode::VECTOR_ADD:
    case HwOpcode::VECTOR_DOT_PRODUCT:
      // The result is ignored because a refused narrowing leaves the wide opcode in place.
      narrowVectorOpcode(state, inst);
      return;
    case HwOpcode::VECTOR_DOT_PRODUCT_2:
      lowerTwoChannelDot(state, inst);
      return;
    case HwOpcode::VECTOR_DOT_PRODUCT_3:
      // Here the wide opcode cannot stay: if narrowing fails, the dot is widened to four channels
      // with a constant fourth one.
      if (!narrowVectorOpcode(state, inst)) lowerWithConstantChannel(state, inst);
      return;
    case HwOpcode::VECTOR_MOVE:
      lowerVectorMove(state, inst);
      return;
    case HwOpcode::OPCODE_188_UNNAMED:
    case HwOpcode::OPCODE_191_UNNAMED:
    case HwOpcode::OPCODE_200_UNNAMED:
    case HwOpcode::OPCODE_203_UNNAMED:
    case HwOpcode::OPCODE_204_UNNAMED: {
      const std::uint32_t format = getSourceFormat(state, inst, 0);
      // Half-format and internal sources stay whole, and so does a source of which no more than x
      // and y is read. Otherwise z and w must move to a second source, which is done for word
      // format alone.
      if (format == FORMAT_HALF || inst->sources[channelRecord(0, 0)].registerType == REG_BLOCK_LOCAL) return;
      if ((sourceChannelsRead(state, inst, 0) & 12) == 0) return;
      if (format != FORMAT_WORD) raiseVectorInternalError(state);
      splitImmediateSourceZW(state, inst);
      return;
    }
    case HwOpcode::OPCODE_194_UNNAMED:
    case HwOpcode::OPCODE_195_UNNAMED:
    case HwOpcode::OPCODE_196_UNNAMED:
    case HwOpcode::OPCODE_197_UNNAMED:
      narrowToOneDestination(state, inst);
      return;
    default:
      return;
  }
}

}  // namespace

// Runs once per block, front to back. Instructions behind the current one are already lowered and
// those ahead are not, so chain forming still finds the later scalar opcodes of its chain in their
// original form.
void lowerToHardwareForms(BackendState* state, HwBlock* block, void*) {
  bool changed = false;
  // A null core counts as a vector core here. This local hides the helper of the same name, which
  // lowerInstruction uses and which tests the core in another way.
  const bool vectorCore = state->core == nullptr || (state->core->featureWord0 & CORE_FEATURE_VECTOR) != 0;
  for (HwInstruction* inst = block->firstInstruction; inst;) {
    // Taken first because `inst` may be unlinked and freed. The chain builders receive its address
    // so that they can move it past instructions they consume.
    HwInstruction* next = inst->blockNext;
    const std::uint32_t op = inst->opcode;
    // Without vector forms, dot products arrive as scalar chains that may repeat as one.
    if (!vectorCore && ((op == HwOpcode::MULTIPLY && formMultiplyChain(state, block, inst, &next) != 0) ||
                        (op == HwOpcode::OPCODE_26_UNNAMED && formRepeatedOpcode26(state, block, inst, &next) != 0))) {
      inst = next;
      continue;
    }
    // This has to come before lowerInstruction, which would otherwise give the test a second
    // operand and end its chance to fold.
    if ((op == HwOpcode::TEST || op == HwOpcode::TEST_TO_REGISTER) &&
        getWrappedOpcode(inst) == HwOpcode::SINGLE_SOURCE && foldWrappedAdd(state, block, inst)) {
      inst = next;
      continue;
    }
    // Opcode 127 does not survive the walk: it is either folded into an earlier product or
    // replaced by opcode 128.
    if (op == HwOpcode::OPCODE_127_UNNAMED) {
      if (foldAddIntoDotProduct(state, block, inst)) changed = true;
      else replaceTwoTermSum(state, block, inst);
    } else if (op >= HwOpcode::SINGLE_SOURCE && op <= HwOpcode::OPCODE_204_UNNAMED) {
      lowerInstruction(state, block, inst);
    }
    inst = next;
  }
  // Without a live-out set the walk would find nothing live at the block's end; the fold
  // already gave the product the sum's masks.
  if (changed && block->registers != nullptr) applyBlockLiveness(state, block, false);
}

// Looks backwards for the opcode-13 product that computes source 0 and lets that product, as
// opcode 128, write the sum's destination. Returns 0 with the instruction untouched if there is
// none, and 1 once `inst` has been freed.
std::uint32_t foldAddIntoDotProduct(BackendState* state, HwBlock* block, HwInstruction* inst) {
  const HwArgument& term = inst->sources[0];
  const std::uint32_t* p = paramWords(inst);
  // The product stops writing its old register after the fold, so this must be the last read of
  // it.
  if (term.isIndexed() || p[1] != 0 || p[2] != 0 || !isLastUseOfSource(state, inst, 0)) return 0;

  ReadWriteUseSets sets;
  initReadWriteUseSets(&sets);
  collectReadRegisters(state, inst, &sets.reads);
  // Source 1 is recorded with all four channels, so a write to any part of it also ends the
  // search.
  if (inst->sourceCount > 1)
    addRegisterUse(state, &sets.reads, inst->sources[1].registerType, inst->sources[1].registerNumber, 15,
                   inst->sources[1].dataFormat);
  collectWrittenRegisters(state, inst, &sets.writes);

  HwInstruction* producer = nullptr;
  for (HwInstruction* earlier = inst->blockPrevious; earlier; earlier = earlier->blockPrevious) {
    // The candidate is tested before the conflict check below, because the product writes the very
    // register that the sum reads and would otherwise end the search itself.
    if (earlier->opcode == HwOpcode::OPCODE_13_UNNAMED && paramWords(earlier)[0] > 1 && earlier->predicateCount == 0 &&
        earlier->destinationCount > 0) {
      const HwArgument& result = earlier->destinations[0];
      if (result.registerType == term.registerType && result.registerNumber == term.registerNumber &&
          !result.isIndexed()) {
        producer = earlier;
        break;
      }
    }
    // The sum's write moves up to the product's place, so no instruction in between may read or
    // write a register that the sum reads or writes.
    if (instructionReadsAnyOf(state, &sets.reads, earlier) || instructionReadsAnyOf(state, &sets.writes, earlier) ||
        instructionWritesAnyOf(state, &sets.reads, earlier) || instructionWritesAnyOf(state, &sets.writes, earlier))
      break;
  }
  // The sets are released on both outcomes, before the early return.
  clearReadWriteUseSets(state, &sets);
  if (producer == nullptr) return 0;

  changeOpcodeKeepingParams(state, producer, HwOpcode::OPCODE_128_UNNAMED);
  // The product takes over the destination and both masks of the sum. Later users of the register
  // see no change, and the caller recomputes liveness for the registers in between.
  setDestination(state, producer, 0, &inst->destinations[0]);
  producer->writeMasks[0] = inst->writeMasks[0];
  producer->liveMasks[0] = inst->liveMasks[0];
  paramWords(producer)[1] = paramWords(inst)[0];
  removeInstruction(state, block, inst);
  freeInstruction(state, inst);
  return 1;
}

namespace {

// The narrowed forms read their first source through a field that names fewer registers
// than the register files hold, and these sources take no base offset: a register placed
// above the field keeps the wide form. Secondary registers are placed before this lowering,
// for the wide form's readers, so a computed or loaded value may lie above the field.
bool sourcesWithinFieldCaps(BackendState* state, const HwInstruction* inst) {
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    const std::uint32_t cap = getSourceFieldCap(state, inst, i);
    // A source without a cap, or one that is not in a bank register, cannot block the narrowed
    // form.
    if (cap == NO_SOURCE_FIELD_CAP) continue;
    const HwArgument& source = inst->sources[i];
    const bool namesBankRegister = source.registerType == REG_TEMPORARY || source.registerType == REG_HARDWARE_1 ||
                                   source.registerType == REG_HARDWARE_2 || source.registerType == REG_HARDWARE_3;
    if (namesBankRegister && source.registerNumber > cap) return false;
  }
  return true;
}

}  // namespace

// Tries the short opcode with the sources as they are and then with sources 0 and 1 exchanged.
// Returns 1 with opcode, source order and swizzles updated, or 0 with the opcode and source order
// as they were, so callers may go on with another form.
std::uint32_t narrowVectorOpcode(BackendState* state, HwInstruction* inst) {
  std::uint32_t target = 0;
  ChannelMask mask = 0;
  // Trailing destinations that are not written do not count: write masks 15, 15, 15, 0 give n = 3,
  // which still fits a three-channel form.
  std::uint32_t n = inst->destinationCount;
  while (n > 0 && inst->writeMasks[n - 1] == 0) --n;
  switch (inst->opcode) {
    case HwOpcode::VECTOR_MULTIPLY_ADD: target = 152; mask = 15; break;
    case HwOpcode::VECTOR_MULTIPLY:
      if (n > 3 || (state->optionBits & OPTION_NO_THREE_CHANNEL_DOT)) return 0;
      target = 154; mask = 7;
      break;
    case HwOpcode::VECTOR_ADD:
      if (n > 3) return 0;
      target = 156; mask = 7;
      break;
    case HwOpcode::VECTOR_DOT_PRODUCT: target = 168; mask = 15; break;
    case HwOpcode::VECTOR_DOT_PRODUCT_3:
      if (n > 3) return 0;
      target = 169; mask = 7;
      break;
    default: return 0;
  }
  // The narrowed forms are used for word-format results only.
  if (inst->destinationCount == 0 || inst->destinations[0].dataFormat != FORMAT_WORD) return 0;
  const std::uint32_t count = getVectorSourceCount(state, inst);
  if (count > 4) raiseVectorInternalError(state);
  const std::uint32_t* p = vectorParams(state, inst);
  for (std::uint32_t attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1 && count < 2) break;
    Swizzle encodable[4] = {0, 0, 0, 0};
    bool fits = true;
    for (std::uint32_t k = 0; k < count && fits; ++k) {
      // The second attempt reads the sources as if 0 and 1 were exchanged.
      const std::uint32_t from = attempt == 1 && k < 2 ? 1 - k : k;
      const HwArgument& x = inst->sources[channelRecord(from, 0)];
      // The first source must be in word format and each further one in an internal register. The
      // exchange therefore helps when just source 0 is internal.
      fits = k == 0 ? x.dataFormat == FORMAT_WORD : x.registerType == REG_BLOCK_LOCAL;
      if (fits) fits = findSupportedSwizzle(state, inst, target, k, p[VP_SWIZZLE + from], mask, &encodable[k]);
    }
    if (!fits) continue;
    const std::uint32_t wide = inst->opcode;
    // The real exchange happens here, once the swizzles are known to be encodable.
    if (attempt == 1) swapVectorSources(state, inst, 0, inst, 1);
    changeOpcodeKeepingParams(state, inst, target);
    // The caps are asked for the instruction as it now stands, so the opcode is changed first and
    // put back if a register lies too high. Undoing the exchange as well leaves the original order
    // for the caller.
    if (!sourcesWithinFieldCaps(state, inst)) {
      changeOpcodeKeepingParams(state, inst, wide);
      if (attempt == 1) swapVectorSources(state, inst, 0, inst, 1);
      continue;
    }
    std::uint32_t* q = vectorParams(state, inst);
    // encodable[k] already follows the new source order, so it replaces the swizzles after the
    // exchange.
    for (std::uint32_t k = 0; k < count; ++k) q[VP_SWIZZLE + k] = encodable[k];
    return 1;
  }
  return 0;
}

// The same five opcodes have a split form in splitImmediateSourceZW and a case in
// lowerInstruction; the three lists have to agree.
bool readsOneWordPairOfSource0(std::uint32_t opcode) {
  return opcode == HwOpcode::OPCODE_188_UNNAMED || opcode == HwOpcode::OPCODE_191_UNNAMED ||
         opcode == HwOpcode::OPCODE_200_UNNAMED || opcode == HwOpcode::OPCODE_203_UNNAMED ||
         opcode == HwOpcode::OPCODE_204_UNNAMED;
}

// Gives z and w of source 0 a source group of their own and switches to the opcode that takes two
// groups. Any opcode outside the five with such a form is an internal error.
void splitImmediateSourceZW(BackendState* state, HwInstruction* inst) {
  std::uint32_t target = 0;
  switch (inst->opcode) {
    case HwOpcode::OPCODE_188_UNNAMED: target = 190; break;
    case HwOpcode::OPCODE_191_UNNAMED: target = 192; break;
    case HwOpcode::OPCODE_200_UNNAMED: target = 201; break;
    case HwOpcode::OPCODE_203_UNNAMED: target = 205; break;
    case HwOpcode::OPCODE_204_UNNAMED: target = 206; break;
    default: raiseVectorInternalError(state);
  }
  // Splitting needs a source with separate records per channel, which this head type marks.
  if (inst->sources[headOf(0)].registerType != REG_IMMEDIATE_VECTOR) raiseVectorInternalError(state);
  // Saved before the parameters are rewritten. The old picks live on as part selectors, while both
  // sources get the plain xyzw order.
  const Swizzle old = vectorParams(state, inst)[VP_SWIZZLE];
  changeOpcodeKeepingParams(state, inst, target);
  // The new opcode must have brought a second source group, or the writes below would run past the
  // list.
  if (inst->sourceCount < headOf(2)) raiseVectorInternalError(state);
  std::uint32_t* p = vectorParams(state, inst);
  p[VP_PART_SELECTORS] = old;
  p[VP_SWIZZLE] = p[VP_SWIZZLE + 1] = SWIZZLE_XYZW;
  p[VP_FORMAT] = p[VP_FORMAT + 1] = FORMAT_WORD;
  resetSourceArgument(state, inst, headOf(1));
  for (std::uint32_t c = 0; c < 2; ++c) {
    // z becomes x of source 1 and w becomes its y; the vacated and unused records are then reset
    // so that no stale register stays behind.
    transferSourceArgument(state, inst, channelRecord(1, c), inst, channelRecord(0, 2 + c));
    resetSourceArgument(state, inst, channelRecord(0, 2 + c));
    resetSourceArgument(state, inst, channelRecord(1, 2 + c));
  }
}

// Ends in one of three ways: opcode 172 when whole registers can be written, opcode 200 when a
// single source group will do, or the split form of 200 when z or w of a word-format source is
// still read.
void lowerVectorMove(BackendState* state, HwInstruction* inst) {
  std::uint32_t* p = vectorParams(state, inst);
  const std::uint32_t destinationFormat = inst->destinations[0].dataFormat;
  const bool internalX = inst->sources[channelRecord(0, 0)].registerType == REG_BLOCK_LOCAL;
  std::uint32_t read = sourceChannelsRead(state, inst, 0);

  // Only a word-format source has a record per channel to move down; a half-format source
  // keeps its z, w pair in its second register, from the even start its group needs.
  if (destinationFormat == FORMAT_WORD && p[VP_FORMAT] == FORMAT_WORD && !internalX && (read & 3) == 0) {
    Swizzle moved = p[VP_SWIZZLE];
    ChannelMask channels = 0;
    for (std::uint32_t d = 0; d < inst->destinationCount && d < 4; ++d) {
      // Lanes that are not both written and live keep their old selector and do not enter the
      // match.
      if ((inst->writeMasks[d] & inst->liveMasks[d]) == 0) continue;
      const SwizzleSelector s = swizzleSelector(moved, d);
      if (s != 2 && s != 3) raiseVectorInternalError(state);
      // Selectors 2 and 3 become 0 and 1: zwzw, 0x69A, turns into xyxy, 0x208.
      moved = (moved & ~(7u << (3 * d))) | ((s - 2) << (3 * d));
      channels |= 1u << d;
    }
    Swizzle encodable = moved;
    // `moved` is a local copy, so if no encodable swizzle is found the move continues with its z
    // and w reads intact.
    if (findSupportedSwizzle(state, inst, 171, 0, moved, channels, &encodable)) {
      p[VP_SWIZZLE] = encodable;
      for (std::uint32_t c = 0; c < 2; ++c) {
        transferSourceArgument(state, inst, channelRecord(0, c), inst, channelRecord(0, 2 + c));
        resetSourceArgument(state, inst, channelRecord(0, 2 + c));
      }
      // Computed anew because the choice below must see the shifted channels.
      read = sourceChannelsRead(state, inst, 0);
    }
  }

  const bool fullLowering = (read & 12) != 0 || p[VP_FORMAT] != destinationFormat;
  bool wholeRegisters = true;
  for (std::uint32_t d = 0; d < inst->destinationCount; ++d) {
    // These channels are live but not written by the move. Live 15 with write mask 3 leaves 12,
    // which a whole-register write would destroy; live 3 with write mask 3 leaves 0 and may be
    // widened. The value 15 means that nothing in the register is written, and such a register is
    // skipped below.
    const std::uint32_t kept = inst->liveMasks[d] & ~inst->writeMasks[d] & 15;
    if (kept != 0 && kept != 15) wholeRegisters = false;
  }
  if (!fullLowering && wholeRegisters) {
    Swizzle encodable = p[VP_SWIZZLE];
    // The match covers just the lanes that matter, so the remaining selectors may change freely.
    const std::uint32_t lanes = sourceLanesRead(state, inst, 0);
    if (findSupportedSwizzle(state, inst, 172, 0, p[VP_SWIZZLE], lanes, &encodable)) {
      changeOpcodeKeepingParams(state, inst, HwOpcode::OPCODE_172_UNNAMED);
      p = vectorParams(state, inst);
      p[VP_SWIZZLE] = encodable;
      // Written registers are now written in full, which the check on kept channels has allowed;
      // unwritten ones stay unwritten.
      for (std::uint32_t d = 0; d < inst->destinationCount; ++d)
        if (inst->writeMasks[d] != 0) inst->writeMasks[d] = 15;
      return;
    }
  }

  changeOpcodeKeepingParams(state, inst, HwOpcode::OPCODE_200_UNNAMED);
  p = vectorParams(state, inst);
  // Half-format and internal sources are finished with opcode 200. Others need the split only if z
  // or w is still read.
  if (p[VP_FORMAT] == FORMAT_HALF || inst->sources[channelRecord(0, 0)].registerType == REG_BLOCK_LOCAL) return;
  if ((sourceChannelsRead(state, inst, 0) & 12) == 0) return;
  if (p[VP_FORMAT] != FORMAT_WORD) raiseVectorInternalError(state);
  splitImmediateSourceZW(state, inst);
}

}  // namespace vorna

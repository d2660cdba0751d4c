// Forwarding of 16-bit half conversions. A forwarding first asks every reader of the
// converted channels whether it can read the conversion's source instead; only when all
// agree are the readers rewritten (a refusal then is an internal error) and the
// conversion removed.
#include "machineopt/half/HalfConversionForwarding.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/CoreDescription.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machineopt/simplify/MoveSimplification.h"
#include "machineopt/simplify/OnlyReaderCombining.h"
#include "machineopt/simplify/OptimiserHelpers.h"
#include "machineopt/simplify/SimplificationEngine.h"
#include "machineopt/simplify/VectorMoveFolding.h"

namespace vorna {

namespace {

// A scalar reader cannot keep constant 45, so the rewriting swaps it for 52 in word format.
// Constant 48 keeps its number and changes only its format.
constexpr std::uint32_t CONSTANT_HALF_ONES = 45;
constexpr std::uint32_t CONSTANT_ZERO = 48;
constexpr std::uint32_t CONSTANT_ONE = 52;
// A 16-bit half covers two of the four channels and is named by its first one, 0 or 2. LOW_HALF <<
// 0 is therefore 0x3 and LOW_HALF << 2 is 0xC, the HIGH_HALF.
constexpr std::uint32_t LOW_HALF = 0x3;
constexpr std::uint32_t HIGH_HALF = 0xC;
constexpr std::uint32_t ALL_CHANNELS = 0xF;
// The core feature that lets 16-bit pair operations read any half or a 32-bit value.
constexpr std::uint32_t FEATURE_FREE_SOURCE_FORMS = 15;
constexpr std::uint32_t INST_HALF_OPERATION = 1u << 7;  // opcodes 16-19 work on one 16-bit half

// The words are fetched again after each opcode change instead of holding an old pointer across
// it.
std::uint32_t* words(BackendState* state, const HwInstruction* inst) {
  checkBackend(state, inst->params != nullptr);
  return paramWords(inst);
}

bool freeSourceForms(const BackendState* state) { return hasCoreFeature(state->core, FEATURE_FREE_SOURCE_FORMS); }

bool isConstant(const HwArgument& a, std::uint32_t number) {
  return a.registerType == REG_HARDWARE_CONSTANT && a.registerNumber == number;
}
// For these two constants it does not matter which half is read, so a mismatch between the half a
// value sits in and the half a reader expects is accepted for them.
bool isHalfConstant(const HwArgument& a) { return isConstant(a, CONSTANT_HALF_ONES) || isConstant(a, CONSTANT_ZERO); }
// The range test needs the four pair opcodes to be consecutive; widenHalfPairOperation also
// indexes a table by the distance from the first one.
bool isHalfPairOperation(std::uint32_t opcode) {
  return opcode >= HwOpcode::HALF_SINGLE_SOURCE && opcode <= HwOpcode::HALF_MULTIPLY_ADD;
}
bool isScalarOperation(std::uint32_t opcode) { return opcode >= HwOpcode::SINGLE_SOURCE && opcode <= 30; }
bool isHalfWorkingOperation(const HwInstruction* inst) {
  return inst->opcode >= HwOpcode::RECIPROCAL && inst->opcode <= HwOpcode::EXP2 && (inst->flags & INST_HALF_OPERATION);
}

// The channel index of a single-channel mask, or -1.
std::int32_t singleChannel(std::uint32_t mask) {
  switch (mask) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return -1;
  }
}

// What the two passes share about one conversion. `mask` holds the destination channels whose
// readers are redirected, `half` the channel where those readers find the result (0 or 2), and
// `component` the channel where the same bits start in `value`. When `component` equals `half` and
// neither `wide` nor `from90` is set, a reader needs little more than another register.
struct HalfForwarding {
  HwArgument value;
  std::uint32_t component = 0;
  std::uint32_t wide = 0;          // the value is a 32-bit value
  std::uint32_t selectorForm = 0;  // forwarding a half select (76)
  std::uint32_t from90 = 0;        // forwarding an unpack
  // Words 3 to 5 of a forwarded 16-bit operation: the first is written to a reader's negate field,
  // the second to its absolute field. The third is carried along only when a separate operation
  // applies the modifiers.
  std::uint32_t modifiers[3] = {};
  HwArgument destination;
  std::uint32_t half = 0;
  std::uint32_t mask = 0;
  std::uint32_t* resultFlag = nullptr;
  InstructionWorklist* worklist = nullptr;

  bool hasModifiers() const { return modifiers[0] != 0 || modifiers[1] != 0; }
};

bool isReadingSource(const std::uint32_t* slots, std::uint32_t count, std::uint32_t i) {
  for (std::uint32_t k = 0; k < count; ++k)
    if (slots[k] == i) return true;
  return false;
}

// Every source of the user that reads a channel reads the forwarded value.
bool readsValueWholly(BackendState* state, const HwInstruction* user, const std::uint32_t* slots, std::uint32_t count) {
  for (std::uint32_t i = 0; i < user->sourceCount; ++i)
    if (getSourceReadMask(state, user, i) != 0 && !isReadingSource(slots, count, i)) return false;
  return true;
}

// Modifiers can go along if each reading source accepts them. Otherwise an unpredicated HALF_PACK
// still qualifies, because rewriteSource can apply them to its finished result. That operation
// touches the whole result, so every source the pack reads must be the forwarded value and every
// live channel must be written by the pack itself.
bool passesModifierCheck(BackendState* state, const HwInstruction* user, const std::uint32_t* slots,
                         std::uint32_t count, const HalfForwarding& f) {
  if (!f.hasModifiers()) return true;
  bool every = true;
  for (std::uint32_t k = 0; k < count; ++k)
    if (!canUseSourceModifiers(state, user, slots[k], f.modifiers[0] != 0, f.modifiers[1] != 0)) every = false;
  if (every) return true;
  return user->opcode == HwOpcode::HALF_PACK && isUnpredicated(user) &&
         (user->liveMasks[0] & ~user->writeMasks[0]) == 0 && readsValueWholly(state, user, slots, count);
}

// The asking pass: it changes nothing, and each case it accepts must have a matching rewrite in
// rewriteSelectorFormSource or rewriteSource, since a failure there is an internal error.
std::uint32_t canTakeForwardedHalf(BackendState* state, HwInstruction* user, const std::uint32_t* slots,
                                   std::uint32_t count, const HalfForwarding& f) {
  const std::uint32_t opcode = user->opcode;
  if (f.selectorForm != 0) {
    checkBackend(state, !f.hasModifiers() && f.from90 == 0);
    if (opcode == HwOpcode::OPCODE_70_UNNAMED)
      return words(state, user)[2] != 0 && singleChannel(user->writeMasks[0]) == static_cast<std::int32_t>(f.component);
    // The replacing channel move carries its own component, so any single written channel will do.
    if (opcode == HwOpcode::OPCODE_91_UNNAMED) return singleChannel(user->writeMasks[0]) >= 0;
    return opcode == HwOpcode::UNPACK_HALF;
  }
  checkBackend(state, f.wide == 0 || f.from90 == 0);
  const bool plain = f.wide == 0 && f.from90 == 0;
  // The value lies in the half the reader already reads and in the same format, so opcode and
  // component can stay and only modifiers can cause a refusal.
  if (f.component == f.half && plain) return passesModifierCheck(state, user, slots, count, f);
  if (isHalfPairOperation(opcode)) {
    if (!freeSourceForms(state)) {
      checkBackend(state, f.from90 == 0);
      if (f.wide != 0) {
        // Without free source forms the reader is widened and its result packed back by a new
        // instruction. That needs an unpredicated reader whose live channels are exactly one half,
        // because the pack takes the live mask as its write mask.
        if (!isUnpredicated(user) || (user->liveMasks[0] != LOW_HALF && user->liveMasks[0] != HIGH_HALF)) return 0;
      } else if (!isHalfConstant(f.value)) {
        return 0;
      }
    }
    return passesModifierCheck(state, user, slots, count, f);
  }
  if (isScalarOperation(opcode)) {
    // A 32-bit value makes the operation leave its 16-bit mode, and its result is then repacked by
    // a second instruction; a predicated reader is refused.
    if (f.wide != 0 && isHalfWorkingOperation(user) && !isUnpredicated(user)) return 0;
    return passesModifierCheck(state, user, slots, count, f);
  }
  switch (opcode) {
    case HwOpcode::OPCODE_70_UNNAMED: case HwOpcode::OPCODE_71_UNNAMED: case HwOpcode::OPCODE_75_UNNAMED:
    case HwOpcode::HALF_PACK: case HwOpcode::PACK_WITH_ZERO: case HwOpcode::UNPACK_HALF:
    case HwOpcode::OPCODE_91_UNNAMED:
      // A changed opcode reinterprets all sources at once. If HALF_PACK became PACK_WITH_ZERO for
      // one 32-bit source, an unrelated half in the other source would be read as 32 bits too. A
      // plain value leaves the opcode alone and needs no such agreement.
      if (!readsValueWholly(state, user, slots, count) && !plain) return 0;
      return passesModifierCheck(state, user, slots, count, f);
    default:
      return 0;
  }
}

// A new instruction placed after `after`, writing `destination` with the given masks.
HwInstruction* insertAfter(BackendState* state, HwInstruction* after, std::uint32_t opcode) {
  // The caller still has to supply the destination, masks, sources and parameter words.
  HwInstruction* inst = createInstruction(state);
  setOpcodeWithDestinations(state, inst, opcode, 1);
  insertInstructionAfter(state, after->block, inst, after);
  return inst;
}

// The user writes a new temporary of `format` with `live` instead of its destination; a
// new pack after it (opcode `pack`, reading the temporary with `component`, and the
// immediate 0) writes the old destination with the old live mask as write mask.
void repackResult(BackendState* state, HwInstruction* user, std::uint32_t format, std::uint32_t live,
                  std::uint32_t pack, std::uint32_t component) {
  const std::uint32_t t = newTemporary(state);
  HwInstruction* repack = insertAfter(state, user, pack);
  // The old destination and preserved source move to the pack before the user is given the
  // temporary; in the opposite order the pack would receive the temporary as its destination. With
  // an old live mask of 0xC the pack writes 0xC, while the user writes `live` into the temporary.
  transferDestinationArgument(state, repack, 0, user, 0);
  movePreservedSource(state, repack, 0, user, 0);
  repack->writeMasks[0] = user->liveMasks[0];
  repack->liveMasks[0] = user->liveMasks[0];
  setDestinationRegister(state, user, 0, REG_TEMPORARY, t, format);
  user->writeMasks[0] = live;
  user->liveMasks[0] = live;
  setSourceRegister(state, repack, 0, REG_TEMPORARY, t, format);
  setSourceComponent(state, repack, 0, component);
  setSourceRegister(state, repack, 1, REG_IMMEDIATE, 0, pack == HwOpcode::HALF_PACK ? FORMAT_HALF : FORMAT_WORD);
}

void setResultFlag(const HalfForwarding& f) {
  if (f.resultFlag != nullptr) *f.resultFlag = 1;
}

// The user becomes a move of its source 0.
void becomeMove(BackendState* state, HwInstruction* user) {
  // The operand is copied by value so that it survives the opcode change and can be put back.
  const HwArgument source = user->sources[0];
  setOpcodeWithDestinations(state, user, HwOpcode::MOVE, user->destinationCount);
  setSourceArgument(state, user, 0, &source);
}

// A 16-bit pair operation becomes its 32-bit form writing a new temporary, repacked into
// its old destination.
void widenHalfPairOperation(BackendState* state, HwInstruction* user) {
  // Indexed by distance from HALF_SINGLE_SOURCE, so the entries must stay in the order of the
  // 16-bit opcodes.
  static constexpr std::uint32_t WIDE[4] = {HwOpcode::SINGLE_SOURCE, HwOpcode::ADD, HwOpcode::MULTIPLY,
                                            HwOpcode::MULTIPLY_ADD};
  const std::uint32_t opcode = WIDE[user->opcode - HwOpcode::HALF_SINGLE_SOURCE];
  std::uint32_t old[12];
  for (std::uint32_t w = 0; w < 12; ++w) old[w] = words(state, user)[w];
  HwArgument sources[3];
  const std::uint32_t count = user->sourceCount;
  for (std::uint32_t s = 0; s < count; ++s) sources[s] = user->sources[s];
  const std::uint32_t live = user->liveMasks[0];
  setOpcodeWithDestinations(state, user, opcode, user->destinationCount);
  for (std::uint32_t s = 0; s < count; ++s) setSourceArgument(state, user, s, &sources[s]);
  std::uint32_t* p = words(state, user);
  // The 16-bit form has three source-form words first and then three words per source; the 32-bit
  // form starts directly with the latter. Old word 3 becomes word 0 and old word 6 becomes word 3,
  // so each source keeps its modifiers.
  for (std::uint32_t w = 0; w < 9; ++w) p[w] = old[3 + w];
  for (std::uint32_t s = 0; s < count; ++s) {
    // An operation live in the high half read its sources there, so each one now starts at channel
    // 2. For the source being forwarded, rewriteSource puts the right component in afterwards.
    if (live == HIGH_HALF) p[3 * s + 2] = 2;
    const HwArgument& a = user->sources[s];
    if (a.registerType != REG_HARDWARE_CONSTANT) continue;
    // The 16-bit constants are replaced by their 32-bit counterparts, read from channel 0 even
    // when the line above chose channel 2.
    checkBackend(state, isHalfConstant(a));
    setSourceRegister(state, user, s, REG_HARDWARE_CONSTANT, isConstant(a, CONSTANT_HALF_ONES) ? CONSTANT_ONE : CONSTANT_ZERO,
                      FORMAT_WORD);
    p[3 * s + 2] = 0;
  }
  repackResult(state, user, FORMAT_WORD, ALL_CHANNELS, HwOpcode::PACK_WITH_ZERO, 0);
}

// Rewrites a reader of a forwarded half select. The cases mirror the three opcodes
// canTakeForwardedHalf accepts for the selector form, so any other opcode here is an internal
// error.
void rewriteSelectorFormSource(BackendState* state, HwInstruction* user, std::uint32_t i, const HalfForwarding& f) {
  switch (user->opcode) {
    case HwOpcode::OPCODE_70_UNNAMED: {
      checkBackend(state, i == 0);
      setOpcodeWithDestinations(state, user, HwOpcode::MASKED_MOVE, user->destinationCount);
      // No component is set: the check has already tied the single written channel to the
      // component.
      setSourceArgument(state, user, 0, &f.value);
      setSourceRegister(state, user, 1, REG_IMMEDIATE, 0, FORMAT_WORD);
      std::uint32_t* p = words(state, user);
      p[0] = p[1] = p[3] = 0;
      p[2] = 1;
      p[4] = p[5] = 18;
      break;
    }
    case HwOpcode::OPCODE_91_UNNAMED:
      checkBackend(state, singleChannel(user->writeMasks[0]) >= 0);
      setOpcodeWithDestinations(state, user, HwOpcode::PACKED_CHANNEL_MOVE, user->destinationCount);
      setSourceArgument(state, user, 0, &f.value);
      setSourceComponent(state, user, 0, f.component);
      break;
    case HwOpcode::UNPACK_HALF:
      setOpcodeWithDestinations(state, user, HwOpcode::OPCODE_84_UNNAMED, user->destinationCount);
      words(state, user)[2] = 1;
      setSourceArgument(state, user, 0, &f.value);
      setSourceComponent(state, user, 0, f.component);
      break;
    default:
      raiseBackendErrorInCore(state);
  }
}

// The other parameter words carry over, but word 2 is set to 1 whatever it held before.
void changeKeepingWordTwo(BackendState* state, HwInstruction* user, std::uint32_t opcode) {
  changeOpcodeKeepingParams(state, user, opcode);
  words(state, user)[2] = 1;
}

// Runs once per reading slot, and an opcode changed for the first slot stays changed for the next.
// If both sources of a HALF_ADD are the same 32-bit value, the first call turns it into ADD, and
// the second finds ADD, skips the opcode step and just replaces its source.
void rewriteSource(BackendState* state, HwInstruction* user, std::uint32_t i, const HalfForwarding& f) {
  std::uint32_t c = f.component;
  // 1. The user's opcode follows the form of the value.
  if (f.from90 != 0 && user->opcode == HwOpcode::PACK_WITH_ZERO) changeOpcodeKeepingParams(state, user, HwOpcode::HALF_PACK);
  if (f.wide != 0) {
    switch (user->opcode) {
      case HwOpcode::HALF_SINGLE_SOURCE: case HwOpcode::HALF_ADD: case HwOpcode::HALF_MULTIPLY:
      case HwOpcode::HALF_MULTIPLY_ADD:
        // With free source forms the opcode stays and step 4 marks the source as 32-bit with form
        // 3.
        if (!freeSourceForms(state)) widenHalfPairOperation(state, user);
        break;
      case HwOpcode::OPCODE_70_UNNAMED: changeKeepingWordTwo(state, user, HwOpcode::OPCODE_71_UNNAMED); break;
      case HwOpcode::HALF_PACK: changeOpcodeKeepingParams(state, user, HwOpcode::PACK_WITH_ZERO); break;
      case HwOpcode::UNPACK_HALF:
        // Unpacking a half that was packed from a 32-bit value gives that value back, so a move is
        // enough. The result flag reports this case to the caller.
        becomeMove(state, user);
        setResultFlag(f);
        break;
      case HwOpcode::OPCODE_91_UNNAMED: changeKeepingWordTwo(state, user, HwOpcode::OPCODE_75_UNNAMED); break;
      default: break;
    }
  }
  // The reverse of the mapping above: a reader of an unpacked 32-bit result now reads the half
  // itself. `wide` and `from90` are never both set, so the two mappings cannot undo each other.
  if (f.from90 != 0) {
    if (user->opcode == HwOpcode::OPCODE_71_UNNAMED) changeKeepingWordTwo(state, user, HwOpcode::OPCODE_70_UNNAMED);
    else if (user->opcode == HwOpcode::OPCODE_75_UNNAMED) changeKeepingWordTwo(state, user, HwOpcode::OPCODE_91_UNNAMED);
  }
  // 2. Hardware constants read in one half.
  if (f.value.registerType == REG_HARDWARE_CONSTANT) {
    // Tested after step 1, so a pair operation that was just widened counts as scalar here and
    // also gets the 32-bit constant.
    if (isConstant(f.value, CONSTANT_HALF_ONES) && isScalarOperation(user->opcode)) {
      setSourceRegister(state, user, i, REG_HARDWARE_CONSTANT, CONSTANT_ONE, FORMAT_WORD);
      setSourceComponent(state, user, i, 0);
      return;
    }
    if (isScalarOperation(user->opcode) && f.from90 != 0 && f.wide == 0) {
      checkBackend(state, isConstant(f.value, CONSTANT_ZERO));
      setSourceRegister(state, user, i, REG_HARDWARE_CONSTANT, CONSTANT_ZERO, FORMAT_WORD);
      setSourceComponent(state, user, i, 0);
      return;
    }
    if (isConstant(f.value, CONSTANT_ZERO) && user->opcode == HwOpcode::UNPACK_HALF) {
      checkBackend(state, i == 0);
      setSourceRegister(state, user, 0, REG_HARDWARE_CONSTANT, CONSTANT_ZERO, FORMAT_WORD);
      becomeMove(state, user);
      return;
    }
  }
  // 3. Operations on one 16-bit half.
  if (isHalfWorkingOperation(user)) {
    checkBackend(state, i == 0);
    if (f.wide != 0) {
      // The operation now works on the full 32 bits, and a PACK_WITH_ZERO brings its result back
      // into the old destination channels.
      user->flags &= ~INST_HALF_OPERATION;
      repackResult(state, user, FORMAT_WORD, ALL_CHANNELS, HwOpcode::PACK_WITH_ZERO, 0);
    } else if (isHalfConstant(f.value)) {
      // Either half of the constant serves, so the operation keeps its own component and its
      // result stays where it is.
      c = getSourceComponent(state, user, 0);
    } else if (getSourceComponent(state, user, 0) != c) {
      // With c = 2 the operation now writes channels 0x3 << 2 = 0xC of a temporary, and the
      // HALF_PACK reads that temporary from component 2 into the channels that were live before.
      repackResult(state, user, FORMAT_HALF, LOW_HALF << c, HwOpcode::HALF_PACK, c);
    }
  }
  // 4. The source itself.
  setSourceArgument(state, user, i, &f.value);
  if (isHalfPairOperation(user->opcode)) {
    const std::uint32_t live = user->liveMasks[0];
    const bool ownHalf = (c == 0 && live == LOW_HALF) || (c == 2 && live == HIGH_HALF);
    std::uint32_t form;
    if (freeSourceForms(state)) {
      // Form 3 reads a 32-bit value, 0 the half the operation itself writes, 1 the low half and 2
      // the high half. An operation live in 0xC whose value starts at channel 0 gets form 1; if
      // the value started at channel 2 it would get form 0. forwardHalfOperation decodes the same
      // numbers.
      form = f.wide != 0 ? 3 : ownHalf ? 0 : c == 0 ? 1 : 2;
    } else {
      checkBackend(state, ownHalf || isHalfConstant(f.value));
      form = 0;
    }
    words(state, user)[i] = form;
    // The form word already names the half, so no component goes with it.
    c = 0;
  }
  checkBackend(state, f.value.dataFormat == (f.wide != 0 ? FORMAT_WORD : FORMAT_HALF) ||
                          f.value.registerType == REG_HARDWARE_CONSTANT || f.value.registerType == REG_IMMEDIATE);
  // The reader's component named the conversion's result at `half`; it has to change only if the
  // value starts elsewhere.
  if (!isHalfPairOperation(user->opcode) && c != f.half) setSourceComponent(state, user, i, c);
  // 5. Modifiers the conversion applied.
  if (!f.hasModifiers()) return;
  // A pack has its modifiers applied to its result: it writes a half-format temporary, and a new
  // HALF_SINGLE_SOURCE carrying the modifier words writes the old destination. A pack writing all
  // channels does this only at source 1, so that two slots holding the same value do not apply the
  // modifiers twice.
  if ((user->opcode == HwOpcode::HALF_PACK || user->opcode == HwOpcode::PACK_WITH_ZERO) &&
      (i == 1 || user->writeMasks[0] != ALL_CHANNELS)) {
    checkBackend(state, (user->liveMasks[0] & ~user->writeMasks[0]) == 0);
    const std::uint32_t t = newTemporary(state);
    HwInstruction* apply = insertAfter(state, user, HwOpcode::HALF_SINGLE_SOURCE);
    transferDestinationArgument(state, apply, 0, user, 0);
    movePreservedSource(state, apply, 0, user, 0);
    apply->writeMasks[0] = user->liveMasks[0];
    apply->liveMasks[0] = user->liveMasks[0];
    setDestinationRegister(state, user, 0, REG_TEMPORARY, t, FORMAT_HALF);
    setSourceRegister(state, apply, 0, REG_TEMPORARY, t, FORMAT_HALF);
    std::uint32_t* p = words(state, apply);
    for (std::uint32_t w = 0; w < 3; ++w) p[3 + w] = f.modifiers[w];
    return;
  }
  // A pack writing both halves from the value applies them at its source 1, for both.
  if (user->opcode == HwOpcode::HALF_PACK || user->opcode == HwOpcode::PACK_WITH_ZERO) return;
  SourceModifiers* record = getSourceModifiers(state, user, i);
  // canUseSourceModifiers has accepted this slot in the asking pass, so a missing record is an
  // internal error.
  checkBackend(state, record != nullptr);
  record->negate = f.modifiers[0];
  record->absolute = f.modifiers[1];
}

std::uint32_t rewriteUserForForwardedHalf(BackendState* state, HwInstruction* user, const std::uint32_t* slots,
                                          std::uint32_t count, const HalfForwarding& f) {
  // Queued before its sources change, so that the simplifier visits the rewritten reader again.
  if (f.worklist != nullptr) queueInstructionOnce(state, f.worklist, user);
  for (std::uint32_t k = 0; k < count; ++k) {
    if (f.selectorForm != 0) rewriteSelectorFormSource(state, user, slots[k], f);
    else rewriteSource(state, user, slots[k], f);
  }
  return 1;
}

// A nonzero `test` asks and zero rewrites; both passes get the same context, so they decide from
// the same facts.
std::uint32_t forwardingCallback(BackendState* state, HwInstruction* reader, const std::uint32_t* slots,
                                 std::uint32_t slotCount, void* context, std::uint32_t test) {
  const auto& f = *static_cast<const HalfForwarding*>(context);
  return test != 0 ? canTakeForwardedHalf(state, reader, slots, slotCount, f)
                   : rewriteUserForForwardedHalf(state, reader, slots, slotCount, f);
}

// Steps 2 to 5 of the two-pass forwarding, once the instruction passed its skip checks.
std::uint32_t forwardTwoPass(BackendState* state, HwInstruction* inst, HalfForwarding* f, bool explicitPreserved) {
  // Value and destination are copied first because the callbacks work from this record while
  // readers are being edited.
  f->value = inst->sources[0];
  f->destination = inst->destinations[0];
  const std::uint32_t number = f->destination.registerNumber;
  // One refusing reader stops everything here, before any instruction has changed.
  if (rewriteUsersOfValue(state, number, f->mask, inst, &forwardingCallback, f, 1) == 0) return 0;
  checkBackend(state, rewriteUsersOfValue(state, number, f->mask, inst, &forwardingCallback, f, 0) != 0);
  if (explicitPreserved) expandPreservedSourcesBeforeInstruction(state, inst);
  removeInstruction(state, inst->block, inst);
  // After a return of 1 the instruction no longer exists, and callers must not touch it.
  freeInstruction(state, inst);
  return 1;
}

bool skipsPackOrOperation(const HwInstruction* inst) {
  return inst->destinations[0].registerType != REG_TEMPORARY || inst->sources[0].registerType == REG_BLOCK_LOCAL ||
         inst->sources[0].registerType == REG_ARRAY_ELEMENT;
}

std::uint32_t forwardPack(BackendState* state, HwInstruction* inst, std::uint32_t* resultFlag,
                          InstructionWorklist* worklist) {
  if (skipsPackOrOperation(inst)) return 0;
  HalfForwarding f;
  f.resultFlag = resultFlag;
  f.worklist = worklist;
  f.component = getSourceComponent(state, inst, 0);
  if (inst->opcode == HwOpcode::UNPACK_HALF) {
    // An unpack yields a full 32-bit value, so readers of all four channels are redirected and the
    // result starts at channel 0.
    f.mask = ALL_CHANNELS;
    f.half = 0;
    f.from90 = 1;
  } else {
    f.mask = inst->writeMasks[0];
    // A write mask of 0xC places the result at channel 2, while `component` may still be 0;
    // readers then switch from channel 2 of the destination to channel 0 of the source.
    f.half = f.mask == HIGH_HALF ? 2 : 0;
    f.wide = inst->opcode == HwOpcode::PACK_WITH_ZERO ? 1 : 0;
  }
  return forwardTwoPass(state, inst, &f, true);
}

bool isOneHalfPack(const HwInstruction* inst) {
  return (inst->opcode == HwOpcode::HALF_PACK || inst->opcode == HwOpcode::PACK_WITH_ZERO) &&
         (inst->writeMasks[0] == LOW_HALF || inst->writeMasks[0] == HIGH_HALF);
}

// Readers of a pack of one value into both halves, in the 32-bit form or from one half.
struct FullValue {
  std::uint32_t wide;
  std::uint32_t component;
};

// Asks or rewrites depending on `check`. Each refusal comes before the first edit, and a refusal
// while rewriting is an internal error because the asking call had agreed.
std::uint32_t canTakeForwardedFullValue(BackendState* state, HwBlock*, HwInstruction* user, const UseSet* uses,
                                        const HwArgument* value, const HwArgument*, void* context, std::uint32_t check) {
  const auto* v = static_cast<const FullValue*>(context);
  if (uses->indexUse != 0 || uses->preservedUse != 0) {
    checkBackend(state, check != 0);
    return 0;
  }
  for (std::uint32_t i = 0; i < user->sourceCount; ++i) {
    if (!uses->sources.has(i)) continue;
    if (!isSourceOperandAllowed(state, user, i, value->registerType, value->indexType)) {
      checkBackend(state, check != 0);
      return 0;
    }
  }
  const std::uint32_t opcode = user->opcode;
  bool accepted = false;
  if (v->wide == 0) {
    // A value lying in one half can be named only through a source form, so the reader must be a
    // pair operation on a core with free source forms.
    accepted = isHalfPairOperation(opcode) && freeSourceForms(state);
  } else if (isHalfPairOperation(opcode)) {
    accepted = freeSourceForms(state);
  } else if (isHalfWorkingOperation(user)) {
    // Such an operation would need its result repacked, which this path does not do.
    accepted = false;
  } else if (opcode >= HwOpcode::RECIPROCAL && opcode <= HwOpcode::EXP2) {
    checkBackend(state, uses->sources.has(0));
    accepted = true;
  } else {
    accepted = isScalarOperation(opcode);
  }
  if (!accepted) {
    checkBackend(state, check != 0);
    return 0;
  }
  if (check != 0) return 1;
  for (std::uint32_t i = 0; i < user->sourceCount; ++i) {
    if (!uses->sources.has(i)) continue;
    setSourceArgument(state, user, i, value);
    if (isHalfPairOperation(opcode)) words(state, user)[i] = v->wide != 0 ? 3 : v->component == 0 ? 1 : 2;
    else setSourceComponent(state, user, i, 0);
  }
  return 1;
}

}  // namespace

// Gives the 32-bit counterpart of a 16-bit constant source. The caller must have established that
// the source is constant 45 or 48; anything else raises an internal error.
void widenHalfConstantSource(BackendState* state, HwInstruction* inst, std::uint32_t i) {
  const HwArgument& a = inst->sources[i];
  if (isConstant(a, CONSTANT_HALF_ONES)) setSourceRegister(state, inst, i, REG_HARDWARE_CONSTANT, CONSTANT_ONE, FORMAT_WORD);
  else if (isConstant(a, CONSTANT_ZERO)) setSourceRegister(state, inst, i, REG_HARDWARE_CONSTANT, CONSTANT_ZERO, FORMAT_WORD);
  else raiseBackendErrorInCore(state);
  setSourceComponent(state, inst, i, 0);
}

std::uint32_t forwardHalfPack(BackendState* state, HwInstruction* inst, std::uint32_t* resultFlag) {
  checkBackend(state, isOneHalfPack(inst) || inst->opcode == HwOpcode::UNPACK_HALF);
  return forwardPack(state, inst, resultFlag, nullptr);
}

// Unlike forwardHalfPack, it answers 0 for other instructions instead of treating them as an
// error, and it queues the rewritten readers on the worklist.
std::uint32_t forwardHalfPackAndRemove(BackendState* state, HwInstruction* inst, std::uint32_t* resultFlag,
                                       InstructionWorklist* worklist) {
  if (!isOneHalfPack(inst) && inst->opcode != HwOpcode::UNPACK_HALF) return 0;
  return forwardPack(state, inst, resultFlag, worklist);
}

std::uint32_t forwardHalfSelect(BackendState* state, HwInstruction* inst, std::uint32_t* resultFlag,
                                InstructionWorklist* worklist) {
  checkBackend(state, inst->opcode == HwOpcode::HALF_SELECT && words(state, inst)[2] != 0);
  const HwArgument& d = inst->destinations[0];
  if (d.registerType == REG_INDEX || d.registerType == REG_BLOCK_LOCAL || d.registerType == REG_ARRAY_ELEMENT ||
      d.isIndexed() || inst->sources[0].registerType == REG_BLOCK_LOCAL)
    return 0;
  // The forwarding record describes a single half, so a select writing both halves or part of one
  // is left alone.
  if (inst->writeMasks[0] != LOW_HALF && inst->writeMasks[0] != HIGH_HALF) return 0;
  HalfForwarding f;
  f.resultFlag = resultFlag;
  f.worklist = worklist;
  f.selectorForm = 1;
  f.mask = inst->writeMasks[0];
  f.half = f.mask == HIGH_HALF ? 2 : 0;
  f.component = getSourceComponent(state, inst, 0);
  return forwardTwoPass(state, inst, &f, true);
}

std::uint32_t forwardHalfOperation(BackendState* state, HwInstruction* inst, std::uint32_t* resultFlag,
                                   InstructionWorklist* worklist) {
  checkBackend(state, inst->opcode == HwOpcode::HALF_SINGLE_SOURCE);
  if (skipsPackOrOperation(inst)) return 0;
  const std::uint32_t live = inst->liveMasks[0];
  // The live mask decides, not the write mask. With anything but exactly one half live, the
  // operation can go only as a complete copy, which requires that no predicate and no preserved
  // source contribute to the result.
  if (live != LOW_HALF && live != HIGH_HALF) {
    if (!isUnpredicated(inst) || inst->preservedSources[0] != nullptr) return 0;
    const HwArgument value = inst->sources[0];
    const HwArgument reg = inst->destinations[0];
    const std::uint32_t* p = words(state, inst);
    // Only a plain copy forwards as a value; modifiers or a half selection stay.
    if (p[0] != 0 || p[3] != 0 || p[4] != 0) return 0;
    return forwardValueAndRemoveDefinition(state, inst->block, inst, &value, &reg, worklist);
  }
  HalfForwarding f;
  f.resultFlag = resultFlag;
  f.worklist = worklist;
  f.mask = live;
  f.half = live == HIGH_HALF ? 2 : 0;
  const std::uint32_t* p = words(state, inst);
  // Turns the source form into a starting channel. With live mask 0xC and form 1, `half` is 2 and
  // `component` 0, so readers of the high half are sent to the low half of the source.
  switch (p[0]) {
    case 0: f.component = f.half; break;
    case 1: f.component = 0; break;
    case 2: f.component = 2; break;
    case 3:
      f.component = 0;
      f.wide = 1;
      break;
    default: raiseBackendErrorInCore(state);
  }
  for (std::uint32_t w = 0; w < 3; ++w) f.modifiers[w] = p[3 + w];
  return forwardTwoPass(state, inst, &f, false);
}

std::uint32_t forwardConversionIntoUsers(BackendState* state, HwInstruction* inst, std::uint32_t* resultFlag) {
  const std::uint32_t opcode = inst->opcode;
  checkBackend(state, opcode != HwOpcode::OPCODE_91_UNNAMED);
  if (opcode == HwOpcode::HALF_SINGLE_SOURCE) return forwardHalfOperation(state, inst, resultFlag, nullptr);
  // A half select is forwarded only through its own step (the selector form).
  if (opcode == HwOpcode::HALF_SELECT) return 0;
  if (isOneHalfPack(inst) || opcode == HwOpcode::UNPACK_HALF) return forwardHalfPack(state, inst, resultFlag);
  if (opcode != HwOpcode::HALF_PACK && opcode != HwOpcode::PACK_WITH_ZERO) return 0;
  // One-half packs have returned above. A pack into both halves stands for one value only if its
  // two sources are the same, and its readers then take that value directly.
  if (inst->writeMasks[0] == ALL_CHANNELS) {
    if (!hasSymmetricSources(state, inst) || inst->destinations[0].registerType != REG_TEMPORARY) return 0;
    FullValue v{opcode == HwOpcode::PACK_WITH_ZERO ? 1u : 0u,
                opcode == HwOpcode::PACK_WITH_ZERO ? 0u : getSourceComponent(state, inst, 0)};
    const HwArgument value = inst->sources[0];
    const HwArgument reg = inst->destinations[0];
    return forwardValueThroughCallback(state, inst->block, inst, &value, &reg, &canTakeForwardedFullValue, &v);
  }
  // A pack of a half select's or byte unpack's result: the pack copies what that wrote.
  const HwArgument& source = inst->sources[0];
  if (source.registerType != REG_TEMPORARY) return 0;
  std::uint32_t index = 0;
  HwInstruction* d = findDefiningInstruction(state, REG_TEMPORARY, source.registerNumber, &index);
  // The defining instruction must run unconditionally and have every channel it writes live;
  // otherwise the pack might copy something this instruction did not produce.
  if (d == nullptr || !isUnpredicated(d) ||
      (d->opcode != HwOpcode::HALF_SELECT && d->opcode != HwOpcode::UNPACK_BYTE) ||
      d->liveMasks[0] != d->writeMasks[0])
    return 0;
  checkBackend(state, index == 0);
  if ((getSourceReadMask(state, inst, 0) & ~d->writeMasks[0]) != 0) return 0;
  if (d->writeMasks[0] == ALL_CHANNELS) {
    if (!hasSymmetricSources(state, d)) return 0;
  } else {
    const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, source.registerNumber);
    // Widening the definition below is sound only while its live mask matches what the readers of
    // the register actually read.
    checkBackend(state, chain != nullptr && d->liveMasks[0] == unionChainReadMasks(state, chain));
    if (d->writeMasks[0] != LOW_HALF && d->writeMasks[0] != HIGH_HALF) return 0;
    // Source 0 and its component are duplicated into source 1, so a definition that wrote only 0x3
    // now produces the same half in 0xC as well. The pack can then become a plain move of the
    // whole register.
    d->writeMasks[0] = ALL_CHANNELS;
    d->liveMasks[0] = ALL_CHANNELS;
    copySourceArgument(state, d, 1, d, 0);
    setSourceComponent(state, d, 1, getSourceComponent(state, d, 0));
  }
  becomeMove(state, inst);
  std::uint32_t changed = 0;
  simplifyMoveStep(state, inst, &changed);
  return changed;
}

// Entry point for one simplification step: predicated instructions and opcodes outside this group
// are left unchanged with 0, which also keeps opcode 91 away from the check in
// forwardConversionIntoUsers.
std::uint32_t forwardConversionStep(BackendState* state, HwInstruction* inst, std::uint32_t* resultFlag) {
  if (!isUnpredicated(inst)) return 0;
  switch (inst->opcode) {
    case HwOpcode::HALF_SELECT: case HwOpcode::HALF_PACK: case HwOpcode::PACK_WITH_ZERO: case HwOpcode::UNPACK_HALF:
    case HwOpcode::HALF_SINGLE_SOURCE:
      break;
    default:
      return 0;
  }
  return forwardConversionIntoUsers(state, inst, resultFlag);
}

}  // namespace vorna

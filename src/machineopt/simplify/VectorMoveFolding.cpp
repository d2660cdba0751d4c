// Folding of vector moves into their readers or into the definition of their source.
#include "machineopt/simplify/VectorMoveFolding.h"

#include "machine/AllocatorServices.h"
#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/BackendState.h"
#include "machine/ChainEntryMoves.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/Dominators.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/InstructionPlacement.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machine/RegisterSet.h"
#include "machine/Swizzle.h"
#include "machineopt/simplify/MoveSimplification.h"
#include "machineopt/simplify/OptimiserHelpers.h"

namespace vorna {

namespace {

constexpr std::uint32_t IDENTITY_SWIZZLE = SWIZZLE_XYZW;
// A vector reader lays out its sources in groups of five: the head argument, then four channel
// registers that matter for an immediate vector. Slot 5 is therefore the head of group 1 and slots
// 6 to 9 are its channels.
constexpr std::uint32_t SOURCE_RECORDS = 5;

// Both the array and its entry may be null: an instruction without kept values need not carry the
// array at all.
bool hasPreservedSource(const HwInstruction* inst, std::uint32_t d) {
  return inst->preservedSources != nullptr && inst->preservedSources[d] != nullptr;
}

// Whether the swizzle picks the channel itself for every channel of the mask.
bool isIdentityOn(std::uint32_t swizzle, std::uint32_t mask) {
  // Channels outside the mask are ignored, so a swizzle that scrambles only channels nobody asks
  // about still counts as the identity. An empty mask gives true.
  for (std::uint32_t c = 0; c < 4; ++c)
    if ((mask >> c & 1u) && swizzleSelector(swizzle, c) != c) return false;
  return true;
}

// A selector takes three bits. Values 0 to 3 name a source channel, and anything above 3 stands
// for a constant that is read from no register.
bool selectsConstantOn(std::uint32_t swizzle, std::uint32_t mask) {
  for (std::uint32_t c = 0; c < 4; ++c)
    if ((mask >> c & 1u) && swizzleSelector(swizzle, c) > 3) return true;
  return false;
}

// A constant selector other than 0 cannot take a modifier: -0 and |0| are 0.
bool selectsNonZeroConstantOn(std::uint32_t swizzle, std::uint32_t mask) {
  for (std::uint32_t c = 0; c < 4; ++c)
    if ((mask >> c & 1u) && swizzleSelector(swizzle, c) > 4) return true;
  return false;
}

// With this option set, foldVectorMoveIntoUse refuses a modifier over any constant selector, the
// zero constant included; without it, zero is still accepted.
constexpr std::uint32_t OPTION_NO_CONSTANTS_UNDER_MODIFIERS = 1u << 23;

// Whether format `wide` holds every value of format `narrow`: the same format, or 32-bit
// words. A move into a narrower format rounds, and the rounding is part of the result.
bool holdsEveryValueOf(std::uint32_t wide, std::uint32_t narrow) { return wide == narrow || wide == FORMAT_WORD; }

std::uint32_t* words(BackendState* state, const HwInstruction* inst) {
  std::uint32_t* p = paramWords(inst);
  checkBackend(state, p != nullptr);
  return p;
}

// An instruction without a mask array writes, and keeps live, all four channels, hence the default
// of 15 here and in liveMask.
std::uint32_t writeMask(const HwInstruction* inst, std::uint32_t d) { return inst->writeMasks ? inst->writeMasks[d] : 15u; }
std::uint32_t liveMask(const HwInstruction* inst, std::uint32_t d) { return inst->liveMasks ? inst->liveMasks[d] : 15u; }

// The answer is false when there is no secondary update program and when the instruction is not
// linked into a block, so callers need not test for either.
bool inSecondaryProgram(const BackendState* state, const HwInstruction* inst) {
  return state->secondaryUpdateFunction != nullptr && inst->block != nullptr &&
         owningFunction(inst->block) == state->secondaryUpdateFunction;
}

constexpr std::uint32_t ANY_SECONDARY_INDEX = 0xFFFFFFFFu;

// The group of a computed value's binding that placement has not resolved yet: it stands
// for the main program's reading of the value, not for a reader in the program that
// computes it.
bool isUnplacedBindingGroup(const ImplicitRegisterGroup* group) {
  return group != nullptr && group->backing.registerType == REG_COMMON_29;
}

ConstantBinding* bindingOfTemporary(BackendState* state, std::uint32_t number) {
  RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, number);
  return info ? info->binding : nullptr;
}

ConstantBindingFacts describeBinding(BackendState* state, const ConstantBinding* binding) {
  const AllocatorServices* services = getAllocatorServices(state, true);
  checkBackend(state, services->describe != nullptr);
  ConstantBindingFacts facts{};
  services->describe(binding, &facts);
  return facts;
}

// A plain computed binding whose group is still unplaced: the only kind a fold may move.
bool isMovableBinding(BackendState* state, std::uint32_t number) {
  // A temporary without a binding has nothing to move along and counts as movable. Callers that
  // depend on a binding being there test for it themselves.
  RegisterInfo* info = getRegisterInfo(state, REG_TEMPORARY, number);
  if (info == nullptr || info->binding == nullptr) return true;
  const ConstantBindingFacts facts = describeBinding(state, info->binding);
  if (facts.kind != 1 || facts.followingWord != 0 || info->chain == nullptr) return false;
  // An unplaced group must still be found among the uses of the value. Without one the binding is
  // not taken as movable, even when its kind would allow it.
  for (const ChainEntry* entry = info->chain->firstEntry; entry; entry = entry->next)
    if (entry->kind == ENTRY_IMPLICIT_USE && isUnplacedBindingGroup(static_cast<const ImplicitRegisterGroup*>(entry->owner)))
      return true;
  return false;
}

bool isDefinedInSecondaryProgram(BackendState* state, std::uint32_t number) {
  const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, number);
  const HwInstruction* definition = chain ? getDefiningInstruction(chain, nullptr) : nullptr;
  return definition != nullptr && inSecondaryProgram(state, definition);
}

// Adding merges the channels into the live set at the exit of the update program. Removing clears
// the whole register and ignores the channel argument, which is why dropBinding can pass 0.
// Without an exit block or register set, nothing is recorded.
void setUpdateProgramLiveOut(BackendState* state, std::uint32_t number, std::uint32_t channels, bool add) {
  HwFunction* update = state->secondaryUpdateFunction;
  if (update == nullptr || update->exitBlock == nullptr || update->exitBlock->registers == nullptr) return;
  RegisterSet* live = update->exitBlock->registers;
  if (add) addRegisterChannels(state, live, REG_TEMPORARY, number, 0, channels);
  else setRegisterChannels(state, live, REG_TEMPORARY, number, 0, 0);
}

// Drops the binding of a temporary whose value the fold takes away from it; returns the
// registers it held.
std::uint32_t dropBinding(BackendState* state, std::uint32_t number) {
  ConstantBinding* binding = bindingOfTemporary(state, number);
  if (binding == nullptr) return 0;
  const AllocatorServices* services = getAllocatorServices(state, true);
  checkBackend(state, services->remove != nullptr);
  // The size is read while the binding still exists, because it is handed to remove on the next
  // line and not looked at afterwards.
  const std::uint32_t size = describeBinding(state, binding).size;
  services->remove(state, binding);
  setUpdateProgramLiveOut(state, number, 0, false);
  return size;
}

// While a check-only fold prices its bindings, the used count of secondary registers
// leaves out the binding the fold would free and takes in each binding it would make.
class SecondaryCountScope {
public:
  // The check keeps the unsigned count from wrapping. With 10 registers used and 4 freed, the
  // count starts at 6; a new binding of 4 priced by rebindMoveSources raises it to 10, and the
  // destructor puts back the saved 10 whatever was added.
  SecondaryCountScope(BackendState* state, std::uint32_t freed) : state_(state), saved_(state->secondaryRegistersUsed) {
    checkBackend(state, state->secondaryRegistersUsed >= freed);
    state->secondaryRegistersUsed -= freed;
  }
  ~SecondaryCountScope() { state_->secondaryRegistersUsed = saved_; }
  SecondaryCountScope(const SecondaryCountScope&) = delete;
  SecondaryCountScope& operator=(const SecondaryCountScope&) = delete;

private:
  BackendState* state_;
  std::uint32_t saved_;
};

// Captures by value all that a reader needs to bypass the move. For source group s, the parameter
// words hold the swizzle at s, negate at 4 + 2s, absolute at 5 + 2s and the format at 12 + s; a
// move has only group 0, hence words 0, 4, 5 and 12.
VectorMoveValue describeMove(BackendState* state, const HwInstruction* move, InstructionWorklist* worklist) {
  const std::uint32_t* p = words(state, move);
  VectorMoveValue value;
  value.head = move->sources[0];
  for (std::uint32_t i = 0; i < 4 && i + 1 < move->sourceCount; ++i) value.channels[i] = move->sources[i + 1];
  value.negate = p[4];
  value.absolute = p[5];
  value.swizzle = p[0];
  value.sourceFormat = p[12];
  value.destinationFormat = move->destinations[0].dataFormat;
  value.isImmediateVector = move->sources[0].registerType == REG_IMMEDIATE_VECTOR ? 1 : 0;
  value.worklist = worklist;
  return value;
}

void deleteInstruction(BackendState* state, HwInstruction* inst) {
  removeInstruction(state, inst->block, inst);
  freeInstruction(state, inst);
}

// One item of the list that rewriteUsersOfValue works through: a temporary, and those of its
// channels that carry the value being replaced.
struct RenameRecord {
  std::uint32_t number;
  std::uint32_t mask;
};

// The reader's predicates must equal the definition's (an unpredicated definition admits
// predicated readers through plain source uses only).
bool predicatesAgree(const HwInstruction* definition, const HwInstruction* reader, bool plainSourcesOnly) {
  // A predicated definition reaches only readers under the same predicates. An unpredicated one
  // always holds, so a predicated reader may take its source directly, but not when it also keeps
  // the value as a preserved source: there the predicate decides which value comes out.
  if (definition == nullptr || isUnpredicated(definition)) return isUnpredicated(reader) || plainSourcesOnly;
  return samePredicates(definition, reader);
}

bool isVectorReader(BackendState* state, const HwInstruction* reader) {
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, reader->opcode);
  return (descriptor.flags0 & OPCODE_VECTOR_SOURCE_GROUPS) && reader->opcode != HwOpcode::JOIN &&
         reader->opcode != HwOpcode::CALL && !(descriptor.flags0 & OPCODE_CORE_GROUPING);
}

// A texture read's slot 4 reads the channels of parameter word 18 shifted by word 17; with
// one channel in word 18 it selects that single channel, which a fold retargets to the
// channel the move brings there. Returns the selected channel, or 4 when the slot is not
// such a single selection.
constexpr std::uint32_t TEXTURE_SELECTED_CHANNEL_SLOT = 4;
std::uint32_t textureSelectedChannel(BackendState* state, const HwInstruction* reader, std::uint32_t slot) {
  if (slot != TEXTURE_SELECTED_CHANNEL_SLOT ||
      !(getOpcodeDescriptor(state, reader->opcode).flags0 & OPCODE_CORE_GROUPING))
    return 4;
  const std::uint32_t* p = paramWords(reader);
  // Word 18 must be exactly 1, so that only the channel given by word 17 is read. A shift above 3
  // would lie outside the four channels and counts as no single selection.
  if (p == nullptr || p[16] == 0 || p[18] != 1 || p[17] > 3) return 4;
  return p[17];
}

// The swizzle of the move once it reads its kept value from its own source; false when
// the move does not keep its own source unmodified.
bool absorbedSwizzle(BackendState* state, const HwInstruction* move, std::uint32_t* swizzle) {
  // When the kept source equals the move's own source, an unwritten channel c simply holds channel
  // c of that source. The whole result can then be expressed as one swizzle, with no kept value
  // left.
  if (!hasPreservedSource(move, 0) || !isSameArgument(move->preservedSources[0], &move->sources[0])) return false;
  const std::uint32_t* p = words(state, move);
  // A modifier would also reach the kept channels once they go through the swizzle, although they
  // now pass unmodified.
  if (p[4] || p[5]) return false;
  const std::uint32_t written = writeMask(move, 0);
  // Where the predicate is false, a written channel keeps channel c of the source. The predicate
  // can be dropped only if the move would have put that same channel there anyway, which means an
  // identity swizzle on the written channels.
  if (!isUnpredicated(move) && !isIdentityOn(p[0], written)) return false;
  const std::uint32_t live = liveMask(move, 0);
  *swizzle = p[0];
  // Each live but unwritten channel gets itself as selector. With swizzle 0x000, written mask 0x1
  // and live mask 0x3, channel 1 is set to selector 1 and the swizzle becomes 0x008.
  for (std::uint32_t c = 0; c < 4; ++c) {
    if ((live >> c & 1u) && !(written >> c & 1u)) {
      *swizzle &= ~(7u << (3 * c));
      *swizzle |= c << (3 * c);
    }
  }
  return true;
}

// Both folds start by absorbing the move's kept source. A real fold does it for good; a
// check-only fold judges the move in that shape and puts its fields back afterwards,
// leaving the chains untouched (the kept source's entry only makes the judgement more
// cautious).
class AbsorbedMove {
public:
  AbsorbedMove(BackendState* state, HwInstruction* move, bool checkOnly) : move_(move) {
    if (!checkOnly) {
      absorbPreservedSourceIntoSwizzle(state, move);
      return;
    }
    std::uint32_t swizzle = 0;
    if (!absorbedSwizzle(state, move, &swizzle) || move->writeMasks == nullptr) return;
    std::uint32_t* p = words(state, move);
    // Each field changed below is saved here first. Setting the predicate count to 0 only hides
    // the predicates: the array and the use chains stay as they are, so putting the count and
    // flags back restores the move in full.
    saved_ = Saved{p, p[0], move->writeMasks[0], move->preservedSources[0], move->predicateCount, move->flags};
    active_ = true;
    p[0] = swizzle;
    move->writeMasks[0] = liveMask(move, 0);
    move->preservedSources[0] = nullptr;
    move->predicateCount = 0;
    move->flags &= ~(INST_PREDICATE_NEGATED | INST_PREDICATE_PER_CHANNEL);
  }
  // Runs on each way out of a check-only fold, refusals included. After a real fold active_ is
  // false and the move is not touched, which matters because a successful fold has freed it by
  // then.
  ~AbsorbedMove() {
    if (!active_) return;
    saved_.words[0] = saved_.swizzle;
    move_->writeMasks[0] = saved_.writeMask;
    move_->preservedSources[0] = saved_.preserved;
    move_->predicateCount = saved_.predicateCount;
    move_->flags = saved_.flags;
  }
  AbsorbedMove(const AbsorbedMove&) = delete;
  AbsorbedMove& operator=(const AbsorbedMove&) = delete;

private:
  struct Saved {
    std::uint32_t* words;
    std::uint32_t swizzle;
    std::uint32_t writeMask;
    HwArgument* preserved;
    std::uint32_t predicateCount;
    std::uint32_t flags;
  };
  HwInstruction* move_;
  Saved saved_{};
  bool active_ = false;
};

std::uint32_t foldUsers(BackendState* state, HwInstruction* move, InstructionWorklist* worklist, bool checkOnly);
std::uint32_t foldDefinition(BackendState* state, HwInstruction* move, InstructionWorklist* worklist,
                             bool checkOnly);

}  // namespace

// The permanent form of the rewrite: the write mask grows to the live mask, so the move itself now
// supplies the channels it used to keep. Nothing changes when absorbedSwizzle refuses, so calling
// it on any vector move is harmless.
void absorbPreservedSourceIntoSwizzle(BackendState* state, HwInstruction* move) {
  std::uint32_t swizzle = 0;
  if (!absorbedSwizzle(state, move, &swizzle)) return;
  words(state, move)[0] = swizzle;
  if (move->writeMasks) move->writeMasks[0] = liveMask(move, 0);
  setPreservedSource(state, move, 0, nullptr);
  clearPredicates(state, move);
  move->flags &= ~(INST_PREDICATE_NEGATED | INST_PREDICATE_PER_CHANNEL);
}

// Walks the use chain of the temporary and hands each reader, with all its matching source slots,
// to the callback. Readers that pass the value on as a kept source add their destination to the
// list, and its readers are visited in turn. With `test` set nothing is changed and 0 means some
// use cannot follow; without it, a refusal raises a backend error.
std::uint32_t rewriteUsersOfValue(BackendState* state, std::uint32_t number, std::uint32_t mask,
                                  const HwInstruction* definition, VectorUseCallback callback, void* context,
                                  std::uint32_t test) {
  std::uint32_t capacity = 4;
  std::uint32_t count = 1;
  auto* records = static_cast<RenameRecord*>(allocateBackendMemory(state, capacity * sizeof(RenameRecord)));
  records[0] = RenameRecord{number, mask};
  std::uint32_t result = 1;
  for (std::uint32_t k = 0; k < count && result; ++k) {
    // A copy, not a reference: the array may be reallocated while this record's readers are being
    // visited.
    const RenameRecord record = records[k];
    RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, record.number);
    // The value must come from an instruction's destination. A temporary without a definition, or
    // with another kind of definition, cannot be followed.
    if (chain == nullptr || chain->definition == nullptr || chain->definition->kind != ENTRY_DESTINATION) {
      result = 0;
      break;
    }
    ChainEntry* entry = chain->firstEntry;
    while (entry != nullptr && result) {
      if (entry == chain->definition) {
        entry = entry->next;
        continue;
      }
      // A register group reads the value as it is, except the unplaced group of a computed
      // value's binding, which the folds move along with the value.
      if (entry->kind == ENTRY_IMPLICIT_USE) {
        if (isUnplacedBindingGroup(static_cast<const ImplicitRegisterGroup*>(entry->owner))) {
          entry = entry->next;
          continue;
        }
        result = 0;
        break;
      }
      // An index or a predicate has no place for a swizzle or a modifier, and an entry not owned
      // by an instruction has no source slot to rewrite. A single such use refuses the whole
      // value, since the definition could not go away.
      if (!isInstructionEntryKind(entry->kind) || isIndexUseEntryKind(entry->kind) ||
          entry->kind == ENTRY_PREDICATE) {
        result = 0;
        break;
      }
      auto* reader = static_cast<HwInstruction*>(entry->owner);
      std::uint32_t slots[64];
      std::uint32_t slotCount = 0;
      bool plainSources = true;
      // Gathers the neighbouring entries of one reader so that the callback sees its slots
      // together. The successor is fetched before an entry is handled, because dropping a kept
      // source can unlink it, and the callback runs only after the walk has moved past this
      // reader.
      while (entry != nullptr && entry->owner == reader && result) {
        ChainEntry* next = entry->next;
        if (entry == chain->definition) {
          entry = next;
          continue;
        }
        if (entry->kind == ENTRY_SOURCE) {
          // A source reading none of the recorded channels is left alone, and one mixing them with
          // others is refused, as one argument cannot name two registers. With mask 0x3, a read of
          // 0x3 is taken, 0x4 is ignored and 0x6 refuses the rewrite.
          const std::uint32_t read = getSourceReadMask(state, reader, entry->index);
          if (read & record.mask) {
            if (read & ~record.mask) result = 0;
            else if (slotCount < 64) slots[slotCount++] = entry->index;
            else result = 0;
          }
        } else if (entry->kind == ENTRY_PRESERVED_SOURCE) {
          // Recorded even if no channel flows through: a reader that keeps the value in any way
          // must meet the stricter predicate rule.
          plainSources = false;
          const std::uint32_t d = entry->index;
          // The channels that come out of the reader unchanged: carried by the value, not written
          // by the reader, and still live. For mask 0xF, write mask 0x1 and live mask 0x7 the
          // result is 0x6, so y and z are followed into the reader's destination.
          const std::uint32_t flowing = record.mask & ~writeMask(reader, d) & liveMask(reader, d);
          if (flowing != 0) {
            if (reader->destinations[d].registerType != REG_TEMPORARY) {
              result = 0;
            } else {
              if (count == capacity) {
                auto* grown =
                    static_cast<RenameRecord*>(allocateBackendMemory(state, 2 * capacity * sizeof(RenameRecord)));
                for (std::uint32_t i = 0; i < count; ++i) grown[i] = records[i];
                freeBackendBlock(state, records);
                records = grown;
                capacity *= 2;
              }
              records[count++] = RenameRecord{reader->destinations[d].registerNumber, flowing};
              // The readers of the flowing channels are about to take the new source directly, so
              // these channels stop being live here. The kept source goes once no channel passes
              // through it any more.
              if (!test && reader->liveMasks) {
                reader->liveMasks[d] &= ~flowing;
                if (getDestinationPassThroughChannels(state, reader, d) == 0) setPreservedSource(state, reader, d, nullptr);
              }
            }
          }
        } else {
          result = 0;
        }
        entry = next;
      }
      // Checked once the whole reader has been seen, because a kept source may come after a plain
      // one in the chain.
      if (result && !predicatesAgree(definition, reader, plainSources)) result = 0;
      if (result && slotCount != 0 && !callback(state, reader, slots, slotCount, context, test)) result = 0;
      // Refusal is a normal answer only in a test. In the real pass earlier readers have already
      // been rewritten and cannot be put back, so it is treated as an internal error.
      if (!result) checkBackend(state, test != 0);
    }
  }
  freeBackendBlock(state, records);
  return result;
}

// The dry run covers all readers before the first is changed, which makes the rewrite all or
// nothing. With `checkOnly` the answer of the dry run is the result.
std::uint32_t rewriteUsersOfValueChecked(BackendState* state, std::uint32_t number, std::uint32_t mask,
                                         const HwInstruction* definition, VectorUseCallback callback,
                                         void* context, std::uint32_t checkOnly) {
  if (!rewriteUsersOfValue(state, number, mask, definition, callback, context, 1)) return 0;
  if (!checkOnly) rewriteUsersOfValue(state, number, mask, definition, callback, context, 0);
  return 1;
}

// The callback that makes one reader bypass the move. A vector reader can take over the swizzle,
// the modifiers and the source format; other readers have no place for them and accept only a move
// that copies channels unchanged, apart from the single-channel texture selection.
std::uint32_t foldVectorMoveIntoUse(BackendState* state, HwInstruction* reader, const std::uint32_t* slots,
                                    std::uint32_t slotCount, void* context, std::uint32_t test) {
  const auto* value = static_cast<const VectorMoveValue*>(context);
  const bool modifiers = value->negate || value->absolute;
  for (std::uint32_t k = 0; k < slotCount; ++k) {
    const std::uint32_t slot = slots[k];
    if (isVectorReader(state, reader)) {
      // The matched slot must be the head of its group. Channel registers belong to an immediate
      // vector and do not name a vector temporary by themselves.
      checkBackend(state, slot % SOURCE_RECORDS == 0);
      const std::uint32_t s = slot / SOURCE_RECORDS;
      std::uint32_t* p = words(state, reader);
      std::uint32_t lanes = 0;
      getSourceReadChannels(state, reader, s, &lanes, nullptr);
      // The move's modifiers are merged into those of the reader, which apply to the whole source.
      // A constant picked by the reader's swizzle never went through the move, so it would wrongly
      // be negated or made absolute too.
      if (modifiers) {
        const bool strict = (state->optionBits & OPTION_NO_CONSTANTS_UNDER_MODIFIERS) != 0;
        if (strict ? selectsConstantOn(p[s], lanes) : selectsNonZeroConstantOn(p[s], lanes)) return 0;
      }
      // The reader must take the value in the format the move wrote. Otherwise it reinterprets the
      // register, and switching to the source format would change what it sees.
      if (p[12 + s] != value->destinationFormat) return 0;
      if (value->isImmediateVector) {
        const std::uint32_t n = value->sourceFormat == FORMAT_HALF ? 2 : 4;
        for (std::uint32_t i = 1; i <= n; ++i) {
          // An immediate vector also fills the group's channel slots, two for the half format and
          // four otherwise, so these must be empty or already hold immediate vector registers.
          const std::uint32_t type = reader->sources[slot + i].registerType;
          if (type != REG_NONE && type != REG_IMMEDIATE_VECTOR) return 0;
        }
      }
      if (test) continue;
      // The reader now reads the move's source through both swizzles.
      std::uint32_t negate = p[4 + 2 * s];
      std::uint32_t absolute = p[5 + 2 * s];
      // An absolute value in the reader hides both modifiers of the move, as |-x| equals |x|.
      // Otherwise the signs combine and the move's absolute value is taken over: negating -|x|
      // gives 1 ^ 1 = 0 with absolute set, which is |x|.
      if (!absolute) {
        negate ^= value->negate;
        absolute = value->absolute;
      }
      p[4 + 2 * s] = negate;
      p[5 + 2 * s] = absolute;
      // The reader's selector is looked up first and the move's second. If the reader takes y and
      // the move filled y from z of its source, the reader now takes z.
      p[s] = composeSwizzles(value->swizzle, p[s]);
      p[12 + s] = value->sourceFormat;
      setSourceArgument(state, reader, slot, &value->head);
      if (value->isImmediateVector) {
        const std::uint32_t n = value->sourceFormat == FORMAT_HALF ? 2 : 4;
        for (std::uint32_t i = 1; i <= n; ++i) setSourceArgument(state, reader, slot + i, &value->channels[i - 1]);
      }
    } else {
      if (value->isImmediateVector || modifiers || value->sourceFormat != value->destinationFormat) return 0;
      const std::uint32_t selected = textureSelectedChannel(state, reader, slot);
      if (selected < 4) {
        // The slot takes one channel, so the channel number in word 17 is redirected instead of
        // using a swizzle. If the move put z into the selected channel, word 17 becomes 2; a
        // constant has no channel number and refuses the fold.
        const std::uint32_t picked = swizzleSelector(value->swizzle, selected);
        if (picked > 3) return 0;
        if (!test) words(state, reader)[17] = picked;
      } else if (value->swizzle != IDENTITY_SWIZZLE) {
        return 0;
      }
      if (!test) setSourceArgument(state, reader, slot, &value->head);
    }
  }
  if (test) return 1;
  // A single-channel pick from an immediate vector is a move of that channel's value, unless
  // the pick negates or takes the absolute value of it: a move has no source modifiers.
  if (reader->opcode == HwOpcode::VECTOR_PICK && reader->sources[0].registerType == REG_IMMEDIATE_VECTOR) {
    const std::uint32_t* p = words(state, reader);
    const std::uint32_t picked = swizzleSelector(p[0], 0);
    const std::uint32_t format = p[12];
    if (picked < 4 && p[4] == 0 && p[5] == 0) {
      // A half-format register carries two channels, a word register one. Picking channel 3
      // therefore takes argument 1 + 3/2 = 2 in the half format and 1 + 3 = 4 otherwise.
      const std::uint32_t argument = format == FORMAT_HALF ? 1 + picked / 2 : 1 + picked;
      // Copied by value, so that neither the opcode change nor overwriting slot 0 can alter the
      // argument on its way there.
      const HwArgument channel = reader->sources[argument];
      setOpcode(state, reader, HwOpcode::MOVE);
      setSourceArgument(state, reader, 0, &channel);
    }
  }
  // A rewritten reader may now match other rules, so it is queued for another visit when the
  // caller supplied a worklist.
  if (value->worklist) queueInstructionOnce(state, value->worklist, reader);
  return 1;
}

// Scans from `p` inclusive to `q` exclusive, so `p` must come first in the same block. A write to
// any channel of the argument counts.
std::uint32_t isDefinedBetween(BackendState* state, const HwArgument* argument, const HwInstruction* q,
                               const HwInstruction* p) {
  (void)state;
  for (const HwInstruction* inst = p; inst != nullptr && inst != q; inst = inst->blockNext)
    if (findDestinationWriteMask(inst, argument) != 0) return 1;
  return 0;
}

// Moves `q` in front of `p` in their common block, or only answers whether that is possible when
// `check` is set. A `q` that already comes first needs no move. Otherwise none of its sources,
// kept values or predicates may be written from `p` onwards, or it would read them too early.
std::uint32_t hoistAboveIfIndependent(BackendState* state, HwInstruction* q, HwInstruction* p, std::uint32_t check) {
  checkBackend(state, q->block == p->block);
  if (compareInstructionOrder(q, p) < 0) return 1;
  for (std::uint32_t i = 0; i < q->sourceCount; ++i)
    if (q->sources[i].registerType != REG_NONE && isDefinedBetween(state, &q->sources[i], q, p)) return 0;
  for (std::uint32_t d = 0; d < q->destinationCount; ++d)
    if (hasPreservedSource(q, d) && isDefinedBetween(state, q->preservedSources[d], q, p)) return 0;
  for (std::uint32_t i = 0; i < q->predicateCount; ++i)
    if (q->predicates[i] && isDefinedBetween(state, q->predicates[i], q, p)) return 0;
  if (!check) {
    HwBlock* block = q->block;
    removeInstruction(state, block, q);
    insertInstructionBefore(state, block, q, p);
  }
  return 1;
}

// Immediates and hardware constants can be read in either program, while a temporary counts only
// if the secondary program defines it. An indexed argument needs its index register to pass the
// same test; other register types are refused.
std::uint32_t isArgumentAvailableToSecondaryProgram(BackendState* state, const HwArgument* argument) {
  checkBackend(state, argument->registerType != 33);
  auto available = [&](std::uint32_t type, std::uint32_t number) {
    switch (type) {
      case REG_IMMEDIATE:
      case REG_HARDWARE_CONSTANT:
      case REG_IMMEDIATE_VECTOR:
      case REG_NONE: return true;
      case REG_TEMPORARY: {
        const RegisterChain* chain = findRegisterChainOrNone(state, REG_TEMPORARY, number);
        const HwInstruction* definition = chain ? getDefiningInstruction(chain, nullptr) : nullptr;
        return definition != nullptr && inSecondaryProgram(state, definition);
      }
      default: return false;
    }
  };
  if (!available(argument->registerType, argument->registerNumber)) return 0;
  return !argument->isIndexed() || available(argument->indexType, argument->indexNumber) ? 1 : 0;
}

// Makes sure the temporary has a binding that covers the requested channels. `size` reports only
// newly needed registers and stays 0 when an existing binding covers the request or is widened.
// With `checkOnly` no binding is created or removed, and the answer tells whether the real call
// could go ahead.
std::uint32_t rebindSecondaryRegister(BackendState* state, const HwArgument* argument, std::uint32_t head,
                                      std::uint32_t channelMask, std::uint32_t checkOnly, std::uint32_t* size) {
  checkBackend(state, argument->registerType == REG_TEMPORARY && channelMask != 0);
  if (size) *size = 0;
  const AllocatorServices* services = getAllocatorServices(state, true);
  checkBackend(state, services->hasSecondaryRegisterRoom != nullptr && services->createValueBinding != nullptr &&
                          services->remove != nullptr);
  const std::uint32_t format = argument->dataFormat;
  const std::uint32_t number = argument->registerNumber;
  if (ConstantBinding* binding = bindingOfTemporary(state, number)) {
    const ConstantBindingFacts facts = describeBinding(state, binding);
    if ((facts.channelMask & channelMask) == channelMask) return 1;
    // Widening keeps the registers the binding holds.
    if (facts.kind != 1 || facts.followingWord != 0) return 0;
    if (checkOnly) return 1;
    // Widening replaces the binding by one with the union of the channels and the same register
    // count: channels 0x3 asked for 0x6 become 0x7. As the size is unchanged, no room has to be
    // found.
    services->remove(state, binding);
    services->createValueBinding(state, static_cast<std::int32_t>(format), head ? 1 : 0, facts.size, number,
                                 facts.channelMask | channelMask);
    setUpdateProgramLiveOut(state, number, channelMask, true);
    return 1;
  }
  std::uint32_t registers = 0;
  // The size follows from the format: 2 for packed, 1 for a single channel register or a
  // whole-register value, and for a vector head 4 in words or 2 in halves. Any other format under
  // a head is an internal error.
  if (format == FORMAT_PACKED) registers = 2;
  // A whole-register value is one register however it is accessed.
  else if (!head || format == FORMAT_WHOLE) registers = 1;
  else if (format == FORMAT_WORD) registers = 4;
  else if (format == FORMAT_HALF) registers = 2;
  else raiseBackendErrorInCore(state);
  if (size) *size = registers;
  if (!services->hasSecondaryRegisterRoom(state, ANY_SECONDARY_INDEX, registers, checkOnly ? 1 : 0)) return 0;
  if (checkOnly) return 1;
  services->createValueBinding(state, static_cast<std::int32_t>(format), head ? 1 : 0, registers, number, channelMask);
  setUpdateProgramLiveOut(state, number, channelMask, true);
  return 1;
}

namespace {

// The registers of the move's source that carry the channels `mainChannels` of its
// destination to the main program get bindings: the head of a register source, the
// channel registers of an immediate vector. A check prices each new binding into the
// used count (the caller restores it); the real pass must find room.
std::uint32_t rebindMoveSources(BackendState* state, const HwInstruction* move, std::uint32_t mainChannels,
                                bool checkOnly) {
  const std::uint32_t* p = words(state, move);
  std::uint32_t read = 0;
  // Translates destination channels into source channels. If the main program reads x and y, and
  // the move fills them from z and w, the mask becomes 0xC. Constants come from no register and
  // need no binding.
  for (std::uint32_t c = 0; c < 4; ++c) {
    if (!((mainChannels & writeMask(move, 0)) >> c & 1u)) continue;
    const std::uint32_t selector = swizzleSelector(p[0], c);
    if (selector < 4) read |= 1u << selector;
  }
  if (read == 0) return 1;
  auto rebind = [&](const HwArgument& argument, std::uint32_t head, std::uint32_t channels) -> std::uint32_t {
    if (argument.registerType != REG_TEMPORARY || !isDefinedInSecondaryProgram(state, argument.registerNumber))
      return 1;
    std::uint32_t size = 0;
    if (!rebindSecondaryRegister(state, &argument, head, channels, checkOnly ? 1 : 0, &size)) {
      checkBackend(state, checkOnly);
      return 0;
    }
    // An immediate vector may need several bindings. Counting each one at once makes the next
    // query see the room that is really left, not the same free registers again.
    if (checkOnly) state->secondaryRegistersUsed += size;
    return 1;
  };
  if (move->sources[0].registerType != REG_IMMEDIATE_VECTOR) return rebind(move->sources[0], 1, read);
  const bool half = p[12] == FORMAT_HALF;
  for (std::uint32_t i = 0; i < (half ? 2u : 4u) && i + 1 < move->sourceCount; ++i) {
    const std::uint32_t channels = half ? (3u << (2 * i)) : (1u << i);
    if ((channels & read) && !rebind(move->sources[i + 1], 0, 15u)) return 0;
  }
  return 1;
}

// Removes a move by letting its readers use its source. All refusals come before the readers are
// rewritten, and the bindings follow only after that has succeeded. A real call that is refused
// may still leave the move with its kept source absorbed.
std::uint32_t foldUsers(BackendState* state, HwInstruction* move, InstructionWorklist* worklist, bool checkOnly) {
  checkBackend(state, move->opcode == HwOpcode::VECTOR_MOVE);
  const AbsorbedMove absorbed(state, move, checkOnly);
  const HwArgument destination = move->destinations[0];
  if (destination.registerType != REG_TEMPORARY) return 0;
  // A move of the secondary update program hands the main program's channels of its
  // destination over to its source registers, which the kept value cannot follow.
  const bool secondary = inSecondaryProgram(state, move);
  std::uint32_t mainChannels = 0;
  std::uint32_t freed = 0;
  if (ConstantBinding* binding = bindingOfTemporary(state, destination.registerNumber)) {
    // Only a move inside the secondary program may have a bound destination, and the binding must
    // be one that can be recreated on the source registers.
    if (!secondary || !isMovableBinding(state, destination.registerNumber)) return 0;
    const ConstantBindingFacts facts = describeBinding(state, binding);
    mainChannels = facts.channelMask & liveMask(move, 0);
    freed = facts.size;
    // A channel the main program reads but the move merely keeps does not come from the move's
    // source, so a binding on that source could not deliver it.
    if (mainChannels & ~writeMask(move, 0)) return 0;
  }
  // The bindings must fit before anything changes: a fold without room is refused.
  if (mainChannels != 0) {
    // The destination's binding goes away with the move, so its registers count as free during the
    // query. The count is restored at the end of this block, before anything is really rebound.
    const SecondaryCountScope count(state, freed);
    if (!rebindMoveSources(state, move, mainChannels, true)) return 0;
  }
  const std::uint32_t* p = words(state, move);
  // Its readers would read the value before the rounding.
  if (!holdsEveryValueOf(destination.dataFormat, p[12])) return 0;
  const std::uint32_t read = getSourceReadMask(state, move, 0);
  const HwArgument& source = move->sources[0];
  bool replaced = false;
  if (source.registerType == REG_IMMEDIATE_VECTOR) {
    std::uint32_t type = 0xFFFFFFFFu;
    const bool half = p[12] == FORMAT_HALF;
    for (std::uint32_t i = 0; i < (half ? 2u : 4u) && i + 1 < move->sourceCount; ++i) {
      const std::uint32_t channels = half ? (3u << (2 * i)) : (1u << i);
      if (!(channels & read)) continue;
      const HwArgument& channel = move->sources[i + 1];
      // The channel registers the move actually reads must all have one register type, and none
      // may be an array of the tested kind. Channels the move does not read are skipped above and
      // may hold anything.
      if (isArrayWithBackingNumber0Or4(state, &channel)) return 0;
      if (type != 0xFFFFFFFFu && channel.registerType != type) return 0;
      type = channel.registerType;
    }
  } else if (source.dataFormat == destination.dataFormat && p[12] == destination.dataFormat) {
    const std::uint32_t live = liveMask(move, 0);
    // The move is then a plain copy of a whole register: no conversion, modifier, predicate or
    // kept value, and each live channel stays in place. Its uses can be renamed without touching
    // any swizzle.
    if ((writeMask(move, 0) & live) == live && !p[4] && !p[5] && isUnpredicated(move) && isIdentityOn(p[0], live) &&
        !hasPreservedSource(move, 0) && source.registerType == REG_TEMPORARY && !source.isIndexed()) {
      if (checkOnly) return substituteRegisterUses(state, &destination, &source, false, false, true);
      if (substituteRegisterUses(state, &destination, &source, false, false, false)) replaced = true;
    }
  }
  if (!replaced) {
    VectorMoveValue value = describeMove(state, move, worklist);
    // Null tells the rewrite that the value holds unconditionally. Otherwise the move itself is
    // passed, so that its predicates are compared with those of each reader.
    const HwInstruction* predicated = isUnpredicated(move) ? nullptr : move;
    if (!rewriteUsersOfValueChecked(state, destination.registerNumber, writeMask(move, 0), predicated,
                                    &foldVectorMoveIntoUse, &value, checkOnly ? 1 : 0))
      return 0;
    if (checkOnly) return 1;
  }
  // The kept channels may still have readers that were not redirected to the source. They are
  // expanded ahead of the move first, because deleting it would take them along.
  if (hasPreservedSource(move, 0)) expandPreservedSourcesBeforeInstruction(state, move);
  if (mainChannels != 0) {
    // The old binding must go first: the earlier check counted its registers as free, and the new
    // bindings may need exactly those. Running out of room at this point raises an error, as the
    // readers are already rewritten.
    dropBinding(state, destination.registerNumber);
    rebindMoveSources(state, move, mainChannels, false);
  }
  deleteInstruction(state, move);
  return 1;
}

// Removes a move from t to d by letting the instruction that defines t write d itself. This needs
// a definition able to produce the moved channels, a kept value that is ready that early, and
// other readers of t that can read d instead.
std::uint32_t foldDefinition(BackendState* state, HwInstruction* move, InstructionWorklist* worklist,
                             bool checkOnly) {
  checkBackend(state, move->opcode == HwOpcode::VECTOR_MOVE);
  const AbsorbedMove absorbed(state, move, checkOnly);
  // Copies, because the destination argument is later handed to the definition and the move is
  // deleted, while d and t are still needed to rebind and to rewrite the other readers.
  const HwArgument d = move->destinations[0];
  const HwArgument t = move->sources[0];
  if (t.registerType != REG_TEMPORARY || d.registerType != REG_TEMPORARY || t.isIndexed() || d.isIndexed())
    return 0;
  // The definition would write d without the rounding to t's format on the way.
  if (!holdsEveryValueOf(t.dataFormat, d.dataFormat)) return 0;
  std::uint32_t* m = words(state, move);
  const std::uint32_t written = writeMask(move, 0);
  // After the fold the definition runs without the move's predicate or modifiers, and it can
  // produce only its own results, not a constant picked by the move's swizzle.
  if (!isUnpredicated(move) || m[4] || m[5] || selectsConstantOn(m[0], written)) return 0;
  const bool moveInSecondary = inSecondaryProgram(state, move);
  if (!moveInSecondary && bindingOfTemporary(state, d.registerNumber) != nullptr) return 0;
  std::uint32_t k = 0;
  HwInstruction* definition = findDefiningInstruction(state, REG_TEMPORARY, t.registerNumber, &k);
  if (definition == nullptr || definition == move) return 0;
  const HwOpcodeDescriptor& descriptor = getOpcodeDescriptor(state, definition->opcode);
  if (!(descriptor.flags0 & OPCODE_VECTOR_FORMAT) || definition->opcode == HwOpcode::VECTOR_TEST ||
      definition->opcode == HwOpcode::OPCODE_174_UNNAMED)
    return 0;
  // A value the secondary update program computes for the main program reaches it through
  // the binding of t; after the fold it is d's.
  const bool definitionInSecondary = inSecondaryProgram(state, definition);
  ConstantBinding* sourceBinding = bindingOfTemporary(state, t.registerNumber);
  if (sourceBinding != nullptr && (moveInSecondary || !isMovableBinding(state, t.registerNumber))) return 0;
  // A main-program move can read a value of the secondary program only through its binding.
  // Without one there is nothing to hand over to d, so the fold is refused.
  if (definitionInSecondary && !moveInSecondary && sourceBinding == nullptr) return 0;
  const bool rebinds = sourceBinding != nullptr;
  const bool identity = m[0] == IDENTITY_SWIZZLE;
  // A kept value passes from channel to channel in one format and does not follow a swizzle. The
  // definition can retain its own only if the move neither reorders channels nor changes the
  // format.
  if (hasPreservedSource(definition, k) &&
      (definition->destinations[k].dataFormat != d.dataFormat || !identity))
    return 0;
  std::uint32_t readByMove = 0;
  getSourceReadChannels(state, move, 0, nullptr, &readByMove);
  // The move must use exactly the channels the definition writes. If the definition writes 0x7 and
  // the move reads only 0x3, z would have no place in d, so the fold is refused.
  if (readByMove != writeMask(definition, k)) return 0;
  const std::uint32_t boundChannels = liveMask(move, 0) | written;
  // The binding of d must fit once t's is freed; asked first, so a refusal changes nothing.
  if (rebinds) {
    const SecondaryCountScope count(state, describeBinding(state, sourceBinding).size);
    std::uint32_t size = 0;
    if (!rebindSecondaryRegister(state, &d, 1, boundChannels, 1, &size)) return 0;
  }
  // The move's kept value moves to the definition, whose operands must then be ready.
  HwInstruction* hoisted = nullptr;
  HwInstruction* hoistedAfter = nullptr;
  if (hasPreservedSource(move, 0)) {
    if (hasPreservedSource(definition, k)) return 0;
    const HwArgument* kept = move->preservedSources[0];
    if (kept->registerType == REG_TEMPORARY) {
      std::uint32_t index = 0;
      HwInstruction* q = findDefiningInstruction(state, REG_TEMPORARY, kept->registerNumber, &index);
      // Defined in a block of its own, the kept value is ready at the definition when the
      // definition shares the move's block (which q's block dominates) or when q's block
      // dominates the definition's; without a current dominator tree, the fold waits.
      if (q != nullptr && q->block != definition->block && definition->block != move->block &&
          (definition->block->function == nullptr || definition->block->function->cfgChanged ||
           !dominates(state, q->block, definition->block)))
        return 0;
      // Both are in one block, but the kept value is produced after the definition, which will now
      // read it. Its producer has to move up, and this is first asked without changing the code.
      if (q != nullptr && q->block == definition->block && compareInstructionOrder(q, definition) > 0) {
        if (!hoistAboveIfIndependent(state, q, definition, 1)) return 0;
        if (!checkOnly) {
          // Remembers the old position in case the other readers of t refuse later. There is
          // always a predecessor, since `q` comes after the definition in this block.
          hoistedAfter = q->blockPrevious;
          hoistAboveIfIndependent(state, q, definition, 0);
          hoisted = q;
        }
      } else if (definitionInSecondary && !isArgumentAvailableToSecondaryProgram(state, kept)) {
        return 0;
      }
    } else if (definitionInSecondary && !isArgumentAvailableToSecondaryProgram(state, kept)) {
      return 0;
    }
  }
  const bool singleVector = (descriptor.flags1 & OPCODE1_SINGLE_VECTOR_DESTINATION) != 0;
  if (!isSoleUseBySource(state, move, 0, &t)) {
    // The other readers of t read d through the inverse of the move's swizzle.
    if (t.dataFormat == FORMAT_WORD && d.dataFormat == FORMAT_HALF) return 0;
    std::uint32_t inverse = 0;
    if (singleVector) {
      // The other readers see d through the broadcast of the one channel the move
      // writes; a move spreading the value over several channels is left alone.
      std::uint32_t channel = 4;
      for (std::uint32_t c = 0; c < 4; ++c)
        if (written >> c & 1u) {
          if (channel != 4) return 0;
          channel = c;
        }
      checkBackend(state, channel < 4);
      // Each entry repeats one channel number in all four selectors: 0x249 is 1 in each three-bit
      // field, so the readers get y whichever channel they ask for.
      static const std::uint32_t BROADCAST[4] = {0x000, 0x249, 0x492, 0x6DB};
      inverse = BROADCAST[channel];
    } else {
      std::uint32_t found = 0;
      // Records for each channel of t where it ends up in d. If the move writes x from y and y
      // from x, the inverse sends x to y and y to x. When several channels of d hold the same
      // channel of t, the lowest one is used.
      for (std::uint32_t c = 0; c < 4; ++c) {
        if (!(written >> c & 1u)) continue;
        const std::uint32_t s = swizzleSelector(m[0], c);
        checkBackend(state, s <= 3);
        if (found >> s & 1u) continue;
        found |= 1u << s;
        inverse |= c << (3 * s);
      }
      const std::uint32_t needed = writeMask(definition, k);
      checkBackend(state, (needed & ~found) == 0);
      // Channels of t that the move does not read get the identity selector as filler. For the
      // swapped x and y above, z and w stay in place and the inverse is 0x681.
      for (std::uint32_t c = 0; c < 4; ++c)
        if (!(found >> c & 1u)) inverse |= c << (3 * c);
    }
    VectorMoveValue value;
    value.head = d;
    value.swizzle = inverse;
    value.sourceFormat = d.dataFormat;
    // The readers are matched against the format of t, which they use now, and switched to the
    // format of d.
    value.destinationFormat = t.dataFormat;
    value.worklist = worklist;
    // Only the readers other than the move are rewritten; the move goes with the fold.
    struct Context {
      VectorMoveValue* value;
      HwInstruction* move;
    } context{&value, move};
    auto others = [](BackendState* s, HwInstruction* reader, const std::uint32_t* slots, std::uint32_t count,
                     void* c, std::uint32_t test) -> std::uint32_t {
      auto* ctx = static_cast<Context*>(c);
      // The move is itself a reader of t, but it disappears with the fold. Accepting it without a
      // change keeps it from blocking the others.
      if (reader == ctx->move) return 1;
      return foldVectorMoveIntoUse(s, reader, slots, count, ctx->value, test);
    };
    const HwInstruction* predicated = isUnpredicated(definition) ? nullptr : definition;
    if (!rewriteUsersOfValueChecked(state, t.registerNumber, writeMask(definition, k), predicated, others, &context,
                                    checkOnly ? 1 : 0)) {
      // The rewrite refuses before it changes any reader, so only the hoisted instruction has to
      // go back behind its old predecessor.
      if (hoisted) {
        HwBlock* block = hoisted->block;
        removeInstruction(state, block, hoisted);
        insertInstructionAfter(state, block, hoisted, hoistedAfter);
      }
      return 0;
    }
  }
  if (checkOnly) return 1;
  transferDestinationArgument(state, definition, k, move, 0);
  if (worklist) queueInstructionOnce(state, worklist, definition);
  if (definition->writeMasks) definition->writeMasks[k] = written;
  if (definition->liveMasks) definition->liveMasks[k] = liveMask(move, 0);
  // Channel c of the result must now be what the definition used to compute in the channel the
  // move picked for c. Each source swizzle is therefore read through the move's: if x of d came
  // from y, the sources now feed x with what they fed y.
  if (!identity && !singleVector) {
    std::uint32_t* p = words(state, definition);
    const std::uint32_t sources = getVectorSourceCount(state, definition);
    for (std::uint32_t s = 0; s < sources; ++s) p[s] = composeSwizzles(p[s], m[0]);
  }
  // Done only after any hoisting, so the kept value is already available where the definition
  // reads it.
  if (hasPreservedSource(move, 0)) movePreservedSource(state, definition, k, move, 0);
  if (rebinds) {
    // The binding of t is dropped before that of d is made, in the order the earlier check
    // assumed. A failure now is an internal error, as the definition already writes d.
    dropBinding(state, t.registerNumber);
    if (!rebindSecondaryRegister(state, &d, 1, boundChannels, 0, nullptr)) raiseBackendErrorInCore(state);
  }
  deleteInstruction(state, move);
  return 1;
}

}  // namespace

std::uint32_t foldVectorMoveIntoUsers(BackendState* state, HwInstruction* move, InstructionWorklist* worklist) {
  return foldUsers(state, move, worklist, false);
}

std::uint32_t foldVectorMoveIntoDefinition(BackendState* state, HwInstruction* move, InstructionWorklist* worklist) {
  return foldDefinition(state, move, worklist, false);
}

// Without a worklist the rewritten readers are not queued, so in a real fold revisiting them is
// left to the caller.
std::uint32_t foldVectorMoveIntoUsersWithMode(BackendState* state, HwInstruction* move, std::uint32_t checkOnly) {
  return foldUsers(state, move, nullptr, checkOnly != 0);
}

std::uint32_t foldVectorMoveIntoDefinitionWithMode(BackendState* state, HwInstruction* move,
                                                   std::uint32_t checkOnly) {
  return foldDefinition(state, move, nullptr, checkOnly != 0);
}

// Tries the readers first, then the definition. A real fold that succeeds has freed the move, so
// the second attempt runs only after a refusal, and the caller must not use the move once 1 is
// returned for a real fold.
std::uint32_t tryFoldInstructionIntoNeighbours(BackendState* state, HwInstruction* move, std::uint32_t checkOnly) {
  if (foldVectorMoveIntoUsersWithMode(state, move, checkOnly)) return 1;
  return foldVectorMoveIntoDefinitionWithMode(state, move, checkOnly);
}

}  // namespace vorna

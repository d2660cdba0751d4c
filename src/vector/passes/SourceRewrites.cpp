// The source rewrite passes of the vector instructions.
#include "vector/passes/SourceRewrites.h"

#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/BackendCallees.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/HardwareConstantBank.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPlacement.h"
#include "machine/InstructionWorklist.h"
#include "machine/OperandEditing.h"
#include "machine/RegisterChain.h"
#include "machineopt/passes/OptimiserValueReaders.h"
#include "machine/vector/SwizzleSupport.h"
#include "machine/vector/VectorModel.h"

namespace vorna {

namespace {

// Rewrites the operands of vector instructions in place, through four passes and two helpers.
// Source k of an instruction spans VECTOR_SOURCE_ARGUMENTS arguments, a head followed by channel
// records, and its swizzle, format and modifiers sit apart in parameter words, so an edit has to
// keep both sides in step. A head of type REG_IMMEDIATE_VECTOR means that the records carry the
// value, otherwise the head names a register. The index and move passes walk an opcode list and
// test every use of a result before they change anything; the other two sweep the blocks and judge
// each source alone.
constexpr std::uint32_t TAKES_VECTOR_SOURCES = 1u << 22;
constexpr std::uint32_t OPTION_BYTE_OFFSETS = 1u << 18;
// Positions in the parameter words of a constant-buffer load: whether it is indexed, which access
// unit its offset uses, and the factor applied to the index.
constexpr std::uint32_t LOAD_DYNAMIC_WORD = 0;
constexpr std::uint32_t LOAD_ACCESS_WORD = 3;
constexpr std::uint32_t LOAD_SCALE_WORD = 5;

bool takesVectorSources(BackendState* state, const HwInstruction* inst) {
  return (getOpcodeDescriptor(state, inst->opcode).flags0 & TAKES_VECTOR_SOURCES) != 0;
}

// A use that reads the register only as channel record 0 of a vector source 0 whose
// other records are unset.
bool isFirstRecordUse(BackendState* state, const ChainEntry* entry) {
  // Argument 0 is the head of source 0, so source index 1 is its channel record 0.
  if (entry->kind != ENTRY_SOURCE || entry->index != 1 || entry->owner == nullptr) return false;
  const auto* user = static_cast<const HwInstruction*>(entry->owner);
  if (!takesVectorSources(state, user)) return false;
  // Starts at 2 because argument 1 is the use itself. The conversion resets all the records of the
  // user, so a value in another record would be lost.
  for (std::uint32_t r = 2; r < VECTOR_SOURCE_ARGUMENTS; ++r)
    if (user->sources[r].registerType != REG_IMMEDIATE_VECTOR) return false;
  return true;
}

// A vector move before `before` writing x of a new temporary of the format; its source 0
// is an immediate vector whose records the caller fills.
HwInstruction* makeFirstRecordMove(BackendState* state, HwInstruction* before, std::uint32_t format,
                                   std::uint32_t sourceFormat, HwArgument* out) {
  HwInstruction* move = createInstruction(state);
  setOpcode(state, move, HwOpcode::VECTOR_MOVE);
  insertInstructionBefore(state, before->block, move, before);
  makeTemporaryArgument(state, format, out);
  setDestination(state, move, 0, out);
  // Only x is written and live; with the identity swizzle it reads record 0, which is argument 1.
  move->writeMasks[0] = 1;
  move->liveMasks[0] = 1;
  for (std::uint32_t r = 0; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, move, r);
  std::uint32_t* p = vectorParams(state, move);
  p[VP_SWIZZLE] = SWIZZLE_XYZW;
  p[VP_FORMAT] = sourceFormat;
  return move;
}

void convertMovesInList(BackendState* state, HwInstruction* inst, void* changed) {
  // The checking call comes first because the applying call raises an internal error wherever the
  // check would refuse. After the second call inst is freed and must not be touched.
  if (!convertMoveToVectorMove(state, inst, true)) return;
  convertMoveToVectorMove(state, inst, false);
  *static_cast<std::uint32_t*>(changed) = 1;
}

// A source whose head no channel reads becomes zeros, so that the register it named is
// no longer kept alive by it.
void clearUnreadSourcesInBlock(BackendState* state, HwBlock* block, void*) {
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = inst->blockNext) {
    if (!(getOpcodeDescriptor(state, inst->opcode).flags0 & TAKES_VECTOR_SOURCES)) continue;
    const std::uint32_t count = getVectorSourceCount(state, inst);
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
      if (inst->sources[head].registerType == REG_IMMEDIATE_VECTOR) continue;
      // The mask covers what the instruction really reads through the head, so a source that is
      // named but never selected gives 0 here.
      if (getSourceReadMask(state, inst, head) != 0) continue;
      std::uint32_t* p = vectorParams(state, inst);
      const std::uint32_t format = p[VP_FORMAT + k];
      // Only formats 0 and 1 have a record layout that can be filled with zeros below.
      if (format > 1) raiseVectorInternalError(state);
      resetSourceArgument(state, inst, head);
      // Four channels need four word records in format 0, but only two in format 1, where a record
      // packs two halves.
      const std::uint32_t records = format == 0 ? 4 : 2;
      for (std::uint32_t r = 0; r < 4; ++r) {
        if (r < records)
          setSourceRegister(state, inst, head + 1 + r, REG_IMMEDIATE, 0, format);
        else
          resetSourceArgument(state, inst, head + 1 + r);
      }
    }
  }
}

// Widens a mask with one bit per byte to a mask of whole bytes: 0b0011 gives 0x0000FFFF and 0b1100
// gives 0xFFFF0000.
std::uint32_t byteMask(std::uint32_t channelMask) {
  std::uint32_t bytes = 0;
  for (std::uint32_t b = 0; b < 4; ++b)
    if ((channelMask >> b) & 1) bytes |= 0xFFu << (8 * b);
  return bytes;
}

void setBankRegisters(BackendState* state, HwInstruction* inst, std::uint32_t k, std::uint32_t row,
                      std::uint32_t format) {
  // A bank row holds two words, so four records run over the given row and the next one: row 5
  // gives constants 10, 11, 12 and 13.
  for (std::uint32_t r = 0; r < 4; ++r)
    setSourceRegister(state, inst, VECTOR_SOURCE_ARGUMENTS * k + 1 + r, REG_HARDWARE_CONSTANT, 2 * row + r, format);
}

// The encoder numbers hardware constants below 64: rows from 32 on cannot be read directly.
bool bankRowsEncodable(std::uint32_t first, std::uint32_t count) { return 2 * (first + count) <= 64; }

// Tries two replacements in turn: one bank value replicated through a new swizzle, then two
// neighbouring rows that match the records word for word under the old swizzle. The source stays
// as it is when neither fits.
void replaceImmediatesOfSource(BackendState* state, HwInstruction* inst, std::uint32_t k) {
  const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
  std::uint32_t values[4] = {};
  std::uint32_t masks[4] = {};
  for (std::uint32_t r = 0; r < 4; ++r) {
    // Bytes that nobody reads are masked out and may differ from the bank, which lets more rows
    // match.
    masks[r] = byteMask(getSourceReadMask(state, inst, head + 1 + r));
    if (masks[r] == 0) continue;
    const HwArgument& record = inst->sources[head + 1 + r];
    // One record that is read but is no literal rules out the whole source, since all four records
    // are replaced together.
    if (record.registerType != REG_IMMEDIATE) return;
    values[r] = record.registerNumber;
  }
  std::uint32_t* p = vectorParams(state, inst);
  const std::uint32_t format = p[VP_FORMAT + k];
  const bool replicated = inst->opcode == HwOpcode::VECTOR_TEST && isReplicatedScalarForm(state, inst->opcode, inst);
  // These forms skip the attempt that changes the swizzle and go straight to the row pairs, which
  // leave it alone.
  if (inst->opcode != HwOpcode::VECTOR_SELECT && inst->opcode != HwOpcode::OPCODE_174_UNNAMED && !replicated) {
    std::uint32_t row = 0;
    Swizzle swizzle = 0;
    if (findHardwareConstantEntry(values, masks, &row, &swizzle, format) && bankRowsEncodable(row, 1)) {
      // Lanes whose selector is itself a constant read no record, so they keep that selector
      // instead of the replicated position.
      for (std::uint32_t c = 0; c < 4; ++c) {
        const SwizzleSelector s = swizzleSelector(p[VP_SWIZZLE + k], c);
        if (isConstantSelector(s)) swizzle = (swizzle & ~(7u << (3 * c))) | (s << (3 * c));
      }
      // The swizzle is checked on the lanes the operation takes from the source, not on the
      // source channels they select: a move of x into w must keep its selector at w.
      Swizzle encodable = 0;
      std::uint32_t lanes = 0;
      getSourceReadChannels(state, inst, k, &lanes, nullptr);
      // A swizzle that the instruction cannot encode is no failure: control falls through to the
      // row pairs.
      if (findSupportedSwizzle(state, inst, inst->opcode, k, swizzle, lanes & 15, &encodable)) {
        p[VP_SWIZZLE + k] = encodable;
        setBankRegisters(state, inst, k, row, format);
        return;
      }
    }
  }
  // Pairs overlap, so rows 0 and 1 are tried, then 1 and 2. The bound keeps i + 1 inside the bank.
  for (std::uint32_t i = 0; i + 1 < HARDWARE_CONSTANT_PAIR_ROWS; ++i) {
    const HardwareConstantPairRow& a = HARDWARE_CONSTANT_PAIR_BANK[i];
    const HardwareConstantPairRow& b = HARDWARE_CONSTANT_PAIR_BANK[i + 1];
    if (a.reserved != 0 || b.reserved != 0 || !bankRowsEncodable(i, 2)) continue;
    const std::uint32_t held[4] = {a.values[0], a.values[1], b.values[0], b.values[1]};
    bool fits = true;
    // The words must agree on the bytes read: with mask 0x0000FFFF a difference in the upper half
    // is ignored. A fixed field is acceptable only under a record that is not read.
    for (std::uint32_t r = 0; r < 4 && fits; ++r)
      fits = ((held[r] ^ values[r]) & masks[r]) == 0 && (masks[r] == 0 || !isFixedConstantField(2 * i + r));
    if (!fits) continue;
    // The records keep their places, so the swizzle and format words stay valid unchanged.
    setBankRegisters(state, inst, k, i, format);
    return;
  }
}

void replaceImmediatesInBlock(BackendState* state, HwBlock* block, void*) {
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = inst->blockNext) {
    if (!(getOpcodeDescriptor(state, inst->opcode).flags0 & TAKES_VECTOR_SOURCES)) continue;
    const std::uint32_t count = getVectorSourceCount(state, inst);
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
      if (inst->sources[head].registerType != REG_IMMEDIATE_VECTOR) continue;
      // The first record of the source is the one asked about; a refusal leaves the source with
      // its literals.
      if (!isSourceOperandAllowed(state, inst, head + 1, REG_HARDWARE_CONSTANT, NO_INDEX_REGISTER)) continue;
      replaceImmediatesOfSource(state, inst, k);
    }
  }
}

// Checks, or with `apply` makes, the offset change of every load indexed by the register:
// each use must be the index (argument 1) of a constant-buffer load whose offset can take
// `addend` times the load's index scale in its own units.
bool addToIndexedOffsets(BackendState* state, const RegisterChain* chain, std::uint32_t addend, bool apply) {
  // The caller runs this once without apply and again with it, because a refusal halfway through
  // an applying walk would leave some loads already shifted.
  for (const ChainEntry* e = chain->firstEntry; e != nullptr; e = e->next) {
    if (isDefinitionEntry(e)) continue;
    // Any other kind of use would see the index without its addend and nothing to make up for it,
    // so a single one refuses the fold.
    if (e->kind != ENTRY_SOURCE || e->index != 1 || e->owner == nullptr) return false;
    auto* load = static_cast<HwInstruction*>(e->owner);
    if (load->opcode != HwOpcode::CONSTANT_BUFFER_LOAD) return false;
    const std::uint32_t* p = paramWords(load);
    // The addend counts in index steps, so the load's scale turns it into a distance: addend 3
    // with scale 16 gives 48.
    const std::uint32_t m = p[LOAD_SCALE_WORD] * addend;
    std::uint32_t delta = m;
    if (!(state->optionBits & OPTION_BYTE_OFFSETS)) {
      static constexpr std::uint32_t UNIT_BYTES[4] = {4, 2, 2, 1};
      if (p[LOAD_ACCESS_WORD] > 3) raiseVectorInternalError(state);
      // Without byte offsets the distance is recounted in access units, four offset steps to each.
      // For 48 and access word 0 the unit is 16 and delta is 12; for access word 1 the unit is 8
      // and delta is 24. A distance that is no whole number of units cannot be expressed and is
      // refused.
      const std::uint32_t unit = 4 * UNIT_BYTES[p[LOAD_ACCESS_WORD]];
      if (m % unit != 0) return false;
      delta = m / unit * 4;
    }
    // A load that reads an index register must be marked as indexed.
    if (p[LOAD_DYNAMIC_WORD] == 0) raiseVectorInternalError(state);
    if (!apply) continue;
    if (load->sources[0].registerType != REG_IMMEDIATE) raiseVectorInternalError(state);
    setSourceRegister(state, load, 0, REG_IMMEDIATE, load->sources[0].registerNumber + delta,
                      load->sources[0].dataFormat);
  }
  return true;
}

// The constant that channel m of a constant-buffer load with immediate operands holds, as
// an unsigned addend; false when the compiler does not know it or it is no such number.
bool knownLoadLane(BackendState* state, const HwInstruction* load, std::uint32_t m, std::uint32_t* addend) {
  const std::uint32_t format = load->destinations[0].dataFormat;
  if (load->destinationCount != 1 || (format != FORMAT_WORD && format != FORMAT_HALF)) return false;
  std::uint32_t bits = 0;
  if (!readConstantLoadValue(state, load, m, 0, &bits)) return false;
  float value = 0;
  static_assert(sizeof value == sizeof bits);
  __builtin_memcpy(&value, &bits, sizeof value);
  // Written as a negated range so that NaN fails too. Negative values are refused, and so is 2^32
  // and above, where the cast to a 32-bit unsigned would be undefined.
  if (!(value >= 0.0f && value < 4294967296.0f)) return false;
  *addend = static_cast<std::uint32_t>(value);
  return true;
}

// I's source 0 becomes a copy of D's source k read through I's swizzle.
void takeOtherSource(BackendState* state, HwInstruction* inst, const HwInstruction* definer, std::uint32_t k) {
  std::uint32_t* p = vectorParams(state, inst);
  const std::uint32_t* q = vectorParams(state, definer);
  const std::uint32_t format = q[VP_FORMAT + k];
  if (format > 1) raiseVectorInternalError(state);
  // The selectors chain: if the index reads y and the definer's y lane reads w of its source, the
  // result reads w.
  p[VP_SWIZZLE] = composeSwizzles(q[VP_SWIZZLE + k], p[VP_SWIZZLE]);
  p[VP_FORMAT] = format;
  // Modifier words lie two apart for each source, unlike swizzle and format, which lie one apart.
  p[VP_NEGATE] = q[VP_NEGATE + 2 * k];
  p[VP_ABSOLUTE] = q[VP_ABSOLUTE + 2 * k];
  // Format 1 uses the head and two records, hence 3. The arguments past that are reset so that
  // nothing from the old source remains.
  const std::uint32_t records = format == 0 ? VECTOR_SOURCE_ARGUMENTS : 3;
  for (std::uint32_t r = 0; r < VECTOR_SOURCE_ARGUMENTS; ++r) {
    if (r < records)
      copySourceArgument(state, inst, r, definer, VECTOR_SOURCE_ARGUMENTS * k + r);
    else
      resetSourceArgument(state, inst, r);
  }
}

// An index computed as a value plus a known constant: the constant moves into the offsets
// of the loads the index addresses.
void foldIndexAddend(BackendState* state, HwInstruction* inst, void*) {
  // Works on index = value + constant. With a constant of 3 and a load scale of 16, the index
  // becomes the value alone and the load's offset grows by a distance of 48. Both instructions
  // must be unpredicated, since otherwise the index might not hold that sum.
  if (!isUnpredicated(inst)) return;
  // The index is taken from one channel, n, and the add must write that very channel for its
  // operands to describe the index.
  const SwizzleSelector n = swizzleSelector(vectorParams(state, inst)[VP_SWIZZLE], 0);
  if (isConstantSelector(n)) return;
  const HwArgument& head = inst->sources[0];
  std::uint32_t index = 0;
  HwInstruction* definer = findDefiningInstruction(state, head.registerType, head.registerNumber, &index);
  if (definer == nullptr || definer->opcode != HwOpcode::VECTOR_ADD || !isUnpredicated(definer) ||
      !((definer->writeMasks[0] >> n) & 1) || definer->sourceCount < VECTOR_SOURCE_ARGUMENTS)
    return;
  const RegisterChain* chain = inst->destinationEntries[0].registerEntry.chain;
  if (chain == nullptr) return;
  const std::uint32_t* q = vectorParams(state, definer);
  const std::uint32_t sources = getVectorSourceCount(state, definer);
  // Either term may be the constant. The limit of 2 keeps 1 - j, the term that stays, within the
  // two operands.
  for (std::uint32_t j = 0; j < sources && j < 2; ++j) {
    const HwArgument& term = definer->sources[VECTOR_SOURCE_ARGUMENTS * j];
    const HwInstruction* load = findDefiningInstruction(state, term.registerType, term.registerNumber, &index);
    // Both operands immediate means the load reads a fixed place in the buffer, which is what
    // makes its value knowable.
    if (load == nullptr || load->opcode != HwOpcode::CONSTANT_BUFFER_LOAD || load->sourceCount < 2 ||
        load->sources[0].registerType != REG_IMMEDIATE || load->sources[1].registerType != REG_IMMEDIATE)
      continue;
    // Lane n of the add reads lane m of the loaded vector, so m is the lane whose constant
    // matters.
    const SwizzleSelector m = swizzleSelector(q[VP_SWIZZLE + j], n);
    std::uint32_t addend = 0;
    if (isConstantSelector(m) || !knownLoadLane(state, load, m, &addend)) return;
    // Every load on the index must accept the change before the first one is altered.
    if (!addToIndexedOffsets(state, chain, addend, false)) return;
    addToIndexedOffsets(state, chain, addend, true);
    // Has to accompany the offset change: with only one of the two done, the constant would count
    // twice or not at all.
    takeOtherSource(state, inst, definer, 1 - j);
    return;
  }
}

}  // namespace

std::uint32_t foldIndexAddends(BackendState* state) {
  forEachInstructionOfOpcode(state, HwOpcode::INDEX_VECTOR, foldIndexAddend, nullptr);
  return 0;
}

bool findHardwareConstantEntry(const std::uint32_t* values, const std::uint32_t* masks, std::uint32_t* row,
                               Swizzle* swizzle, std::uint32_t format) {
  // The channels taking part must agree on one value.
  std::uint32_t value = 0;
  // Tells "no channel seen yet" apart from an agreed value of 0.
  bool any = false;
  for (std::uint32_t c = 0; c < 4; ++c) {
    std::uint32_t v = values[c];
    std::uint32_t m = masks[c];
    if (format != 0) {
      // Outside format 0 a channel is half a word: channel 3 is the upper half of values[1].
      v = (values[c / 2] >> (16 * (c % 2))) & 0xFFFF;
      m = (masks[c / 2] >> (16 * (c % 2))) & 0xFFFF;
    }
    // The mask only decides whether a channel takes part; a partly set mask still compares the
    // channel's full value.
    if (m == 0) continue;
    if (any && v != value) return false;
    value = v;
    any = true;
  }
  // With nothing read there is no value to look up, and row and swizzle stay unwritten.
  if (!any) return false;
  for (std::uint32_t i = 0; i < HARDWARE_CONSTANT_PAIR_ROWS; ++i) {
    const HardwareConstantPairRow& r = HARDWARE_CONSTANT_PAIR_BANK[i];
    if (r.reserved != 0) continue;
    const std::uint32_t positions = format == 0 ? 2 : format == 1 ? 4 : 2;
    for (std::uint32_t pos = 0; pos < positions; ++pos) {
      const std::uint32_t held = format == 0 ? r.values[pos] : (r.values[pos / 2] >> (16 * (pos % 2))) & 0xFFFF;
      // Fixed fields are numbered by word, so a half position is halved first: row 3, position 3
      // is field 7.
      if (held != value || isFixedConstantField(2 * i + (format == 0 ? pos : pos / 2))) continue;
      *row = i;
      *swizzle = replicateSwizzle(pos);
      return true;
    }
  }
  return false;
}

// With checkOnly set nothing is changed and a refusal returns false. Without it the same
// conditions raise an internal error, so callers must have checked the same instruction
// beforehand.
bool convertMoveToVectorMove(BackendState* state, HwInstruction* inst, bool checkOnly) {
  const std::uint32_t format = inst->destinations[0].dataFormat;
  if (format == FORMAT_UNSETTLED) {
    if (checkOnly) return false;
    raiseVectorInternalError(state);
  }
  RegisterChain* chain = inst->destinationEntries[0].registerEntry.chain;
  if (chain == nullptr) {
    if (checkOnly) return false;
    raiseVectorInternalError(state);
  }
  // Only the move's own definition is skipped. Every other entry, whatever its kind, has to be a
  // plain record 0 use, because all of them are rewritten below.
  for (const ChainEntry* e = chain->firstEntry; e != nullptr; e = e->next) {
    if (e->owner == inst && e->kind == ENTRY_DESTINATION) continue;
    if (!isFirstRecordUse(state, e)) {
      if (checkOnly) return false;
      raiseVectorInternalError(state);
    }
  }
  if (checkOnly) return true;

  // The vector move takes the scalar move's place, its source as channel record 0.
  HwArgument t;
  HwInstruction* move = makeFirstRecordMove(state, inst, format, inst->sources[0].dataFormat, &t);
  // Argument 1 is record 0 of the new move, the place its x channel reads.
  transferSourceArgument(state, move, 1, inst, 0);
  copyPredicate(state, move, inst);
  // A preserved source supplies the value kept where the predicate stops the write. It is first
  // brought into x of a temporary of its own, so that it has the same layout as the new result.
  if (inst->preservedSources != nullptr && inst->preservedSources[0] != nullptr) {
    const HwArgument preserved = *inst->preservedSources[0];
    HwArgument kept;
    // Inserted before the new move, which reads the temporary.
    HwInstruction* copy = makeFirstRecordMove(state, move, format, format, &kept);
    std::uint32_t index = 0;
    // The copy runs under the predicate of the instruction that defined the preserved value, if
    // one is found.
    if (const HwInstruction* definer =
            findDefiningInstruction(state, preserved.registerType, preserved.registerNumber, &index))
      copyPredicate(state, copy, definer);
    setSourceArgument(state, copy, 1, &preserved);
    setPreservedSource(state, move, 0, &kept);
  }
  // Must come before the loop below, which treats the owner of each remaining entry as a user to
  // rewrite.
  removeInstruction(state, inst->block, inst);
  freeInstruction(state, inst);
  // Only the uses are left in the old register's chain; each rewrite takes one out.
  while (ChainEntry* e = chain->firstEntry) {
    auto* user = static_cast<HwInstruction*>(e->owner);
    HwArgument read = t;
    // Each user keeps the data format it read the scalar with, while the register becomes the new
    // temporary.
    read.dataFormat = user->sources[1].dataFormat;
    setSourceArgument(state, user, 0, &read);
    // Resetting argument 1 is what takes the use out of the old chain; without it the loop would
    // find the same entry for ever.
    for (std::uint32_t r = 1; r < VECTOR_SOURCE_ARGUMENTS; ++r) resetSourceArgument(state, user, r);
  }
  return true;
}

// Repeats until a whole walk converts nothing, simplifying after each round that did, since the
// rewritten code may make further moves eligible.
std::uint32_t convertMovesForVectorUses(BackendState* state) {
  for (;;) {
    std::uint32_t changed = 0;
    forEachInstructionOfOpcode(state, HwOpcode::MOVE, convertMovesInList, &changed);
    if (!changed) return 0;
    backendCallees().simplifyUntilStable(state);
  }
}

std::uint32_t useHardwareConstantsForImmediates(BackendState* state) {
  // Sources are handled one by one with no result passed between blocks, so a single sweep is
  // enough. The return value is 0 whether or not anything changed.
  forEachBlock(state, nullptr, replaceImmediatesInBlock, 1, nullptr);
  return 0;
}

std::uint32_t clearUnreadSources(BackendState* state) {
  forEachBlock(state, nullptr, clearUnreadSourcesInBlock, 1, nullptr);
  return 0;
}

}  // namespace vorna

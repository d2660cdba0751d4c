// The generic conversion rule and the rules of the scalar, test, memory, texture and
// special machine opcodes.
#include "encoder/ConversionRules.h"

#include "encoder/ConversionRecordBuilder.h"
#include "machine/CoreDescription.h"
#include "machine/OperandEditing.h"
#include "machine/ProgramDescription.h"
#include "support/FatalError.h"
#include "support/OutputStream.h"
#include "vector/pairing/DualOperationPattern.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {

namespace conversion {

namespace {

// Every rule step is built; the registry stays so that a step waiting for another layer
// can be listed again.
constexpr const char* UNBUILT_STEPS = "";

// The fallback for opcodes without a rule of their own: the descriptor's opcode, the destination
// if it writes one, then the sources in order. In parameter class 1 each source owns three words,
// negate first and absolute second, so source 2 reads words 6 and 7.
void genericRule(RecordBuilder& b) {
  b.descriptorOpcode();
  if (b.descriptor().writesDestination != 0) b.destination();
  const HwInstruction* inst = b.inst();
  bool modifiers = b.descriptor().paramClass == 1;
  for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
    AsmOperand& operand = b.source(i);
    if (modifiers) {
      if (b.word(3 * i) != 0) operand.flags |= OPERAND_NEGATE;
      if (b.word(3 * i + 1) != 0) operand.flags |= OPERAND_ABSOLUTE;
    }
  }
}

// Machine opcodes 27 to 30: test forms whose result goes to destination 1 (27, 29) or to
// the destination (28, 30).
void testFormRule(RecordBuilder& b, std::uint32_t op) {
  AsmInstruction& record = b.record();
  const HwInstruction* inst = b.inst();
  if (op <= HwOpcode::TEST_TO_REGISTER) {
    // Word 0 names the tested machine opcode. It is range-checked before it indexes the
    // descriptors, and the record takes that operation's opcode instead of the test's own.
    std::uint32_t inner = b.word(0);
    b.require(inner < HW_OPCODE_COUNT);
    const HwOpcodeDescriptor& innerDescriptor = getOpcodeDescriptor(b.state(), inner);
    b.setOpcode(innerDescriptor.asmOpcode);
    // Word 3 indexes the sub-operation table, word 4 is shifted in at bit 5 and word 5 at bit 9.
    // Words 3 and 1 with a zero word 5 give 6 | 32 = 38.
    b.testSubop(3, 4, 5);
    // The type is picked by record.opcode, so this must follow setOpcode.
    if (op == HwOpcode::TEST_TO_REGISTER) markRegisterResultType(b);
  } else {
    // These forms test with a fixed opcode, and their sub-operation words sit at 40 to 42 instead
    // of 3 to 5.
    record.opcode = 11;
    b.testSubop(40, 41, 42);
  }
  if (op == HwOpcode::TEST || op == HwOpcode::OPCODE_29_UNNAMED) {
    // Destination 1 comes first in the record, as the no-write operand when the instruction has a
    // single destination; destination 0 follows it.
    b.destinationOrNoWrite(1);
    b.destination(0);
    if (bit(inst->flags, 6)) record.modifiers |= 1;
  } else {
    b.destination();
  }
  if (op <= HwOpcode::TEST_TO_REGISTER) {
    // The tested operation decides how many sources are converted; further sources of the
    // instruction are left out of the record.
    std::uint32_t count = getOpcodeDescriptor(b.state(), b.word(0)).sourceCount;
    b.require(count <= inst->sourceCount);
    for (std::uint32_t i = 0; i < count; ++i) b.source(i);
  } else {
    b.source(0, 2, 5);
    b.source(1, 3, 6);
  }
}

// The operation pattern of machine opcode 26 (its units' operands, results and feeds); a
// block the pattern has no code for cannot be encoded.
std::uint32_t operationPattern(RecordBuilder& b) {
  b.word(DUAL_PARAMETER_WORD_COUNT - 1);  // the whole parameter block is there
  std::uint32_t pattern = 0;
  // The search gets the raw parameter words without a length, which is why the last word is probed
  // first.
  b.require(findDualOperationPattern(paramWords(b.inst()), &pattern));
  return pattern;
}

void opcode26Rule(RecordBuilder& b) {
  AsmInstruction& record = b.record();
  const HwInstruction* inst = b.inst();
  record.opcode = 19;
  b.destination();
  // The substitution loop below reads sources 0 to 2 directly, so they must exist.
  b.require(inst->sourceCount >= 3);
  b.source(0, 22, 23);
  b.source(1, 25, 26);
  b.source(2, 28, 29);
  b.immediate(operationPattern(b));
  // The encoder takes no immediate vector: another source stands in where the opcode
  // accepts it, else primary register 0.
  for (std::uint32_t k = 1; k <= 3; ++k) {
    // Operand 0 is the destination, so operand k holds source k - 1.
    if (inst->sources[k - 1].registerType != REG_IMMEDIATE_VECTOR) continue;
    std::uint32_t next = k == 3 ? 1 : k + 1;
    const HwArgument& candidate = inst->sources[next - 1];
    // The candidate must not be an immediate vector itself, so a copied operand is never one that
    // was replaced here. An indexed candidate is refused too, and the copy brings the candidate's
    // modifier flags along.
    if (candidate.registerType != REG_IMMEDIATE_VECTOR && !candidate.isIndexed() &&
        isSourceOperandAllowed(b.state(), inst, k - 1, candidate.registerType,
                               NO_INDEX_REGISTER))
      record.operands[k] = record.operands[next];
    else
      record.operands[k] = AsmOperand{0, OPERAND_PRIMARY, 0, 0};
  }
}

void opcode52Rule(RecordBuilder& b) {
  AsmInstruction& record = b.record();
  const HwInstruction* inst = b.inst();
  record.opcode = 100;
  b.destination();
  b.require(inst->sourceCount >= 4 && inst->destinationCount >= 2);
  // The sources take operands 1 to 4. The fourth only reserves its slot: the kind field replaces
  // it below, and the fields after that describe the source instead.
  for (std::uint32_t i = 0; i < 4; ++i) b.source(i);
  const std::uint32_t kind = b.word(0);
  record.operands[4] = AsmOperand{kind, OPERAND_FIELD, 0, 0};
  const HwArgument& secondDestination = inst->destinations[1];
  const HwArgument& fourthSource = inst->sources[3];
  const bool internalDestination = secondDestination.registerType == REG_BLOCK_LOCAL;
  const bool internalSource = fourthSource.registerType == REG_BLOCK_LOCAL;
  // An internal operand records a bare register number, so an index on it would be lost.
  b.require(!(internalDestination && secondDestination.isIndexed()));
  b.require(!(internalSource && fourthSource.isIndexed()));
  // Operand 5 describes the second destination and operand 6 the fourth source; 21 stands in both
  // for a register that is not block-local.
  b.field(internalDestination ? 43 : 21);
  b.field(internalSource ? 42 : 21);
  // One internal operand serves both the result and the source, so when both are block-local they
  // must name the same register.
  if (internalDestination && internalSource)
    b.require(secondDestination.registerNumber == fourthSource.registerNumber);
  if (internalDestination || internalSource)
    b.constant(OPERAND_INTERNAL, internalDestination ? secondDestination.registerNumber
                                                     : fourthSource.registerNumber);
  // Words 2 to 4 choose a half for sources 0 to 2: 0 the lower, 2 the upper. With kind 41 the
  // third source takes no half, so its word must be 0 and its operand keeps the converted flags.
  for (std::uint32_t i = 0; i < 3; ++i) {
    if (i == 2 && kind == 41) {
      b.require(b.word(4) == 0);
      continue;
    }
    const std::uint32_t select = b.word(2 + i);
    b.require(select == 0 || select == 2);
    AsmOperand& operand = record.operands[1 + i];
    operand.flags &= ~0x60u;
    if (inst->sources[i].registerType == REG_IMMEDIATE) {
      // The 16-bit half of the immediate that the select names.
      operand.flags |= 1u << 12;
      // The half is extracted here, so bit 12 is set whichever half was chosen. 0x12345678 becomes
      // 0x1234 for select 2 and 0x5678 for select 0.
      operand.number = select == 2 ? operand.number >> 16 : operand.number & 0xFFFF;
    } else {
      // A register keeps its number and the flag names the half: bit 12 for select 0, bit 13 for
      // select 2.
      operand.flags |= select == 0 ? 1u << 12 : 1u << 13;
    }
  }
  record.modifiers |= b.word(1) == 0 ? 1u << 11 : 1u << 12;
}

// The field naming the kind of the sampled texture, from the code generator's result-format
// record of the read that parameter word 3 names.
void textureKindField(RecordBuilder& b) {
  const BackendState* state = b.state();
  const std::uint32_t read = b.word(3);
  // The read number comes from a parameter word and indexes two tables with separate counts, so it
  // is checked here and again against the program description below.
  b.require(state->textureResultFormats != nullptr && read < state->textureReadCount);
  const std::uint32_t* formats = state->textureResultFormats[read];
  // Kinds 2 and 3 also need a non-zero second format word; kind 0 needs nothing more, and other
  // kinds are a fault.
  switch (formats[0]) {
  case 0: b.field(21); break;
  case 2: b.require(formats[1] != 0); b.field(79); break;
  case 3: b.require(formats[1] != 0); b.field(78); break;
  default: b.fail();
  }
  const ProgramDescription* description = state->description;
  b.require(description != nullptr &&
            read < description->words[ProgramDescription::TEXTURE_READ_COUNT_WORD] &&
            description->textureDimensionPairs != nullptr);
  if (description->textureDimensionPairs[read][1] != 0) b.record().options |= 1u << 16;
}

void textureSampleRule(RecordBuilder& b, std::uint32_t op) {
  AsmInstruction& record = b.record();
  const HwInstruction* inst = b.inst();
  const std::uint32_t variant = b.word(6);
  // Checked before the arithmetic, because variant 0 would land on an opcode one below this
  // operation's group.
  b.require(variant >= 1 && variant <= 3);
  // Each machine opcode from 94 on owns three consecutive encoder opcodes, one per variant: opcode
  // 95 with variant 2 gives 111 + 3 + 1 = 115.
  record.opcode = 111 + 3 * (op - 94) + (variant - 1);
  b.destination();
  // Source 10 is read for every form; the sources past it are checked where they are used.
  b.require(inst->sourceCount >= 11);
  const std::uint32_t sourceFormat = inst->sources[0].dataFormat;
  // A non-zero word 5 records the format of source 0, bit 1 for half and bit 0 for word; other
  // formats are a fault.
  if (b.word(5) != 0) {
    b.require(sourceFormat == FORMAT_WORD || sourceFormat == FORMAT_HALF);
    record.options |= sourceFormat == FORMAT_HALF ? 1u << 1 : 1u;
  }
  switch (b.word(15)) {
  case 0: break;
  case 1: record.options |= 1u << 3; break;
  case 2: record.options |= 1u << 2; break;
  case 3: record.options |= 1u << 15; break;
  default: b.fail();
  }
  // The access format normally follows source 0. On cores with feature 27, a block-local or
  // unsettled source 0 cannot supply it, so a later source is consulted, and 0 is used when that
  // one cannot supply it either.
  std::uint32_t accessFormat = sourceFormat;
  if (hasCoreFeature(b.state()->core, 27) &&
      (inst->sources[0].registerType == REG_BLOCK_LOCAL || sourceFormat == FORMAT_UNSETTLED)) {
    std::uint32_t other = op == HwOpcode::TEXTURE_SAMPLE_BIAS || op == HwOpcode::TEXTURE_SAMPLE_REPLACE ? 11 : 12;
    // With word 2 zero, the plain and gradient forms have no later source to consult.
    if ((op == HwOpcode::TEXTURE_SAMPLE || op == HwOpcode::TEXTURE_SAMPLE_GRADIENT) && b.word(2) == 0) {
      accessFormat = 0;
    } else {
      // Source 12 can lie past the eleven sources guaranteed above.
      b.require(other < inst->sourceCount);
      const HwArgument& source = inst->sources[other];
      accessFormat = source.registerType == REG_BLOCK_LOCAL || source.dataFormat == FORMAT_UNSETTLED
                         ? 0
                         : source.dataFormat;
    }
  }
  AsmOperand& coordinates = b.source(0);
  // The converted operand may already carry a format flag, so both are cleared and at most one is
  // set again from accessFormat.
  coordinates.flags &= ~(0x400000u | 0x1000000u);
  b.require(accessFormat <= FORMAT_PACKED);
  if (accessFormat == FORMAT_HALF) coordinates.flags |= 0x400000;
  if (accessFormat == FORMAT_PACKED) coordinates.flags |= 0x1000000;
  // The record order differs from the instruction's: source 0, source 6, then source 11 or 12 for
  // the forms that have one, and source 10 last.
  b.source(6);
  if (op == HwOpcode::TEXTURE_SAMPLE_BIAS || op == HwOpcode::TEXTURE_SAMPLE_REPLACE) b.source(11);
  if (op == HwOpcode::TEXTURE_SAMPLE_GRADIENT) {
    b.require(inst->sourceCount >= 13);
    b.source(12);
  }
  b.source(10);
  // Either condition writes the neutral field 21 without touching the result-format tables, which
  // textureKindField requires to exist.
  if ((b.state()->flags & (1u << 28)) != 0 || !hasCoreFeature1(b.state()->core, 11))
    b.field(21);
  else
    textureKindField(b);
}

}  // namespace

void textureStyleFields(RecordBuilder& b, std::uint32_t group, AsmInstruction& second) {
  AsmInstruction& record = b.record();
  // The counterpart of fieldOfWord for the second record: word k is the field's number, and a
  // non-zero flag word adds 0x8000, which the selector formats read as inversion. A flagWord of -1
  // means the field has no flag.
  auto fieldOf = [&b](AsmOperand& operand, std::uint32_t k, std::int32_t flagWord) {
    operand = AsmOperand{b.word(k), OPERAND_FIELD,
                         flagWord >= 0 && b.word(static_cast<std::uint32_t>(flagWord)) != 0
                             ? 0x8000u
                             : 0u,
                         0};
  };
  auto plain = [](AsmOperand& operand, std::uint32_t number) {
    operand = AsmOperand{number, OPERAND_FIELD, 0, 0};
  };
  std::uint32_t n = 0;
  // Hands out the operands of the second record in order, separately from the builder's own
  // position in the first.
  auto next = [&second, &n, &b]() -> AsmOperand& {
    b.require(n < ASM_OPERAND_COUNT);
    return second.operands[n++];
  };
  switch (group) {
  case 119:
    b.fieldOfWord(0, 2);
    b.fieldOfWord(1, 3);
    b.field(b.word(4));
    b.field(b.word(5));
    // Group 119 has no second record, so it returns before the paired flag is set.
    return;
  case 120:
    b.field(b.word(4) == 0 ? 21 : 26);
    b.fieldOfWord(0, 2);
    b.fieldOfWord(1, 3);
    b.field(b.word(5));
    // The second record repeats the layout of the first, with a leading 21 or 26, two flagged
    // fields and one plain field, read from words 6 to 11, and closes with a fixed 21.
    second.opcode = 227;
    plain(next(), b.word(11) == 0 ? 21 : 26);
    fieldOf(next(), 6, 8);
    fieldOf(next(), 7, 9);
    fieldOf(next(), 10, -1);
    plain(next(), 21);
    break;
  case 121: {
    // These four fields become operands 4 to 7 after the destination and three sources, where
    // encodeOpcode89 reads two selectors and two choices.
    b.fieldOfWord(0, 2);
    b.fieldOfWord(1, 3);
    b.field(b.word(5));
    b.field(b.word(4) == 0 ? 21 : 20);
    auto sameKind = [&b](std::uint32_t x, std::uint32_t y) {
      // Values 7 to 9 count as 4 to 6, so 8 matches 5; other values match only themselves.
      auto kind = [](std::uint32_t v) { return v >= 7 && v <= 9 ? v - 3 : v; };
      return kind(b.word(x)) == kind(b.word(y));
    };
    const std::uint32_t form = b.word(6);
    if (form == 222 && b.word(11) == 0) {
      // One of the second operation's two selectors must repeat the first record's second
      // selector, in kind and in flag. It is not written again; the other selector goes to the
      // second record. Word 11 tells which: at 0 word 8 repeats and word 7 is written as opcode
      // 222, otherwise the two swap roles as opcode 223.
      b.require(sameKind(8, 1) && b.word(10) == b.word(3));
      second.opcode = 222;
      fieldOf(next(), 7, 9);
      fieldOf(next(), 12, -1);
    } else if (form == 222) {
      b.require(sameKind(7, 1) && b.word(9) == b.word(3));
      second.opcode = 223;
      fieldOf(next(), 8, 10);
      fieldOf(next(), 12, -1);
    } else if (form == 224) {
      // Opcode 224 carries two selectors and nothing else, so words 11 and 12 must hold the values
      // that need no field.
      b.require(b.word(11) == 0 && b.word(12) == 18);
      second.opcode = 224;
      fieldOf(next(), 7, 9);
      fieldOf(next(), 8, 10);
    } else {
      b.fail();
    }
    break;
  }
  case 122:
    // Here each flag word directly follows its value, unlike groups 119 to 121, where the two
    // values come first and their flags after.
    b.fieldOfWord(0, 1);
    b.fieldOfWord(2, 3);
    b.field(b.word(4));
    second.opcode = 222;
    fieldOf(next(), 5, 6);
    fieldOf(next(), 7, 8);
    fieldOf(next(), 9, -1);
    break;
  default:
    b.fail();
  }
  // encodeOpcode89 and encodeOpcode225 report a record without this flag, and the second record is
  // ignored unless it is set.
  record.control |= CONTROL_PAIRED;
}

namespace {

// Machine opcodes 34 to 45, 47, 48 and 222: sized memory accesses.
void memoryAccessRule(RecordBuilder& b, std::uint32_t op) {
  AsmInstruction& record = b.record();
  const HwInstruction* inst = b.inst();
  const std::uint32_t paramClass = b.descriptor().paramClass;
  const bool fenced = op == HwOpcode::ABSOLUTE_LOAD_1 || op == HwOpcode::ABSOLUTE_STORE_1 ||
                      op == HwOpcode::ABSOLUTE_LOAD_2 || op == HwOpcode::ABSOLUTE_STORE_2 ||
                      op == HwOpcode::ABSOLUTE_LOAD_4 || op == HwOpcode::ABSOLUTE_STORE_4 ||
                      op == HwOpcode::ABSOLUTE_LOAD_8;
  // The absolute opcodes read words 0, 4, 5 and 6 below, so they accept class 12 alone; the local
  // and spill opcodes may also use class 23.
  b.require(paramClass == 12 || (!fenced && paramClass == 23));
  b.descriptorOpcode();
  record.modifiers |= b.word(1) != 0 ? 1u << 2 : 0;
  bool writes = op == HwOpcode::LOCAL_LOAD_1 || op == HwOpcode::LOCAL_LOAD_2 || op == HwOpcode::LOCAL_LOAD_4 ||
                op == HwOpcode::SPILL_LOAD;
  if (fenced) {
    record.control |= (b.word(0) != 0 ? 1u << 29 : 0) | (b.word(6) != 0 ? 1u << 31 : 0) |
                      (b.word(4) != 0 ? 1u << 27 : 0);
    // Word 5 works the other way round from its neighbours: the modifier is set when the word is
    // zero.
    if (b.word(5) == 0) record.modifiers |= 1u << 9;
    writes = op == HwOpcode::ABSOLUTE_LOAD_1 || op == HwOpcode::ABSOLUTE_LOAD_2 || op == HwOpcode::ABSOLUTE_LOAD_4 ||
             op == HwOpcode::ABSOLUTE_LOAD_8;
  }
  if (writes) b.destination();
  // Stores push no destination, so the sources start at operand 0 for them and at operand 1 for
  // loads. The offset, source 1, is therefore found relative to this position.
  const std::uint32_t first = b.position();
  b.sources();
  if (inst->sourceCount >= 2 && inst->sources[1].registerType == REG_IMMEDIATE) {
    // The encoder takes the offset in units of the access size.
    const std::uint32_t value = inst->sources[1].registerNumber;
    std::uint32_t scaled = 0;
    bool encodable;
    if (fenced) {
      // An absolute access is scaled only when its descriptor asks for it; otherwise the offset
      // passes through unchanged.
      encodable = (b.descriptor().flags1 & OPCODE1_SCALED_PRODUCT) == 0 ||
                  encodeScaledProduct(b.state(), inst, value, &scaled);
      if ((b.descriptor().flags1 & OPCODE1_SCALED_PRODUCT) == 0) scaled = value;
    } else {
      encodable = encodeScaledOffsetPair(b.state(), op, value, &scaled);
    }
    // An offset that cannot be scaled or exceeds 127 is a fault; it is never truncated.
    b.require(encodable && scaled <= 127);
    record.operands[first + 1].number = scaled;
  }
}

// Picks the rule by machine opcode. A case that matches builds the whole record and returns; the
// rest go to the vector rules and then to the generic one. Operands are pushed in encoder order,
// so moving a push shifts every operand behind it.
void applyRule(RecordBuilder& b, std::uint32_t op, AsmInstruction& second) {
  AsmInstruction& record = b.record();
  const HwInstruction* inst = b.inst();
  switch (op) {
  case HwOpcode::OPCODE_13_UNNAMED:
  case HwOpcode::OPCODE_128_UNNAMED:
    record.opcode = op == HwOpcode::OPCODE_13_UNNAMED ? 11 : 196;
    b.destination();
    // Opcode 128 has the same layout as 13 except for this selector between the destination and
    // the sources.
    if (op == HwOpcode::OPCODE_128_UNNAMED) b.constant(OPERAND_SELECTOR, b.word(1));
    b.source(0, 2, 5);
    b.source(1, 3, 6);
    return;
  case HwOpcode::OPCODE_15_UNNAMED:
    record.opcode = 199;
    // The second result is written as an internal operand by number, which only a block-local
    // register can supply.
    b.require(inst->destinationCount == 2 &&
              inst->destinations[1].registerType == REG_BLOCK_LOCAL);
    b.destination();
    b.constant(OPERAND_INTERNAL, inst->destinations[1].registerNumber);
    b.source(0, 2, 5);
    b.source(1, 3, 6);
    b.source(2, 4, 7);
    return;
  case HwOpcode::RECIPROCAL: case HwOpcode::RECIPROCAL_SQUARE_ROOT: case HwOpcode::LOG2: case HwOpcode::EXP2:
    b.descriptorOpcode();
    b.destination();
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
      // Each source owns three words: negate, absolute and a two-bit selection that replaces bits
      // 5 and 6 of the flags. A selection of 2 gives 0x40.
      AsmOperand& operand = b.source(i, 3 * i, 3 * i + 1);
      operand.flags = (operand.flags & ~0x60u) | (b.word(3 * i + 2) & 3) << 5;
    }
    return;
  case HwOpcode::OPCODE_26_UNNAMED:
    opcode26Rule(b);
    return;
  case HwOpcode::TEST: case HwOpcode::TEST_TO_REGISTER: case HwOpcode::OPCODE_29_UNNAMED:
  case HwOpcode::OPCODE_30_UNNAMED:
    testFormRule(b, op);
    return;
  case HwOpcode::INTEGER_MULTIPLY_ADD_EXTENDED:
    opcode52Rule(b);
    return;
  case HwOpcode::TEXTURE_SAMPLE: case HwOpcode::TEXTURE_SAMPLE_BIAS: case HwOpcode::TEXTURE_SAMPLE_REPLACE:
  case HwOpcode::TEXTURE_SAMPLE_GRADIENT:
    textureSampleRule(b, op);
    return;
  case HwOpcode::TWO_SOURCE_BLEND: case HwOpcode::THREE_SOURCE_BLEND: case HwOpcode::THREE_SOURCE_PRODUCT:
    record.opcode = op == HwOpcode::TWO_SOURCE_BLEND ? 87 : op == HwOpcode::THREE_SOURCE_BLEND ? 89 : 225;
    b.destination();
    b.sources();
    // The machine opcode doubles as the group number here, which textureStyleFields accepts as 120
    // to 122.
    textureStyleFields(b, op, second);
    return;
  case HwOpcode::ABSOLUTE_LOAD_1: case HwOpcode::ABSOLUTE_STORE_1: case HwOpcode::LOCAL_LOAD_1:
  case HwOpcode::LOCAL_STORE_1: case HwOpcode::ABSOLUTE_LOAD_2: case HwOpcode::ABSOLUTE_STORE_2:
  case HwOpcode::LOCAL_LOAD_2: case HwOpcode::LOCAL_STORE_2: case HwOpcode::ABSOLUTE_LOAD_4:
  case HwOpcode::ABSOLUTE_STORE_4:
  case HwOpcode::LOCAL_LOAD_4: case HwOpcode::LOCAL_STORE_4: case HwOpcode::SPILL_LOAD: case HwOpcode::SPILL_STORE:
  case HwOpcode::ABSOLUTE_LOAD_8:
    memoryAccessRule(b, op);
    return;
  case HwOpcode::REPEATED_LOAD:
    record.opcode = 141;
    // One destination operand stands for the whole run; the repeat count carries how many
    // registers are loaded.
    record.setRepeatCount(inst->destinationCount);
    record.control |= 1u << 31;
    b.destination();
    b.source(0);
    b.source(1);
    b.immediate(0);
    b.source(2);
    return;
  case HwOpcode::DATA_FENCE:
    record.opcode = 153;
    b.sources();
    b.immediate(0);
    return;
  case HwOpcode::INTEGER_MULTIPLY_ADD_16: {
    record.opcode = 99;
    record.modifiers |= 1u << 12;
    b.destination();
    b.source(0);
    AsmOperand& first = b.source(1);
    // Type 44 adds no flags; for other types word 2 holds operand flags that are merged in as they
    // are.
    if (b.word(1) != 44) first.flags |= b.word(2);
    // Word 0 is passed for both modifiers because the three-argument form needs two words; the
    // absolute flag is then cleared, leaving the negate.
    AsmOperand& second = b.source(2, 0, 0);
    second.flags &= ~std::uint32_t{OPERAND_ABSOLUTE};
    if (b.word(3) != 44) second.flags |= b.word(4);
    // An immediate has no register type to name, so it is always described by field 30.
    b.field(inst->sources[1].registerType == REG_IMMEDIATE ? 30 : b.word(1));
    b.field(inst->sources[2].registerType == REG_IMMEDIATE ? 30 : b.word(3));
    return;
  }
  case HwOpcode::PACKED_COMBINE:
  case HwOpcode::OPCODE_53_UNNAMED: case HwOpcode::OPCODE_54_UNNAMED: case HwOpcode::OPCODE_55_UNNAMED:
  case HwOpcode::OPCODE_56_UNNAMED: case HwOpcode::JOIN_HALVES: case HwOpcode::OPCODE_58_UNNAMED:
  case HwOpcode::OPCODE_59_UNNAMED: case HwOpcode::OPCODE_60_UNNAMED: case HwOpcode::OPCODE_61_UNNAMED:
  case HwOpcode::OPCODE_62_UNNAMED:
  case HwOpcode::CHANNEL_MOVE: case HwOpcode::OPCODE_64_UNNAMED: case HwOpcode::OPCODE_65_UNNAMED:
  case HwOpcode::OPCODE_66_UNNAMED: case HwOpcode::OPCODE_67_UNNAMED: case HwOpcode::OPCODE_68_UNNAMED:
  case HwOpcode::OPCODE_69_UNNAMED: case HwOpcode::OPCODE_70_UNNAMED: case HwOpcode::OPCODE_71_UNNAMED:
  case HwOpcode::OPCODE_73_UNNAMED: case HwOpcode::PACKED_CHANNEL_MOVE: case HwOpcode::OPCODE_75_UNNAMED:
  case HwOpcode::HALF_SELECT: case HwOpcode::OPCODE_77_UNNAMED: case HwOpcode::UNPACK_BYTE:
  case HwOpcode::OPCODE_79_UNNAMED: case HwOpcode::OPCODE_80_UNNAMED: case HwOpcode::OPCODE_81_UNNAMED:
  case HwOpcode::HALF_PACK:
  case HwOpcode::PACK_WITH_ZERO: case HwOpcode::OPCODE_84_UNNAMED: case HwOpcode::OPCODE_85_UNNAMED:
  case HwOpcode::UNPACK_ZERO_KEEPING: case HwOpcode::OPCODE_87_UNNAMED: case HwOpcode::UNPACK_UNSIGNED_HALF:
  case HwOpcode::OPCODE_89_UNNAMED: case HwOpcode::UNPACK_HALF: case HwOpcode::OPCODE_91_UNNAMED: {
    if (op == HwOpcode::PACKED_COMBINE)
      record.opcode = 78;
    else
      b.descriptorOpcode();
    AsmOperand& destination = b.destination();
    // Without a destination the flags are replaced outright; otherwise the four-channel write mask
    // goes to bits 7-10, so mask 0x3 adds 0x180.
    if (inst->destinationCount == 0)
      destination.flags = 0x110000;
    else
      destination.flags |= 1u << 20 | (inst->writeMasks[0] & 0xF) << 7;
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
      AsmOperand& operand = b.source(i);
      // Word i selects for source i in bits 5 and 6. The combine opcode has no such words, so its
      // converted flags stay.
      if (op != HwOpcode::PACKED_COMBINE) operand.flags = (operand.flags & ~0x60u) | (b.word(i) & 3) << 5;
    }
    if (op == HwOpcode::PACKED_COMBINE || b.word(2) != 0) record.modifiers |= 1u << 8;
    // A zero fills the second source slot of one-source forms, so that field 58 keeps its
    // position.
    if (op != HwOpcode::PACKED_COMBINE && inst->sourceCount <= 1) b.immediate(0);
    b.field(58);
    return;
  }
  case HwOpcode::SHIFT_LEFT: case HwOpcode::SHIFT_RIGHT: case HwOpcode::ARITHMETIC_SHIFT_RIGHT: case HwOpcode::AND:
  case HwOpcode::XOR: case HwOpcode::OR: {
    // Words 0 and 1 are read with the meaning they have in class 33, so another class is refused.
    b.require(b.descriptor().paramClass == 33);
    b.descriptorOpcode();
    b.destination();
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
      AsmOperand& operand = b.source(i);
      // The word 0 mark concerns the second source alone.
      if (i == 1 && b.word(0) != 0) operand.flags |= 1u << 11;
    }
    if (b.word(1) != 0) record.control |= 1u << 20;
    return;
  }
  case HwOpcode::RLP:
    record.opcode = 86;
    b.require(inst->destinationCount >= 2 && inst->sourceCount >= 2);
    // Destination 0 gets no operand of its own. Source 1 names the same predicate register in the
    // record, so the two numbers must agree.
    b.require(inst->destinations[0].registerType == REG_PREDICATE &&
              inst->destinations[0].registerNumber == inst->sources[1].registerNumber);
    {
      AsmOperand& operand = b.push();
      convertDestinationOperand(b.state(), inst, 1, operand);
    }
    b.sources();
    return;
  case HwOpcode::REPEAT_MODES:
    record.opcode = 190;
    b.sources();
    b.immediate(0);
    b.immediate(0);
    b.immediate(0);
    return;
  case HwOpcode::MASKED_MOVE: {
    record.opcode = 88;
    AsmOperand& destination = b.destination();
    // Without a destination no write mask is read and no channel is marked.
    std::uint32_t channels = inst->destinationCount ? inst->writeMasks[0] & 0xF : 0;
    if (b.word(6) != 0) {
      // This form requires a full write mask with just the first channel live, and marks only the
      // top bit of the channel field, bit 10.
      b.require(channels == 15 && inst->destinationCount != 0 && inst->liveMasks[0] == 1);
      destination.flags |= 1u << 20 | 1u << 10;
    } else {
      destination.flags |= 1u << 20 | channels << 7;
    }
    // The channels travel with the destination; the record writes one register.
    if (inst->destinationCount != 0) record.setWriteMask(1);
    b.sources();
    textureStyleFields(b, 119, second);
    return;
  }
  case HwOpcode::OPCODE_123_UNNAMED:
  case HwOpcode::INTEGER_MULTIPLY_ADD_8:
    b.descriptorOpcode();
    b.destination();
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
      AsmOperand& operand = b.source(i);
      if (i == 0 && b.word(10) != 0) operand.flags |= OPERAND_NEGATE;
    }
    // Words 0 to 3 are the field numbers and words 4 to 7 their flags. The last two fields have
    // the fixed numbers 8 and 9, and words 8 and 9 give only their flags.
    for (std::uint32_t k = 0; k < 4; ++k) b.fieldOfWord(k, k + 4);
    b.field(8, b.word(8) != 0 ? 0x8000 : 0);
    b.field(9, b.word(9) != 0 ? 0x8000 : 0);
    if (b.word(11) != 0) record.modifiers |= 1u << 10;
    return;
  case HwOpcode::OPCODE_129_UNNAMED:
  case HwOpcode::OPCODE_130_UNNAMED: {
    std::uint32_t size = b.word(1);
    b.require(size == 3 || size == 4);
    // The machine opcode and word 2 choose an even base, and size 4 adds one: opcode 130 with word
    // 2 set and size 4 gives 97.
    std::uint32_t base = op == HwOpcode::OPCODE_129_UNNAMED ? (b.word(2) == 0 ? 90 : 94) : (b.word(2) == 0 ? 92 : 96);
    record.opcode = base + (size == 3 ? 0 : 1);
    b.destination();
    // encodeOpcodes90To97 takes 10 to 13 as operand 1 and, where it reads operand 2, 14 to 17, so
    // word 0 is expected in 0 to 3. A value of 2 writes 12 and 16.
    b.field(b.word(0) + 10);
    b.field(b.word(0) + 14);
    b.sources();
    return;
  }
  case HwOpcode::SELECT_FLOAT: case HwOpcode::OPCODE_132_UNNAMED: case HwOpcode::OPCODE_133_UNNAMED:
  case HwOpcode::SELECT_INTEGER: case HwOpcode::OPCODE_135_UNNAMED:
    b.descriptorOpcode();
    b.destination();
    b.testSubop(0);
    // Of the five selects sharing this layout, four mark their data type with a bit of their own;
    // SELECT_FLOAT marks none.
    if (op == HwOpcode::OPCODE_132_UNNAMED) record.modifiers |= 1u << 23;
    if (op == HwOpcode::OPCODE_133_UNNAMED) record.control |= 1u << 1;
    if (op == HwOpcode::SELECT_INTEGER) record.modifiers |= 1u << 20;
    if (op == HwOpcode::OPCODE_135_UNNAMED) record.modifiers |= 1u << 19;
    b.sources();
    return;
  case HwOpcode::HALF_MULTIPLY_ADD: {
    record.opcode = 16;
    b.destination();
    AsmOperand& a = b.source(0, 3, 4);
    AsmOperand& c = b.source(1, 6, 7);
    AsmOperand& d = b.source(2, 9, 10);
    if (bit(b.descriptor().flags0, 15)) {
      AsmOperand* operands[] = {&a, &c, &d};
      for (std::uint32_t i = 0; i < 3; ++i) {
        // The value fills two flag bits from bit 25; anything above 3 would spill into the flags
        // beyond them.
        b.require(b.word(i) < 4);
        operands[i]->flags |= b.word(i) << 25;
      }
    }
    return;
  }
  case HwOpcode::INTEGER_MULTIPLY_ADD_32: {
    record.opcode = 101;
    record.modifiers |= b.word(0) == 0 ? 1u << 11 : 1u << 12;
    b.destination();
    // With this feature a field 21 fills the second-destination slot and word 1 selects an option
    // bit. Without it the slot must describe destination 1: a block-local register by number, or
    // 21 when it has no channels.
    if (hasCoreFeature1(b.state()->core, 12)) {
      b.field(21);
      std::uint32_t variant = b.word(1);
      b.require(variant <= 2);
      if (variant == 1) record.options |= 1u << 17;
      if (variant == 2) record.options |= 1u << 18;
    } else {
      b.require(inst->destinationCount >= 2);
      std::uint32_t type = inst->destinations[1].registerType;
      if (type == REG_BLOCK_LOCAL)
        b.constant(OPERAND_INTERNAL, inst->destinations[1].registerNumber);
      else if (type == REG_NO_CHANNELS)
        b.field(21);
      else
        b.fail();
    }
    for (std::uint32_t i = 0; i < 3; ++i) {
      AsmOperand& operand = b.source(i);
      if (b.word(2 + i) != 0) operand.flags |= OPERAND_NEGATE;
    }
    b.field(21);
    return;
  }
  case HwOpcode::NEGATE:
    // Uses the same opcode and operand layout as the 32-bit multiply-add: secondary register 0 and
    // immediate 0 fill the first two source slots, and the negated value takes the third.
    record.opcode = 101;
    record.options |= 1u << 17;
    record.modifiers |= 1u << 11;
    b.destination();
    b.field(21);
    b.constant(OPERAND_SECONDARY, 0);
    b.immediate(0);
    b.source(0).flags |= OPERAND_NEGATE;
    b.field(21);
    return;
  case HwOpcode::OPCODE_176_UNNAMED: case HwOpcode::OPCODE_177_UNNAMED: case HwOpcode::OPCODE_178_UNNAMED:
    record.opcode = op == HwOpcode::OPCODE_178_UNNAMED ? 277 : 276;
    b.destination();
    b.testSubop(0);
    record.modifiers |= op == HwOpcode::OPCODE_176_UNNAMED ? 1u << 19 : 1u << 20;
    b.sources();
    b.swizzle(SWIZZLE_IDENTITY);
    return;
  case HwOpcode::OPCODE_241_UNNAMED:
    record.opcode = 214;
    b.require(inst->sourceCount >= 1);
    // The register number of source 0 is itself the value to encode, so it is written without
    // source conversion.
    b.immediate(inst->sources[0].registerNumber);
    if (bit(b.state()->flags2, 8)) record.options = 0x40;
    return;
  case HwOpcode::OPCODE_249_UNNAMED: {
    record.opcode = 257;
    b.immediate(0);
    b.immediate(1);
    b.immediate(0);
    // For this opcode the params pointer holds a small number instead of the address of a block,
    // so it must not be read through word().
    std::uint32_t value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(inst->params));
    if (value == 1) record.options = 0x100;
    // Both options combine: 0x100 for the value 1 and 0x40 for the state flag give 0x140.
    if (bit(b.state()->flags2, 8)) record.options = value == 1 ? 0x140 : 0x40;
    return;
  }
  case HwOpcode::INDEXED_HALF_LOAD:
  case HwOpcode::INDEXED_HALF_STORE: {
    b.descriptorOpcode();
    b.destination();
    const HwArgument& indexed = op == HwOpcode::INDEXED_HALF_LOAD ? inst->sources[0] : inst->destinations[0];
    b.require(op == HwOpcode::INDEXED_HALF_LOAD ? inst->sourceCount >= 1 : inst->destinationCount >= 1);
    // The index register becomes an operand of its own, numbered from 1, so index 0 is written as
    // 1 and index 1 as 2.
    b.require(indexed.indexType == REG_INDEX && indexed.indexNumber <= 1);
    b.constant(OPERAND_INDEX, indexed.indexNumber + 1);
    AsmOperand& source = b.source(0);
    // The load's index already stands in its own operand, so it is removed from the source. For a
    // store the indexed argument is the destination.
    if (op == HwOpcode::INDEXED_HALF_LOAD) source.indexMode = 0;
    b.immediate(8);
    b.immediate(b.word(0));
    return;
  }
  case HwOpcode::FLOW_IF: case HwOpcode::FLOW_ELSE: case HwOpcode::FLOW_EXIT_LEVELS: case HwOpcode::FLOW_LOOP_END:
  case HwOpcode::FLOW_END_IF: case HwOpcode::FLOW_LOOP_START: case HwOpcode::FLOW_CONTINUE_POINT: {
    b.descriptorOpcode();
    b.destination();
    if (op == HwOpcode::FLOW_LOOP_END) {
      // The loop end has a second result, pushed before the sources.
      AsmOperand& operand = b.push();
      convertDestinationOperand(b.state(), inst, 1, operand);
    }
    for (std::uint32_t i = 0; i < inst->sourceCount; ++i) {
      // Sources 1 and 2 form a pair and give one operand: source 2 only tells, by being 1 or not,
      // which sense applies. A predicate carries it as flag bit 28, anything else becomes field 85
      // or 86. The extra increment skips source 2, so four sources yield three operands.
      if (op != HwOpcode::FLOW_END_IF && i == 1) {
        b.require(inst->sourceCount >= 3);
        bool one = inst->sources[2].registerNumber == 1;
        if (inst->sources[1].registerType == REG_PREDICATE) {
          AsmOperand& operand = b.source(1);
          if (one) operand.flags |= 1u << 28;
        } else {
          b.field(one ? 85 : 86);
        }
        ++i;
        continue;
      }
      b.source(i);
    }
    return;
  }
  default:
    break;
  }

  // The vector rules get their chance first, since the generic rule accepts whatever reaches it
  // and takes the opcode from the descriptor.
  if (applyVectorConversionRule(b, op, second)) return;
  genericRule(b);
}


}  // namespace

}  // namespace conversion

void printUnbuiltConversionRules(OutputStream& os) { os << conversion::UNBUILT_STEPS; }

// Rules mostly merge bits into control, modifiers and options, so whatever the record already
// holds there survives. The paired forms also fill `second` and set CONTROL_PAIRED, but
// textureStyleFields does not set the pairSecond link that the blend encoder follows.
void applyConversionRule(BackendState* state, const HwInstruction* inst, AsmInstruction& record,
                         AsmInstruction& second) {
  conversion::RecordBuilder builder(state, inst, record);
  conversion::applyRule(builder, inst->opcode, second);
}

}  // namespace vorna

// The order of steps of the instruction encoder, its dispatch table and the formats it
// encodes itself (labels, the second instruction of a pair, records that write nothing).
#include "encoder/InstructionEncoder.h"

#include <array>

#include "encoder/BitwiseFormat.h"
#include "encoder/BlendFormats.h"
#include "encoder/BranchTargets.h"
#include "encoder/FlowControlFormats.h"
#include "encoder/IntegerFormats.h"
#include "encoder/MemoryAccessFormat.h"
#include "encoder/PackFormats.h"
#include "encoder/PairedFormat.h"
#include "encoder/PseudoOpcodes.h"
#include "encoder/ScalarFormats.h"
#include "encoder/MiscGroupFormats.h"
#include "encoder/TestFormats.h"
#include "encoder/TextureSampleFormat.h"
#include "encoder/VectorFormats.h"
#include "support/FatalError.h"
#include "support/OutputStream.h"

namespace vorna {

namespace {

int encodeNothing(const EncodeCall&) { return 0; }

int reportUnencodableOpcode(const EncodeCall& call) {
  reportEncoderError(call.ctx);
  return 2;
}

int encodeLabelPlacement(const EncodeCall& call) {
  return placeLabel(call.target, call.ctx, call.inst.operands[0].number, call.baseIndex,
                    call.codeBase, call.out);
}

// The second instruction of a pair is written with its first one; alone it is a fault.
int encodePairSecond(const EncodeCall& call) {
  const AsmInstruction* primary = call.inst.pairPrimary;
  if (!primary || (primary->control & CONTROL_PAIRED) == 0) reportEncoderError(call.ctx);
  return 0;
}

// A format whose work item has not built it yet: a record that needs it cannot be encoded.
[[noreturn]] int encodePlaceholder(const EncodeCall&) { raiseFatalError(FATAL_INTERNAL_ERROR); }

#define PLACEHOLDER nullptr

struct FormatInfo {
  const char* name;
  FormatEncoder routine;
  const char* owner;
  const char* reachedBy;
};

constexpr FormatInfo FORMATS[] = {
#define ENCODER_FORMAT(name, routineName, routine, owner, reachedBy) \
  {routineName, routine, owner, reachedBy},
#include "encoder/EncoderFormats.def"
};
#undef PLACEHOLDER

constexpr std::uint32_t DISPATCH_SIZE = ASM_OPCODE_LAST + 1;

constexpr std::array<EncoderFormat, DISPATCH_SIZE> DISPATCH = [] {
  std::array<EncoderFormat, DISPATCH_SIZE> table{};
  table.fill(EncoderFormat::UNENCODABLE);
  std::uint32_t previousLast = 0;
  bool first = true;
  auto add = [&](std::uint32_t low, std::uint32_t high, EncoderFormat format) {
    // Rows in opcode order, without overlap; anything else stops the build here.
    if (high < low || high >= DISPATCH_SIZE || (!first && low <= previousLast))
      throw "bad dispatch row";
    for (std::uint32_t op = low; op <= high; ++op) table[op] = format;
    previousLast = high;
    first = false;
  };
#define ENCODER_OPCODES(low, high, format) add(low, high, EncoderFormat::format);
#include "encoder/EncoderDispatch.def"
  return table;
}();

const FormatInfo& getFormatInfo(EncoderFormat format) {
  return FORMATS[static_cast<std::uint32_t>(format)];
}

bool isTestPseudoOpcode(std::uint32_t opcode) {
  return (opcode >= 170 && opcode <= 175) || opcode == 184 || opcode == 185;
}

// Opcodes whose paired records the paired-form encoder writes as one instruction.
bool isPairableOpcode(std::uint32_t opcode) {
  return opcode == 0 || (opcode >= 4 && opcode <= 7) || opcode == 165 || opcode == 166 ||
         opcode == 207 || (opcode >= 261 && opcode <= 268) || (opcode >= 271 && opcode <= 274);
}

}  // namespace

EncoderFormat getDispatchFormat(std::uint32_t opcode) {
  return opcode < DISPATCH_SIZE ? DISPATCH[opcode] : EncoderFormat::UNENCODABLE;
}

const char* getEncoderFormatName(EncoderFormat format) { return getFormatInfo(format).name; }
const char* getEncoderFormatOwner(EncoderFormat format) { return getFormatInfo(format).owner; }
bool isEncoderFormatBuilt(EncoderFormat format) { return getFormatInfo(format).routine != nullptr; }

EncoderFormat selectEncoderFormat(const EncoderCore& target, const AsmInstruction& inst,
                                  AsmInstruction& work, EncoderContext& ctx) {
  work = inst;
  if (isTestPseudoOpcode(work.opcode)) expandTestPseudoOpcode(work);
  if (work.opcode == 242) return EncoderFormat::OPCODE_242;
  if (work.opcode == 276 || work.opcode == 277) return EncoderFormat::VECTOR_MOVE;
  if ((work.control & CONTROL_TEST) != 0) return EncoderFormat::TEST_INSTRUCTION;
  if (target.hasVectorForms() && (work.control & CONTROL_PAIRED) != 0 &&
      isPairableOpcode(work.opcode))
    return EncoderFormat::PAIRED_INSTRUCTION;
  if ((work.modifiers & MODIFIER_SKIP) != 0) return EncoderFormat::NOTHING;
  expandScalarPseudoOpcode(target, work, ctx);
  return getDispatchFormat(work.opcode);
}

int encodeInstruction(const EncoderCore& target, const AsmInstruction& inst,
                      const std::uint32_t* codeBase, std::uint32_t* out, std::uint32_t baseIndex,
                      EncoderContext& ctx) {
  AsmInstruction work;
  EncoderFormat format = selectEncoderFormat(target, inst, work, ctx);
  FormatEncoder routine = getFormatInfo(format).routine;
  EncodeCall call{target, work, codeBase, out, baseIndex, ctx};
  return routine ? routine(call) : encodePlaceholder(call);
}

void printEncoderPlaceholders(OutputStream& os) {
  constexpr std::uint32_t FORMAT_COUNT = sizeof(FORMATS) / sizeof(FORMATS[0]);
  for (std::uint32_t i = 0; i < FORMAT_COUNT; ++i) {
    const FormatInfo& info = FORMATS[i];
    if (info.routine) continue;
    os << info.name << ' ' << info.owner << ':';
    // Runs of consecutive opcodes as "first-last".
    bool firstRun = true;
    for (std::uint32_t op = 0; op < DISPATCH_SIZE; ++op) {
      if (static_cast<std::uint32_t>(DISPATCH[op]) != i) continue;
      std::uint32_t last = op;
      while (last + 1 < DISPATCH_SIZE && static_cast<std::uint32_t>(DISPATCH[last + 1]) == i)
        ++last;
      os << (firstRun ? " opcodes " : ", ") << op;
      if (last != op) os << '-' << last;
      firstRun = false;
      op = last;
    }
    if (info.reachedBy[0] != '\0') os << (firstRun ? " " : "; also ") << info.reachedBy;
    os << '\n';
  }
}

}  // namespace vorna

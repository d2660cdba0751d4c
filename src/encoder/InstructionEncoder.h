// The instruction encoder's entry: one AsmInstruction in, the two words of one instruction
// of the core out, through the pseudo-opcode rewrites and the dispatch table.
#pragma once

#include <cstdint>

#include "encoder/AsmInstruction.h"
#include "encoder/EncoderContext.h"
#include "encoder/EncoderCore.h"

namespace vorna {

class OutputStream;

enum class EncoderFormat : std::uint8_t {
#define ENCODER_FORMAT(name, routineName, routine, owner, reachedBy) name,
#include "encoder/EncoderFormats.def"
};

// What a format encoder gets: the record after rewriting and where its words go.
struct EncodeCall {
  const EncoderCore& target;
  const AsmInstruction& inst;
  const std::uint32_t* codeBase;  // the first word of the code buffer
  std::uint32_t* out;             // the low word, then the high word
  std::uint32_t baseIndex;        // added to absolute branch targets
  EncoderContext& ctx;
};

// Returns the number of words written: 2, 0 for records that write nothing, -1 when the
// pending-branch list cannot be resized.
using FormatEncoder = int (*)(const EncodeCall& call);

// Encodes `inst` into out[0] (low word) and out[1] (high word). `inst` is never changed.
int encodeInstruction(const EncoderCore& target, const AsmInstruction& inst,
                      const std::uint32_t* codeBase, std::uint32_t* out, std::uint32_t baseIndex,
                      EncoderContext& ctx);

// The format that encodes `inst`, with the rewritten record in `work`. Rewrites that cannot
// take their input report it.
EncoderFormat selectEncoderFormat(const EncoderCore& target, const AsmInstruction& inst,
                                  AsmInstruction& work, EncoderContext& ctx);

// The dispatch table's format of an opcode after rewriting (UNENCODABLE above 368).
EncoderFormat getDispatchFormat(std::uint32_t opcode);
const char* getEncoderFormatName(EncoderFormat format);
// The work item that owns a format.
const char* getEncoderFormatOwner(EncoderFormat format);
bool isEncoderFormatBuilt(EncoderFormat format);
// One line per unbuilt format: its routine, its owner, the opcodes it takes.
void printEncoderPlaceholders(OutputStream& os);

}  // namespace vorna

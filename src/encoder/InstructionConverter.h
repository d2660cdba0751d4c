// The conversion of machine instructions into encoder records and their encoding: the
// common part every instruction takes, the generic rule of the opcode descriptor, and the
// records emission builds itself (block-ending branches, labels, the fixed filler word).
#pragma once

#include <cstdint>

#include "encoder/AsmInstruction.h"
#include "encoder/EncoderContext.h"
#include "encoder/EncoderCore.h"
#include "machine/HwOpcode.h"

namespace vorna {

struct BackendState;
struct CoreRevisionDescriptor;
struct HwInstruction;

// The encoder's view of a core revision of the machine layer.
EncoderCore makeEncoderCore(const CoreRevisionDescriptor& revision);

// Publishes the encoder context that conversions of `state` encode through (null to
// withdraw it); emission owns the context.
void setConversionContext(BackendState* state, EncoderContext* ctx);
EncoderContext* getConversionContext(const BackendState* state);

// The predicate code of `control` for predicate register `predicate` (-1 none, -2 the
// per-channel form).
std::uint32_t encodePredicateCode(BackendState* state, std::int32_t predicate, bool negated,
                                  bool perChannel);

void convertSourceOperand(BackendState* state, const HwInstruction* inst, std::uint32_t index,
                          AsmOperand& operand);
void convertDestinationOperand(BackendState* state, const HwInstruction* inst,
                               std::uint32_t index, AsmOperand& operand);
// The four-bit mask of a vector destination by its data format.
std::uint32_t destinationWriteMask(BackendState* state, const HwInstruction* inst,
                                   std::uint32_t index);

// One bit per destination (at most four) whose channel mask is not empty.
std::uint32_t destinationPresenceMask(const HwInstruction* inst);

// Builds the encoder record of `inst` (and the second record of a pair, which `record`
// points to when it is used). Inconsistent instructions leave through the back end's
// error exit.
void convertInstruction(BackendState* state, const HwInstruction* inst, AsmInstruction& record,
                        AsmInstruction& second);

// Converts and encodes one instruction of a block at `out`; the words written, or -1 when
// the pending-branch list cannot grow.
int convertAndEncodeInstruction(BackendState* state, const HwInstruction* inst,
                                std::uint32_t* out, const std::uint32_t* codeBase);

// Kinds of the block-ending control transfers emission encodes.
enum ControlTransferKind : std::uint32_t {
  TRANSFER_JUMP = HwOpcode::BRANCH,
  TRANSFER_LONG_JUMP = HwOpcode::CALL,
  TRANSFER_LABEL = HwOpcode::LABEL_PLACEMENT,
  TRANSFER_RETURN = HwOpcode::RETURN,
};

// Encodes a block-ending transfer of `kind` to label `target` under predicate register
// `predicate` (-1 none).
int encodeConvertedInstruction(BackendState* state, EncoderContext& ctx, std::uint32_t kind,
                               std::uint32_t target, std::int32_t predicate,
                               bool predicateNegated, std::uint32_t* out,
                               const std::uint32_t* codeBase, bool syncFlag,
                               bool syncAlternate, std::uint32_t variant);

// Places `label` at `out`: 0, or -1 when the pending-branch list cannot be resized.
int encodeOpcode168(EncoderContext& ctx, const EncoderCore& core, std::uint32_t label,
                    std::uint32_t* out, const std::uint32_t* codeBase);

// The filler instruction (low word 0, high word 0xF8000140) written without the encoder.
void writeFixedInstruction(std::uint32_t* out);

}  // namespace vorna

// The source rewrite passes of the vector instructions.
#include "vector/passes/SourceRewrites.h"

#include "machine/BackendState.h"
#include "machine/BlockWalkers.h"
#include "machine/ChannelUsage.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/OperandEditing.h"
#include "vector/model/VectorModel.h"

namespace vorna {

namespace {

constexpr std::uint32_t TAKES_VECTOR_SOURCES = 1u << 22;

// A source whose head no channel reads becomes zeros, so that the register it named is
// no longer kept alive by it.
void clearUnreadSourcesInBlock(BackendState* state, HwBlock* block, void*) {
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = inst->blockNext) {
    if (!(getOpcodeDescriptor(state, inst->opcode).flags0 & TAKES_VECTOR_SOURCES)) continue;
    const std::uint32_t count = getVectorSourceCount(state, inst);
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t head = VECTOR_SOURCE_ARGUMENTS * k;
      if (inst->sources[head].registerType == REG_IMMEDIATE_VECTOR) continue;
      if (getSourceReadMask(state, inst, head) != 0) continue;
      std::uint32_t* p = vectorParams(state, inst);
      const std::uint32_t format = p[VP_FORMAT + k];
      if (format > 1) raiseVectorInternalError(state);
      resetSourceArgument(state, inst, head);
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

}  // namespace

std::uint32_t clearUnreadSources(BackendState* state) {
  forEachBlock(state, nullptr, clearUnreadSourcesInBlock, 1, nullptr);
  return 0;
}

}  // namespace vorna

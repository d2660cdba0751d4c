// Lowering of generic memory accesses (opcode 33) into the sized memory instructions,
// folding constant parts of the address into immediates, shared base-plus-offset values
// of the secondary-update program and the instructions that produce the index.
#pragma once

#include <cstdint>

#include "machine/HwArgument.h"

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;

// What the register allocator's layer and the encoder answer. A null entry answers
// conservatively: no secondary register room, no constant binding.
struct MemoryLoweringServices {
  std::uint32_t (*hasSecondaryRegisterRoom)(BackendState* state, std::uint32_t registerIndex, std::uint32_t count,
                                            std::uint32_t noUpdate);
  std::uint32_t (*constantRegister)(BackendState* state, std::uint32_t value, std::uint32_t* type,
                                    std::uint32_t* number);
  // Binds the temporary as a secondary register and marks it live at the secondary
  // program's end.
  void (*bindSecondaryTemporary)(BackendState* state, std::uint32_t temporary);
};

// One base-cache record: base + offset computed once by `computation`.
struct OffsetCacheRecord {
  HwArgument base;
  std::uint32_t offset;
  HwInstruction* computation;
};

inline constexpr std::uint32_t ENCODED_OFFSET_FLAG = 0x10000;

void lowerMemoryAccessOffsets(BackendState* state, const MemoryLoweringServices* services);
HwInstruction* rewriteAsSizedMemoryAccess(BackendState* state, std::uint32_t elementSize, HwBlock* block,
                                          HwInstruction* access, const HwArgument* offset);
int compareOffsetKeys(const OffsetCacheRecord* a, const OffsetCacheRecord* b);
std::uint32_t isWideOffsetAccess(BackendState* state, const HwInstruction* inst);
void chainLargeReadOffsets(BackendState* state, HwBlock* block);

}  // namespace vorna

// 32-bit integer operations (add, multiply, multiply-add) emitted before an instruction:
// native opcode-140 instructions on cores that have them, else 16-bit steps.
#pragma once

#include <cstdint>

#include "machine/HwArgument.h"

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;

// The register allocator's multiplies and memory operand accesses. A missing multiply
// stops the back end when a software multiply is needed.
struct IntegerExpansionServices {
  HwInstruction* (*multiply)(BackendState* state, HwBlock* block, HwInstruction* before, const HwArgument* low,
                             const HwArgument* high, std::uint32_t predicate, bool negate, const HwArgument* a,
                             const HwArgument* b, bool isSigned);
  HwInstruction* (*mixedSignMultiply)(BackendState* state, HwBlock* block, HwInstruction* before,
                                      const HwArgument* low, const HwArgument* high, std::uint32_t predicate,
                                      bool negate, const HwArgument* a, const HwArgument* b, bool isSigned);
  // Loads the memory operand into a new temporary placed in `out`.
  void (*loadMemoryOperand)(BackendState* state, HwBlock* block, HwInstruction* before, const HwArgument* memory,
                            HwArgument* out);
  void (*storeMemoryOperand)(BackendState* state, HwBlock* block, HwInstruction* before, const HwArgument* memory,
                             const HwArgument* value);
};

inline constexpr std::uint32_t NO_PREDICATE_NUMBER = 0xFFFFFFFFu;

struct IntegerOperand {
  HwArgument argument;
  bool negate;
};

// A null destination means none. Returns the last instruction inserted (null when none).
HwInstruction* expandIntegerOperation(BackendState* state, const IntegerExpansionServices* services,
                                      HwBlock* block, HwInstruction* place, std::uint32_t code,
                                      const HwArgument* destination, const HwArgument* highDestination,
                                      std::uint32_t predicate, bool predicateNegated, IntegerOperand a,
                                      IntegerOperand b, bool wordSelect, IntegerOperand c, bool isSigned);
HwInstruction* expandIntegerAdd(BackendState* state, HwBlock* block, HwInstruction* place,
                                const HwArgument* destination, const HwArgument* highDestination,
                                std::uint32_t predicate, bool predicateNegated, IntegerOperand a, IntegerOperand b,
                                bool isSigned);
HwInstruction* expandIntegerMultiplyAdd(BackendState* state, const IntegerExpansionServices* services,
                                        HwBlock* block, HwInstruction* place, const HwArgument* destination,
                                        const HwArgument* highDestination, std::uint32_t predicate,
                                        bool predicateNegated, IntegerOperand a, IntegerOperand b,
                                        IntegerOperand c, bool isSigned);
// The negated operand in a new temporary.
HwInstruction* negateInteger(BackendState* state, HwBlock* block, HwInstruction* place, const HwArgument* operand,
                             HwArgument* out);

}  // namespace vorna

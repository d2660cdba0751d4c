// The chain rewrites of a result and its only reader: an instruction X whose result a
// multiply-add Y adds (Y's source 2) is fused with Y into one dual instruction, or X's work
// and Y's product go into one dual instruction whose two internal-register results a
// finishing instruction adds.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwInstruction;
struct PairingContext;

// The plain masks of the pair's match record against the group's last dual (all zero for
// no group), and the bit of the source of Y that reads X's result.
struct ChainReads {
  std::uint32_t firstResult1;
  std::uint32_t firstResult2;
  std::uint32_t secondResult1;
  std::uint32_t secondResult2;
  std::uint32_t readerBit;
};

// Without a dual: whether the rewrite applies. With an empty dual from
// createDualInstruction: fills its sources, parameter words and destination 0 (the rewrite
// must have been accepted already). `negateFinish`, for the rewrites that need a finishing
// instruction, asks for a negated first operand of the finishing dual's unit 3: the first
// two deferring rewrites set it, deferDualSumFlagged inverts the caller's value.
using ChainRewrite = bool (*)(BackendState* state, const PairingContext* context, HwInstruction* x,
                              HwInstruction* y, const ChainReads& reads, HwInstruction* dual,
                              std::uint32_t* negateFinish);

struct ChainRewriteHandler {
  const char* name;
  ChainRewrite rewrite;
  std::uint32_t needsFinishing;
};

inline constexpr std::uint32_t CHAIN_REWRITE_COUNT = 6;
// In the order they are tried.
extern const ChainRewriteHandler CHAIN_REWRITE_HANDLERS[CHAIN_REWRITE_COUNT];

bool fuseSharedFactorProducts(BackendState* state, const PairingContext* context, HwInstruction* x, HwInstruction* y,
                              const ChainReads& reads, HwInstruction* dual, std::uint32_t* negateFinish);
bool fuseSquareProducts(BackendState* state, const PairingContext* context, HwInstruction* x, HwInstruction* y,
                        const ChainReads& reads, HwInstruction* dual, std::uint32_t* negateFinish);
bool fuseInternalRegisterProducts(BackendState* state, const PairingContext* context, HwInstruction* x,
                                  HwInstruction* y, const ChainReads& reads, HwInstruction* dual,
                                  std::uint32_t* negateFinish);
bool deferMultiplyAddSum(BackendState* state, const PairingContext* context, HwInstruction* x, HwInstruction* y,
                         const ChainReads& reads, HwInstruction* dual, std::uint32_t* negateFinish);
bool deferDualSum(BackendState* state, const PairingContext* context, HwInstruction* x, HwInstruction* y,
                  const ChainReads& reads, HwInstruction* dual, std::uint32_t* negateFinish);
bool deferDualSumFlagged(BackendState* state, const PairingContext* context, HwInstruction* x, HwInstruction* y,
                         const ChainReads& reads, HwInstruction* dual, std::uint32_t* negateFinish);

}  // namespace vorna

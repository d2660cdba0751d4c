// Merging a fixed-point vector instruction into the one instruction that reads its result
// as a source: the catalogue of pairs one richer instruction can compute.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwInstruction;

// `user` is the sole user of `inst`'s result; `sources` is the set (bit i for source i) of
// the user's sources reading it, `kept` the set of its destinations keeping it as their old
// value. 1 when the pair was rewritten: with `replacePartner` left set, `inst` now does the
// work of both and takes the user's place; with it cleared both stay, rewritten.
std::uint32_t mergeDefinitionIntoUser(BackendState* state, HwInstruction* inst, HwInstruction* user,
                                      std::uint32_t sources, std::uint32_t kept, std::uint32_t* replacePartner,
                                      std::uint32_t* needsCopyPropagation);

// An unpacking conversion (86 or 84) read by the packing conversion back (71 or 75): the
// first becomes the same-format pack (63 or 74) that writes the second's channels.
void foldConversionPair(BackendState* state, HwInstruction* inst, HwInstruction* user, std::uint32_t sources);

// Every reader of `inst`'s result, each a conversion to a half pair (76) or to 32 bits (84)
// whose read sources all name the result, reads `replacement` and expands it from 0..1 to
// -1..1 itself (77 or 85). In test mode nothing changes and 1 tells that every reader can;
// in apply mode a reader that cannot is an internal error.
std::uint32_t rewriteAllUsesAsSignedExpansion(BackendState* state, HwInstruction* inst, const HwArgument* replacement,
                                              std::uint32_t test);

}  // namespace vorna

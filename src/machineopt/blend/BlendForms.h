// Recognisers of the blend parameter forms the allocator treats specially, and the source
// exchange of three-source blends.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwInstruction;

// Blend factor selectors (words 0 and 1 of a two-source blend) and operations.
inline constexpr std::uint32_t BLEND_ZERO = 0;
inline constexpr std::uint32_t BLEND_SOURCE0 = 5;
inline constexpr std::uint32_t BLEND_SOURCE1 = 6;
inline constexpr std::uint32_t BLEND_SOURCE0_ALPHA = 8;
inline constexpr std::uint32_t BLEND_SOURCE1_ALPHA = 9;
inline constexpr std::uint32_t BLEND_ADD = 18;
inline constexpr std::uint32_t BLEND_SUBTRACT = 19;
inline constexpr std::uint32_t BLEND_MINIMUM = 22;
inline constexpr std::uint32_t BLEND_MAXIMUM = 23;
// Three-source blend selectors: 4 + k names the channels of source k, 7 + k its channel 3;
// and the form markers of word 6.
inline constexpr std::uint32_t SELECT_SOURCE_0 = 4;
inline constexpr std::uint32_t SELECT_SOURCE_2 = 6;
inline constexpr std::uint32_t SELECT_SOURCE_0_ALPHA = 7;
inline constexpr std::uint32_t SELECT_SOURCE_2_ALPHA = 9;
inline constexpr std::uint32_t FORM_PRODUCT_SUM = 222;
inline constexpr std::uint32_t FORM_CHANNEL_3 = 224;
// The immediate whose every 8-bit channel is 1.0.
inline constexpr std::uint32_t ALL_ONES = 0xFFFFFFFFu;

// Opcode 119 or 224 whose parameter words make the result a copy of source 0.
bool isOpcode119CopyForm(const HwInstruction* inst);

// Opcode 119 in a product form: selector 6 (source 0 times source 1, value 0) always,
// selector 9 (source 0 times channel 3 of source 1, value 1) only when `valueOut` is given.
bool matchOpcode119ConstantForm(const HwInstruction* inst, std::uint32_t* valueOut);

// Opcode 120 or 225, unpredicated: channels 0-2 copy source 0, channel 3 copies source 1.
bool isTwoGroupCopyForm(BackendState* state, const HwInstruction* inst);
// Opcode 70 or 71 writing zero (hardware constant 48 in both sources) into exactly
// channels 0-2, not counting the channels `other` writes.
bool isZeroColourPack(const HwInstruction* inst, const HwInstruction* other);
// An immediate whose four bytes are equal.
bool isByteReplicatedImmediate(const HwArgument* argument);
// Opcode 119 writing only channel 3 as source 0 times source 1, one of them a plain
// register.
bool isChannel3ProductOfRegister(BackendState* state, const HwInstruction* inst);
// A 63 or 74 writing one channel, any 187, or a 171 writing one channel.
bool isSingleChannelSelect(const HwInstruction* inst);
// An unpredicated 119 in sum form with `operation` on both groups and a format-2
// destination, one of whose sources is the immediate 0 (wantOnes 0) or all ones (1); the
// index of the other source is stored.
bool matchSumWithConstant(BackendState* state, const HwInstruction* inst, std::uint32_t operation,
                          std::uint32_t wantOnes, std::uint32_t* otherOut);
// The operand holding 1.0 in the source format of the conversion opcode.
void oneConstantForConversion(BackendState* state, const HwInstruction* inst, HwArgument* out);
// A factor selector under exchanged sources.
std::uint32_t swapBlendSelector(BackendState* state, std::uint32_t selector);
// The channel-3 code of a factor selector: 0 stays, 5 and 8 give 8, 6 and 9 give 9.
std::uint32_t channel3BlendSelector(BackendState* state, std::uint32_t selector);

// Whether a three-source blend (parameter class 5) can exchange its first source with
// another one. On success the kind (1 or 2) and the two exchanged source positions are
// stored. A blend that reads channel 3 of source 0 as its factor can only when that channel
// can be hoisted into secondary registers (`hoistConstantChannel3`), whose room the answer
// yes takes.
bool matchThreeSourceExchange(BackendState* state, HwInstruction* inst, std::uint32_t* kindOut,
                              std::uint32_t* pairOut);
// Performs the exchange a match reported, hoisting channel 3 of source 0 first where the
// blend reads it.
void applyThreeSourceExchange(BackendState* state, HwInstruction* inst, std::uint32_t kind);

// The pair merger's builders. `order` picks the instruction that becomes the merged one:
// 1 the product or sum (`first`), 0 the channel-3 value (`second`); it takes the other's
// destination and live mask and writes every channel.
// `first` is a product (selector 6 or 9) and `channel3` the operand whose channel 3 the
// result takes: opcode 122.
void buildThreeSourceProduct(BackendState* state, HwInstruction* first, HwInstruction* second, std::uint32_t order,
                             std::uint32_t selector, const HwArgument* channel3);
// 1 when the pair of a product of channels 0-2 and a channel-3 value was merged.
std::uint32_t mergeProductWithChannel3Value(BackendState* state, HwInstruction* first, HwInstruction* second,
                                            std::uint32_t order);
// 1 when the pair of an addition on channels 0-2 and a channel-3 value became opcode 121.
std::uint32_t mergeSumWithChannel3Value(BackendState* state, HwInstruction* first, HwInstruction* second,
                                        std::uint32_t order);
// Replaces program-constant source i by secondary registers holding its channel 3,
// computed in the secondary update program; 1 when it can be (test) or has been done.
std::uint32_t hoistConstantChannel3(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t mask,
                                    std::uint32_t testOnly);

}  // namespace vorna

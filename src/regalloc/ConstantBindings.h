// Constant bindings: temporaries tied to secondary registers, the channel records that say
// where each loaded channel comes from, and the lookups that find or make literals.
#pragma once

#include <cstdint>

#include "codegen/RegisterArray.h"
#include "machine/SecondaryRegisterFile.h"

namespace vorna {

struct ConstantChannel;

struct ConstantRangePending;
struct HwInstruction;

// A run of consecutive secondary registers that an indexed access can address.
struct ConstantRange {
  ConstantRange* previous;
  ConstantRange* next;
  std::uint32_t words[2];
  std::uint32_t reservedRegisters;  // taken back when the range is placed
  std::uint32_t channelFormat;
  std::int32_t indexableArrayIndex;
  std::uint32_t word;
  ConstantBinding* firstBinding;  // the range's bindings, in creation order
  ConstantBinding* lastBinding;
  // Values that depend on where the range is placed, resolved by placement.
  ConstantRangePending* pendingHead;
};

// A value that depends on the range's first register r: scale x (r x 4 / divisor +
// offset). A channel becomes that literal; an index computation a move of it.
struct ConstantRangePending {
  ConstantRangePending* next;
  ConstantChannel* channel;  // a placeholder channel, or null
  HwInstruction* computation;  // an index computation, or null
  std::uint32_t scale;
  std::uint32_t divisor;
  std::uint32_t offset;
};

// Records a value that placement resolves once the range's first register is known.
void addConstantRangePending(BackendState* state, ConstantRange* range, ConstantChannel* channel,
                             HwInstruction* computation, std::uint32_t scale, std::uint32_t divisor,
                             std::uint32_t offset);

enum ChannelFormat : std::uint32_t {
  CHANNEL_LITERAL = 6,
  CHANNEL_BUFFER_BASE = 7,
  CHANNEL_SPECIAL = 8,
  CHANNEL_UNSET = 9,
  CHANNEL_PLACEHOLDER = 11,
};

struct ConstantChannel {
  ConstantChannel* previous;
  ConstantChannel* next;
  std::int32_t element;  // buffer position, the literal itself, or -1
  std::uint32_t format;
  std::uint32_t buffer;  // register bank of the buffer, -1 for literals and placeholders
  ConstantBinding* binding;
};

ConstantBinding* createConstantBinding(BackendState* state, std::int32_t format, std::uint32_t isVector,
                                       std::uint32_t alignment, std::uint32_t size, std::uint32_t temporary,
                                       std::uint32_t channelMask, std::uint32_t kind, std::uint32_t inRange);
// Makes `argument` a new temporary of the format and binds it as a computed value.
ConstantBinding* createValueBinding(BackendState* state, std::int32_t format, std::uint32_t isVector,
                                    std::uint32_t size, HwArgument* argument);
std::uint32_t getValueRegisterCount(BackendState* state, std::uint32_t isVector, std::uint32_t format);
// A loaded binding with one channel record per bit of `usedChannels`; temporary -1 makes one.
ConstantBinding* createChannelBinding(BackendState* state, std::int32_t element, std::uint32_t channelFormat,
                                      std::uint32_t buffer, std::uint32_t isVector, std::uint32_t alignment,
                                      std::uint32_t usedChannels, std::uint32_t channelMask,
                                      std::int32_t temporary, ConstantRange* range, ConstantChannel** lastChannel,
                                      std::uint32_t* outTemporary);
// Frees the secondary register file with everything it holds: channels, bindings, constant
// ranges, range candidates, the free and extra runs and the live-out sets. The bindings'
// register arrays stay on the secondary program's list, whose release deletes them. Calling
// it again does nothing.
void releaseConstantBankLists(BackendState* state);
void pruneConstantBinding(BackendState* state, ConstantBinding* binding);
void getConstantBindingRegister(BackendState* state, const ConstantChannel* channel, std::uint32_t* registerType,
                                std::uint32_t* number);
void setChannelLiteral(BackendState* state, ConstantChannel* channel, std::uint32_t value);
std::uint32_t createPlaceholderChannel(BackendState* state, ConstantChannel** channel);
void createUnsetChannel(BackendState* state, ConstantChannel** channel);
std::uint32_t findOrCreateLiteralChannel(BackendState* state, const std::uint32_t* value, ConstantChannel** channel);
std::uint32_t findOrCreateLiteralRun(BackendState* state, const std::uint32_t* values, std::uint32_t count,
                                     ConstantChannel** firstChannel, std::uint32_t groupAlignment);
std::uint32_t getConstantRegisterOfKey(BackendState* state, std::uint32_t value, std::uint32_t* registerType,
                                       std::uint32_t* number);
std::uint32_t getConstantRegisterOfHardwareConstant(BackendState* state, std::uint32_t bankIndex,
                                                    std::uint32_t negate, std::uint32_t* registerType,
                                                    std::uint32_t* number);

// 1 when every channel of the mask of a format-2 loaded temporary reads `value` from the
// known constant buffer.
std::uint32_t isKnownBufferValueSource(BackendState* state, const HwArgument* argument, std::uint32_t mask,
                                       float value);
// 1 for a temporary bound to a loaded or range binding, or an element of a constant
// range's indexable array (kinds 5 and 6).
std::uint32_t isSecondaryConstantOperand(BackendState* state, const HwArgument* argument);

}  // namespace vorna

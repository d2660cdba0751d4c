// What the chain and operand layers need of register allocation, which lives above this
// layer: the constant bank (a binding's facts, its removal, new value bindings, literal
// lookups) and the register type a grouped operand stands for. Allocation installs the
// table in the state.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct ConstantBinding;
struct HwArgument;
struct HwInstruction;
struct TemporaryMap;

struct ConstantBindingFacts {
  std::uint32_t kind;           // 1 value binding, 2 constant-buffer element, 3 reserved
  std::uint32_t followingWord;  // 0 for a plain value binding
  std::uint32_t size;           // secondary registers taken
  std::uint32_t channelMask;    // of its one-member register group
};

struct AllocatorServices {
  void (*describe)(const ConstantBinding* binding, ConstantBindingFacts* facts);
  void (*remove)(BackendState* state, ConstantBinding* binding);
  // A value binding of the temporary (format -1 when not given).
  void (*createValueBinding)(BackendState* state, std::int32_t format, std::uint32_t isVector, std::uint32_t size,
                             std::uint32_t temporary, std::uint32_t channelMask);
  // 1 when a binding holds the value; with outputs given, the register that holds it.
  std::uint32_t (*registerOfKey)(BackendState* state, std::uint32_t value, std::uint32_t* registerType,
                                 std::uint32_t* number);
  std::uint32_t (*effectiveRegisterType)(BackendState* state, const HwInstruction* inst, std::uint32_t type,
                                         std::uint32_t number);
  // 1 when `count` more secondary registers (the first at `index`) fit; a dry run only asks.
  std::uint32_t (*hasSecondaryRegisterRoom)(BackendState* state, std::uint32_t index, std::uint32_t count,
                                            std::uint32_t dryRun);
  // 1 and the bits when the known constant-buffer image holds them: `size` bytes at a byte
  // offset, or one word by element and component.
  std::uint32_t (*readKnownBufferBits)(BackendState* state, std::uint32_t byteOffset, std::uint32_t size,
                                       std::uint32_t buffer, std::uint32_t* value);
  // Re-examines which channels of a binding's register the secondary update program reads.
  void (*prune)(BackendState* state, ConstantBinding* binding);
  std::uint32_t (*readKnownWord)(BackendState* state, std::uint32_t elementIndex, std::uint32_t component,
                                 std::uint32_t buffer, std::uint32_t* value);
  // Indexed register arrays: 1 and the first register when the register group of the
  // array (an index into the state's table) is placed already.
  std::uint32_t (*arrayFirstRegister)(BackendState* state, std::uint32_t array, std::uint32_t* first) = nullptr;
  // The array's register group must start at an even register.
  void (*alignArrayEven)(BackendState* state, std::uint32_t array) = nullptr;
  // The temporaries of consecutive operands become one register group (alignment: 0 none,
  // 1 even, 2 odd).
  void (*groupOperandRegisters)(BackendState* state, const HwArgument* arguments, std::uint32_t count,
                                std::uint32_t alignment) = nullptr;
  // The constant bindings of temporaries follow the conversion to 32-bit registers.
  void (*convertBindingsToRegisterWidth)(BackendState* state, TemporaryMap* map) = nullptr;
  // 1 when the argument is a format-2 temporary loaded from the known constant buffer and
  // every channel of the mask holds `value`.
  std::uint32_t (*knownBufferValue)(BackendState* state, const HwArgument* argument, std::uint32_t mask,
                                    float value) = nullptr;
  // The channels of the register that the secondary update program delivers to the main
  // program become `mask` (the record the bindings' pruning, conversion and placement read).
  void (*setUpdateProgramLiveOut)(BackendState* state, std::uint32_t registerType, std::uint32_t number,
                                  std::uint32_t mask) = nullptr;
  // The channels that record holds for the register.
  std::uint32_t (*updateProgramLiveOut)(BackendState* state, std::uint32_t registerType,
                                        std::uint32_t number) = nullptr;
  // 1 when the operand is bound to a secondary-attribute register: a temporary of a loaded
  // or range binding, or an element of a constant range's indexable array.
  std::uint32_t (*isSecondaryBoundOperand)(BackendState* state, const HwArgument* argument) = nullptr;
};

// The installed services, or null; with `required`, a state without them is an internal
// error (it cannot have made the bindings or groups being asked about).
const AllocatorServices* getAllocatorServices(BackendState* state, bool required);

}  // namespace vorna

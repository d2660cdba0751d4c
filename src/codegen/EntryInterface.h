// The records the entry-interface binding fills for the back end: the register arrays of
// the program's inputs and outputs, the output register table, and the description of a
// register array that the register-array service makes.
#pragma once

#include <cstdint>

namespace vorna {

struct ImplicitRegisterGroup;
using RegisterArray = ImplicitRegisterGroup;

inline constexpr std::uint32_t ENTRY_INPUT_ARRAY_LIMIT = 18;
inline constexpr std::uint32_t VERTEX_OUTPUT_SLOT_COUNT = 23;
// Every output slot holds at most four registers.
inline constexpr std::uint32_t OUTPUT_REGISTER_TABLE_SIZE = 4 * VERTEX_OUTPUT_SLOT_COUNT;
inline constexpr std::int32_t UNSET_OUTPUT_REGISTER = -1;

// Bits of the back end's first flag word that the translation raises.
inline constexpr std::uint32_t STATE_DEPTH_OUTPUT = 1u << 11;
inline constexpr std::uint32_t STATE_DISCARD_PREDICATE_INIT = 1u << 13;
inline constexpr std::uint32_t STATE_PROGRAM_DISCARDS = 1u << 14;

// The temporary that holds the depth output.
inline constexpr std::uint32_t DEPTH_OUTPUT_TEMPORARY = 52;

struct EntryInterfaceRecord {
  std::uint32_t inputArrayCount = 0;
  RegisterArray* inputArrays[ENTRY_INPUT_ARRAY_LIMIT] = {};
  // By register offset from the outputs' base; UNSET_OUTPUT_REGISTER where unbound.
  std::int32_t outputRegisters[OUTPUT_REGISTER_TABLE_SIZE];
  // A vertex program's output base register; a fragment program's colour-output mask.
  std::uint32_t outputWord = 0;
  RegisterArray* colorArrays[2] = {};
  RegisterArray* fragColorArray = nullptr;
  RegisterArray* depthArray = nullptr;
  // The predicate that holds whether the fragment is kept, for a program that discards.
  RegisterArray* discardArray = nullptr;
  std::uint32_t colorRegisterCount = 0;

  EntryInterfaceRecord() {
    for (std::int32_t& entry : outputRegisters) entry = UNSET_OUTPUT_REGISTER;
  }
};

// What a new register array holds: the creator's arguments and the fields it sets after
// creation. The arrays the pointers name are copied.
struct RegisterArrayRequest {
  std::uint32_t listFlag = 1;  // 1 main program, 0 secondary update program
  std::uint32_t kindFlag = 0;  // 1 implicit uses, 0 implicit definitions
  std::uint32_t backingType = 0;
  std::uint32_t backingNumber = 0;
  std::uint32_t count = 0;
  std::uint32_t elementType = 0;
  const std::uint32_t* elementNumbers = nullptr;
  const std::uint32_t* elementFormats = nullptr;
  std::uint8_t floating = 0;
  std::int32_t followingWords[2] = {-1, 0};
  // One channel mask per element; null: every channel.
  const std::uint32_t* laneMasks = nullptr;
  // Words of the lane bit map (one bit per register lane); 0: no map.
  std::uint32_t laneBitWords = 0;
  std::uint8_t laneBitsSet = 0;  // the map starts with every bit set
};

}  // namespace vorna

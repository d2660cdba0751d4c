// Input slots of fragment programs (the blocks of attribute registers the hardware fills
// before the program runs) and the program's output sizes.
#pragma once

#include <cstdint>

#include "codegen/RegisterArray.h"

namespace vorna {

enum InputSlotFlag : std::uint32_t {
  SLOT_FIXED = 1u << 1,       // never trimmed
  SLOT_SAMPLE_FLAG = 1u << 2,  // a sample slot made with the caller's flag
};

struct InputSlot {
  std::int32_t source;  // -1 for an iterated attribute, else the texture
  std::uint32_t coordinate;
  std::uint32_t iterationKind;
  std::uint32_t attribute;
  std::uint32_t componentCount;
  std::uint32_t sampleControl;
  std::int32_t format;  // 0-3 for an iterated slot, -1 for a sample
  std::uint32_t attributeFlag;
  std::uint32_t registerCount;
  std::uint32_t unitCount;
  std::uint32_t registerFormat;
  std::uint32_t flags;
  RegisterArray* array;
  InputSlot* previous;
  InputSlot* next;
};

// An implicit definition array of `count` temporaries on the main program's list,
// backing register type 2; firstTemporary -1 takes a new range.
RegisterArray* createInputRegisterArray(BackendState* state, std::uint32_t count, std::uint32_t registerFormat,
                                        std::uint32_t interfaceFlag, std::int32_t firstTemporary,
                                        std::uint32_t backingNumber);
InputSlot* createIteratedInputSlot(BackendState* state, std::uint32_t iterationKind, std::uint32_t attribute,
                                   std::uint32_t format, std::uint32_t registerCount, std::int32_t firstTemporary,
                                   std::uint32_t callerFlag);
// The first temporary of the fragment program's slot for the attribute, made when new.
std::uint32_t getIteratedInputRegisters(BackendState* state, std::uint32_t iterationKind, std::uint32_t attribute,
                                        std::uint32_t format, std::uint32_t registerCount, std::uint32_t callerFlag);

// The pre-sampled slot of a texture's chunk at the given coordinates, made when new.
InputSlot* findOrCreateSampleSlot(BackendState* state, std::uint32_t texture, std::uint32_t coordinate,
                                  std::uint32_t attribute, std::uint32_t componentWord, std::uint32_t controlWord,
                                  std::uint32_t attributeFlag, std::uint32_t registerCount, std::uint32_t unitCount,
                                  std::uint32_t registerFormat, std::uint32_t sampleFlag,
                                  std::uint32_t iterationWord);
// Copies the elements of `source` into `destination` from `offset` on, with a chain entry
// for each.
void copyArrayElements(BackendState* state, RegisterArray* destination, std::uint32_t offset,
                       const RegisterArray* source);

// Pipeline entries of fragment programs: drop what the program never reads, before the
// register groups are built; give the slots their registers, after.
void trimInputSlots(BackendState* state);
void orderInputSlots(BackendState* state);

// Pipeline entry: the output-size words of the program.
void computeOutputSizes(BackendState* state);

}  // namespace vorna

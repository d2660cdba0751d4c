// Constant-buffer addressing: component addresses, buffer extents, the known-constant
// image and the order of a buffer's load list.
#pragma once

#include <cstdint>

#include "machine/RangeCandidate.h"

namespace vorna {

struct BackendState;
struct HwArgument;
struct HwBlock;
struct HwInstruction;

// The code generator's description of a constant operand.
struct ConstantLocation {
  std::uint32_t offset;  // element index, or byte offset under option bit 18
  std::uint32_t format;  // data format of the buffer element, 0-11
  std::uint32_t indexKind;  // 0 none, 1-4 temporaries 54-57, 5 the state's index temporary
  std::uint32_t buffer;
  std::uint32_t indexStride;
};

// An extent {first, end} of a buffer, end exclusive, in offset units.
struct ConstantExtent {
  std::uint32_t first;
  std::uint32_t end;
};

// Parameter words of a constant-buffer load (opcode 31).
enum ConstantLoadWord : std::uint32_t {
  LOAD_INDEXED = 0,
  LOAD_VALUE_KNOWN = 1,
  LOAD_KNOWN_VALUE = 2,
  LOAD_ACCESS_KIND = 3,
  LOAD_CANDIDATE = 4,
  LOAD_INDEX_SCALE = 5,
  LOAD_BUFFER_SLOT = 6,
  LOAD_EXTRA_OFFSET = 7,
};

// Inserts before `before` a load of one component of a constant into a new temporary;
// `destination` receives the load's destination. For a half-word destination `selector`
// receives the half that holds the component.
void emitConstantBufferLoad(BackendState* state, HwBlock* block, HwInstruction* before,
                            const ConstantLocation& location, std::uint32_t component, HwArgument* destination,
                            std::uint32_t* selector, std::uint32_t destinationFormat, std::uint32_t isVector,
                            std::uint32_t tag, std::uint32_t extraOffset);
// The load's candidate (parameter word 4), or null.
RangeCandidate* getLoadRangeCandidate(BackendState* state, const HwInstruction* load);
// The vector flag of a load (parameter word 11).
std::uint32_t isVectorLoad(const HwInstruction* load);
// The temporary that index kind 5 names; until set, such a load is an internal error.
void setConstantIndexTemporary(BackendState* state, std::uint32_t temporary);

std::uint32_t computeConstantAddress(BackendState* state, const ConstantLocation& location, std::uint32_t component,
                                     std::uint32_t format);
// Index of the extent holding the offset, or -1; the extents are those of the buffer's
// binding record.
std::int32_t findConstantExtent(BackendState* state, std::uint32_t buffer, std::uint32_t offset,
                                std::uint32_t* first, std::uint32_t* last);
std::int32_t findConstantExtentIn(BackendState* state, const ConstantExtent* extents, std::uint32_t count,
                                  std::uint32_t offset, std::uint32_t* first, std::uint32_t* last);
std::uint32_t readKnownConstantWord(BackendState* state, std::uint32_t elementIndex, std::uint32_t component,
                                    std::uint32_t buffer, std::uint32_t* value);
std::uint32_t readKnownConstantBufferBits(BackendState* state, std::uint32_t byteOffset, std::uint32_t size,
                                          std::uint32_t buffer, std::uint32_t* value);
// Ascending address immediates (source 0).
int compareConstantLoadAddresses(const HwInstruction* a, const HwInstruction* b);

// The buffer the known-constant image describes under option bit 14.
void setKnownConstantBuffer(BackendState* state, std::uint32_t buffer);

}  // namespace vorna

// The records that describe the target core and its revisions.
#pragma once

#include <cstdint>

namespace vorna {

// The core description; the feature words are tested throughout the back end.
struct CoreDescriptor {
  std::uint32_t featureWord0;  // core feature bit n is bit n of this word
  std::uint32_t featureWord1;
  std::uint32_t flagWord;
  std::uint32_t word3;
  std::uint32_t word4;
  std::uint32_t unitCount;
  std::uint32_t word6;
  std::uint32_t partitionFactor;
  std::uint32_t word8;
  std::uint32_t internalRegisterCount;
  const std::uint32_t* supportedValueCount;
  const std::uint32_t* supportedValues;
  const char* name;
};

// One revision row: the errata words differ between revisions of one core.
struct CoreRevisionDescriptor {
  std::uint32_t coreId;
  std::uint32_t revision;
  std::uint32_t errataWords[2];
  const CoreDescriptor* core;
};

// The feature bits the machine core itself tests.
inline constexpr std::uint32_t CORE_FEATURE_VECTOR = 1u << 27;  // feature word 0

inline bool hasCoreFeature(const CoreDescriptor* core, std::uint32_t bit) {
  return core != nullptr && ((core->featureWord0 >> bit) & 1) != 0;
}
inline bool hasCoreFeature1(const CoreDescriptor* core, std::uint32_t bit) {
  return core != nullptr && ((core->featureWord1 >> bit) & 1) != 0;
}

// The one core the back end knows, and its ten revision rows (the last is the default).
extern const CoreDescriptor SGX543_CORE;
inline constexpr std::uint32_t CORE_REVISION_COUNT = 10;
extern const CoreRevisionDescriptor CORE_REVISIONS[CORE_REVISION_COUNT];

// The first row whose core id and revision equal the pair {core id, revision}; null when
// none does.
const CoreRevisionDescriptor* findCoreRevision(const std::uint32_t* identity);

// The query family: a bit (0 or 1) or a word of the row or its descriptor.
#define CORE_QUERY(NAME, SOURCE, N) std::uint32_t NAME(const CoreRevisionDescriptor* revision);
#include "machine/CoreQueries.def"

// 1 when the value is in the core's supported-value list.
std::uint32_t coreSupportsValue(const CoreRevisionDescriptor* revision, std::uint32_t value);

}  // namespace vorna

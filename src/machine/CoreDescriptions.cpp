// The SGX543 core description, its revision rows and the bit queries over them.
#include "machine/CoreDescription.h"

namespace vorna {

namespace {

// Holds one constant core record and a table of revision rows that share it by pointer, and
// answers questions about them. A caller finds a row with findCoreRevision and passes it to the
// functions stamped out from CoreQueries.def, which go through query to shift out one bit or pick
// one word.
constexpr std::uint32_t SUPPORTED_VALUE_COUNT = 2;
constexpr std::uint32_t SUPPORTED_VALUES[SUPPORTED_VALUE_COUNT] = {19, 34};

enum QuerySource { ERRATA0, FEATURE0, FEATURE1, WORD };

// Only these four word numbers are served; the others read as 0.
std::uint32_t descriptorWord(const CoreDescriptor* core, std::uint32_t n) {
  switch (n) {
    case 3: return core->word3;
    case 4: return core->word4;
    case 8: return core->word8;
    case 9: return core->internalRegisterCount;
    default: return 0;
  }
}

// The shift brings bit n to the bottom, so n must stay below 32. For FEATURE0 and n = 27,
// 0xB8795041 >> 27 is 0x17, whose low bit gives 1.
std::uint32_t query(const CoreRevisionDescriptor* revision, QuerySource source, std::uint32_t n) {
  switch (source) {
    case ERRATA0: return (revision->errataWords[0] >> n) & 1;
    case FEATURE0: return (revision->core->featureWord0 >> n) & 1;
    case FEATURE1: return (revision->core->featureWord1 >> n) & 1;
    case WORD: return descriptorWord(revision->core, n);
  }
  return 0;
}

}  // namespace

const CoreDescriptor SGX543_CORE = {0xB8795041u, 0x2C79BBFFu, 1, 8, 16, 4, 1, 4, 20, 3,
                                    &SUPPORTED_VALUE_COUNT, SUPPORTED_VALUES, "SGX543"};

const CoreRevisionDescriptor CORE_REVISIONS[CORE_REVISION_COUNT] = {
    {7, 122, {0x4BC00000u, 3}, &SGX543_CORE},  {7, 1221, {0x4BC00000u, 3}, &SGX543_CORE},
    {7, 141, {0x4A000000u, 3}, &SGX543_CORE},  {7, 142, {0x42000000u, 3}, &SGX543_CORE},
    {7, 2111, {0x4B800000u, 3}, &SGX543_CORE}, {7, 213, {0x48000000u, 3}, &SGX543_CORE},
    {7, 216, {0x48000000u, 3}, &SGX543_CORE},  {7, 302, {0x40000000u, 3}, &SGX543_CORE},
    {7, 303, {0x40000000u, 3}, &SGX543_CORE},  {7, 0, {0, 2}, &SGX543_CORE},
};

// Both words must match exactly: an unlisted revision gives null, not the last row, which answers
// only to {7, 0}.
const CoreRevisionDescriptor* findCoreRevision(const std::uint32_t* identity) {
  for (const CoreRevisionDescriptor& row : CORE_REVISIONS)
    if (row.coreId == identity[0] && row.revision == identity[1]) return &row;
  return nullptr;
}

#define CORE_QUERY(NAME, SOURCE, N) \
  std::uint32_t NAME(const CoreRevisionDescriptor* revision) { return query(revision, SOURCE, N); }
#include "machine/CoreQueries.def"

std::uint32_t coreSupportsValue(const CoreRevisionDescriptor* revision, std::uint32_t value) {
  const CoreDescriptor* core = revision->core;
  for (std::uint32_t i = 0; i < *core->supportedValueCount; ++i)
    if (core->supportedValues[i] == value) return 1;
  return 0;
}

}  // namespace vorna

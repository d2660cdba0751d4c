// The building blocks of dual instructions: whether an operand may sit in a source slot,
// moving it there, the result units, an empty dual instruction, the pattern tables that
// pair two independent instructions, the matcher of one row, and the record of which
// sources of a pair read the results of a group's last dual instruction.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;
struct PairingContext;

struct DualParameterTemplate {
  std::uint32_t number;
  std::uint32_t words[11];
};

struct DualPattern {
  const char* equality;
  const char* sourceMap;
  const char* result1Letters;
  const char* result2Letters;
  const DualParameterTemplate* parameterTemplate;
  std::uint32_t destinationOrder;
  std::uint32_t oneResultForm;
  std::uint32_t chained;
};

struct DualPatternTable {
  const char* name;
  std::uint32_t firstOpcode;
  std::uint32_t secondOpcode;
  const DualPattern* rows;
  std::uint32_t rowCount;
};

inline constexpr std::uint32_t DUAL_TEMPLATE_COUNT = 17;
inline constexpr std::uint32_t DUAL_PATTERN_TABLE_COUNT = 7;
extern const DualParameterTemplate DUAL_TEMPLATES[DUAL_TEMPLATE_COUNT];
extern const DualPatternTable DUAL_PATTERN_TABLES[DUAL_PATTERN_TABLE_COUNT];
// The table for an ordered pair of opcodes, or null.
const DualPatternTable* findDualPatternTable(std::uint32_t firstOpcode, std::uint32_t secondOpcode);

// Which sources (bit i for source i) of an ordered pair read the results of a dual D.
enum PairMatchMask : std::uint32_t {
  FIRST_READS_RESULT1 = 0,
  FIRST_READS_RESULT2 = 1,
  FIRST_READS_RESULT1_NEGATED = 2,
  FIRST_READS_RESULT2_NEGATED = 3,
  SECOND_READS_RESULT1 = 4,
  SECOND_READS_RESULT2 = 5,
  SECOND_READS_RESULT1_NEGATED = 6,
  SECOND_READS_RESULT2_NEGATED = 7,
};
struct PairMatchRecord {
  std::uint32_t masks[8];
};

bool canPlaceDualSource(BackendState* state, HwBlock* block, std::uint32_t slot, const HwInstruction* inst,
                        std::uint32_t source);
void copySourceToDualSlot(BackendState* state, HwInstruction* dual, std::uint32_t slot, HwInstruction* inst,
                          std::uint32_t source);
// Units DUAL_NONE leave the result out of the internal registers.
void setDualResultUnits(BackendState* state, HwInstruction* dual, std::uint32_t unit1, std::uint32_t unit2);
// An empty dual instruction before `before` whose dependency node takes over nodes a and b.
HwInstruction* createDualInstruction(BackendState* state, HwBlock* block, std::int32_t a, std::int32_t b,
                                     std::uint32_t* newNode, HwInstruction* before);

// Without a dual: whether the row applies to the ordered pair. With one: fills it (the row
// must have been accepted already).
bool matchDualPattern(BackendState* state, const DualPattern* row, HwInstruction* first, HwInstruction* second,
                      const PairMatchRecord* record, bool reverse, HwInstruction* dual);
// Whether the letter's source reads result h (0 or 1) of the record's dual; a negated
// letter also accepts a plain read and reports which one it found.
bool patternLetterReadsResult(BackendState* state, char letter, const PairMatchRecord* record, std::uint32_t h,
                              bool negated, bool reverse, std::uint32_t* negation);
// Whether X and Y may chain after the last dual of chain group g; fills the record and
// gives that dual's node (-1 when refused).
bool buildPairMatchRecord(BackendState* state, PairingContext* context, std::uint32_t g, std::uint32_t x,
                          HwInstruction* first, std::uint32_t y, HwInstruction* second, PairMatchRecord* record,
                          std::int32_t* dualNode);

}  // namespace vorna

// Program emission: the record that holds the encoded program with its phase table and
// register fill lists, the walk that encodes every instruction in layout order, and the
// release of the record's buffers.
#pragma once

#include <cstdint>

#include "encoder/EncoderContext.h"

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;
struct ProgramDescription;

struct ProgramPhase {
  std::uint32_t afterFeedback;
  std::uint32_t afterSplit;
  std::uint32_t start;
  std::uint32_t temporaryCount;
};

// One register fill: where a secondary register's bits come from. A literal entry (format
// 6) keeps its value in the first four bytes, low half in sourceElement.
struct RegisterFillEntry {
  std::uint16_t sourceElement;
  std::uint16_t bitOffset;
  std::uint32_t bindingIndex;
  std::uint32_t extraFlag;
  std::uint16_t registerIndex;
  std::uint32_t channelFormat;
};

struct RegisterFillList {
  std::uint32_t capacity;
  std::uint32_t count;
  RegisterFillEntry* entries;
};

struct EmittedCode {
  std::uint32_t count;     // instructions
  std::uint32_t capacity;  // instructions
  std::uint32_t* words;    // low word, then high word, per instruction
};

struct IterationRecord {
  std::uint32_t words[9];
};

inline constexpr std::uint32_t EMITTED_BINDING_COUNT = 20;

struct EmittedProgram {
  std::uint32_t status;
  EmittedCode primary;
  EmittedCode secondary;
  std::uint32_t primaryRegisterCount;
  std::uint32_t emittedCount;
  std::uint32_t vertexWord;
  std::uint32_t iterationCount;
  IterationRecord* iterations;
  RegisterFillList registerFills[EMITTED_BINDING_COUNT];
  RegisterFillList channelFills;
  std::uint32_t kind18AreaBytes;
  std::int32_t registerBase;
  std::uint32_t markerIndex;
  const ProgramDescription* programDescription;
  std::int32_t outputIndex;
  std::uint32_t* usedRegisterBits;
  std::uint32_t kind17AreaBytes;
  std::uint32_t secondaryExtentWord;
  std::uint32_t coreWord;
  std::uint32_t vertexRegisterSet[4];
  std::uint32_t vertexInterface[4];
  std::uint32_t (*registerPairs)[2];
  std::uint32_t outputWords[4];
  ProgramPhase phases[3];
  std::uint32_t phaseCount;
  std::uint32_t fragmentWord;
};

// The phase table of a program from its main start, its feedback and split positions and
// the temporary counts before and after the split.
struct PhasePositions {
  std::uint32_t mainStart;
  bool hasFeedback;
  std::uint32_t feedback;
  bool hasSplit;
  std::uint32_t split;
  std::uint32_t temporariesBeforeSplit;
  std::uint32_t temporariesAfterSplit;
};
void buildPhaseTable(BackendState* state, const PhasePositions& positions,
                     EmittedProgram& program);

// One register index of a binding record (or one constant channel): its channel format
// and source element.
struct FillElement {
  std::uint32_t registerIndex;
  std::uint32_t format;
  std::int32_t element;
  std::uint32_t bindingIndex;  // the channel's buffer in the channel fill list
};
// Fills `list` from `elements` under the rules of their channel formats; `recordIndex` is
// the binding record (or -1 for the channel fill list, whose entries name their buffer).
void fillRegisterList(BackendState* state, RegisterFillList& list, std::int32_t recordIndex,
                      const FillElement* elements, std::uint32_t count);

// What the layout walk reports to emission, in the order it walks.
struct LayoutCallbacks {
  void (*block)(void* context, const HwBlock* block);
  // kind 106-109, the target label (0xFFFFFFFF none), the predicate register (-1 none).
  void (*controlTransfer)(void* context, std::uint32_t kind, std::uint32_t target,
                          std::int32_t predicate, bool negated);
  void (*label)(void* context, std::uint32_t label);
  void (*stage)(void* context, std::uint32_t stage);
  void (*alignment)(void* context);
  // The current write position, which the walk keeps as its cursor.
  void* (*cursor)(void* context);
};
// The layout walk of the machine layer: every main function in layout order, then the
// secondary update program (mode 2).
using ProgramLayoutWalk = void (*)(BackendState* state, const LayoutCallbacks& callbacks,
                                   void* context, std::uint32_t mode);

// The walk's results that emission needs, recorded by the layout pass that ran before it.
struct EmissionLayout {
  std::uint32_t primaryCount;
  std::uint32_t secondaryCount;
  std::uint32_t labelCount;
  std::uint32_t markerIndex;
  PhasePositions phases;
  ProgramLayoutWalk walk;
};

// The layout as the state records it after a walk with the section recorder: the two
// instruction counts, the label count, the phase finishing's placeholder position, and
// the phase positions with the allocator's temporary counts before and after the split.
EmissionLayout recordedEmissionLayout(const BackendState* state, ProgramLayoutWalk walk);

// Encodes the program into `program` and fills the rest of the record from what the
// allocator, the interface set-up and the phase finishing left in the state. Failures
// leave through the back end's error exit with code 6 (too many instructions), 8 or 9.
int emitProgram(BackendState* state, EmittedProgram& program, const EmissionLayout& layout);

// Frees and clears every buffer of the record; a zeroed record frees nothing.
void freeEmittedProgramBuffers(BackendState* state, EmittedProgram& program);

// Frees the pending-branch list that the encoder context of a running emission still
// holds; the layout walk calls it once the main functions are written.
void releaseEmissionScratchBlock(BackendState* state);

}  // namespace vorna

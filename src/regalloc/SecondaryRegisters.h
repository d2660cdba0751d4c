// The secondary register file: the free runs the compiler may use, the cursor that hands
// them out, the secondary update program and the registers it must deliver.
#pragma once

#include <cstdint>

#include "machine/BackendState.h"
#include "machine/SparseBitSet.h"

namespace vorna {

struct ConstantBinding;
struct ConstantChannel;
struct ConstantRange;
struct HwBlock;

// A run of free secondary registers by hardware number.
struct SecondaryRange {
  std::uint32_t start;
  std::uint32_t size;
};

// What the program description says about the secondary register file.
struct SecondaryReservation {
  std::uint32_t kind;  // 1: a run the driver fills itself
  std::uint32_t first;
  std::uint32_t count;
};
struct SecondaryLayout {
  std::uint32_t firstRegister;
  std::uint32_t registerCount;
  std::uint32_t recordCount;  // binding records in use
  SecondaryReservation records[BACKEND_BINDING_COUNT];
};

inline constexpr std::uint32_t BINDING_KIND_DRIVER_RESERVED = 1;

struct SecondaryRegisterFile {
  std::uint32_t channelCount;
  ConstantChannel* channelHead;
  ConstantChannel* channelTail;
  ConstantBinding* kind2Head;
  ConstantBinding* kind2Tail;
  std::uint32_t bindingCount;
  ConstantBinding* bindingHead;
  ConstantBinding* bindingTail;
  std::uint32_t limit;  // free registers in all runs
  std::uint32_t limitCopies[2];
  std::uint32_t largestRange;
  SecondaryRange* ranges;
  std::uint32_t rangeCount;
  std::uint32_t cursorRange;  // the cursor: current run and registers used in it
  std::uint32_t cursorUsed;
  std::uint32_t reservedBase;
  std::uint32_t highestInUse;
  std::uint32_t counterWord;
  SecondaryLayout layout;  // as the update program was created from it
  ConstantRange* rangeHead;  // constant ranges, until placement resolves them
  ConstantRange* rangeTail;
  std::uint32_t reservedSpecials;  // registers kept back from the limit for special values
  std::uint32_t hasIndexTemporary;
  std::uint32_t indexTemporary;
  HwBlock* updateBlock;
  // The image of known constant-buffer words the caller handed over, and the bank that
  // names the program's known constant buffer (0 or 17).
  std::uint32_t knownWordCount;
  const std::uint32_t* knownBits;  // one bit per word
  const std::uint32_t* knownWords;
  std::uint32_t knownBufferBank;
  std::uint32_t knownBufferIndex;  // the buffer the image describes under option bit 14
  // The update program's exit live-out set, four bits per register: temporaries and the
  // type-2 registers (the secondary registers as the update program writes them).
  SparseBitSet liveOutTemporaries;
  SparseBitSet liveOutInputs;
  // Further runs of type-2 registers the update program must deliver: {start, size}.
  std::uint32_t extraRunCount;
  SecondaryRange* extraRuns;
};

// The state's record, made zeroed on first use.
SecondaryRegisterFile* getSecondaryRegisterFile(BackendState* state);

// Reads the secondary register file's shape from the program description.
// Binding records in use: all twenty under option bit 14, else the first.
std::uint32_t getBindingRecordsInUse(const BackendState* state);
void readSecondaryLayout(BackendState* state, SecondaryLayout* layout);

// Creates the secondary update program and the free runs from the program description;
// the back end's initialisation calls it once.
void createSecondaryUpdateProgram(BackendState* state);
void createSecondaryUpdateProgramFrom(BackendState* state, const SecondaryLayout& layout);

// Takes `count` registers from the runs at the cursor, the first one a multiple of
// `alignment` (0 or 2). With a null `first` it only answers. 1 when they fit.
std::uint32_t reserveSecondaryRegisters(BackendState* state, std::uint32_t count, std::uint32_t alignment,
                                        std::uint32_t* first, std::uint32_t* padding);

// Whether `count` more secondary registers fit, the first at `index` (all ones: any). On
// cores that reserve registers above a base, the reservation reaches index + 5 and,
// unless `noUpdate`, the highest index in use grows to it.
std::uint32_t hasSecondaryRegisterRoom(BackendState* state, std::uint32_t index, std::uint32_t count,
                                       std::uint32_t noUpdate);

// Channels (4-bit mask) of a register of type 0 or 2 that the update program delivers.
std::uint32_t getUpdateProgramLiveOut(BackendState* state, std::uint32_t registerType, std::uint32_t number);
// mask 0 clears the register's channels; otherwise they are added.
void markUpdateProgramLiveOut(BackendState* state, std::uint32_t registerType, std::uint32_t number,
                              std::uint32_t mask);
// Adds what the update program delivers to its exit block's live-out set, the one its
// colouring reads: the driver's registers, and the bound values that something outside
// the update program reads.
void addUpdateProgramLiveOutToExitBlock(BackendState* state);

}  // namespace vorna

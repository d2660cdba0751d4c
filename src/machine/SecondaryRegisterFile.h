// The secondary register file and the constant bindings it holds, as the back end's state
// keeps them: the passes before register allocation read and trim them, while register
// allocation, which fills them, defines the functions declared here.
#pragma once

#include <cstdint>

#include "machine/BackendState.h"
#include "machine/ImplicitRegisterGroup.h"
#include "machine/SparseBitSet.h"

namespace vorna {

struct ConstantChannel;
struct ConstantRange;
struct HwBlock;

// The chain layer knows the record as an implicit register group; it is one type.
using RegisterArray = ImplicitRegisterGroup;

enum ConstantBindingKind : std::uint32_t {
  BINDING_COMPUTED = 1,  // computed by the secondary update program
  BINDING_LOADED = 2,    // loaded per channel
  BINDING_RANGE_MEMBER = 3,
};

struct ConstantBinding {
  RegisterArray* array;  // one element: the bound temporary; backing: the secondary register
  std::int32_t format;   // -1 when not given
  void* workWord;        // placement's record while it runs
  std::uint32_t isVector;
  ConstantBinding* previous;
  ConstantBinding* next;
  ConstantBinding* rangePrevious;
  ConstantBinding* rangeNext;
  std::uint32_t size;  // secondary registers taken
  std::uint32_t kind;
  std::uint32_t inRange;
  ConstantChannel* channels[4];  // loaded bindings only
  ConstantBinding* kind2Previous;
  ConstantBinding* kind2Next;
  ConstantRange* range;
};

// Also takes a loaded binding's channel records out of the channel list, so that every
// listed record keeps its binding.
void removeConstantBinding(BackendState* state, ConstantBinding* binding);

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

}  // namespace vorna

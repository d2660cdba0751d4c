// The secondary register file: the free runs the compiler may use, the cursor that hands
// them out, the secondary update program and the registers it must deliver.
#pragma once

#include <cstdint>

#include "machine/BackendState.h"
#include "machine/SecondaryRegisterFile.h"

namespace vorna {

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

// The machine layer's layout walk as emission sees it, and the installation of the
// back-end operations the machine core calls through its registry.
#pragma once

#include <cstdint>

#include "encoder/ProgramEmission.h"

namespace vorna {

// A ProgramLayoutWalk over walkProgramLayout: blocks, control transfers with their label
// numbers, labels, stages (also recorded by recordLayoutPositions) and separators go to
// the callbacks in walk order.
void walkLayoutForEmission(BackendState* state, const LayoutCallbacks& callbacks, void* context,
                           std::uint32_t mode);

// Installs every built operation of the layers above the machine core into its callee
// registry, and the code generator's services those layers serve. Run once before the
// first compile.
void installBackEndCallees();

}  // namespace vorna

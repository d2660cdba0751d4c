// The optimiser catalogue (number 1): uninitialised values, loops and profile limits.
#pragma once

#include "diagnostics/DiagnosticCatalogue.h"
#include "support/Memory.h"

namespace vorna {

class OptimizerCatalogue : public TableCatalogue {
public:
  OptimizerCatalogue();
};

UniquePtr<OptimizerCatalogue> createOptimizerCatalogue();

}  // namespace vorna

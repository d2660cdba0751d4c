// The core catalogue (number 0): driver, option, file and encoding messages.
#pragma once

#include "diagnostics/DiagnosticCatalogue.h"
#include "support/Memory.h"

namespace vorna {

class CoreCatalogue : public TableCatalogue {
public:
  CoreCatalogue();
};

UniquePtr<CoreCatalogue> createCoreCatalogue();

}  // namespace vorna

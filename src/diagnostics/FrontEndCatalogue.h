// The front-end catalogue (number 2): lexer, preprocessor, parser and semantic messages.
#pragma once

#include "diagnostics/DiagnosticCatalogue.h"
#include "support/Memory.h"

namespace vorna {

class FrontEndCatalogue : public TableCatalogue {
public:
  FrontEndCatalogue();

  // Suppresses "macro is not used", the first implicit-cast warning and "no newline at
  // end of file" in every compile.
  void registerDefaults(DiagnosticEngine& engine) override;
};

UniquePtr<FrontEndCatalogue> createFrontEndCatalogue();

}  // namespace vorna

// The back-end catalogue (number 3): resources, bindings, blending, texture formats and
// performance.
#pragma once

#include "diagnostics/DiagnosticCatalogue.h"
#include "support/Memory.h"

namespace vorna {

class BackEndCatalogue : public TableCatalogue {
public:
  BackEndCatalogue();

  // Suppresses number 7201 in every compile.
  void registerDefaults(DiagnosticEngine& engine) override;
};

UniquePtr<BackEndCatalogue> createBackEndCatalogue();

}  // namespace vorna

// The stage-failure hook: a test arms one named stage of the compile, and the compile
// raises an internal error when it reaches that stage, so the fatal-error path can be
// checked from every stage. Unarmed, each check is one relaxed load.
#pragma once

#include <atomic>
#include <cstdint>

#include "support/FatalError.h"

namespace vorna {

enum class CompileStage : std::uint32_t {
#define COMPILE_STAGE(ID, NAME) ID,
#include "support/CompileStages.def"
  COUNT
};

namespace detail {
// The armed stage plus one; 0 when the hook is off.
extern std::atomic<std::uint32_t> armedCompileStage;
}  // namespace detail

// Raises internal error 1 when the hook is armed at `stage`.
inline void checkStageFailureHook(CompileStage stage) {
  if (detail::armedCompileStage.load(std::memory_order_relaxed) ==
      static_cast<std::uint32_t>(stage) + 1)
    raiseFatalError(FATAL_INTERNAL_ERROR);
}

const char* getCompileStageName(CompileStage stage);
// Arms the hook at one stage (a later call replaces it); COUNT turns it off.
void armCompileStageFailure(CompileStage stage);

}  // namespace vorna

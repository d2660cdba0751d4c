// The stage-failure hook's armed stage and the stage names.
#include "support/StageFailureHook.h"

namespace vorna {

namespace detail {
// Holds the one armed stage that checkStageFailureHook compares against, and maps stages to names
// built from the same list as the enum, so a stage's value indexes its name.
std::atomic<std::uint32_t> armedCompileStage{0};
}  // namespace detail

namespace {
constexpr const char* STAGE_NAMES[] = {
#define COMPILE_STAGE(ID, NAME) NAME,
#include "support/CompileStages.def"
};
static_assert(sizeof STAGE_NAMES / sizeof STAGE_NAMES[0] ==
              static_cast<std::uint32_t>(CompileStage::COUNT));
}  // namespace

const char* getCompileStageName(CompileStage stage) {
  const auto index = static_cast<std::uint32_t>(stage);
  return index < static_cast<std::uint32_t>(CompileStage::COUNT) ? STAGE_NAMES[index] : nullptr;
}

void armCompileStageFailure(CompileStage stage) {
  const auto index = static_cast<std::uint32_t>(stage);
  // Storing index + 1 keeps stage 0 distinct from 0, which means off; COUNT or anything above it
  // disarms.
  detail::armedCompileStage.store(
      index < static_cast<std::uint32_t>(CompileStage::COUNT) ? index + 1 : 0,
      std::memory_order_relaxed);
}

}  // namespace vorna

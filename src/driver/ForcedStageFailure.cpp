// The forced stage failures: the hook's own stages, and the back-end pipeline rows, whose
// slots in the callee table are swapped for an operation that raises.
#include "driver/ForcedStageFailure.h"

#include <cstring>

#include "machine/BackendCallees.h"
#include "support/FatalError.h"
#include "support/StageFailureHook.h"

namespace vorna {

namespace {

constexpr std::uint32_t HOOK_STAGE_COUNT = static_cast<std::uint32_t>(CompileStage::COUNT);
// The pipeline's rows: from the first step it calls to its last.
constexpr std::uint32_t FIRST_PIPELINE_ROW =
    static_cast<std::uint32_t>(BackendCalleeId::computeProgramLiveness);
constexpr std::uint32_t LAST_PIPELINE_ROW =
    static_cast<std::uint32_t>(BackendCalleeId::finishProgramPhases);
constexpr std::uint32_t PIPELINE_ROW_COUNT = LAST_PIPELINE_ROW - FIRST_PIPELINE_ROW + 1;

template <typename Shape>
struct RaisingOperation;
template <typename Result, typename... Arguments>
struct RaisingOperation<Result (*)(Arguments...)> {
  static Result call(Arguments...) { raiseFatalError(FATAL_INTERNAL_ERROR); }
};

// The table as it was before a row was swapped; valid while `rowArmed` is set.
BackendCallees savedCallees;
bool rowArmed = false;

void armPipelineRow(BackendCalleeId id) {
  BackendCallees& table = installableBackendCallees();
  savedCallees = table;
  rowArmed = true;
  switch (id) {
#define BACKEND_CALLEE(NAME, TEXT, OWNER, SHAPE, BEHAVIOUR) \
  case BackendCalleeId::NAME: table.NAME = &RaisingOperation<SHAPE>::call; break;
#define BUILT_BACKEND_CALLEE BACKEND_CALLEE
#include "machine/BackendCallees.def"
#undef BACKEND_CALLEE
#undef BUILT_BACKEND_CALLEE
    default: break;
  }
}

}  // namespace

std::uint32_t getForcedFailureStageCount() { return HOOK_STAGE_COUNT + PIPELINE_ROW_COUNT; }

const char* getForcedFailureStageName(std::uint32_t index) {
  if (index < HOOK_STAGE_COUNT) return getCompileStageName(static_cast<CompileStage>(index));
  if (index < getForcedFailureStageCount())
    return getBackendCalleeName(static_cast<BackendCalleeId>(FIRST_PIPELINE_ROW + index - HOOK_STAGE_COUNT));
  return nullptr;
}

bool armForcedStageFailure(const char* name) {
  disarmForcedStageFailure();
  if (name == nullptr) return false;
  for (std::uint32_t i = 0; i < getForcedFailureStageCount(); ++i) {
    if (std::strcmp(getForcedFailureStageName(i), name) != 0) continue;
    if (i < HOOK_STAGE_COUNT)
      armCompileStageFailure(static_cast<CompileStage>(i));
    else
      armPipelineRow(static_cast<BackendCalleeId>(FIRST_PIPELINE_ROW + i - HOOK_STAGE_COUNT));
    return true;
  }
  return false;
}

void disarmForcedStageFailure() {
  armCompileStageFailure(CompileStage::COUNT);
  if (rowArmed) installableBackendCallees() = savedCallees;
  rowArmed = false;
}

}  // namespace vorna

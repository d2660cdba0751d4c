// The feature registry and the registration of the back-end options.
#include "target/FeatureRegistry.h"

namespace vorna {

namespace {

// Keeps feature descriptions and switched-off ids in two independent containers. Registration
// fills only the descriptions, while disabling and querying touch only the id list, so an id that
// was never registered still counts as enabled. The back-end options get their descriptions from a
// switch generated from the option list.
const char* getBackEndOptionDescription(BackEndOptionId id) {
  switch (id) {
#define BACKEND_OPTION(NAME, ID, DESCRIPTION) \
  case NAME:                                  \
    return DESCRIPTION;
#include "target/BackEndOptions.def"
  }
  // Reached only by an id that matches no entry of the option list.
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

}  // namespace

FeatureRegistry::~FeatureRegistry() = default;

void FeatureRegistry::addFeature(FeatureId id, const char* description) {
  descriptions_.emplace(id, description);
}

void FeatureRegistry::disableFeature(FeatureId id) { disabledIds_.push_back(id); }

bool FeatureRegistry::isEnabled(FeatureId id) const {
  for (FeatureId disabled : disabledIds_)
    if (disabled == id) return false;
  return true;
}

const char* FeatureRegistry::getDescription(FeatureId id) const {
  // A lookup with find works on the const map and adds no entry for an unknown id.
  auto found = descriptions_.find(id);
  return found == descriptions_.end() ? nullptr : found->second;
}

void registerBackEndOptions(FeatureRegistry& registry) {
  // The registration order is the back end's own, not the order of the ids.
  static constexpr BackEndOptionId ORDER[] = {
      UNEXPORT_SECONDARY_ATTRIBUTES,
      USE_SPECIAL_REGISTER_FILE,
      USE_VMOV_FOR_F16_TO_F32,
      INCREASE_TEMPS_BEFORE_SPILLING,
      INCREASE_PAS_BEFORE_SPILLING,
      NO_EXTRA_WDF_BETWEEN_LOADS,
      ALIAS_INTEGER_TO_FLOAT_FORMATS,
      ALLOW_PREDICATED_TEXTURE_QUERY,
      FLATTEN_CONDITIONS_PER_BLOCK,
      HOIST_GLOBAL_REGISTER_USERS,
      REMOVE_DEAD_VERTEX_OUTPUTS,
      ALLOW_OUTPUT_WRITES_IN_DOUBLE_PARTITION,
      ENABLE_VDUAL,
  };
  // Stops the build when the length of the order list and the option count drift apart.
  static_assert(sizeof(ORDER) / sizeof(ORDER[0]) == BACKEND_OPTION_COUNT);
  for (BackEndOptionId id : ORDER) registry.addFeature(id, getBackEndOptionDescription(id));
}

}  // namespace vorna

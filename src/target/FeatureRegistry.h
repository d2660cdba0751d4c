// The back-end feature switches of one compile: descriptions of the known features and the
// ids that are switched off.
#pragma once

#include <cstdint>

#include "support/Containers.h"

namespace vorna {

using FeatureId = std::uint32_t;

enum BackEndOptionId : FeatureId {
#define BACKEND_OPTION(NAME, ID, DESCRIPTION) NAME = ID,
#include "target/BackEndOptions.def"
};

inline constexpr std::uint32_t BACKEND_OPTION_COUNT = 13;

class FeatureRegistry {
public:
  FeatureRegistry() = default;
  // Copies the disabled ids, the descriptions and the flag; later changes to either
  // registry stay its own.
  FeatureRegistry(const FeatureRegistry& source) = default;
  FeatureRegistry& operator=(const FeatureRegistry&) = delete;
  virtual ~FeatureRegistry();

  // The first description given for an id stays.
  void addFeature(FeatureId id, const char* description);
  // Every feature is on until its id is disabled; an id may be disabled more than once.
  void disableFeature(FeatureId id);
  bool isEnabled(FeatureId id) const;

  // The registered description, or null.
  const char* getDescription(FeatureId id) const;
  const Vector<FeatureId>& getDisabledIds() const { return disabledIds_; }
  const Map<FeatureId, const char*>& getDescriptions() const { return descriptions_; }
  bool getFlag() const { return flag_ != 0; }
  void setFlag(bool flag) { flag_ = flag ? 1 : 0; }

private:
  Vector<FeatureId> disabledIds_;
  Map<FeatureId, const char*> descriptions_;
  std::uint8_t flag_ = 0;
};

// Registers the thirteen back-end options with their descriptions.
void registerBackEndOptions(FeatureRegistry& registry);

}  // namespace vorna

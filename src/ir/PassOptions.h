// The options every pass manager of a compile runs with: verbosity and the skipped pass ids.
#pragma once

#include <cstdint>

#include "support/Containers.h"

namespace vorna {

class PassOptions {
public:
  PassOptions() = default;
  // The compile's working copy is taken from the driver's default one.
  PassOptions(const PassOptions& source) = default;
  PassOptions& operator=(const PassOptions&) = delete;
  virtual ~PassOptions();

  bool isVerbose() const { return verbose_ != 0; }
  void setVerbose(bool verbose) { verbose_ = verbose ? 1 : 0; }
  // Written from a compile-job word that is always 0; nothing reads it.
  bool getSecondFlag() const { return secondFlag_ != 0; }
  void setSecondFlag(bool flag) { secondFlag_ = flag ? 1 : 0; }

  // Adds a pass id to the skip list.
  void disableId(std::uint32_t id) { skipList_.push_back(id); }
  bool isSkipped(std::uint32_t id) const;
  const Vector<std::uint32_t>& getSkipList() const { return skipList_; }

private:
  std::uint8_t verbose_ = 0;
  std::uint8_t secondFlag_ = 0;
  Vector<std::uint32_t> skipList_;
};

}  // namespace vorna

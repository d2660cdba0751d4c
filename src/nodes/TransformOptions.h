// The options of the node transform lists: verbose listing and the disabled transform ids
// (the driver keeps one per compile context and hands a working copy to each job).
#pragma once

#include <cstdint>

#include "support/Containers.h"

namespace vorna {

class TransformOptions {
public:
  TransformOptions() = default;
  TransformOptions(const TransformOptions& source) = default;
  TransformOptions& operator=(const TransformOptions&) = delete;
  virtual ~TransformOptions();

  // Clear in every options object the system makes; nothing reads it.
  bool getFlag1() const { return flag1_ != 0; }
  void setFlag1(bool flag) { flag1_ = flag ? 1 : 0; }
  // Set for a compile job whose level word is above 2; nothing reads it.
  bool getFlag2() const { return flag2_ != 0; }
  void setFlag2(bool flag) { flag2_ = flag ? 1 : 0; }
  bool isVerboseListing() const { return verboseListing_ != 0; }
  void setVerboseListing(bool verbose) { verboseListing_ = verbose ? 1 : 0; }

  void disableTransform(std::uint32_t id) { disabledIds_.push_back(id); }
  bool isTransformDisabled(std::uint32_t id) const;
  const Vector<std::uint32_t>& getDisabledIds() const { return disabledIds_; }

private:
  std::uint8_t flag1_ = 0;
  std::uint8_t flag2_ = 0;
  std::uint8_t verboseListing_ = 0;
  Vector<std::uint32_t> disabledIds_;
};

}  // namespace vorna

// The target object of the SGX543 GPU: identification, predefined macros and built-ins.
#pragma once

#include <cstdint>

#include "support/Memory.h"
#include "support/TargetDescription.h"
#include "target/TargetBuiltinTable.h"

namespace vorna {

// The macros every program sees before its own source (the "<prologue>").
inline constexpr char GPU_PREDEFINED_MACROS[] =
    "#define __tarn__ 1\n"
    "#define __QEV__ 1\n"
    "#define VORNA_ENABLE_DEVEL_BUILD 0\n";

class GpuTargetDescription final : public TargetDescription {
public:
  static constexpr std::uint32_t CONSTANT_BUFFER_COUNT = 14;
  // The table without its two sentinels.
  static constexpr std::uint32_t BUILTIN_COUNT = TARGET_BUILTIN_TABLE_SIZE - 2;

  GpuTargetDescription();
  ~GpuTargetDescription() override;

  std::uint32_t getConstantBufferCount() const override { return CONSTANT_BUFFER_COUNT; }
  std::uint32_t getBuiltinCount() const override { return BUILTIN_COUNT; }
  // Index 0 is the entry after the leading sentinel.
  const TargetBuiltinEntry* getBuiltin(std::uint32_t index) const override {
    return &builtins_.getEntry(index + 1);
  }

  const TargetBuiltinTable& getBuiltinTable() const { return builtins_; }

private:
  TargetBuiltinTable builtins_;
};

// A new target object in module memory; the caller owns it.
UniquePtr<GpuTargetDescription> createGpuTargetDescription();

}  // namespace vorna

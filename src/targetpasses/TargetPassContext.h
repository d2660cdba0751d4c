// What the target passes know of the compile beyond the IR module: the profile, the target
// object and the type-name spelling of messages, and the entry-function marks that IR
// generation leaves in the module's flag bytes.
#pragma once

#include <cstdint>

#include "ir/IrModule.h"

namespace vorna {

class GpuTargetDescription;
class Profile;
class TypeNameFormatter;

// Every member must be set before a pass that reads it runs; none is owned.
struct TargetPassContext {
  const Profile* profile = nullptr;
  const GpuTargetDescription* target = nullptr;
  const TypeNameFormatter* typeNames = nullptr;
};

// The flag bytes of the module that IR generation sets from the entry function.
inline constexpr std::uint32_t MODULE_NATIVE_COLOR_FLAG = 0;
inline constexpr std::uint32_t MODULE_MULTISAMPLE_FLAG = 1;

// The entry function is declared __nativecolor.
inline bool hasNativeColorEntry(const IrModule& module) {
  return module.getFlag(MODULE_NATIVE_COLOR_FLAG) != 0;
}
// 0 without a multisample specifier, else 2 or 4.
inline std::uint32_t getMultisampleMode(const IrModule& module) {
  return module.getFlag(MODULE_MULTISAMPLE_FLAG);
}

}  // namespace vorna

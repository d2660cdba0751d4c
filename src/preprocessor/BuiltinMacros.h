// The clock behind __DATE__ and __TIME__, which tests can replace.
#pragma once

#include "platform/Platform.h"

namespace vorna {

using LocalTimeSource = void (*)(platform::CalendarTime* out);

// Installs the clock that the built-in macros read (null restores the platform's local
// time) and returns the one it replaces.
LocalTimeSource setLocalTimeSourceForTesting(LocalTimeSource source);

// The local calendar time as the built-in macros see it.
void readLocalTimeForBuiltinMacros(platform::CalendarTime* out);

}  // namespace vorna

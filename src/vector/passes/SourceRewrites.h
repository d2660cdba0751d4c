// Passes that change how vector instructions take their sources.
#pragma once

#include <cstdint>

namespace vorna {

struct BackendState;

std::uint32_t clearUnreadSources(BackendState* state);

}  // namespace vorna

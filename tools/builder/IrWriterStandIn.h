// Temporary: whether the IR writer the library image needs is linked in. Goes away with
// this file's source once the real writer is part of the module.
#pragma once

namespace vorna {

inline constexpr bool IR_WRITER_AVAILABLE = false;

}  // namespace vorna

// The checklist of the fail-loud placeholders still standing in every list of the compile:
// the pass list, the analyses, the node transform list, the code generator's steps, the
// back-end pipeline and its callees, the simplification steps, the table-driven expansions,
// the encoder's formats and the conversion rules; each row with the work item that owns it.
#pragma once

#include <cstdint>

namespace vorna {

class OutputStream;

// One heading per list, "name (N placeholders)", then one "  [ ] row OWNER" line per
// placeholder (the encoder's rows also name their opcodes), then "total N"; the total.
std::uint32_t printPlaceholderChecklist(OutputStream& os);

}  // namespace vorna

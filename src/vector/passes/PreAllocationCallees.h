// Installs the vector layer's pre-allocation passes as operations of the back-end pipeline.
#pragma once

namespace vorna {

struct BackendCallees;

void installPreAllocationVectorCallees(BackendCallees& callees);

}  // namespace vorna

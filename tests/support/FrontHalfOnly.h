// A scope in which compiles run the front half and IR generation only: for tests of what
// those give, and for programs whose back-end compile is not complete yet.
#pragma once

#include "driver/CompilerDriver.h"

namespace vorna::testing {

class FrontHalfOnly {
public:
  FrontHalfOnly() { setBackHalfEnabled(false); }
  ~FrontHalfOnly() { setBackHalfEnabled(BACK_HALF_ENABLED_BY_DEFAULT); }
  FrontHalfOnly(const FrontHalfOnly&) = delete;
  FrontHalfOnly& operator=(const FrontHalfOnly&) = delete;
};

}  // namespace vorna::testing

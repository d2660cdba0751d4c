// Hands the machine program to a test at the point where it is complete: after the back
// end's pipeline, as the encoder encoded it.
#pragma once

#include <functional>

namespace vorna {
struct BackendState;
}  // namespace vorna

namespace vorna::testing {

// While one lives, every compile on this process calls `onProgram` with the back end's
// state once emission has encoded it (emission reads the program and leaves it as it
// encoded it; a compile whose emission fails calls nothing). The default services come back when it goes.
class MachineProgramCapture {
public:
  explicit MachineProgramCapture(std::function<void(BackendState*)> onProgram);
  ~MachineProgramCapture();
  MachineProgramCapture(const MachineProgramCapture&) = delete;
  MachineProgramCapture& operator=(const MachineProgramCapture&) = delete;

private:
  struct Services;
  Services* services_;
};

}  // namespace vorna::testing

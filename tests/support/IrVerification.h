// The IR verifier for the tests: where a module breaks the rules that "validate graph" holds
// it to, and a switch that verifies the IR after every pass of every optimisation list.
#pragma once

#include <string>

#include "driver/OptimizationPasses.h"

namespace vorna {
class IrModule;
}  // namespace vorna

namespace vorna::testing {

// Empty when the module passes the verifier, else where it fails: "in main, block %4, at %12
// ADD: operand 1 (%9 MUL) has no definition on a path before it". The verifier makes the
// checks of "validate graph" without its bounds check, and holds the PHIs, which that pass
// leaves alone, to the rules of SSA form.
std::string verifyIr(IrModule& module);

// While one is alive, every optimisation list the process runs is verified after each of
// its passes. A broken IR fails the running test with "#N pass-name: verifier says ..." and
// ends the compile as the verifier itself would, with an internal error.
class PassListVerification final : public OptimizationListWatcher {
public:
  PassListVerification();
  ~PassListVerification();
  PassListVerification(const PassListVerification&) = delete;
  PassListVerification& operator=(const PassListVerification&) = delete;

  void afterPass(const Pass& pass, std::uint32_t position, IrModule& module) override;

private:
  OptimizationListWatcher* previous_;
};

// While alive, the lists run without the watcher of PassListVerification: for a caller that
// verifies each pass itself.
class PassListVerificationPause {
public:
  PassListVerificationPause();
  ~PassListVerificationPause();
  PassListVerificationPause(const PassListVerificationPause&) = delete;
  PassListVerificationPause& operator=(const PassListVerificationPause&) = delete;

private:
  OptimizationListWatcher* paused_;
};

}  // namespace vorna::testing

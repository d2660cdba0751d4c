// Linked into every test program: each optimisation list the tests run has its IR verified
// after every pass, so that the pass that breaks it is named. VORNA_VERIFY_EACH_PASS=0 turns
// it off, to time the tests without it. Under the sanitizers it is off unless that says 1:
// they check the module's memory and arithmetic, which verifying changes nothing of, and the
// normal build verifies every pass of the same lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "support/IrVerification.h"

namespace vorna::testing {
namespace {

class EveryPassVerified final : public ::testing::Environment {
public:
  void SetUp() override {
    const char* setting = std::getenv("VORNA_VERIFY_EACH_PASS");
#if defined(VORNA_SANITIZED_TESTS)
    const bool verified = setting != nullptr && std::strcmp(setting, "0") != 0;
#else
    const bool verified = setting == nullptr || std::strcmp(setting, "0") != 0;
#endif
    if (verified) verification_.emplace();
  }
  void TearDown() override { verification_.reset(); }

private:
  std::optional<PassListVerification> verification_;
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new EveryPassVerified);

}  // namespace
}  // namespace vorna::testing

// The machine-IR test kit: a back-end state on the counting allocator with its error exit
// armed, and the check that a statement leaves the back end through its error exit.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/CoreDescription.h"
#include "support/CountingAllocator.h"

namespace vorna::testing {

// The SGX543 core description the code generator selects.
extern const CoreDescriptor TEST_CORE;

// A fresh, zero-filled BackendState whose arena uses the counting client allocator and
// whose error exit is armed. Tear-down frees the whole arena and then checks for leaks,
// so a test need not release what it built.
class BackendTest : public RuntimeTest {
protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces the core description for this test (feature words to vary a rule).
  void useCore(std::uint32_t featureWord0, std::uint32_t featureWord1);
  // Sets the errata word 0 of the state's revision.
  void useErrata(std::uint32_t errataWord0);

  BackendState* state_ = nullptr;
  CoreDescriptor core_{};
  CoreRevisionDescriptor revision_{};
};

}  // namespace vorna::testing

// Reported at the line of its use: the statement must raise `expectedCode` through the
// armed error exit.
#define EXPECT_BACKEND_ERROR(statement, expectedCode)                            \
  do {                                                                           \
    try {                                                                        \
      statement;                                                                 \
      ADD_FAILURE() << "no back-end error from " #statement;                     \
    } catch (const ::vorna::BackendUnwind& unwind) {                             \
      EXPECT_EQ(unwind.code, static_cast<std::uint32_t>(expectedCode)) << #statement; \
    }                                                                            \
  } while (false)

#define EXPECT_BACKEND_INTERNAL_ERROR(statement) \
  EXPECT_BACKEND_ERROR(statement, ::vorna::BACKEND_ERROR_INTERNAL)

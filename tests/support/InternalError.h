// The check that a statement ends in an internal error (a broken invariant caught by the
// recovery point of RuntimeTest).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "support/FatalError.h"

// Reported at the line of its use, naming the statement when no error came.
#define EXPECT_INTERNAL_ERROR(statement)                                                 \
  do {                                                                                   \
    try {                                                                                \
      statement;                                                                         \
      ADD_FAILURE() << "no internal error from " #statement;                             \
    } catch (const ::vorna::FatalErrorSignal& signal) {                                  \
      EXPECT_EQ(signal.code, static_cast<std::uint32_t>(::vorna::FATAL_INTERNAL_ERROR)); \
    }                                                                                    \
  } while (false)

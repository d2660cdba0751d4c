// The fixture of the source-text tests: counted module memory, a source manager and a
// diagnostics engine whose diagnostics are captured.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "diagnostics/DiagnosticEngine.h"
#include "source/MemoryBuffer.h"
#include "source/SourceManager.h"
#include "support/CapturingConsumer.h"
#include "support/CountingAllocator.h"
#include "support/MessageLanguage.h"

namespace vorna::testing {

class SourceTest : public RuntimeTest {
protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    scope_.emplace();
    manager_ = makeUnique<SourceManager>();
    engine_ = DiagnosticEngine::create(&consumer_, &*scope_, nullptr, manager_.get());
    manager_->setDiagnosticEngine(engine_.get());
  }
  void TearDown() override {
    engine_.reset();
    manager_.reset();
    scope_.reset();
    RuntimeTest::TearDown();
  }

  // A buffer over a copy of the bytes that the buffer owns.
  static MemoryBuffer* makeBuffer(const std::string& bytes, const char* name = "t.cg",
                                  DiagnosticEngine* engine = nullptr) {
    char* data = static_cast<char*>(allocate(bytes.size() + 1));
    std::memcpy(data, bytes.data(), bytes.size());
    data[bytes.size()] = '\0';
    return MemoryBuffer::create(data, static_cast<std::uint32_t>(bytes.size()), name, true, nullptr,
                                0, 0, engine);
  }

  // Registers a text and answers its first file id.
  std::uint32_t addText(const std::string& bytes, bool library = false, const char* name = "t.cg") {
    return manager_->addBuffer(makeBuffer(bytes, name), false, library, SourceLocation());
  }

  std::optional<MessageLanguageScope> scope_;
  CapturingConsumer consumer_;
  UniquePtr<SourceManager> manager_;
  UniquePtr<DiagnosticEngine> engine_;
};

// Runs a statement that must end in an internal error.
#define EXPECT_INTERNAL_ERROR(statement)                                                           \
  do {                                                                                             \
    try {                                                                                          \
      statement;                                                                                   \
      ADD_FAILURE() << "no internal error from " #statement;                                       \
    } catch (const FatalErrorSignal& signal) {                                                     \
      EXPECT_EQ(signal.code, static_cast<std::uint32_t>(FATAL_INTERNAL_ERROR));                    \
    }                                                                                              \
  } while (false)

}  // namespace vorna::testing

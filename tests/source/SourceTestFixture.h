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
#include "support/EngineTestFixture.h"
#include "support/InternalError.h"
#include "support/MessageLanguage.h"

namespace vorna::testing {

class SourceTest : public EngineTest {
protected:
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
};

}  // namespace vorna::testing

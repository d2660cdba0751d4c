// The diagnostic multiplexer.
#include <gtest/gtest.h>

#include "diagnostics/DiagnosticConsumer.h"
#include "support/CapturingConsumer.h"
#include "support/CountingAllocator.h"

namespace vorna {
namespace {

using testing::CapturingConsumer;

// Notes the order in which consumers are called.
class OrderConsumer : public DiagnosticConsumer {
public:
  // The log is borrowed, not owned. Several consumers share one string, so it must outlive them
  // all.
  OrderConsumer(std::string* log, char name) : log_(log), name_(name) {}
  std::uint32_t handleDiagnostic(SeverityClass, std::uint32_t, const char*,
                                 const DiagnosticRecord*) override {
    *log_ += name_;
    // Answering with the own name lets the caller tell which consumer's result the multiplexer
    // passed on.
    return static_cast<std::uint32_t>(name_);
  }

private:
  std::string* log_;
  char name_;
};

class DiagnosticConsumerTest : public testing::RuntimeTest {};

TEST_F(DiagnosticConsumerTest, MultiplexerForwardsInOrderAndAnswersWithTheLast) {
  auto multiplexer = DiagnosticMultiplexer::create();
  // With no consumer added, the answer is 0.
  EXPECT_EQ(multiplexer->handleDiagnostic(SeverityClass::ERROR, 1, "x", nullptr), 0u);

  std::string log;
  OrderConsumer a(&log, 'a'), b(&log, 'b');
  CapturingConsumer capture;
  capture.setResult(7);
  multiplexer->addConsumer(&a);
  // A null consumer is accepted and skipped, so the later calls neither crash nor change their
  // answer.
  multiplexer->addConsumer(nullptr);
  multiplexer->addConsumer(&capture);
  multiplexer->addConsumer(&b);
  EXPECT_EQ(multiplexer->handleDiagnostic(SeverityClass::WARNING, 3207, "text", nullptr),
            static_cast<std::uint32_t>('b'));
  // Adding a consumer twice is not filtered out. The first call logs "ab", the second "aba", and
  // the second entry of a now gives the last answer.
  multiplexer->addConsumer(&a);
  EXPECT_EQ(multiplexer->handleDiagnostic(SeverityClass::NOTE, 1000, "again", nullptr),
            static_cast<std::uint32_t>('a'));
  EXPECT_EQ(log, "abab" "a");
  EXPECT_EQ(capture.lines(), "warning 3207 text\nnote 1000 again\n");
}

}  // namespace
}  // namespace vorna

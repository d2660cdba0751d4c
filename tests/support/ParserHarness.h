// The parser tests' harness: a source string is preprocessed (an in-memory include
// loader serves named texts) and parsed through the pragma processor, with
// RecordingActions as the semantic actions and the diagnostics captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/CgDialect.h"
#include "diagnostics/DiagnosticEngine.h"
#include "frontend/Parser.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/LexerTokenRangeResolver.h"
#include "preprocessor/PragmaProcessor.h"
#include "preprocessor/Preprocessor.h"
#include "preprocessor/TokenSource.h"
#include "source/IncludeLoader.h"
#include "source/SourceManager.h"
#include "support/CapturingConsumer.h"
#include "support/CountingAllocator.h"
#include "support/EngineTestFixture.h"
#include "support/MessageLanguage.h"
#include "support/RecordingActions.h"

namespace vorna::testing {

// Serves the texts of `files` by their exact names.
class TextIncludeLoader : public IncludeLoader {
public:
  std::map<std::string, std::string> files;

  bool canWrite() override { return false; }
  char* readFile(const char* name, const SourceLocation*, std::uint32_t* size, const char** error) override;
  char* findFile(const char* name, const PathList*, StringRef, const SourceLocation*, const char** error) override;
  char* getDisplayPath(const char* name, const SourceLocation*) override { return copy(name); }
  bool getFileTimes(const char*, const SourceLocation*, std::uint32_t* first, std::uint32_t* second) override;
  bool writeFile(const char*, const char*, std::uint32_t, std::uint32_t, const char**) override { return false; }

private:
  static char* copy(const std::string& text);
};

// Hands out a fixed list of tokens, then end-of-file tokens at the last one's location.
class TokenListSource : public TokenSource {
public:
  explicit TokenListSource(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}
  void lex(Token& result) override;
  void peek(Token& result) override;
  std::uint32_t getDelay() const { return delay_; }
  void setDelay(std::uint32_t delay) override { delay_ = delay; }

private:
  std::vector<Token> tokens_;
  std::size_t next_ = 0;
  std::uint32_t delay_ = 0;
};

struct ParseOptions {
  bool cgfx = false;
  bool pedantic = false;
  // The restricted family of the language.
  bool restricted = false;
  // The dialect's extension keywords (__regformat, __nativecolor, bit_cast...).
  bool extensions = false;
  // Register the text as the system's own (like the standard-library declarations).
  bool library = false;
};

class ParserTest : public CompileEngineTest {
protected:
  void SetUp() override;
  void TearDown() override;

  // Sets up the chain over the text without parsing (replacing an earlier one); the
  // parser has no Scope yet.
  Parser& open(const std::string& text, const ParseOptions& options = {});
  // Parses the text as a translation unit.
  void parse(const std::string& text, const ParseOptions& options = {});
  // Destroys the parser and the pragma processor (which runs the pragmas still queued).
  void finish();
  // Later parses use these actions (a RecordingActions with overrides) instead of the
  // harness's own; null goes back to those. The object must outlive the parses.
  void useActions(RecordingActions* actions) { customActions_ = actions; }
  RecordingActions& actions() { return customActions_ != nullptr ? *customActions_ : *actions_; }
  IdentifierTable& identifiers() { return preprocessor_->getIdentifierTable(); }

  // "error 4403 type specifier 'float' clashes with previous 'float'" lines.
  std::string diagnostics() const { return consumer_.lines(); }
  // The same with "line:col " in front (or "- " without location).
  std::string diagnosticsAt() const;
  // The public numbers, space-separated.
  std::string numbers() const;
  std::string log() { return actions().log(); }
  std::string linesStartingWith(const std::string& prefix) { return actions().linesStartingWith(prefix); }
  std::string where(SourceLocation location) const;

  TextIncludeLoader loader_;
  UniquePtr<PathList> searchPaths_;
  std::optional<CgDialect> dialect_;
  UniquePtr<Preprocessor> preprocessor_;
  // The preprocessor's identifier table (null before the first open).
  IdentifierTable* identifiers_ = nullptr;
  std::optional<PragmaProcessor> pragmas_;
  std::optional<RecordingActions> actions_;
  std::optional<Parser> parser_;
  RecordingActions* customActions_ = nullptr;
};

}  // namespace vorna::testing

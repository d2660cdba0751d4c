// The fixture of the preprocessor tests: a source manager with in-memory files behind an
// include loader, an engine that captures diagnostics as the compile configures it, and
// a preprocessor read to its end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/CgDialect.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "preprocessor/LexerTokenRangeResolver.h"
#include "preprocessor/Preprocessor.h"
#include "preprocessor/Token.h"
#include "source/IncludeLoader.h"
#include "source/MemoryBuffer.h"
#include "source/SourceManager.h"
#include "support/CapturingConsumer.h"
#include "support/CountingAllocator.h"
#include "support/EngineTestFixture.h"
#include "support/MessageLanguage.h"
#include "target/GpuTargetDescription.h"

namespace vorna::testing {

// Serves named texts from memory: a name is found as it is or under a search path.
class MemoryIncludeLoader : public IncludeLoader {
public:
  std::map<std::string, std::string> files;
  std::vector<std::string> lookups;  // every name findFile was asked for

  bool canWrite() override { return false; }
  char* readFile(const char* name, const SourceLocation*, std::uint32_t* size, const char** error) override {
    auto found = files.find(name);
    if (found == files.end()) {
      *error = "no such file";
      return nullptr;
    }
    *size = static_cast<std::uint32_t>(found->second.size());
    return copy(found->second);
  }
  char* findFile(const char* name, const PathList* paths, StringRef directory, const SourceLocation*,
                 const char** error) override {
    lookups.push_back(name);
    std::vector<std::string> candidates;
    if (!directory.empty() && std::string(directory.data(), directory.size()) != "./")
      candidates.push_back(std::string(directory.data(), directory.size()) + name);
    if (paths != nullptr)
      for (const char* path : *paths) candidates.push_back(std::string(path) + name);
    candidates.push_back(name);
    for (const std::string& candidate : candidates)
      if (files.count(candidate)) return copy(candidate);
    *error = "file could not be found";
    return nullptr;
  }
  char* getDisplayPath(const char* name, const SourceLocation*) override { return copy(name); }
  bool getFileTimes(const char*, const SourceLocation*, std::uint32_t* first, std::uint32_t* second) override {
    *first = 0;
    *second = 0;
    return true;
  }
  bool writeFile(const char*, const char*, std::uint32_t, std::uint32_t, const char**) override { return false; }

private:
  static char* copy(const std::string& text) {
    char* block = static_cast<char*>(allocate(text.size() + 1));
    std::memcpy(block, text.c_str(), text.size() + 1);
    return block;
  }
};

struct PreprocessOptions {
  std::string prelude;       // the "<command-line>" text, none when empty
  bool prologue = false;     // read the target's predefined macros first
  std::uint32_t mode = DIALECT_MODE_CG;
  bool reportUnusedMacros = false;
};

class PreprocessorTest : public CompileEngineTest {
protected:
  void SetUp() override {
    CompileEngineTest::SetUp();
    searchPaths_ = makeUnique<PathList>();
  }
  void TearDown() override {
    preprocessor_.reset();
    dialect_.reset();
    searchPaths_.reset();
    CompileEngineTest::TearDown();
  }

  void addFile(const std::string& name, const std::string& text) { loader_.files[name] = text; }

  std::uint32_t addText(const std::string& name, const std::string& text, bool main, bool library) {
    char* data = static_cast<char*>(allocate(text.size() + 1));
    std::memcpy(data, text.c_str(), text.size() + 1);
    const char* bufferName = name == "<command-line>" ? COMMAND_LINE_BUFFER_NAME : name.c_str();
    MemoryBuffer* buffer = MemoryBuffer::create(data, static_cast<std::uint32_t>(text.size()), bufferName, true,
                                                nullptr, 0, 0, nullptr);
    return manager_->addBuffer(buffer, main, library, SourceLocation());
  }

  // Sets up a preprocessor over the main text (and the options' other texts) without
  // reading anything.
  Preprocessor& open(const std::string& source, const PreprocessOptions& options = PreprocessOptions()) {
    if (options.reportUnusedMacros) {
      DiagnosticOverridesRef overrides = DiagnosticOverridesRef::create();
      engine_->setOverrides(overrides.get());
    }
    dialect_ = createCgDialect(options.mode);
    dialect_->setExtensions(false);
    const StringRef macros = options.prologue ? StringRef(GPU_PREDEFINED_MACROS) : StringRef();
    preprocessor_ = Preprocessor::create(&loader_, searchPaths_.get(), manager_.get(), engine_.get(), dialect_.get(),
                                         macros, false, false);
    preprocessor_->enterSourceFile(addText("main.cg", source, true, false), true);
    if (!options.prelude.empty()) preprocessor_->enterSourceFile(addText("<command-line>", options.prelude, false, true), false);
    preprocessor_->enterPrologue();
    return *preprocessor_;
  }

  // Every token up to the end of the input.
  std::vector<Token> lexAll(Preprocessor& preprocessor) {
    std::vector<Token> tokens;
    for (int guard = 0; guard < 1000000; ++guard) {
      Token token;
      preprocessor.lex(token);
      if (token.is(TokenKind::END_OF_FILE)) break;
      tokens.push_back(token);
    }
    return tokens;
  }

  std::vector<Token> preprocess(const std::string& source, const PreprocessOptions& options = PreprocessOptions()) {
    return lexAll(open(source, options));
  }

  std::string spelling(const Token& token) const {
    if (token.length == 0) return std::string();
    InlineByteVector out;
    const std::uint32_t size = token.getSpellingInto(out, *manager_);
    return std::string(out.data(), size);
  }

  // The spellings joined by single blanks; end-of-directive tokens show as "<eod>".
  std::string spellings(const std::vector<Token>& tokens) const {
    std::string text;
    for (const Token& token : tokens) {
      if (!text.empty()) text += ' ';
      text += token.is(TokenKind::END_OF_DIRECTIVE) ? "<eod>" : spelling(token);
    }
    return text;
  }

  // The spellings as they would be printed: a blank for a leading-space flag and a line
  // break for a first-on-line flag.
  std::string text(const std::vector<Token>& tokens) const {
    std::string out;
    for (const Token& token : tokens) {
      if (!out.empty() && token.isStartOfLine()) out += '\n';
      else if (!out.empty() && token.hasLeadingSpace()) out += ' ';
      out += spelling(token);
    }
    return out;
  }

  std::string preprocessed(const std::string& source, const PreprocessOptions& options = PreprocessOptions()) {
    return spellings(preprocess(source, options));
  }

  // "level number text" of every diagnostic, with "@line:column" when it has a location.
  std::vector<std::string> diagnostics() const {
    std::vector<std::string> lines;
    for (const CapturedDiagnostic& diagnostic : consumer_.diagnostics()) {
      std::string line = std::string(CapturingConsumer::levelName(diagnostic.severity)) + " " +
                         std::to_string(diagnostic.number) + " " + diagnostic.text;
      if (diagnostic.location.isValid())
        line += " @" + std::to_string(manager_->getLineNumber(diagnostic.location)) + ":" +
                std::to_string(manager_->getColumnNumber(diagnostic.location));
      lines.push_back(line);
    }
    return lines;
  }

  // The public numbers of the captured diagnostics, blank-separated.
  std::string numbers() const {
    std::string text;
    for (const CapturedDiagnostic& diagnostic : consumer_.diagnostics())
      text.append(text.empty() ? "" : " ").append(std::to_string(diagnostic.number));
    return text;
  }

  MemoryIncludeLoader loader_;
  UniquePtr<PathList> searchPaths_;
  UniquePtr<CgDialect> dialect_;
  UniquePtr<Preprocessor> preprocessor_;
};

}  // namespace vorna::testing

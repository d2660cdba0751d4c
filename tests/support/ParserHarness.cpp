// The parser tests' harness.
#include "support/ParserHarness.h"

#include <cstring>

#include "diagnostics/FrontEndCatalogue.h"
#include "source/MemoryBuffer.h"

namespace vorna::testing {

// Allocates one byte beyond the text so that the terminator from c_str() is copied as well and the
// block can be read as a C string.
char* TextIncludeLoader::copy(const std::string& text) {
  char* block = static_cast<char*>(allocate(text.size() + 1));
  std::memcpy(block, text.c_str(), text.size() + 1);
  return block;
}

char* TextIncludeLoader::readFile(const char* name, const SourceLocation*, std::uint32_t* size, const char** error) {
  auto found = files.find(name);
  if (found == files.end()) {
    *error = "no such file";
    return nullptr;
  }
  *size = static_cast<std::uint32_t>(found->second.size());
  // The size stored above leaves out the terminator that copy() appends: a text of 10 characters
  // reports 10 in a block of 11 bytes.
  return copy(found->second);
}

char* TextIncludeLoader::findFile(const char* name, const PathList*, StringRef, const SourceLocation*,
                                  const char** error) {
  // The path handed back is the requested name itself, whatever the search paths are, so it is
  // again a key that readFile() finds in the same map.
  if (files.count(name) != 0) return copy(name);
  *error = "file could not be found";
  return nullptr;
}

bool TextIncludeLoader::getFileTimes(const char*, const SourceLocation*, std::uint32_t* first,
                                     std::uint32_t* second) {
  *first = 0;
  *second = 0;
  return true;
}

void TokenListSource::lex(Token& result) {
  // peek() fills the result before the cursor moves, so both calls agree on the token. At the end
  // of the list next_ stays put and further calls keep giving end-of-file.
  peek(result);
  if (next_ < tokens_.size()) ++next_;
}

void TokenListSource::peek(Token& result) {
  if (next_ < tokens_.size()) {
    result = tokens_[next_];
    return;
  }
  result.clear();
  result.kind = TokenKind::END_OF_FILE;
  if (!tokens_.empty()) result.location = tokens_.back().location;
}

void ParserTest::SetUp() {
  CompileEngineTest::SetUp();
  searchPaths_ = makeUnique<PathList>();
}

void ParserTest::finish() {
  parser_.reset();
  if (pragmas_) pragmas_->executePending();
  pragmas_.reset();
}

void ParserTest::TearDown() {
  finish();
  actions_.reset();
  identifiers_ = nullptr;
  preprocessor_.reset();
  dialect_.reset();
  searchPaths_.reset();
  CompileEngineTest::TearDown();
}

Parser& ParserTest::open(const std::string& text, const ParseOptions& options) {
  // The old chain is taken down from the parser to the preprocessor before emplace() destroys the
  // dialect they were built with.
  finish();
  actions_.reset();
  identifiers_ = nullptr;
  preprocessor_.reset();
  dialect_.emplace(options.restricted ? DIALECT_RESTRICTED : DIALECT_STANDARD,
                   options.cgfx ? DIALECT_MODE_CGFX : DIALECT_MODE_CG);
  dialect_->setExtensions(options.extensions);

  char* data = static_cast<char*>(allocate(text.size() + 1));
  if (!text.empty()) std::memcpy(data, text.data(), text.size());
  data[text.size()] = '\0';
  MemoryBuffer* buffer = MemoryBuffer::create(data, static_cast<std::uint32_t>(text.size()), "t.cg", true,
                                              nullptr, 0, 0, nullptr);
  const std::uint32_t id = manager_->addBuffer(buffer, true, options.library, SourceLocation());
  preprocessor_ = Preprocessor::create(&loader_, searchPaths_.get(), manager_.get(), engine_.get(), &*dialect_,
                                       StringRef(), false, false);
  preprocessor_->enterSourceFile(id, true);
  identifiers_ = &preprocessor_->getIdentifierTable();
  actions_.emplace(manager_.get());
  pragmas_.emplace(*preprocessor_, nullptr, *engine_, *dialect_);
  // actions() is evaluated here, so useActions() must be called before open() to affect this
  // parser.
  parser_.emplace(*pragmas_, actions(), *engine_, *dialect_, options.pedantic);
  return *parser_;
}

void ParserTest::parse(const std::string& text, const ParseOptions& options) {
  open(text, options).parseTranslationUnit(identifiers());
}

std::string ParserTest::where(SourceLocation location) const {
  if (!location.isValid()) return "-";
  return std::to_string(manager_->getLineNumber(location)) + ":" + std::to_string(manager_->getColumnNumber(location));
}

std::string ParserTest::diagnosticsAt() const {
  std::string text;
  for (const CapturedDiagnostic& diagnostic : consumer_.diagnostics())
    text += where(diagnostic.location) + " " + CapturingConsumer::levelName(diagnostic.severity) + " " +
            std::to_string(diagnostic.number) + " " + diagnostic.text + "\n";
  return text;
}

std::string ParserTest::numbers() const {
  std::string text;
  for (const CapturedDiagnostic& diagnostic : consumer_.diagnostics())
    text.append(text.empty() ? "" : " ").append(std::to_string(diagnostic.number));
  return text;
}

}  // namespace vorna::testing

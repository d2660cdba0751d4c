// The fixture of the lexical-layer tests: counted module memory, a source manager, an
// engine that captures diagnostics, and the identifier table of a plain Cg compile.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/CgDialect.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "preprocessor/FileLexer.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/LexerTokenRangeResolver.h"
#include "preprocessor/Token.h"
#include "source/MemoryBuffer.h"
#include "source/SourceManager.h"
#include "support/CapturingConsumer.h"
#include "support/CountingAllocator.h"
#include "support/EngineTestFixture.h"
#include "support/InternalError.h"
#include "support/MessageLanguage.h"

namespace vorna::testing {

class LexerTest : public CompileEngineTest {
protected:
  void SetUp() override {
    CompileEngineTest::SetUp();
    dialect_ = createCgDialect(DIALECT_MODE_CG);
    dialect_->setExtensions(false);
    identifiers_ = makeUnique<IdentifierTable>(*dialect_);
  }
  void TearDown() override {
    lexer_.reset();
    identifiers_.reset();
    dialect_.reset();
    CompileEngineTest::TearDown();
  }

  // Lets the warnings the front end suppresses by default (no newline at end of file)
  // through.
  void clearSuppressedWarnings() {
    DiagnosticOverridesRef overrides = DiagnosticOverridesRef::create();
    engine_->setOverrides(overrides.get());
  }

  std::uint32_t addText(const std::string& bytes) {
    char* data = static_cast<char*>(allocate(bytes.size() + 1));
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    data[bytes.size()] = '\0';
    MemoryBuffer* buffer = MemoryBuffer::create(data, static_cast<std::uint32_t>(bytes.size()), "t.cg", true,
                                                nullptr, 0, 0, nullptr);
    return manager_->addBuffer(buffer, false, false, SourceLocation());
  }

  // A lexer over a new text, kept in lexer_.
  FileLexer& open(const std::string& bytes) {
    const std::uint32_t id = addText(bytes);
    lexer_ = makeUnique<FileLexer>(engine_.get(), *manager_, identifiers_.get(), SourceLocation::makeFileLocation(id, 0));
    return *lexer_;
  }

  // Every token up to (not including) end of file or end of directive.
  std::vector<Token> lexAll(FileLexer& lexer) {
    std::vector<Token> tokens;
    for (int guard = 0; guard < 100000; ++guard) {
      Token token;
      lexer.lex(token);
      if (token.is(TokenKind::END_OF_FILE) || token.is(TokenKind::END_OF_DIRECTIVE)) break;
      tokens.push_back(token);
    }
    return tokens;
  }

  std::string spelling(const Token& token) {
    if (token.length == 0) return std::string();
    InlineByteVector out;
    const std::uint32_t size = token.getSpellingInto(out, *manager_);
    return std::string(out.data(), size);
  }

  // A compact form of a token: punctuators as themselves, keywords as "kw:" and their
  // name (with "/" and the dimension byte in hex when there is one), others as a tag and
  // their spelling.
  std::string render(const Token& token) {
    switch (token.kind) {
    case TokenKind::IDENTIFIER: return "id:" + spelling(token);
    case TokenKind::NUMERIC_CONSTANT: return "num:" + spelling(token);
    case TokenKind::STRING_LITERAL: return "str:" + spelling(token);
    case TokenKind::CHAR_CONSTANT: return "chr:" + spelling(token);
    case TokenKind::UNKNOWN: return "unk:" + spelling(token);
    case TokenKind::COMMENT: return "comment:" + spelling(token);
    case TokenKind::WHITE_SPACE: return "ws";
    case TokenKind::END_OF_DIRECTIVE: return "eod";
    case TokenKind::END_OF_FILE: return "eof";
    default: break;
    }
    std::string text = getTokenKindName(token.kind, MESSAGE_LANGUAGE_ENGLISH);
    if (!isKeywordKind(token.kind)) return text;
    text = "kw:" + text;
    if (token.dimension != 0) {
      char suffix[8];
      std::snprintf(suffix, sizeof suffix, "/%x", token.dimension);
      text += suffix;
    }
    return text;
  }

  std::string renderAll(const std::vector<Token>& tokens) {
    std::string text;
    for (const Token& token : tokens) text.append(text.empty() ? "" : " ").append(render(token));
    return text;
  }

  // The public numbers of the captured diagnostics, space-separated.
  std::string numbers() const {
    std::string text;
    for (const CapturedDiagnostic& diagnostic : consumer_.diagnostics())
      text.append(text.empty() ? "" : " ").append(std::to_string(diagnostic.number));
    return text;
  }

  std::uint32_t offsetOf(SourceLocation location) const { return location.fileOffset(); }

  UniquePtr<CgDialect> dialect_;
  UniquePtr<IdentifierTable> identifiers_;
  UniquePtr<FileLexer> lexer_;
};

}  // namespace vorna::testing

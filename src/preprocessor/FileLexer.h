// FileLexer: turns the bytes of one source text into tokens.
#pragma once

#include <cstdint>

#include "preprocessor/LexerBase.h"
#include "support/Memory.h"
#include "support/SourceLocation.h"
#include "support/StringHashTable.h"

namespace vorna {

class IdentifierTable;
class SourceManager;

class FileLexer : public LexerBase {
public:
  // Lexes the text of the file that holds `location`, from the character at `location`
  // (or from `begin` when given) to its terminating NUL (or to `end` when given, whose
  // byte must be NUL). Without an engine and identifier table nothing is reported and no
  // identifier is looked up.
  FileLexer(DiagnosticEngine* engine, SourceManager& sourceManager, IdentifierTable* identifiers,
            SourceLocation location, const char* begin = nullptr, const char* end = nullptr);
  ~FileLexer() override = default;

  // A lexer for one token from `start`: no diagnostics, no identifier look-up.
  static UniquePtr<FileLexer> createRaw(SourceManager& sourceManager, const char* start, const char* end,
                                        SourceLocation location);

  void lex(Token& result) override;
  // Lexes the next token and puts the cursor back; the other state keeps what lexing
  // left. Diagnostics wait until the token is lexed for real.
  void peek(Token& result) override;

  // In directive mode a line break ends the token stream with an end-of-directive token
  // and keywords stay identifiers. Switching to the mode the lexer is in is an internal
  // error.
  void setDirectiveMode(bool on);
  bool isDirectiveMode() const { return directiveMode_ != 0; }
  // Raw mode: no diagnostics and no identifier look-up (for skipped conditional groups).
  void setRaw(bool on) { raw_ = on ? 1 : 0; }
  bool isRaw() const { return raw_ != 0; }
  void setKeepWhiteSpace(bool on) { keepWhiteSpace_ = on ? 1 : 0; }
  bool getKeepWhiteSpace() const { return keepWhiteSpace_ != 0; }
  void setKeepComments(bool on) { keepComments_ = on ? 1 : 0; }
  bool getKeepComments() const { return keepComments_ != 0; }
  bool isAtLineStart() const { return atLineStart_ != 0; }

  // From here on, locations count from `base`, the location that `baseCharacter` now
  // has (the renumbered space of a #line directive).
  void setExpansionBase(SourceLocation base, const char* baseCharacter);
  SourceLocation getExpansionBase() const { return expansionBase_; }

  // Directive mode only: the rest of the line as one unknown token whose length runs
  // past the line break (or the final NUL); the cursor stays on that byte.
  void readRestOfLine(Token& result);

  SourceLocation getLocation(const char* character) const;
  const char* getTextBegin() const { return textBegin_; }
  const char* getTextEnd() const { return textEnd_; }
  const char* getCursor() const { return cursor_; }
  SourceManager& getSourceManager() const { return *sourceManager_; }

  // Attaches the IdentifierInfo to an identifier token that has none and gives type
  // keywords with a vector or matrix suffix their dimension; `text` is the token's
  // cleaned spelling.
  static void lookUpIdentifier(Token& token, IdentifierTable& identifiers, const char* text, std::uint32_t length) {
    lookUpIdentifier(token, identifiers, text, length, StringHashTable::hashKey(text, text + length));
  }
  // The same for a text whose identifier-table hash the caller has.
  static void lookUpIdentifier(Token& token, IdentifierTable& identifiers, const char* text, std::uint32_t length,
                               std::uint32_t hash);
  // The same for a token this lexer has just formed.
  void lookUpIdentifier(Token& token);

  // Copies the `length` source bytes at `source` one logical character at a time,
  // dropping escaped newlines; returns the bytes written (no NUL is added).
  static std::uint32_t cleanSpelling(const char* source, std::uint32_t length, char* out);

private:
  void lexToken(Token& result);
  // The logical character at `p` and the bytes it takes, line splices folded. With a
  // token, a splice marks it for cleaning and may be reported.
  char readChar(const char* p, std::uint32_t& size, Token* token);
  bool diagnosticsEnabled() const { return raw_ == 0 && quiet_ == 0 && engine_ != nullptr; }
  void report(const char* at, DiagnosticId id);

  void formToken(Token& result, const char* start, const char* end, TokenKind kind);
  // True when a token was formed, false when lexing goes on at the cursor.
  // `afterLineBreak`: the byte before `from` was a line break the caller consumed.
  bool skipWhiteSpace(Token& result, const char* start, const char* from, bool afterLineBreak);
  bool skipLineComment(Token& result, const char* start, const char* from);
  bool skipBlockComment(Token& result, const char* start, const char* from);
  void lexIdentifier(Token& result, const char* start, const char* from);
  void lexNumber(Token& result, const char* start, const char* from, bool periodSeen);
  void lexCharConstant(Token& result, const char* start, const char* from);
  void lexString(Token& result, const char* start, const char* from);
  void lexEndOfFile(Token& result);

  std::uint8_t atLineStart_ = 1;
  std::uint8_t raw_ = 0;
  std::uint8_t directiveMode_ = 0;
  // Set while peeking, so that diagnostics are given once, when the token is lexed.
  std::uint8_t quiet_ = 0;
  std::uint8_t keepWhiteSpace_ = 0;
  std::uint8_t keepComments_ = 0;
  std::uint8_t missingNewlineReported_ = 0;
  SourceManager* sourceManager_;
  SourceLocation fileLocation_;
  const char* textBegin_;
  const char* textEnd_;
  const char* cursor_;
  SourceLocation expansionBase_;
  const char* expansionBaseCharacter_ = nullptr;
};

}  // namespace vorna

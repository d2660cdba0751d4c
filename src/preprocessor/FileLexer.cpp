// The file lexer: character reading with line splices, the token dispatch, identifiers
// with their keyword and type-suffix look-up, numbers, literals, comments and white space.
#include "preprocessor/FileLexer.h"

#include <cstring>

#include "preprocessor/IdentifierTable.h"
#include "source/MemoryBuffer.h"
#include "source/SourceManager.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/TextEncoding.h"

namespace vorna {

namespace {

// Each class is a bit of its own, so one table look-up can test for several classes with a mask.
// Carriage return counts as blank here, although isLineBreak also takes it as a line break.
enum CharClass : std::uint8_t {
  CHAR_BLANK = 0x01,     // tab, carriage return, space
  CHAR_VERTICAL = 0x02,  // line feed, vertical tab, form feed
  CHAR_LETTER = 0x04,
  CHAR_DIGIT = 0x08,
  CHAR_UNDERSCORE = 0x10,
  CHAR_PERIOD = 0x20,
};

struct CharClassTable {
  std::uint8_t classes[128];
};

// The table starts zeroed, so a character not set here, such as '$' or '\0', belongs to no class.
// Runs of blanks or identifier characters therefore stop at the terminating null without a
// separate end check.
constexpr CharClassTable buildCharClasses() {
  CharClassTable table{};
  table.classes[static_cast<int>('\t')] = CHAR_BLANK;
  table.classes[static_cast<int>('\r')] = CHAR_BLANK;
  table.classes[static_cast<int>(' ')] = CHAR_BLANK;
  table.classes[static_cast<int>('\n')] = CHAR_VERTICAL;
  table.classes[static_cast<int>('\v')] = CHAR_VERTICAL;
  table.classes[static_cast<int>('\f')] = CHAR_VERTICAL;
  for (int c = 'A'; c <= 'Z'; ++c) table.classes[c] = CHAR_LETTER;
  for (int c = 'a'; c <= 'z'; ++c) table.classes[c] = CHAR_LETTER;
  for (int c = '0'; c <= '9'; ++c) table.classes[c] = CHAR_DIGIT;
  table.classes[static_cast<int>('_')] = CHAR_UNDERSCORE;
  table.classes[static_cast<int>('.')] = CHAR_PERIOD;
  return table;
}

constexpr CharClassTable CHAR_CLASSES = buildCharClasses();

inline std::uint8_t classOf(char c) {
  // Plain char may be signed, so without this cast a byte such as 0xC3 could become a negative
  // index. Bytes from 128 up get class 0 and never read past the table.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 128 ? CHAR_CLASSES.classes[byte] : 0;
}
inline bool isBlankOrVertical(char c) { return (classOf(c) & (CHAR_BLANK | CHAR_VERTICAL)) != 0; }
inline bool isIdentifierChar(char c) { return (classOf(c) & (CHAR_LETTER | CHAR_DIGIT | CHAR_UNDERSCORE)) != 0; }
inline bool isDigitChar(char c) { return (classOf(c) & CHAR_DIGIT) != 0; }
inline bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// The logical character at `p` and its size in bytes. A backslash followed by blank or
// vertical bytes up to a line break is a splice: `onSplice` hears of each one (with the
// byte after its backslash and whether blanks separate it from the break), and reading
// goes on after the break. A backslash followed by blanks that reach no line break is
// dropped in favour of the first blank.
template <typename OnSplice>
inline char readLogicalChar(const char* p, std::uint32_t& size, OnSplice&& onSplice) {
  // Worked example: for a backslash, a line feed and 'A', q moves from p to p + 2, the size
  // becomes 3 and 'A' is returned. Several splices in a row are passed in the same call, and the
  // size counts all their bytes.
  const char* q = p;
  for (;;) {
    // Reading q[1] stays inside the text, because it is only read when *q is a backslash and so
    // not the terminator.
    if (*q != '\\' || !isBlankOrVertical(q[1])) {
      size = static_cast<std::uint32_t>(q - p + 1);
      return *q;
    }
    const char* run = q + 1;
    while (isBlankOrVertical(*run) && !isLineBreak(*run)) ++run;
    // For a backslash, a space and 'x' the result is the space with size 2, and onSplice is not
    // called.
    if (!isLineBreak(*run)) {
      size = static_cast<std::uint32_t>(q - p + 2);
      return q[1];
    }
    onSplice(q + 1, run > q + 1);
    const char* next = run + 1;
    // CR LF or LF CR is one break, while two equal bytes are two breaks, of which only the first
    // belongs to the splice.
    if (isLineBreak(*next) && *next != *run) ++next;
    q = next;
  }
}

// Gives the same characters and sizes as FileLexer::readChar but marks no token and reports
// nothing, which suits copying text that has already been lexed.
inline char readCharNoDiag(const char* p, std::uint32_t& size) {
  return readLogicalChar(p, size, [](const char*, bool) {});
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction and state

FileLexer::FileLexer(DiagnosticEngine* engine, SourceManager& sourceManager, IdentifierTable* identifiers,
                     SourceLocation location, const char* begin, const char* end)
    : LexerBase(engine, identifiers), sourceManager_(&sourceManager), fileLocation_(location) {
  // A null begin or end is filled in from the source manager: begin from the character at the
  // location, end from the end of its buffer. A begin that was passed in must still lie inside
  // that buffer.
  if (begin == nullptr || end == nullptr) {
    const SourceLocation fileLocation = sourceManager.getFileLocation(location);
    if (!fileLocation.isValid()) raiseFatalError(FATAL_INTERNAL_ERROR);
    const MemoryBuffer* buffer = sourceManager.getFileEntry(fileLocation.fileId())->getContent()->getBuffer();
    const char* start = sourceManager.getCharacterData(location);
    if (begin == nullptr) begin = start;
    if (end == nullptr) end = buffer->getBufferEnd();
    if (begin < buffer->getBufferStart() || begin > buffer->getBufferEnd()) raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  // The text must end in a null byte. The scanning loops look one or more bytes ahead and rely on
  // that byte to stop them, so a range cut out of the middle of a text is refused.
  if (begin == nullptr || end == nullptr || begin > end || *end != '\0') raiseFatalError(FATAL_INTERNAL_ERROR);
  textBegin_ = begin;
  textEnd_ = end;
  cursor_ = begin;
}

// Such a lexer has neither diagnostics nor an identifier table, so identifiers come out as plain
// IDENTIFIER tokens without a look-up. lookUpIdentifier(Token&) needs a lexer that has a table.
UniquePtr<FileLexer> FileLexer::createRaw(SourceManager& sourceManager, const char* start, const char* end,
                                          SourceLocation location) {
  UniquePtr<FileLexer> lexer = makeUnique<FileLexer>(nullptr, sourceManager, nullptr, location, start, end);
  lexer->setRaw(true);
  return lexer;
}

void FileLexer::setDirectiveMode(bool on) {
  // Setting the mode it already has is fatal, so the calls that switch it on and off must
  // alternate.
  if ((directiveMode_ != 0) == on) raiseFatalError(FATAL_INTERNAL_ERROR);
  directiveMode_ = on ? 1 : 0;
}

// Makes getLocation count from `base`, which stands for `baseCharacter`. An invalid base switches
// back to file locations, but the character must lie within the text even then.
void FileLexer::setExpansionBase(SourceLocation base, const char* baseCharacter) {
  if (baseCharacter < textBegin_ || baseCharacter > textEnd_) raiseFatalError(FATAL_INTERNAL_ERROR);
  expansionBase_ = base;
  expansionBaseCharacter_ = base.isValid() ? baseCharacter : nullptr;
}

SourceLocation FileLexer::getLocation(const char* character) const {
  // If the base character is at text offset 10, a character at offset 14 maps to expansionBase_
  // plus 4; without a base it maps to fileLocation_ plus 14.
  if (expansionBaseCharacter_ != nullptr)
    return expansionBase_.offsetBy(static_cast<std::int32_t>(character - expansionBaseCharacter_));
  return fileLocation_.offsetBy(static_cast<std::int32_t>(character - textBegin_));
}

void FileLexer::report(const char* at, DiagnosticId id) {
  if (raw_ || quiet_) return;
  startDiagnostic(getLocation(at), id).emit();
}

// A null token makes this a pure look-ahead. The lexing loops first look with null and read again
// with the token only once the character is accepted, so a splice after the token's last character
// does not mark it, and a spaced splice is not reported at each look.
char FileLexer::readChar(const char* p, std::uint32_t& size, Token* token) {
  if (*p != '\\') {
    size = 1;
    return *p;
  }
  return readLogicalChar(p, size, [this, token](const char* afterBackslash, bool spaced) {
    if (token == nullptr) return;
    token->setFlag(TOKEN_NEEDS_CLEANING);
    if (spaced) report(afterBackslash, diag::frontend::BACKSLASH_NEWLINE_SEPARATED_BY_SPACE);
  });
}

// `out` needs room for `length` bytes: each step writes one byte and moves on by at least one, so
// the result is never longer than the source. For "ab", a backslash, a line feed and "c", length 5
// gives "abc" and returns 3.
std::uint32_t FileLexer::cleanSpelling(const char* source, std::uint32_t length, char* out) {
  const char* p = source;
  const char* end = source + length;
  char* o = out;
  while (p < end) {
    std::uint32_t size;
    const char c = readCharNoDiag(p, size);
    if (p + size > end) {
      // A splice that the token does not cover ends the copy where the token ends.
      while (p < end) *o++ = *p++;
      break;
    }
    *o++ = c;
    p += size;
  }
  return static_cast<std::uint32_t>(o - out);
}

// ---------------------------------------------------------------------------------------
// Tokens

void FileLexer::lex(Token& result) {
  lexToken(result);
  // Comments, white space and end markers leave atLineStart_ alone, so a '#' that follows only a
  // comment on its line still gets TOKEN_START_OF_LINE.
  switch (result.kind) {
  case TokenKind::END_OF_FILE:
  case TokenKind::END_OF_DIRECTIVE:
  case TokenKind::COMMENT:
  case TokenKind::WHITE_SPACE:
    break;
  default:
    atLineStart_ = 0;
    break;
  }
}

void FileLexer::peek(Token& result) {
  const char* saved = cursor_;
  // Keeps reports quiet during the look-ahead; they come out when the token is lexed for real. It
  // is a count, not a flag, so nested use would still balance.
  ++quiet_;
  lex(result);
  --quiet_;
  cursor_ = saved;
}

// Does not move cursor_; the callers set it themselves. The length covers raw source bytes,
// splices included, and only the end markers may be empty.
void FileLexer::formToken(Token& result, const char* start, const char* end, TokenKind kind) {
  const std::ptrdiff_t length = end - start;
  const bool mayBeEmpty =
      kind == TokenKind::END_OF_FILE || kind == TokenKind::END_OF_MACRO_ARGUMENT || kind == TokenKind::END_OF_DIRECTIVE;
  if (length < 0 || length > 0xFFFFFFFF || (length == 0 && !mayBeEmpty)) {
    result.clear();
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  result.kind = kind;
  result.location = getLocation(start);
  result.length = static_cast<std::uint32_t>(length);
}

void FileLexer::lexToken(Token& result) {
  result.clear();
  // Each pass either forms a token and returns, or skips white space or a comment and starts
  // again. Leading-space flags carry over from skipped text to the token that follows it.
  for (;;) {
    // A splice inside text skipped on an earlier pass must not mark the token that is finally
    // formed.
    result.clearFlag(TOKEN_NEEDS_CLEANING);
    if (atLineStart_) result.setFlag(TOKEN_START_OF_LINE);
    else result.clearFlag(TOKEN_START_OF_LINE);
    if (cursor_ > textEnd_) raiseFatalError(FATAL_INTERNAL_ERROR);

    const char* start = cursor_;
    // Fast path for plain blanks. Unless white space is kept as tokens, lexing goes straight on to
    // the character after the run.
    if (*start == ' ' || *start == '\t') {
      const char* p = start;
      while (*p == ' ' || *p == '\t') ++p;
      cursor_ = p;
      if (keepWhiteSpace_) {
        formToken(result, start, p, TokenKind::WHITE_SPACE);
        return;
      }
      result.setFlag(TOKEN_LEADING_SPACE);
      start = p;
    }

    std::uint32_t size;
    const char c = readChar(start, size, &result);
    // The token starts at the byte of its first logical character, after any splice.
    const char* first = start + size - 1;
    const char* next = start + size;

    // A non-ASCII character outside literals and comments counts as white space, so it separates
    // the tokens on either side of it.
    if (static_cast<unsigned char>(c) >= 0x80) {
      report(first, diag::frontend::STRAY_UNICODE_CHARACTER_IGNORED);
      const char* after = first;
      decodeUtf8Character(after);
      result.setFlag(TOKEN_LEADING_SPACE);
      if (skipWhiteSpace(result, first, after, false)) return;
      continue;
    }

    // Stays UNKNOWN for a character that no case claims; it still becomes a token, so nothing is
    // dropped silently.
    TokenKind kind = TokenKind::UNKNOWN;
    const char* q = next;
    // The logical character at q, and consuming it (marking splices on the token).
    std::uint32_t nextSize = 0;
    auto peekNext = [&]() { return readChar(q, nextSize, nullptr); };
    // Uses the nextSize left by the last peekNext, so each call needs a peekNext at the same q
    // before it. The second read is there only to mark the token and report spaced splices.
    auto takeNext = [&]() {
      if (nextSize > 1) readChar(q, nextSize, &result);
      q += nextSize;
    };

    switch (c) {
    case '\0':
      // The position tells the terminator from a null byte within the text. `first` is compared,
      // not `start`, because a splice may stand right before the end.
      if (first == textEnd_) {
        cursor_ = textEnd_;
        lexEndOfFile(result);
        return;
      }
      report(first, diag::frontend::STRAY_NULL_CHARACTER_IGNORED);
      result.setFlag(TOKEN_LEADING_SPACE);
      if (skipWhiteSpace(result, first, next, false)) return;
      continue;

    // A space or tab gets here only behind a backslash, since plain ones were passed above.
    case '\v':
    case '\f':
    case ' ':
    case '\t':
      result.setFlag(TOKEN_LEADING_SPACE);
      if (skipWhiteSpace(result, first, next, false)) return;
      continue;

    case '\n':
    case '\r': {
      atLineStart_ = 1;
      // The cursor stays on the break, so each further call gives END_OF_DIRECTIVE again until
      // directive mode is switched off. The break is then read as ordinary white space.
      if (directiveMode_) {
        cursor_ = first;
        formToken(result, first, first, TokenKind::END_OF_DIRECTIVE);
        return;
      }
      const char* after = next;
      if (isLineBreak(*after) && *after != c) ++after;
      // Blanks before the break belong to the old line and must not count as space before the
      // first token of the new one.
      result.clearFlag(TOKEN_LEADING_SPACE);
      if (skipWhiteSpace(result, first, after, true)) return;
      continue;
    }

    case '"':
      lexString(result, first, next);
      return;
    case '\'':
      lexCharConstant(result, first, next);
      return;

    case '.': {
      const char second = peekNext();
      if (isDigitChar(second)) {
        lexNumber(result, first, next, true);
        return;
      }
      kind = TokenKind::PERIOD;
      if (second == '.') {
        const char* afterSecond = q + nextSize;
        std::uint32_t thirdSize;
        // Looks at the third character without taking the second. For ".." followed by anything
        // else the token is a single PERIOD, and the second period is left for the next call.
        if (readChar(afterSecond, thirdSize, nullptr) == '.') {
          takeNext();
          // Refreshes nextSize for the third period before it is taken.
          peekNext();
          takeNext();
          kind = TokenKind::ELLIPSIS;
        }
      }
      break;
    }

    case '/': {
      const char second = peekNext();
      if (second == '/') {
        takeNext();
        if (skipLineComment(result, first, q)) return;
        continue;
      }
      if (second == '*') {
        takeNext();
        if (skipBlockComment(result, first, q)) return;
        continue;
      }
      kind = TokenKind::SLASH;
      if (second == '=') {
        takeNext();
        kind = TokenKind::SLASH_EQUAL;
      }
      break;
    }

    case '!':
      kind = TokenKind::EXCLAIM;
      if (peekNext() == '=') {
        takeNext();
        kind = TokenKind::EXCLAIM_EQUAL;
      }
      break;
    case '#':
      kind = TokenKind::HASH;
      if (peekNext() == '#') {
        takeNext();
        kind = TokenKind::HASH_HASH;
      }
      break;
    case '%':
      kind = TokenKind::PERCENT;
      if (peekNext() == '=') {
        takeNext();
        kind = TokenKind::PERCENT_EQUAL;
      }
      break;
    case '&': {
      kind = TokenKind::AMP;
      const char second = peekNext();
      if (second == '&') {
        takeNext();
        kind = TokenKind::AMP_AMP;
      } else if (second == '=') {
        takeNext();
        kind = TokenKind::AMP_EQUAL;
      }
      break;
    }
    case '(': kind = TokenKind::L_PAREN; break;
    case ')': kind = TokenKind::R_PAREN; break;
    case '*':
      kind = TokenKind::STAR;
      if (peekNext() == '=') {
        takeNext();
        kind = TokenKind::STAR_EQUAL;
      }
      break;
    case '+': {
      kind = TokenKind::PLUS;
      const char second = peekNext();
      if (second == '+') {
        takeNext();
        kind = TokenKind::PLUS_PLUS;
      } else if (second == '=') {
        takeNext();
        kind = TokenKind::PLUS_EQUAL;
      }
      break;
    }
    case ',': kind = TokenKind::COMMA; break;
    case '-': {
      kind = TokenKind::MINUS;
      const char second = peekNext();
      if (second == '-') {
        takeNext();
        kind = TokenKind::MINUS_MINUS;
      } else if (second == '=') {
        takeNext();
        kind = TokenKind::MINUS_EQUAL;
      }
      break;
    }
    case ':':
      kind = TokenKind::COLON;
      if (peekNext() == ':') {
        takeNext();
        kind = TokenKind::COLON_COLON;
      }
      break;
    case ';': kind = TokenKind::SEMI; break;
    // Takes the longest operator: "<<=" is read as '<', then '<', then '=', and the kind is raised
    // at each step. '>' works the same way.
    case '<': {
      kind = TokenKind::LESS;
      const char second = peekNext();
      if (second == '<') {
        takeNext();
        kind = TokenKind::LESS_LESS;
        if (peekNext() == '=') {
          takeNext();
          kind = TokenKind::LESS_LESS_EQUAL;
        }
      } else if (second == '=') {
        takeNext();
        kind = TokenKind::LESS_EQUAL;
      }
      break;
    }
    case '=':
      kind = TokenKind::EQUAL;
      if (peekNext() == '=') {
        takeNext();
        kind = TokenKind::EQUAL_EQUAL;
      }
      break;
    case '>': {
      kind = TokenKind::GREATER;
      const char second = peekNext();
      if (second == '>') {
        takeNext();
        kind = TokenKind::GREATER_GREATER;
        if (peekNext() == '=') {
          takeNext();
          kind = TokenKind::GREATER_GREATER_EQUAL;
        }
      } else if (second == '=') {
        takeNext();
        kind = TokenKind::GREATER_EQUAL;
      }
      break;
    }
    case '?': kind = TokenKind::QUESTION; break;
    case '[': kind = TokenKind::L_SQUARE; break;
    case ']': kind = TokenKind::R_SQUARE; break;
    case '^':
      kind = TokenKind::CARET;
      if (peekNext() == '=') {
        takeNext();
        kind = TokenKind::CARET_EQUAL;
      }
      break;
    case '{': kind = TokenKind::L_BRACE; break;
    case '|': {
      kind = TokenKind::PIPE;
      const char second = peekNext();
      if (second == '|') {
        takeNext();
        kind = TokenKind::PIPE_PIPE;
      } else if (second == '=') {
        takeNext();
        kind = TokenKind::PIPE_EQUAL;
      }
      break;
    }
    case '}': kind = TokenKind::R_BRACE; break;
    case '~': kind = TokenKind::TILDE; break;

    default:
      if (classOf(c) & (CHAR_LETTER | CHAR_UNDERSCORE)) {
        lexIdentifier(result, first, next);
        return;
      }
      if (classOf(c) & CHAR_DIGIT) {
        lexNumber(result, first, next, false);
        return;
      }
      // '$', '@', '`', a lone backslash, control bytes and DEL stand alone.
      break;
    }

    // Shared end of the operator and single-character cases; q stands after the last character
    // taken, so characters that were only looked at are lexed again next time.
    formToken(result, first, q, kind);
    cursor_ = q;
    return;
  }
}

// Skips on from `from` and returns true when it formed a WHITE_SPACE token that the caller must
// hand out. False tells lexToken to go on with its loop.
bool FileLexer::skipWhiteSpace(Token& result, const char* start, const char* from, bool afterLineBreak) {
  const char* p = from;
  bool lastWasBreak = afterLineBreak;
  for (;; ++p) {
    const char c = *p;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      lastWasBreak = false;
      continue;
    }
    // In directive mode the line feed is left in place, because lexToken must turn it into
    // END_OF_DIRECTIVE.
    if (c == '\n' && !directiveMode_) {
      lastWasBreak = true;
      atLineStart_ = 1;
      result.clearFlag(TOKEN_LEADING_SPACE);
      continue;
    }
    break;
  }
  // Only blanks after the last break count as leading space: a line feed and two spaces set the
  // flag, two spaces and a line feed do not.
  if (!lastWasBreak) result.setFlag(TOKEN_LEADING_SPACE);
  cursor_ = p;
  if (keepWhiteSpace_) {
    formToken(result, start, p, TokenKind::WHITE_SPACE);
    return true;
  }
  return false;
}

// Stops on the line break without taking it, so lexToken still ends the directive there or marks
// the start of a line. The loop is bound by textEnd_, so null bytes within the comment are passed
// over.
bool FileLexer::skipLineComment(Token& result, const char* start, const char* from) {
  const char* p = from;
  while (p < textEnd_) {
    const char c = *p;
    if (isLineBreak(c)) {
      // A backslash right before LF, or before CR LF, carries the comment on.
      const bool escaped = p[-1] == '\\' && (c == '\n' || p[1] == '\n');
      if (!escaped) break;
      p += c == '\r' ? 2 : 1;
      continue;
    }
    ++p;
  }
  cursor_ = p;
  if (keepComments_) {
    formToken(result, start, p, TokenKind::COMMENT);
    return true;
  }
  return false;
}

// Line breaks inside the comment do not touch atLineStart_ or end a directive, so a directive goes
// on after a comment that spans lines.
bool FileLexer::skipBlockComment(Token& result, const char* start, const char* from) {
  // The '*' of the opening "/*" counts, so "/*/" is a whole comment.
  const char* p = from;
  for (;; ++p) {
    if (*p == '\0') {
      report(start, diag::frontend::UNTERMINATED_BLOCK_COMMENT);
      break;
    }
    if (*p == '/' && p[-1] == '*') {
      ++p;
      break;
    }
  }
  cursor_ = p;
  if (keepComments_) {
    formToken(result, start, p, TokenKind::COMMENT);
    return true;
  }
  // The comment stands for a space, so the tokens on either side of it stay apart.
  result.setFlag(TOKEN_LEADING_SPACE);
  return false;
}

void FileLexer::lexIdentifier(Token& result, const char* start, const char* from) {
  const char* p = from;
  for (;;) {
    std::uint32_t size;
    const char c = readChar(p, size, nullptr);
    if (!isIdentifierChar(c)) break;
    if (size > 1) readChar(p, size, &result);
    p += size;
  }
  formToken(result, start, p, TokenKind::IDENTIFIER);
  cursor_ = p;
  // Without a look-up the token keeps the kind IDENTIFIER and gets no payload.
  if (raw_ || identifiers_ == nullptr) return;

  if (result.needsCleaning()) {
    InlineVector<char, 128> clean;
    // The raw length is enough room, since cleaning can only shorten the text.
    clean.resize(result.length);
    const std::uint32_t length = cleanSpelling(start, result.length, clean.data());
    lookUpIdentifier(result, *identifiers_, clean.data(), length);
  } else {
    lookUpIdentifier(result, *identifiers_, start, result.length);
  }
  // Within a directive a keyword keeps the kind IDENTIFIER, with its table entry in the payload.
  // Elsewhere the entry decides the kind.
  if (!directiveMode_) result.kind = static_cast<IdentifierInfo*>(result.payload)->getTokenKind();
}

// Does the look-up later for an identifier token that has no payload yet, reading its spelling
// back from the source through its location. Unlike lexIdentifier, it does not assign the entry's
// kind afterwards.
void FileLexer::lookUpIdentifier(Token& token) {
  if (identifiers_ == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  const char* source = sourceManager_->getCharacterData(token.location);
  if (source == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  if (!token.needsCleaning()) {
    lookUpIdentifier(token, *identifiers_, source, token.length);
    return;
  }
  InlineVector<char, 128> clean;
  clean.resize(token.length);
  const std::uint32_t length = cleanSpelling(source, token.length, clean.data());
  lookUpIdentifier(token, *identifiers_, clean.data(), length);
}

// The order matters: an entry found under the full spelling wins over reading the name as a type
// with a suffix. Only when the suffix, too, leads nowhere does the caseless look-up follow, and
// last the fallback to get(). A token that already has a payload is refused.
void FileLexer::lookUpIdentifier(Token& token, IdentifierTable& identifiers, const char* text, std::uint32_t length,
                                 std::uint32_t hash) {
  if (token.kind != TokenKind::IDENTIFIER || token.payload != nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  const char* end = text + length;
  if (IdentifierInfo* info = identifiers.find(text, end, hash)) {
    token.setIdentifierInfo(info);
    return;
  }

  // A type keyword with a vector (float3) or matrix (float2x3) suffix.
  auto findKeyword = [&identifiers](const char* begin, const char* last) {
    IdentifierInfo* info = identifiers.findCaseless(begin, last);
    return info != nullptr ? info : identifiers.find(begin, last);
  };
  auto isSizeDigit = [](char c) { return c >= '1' && c <= '4'; };
  // Only the digits 1 to 4 are sizes, so float5 is looked up as an ordinary name. The length check
  // leaves at least one character for the base name.
  if (length > 1 && isSizeDigit(end[-1])) {
    const std::uint32_t last = static_cast<std::uint32_t>(end[-1] - '0');
    // For float2x3, `last` is 3, end[-3] is '2' and the base is "float". The length check again
    // keeps the base from being empty.
    if (length > 3 && end[-2] == 'x' && isSizeDigit(end[-3])) {
      IdentifierInfo* base = findKeyword(text, end - 3);
      if (base != nullptr && (getKeywordFlags(base->getTokenKind()) & KEYWORD_MATRIX_SUFFIX)) {
        token.setIdentifierInfo(base);
        // The number after the 'x' is passed first: float2x3 gives setMatrixShape(3, 2).
        token.setMatrixShape(last, static_cast<std::uint32_t>(end[-3] - '0'));
        return;
      }
    } else {
      // For float3 the base is "float" and the vector size 3. A base without the suffix flag falls
      // through to the look-up of the whole name.
      IdentifierInfo* base = findKeyword(text, end - 1);
      if (base != nullptr && (getKeywordFlags(base->getTokenKind()) & KEYWORD_VECTOR_SUFFIX)) {
        token.setIdentifierInfo(base);
        token.setVectorSize(last);
        return;
      }
    }
  }

  IdentifierInfo* info = identifiers.findCaseless(text, end, hash);
  token.setIdentifierInfo(info != nullptr ? info : &identifiers.get(text, end, hash));
}

// Only finds where the number ends and does not check its form: letters, digits and underscores
// are taken freely. A second period ends it, so "1.2.3" becomes "1.2" and ".3".
void FileLexer::lexNumber(Token& result, const char* start, const char* from, bool periodSeen) {
  const char* p = from;
  char last = *start;
  for (;;) {
    std::uint32_t size;
    const char c = readChar(p, size, nullptr);
    // A sign belongs to the number only right after 'e' or 'E': "1.5e-3f" is one token, while
    // "1+2" stops at the '+' because the last character is '1'.
    const bool takes = isIdentifierChar(c) || (c == '.' && !periodSeen) ||
                       ((c == '+' || c == '-') && (last == 'e' || last == 'E'));
    if (!takes) break;
    if (c == '.') periodSeen = true;
    if (size > 1) readChar(p, size, &result);
    p += size;
    last = c;
  }
  formToken(result, start, p, TokenKind::NUMERIC_CONSTANT);
  cursor_ = p;
}

void FileLexer::lexCharConstant(Token& result, const char* start, const char* from) {
  const char* p = from;
  std::uint32_t size;
  // Two quotes with nothing between them are both consumed and give an UNKNOWN token, so the
  // second quote does not open another constant.
  if (readChar(p, size, nullptr) == '\'') {
    if (size > 1) readChar(p, size, &result);
    p += size;
    report(start, diag::frontend::EMPTY_CHARACTER_CONSTANT);
    formToken(result, start, p, TokenKind::UNKNOWN);
    cursor_ = p;
    return;
  }
  bool escaped = false;
  for (;;) {
    const char c = readChar(p, size, nullptr);
    const char* at = p + size - 1;
    // The break or terminator is not taken, so an unclosed constant ends with its line and the
    // next call still sees the line end.
    if (isLineBreak(c) || (c == '\0' && at == textEnd_)) {
      report(start, diag::frontend::MISSING_TERMINATING_SINGLE_QUOTE);
      formToken(result, start, p, TokenKind::UNKNOWN);
      cursor_ = p;
      return;
    }
    if (size > 1) readChar(p, size, &result);
    p += size;
    if (c == '\0') report(at, diag::frontend::NULL_CHARACTER_IN_CHAR_CONSTANT_PRESERVED);
    // An escaped character can neither close the constant nor start an escape. In '\'' the
    // backslash sets the flag, the middle quote clears it and the last quote closes.
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '\'') {
      break;
    }
  }
  formToken(result, start, p, TokenKind::CHAR_CONSTANT);
  cursor_ = p;
}

// Runs like lexCharConstant, except that an empty string is valid. An unclosed string becomes
// UNKNOWN and gets no literal data.
void FileLexer::lexString(Token& result, const char* start, const char* from) {
  const char* p = from;
  bool escaped = false;
  for (;;) {
    std::uint32_t size;
    const char c = readChar(p, size, nullptr);
    const char* at = p + size - 1;
    if (isLineBreak(c) || (c == '\0' && at == textEnd_)) {
      report(start, diag::frontend::MISSING_TERMINATING_DOUBLE_QUOTE);
      formToken(result, start, p, TokenKind::UNKNOWN);
      cursor_ = p;
      return;
    }
    if (size > 1) readChar(p, size, &result);
    p += size;
    if (c == '\0') report(at, diag::frontend::NULL_CHARACTER_IN_STRING_PRESERVED);
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      break;
    }
  }
  formToken(result, start, p, TokenKind::STRING_LITERAL);
  // The literal data starts at the opening quote and still contains any splices.
  result.setLiteralData(start);
  cursor_ = p;
}

void FileLexer::lexEndOfFile(Token& result) {
  cursor_ = textEnd_;
  // A directive on a last line without a line break still gets its END_OF_DIRECTIVE. The cursor
  // stays at the end, so END_OF_FILE follows once directive mode is off.
  if (directiveMode_) {
    formToken(result, textEnd_, textEnd_, TokenKind::END_OF_DIRECTIVE);
    return;
  }
  // Reported at most once per lexer. raw_ and quiet_ are tested before the flag is set, so a peek
  // at the end does not use up the report.
  if (textEnd_ > textBegin_ && !isLineBreak(textEnd_[-1]) && !missingNewlineReported_ && !raw_ && !quiet_) {
    missingNewlineReported_ = 1;
    report(textEnd_, diag::frontend::NO_NEWLINE_AT_END_OF_FILE);
  }
  formToken(result, textEnd_, textEnd_, TokenKind::END_OF_FILE);
}

// Takes the rest of a directive line as one UNKNOWN token, with quotes and comment openers given
// no special treatment.
void FileLexer::readRestOfLine(Token& result) {
  if (!directiveMode_) raiseFatalError(FATAL_INTERNAL_ERROR);
  result.clear();
  const char* p = cursor_;
  for (;;) {
    std::uint32_t size;
    const char c = readChar(p, size, nullptr);
    const char* at = p + size - 1;
    if (size > 1) readChar(p, size, &result);
    if (isLineBreak(c) || (c == '\0' && at == textEnd_)) {
      // Steps over any splice in front of the break, so that p stands on the break itself or on
      // the terminator.
      p = at;
      break;
    }
    p += size;
  }
  result.kind = TokenKind::UNKNOWN;
  result.location = getLocation(cursor_);
  // The length includes the break or terminator byte: with "abc" left on the line it is 4, and
  // with nothing left it is 1. The cursor stays on that byte, so the next call gives
  // END_OF_DIRECTIVE.
  result.length = static_cast<std::uint32_t>(p + 1 - cursor_);
  cursor_ = p;
}

}  // namespace vorna

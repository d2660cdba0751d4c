// Replaying macro bodies and pushed-back tokens: argument substitution, token pasting and
// the locations of expanded tokens.
#include "preprocessor/MacroExpansionLexer.h"

#include <cstring>

#include "diagnostics/DiagnosticEngine.h"
#include "preprocessor/FileLexer.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/MacroDefinition.h"
#include "preprocessor/Preprocessor.h"
#include "source/SourceManager.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Replays a token list, either a macro body or tokens handed in, one token per lex call until it
// reports end of file. For a macro with parameters the constructor first builds a new list with
// the arguments put in, leaving most '##' operators in place; lex then carries out those pastes as
// it meets them. The cursor is the position shared by lex, peek and pasteTokens. The macro's
// being-expanded mark is set once the list is ready and taken back when the list runs out or the
// lexer is destroyed.
bool isParameterToken(const Token& token, const MacroDefinition& definition, std::int32_t* index) {
  if (!token.isIdentifierLike()) return false;
  const IdentifierInfo* info = token.getIdentifierInfo();
  if (info == nullptr) return false;
  *index = definition.getParameterIndex(info);
  return *index >= 0;
}

void setLeadingSpace(Token& token, bool on) {
  if (on) token.setFlag(TOKEN_LEADING_SPACE);
  else token.clearFlag(TOKEN_LEADING_SPACE);
}

}  // namespace

// The token array is borrowed, not copied, so it must outlive the lexer. The object is built by
// placement new on memory from allocate, so it cannot be released with a plain delete.
MacroExpansionLexer* MacroExpansionLexer::createForTokens(DiagnosticEngine* engine, SourceManager& sourceManager,
                                                          IdentifierTable* identifiers, const Token* tokens,
                                                          std::uint32_t count, Preprocessor& preprocessor) {
  void* block = allocate(sizeof(MacroExpansionLexer));
  return ::new (block) MacroExpansionLexer(engine, sourceManager, identifiers, tokens, count, preprocessor);
}

MacroExpansionLexer::MacroExpansionLexer(DiagnosticEngine* engine, SourceManager& sourceManager,
                                         IdentifierTable* identifiers, const Token* tokens, std::uint32_t count,
                                         Preprocessor& preprocessor)
    : LexerBase(engine, identifiers),
      sourceManager_(&sourceManager),
      preprocessor_(&preprocessor),
      tokens_(tokens),
      tokenCount_(count) {
  name_.clear();
}

MacroExpansionLexer::MacroExpansionLexer(DiagnosticEngine* engine, SourceManager& sourceManager,
                                         IdentifierTable* identifiers, const Token& name, SourceRange expansionRange,
                                         MacroArguments* arguments, Preprocessor& preprocessor)
    : LexerBase(engine, identifiers),
      sourceManager_(&sourceManager),
      arguments_{arguments},
      preprocessor_(&preprocessor),
      tokens_(nullptr),
      tokenCount_(0),
      expansionRange_(expansionRange),
      name_(name) {
  const IdentifierInfo* info = name.getIdentifierInfo();
  if (info == nullptr || info->getMacroDefinition() == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  definition_ = info->getMacroDefinition();
  tokens_ = definition_->getBodyTokens();
  tokenCount_ = definition_->getBodyTokenCount();
  // Without parameters the lexer replays the definition's own body tokens, so the definition must
  // stay alive while they are read.
  if (definition_->isFunctionLike() && definition_->getParameterCount() > 0) {
    if (arguments_.arguments == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
    substituteArguments();
  }
  // Set only after substitution, because arguments are expanded there while the macro's name is
  // still open to expansion: in f(f(1)) the inner f has to expand too.
  definition_->setBeingExpanded(true);
}

MacroExpansionLexer::~MacroExpansionLexer() {
  finishExpansion();
  if (ownsTokens_) freeMemory(const_cast<Token*>(tokens_));
}

// As a member's destructor this runs after the lexer's own destructor body, and also if the
// constructor body is left by an exception.
MacroExpansionLexer::OwnedArguments::~OwnedArguments() { MacroArguments::destroy(arguments); }

// Takes the mark back once only. Between the end of the list and the destructor, another expansion
// of the same macro may have set it again, and a second clearing would take away that one's mark.
void MacroExpansionLexer::finishExpansion() {
  if (definition_ != nullptr && !finished_) definition_->setBeingExpanded(false);
  finished_ = 1;
}

std::uint32_t MacroExpansionLexer::skipWhiteSpace(std::uint32_t index) const {
  while (index < tokenCount_ && tokens_[index].is(TokenKind::WHITE_SPACE)) ++index;
  return index;
}

// Builds the replacement list in one pass over the body. pendingSpace carries white space from
// tokens that were dropped to the next token that is kept, so that the spacing seen by a later
// stringizing survives.
void MacroExpansionLexer::substituteArguments() {
  const MacroDefinition& definition = *definition_;
  const Token* body = tokens_;
  const std::uint32_t count = tokenCount_;
  const std::uint32_t lastParameter = definition.getParameterCount() - 1;
  InlineVector<Token, 16> list;
  InlineVector<Token, 16> expanded;
  bool pendingSpace = false;

  for (std::uint32_t i = 0; i < count; ++i) {
    const Token& token = body[i];
    std::int32_t parameter = -1;

    if (token.is(TokenKind::HASH)) {
      // A '#' with no parameter after it falls through and is kept as an ordinary token.
      const std::uint32_t next = skipWhiteSpace(i + 1);
      if (next < count && isParameterToken(body[next], definition, &parameter)) {
        Token literal = arguments_->getStringizedArgument(static_cast<std::uint32_t>(parameter), *preprocessor_);
        setLeadingSpace(literal, token.hasLeadingSpace() || pendingSpace);
        pendingSpace = false;
        list.push_back(literal);
        i = next;
        continue;
      }
    }

    if (!isParameterToken(token, definition, &parameter)) {
      list.push_back(token);
      if (pendingSpace) list.back().setFlag(TOKEN_LEADING_SPACE);
      pendingSpace = false;
      continue;
    }

    const std::uint32_t next = skipWhiteSpace(i + 1);
    const bool pasteBefore = !list.empty() && list.back().is(TokenKind::HASH_HASH);
    const bool pasteAfter = next < count && body[next].is(TokenKind::HASH_HASH);
    const auto index = static_cast<std::uint32_t>(parameter);

    // Only a parameter that is not an operand of '##' gets its argument macro-expanded.
    if (!pasteBefore && !pasteAfter) {
      expanded.clear();
      arguments_->getExpandedArgument(index, expanded, *preprocessor_);
      // Leaves early because expanded[0] below needs at least one token.
      if (expanded.empty()) {
        pendingSpace = false;
        continue;
      }
      setLeadingSpace(expanded[0], token.hasLeadingSpace() || pendingSpace);
      pendingSpace = false;
      list.append(expanded.begin(), expanded.end());
      continue;
    }

    // Next to '##' the argument goes in as written.
    const Token* argument = arguments_->getArgument(index);
    const std::uint32_t length = MacroArguments::getArgumentLength(argument);
    if (length == 0) {
      // Skips the parameter together with the '##' after it. In a ## x ## b with x empty, the list
      // holds a and the first '##', the second is passed over, and b follows, which leaves a ## b.
      if (pasteAfter) {
        pendingSpace = token.hasLeadingSpace() || pendingSpace || body[next].hasLeadingSpace();
        i = next;
        continue;
      }
      const Token paste = list.back();
      list.pop_back();
      const bool variadic = definition.isVariadic() && index == lastParameter;
      if (variadic && arguments_->isVariadicElided() && !list.empty() && list.back().is(TokenKind::HASH_HASH)) {
        reportAtToken(list.back(), diag::frontend::VA_ARGS_PASTE_EXTENSION);
        list.pop_back();
        pendingSpace = false;
      } else {
        pendingSpace = paste.hasLeadingSpace() || token.hasLeadingSpace() || pendingSpace;
      }
      continue;
    }

    if (pasteBefore && list.size() >= 2 && list[list.size() - 2].is(TokenKind::COMMA) && index == lastParameter &&
        definition.isVariadic()) {
      // The GNU ", ## __VA_ARGS__": the comma stays and the arguments follow it unpasted.
      reportAtToken(list.back(), diag::frontend::VA_ARGS_PASTE_EXTENSION);
      list.pop_back();
    }
    const std::size_t first = list.size();
    list.append(argument, argument + length);
    if (pendingSpace) list[first].setFlag(TOKEN_LEADING_SPACE);
    pendingSpace = false;
  }

  // The working list is local, so the tokens move to a heap block that the destructor frees. An
  // empty list leaves a null pointer and a zero count, which lex answers with end of file.
  Token* owned = nullptr;
  if (!list.empty()) {
    owned = static_cast<Token*>(allocate(list.size() * sizeof(Token)));
    std::memcpy(static_cast<void*>(owned), list.data(), list.size() * sizeof(Token));
  }
  tokens_ = owned;
  tokenCount_ = static_cast<std::uint32_t>(list.size());
  ownsTokens_ = owned != nullptr;
}

void MacroExpansionLexer::lex(Token& result) {
  if (cursor_ >= tokenCount_) {
    finishExpansion();
    result.clear();
    result.kind = TokenKind::END_OF_FILE;
    return;
  }
  const std::uint32_t index = cursor_;
  result = tokens_[cursor_++];
  const std::uint32_t next = skipWhiteSpace(cursor_);
  // The paste must happen before the location and identifier steps below, so that they work on the
  // finished token.
  if (next < tokenCount_ && tokens_[next].is(TokenKind::HASH_HASH)) {
    cursor_ = next;
    pasteTokens(result);
  }
  // Tokens replayed outside a macro expansion have an empty range and keep their own locations.
  if (!expansionRange_.isEmpty() && result.location.isValid())
    result.location = sourceManager_->createExpansionLocation(result.location, expansionRange_);
  // The first token of an expansion stands where the macro name stood, so it takes over the name's
  // spacing.
  if (index == 0) setLeadingSpace(result, name_.hasLeadingSpace());
  if (result.is(TokenKind::IDENTIFIER) && result.payload != nullptr)
    result.kind = result.getIdentifierInfo()->getTokenKind();
}

// Runs lex and puts the cursor back. The end of the list is answered here, because lex would
// finish the expansion and clear the macro's mark on a mere look ahead. A pasted token is built
// again by the lex call that follows.
void MacroExpansionLexer::peek(Token& result) {
  if (cursor_ >= tokenCount_) {
    result.clear();
    result.kind = TokenKind::END_OF_FILE;
    return;
  }
  const std::uint32_t saved = cursor_;
  lex(result);
  cursor_ = saved;
}

void MacroExpansionLexer::pasteTokens(Token& left) {
  if (cursor_ >= tokenCount_ || !tokens_[cursor_].is(TokenKind::HASH_HASH)) raiseFatalError(FATAL_INTERNAL_ERROR);
  SourceManager& sourceManager = *sourceManager_;
  InlineVector<char, 128> joined;
  InlineByteVector spelling;
  // The scratch copy of the latest successful paste.
  const char* resultText = nullptr;

  for (;;) {
    const Token& paste = tokens_[cursor_];
    const std::uint32_t rightIndex = skipWhiteSpace(cursor_ + 1);
    // A '##' with nothing after it (it came in with an argument) stays a plain token.
    if (rightIndex >= tokenCount_ || tokens_[rightIndex].length == 0 || left.length == 0) break;
    const Token& right = tokens_[rightIndex];

    joined.clear();
    std::uint32_t length = left.getSpellingInto(spelling, sourceManager);
    joined.append(spelling.data(), spelling.data() + length);
    length = right.getSpellingInto(spelling, sourceManager);
    joined.append(spelling.data(), spelling.data() + length);
    const auto size = static_cast<std::uint32_t>(joined.size());
    // The size was taken before this NUL, so the terminator ends the text for the diagnostic
    // without counting as part of the token.
    joined.push_back('\0');

    const char* copy = nullptr;
    const SourceLocation location = preprocessor_->writeText(joined.data(), size, &copy);
    Token result;
    result.clear();
    // Two identifiers joined always form an identifier, so no lexing is needed to check the
    // result.
    if (left.is(TokenKind::IDENTIFIER) && right.is(TokenKind::IDENTIFIER)) {
      result.kind = TokenKind::IDENTIFIER;
      result.location = location;
      result.length = size;
    } else {
      FileLexer raw(nullptr, sourceManager, nullptr, location, joined.data(), joined.data() + size);
      raw.setRaw(true);
      raw.lex(result);
      // The joined text must be exactly one token. '+' and '=' give "+=", read to its end; '+' and
      // 'a' give "+a", where the lexer stops after one character. Then left stays as it was, the
      // '##' is dropped, and the cursor rests on the right operand so that it comes out next as a
      // token of its own.
      if (result.is(TokenKind::END_OF_FILE) || raw.getCursor() != joined.data() + size) {
        startDiagnostic(paste.location, diag::frontend::INVALID_PASTED_TOKEN).addString(joined.data()).emit();
        cursor_ = rightIndex;
        break;
      }
      // The raw lexer read a temporary copy; the token lives in the scratch text.
      result.payload = nullptr;
      if (result.is(TokenKind::STRING_LITERAL)) result.setLiteralData(copy);
    }
    // The result stands in the left operand's place, so it keeps that token's spacing and no other
    // flags.
    result.flags = left.flags & (TOKEN_LEADING_SPACE | TOKEN_START_OF_LINE);
    left = result;
    resultText = copy;
    cursor_ = rightIndex + 1;
    // Pastes run from left to right: a ## b ## c first makes ab, which becomes the left operand
    // for c.
    const std::uint32_t next = skipWhiteSpace(cursor_);
    if (next >= tokenCount_ || !tokens_[next].is(TokenKind::HASH_HASH)) break;
    cursor_ = next;
  }

  // Looked up once, after the whole chain, so names made halfway are not looked up. If a later
  // paste failed, left and resultText still both belong to the last good one.
  if (resultText != nullptr && left.is(TokenKind::IDENTIFIER) && identifiers_ != nullptr)
    FileLexer::lookUpIdentifier(left, *identifiers_, resultText, left.length);
}

}  // namespace vorna

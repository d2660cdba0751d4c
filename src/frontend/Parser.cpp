// Parser: the token stream with its lookahead ring and type-name classification, cached
// bodies and their replay, the diagnostics helpers and error recovery.
#include "frontend/Parser.h"

#include <cstring>
#include <exception>

#include "diagnostics/CgDialect.h"
#include "diagnostics/DiagnosticResolvers.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "frontend/SemanticActions.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/TokenSource.h"
#include "support/FatalError.h"

namespace vorna {

// ---- TokenLookahead ----------------------------------------------------------------------

TokenLookahead::TokenLookahead(TokenSource& source, Parser& owner) : source_(&source), owner_(&owner) {
  for (std::uint32_t i = 0; i < RING_SIZE; ++i) {
    tokens_[i].clear();
    annotations_[i] = nullptr;
  }
}

// Fills the ring up to position n. An INCLUDE_FILE_NAME token is handled only when it reaches the
// front: it is reported to the actions and dropped, and the loop looks again. Further back it is
// returned as it stands.
const Token& TokenLookahead::peekSlowly(std::uint32_t n) {
  checkInternal(n < RING_SIZE);
  // While unwinding, every position reads as END_OF_FILE and consume does nothing, so parsing
  // routines run out of input and return without disturbing the ring.
  if (unwinding_) return unwindToken_;
  for (;;) {
    while (count_ <= n) fill();
    const Token& token = tokens_[slotOf(n)];
    if (n != 0 || token.isNot(TokenKind::INCLUDE_FILE_NAME)) return token;
    owner_->getActions().actOnSkippedDeclaration(token.location);
    consume(true, true);
  }
}

// Drops the front token and keeps bracketDepth_ equal to the number of brackets open in the
// consumed text. An unmatched closing bracket at depth 0 leaves it at 0 instead of wrapping
// around.
void TokenLookahead::consume(bool refillWhenEmpty, bool classifyNext) {
  if (unwinding_) return;
  if (count_ > 0) {
    const TokenKind kind = tokens_[head_].kind;
    if (kind == TokenKind::L_PAREN || kind == TokenKind::L_SQUARE || kind == TokenKind::L_BRACE)
      ++bracketDepth_;
    else if ((kind == TokenKind::R_PAREN || kind == TokenKind::R_SQUARE || kind == TokenKind::R_BRACE) &&
             bracketDepth_ > 0)
      --bracketDepth_;
    // The mask wraps the index correctly only while RING_SIZE is a power of two.
    head_ = (head_ + 1) & (RING_SIZE - 1);
    --count_;
    // Only positions 0 and 1 hold classified names. With A, B and C buffered, dropping A moves C
    // from position 2 to 1, so C is looked up now, in the Scope that is current at this point.
    if (classifyNext && count_ >= 2 && tokens_[slotOf(1)].is(TokenKind::IDENTIFIER))
      classifyIdentifier(slotOf(1));
  }
  // Serves as the stream position by which skipUntil notices that a recovery made no progress.
  ++consumed_;
  if (refillWhenEmpty && count_ == 0) {
    // An exhausted replay is not refilled at once, so no end token is put into the ring until
    // somebody peeks.
    if (replay_ != nullptr && replay_->isExhausted()) return;
    fill();
  }
}

// Reads from the cached body during a replay and from the source otherwise. An exhausted body
// keeps yielding END_OF_FILE at the location of its last token, so a routine parsing it cannot run
// on into the source.
void TokenLookahead::readToken(Token& token) {
  if (replay_ == nullptr) {
    source_->lex(token);
    return;
  }
  if (!replay_->isExhausted()) {
    replay_->lex(token);
    return;
  }
  token.clear();
  token.kind = TokenKind::END_OF_FILE;
  if (replay_->size() != 0) token.location = (*replay_)[replay_->size() - 1].location;
}

void TokenLookahead::fill() {
  checkInternal(count_ < RING_SIZE);
  const std::uint32_t slot = slotOf(count_);
  annotations_[slot] = nullptr;
  readToken(tokens_[slot]);
  ++count_;
  // Tokens read further ahead stay plain identifiers until consume brings them to position 1,
  // because declarations parsed in between may change what they name.
  if (count_ <= 2 && tokens_[slot].is(TokenKind::IDENTIFIER)) classifyIdentifier(slot);
}

// Turns an identifier that names a type into TYPE_NAME and keeps the declaration found in the
// parallel annotation slot. A Scope has to be pushed before any identifier gets this near the
// front, or the check fails.
void TokenLookahead::classifyIdentifier(std::uint32_t slot) {
  Scope* scope = owner_->getCurrentScope();
  checkInternal(scope != nullptr);
  Token& token = tokens_[slot];
  checkInternal(Parser::isNameLike(token));
  LookupOptions options;
  options.typeNamesOnly = 1;
  options.largestDistance = 3;
  ScopeLookup lookup(scope, token.getIdentifierInfo(), options);
  if (Declaration* declaration = lookup.getDeclaration()) {
    token.kind = TokenKind::TYPE_NAME;
    annotations_[slot] = declaration;
  }
}

Declaration* TokenLookahead::getTypeNameDecl(std::uint32_t n) const {
  // Positions beyond 1 are not classified yet, so they have no declaration to return.
  checkInternal(n <= 1 && n < count_);
  checkInternal(tokens_[slotOf(n)].is(TokenKind::TYPE_NAME));
  return annotations_[slotOf(n)];
}

void TokenLookahead::setUnwinding(bool on) {
  if (on) {
    // The substitute token takes the location of the front token, so messages still point into the
    // text. The ring itself is untouched and is read again once unwinding is switched off.
    unwindToken_.clear();
    unwindToken_.kind = TokenKind::END_OF_FILE;
    if (count_ > 0) unwindToken_.location = tokens_[slotOf(0)].location;
  }
  unwinding_ = on ? 1 : 0;
}

// Copies the tokens from '{' to its matching '}' without parsing them. Only braces are counted, so
// unbalanced parentheses inside do not matter. False means the input ended first; the end token is
// not appended.
bool TokenLookahead::collectBraceBlock(CachedTokenStream& stream) {
  checkInternal(peek(0).is(TokenKind::L_BRACE));
  // The block leaves the stream balanced, whatever part of it was read through the ring.
  const std::uint32_t bracketDepth = bracketDepth_;
  // Buffered tokens pass through consume, which counts brackets, while the rest are read directly
  // and are not counted. If the ring held only `{ f (`, the depth would stay two too high, so the
  // destructor puts the old value back on each return.
  struct DepthRestorer {
    std::uint32_t& depth;
    std::uint32_t value;
    ~DepthRestorer() { depth = value; }
  } restorer{bracketDepth_, bracketDepth};
  // Type names are classified again when the body is replayed, under the Scopes of the
  // method; what they meant here does not count.
  auto append = [&stream](Token token) {
    if (token.is(TokenKind::TYPE_NAME)) token.kind = TokenKind::IDENTIFIER;
    stream.append(token);
  };
  append(tokens_[slotOf(0)]);
  // Neither refills nor classifies: names inside the body are to be looked up at replay, and a
  // refill would pull in tokens that the direct reads below are meant to take.
  consume(false, false);
  std::uint32_t depth = 1;
  auto take = [&](const Token& token) {
    if (token.is(TokenKind::END_OF_FILE)) return false;
    if (token.is(TokenKind::L_BRACE)) ++depth;
    if (token.is(TokenKind::R_BRACE)) --depth;
    append(token);
    return true;
  };
  // Buffered tokens come first, since they precede anything still unread. If the block closes
  // among them, the tokens after its '}' stay in the ring.
  while (depth > 0 && count_ > 0) {
    const Token token = tokens_[slotOf(0)];
    consume(false, false);
    if (!take(token)) return false;
  }
  while (depth > 0) {
    Token token;
    readToken(token);
    if (!take(token)) return false;
  }
  return true;
}

// Saves the whole reading state and starts with an empty ring on the cached body. The stack lets
// one replay begin inside another. Only the address of the stream is kept, so it has to live until
// the matching endReplay.
void TokenLookahead::beginReplay(CachedTokenStream& stream) {
  ReplayFrame frame;
  frame.snapshot.head = head_;
  frame.snapshot.count = count_;
  frame.snapshot.consumed = consumed_;
  frame.snapshot.bracketDepth = bracketDepth_;
  std::memcpy(frame.snapshot.tokens, tokens_, sizeof tokens_);
  std::memcpy(frame.snapshot.annotations, annotations_, sizeof annotations_);
  frame.replay = replay_;
  replayStack_.push_back(frame);
  replay_ = &stream;
  head_ = 0;
  count_ = 0;
  consumed_ = 0;
  bracketDepth_ = 0;
}

// Whatever the replay left in the ring is overwritten by the saved tokens, so reading resumes
// exactly where beginReplay interrupted it.
void TokenLookahead::endReplay() {
  checkInternal(replay_ != nullptr && !replayStack_.empty());
  const ReplayFrame& frame = replayStack_.back();
  head_ = frame.snapshot.head;
  count_ = frame.snapshot.count;
  consumed_ = frame.snapshot.consumed;
  bracketDepth_ = frame.snapshot.bracketDepth;
  std::memcpy(tokens_, frame.snapshot.tokens, sizeof tokens_);
  std::memcpy(annotations_, frame.snapshot.annotations, sizeof annotations_);
  replay_ = frame.replay;
  // Has to come last, because `frame` refers to the entry removed here.
  replayStack_.pop_back();
}

bool TokenLookahead::isReplayExhausted() const {
  checkInternal(replay_ != nullptr);
  return replay_->isExhausted();
}

// ---- Parser ------------------------------------------------------------------------------

Parser::Parser(TokenSource& source, SemanticActions& actions, DiagnosticEngine& engine,
               const CgDialect& dialect, bool pedantic)
    : lookahead_(source, *this), actions_(&actions), engine_(&engine), dialect_(&dialect),
      pedantic_(pedantic ? 1 : 0) {
  source.setDelay(1);
}

Parser::~Parser() { destroyScopes(ownedScopes_); }

bool Parser::isCgfxEnabled() const {
  return dialect_->getFamily() == DIALECT_STANDARD && dialect_->getMode() == DIALECT_MODE_CGFX;
}

bool Parser::isNameLike(const Token& token) {
  return token.isIdentifierLike() && token.getIdentifierInfo() != nullptr;
}

const char* Parser::getDisplayText(const Token& token) {
  if (isNameLike(token)) return token.getIdentifierInfo()->getName();
  return getTokenKindName(token.kind);
}

// The current Scope becomes the parent of the new one; for the first Scope the parent is null.
void Parser::pushScope(std::uint32_t kind) {
  Scope* scope = createScope(ownedScopes_, kind, getCurrentScope());
  scopeStack_.push_back(scope);
}

// Removes the Scope from the stack only. The object stays in ownedScopes_ until the Parser is
// destroyed, so pointers to it remain valid after the pop.
void Parser::popScope() {
  checkInternal(!scopeStack_.empty());
  scopeStack_.pop_back();
}

Scope* Parser::getCurrentScope() const { return scopeStack_.empty() ? nullptr : scopeStack_.back(); }

// Marks exactly the characters of the token, using its length. The builder is returned so that
// callers can append the arguments of the message.
DiagnosticBuilder Parser::diagnoseAtToken(DiagnosticId id, const Token& token) {
  DiagnosticBuilder builder = DiagnosticBuilder::startAt(getDiagnosticEngine(), token.location, id);
  builder.addSourceRange(SourceRange{token.location, static_cast<std::int32_t>(token.length)});
  return builder;
}

// For callers that have only a location; the range then comes from addTokenRangeAt and not from a
// known length.
DiagnosticBuilder Parser::diagnoseAt(DiagnosticId id, SourceLocation location) {
  DiagnosticBuilder builder = DiagnosticBuilder::startAt(getDiagnosticEngine(), location, id);
  builder.addTokenRangeAt(location);
  return builder;
}

bool Parser::isInLibraryText(const Token& token) const {
  return engine_->getSourceManager()->isInLibraryText(token.location);
}

namespace {

// One level of skipUntil: the stop kinds of the level, and the bracketed group it is
// skipping through (its closing kind), if any.
struct SkipLevel {
  TokenKind stops[3];
  TokenKind groupClose;
  bool stopAtSemi;
  // Applies to a ';' reached by advancing. One that is already the current token when the level
  // starts ends the skip and is left in place.
  bool consumeSemi;
  bool nested;
  // Set once the current token has been examined without ending the level, so that the next round
  // consumes it before looking further.
  bool pending;
};

TokenKind closingKindOf(TokenKind open) {
  switch (open) {
  case TokenKind::L_PAREN: return TokenKind::R_PAREN;
  case TokenKind::L_SQUARE: return TokenKind::R_SQUARE;
  case TokenKind::L_BRACE: return TokenKind::R_BRACE;
  default: return TokenKind::UNKNOWN;
  }
}

}  // namespace

// Each bracketed group is skipped by a nested level that stops at its closing kind. The
// levels live on an explicit stack, so that input of any bracket depth is skipped without
// deep recursion.
bool Parser::skipUntil(bool stopAtSemi, bool consumeSemi, TokenKind k1, TokenKind k2, TokenKind k3,
                       bool nested) {
  if (!nested) {
    // Lets skipAfterUnexpected tell whether an error has been reported since this recovery began.
    recoveryErrorCount_ = engine_->getErrorCount();
    // Two recoveries at one token: the second must move on.
    if (recoveryPosition_ == lookahead_.getConsumedCount()) consumeToken();
    recoveryPosition_ = lookahead_.getConsumedCount();
  }
  InlineVector<SkipLevel, 8> levels;
  levels.push_back(SkipLevel{{k1, k2, k3}, TokenKind::UNKNOWN, stopAtSemi, consumeSemi, nested, false});
  for (;;) {
    SkipLevel& level = levels.back();
    bool finished = false;
    bool result = false;
    const Token* token = &peekToken();
    // Tested before anything is consumed, so a stop token that is already current ends the skip at
    // once and is left for the caller.
    if ((level.stopAtSemi && token->is(TokenKind::SEMI)) || token->is(level.stops[0]) ||
        token->is(level.stops[1]) || token->is(level.stops[2])) {
      finished = true;
      result = true;
    } else {
      if (level.pending) {
        consumeToken();
        token = &peekToken();
      }
      level.pending = true;
      const TokenKind kind = token->kind;
      const TokenKind close = closingKindOf(kind);
      if (kind == TokenKind::END_OF_FILE) {
        finished = true;
        result = false;
      } else if (close != TokenKind::UNKNOWN) {
        consumeToken();
        level.groupClose = close;
        // The inner level ignores ';', so a semicolon inside brackets does not end the recovery.
        // END_OF_FILE is among its stops, so an unclosed group ends there too.
        levels.push_back(SkipLevel{{close, TokenKind::END_OF_FILE, TokenKind::END_OF_FILE},
                                   TokenKind::UNKNOWN, false, false, true, false});
      } else if (kind == TokenKind::SEMI && level.stopAtSemi) {
        if (level.consumeSemi) consumeToken();
        finished = true;
        result = true;
      }
    }
    if (!finished) continue;
    levels.pop_back();
    if (levels.empty()) return result;
    // Back in the level that opened the group: a nested one takes the closing token too.
    SkipLevel& outer = levels.back();
    // The outermost level leaves the closing token in place and tests it against its own stops:
    // with R_PAREN as a stop, skipping `x (a) y` ends at the ')' after `a`.
    if (outer.nested && isToken(outer.groupClose)) consumeToken();
  }
}

DiagnosticBuilder Parser::skipAndDiagnose(const Token& token, DiagnosticId id, bool stopAtSemi,
                                          bool consumeSemi, TokenKind k1, TokenKind k2, TokenKind k3) {
  // The argument may refer to a lookahead slot that the skip fills again. Reporting after the skip
  // also places the error behind the count saved in skipUntil, so a following skipAfterUnexpected
  // does not report a second one.
  const Token copy = token;
  skipUntil(stopAtSemi, consumeSemi, k1, k2, k3, false);
  return diagnoseAtToken(id, copy);
}

// Stops before a ';' or '}' as well, and consumes only the ']', so the declaration or block around
// it keeps its own end.
void Parser::skipMissingArrayBracket() {
  const Token token = peekToken();
  skipAndDiagnose(token, diag::frontend::EXPECTED_BRACKET_AFTER_ARRAY_SIZE, true, false, TokenKind::R_SQUARE,
                  TokenKind::R_BRACE, TokenKind::END_OF_FILE)
      .addString(getTokenKindName(token.kind));
  if (isToken(TokenKind::R_SQUARE)) consumeToken();
}

bool Parser::skipAfterUnexpected(bool stopAtSemi, bool consumeSemi, TokenKind k1, TokenKind k2,
                                 TokenKind k3) {
  // An unchanged count means that nothing has been reported since the last recovery, so the
  // failure would otherwise pass without a message.
  if (recoveryErrorCount_ == engine_->getErrorCount()) {
    const Token& token = peekToken();
    diagnoseAtToken(diag::frontend::FOUND_UNEXPECTED_TOKEN_SKIPPED, token)
        .addString(getTokenKindName(token.kind));
  }
  return skipUntil(stopAtSemi, consumeSemi, k1, k2, k3, false);
}

// ---- Nesting limit -----------------------------------------------------------------------

namespace {

// Takes the diagnostics of a parser that is unwinding from the nesting limit.
class DiscardingConsumer final : public DiagnosticConsumer {
public:
  std::uint32_t handleDiagnostic(SeverityClass, std::uint32_t, const char*, const DiagnosticRecord*) override {
    return 0;
  }
};

}  // namespace

Parser::NestingGuard::NestingGuard(Parser& parser) : parser_(parser) {
  // Only the outermost guard records the bracket depth; endUnwinding uses it to find the level to
  // return to.
  if (parser.nestingDepth_ == 0) parser.outerBracketDepth_ = parser.lookahead_.getBracketDepth();
  ++parser.nestingDepth_;
  // Once unwinding has begun, new guards are refused at any depth, so the routines still on the
  // stack cannot start parsing deeper again.
  entered_ = parser.nestingDepth_ <= MAX_NESTING_DEPTH && !parser.unwinding_;
  if (!entered_ && !parser.unwinding_) parser.beginUnwinding();
}

// Declared noexcept(false) because endUnwinding reads tokens, and an exception leaving a
// destructor that is implicitly noexcept would terminate the program.
Parser::NestingGuard::~NestingGuard() noexcept(false) {
  --parser_.nestingDepth_;
  // A fatal error on its way out must not meet more parsing.
  if (parser_.nestingDepth_ == 0 && parser_.unwinding_ && std::uncaught_exceptions() == 0)
    parser_.endUnwinding();
}

void Parser::beginUnwinding() {
  // Reported once per Parser, and before unwinding is switched on, since peekToken would
  // afterwards return the substitute end token instead of the real one.
  if (!nestingLimitReported_) {
    nestingLimitReported_ = 1;
    const Token& token = peekToken();
    diagnoseAtToken(diag::frontend::FOUND_UNEXPECTED_TOKEN_SKIPPED, token)
        .addString(getTokenKindName(token.kind));
  }
  // Created at the first unwinding and kept for later ones. The engine is given a plain pointer to
  // the consumer, which is therefore held in a member too.
  if (discardEngine_ == nullptr) {
    discardConsumer_ = makeUnique<DiscardingConsumer>();
    discardEngine_ = DiagnosticEngine::create(discardConsumer_.get(), engine_->getMessageLanguageScope(),
                                              engine_->getTokenRangeResolver(), engine_->getSourceManager());
    discardEngine_->addCatalogue(createFrontEndCatalogue());
  }
  unwinding_ = 1;
  lookahead_.setUnwinding(true);
}

// The rest of the too-deep construct goes: everything up to the bracket level where the
// outermost guarded routine started, and on that level up to a ';' or a closing bracket,
// which the routines the parser returns to may still need.
void Parser::endUnwinding() {
  // Cleared first, so that the loop sees the real tokens again. If the outermost routine started
  // at depth 1 and parsing stopped at depth 4, a ';' ends the loop only after three more closing
  // brackets than opening ones have been consumed.
  unwinding_ = 0;
  lookahead_.setUnwinding(false);
  for (;;) {
    const TokenKind kind = peekToken().kind;
    if (kind == TokenKind::END_OF_FILE) return;
    if (lookahead_.getBracketDepth() <= outerBracketDepth_ &&
        (kind == TokenKind::SEMI || kind == TokenKind::R_PAREN || kind == TokenKind::R_SQUARE ||
         kind == TokenKind::R_BRACE))
      return;
    consumeToken();
  }
}

// Consumes one token or, at an opening bracket, the group up to its end. For `(a[1])` the depth
// goes 1, 1, 2, 2, 1, 0. A stray closing bracket at depth 0 is consumed alone, and END_OF_FILE
// stays in place.
void Parser::skipBracketedGroup() {
  std::uint32_t depth = 0;
  do {
    const TokenKind kind = peekToken().kind;
    if (kind == TokenKind::END_OF_FILE) return;
    if (closingKindOf(kind) != TokenKind::UNKNOWN) ++depth;
    if ((kind == TokenKind::R_PAREN || kind == TokenKind::R_SQUARE || kind == TokenKind::R_BRACE) &&
        depth > 0)
      --depth;
    consumeToken();
  } while (depth > 0);
}

}  // namespace vorna

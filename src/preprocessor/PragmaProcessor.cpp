// PragmaProcessor: queueing #pragma lines, executing them after their delay, and the two
// pragmas that have an effect (position_invariant and disable_feature).
#include "preprocessor/PragmaProcessor.h"

#include <cstring>
#include <exception>

#include "diagnostics/DiagnosticIds.h"
#include "preprocessor/IdentifierTable.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

const char* const PRAGMA_NAMES[] = {
#define PRAGMA(name, spelling) spelling,
#include "preprocessor/PragmaNames.def"
};

static_assert(sizeof PRAGMA_NAMES / sizeof PRAGMA_NAMES[0] == PRAGMA_NAME_COUNT);

// Guards the callers that go on to read the name: a token passes only when an identifier record is
// attached.
bool isNameLike(const Token& token) {
  return token.isIdentifierLike() && token.getIdentifierInfo() != nullptr;
}

void copyText(const InlineByteVector& text, InlineByteVector& out) {
  out.assign(text.begin(), text.end());
  out.push_back('\0');
}

}  // namespace

const char* getPragmaName(PragmaKind kind) {
  const std::uint32_t index = static_cast<std::uint32_t>(kind);
  // NONE follows the 14 names in the enum, so its value is 14 and fails this check.
  checkInternal(index < PRAGMA_NAME_COUNT);
  return PRAGMA_NAMES[index];
}

PragmaKind lookupPragmaKind(const Token& token) {
  if (token.isNot(TokenKind::IDENTIFIER)) return PragmaKind::NONE;
  const IdentifierInfo* info = token.getIdentifierInfo();
  checkInternal(info != nullptr);
  const StringRef name = info->getNameRef();
  for (std::uint32_t i = 0; i < PRAGMA_NAME_COUNT; ++i) {
    const std::size_t length = std::strlen(PRAGMA_NAMES[i]);
    if (name.size() == length && std::memcmp(name.data(), PRAGMA_NAMES[i], length) == 0)
      return static_cast<PragmaKind>(i);
  }
  return PragmaKind::NONE;
}

void stripQuotes(InlineByteVector& text) {
  if (!text.empty() && text[0] == '"') {
    // The new contents come from the vector's own characters, so they are read from a copy while
    // assign overwrites the original. A text that is a lone quote becomes empty here, which is why
    // emptiness is tested again before looking at the back.
    const InlineByteVector copy = text;
    text.assign(copy.begin() + 1, copy.end());
    if (!text.empty() && text.back() == '"') text.pop_back();
    return;
  }
  if (!text.empty() && text.back() == '"') text.pop_back();
}

void FeatureDisableEntry::copyFeatureIdText(InlineByteVector& out) const { copyText(featureId, out); }

void FeatureDisableEntry::copyVersionText(InlineByteVector& out) const { copyText(version, out); }

PragmaProcessor::PragmaProcessor(TokenSource& preprocessor, StatementAttributeSink* attributes,
                                 DiagnosticEngine& engine, const CgDialect& dialect)
    : dialect_(&dialect), preprocessor_(&preprocessor), attributes_(attributes), engine_(&engine) {
  // Room is reserved before the reference is taken, so the push_back that records it for the
  // destructor has no need to allocate.
  warningStates_.reserve(1);
  DiagnosticOverrides* overrides = engine.getOverrides();
  retainDiagnosticOverrides(overrides);
  warningStates_.push_back(overrides);
}

PragmaProcessor::~PragmaProcessor() {
  // Pragma lines still queued were run by executePending when the parse ended; a
  // destructor must not report or raise, so anything left here is dropped.
  for (PendingPragma& pending : queue_) destroyObject(pending.stream);
  // Still set only when an exception cut executePragma short.
  destroyObject(current_);
  for (DiagnosticOverrides* overrides : warningStates_) releaseDiagnosticOverrides(overrides);
}

void PragmaProcessor::executePending() {
  while (!queue_.empty()) {
    CachedTokenStream* stream = queue_.front().stream;
    // The entry leaves the queue before it runs, because executePragma takes over the stream; a
    // stream left in both places would be freed twice.
    queue_.pop_front();
    executePragma(stream);
  }
}

void PragmaProcessor::lex(Token& result) {
  checkInternal(current_ == nullptr);
  preprocessor_->lex(result);
  while (result.is(TokenKind::HASH) && result.isStartOfLine()) {
    Token next;
    preprocessor_->peek(next);
    // The token after the '#' is only peeked at, so a '#' that starts something else is returned
    // as an ordinary token with nothing lost behind it.
    if (!next.isDirective(DirectiveKind::PRAGMA)) break;
    UniquePtr<CachedTokenStream> stream = makeUnique<CachedTokenStream>();
    stream->append(result);
    for (;;) {
      preprocessor_->lex(result);
      // The preprocessor ends every directive line before the end of its file; a source
      // that does not is not read past its end.
      if (result.is(TokenKind::END_OF_FILE)) break;
      stream->append(result);
      if (result.is(TokenKind::END_OF_DIRECTIVE)) break;
    }
    // The queue takes ownership only once push_back has succeeded. Until then the UniquePtr frees
    // the stream if the queue cannot grow.
    queue_.push_back(PendingPragma{delay_, stream.get()});
    stream.release();
    if (result.is(TokenKind::END_OF_FILE)) break;
    preprocessor_->lex(result);
  }
  while (!queue_.empty() && queue_.front().delay <= 0) {
    CachedTokenStream* stream = queue_.front().stream;
    queue_.pop_front();
    executePragma(stream);
  }
  for (PendingPragma& pending : queue_) --pending.delay;
}

void PragmaProcessor::peek(Token& result) {
  checkInternal(current_ == nullptr);
  preprocessor_->peek(result);
}

void PragmaProcessor::copyPositionInvariantNames(PositionInvariantNameSet& destination) const {
  if (&destination == &positionInvariantNames_) return;
  destination.insert(positionInvariantNames_.begin(), positionInvariantNames_.end());
}

void PragmaProcessor::copyBufferPragmas(BufferPragmaMap& destination) const {
  if (&destination == &bufferPragmas_) return;
  destination.insert(bufferPragmas_.begin(), bufferPragmas_.end());
}

void PragmaProcessor::copyFeatureDisables(FeatureDisableList& destination) const {
  // Assignment replaces what the destination held, unlike the two copies above, which add to it.
  if (&destination == &featureDisables_) return;
  destination = featureDisables_;
}

// Handlers look at a token here and consume it only if it fits, so an unexpected one is still in
// place for the diagnostic and for skipToEndOfDirective.
void PragmaProcessor::peekPragmaToken(Token& result) {
  checkInternal(current_ != nullptr);
  result.clear();
  current_->peek(result);
}

void PragmaProcessor::consumePragmaToken() {
  checkInternal(current_ != nullptr);
  Token dropped;
  current_->lex(dropped);
}

void PragmaProcessor::skipToEndOfDirective() {
  Token token;
  for (;;) {
    peekPragmaToken(token);
    if (token.is(TokenKind::END_OF_DIRECTIVE)) {
      consumePragmaToken();
      return;
    }
    // Without this exit the loop would not end on a stream that keeps giving end-of-file tokens.
    if (token.is(TokenKind::END_OF_FILE)) return;
    consumePragmaToken();
  }
}

DiagnosticBuilder PragmaProcessor::diagnoseAtToken(const Token& token, DiagnosticId id) {
  DiagnosticBuilder builder = DiagnosticBuilder::startAt(*engine_, token.location, id);
  builder.addSourceRange(SourceRange{token.location, static_cast<std::int32_t>(token.length)});
  return builder;
}

void PragmaProcessor::executePragma(CachedTokenStream* stream) {
  destroyObject(current_);
  current_ = stream;
  Token token;
  peekPragmaToken(token);
  checkInternal(token.is(TokenKind::HASH));
  consumePragmaToken();
  peekPragmaToken(token);
  checkInternal(token.isDirective(DirectiveKind::PRAGMA));
  consumePragmaToken();

  Token name;
  peekPragmaToken(name);
  switch (lookupPragmaKind(name)) {
  case PragmaKind::POSITION_INVARIANT: handlePositionInvariant(); break;
  case PragmaKind::DISABLE_FEATURE: handleDisableFeature(); break;
  // Names that the table knows but that have no case above also arrive here and are reported as
  // unrecognized.
  default:
    if (isNameLike(name)) {
      diagnoseAtToken(name, diag::frontend::UNRECOGNIZED_PRAGMA_IGNORED)
          .addString(name.getIdentifierInfo()->getName());
    } else {
      diagnoseAtToken(name, diag::frontend::EXPECTED_PRAGMA_NAME).addString(getTokenKindName(name.kind));
    }
    skipToEndOfDirective();
    break;
  }
  destroyObject(current_);
  current_ = nullptr;
}

void PragmaProcessor::handlePositionInvariant() {
  consumePragmaToken();
  Token token;
  peekPragmaToken(token);
  if (isNameLike(token)) {
    positionInvariantNames_.insert(token.getIdentifierInfo()->getName());
    consumePragmaToken();
    return;
  }
  diagnoseAtToken(token, diag::frontend::EXPECTED_TOKEN)
      .addString(getTokenKindName(TokenKind::IDENTIFIER))
      .addString(getTokenKindName(token.kind));
  skipToEndOfDirective();
}

// Walks the line against the fixed sequence of token kinds and stops at the first mismatch. The
// entry is stored only after the last kind has matched, so a malformed line adds nothing.
void PragmaProcessor::handleDisableFeature() {
  static constexpr TokenKind EXPECTED[] = {TokenKind::L_PAREN, TokenKind::STRING_LITERAL, TokenKind::COMMA,
                                           TokenKind::STRING_LITERAL, TokenKind::R_PAREN,
                                           TokenKind::END_OF_DIRECTIVE};
  consumePragmaToken();
  FeatureDisableEntry entry;
  std::uint32_t strings = 0;
  for (TokenKind expected : EXPECTED) {
    Token token;
    peekPragmaToken(token);
    if (token.kind != expected) {
      diagnoseAtToken(token, diag::frontend::EXPECTED_TOKEN)
          .addString(getTokenKindName(expected))
          .addString(getTokenKindName(token.kind));
      skipToEndOfDirective();
      return;
    }
    if (expected == TokenKind::STRING_LITERAL) {
      // The spelling as written: escapes stay as they are.
      InlineByteVector& text = strings == 0 ? entry.featureId : entry.version;
      // The token's length includes the quotes: a five-character spelling "120" becomes 120 plus a
      // NUL, four characters in all. With no spelling the text is just the NUL.
      const char* spelling = token.getLiteralData();
      if (spelling != nullptr) text.assign(spelling, spelling + token.length);
      stripQuotes(text);
      text.push_back('\0');
      (strings == 0 ? entry.featureIdLocation : entry.versionLocation) = token.location;
      ++strings;
    }
    consumePragmaToken();
  }
  featureDisables_.push_back(entry);
}

}  // namespace vorna

// The preprocessor's core: construction, the stack of token sources, the main lexing loop,
// end of file, and macro invocation with argument collection.
#include "preprocessor/Preprocessor.h"

#include <cstring>

#include "diagnostics/CgDialect.h"
#include "diagnostics/DiagnosticEngine.h"
#include "preprocessor/FileLexer.h"
#include "preprocessor/MacroDefinition.h"
#include "preprocessor/MacroExpansionLexer.h"
#include "source/MemoryBuffer.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Turns a stack of token sources (files, macro expansions and pushed-back tokens) into one stream.
// lexToken repeats lexOnce, which reads from the top source, until there is a token to deliver;
// directives, ends of sources and macro uses change the stack and send it round again. enterMacro
// gathers arguments where needed and pushes the expansion, whose tokens then pass through the same
// loop. The expand_ flag is shared by all of this: it is turned off while the code looks for a '('
// or collects arguments, and restored afterwards. Each stack entry owns its source.
constexpr std::uint32_t INITIAL_STACK_CAPACITY = 32;
constexpr std::uint32_t TOKEN_ARENA_CHUNK = 4096;
constexpr std::uint32_t NO_TIME = 0xFFFFFFFF;

// These three functions are the identifier table's only link to macro records here: it frees and
// queries them through the hooks set in the constructor.
void destroyMacroRecord(MacroDefinition* definition) { MacroDefinition::destroy(definition); }
bool isMacroRecordUsed(const MacroDefinition& definition) { return definition.isUsed(); }
SourceRange getMacroRecordNameRange(const MacroDefinition& definition) { return definition.getNameRange(); }

// Closes one argument in the flat list that collectArguments builds, and stops expandArgument when
// it reads that argument back. The location is that of the comma or ')' that ended the argument.
Token makeEndOfArgument(SourceLocation location) {
  Token marker;
  marker.clear();
  marker.kind = TokenKind::END_OF_MACRO_ARGUMENT;
  marker.location = location;
  return marker;
}

// How far the ')' of an invocation lies behind its '('; 0 when they are not in one text
// or one expansion.
std::uint32_t distanceBetween(SourceLocation from, SourceLocation to) {
  if (from.word0 != to.word0) return 0;
  // The subtraction is done in 64 bits, so a ')' that lies before its '(' gives a negative number,
  // and thus 0, rather than a huge unsigned one. Offsets 10 and 15 give 5.
  const std::int64_t distance = from.isExpansion()
                                    ? std::int64_t{to.expansionOffset()} - from.expansionOffset()
                                    : std::int64_t{to.fileOffset()} - from.fileOffset();
  return distance > 0 ? static_cast<std::uint32_t>(distance) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// ScratchTokenSource

ScratchTokenSource::ScratchTokenSource(SourceManager& sourceManager)
    : scratch_(sourceManager), sourceManager_(&sourceManager) {}

SourceLocation ScratchTokenSource::writeText(const char* text, std::uint32_t length, const char** copy) {
  // Text the preprocessor writes belongs to the system, like the pseudo-files.
  return scratch_.write(text, length, copy, true);
}

// The token's kind must be set before the call, because only a string literal also gets a pointer
// to its characters.
void ScratchTokenSource::makeTextToken(const char* text, std::uint32_t length, Token& token) {
  const char* copy = nullptr;
  token.location = writeText(text, length, &copy);
  token.length = length;
  // Points at the scratch copy, so the token does not depend on the caller's text staying alive.
  if (token.is(TokenKind::STRING_LITERAL)) token.setLiteralData(copy);
}

// ---------------------------------------------------------------------------------------
// Construction and the stack

UniquePtr<Preprocessor> Preprocessor::create(IncludeLoader* loader, const PathList* searchPaths,
                                             SourceManager* sourceManager, DiagnosticEngine* engine,
                                             const CgDialect* dialect, StringRef predefinedMacros, bool keepComments,
                                             bool missingIncludesBecomeEmpty) {
  // Tested before construction because the constructor's initializer list already dereferences
  // this pointer; the others are merely stored there and are tested in the constructor's body.
  if (sourceManager == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  return makeUnique<Preprocessor>(loader, searchPaths, sourceManager, engine, dialect, predefinedMacros,
                                  keepComments, missingIncludesBecomeEmpty);
}

Preprocessor::Preprocessor(IncludeLoader* loader, const PathList* searchPaths, SourceManager* sourceManager,
                           DiagnosticEngine* engine, const CgDialect* dialect, StringRef predefinedMacros,
                           bool keepComments, bool missingIncludesBecomeEmpty)
    : ScratchTokenSource(*sourceManager),
      loader_(loader),
      searchPaths_(searchPaths),
      engine_(engine),
      dialect_(dialect),
      predefinedMacros_(predefinedMacros),
      tokenArena_(TOKEN_ARENA_CHUNK),
      keepComments_(keepComments ? 1 : 0),
      missingIncludesBecomeEmpty_(missingIncludesBecomeEmpty ? 1 : 0) {
  if (loader == nullptr || searchPaths == nullptr || engine == nullptr || dialect == nullptr)
    raiseFatalError(FATAL_INTERNAL_ERROR);
  lookahead_.clear();
  identifiers_ = makeUnique<IdentifierTable>(*dialect);
  // The hooks are installed ahead of the first registerBuiltinMacro call, so the table can already
  // free and query the records it is given.
  MacroRecordHooks hooks;
  hooks.destroy = destroyMacroRecord;
  hooks.isUsed = isMacroRecordUsed;
  hooks.getNameRange = getMacroRecordNameRange;
  identifiers_->setMacroRecordHooks(hooks);
  variadicIdentifier_ = &identifiers_->get(StringRef("__VA_ARGS__"));
  lineIdentifier_ = registerBuiltinMacro("__LINE__");
  fileIdentifier_ = registerBuiltinMacro("__FILE__");
  dateIdentifier_ = registerBuiltinMacro("__DATE__");
  timeIdentifier_ = registerBuiltinMacro("__TIME__");
  stack_ = static_cast<StackEntry*>(allocate(INITIAL_STACK_CAPACITY * sizeof(StackEntry)));
  stackCapacity_ = INITIAL_STACK_CAPACITY;
}

Preprocessor::~Preprocessor() {
  // Macro expansions on the stack refer to definitions that the identifier table owns.
  clearStack();
  freeMemory(stack_);
}

// On return the stack owns `source` and `conditionals`; `fileLexer` and `tokenStream` are just
// typed views of the same source and are not freed separately. Callers release their guards only
// afterwards, so a failure while growing still frees the objects.
void Preprocessor::pushEntry(TokenSource* source, FileLexer* fileLexer, ConditionalStack* conditionals,
                             MacroExpansionLexer* tokenStream) {
  if (stackCount_ == stackCapacity_) {
    // Keeps twice the capacity times the entry size below 4 GiB, so neither the 32-bit count nor
    // the byte size can wrap.
    if (stackCapacity_ > 0x7FFFFFFF / sizeof(StackEntry)) raiseFatalError(FATAL_OUT_OF_MEMORY);
    const std::uint32_t capacity = stackCapacity_ * 2;
    auto* grown = static_cast<StackEntry*>(allocate(capacity * sizeof(StackEntry)));
    // Entries are moved as raw bytes and their old block is freed without destructors, so
    // StackEntry must stay trivially copyable.
    std::memcpy(static_cast<void*>(grown), stack_, stackCount_ * sizeof(StackEntry));
    freeMemory(stack_);
    stack_ = grown;
    stackCapacity_ = capacity;
  }
  stack_[stackCount_++] = StackEntry{source, fileLexer, conditionals, tokenStream};
}

void Preprocessor::popEntry() {
  if (stackCount_ == 0) raiseFatalError(FATAL_INTERNAL_ERROR);
  const StackEntry entry = stack_[--stackCount_];
  // Left set, the pointer would refer to a freed lexer, and lexOnce could take a later lexer at
  // the same address for the one in directive mode.
  if (entry.fileLexer != nullptr && entry.fileLexer == directiveLexer_) directiveLexer_ = nullptr;
  destroyObject(entry.conditionals);
  destroyObject(entry.source);
}

void Preprocessor::popEntriesTo(std::uint32_t depth) {
  while (stackCount_ > depth) popEntry();
}

void Preprocessor::clearStack() { popEntriesTo(0); }

// Null also when the top is a macro expansion or pushed-back tokens, even if a file lies beneath.
FileLexer* Preprocessor::topFileLexer() const {
  return stackCount_ != 0 ? stack_[stackCount_ - 1].fileLexer : nullptr;
}

void Preprocessor::enterSourceFile(std::uint32_t fileId, bool isMain) {
  if (isMain && stackCount_ != 0) raiseFatalError(FATAL_INTERNAL_ERROR);
  SourceManager& sourceManager = getSourceManager();
  UniquePtr<FileLexer> lexer =
      makeUnique<FileLexer>(engine_, sourceManager, identifiers_.get(), sourceManager.makeFileLocation(fileId, 0));
  lexer->setKeepWhiteSpace(keepComments_ != 0);
  lexer->setKeepComments(keepComments_ != 0);
  // Each file gets its own conditional stack, which lets handleEndOfFile report the conditionals
  // left open in that file alone.
  UniquePtr<ConditionalStack> conditionals = makeUnique<ConditionalStack>();
  pushEntry(lexer.get(), lexer.get(), conditionals.get());
  lexer.release();
  conditionals.release();
}

// The text goes on top of whatever the stack holds, so it is read to its end before the source
// beneath continues.
void Preprocessor::enterPrologue() {
  if (predefinedMacros_.empty()) return;
  // The buffer needs its own NUL-terminated copy of the target's text.
  const std::uint32_t length = predefinedMacros_.size();
  char* text = static_cast<char*>(allocate(std::size_t{length} + 1));
  std::memcpy(text, predefinedMacros_.data(), length);
  text[length] = '\0';
  MemoryBuffer* buffer =
      MemoryBuffer::create(text, length, PROLOGUE_BUFFER_NAME, true, nullptr, NO_TIME, NO_TIME, nullptr);
  const std::uint32_t id = getSourceManager().addBuffer(buffer, false, true, SourceLocation());
  enterSourceFile(id, false);
}

// The stream does not own its tokens. Without `copy` they must outlive it; with `copy` they move
// to the arena, as local arrays and single tokens need.
void Preprocessor::enterTokenStream(const Token* tokens, std::uint32_t count, bool copy) {
  if (copy && count != 0) {
    auto* array = static_cast<Token*>(tokenArena_.allocateAligned(count * sizeof(Token), alignof(Token)));
    std::memcpy(static_cast<void*>(array), tokens, count * sizeof(Token));
    tokens = array;
  }
  MacroExpansionLexer* lexer = MacroExpansionLexer::createForTokens(engine_, getSourceManager(), identifiers_.get(),
                                                                    tokens, count, *this);
  UniquePtr<MacroExpansionLexer> guard(lexer);
  // Passing the lexer a second time as the token stream lets lexOnce drop it right after its last
  // token, without waiting for its end-of-file token.
  pushEntry(lexer, nullptr, nullptr, lexer);
  guard.release();
}

// Takes ownership of `arguments` at once: the guard frees them if the allocation fails. Allocation
// and construction are separate steps so that ownership can change hands exactly between them.
void Preprocessor::enterMacroExpansion(const Token& name, SourceRange expansionRange, MacroArguments* arguments) {
  struct ArgumentsGuard {
    MacroArguments* arguments;
    ~ArgumentsGuard() { MacroArguments::destroy(arguments); }
  } argumentsGuard{arguments};
  void* block = allocate(sizeof(MacroExpansionLexer));
  struct BlockGuard {
    void* block;
    ~BlockGuard() {
      if (block) freeMemory(block);
    }
  } blockGuard{block};
  // From here the new lexer frees the arguments, even if its constructor fails. A guard still
  // holding them would free them a second time.
  argumentsGuard.arguments = nullptr;
  auto* lexer = ::new (block) MacroExpansionLexer(engine_, getSourceManager(), identifiers_.get(), name,
                                                  expansionRange, arguments, *this);
  blockGuard.block = nullptr;
  UniquePtr<MacroExpansionLexer> guard(lexer);
  // Pushed without a token stream, so the entry stays until its end-of-file token is read. The
  // macro therefore remains disabled while its last token is handled.
  pushEntry(lexer, nullptr, nullptr);
  guard.release();
}

// Appends the fully expanded tokens to `result`. The input must contain its end-of-argument
// marker: at the mere end of the stream, lexOnce would pop it and go on reading from the source
// beneath.
void Preprocessor::expandArgument(const Token* tokens, std::uint32_t count, InlineVector<Token, 16>& result) {
  const std::uint32_t depth = stackCount_;
  enterTokenStream(tokens, count, false);
  const std::uint8_t savedExpand = expand_;
  // Expansion is forced on because the surrounding code may have turned it off; the saved value is
  // put back below.
  expand_ = 1;
  // enterMacro compares this count with its limit to bound how deeply arguments can nest.
  ++argumentNesting_;
  Token token;
  for (;;) {
    lexToken(token);
    if (token.is(TokenKind::END_OF_MACRO_ARGUMENT) || token.is(TokenKind::END_OF_FILE)) break;
    result.push_back(token);
  }
  --argumentNesting_;
  expand_ = savedExpand;
  // The argument's stream (and anything pushed back over its end) is read out.
  popEntriesTo(depth);
}

// ---------------------------------------------------------------------------------------
// Lexing

void Preprocessor::lex(Token& result) {
  if (hasLookahead_) {
    result = lookahead_;
    hasLookahead_ = 0;
    return;
  }
  lexToken(result);
}

void Preprocessor::peek(Token& result) {
  if (!hasLookahead_) {
    // Directives and macro expansions ahead take effect now, not at the later lex call, which just
    // hands out the stored token.
    lexToken(lookahead_);
    hasLookahead_ = 1;
  }
  result = lookahead_;
}

void Preprocessor::lexToken(Token& result) {
  PendingFlags pending;
  while (!lexOnce(result, pending)) {
  }
  // The token stands where macros that expanded to nothing stood: the innermost first.
  for (std::size_t i = pending.size(); i-- > 0;) {
    // Suppose A starts a line, B and x follow after spaces, and A and B are empty. B's flags leave
    // x with its leading space; A's then clear the space and set the start of line, so x stands
    // exactly as A did.
    const std::uint8_t flags = pending[i];
    if (!result.isStartOfLine()) {
      if (flags & TOKEN_LEADING_SPACE) result.setFlag(TOKEN_LEADING_SPACE);
      else result.clearFlag(TOKEN_LEADING_SPACE);
    }
    if (flags & TOKEN_START_OF_LINE) result.setFlag(TOKEN_START_OF_LINE);
  }
}

// Macro names come through as plain identifiers, but directives met on the way are still handled.
void Preprocessor::lexUnexpanded(Token& result) {
  const std::uint8_t savedExpand = expand_;
  expand_ = 0;
  do {
    lexToken(result);
  } while (result.is(TokenKind::COMMENT) || result.is(TokenKind::WHITE_SPACE));
  expand_ = savedExpand;
}

// Returns true when `result` is to be delivered, and false when the step only consumed input or
// changed the stack, so that lexToken must try again.
bool Preprocessor::lexOnce(Token& result, PendingFlags& pending) {
  if (stackCount_ == 0) {
    result.clear();
    result.kind = TokenKind::END_OF_FILE;
    return true;
  }
  // A copy, because popEntry and the directive handling below can remove the entry or move the
  // whole stack while its fields are still needed.
  const StackEntry entry = top();
  entry.source->lex(result);
  // Pushed-back tokens leave as soon as they are read, so that the file they came from
  // is on top again for the directive that reads on.
  if (entry.tokenStream != nullptr && entry.tokenStream->isExhausted() && !result.is(TokenKind::END_OF_FILE))
    popEntry();

  switch (result.kind) {
  case TokenKind::END_OF_DIRECTIVE:
    // Only a file's own line break ends its directive; one pushed back after an
    // unterminated macro invocation has done so already.
    if (entry.fileLexer != nullptr && entry.fileLexer == directiveLexer_) leaveDirectiveMode();
    return true;
  case TokenKind::HASH: {
    FileLexer* lexer = entry.fileLexer;
    // A '#' from a macro expansion or from pushed-back tokens has no file lexer and so cannot
    // start a directive; one inside a directive line is an ordinary token as well.
    if (!result.isStartOfLine() || lexer == nullptr || lexer->isDirectiveMode()) return true;
    Token next;
    lexer->peek(next);
    if (next.is(TokenKind::END_OF_FILE)) return true;
    const Token hash = result;
    enterDirectiveMode();
    switch (handleDirective(hash)) {
    case DirectiveResult::DELIVER_HASH:
      result = hash;
      return true;
    case DirectiveResult::STOP:
      result.clear();
      result.kind = TokenKind::END_OF_FILE;
      return true;
    case DirectiveResult::NOTHING:
      return false;
    }
    return false;
  }
  case TokenKind::END_OF_FILE:
    // The end of one source is not the end of the input: its entry is popped and the next one
    // continues. Callers see an end-of-file token once the stack is empty or a directive asks to
    // stop.
    handleEndOfFile(result);
    return false;
  default:
    if (result.payload != nullptr && result.isIdentifierLike()) return handleIdentifier(result, pending);
    return true;
  }
}

void Preprocessor::handleEndOfFile(const Token& token) {
  StackEntry& entry = top();
  // Worked out before popEntry, which frees what the entry refers to.
  const bool isFile = entry.fileLexer != nullptr;
  if (entry.conditionals != nullptr) {
    while (!entry.conditionals->empty()) {
      DiagnosticBuilder::startAt(*engine_, token.location, diag::frontend::UNTERMINATED_CONDITIONAL).emit();
      entry.conditionals->pop_back();
    }
  }
  popEntry();
  // Waits until the last file has left the stack, since a macro may be used up to that point, and
  // reports only once.
  if (stackCount_ == 0 && isFile && !unusedMacrosReported_) {
    unusedMacrosReported_ = 1;
    if (!engine_->isIgnored(diag::frontend::MACRO_NOT_USED)) identifiers_->reportUnusedMacros(*engine_);
  }
}

// ---------------------------------------------------------------------------------------
// Macro invocation

bool Preprocessor::handleIdentifier(Token& token, PendingFlags& pending) {
  if (!expand_) return true;
  IdentifierInfo* info = static_cast<IdentifierInfo*>(token.payload);
  if (!info->hasMacro() || token.dimension > 1) return true;
  MacroDefinition* definition = info->getMacroDefinition();
  // A macro's own name inside its expansion is delivered as it is: with x defined as x + 1, the
  // text x gives x + 1 and stops there.
  if (definition == nullptr || definition->isBeingExpanded()) return true;
  return enterMacro(token, *definition, pending);
}

// Returns true when `name` is to be delivered, either unexpanded or turned into a builtin's value.
// Returns false when an expansion has been pushed or the macro vanished into nothing, so that
// lexToken reads on.
bool Preprocessor::enterMacro(Token& name, MacroDefinition& definition, PendingFlags& pending) {
  // Set before looking for a '(', so even a function-like macro's name without an invocation
  // counts as a use in the unused-macro report.
  definition.setUsed(true);
  if (definition.isBuiltin()) {
    expandBuiltinMacro(name);
    return true;
  }

  IdentifierInfo* info = name.getIdentifierInfo();
  SourceRange expansionRange{name.location, static_cast<std::int32_t>(name.length)};
  MacroArguments* arguments = nullptr;
  MacroDefinition* invoked = &definition;
  if (definition.isFunctionLike()) {
    // Both values are saved before reading ahead, since a directive on the way can destroy the
    // definition they come from.
    const std::uint32_t parameterCount = definition.getParameterCount();
    const bool variadic = definition.isVariadic();
    if (parameterCount != 0 && argumentNesting_ >= MAX_ARGUMENT_NESTING) {
      DiagnosticBuilder::startAt(*engine_, name.location, diag::frontend::ERROR_DIRECTIVE_MESSAGE)
          .addString("macro invocations nested too deeply in macro arguments")
          .emit();
      return true;
    }

    // The macro is invoked only when '(' follows; white space and comments seen on the
    // way go back with the token when it is not.
    InlineVector<Token, 4> kept;
    Token next;
    const std::uint8_t savedExpand = expand_;
    expand_ = 0;
    for (;;) {
      // Exhausted sources are popped on the way, so a name that ends one macro's expansion can
      // find its '(' in the text that follows that macro.
      lexToken(next);
      if (!next.is(TokenKind::WHITE_SPACE) && !next.is(TokenKind::COMMENT)) break;
      kept.push_back(next);
    }
    expand_ = savedExpand;
    // A directive read on the way may have changed or removed the definition.
    auto stillInvokable = [&]() {
      // Looks the macro up afresh through its identifier instead of touching the old reference,
      // and accepts a redefinition only if the parameter count and variadic form still match.
      MacroDefinition* current = info->hasMacro() ? info->getMacroDefinition() : nullptr;
      if (current == nullptr || !current->isFunctionLike() || current->isBeingExpanded() ||
          current->getParameterCount() != parameterCount || current->isVariadic() != variadic)
        return static_cast<MacroDefinition*>(nullptr);
      return current;
    };
    if (!next.is(TokenKind::L_PAREN) || (invoked = stillInvokable()) == nullptr) {
      // The end of file is not pushed back, since an empty stack produces it again. Any other
      // token is: for f + 1, the f is delivered now and the '+' is read again next. An identifier
      // pushed back this way can still be expanded then.
      if (!next.is(TokenKind::END_OF_FILE)) kept.push_back(next);
      if (!kept.empty()) enterTokenStream(kept.data(), static_cast<std::uint32_t>(kept.size()), true);
      return true;
    }

    std::uint32_t invocationLength = 0;
    arguments = collectArguments(name, parameterCount, variadic, next, &invocationLength);
    if (arguments == nullptr) return true;
    // Directives may also have run between the arguments, so the macro is checked again. The
    // arguments have no other owner yet and must be freed here.
    if ((invoked = stillInvokable()) == nullptr) {
      MacroArguments::destroy(arguments);
      return true;
    }
    // For f(a,b) this is 1 for the name, 4 from '(' to ')', and 1 for the ')' itself: 6
    // characters.
    expansionRange.length = static_cast<std::int32_t>(invocationLength);
  }

  // No expansion is pushed for an empty body. The name's flags are kept instead, so that lexToken
  // can give its line start and spacing to the next token.
  if (invoked->getBodyTokenCount() == 0) {
    MacroArguments::destroy(arguments);
    pending.push_back(name.flags);
    return false;
  }
  enterMacroExpansion(name, expansionRange, arguments);
  return false;
}

// Builds one flat list in which a marker ends each argument. For two parameters, f(a, (b,c)) gives
// a, marker, (, b, comma, c, ), marker. A null result means that an error has been reported.
MacroArguments* Preprocessor::collectArguments(const Token& name, std::uint32_t parameterCount, bool variadic,
                                               const Token& leftParen, std::uint32_t* invocationLength) {
  const std::uint8_t savedExpand = expand_;
  const std::uint8_t savedCollecting = collectingArguments_;
  // Arguments are gathered unexpanded; expandArgument does the expansion separately.
  expand_ = 0;
  collectingArguments_ = 1;
  // Puts both flags back on every way out, including the error returns and exceptions.
  struct Restore {
    Preprocessor* preprocessor;
    std::uint8_t expand;
    std::uint8_t collecting;
    ~Restore() {
      preprocessor->expand_ = expand;
      preprocessor->collectingArguments_ = collecting;
    }
  } restore{this, savedExpand, savedCollecting};

  const SourceRange nameRange{name.location, static_cast<std::int32_t>(name.length)};
  auto reportAt = [&](const Token& token, DiagnosticId id) {
    DiagnosticBuilder::startAt(*engine_, token.location, id).addSourceRange(nameRange).emit();
  };

  InlineVector<Token, 32> tokens;
  // Counts the parameters whose argument has not been closed by a marker yet.
  std::uint32_t remaining = parameterCount;
  // Starts at 1 because the caller has already read the opening '('.
  std::uint32_t depth = 1;
  bool variadicElided = false;
  Token token;
  for (;;) {
    lexToken(token);
    // In this switch, break keeps the token as part of the current argument, while continue drops
    // it.
    switch (token.kind) {
    case TokenKind::END_OF_FILE:
    case TokenKind::END_OF_DIRECTIVE:
    case TokenKind::END_OF_MACRO_ARGUMENT:
      reportAt(token, diag::frontend::UNTERMINATED_MACRO_ARGUMENT_LIST);
      // The end of a directive line or of an argument being expanded belongs to whoever
      // reads on.
      if (!token.is(TokenKind::END_OF_FILE)) enterTokenStream(&token, 1, true);
      return nullptr;
    case TokenKind::COMMENT:
    case TokenKind::WHITE_SPACE:
    case TokenKind::UNKNOWN:
      continue;
    case TokenKind::L_PAREN:
      ++depth;
      break;
    case TokenKind::COMMA:
      if (depth != 1 || parameterCount == 0) break;
      // With two or more parameters open, a comma closes one of them. At the last parameter it is
      // an error, unless the macro is variadic: for one named parameter, f(1,2,3) gives 1, marker,
      // 2, comma, 3, marker.
      if (remaining >= 2) {
        tokens.push_back(makeEndOfArgument(token.location));
        --remaining;
        continue;
      }
      if (variadic) break;
      reportAt(token, diag::frontend::TOO_MANY_MACRO_ARGUMENTS);
      return nullptr;
    case TokenKind::R_PAREN:
      if (--depth != 0) break;
      if (parameterCount == 0) {
        tokens.clear();
      } else {
        tokens.push_back(makeEndOfArgument(token.location));
        --remaining;
        // With one named parameter, f(1) leaves the variadic one open, so it gets an empty
        // argument and the elided mark. In f(1,) the comma has already closed the first argument,
        // so the variadic one is empty but not elided.
        if (remaining == 1 && variadic) {
          tokens.push_back(makeEndOfArgument(token.location));
          variadicElided = true;
        } else if (remaining != 0) {
          // A macro with one parameter does not get here for f(): the ')' closes a single empty
          // argument and nothing remains.
          reportAt(token, diag::frontend::TOO_FEW_MACRO_ARGUMENTS);
          return nullptr;
        }
      }
      *invocationLength = name.length + distanceBetween(leftParen.location, token.location) + 1;
      return MacroArguments::create(parameterCount, tokens.data(), static_cast<std::uint32_t>(tokens.size()),
                                    variadicElided);
    default:
      break;
    }
    tokens.push_back(token);
  }
}

}  // namespace vorna

// The preprocessor's directives: #define and #undef, #include, #line, #error and
// #warning, and the conditional groups with the skipping of excluded ones.
#include <cstring>

#include "diagnostics/CgDialect.h"
#include "diagnostics/DiagnosticEngine.h"
#include "preprocessor/FileLexer.h"
#include "preprocessor/LiteralParsers.h"
#include "preprocessor/MacroDefinition.h"
#include "preprocessor/Preprocessor.h"
#include "source/IncludeLoader.h"
#include "source/MemoryBuffer.h"
#include "support/FatalError.h"
#include "support/NumericConstants.h"

namespace vorna {

namespace {

// #line numbers above this are an extension.
constexpr std::uint32_t MAX_PORTABLE_LINE_NUMBER = 32769;
// A buffer time the loader does not know.
constexpr std::uint32_t NO_FILE_TIME = 0xFFFFFFFF;

// A directive can also be ended by the end of the file, when its last line has no line break, so
// the loops below that read a line to its end stop at either kind of token.
bool isEndOfLine(const Token& token) {
  return token.is(TokenKind::END_OF_DIRECTIVE) || token.is(TokenKind::END_OF_FILE);
}

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// Frees a text a loader handed out.
struct OwnedText {
  // Null means there is nothing to free. The struct can be copied by the compiler's default, and
  // two copies would free the same text, so keep it as a local that stays where it was declared.
  char* text = nullptr;
  ~OwnedText() {
    if (text) freeMemory(text);
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Directive lines

void Preprocessor::enterDirectiveMode() {
  // One directive is read at a time, and the saved flag and lexer are single fields. The top of
  // the stack must therefore be a file that is not in directive mode, with no other directive
  // open; anything else is an internal error.
  FileLexer* lexer = topFileLexer();
  if (lexer == nullptr || lexer->isDirectiveMode() || directiveLexer_ != nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  // White space is hidden while a directive is read, so that handlers see the significant tokens.
  // The flag of the file is kept here for leaveDirectiveMode to put back.
  savedKeepWhiteSpace_ = lexer->getKeepWhiteSpace() ? 1 : 0;
  lexer->setKeepWhiteSpace(false);
  lexer->setDirectiveMode(true);
  directiveLexer_ = lexer;
}

// Works on the remembered lexer and not on the top of the stack. This also undoes the white-space
// setting that handleDefine may have switched on for a macro body.
void Preprocessor::leaveDirectiveMode() {
  FileLexer* lexer = directiveLexer_;
  if (lexer == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  lexer->setKeepWhiteSpace(savedKeepWhiteSpace_ != 0);
  lexer->setDirectiveMode(false);
  directiveLexer_ = nullptr;
}

void Preprocessor::discardRestOfLine(const Token& current) {
  // Without this test a call made after the line's end was read would go on and swallow the
  // following line.
  if (isEndOfLine(current)) return;
  // Macros in the discarded text must not be expanded. The previous value is put back rather than
  // 1, because handleDefine calls this with expansion already off.
  const std::uint8_t savedExpand = expand_;
  expand_ = 0;
  Token token;
  do {
    lexToken(token);
  } while (!isEndOfLine(token));
  expand_ = savedExpand;
}

// Finishes a directive that takes no more operands: the first extra token is reported and the rest
// is dropped. The line has been read to its end on return in both cases, and the caller carries on
// with the directive.
void Preprocessor::checkEndOfDirective(const char* spelling) {
  Token token;
  lexUnexpanded(token);
  if (isEndOfLine(token)) return;
  DiagnosticBuilder::startAt(*engine_, token.location, diag::frontend::EXTRA_TOKENS_AT_END_OF_DIRECTIVE)
      .addString(spelling)
      .emit();
  discardRestOfLine(token);
}

Preprocessor::DirectiveResult Preprocessor::handleDirective(const Token& hash) {
  // The directive is reported here but still executed below.
  if (collectingArguments_)
    DiagnosticBuilder::startAt(*engine_, hash.location, diag::frontend::DIRECTIVE_IN_MACRO_ARGUMENTS).emit();

  Token name;
  // The name is read with expansion off, so a macro called "define" or "if" does not change which
  // directive this is.
  lexUnexpanded(name);
  // A line marker (# 12 "file") is dropped without a word.
  if (name.is(TokenKind::NUMERIC_CONSTANT)) {
    discardRestOfLine(name);
    return DirectiveResult::NOTHING;
  }

  switch (name.getDirectiveKind()) {
  case DirectiveKind::NONE:
  // The name "defined" has a directive kind of its own for the benefit of readMacroName, but a
  // line starting with it is as invalid as one with an unknown name.
  case DirectiveKind::DEFINED: {
    InlineByteVector text;
    if (name.isIdentifierLike() && name.getIdentifierInfo() != nullptr) {
      name.getSpellingInto(text, getSourceManager());
    } else {
      const char* kindName = getTokenKindName(name.kind);
      // The extra 1 copies the terminating null too, because the text is passed on as a C string.
      text.assign(kindName, kindName + std::strlen(kindName) + 1);
    }
    DiagnosticBuilder::startAt(*engine_, name.location, diag::frontend::INVALID_PREPROCESSOR_DIRECTIVE)
        .addString(text.data())
        .emit();
    discardRestOfLine(name);
    return DirectiveResult::NOTHING;
  }
  case DirectiveKind::PRAGMA:
    // The line goes on to the pragma processor: the '#' now, then the name, the rest of
    // the line and its end.
    if (keepComments_) leaveDirectiveMode();
    // The name is a local variable, so the stream needs its own copy of the token. The caller
    // delivers the '#' first and the pushed name is read after it.
    enterTokenStream(&name, 1, true);
    return DirectiveResult::DELIVER_HASH;
  case DirectiveKind::IF:
    handleIf(name);
    break;
  case DirectiveKind::IFDEF:
    handleIfdef(name, false);
    break;
  case DirectiveKind::IFNDEF:
    handleIfdef(name, true);
    break;
  case DirectiveKind::ELIF:
    handleElif(name);
    break;
  case DirectiveKind::ELSE:
    handleElse(name);
    break;
  case DirectiveKind::ENDIF:
    handleEndif(name);
    break;
  case DirectiveKind::INCLUDE:
    // Passed on instead of falling out of the switch, because an include that nests too deeply
    // must stop preprocessing.
    return handleInclude(name);
  case DirectiveKind::DEFINE:
    handleDefine();
    break;
  case DirectiveKind::UNDEF:
    handleUndef();
    break;
  case DirectiveKind::LINE:
    handleLine();
    break;
  case DirectiveKind::ERROR:
    handleMessageDirective(name, true);
    break;
  case DirectiveKind::WARNING:
    handleMessageDirective(name, false);
    break;
  }
  return DirectiveResult::NOTHING;
}

// Reads and checks the name for #define, #undef, #ifdef and #ifndef. Unless the result is OK, the
// problem has been reported and the line has been read to its end, so callers return or start
// skipping without reading further. With OK the name has an identifier info that is not null.
Preprocessor::MacroNameResult Preprocessor::readMacroName(Token& name, DirectiveKind directive) {
  lexUnexpanded(name);
  if (isEndOfLine(name)) {
    DiagnosticBuilder::startAt(*engine_, name.location, diag::frontend::MACRO_NAME_MISSING).emit();
    return MacroNameResult::MISSING;
  }
  const IdentifierInfo* info = name.getIdentifierInfo();
  DiagnosticId problem = 0;
  // Keywords carry an identifier info as well, so the test is for the info and not for the token
  // kind. A number or a punctuator fails it.
  if (info == nullptr) {
    problem = diag::frontend::MACRO_NAME_NOT_IDENTIFIER;
  } else if (lookupDirectiveKind(*info) == DirectiveKind::DEFINED) {
    problem = diag::frontend::DEFINED_AS_MACRO_NAME;
  } else if (info->hasMacro() && info->getMacroDefinition() != nullptr && info->getMacroDefinition()->isBuiltin()) {
    // A built-in macro is refused for #define and #undef. For #ifdef and #ifndef the problem stays
    // 0, so asking whether a built-in macro exists works.
    if (directive == DirectiveKind::DEFINE) problem = diag::frontend::BUILTIN_MACRO_REDEFINITION;
    if (directive == DirectiveKind::UNDEF) problem = diag::frontend::BUILTIN_MACRO_UNDEFINED;
  }
  if (problem == 0) return MacroNameResult::OK;
  DiagnosticBuilder::startAt(*engine_, name.location, problem).emit();
  discardRestOfLine(name);
  return MacroNameResult::REJECTED;
}

// Must run while the definition still exists, since it reads the name range from it; handleDefine
// and handleUndef call it before they destroy the old definition.
void Preprocessor::reportUnusedDefinition(const MacroDefinition& definition) {
  if (definition.isUsed()) return;
  const SourceRange range = definition.getNameRange();
  DiagnosticBuilder::startAt(*engine_, range.begin, diag::frontend::MACRO_NOT_USED).addSourceRange(range).emit();
}

// ---------------------------------------------------------------------------------------
// #define and #undef

bool Preprocessor::readMacroParameters(InlineVector<IdentifierInfo*, 16>& parameters, bool& variadic) {
  Token token;
  lexUnexpanded(token);
  // An empty list, as in F(), is a valid function-like macro with no parameters.
  if (token.is(TokenKind::R_PAREN)) return true;
  // Each round starts on the token where a parameter or the ellipsis is expected. For (a, b) the
  // first round takes a and the comma and continues on b, and the second takes b and returns at
  // the ')'.
  for (;;) {
    DiagnosticId problem = 0;
    if (token.is(TokenKind::ELLIPSIS)) {
      lexUnexpanded(token);
      if (token.is(TokenKind::R_PAREN)) {
        // The ellipsis is stored as an ordinary last parameter named __VA_ARGS__, so (a, ...)
        // gives two parameters and the body refers to the variable part by that name. It must be
        // followed directly by the ')'.
        parameters.push_back(variadicIdentifier_);
        variadic = true;
        return true;
      }
      problem = diag::frontend::MISSING_PAREN_IN_MACRO_DEFINITION;
    } else if (token.isIdentifierLike() && token.getIdentifierInfo() != nullptr) {
      if (parameters.size() == MacroDefinition::MAX_PARAMETERS) {
        DiagnosticBuilder::startAt(*engine_, token.location, diag::frontend::ERROR_DIRECTIVE_MESSAGE)
            .addString("macro has more than 255 parameters")
            .emit();
        discardRestOfLine(token);
        return false;
      }
      parameters.push_back(token.getIdentifierInfo());
      lexUnexpanded(token);
      if (token.is(TokenKind::R_PAREN)) return true;
      if (token.is(TokenKind::COMMA)) {
        lexUnexpanded(token);
        // A comma promises another parameter, so (a,) is refused here.
        if (!token.is(TokenKind::R_PAREN)) continue;
        problem = diag::frontend::EXPECTED_IDENTIFIER_IN_MACRO_PARAMETERS;
      } else if (isEndOfLine(token)) {
        problem = diag::frontend::MISSING_PAREN_IN_MACRO_DEFINITION;
      } else {
        problem = diag::frontend::EXPECTED_COMMA_IN_MACRO_PARAMETERS;
      }
    } else if (isEndOfLine(token)) {
      problem = diag::frontend::MISSING_PAREN_IN_MACRO_DEFINITION;
    } else if (token.is(TokenKind::R_PAREN)) {
      problem = diag::frontend::EXPECTED_IDENTIFIER_IN_MACRO_PARAMETERS;
    } else {
      problem = diag::frontend::INVALID_TOKEN_IN_MACRO_PARAMETERS;
    }
    // The shared exit for malformed lists. When the offending token is already the line's end, the
    // discard does nothing.
    DiagnosticBuilder::startAt(*engine_, token.location, problem).emit();
    discardRestOfLine(token);
    return false;
  }
}

// Builds the definition completely and attaches it to the identifier last. A malformed parameter
// list, '#' or '##' therefore leaves an earlier definition of the name in place.
void Preprocessor::handleDefine() {
  Token name;
  if (readMacroName(name, DirectiveKind::DEFINE) != MacroNameResult::OK) return;
  SourceManager& sourceManager = getSourceManager();

  InlineVector<IdentifierInfo*, 16> parameters;
  bool functionLike = false;
  bool variadic = false;
  Token token;
  lexUnexpanded(token);
  // The '(' opens a parameter list when it touches the name. F(x) is function-like with parameter
  // x, while F (x) is an object-like macro whose body is the three tokens (x).
  if (token.is(TokenKind::L_PAREN) && !token.hasLeadingSpace()) {
    functionLike = true;
    if (!readMacroParameters(parameters, variadic)) return;
    lexUnexpanded(token);
  } else if (!isEndOfLine(token)) {
    // The space between name and body is a separator and does not belong to the body, so it is
    // taken off the first token.
    if (token.hasLeadingSpace()) token.clearFlag(TOKEN_LEADING_SPACE);
    else DiagnosticBuilder::startAt(*engine_, token.location, diag::frontend::MISSING_SPACE_AFTER_MACRO_NAME).emit();
  }

  // Only a compile that stops after preprocessing keeps the spaces of a body.
  const bool keepWhiteSpace = dialect_->isPreprocessOnly();
  // Set after the first body token has been read, so the separator itself is not collected. The
  // checks below then have to step over white-space tokens inside the body.
  if (keepWhiteSpace && directiveLexer_ != nullptr && !isEndOfLine(token)) directiveLexer_->setKeepWhiteSpace(true);
  InlineVector<Token, 32> body;
  const std::uint8_t savedExpand = expand_;
  // The body is stored unexpanded; its macros are expanded when the macro is used. Both ways out
  // of the loop must restore the saved value.
  expand_ = 0;
  while (!isEndOfLine(token)) {
    if (!token.is(TokenKind::COMMENT)) {
      if (body.size() == MacroDefinition::MAX_BODY_TOKENS) {
        DiagnosticBuilder::startAt(*engine_, token.location, diag::frontend::ERROR_DIRECTIVE_MESSAGE)
            .addString("macro body holds more than 65535 tokens")
            .emit();
        discardRestOfLine(token);
        expand_ = savedExpand;
        return;
      }
      body.push_back(token);
    }
    lexToken(token);
  }
  expand_ = savedExpand;

  // Gives the index of the first token from the given one on that is not white space, or the
  // body's size when there is none.
  auto nextSignificant = [&body](std::size_t index) {
    while (index < body.size() && body[index].is(TokenKind::WHITE_SPACE)) ++index;
    return index;
  };
  // '#' is the stringizing operator in function-like macros only; in an object-like body it is an
  // ordinary token and is left alone.
  if (functionLike) {
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (!body[i].is(TokenKind::HASH)) continue;
      const std::size_t next = nextSignificant(i + 1);
      const IdentifierInfo* info = next < body.size() ? body[next].getIdentifierInfo() : nullptr;
      bool isParameter = false;
      for (const IdentifierInfo* parameter : parameters) isParameter = isParameter || parameter == info;
      // With parameter x, "#x" passes and "#y" is refused. A '#' at the end of the body has no
      // next token, so the info is null and the error is placed at the '#' itself.
      if (info == nullptr || !isParameter) {
        const Token& at = next < body.size() ? body[next] : body[i];
        DiagnosticBuilder::startAt(*engine_, at.location, diag::frontend::STRINGIZE_OF_NON_ARGUMENT).emit();
        return;
      }
    }
  }
  const std::size_t first = nextSignificant(0);
  // '##' needs an operand on both sides, so neither end of the body may be one. A body of nothing
  // but white space has no ends to check. Since a significant token exists, the backward search
  // stops at it at the latest, and a body that is a lone '##' is reported as leading.
  if (first < body.size()) {
    std::size_t last = body.size() - 1;
    while (body[last].is(TokenKind::WHITE_SPACE)) --last;
    DiagnosticId problem = 0;
    if (body[first].is(TokenKind::HASH_HASH)) problem = diag::frontend::LEADING_PASTE_OPERATOR;
    else if (body[last].is(TokenKind::HASH_HASH)) problem = diag::frontend::TRAILING_PASTE_OPERATOR;
    if (problem != 0) {
      const Token& at = problem == diag::frontend::LEADING_PASTE_OPERATOR ? body[first] : body[last];
      DiagnosticBuilder::startAt(*engine_, at.location, problem).emit();
      return;
    }
  }

  // Bodies are replayed many times: tokens continued over a line splice get a clean copy.
  InlineByteVector spelling;
  for (Token& bodyToken : body) {
    // After its spelling is copied to scratch space the token points at the clean text, so the
    // flag has to go with it.
    if (!bodyToken.needsCleaning()) continue;
    const std::uint32_t length = bodyToken.getSpellingInto(spelling, sourceManager);
    makeTextToken(spelling.data(), length, bodyToken);
    bodyToken.clearFlag(TOKEN_NEEDS_CLEANING);
  }

  const SourceRange nameRange{name.location, static_cast<std::int32_t>(name.length)};
  MacroDefinition* definition =
      MacroDefinition::create(nameRange, static_cast<std::uint32_t>(parameters.size()), parameters.data(),
                              static_cast<std::uint32_t>(body.size()), body.data());
  definition->setFunctionLike(functionLike);
  definition->setVariadic(variadic);
  // The system's own texts define macros nobody has to use.
  definition->setUsed(sourceManager.isInLibraryText(name.location));
  // Owns the new definition until the identifier takes it over; the guard is emptied only after
  // that.
  struct DefinitionGuard {
    MacroDefinition* definition;
    ~DefinitionGuard() { MacroDefinition::destroy(definition); }
  } guard{definition};

  // Names the lexer reads as case-insensitive or suffixed type keywords (FLOAT, float3)
  // become macro names of their own, under their exact spelling.
  IdentifierInfo* info = name.getIdentifierInfo();
  if ((getKeywordFlags(info->getTokenKind()) & KEYWORD_CASELESS) != 0 || name.dimension != 0) {
    const std::uint32_t length = name.getSpellingInto(spelling, sourceManager);
    info = &identifiers_->get(spelling.data(), spelling.data() + length);
  }

  // An identical redefinition is accepted without a warning, as is a different one when that
  // warning is ignored. In those two cases the old definition may still be reported as unused.
  if (MacroDefinition* old = info->hasMacro() ? info->getMacroDefinition() : nullptr) {
    if (old->isIdenticalTo(*definition, sourceManager) || engine_->isIgnored(diag::frontend::MACRO_REDEFINITION)) {
      reportUnusedDefinition(*old);
    } else {
      const std::uint32_t length = name.getSpellingInto(spelling, sourceManager);
      (void)length;
      DiagnosticBuilder::startAt(*engine_, name.location, diag::frontend::MACRO_REDEFINITION)
          .addString(spelling.data())
          .addSourceRange(nameRange)
          .emit();
      const SourceRange oldRange = old->getNameRange();
      DiagnosticBuilder::startAt(*engine_, oldRange.begin, diag::core::PREVIOUS_DEFINITION_IS_HERE)
          .addSourceRange(oldRange)
          .emit();
    }
    // Comes after the messages, which read the old name range, and before the new definition is
    // stored, because otherwise the new one would be destroyed.
    identifiers_->destroyMacroDefinition(*info);
  }
  info->setHasMacro(true);
  info->setMacroDefinition(definition);
  guard.definition = nullptr;
}

void Preprocessor::handleUndef() {
  Token name;
  if (readMacroName(name, DirectiveKind::UNDEF) != MacroNameResult::OK) return;
  // Extra tokens are reported, but the macro is still undefined.
  checkEndOfDirective("#undef");
  IdentifierInfo* info = name.getIdentifierInfo();
  MacroDefinition* definition = info->hasMacro() ? info->getMacroDefinition() : nullptr;
  // Undefining a name that is not a macro is allowed and does nothing.
  if (definition == nullptr) return;
  reportUnusedDefinition(*definition);
  identifiers_->destroyMacroDefinition(*info);
  info->setHasMacro(false);
}

// ---------------------------------------------------------------------------------------
// #include

Preprocessor::DirectiveResult Preprocessor::handleInclude(const Token& directiveName) {
  SourceManager& sourceManager = getSourceManager();
  Token fileName;
  // Read with expansion on, so a macro can supply the name. A literal arrives as one token; when a
  // macro expands to <a.h> it comes as separate tokens, starting with LESS.
  lexToken(fileName);
  while (fileName.is(TokenKind::COMMENT) || fileName.is(TokenKind::WHITE_SPACE)) lexToken(fileName);

  InlineVector<char, 128> text;
  InlineByteVector spelling;
  if (fileName.is(TokenKind::STRING_LITERAL) || fileName.is(TokenKind::ANGLED_STRING_LITERAL)) {
    const std::uint32_t length = fileName.getSpellingInto(spelling, sourceManager);
    text.append(spelling.data(), spelling.data() + length);
  } else if (fileName.is(TokenKind::LESS)) {
    // Puts the name together from its pieces: '<', "a", ".", "h" and '>' become "<a.h>". White
    // space within the brackets is kept as one space for each token that has some before it, and a
    // space before the '>' is dropped.
    text.push_back('<');
    bool gathered = false;
    for (;;) {
      Token token;
      lexToken(token);
      if (token.is(TokenKind::COMMENT) || token.is(TokenKind::WHITE_SPACE)) continue;
      if (token.is(TokenKind::GREATER)) {
        text.push_back('>');
        break;
      }
      // The line's end has been read here, so nothing is left to discard.
      if (isEndOfLine(token)) {
        DiagnosticBuilder::startAt(*engine_, token.location,
                                   gathered ? diag::frontend::MISSING_TERMINATING_ANGLE_BRACKET
                                            : diag::frontend::EXPECTED_FILE_NAME)
            .emit();
        return DirectiveResult::NOTHING;
      }
      if (token.hasLeadingSpace()) text.push_back(' ');
      if (token.length != 0) {
        const std::uint32_t length = token.getSpellingInto(spelling, sourceManager);
        text.append(spelling.data(), spelling.data() + length);
      }
      gathered = true;
    }
  } else {
    // An unterminated literal has been reported by the lexer already.
    if (!fileName.is(TokenKind::UNKNOWN))
      DiagnosticBuilder::startAt(*engine_, fileName.location, diag::frontend::EXPECTED_FILE_NAME).emit();
    discardRestOfLine(fileName);
    return DirectiveResult::NOTHING;
  }
  // The line has to be finished before the new file is pushed, because afterwards reading would go
  // on in that file.
  checkEndOfDirective("#include");

  const bool angled = text[0] == '<';
  // An empty name, "" or <>, has just its two delimiters and is dropped without a message here.
  if (text.size() <= 2 || text.back() != (angled ? '>' : '"')) return DirectiveResult::NOTHING;
  // The count covers the whole stack, not just files. With 255 entries another include is still
  // accepted; with 256 the stack is cleared and preprocessing stops.
  if (stackCount_ > MAX_INCLUDE_DEPTH) {
    DiagnosticBuilder::startAt(*engine_, directiveName.location, diag::frontend::INCLUDE_NESTED_TOO_DEEPLY).emit();
    clearStack();
    return DirectiveResult::STOP;
  }
  // Cuts off the closing delimiter, and the name starts after the opening one: "a.h" in quotes
  // becomes the C string a.h. The name points into the text, which must stay unchanged from here
  // on.
  text.back() = '\0';
  const char* name = text.data() + 1;

  // A quoted name is looked for next to the file that includes it first.
  const SourceLocation includeLocation = directiveName.location;
  StringRef directory;
  const FileEntry* includer = sourceManager.getFileEntry(sourceManager.getFileLocation(includeLocation).fileId());
  // For an angled name the directory stays empty, so the including file's place is not passed to
  // the search.
  if (!angled) directory = getDirectoryPart(includer->getContent()->getBuffer()->getName());
  // A file included from library text counts as library text too.
  const bool library = includer->isLibrary();

  const char* error = nullptr;
  OwnedText path;
  path.text = loader_->findFile(name, searchPaths_, directory, &includeLocation, &error);
  MemoryBuffer* buffer = nullptr;
  // A null path and an empty path both mean that the file was not found.
  if (path.text == nullptr || path.text[0] == '\0') {
    if (missingIncludesBecomeEmpty_) {
      char* empty = static_cast<char*>(allocate(1));
      empty[0] = '\0';
      // The missing file is registered as an empty text under the name as written, but it is not
      // entered since it has nothing to read.
      sourceManager.addBuffer(MemoryBuffer::create(empty, 0, name, true, nullptr, NO_FILE_TIME, NO_FILE_TIME, nullptr),
                              false, library, includeLocation);
      return DirectiveResult::NOTHING;
    }
  } else {
    OwnedText display;
    display.text = loader_->getDisplayPath(path.text, &includeLocation);
    // A loader that tells no display name (or an empty one) shows files by their path.
    const char* shownAs = display.text != nullptr && display.text[0] != '\0' ? display.text : path.text;
    // A file whose display name matches one already registered shares that buffer and is not
    // loaded again. The first match wins, and an entry without a display name is compared by its
    // buffer name.
    for (ContentEntry* content : sourceManager.contents()) {
      const MemoryBuffer* loaded = content->getBuffer();
      const char* loadedAs = loaded->getDisplayName();
      if (loadedAs == nullptr || loadedAs[0] == '\0') loadedAs = loaded->getName();
      if (loadedAs != nullptr && std::strcmp(loadedAs, shownAs) == 0) {
        buffer = content->getBuffer();
        break;
      }
    }
    if (buffer == nullptr) buffer = loader_->loadBuffer(path.text, &includeLocation, &error, engine_);
  }
  if (buffer == nullptr) {
    DiagnosticBuilder::startAt(*engine_, fileName.location, diag::frontend::COULD_NOT_INCLUDE_FILE)
        .addString(name)
        .addString(error != nullptr ? error : "")
        .emit();
    return DirectiveResult::NOTHING;
  }
  // Done for a reused buffer as well, so every inclusion has its own file id and its own include
  // location.
  const std::uint32_t id = sourceManager.addBuffer(buffer, false, library, includeLocation);
  enterSourceFile(id, false);
  return DirectiveResult::NOTHING;
}

// ---------------------------------------------------------------------------------------
// #line, #error and #warning

void Preprocessor::handleLine() {
  SourceManager& sourceManager = getSourceManager();
  Token number;
  do {
    // The number has to be a decimal or other integer constant accepted by the literal parser;
    // everything is checked before any line mapping changes, so a refused directive leaves the
    // numbering as it was.
    lexToken(number);
  } while (number.is(TokenKind::COMMENT) || number.is(TokenKind::WHITE_SPACE));
  if (!number.is(TokenKind::NUMERIC_CONSTANT)) {
    DiagnosticBuilder::startAt(*engine_, number.location, diag::frontend::LINE_REQUIRES_POSITIVE_INTEGER).emit();
    discardRestOfLine(number);
    return;
  }
  InlineByteVector spelling;
  const std::uint32_t length = number.getSpellingInto(spelling, sourceManager);
  NumericLiteralParser literal(spelling.data(), spelling.data() + length, number.location, engine_);
  if (literal.hadError()) {
    discardRestOfLine(number);
    return;
  }
  IntegerConstant value;
  value.assign(32, 0);
  DiagnosticId problem = 0;
  // The cases are tested in this order because the value is meaningful only once the literal is
  // known to be an integer that fits. For example 1.5 and 0 are both refused as not being positive
  // integers.
  if (literal.isFloating()) problem = diag::frontend::LINE_REQUIRES_POSITIVE_INTEGER;
  else if (!literal.getIntegerValue(value)) problem = diag::frontend::LINE_VALUE_TOO_BIG_IGNORED;
  else if (value.value == 0) problem = diag::frontend::LINE_REQUIRES_POSITIVE_INTEGER;
  if (problem != 0) {
    DiagnosticBuilder::startAt(*engine_, number.location, problem).emit();
    discardRestOfLine(number);
    return;
  }
  // This one is reported but still applied: 32769 passes quietly, while 40000 gets the message and
  // takes effect.
  if (value.value > MAX_PORTABLE_LINE_NUMBER)
    DiagnosticBuilder::startAt(*engine_, number.location, diag::frontend::LINE_VALUE_TOO_BIG_EXTENSION).emit();

  Token token;
  do {
    lexToken(token);
  } while (token.is(TokenKind::COMMENT) || token.is(TokenKind::WHITE_SPACE));
  InlineVector<char, 64> fileName;
  bool named = false;
  if (token.is(TokenKind::STRING_LITERAL)) {
    StringLiteralParser parsed(&token, 1, engine_);
    if (parsed.hadError()) {
      discardRestOfLine(token);
      return;
    }
    fileName.assign(parsed.getString(), parsed.getString() + parsed.getSize());
    named = true;
    checkEndOfDirective("#line");
  } else if (!isEndOfLine(token)) {
    DiagnosticBuilder::startAt(*engine_, token.location, diag::frontend::INVALID_LINE_FILENAME).emit();
    discardRestOfLine(token);
    return;
  }

  // The line after the directive gets the number.
  FileLexer* lexer = topFileLexer();
  // The new numbering is tied to a position in a file, so there is nothing to do when the top of
  // the stack is not one.
  if (lexer == nullptr) return;
  const char* next = lexer->getCursor();
  // Steps over one line break. A '\r' followed by '\n' counts as one because the characters
  // differ, while in "\n\n" the second is an empty line of its own that must get the number.
  if (isLineBreak(*next)) {
    const char first = *next++;
    if (isLineBreak(*next) && *next != first) ++next;
  }
  // Without a file name, null is passed. The lexer then takes its locations from the returned
  // base, starting at the first character of the next line.
  const SourceLocation base =
      sourceManager.applyLineDirective(lexer->getLocation(next), named ? fileName.data() : nullptr, value.value);
  lexer->setExpansionBase(base, next);
}

void Preprocessor::handleMessageDirective(const Token& directiveName, bool isError) {
  FileLexer* lexer = directiveLexer_;
  if (lexer == nullptr || topFileLexer() != lexer) raiseFatalError(FATAL_INTERNAL_ERROR);
  Token rest;
  // The message is taken as one stretch of text and not token by token, so its macros are not
  // expanded.
  lexer->readRestOfLine(rest);
  InlineByteVector text;
  std::uint32_t length = rest.length != 0 ? rest.getSpellingInto(text, getSourceManager()) : 0;
  std::uint32_t begin = 0;
  while (begin < length && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  // Trims from the end but not past the start, so for a message of nothing but blanks length
  // equals begin and the text is empty. For "  stop \r" begin is 2, length drops from 8 to 6, and
  // the message is "stop".
  while (length > begin) {
    const char c = text[length - 1];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\0') break;
    --length;
  }
  // Makes room for the terminating null, since the message is passed on as a C string.
  text.resize(length + 1);
  text[length] = '\0';
  DiagnosticBuilder::startAt(*engine_, directiveName.location,
                             isError ? diag::frontend::ERROR_DIRECTIVE_MESSAGE : diag::frontend::WARNING_DIRECTIVE_MESSAGE)
      .addString(text.data() + begin)
      .emit();
  Token end;
  // The handler took the text straight from the lexer, so the directive's end still has to be read
  // through the preprocessor.
  lexUnexpanded(end);
  discardRestOfLine(end);
}

// ---------------------------------------------------------------------------------------
// Conditional groups

ConditionalStack& Preprocessor::currentConditionals() {
  // Conditionals belong to the file they are in. An empty stack, or a top entry that is not a
  // file, is an internal error.
  if (stackCount_ == 0 || top().conditionals == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  return *top().conditionals;
}

void Preprocessor::handleIf(const Token& directiveName) {
  // The evaluation reads the line to its end, so both the taken group and the skipping start on
  // the next line. The record says that a group has been taken, which makes later #elif and #else
  // groups excluded.
  if (evaluateDirectiveExpression()) currentConditionals().push_back({directiveName.location, 0, 1, 0});
  else skipExcludedBlock(directiveName.location, false, false);
}

void Preprocessor::handleIfdef(const Token& directiveName, bool isIfndef) {
  Token name;
  if (readMacroName(name, isIfndef ? DirectiveKind::IFNDEF : DirectiveKind::IFDEF) != MacroNameResult::OK) {
    // The condition is unknown, so no group is chosen: passing true for the taken group makes the
    // skipping run to the matching #endif, past #elif and #else.
    skipExcludedBlock(directiveName.location, true, false);
    return;
  }
  checkEndOfDirective(isIfndef ? "#ifndef" : "#ifdef");
  IdentifierInfo* info = name.getIdentifierInfo();
  MacroDefinition* definition = info->hasMacro() ? info->getMacroDefinition() : nullptr;
  // Testing a macro counts as using it, for #ifndef too.
  if (definition != nullptr) definition->setUsed(true);
  // The group is taken when "defined" and "#ifndef" disagree: a defined name with #ifdef, or an
  // undefined one with #ifndef.
  if ((definition != nullptr) != isIfndef) currentConditionals().push_back({directiveName.location, 0, 1, 0});
  else skipExcludedBlock(directiveName.location, false, false);
}

// Runs when the group before the #else was being read, which means it was taken, so what follows
// is skipped. An #else met during skipping is handled in skipExcludedBlock instead.
void Preprocessor::handleElse(const Token& directiveName) {
  checkEndOfDirective("#else");
  ConditionalStack& conditionals = currentConditionals();
  if (conditionals.empty()) {
    DiagnosticBuilder::startAt(*engine_, directiveName.location, diag::frontend::ELSE_WITHOUT_IF).emit();
    return;
  }
  const ConditionalRecord record = conditionals.back();
  if (record.foundElse)
    DiagnosticBuilder::startAt(*engine_, directiveName.location, diag::frontend::MULTIPLE_ELSE).emit();
  // The record is popped because skipExcludedBlock pushes a new one with the same location;
  // leaving it would make one #endif too few.
  conditionals.pop_back();
  skipExcludedBlock(record.location, true, true);
}

void Preprocessor::handleElif(const Token& directiveName) {
  // The group before was taken, so the condition cannot matter and is dropped without being
  // evaluated.
  discardRestOfLine(directiveName);
  ConditionalStack& conditionals = currentConditionals();
  if (conditionals.empty()) {
    DiagnosticBuilder::startAt(*engine_, directiveName.location, diag::frontend::ELSE_WITHOUT_IF).emit();
    return;
  }
  const ConditionalRecord record = conditionals.back();
  if (record.foundElse)
    DiagnosticBuilder::startAt(*engine_, directiveName.location, diag::frontend::ELIF_AFTER_ELSE).emit();
  conditionals.pop_back();
  skipExcludedBlock(record.location, true, false);
}

// Closes a conditional whose current group was being read. The #endif that ends a skipped group is
// consumed by skipExcludedBlock.
void Preprocessor::handleEndif(const Token& directiveName) {
  checkEndOfDirective("#endif");
  ConditionalStack& conditionals = currentConditionals();
  if (conditionals.empty()) {
    DiagnosticBuilder::startAt(*engine_, directiveName.location, diag::frontend::ENDIF_WITHOUT_IF).emit();
    return;
  }
  conditionals.pop_back();
}

// Reads the file's lexer directly, so that skipped text is neither expanded nor executed, and
// follows just the conditional directives. It returns after the line of the directive that ends
// the skipping. At the end of the file it returns with the open records still on the stack.
void Preprocessor::skipExcludedBlock(SourceLocation location, bool foundTakenGroup, bool foundElse) {
  FileLexer* lexer = topFileLexer();
  if (lexer == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  ConditionalStack& conditionals = currentConditionals();
  conditionals.push_back({location, 0, static_cast<std::uint8_t>(foundTakenGroup), static_cast<std::uint8_t>(foundElse)});

  // Raw lexing: skipped text may hold anything, and none of it is reported.
  lexer->setRaw(true);
  Token token;
  for (;;) {
    lexer->lex(token);
    if (token.is(TokenKind::END_OF_FILE)) break;
    // A '#' in the middle of a line does not start a directive.
    if (!token.is(TokenKind::HASH) || !token.isStartOfLine()) continue;

    enterDirectiveMode();
    Token name;
    do {
      lexer->lex(name);
    } while (name.is(TokenKind::COMMENT) || name.is(TokenKind::WHITE_SPACE));
    if (name.is(TokenKind::END_OF_DIRECTIVE)) {
      // The end was read straight from the lexer, so directive mode is left by hand; otherwise
      // entering it for the next '#' would be an internal error.
      leaveDirectiveMode();
      continue;
    }
    if (!name.is(TokenKind::IDENTIFIER)) {
      discardRestOfLine(name);
      continue;
    }
    // The directive kind is asked for below, so the raw identifier is looked up first.
    lexer->lookUpIdentifier(name);

    bool done = false;
    switch (name.getDirectiveKind()) {
    case DirectiveKind::IF:
    case DirectiveKind::IFDEF:
    case DirectiveKind::IFNDEF:
      discardRestOfLine(name);
      // A conditional nested in skipped text is recorded as wholly skipped: its #elif and #else
      // are not taken, and its #endif does not end the skipping. In "#if 0, #if 1, #else, #endif,
      // #else" the inner #else is passed over and the outer one is taken.
      conditionals.push_back({name.location, 1, 0, 0});
      break;
    case DirectiveKind::ELIF: {
      ConditionalRecord& record = conditionals.back();
      if (record.foundElse)
        DiagnosticBuilder::startAt(*engine_, name.location, diag::frontend::ELIF_AFTER_ELSE).emit();
      // Once a group has been taken, or the whole conditional is excluded, the condition is not
      // evaluated, so its contents cause no errors.
      if (record.wasSkipping || record.foundTakenGroup) {
        discardRestOfLine(name);
        break;
      }
      // The expression needs normal lexing to recognize identifiers and macros. Raw mode goes back
      // on at once, because a false condition continues the skipping.
      lexer->setRaw(false);
      const bool taken = evaluateDirectiveExpression();
      lexer->setRaw(true);
      if (taken) {
        conditionals.back().foundTakenGroup = 1;
        done = true;
      }
      break;
    }
    case DirectiveKind::ELSE: {
      checkEndOfDirective("#else");
      ConditionalRecord& record = conditionals.back();
      if (record.foundElse)
        DiagnosticBuilder::startAt(*engine_, name.location, diag::frontend::MULTIPLE_ELSE).emit();
      // Stays in the record when this group is taken, so that handleElse can report a second #else
      // later.
      record.foundElse = 1;
      if (!record.wasSkipping && !record.foundTakenGroup) {
        record.foundTakenGroup = 1;
        done = true;
      }
      break;
    }
    case DirectiveKind::ENDIF: {
      checkEndOfDirective("#endif");
      // Copied before the pop, since the flag is needed afterwards. The #endif of a nested
      // conditional just uncovers the record outside it; the one that matches the conditional
      // being skipped ends the loop.
      const ConditionalRecord record = conditionals.back();
      conditionals.pop_back();
      done = !record.wasSkipping;
      break;
    }
    default:
      discardRestOfLine(name);
      break;
    }
    if (done) break;
  }
  // Normal lexing resumes for the group that was taken or for the text after the #endif.
  lexer->setRaw(false);
}

}  // namespace vorna

// The built-in macros __LINE__, __FILE__, __DATE__ and __TIME__, whose values the
// preprocessor computes where they are used.
#include "preprocessor/BuiltinMacros.h"

#include <atomic>

#include "preprocessor/IdentifierTable.h"
#include "preprocessor/MacroDefinition.h"
#include "preprocessor/Preprocessor.h"
#include "source/SourceManager.h"
#include "support/InlineVector.h"

namespace vorna {

namespace {

std::atomic<LocalTimeSource> localTimeSource{nullptr};

}  // namespace

LocalTimeSource setLocalTimeSourceForTesting(LocalTimeSource source) { return localTimeSource.exchange(source); }

void readLocalTimeForBuiltinMacros(platform::CalendarTime* out) {
  const LocalTimeSource source = localTimeSource.load();
  if (source != nullptr) source(out);
  else platform::currentLocalTime(out);
}

IdentifierInfo* Preprocessor::registerBuiltinMacro(const char* name) {
  const StringRef text(name);
  IdentifierInfo* info = identifiers_->findCaseless(text.begin(), text.end());
  if (info == nullptr) info = &identifiers_->get(text);
  MacroDefinition* definition = MacroDefinition::create(SourceRange(), 0, nullptr, 0, nullptr);
  definition->setBuiltin(true);
  // Never reported as unused.
  definition->setUsed(true);
  info->setHasMacro(true);
  info->setMacroDefinition(definition);
  return info;
}

void Preprocessor::expandBuiltinMacro(Token& token) {
  SourceManager& sourceManager = getSourceManager();
  const IdentifierInfo* info = token.getIdentifierInfo();
  // Where the name is spelled (inside a macro body for a name replayed from one), with
  // the numbering and naming of #line.
  const SourceLocation spelling = sourceManager.getSpellingLocation(token.location);
  token.clearFlag(TOKEN_NEEDS_CLEANING);
  token.payload = nullptr;
  token.dimension = 0;

  if (info == lineIdentifier_) {
    char text[33];
    // The copy keeps a blank after the digits, which is not part of the token.
    const int length = platform::formatText(text, sizeof text, "%u ", sourceManager.getLineNumber(spelling));
    token.kind = TokenKind::NUMERIC_CONSTANT;
    makeTextToken(text, static_cast<std::uint32_t>(length), token);
    token.length = static_cast<std::uint32_t>(length - 1);
    return;
  }

  token.kind = TokenKind::STRING_LITERAL;
  if (info == fileIdentifier_) {
    InlineVector<char, 128> text;
    text.push_back('"');
    for (const char* p = sourceManager.getPresumedFileName(spelling); *p != '\0'; ++p) {
      if (*p == '"' || *p == '\\') text.push_back('\\');
      text.push_back(*p);
    }
    text.push_back('"');
    makeTextToken(text.data(), static_cast<std::uint32_t>(text.size()), token);
    return;
  }

  platform::CalendarTime now;
  readLocalTimeForBuiltinMacros(&now);
  char text[16];
  int length = 0;
  if (info == dateIdentifier_)
    length = platform::formatText(text, sizeof text, "\"%02d %02d %04d\"", now.day, now.month, now.year);
  else if (info == timeIdentifier_)
    length = platform::formatText(text, sizeof text, "\"%02d:%02d:%02d\"", now.hour, now.minute, now.second);
  else
    raiseFatalError(FATAL_INTERNAL_ERROR);
  // An out-of-range calendar value would not fit; the text is cut at the buffer.
  if (length < 0 || length >= static_cast<int>(sizeof text)) length = static_cast<int>(sizeof text) - 1;
  makeTextToken(text, static_cast<std::uint32_t>(length), token);
}

}  // namespace vorna

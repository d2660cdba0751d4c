// MacroExpansionLexer: replays a macro's replacement list, with its arguments substituted,
// stringized and pasted, or a plain stream of tokens pushed back into the input.
#pragma once

#include <cstdint>

#include "preprocessor/LexerBase.h"
#include "support/SourceLocation.h"

namespace vorna {

class IdentifierTable;
class MacroArguments;
class MacroDefinition;
class Preprocessor;
class SourceManager;

class MacroExpansionLexer final : public LexerBase {
public:
  // A plain token stream over tokens it does not own.
  static MacroExpansionLexer* createForTokens(DiagnosticEngine* engine, SourceManager& sourceManager,
                                              IdentifierTable* identifiers, const Token* tokens,
                                              std::uint32_t count, Preprocessor& preprocessor);
  // The expansion of the macro that `name` names, used at `expansionRange`; takes the
  // arguments. Marks the definition as being expanded.
  MacroExpansionLexer(DiagnosticEngine* engine, SourceManager& sourceManager, IdentifierTable* identifiers,
                      const Token& name, SourceRange expansionRange, MacroArguments* arguments,
                      Preprocessor& preprocessor);
  ~MacroExpansionLexer() override;
  MacroExpansionLexer(const MacroExpansionLexer&) = delete;
  MacroExpansionLexer& operator=(const MacroExpansionLexer&) = delete;

  // At the end: an end-of-file token (and the macro may be expanded again).
  void lex(Token& result) override;
  void peek(Token& result) override;

  bool isMacroExpansion() const { return definition_ != nullptr; }
  bool isExhausted() const { return cursor_ >= tokenCount_; }

private:
  MacroExpansionLexer(DiagnosticEngine* engine, SourceManager& sourceManager, IdentifierTable* identifiers,
                      const Token* tokens, std::uint32_t count, Preprocessor& preprocessor);

  void substituteArguments();
  // Joins `left` with the token after the '##' at the cursor (and further pastes that
  // follow).
  void pasteTokens(Token& left);
  // The index of the first token at or after `index` that is not white space.
  std::uint32_t skipWhiteSpace(std::uint32_t index) const;
  void finishExpansion();

  // Frees the arguments also when the substitution in the constructor fails.
  struct OwnedArguments {
    MacroArguments* arguments = nullptr;
    ~OwnedArguments();
    MacroArguments* operator->() const { return arguments; }
  };

  SourceManager* sourceManager_;
  MacroDefinition* definition_ = nullptr;  // null for a plain token stream
  OwnedArguments arguments_;
  Preprocessor* preprocessor_;
  const Token* tokens_;
  std::uint32_t tokenCount_;
  std::uint32_t cursor_ = 0;
  SourceRange expansionRange_;  // empty for a plain token stream
  Token name_;
  std::uint8_t ownsTokens_ = 0;
  // The end has been delivered and the definition enabled again.
  std::uint8_t finished_ = 0;
};

}  // namespace vorna

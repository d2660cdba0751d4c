// The preprocessor: the token source the front end reads, with its stack of file lexers
// and macro expansions, the directives, includes, conditional groups and built-in macros;
// ScratchTokenSource, the base that owns the text the preprocessor writes.
#pragma once

#include <cstdint>

#include "preprocessor/IdentifierTable.h"
#include "preprocessor/TokenSource.h"
#include "source/SourceManager.h"
#include "support/InlineVector.h"
#include "support/Memory.h"
#include "support/StringRef.h"

namespace vorna {

class CgDialect;
class DiagnosticEngine;
class FileLexer;
class IncludeLoader;
class MacroArguments;
class MacroDefinition;
class MacroExpansionLexer;
class PathList;

// A token source that writes texts of its own (pasted and stringized tokens, built-in
// macro values) into scratch space registered with the source manager.
class ScratchTokenSource : public TokenSource {
public:
  // Copies the text into the scratch space and gives the token its location there and
  // the length; a string literal also gets the copy as its payload. The kind and flags
  // are the caller's.
  void makeTextToken(const char* text, std::uint32_t length, Token& token);
  // Copies the text into the scratch space; its location there, and the copy through
  // `copy`.
  SourceLocation writeText(const char* text, std::uint32_t length, const char** copy);

  SourceManager& getSourceManager() const { return *sourceManager_; }

protected:
  explicit ScratchTokenSource(SourceManager& sourceManager);

  ScratchSpace scratch_;
  SourceManager* sourceManager_;
};

// One open conditional of a file.
struct ConditionalRecord {
  SourceLocation location;  // the '#' of the directive that opened it
  std::uint8_t wasSkipping;  // the whole conditional lies in a skipped group
  std::uint8_t foundTakenGroup;
  std::uint8_t foundElse;
};

using ConditionalStack = InlineVector<ConditionalRecord, 8>;

class Preprocessor final : public ScratchTokenSource {
public:
  // The stack depth above which #include stops preprocessing.
  static constexpr std::uint32_t MAX_INCLUDE_DEPTH = 255;
  // How deeply macro invocations may nest inside the arguments of others, and
  // parentheses and conditional operators inside an #if expression. Both are expanded by
  // recursion, so a bound keeps a hostile source from exhausting the stack.
  static constexpr std::uint32_t MAX_ARGUMENT_NESTING = 64;
  static constexpr std::uint32_t MAX_EXPRESSION_NESTING = 256;

  // Builds the identifier table of the dialect and registers the built-in macros. The
  // predefined-macro text (may be empty) is what enterPrologue reads.
  static UniquePtr<Preprocessor> create(IncludeLoader* loader, const PathList* searchPaths,
                                        SourceManager* sourceManager, DiagnosticEngine* engine,
                                        const CgDialect* dialect, StringRef predefinedMacros,
                                        bool keepComments, bool missingIncludesBecomeEmpty);
  Preprocessor(IncludeLoader* loader, const PathList* searchPaths, SourceManager* sourceManager,
               DiagnosticEngine* engine, const CgDialect* dialect, StringRef predefinedMacros,
               bool keepComments, bool missingIncludesBecomeEmpty);
  ~Preprocessor() override;
  Preprocessor(const Preprocessor&) = delete;
  Preprocessor& operator=(const Preprocessor&) = delete;

  // Pushes a registered text; the stack reads its top first. The main file must be
  // entered first, on an empty stack.
  void enterSourceFile(std::uint32_t fileId, bool isMain);
  // Pushes the target's predefined macros as "<prologue>" (nothing when there are none).
  void enterPrologue();

  // The next token with macros expanded and directives executed; end-of-file tokens
  // once everything is read. #pragma lines are handed on as '#', pragma, the pragma's
  // tokens and an end-of-directive token.
  void lex(Token& result) override;
  void peek(Token& result) override;

  IdentifierTable& getIdentifierTable() const { return *identifiers_; }
  DiagnosticEngine& getDiagnosticEngine() const { return *engine_; }
  const CgDialect& getDialect() const { return *dialect_; }

  // --- What the macro machinery and the #if evaluator read through.

  // lex without the lookahead: the reading that directive handlers and argument
  // expansion use.
  void lexToken(Token& result);
  // As lexToken with macro expansion off, skipping comments and white space.
  void lexUnexpanded(Token& result);
  // Pushes a plain token stream; with `copy` the tokens are first copied into the
  // preprocessor's arena, otherwise they must outlive the stream.
  void enterTokenStream(const Token* tokens, std::uint32_t count, bool copy);
  // Appends the tokens of one macro argument (ending in its end-of-macro-argument token,
  // which is not appended) fully macro-expanded.
  void expandArgument(const Token* tokens, std::uint32_t count, InlineVector<Token, 16>& result);
  // Reads the rest of the directive line with expansion off; `current` is the token read
  // last (nothing happens when it already ends the line).
  void discardRestOfLine(const Token& current);
  // Whether the rest of an #if or #elif line evaluates to non-zero; reads the line to
  // its end.
  bool evaluateDirectiveExpression();
  // The identifier "__VA_ARGS__", the parameter name of variadic macros.
  IdentifierInfo* getVariadicIdentifier() const { return variadicIdentifier_; }

private:
  struct StackEntry {
    TokenSource* source;  // owned
    FileLexer* fileLexer;  // the same object when the entry is a file, else null
    ConditionalStack* conditionals;  // owned; files only
    // The same object when the entry is a plain token stream, else null.
    MacroExpansionLexer* tokenStream;
  };

  // Flags of empty macro expansions that the next delivered token takes over.
  using PendingFlags = InlineVector<std::uint8_t, 4>;

  enum class DirectiveResult { NOTHING, DELIVER_HASH, STOP };
  enum class MacroNameResult { OK, MISSING, REJECTED };

  void pushEntry(TokenSource* source, FileLexer* fileLexer, ConditionalStack* conditionals,
                 MacroExpansionLexer* tokenStream = nullptr);
  void popEntry();
  // Pops entries (all of which have been read to their end) down to `depth`.
  void popEntriesTo(std::uint32_t depth);
  void clearStack();
  StackEntry& top() { return stack_[stackCount_ - 1]; }
  FileLexer* topFileLexer() const;

  bool lexOnce(Token& result, PendingFlags& pending);
  void handleEndOfFile(const Token& token);
  // For an identifier naming an enabled macro: expands it. False when the token was
  // consumed (an expansion is pushed, or the macro expanded to nothing).
  bool handleIdentifier(Token& token, PendingFlags& pending);
  bool enterMacro(Token& name, MacroDefinition& definition, PendingFlags& pending);
  // Reads the arguments after the '(' (already read) with expansion off; null when the
  // invocation is malformed (reported).
  MacroArguments* collectArguments(const Token& name, std::uint32_t parameterCount, bool variadic,
                                   const Token& leftParen, std::uint32_t* invocationLength);
  void enterMacroExpansion(const Token& name, SourceRange expansionRange, MacroArguments* arguments);

  // Directives.
  void enterDirectiveMode();
  void leaveDirectiveMode();
  DirectiveResult handleDirective(const Token& hash);
  void checkEndOfDirective(const char* spelling);
  MacroNameResult readMacroName(Token& name, DirectiveKind directive);
  // The parameter list after the '(' of a function-like #define; false (reported, line
  // discarded) when it is malformed.
  bool readMacroParameters(InlineVector<IdentifierInfo*, 16>& parameters, bool& variadic);
  void handleDefine();
  void handleUndef();
  DirectiveResult handleInclude(const Token& directiveName);
  void handleLine();
  void handleMessageDirective(const Token& directiveName, bool isError);
  void handleIf(const Token& directiveName);
  void handleIfdef(const Token& directiveName, bool isIfndef);
  void handleElse(const Token& directiveName);
  void handleElif(const Token& directiveName);
  void handleEndif(const Token& directiveName);
  // Skips to the group that is taken next, or to the #endif, with a record for the
  // conditional pushed (or kept).
  void skipExcludedBlock(SourceLocation location, bool foundTakenGroup, bool foundElse);
  ConditionalStack& currentConditionals();
  // Reports "macro is not used" at a definition that never was (unless ignored).
  void reportUnusedDefinition(const MacroDefinition& definition);

  // Built-in macros.
  IdentifierInfo* registerBuiltinMacro(const char* name);
  void expandBuiltinMacro(Token& token);

  IncludeLoader* loader_;
  const PathList* searchPaths_;
  DiagnosticEngine* engine_;
  const CgDialect* dialect_;
  StringRef predefinedMacros_;
  UniquePtr<IdentifierTable> identifiers_;
  // Pushed-back token arrays.
  Arena tokenArena_;
  std::uint32_t stackCount_ = 0;
  std::uint32_t stackCapacity_ = 0;
  StackEntry* stack_ = nullptr;
  std::uint8_t expand_ = 1;
  std::uint8_t collectingArguments_ = 0;
  std::uint8_t keepComments_ = 0;
  std::uint8_t missingIncludesBecomeEmpty_ = 0;
  std::uint8_t unusedMacrosReported_ = 0;
  std::uint8_t hasLookahead_ = 0;
  Token lookahead_;
  // The keep-white-space flag of the file whose directive is being read, and that file.
  std::uint8_t savedKeepWhiteSpace_ = 0;
  FileLexer* directiveLexer_ = nullptr;
  // Active pre-expansions of macro arguments.
  std::uint32_t argumentNesting_ = 0;
  IdentifierInfo* variadicIdentifier_ = nullptr;
  IdentifierInfo* lineIdentifier_ = nullptr;
  IdentifierInfo* fileIdentifier_ = nullptr;
  IdentifierInfo* dateIdentifier_ = nullptr;
  IdentifierInfo* timeIdentifier_ = nullptr;
};

}  // namespace vorna

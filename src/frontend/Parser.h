// Parser: the recursive-descent parser of Cg. It reads the pragma processor's tokens
// through a 16-token lookahead ring, recovers from syntax errors, and hands every
// construct it recognises to the SemanticActions, which build the syntax tree.
//
// The class is declared here in full; the routines are defined by topic:
//   Parser.cpp             token stream, lookahead, replay, diagnostics and recovery
//   ParseDeclarations.cpp  translation unit, declarations, record bodies, function bodies
//   ParseDeclarationHeads.cpp    specifiers, type specifiers, declarators, semantics, attributes
//   ParseStatements.cpp    statements
//   ParseExpressions.cpp   expressions
//   ParseEffects.cpp       CgFX techniques, annotations and sampler states
#pragma once

#include <cstdint>

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticIds.h"
#include "frontend/DeclarationHead.h"
#include "frontend/Scope.h"
#include "preprocessor/CachedTokenStream.h"
#include "preprocessor/Token.h"
#include "support/InlineVector.h"

namespace vorna {

class CgDialect;
class Declaration;
class Expression;
class IdentifierTable;
class Parser;
class SemanticActions;
class Statement;
class TokenSource;

// The ring state saved while a cached token stream is replayed.
struct LookaheadSnapshot {
  std::uint32_t head;
  std::uint32_t count;
  std::uint32_t consumed;
  std::uint32_t bracketDepth;
  Token tokens[16];
  Declaration* annotations[16];
};

// The parser's window on the token stream: up to 16 tokens ahead, with the identifiers at
// lookahead 0 and 1 classified as type names when a type declaration is visible for them.
class TokenLookahead {
public:
  static constexpr std::uint32_t RING_SIZE = 16;

  TokenLookahead(TokenSource& source, Parser& owner);

  // The token n places ahead (n at most 15), valid until the next consume. An include
  // marker reaching lookahead 0 becomes a placeholder declaration and is skipped, so the
  // grammar never sees one there.
  // The grammar asks several times for each token, so a token already in the ring is
  // answered inline.
  const Token& peek(std::uint32_t n) {
    if (unwinding_ == 0 && n < count_) {
      const Token& token = tokens_[slotOf(n)];
      if (n != 0 || token.isNot(TokenKind::INCLUDE_FILE_NAME)) return token;
    }
    return peekSlowly(n);
  }
  // Drops lookahead 0. With classifyNext the identifier moving to lookahead 1 is
  // classified; with refillWhenEmpty an emptied ring takes the next token.
  void consume(bool refillWhenEmpty, bool classifyNext);
  void fill();
  // Turns the identifier in a ring slot into a type name when a type declaration of its
  // name is visible from the innermost Scope.
  void classifyIdentifier(std::uint32_t slot);
  // The declaration behind the type name at lookahead 0 or 1.
  Declaration* getTypeNameDecl(std::uint32_t n) const;

  // Moves the balanced brace block at lookahead 0 into the stream; false when the input
  // ends inside it.
  bool collectBraceBlock(CachedTokenStream& stream);
  // Reads from the stream instead of the source until endReplay, which puts back the ring
  // as it was. Replays nest (a local struct's method inside a replayed method body).
  void beginReplay(CachedTokenStream& stream);
  void endReplay();
  bool isReplaying() const { return replay_ != nullptr; }
  bool isReplayExhausted() const;

  std::uint32_t getHead() const { return head_; }
  std::uint32_t getCount() const { return count_; }
  std::uint32_t getConsumedCount() const { return consumed_; }
  // Brackets opened and not yet closed by the consumed tokens.
  std::uint32_t getBracketDepth() const { return bracketDepth_; }
  // While set, the stream shows only end-of-file tokens and consuming leaves the ring
  // alone: the grammar's routines return as from the end of the input.
  void setUnwinding(bool on);

private:
  struct ReplayFrame {
    LookaheadSnapshot snapshot;
    CachedTokenStream* replay;
  };

  std::uint32_t slotOf(std::uint32_t n) const { return (head_ + n) & (RING_SIZE - 1); }
  // peek for a token still to be read, an include marker or an unwinding stream.
  const Token& peekSlowly(std::uint32_t n);
  // The next token of the replay stream or the source. A replay stream that has run out
  // answers end-of-file tokens, so that a body whose closing brace went missing ends in
  // the grammar's end-of-file paths.
  void readToken(Token& token);

  TokenSource* source_;
  CachedTokenStream* replay_ = nullptr;
  Parser* owner_;
  std::uint32_t head_ = 0;
  std::uint32_t count_ = 0;
  std::uint32_t consumed_ = 0;
  std::uint32_t bracketDepth_ = 0;
  Token tokens_[RING_SIZE];
  Declaration* annotations_[RING_SIZE];
  InlineVector<ReplayFrame, 1> replayStack_;
  std::uint8_t unwinding_ = 0;
  Token unwindToken_;
};

// A method body kept for parsing after its struct's closing brace, with the records of
// its declaration (all owned).
struct DeferredMethodBody {
  DeclSpec* declSpec;
  Declarator* declarator;
  CachedTokenStream* stream;
};

class Parser {
public:
  // Grammar routines nest at most this deep (see NestingGuard).
  static constexpr std::uint32_t MAX_NESTING_DEPTH = 256;

  // Sets the source's pragma delay to 1.
  Parser(TokenSource& source, SemanticActions& actions, DiagnosticEngine& engine,
         const CgDialect& dialect, bool pedantic);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  SemanticActions& getActions() const { return *actions_; }
  // Where the parser's diagnostics go (a discarding engine while the parser unwinds from
  // the nesting limit).
  DiagnosticEngine& getDiagnosticEngine() const { return unwinding_ ? *discardEngine_ : *engine_; }
  const CgDialect& getDialect() const { return *dialect_; }
  bool isPedantic() const { return pedantic_ != 0; }
  // Family 0 in mode 1.
  bool isCgfxEnabled() const;
  // Set while a CgFX annotation or state value is parsed.
  bool isValueMode() const { return valueMode_ != 0; }
  void setValueMode(bool on) { valueMode_ = on ? 1 : 0; }

  // ---- Token stream ---------------------------------------------------------------------
  TokenLookahead& getLookahead() { return lookahead_; }
  const Token& peekToken(std::uint32_t n = 0) { return lookahead_.peek(n); }
  bool isToken(TokenKind kind, std::uint32_t n = 0) { return lookahead_.peek(n).is(kind); }
  // Consumes lookahead 0 with refill and classification.
  void consumeToken() { lookahead_.consume(true, true); }

  // Identifiers, type names and keywords that carry their IdentifierInfo.
  static bool isNameLike(const Token& token);
  // The identifier's text for a name-like token, the kind's name otherwise.
  static const char* getDisplayText(const Token& token);

  // ---- Scopes ---------------------------------------------------------------------------
  void pushScope(std::uint32_t kind);
  void popScope();
  // The innermost Scope; null when none is open.
  Scope* getCurrentScope() const;
  std::uint32_t getScopeDepth() const { return static_cast<std::uint32_t>(scopeStack_.size()); }

  // Pushes a Scope of the given kind for its own lifetime.
  class ParseScope {
  public:
    ParseScope(Parser& parser, std::uint32_t kind) : parser_(parser) { parser.pushScope(kind); }
    ~ParseScope() { parser_.popScope(); }
    ParseScope(const ParseScope&) = delete;
    ParseScope& operator=(const ParseScope&) = delete;

  private:
    Parser& parser_;
  };

  // ---- Diagnostics and recovery ---------------------------------------------------------
  // A front-end diagnostic at the token with its range; the caller adds arguments.
  DiagnosticBuilder diagnoseAtToken(DiagnosticId id, const Token& token);
  // A front-end diagnostic at the location with the range of the token found there.
  DiagnosticBuilder diagnoseAt(DiagnosticId id, SourceLocation location);
  // Skips tokens, balancing brackets, until ';' (with stopAtSemi), one of k1-k3 or end of
  // file; false at end of file. Pass END_OF_FILE for stop kinds not needed.
  bool skipUntil(bool stopAtSemi, bool consumeSemi, TokenKind k1, TokenKind k2, TokenKind k3,
                 bool nested);
  // Skips as skipUntil, then starts the diagnostic at the (copied) token.
  DiagnosticBuilder skipAndDiagnose(const Token& token, DiagnosticId id, bool stopAtSemi,
                                    bool consumeSemi, TokenKind k1, TokenKind k2, TokenKind k3);
  // After an array size that no ']' follows: reports the token found, then skips to the
  // ']' (consumed), a '}' or the end of the file.
  void skipMissingArrayBracket();
  // Reports "found unexpected" at lookahead 0 unless an error was reported since the last
  // recovery, then skips.
  bool skipAfterUnexpected(bool stopAtSemi, bool consumeSemi, TokenKind k1, TokenKind k2,
                           TokenKind k3);

  // Bounds the recursion of the grammar so that deeply nested input cannot exhaust the
  // stack. Every routine that can recurse into itself holds one for its whole run:
  // parseStatement, parseBinaryOperatorRhs, parseCastExpression, parseUnaryExpression,
  // parseInitializerList, parseStructSpecifier and parseUniformBlockSpecifier. A guard
  // that is not entered tells its routine to return its failure result at once:
  //
  //   NestingGuard guard(*this);
  //   if (!guard.entered()) return nullptr;
  //
  // Past MAX_NESTING_DEPTH the parser reports once, then unwinds: every routine sees the
  // end of the input (and what they report is discarded) until the outermost guard has
  // returned, and the rest of the too-deep construct, up to the bracket level where that
  // guard started, is skipped.
  class NestingGuard {
  public:
    explicit NestingGuard(Parser& parser);
    // Ending the unwinding reads on, which can raise a fatal error.
    ~NestingGuard() noexcept(false);
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    bool entered() const { return entered_; }

  private:
    Parser& parser_;
    bool entered_;
  };
  bool isUnwinding() const { return unwinding_ != 0; }

  // ---- Translation unit and declarations ------------------------------------------------
  // The translation-unit declaration (the driver does not use it).
  Declaration* parseTranslationUnit(IdentifierTable& identifiers);
  Declaration* parseExternalDeclaration();
  // The first declarator has been read.
  Declaration* parseInitDeclaratorList(Declarator& declarator);
  Declaration* parseFunctionBody(Declarator& declarator);
  void parseRecordBody(Declaration*& record, bool isUniformBlock);
  // A method with a body hands out its records and the body's tokens through `deferred`
  // (all null otherwise).
  Declaration* parseMemberDeclaration(DeferredMethodBody& deferred);
  Declaration* parseLocalDeclaration();

  // ---- Statements -----------------------------------------------------------------------
  // The kinds that start a declaration rather than an expression.
  static bool isDeclarationStart(TokenKind kind);
  Statement* parseStatement();
  Statement* parseCompoundStatement();
  Statement* parseDeclarationOrExpressionStatement();
  Statement* parseExpressionStatement();
  Statement* parseIfStatement();
  Statement* parseWhileStatement();
  Statement* parseDoStatement();
  Statement* parseForStatement();
  Statement* parseReturnStatement();
  Statement* parseDiscardStatement();
  Statement* parseBreakStatement();
  Statement* parseContinueStatement();

  // ---- Expressions ----------------------------------------------------------------------
  Expression* parseExpression();
  Expression* parseConditionalExpression();
  // The precedence loop; an assignment expression is minPrecedence 1 with no lhs.
  Expression* parseBinaryOperatorRhs(std::uint32_t minPrecedence, Expression* lhs);
  Expression* parseCastExpression();
  Expression* parseUnaryExpression();
  Expression* parsePostfixExpression();
  Expression* parsePrimaryExpression();
  Expression* parseParenExpression();
  Expression* parseNamedCast();
  Expression* parseConstructorExpression();
  Expression* parseCallSuffix(Expression* callee);
  void parseArgumentList(ExpressionList& list);
  Expression* parseInitializerList();

  // ---- Specifiers, types and declarators ------------------------------------------------
  void parseDeclarationSpecifiers(DeclSpec& declSpec);
  void parseSpecifierQualifiers(DeclSpec& declSpec, bool afterType);
  void parseTypeSpecifier(DeclSpec& declSpec);
  void parseStructSpecifier(DeclSpec& declSpec);
  void parseUniformBlockSpecifier(DeclSpec& declSpec);
  void parseTypeNameSpecifier(DeclSpec& declSpec);
  void parseDeclarator(Declarator& declarator);
  void parseQualifiedDeclaratorName(Declarator& declarator);
  void parseArrayDimensions(Declarator& declarator);
  void parseParameterList(Declarator& declarator);
  void parseSemanticAndAnnotations(Declarator& declarator);
  void parseAttributeList(Declarator& declarator);

  // ---- CgFX effect syntax ---------------------------------------------------------------
  // Always null.
  Declaration* parseTechnique();
  bool parseTechniqueBody();
  bool parseStateAssignments();
  bool parseStateValue();
  bool parseAnnotationList();
  bool parseAnnotation();
  Expression* parseSamplerState();

private:
  friend class TokenLookahead;

  // Consumes lookahead 0 and, when it opens a bracket, everything up to the matching
  // close (all three bracket kinds counted together), or to end of file.
  void skipBracketedGroup();
  void beginUnwinding();
  void endUnwinding();
  // Tells whether the token lies in text the system registered (the standard-library
  // declarations and the command-line prelude).
  bool isInLibraryText(const Token& token) const;
  // Parses the method bodies a record body put aside, in source order, and frees them.
  void parseDeferredMethodBodies(InlineVector<DeferredMethodBody, 4>& bodies);

  TokenLookahead lookahead_;
  SemanticActions* actions_;
  DiagnosticEngine* engine_;
  const CgDialect* dialect_;
  std::uint8_t pedantic_;
  InlineVector<Scope*, 32> scopeStack_;
  ScopeList ownedScopes_;
  std::uint32_t recoveryPosition_ = 0;
  std::uint32_t recoveryErrorCount_ = 0;
  std::uint8_t valueMode_ = 0;
  std::uint32_t nestingDepth_ = 0;
  std::uint8_t nestingLimitReported_ = 0;
  std::uint8_t unwinding_ = 0;
  // The bracket depth where the outermost guarded routine started.
  std::uint32_t outerBracketDepth_ = 0;
  UniquePtr<DiagnosticConsumer> discardConsumer_;
  UniquePtr<DiagnosticEngine> discardEngine_;

  // ---- Helpers of the statement, expression and CgFX routines ----------------------------
  // (Append private helpers of ParseStatements.cpp, ParseExpressions.cpp and
  // ParseEffects.cpp below this line.)
  // Statement and expression parsing helpers.
  // Reports a missing '(' after "if" or "while" and skips past the condition; false
  // when the '(' is there.
  bool recoverFromMissingParen(DiagnosticId id);
  // The ';' that ends "break" and "continue"; false after reporting its absence.
  bool parseJumpStatementEnd();
  // Takes one required token of a named cast, reporting its absence.
  bool expectNamedCastToken(TokenKind kind, SourceLocation& location);
  // True when lookahead 0 has the kind; otherwise reports "expected" with the kind's name
  // and the name of the kind found.
  bool expectEffectToken(TokenKind kind);
  // Skips a malformed technique or pass to its closing '}', reports at the token where it
  // went wrong (the expected names, then that token's kind name when asked), and
  // consumes the '}'.
  void skipEffectConstruct(DiagnosticId id, const char* expected, const char* alternative,
                           bool namesFoundToken);
  // Past the nesting limit: skips the rest of the statement that could not be parsed,
  // with any else branches that belong to it.
  void skipStatementPastNestingLimit();
  // Past the nesting limit: skips to the end of the outermost open initializer list, so
  // that the lists around the one that could not be parsed end with it.
  void skipInitializerListsPastNestingLimit();

  // The initializer lists being parsed, innermost included.
  std::uint32_t openInitializerLists_ = 0;
};

}  // namespace vorna

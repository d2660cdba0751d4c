// The parser's token stream: lookahead and type-name classification, include markers,
// collected bodies and their replay, error recovery and the nesting limit.
#include <string>
#include <vector>

#include "support/InternalError.h"
#include "support/ParserHarness.h"

namespace vorna::testing {
namespace {

// Exercises the lookahead ring between token source and grammar: when a name is classified, how
// include markers are replaced, how far recovery skips and what replaying a collected body does to
// the ring. Whole texts go through parse and are judged by the actions' log and the diagnostics.
// Other tests open a text and step through it by hand, pushing a scope before their first peek,
// because classification looks names up there. Where the token sequence itself must be made up, a
// TokenListSource feeds a Parser built in the test.
class ParserTokenStreamTest : public ParserTest {
protected:
  // A stand-in for the declaration a type name denotes; only its address matters.
  Declaration* fakeDeclaration() { return reinterpret_cast<Declaration*>(&fakeStorage_); }

  // Opens the text with the translation unit's Scope pushed and `typeName` entered in
  // it as a type name.
  Parser& openWithTypeName(const std::string& text, const char* typeName) {
    Parser& parser = open(text);
    parser.pushScope(DECLARATION_SCOPE);
    // The entry has to be in place before the caller's first peek, since a token at lookahead 0 or
    // 1 is classified on the strength of it.
    parser.getCurrentScope()->insert(&identifiers().get(StringRef(typeName)), fakeDeclaration(), INSERT_TYPE_NAME);
    return parser;
  }

  // The tokens of a text up to its end of file, with the identifiers interned.
  std::vector<Token> lexTokens(const std::string& text) {
    // Besides supplying the text, this sets up actions_, engine_ and dialect_, from which the
    // calling tests then build their own Parser.
    open(text);
    std::vector<Token> tokens;
    // The comma operator lexes first and tests afterwards, so the end-of-file token ends the loop
    // without being stored.
    for (Token token; preprocessor_->lex(token), token.isNot(TokenKind::END_OF_FILE);) tokens.push_back(token);
    return tokens;
  }

  static Token includeMarkerAt(const Token& neighbour) {
    Token marker = neighbour;
    marker.kind = TokenKind::INCLUDE_FILE_NAME;
    marker.payload = nullptr;
    return marker;
  }

  // Lives in the fixture, so the address stays the same throughout a test and can be compared with
  // what the lookahead returns. The alignment keeps its low three bits clear.
  struct alignas(8) FakeStorage {
    char bytes[8];
  } fakeStorage_{};
};

TEST_F(ParserTokenStreamTest, ClassifiesTypeNamesOnlyAtLookaheadZeroAndOne) {
  Parser& parser = openWithTypeName("T T a b T", "T");
  TokenLookahead& lookahead = parser.getLookahead();
  // Peeking far ahead first brings in the whole text at once, so the last T is in the ring before
  // it is near enough to be classified.
  EXPECT_EQ(lookahead.peek(4).kind, TokenKind::IDENTIFIER);  // filled at lookahead 4
  EXPECT_EQ(lookahead.peek(0).kind, TokenKind::TYPE_NAME);
  EXPECT_EQ(lookahead.peek(1).kind, TokenKind::TYPE_NAME);
  EXPECT_EQ(lookahead.getTypeNameDecl(1), fakeDeclaration());
  parser.consumeToken();
  parser.consumeToken();
  // Two tokens on, the last T has moved from lookahead 4 to 2. The next consume brings it to 1,
  // where the same token turns into a type name with its declaration.
  EXPECT_EQ(lookahead.peek(2).kind, TokenKind::IDENTIFIER);  // still unclassified at 2
  parser.consumeToken();
  ASSERT_EQ(lookahead.peek(1).kind, TokenKind::TYPE_NAME);  // reaching lookahead 1
  EXPECT_EQ(lookahead.getTypeNameDecl(1), fakeDeclaration());
  EXPECT_INTERNAL_ERROR(lookahead.getTypeNameDecl(0));  // 'b' is no type name
  // Position 2 is refused because declarations are kept for lookahead 0 and 1 alone.
  EXPECT_INTERNAL_ERROR(lookahead.getTypeNameDecl(2));
}

TEST_F(ParserTokenStreamTest, TypedefNamesBecomeTypeNamesForTheGrammar) {
  // The cast needs T classified at lookahead 1; behind "const" it is seen too late, so the
  // parenthesis does not start a cast and the constructor path complains.
  parse("typedef float T;\n"
        "void f() { y = (T)x; }\n"
        "void g() { y = (const T)x; }\n");
  EXPECT_NE(log().find("actOnCastExpression cast<T>(x)"), std::string::npos) << log();
  EXPECT_EQ(diagnosticsAt(), "3:24 error 4427 expected '(' for constructor parameter list\n");
}

TEST_F(ParserTokenStreamTest, PeeksFifteenAheadAndNoFurther) {
  // Eighteen names, so the refusal of peek(16) below comes from the ring's limit of 16 tokens and
  // not from the text running out.
  Parser& parser = open("a b c d e f g h i j k l m n o p q r");
  parser.pushScope(DECLARATION_SCOPE);
  EXPECT_EQ(parser.getLookahead().peek(15).kind, TokenKind::IDENTIFIER);
  EXPECT_EQ(parser.getLookahead().getCount(), 16u);
  EXPECT_INTERNAL_ERROR(parser.getLookahead().peek(16));
}

TEST_F(ParserTokenStreamTest, ConstructorSetsPragmaDelayOfOne) {
  TokenListSource source({});
  // The text does not matter; opening provides the members that the constructor below needs. The
  // parser under test reads from the empty list.
  open("");
  Parser parser(source, *actions_, *engine_, *dialect_, false);
  EXPECT_EQ(source.getDelay(), 1u);
}

TEST_F(ParserTokenStreamTest, IncludeMarkersBecomePlaceholders) {
  const std::vector<Token> lexed = lexTokens("float x;\nfloat y;\n");
  ASSERT_EQ(lexed.size(), 6u);
  // One marker stands before the first declaration and two in a row before the second. Each must
  // yield its own actOnSkippedDeclaration, ahead of the declaration it precedes, so neighbouring
  // markers are not merged.
  std::vector<Token> tokens = {includeMarkerAt(lexed[0]), lexed[0], lexed[1], lexed[2],
                               includeMarkerAt(lexed[3]), includeMarkerAt(lexed[3]),
                               lexed[3], lexed[4], lexed[5]};
  TokenListSource source(tokens);
  Parser parser(source, *actions_, *engine_, *dialect_, false);
  parser.parseTranslationUnit(identifiers());
  EXPECT_EQ(log(),
            "declareBuiltinFunctions\n"
            "beginTranslationUnit\n"
            "actOnSkippedDeclaration 1:1\n"
            "actOnDeclarator float x\n"
            "onDeclarationEnd x\n"
            "finishUniformBlockDeclarators x x 0\n"
            "actOnSkippedDeclaration 2:1\n"
            "actOnSkippedDeclaration 2:1\n"
            "actOnDeclarator float y\n"
            "onDeclarationEnd y\n"
            "finishUniformBlockDeclarators y y 0\n"
            "endTranslationUnit\n");
  EXPECT_EQ(diagnostics(), "");
}

TEST_F(ParserTokenStreamTest, IncludeMarkerIsVisibleAtLookaheadOne) {
  const std::vector<Token> lexed = lexTokens("a b");
  TokenListSource source({lexed[0], includeMarkerAt(lexed[1]), lexed[1]});
  Parser parser(source, *actions_, *engine_, *dialect_, false);
  parser.pushScope(DECLARATION_SCOPE);
  EXPECT_EQ(parser.peekToken(1).kind, TokenKind::INCLUDE_FILE_NAME);
  parser.consumeToken();
  // Consuming "a" moves the marker to lookahead 0 but reports nothing yet. The peek that follows
  // does the work: it hands the marker to the actions and shows "b" in its place.
  EXPECT_EQ(actions_->log(), "");
  EXPECT_EQ(parser.peekToken().kind, TokenKind::IDENTIFIER);
  EXPECT_EQ(actions_->log(), "actOnSkippedDeclaration 1:3\n");
}

TEST_F(ParserTokenStreamTest, RecoveriesAtOneTokenMoveOn) {
  Parser& parser = open("a b c");
  parser.pushScope(DECLARATION_SCOPE);
  parser.peekToken();
  // Fills the unused stop slots. End of file is thereby a stop kind too, which is why the third
  // call below succeeds although it runs out of names.
  const TokenKind none = TokenKind::END_OF_FILE;
  // Nothing was consumed since the (initial) last recovery: each call first takes a token.
  EXPECT_TRUE(parser.skipUntil(false, false, TokenKind::IDENTIFIER, none, none, false));
  // The first call takes "a" and stops at "b"; the second takes "b" and stops at "c". Without the
  // forced step both would return at the token they started on, and a caller retrying after each
  // error would never get on.
  EXPECT_EQ(parser.getLookahead().getConsumedCount(), 1u);
  EXPECT_TRUE(parser.skipUntil(false, false, TokenKind::IDENTIFIER, none, none, false));
  EXPECT_EQ(parser.getLookahead().getConsumedCount(), 2u);
  EXPECT_TRUE(parser.skipUntil(false, false, TokenKind::IDENTIFIER, none, none, false));
  EXPECT_TRUE(parser.isToken(TokenKind::END_OF_FILE));
}

TEST_F(ParserTokenStreamTest, SkipsBracketedGroupsWhole) {
  struct Case {
    const char* text;
    bool stopAtSemi;
    bool consumeSemi;
    // COMMA has a second role: the loop reads it as the sign to keep end of file out of the stop
    // kinds.
    TokenKind stop;
    bool result;
    TokenKind next;  // lookahead 0 afterwards
  };
  const TokenKind none = TokenKind::END_OF_FILE;
  // In the first text the semicolons inside the three groups are passed over, and the skip halts
  // before the one ahead of "y". In the second, consumeSemi takes that semicolon as well, leaving
  // "y" next.
  const Case cases[] = {
      {"x ( ; ) [ ; ] { ; } ; y", true, false, none, true, TokenKind::SEMI},
      {"x ( ; ) ; y", true, true, none, true, TokenKind::IDENTIFIER},
      {"x { } } y", false, false, TokenKind::R_BRACE, true, TokenKind::R_BRACE},
      // Back from a group, the outermost level stop-tests its closing token.
      {"x ( ( ) ) y", false, false, TokenKind::R_PAREN, true, TokenKind::R_PAREN},
      {"x ( ( ;", true, false, TokenKind::COMMA, false, TokenKind::END_OF_FILE},
  };
  for (const Case& test : cases) {
    Parser& parser = open(test.text);
    parser.pushScope(DECLARATION_SCOPE);
    parser.peekToken();
    parser.consumeToken();  // the recovery then starts without a forced step
    const TokenKind stop = test.stop == none ? none : test.stop;
    // With end of file in the spare slots, running out of text counts as a hit. The unclosed "( ("
    // case must return false, so its slots hold R_PAREN, which that text does not contain.
    const TokenKind last = test.stop == TokenKind::COMMA ? TokenKind::R_PAREN : none;
    EXPECT_EQ(parser.skipUntil(test.stopAtSemi, test.consumeSemi, stop, last, last, false), test.result)
        << test.text;
    EXPECT_EQ(parser.peekToken().kind, test.next) << test.text;
  }
}

TEST_F(ParserTokenStreamTest, ReportsUnexpectedTokenOnlyOncePerRecovery) {
  Parser& parser = open("a b ; c d ;");
  parser.pushScope(DECLARATION_SCOPE);
  parser.peekToken();
  parser.consumeToken();
  const TokenKind none = TokenKind::END_OF_FILE;
  // Reports at "b", then skips through the first semicolon, so "c" is next.
  parser.skipAfterUnexpected(true, true, none, none, none);
  EXPECT_EQ(diagnosticsAt(), "1:3 error 4445 found unexpected 'identifier'\n");
  // Empties the collected diagnostics, so that the check below sees just what comes after the
  // first recovery.
  consumer_.clear();
  // An error reported since the last recovery stands for this one.
  parser.diagnoseAtToken(diag::frontend::EXPECTED_IDENTIFIER, parser.peekToken()).addString("x");
  parser.skipAfterUnexpected(true, true, none, none, none);
  EXPECT_EQ(numbers(), "4407");
  // The message was withheld but the skipping was not: "c d ;" is gone.
  EXPECT_TRUE(parser.isToken(TokenKind::END_OF_FILE));
}

TEST_F(ParserTokenStreamTest, ErrorInsideASkippedRegionGivesNoSecondMessage) {
  parse("float x = ;\n3 y;\nint y;\n");
  EXPECT_EQ(diagnosticsAt(),
            "1:11 error 4438 found unexpected ';'\n"
            "2:1 error 5496 expected type specifier, but found 'numeric constant' instead\n");
  EXPECT_NE(log().find("actOnDeclarator int y"), std::string::npos);
}

TEST_F(ParserTokenStreamTest, ReplayRestoresTheRing) {
  Parser& parser = openWithTypeName("{ x { } } T u", "T");
  TokenLookahead& lookahead = parser.getLookahead();
  ASSERT_TRUE(parser.isToken(TokenKind::L_BRACE));
  CachedTokenStream stream;
  ASSERT_TRUE(lookahead.collectBraceBlock(stream));
  // The five tokens are "{ x { } }", outer braces included. The ring then stands at "T u".
  EXPECT_EQ(stream.size(), 5u);
  EXPECT_EQ(lookahead.peek(1).kind, TokenKind::IDENTIFIER);
  // Head, count and consumed count are noted before the replay, which works on the same lookahead
  // and must put them back.
  const std::uint32_t head = lookahead.getHead();
  const std::uint32_t count = lookahead.getCount();
  const std::uint32_t consumed = lookahead.getConsumedCount();
  ASSERT_EQ(lookahead.peek(0).kind, TokenKind::TYPE_NAME);

  lookahead.beginReplay(stream);
  // A replay counts its consumed tokens from zero; endReplay brings back the outer count.
  EXPECT_EQ(lookahead.getConsumedCount(), 0u);
  EXPECT_TRUE(parser.isToken(TokenKind::L_BRACE));
  for (int i = 0; i < 5; ++i) parser.consumeToken();
  EXPECT_TRUE(lookahead.isReplayExhausted());
  // Asking beyond the body gives end of file, not the tokens behind it.
  EXPECT_TRUE(parser.isToken(TokenKind::END_OF_FILE));
  lookahead.endReplay();

  EXPECT_FALSE(lookahead.isReplaying());
  EXPECT_EQ(lookahead.getHead(), head);
  EXPECT_EQ(lookahead.getCount(), count);
  EXPECT_EQ(lookahead.getConsumedCount(), consumed);
  // The classification of T survives as well, together with its declaration, not merely the token.
  EXPECT_EQ(lookahead.getTypeNameDecl(0), fakeDeclaration());
  EXPECT_EQ(lookahead.peek(1).kind, TokenKind::IDENTIFIER);
  // Both calls require a replay in progress, and the one above has ended.
  EXPECT_INTERNAL_ERROR(lookahead.endReplay());
  EXPECT_INTERNAL_ERROR(lookahead.isReplayExhausted());
}

TEST_F(ParserTokenStreamTest, CollectingStopsAtEndOfFile) {
  Parser& parser = open("{ a { b }");
  parser.pushScope(DECLARATION_SCOPE);
  CachedTokenStream stream;
  // The inner "{ b }" closes but the outer brace does not, so collecting runs into the end of the
  // text and reports that by returning false.
  EXPECT_FALSE(parser.getLookahead().collectBraceBlock(stream));
  EXPECT_TRUE(parser.isToken(TokenKind::END_OF_FILE));
}

TEST_F(ParserTokenStreamTest, MethodBodyThatLosesItsBraceEndsAtTheBodysEnd) {
  // The expression statement's recovery takes the body's '}', so the block asks for more
  // than the collected body holds.
  parse("struct S { float f() { a = b } float g; };\nfloat after;\n");
  // Column 30 is the "}" that the recovery swallows, column 22 the "{" that opens the body of f.
  // The second message comes when the replayed tokens run out, instead of the block reading on
  // into "float g".
  EXPECT_EQ(diagnosticsAt(),
            "1:30 error 4422 expected ';' after expression, found '}' instead\n"
            "1:22 error 4421 '{' has no matching '}'\n");
  EXPECT_NE(log().find("actOnDeclarator float after"), std::string::npos);
}

TEST_F(ParserTokenStreamTest, ReplaysNest) {
  // A local struct with a method inside a method body that is itself replayed.
  parse("struct S {\n"
        "  float f() { struct L { float g() { return 1; } }; return 2; }\n"
        "};\n");
  EXPECT_EQ(diagnostics(), "");
  // g finishes first because its body is replayed while f's replay is under way. That f still gets
  // its "return 2;" shows the outer replay resuming where it was interrupted.
  EXPECT_EQ(linesStartingWith("finishFunctionBody"),
            "finishFunctionBody g {return 1;}\n"
            "finishFunctionBody f {decl struct L; return 2;}\n");
}

// Deeply nested input of every recursive kind: one report at the nesting limit, no
// exhausted stack, and the rest of the text still parsed.
TEST_F(ParserTokenStreamTest, BoundsNestingDepth) {
  const int depth = 20000;
  auto repeat = [](const char* text, int count) {
    std::string result;
    for (int i = 0; i < count; ++i) result += text;
    return result;
  };
  std::string structs;
  std::string blocks;
  // Numbering the names (S0, S1 and so on) keeps one level from redeclaring another, which could
  // add messages beside the nesting report.
  for (int i = 0; i < depth; ++i) {
    structs += "struct S" + std::to_string(i) + " { ";
    blocks += "uniform U" + std::to_string(i) + " { ";
  }
  // Each text nests through a different recursive path: brackets, blocks, assignment, prefix
  // operators, statements, initializers, records, uniform blocks, a replayed method body and the
  // conditional operator. A new recursive construct in the grammar belongs here too.
  const std::string cases[] = {
      "void f() { x = " + repeat("(", depth) + "1" + repeat(")", depth) + "; }\n",
      "void f() " + repeat("{", depth) + repeat("}", depth) + "\n",
      "void f() { " + repeat("a = ", depth) + "1; }\n",
      "void f() { x = " + repeat("- ", depth) + "1; }\n",
      "void f() { x = " + repeat("++", depth) + "y; }\n",
      "void f() { " + repeat("if (1) ", depth) + "x = 1; }\n",
      "float x = " + repeat("{", depth) + "1" + repeat("}", depth) + ";\n",
      structs + "float x; " + repeat("} s; ", depth) + "\n",
      blocks + "float x; " + repeat("} u; ", depth) + "\n",
      "struct S { float f() { " + repeat("{", depth) + repeat("}", depth) + " } };\n",
      "void f() { x = a ? " + repeat("b ? ", depth) + "c" + repeat(" : d", depth) + " : e; }\n",
  };
  for (const std::string& text : cases) {
    consumer_.clear();
    parse(text + "float last;\n");
    // Exactly one number: neither unwinding from the limit nor the 20000 closing tokens may add a
    // report. The message quotes 40 characters because the texts run to tens of thousands.
    EXPECT_EQ(numbers(), "4445") << text.substr(0, 40);
    EXPECT_NE(log().find("actOnDeclarator float last"), std::string::npos) << text.substr(0, 40);
  }
}

TEST_F(ParserTokenStreamTest, SkipsUnbalancedBracketsWithoutDeepRecursion) {
  for (const char* bracket : {"(", "[", "{"}) {
    std::string open;
    for (int i = 0; i < 100000; ++i) open += bracket;
    consumer_.clear();
    // The stray "y" gives the single error, and the skip after it meets the brackets. With 100000
    // openers and no closer, one call frame per bracket would strain the stack, so the skip has to
    // limit its recursion.
    parse("float x y " + open + ";\nfloat z;\n");
    EXPECT_EQ(numbers(), "4409") << bracket;
  }
}

}  // namespace
}  // namespace vorna::testing

// Expression and statement nodes: argument blocks, children and locations of each kind,
// the constructors' checks, swizzle rules, l-value references, the operator maps and the
// source ranges of diagnostics.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/AstContext.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "frontend/Statement.h"
#include "preprocessor/LexerTokenRangeResolver.h"
#include "source/MemoryBuffer.h"
#include "source/SourceManager.h"
#include "support/AstTestFixture.h"

namespace vorna {
namespace {

// Every location made here shares the first field 1, so two of them differ just in their offset.
// No source buffer has to exist for that number: these tests compare locations and do not read
// text through them.
SourceLocation at(std::uint32_t offset) { return SourceLocation{1, offset}; }

// The helpers build real nodes in the context_ that the base fixture provides, with fixed dummy
// locations, so a test spells out just the values it checks.
class NodesTest : public testing::AstTest {
protected:
  void SetUp() override {
    // The base SetUp must run first, because the next line already reads context_.
    AstTest::SetUp();
    global_ = context_->getGlobalContext();
  }
  AstType* intType() { return context_->getTypeContext().getScalarType(ScalarCode::INT); }
  AstType* float4() { return context_->getTypeContext().getVectorType(ScalarCode::FLOAT, 4); }

  // Each call makes a new declaration in the global context, even for a text used before. The
  // range tests rely on this when they create many variables called "n".
  VariableDecl* newVariable(const char* text, AstType* type) {
    return Declaration::createVariable(*context_, name(text), at(1), type, record(STORAGE_NONE),
                                       record(DIRECTION_NONE), nullptr, global_);
  }
  // A null declaration is accepted here; TypesOfNamedNodes uses that to check the type of such a
  // reference.
  DeclRefExpr* reference(Declaration* declaration, SourceLocation location = at(1)) {
    return DeclRefExpr::create(*context_, declaration, location);
  }
  IntLiteralExpr* literal(std::uint32_t value, SourceLocation location = at(1)) {
    IntegerConstant constant;
    // The constant is 32 bits wide and signed, to match the int type given to the node below.
    constant.initSigned(32, value);
    return IntLiteralExpr::create(*context_, constant, location, intType(), false);
  }
  // The node's type is float4 whatever the number of components, so tests must not read a result
  // size from it. The location that getLocation gives back is at(3), not at(2).
  SwizzleExpr* swizzle(Expression* base, std::vector<std::uint8_t> components) {
    // 255 marks an unused selector. No count is passed to create, so the node has to find it from
    // these markers: {0, 1} becomes {0, 1, 255, 255} and counts as two components. The vector may
    // hold at most four entries, the size of this array.
    std::uint8_t selectors[4] = {255, 255, 255, 255};
    for (std::size_t i = 0; i < components.size(); ++i) selectors[i] = components[i];
    return SwizzleExpr::create(*context_, float4(), at(2), selectors, at(3), base, 0);
  }
  // The function's own type is float4, but a call node takes its type as a separate argument; the
  // range test builds an int call on the same kind of function.
  FunctionDecl* newFunction(const char* text) {
    return Declaration::createFunction(*context_, name(text), at(1), float4(), record(STORAGE_NONE),
                                       nullptr, false, {}, false, {}, record(MSAA_NONE), global_, nullptr);
  }

  // Null until SetUp has run. It is the parent context for the declarations that the helpers
  // create.
  DeclContext* global_ = nullptr;
};

// Loops over raw numbers instead of enumerator names, so that an entry inserted or moved in an
// enum shows up here as a shifted range.
TEST_F(NodesTest, KindAndOperatorTables) {
  std::uint32_t classes = 0;
  for (std::uint32_t kind = 0; kind < EXPRESSION_KIND_COUNT; ++kind) {
    const char* text = getExpressionKindName(static_cast<ExpressionKind>(kind));
    // Expression kinds run from 12 to 33 inclusive, which gives the 22 names counted below. A
    // number outside that range must give null instead of a neighbour's name.
    EXPECT_EQ(text != nullptr, kind >= 12 && kind <= 33) << kind;
    classes += text != nullptr;
  }
  EXPECT_EQ(classes, 22u);
  EXPECT_STREQ(getExpressionKindName(ExpressionKind::SAMPLER_STATE), "SamplerStateExpr");
  for (std::uint32_t kind = 0; kind < STATEMENT_KIND_COUNT; ++kind) {
    EXPECT_NE(getStatementKindName(static_cast<StatementKind>(kind)), nullptr) << kind;
  }
  EXPECT_STREQ(getStatementKindName(StatementKind::CONTINUE), "ContinueStmt");

  // Every operator token maps to the code whose spelling is the token's.
  for (std::uint32_t token = 0; token < 64; ++token) {
    // Tokens 16 to 45 are the binary operators and keep their order in the enum: token 16 has code
    // 1 and token 45 has code 30. Running up to 63 also checks that tokens past the end map to
    // NONE.
    const BinaryOperator binary = binaryOperatorFromToken(static_cast<TokenKind>(token));
    EXPECT_EQ(binary != BinaryOperator::NONE, token >= 16 && token <= 45) << token;
    if (binary != BinaryOperator::NONE) {
      EXPECT_STREQ(getBinaryOperatorSpelling(binary), getTokenKindName(static_cast<TokenKind>(token), 1));
      EXPECT_EQ(static_cast<std::uint32_t>(binary), token - 15);
    }
    // The unary range 12 to 17 overlaps the binary one at tokens 16 and 17, so for those two both
    // maps must give an operator. The caller has to choose by position in the expression.
    const UnaryOperator unary = unaryOperatorFromToken(static_cast<TokenKind>(token));
    EXPECT_EQ(unary != UnaryOperator::NONE, token >= 12 && token <= 17) << token;
    if (unary != UnaryOperator::NONE) {
      EXPECT_STREQ(getUnaryOperatorSpelling(unary), getTokenKindName(static_cast<TokenKind>(token), 1));
    }
  }

  struct Case {
    BinaryOperator op;
    BinaryOperator base;
  };
  // A compound assignment gives the operator it applies, and plain assignment gives NONE as it
  // applies none. Other operators come back unchanged, and so does 31, which is one past the last
  // valid code.
  const Case bases[] = {
      {BinaryOperator::ASSIGN, BinaryOperator::NONE},
      {BinaryOperator::SHIFT_LEFT_ASSIGN, BinaryOperator::SHIFT_LEFT},
      {BinaryOperator::ADD_ASSIGN, BinaryOperator::ADD},
      {BinaryOperator::BITWISE_OR_ASSIGN, BinaryOperator::BITWISE_OR},
      {BinaryOperator::NOT_EQUAL, BinaryOperator::NOT_EQUAL},
      {BinaryOperator::ADD, BinaryOperator::ADD},
      {static_cast<BinaryOperator>(31), static_cast<BinaryOperator>(31)},
  };
  for (const Case& c : bases) {
    EXPECT_EQ(compoundAssignmentBase(c.op), c.base) << static_cast<int>(c.op);
  }
  // Pins the number as well as the name: code 6 belongs to token 21, by the offset of 15 checked
  // above.
  EXPECT_EQ(static_cast<int>(compoundAssignmentBase(BinaryOperator::SHIFT_LEFT_ASSIGN)), 6);
  EXPECT_EQ(encodeBuiltinMemberCode(0), BuiltinMemberExpr::LENGTH);
}

// Checks the raw memory layout by pointer arithmetic. For three arguments the order from low to
// high addresses is two comma locations, three argument types, three child pointers, then the
// node. A change to the allocation or to an accessor alone would break this agreement.
TEST_F(NodesTest, ArgumentsLieInFrontOfTheNode) {
  FunctionDecl* f = newFunction("f");
  Expression* x = literal(1);
  Expression* y = reference(newVariable("y", float4()));
  Expression* z = literal(3);
  Expression* arguments[] = {x, y, z};
  // One location fewer than there are arguments, since commas stand between them.
  const SourceLocation commas[] = {at(20), at(23)};
  CallExpr* call = CallExpr::create(*context_, float4(), f, nullptr, nullptr, at(10), at(11), 3,
                                    arguments, commas, at(30));

  ASSERT_EQ(call->getChildCount(), 3u);
  AstNode* const* children = call->getChildren();
  // The child block ends exactly where the node begins, so its first entry lies three pointers
  // below the node's address.
  EXPECT_EQ(children, reinterpret_cast<AstNode* const*>(call) - 3);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(children[i], arguments[i]);
    EXPECT_EQ(call->getArgument(i), arguments[i]);
  }
  // The types form a parallel array just below the children: slot i holds the type of argument i.
  auto* const* types = reinterpret_cast<AstType* const*>(children) - 3;
  EXPECT_EQ(types[0], intType());
  EXPECT_EQ(types[1], float4());
  // The comma locations come lowest, and the last one ends where the types start. For n arguments
  // there are n - 1 of them, here two.
  auto* commaSlots = reinterpret_cast<const SourceLocation*>(types) - 2;
  EXPECT_EQ(commaSlots[0], at(20));
  EXPECT_EQ(commaSlots[1], at(23));
  EXPECT_EQ(call->getCommaLocation(1), at(23));

  // Replacing a type must touch its slot alone. The argument pointer stays x, although the stored
  // type is now float4 and x is an int literal.
  setArgumentType(call, 0, float4());
  EXPECT_EQ(call->getArgumentType(0), float4());
  EXPECT_EQ(call->getArgument(0), x);
  EXPECT_EQ(call->getLocation(), at(10));
  EXPECT_EQ(call->getCallee(), f);
  // The second null passed to create is the object, and without an object the call is not a method
  // call.
  EXPECT_FALSE(call->isMethodCallOnRecord());

  // One argument: no commas before its type.
  CallExpr* single = CallExpr::create(*context_, float4(), f, nullptr, nullptr, at(10), at(11), 1,
                                      arguments, nullptr, at(30));
  EXPECT_EQ(single->getArgumentType(0), intType());
  // With one argument there is no comma, so even index 0 is out of range. Likewise the argument
  // index 1 is refused although the source array has more entries, because the count passed to
  // create sets the limit.
  EXPECT_THROW(single->getCommaLocation(0), FatalErrorSignal);
  EXPECT_THROW(single->getArgument(1), FatalErrorSignal);

  // A count of zero permits null arrays. The node then reports a null child pointer, not an
  // address in front of itself, so callers must look at the count before they read.
  InitListExpr* empty = InitListExpr::create(*context_, float4(), at(5), 0, nullptr, nullptr, at(6));
  EXPECT_EQ(empty->getChildCount(), 0u);
  EXPECT_EQ(empty->getChildren(), nullptr);

  // Constructor calls use the same trailing-in-front layout as function calls; a count of 2 takes
  // x and y and one comma.
  ConstructorExpr* constructor = ConstructorExpr::create(*context_, float4(), at(7), at(8), 2,
                                                         arguments, commas, at(9));
  EXPECT_EQ(constructor->getLocation(), at(7));
  EXPECT_EQ(constructor->getChildren()[1], y);
}

// Builds one node of many kinds and compares them in a table: which location stands for the node,
// how many children it has and in what order they come. Code that walks the tree by index depends
// on that order.
TEST_F(NodesTest, ChildrenAndLocations) {
  Expression* a = literal(1, at(40));
  Expression* b = literal(2, at(44));
  VariableDecl* v = newVariable("v", intType());
  Statement* s1 = NullStmt::create(*context_, at(50));
  Statement* s2 = BreakStmt::create(*context_, at(52));

  Statement* children[] = {s1, s2};
  CompoundStmt* block = CompoundStmt::create(*context_, at(48), children, 2, at(60), 1);
  // Without an else branch the child count is 2, not 3 with a null at the end.
  IfStmt* ifOnly = IfStmt::create(*context_, at(30), a, s1, {}, nullptr);
  IfStmt* ifElse = IfStmt::create(*context_, at(30), a, s1, at(35), s2);
  WhileStmt* loop = WhileStmt::create(*context_, at(70), a);
  // Loops get their body after creation, so it must be set before the table below reads the
  // children.
  loop->setBody(block);
  // A do statement starts with neither condition nor body; both are filled in by setters, as is
  // the location of the closing while.
  DoStmt* doLoop = DoStmt::create(*context_, at(80));
  doLoop->setCondition(b);
  doLoop->setBody(s1);
  doLoop->setWhileLocation(at(85));
  // The first of the four is the one the node reports as its own location, at(90).
  const SourceLocation forLocations[] = {at(90), at(93), at(99), at(100)};
  ForStmt* forLoop = ForStmt::create(*context_, forLocations, s1, s2, b);
  forLoop->setBody(block);
  // Of the two locations, the second one, at(111), is what getLocation returns.
  ReturnStmt* bare = ReturnStmt::create(*context_, nullptr, at(110), at(111), nullptr);
  ReturnStmt* valued = ReturnStmt::create(*context_, nullptr, at(110), at(111), a);
  DiscardStmt* discard = DiscardStmt::create(*context_, at(120), b, 7, at(127));
  // Six distinct offsets show which entry a named cast reports: it is index 3, at(4).
  const SourceLocation castLocations[] = {at(1), at(2), at(3), at(4), at(5), at(6)};

  struct Case {
    const char* what;
    const AstNode* node;
    SourceLocation location;
    std::vector<const AstNode*> children;
  };
  // The children follow the node's own order, which can differ from the written one: a do
  // statement lists its condition before its body. A declaration statement has no children and an
  // empty location, although it refers to v. The conditional uses a twice, so a shared operand
  // must be listed twice.
  const Case cases[] = {
      {"block", block, at(48), {s1, s2}},
      {"if without else", ifOnly, at(30), {a, s1}},
      {"if with else", ifElse, at(30), {a, s1, s2}},
      {"while", loop, at(70), {a, block}},
      {"do", doLoop, at(80), {b, s1}},
      {"for", forLoop, at(90), {s1, s2, b, block}},
      {"return", bare, at(111), {}},
      {"return a value", valued, at(111), {a}},
      {"discard", discard, at(120), {b}},
      {"declaration", DeclStmt::create(*context_, v), SourceLocation(), {}},
      {"expression statement", ExprStmt::create(*context_, a, at(41)), at(41), {a}},
      {"paren", ParenExpr::create(*context_, intType(), at(39), a, at(42)), at(39), {a}},
      {"unary", UnaryExpr::create(*context_, intType(), UnaryOperator::MINUS, at(38), a, false), at(38), {a}},
      {"binary", BinaryExpr::create(*context_, intType(), intType(), BinaryOperator::ADD, at(42), a, b),
       at(42), {a, b}},
      {"conditional", ConditionalExpr::create(*context_, intType(), a, at(41), b, at(43), a), at(41), {a, b, a}},
      {"subscript", SubscriptExpr::create(*context_, intType(), a, at(41), b, at(45)), at(41), {a, b}},
      {"swizzle", swizzle(a, {0, 1}), at(3), {a}},
      {"cast", CastExpr::create(*context_, intType(), at(37), at(38), b, at(39)), at(37), {b}},
      {"named cast", NamedCastExpr::create(*context_, NamedCastMode::BIT_CAST, castLocations, intType(), b),
       at(4), {b}},
      {"builtin member", BuiltinMemberExpr::create(*context_, 1, intType(), at(46), at(45), a), at(46), {a}},
      {"reference", reference(v, at(33)), at(33), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.node->getLocation(), c.location) << c.what;
    ASSERT_EQ(c.node->getChildCount(), c.children.size()) << c.what;
    AstNode* const* actual = c.node->getChildren();
    // A node without children must return null, and a node with children must not.
    EXPECT_EQ(actual == nullptr, c.children.empty()) << c.what;
    for (std::size_t i = 0; i < c.children.size(); ++i) EXPECT_EQ(actual[i], c.children[i]) << c.what;
  }
  EXPECT_EQ(block->getCreatorFlag(), 1);
  EXPECT_EQ(ifOnly->getAttribute(), DEFAULT_STATEMENT_ATTRIBUTE);
  EXPECT_EQ(doLoop->getWhileLocation(), at(85));
  EXPECT_EQ(discard->getCreatorWord(), 7u);
  EXPECT_TRUE(block->isStatement());
  EXPECT_TRUE(a->isExpression());
  // The calls go through the base class here, where the concrete kind has to be found from the
  // node itself.
  EXPECT_NE(static_cast<AstNode*>(loop)->getChildren(), nullptr);
  EXPECT_TRUE(LoopStmt::classof(static_cast<AstNode*>(doLoop)));
  // The two families share kind numbers; the casts tell them apart.
  EXPECT_FALSE(Statement::classof(static_cast<AstNode*>(a)));
  EXPECT_FALSE(Expression::classof(static_cast<AstNode*>(block)));
  // getAs answers a wrong kind with null, while castAs in the next line treats it as a fatal
  // error.
  EXPECT_EQ(static_cast<Expression*>(a)->getAs<BinaryExpr>(), nullptr);
  EXPECT_THROW(static_cast<Statement*>(block)->castAs<IfStmt>(), FatalErrorSignal);
}

TEST_F(NodesTest, TypesOfNamedNodes) {
  TypeNameDecl* alias = Declaration::createTypeName(*context_, float4(), name("color4"), at(1),
                                                    TypeQualifier::NONE, global_);
  VariableDecl* v = newVariable("v", alias->getType());
  // The variable was declared with the alias color4, yet the reference has the type float4 itself,
  // so type comparisons need not look through the alias.
  EXPECT_EQ(reference(v)->getType(), float4());
  // A reference without a declaration is allowed and has no type. The name and function nodes
  // differ: ConstructorChecks shows that they refuse null.
  EXPECT_EQ(reference(nullptr)->getType(), nullptr);
  EXPECT_EQ(NameExpr::create(*context_, name("Filter"), at(1))->getType(), intType());
  FunctionRefExpr* function = FunctionRefExpr::create(*context_, newFunction("f"), at(1));
  EXPECT_EQ(function->getType(), context_->getTypeContext().getFunctionReferenceType());
  // The length 3 cuts the text. The result must end after "abc", so the node cannot simply hand
  // back the pointer it was given.
  StringLiteralExpr* text = StringLiteralExpr::create(*context_, "abcdef", 3, at(1), nullptr);
  EXPECT_STREQ(text->getText(), "abc");
}

// Each refused call differs from an accepted one in a single argument where possible, so that the
// exception points to the check under test.
TEST_F(NodesTest, ConstructorChecks) {
  Expression* a = literal(1);
  Expression* samplerValue = reference(newVariable("s", context_->getTypeContext().getSamplerType(4, nullptr)));
  // This local hides the record() helper inside the test. newVariable and newFunction still reach
  // the helper, because they look the name up in their own scope.
  RecordDecl* record = Declaration::createStruct(*context_, at(1), name("S"), at(1), global_);
  Expression* object = reference(newVariable("o", record->getType()));
  FunctionDecl* f = newFunction("f");

  EXPECT_THROW(NameExpr::create(*context_, nullptr, at(1)), FatalErrorSignal);
  EXPECT_THROW(FunctionRefExpr::create(*context_, nullptr, at(1)), FatalErrorSignal);
  // The last flag is refused for MINUS but accepted for DECREMENT a few lines below.
  EXPECT_THROW(UnaryExpr::create(*context_, intType(), UnaryOperator::MINUS, at(1), a, true), FatalErrorSignal);
  EXPECT_THROW(UnaryExpr::create(*context_, intType(), UnaryOperator::NONE, at(1), a, false), FatalErrorSignal);
  EXPECT_THROW(UnaryExpr::create(*context_, intType(), UnaryOperator::MINUS, at(1), nullptr, false),
               FatalErrorSignal);
  EXPECT_NO_THROW(UnaryExpr::create(*context_, intType(), UnaryOperator::DECREMENT, at(1), a, true));
  // A binary node needs an operator, its types and both operands; the three calls leave out one of
  // these in turn.
  EXPECT_THROW(BinaryExpr::create(*context_, intType(), intType(), BinaryOperator::NONE, at(1), a, a),
               FatalErrorSignal);
  EXPECT_THROW(BinaryExpr::create(*context_, nullptr, intType(), BinaryOperator::ADD, at(1), a, a),
               FatalErrorSignal);
  EXPECT_THROW(BinaryExpr::create(*context_, intType(), intType(), BinaryOperator::ADD, at(1), a, nullptr),
               FatalErrorSignal);
  // A sampler has no built-in members, whereas the int literal used in ChildrenAndLocations passes
  // as a base.
  EXPECT_THROW(BuiltinMemberExpr::create(*context_, 1, intType(), at(1), at(1), samplerValue), FatalErrorSignal);
  EXPECT_THROW(DeclStmt::create(*context_, nullptr), FatalErrorSignal);
  EXPECT_THROW(ExprStmt::create(*context_, nullptr, at(1)), FatalErrorSignal);

  // A method call's object must be a record.
  Expression* arguments[] = {a};
  EXPECT_THROW(CallExpr::create(*context_, float4(), f, nullptr, a, at(1), at(1), 1, arguments, nullptr, at(2)),
               FatalErrorSignal);
  // The same call as above with an object of struct type, which shows that the int object caused
  // the failure and not the other arguments.
  CallExpr* method =
      CallExpr::create(*context_, float4(), f, nullptr, object, at(1), at(1), 1, arguments, nullptr, at(2));
  EXPECT_EQ(method->getObject(), object);
  // A null entry within the counted arguments is an error, in contrast to a null array with a
  // count of zero.
  Expression* missing[] = {nullptr};
  EXPECT_THROW(InitListExpr::create(*context_, float4(), at(1), 1, missing, nullptr, at(2)), FatalErrorSignal);
}

TEST_F(NodesTest, SwizzleComponents) {
  Expression* base = reference(newVariable("v", float4()));
  struct Case {
    std::vector<std::uint8_t> components;
    bool distinct;
  };
  // Repeats need not be adjacent: {0, 1, 0} repeats its first entry, and {3, 2, 3, 1} has 3 at
  // positions 0 and 2.
  const Case cases[] = {
      {{0, 1, 2}, true}, {{0}, true}, {{0, 1, 2, 3}, true}, {{0, 0}, false}, {{0, 1, 0}, false}, {{3, 2, 3, 1}, false},
  };
  for (const Case& c : cases) {
    SwizzleExpr* node = swizzle(base, c.components);
    EXPECT_EQ(node->getComponentCount(), c.components.size());
    EXPECT_EQ(node->hasDistinctComponents(), c.distinct) << c.components.size();
    // A new swizzle starts as not writable, whatever its components; being an l-value has to be
    // granted explicitly.
    EXPECT_FALSE(node->isWritable());
    if (c.distinct) {
      node->setWritable(true);
      EXPECT_TRUE(node->isWritable());
    } else {
      // Writing through a repeated component would store two values in one place, so the mark is
      // refused. Clearing it stays legal for such a node.
      EXPECT_THROW(node->setWritable(true), FatalErrorSignal);
      node->setWritable(false);
    }
  }
}

// findReferencedDeclExpr walks from an l-value down to the variable reference at its base. It
// returns the reference node, not the declaration.
TEST_F(NodesTest, ReferencedDeclarationOfLValues) {
  RecordDecl* s = Declaration::createStruct(*context_, at(1), name("S"), at(1), global_);
  AstType* array = context_->getTypeContext().getSizedArrayType(float4(), false, nullptr, 4);
  // The member is entered in the list of S that is passed last, so S has its field before an
  // access is built on it.
  MemberDecl* member = Declaration::createMember(*context_, name("b"), at(1), array, nullptr, &s->getMembers());
  DeclRefExpr* a = reference(newVariable("a", s->getType()));

  // (a.b[2]).xy
  Expression* access = MemberExpr::create(*context_, array, a, at(2), at(3), member);
  Expression* element = SubscriptExpr::create(*context_, float4(), access, at(4), literal(2), at(6));
  Expression* paren = ParenExpr::create(*context_, float4(), at(0), element, at(7));
  // The walk passes the swizzle, the parentheses, the subscript and the member access. It follows
  // the base of the subscript, not its index.
  EXPECT_EQ(findReferencedDeclExpr(swizzle(paren, {0, 1})), a);

  const SourceLocation named[] = {{}, {}, {}, {}, {}, {}};
  // Both forms of cast are looked through, one nested in the other.
  EXPECT_EQ(findReferencedDeclExpr(NamedCastExpr::create(*context_, NamedCastMode::STATIC_CAST, named,
                                                         float4(), CastExpr::create(*context_, float4(), {}, {}, a, {}))),
            a);

  // f(x).y names no variable.
  Expression* x = reference(newVariable("x", float4()));
  Expression* arguments[] = {x};
  Expression* call = CallExpr::create(*context_, float4(), newFunction("f"), nullptr, nullptr, at(1), at(2), 1,
                                      arguments, nullptr, at(3));
  EXPECT_EQ(findReferencedDeclExpr(swizzle(call, {1})), nullptr);
  EXPECT_EQ(findReferencedDeclExpr(literal(1)), nullptr);
  // Null in gives null out, so callers may pass on a missing operand.
  EXPECT_EQ(findReferencedDeclExpr(nullptr), nullptr);
}

// Source ranges over real texts: a header that defines a macro and a main file that uses it.
class SourceRangeTest : public NodesTest {
protected:
  void SetUp() override {
    NodesTest::SetUp();
    manager_ = makeUnique<SourceManager>();
    header_ = addText("#define PLUS +\n", "h.cg");
    // The offsets used below count from the start of this text. Its lines begin at 0, 6, 15, 23
    // and 32, so any edit to the string shifts the numbers in the tests.
    main_ = addText("a + b\na PLUS b\nf(x, y)\nx + c[2]\n-d\n", "t.cg");
  }
  void TearDown() override {
    // Reverses the order of SetUp. Left to the destructor, the manager would outlive the base
    // fixture's TearDown.
    manager_.reset();
    NodesTest::TearDown();
  }

  std::uint32_t addText(const char* bytes, const char* fileName) {
    const std::size_t length = std::strlen(bytes);
    // One byte more than the length, so the terminating zero is copied too; the buffer is told the
    // length without it.
    char* data = static_cast<char*>(allocate(length + 1));
    std::memcpy(data, bytes, length + 1);
    return manager_->addBuffer(MemoryBuffer::create(data, static_cast<std::uint32_t>(length), fileName, true,
                                                    nullptr, 0, 0, nullptr),
                               false, false, SourceLocation());
  }
  SourceLocation inMain(std::uint32_t offset) { return manager_->makeFileLocation(main_, offset); }
  // Hides the inherited name() that takes a text. newVariable still finds that one, as its body
  // belongs to the base class.
  Expression* name(std::uint32_t offset) { return reference(newVariable("n", intType()), inMain(offset)); }
  SourceRange rangeOf(const Expression* expression) {
    return expression->getSourceRange(*manager_, resolver_, nullptr);
  }
  std::string textOf(SourceRange range) {
    // An empty range has no text to read, so it gets a visible marker that makes a failed
    // comparison readable.
    if (range.isEmpty()) return "<empty>";
    return std::string(manager_->getCharacterData(range.begin), static_cast<std::size_t>(range.length));
  }

  UniquePtr<SourceManager> manager_;
  LexerTokenRangeResolver resolver_;
  std::uint32_t header_ = 0;
  std::uint32_t main_ = 0;
};

TEST_F(SourceRangeTest, RangesCoverTheWrittenText) {
  // The node's own location is the operator at 2; the range must reach out to the operands, from 0
  // up to the end of b at 5.
  Expression* plain = BinaryExpr::create(*context_, intType(), intType(), BinaryOperator::ADD, inMain(2),
                                         name(0), name(4));
  EXPECT_EQ(textOf(rangeOf(plain)), "a + b");

  // The operator comes from a macro defined in another file: the operands lie on other
  // lines than its spelling, so the range falls back to the operator token.
  const SourceLocation plusSpelling = manager_->makeFileLocation(header_, 13);
  // Offset 13 of the header is the plus sign. The expansion replaces four characters from offset 8
  // of the main text, the word PLUS.
  const SourceLocation plusExpanded =
      manager_->createExpansionLocation(plusSpelling, SourceRange{inMain(8), 4});
  Expression* expanded = BinaryExpr::create(*context_, intType(), intType(), BinaryOperator::ADD, plusExpanded,
                                            name(6), name(13));
  const SourceRange fallback = rangeOf(expanded);
  EXPECT_EQ(fallback.begin, plusExpanded);
  // The length is that of the spelled token, one character, and not the four of the macro name.
  EXPECT_EQ(fallback.length, 1);

  // The call on the third line, the sum on the fourth, the negation on the fifth.
  Expression* arguments[] = {name(17), name(20)};
  const SourceLocation comma = inMain(18);
  // The range runs from the name at 15 to the closing parenthesis at 21, both included, which
  // makes seven characters.
  Expression* call = CallExpr::create(*context_, intType(), newFunction("f"), nullptr, nullptr, inMain(15),
                                      inMain(16), 2, arguments, &comma, inMain(21));
  EXPECT_EQ(textOf(rangeOf(call)), "f(x, y)");
  Expression* subscript = SubscriptExpr::create(*context_, intType(), name(27), inMain(28), name(29), inMain(30));
  // The right operand must contribute its whole range and not just its location at the bracket:
  // the sum ends with the closing bracket at 30, eight characters from 23.
  Expression* sum = BinaryExpr::create(*context_, intType(), intType(), BinaryOperator::ADD, inMain(25),
                                       name(23), subscript);
  EXPECT_EQ(textOf(rangeOf(subscript)), "c[2]");
  EXPECT_EQ(textOf(rangeOf(sum)), "x + c[2]");
  Expression* negated = UnaryExpr::create(*context_, intType(), UnaryOperator::MINUS, inMain(32), name(33), false);
  EXPECT_EQ(textOf(rangeOf(negated)), "-d");
}

}  // namespace
}  // namespace vorna

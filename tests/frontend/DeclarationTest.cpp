// Declarations: chaining into contexts, group numbering, parameter lists with placeholders,
// function set-up, queries, signature text and the built-in name tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/AstContext.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "frontend/Scope.h"
#include "frontend/Statement.h"
#include "preprocessor/IdentifierTable.h"
#include "source/MemoryBuffer.h"
#include "source/SourceManager.h"
#include "support/AstTestFixture.h"

namespace vorna {
namespace {

// The first number is the file and the second the position in it. The file number must not be 0
// here, because function creation rejects a location with file 0, as the set-up test checks.
constexpr SourceLocation LOCATION{1, 10};

// The base fixture supplies the context, the identifier table and the record() helper. The
// factories below fill in the arguments that most tests do not care about, so that a test spells
// out just what it checks.
class DeclarationTest : public testing::AstTest {
protected:
  void SetUp() override {
    // The base set-up has to come first, because the next line already dereferences context_.
    AstTest::SetUp();
    unit_ = Declaration::createTranslationUnit(*context_);
  }
  // A null text yields a null identifier, so the same helper can serve declarations without a
  // name.
  IdentifierInfo* name(const char* text) { return text ? &identifiers_->get(StringRef(text)) : nullptr; }
  DeclContext* global() { return &unit_->getContext(); }
  // Tests compare types by pointer. That works because the type context hands out the same object
  // for the same request, so two calls of vector(4) are equal.
  AstType* scalar(ScalarCode code) { return context_->getTypeContext().getScalarType(code); }
  AstType* vector(std::uint32_t size) { return context_->getTypeContext().getVectorType(ScalarCode::FLOAT, size); }

  // Passing an owner does not link the variable into that context. A test that wants it in the
  // owner's list must call append() or chain it by hand.
  VariableDecl* newVariable(const char* text, DeclContext* owner) {
    return Declaration::createVariable(*context_, name(text), LOCATION, scalar(ScalarCode::INT),
                                       record(STORAGE_NONE), record(DIRECTION_NONE), nullptr, owner);
  }
  // The owner may stay null because setParameters() later brings the finished list into the
  // function's body context.
  ParameterDecl* newParameter(const char* text, AstType* type, std::uint32_t direction = DIRECTION_NONE,
                              DeclContext* owner = nullptr) {
    return Declaration::createParameter(*context_, name(text), LOCATION, type, record(STORAGE_NONE),
                                        record(direction), LOCATION, nullptr, owner);
  }
  // Position 99 differs from LOCATION, so a test can tell that the skipped location it reads back
  // is the placeholder's own.
  PlaceholderDecl* newPlaceholder(DeclContext* owner = nullptr) {
    return Declaration::createPlaceholder(*context_, SourceLocation{1, 99}, owner);
  }
  // The result is a bare prototype in the global context: not inline, no native color, no
  // multisampling, no parameters and no body. Tests add parameters and a body afterwards.
  FunctionDecl* newFunction(const char* text, AstType* result) {
    return Declaration::createFunction(*context_, name(text), LOCATION, result, record(STORAGE_NONE),
                                       nullptr, false, {}, false, {}, record(MSAA_NONE), global(),
                                       nullptr);
  }
  // Chains the declarations through their next links, in order.
  static Declaration* chain(std::initializer_list<Declaration*> declarations) {
    // Null marks the first round, when there is nothing to link from. The next link of the last
    // declaration is left untouched.
    Declaration* previous = nullptr;
    for (Declaration* declaration : declarations) {
      if (previous) previous->setNext(declaration);
      previous = declaration;
    }
    // The head is returned so that a call can be passed straight on as a parameter list. The list
    // must not be empty, since its first element is read without a check.
    return *declarations.begin();
  }
  // Turning a range into a vector lets one comparison check the members, their order and the end
  // of the walk.
  static std::vector<Declaration*> collect(DeclRange range) {
    std::vector<Declaration*> result;
    for (Declaration* declaration : range) result.push_back(declaration);
    return result;
  }
  static std::string text(const InlineByteVector& buffer) {
    // Signature text carries its terminator inside the buffer, which is what makes reading data()
    // as a C string valid on the next line.
    EXPECT_EQ(buffer.back(), '\0');
    return std::string(buffer.data());
  }

  TranslationUnitDecl* unit_ = nullptr;
};

TEST_F(DeclarationTest, KindTable) {
  // The kind numbers in use have a gap: 0 and 2 stand for no kind.
  const std::uint32_t values[] = {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  // Running to 15 goes one past the last kind, 14, so the gaps and the first value after the end
  // are all expected to have no name.
  for (std::uint32_t value = 0; value < 16; ++value) {
    const bool used = std::find(std::begin(values), std::end(values), value) != std::end(values);
    EXPECT_EQ(getDeclKindName(static_cast<DeclKind>(value)) != nullptr, used) << value;
  }
  EXPECT_STREQ(getDeclKindName(DeclKind::BUILTIN_TEXTURE_FUNCTION), "BUILTIN_TEXTURE_FUNCTION");
  EXPECT_EQ(static_cast<int>(DeclKind::PLACEHOLDER), 14);
}

// The chain is placeholder, a, placeholder, b. It starts with a placeholder and has another in the
// middle, so skipping is tested both for finding the first declaration and for stepping to the
// next.
TEST_F(DeclarationTest, AppendChainsInOrderAndPlaceholdersCanBeSkipped) {
  PlaceholderDecl* leading = newPlaceholder(global());
  VariableDecl* a = newVariable("a", global());
  PlaceholderDecl* middle = newPlaceholder(global());
  VariableDecl* b = newVariable("b", global());
  // The casts give the braced list a single element type; without them the loop could not deduce
  // one from two different pointer types.
  for (Declaration* declaration : {static_cast<Declaration*>(leading), static_cast<Declaration*>(a),
                                   static_cast<Declaration*>(middle), static_cast<Declaration*>(b)}) {
    global()->append(declaration);
  }
  EXPECT_EQ(global()->getFirstDecl(false), leading);
  EXPECT_EQ(global()->getFirstDeclaration(true), a);
  EXPECT_EQ(global()->getLastDecl(), b);
  // From a the plain step lands on the placeholder, while the skipping step passes over it to b.
  // After b both the list and the skipping walk end with null.
  EXPECT_EQ(a->getNextDecl(false), middle);
  EXPECT_EQ(a->getNextDecl(true), b);
  EXPECT_EQ(b->getNextDecl(true), nullptr);
  EXPECT_EQ(collect(global()->getDecls(true)), (std::vector<Declaration*>{a, b}));
  EXPECT_EQ(collect(global()->getDecls(false)).size(), 4u);
  EXPECT_EQ(middle->castAs<PlaceholderDecl>()->getSkippedLocation(), (SourceLocation{1, 99}));
  // A null declaration is an internal error and is not quietly ignored.
  EXPECT_THROW(global()->append(nullptr), FatalErrorSignal);
}

TEST_F(DeclarationTest, GroupPositionsCountDownAcrossPlaceholders) {
  VariableDecl* a = newVariable("a", global());
  VariableDecl* b = newVariable("b", global());
  VariableDecl* c = newVariable("c", global());
  chain({a, newPlaceholder(), b, c});
  // The count covers real declarations, so it is 3 although the chain has four links. Numbers run
  // down to 0 at the last one: a gets 2, the placeholder takes none, b gets 1 and c gets 0.
  numberDeclarationGroup(a, 3);
  EXPECT_EQ(a->getGroupPosition(), 2);
  EXPECT_EQ(b->getGroupPosition(), 1);
  EXPECT_EQ(c->getGroupPosition(), 0);

  VariableDecl* lone = newVariable("d", global());
  // The chain ends after one declaration while two were announced, and this mismatch is an
  // internal error.
  EXPECT_THROW(numberDeclarationGroup(lone, 2), FatalErrorSignal);
}

// Declarations that can hold others have a context of their own, and that context points back to
// them. Members and variables merely sit in a context and have none.
TEST_F(DeclarationTest, ContextsAndOwners) {
  RecordDecl* s = Declaration::createStruct(*context_, LOCATION, name("S"), LOCATION, global());
  RecordDecl* block = Declaration::createUniformBlock(*context_, LOCATION, name("B"), LOCATION, global());
  FunctionDecl* f = newFunction("f", scalar(ScalarCode::VOID));
  // The owner passed here is the member list of S. This is what separates the member from the
  // variable v, which has the global context as owner, when isRecordMember() is asked below.
  MemberDecl* member = Declaration::createMember(*context_, name("m"), LOCATION, vector(3), nullptr,
                                                 &s->getMembers());
  VariableDecl* v = newVariable("v", global());

  struct Case {
    Declaration* declaration;
    // For rows without a context this value is a filler and is never compared.
    DeclContextTag tag;  // of its own context
    bool hasContext;
  };
  const Case cases[] = {
      {unit_, DeclContextTag::TRANSLATION_UNIT, true}, {s, DeclContextTag::RECORD, true},
      {block, DeclContextTag::RECORD, true},           {f, DeclContextTag::FUNCTION_BODY, true},
      {member, DeclContextTag::GLOBAL, false},         {v, DeclContextTag::GLOBAL, false},
  };
  for (const Case& c : cases) {
    DeclContext* own = c.declaration->getDeclContext();
    ASSERT_EQ(own != nullptr, c.hasContext) << getDeclKindName(c.declaration->getKind());
    // Without a context there is nothing more to check, and the lines below would dereference
    // null.
    if (!own) continue;
    EXPECT_EQ(own->getTag(), c.tag);
    EXPECT_EQ(own->getOwnerDecl(), c.declaration);
  }

  // The record's type is the one the type context keeps for that very declaration, so asking there
  // again returns the same pointer.
  EXPECT_EQ(s->getType(), context_->getTypeContext().getRecordType(s));
  EXPECT_TRUE(s->getType()->isStructType());
  EXPECT_TRUE(block->getType()->isUniformBlockType());
  EXPECT_TRUE(block->isUniformBlock());
  EXPECT_TRUE(member->isRecordMember());
  EXPECT_FALSE(v->isRecordMember());

  // An unnamed struct is allowed; a type name aliases its type under its own typedef type.
  RecordDecl* unnamed = Declaration::createStruct(*context_, LOCATION, nullptr, {}, global());
  EXPECT_EQ(unnamed->getName(), nullptr);
  TypeNameDecl* alias = Declaration::createTypeName(*context_, vector(4), name("V"), LOCATION,
                                                    TypeQualifier::CONST, global());
  EXPECT_EQ(alias->getAliasedType(), vector(4));
  // The typedef type is looked up by the alias and its qualifier together. Stripping it leads back
  // to the plain float4 that was aliased.
  EXPECT_EQ(alias->getType(), context_->getTypeContext().getTypedefType(alias, TypeQualifier::CONST));
  EXPECT_EQ(alias->getType()->stripTypedefs(), vector(4));
}

TEST_F(DeclarationTest, ClearScopesReachesNestedContexts) {
  ScopeList scopes;
  Scope* scope = createScope(scopes, DECLARATION_SCOPE, nullptr);
  RecordDecl* s = Declaration::createStruct(*context_, LOCATION, name("S"), LOCATION, global());
  FunctionDecl* f = newFunction("f", scalar(ScalarCode::VOID));
  RecordDecl* local = Declaration::createStruct(*context_, LOCATION, name("L"), LOCATION, &f->getBodyContext());
  // The struct L is linked into the body of f and not into the global list, so clearing can reach
  // it solely by descending through f.
  f->getBodyContext().append(local);
  global()->append(s);
  // The placeholder stands between S and f, so the walk has to get past a declaration without a
  // context before it meets the function.
  global()->append(newPlaceholder(global()));
  global()->append(f);
  for (DeclContext* context : {global(), &s->getMembers(), &f->getBodyContext(), &local->getMembers()}) {
    context->setScope(scope);
  }
  // One call on the outermost context must reset the member lists of S and L and the body of f
  // too. Otherwise they would keep pointers to scopes that are destroyed at the end of the test.
  global()->clearScopes();
  for (DeclContext* context : {global(), &s->getMembers(), &f->getBodyContext(), &local->getMembers()}) {
    EXPECT_EQ(context->getScope(), nullptr);
  }
  // The scopes go last, when no context refers to them any more.
  destroyScopes(scopes);
}

TEST_F(DeclarationTest, ParameterListsPassOverPlaceholders) {
  AstType* openArray = context_->getTypeContext().getOpenArrayType(scalar(ScalarCode::FLOAT), false);
  ParameterDecl* a = newParameter("a", scalar(ScalarCode::FLOAT));
  ParameterDecl* b = newParameter("b", vector(2), DIRECTION_OUT);
  ParameterDecl* c = newParameter("c", openArray);
  IntLiteralExpr* defaultValue = IntLiteralExpr::create(*context_, IntegerConstant{32, 1, 1}, LOCATION,
                                                        scalar(ScalarCode::INT), false);
  // The default value makes c optional, which is why two of the three parameters count as required
  // below.
  c->setInitializer(defaultValue, LOCATION);
  PlaceholderDecl* skipped = newPlaceholder();
  // The placeholder sits between a and b, so indexing, counting and printing would each be off by
  // one if it were treated as a parameter.
  chain({a, skipped, b, c});

  FunctionDecl* f = newFunction("f", vector(4));
  EXPECT_TRUE(f->isPrototype());
  f->setParameters(SourceLocation{1, 11}, a, SourceLocation{1, 30});
  EXPECT_EQ(f->getLeftParenLocation(), (SourceLocation{1, 11}));
  EXPECT_EQ(f->getRightParenLocation(), (SourceLocation{1, 30}));

  EXPECT_EQ(f->getParameter(0), a);
  EXPECT_EQ(f->getParameter(1), b);
  EXPECT_EQ(f->getParameter(2), c);
  // An index past the last parameter gives null, so callers can step through the parameters until
  // they get it.
  EXPECT_EQ(f->getParameter(3), nullptr);
  std::uint32_t required = 0;
  std::uint32_t total = 0;
  // Both counts are returned through pointers: a and b are required, and c adds to the total
  // alone.
  f->countParameters(&required, &total);
  EXPECT_EQ(required, 2u);
  EXPECT_EQ(total, 3u);
  EXPECT_FALSE(a->isUnsizedArrayParameter());
  EXPECT_TRUE(c->isUnsizedArrayParameter());

  // The parameters joined the body's context with the placeholder linked out; a local
  // appended after them is no parameter.
  DeclContext& body = f->getBodyContext();
  EXPECT_EQ(body.getFirstDecl(false), a);
  EXPECT_EQ(a->getNext(), b);
  EXPECT_EQ(body.getLastDecl(), c);
  VariableDecl* local = newVariable("x", &body);
  body.append(local);
  // The local follows c in the same chain, so the function must know where its parameters end
  // instead of following next links to the end of the body's list.
  EXPECT_EQ(f->getParameter(3), nullptr);
  EXPECT_EQ(collect(f->getParameters()), (std::vector<Declaration*>{a, b, c}));
  EXPECT_EQ(collect(body.getDecls()), (std::vector<Declaration*>{a, b, c, local}));

  InlineByteVector buffer;
  // A parameter without a direction prints none, while b shows its 'out'. The open array has its
  // brackets after the element type and before the name.
  f->appendSignatureText(buffer, MatrixOrder::ROW_MAJOR, true, true);
  EXPECT_EQ(text(buffer), "float4 f(float a, out float2 b, float[] c)");
  // The buffer still holds the longer text from above. The second call has to replace it, or the
  // comparison would see both.
  f->appendSignatureText(buffer, MatrixOrder::ROW_MAJOR, false, false);
  EXPECT_EQ(text(buffer), "f(float, out float2, float[])");
}

// An explicit 'in' is printed, unlike the missing direction in the test before, although both mean
// an input. Result and names are switched on and off separately.
TEST_F(DeclarationTest, SignatureTextWithDirections) {
  ParameterDecl* a = newParameter("a", scalar(ScalarCode::FLOAT), DIRECTION_IN);
  ParameterDecl* b = newParameter("b", vector(2), DIRECTION_OUT);
  chain({a, b});
  FunctionDecl* f = newFunction("f", vector(4));
  // Empty locations are accepted for the parentheses, as this test does not look at them.
  f->setParameters({}, a, {});

  struct Case {
    bool withResult;
    bool withNames;
    const char* expected;
  };
  const Case cases[] = {
      {true, true, "float4 f(in float a, out float2 b)"},
      {false, false, "f(in float, out float2)"},
      {true, false, "float4 f(in float, out float2)"},
  };
  InlineByteVector buffer;
  buffer.push_back('?');  // the text restarts the buffer
  for (const Case& c : cases) {
    f->appendSignatureText(buffer, MatrixOrder::ROW_MAJOR, c.withResult, c.withNames);
    EXPECT_EQ(text(buffer), c.expected);
  }

  // Without parameters the parentheses are still printed, and nothing stands between them.
  FunctionDecl* empty = newFunction("main", scalar(ScalarCode::VOID));
  empty->appendSignatureText(buffer, MatrixOrder::ROW_MAJOR, true, true);
  EXPECT_EQ(text(buffer), "void main()");
}

// The question is whether two parameter lists would declare the same function. Array sizes do not
// separate them, while the element type and the number of parameters do.
TEST_F(DeclarationTest, SameParameterTypesIgnoreArraySizes) {
  AstType* f = scalar(ScalarCode::FLOAT);
  AstType* open = context_->getTypeContext().getOpenArrayType(f, false);
  AstType* sized = context_->getTypeContext().getSizedArrayType(f, false, nullptr, 4);
  FunctionDecl* withOpen = newFunction("g", f);
  withOpen->setParameters({}, newParameter("x", open), {});

  struct Case {
    const char* what;
    Declaration* other;
    bool expected;
  };
  // The argument is the head of a chain that belongs to no function yet, so it may still contain
  // placeholders, and null stands for an empty list. In the row with z the first parameter
  // matches, which shows that the comparison must also notice a list that goes on.
  const Case cases[] = {
      {"float[4] against float[]", newParameter("y", sized), true},
      {"a placeholder first", chain({newPlaceholder(), newParameter("y", sized)}), true},
      {"a different element", newParameter("y", context_->getTypeContext().getOpenArrayType(scalar(ScalarCode::INT), false)),
       false},
      {"a longer list", chain({newParameter("y", sized), newParameter("z", f)}), false},
      {"an empty list", nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(withOpen->hasSameParameterTypes(c.other), c.expected) << c.what;

  // Two empty lists are equal, and an empty list differs from one with a parameter.
  FunctionDecl* none = newFunction("h", f);
  EXPECT_TRUE(none->hasSameParameterTypes(nullptr));
  EXPECT_FALSE(none->hasSameParameterTypes(newParameter("y", f)));
}

TEST_F(DeclarationTest, FunctionSetUp) {
  FunctionDecl* f = newFunction("f", scalar(ScalarCode::VOID));
  // The whole flag word is compared, so a new function must carry the prototype flag and nothing
  // else.
  EXPECT_EQ(f->getFlags(), FunctionDecl::PROTOTYPE);
  EXPECT_EQ(f->getDirectionCode(), static_cast<std::uint32_t>(DIRECTION_NONE));

  // f(void) and f() both have no parameters; only the first records the void.
  f->setParameterListLocations(SourceLocation{1, 11}, true, SourceLocation{1, 16});
  EXPECT_TRUE(f->hasVoidParameterList());
  EXPECT_EQ(f->getParameter(0), nullptr);
  FunctionDecl* g = newFunction("g", scalar(ScalarCode::VOID));
  g->setParameterListLocations(SourceLocation{1, 11}, false, SourceLocation{1, 12});
  EXPECT_FALSE(g->hasVoidParameterList());

  CompoundStmt* body = CompoundStmt::create(*context_, LOCATION, nullptr, 0, LOCATION, 0);
  // Setting a body ends the prototype state and must leave the other flags alone. The void list
  // recorded earlier is checked again below for that reason.
  f->setBody(body);
  EXPECT_EQ(f->getBody(), body);
  EXPECT_FALSE(f->isPrototype());
  EXPECT_TRUE(f->hasVoidParameterList());

  // Inline, native color, static and multisampling are all set at once here, to show that each
  // reaches its own query. The inline location differs from the other two so that a mix-up would
  // be seen.
  FunctionDecl* inlined = Declaration::createFunction(
      *context_, name("k"), LOCATION, scalar(ScalarCode::VOID), record(STORAGE_STATIC), nullptr, true,
      SourceLocation{1, 2}, true, SourceLocation{1, 3}, record(MSAA_4X), global(), nullptr);
  EXPECT_TRUE(inlined->isInline());
  EXPECT_TRUE(inlined->isNativeColor());
  EXPECT_EQ(inlined->getInlineLocation(), (SourceLocation{1, 2}));
  EXPECT_EQ(inlined->getMultisample().code, static_cast<std::uint32_t>(MSAA_4X));
  EXPECT_TRUE(inlined->hasExplicitStorageClass());
  EXPECT_FALSE(f->hasExplicitStorageClass());

  g->setPreviousOverload(f);
  EXPECT_EQ(g->getPreviousOverload(), f);
  // At this point g is already linked to f, and a second link is refused instead of replacing the
  // first, which would drop f from the chain of overloads.
  EXPECT_THROW(g->setPreviousOverload(inlined), FatalErrorSignal);

  // A function needs a name and a location.
  EXPECT_THROW(Declaration::createFunction(*context_, nullptr, LOCATION, scalar(ScalarCode::VOID),
                                           record(STORAGE_NONE), nullptr, false, {}, false, {},
                                           record(MSAA_NONE), global(), nullptr),
               FatalErrorSignal);
  EXPECT_THROW(Declaration::createFunction(*context_, name("z"), SourceLocation{0, 5},
                                           scalar(ScalarCode::VOID), record(STORAGE_NONE), nullptr,
                                           false, {}, false, {}, record(MSAA_NONE), global(), nullptr),
               FatalErrorSignal);
}

TEST_F(DeclarationTest, ValueDeclarationChecks) {
  // A variable and a member both need a type; null is caught at creation.
  EXPECT_THROW(Declaration::createVariable(*context_, name("v"), LOCATION, nullptr, record(STORAGE_NONE),
                                           record(DIRECTION_NONE), nullptr, global()),
               FatalErrorSignal);
  EXPECT_THROW(Declaration::createMember(*context_, name("m"), LOCATION, nullptr, nullptr, global()),
               FatalErrorSignal);

  struct Case {
    std::uint32_t storage;
    int expected;  // -1: internal error
  };
  // STORAGE_NONE means that nothing was written, and the named classes count as explicit, typedef
  // among them. The value 9 lies outside the known codes and is treated like STORAGE_INVALID.
  const Case cases[] = {{STORAGE_INVALID, -1}, {STORAGE_NONE, 0}, {STORAGE_TYPEDEF, 1},
                        {STORAGE_STATIC, 1},   {STORAGE_ATTRIBUTE, 1}, {9, -1}};
  for (const Case& c : cases) {
    // Creation accepts any code, even a bad one. The check happens in the query, which is why the
    // expected throw is on hasExplicitStorageClass() and not here.
    VariableDecl* v = Declaration::createVariable(*context_, name("v"), LOCATION, scalar(ScalarCode::INT),
                                                  record(c.storage), record(DIRECTION_NONE), nullptr,
                                                  global());
    if (c.expected < 0) {
      EXPECT_THROW(v->hasExplicitStorageClass(), FatalErrorSignal) << c.storage;
    } else {
      EXPECT_EQ(v->hasExplicitStorageClass(), c.expected == 1) << c.storage;
    }
  }
  EXPECT_TRUE(Declaration::createBuiltinSet(*context_, BuiltinSetKind::TEXTURE, global())->hasVoidType());
}

TEST_F(DeclarationTest, BuiltinDeclarations) {
  AstType* f4 = vector(4);
  // Built-in parameter lists are made back to front: the last parameter comes first, and each
  // earlier one is given its successor. The flag true makes this one an 'out' parameter.
  ParameterDecl* last = Declaration::createBuiltinParameter(*context_, f4, nullptr, true);
  ParameterDecl* first = Declaration::createBuiltinParameterBefore(*context_, f4, last, nullptr);
  EXPECT_EQ(first->getNext(), last);
  EXPECT_EQ(first->getName(), nullptr);
  EXPECT_EQ(first->getDirectionCode(), static_cast<std::uint32_t>(DIRECTION_NONE));
  EXPECT_EQ(last->getDirectionCode(), static_cast<std::uint32_t>(DIRECTION_OUT));
  EXPECT_EQ(last->getStorageClassCode(), static_cast<std::uint32_t>(STORAGE_NONE));

  // The function takes the head of the finished chain, and its index is stored as given. Its
  // storage class is set to STORAGE_ATTRIBUTE without being asked for.
  BuiltinMathFunctionDecl* frexp =
      Declaration::createBuiltinMathFunction(*context_, name("frexp"), f4, 13, first, global());
  EXPECT_EQ(frexp->getMathFunctionIndex(), 13u);
  EXPECT_EQ(frexp->getStorageClassCode(), static_cast<std::uint32_t>(STORAGE_ATTRIBUTE));
  EXPECT_EQ(frexp->getParameter(1), last);

  InlineByteVector buffer;
  // Names are requested, but built-in parameters have none, so just the types and the 'out'
  // appear.
  frexp->appendSignatureText(buffer, MatrixOrder::ROW_MAJOR, true, true);
  EXPECT_EQ(text(buffer), "float4 frexp(float4, out float4)");

  // A texture function prints its alternate result where it has one.
  AstType* sampler = context_->getTypeContext().getSamplerType(4, nullptr);
  // Two result types are passed, float4 and then half4 as the alternate. The signature below
  // starts with half4, so the alternate wins.
  BuiltinTextureFunctionDecl* tex = Declaration::createBuiltinTextureFunction(
      *context_, name("tex2D"), f4, context_->getTypeContext().getVectorType(ScalarCode::HALF, 4), 2, 1,
      Declaration::createBuiltinParameterBefore(*context_, sampler,
                                                Declaration::createBuiltinParameter(*context_, vector(2), nullptr, false),
                                                nullptr),
      global());
  EXPECT_EQ(tex->getSignatureVariant(), 1);
  tex->appendSignatureText(buffer, MatrixOrder::ROW_MAJOR, true, false);
  EXPECT_EQ(text(buffer), "half4 tex2D(sampler2D, float2)");

  // One of the three flags is true, and it must come back as dependsOnSideEffects(). Mixing up the
  // order of the flags would make one of the two checks below fail.
  IntrinsicFunctionDecl* intrinsic = Declaration::createIntrinsicFunction(
      *context_, name("sqrt"), LOCATION, StringRef("sqrt"), "FSQRT", false, true, false,
      scalar(ScalarCode::FLOAT), nullptr, global());
  EXPECT_STREQ(intrinsic->getNameText(), "sqrt");
  EXPECT_STREQ(intrinsic->getOpcodeName(), "FSQRT");
  EXPECT_TRUE(intrinsic->dependsOnSideEffects());
  EXPECT_FALSE(intrinsic->hasSideEffects());

  // Built-in functions of both sorts need a name, just as ordinary functions do.
  EXPECT_THROW(Declaration::createBuiltinMathFunction(*context_, nullptr, f4, 0, nullptr, global()),
               FatalErrorSignal);
  EXPECT_THROW(Declaration::createBuiltinTextureFunction(*context_, nullptr, f4, nullptr, 0, 1, nullptr,
                                                         global()),
               FatalErrorSignal);
}

TEST_F(DeclarationTest, BuiltinNameTables) {
  // The first and last entries pin the ends of the table: math names end at 17 and texture names
  // at 50, and the next index gives null instead of reading past the table.
  EXPECT_STREQ(getBuiltinMathFunctionName(0), "abs");
  EXPECT_STREQ(getBuiltinMathFunctionName(17), "intBitsToFloat");
  EXPECT_EQ(getBuiltinMathFunctionName(18), nullptr);
  EXPECT_STREQ(getBuiltinTextureFunctionName(50), "tex2Dcmplod");
  EXPECT_EQ(getBuiltinTextureFunctionName(51), nullptr);
  // Looking up each name must return the index it came from, so a name that appears twice in a
  // table would fail here.
  for (std::uint32_t i = 0; i < BUILTIN_MATH_FUNCTION_COUNT; ++i) {
    EXPECT_EQ(findBuiltinMathFunction(getBuiltinMathFunctionName(i)), i);
  }
  for (std::uint32_t i = 0; i < BUILTIN_TEXTURE_FUNCTION_COUNT; ++i) {
    EXPECT_EQ(findBuiltinTextureFunction(getBuiltinTextureFunctionName(i)), i);
  }

  struct Case {
    const char* name;
    int expected;  // -1: internal error
  };
  // A texture name may carry a prefix of a type letter and a component count, which does not
  // change the function: h4tex2D and x1tex2D both give index 2, the same as tex2D. Counts of 0 and
  // 5 are refused, and so are unknown names, a text too short to hold a prefix and a name, and
  // null.
  const Case texture[] = {
      {"tex2D", 2},   {"h4tex2D", 2}, {"x1tex2D", 2}, {"f3texCUBElod", 29}, {"f5tex2D", -1},
      {"h0tex2D", -1}, {"tex9D", -1},  {"ab", -1},     {nullptr, -1},
  };
  for (const Case& c : texture) {
    if (c.expected < 0) {
      // The message spells out "null" because the last row has no text to print.
      EXPECT_THROW(findBuiltinTextureFunction(c.name), FatalErrorSignal) << (c.name ? c.name : "null");
    } else {
      EXPECT_EQ(findBuiltinTextureFunction(c.name), static_cast<std::uint32_t>(c.expected)) << c.name;
    }
  }
  EXPECT_EQ(findBuiltinMathFunction("dot"), 14u);
  // The lookup respects case: dot is found at 14 and Dot is an internal error.
  EXPECT_THROW(findBuiltinMathFunction("Dot"), FatalErrorSignal);
  EXPECT_THROW(findBuiltinMathFunction(nullptr), FatalErrorSignal);
}

TEST_F(DeclarationTest, LibraryDeclarations) {
  // Puts a small text into the source manager and returns the file number it gets there. The copy
  // includes the terminator, so one byte more is allocated than the length that the buffer is
  // told.
  auto addText = [](SourceManager& manager, const char* bytes, bool library) {
    const std::size_t length = std::strlen(bytes);
    char* data = static_cast<char*>(allocate(length + 1));
    std::memcpy(data, bytes, length + 1);
    MemoryBuffer* buffer = MemoryBuffer::create(data, static_cast<std::uint32_t>(length), "t.cg", true,
                                                nullptr, 0, 0, nullptr);
    return manager.addBuffer(buffer, false, library, SourceLocation());
  };
  UniquePtr<SourceManager> manager = makeUnique<SourceManager>();
  const std::uint32_t user = addText(*manager, "void f();", false);
  const std::uint32_t library = addText(*manager, "void g();", true);

  // The two functions differ in nothing but the file of their location, so the answer can depend
  // on that file alone.
  auto function = [&](std::uint32_t file) {
    return Declaration::createFunction(*context_, name("f"), SourceLocation{file, 5},
                                       scalar(ScalarCode::VOID), record(STORAGE_NONE), nullptr, false,
                                       {}, false, {}, record(MSAA_NONE), global(), nullptr);
  };
  EXPECT_FALSE(function(user)->isFromLibrary(*manager));
  EXPECT_TRUE(function(library)->isFromLibrary(*manager));
  // A built-in set is created without a location and still counts as library, so this answer can't
  // come from looking up a file.
  EXPECT_TRUE(Declaration::createBuiltinSet(*context_, BuiltinSetKind::MATH, global())->isFromLibrary(*manager));
  EXPECT_FALSE(newVariable("v", global())->isFromLibrary(*manager));
}

}  // namespace
}  // namespace vorna

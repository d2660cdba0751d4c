// Scopes: the table's growth and replacement, exact lookup with type-name and innermost
// filters, continuing outwards, and closest-name suggestions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/AstContext.h"
#include "frontend/Declaration.h"
#include "frontend/Scope.h"
#include "preprocessor/IdentifierTable.h"
#include "support/AstTestFixture.h"

namespace vorna {
namespace {

// Builds small chains of Scopes by hand and checks what their tables hold and what a ScopeLookup
// finds in them. A test makes its Scopes with push, binds identifiers to placeholder declarations
// with insert, then looks them up through find or through a ScopeLookup of its own when it also
// needs the Scope, the found name or next(). Declarations are told apart by address alone. The
// Scopes of a test hang on scopes_, which is emptied before the base fixture is torn down.
class ScopeTest : public testing::AstTest {
protected:
  void TearDown() override {
    // Runs before the base TearDown, so whatever the base fixture releases is still there while
    // the Scopes are destroyed.
    destroyScopes(scopes_);
    AstTest::TearDown();
  }

  IdentifierInfo* name(const std::string& text) { return &identifiers_->get(StringRef(text.c_str())); }
  // Any arena declaration serves as a binding.
  Declaration* newDecl() { return Declaration::createPlaceholder(*context_, {}, nullptr); }
  // A null parent starts a new chain at depth 0; otherwise the Scope lies one deeper than its
  // parent. The default kind admits declarations.
  Scope* push(Scope* parent, std::uint32_t kind = BLOCK_SCOPE) {
    return createScope(scopes_, kind, parent);
  }

  // Constructing a ScopeLookup already runs the search, so this gives the first match, or null
  // when there is none.
  static Declaration* find(Scope* start, IdentifierInfo* identifier, LookupOptions options = {}) {
    return ScopeLookup(start, identifier, options).getDeclaration();
  }
  // Leaves typeNamesOnly at its default; a caller that wants both filters sets it on the returned
  // options.
  static LookupOptions closest(std::uint32_t largestDistance, bool innermostOnly = false) {
    LookupOptions options;
    options.closestName = 1;
    options.largestDistance = largestDistance;
    options.innermostOnly = innermostOnly;
    return options;
  }

  ScopeList scopes_;
};

TEST_F(ScopeTest, TableDoublesPastThreeQuartersAndKeepsEveryBinding) {
  Scope* scope = push(nullptr, DECLARATION_SCOPE);
  // Parallel vectors: entry i of the loop sits at index i - 1 in both, so the later loop can pair
  // each name with its own declaration.
  std::vector<IdentifierInfo*> names;
  std::vector<Declaration*> declarations;
  // The bucket count after each insertion: 32 up to the 24th entry, 64 from the 25th,
  // 128 from the 49th.
  for (std::uint32_t i = 1; i <= 50; ++i) {
    // The names n1 to n50 all differ, so each insertion adds an entry and none replaces one.
    names.push_back(name(std::string("n").append(std::to_string(i))));
    declarations.push_back(newDecl());
    scope->insert(names.back(), declarations.back(), INSERT_VALUE);
    // Three quarters of 32 is 24, so the 25th entry forces 64 buckets; three quarters of 64 is 48,
    // so the 49th forces 128.
    const std::uint32_t expected = i < 25 ? 32 : (i < 49 ? 64 : 128);
    ASSERT_EQ(scope->getTable().getBucketCount(), expected) << "after entry " << i;
    ASSERT_EQ(scope->getTable().getEntryCount(), i);
  }
  // Looks up only after both growths, so a binding lost while moving to a larger table shows here.
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(find(scope, names[i]), declarations[i]) << i;
  }
  // The last bucket is outside the probing range and stays empty.
  EXPECT_EQ(scope->getTable().getBucket(scope->getTable().getBucketCount() - 1), nullptr);
}

TEST_F(ScopeTest, SecondInsertionReplacesTheBinding) {
  Scope* scope = push(nullptr);
  IdentifierInfo* x = name("x");
  Declaration* first = newDecl();
  Declaration* second = newDecl();
  scope->insert(x, first, INSERT_TYPE_NAME);
  scope->insert(x, second, INSERT_VALUE);
  // Still one entry: the second insertion reuses the entry of x instead of adding a duplicate
  // behind or before it.
  EXPECT_EQ(scope->getTable().getEntryCount(), 1u);
  EXPECT_EQ(find(scope, x), second);
  // The replacement also replaced the type-name tag.
  LookupOptions typeNames;
  typeNames.typeNamesOnly = 1;
  EXPECT_EQ(find(scope, x, typeNames), nullptr);
}

TEST_F(ScopeTest, ExactLookupFilters) {
  Scope* global = push(nullptr, DECLARATION_SCOPE);
  Scope* body = push(global);
  Scope* block = push(body);
  EXPECT_EQ(global->getDepth(), 0u);
  EXPECT_EQ(block->getDepth(), 2u);
  // This Scope is only made for its depth. It is a child of block, and lookups go outwards, so the
  // cases below never visit it.
  EXPECT_EQ(push(block)->getDepth(), 3u);

  IdentifierInfo* t = name("T");
  Declaration* typedefT = newDecl();
  Declaration* localT = newDecl();
  // T is a type name at depth 0 and a value at depth 2, with nothing in body between them, so the
  // result tells which Scope and which filter decided.
  global->insert(t, typedefT, INSERT_TYPE_NAME);
  block->insert(t, localT, INSERT_VALUE);

  LookupOptions typeNames;
  typeNames.typeNamesOnly = 1;
  LookupOptions innermost;
  innermost.innermostOnly = 1;
  // Known as an identifier but bound in no Scope.
  IdentifierInfo* u = name("U");
  struct Case {
    const char* what;
    Scope* start;
    IdentifierInfo* sought;
    LookupOptions options;
    Declaration* expected;
  };
  const Case cases[] = {
      {"an ordinary lookup sees the local", block, t, {}, localT},
      {"a type-name lookup passes over the local", block, t, typeNames, typedefT},
      {"outer Scopes are searched", body, t, {}, typedefT},
      {"innermost only stops at the start", body, t, innermost, nullptr},
      {"innermost only finds a binding there", block, t, innermost, localT},
      {"an unbound name", block, u, {}, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find(c.start, c.sought, c.options), c.expected) << c.what;
  }
}

TEST_F(ScopeTest, NextContinuesOutwards) {
  // middle gets no binding of x, so next() has to pass over a Scope without a match to reach
  // outer.
  Scope* outer = push(nullptr);
  Scope* middle = push(outer);
  Scope* inner = push(middle);
  IdentifierInfo* x = name("x");
  Declaration* outerX = newDecl();
  Declaration* innerX = newDecl();
  outer->insert(x, outerX, INSERT_VALUE);
  inner->insert(x, innerX, INSERT_VALUE);

  ScopeLookup lookup(inner, x, {});
  EXPECT_EQ(lookup.getDeclaration(), innerX);
  EXPECT_EQ(lookup.getScope(), inner);
  lookup.next();
  EXPECT_EQ(lookup.getDeclaration(), outerX);
  EXPECT_EQ(lookup.getScope(), outer);
  EXPECT_EQ(lookup.getFoundName(), x);
  // No Scope is left beyond outer, so the lookup ends with a null declaration.
  lookup.next();
  EXPECT_EQ(lookup.getDeclaration(), nullptr);
}

TEST_F(ScopeTest, ClosestNameSuggestions) {
  struct Binding {
    int scope;  // 0 outer, 1 inner
    const char* text;
  };
  struct Case {
    const char* what;
    std::vector<Binding> bindings;
    const char* sought;
    LookupOptions options;
    const char* expected;  // null: nothing suggested
  };
  // From "colr", "color" is one edit away and "colour" two, so the outer "color" beats the inner
  // "colour". "zolr" and "aolr" are both one edit away: the inner one stays although the outer
  // text sorts earlier, as text order settles ties only within one Scope.
  const Case cases[] = {
      {"one edit away", {{1, "color"}, {1, "position"}}, "colr", closest(3), "color"},
      {"a tie goes to the earlier text", {{1, "abe"}, {1, "abd"}}, "abx", closest(3), "abd"},
      {"a tie in either insertion order", {{1, "abd"}, {1, "abe"}}, "abx", closest(3), "abd"},
      {"an outer Scope wins only when strictly closer",
       {{1, "colour"}, {0, "color"}},
       "colr",
       closest(3),
       "color"},
      {"an equally close outer name loses", {{1, "zolr"}, {0, "aolr"}}, "colr", closest(3), "zolr"},
      {"innermost only ignores outer names", {{1, "colour"}, {0, "color"}}, "colr", closest(3, true),
       "colour"},
      {"beyond the largest distance", {{1, "position"}}, "colr", closest(3), nullptr},
      {"an exact binding is the closest", {{1, "colr"}, {1, "color"}}, "colr", closest(3), "colr"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty list, so bindings of the case before cannot be suggested. The
    // Scopes of the last case are left to TearDown.
    destroyScopes(scopes_);
    Scope* outer = push(nullptr);
    Scope* inner = push(outer);
    // Inserts in the order listed, which the two tie cases reverse to show that order has no
    // effect.
    for (const Binding& binding : c.bindings) {
      (binding.scope == 0 ? outer : inner)->insert(name(binding.text), newDecl(), INSERT_VALUE);
    }
    ScopeLookup lookup(inner, name(c.sought), c.options);
    if (c.expected == nullptr) {
      EXPECT_EQ(lookup.getFoundName(), nullptr) << c.what;
      EXPECT_EQ(lookup.getDeclaration(), nullptr) << c.what;
      continue;
    }
    // Has to stop the test on failure, since the next line dereferences the found name.
    ASSERT_NE(lookup.getFoundName(), nullptr) << c.what;
    EXPECT_EQ(std::string(lookup.getFoundName()->getName()), c.expected) << c.what;
    EXPECT_NE(lookup.getDeclaration(), nullptr) << c.what;
    // A closest-name lookup has no further match.
    lookup.next();
    EXPECT_EQ(lookup.getDeclaration(), nullptr) << c.what;
  }
}

TEST_F(ScopeTest, ClosestNameWithTypeNamesOnly) {
  Scope* scope = push(nullptr);
  // One edit from "color", but bound as a value, so typeNamesOnly must keep it from being
  // suggested.
  scope->insert(name("colors"), newDecl(), INSERT_VALUE);
  Declaration* type = newDecl();
  scope->insert(name("Color"), type, INSERT_TYPE_NAME);
  LookupOptions options = closest(3);
  options.typeNamesOnly = 1;
  ScopeLookup lookup(scope, name("color"), options);
  EXPECT_EQ(lookup.getDeclaration(), type);
}

TEST_F(ScopeTest, BrokenInsertionsAreInternalErrors) {
  Scope* closed = push(nullptr, 2);  // bit 0 clear: admits no declarations
  Scope* open = push(nullptr);
  IdentifierInfo* x = name("x");
  Declaration* declaration = newDecl();
  // Setting the lowest bit gives a pointer that is not null yet must be refused. It is only passed
  // on, never dereferenced here.
  auto* tagged = reinterpret_cast<Declaration*>(reinterpret_cast<std::uintptr_t>(declaration) | 1);
  EXPECT_THROW(closed->insert(x, declaration, INSERT_VALUE), FatalErrorSignal);
  EXPECT_THROW(open->insert(nullptr, declaration, INSERT_VALUE), FatalErrorSignal);
  EXPECT_THROW(open->insert(x, nullptr, INSERT_VALUE), FatalErrorSignal);
  EXPECT_THROW(open->insert(x, tagged, INSERT_VALUE), FatalErrorSignal);
  // The three refused insertions must leave nothing behind in the table.
  EXPECT_EQ(open->getTable().getEntryCount(), 0u);
}

}  // namespace
}  // namespace vorna

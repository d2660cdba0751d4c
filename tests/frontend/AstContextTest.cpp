// The AstContext: what it holds after construction, the single translation unit, the
// overrides it retains, its annotations, and tear-down after a failed construction.
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/CgDialect.h"
#include "diagnostics/DiagnosticEngine.h"
#include "frontend/AstContext.h"
#include "frontend/AstTypeContext.h"
#include "frontend/Declaration.h"
#include "frontend/DeclarationAnnotation.h"
#include "frontend/Expression.h"
#include "support/AstTestFixture.h"

namespace vorna {
namespace {

// Follows the fixture's context through its life and observes it from outside, by pointers,
// reference counts, text buffers and the FatalErrorSignal it throws. Declarations and annotations
// come from static creators that take the context, and creating a translation unit or a function
// changes the context's own state as well. A test that makes a context itself also has to hand it
// to destroyAstContext.
constexpr SourceLocation FUNCTION_LOCATION{1, 10};

class AstContextTest : public testing::AstTest {
protected:
  // The overrides pointer may be null. It is the only argument besides the name that differs
  // between calls, so a change in the retained count comes from it.
  FunctionDecl* newFunction(const char* text, DiagnosticOverrides* overrides) {
    QualifierRecord storage;
    storage.init({}, STORAGE_NONE);
    QualifierRecord multisample;
    multisample.init({}, MSAA_NONE);
    return Declaration::createFunction(*context_, name(text), FUNCTION_LOCATION,
                                       context_->getTypeContext().getScalarType(ScalarCode::VOID), storage, nullptr,
                                       false, {}, false, {}, multisample,
                                       context_->getGlobalContext(), overrides);
  }
  // For "S0" the buffer holds three bytes and the result two characters: the closing NUL ends the
  // C string but is not part of it.
  static std::string text(const InlineByteVector& buffer) {
    EXPECT_FALSE(buffer.empty());
    EXPECT_EQ(buffer.back(), '\0');
    return std::string(buffer.data());
  }
};

TEST_F(AstContextTest, ConstructionMakesGlobalContextAndDefaultSamplerState) {
  EXPECT_EQ(context_->getOptions(), dialect_.get());
  EXPECT_TRUE(context_->defersBuiltins());
  EXPECT_EQ(context_->getArena().minimumChunkSize(), AST_ARENA_CHUNK_SIZE);
  EXPECT_EQ(context_->getTranslationUnit(), nullptr);

  DeclContext* global = context_->getGlobalContext();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->getTag(), DeclContextTag::GLOBAL);
  EXPECT_EQ(global->getScope(), nullptr);
  EXPECT_EQ(global->getFirstDecl(false), nullptr);
  // No declaration stands behind the global context, so asking for its owner is fatal and does not
  // give null.
  EXPECT_THROW(global->getOwnerDecl(), FatalErrorSignal);

  Expression* state = context_->getDefaultSamplerState();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->getKind(), ExpressionKind::SAMPLER_STATE);
  EXPECT_EQ(state->getType(), context_->getTypeContext().getSamplerStateType());
  EXPECT_FALSE(state->getLocation().isValid());
  const SamplerStateWords& words = state->castAs<SamplerStateExpr>()->getStateWords();
  const std::uint32_t expected[] = {1, 1, 0, 0, 0, 0, 0, 0x7F7FFFFF, 1};
  for (std::uint32_t i = 0; i < 9; ++i) EXPECT_EQ(words.words[i], expected[i]) << i;
  for (std::uint8_t byte : words.bytes) EXPECT_EQ(byte, 0);

  // Samplers declared without a state share the default one.
  EXPECT_EQ(context_->getTypeContext().getSamplerType(4, nullptr)->getSamplerState(), state);

  // The second argument 0 gives a context that does not defer its builtins, unlike the fixture's.
  AstContext* immediate = AstContext::create(dialect_.get(), 0);
  EXPECT_FALSE(immediate->defersBuiltins());
  destroyAstContext(immediate);
}

TEST_F(AstContextTest, TranslationUnitIsSetOnce) {
  // Creation also registers the unit with the context, which is why no call to setTranslationUnit
  // is needed before the next check.
  TranslationUnitDecl* unit = Declaration::createTranslationUnit(*context_);
  EXPECT_EQ(context_->getTranslationUnit(), unit);
  EXPECT_EQ(unit->getContext().getTag(), DeclContextTag::TRANSLATION_UNIT);
  EXPECT_EQ(unit->getContext().getOwnerDecl(), unit);
  EXPECT_EQ(unit->getOwner(), nullptr);
  EXPECT_THROW(Declaration::createTranslationUnit(*context_), FatalErrorSignal);
  // Setting the very unit that is already registered is refused too: the rule allows one
  // registration, not one value.
  EXPECT_THROW(context_->setTranslationUnit(unit), FatalErrorSignal);
  EXPECT_EQ(context_->getTranslationUnit(), unit);
}

TEST_F(AstContextTest, FunctionsRetainEachOverridesRecordOnce) {
  DiagnosticOverridesRef first = DiagnosticOverridesRef::create();
  DiagnosticOverridesRef second = DiagnosticOverridesRef::create();
  EXPECT_EQ(first->getRefCount()->load(), 1u);

  newFunction("f", first.get());
  newFunction("g", first.get());
  // Two functions share the record but the context takes one reference: the test's 1 plus the
  // context's 1 makes 2, not 3.
  EXPECT_EQ(context_->getRetainedOverridesCount(), 1u);
  EXPECT_EQ(first->getRefCount()->load(), 2u);

  FunctionDecl* h = newFunction("h", second.get());
  newFunction("k", nullptr);
  EXPECT_EQ(context_->getRetainedOverridesCount(), 2u);
  EXPECT_EQ(second->getRefCount()->load(), 2u);

  {
    // The getter hands out a counted reference, which raises the count from 2 to 3 until the block
    // ends.
    DiagnosticOverridesRef captured = h->getDiagnosticOverrides();
    EXPECT_EQ(captured.get(), second.get());
    EXPECT_EQ(second->getRefCount()->load(), 3u);
  }
  EXPECT_EQ(second->getRefCount()->load(), 2u);

  // The context keeps the records alive after their last other holder has gone.
  DiagnosticOverrides* record = first.get();
  // The raw pointer adds no count, so letting go of this reference takes the count from 2 to 1,
  // the context's own share.
  first = DiagnosticOverridesRef();
  EXPECT_EQ(record->getRefCount()->load(), 1u);
  // From here on record must not be read, as the last reference to it goes with the context.
  destroyAstContext(context_);
  // Leaves the fixture's tear-down no pointer to the destroyed context.
  context_ = nullptr;
  EXPECT_EQ(second->getRefCount()->load(), 1u);
}

TEST_F(AstContextTest, RegisterNamesAreUpperCased) {
  struct Case {
    const char* written;
    const char* expected;
  };
  // Digits, underscores and capitals pass through unchanged. An empty name is accepted, and its
  // text is the terminator alone, size 1.
  const Case cases[] = {
      {"s0", "S0"}, {"c12", "C12"}, {"C12", "C12"}, {"tex_unit_3", "TEX_UNIT_3"}, {"", ""},
  };
  for (const Case& c : cases) {
    const std::string written = c.written;
    RegisterAnnotation* annotation = RegisterAnnotation::create(
        *context_, written.data(), written.data() + written.size(), SourceLocation{1, 4});
    EXPECT_EQ(annotation->getKind(), AnnotationKind::REGISTER);
    EXPECT_EQ(std::string(annotation->getRegisterName()), c.expected) << c.written;
    InlineByteVector buffer;
    annotation->appendText(buffer, true);
    EXPECT_EQ(text(buffer), c.expected);
    EXPECT_EQ(buffer.size(), std::string(c.expected).size() + 1);
  }
}

TEST_F(AstContextTest, SemanticTexts) {
  struct Case {
    BindingSemantic semantic;
    bool hasIndex;
    std::uint16_t index;
    const char* expected;
  };
  // The index follows TEXCOORD directly, goes before the suffix in COLOR1_CENTROID and stands in
  // brackets for BUFFER.
  const Case cases[] = {
      {BindingSemantic::TEXCOORD, false, 0, "TEXCOORD"},
      {BindingSemantic::TEXCOORD, true, 3, "TEXCOORD3"},
      {BindingSemantic::COLOR_CENTROID, true, 1, "COLOR1_CENTROID"},
      {BindingSemantic::BUFFER, true, 2, "BUFFER[2]"},
      // A buffer always shows its index.
      {BindingSemantic::BUFFER, false, 0, "BUFFER[0]"},
  };
  for (const Case& c : cases) {
    SemanticAnnotation* annotation =
        SemanticAnnotation::create(*context_, c.semantic, c.hasIndex, c.index, SourceLocation{1, 8});
    EXPECT_EQ(annotation->getKind(), AnnotationKind::SEMANTIC);
    InlineByteVector buffer;
    annotation->appendText(buffer, true);
    EXPECT_EQ(text(buffer), c.expected);
  }

  // Without clear the text follows what the buffer holds.
  InlineByteVector buffer;
  const char* prefix = "x : ";
  // Exactly four characters go in, without the terminator; a NUL in the middle would make text()
  // stop before the semantic.
  buffer.append(prefix, prefix + 4);
  SemanticAnnotation::create(*context_, BindingSemantic::POSITION, false, 0, {})->appendText(buffer, false);
  EXPECT_EQ(text(buffer), "x : POSITION");
}

TEST_F(AstContextTest, FailedConstructionReturnsEveryBlock) {
  // Each run fails one allocation further into construction; the fixture then checks
  // that nothing is left out.
  bool completed = false;
  // Counting starts at 1 because failAfter(0) is the call that switches the failure off below. The
  // bound of 200 ends the loop if construction never succeeds; completed then stays false and
  // fails the test.
  for (std::int64_t failing = 1; !completed && failing < 200; ++failing) {
    testing::CountingAllocator::failAfter(failing);
    try {
      AstContext* context = AstContext::create(dialect_.get(), 1);
      completed = true;
      // The failure may still be pending when construction succeeds, so it is switched off before
      // tear-down can run into it.
      testing::CountingAllocator::failAfter(0);
      destroyAstContext(context);
    } catch (const FatalErrorSignal& signal) {
      EXPECT_EQ(signal.code, static_cast<std::uint32_t>(FATAL_OUT_OF_MEMORY));
    }
    testing::CountingAllocator::failAfter(0);
  }
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace vorna

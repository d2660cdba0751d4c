// The binding-semantic table, its aliases and the semantic text routine.
#include "frontend/BindingSemantics.h"

#include "support/FatalError.h"
#include "support/NumericConstants.h"

namespace vorna {

namespace {

// Answers questions about a binding semantic from a constant table and writes its readable text.
// The table is generated from the same definition list as the BindingSemantic enum, so an enum
// value is also its row number. The accessors go through one range-checked lookup, and the text
// routine starts from the pattern found there.
struct SemanticEntry {
  const char* pattern;
  const char* baseName;
  bool extended;
  SemanticValueClass valueClass;
  SemanticTypeCategory category;
};

constexpr SemanticEntry SEMANTIC_TABLE[] = {
#define BINDING_SEMANTIC(NAME, PATTERN, BASE, EXTENDED, VALUE_CLASS, CATEGORY) \
  {PATTERN, BASE, EXTENDED, static_cast<SemanticValueClass>(VALUE_CLASS),      \
   static_cast<SemanticTypeCategory>(CATEGORY)},
#include "frontend/BindingSemantics.def"
};
// Ties the row count to the constant that entryOf() checks against, so a changed list without a
// matching constant stops the build instead of allowing a read past the table.
static_assert(sizeof(SEMANTIC_TABLE) / sizeof(SEMANTIC_TABLE[0]) == BINDING_SEMANTIC_COUNT);

constexpr const char* CATEGORY_NAMES[] = {
#define SEMANTIC_TYPE_CATEGORY(NAME, TEXT) TEXT,
#include "frontend/BindingSemantics.def"
};

// The conversion to unsigned lets a single comparison cover the whole range. The reference stays
// valid for the whole run, as the table is static.
const SemanticEntry& entryOf(BindingSemantic semantic) {
  auto index = static_cast<std::uint32_t>(semantic);
  checkInternal(index < BINDING_SEMANTIC_COUNT);
  return SEMANTIC_TABLE[index];
}

}  // namespace

// The extra element holds the null pattern that ends a walk; its ATTR only fills the field. More
// aliases than the constant allows would not compile.
const SemanticAlias SEMANTIC_ALIASES[SEMANTIC_ALIAS_COUNT + 1] = {
#define SEMANTIC_ALIAS(PATTERN, SEMANTIC) {PATTERN, BindingSemantic::SEMANTIC},
#include "frontend/BindingSemantics.def"
    {nullptr, BindingSemantic::ATTR},
};

const char* getBindingSemanticPattern(BindingSemantic semantic) { return entryOf(semantic).pattern; }

const char* getSemanticBaseName(BindingSemantic semantic) { return entryOf(semantic).baseName; }

bool isExtendedSemantic(BindingSemantic semantic) { return entryOf(semantic).extended; }

SemanticValueClass getSemanticValueClass(BindingSemantic semantic) {
  return entryOf(semantic).valueClass;
}

SemanticTypeCategory getSemanticTypeCategory(BindingSemantic semantic) {
  return entryOf(semantic).category;
}

const char* getTypeCategoryName(SemanticTypeCategory category) {
  return CATEGORY_NAMES[static_cast<std::uint32_t>(category)];
}

// With TEXCOORD# and index 3 the result is TEXCOORD3, or TEXCOORD[3] with asSubscript; index -1
// gives plain TEXCOORD.
void appendBindingSemanticText(InlineByteVector& buffer, BindingSemantic semantic,
                               std::int32_t index, bool asSubscript, bool clear) {
  // Without clear the text goes after the present content, and a NUL left by an earlier text stays
  // in between unless the caller removes it first.
  if (clear) buffer.clear();
  const char* pattern = entryOf(semantic).pattern;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p != '#') {
      buffer.push_back(*p);
      continue;
    }
    // Skipping here drops the brackets along with the number, and the rest of the pattern is still
    // copied.
    if (index < 0) continue;
    if (asSubscript) buffer.push_back('[');
    // The number's text routine ends with its own NUL, which the next character replaces.
    IntegerConstant value;
    // Negative values have already been skipped, so the cast keeps the number as it is.
    value.initUnsigned(32, static_cast<std::uint32_t>(index));
    value.appendText(buffer, 10, false, false);
    buffer.pop_back();
    if (asSubscript) buffer.push_back(']');
  }
  buffer.push_back('\0');
}

}  // namespace vorna

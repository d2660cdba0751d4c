// The binding semantics that bind entry-point parameters, varyings and uniforms to
// hardware inputs, outputs and resources, with the shape and type each accepts.
#pragma once

#include <cstdint>

#include "support/InlineVector.h"

namespace vorna {

enum class BindingSemantic : std::uint32_t {
#define BINDING_SEMANTIC(NAME, PATTERN, BASE, EXTENDED, VALUE_CLASS, CATEGORY) NAME,
#include "frontend/BindingSemantics.def"
};

inline constexpr std::uint32_t BINDING_SEMANTIC_COUNT = 34;
inline constexpr std::uint32_t SEMANTIC_ALIAS_COUNT = 7;

enum class SemanticValueClass : std::uint32_t {
  SCALAR_ONLY = 0,
  ANY_SHAPE = 1,
  WHOLE_OBJECT = 2,
};

enum class SemanticTypeCategory : std::uint32_t {
#define SEMANTIC_TYPE_CATEGORY(NAME, TEXT) NAME,
#include "frontend/BindingSemantics.def"
};

struct SemanticAlias {
  const char* pattern;
  BindingSemantic semantic;
};

// The aliases in the order they are tried, ending with a null pattern.
extern const SemanticAlias SEMANTIC_ALIASES[SEMANTIC_ALIAS_COUNT + 1];

// Table columns; a semantic of 34 or more is an internal error.
const char* getBindingSemanticPattern(BindingSemantic semantic);
const char* getSemanticBaseName(BindingSemantic semantic);
bool isExtendedSemantic(BindingSemantic semantic);
SemanticValueClass getSemanticValueClass(BindingSemantic semantic);
SemanticTypeCategory getSemanticTypeCategory(BindingSemantic semantic);
// No range check: callers pass a category taken from the table.
const char* getTypeCategoryName(SemanticTypeCategory category);

// The pattern with '#' replaced by the index: nothing for a negative index, "[index]"
// with asSubscript, else the decimal index (TEXCOORD# and 3 give TEXCOORD3). With clear
// the buffer restarts; the text ends in a NUL counted in the buffer's size.
void appendBindingSemanticText(InlineByteVector& buffer, BindingSemantic semantic,
                               std::int32_t index, bool asSubscript, bool clear);

}  // namespace vorna

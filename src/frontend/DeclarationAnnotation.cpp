// Semantic and register annotations of declarations.
#include "frontend/DeclarationAnnotation.h"

#include "frontend/AstContext.h"
#include "support/FatalError.h"

namespace vorna {

// Builds arena-held annotations and turns them back into text. The factories fix an annotation's
// content once: a semantic keeps its enum value and index, a register keeps its own upper-cased
// copy of the name. The appendText overrides then write that content to a caller's buffer, which
// they extend unless asked to clear it.
SemanticAnnotation* SemanticAnnotation::create(AstContext& context, BindingSemantic semantic,
                                               bool hasIndex, std::uint16_t index,
                                               SourceLocation location) {
  return context.getArena().make<SemanticAnnotation>(semantic, hasIndex, index, location);
}

void SemanticAnnotation::appendText(InlineByteVector& buffer, bool clear) const {
  const bool isBuffer = semantic_ == BindingSemantic::BUFFER;
  // An index of -1 stands for none, so POSITION passes -1 and TEXCOORD3 passes 3; BUFFER passes
  // its stored index even when hasIndex_ is clear.
  const std::int32_t index = hasIndex_ || isBuffer ? static_cast<std::int32_t>(index_) : -1;
  appendBindingSemanticText(buffer, semantic_, index, isBuffer, clear);
}

RegisterAnnotation* RegisterAnnotation::create(AstContext& context, const char* begin,
                                               const char* end, SourceLocation location) {
  checkInternal(begin != nullptr && end >= begin);
  const auto length = static_cast<std::size_t>(end - begin);
  // The extra byte holds the NUL that appendText stops at.
  char* name = static_cast<char*>(context.getArena().allocate(length + 1));
  for (std::size_t i = 0; i < length; ++i) {
    char c = begin[i];
    name[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
  }
  name[length] = '\0';
  return context.getArena().make<RegisterAnnotation>(name, location);
}

void RegisterAnnotation::appendText(InlineByteVector& buffer, bool clear) const {
  checkInternal(name_ != nullptr);
  if (clear) buffer.clear();
  for (const char* c = name_; *c != '\0'; ++c) buffer.push_back(*c);
  buffer.push_back('\0');
}

}  // namespace vorna

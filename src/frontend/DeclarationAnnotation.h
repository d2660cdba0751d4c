// What a declaration keeps of the clause after its ':': a binding semantic or a register.
#pragma once

#include <cstdint>

#include "frontend/BindingSemantics.h"
#include "support/InlineVector.h"
#include "support/SourceLocation.h"

namespace vorna {

class AstContext;

enum class AnnotationKind : std::uint8_t {
  SEMANTIC = 0,
  REGISTER = 1,
};

// Arena records, never destroyed one by one, hence trivially destructible.
class DeclarationAnnotation {
public:
  AnnotationKind getKind() const { return kind_; }
  SourceLocation getLocation() const { return location_; }

  // The annotation's text; with clear the buffer restarts. The text ends in a NUL counted
  // in the buffer's size.
  virtual void appendText(InlineByteVector& buffer, bool clear) const = 0;

protected:
  DeclarationAnnotation(AnnotationKind kind, SourceLocation location)
      : kind_(kind), location_(location) {}
  ~DeclarationAnnotation() = default;
  DeclarationAnnotation(const DeclarationAnnotation&) = delete;
  DeclarationAnnotation& operator=(const DeclarationAnnotation&) = delete;

  AnnotationKind kind_;
  SourceLocation location_;
};

// A binding semantic such as POSITION, TEXCOORD3 or BUFFER[2].
class SemanticAnnotation final : public DeclarationAnnotation {
public:
  static SemanticAnnotation* create(AstContext& context, BindingSemantic semantic,
                                    bool hasIndex, std::uint16_t index, SourceLocation location);
  static bool classof(const DeclarationAnnotation* a) { return a->getKind() == AnnotationKind::SEMANTIC; }

  BindingSemantic getSemantic() const { return semantic_; }
  bool hasIndex() const { return hasIndex_ != 0; }
  std::uint16_t getIndex() const { return index_; }

  // A BUFFER semantic always prints its index, as a sub-script.
  void appendText(InlineByteVector& buffer, bool clear) const override;

private:
  friend class Arena;
  SemanticAnnotation(BindingSemantic semantic, bool hasIndex, std::uint16_t index,
                     SourceLocation location)
      : DeclarationAnnotation(AnnotationKind::SEMANTIC, location),
        hasIndex_(hasIndex),
        index_(index),
        semantic_(semantic) {}

  std::uint8_t hasIndex_;
  std::uint16_t index_;
  BindingSemantic semantic_;
};

// A register binding; the name is kept upper-cased (c12 and C12 are both C12).
class RegisterAnnotation final : public DeclarationAnnotation {
public:
  static RegisterAnnotation* create(AstContext& context, const char* begin, const char* end,
                                    SourceLocation location);
  static bool classof(const DeclarationAnnotation* a) { return a->getKind() == AnnotationKind::REGISTER; }

  const char* getRegisterName() const { return name_; }

  // A missing name is an internal error.
  void appendText(InlineByteVector& buffer, bool clear) const override;

private:
  friend class Arena;
  RegisterAnnotation(const char* name, SourceLocation location)
      : DeclarationAnnotation(AnnotationKind::REGISTER, location), name_(name) {}

  const char* name_;
};

}  // namespace vorna

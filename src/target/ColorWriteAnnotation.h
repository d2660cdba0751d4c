// The colour-write states of a fragment program's colour output: an IR attachment made
// before code generation and read by the node transforms that complete colour writes.
#pragma once

#include <cstdint>

#include "ir/IrAnnotation.h"

namespace vorna {

inline constexpr IrAnnotationKind COLOR_WRITE_ANNOTATION = static_cast<IrAnnotationKind>(6);

inline bool isColorWrite(const IrAnnotation* annotation) {
  return annotation->getKind() == COLOR_WRITE_ANNOTATION;
}

// What the program writes into each component of the colour output.
enum ColorComponentState : std::uint32_t {
  COLOR_COMPONENT_UNWRITTEN = 0,
  COLOR_COMPONENT_COMPUTED = 1,
  // Only the same component of the current colour is written back: the target keeps it.
  COLOR_COMPONENT_KEPT = 2,
};

// Red, green, blue and alpha states of the colour output, on its entry argument.
class ColorWriteAnnotation final : public IrAnnotation {
public:
  static bool classof(const IrAnnotation* annotation) { return isColorWrite(annotation); }
  // All four components start unwritten.
  static ColorWriteAnnotation* create(IrValue* value);

  std::uint32_t getComponent(std::uint32_t index) const;
  void setComponent(std::uint32_t index, std::uint32_t state);

  IrAnnotation* clone(IrValue* newOwner) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  explicit ColorWriteAnnotation(IrValue* owner) : IrAnnotation(COLOR_WRITE_ANNOTATION, owner) {}

  std::uint32_t states_[4] = {0, 0, 0, 0};
};

}  // namespace vorna

// The back end's attachments to IR values: their kind numbers, the block marks and the
// colour-write states, and the removal of an attachment.
#pragma once

#include <cstdint>

#include "ir/IrAnnotation.h"
#include "target/ColorWriteAnnotation.h"

namespace vorna {

class IrBasicBlock;

// The IR core knows kinds 0 to 4 only; these continue its numbering.
inline constexpr IrAnnotationKind PHASE_SPLIT_ANNOTATION = static_cast<IrAnnotationKind>(5);
inline constexpr IrAnnotationKind DIVERGENT_BRANCH_ANNOTATION = static_cast<IrAnnotationKind>(7);
inline constexpr IrAnnotationKind DIVERGENT_BLOCK_ANNOTATION = static_cast<IrAnnotationKind>(8);
inline constexpr IrAnnotationKind HARDWARE_PROGRAM_ANNOTATION = static_cast<IrAnnotationKind>(9);
static_assert(static_cast<std::uint32_t>(PHASE_SPLIT_ANNOTATION) == FIRST_BACKEND_ANNOTATION_KIND);

inline bool isPhaseSplit(const IrAnnotation* annotation) {
  return annotation->getKind() == PHASE_SPLIT_ANNOTATION;
}
inline bool isDivergentBranch(const IrAnnotation* annotation) {
  return annotation->getKind() == DIVERGENT_BRANCH_ANNOTATION;
}
inline bool isDivergentBlock(const IrAnnotation* annotation) {
  return annotation->getKind() == DIVERGENT_BLOCK_ANNOTATION;
}
inline bool isHardwareProgram(const IrAnnotation* annotation) {
  return annotation->getKind() == HARDWARE_PROGRAM_ANNOTATION;
}

// A mark without fields on a block; the kind tells what it marks. Clones go to blocks only.
template <std::uint32_t KIND>
class BlockMarkAnnotation final : public IrAnnotation {
public:
  static constexpr IrAnnotationKind ANNOTATION_KIND = static_cast<IrAnnotationKind>(KIND);
  static bool classof(const IrAnnotation* annotation) {
    return annotation->getKind() == ANNOTATION_KIND;
  }
  static BlockMarkAnnotation* create(IrBasicBlock* block);

  IrAnnotation* clone(IrValue* newOwner) const override;

private:
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  explicit BlockMarkAnnotation(IrValue* owner) : IrAnnotation(ANNOTATION_KIND, owner) {}
};

// The block at which the program splits into its execution phases.
using PhaseSplitAnnotation = BlockMarkAnnotation<5>;
// The block ends in a branch whose condition differs between threads.
using DivergentBranchAnnotation = BlockMarkAnnotation<7>;
// The block runs under a divergent branch.
using DivergentBlockAnnotation = BlockMarkAnnotation<8>;
extern template class BlockMarkAnnotation<5>;
extern template class BlockMarkAnnotation<7>;
extern template class BlockMarkAnnotation<8>;

// Takes the annotation off its owner's list and destroys it; null does nothing. An
// annotation that is not on its owner's list is an internal error.
void removeAnnotation(IrAnnotation* annotation);

}  // namespace vorna

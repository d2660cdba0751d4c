// Declaration slots: one word per value declaration that holds the IR value made for it,
// found through the link the declaration keeps to its slot.
#pragma once

#include <cstdint>

namespace vorna {

class Declaration;
class IrValue;

// One block: the element size (4), the count, then the slots. The array is handled
// through its first slot; the header precedes it.
class DeclarationSlotArray {
public:
  // All slots null; a count of 0 still allocates the header.
  static DeclarationSlotArray* create(std::uint32_t count);
  // Frees the block; null is ignored.
  static void release(DeclarationSlotArray* array);

  std::uint32_t getCount() const;
  IrValue** getSlot(std::uint32_t index);

private:
  DeclarationSlotArray() = default;
};

// The array of the translation unit's declarations: value declarations, and the member
// functions of structs and uniform blocks in their place.
DeclarationSlotArray* buildGlobalSlots(Declaration* translationUnit);
// The array of a function's own value declarations (its parameters).
DeclarationSlotArray* buildParameterSlots(Declaration* function);

}  // namespace vorna

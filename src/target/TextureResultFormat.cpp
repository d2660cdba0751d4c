// The lane shape of a texture read's result.
#include "target/TextureResultFormat.h"

#include "ir/IrType.h"
#include "ir/IrValue.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna {

// Reads the lane shape of a texture read from its IR type, which must be an array of 4 or 8
// vectors or a struct whose first member is one; other types are an internal error.
TextureResultShape getTextureResultFormat(const IrValue* textureRead) {
  checkInternal(textureRead != nullptr);
  const IrType* type = textureRead->getType();
  if (const auto* structure = dyn_cast<IrStructType>(type)) {
    checkInternal(structure->getMemberCount() > 0);
    // Later members have no effect on the shape.
    type = structure->getMemberType(0);
  }
  const auto* array = dyn_cast<IrArrayType>(type);
  checkInternal(array != nullptr &&
                (array->getElementCount() == 4 || array->getElementCount() == 8));
  const auto* element = dyn_cast<IrVectorType>(array->getElement());
  checkInternal(element != nullptr);
  return TextureResultShape{element->getScalarKind(), element->getComponentCount(),
                            array->getElementCount() == 8};
}

}  // namespace vorna

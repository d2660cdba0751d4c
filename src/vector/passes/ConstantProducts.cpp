// Regrouping of products of values fixed for the whole program.
#include "vector/passes/ConstantProducts.h"

#include "machine/BackendState.h"
#include "machine/ChainQueries.h"
#include "machine/ChannelUsage.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcode.h"
#include "machine/HwPredicates.h"
#include "machine/OperandEditing.h"
#include "machine/vector/VectorModel.h"
#include "machine/vector/VectorSources.h"
#include "vector/passes/DuplicateChannels.h"

namespace vorna {

namespace {

// The option bit that keeps products in their written order.
constexpr std::uint32_t OPTION_KEEP_PRODUCT_ORDER = 1u << 23;

}  // namespace

// Every test that can return comes before the first write, so an early return leaves both
// instructions as they were.
void regroupConstantProduct(BackendState* state, HwInstruction* product) {
  if ((state->optionBits & OPTION_KEEP_PRODUCT_ORDER) != 0) return;
  const bool fixed0 = isProgramConstantVectorSource(state, product, 0);
  const bool fixed1 = isProgramConstantVectorSource(state, product, 1);
  // With two fixed factors there is no varying one to move out, and with none there is no fixed
  // one to pair with the reader's.
  if (fixed0 == fixed1) return;
  const std::uint32_t varying = fixed0 ? 1 : 0;
  if (product->destinationCount != 1) raiseVectorInternalError(state);

  void* owner = nullptr;
  std::uint32_t kind = 0, index = 0;
  // The register will hold a different value afterwards, so a second reader would see the wrong
  // product.
  if (!getSoleUseOfDestination(state, &product->destinations[0], &owner, &kind, &index) || kind != ENTRY_SOURCE)
    return;
  HwInstruction* reader = static_cast<HwInstruction*>(owner);
  if (reader->opcode != HwOpcode::VECTOR_MULTIPLY || !samePredicates(product, reader)) return;
  if (index % VECTOR_SOURCE_ARGUMENTS != 0) raiseVectorInternalError(state);
  const std::uint32_t k = index / VECTOR_SOURCE_ARGUMENTS;
  if (k > 1) return;
  const std::uint32_t other = 1 - k;

  std::uint32_t* pr = vectorParams(state, reader);
  std::uint32_t lanes = 0, reached = 0;
  getSourceReadChannels(state, reader, k, &lanes, &reached);
  // A lane with a constant selector ignores the product; the identity swizzle set below would make
  // it read one.
  for (std::uint32_t c = 0; c < 4; ++c)
    if (((lanes >> c) & 1) != 0 && isConstantSelector(swizzleSelector(pr[VP_SWIZZLE + k], c))) return;
  // Channels that the product doesn't write hold values that the regrouped product would not
  // supply.
  if ((reached & ~product->writeMasks[0]) != 0) return;
  if (!isProgramConstantVectorSource(state, reader, other)) return;
  // |p * x| * q is not |p * q| * x: an absolute value of the product stays where it is.
  if (pr[VP_ABSOLUTE + 2 * k] != 0) return;

  // Routing both factors through the reader's swizzle lets the reader read straight: if its lane x
  // selects y, and a factor's channel y selects w, that factor's channel x now selects w. This
  // precedes the swap because the reader's other factor is already arranged by the reader's lanes.
  std::uint32_t* pp = vectorParams(state, product);
  for (std::uint32_t s = 0; s < 2; ++s)
    pp[VP_SWIZZLE + s] = (pp[VP_SWIZZLE + s] & ~0xFFFu) | composeSwizzles(pp[VP_SWIZZLE + s] & 0xFFFu, pr[VP_SWIZZLE + k] & 0xFFFu);
  pr[VP_SWIZZLE + k] = (pr[VP_SWIZZLE + k] & ~0xFFFu) | SWIZZLE_XYZW;
  // Taken after the swizzle became the identity, so the mask names the reader's lanes, which are
  // now the channels the product must write.
  const std::uint32_t read = getSourceReadMask(state, reader, index);
  product->liveMasks[0] = read;
  product->writeMasks[0] = read;
  swapVectorSources(state, product, varying, reader, other);

  HwArgument value;
  makeTemporaryArgument(state, product->destinations[0].dataFormat, &value);
  setDestination(state, product, 0, &value);
  setSourceArgument(state, reader, index, &value);

  // The composed swizzles can repeat a selector, as when the reader spread one channel over
  // several lanes, so channels of the new product may be equal.
  ChannelMap map;
  if (qualifiesForDuplicateChannelRemoval(state, product) && buildDuplicateChannelMap(state, product, &map))
    splitOffDuplicateChannels(state, product, map);
}

}  // namespace vorna

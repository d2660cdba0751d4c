// Legalisation of vector source modifiers.
#include "vector/legalise/SourceModifierLegalisation.h"

#include "machine/BlockWalkers.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/vector/VectorSources.h"
#include "vector/legalise/SourceMaterialisation.h"

namespace vorna {

namespace {


// Takes the opcode apart from the instruction, so a caller can ask about one the instruction does
// not have yet: the swizzle pass tests the narrow multiply-add this way before switching to it.
ModifierPositions positionsOf(BackendState* state, const HwInstruction* inst, std::uint32_t opcode) {
  const std::uint32_t inner =
      opcode >= HwOpcode::VECTOR_TEST && opcode <= HwOpcode::VECTOR_TEST_BYTE_MASK ? getInnerOpcode(state, inst) : 0;
  return modifierPositionsOf(opcode, inner);
}

// Absolute values are settled first, then negates from cheapest to dearest: leave them if
// encodable, swap sources, flip a select, and only then emit a move.
void legalizeInstruction(BackendState* state, HwInstruction* inst, MaterialisationContext* context) {
  // Absolute values go into a move together with the source's negate.
  for (std::uint32_t k = 0; k < getVectorSourceCount(state, inst); ++k) {
    const std::uint32_t* p = vectorParams(state, inst);
    if (p[VP_ABSOLUTE + 2 * k] == 0) continue;
    if ((positionsOf(state, inst, inst->opcode).absolute >> k) & 1) continue;
    materialiseVectorSource(state, context, inst, k, p[VP_SWIZZLE + k], SWIZZLE_XYZW, true, true);
  }

  // Negates are collected only after the loop above, since a move made there takes its source's
  // negate along.
  std::uint32_t* p = vectorParams(state, inst);
  std::uint32_t negated = 0;
  for (std::uint32_t k = 0; k < getVectorSourceCount(state, inst); ++k)
    if (p[VP_NEGATE + 2 * k] != 0) negated |= 1u << k;
  std::uint32_t allowed = positionsOf(state, inst, inst->opcode).negate;
  if ((negated & ~allowed) == 0) return;

  // Only source 1 of the first two is negated and only source 0 can encode it, so exchanging them
  // costs no move. With negated 0b110 the mask becomes 0b101; source 2 keeps its bit.
  if ((allowed & 3) == 1 && (negated & 3) == 2 && isCommutableVectorOpcode(inst)) {
    swapVectorSources(state, inst, 0, inst, 1);
    negated = (negated & ~3u) | 1u;
  }
  p = vectorParams(state, inst);
  if (inst->opcode == HwOpcode::VECTOR_SELECT && (negated & 1) && (p[VP_SELECT_MODE] == 5 || p[VP_SELECT_MODE] == 6)) {
    // Selecting on the negated condition is selecting on the condition the other way.
    p[VP_NEGATE] = 0;
    p[VP_SELECT_MODE] = p[VP_SELECT_MODE] == 5 ? 6 : 5;
    swapVectorSources(state, inst, 1, inst, 2);
    // The mask follows the exchange of sources 1 and 2, and bit 0 drops out because the
    // condition's negate is gone: 0b011 becomes 0b100.
    negated = ((negated >> 1) & 2) | ((negated << 1) & 4);
  }
  allowed = positionsOf(state, inst, inst->opcode).negate;
  for (std::uint32_t k = 0; k < getVectorSourceCount(state, inst); ++k) {
    if (!((negated >> k) & 1) || ((allowed >> k) & 1)) continue;
    p = vectorParams(state, inst);
    materialiseVectorSource(state, context, inst, k, p[VP_SWIZZLE + k], SWIZZLE_XYZW, true, true);
  }
}

void legalizeBlock(BackendState* state, HwBlock* block, void* context) {
  for (HwInstruction* inst = block->firstInstruction; inst != nullptr; inst = inst->blockNext) {
    if (!(getOpcodeDescriptor(state, inst->opcode).flags0 & OPCODE_VECTOR_SOURCE_GROUPS)) continue;
    legalizeInstruction(state, inst, static_cast<MaterialisationContext*>(context));
  }
}

}  // namespace

bool canCarrySourceModifiers(BackendState* state, const HwInstruction* inst, std::uint32_t opcode,
                             std::uint32_t k, const VectorSourceModifiers& requested) {
  const ModifierPositions positions = positionsOf(state, inst, opcode);
  // A modifier that is not requested passes at any position, so only nonzero flags are tested
  // against the masks.
  if (requested.negate != 0 && !((positions.negate >> k) & 1)) return false;
  if (requested.absolute != 0 && !((positions.absolute >> k) & 1)) return false;
  return true;
}

std::uint32_t legalizeVectorSourceModifiers(BackendState* state) {
  // One context serves every block of the walk, and the moves are finished only once all blocks
  // have been visited.
  MaterialisationContext context;
  forEachBlock(state, nullptr, &legalizeBlock, 0, &context);
  finishMaterialisingMoves(state, &context);
  return 0;
}

}  // namespace vorna

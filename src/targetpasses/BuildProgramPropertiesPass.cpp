// "build program properties": discard and depth use, the colour output, special inputs,
// the scratch area and the constant buffers that are stored to or indexed.
#include "targetpasses/BuildProgramPropertiesPass.h"

#include "ir/AggregateAddressing.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "support/Casting.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "support/StageFailureHook.h"
#include "target/DataLayout.h"
#include "targetpasses/ProgramProperties.h"
#include "targetpasses/TargetAnnotations.h"

namespace vorna {

namespace {

// Walks a module and records in ProgramProperties what the entry's arguments bind, which discards
// and memory stores occur, where the scratch temps lie and which constant buffers are stored to or
// indexed. inspectModule drives the work: the arguments of the first function come first, as they
// set colorOutput_, from which the colour width follows; then come the instructions of each
// function, the temps and the buffers. Discards ask dominatesExit, which caches its answers by
// block id for one function at a time.
constexpr std::uint32_t SCRATCH_ADDRESS_SPACE = 3;
constexpr std::uint32_t WRITABLE_MEMORY_ADDRESS_SPACE = 4;

// The default buffer and the literal buffer are never stored to or indexed by the program.
bool isProgramBuffer(const IrConstantBuffer* buffer) {
  return buffer->getIndex() != IrConstantBuffer::DEFAULT_INDEX &&
         buffer->getIndex() != IrConstantBuffer::LITERAL_INDEX;
}

}  // namespace

BuildProgramPropertiesPass::BuildProgramPropertiesPass(ProgramProperties* properties)
    : ReadOnlyModulePass(PASS_NAME), properties_(properties) {
  // The pass keeps this pointer and writes its results through it, so the record must outlive the
  // pass's run.
  checkInternal(properties != nullptr);
}

PassRef createBuildProgramPropertiesPass(ProgramProperties* properties) {
  return PassRef(makeObject<BuildProgramPropertiesPass>(properties));
}

bool BuildProgramPropertiesPass::inspectModule(IrModule& module) {
  checkStageFailureHook(CompileStage::BUILD_PROGRAM_PROPERTIES);
  // Nothing below writes the mask when there is no live colour output, so it has to start at 0.
  properties_->colorWriteMask = 0;
  // A binding left from an earlier run would otherwise be read below as this module's colour
  // output.
  colorOutput_ = nullptr;
  IrFunction* entry = module.getFirstFunction();
  checkInternal(entry != nullptr);
  for (IrArgument* argument = entry->getFirstArgument(); argument != nullptr;
       argument = argument->getNext())
    inspectArgument(argument);

  DataLayout layout;
  if (colorOutput_ != nullptr) {
    const auto* vector = dyn_cast<IrVectorType>(colorOutput_->getLeafType());
    // The colour output must have a vector type; a scalar one is an internal error.
    checkInternal(vector != nullptr);
    std::uint32_t size = layout.getVectorSize(vector->getScalarKind(), vector->getComponentCount());
    checkInternal(size < 9);
    // A size of 4 gives false and a size of 8 gives true; 9 and above have already failed the
    // check.
    properties_->wideColorOutput = size >= 5;
  }

  for (IrFunction* function = module.getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    // The cached answers belong to the previous function's blocks. This makes the next
    // dominatesExit call drop them, so a function without a plain kill does no work for it.
    dominatorsReady_ = 0;
    for (IrBasicBlock* block = function->getFirstBlock(); block != nullptr;
         block = block->getNext()) {
      for (IrInstruction* instruction : *block) inspectInstruction(instruction);
    }
  }

  std::uint32_t offset = 0;
  for (IrTemp* temp = module.getFirstTemp(); temp != nullptr; temp = temp->getNext()) {
    const auto* pointer = dyn_cast<IrPointerType>(temp->getType());
    checkInternal(pointer != nullptr);
    // Temps in other address spaces take no room in the scratch area and get no offset.
    if (pointer->getAddressSpace() != SCRATCH_ADDRESS_SPACE) continue;
    // Laid out as the node graph's variable table lays them, each at its alignment.
    const std::uint32_t alignment = layout.getTypeAlignment(pointer->getPointee());
    // Rounds up to the next multiple of the alignment, which must be a power of two for the mask
    // to work: offset 5 with alignment 4 gives (5 + 3) & ~3 = 8.
    offset = (offset + alignment - 1) & ~(alignment - 1);
    properties_->setTempOffset(temp, offset);
    offset += layout.getTypeSize(pointer->getPointee(), nullptr, nullptr);
  }
  // The end of the last scratch temp, not rounded up, or 0 when there is none.
  properties_->scratchSize = offset;

  computeBufferMasks(module);
  return true;
}

void BuildProgramPropertiesPass::inspectArgument(IrArgument* argument) {
  auto* list = dyn_cast<BindingListAnnotation>(
      argument->findAnnotation(IrAnnotationKind::BINDING_LIST));
  // A missing binding list is an internal error, whereas dead records within a list are just
  // skipped.
  checkInternal(list != nullptr);
  ProgramProperties& properties = *properties_;
  for (AnnotationRecord* entry = list->getFirstRecord(); entry != nullptr;
       entry = entry->getNext()) {
    const auto* record = cast<ProgramBinding>(entry);
    if (record->isDead()) continue;
    if (const auto* output = dyn_cast<FragmentOutputBinding>(record)) {
      if (output->getSemantic() == FragmentOutputSemantic::DEPTH) properties.writesDepth = true;
      if (output->getSemantic() != FragmentOutputSemantic::COLOR) continue;
      checkInternal(output->getIndex() == 0);
      colorOutput_ = output;
      // All four components count as written unless the annotation below says otherwise.
      properties.colorWriteMask = 15;
      const auto* states =
          dyn_cast<ColorWriteAnnotation>(argument->findAnnotation(COLOR_WRITE_ANNOTATION));
      if (states == nullptr) continue;
      // Bit i is set when component i is written. If only component 3 is kept, the mask is 1 + 2 +
      // 4 = 7, which differs from 15, so the current colour is needed as well.
      std::uint32_t mask = 0;
      for (std::uint32_t i = 0; i < 4; ++i)
        if (states->getComponent(i) != COLOR_COMPONENT_KEPT) mask |= 1u << i;
      properties.colorWriteMask = mask;
      // A component the program keeps is read back from the current colour.
      if (mask != 15) properties.readsCurrentColor = true;
    } else if (const auto* varying = dyn_cast<VaryingBinding>(record)) {
      if (varying->getSemantic() == VaryingSemantic::SPRITECOORD) properties.readsSpriteCoord = true;
      if (varying->getSemantic() == VaryingSemantic::FRAGCOLOR) properties.readsCurrentColor = true;
    } else if (const auto* attribute = dyn_cast<AttributeBinding>(record)) {
      if (attribute->getSemantic() == AttributeSemantic::INDEX) properties.readsVertexIndex = true;
      if (attribute->getSemantic() == AttributeSemantic::INSTANCE)
        properties.readsInstanceIndex = true;
    }
  }
}

void BuildProgramPropertiesPass::inspectInstruction(IrInstruction* instruction) {
  if (instruction->isKillInstruction() || instruction->isKillcInstruction()) {
    IrBasicBlock* block = instruction->getBlock();
    // A killc depends on its own condition wherever it stands. A plain kill counts as
    // unconditional only when its block dominates the exit, and the search for that is skipped for
    // a killc.
    bool conditional = instruction->isKillcInstruction() || !dominatesExit(block);
    properties_->hasConditionalDiscard = conditional;
    properties_->hasDiscard = true;
    return;
  }
  if (instruction->isStInstruction()) {
    checkInternal(instruction->getOperandCount() > 1 && instruction->getOperand(1) != nullptr);
    // Operand 1 is the pointer stored through, and its address space tells whether the store
    // reaches writable memory.
    const auto* pointer = dyn_cast<IrPointerType>(instruction->getOperand(1)->getType());
    checkInternal(pointer != nullptr);
    if (pointer->getAddressSpace() == WRITABLE_MEMORY_ADDRESS_SPACE)
      properties_->storesToMemory = true;
  }
}

// Searches from the entry for a way to the exit that avoids the block. If the entry branches to A
// and B and both lead to the exit, the answer for A is false, as the path through B avoids it; in
// a straight line from entry through A to exit it is true.
bool BuildProgramPropertiesPass::dominatesExit(IrBasicBlock* block) {
  IrFunction* function = block->getFunction();
  if (dominatorsReady_ == 0) {
    exitDominators_.clear();
    dominatorsReady_ = 1;
  }
  auto cached = exitDominators_.find(block->getId());
  // Several kills in one block share a single search.
  if (cached != exitDominators_.end()) return cached->second;

  // The block dominates the exit when the exit cannot be reached from the entry without
  // passing through it. An exit that no path reaches is dominated by every block.
  IrBasicBlock* entry = function->getEntryBlock();
  IrBasicBlock* exit = function->getExitBlock();
  bool dominates = true;
  // Each path from entry to exit contains both of these blocks, so they keep true without a
  // search.
  if (block != entry && block != exit) {
    Set<std::uint32_t> seen;
    Vector<IrBasicBlock*> work;
    work.push_back(entry);
    seen.insert(entry->getId());
    while (!work.empty() && dominates) {
      IrBasicBlock* current = work.back();
      work.pop_back();
      for (std::uint32_t i = 0; i < current->getSuccessorCount(); ++i) {
        IrBasicBlock* successor = current->getSuccessor(i);
        // Skipping the block itself is what keeps the search on paths that avoid it; without this
        // the exit would be found through it.
        if (successor == nullptr || successor == block) continue;
        if (successor == exit) {
          // One way round settles the answer; the break leaves the successors and the loop
          // condition then ends the search.
          dominates = false;
          break;
        }
        // insert reports whether the id was new, so a block is queued once at most and the search
        // ends even when the graph has loops.
        if (seen.insert(successor->getId()).second) work.push_back(successor);
      }
    }
  }
  exitDominators_.emplace(block->getId(), dominates);
  return dominates;
}

void BuildProgramPropertiesPass::computeBufferMasks(IrModule& module) {
  std::uint32_t indexedMask = 0;
  std::uint32_t storedMask = 0;
  for (IrConstantBuffer* buffer = module.getFirstConstantBuffer(); buffer != nullptr;
       buffer = buffer->getNext()) {
    if (!isProgramBuffer(buffer)) continue;
    std::uint32_t bufferIndex = static_cast<std::uint32_t>(buffer->getIndex()) & 0xFF;
    // The masks have 32 bits, and shifting by 32 or more would be undefined, so buffers with such
    // an index appear in neither mask.
    if (bufferIndex >= 32) continue;
    std::uint32_t bit = 1u << bufferIndex;
    for (IrGlobalConstant* member = buffer->getFirstMember(); member != nullptr;
         member = member->getNext()) {
      IrValueList users;
      collectPointerUsers(member, users, false);
      for (IrValue* user : users) {
        // Only instructions that access memory can set a bit; other users of the pointer are
        // passed over.
        if (!user->isMemoryInstruction()) continue;
        auto* access = cast<IrInstruction>(user);
        // A store sets the stored bit, and the indexed bit too when its address indices are not
        // constant; an access that is not a store can set only the indexed one. For buffer 3 the
        // bit is 1 << 3 = 8.
        if (access->isStInstruction()) storedMask |= bit;
        if (!hasConstantAddressIndices(access)) indexedMask |= bit;
      }
    }
  }
  properties_->setIndexedBufferMask(indexedMask);
  properties_->setStoredBufferMask(storedMask);
}

}  // namespace vorna

// Allocator nodes: their numbering, their set-up values, and the lookups between operands,
// nodes and the registers the colours stand for.
#include "regalloc/AllocatorState.h"

#include "machine/BackendError.h"
#include "machine/BackendState.h"
#include "machine/HwArgument.h"
#include "machine/IndexableArray.h"
#include "regalloc/RegisterGroup.h"

namespace vorna {

namespace {

const IndexableArray* arrayOf(const AllocatorState* allocator, std::uint32_t index) {
  BackendState* state = allocator->state;
  if (index >= state->indexableArrayCount || state->indexableArrays == nullptr ||
      state->indexableArrays[index] == nullptr)
    raiseBackendErrorInCore(state);
  return state->indexableArrays[index];
}

std::uint32_t registerNode(const AllocatorState* allocator, std::uint32_t type, std::uint32_t number) {
  std::uint32_t node = 0;
  switch (type) {
    case REG_TEMPORARY: node = number + allocator->firstTempNode; break;
    case 1: node = number + allocator->firstType1Node; break;
    case 2: node = number; break;
    case 7: node = number + allocator->firstType7Node; break;
    default: raiseBackendErrorInCore(allocator->state);
  }
  if (node >= allocator->nodeCount) raiseBackendErrorInCore(allocator->state);
  return node;
}

void raiseToAtLeast(std::uint32_t* mark, std::uint32_t value) {
  if (*mark < value) *mark = value;
}

}  // namespace

void initialiseAllocatorNode(AllocatorNode* node) {
  *node = AllocatorNode{};
  node->spillSlot = -1;
  node->assignmentCount = 1;
  node->assignments = &node->inlineAssignment;
  node->inlineAssignment = RegisterAssignment{BANK_UNASSIGNED, UNSET_REGISTER};
  node->hint = RegisterAssignment{BANK_UNASSIGNED, UNSET_REGISTER};
  node->bankMask = 15;
}

void setAllocatorNodeNumbering(AllocatorState* allocator, std::uint32_t type2Count, std::uint32_t type1Count,
                               std::uint32_t type7Count, std::uint32_t tempCount, std::uint32_t temporaryCount) {
  allocator->type2Count = type2Count;
  allocator->type1Count = type1Count;
  allocator->type7Count = type7Count;
  allocator->tempCount = tempCount;
  allocator->firstType1Node = type2Count;
  allocator->firstType7Node = type2Count + type1Count;
  allocator->firstTempNode = allocator->firstType7Node + type7Count;
  allocator->nodeCount = allocator->firstTempNode + temporaryCount;
  allocator->colourCount = allocator->firstTempNode + tempCount;
  std::uint32_t most = type2Count > type1Count ? type2Count : type1Count;
  allocator->maxBankCount = most > tempCount ? most : tempCount;
}

void nodeToRegister(const AllocatorState* allocator, std::uint32_t node, std::uint32_t* typeOut,
                    std::uint32_t* numberOut) {
  if (node >= allocator->nodeCount) raiseBackendErrorInCore(allocator->state);
  std::uint32_t type = 2;
  std::uint32_t number = node;
  if (node >= allocator->firstTempNode) {
    type = REG_TEMPORARY;
    number = node - allocator->firstTempNode;
  } else if (node >= allocator->firstType7Node) {
    type = 7;
    number = node - allocator->firstType7Node;
  } else if (node >= allocator->firstType1Node) {
    type = 1;
    number = node - allocator->firstType1Node;
  }
  *typeOut = type;
  if (numberOut != nullptr) *numberOut = number;
}

std::uint32_t argumentToNode(const AllocatorState* allocator, const HwArgument* argument) {
  if (argument->registerType == REG_ARRAY_ELEMENT) {
    const IndexableArray* array = arrayOf(allocator, argument->registerNumber);
    return registerNode(allocator, REG_TEMPORARY, array->firstTemporary + argument->elementOffset);
  }
  return registerNode(allocator, argument->registerType, argument->registerNumber);
}

void getArrayNodeRange(const AllocatorState* allocator, const HwArgument* argument, std::uint32_t* firstOut,
                       std::uint32_t* endOut) {
  if (argument->registerType != REG_ARRAY_ELEMENT || !argument->isIndexed())
    raiseBackendErrorInCore(allocator->state);
  const IndexableArray* array = arrayOf(allocator, argument->registerNumber);
  *firstOut = allocator->firstTempNode + array->firstTemporary;
  *endOut = *firstOut + array->elementCount;
}

bool isAllocatableOperand(const AllocatorState* allocator, const HwArgument* argument) {
  BackendState* state = allocator->state;
  switch (argument->registerType) {
    case REG_TEMPORARY:
    case REG_ARRAY_ELEMENT: {
      if (allocator->mode == 1) return true;
      const RegisterGroup* node =
          argument->registerType == REG_TEMPORARY
              ? findRegisterGroupNode(state, argument->registerNumber)
              : findRegisterGroupNode(state, arrayOf(allocator, argument->registerNumber)->firstTemporary);
      // Temporaries placed in secondary registers are not the allocator's to colour.
      return !isGroupNodeInType3Or29Array(node);
    }
    case 2: return argument->registerNumber < allocator->type2Count;
    case 1: return argument->registerNumber < allocator->type1Count;
    default: return false;
  }
}

void resolveAssignedRegister(AllocatorState* allocator, std::uint32_t* type, std::uint32_t* number, bool track) {
  const std::uint32_t index = registerNode(allocator, *type, *number);
  const AllocatorNode& node = allocator->nodes[index];
  if (node.assignmentCount == 0 || node.assignments == nullptr) raiseBackendErrorInCore(allocator->state);
  const RegisterAssignment colour = node.assignments[0];
  switch (colour.kind) {
    case BANK_TYPE2: *type = 2; break;
    case BANK_TYPE1: *type = 1; break;
    case BANK_TYPE7: *type = 7; break;
    case BANK_TEMP: *type = REG_TEMPORARY; break;
    case BANK_NONE:
      *type = REG_NO_CHANNELS;
      *number = 0;
      return;
    default: raiseBackendErrorInCore(allocator->state);
  }
  *number = colour.number;
  if (!track) return;
  if (*type == REG_TEMPORARY)
    raiseToAtLeast((node.flags & NODE_REDUCED_TEMPS) ? &allocator->reducedTempHighWater : &allocator->tempHighWater,
                   *number + 1);
  else if (*type == 2)
    raiseToAtLeast(&allocator->type2HighWater, *number + 1);
}

RegisterGroup* findNodeRegisterGroup(const AllocatorState* allocator, std::uint32_t node) {
  if (node < allocator->firstTempNode || node >= allocator->nodeCount) raiseBackendErrorInCore(allocator->state);
  return findRegisterGroupNode(allocator->state, node - allocator->firstTempNode);
}

RegisterGroup* getNodeRegisterGroup(const AllocatorState* allocator, std::uint32_t node) {
  if (node < allocator->firstTempNode || node >= allocator->nodeCount) raiseBackendErrorInCore(allocator->state);
  return findOrCreateRegisterGroupNode(allocator->state, node - allocator->firstTempNode);
}

}  // namespace vorna

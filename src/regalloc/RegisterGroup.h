// Register groups: the links that tie a temporary to the temporaries that must take the
// hardware registers just below and above it, their alignments, and the state's map of
// them, from the building of groups until they are destroyed after allocation.
#pragma once

#include <cstdint>

#include "codegen/RegisterArray.h"

namespace vorna {

struct GroupCopy;
struct HwInstruction;
struct SparseArray;

enum GroupAlignment : std::uint32_t {
  GROUP_ALIGN_NONE = 0,
  GROUP_ALIGN_EVEN = 1,
  GROUP_ALIGN_ODD = 2,
};

// The alignment of the neighbouring register: none stays none, even and odd exchange;
// index 3 is invalid.
extern const std::uint32_t GROUP_ALIGNMENT_FLIP[4];

inline constexpr std::uint32_t MAX_GROUP_ARGUMENTS = 64;

struct RegisterGroup {
  RegisterGroup* previous;  // takes the register one below; null for the head of a run
  RegisterGroup* next;      // takes the register one above
  std::uint32_t alignment;
  std::uint32_t alignmentFixed;  // the alignment came from a hard requirement
  RegisterArray* array;          // the array this temporary is an element register of
  std::int32_t arrayIndex;       // -1 while there is none
  std::uint32_t registerNumber;
  std::uint32_t linkSoft;      // the link to next is a hint that a firm request may replace
  std::uint32_t linkRequired;  // the link to next was required
  RegisterGroup* headPrevious;  // the map's list of run heads, while previous is null
  RegisterGroup* headNext;
  GroupCopy* copy;
  std::uint32_t arrayCopy;  // the allocator copied the array element into this temporary
  std::uint32_t alignmentFromHint;  // the alignment came only through a soft link of the repeat-run hints
};

struct RegisterGroupMap {
  SparseArray* nodes;  // register number -> RegisterGroup*
  RegisterGroup* firstHead;
  RegisterGroup* lastHead;
};

// Creation, lookup and destruction of the map and its records.
RegisterGroupMap* createRegisterGroupMap(BackendState* state);
void destroyRegisterGroups(BackendState* state);
RegisterGroup* createRegisterGroupNode(BackendState* state, std::uint32_t registerNumber);
RegisterGroup* findRegisterGroupNode(BackendState* state, std::uint32_t registerNumber);
RegisterGroup* findOrCreateRegisterGroupNode(BackendState* state, std::uint32_t registerNumber);

// Queries; a null record answers as one without links or alignment.
std::uint32_t getGroupNodeAlignment(const RegisterGroup* node);
bool alignmentsAgree(std::uint32_t a, std::uint32_t b);
bool nodeAlignmentsAgree(const RegisterGroup* a, const RegisterGroup* b);
std::uint32_t countGroupPredecessors(const RegisterGroup* node);
std::uint32_t countGroupSuccessors(const RegisterGroup* node);
bool isGroupNodeInArray(const RegisterGroup* node);
bool isGroupNodeLinked(const RegisterGroup* node);
RegisterGroup* getGroupNeighbour(const RegisterGroup* node, bool towardPrevious);
bool isGroupNodeInType3Or29Array(const RegisterGroup* node);
using GroupHeadCallback = void (*)(BackendState* state, RegisterGroup* head, void* context);
void forEachGroupHead(BackendState* state, GroupHeadCallback callback, void* context);

// The register type an operand stands for once groups are known.
std::uint32_t getEffectiveRegisterType(BackendState* state, const HwInstruction* inst, std::uint32_t registerType,
                                       std::uint32_t registerNumber);
// The alignment a single operand imposes.
std::uint32_t getArgumentAlignment(BackendState* state, const HwArgument* argument);

// Alignment.
void setAlignmentFromArrayPlacement(BackendState* state, RegisterGroup* node, bool overwrite);
bool areArrayElementsAdjacent(const RegisterGroup* a, const RegisterGroup* b);
void setGroupAlignment(BackendState* state, RegisterGroup* node, std::uint32_t alignment, bool required);
void propagateGroupAlignment(BackendState* state, RegisterGroup* node, bool towardPrevious, bool required);

// Linking and cutting. Null records are found or created for their numbers once the
// request is accepted; refusals change nothing and answer false.
bool linkGroupNodes(BackendState* state, std::uint32_t registerA, RegisterGroup* nodeA, std::uint32_t registerB,
                    RegisterGroup* nodeB, bool required, bool soft);
bool tryLinkGroupNodes(BackendState* state, std::uint32_t registerA, RegisterGroup* nodeA, std::uint32_t registerB,
                       RegisterGroup* nodeB, bool required, bool soft);
void linkRegisterRun(BackendState* state, const std::uint32_t* registerNumbers, std::uint32_t count,
                     std::uint32_t alignment);
void groupArgumentRegisters(BackendState* state, const HwArgument* arguments, std::uint32_t count,
                            std::uint32_t alignment);
void appendGroupRun(BackendState* state, RegisterGroup* nodeA, RegisterGroup* nodeB, bool soft);
void cutGroupAfter(BackendState* state, RegisterGroup* node);
void detachGroupNode(BackendState* state, RegisterGroup* node);

// Feasibility tests; nothing is changed.
bool canFormGroupRun(RegisterGroup* const* nodes, std::uint32_t count, std::uint32_t alignment);
bool canArgumentsFormGroup(BackendState* state, std::uint32_t count, const HwArgument* arguments,
                           std::uint32_t alignment, bool allowOtherTypes, RegisterGroup** firstOut,
                           RegisterGroup** lastOut);
// canArgumentsFormGroup, and the run that linking would make stays below the program's
// register limit (the secondary window inside the secondary update program on cores that
// colour it there, the temporary-register count otherwise); array runs need no limit.
bool canArgumentsFormGroupWithinLimit(BackendState* state, const HwInstruction* inst, std::uint32_t count,
                                      const HwArgument* arguments, std::uint32_t alignment, bool allowOtherTypes);
bool areArgumentsConsecutive(BackendState* state, const HwArgument* arguments, std::uint32_t count,
                             std::uint32_t alignment);
bool canArgumentListFormGroup(BackendState* state, const HwArgument* const* arguments, std::uint32_t count,
                              std::uint32_t alignment);
// Whether the operands already stand in consecutive registers (consecutiveOut) and, if
// so, whether source sourceIndex can read them as they are (encodableOut).
void checkGroupSourceOperand(BackendState* state, const HwInstruction* inst, std::uint32_t sourceIndex,
                             const HwArgument* arguments, std::uint32_t count, std::uint32_t alignment,
                             bool* consecutiveOut, bool* encodableOut);
// Whether the instruction lies in the secondary update program.
bool isInSecondaryUpdateProgram(const BackendState* state, const HwInstruction* inst);

}  // namespace vorna

// Swizzle support by opcode: the class table, the entry lists and the checks that every
// rewrite of a vector instruction's swizzles goes through.
#include "machine/vector/SwizzleSupport.h"

#include "machine/HwInstruction.h"
#include "machine/vector/SwizzleSetText.h"

namespace vorna {

namespace {

// Decides whether a source of a vector opcode can encode a swizzle, and in which form. The text
// sets become constant arrays at compile time, lists point into them, and sourceRule picks a class
// or list by opcode and source. One layer tests a single source against its rule; the layer above
// covers a whole instruction and adds the cases where two sources constrain each other. A swizzle
// that passes may come back changed, so callers must store the returned form.
#define SWIZZLE_SET(name, text) constexpr SwizzleSet SET_##name = parseSwizzleSet(text);
#include "machine/vector/SwizzleSets.def"

// Keeps a pointer into the set, so the set must have static storage.
constexpr SwizzleGroup group(const SwizzleSet& set) { return {set.count, set.entries.data()}; }

constexpr SwizzleGroup GROUPS_M[] = {group(SET_M)};
constexpr SwizzleGroup GROUPS_L[] = {group(SET_L)};
constexpr SwizzleGroup GROUPS_I[] = {group(SET_I)};
constexpr SwizzleGroup GROUPS_J[] = {group(SET_J)};
constexpr SwizzleGroup GROUPS_K[] = {group(SET_K)};
constexpr SwizzleGroup GROUPS_A[] = {group(SET_A)};
// Set A is searched before set B: a swizzle that matches entries of both under its mask gets the
// one from A, so swapping the groups could change what is encoded.
constexpr SwizzleGroup GROUPS_AB[] = {group(SET_A), group(SET_B)};
constexpr SwizzleGroup GROUPS_C[] = {group(SET_C)};
constexpr SwizzleGroup GROUPS_CD[] = {group(SET_C), group(SET_D)};
constexpr SwizzleGroup GROUPS_E[] = {group(SET_E)};
constexpr SwizzleGroup GROUPS_EF[] = {group(SET_E), group(SET_F)};
constexpr SwizzleGroup GROUPS_G[] = {group(SET_G)};
constexpr SwizzleGroup GROUPS_GH[] = {group(SET_G), group(SET_H)};

template <std::size_t N>
constexpr SwizzleList list(const SwizzleGroup (&groups)[N]) {
  return {static_cast<std::uint32_t>(N), groups};
}

constexpr SwizzleList LIST_IDENTITY = list(GROUPS_M);
constexpr SwizzleList LIST_SPLAT_OR_IDENTITY = list(GROUPS_L);
constexpr SwizzleList LIST_I = list(GROUPS_I);
constexpr SwizzleList LIST_J = list(GROUPS_J);
constexpr SwizzleList LIST_K = list(GROUPS_K);
constexpr SwizzleList LIST_A = list(GROUPS_A);
constexpr SwizzleList LIST_AB = list(GROUPS_AB);
constexpr SwizzleList LIST_C = list(GROUPS_C);
constexpr SwizzleList LIST_CD = list(GROUPS_CD);
constexpr SwizzleList LIST_E = list(GROUPS_E);
constexpr SwizzleList LIST_EF = list(GROUPS_EF);
constexpr SwizzleList LIST_G = list(GROUPS_G);
constexpr SwizzleList LIST_GH = list(GROUPS_GH);

bool in(std::uint32_t op, std::uint32_t low, std::uint32_t high) { return op >= low && op <= high; }

// One source's rule: a class, with its list when listed; `error` marks a source the
// opcode does not have.
struct SourceRule {
  SwizzleClass swizzleClass;
  const SwizzleList* list;
  bool error;
};

constexpr SourceRule NO_CONSTANTS{SWIZZLE_CLASS_NO_CONSTANTS, nullptr, false};
constexpr SourceRule ANY{SWIZZLE_CLASS_ANY, nullptr, false};
// LISTED is only a placeholder here, with no list behind it, so `error` has to be tested before
// the class or the list is used.
constexpr SourceRule NONE{SWIZZLE_CLASS_LISTED, nullptr, true};
constexpr SourceRule listed(const SwizzleList& l) { return {SWIZZLE_CLASS_LISTED, &l, false}; }

// The opcode need not be the instruction's own, so a rewrite can ask about an opcode before
// switching to it. Rules returned without pick hold for each k from 0 to 3, so a rule without
// `error` does not prove that the instruction has that source.
SourceRule sourceRule(BackendState* state, const HwInstruction* inst, std::uint32_t op, std::uint32_t k) {
  if (k > 3) return NONE;
  auto pick = [k](SourceRule s0, SourceRule s1, SourceRule s2, SourceRule s3) {
    const SourceRule rules[4] = {s0, s1, s2, s3};
    return rules[k];
  };
  if (op == HwOpcode::VECTOR_PICK || op == HwOpcode::VECTOR_MOVE || op == HwOpcode::OPCODE_175_UNNAMED ||
      in(op, HwOpcode::VECTOR_RECIPROCAL_SQUARE_ROOT, HwOpcode::VECTOR_EXP2) ||
      in(op, HwOpcode::SWIZZLED_MOVE, HwOpcode::OPCODE_189_UNNAMED) || op == HwOpcode::OPCODE_191_UNNAMED ||
      in(op, HwOpcode::OPCODE_194_UNNAMED, HwOpcode::OPCODE_201_UNNAMED) ||
      in(op, HwOpcode::OPCODE_203_UNNAMED, HwOpcode::OPCODE_205_UNNAMED) ||
      in(op, HwOpcode::OPCODE_218_UNNAMED, HwOpcode::OPCODE_221_UNNAMED))
    return NO_CONSTANTS;
  if (op == HwOpcode::VECTOR_MULTIPLY_ADD) return pick(listed(LIST_I), listed(LIST_K), listed(LIST_J), NONE);
  if (op == HwOpcode::VECTOR_MULTIPLY_ADD_NARROW) return listed(LIST_AB);
  if (op == HwOpcode::VECTOR_MULTIPLY || op == HwOpcode::VECTOR_ADD || op == HwOpcode::VECTOR_FRACTION ||
      in(op, HwOpcode::OPCODE_161_UNNAMED, HwOpcode::VECTOR_DOT_PRODUCT) || op == HwOpcode::VECTOR_DOT_PRODUCT_NARROW ||
      op == HwOpcode::VECTOR_CLIP_DOT_PRODUCT)
    return pick(ANY, listed(LIST_A), NONE, NONE);
  if (op == HwOpcode::VECTOR_MULTIPLY_NARROW || op == HwOpcode::VECTOR_ADD_NARROW) return listed(LIST_EF);
  if (op == HwOpcode::OPCODE_158_UNNAMED || op == HwOpcode::OPCODE_202_UNNAMED) return listed(LIST_IDENTITY);
  if (op == HwOpcode::VECTOR_GRADIENT_X || op == HwOpcode::VECTOR_GRADIENT_Y || op == HwOpcode::OPCODE_172_UNNAMED)
    return listed(LIST_A);
  if (op == HwOpcode::VECTOR_DOT_PRODUCT_2) return pick(ANY, listed(LIST_IDENTITY), NONE, NONE);
  if (op == HwOpcode::VECTOR_DOT_PRODUCT_3)
    return pick(ANY, listed(LIST_IDENTITY), listed(LIST_IDENTITY), listed(LIST_IDENTITY));
  if (op == HwOpcode::VECTOR_DOT_PRODUCT_3_NARROW) return pick(ANY, listed(LIST_E), NONE, NONE);
  if (op == HwOpcode::VECTOR_SELECT || op == HwOpcode::OPCODE_174_UNNAMED)
    return pick(listed(LIST_IDENTITY), listed(LIST_A), listed(LIST_A), listed(LIST_A));
  if (in(op, HwOpcode::VECTOR_TEST, HwOpcode::VECTOR_TEST_BYTE_MASK))
    return pick(listed(LIST_IDENTITY), listed(LIST_SPLAT_OR_IDENTITY), listed(LIST_SPLAT_OR_IDENTITY),
                listed(LIST_SPLAT_OR_IDENTITY));
  if (op == HwOpcode::VECTOR_TWO_DESTINATION_GROUPS) {
    const std::uint32_t* p = vectorParams(state, inst);
    const bool firstTable = p[VP_TABLE_CHOICE_1] == 0;
    const SourceRule oneGroup = listed(firstTable ? LIST_C : LIST_G);
    const SourceRule twoGroups = listed(firstTable ? LIST_CD : LIST_GH);
    // With choice word 1 nonzero and choice word 2 zero, sources 0 to 3 get GH, G, GH and the
    // identity list; a nonzero choice word 2 narrows source 0 to G. Accepted swizzles must be
    // checked again when either word changes.
    return pick(p[VP_TABLE_CHOICE_2] == 0 ? twoGroups : oneGroup, oneGroup, twoGroups, listed(LIST_IDENTITY));
  }
  return NONE;
}

}  // namespace

SwizzleClass getSourceSwizzleClass(BackendState* state, const HwInstruction* inst, std::uint32_t opcode,
                                   std::uint32_t k, const SwizzleList** listOut) {
  const SourceRule rule = sourceRule(state, inst, opcode, k);
  if (rule.error) raiseVectorInternalError(state);
  if (listOut) *listOut = rule.list;
  return rule.swizzleClass;
}

const SwizzleList* findSourceSwizzleList(BackendState* state, const HwInstruction* inst, std::uint32_t opcode,
                                         std::uint32_t k) {
  const SourceRule rule = sourceRule(state, inst, opcode, k);
  return rule.error || rule.swizzleClass != SWIZZLE_CLASS_LISTED ? nullptr : rule.list;
}

// With an empty mask a listed source accepts any swizzle and yields the first entry of its list,
// and a source without constants yields 0. On failure nothing is written to out.
bool findSupportedSwizzle(BackendState* state, const HwInstruction* inst, std::uint32_t opcode, std::uint32_t k,
                          Swizzle swizzle, ChannelMask mask, Swizzle* out) {
  const SwizzleList* list = nullptr;
  switch (getSourceSwizzleClass(state, inst, opcode, k, &list)) {
    case SWIZZLE_CLASS_NO_CONSTANTS: return maskSwizzleWithoutConstants(swizzle, mask, out);
    case SWIZZLE_CLASS_ANY:
      if (out) *out = swizzle;
      return true;
    case SWIZZLE_CLASS_LISTED: break;
  }
  Swizzle selectorMask = 0;
  // Each masked channel contributes its 3-bit field: mask 5 (x and z) gives 7 | 7 << 6 = 0x1C7.
  for (std::uint32_t c = 0; c < 4; ++c)
    if ((mask >> c) & 1) selectorMask |= 7u << (3 * c);
  for (std::uint32_t g = 0; g < list->groupCount; ++g) {
    const SwizzleGroup& group = list->groups[g];
    for (std::uint32_t e = 0; e < group.count; ++e) {
      if ((group.entries[e] & selectorMask) != (swizzle & selectorMask)) continue;
      // The whole entry is stored, channels outside the mask included, because the source encodes
      // complete entries. With mask 1, xyzw matches an entry xxxx and becomes xxxx.
      if (out) *out = group.entries[e];
      return true;
    }
  }
  return false;
}

// A false result can leave the array partly rewritten, since sources before the refused one
// already hold their encodable forms. A caller that must keep its swizzles on failure should pass
// a copy, as checkSourceSwizzleForOpcode does.
bool checkSwizzlesSupported(BackendState* state, std::uint32_t opcode, const HwInstruction* inst,
                            const ChannelMask* masks, Swizzle* swizzles) {
  const std::uint32_t count = getVectorSourceCount(state, inst);
  ChannelMask read[4] = {0, 0, 0, 0};
  for (std::uint32_t k = 0; k < count; ++k) {
    if (masks) read[k] = masks[k];
    else getSourceReadChannels(state, inst, k, &read[k], nullptr);
  }
  if (opcode == HwOpcode::VECTOR_SELECT || opcode == HwOpcode::OPCODE_174_UNNAMED) {
    if (count < 3 || read[1] != read[2]) raiseVectorInternalError(state);
    // Two sources that agree here search the same list with the same mask and stop at the same
    // entry, so the loop at the end keeps them equal on the channels read.
    if (!swizzlesEqualUnderMask(swizzles[1], swizzles[2], read[1])) return false;
  } else if (opcode == HwOpcode::VECTOR_TEST && isReplicatedScalarForm(state, opcode, inst)) {
    if (count < 2 || read[0] != 1 || read[1] != 1) raiseVectorInternalError(state);
    // Only the first selector counts, as both masks are 1. If the first source selects y, it
    // becomes replicateSwizzle(1); the second may then select y too, or x, which becomes
    // replicateSwizzle(0), while z, w or a constant is refused. The lists are not consulted on
    // this path.
    const SwizzleSelector c = swizzleSelector(swizzles[0], 0);
    if (isConstantSelector(c)) return false;
    swizzles[0] = replicateSwizzle(c);
    const SwizzleSelector second = swizzleSelector(swizzles[1], 0);
    if (second == c) swizzles[1] = replicateSwizzle(c);
    else if (second == 0) swizzles[1] = replicateSwizzle(0);
    else return false;
    return true;
  }
  for (std::uint32_t k = 0; k < count; ++k)
    if (!findSupportedSwizzle(state, inst, opcode, k, swizzles[k], read[k], &swizzles[k])) return false;
  return true;
}

bool checkSourceSwizzleForOpcode(BackendState* state, const HwInstruction* inst, std::uint32_t opcode,
                                 std::uint32_t k, Swizzle swizzle, Swizzle* out) {
  if (k > 3) raiseVectorInternalError(state);
  const std::uint32_t* p = vectorParams(state, inst);
  // The other sources are checked along with the new swizzle: for VECTOR_SELECT, changing source 1
  // alone fails unless it still equals source 2 on the channels read. Only source k's form is
  // handed back, and the instruction's own words stay as they were.
  Swizzle swizzles[4] = {p[0], p[1], p[2], p[3]};
  swizzles[k] = swizzle;
  if (!checkSwizzlesSupported(state, opcode, inst, nullptr, swizzles)) return false;
  if (out) *out = swizzles[k];
  return true;
}

bool isReplicatedScalarForm(BackendState* state, std::uint32_t opcode, const HwInstruction* inst) {
  if (opcode != HwOpcode::VECTOR_TEST || inst->destinationCount != 4 || vectorParams(state, inst)[VP_FORM] != 1)
    return false;
  const std::uint32_t inner = getInnerOpcode(state, inst);
  return (HW_OPCODE_DESCRIPTORS[inner].flags1 & OPCODE1_SINGLE_VECTOR_DESTINATION) == 0;
}

// Answers false for the instructions whose sources checkSwizzlesSupported treats as a pair: the
// two select opcodes, and VECTOR_TEST in the replicated scalar form. A new dependency between
// sources added there must be added here too, or a caller may change one swizzle without looking
// at the other.
bool hasIndependentSourceSwizzles(BackendState* state, const HwInstruction* inst) {
  const std::uint32_t op = inst->opcode;
  if (op == HwOpcode::VECTOR_SELECT || op == HwOpcode::OPCODE_174_UNNAMED) return false;
  if (op == HwOpcode::VECTOR_TEST && inst->destinationCount == 4 && vectorParams(state, inst)[VP_FORM] == 1)
    return (HW_OPCODE_DESCRIPTORS[getInnerOpcode(state, inst)].flags1 & OPCODE1_SINGLE_VECTOR_DESTINATION) != 0;
  return true;
}

}  // namespace vorna

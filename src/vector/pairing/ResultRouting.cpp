// Routing dual results to their readers.
#include "vector/pairing/ResultRouting.h"

#include "machine/BackendError.h"
#include "machine/ChainEntry.h"
#include "machine/DependencyGraph.h"
#include "machine/HwFunction.h"
#include "machine/HwInstruction.h"
#include "machine/HwOpcodeDescriptor.h"
#include "machine/HwPredicates.h"
#include "machine/InstructionPosition.h"
#include "machine/OperandEditing.h"
#include "machine/OperandRegisterGroups.h"
#include "machine/RegisterChain.h"
#include "vector/pairing/PairingRecords.h"

namespace vorna {

namespace {

// Node index of `inst` in the block's dependency graph. A negative index means the instruction has
// no node; it is checked here because the result is converted to unsigned and would otherwise turn
// into a huge index.
std::uint32_t nodeOf(BackendState* state, const HwInstruction* inst) {
  checkBackend(state, inst->dependencyNode >= 0);
  return static_cast<std::uint32_t>(inst->dependencyNode);
}

// Whether node b must follow node a.
bool follows(DependencyGraph* graph, std::uint32_t b, std::uint32_t a) { return dependsOn(graph, b, a, 1) != 0; }

std::int32_t groupOf(BackendState* state, const HwInstruction* inst) { return requirePairingInfo(state, inst)->group; }

// Reads bit c of row r in the closure matrix: group r must come after group c, directly or through
// other groups. A missing matrix counts as no order at all.
bool groupFollows(const PairingContext* context, std::uint32_t r, std::uint32_t c) {
  return context->transitiveOrder != nullptr && testGroupOrder(context->transitiveOrder, context->orderRowWords, r, c);
}
// Same row and column sense as groupFollows, but for the single recorded edges. An edge absent
// here can still be implied by the closure.
bool groupDirectlyFollows(const PairingContext* context, std::uint32_t r, std::uint32_t c) {
  return context->directOrder != nullptr && testGroupOrder(context->directOrder, context->orderRowWords, r, c);
}

RegisterChain* chainOf(BackendState* state, const HwArgument* result) {
  return findRegisterChainOrNone(state, result->registerType, result->registerNumber);
}

// Separates chain members from followers. Both carry the group's number, so the number alone
// proves nothing and the member list has to be walked. An instruction without a valid group number
// is not a member.
bool isOnMemberList(BackendState* state, const PairingContext* context, const HwInstruction* inst) {
  const std::int32_t g = groupOf(state, inst);
  if (g < 0 || static_cast<std::uint32_t>(g) >= context->groupCount) return false;
  for (const HwInstruction* m = context->groups[g].firstMember; m; m = requirePairingInfo(state, m)->nextMember)
    if (m == inst) return true;
  return false;
}

constexpr std::uint32_t JOIN_OPCODE = HwOpcode::JOIN;
constexpr std::uint32_t OPCODE_107 = 107;

// Masks for one reader: bit i of m1 is set when source i reads result 1, and of m2 when it reads
// result 2. `accepted` starts at 1 and the callback can only clear it, so one bad register group
// rejects the reader.
struct RoutedSources {
  std::uint32_t m1;
  std::uint32_t m2;
  std::uint32_t accepted;
};

// Callback for one source register group of a reader. Groups that no routed source touches are
// ignored, single registers pass, and groups wider than two are refused. A pair must match
// exactly: with first = 1 and count = 2 the group mask is 0b110, so m1 must be 0b010 and m2 0b100,
// because the results go to consecutive registers k and k + 1.
void checkRoutedSourceGroup(BackendState*, HwInstruction*, const RegisterGroupEntry* group, void* data) {
  auto* routed = static_cast<RoutedSources*>(data);
  if (group->registerCount == 0) return;
  const std::uint32_t first = group->firstArgument;
  // A shift by 32 or more is undefined in C++, so wide groups take the full mask and a start
  // beyond bit 31 takes an empty one.
  const std::uint32_t span = group->registerCount >= 32 ? ~0u : ((1u << group->registerCount) - 1);
  const std::uint32_t groupMask = first >= 32 ? 0 : span << first;
  const std::uint32_t m1 = routed->m1 & groupMask, m2 = routed->m2 & groupMask;
  if ((m1 | m2) == 0) return;
  if (group->registerCount > 2) {
    routed->accepted = 0;
  } else if (group->registerCount == 2) {
    // The pair must read result 1 and then result 2.
    if (m1 != (1u << first) || m2 != (1u << (first + 1))) routed->accepted = 0;
  }
}

// The next entry of the chain from `entry` on that is not its definition.
const ChainEntry* skipDefinition(const RegisterChain* chain, const ChainEntry* entry) {
  while (entry != nullptr && entry == chain->definition) entry = entry->next;
  return entry;
}

// The query carries no concrete number, only the internal register type without an index register,
// so it can be asked before a register is chosen and again after the source was rewritten.
bool acceptsInternalRegister(BackendState* state, const HwInstruction* inst, std::uint32_t i) {
  return isSourceOperandAllowed(state, inst, i, REG_BLOCK_LOCAL, NO_INDEX_REGISTER);
}

// Whether the routed sources m of I may read internal registers (source 0 possibly by
// exchanging it with source 1).
bool routedSourcesAccepted(BackendState* state, HwInstruction* inst, std::uint32_t m) {
  for (std::uint32_t j = 0; j < inst->sourceCount && j < 32; ++j) {
    if (((m >> j) & 1) == 0 || acceptsInternalRegister(state, inst, j)) continue;
    // Only source 0 can be rescued by an exchange, and only if source 1 is not routed too: with m
    // = 0b11 the swap would just bring another internal register into source 0.
    if (j != 0 || (m & 2) != 0 || inst->sourceCount < 2) return false;
    const HwArgument& other = inst->sources[1];
    // After the swap, source 1 must take the internal register, and source 0 must take the old
    // source 1 together with its negate and absolute modifiers. Nothing is exchanged here;
    // rewriteResultReaders does that later.
    if (!acceptsInternalRegister(state, inst, 1) || !hasCommutativeFirstSources(state, inst) ||
        !canUseSourceModifiers(state, inst, 0, isSourceNegated(state, inst, 1) != 0,
                               isSourceAbsolute(state, inst, 1) != 0) ||
        !isSourceOperandAllowed(state, inst, 0, other.registerType, other.indexType))
      return false;
  }
  return true;
}

}  // namespace

// Finds the one reader of a result that needs special handling: a chain member or an instruction
// with an ordering effect. The two out pointers are also inputs, so calling it for result 1 and
// then result 2 with the same pointers demands one common reader. The caller must null them before
// the first call. A null result passes, a result without a register chain fails.
bool classifyResultReaders(BackendState* state, PairingContext* context, const HwArgument* result,
                           HwInstruction** memberReader, HwInstruction** orderingReader) {
  if (result == nullptr) return true;
  const RegisterChain* chain = chainOf(state, result);
  if (chain == nullptr) return false;
  for (const ChainEntry* entry = chain->firstEntry; entry; entry = entry->next) {
    if (entry->kind != ENTRY_SOURCE) continue;
    auto* inst = static_cast<HwInstruction*>(entry->owner);
    // Readers in other blocks are merely skipped here; checkResultRouting refuses them when it
    // walks the readers.
    if (inst->block != context->block) continue;
    if (isOnMemberList(state, context, inst)) {
      // The same instruction may appear repeatedly, once per source that reads the result. A
      // second distinct member fails, as does a member next to an ordering reader.
      if ((*memberReader != nullptr && *memberReader != inst) || *orderingReader != nullptr) return false;
      *memberReader = inst;
    }
    if (isRestrictedGradientInstruction(state, inst)) return false;
    // Also reached by an instruction just recorded as member reader, so a chain member that has an
    // ordering effect is refused.
    if (hasOrderingEffect(inst)) {
      if (*memberReader != nullptr || (*orderingReader != nullptr && *orderingReader != inst)) return false;
      *orderingReader = inst;
    }
  }
  return true;
}

// Tests the followers attached to `inst`, not `inst` itself. Each one is expected to share the
// group of `inst`.
bool followersLackOrderingEffect(BackendState* state, const HwInstruction* inst) {
  const PairingInfo* info = requirePairingInfo(state, inst);
  for (const HwInstruction* f = info->firstFollower; f; f = requirePairingInfo(state, f)->nextFollower) {
    checkBackend(state, groupOf(state, f) == info->group && !isRestrictedGradientInstruction(state, f));
    if (hasOrderingEffect(f)) return false;
  }
  return true;
}

// Whether some third group k must come before j yet after i, or after `node` when that is not
// negative. Such a group would have to run inside the merged group: with order 0, 1, 2, groups 0
// and 2 cannot be joined around 1.
bool hasGroupBetween(BackendState* state, const PairingContext* context, std::uint32_t i, std::uint32_t j,
                     std::int32_t node) {
  for (std::uint32_t k = 0; k < context->groupCount; ++k) {
    if (k == i || k == j || !groupFollows(context, j, k)) continue;
    if (groupFollows(context, k, i)) return true;
    if (node >= 0 && groupDependsOnNode(state, context, static_cast<std::uint32_t>(node), k)) return true;
  }
  return false;
}

// The same question as hasGroupBetween, asked for single order-keeping instructions: group b
// depends on o while o depends on group a or on `node`.
bool hasOrderKeepingInstructionBetweenGroups(BackendState* state, const PairingContext* context, std::uint32_t a,
                                             std::uint32_t b, std::int32_t node) {
  DependencyGraph* graph = requirePairingGraph(state, context);
  for (const HwInstruction* o = context->orderKeepingHead; o; o = requirePairingInfo(state, o)->nextOrderKeeping) {
    const std::uint32_t n = nodeOf(state, o);
    if (!groupDependsOnNode(state, context, n, b)) continue;
    if (nodeDependsOnGroup(state, context, n, a) || (node >= 0 && follows(graph, n, static_cast<std::uint32_t>(node))))
      return true;
  }
  return false;
}

// True means that node n cannot be placed right behind `inst` in its group: n depends on a later
// member, or on another group that itself comes after this group or after the producer. Depending
// on `inst` alone is no obstacle, so the member walk starts at the next one.
bool nodeFollowsGroupTail(BackendState* state, const PairingContext* context, const HwInstruction* inst,
                          std::int32_t producerNode, std::uint32_t n) {
  DependencyGraph* graph = requirePairingGraph(state, context);
  const std::int32_t g = groupOf(state, inst);
  checkBackend(state, g >= 0);
  const auto group = static_cast<std::uint32_t>(g);
  for (std::uint32_t h = 0; h < context->groupCount; ++h) {
    if (h == group || !nodeDependsOnGroup(state, context, n, h)) continue;
    if (groupFollows(context, h, group)) return true;
    if (producerNode >= 0 && groupDependsOnNode(state, context, static_cast<std::uint32_t>(producerNode), h))
      return true;
  }
  for (const HwInstruction* m = requirePairingInfo(state, inst)->nextMember; m;
       m = requirePairingInfo(state, m)->nextMember)
    if (follows(graph, n, nodeOf(state, m))) return true;
  return false;
}

// Records what follows from n now belonging to the dual's group: the group inherits n's
// dependences on other groups, and n must precede the members behind the dual.
// nodeFollowsGroupTail has to be false for n beforehand, or these edges would close a cycle.
void orderNodeInsideGroup(BackendState* state, PairingContext* context, HwInstruction* dual, std::uint32_t n) {
  DependencyGraph* graph = requirePairingGraph(state, context);
  const std::int32_t g = groupOf(state, dual);
  checkBackend(state, g >= 0 && context->directOrder != nullptr);
  const auto group = static_cast<std::uint32_t>(g);
  for (std::uint32_t h = 0; h < context->groupCount; ++h) {
    if (h == group || groupDirectlyFollows(context, group, h) || !nodeDependsOnGroup(state, context, n, h)) continue;
    // The opposite order must not exist yet, since the new edge would make the two groups wait for
    // each other.
    checkBackend(state, !groupFollows(context, h, group));
    setGroupOrderEdge(context, group, h, 1);
    addGroupClosureEdge(context, group, h);
  }
  for (HwInstruction* m = requirePairingInfo(state, dual)->nextMember; m; m = requirePairingInfo(state, m)->nextMember)
    addDependency(state, graph, n, nodeOf(state, m));
}

// Appends group h to group g. It works only end to end: `dual` must be the last member of g and
// `memberReader` the first of h. Group h stays in the table as an empty entry, so the other groups
// keep their indices.
void mergePairingGroups(BackendState* state, HwBlock* block, PairingContext* context, HwInstruction* dual,
                        std::uint32_t g, HwInstruction* memberReader, std::uint32_t h) {
  checkBackend(state, g < context->groupCount && h < context->groupCount && context->directOrder != nullptr);
  PairingGroup& to = context->groups[g];
  PairingGroup& from = context->groups[h];
  PairingInfo* dualInfo = requirePairingInfo(state, dual);
  PairingInfo* readerInfo = requirePairingInfo(state, memberReader);
  checkBackend(state, dualInfo->nextMember == nullptr && readerInfo->previousMember == nullptr &&
                          to.lastMember == dual && from.firstMember == memberReader);
  dualInfo->nextMember = memberReader;
  readerInfo->previousMember = dual;
  to.lastMember = from.lastMember;
  from.firstMember = nullptr;
  from.lastMember = nullptr;
  checkBackend(state, !groupDirectlyFollows(context, g, h));
  for (std::uint32_t k = 0; k < context->groupCount; ++k) {
    if (k == g || k == h) continue;
    // Whatever h had to follow, g must now follow too. The edge between g and h is left out of
    // this loop, since it becomes internal to the merged group.
    if (groupDirectlyFollows(context, h, k)) {
      setGroupOrderEdge(context, g, k, 1);
      addGroupClosureEdge(context, g, k);
    }
    // Groups that directly follow h are redirected to g, and their bit for h is removed from both
    // matrices so that they do not wait for the emptied group.
    if (groupDirectlyFollows(context, k, h)) {
      setGroupOrderEdge(context, k, g, 1);
      addGroupClosureEdge(context, k, g);
      setGroupOrderEdge(context, k, h, 0);
      context->transitiveOrder[k * context->orderRowWords + h / 32] &= ~(1u << (h % 32));
    }
  }
  // Row h is cleared only after the loop above has copied its edges to g. This also drops the edge
  // from h to g.
  for (std::uint32_t c = 0; c < context->groupCount; ++c) setGroupOrderEdge(context, h, c, 0);
  for (std::uint32_t w = 0; w < context->orderRowWords; ++w) context->transitiveOrder[h * context->orderRowWords + w] = 0;
  // The whole block is scanned rather than the member list, because followers carry the group
  // number too. Instructions without pairing information are passed over.
  for (HwInstruction* inst = block->firstInstruction; inst; inst = inst->blockNext) {
    PairingInfo* info = pairingInfoOf(inst);
    if (info != nullptr && info->group == static_cast<std::int32_t>(h)) info->group = static_cast<std::int32_t>(g);
  }
  // The counts add up, for example 2 and 3 members give 5. The old group is left with a count of
  // 0.
  to.sourceSlotCount += from.sourceSlotCount;
  from.sourceSlotCount = 0xFFFFFFFFu;
  to.memberCount += from.memberCount;
  from.memberCount = 0;
}

// Decides, without changing code or order, whether all readers of the given results can read
// internal registers. On success the out pointers hold the member or ordering reader, at most one
// of them non-null, for applyResultRouting. Either result may be null and is then ignored.
bool checkResultRouting(BackendState* state, PairingContext* context, HwBlock* block, HwInstruction* dual,
                        std::uint32_t node, const HwArgument* result1, const HwArgument* result2,
                        HwInstruction** memberReader, HwInstruction** orderingReader) {
  DependencyGraph* graph = requirePairingGraph(state, context);
  const PairingInfo* dualInfo = requirePairingInfo(state, dual);
  checkBackend(state, dualInfo->group >= 0);
  const auto g = static_cast<std::uint32_t>(dualInfo->group);
  // p is the separate producer's node, or -1 when the dual produces the results itself. The order
  // tests below then drop their producer part, as the dual's own group already covers it.
  const std::int32_t p = node == nodeOf(state, dual) ? -1 : static_cast<std::int32_t>(node);
  const RegisterChain* chains[2] = {nullptr, nullptr};
  const HwArgument* results[2] = {result1, result2};
  for (std::uint32_t r = 0; r < 2; ++r) {
    if (results[r] == nullptr) continue;
    chains[r] = chainOf(state, results[r]);
    if (chains[r] == nullptr) return false;
  }
  HwInstruction* a = nullptr;
  HwInstruction* b = nullptr;
  *memberReader = nullptr;
  *orderingReader = nullptr;
  // Local pointers collect the readers, so a later refusal does not hand a half-checked reader to
  // the caller.
  if (!classifyResultReaders(state, context, result1, &a, &b) || !classifyResultReaders(state, context, result2, &a, &b))
    return false;

  // applyResultRouting orders the current followers before the special reader. That is impossible
  // if one of them already depends on the reader, and it is refused as well if one has an ordering
  // effect.
  auto followersStayBefore = [&](const HwInstruction* reader) {
    for (const HwInstruction* f = dualInfo->firstFollower; f; f = requirePairingInfo(state, f)->nextFollower) {
      checkBackend(state, groupOf(state, f) == dualInfo->group);
      if (follows(graph, nodeOf(state, f), nodeOf(state, reader))) return false;
    }
    return followersLackOrderingEffect(state, dual);
  };
  if (a != nullptr) {
    const PairingInfo* aInfo = requirePairingInfo(state, a);
    // The member reader must be the dual's direct neighbour in the chain, or the two ends must be
    // free so that mergePairingGroups can link them.
    if ((dualInfo->nextMember != nullptr && dualInfo->nextMember != a) ||
        (aInfo->previousMember != nullptr && aInfo->previousMember != dual))
      return false;
    const auto ag = static_cast<std::uint32_t>(aInfo->group);
    // A reader of the dual's own result depends on it, so its group must already be ordered behind
    // the dual's. With a separate producer this need not hold.
    if (p < 0 && ag != g) checkBackend(state, groupFollows(context, ag, g));
    if (hasGroupBetween(state, context, g, ag, p) || hasOrderKeepingInstructionBetweenGroups(state, context, g, ag, p))
      return false;
    if (!followersStayBefore(a)) return false;
  } else if (b != nullptr) {
    // With an ordering reader the dual must be the last member of its group.
    if (dualInfo->nextMember != nullptr || !followersStayBefore(b)) return false;
  }

  // The readers of both results, in program order.
  const ChainEntry* cursor[2] = {chains[0] ? skipDefinition(chains[0], chains[0]->firstEntry) : nullptr,
                                 chains[1] ? skipDefinition(chains[1], chains[1]->firstEntry) : nullptr};
  // Merges the two chains so that each reader is examined once with its sources for both results.
  // Reading result 1 in source 0 and result 2 in source 1 gives masks 0b01 and 0b10.
  while (cursor[0] != nullptr || cursor[1] != nullptr) {
    for (const ChainEntry* entry : cursor) {
      if (entry == nullptr) continue;
      const auto* owner = static_cast<const HwInstruction*>(entry->owner);
      // The readers must all be rewritten, so one that lies outside the block, is not a plain
      // source, or has one of these two opcodes rejects the routing.
      if (entry->kind != ENTRY_SOURCE || owner->block != block || owner->opcode == JOIN_OPCODE ||
          owner->opcode == OPCODE_107)
        return false;
    }
    HwInstruction* inst;
    if (cursor[0] == nullptr)
      inst = static_cast<HwInstruction*>(cursor[1]->owner);
    else if (cursor[1] == nullptr)
      inst = static_cast<HwInstruction*>(cursor[0]->owner);
    else {
      auto* i0 = static_cast<HwInstruction*>(cursor[0]->owner);
      auto* i1 = static_cast<HwInstruction*>(cursor[1]->owner);
      inst = instructionPosition(i0) < instructionPosition(i1) ? i0 : i1;
    }
    std::uint32_t masks[2] = {0, 0};
    for (std::uint32_t r = 0; r < 2; ++r) {
      while (cursor[r] != nullptr && cursor[r]->owner == inst && cursor[r]->kind == ENTRY_SOURCE) {
        // The masks have 32 bits, so a higher source index cannot be represented.
        if (cursor[r]->index >= 32) return false;
        masks[r] |= 1u << cursor[r]->index;
        cursor[r] = skipDefinition(chains[r], cursor[r]->next);
      }
    }
    checkBackend(state, !isRestrictedGradientInstruction(state, inst) && (!hasOrderingEffect(inst) || inst == b));
    if (!routedSourcesAccepted(state, inst, masks[0] | masks[1])) return false;
    RoutedSources routed{masks[0], masks[1], 1};
    forEachSourceRegisterGroup(state, inst, checkRoutedSourceGroup, &routed);
    if (routed.accepted == 0) return false;
    const std::uint32_t n = nodeOf(state, inst);
    if (hasOrderKeepingInstructionBetween(state, context, dualInfo->group, p, static_cast<std::int32_t>(n), -1) ||
        nodeFollowsGroupTail(state, context, dual, p, n))
      return false;
    const std::int32_t ig = groupOf(state, inst);
    // A reader can join only one group. Another group is acceptable just for the member reader,
    // whose group is merged as a whole.
    if (ig >= 0 && ig != dualInfo->group && inst != a) return false;
    // Other readers become followers placed before the member reader, so none may depend on it.
    if (a != nullptr && follows(graph, n, nodeOf(state, a))) return false;
  }
  *memberReader = a;
  *orderingReader = b;
  return true;
}

// Carries out what checkResultRouting accepted, using its two readers. The order matters: the
// merge comes first, so that the new followers added while rewriting see the member reader behind
// the dual and are ordered before it.
void applyResultRouting(BackendState* state, HwBlock* block, PairingContext* context, HwInstruction* dual,
                        std::uint32_t node, const HwArgument* result1, const HwArgument* result2, std::uint32_t k,
                        HwInstruction* memberReader, HwInstruction* orderingReader) {
  DependencyGraph* graph = requirePairingGraph(state, context);
  PairingInfo* dualInfo = requirePairingInfo(state, dual);
  if (memberReader != nullptr) {
    checkBackend(state, orderingReader == nullptr &&
                            dependsOn(graph, nodeOf(state, memberReader), node, 0) != 0);
    for (HwInstruction* f = dualInfo->firstFollower; f; f = requirePairingInfo(state, f)->nextFollower) {
      checkBackend(state, groupOf(state, f) == dualInfo->group);
      // The member reader may itself be on the follower list; it must not be made to depend on
      // itself.
      if (f != memberReader) addDependency(state, graph, nodeOf(state, f), nodeOf(state, memberReader));
    }
    const std::int32_t readerGroup = groupOf(state, memberReader);
    if (readerGroup != dualInfo->group)
      mergePairingGroups(state, block, context, dual, static_cast<std::uint32_t>(dualInfo->group), memberReader,
                         static_cast<std::uint32_t>(readerGroup));
    // Attached by hand, because rewriteResultReaders leaves this reader out. The group's member
    // count stays as it is, since the reader was already counted as a chain member.
    appendFollower(state, dual, memberReader);
  } else if (orderingReader != nullptr) {
    for (HwInstruction* f = dualInfo->firstFollower; f; f = requirePairingInfo(state, f)->nextFollower) {
      checkBackend(state, groupOf(state, f) == dualInfo->group);
      if (f != orderingReader) addDependency(state, graph, nodeOf(state, f), nodeOf(state, orderingReader));
    }
  }
  // Result 1 goes to register k and result 2 to k + 1, the consecutive order that
  // checkRoutedSourceGroup demanded of register pairs.
  if (result1 != nullptr) rewriteResultReaders(state, context, result1, k, dual, memberReader);
  if (result2 != nullptr) rewriteResultReaders(state, context, result2, k + 1, dual, memberReader);
}

// Redirects every source that reads `result` to internal register k and makes the readers
// followers of `dual`. The definition itself is left alone. `excluded` has its sources rewritten
// but is not added to the followers.
void rewriteResultReaders(BackendState* state, PairingContext* context, const HwArgument* result, std::uint32_t k,
                          HwInstruction* dual, HwInstruction* excluded) {
  const RegisterChain* chain = chainOf(state, result);
  checkBackend(state, chain != nullptr);
  const std::uint32_t type = result->registerType, number = result->registerNumber;
  PairingInfo* dualInfo = requirePairingInfo(state, dual);
  for (const ChainEntry* entry = chain->firstEntry; entry;) {
    // Taken before the edit, because the source stops reading this register and its entry may
    // leave the chain.
    const ChainEntry* next = entry->next;
    if (entry == chain->definition) {
      entry = next;
      continue;
    }
    checkBackend(state, entry->kind == ENTRY_SOURCE);
    auto* inst = static_cast<HwInstruction*>(entry->owner);
    const std::uint32_t j = entry->index;
    setSourceRegister(state, inst, j, REG_BLOCK_LOCAL, k, FORMAT_WORD);
    // Carries out the exchange that routedSourcesAccepted allowed. Source 1 must not read the same
    // result, or the swap would put an internal register back into source 0.
    if (!acceptsInternalRegister(state, inst, j)) {
      checkBackend(state, j == 0 && inst->sourceCount > 1 && hasCommutativeFirstSources(state, inst));
      const HwArgument& other = inst->sources[1];
      checkBackend(state, !(other.registerType == type && other.registerNumber == number) &&
                              isSourceOperandAllowed(state, inst, 0, other.registerType, other.indexType) &&
                              acceptsInternalRegister(state, inst, 1));
      commuteSources(state, inst);
    }
    PairingInfo* info = requirePairingInfo(state, inst);
    // A reader with several matching sources comes by once per source. The first visit sets its
    // group, so later visits skip this part and it is attached and counted once.
    if (inst != excluded && info->group != dualInfo->group) {
      checkBackend(state, info->group == NO_PAIRING_GROUP);
      info->group = dualInfo->group;
      orderNodeInsideGroup(state, context, dual, nodeOf(state, inst));
      appendFollower(state, dual, inst);
      ++context->groups[static_cast<std::uint32_t>(dualInfo->group)].memberCount;
    }
    entry = next;
  }
}

}  // namespace vorna

// Structuring of an acyclic block graph: a region tree built from the post-dominator
// tree, then the graph regenerated region by region with conditional-region brackets and
// a copy of every block that several regions share.
#pragma once

#include <cstdint>

#include "machineopt/structure/BlockCollections.h"

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwBlockGraph;

enum RegionKind : std::uint32_t {
  REGION_BLOCK = 0,
  REGION_MULTI_WAY = 1,
  REGION_ARM = 2,
};

struct Region;

struct RegionCase {
  std::int32_t caseValue;
  std::uint32_t isDefault;
  Region* arm;
};

struct Region {
  std::uint32_t kind;
  HwBlock* block;                 // block and multi-way regions
  std::int32_t predicate;         // block regions: the branch predicate, -1 for a jump
  std::uint32_t sense;            // the block's sense flag when the tree was built
  Region* thenArm;                // successor 0
  Region* elseArm;                // successor 1
  ArenaVector<RegionCase> cases;  // multi-way regions
  ArenaVector<Region*> children;  // arms
  ArenaVector<Region*> parents;   // the arms that hold this region
};

struct RegionArmRecord {
  HwBlock* block;
  std::uint32_t side;  // 1 for successor 0, 0 for successor 1
  Region* arm;
};

struct RegionTree {
  Region* root;
  ArenaVector<Region*> blockRegions;
  ArenaVector<RegionArmRecord> arms;
  ArenaVector<Region*> multiWayRegions;
  ArenaVector<Region*> allRegions;
};

void structureBlockGraph(BackendState* state, HwBlockGraph* graph, std::uint32_t mode);
RegionTree* buildRegionTree(BackendState* state, HwBlock* entry);
void addRegionsFromBlock(BackendState* state, HwBlock* block, EdgeSet* visited, RegionTree* tree);
void freeRegionTree(BackendState* state, RegionTree** slot);
void emitRegion(BackendState* state, Region* region, HwBlockGraph* graph, HwBlock** entry, HwBlock** exit,
                HwBlock* stop, std::uint32_t clone);
HwBlock* cloneBlock(BackendState* state, HwBlock* block, HwBlockGraph* target);
void mergeExitMarkerChains(BackendState* state, HwBlock* block);

}  // namespace vorna

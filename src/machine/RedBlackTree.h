// The back end's ordered map: a red-black tree owning copies of fixed-size records, and
// the word map and operand-tuple map built on it. A stored record keeps its address until
// its own removal.
#pragma once

#include <cstdint>

#include "machine/HwArgument.h"

namespace vorna {

struct BackendState;
struct RbTreeNode;

// Negative when a orders before b, 0 when equal, positive after; always three-way, never
// a raw difference that could wrap.
using RbTreeCompare = int (*)(const void* a, const void* b);
using RbTreeRecordCallback = void (*)(void* context, void* record);

struct RedBlackTree {
  RbTreeNode* root;
  std::uint32_t recordSize;
  RbTreeCompare compare;
};

enum RbTreeWalkMode : std::uint32_t {
  RB_WALK_PRE_ORDER = 0,
  RB_WALK_POST_ORDER = 1,
  RB_WALK_IN_ORDER = 2,
};

RedBlackTree* createRbTree(BackendState* state, std::uint32_t recordSize, RbTreeCompare compare);
void destroyRbTree(BackendState* state, RedBlackTree* tree);
void destroyRbTreeWithCallback(BackendState* state, RedBlackTree* tree, RbTreeRecordCallback callback, void* context);
void* findInRbTree(const RedBlackTree* tree, const void* key);
// An equal key has its stored record overwritten in place.
void* insertIntoRbTree(BackendState* state, RedBlackTree* tree, const void* record);
void removeFromRbTree(BackendState* state, RedBlackTree* tree, const void* key, RbTreeRecordCallback callback,
                      void* context);
void walkRbTree(BackendState* state, const RedBlackTree* tree, std::uint32_t mode, RbTreeRecordCallback callback,
                void* context);
void walkRbTreeInOrder(BackendState* state, const RedBlackTree* tree, RbTreeRecordCallback callback, void* context);
void walkRbTreePreOrder(BackendState* state, const RedBlackTree* tree, RbTreeRecordCallback callback, void* context);

// Checks the red-black properties and the links; the black height, or -1 when broken.
std::int32_t checkRbTree(const RedBlackTree* tree);
// The number of nodes on the longest path from the root (0 for an empty tree).
std::uint32_t rbTreeHeight(const RedBlackTree* tree);

struct WordMapRecord {
  std::uint32_t key;
  std::uint32_t value;
};
using WordMap = RedBlackTree;

int compareWordMapKeys(const void* a, const void* b);
WordMap* createWordMap(BackendState* state);
void destroyWordMap(BackendState* state, WordMap* map);
void insertIntoWordMap(BackendState* state, WordMap* map, std::uint32_t key, std::uint32_t value);
// 0 for an absent key.
std::uint32_t lookupWordMap(const WordMap* map, std::uint32_t key);
using WordMapValueFunction = void (*)(BackendState* state, void* context, std::uint32_t value);
void forEachWordMapValue(BackendState* state, const WordMap* map, WordMapValueFunction function, void* context);

inline constexpr std::uint32_t OPERAND_TUPLE_MAX = 4;

struct OperandTupleRecord {
  std::uint32_t count;
  HwArgument arguments[OPERAND_TUPLE_MAX];
  std::uint32_t value;
};
using OperandTupleMap = RedBlackTree;

int compareOperandTuples(const void* a, const void* b);
OperandTupleMap* createOperandTupleMap(BackendState* state);
void destroyOperandTupleMap(BackendState* state, OperandTupleMap* map);
void insertIntoOperandTupleMap(BackendState* state, OperandTupleMap* map, std::uint32_t count,
                               const HwArgument* arguments, std::uint32_t value);
std::uint32_t lookupOperandTupleMap(const OperandTupleMap* map, std::uint32_t count, const HwArgument* arguments);

}  // namespace vorna

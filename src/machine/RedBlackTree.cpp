// Red-black trees, word maps and operand-tuple maps.
#include "machine/RedBlackTree.h"

#include <cstring>

#include "machine/BackendError.h"
#include "machine/BackendMemory.h"
#include "machine/PagedStack.h"

namespace vorna {

// Stores fixed-size records in balanced search trees, each record lying directly behind its node
// header in one allocation. Insertion and removal first change the links as in a plain search tree
// and then restore the colour rules by repainting and rotating. The tree's compare function alone
// decides order and equality, and the word maps and operand-tuple maps are such trees with their
// own record and compare function. Nodes are relinked rather than having records copied between
// them, so a record's address holds until it is removed or the tree is destroyed.
struct RbTreeNode {
  RbTreeNode* left;
  RbTreeNode* right;
  RbTreeNode* parent;
  std::uint32_t red;
};

namespace {

static_assert(sizeof(RbTreeNode) % alignof(void*) == 0, "records follow the node header aligned");

void* recordOf(RbTreeNode* node) { return reinterpret_cast<char*>(node) + sizeof(RbTreeNode); }
const void* recordOf(const RbTreeNode* node) { return reinterpret_cast<const char*>(node) + sizeof(RbTreeNode); }

// A missing child counts as black, which lets the repair code ask about children without testing
// for null.
bool isRed(const RbTreeNode* node) { return node != nullptr && node->red != 0; }

// The parent's link that holds `node` (or the root), checked.
RbTreeNode*& linkTo(BackendState* state, RedBlackTree* tree, RbTreeNode* node) {
  RbTreeNode* parent = node->parent;
  if (parent == nullptr) {
    if (tree->root != node) raiseBackendErrorInCore(state);
    return tree->root;
  }
  if (parent->left == node) return parent->left;
  if (parent->right == node) return parent->right;
  raiseBackendErrorInCore(state);
}

void rotateLeft(BackendState* state, RedBlackTree* tree, RbTreeNode* x) {
  RbTreeNode* y = x->right;
  if (y == nullptr) raiseBackendErrorInCore(state);
  // Taken before any parent link changes, since linkTo finds the place through x->parent. As a
  // reference it covers the root and both child sides with one assignment.
  RbTreeNode*& link = linkTo(state, tree, x);
  x->right = y->left;
  if (y->left) y->left->parent = x;
  y->parent = x->parent;
  link = y;
  y->left = x;
  x->parent = y;
}

void rotateRight(BackendState* state, RedBlackTree* tree, RbTreeNode* x) {
  RbTreeNode* y = x->left;
  if (y == nullptr) raiseBackendErrorInCore(state);
  RbTreeNode*& link = linkTo(state, tree, x);
  x->left = y->right;
  if (y->right) y->right->parent = x;
  y->parent = x->parent;
  link = y;
  y->right = x;
  x->parent = y;
}

// The key is passed first and the stored record second. It has the layout of a record, with at
// least the compared fields filled in.
RbTreeNode* findNode(const RedBlackTree* tree, const void* key) {
  RbTreeNode* node = tree->root;
  while (node) {
    const int order = tree->compare(key, recordOf(node));
    if (order == 0) return node;
    node = order < 0 ? node->left : node->right;
  }
  return nullptr;
}

// The new node is red, so black counts are intact and only a red parent can break the rules.
// Inserting 1, 2, 3 in turn leaves 3 red under red 2: 2 turns black, 1 turns red, and a left
// rotation makes 2 the root with red children 1 and 3.
void fixAfterInsert(BackendState* state, RedBlackTree* tree, RbTreeNode* n) {
  while (isRed(n->parent)) {
    RbTreeNode* parent = n->parent;
    RbTreeNode* grand = parent->parent;
    if (grand == nullptr) raiseBackendErrorInCore(state);  // a red root
    const bool parentIsLeft = grand->left == parent;
    RbTreeNode* uncle = parentIsLeft ? grand->right : grand->left;
    // Repainting keeps the black count of both sides but may put the red grandparent under a red
    // parent, so the check goes on from there.
    if (isRed(uncle)) {
      parent->red = 0;
      uncle->red = 0;
      grand->red = 1;
      n = grand;
      continue;
    }
    // An inner grandchild is first rotated to the outside, because the single rotation of the
    // grandparent below repairs only the outer shape.
    if (parentIsLeft && n == parent->right) {
      rotateLeft(state, tree, parent);
      n = parent;
    } else if (!parentIsLeft && n == parent->left) {
      rotateRight(state, tree, parent);
      n = parent;
    }
    n->parent->red = 0;
    grand->red = 1;
    if (parentIsLeft)
      rotateRight(state, tree, grand);
    else
      rotateLeft(state, tree, grand);
  }
  // Repainting may have turned the root red. Making it black adds one to every path alike.
  tree->root->red = 0;
}

// Paths through x have one black node too few. x may be null, so its parent is passed separately.
void fixAfterRemove(BackendState* state, RedBlackTree* tree, RbTreeNode* x, RbTreeNode* parent) {
  while (x != tree->root && !isRed(x)) {
    if (parent == nullptr) raiseBackendErrorInCore(state);
    if (x == parent->left) {
      RbTreeNode* w = parent->right;
      // A red sibling is rotated above the parent, which leaves a black sibling for the cases
      // below.
      if (isRed(w)) {
        w->red = 0;
        parent->red = 1;
        rotateLeft(state, tree, parent);
        w = parent->right;
      }
      // The sibling's side holds more black nodes than x's side, so it cannot be empty in a valid
      // tree.
      if (w == nullptr) raiseBackendErrorInCore(state);
      // Painting the sibling red takes one black node from its side too. Both sides then agree,
      // and the shortage moves up to the parent.
      if (!isRed(w->left) && !isRed(w->right)) {
        w->red = 1;
        x = parent;
        parent = x->parent;
        continue;
      }
      // Here only the near nephew is red. The rotation moves the red to the far side, where the
      // final step needs it.
      if (!isRed(w->right)) {
        w->left->red = 0;
        w->red = 1;
        rotateRight(state, tree, w);
        w = parent->right;
      }
      // The sibling takes over the parent's colour and place, and the parent goes down black on
      // x's side, supplying the missing node. Nothing above changes, so setting x to the root ends
      // the repair.
      w->red = parent->red;
      parent->red = 0;
      if (w->right) w->right->red = 0;
      rotateLeft(state, tree, parent);
      x = tree->root;
      break;
    }
    // The mirror image of the branch above, with left and right exchanged.
    if (x != parent->right) raiseBackendErrorInCore(state);
    RbTreeNode* w = parent->left;
    if (isRed(w)) {
      w->red = 0;
      parent->red = 1;
      rotateRight(state, tree, parent);
      w = parent->left;
    }
    if (w == nullptr) raiseBackendErrorInCore(state);
    if (!isRed(w->left) && !isRed(w->right)) {
      w->red = 1;
      x = parent;
      parent = x->parent;
      continue;
    }
    if (!isRed(w->left)) {
      w->right->red = 0;
      w->red = 1;
      rotateLeft(state, tree, w);
      w = parent->left;
    }
    w->red = parent->red;
    parent->red = 0;
    if (w->left) w->left->red = 0;
    rotateRight(state, tree, parent);
    x = tree->root;
    break;
  }
  // A red x makes up for the removed black node just by turning black. x is null when the last
  // node was removed.
  if (x) x->red = 0;
}

// Gives the number of black nodes on a path down, counting the empty end as 1, or -1 when a parent
// link, the order, the colours or the counts are wrong. A single black node gives 2.
std::int32_t blackHeight(const RbTreeNode* node, const RedBlackTree* tree) {
  if (node == nullptr) return 1;
  if (node->left && (node->left->parent != node || tree->compare(recordOf(node->left), recordOf(node)) >= 0))
    return -1;
  if (node->right && (node->right->parent != node || tree->compare(recordOf(node->right), recordOf(node)) <= 0))
    return -1;
  if (isRed(node) && (isRed(node->left) || isRed(node->right))) return -1;
  const std::int32_t left = blackHeight(node->left, tree);
  const std::int32_t right = blackHeight(node->right, tree);
  // A failure on the right needs no test of its own: its -1 cannot equal a left count that is not
  // negative.
  if (left < 0 || left != right) return -1;
  return left + (isRed(node) ? 0 : 1);
}

std::uint32_t height(const RbTreeNode* node) {
  if (node == nullptr) return 0;
  const std::uint32_t left = height(node->left);
  const std::uint32_t right = height(node->right);
  return 1 + (left > right ? left : right);
}

int threeWay(std::uint32_t a, std::uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

RedBlackTree* createRbTree(BackendState* state, std::uint32_t recordSize, RbTreeCompare compare) {
  if (compare == nullptr) raiseBackendErrorInCore(state);
  RedBlackTree* tree = allocateBackendArray<RedBlackTree>(state, 1);
  tree->recordSize = recordSize;
  tree->compare = compare;
  return tree;
}

// Uses an explicit stack instead of recursion. Children are pushed before their parent is freed,
// and records reach the callback parent first, not in key order. The callback must not search the
// tree, because nodes that are still linked from it may already be freed.
void destroyRbTreeWithCallback(BackendState* state, RedBlackTree* tree, RbTreeRecordCallback callback, void* context) {
  if (tree == nullptr) return;
  if (tree->root) {
    PagedStack* stack = createStack(state, sizeof(RbTreeNode*));
    pushStack(state, stack, &tree->root);
    while (!isStackEmpty(stack)) {
      RbTreeNode* node = *static_cast<RbTreeNode**>(peekStack(stack));
      popStack(state, stack);
      if (node->left) pushStack(state, stack, &node->left);
      if (node->right) pushStack(state, stack, &node->right);
      if (callback) callback(context, recordOf(node));
      node->left = node->right = node->parent = nullptr;
      freeBackendBlock(state, node);
    }
    destroyStack(state, stack);
  }
  freeBackendBlock(state, tree);
}

void destroyRbTree(BackendState* state, RedBlackTree* tree) { destroyRbTreeWithCallback(state, tree, nullptr, nullptr); }

// The result points into the node itself. Changing a compared field through it would break the
// tree's order.
void* findInRbTree(const RedBlackTree* tree, const void* key) {
  if (tree == nullptr) return nullptr;
  RbTreeNode* node = findNode(tree, key);
  return node ? recordOf(node) : nullptr;
}

void* insertIntoRbTree(BackendState* state, RedBlackTree* tree, const void* record) {
  if (tree == nullptr) raiseBackendErrorInCore(state);
  RbTreeNode* parent = nullptr;
  RbTreeNode** link = &tree->root;
  while (*link) {
    parent = *link;
    const int order = tree->compare(record, recordOf(parent));
    if (order == 0) {
      // An equal key replaces the record in place, so the tree keeps its shape and the address
      // returned earlier stays good.
      std::memcpy(recordOf(parent), record, tree->recordSize);
      return recordOf(parent);
    }
    link = order < 0 ? &parent->left : &parent->right;
  }
  auto* node = static_cast<RbTreeNode*>(allocateBackendMemory(state, sizeof(RbTreeNode) + tree->recordSize));
  std::memset(node, 0, sizeof(RbTreeNode) + tree->recordSize);
  std::memcpy(recordOf(node), record, tree->recordSize);
  node->parent = parent;
  node->red = 1;
  *link = node;
  fixAfterInsert(state, tree, node);
  return recordOf(node);
}

// Does nothing when the key is absent. With root 5, children 3 and 8, and 6 left of 8, removing 5
// picks y = 6 and x = null: 6 leaves its place under 8 and takes over the links and colour of 5.
void removeFromRbTree(BackendState* state, RedBlackTree* tree, const void* key, RbTreeRecordCallback callback,
                      void* context) {
  if (tree == nullptr) return;
  RbTreeNode* z = findNode(tree, key);
  if (z == nullptr) return;
  RbTreeNode* y = z;
  // With two children, the next larger node is unlinked instead. It has no left child, so y has at
  // most one child, x, to put in its place.
  if (z->left && z->right) {
    y = z->right;
    while (y->left) y = y->left;
  }
  RbTreeNode* x = y->left ? y->left : y->right;
  RbTreeNode* parent = y->parent;
  // Read before y takes z's colour, because it is y's old position that loses a node.
  const bool removedBlack = !isRed(y);
  // Splice y out.
  linkTo(state, tree, y) = x;
  if (x) x->parent = parent;
  // If y was z's right child, x now hangs below y itself, so the parent handed to the repair must
  // be y rather than the departing z.
  if (y != z) {
    // y takes z's place with its record; no other record moves.
    if (parent == z) parent = y;
    RbTreeNode*& zLink = linkTo(state, tree, z);
    zLink = y;
    y->parent = z->parent;
    y->left = z->left;
    y->right = z->right;
    y->red = z->red;
    if (y->left) y->left->parent = y;
    if (y->right) y->right->parent = y;
  }
  if (removedBlack) fixAfterRemove(state, tree, x, parent);
  // The tree is already whole again without the record, which stays readable until z is freed.
  if (callback) callback(context, recordOf(z));
  z->left = z->right = z->parent = nullptr;
  freeBackendBlock(state, z);
}

// Needs no stack: the parent links lead back up, and `from` tells which side is finished. In order
// over 2 with children 1 and 3, it passes 2 on the way down, reports 1, reports 2 on returning
// from the left, then reports 3 and climbs out. The callback must not remove nodes, since links
// are read after it returns.
void walkRbTree(BackendState* state, const RedBlackTree* tree, std::uint32_t mode, RbTreeRecordCallback callback,
                void* context) {
  if (tree == nullptr || tree->root == nullptr || mode > RB_WALK_IN_ORDER) return;
  const RbTreeNode* node = tree->root;
  const RbTreeNode* from = nullptr;  // the parent (or null at the root), or a child
  bool fromParent = true;
  while (node) {
    const RbTreeNode* next;
    if (fromParent) {
      if (mode == RB_WALK_PRE_ORDER) callback(context, const_cast<void*>(recordOf(node)));
      if (node->left) {
        next = node->left;
      } else {
        if (mode == RB_WALK_IN_ORDER) callback(context, const_cast<void*>(recordOf(node)));
        next = node->right ? node->right : node->parent;
      }
    } else if (from == node->left && from != nullptr) {
      if (mode == RB_WALK_IN_ORDER) callback(context, const_cast<void*>(recordOf(node)));
      next = node->right ? node->right : node->parent;
    } else if (from == node->right && from != nullptr) {
      next = node->parent;
    } else {
      raiseBackendErrorInCore(state);
    }
    // At the root both are null, so the walk also counts as going up there and then ends.
    const bool up = next == node->parent;
    if (up && mode == RB_WALK_POST_ORDER) callback(context, const_cast<void*>(recordOf(node)));
    if (up && node->parent && node->parent->left != node && node->parent->right != node)
      raiseBackendErrorInCore(state);
    fromParent = !up;
    from = node;
    node = next;
  }
}

void walkRbTreeInOrder(BackendState* state, const RedBlackTree* tree, RbTreeRecordCallback callback, void* context) {
  walkRbTree(state, tree, RB_WALK_IN_ORDER, callback, context);
}

void walkRbTreePreOrder(BackendState* state, const RedBlackTree* tree, RbTreeRecordCallback callback, void* context) {
  walkRbTree(state, tree, RB_WALK_PRE_ORDER, callback, context);
}

// An empty tree gives 1 and a broken one -1; otherwise the result is the black count from
// blackHeight.
std::int32_t checkRbTree(const RedBlackTree* tree) {
  if (tree->root == nullptr) return 1;
  if (isRed(tree->root) || tree->root->parent != nullptr) return -1;
  return blackHeight(tree->root, tree);
}

std::uint32_t rbTreeHeight(const RedBlackTree* tree) { return height(tree->root); }

// The value takes no part, so inserting a known key replaces its value.
int compareWordMapKeys(const void* a, const void* b) {
  return threeWay(static_cast<const WordMapRecord*>(a)->key, static_cast<const WordMapRecord*>(b)->key);
}

WordMap* createWordMap(BackendState* state) { return createRbTree(state, sizeof(WordMapRecord), &compareWordMapKeys); }

void destroyWordMap(BackendState* state, WordMap* map) { destroyRbTree(state, map); }

void insertIntoWordMap(BackendState* state, WordMap* map, std::uint32_t key, std::uint32_t value) {
  const WordMapRecord record{key, value};
  insertIntoRbTree(state, map, &record);
}

// 0 stands for a missing key as well as for a stored 0, and a null map also gives 0.
std::uint32_t lookupWordMap(const WordMap* map, std::uint32_t key) {
  const WordMapRecord record{key, 0};
  const auto* found = static_cast<const WordMapRecord*>(findInRbTree(map, &record));
  return found ? found->value : 0;
}

// The callback type has room for one context pointer, so the state, function and caller's context
// travel together in a local struct. Values arrive in tree order, not by ascending key.
void forEachWordMapValue(BackendState* state, const WordMap* map, WordMapValueFunction function, void* context) {
  struct Visit {
    BackendState* state;
    WordMapValueFunction function;
    void* context;
  } visit{state, function, context};
  walkRbTreePreOrder(state, map, [](void* c, void* record) {
    auto* v = static_cast<Visit*>(c);
    v->function(v->state, v->context, static_cast<WordMapRecord*>(record)->value);
  }, &visit);
}

int compareOperandTuples(const void* a, const void* b) {
  const auto* x = static_cast<const OperandTupleRecord*>(a);
  const auto* y = static_cast<const OperandTupleRecord*>(b);
  // Tuples of different length are never equal, and a shorter one sorts first whatever its
  // arguments are.
  if (x->count != y->count) return threeWay(x->count, y->count);
  // The fields and their order are those of compareArguments; the sign is taken three-way
  // so that large numbers (immediates) cannot wrap the order.
  for (std::uint32_t i = 0; i < x->count && i < OPERAND_TUPLE_MAX; ++i) {
    const HwArgument& p = x->arguments[i];
    const HwArgument& q = y->arguments[i];
    const std::uint32_t fields[][2] = {
        {p.registerType, q.registerType}, {p.registerNumber, q.registerNumber}, {p.elementOffset, q.elementOffset},
        {p.indexType, q.indexType},       {p.indexNumber, q.indexNumber},       {p.indexWord1, q.indexWord1},
        {p.indexWord0, q.indexWord0},
    };
    // The first differing field decides, and earlier arguments outweigh later ones. The stored
    // value is not compared.
    for (const auto& field : fields)
      if (int order = threeWay(field[0], field[1])) return order;
  }
  return 0;
}

OperandTupleMap* createOperandTupleMap(BackendState* state) {
  return createRbTree(state, sizeof(OperandTupleRecord), &compareOperandTuples);
}

void destroyOperandTupleMap(BackendState* state, OperandTupleMap* map) { destroyRbTree(state, map); }

namespace {

// Copies into a fixed array without a bound of its own, so callers must first check count against
// OPERAND_TUPLE_MAX.
OperandTupleRecord makeTuple(std::uint32_t count, const HwArgument* arguments, std::uint32_t value) {
  OperandTupleRecord record{};
  record.count = count;
  for (std::uint32_t i = 0; i < count; ++i) record.arguments[i] = arguments[i];
  record.value = value;
  return record;
}

}  // namespace

void insertIntoOperandTupleMap(BackendState* state, OperandTupleMap* map, std::uint32_t count,
                               const HwArgument* arguments, std::uint32_t value) {
  if (count > OPERAND_TUPLE_MAX) raiseBackendErrorInCore(state);
  const OperandTupleRecord record = makeTuple(count, arguments, value);
  insertIntoRbTree(state, map, &record);
}

std::uint32_t lookupOperandTupleMap(const OperandTupleMap* map, std::uint32_t count, const HwArgument* arguments) {
  // Insertion refuses longer tuples, so a lookup for one can answer 0 at once. As in the word map,
  // 0 may also be a stored value.
  if (map == nullptr || count > OPERAND_TUPLE_MAX) return 0;
  const OperandTupleRecord record = makeTuple(count, arguments, 0);
  const auto* found = static_cast<const OperandTupleRecord*>(findInRbTree(map, &record));
  return found ? found->value : 0;
}

}  // namespace vorna

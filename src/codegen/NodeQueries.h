// Questions the translation asks of a node graph's shape.
#pragma once

namespace vorna {

class Node;

// Whether the node is a conditional kill or one can be reached from it through the users
// of its outputs (users without outputs end a path).
bool reachesConditionalKill(const Node* node);

}  // namespace vorna

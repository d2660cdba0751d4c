// Questions the translation asks of a node graph's shape.
#pragma once

#include <cstdint>

namespace vorna {

class Node;
class VectorAluNode;

// The machine conversion opcode a vector pack stands for; no single conversion is an
// internal error, and so are modifiers on the first operand of a pack with a pass-through.
std::uint32_t getVectorAluConversionOpcode(const VectorAluNode* node);
// A full four-lane 188 pack whose users are all register aliases.
bool isFullPackFeedingRegAliases(const VectorAluNode* node);

// Whether the node is a conditional kill or one can be reached from it through the users
// of its outputs (users without outputs end a path).
bool reachesConditionalKill(const Node* node);

}  // namespace vorna

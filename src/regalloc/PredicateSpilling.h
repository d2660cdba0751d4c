// Predicate spilling: a predicate's value moves into a temporary held in one test mode;
// definitions write the temporary and every use recreates a short-lived predicate from it.
#pragma once

#include <cstdint>

#include "machine/HwArgument.h"

namespace vorna {

struct BackendState;
struct HwBlock;
struct HwInstruction;
struct RegisterInfo;
struct SpillCreatedPredicates;

// The way a test leaves its condition in a temporary; 7 from a query means "no vote".
inline constexpr std::uint32_t TEST_MODE_COUNT = 6;
inline constexpr std::uint32_t TEST_MODE_NO_VOTE = 7;

struct PredicateSpillWeb {
  RegisterInfo* info;
  std::uint32_t predicate;
  std::uint32_t temporary;
  std::uint32_t mode;
  std::int32_t groupUsePredicate;  // -1 until made
};

// 1 when the web of k had a use or definition to rewrite.
std::uint32_t spillPredicate(BackendState* state, SpillCreatedPredicates* created, std::uint32_t k);

HwInstruction* emitPredicateTest(BackendState* state, HwBlock* block, HwInstruction* before, bool writesPredicate,
                                 std::uint32_t destination, std::uint32_t temporary, std::uint32_t mode,
                                 bool negated);
// The test inserted after `after` (null: at the block's start).
HwInstruction* emitPredicateTestAfter(BackendState* state, HwBlock* block, HwInstruction* after,
                                      bool writesPredicate, std::uint32_t destination, std::uint32_t temporary,
                                      std::uint32_t mode, bool negated);
HwInstruction* emitPredicateRetest(BackendState* state, HwBlock* block, HwInstruction* before,
                                   std::uint32_t predicate, const PredicateSpillWeb* web, bool negated);

std::uint32_t getScalarTestMode(BackendState* state, const HwInstruction* inst, std::uint32_t* canWriteTemporary);
// A form-1 test whose source 1 sits in an odd register and broadcasts x first has its
// broadcast source 0 normalised.
std::uint32_t getVectorTestMode(BackendState* state, HwInstruction* inst, std::uint32_t* canWriteTemporary);

}  // namespace vorna

// Predicates, source modifiers, per-source parameter values and commutation of machine
// instructions.
#pragma once

#include <cstdint>

namespace vorna {

// Declares the calls that read and change an instruction's predicate slots, the modifier record
// and parameter values of each source, and the order of its sources. Instructions and state are
// passed by pointer and start as forward declarations, so nearly everything here needs no full
// type. The full instruction type comes in only after the declarations, for the one inline body
// that reads a field of it. Calls on two instructions pair each one with the source index that
// follows it.
struct BackendState;
struct HwInstruction;

// Three words per source in the parameter blocks of classes 1, 2 (sources 0 to 2), 11, 22.
struct SourceModifiers {
  // The order and width of these three words are the layout of the parameter block, so adding,
  // reordering or narrowing a field shifts the records of later sources. At three words each,
  // source 2 begins six words after source 0.
  std::uint32_t negate;
  std::uint32_t absolute;
  // canEncodeImmediateOperand tests for exactly 2; any other value makes it take the lower half.
  std::uint32_t component;  // e.g. 2 selects the upper 16-bit half
};

// Predicates. A slot without argument reads as predicate register -1 (none).
void setPredicate(BackendState* state, HwInstruction* inst, std::uint32_t predicate, bool negate, std::uint32_t n);
void setScalarPredicate(BackendState* state, HwInstruction* inst, std::uint32_t predicate, bool negate);
void makePredicatePerChannel(BackendState* state, HwInstruction* inst);
void clearPredicates(BackendState* state, HwInstruction* inst);
void resizePredicateSlots(BackendState* state, HwInstruction* inst, std::uint32_t n);
// Declared without a body because HwInstruction is still incomplete here; the definition follows
// the include at the end of the header.
inline bool isUnpredicated(const HwInstruction* inst);
void getPredicate(const HwInstruction* inst, std::uint32_t* predicateOut, bool* negateOut, bool* perChannelOut,
                  std::uint32_t n);
bool isPredicateNegated(const BackendState* state, const HwInstruction* inst);
bool isPredicatePerChannel(const BackendState* state, const HwInstruction* inst);
void copyPredicate(BackendState* state, HwInstruction* dst, const HwInstruction* src);
int comparePredicates(const HwInstruction* a, const HwInstruction* b);
// Depends on comparePredicates answering 0 for equal predicates, so that convention cannot change
// without this line.
inline bool samePredicates(const HwInstruction* a, const HwInstruction* b) { return comparePredicates(a, b) == 0; }

// Source modifiers.
SourceModifiers* getSourceModifiers(BackendState* state, const HwInstruction* inst, std::uint32_t i);
// The answer is a 32-bit word and not a bool: test it for non-zero instead of comparing it with 1.
std::uint32_t isSourceNegated(BackendState* state, const HwInstruction* inst, std::uint32_t i);
std::uint32_t isSourceAbsolute(BackendState* state, const HwInstruction* inst, std::uint32_t i);
bool hasSourceModifier(BackendState* state, const HwInstruction* inst, std::uint32_t i);
void toggleSourceNegate(BackendState* state, HwInstruction* inst, std::uint32_t i);
void setSourceAbsolute(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t value);
// Folds an outer pair of modifiers into a source's record: abs(abs x) keeps the inner
// absolute, and an outer negate of a non-absolute value flips the inner negate.
void combineSourceModifiers(SourceModifiers* record, const SourceModifiers* outer);
void applySourceModifiers(BackendState* state, HwInstruction* inst, std::uint32_t i, const SourceModifiers* outer);
void copySourceWithModifiers(BackendState* state, HwInstruction* dst, std::uint32_t i, HwInstruction* src,
                             std::uint32_t j);

// Component selectors and per-source parameter values.
std::uint32_t getSourceComponent(BackendState* state, const HwInstruction* inst, std::uint32_t i);
void setSourceComponent(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t value);
void clearSourceComponent(BackendState* state, HwInstruction* inst, std::uint32_t i);
void copySourceWithComponent(BackendState* state, HwInstruction* dst, std::uint32_t i, const HwInstruction* src,
                             std::uint32_t j);
void setPairedOperandWord(BackendState* state, HwInstruction* inst, std::uint32_t n, std::uint32_t value);
std::uint32_t getPairedOperandWord(BackendState* state, const HwInstruction* inst, std::uint32_t n);
bool hasSymmetricSources(BackendState* state, const HwInstruction* inst);
void copySourceParams(BackendState* state, HwInstruction* dst, std::uint32_t i, const HwInstruction* src,
                      std::uint32_t j);
void copySourceWithParams(BackendState* state, HwInstruction* dst, std::uint32_t i, const HwInstruction* src,
                          std::uint32_t j);
// The instruction moved from is not const, unlike in copySourceWithParams, so do not pass one that
// has to stay as it is.
void moveSourceWithParams(BackendState* state, HwInstruction* dst, std::uint32_t i, HwInstruction* src,
                          std::uint32_t j);
void swapSourcesWithParams(BackendState* state, HwInstruction* a, std::uint32_t i, HwInstruction* b,
                           std::uint32_t j);
void swapSourcesOfInstruction(BackendState* state, HwInstruction* inst, std::uint32_t i, std::uint32_t j);
void swapClass26Sources(BackendState* state, HwInstruction* inst);

// Source comparison.
bool sameSourceOperand(BackendState* state, const HwInstruction* a, std::uint32_t i, const HwInstruction* b,
                       std::uint32_t j);
// A differing negate is reported through the last pointer, apart from the result, so a caller that
// cares about sign has to look at both.
bool sameSourceIgnoringNegate(BackendState* state, const HwInstruction* a, std::uint32_t i, const HwInstruction* b,
                              std::uint32_t j, bool* negateDiffersOut);
int orderSourceParams(BackendState* state, const HwInstruction* a, std::uint32_t i, const HwInstruction* b,
                      std::uint32_t j);

// Commutation.
bool getCommutablePair(BackendState* state, const HwInstruction* inst, const std::uint32_t** pairOut);
bool hasCommutativeFirstSources(BackendState* state, const HwInstruction* inst);
void commuteSources(BackendState* state, HwInstruction* inst);

}  // namespace vorna

#include "machine/HwInstruction.h"

namespace vorna {
// Looks at the number of slots and not at their contents: an instruction whose only slot holds
// register -1 still counts as predicated here.
inline bool isUnpredicated(const HwInstruction* inst) { return inst->predicateCount == 0; }
}  // namespace vorna

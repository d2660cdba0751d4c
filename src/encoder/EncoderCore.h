// The encoder's view of the core it encodes for: the feature and errata words and the few
// counts that decide which fields and forms the core offers.
#pragma once

#include <cstdint>

namespace vorna {

// Filled by the caller from the chosen core revision's description; the encoder reads the
// core through these queries only.
struct EncoderCore {
  std::uint32_t featureWordA = 0;
  std::uint32_t featureWordB = 0;
  std::uint32_t errataWord = 0;
  std::uint32_t secondErrataWord = 0;
  std::uint32_t firstLimit = 0;
  std::uint32_t secondLimit = 0;
  std::uint32_t branchFieldWidth = 0;
  std::uint32_t internalRegisterLimit = 0;
  // Bit n set: special register n may appear only where a format allows it.
  std::uint64_t restrictedSpecialRegisters = 0;

  bool hasFeatureA(unsigned bit) const { return bit < 32 && ((featureWordA >> bit) & 1u) != 0; }
  bool hasFeatureB(unsigned bit) const { return bit < 32 && ((featureWordB >> bit) & 1u) != 0; }
  bool hasErratum(unsigned bit) const { return bit < 32 && ((errataWord >> bit) & 1u) != 0; }

  // Feature word A bit 27: the vector register and instruction forms.
  bool hasVectorForms() const { return hasFeatureA(27); }
  // Feature word A bit 0: branch targets may be odd instruction indices.
  bool allowsOddBranchTargets() const { return hasFeatureA(0); }
  // Feature word B bit 7: the bank of an indexed operand is coded apart from its number.
  bool hasIndexBankField() const { return hasFeatureB(7); }
  // Feature word B bit 6: split immediates take 18 bits instead of 14.
  bool hasWideSplitImmediate() const { return hasFeatureB(6); }
  bool isRestrictedSpecialRegister(std::uint32_t number) const {
    return number < 64 && ((restrictedSpecialRegisters >> number) & 1u) != 0;
  }
};

}  // namespace vorna

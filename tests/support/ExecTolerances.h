// How far two runs of one program may differ and still agree, for every scalar kind, with
// the reason for each figure. The execution checks read these and nothing else.
#pragma once

#include "ir/IrVocabulary.h"

namespace vorna::testing {

struct ExecTolerance {
  // |a - b| <= absolute + relative * max(|a|, |b|); NaN agrees with NaN only, an infinity
  // with the same infinity only.
  double relative;
  double absolute;
};

// Derivatives and the levels of detail taken from them have no figure of their own: a
// derivative is the difference of two pixels' values (QuadDerivatives.h), each computed with
// the freedom above, and the slopes of the inputs (1/64 to 1/16) keep that difference at
// least about 1/64 of the values' scale, so the few ulps each side may move stay within the
// fp32 figure. Where a program's derivative cancels further, the stability runs (which move
// each pixel of the quad by a rounding of its own) find the vector ill-conditioned and it
// is left out.
inline ExecTolerance toleranceOf(IrScalarKind kind) {
  switch (kind) {
  // Passes may legally change the rounding of fp32 arithmetic: a division becomes a
  // multiplication by the reciprocal, a normalise a reciprocal square root and products,
  // constants fold in double, dot products lose or gain a rounding. Each costs at most two
  // ulps (2^-22 relative) on one operation, and a program chains up to about a hundred
  // roundings between an input and an output: 2^-14 relative. The absolute part covers
  // sums that cancel to near zero, whose rounding error is relative to the terms, not to
  // the result (terms of the test inputs stay below 2^4 in magnitude).
  case IrScalarKind::FP32:
  case IrScalarKind::FP64:
    return {1.0 / (1 << 14), 1.0 / (1 << 10)};
  // fp16 keeps 11 significant bits: a rewrite costs a few ulps of 2^-10.
  case IrScalarKind::FP16:
    return {1.0 / (1 << 7), 1.0 / (1 << 7)};
  // The fixed format steps by 1/255: a rewrite may move a value by two steps.
  case IrScalarKind::FX10:
    return {0, 2.0 / 255};
  // Integers, bools and every comparison are exact.
  default:
    return {0, 0};
  }
}

} // namespace vorna::testing

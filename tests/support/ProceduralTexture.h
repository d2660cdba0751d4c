// The procedural texture of the execution checks: every sampler reads a fixed, smooth
// function of its coordinates and level, so that an interpreter can sample without
// images and two runs of one program sample the same values.
#pragma once

#include <cstdint>

#include "ir/IrVocabulary.h"

namespace vorna::testing {

// One read. `coordinates` hold the dimension's coordinate count (already divided for a
// projective read); `texture` tells the samplers of a program apart; `level` is the level
// of detail the read asked for (0 for an implicit level). The four channels lie in
// [0.05, 0.95]; a cube read depends on the direction only.
void sampleProceduralTexture(std::uint32_t texture, SamplerDimension dimension,
                             const double *coordinates, double level, double channels[4]);

// The footprint of a depth-comparison read: the first channel of the four texels around the
// coordinates on a 256-texel grid (first coordinate lower then upper, for the lower then the
// upper texel of the second), and their bilinear weights, each rounded to fp16 as the
// hardware hands them over. A comparison read passes the weights of the texels that lie
// above the reference.
void proceduralFootprint(std::uint32_t texture, SamplerDimension dimension, const double *coordinates,
                         double level, double texels[4], double weights[4]);

// The result of a depth-comparison read against `reference`, in [0, 1].
double percentageCloser(std::uint32_t texture, SamplerDimension dimension, const double *coordinates,
                        double level, double reference);

// The level of detail of a read with explicit derivatives: log2 of the longer gradient
// over a 256-texel image, plus `bias`, never below 0. The bias adds to the level before
// the clamp, as scaling both gradients by 2^bias does.
double levelFromGradients(const double *ddx, const double *ddy, std::uint32_t count, double bias = 0);

// A texture number for a sampler's name (the same name always gives the same number).
std::uint32_t textureNumberOfName(const char *name);

} // namespace vorna::testing

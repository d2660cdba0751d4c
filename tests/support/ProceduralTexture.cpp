// The procedural texture: a sum of sines with frequencies and phases taken from the
// texture number, damped as the level grows, like a mip chain that averages detail away.
#include "support/ProceduralTexture.h"

#include <cmath>

#include "support/RuntimeHalf.h"

namespace vorna::testing {

void sampleProceduralTexture(std::uint32_t texture, SamplerDimension dimension,
                             const double *coordinates, double level, double channels[4]) {
  std::uint32_t count = 0;
  switch (dimension) {
  case SamplerDimension::DIM_1D:
    count = 1;
    break;
  case SamplerDimension::DIM_2D:
  case SamplerDimension::RECT:
    count = 2;
    break;
  case SamplerDimension::DIM_3D:
  case SamplerDimension::CUBE:
    count = 3;
    break;
  default:
    // Other dimensions read no coordinate: the position stays at the origin and only texture,
    // channel and level matter.
    count = 0;
    break;
  }
  double position[3] = {0, 0, 0};
  for (std::uint32_t i = 0; i < count; ++i) position[i] = coordinates[i];
  if (dimension == SamplerDimension::CUBE) {
    const double length = std::sqrt(position[0] * position[0] + position[1] * position[1] +
                                    position[2] * position[2]);
    // Keeps the direction alone: (0, 0, 2) and (0, 0, 5) both become (0, 0, 1). The length test
    // avoids a division by zero for the zero vector.
    for (double &p : position) p = length > 0 ? p / length : 0;
  }
  // Level 0 or below gives 1, level 4 gives 0.5.
  const double damping = 1.0 / (1.0 + 0.25 * (level > 0 ? level : 0));
  for (std::uint32_t channel = 0; channel < 4; ++channel) {
    double phase = 0.7 * channel + 0.31 * (texture % 11);
    // Unused coordinates are 0 and add nothing. The frequency takes one of six values from 1.1 to
    // 2.95; texture 1, channel 0, i = 1 gives 12 % 6 = 0 and so 1.1.
    for (std::uint32_t i = 0; i < 3; ++i)
      phase += position[i] * (1.1 + 0.37 * ((texture * 7 + channel * 3 + i * 5) % 6));
    channels[channel] = 0.5 + 0.45 * damping * std::sin(phase);
  }
}

void proceduralFootprint(std::uint32_t texture, SamplerDimension dimension, const double *coordinates,
                         double level, double texels[4], double weights[4]) {
  constexpr double SIZE = 256.0;
  double lower[2];
  double fraction[2];
  for (std::uint32_t i = 0; i < 2; ++i) {
    // Texel centres lie half a texel in: coordinate 0.5 scales to 127.5, so the lower texel is 127
    // and the fraction 0.5. A 1D read may pass a single coordinate, so the second is not touched.
    const double scaled = (i == 0 || dimension != SamplerDimension::DIM_1D ? coordinates[i] : 0.0) * SIZE - 0.5;
    lower[i] = std::isfinite(scaled) ? std::floor(scaled) : 0.0;
    fraction[i] = std::isfinite(scaled) ? scaled - lower[i] : 0.0;
  }
  for (std::uint32_t t = 0; t < 4; ++t) {
    // Bit 0 of t picks the column and bit 1 the row, so t = 2 is the lower column in the upper
    // row.
    const std::uint32_t dx = t & 1;
    const std::uint32_t dy = t >> 1;
    double position[3] = {coordinates[0], 0, 0};
    const std::uint32_t count = dimension == SamplerDimension::DIM_1D ? 1 : dimension == SamplerDimension::CUBE ? 3 : 2;
    for (std::uint32_t i = 1; i < count; ++i) position[i] = coordinates[i];
    position[0] = (lower[0] + dx + 0.5) / SIZE;
    if (count > 1) position[1] = (lower[1] + dy + 0.5) / SIZE;
    double channels[4];
    sampleProceduralTexture(texture, dimension, position, level, channels);
    texels[t] = channels[0];
    // A 1D read has one row, so the texels with dy = 1 get weight 0.
    const double weight = (dx != 0 ? fraction[0] : 1 - fraction[0]) *
                          (count == 1 ? (dy == 0 ? 1.0 : 0.0) : dy != 0 ? fraction[1] : 1 - fraction[1]);
    weights[t] = halfBitsToFloat(runtimeHalfBits(weight));
  }
}

double percentageCloser(std::uint32_t texture, SamplerDimension dimension, const double *coordinates,
                        double level, double reference) {
  double texels[4];
  double weights[4];
  proceduralFootprint(texture, dimension, coordinates, level, texels, weights);
  double sum = 0;
  // Both sides are compared as floats, and a texel equal to the reference adds nothing.
  for (std::uint32_t t = 0; t < 4; ++t)
    if (static_cast<float>(texels[t]) > static_cast<float>(reference)) sum += weights[t];
  return sum;
}

double levelFromGradients(const double *ddx, const double *ddy, std::uint32_t count, double bias) {
  double x = 0;
  double y = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    x += ddx[i] * ddx[i];
    y += ddy[i] * ddy[i];
  }
  const double longer = std::sqrt(x > y ? x : y) * 256.0;
  // x and y hold squared lengths, hence the root above. A longer gradient of 1/32 covers 8 texels
  // and gives level 3 before the bias. Zero gradients skip the logarithm and ignore the bias.
  const double level = longer > 0 ? std::log2(longer) + bias : 0;
  return level > 0 ? level : 0;
}

std::uint32_t textureNumberOfName(const char *name) {
  std::uint32_t hash = 2166136261u;
  for (const char *c = name; c != nullptr && *c != '\0'; ++c)
    hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
  // Reducing to 0..999 means that two different names can share a number.
  return hash % 1000;
}

} // namespace vorna::testing

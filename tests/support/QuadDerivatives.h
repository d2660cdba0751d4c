// The derivatives of the execution checks. The GPU runs fragments in 2x2 quads and takes a
// derivative as the difference of a value between neighbouring pixels of the quad; the
// interpreters model this the same way for the IR (DDX, DDY, the implicit level of a
// sample) and for the machine (the gradient opcodes, the implicit level of a sample):
//
// - A checked run is pixel 0 of a quad; pixel 1 is its right neighbour and pixel 2 the one
//   below. The neighbours run the same program on the same uniforms, with every
//   interpolated input displaced by a fixed slope per input, lane and axis
//   (quadInputSlope).
// - Derivatives are coarse: every pixel of the quad takes d/dx as pixel 1 less pixel 0 and
//   d/dy as pixel 2 less pixel 0, so the fourth pixel is never needed.
// - A derivative site (an instruction that differentiates) records what it differentiates
//   at each of its executions in a run; the pixels' records of one execution are matched by
//   the site and the count of its executions before, which holds while the pixels follow the
//   same path. Pixel 0 reaching an execution that a neighbour did not reach leaves its
//   derivatives undefined (the run fails with QUAD_DIVERGED). A machine program keeps
//   running a pixel it discards, as a helper of its quad; such a pixel delivers nothing, so
//   its run fails so only when the pixel is kept.
// - The quad runs in rounds: the first takes every derivative as 0, each next one the
//   differences of the previous round's records. Once pixel 0 records what it did in the
//   round before, its run is the result: four runs without nested derivatives (the three
//   pixels, then pixel 0 again).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorna::testing {

constexpr std::uint32_t QUAD_PIXELS = 3;
// Rounds before nested derivatives count as not modelled.
constexpr std::uint32_t QUAD_ROUNDS = 5;

// The slope of an interpolated input's lane along axis 0 (x) or 1 (y): from 1/64 to 1/16
// in magnitude. The difference of a value between two pixels is then at least about 1/64 of
// the value's own scale, so fp32 rounding (a few ulps on each side, as passes may change
// it) stays far below the tolerances in the derivative; a sample straight at an input's
// coordinates takes a level from 0 to about 5 of the 256-texel procedural image. Zero for a
// key that is not an interpolated input ("in texcoord0", "in color1").
double quadInputSlope(const std::string &key, std::uint32_t lane, std::uint32_t axis);

// The numbers of a leaf as pixel `pixel` of the quad reads them.
std::vector<double> quadPixelNumbers(const std::string &key, std::vector<double> numbers,
                                     std::uint32_t pixel);
// The same for a leaf that the program gives a meaning only from `low` to `high`: a lane that
// the slope would take out of the range moves the other way.
std::vector<double> quadPixelNumbersInRange(const std::string &key, std::vector<double> numbers,
                                            std::uint32_t pixel, double low, double high);

class QuadDerivatives {
public:
  // Starts the run of `pixel` in the current round.
  void startPixel(std::uint32_t pixel);
  // Records `values` at the site's next execution in this run, and gives back the records
  // of the same execution in the previous round by pixel (all null in the first round, and
  // for a neighbour whose path left pixel 0's). False when pixel 0 finds one missing: the
  // quad's pixels took different paths.
  bool take(const void *site, std::vector<double> values,
            const std::vector<double> *(&previous)[QUAD_PIXELS]);
  // Takes `values` and gives back their differences along x and y (a neighbour less pixel
  // 0, lane by lane; 0 in the first round). False when the quad's pixels took different
  // paths (the differences are then 0).
  bool differences(const void *site, const std::vector<double> &values, std::vector<double> &dx,
                    std::vector<double> &dy);
  // The round has met a derivative site.
  bool metSite() const { return metSite_; }
  // In a round after the first, pixel 0 recorded what it did in the round before. Its
  // neighbours follow its path with inputs that differ only by the slopes, so their records
  // settle with it: its run is the quad's result.
  bool settled() const;
  // Ends a round: true when the next one is needed (this one recorded something else than
  // the previous one).
  bool endRound();
  std::uint32_t round() const { return round_; }
  // The pixel being run.
  std::uint32_t pixel() const { return pixel_; }

  // The gradients of a sample's coordinates for its implicit level, recorded at `site`.
  bool implicitGradients(const void *site, const std::vector<double> &coordinates,
                         std::vector<double> &dx, std::vector<double> &dy) {
    return differences(site, coordinates, dx, dy);
  }

private:
  using Records = std::map<std::pair<const void *, std::uint32_t>, std::vector<double>>;
  Records current_[QUAD_PIXELS];
  Records previous_[QUAD_PIXELS];
  std::map<const void *, std::uint32_t> executions_;
  std::uint32_t pixel_ = 0;
  std::uint32_t round_ = 0;
  bool metSite_ = false;
};

// Runs a quad in rounds (see above) and gives back pixel 0's run of the last round.
// `runPixel(quad, pixel)` runs one pixel; `completed(run)` tells whether it ran to its
// end; `fail(run, error, notCovered)` makes a run fail. A neighbour that fails leaves pixel
// 0 without derivatives.
template <typename Result, typename RunPixel, typename Completed, typename Fail>
Result runQuad(RunPixel runPixel, Completed completed, Fail fail);

// The message of a run whose quad's pixels took different paths to a derivative.
constexpr const char *QUAD_DIVERGED = "the pixels of the quad take different paths to a derivative";

template <typename Result, typename RunPixel, typename Completed, typename Fail>
Result runQuad(RunPixel runPixel, Completed completed, Fail fail) {
  QuadDerivatives quad;
  for (;;) {
    quad.startPixel(0);
    Result checked = runPixel(quad, 0u);
    // Without a derivative the pixel needs no neighbours.
    if (quad.round() == 0 && !quad.metSite()) return checked;
    if (!completed(checked) || quad.settled()) return checked;
    for (std::uint32_t pixel = 1; pixel < QUAD_PIXELS; ++pixel) {
      quad.startPixel(pixel);
      const Result neighbour = runPixel(quad, pixel);
      if (!completed(neighbour)) {
        fail(checked, std::string("a neighbouring pixel of the quad fails: ") + neighbour.error,
             neighbour.notCovered);
        return checked;
      }
    }
    if (!quad.endRound()) return checked;
    if (quad.round() >= QUAD_ROUNDS) {
      fail(checked, "not covered: derivatives nest deeper than the quad's rounds", true);
      return checked;
    }
  }
}

} // namespace vorna::testing

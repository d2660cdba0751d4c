// The quad of the derivative model: the neighbours' inputs and the records of each round.
#include "support/QuadDerivatives.h"

#include <cmath>

namespace vorna::testing {

// The slope is a pure function of key, lane and axis, so a pixel gets the same displacement each
// time it is run again. lane * 2 + axis + 1 gives each pair its own number: lane 0 has 1 and 2,
// lane 1 has 3 and 4.
double quadInputSlope(const std::string &key, std::uint32_t lane, std::uint32_t axis) {
  if (key.rfind("in texcoord", 0) != 0 && key.rfind("in color", 0) != 0) return 0;
  std::uint32_t hash = 2166136261u;
  for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  hash = (hash ^ (lane * 2 + axis + 1)) * 16777619u;
  // Folds the high bits down, since the size and the sign below are read from the low bits.
  hash ^= hash >> 15;
  // A multiple of 1/64 from 1 to 4: exact in every float format that holds it.
  const double size = static_cast<double>(1 + (hash >> 3) % 4) / 64.0;
  return (hash & 1) != 0 ? -size : size;
}

std::vector<double> quadPixelNumbers(const std::string &key, std::vector<double> numbers,
                                     std::uint32_t pixel) {
  if (pixel == 0) return numbers;
  // pixel - 1 is the axis: pixel 1 moves along x (0), pixel 2 along y (1).
  for (std::uint32_t lane = 0; lane < numbers.size(); ++lane)
    numbers[lane] += quadInputSlope(key, lane, pixel - 1);
  return numbers;
}

std::vector<double> quadPixelNumbersInRange(const std::string &key, std::vector<double> numbers,
                                            std::uint32_t pixel, double low, double high) {
  if (pixel == 0) return numbers;
  for (std::uint32_t lane = 0; lane < numbers.size(); ++lane) {
    const double slope = quadInputSlope(key, lane, pixel - 1);
    const double moved = numbers[lane] + slope;
    // With a range of 0 to 4, a lane at 4 and a slope of 3/64 moves back to 4 - 3/64. The turned
    // value is not tested again, so the range has to be at least twice the slope wide.
    numbers[lane] = moved >= low && moved <= high ? moved : numbers[lane] - slope;
  }
  return numbers;
}

void QuadDerivatives::startPixel(std::uint32_t pixel) {
  pixel_ = pixel;
  // Counts restart with each pixel, so the n-th execution of a site has the same key in each of
  // them.
  executions_.clear();
  current_[pixel].clear();
}

bool QuadDerivatives::take(const void *site, std::vector<double> values,
                           const std::vector<double> *(&previous)[QUAD_PIXELS]) {
  metSite_ = true;
  const auto key = std::make_pair(site, executions_[site]++);
  current_[pixel_][key] = std::move(values);
  for (const std::vector<double> *&record : previous) record = nullptr;
  if (round_ == 0) return true;
  for (std::uint32_t pixel = 0; pixel < QUAD_PIXELS; ++pixel) {
    const auto found = previous_[pixel].find(key);
    // differences() indexes the three records with one lane count, so a record of another size
    // counts as missing.
    if (found != previous_[pixel].end() && found->second.size() == current_[pixel_][key].size()) {
      previous[pixel] = &found->second;
      continue;
    }
    // Only pixel 0's results are checked: a neighbour whose path leaves the others' goes on
    // with derivatives of 0, which pixel 0 reads only where it took that path too.
    for (const std::vector<double> *&record : previous) record = nullptr;
    return pixel_ != 0;
  }
  return true;
}

bool QuadDerivatives::differences(const void *site, const std::vector<double> &values,
                                  std::vector<double> &dx, std::vector<double> &dy) {
  const std::vector<double> *previous[QUAD_PIXELS];
  const bool followed = take(site, values, previous);
  dx.assign(values.size(), 0.0);
  dy.assign(values.size(), 0.0);
  // take() sets either all three pointers or none, so testing the first is enough.
  if (previous[0] == nullptr) return followed;
  for (std::uint32_t i = 0; i < values.size(); ++i) {
    dx[i] = (*previous[1])[i] - (*previous[0])[i];
    dy[i] = (*previous[2])[i] - (*previous[0])[i];
  }
  return true;
}

namespace {

// Whether two runs recorded the same (NaN records count as equal to NaN).
bool sameRecords(const std::map<std::pair<const void *, std::uint32_t>, std::vector<double>> &now,
                 const std::map<std::pair<const void *, std::uint32_t>, std::vector<double>> &before) {
  if (now.size() != before.size()) return false;
  for (auto a = now.begin(), b = before.begin(); a != now.end(); ++a, ++b) {
    if (a->first != b->first || a->second.size() != b->second.size()) return false;
    // NaN differs from itself; without this case a NaN record would keep the rounds from settling.
    for (std::uint32_t i = 0; i < a->second.size(); ++i)
      if (a->second[i] != b->second[i] && !(std::isnan(a->second[i]) && std::isnan(b->second[i]))) return false;
  }
  return true;
}

} // namespace

bool QuadDerivatives::settled() const { return round_ != 0 && sameRecords(current_[0], previous_[0]); }

bool QuadDerivatives::endRound() {
  bool changed = round_ == 0;
  for (std::uint32_t pixel = 0; pixel < QUAD_PIXELS; ++pixel) {
    // The comparison has to come before the move, which replaces the older records.
    changed = changed || !sameRecords(current_[pixel], previous_[pixel]);
    previous_[pixel] = std::move(current_[pixel]);
    current_[pixel].clear();
  }
  ++round_;
  metSite_ = false;
  return changed;
}

} // namespace vorna::testing

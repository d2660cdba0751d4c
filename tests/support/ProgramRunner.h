// Runs the entry function of a whole program in the IR interpreter: inputs by semantic,
// uniforms by name, samplers reading the procedural texture, outputs by semantic. The same
// input vector gives the same values to the program before and after any pass, whatever
// the pass did to the shape of the entry's arguments and uniforms, because every leaf is
// named by its semantic or its uniform path, never by its position.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/IrInterpreter.h"

namespace vorna {
class IrModule;
class IrVectorType;
} // namespace vorna

namespace vorna::testing {

// The numbers of one leaf of the interface: `key` is "in texcoord0" for an input, "uniform
// lights[1].color" for a leaf of a uniform. As many numbers as the vector has lanes.
using ProgramInputSource =
    std::function<std::vector<double>(const std::string &key, const IrVectorType &type)>;

// The input vectors of the differential runs. Vector 0 is all zeros, 1 all ones, 2 all
// minus ones, 3 tiny, 4 huge, 5 negative zero (each as the leaf's kind can hold it); the
// rest are pseudo-random, a fixed function of the key, the vector and the lane.
std::vector<double> programInputNumbers(const std::string &key, const IrVectorType &type,
                                        std::uint32_t vector);
constexpr std::uint32_t PROGRAM_EDGE_VECTOR_COUNT = 6;
// The same vectors for a leaf whose program has a meaning only for numbers from `low` to
// `high` (a pixel coordinate that indexes a table): an edge value outside becomes the
// nearer end, and the pseudo-random numbers spread over the range.
std::vector<double> programInputNumbersInRange(const std::string &key, const IrVectorType &type,
                                               std::uint32_t vector, double low, double high);

struct ProgramRunResult {
  bool completed = false;
  bool discarded = false;
  bool notCovered = false;
  // As IrRunResult has them.
  bool nonFinite = false;
  bool readUnwritten = false;
  std::string roundingTie;
  std::string error;
  // "out color0" or "out position" to the value of that leaf.
  std::map<std::string, IrRuntimeValue> outputs;
};

struct ProgramRunOptions {
  // Set once "legalize killc" has given KILLC the target's form.
  bool killcOnFalse = false;
  std::uint64_t stepLimit = 200000;
  // As IrRunOptions has them.
  double perturbation = 0;
  std::uint32_t perturbationSeed = 0;
  std::uint32_t unwrittenFill = 0;
  bool breakRoundingTies = false;
  // The numbers of a leaf as pixel `pixel` of the quad reads them (QuadDerivatives.h); without
  // one, quadPixelNumbers.
  std::function<std::vector<double>(const std::string &key, const std::vector<double> &numbers,
                                    std::uint32_t pixel)>
      pixelNumbers;
};

// Runs the module's entry function.
ProgramRunResult runProgram(const IrModule &module, const ProgramInputSource &inputs,
                            const ProgramRunOptions &runOptions = {});

} // namespace vorna::testing

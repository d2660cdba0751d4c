// The whole-program runner: binding records name the leaves of entry arguments, uniform
// paths name the leaves of uniforms.
#include "support/ProgramRunner.h"

#include <cmath>
#include <limits>

#include "ir/IrFunction.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/ProgramBinding.h"
#include "support/Casting.h"
#include "support/ProceduralTexture.h"
#include "support/QuadDerivatives.h"
#include "support/RuntimeHalf.h"

namespace vorna::testing {

namespace {

// Scrambles a 64-bit number so that neighbouring inputs, such as the seeds of two lanes, give
// unrelated bits. The arithmetic is unsigned and wraps, so the result is the same on every run.
std::uint64_t mix(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

std::uint64_t hashText(const std::string &text) {
  std::uint64_t hash = 1469598103934665603ull;
  // The cast keeps characters above 127 from being sign-extended, so the hash does not depend on
  // whether char is signed.
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// The key of a binding record: its semantic and index ("texcoord0"), or its name for an
// implicit semantic.
std::string bindingKey(const ProgramBinding *record) {
  // A record of none of the three kinds below leaves semantic null and ends up under its name.
  const char *semantic = nullptr;
  std::uint32_t index = 0;
  std::uint32_t code = 0;
  if (const auto *attribute = dyn_cast<AttributeBinding>(record)) {
    code = static_cast<std::uint32_t>(attribute->getSemantic());
    semantic = getAttributeSemanticName(code);
    index = attribute->getIndex();
  } else if (const auto *varying = dyn_cast<VaryingBinding>(record)) {
    code = static_cast<std::uint32_t>(varying->getSemantic());
    semantic = getVaryingSemanticName(code);
    index = varying->getIndex();
  } else if (const auto *output = dyn_cast<FragmentOutputBinding>(record)) {
    code = static_cast<std::uint32_t>(output->getSemantic());
    semantic = getFragmentOutputSemanticName(code);
    index = output->getIndex();
  }
  if (semantic == nullptr || code == 0)
    return std::string(record->getName().begin(), record->getName().end());
  // The index is written even when it is 0, so the key is "texcoord0" and not "texcoord".
  return std::string(semantic) + std::to_string(index);
}

// The leaves of a type in depth-first order with their paths.
void collectLeaves(const IrType *type, const std::string &path,
                   std::vector<std::pair<std::string, const IrType *>> &leaves) {
  // Arrays add "[i]" and structures ".member" to the path, or the member's position when it has no
  // name. Everything else, a vector included, is one leaf: a structure whose member a is an array
  // of two vectors gives ".a[0]" and ".a[1]". Binding records are matched to leaves by position,
  // so this order must not change.
  if (type->isArray()) {
    for (std::uint32_t i = 0; i < type->getElementCount(); ++i)
      collectLeaves(type->getElementType(i), path + "[" + std::to_string(i) + "]", leaves);
  } else if (const auto *structure = dyn_cast<IrStructType>(type)) {
    for (std::uint32_t i = 0; i < type->getElementCount(); ++i) {
      const char *name = structure->getMemberName(i);
      collectLeaves(type->getElementType(i),
                    path + "." + (name != nullptr && *name != '\0' ? name : std::to_string(i)),
                    leaves);
    }
  } else {
    leaves.emplace_back(path, type);
  }
}

// The numbers of every leaf of the type, each taken from the source under its key.
bool numbersOfType(const IrType *type, const std::vector<std::string> &keys,
                   const ProgramInputSource &inputs, std::vector<double> &numbers) {
  std::vector<std::pair<std::string, const IrType *>> leaves;
  collectLeaves(type, "", leaves);
  // Keys pair with leaves by index, so a different count is refused before anything is read. Later
  // failures can leave part of the numbers appended, and the callers then drop them.
  if (leaves.size() != keys.size()) return false;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const IrType *leaf = leaves[i].second;
    if (const auto *vector = dyn_cast<IrVectorType>(leaf)) {
      const std::vector<double> part = inputs(keys[i], *vector);
      // A source that answers with the wrong number of lanes would shift the numbers of all later
      // leaves.
      if (part.size() != vector->getComponentCount()) return false;
      numbers.insert(numbers.end(), part.begin(), part.end());
    } else if (leaf->isSampler()) {
      // The texture number comes from the key and not from the input source, so each pixel of the
      // quad samples the same texture for this sampler.
      numbers.push_back(textureNumberOfName(keys[i].c_str()));
    } else if (leaf->isPred()) {
      numbers.push_back(0);
    } else {
      return false;
    }
  }
  return true;
}

// Flattens depth first, as collectLeaves does for types, so that a leaf's position also picks its
// binding record. The pointers refer into the value, which must outlive them.
void splitLeaves(const IrRuntimeValue &value, std::vector<const IrRuntimeValue *> &leaves) {
  if (value.kind == IrRuntimeValue::Kind::AGGREGATE) {
    for (const IrRuntimeValue &element : value.elements) splitLeaves(element, leaves);
  } else {
    leaves.push_back(&value);
  }
}

// Null means that there is no list, that the list is too short or that the entry is not a
// ProgramBinding; the callers then fall back to names.
const ProgramBinding *recordAt(const IrValue &value, std::uint32_t position) {
  const auto *list =
      static_cast<const IrListAnnotation *>(value.findAnnotation(IrAnnotationKind::BINDING_LIST));
  if (list == nullptr || position >= list->getRecordCount()) return nullptr;
  return dyn_cast<ProgramBinding>(list->getRecordAt(position));
}

} // namespace

std::vector<double> programInputNumbers(const std::string &key, const IrVectorType &type,
                                        std::uint32_t vector) {
  // Vectors 0 to 5 are fixed edge values, the same in each lane and for each key. Higher vectors
  // are pseudo-random, but depend only on key, vector and lane, so a failing vector can be run
  // again by its number.
  const IrScalarKind kind = type.getScalarKind();
  const bool isFloat = isFloatScalarKind(kind);
  const bool isBool = kind == IrScalarKind::BOOL;
  std::vector<double> numbers;
  for (std::uint32_t lane = 0; lane < type.getComponentCount(); ++lane) {
    double number = 0;
    switch (vector) {
    case 0:
      number = 0;
      break;
    case 1:
      number = 1;
      break;
    case 2:
      // A bool has no -1, so it takes 1 here.
      number = isBool ? 1 : -1;
      break;
    case 3:
      number = isFloat ? 1e-30 : 1;
      break;
    case 4:
      number = isFloat ? 1e30 : isBool ? 1 : 1 << 20;
      break;
    case 5:
      // Only floating-point kinds tell negative zero from zero.
      number = isFloat ? -0.0 : 0;
      break;
    default: {
      // The factor 8 gives each lane a seed of its own as long as a vector has no more than eight
      // lanes.
      const std::uint64_t bits = mix(hashText(key) ^ mix(vector * 8 + lane));
      // The shift leaves 53 bits, as many as a double holds exactly, and the division by 2^53
      // brings them into [0, 1).
      const double unit = static_cast<double>(bits >> 11) / 9007199254740992.0;
      // A unit of 0.5 gives 0 for a float, whose range is -2 up to but not including 2. For an
      // integer it gives floor(8.5) - 8 = 0, in a range of -8 to 8 with both ends possible.
      number = isFloat ? unit * 4 - 2 : isBool ? (bits & 1) : std::floor(unit * 17) - 8;
      break;
    }
    }
    // Rounds to the kind, so that the program starts from numbers its own type can hold.
    numbers.push_back(roundToScalarKind(kind, number));
  }
  return numbers;
}

std::vector<double> programInputNumbersInRange(const std::string &key, const IrVectorType &type,
                                               std::uint32_t vector, double low, double high) {
  std::vector<double> numbers = programInputNumbers(key, type, vector);
  const IrScalarKind kind = type.getScalarKind();
  for (std::uint32_t lane = 0; lane < numbers.size(); ++lane) {
    double &number = numbers[lane];
    if (vector < PROGRAM_EDGE_VECTOR_COUNT) {
      // The edge values the range holds stay, the others become its nearer end.
      number = runtimeMinimum(runtimeMaximum(number, low), high);
    } else {
      // Draws the same bits as programInputNumbers and only maps them to another interval.
      const std::uint64_t bits = mix(hashText(key) ^ mix(vector * 8 + lane));
      const double unit = static_cast<double>(bits >> 11) / 9007199254740992.0;
      // The + 1 lets an integer reach the upper end: for 2 to 5 a unit of 0.9 gives floor(5.6) =
      // 5.
      number = isFloatScalarKind(kind) ? low + unit * (high - low) : std::floor(low + unit * (high - low + 1));
    }
    // The ends of the range need not be representable in the kind, so the number is rounded again
    // after the clamp or the scaling.
    number = roundToScalarKind(kind, number);
  }
  return numbers;
}

namespace {

// One run of the entry as pixel `pixel` of the quad.
ProgramRunResult runPixel(const IrFunction *entry, const ProgramInputSource &quadInputs,
                          const ProgramRunOptions &runOptions, QuadDerivatives &quad,
                          std::uint32_t pixel) {
  ProgramRunResult result;
  // Asks for the quad's common numbers first and then varies them for this pixel. Entry arguments
  // and uniforms both pass through here, under keys that start with "in " and "uniform ".
  const ProgramInputSource inputs = [&](const std::string &key, const IrVectorType &type) {
    return runOptions.pixelNumbers ? runOptions.pixelNumbers(key, quadInputs(key, type), pixel)
                                   : quadPixelNumbers(key, quadInputs(key, type), pixel);
  };

  std::vector<IrRuntimeValue> arguments;
  for (const IrArgument *argument = entry->getFirstArgument(); argument != nullptr;
       argument = argument->getNext()) {
    const auto *pointer = dyn_cast<IrPointerType>(argument->getType());
    if (pointer == nullptr || !argument->isIn() || argument->isOut()) {
      // An empty value holds the place of an argument that gets no input, pure outputs among them,
      // so that positions in the list keep matching those of the entry's arguments when the
      // outputs are read back.
      arguments.emplace_back();
      continue;
    }
    std::vector<std::pair<std::string, const IrType *>> leaves;
    collectLeaves(pointer->getPointee(), "", leaves);
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < leaves.size(); ++i) {
      // Record i of the argument describes leaf i. Without one the key uses the argument's name
      // and the leaf's path, such as "in input.color".
      const ProgramBinding *record = recordAt(*argument, i);
      keys.push_back("in " + (record != nullptr
                                  ? bindingKey(record)
                                  : std::string(argument->getName()) + leaves[i].first));
    }
    std::vector<double> numbers;
    // An input that cannot be made ends the pixel here, with an error and with completed not set
    // by any run.
    if (!numbersOfType(pointer->getPointee(), keys, inputs, numbers)) {
      result.error = std::string("cannot make the input ") + argument->getName();
      return result;
    }
    arguments.push_back(IrRuntimeValue::ofType(pointer->getPointee(), numbers));
  }

  IrRunOptions options;
  options.stepLimit = runOptions.stepLimit;
  options.reportFailures = false;
  options.killcOnFalse = runOptions.killcOnFalse;
  options.perturbation = runOptions.perturbation;
  // Each pixel rounds differently: a derivative that cancels shows as ill-conditioned.
  options.perturbationSeed = runOptions.perturbationSeed + 1000 * pixel;
  options.unwrittenFill = runOptions.unwrittenFill;
  options.breakRoundingTies = runOptions.breakRoundingTies;
  options.derivativeFailure = QUAD_DIVERGED;
  // A derivative that is not finite where the pixel's own values are (a neighbour left the
  // domain of an operation) makes the pixel's result undefined as its own overflow would.
  bool quadNonFinite = false;
  const auto allFinite = [](const std::vector<double> &numbers) {
    for (double number : numbers)
      if (!std::isfinite(number)) return false;
    return true;
  };
  // The callbacks below capture locals by reference, which is sound because runIrFunction is
  // called within this function. The instruction's address tells the quad which derivative is
  // being asked for.
  options.derivative = [&](const IrInstruction &at, const IrRuntimeValue &operand) {
    std::vector<double> dx;
    std::vector<double> dy;
    const std::vector<double> values(operand.lanes, operand.lanes + operand.count);
    // An empty value reports that the quad has no differences for this instruction.
    if (!quad.differences(&at, values, dx, dy)) return IrRuntimeValue();
    const std::vector<double> &taken = at.getOpcode() == IrOpcode::DDY ? dy : dx;
    // The flag is sticky and is raised only when the pixel's own operand is finite; an operand
    // that is already infinite or NaN is not blamed on the quad.
    quadNonFinite = quadNonFinite || (allFinite(values) && !allFinite(taken));
    // Starting from a copy of the operand keeps its kind, scalar type and lane count; only the
    // lanes are replaced.
    IrRuntimeValue derivative = operand;
    for (std::uint32_t i = 0; i < derivative.count; ++i) derivative.lanes[i] = taken[i];
    return derivative;
  };
  options.implicitLevel = [&](const IrInstruction &at, const double *coordinates, std::uint32_t count,
                              double bias, double &level) {
    std::vector<double> ddx;
    std::vector<double> ddy;
    const std::vector<double> position(coordinates, coordinates + count);
    // Implicit sampling takes its level from the coordinate gradients across the quad, under the
    // same rule for non-finite neighbours as an explicit derivative.
    if (!quad.implicitGradients(&at, position, ddx, ddy)) return false;
    quadNonFinite = quadNonFinite || (allFinite(position) && !(allFinite(ddx) && allFinite(ddy)));
    level = levelFromGradients(ddx.data(), ddy.data(), count, bias);
    return true;
  };
  options.globalContents = [&](const IrValue &global, IrRuntimeValue &contents) {
    // Temporaries are not program inputs, and neither are the literals in the constant buffer
    // tested next. Both are turned down before any number is made up for them.
    if (global.isTemp()) return false;
    if (const auto *constant = dyn_cast<IrGlobalConstant>(&global))
      if (constant->getBuffer()->getIndex() == IrConstantBuffer::LITERAL_INDEX) return false;
    const auto *pointer = dyn_cast<IrPointerType>(global.getType());
    if (pointer == nullptr) return false;
    // A sampler keeps the name of the uniform it came from in its binding record when the
    // passes make it a module-level sampler of its own.
    std::string name = global.hasName() ? global.getName() : "";
    if (const ProgramBinding *record = recordAt(global, 0); record != nullptr && global.isSampler())
      name = std::string(record->getName().begin(), record->getName().end());
    std::vector<std::pair<std::string, const IrType *>> leaves;
    collectLeaves(pointer->getPointee(), "", leaves);
    std::vector<std::string> keys;
    // Uniforms are keyed by path and not by semantic: the member color of a global light becomes
    // "uniform light.color".
    for (const auto &leaf : leaves) keys.push_back("uniform " + name + leaf.first);
    std::vector<double> numbers;
    // A leaf kind that numbersOfType cannot fill turns the whole global down, and contents stays
    // untouched.
    if (!numbersOfType(pointer->getPointee(), keys, inputs, numbers)) return false;
    contents = IrRuntimeValue::ofType(pointer->getPointee(), numbers);
    return true;
  };
  const IrRunResult run = runIrFunction(*entry, arguments, options);
  result.completed = run.completed;
  result.discarded = run.discarded;
  result.notCovered = run.notCovered;
  result.nonFinite = run.nonFinite || quadNonFinite;
  result.readUnwritten = run.readUnwritten;
  result.roundingTie = run.roundingTie;
  result.error = run.error;
  // A run that stopped early returns its flags and error but no outputs.
  if (!run.completed) return result;

  std::uint32_t position = 0;
  for (const IrArgument *argument = entry->getFirstArgument(); argument != nullptr;
       argument = argument->getNext(), ++position) {
    // The loop header advances position for skipped arguments too, which keeps it in step with the
    // list built before the run.
    if (!argument->isOut()) continue;
    std::vector<const IrRuntimeValue *> leaves;
    splitLeaves(run.arguments[position], leaves);
    for (std::uint32_t i = 0; i < leaves.size(); ++i) {
      // Runtime values carry no member names, so a leaf without a record is keyed by its number,
      // as in "out color#0", and not by a path as on the input side.
      const ProgramBinding *record = recordAt(*argument, i);
      const std::string key =
          "out " + (record != nullptr ? bindingKey(record)
                                      : std::string(argument->getName()) + "#" + std::to_string(i));
      result.outputs[key] = *leaves[i];
      // An infinity the run took on from a logarithm of zero has no defined value as an
      // output (the machine's formats may not hold it).
      const IrRuntimeValue &leaf = *leaves[i];
      if (leaf.kind == IrRuntimeValue::Kind::VECTOR && isFloatScalarKind(leaf.scalar))
        for (std::uint32_t lane = 0; lane < leaf.count; ++lane)
          if (std::isinf(leaf.lanes[lane])) result.nonFinite = true;
    }
  }
  return result;
}

} // namespace

ProgramRunResult runProgram(const IrModule &module, const ProgramInputSource &inputs,
                            const ProgramRunOptions &runOptions) {
  // IR generation gives the entry function linkage 0 (and a mangled name).
  const IrFunction *entry = nullptr;
  // The walk goes on to the end of the list, but the first function with linkage 0 is the one
  // kept.
  for (const IrFunction *function = module.getFirstFunction(); function != nullptr;
       function = function->getNext())
    if (function->getLinkage() == 0 && entry == nullptr) entry = function;
  if (entry == nullptr) {
    ProgramRunResult result;
    result.error = "no entry function";
    return result;
  }
  // runQuad drives the pixels through these three callbacks: one runs a pixel, one tells whether
  // it completed and one turns a result into a failure.
  return runQuad<ProgramRunResult>(
      [&](QuadDerivatives &quad, std::uint32_t pixel) {
        return runPixel(entry, inputs, runOptions, quad, pixel);
      },
      [](const ProgramRunResult &run) { return run.completed; },
      [](ProgramRunResult &run, const std::string &error, bool notCovered) {
        // Overwrites the status and the error only; outputs already stored in the result stay, so
        // callers must look at completed first.
        run.completed = false;
        run.notCovered = notCovered;
        run.error = error;
      });
}

} // namespace vorna::testing

// Calls of the front end's built-in math and texture functions (one instruction each) and
// of intrinsic functions (one INTRIN naming a target built-in).
#include <cstring>

#include "diagnostics/FrontEndCatalogue.h"
#include "frontend/AstType.h"
#include "frontend/Declaration.h"
#include "frontend/Expression.h"
#include "ir/IrConstant.h"
#include "ir/IrInstructions.h"
#include "ir/IrType.h"
#include "irgen/IrGenerator.h"
#include "support/Casting.h"
#include "support/Checksum.h"
#include "support/FatalError.h"
#include "support/TargetDescription.h"

namespace vorna {

namespace {

// Positions in the front end's list of math built-ins.
enum MathBuiltin : std::uint32_t {
  // The order is relied on: the values from MATH_ABS to MATH_RSQRT index the UNARY table directly,
  // and the three bit-cast functions are recognised as one range. A new entry in between needs
  // matching changes in lowerMathBuiltinCall.
  MATH_ABS,
  MATH_COS,
  MATH_DDX,
  MATH_DDY,
  MATH_EXP2,
  MATH_FLOOR,
  MATH_FRAC,
  MATH_LOG2,
  MATH_NORMALIZE,
  MATH_SIN,
  MATH_RSQRT,
  MATH_MIN,
  MATH_MAX,
  MATH_FREXP,
  MATH_DOT,
  MATH_FLOAT_TO_INT_BITS,
  MATH_FLOAT_TO_RAW_INT_BITS,
  MATH_INT_BITS_TO_FLOAT,
};

// Texture variant flags.
constexpr std::uint8_t VARIANT_SUPPORTED = 1;
constexpr std::uint8_t VARIANT_REFUSED = 2;
constexpr std::uint8_t VARIANT_GRADIENT = 4;
// The flags are bits that are combined: a supported gradient variant with a comparison is 1 | 4 |
// 16 = 21.
constexpr std::uint8_t VARIANT_COMPARE = 16;

// For a scalar or vector argument the first leaf is the whole value. A path without leaves is an
// internal error. The load goes to the end of the generator's current block, so it has to be asked
// for before the instruction that uses it is created.
IrValue* loadFirstLeaf(IrGenerator& generator, const AccessPathRef& path) {
  LeafIterator leaf(generator);
  leaf.begin(path);
  checkInternal(!leaf.isDone());
  return leaf.load();
}

void storeFirstLeaf(IrGenerator& generator, const AccessPathRef& path, IrValue* value) {
  LeafIterator leaf(generator);
  leaf.begin(path);
  checkInternal(!leaf.isDone());
  leaf.store(value);
}

// Only moves to the leaf and reads its type; no instruction is emitted.
IrType* firstLeafType(IrGenerator& generator, const AccessPathRef& path) {
  LeafIterator leaf(generator);
  leaf.begin(path);
  checkInternal(!leaf.isDone());
  return leaf.leafType();
}

IrType* pointeeOf(IrValue* address) {
  const auto* pointer = dyn_cast<IrPointerType>(address->getType());
  checkInternal(pointer != nullptr);
  return pointer->getPointee();
}

}  // namespace

// Appends one path per argument, in call order, and stops at the first one that fails. The paths
// appended before that stay in the vector, so callers give up on the whole call.
bool IrGenerator::lowerBuiltinArguments(const CallExpr* call, Vector<AccessPathRef>& arguments) {
  const auto* callee = dyn_cast<FunctionLikeDecl>(call->getCallee());
  for (std::uint32_t i = 0; i < call->getArgumentCount(); ++i) {
    bool ignored = false;
    // An argument the call converts implicitly (min(v, 0) of a float4 v) becomes a value of
    // the parameter's type, so that the instruction's operands share one type.
    const Expression* argument = call->getArgument(i);
    // Without a known parameter the type recorded in the call is used, even for an argument that
    // is converted implicitly.
    ParameterDecl* parameter = callee != nullptr ? callee->getParameter(i) : nullptr;
    const AstType* type = argument->isImplicitlyConverted() && parameter != nullptr
                              ? parameter->getType()
                              : call->getArgumentType(i);
    AccessPathRef path = lowerExpression(argument, type, ignored);
    if (!path) return false;
    arguments.push_back(path);
  }
  return true;
}

// Lowers the arguments, picks opcode and form, loads the operands, emits one instruction and
// stores its value into a temporary. The temporary lets callers receive an access path, as for
// other expressions.
AccessPathRef IrGenerator::lowerMathBuiltinCall(const CallExpr* call) {
  const auto* callee = dyn_cast<BuiltinMathFunctionDecl>(call->getCallee());
  checkInternal(callee != nullptr);
  Vector<AccessPathRef> arguments;
  if (!lowerBuiltinArguments(call, arguments)) return AccessPathRef();
  const std::uint32_t index = callee->getMathFunctionIndex();
  const SourceLocation location = call->getLocation();
  // frexp has no opcode here and is reported as unsupported by the profile. The test comes before
  // the opcode is chosen, where this index would end in the fatal error.
  if (index == MATH_FREXP) {
    reportAt(diag::frontend::PROFILE_DOES_NOT_SUPPORT_FUNCTION, location)
        .addString(getProfileName())
        .addString("frexp")
        .emit();
    return AccessPathRef();
  }
  AccessPathRef result = createTemporary(call->getType(), location);
  if (!result) return result;
  IrType* type = firstLeafType(*this, result);
  const auto count = static_cast<std::uint32_t>(arguments.size());

  static const IrOpcode UNARY[] = {IrOpcode::ABS,  IrOpcode::COS, IrOpcode::DDX, IrOpcode::DDY,
                                   IrOpcode::EXP2, IrOpcode::FLR, IrOpcode::FRC, IrOpcode::LOG2,
                                   IrOpcode::NRM,  IrOpcode::SIN, IrOpcode::RSQ};
  enum { UNARY_FORM, BINARY_FORM, REINTERPRET_FORM } form = UNARY_FORM;
  IrOpcode opcode = IrOpcode::CONV;
  if (index <= MATH_RSQRT) {
    checkInternal(count == 1);
    // The index is the position in the table: MATH_FLOOR is 5 and selects FLR.
    opcode = UNARY[index];
  } else if (index == MATH_MIN || index == MATH_MAX || index == MATH_DOT) {
    checkInternal(count == 2);
    form = BINARY_FORM;
    // For MATH_DOT this first gives MAX, which the next block overwrites once the number of
    // components is known.
    opcode = index == MATH_MIN ? IrOpcode::MIN : IrOpcode::MAX;
    if (index == MATH_DOT) {
      const AstType* first = call->getArgumentType(0)->stripTypedefs();
      checkInternal(first->isNumeric());
      static const IrOpcode DOTS[] = {IrOpcode::MUL, IrOpcode::DOT2, IrOpcode::DOT3,
                                      IrOpcode::DOT4};
      const std::uint32_t components = first->getComponentCount();
      checkInternal(components >= 1 && components <= 4);
      // The width of the first argument selects the opcode: three components give DOTS[2], which
      // is DOT3. With a single component the dot product is a plain multiplication, hence MUL in
      // the first place.
      opcode = DOTS[components - 1];
    }
  } else if (index >= MATH_FLOAT_TO_INT_BITS && index <= MATH_INT_BITS_TO_FLOAT) {
    checkInternal(count == 1);
    // The three functions share one form: a conversion marked as reinterpreting, which keeps the
    // bits and takes its target from the result type. The opcode variable is not used for it.
    form = REINTERPRET_FORM;
  } else {
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  IrValue* operands[2] = {};
  // Operands are loaded before the instruction is created, because both are appended to the
  // current block and a value must be defined before its use. Two slots are enough, since each
  // accepted function was checked to take one or two arguments.
  for (std::uint32_t i = 0; i < count; ++i) operands[i] = loadFirstLeaf(*this, arguments[i]);
  IrInstruction* instruction = nullptr;
  if (form == UNARY_FORM) {
    instruction = IrUnaryInstruction::create(currentBlock(), opcode, type, location);
  } else if (form == BINARY_FORM) {
    instruction = IrBinaryInstruction::create(currentBlock(), opcode, type, location);
  } else {
    IrConvInstruction* conversion = IrConvInstruction::create(currentBlock(), type, location);
    conversion->setReinterpret(true);
    instruction = conversion;
  }
  for (std::uint32_t i = 0; i < count; ++i) instruction->setOperand(i, operands[i]);
  storeFirstLeaf(*this, result, instruction);
  return result;
}

AccessPathRef IrGenerator::lowerTextureBuiltinCall(const CallExpr* call) {
  const auto* callee = dyn_cast<BuiltinTextureFunctionDecl>(call->getCallee());
  checkInternal(callee != nullptr);
  Vector<AccessPathRef> arguments;
  if (!lowerBuiltinArguments(call, arguments)) return AccessPathRef();
  const std::uint32_t index = callee->getTextureFunctionIndex();
  const SourceLocation location = call->getLocation();
  // Reports the signature as unsupported by the profile and yields a null path, which the caller
  // returns as its own failure.
  auto refuse = [&] {
    callee->appendSignatureText(textBuffer_, MatrixOrder::ROW_MAJOR, true, true);
    reportAt(diag::frontend::PROFILE_DOES_NOT_SUPPORT_FEATURE, location)
        .addString(getProfileName())
        .addString(textBuffer_.data())
        .emit();
    return AccessPathRef();
  };

  IrOpcode opcode = IrOpcode::TEXLD;
  // The function index picks the family of sampling instruction, while the variant flags pick the
  // form within it and say whether the profile has it. Only the first family, up to index 8, looks
  // at the gradient flag for its opcode.
  const std::uint8_t variant = callee->getSignatureVariant();
  if (index <= 8)
    opcode = (variant & VARIANT_GRADIENT) != 0 ? IrOpcode::TEXLDG : IrOpcode::TEXLD;
  else if (index <= 15)
    opcode = IrOpcode::TEXLDP;
  else if (index <= 22)
    opcode = IrOpcode::TEXLDB;
  else if (index <= 29)
    opcode = IrOpcode::TEXLDR;
  else if (index <= 51)
    return refuse();
  else
    raiseFatalError(FATAL_INTERNAL_ERROR);

  std::uint8_t pcf = 0;
  std::uint32_t expected = 2;
  const bool compareAllowed = opcode == IrOpcode::TEXLD || opcode == IrOpcode::TEXLDP ||
                              opcode == IrOpcode::TEXLDG;
  // The variant must match one of a few exact combinations. For TEXLDG the base is 1 | 4 = 5, so 5
  // is a plain sample, 21 one with comparison, and 7 and 23 are refused. Other values are an
  // internal error, as is a comparison on TEXLDB or TEXLDR.
  const std::uint8_t base = opcode == IrOpcode::TEXLDG ? VARIANT_SUPPORTED | VARIANT_GRADIENT
                                                       : VARIANT_SUPPORTED;
  // The gradient form takes four operands and the other forms take two; the operand array is sized
  // for the larger number.
  if (opcode == IrOpcode::TEXLDG) expected = 4;
  if (variant == base) {
    pcf = 0;
  } else if (compareAllowed && variant == (base | VARIANT_COMPARE)) {
    pcf = 1;
  } else if (variant == (base | VARIANT_REFUSED) ||
             (compareAllowed && variant == (base | VARIANT_REFUSED | VARIANT_COMPARE))) {
    return refuse();
  } else {
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  checkInternal(arguments.size() == expected);

  AccessPathRef result = createTemporary(call->getType(), location);
  if (!result) return result;
  IrType* type = firstLeafType(*this, result);
  IrValue* operands[4] = {};
  for (std::uint32_t i = 0; i < expected; ++i) operands[i] = loadFirstLeaf(*this, arguments[i]);
  IrTexLdInstruction* sample = IrTexLdInstruction::create(
      currentBlock(), opcode, type, pcf, call->getResultTypeOverride() != nullptr ? 1 : 0, location);
  for (std::uint32_t i = 0; i < expected; ++i) sample->setOperand(i, operands[i]);
  storeFirstLeaf(*this, result, sample);
  return result;
}

// Arguments are sorted into values read and addresses written. The INTRIN takes the values as
// operands and returns its outputs as one value, which is then stored piece by piece.
AccessPathRef IrGenerator::lowerIntrinsicCall(const CallExpr* call) {
  const auto* callee = dyn_cast<IntrinsicFunctionDecl>(call->getCallee());
  checkInternal(callee != nullptr);
  CallArgumentVector arguments;
  // The result is left out here because collectCallArguments would put it after the parameters,
  // while an intrinsic needs it first.
  if (!collectCallArguments(call, arguments, false)) return AccessPathRef();
  const SourceLocation location = call->getLocation();
  if (!callee->hasVoidType()) {
    AccessPathRef result = createTemporary(call->getType(), location);
    if (!result) return result;
    CallArgument entry;
    entry.path = result;
    entry.direction = DIRECTION_OUT;
    // Being first makes the result output number 0, which decides its place in the returned struct
    // and which address the end of this method returns.
    arguments.insert(arguments.begin(), entry);
  }

  InlineVector<IrValue*, 8> inputs;
  InlineVector<IrValue*, 8> outputs;
  InlineVector<std::uint32_t, 8> outputEntries;
  for (std::uint32_t i = 0; i < arguments.size(); ++i) {
    const CallArgument& argument = arguments[i];
    const std::uint32_t direction = argument.direction;
    // An inout argument passes both tests: its value is loaded as an input and its address is
    // recorded as an output. The load reads the argument's own path, so a temporary need not be
    // filled beforehand.
    if (direction == DIRECTION_NONE || direction == DIRECTION_IN || direction == DIRECTION_INOUT) {
      IrValue* address = argument.path->getAddress(currentBlock());
      IrLdInstruction* value =
          IrLdInstruction::create(currentBlock(), pointeeOf(address), location);
      value->setOperand(0, address);
      inputs.push_back(value);
    }
    if (direction == DIRECTION_OUT || direction == DIRECTION_INOUT) {
      outputs.push_back(argument.temporary != nullptr ? argument.temporary
                                                      : argument.path->getAddress(currentBlock()));
      // Positions among outputs and among arguments differ as soon as an input comes in between,
      // so the argument's index is kept for the copy back.
      outputEntries.push_back(i);
    }
  }

  IrType* resultType = IrVoidType::get();
  InlineVector<IrType*, 8> memberTypes;
  for (IrValue* output : outputs) memberTypes.push_back(pointeeOf(output));
  // The type follows the number of outputs: void for none, the bare type for one, and a struct
  // with one unnamed member per output for more.
  if (outputs.size() == 1)
    resultType = memberTypes[0];
  else if (outputs.size() > 1) {
    InlineVector<const char*, 8> unnamed;
    for (std::uint32_t k = 0; k < memberTypes.size(); ++k) unnamed.push_back("");
    resultType = IrStructType::get(static_cast<std::uint32_t>(memberTypes.size()),
                                   memberTypes.data(), unnamed.data());
  }

  const char* opcodeName = callee->getOpcodeName();
  const TargetDescription* table = inputs_.builtins;
  checkInternal(opcodeName != nullptr && table != nullptr);
  // Built-ins are looked up by the checksum of the opcode name, not by comparing text. The first
  // entry with that id is taken, and a name the table does not have is an internal error.
  const std::uint32_t id =
      nameChecksum(opcodeName, static_cast<std::uint32_t>(std::strlen(opcodeName)));
  const TargetBuiltinEntry* builtin = nullptr;
  for (std::uint32_t i = 0; i < table->getBuiltinCount() && builtin == nullptr; ++i)
    if (table->getBuiltin(i)->id == id) builtin = table->getBuiltin(i);
  checkInternal(builtin != nullptr);

  IrIntrinInstruction* intrinsic = IrIntrinInstruction::create(
      currentBlock(), builtin->id, builtin->name, callee->hasSideEffects() ? 1 : 0,
      callee->dependsOnSideEffects() ? 1 : 0, static_cast<std::uint32_t>(inputs.size()),
      resultType, location);
  for (std::uint32_t i = 0; i < inputs.size(); ++i) intrinsic->setOperand(i, inputs[i]);

  for (std::uint32_t k = 0; k < outputs.size(); ++k) {
    IrValue* value = intrinsic;
    // With several outputs, member k of the returned struct is extracted before it is stored; a
    // single output is the instruction's value itself.
    if (outputs.size() > 1) {
      IrGetElemInstruction* member =
          IrGetElemInstruction::create(currentBlock(), memberTypes[k], 1, location);
      IntegerConstant position;
      position.initUnsigned(32, k);
      member->setOperand(0, intrinsic);
      member->setOperand(1, IrIntVectorConstant::getSplat(position, 1));
      value = member;
    }
    IrStInstruction* store = IrStInstruction::create(currentBlock(), location);
    store->setOperand(0, value);
    store->setOperand(1, outputs[k]);
    const CallArgument& entry = arguments[outputEntries[k]];
    // The value is now in the temporary, but the argument was written through a swizzle or an
    // index, so it still has to be copied through that expression into the real variable.
    if (entry.temporary != nullptr) {
      const bool written =
          storeThroughChain(entry.path, makeAccessPath(entry.temporary, location),
                            entry.expression, findStoreRoot(entry.expression));
      checkInternal(written);
    }
  }
  // Without outputs there is no address to return, and the instruction itself becomes the base of
  // the path.
  if (outputs.empty()) return makeAccessPath(intrinsic, location);
  checkInternal(outputs[0] != nullptr);
  // For a function that is not void this is the temporary inserted at the front of the arguments.
  return makeAccessPath(outputs[0], location);
}

}  // namespace vorna

// Uniquing, queries and printing of vector constants.
#include "ir/IrConstant.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "support/Casting.h"
#include "ir/IrContext.h"
#include "ir/IrType.h"
#include "support/Checksum.h"
#include "support/FatalError.h"
#include "support/OutputStream.h"

namespace vorna {

namespace {

// Creates, compares and prints vector constants of one to four components, kept unique by a pool.
// A request for a type and a number goes through getSplatOfType, which encodes one component to
// suit the scalar kind and passes it to the integer or float class. That class asks the current
// context's pool, which hashes the components, searches the chain stored under the hash and calls
// make only when nothing there matches. The pool owns the constants and destroys them with itself,
// so a context must be current before one is requested.
constexpr std::uint32_t SPECIAL_VALUES[] = {0, 1, 255, 65535, 127, 32767};

// The enumerator's number is the table index, so the enumeration and the table must keep the same
// order: index 2 gives 255.
std::uint32_t getSpecialValue(SpecialConstant special) {
  auto index = static_cast<std::uint32_t>(special);
  checkInternal(index < std::size(SPECIAL_VALUES));
  return SPECIAL_VALUES[index];
}

// Width and signedness together select the kind. One bit exists only as unsigned, for BOOL; a
// signed 1-bit component, like an unlisted width, ends in the fatal error.
IrScalarKind getIntegerScalarKind(const IntegerConstant& component) {
  if (component.isSigned) {
    switch (component.width) {
    case 8: return IrScalarKind::INT8;
    case 16: return IrScalarKind::INT16;
    case 32: return IrScalarKind::INT32;
    case 64: return IrScalarKind::INT64;
    default: break;
    }
  } else {
    switch (component.width) {
    case 1: return IrScalarKind::BOOL;
    case 8: return IrScalarKind::UINT8;
    case 16: return IrScalarKind::UINT16;
    case 32: return IrScalarKind::UINT32;
    case 64: return IrScalarKind::UINT64;
    default: break;
    }
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

IrScalarKind getFloatScalarKind(FloatKind kind) {
  switch (kind) {
  case FloatKind::DOUBLE: return IrScalarKind::FP64;
  case FloatKind::FLOAT: return IrScalarKind::FP32;
  case FloatKind::HALF: return IrScalarKind::FP16;
  case FloatKind::FIXED: return IrScalarKind::FX10;
  }
  raiseFatalError(FATAL_INTERNAL_ERROR);
}

// Each component feeds two words, the first packing width and sign: a signed 32-bit component
// gives 32 << 1 | 1 = 65, an unsigned one 64. The count is not mixed in, so findOrCreate compares
// it separately.
std::uint32_t hashComponents(const IntegerConstant* components, std::uint32_t count) {
  std::uint32_t state = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    state =
        fletcher32AddWord(state, std::uint32_t{components[i].width} << 1 | components[i].isSigned);
    state = fletcher32AddWord(state, components[i].value);
  }
  return state;
}

// The value is hashed as a float even for the DOUBLE kind. Doubles that become the same float
// therefore share a key, and sameComponent tells them apart at double precision.
std::uint32_t hashComponents(const FloatConstant* components, std::uint32_t count) {
  std::uint32_t state = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    state = fletcher32AddWord(state, static_cast<std::uint32_t>(components[i].kind));
    state = fletcher32AddWord(state, std::bit_cast<std::uint32_t>(components[i].toFloat()));
  }
  return state;
}

bool sameComponent(const IntegerConstant& a, const IntegerConstant& b) {
  return a.width == b.width && a.isSigned == b.isSigned && a.value == b.value;
}

bool sameComponent(const FloatConstant& a, const FloatConstant& b) {
  return a.kind == b.kind && a.toDouble() == b.toDouble();
}

// Whether an integral float equals the integer read with sign extension.
bool floatEqualsInteger(const FloatConstant& f, const IntegerConstant& i) {
  double value = f.toDouble();
  // Rejects fractions such as 2.5, and NaN too, because NaN is unequal even to itself. Infinity
  // passes here and is stopped by the range test.
  if (value != std::trunc(value)) return false;
  // Must come before the cast, since converting a double outside the int32 range is undefined.
  if (value < -2147483648.0 || value > 2147483647.0) return false;
  return static_cast<std::int32_t>(value) == i.getSignExtended();
}

}  // namespace

// ---- IrVectorConstant -------------------------------------------------------------------

IrVectorConstant::IrVectorConstant(IrValueKind kind, IrType* type)
    : IrValue(kind, type, SourceLocation()) {}

// A pooled constant is shared by its users and is filed under a hash that covers its component
// kind, so its type may not change after construction.
void IrVectorConstant::setType(IrType*) { raiseFatalError(FATAL_INTERNAL_ERROR); }

IrVectorType* IrVectorConstant::getVectorType() const { return cast<IrVectorType>(getType()); }

std::uint32_t IrVectorConstant::getComponentCount() const {
  return getVectorType()->getComponentCount();
}

void IrVectorConstant::print(OutputStream& stream, std::uint32_t, bool) const {
  stream << getScalarKindName(getVectorType()->getScalarKind()) << '{';
  for (std::uint32_t i = 0, count = getComponentCount(); i < count; ++i) {
    if (i != 0) stream << ", ";
    printComponent(stream, i);
  }
  stream << '}';
}

// The caller passes the same value in three forms, and the scalar kind decides which one is used.
// The other two are ignored.
IrVectorConstant* IrVectorConstant::getSplatOfType(IrType* type, std::int32_t signedValue,
                                                   std::uint32_t unsignedValue, double floatValue) {
  const auto* vector = dyn_cast<IrVectorType>(type);
  checkInternal(vector != nullptr);
  std::uint32_t count = vector->getComponentCount();
  // Keeps the bit pattern: -1 becomes 0xFFFFFFFF, the form handed to initSigned for every signed
  // width.
  auto asUnsigned = static_cast<std::uint32_t>(signedValue);
  IntegerConstant integer;
  FloatConstant number;
  switch (vector->getScalarKind()) {
  case IrScalarKind::BOOL: integer.initUnsigned(1, unsignedValue); break;
  case IrScalarKind::FP64: number.initFromDouble(FloatKind::DOUBLE, floatValue); break;
  case IrScalarKind::FP32: number.initFromDouble(FloatKind::FLOAT, floatValue); break;
  case IrScalarKind::FP16: number.initFromDouble(FloatKind::HALF, floatValue); break;
  case IrScalarKind::FX10: number.initFromDouble(FloatKind::FIXED, floatValue); break;
  // No IntegerConstant holds 64 bits; the front end keeps 64-bit integers out of programs.
  case IrScalarKind::INT64: integer.initSigned(64, asUnsigned); break;
  case IrScalarKind::INT32: integer.initSigned(32, asUnsigned); break;
  case IrScalarKind::INT16: integer.initSigned(16, asUnsigned); break;
  case IrScalarKind::INT8: integer.initSigned(8, asUnsigned); break;
  case IrScalarKind::UINT64: integer.initUnsigned(64, unsignedValue); break;
  case IrScalarKind::UINT32: integer.initUnsigned(32, unsignedValue); break;
  case IrScalarKind::UINT16: integer.initUnsigned(16, unsignedValue); break;
  case IrScalarKind::UINT8: integer.initUnsigned(8, unsignedValue); break;
  default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  // Only one of the two locals was initialized by the switch. isFloat must agree with the four
  // floating cases there, or the untouched one would be used.
  if (vector->isFloat()) return IrFloatVectorConstant::getSplat(number, count);
  return IrIntVectorConstant::getSplat(integer, count);
}

IrVectorConstant* IrVectorConstant::getOfTypeFromInt(IrType* type, std::int32_t value) {
  // A double holds every 32-bit integer exactly, so the floating form loses nothing before it is
  // converted to the target kind.
  return getSplatOfType(type, value, static_cast<std::uint32_t>(value), value);
}

IrVectorConstant* IrVectorConstant::getSpecialOfType(IrType* type, SpecialConstant special) {
  std::uint32_t value = getSpecialValue(special);
  // The largest table entry is 65535, so the signed form is never negative and all three forms
  // agree.
  return getSplatOfType(type, static_cast<std::int32_t>(value), value, value);
}

bool IrVectorConstant::allComponentsAre(SpecialConstant special) const {
  for (std::uint32_t i = 0, count = getComponentCount(); i < count; ++i)
    if (!isComponent(i, special)) return false;
  return true;
}

// Compares by value rather than by pool identity, so an integer vector can equal a float one: {1,
// 2} matches {1.0, 2.0}.
bool IrVectorConstant::equalsPrefix(const IrVectorConstant* other, std::uint32_t n) const {
  if (other == this) return true;
  checkInternal(getType()->isVector() && other->getType()->isVector());
  std::uint32_t compared = std::min(n, getComponentCount());
  // Counts are clipped to n before being compared. For 2 and 4 components, n = 2 compares two of
  // each, while n = 3 gives 2 against 3 and returns false.
  if (compared != std::min(n, other->getComponentCount())) return false;
  const auto* thisFloat = dyn_cast<IrFloatVectorConstant>(this);
  const auto* otherFloat = dyn_cast<IrFloatVectorConstant>(other);
  for (std::uint32_t i = 0; i < compared; ++i) {
    if (thisFloat && otherFloat) {
      const FloatConstant* a = thisFloat->getComponent(i);
      const FloatConstant* b = otherFloat->getComponent(i);
      // Two float vectors of different kinds are an internal error here, not merely unequal, so
      // callers must not mix for example HALF and FLOAT.
      checkInternal(a->kind == b->kind);
      if (a->toDouble() != b->toDouble()) return false;
    } else if (!thisFloat && !otherFloat) {
      // Only the stored value counts; width and sign are ignored, so a signed 32-bit 5 equals an
      // unsigned 16-bit 5.
      if (cast<IrIntVectorConstant>(this)->getComponent(i)->value !=
          cast<IrIntVectorConstant>(other)->getComponent(i)->value)
        return false;
    } else if (thisFloat) {
      if (!floatEqualsInteger(*thisFloat->getComponent(i),
                              *cast<IrIntVectorConstant>(other)->getComponent(i)))
        return false;
    } else {
      if (!floatEqualsInteger(*otherFloat->getComponent(i),
                              *cast<IrIntVectorConstant>(this)->getComponent(i)))
        return false;
    }
  }
  return true;
}

// ---- IrIntVectorConstant ----------------------------------------------------------------

IrIntVectorConstant::IrIntVectorConstant(IrType* type, const IntegerConstant* components,
                                         std::uint32_t count)
    : IrVectorConstant(IrValueKind::INT_VECTOR_CONSTANT, type) {
  // The pool has limited the count to four before it calls make.
  for (std::uint32_t i = 0; i < count; ++i) components_[i] = components[i];
}

IrIntVectorConstant* IrIntVectorConstant::make(const IntegerConstant* components,
                                               std::uint32_t count) {
  // The vector type has a single scalar kind, taken from component 0, so the others must agree
  // with it in width and sign.
  for (std::uint32_t i = 1; i < count; ++i)
    checkInternal(components[i].width == components[0].width &&
                  components[i].isSigned == components[0].isSigned);
  IrType* type = IrVectorType::get(getIntegerScalarKind(components[0]), count);
  // The object is not registered here; findOrCreate links it into a chain, and that chain is what
  // later destroys it.
  return makeObject<IrIntVectorConstant>(type, components, count);
}

IrIntVectorConstant* IrIntVectorConstant::get(const IntegerConstant* components,
                                              std::uint32_t count) {
  return IrContext::getCurrent().getConstantPool().getInt(components, count);
}

IrIntVectorConstant* IrIntVectorConstant::getSplat(IntegerConstant component, std::uint32_t count) {
  // Four copies cover the largest vector; the pool reads just the first count of them and rejects
  // a count outside 1 to 4 before reading.
  IntegerConstant components[4] = {component, component, component, component};
  return get(components, count);
}

bool IrIntVectorConstant::isComponent(std::uint32_t component, SpecialConstant special) const {
  // Compares the stored value as unsigned whatever the component's sign, and the same number is
  // used for each width.
  return components_[component].value == getSpecialValue(special);
}

bool IrIntVectorConstant::isComponentAllOnes(std::uint32_t component) const {
  std::uint32_t value = components_[component].value;
  // The pattern depends on the width: 255 for 8 bits, 65535 for 16. For BOOL only bit 0 matters.
  // The 64-bit kinds end in the fatal error, so callers must exclude them.
  switch (getVectorType()->getScalarKind()) {
  case IrScalarKind::BOOL: return (value & 1) != 0;
  case IrScalarKind::INT32:
  case IrScalarKind::UINT32: return value == 0xFFFFFFFF;
  case IrScalarKind::INT16:
  case IrScalarKind::UINT16: return value == 65535;
  case IrScalarKind::INT8:
  case IrScalarKind::UINT8: return value == 255;
  default: raiseFatalError(FATAL_INTERNAL_ERROR);
  }
}

bool IrIntVectorConstant::isAllOnes() const {
  for (std::uint32_t i = 0, count = getComponentCount(); i < count; ++i)
    if (!isComponentAllOnes(i)) return false;
  return true;
}

void IrIntVectorConstant::printComponent(OutputStream& stream, std::uint32_t component) const {
  const IntegerConstant& value = components_[component];
  InlineByteVector text;
  value.appendText(text, 10, value.isSigned != 0, true);
  // The buffer's last byte is held back, so the text must end in one extra byte that is not part
  // of the number.
  stream.writeBytes(text.data(), text.size() - 1);
}

// ---- IrFloatVectorConstant --------------------------------------------------------------

IrFloatVectorConstant::IrFloatVectorConstant(IrType* type, const FloatConstant* components,
                                             std::uint32_t count)
    : IrVectorConstant(IrValueKind::FLOAT_VECTOR_CONSTANT, type) {
  for (std::uint32_t i = 0; i < count; ++i) components_[i] = components[i];
}

IrFloatVectorConstant* IrFloatVectorConstant::make(const FloatConstant* components,
                                                   std::uint32_t count) {
  // A float component's kind alone fixes its scalar kind, so it is the only field that has to
  // agree.
  for (std::uint32_t i = 1; i < count; ++i) checkInternal(components[i].kind == components[0].kind);
  IrType* type = IrVectorType::get(getFloatScalarKind(components[0].kind), count);
  return makeObject<IrFloatVectorConstant>(type, components, count);
}

IrFloatVectorConstant* IrFloatVectorConstant::get(const FloatConstant* components,
                                                  std::uint32_t count) {
  return IrContext::getCurrent().getConstantPool().getFloat(components, count);
}

IrFloatVectorConstant* IrFloatVectorConstant::getSplat(FloatConstant component,
                                                       std::uint32_t count) {
  FloatConstant components[4] = {component, component, component, component};
  return get(components, count);
}

bool IrFloatVectorConstant::isComponent(std::uint32_t component, SpecialConstant special) const {
  // An exact comparison without tolerance; each special value is a small integer that a double
  // represents exactly.
  return components_[component].toDouble() == static_cast<double>(getSpecialValue(special));
}

void IrFloatVectorConstant::printComponent(OutputStream& stream, std::uint32_t component) const {
  InlineByteVector text;
  components_[component].toText(text);
  stream.writeBytes(text.data(), text.size() - 1);
}

// ---- IrConstantPool ---------------------------------------------------------------------

template <typename Constant, typename Component>
Constant* IrConstantPool::findOrCreate(Map<std::uint32_t, Constant*>& map,
                                       const Component* components, std::uint32_t count) {
  // Establishes the range the rest relies on: make reads component 0 unconditionally, and vectors
  // have at most four components.
  checkInternal(components != nullptr && count >= 1 && count <= 4);
  std::uint32_t key = hashComponents(components, count);
  // A reference into the map, so that storing through it below starts the chain. A key seen for
  // the first time must yield a null head.
  Constant*& head = map[key];
  Constant* last = nullptr;
  for (Constant* constant = head; constant != nullptr; constant = constant->nextInChain_) {
    // An equal hash does not prove equality. The count is tested first, so getComponent is never
    // asked for an index beyond the chained constant's own components.
    bool matches = constant->getComponentCount() == count;
    for (std::uint32_t i = 0; matches && i < count; ++i)
      matches = sameComponent(*constant->getComponent(i), components[i]);
    if (matches) return constant;
    last = constant;
  }
  Constant* constant = Constant::make(components, count);
  // New constants go to the tail, which leaves existing links alone and keeps a chain in order of
  // creation.
  if (last == nullptr)
    head = constant;
  else
    last->nextInChain_ = constant;
  return constant;
}

template <typename Constant>
void IrConstantPool::destroyChains(Map<std::uint32_t, Constant*>& map) {
  for (auto& entry : map) {
    for (Constant* constant = entry.second; constant != nullptr;) {
      // The link lives inside the object, so it has to be read before the object is destroyed.
      Constant* next = constant->nextInChain_;
      destroyObject(constant);
      constant = next;
    }
  }
}

IrConstantPool* IrConstantPool::create() { return makeObject<IrConstantPool>(); }

IrConstantPool::~IrConstantPool() {
  // The maps hold plain pointers, and clearing them alone would not free the constants. Any
  // pointer obtained from this pool is dead after this.
  destroyChains(intConstants_);
  destroyChains(floatConstants_);
  intConstants_.clear();
  floatConstants_.clear();
}

IrIntVectorConstant* IrConstantPool::getInt(const IntegerConstant* components,
                                            std::uint32_t count) {
  return findOrCreate(intConstants_, components, count);
}

IrFloatVectorConstant* IrConstantPool::getFloat(const FloatConstant* components,
                                                std::uint32_t count) {
  return findOrCreate(floatConstants_, components, count);
}

// Reads component 0 only. An integer is returned as its stored value, whatever its sign; a float
// is clamped to the unsigned range. A value of any other class is an internal error.
std::uint32_t getConstantIndexValue(const IrValue* value) {
  if (const auto* integer = dyn_cast<IrIntVectorConstant>(value))
    return integer->getComponent(0)->value;
  const auto* number = dyn_cast<IrFloatVectorConstant>(value);
  checkInternal(number != nullptr);
  float f = number->getComponent(0)->toFloat();
  // Written as a negation so that NaN also gives 0, along with zero and negative numbers.
  if (!(f > 0.0f)) return 0;
  // The bound is 2 to the 32nd, the first float too large for the result. Converting it would be
  // undefined, so it saturates; below it the cast truncates, and 2.9 gives 2.
  if (f >= 4294967296.0f) return 0xFFFFFFFF;
  return static_cast<std::uint32_t>(f);
}

}  // namespace vorna

// Uniqued vector constants (one to four components of one scalar kind) and the pool of the
// IrContext that owns them.
#pragma once

#include <cstdint>

#include "ir/IrValue.h"
#include "support/Containers.h"
#include "support/NumericConstants.h"

namespace vorna {

class IrType;
class IrVectorType;

enum class SpecialConstant : std::uint32_t {
  ZERO = 0,
  ONE = 1,
  VALUE_255 = 2,
  VALUE_65535 = 3,
  VALUE_127 = 4,
  VALUE_32767 = 5,
};

class IrVectorConstant : public IrValue {
public:
  static bool classof(const IrValue* value) { return value->isVectorConstant(); }

  // A splat of the vector type: bool takes the unsigned value as one bit, the float kinds
  // the double value, the signed and unsigned integer kinds the signed and unsigned value.
  static IrVectorConstant* getSplatOfType(IrType* type, std::int32_t signedValue,
                                          std::uint32_t unsignedValue, double floatValue);
  static IrVectorConstant* getOfTypeFromInt(IrType* type, std::int32_t value);
  static IrVectorConstant* getSpecialOfType(IrType* type, SpecialConstant special);

  // A uniqued constant never changes its type.
  void setType(IrType* type) override;
  void print(OutputStream& stream, std::uint32_t indent, bool shortForm) const override;

  IrVectorType* getVectorType() const;
  std::uint32_t getComponentCount() const;
  // No range check on the component.
  virtual bool isComponent(std::uint32_t component, SpecialConstant special) const = 0;
  bool allComponentsAre(SpecialConstant special) const;
  // Whether the first min(n, count) components of both constants are equal; an integer
  // and a float component are equal when the float is integral and equals the integer.
  bool equalsPrefix(const IrVectorConstant* other, std::uint32_t n) const;

protected:
  IrVectorConstant(IrValueKind kind, IrType* type);
  virtual void printComponent(OutputStream& stream, std::uint32_t component) const = 0;
};

class IrIntVectorConstant final : public IrVectorConstant {
public:
  static bool classof(const IrValue* value) { return value->isIntVectorConstant(); }

  static IrIntVectorConstant* get(const IntegerConstant* components, std::uint32_t count);
  static IrIntVectorConstant* getSplat(IntegerConstant component, std::uint32_t count);

  const IntegerConstant* getComponent(std::uint32_t component) const {
    return &components_[component];
  }
  bool isComponent(std::uint32_t component, SpecialConstant special) const override;
  // All bits of the component's width set (bit 0 for bool).
  bool isComponentAllOnes(std::uint32_t component) const;
  bool isAllOnes() const;

private:
  friend class IrConstantPool;
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrIntVectorConstant(IrType* type, const IntegerConstant* components, std::uint32_t count);
  static IrIntVectorConstant* make(const IntegerConstant* components, std::uint32_t count);
  void printComponent(OutputStream& stream, std::uint32_t component) const override;

  IntegerConstant components_[4];
  IrIntVectorConstant* nextInChain_ = nullptr;
};

class IrFloatVectorConstant final : public IrVectorConstant {
public:
  static bool classof(const IrValue* value) { return value->isFloatVectorConstant(); }

  // A component that is NaN never compares equal, so such a constant is never shared.
  static IrFloatVectorConstant* get(const FloatConstant* components, std::uint32_t count);
  static IrFloatVectorConstant* getSplat(FloatConstant component, std::uint32_t count);

  const FloatConstant* getComponent(std::uint32_t component) const {
    return &components_[component];
  }
  bool isComponent(std::uint32_t component, SpecialConstant special) const override;

private:
  friend class IrConstantPool;
  template <typename T, typename... Args>
  friend T* makeObject(Args&&... args);
  IrFloatVectorConstant(IrType* type, const FloatConstant* components, std::uint32_t count);
  static IrFloatVectorConstant* make(const FloatConstant* components, std::uint32_t count);
  void printComponent(OutputStream& stream, std::uint32_t component) const override;

  FloatConstant components_[4];
  IrFloatVectorConstant* nextInChain_ = nullptr;
};

// Chains of constants by hash, one map for each class.
class IrConstantPool {
public:
  static IrConstantPool* create();
  IrConstantPool() = default;
  ~IrConstantPool();
  IrConstantPool(const IrConstantPool&) = delete;
  IrConstantPool& operator=(const IrConstantPool&) = delete;

  IrIntVectorConstant* getInt(const IntegerConstant* components, std::uint32_t count);
  IrFloatVectorConstant* getFloat(const FloatConstant* components, std::uint32_t count);

private:
  template <typename Constant, typename Component>
  static Constant* findOrCreate(Map<std::uint32_t, Constant*>& map, const Component* components,
                                std::uint32_t count);
  template <typename Constant>
  static void destroyChains(Map<std::uint32_t, Constant*>& map);

  Map<std::uint32_t, IrIntVectorConstant*> intConstants_;
  Map<std::uint32_t, IrFloatVectorConstant*> floatConstants_;
};

// The value of a constant index operand: component 0 of an integer constant, or of a
// float constant converted toward zero and clamped to 0..0xFFFFFFFF.
std::uint32_t getConstantIndexValue(const IrValue* value);

}  // namespace vorna

// The language dialect of a compile: which family and mode of Cg the front end reads, and
// how scalar type names are spelled in diagnostic arguments.
#pragma once

#include <cstdint>

#include "support/InlineVector.h"
#include "support/Memory.h"

namespace vorna {

enum DialectFamily : std::uint32_t {
  DIALECT_STANDARD = 0,
  DIALECT_RESTRICTED = 1,  // a restricted subset of the language
};

enum DialectMode : std::uint32_t {
  DIALECT_MODE_CG = 0,
  DIALECT_MODE_CGFX = 1,
  DIALECT_MODE_PREPROCESS_ONLY = 2,
};

class LanguageDialect {
public:
  virtual ~LanguageDialect() = default;

  // Appends the name of a scalar base type (codes 0 to 12) followed by the count unless
  // it is 1, and a NUL: code 2 with count 4 gives "float4".
  virtual void formatScalarTypeName(InlineByteVector& out, std::uint32_t code, std::uint32_t count,
                                    bool clearFirst) const = 0;

  std::uint32_t getFamily() const { return family_; }
  std::uint32_t getMode() const { return mode_; }
  bool isPreprocessOnly() const;

protected:
  LanguageDialect(std::uint32_t family, std::uint32_t mode) : family_(family), mode_(mode) {}

private:
  std::uint32_t family_;
  std::uint32_t mode_;
};

class CgDialect : public LanguageDialect {
public:
  CgDialect(std::uint32_t family, std::uint32_t mode) : LanguageDialect(family, mode) {}

  void formatScalarTypeName(InlineByteVector& out, std::uint32_t code, std::uint32_t count,
                            bool clearFirst) const override;

  // Language extensions that depend on it; set at creation, cleared by the driver.
  bool hasExtensions() const { return extensions_ != 0; }
  void setExtensions(bool enabled) { extensions_ = enabled ? 1 : 0; }

private:
  std::uint8_t extensions_ = 1;
};

// The dialect of the standard family in the given mode.
UniquePtr<CgDialect> createCgDialect(std::uint32_t mode);

}  // namespace vorna

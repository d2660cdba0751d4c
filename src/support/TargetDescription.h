// The base record of every target object: identification strings, predefined macros and
// the queries of the target's built-in table.
#pragma once

#include <cstdint>

#include "support/StringRef.h"

namespace vorna {

// An entry of a target's built-in table: the name's checksum first, then the name.
struct TargetBuiltinEntry {
  std::uint32_t id;
  StringRef name;
};

class TargetDescription {
public:
  // Takes ownership of the macro-text holder (made by makePredefinedMacroHolder, may be
  // null); the text it points at stays the caller's.
  TargetDescription(StringRef architecture, StringRef model, std::uint32_t revision,
                    StringRef instructionSet, std::uint8_t flag, StringRef* predefinedMacros);
  TargetDescription(const TargetDescription&) = delete;
  TargetDescription& operator=(const TargetDescription&) = delete;

  virtual std::uint32_t getConstantBufferCount() const = 0;
  virtual std::uint32_t getBuiltinCount() const = 0;
  // No bounds check: callers keep the index below getBuiltinCount().
  virtual const TargetBuiltinEntry* getBuiltin(std::uint32_t index) const = 0;
  virtual ~TargetDescription();

  // The first built-in whose id is the checksum of the NUL-terminated name, or null.
  const TargetBuiltinEntry* findBuiltin(const char* name) const;

  // A holder of the predefined-macro text in module memory.
  static StringRef* makePredefinedMacroHolder(StringRef text);

  StringRef architecture() const { return architecture_; }
  StringRef model() const { return model_; }
  std::uint32_t revision() const { return revision_; }
  StringRef instructionSet() const { return instructionSet_; }
  std::uint8_t flag() const { return flag_; }
  // The predefined-macro text; empty without a holder.
  StringRef predefinedMacros() const {
    return predefinedMacros_ ? *predefinedMacros_ : StringRef();
  }

private:
  StringRef architecture_;
  StringRef model_;
  std::uint32_t revision_;
  StringRef instructionSet_;
  std::uint8_t flag_;
  StringRef* predefinedMacros_;
};

}  // namespace vorna

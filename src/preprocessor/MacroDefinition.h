// The record of one macro (its parameters and cleaned replacement list) and the collected
// arguments of one invocation of a function-like macro.
#pragma once

#include <cstdint>

#include "preprocessor/Token.h"
#include "support/InlineVector.h"
#include "support/SourceLocation.h"

namespace vorna {

class IdentifierInfo;
class Preprocessor;
class SourceManager;

// One allocation holding the header, the parameters and the body tokens.
class MacroDefinition {
public:
  static constexpr std::uint32_t MAX_PARAMETERS = 255;
  static constexpr std::uint32_t MAX_BODY_TOKENS = 65535;

  // Copies both lists; all flags start clear. Going beyond the limits is an internal
  // error: the #define handler diagnoses them first.
  static MacroDefinition* create(SourceRange nameRange, std::uint32_t parameterCount,
                                 IdentifierInfo* const* parameters, std::uint32_t tokenCount,
                                 const Token* tokens);
  static void destroy(MacroDefinition* definition);

  // The first index whose parameter is `info`, or -1.
  std::int32_t getParameterIndex(const IdentifierInfo* info) const;
  bool isIdenticalTo(const MacroDefinition& other, const SourceManager& sourceManager) const;

  SourceRange getNameRange() const { return nameRange_; }
  std::uint32_t getParameterCount() const { return parameterCount_; }
  IdentifierInfo* const* getParameters() const { return parameters(); }
  std::uint32_t getBodyTokenCount() const { return tokenCount_; }
  const Token* getBodyTokens() const { return tokens(); }

  bool isFunctionLike() const { return functionLike_ != 0; }
  void setFunctionLike(bool on) { functionLike_ = on ? 1 : 0; }
  bool isVariadic() const { return variadic_ != 0; }
  void setVariadic(bool on) { variadic_ = on ? 1 : 0; }
  bool isBuiltin() const { return builtin_ != 0; }
  void setBuiltin(bool on) { builtin_ = on ? 1 : 0; }
  bool isUsed() const { return used_ != 0; }
  void setUsed(bool on) { used_ = on ? 1 : 0; }
  // Set while an expansion of the macro is on the preprocessor's stack, so that the
  // macro's own name is not expanded again inside it.
  bool isBeingExpanded() const { return beingExpanded_ != 0; }
  void setBeingExpanded(bool on) { beingExpanded_ = on ? 1 : 0; }

private:
  MacroDefinition() = default;
  IdentifierInfo** parameters() const;
  Token* tokens() const;

  SourceRange nameRange_;
  std::uint32_t parameterCount_ = 0;
  std::uint32_t tokenCount_ = 0;
  std::uint8_t functionLike_ = 0;
  std::uint8_t variadic_ = 0;
  std::uint8_t builtin_ = 0;
  std::uint8_t used_ = 0;
  std::uint8_t beingExpanded_ = 0;
};

// The arguments of one invocation: each argument's tokens followed by an
// end-of-macro-argument token, then one slot per parameter for its stringized form.
class MacroArguments {
public:
  // `count` tokens (every argument ended by its marker) and `parameterCount` empty slots.
  static MacroArguments* create(std::uint32_t parameterCount, const Token* tokens, std::uint32_t count,
                                bool variadicElided);
  static void destroy(MacroArguments* arguments);

  // The first token of argument `index`; the argument runs to its end marker.
  const Token* getArgument(std::uint32_t index) const;
  static std::uint32_t getArgumentLength(const Token* argument);
  // Appends argument `index` fully macro-expanded (without its end marker).
  void getExpandedArgument(std::uint32_t index, InlineVector<Token, 16>& result, Preprocessor& preprocessor);
  // The argument as one string literal, made on first use and kept.
  const Token& getStringizedArgument(std::uint32_t index, Preprocessor& preprocessor);

  std::uint32_t getParameterCount() const { return parameterCount_; }
  // The invocation left out the variadic part altogether.
  bool isVariadicElided() const { return variadicElided_ != 0; }

private:
  MacroArguments() = default;
  Token* tokens() const;

  std::uint32_t tokenCount_ = 0;
  std::uint16_t parameterCount_ = 0;
  std::uint16_t variadicElided_ = 0;
};

// The string literal spelling the tokens of one argument (up to its end marker), with
// quotes and backslashes of literals escaped; written to the preprocessor's scratch text.
Token stringizeArgument(const Token* argument, Preprocessor& preprocessor);

}  // namespace vorna

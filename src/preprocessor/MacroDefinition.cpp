// Macro definitions, the arguments of an invocation, and stringizing.
#include "preprocessor/MacroDefinition.h"

#include <cstring>

#include "diagnostics/DiagnosticEngine.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/Preprocessor.h"
#include "source/SourceManager.h"
#include "support/FatalError.h"
#include "support/Memory.h"

namespace vorna {

namespace {

// Keeps each macro record and each set of invocation arguments in one heap block: a header, then
// arrays whose addresses are computed from the header's own address. The counts in the header
// therefore have to be set before the arrays are reached. A definition answers parameter lookups
// and comparison with another definition. An argument block hands out an argument raw, expanded or
// stringized, finding its start by counting end markers.
constexpr std::size_t alignUp(std::size_t size, std::size_t alignment) {
  // Holds for powers of two only: size 20 with alignment 8 gives 27 with the low three bits
  // cleared, which is 24, and 24 stays 24.
  return (size + alignment - 1) & ~(alignment - 1);
}

constexpr std::size_t DEFINITION_HEADER_SIZE = alignUp(sizeof(MacroDefinition), alignof(Token));
constexpr std::size_t ARGUMENTS_HEADER_SIZE = alignUp(sizeof(MacroArguments), alignof(Token));
// The parameter pointers start right after a header padded for Token, so they must not need a
// stricter alignment than Token does.
static_assert(alignof(IdentifierInfo*) <= alignof(Token));

// A token without text matches only another one without text. Otherwise the lengths are compared
// first, so that memcmp stays inside both buffers.
bool spellingsMatch(const Token& a, const Token& b, const SourceManager& sourceManager) {
  if (a.length == 0 || b.length == 0) return a.length == b.length;
  InlineByteVector first;
  InlineByteVector second;
  const std::uint32_t length = a.getSpellingInto(first, sourceManager);
  return b.getSpellingInto(second, sourceManager) == length &&
         (length == 0 || std::memcmp(first.data(), second.data(), length) == 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// MacroDefinition

MacroDefinition* MacroDefinition::create(SourceRange nameRange, std::uint32_t parameterCount,
                                         IdentifierInfo* const* parameters, std::uint32_t tokenCount,
                                         const Token* tokens) {
  if (parameterCount > MAX_PARAMETERS || tokenCount > MAX_BODY_TOKENS) raiseFatalError(FATAL_INTERNAL_ERROR);
  // tokens() repeats this rounding to find the body, so the two formulas must change together.
  const std::size_t parameterBytes = alignUp(parameterCount * sizeof(IdentifierInfo*), alignof(Token));
  void* block = allocate(DEFINITION_HEADER_SIZE + parameterBytes + tokenCount * sizeof(Token));
  auto* definition = ::new (block) MacroDefinition();
  definition->nameRange_ = nameRange;
  // Has to be stored before tokens() is called below, because that address depends on the
  // parameter count.
  definition->parameterCount_ = parameterCount;
  definition->tokenCount_ = tokenCount;
  // With a count of zero the list pointer may be null, which memcpy must not be given even for
  // zero bytes.
  if (parameterCount) std::memcpy(definition->parameters(), parameters, parameterCount * sizeof(IdentifierInfo*));
  if (tokenCount) std::memcpy(static_cast<void*>(definition->tokens()), tokens, tokenCount * sizeof(Token));
  return definition;
}

void MacroDefinition::destroy(MacroDefinition* definition) {
  if (definition == nullptr) return;
  definition->~MacroDefinition();
  freeMemory(definition);
}

// The list lies behind the object in the same block, so a MacroDefinition copied by value would
// find no lists behind it.
IdentifierInfo** MacroDefinition::parameters() const {
  return reinterpret_cast<IdentifierInfo**>(const_cast<char*>(reinterpret_cast<const char*>(this)) +
                                            DEFINITION_HEADER_SIZE);
}

Token* MacroDefinition::tokens() const {
  const std::size_t parameterBytes = alignUp(parameterCount_ * sizeof(IdentifierInfo*), alignof(Token));
  return reinterpret_cast<Token*>(const_cast<char*>(reinterpret_cast<const char*>(this)) + DEFINITION_HEADER_SIZE +
                                  parameterBytes);
}

std::int32_t MacroDefinition::getParameterIndex(const IdentifierInfo* info) const {
  IdentifierInfo* const* list = parameters();
  for (std::uint32_t i = 0; i < parameterCount_; ++i)
    if (list[i] == info) return static_cast<std::int32_t>(i);
  return -1;
}

bool MacroDefinition::isIdenticalTo(const MacroDefinition& other, const SourceManager& sourceManager) const {
  if (tokenCount_ != other.tokenCount_ || parameterCount_ != other.parameterCount_ ||
      functionLike_ != other.functionLike_ || variadic_ != other.variadic_)
    return false;
  // Parameter names count as well as their number: F(x) x and F(y) y are different definitions.
  for (std::uint32_t i = 0; i < parameterCount_; ++i)
    if (parameters()[i] != other.parameters()[i]) return false;

  const Token* mine = tokens();
  const Token* theirs = other.tokens();
  constexpr std::uint8_t COMPARED_FLAGS = TOKEN_LEADING_SPACE | TOKEN_START_OF_LINE;
  for (std::uint32_t i = 0; i < tokenCount_; ++i) {
    const Token& a = mine[i];
    const Token& b = theirs[i];
    if (a.kind != b.kind || (a.flags & COMPARED_FLAGS) != (b.flags & COMPARED_FLAGS)) return false;
    if (a.location.isValid() != b.location.isValid()) return false;
    if (a.location.isValid() && a.isAtLineStart(sourceManager) != b.isAtLineStart(sourceManager)) return false;
    if (a.isIdentifierLike()) {
      // Equal non-null identifier records settle the match without reading any text. If both are
      // null the spelling decides below, and if only one is null the tokens differ.
      if (a.getIdentifierInfo() != b.getIdentifierInfo()) return false;
      if (a.getIdentifierInfo() != nullptr) continue;
    }
    // Text decides, not value, so 16 and 0x10 make two definitions differ.
    if (!spellingsMatch(a, b, sourceManager)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// MacroArguments

MacroArguments* MacroArguments::create(std::uint32_t parameterCount, const Token* tokens, std::uint32_t count,
                                       bool variadicElided) {
  if (parameterCount > MacroDefinition::MAX_PARAMETERS) raiseFatalError(FATAL_INTERNAL_ERROR);
  const std::uint32_t slots = parameterCount;
  void* block = allocate(ARGUMENTS_HEADER_SIZE + (std::size_t{count} + slots) * sizeof(Token));
  auto* arguments = ::new (block) MacroArguments();
  arguments->tokenCount_ = count;
  arguments->parameterCount_ = static_cast<std::uint16_t>(slots);
  arguments->variadicElided_ = variadicElided ? 1 : 0;
  Token* array = arguments->tokens();
  if (count) std::memcpy(static_cast<void*>(array), tokens, count * sizeof(Token));
  // getStringizedArgument takes a slot of length zero as not made yet, so the slots must start out
  // cleared.
  for (std::uint32_t i = 0; i < slots; ++i) array[count + i].clear();
  return arguments;
}

void MacroArguments::destroy(MacroArguments* arguments) {
  if (arguments == nullptr) return;
  arguments->~MacroArguments();
  freeMemory(arguments);
}

Token* MacroArguments::tokens() const {
  return reinterpret_cast<Token*>(const_cast<char*>(reinterpret_cast<const char*>(this)) + ARGUMENTS_HEADER_SIZE);
}

// Walks from the first token and counts end markers. With the tokens a, marker, b, c, marker,
// index 1 passes two tokens and returns the address of b.
const Token* MacroArguments::getArgument(std::uint32_t index) const {
  if (index >= parameterCount_) raiseFatalError(FATAL_INTERNAL_ERROR);
  const Token* token = tokens();
  const Token* end = token + tokenCount_;
  for (std::uint32_t skipped = 0; skipped < index; ++token) {
    if (token == end) raiseFatalError(FATAL_INTERNAL_ERROR);
    if (token->is(TokenKind::END_OF_MACRO_ARGUMENT)) ++skipped;
  }
  return token;
}

// The end marker is the only bound, so the pointer must lead into a marked list, as one from
// getArgument does.
std::uint32_t MacroArguments::getArgumentLength(const Token* argument) {
  std::uint32_t length = 0;
  while (!argument[length].is(TokenKind::END_OF_MACRO_ARGUMENT)) ++length;
  return length;
}

void MacroArguments::getExpandedArgument(std::uint32_t index, InlineVector<Token, 16>& result,
                                         Preprocessor& preprocessor) {
  const Token* argument = getArgument(index);
  preprocessor.expandArgument(argument, getArgumentLength(argument) + 1, result);
}

const Token& MacroArguments::getStringizedArgument(std::uint32_t index, Preprocessor& preprocessor) {
  if (index >= parameterCount_) raiseFatalError(FATAL_INTERNAL_ERROR);
  // The slots follow the argument tokens: with five tokens, markers included, the slot of
  // parameter 1 is element 6.
  Token& slot = tokens()[tokenCount_ + index];
  // A made literal holds at least its two quotes.
  if (slot.length == 0) slot = stringizeArgument(getArgument(index), preprocessor);
  return slot;
}

// ---------------------------------------------------------------------------------------
// Stringizing

Token stringizeArgument(const Token* argument, Preprocessor& preprocessor) {
  SourceManager& sourceManager = preprocessor.getSourceManager();
  InlineVector<char, 128> text;
  InlineByteVector spelling;
  text.push_back('"');
  const Token* token = argument;
  for (; !token->is(TokenKind::END_OF_MACRO_ARGUMENT); ++token) {
    // A line break before a token counts as white space.
    if (token != argument &&
        (token->hasLeadingSpace() || (token->location.isValid() && token->isAtLineStart(sourceManager))))
      text.push_back(' ');
    if (token->length == 0) continue;
    const std::uint32_t length = token->getSpellingInto(spelling, sourceManager);
    if (token->is(TokenKind::STRING_LITERAL) || token->is(TokenKind::CHAR_CONSTANT)) {
      for (std::uint32_t i = 0; i < length; ++i) {
        const char c = spelling[i];
        // The argument "a\n", quotes included, becomes "\"a\\n\"", so the new literal evaluates to
        // the spelling of the old one.
        if (c == '"' || c == '\\') text.push_back('\\');
        text.push_back(c);
      }
    } else {
      text.append(spelling.data(), spelling.data() + length);
    }
  }

  // Backslashes outside literals were copied unescaped, so an odd run at the end would escape the
  // closing quote. For a lone backslash the text is a quote and one backslash: the count is 1, the
  // backslash is dropped and the result is "". The size test keeps the scan off the opening quote.
  std::size_t backslashes = 0;
  while (backslashes + 1 < text.size() && text[text.size() - 1 - backslashes] == '\\') ++backslashes;
  if (backslashes % 2 != 0) {
    DiagnosticBuilder::startAt(preprocessor.getDiagnosticEngine(), token->location,
                               diag::frontend::STRINGIFIED_ARGUMENTS_MISSING_QUOTE)
        .emit();
    text.pop_back();
  }
  text.push_back('"');

  Token result;
  result.clear();
  result.kind = TokenKind::STRING_LITERAL;
  preprocessor.makeTextToken(text.data(), static_cast<std::uint32_t>(text.size()), result);
  return result;
}

}  // namespace vorna

// The standard library's declaration text read once per module into a table of its
// prototypes, so that a compile declares the library without lexing or parsing it.
#pragma once

#include <cstdint>

namespace vorna {

// Every position is a byte offset into the declaration text; words are the distinct
// identifiers and type keywords of the text, numbered in the order they first appear.
struct StdlibParameterEntry {
  std::uint16_t typeWord;
  std::uint16_t typeOffset;
  // NO_WORD and NO_OFFSET for a parameter without a name.
  std::uint16_t nameWord;
  std::uint16_t nameOffset;
  // The offset of "out", or NO_OFFSET for an input parameter.
  std::uint16_t outOffset;
};

struct StdlibFunctionEntry {
  std::uint16_t resultWord;
  std::uint16_t resultOffset;
  std::uint16_t nameWord;
  std::uint16_t nameOffset;
  std::uint16_t openOffset;
  std::uint16_t closeOffset;
  // The parameters are StdlibDeclarationTable::parameters[firstParameter ..].
  std::uint16_t firstParameter;
  std::uint16_t parameterCount;
  // The first and the last prototype of its name.
  bool firstOfName;
  bool lastOfName;
};

struct StdlibWord {
  std::uint16_t offset;
  std::uint16_t length;
};

// Sized for the library's text with room to grow; a text that does not fit, or that is
// not a list of plain prototypes, is an internal error.
struct StdlibDeclarationTable {
  static constexpr std::uint16_t NO_OFFSET = 0xFFFF;
  static constexpr std::uint16_t NO_WORD = 0xFFFF;
  static constexpr std::uint32_t MAX_WORDS = 256;
  static constexpr std::uint32_t MAX_FUNCTIONS = 1024;
  static constexpr std::uint32_t MAX_PARAMETERS = 2048;

  const char* text;
  std::uint32_t length;
  std::uint32_t wordCount;
  std::uint32_t functionCount;
  std::uint32_t parameterCount;
  StdlibWord words[MAX_WORDS];
  StdlibFunctionEntry functions[MAX_FUNCTIONS];
  StdlibParameterEntry parameters[MAX_PARAMETERS];
};

// Scans `text` (of `length` bytes): prototypes "T name(T a, out T b, T);" separated by white
// space and // comments; no two prototypes of a name with the same parameter types.
void scanStdlibDeclarations(const char* text, std::uint32_t length, StdlibDeclarationTable& table);

// The table of the text, built on the first call and shared by every later call, on any
// thread, for as long as the module is loaded. It lives in static storage and holds no
// heap block. A failure while it is built leaves it unbuilt (the next call builds it
// again); every call must pass the same text.
const StdlibDeclarationTable& getStdlibDeclarationTable(const char* text, std::uint32_t length);

}  // namespace vorna

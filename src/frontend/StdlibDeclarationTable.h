// The standard library's declaration text read into a table of its prototypes, so that a
// compile declares the library without lexing or parsing it. The scan is usable in a
// constant expression: the module's own table is made while the module is compiled.
#pragma once

#include <cstdint>

#include "support/FatalError.h"
#include "support/StringHashTable.h"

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
  // The identifier table's hash of the word, worked out with the table.
  std::uint32_t hash;
};

struct StdlibNameEntry {
  std::uint16_t word;
  // Its first prototype.
  std::uint16_t firstFunction;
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
  // The words used as types, in the order declaring the prototypes one after the other
  // first needs them (per prototype its parameters, then its result).
  std::uint32_t typeCount;
  // The function names, in the order they first appear.
  std::uint32_t nameCount;
  StdlibWord words[MAX_WORDS];
  StdlibFunctionEntry functions[MAX_FUNCTIONS];
  StdlibParameterEntry parameters[MAX_PARAMETERS];
  std::uint16_t typeWords[MAX_WORDS];
  StdlibNameEntry names[MAX_WORDS];
};

// Reads one text into a table. Every check that fails is an internal error; in a constant
// expression it stops the build instead.
class StdlibDeclarationScanner {
public:
  constexpr StdlibDeclarationScanner(const char* text, std::uint32_t length,
                                     StdlibDeclarationTable& table)
      : text_(text), length_(length), table_(table) {
    for (std::uint16_t& slot : wordSlots_) slot = EMPTY_SLOT;
    for (std::uint16_t& slot : functionSlots_) slot = EMPTY_SLOT;
  }

  constexpr void run() {
    require(text_ != nullptr);
    table_.text = text_;
    table_.length = length_;
    table_.wordCount = 0;
    table_.functionCount = 0;
    table_.parameterCount = 0;
    table_.typeCount = 0;
    table_.nameCount = 0;
    require(length_ < StdlibDeclarationTable::NO_OFFSET);
    for (skipSpace(); cursor_ < length_; skipSpace()) scanPrototype();
    checkDistinctOverloads();
    markFirstAndLastOfNames();
    listTypesAndNames();
  }

private:
  // Not checkInternal: a constant expression may only call it on the failing path.
  static constexpr void require(bool condition) {
    if (!condition) raiseFatalError(FATAL_INTERNAL_ERROR);
  }
  static constexpr bool isWordStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  static constexpr bool isWordChar(char c) { return isWordStart(c) || (c >= '0' && c <= '9'); }

  constexpr void skipSpace() {
    while (cursor_ < length_) {
      const char c = text_[cursor_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++cursor_;
      } else if (c == '/' && cursor_ + 1 < length_ && text_[cursor_ + 1] == '/') {
        while (cursor_ < length_ && text_[cursor_] != '\n') ++cursor_;
      } else {
        break;
      }
    }
  }

  constexpr void expect(char c) {
    skipSpace();
    require(cursor_ < length_ && text_[cursor_] == c);
    ++cursor_;
  }

  constexpr bool at(char c) {
    skipSpace();
    return cursor_ < length_ && text_[cursor_] == c;
  }

  // The next word's number and offset.
  constexpr std::uint16_t scanWord(std::uint16_t* offset) {
    skipSpace();
    require(cursor_ < length_ && isWordStart(text_[cursor_]));
    const std::uint32_t start = cursor_;
    while (cursor_ < length_ && isWordChar(text_[cursor_])) ++cursor_;
    *offset = static_cast<std::uint16_t>(start);
    return internWord(start, cursor_ - start);
  }

  constexpr bool sameText(std::uint32_t a, std::uint32_t b, std::uint32_t length) const {
    for (std::uint32_t i = 0; i < length; ++i)
      if (text_[a + i] != text_[b + i]) return false;
    return true;
  }

  // Words are found through a hash of their text: open addressing over twice the most
  // words there may be.
  constexpr std::uint16_t internWord(std::uint32_t start, std::uint32_t length) {
    std::uint32_t hash = 2166136261u;
    for (std::uint32_t i = 0; i < length; ++i)
      hash = (hash ^ static_cast<unsigned char>(text_[start + i])) * 16777619u;
    for (std::uint32_t slot = hash % WORD_SLOTS;; slot = (slot + 1) % WORD_SLOTS) {
      const std::uint16_t index = wordSlots_[slot];
      if (index == EMPTY_SLOT) {
        require(table_.wordCount < StdlibDeclarationTable::MAX_WORDS);
        table_.words[table_.wordCount] = {
            static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(length),
            StringHashTable::hashKey(text_ + start, text_ + start + length)};
        wordSlots_[slot] = static_cast<std::uint16_t>(table_.wordCount);
        return static_cast<std::uint16_t>(table_.wordCount++);
      }
      const StdlibWord& word = table_.words[index];
      if (word.length == length && sameText(word.offset, start, length)) return index;
    }
  }

  constexpr bool wordIs(std::uint16_t word, const char* text) const {
    const StdlibWord& entry = table_.words[word];
    std::uint32_t i = 0;
    for (; text[i] != '\0'; ++i)
      if (i >= entry.length || text_[entry.offset + i] != text[i]) return false;
    return i == entry.length;
  }

  constexpr void scanPrototype() {
    require(table_.functionCount < StdlibDeclarationTable::MAX_FUNCTIONS);
    StdlibFunctionEntry& function = table_.functions[table_.functionCount];
    function.resultWord = scanWord(&function.resultOffset);
    function.nameWord = scanWord(&function.nameOffset);
    expect('(');
    function.openOffset = static_cast<std::uint16_t>(cursor_ - 1);
    function.firstParameter = static_cast<std::uint16_t>(table_.parameterCount);
    function.parameterCount = 0;
    // Every prototype of the library has parameters.
    for (;;) {
      require(table_.parameterCount < StdlibDeclarationTable::MAX_PARAMETERS);
      StdlibParameterEntry& parameter = table_.parameters[table_.parameterCount];
      parameter.outOffset = StdlibDeclarationTable::NO_OFFSET;
      std::uint16_t offset = 0;
      std::uint16_t word = scanWord(&offset);
      if (wordIs(word, "out")) {
        parameter.outOffset = offset;
        word = scanWord(&offset);
      }
      parameter.typeWord = word;
      parameter.typeOffset = offset;
      // A parameter may go without a name.
      parameter.nameWord = StdlibDeclarationTable::NO_WORD;
      parameter.nameOffset = StdlibDeclarationTable::NO_OFFSET;
      if (!at(',') && !at(')')) {
        parameter.nameWord = scanWord(&parameter.nameOffset);
        for (std::uint32_t i = 0; i < function.parameterCount; ++i)
          require(table_.parameters[function.firstParameter + i].nameWord != parameter.nameWord);
      }
      ++table_.parameterCount;
      ++function.parameterCount;
      if (!at(',')) break;
      ++cursor_;
    }
    expect(')');
    function.closeOffset = static_cast<std::uint16_t>(cursor_ - 1);
    expect(';');
    ++table_.functionCount;
  }

  constexpr bool sameParameterTypes(const StdlibFunctionEntry& a,
                                    const StdlibFunctionEntry& b) const {
    if (a.parameterCount != b.parameterCount) return false;
    for (std::uint32_t i = 0; i < a.parameterCount; ++i)
      if (table_.parameters[a.firstParameter + i].typeWord !=
          table_.parameters[b.firstParameter + i].typeWord)
        return false;
    return true;
  }

  // Each prototype must make a new overload of its name: a repeated one would be a
  // redeclaration, which the table does not describe. The prototypes are found through a
  // hash of the name and parameter types.
  constexpr void checkDistinctOverloads() {
    for (std::uint32_t i = 0; i < table_.functionCount; ++i) {
      const StdlibFunctionEntry& function = table_.functions[i];
      std::uint32_t hash = function.nameWord;
      for (std::uint32_t p = 0; p < function.parameterCount; ++p)
        hash = hash * 31u + table_.parameters[function.firstParameter + p].typeWord;
      std::uint32_t slot = hash % FUNCTION_SLOTS;
      for (; functionSlots_[slot] != EMPTY_SLOT; slot = (slot + 1) % FUNCTION_SLOTS) {
        const StdlibFunctionEntry& other = table_.functions[functionSlots_[slot]];
        require(other.nameWord != function.nameWord || !sameParameterTypes(function, other));
      }
      functionSlots_[slot] = static_cast<std::uint16_t>(i);
    }
  }

  constexpr void markFirstAndLastOfNames() {
    bool seen[StdlibDeclarationTable::MAX_WORDS] = {};
    for (std::uint32_t i = 0; i < table_.functionCount; ++i) {
      StdlibFunctionEntry& function = table_.functions[i];
      function.firstOfName = !seen[function.nameWord];
      seen[function.nameWord] = true;
    }
    for (bool& flag : seen) flag = false;
    for (std::uint32_t i = table_.functionCount; i > 0; --i) {
      StdlibFunctionEntry& function = table_.functions[i - 1];
      function.lastOfName = !seen[function.nameWord];
      seen[function.nameWord] = true;
    }
  }

  constexpr void listTypesAndNames() {
    bool listed[StdlibDeclarationTable::MAX_WORDS] = {};
    auto listType = [&](std::uint16_t word) {
      if (listed[word]) return;
      listed[word] = true;
      table_.typeWords[table_.typeCount++] = word;
    };
    for (std::uint32_t i = 0; i < table_.functionCount; ++i) {
      const StdlibFunctionEntry& function = table_.functions[i];
      for (std::uint32_t p = 0; p < function.parameterCount; ++p)
        listType(table_.parameters[function.firstParameter + p].typeWord);
      listType(function.resultWord);
      if (function.firstOfName)
        table_.names[table_.nameCount++] = {function.nameWord, static_cast<std::uint16_t>(i)};
    }
    // A word is a type or a name, never both.
    for (std::uint32_t i = 0; i < table_.nameCount; ++i) require(!listed[table_.names[i].word]);
  }

  static constexpr std::uint32_t WORD_SLOTS = 2 * StdlibDeclarationTable::MAX_WORDS + 1;
  static constexpr std::uint16_t EMPTY_SLOT = 0xFFFF;
  static constexpr std::uint32_t FUNCTION_SLOTS = 2 * StdlibDeclarationTable::MAX_FUNCTIONS + 1;

  const char* text_;
  std::uint32_t length_;
  StdlibDeclarationTable& table_;
  std::uint32_t cursor_ = 0;
  std::uint16_t wordSlots_[WORD_SLOTS];
  std::uint16_t functionSlots_[FUNCTION_SLOTS];
};

// Scans `text` (of `length` bytes): prototypes "T name(T a, out T b, T);" separated by white
// space and // comments; no two prototypes of a name with the same parameter types.
constexpr void scanStdlibDeclarations(const char* text, std::uint32_t length,
                                      StdlibDeclarationTable& table) {
  StdlibDeclarationScanner(text, length, table).run();
}

// The table of a text known while the module is compiled.
constexpr StdlibDeclarationTable makeStdlibDeclarationTable(const char* text,
                                                            std::uint32_t length) {
  StdlibDeclarationTable table{};
  scanStdlibDeclarations(text, length, table);
  return table;
}

}  // namespace vorna

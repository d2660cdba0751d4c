// The interned identifiers of a compile with the keywords of its dialect, and the
// directive-name table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "preprocessor/Token.h"
#include "support/Memory.h"
#include "support/SourceLocation.h"
#include "support/StringHashTable.h"
#include "support/StringRef.h"

namespace vorna {

class CgDialect;
class DiagnosticEngine;
class MacroDefinition;

// One per distinct identifier text; lives inside its table entry, so that the text lies
// right behind it and the text's length right in front of it.
class IdentifierInfo {
public:
  void init();

  // IDENTIFIER unless the text is a keyword of the dialect.
  TokenKind getTokenKind() const { return kind_; }
  void setTokenKind(TokenKind kind) { kind_ = kind; }
  bool isKeyword() const { return isKeywordKind(kind_); }

  const char* getName() const;
  std::uint32_t getLength() const;
  StringRef getNameRef() const { return StringRef(getName(), getLength()); }

  bool hasMacro() const { return hasMacro_ != 0; }
  MacroDefinition* getMacroDefinition() const { return definition_; }
  // Clearing the flag forgets the definition (its owner destroys it first).
  void setHasMacro(bool flag);
  // Requires the has-macro flag and no definition yet.
  void setMacroDefinition(MacroDefinition* definition);
  // Forgets the definition and keeps the has-macro flag.
  void detachMacroDefinition() { definition_ = nullptr; }

  // A small number the front end keeps on the identifier for the length of one parse: 0
  // when unset.
  std::uint8_t getFrontEndMark() const { return frontEndMark_; }
  void setFrontEndMark(std::uint8_t mark) { frontEndMark_ = mark; }

private:
  TokenKind kind_;
  std::uint8_t hasMacro_;
  std::uint8_t frontEndMark_;
  // A flag no part of the system sets; kept so the record keeps its shape.
  std::uint8_t spare_;
  MacroDefinition* definition_;
};

// What the table needs of the macro records it carries. The records belong to the macro
// layer built on top of this one, which installs these when it creates the table.
struct MacroRecordHooks {
  void (*destroy)(MacroDefinition* definition) = nullptr;
  bool (*isUsed)(const MacroDefinition& definition) = nullptr;
  // The range of the macro's name in its #define.
  SourceRange (*getNameRange)(const MacroDefinition& definition) = nullptr;
};

// A name fixed when the module is built (a keyword, a built-in or library function), with
// the hash its table look-up needs worked out then rather than at every compile.
struct KnownName {
  const char* text;
  std::uint32_t length;
  std::uint32_t hash;
};

constexpr KnownName makeKnownName(const char* text) {
  std::uint32_t length = 0;
  while (text[length] != '\0') ++length;
  return {text, length, StringHashTable::hashKey(text, text + length)};
}

class IdentifierTable {
public:
  // Registers the keywords of the dialect.
  explicit IdentifierTable(const CgDialect& dialect);
  // Destroys every macro definition still attached to an identifier.
  ~IdentifierTable();
  IdentifierTable(const IdentifierTable&) = delete;
  IdentifierTable& operator=(const IdentifierTable&) = delete;

  // The case-sensitive entry of a text, inserted when new.
  IdentifierInfo& get(StringRef name);
  IdentifierInfo& get(const char* begin, const char* end);
  IdentifierInfo& get(const char* begin, const char* end, std::uint32_t hash) {
    return insert(primary_, primaryArena_, begin, end, hash);
  }
  IdentifierInfo& get(const KnownName& name) {
    return insert(primary_, primaryArena_, name.text, name.text + name.length, name.hash);
  }
  // The case-sensitive entry, or null.
  IdentifierInfo* find(const char* begin, const char* end) const {
    return find(begin, end, StringHashTable::hashKey(begin, end));
  }
  IdentifierInfo* find(const char* begin, const char* end, std::uint32_t hash) const;
  // The case-insensitive keyword whose upper-cased text matches, or null.
  IdentifierInfo* findCaseless(const char* begin, const char* end) const {
    return findCaseless(begin, end, StringHashTable::hashKey(begin, end));
  }
  // The hash is the text's, which upper-casing leaves as it is.
  IdentifierInfo* findCaseless(const char* begin, const char* end, std::uint32_t hash) const;

  void setMacroRecordHooks(const MacroRecordHooks& hooks) { hooks_ = hooks; }
  // Destroys and detaches an identifier's definition, if it has one; the has-macro flag
  // stays as it is.
  void destroyMacroDefinition(IdentifierInfo& info);
  // Reports "macro is not used" for every defined identifier whose macro was never
  // expanded, in bucket order of the case-sensitive table.
  void reportUnusedMacros(DiagnosticEngine& engine) const;

  const StringHashTable& getPrimaryTable() const { return primary_; }
  const StringHashTable& getCaselessTable() const { return caseless_; }

  // The case-sensitive table starts small: a short program's names fit, and a compile does
  // not zero a large bucket array it never fills. Its unused-macro report still follows
  // the bucket order of a table that started at PRIMARY_BUCKET_COUNT.
  static constexpr std::uint32_t INITIAL_PRIMARY_BUCKET_COUNT = 512;
  static constexpr std::uint32_t PRIMARY_BUCKET_COUNT = 4096;
  static constexpr std::uint32_t CASELESS_BUCKET_COUNT = 16;
  static constexpr std::uint32_t ARENA_CHUNK_SIZE = 4096;
  // Caseless keys up to this length are upper-cased on the stack.
  static constexpr std::uint32_t SHORT_KEY_LENGTH = 64;

private:
  void registerKeywords(const CgDialect& dialect);
  IdentifierInfo& insert(StringHashTable& table, Arena& arena, const char* begin, const char* end) {
    return insert(table, arena, begin, end, StringHashTable::hashKey(begin, end));
  }
  // The hash is the key's, which folding a caseless key leaves as it is.
  IdentifierInfo& insert(StringHashTable& table, Arena& arena, const char* begin, const char* end,
                         std::uint32_t hash);
  void destroyDefinitions(StringHashTable& table);

  StringHashTable primary_;
  StringHashTable caseless_;
  // Names entered in the case-sensitive table so far; each entry keeps its number.
  std::uint32_t primaryCount_ = 0;
  Arena primaryArena_;
  Arena caselessArena_;
  MacroRecordHooks hooks_;
};

// The directive a text names; texts that hash to another directive's bucket name none.
DirectiveKind lookupDirectiveKind(StringRef text);
inline DirectiveKind lookupDirectiveKind(const IdentifierInfo& info) {
  return lookupDirectiveKind(info.getNameRef());
}

}  // namespace vorna

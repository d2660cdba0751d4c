// Interning of identifiers, keyword registration per dialect, and directive look-up.
#include "preprocessor/IdentifierTable.h"

#include <cstddef>
#include <cstring>

#include "diagnostics/CgDialect.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/DiagnosticIds.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"
#include "support/MessageLanguage.h"

namespace vorna {

namespace {

// The record a table bucket points at: the key length, the IdentifierInfo, then the key
// text and a NUL.
struct IdentifierEntry {
  // Number of key bytes, without the NUL. IdentifierInfo::getLength reads it by stepping back from
  // the info.
  std::uint32_t keyLength;
  // The order of entry into the case-sensitive table.
  std::uint32_t sequence;
  IdentifierInfo info;
};

constexpr std::size_t INFO_OFFSET = offsetof(IdentifierEntry, info);
// The key text starts where the fixed part of the record ends. Both hash tables are built with
// this offset, so they and getName agree on where a key lies.
constexpr std::size_t KEY_OFFSET = sizeof(IdentifierEntry);
// Padding behind `info` would break the rule that the text begins exactly where the IdentifierInfo
// ends.
static_assert(KEY_OFFSET == INFO_OFFSET + sizeof(IdentifierInfo), "the text must follow the info");

IdentifierEntry* entryOf(void* record) { return static_cast<IdentifierEntry*>(record); }

// Valid only for an info that lies inside an IdentifierEntry. On a free-standing or copied
// IdentifierInfo it would point in front of the object.
const IdentifierEntry* entryOf(const IdentifierInfo* info) {
  return reinterpret_cast<const IdentifierEntry*>(reinterpret_cast<const char*>(info) - INFO_OFFSET);
}

struct DirectiveBucket {
  DirectiveKind kind;
  std::uint8_t length;
  const char* text;
};

// Must stay a power of two, because hashes are reduced with `& (DIRECTIVE_BUCKET_COUNT - 1)`.
constexpr std::uint32_t DIRECTIVE_BUCKET_COUNT = 32;

// Unsigned arithmetic, so long texts wrap. For "if": 5381 * 17 + 105 = 91582, then 91582 * 17 +
// 102 = 1556996, whose low five bits select bucket 4. A change to the seed or the multiplier moves
// names to other buckets, and the build fails until the numbers in DirectiveKinds.def follow.
constexpr std::uint32_t hashDirectiveName(const char* text, std::uint32_t length) {
  std::uint32_t hash = 5381;
  for (std::uint32_t i = 0; i < length; ++i)
    hash = hash * 17 + static_cast<std::uint8_t>(text[i]);
  return hash;
}

constexpr std::uint32_t textLength(const char* text) {
  std::uint32_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

struct DirectiveEntry {
  DirectiveKind kind;
  const char* text;
  // Written by hand in DirectiveKinds.def and checked against the hash at build time.
  std::uint32_t bucket;
};

constexpr DirectiveEntry DIRECTIVE_ENTRIES[] = {
#define DIRECTIVE(name, spelling, bucket) {DirectiveKind::name, spelling, bucket},
#include "preprocessor/DirectiveKinds.def"
};

struct DirectiveTable {
  DirectiveBucket buckets[DIRECTIVE_BUCKET_COUNT];
};

constexpr DirectiveTable buildDirectiveTable() {
  DirectiveTable table{};
  // Buckets that no directive claims keep NONE, which lookupDirectiveKind tests before it compares
  // any text.
  for (DirectiveBucket& bucket : table.buckets) bucket = {DirectiveKind::NONE, 0, ""};
  for (const DirectiveEntry& entry : DIRECTIVE_ENTRIES)
    table.buckets[entry.bucket] = {entry.kind, static_cast<std::uint8_t>(textLength(entry.text)), entry.text};
  return table;
}

// Every name sits in the bucket its hash selects, and no two share one.
constexpr bool directiveBucketsAreConsistent() {
  bool used[DIRECTIVE_BUCKET_COUNT] = {};
  for (const DirectiveEntry& entry : DIRECTIVE_ENTRIES) {
    std::uint32_t hash = hashDirectiveName(entry.text, textLength(entry.text));
    // The second test catches two names given the same bucket, where the later one would silently
    // replace the earlier in buildDirectiveTable.
    if ((hash & (DIRECTIVE_BUCKET_COUNT - 1)) != entry.bucket || used[entry.bucket]) return false;
    used[entry.bucket] = true;
  }
  return true;
}

static_assert(directiveBucketsAreConsistent());
// The added one stands for DirectiveKind::NONE, which has no entry of its own.
static_assert(sizeof(DIRECTIVE_ENTRIES) / sizeof(DIRECTIVE_ENTRIES[0]) + 1 == DIRECTIVE_KIND_COUNT);

constexpr DirectiveTable DIRECTIVE_TABLE = buildDirectiveTable();

// The keywords in token-kind order, as every compile's table enters them.
struct KeywordSeed {
  KnownName name;
  std::uint16_t flags;
};

// Lengths and hashes are worked out at build time by makeKnownName, so registering keywords hashes
// nothing.
constexpr KeywordSeed KEYWORD_SEEDS[] = {
#define KEYWORD(name, spelling, flags) {makeKnownName(spelling), flags},
#include "preprocessor/TokenKinds.def"
};
// registerKeywords indexes this array with kind minus FIRST_KEYWORD_KIND, so a missing seed would
// shift later kinds and end in a read past the array.
static_assert(sizeof(KEYWORD_SEEDS) / sizeof(KEYWORD_SEEDS[0]) == KEYWORD_COUNT);

}  // namespace

// Stands in for a constructor: insert calls it on raw arena memory, so a new field must be set
// here too.
void IdentifierInfo::init() {
  kind_ = TokenKind::IDENTIFIER;
  hasMacro_ = 0;
  frontEndMark_ = 0;
  spare_ = 0;
  definition_ = nullptr;
}

const char* IdentifierInfo::getName() const {
  return reinterpret_cast<const char*>(this) + (KEY_OFFSET - INFO_OFFSET);
}

std::uint32_t IdentifierInfo::getLength() const { return entryOf(this)->keyLength; }

void IdentifierInfo::setHasMacro(bool flag) {
  hasMacro_ = flag ? 1 : 0;
  if (!flag) definition_ = nullptr;
}

// Replacing a definition is refused because the old one would lose the pointer through which
// destroyDefinitions finds it. The order is setHasMacro(true) first, then this.
void IdentifierInfo::setMacroDefinition(MacroDefinition* definition) {
  if (!hasMacro_ || definition_ != nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  definition_ = definition;
}

IdentifierTable::IdentifierTable(const CgDialect& dialect)
    : primary_(static_cast<std::uint32_t>(KEY_OFFSET)),
      caseless_(static_cast<std::uint32_t>(KEY_OFFSET)),
      primaryArena_(ARENA_CHUNK_SIZE),
      caselessArena_(ARENA_CHUNK_SIZE) {
  // Both tables need their buckets before registerKeywords, whose inserts search them at once.
  primary_.initBuckets(INITIAL_PRIMARY_BUCKET_COUNT);
  caseless_.initBuckets(CASELESS_BUCKET_COUNT);
  registerKeywords(dialect);
}

IdentifierTable::~IdentifierTable() {
  // The records live in the arenas, which are members and so are still alive while this body runs.
  destroyDefinitions(primary_);
  destroyDefinitions(caseless_);
}

void IdentifierTable::destroyDefinitions(StringHashTable& table) {
  // Without hooks no definition can have been made by their owner; nothing to free.
  if (hooks_.destroy == nullptr) return;
  for (void* record : table) {
    IdentifierInfo& info = entryOf(record)->info;
    if (MacroDefinition* definition = info.getMacroDefinition()) {
      // Detached first, so the identifier never points at a definition that is being destroyed.
      info.detachMacroDefinition();
      hooks_.destroy(definition);
    }
  }
}

// Enters the keywords the dialect has. A keyword that is skipped gets no entry here, so its text
// later becomes an ordinary IDENTIFIER through get. Families other than the standard and the
// restricted one take every seed.
void IdentifierTable::registerKeywords(const CgDialect& dialect) {
  const std::uint32_t family = dialect.getFamily();
  const std::uint32_t mode = dialect.getMode();
  for (std::uint32_t value = FIRST_KEYWORD_KIND; value < TOKEN_KIND_COUNT; ++value) {
    const auto kind = static_cast<TokenKind>(value);
    const KeywordSeed& seed = KEYWORD_SEEDS[value - FIRST_KEYWORD_KIND];
    const std::uint16_t flags = seed.flags;
    if (family == DIALECT_STANDARD) {
      // The comparison relies on the numeric order of the mode constants: modes above
      // DIALECT_MODE_CGFX lose these keywords. A seed with several flags must pass each test that
      // applies to it.
      if ((flags & KEYWORD_STANDARD) && mode > DIALECT_MODE_CGFX) continue;
      if ((flags & KEYWORD_EFFECT) && mode > DIALECT_MODE_CGFX) continue;
      if ((flags & KEYWORD_EXTENSION) && !dialect.hasExtensions()) continue;
    } else if (family == DIALECT_RESTRICTED) {
      if (!(flags & KEYWORD_RESTRICTED)) continue;
    }
    const KnownName& name = seed.name;
    IdentifierInfo& info =
        (flags & KEYWORD_CASELESS)
            ? insert(caseless_, caselessArena_, name.text, name.text + name.length, name.hash)
            : insert(primary_, primaryArena_, name.text, name.text + name.length, name.hash);
    // insert returns the existing entry for a spelling already in that table, so if a spelling is
    // seeded twice the later kind wins.
    info.setTokenKind(kind);
  }
}

// Finds the entry of a key or makes one. A hit returns the entry untouched, with its token kind
// and macro state; a miss builds the record in the arena and then stores its pointer in the slot.
IdentifierInfo& IdentifierTable::insert(StringHashTable& table, Arena& arena, const char* begin,
                                        const char* end, std::uint32_t hash) {
  const bool caseless = &table == &caseless_;
  char folded[SHORT_KEY_LENGTH];
  if (caseless) {
    // Only keywords enter this table, and none is long.
    if (end - begin > static_cast<std::ptrdiff_t>(SHORT_KEY_LENGTH)) raiseFatalError(FATAL_INTERNAL_ERROR);
    char* out = folded;
    for (const char* p = begin; p != end; ++p, ++out)
      *out = (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
    // From here on the key is the upper-cased copy, which is what gets compared and stored. The
    // hash stays the one passed in.
    end = out;
    begin = folded;
  }
  std::uint32_t slot = table.findSlot(begin, end, hash, true);
  if (void* record = table.recordAt(slot)) return entryOf(record)->info;

  const auto length = static_cast<std::uint32_t>(end - begin);
  // One byte more than the key, for the NUL: a five-letter name takes KEY_OFFSET + 6 bytes.
  auto* entry = static_cast<IdentifierEntry*>(arena.allocateAligned(KEY_OFFSET + length + 1, alignof(IdentifierEntry)));
  entry->keyLength = length;
  // Counts new primary entries only, so their numbers run from 0 to primaryCount_ - 1 without
  // gaps; reportUnusedMacros depends on that. Caseless entries are never replayed and all carry 0.
  entry->sequence = caseless ? 0 : primaryCount_++;
  entry->info.init();
  char* key = reinterpret_cast<char*>(entry) + KEY_OFFSET;
  // An empty key may come with a null pointer, which memcpy must not be given.
  if (length) std::memcpy(key, begin, length);
  key[length] = '\0';
  table.storeRecord(slot, entry);
  // Growth has to wait until the record is stored, since `slot` belongs to the table as findSlot
  // saw it. The returned reference survives growth because the entry lies in the arena and not in
  // a bucket.
  table.growIfCrowded();
  return entry->info;
}

IdentifierInfo& IdentifierTable::get(const char* begin, const char* end) {
  return insert(primary_, primaryArena_, begin, end);
}

IdentifierInfo& IdentifierTable::get(StringRef name) { return get(name.begin(), name.end()); }

IdentifierInfo* IdentifierTable::find(const char* begin, const char* end, std::uint32_t hash) const {
  // The cast is needed because findSlot is not const; the final false asks for a look-up without
  // insertion.
  std::uint32_t slot = const_cast<StringHashTable&>(primary_).findSlot(begin, end, hash, false);
  if (slot == StringHashTable::NO_SLOT) return nullptr;
  return &entryOf(primary_.recordAt(slot))->info;
}

IdentifierInfo* IdentifierTable::findCaseless(const char* begin, const char* end, std::uint32_t hash) const {
  // Every caseless key is a short keyword, so a long text cannot match.
  if (end - begin > static_cast<std::ptrdiff_t>(SHORT_KEY_LENGTH)) return nullptr;
  // A text of exactly 64 bytes fills this to the last byte. No NUL is written, since findSlot is
  // given both ends.
  char folded[SHORT_KEY_LENGTH];
  char* out = folded;
  for (const char* p = begin; p != end; ++p, ++out)
    *out = (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
  std::uint32_t slot = const_cast<StringHashTable&>(caseless_).findSlot(folded, out, hash, false);
  if (slot == StringHashTable::NO_SLOT) return nullptr;
  return &entryOf(caseless_.recordAt(slot))->info;
}

void IdentifierTable::destroyMacroDefinition(IdentifierInfo& info) {
  MacroDefinition* definition = info.getMacroDefinition();
  if (definition == nullptr) return;
  // Stricter than destroyDefinitions: an attached definition that nobody can free is an internal
  // error here.
  if (hooks_.destroy == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  info.detachMacroDefinition();
  hooks_.destroy(definition);
}

// Works in three passes: line up the records by sequence number, replay them into a second table,
// then walk that table and warn. The identifiers themselves are not changed.
void IdentifierTable::reportUnusedMacros(DiagnosticEngine& engine) const {
  if (hooks_.isUsed == nullptr || hooks_.getNameRange == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
  // The warnings come in the bucket order of a table that started at PRIMARY_BUCKET_COUNT
  // buckets: the same names entered in the same order into such a table lie where they
  // would have, growth included.
  InlineVector<void*, 64> inOrder;
  inOrder.resize(primaryCount_);
  for (void* record : primary_) {
    const std::uint32_t sequence = entryOf(record)->sequence;
    // A number out of range or met twice would mean the numbering in insert is broken. The test
    // relies on resize having filled the array with nulls.
    if (sequence >= primaryCount_ || inOrder[sequence] != nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
    inOrder[sequence] = record;
  }
  StringHashTable reportOrder(static_cast<std::uint32_t>(KEY_OFFSET));
  reportOrder.initBuckets(PRIMARY_BUCKET_COUNT);
  for (void* record : inOrder) {
    if (record == nullptr) raiseFatalError(FATAL_INTERNAL_ERROR);
    const char* key = reportOrder.recordKey(record);
    // The second table holds pointers to the same records; no entry is copied.
    reportOrder.storeRecord(reportOrder.findSlot(key, key + entryOf(record)->keyLength, true), record);
    reportOrder.growIfCrowded();
  }
  for (void* record : reportOrder) {
    const IdentifierInfo& info = entryOf(record)->info;
    const MacroDefinition* definition = info.getMacroDefinition();
    // Skips plain identifiers and keywords without a macro, names flagged as macros that have no
    // definition, and macros that were used.
    if (!info.hasMacro() || definition == nullptr || hooks_.isUsed(*definition)) continue;
    SourceRange range = hooks_.getNameRange(*definition);
    DiagnosticBuilder builder = DiagnosticBuilder::startAt(engine, range.begin, diag::frontend::MACRO_NOT_USED);
    builder.addSourceRange(range);
    builder.emit();
  }
}

// One probe decides: each directive has a bucket to itself, so there is no chain to follow.
DirectiveKind lookupDirectiveKind(StringRef text) {
  // Also keeps an empty text, whose data may be null, away from the hash and memcmp.
  if (text.size() < 2) return DirectiveKind::NONE;
  const DirectiveBucket& bucket =
      DIRECTIVE_TABLE.buckets[hashDirectiveName(text.data(), text.size()) & (DIRECTIVE_BUCKET_COUNT - 1)];
  // The lengths must be equal before memcmp runs, or it could read past the shorter text.
  if (bucket.kind == DirectiveKind::NONE || bucket.length != text.size() ||
      std::memcmp(bucket.text, text.data(), text.size()) != 0)
    return DirectiveKind::NONE;
  return bucket.kind;
}

}  // namespace vorna

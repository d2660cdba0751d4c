// Copying the options record into the compile settings, the source prelude and the listing
// of the settings.
#include "driver/CompileSettings.h"

#include <cstring>
#include <utility>

#include "diagnostics/DiagnosticEngine.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// Stands in until a profile is chosen; asking it anything is a broken invariant.
class PlaceholderTarget final : public TargetDescription {
public:
  // The constructor of CompileSettings installs this object, so target_ is never null before
  // selectProfile replaces it. The lengths given to StringRef leave out the closing NUL.
  PlaceholderTarget()
      : TargetDescription(StringRef("ARCH", 4), StringRef("MODEL", 5), 0, StringRef("ISA", 3), 1,
                          makePredefinedMacroHolder(StringRef("", 0))) {}

  // Nothing is returned after the call, so these overrides rely on raiseFatalError never coming
  // back.
  std::uint32_t getConstantBufferCount() const override { raiseFatalError(FATAL_INTERNAL_ERROR); }
  std::uint32_t getBuiltinCount() const override { raiseFatalError(FATAL_INTERNAL_ERROR); }
  const TargetBuiltinEntry* getBuiltin(std::uint32_t) const override {
    raiseFatalError(FATAL_INTERNAL_ERROR);
  }
};

// 0, 1, 2 and 4 stand; everything else, 3 included, is the default level 3.
std::uint32_t normalizeOptimizationLevel(std::uint32_t level) {
  return level <= 2 || level == 4 ? level : 3;
}

// The level is unsigned, so only the upper end needs a bound: 9 becomes 4, and 0 is kept.
std::uint32_t clampWarningLevel(std::uint32_t level) { return level > 4 ? 4 : level; }

// No NUL is added, so pieces can be joined one after another; the caller closes the finished text.
void appendText(InlineByteVector& buffer, const char* text, std::size_t length) {
  buffer.append(text, text + length);
}

void appendText(InlineByteVector& buffer, const char* text) {
  appendText(buffer, text, std::strlen(text));
}

// Replaces the buffer with a copy of the text and its NUL; null leaves it empty.
void copyName(InlineByteVector& buffer, const char* text) {
  buffer.clear();
  if (text != nullptr) appendText(buffer, text, std::strlen(text) + 1);
}

void appendPair(OptionList& list, const char* name, StringRef value) {
  OptionPair& pair = list.emplace_back();
  copyName(pair.name, name);
  // The value is copied by its length, as a StringRef need not end in a NUL, and is then closed
  // with one so that it can be read as a C string.
  appendText(pair.value, value.data(), value.size());
  pair.value.push_back('\0');
}

// A null value is listed as an empty one.
void appendPair(OptionList& list, const char* name, const char* value) {
  // The explicit StringRef selects the other overload; passing the pointer on unchanged would call
  // this function again without end.
  appendPair(list, name, StringRef(value));
}

void appendFlag(OptionList& list, const char* name, bool value) {
  appendPair(list, name, value ? "true" : "false");
}

}  // namespace

SettingsInterface::~SettingsInterface() = default;

CompileSettings::CompileSettings(DiagnosticEngine* engine)
    : engine_(engine),
      searchPaths_(makeUnique<PathList>()),
      target_(makeUnique<PlaceholderTarget>()) {}

CompileSettings::~CompileSettings() = default;

StringRef CompileSettings::getPrelude() const {
  // The stored prelude counts its closing NUL. A size of 1 is therefore a prelude without text,
  // and "#define A\n" is stored as 11 characters and returned as 10.
  if (prelude_.size() <= 1) return StringRef("", 0);
  return StringRef(prelude_.data(), static_cast<std::uint32_t>(prelude_.size() - 1));
}

void CompileSettings::listOptions(OptionList& list) const {
  static const char* const DIGITS[] = {"0", "1", "2", "3", "4"};
  appendPair(list, "mainfilename", mainFileName_);
  appendPair(list, "entryfunction", entryFunctionName_);
  for (const char* path : *searchPaths_) appendPair(list, "searchpath", path);
  // Before a profile is chosen there is no name to list.
  appendPair(list, "profile", profile_ != nullptr ? profile_->getName() : StringRef());
  appendFlag(list, "cgfx", cgfx_);
  appendFlag(list, "nostdlib", nostdlib_);
  // The test guards the index into DIGITS. A level above 4 is left out of the list here, while a
  // warning level above 4 is listed as 4.
  if (optimizationLevel_ <= 4) appendPair(list, "optimizationlevel", DIGITS[optimizationLevel_]);
  appendPair(list, "warninglevel", DIGITS[warningLevel_ <= 3 ? warningLevel_ : 4]);
  appendFlag(list, "fastmath", fastmath_);
  appendFlag(list, "fastprecision", fastprecision_);
  appendFlag(list, "fastint", fastint_);
  appendFlag(list, "posinv", posinv_);
  appendFlag(list, "instrument", instrument_);
  appendFlag(list, "warningsaserrors", warningsAsErrors_);
  appendFlag(list, "performancewarnings", performanceWarnings_);
  appendFlag(list, "pedantic", pedantic_);
  appendFlag(list, "pedanticerror", pedanticError_);
  appendFlag(list, "preprocessonly", preprocessOnly_);
  appendFlag(list, "preprocessnolinedirectives", preprocessNoLineDirectives_);
  appendFlag(list, "preprocesskeepcomments", preprocessKeepComments_);
  appendFlag(list, "emitdependencies", emitDependencies_);
  appendFlag(list, "dependencywritephonies", dependencyWritePhonies_);
  for (const char* path : *searchPaths_) appendPair(list, "searchpath", path);
  for (const char* define : defines_) appendPair(list, "define", define);
  for (const char* name : forcedIncludes_) appendPair(list, "fileinclude", name);
}

DriverContext::DriverContext(DiagnosticEngine* engine)
    : CompileSettings(engine),
      passOptions_(makeUnique<PassOptions>()),
      transformOptions_(makeUnique<TransformOptions>()),
      featureRegistry_(makeUnique<FeatureRegistry>()) {}

DriverContext::~DriverContext() = default;

void DriverContext::applyOptions(const CompileOptions& options) {
  mainFileBuffer_.clear();
  entryNameBuffer_.clear();

  cgfx_ = options.cgfx != 0;
  nostdlib_ = options.nostdlib != 0;
  fastmath_ = options.fastmath != 0;
  fastprecision_ = options.fastprecision != 0;
  fastint_ = options.fastint != 0;
  warningsAsErrors_ = options.warningsAsErrors != 0;
  performanceWarnings_ = options.performanceWarnings != 0;
  pedantic_ = options.pedantic != 0;
  pedanticError_ = options.pedanticError != 0;
  // No option feeds these two fields, so they are reset to keep a value from earlier use out of
  // this compile.
  posinv_ = false;
  copyClearedByte_ = false;

  warningLevel_ = clampWarningLevel(options.warningLevel);
  optimizationLevel_ = normalizeOptimizationLevel(options.optimizationLevel);

  // A list pointer that is null counts as an empty list, whatever its count says.
  if (options.suppressedDiagnostics != nullptr)
    for (std::uint32_t i = 0; i < options.suppressedDiagnosticCount; ++i)
      suppressedNumbers_.push_back(options.suppressedDiagnostics[i]);

  copyName(mainFileBuffer_, options.mainFileName);
  copyName(entryNameBuffer_, options.entryFunctionName);
  // The pointers are taken only after the copies, because filling a buffer can move its storage.
  // An empty name still holds its NUL and stays a non-null pointer; only a null option gives null
  // here.
  mainFileName_ = mainFileBuffer_.empty() ? nullptr : mainFileBuffer_.data();
  entryFunctionName_ = entryNameBuffer_.empty() ? nullptr : entryNameBuffer_.data();

  buildPrelude(options);
  selectProfile(options);

  if (options.searchPaths != nullptr)
    for (std::uint32_t i = 0; i < options.searchPathCount; ++i)
      searchPaths_->addDirectory(options.searchPaths[i]);
}

// Writes one directive per line: a forced include a.h and the define N=4 become #include "a.h" and
// then #define N 4. The includes come first, so the included files are read before these macros
// are defined.
void DriverContext::buildPrelude(const CompileOptions& options) {
  prelude_.clear();
  forcedIncludes_.clear();
  defines_.clear();

  if (options.forcedIncludes != nullptr) {
    for (std::uint32_t i = 0; i < options.forcedIncludeCount; ++i) {
      const char* name = options.forcedIncludes[i];
      // A null include name is a broken invariant, unlike a null or empty define, which is skipped
      // below.
      checkInternal(name != nullptr);
      appendText(prelude_, "#include \"");
      appendText(prelude_, name);
      appendText(prelude_, "\"\n");
      forcedIncludes_.push_back(name);
    }
  }

  if (options.defines != nullptr) {
    for (std::uint32_t i = 0; i < options.defineCount; ++i) {
      const char* define = options.defines[i];
      if (define == nullptr || define[0] == '\0') continue;
      defines_.push_back(define);
      appendText(prelude_, "#define ");
      // Only the first '=' is turned into a blank, so "A=1=2" gives "#define A 1=2". A name
      // without '=' is defined with an empty body, not as 1.
      if (const char* equals = std::strchr(define, '=')) {
        // NAME=VALUE becomes "NAME VALUE"; only the first '=' separates.
        appendText(prelude_, define, static_cast<std::size_t>(equals - define));
        appendText(prelude_, " ");
        appendText(prelude_, equals + 1);
      } else {
        appendText(prelude_, define);
      }
      appendText(prelude_, "\n");
    }
  }

  // The NUL is added even when there were no includes or defines, which is why getPrelude treats a
  // size of 1 as empty.
  prelude_.push_back('\0');
}

bool DriverContext::selectProfile(const CompileOptions& options) {
  const Profile* profile = nullptr;
  switch (options.programType) {
  case VORNA_PROGRAM_VERTEX:
    profile = getVertexProfile();
    break;
  case VORNA_PROGRAM_FRAGMENT:
    profile = getFragmentProfile();
    break;
  // An unknown program type is reported and leaves profile_, gpuTarget_ and target_ as they were.
  default:
    checkInternal(engine_ != nullptr);
    DiagnosticBuilder::start(*engine_, diag::core::GENERIC_ERROR).emit();
    return false;
  }
  profile_ = profile;
  UniquePtr<GpuTargetDescription> target = createGpuTargetDescription();
  // The raw pointer is taken before the move empties the local owner. Both members then name one
  // object, owned by target_, so gpuTarget_ is valid only until target_ is replaced, and the two
  // must change together.
  gpuTarget_ = target.get();
  target_ = std::move(target);
  return true;
}

}  // namespace vorna

// The compile harness of the API tests.
#include "support/CompileHarness.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "driver/CompilerDriver.h"
#include "interface/GlobalState.h"
#include "support/CountingAllocator.h"
#include "support/PooledMemory.h"
#include "support/StageFailureHook.h"

namespace vorna::testing {

namespace {
// The callbacks are plain functions with no parameter for a harness, so they find theirs here. It
// is null outside an ActiveScope and they use it unchecked, so a call that can reach them has to
// run inside one.
thread_local CompileHarness* activeHarness = nullptr;

// Makes a harness the one that answers this thread's callbacks for a scope.
class ActiveScope {
public:
  // The initializer saves the old harness before the body replaces it. If an onOpen hook of
  // harness A compiles with harness B, the pointer goes A, B, then back to A.
  explicit ActiveScope(CompileHarness* harness) : previous_(activeHarness) { activeHarness = harness; }
  ~ActiveScope() { activeHarness = previous_; }

private:
  CompileHarness* previous_;
};

const char* levelName(std::uint32_t level) {
  switch (level) {
  case VORNA_DIAGNOSTIC_NOTE:
    return "note";
  case VORNA_DIAGNOSTIC_WARNING:
    return "warning";
  case VORNA_DIAGNOSTIC_ERROR:
    return "error";
  default:
    return "level?";
  }
}
// FNV-1a, to name a compile by everything that decides its output.
class CompileKey {
public:
  // Each byte is mixed in by xor, then multiply, wrapping at 64 bits, so order matters. No length
  // is mixed in: a caller with variable-sized data has to mark where it ends.
  void add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) hash_ = (hash_ ^ bytes[i]) * 0x100000001B3ull;
  }
  // The terminating NUL is hashed too, so "ab", "c" and "a", "bc" give different keys. A null
  // pointer gets a text of its own, which keeps it apart from "".
  void add(const char* text) {
    if (text == nullptr) text = "(null)";
    add(text, std::strlen(text) + 1);
  }
  void add(std::uint32_t value) { add(&value, sizeof value); }
  // The count goes first so that neighbouring lists cannot slide into each other: one path and one
  // define differ from two paths and no define. A null list adds its count alone.
  void add(std::uint32_t count, const char* const* texts) {
    add(count);
    for (std::uint32_t i = 0; i < count && texts != nullptr; ++i) add(texts[i]);
  }
  std::uint64_t value() const { return hash_; }

private:
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

// Where a callback slot's answers come from, for the key of a compile.
enum class CallbackSource : std::uint32_t { NONE, HARNESS, MODULE, TEST };
using CallbackSources = std::array<CallbackSource, 6>;

// With VORNA_COMPILE_DUMP_DIR set, every compile leaves its binary and its diagnostics in
// that folder under a name made from its inputs, so that two builds can be compared byte
// for byte over everything the tests compile (tools/compare-outputs). The name must cover
// every input that changes the output: two compiles under one name overwrite each other in
// whichever order the test programs happen to run.
void dumpCompile(const std::map<std::string, std::pair<std::string, std::uint32_t>>& files,
                 const CompileOptions& options, const CallbackSources& callbackSources,
                 bool hasOpenHook, const CompileResult& result) {
  const char* dir = std::getenv("VORNA_COMPILE_DUMP_DIR");
  // A static failure comes from a failed allocation the test arranged, not from the program.
  if (dir == nullptr || *dir == 0 || result.staticFailure) return;
  CompileKey key;
  // The map is sorted by name, so the order of the addFile calls does not affect the key. Held
  // files count even when the compile never opens them.
  for (const auto& [name, held] : files) {
    key.add(name.c_str());
    key.add(held.first.data(), held.first.size());
    // A size cuts the text short or hands its NULs along.
    key.add(held.second);
  }
  key.add(options.mainFileName);
  key.add(options.programType);
  key.add(options.entryFunctionName);
  key.add(options.searchPathCount, options.searchPaths);
  key.add(options.defineCount, options.defines);
  key.add(options.forcedIncludeCount, options.forcedIncludes);
  key.add(options.suppressedDiagnosticCount);
  if (options.suppressedDiagnostics != nullptr) {
    key.add(options.suppressedDiagnostics, options.suppressedDiagnosticCount * sizeof(std::uint32_t));
  }
  // Gathering the options into one array hashes their values without any padding of
  // CompileOptions. An option that changes the output has to be listed here or added above, or two
  // different compiles would share a name.
  const std::uint32_t flags[] = {options.messageLanguage,  options.cgfx,          options.nostdlib,
                                 options.optimizationLevel, options.fastmath,      options.fastprecision,
                                 options.fastint,           options.warningsAsErrors, options.performanceWarnings,
                                 options.warningLevel,      options.pedantic,      options.pedanticError};
  key.add(flags, sizeof flags);
  // A front-half compile ends after IR generation with the same source and options.
  key.add(static_cast<std::uint32_t>(isBackHalfEnabled()));
  // Relaxed order is enough, as only the number itself is used. Two compiles that differ just in
  // the armed stage get different names.
  key.add(detail::armedCompileStage.load(std::memory_order_relaxed));
  // What is hashed is the kind of each slot, not its address, because function addresses can
  // differ between two builds.
  key.add(callbackSources.data(), sizeof callbackSources);
  // Callbacks of a test's own answer as that test decides: its name tells them apart.
  bool ownCallbacks = hasOpenHook;
  for (CallbackSource source : callbackSources) ownCallbacks |= source == CallbackSource::TEST;
  if (ownCallbacks) {
    // Outside a running test gtest returns null here, and both names are then hashed as empty.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    key.add(test != nullptr ? test->test_suite_name() : "");
    key.add(test != nullptr ? test->name() : "");
  }
  // A slash, 16 hex digits and the NUL take 18 of these bytes.
  char name[32];
  std::snprintf(name, sizeof name, "/%016llx", static_cast<unsigned long long>(key.value()));
  const std::string base = std::string(dir) + name;
  // A compile without a program still leaves an empty .bin, and CompileRecordNameTest counts on
  // finding one. If the folder does not exist, fopen fails and nothing is written.
  if (std::FILE* out = std::fopen((base + ".bin").c_str(), "wb")) {
    std::fwrite(result.program.data(), 1, result.program.size(), out);
    std::fclose(out);
  }
  if (std::FILE* out = std::fopen((base + ".txt").c_str(), "w")) {
    if (result.refused) std::fprintf(out, "refused\n");
    for (const std::string& line : result.locatedLines()) std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
  }
}
}  // namespace

// The scripted callbacks; they reach the harness through the thread's active one.
struct HarnessCallbacks {
  // Logs the name before looking it up, so missing files show in the log as well. On success the
  // caller holds a SourceFile that has to come back through release.
  static SourceFile* open(const char* name, const DiagnosticLocation*, const CompileOptions*,
                          const char** error) {
    CompileHarness* harness = activeHarness;
    std::string key = name ? name : "";
    harness->log_.opened.push_back(key);
    // The hook gets the name as passed, null included. It runs before the lookup, so a file it
    // adds to this harness is found by this same call.
    if (harness->onOpen) harness->onOpen(name);
    auto found = harness->files_.find(key);
    if (found == harness->files_.end()) {
      if (error) *error = CompileHarness::MISSING_FILE_TEXT;
      return nullptr;
    }
    // The struct and its name come from new and strdup, not from the allocator given to
    // vornaSetAllocator, so they do not count towards blocksLeft.
    auto* file = new SourceFile;
    // The name is copied because key ends with this call. The text is lent from files_, so its
    // entry has to stay unchanged until the file is released.
    file->fileName = strdup(key.c_str());
    file->text = found->second.text.c_str();
    file->size = found->second.size;
    ++harness->log_.outstanding;
    return file;
  }

  // The return is booked on the harness active now, which need not be the one that opened the
  // file. The name is logged before it is freed, and the text stays because files_ owns it.
  static void release(SourceFile* file, const CompileOptions*) {
    CompileHarness* harness = activeHarness;
    harness->log_.released.push_back(file->fileName);
    --harness->log_.outstanding;
    std::free(const_cast<char*>(file->fileName));
    delete file;
  }

  // Tries the paths in list order, then the bare name, and returns the first one held. The result
  // is a strdup copy that freeString gives back with free.
  static const char* locate(const char* name, const DiagnosticLocation*, std::uint32_t count,
                            const char* const* paths, const CompileOptions*, const char** error) {
    CompileHarness* harness = activeHarness;
    std::vector<std::string> list;
    for (std::uint32_t i = 0; i < count; ++i) list.push_back(paths[i]);
    harness->log_.locatePaths.push_back(list);
    harness->log_.located.push_back(name ? name : "");
    // Path and name are joined without a separator, so a path needs its own slash: "inc/" and
    // "a.cg" find "inc/a.cg".
    for (const std::string& path : list)
      if (harness->files_.count(path + name)) return strdup((path + name).c_str());
    if (harness->files_.count(name)) return strdup(name);
    if (error) *error = CompileHarness::MISSING_FILE_TEXT;
    return nullptr;
  }

  static const char* queryPath(const char* name, const DiagnosticLocation*, const CompileOptions*) {
    activeHarness->log_.queried.push_back(name ? name : "");
    return nullptr;
  }

  // Null is logged as true and then passed to free, which ignores it.
  static void freeString(const char* text, const CompileOptions*) {
    activeHarness->log_.freedStrings.push_back(text == nullptr);
    std::free(const_cast<char*>(text));
  }

  // The times are the same for every file, so a compile cannot vary with the clock through this
  // callback.
  static std::uint32_t fileTimes(const SourceFile*, std::uint32_t, std::uint32_t,
                                 std::uint64_t* first, std::uint64_t* second) {
    if (first) *first = 0;
    if (second) *second = 0;
    return 1;
  }
};

namespace {

CompileCallbacks harnessCallbacks() {
  CompileCallbacks callbacks{};
  callbacks.openFile = &HarnessCallbacks::open;
  callbacks.releaseFile = &HarnessCallbacks::release;
  callbacks.locateFile = &HarnessCallbacks::locate;
  callbacks.queryPath = &HarnessCallbacks::queryPath;
  callbacks.freeString = &HarnessCallbacks::freeString;
  callbacks.getFileTimes = &HarnessCallbacks::fileTimes;
  return callbacks;
}

// Tells where each slot comes from by comparing its address with the harness's and the module's
// own lists. A slot cleared by a test gives NONE, and one filled with a function from neither list
// gives TEST.
CallbackSources callbackSourcesOf(const CompileCallbacks& callbacks) {
  CompileCallbacks module;
  vornaInitializeCallbacks(&module, VORNA_CALLBACKS_DEFAULT);
  const CompileCallbacks harness = harnessCallbacks();
  // The casts let function pointers of different types share one array. The slot order here is
  // also the order in which dumpCompile hashes the sources, so changing it renames every record.
  const auto slots = [](const CompileCallbacks& list) {
    return std::array<const void*, 6>{reinterpret_cast<const void*>(list.openFile),
                                      reinterpret_cast<const void*>(list.releaseFile),
                                      reinterpret_cast<const void*>(list.locateFile),
                                      reinterpret_cast<const void*>(list.queryPath),
                                      reinterpret_cast<const void*>(list.freeString),
                                      reinterpret_cast<const void*>(list.getFileTimes)};
  };
  const auto current = slots(callbacks), ofModule = slots(module), ofHarness = slots(harness);
  CallbackSources sources;
  for (std::size_t i = 0; i < current.size(); ++i) {
    // Null is tested first, so an empty slot is NONE even where the module's default is null too.
    sources[i] = current[i] == nullptr        ? CallbackSource::NONE
                 : current[i] == ofHarness[i] ? CallbackSource::HARNESS
                 : current[i] == ofModule[i]  ? CallbackSource::MODULE
                                              : CallbackSource::TEST;
  }
  return sources;
}

}  // namespace

std::string HarnessDiagnostic::text() const {
  return std::string(levelName(level)) + " " + std::to_string(code) + " " + message;
}

std::string HarnessDiagnostic::located() const {
  if (!hasLocation) return text();
  return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + text();
}

std::vector<std::string> CompileResult::lines() const {
  std::vector<std::string> result;
  for (const HarnessDiagnostic& diagnostic : diagnostics) result.push_back(diagnostic.text());
  return result;
}

std::vector<std::string> CompileResult::locatedLines() const {
  std::vector<std::string> result;
  for (const HarnessDiagnostic& diagnostic : diagnostics) result.push_back(diagnostic.located());
  return result;
}

// The checks run from left to right, so the pointer and the count are known to be good before
// diagnostics[0] is read. A program, a second diagnostic or a location makes it an ordinary
// output.
bool isStaticFailureOutput(const CompileOutput* output) {
  return output != nullptr && output->program == nullptr && output->programSize == 0 &&
         output->diagnosticCount == 1 && output->diagnostics != nullptr &&
         output->diagnostics[0].level == VORNA_DIAGNOSTIC_ERROR &&
         output->diagnostics[0].code == 403 && output->diagnostics[0].location == nullptr &&
         std::strcmp(output->diagnostics[0].message, "fatal internal error") == 0;
}

// The counting allocator has to be in place before a compile, since compileFile works out
// blocksLeft from its counts.
CompileHarness::CompileHarness() {
  vornaSetAllocator(&CountingAllocator::allocate, &CountingAllocator::free);
  vornaInitializeOptions(&options_);
  callbacks_ = harnessCallbacks();
}

CompileHarness::~CompileHarness() = default;

// Adding a name again replaces its text, which is how repeated compile() calls reuse "main.cg". Do
// not do this while a file of that name is still open, as open lent out the old text.
void CompileHarness::addFile(const std::string& name, const std::string& text, std::uint32_t size) {
  files_[name] = HeldFile{text, size};
}

CompileResult CompileHarness::compile(const std::string& source, const std::string& mainName) {
  addFile(mainName, source);
  return compileFile(mainName);
}

CompileResult CompileHarness::compileFile(const std::string& mainName, const CompileOutput** kept) {
  // The options keep only a pointer, so the name is stored in a member that outlives this call.
  mainName_ = mainName;
  options_.mainFileName = mainName_.c_str();
  std::int64_t blocksBefore = CountingAllocator::counts().blocksOut;
  // Both counts are taken before the compile so that only its own blocks show. With 5 blocks out
  // before and after, and reclaimed blocks going from 7 to 9, blocksLeft is 0 + 2 = 2.
  const std::uint64_t reclaimedBefore = countReclaimedPoolBlocks();
  const CompileOutput* output;
  {
    ActiveScope active(this);
    output = vornaCompileProgram(&options_, &callbacks_);
  }
  // The copy has to be made before the release below, which may end the life of the output and its
  // files.
  CompileResult result = readOutput(output);
  if (std::getenv("VORNA_COMPILE_DUMP_DIR") != nullptr) {
    std::map<std::string, std::pair<std::string, std::uint32_t>> files;
    // HeldFile is private to the harness, so the files are handed to dumpCompile as plain pairs.
    for (const auto& [name, held] : files_) files[name] = {held.text, held.size};
    dumpCompile(files, options_, callbackSourcesOf(callbacks_), static_cast<bool>(onOpen), result);
  }
  // A kept output is still live, so blocksLeft stays at -1, and the caller has to pass the output
  // to release() later.
  if (kept != nullptr) {
    *kept = output;
    return result;
  }
  release(output);
  // A block the compile never freed is one its pool took back at the release.
  result.blocksLeft = CountingAllocator::counts().blocksOut - blocksBefore +
                      static_cast<std::int64_t>(countReclaimedPoolBlocks() - reclaimedBefore);
  return result;
}

// Releasing can call back for files and strings, so this harness has to be active here just as
// during the compile.
void CompileHarness::release(const CompileOutput* output) {
  ActiveScope active(this);
  vornaReleaseCompileOutput(output);
}

// The scope's destructor restores the previous harness even if the body throws.
void CompileHarness::runActive(const std::function<void()>& body) {
  ActiveScope active(this);
  body();
}

// Files handed back during this call are logged on this harness, whichever one opened them.
void CompileHarness::releaseAll() {
  ActiveScope active(this);
  vornaReleaseAllOutputs();
}

// File names are read through the SourceFile of each location, so the output must not have been
// released yet. Null gives a result with only refused set.
CompileResult CompileHarness::readOutput(const CompileOutput* output) {
  CompileResult result;
  if (output == nullptr) {
    result.refused = true;
    return result;
  }
  result.staticFailure = isStaticFailureOutput(output);
  // Kept apart from the bytes because a null program and one of size zero both leave the vector
  // empty.
  result.hasProgramPointer = output->program != nullptr;
  if (output->program != nullptr)
    result.program.assign(output->program, output->program + output->programSize);
  for (std::uint32_t i = 0; i < output->diagnosticCount; ++i) {
    const OutputDiagnostic& source = output->diagnostics[i];
    HarnessDiagnostic diagnostic;
    diagnostic.level = source.level;
    diagnostic.code = source.code;
    diagnostic.message = source.message ? source.message : "";
    if (source.location != nullptr) {
      diagnostic.hasLocation = true;
      const SourceFile* file = source.location->file;
      // A location without a file name keeps its numbers, so located() then starts with, say,
      // ":3:5: ".
      diagnostic.file = file && file->fileName ? file->fileName : "";
      diagnostic.line = source.location->line;
      diagnostic.column = source.location->column;
    }
    result.diagnostics.push_back(diagnostic);
  }
  return result;
}

// The old setting is read before the body changes it, so nested scopes restore correctly when they
// end in reverse order.
CompileMemoryPoolingScope::CompileMemoryPoolingScope(bool pooling) : previous_(compileMemoryIsPooled()) {
  setCompileMemoryPooling(pooling);
}

CompileMemoryPoolingScope::~CompileMemoryPoolingScope() { setCompileMemoryPooling(previous_); }

}  // namespace vorna::testing

// The exported set-up, compile and release functions, through the public header.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "driver/CompileRecord.h"
#include "driver/CompilerIdentity.h"
#include "support/CompileHarness.h"
#include "support/CountingAllocator.h"
#include "support/PooledMemory.h"
#include "support/Memory.h"
#include "support/MessageLanguage.h"
#include "vorna/vorna.h"

namespace {

using vorna::testing::AllocationCounts;
using vorna::testing::CompileHarness;
using vorna::testing::CompileMemoryPoolingScope;
using vorna::testing::CompileResult;
using vorna::testing::CountingAllocator;
using vorna::testing::FAILURE_SHARDS;
using vorna::testing::isStaticFailureOutput;

// Checks the public compile interface from the client's side: defaults, refusals, diagnostics,
// nesting, threads and the lifetime of outputs. Most tests build a CompileHarness, which serves
// source files from memory and logs which were opened and released, and compare
// CountingAllocator's figures before and after to show that nothing stays allocated. The larger
// tests make chosen allocations fail, or move the blocks about, and require the same outcome each
// time. The counters are shared by the whole process, so a test takes its baseline after its
// harness exists and compares differences rather than absolute numbers.
constexpr const char* SHADER = "float4 main(float4 p : POSITION) : POSITION { return p; }\n";

TEST(CompileInterfaceTest, OptionDefaults) {
  CompileOptions options;
  // Filled with a pattern first, so a field that vornaInitializeOptions leaves alone reads as
  // 0xCDCDCDCD and fails, where zeroed memory would hide it.
  std::memset(&options, 0xCD, sizeof options);
  vornaInitializeOptions(&options);
  struct Case {
    const char* field;
    uint32_t value;
    uint32_t expected;
  } cases[] = {
      {"programType", options.programType, 0},
      {"searchPathCount", options.searchPathCount, 0},
      {"defineCount", options.defineCount, 0},
      {"forcedIncludeCount", options.forcedIncludeCount, 0},
      {"suppressedDiagnosticCount", options.suppressedDiagnosticCount, 0},
      {"messageLanguage", options.messageLanguage, 0},
      {"cgfx", options.cgfx, 0},
      {"nostdlib", options.nostdlib, 0},
      {"optimizationLevel", options.optimizationLevel, 3},
      {"fastmath", options.fastmath, 1},
      {"fastprecision", options.fastprecision, 0},
      {"fastint", options.fastint, 1},
      {"warningsAsErrors", options.warningsAsErrors, 0},
      {"performanceWarnings", options.performanceWarnings, 0},
      {"warningLevel", options.warningLevel, 1},
      {"pedantic", options.pedantic, 0},
      {"pedanticError", options.pedanticError, 0},
      {"reserved", options.reserved, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.field;
  EXPECT_EQ(options.mainFileName, nullptr);
  EXPECT_STREQ(options.entryFunctionName, "main");
  EXPECT_EQ(options.searchPaths, nullptr);
  EXPECT_EQ(options.defines, nullptr);
  EXPECT_EQ(options.forcedIncludes, nullptr);
  EXPECT_EQ(options.suppressedDiagnostics, nullptr);
  // A null pointer must be ignored; the test passes by not crashing.
  vornaInitializeOptions(nullptr);
}

TEST(CompileInterfaceTest, CallbackDefaultsByMode) {
  struct Case {
    // Mode 0 fills in the default callbacks. The other modes tried, up to the largest 32-bit
    // value, leave them null.
    uint32_t mode;
    bool set;
  } cases[] = {{0, true}, {1, false}, {7, false}, {0xFFFFFFFF, false}};
  for (const Case& c : cases) {
    CompileCallbacks callbacks;
    std::memset(&callbacks, 0xCD, sizeof callbacks);
    vornaInitializeCallbacks(&callbacks, c.mode);
    // The structure is read as six consecutive pointers, so one loop can check them without naming
    // the members. This relies on the callbacks being its first six pointer-sized members.
    void* slots[6];
    std::memcpy(slots, &callbacks, sizeof slots);
    for (int slot = 0; slot < 6; ++slot)
      EXPECT_EQ(slots[slot] != nullptr, c.set) << "mode " << c.mode << " slot " << slot;
  }
  CompileCallbacks first;
  CompileCallbacks second;
  vornaInitializeCallbacks(&first, 0);
  vornaInitializeCallbacks(&second, 0);
  // Neither structure was cleared beforehand, so the byte comparison also fails if the
  // initialisation leaves part of one unwritten.
  EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
  vornaInitializeCallbacks(nullptr, 0);
}

TEST(CompileInterfaceTest, VersionTextIsOneStablePointer) {
  const char* version = vornaGetVersionString();
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version, vornaGetVersionString());
  std::string text = version;
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(text.rfind("libvornacg_version: SDK 2.0.0, ", 0), 0u) << text;
  // The first revision is the compiler identity's last version word.
  std::string revision = " r" + std::to_string(vorna::getCompilerRevision()) + ", ";
  EXPECT_NE(text.find(revision), std::string::npos) << text;
  // The text must end in this revision; the seven characters are the space, the 'r' and five
  // digits.
  EXPECT_EQ(text.substr(text.size() - 7), " r75519");
}

TEST(CompileInterfaceTest, ModuleEntriesReturnZeroAndTakeTheSlotsInOrder) {
  // Started twice in a row, because a repeated start must also return zero.
  EXPECT_EQ(moduleStart(0, nullptr), 0);
  EXPECT_EQ(moduleStart(0, nullptr), 0);
  EXPECT_EQ(moduleStop(0, nullptr), 0);
  EXPECT_EQ(moduleExit(0, nullptr), 0);
  // The runtime's four slots first, then the current compiler and compile record.
  EXPECT_EQ(vorna::messageLanguageKey, 0u);
  EXPECT_EQ(vorna::recoveryPointKey, 1u);
  EXPECT_EQ(vorna::allocatorContextKey, 2u);
  EXPECT_EQ(vorna::irContextKey, 3u);
  EXPECT_EQ(vorna::currentCompilerKey, 4u);
  EXPECT_EQ(vorna::currentCompileRecordKey, 5u);
}

// Would fail every allocation if it were installed, so a compile that still succeeds shows that
// the refused call left the earlier callbacks in place.
void* otherAllocate(size_t) { return nullptr; }
void otherFree(void*) {}

TEST(CompileInterfaceTest, SetAllocatorWithANullCallbackChangesNothing) {
  CompileHarness harness;
  struct Case {
    VornaAllocateCallback allocate;
    VornaFreeCallback free;
  } cases[] = {{nullptr, &otherFree}, {&otherAllocate, nullptr}, {nullptr, nullptr}};
  for (const Case& c : cases) {
    EXPECT_EQ(vornaSetAllocator(c.allocate, c.free), -1);
    // The counting callbacks still serve the compile.
    int64_t before = CountingAllocator::counts().allocations;
    CompileResult result = harness.compile(SHADER);
    EXPECT_TRUE(result.lines().empty());
    EXPECT_GT(CountingAllocator::counts().allocations, before);
    EXPECT_EQ(result.blocksLeft, 0);
  }
}

TEST(CompileInterfaceTest, RefusedCallsGiveNullAndAllocateNothing) {
  CompileHarness harness;
  harness.addFile("main.cg", SHADER);
  CompileOptions options;
  vornaInitializeOptions(&options);
  options.mainFileName = "main.cg";
  // A copy of working callbacks with only openFile removed, so the refusal can have no other
  // cause.
  CompileCallbacks noOpen = harness.callbacks();
  noOpen.openFile = nullptr;
  CompileCallbacks none;
  vornaInitializeCallbacks(&none, 1);
  struct Case {
    const char* name;
    const CompileOptions* options;
    const CompileCallbacks* callbacks;
  } cases[] = {
      {"null options", nullptr, &harness.callbacks()},
      {"null options and callbacks", nullptr, nullptr},
      {"no open callback", &options, &noOpen},
      {"all callbacks null", &options, &none},
  };
  for (const Case& c : cases) {
    // This counts allocations made, not blocks still held, so a call that allocated and then freed
    // before returning null would be caught too.
    int64_t before = CountingAllocator::counts().allocations;
    EXPECT_EQ(vornaCompileProgram(c.options, c.callbacks), nullptr) << c.name;
    EXPECT_EQ(CountingAllocator::counts().allocations, before) << c.name;
  }
}

TEST(CompileInterfaceTest, ACleanCompileReleasesEverything) {
  CompileHarness harness;
  int64_t blocksBefore = CountingAllocator::counts().blocksOut;
  CompileResult result = harness.compile(SHADER);
  EXPECT_FALSE(result.refused);
  EXPECT_FALSE(result.staticFailure);
  EXPECT_TRUE(result.lines().empty());
  // The program binary came back, and went with the output.
  EXPECT_TRUE(result.hasProgramPointer);
  EXPECT_FALSE(result.program.empty());
  EXPECT_EQ(result.blocksLeft, 0);
  // blocksLeft speaks for this one compile; the process-wide count also catches a block that
  // outlives the output's release.
  EXPECT_EQ(CountingAllocator::counts().blocksOut, blocksBefore);
  EXPECT_EQ(harness.log().opened, std::vector<std::string>{"main.cg"});
  EXPECT_EQ(harness.log().released, std::vector<std::string>{"main.cg"});
  EXPECT_EQ(harness.log().outstanding, 0);
}

// Only the module's own part of the message follows the language. The text the open callback
// supplies is passed on unchanged, so it stays English inside the Japanese message.
TEST(CompileInterfaceTest, MissingMainFileGivesOneError1402WithTheLoaderText) {
  struct Case {
    uint32_t language;
    const char* expected;
  } cases[] = {
      {VORNA_LANGUAGE_ENGLISH, "error 1402 could not open 'missing.cg': no such file in the harness"},
      {VORNA_LANGUAGE_JAPANESE,
       "error 1402 「missing.cg」を開けませんでした: no such file in the harness"},
  };
  for (const Case& c : cases) {
    CompileHarness harness;
    harness.options().messageLanguage = c.language;
    CompileResult result = harness.compileFile("missing.cg");
    EXPECT_EQ(result.locatedLines(), std::vector<std::string>{c.expected});
    // The open failed, so there is no file to give back and the release callback must not run for
    // it.
    EXPECT_TRUE(harness.log().released.empty());
    EXPECT_EQ(result.blocksLeft, 0);
  }
}

// The same source is clean as a vertex program and an error as a fragment program, since its
// return value has the semantic POSITION. Column 36 in that message is the start of the second
// POSITION. A type outside the two gives one error 401 without a location.
TEST(CompileInterfaceTest, ProgramTypeOutsideTheTwoGivesError401) {
  struct Case {
    uint32_t type;
    std::vector<std::string> expected;
  } cases[] = {
      {VORNA_PROGRAM_VERTEX, {}},
      {VORNA_PROGRAM_FRAGMENT,
       {"main.cg:1:36: error 6415 'POSITION' is not a valid semantic for pixel shader output "
        "'main'"}},
      {2, {"error 401 generic error"}},
      {0xFFFFFFFF, {"error 401 generic error"}},
  };
  for (const Case& c : cases) {
    CompileHarness harness;
    harness.options().programType = c.type;
    CompileResult result = harness.compile(SHADER);
    EXPECT_EQ(result.locatedLines(), c.expected) << c.type;
    // The compile goes on: the main file is still read and given back.
    EXPECT_EQ(harness.log().released, std::vector<std::string>{"main.cg"}) << c.type;
    EXPECT_EQ(result.blocksLeft, 0);
  }
}

// Programs whose compiles fail one allocation at a time: the compile that goes through
// gives `expected` (diagnostic lines).
struct FailureProgram {
  // Becomes part of the test's name and of the temporary folder's, so it must be unique in the
  // table and hold only letters, digits and underscores.
  const char* name;
  uint32_t programType;
  uint32_t level;
  const char* entry;
  const char* source;       // the main file's text, or null to read `file`
  const char* file;         // a program file under tests/programs/
  const char* define;       // one macro definition, or null
  // Read from disk through the default callbacks rather than served by the harness.
  bool hostFiles;
  // Compared with lines(), which leaves out locations, so an entry reads the same whatever folder
  // the main file is in.
  std::vector<std::string> expected;
};

// The entries differ in what they put at risk: a macro definition, files read from disk, a compile
// that ends in errors, a longer optimised program, and includes. Adding an entry adds
// FAILURE_SHARDS tests to each of the two suites below, with no other change.
const FailureProgram FAILURE_PROGRAMS[] = {
    {"DefinedMacro", VORNA_PROGRAM_VERTEX, 3, "main", SHADER, nullptr, "SCALE=2", false, {}},
    {"FragmentWithErrorsFromDisk", VORNA_PROGRAM_FRAGMENT, 3, "main",
     "uniform sampler2D tex;\n"
     "float4 main(float2 uv : TEXCOORD0, float4 weights : BLENDWEIGHT) : POSITION\n"
     "{\n"
     "   return tex2D(tex, uv) * weights;\n"
     "}\n",
     nullptr, nullptr, true,
     {"error 6413 'BLENDWEIGHT' is not a valid semantic for varying 'weights'",
      "error 6415 'POSITION' is not a valid semantic for pixel shader output 'main'"}},
    {"LitVertexO1FromDisk", VORNA_PROGRAM_VERTEX, 1, "main",
     "uniform float4x4 worldViewProjection;\n"
     "uniform float4x4 world;\n"
     "uniform float3 lightPosition;\n"
     "uniform float3 eyePosition;\n"
     "uniform float4 lightColour;\n"
     "uniform float shininess;\n"
     "void main(float4 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0,\n"
     "          out float4 outPosition : POSITION, out float4 colour : COLOR0,\n"
     "          out float4 specular : COLOR1, out float2 outUv : TEXCOORD0)\n"
     "{\n"
     "   outPosition = mul(worldViewProjection, position);\n"
     "   float3 p = mul(world, position).xyz;\n"
     "   float3 n = normalize(mul((float3x3)world, normal));\n"
     "   float3 l = normalize(lightPosition - p);\n"
     "   float3 h = normalize(l + normalize(eyePosition - p));\n"
     "   float diffuse = max(dot(n, l), 0.0);\n"
     "   colour = lightColour * diffuse;\n"
     "   specular = lightColour * pow(max(dot(n, h), 0.0), shininess);\n"
     "   outUv = uv;\n"
     "}\n",
     nullptr, nullptr, true, {}},
    {"IncludeMacrosO1", VORNA_PROGRAM_FRAGMENT, 1, "main_fragment", nullptr, "realistic/include-macros.cg",
     nullptr, false, {}},
};

// A compile of up to this many allocations has every one failed in turn; a longer one an
// even spread of SPREAD points and its last TAIL allocations, where the output is built
// and the compile's own blocks go back.
constexpr int64_t EVERY_ALLOCATION_LIMIT = 5000;
// Together with TAIL this makes 200 points for a long compile, whatever its length.
constexpr int64_t SPREAD = 180;
constexpr int64_t TAIL = 20;

// Returns the 1-based numbers of the allocations to fail, in rising order. They start at 1 because
// passing 0 to failAfter turns failing off. A total of 0 gives an empty list, which the failure
// count in failAllocationsInTurn then rejects.
std::vector<int64_t> failurePoints(int64_t total) {
  std::vector<int64_t> points;
  if (total <= EVERY_ALLOCATION_LIMIT) {
    for (int64_t n = 1; n <= total; ++n) points.push_back(n);
    return points;
  }
  // Multiplying before dividing keeps the points evenly spread. With a total of 8020 the range is
  // 8000, so the points run 1, 45, 89 and so on up to 7956, all below the tail, which starts at
  // 8001.
  for (int64_t i = 0; i < SPREAD; ++i) points.push_back(1 + i * (total - TAIL) / SPREAD);
  for (int64_t n = total - TAIL + 1; n <= total; ++n) points.push_back(n);
  return points;
}

// Opened in binary mode so the bytes arrive unchanged. A file that cannot be opened gives an empty
// string rather than an error, so a wrong name only shows up later, in the compile's result.
std::string readProgramFile(const std::string& name) {
  std::ifstream in(std::string(VORNA_TEST_PROGRAMS_DIR) + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Fails the points of shard `shard` of `shardCount` in turn. Without pooling every
// allocation of the compile is a client call of its own, so that every allocation site
// meets a failure; with it, the pool's slabs and large blocks fail.
void failAllocationsInTurn(const FailureProgram& program, int shard, int shardCount, bool pooling) {
  // Declared before the harness, so the setting outlasts the harness and holds for each compile
  // made here.
  CompileMemoryPoolingScope poolingScope(pooling);
  CompileHarness harness;
  harness.options().programType = program.programType;
  harness.options().optimizationLevel = program.level;
  harness.options().entryFunctionName = program.entry;
  // The options keep a pointer to this array, so it has to live as long as the compiles do. When
  // the program has no macro it holds a null, and defineCount is left as it was so the entry is
  // not read.
  const char* defines[] = {program.define};
  if (program.define != nullptr) {
    harness.options().defineCount = 1;
    harness.options().defines = defines;
  }
  std::string mainName = "main.cg";
  std::filesystem::path folder;
  if (program.hostFiles) {
    // Replaces the harness's own callbacks, so the compile opens files by their real paths. That
    // is why mainName becomes a full path in both branches below.
    vornaInitializeCallbacks(&harness.callbacks(), VORNA_CALLBACKS_DEFAULT);
    if (program.source != nullptr) {
      // A folder of this process and shard: the shards may run side by side.
      folder = std::filesystem::path(::testing::TempDir()) /
               ("vorna-forced-failure-" + std::to_string(getpid()) + "-" + program.name + "-" + std::to_string(shard));
      std::filesystem::create_directories(folder);
      mainName = (folder / "main.cg").string();
      std::ofstream(mainName, std::ios::binary) << program.source;
    } else {
      mainName = std::string(VORNA_TEST_PROGRAMS_DIR) + "/" + program.file;
    }
  } else if (program.source != nullptr) {
    harness.addFile("main.cg", program.source);
  } else {
    // The program's neighbours are there for its includes.
    const std::string file = program.file;
    // Keeps the part up to and including the last slash: "realistic/include-macros.cg" gives
    // "realistic/". Without a slash rfind returns npos, which plus 1 wraps to 0, and the folder is
    // empty.
    const std::string folder = file.substr(0, file.rfind('/') + 1);
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VORNA_TEST_PROGRAMS_DIR) + "/" + folder))
      harness.addFile(entry.path().filename().string(), readProgramFile(folder + entry.path().filename().string()));
    // The program is served a second time as "main.cg", the name compiled below, next to the copy
    // under its own name.
    harness.addFile("main.cg", readProgramFile(file));
  }
  // The first compile of the process may set up what later ones share; the second is
  // counted.
  ASSERT_EQ(harness.compileFile(mainName).lines(), program.expected);
  // Both baselines are read after the first compile, so blocks it set up for the whole process are
  // not taken for a leak.
  int64_t blocksBefore = CountingAllocator::counts().blocksOut;
  int64_t allocationsBefore = CountingAllocator::counts().allocations;
  const uint64_t reclaimedBefore = vorna::countReclaimedPoolBlocks();
  CompileResult clean = harness.compileFile(mainName);
  ASSERT_EQ(clean.lines(), program.expected);
  ASSERT_EQ(clean.blocksLeft, 0);
  // The allocations of one clean compile. The loop relies on later compiles making the same ones
  // in the same order, since point n is chosen from this count.
  const int64_t total = CountingAllocator::counts().allocations - allocationsBefore;
  const std::vector<int64_t> points = failurePoints(total);

  int failures = 0;
  // Shards take turns through the list: with 4 shards, shard 1 takes indices 1, 5, 9 and so on.
  // Between them the shards cover each point exactly once.
  for (size_t i = shard; i < points.size(); i += shardCount) {
    const int64_t n = points[i];
    harness.clearLog();
    // Makes the n-th allocation from here on fail. It is set right before the compile so that the
    // count starts with the compile's own first allocation.
    CountingAllocator::failAfter(n);
    const CompileOutput* output = nullptr;
    CompileResult result = harness.compileFile(mainName, &output);
    // Turned off before the first assertion, because a failed ASSERT returns from the function and
    // would leave later tests with a failing allocator.
    CountingAllocator::failAfter(0);
    ASSERT_FALSE(result.refused) << n;
    // Every point must end in the static output. Building a normal one would need memory just when
    // none can be had, so a failure that went unnoticed or was recovered from also fails the test
    // here.
    ASSERT_TRUE(result.staticFailure) << "allocation " << n << " of " << total;
    ++failures;
    EXPECT_EQ(output->program, nullptr);
    EXPECT_EQ(output->programSize, 0u);
    ASSERT_EQ(output->diagnosticCount, 1u);
    EXPECT_EQ(output->diagnostics[0].level, 2u);
    EXPECT_EQ(output->diagnostics[0].code, 403u);
    EXPECT_EQ(output->diagnostics[0].location, nullptr);
    EXPECT_STREQ(output->diagnostics[0].message, "fatal internal error");
    const CompileOutput* first = output;
    // The failed compile was freed at once, its files given back, and releasing the
    // failure output does nothing.
    EXPECT_EQ(CountingAllocator::counts().blocksOut, blocksBefore) << "allocation " << n << " of " << total;
    // Freed by the compile's own code, not by its pool at the end.
    EXPECT_EQ(vorna::countReclaimedPoolBlocks(), reclaimedBefore) << "allocation " << n << " of " << total;
    EXPECT_EQ(harness.log().outstanding, 0) << n;
    // Released twice on purpose: the static output belongs to no compile, so neither call may free
    // or change it. The checks after this read it again.
    harness.release(output);
    harness.release(output);
    EXPECT_EQ(output, first);
    EXPECT_TRUE(isStaticFailureOutput(output));
    // The thread is as it was before the call.
    EXPECT_EQ(vorna::peekCurrentAllocator(), nullptr) << n;
    EXPECT_EQ(vorna::getCurrentCompiler(), nullptr) << n;
    EXPECT_EQ(vorna::getCurrentCompileRecord(), nullptr) << n;
    EXPECT_EQ(vorna::getMessageLanguage(), 0u) << n;
  }
  // Guards against a loop that tested nothing. Without pooling each shard must see more than ten
  // failures; with it the client gets far fewer requests, so one is enough.
  EXPECT_GT(failures, pooling ? 0 : 10);
  // One allocation more than the compile needs is never asked for.
  CountingAllocator::failAfter(total + 1);
  CompileResult last = harness.compileFile(mainName);
  CountingAllocator::failAfter(0);
  EXPECT_EQ(last.lines(), program.expected);
  EXPECT_EQ(last.blocksLeft, 0);
  EXPECT_EQ(CountingAllocator::counts().blocksOut, blocksBefore);
  // The path is empty unless this call created a folder, so the program files in the source tree
  // are never removed.
  if (!folder.empty()) std::filesystem::remove_all(folder);

  // No failure left the global lock held: a compile on another thread gets through.
  std::atomic<bool> done{false};
  std::thread other([&] {
    CompileHarness otherHarness;
    // A missing file is enough, since such a compile still has to pass through the lock.
    otherHarness.compileFile("absent.cg");
    done = true;
  });
  // Polls for up to 500 * 10 ms, or 5 seconds, instead of joining directly: if the lock were still
  // held, a join would hang the whole test run.
  for (int wait = 0; wait < 500 && !done; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!done) {
    // Destroying a thread object that is still joinable ends the process, so the stuck thread is
    // detached and the failure can be reported.
    other.detach();
    FAIL() << "the global lock is still held";
  }
  other.join();
}

// Each program's failure points are split between the shards.
class ForcedFatalErrorTest : public ::testing::TestWithParam<std::tuple<int, int>> {};

// The parameter is a pair of program index and shard. For example (2, 1) runs shard 1 of
// LitVertexO1FromDisk.
TEST_P(ForcedFatalErrorTest, GivesExactlyTheStaticFailureOutput) {
  failAllocationsInTurn(FAILURE_PROGRAMS[std::get<0>(GetParam())], std::get<1>(GetParam()), FAILURE_SHARDS, false);
}

// The same with the compile's memory pooled: its slabs and large blocks fail in turn.
class PooledForcedFatalErrorTest : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PooledForcedFatalErrorTest, GivesExactlyTheStaticFailureOutput) {
  failAllocationsInTurn(FAILURE_PROGRAMS[std::get<0>(GetParam())], std::get<1>(GetParam()), FAILURE_SHARDS, true);
}

// Combine pairs each program with each shard, and the index range comes from the table's own size,
// so new entries are picked up here.
INSTANTIATE_TEST_SUITE_P(CompileInterface, PooledForcedFatalErrorTest,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(FAILURE_PROGRAMS))),
                                            ::testing::Range(0, FAILURE_SHARDS)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                           // Gives names such as DefinedMacro_0, so a failure names its program
                           // and shard instead of a bare parameter number.
                           return std::string(FAILURE_PROGRAMS[std::get<0>(info.param)].name) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

// The two suites share the program names and the prefix; their fixture classes keep the full test
// names apart.
INSTANTIATE_TEST_SUITE_P(CompileInterface, ForcedFatalErrorTest,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(FAILURE_PROGRAMS))),
                                            ::testing::Range(0, FAILURE_SHARDS)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                           return std::string(FAILURE_PROGRAMS[std::get<0>(info.param)].name) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Where the client's blocks land must not change what a compile does: scattered
// differently each time, the same compile asks for the same blocks in the same order (so
// that a pooled compile which once fitted its memory always fits it) and gives the same
// binary. Sets and tables ordered or hashed by address, whose entries then go back to the
// pool in another order, once broke this.
TEST(CompileInterfaceTest, IdenticalCompilesAskForTheSameBlocksWhereverTheyLand) {
  struct Case {
    const char* file;
    std::uint32_t programType;
    const char* entry;
    std::uint32_t level;
  };
  const Case cases[] = {
      {"realistic/parallax-occlusion.cg", VORNA_PROGRAM_FRAGMENT, "main_fragment", 3},
      {"realistic/multi-light-loop-vertex.cg", VORNA_PROGRAM_VERTEX, "main_vertex", 1},
  };
  constexpr std::uint32_t SCATTERINGS = 6;
  // Pooling is on because the order in which entries go back to the pool decides when it next has
  // to ask the client for memory.
  CompileMemoryPoolingScope pooling(true);
  for (const Case& program : cases) {
    SCOPED_TRACE(program.file);
    CompileHarness harness;
    harness.options().programType = program.programType;
    harness.options().optimizationLevel = program.level;
    harness.options().entryFunctionName = program.entry;
    const std::string file = program.file;
    const std::string folder = file.substr(0, file.rfind('/') + 1);
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VORNA_TEST_PROGRAMS_DIR) + "/" + folder))
      harness.addFile(entry.path().filename().string(), readProgramFile(folder + entry.path().filename().string()));
    harness.addFile("main.cg", readProgramFile(file));
    // The first compile of the process may set up what later ones share.
    ASSERT_EQ(harness.compileFile("main.cg").lines(), std::vector<std::string>{});
    // Totals are cleared before each measured compile, so its count and digest cover that compile
    // alone and can be compared directly.
    CountingAllocator::resetTotals();
    // The reference compile runs before any scattering is set, so the scattered ones are held
    // against the ordinary layout.
    const CompileResult first = harness.compileFile("main.cg");
    const AllocationCounts firstCounts = CountingAllocator::counts();
    ASSERT_FALSE(first.program.empty());
    for (std::uint32_t seed = 1; seed <= SCATTERINGS; ++seed) {
      CountingAllocator::resetTotals();
      // The product wraps at 32 bits and gives six different seeds that are not 0: seed 2, for
      // example, becomes 1013904226.
      CountingAllocator::scatterBlocks(seed * 2654435761u);
      const CompileResult again = harness.compileFile("main.cg");
      CountingAllocator::scatterBlocks(0);
      const AllocationCounts counts = CountingAllocator::counts();
      EXPECT_EQ(counts.allocations, firstCounts.allocations) << "scattering " << seed;
      // The count alone would miss requests that changed their size or order while their number
      // stayed the same; the digest is there to catch those.
      EXPECT_EQ(counts.requestDigest, firstCounts.requestDigest) << "scattering " << seed;
      EXPECT_EQ(again.program, first.program) << "scattering " << seed;
      EXPECT_EQ(again.blocksLeft, 0);
    }
  }
}

TEST(CompileInterfaceTest, ReleasingTwiceOrUnknownOutputsIsHarmless) {
  CompileHarness harness;
  harness.addFile("main.cg", SHADER);
  int64_t blocksBefore = CountingAllocator::counts().blocksOut;
  const CompileOutput* output = nullptr;
  // Passing an address for the output leaves it unreleased, so the test decides when it goes.
  harness.compileFile("main.cg", &output);
  ASSERT_NE(output, nullptr);
  // An output the module never made. Its release must be ignored, as must that of null, and the
  // file still outstanding below shows that neither call touched the real one.
  CompileOutput stranger{};
  harness.release(&stranger);
  harness.release(nullptr);
  EXPECT_EQ(harness.log().outstanding, 1);
  harness.release(output);
  EXPECT_EQ(CountingAllocator::counts().blocksOut, blocksBefore);
  harness.release(output);
  // One entry after two releases: the second did not hand the main file back again.
  EXPECT_EQ(harness.log().released, std::vector<std::string>{"main.cg"});
}

TEST(CompileInterfaceTest, ReleaseAllFreesEveryOutputAndTheRegistry) {
  CompileHarness harness;
  harness.addFile("main.cg", SHADER);
  int64_t blocksBefore = CountingAllocator::counts().blocksOut;
  const CompileOutput* outputs[3];
  for (const CompileOutput*& output : outputs) harness.compileFile("main.cg", &output);
  // The middle output goes first, so that releaseAll has to deal with a gap and must not release
  // this one a second time.
  harness.release(outputs[1]);
  EXPECT_EQ(harness.log().outstanding, 2);
  harness.releaseAll();
  EXPECT_EQ(harness.log().outstanding, 0);
  // Three files for three outputs: the one released singly is not counted twice.
  EXPECT_EQ(harness.log().released.size(), 3u);
  // The registry (one block) went with the outputs.
  EXPECT_EQ(CountingAllocator::counts().blocksOut, blocksBefore - 1);

  // Until the allocator is installed again, compiles are refused and releases ignored.
  harness.release(outputs[0]);
  harness.releaseAll();
  CompileOptions options = harness.options();
  options.mainFileName = "main.cg";
  EXPECT_EQ(vornaCompileProgram(&options, &harness.callbacks()), nullptr);
  EXPECT_EQ(CountingAllocator::counts().blocksOut, blocksBefore - 1);

  // Installing the allocator again makes compiles possible once more, and leaves the module ready
  // for tests that run later in this process.
  EXPECT_EQ(vornaSetAllocator(&CountingAllocator::allocate, &CountingAllocator::free), 0);
  CompileResult result = harness.compileFile("main.cg");
  EXPECT_FALSE(result.refused);
  EXPECT_EQ(result.blocksLeft, 0);
}

TEST(CompileInterfaceTest, SecondSetAllocatorKeepsLiveOutputs) {
  CompileHarness harness;
  int64_t blocksBefore = CountingAllocator::counts().blocksOut;
  const CompileOutput* output = nullptr;
  // A compile that ends in an error still returns an output that owns blocks, so this needs no
  // source file.
  harness.compileFile("absent.cg", &output);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(vornaSetAllocator(&CountingAllocator::allocate, &CountingAllocator::free), 0);
  // Still registered: the output reads as before and its release frees it.
  ASSERT_EQ(output->diagnosticCount, 1u);
  EXPECT_EQ(output->diagnostics[0].code, 1402u);
  harness.release(output);
  EXPECT_EQ(CountingAllocator::counts().blocksOut, blocksBefore);
}

TEST(CompileInterfaceTest, SourceEncodingDiagnosticsFollowTheWarningSettings) {
  // Invalid UTF-8 with a control character draws warning 1300; a UTF-32 mark error 1401.
  const std::string controlText =
      std::string("float4 main() : POSITION { return 0; } // \x01\xC3\x28\n");
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  // The eight bytes are the four-byte little-endian UTF-32 mark and one 'x'.
  const std::string utf32Text = std::string("\xFF\xFE\x00\x00x\x00\x00\x00", 8);
  const char* warning =
      "warning 1300 Unexpected control character found in input file. (The recommended file "
      "format is ASCII or UTF-8)";
  const char* asError =
      "error 1300 Unexpected control character found in input file. (The recommended file "
      "format is ASCII or UTF-8)";
  // Lists only 1300, and outlives the loop because the options point at it.
  uint32_t suppressed1300[] = {1300};
  struct Case {
    const char* name;
    std::string text;
    uint32_t size;
    uint32_t warningLevel;
    bool warningsAsErrors;
    bool suppress;
    std::vector<std::string> expected;
  } cases[] = {
      {"level 0", controlText, 0, 0, false, false, {}},
      {"level 1", controlText, 0, 1, false, false, {warning}},
      {"level 4", controlText, 0, 4, false, false, {warning}},
      {"level 9", controlText, 0, 9, false, false, {warning}},
      {"suppressed", controlText, 0, 1, false, true, {}},
      {"as errors", controlText, 0, 1, true, false, {asError}},
      {"level 0 wins over errors", controlText, 0, 0, true, false, {}},
      {"utf-32", utf32Text, 8, 1, false, false,
       {"error 1401 unsupported character encoding used in main.cg"}},
      {"utf-32 suppressed", utf32Text, 8, 0, false, true,
       {"error 1401 unsupported character encoding used in main.cg"}},
  };
  for (const Case& c : cases) {
    CompileHarness harness;
    harness.addFile("main.cg", c.text, c.size);
    harness.options().warningLevel = c.warningLevel;
    harness.options().warningsAsErrors = c.warningsAsErrors;
    if (c.suppress) {
      harness.options().suppressedDiagnosticCount = 1;
      harness.options().suppressedDiagnostics = suppressed1300;
    }
    CompileResult result = harness.compileFile("main.cg");
    EXPECT_EQ(result.locatedLines(), c.expected) << c.name;
    EXPECT_EQ(result.blocksLeft, 0) << c.name;
  }
}

TEST(CompileInterfaceTest, NullAndOddOptionValuesCompileWithoutCrashing) {
  const char* nullEntry = nullptr;
  const char* forced[] = {"forced.h"};
  // Two of the four entries, "" and "=5", have no macro name, yet the expected lines hold a single
  // error 3405. It comes after the one for the missing forced include.
  const char* defines[] = {"A=1", "", "=5", "B"};
  const char* paths[] = {"inc", "other/"};
  struct Case {
    const char* name;
    // Each case changes the harness's options in place, so whatever it leaves alone keeps the
    // harness's own setting.
    std::function<void(CompileOptions&)> change;
    // The preprocessor reads the prelude the lists make.
    std::vector<std::string> expected;
  } cases[] = {
      {"null entry", [&](CompileOptions& o) { o.entryFunctionName = nullEntry; }, {}},
      {"unknown entry", [](CompileOptions& o) { o.entryFunctionName = "nothing_here"; },
       {"error 6401 invalid entry function 'nothing_here'. Could not find a user declared "
        "function with this name"}},
      {"lists", [&](CompileOptions& o) {
         o.forcedIncludeCount = 1;
         o.forcedIncludes = forced;
         o.defineCount = 4;
         o.defines = defines;
         o.searchPathCount = 2;
         o.searchPaths = paths;
       },
       {"error 3427 could not include file 'forced.h': no such file in the harness",
        "error 3405 macro names must be identifiers"}},
      {"levels out of range", [](CompileOptions& o) {
         o.optimizationLevel = 77;
         o.warningLevel = 0xFFFFFFFF;
       }, {}},
      {"cgfx and nostdlib", [](CompileOptions& o) {
         o.cgfx = 5;
         o.nostdlib = 9;
       }, {}},
  };
  for (const Case& c : cases) {
    CompileHarness harness;
    c.change(harness.options());
    CompileResult result = harness.compile(SHADER);
    // A null entry name selects "main".
    EXPECT_EQ(result.lines(), c.expected) << c.name;
    EXPECT_EQ(result.blocksLeft, 0) << c.name;
  }
}

TEST(CompileInterfaceTest, NullMainFileNameIsAMissingFile) {
  CompileHarness harness;
  harness.options().mainFileName = nullptr;
  CompileOptions options = harness.options();
  const CompileOutput* output = nullptr;
  // Calls the exported function directly, because compileFile takes a file name of its own and
  // this test needs the null to reach the module.
  harness.runActive([&] { output = vornaCompileProgram(&options, &harness.callbacks()); });
  ASSERT_NE(output, nullptr);
  CompileResult result = CompileHarness::readOutput(output);
  EXPECT_EQ(result.lines(), std::vector<std::string>{
                                "error 1402 could not open '': no such file in the harness"});
  harness.release(output);
}

TEST(CompileInterfaceTest, TwoThreadsCompileAtOnce) {
  int64_t blocksBefore;
  {
    CompileHarness setUp;
    // Read while a harness exists, so the baseline includes what setting up the allocator leaves
    // allocated. The threads' harnesses must not add to it.
    blocksBefore = CountingAllocator::counts().blocksOut;
  }
  // Each thread writes only its own element and the main thread reads them after both joins, so no
  // lock is needed.
  struct Outcome {
    std::vector<std::string> lines;
    bool allRight = true;
  } outcomes[2];
  auto work = [&](int index) {
    CompileHarness harness;
    // The threads differ in language and in program type, so a setting that leaked from one to the
    // other would change the lines: thread 0 expects two English errors, thread 1 a single
    // Japanese one.
    harness.options().messageLanguage = index == 0 ? VORNA_LANGUAGE_ENGLISH : VORNA_LANGUAGE_JAPANESE;
    harness.options().programType = index == 0 ? 2 : VORNA_PROGRAM_FRAGMENT;
    for (int round = 0; round < 40; ++round) {
      // The name holds the thread and the round, so a message from another compile cannot match by
      // chance.
      std::string name = std::string("t").append(std::to_string(index)).append("_").append(std::to_string(round)).append(".cg");
      CompileResult result = harness.compileFile(name);
      std::vector<std::string> expected;
      if (index == 0) {
        expected = {"error 401 generic error",
                    "error 1402 could not open '" + name + "': no such file in the harness"};
      } else {
        expected = {"error 1402 「" + name + "」を開けませんでした: no such file in the harness"};
      }
      if (result.lines() != expected) {
        // Mismatches are noted here and reported after the joins. The lines kept are those of the
        // last round that went wrong.
        outcomes[index].allRight = false;
        outcomes[index].lines = result.lines();
      }
    }
  };
  std::thread first(work, 0);
  std::thread second(work, 1);
  first.join();
  second.join();
  for (const Outcome& outcome : outcomes) {
    EXPECT_TRUE(outcome.allRight);
    for (const std::string& line : outcome.lines) ADD_FAILURE() << line;
  }
  EXPECT_EQ(CountingAllocator::counts().blocksOut, blocksBefore);
}

TEST(CompileInterfaceTest, ACompileInsideACallbackKeepsBothCompilesApart) {
  CompileHarness harness;
  harness.addFile("outer.cg", SHADER);
  harness.options().messageLanguage = VORNA_LANGUAGE_JAPANESE;
  int64_t blocksBefore = CountingAllocator::counts().blocksOut;
  CompileResult inner;
  bool nested = false;
  harness.onOpen = [&](const char* name) {
    // The flag is set before the inner compile starts, so a further open cannot nest again, and
    // other file names are passed over.
    if (nested || std::strcmp(name, "outer.cg") != 0) return;
    nested = true;
    // An English compile of a missing file, made while the Japanese one is opening.
    CompileHarness innerHarness;
    innerHarness.options().programType = 2;
    // Runs on the same thread, in the middle of the outer compile, so the thread's current
    // compiler, record and language must be put back when it returns.
    inner = innerHarness.compileFile("inner.cg");
  };
  const CompileOutput* output = nullptr;
  harness.compileFile("outer.cg", &output);
  ASSERT_TRUE(nested);
  EXPECT_EQ(inner.lines(),
            (std::vector<std::string>{"error 401 generic error",
                                      "error 1402 could not open 'inner.cg': no such file in the harness"}));
  EXPECT_EQ(inner.blocksLeft, 0);
  ASSERT_NE(output, nullptr);
  EXPECT_FALSE(isStaticFailureOutput(output));
  // The inner compile's two errors must not show up in the outer output, which stays clean.
  EXPECT_EQ(output->diagnosticCount, 0u);
  harness.release(output);

  // After both, the thread's language is free again: a Japanese compile reports in
  // Japanese and an English one in English.
  harness.onOpen = nullptr;
  CompileResult japanese = harness.compileFile("gone.cg");
  EXPECT_EQ(japanese.lines(), std::vector<std::string>{
                                  "error 1402 「gone.cg」を開けませんでした: no such file in the harness"});
  harness.options().messageLanguage = VORNA_LANGUAGE_ENGLISH;
  CompileResult english = harness.compileFile("gone.cg");
  EXPECT_EQ(english.lines(), std::vector<std::string>{
                                 "error 1402 could not open 'gone.cg': no such file in the harness"});
  EXPECT_EQ(CountingAllocator::counts().blocksOut, blocksBefore);
}

TEST(CompileInterfaceTest, ReleaseAllInsideACallbackSparesTheRunningCompile) {
  CompileHarness harness;
  harness.addFile("main.cg", SHADER);
  int64_t blocksBefore = CountingAllocator::counts().blocksOut;
  const CompileOutput* earlier = nullptr;
  harness.compileFile("main.cg", &earlier);
  bool once = false;
  // Set after the earlier compile, so it first runs inside the second one. The flag limits it to
  // one releaseAll.
  harness.onOpen = [&](const char*) {
    if (once) return;
    once = true;
    vornaReleaseAllOutputs();
  };
  const CompileOutput* output = nullptr;
  CompileResult result = harness.compileFile("main.cg", &output);
  ASSERT_TRUE(once);
  EXPECT_FALSE(result.staticFailure);
  EXPECT_TRUE(result.lines().empty());
  // The earlier output went; the running compile stayed registered and is released now.
  EXPECT_EQ(harness.log().released.size(), 1u);
  harness.release(output);
  EXPECT_EQ(harness.log().outstanding, 0);
  // Back to the full baseline, not one block less as in the release-all test above: the running
  // compile was still registered, so the registry stayed too.
  EXPECT_EQ(CountingAllocator::counts().blocksOut, blocksBefore);
}

}  // namespace

// The standard-library builder over the library's own sources: the functions it takes,
// the image it writes (the one the module links), every stream read back by the module's
// importer, and programs that call the library.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "LibraryImageBuilder.h"
#include "ir/IrContext.h"
#include "ir/IrFunction.h"
#include "ir/IrModule.h"
#include "ir/SerializedLibrary.h"
#include "passes/CgPipelineFixture.h"
#include "support/OutputStream.h"
#include "targetpasses/LinkStdlibPass.h"

namespace vorna::testing {
namespace {

using library::LibraryFunction;
using library::LibraryImageBuilder;

// The text depends on the context in scope: expectStreamsReadBack enters the builder's context
// around this call for a built function, and stays in its own for one read back.
std::string printed(const IrFunction& function) {
  StringOutputStream stream;
  function.print(stream, 0, false);
  return std::string(stream.str());
}

// Value and block numbers come from the context that made them; the n-th number to appear
// becomes n, so that two dumps of one function from different contexts compare. A block
// read back with an empty name has "" where the original had none, and prints " - " after
// its number; both print alike here.
std::string normalised(const std::string& dump) {
  std::map<std::string, std::string> numbers;
  std::string out;
  // Called just before a newline is copied, so only a " - " at the very end of a line goes; one in
  // the middle of a line stays.
  auto endLine = [&]() {
    if (out.size() >= 3 && out.compare(out.size() - 3, 3, " - ") == 0) out.resize(out.size() - 3);
  };
  // No step in the loop header: each branch moves i itself, by one character when copying or past
  // the whole token when renumbering.
  for (std::size_t i = 0; i < dump.size();) {
    std::size_t prefix = 0;
    if (dump[i] == '%') prefix = 1;
    else if (dump.compare(i, 6, "block:") == 0) prefix = 6;
    std::size_t end = i + prefix;
    while (prefix != 0 && end < dump.size() && dump[end] >= '0' && dump[end] <= '9') ++end;
    // A '%' or "block:" without digits after it is ordinary text. Only one character is copied,
    // and the scan goes on from the next.
    if (prefix == 0 || end == i + prefix) {
      if (dump[i] == '\n') endLine();
      out.push_back(dump[i++]);
      continue;
    }
    // The key includes the prefix, so %3 and block:3 are different entries, though both draw from
    // one count: "%12 block:3 %12" becomes "%0 block:1 %0".
    const std::string token = dump.substr(i, end - i);
    // The size is read before the insertion, so the first token gets 0. For a token seen before,
    // emplace inserts nothing and returns the entry with its old number.
    auto found = numbers.emplace(token, std::to_string(numbers.size())).first;
    out.append(dump, i, prefix).append(found->second);
    i = end;
  }
  return out;
}

// Holds one builder at a time, filled either from the library's own sources by build() or from a
// test's text by compileSource(). messages() reads that builder, so one of the two must have run
// first.
class LibraryImageBuilderTest : public CgPipelineTest {
protected:
  // Compiles a library source written to a file of its own.
  bool compileSource(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name;
    {
      // The inner block closes the stream, which flushes the text to disk before the builder opens
      // the file by its path.
      std::ofstream file(path);
      file << text;
    }
    builder_ = std::make_unique<LibraryImageBuilder>();
    const bool compiled = builder_->compile(path.c_str());
    // Removed before the result is returned, so a source that fails to compile leaves no file
    // behind either.
    std::remove(path.c_str());
    return compiled;
  }

  // The builder goes first, while whatever the base fixture set up is still there.
  void TearDown() override {
    builder_.reset();
    CgPipelineTest::TearDown();
  }

  // A second call destroys the builder of the first, so references and function lists taken from
  // the earlier one are dead after it.
  LibraryImageBuilder& build() {
    builder_ = std::make_unique<LibraryImageBuilder>();
    // EXPECT rather than ASSERT, because a function that returns a value cannot use the ASSERT
    // macros; the caller goes on with the builder even after a failure.
    EXPECT_TRUE(builder_->compile(VORNA_STDLIB_ROOT)) << messages();
    return *builder_;
  }

  std::string messages() const {
    std::string text;
    for (const std::string& message : builder_->getMessages()) text.append(message).append("\n");
    return text;
  }

  std::unique_ptr<LibraryImageBuilder> builder_;
};

TEST_F(LibraryImageBuilderTest, TakesTheLibraryFunctionsInDeclarationOrder) {
  std::vector<std::string> names;
  std::vector<std::string> diagnostics;
  ASSERT_TRUE(library::collectDeclarationNames(names, diagnostics));
  EXPECT_TRUE(diagnostics.empty());
  ASSERT_EQ(names.size(), 786u);
  EXPECT_EQ(names.front(), "_F_f_sqrt_f");
  EXPECT_EQ(names.back(), "_F_x4_trunc_x4");

  std::map<std::string, std::size_t> position;
  // emplace keeps the first position of a repeated name and adds no second entry, so equal sizes
  // below prove that the names are all different.
  for (std::size_t i = 0; i < names.size(); ++i) position.emplace(names[i], i);
  EXPECT_EQ(position.size(), names.size());
  for (const char* name : {"_F_f44rowmajor_transpose_f44rowmajor", "_F_f4_lerp_f4_f4_f",
                           "_F_b3_isnan_h3", "_F_v_sincos_x2_x2_x2"})
    EXPECT_EQ(position.count(name), 1u) << name;
  const LibraryImageBuilder& builder = build();
  EXPECT_EQ(messages(), "");
  std::size_t previous = 0;
  std::vector<std::string> taken;
  for (const LibraryFunction& entry : builder.getFunctions()) {
    // Has to stop the test on an unknown name: position[...] below would otherwise insert it with
    // position 0 and give a misleading order failure.
    ASSERT_EQ(position.count(entry.name), 1u) << entry.name;
    // The functions taken may skip declarations but must keep their order. The first one is
    // exempt, since previous starts at 0 and position 0 is a valid place for it.
    EXPECT_TRUE(taken.empty() || position[entry.name] > previous) << entry.name;
    previous = position[entry.name];
    taken.push_back(entry.name);
  }
  for (const char* name : {"_F_f_saturate_f", "_F_f4_saturate_f4", "_F_f_lerp_f_f_f",
                           "_F_f4_lerp_f4_f4_f4"})
    EXPECT_NE(std::find(taken.begin(), taken.end(), name), taken.end()) << name;
}

TEST_F(LibraryImageBuilderTest, TheLinkedImageIsTheOneTheSourcesGive) {
  std::vector<std::uint8_t> first;
  ASSERT_TRUE(build().buildImage(first)) << messages();
  // Read now because the next build() replaces builder_. Comparing it with the linked count later
  // also ties the first builder to the linked image.
  const std::size_t count = builder_->getFunctions().size();
  std::vector<std::uint8_t> second;
  ASSERT_TRUE(build().buildImage(second)) << messages();
  // Two separate builders must give the same bytes; without that, the comparison with the linked
  // image could fail with no source changed.
  EXPECT_EQ(first, second);

  const SerializedLibrary linked = SerializedLibrary::getStandardLibrary();
  EXPECT_EQ(std::vector<std::uint8_t>(linked.getImage(), linked.getImage() + linked.getSize()),
            first);
  ASSERT_EQ(linked.getFunctionCount(), count);
  // Entry i of the image belongs to function i of the builder, so names are compared by index and
  // not looked up.
  for (std::uint32_t i = 0; i < linked.getFunctionCount(); ++i)
    EXPECT_EQ(linked.getEntry(i).name, builder_->getFunctions()[i].name);
}

// Builds the image of the builder's functions and reads every stream back through the
// importer of the library link, each into a module of its own, comparing the dumps.
void expectStreamsReadBack(LibraryImageBuilder& builder, const std::string& messages) {
  std::vector<std::uint8_t> image;
  ASSERT_TRUE(builder.buildImage(image)) << messages;
  const SerializedLibrary library(image.data(), static_cast<std::uint32_t>(image.size()));
  ASSERT_EQ(library.getFunctionCount(), builder.getFunctions().size());

  IrContext context;
  // The modules read back live in this context, apart from the builder's, which is why the numbers
  // in the two dumps differ and need normalising.
  IrContextScope scope(&context);
  for (const LibraryFunction& entry : builder.getFunctions()) {
    SCOPED_TRACE(entry.name);
    std::string built;
    {
      // The built function belongs to the builder's context, so that one is entered just for the
      // dump and left again before the module is created.
      IrContextScope builderScope(builder.getIrContext());
      built = printed(*entry.function);
    }
    IrModule* module = IrModule::create(nullptr, 0, nullptr);
    // The module starts with nothing but a function of the entry's name. The block count checked
    // after the import shows that a body has arrived.
    IrFunction::create(module, entry.name.c_str(), 1, nullptr, SourceLocation());
    {
      TargetLibraryImporter importer(module);
      importer.importLibrary(library);
    }
    IrFunction* read = module->getFirstFunction();
    // The import must fill the one function and add no others. The flag also guards the
    // dereferences below, and as nothing here returns early, the module is still released on
    // failure.
    const bool single = read != nullptr && read->getNext() == nullptr;
    EXPECT_TRUE(single);
    if (single) {
      EXPECT_NE(read->getBlockCount(), 0u);
      EXPECT_EQ(normalised(printed(*read)), normalised(built));
    }
    module->release();
  }
}

TEST_F(LibraryImageBuilderTest, EveryStreamReadsBackAsTheFunctionBuilt) {
  LibraryImageBuilder& builder = build();
  expectStreamsReadBack(builder, messages());
}

TEST_F(LibraryImageBuilderTest, BodiesWithBranchesLoopsAndInlinedHelpersReadBack) {
  const bool compiled = compileSource(
      "control_flow_library.cg",
      "static float twice(float x) { return x * 2.0; }\n"
            "float sign(float x) {\n"
            "  if (x > 0.0) return 1.0;\n"
            "  else if (x < 0.0) return -1.0;\n"
            "  return 0.0;\n"
            "}\n"
            "float4 step(float4 a, float4 x) {\n"
            "  float4 r;\n"
            "  for (int i = 0; i < 4; ++i) r[i] = x[i] >= a[i] ? 1.0 : 0.0;\n"
            "  return r;\n"
            "}\n"
            "float cosh(float x) { return (exp2(x) + exp2(-x)) * 0.5 + twice(0.0); }\n"
            "float determinant(float2x2 m) { return m[0][0] * m[1][1] - m[0][1] * m[1][0]; }\n");
  ASSERT_TRUE(compiled) << messages();
  // Five functions are defined but four are taken: twice is not a library function and only serves
  // cosh.
  ASSERT_EQ(builder_->getFunctions().size(), 4u);
  expectStreamsReadBack(*builder_, messages());
}

TEST_F(LibraryImageBuilderTest, TheDeclarationTextIsNotReadButTheBuiltInsAre) {
  EXPECT_FALSE(compileSource("undeclared_library.cg",
                             "float tan(float x) { return sqrt(x) + rsqrt(x); }\n"));
  // Exactly one message: sqrt is unknown without the declaration text, while rsqrt in the same
  // expression passes as a built-in.
  ASSERT_EQ(builder_->getMessages().size(), 1u);
  EXPECT_NE(builder_->getMessages()[0].find("error 5517: unexpected undeclared identifier 'sqrt'"),
            std::string::npos)
      << messages();
}

TEST_F(LibraryImageBuilderTest, AMisspeltDefinitionIsAnError) {
  EXPECT_FALSE(compileSource("misspelt_library.cg",
                             "static float twice(float x) { return x * 2.0; }\n"
                             "float saturate(float x) { return twice(x); }\n"
                             "float saturat(float x) { return x; }\n"
                             "float lerp(float a, float b, int t) { return a + b * t; }\n"));
  // twice is no library function either but passes because saturate calls it. The int parameter
  // gives lerp the name _F_f_lerp_f_f_i, which is not declared. Its message comes first although
  // saturat is defined earlier.
  EXPECT_EQ(messages(),
            "error: '_F_f_lerp_f_f_i' is not a standard-library function and no library "
            "function calls it (a misspelt name or parameter type?)\n"
            "error: '_F_f_saturat_f' is not a standard-library function and no library "
            "function calls it (a misspelt name or parameter type?)\n");
}

TEST_F(LibraryImageBuilderTest, ABodyBreakingALimitStopsTheImage) {
  const bool compiled =
      compileSource("struct_library.cg",
                    "struct Pair { float a; float b; };\n"
                    "float sqrt(float x) { Pair p; p.a = x; p.b = x; return p.a * p.b; }\n"
                    "float tan(float x) { return x; }\n");
  ASSERT_TRUE(compiled) << messages();
  std::vector<std::uint8_t> image;
  EXPECT_FALSE(builder_->buildImage(image));
  // tan is within the limits, yet no partial image is written: one bad body leaves the output
  // empty.
  EXPECT_TRUE(image.empty());
  EXPECT_EQ(messages(), "error: '_F_f_sqrt_f' uses a struct type (an instruction)\n");
}

TEST_F(LibraryImageBuilderTest, SaturateAndLerpLinkIntoAProgram) {
  // The expression needs three library bodies: lerp and saturate on float4, and the scalar lerp,
  // whose result is widened to float4 for the sum.
  const OptimisedProgram program = optimise(
      "float4 main(float4 c : COLOR0, uniform float4 k, uniform float4 t) : COLOR {\n"
      "  return saturate(lerp(c, k, t)) + lerp(c.x, k.y, t.z);\n"
      "}\n",
      0);
  // The spaces match 7467 as a number of its own and not as part of a longer one. Looking at the
  // lines before the success flag names the offending one.
  for (const std::string& line : program.diagnostics)
    EXPECT_EQ(line.find(" 7467 "), std::string::npos) << line;
  EXPECT_TRUE(program.succeeded);
}

}  // namespace
}  // namespace vorna::testing

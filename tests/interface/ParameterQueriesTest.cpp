// The reflection functions over compiled programs: the records the compile builds, walked
// and read through the exported interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CompileHarness.h"
#include "support/CountingAllocator.h"
#include "support/FrontHalfOnly.h"
#include "vorna/vorna.h"

namespace vorna::testing {
namespace {

// Compiles short shader sources and checks the tree of parameter records that results: the order
// of the walk, lookup by path, the answers for vectors, matrices, arrays, structs and samplers,
// and the answers for null. A test passes its source to compile(), which leaves the output in
// output_; the queries then read records out of that output until TearDown hands it back to the
// harness. output_ holds a single pointer, so a test fills it once, and a second compile would
// overwrite the output still to be released.
class ParameterQueriesTest : public ::testing::Test {
protected:
  // Runs even when an ASSERT has ended the test body early, so the output goes back to the harness
  // on that path too.
  void TearDown() override {
    if (output_ != nullptr) harness_.release(output_);
  }

  // Through the front half and IR generation only, so the records are not bound to a
  // program: the uniforms, matrices and structs of most cases still stop at a back-end step
  // that is not finished.
  const CompileOutput* compile(const std::string& source,
                               std::uint32_t programType = VORNA_PROGRAM_FRAGMENT) {
    harness_.options().programType = programType;
    harness_.addFile("main.cg", source);
    FrontHalfOnly frontHalf;
    // Passing &output_ leaves the output with the fixture after the call, where the queries need
    // it.
    const CompileResult result = harness_.compileFile("main.cg", &output_);
    EXPECT_FALSE(result.staticFailure);
    // Each diagnostic becomes a test failure of its own, so a mistake in a test's source shows its
    // message instead of just a puzzling missing record. The failures are not fatal: the test goes
    // on with whatever output_ holds.
    for (const std::string& line : result.lines()) ADD_FAILURE() << line;
    return output_;
  }

  // A std::string must not be built from a null pointer, so a record without a name shows up as
  // "<null>" in the compared lists.
  static std::string name(const VornaParameter* parameter) {
    const char* text = vornaGetParameterName(parameter);
    return text != nullptr ? text : "<null>";
  }

  // Follows the next links from the given record, which is itself the first entry. It serves
  // top-level records, matrix rows and struct members alike; null gives an empty list.
  static std::vector<std::string> children(const VornaParameter* first) {
    std::vector<std::string> names;
    for (; first != nullptr; first = vornaGetNextParameter(first)) names.push_back(name(first));
    return names;
  }

  CompileHarness harness_;
  const CompileOutput* output_ = nullptr;
};

TEST_F(ParameterQueriesTest, TopLevelRecordsInTheirWalkOrder) {
  compile(
      "uniform float4 u;\n"
      "static float s = 1;\n"
      "uniform float4 v;\n"
      "float4 helper(float4 x) { return x; }\n"
      "float4 main(float4 a : TEXCOORD0, out float4 b : TEXCOORD1) : POSITION {\n"
      "  b = a; return helper(u) + v + s;\n"
      "}\n",
      VORNA_PROGRAM_VERTEX);
  const VornaParameter* first = vornaGetFirstParameter(output_);
  // The walk runs against the order of declaration. The source declares u, s, v, helper, then main
  // with a and b; backwards, without the static s and the plain function helper, that is main, b,
  // a, v, u. The record "main" stands for the entry function's return value.
  EXPECT_EQ(children(first), (std::vector<std::string>{"main", "b", "a", "v", "u"}));

  struct Case {
    const char* path;
    std::uint32_t variability, direction;
    const char* semantic;
  };
  const Case cases[] = {
      {"main", VORNA_VARIABILITY_VARYING, VORNA_DIRECTION_OUTPUT, "POSITION"},
      {"b", VORNA_VARIABILITY_VARYING, VORNA_DIRECTION_OUTPUT, "TEXCOORD1"},
      {"a", VORNA_VARIABILITY_VARYING, VORNA_DIRECTION_INPUT, "TEXCOORD0"},
      {"u", VORNA_VARIABILITY_UNIFORM, VORNA_DIRECTION_INPUT, nullptr},
  };
  for (const Case& c : cases) {
    const VornaParameter* parameter = vornaFindParameter(output_, c.path);
    // The checks must stop here on a null record: the queries answer null with 0 and -1, so the
    // "not bound" checks below would pass without a record.
    ASSERT_NE(parameter, nullptr) << c.path;
    EXPECT_EQ(vornaGetParameterVariability(parameter), c.variability) << c.path;
    EXPECT_EQ(vornaGetParameterDirection(parameter), c.direction) << c.path;
    EXPECT_EQ(vornaGetParameterClass(parameter), VORNA_PARAMETER_CLASS_VECTOR) << c.path;
    EXPECT_EQ(vornaGetParameterType(parameter), VORNA_TYPE_FLOAT) << c.path;
    EXPECT_EQ(vornaGetVectorWidth(parameter), 4u) << c.path;
    if (c.semantic == nullptr)
      EXPECT_EQ(vornaGetParameterSemantic(parameter), nullptr) << c.path;
    else
      EXPECT_STREQ(vornaGetParameterSemantic(parameter), c.semantic) << c.path;
    // Not bound to a program yet.
    EXPECT_EQ(vornaIsParameterReferenced(parameter), 0u);
    EXPECT_EQ(vornaGetParameterResourceIndex(parameter), -1);
    EXPECT_EQ(vornaGetParameterBufferIndex(parameter), -1);
  }
  // Lookup agrees with the walk: a static variable and a function that is not the entry have no
  // record under their names.
  EXPECT_EQ(vornaFindParameter(output_, "s"), nullptr);
  EXPECT_EQ(vornaFindParameter(output_, "helper"), nullptr);
}

TEST_F(ParameterQueriesTest, VoidEntryHasNoResultRecord) {
  compile("void main(in float4 p : POSITION, out float4 o : POSITION) { o = p; }\n",
          VORNA_PROGRAM_VERTEX);
  // With no return value there is no "main" entry, and the parameters again come last declared
  // first.
  EXPECT_EQ(children(vornaGetFirstParameter(output_)), (std::vector<std::string>{"o", "p"}));
}

// Column-major storage is an extension, which the front end reports as an error; the
// builder's own test covers it.
TEST_F(ParameterQueriesTest, MatrixChildrenAreItsRows) {
  compile(
      "uniform float4x3 m;\n"
      "uniform half2x3 h;\n"
      "float4 main() : COLOR { return float4(m[0][0], h[0][0], 0, 1); }\n");
  struct Case {
    const char* path;
    std::uint32_t rows, columns, type;
  };
  // The type name gives rows before columns: float4x3 is four rows of three, so its children are
  // "0" to "3", each a vector of width 3.
  const Case cases[] = {
      {"m", 4, 3, VORNA_TYPE_FLOAT},
      {"h", 2, 3, VORNA_TYPE_HALF},
  };
  for (const Case& c : cases) {
    const VornaParameter* matrix = vornaFindParameter(output_, c.path);
    ASSERT_NE(matrix, nullptr) << c.path;
    EXPECT_EQ(vornaGetParameterClass(matrix), VORNA_PARAMETER_CLASS_MATRIX);
    EXPECT_EQ(vornaGetMatrixOrdering(matrix), VORNA_MATRIX_ROW_MAJOR) << c.path;
    EXPECT_EQ(vornaGetMatrixRowCount(matrix), c.rows) << c.path;
    EXPECT_EQ(vornaGetMatrixColumnCount(matrix), c.columns) << c.path;
    EXPECT_EQ(vornaGetParameterType(matrix), c.type) << c.path;
    std::vector<std::string> expected;
    for (std::uint32_t i = 0; i < c.rows; ++i) {
      expected.push_back(std::to_string(i));
      // The row is not checked for null on its own; a missing one has width 0 and fails the width
      // check below.
      const VornaParameter* row = vornaGetMatrixChild(matrix, i);
      EXPECT_EQ(vornaGetParameterClass(row), VORNA_PARAMETER_CLASS_VECTOR);
      EXPECT_EQ(vornaGetVectorWidth(row), c.columns) << c.path;
      EXPECT_EQ(vornaGetParameterType(row), c.type) << c.path;
      EXPECT_EQ(vornaGetParameterVariability(row), VORNA_VARIABILITY_UNIFORM);
    }
    // The rows are linked as siblings, so walking on from row 0 must reach all of them in index
    // order and then stop.
    EXPECT_EQ(children(vornaGetMatrixChild(matrix, 0)), expected) << c.path;
    // Rows count from 0, so the row count itself is the first index out of range.
    EXPECT_EQ(vornaGetMatrixChild(matrix, c.rows), nullptr);
    // A query that does not fit the kind of record answers 0: a matrix has neither a vector width
    // nor an array size.
    EXPECT_EQ(vornaGetVectorWidth(matrix), 0u);
    EXPECT_EQ(vornaGetArraySize(matrix), 0u);
  }
  EXPECT_NE(vornaFindParameter(output_, "m[3]"), nullptr);
  EXPECT_EQ(vornaFindParameter(output_, "m[4]"), nullptr);
  // A row's name is "0", but a path reaches it by index in brackets, not as a member after a dot.
  EXPECT_EQ(vornaFindParameter(output_, "m.0"), nullptr);
}

TEST_F(ParameterQueriesTest, StructsArraysAndPaths) {
  compile(
      "struct Light { float3 color : COLOR0; float range; };\n"
      "typedef float4 colour;\n"
      "uniform Light lights[3];\n"
      "uniform colour tint;\n"
      "uniform sampler2D tex;\n"
      "float4 main(float2 uv : TEXCOORD0) : COLOR {\n"
      "  return tex2D(tex, uv) * tint * lights[2].range;\n"
      "}\n");
  const VornaParameter* lights = vornaFindParameter(output_, "lights");
  ASSERT_NE(lights, nullptr);
  EXPECT_EQ(vornaGetParameterClass(lights), VORNA_PARAMETER_CLASS_ARRAY);
  // The array record reports itself as an array; the struct type shows only on its elements.
  EXPECT_EQ(vornaGetParameterType(lights), VORNA_TYPE_ARRAY);
  EXPECT_EQ(vornaGetArraySize(lights), 3u);
  EXPECT_EQ(vornaGetArrayElement(lights, 3), nullptr);
  const VornaParameter* element = vornaGetArrayElement(lights, 2);
  EXPECT_EQ(name(element), "2");
  EXPECT_EQ(vornaGetParameterClass(element), VORNA_PARAMETER_CLASS_STRUCT);
  EXPECT_EQ(vornaGetParameterType(element), VORNA_TYPE_STRUCT);
  EXPECT_STREQ(vornaGetParameterUserType(element), "Light");
  // Members keep their order of declaration, unlike the top-level records.
  EXPECT_EQ(children(vornaGetFirstStructMember(element)),
            (std::vector<std::string>{"color", "range"}));
  // A struct element is not a uniform block, so the block query gives null although the struct has
  // members.
  EXPECT_EQ(vornaGetFirstUniformBlockMember(element), nullptr);

  const VornaParameter* color = vornaFindParameter(output_, "lights[2].color");
  ASSERT_NE(color, nullptr);
  // The same pointer comes back from the path and from the walk: both lead to one record, not to
  // copies.
  EXPECT_EQ(vornaGetFirstStructMember(element), color);
  EXPECT_STREQ(vornaGetParameterSemantic(color), "COLOR0");
  EXPECT_EQ(vornaGetVectorWidth(color), 3u);
  EXPECT_EQ(vornaGetParameterClass(vornaFindParameter(output_, "lights[0].range")),
            VORNA_PARAMETER_CLASS_SCALAR);
  // A scalar has width 1, so the width alone does not tell it from other kinds of record; the
  // class does.
  EXPECT_EQ(vornaGetVectorWidth(vornaFindParameter(output_, "lights[0].range")), 1u);

  const VornaParameter* tint = vornaFindParameter(output_, "tint");
  // The user type is the typedef's name as written in the source, while class and width follow the
  // float4 behind it.
  EXPECT_STREQ(vornaGetParameterUserType(tint), "colour");
  EXPECT_EQ(vornaGetVectorWidth(tint), 4u);

  const VornaParameter* tex = vornaFindParameter(output_, "tex");
  EXPECT_EQ(vornaGetParameterClass(tex), VORNA_PARAMETER_CLASS_SAMPLER);
  EXPECT_EQ(vornaGetParameterType(tex), VORNA_TYPE_SAMPLER2D);
  EXPECT_EQ(vornaGetSamplerQueryFormatCount(tex), 0u);

  // Paths that must find nothing: empty names between, before or in place of others, an array
  // member without an index, an empty index, a vector component, and "light", which is just the
  // beginning of "lights".
  for (const char* path : {"a..b", "lights.color", "lights[2]..color", "", "[0]", ".tint",
                           "lights[]", "tint.x", "light"})
    EXPECT_EQ(vornaFindParameter(output_, path), nullptr) << path;
}

TEST_F(ParameterQueriesTest, RecordsReturnEveryBlockAndQueriesAllocateNothing) {
  const std::string source =
      "struct S { float4 v[2]; float4x4 m; };\n"
      "uniform S many[40];\n"
      "uniform float4 u;\n"
      "float4 main(float4 a : TEXCOORD0) : COLOR { return many[3].m[1] + many[39].v[1] + u; }\n";
  CompileHarness fresh;
  fresh.options().programType = VORNA_PROGRAM_FRAGMENT;
  FrontHalfOnly frontHalf;
  // This compile keeps no output, so the blocks still held can be counted at once; the fixture's
  // compile() holds its output until TearDown.
  const CompileResult released = fresh.compile(source);
  EXPECT_TRUE(released.lines().empty());
  EXPECT_EQ(released.blocksLeft, 0);

  compile(source);
  // Taken after the compile so that its allocations do not count. Up to the last check nothing
  // here may allocate, which rules out children() with its vector of strings.
  const std::int64_t before = globalNewCount();
  const VornaParameter* element = vornaFindParameter(output_, "many[39].m[3]");
  EXPECT_EQ(vornaGetVectorWidth(element), 4u);
  std::uint32_t records = 0;
  // Records that are not arrays have size 0 and skip the inner loop, so just many counts: 40
  // elements, each with a first member v of size 2, make 80.
  for (const VornaParameter* p = vornaGetFirstParameter(output_); p != nullptr;
       p = vornaGetNextParameter(p))
    for (std::uint32_t i = 0; i < vornaGetArraySize(p); ++i) records += vornaGetArraySize(
        vornaGetFirstStructMember(vornaGetArrayElement(p, i)));
  EXPECT_EQ(records, 80u);
  EXPECT_EQ(globalNewCount(), before);
}

TEST_F(ParameterQueriesTest, NullAndUnknownArguments) {
  EXPECT_EQ(vornaGetFirstParameter(nullptr), nullptr);
  EXPECT_EQ(vornaFindParameter(nullptr, "a"), nullptr);
  // An output that no compile produced; the query must answer null for it as it does for a null
  // pointer.
  const CompileOutput unknown{};
  EXPECT_EQ(vornaGetFirstParameter(&unknown), nullptr);
  compile("uniform float4 u;\nfloat4 main() : COLOR { return u; }\n");
  EXPECT_EQ(vornaFindParameter(output_, nullptr), nullptr);

  EXPECT_EQ(vornaGetNextParameter(nullptr), nullptr);
  EXPECT_EQ(vornaGetParameterName(nullptr), nullptr);
  EXPECT_EQ(vornaGetParameterSemantic(nullptr), nullptr);
  EXPECT_EQ(vornaGetParameterUserType(nullptr), nullptr);
  EXPECT_EQ(vornaGetParameterClass(nullptr), 0u);
  EXPECT_EQ(vornaGetParameterVariability(nullptr), 0u);
  EXPECT_EQ(vornaGetParameterDirection(nullptr), 0u);
  EXPECT_EQ(vornaGetParameterType(nullptr), 0u);
  EXPECT_EQ(vornaIsParameterReferenced(nullptr), 0u);
  EXPECT_EQ(vornaIsParameterRegisterFormat(nullptr), 0u);
  // The index queries answer -1, the same as for a record not bound to a program, where the other
  // numeric queries answer 0.
  EXPECT_EQ(vornaGetParameterResourceIndex(nullptr), -1);
  EXPECT_EQ(vornaGetParameterBufferIndex(nullptr), -1);
  EXPECT_EQ(vornaGetFirstStructMember(nullptr), nullptr);
  EXPECT_EQ(vornaGetFirstUniformBlockMember(nullptr), nullptr);
  EXPECT_EQ(vornaGetArraySize(nullptr), 0u);
  EXPECT_EQ(vornaGetArrayElement(nullptr, 0), nullptr);
  EXPECT_EQ(vornaGetVectorWidth(nullptr), 0u);
  EXPECT_EQ(vornaGetMatrixColumnCount(nullptr), 0u);
  EXPECT_EQ(vornaGetMatrixRowCount(nullptr), 0u);
  EXPECT_EQ(vornaGetMatrixOrdering(nullptr), 0u);
  EXPECT_EQ(vornaGetMatrixChild(nullptr, 0), nullptr);
  EXPECT_EQ(vornaGetSamplerQueryFormatWidth(nullptr), 0u);
  EXPECT_EQ(vornaGetSamplerQueryFormatCount(nullptr), 0u);
  EXPECT_EQ(vornaGetSamplerQueryFormatPrecision(nullptr, 0), 0u);
}

TEST_F(ParameterQueriesTest, FailedFrontHalfBuildsNoRecords) {
  harness_.options().programType = VORNA_PROGRAM_FRAGMENT;
  harness_.addFile("main.cg", "uniform float4 u;\nfloat4 main() : COLOR { return w; }\n");
  // Calls the harness directly because compile() would turn the expected error about the
  // undeclared w into a test failure.
  harness_.compileFile("main.cg", &output_);
  // The uniform u is declared correctly before the error, yet it gets no record either: a failed
  // front half leaves no partial list.
  EXPECT_EQ(vornaGetFirstParameter(output_), nullptr);
}

}  // namespace
}  // namespace vorna::testing

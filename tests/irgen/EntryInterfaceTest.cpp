// The entry interface: arguments and their binding lists, uniforms with their buffers and
// sampler units, static globals, and the errors of each.
#include "irgen/IrGenFixture.h"
#include "ir/IrType.h"

namespace vorna {
namespace {

using testing::IrGenTest;
using testing::Lowered;

// Names for the bool that lower takes as its second argument, so that the rows below show which
// kind of program they compile.
constexpr bool VERTEX = false;
constexpr bool FRAGMENT = true;

TEST_F(IrGenTest, InterfaceErrorsAreReportedWithTheirTexts) {
  struct Case {
    const char* source;
    bool fragment;
    // The complete list in the order of reporting. An empty list demands a compile without any
    // diagnostic, as in the row for FOG0_CENTROID, which differs from the rejected FOG0 row above
    // it by its suffix and result semantic.
    std::vector<std::string> expected;
  } cases[] = {
      {"float4 main(inout float4 p : TEXCOORD0) : COLOR { return p; }", FRAGMENT, {"error 6430 entry function arguments may not use 'inout' qualifiers"}},
      {"float4 p;\nfloat4 main(float4 p : TEXCOORD0) : COLOR { return p; }", FRAGMENT, {"error 6427 public symbol name 'p' is not unique as it shadows a previous declaration"}},
      {"float4 main(float4 : TEXCOORD0) : COLOR { return 1; }", FRAGMENT, {"error 6434 entry function definitions may not contain any unnamed arguments"}},
      {"void main(uniform out float4 o : COLOR) { }", FRAGMENT, {"error 6412 uniform 'o' cannot be declared an output"}},
      {"__regformat float4 k;\nfloat4 main() : COLOR { return 1; }", FRAGMENT, {"error 5514 declaration specifier '__regformat' may only be used when declaring pixel shader outputs or vertex shader inputs"}},
      {"float4 main(float4 p : TEXCOORD0 = 1) : POSITION { return p; }", VERTEX, {"error 6432 vertex attributes may not specify a default value"}},
      {"float4 main(float4 p : TEXCOORD0 = 1) : COLOR { return p; }", FRAGMENT, {"error 6433 varyings may not specify a default value"}},
      {"float4 main(float4 p : ATTR0) : COLOR { return p; }", FRAGMENT, {"error 6413 'ATTR' is not a valid semantic for varying 'p'"}},
      {"float4 main(float4 p : FOG0) : POSITION { return p; }", VERTEX,
       {"error 6423 semantic class 'FOG' requires scalar values to be bound"}},
      {"float4 main(float p : FOG0) : POSITION { return p; }", VERTEX,
       {"error 6414 'FOG' is not a valid semantic for attribute 'p'"}},
      {"float4 main(float p : FOG0_CENTROID) : POSITION { return p; }", VERTEX, {}},
      {"float4 main() : POSITION { return 1; }", FRAGMENT, {"error 6415 'POSITION' is not a valid semantic for pixel shader output 'main'"}},
      {"struct T { sampler2D s; float4 k : TEXCOORD0; };\nuniform T t;\n"
       "float4 main() : COLOR { return 1; }", FRAGMENT, {"error 6416 'TEXCOORD' is not a valid semantic for uniform 't.k'"}},
      {"uniform sampler2D s : TEXCOORD0;\nfloat4 main() : COLOR { return 1; }", FRAGMENT, {"error 6417 'TEXCOORD' is not a valid semantic for texture sampler 's'"}},
      {"struct T { sampler2D s : BUFFER[1]; };\nuniform T t;\n"
       "float4 main() : COLOR { return 1; }", FRAGMENT, {"error 6419 sampler 't.s' may not be declared as part of a constant buffer"}},
      {"float4 main(sampler2D s) : COLOR { return 1; }", FRAGMENT, {"error 6428 samplers provided as arguments to the entry function must be declared 'uniform'"}},
      {"struct T { __regformat sampler2D s; };\nuniform T t;\n"
       "float4 main() : COLOR { return 1; }", FRAGMENT, {"error 6439 declaration specifier '__regformat' does not make sense on Sampler types"}},
      {"float2 main() : PSIZE { return 1; }", VERTEX, {"error 6423 semantic class 'PSIZE' requires scalar values to be bound"}},
      {"float4 main(float i : INSTANCE) : POSITION { return 1; }", VERTEX, {"error 6409 'i': incompatible type for 'INSTANCE'. Expected integral type, found 'float'"}},
      {"float4 main(float4 a[512] : TEXCOORD0) : POSITION { return a[0]; }", VERTEX, {"error 6445 variable 'a' reserves too many resources. Is it declared in the correct context?"}},
      {"struct T { sampler2D s; float4 k : C0; };\nuniform T t;\n"
       "float4 main() : COLOR { return 1; }", FRAGMENT, {"error 6446 profile 'qev_fp_tarn' does not support explicit register index for 't.k'"}},
      {"struct T { sampler2D s; float4 k : BUFFER[0]; };\nuniform T t;\n"
       "float4 main() : COLOR { return 1; }", FRAGMENT, {"note 6001 ignoring BUFFER semantic as it must be provided at the declaration level"}},
      {"float4 main(float4 c : FRAGCOLOR0) : COLOR { return c; }", FRAGMENT, {"warning 6100 semantic 'FRAGCOLOR' is an extension"}},
      {"uniform float4 k = 1;\nfloat4 main() : COLOR { return k; }", FRAGMENT, {"warning 6204 profile 'qev_fp_tarn' does not support uniform default values. Did you mean to declare the variable as 'static'?"}},
      {"uniform float4 k : BUFFER[2] = 1;\nfloat4 main() : COLOR { return k; }", FRAGMENT, {"error 6440 profile 'qev_fp_tarn' does not permit specifying a default value for uniforms using the BUFFER semantic"}},
  };
  for (const Case& c : cases) {
    // Extensions are on, so that keywords such as '__regformat' reach the interface checks and an
    // extension semantic is reported as a warning, as the FRAGCOLOR row expects. The flag made is
    // not tested, since the table mixes rows that fail with rows that give only a note or a
    // warning.
    Lowered lowered = lower(c.source, c.fragment, true);
    // Whole lists are compared, so a second error that follows from the first one fails the row as
    // well. The source is printed to tell the rows apart.
    EXPECT_EQ(lowered.diagnostics, c.expected) << c.source;
  }
}

// An aggregate is split into leaves, and the index of its semantic goes up by one for each leaf.
// With t[3] at TEXCOORD2 the elements get 2, 3 and 4; the rows of the float4x4 at ATTR0 get 0 to
// 3; the two samplers of a struct at TEXUNIT2 get units 2 and 3. A sampler without a unit is
// listed as implicit.
TEST_F(IrGenTest, BindingListsNameEachLeafWithItsRunningIndex) {
  struct Case {
    const char* source;
    bool fragment;
    // One entry for each binding line of the module dump, in order. The result of the entry
    // function is listed under the function's name, after the arguments and samplers. A plain
    // uniform such as k in the last row has no such line, so it is absent here.
    std::vector<std::string> bindings;
  } cases[] = {
      {"float4 main(float4 t[3] : TEXCOORD2, float4x4 m : ATTR0) : POSITION { return t[0]; }",
       VERTEX,
       {"'t[0]' - texcoord2", "'t[1]' - texcoord3", "'t[2]' - texcoord4", "'m[0]' - attr0",
        "'m[1]' - attr1", "'m[2]' - attr2", "'m[3]' - attr3", "'main' - position0"}},
      {"float4 main(float4 p : POSITION) : COLOR { return 1; }", FRAGMENT,
       {"'p' - nonref0", "'main' - color0"}},
      {"int main(int i : INSTANCE) : POSITION { return i; }", VERTEX,
       {"'i' - instance0", "'main' - position0"}},
      {"uniform sampler2D s : TEXUNIT3;\nuniform sampler2D u;\n"
       "float4 main() : COLOR { return 1; }",
       FRAGMENT, {"'s' - texUnit:3", "'u' - texUnit:implicit", "'main' - color0"}},
      {"struct T { sampler2D a; sampler2D b; };\nuniform T t : TEXUNIT2;\nuniform float4 k;\n"
       "float4 main() : COLOR { return k; }",
       FRAGMENT, {"'t.a' - texUnit:2", "'t.b' - texUnit:3", "'main' - color0"}},
  };
  for (const Case& c : cases) {
    Lowered lowered = lower(c.source, c.fragment, true);
    // Checked first, because a row that does not compile says nothing about bindings. A failure
    // here ends the whole test, so later rows are not run.
    ASSERT_TRUE(lowered.made) << c.source;
    // The text "' - " picks out the binding lines from the dump of the whole module; linesWith
    // strips their indentation, so the expected strings start at the quote.
    EXPECT_EQ(IrGenTest::linesWith(lowered.module, "' - "), c.bindings) << c.source;
  }
}

// The uniforms b and c name the same BUFFER index and must share one buffer, while k, which names
// none, goes to the default buffer. Three uniforms therefore give two buffer lines.
TEST_F(IrGenTest, UniformsLandInTheirBuffersAndStaticsAreInitialisedFirst) {
  Lowered lowered = lower(
      "uniform float4 k;\nuniform float4 b : BUFFER[3];\nuniform float4 c : BUFFER[3];\n"
      "static float2 g = float2(1, 2);\nstatic float4 h;\n"
      "float4 main() : COLOR { return k; }\n");
  ASSERT_TRUE(lowered.made);
  EXPECT_EQ(IrGenTest::linesWith(lowered.module, "constant buffer"),
            (std::vector<std::string>{"%1 constant buffer: default", "%4 constant buffer: 3"}));
  // The two temporaries are those of the static globals g and h; having an initialiser or not
  // makes no difference to getting one.
  EXPECT_EQ(IrGenTest::linesWith(lowered.module, "temp:").size(), 2u);
  // The initialiser of g is stored before the body reads k; h gets no store.
  const std::string body = lowered.dump.substr(lowered.dump.find("block:"));
  // The search starts at the first block, so this is the first store of the code and not some text
  // in the function's heading.
  const std::size_t store = body.find("ST ");
  ASSERT_NE(store, std::string::npos);
  // Positions in the printed text stand for the order of instructions: the first store must be
  // printed ahead of the first load.
  EXPECT_LT(store, body.find("LD %"));
}

TEST_F(IrGenTest, DefaultBufferUniformsLiveInAddressSpaceOne) {
  // The test looks at IR objects rather than at printed text, so it generates the module inside
  // the callback, while the generator and its IR context are still alive.
  withGenerator("uniform float4 k;\nfloat4 main() : COLOR { return k; }\n",
                [&](IrGenerator& generator) {
                  IrModule* module = generator.generateModule();
                  ASSERT_NE(module, nullptr);
                  // The default buffer has no BUFFER index of its own and is looked up under -1.
                  IrConstantBuffer* buffer = module->findConstantBuffer(-1);
                  ASSERT_NE(buffer, nullptr);
                  EXPECT_EQ(buffer->getStorageClass(), 0u);
                  ASSERT_NE(buffer->getFirstMember(), nullptr);
                  // The member's type is a pointer to the uniform's storage, so the address space
                  // is read from that type. It is 1 although the buffer itself reports storage
                  // class 0, and the two numbers must not be mixed up.
                  const auto* pointer = cast<IrPointerType>(buffer->getFirstMember()->getType());
                  EXPECT_EQ(pointer->getAddressSpace(), 1u);
                  // The uniform k is declared with neither a semantic nor a default value, and its
                  // member is expected to carry no annotation.
                  EXPECT_EQ(buffer->getFirstMember()->getFirstAnnotation(), nullptr);
                  // Given back before the callback returns, because the IR context ends right
                  // after it.
                  module->release();
                });
}

}  // namespace
}  // namespace vorna

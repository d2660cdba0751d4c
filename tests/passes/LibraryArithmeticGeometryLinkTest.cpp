// Programs calling the library's two- and three-operand element-wise functions and its
// geometric functions: the bodies link in place of the declarations and go through the
// optimisation list of levels 0 and 1.
#include <gtest/gtest.h>

#include <string>

#include "CgPipelineFixture.h"

namespace vorna::testing {
namespace {

class LibraryArithmeticGeometryLinkTest : public CgPipelineTest {};

// Every name, in float and in half or fixed, with the scalar-weight lerp and modf's out
// parameter. Each argument has its parameter's type: the call needs no conversion.
const char* const PROGRAM =
    "float4 main(float4 p : TEXCOORD0, float4 q : TEXCOORD1, uniform float t) : COLOR {\n"
    "  float4 r = atan2(p, q) + fmod(p, q) + ldexp(p, q) + pow(p, q) + step(p, q);\n"
    "  r += clamp(p, q, (float4)1.0) + smoothstep(p, q, (float4)t) + lerp(p, q, t) + lerp(p, q, q);\n"
    "  float4 whole;\n"
    "  r += modf(p, whole) + whole;\n"
    "  r += reflect(p, q) + faceforward(p, q, p) + length(p.xyz) + distance(p.x, q.x);\n"
    "  r.xyz += cross(p.xyz, q.xyz) + refract(p.xyz, q.xyz, t);\n"
    "  r += lit(p.x, p.y, p.z);\n"
    "  half4 h = (half4)p;\n"
    "  fixed2 f = (fixed2)q.xy;\n"
    "  r += atan2(h, h) + pow(h.x, h.y) + lerp(h, h.wzyx, h.x) + smoothstep(f.x, f.y, f.x);\n"
    "  r.xyz += refract(h.xyz, h.zyx, h.w) + cross((fixed3)h.xyz, f.xyx);\n"
    "  return r + modf(f, f).xyxy + length(f) + lit(h.x, h.y, h.z);\n"
    "}\n";

TEST_F(LibraryArithmeticGeometryLinkTest, EveryFunctionLinksAndOptimises) {
  for (std::uint32_t level : {0u, 1u}) {
    SCOPED_TRACE(level);
    const OptimisedProgram program = optimise(PROGRAM, level);
    EXPECT_TRUE(program.succeeded);
    for (const std::string& line : program.diagnostics) ADD_FAILURE() << line;
  }
}

}  // namespace
}  // namespace vorna::testing

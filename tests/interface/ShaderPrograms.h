// Realistic vertex and fragment programs for the front-half tests: a set that must compile
// without any diagnostic, and a set with one mistake each and the diagnostics it must give.
#pragma once

#include <vector>

namespace vorna::testing {

// Pairs a program's text with the name its tests know it by. Both members point at string
// literals, which last as long as the process, so copying an entry copies two pointers and no
// text. There is no constructor and there are no defaults: entries are filled by position, name
// first. An entry that left out the source would hold a null pointer, which the fuzz test would
// use to construct a std::string, and that is undefined behaviour.
struct ShaderProgram {
  // More than a label: programTypeOf in ShaderProgramsTest.cpp compiles a name ending in
  // "fragment" as a fragment program and any other name as a vertex program. So
  // blinn_phong_fragment is compiled as a fragment program, while diffuse_vertex_lighting, which
  // ends in neither word, becomes a vertex program through the fallback. Renaming an entry can
  // therefore change how it is compiled. The name is also what failed expectations print there.
  const char* name;
  const char* source;
};

// An entry is matched against the whole output of its compile: ShaderProgramsTest.cpp compares the
// complete list of lines, so an extra, missing or reordered diagnostic fails it just as a wrong
// text does. Members are filled by position, which is why the optional warning level comes last
// and most entries can stop after the diagnostics. A level of 0 means "leave the harness's own
// setting alone", so level 0 itself can't be requested through this struct.
struct FaultyShaderProgram {
  // Selects the program type by the same suffix rule as in ShaderProgram. None of the names in
  // faultyShaderPrograms ends in "fragment", so all of them are compiled as vertex programs,
  // including those whose main returns COLOR, such as texture_narrowed_to_float3. A new name
  // ending in "fragment" would switch that entry to the fragment type.
  const char* name;
  // Apart from its mistake the text has to be quiet, because any unrelated warning would join the
  // compared lines. The mistake also has to be in this text itself:
  // MistakesArePlacedInTheUsersText requires the first diagnostic to carry a location in main.cg.
  // Keep the surrounding code small and explicitly typed, as in shift_of_float, where color.r << 2
  // is the one doubtful expression.
  const char* source;
  // "level number text" lines, in order.
  std::vector<const char*> diagnostics;
  // Compile at this warning level (the default level otherwise).
  unsigned warningLevel = 0;
};

// The list is built on the first call and then shared; since the function is inline, every source
// file that includes this header sees the same object. Its length matters to two tests:
// WellFormedProgramsGiveNoDiagnostic asks for at least 20 entries, and the fuzz test compiles 16
// mutants of each and expects 300 or more. 20 entries give 320 compiles, 18 would give 288. The
// order matters too: the fuzz test draws from one generator with a fixed seed, so inserting an
// entry changes the mutants of those after it.
inline const std::vector<ShaderProgram>& validShaderPrograms() {
  // Every entry must compile without even a warning, hence explicit narrowing such as
  // tex2D(...).rgb and (half4)tex2D(...); the bare float4 to float3 assignment is warning 5202 in
  // the faulty list. Constants that depend on each other should change together.
  // every_float_sampler_fragment divides by 9.0 because it adds nine lookups. blur_kernel_fragment
  // uses its centre weight once and the others twice: 0.227027 + 2 * 0.3864862 is about 1. In
  // do_while_and_bit_ops_fragment, remaining & 3 keeps the mask within 15: steps = 3 sets bits 3,
  // 2 and 1, giving 14, and 14 ^ 5 = 11.
  static const std::vector<ShaderProgram> programs = {
      {"transform_vertex", R"(
struct VertexOutput {
  float4 position : POSITION;
  float4 color    : COLOR0;
  float2 texCoord : TEXCOORD0;
};

VertexOutput main(float4 position : POSITION,
                  float4 color : COLOR0,
                  float2 texCoord : TEXCOORD0,
                  uniform float4x4 modelViewProj)
{
  VertexOutput result;
  result.position = mul(modelViewProj, position);
  result.color = color;
  result.texCoord = texCoord;
  return result;
}
)"},
      {"diffuse_vertex_lighting", R"(
uniform float4x4 worldViewProj;
uniform float3x3 normalMatrix;
uniform float3 lightDirection;
uniform float4 lightColor;
uniform float4 ambientColor;

void main(in float4 position : POSITION,
          in float3 normal : NORMAL,
          out float4 clipPosition : POSITION,
          out float4 vertexColor : COLOR0)
{
  clipPosition = mul(worldViewProj, position);
  float3 n = normalize(mul(normalMatrix, normal));
  float diffuseTerm = max(dot(n, -lightDirection), 0.0);
  vertexColor = ambientColor + lightColor * diffuseTerm;
  vertexColor.a = 1.0;
}
)"},
      {"blinn_phong_fragment", R"(
struct Material {
  float3 diffuseColor;
  float3 specularColor;
  float shininess;
};

uniform Material material;
uniform float3 lightPosition;
uniform float3 eyePosition;
uniform sampler2D diffuseMap;

float3 shade(float3 n, float3 l, float3 v, float3 albedo)
{
  float3 h = normalize(l + v);
  float diffuseTerm = saturate(dot(n, l));
  float specularTerm = pow(saturate(dot(n, h)), material.shininess);
  if (diffuseTerm <= 0.0)
    specularTerm = 0.0;
  return albedo * material.diffuseColor * diffuseTerm + material.specularColor * specularTerm;
}

float4 main(float3 worldPosition : TEXCOORD0,
            float3 worldNormal : TEXCOORD1,
            float2 uv : TEXCOORD2) : COLOR
{
  float3 n = normalize(worldNormal);
  float3 l = normalize(lightPosition - worldPosition);
  float3 v = normalize(eyePosition - worldPosition);
  float4 albedo = tex2D(diffuseMap, uv);
  return float4(shade(n, l, v, albedo.rgb), albedo.a);
}
)"},
      {"point_lights_loop_fragment", R"(
#define LIGHT_COUNT 4

struct PointLight {
  float3 position;
  float3 color;
  float range;
};

uniform PointLight lights[LIGHT_COUNT];
uniform float3 ambient;

float attenuation(float dist, float range)
{
  float x = saturate(1.0 - dist / range);
  return x * x;
}

float4 main(float3 position : TEXCOORD0, float3 normal : TEXCOORD1) : COLOR
{
  float3 n = normalize(normal);
  float3 total = ambient;
  for (int i = 0; i < LIGHT_COUNT; i++) {
    float3 toLight = lights[i].position - position;
    float d = length(toLight);
    float ndotl = max(dot(n, toLight / d), 0.0);
    total += lights[i].color * ndotl * attenuation(d, lights[i].range);
  }
  return float4(total, 1.0);
}
)"},
      {"skinning_vertex", R"(
uniform float4x4 viewProj;
uniform float4x4 bones[32];

struct SkinnedVertex {
  float4 position : POSITION;
  float3 normal : NORMAL;
  float4 weights : BLENDWEIGHT;
  float4 indices : BLENDINDICES;
};

struct Varyings {
  float4 position : POSITION;
  float3 normal : TEXCOORD0;
};

Varyings main(SkinnedVertex input)
{
  float4 skinned = float4(0.0, 0.0, 0.0, 0.0);
  float3 skinnedNormal = float3(0.0, 0.0, 0.0);
  for (int k = 0; k < 4; ++k) {
    int bone = (int)input.indices[k];
    float w = input.weights[k];
    skinned += mul(bones[bone], input.position) * w;
    skinnedNormal += mul((float3x3)bones[bone], input.normal) * w;
  }
  Varyings varyings;
  varyings.position = mul(viewProj, skinned);
  varyings.normal = normalize(skinnedNormal);
  return varyings;
}
)"},
      {"every_float_sampler_fragment", R"(
uniform sampler1D gradient;
uniform sampler2D albedo;
uniform sampler3D volume;
uniform samplerCUBE environment;
uniform samplerRECT screen;
uniform sampler1DARRAY ramps;
uniform sampler2DARRAY layers;
uniform samplerCUBEARRAY probes;
uniform samplerBUF lookup;

float4 main(float4 uv : TEXCOORD0, float3 direction : TEXCOORD1, float2 pixel : WPOS) : COLOR
{
  float4 sum = tex1D(gradient, uv.x);
  sum += tex2D(albedo, uv.xy);
  sum += tex3D(volume, uv.xyz);
  sum += texCUBE(environment, direction);
  sum += texRECT(screen, pixel);
  sum += tex1DARRAY(ramps, uv.xy);
  sum += tex2DARRAY(layers, uv.xyz);
  sum += texCUBEARRAY(probes, float4(direction, uv.w));
  sum += texBUF(lookup, 3);
  return sum / 9.0;
}
)"},
      {"projected_and_lod_fragment", R"(
uniform sampler2D shadowMap;
uniform sampler2D detail;
uniform samplerCUBE sky;

float4 main(float4 shadowCoord : TEXCOORD0,
            float2 uv : TEXCOORD1,
            float3 view : TEXCOORD2) : COLOR
{
  float4 projected = tex2Dproj(shadowMap, shadowCoord);
  float4 blurred = tex2Dlod(detail, float4(uv, 0.0, 2.0));
  float4 biased = tex2Dbias(detail, float4(uv, 0.0, -1.0));
  float4 reflection = texCUBElod(sky, float4(view, 3.0));
  float3 derivative = tex2D(detail, uv, ddx(uv), ddy(uv)).rgb;
  return projected * 0.25 + blurred * 0.25 + biased * 0.25 +
         reflection * 0.25 + float4(derivative, 0.0);
}
)"},
      {"integer_samplers_fragment", R"(
uniform isampler2D labels;
uniform usampler2D counts;
uniform sampler2D colors;

float4 main(float2 uv : TEXCOORD0) : COLOR
{
  int4 label = tex2D(labels, uv);
  float countValue = (float)tex2D(counts, uv).x;
  float4 texel = tex2D(colors, uv + float2(label.x, label.y));
  return texel * countValue;
}
)"},
      {"shadow_compare_fragment", R"(
uniform sampler2D shadowMap;
uniform float bias;

half4 main(float4 lightSpace : TEXCOORD0, half4 color : COLOR0) : COLOR
{
  float3 coord = lightSpace.xyz / lightSpace.w;
  coord.z -= bias;
  half lit1 = (half)tex2D(shadowMap, coord).r;
  return color * lit1;
}
)"},
      {"normal_mapping_fragment", R"(
uniform sampler2D normalMap;
uniform sampler2D baseMap;

struct FragmentInput {
  float2 uv : TEXCOORD0;
  float3 lightTangent : TEXCOORD1;
  float3 viewTangent : TEXCOORD2;
};

float3 unpackNormal(float4 packedNormal)
{
  return normalize(packedNormal.xyz * 2.0 - 1.0);
}

float4 main(FragmentInput input) : COLOR
{
  float3 n = unpackNormal(tex2D(normalMap, input.uv));
  float3 l = normalize(input.lightTangent);
  float3 v = normalize(input.viewTangent);
  float3 r = reflect(-l, n);
  float4 base = tex2D(baseMap, input.uv);
  float declSpec = pow(max(dot(r, v), 0.0), 32.0);
  return float4(base.rgb * saturate(dot(n, l)) + declSpec, base.a);
}
)"},
      {"half_precision_fragment", R"(
uniform sampler2D image;
uniform half4 tint;
uniform half exposure;

half3 toneMap(half3 color)
{
  return color / (color + 1.0);
}

half4 main(float2 uv : TEXCOORD0) : COLOR
{
  half4 texel = (half4)tex2D(image, uv);
  half3 mapped = toneMap(texel.rgb * exposure);
  half brightness = max(mapped.r, max(mapped.g, mapped.b));
  half level = max(brightness, 0.5);
  return half4(mapped * tint.rgb * level, texel.a * tint.a);
}
)"},
      {"matrix_utilities_vertex", R"(
uniform float4x4 model;
uniform float4x4 view;
uniform float4x4 projection;

float3x3 upperLeft(float4x4 m)
{
  return float3x3(m[0].xyz, m[1].xyz, m[2].xyz);
}

void main(float4 position : POSITION,
          float3 normal : NORMAL,
          out float4 clip : POSITION,
          out float3 eyeNormal : TEXCOORD0)
{
  float4x4 modelView = mul(view, model);
  float4 eye = mul(modelView, position);
  clip = mul(projection, eye);
  float3x3 normalMatrix = transpose(upperLeft(modelView));
  eyeNormal = mul(normalMatrix, normal);
  float4 rowVector = mul(position, transpose(model));
  eyeNormal += rowVector.xyz * 0.0;
  eyeNormal.x += model._m00 + model._11 + determinant(model);
}
)"},
      {"fog_vertex", R"(
struct Output {
  float4 position : POSITION;
  float4 color : COLOR0;
  float fog : FOG;
};

uniform float4x4 modelViewProj;
uniform float4x4 modelView;
uniform float fogDensity;

Output main(float4 position : POSITION, float4 color : COLOR0)
{
  Output o;
  o.position = mul(modelViewProj, position);
  float3 eyePosition = mul(modelView, position).xyz;
  float depth = length(eyePosition);
  o.fog = exp2(-fogDensity * depth * 1.442695);
  o.color = color;
  return o;
}
)"},
      {"procedural_pattern_fragment", R"(
uniform float time;
uniform float2 resolution;

float hash(float2 p)
{
  return frac(sin(dot(p, float2(12.9898, 78.233))) * 43758.5453);
}

float noise(float2 p)
{
  float2 i = floor(p);
  float2 f = frac(p);
  float2 u = f * f * (3.0 - 2.0 * f);
  float a = hash(i);
  float b = hash(i + float2(1.0, 0.0));
  float c = hash(i + float2(0.0, 1.0));
  float d = hash(i + float2(1.0, 1.0));
  return lerp(lerp(a, b, u.x), lerp(c, d, u.x), u.y);
}

float4 main(float2 fragCoord : WPOS) : COLOR
{
  float2 p = fragCoord / resolution;
  float value = 0.0;
  float amplitude = 0.5;
  int octave = 0;
  while (octave < 5) {
    value += amplitude * noise(p * 8.0 + time);
    p *= 2.0;
    amplitude *= 0.5;
    octave++;
  }
  float3 color = lerp(float3(0.1, 0.2, 0.4), float3(0.9, 0.8, 0.6), value);
  return float4(color, 1.0);
}
)"},
      {"alpha_test_discard_fragment", R"(
uniform sampler2D foliage;
uniform float cutoff;

float4 main(float2 uv : TEXCOORD0, float4 color : COLOR0) : COLOR
{
  float4 texel = tex2D(foliage, uv) * color;
  if (texel.a < cutoff)
    discard;
  clip(texel.a - 0.01);
  return texel;
}
)"},
      {"sincos_wave_vertex", R"(
uniform float4x4 modelViewProj;
uniform float time;
uniform float amplitude;

void displace(inout float4 position, float phase)
{
  float s;
  float c;
  sincos(phase, s, c);
  position.y += s * amplitude;
  position.x += c * amplitude * 0.5;
}

float4 main(float4 position : POSITION) : POSITION
{
  float4 p = position;
  displace(p, time + p.x * 0.3);
  return mul(modelViewProj, p);
}
)"},
      {"environment_fresnel_fragment", R"(
uniform samplerCUBE environment;
uniform float refractionIndex;
uniform float fresnelPower;

float4 main(float3 normal : TEXCOORD0, float3 incident : TEXCOORD1) : COLOR
{
  float3 n = normalize(normal);
  float3 i = normalize(incident);
  float3 reflected = reflect(i, n);
  float3 refracted = refract(i, n, refractionIndex);
  float fresnel = pow(1.0 - saturate(dot(-i, n)), fresnelPower);
  float4 reflectColor = texCUBE(environment, reflected);
  float4 refractColor = texCUBE(environment, refracted);
  return lerp(refractColor, reflectColor, fresnel);
}
)"},
      {"blur_kernel_fragment", R"(
uniform sampler2D source;
uniform float2 texelSize;

static const float weights[5] = {0.227027, 0.1945946, 0.1216216, 0.054054, 0.016216};

float4 main(float2 uv : TEXCOORD0) : COLOR
{
  float4 result = tex2D(source, uv) * weights[0];
  for (int i = 1; i < 5; i++) {
    float2 offset = float2(texelSize.x * i, 0.0);
    result += tex2D(source, uv + offset) * weights[i];
    result += tex2D(source, uv - offset) * weights[i];
  }
  return result;
}
)"},
      {"struct_constructor_and_init_lists_vertex", R"(
struct Light {
  float3 direction;
  float4 color;
};

uniform float4x4 modelViewProj;

float4 applyLight(Light light, float3 normal)
{
  return light.color * max(dot(normal, -light.direction), 0.0);
}

void main(float4 position : POSITION,
          float3 normal : NORMAL,
          out float4 clip : POSITION,
          out float4 color : COLOR0)
{
  const float3x3 basis = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float2x2 rotation = {0.0, -1.0, 1.0, 0.0};
  Light key = Light(float3(0.0, -1.0, 0.0), float4(1.0, 0.9, 0.8, 1.0));
  Light fill = {float3(1.0, 0.0, 0.0), float4(0.2, 0.2, 0.3, 1.0)};
  float sizes[] = {1.0, 2.0, 3.0};
  float3 n = mul(basis, normal);
  n.xy = mul(rotation, n.xy);
  clip = mul(modelViewProj, position);
  color = applyLight(key, n) + applyLight(fill, n) * sizes[2];
}
)"},
      {"conditional_and_vector_select_fragment", R"(
uniform float threshold;
uniform float4 highColor;
uniform float4 lowColor;

float4 main(float4 color : COLOR0, float2 uv : TEXCOORD0) : COLOR
{
  float luminance = dot(color.rgb, float3(0.299, 0.587, 0.114));
  float4 banded = luminance > threshold ? highColor : lowColor;
  bool2 inside = uv > float2(0.25, 0.25);
  float2 masked = inside ? uv : float2(0.0, 0.0);
  bool both = all(inside) && any(uv < 0.75);
  return both ? banded * masked.x : banded;
}
)"},
      {"do_while_and_bit_ops_fragment", R"(
uniform int steps;
uniform sampler2D ramp;

float4 main(float2 uv : TEXCOORD0) : COLOR
{
  int remaining = steps;
  int mask = 0;
  float accumulated = 0.0;
  do {
    mask = mask | (1 << (remaining & 3));
    accumulated += 0.1;
    remaining--;
  } while (remaining > 0);
  float bits = (float)(mask ^ 5);
  return tex2D(ramp, float2(accumulated, uv.y)) * (bits / 15.0);
}
)"},
      {"overloaded_helpers_vertex", R"(
uniform float4x4 modelViewProj;

float scale(float x) { return x * 2.0; }
float2 scale(float2 x) { return x * 2.0; }
float3 scale(float3 x) { return x * 2.0; }

float4 main(float4 position : POSITION, float2 uv : TEXCOORD0, out float2 scaledUv : TEXCOORD0) : POSITION
{
  scaledUv = scale(uv);
  float3 p = scale(position.xyz);
  float w = scale(position.w);
  return mul(modelViewProj, float4(p, w));
}
)"},
      {"smoothstep_edges_fragment", R"(
uniform float edgeWidth;
uniform float4 fillColor;
uniform float4 outlineColor;

float4 main(float2 uv : TEXCOORD0) : COLOR
{
  float2 centered = uv * 2.0 - 1.0;
  float radius = length(centered);
  float edge = smoothstep(1.0 - edgeWidth, 1.0, radius);
  float inner = step(radius, 1.0 - edgeWidth);
  float4 color = lerp(fillColor, outlineColor, edge);
  color.a *= 1.0 - step(1.0, radius);
  return color * (inner + edge);
}
)"},
  };
  // The reference stays valid until static objects are destroyed at exit, so a test may hold on to
  // entries while it loops. It is const because the tests of one process share the list, and a
  // change made by one would alter what the next compiles. The fuzz test respects this by copying
  // each source into a std::string before mutating it.
  return programs;
}

// Two tests walk this list under different conditions. EachMistakeGivesExactlyItsDiagnostics stops
// after the front half and compares all lines; MistakesArePlacedInTheUsersText compiles without
// that restriction and looks at the first diagnostic only, so whatever a later stage adds behind
// it does no harm there. An entry with an empty diagnostics list would break the second test,
// whose assertion on a non-empty result ends the loop at that entry. The list is built once on
// first use, like the valid one.
inline const std::vector<FaultyShaderProgram>& faultyShaderPrograms() {
  // One mistake can produce several lines, and all of them are listed. The literal 1.0 passed to
  // sincos gives both 5482 and 5487, and a failed overload lookup gives its error followed by
  // notes, with the candidates of ambiguous_user_overload in declaration order. Spacing counts
  // too, as in the padded "or      :" of note 5001. Numbers in the texts follow from the source:
  // float3(uv.x, uv.y) supplies 2 of 3 coefficients, color[4] is one past the last index 3 of a
  // float4, and {0.25, 0.5, 0.25} puts 3 elements into an array of 2.
  static const std::vector<FaultyShaderProgram> programs = {
      {"matrix_times_vector_without_mul", R"(
uniform float4x4 modelViewProj;
float4 main(float4 position : POSITION) : POSITION
{
  return modelViewProj * position;
}
)",
       {"error 5426 'float4x4' and 'float4' are incompatible. Please explicitly cast or swizzle"}},
      {"texture_narrowed_to_float3", R"(
uniform sampler2D albedo;
float4 main(float2 uv : TEXCOORD0) : COLOR
{
  float3 color = tex2D(albedo, uv);
  return float4(color, 1.0);
}
)",
       {"warning 5202 implicit cast from 'float4' to 'float3'"}},
      {"too_few_constructor_coefficients", R"(
float4 main(float2 uv : TEXCOORD0) : COLOR
{
  return float4(float3(uv.x, uv.y), 1.0);
}
)",
       {"error 5440 'float3' requires exactly 3 coefficients. Found 2"}},
      {"swizzle_past_vector_size", R"(
float4 main(float3 normal : TEXCOORD0) : COLOR
{
  return normal.xyzw;
}
)",
       {"error 2418 'w' is not a valid coefficient of a 3 component vector"}},
      {"assignment_to_const", R"(
static const float gamma = 2.2;
float4 main(float4 color : COLOR0) : COLOR
{
  gamma = 1.0;
  return pow(color, gamma);
}
)",
       {"error 5418 invalid l-value: can't assign to an object declared 'const'"}},
      {"misspelled_struct_member", R"(
struct Surface {
  float3 albedo;
  float roughness;
};
uniform Surface surface;
float4 main() : COLOR
{
  return float4(surface.albdo, surface.roughness);
}
)",
       {"error 5518 'Surface' does not contain a member named 'albdo'. Did you mean 'albedo'?"}},
      {"vector_index_out_of_range", R"(
float4 main(float4 color : COLOR0) : COLOR
{
  return color * color[4];
}
)",
       {"error 5507 invalid sub-script value '4' for type 'float4'"}},
      {"repeated_write_mask", R"(
float4 main(float4 color : COLOR0) : COLOR
{
  float4 result = color;
  result.xx = float2(0.0, 1.0);
  return result;
}
)",
       {"error 5483 invalid l-value: not a valid write mask"}},
      {"ambiguous_user_overload", R"(
float h(float x) { return x; }
float h(half x) { return x; }
float4 main(int count : TEXCOORD0) : COLOR
{
  return float4(h(count), 0.0, 0.0, 1.0);
}
)",
       {"error 5476 ambiguous call to 'h'. Found 2 possible candidates:",
        "note 5000 could be: float h(float x)", "note 5001 or      : float h(half x)"}},
      {"initializer_list_too_long", R"(
float4 main() : COLOR
{
  float weights[2] = {0.25, 0.5, 0.25};
  return float4(0.25, 0.5, 0.0, 1.0);
}
)",
       {"error 5494 too much data in initializer list. Expected 2 elements, found 3"}},
      {"sampler_used_as_operand", R"(
uniform sampler2D albedo;
float4 main(float2 uv : TEXCOORD0) : COLOR
{
  return tex2D(albedo + 1, uv);
}
)",
       {"error 5429 samplers may not be used as operands in expressions"}},
      {"shift_of_float", R"(
float4 main(float4 color : COLOR0) : COLOR
{
  return color * (color.r << 2);
}
)",
       {"error 5417 shift operator '<<' may only be used with integer types"}},
      {"literal_passed_to_out_parameter", R"(
float4 main(float angle : TEXCOORD0) : COLOR
{
  float c;
  sincos(angle, 1.0, c);
  return float4(c, c, c, 1.0);
}
)",
       {"error 5482 invalid l-value: can't assign to this expression",
        "error 5487 a non-const variable argument is needed for function parameters marked 'out' or 'inout'"}},
      {"float_index_at_warning_level_4", R"(
uniform float weights[4];
float4 main(float position : TEXCOORD0) : COLOR
{
  float w = weights[position * 3.0];
  return float4(w, w, w, 1.0);
}
)",
       {"warning 5207 array sub-script was cast from 'float' to 'int'. Rounding will be defined implicitly"},
       4},
      {"matrix_constructor_argument", R"(
uniform float4x4 transform;
float4 main(float4 position : POSITION) : POSITION
{
  return float4(transform, 1.0);
}
)",
       {"error 5439 'float4x4' is not a valid type for a complex constructor argument"}},
      {"cast_to_larger_matrix", R"(
uniform float3x3 rotation;
float4 main(float4 position : POSITION) : POSITION
{
  return mul((float4x4)rotation, position);
}
)",
       {"error 5481 can't cast 'float3x3' to 'float4x4'. May only cast to smaller matrices"}},
      {"too_many_arguments", R"(
float brightness(float3 color) { return dot(color, float3(0.3, 0.6, 0.1)); }
float4 main(float4 color : COLOR0) : COLOR
{
  return color * brightness(color.r, color.g, color.b);
}
)",
       {"error 5479 incompatible argument list for call to 'brightness'. Found 1 possible candidates:",
        "note 5004 function was called with params: (float, float, float)",
        "note 5000 could be: float brightness(float3 color)"}},
  };
  // Entries hold their expected lines as const char*, so a caller has to convert them before
  // comparing: ShaderProgramsTest.cpp builds a std::vector<std::string> from them, because
  // comparing the raw pointers would compare addresses rather than text.
  return programs;
}

}  // namespace vorna::testing

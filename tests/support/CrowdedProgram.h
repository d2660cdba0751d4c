// A fragment program that needs more registers than a compile grants it, for the tests
// of spilling through the interface and the host.
#pragma once

#include <string>

namespace vorna::testing {

// Thirty-two four-channel values (128 scalars) live across every trip of a loop, each
// updated from the next two: more than the 122 temporaries that "Increase temps before
// spilling" grants a fragment program, so it spills at -O0 and -O1. Eight such values
// (the first form of this check) fit and never spill.
inline std::string crowdedProgram() {
  constexpr int VALUES = 32;
  std::string text = "uniform float4 k[4];\n"
                     "float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR {\n";
  for (int i = 0; i < VALUES; ++i) {
    const std::string n = std::to_string(i);
    text.append("  float4 t").append(n).append(i % 2 == 0 ? " = a * k[" : " = b * k[");
    text.append(std::to_string(i % 4)).append(i % 2 == 0 ? "] + b;\n" : "] + a;\n");
  }
  text.append("  for (int i = 0; i < 4; i++) {\n");
  for (int i = 0; i < VALUES; ++i) {
    text.append("    t").append(std::to_string(i)).append(" = t").append(std::to_string(i));
    text.append(" * t").append(std::to_string((i + 1) % VALUES));
    text.append(" + t").append(std::to_string((i + 2) % VALUES)).append(";\n");
  }
  text.append("  }\n  return t0");
  for (int i = 1; i < VALUES; ++i) text.append(" + t").append(std::to_string(i));
  text.append(";\n}\n");
  return text;
}

}  // namespace vorna::testing

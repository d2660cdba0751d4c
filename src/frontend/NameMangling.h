// Mangled function names, which tie a declaration to its IR function and the standard
// library's declarations to their precompiled bodies, and the readable signature text.
#pragma once

#include <cstdint>

#include "frontend/AstType.h"
#include "support/InlineVector.h"
#include "support/StringRef.h"

namespace vorna {

class Declaration;

struct SignatureParameter {
  AstType* type = nullptr;
  std::uint32_t direction = 1;  // a DirectionCode
  StringRef name;               // empty when unnamed
};

// A function reduced to what its mangled name and its signature text read.
struct FunctionSignature {
  AstType* resultType = nullptr;
  StringRef name;
  // The records the function is a member of, innermost first; empty for an unnamed one.
  InlineVector<StringRef, 2> enclosingRecords;
  InlineVector<SignatureParameter, 8> parameters;
};

// "_F_", the mangled result, '_', the name, "@record" for each enclosing record
// (innermost first, "?struct" when unnamed), '_', then the mangled parameter types
// joined by '_'. The buffer restarts; the name ends in a NUL counted in its size.
void appendMangledFunctionName(const FunctionSignature& signature, InlineByteVector& buffer);

// "float4 f(in float a, out float2 b)": with the result and the parameter names as asked;
// the direction is written when it is not "none". The buffer restarts.
void appendSignatureText(const FunctionSignature& signature, InlineByteVector& buffer,
                         MatrixOrder defaultOrder, bool withResult, bool withParameterNames);

// The signature of a function-like declaration: its result (the alternate result of a
// built-in texture function when asked and stored), name, enclosing records and its
// PARAMETER declarations in order. An unsized array parameter takes the argument type at
// its index when argument types are given.
void buildFunctionSignature(const Declaration& function, FunctionSignature& signature,
                            bool useAlternateResult, AstType* const* argumentTypes,
                            std::uint32_t argumentCount);

// The mangled name of a function-like declaration; argumentTypes may be null.
void appendMangledName(const Declaration& function, InlineByteVector& buffer,
                       AstType* const* argumentTypes = nullptr, std::uint32_t argumentCount = 0);

}  // namespace vorna

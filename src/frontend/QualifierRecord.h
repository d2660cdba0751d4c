// Keyword qualifiers kept with their location: storage class, parameter direction and
// multisample mode.
#pragma once

#include <cstdint>

#include "preprocessor/TokenKinds.h"
#include "support/SourceLocation.h"

namespace vorna {

// Storage-class codes: 1 none, 2 typedef, 3 extern, 4 auto, 5 static, 6 varying,
// 7 uniform, 8 attribute.
enum StorageClassCode : std::uint32_t {
  STORAGE_INVALID = 0,
  STORAGE_NONE = 1,
  STORAGE_TYPEDEF = 2,
  STORAGE_EXTERN = 3,
  STORAGE_AUTO = 4,
  STORAGE_STATIC = 5,
  STORAGE_VARYING = 6,
  STORAGE_UNIFORM = 7,
  STORAGE_ATTRIBUTE = 8,
};

enum DirectionCode : std::uint32_t {
  DIRECTION_INVALID = 0,
  DIRECTION_NONE = 1,
  DIRECTION_IN = 2,
  DIRECTION_OUT = 3,
  DIRECTION_INOUT = 4,
};

enum MultisampleCode : std::uint32_t {
  MSAA_NONE = 0,
  MSAA_2X = 2,
  MSAA_4X = 4,
};

// No token (TokenKind 0) gives the "none" code, a token of another family 0.
std::uint32_t storageClassFromToken(TokenKind kind);
std::uint32_t directionFromToken(TokenKind kind);
// Any token other than the three multisample keywords and 0 is an internal error.
std::uint32_t msaaCodeFromToken(TokenKind kind);
TokenKind getMsaaQualifierTokenKind(std::uint32_t code);

struct QualifierRecord {
  SourceLocation location;
  std::uint32_t code = 0;

  // Both store location and code; code 0 is an internal error.
  void initStorageClass(SourceLocation keyword, std::uint32_t storageClass);
  void initDirection(SourceLocation keyword, std::uint32_t direction);
  // Stores without checks.
  void init(SourceLocation keyword, std::uint32_t value) {
    location = keyword;
    code = value;
  }
  // The keyword of a direction code above 1, else TokenKind 0.
  TokenKind getDirectionTokenKind() const;
};

}  // namespace vorna

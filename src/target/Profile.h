// The vertex and fragment profiles a compile is made for.
#pragma once

#include <cstdint>

#include "support/StringRef.h"

namespace vorna {

// The compiler's own numbering of profiles; the options record numbers its program types
// the other way round.
enum ProfileKind : std::uint32_t {
  PROFILE_KIND_FRAGMENT = 0,
  PROFILE_KIND_VERTEX = 1,
};

// The target knows a third, generic profile by name; nothing selects it.
inline constexpr char GENERIC_PROFILE_NAME[] = "qev_generic_tarn";

class Profile {
public:
  constexpr Profile(ProfileKind kind, StringRef name) : kind_(kind), name_(name) {}
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  ProfileKind getKind() const { return kind_; }
  StringRef getName() const { return name_; }
  bool isVertex() const { return kind_ == PROFILE_KIND_VERTEX; }
  bool isFragment() const { return kind_ == PROFILE_KIND_FRAGMENT; }

private:
  ProfileKind kind_;
  StringRef name_;
};

// The two shared profiles; constant for the life of the module and safe to reach from
// any thread.
const Profile* getFragmentProfile();
const Profile* getVertexProfile();

}  // namespace vorna

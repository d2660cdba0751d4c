// The two shared profile objects.
#include "target/Profile.h"

namespace vorna {

namespace {

// Constant-initialised, so compiles starting together on different threads never see a
// half-built profile.
constinit const Profile FRAGMENT_PROFILE(PROFILE_KIND_FRAGMENT, StringRef("qev_fp_tarn", 11));
constinit const Profile VERTEX_PROFILE(PROFILE_KIND_VERTEX, StringRef("qev_vp_tarn", 11));

}  // namespace

const Profile* getFragmentProfile() { return &FRAGMENT_PROFILE; }
const Profile* getVertexProfile() { return &VERTEX_PROFILE; }

}  // namespace vorna

// The two shared profiles.
#include <gtest/gtest.h>

#include "target/Profile.h"

namespace vorna {
namespace {

// Checks kind, name and predicates of the two profile objects, and that the getters hand out one
// object per profile. The tests read the profiles and change nothing, so their order is free.
TEST(ProfileTest, KindsAndNames) {
  const Profile* fragment = getFragmentProfile();
  const Profile* vertex = getVertexProfile();
  EXPECT_EQ(fragment->getKind(), PROFILE_KIND_FRAGMENT);
  // Pins the enumerator's numeric value as well, so reordering the enum fails here.
  EXPECT_EQ(static_cast<std::uint32_t>(fragment->getKind()), 0u);
  EXPECT_TRUE(fragment->getName() == StringRef("qev_fp_tarn"));
  EXPECT_TRUE(fragment->isFragment());
  EXPECT_FALSE(fragment->isVertex());

  EXPECT_EQ(vertex->getKind(), PROFILE_KIND_VERTEX);
  EXPECT_EQ(static_cast<std::uint32_t>(vertex->getKind()), 1u);
  EXPECT_TRUE(vertex->getName() == StringRef("qev_vp_tarn"));
  EXPECT_TRUE(vertex->isVertex());
  EXPECT_EQ(vertex->getName().size(), 11u);
}

TEST(ProfileTest, ProfilesAreShared) {
  // Compares pointers, not contents: a getter that built a new profile on each call would fail.
  EXPECT_EQ(getFragmentProfile(), getFragmentProfile());
  EXPECT_EQ(getVertexProfile(), getVertexProfile());
  EXPECT_NE(getFragmentProfile(), getVertexProfile());
}

}  // namespace
}  // namespace vorna

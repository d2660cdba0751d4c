// The back-end feature registry and the registration of the back-end options.
#include <gtest/gtest.h>

#include <string>

#include "support/CountingAllocator.h"
#include "target/FeatureRegistry.h"

namespace vorna {
namespace {

class FeatureRegistryTest : public testing::RuntimeTest {};

TEST_F(FeatureRegistryTest, EverythingIsEnabledUntilDisabled) {
  FeatureRegistry registry;
  // The registry is still empty, so these ids are enabled without being registered. What counts is
  // the list of disabled ids, not the list of descriptions.
  for (FeatureId id : {0u, 0x10000000u, 0x1000000cu, 0x1000000du, 0xFFFFFFFFu})
    EXPECT_TRUE(registry.isEnabled(id)) << std::hex << id;
  EXPECT_FALSE(registry.getFlag());

  registerBackEndOptions(registry);
  registry.disableFeature(ENABLE_VDUAL);
  // Covers the whole registered range, 0x10000000 to 0x1000000c, and expects just the last id to
  // be off. This also pins the value of ENABLE_VDUAL.
  for (FeatureId id = 0x10000000; id <= 0x1000000c; ++id)
    EXPECT_EQ(registry.isEnabled(id), id != 0x1000000c) << std::hex << id;

  // Disabling never needs a registered feature, and an id may be listed twice.
  registry.disableFeature(0x42);
  // The second call adds a second entry. With ENABLE_VDUAL the list then holds 1 + 2 = 3 entries,
  // so its size is not the number of distinct disabled ids.
  registry.disableFeature(0x42);
  EXPECT_FALSE(registry.isEnabled(0x42));
  EXPECT_EQ(registry.getDisabledIds().size(), 3u);
}

TEST_F(FeatureRegistryTest, FirstDescriptionStays) {
  FeatureRegistry registry;
  registry.addFeature(7, "first");
  // Adding an id again is accepted but has no effect on the text, so the order of registration
  // decides which description is kept.
  registry.addFeature(7, "second");
  EXPECT_STREQ(registry.getDescription(7), "first");
  // An unknown id gives a null description, although isEnabled would still report an unregistered
  // id as enabled.
  EXPECT_EQ(registry.getDescription(8), nullptr);
}

TEST_F(FeatureRegistryTest, CopiesAreIndependent) {
  FeatureRegistry original;
  original.addFeature(1, "one");
  original.disableFeature(2);
  original.setFlag(true);

  // The descriptions, the disabled ids and the flag must all be copied. From here on each side is
  // changed separately: 3 is disabled only in the original, 4 is added and 5 disabled only in the
  // copy.
  FeatureRegistry copy(original);
  original.disableFeature(3);
  copy.addFeature(4, "four");
  copy.disableFeature(5);

  EXPECT_TRUE(copy.getFlag());
  EXPECT_STREQ(copy.getDescription(1), "one");
  EXPECT_FALSE(copy.isEnabled(2));
  EXPECT_TRUE(copy.isEnabled(3)) << "the copy saw a later change of the original";
  EXPECT_EQ(original.getDescription(4), nullptr);
  // Checks the other direction, that a change of the copy does not reach the original.
  EXPECT_TRUE(original.isEnabled(5));
}

TEST_F(FeatureRegistryTest, BackEndOptions) {
  // The ids are written as numbers and not as the named constants, so the test notices when a
  // constant or its registration moves to another value.
  struct Case {
    FeatureId id;
    const char* description;
  } cases[] = {
      {0x10000000, "Unexport secondary attributes"},
      {0x10000001, "Use special register file"},
      {0x10000002, "Use VMOVs for fp 16->32 conversions"},
      {0x10000003, "Increase temps before spilling"},
      {0x10000004, "Increase pas before spilling"},
      {0x10000005, "Don't insert extra WDFs between loads"},
      {0x10000006, "Alias integer register format to float formats"},
      {0x10000007, "Allow predicated texture query"},
      {0x10000008, "Decide to flatten conditions on a per block basis"},
      {0x10000009, "Allow writing of output registers in double partition mode"},
      {0x1000000a, "Remove dead vertex output bindings"},
      {0x1000000b, "Hoist to secondary program instructions that use global registers"},
      {0x1000000c, "Enable VDUAL instructions generation"},
  };
  FeatureRegistry registry;
  registerBackEndOptions(registry);
  // The loop below looks up only the ids listed here; comparing the counts catches an option
  // registered beyond them.
  ASSERT_EQ(registry.getDescriptions().size(), sizeof(cases) / sizeof(cases[0]));
  for (const Case& c : cases) EXPECT_STREQ(registry.getDescription(c.id), c.description);
  // Ties two of the named constants to the numbers in the table.
  EXPECT_EQ(USE_VMOV_FOR_F16_TO_F32, 0x10000002u);
  EXPECT_EQ(HOIST_GLOBAL_REGISTER_USERS, 0x1000000bu);
  // Registering an option only describes it and must not turn it off.
  EXPECT_TRUE(registry.getDisabledIds().empty());
}

}  // namespace
}  // namespace vorna

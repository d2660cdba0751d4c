// Objects owned under names, checked by class on the way out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/NamedObjectRegistry.h"
#include "support/CountingAllocator.h"

namespace vorna {
namespace {

// Checks how a registry owns objects under names: lookup by name and class, the order of
// destruction, and refused additions. Tracked appends its name to this shared list when it dies,
// and that is how ClearDestroysInTheOrderOfAdding sees the order.
std::vector<std::string> destroyed;

struct Tracked {
  explicit Tracked(const char* name) : name(name) {}
  ~Tracked() { destroyed.push_back(name); }
  const char* name;
};
struct Other {
  int value = 0;
};

// The holder takes over the object, so destroying the holder destroys the Tracked.
UniquePtr<NamedObjectHolder> hold(Tracked* object) {
  return UniquePtr<NamedObjectHolder>(makeObject<OwnedObjectHolder<Tracked>>(object));
}

class NamedObjectRegistryTest : public testing::RuntimeTest {};

TEST_F(NamedObjectRegistryTest, FindsObjectsByNameAndClass) {
  NamedObjectRegistry registry;
  Tracked* first = makeObject<Tracked>("first");
  registry.add("first", hold(first));
  registry.add("other", UniquePtr<NamedObjectHolder>(
                            makeObject<OwnedObjectHolder<Other>>(makeObject<Other>())));
  struct Case {
    const char* name;
    bool contained;
    // Null for "other" although the name is contained: that object is of another class.
    Tracked* tracked;
  } cases[] = {
      {"first", true, first}, {"other", true, nullptr}, {"firs", false, nullptr},
      {"", false, nullptr},   {nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(registry.contains(c.name), c.contained) << (c.name ? c.name : "null");
    EXPECT_EQ(registry.findObject<Tracked>(c.name), c.tracked) << (c.name ? c.name : "null");
  }
  // The name is the registry's own copy.
  char name[] = "mine";
  registry.add(name, hold(makeObject<Tracked>("mine")));
  name[0] = 'X';
  EXPECT_TRUE(registry.contains("mine"));
  EXPECT_FALSE(registry.contains("Xine"));
  destroyed.clear();
}

TEST_F(NamedObjectRegistryTest, ClearDestroysInTheOrderOfAdding) {
  // Other tests' registries die after those tests' own last clear and still push names, so the
  // list is emptied here too.
  destroyed.clear();
  {
    NamedObjectRegistry registry;
    for (const char* name : {"c", "a", "b"}) registry.add(name, hold(makeObject<Tracked>(name)));
    registry.clear();
    EXPECT_EQ(destroyed, (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(registry.size(), 0u);
    // The registry takes additions after a clear; its destructor then destroys "d", the fourth
    // name.
    registry.add("d", hold(makeObject<Tracked>("d")));
  }
  EXPECT_EQ(destroyed, (std::vector<std::string>{"c", "a", "b", "d"}));
}

TEST_F(NamedObjectRegistryTest, BadAdditionsAreInternalErrors) {
  NamedObjectRegistry registry;
  registry.add("taken", hold(makeObject<Tracked>("taken")));
  struct Case {
    const char* name;
    // False passes a null holder, which is refused even under the unused name "fresh".
    bool withHolder;
  } cases[] = {{"taken", true}, {"", true}, {nullptr, true}, {"fresh", false}};
  for (const Case& c : cases) {
    UniquePtr<NamedObjectHolder> holder;
    if (c.withHolder) holder = hold(makeObject<Tracked>("refused"));
    EXPECT_THROW(registry.add(c.name, std::move(holder)), FatalErrorSignal);
  }
  EXPECT_EQ(registry.size(), 1u);
  destroyed.clear();
}

}  // namespace
}  // namespace vorna

// The transform framework: ids from display names, the run loop with its skipping and
// failure rule, the verbose header, and the options record.
#include <gtest/gtest.h>

#include <string>

#include "nodes/NodeTransform.h"
#include "nodes/TransformOptions.h"
#include "support/InternalError.h"
#include "support/NodeGraphBuilder.h"

namespace vorna::testing {
namespace {

// Appends its key to a shared log when it runs and answers the given result.
class RecordingTransform final : public NodeTransform {
public:
  // The display name goes to the base class, which derives the id from it, while the key is what
  // run logs. The log is borrowed and must outlive the transform.
  RecordingTransform(const char* name, const char* key, std::string* log, bool result)
      : NodeTransform(name, key), log_(log), result_(result) {}

  // Logs before it answers, so a transform that fails still shows in the log.
  bool run(NodeGraph&) override {
    *log_ += getKey();
    *log_ += ' ';
    return result_;
  }

private:
  std::string* log_;
  bool result_;
};

class TransformListTest : public NodeGraphTest {
protected:
  // Makes a new instance per call, so two rows may share a name and an id. The local handle is
  // released on return, which leaves the list holding the transform.
  void add(TransformList& list, const char* name, const char* key, bool result = true) {
    NodeTransformRef transform(makeObject<RecordingTransform>(name, key, &log, result));
    list.add(transform);
  }

  std::string log;
};

TEST_F(TransformListTest, IdIsTheChecksumOfTheDisplayNameAsPrinted) {
  // Fixed numbers, because an id is what switches a transform off: another checksum or a changed
  // display name would make a known id miss its transform.
  EXPECT_EQ(getTransformNameId("select MAD"), 0xCC9ED0A4u);
  EXPECT_EQ(getTransformNameId("lower types (t)"), 0x432F68FFu);
  std::string unused;
  NodeTransformRef transform(makeObject<RecordingTransform>("select MAD", "selectmad", &unused, true));
  EXPECT_EQ(transform->getId(), 0xCC9ED0A4u);
  EXPECT_STREQ(transform->getKey(), "selectmad");
  // The handle takes over the new object without adding a second reference.
  EXPECT_EQ(transform->getRefCount(), 1u);
}

TEST_F(TransformListTest, RunsInOrderSkipsDisabledIdsAndStopsAtTheFirstFailure) {
  struct Case {
    const char* title;
    // Makes "b", the third of the four rows, answer false.
    bool failSecond;
    std::uint32_t disabled[3];  // 0 ends the list
    const char* expectedLog;
    bool expectedResult;
  };
  const std::uint32_t mad = getTransformNameId("select MAD");
  const Case cases[] = {
      {"all run", false, {0}, "a selectmad b selectmad ", true},
      // One id names both instances; a listed id twice, or an id nobody has, is harmless.
      {"both instances skipped", false, {mad, mad, 0x1234}, "a b ", true},
      {"failure stops the list", true, {0}, "a selectmad b ", false},
      {"disabled failure is never run", true, {getTransformNameId("b"), 0}, "a selectmad selectmad ",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TransformOptions options;
    // Unused places in the array are zero by C++ initialization and are passed over here.
    for (std::uint32_t id : c.disabled)
      if (id != 0) options.disableTransform(id);
    TransformListRef list;
    TransformList::create(list, *graph(), options);
    add(*list, "a", "a");
    add(*list, "select MAD", "selectmad");
    add(*list, "b", "b", !c.failSecond);
    add(*list, "select MAD", "selectmad");
    // The log belongs to the test, not to the case, and would still hold the text of the case
    // before.
    log.clear();
    EXPECT_EQ(list->run(), c.expectedResult);
    EXPECT_EQ(log, c.expectedLog);
    // There is a time entry for each of the four rows, including those skipped and those after a
    // failure.
    EXPECT_EQ(list->getElapsedTimes().size(), 4u);
  }
}

TEST_F(TransformListTest, VerboseListingPrintsOnlyTheHeader) {
  struct Case {
    bool verbose;
    bool withTransforms;
    bool disableAll;
    const char* printed;
  };
  const Case cases[] = {
      {true, false, false, "\nTransform List:\n"},  // an empty list still prints it
      {true, true, true, "\nTransform List:\n"},    // so does a list whose every row is off
      {true, true, false, "\nTransform List:\n"},
      {false, true, false, ""},
  };
  for (const Case& c : cases) {
    TransformOptions options;
    options.setVerboseListing(c.verbose);
    // Matches the one row added below, so the list has a row but nothing to run.
    if (c.disableAll) options.disableTransform(getTransformNameId("a"));
    TransformListRef list;
    TransformList::create(list, *graph(), options);
    if (c.withTransforms) add(*list, "a", "a");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(list->run());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
  }
}

TEST_F(TransformListTest, ListHoldsItsOwnReferencesAndRefusesAnEmptyHandle) {
  TransformOptions options;
  TransformListRef list;
  TransformList::create(list, *graph(), options);
  // The refused handle leaves no row behind: the size checked below is 2, from the two valid adds.
  EXPECT_INTERNAL_ERROR(list->add(NodeTransformRef()));
  NodeTransformRef transform(makeObject<RecordingTransform>("a", "a", &log, true));
  list->add(transform);
  list->add(transform);
  // One reference is this handle and two are the list's, one per row, although both rows hold the
  // same object.
  EXPECT_EQ(transform->getRefCount(), 3u);
  EXPECT_EQ(list->size(), 2u);
  EXPECT_INTERNAL_ERROR(list->getTransform(2));
  // Running twice is allowed and starts a new time record each time.
  EXPECT_TRUE(list->run());
  EXPECT_TRUE(list->run());
  // Two rows run twice give four entries.
  EXPECT_EQ(log, "a a a a ");
  // Destroying the list gives back both of its references, from 3 down to 1.
  list = nullptr;
  EXPECT_EQ(transform->getRefCount(), 1u);
}

TEST_F(TransformListTest, OptionsCopyKeepsFlagsAndIds) {
  TransformOptions options;
  options.setFlag2(true);
  options.setVerboseListing(true);
  options.disableTransform(7);
  TransformOptions copy(options);
  // Disabled after the copy was made, so the original must not see it: the two records do not
  // share their set of ids.
  copy.disableTransform(8);
  EXPECT_TRUE(copy.getFlag2());
  // Never set, so it shows that the copy does not mix up the two flags.
  EXPECT_FALSE(copy.getFlag1());
  EXPECT_TRUE(copy.isVerboseListing());
  EXPECT_TRUE(copy.isTransformDisabled(7));
  EXPECT_TRUE(copy.isTransformDisabled(8));
  EXPECT_FALSE(options.isTransformDisabled(8));
}

}  // namespace
}  // namespace vorna::testing

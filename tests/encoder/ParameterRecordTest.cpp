// Parameter records: their tree links, texts and the path lookup.
#include <gtest/gtest.h>

#include <string>

#include "encoder/ParameterRecord.h"
#include "support/CountingAllocator.h"
#include "support/InternalError.h"

namespace vorna::testing {
namespace {

class ParameterRecordTest : public RuntimeTest {
protected:
  void TearDown() override {
    destroyParameterList(list_);
    RuntimeTest::TearDown();
  }

  ParameterRecord* add(ParameterRecord* parent, const char* name, std::uint32_t parameterClass) {
    ParameterRecord* record = ParameterRecord::createChild(list_, parent);
    record->setName(name);
    record->setClass(parameterClass);
    return record;
  }

  // uniform struct { float3 color; } lights[3]; uniform float4x4 m; uniform float light;
  void buildProgram() {
    add(nullptr, "light", PARAMETER_CLASS_SCALAR);
    ParameterRecord* m = add(nullptr, "m", PARAMETER_CLASS_MATRIX);
    for (int i = 3; i >= 0; --i) add(m, std::to_string(i).c_str(), PARAMETER_CLASS_VECTOR);
    ParameterRecord* lights = add(nullptr, "lights", PARAMETER_CLASS_ARRAY);
    for (int i = 2; i >= 0; --i) {
      ParameterRecord* element = add(lights, std::to_string(i).c_str(), PARAMETER_CLASS_STRUCT);
      add(element, "color", PARAMETER_CLASS_VECTOR);
    }
  }

  // "lights/2/color" for the record found, "null" for none.
  std::string find(const char* path) {
    const ParameterRecord* record = findParameterByPath(list_, path);
    if (record == nullptr) return "null";
    std::string text;
    for (; record != nullptr; record = record->getParent())
      text = std::string(record->getName()).append(text.empty() ? "" : "/").append(text);
    return text;
  }

  ParameterList list_;
};

TEST_F(ParameterRecordTest, ChildrenAreLinkedAtTheFront) {
  ParameterRecord* parent = add(nullptr, "p", PARAMETER_CLASS_STRUCT);
  add(parent, "A", PARAMETER_CLASS_SCALAR);
  add(parent, "B", PARAMETER_CLASS_SCALAR);
  add(parent, "C", PARAMETER_CLASS_SCALAR);
  std::string order;
  const ParameterRecord* last = nullptr;
  for (const ParameterRecord* child = parent->getFirstChild(); child != nullptr;
       child = child->getNextSibling()) {
    EXPECT_EQ(child->getPreviousSibling(), last);
    EXPECT_EQ(child->getParent(), parent);
    order += child->getName();
    last = child;
  }
  EXPECT_EQ(order, "CBA");
  EXPECT_EQ(getParameterListHead(list_), parent);
}

TEST_F(ParameterRecordTest, InitialValuesAndTexts) {
  ParameterRecord* record = ParameterRecord::createChild(list_, nullptr);
  EXPECT_EQ(record->getClass(), PARAMETER_CLASS_UNKNOWN);
  EXPECT_EQ(record->getCategory(), PARAMETER_OTHER);
  EXPECT_EQ(record->getTypeCode(), PARAMETER_TYPE_UNKNOWN);
  EXPECT_EQ(record->getOrdering(), PARAMETER_ROW_MAJOR);
  EXPECT_EQ(record->getResourceIndex(), -1);
  EXPECT_EQ(record->getBufferIndex(), -1);
  EXPECT_EQ(record->getName(), nullptr);
  record->setSemantic("");
  ASSERT_NE(record->getSemantic(), nullptr);
  EXPECT_STREQ(record->getSemantic(), "");
  // Longer than the inline room.
  const std::string longName(200, 'n');
  record->setName(longName.c_str());
  EXPECT_EQ(record->getName(), longName);
  EXPECT_INTERNAL_ERROR(record->setUserType(nullptr));
}

TEST_F(ParameterRecordTest, PathLookup) {
  buildProgram();
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"lights", "lights"},
      {"lights[2].color", "lights/2/color"},
      {"lights[0]", "lights/0"},
      {"m[1]", "m/1"},
      {"light", "light"},
      {"lights2", "null"},
      {"ligh", "null"},
      {"", "null"},
      {"[0]", "null"},
      {".light", "null"},
      {"lights[]", "null"},
      {"lights.color", "null"},    // an array is entered with '['
      {"lights[1][0]", "null"},    // a struct is entered with '.'
      {"lights[1]..color", "null"},
      {"light.x", "null"},          // no children
      {"lights[3]", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(find(c.path), c.expected) << c.path;
  EXPECT_INTERNAL_ERROR(findParameterByPath(list_, nullptr));
}

TEST_F(ParameterRecordTest, RecursiveUpdatesReachEveryRecordBelow) {
  buildProgram();
  ParameterRecord* lights = findParameterByPath(list_, "lights");
  setParameterCategoryRecursively(lights, PARAMETER_UNIFORM, 1);
  setUsedFlagRecursively(lights, 1);
  ParameterRecord* color = findParameterByPath(list_, "lights[1].color");
  EXPECT_EQ(color->getCategory(), PARAMETER_UNIFORM);
  EXPECT_EQ(color->getRegisterFormat(), 1);
  EXPECT_EQ(color->isReferenced(), 1);
  color->setFirstIndex(4);
  color->setSecondIndex(2);
  clearParameterIndices(lights);
  EXPECT_EQ(color->getResourceIndex(), -1);
  EXPECT_EQ(color->getBufferIndex(), -1);
  EXPECT_EQ(findParameterByPath(list_, "light")->isReferenced(), 0);
}

TEST_F(ParameterRecordTest, DeepAndWideTreesAreFreed) {
  // Deep enough that recursion per level would be a risk, and everything returns.
  ParameterRecord* parent = nullptr;
  for (int i = 0; i < 20000; ++i) parent = add(parent, "a", PARAMETER_CLASS_ARRAY);
  ParameterRecord* wide = add(nullptr, "w", PARAMETER_CLASS_ARRAY);
  for (int i = 0; i < 5000; ++i) add(wide, "e", PARAMETER_CLASS_SCALAR);
  destroyParameterList(list_);
  EXPECT_EQ(getParameterListHead(list_), nullptr);
}

}  // namespace
}  // namespace vorna::testing

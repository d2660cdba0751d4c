// The target base record: its fields, the macro-text holder and the built-in look-up.
#include <gtest/gtest.h>

#include "support/Checksum.h"
#include "support/CountingAllocator.h"
#include "support/Memory.h"
#include "support/TargetDescription.h"

namespace vorna {
namespace {

using testing::CountingAllocator;

class TargetDescriptionTest : public testing::RuntimeTest {};

constexpr char MACROS[] = "#define __tarn__ 1\n";

class SmallTarget final : public TargetDescription {
public:
  SmallTarget()
      : TargetDescription("SGX", "543", 100, "USSEv2", 1,
                          makePredefinedMacroHolder(StringRef(MACROS, sizeof MACROS - 1))) {
    const char* names[] = {"FBLEND", "FBLEND3", "LDAD"};
    for (std::uint32_t i = 0; i < 3; ++i) {
      StringRef name(names[i]);
      entries_[i] = {nameChecksum(name.data(), name.size()), name};
    }
  }
  std::uint32_t getConstantBufferCount() const override { return 14; }
  std::uint32_t getBuiltinCount() const override { return 2; }  // LDAD stays hidden
  const TargetBuiltinEntry* getBuiltin(std::uint32_t index) const override {
    return &entries_[index];
  }

private:
  TargetBuiltinEntry entries_[3];
};

TEST_F(TargetDescriptionTest, FieldsAndBuiltinLookup) {
  SmallTarget* target = makeObject<SmallTarget>();
  EXPECT_EQ(target->architecture(), StringRef("SGX"));
  EXPECT_EQ(target->model(), StringRef("543"));
  EXPECT_EQ(target->revision(), 100u);
  EXPECT_EQ(target->instructionSet(), StringRef("USSEv2"));
  EXPECT_EQ(target->flag(), 1u);
  EXPECT_EQ(target->predefinedMacros().data(), MACROS);
  EXPECT_EQ(target->predefinedMacros().size(), sizeof MACROS - 1);

  const TargetBuiltinEntry* found = target->findBuiltin("FBLEND3");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, StringRef("FBLEND3"));
  EXPECT_EQ(target->findBuiltin("FBLEND")->name, StringRef("FBLEND"));
  EXPECT_EQ(target->findBuiltin("LDAD"), nullptr);  // beyond the built-in count
  EXPECT_EQ(target->findBuiltin("fblend"), nullptr);

  // The object and its macro holder are the only blocks; deleting the target frees both
  // (the fixture's leak check) and never the text itself, which is static here.
  EXPECT_EQ(CountingAllocator::counts().blocksOut, countsAtStart_.blocksOut + 2);
  TargetDescription* base = target;
  destroyObject(base);
}

TEST_F(TargetDescriptionTest, NoHolderMeansEmptyMacroText) {
  class Bare final : public TargetDescription {
  public:
    Bare() : TargetDescription("ARCH", "MODEL", 0, "ISA", 1, nullptr) {}
    std::uint32_t getConstantBufferCount() const override { return 0; }
    std::uint32_t getBuiltinCount() const override { return 0; }
    const TargetBuiltinEntry* getBuiltin(std::uint32_t) const override { return nullptr; }
  } bare;
  EXPECT_TRUE(bare.predefinedMacros().empty());
  EXPECT_EQ(bare.findBuiltin("FBLEND"), nullptr);
}

}  // namespace
}  // namespace vorna

// The GPU target object: its fields, predefined macros, built-in table and predicates.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "support/CountingAllocator.h"
#include "support/Checksum.h"
#include "target/GpuTargetDescription.h"

namespace vorna {
namespace {

// Pins the GPU target object to literal expectations: its fields, its macro text, the order and
// ids of its built-ins, and what each table predicate accepts. A fresh target is made for each
// test and read through its accessors, by index or by name. Ids are checksums of names, which ties
// the parts together: a test can turn a name into an id without asking the table, then compare
// that id with the table's entry or hand it to a predicate. The classification rows rely on this,
// as they also cover sentinels and a name that is no built-in.
class GpuTargetDescriptionTest : public testing::RuntimeTest {
protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    target_ = createGpuTargetDescription();
  }
  void TearDown() override {
    // The target goes first, so what it holds has been given back by the time the base fixture
    // tears down and looks for leaks.
    target_.reset();
    RuntimeTest::TearDown();
  }

  std::string nameAt(std::uint32_t index) const {
    // Copies by pointer and size, so the result does not depend on a closing zero after the name.
    // Index 0 is FBLEND: this numbering leaves out the sentinels.
    StringRef name = target_->getBuiltin(index)->name;
    return std::string(name.data(), name.size());
  }
  TargetBuiltin idOf(const char* name) const {
    // The length excludes the closing zero, as the table's ids do. It works on any text, so
    // "TEX2D" gets an id although no entry has it.
    return nameChecksum(name, static_cast<std::uint32_t>(std::strlen(name)));
  }

  UniquePtr<GpuTargetDescription> target_;
};

TEST_F(GpuTargetDescriptionTest, Fields) {
  EXPECT_TRUE(target_->architecture() == StringRef("SGX"));
  EXPECT_TRUE(target_->model() == StringRef("543"));
  EXPECT_EQ(target_->revision(), 100u);
  EXPECT_TRUE(target_->instructionSet() == StringRef("USSEv2"));
  EXPECT_EQ(target_->flag(), 1u);
  EXPECT_EQ(target_->getConstantBufferCount(), 14u);
  EXPECT_EQ(target_->getBuiltinCount(), 54u);
}

TEST_F(GpuTargetDescriptionTest, PredefinedMacroText) {
  const char expected[] =
      "#define __tarn__ 1\n"
      "#define __QEV__ 1\n"
      "#define VORNA_ENABLE_DEVEL_BUILD 0\n";
  StringRef text = target_->predefinedMacros();
  // sizeof counts the literal's closing zero, which the text's size must leave out.
  EXPECT_EQ(text.size(), sizeof(expected) - 1);
  EXPECT_EQ(std::string(text.data(), text.size()), expected);
}

TEST_F(GpuTargetDescriptionTest, TableOrderAndIds) {
  const char* const names[] = {
      "FBLEND", "FBLEND3", "FWBLEND", "MIN", "MAX", "PIXEL_X", "PIXEL_Y", "TILE_XY",
      "BFACE_CTRL", "SCRATCH_MEM", "PIPE_INDEX", "CORE_INDEX", "EDGE_MASK0", "EDGE_MASK1",
      "EDGE_MASK2", "EDGE_MASK3", "INSTANCE_MASK", "LDAD", "STAD", "U8TOFLT_SCL",
      "U8TOHLF_SCL", "U16TOFLT_SCL", "U16TOHLF_SCL", "S8TOFLT_SCL", "S8TOHLF_SCL",
      "S16TOFLT_SCL", "S16TOHLF_SCL", "MULSAT", "ADDSAT", "GETTEXCTRLWORD", "CREATESAMPLER2D",
      "CREATESAMPLERCUBE", "EXPR_OPT_BARRIER", "TEX1D_SINF", "TEX1DLOD_SINF",
      "TEX1DBIAS_SINF", "TEX2D_SINF", "TEX2DLOD_SINF", "TEX2DBIAS_SINF", "TEXCUBE_SINF",
      "TEXCUBELOD_SINF", "TEXCUBEBIAS_SINF", "TEX2D_IRSD", "TEX2DLOD_IRSD", "TEX2DBIAS_IRSD",
      "TEXCUBE_IRSD", "TEXCUBELOD_IRSD", "TEXCUBEBIAS_IRSD", "TEX2D_RSD", "TEX2DLOD_RSD",
      "TEX2DBIAS_RSD", "TEXCUBE_RSD", "TEXCUBELOD_RSD", "TEXCUBEBIAS_RSD"};
  // An ASSERT, because the loop below runs to the target's count and would read past the end of
  // names if the two differed.
  ASSERT_EQ(sizeof(names) / sizeof(names[0]), target_->getBuiltinCount());
  // The set drops repeated values, so a collision between two 32-bit checksums would leave fewer
  // than 54 elements.
  std::set<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < target_->getBuiltinCount(); ++i) {
    EXPECT_EQ(nameAt(i), names[i]) << i;
    EXPECT_EQ(target_->getBuiltin(i)->id, idOf(names[i])) << names[i];
    ids.insert(target_->getBuiltin(i)->id);
  }
  EXPECT_EQ(ids.size(), 54u) << "two built-ins share an id";

  const TargetBuiltinTable& table = target_->getBuiltinTable();
  // The sentinels can be reached through the table's enumerators, though not through getBuiltin's
  // index. With 54 built-ins between them, the closing one has the value 55.
  EXPECT_TRUE(table.getEntry(BUILTIN_FIRST_INFO).name == StringRef("_firstInfo"));
  EXPECT_TRUE(table.getEntry(BUILTIN_LAST_INFO).name == StringRef("_lastInfo"));
  EXPECT_EQ(static_cast<std::uint32_t>(BUILTIN_LAST_INFO), 55u);
  EXPECT_EQ(table.getId(BUILTIN_TEX2D_RSD), idOf("TEX2D_RSD"));
}

TEST_F(GpuTargetDescriptionTest, FindBuiltinByName) {
  // The failing names each miss by one thing: a sentinel, a different letter case, a trailing
  // space, or no characters. A match has to be exact.
  struct Case {
    const char* name;
    const char* found;  // null: not found
  } cases[] = {
      {"TEX2D_RSD", "TEX2D_RSD"},
      {"FBLEND", "FBLEND"},
      {"TEXCUBEBIAS_RSD", "TEXCUBEBIAS_RSD"},
      {"LDAD", "LDAD"},
      {"_firstInfo", nullptr},  // the sentinels are never reached
      {"_lastInfo", nullptr},
      {"tex2D_RSD", nullptr},
      {"TEX2D_RSD ", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const TargetBuiltinEntry* entry = target_->findBuiltin(c.name);
    if (c.found == nullptr) {
      EXPECT_EQ(entry, nullptr) << c.name;
      continue;
    }
    // Stops the test on null, since the next line reads through the pointer.
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_TRUE(entry->name == StringRef(c.found)) << c.name;
  }
  // The id is the checksum of the name's nine bytes, computed here independently.
  const TargetBuiltinEntry* entry = target_->findBuiltin("TEX2D_RSD");
  ASSERT_NE(entry, nullptr);
  // A literal and not idOf, which calls the library's own checksum: a change to that function
  // would shift both sides together and go unnoticed.
  EXPECT_EQ(entry->id, 0xe8bb2a87u);
  // Read without a null check because the loop above has already asserted that FBLEND is found.
  EXPECT_EQ(target_->findBuiltin("FBLEND")->id, 0x95b9cbe0u);
}

// One letter per predicate that accepts the built-in, then the texture dimension (0: none).
struct Classification {
  const char* name;
  // The letters must stand in the order in which the test appends them, since the strings are
  // compared whole: "FL" matches, "LF" would not.
  const char* predicates;
  // The value getTextureDimension returns, which is no count of axes: TEX2D rows expect 3 and
  // TEXCUBE rows 6. With 0, the call must raise instead.
  std::uint32_t dimension;
};

// m min/max, r special register, c scaled conversion, a saturating arithmetic, s sampler
// set-up, e expression barrier, F sinf, R rsd, I irsd, L lod, B bias.
const Classification CLASSIFICATIONS[] = {
    {"_firstInfo", "", 0},       {"FBLEND", "", 0},           {"FBLEND3", "", 0},
    {"FWBLEND", "", 0},          {"MIN", "m", 0},             {"MAX", "m", 0},
    {"PIXEL_X", "r", 0},         {"PIXEL_Y", "r", 0},         {"TILE_XY", "r", 0},
    {"BFACE_CTRL", "r", 0},      {"SCRATCH_MEM", "r", 0},     {"PIPE_INDEX", "r", 0},
    {"CORE_INDEX", "r", 0},      {"EDGE_MASK0", "r", 0},      {"EDGE_MASK1", "r", 0},
    {"EDGE_MASK2", "r", 0},      {"EDGE_MASK3", "r", 0},      {"INSTANCE_MASK", "r", 0},
    {"LDAD", "", 0},             {"STAD", "", 0},             {"U8TOFLT_SCL", "c", 0},
    {"U8TOHLF_SCL", "c", 0},     {"U16TOFLT_SCL", "c", 0},    {"U16TOHLF_SCL", "c", 0},
    {"S8TOFLT_SCL", "c", 0},     {"S8TOHLF_SCL", "c", 0},     {"S16TOFLT_SCL", "c", 0},
    {"S16TOHLF_SCL", "c", 0},    {"MULSAT", "a", 0},          {"ADDSAT", "a", 0},
    {"GETTEXCTRLWORD", "s", 0},  {"CREATESAMPLER2D", "s", 0}, {"CREATESAMPLERCUBE", "s", 0},
    {"EXPR_OPT_BARRIER", "e", 0}, {"TEX1D_SINF", "F", 1},     {"TEX1DLOD_SINF", "FL", 1},
    {"TEX1DBIAS_SINF", "FB", 1}, {"TEX2D_SINF", "F", 3},      {"TEX2DLOD_SINF", "FL", 3},
    {"TEX2DBIAS_SINF", "FB", 3}, {"TEXCUBE_SINF", "F", 6},    {"TEXCUBELOD_SINF", "FL", 6},
    {"TEXCUBEBIAS_SINF", "FB", 6}, {"TEX2D_IRSD", "I", 3},    {"TEX2DLOD_IRSD", "IL", 3},
    {"TEX2DBIAS_IRSD", "IB", 3}, {"TEXCUBE_IRSD", "I", 6},    {"TEXCUBELOD_IRSD", "IL", 6},
    {"TEXCUBEBIAS_IRSD", "IB", 6}, {"TEX2D_RSD", "R", 3},     {"TEX2DLOD_RSD", "RL", 3},
    {"TEX2DBIAS_RSD", "RB", 3},  {"TEXCUBE_RSD", "R", 6},     {"TEXCUBELOD_RSD", "RL", 6},
    {"TEXCUBEBIAS_RSD", "RB", 6}, {"_lastInfo", "", 0},
    {"TEX2D", "", 0},  // not a built-in at all
};

TEST_F(GpuTargetDescriptionTest, Predicates) {
  const TargetBuiltinTable& table = target_->getBuiltinTable();
  for (const Classification& c : CLASSIFICATIONS) {
    TargetBuiltin id = idOf(c.name);
    std::string accepted;
    if (table.isMinMax(id)) accepted += 'm';
    if (table.isSpecialRegisterRead(id)) accepted += 'r';
    if (table.isScaledConversion(id)) accepted += 'c';
    if (table.isSaturatingArithmetic(id)) accepted += 'a';
    if (table.isSamplerSetup(id)) accepted += 's';
    if (table.isExpressionBarrier(id)) accepted += 'e';
    if (table.isSinfTexture(id)) accepted += 'F';
    if (table.isRsdTexture(id)) accepted += 'R';
    if (table.isIrsdTexture(id)) accepted += 'I';
    if (table.isLodTexture(id)) accepted += 'L';
    if (table.isBiasTexture(id)) accepted += 'B';
    EXPECT_EQ(accepted, c.predicates) << c.name;
    // The combined predicate has no letter of its own. It must agree with the two single ones, so
    // its expected value comes from the letters just gathered.
    bool rsdOrIrsd = accepted.find_first_of("RI") != std::string::npos;
    EXPECT_EQ(table.isRsdOrIrsdTexture(id), rsdOrIrsd) << c.name;
    // A raise is caught within its own row, so the loop carries on to the next one.
    if (c.dimension != 0)
      EXPECT_EQ(table.getTextureDimension(id), c.dimension) << c.name;
    else
      EXPECT_THROW(table.getTextureDimension(id), FatalErrorSignal) << c.name;
  }
  // Read once after the loop. The last row has dimension 0, so the latest raise is the one from
  // "TEX2D".
  EXPECT_EQ(recoveryPoint_.code, FATAL_INTERNAL_ERROR);
}

TEST_F(GpuTargetDescriptionTest, DestroyedThroughTheBase) {
  // release() hands over ownership, so TearDown does not destroy the object a second time.
  // Destroying it through the base pointer must still reach the derived class's members.
  TargetDescription* base = target_.release();
  destroyObject(base);  // the fixture fails on a leaked macro holder
}

}  // namespace
}  // namespace vorna

// The registry of operations the machine core calls in other layers: every row named
// once, owned by the item that builds it, and a placeholder until installed.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "machine/BackendCallees.h"
#include "support/MachineTestKit.h"
#include "support/OutputStream.h"

namespace vorna {
namespace {

class BackendCalleesTest : public testing::BackendTest {};

TEST_F(BackendCalleesTest, EveryRowOnceWithItsOwner) {
  std::set<std::string> names;
  const auto count = static_cast<std::uint32_t>(BackendCalleeId::COUNT);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto id = static_cast<BackendCalleeId>(i);
    EXPECT_TRUE(names.insert(getBackendCalleeName(id)).second) << getBackendCalleeName(id);
    std::string owner = getBackendCalleeOwner(id);
    EXPECT_EQ(owner[0], 'W');
    // The set-up, pipeline and layout items own no row of their own.
    EXPECT_NE(owner, "W30");
    EXPECT_NE(owner, "W25");
  }
  // The rows still holding their placeholder are listed with their owners, and no other
  // row: which rows hold one depends on the layers linked into the program.
  StringOutputStream os;
  printBackendCalleePlaceholders(os);
  std::string list(os.str());
  for (std::uint32_t i = 0; i < count; ++i) {
    auto id = static_cast<BackendCalleeId>(i);
    const std::string row = std::string(getBackendCalleeName(id)) + ' ' + getBackendCalleeOwner(id) + '\n';
    EXPECT_EQ(list.find(row) != std::string::npos, isBackendCalleePlaceholder(id) != 0) << row;
  }
}

TEST_F(BackendCalleesTest, PlaceholdersFailOnlyWhenTheProgramNeedsThem) {
  BackendCallees saved = backendCallees();
  if (isBackendCalleePlaceholder(BackendCalleeId::allocateRegisters) != 0) {
    // No function holds an instruction: the allocation stand-in has nothing to do.
    EXPECT_EQ(backendCallees().allocateRegisters(state_), 0u);
  }
  EXPECT_EQ(backendCallees().formSelects(state_), 0u);  // optimising rows never fail
  if (isBackendCalleePlaceholder(BackendCalleeId::findRegisterChainDefinition) != 0) {
    EXPECT_BACKEND_INTERNAL_ERROR(backendCallees().findRegisterChainDefinition(state_, 0, 1));
  }
  installableBackendCallees() = saved;
}

}  // namespace
}  // namespace vorna

// The layout walk as emission sees it, and the installation of the built back-end
// operations into the machine core's registry.
#include <gtest/gtest.h>

#include <string>

#include "codegen/CodeGenServices.h"
#include "encoder/EmissionLayoutWalk.h"
#include "machine/BackendCallees.h"
#include "machine/HwFunction.h"
#include "machine/InstructionPlacement.h"
#include "support/MachineBuilder.h"
#include "support/MachineTestKit.h"
#include "support/OutputStream.h"

namespace vorna {
namespace {

// Checks the order in which the layout walk calls its emission callbacks, and that installing the
// back-end operations replaces their placeholders. The walk test records each callback as a short
// text token, so a single string comparison covers both order and arguments. The installation test
// changes a registry shared by the whole process and puts it back at the end.
class EmissionLayoutWalkTest : public testing::BackendTest {};

TEST_F(EmissionLayoutWalkTest, EmissionSeesBlocksTransfersLabelsAndStages) {
  testing::MachineBuilder build(state_);
  testing::BuiltFunction f = build.buildFunction("entry: a exit; a: exit; exit:", true, "main");
  state_->mainFunction = f.function;
  std::string text;
  // The callbacks get the string through the void pointer, so the context handed to the walk must
  // be a std::string. A predicate of -1 means the transfer is unconditional.
  LayoutCallbacks callbacks{
      [](void* c, const HwBlock* block) { static_cast<std::string*>(c)->append(" b").append(std::to_string(block->id)); },
      [](void* c, std::uint32_t kind, std::uint32_t target, std::int32_t predicate, bool negated) {
        static_cast<std::string*>(c)->append(" ").append(std::to_string(kind)).append("->").append(
            std::to_string(target));
        if (predicate != -1) static_cast<std::string*>(c)->append(negated ? " !p" : " p").append(std::to_string(predicate));
      },
      [](void* c, std::uint32_t label) { static_cast<std::string*>(c)->append(" L").append(std::to_string(label)); },
      [](void* c, std::uint32_t stage) { static_cast<std::string*>(c)->append(" S").append(std::to_string(stage)); },
      [](void* c) { static_cast<std::string*>(c)->append(" |"); },
      nullptr};
  walkLayoutForEmission(state_, callbacks, &text, 2);
  // The entry block jumps over block 2 to label 2, which stands before block 0; the 2 in "106->2"
  // is that label and not the block. Block 2 falls through to block 0 and so needs no transfer.
  EXPECT_EQ(text, " S0 S1 b1 106->2 !p0 b2 L2 b0 S2 S3 S5");
  EXPECT_EQ(state_->sectionStart[1], 3);  // the label counter after the main program
}

TEST_F(EmissionLayoutWalkTest, InstalledOperationsLeaveThePlaceholderList) {
  // A copy by value, taken before the installation overwrites the registry.
  BackendCallees saved = backendCallees();
  installBackEndCallees();
  StringOutputStream os;
  printBackendCalleePlaceholders(os);
  std::string list(os.str());
  EXPECT_EQ(list.find("W27"), std::string::npos);
  EXPECT_EQ(list.find("W28"), std::string::npos);
  EXPECT_EQ(list.find("promote constant loads"), std::string::npos);
  EXPECT_EQ(list.find("W37"), std::string::npos);
  EXPECT_EQ(list.find("allocate registers"), std::string::npos);
  EXPECT_EQ(list.find("finish program phases"), std::string::npos);
  EXPECT_EQ(list.find("merge vector instructions in blocks"), std::string::npos);
  EXPECT_EQ(isBackendCalleePlaceholder(BackendCalleeId::createSecondaryUpdateProgram), 0u);
  // Later tests rely on this restoration. The checks above are EXPECTs, which do not leave the
  // test on failure, so it is reached even when one of them fails.
  installableBackendCallees() = saved;
  installDefaultCodeGenServices(nullptr);
}

}  // namespace
}  // namespace vorna

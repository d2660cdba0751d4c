// Declaration slots: the order of the global array and binding through the links.
#include "irgen/IrGenFixture.h"

namespace vorna {
namespace {

using testing::IrGenTest;

// The link is stored untyped and points at the declaration's cell in the slot array, so comparing
// two results compares positions in that array. The cast needs a value declaration, which rules
// out passing a record.
IrValue** slotOf(Declaration* declaration) {
  return static_cast<IrValue**>(cast<ValueDecl>(declaration)->getIrSlotLink());
}

TEST_F(IrGenTest, GlobalSlotsFollowDeclarationOrderWithMethodsInPlaceOfTheirStruct) {
  const char* source =
      "float a;\n"
      "struct S { float x; void f() { } void g() { } struct N { void h() { } }; };\n"
      "float b;\n"
      "float4 main() : COLOR { return 1; }\n";
  withGenerator(source, [&](IrGenerator& generator) {
    Declaration* unit = generator.getAstContext().getTranslationUnit();
    // Comes before any slotOf call, because building the array is what gives the declarations
    // their links.
    DeclarationSlotArray* array = buildGlobalSlots(unit);
    Declaration* a = find(generator, "a");
    Declaration* b = find(generator, "b");
    std::vector<IrValue**> methods;
    // Walks the members as the member rule does: nested records at their place.
    std::vector<Declaration*> stack;
    for (Declaration* d : unit->getDeclContext()->getDecls())
      if (d->isRecord()) stack.push_back(d);
    ASSERT_FALSE(stack.empty());
    // S is the one top-level struct of the source, so the last record found is S.
    Declaration* record = stack.back();
    for (Declaration* member : cast<RecordDecl>(record)->getMembers().getDecls()) {
      if (member->isFunctionLike()) methods.push_back(slotOf(member));
      if (member->isRecord())
        for (Declaration* inner : cast<RecordDecl>(member)->getMembers().getDecls())
          if (inner->isFunctionLike()) methods.push_back(slotOf(inner));
    }
    ASSERT_FALSE(methods.empty());
    IrValue** previous = slotOf(a);
    for (IrValue** slot : methods) {
      // Neighbouring cells are required: a, f, g, h, then b. A slot for the field x, or for S or N
      // themselves, would leave a gap here.
      EXPECT_EQ(slot, previous + 1);
      previous = slot;
    }
    EXPECT_EQ(slotOf(b), previous + 1);
    // Counted from the end: main takes the last slot and b the one before it.
    EXPECT_EQ(slotOf(b), array->getSlot(array->getCount() - 2));
    // Binding writes through the link; a null value is refused.
    IrModule* module = IrModule::create(nullptr, 0, nullptr);
    generator.bindDeclarationValue(generator.getDeclarationSlot(a), module);
    EXPECT_EQ(generator.getDeclarationValue(a), module);
    EXPECT_THROW(generator.bindDeclarationValue(slotOf(b), nullptr), FatalErrorSignal);
    module->release();
    DeclarationSlotArray::release(array);
  });
}

}  // namespace
}  // namespace vorna

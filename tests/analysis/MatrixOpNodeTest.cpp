// The matrix operation graphs: the value lists, the queries of the four node kinds, editing
// with its user links, and the search for the innermost operation.
#include <gtest/gtest.h>

#include "MatrixGraphFixture.h"
#include "support/InternalError.h"

namespace vorna {
namespace {

using testing::MatrixGraphTest;

// Small operation graphs are built by hand here from leaves, transpositions, products and list
// roots, and then read back through their queries, user lists and reference counts. Leaves come
// first and operations are wrapped around them, because the helpers hand each input to its slot
// together with the width that input already has. The fixture supplies the IR values the leaves
// hold. Each local node reference counts as a reference of its own, so the expected counts include
// the test's variables as well as the slots.
class MatrixOpNodeTest : public MatrixGraphTest {
protected:
  // The width comes from the caller and is not derived from the values, so a leaf of narrower rows
  // has to pass it.
  MatrixOpNodeRef leaf(std::initializer_list<IrValue*> values, std::uint32_t width = 4) {
    MatrixValueListRef list;
    MatrixValueList::create(list);
    for (IrValue* value : values) list->append(value);
    MatrixOpNodeRef node;
    MatrixOpNode::createLeaf(node, list, SourceLocation());
    node->setWidth(width);
    return node;
  }
  // A transposed matrix is as wide as its input has rows, which the input's width does not tell,
  // so the caller passes the result width; the slot records the input's own.
  static MatrixOpNodeRef transposition(const MatrixOpNodeRef& input, std::uint32_t width = 4) {
    MatrixOpNodeRef node;
    MatrixOpNode::createUnary(node, MATRIX_OPERATION_TRANSPOSE, nullptr, SourceLocation());
    node->setInput(0, input.get(), input->getWidth());
    node->setWidth(width);
    return node;
  }
  // The result is as wide as the right operand: a vector of width 4 times rows of width 3 gives
  // width 3.
  static MatrixOpNodeRef product(const MatrixOpNodeRef& left, const MatrixOpNodeRef& right) {
    MatrixOpNodeRef node;
    MatrixOpNode::createBinary(node, MATRIX_OPERATION_PRODUCT, nullptr, SourceLocation());
    node->setInput(0, left.get(), left->getWidth());
    node->setInput(1, right.get(), right->getWidth());
    node->setWidth(right->getWidth());
    return node;
  }
};

TEST_F(MatrixOpNodeTest, ValueListsRecordTheScalarKindOfTheirFirstValue) {
  MatrixValueListRef list;
  MatrixValueList::create(list);
  IrValue* half = input(f16(4));
  IrValue* a = row("a");
  list->append(half);
  // The list already has a kind, so this FP32 value leaves it at FP16.
  list->append(a);
  EXPECT_EQ(list->getScalarKind(), IrScalarKind::FP16);
  // Emptying the list must clear the recorded kind too; otherwise the FP32 value appended next
  // would join a list still marked FP16.
  list->eraseFront(2);
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(static_cast<std::uint32_t>(list->getScalarKind()), 0u);
  list->append(a);
  EXPECT_EQ(list->getScalarKind(), IrScalarKind::FP32);

  MatrixValueListRef other;
  MatrixValueList::create(other);
  other->append(a);
  EXPECT_TRUE(list->equals(*other));
  // The lists are now [a] and [a, half], which differ in length. After the next append they are
  // [a, a] and [a, half], with equal length and equal kind FP32, so only comparing the values
  // tells them apart.
  other->append(half);
  EXPECT_FALSE(list->equals(*other));
  list->append(a);
  EXPECT_FALSE(list->equals(*other));
}

TEST_F(MatrixOpNodeTest, KindsAnswerTheVectorAndConstantBufferQueries) {
  IrValue* uniform = uniformRow("u");
  // Loaded through a GETELEMPTR from a constant buffer member.
  IrConstantBuffer* buffer = module()->getFirstConstantBuffer();
  IrGlobalConstant* table = IrGlobalConstant::create(buffer, ptr(f32(4), 1), "t", SourceLocation());
  IrGetElemPtrInstruction* element =
      IrGetElemPtrInstruction::create(body_, ptr(f32(4), 1), 2, SourceLocation());
  element->setOperand(0, table);
  element->setOperand(1, i32Splat(0, 1));
  element->setOperand(2, i32Splat(0, 1));
  IrValue* throughElement = load(body_, element);
  IrValue* varying = row("v");

  MatrixOpNodeRef vector = leaf({varying});
  MatrixOpNodeRef uniformVector = leaf({uniform});
  MatrixOpNodeRef uniformMatrix = leaf({uniform, throughElement, uniform, uniform});
  MatrixOpNodeRef mixedMatrix = leaf({uniform, varying, uniform, uniform});
  MatrixOpNodeRef empty = leaf({});
  // The list root holds four uniform rows as values but a varying one-value leaf as input. Its own
  // values would answer false and true; the table expects true and false, so both queries must
  // follow the input.
  MatrixOpNodeRef listRoot;
  MatrixOpNode::createList(listRoot, MatrixValueListRef(&uniformMatrix->getValueList()), vector,
                           SourceLocation());

  // A product is a single vector when its left input is one, and comes from constant buffers only
  // when both inputs do. The empty leaf passes the constant buffer query because no value
  // contradicts it, yet it is no single vector.
  struct Case {
    const char* name;
    MatrixOpNodeRef node;
    bool singleVector;
    bool fromConstantBuffers;
  } cases[] = {
      {"one-value leaf", vector, true, false},
      {"uniform one-value leaf", uniformVector, true, true},
      {"uniform matrix", uniformMatrix, false, true},
      {"matrix with a varying row", mixedMatrix, false, false},
      {"empty leaf", empty, false, true},
      {"transposed matrix", transposition(uniformMatrix), false, true},
      {"vector times matrix", product(vector, uniformMatrix), true, false},
      {"uniform vector times matrix", product(uniformVector, uniformMatrix), true, true},
      {"matrix times matrix", product(uniformMatrix, mixedMatrix), false, false},
      {"list over a vector", listRoot, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.node->isSingleVector(), c.singleVector);
    EXPECT_EQ(c.node->isFromConstantBuffers(), c.fromConstantBuffers);
  }
}

TEST_F(MatrixOpNodeTest, EditingKeepsOneUserEntryPerReferringSlot) {
  MatrixOpNodeRef a = leaf({row("a")});
  MatrixOpNodeRef b = leaf({row("b")});
  MatrixOpNodeRef both = product(a, a);
  // One product refers to the leaf through two slots, which makes two user entries; the local
  // variable adds the third reference.
  ASSERT_EQ(a->getUsers().size(), 2u);
  EXPECT_EQ(a->getRefCount(), 3u);

  // Used twice by one product: both slots move, with the slots' widths kept.
  both->setInput(1, a.get(), 7);
  a->replaceAllUsesWith(b.get());
  EXPECT_TRUE(a->getUsers().empty());
  EXPECT_EQ(a->getRefCount(), 1u);
  ASSERT_EQ(b->getUsers().size(), 2u);
  EXPECT_EQ(both->getInputNode(0), b.get());
  EXPECT_EQ(both->getInputNode(1), b.get());
  // The new input is itself 4 wide, so a width taken from it instead of from the slot would fail
  // here.
  EXPECT_EQ(both->getInputWidth(1), 7u);

  // Neither call names a current input: the first leaf has already left both slots, and a leaf has
  // no inputs to replace.
  EXPECT_INTERNAL_ERROR(both->replaceInput(a.get(), b.get()));
  EXPECT_INTERNAL_ERROR(a->replaceInput(b.get(), a.get()));
  // A transposition whose input slot is still empty is refused as the input of a list root.
  MatrixOpNodeRef unset;
  MatrixOpNode::createUnary(unset, MATRIX_OPERATION_TRANSPOSE, nullptr, SourceLocation());
  MatrixOpNodeRef list;
  EXPECT_INTERNAL_ERROR(MatrixOpNode::createList(list, MatrixValueListRef(&b->getValueList()),
                                                 unset, SourceLocation()));

  // Releasing the product detaches it from its inputs.
  both.reset();
  EXPECT_TRUE(b->getUsers().empty());
  EXPECT_EQ(b->getRefCount(), 1u);
}

TEST_F(MatrixOpNodeTest, InnermostOperationIsTheFirstWithOnlyLeafInputsDepthFirst) {
  MatrixOpNodeRef m = leaf({row("m0"), row("m1")});
  MatrixOpNodeRef n = leaf({row("n0"), row("n1")});
  MatrixOpNodeRef inner = transposition(m);
  MatrixOpNodeRef other = transposition(n);
  // The search descends from outer into the left product and on to inner, whose one input is the
  // leaf m. The left product does not qualify because inner is an operation; other would qualify
  // but is reached later.
  MatrixOpNodeRef outer = product(product(inner, n), other);
  MatrixOpNodeRef found;
  MatrixOpNode::findInnermostOperation(found, outer.get());
  EXPECT_EQ(found, inner);
  // Having no inputs must not count as having only leaf inputs, or a search could return a leaf.
  EXPECT_FALSE(m->hasOnlyLeafInputs());
  // The reference still holds inner from the search before, so a search that finds nothing has to
  // clear it.
  MatrixOpNode::findInnermostOperation(found, m.get());
  EXPECT_FALSE(found);
  MatrixOpNodeRef empty;
  MatrixOpNode::createBinary(empty, MATRIX_OPERATION_PRODUCT, nullptr, SourceLocation());
  EXPECT_FALSE(empty->hasOnlyLeafInputs());
}

}  // namespace
}  // namespace vorna

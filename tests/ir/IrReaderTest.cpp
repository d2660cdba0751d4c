// The IR reader: hand-built streams rebuilt into a module, shared types and values, forward
// operands, annotations and bindings, and every malformed stream as an internal error.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "ir/IrAnnotation.h"
#include "ir/IrBitStream.h"
#include "ir/IrReader.h"
#include "ir/ProgramBinding.h"
#include "support/Casting.h"
#include "support/InternalError.h"
#include "support/IrBuilders.h"
#include "support/IrStreamWriter.h"
#include "support/OutputStream.h"

namespace vorna {
namespace {

using testing::IrStreamWriter;
using testing::IrTest;
using Writer = IrStreamWriter::Writer;

// Writes bit streams by hand with IrStreamWriter, reads them back with IrReader and compares the
// rebuilt objects with expected text and fields. A record begins with a one-bit flag: 0 introduces
// a full record, 1 a reference to the position of another one. The writer calls must follow the
// reader's field order and widths exactly, since the fields carry no marks of their own. A value
// is read into a parent whose kind has to suit the record, and a malformed stream must end in an
// internal error.
class IrReaderTest : public IrTest {
protected:
  // Reads one value record (with its reference flag) from the bytes.
  IrValue* read(const std::vector<std::uint8_t>& bytes, IrValue* parent,
                std::uint32_t flags = 0) {
    // The last argument is the width of the word index in references, 12 bits, and has to match
    // the writer's.
    IrBitStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 12);
    // The reader is new for each call, so references can reach just the records of these bytes.
    // Sharing between two reads must come from uniquing, not from the reader.
    IrReader reader(stream, flags);
    return reader.readValue(parent, false);
  }

  std::string bindings(const IrValue* value) {
    StringOutputStream stream;
    printBindingList(stream, value, 0);
    return std::string(stream.str());
  }
};

struct LoopPositions {
  // Positions of the records that others refer to. The first pass over the stream fills them in
  // and the second writes them into the references.
  StreamPosition x, load, phi, add, cmp;
};

// A counting loop over an inout argument. Blocks in function order: entry (0), loop (1),
// exit (2); the stream holds the exit block first, whose ST names a value of the loop
// block, and the loop's PHI names the ADD that follows it.
void writeLoop(IrStreamWriter& w, LoopPositions& at) {
  auto voidType = [&] { w.voidType(); };
  auto f32 = [&] { w.f32(); };
  w.valueHeader(IrValueKind::FUNCTION, voidType, "loop");
  // After the type and name come the linkage in 2 bits and the argument count in 8.
  w.write(1, 2);
  w.write(2, 8);
  at.x = w.valueHeader(IrValueKind::ARGUMENT, [&] { w.f32Pointer(); }, "x");
  w.write(ARGUMENT_IN | ARGUMENT_OUT, 3);
  w.noAnnotations();
  w.valueHeader(IrValueKind::ARGUMENT, [&] { w.f32Pointer(); }, "self");
  // The THIS bit is written alone and under the name self. The rebuilt argument has both
  // directions as well, so its flags read back as 7 and its line shows inout and 'this'.
  w.write(ARGUMENT_THIS, 3);
  w.noAnnotations();
  // 0 says that a body follows, and the body starts with the number of blocks.
  w.write(0, 1);
  w.write(3, 8);

  w.block("exit", {[&] {
                     w.instruction(IrValueKind::ST, IrOpcode::ST, voidType);
                     // at.add is the position of a record that comes later in the stream, so this
                     // operand has to wait until the ADD has been read.
                     w.operandRef(at.add);
                     w.operandRef(at.x);
                     w.noAnnotations();
                   },
                   [&] {
                     w.instruction(IrValueKind::RET, IrOpcode::RET, voidType);
                     w.write(0, 5);
                     w.noAnnotations();
                   }});
  w.block("entry", {[&] {
                      at.load = w.instruction(IrValueKind::LD, IrOpcode::LD, f32);
                      w.operandRef(at.x);
                      w.noAnnotations();
                    },
                    [&] {
                      w.instruction(IrValueKind::BR, IrOpcode::BR, voidType);
                      w.noAnnotations();
                    }});
  // The loop block by hand, for its annotation.
  w.valueHeader(IrValueKind::BASIC_BLOCK, voidType, "loop");
  // Two one-bit flags, then the instruction count in 16 bits. The count must match the four
  // records below: PHI, ADD, CMP and BRC.
  w.write(0, 1);
  w.write(1, 1);
  w.write(4, 16);
  at.phi = w.instruction(IrValueKind::PHI, IrOpcode::PHI, f32);
  w.write(2, 5);
  w.operandRef(at.load);
  w.operandRef(at.add);
  w.noAnnotations();
  at.add = w.instruction(IrValueKind::BINARY, IrOpcode::ADD, f32, "n");
  w.operandRef(at.phi);
  w.inlineFloat(1.0f);
  w.noAnnotations();
  at.cmp = w.instruction(IrValueKind::CMP, IrOpcode::CMP, [&] { w.typeHeader(IrTypeKind::PRED); });
  w.write(0, 1);  // not combined
  w.write(static_cast<std::uint32_t>(IrCompareCondition::LT), 3);
  // The operator is written even without a combining operand, and the rebuilt CMP keeps it while
  // still having two operands.
  w.write(static_cast<std::uint32_t>(CompareCombine::OR), 1);
  w.operandRef(at.add);
  w.inlineFloat(10.0f);
  w.noAnnotations();
  w.instruction(IrValueKind::BRC, IrOpcode::BRC, voidType);
  w.operandRef(at.cmp);
  // The BRC carries one annotation: the flag, a count of 1 in 8 bits, the kind in 5 and the policy
  // in 2.
  w.write(1, 1);
  w.write(1, 8);
  w.write(static_cast<std::uint32_t>(IrAnnotationKind::BRANCH_FLATTEN), 5);
  w.write(static_cast<std::uint32_t>(PragmaPolicy::ALWAYS), 2);
  // The BRC has ended, so this second annotation belongs to the loop block and prints in its
  // heading.
  w.write(1, 1);
  w.write(1, 8);
  w.write(static_cast<std::uint32_t>(IrAnnotationKind::LOOP_UNROLL), 5);
  w.write(static_cast<std::uint32_t>(PragmaPolicy::NEVER), 2);

  // Predecessors and successors of the blocks by function number, not by stream order. Block 1 has
  // predecessors 0 and 1 and successors 1 and 2, printed as <-- block:8, block:11 and -->
  // block:11, block:5.
  w.indexMap({{{}, {1}}, {{0, 1}, {1, 2}}, {{1}, {}}});
  w.noAnnotations();
}

// Forward references need the positions of later records: the first pass finds them.
std::vector<std::uint8_t> loopStream() {
  // Zero positions are enough for the first pass, because a reference has the same width whatever
  // it names. Both passes therefore place the records at equal positions, and the bytes of the
  // first are dropped.
  LoopPositions at{};
  IrStreamWriter first;
  writeLoop(first, at);
  IrStreamWriter second;
  writeLoop(second, at);
  return second.bytes();
}

TEST_F(IrReaderTest, AFunctionIsRebuiltWithItsBlocksInFunctionOrder) {
  auto* function = cast<IrFunction>(read(loopStream(), module()));
  EXPECT_EQ(module()->getLastFunction(), function);
  EXPECT_EQ(function->getLinkage(), 1u);
  // Ids follow the stream: the exit block, read first, is 5, the entry block 8 and the loop 11.
  // The printed block order is that of the index map. Ids 14 and 16 are the two float constants,
  // which print by value.
  EXPECT_EQ(printed(function),
            "func:loop\n"
            "  arguments:\n"
            "    %3 inout arg: *1/fp32 - 'x'\n"
            "    %4 inout arg: *1/fp32 - 'this'\n"
            "\n"
            "  body:\n"
            "    block:8 - entry\n"
            "      <-- \n"
            "      %9 1/fp32 LD %3\n"
            "      %10 void BR \n"
            "      --> block:11\n"
            "\n"
            "    block:11 - loop unroll:never\n"
            "      <-- block:8, block:11\n"
            "      %12 1/fp32 PHI %9, %13\n"
            "      %13 1/fp32 'n': ADD %12, fp32{1.0}\n"
            "      %15 pred CMP.lt %13, fp32{10.0}\n"
            "      %17 void BRC %15\n"
            "      --> block:11, block:5\n"
            "\n"
            "    block:5 - exit\n"
            "      <-- block:11\n"
            "      %6 void ST %13, %3\n"
            "      %7 void RET \n"
            "      --> \n"
            "\n"
            "\n");
  EXPECT_EQ(function->getLastArgument()->getFlags(), 7u);
  IrBasicBlock* loop = function->getEntryBlock()->getNext();
  EXPECT_EQ(loop->getReaderFlag(), 0u);
  EXPECT_TRUE(loop->isMergeable());
  auto* cmp = cast<IrCmpInstruction>(loop->getFirstInstruction()->getNext()->getNext());
  EXPECT_EQ(cmp->getOperandCount(), 2u);
  EXPECT_EQ(cmp->getCombineOperation(), CompareCombine::OR);
  auto* flatten = dyn_cast<BranchFlattenAnnotation>(
      loop->getLastInstruction()->findAnnotation(IrAnnotationKind::BRANCH_FLATTEN));
  ASSERT_NE(flatten, nullptr);
  EXPECT_EQ(flatten->getPolicy(), PragmaPolicy::ALWAYS);
}

TEST_F(IrReaderTest, OperandsStillPendingWhenTheFunctionEndsAreAnInternalError) {
  LoopPositions at{};
  IrStreamWriter first;
  writeLoop(first, at);
  at.add.bit += 1;  // the ST and the PHI now name a position no record starts at
  IrStreamWriter second;
  // The second pass sets at.add anew when it writes the ADD itself, so the CMP after it gets the
  // right position. The ST and the PHI are written earlier with the shifted one, which stays
  // pending to the end of the function.
  writeLoop(second, at);
  EXPECT_INTERNAL_ERROR(read(second.bytes(), module()));
}

TEST_F(IrReaderTest, ATypeUsedTwiceIsReadOnceAndThenReferenced) {
  IrStreamWriter w;
  // The padding of 3 * 32 + 16 = 112 bits puts the record at word 3, bit 16. Its position is {3,
  // 17} because a record is named by the bit after its reference flag.
  w.write(0, 3 * 32 + 16);
  StreamPosition at = w.pointerType([&] { w.vectorType(IrScalarKind::FP16, 3); }, 2);
  ASSERT_EQ(at, (StreamPosition{3, 17}));
  std::uint64_t before = w.bitCount();
  w.write(1, 1);    // reference flag
  w.write(1, 2);    // reference kind
  w.write(3, 12);   // word index
  w.write(17, 5);   // bit offset
  EXPECT_EQ(w.bitCount() - before, 20u);
  auto bytes = w.bytes();
  IrBitStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 12);
  // Passes over the 112 padding bits in steps of at most 32.
  stream.readBits(32);
  stream.readBits(32);
  stream.readBits(32);
  stream.readBits(16);
  IrReader reader(stream, 0);
  IrType* full = reader.readType();
  EXPECT_EQ(printed(full), "*3/fp16");
  // Types are uniqued, so comparing pointers suffices, both with the type built directly and with
  // the one that the reference finds.
  EXPECT_EQ(full, ptr(vec(IrScalarKind::FP16, 3), 2));
  EXPECT_EQ(reader.readType(), full);
}

TEST_F(IrReaderTest, ReferencesOfAnotherKindAreRefusedEvenToReadRecords) {
  // Kind 1 is the one the reader accepts. The references below name correct positions, so the kind
  // alone is wrong.
  for (std::uint32_t kind : {0u, 2u, 3u}) {
    SCOPED_TRACE(kind);
    IrStreamWriter w;
    StreamPosition type = w.f32();
    w.write(1, 1);
    w.ref(type, kind);
    StreamPosition value = w.valueHeader(IrValueKind::FLOAT_VECTOR_CONSTANT, [&] { w.f32(); }, "");
    w.write(1, 3);
    w.floatField(2.0f);
    w.noAnnotations();
    w.write(1, 1);
    w.ref(value, kind);
    auto bytes = w.bytes();
    IrBitStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 12);
    IrReader reader(stream, 0);
    reader.readType();
    EXPECT_INTERNAL_ERROR(reader.readType());
    // A second stream and reader start over from the front, because the first pair stopped at the
    // bad type reference.
    IrBitStream values(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 12);
    IrReader valueReader(values, 0);
    valueReader.readType();
    // Jumps over that type reference, 20 bits, to the start of the constant's record.
    values.readBits(1 + 2 + 12 + 5);
    valueReader.readValue(module(), false);
    EXPECT_INTERNAL_ERROR(valueReader.readValue(module(), false));
  }
}

TEST_F(IrReaderTest, TypeRecordsOfEveryKind) {
  struct Case {
    const char* text;
    std::function<void(IrStreamWriter&)> write;
  } cases[] = {
      {"void", [](IrStreamWriter& w) { w.voidType(); }},
      {"pred", [](IrStreamWriter& w) { w.typeHeader(IrTypeKind::PRED); }},
      {"4/int32", [](IrStreamWriter& w) { w.vectorType(IrScalarKind::INT32, 4); }},
      {"samplercube",
       [](IrStreamWriter& w) {
         w.typeHeader(IrTypeKind::SAMPLER);
         w.write(static_cast<std::uint32_t>(SamplerDimension::CUBE), 4);
       }},
      {"1/fp32[3]",
       [](IrStreamWriter& w) {
         // An array record holds the element type, a 32-bit length and a 2-bit layout. The layout
         // does not show in the printed text.
         w.typeHeader(IrTypeKind::ARRAY);
         w.f32();
         w.write(3, 32);
         w.write(static_cast<std::uint32_t>(ArrayLayout::ROW_MAJOR), 2);
       }},
      {"{}", [](IrStreamWriter& w) {
         w.typeHeader(IrTypeKind::STRUCT);
         w.write(0, 8);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IrStreamWriter w;
    c.write(w);
    auto bytes = w.bytes();
    IrBitStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 12);
    IrReader reader(stream, 0);
    IrType* type = reader.readType();
    // The empty struct is checked by its shape rather than by its printed text.
    if (std::string(c.text) != "{}") EXPECT_EQ(printed(type), c.text);
    else EXPECT_TRUE(type->isStruct() && type->getElementCount() == 0);
  }

  // Members keep their names; an empty name is kept as "", not dropped.
  IrStreamWriter w;
  w.typeHeader(IrTypeKind::STRUCT);
  // The member count takes 8 bits, followed by a name and a type for each member in turn.
  w.write(2, 8);
  w.writeString("pos");
  w.vectorType(IrScalarKind::FP32, 4);
  w.writeString("");
  w.vectorType(IrScalarKind::FP16, 2);
  auto bytes = w.bytes();
  IrBitStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 12);
  IrReader reader(stream, 0);
  auto* type = cast<IrStructType>(reader.readType());
  ASSERT_EQ(type->getMemberCount(), 2u);
  EXPECT_STREQ(type->getMemberName(0), "pos");
  EXPECT_STREQ(type->getMemberName(1), "");
  EXPECT_EQ(type->getMemberType(1), vec(IrScalarKind::FP16, 2));
}

TEST_F(IrReaderTest, ShufSelectorsFollowTheResultWidth) {
  IrBasicBlock* block = makeFunction("f")->getEntryBlock();
  IrStreamWriter w;
  w.instruction(IrValueKind::SHUF, IrOpcode::SHUF, [&] { w.vectorType(IrScalarKind::FP32, 3); });
  // The field stores the operand count less one, so 1 stands for two operands.
  w.write(1, 2);  // two operands
  const std::uint32_t selectors[3][2] = {{1, 2}, {0, 0}, {1, 3}};
  // The number of selector pairs is not stored: it is the width of the result, three here. Writing
  // a fourth pair would shift the fields after it. Lane 3 reads back as {0, 0}.
  for (const auto& selector : selectors) {
    w.write(selector[0], 2);
    w.write(selector[1], 2);
  }
  w.inlineFloat(1.0f);
  w.inlineFloat(2.0f);
  w.noAnnotations();
  auto* shuf = cast<IrShufInstruction>(read(w.bytes(), block));
  EXPECT_EQ(shuf->getOperandCount(), 2u);
  EXPECT_EQ(shuf->getSelector(0), (ShufSelector{1, 2}));
  EXPECT_EQ(shuf->getSelector(1), (ShufSelector{0, 0}));
  EXPECT_EQ(shuf->getSelector(2), (ShufSelector{1, 3}));
  EXPECT_EQ(shuf->getSelector(3), (ShufSelector{0, 0}));
}

TEST_F(IrReaderTest, InstructionFieldsOfTheOtherClasses) {
  IrBasicBlock* block = makeFunction("f")->getEntryBlock();
  // These return a closure instead of writing at once, as instruction() has to write the type at
  // its place in the header.
  auto f32 = [](IrStreamWriter& w) { return [&w] { w.f32(); }; };
  auto voidType = [](IrStreamWriter& w) { return [&w] { w.voidType(); }; };
  struct Case {
    const char* text;
    std::function<void(IrStreamWriter&)> write;
  } cases[] = {
      {"1/fp32 CONV_reinterp fp32{1.0}", [&](IrStreamWriter& w) {
         w.instruction(IrValueKind::CONV, IrOpcode::CONV, f32(w));
         w.write(1, 1);
         w.inlineFloat(1.0f);
       }},
      {"1/fp32 CMOV.ge (fp32{1.0}, fp32{1.0}) fp32{1.0}, fp32{1.0}", [&](IrStreamWriter& w) {
         w.instruction(IrValueKind::CMOV, IrOpcode::CMOV, f32(w));
         w.write(static_cast<std::uint32_t>(IrCompareCondition::GE), 3);
         for (int i = 0; i < 4; ++i) w.inlineFloat(1.0f);
       }},
      {"1/fp32 intr.saturate fp32{1.0}", [&](IrStreamWriter& w) {
         w.instruction(IrValueKind::INTRIN, IrOpcode::INTRIN, f32(w));
         // Operand count in 5 bits, then the number, the name and two one-bit flags.
         w.write(1, 5);
         w.write(0x1234, 32);
         w.writeString("saturate");
         w.write(1, 1);
         w.write(0, 1);
         w.inlineFloat(1.0f);
       }},
      {"pred CMP.eq fp32{1.0}, fp32{2.0} AND %N", [&](IrStreamWriter& w) {
         w.instruction(IrValueKind::CMP, IrOpcode::CMP, [&w] { w.typeHeader(IrTypeKind::PRED); });
         w.write(1, 1);  // combined
         w.write(static_cast<std::uint32_t>(IrCompareCondition::EQ), 3);
         w.write(static_cast<std::uint32_t>(CompareCombine::AND), 1);
         w.inlineFloat(1.0f);
         w.inlineFloat(2.0f);
         // The third operand refers to a record that is not finished while its operands are being
         // read, so it can be resolved no earlier than the end of the CMP.
         w.write(1, 1);
         w.ref(StreamPosition{0, 1});  // the CMP itself
       }},
      {"void CALL 'g', fp32{1.0}", [&](IrStreamWriter& w) {
         w.instruction(IrValueKind::CALL, IrOpcode::CALL, voidType(w));
         // The count covers the arguments and leaves out the callee, which comes next as a full
         // function record.
         w.write(1, 5);
         // The callee: a declaration with one argument, made in the block's module.
         w.valueHeader(IrValueKind::FUNCTION, voidType(w), "g");
         w.write(1, 2);
         w.write(1, 8);
         w.valueHeader(IrValueKind::ARGUMENT, [&w] { w.f32Pointer(); }, "a");
         w.write(ARGUMENT_IN, 3);
         w.noAnnotations();
         w.write(1, 1);
         w.noAnnotations();
         w.inlineFloat(1.0f);
       }},
      {"4/fp32 TEXLDB.pcf fp32{1.0}, fp32{2.0}", [&](IrStreamWriter& w) {
         w.instruction(IrValueKind::TEXLD, IrOpcode::TEXLDB,
                       [&w] { w.vectorType(IrScalarKind::FP32, 4); });
         w.write(2, 5);
         w.write(1, 1);
         w.write(0, 1);
         w.inlineFloat(1.0f);
         w.inlineFloat(2.0f);
       }},
      {"*1/fp32 GETELEMPTR fp32{1.0}, fp32{0.0}", [&](IrStreamWriter& w) {
         w.instruction(IrValueKind::GETELEMPTR, IrOpcode::GETELEMPTR, [&w] { w.f32Pointer(); });
         // The stored count covers the base pointer too, while the number given to the factory
         // counts indices alone.
         w.write(2, 5);
         w.inlineFloat(1.0f);
         w.inlineFloat(0.0f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IrStreamWriter w;
    c.write(w);
    // Written once here for the whole table, so a case must stop before the annotation flag of its
    // instruction.
    w.noAnnotations();
    IrValue* value = read(w.bytes(), block);
    std::string text = printed(value);
    // The CMP names itself; ids of the printed line vary.
    std::string shape;
    // Starts after the id and replaces the digits behind a % by N: "%7 pred CMP.eq ... AND %7"
    // becomes "pred CMP.eq ... AND %N".
    for (std::size_t i = text.find(' ') + 1; i < text.size(); ++i) {
      if (text[i] == '%') {
        shape += "%N";
        while (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) ++i;
      } else {
        shape += text[i];
      }
    }
    EXPECT_EQ(shape, c.text);
  }
}

// The annotation flag, a count of 1 and the annotation kind.
void oneAnnotation(IrStreamWriter& w, IrAnnotationKind kind) {
  w.write(1, 1);
  w.write(1, 8);
  w.write(static_cast<std::uint32_t>(kind), 5);
}

// A binding record's common fields; the first location is written only with locations on.
void bindingHeader(IrStreamWriter& w, std::uint32_t kind, const char* name, bool locations) {
  // The kind has 3 bits. With locations off the reader expects no location fields, so they must be
  // left out rather than written empty.
  w.write(kind, 3);
  w.write(1, 1);
  if (locations) w.location(0, 2, 40);
  w.writeString(name);
  // The first argument picks the form: 0 reads back as a file location, above with 2 and 40, and 1
  // as an expansion location whose second part is signed, here 3 and -2.
  if (locations) w.location(1, 3, static_cast<std::uint32_t>(-2));
  w.write(1, 1);  // skipped by the reader
}

TEST_F(IrReaderTest, TheDefaultBufferReceivesItsMembersWithLocationsAndLiterals) {
  IrConstantBuffer* defaults = module()->getFirstConstantBuffer();
  IrStreamWriter w(12, true);
  w.valueHeader(IrValueKind::CONSTANT_BUFFER, [&] { w.voidType(); }, "");
  // Index -1 selects the module's own default buffer, so the read returns that one and no second
  // buffer is made.
  w.write(static_cast<std::uint32_t>(-1), 32);
  // The storage class and the read-write bit are read but not applied: the default buffer still
  // answers 0 for both.
  w.write(3, 2);
  w.write(1, 1);
  w.write(1, 1);
  w.write(1, 1);
  // One member, which follows as a nested record and ends up in the buffer.
  w.write(1, 8);
  w.valueHeader(IrValueKind::GLOBAL_CONSTANT, [&] {
    w.pointerType([&] { w.vectorType(IrScalarKind::FP32, 4); }, 1);
  }, "scale");
  w.write(1, 1);
  // Two annotations on the member: the literal values, then NO_STRIP with a location of its own.
  w.write(2, 8);
  w.write(static_cast<std::uint32_t>(IrAnnotationKind::LITERAL_BUFFER), 5);
  // Two literal records follow, with a kind in 2 bits, a value count in 3 and then the values.
  w.write(2, 8);
  w.write(1, 2);  // integers
  w.write(2, 3);
  // Width, signedness and bits: 32 set bits with the sign flag read back as -1.
  w.integerField(32, true, 0xFFFFFFFF);
  w.integerField(8, false, 7);
  w.write(0, 2);  // floats: a half and a double
  w.write(2, 3);
  w.write(2, 2);
  // As a half, 0x3800 has exponent 14 - 15 = -1 and no fraction bits, which is 0.5.
  w.write(0x3800, 16);
  w.write(0, 2);
  // The double goes low word first. Its high word 0x40090000 has exponent 1024 - 1023 = 1 and
  // fraction 9/16, so the value is 1.5625 * 2 = 3.125.
  w.write(0, 32);
  w.write(0x40090000, 32);
  w.write(static_cast<std::uint32_t>(IrAnnotationKind::NO_STRIP), 5);
  w.location(0, 1, 5);
  w.noAnnotations();

  // The flag must agree with the writer's second argument; otherwise the location fields would be
  // taken for the fields that follow them.
  IrValue* value = read(w.bytes(), module(), IrReader::FLAG_LOCATIONS);
  EXPECT_EQ(value, defaults);
  EXPECT_EQ(module()->getConstantBufferCount(), 1u);
  EXPECT_EQ(defaults->getStorageClass(), 0u);
  EXPECT_EQ(defaults->getReadWrite(), 0u);
  ASSERT_EQ(defaults->getMemberCount(), 1u);
  IrGlobalConstant* scale = defaults->getFirstMember();
  EXPECT_STREQ(scale->getName(), "scale");
  EXPECT_EQ(scale->getLocation(), SourceLocation());  // file id 0: no location

  auto* literals = cast<LiteralBufferAnnotation>(
      scale->findAnnotation(IrAnnotationKind::LITERAL_BUFFER));
  ASSERT_EQ(literals->getRecordCount(), 2u);
  auto* integers = cast<IntLiteralRecord>(literals->getRecordAt(0));
  ASSERT_EQ(integers->getCount(), 2u);
  EXPECT_EQ(integers->getValue(0).getSignExtended(), -1);
  EXPECT_EQ(integers->getValue(1).width, 8u);
  EXPECT_EQ(integers->getValue(1).value, 7u);
  auto* floats = cast<FloatLiteralRecord>(literals->getRecordAt(1));
  EXPECT_EQ(floats->getValue(0).kind, FloatKind::HALF);
  EXPECT_EQ(floats->getValue(0).toDouble(), 0.5);
  EXPECT_EQ(floats->getValue(1).kind, FloatKind::DOUBLE);
  EXPECT_EQ(floats->getValue(1).toDouble(), 3.125);
  auto* noStrip = cast<NoStripAnnotation>(scale->findAnnotation(IrAnnotationKind::NO_STRIP));
  EXPECT_EQ(noStrip->getLocation(), SourceLocation::makeFileLocation(1, 5));

  // Any other index makes a buffer of its own.
  IrStreamWriter other;
  other.valueHeader(IrValueKind::CONSTANT_BUFFER, [&] { other.voidType(); }, "");
  other.write(3, 32);
  other.write(2, 2);
  other.write(1, 1);
  other.write(0, 1);
  other.write(1, 1);
  other.write(0, 8);
  other.noAnnotations();
  auto* buffer = cast<IrConstantBuffer>(read(other.bytes(), module()));
  EXPECT_EQ(module()->getConstantBufferCount(), 2u);
  EXPECT_EQ(buffer->getIndex(), 3);
  EXPECT_EQ(buffer->getStorageClass(), 2u);
  EXPECT_EQ(buffer->getReadWrite(), 1u);
  EXPECT_EQ(buffer->getStrip(), 0u);
  EXPECT_EQ(buffer->getSymbols(), 1u);
}

TEST_F(IrReaderTest, BindingsOfEveryCategory) {
  // Both forms of the stream go into one module, which is why the expected text takes the argument
  // ids from the function instead of fixing them.
  for (bool locations : {false, true}) {
    SCOPED_TRACE(locations ? "with locations" : "without locations");
    IrStreamWriter w(12, locations);
    w.valueHeader(IrValueKind::FUNCTION, [&] { w.voidType(); }, "main");
    w.write(0, 2);
    w.write(3, 8);
    w.valueHeader(IrValueKind::ARGUMENT, [&] { w.f32Pointer(); }, "pos");
    w.write(ARGUMENT_IN, 3);
    oneAnnotation(w, IrAnnotationKind::BINDING_LIST);
    w.write(static_cast<std::uint32_t>(BindingCategory::ATTRIBUTE), 3);
    w.write(1, 8);
    bindingHeader(w, 0, "pos", locations);
    // The widths depend on the category: semantic and index take 5 and 8 bits for an attribute, 4
    // and 8 plus three flags for a varying, 2 and 8 plus one flag for a fragment output.
    w.write(static_cast<std::uint32_t>(AttributeSemantic::POSITION), 5);
    w.write(0, 8);
    w.valueHeader(IrValueKind::ARGUMENT, [&] { w.f32Pointer(); }, "uv");
    w.write(ARGUMENT_IN, 3);
    oneAnnotation(w, IrAnnotationKind::BINDING_LIST);
    w.write(static_cast<std::uint32_t>(BindingCategory::VARYING), 3);
    w.write(1, 8);
    bindingHeader(w, 1, "uv", locations);
    w.write(static_cast<std::uint32_t>(VaryingSemantic::TEXCOORD), 4);
    w.write(3, 8);
    // Three one-bit flags, of which the last reads back through getThirdFlag.
    w.write(1, 1);
    w.write(0, 1);
    w.write(1, 1);
    w.valueHeader(IrValueKind::ARGUMENT, [&] { w.f32Pointer(); }, "color");
    w.write(ARGUMENT_OUT, 3);
    oneAnnotation(w, IrAnnotationKind::BINDING_LIST);
    w.write(static_cast<std::uint32_t>(BindingCategory::FRAGMENT_OUTPUT), 3);
    w.write(1, 8);
    bindingHeader(w, 2, "color", locations);
    w.write(static_cast<std::uint32_t>(FragmentOutputSemantic::COLOR), 2);
    w.write(0, 8);
    w.write(1, 1);
    w.write(1, 1);  // a declaration
    w.noAnnotations();

    auto* main = cast<IrFunction>(
        read(w.bytes(), module(), locations ? IrReader::FLAG_LOCATIONS : 0));
    EXPECT_EQ(printed(main),
              "func:main\n"
              "  arguments:\n"
              "    %" + std::to_string(main->getArgument(0)->getId()) +
                  " in    arg: *1/fp32 - 'pos'\n"
                  "      'pos' - position0\n"
                  "    %" + std::to_string(main->getArgument(1)->getId()) +
                  " in    arg: *1/fp32 - 'uv'\n"
                  "      'uv' - texcoord3_lowprec\n"
                  "    %" + std::to_string(main->getArgument(2)->getId()) +
                  " out   arg: *1/fp32 - 'color'\n"
                  "      'color' - color0\n"
                  "\n");
    auto* varying = cast<VaryingBinding>(
        cast<BindingListAnnotation>(
            main->getArgument(1)->findAnnotation(IrAnnotationKind::BINDING_LIST))
            ->getFirstRecord());
    EXPECT_EQ(varying->getThirdFlag(), 1u);
    EXPECT_EQ(varying->getFlag(), 1u);
    EXPECT_FALSE(varying->isDead());
    // In the run without locations, both locations read back as the default SourceLocation.
    EXPECT_EQ(varying->getFirstLocation(),
              locations ? SourceLocation::makeFileLocation(2, 40) : SourceLocation());
    EXPECT_EQ(varying->getBindingLocation(),
              locations ? SourceLocation::makeExpansionLocation(3, -2) : SourceLocation());
  }
}

TEST_F(IrReaderTest, SamplersTempsAndConstantsTakeTheirNames) {
  IrStreamWriter sampler;
  sampler.valueHeader(IrValueKind::SAMPLER, [&] {
    sampler.pointerType([&] {
      sampler.typeHeader(IrTypeKind::SAMPLER);
      sampler.write(static_cast<std::uint32_t>(SamplerDimension::DIM_2D), 4);
    }, 1);
  }, "tex");
  oneAnnotation(sampler, IrAnnotationKind::BINDING_LIST);
  sampler.write(static_cast<std::uint32_t>(BindingCategory::SAMPLER), 3);
  sampler.write(1, 8);
  bindingHeader(sampler, 3, "tex", false);
  // The special value is stored in the 32-bit unit field itself and prints as a word instead of a
  // number.
  sampler.write(SamplerBinding::IMPLICIT_UNIT, 32);
  IrValue* texture = read(sampler.bytes(), module());
  EXPECT_EQ(bindings(texture), "'tex' - texUnit:implicit\n");

  // A name read as "" is a name: the temp does not print as unnamed.
  IrStreamWriter temp;
  temp.valueHeader(IrValueKind::TEMP, [&] {
    temp.pointerType([&] { temp.vectorType(IrScalarKind::FP32, 4); }, 2);
  }, "");
  temp.noAnnotations();
  IrValue* scratch = read(temp.bytes(), module());
  std::string expected = "%";
  expected += std::to_string(scratch->getId());
  expected += " temp: *4/fp32 - ''\n";
  EXPECT_EQ(printed(scratch), expected);

  // A uniqued constant takes the first name it is read with and keeps it.
  auto constant = [](const char* name) {
    // The bytes are written and read anew for each name, so the shared result below comes from the
    // uniquing of constants.
    IrStreamWriter w;
    w.valueHeader(IrValueKind::INT_VECTOR_CONSTANT, [&] { w.vectorType(IrScalarKind::INT32, 2); },
                  name);
    w.write(2, 3);
    w.integerField(32, true, 5);
    w.integerField(32, true, 6);
    w.noAnnotations();
    return w.bytes();
  };
  IrValue* unnamed = read(constant(""), module());
  // For a constant an empty name counts as none, so "five" can still be taken later, while "cinq"
  // comes too late.
  EXPECT_FALSE(unnamed->hasName());
  IrValue* first = read(constant("five"), module());
  IrValue* second = read(constant("cinq"), module());
  EXPECT_EQ(first, unnamed);
  EXPECT_EQ(second, unnamed);
  EXPECT_STREQ(unnamed->getName(), "five");
}

TEST_F(IrReaderTest, MalformedStreamsAreInternalErrors) {
  IrFunction* function = makeFunction("f");
  IrBasicBlock* block = function->getEntryBlock();
  // Selects the parent passed to the reader, since several records are malformed just because of
  // where they stand. NONE passes null.
  enum Parent { MODULE, FUNCTION, BLOCK, NONE };
  using W = IrStreamWriter;
  auto f32 = [](W& w) { return [&w] { w.f32(); }; };
  auto voidType = [](W& w) { return [&w] { w.voidType(); }; };
  // An instruction of the kind with a float result.
  auto instruction = [&](W& w, IrValueKind kind, IrOpcode opcode) {
    w.instruction(kind, opcode, f32(w));
  };
  // A definition with one block (named by the caller's writer) and the given map.
  auto functionWith = [&](W& w, std::uint32_t blockCount, const std::function<void()>& rest) {
    // Linkage 1, no arguments and a body, up to the block count; rest then writes the blocks and
    // the index map.
    w.valueHeader(IrValueKind::FUNCTION, voidType(w), "g");
    w.write(1, 2);
    w.write(0, 8);
    w.write(0, 1);
    w.write(blockCount, 8);
    rest();
  };
  struct Case {
    const char* what;
    Parent parent;
    std::function<void(W&)> write;
  } cases[] = {
      {"reference kind 2", MODULE, [](W& w) { w.write(1, 1), w.ref({0, 0}, 2); }},
      {"value reference to no value", MODULE, [](W& w) { w.valueRef({0, 1}); }},
      {"type reference to no type", MODULE,
       [](W& w) {
         // {0, 1} is the position of the temp's own record, which is a value and not a type.
         w.valueHeader(IrValueKind::TEMP, [&w] { w.typeRef({0, 1}); }, "t");
         w.noAnnotations();
       }},
      {"type kind 7", MODULE,
       [](W& w) {
         w.valueHeader(IrValueKind::TEMP, [&w] { w.typeHeader(IrTypeKind(7)); }, "");
         w.noAnnotations();
       }},
      {"scalar kind 13", MODULE,
       [](W& w) {
         w.valueHeader(IrValueKind::TEMP, [&w] {
           w.pointerType([&w] { w.vectorType(IrScalarKind(13), 1); }, 2);
         }, "");
         w.noAnnotations();
       }},
      {"sampler dimension 10", MODULE,
       [](W& w) {
         w.valueHeader(IrValueKind::TEMP, [&w] {
           w.pointerType([&w] {
             w.typeHeader(IrTypeKind::SAMPLER);
             w.write(10, 4);
           }, 2);
         }, "");
         w.noAnnotations();
       }},
      {"records nested too deep", MODULE,
       [](W& w) {
         // The recursion wraps a float type in 200 pointer types. The reader must stop at a depth
         // limit instead of recursing as deep as the stream says.
         std::function<void(int)> nest = [&](int depth) {
           if (depth == 0) return void(w.f32());
           w.pointerType([&] { nest(depth - 1); });
         };
         w.valueHeader(IrValueKind::TEMP, [&] { w.pointerType([&] { nest(200); }, 2); }, "");
         w.noAnnotations();
       }},
      {"value kind 0", MODULE, [](W& w) { w.valueHeader(IrValueKind::MODULE, [&w] { w.voidType(); }, ""); }},
      {"value kind 34", MODULE,
       [](W& w) { w.valueHeader(IrValueKind(34), [&w] { w.voidType(); }, ""); }},
      {"INSTRM", BLOCK, [&](W& w) { instruction(w, IrValueKind::INSTRM, IrOpcode::INSTRM); }},
      {"UNARY with a binary opcode", BLOCK,
       [&](W& w) { instruction(w, IrValueKind::UNARY, IrOpcode::ADD); }},
      {"UNARY with opcode 60", BLOCK, [&](W& w) { instruction(w, IrValueKind::UNARY, IrOpcode(60)); }},
      {"INSELEM with 1 operand", BLOCK,
       [&](W& w) {
         // The stored operand count is the whole count, and 1 is too few for the array and the
         // inserted value.
         instruction(w, IrValueKind::INSELEM, IrOpcode::INSELEM);
         w.write(1, 5);
         w.inlineFloat(1.0f);
         w.noAnnotations();
       }},
      {"GETELEM without operands", BLOCK,
       [&](W& w) {
         instruction(w, IrValueKind::GETELEM, IrOpcode::GETELEM);
         w.write(0, 5);
         w.noAnnotations();
       }},
      {"GETELEMPTR without operands", BLOCK,
       [&](W& w) {
         w.instruction(IrValueKind::GETELEMPTR, IrOpcode::GETELEMPTR, [&w] { w.f32Pointer(); });
         w.write(0, 5);
         w.noAnnotations();
       }},
      {"RET with an operand in a void function", BLOCK,
       [&](W& w) {
         // f is a void function, so an operand count of 1 contradicts it.
         w.instruction(IrValueKind::RET, IrOpcode::RET, voidType(w));
         w.write(1, 5);
         w.inlineFloat(1.0f);
         w.noAnnotations();
       }},
      {"TEXLD with 3 operands", BLOCK,
       [&](W& w) {
         instruction(w, IrValueKind::TEXLD, IrOpcode::TEXLD);
         w.write(3, 5);
         // One 2-bit zero stands for the two one-bit flags.
         w.write(0, 2);
         for (int i = 0; i < 3; ++i) w.inlineFloat(1.0f);
         w.noAnnotations();
       }},
      {"TEXLDG with 2 operands", BLOCK,
       [&](W& w) {
         instruction(w, IrValueKind::TEXLD, IrOpcode::TEXLDG);
         w.write(2, 5);
         w.write(0, 2);
         for (int i = 0; i < 2; ++i) w.inlineFloat(1.0f);
         w.noAnnotations();
       }},
      {"CALL with more operands than the callee has arguments", BLOCK,
       [&](W& w) {
         w.instruction(IrValueKind::CALL, IrOpcode::CALL, voidType(w));
         // The count of 2 meets a callee declared with no arguments.
         w.write(2, 5);
         w.valueHeader(IrValueKind::FUNCTION, voidType(w), "g");
         w.write(1, 2);
         w.write(0, 8);
         w.write(1, 1);
         w.noAnnotations();
         w.inlineFloat(1.0f);
         w.inlineFloat(1.0f);
         w.noAnnotations();
       }},
      {"CALL of a constant", BLOCK,
       [&](W& w) {
         w.instruction(IrValueKind::CALL, IrOpcode::CALL, voidType(w));
         w.write(0, 5);
         // The callee's place holds a well-formed record of a constant, so it is the kind of the
         // value that is refused.
         w.valueHeader(IrValueKind::FLOAT_VECTOR_CONSTANT, f32(w), "");
         w.write(1, 3);
         w.floatField(1.0f);
         w.noAnnotations();
         w.noAnnotations();
       }},
      {"SHUF of five components", BLOCK,
       [&](W& w) {
         w.instruction(IrValueKind::SHUF, IrOpcode::SHUF,
                       [&w] { w.vectorType(IrScalarKind::FP32, 5); });
         w.write(0, 2);
         // Five selector pairs of 4 bits, so that the record is well formed apart from its width.
         w.write(0, 4 * 5);
         w.inlineFloat(1.0f);
         w.noAnnotations();
       }},
      {"SHUF of a pred", BLOCK,
       [&](W& w) {
         w.instruction(IrValueKind::SHUF, IrOpcode::SHUF, [&w] { w.typeHeader(IrTypeKind::PRED); });
         // A pred has no lanes, so no selectors are written after the operand count.
         w.write(0, 2);
         w.inlineFloat(1.0f);
         w.noAnnotations();
       }},
      {"CMP condition 6", BLOCK,
       [&](W& w) {
         w.instruction(IrValueKind::CMP, IrOpcode::CMP, [&w] { w.typeHeader(IrTypeKind::PRED); });
         w.write(0, 1);
         // The field has 3 bits and can hold 6 and 7, which name no condition.
         w.write(6, 3);
         w.write(0, 1);
         w.inlineFloat(1.0f);
         w.inlineFloat(1.0f);
         w.noAnnotations();
       }},
      {"CMOV condition 7", BLOCK,
       [&](W& w) {
         instruction(w, IrValueKind::CMOV, IrOpcode::CMOV);
         w.write(7, 3);
         for (int i = 0; i < 4; ++i) w.inlineFloat(1.0f);
         w.noAnnotations();
       }},
      {"operand reference of kind 0", BLOCK,
       [&](W& w) {
         instruction(w, IrValueKind::UNARY, IrOpcode::NEG);
         w.write(1, 1);
         w.ref({0, 1}, 0);  // names the instruction itself, which is filed at its end
         w.noAnnotations();
       }},
      {"integer of 33 bits", MODULE,
       [&](W& w) {
         w.valueHeader(IrValueKind::INT_VECTOR_CONSTANT, f32(w), "");
         w.write(1, 3);
         w.integerField(32, false, 0);
         w.noAnnotations();
         // Patched to width 33 below: the writer itself packs at most 32 bits a field.
       }},
      {"constant of five values", MODULE,
       [&](W& w) {
         w.valueHeader(IrValueKind::FLOAT_VECTOR_CONSTANT, f32(w), "");
         // The 3-bit count could go up to 7, but five values are already refused.
         w.write(5, 3);
         for (int i = 0; i < 5; ++i) w.floatField(1.0f);
         w.noAnnotations();
       }},
      {"function inside a block", BLOCK,
       [&](W& w) {
         w.valueHeader(IrValueKind::FUNCTION, voidType(w), "g");
         w.write(1, 2);
       }},
      {"function without a parent", NONE,
       [&](W& w) {
         w.valueHeader(IrValueKind::FUNCTION, voidType(w), "g");
         w.write(1, 2);
       }},
      {"block in a module", MODULE,
       [&](W& w) { w.valueHeader(IrValueKind::BASIC_BLOCK, voidType(w), "b"); }},
      {"argument in a block", BLOCK,
       [&](W& w) { w.valueHeader(IrValueKind::ARGUMENT, [&w] { w.f32Pointer(); }, "a"); }},
      {"temp in a block", BLOCK,
       [&](W& w) {
         w.valueHeader(IrValueKind::TEMP, [&w] {
           w.pointerType([&w] { w.f32(); }, 2);
         }, "t");
       }},
      {"global constant in a module", MODULE,
       [&](W& w) {
         w.valueHeader(IrValueKind::GLOBAL_CONSTANT, [&w] {
           w.pointerType([&w] { w.f32(); }, 1);
         }, "g");
       }},
      {"instruction in a function", FUNCTION,
       [&](W& w) { instruction(w, IrValueKind::BR, IrOpcode::BR); }},
      {"block number not below the block count", MODULE,
       [&](W& w) {
         functionWith(w, 1, [&] {
           w.block("exit", {});
           // With one block the sole valid number is 0, so a predecessor 1 is out of range.
           w.indexMap({{{1}, {}}});
         });
       }},
      {"a third successor", MODULE,
       [&](W& w) {
         functionWith(w, 1, [&] {
           w.block("exit", {});
           // Number 0 is valid here; just the count of three successors is wrong.
           w.indexMap({{{}, {0, 0, 0}}});
         });
       }},
      {"annotation kind 5", MODULE,
       [&](W& w) {
         w.valueHeader(IrValueKind::FLOAT_VECTOR_CONSTANT, f32(w), "");
         w.write(1, 3);
         w.floatField(1.0f);
         oneAnnotation(w, IrAnnotationKind(5));
       }},
      {"binding category 4", FUNCTION,
       [&](W& w) {
         w.valueHeader(IrValueKind::ARGUMENT, [&w] { w.f32Pointer(); }, "a");
         w.write(ARGUMENT_IN, 3);
         oneAnnotation(w, IrAnnotationKind::BINDING_LIST);
         w.write(4, 3);
         w.write(0, 8);
       }},
      {"binding kind 4", FUNCTION,
       [&](W& w) {
         w.valueHeader(IrValueKind::ARGUMENT, [&w] { w.f32Pointer(); }, "a");
         w.write(ARGUMENT_IN, 3);
         oneAnnotation(w, IrAnnotationKind::BINDING_LIST);
         w.write(0, 3);
         w.write(1, 8);
         // Kind 4 fits the 3-bit field but names no binding record.
         bindingHeader(w, 4, "a", false);
       }},
      {"binding kind apart from its list", FUNCTION,
       [&](W& w) {
         w.valueHeader(IrValueKind::ARGUMENT, [&w] { w.f32Pointer(); }, "a");
         w.write(ARGUMENT_IN, 3);
         oneAnnotation(w, IrAnnotationKind::BINDING_LIST);
         // The binding kind must equal the category of its list; the record below has kind 0, an
         // attribute, in a list of varyings.
         w.write(static_cast<std::uint32_t>(BindingCategory::VARYING), 3);
         w.write(1, 8);
         bindingHeader(w, 0, "a", false);
         w.write(0, 5);
         w.write(0, 8);
       }},
      {"attribute semantic 18", FUNCTION,
       [&](W& w) {
         w.valueHeader(IrValueKind::ARGUMENT, [&w] { w.f32Pointer(); }, "a");
         w.write(ARGUMENT_IN, 3);
         oneAnnotation(w, IrAnnotationKind::BINDING_LIST);
         w.write(0, 3);
         w.write(1, 8);
         bindingHeader(w, 0, "a", false);
         w.write(18, 5);
         w.write(0, 8);
       }},
      {"varying semantic 12", FUNCTION,
       [&](W& w) {
         w.valueHeader(IrValueKind::ARGUMENT, [&w] { w.f32Pointer(); }, "a");
         w.write(ARGUMENT_IN, 3);
         oneAnnotation(w, IrAnnotationKind::BINDING_LIST);
         w.write(1, 3);
         w.write(1, 8);
         bindingHeader(w, 1, "a", false);
         w.write(12, 4);
         // The 8-bit index and the three flags in one write.
         w.write(0, 8 + 3);
       }},
      {"fragment output semantic 3", FUNCTION,
       [&](W& w) {
         w.valueHeader(IrValueKind::ARGUMENT, [&w] { w.f32Pointer(); }, "a");
         w.write(ARGUMENT_OUT, 3);
         oneAnnotation(w, IrAnnotationKind::BINDING_LIST);
         w.write(2, 3);
         w.write(1, 8);
         bindingHeader(w, 2, "a", false);
         w.write(3, 2);
         w.write(0, 8 + 1);
       }},
      {"literal kind 2", MODULE,
       [&](W& w) {
         w.valueHeader(IrValueKind::FLOAT_VECTOR_CONSTANT, f32(w), "");
         // A value count of 0 is followed directly by the annotation flag.
         w.write(0, 3);
         oneAnnotation(w, IrAnnotationKind::LITERAL_BUFFER);
         w.write(1, 8);
         w.write(2, 2);
       }},
      {"literal record of five values", MODULE,
       [&](W& w) {
         w.valueHeader(IrValueKind::FLOAT_VECTOR_CONSTANT, f32(w), "");
         w.write(0, 3);
         oneAnnotation(w, IrAnnotationKind::LITERAL_BUFFER);
         w.write(1, 8);
         w.write(0, 2);
         w.write(5, 3);
         for (int i = 0; i < 5; ++i) w.floatField(1.0f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    W w;
    c.write(w);
    auto bytes = w.bytes();
    if (std::string(c.what) == "integer of 33 bits") {
      // Header bits: flag 1, kind 6, type 1 + 3 + 4 + 3, name 1, count 3; then the width.
      constexpr std::uint32_t widthBit = 1 + 6 + 11 + 1 + 3;
      // The width field starts at bit 22, which is bit 6 of byte 2 because bits fill a byte from
      // the lowest up. The written width 32 has its lowest bit clear, so setting it gives 33.
      bytes[widthBit / 8] |= static_cast<std::uint8_t>(1u << (widthBit % 8));  // 32 + 1
    }
    // The same module, function and block serve the whole table, so a failed read must leave them
    // usable for the next case.
    IrValue* parent = c.parent == MODULE     ? static_cast<IrValue*>(module())
                      : c.parent == FUNCTION ? static_cast<IrValue*>(function)
                      : c.parent == BLOCK    ? static_cast<IrValue*>(block)
                                             : nullptr;
    EXPECT_INTERNAL_ERROR(read(bytes, parent));
  }
  // The same cut short: a truncated stream ends in an internal error too.
  auto whole = loopStream();
  // Dropping the last four bytes leaves the records before them intact, so the reader runs out of
  // bits near the end of the function.
  whole.resize(whole.size() - 4);
  EXPECT_INTERNAL_ERROR(read(whole, module()));
}

}  // namespace
}  // namespace vorna

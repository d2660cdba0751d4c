// The limits a library body must keep, checked on hand-built functions, and the layout of
// an image read back through the module's own view of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LibraryImageBuilder.h"
#include "ir/SerializedLibrary.h"
#include "support/IrBuilders.h"

namespace vorna::testing {
namespace {

using library::checkLibraryBody;
using library::checkStreamSize;

// Builds small functions by hand and checks which of them may go into a library, then lays out an
// image and reads it back. Most tests start from makeValidBody(), which keeps the limits, and then
// add the one thing under test. checkLibraryBody() returns a list of messages that joined()
// flattens for comparison, while checkStreamSize() and writeLibraryStream() deal with the length
// of the encoded body. The image test at the end needs no IR, only names and stream words.
class LibraryBodyCheckTest : public IrTest {
protected:
  // A body that keeps every limit: a local float4, a store and the return.
  IrFunction* makeValidBody(const char* name) {
    IrFunction* function = makeFunction(name);
    function->addArgument(ptr(f32(4)), "x", ARGUMENT_IN, SourceLocation());
    IrBasicBlock* entry = function->getEntryBlock();
    // The local comes first and the return last; tests rely on this when they take the first
    // instruction as an address or insert before the last.
    IrInstaInstruction::create(entry, ptr(f32(4)), SourceLocation());
    IrRetInstruction::create(entry, SourceLocation());
    return function;
  }

  // Ends each message with a newline, so an empty list gives "" and a comparison with one line
  // also proves that there was no second message.
  static std::string joined(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& message : messages) text.append(message).append("\n");
    return text;
  }
};

TEST_F(LibraryBodyCheckTest, AcceptsVectorPredPointerAndArrayTypes) {
  IrFunction* function = makeValidBody("_F_f4_saturate_f4");
  // The array type is reached through the pointer type of a second local, placed in front of the
  // first.
  IrInstaInstruction::createBefore(function->getEntryBlock()->getFirstInstruction(),
                             ptr(IrArrayType::get(4, f32(4), ArrayLayout::ROW_MAJOR)),
                             SourceLocation());
  EXPECT_EQ(joined(checkLibraryBody(*function)), "");
}

TEST_F(LibraryBodyCheckTest, EachBrokenLimitNamesTheFunction) {
  struct Case {
    const char* what;
    // The lambdas capture nothing and so convert to plain function pointers; the function to break
    // is passed in.
    void (*breakIt)(IrTest& test, IrFunction* function);
    const char* message;
  };
  static const Case CASES[] = {
      {"call of a prototype",
       [](IrTest&, IrFunction* function) {
         // A function made by IrFunction::create() alone has no blocks, which makes it a
         // prototype. It stays in the module after this row, but the check is given one function
         // at a time.
         IrFunction* callee = IrFunction::create(function->getModule(), "_F_f_sqrt_f", 1,
                                                 nullptr, SourceLocation());
         IrCallInstruction::createBefore(function->getEntryBlock()->getFirstInstruction(),
                                         callee, SourceLocation());
       },
       "'_F_f_body_f' calls '_F_f_sqrt_f', which could not be inlined (it has no body)"},
      {"intrinsic",
       [](IrTest&, IrFunction* function) {
         IrIntrinInstruction::createBefore(function->getEntryBlock()->getFirstInstruction(), 7,
                                           "lit", 0, 0, 0,
                                           IrVectorType::get(IrScalarKind::FP32, 4),
                                           SourceLocation());
       },
       "'_F_f_body_f' uses the intrinsic 'lit'"},
      {"struct type",
       [](IrTest&, IrFunction* function) {
         // The struct is only the pointee of the local's type, so the check has to look through
         // the pointer to find it.
         IrType* members[] = {IrVectorType::get(IrScalarKind::FP32, 1)};
         const char* names[] = {nullptr};
         IrInstaInstruction::createBefore(
             function->getEntryBlock()->getFirstInstruction(),
             IrPointerType::get(IrStructType::get(1, members, names), 0, 0), SourceLocation());
       },
       "'_F_f_body_f' uses a struct type (an instruction)"},
      {"pointer outside address space 0",
       [](IrTest&, IrFunction* function) {
         // The second argument is the address space: 2 here, 0 in the struct row above, so each
         // row breaks a single limit.
         IrInstaInstruction::createBefore(
             function->getEntryBlock()->getFirstInstruction(),
             IrPointerType::get(IrVectorType::get(IrScalarKind::FP32, 4), 2, 0),
             SourceLocation());
       },
       "'_F_f_body_f' uses a pointer outside address space 0 (an instruction)"},
      {"instruction in the exit block",
       [](IrTest&, IrFunction* function) {
         // The valid body has its return in the entry block and leaves the exit block empty; one
         // instruction there is enough to break the limit.
         IrRetInstruction::create(function->getExitBlock(), SourceLocation());
       },
       "'_F_f_body_f' has instructions in its exit block"},
  };
  for (const Case& test : CASES) {
    SCOPED_TRACE(test.what);
    IrFunction* function = makeValidBody("_F_f_body_f");
    test.breakIt(*this, function);
    EXPECT_EQ(joined(checkLibraryBody(*function)), std::string(test.message) + "\n");
    // Unlinked before it is destroyed, so that the module does not keep a pointer to a dead
    // function; the next row then builds its body under the same name.
    module()->removeFunction(function);
    destroyObject(function);
  }
}

TEST_F(LibraryBodyCheckTest, AFunctionWithoutBlocksHasNoBody) {
  IrFunction* function = IrFunction::create(module(), "_F_f_sqrt_f", 1, nullptr, SourceLocation());
  EXPECT_EQ(joined(checkLibraryBody(*function)), "'_F_f_sqrt_f' has no body\n");
}

TEST_F(LibraryBodyCheckTest, StreamsAreLimitedTo4096Words) {
  IrFunction* function = makeValidBody("_F_f4_lerp_f4_f4_f4");
  // The limit is inclusive: 4096 words pass and 4097 fail. The count is passed in, so the function
  // supplies just the name for the message.
  EXPECT_EQ(checkStreamSize(*function, 4096), "");
  EXPECT_EQ(checkStreamSize(*function, 4097),
            "'_F_f4_lerp_f4_f4_f4' needs 4097 words, more than the 4096 a library stream may "
            "hold");
}

TEST_F(LibraryBodyCheckTest, AStreamBeyondTheLimitIsNotWritten) {
  // Enough stores of a loaded value that the stream cannot stay within 4096 words.
  IrFunction* function = makeValidBody("_F_f4_lerp_f4_f4_f4");
  // Fetched before the loop; inserting in front of it keeps the return last and the pairs in
  // order.
  IrInstruction* ret = function->getEntryBlock()->getLastInstruction();
  IrValue* local = function->getEntryBlock()->getFirstInstruction();
  // 3000 loads and 3000 stores make 6000 instructions, beyond 4096 words even at one word each.
  for (int i = 0; i < 3000; ++i) {
    IrInstruction* load = IrLdInstruction::createBefore(ret, f32(4), SourceLocation());
    load->setOperand(0, local);
    IrInstruction* store = IrStInstruction::createBefore(ret, SourceLocation());
    store->setOperand(0, load);
    store->setOperand(1, local);
  }
  std::vector<std::uint32_t> words;
  std::string message;
  EXPECT_FALSE(library::writeLibraryStream(*function, words, message));
  // rfind() from position 0 tests for a prefix: the message must start with the quoted name, but
  // the rest of its wording is left open.
  EXPECT_EQ(message.rfind("'_F_f4_lerp_f4_f4_f4' ", 0), 0u) << message;
}

TEST(LibraryImageLayoutTest, TheModuleReadsTheIndexAndNamesBack) {
  // One word and two words make the 12 bytes of streams; each index entry takes 16 bytes, and the
  // names take 10 + 1 and 12 + 1 bytes with their terminators.
  const std::vector<std::uint8_t> image =
      library::layOutImage({"_F_f_abs_f", "_F_f4_abs_f4"}, {{0x11111111}, {0x22, 0x33}});
  // Header, 12 bytes of streams, two entries, two names.
  ASSERT_EQ(image.size(), 8u + 12u + 32u + 11u + 13u);
  // The index offset is relative to its own field: the index starts at 20.
  EXPECT_EQ(image[4], 16);

  // The library reads the image in place, as the stream pointers below show, so the image must
  // outlive it.
  SerializedLibrary library(image.data(), static_cast<std::uint32_t>(image.size()));
  ASSERT_EQ(library.getFunctionCount(), 2u);
  LibraryIndexEntry first = library.getEntry(0);
  LibraryIndexEntry second = library.getEntry(1);
  EXPECT_STREQ(first.name, "_F_f_abs_f");
  EXPECT_STREQ(second.name, "_F_f4_abs_f4");
  // The streams follow the 8-byte header without gaps: the first fills bytes 8 to 11, the second
  // 12 to 19, and the index begins at 20.
  EXPECT_EQ(first.stream, image.data() + 8);
  EXPECT_EQ(first.streamSize, 4u);
  EXPECT_EQ(second.stream, image.data() + 12);
  EXPECT_EQ(second.streamSize, 8u);
  // Byte 4 opens the second word, and words are stored low byte first, so 0x33 is found here.
  EXPECT_EQ(second.stream[4], 0x33);
  // The reserved word of every entry is 0.
  EXPECT_EQ(image[20 + 8] | image[20 + 16 + 8], 0);

  const std::vector<std::uint8_t> empty = library::layOutImage({}, {});
  // The offset field at byte 4 holds 4, which leads to byte 8, the end of the header, where an
  // index without entries would start.
  EXPECT_EQ(empty, (std::vector<std::uint8_t>{0, 0, 0, 0, 4, 0, 0, 0}));
}

}  // namespace
}  // namespace vorna::testing

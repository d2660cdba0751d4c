// Library import: declarations replaced by library bodies, the walk over the module's
// functions, and malformed images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/IrBitStream.h"
#include "ir/IrReader.h"
#include "ir/LibraryImporter.h"
#include "ir/SerializedLibrary.h"
#include "support/Casting.h"
#include "support/InternalError.h"
#include "support/IrBuilders.h"
#include "support/IrStreamWriter.h"

namespace vorna {
namespace {

using testing::buildLibraryImage;
using testing::IrStreamWriter;
using testing::IrTest;
using testing::makeTrivialFunctionStream;

// Reads as the standard library's importer does: no locations, 12-bit indices.
class TestImporter final : public LibraryImporter {
public:
  using LibraryImporter::LibraryImporter;
  UniquePtr<IrReader> createReader(IrBitStream& stream) override {
    return makeUnique<IrReader>(stream, 0);
  }
  std::uint32_t getIndexBitWidth() const override { return 12; }
};

// The helpers all work on the fixture's one module, so the order of its functions follows the
// order in which a test calls declare and makeFunction. The expected strings rely on that.
class LibraryImporterTest : public IrTest {
protected:
  // Makes a function without blocks, the form the importer replaces. With argumentCount 2 it gets
  // two input pointers to fp32, both named x; an imported body brings its own argument names.
  IrFunction* declare(const char* name, std::uint32_t argumentCount = 0) {
    IrFunction* function = IrFunction::create(module(), name, 1, nullptr, SourceLocation());
    for (std::uint32_t i = 0; i < argumentCount; ++i)
      function->addArgument(ptr(f32(1)), "x", ARGUMENT_IN, SourceLocation());
    return function;
  }

  // Leaves the operands of the call unset, even for a callee with arguments: the tests look at
  // which function a call points to, not at what it passes.
  IrCallInstruction* call(IrFunction* caller, IrFunction* callee) {
    return IrCallInstruction::create(caller->getEntryBlock(), callee, SourceLocation());
  }

  // Builds a new importer for each import, so the rounds of a looping test share nothing but the
  // module.
  void import(const std::vector<std::uint8_t>& image) {
    TestImporter importer(module());
    importer.importLibrary(
        SerializedLibrary(image.data(), static_cast<std::uint32_t>(image.size())));
  }

  // Each function of the module: name, then "+" with blocks or "-" without.
  std::string functions() {
    // Every entry ends in a space, the last one included, so the expected strings do too: a
    // declared f followed by a defined main gives "f- main+ ".
    std::string out;
    for (IrFunction* f = module()->getFirstFunction(); f != nullptr; f = f->getNext())
      out += std::string(f->getName()) + (f->getBlockCount() != 0 ? "+ " : "- ");
    return out;
  }
};

TEST_F(LibraryImporterTest, AnImageWithoutFunctionsImportsNothing) {
  // Count 0 and an empty index right after the header.
  alignas(4) static const std::uint8_t EMPTY[] = {0, 0, 0, 0, 4, 0, 0, 0};
  SerializedLibrary library(EMPTY, sizeof EMPTY);
  EXPECT_EQ(library.getFunctionCount(), 0u);
  // With no entry to match, the declaration must keep its place before main, stay without blocks
  // and still be used once, by the call.
  IrFunction* sqrt = declare("_F_f_sqrt_f", 2);
  IrFunction* main = makeFunction("main");
  call(main, sqrt);
  TestImporter importer(module());
  importer.importLibrary(library);
  EXPECT_EQ(functions(), "_F_f_sqrt_f- main+ ");
  EXPECT_EQ(sqrt->getUseCount(), 1u);
}

TEST_F(LibraryImporterTest, ADeclarationIsReplacedByTheBodyAndItsCallsFollow) {
  IrFunction* main = makeFunction("main");
  IrFunction* sqrt = declare("_F_f_sqrt_f", 2);
  IrCallInstruction* first = call(main, sqrt);
  IrCallInstruction* second = call(main, sqrt);
  // The wanted body is second in the image, so the lookup has to pass over an entry with another
  // name, and that other body must not show up in the module.
  auto image = buildLibraryImage(
      {{"_F_f_abs_f", makeTrivialFunctionStream("_F_f_abs_f", {"x", "_F_f_abs_f"})},
       {"_F_f_sqrt_f", makeTrivialFunctionStream("_F_f_sqrt_f", {"x", "_F_f_sqrt_f"})}});
  // Taken after the image is built, since building its vectors and strings may use global new.
  // Just the import runs between the two readings.
  std::int64_t before = testing::globalNewCount();
  import(image);
  EXPECT_EQ(testing::globalNewCount(), before);

  EXPECT_EQ(functions(), "main+ _F_f_sqrt_f+ ");
  // The body is fetched from the module because the pointer in sqrt belongs to the declaration
  // that the import has replaced.
  IrFunction* body = module()->getLastFunction();
  EXPECT_EQ(first->getCallee(), body);
  EXPECT_EQ(second->getCallee(), body);
  // The print also covers the block links in both directions: entry 14 branches to exit 13, and
  // exit names 14 as its predecessor. Exit has the lower id, yet entry is printed first.
  EXPECT_EQ(printed(body),
            "func:_F_f_sqrt_f\n"
            "  arguments:\n"
            "    %11 in    arg: *1/fp32 - 'x'\n"
            "    %12 in    arg: *1/fp32 - '_F_f_sqrt_f'\n"
            "\n"
            "  body:\n"
            "    block:14 - entry\n"
            "      <-- \n"
            "      %15 void BR \n"
            "      --> block:13\n"
            "\n"
            "    block:13 - exit\n"
            "      <-- block:14\n"
            "      --> \n"
            "\n"
            "\n");
}

// One entry of the image serves two declarations of the same name. The calls must end up at
// different functions that both have blocks, not share the first body.
TEST_F(LibraryImporterTest, EachDeclarationOfANameGetsABodyOfItsOwn) {
  IrFunction* main = makeFunction("main");
  IrCallInstruction* first = call(main, declare("_F_f_sqrt_f"));
  IrCallInstruction* second = call(main, declare("_F_f_sqrt_f"));
  import(buildLibraryImage({{"_F_f_sqrt_f", makeTrivialFunctionStream("_F_f_sqrt_f")}}));
  EXPECT_EQ(functions(), "main+ _F_f_sqrt_f+ _F_f_sqrt_f+ ");
  EXPECT_NE(first->getCallee(), second->getCallee());
  EXPECT_NE(first->getCallee()->getBlockCount(), 0u);
  EXPECT_NE(second->getCallee()->getBlockCount(), 0u);
}

TEST_F(LibraryImporterTest, UnknownNamesAndDefinedFunctionsAreLeftAlone) {
  IrFunction* defined = makeFunction("_F_f_sqrt_f");
  // The image holds _F_f_mine, a prefix of this name. A comparison that stopped at the end of the
  // shorter string would take it for a match.
  IrFunction* prototype = declare("_F_f_mine_f");
  IrFunction* unnamed = declare("");
  import(buildLibraryImage({{"_F_f_sqrt_f", makeTrivialFunctionStream("_F_f_sqrt_f")},
                            {"_F_f_mine", makeTrivialFunctionStream("_F_f_mine")}}));
  // Comparing pointers shows that the same objects are still in place; names alone would not tell
  // a kept function from a replaced one.
  EXPECT_EQ(module()->getFirstFunction(), defined);
  EXPECT_EQ(defined->getNext(), prototype);
  EXPECT_EQ(prototype->getNext(), unnamed);
  EXPECT_EQ(module()->getFunctionCount(), 3u);
  EXPECT_EQ(prototype->getBlockCount(), 0u);
}

// A body that calls a declaration of its own: the callee is appended behind the body and is
// imported in its turn, even when the replaced declaration was the module's last function.
TEST_F(LibraryImporterTest, DeclarationsMadeByABodyAreImportedToo) {
  IrStreamWriter w;
  // Blocks are numbered in stream order, so exit is 0 and entry is 1. The index map gives
  // successors, then predecessors: exit has {} and {1}, entry has {0} and {}.
  w.function(
      "outer", {},
      {[&] { w.block("exit", {}); },
       [&] {
         w.block("entry", {[&] {
                             w.instruction(IrValueKind::CALL, IrOpcode::CALL, [&] { w.voidType(); });
                             w.write(0, 5);
                             // The callee is written inside the call as a function value of its
                             // own, so reading this body is what brings the inner declaration into
                             // the module.
                             w.valueHeader(IrValueKind::FUNCTION, [&] { w.voidType(); }, "inner");
                             w.write(1, 2);
                             w.write(0, 8);
                             w.write(1, 1);  // a declaration
                             // The first of these belongs to the inner function, the second to the
                             // call around it.
                             w.noAnnotations();
                             w.noAnnotations();
                           },
                           [&] {
                             w.instruction(IrValueKind::BR, IrOpcode::BR, [&] { w.voidType(); });
                             w.noAnnotations();
                           }});
       }},
      [&] { w.indexMap({{{}, {1}}, {{0}, {}}}); });
  IrFunction* main = makeFunction("main");
  call(main, declare("outer"));
  import(buildLibraryImage(
      {{"outer", w.bytes()}, {"inner", makeTrivialFunctionStream("inner")}}));
  // Inner did not exist when the walk began. A walk that picked its next function before importing
  // outer would end there and leave "inner-".
  EXPECT_EQ(functions(), "main+ outer+ inner+ ");
  auto* innerCall = cast<IrCallInstruction>(
      module()->getLastFunction()->getPrevious()->getEntryBlock()->getFirstInstruction());
  EXPECT_EQ(innerCall->getCallee(), module()->getLastFunction());
}

// A matching name is not enough: the value read must be a function, and it must have blocks. The
// first stream breaks one condition, the second the other.
TEST_F(LibraryImporterTest, AStreamMustYieldAFunctionWithBlocks) {
  IrStreamWriter constant;
  constant.valueHeader(IrValueKind::FLOAT_VECTOR_CONSTANT, [&] { constant.f32(); }, "");
  constant.write(1, 3);
  constant.floatField(1.0f);
  constant.noAnnotations();

  IrStreamWriter declaration;
  declaration.valueHeader(IrValueKind::FUNCTION, [&] { declaration.voidType(); }, "f");
  declaration.write(1, 2);
  declaration.write(0, 8);
  declaration.write(1, 1);
  declaration.noAnnotations();

  for (const auto& stream : {constant.bytes(), declaration.bytes()}) {
    // Gives the import a name to look up; without a declaration of f the stream would not be asked
    // for.
    declare("f");
    EXPECT_INTERNAL_ERROR(import(buildLibraryImage({{"f", stream}})));
  }
}

TEST_F(LibraryImporterTest, OffsetsOutsideTheImageAreInternalErrors) {
  const auto good = buildLibraryImage({{"f", makeTrivialFunctionStream("f")}});
  // Position of the single index entry, counted from the end: the name f with its zero byte takes
  // the last 2 bytes, the entry the 16 before them. In the entry, the name offset is at +0, the
  // stream offset at +4 and the stream length at +12.
  const std::size_t index = good.size() - 2 - 16;
  // Writes the lowest byte first, so 0x1000 becomes 00 10 00 00.
  auto putWord = [](std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  // The position at counts bytes from the start of the image: 0 is the function count and 4 the
  // index offset, both in the header. The name in declared is the one the import looks up.
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    const char* declared;
  } cases[] = {
      // The scan stops at the first match, so only a name it does not find reaches entry 1.
      {"function count beyond the index", 0, 2, "g"},
      {"index beyond the image", 4, 0x1000, "f"},
      {"index before the image", 4, 0xFFFFFFF0, "f"},
      {"name beyond the image", index, 0x1000, "f"},
      {"stream beyond the image", index + 4, 0x1000, "f"},
      {"stream longer than the image", index + 12, 0x1000, "f"},
      {"stream of a partial word", index + 12, 6, "f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case breaks one word of a fresh copy, so an error can be put down to that word alone.
    auto image = good;
    putWord(image, c.at, c.value);
    declare(c.declared);
    EXPECT_INTERNAL_ERROR(import(image));
  }
  auto unterminated = good;
  // Overwrites the zero byte that ends the name, so the name would run past the end of the image.
  unterminated.back() = 'x';
  declare("f");
  EXPECT_INTERNAL_ERROR(import(unterminated));
  // Four bytes hold the count but not the index offset, so the constructor itself must fail,
  // before any import.
  const std::uint8_t header[4] = {};
  EXPECT_INTERNAL_ERROR(SerializedLibrary(header, 4));
}

}  // namespace
}  // namespace vorna

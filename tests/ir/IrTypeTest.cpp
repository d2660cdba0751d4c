// IR types: printed forms, uniquing, structural equality, element queries, and the
// vocabulary tables of scalar kinds, sampler dimensions, conditions and semantics.
#include <gtest/gtest.h>

#include <string>

#include "support/Casting.h"
#include "ir/IrVocabulary.h"
#include "support/CountingAllocator.h"
#include "support/IrBuilders.h"
#include "support/OutputStream.h"

namespace vorna {
namespace {

using testing::IrTest;

// Checks how IR types print, when two requests yield one object, when two types are structurally
// equal, and how elements are looked up and named, then compares the vocabulary tables with
// literal copies. Types come from the get factories, partly through small helpers, and are
// compared by address to test uniquing or with IrType::equals to test structure. Where the
// identity of a struct type or of a member name matters, the names are first interned in the
// current context. Refused requests are expected to end in FatalErrorSignal. The table tests list
// their rows in numeric order, so a row's position is also the code it expects.
class IrTypeTest : public IrTest {
protected:
  // The pointer belongs to the current context's string pool, so equal texts yield the same
  // pointer. Struct names need this wherever a test compares them by address.
  const char* intern(const char* text) { return IrContext::getCurrent().internString(text).data(); }

  // The member count comes from members alone, so a non-empty struct needs one name entry for each
  // member, with nullptr for a member without a name. The arrays behind the lists last only for
  // the call.
  IrStructType* makeStruct(std::initializer_list<IrType*> members,
                           std::initializer_list<const char*> names) {
    // The arrays must exist even for the empty struct.
    static IrType* const noTypes[1] = {nullptr};
    static const char* const noNames[1] = {nullptr};
    // begin() of an empty list may be null, so the static arrays step in and get receives a real
    // pointer in both cases.
    return IrStructType::get(static_cast<std::uint32_t>(members.size()),
                             members.size() ? members.begin() : noTypes,
                             names.size() ? names.begin() : noNames);
  }

  // Runs appendElementName on a buffer that already holds base; false keeps this prefix. The
  // result is built from data and size, so the zero byte that ends the name is part of the
  // returned string.
  static std::string elementName(const IrType* type, std::uint32_t position, const char* base) {
    InlineByteVector buffer;
    buffer.append(base, base + std::strlen(base));
    type->appendElementName(position, buffer, false);
    return std::string(buffer.data(), buffer.size());
  }
};

// The text is built from the inside out: a pointer puts its star in front, an array puts its count
// behind the element. Two arrays of three vectors thus print as 4/fp32[3][2], with the inner count
// first. Address spaces, array layouts and struct member names leave no trace in the text.
TEST_F(IrTypeTest, PrintedForms) {
  IrType* v4 = f32(4);
  struct Case {
    const IrType* type;
    const char* text;
  } cases[] = {
      {IrVoidType::get(), "void"},
      {IrPredType::get(), "pred"},
      {v4, "4/fp32"},
      {vec(IrScalarKind::BOOL, 1), "1/bool"},
      {vec(IrScalarKind::UINT8, 3), "3/uint8"},
      {IrSamplerType::get(SamplerDimension::CUBE), "samplercube"},
      {IrSamplerType::get(SamplerDimension::DIM_2D), "sampler2D"},
      {IrSamplerType::get(SamplerDimension::ABSTRACT), "samplerabstract"},
      {ptr(v4), "*4/fp32"},
      {ptr(ptr(v4, 2), 1), "**4/fp32"},
      {IrArrayType::get(3, v4), "4/fp32[3]"},
      {IrArrayType::get(2, IrArrayType::get(3, v4, ArrayLayout::ROW_MAJOR)), "4/fp32[3][2]"},
      {makeStruct({v4, i32(1)}, {"a", "b"}), "struct {4/fp32, 1/int32}"},
      {makeStruct({}, {}), "struct {}"},
      {makeStruct({ptr(v4), IrArrayType::get(2, v4)}, {nullptr, nullptr}),
       "struct {*4/fp32, 4/fp32[2]}"},
  };
  // Printed text does not identify a type, so this test says nothing about uniquing; the next test
  // covers that.
  for (const Case& c : cases) EXPECT_EQ(printed(c.type), c.text);

  // Numbers follow the stream's base.
  StringOutputStream stream;
  // In base 16 the component count 12 prints as c and the element count 16 as 10. The digits in
  // fp16 belong to the kind's name and stay as they are.
  stream.applyManipulator(OutputStream::setHexadecimal);
  IrArrayType::get(16, vec(IrScalarKind::FP16, 12))->print(stream);
  EXPECT_EQ(stream.str(), "c/fp16[10]");
}

// Equal requests must return the same object, which lets other code compare types by pointer. Each
// EXPECT_NE changes one property that belongs to the key: component count, address space, the
// pointer's third argument or the array layout.
TEST_F(IrTypeTest, UniquingByIdentity) {
  EXPECT_EQ(f32(4), f32(4));
  EXPECT_NE(f32(4), f32(3));
  EXPECT_EQ(IrSamplerType::get(SamplerDimension::CUBE), IrSamplerType::get(SamplerDimension::CUBE));
  EXPECT_EQ(ptr(f32(4), 2), ptr(f32(4), 2));
  EXPECT_NE(ptr(f32(4), 0), ptr(f32(4), 2));
  EXPECT_NE(IrPointerType::get(f32(4), 0, 0), IrPointerType::get(f32(4), 0, 1));
  // Leaving out the layout is the same request as asking for PLAIN.
  EXPECT_EQ(IrArrayType::get(3, f32(4)), IrArrayType::get(3, f32(4), ArrayLayout::PLAIN));
  EXPECT_NE(IrArrayType::get(3, f32(4)), IrArrayType::get(3, f32(4), ArrayLayout::COLUMN_MAJOR));

  const char* a = intern("a");
  EXPECT_EQ(makeStruct({f32(4), f32(1)}, {a, nullptr}), makeStruct({f32(4), f32(1)}, {a, nullptr}));
  IrStructType* named = makeStruct({f32(4)}, {a});
  IrStructType* unnamed = makeStruct({f32(4)}, {nullptr});
  // Member names are part of a struct's identity but not of its structure: the two types are
  // separate objects, yet equals accepts them.
  EXPECT_NE(named, unnamed);
  EXPECT_TRUE(IrType::equals(named, unnamed));

  // The empty struct compares nothing, so any array pointers find it again.
  IrType* anyTypes[1] = {nullptr};
  const char* anyNames[1] = {nullptr};
  IrStructType* empty = IrStructType::get(0, anyTypes, anyNames);
  // Null arrays are accepted with a count of zero. With a count of one they are a fatal error, as
  // InvalidTypeRequestsAreInternalErrors checks.
  EXPECT_EQ(IrStructType::get(0, nullptr, nullptr), empty);
}

// equals looks past address spaces, array layouts and member names, also when they sit inside an
// array or a struct. Component counts, element counts and the kind of type still have to agree.
TEST_F(IrTypeTest, StructuralEquality) {
  IrType* v4 = f32(4);
  struct Case {
    const IrType* a;
    const IrType* b;
    bool equal;
  } cases[] = {
      {v4, v4, true},
      {v4, f32(3), false},
      {ptr(v4, 0), ptr(v4, 2), true},
      {ptr(v4), ptr(f32(3)), false},
      {IrArrayType::get(2, ptr(v4, 0)), IrArrayType::get(2, ptr(v4, 3), ArrayLayout::ROW_MAJOR),
       true},
      {IrArrayType::get(2, v4), IrArrayType::get(3, v4), false},
      {makeStruct({}, {}), makeStruct({}, {}), true},
      {makeStruct({v4, ptr(v4, 0)}, {intern("x"), nullptr}),
       makeStruct({v4, ptr(v4, 3)}, {nullptr, intern("y")}), true},
      {makeStruct({v4}, {nullptr}), makeStruct({f32(3)}, {nullptr}), false},
      {IrVoidType::get(), IrPredType::get(), false},
  };
  // Both types are printed on failure, but the text omits address spaces and layouts, so the two
  // sides can look alike: pointers to 4/fp32 in spaces 0 and 2 both print as *4/fp32.
  for (const Case& c : cases)
    EXPECT_EQ(IrType::equals(c.a, c.b), c.equal) << printed(c.a) << " vs " << printed(c.b);
}

// withAddressSpace returns a type and leaves the original as it was. Because types are uniqued,
// the result can be compared by pointer with a type built directly in the new space.
TEST_F(IrTypeTest, WithAddressSpaceMovesEveryReachablePointer) {
  IrType* v4 = f32(4);
  IrArrayType* array = IrArrayType::get(2, v4);
  IrStructType* original = makeStruct({ptr(v4, 0), array}, {intern("p"), intern("a")});
  auto* moved = cast<IrStructType>(original->withAddressSpace(3));
  EXPECT_EQ(moved->getMemberType(0), ptr(v4, 3));
  // The array holds no pointer, so nothing in it changes and the same object comes back.
  EXPECT_EQ(moved->getMemberType(1), array);
  EXPECT_EQ(moved->getMemberName(0), original->getMemberName(0));
  // A pointer moves itself and the pointers inside its pointee. The member p is in space 0 in
  // original and in space 3 in moved; both end in space 2, so the two routes meet in one uniqued
  // type.
  EXPECT_EQ(ptr(original, 0)->withAddressSpace(2), ptr(moved->withAddressSpace(2), 2));
  EXPECT_EQ(v4->withAddressSpace(5), v4);
  EXPECT_EQ(IrPredType::get()->withAddressSpace(5), IrPredType::get());
}

// Covers three ways to reach an element: by position, by an index value and by name. Arrays,
// structs and pointers differ in what they check in each of them.
TEST_F(IrTypeTest, ElementQueries) {
  IrType* v4 = f32(4);
  IrArrayType* array = IrArrayType::get(3, v4);
  IrStructType* structure = makeStruct({v4, i32(1)}, {intern("pos"), nullptr});
  IrPointerType* pointer = ptr(structure);
  IrBasicBlock* block = makeFunction("f")->getEntryBlock();
  // The result of an INSTA is not a constant, so its value is unknown when the type is queried.
  IrValue* nonConstant = IrInstaInstruction::create(block, ptr(v4), SourceLocation());

  EXPECT_EQ(array->getElementCount(), 3u);
  // All elements of an array share one type, so the index need not be known. A struct needs a
  // constant to pick the member, and a pointer insists on a constant as well.
  EXPECT_EQ(array->getElementTypeForIndex(nonConstant), v4);
  EXPECT_EQ(pointer->getElementCount(), 1u);
  // A pointer has one pointee and returns it for any position asked here, even 7, although its
  // element count is 1.
  EXPECT_EQ(pointer->getElementType(7), structure);
  EXPECT_EQ(pointer->getElementTypeForIndex(i32Splat(0, 1)), structure);
  EXPECT_EQ(structure->getElementTypeForIndex(i32Splat(1, 1)), i32(1));
  // A floating-point constant is cut to an integer: 1.7 selects member 1. Rounding would give 2,
  // which is out of range for two members.
  EXPECT_EQ(structure->getElementTypeForIndex(f32Splat(1.7, 1)), i32(1));
  EXPECT_THROW(structure->getElementTypeForIndex(nonConstant), FatalErrorSignal);
  EXPECT_THROW(pointer->getElementTypeForIndex(nonConstant), FatalErrorSignal);
  EXPECT_THROW(pointer->getElementTypeForIndex(nullptr), FatalErrorSignal);
  // The struct has members 0 and 1, so -1 and 2 are the nearest indices on either side of the
  // valid range.
  EXPECT_THROW(structure->getElementTypeForIndex(i32Splat(-1, 1)), FatalErrorSignal);
  EXPECT_THROW(structure->getElementTypeForIndex(i32Splat(2, 1)), FatalErrorSignal);
  EXPECT_THROW(v4->getElementCount(), FatalErrorSignal);

  // The length is given explicitly because the expected text includes the final zero byte: v.pos
  // has five characters, plus one makes six. Without the length, std::string would stop at that
  // zero.
  EXPECT_EQ(elementName(structure, 0, "v"), std::string("v.pos\0", 6));
  // The array has three elements, yet position 12 is named without an error: naming an array
  // element does not check the bound.
  EXPECT_EQ(elementName(array, 12, "m"), std::string("m[12]\0", 6));
  // A pointer adds nothing to the base name except the final zero.
  EXPECT_EQ(elementName(pointer, 0, "p"), std::string("p\0", 2));
  InlineByteVector restarted;
  const char* old = "old";
  restarted.append(old, old + 3);
  // With true the buffer starts afresh: old is dropped and only [0] and its zero remain, four
  // bytes in all.
  array->appendElementName(0, restarted, true);
  EXPECT_EQ(std::string(restarted.data(), restarted.size()), std::string("[0]\0", 4));
  // Member 1 has no name to append, and position 2 lies past the last member; both are fatal
  // errors.
  EXPECT_THROW(elementName(structure, 1, "v"), FatalErrorSignal);
  EXPECT_THROW(elementName(structure, 2, "v"), FatalErrorSignal);
  EXPECT_THROW(structure->getMemberName(2), FatalErrorSignal);

  IrType* samplers = IrArrayType::get(2, IrSamplerType::get(SamplerDimension::DIM_2D));
  // containsKind looks through arrays, pointers and struct members, and it counts the type itself:
  // an empty struct contains STRUCT although it has no members.
  EXPECT_TRUE(IrType::containsKind(samplers, IrTypeKind::SAMPLER));
  EXPECT_TRUE(IrType::containsKind(pointer, IrTypeKind::VECTOR));
  EXPECT_FALSE(IrType::containsKind(makeStruct({}, {}), IrTypeKind::VECTOR));
  EXPECT_TRUE(IrType::containsKind(makeStruct({}, {}), IrTypeKind::STRUCT));
  EXPECT_FALSE(IrType::containsKind(array, IrTypeKind::POINTER));
}

TEST_F(IrTypeTest, InvalidTypeRequestsAreInternalErrors) {
  // 255 is the largest component count a vector accepts; 256 is refused.
  EXPECT_EQ(vec(IrScalarKind::FP32, 255)->getComponentCount(), 255u);
  EXPECT_THROW(vec(IrScalarKind::FP32, 256), FatalErrorSignal);
  // The low eight bits of 256 are zero, so cut to a byte it would pass for BOOL. The check has to
  // see the full value, and the same goes for the sampler dimension below.
  EXPECT_THROW(vec(static_cast<IrScalarKind>(256), 1), FatalErrorSignal);
  EXPECT_THROW(IrSamplerType::get(static_cast<SamplerDimension>(256)), FatalErrorSignal);
  // With a count above zero both arrays must be present; a member array with a null name array is
  // refused too.
  EXPECT_THROW(IrStructType::get(1, nullptr, nullptr), FatalErrorSignal);
  IrType* member[1] = {f32(1)};
  EXPECT_THROW(IrStructType::get(1, member, nullptr), FatalErrorSignal);
}

// Each allocation of a new struct type fails in turn: the request ends in the fatal error
// and nothing it took stays out (the tear-down counts the blocks).
TEST_F(IrTypeTest, AFailedAllocationOfAStructLeavesNothing) {
  // Names and member types are made before any failure is armed, so the failing allocation falls
  // inside IrStructType::get.
  const char* names[2] = {intern("position"), intern("colour")};
  IrType* members[2] = {f32(4), f32(3)};
  // Each round moves the failing allocation one further along. The first round in which get needs
  // fewer allocations than that succeeds and leaves the loop.
  for (std::int64_t n = 1;; ++n) {
    testing::CountingAllocator::failAfter(n);
    try {
      IrStructType* made = IrStructType::get(2, members, names);
      // The failure is disarmed before the checks, as it is in the handler, so that it cannot hit
      // an allocation outside get.
      testing::CountingAllocator::failAfter(0);
      EXPECT_EQ(made->getMemberName(1), names[1]);
      EXPECT_EQ(made->getMemberType(0), members[0]);
      break;
    } catch (const FatalErrorSignal&) {
      testing::CountingAllocator::failAfter(0);
    }
    // This bound keeps the loop from running forever if get never succeeds: it must do so by the
    // sixteenth round at the latest.
    ASSERT_LT(n, 16);
  }
}

// Pins names, numeric codes and classification of the scalar kinds. The float and integer queries
// exclude each other: asking a kind the wrong one is a fatal error, not a default answer.
TEST_F(IrTypeTest, ScalarKindTable) {
  struct Case {
    IrScalarKind kind;
    const char* name;
    bool isFloat;
    std::uint32_t floatIndex;  // or integer bits
    // Read for integer kinds only; floating-point rows hold false as a filler, since
    // isSignedScalarKind throws for them.
    bool isSigned;
  } cases[] = {
      {IrScalarKind::BOOL, "bool", false, 1, false},
      {IrScalarKind::FP64, "fp64", true, 0, false},
      {IrScalarKind::FP32, "fp32", true, 1, false},
      {IrScalarKind::FP16, "fp16", true, 2, false},
      {IrScalarKind::FX10, "fx10", true, 3, false},
      {IrScalarKind::INT64, "int64", false, 64, true},
      {IrScalarKind::INT32, "int32", false, 32, true},
      {IrScalarKind::INT16, "int16", false, 16, true},
      {IrScalarKind::INT8, "int8", false, 8, true},
      {IrScalarKind::UINT64, "uint64", false, 64, false},
      {IrScalarKind::UINT32, "uint32", false, 32, false},
      {IrScalarKind::UINT16, "uint16", false, 16, false},
      {IrScalarKind::UINT8, "uint8", false, 8, false},
  };
  // A kind added to the enumeration without a row here fails at this point.
  ASSERT_EQ(std::size(cases), IR_SCALAR_KIND_COUNT);
  std::uint32_t value = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(c.kind), value++);
    EXPECT_STREQ(getScalarKindName(c.kind), c.name);
    EXPECT_EQ(isFloatScalarKind(c.kind), c.isFloat) << c.name;
    EXPECT_EQ(isNonFloatScalarKind(c.kind), !c.isFloat) << c.name;
    // BOOL takes the integer branch: it counts as an unsigned kind of one bit.
    if (c.isFloat) {
      EXPECT_EQ(getFloatScalarKindIndex(c.kind), c.floatIndex) << c.name;
      EXPECT_THROW(getIntegerScalarKindBits(c.kind), FatalErrorSignal);
      EXPECT_THROW(isSignedScalarKind(c.kind), FatalErrorSignal);
    } else {
      EXPECT_EQ(getIntegerScalarKindBits(c.kind), c.floatIndex) << c.name;
      EXPECT_EQ(isSignedScalarKind(c.kind), c.isSigned) << c.name;
      EXPECT_THROW(getFloatScalarKindIndex(c.kind), FatalErrorSignal);
    }
  }
  // UINT8 has the code 12, so 13 is the first value outside the table. isNonFloatScalarKind still
  // returns true for it, so that answer alone does not prove a valid integer kind.
  auto outside = static_cast<IrScalarKind>(13);
  EXPECT_TRUE(isNonFloatScalarKind(outside));
  EXPECT_THROW(getIntegerScalarKindBits(outside), FatalErrorSignal);
  EXPECT_THROW(isSignedScalarKind(outside), FatalErrorSignal);
}

TEST_F(IrTypeTest, SamplerDimensionAndCompareConditionTables) {
  struct Dimension {
    SamplerDimension dimension;
    const char* name;
    // An array dimension needs one more coordinate for the layer, while its gradient stays that of
    // a single layer: 2Darray has 3 and 2, cubearray 4 and 3.
    std::uint32_t coordinates;
    std::uint32_t gradient;
  } dimensions[] = {
      {SamplerDimension::ABSTRACT, "abstract", 0, 0},
      {SamplerDimension::DIM_1D, "1D", 1, 1},
      {SamplerDimension::DIM_1D_ARRAY, "1Darray", 2, 1},
      {SamplerDimension::DIM_2D, "2D", 2, 2},
      {SamplerDimension::DIM_2D_ARRAY, "2Darray", 3, 2},
      {SamplerDimension::RECT, "rect", 2, 2},
      {SamplerDimension::CUBE, "cube", 3, 3},
      {SamplerDimension::CUBE_ARRAY, "cubearray", 4, 3},
      {SamplerDimension::DIM_3D, "3D", 3, 3},
      {SamplerDimension::BUF, "buf", 0, 0},
  };
  ASSERT_EQ(std::size(dimensions), SAMPLER_DIMENSION_COUNT);
  std::uint32_t value = 0;
  for (const Dimension& d : dimensions) {
    EXPECT_EQ(static_cast<std::uint32_t>(d.dimension), value++);
    EXPECT_STREQ(getSamplerDimensionName(d.dimension), d.name);
    EXPECT_EQ(getSamplerCoordinateCount(d.dimension), d.coordinates) << d.name;
    EXPECT_EQ(getSamplerGradientSize(d.dimension), d.gradient) << d.name;
  }
  // ABSTRACT and BUF answer zero without an error, whereas 10, one past BUF, is fatal.
  EXPECT_THROW(getSamplerCoordinateCount(static_cast<SamplerDimension>(10)), FatalErrorSignal);
  EXPECT_THROW(getSamplerGradientSize(static_cast<SamplerDimension>(10)), FatalErrorSignal);

  using C = IrCompareCondition;
  struct Condition {
    C condition;
    const char* name;
    // inverted is the condition that holds exactly when the first does not, so a < b becomes a >=
    // b. swapped gives the same answer with the operands exchanged, so a < b becomes b > a; EQ and
    // NE swap to themselves.
    C inverted;
    C swapped;
  } conditions[] = {
      {C::EQ, "eq", C::NE, C::EQ}, {C::NE, "ne", C::EQ, C::NE}, {C::LT, "lt", C::GE, C::GT},
      {C::GT, "gt", C::LE, C::LT}, {C::LE, "le", C::GT, C::GE}, {C::GE, "ge", C::LT, C::LE},
  };
  ASSERT_EQ(std::size(conditions), COMPARE_CONDITION_COUNT);
  value = 0;
  for (const Condition& c : conditions) {
    EXPECT_EQ(static_cast<std::uint32_t>(c.condition), value++);
    EXPECT_STREQ(getCompareConditionName(c.condition), c.name);
    EXPECT_EQ(invertCompareCondition(c.condition), c.inverted) << c.name;
    EXPECT_EQ(swapCompareCondition(c.condition), c.swapped) << c.name;
  }
  EXPECT_THROW(invertCompareCondition(static_cast<C>(6)), FatalErrorSignal);
  EXPECT_THROW(swapCompareCondition(static_cast<C>(6)), FatalErrorSignal);
}

TEST_F(IrTypeTest, BindingSemanticNames) {
  // An entry's position is the numeric code of the semantic, so the order here matters as much as
  // the spelling.
  const char* attributes[] = {"implicit",    "attr",     "bcol",     "binormal", "blendindices",
                              "blendweight", "color",    "diffuse",  "fogcoord", "normal",
                              "pointSize",   "position", "specular", "tangent",  "tessfactor",
                              "texcoord",    "index",    "instance"};
  // EXPECT_STREQ is case-sensitive: the varying is called pointsize, the attribute pointSize.
  const char* varyings[] = {"implicit",  "nonref",   "clip",        "color",
                            "fog",       "position", "pointsize",   "texcoord",
                            "fragcoord", "face",     "spritecoord", "fragcolor"};
  const char* outputs[] = {"implciit", "color", "depth"};
  // 18 attributes, 12 varyings and 3 outputs make 33; the next checks pin each table to its own
  // count.
  ASSERT_EQ(std::size(attributes) + std::size(varyings) + std::size(outputs), 33u);
  ASSERT_EQ(std::size(attributes), ATTRIBUTE_SEMANTIC_COUNT);
  ASSERT_EQ(std::size(varyings), VARYING_SEMANTIC_COUNT);
  ASSERT_EQ(std::size(outputs), FRAGMENT_OUTPUT_SEMANTIC_COUNT);
  for (std::uint32_t i = 0; i < std::size(attributes); ++i)
    EXPECT_STREQ(getAttributeSemanticName(i), attributes[i]) << i;
  for (std::uint32_t i = 0; i < std::size(varyings); ++i)
    EXPECT_STREQ(getVaryingSemanticName(i), varyings[i]) << i;
  for (std::uint32_t i = 0; i < std::size(outputs); ++i)
    EXPECT_STREQ(getFragmentOutputSemanticName(i), outputs[i]) << i;

  // The attribute codes that bindings carry, as IR generation stores them.
  EXPECT_EQ(static_cast<std::uint32_t>(AttributeSemantic::POINT_SIZE), 10u);
  // These codes agree with the positions in the attributes array: entry 11 is position, entry 15
  // texcoord and entry 17 instance.
  EXPECT_EQ(static_cast<std::uint32_t>(AttributeSemantic::POSITION), 11u);
  EXPECT_EQ(static_cast<std::uint32_t>(AttributeSemantic::TEXCOORD), 15u);
  EXPECT_EQ(static_cast<std::uint32_t>(AttributeSemantic::INSTANCE), 17u);
}

// Each level adds two spaces, so level 3 gives six, and level 0 writes nothing.
TEST_F(IrTypeTest, WriteIndent) {
  struct Case {
    std::uint32_t level;
    const char* text;
  } cases[] = {{0, ""}, {1, "  "}, {3, "      "}};
  for (const Case& c : cases) {
    // A new stream for each case keeps the earlier indents out of the compared text.
    StringOutputStream stream;
    writeIndent(stream, c.level);
    EXPECT_EQ(stream.str(), c.text);
  }
}

}  // namespace
}  // namespace vorna

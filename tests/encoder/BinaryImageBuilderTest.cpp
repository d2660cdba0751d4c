// The byte image builder: byte orders, padding, patched holes and the string pool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "encoder/BinaryImageBuilder.h"
#include "support/CountingAllocator.h"
#include "support/InternalError.h"

namespace vorna::testing {
namespace {

// Checks the bytes that a BinaryImageBuilder holds after a run of puts, patches and a finish. Each
// case calls init first, appends, and then reads the image back as hex text or as single words at
// byte positions. Slots are filled by a later patch call, while string references are read once
// finish has run, because they hold distances into the pool that follows the words.
class BinaryImageBuilderTest : public RuntimeTest {
protected:
  static std::string hex(const BinaryImageBuilder& builder) {
    std::string text;
    for (std::uint32_t i = 0; i < builder.getSize(); ++i) {
      char byte[4];
      std::snprintf(byte, sizeof byte, "%02x", builder.getData()[i]);
      text.append(i == 0 ? "" : " ").append(byte);
    }
    return text;
  }
  // Reads in the host's byte order, so it suits images built with swap 0 on a little-endian host;
  // memcpy lets the position be unaligned.
  static std::uint32_t wordAt(const BinaryImageBuilder& builder, std::uint32_t position) {
    std::uint32_t word;
    std::memcpy(&word, builder.getData() + position, 4);
    return word;
  }
};

TEST_F(BinaryImageBuilderTest, ByteOrders) {
  for (std::uint32_t swap : {0u, 1u}) {
    BinaryImageBuilder builder;
    builder.init(swap, 64);
    builder.putU16(0x1234);
    builder.putU8(0xAB);
    // Two bytes and one byte make size 3, so one zero byte is added and the next word starts at 4.
    builder.align(4);
    builder.putU32(0x12345678);
    builder.putI32(-2);
    EXPECT_EQ(hex(builder), swap == 0 ? "34 12 ab 00 78 56 34 12 fe ff ff ff"
                                      : "12 34 ab 00 12 34 56 78 ff ff ff fe");
  }
}

TEST_F(BinaryImageBuilderTest, RefusedValues) {
  BinaryImageBuilder builder;
  builder.init(0, 16);
  EXPECT_INTERNAL_ERROR(builder.putU16(0x10000));
  EXPECT_INTERNAL_ERROR(builder.putU8(0x100));
  // One byte makes the size odd, so the next two puts are refused for their position and not for
  // their value.
  builder.putU8(1);
  EXPECT_INTERNAL_ERROR(builder.putU16(2));  // at an odd size
  EXPECT_INTERNAL_ERROR(builder.putU32(3));
  EXPECT_INTERNAL_ERROR(builder.align(0));
  EXPECT_INTERNAL_ERROR(builder.align(3));
  EXPECT_INTERNAL_ERROR(builder.putStringRef(nullptr));
  // A refused call must leave the size alone: only the single accepted byte counts.
  EXPECT_EQ(builder.getSize(), 1u);
}

TEST_F(BinaryImageBuilderTest, SlotsTakeTheirValueOrTheirDistance) {
  BinaryImageBuilder builder;
  builder.init(0, 64);
  builder.reserveSlot(7);
  builder.putU32(0xEEEEEEEE);
  builder.reserveSlot(7);
  builder.reserveSlot(9);
  builder.reserveSlot(9);
  builder.patchSlotValue(7, 0x11223344);
  // An offset slot receives the target minus its own position, so the two slots with id 9, at 12
  // and 16, get 20 and 16 from one call.
  builder.patchSlotOffset(9, 32);
  EXPECT_EQ(wordAt(builder, 0), 0x11223344u);
  EXPECT_EQ(wordAt(builder, 8), 0x11223344u);
  EXPECT_EQ(wordAt(builder, 12), 32u - 12u);
  EXPECT_EQ(wordAt(builder, 16), 32u - 16u);
  EXPECT_FALSE(builder.hasSlotsLeft());
  // Consumed slots, and an id never reserved, cannot be patched.
  EXPECT_INTERNAL_ERROR(builder.patchSlotValue(7, 1));
  EXPECT_INTERNAL_ERROR(builder.patchSlotOffset(3, 1));
}

TEST_F(BinaryImageBuilderTest, StringPool) {
  BinaryImageBuilder builder;
  builder.init(0, 64);
  builder.putStringRef("color");
  builder.putStringRef("or");     // a suffix is stored again
  builder.putStringRef("color");  // an equal text is shared
  builder.putStringRef("");
  builder.finish();
  // Pool at 16: "color\0" at 0, "or\0" at 6, "\0" at 9.
  EXPECT_EQ(builder.getSize(), 16u + 10u);
  EXPECT_EQ(wordAt(builder, 0), 16u);
  // A reference is the distance from its own word: the pool at 16 plus 6 for "or", minus position
  // 4, gives 18.
  EXPECT_EQ(wordAt(builder, 4), 16u + 6u - 4u);
  EXPECT_EQ(wordAt(builder, 8), 16u - 8u);
  EXPECT_EQ(wordAt(builder, 12), 16u + 9u - 12u);
  EXPECT_STREQ(reinterpret_cast<const char*>(builder.getData() + 16), "color");
  EXPECT_STREQ(reinterpret_cast<const char*>(builder.getData() + 22), "or");

  // Without any string reference, finish adds no pool and no terminator.
  BinaryImageBuilder empty;
  empty.init(0, 64);
  empty.putU32(5);
  empty.finish();
  EXPECT_EQ(empty.getSize(), 4u);
}

TEST_F(BinaryImageBuilderTest, GrowsBeforeTheCapacityIsReached) {
  BinaryImageBuilder builder;
  builder.init(1, 8);
  builder.putU32(1);
  builder.putU32(2);  // ends exactly at the capacity
  EXPECT_GT(builder.getCapacity(), 8u);
  for (std::uint32_t i = 0; i < 3000; ++i) builder.putU32(i);
  for (std::uint32_t i = 0; i < 300; ++i) builder.putStringRef(("name" + std::to_string(i)).c_str());
  builder.finish();
  EXPECT_LT(builder.getSize(), builder.getCapacity());
  // With swap 1 the low byte comes last, hence the + 3; the 8 skips the first two words, and 2999
  // % 256 is 183.
  EXPECT_EQ(builder.getData()[8 + 4 * 2999 + 3], 2999 % 256);
}

}  // namespace
}  // namespace vorna::testing

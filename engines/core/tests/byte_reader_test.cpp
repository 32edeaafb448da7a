/*
 * Checks a bounds-checked reader over a byte buffer: integers come out little-endian, and a
 * refused read leaves the reader failed from then on. Sizes are chosen so that a careless
 * multiplication or addition would wrap to a small, seemingly valid number.
 */
#include <core/byte_reader.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(ByteReader, ReadsLittleEndianAndFailsForGood) {
    const uint8_t bytes[] = {0x4C, 0x4E, 0x41, 0x56, 0x02, 0x00, 0x00, 0x00, 0xFF};
    core::ByteReader in(bytes, sizeof bytes);
    uint32_t magic = 0, version = 0;
    ASSERT_TRUE(in.u32(magic));
    ASSERT_TRUE(in.u32(version));
    EXPECT_EQ(magic, 0x56414E4Cu);
    EXPECT_EQ(version, 2u);
    uint32_t past = 12345;
    EXPECT_FALSE(in.u32(past));
    EXPECT_EQ(past, 12345u);  // a failed read leaves its output alone
    uint8_t last = 0;
    EXPECT_FALSE(in.u8(last));  // the failure sticks although a byte remains
    EXPECT_FALSE(in.ok());
}

TEST(ByteReader, CountTimesSizeOverflowIsRefusedBeforeAnyRead) {
    std::vector<uint8_t> bytes(64, 0);
    struct Case {
        const char* what;
        uint64_t count, size;
    } const cases[] = {
        {"wraps 32 bits", 0x40000001u, 4},
        {"wraps 64 bits", 0x4000000000000001ull, 4},
        {"max times max", UINT64_MAX, UINT64_MAX},
        {"one past the end", 17, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core::ByteReader in(bytes.data(), bytes.size());
        EXPECT_FALSE(in.has(c.count, c.size));
        EXPECT_TRUE(in.take(c.count, c.size).empty());
        EXPECT_FALSE(in.ok());
        EXPECT_EQ(in.offset(), 0u);
    }
    core::ByteReader in(bytes.data(), bytes.size());
    float out[16];
    EXPECT_TRUE(in.readArray(out, 16));
    EXPECT_EQ(in.remaining(), 0u);
    core::ByteReader big(bytes.data(), bytes.size());
    EXPECT_FALSE(big.readArray(out, 0x4000000000000001ull));
}

TEST(ByteReader, SubSeekAndAlign) {
    std::vector<uint8_t> bytes(10, 1);
    core::ByteReader in(bytes.data(), bytes.size());
    // Refused sub-ranges leave the parent usable, as the calls below show; UINT64_MAX + 2 would
    // wrap to 1.
    EXPECT_FALSE(in.sub(8, 3).ok());
    EXPECT_FALSE(in.sub(UINT64_MAX, 2).ok());
    EXPECT_EQ(in.sub(8, 2).size(), 2u);
    ASSERT_TRUE(in.skip(1));
    ASSERT_TRUE(in.align(4));
    EXPECT_EQ(in.offset(), 4u);
    EXPECT_FALSE(in.seek(11));
}

}  // namespace

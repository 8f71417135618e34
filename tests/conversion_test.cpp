// conversion_test.cpp - the pixel-conversion library: layouts, intensity, lookup mapping of every
// sample width, and the wide tables
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "recorders.h"
#include "tavcnv32.h"

namespace tavtest {
namespace {

using ConversionTest = LibraryTest;

// Three 256-entry tables in a row, each the identity: entry j holds j, so entries 0, 256 and 512
// are all 0. The wide and float tests rely on this mapping giving back every sample they send
// through it.
std::vector<uint8_t> NeutralMapping()
{
    std::vector<uint8_t> mapping(768);
    for (int i = 0; i < 768; ++i) mapping[i] = static_cast<uint8_t>(i % 256);
    return mapping;
}

// The same seed gives the same mapping. Neighbouring entries are unrelated, so a wrong entry or a
// wrong interpolation weight is likely to show, which a smooth ramp could hide.
std::vector<uint8_t> RandomMapping(uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> mapping(768);
    for (auto& v : mapping) v = static_cast<uint8_t>(random());
    return mapping;
}

// Bit 0 is the top bit of byte 0, so bit n is read with a shift of 7 - n % 8. The largest case,
// offset 7 with count 23, ends before bit 30 and stays inside the 5 bytes.
TEST_F(ConversionTest, UnpackAndPackBitsAtEveryOffset)
{
    std::mt19937 random(1);
    for (int32_t offset = 0; offset < 8; ++offset) {
        for (uint16_t count : {0, 1, 7, 8, 9, 23}) {
            std::vector<uint8_t> bits(5);
            for (auto& b : bits) b = static_cast<uint8_t>(random());
            // One byte more than the count, holding a value that unpacking never gives (only 0 and
            // 255), so an overrun is visible even when the count is 0.
            std::vector<uint8_t> bytes(count + 1, 0x77);
            TavCnvUnpackBits(bytes.data(), bits.data(), count, offset);
            for (int i = 0; i < count; ++i) {
                const int bit = offset + i;
                EXPECT_EQ(bytes[i], (bits[bit / 8] >> (7 - bit % 8)) & 1 ? 255 : 0);
            }
            EXPECT_EQ(bytes[count], 0x77) << "wrote past the count";

            // Packing the flipped bytes flips exactly the count bits from the offset on.
            for (int i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(255 - bytes[i]);
            std::vector<uint8_t> packed = bits;
            TavCnvPackBits(packed.data(), bytes.data(), count, 128, offset);
            // All 40 bits are compared, not just the packed ones, because the first and last bytes
            // are shared with neighbouring bits that must survive.
            for (int bit = 0; bit < 40; ++bit) {
                const bool was = (bits[bit / 8] >> (7 - bit % 8)) & 1;
                const bool now = (packed[bit / 8] >> (7 - bit % 8)) & 1;
                const bool inside = bit >= offset && bit < offset + count;
                EXPECT_EQ(now, inside ? !was : was)
                    << "offset " << offset << " count " << count << " bit " << bit;
            }
        }
    }
}

TEST_F(ConversionTest, PackThresholdSetsBytesAtOrAboveIt)
{
    const uint8_t bytes[8] = {0, 126, 127, 128, 129, 200, 255, 1};
    uint8_t bits = 0;
    TavCnvPackBits(&bits, bytes, 8, 128, 0);
    // Bytes 3 to 6 (128, 129, 200, 255) reach 128, giving 0001 1110. Lowering the threshold to 127
    // adds byte 2, giving 0011 1110.
    EXPECT_EQ(bits, 0x1E);
    TavCnvPackBits(&bits, bytes, 8, 127, 0);
    EXPECT_EQ(bits, 0x3E);
    // The offset is taken mod 8.
    bits = 0;
    // 11 mod 8 is 3, so the single byte 255 sets bit 3 from the top, 0x80 >> 3 = 0x10, in the
    // first byte.
    TavCnvPackBits(&bits, bytes + 6, 1, 128, 11);
    EXPECT_EQ(bits, 0x10);
}

TEST_F(ConversionTest, PaletteIntensitySplitAndJoin)
{
    uint8_t palette[768];
    // The factor 5 is odd, so any 256 consecutive entries differ and a wrong index or colour
    // component cannot match by chance. Index 255 reads the last three bytes, 765 to 767.
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i * 5 + 1);
    const uint8_t indices[3] = {0, 255, 7};
    uint8_t colours[9];
    TavCnvPaletteToRgb(colours, indices, palette, 3);
    for (int p = 0; p < 3; ++p)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(colours[3 * p + k], palette[3 * indices[p] + k]);

    const uint8_t rgb[12] = {10, 20, 30, 255, 255, 254, 0, 0, 2, 1, 1, 1};
    uint8_t gray[4];
    TavCnvRgbToGray(gray, rgb, 4);
    // The expected values equal the sum of the three components divided by 3 and rounded down: 764
    // / 3 gives 254 and 2 / 3 gives 0.
    EXPECT_EQ(std::vector<uint8_t>(gray, gray + 4), (std::vector<uint8_t>{20, 254, 0, 1}));

    uint8_t planes[12], joined[12];
    TavCnvSplitRgb(planes, rgb, 4);
    // Split rows hold all the reds, then all the greens, then all the blues, each plane as long as
    // the pixel count. Joining must undo this exactly.
    EXPECT_EQ(std::vector<uint8_t>(planes, planes + 12),
              (std::vector<uint8_t>{10, 255, 0, 1, 20, 255, 0, 1, 30, 254, 2, 1}));
    TavCnvJoinRgb(joined, planes, 4);
    EXPECT_EQ(std::vector<uint8_t>(joined, joined + 12), std::vector<uint8_t>(rgb, rgb + 12));
}

// Source and destination are the same row, so the expected values are looked up from a copy taken
// before the call.
TEST_F(ConversionTest, EightBitLookupInPlace)
{
    const std::vector<uint8_t> mapping = RandomMapping(3);
    uint8_t row[6] = {0, 1, 2, 100, 200, 255};
    const std::vector<uint8_t> before(row, row + 6);
    TavCnvLutGray8(row, row, mapping.data(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(row[i], mapping[before[i]]);

    uint8_t rgb[6] = {1, 1, 1, 250, 251, 252};
    TavCnvLutRgb24(rgb, rgb, mapping.data(), 2);
    EXPECT_EQ(rgb[0], mapping[1]);
    // Each component has its own table: red starts at entry 0, green at 256 and blue at 512. Equal
    // components of 1 therefore read three different entries.
    EXPECT_EQ(rgb[1], mapping[256 + 1]);
    EXPECT_EQ(rgb[2], mapping[512 + 1]);
    EXPECT_EQ(rgb[5], mapping[512 + 252]);
}

// Keeping all 65,536 values needs interpolation. Sample 300 lies at 300 / 257, about entry 1.167,
// and comes back as 300, whereas the nearest entry alone would give 257.
TEST_F(ConversionTest, NeutralMappingKeepsEveryWideSample)
{
    const std::vector<uint8_t> neutral = NeutralMapping();
    std::vector<uint16_t> row(65536), copy;
    for (uint32_t s = 0; s < 65536; ++s) row[s] = static_cast<uint16_t>(s);
    copy = row;
    // The 65,536 samples go in two calls, 65,535 and then 1, so that neither count exceeds what 16
    // bits hold.
    TavCnvLutGray16(row.data(), row.data(), neutral.data(), 65535);
    TavCnvLutGray16(row.data() + 65535, row.data() + 65535, neutral.data(), 1);
    EXPECT_EQ(row, copy);

    std::vector<uint16_t> row12(4096);
    for (uint16_t s = 0; s < 4096; ++s) row12[s] = s;
    const std::vector<uint16_t> copy12 = row12;
    TavCnvLutGray12(row12.data(), row12.data(), neutral.data(), 4096);
    EXPECT_EQ(row12, copy12);
}

TEST_F(ConversionTest, WideSamplesAreInterpolatedBetweenEntries)
{
    std::vector<uint8_t> mapping(768, 0);
    for (int j = 0; j < 256; ++j) mapping[j] = static_cast<uint8_t>(255 - j);  // inversion
    // These two replace 155 and 154 with a full-scale step, so the result between them is the
    // interpolation fraction itself on the output scale.
    mapping[100] = 0;
    mapping[101] = 255;
    // 16-bit 25,443 lies at entry 99.0 (25,443 x 255 = 99 x 65,535 + 0): exactly entry 99.
    // 12-bit 1,614 lies at 1,614 x 255 = 100 x 4,095 + 2,070: 2,070 / 4,095 of the way from
    // entry 100 (0) to entry 101 (255), which is 2,070 on the 12-bit scale.
    const uint16_t in16[3] = {0, 25443, 65535};
    uint16_t out16[3];
    TavCnvLutGray16(out16, in16, mapping.data(), 3);
    EXPECT_EQ(out16[0], 65535);
    EXPECT_EQ(out16[1], (255 - 99) * 257);
    EXPECT_EQ(out16[2], 0);
    const uint16_t in12[3] = {1614, 0xF000 | 4095, 0};
    uint16_t out12[3];
    TavCnvLutGray12(out12, in12, mapping.data(), 3);
    EXPECT_EQ(out12[0], 2070);
    EXPECT_EQ(out12[1], 0);  // the high bits are not part of the sample
    EXPECT_EQ(out12[2], 4095);
}

// The direct lookup is the reference: a table built from a mapping must give the same result for
// every 16-bit word, under three random mappings.
TEST_F(ConversionTest, TablesGiveTheSameAsTheMapping)
{
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const std::vector<uint8_t> mapping = RandomMapping(seed);
        std::vector<uint16_t> table12(4096), table16(65536);
        ASSERT_EQ(TavCnvMakeTable12(mapping.data(), table12.data()), table12.data());
        ASSERT_EQ(TavCnvMakeTable16(mapping.data(), table16.data()), table16.data());
        std::vector<uint16_t> samples(65536), direct(65536), viaTable(65536);
        for (uint32_t s = 0; s < 65536; ++s) samples[s] = static_cast<uint16_t>(s);
        for (uint32_t start = 0; start < 65536; start += 16384) {
            TavCnvLutGray16(direct.data() + start, samples.data() + start, mapping.data(), 16384);
            TavCnvLutGray16Table(viaTable.data() + start, samples.data() + start, table16.data(), 16384);
        }
        EXPECT_EQ(direct, viaTable) << "16-bit, seed " << seed;
        for (uint32_t start = 0; start < 65536; start += 16384) {
            // The samples still run to 65,535 here, while the 12-bit table has 4,096 entries. Both
            // routes must drop the high four bits to agree.
            TavCnvLutGray12(direct.data() + start, samples.data() + start, mapping.data(), 16384);
            TavCnvLutGray12Table(viaTable.data() + start, samples.data() + start, table12.data(), 16384);
        }
        EXPECT_EQ(direct, viaTable) << "12-bit, seed " << seed;
    }
    uint16_t table[4096];
    // Success returns the table pointer that was passed in; a null mapping or a null table returns
    // null.
    EXPECT_EQ(TavCnvMakeTable12(nullptr, table), nullptr);
    EXPECT_EQ(TavCnvMakeTable16(NeutralMapping().data(), nullptr), nullptr);
}

TEST_F(ConversionTest, FloatSamplesArePlacedByTheRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<uint8_t> neutral = NeutralMapping();
    const double range[2] = {-1.0, 3.0};
    std::vector<float> row = {-1.0f, 0.0f, 0.123f, 2.5f, 3.0f, static_cast<float>(nan)};
    const std::vector<float> before = row;
    TavCnvLutFloat(row.data(), row.data(), neutral.data(), static_cast<uint16_t>(row.size()), range);
    // The loop stops before the last sample, since a NaN never compares equal, even to itself; it
    // is checked separately below.
    for (size_t i = 0; i + 1 < row.size(); ++i) EXPECT_EQ(row[i], before[i]) << before[i];
    EXPECT_TRUE(std::isnan(row.back()));

    std::vector<uint8_t> inverse(768);
    // Inversion mirrors a sample within the range, so v becomes -1 + 3 - v. Sample 1.0 lies at
    // position 127.5, between entries holding 128 and 127, and so maps to itself.
    for (int j = 0; j < 768; ++j) inverse[j] = static_cast<uint8_t>(255 - j % 256);
    std::vector<float> out = {-1.0f, 3.0f, 1.0f, -50.0f, 50.0f};
    TavCnvLutFloat(out.data(), out.data(), inverse.data(), 5, range);
    EXPECT_FLOAT_EQ(out[0], 3.0f);
    EXPECT_FLOAT_EQ(out[1], -1.0f);
    EXPECT_FLOAT_EQ(out[2], 1.0f);
    EXPECT_FLOAT_EQ(out[3], 3.0f);  // outside the range: placed at its end
    EXPECT_FLOAT_EQ(out[4], -1.0f);

    const double flat[2] = {2.0, 2.0};  // no width: nothing to place, samples kept
    std::vector<float> kept = {1.0f, 2.0f, 7.0f};
    // The inverse mapping is used because a neutral one would also leave samples unchanged and
    // could not show that the lookup was skipped.
    TavCnvLutFloat(kept.data(), kept.data(), inverse.data(), 3, flat);
    EXPECT_EQ(kept, (std::vector<float>{1.0f, 2.0f, 7.0f}));
}

}  // namespace
}  // namespace tavtest

// point_simd_test.cpp - the SIMD twins of the point operations' row kernels (invert, posterize)
// against their scalar definitions on every awkward width, start offset and instruction set
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "frame.h"
#include "invert.h"
#include "posterize.h"
#include "recorders.h"
#include "twin_check.h"

namespace tavtest {
namespace {

using PointSimdTest = LibraryTest;

using Table = std::array<uint8_t, 256>;

// Maps each byte to itself, so a channel given this table comes out unchanged.
// PosterizeBytesMatchesItsDefinition uses it for the components that a colour row leaves alone.
Table Identity()
{
    Table table{};
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
    return table;
}

// Keeps the low 8 bits of each draw. The generator is taken by reference and moves on, so two
// calls in a row give different tables, while a caller with a fixed seed gets the same tables on
// each run.
Table RandomTable(std::mt19937& random)
{
    Table table{};
    for (auto& v : table) v = static_cast<uint8_t>(random());
    return table;
}

// Runs each byte value through the library's own scalar PosterizeSample. Both twins of a test are
// given the same table, so these tests show that the kernels agree on a lookup, not that the
// levels in the table are right.
Table PosterizeLevels(uint32_t bits)
{
    Table table{};
    for (int i = 0; i < 256; ++i) table[i] = tav::PosterizeSample(static_cast<uint8_t>(i), bits);
    return table;
}

// Grey rows XOR 0xFF throughout, colour rows a pattern with a component left alone; bilevel rows
// with edge masks; the 8 high bits of 12-bit and 16-bit words; floats through the truncation.
TEST_F(PointSimdTest, InvertKernelsMatchTheirDefinitions)
{
    // XOR with 0xFF flips a byte and XOR with 0x00 leaves it. The second pattern therefore exposes
    // a kernel that loses its place in the three-byte cycle, which the uniform first pattern
    // cannot do.
    const uint8_t patterns[2][3] = {{0xFF, 0xFF, 0xFF}, {0xFF, 0x00, 0xFF}};
    ForEachSimdTarget([&] {
        // Fetched inside the callback so that the lookup is made again for each target. A set
        // fetched before the loop would be the same one on each turn.
        const tav::InvertKernels kernels = tav::InvertKernelsSimd();
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& random) {
            for (const auto& pattern : patterns) {
                SCOPED_TRACE("bytes");
                // The scalar function goes first, as the definition, and the SIMD kernel second.
                // Both are given the same count and the same pattern.
                ExpectTwins<uint8_t>(
                    count, offset, random, RandomByte,
                    [&](uint8_t* row, uint32_t n) { tav::InvertBytes(row, n, pattern); },
                    [&](uint8_t* row, uint32_t n) { kernels.bytes(row, n, pattern); });
            }
            {
                SCOPED_TRACE("bilevel");
                // 0x1F has its top three bits clear and 0xF8 its low three, so neither mask covers
                // a whole byte. The two differ, so a kernel that swapped them or ignored one would
                // not match its twin.
                const tav::EdgeMasks masks{0x1F, 0xF8};
                ExpectTwins<uint8_t>(
                    count, offset, random, RandomByte,
                    [&](uint8_t* row, uint32_t n) { tav::InvertBilevel(row, n, masks); },
                    [&](uint8_t* row, uint32_t n) { kernels.bilevel(row, n, masks); });
            }
            // The list needs both pairs to have one type, so the 12-bit and 16-bit functions must
            // keep the same signature. A kernel with an extra parameter needs its own ExpectTwins
            // call, as the float sums have below.
            for (auto [scalar, simd] : {std::pair{&tav::InvertGray12, kernels.gray12},
                                        std::pair{&tav::InvertGray16, kernels.gray16}}) {
                SCOPED_TRACE("words");
                ExpectTwins<uint16_t>(count, offset, random, RandomWord, scalar, simd);
            }
            // This trace lasts to the end of the callback. The traces above sit in inner scopes,
            // so they are gone by now and do not label a float failure.
            SCOPED_TRACE("float");
            ExpectTwins<float>(count, offset, random, AwkwardFloat, tav::InvertFloat, kernels.floats);
        });
    });
}

// Full width: the low 12 bits complemented, the whole word complemented, and sum - v over float
// ranges that start at 0, do not, and push results beyond the largest float.
TEST_F(PointSimdTest, FullWidthInvertKernelsMatchTheirDefinitions)
{
    // The sum has to stay a double: 6e38 is above the largest float, about 3.4e38. With v = 3e38
    // the result 3e38 fits again, while v = 0 leaves 6e38, which does not. A kernel that first
    // narrowed the sum to float would get infinity for both.
    const double sums[] = {1.0, 0.0, 255.0, -3.5, 65535.0, 6e38, -6e38};
    ForEachSimdTarget([&] {
        const tav::InvertKernels kernels = tav::InvertKernelsSimd();
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& random) {
            for (auto [scalar, simd] : {std::pair{&tav::InvertGray12Full, kernels.gray12Full},
                                        std::pair{&tav::InvertGray16Full, kernels.gray16Full}}) {
                SCOPED_TRACE("words");
                ExpectTwins<uint16_t>(count, offset, random, AwkwardSample<uint16_t>, scalar, simd);
            }
            for (const double sum : sums) {
                // The sum is part of the trace because the seven passes are otherwise alike, and a
                // failure has to say which one it came from.
                SCOPED_TRACE(::testing::Message() << "float, range sum " << sum);
                ExpectTwins<float>(
                    count, offset, random, AwkwardFloat,
                    [&](float* row, uint32_t n) { tav::InvertFloatFull(row, n, sum); },
                    [&](float* row, uint32_t n) { kernels.floatsFull(row, n, sum); });
            }
        });
    });
}

// The kernels one call runs, looked up once for it, on rows long enough for every way through
// them (four vectors of the widest instruction set a turn, single vectors, 16-byte vectors, bytes).
TEST_F(PointSimdTest, InvertKernelsOfOneCallMatchTheirDefinitions)
{
    // 351 elements: 256 for one turn of four 64-byte vectors, 64 for a single vector, 16 for a
    // short one and 15 left over. For words and floats the same count is two and four times as
    // many bytes, so their loops take more turns.
    constexpr size_t kLongRow = 4 * 64 + 64 + 16 + 15;
    // Three different bytes too, so that a lane given another phase's byte shows.
    const uint8_t patterns[3][3] = {{0xFF, 0xFF, 0xFF}, {0x00, 0xFF, 0xFF}, {0x0F, 0x33, 0xC5}};
    ForEachSimdTarget([&] {
        const tav::InvertKernels kernels = tav::InvertKernelsSimd();
        ForEachCountAndOffset(kLongRow, [&](size_t count, size_t offset, std::mt19937& random) {
            // 16, 64 and 256 all leave 1 when divided by 3, so the pattern moves on by one byte
            // from each such block to the next. Restarting it at a block boundary would give wrong
            // bytes with the two patterns that are not uniform.
            for (const auto& pattern : patterns) {
                SCOPED_TRACE("bytes");
                ExpectTwins<uint8_t>(
                    count, offset, random, RandomByte,
                    [&](uint8_t* row, uint32_t n) { tav::InvertBytes(row, n, pattern); },
                    [&](uint8_t* row, uint32_t n) { kernels.bytes(row, n, pattern); });
            }
            {
                SCOPED_TRACE("bilevel");
                // 0x3F lacks the top two bits and 0xE0 the low five. The uneven pair shows swapped
                // masks here as well, now on rows long enough for the unrolled loop.
                const tav::EdgeMasks masks{0x3F, 0xE0};
                ExpectTwins<uint8_t>(
                    count, offset, random, RandomByte,
                    [&](uint8_t* row, uint32_t n) { tav::InvertBilevel(row, n, masks); },
                    [&](uint8_t* row, uint32_t n) { kernels.bilevel(row, n, masks); });
            }
            SCOPED_TRACE("words and floats");
            ExpectTwins<uint16_t>(count, offset, random, RandomWord, tav::InvertGray12, kernels.gray12);
            ExpectTwins<uint16_t>(count, offset, random, RandomWord, tav::InvertGray16, kernels.gray16);
            ExpectTwins<float>(count, offset, random, AwkwardFloat, tav::InvertFloat, kernels.floats);
            ExpectTwins<uint16_t>(count, offset, random, RandomWord, tav::InvertGray12Full,
                                  kernels.gray12Full);
            ExpectTwins<uint16_t>(count, offset, random, RandomWord, tav::InvertGray16Full,
                                  kernels.gray16Full);
            // The sum is a constant here because the test above already goes through the awkward
            // sums. This call is about the row length, and -3.5 is exact in binary.
            ExpectTwins<float>(
                count, offset, random, AwkwardFloat,
                [](float* row, uint32_t n) { tav::InvertFloatFull(row, n, -3.5); },
                [&](float* row, uint32_t n) { kernels.floatsFull(row, n, -3.5); });
        });
    });
}

// Grey rows pass one table three times; colour rows the levels or the identity per channel
// flag; three different tables are more than the shuffles take on and go the scalar way.
TEST_F(PointSimdTest, PosterizeBytesMatchesItsDefinition)
{
    // The fixed seed gives the same random tables on each run, so a failure can be repeated.
    std::mt19937 tableRandom(7);
    // The tables are named locals because tableSets keeps only pointers into them. They must
    // outlive all the loops below, so a temporary in the list would leave a dangling pointer.
    const Table identity = Identity(), levels3 = PosterizeLevels(3), levels6 = PosterizeLevels(6);
    const Table levels1 = PosterizeLevels(1), random1 = RandomTable(tableRandom),
                random2 = RandomTable(tableRandom);
    // Each entry holds one table for each of the three bytes of a pixel. The first three sets
    // repeat one table, the next two change some components and keep the others, the sixth changes
    // nothing, and the last mixes two random tables, neither of which is the identity.
    const std::vector<std::array<const uint8_t*, 3>> tableSets = {
        {levels3.data(), levels3.data(), levels3.data()},
        {levels6.data(), levels6.data(), levels6.data()},
        {random1.data(), random1.data(), random1.data()},
        {levels1.data(), identity.data(), levels1.data()},
        {identity.data(), identity.data(), levels6.data()},
        {identity.data(), identity.data(), identity.data()},
        {random1.data(), random2.data(), random1.data()},
    };
    ForEachSimdTarget([&] {
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& random) {
            for (const auto& tables : tableSets) {
                ExpectTwins<uint8_t>(
                    count, offset, random, RandomByte,
                    [&](uint8_t* row, uint32_t n) { tav::PosterizeBytes(row, n, tables.data()); },
                    [&](uint8_t* row, uint32_t n) { tav::PosterizeBytesSimd(row, n, tables.data()); });
            }
        });
    });
}

TEST_F(PointSimdTest, PosterizeWordsMatchesItsDefinition)
{
    std::mt19937 tableRandom(8);
    // The random table follows no rule. A kernel that worked out levels by bit tricks instead of
    // looking them up could pass with the first table but not with this one.
    const Table levels = PosterizeLevels(2), random = RandomTable(tableRandom);
    ForEachSimdTarget([&] {
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& rows) {
            // The shift says where the 8 bits used as the index start: 4 for 12-bit samples, 8 for
            // 16-bit ones. For example, 0x0ABC with shift 4 looks up entry 0xAB.
            for (const unsigned shift : {4u, 8u}) {
                for (const Table* table : {&levels, &random}) {
                    ExpectTwins<uint16_t>(
                        count, offset, rows, RandomWord,
                        [&](uint16_t* row, uint32_t n) { tav::PosterizeWords(row, n, table->data(), shift); },
                        [&](uint16_t* row, uint32_t n) {
                            tav::PosterizeWordsSimd(row, n, table->data(), shift);
                        });
                }
            }
        });
    });
}

// Every bits value of both widths, dividing the width or not.
TEST_F(PointSimdTest, FullWidthPosterizeWordsMatchesItsDefinition)
{
    ForEachSimdTarget([&] {
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& rows) {
            for (const uint32_t width : {12u, 16u}) {
                // With 12 bits of width, 4 bits repeat as three whole copies, while 5 bits give
                // two copies and the first 2 bits of a third. The last turn, where bits equals the
                // width, keeps the whole sample.
                for (uint32_t bits = 1; bits <= width; ++bits) {
                    SCOPED_TRACE(::testing::Message() << "width " << width << ", bits " << bits);
                    ExpectTwins<uint16_t>(
                        count, offset, rows, AwkwardSample<uint16_t>,
                        [&](uint16_t* row, uint32_t n) { tav::PosterizeWordsFull(row, n, bits, width); },
                        [&](uint16_t* row, uint32_t n) { tav::PosterizeWordsFullSimd(row, n, bits, width); });
                }
            }
        });
    });
}

// Ranges from 0, not from 0, tiny and huge, constant and upside down, with infinite and NaN ends;
// 3 and 16 bits.
TEST_F(PointSimdTest, FullWidthPosterizeFloatMatchesItsDefinition)
{
    const double inf = std::numeric_limits<double>::infinity(),
                 nan = std::numeric_limits<double>::quiet_NaN();
    // No expected values are written down, since the scalar kernel is the reference even for the
    // odd ranges. {5, 5} has width 0, {5, -5} a negative width, {-3e38, 3e38} a span that only a
    // double holds, and {-1e300, 1e300} ends that no float holds.
    const double ranges[][2] = {{0, 1}, {-300, 700}, {100, 200}, {-1e-30, 1e-30}, {-3e38, 3e38},
                                {5, 5}, {5, -5},     {0, inf},   {nan, nan},      {-1e300, 1e300}};
    ForEachSimdTarget([&] {
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& random) {
            for (const auto& range : ranges) {
                // 3 bits give 8 levels and 16 bits give 65,536, the most that TavPosterizeFull
                // accepts for float images.
                for (const uint32_t bits : {3u, 16u}) {
                    SCOPED_TRACE(::testing::Message()
                                 << "range " << range[0] << " .. " << range[1] << ", bits " << bits);
                    const tav::FloatLevels levels{range[0], range[1], bits};
                    ExpectTwins<float>(
                        count, offset, random, AwkwardFloat,
                        [&](float* row, uint32_t n) { tav::PosterizeFloatFull(row, n, levels); },
                        [&](float* row, uint32_t n) { tav::PosterizeFloatFullSimd(row, n, levels); });
                }
            }
        });
    });
}

// The index is taken from the integer part of the sample, so the twins must also agree on NaN and
// on values too large for an integer, before the table is read at all.
TEST_F(PointSimdTest, PosterizeFloatMatchesItsDefinition)
{
    const Table levels = PosterizeLevels(3);
    ForEachSimdTarget([&] {
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& random) {
            ExpectTwins<float>(
                count, offset, random, AwkwardFloat,
                [&](float* row, uint32_t n) { tav::PosterizeFloat(row, n, levels.data()); },
                [&](float* row, uint32_t n) { tav::PosterizeFloatSimd(row, n, levels.data()); });
        });
    });
}

}  // namespace
}  // namespace tavtest

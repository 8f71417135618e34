// point_simd_test.cpp - the SIMD twins of the point operations' and merge's row kernels, and the
// SIMD paths of the conversion library's lookups and the image library's histogram, against
// their scalar definitions on every awkward width, start offset and instruction set
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "frame.h"
#include "kernel_check.h"
#include "lookup_kernels.h"
#include "merge.h"
#include "posterize.h"
#include "recorders.h"
#include "tavimg32.h"

namespace tavtest {
namespace {

using PointSimdTest = LibraryTest;

using Table = std::array<uint8_t, 256>;

Table Identity()
{
    Table table{};
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
    return table;
}

Table RandomTable(std::mt19937& random)
{
    Table table{};
    for (auto& v : table) v = static_cast<uint8_t>(random());
    return table;
}

Table PosterizeLevels(uint32_t bits)
{
    Table table{};
    for (int i = 0; i < 256; ++i) table[i] = tav::PosterizeSample(static_cast<uint8_t>(i), bits);
    return table;
}

const auto kByte = [](std::mt19937& r) { return static_cast<uint8_t>(r()); };
const auto kWord = [](std::mt19937& r) { return static_cast<uint16_t>(r()); };

// Runs a SIMD kernel and its scalar definition on copies of one random row and compares them.
template <typename T, typename Make, typename Scalar, typename Simd>
void ExpectTwins(size_t count, size_t offset, std::mt19937& random, Make make, Scalar scalar, Simd simd)
{
    GuardedRow<T> expected(count, offset), actual(count, offset);
    expected.Fill(random, make);
    std::memcpy(actual.data(), expected.data(), count * sizeof(T));
    scalar(expected.data(), static_cast<uint32_t>(count));
    simd(actual.data(), static_cast<uint32_t>(count));
    EXPECT_EQ(actual.Contents(), expected.Contents());
    EXPECT_TRUE(actual.GuardsIntact());
}

// Grey rows pass one table three times; colour rows the levels or the identity per channel
// flag; three different tables are more than the shuffles take on and go the scalar way.
TEST_F(PointSimdTest, PosterizeBytesMatchesItsDefinition)
{
    std::mt19937 tableRandom(7);
    const Table identity = Identity(), levels3 = PosterizeLevels(3), levels6 = PosterizeLevels(6);
    const Table levels1 = PosterizeLevels(1), random1 = RandomTable(tableRandom),
                random2 = RandomTable(tableRandom);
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
                    count, offset, random, kByte,
                    [&](uint8_t* row, uint32_t n) { tav::PosterizeBytes(row, n, tables.data()); },
                    [&](uint8_t* row, uint32_t n) { tav::PosterizeBytesSimd(row, n, tables.data()); });
            }
        });
    });
}

TEST_F(PointSimdTest, PosterizeWordsMatchesItsDefinition)
{
    std::mt19937 tableRandom(8);
    const Table levels = PosterizeLevels(2), random = RandomTable(tableRandom);
    ForEachSimdTarget([&] {
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& rows) {
            for (const unsigned shift : {4u, 8u}) {
                for (const Table* table : {&levels, &random}) {
                    ExpectTwins<uint16_t>(
                        count, offset, rows, kWord,
                        [&](uint16_t* row, uint32_t n) { tav::PosterizeWords(row, n, table->data(), shift); },
                        [&](uint16_t* row, uint32_t n) {
                            tav::PosterizeWordsSimd(row, n, table->data(), shift);
                        });
                }
            }
        });
    });
}

using Combiner = void (*)(uint8_t*, const uint8_t*, uint32_t, int32_t, int32_t, int32_t);
struct CombinerTwins {
    const char* mode;
    Combiner scalar, simd;
};
// Each mode's twin with ordinary stores and with streaming stores.
const CombinerTwins kCombiners[] = {
    {"copy", tav::MergeCopy, tav::MergeCopySimd},
    {"and", tav::MergeAnd, tav::MergeAndSimd},
    {"or", tav::MergeOr, tav::MergeOrSimd},
    {"nand", tav::MergeNand, tav::MergeNandSimd},
    {"nor", tav::MergeNor, tav::MergeNorSimd},
    {"copy, streamed", tav::MergeCopy, tav::MergeCopyStreamSimd},
    {"and, streamed", tav::MergeAnd, tav::MergeAndStreamSimd},
    {"or, streamed", tav::MergeOr, tav::MergeOrStreamSimd},
    {"nand, streamed", tav::MergeNand, tav::MergeNandStreamSimd},
    {"nor, streamed", tav::MergeNor, tav::MergeNorStreamSimd},
};

// Bytes of a merged row of `width` pixels whose first pixel is at bit (left mod 8) (bilevel).
size_t MergedBytes(int32_t type, size_t width, int32_t left)
{
    if (type == TAV_PIX_BILEVEL) return tav::BilevelRowBytes(static_cast<uint32_t>(width), left);
    return width * tav::MergeBytesPerPixel(type);
}

// The start offset of the k-th test row of bytes that puts it on a sample boundary, as the image
// library gives rows of 16-bit and float samples.
size_t SampleOffset(int32_t type, size_t k)
{
    const size_t sample = type == TAV_PIX_FLOAT                              ? 4
                          : type == TAV_PIX_GRAY12 || type == TAV_PIX_GRAY16 ? 2
                                                                             : 1;
    return (sample - GuardedRow<uint8_t>::kGuard % sample) % sample + sample * k;
}

// Every pixel type the combiners tell apart, and for bilevel rows first pixels at different bit
// positions in the two rows, in both directions.
TEST_F(PointSimdTest, MergeCombinersMatchTheirDefinitions)
{
    struct Layout {
        int32_t type, dstLeft, srcLeft;
    };
    const Layout layouts[] = {
        {TAV_PIX_GRAY8, 0, 0},   {TAV_PIX_RGB24, 0, 0},   {TAV_PIX_GRAY12, 0, 0},   {TAV_PIX_GRAY16, 0, 0},
        {TAV_PIX_FLOAT, 0, 0},   {TAV_PIX_BILEVEL, 0, 0}, {TAV_PIX_BILEVEL, 3, 3},  {TAV_PIX_BILEVEL, 0, 5},
        {TAV_PIX_BILEVEL, 6, 1}, {TAV_PIX_BILEVEL, 1, 7}, {TAV_PIX_BILEVEL, 15, 8},
    };
    ForEachSimdTarget([&] {
        ForEachCountAndOffset(kAwkwardCount, [&](size_t width, size_t offset, std::mt19937& random) {
            for (const Layout& layout : layouts) {
                const size_t dstBytes = MergedBytes(layout.type, width, layout.dstLeft);
                const size_t srcBytes = MergedBytes(layout.type, width, layout.srcLeft);
                GuardedRow<uint8_t> source(srcBytes, SampleOffset(layout.type, 3 - offset));
                source.Fill(random, kByte);
                for (const CombinerTwins& twins : kCombiners) {
                    SCOPED_TRACE(::testing::Message() << twins.mode << ", type " << layout.type << ", lefts "
                                                      << layout.dstLeft << " and " << layout.srcLeft);
                    ExpectTwins<uint8_t>(
                        dstBytes, SampleOffset(layout.type, offset), random, kByte,
                        [&](uint8_t* row, uint32_t) {
                            twins.scalar(row, source.data(), static_cast<uint32_t>(width), layout.type,
                                         layout.dstLeft, layout.srcLeft);
                        },
                        [&](uint8_t* row, uint32_t) {
                            twins.simd(row, source.data(), static_cast<uint32_t>(width), layout.type,
                                       layout.dstLeft, layout.srcLeft);
                        });
                    EXPECT_TRUE(source.GuardsIntact());
                }
            }
        });
    });
}

// Rows of one buffer that overlap (images wrapping the same memory): the definition combines
// from the left, reading what it has already written where the destination lies ahead.
TEST_F(PointSimdTest, MergeCombinersOfOverlappingRowsMatchTheirDefinitions)
{
    std::mt19937 random(11);
    std::vector<uint8_t> original(1000);
    for (auto& v : original) v = static_cast<uint8_t>(random());
    ForEachSimdTarget([&] {
        for (const int32_t type : {TAV_PIX_GRAY8, TAV_PIX_GRAY12, TAV_PIX_BILEVEL}) {
            for (const int displacement : {-70, -33, -1, 0, 1, 2, 31, 64, 95}) {
                for (const CombinerTwins& twins : kCombiners) {
                    SCOPED_TRACE(::testing::Message() << twins.mode << ", type " << type << ", destination "
                                                      << displacement << " bytes from the source");
                    std::vector<uint8_t> expected = original, actual = original;
                    const uint32_t width = type == TAV_PIX_BILEVEL ? 1500 : 150;
                    // 12-bit rows start on a sample.
                    const size_t source = 200,
                                 dest = source + displacement * (type == TAV_PIX_GRAY12 ? 2 : 1);
                    twins.scalar(expected.data() + dest, expected.data() + source, width, type, 5, 2);
                    twins.simd(actual.data() + dest, actual.data() + source, width, type, 5, 2);
                    EXPECT_EQ(actual, expected);
                }
            }
        }
    });
}

// Floats of every kind the truncation to an integer part must handle: fractions, negatives,
// values at and beyond the 32-bit limits, infinities and NaN.
float AwkwardFloat(std::mt19937& random)
{
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              2147483648.0f,
                              -2147483648.0f,
                              2147483520.0f,
                              -2147483904.0f,
                              3e9f,
                              -3e9f,
                              -0.5f,
                              -0.0f,
                              255.5f,
                              256.0f};
    if (random() % 4 == 0) return specials[random() % std::size(specials)];
    return std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(random);
}

// Floats compared bit for bit: a NaN differs from itself.
std::vector<uint32_t> BitsOf(const float* samples, size_t count)
{
    std::vector<uint32_t> bits(count);
    if (count > 0) std::memcpy(bits.data(), samples, count * sizeof(float));
    return bits;
}

TEST_F(PointSimdTest, PosterizeFloatMatchesItsDefinition)
{
    const Table levels = PosterizeLevels(3);
    ForEachSimdTarget([&] {
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& random) {
            GuardedRow<float> expected(count, offset), actual(count, offset);
            expected.Fill(random, AwkwardFloat);
            std::memcpy(actual.data(), expected.data(), count * sizeof(float));
            tav::PosterizeFloat(expected.data(), static_cast<uint32_t>(count), levels.data());
            tav::PosterizeFloatSimd(actual.data(), static_cast<uint32_t>(count), levels.data());
            EXPECT_EQ(BitsOf(actual.data(), count), BitsOf(expected.data(), count));
            EXPECT_TRUE(actual.GuardsIntact());
        });
    });
}

// The mapping's three tables: as the image library hands them out (one table three times), and
// three different ones.
std::vector<std::vector<uint8_t>> Mappings()
{
    std::mt19937 random(9);
    std::vector<uint8_t> same(768), different(768);
    for (int i = 0; i < 256; ++i) same[i] = same[256 + i] = same[512 + i] = static_cast<uint8_t>(random());
    for (auto& v : different) v = static_cast<uint8_t>(random());
    return {same, different};
}

// Grey and colour rows, in place and into another row.
TEST_F(PointSimdTest, EightBitLookupsMatchTheirDefinitions)
{
    using Lookup = void (*)(uint8_t*, const uint8_t*, const uint8_t*, uint16_t);
    struct Twins {
        size_t components;
        Lookup scalar, simd;
    };
    const Twins twins[] = {{1, tavcnv::LutGray8Row, tavcnv::LutGray8RowSimd},
                           {3, tavcnv::LutRgb24Row, tavcnv::LutRgb24RowSimd}};
    const auto mappings = Mappings();
    ForEachSimdTarget([&] {
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& random) {
            const auto n = static_cast<uint16_t>(count);
            for (const auto& mapping : mappings) {
                for (const Twins& lookup : twins) {
                    SCOPED_TRACE(::testing::Message() << lookup.components << " components");
                    const size_t bytes = lookup.components * count;
                    ExpectTwins<uint8_t>(
                        bytes, offset, random, kByte,
                        [&](uint8_t* row, uint32_t) { lookup.scalar(row, row, mapping.data(), n); },
                        [&](uint8_t* row, uint32_t) { lookup.simd(row, row, mapping.data(), n); });
                    GuardedRow<uint8_t> source(bytes, 3 - offset);
                    source.Fill(random, kByte);
                    ExpectTwins<uint8_t>(
                        bytes, offset, random, kByte,
                        [&](uint8_t* row, uint32_t) { lookup.scalar(row, source.data(), mapping.data(), n); },
                        [&](uint8_t* row, uint32_t) { lookup.simd(row, source.data(), mapping.data(), n); });
                }
            }
        });
    });
}

// A target that starts inside the source reads bytes it has already written, in the order of
// the bytes; the twin gives the same, however its loop is made.
TEST_F(PointSimdTest, EightBitLookupsIntoAnOverlappingRowMatchTheirDefinitions)
{
    const auto mapping = Mappings()[1];
    ForEachSimdTarget([&] {
        for (const size_t shift : {1u, 5u, 40u}) {
            std::mt19937 random(static_cast<uint32_t>(shift));
            const size_t count = 150;
            std::vector<uint8_t> expected(count + shift);
            for (auto& v : expected) v = static_cast<uint8_t>(random());
            std::vector<uint8_t> actual = expected;
            const auto n = static_cast<uint16_t>(count);
            tavcnv::LutGray8Row(expected.data() + shift, expected.data(), mapping.data(), n);
            tavcnv::LutGray8RowSimd(actual.data() + shift, actual.data(), mapping.data(), n);
            EXPECT_EQ(actual, expected) << "target " << shift << " bytes into the source";
        }
    });
}

TEST_F(PointSimdTest, FloatLookupMatchesItsDefinition)
{
    const auto mapping = Mappings()[1];
    const double ranges[][2] = {{-3.5, 250.25}, {-1000.0, 1000.0}, {0.0, 1e-30}, {2.0, 2.0}};
    ForEachSimdTarget([&] {
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& random) {
            const auto n = static_cast<uint16_t>(count);
            for (const auto& range : ranges) {
                SCOPED_TRACE(::testing::Message() << "range " << range[0] << " to " << range[1]);
                GuardedRow<float> source(count, 3 - offset);
                source.Fill(random, AwkwardFloat);
                for (const bool inPlace : {true, false}) {
                    GuardedRow<float> expected(count, offset), actual(count, offset);
                    expected.Fill(random, AwkwardFloat);
                    std::memcpy(actual.data(), expected.data(), count * sizeof(float));
                    tavcnv::LutFloatRow(expected.data(), inPlace ? expected.data() : source.data(),
                                        mapping.data(), n, range);
                    tavcnv::LutFloatRowSimd(actual.data(), inPlace ? actual.data() : source.data(),
                                            mapping.data(), n, range);
                    EXPECT_EQ(BitsOf(actual.data(), count), BitsOf(expected.data(), count))
                        << (inPlace ? "in place" : "into another row");
                    EXPECT_TRUE(actual.GuardsIntact());
                }
            }
        });
    });
}

// The 8-bit level of every pixel as the image library defines it, counted one by one in the test.
std::array<uint32_t, 256> CountLevels(int32_t type, const uint8_t* pixels, size_t stride, int32_t width,
                                      int32_t height)
{
    std::array<uint32_t, 256> counts{};
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + stride * static_cast<size_t>(y);
        for (int32_t x = 0; x < width; ++x) {
            if (type == TAV_PIX_RGB24) {
                ++counts[(row[3 * x] + row[3 * x + 1] + row[3 * x + 2]) / 3];
            } else if (type == TAV_PIX_GRAY12 || type == TAV_PIX_GRAY16) {
                uint16_t word;
                std::memcpy(&word, row + 2 * x, 2);
                ++counts[type == TAV_PIX_GRAY12 ? (word >> 4) & 0xFF : word >> 8];
            } else {
                ++counts[row[x]];
            }
        }
    }
    return counts;
}

// Images over rows packed without padding and starting off the alignment the library gives, so
// that a read past a row's end is a read of the next row or past the memory.
TEST_F(PointSimdTest, HistogramCountsEveryPixelOnce)
{
    for (const int32_t type : {TAV_PIX_GRAY8, TAV_PIX_TYPE7, TAV_PIX_RGB24, TAV_PIX_GRAY12, TAV_PIX_GRAY16}) {
        const size_t sampleBytes = type == TAV_PIX_GRAY12 || type == TAV_PIX_GRAY16 ? 2 : 1;
        const size_t pixelBytes = type == TAV_PIX_RGB24 ? 3 : sampleBytes;
        ForEachCountAndOffset(kAwkwardCount, [&](size_t width, size_t offset, std::mt19937& random) {
            if (width == 0) return;
            const int32_t height = 3;
            const size_t stride = width * pixelBytes;
            std::vector<uint8_t> memory(offset * sampleBytes + stride * height);
            uint8_t* pixels = memory.data() + offset * sampleBytes;
            // Runs of one value, as in smooth pictures, between random values.
            for (size_t i = 0; i < stride * height; ++i)
                pixels[i] = random() % 3 == 0 ? pixels[i == 0 ? 0 : i - 1] : static_cast<uint8_t>(random());
            const TavImage image =
                TavImgWrap(type, static_cast<int32_t>(width), height, pixels, static_cast<intptr_t>(stride));
            ASSERT_NE(image, nullptr) << "type " << type;
            std::array<uint32_t, 256> histogram{};
            ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_HISTOGRAM, 0, 0, histogram.data()), TAV_OK);
            TavImgDestroy(image);
            EXPECT_EQ(histogram, CountLevels(type, pixels, stride, static_cast<int32_t>(width), height))
                << "type " << type;
        });
    }
}

}  // namespace
}  // namespace tavtest

// conversion_simd_test.cpp - the SIMD twins of the conversion library's row kernels (lookups,
// layouts) against their scalar definitions on every awkward width, start offset and instruction
// set, in place and between rows
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "layout_kernels.h"
#include "lookup_kernels.h"
#include "recorders.h"
#include "twin_check.h"

namespace tavtest {
namespace {

using ConversionSimdTest = LibraryTest;

// The mapping's three tables: as the image library hands them out (one table three times), and
// three different ones.
std::vector<std::vector<uint8_t>> Mappings()
{
    // The fixed seed gives the same tables in each run, so a failure can be repeated.
    std::mt19937 random(9);
    std::vector<uint8_t> same(768), different(768);
    // One random value goes into all three tables at the same index, at i, 256 + i and 512 + i.
    for (int i = 0; i < 256; ++i) same[i] = same[256 + i] = same[512 + i] = static_cast<uint8_t>(random());
    for (auto& v : different) v = static_cast<uint8_t>(random());
    // The order matters: other tests take the three different tables as element 1.
    return {same, different};
}

// Grey and colour rows, in place and into another row.
TEST_F(ConversionSimdTest, EightBitLookupsMatchTheirDefinitions)
{
    using Lookup = void (*)(uint8_t*, const uint8_t*, const uint8_t*, uint16_t);
    // Pairs a scalar kernel with its twin. The number of components turns the pixel count that the
    // kernels take into the row's length in bytes.
    struct Twins {
        size_t components;
        Lookup scalar, simd;
    };
    const Twins twins[] = {{1, tavcnv::LutGray8Row, tavcnv::LutGray8RowSimd},
                           {3, tavcnv::LutRgb24Row, tavcnv::LutRgb24RowSimd}};
    const auto mappings = Mappings();
    ForEachSimdTarget([&] {
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& random) {
            // The kernels take a 16-bit count, so the counts tried must stay below 65536 or the
            // cast would shorten the row.
            const auto n = static_cast<uint16_t>(count);
            for (const auto& mapping : mappings) {
                for (const Twins& lookup : twins) {
                    SCOPED_TRACE(::testing::Message() << lookup.components << " components");
                    const size_t bytes = lookup.components * count;
                    // In place: source and target are the same row, so each kernel reads bytes
                    // that it then overwrites.
                    ExpectTwins<uint8_t>(
                        bytes, offset, random, RandomByte,
                        [&](uint8_t* row, uint32_t) { lookup.scalar(row, row, mapping.data(), n); },
                        [&](uint8_t* row, uint32_t) { lookup.simd(row, row, mapping.data(), n); });
                    // The source starts at 3 - offset, which no whole offset can equal: 0 pairs
                    // with 3 and 1 with 2. Source and target are therefore offset differently in
                    // each round. An offset above 3 would wrap around.
                    GuardedRow<uint8_t> source(bytes, 3 - offset);
                    source.Fill(random, RandomByte);
                    ExpectTwins<uint8_t>(
                        bytes, offset, random, RandomByte,
                        [&](uint8_t* row, uint32_t) { lookup.scalar(row, source.data(), mapping.data(), n); },
                        [&](uint8_t* row, uint32_t) { lookup.simd(row, source.data(), mapping.data(), n); });
                }
            }
        });
    });
}

// A target that starts inside the source reads bytes it has already written, in the order of
// the bytes; the twin gives the same, however its loop is made.
TEST_F(ConversionSimdTest, EightBitLookupsIntoAnOverlappingRowMatchTheirDefinitions)
{
    const auto mapping = Mappings()[1];
    ForEachSimdTarget([&] {
        // Each shift is shorter than the 150 bytes looked up, so the rows really overlap. With a
        // shift of 1, the second lookup reads the byte the first has just written; a loop that
        // loads a whole vector before storing would read the old one.
        for (const size_t shift : {1u, 5u, 40u}) {
            std::mt19937 random(static_cast<uint32_t>(shift));
            const size_t count = 150;
            std::vector<uint8_t> expected(count + shift);
            for (auto& v : expected) v = static_cast<uint8_t>(random());
            // Copied before either kernel runs, since each works inside its own buffer and
            // destroys its input.
            std::vector<uint8_t> actual = expected;
            const auto n = static_cast<uint16_t>(count);
            tavcnv::LutGray8Row(expected.data() + shift, expected.data(), mapping.data(), n);
            tavcnv::LutGray8RowSimd(actual.data() + shift, actual.data(), mapping.data(), n);
            EXPECT_EQ(actual, expected) << "target " << shift << " bytes into the source";
        }
    });
}

TEST_F(ConversionSimdTest, FloatLookupMatchesItsDefinition)
{
    const auto mapping = Mappings()[1];
    // The last range has no width and the one before it almost none, so the twins must also agree
    // where arithmetic on the width reaches its extremes.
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
                    // Both rows need the same start, because in place they are the input as well
                    // as the target.
                    std::memcpy(actual.data(), expected.data(), count * sizeof(float));
                    tavcnv::LutFloatRow(expected.data(), inPlace ? expected.data() : source.data(),
                                        mapping.data(), n, range);
                    tavcnv::LutFloatRowSimd(actual.data(), inPlace ? actual.data() : source.data(),
                                            mapping.data(), n, range);
                    // Bits are compared instead of values: a NaN is not equal to itself, and 0.0
                    // equals -0.0, so comparing floats could fail on equal results or miss a
                    // different sign.
                    EXPECT_EQ(BitsOf(actual), BitsOf(expected))
                        << (inPlace ? "in place" : "into another row");
                    // Catches a vector store that runs past either end of the row, which the
                    // comparison of the contents would not show.
                    EXPECT_TRUE(actual.GuardsIntact());
                }
            }
        });
    });
}

// Colour pixels into planes and back, and their intensities.
TEST_F(ConversionSimdTest, LayoutConversionsMatchTheirScalarDefinitions)
{
    ForEachSimdTarget([&] {
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& random) {
            const auto n = static_cast<uint32_t>(count);
            GuardedRow<uint8_t> rgb(3 * count, offset);
            rgb.Fill(random, AwkwardSample<uint8_t>);
            {
                // Each plane is a guarded row of its own, so a write past the end of one is caught
                // there and cannot land unnoticed in the next.
                GuardedRow<uint8_t> expected[3] = {{count, offset}, {count, offset}, {count, offset}};
                GuardedRow<uint8_t> got[3] = {{count, offset}, {count, offset}, {count, offset}};
                tavcnv::SplitRgb(expected[0].data(), expected[1].data(), expected[2].data(), rgb.data(), n);
                tavcnv::SplitRgbSimd(got[0].data(), got[1].data(), got[2].data(), rgb.data(), n);
                for (int k = 0; k < 3; ++k) {
                    EXPECT_EQ(got[k].Contents(), expected[k].Contents()) << "split, plane " << k;
                    EXPECT_TRUE(got[k].GuardsIntact()) << "split, plane " << k;
                }
            }
            {
                GuardedRow<uint8_t> planes[3] = {{count, offset}, {count, offset}, {count, offset}};
                // The planes are filled afresh and not taken from the split above, so an error in
                // splitting cannot hide or cause one in joining.
                for (auto& plane : planes) plane.Fill(random, RandomByte);
                GuardedRow<uint8_t> expected(3 * count, offset), got(3 * count, offset);
                tavcnv::JoinRgb(expected.data(), planes[0].data(), planes[1].data(), planes[2].data(), n);
                tavcnv::JoinRgbSimd(got.data(), planes[0].data(), planes[1].data(), planes[2].data(), n);
                EXPECT_EQ(got.Contents(), expected.Contents()) << "join";
                EXPECT_TRUE(got.GuardsIntact()) << "join";
            }
            // The intensities are read from the same colour row as the split, one byte for three.
            GuardedRow<uint8_t> expected(count, offset), got(count, offset);
            tavcnv::RgbToGray(expected.data(), rgb.data(), n);
            tavcnv::RgbToGraySimd(got.data(), rgb.data(), n);
            EXPECT_EQ(got.Contents(), expected.Contents()) << "intensity";
            EXPECT_TRUE(got.GuardsIntact()) << "intensity";
            // Checked last, after both conversions that read this row, to show that neither wrote
            // around their source.
            EXPECT_TRUE(rgb.GuardsIntact());
        });
    });
}

}  // namespace
}  // namespace tavtest

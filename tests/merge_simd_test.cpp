// merge_simd_test.cpp - the SIMD twins of TavMerge's row combiners against their scalar
// definitions on every awkward width, start offset, bit position and instruction set, and on
// rows that overlap
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "frame.h"
#include "merge.h"
#include "recorders.h"
#include "twin_check.h"

namespace tavtest {
namespace {

using MergeSimdTest = LibraryTest;

// Each mode's definition, and its SIMD combiner as a call looks it up (once for the call).
using Combiner = void (*)(uint8_t*, const uint8_t*, uint32_t, int32_t, int32_t, int32_t);
struct CombinerTwins {
    const char* mode;
    int32_t id;
    Combiner scalar;
};
const CombinerTwins kCombiners[] = {
    {"copy", TAV_MERGE_COPY, tav::MergeCopy}, {"and", TAV_MERGE_AND, tav::MergeAnd},
    {"or", TAV_MERGE_OR, tav::MergeOr},       {"nand", TAV_MERGE_NAND, tav::MergeNand},
    {"nor", TAV_MERGE_NOR, tav::MergeNor},
};

// Bytes of a merged row of `width` pixels whose first pixel is at bit (left mod 8) (bilevel).
size_t MergedBytes(int32_t type, size_t width, int32_t left)
{
    if (type == TAV_PIX_BILEVEL) return tav::BilevelRowBytes(static_cast<uint32_t>(width), left);
    return width * tav::BytesPerPixel(type);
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
TEST_F(MergeSimdTest, MergeCombinersMatchTheirDefinitions)
{
    struct Layout {
        int32_t type, dstLeft, srcLeft;
    };
    const Layout layouts[] = {
        {TAV_PIX_GRAY8, 0, 0},   {TAV_PIX_RGB24, 0, 0},   {TAV_PIX_GRAY12, 0, 0},   {TAV_PIX_GRAY16, 0, 0},
        {TAV_PIX_FLOAT, 0, 0},   {TAV_PIX_BILEVEL, 0, 0}, {TAV_PIX_BILEVEL, 3, 3},  {TAV_PIX_BILEVEL, 0, 5},
        {TAV_PIX_BILEVEL, 6, 1}, {TAV_PIX_BILEVEL, 1, 7}, {TAV_PIX_BILEVEL, 15, 8}, {TAV_PIX_BILEVEL, 2, 6},
        {TAV_PIX_BILEVEL, 7, 0},
    };
    ForEachSimdTarget([&] {
        ForEachCountAndOffset(kAwkwardCount, [&](size_t width, size_t offset, std::mt19937& random) {
            for (const Layout& layout : layouts) {
                const size_t dstBytes = MergedBytes(layout.type, width, layout.dstLeft);
                const size_t srcBytes = MergedBytes(layout.type, width, layout.srcLeft);
                GuardedRow<uint8_t> source(srcBytes, SampleOffset(layout.type, 3 - offset));
                source.Fill(random, RandomByte);
                for (const CombinerTwins& twins : kCombiners) {
                    SCOPED_TRACE(::testing::Message() << twins.mode << ", type " << layout.type << ", lefts "
                                                      << layout.dstLeft << " and " << layout.srcLeft);
                    ExpectTwins<uint8_t>(
                        dstBytes, SampleOffset(layout.type, offset), random, RandomByte,
                        [&](uint8_t* row, uint32_t) {
                            twins.scalar(row, source.data(), static_cast<uint32_t>(width), layout.type,
                                         layout.dstLeft, layout.srcLeft);
                        },
                        [&](uint8_t* row, uint32_t) {
                            tav::MergeRowsSimdOf(twins.id).Combine(row, source.data(),
                                                                   static_cast<uint32_t>(width), layout.type,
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
TEST_F(MergeSimdTest, MergeCombinersOfOverlappingRowsMatchTheirDefinitions)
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
                    tav::MergeRowsSimdOf(twins.id).Combine(actual.data() + dest, actual.data() + source,
                                                           width, type, 5, 2);
                    EXPECT_EQ(actual, expected);
                }
            }
        }
    });
}

}  // namespace
}  // namespace tavtest

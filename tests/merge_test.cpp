// merge_test.cpp - TavMerge: every mode on every pixel type against a pixel-by-pixel reference,
// the common part of two regions, bilevel bit offsets, the 12-bit limit, the same image as source
// and destination, progress and stop rule, and every failure path
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recorders.h"
#include "tavenh32.h"
#include "test_image.h"

namespace tavtest {
namespace {

using MergeTest = LibraryTest;

// Both edges belong to the region, so the sizes add one: columns 3 to 24 are 22 pixels wide. A
// bottom edge one above the top edge gives height 0, an empty region.
struct Roi {
    int32_t left, top, right, bottom;
    int32_t width() const { return right - left + 1; }
    int32_t height() const { return bottom - top + 1; }
};

// The mode is the index into the table, so the names have to stay in the order of the mode values.
// Every value outside 0 to 4 gives the same "Other", and a suite that runs more than one such mode
// must add something to keep its test names apart.
const char* ModeName(int32_t mode)
{
    static const char* const names[] = {"Copy", "And", "Or", "Nand", "Nor"};
    return mode >= 0 && mode < 5 ? names[mode] : "Other";
}

// What a mode makes of destination bits d and source bits s; another mode keeps d.
unsigned Combined(int32_t mode, unsigned d, unsigned s)
{
    // The work is done in a full unsigned int, so the two inverting modes also set the bits above
    // the sample. For 8-bit samples 0xF0 and 0x3C, NAND gives 0xFFFFFFCF, and the caller has to
    // cut that down to 0xCF.
    switch (mode) {
    case TAV_MERGE_COPY: return s;
    case TAV_MERGE_AND: return d & s;
    case TAV_MERGE_OR: return d | s;
    case TAV_MERGE_NAND: return ~(d & s);
    case TAV_MERGE_NOR: return ~(d | s);
    default: return d;
    }
}

// Whole rows are copied, pixels outside the region included, so that a later comparison also
// notices writes beside the region. The row size comes from the first image, so both images need
// the same type and dimensions.
void CopyPixels(const TestImage& from, TestImage& to)
{
    for (int32_t y = 0; y < from.height(); ++y) std::memcpy(to.Row(y), from.Row(y), from.rowBytes());
}

// What merging should leave in `expected` (a copy of the destination): the first `rows` rows of
// the common part of the two regions combined pixel by pixel.
void Merge(TestImage& expected, const TestImage& source, Roi destRoi, Roi sourceRoi, int32_t mode,
           int32_t rows = 65536)
{
    // The common part starts at the top left corner of each region and takes the smaller width and
    // height. The row limit is a third bound on the height: 3 leaves the fourth and later rows as
    // they were, and 0 leaves everything as it was.
    const int32_t width = std::min(destRoi.width(), sourceRoi.width());
    const int32_t height = std::min({destRoi.height(), sourceRoi.height(), rows});
    const int32_t type = expected.type();
    for (int32_t i = 0; i < height; ++i) {
        const int32_t dy = destRoi.top + i, sy = sourceRoi.top + i;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t dx = destRoi.left + x, sx = sourceRoi.left + x;
            if (type == TAV_PIX_BILEVEL) {
                // NAND of two set bits is 0xFFFFFFFE and of any other pair 0xFFFFFFFF; the mask
                // keeps the one bit that belongs to the pixel.
                expected.SetBit(dx, dy, Combined(mode, expected.Bit(dx, dy), source.Bit(sx, sy)) & 1);
            } else if (type == TAV_PIX_GRAY12 || type == TAV_PIX_GRAY16) {
                // Only the inverting modes can set bits above the twelfth, so only they are masked
                // to 12 bits. NOR of two zeros becomes 4095 in a 12-bit image but 65535 in a
                // 16-bit one. Copy, AND and OR pass the stored 16 bits through unmasked.
                const bool limit =
                    type == TAV_PIX_GRAY12 && (mode == TAV_MERGE_NAND || mode == TAV_MERGE_NOR);
                const unsigned v =
                    Combined(mode, expected.Get<uint16_t>(dx, dy), source.Get<uint16_t>(sx, sy));
                expected.Set<uint16_t>(dx, dy, static_cast<uint16_t>(v & (limit ? 0x0FFF : 0xFFFF)));
            } else {
                // The operators work on each bit alone, with no carry between bytes, so going byte
                // by byte gives the same result as combining whole pixels. This covers
                // multi-channel pixels, and copied float samples too.
                for (int32_t b = 0; b < BytesPerPixel(type); ++b) {
                    const unsigned v =
                        Combined(mode, expected.Get<uint8_t>(dx, dy, b), source.Get<uint8_t>(sx, sy, b));
                    expected.Set<uint8_t>(dx, dy, static_cast<uint8_t>(v), b);
                }
            }
        }
    }
}

// A destination region 22 x 6 from (3, 2) and a source region 15 x 9 from (6, 1): the common
// part is 15 x 6, and bilevel rows start at bit 3 of the destination's byte and bit 6 of the
// source's.
const Roi kDestRoi{3, 2, 24, 7};
// With these two regions a merge reads source columns 6 to 20 and rows 1 to 6, and writes
// destination columns 3 to 17 and rows 2 to 7. Destination columns 18 to 24 lie inside the region
// but outside the common part, so they must keep their values.
const Roi kSourceRoi{6, 1, 20, 9};

// The expected image begins as a copy of the destination, and a test then applies the reference
// merge to it; without that step it stands for "nothing changed". The second copy shows whether
// the source was written to. Source and destination differ in size, so mixing up their dimensions
// or row positions would show.
struct Images {
    explicit Images(int32_t type)
        : dest(type, 30, 10), source(type, 25, 12), expected(type, 30, 10), sourceBefore(type, 25, 12)
    {
        dest.FillRandom(101).SetRoi(kDestRoi.left, kDestRoi.top, kDestRoi.right, kDestRoi.bottom);
        source.FillRandom(202).SetRoi(kSourceRoi.left, kSourceRoi.top, kSourceRoi.right, kSourceRoi.bottom);
        CopyPixels(dest, expected);
        CopyPixels(source, sourceBefore);
    }
    TestImage dest, source, expected, sourceBefore;
};

// --- Values -----------------------------------------------------------------------------------

class MergeModes : public LibraryTestWithParam<std::tuple<int32_t, int32_t>> {};

// A float image accepts copy alone; even modes 5 and -1, which do nothing on other types, are
// refused. For a refused call the reference merge is skipped, so the same pixel comparison then
// proves that the destination was left alone.
TEST_P(MergeModes, CombineTheCommonPartOnly)
{
    const auto [type, mode] = GetParam();
    Images images(type);
    const bool refused = type == TAV_PIX_FLOAT && mode != TAV_MERGE_COPY;
    if (!refused) Merge(images.expected, images.source, kDestRoi, kSourceRoi, mode);
    ProgressRecorder progress;
    NoticeRecorder notices(images.dest);

    EXPECT_EQ(TavMerge(images.dest, images.source, mode, progress), refused ? TAV_ERR_BAD_TYPE : TAV_OK);
    EXPECT_TRUE(SamePixels(images.dest, images.expected));
    EXPECT_TRUE(SamePixels(images.source, images.sourceBefore));
    EXPECT_TRUE(notices.notices.empty());
    if (refused) {
        EXPECT_TRUE(progress.events.empty());
    } else {
        // Step indexes count from the top of the common part, not of the image: six rows give 0 to
        // 5 although the destination region starts at row 2. Modes that change nothing report the
        // same steps.
        EXPECT_EQ(progress.StepIndexes(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    }
}

INSTANTIATE_TEST_SUITE_P(TypesAndModes, MergeModes,
                         ::testing::Combine(::testing::Values(TAV_PIX_BILEVEL, TAV_PIX_GRAY8, TAV_PIX_PAL8,
                                                              TAV_PIX_RGB24, TAV_PIX_GRAY12, TAV_PIX_FLOAT,
                                                              TAV_PIX_GRAY16, TAV_PIX_TYPE7),
                                            ::testing::Values(TAV_MERGE_COPY, TAV_MERGE_AND, TAV_MERGE_OR,
                                                              TAV_MERGE_NAND, TAV_MERGE_NOR, 5, -1)),
                         [](const auto& info) {
                             // Test names must be unique and may not contain a minus sign, so mode
                             // 5 becomes "Other5" and mode -1 becomes "OtherNegative". The five
                             // defined modes need no suffix.
                             const int32_t mode = std::get<1>(info.param);
                             return std::string(PixelTypeName(std::get<0>(info.param))) + ModeName(mode) +
                                    (mode < 0   ? "Negative"
                                     : mode > 4 ? std::to_string(mode)
                                                : "");
                         });

// One row gives the two input samples and the result worked out by hand, independent of the
// reference merge above. The values are 32 bits wide to hold samples of either size.
struct SampleCase {
    const char* name;
    int32_t type, mode;
    uint32_t dest, source, expected;  // one sample
};

class MergeSamples : public LibraryTestWithParam<SampleCase> {};

TEST_P(MergeSamples, GiveTheDefinedValue)
{
    const SampleCase& c = GetParam();
    TestImage dest(c.type, 1, 1), source(c.type, 1, 1);
    dest.Fill([&](int32_t, int32_t, int32_t) { return c.dest; });
    source.Fill([&](int32_t, int32_t, int32_t) { return c.source; });
    ASSERT_EQ(TavMerge(dest, source, c.mode, nullptr), TAV_OK);
    // The sample is read at its stored width: one byte for 8-bit grey, two bytes for any other
    // type. A case with another pixel layout would need its own way of reading.
    const uint32_t got = c.type == TAV_PIX_GRAY8 ? dest.Get<uint8_t>(0, 0) : dest.Get<uint16_t>(0, 0);
    EXPECT_EQ(got, c.expected);
}

// Gray12Nand, step by step: 0x0F0F & 0x00FF is 0x000F, and inverting that within 12 bits gives
// 0x0FF0. Gray16Nand keeps all 16 bits: 0xFF0F & 0x0FFF is 0x0F0F, inverted 0xF0F0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeSamples,
    ::testing::Values(SampleCase{"Gray8Nand", TAV_PIX_GRAY8, TAV_MERGE_NAND, 0xF0, 0x3C, 0xCF},
                      SampleCase{"Gray12NorOfZeros", TAV_PIX_GRAY12, TAV_MERGE_NOR, 0, 0, 4095},
                      SampleCase{"Gray12NandOfFull", TAV_PIX_GRAY12, TAV_MERGE_NAND, 4095, 4095, 0},
                      SampleCase{"Gray12Nand", TAV_PIX_GRAY12, TAV_MERGE_NAND, 0x0F0F, 0x00FF, 0x0FF0},
                      SampleCase{"Gray16NorOfZeros", TAV_PIX_GRAY16, TAV_MERGE_NOR, 0, 0, 65535},
                      SampleCase{"Gray16Nand", TAV_PIX_GRAY16, TAV_MERGE_NAND, 0xFF0F, 0x0FFF, 0xF0F0}),
    [](const auto& info) { return info.param.name; });

// Source and destination the same image: copy, AND and OR keep it; NAND and NOR invert every
// stored bit of the region (12-bit samples within their 12 bits).
class MergeSameImage : public LibraryTestWithParam<std::tuple<int32_t, int32_t>> {};

// A value combined with itself by AND or OR is unchanged, so NAND and NOR both reduce to a plain
// inversion and share one expectation. It is built from the image before the call, since the merge
// overwrites its own input.
TEST_P(MergeSameImage, CombinesEveryRowWithItself)
{
    const auto [type, mode] = GetParam();
    // Columns 3 to 17 begin and end inside a byte of a bilevel row, so the neighbouring bits in
    // those bytes must survive the inversion.
    const Roi roi{3, 1, 17, 4};
    TestImage image(type, 20, 6), expected(type, 20, 6);
    image.FillRandom(55).SetRoi(roi.left, roi.top, roi.right, roi.bottom);
    CopyPixels(image, expected);
    if (mode == TAV_MERGE_NAND || mode == TAV_MERGE_NOR) {
        for (int32_t y = roi.top; y <= roi.bottom; ++y) {
            for (int32_t x = roi.left; x <= roi.right; ++x) {
                switch (type) {
                case TAV_PIX_BILEVEL: expected.SetBit(x, y, !image.Bit(x, y)); break;
                // Subtracting from 4095 equals flipping the low 12 bits as long as the sample is
                // at most 4095: 0x0F0F becomes 0x00F0.
                case TAV_PIX_GRAY12: expected.Set<uint16_t>(x, y, 4095 - image.Get<uint16_t>(x, y)); break;
                default:
                    // 255 minus a byte flips its eight bits, so doing this for both bytes of a
                    // 16-bit sample inverts the whole sample, whatever the byte order.
                    for (int32_t b = 0; b < BytesPerPixel(type); ++b)
                        expected.Set<uint8_t>(x, y, 255 - image.Get<uint8_t>(x, y, b), b);
                }
            }
        }
    }
    ASSERT_EQ(TavMerge(image, image, mode, nullptr), TAV_OK);
    EXPECT_TRUE(SamePixels(image, expected));
}

INSTANTIATE_TEST_SUITE_P(TypesAndModes, MergeSameImage,
                         ::testing::Combine(::testing::Values(TAV_PIX_BILEVEL, TAV_PIX_GRAY8, TAV_PIX_RGB24,
                                                              TAV_PIX_GRAY12, TAV_PIX_GRAY16),
                                            ::testing::Values(TAV_MERGE_COPY, TAV_MERGE_AND, TAV_MERGE_OR,
                                                              TAV_MERGE_NAND, TAV_MERGE_NOR)),
                         [](const auto& info) {
                             return std::string(PixelTypeName(std::get<0>(info.param))) +
                                    ModeName(std::get<1>(info.param));
                         });

TEST_F(MergeTest, FloatImagesCopyEveryBitOfTheirSamples)
{
    TestImage dest(TAV_PIX_FLOAT, 4, 1), source(TAV_PIX_FLOAT, 4, 1);
    // These patterns are ones that float arithmetic or comparison could hide: a NaN is unequal to
    // itself, and -0 equals +0. They are therefore written with memcpy and compared as stored
    // bytes, never as float values.
    const uint32_t bits[4] = {0x7FC01234u, 0x80000000u, 0x7F800000u, 0x00000001u};  // NaN, -0, inf, subnormal
    for (int32_t x = 0; x < 4; ++x) std::memcpy(source.Row(0) + 4 * x, &bits[x], 4);
    ASSERT_EQ(TavMerge(dest, source, TAV_MERGE_COPY, nullptr), TAV_OK);
    EXPECT_EQ(dest.Snapshot(), source.Snapshot());
}

// --- Regions and progress ---------------------------------------------------------------------

TEST_F(MergeTest, SmallerSourceChangesOnlyItsPartOfTheDestination)
{
    TestImage dest(TAV_PIX_GRAY8, 24, 10), source(TAV_PIX_GRAY8, 12, 7), expected(TAV_PIX_GRAY8, 24, 10);
    dest.FillRandom(1).SetRoi(2, 1, 21, 8);    // 20 x 8
    source.FillRandom(2).SetRoi(1, 2, 10, 6);  // 10 x 5
    CopyPixels(dest, expected);
    // The loop covers the 10 x 5 source region and shifts it from (1, 2) to (2, 1) in the
    // destination. The remaining columns and rows of the 20 x 8 destination region keep their
    // random values.
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 10; ++x)
            expected.Set<uint8_t>(2 + x, 1 + y, source.Get<uint8_t>(1 + x, 2 + y));
    ProgressRecorder progress(0x4242);

    ASSERT_EQ(TavMerge(dest, source, TAV_MERGE_COPY, progress), TAV_OK);
    EXPECT_TRUE(SamePixels(dest, expected));
    // Eight events are START, RANGE, five STEPs and END. The check is fatal because the lines
    // below index into the list.
    ASSERT_EQ(progress.events.size(), 8u);
    EXPECT_EQ(progress.events[0].code, TAV_PROGRESS_START);
    // The caller's own value from the progress record comes back as the last argument of the
    // event.
    EXPECT_EQ(progress.events[0].c, 0x4242);
    EXPECT_EQ(progress.events[1].code, TAV_PROGRESS_RANGE);
    EXPECT_EQ(progress.events[1].a, 0);
    EXPECT_EQ(progress.events[1].b, 4);  // the last row merged
    EXPECT_EQ(progress.StepIndexes(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(progress.events.back().code, TAV_PROGRESS_END);
}

// An undefined mode is not an error for grey images: the call succeeds and reports a step for each
// of the four rows, yet leaves every byte alone. No region is set here, and the four steps show
// that the whole image is walked.
TEST_F(MergeTest, OtherModesWalkEveryRowAndChangeNothing)
{
    TestImage dest(TAV_PIX_GRAY8, 6, 4), source(TAV_PIX_GRAY8, 6, 4);
    dest.FillRandom(3);
    source.FillRandom(4);
    const std::vector<uint8_t> before = dest.Snapshot();
    ProgressRecorder progress;
    EXPECT_EQ(TavMerge(dest, source, 5, progress), TAV_OK);
    EXPECT_EQ(dest.Snapshot(), before);
    EXPECT_EQ(progress.Codes(), (std::vector<int32_t>{TAV_PROGRESS_START, TAV_PROGRESS_RANGE,
                                                      TAV_PROGRESS_STEP, TAV_PROGRESS_STEP, TAV_PROGRESS_STEP,
                                                      TAV_PROGRESS_STEP, TAV_PROGRESS_END}));
}

TEST_F(MergeTest, EmptyCommonPartReportsTheRangeIn16Bits)
{
    TestImage dest(TAV_PIX_GRAY8, 6, 4), source(TAV_PIX_GRAY8, 6, 4);
    dest.FillRandom(3);
    // The bottom row 1 lies just above the top row 2, so the height is 1 - 2 + 1 = 0.
    source.FillRandom(4).SetRoi(0, 2, 5, 1);  // no rows
    const std::vector<uint8_t> before = dest.Snapshot();
    ProgressRecorder progress;
    EXPECT_EQ(TavMerge(dest, source, TAV_MERGE_COPY, progress), TAV_OK);
    EXPECT_EQ(dest.Snapshot(), before);
    EXPECT_EQ(progress.Codes(),
              (std::vector<int32_t>{TAV_PROGRESS_START, TAV_PROGRESS_RANGE, TAV_PROGRESS_END}));
    // The range ends at the last row index, which for no rows is 0 - 1 = -1; cut to 16 bits this
    // is 65535. A progress procedure must not take it for a real row count.
    EXPECT_EQ(progress.events[1].b, 65535);
}

// --- Failures ---------------------------------------------------------------------------------

enum class Handle { kLive, kNull, kDestroyed };

// The types are used to create both images even when a case passes a null or destroyed handle in
// place of one of them.
struct CheckCase {
    const char* name;
    Handle dest, source;
    int32_t destType, sourceType, mode, status;
};

class MergeChecks : public LibraryTestWithParam<CheckCase> {};

// Each refusal has to come before the first write and before START, so a caller that gets one of
// these statuses has seen no events, not even END.
TEST_P(MergeChecks, RefuseBeforeAnyEvent)
{
    const CheckCase& c = GetParam();
    TestImage dest(c.destType, 5, 3), source(c.sourceType, 5, 3);
    dest.FillRandom(7);
    source.FillRandom(8);
    const std::vector<uint8_t> before = dest.Snapshot();
    // The handle's value is kept after the image is destroyed, so that it can be passed as a
    // handle that no longer names a live image.
    TavImage destroyed = TavImgCreate(TAV_PIX_GRAY8, 5, 3);
    TavImgDestroy(destroyed);
    auto handle = [&](Handle h, TavImage live) {
        return h == Handle::kLive ? live : h == Handle::kNull ? nullptr : destroyed;
    };
    ProgressRecorder progress;
    EXPECT_EQ(TavMerge(handle(c.dest, dest), handle(c.source, source), c.mode, progress), c.status);
    EXPECT_EQ(dest.Snapshot(), before);
    EXPECT_TRUE(progress.events.empty());
}

// Types must be identical, not merely stored alike: 12-bit and 16-bit grey both use two-byte
// samples, yet merging one into the other is refused. Float with mode 5 is refused as well,
// although that mode would change nothing.
INSTANTIATE_TEST_SUITE_P(Cases, MergeChecks,
                         ::testing::Values(CheckCase{"BothNull", Handle::kNull, Handle::kNull, TAV_PIX_GRAY8,
                                                     TAV_PIX_GRAY8, 0, TAV_ERR_BAD_IMAGE},
                                           CheckCase{"NullSource", Handle::kLive, Handle::kNull,
                                                     TAV_PIX_GRAY8, TAV_PIX_GRAY8, 0, TAV_ERR_BAD_IMAGE},
                                           CheckCase{"NullDest", Handle::kNull, Handle::kLive, TAV_PIX_GRAY8,
                                                     TAV_PIX_GRAY8, 0, TAV_ERR_BAD_IMAGE},
                                           // A refused handle wins over types that would not fit anyway.
                                           CheckCase{"DestroyedSource", Handle::kLive, Handle::kDestroyed,
                                                     TAV_PIX_GRAY16, TAV_PIX_GRAY8, 0, TAV_ERR_BAD_IMAGE},
                                           CheckCase{"DestroyedDest", Handle::kDestroyed, Handle::kLive,
                                                     TAV_PIX_GRAY8, TAV_PIX_GRAY16, 0, TAV_ERR_BAD_IMAGE},
                                           CheckCase{"Gray12IntoGray16", Handle::kLive, Handle::kLive,
                                                     TAV_PIX_GRAY16, TAV_PIX_GRAY12, 0, TAV_ERR_BAD_TYPE},
                                           CheckCase{"PaletteIntoGray8", Handle::kLive, Handle::kLive,
                                                     TAV_PIX_GRAY8, TAV_PIX_PAL8, 0, TAV_ERR_BAD_TYPE},
                                           CheckCase{"FloatAnd", Handle::kLive, Handle::kLive, TAV_PIX_FLOAT,
                                                     TAV_PIX_FLOAT, TAV_MERGE_AND, TAV_ERR_BAD_TYPE},
                                           CheckCase{"FloatOtherMode", Handle::kLive, Handle::kLive,
                                                     TAV_PIX_FLOAT, TAV_PIX_FLOAT, 5, TAV_ERR_BAD_TYPE}),
                         [](const auto& info) { return info.param.name; });

// A stop before a row or a missing row: the rows before it are merged, the rest untouched; END
// follows.
struct InterruptCase {
    const char* name;
    int32_t stopStep;  // 1-based STEP answered with stopValue, or 0
    int32_t stopValue;
    int32_t failSourceRow, failDestRow;  // region rows not given, or -1
    int32_t status;
    // Counted from the top of the common part; it is the row limit handed to the reference merge.
    int32_t rowsMerged;
};

class MergeInterrupted : public LibraryTestWithParam<InterruptCase> {};

// The expected image is built before any row is made to fail, so the reference merge reads all its
// rows normally. Region rows are then turned into image rows: source region row 2 is image row 3,
// and destination region row 0 is image row 2.
TEST_P(MergeInterrupted, LeavesTheRowsBeforeMergedAndTheRestUntouched)
{
    const InterruptCase& c = GetParam();
    Images images(TAV_PIX_BILEVEL);
    Merge(images.expected, images.source, kDestRoi, kSourceRoi, TAV_MERGE_NOR, c.rowsMerged);
    if (c.failSourceRow >= 0) images.source.FailRow(kSourceRoi.top + c.failSourceRow);
    if (c.failDestRow >= 0) images.dest.FailRow(kDestRoi.top + c.failDestRow);
    ProgressRecorder progress;
    if (c.stopStep > 0) progress.Answer(c.stopStep, c.stopValue);

    EXPECT_EQ(TavMerge(images.dest, images.source, TAV_MERGE_NOR, progress), c.status);
    EXPECT_TRUE(SamePixels(images.dest, images.expected));
    // START and END are sent exactly once on every path, success, stop or missing row, so a caller
    // can pair set-up with clean-up.
    EXPECT_EQ(progress.Count(TAV_PROGRESS_START), 1);
    EXPECT_EQ(progress.Count(TAV_PROGRESS_END), 1);
    EXPECT_EQ(progress.events.back().code, TAV_PROGRESS_END);
}

// A STEP is sent before its row is combined, so stopping at the fourth one leaves three rows
// merged, and at the first one none. Only the answer 1 stops here; 2 and -1 let all six rows
// through. A missing source row 2 leaves rows 0 and 1 merged.
INSTANTIATE_TEST_SUITE_P(
    Paths, MergeInterrupted,
    ::testing::Values(InterruptCase{"StopAtFirstStep", 1, 1, -1, -1, TAV_ERR_CANCELLED, 0},
                      InterruptCase{"StopAtFourthStep", 4, 1, -1, -1, TAV_ERR_CANCELLED, 3},
                      InterruptCase{"TwoGoesOn", 1, 2, -1, -1, TAV_OK, 6},
                      InterruptCase{"MinusOneGoesOn", 2, -1, -1, -1, TAV_OK, 6},
                      InterruptCase{"SourceRowMissing", 0, 0, 2, -1, TAV_ERR_ROW_ACCESS, 2},
                      InterruptCase{"DestRowMissing", 0, 0, -1, 0, TAV_ERR_ROW_ACCESS, 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavtest

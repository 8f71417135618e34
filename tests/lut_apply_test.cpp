// lut_apply_test.cpp - TavLutApply: conversions per pixel type (with and without the wide
// tables), the palette form, the 200,000-byte reporting threshold, the closing notices and the
// reset of every table, interrupted calls, refusals, and the round trip after TavHistEq
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "recorders.h"
#include "tavcnv32.h"
#include "tavenh32.h"
#include "test_image.h"

namespace tavtest {
namespace {

using LutApplyTest = LibraryTest;

// --- Helpers ----------------------------------------------------------------------------------

TavLutRecord* Record(TavImage image, uint16_t index)
{
    // Gives the address of the image's own table record, not a copy: SetMapping writes through it
    // and later library calls see the change. Callers that need an earlier state must copy the
    // record themselves.
    TavLutRecord* record = nullptr;
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_LUT_RECORD, index, 0, &record), TAV_OK);
    return record;
}

// Makes the mapping of table `index` j -> output(j) through its differences alone (brightness
// and contrast stay neutral, so the transfer line is the identity).
template <typename Output>
void SetMapping(TavImage image, uint16_t index, Output output)
{
    TavLutRecord& record = *Record(image, index);
    // Each difference is the output minus the identity value, so it can be negative. Curve gives
    // +255 at j = 0 and -255 at j = 255, which needs the signed 16-bit field.
    for (int j = 0; j < 256; ++j) record.differences[j] = static_cast<int16_t>(output(j) - j);
}

// A curve that moves every level and is not its own inverse.
int Curve(int j)
{
    // The integer division truncates: Curve(100) = 255 - 39 = 216 and Curve(216) = 255 - 182 = 73.
    // A mapping applied twice would therefore give 73 instead of 216, and the pixel checks would
    // notice it.
    return 255 - j * j / 255;
}

std::vector<uint8_t> ShownMapping(TavImage image)
{
    // Three tables of 256 output bytes lie one after the other, one per colour component. The
    // single-component types read the first 256 bytes only.
    std::vector<uint8_t> mapping(768);
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_LUT_TABLES, 0, 0, mapping.data()), TAV_OK);
    return mapping;
}

::testing::AssertionResult EveryTableNeutral(TavImage image)
{
    uint16_t count = 0;
    TavImgAttribute(image, TAV_ATTR_LUT_COUNT, 0, 0, &count);
    for (uint16_t t = 0; t < count; ++t) {
        const TavLutRecord& record = *Record(image, t);
        // Neutral means brightness 50, contrast 45 and 256 zero differences together. The first
        // table that misses one of these ends the check and is named in the failure text.
        bool neutral = record.brightness == 50 && record.contrast == 45;
        for (int j = 0; j < 256; ++j) neutral = neutral && record.differences[j] == 0;
        if (!neutral) return ::testing::AssertionFailure() << "table " << t << " is not neutral";
    }
    return ::testing::AssertionSuccess();
}

bool SameRecord(const TavLutRecord& a, const TavLutRecord& b)
{
    // Both parameters are references, so sizeof a is the size of the whole record and one
    // comparison covers brightness, contrast and all differences.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// One region row's pixels as the conversion library maps them, for the wide types (a peer
// computation: the direct per-sample conversion, which the wide tables must equal).
std::vector<uint8_t> MapPixels(int32_t type, const uint8_t* pixels, uint16_t count, const uint8_t* mapping,
                               const double* range)
{
    // The source pixels are copied first and then converted in place, with the same row as input
    // and output, so the caller's snapshot stays unchanged.
    std::vector<uint8_t> out(pixels, pixels + count * BytesPerPixel(type));
    void* row = out.data();
    switch (type) {
    case TAV_PIX_GRAY12:
        TavCnvLutGray12(static_cast<uint16_t*>(row), static_cast<uint16_t*>(row), mapping, count);
        break;
    case TAV_PIX_GRAY16:
        TavCnvLutGray16(static_cast<uint16_t*>(row), static_cast<uint16_t*>(row), mapping, count);
        break;
    case TAV_PIX_FLOAT:
        // Only the float conversion needs the range, because float samples have no fixed lowest
        // and highest value to spread the 256 levels over.
        TavCnvLutFloat(static_cast<float*>(row), static_cast<float*>(row), mapping, count, range);
        break;
    default:  // grey 8 and RGB24: every byte through the table of its component
        // Byte 4 of an RGB24 row is component 1 of the second pixel, so a value of 10 there reads
        // mapping[266]. For grey 8 the table offset stays 0.
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = mapping[(type == TAV_PIX_RGB24 ? i % 3 : 0) * 256 + out[i]];
        break;
    }
    return out;
}

// --- Conversions ------------------------------------------------------------------------------

struct ConversionCase {
    int32_t type;
    bool noTableMemory;  // the wide table's block is not given: the direct conversion is used
};

class LutApplyConversion : public LibraryTestWithParam<ConversionCase> {};

// Compares each region row with the same row of the earlier snapshot sent through MapPixels, then
// checks that nothing outside the region moved and that the tables went back to neutral.
TEST_P(LutApplyConversion, RegionCarriesTheMappingAndTheTablesAreNeutral)
{
    const ConversionCase& c = GetParam();
    // All four bounds are inclusive: 25 columns by 5 rows. In a 31 x 10 image this leaves
    // untouched pixels on every side for SameOutside to compare.
    const int32_t left = 3, top = 2, right = 27, bottom = 7;
    TestImage image(c.type, 31, 10);
    image.FillRandom(21).SetRoi(left, top, right, bottom);
    SetMapping(image, 0, Curve);
    // The mapping has to be read before TavLutApply, which resets the tables; afterwards the
    // attribute would no longer show the curve that was applied.
    const std::vector<uint8_t> mapping = ShownMapping(image);
    double range[2] = {0, 0};
    TavImgAttribute(image, TAV_ATTR_FLOAT_RANGE, 0, 0, range);
    const std::vector<uint8_t> before = image.Snapshot();

    {
        // The inner block ends the fault right after the call, so the checks below run with normal
        // allocation. The value 0 is used for the cases in which no allocation should fail.
        ImageAllocFault fault(c.noTableMemory ? 1 : 0);
        ASSERT_EQ(TavLutApply(image, nullptr), TAV_OK);
    }
    EXPECT_TRUE(SameOutside(image, before, left, top, right, bottom));
    const size_t bpp = BytesPerPixel(c.type);
    const auto width = static_cast<uint16_t>(right - left + 1);
    for (int32_t y = top; y <= bottom; ++y) {
        const uint8_t* was = before.data() + y * image.rowBytes() + left * bpp;
        const std::vector<uint8_t> expected = MapPixels(c.type, was, width, mapping.data(), range);
        EXPECT_EQ(
            std::vector<uint8_t>(image.Row(y) + left * bpp, image.Row(y) + left * bpp + expected.size()),
            expected)
            << "row " << y;
    }
    EXPECT_TRUE(EveryTableNeutral(image));
}

INSTANTIATE_TEST_SUITE_P(
    PixelTypes, LutApplyConversion,
    ::testing::Values(ConversionCase{TAV_PIX_GRAY8, false}, ConversionCase{TAV_PIX_RGB24, false},
                      ConversionCase{TAV_PIX_GRAY12, false}, ConversionCase{TAV_PIX_GRAY12, true},
                      ConversionCase{TAV_PIX_FLOAT, false}, ConversionCase{TAV_PIX_GRAY16, false},
                      ConversionCase{TAV_PIX_GRAY16, true}),
    [](const auto& info) {
        // The test framework needs unique names within a suite. Grey 12 and grey 16 each occur
        // twice, and the suffix tells their two cases apart.
        return std::string(PixelTypeName(info.param.type)) +
               (info.param.noTableMemory ? "WithoutTableMemory" : "");
    });

TEST_F(LutApplyTest, InvertingMappingSendsTheEndsOfEveryRangeToTheOtherEnd)
{
    struct Case {
        int32_t type;
        double low, high;
    };
    for (const Case& c : {Case{TAV_PIX_GRAY8, 0, 255}, Case{TAV_PIX_GRAY12, 0, 4095},
                          Case{TAV_PIX_GRAY16, 0, 65535}, Case{TAV_PIX_FLOAT, -2.5, 7.5}}) {
        TestImage image(c.type, 2, 1);
        // One pixel holds the low end and the other the high end. Under 255 - j, level 0 becomes
        // 255 and level 255 becomes 0, so the two values must change places exactly, for float
        // -2.5 and 7.5 too.
        image.Fill([&](int32_t x, int32_t, int32_t) { return x == 0 ? c.low : c.high; });
        SetMapping(image, 0, [](int j) { return 255 - j; });
        ASSERT_EQ(TavLutApply(image, nullptr), TAV_OK);
        // The accessor must match the stored sample size: grey 12 and grey 16 both keep their
        // samples in 16 bits, so they share the last branch.
        const double first = c.type == TAV_PIX_FLOAT   ? image.Get<float>(0, 0)
                             : c.type == TAV_PIX_GRAY8 ? image.Get<uint8_t>(0, 0)
                                                       : image.Get<uint16_t>(0, 0);
        const double second = c.type == TAV_PIX_FLOAT   ? image.Get<float>(1, 0)
                              : c.type == TAV_PIX_GRAY8 ? image.Get<uint8_t>(1, 0)
                                                        : image.Get<uint16_t>(1, 0);
        EXPECT_EQ(first, c.high) << PixelTypeName(c.type);
        EXPECT_EQ(second, c.low) << PixelTypeName(c.type);
    }
}

// --- Palette form -----------------------------------------------------------------------------

TEST_F(LutApplyTest, PaletteImagesGetThePaletteAsShownWithoutEvents)
{
    // A megabyte of pixels: far above the reporting threshold, which the palette form ignores.
    TestImage image(TAV_PIX_PAL8, 1000, 1000);
    image.FillRandom(5);
    uint8_t palette[768];
    // The cast wraps modulo 256, so entry 24 is 264 - 256 = 8. As 11 is odd, each run of 256 bytes
    // holds every value once, and the palette check covers the complete curve.
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i * 11);
    ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_SET_PALETTE, 0, 0, palette), TAV_OK);
    SetMapping(image, 0, Curve);
    const std::vector<uint8_t> pixels = image.Snapshot();
    ProgressRecorder progress;
    // The recorder is attached after the palette was set above, so the TAV_ATTR_SET_PALETTE notice
    // expected below can only come from TavLutApply itself.
    NoticeRecorder notices(image);

    ASSERT_EQ(TavLutApply(image, progress), TAV_OK);
    uint8_t after[768];
    ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 0, 0, after), TAV_OK);
    for (int i = 0; i < 768; ++i) EXPECT_EQ(after[i], Curve(palette[i])) << "byte " << i;
    EXPECT_TRUE(image.Snapshot() == pixels) << "the indices stay";
    EXPECT_TRUE(progress.events.empty());
    EXPECT_TRUE(EveryTableNeutral(image));
    EXPECT_EQ(notices.Ids(),
              (std::vector<int32_t>{TAV_ATTR_SET_PALETTE, TAV_ATTR_MODIFIED, TAV_ATTR_LUT_RESET,
                                    TAV_ATTR_MAPPING_CHANGED, TAV_ATTR_PIXELS_CHANGED}));
}

// --- Reporting threshold ----------------------------------------------------------------------

struct ThresholdCase {
    int32_t type, width, height;
    bool reports;
};

class LutApplyThreshold : public LibraryTestWithParam<ThresholdCase> {};

TEST_P(LutApplyThreshold, ReportsOnlyRegionsAbove200000Bytes)
{
    const ThresholdCase& c = GetParam();
    // The region starts at (1, 1) and leaves a margin in the image, so counting the whole image
    // would give the wrong answer. For the 1000 x 200 grey case the image has 1002 x 201 = 201,402
    // bytes, but the region has exactly 200,000 and must not be reported.
    TestImage image(c.type, c.width + 2, c.height + 1);
    image.SetRoi(1, 1, c.width, c.height);
    SetMapping(image, 0, [](int j) { return 255 - j; });
    ProgressRecorder progress(0x77);
    ASSERT_EQ(TavLutApply(image, progress), TAV_OK);

    if (!c.reports) {
        EXPECT_TRUE(progress.events.empty());
    } else {
        // This check is fatal because the lines below index into the event list.
        ASSERT_EQ(progress.Count(TAV_PROGRESS_START), 1);
        EXPECT_EQ(progress.events[0].code, TAV_PROGRESS_START);
        // The value given to the recorder must come back unchanged with the event.
        EXPECT_EQ(progress.events[0].c, 0x77);
        EXPECT_EQ(progress.events[1].code, TAV_PROGRESS_RANGE);
        EXPECT_EQ(progress.events[1].a, 0);
        EXPECT_EQ(progress.events[1].b, c.height - 1);  // the last row, not the row count
        std::vector<int32_t> rows(c.height);
        for (int32_t r = 0; r < c.height; ++r) rows[r] = r;
        EXPECT_EQ(progress.StepIndexes(), rows);
        EXPECT_EQ(progress.events.back().code, TAV_PROGRESS_END);
        // The three extra events are START, RANGE and END; the others are one STEP per row. The
        // 334-row case therefore expects 337 events.
        EXPECT_EQ(progress.events.size(), static_cast<size_t>(c.height) + 3);
    }
    // Zero pixels under the inverting mapping: the region's corners show it was converted.
    const bool gray8 = c.type == TAV_PIX_GRAY8;
    // For RGB24 the third component is read, so the check also shows that the last byte of each
    // corner pixel was converted.
    EXPECT_EQ(gray8 ? image.Get<uint8_t>(1, 1) : image.Get<uint8_t>(1, 1, 2), 255);
    EXPECT_EQ(gray8 ? image.Get<uint8_t>(c.width, c.height) : image.Get<uint8_t>(c.width, c.height, 2), 255);
}

INSTANTIATE_TEST_SUITE_P(Regions, LutApplyThreshold,
                         ::testing::Values(ThresholdCase{TAV_PIX_RGB24, 200, 333, false},   // 199,800 bytes
                                           ThresholdCase{TAV_PIX_RGB24, 200, 334, true},    // 200,400 bytes
                                           ThresholdCase{TAV_PIX_GRAY8, 1000, 200, false},  // 200,000 bytes
                                           ThresholdCase{TAV_PIX_GRAY8, 409, 489, true}),   // 200,001 bytes
                         [](const auto& info) {
                             return std::string(PixelTypeName(info.param.type)) +
                                    std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

TEST_F(LutApplyTest, WideSamplesCountTheirBytesTowardsTheThreshold)
{
    struct Case {
        int32_t type, width, height;
        bool reports;
    };
    // Sizes are in pixels, but the threshold counts bytes: 500 x 200 x 2 and 250 x 200 x 4 are
    // both exactly 200,000 and stay silent, while one more row gives 201,000 and is reported. The
    // tables are left neutral, and the STEP events are expected all the same.
    for (const Case& c : {Case{TAV_PIX_GRAY16, 500, 200, false}, Case{TAV_PIX_GRAY12, 500, 201, true},
                          Case{TAV_PIX_FLOAT, 250, 200, false}, Case{TAV_PIX_FLOAT, 250, 201, true}}) {
        TestImage image(c.type, c.width, c.height);
        ProgressRecorder progress;
        ASSERT_EQ(TavLutApply(image, progress), TAV_OK);
        EXPECT_EQ(progress.Count(TAV_PROGRESS_STEP), c.reports ? c.height : 0)
            << PixelTypeName(c.type) << " " << c.width << "x" << c.height;
    }
}

TEST_F(LutApplyTest, NoProcedureMeansNoEventsAndNoStop)
{
    TestImage image(TAV_PIX_GRAY8, 1000, 201);
    // The structure itself is present and only its procedure is null, which differs from passing a
    // null pointer. With 201,000 bytes the region is above the threshold, so the call gets to the
    // point where it would report.
    const TavProgress noProcedure{nullptr, 5};
    SetMapping(image, 0, [](int j) { return 255 - j; });
    ASSERT_EQ(TavLutApply(image, &noProcedure), TAV_OK);
    EXPECT_EQ(image.Get<uint8_t>(999, 200), 255);
}

// --- Closing ----------------------------------------------------------------------------------

TEST_F(LutApplyTest, AppliesTheCurrentTableThenResetsEveryTableInOrder)
{
    TestImage image(TAV_PIX_GRAY8, 1000, 201);  // reported
    image.FillRandom(6);
    ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_SET_LUT_COUNT, 3, 0, nullptr), TAV_OK);
    ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_SET_LUT_INDEX, 2, 0, nullptr), TAV_OK);
    // Tables 0 and 1 send every level to a constant, so choosing the wrong table would turn the
    // whole image into 0 or 1 and fail the pixel check.
    SetMapping(image, 0, [](int) { return 0; });
    SetMapping(image, 1, [](int) { return 1; });
    SetMapping(image, 2, Curve);
    const std::vector<uint8_t> before = image.Snapshot();
    ProgressRecorder progress;
    NoticeRecorder notices(image);

    ASSERT_EQ(TavLutApply(image, progress), TAV_OK);
    const std::vector<uint8_t> after = image.Snapshot();
    for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], Curve(before[i])) << "byte " << i;
    EXPECT_TRUE(EveryTableNeutral(image));

    EXPECT_EQ(notices.Ids(), (std::vector<int32_t>{TAV_ATTR_DATA_STATE, TAV_ATTR_MODIFIED, TAV_ATTR_LUT_RESET,
                                                   TAV_ATTR_LUT_RESET, TAV_ATTR_LUT_RESET,
                                                   TAV_ATTR_MAPPING_CHANGED, TAV_ATTR_PIXELS_CHANGED}));
    // First arguments of the seven notices, in the order of the identifiers above. The three
    // TAV_ATTR_LUT_RESET notices carry the table indexes 0, 1 and 2, which proves the order of the
    // reset.
    const std::vector<int32_t> a = {2, 1, 0, 1, 2, 0, 1};
    for (size_t k = 0; k < a.size() && k < notices.notices.size(); ++k)
        EXPECT_EQ(notices.notices[k].a, a[k]) << k;
    // The order numbers are compared across the two recorders, which places the notices relative
    // to the progress events.
    EXPECT_LT(notices.notices.front().order, progress.events.front().order)
        << "values announced before START";
    EXPECT_GT(notices.notices[1].order, progress.events.back().order) << "closing after END";
}

TEST_F(LutApplyTest, EmptyRegionConvertsNothingAndStillResetsTheTables)
{
    TestImage image(TAV_PIX_GRAY8, 1000, 300);
    // A bottom of 9 below a top of 10 makes an inclusive region with no rows. The image has
    // 300,000 bytes, so the missing events show that the region and not the image is measured.
    image.FillRandom(7).SetRoi(0, 10, 999, 9);
    SetMapping(image, 0, Curve);
    const std::vector<uint8_t> before = image.Snapshot();
    ProgressRecorder progress;
    NoticeRecorder notices(image);
    ASSERT_EQ(TavLutApply(image, progress), TAV_OK);
    EXPECT_TRUE(image.Snapshot() == before);
    EXPECT_TRUE(progress.events.empty());
    EXPECT_TRUE(EveryTableNeutral(image));
    EXPECT_EQ(notices.Count(TAV_ATTR_PIXELS_CHANGED, 1), 1);
}

// A row the image library does not give, or a stop after a row: the rows before it (and, for a
// stop, the row itself) carry the mapping, the others are untouched, and the closing still runs.
struct InterruptCase {
    const char* name;
    int32_t width;     // 1000 x 201 rows is reported; 10 x 201 is not
    int32_t failRow;   // region row not given, or -1
    int32_t stopStep;  // 1-based STEP answered with stopValue, or 0
    int32_t stopValue;
    int32_t status;
    int32_t rowsDone;
};

class LutApplyInterrupted : public LibraryTestWithParam<InterruptCase> {};

TEST_P(LutApplyInterrupted, ConvertsTheRowsBeforeAndStillResetsTheTables)
{
    const InterruptCase& c = GetParam();
    const int32_t top = 2, height = 201;
    // Two rows above the region and one below it stay outside, to show that an interrupted call
    // does not touch them either.
    TestImage image(TAV_PIX_GRAY8, c.width, top + height + 1);
    image.FillRandom(8).SetRoi(0, top, c.width - 1, top + height - 1);
    SetMapping(image, 0, Curve);
    const std::vector<uint8_t> before = image.Snapshot();
    // The case counts rows within the region, but the image expects its own row number: region row
    // 3 is image row 5.
    if (c.failRow >= 0) image.FailRow(top + c.failRow);
    ProgressRecorder progress;
    if (c.stopStep > 0) progress.Answer(c.stopStep, c.stopValue);
    NoticeRecorder notices(image);

    EXPECT_EQ(TavLutApply(image, progress), c.status);
    for (int32_t r = 0; r < height; ++r) {
        for (int32_t x = 0; x < c.width; ++x) {
            const uint8_t was = before[(top + r) * c.width + x];
            // A STEP follows the conversion of its row, so a stop at the third STEP leaves three
            // rows converted. A missing region row 3 also leaves three, rows 0 to 2.
            ASSERT_EQ(image.Get<uint8_t>(x, top + r), r < c.rowsDone ? Curve(was) : was) << "row " << r;
        }
    }
    EXPECT_TRUE(SameOutside(image, before, 0, top, c.width - 1, top + height - 1));
    const bool reported = c.width == 1000;
    EXPECT_EQ(progress.Count(TAV_PROGRESS_START), reported ? 1 : 0);
    // END is expected after a stop or a missing row as well, so a caller that opened its display
    // on START can close it.
    EXPECT_EQ(progress.Count(TAV_PROGRESS_END), reported ? 1 : 0);
    if (reported) {
        EXPECT_EQ(progress.events.back().code, TAV_PROGRESS_END);
    }
    EXPECT_TRUE(EveryTableNeutral(image));
    EXPECT_EQ(notices.Count(TAV_ATTR_LUT_RESET), 1);
    EXPECT_EQ(notices.Count(TAV_ATTR_PIXELS_CHANGED, 1), 1);
}

// Both 2 and -1 are answers that cancel. In the last case the region has only 2,010 bytes, so no
// STEP is sent, the prepared answer is never asked for and all 201 rows are converted.
INSTANTIATE_TEST_SUITE_P(
    Paths, LutApplyInterrupted,
    ::testing::Values(InterruptCase{"FirstRowMissing", 1000, 0, 0, 0, TAV_ERR_ROW_ACCESS, 0},
                      InterruptCase{"FourthRowMissing", 1000, 3, 0, 0, TAV_ERR_ROW_ACCESS, 3},
                      InterruptCase{"RowMissingUnreported", 10, 5, 0, 0, TAV_ERR_ROW_ACCESS, 5},
                      InterruptCase{"StopAtFirstStep", 1000, -1, 1, 2, TAV_ERR_CANCELLED, 1},
                      InterruptCase{"NegativeStops", 1000, -1, 3, -1, TAV_ERR_CANCELLED, 3},
                      InterruptCase{"UnreportedNeverStops", 10, -1, 1, 1, TAV_OK, 201}),
    [](const auto& info) { return info.param.name; });

// --- Refusals ----------------------------------------------------------------------------------

TEST_F(LutApplyTest, RefusedHandlesAndTypesChangeNothing)
{
    ProgressRecorder progress;
    EXPECT_EQ(TavLutApply(nullptr, progress), TAV_ERR_BAD_IMAGE);
    // The handle variable keeps its value after the image is gone, so this checks that a stale
    // handle is refused and not only a null one.
    TavImage destroyed = TavImgCreate(TAV_PIX_GRAY8, 4, 4);
    TavImgDestroy(destroyed);
    EXPECT_EQ(TavLutApply(destroyed, progress), TAV_ERR_BAD_IMAGE);

    // Type 7 has no conversion: resetting its tables without applying them would lose them.
    for (int32_t type : {TAV_PIX_BILEVEL, TAV_PIX_TYPE7}) {
        TestImage image(type, 1000, 300);
        image.FillRandom(9);
        SetMapping(image, 0, Curve);
        // Taken by value on purpose: Record returns the live record, and a reference would compare
        // that record with itself below.
        const TavLutRecord table = *Record(image, 0);
        const std::vector<uint8_t> before = image.Snapshot();
        NoticeRecorder notices(image);
        EXPECT_EQ(TavLutApply(image, progress), TAV_ERR_BAD_TYPE) << PixelTypeName(type);
        EXPECT_TRUE(image.Snapshot() == before);
        EXPECT_TRUE(SameRecord(*Record(image, 0), table)) << PixelTypeName(type);
        EXPECT_TRUE(notices.notices.empty()) << PixelTypeName(type);
    }
    // One recorder serves all the refused calls above, so this single check covers each of them.
    EXPECT_TRUE(progress.events.empty());
}

TEST_F(LutApplyTest, WorkingImagesHaveNoTablesOfTheirOwn)
{
    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_PAL8, TAV_PIX_FLOAT}) {
        TestImage image(type, 6, 6);
        image.FillRandom(10);
        SetMapping(image, 0, Curve);
        const TavLutRecord table = *Record(image, 0);
        const std::vector<uint8_t> before = image.Snapshot();
        const int32_t rect[4] = {1, 1, 4, 4};
        TavImage working = TavImgCopyRect(TavImgCheck(image), 2, rect);
        ASSERT_NE(working, nullptr);
        // The recorder watches the parent image. The refused call on the working copy, and its
        // release, must leave the parent's pixels, table and notices alone.
        NoticeRecorder notices(image);
        EXPECT_EQ(TavLutApply(working, nullptr), TAV_ERR_BAD_IMAGE) << PixelTypeName(type);
        EXPECT_EQ(TavImgRelease(working), TAV_OK);
        EXPECT_TRUE(image.Snapshot() == before) << PixelTypeName(type);
        EXPECT_TRUE(SameRecord(*Record(image, 0), table)) << PixelTypeName(type);
        EXPECT_TRUE(notices.notices.empty()) << PixelTypeName(type);
    }
}

// --- Round trip after TavHistEq ----------------------------------------------------------------

// A natural-looking grey image: a smooth diagonal gradient over about half the range, plus
// noise, from a fixed seed. Its levels cluster in the middle; the tails are thin.
void FillNatural(TestImage& image)
{
    std::mt19937 random(2024);
    const double w = image.width(), h = image.height();
    for (int32_t y = 0; y < image.height(); ++y) {
        for (int32_t x = 0; x < image.width(); ++x) {
            int noise = -16;
            // Four draws of 0 to 8 on top of -16 give noise from -16 to 16 that is centred on 0
            // and favours small values. The generator's raw output is fixed by the C++ standard,
            // so the image is the same on every platform.
            for (int k = 0; k < 4; ++k) noise += static_cast<int>(random() % 9);
            // The gradient runs from 70 to just under 190; with the noise, values stay between 54
            // and 206, so the clamp is only a guard and no level piles up at 0 or 255.
            const double v = 70 + 80 * x / w + 40 * y / h + noise;
            image.Set<uint8_t>(x, y, static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)));
        }
    }
}

// Share of the pixels at or below each level.
std::vector<double> Cumulative(const std::vector<uint8_t>& pixels)
{
    // Counts are collected first, then summed upwards and divided last, so the sums are exact and
    // share[255] is 1. The list must not be empty, because its size is the divisor.
    std::vector<double> share(256, 0);
    for (uint8_t p : pixels) share[p] += 1;
    for (int k = 1; k < 256; ++k) share[k] += share[k - 1];
    for (double& s : share) s /= static_cast<double>(pixels.size());
    return share;
}

// The 1 %-clipped occupied range.
std::pair<int, int> ClippedRange(const std::vector<uint8_t>& pixels)
{
    const std::vector<double> share = Cumulative(pixels);
    // The lower end skips levels while at most 1 % of the pixels lie at or below them. The upper
    // end does the same from above, where 1 - share[high - 1] is the share at or above high. In
    // 64,000 pixels, up to 640 may be dropped at each end.
    int low = 0, high = 255;
    while (low < 255 && share[low] <= 0.01) ++low;
    while (high > 0 && 1 - share[high - 1] <= 0.01) --high;
    return {low, high};
}

class RoundTrip : public LutApplyTest {
protected:
    // HistEq in `mode`, then LutApply; the pixels must be exactly what the table showed.
    void Run(int32_t mode)
    {
        // The snapshot is taken before TavHistEq, so the comparison below also relies on that call
        // changing the tables only and leaving the pixels alone.
        before = image.Snapshot();
        ASSERT_EQ(TavHistEq(image, mode), TAV_OK);
        // Must be read between the two calls: TavHistEq has filled the table by now, and
        // TavLutApply will reset it.
        const std::vector<uint8_t> shown = ShownMapping(image);
        ASSERT_EQ(TavLutApply(image, nullptr), TAV_OK);
        after = image.Snapshot();
        for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], shown[before[i]]) << "pixel " << i;
        EXPECT_TRUE(EveryTableNeutral(image));
    }

    TestImage image{TAV_PIX_GRAY8, 320, 200};
    std::vector<uint8_t> before, after;
};

TEST_F(RoundTrip, AutomaticLevelsStretchTheLevelsOverTheRange)
{
    FillNatural(image);
    Run(TAV_HISTEQ_AUTO_LEVELS);
    const auto [lowBefore, highBefore] = ClippedRange(before);
    // A precondition of the test: if the image already filled the range, the checks on the
    // stretched ends would prove nothing.
    ASSERT_LT(highBefore - lowBefore, 160) << "the image should start with a narrow range";
    // Whole degrees of contrast and whole percent of brightness place the ends within a few
    // levels of the range's ends.
    const auto [lowAfter, highAfter] = ClippedRange(after);
    EXPECT_LE(lowAfter, 10);
    EXPECT_GE(highAfter, 245);
    // Rebuilds the mapping from the pixels, with -1 for levels that do not occur. Run has already
    // shown that equal inputs give equal outputs, so overwriting an entry does no harm.
    std::vector<int> outputOf(256, -1);
    for (size_t i = 0; i < before.size(); ++i) outputOf[before[i]] = after[i];
    for (int v = 0, last = -1; v < 256; ++v) {
        if (outputOf[v] < 0) continue;
        // Equal outputs are allowed, because stretching can push several levels onto the same end
        // of the range.
        EXPECT_GE(outputOf[v], last) << "levels keep their order, at " << v;
        last = outputOf[v];
    }
}

TEST_F(RoundTrip, UniformEqualisationFlattensTheHistogram)
{
    FillNatural(image);
    Run(TAV_HISTEQ_UNIFORM);
    // Before: the levels cluster, far from a uniform spread.
    const std::vector<double> was = Cumulative(before);
    // The largest gap between the real cumulative share and the uniform one, (k + 1) / 256. More
    // than 0.2 shows that the starting image is clearly uneven, so the flattening below has
    // something to do.
    double worst = 0;
    for (int k = 0; k < 256; ++k) worst = std::max(worst, std::abs(was[k] - (k + 1) / 256.0));
    EXPECT_GT(worst, 0.2);
    // After: each level that occurs holds the pixels up to it within one level of its uniform
    // share (a level is placed at the first output level whose share reaches its pixels).
    const std::vector<double> now = Cumulative(after);
    std::vector<bool> occurs(256, false);
    for (uint8_t p : after) occurs[p] = true;
    // Level 255 is left out: it always holds all the pixels up to it, a share of 1, which is above
    // the limit of 255 / 256 that the check would set.
    for (int y = 0; y < 255; ++y) {
        if (!occurs[y]) continue;
        EXPECT_LE(now[y], y / 256.0 + 1e-12) << "level " << y;
        EXPECT_GT(now[y], (y - 1) / 256.0) << "level " << y;
    }
}

TEST_F(RoundTrip, WorkedExampleOnAnImage)
{
    image.Fill([](int32_t x, int32_t y, int32_t) { return (x + y) % 2 ? 10 : 20; });
    Run(TAV_HISTEQ_UNIFORM);
    for (size_t i = 0; i < after.size(); ++i)
        ASSERT_EQ(after[i], before[i] == 10 ? 64 : 255) << "pixel " << i;
}

}  // namespace
}  // namespace tavtest

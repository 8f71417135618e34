// hist_eq_test.cpp - TavHistEq: the tone curves against their rules, automatic levels against
// the check table and the 1 % clip, equalisation against worked examples, which table is
// written and what it keeps, and every refusal
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "recorders.h"
#include "tavenh32.h"
#include "test_image.h"
#include "tone_curves.h"

namespace tavtest {
namespace {

using HistEqTest = LibraryTest;

// --- Helpers ----------------------------------------------------------------------------------

// A grey 8 image whose pixels hold the given (level, count) runs, in order, row by row.
std::unique_ptr<TestImage> GrayWithLevels(int32_t width, int32_t height,
                                          const std::vector<std::pair<int, int64_t>>& runs)
{
    // The running index at counts across runs, so a level may begin mid-row: x is at % width and y
    // is at / width. In a 10 x 10 image with runs of 50 and 50, the second level starts at index
    // 50, which is column 0 of row 5. The counts have to add up to width x height, because nothing
    // bounds the index while the pixels are being set.
    auto image = std::make_unique<TestImage>(TAV_PIX_GRAY8, width, height);
    int64_t at = 0;
    for (const auto& [level, count] : runs) {
        for (int64_t k = 0; k < count; ++k, ++at)
            image->Set<uint8_t>(static_cast<int32_t>(at % width), static_cast<int32_t>(at / width),
                                static_cast<uint8_t>(level));
    }
    EXPECT_EQ(at, int64_t{width} * height) << "the runs must fill the image";
    return image;
}

// The query hands back a pointer to the image's own table, not a copy. Tests write through it to
// prepare a table, and must copy the record by value when they want to keep its state from before
// a call.
TavLutRecord* Record(TavImage image, uint16_t index)
{
    TavLutRecord* record = nullptr;
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_LUT_RECORD, index, 0, &record), TAV_OK);
    return record;
}

// Asks for the current index first, so the result follows the image's selection; with a single
// table that is index 0.
TavLutRecord* CurrentRecord(TavImage image)
{
    uint16_t index = 0;
    TavImgAttribute(image, TAV_ATTR_LUT_INDEX, 0, 0, &index);
    return Record(image, index);
}

// Output level of every input level, as the record's differences say.
std::vector<int> MappingOf(const TavLutRecord& record)
{
    // A record stores offsets rather than levels: a difference of 54 at level 10 means output 64,
    // and a record with zero differences is the identity.
    std::vector<int> mapping(256);
    for (int j = 0; j < 256; ++j) mapping[j] = j + record.differences[j];
    return mapping;
}

// A mapping from ranges: {first, last, value}, covering 0..255.
std::vector<int> Ranges(const std::vector<std::vector<int>>& ranges)
{
    // Entries start at -1, which is no output level, so a gap left between the ranges shows up as
    // a mismatch instead of passing as level 0.
    std::vector<int> mapping(256, -1);
    for (const auto& r : ranges)
        for (int j = r[0]; j <= r[1]; ++j) mapping[j] = r[2];
    return mapping;
}

// Gives the record contents that a neutral table (brightness 50, contrast 45, differences 0) does
// not have, so a reset or a stray write shows. The seed makes tables differ from one another: seed
// 0 gives brightness 60 and a first difference of -20, seed 1 gives 61 and -19. The differences
// stay within -20..20.
void MakeNonNeutral(TavLutRecord& record, int16_t seed)
{
    record.brightness = static_cast<int16_t>(60 + seed);
    record.contrast = static_cast<int16_t>(30 + seed);
    for (int j = 0; j < 256; ++j) record.differences[j] = static_cast<int16_t>((j * 7 + seed) % 41 - 20);
}

// Compares the records byte for byte, so a change in a field that the tests never name counts as
// well.
bool SameRecord(const TavLutRecord& a, const TavLutRecord& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The tone curves' rules evaluated in extended precision, independently of the library.
int CurveRule(int mode, int x)
{
    const long double pi = 3.141592653589793238462643383279502884L;
    const long double t = x / 255.0L;
    switch (mode) {
    // The sine term flattens both ends and steepens the middle. For x = 128 the value is just
    // under 128.5, and floor gives 128.
    case TAV_HISTEQ_S_CURVE: return static_cast<int>(std::floor(255 * (t - std::sin(2 * pi * t) / (2 * pi))));
    case TAV_HISTEQ_LOGARITHMIC:
        // Counting from 1 + x keeps the logarithm defined at x = 0, where the result is 0. For x =
        // 1 it is 255 / 8 = 31.875, so 31.
        return static_cast<int>(std::floor(255 * std::log(1.0L + x) / std::log(256.0L)));
    case TAV_HISTEQ_EXPONENTIAL:
        // The end point is set directly because floor would turn a quotient rounded slightly below
        // 1 into level 254. The equalisation test also needs a curve that reaches 255, or its
        // search for a level would not end.
        return x == 255 ? 255 : static_cast<int>(std::floor(255 * std::expm1(5 * t) / std::expm1(5.0L)));
    default: return x;  // uniform
    }
}

// --- Tone curves ------------------------------------------------------------------------------

struct CurveCase {
    const char* name;
    // The library's table under test; mode selects the rule it is held against, so both must name
    // the same curve.
    tav::ToneCurve curve;
    int mode;
    // Fixed points written out as numbers, which catch an error that the library and CurveRule
    // might share.
    std::vector<std::pair<int, int>> checks;  // (x, level)
};

class ToneCurves : public LibraryTestWithParam<CurveCase> {};

TEST_P(ToneCurves, EveryEntryFollowsItsRule)
{
    const CurveCase& c = GetParam();
    const uint8_t* levels = tav::ToneCurveLevels(c.curve);
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(levels[x], CurveRule(c.mode, x)) << "x = " << x;
        // Equalisation looks for the first level whose target is high enough, and that is only
        // meaningful on a curve that never falls.
        if (x > 0) {
            EXPECT_GE(levels[x], levels[x - 1]) << "x = " << x;
        }
    }
    EXPECT_EQ(levels[0], 0);
    EXPECT_EQ(levels[255], 255);
    for (const auto& [x, level] : c.checks) EXPECT_EQ(levels[x], level) << "x = " << x;
}

INSTANTIATE_TEST_SUITE_P(
    Curves, ToneCurves,
    ::testing::Values(
        CurveCase{"SCurve",
                  tav::ToneCurve::SCurve,
                  TAV_HISTEQ_S_CURVE,
                  {{32, 3},
                   {64, 23},
                   {96, 67},
                   {128, 128},
                   {160, 189},
                   {192, 232},
                   {224, 252},
                   {254, 254},
                   {255, 255}}},
        CurveCase{"Logarithmic",
                  tav::ToneCurve::Logarithmic,
                  TAV_HISTEQ_LOGARITHMIC,
                  {{1, 31}, {2, 50}, {16, 130}, {64, 191}, {128, 223}, {192, 242}, {254, 254}, {255, 255}}},
        CurveCase{"Exponential",
                  tav::ToneCurve::Exponential,
                  TAV_HISTEQ_EXPONENTIAL,
                  {{23, 0},
                   {24, 1},
                   {64, 4},
                   {128, 19},
                   {192, 72},
                   {224, 138},
                   {240, 189},
                   {254, 250},
                   {255, 255}}}),
    [](const auto& info) { return info.param.name; });

// --- Automatic levels -------------------------------------------------------------------------

struct LevelsCase {
    int low, high;
    // The expected contrasts agree with the rounded angle in degrees whose tangent is 256 / (high
    // - low): a spread of 192 gives 53.13, so 53, and a spread of 0 gives 90. At a fixed spread
    // the brightness falls as the range moves up.
    int16_t brightness, contrast;
};

class AutoLevels : public LibraryTestWithParam<LevelsCase> {};

TEST_P(AutoLevels, BrightnessAndContrastStretchTheOccupiedLevels)
{
    const LevelsCase& c = GetParam();
    // Half the pixels at each end: both are far beyond the 1 % clip.
    auto image = GrayWithLevels(10, 10, {{c.low, 50}, {c.high, 50}});
    ASSERT_EQ(TavHistEq(*image, TAV_HISTEQ_AUTO_LEVELS), TAV_OK);
    const TavLutRecord& record = *CurrentRecord(*image);
    EXPECT_EQ(record.brightness, c.brightness);
    EXPECT_EQ(record.contrast, c.contrast);
    // Automatic levels work through brightness and contrast alone; the per-level differences stay
    // neutral.
    for (int j = 0; j < 256; ++j) ASSERT_EQ(record.differences[j], 0) << j;
}

// In the cases with a spread of 192, each move of the range up by 10 levels lowers the brightness
// by 3 and leaves the contrast at 53. The cases with a single level follow level * 100 / 256
// instead: 128 gives 50 and 255 gives 99.
INSTANTIATE_TEST_SUITE_P(
    CheckTable, AutoLevels,
    ::testing::Values(LevelsCase{0, 255, 50, 45}, LevelsCase{50, 200, 50, 60}, LevelsCase{100, 220, 40, 65},
                      LevelsCase{0, 100, 78, 69}, LevelsCase{30, 60, 82, 83}, LevelsCase{200, 255, 13, 78},
                      LevelsCase{0, 1, 99, 90}, LevelsCase{128, 128, 50, 90}, LevelsCase{255, 255, 99, 90},
                      // A spread of 192 has a sine of exactly 0.8; the library keeps it exact,
                      // so the centre term is a whole number here.
                      LevelsCase{2, 194, 59, 53}, LevelsCase{12, 204, 56, 53}, LevelsCase{22, 214, 53, 53},
                      LevelsCase{42, 234, 47, 53}, LevelsCase{52, 244, 44, 53}, LevelsCase{62, 254, 41, 53}),
    [](const auto& info) {
        return "Low" + std::to_string(info.param.low) + "High" + std::to_string(info.param.high);
    });

// The clip is (width x height) div 100 pixels: a level becomes low (high) only when more pixels
// than that lie at or below (at or above) it. Each case is compared with an image whose
// occupied range is plainly [low, high].
struct ClipCase {
    const char* name;
    std::vector<std::pair<int, int64_t>> runs;  // of a 100 x 100 image: clip 100
    // The ends expected to remain after the clip, used to build the plain image for comparison.
    int low, high;
};

class AutoLevelsClip : public LibraryTestWithParam<ClipCase> {};

TEST_P(AutoLevelsClip, CutsOnePercentAtEachEnd)
{
    const ClipCase& c = GetParam();
    auto image = GrayWithLevels(100, 100, c.runs);
    // Here the clip is 1 pixel and each end holds 50, so nothing is cut. Comparing whole records
    // keeps this test independent of how brightness and contrast are computed.
    auto plain = GrayWithLevels(10, 10, {{c.low, 50}, {c.high, 50}});
    ASSERT_EQ(TavHistEq(*image, TAV_HISTEQ_AUTO_LEVELS), TAV_OK);
    ASSERT_EQ(TavHistEq(*plain, TAV_HISTEQ_AUTO_LEVELS), TAV_OK);
    EXPECT_TRUE(SameRecord(*CurrentRecord(*image), *CurrentRecord(*plain)));
}

// The first two cases sit on either side of the limit. With 100 pixels at level 10 the count is
// not above 100, so low moves on to 20, where it reaches 101; with 101 pixels level 10 is kept. In
// CrossingEndsMeet both searches pass the outer levels and stop at 20, one from below and one from
// above. The runs of every case add up to 10000.
INSTANTIATE_TEST_SUITE_P(
    Clip, AutoLevelsClip,
    ::testing::Values(
        ClipCase{"ExactlyTheClipIsCut", {{10, 100}, {20, 1}, {128, 9798}, {230, 1}, {240, 100}}, 20, 230},
        ClipCase{"OneMoreIsKept", {{10, 101}, {20, 1}, {128, 9796}, {230, 1}, {240, 101}}, 10, 240},
        ClipCase{"CrossingEndsMeet", {{10, 100}, {20, 9800}, {30, 100}}, 20, 20},
        ClipCase{"OneLevel", {{77, 10000}}, 77, 77}),
    [](const auto& info) { return info.param.name; });

// --- Equalisation -----------------------------------------------------------------------------

TEST_F(HistEqTest, WorkedExampleOfUniformEqualisation)
{
    auto image = GrayWithLevels(20, 10, {{10, 100}, {20, 100}});
    ASSERT_EQ(TavHistEq(*image, TAV_HISTEQ_UNIFORM), TAV_OK);
    const TavLutRecord& record = *CurrentRecord(*image);
    // Level 10 closes at 100 of 200 pixels, and the uniform target L * 200 / 256 first reaches 100
    // at L = 128. Half of that is taken off for level 10 itself, giving 64, while the empty levels
    // 11 to 19 take the full 128. The top occupied level and everything above it go to 255.
    EXPECT_EQ(MappingOf(record), Ranges({{0, 9, 0}, {10, 10, 64}, {11, 19, 128}, {20, 255, 255}}));
    EXPECT_EQ(record.brightness, 50);
    EXPECT_EQ(record.contrast, 45);
}

// Every level occupied once: level k is placed at the first L whose target reaches k + 1, moved
// down by half the L of level 0; the top level keeps 255.
class EqualiseEveryLevelOnce : public LibraryTestWithParam<int> {};

TEST_P(EqualiseEveryLevelOnce, PlacesEachLevelWhereTheTargetReachesIt)
{
    const int mode = GetParam();
    // With one pixel per level the total is 256, so the target at L is the curve value itself and
    // the count up to level k is k + 1.
    TestImage image(TAV_PIX_GRAY8, 256, 1);
    image.Fill([](int32_t x, int32_t, int32_t) { return x; });
    ASSERT_EQ(TavHistEq(image, mode), TAV_OK);

    std::vector<int> placed(256, 0);
    // Stops at level 254: level 255 would need a count of 256, which no curve value reaches. For
    // the levels handled here the search ends by L = 255 at the latest, where each curve gives
    // 255.
    for (int k = 0; k < 255; ++k) {
        int L = 0;
        while (CurveRule(mode, L) < k + 1) ++L;
        placed[k] = L;
    }
    std::vector<int> expected(256, 255);
    // In the exponential mode the curve first reaches 1 at L = 24, so the levels below the top
    // move down by 12. In the uniform mode level 0 is placed at 1, and the integer half of 1 is 0,
    // so nothing moves.
    for (int k = 0; k < 255; ++k) expected[k] = placed[k] - placed[0] / 2;
    EXPECT_EQ(MappingOf(*CurrentRecord(image)), expected);
    if (mode == TAV_HISTEQ_UNIFORM) {
        for (int k = 0; k < 255; ++k) EXPECT_EQ(expected[k], k + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, EqualiseEveryLevelOnce,
                         ::testing::Values(TAV_HISTEQ_UNIFORM, TAV_HISTEQ_S_CURVE, TAV_HISTEQ_LOGARITHMIC,
                                           TAV_HISTEQ_EXPONENTIAL),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

TEST_F(HistEqTest, ShareOfALargeImageIsFormedWithoutOverflow)
{
    // 9,000,000 pixels: 255 x 9,000,000 does not fit 32 bits. Level 10 holds all but 35,200 of
    // them, so its share is first reached at L = 255 (255 x 9e6 / 256 = 8,964,843 >= 8,964,800).
    const int32_t width = 3000, height = 3000, high = 35200;
    TestImage image(TAV_PIX_GRAY8, width, height);
    // Rows are filled one at a time through their own pointers, so the fill does not depend on how
    // far apart rows lie in memory.
    for (int32_t y = 0; y < height; ++y) std::memset(image.Row(y), 10, width);
    // Overwrites the first 35,200 pixels in row order: 11 full rows of 3000 and 2200 pixels of the
    // next.
    for (int32_t k = 0; k < high; ++k) image.Set<uint8_t>(k % width, k / width, 20);
    ASSERT_EQ(TavHistEq(image, TAV_HISTEQ_UNIFORM), TAV_OK);
    // At L = 254 the target is only 8,929,687, so level 10 lands on 255 and then moves down by 255
    // / 2 = 127, to 128.
    EXPECT_EQ(MappingOf(*CurrentRecord(image)), Ranges({{0, 9, 0}, {10, 10, 255 - 127}, {11, 255, 255}}));
}

// --- Degenerate histograms ---------------------------------------------------------------------

struct DegenerateCase {
    const char* name;
    int32_t type;
    double value;  // of every pixel
    // What automatic levels should give; the equalising modes share one expected mapping, written
    // in the test.
    int16_t brightness, contrast;
};

class HistEqDegenerate : public LibraryTestWithParam<DegenerateCase> {};

TEST_P(HistEqDegenerate, AutoLevelsGiveAStepOrNeutralAndEqualisationPlacesNothing)
{
    const DegenerateCase& c = GetParam();
    TestImage image(c.type, 8, 5);
    image.Fill([&](int32_t, int32_t, int32_t) { return c.value; });
    ASSERT_EQ(TavHistEq(image, TAV_HISTEQ_AUTO_LEVELS), TAV_OK);
    EXPECT_EQ(CurrentRecord(image)->brightness, c.brightness);
    EXPECT_EQ(CurrentRecord(image)->contrast, c.contrast);
    // The modes run one after another on the same image, so each starts from the table the
    // previous call left and must still arrive at the same mapping. The loop relies on the
    // equalising modes having consecutive values.
    for (int mode = TAV_HISTEQ_UNIFORM; mode <= TAV_HISTEQ_EXPONENTIAL; ++mode) {
        ASSERT_EQ(TavHistEq(image, mode), TAV_OK);
        EXPECT_EQ(MappingOf(*CurrentRecord(image)), Ranges({{0, 254, 0}, {255, 255, 255}}))
            << "mode " << mode;
    }
}

// One level at 77 gives 7700 / 256 = 30 with the steepest contrast, 90. The empty histogram gives
// the neutral pair 50 and 45.
INSTANTIATE_TEST_SUITE_P(Histograms, HistEqDegenerate,
                         ::testing::Values(DegenerateCase{"OneLevel", TAV_PIX_GRAY8, 77, 77 * 100 / 256, 90},
                                           DegenerateCase{"OneLevelAtTheTop", TAV_PIX_GRAY8, 255, 99, 90},
                                           // NaN samples are not counted: the histogram is empty.
                                           DegenerateCase{"Empty", TAV_PIX_FLOAT,
                                                          std::numeric_limits<double>::quiet_NaN(), 50, 45}),
                         [](const auto& info) { return info.param.name; });

// --- Which table, and what it keeps ------------------------------------------------------------

// Each mode gives the current table of an image with three tables, whatever that table held,
// what it gives the one table of a new image with the same pixels; the other tables keep theirs.
class HistEqCurrentTable : public LibraryTestWithParam<int> {};

TEST_P(HistEqCurrentTable, RewritesOnlyTheCurrentTableFromItsNeutralState)
{
    const int mode = GetParam();
    const std::vector<std::pair<int, int64_t>> runs = {{10, 60}, {40, 70}, {90, 30}, {200, 40}};
    auto fresh = GrayWithLevels(20, 10, runs);
    ASSERT_EQ(TavHistEq(*fresh, mode), TAV_OK);
    // Copied by value, as the reference result for the second image.
    const TavLutRecord expected = *CurrentRecord(*fresh);

    auto image = GrayWithLevels(20, 10, runs);
    ASSERT_EQ(TavImgAttribute(*image, TAV_ATTR_SET_LUT_COUNT, 3, 0, nullptr), TAV_OK);
    ASSERT_EQ(TavImgAttribute(*image, TAV_ATTR_SET_LUT_INDEX, 1, 0, nullptr), TAV_OK);
    // Each table gets its own seed, so writing to the wrong table or copying one over another
    // would be noticed.
    for (uint16_t t = 0; t < 3; ++t) MakeNonNeutral(*Record(*image, t), static_cast<int16_t>(t));
    const TavLutRecord first = *Record(*image, 0), third = *Record(*image, 2);
    // Attached after the setup, so the list holds only the notices sent by TavHistEq.
    NoticeRecorder notices(*image);

    ASSERT_EQ(TavHistEq(*image, mode), TAV_OK);
    const TavLutRecord& current = *Record(*image, 1);
    EXPECT_TRUE(SameRecord(current, expected));
    if (mode == TAV_HISTEQ_AUTO_LEVELS) {
        for (int j = 0; j < 256; ++j) ASSERT_EQ(current.differences[j], 0) << j;
    } else {
        EXPECT_EQ(current.brightness, 50);
        EXPECT_EQ(current.contrast, 45);
    }
    EXPECT_TRUE(SameRecord(*Record(*image, 0), first));
    EXPECT_TRUE(SameRecord(*Record(*image, 2), third));
    // The order matters too: the reset of the table is announced before the changed mapping, and
    // the reset notice carries the table's index, 1.
    ASSERT_EQ(notices.Ids(), (std::vector<int32_t>{TAV_ATTR_LUT_RESET, TAV_ATTR_MAPPING_CHANGED}));
    EXPECT_EQ(notices.notices[0].a, 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, HistEqCurrentTable,
                         ::testing::Values(TAV_HISTEQ_AUTO_LEVELS, TAV_HISTEQ_UNIFORM, TAV_HISTEQ_S_CURVE,
                                           TAV_HISTEQ_LOGARITHMIC, TAV_HISTEQ_EXPONENTIAL),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

TEST_F(HistEqTest, TakesEveryPixelTypeButBilevel)
{
    // Relies on the pixel types being numbered without gaps from grey 8 to type 7.
    for (int32_t type = TAV_PIX_GRAY8; type <= TAV_PIX_TYPE7; ++type) {
        TestImage image(type, 6, 4);
        image.FillRandom(3);
        NoticeRecorder notices(image);
        EXPECT_EQ(TavHistEq(image, TAV_HISTEQ_UNIFORM), TAV_OK) << PixelTypeName(type);
        EXPECT_EQ(notices.Count(TAV_ATTR_MAPPING_CHANGED), 1) << PixelTypeName(type);
    }
}

// --- Refusals ----------------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    // Negative values are markers of this test, not pixel types; they choose how the bad handle is
    // made.
    int32_t type;  // -1: a destroyed handle, -2: null
    int32_t mode;
    int32_t status;
};

class HistEqRefused : public LibraryTestWithParam<RefusalCase> {};

TEST_P(HistEqRefused, LeavesTheTableAsItWas)
{
    const RefusalCase& c = GetParam();
    // A bad handle has no table to compare, so only the status is checked. The destroyed handle is
    // a non-null value that the library no longer accepts.
    if (c.type < 0) {
        TavImage handle = nullptr;
        if (c.type == -1) {
            handle = TavImgCreate(TAV_PIX_GRAY8, 4, 4);
            TavImgDestroy(handle);
        }
        EXPECT_EQ(TavHistEq(handle, c.mode), c.status);
        return;
    }
    TestImage image(c.type, 6, 4);
    image.FillRandom(2);
    MakeNonNeutral(*CurrentRecord(image), 3);
    const TavLutRecord before = *CurrentRecord(image);
    NoticeRecorder notices(image);
    EXPECT_EQ(TavHistEq(image, c.mode), c.status);
    EXPECT_TRUE(SameRecord(*CurrentRecord(image), before));
    EXPECT_TRUE(notices.notices.empty());
}

// The cases with two faults fix the order of the checks: handle, then pixel type, then mode. The
// mode is judged on its full width: the low 16 bits of 0x10001 are 1, a valid mode, yet the call
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Checks, HistEqRefused,
    ::testing::Values(RefusalCase{"NullHandle", -2, 0, TAV_ERR_BAD_IMAGE},
                      RefusalCase{"NullHandleBeforeMode", -2, 9, TAV_ERR_BAD_IMAGE},
                      RefusalCase{"DestroyedHandle", -1, 1, TAV_ERR_BAD_IMAGE},
                      RefusalCase{"Bilevel", TAV_PIX_BILEVEL, 0, TAV_ERR_BAD_TYPE},
                      RefusalCase{"TypeBeforeMode", TAV_PIX_BILEVEL, 7, TAV_ERR_BAD_TYPE},
                      RefusalCase{"NegativeMode", TAV_PIX_GRAY8, -1, TAV_ERR_BAD_PARAM},
                      RefusalCase{"ModeFive", TAV_PIX_GRAY8, 5, TAV_ERR_BAD_PARAM},
                      RefusalCase{"HugeMode", TAV_PIX_RGB24, 0x10001, TAV_ERR_BAD_PARAM}),
    [](const auto& info) { return info.param.name; });

TEST_F(HistEqTest, WorkingImageHasNoTableOfItsOwn)
{
    TestImage image(TAV_PIX_GRAY8, 6, 6);
    image.FillRandom(4);
    MakeNonNeutral(*CurrentRecord(image), 2);
    const TavLutRecord before = *CurrentRecord(image);
    const int32_t rect[4] = {1, 1, 4, 4};
    // The working copy comes from TavImgCopyRect and is given back with TavImgRelease, not
    // TavImgDestroy.
    TavImage working = TavImgCopyRect(TavImgCheck(image), 2, rect);
    ASSERT_NE(working, nullptr);
    // The recorder listens on the source image, so together with the record comparison it shows
    // that a refused call on the copy does not reach the original's table.
    NoticeRecorder notices(image);
    EXPECT_EQ(TavHistEq(working, TAV_HISTEQ_UNIFORM), TAV_ERR_BAD_IMAGE);
    EXPECT_EQ(TavImgRelease(working), TAV_OK);
    EXPECT_TRUE(SameRecord(*CurrentRecord(image), before));
    EXPECT_TRUE(notices.notices.empty());
}

}  // namespace
}  // namespace tavtest

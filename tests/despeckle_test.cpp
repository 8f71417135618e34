// despeckle_test.cpp - TavDespeckle: every pixel type and window against a median of each sorted
// window, the replacement rule and its threshold, edges and short or narrow regions, progress and
// stopping, and every failure path
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "recorders.h"
#include "tavenh32.h"
#include "test_image.h"

namespace tavtest {
namespace {

using DespeckleTest = LibraryTest;

// The region of interest as left, top, width, height.
struct Region {
    int32_t left, top, width, height;
    int32_t right() const { return left + width - 1; }
    int32_t bottom() const { return top + height - 1; }
};

std::string Describe(const Region& r)
{
    return "region " + std::to_string(r.width) + "x" + std::to_string(r.height) + " at " +
           std::to_string(r.left) + "," + std::to_string(r.top);
}

int32_t Components(int32_t type)
{
    return type == TAV_PIX_RGB24 ? 3 : 1;
}

// The 8-bit level the filter sees for a sample.
int32_t LevelOf(const TestImage& image, int32_t x, int32_t y, int32_t c)
{
    switch (image.type()) {
    case TAV_PIX_BILEVEL: return image.Bit(x, y) ? 255 : 0;
    case TAV_PIX_GRAY12: return image.Get<uint16_t>(x, y) / 16 % 256;
    case TAV_PIX_GRAY16: return image.Get<uint16_t>(x, y) / 256;
    case TAV_PIX_FLOAT: {
        const double whole = std::trunc(image.Get<float>(x, y));
        return static_cast<int32_t>(whole - 256 * std::floor(whole / 256));
    }
    default: return image.Get<uint8_t>(x, y, c);
    }
}

// A sample as stored, and what a level written back is stored as.
double Stored(const TestImage& image, int32_t x, int32_t y, int32_t c)
{
    switch (image.type()) {
    case TAV_PIX_BILEVEL: return image.Bit(x, y) ? 255 : 0;
    case TAV_PIX_GRAY12:
    case TAV_PIX_GRAY16: return image.Get<uint16_t>(x, y);
    case TAV_PIX_FLOAT: return image.Get<float>(x, y);
    default: return image.Get<uint8_t>(x, y, c);
    }
}
double StoredLevel(int32_t type, int32_t level)
{
    return type == TAV_PIX_GRAY12 ? level * 16 : type == TAV_PIX_GRAY16 ? level * 256 : level;
}

// What a pass must give, worked out from the image before the call by sorting every window:
// inside the band of rows and columns at least window / 2 from the region's edges a level
// becomes its window's median when they differ by more than the threshold; every row of the
// band is written back at 8-bit precision; nothing else changes.
class Expectation {
public:
    Expectation(const TestImage& image, Region roi, int32_t window, int32_t threshold)
        : type_(image.type()), roi_(roi), half_(window / 2), before_(image.Snapshot())
    {
        const int32_t w = roi.width, h = roi.height;
        for (int32_t c = 0; c < Components(type_); ++c) {
            std::vector<int32_t> levels(static_cast<size_t>(w) * h);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    levels[y * w + x] = LevelOf(image, roi.left + x, roi.top + y, c);
            std::vector<int32_t> filtered = levels;
            for (int32_t y = half_; y < h - half_; ++y) {
                for (int32_t x = half_; x < w - half_; ++x) {
                    std::vector<int32_t> samples;
                    for (int32_t dy = -half_; dy <= half_; ++dy)
                        for (int32_t dx = -half_; dx <= half_; ++dx)
                            samples.push_back(levels[(y + dy) * w + x + dx]);
                    std::sort(samples.begin(), samples.end());
                    const int32_t median = samples[samples.size() / 2];
                    const int32_t v = levels[y * w + x];
                    if (std::abs(v - median) > threshold) filtered[y * w + x] = median;
                }
            }
            filtered_.push_back(std::move(filtered));
        }
    }

    // Steps of a whole pass: one per row of the band.
    int32_t steps() const { return std::max(0, roi_.height - 2 * half_); }

    // The first `rows` rows of the band filtered, every other pixel of the image as before.
    ::testing::AssertionResult Filtered(const TestImage& image, int32_t rows) const
    {
        const int32_t top = roi_.top + half_;
        ::testing::AssertionResult same =
            SameOutside(image, before_, roi_.left, top, roi_.right(), top + rows - 1);
        if (!same) return same;
        for (int32_t y = half_; y < half_ + rows; ++y) {
            for (int32_t x = 0; x < roi_.width; ++x) {
                for (int32_t c = 0; c < Components(type_); ++c) {
                    const double want = StoredLevel(type_, filtered_[c][y * roi_.width + x]);
                    const double got = Stored(image, roi_.left + x, roi_.top + y, c);
                    if (got != want)
                        return ::testing::AssertionFailure()
                               << "region pixel " << x << "," << y << " component " << c << ": " << got
                               << ", expected " << want;
                }
            }
        }
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult Untouched(const TestImage& image) const { return Filtered(image, 0); }

private:
    int32_t type_;
    Region roi_;
    int32_t half_;
    std::vector<uint8_t> before_;
    std::vector<std::vector<int32_t>> filtered_;  // levels of the region per component
};

std::vector<int32_t> Iota(int32_t n)
{
    std::vector<int32_t> v;
    for (int32_t i = 0; i < n; ++i) v.push_back(i);
    return v;
}

// --- Every type, window and region shape against sorted windows -----------------------------

using PassParam = std::tuple<int32_t, int32_t, int32_t>;  // pixel type, window, threshold

class DespeckleMatchesSortedWindows : public LibraryTestWithParam<PassParam> {};

TEST_P(DespeckleMatchesSortedWindows, OnEveryShapeOfRegion)
{
    const auto [type, window, threshold] = GetParam();
    const Region shapes[] = {
        {3, 2, 20, 14},          // bilevel: starts at bit 3 and ends inside a byte
        {5, 1, window - 1, 9},   // narrower than the window
        {2, 3, 13, window},      // exactly as tall: one row filtered
        {1, 0, 13, window - 1},  // lower than the window: nothing filtered
        {0, 0, window, window},  // one pixel filtered
        {4, 2, 0, 9},            // empty
        {4, 2, 13, 0},           // empty
        {7, 3, 150, 12},         // wide enough for several vectors of the SIMD selectors
    };
    uint32_t seed = 1;
    for (const Region& roi : shapes) {
        SCOPED_TRACE(Describe(roi));
        TestImage image(type, 160, 19);
        image.FillRandom(seed++).SetRoi(roi.left, roi.top, roi.right(), roi.bottom());
        const Expectation expected(image, roi, window, threshold);
        ProgressRecorder progress;

        ASSERT_EQ(TavDespeckle(image, window, threshold, progress), TAV_OK);
        EXPECT_TRUE(expected.Filtered(image, expected.steps()));
        std::vector<int32_t> codes{TAV_PROGRESS_START, TAV_PROGRESS_RANGE};
        codes.insert(codes.end(), expected.steps(), TAV_PROGRESS_STEP);
        codes.push_back(TAV_PROGRESS_END);
        ASSERT_EQ(progress.Codes(), codes);
        EXPECT_EQ(progress.events[1].a, 0);
        EXPECT_EQ(progress.events[1].b, roi.height - window);  // negative for a low region
        EXPECT_EQ(progress.StepIndexes(), Iota(expected.steps()));
    }
}

INSTANTIATE_TEST_SUITE_P(Types, DespeckleMatchesSortedWindows,
                         ::testing::Combine(::testing::Values(TAV_PIX_BILEVEL, TAV_PIX_GRAY8, TAV_PIX_RGB24,
                                                              TAV_PIX_GRAY12, TAV_PIX_FLOAT, TAV_PIX_GRAY16),
                                            ::testing::Values(3, 5, 7), ::testing::Values(0, 37, 255)),
                         [](const auto& info) {
                             return std::string(PixelTypeName(std::get<0>(info.param))) + "Window" +
                                    std::to_string(std::get<1>(info.param)) + "Threshold" +
                                    std::to_string(std::get<2>(info.param));
                         });

TEST_F(DespeckleTest, WideColourRowsAreFilteredInEveryPlane)
{
    // 30,000 pixels are 90,000 working samples: more than a 16-bit count holds.
    TestImage image(TAV_PIX_RGB24, 30000, 3);
    image.FillRandom(12);
    const Expectation expected(image, Region{0, 0, 30000, 3}, 3, 0);
    ASSERT_EQ(TavDespeckle(image, 3, 0, nullptr), TAV_OK);
    EXPECT_TRUE(expected.Filtered(image, 1));
}

// --- The replacement rule on single windows --------------------------------------------------

// A window x window grey image (the whole region) whose one filtered pixel is its centre.
struct SpeckCase {
    const char* name;
    int32_t window;
    int32_t threshold;
    std::vector<std::pair<int32_t, int32_t>> runs;  // (count, level), row by row
    int32_t centreAfter;
};

class DespeckleCentre : public LibraryTestWithParam<SpeckCase> {};

TEST_P(DespeckleCentre, FollowsTheReplacementRule)
{
    const SpeckCase& c = GetParam();
    std::vector<int32_t> levels;
    for (const auto& [count, level] : c.runs) levels.insert(levels.end(), count, level);
    ASSERT_EQ(levels.size(), static_cast<size_t>(c.window * c.window));
    TestImage image(TAV_PIX_GRAY8, c.window, c.window);
    image.Fill([&](int32_t x, int32_t y, int32_t) { return levels[y * c.window + x]; });

    ASSERT_EQ(TavDespeckle(image, c.window, c.threshold, nullptr), TAV_OK);
    const int32_t centre = c.window / 2;
    for (int32_t y = 0; y < c.window; ++y)
        for (int32_t x = 0; x < c.window; ++x)
            EXPECT_EQ(image.Get<uint8_t>(x, y),
                      x == centre && y == centre ? c.centreAfter : levels[y * c.window + x])
                << x << "," << y;
}

const std::vector<std::pair<int32_t, int32_t>> kDistinctLevels{{1, 10}, {1, 80}, {1, 30}, {1, 70}, {1, 90},
                                                               {1, 20}, {1, 60}, {1, 40}, {1, 50}};
INSTANTIATE_TEST_SUITE_P(
    Windows, DespeckleCentre,
    ::testing::Values(SpeckCase{"AllEqual3", 3, 0, {{9, 77}}, 77},
                      SpeckCase{"AllEqual7", 7, 0, {{49, 77}}, 77},
                      SpeckCase{"LoneWhite3Threshold0", 3, 0, {{4, 0}, {1, 255}, {4, 0}}, 0},
                      SpeckCase{"LoneWhite5Threshold254", 5, 254, {{12, 0}, {1, 255}, {12, 0}}, 0},
                      SpeckCase{"LoneWhite7Threshold254", 7, 254, {{24, 0}, {1, 255}, {24, 0}}, 0},
                      SpeckCase{"LoneWhite3Threshold255", 3, 255, {{4, 0}, {1, 255}, {4, 0}}, 255},
                      SpeckCase{"LoneWhite5Threshold65535", 5, 65535, {{12, 0}, {1, 255}, {12, 0}}, 255},
                      SpeckCase{"LoneWhite7Threshold255", 7, 255, {{24, 0}, {1, 255}, {24, 0}}, 255},
                      // |100 - 60| = 40: equal to the threshold keeps the sample, above replaces it.
                      SpeckCase{"EqualToThresholdKeeps", 3, 40, {{4, 60}, {1, 100}, {4, 60}}, 100},
                      SpeckCase{"AboveThresholdReplaces", 3, 39, {{4, 60}, {1, 100}, {4, 60}}, 60},
                      SpeckCase{"EqualToThresholdKeeps5", 5, 40, {{12, 60}, {1, 100}, {12, 60}}, 100},
                      // Twelve 0, one 10, twelve 200: the median is 10.
                      SpeckCase{"FiveByFiveMedian", 5, 189, {{12, 0}, {1, 200}, {1, 10}, {11, 200}}, 10},
                      SpeckCase{"FiveByFiveEqual", 5, 190, {{12, 0}, {1, 200}, {1, 10}, {11, 200}}, 200},
                      SpeckCase{"SevenBySevenMedian", 7, 0, {{24, 0}, {1, 255}, {1, 50}, {23, 255}}, 50},
                      // Nine distinct levels; the median 50 lies in the right-hand column.
                      SpeckCase{"DistinctLevels", 3, 39, kDistinctLevels, 50},
                      SpeckCase{"DistinctLevelsEqual", 3, 40, kDistinctLevels, 90},
                      SpeckCase{"TiedLevels", 3, 0, {{3, 5}, {2, 9}, {2, 1}, {1, 9}, {1, 5}}, 5}),
    [](const auto& info) { return info.param.name; });

// A replaced sample must not take part in a later median, to its right or below. Each pattern
// has two filtered pixels: the first (0) becomes 200 and the second (200) becomes 0, the median
// of its unfiltered window; with the first pixel's new value in that window it would have stayed.
struct InfluenceCase {
    const char* name;
    int32_t width, height;
    std::vector<int32_t> before, after;
};

class DespeckleNotRecursive : public LibraryTestWithParam<InfluenceCase> {};

TEST_P(DespeckleNotRecursive, MediansSeeOnlyUnfilteredSamples)
{
    const InfluenceCase& c = GetParam();
    TestImage image(TAV_PIX_GRAY8, c.width, c.height);
    image.Fill([&](int32_t x, int32_t y, int32_t) { return c.before[y * c.width + x]; });
    ASSERT_EQ(TavDespeckle(image, 3, 0, nullptr), TAV_OK);
    for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x)
            EXPECT_EQ(image.Get<uint8_t>(x, y), c.after[y * c.width + x]) << x << "," << y;
}

constexpr int32_t H = 200;
INSTANTIATE_TEST_SUITE_P(Neighbours, DespeckleNotRecursive,
                         ::testing::Values(InfluenceCase{"RightNeighbour",
                                                         4,
                                                         3,
                                                         {H, H, H, 0, /**/ H, 0, H, 0, /**/ H, H, 0, 0},
                                                         {H, H, H, 0, /**/ H, H, 0, 0, /**/ H, H, 0, 0}},
                                           InfluenceCase{
                                               "RowBelow",
                                               3,
                                               4,
                                               {H, H, H, /**/ H, 0, H, /**/ H, H, 0, /**/ 0, 0, 0},
                                               {H, H, H, /**/ H, H, H, /**/ H, 0, 0, /**/ 0, 0, 0}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(DespeckleTest, ColourComponentsAreFilteredApart)
{
    // Threshold 50 on a field of (10, 20, 30): only the components more than 50 from their
    // window's median change; the other components of the same pixels stay.
    TestImage image(TAV_PIX_RGB24, 5, 3);
    image.Fill([](int32_t, int32_t, int32_t c) { return 10 * (c + 1); });
    const uint8_t specks[2][3] = {{250, 40, 0}, {30, 0, 200}};
    for (int32_t c = 0; c < 3; ++c) {
        image.Set<uint8_t>(1, 1, specks[0][c], c);
        image.Set<uint8_t>(3, 1, specks[1][c], c);
    }
    ASSERT_EQ(TavDespeckle(image, 3, 50, nullptr), TAV_OK);
    const int32_t row1[5][3] = {{10, 20, 30}, {10, 40, 0}, {10, 20, 30}, {30, 0, 30}, {10, 20, 30}};
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            for (int32_t c = 0; c < 3; ++c)
                EXPECT_EQ(image.Get<uint8_t>(x, y, c), y == 1 ? row1[x][c] : 10 * (c + 1))
                    << x << "," << y << " component " << c;
}

// --- Bilevel images: the majority of the window --------------------------------------------

struct MajorityCase {
    int32_t window, threshold;
    bool filters;
};

class DespeckleBilevel : public LibraryTestWithParam<MajorityCase> {};

TEST_P(DespeckleBilevel, TakesTheMajorityOfEachWindowBelowThreshold255)
{
    const MajorityCase& c = GetParam();
    const Region roi{3, 1, 18, 10};  // bits 3..20: the region shares its first and last byte
    TestImage image(TAV_PIX_BILEVEL, 24, 12);
    image.FillRandom(21).SetRoi(roi.left, roi.top, roi.right(), roi.bottom());
    TestImage original(TAV_PIX_BILEVEL, 24, 12);
    original.FillRandom(21);
    const std::vector<uint8_t> before = image.Snapshot();

    ASSERT_EQ(TavDespeckle(image, c.window, c.threshold, nullptr), TAV_OK);
    const int32_t half = c.window / 2;
    EXPECT_TRUE(
        SameOutside(image, before, roi.left + half, roi.top + half, roi.right() - half, roi.bottom() - half));
    for (int32_t y = roi.top + half; y <= roi.bottom() - half; ++y) {
        for (int32_t x = roi.left + half; x <= roi.right() - half; ++x) {
            int32_t set = 0;
            for (int32_t dy = -half; dy <= half; ++dy)
                for (int32_t dx = -half; dx <= half; ++dx) set += original.Bit(x + dx, y + dy);
            const bool majority = 2 * set > c.window * c.window;
            EXPECT_EQ(image.Bit(x, y), c.filters ? majority : original.Bit(x, y)) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Thresholds, DespeckleBilevel,
                         ::testing::Values(MajorityCase{3, 0, true}, MajorityCase{3, 254, true},
                                           MajorityCase{5, 100, true}, MajorityCase{7, 254, true},
                                           MajorityCase{3, 255, false}, MajorityCase{7, 1000, false}),
                         [](const auto& info) {
                             return "Window" + std::to_string(info.param.window) + "Threshold" +
                                    std::to_string(info.param.threshold);
                         });

// --- Precision of the filtered band ----------------------------------------------------------

// With a threshold that replaces nothing, the filtered row still comes back at 8-bit precision:
// 12-bit samples keep bits 4..11, 16-bit samples their high byte, floats their integer part
// mod 256 (saturating, NaN as 0). The rows above and below keep every bit.
struct PrecisionCase {
    int32_t type;
    std::vector<double> in, filteredRow;
};

class DespecklePrecision : public LibraryTestWithParam<PrecisionCase> {};

TEST_P(DespecklePrecision, FilteredRowsComeBackAtEightBits)
{
    const PrecisionCase& c = GetParam();
    const auto width = static_cast<int32_t>(c.in.size());
    TestImage image(c.type, width, 5);
    image.Fill([&](int32_t x, int32_t, int32_t) { return c.in[x]; }).SetRoi(0, 1, width - 1, 3);
    const std::vector<uint8_t> before = image.Snapshot();

    ASSERT_EQ(TavDespeckle(image, 3, 65535, nullptr), TAV_OK);
    EXPECT_TRUE(SameOutside(image, before, 0, 2, width - 1, 2));
    for (int32_t x = 0; x < width; ++x)
        EXPECT_EQ(Stored(image, x, 2, 0), c.filteredRow[x]) << "input " << c.in[x];
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
INSTANTIATE_TEST_SUITE_P(
    WideTypes, DespecklePrecision,
    ::testing::Values(
        PrecisionCase{TAV_PIX_GRAY12, {4095, 16, 15, 0xABC, 0xF123}, {4080, 16, 0, 0xAB0, 0x120}},
        PrecisionCase{TAV_PIX_GRAY16, {65535, 256, 255, 0x1234, 0}, {65280, 256, 0, 0x1200, 0}},
        PrecisionCase{TAV_PIX_FLOAT,
                      {300.7, -1.5, 255.9, 0.4, -0.9, -256.0, 1e10, -1e10, kNaN},
                      {44, 255, 255, 0, 0, 0, 255, 0, 0}}),
    [](const auto& info) { return PixelTypeName(info.param.type); });

// --- Arguments --------------------------------------------------------------------------------

// Only the low 16 bits of the window and the threshold count.
struct WidthCase {
    int32_t windowArg, thresholdArg, window, threshold;
};

class DespeckleArgumentWidths : public LibraryTestWithParam<WidthCase> {};

TEST_P(DespeckleArgumentWidths, OnlyTheLow16BitsCount)
{
    const WidthCase& c = GetParam();
    TestImage image(TAV_PIX_GRAY8, 17, 13);
    image.FillRandom(5);
    const Expectation expected(image, Region{0, 0, 17, 13}, c.window, c.threshold);
    ASSERT_EQ(TavDespeckle(image, c.windowArg, c.thresholdArg, nullptr), TAV_OK);
    EXPECT_TRUE(expected.Filtered(image, expected.steps()));
}

INSTANTIATE_TEST_SUITE_P(Arguments, DespeckleArgumentWidths,
                         ::testing::Values(WidthCase{0x10003, 0x10005, 3, 5},
                                           WidthCase{static_cast<int32_t>(0xFFFF0007u), 0x20000, 7, 0},
                                           WidthCase{5, static_cast<int32_t>(0xFFFF0028u), 5, 40}));

// Refused calls: checked in the order handle, pixel type, window; nothing sent, nothing changed.
struct RefusalCase {
    const char* name;
    int32_t type;  // -1: null handle, -2: a destroyed image
    int32_t window;
    int32_t status;
};

class DespeckleRefuses : public LibraryTestWithParam<RefusalCase> {};

TEST_P(DespeckleRefuses, SendsNothingAndChangesNothing)
{
    const RefusalCase& c = GetParam();
    ProgressRecorder progress;
    if (c.type < 0) {
        TavImage image = nullptr;
        if (c.type == -2) {
            image = TavImgCreate(TAV_PIX_GRAY8, 8, 8);
            TavImgDestroy(image);
        }
        EXPECT_EQ(TavDespeckle(image, c.window, 0, progress), c.status);
    } else {
        TestImage image(c.type, 9, 9);
        image.FillRandom(3);
        const std::vector<uint8_t> before = image.Snapshot();
        NoticeRecorder notices(image);
        EXPECT_EQ(TavDespeckle(image, c.window, 0, progress), c.status);
        EXPECT_EQ(image.Snapshot(), before);
        EXPECT_TRUE(notices.notices.empty());
    }
    EXPECT_TRUE(progress.events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Checks, DespeckleRefuses,
    ::testing::Values(RefusalCase{"NullImage", -1, 3, TAV_ERR_BAD_IMAGE},
                      RefusalCase{"NullImageBadWindow", -1, 4, TAV_ERR_BAD_IMAGE},
                      RefusalCase{"DestroyedImage", -2, 3, TAV_ERR_BAD_IMAGE},
                      RefusalCase{"Palette", TAV_PIX_PAL8, 3, TAV_ERR_BAD_TYPE},
                      RefusalCase{"PaletteBadWindow", TAV_PIX_PAL8, 4, TAV_ERR_BAD_TYPE},
                      RefusalCase{"Type7", TAV_PIX_TYPE7, 5, TAV_ERR_BAD_TYPE},
                      RefusalCase{"Window0", TAV_PIX_GRAY8, 0, TAV_ERR_BAD_PARAM},
                      RefusalCase{"Window1", TAV_PIX_GRAY8, 1, TAV_ERR_BAD_PARAM},
                      RefusalCase{"Window4", TAV_PIX_GRAY8, 4, TAV_ERR_BAD_PARAM},
                      RefusalCase{"Window9", TAV_PIX_GRAY8, 9, TAV_ERR_BAD_PARAM},
                      RefusalCase{"Window3InHighBitsOnly", TAV_PIX_GRAY8, 0x30000, TAV_ERR_BAD_PARAM},
                      RefusalCase{"Window0x10004", TAV_PIX_BILEVEL, 0x10004, TAV_ERR_BAD_PARAM}),
    [](const auto& info) { return info.param.name; });

// --- Progress, stopping and failures ---------------------------------------------------------

// Grey region of 9 rows, window 3: steps 0..6, step s before region row s + 1 is filtered.
constexpr Region kRegion{2, 3, 10, 9};

struct StopCase {
    const char* name;
    int32_t answerStep;  // 1-based STEP answered with `answer`, or 0: every STEP
    int32_t answer;
    int32_t status;
    int32_t rowsFiltered;
};

class DespeckleStops : public LibraryTestWithParam<StopCase> {};

TEST_P(DespeckleStops, OnlyAtAnAnswerOfOne)
{
    const StopCase& c = GetParam();
    TestImage image(TAV_PIX_GRAY8, 14, 14);
    image.FillRandom(17).SetRoi(kRegion.left, kRegion.top, kRegion.right(), kRegion.bottom());
    const Expectation expected(image, kRegion, 3, 20);
    ProgressRecorder progress(0x1234);
    if (c.answerStep > 0)
        progress.Answer(c.answerStep, c.answer);
    else
        progress.AnswerAll(c.answer);

    EXPECT_EQ(TavDespeckle(image, 3, 20, progress), c.status);
    EXPECT_TRUE(expected.Filtered(image, c.rowsFiltered));
    const int32_t steps = c.status == TAV_ERR_CANCELLED ? c.rowsFiltered + 1 : expected.steps();
    EXPECT_EQ(progress.StepIndexes(), Iota(steps));
    EXPECT_EQ(progress.events.front().code, TAV_PROGRESS_START);
    EXPECT_EQ(progress.events.front().c, 0x1234);
    EXPECT_EQ(progress.Count(TAV_PROGRESS_END), 1);
    EXPECT_EQ(progress.events.back().code, TAV_PROGRESS_END);
}

INSTANTIATE_TEST_SUITE_P(Answers, DespeckleStops,
                         ::testing::Values(StopCase{"OneAtFirstStep", 1, 1, TAV_ERR_CANCELLED, 0},
                                           StopCase{"OneAtFourthStep", 4, 1, TAV_ERR_CANCELLED, 3},
                                           StopCase{"OneAtLastStep", 7, 1, TAV_ERR_CANCELLED, 6},
                                           StopCase{"TwoGoesOn", 0, 2, TAV_OK, 7},
                                           StopCase{"MinusOneGoesOn", 0, -1, TAV_OK, 7}),
                         [](const auto& info) { return info.param.name; });

class DespeckleRowRefused : public LibraryTestWithParam<int32_t> {};

// Each row of the region refused in turn: one of the first window - 1 rows ends the call before
// any event; a later row ends the pass at the step it enters the window, with the rows filtered
// before it kept.
TEST_P(DespeckleRowRefused, EndsThePassWithRowAccess)
{
    const int32_t window = GetParam();
    for (int32_t r = 0; r < kRegion.height; ++r) {
        SCOPED_TRACE("region row " + std::to_string(r));
        TestImage image(TAV_PIX_GRAY8, 14, 14);
        image.FillRandom(23).SetRoi(kRegion.left, kRegion.top, kRegion.right(), kRegion.bottom());
        const Expectation expected(image, kRegion, window, 0);
        image.FailRow(kRegion.top + r);
        ProgressRecorder progress;

        EXPECT_EQ(TavDespeckle(image, window, 0, progress), TAV_ERR_ROW_ACCESS);
        if (r < window - 1) {
            EXPECT_TRUE(expected.Untouched(image));
            EXPECT_TRUE(progress.events.empty());
            continue;
        }
        const int32_t step = r - (window - 1);
        EXPECT_TRUE(expected.Filtered(image, step));
        EXPECT_EQ(progress.StepIndexes(), Iota(step + 1));
        EXPECT_EQ(progress.Count(TAV_PROGRESS_END), 1);
        EXPECT_EQ(progress.events.back().code, TAV_PROGRESS_END);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, DespeckleRowRefused, ::testing::Values(3, 5, 7));

TEST_F(DespeckleTest, DestinationRowRefusedEndsThePassWithRowAccess)
{
    // Window 3 asks for region rows 0 and 1, then per step the entering row and the row written:
    // request 2 + 2 (s + 1) is the destination of step s.
    for (int32_t step : {0, 4}) {
        SCOPED_TRACE("step " + std::to_string(step));
        TestImage image(TAV_PIX_GRAY8, 14, 14);
        image.FillRandom(29).SetRoi(kRegion.left, kRegion.top, kRegion.right(), kRegion.bottom());
        const Expectation expected(image, kRegion, 3, 0);
        image.FailRowFetch(2 + 2 * (step + 1));
        ProgressRecorder progress;

        EXPECT_EQ(TavDespeckle(image, 3, 0, progress), TAV_ERR_ROW_ACCESS);
        EXPECT_TRUE(expected.Filtered(image, step));
        EXPECT_EQ(progress.StepIndexes(), Iota(step + 1));
        EXPECT_EQ(progress.events.back().code, TAV_PROGRESS_END);
    }
}

struct MemoryCase {
    int32_t window;
    int32_t heapFailure;   // n-th heap allocation fails, or 0
    int32_t imageFailure;  // n-th TavImgAlloc fails, or 0
};

class DespeckleOutOfMemory : public LibraryTestWithParam<MemoryCase> {};

TEST_P(DespeckleOutOfMemory, ChangesNothingAndSendsNothing)
{
    const MemoryCase& c = GetParam();
    TestImage image(TAV_PIX_RGB24, 12, 10);
    image.FillRandom(31);
    const std::vector<uint8_t> before = image.Snapshot();
    ProgressRecorder progress;
    {
        HeapFault heap(static_cast<uint32_t>(c.heapFailure));
        ImageAllocFault rows(c.imageFailure);
        EXPECT_EQ(TavDespeckle(image, c.window, 0, progress), TAV_ERR_NO_MEMORY);
    }
    EXPECT_EQ(image.Snapshot(), before);
    EXPECT_TRUE(progress.events.empty());
}

std::vector<MemoryCase> MemoryCases()
{
    std::vector<MemoryCase> cases{{3, 1, 0}};  // the parameter block
    for (int32_t window : {3, 7})
        for (int32_t n = 1; n <= window + 1; ++n) cases.push_back({window, 0, n});  // each working row
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Allocations, DespeckleOutOfMemory, ::testing::ValuesIn(MemoryCases()),
                         [](const auto& info) {
                             const MemoryCase& c = info.param;
                             return "Window" + std::to_string(c.window) +
                                    (c.heapFailure ? "ParameterBlock"
                                                   : "WorkingRow" + std::to_string(c.imageFailure));
                         });

}  // namespace
}  // namespace tavtest

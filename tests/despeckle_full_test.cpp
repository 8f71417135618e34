// despeckle_full_test.cpp - TavDespeckleFull: 12-bit, 16-bit and float images against a median
// of each sorted window of the samples themselves, the same pixels as TavDespeckle on the 8-bit
// types, the largest threshold on every type, floats that are not numbers, and the refusals
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "recorders.h"
#include "tavenh32.h"
#include "test_image.h"

namespace tavtest {
namespace {

using DespeckleFullTest = LibraryTest;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A sample of a grey 12, grey 16 or float image as a number.
double SampleOf(const TestImage& image, int32_t x, int32_t y)
{
    if (image.type() == TAV_PIX_FLOAT) return image.Get<float>(x, y);
    return image.Get<uint16_t>(x, y);
}

// The stored bits of a sample, so that a float compares bit for bit (and -0 is not +0).
uint32_t BitsOf(const TestImage& image, int32_t x, int32_t y)
{
    if (image.type() != TAV_PIX_FLOAT) return image.Get<uint16_t>(x, y);
    uint32_t bits;
    const float f = image.Get<float>(x, y);
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}
uint32_t BitsOfValue(int32_t type, double value)
{
    if (type != TAV_PIX_FLOAT) return static_cast<uint16_t>(value);
    uint32_t bits;
    const auto f = static_cast<float>(value);
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The definition, on samples that are numbers: inside the region, at least window / 2 from its
// edges, a sample further than the threshold from the middle one of its sorted window takes
// it; every other sample of the image keeps its bits. Checks the image after the call against
// `before` (a snapshot of the same image before it).
::testing::AssertionResult MatchesSortedWindows(const TestImage& image, const TestImage& before, int32_t left,
                                                int32_t top, int32_t right, int32_t bottom, int32_t window,
                                                double threshold)
{
    const int32_t half = window / 2;
    for (int32_t y = 0; y < image.height(); ++y) {
        for (int32_t x = 0; x < image.width(); ++x) {
            uint32_t want = BitsOf(before, x, y);
            if (x - half >= left && x + half <= right && y - half >= top && y + half <= bottom) {
                std::vector<double> samples;
                for (int32_t dy = -half; dy <= half; ++dy)
                    for (int32_t dx = -half; dx <= half; ++dx)
                        samples.push_back(SampleOf(before, x + dx, y + dy));
                std::sort(samples.begin(), samples.end());
                const double median = samples[samples.size() / 2];
                if (std::fabs(SampleOf(before, x, y) - median) > threshold)
                    want = BitsOfValue(image.type(), median);
            }
            if (BitsOf(image, x, y) != want)
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << ": " << SampleOf(image, x, y) << " (bits " << std::hex
                       << BitsOf(image, x, y) << "), expected bits " << want << std::dec;
        }
    }
    return ::testing::AssertionSuccess();
}

// Samples of a range [low, high]: noise over it, and one sample in `specks` at either end.
struct Range {
    const char* name;
    double low, high;
    int32_t specks;  // one in this many; 0: none
    bool whole;      // integer samples (a float range may still ask for whole numbers)
};

void FillRange(TestImage& image, const Range& range, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> noise(range.low, range.high);
    image.Fill([&](int32_t, int32_t, int32_t) {
        if (range.specks > 0 && random() % static_cast<uint32_t>(range.specks) == 0)
            return random() % 2 ? range.high : range.low;
        const double v = noise(random);
        return range.whole ? std::round(v) : v;
    });
}

struct WideCase {
    int32_t type;
    Range range;
    std::vector<double> thresholds;
};

std::string Name(const WideCase& c)
{
    return std::string(PixelTypeName(c.type)) + c.range.name;
}

// clang-format off
const WideCase kWideCases[] = {
    {TAV_PIX_GRAY12, {"Full",        0, 4095, 9, true},                 {0, 1, 15, 16, 300.5, 4094, 4095}},
    {TAV_PIX_GRAY12, {"Narrow",      1000, 1040, 7, true},              {0, 3, 39.99, 3095}},
    {TAV_PIX_GRAY12, {"Constant",    4095, 4095, 0, true},              {0, 5}},
    {TAV_PIX_GRAY16, {"Full",        0, 65535, 9, true},                {0, 1, 255, 256, 20000, 65534}},
    // Samples that differ in their low byte only, which TavDespeckle cannot tell apart.
    {TAV_PIX_GRAY16, {"LowByte",     40000, 40200, 5, true},            {0, 7, 199, 200}},
    {TAV_PIX_GRAY16, {"Constant",    12345, 12345, 0, true},            {0}},
    {TAV_PIX_FLOAT,  {"Unit",        0, 1, 6, false},                   {0, 1e-7, 0.25, 0.9999, 1}},
    {TAV_PIX_FLOAT,  {"Negative",    -1000.75, -999.5, 6, false},       {0, 0.125, 1.25}},
    {TAV_PIX_FLOAT,  {"Large",       1e6, 1e6 + 300, 8, true},          {0, 0.5, 150, 300}},
    {TAV_PIX_FLOAT,  {"Tiny",        -1e-30, 1e-30, 5, false},          {0, 1e-31, 2e-30}},
    {TAV_PIX_FLOAT,  {"Constant",    0.25, 0.25, 0, false},             {0}},
};
// clang-format on

class DespeckleFullMatchesSortedWindows : public LibraryTestWithParam<WideCase> {};

TEST_P(DespeckleFullMatchesSortedWindows, OnEveryWindowAndThreshold)
{
    const WideCase& c = GetParam();
    struct Shape {
        int32_t width, height, left, top, right, bottom;
    };
    const Shape shapes[] = {
        {160, 13, 5, 2, 154, 11},  // wide enough for several vectors of the SIMD selectors
        {23, 11, 0, 0, 22, 10},    // whole image, odd width
        {9, 9, 2, 1, 6, 8},        // narrow: fewer outputs than lanes
    };
    uint32_t seed = 7;
    for (int32_t window : {3, 5, 7}) {
        for (const Shape& s : shapes) {
            for (double threshold : c.thresholds) {
                SCOPED_TRACE("window " + std::to_string(window) + ", threshold " + std::to_string(threshold) +
                             ", image " + std::to_string(s.width) + "x" + std::to_string(s.height));
                TestImage image(c.type, s.width, s.height), before(c.type, s.width, s.height);
                FillRange(image, c.range, seed);
                FillRange(before, c.range, seed++);
                image.SetRoi(s.left, s.top, s.right, s.bottom);
                ProgressRecorder progress;
                ASSERT_EQ(TavDespeckleFull(image, window, threshold, progress), TAV_OK);
                EXPECT_TRUE(
                    MatchesSortedWindows(image, before, s.left, s.top, s.right, s.bottom, window, threshold));
                const int32_t height = s.bottom - s.top + 1;
                const int32_t steps = std::max(0, height - window + 1);
                std::vector<int32_t> codes{TAV_PROGRESS_START, TAV_PROGRESS_RANGE};
                codes.insert(codes.end(), steps, TAV_PROGRESS_STEP);
                codes.push_back(TAV_PROGRESS_END);
                EXPECT_EQ(progress.Codes(), codes);
                EXPECT_EQ(progress.events[1].b, height - window);
                if (HasFailure()) return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, DespeckleFullMatchesSortedWindows, ::testing::ValuesIn(kWideCases),
                         [](const auto& info) { return Name(info.param); });

// --- The 8-bit types: TavDespeckle's pixels --------------------------------------------------

TEST_F(DespeckleFullTest, GivesTavDespecklesPixelsOnTheEightBitTypes)
{
    struct Threshold {
        double full;
        int32_t eightBit;
    };
    const Threshold thresholds[] = {{0, 0},     {0.5, 0},   {37, 37},    {37.9, 37},
                                    {254, 254}, {255, 255}, {1e9, 65535}};
    uint32_t seed = 40;
    for (int32_t type : {TAV_PIX_BILEVEL, TAV_PIX_GRAY8, TAV_PIX_RGB24}) {
        for (int32_t window : {3, 5, 7}) {
            for (const Threshold& t : thresholds) {
                SCOPED_TRACE(std::string(PixelTypeName(type)) + " window " + std::to_string(window) +
                             " threshold " + std::to_string(t.full));
                TestImage full(type, 150, 12), eightBit(type, 150, 12);
                full.FillRandom(seed).SetRoi(3, 1, 146, 11);
                eightBit.FillRandom(seed++).SetRoi(3, 1, 146, 11);
                std::vector<int32_t> fullEvents, eightBitEvents;
                {
                    ProgressRecorder progress;
                    ASSERT_EQ(TavDespeckleFull(full, window, t.full, progress), TAV_OK);
                    fullEvents = progress.Codes();
                }
                {
                    ProgressRecorder progress;
                    ASSERT_EQ(TavDespeckle(eightBit, window, t.eightBit, progress), TAV_OK);
                    eightBitEvents = progress.Codes();
                }
                EXPECT_TRUE(SamePixels(full, eightBit));
                EXPECT_EQ(fullEvents, eightBitEvents);
                if (HasFailure()) return;
            }
        }
    }
}

// --- The largest threshold ------------------------------------------------------------------

TEST_F(DespeckleFullTest, InfiniteThresholdChangesNothingOnAnyType)
{
    for (int32_t type :
         {TAV_PIX_BILEVEL, TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY12, TAV_PIX_FLOAT, TAV_PIX_GRAY16}) {
        for (int32_t window : {3, 5, 7}) {
            SCOPED_TRACE(std::string(PixelTypeName(type)) + " window " + std::to_string(window));
            TestImage image(type, 140, 11);
            image.FillRandom(static_cast<uint32_t>(type * 10 + window));
            if (type == TAV_PIX_FLOAT) {
                // Infinities and NaNs too, which are further from anything than any finite number.
                image.Set<float>(20, 5, std::numeric_limits<float>::infinity());
                image.Set<float>(40, 5, -std::numeric_limits<float>::infinity());
                image.Set<float>(60, 5, std::numeric_limits<float>::quiet_NaN());
                image.Set<float>(80, 5, -0.0f);
            }
            const std::vector<uint8_t> before = image.Snapshot();
            ASSERT_EQ(TavDespeckleFull(image, window, kInfinity, nullptr), TAV_OK);
            EXPECT_EQ(image.Snapshot(), before);
            if (type != TAV_PIX_FLOAT) {
                ASSERT_EQ(TavDespeckleFull(image, window, 65535, nullptr), TAV_OK);
                EXPECT_EQ(image.Snapshot(), before);
            }
        }
    }
}

// --- Floats that are not numbers, and signed zeros ------------------------------------------

TEST_F(DespeckleFullTest, FloatsThatAreNotNumbers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float centre, others;   // the centre of a 3 x 3 image, and its eight neighbours
        int32_t nanNeighbours;  // of the eight, this many are NaN instead
        double threshold;
        float expected;
    };
    const Case cases[] = {
        {"NaNIsNotReplaced", nan, 0.0f, 0, 0, nan},
        // Four neighbours and the centre below five NaNs: the median, a NaN, replaces nothing.
        {"NaNMedianReplacesNothing", 7.0f, 0.0f, 5, 0, 7.0f},
        {"FewNaNsLeaveANumberMedian", 7.0f, 0.0f, 3, 0, 0.0f},
        {"InfinityIsReplaced", inf, 1.0f, 0, 1e300, 1.0f},
        {"InfinityReplaces", 2.0f, inf, 0, 1e300, inf},
        {"InfinityNextToInfinityStays", inf, inf, 0, 0, inf},
        {"NegativeZeroIsWithinZeroOfZero", -0.0f, 0.0f, 0, 0, -0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image(TAV_PIX_FLOAT, 3, 3);
        int32_t nans = c.nanNeighbours;
        image.Fill([&](int32_t x, int32_t y, int32_t) {
            if (x == 1 && y == 1) return double{c.centre};
            return nans-- > 0 ? double{nan} : double{c.others};
        });
        ASSERT_EQ(TavDespeckleFull(image, 3, c.threshold, nullptr), TAV_OK);
        const float got = image.Get<float>(1, 1);
        uint32_t gotBits, wantBits;
        std::memcpy(&gotBits, &got, sizeof gotBits);
        std::memcpy(&wantBits, &c.expected, sizeof wantBits);
        EXPECT_EQ(gotBits, wantBits) << got << ", expected " << c.expected;
    }
}

// --- Refusals -----------------------------------------------------------------------------

TEST_F(DespeckleFullTest, RefusesWhatTavDespeckleRefusesAndThresholdsThatAreNoDistance)
{
    struct Case {
        const char* name;
        int32_t type, window;
        double threshold;
        int32_t status;
    };
    const Case cases[] = {
        {"Palette", TAV_PIX_PAL8, 3, 0, TAV_ERR_BAD_TYPE},
        {"Type7", TAV_PIX_TYPE7, 3, 0, TAV_ERR_BAD_TYPE},
        {"Window4", TAV_PIX_GRAY16, 4, 0, TAV_ERR_BAD_PARAM},
        {"TypeBeforeWindow", TAV_PIX_PAL8, 9, -1, TAV_ERR_BAD_TYPE},
        {"WindowBeforeThreshold", TAV_PIX_GRAY16, 9, -1, TAV_ERR_BAD_PARAM},
        {"Negative", TAV_PIX_FLOAT, 3, -0.5, TAV_ERR_BAD_PARAM},
        {"MinusInfinity", TAV_PIX_GRAY12, 5, -kInfinity, TAV_ERR_BAD_PARAM},
        {"NaN", TAV_PIX_GRAY8, 7, std::numeric_limits<double>::quiet_NaN(), TAV_ERR_BAD_PARAM},
        {"WindowUpperHalfIgnored", TAV_PIX_GRAY16, 0x10003, 0, TAV_OK},
        {"NegativeZero", TAV_PIX_FLOAT, 3, -0.0, TAV_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image(c.type, 12, 6);
        image.FillRandom(3);
        const std::vector<uint8_t> before = image.Snapshot();
        ProgressRecorder progress;
        EXPECT_EQ(TavDespeckleFull(image, c.window, c.threshold, progress), c.status);
        if (c.status != TAV_OK) {
            EXPECT_TRUE(progress.events.empty());
            EXPECT_EQ(image.Snapshot(), before);
        }
    }
    EXPECT_EQ(TavDespeckleFull(nullptr, 3, -1, nullptr), TAV_ERR_BAD_IMAGE);
}

}  // namespace
}  // namespace tavtest

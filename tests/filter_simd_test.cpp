// filter_simd_test.cpp - the SIMD twins of the neighbourhood filters' inner loops against their
// scalar definitions: every kind, strength and bit depth, kernels at and beyond what the SIMD
// lanes hold, on every awkward width and start offset inside guard samples
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernel_catalogue.h"
#include "kernel_check.h"
#include "layout_kernels.h"
#include "recorders.h"
#include "row_workers.h"
#include "tavenh32.h"

namespace tavtest {
namespace {

using FilterSimdTest = LibraryTest;

// A call's parameters, completed as the engine completes them.
tav::FilterParams ParamsOf(int32_t kind, uint32_t strength = 0)
{
    tav::FilterParams params{};
    params.kind = kind;
    params.strength = strength;
    params.hasKernel = tav::EffectiveKernel(params, &params.kernel);
    tav::FillDirectionTable(params.directionTable);
    return params;
}

// A weighted-sum kind with a kernel of its own, for the limits of the SIMD lanes.
tav::FilterParams WithKernel(int32_t kind, std::vector<int8_t> coefficients, int32_t divisor)
{
    tav::FilterParams params = ParamsOf(kind);
    params.hasKernel = true;
    for (size_t j = 0; j < 9; ++j) params.kernel.coeff[j] = coefficients[j];
    params.kernel.divisor = divisor;
    return params;
}

// Every kind the engine runs, sharpen and blur at several strengths, and kernels at and beyond
// the sums the 16-bit lanes of the 8-bit members (255 x 128) and the float quotients of the
// 16-bit members (65,535 x 255) hold, with divisors at the ends of their range.
std::vector<tav::FilterParams> EveryCall()
{
    std::vector<tav::FilterParams> calls;
    for (uint32_t s : {0u, 1u, 4u, 7u, 10u}) {
        calls.push_back(ParamsOf(tav::KIND_SHARPEN, s));
        calls.push_back(ParamsOf(tav::KIND_BLUR, s));
    }
    for (int32_t id = TAV_FILTER_LAPLACE; id <= TAV_FILTER_LINES; ++id) calls.push_back(ParamsOf(id));
    for (int32_t kind : {tav::KIND_SHARPEN, TAV_FILTER_LAPLACE, TAV_FILTER_COMPASS_N}) {  // each mapping
        calls.push_back(WithKernel(kind, {127, 1, 0, 0, 0, 0, 0, 0, 0}, 1));
        calls.push_back(WithKernel(kind, {-128, 0, 0, 0, 0, 0, 0, 0, 0}, 32767));
        calls.push_back(WithKernel(kind, {-127, 0, 0, 0, 1, 0, 0, 0, 0}, 3));
        calls.push_back(WithKernel(kind, {-127, 0, 0, 0, 2, 0, 0, 0, 0}, 3));   // beyond 255 x 128
        calls.push_back(WithKernel(kind, {127, 127, 1, 0, 0, 0, 0, 0, 0}, 7));  // beyond 65,535 x 255
        calls.push_back(WithKernel(kind, {127, -128, 127, -128, 127, -128, 127, -128, 127}, 32768));
        calls.push_back(WithKernel(kind, {-1, 2, -3, 4, -5, 6, -7, 8, -9}, 0));
        calls.push_back(WithKernel(kind, {5, -3, 0, 9, -1, 2, 0, 0, 7}, -4));
        calls.push_back(WithKernel(kind, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 1 << 24));
    }
    return calls;
}

template <typename S>
using Worker = void (*)(S*, const S*, const S*, const S*, const tav::FilterParams&, int32_t, int32_t);

// The extremes of a sample width, often, and random samples otherwise.
template <typename S>
S AwkwardSample(std::mt19937& random)
{
    const S extremes[] = {0, 1, S(~S{0}), S(~S{0} - 1), S(4095), S(4096), 128, 255};
    if (random() % 3 == 0) return extremes[random() % std::size(extremes)];
    return static_cast<S>(random());
}

// Floats of every kind: fractions, negatives, beyond the 32-bit integers and the float range's
// ends, infinities, NaN and negative zero.
template <>
float AwkwardSample<float>(std::mt19937& random)
{
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(),
                              2147483648.0f,
                              -2147483904.0f,
                              3e9f,
                              -0.0f,
                              0.5f,
                              -0.5f,
                              255.75f};
    if (random() % 4 == 0) return specials[random() % std::size(specials)];
    return std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(random);
}

// Bit patterns, so that NaN compares equal to NaN.
template <typename S>
std::vector<uint32_t> BitsOf(const GuardedRow<S>& row)
{
    std::vector<uint32_t> bits;
    for (S v : row.Contents()) {
        uint32_t b = 0;
        std::memcpy(&b, &v, sizeof v);
        bits.push_back(b);
    }
    return bits;
}

// One worker and its twin on the same window, each writing into guarded rows of its own.
template <typename S>
void CheckTwins(Worker<S> scalar, Worker<S> simd, const tav::FilterParams& params, int32_t bitDepth)
{
    ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& random) {
        GuardedRow<S> above(count + 2, offset), row(count + 2, offset), below(count + 2, offset);
        for (GuardedRow<S>* input : {&above, &row, &below}) input->Fill(random, AwkwardSample<S>);
        GuardedRow<S> expected(count, offset), got(count, offset);
        const auto n = static_cast<int32_t>(count);
        scalar(expected.data(), above.data(), row.data(), below.data(), params, n, bitDepth);
        simd(got.data(), above.data(), row.data(), below.data(), params, n, bitDepth);
        EXPECT_EQ(BitsOf(got), BitsOf(expected));
        EXPECT_TRUE(got.GuardsIntact());
        EXPECT_TRUE(above.GuardsIntact() && row.GuardsIntact() && below.GuardsIntact());
    });
    GuardedRow<S> inputs(2, 0), nothing(0, 0);
    simd(nothing.data(), inputs.data(), inputs.data(), inputs.data(), params, -3, bitDepth);
    EXPECT_TRUE(nothing.GuardsIntact()) << "a negative count";
}

TEST_F(FilterSimdTest, WeightedSumsMatchTheirScalarDefinitions)
{
    for (const tav::FilterParams& params : EveryCall()) {
        SCOPED_TRACE(::testing::Message() << "kind " << params.kind << ", strength " << params.strength
                                          << ", divisor " << params.kernel.divisor);
        CheckTwins(tav::KernelSum8, tav::KernelSum8Simd, params, 8);
        for (int32_t bitDepth : {12, 16})
            CheckTwins(tav::KernelSum16, tav::KernelSum16Simd, params, bitDepth);
        if (HasFailure()) return;
    }
}

// Float image ranges: ordinary ones with every call, and with one call per mapping ranges upside
// down, beyond the float range, with infinite and NaN ends.
TEST_F(FilterSimdTest, FloatWeightedSumsMatchTheirScalarDefinitions)
{
    const double inf = std::numeric_limits<double>::infinity(),
                 nan = std::numeric_limits<double>::quiet_NaN();
    struct Range {
        double minimum, maximum;
        bool everyCall;
    };
    const Range ranges[] = {{0, 255, true},           {-1, 1, true},   {0, 1, false},
                            {100, 200, false},        {5, -5, false},  {-1e300, 1e300, false},
                            {-3.4e38, 3.5e38, false}, {0, inf, false}, {-inf, inf, false},
                            {nan, nan, false}};
    const std::vector<tav::FilterParams> everyCall = EveryCall();
    const std::vector<tav::FilterParams> eachMapping = {
        ParamsOf(tav::KIND_SHARPEN, 4), ParamsOf(TAV_FILTER_LAPLACE), ParamsOf(TAV_FILTER_COMPASS_N)};
    for (const Range& range : ranges) {
        for (tav::FilterParams params : range.everyCall ? everyCall : eachMapping) {
            SCOPED_TRACE(::testing::Message()
                         << "kind " << params.kind << ", strength " << params.strength << ", divisor "
                         << params.kernel.divisor << ", range " << range.minimum << " .. " << range.maximum);
            params.rangeMin = range.minimum;
            params.rangeMax = range.maximum;
            CheckTwins(tav::KernelSumFloat, tav::KernelSumFloatSimd, params, 32);
            if (HasFailure()) return;
        }
    }
}

// The gradient twin computes the magnitude and leaves the direction code to the definition.
TEST_F(FilterSimdTest, GradientsAndLinesMatchTheirScalarDefinitions)
{
    for (int32_t kind : {TAV_FILTER_SOBEL, TAV_FILTER_DIRECTION, TAV_FILTER_LINES}) {
        SCOPED_TRACE(::testing::Message() << "kind " << kind);
        const tav::FilterParams params = ParamsOf(kind);
        CheckTwins(tav::Gradient8, tav::Gradient8Simd, params, 8);
        CheckTwins(tav::LineDetect8, tav::LineDetect8Simd, params, 8);
        for (int32_t bitDepth : {12, 16}) {
            CheckTwins(tav::Gradient16, tav::Gradient16Simd, params, bitDepth);
            CheckTwins(tav::LineDetect16, tav::LineDetect16Simd, params, bitDepth);
        }
        CheckTwins(tav::GradientFloat, tav::GradientFloatSimd, params, 32);
        CheckTwins(tav::LineDetectFloat, tav::LineDetectFloatSimd, params, 32);
    }
}

TEST_F(FilterSimdTest, ColourRescalingMatchesItsScalarDefinition)
{
    ForEachCountAndOffset(kAwkwardCount, [](size_t count, size_t offset, std::mt19937& random) {
        GuardedRow<uint8_t> expected(3 * count, offset), got(3 * count, offset), intensity(count, offset);
        // Black pixels (mean 0), pixels whose mean is 1 or 2 and channels that overflow 255.
        expected.Fill(random, [](std::mt19937& r) {
            const uint8_t awkward[] = {0, 0, 0, 1, 2, 255};
            return r() % 2 ? awkward[r() % std::size(awkward)] : static_cast<uint8_t>(r());
        });
        intensity.Fill(random, AwkwardSample<uint8_t>);
        std::memcpy(got.data(), expected.data(), 3 * count);
        tav::RescaleRgbToIntensity(expected.data(), intensity.data(), static_cast<int32_t>(count));
        tav::RescaleRgbToIntensitySimd(got.data(), intensity.data(), static_cast<int32_t>(count));
        EXPECT_EQ(got.Contents(), expected.Contents());
        EXPECT_TRUE(got.GuardsIntact());
    });
}

// Every channel value next to every channel mean it can have, under every intensity: the SIMD
// quotients v x / m are exact everywhere, not only on random samples.
TEST_F(FilterSimdTest, ColourRescalingIsExactForEveryChannelMeanAndIntensity)
{
    std::vector<uint8_t> pixels;
    for (int32_t x = 0; x < 256; ++x) {
        for (int32_t mean = 0; mean < 256; ++mean) {
            const int32_t others = 3 * mean - x;  // the two other channels
            if (others < 0 || others > 510) continue;
            const int32_t y = std::min(others, 255);
            pixels.insert(pixels.end(), {uint8_t(x), uint8_t(y), uint8_t(others - y)});
        }
    }
    const auto count = static_cast<int32_t>(pixels.size() / 3);
    for (int32_t v = 0; v < 256; ++v) {
        const std::vector<uint8_t> intensity(pixels.size() / 3, static_cast<uint8_t>(v));
        std::vector<uint8_t> expected = pixels, got = pixels;
        tav::RescaleRgbToIntensity(expected.data(), intensity.data(), count);
        tav::RescaleRgbToIntensitySimd(got.data(), intensity.data(), count);
        ASSERT_EQ(got, expected) << "intensity " << v;
    }
}

// The conversion library's layout kernels that the filters use on colour rows.
TEST_F(FilterSimdTest, LayoutConversionsMatchTheirScalarDefinitions)
{
    const auto byte = [](std::mt19937& r) { return static_cast<uint8_t>(r()); };
    ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& random) {
        const auto n = static_cast<uint32_t>(count);
        GuardedRow<uint8_t> rgb(3 * count, offset);
        rgb.Fill(random, AwkwardSample<uint8_t>);
        {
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
            for (auto& plane : planes) plane.Fill(random, byte);
            GuardedRow<uint8_t> expected(3 * count, offset), got(3 * count, offset);
            tavcnv::JoinRgb(expected.data(), planes[0].data(), planes[1].data(), planes[2].data(), n);
            tavcnv::JoinRgbSimd(got.data(), planes[0].data(), planes[1].data(), planes[2].data(), n);
            EXPECT_EQ(got.Contents(), expected.Contents()) << "join";
            EXPECT_TRUE(got.GuardsIntact()) << "join";
        }
        GuardedRow<uint8_t> expected(count, offset), got(count, offset);
        tavcnv::RgbToGray(expected.data(), rgb.data(), n);
        tavcnv::RgbToGraySimd(got.data(), rgb.data(), n);
        EXPECT_EQ(got.Contents(), expected.Contents()) << "intensity";
        EXPECT_TRUE(got.GuardsIntact()) << "intensity";
        EXPECT_TRUE(rgb.GuardsIntact());
    });
}

}  // namespace
}  // namespace tavtest

// filter_simd_test.cpp - the SIMD twins of the neighbourhood filters' inner loops against their
// scalar definitions: every kind, strength and bit depth, kernels at and beyond what the SIMD
// lanes hold, on every awkward width and start offset inside guard samples, with every
// instruction set
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernel_catalogue.h"
#include "recorders.h"
#include "row_workers.h"
#include "tavenh32.h"
#include "twin_check.h"

namespace tavtest {
namespace {

using FilterSimdTest = LibraryTest;

using tav::FilterKind;

// A call's plan, as the engine makes it (the bit depth and float range are set by each check).
tav::FilterPlan PlanOf(FilterKind kind, uint32_t strength = 0)
{
    tav::FilterPlan plan{};
    tav::PlanKind(kind, strength, &plan);
    return plan;
}

FilterKind KindOf(int32_t filterId)
{
    return static_cast<FilterKind>(filterId);
}

// A weighted-sum kind with a kernel of its own, for the limits of the SIMD lanes.
tav::FilterPlan WithKernel(FilterKind kind, std::vector<int8_t> coefficients, int32_t divisor)
{
    tav::FilterPlan plan = PlanOf(kind);
    plan.hasKernel = true;
    for (size_t j = 0; j < 9; ++j) plan.kernel.coeff[j] = coefficients[j];
    plan.kernel.divisor = divisor;
    return plan;
}

// Every kind the engine runs, sharpen and blur at several strengths, and kernels at and beyond
// the sums the 16-bit lanes of the 8-bit members (255 x 128) and the float quotients of the
// 16-bit members (65,535 x 255) hold, with divisors at the ends of their range.
std::vector<tav::FilterPlan> EveryCall()
{
    std::vector<tav::FilterPlan> calls;
    for (uint32_t s : {0u, 1u, 4u, 7u, 10u}) {
        calls.push_back(PlanOf(FilterKind::Sharpen, s));
        calls.push_back(PlanOf(FilterKind::Blur, s));
    }
    for (int32_t id = TAV_FILTER_LAPLACE; id <= TAV_FILTER_LINES; ++id) calls.push_back(PlanOf(KindOf(id)));
    for (FilterKind kind :
         {FilterKind::Sharpen, FilterKind::Laplace, FilterKind::CompassN}) {  // each mapping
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
using Worker = void (*)(S*, const S*, const S*, const S*, int32_t, const tav::FilterPlan&);

// The float weighted sum as the filter runs it: the rows widened to double as they enter the
// window, then the sum over the widened rows; the tests hold it to the definition on float rows.
void WidenedSumSimd(float* destination, const float* above, const float* row, const float* below,
                    int32_t count, const tav::FilterPlan& plan)
{
    const auto samples = static_cast<int32_t>(std::max(count, 0) + 2);
    std::vector<double> wide[3];
    const float* rows[3] = {above, row, below};
    for (int k = 0; k < 3; ++k) {
        wide[k].resize(static_cast<size_t>(samples));
        tav::WidenFloatsSimd(wide[k].data(), rows[k], samples);
    }
    tav::KernelSumWideSimd(destination, wide[0].data(), wide[1].data(), wide[2].data(), count, plan);
}

// One worker and its twin on the same window, each writing into guarded rows of its own.
template <typename S>
void CheckTwins(Worker<S> scalar, Worker<S> simd, tav::FilterPlan plan, int32_t bitDepth)
{
    plan.bitDepth = bitDepth;
    ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& random) {
        GuardedRow<S> above(count + 2, offset), row(count + 2, offset), below(count + 2, offset);
        for (GuardedRow<S>* input : {&above, &row, &below}) input->Fill(random, AwkwardSample<S>);
        GuardedRow<S> expected(count, offset), got(count, offset);
        const auto n = static_cast<int32_t>(count);
        scalar(expected.data(), above.data(), row.data(), below.data(), n, plan);
        simd(got.data(), above.data(), row.data(), below.data(), n, plan);
        EXPECT_EQ(BitsOf(got), BitsOf(expected));
        EXPECT_TRUE(got.GuardsIntact());
        EXPECT_TRUE(above.GuardsIntact() && row.GuardsIntact() && below.GuardsIntact());
    });
    GuardedRow<S> inputs(2, 0), nothing(0, 0);
    simd(nothing.data(), inputs.data(), inputs.data(), inputs.data(), -3, plan);
    EXPECT_TRUE(nothing.GuardsIntact()) << "a negative count";
}

TEST_F(FilterSimdTest, WeightedSumsMatchTheirScalarDefinitions)
{
    const std::vector<tav::FilterPlan> everyCall = EveryCall();
    ForEachSimdTarget([&] {
        for (const tav::FilterPlan& plan : everyCall) {
            SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int32_t>(plan.kind) << ", strength "
                                              << plan.strength << ", divisor " << plan.kernel.divisor);
            CheckTwins(tav::KernelSum8, tav::KernelSum8Simd, plan, 8);
            for (int32_t bitDepth : {12, 16})
                CheckTwins(tav::KernelSum16, tav::KernelSum16Simd, plan, bitDepth);
            if (HasFailure()) return;
        }
    });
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
    const std::vector<tav::FilterPlan> everyCall = EveryCall();
    const std::vector<tav::FilterPlan> eachMapping = {
        PlanOf(FilterKind::Sharpen, 4), PlanOf(FilterKind::Laplace), PlanOf(FilterKind::CompassN)};
    ForEachSimdTarget([&] {
        for (const Range& range : ranges) {
            for (tav::FilterPlan plan : range.everyCall ? everyCall : eachMapping) {
                SCOPED_TRACE(::testing::Message()
                             << "kind " << static_cast<int32_t>(plan.kind) << ", strength " << plan.strength
                             << ", divisor " << plan.kernel.divisor << ", range " << range.minimum << " .. "
                             << range.maximum);
                plan.rangeMin = range.minimum;
                plan.rangeMax = range.maximum;
                CheckTwins(tav::KernelSumFloat, WidenedSumSimd, plan, 32);
                if (HasFailure()) return;
            }
        }
    });
}

// Widening is exact for every float, NaNs and infinities included, and writes nothing past the
// row.
TEST_F(FilterSimdTest, WideningKeepsEveryFloatAsItIs)
{
    ForEachSimdTarget([] {
        ForEachCountAndOffset(kAwkwardCount, [](size_t count, size_t offset, std::mt19937& random) {
            GuardedRow<float> source(count, offset);
            source.Fill(random, AwkwardSample<float>);
            GuardedRow<double> expected(count, offset), got(count, offset);
            for (size_t i = 0; i < count; ++i) expected.data()[i] = source.data()[i];
            tav::WidenFloatsSimd(got.data(), source.data(), static_cast<int32_t>(count));
            EXPECT_EQ(BitsOf(got), BitsOf(expected));
            EXPECT_TRUE(got.GuardsIntact());
        });
    });
}

// Float sums divided by every divisor sharpen and blur have and by larger ones, on samples with
// every bit of their fractions in use, both signs, and tiny, huge and zero sums: each quotient is
// rounded as a division rounds it, however the twin forms it.
TEST_F(FilterSimdTest, FloatQuotientsAreRoundedAsDivisionRoundsThem)
{
    constexpr int32_t kCount = 4093;
    std::mt19937 random(11);
    std::vector<float> rows[3];
    for (std::vector<float>& row : rows) {
        row.resize(kCount + 2);
        for (float& v : row) {
            const uint32_t kind = random() % 8;
            const float fraction = std::uniform_real_distribution<float>(0.0f, 256.0f)(random);
            v = kind == 0   ? 0.0f
                : kind == 1 ? -fraction
                : kind == 2 ? fraction * 1e-30f
                : kind == 3 ? fraction * 1e30f
                            : fraction;
        }
    }
    std::vector<int32_t> divisors;
    for (int32_t d = 2; d <= 40; ++d) divisors.push_back(d);
    for (int32_t d : {97, 255, 1000, 4095, 65535, 1 << 20, 16777213}) divisors.push_back(d);
    ForEachSimdTarget([&] {
        for (const std::vector<int8_t>& coefficients :
             {std::vector<int8_t>{-1, -1, -1, -1, 19, -1, -1, -1, -1},
              std::vector<int8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9},
              std::vector<int8_t>{0, 0, 0, 0, 1, 0, 0, 0, 0}}) {
            for (int32_t divisor : divisors) {
                SCOPED_TRACE(::testing::Message()
                             << "divisor " << divisor << ", centre " << int(coefficients[4]));
                tav::FilterPlan plan = WithKernel(FilterKind::Sharpen, coefficients, divisor);
                plan.rangeMin = -3.4e38;
                plan.rangeMax = 3.4e38;
                std::vector<float> expected(kCount), got(kCount);
                tav::KernelSumFloat(expected.data(), rows[0].data(), rows[1].data(), rows[2].data(), kCount,
                                    plan);
                WidenedSumSimd(got.data(), rows[0].data(), rows[1].data(), rows[2].data(), kCount, plan);
                ASSERT_EQ(BitsOf(got.data(), kCount), BitsOf(expected.data(), kCount));
            }
        }
    });
}

// Sums whose quotient lies a unit of the sum's last place or two off a midpoint between two
// floats, or on one: the stored float depends on the last bit of the double quotient, so a
// quotient that is not the division's own shows. Each sum d m + j units is split into three
// floats (its top 24 bits at the centre, the next ones below it, the last ones above-left), the
// only samples the kernel weighs; their sum in the kernel's order is exact. A window of negative
// zeros sums to -0, which the quotient keeps.
TEST_F(FilterSimdTest, FloatQuotientsNextToMidpointsBetweenFloatsAreTheDivisionsOwn)
{
    constexpr int32_t kCount = 2048;
    std::mt19937 random(5);
    const std::vector<int8_t> threeSamples{1, 0, 0, 0, 1, 0, 0, 1, 0};
    ForEachSimdTarget([&] {
        for (int32_t divisor : {3, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 17, 18, 21, 49}) {
            SCOPED_TRACE(::testing::Message() << "divisor " << divisor);
            std::vector<float> above(kCount + 2, 0.0f), row(kCount + 2, 0.0f), below(kCount + 2, 0.0f);
            for (int32_t i = 0; i < kCount; ++i) {
                // m: an odd multiple of 2^-18 between 64 and 128, halfway between two floats.
                const double m =
                    static_cast<double>((random() % (1u << 24)) | (1u << 24) | 1u) * std::ldexp(1.0, -18);
                const double product = divisor * m;  // exact: 25 + 6 bits
                const int units = static_cast<int>(random() % 5) - 2;
                const double sum = product + units * std::ldexp(1.0, std::ilogb(product) - 52);
                const auto top = static_cast<float>(sum);
                const auto middle = static_cast<float>(sum - top);  // the next 24 bits
                row[i + 1] = top;
                below[i + 1] = middle;
                above[i] = static_cast<float>(sum - top - middle);  // exact: the few bits left
            }
            // And sums of negative zeros only, whose quotient is -0 too.
            for (std::vector<float>* samples : {&above, &row, &below})
                std::fill(samples->begin(), samples->begin() + 40, -0.0f);
            tav::FilterPlan plan = WithKernel(FilterKind::Sharpen, threeSamples, divisor);
            plan.rangeMin = 0;
            plan.rangeMax = 1e30;
            std::vector<float> expected(kCount), got(kCount);
            tav::KernelSumFloat(expected.data(), above.data(), row.data(), below.data(), kCount, plan);
            WidenedSumSimd(got.data(), above.data(), row.data(), below.data(), kCount, plan);
            ASSERT_EQ(BitsOf(got.data(), kCount), BitsOf(expected.data(), kCount));
        }
    });
}

// The gradient twin computes the magnitude and leaves the direction code to the definition.
TEST_F(FilterSimdTest, GradientsAndLinesMatchTheirScalarDefinitions)
{
    ForEachSimdTarget([] {
        for (FilterKind kind : {FilterKind::Sobel, FilterKind::Direction, FilterKind::Lines}) {
            SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int32_t>(kind));
            const tav::FilterPlan plan = PlanOf(kind);
            CheckTwins(tav::Gradient8, tav::Gradient8Simd, plan, 8);
            CheckTwins(tav::LineDetect8, tav::LineDetect8Simd, plan, 8);
            for (int32_t bitDepth : {12, 16}) {
                CheckTwins(tav::Gradient16, tav::Gradient16Simd, plan, bitDepth);
                CheckTwins(tav::LineDetect16, tav::LineDetect16Simd, plan, bitDepth);
            }
            CheckTwins(tav::GradientFloat, tav::GradientFloatSimd, plan, 32);
            CheckTwins(tav::LineDetectFloat, tav::LineDetectFloatSimd, plan, 32);
        }
    });
}

// Full width on float samples: the float values themselves, inverted within ordinary, upside-down,
// huge, infinite and NaN ranges.
TEST_F(FilterSimdTest, FullWidthFloatGradientsAndLinesMatchTheirScalarDefinitions)
{
    const double inf = std::numeric_limits<double>::infinity(),
                 nan = std::numeric_limits<double>::quiet_NaN();
    const double ranges[][2] = {{0, 1},      {-150, 250}, {100, 200}, {5, -5}, {-3.4e38, 3.5e38},
                                {-inf, inf}, {nan, nan}};
    ForEachSimdTarget([&] {
        for (FilterKind kind : {FilterKind::Sobel, FilterKind::Direction, FilterKind::Lines}) {
            for (const auto& range : ranges) {
                SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int32_t>(kind) << ", range "
                                                  << range[0] << " .. " << range[1]);
                tav::FilterPlan plan = PlanOf(kind);
                plan.rangeMin = range[0];
                plan.rangeMax = range[1];
                if (kind == FilterKind::Lines)
                    CheckTwins(tav::LineDetectFloatFull, tav::LineDetectFloatFullSimd, plan, 32);
                else
                    CheckTwins(tav::GradientFloatFull, tav::GradientFloatFullSimd, plan, 32);
                if (HasFailure()) return;
                if (kind == FilterKind::Direction) break;  // codes, whatever the range
            }
        }
    });
}

TEST_F(FilterSimdTest, ColourRescalingMatchesItsScalarDefinition)
{
    ForEachSimdTarget([] {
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
    ForEachSimdTarget([&] {
        for (int32_t v = 0; v < 256; ++v) {
            const std::vector<uint8_t> intensity(pixels.size() / 3, static_cast<uint8_t>(v));
            std::vector<uint8_t> expected = pixels, got = pixels;
            tav::RescaleRgbToIntensity(expected.data(), intensity.data(), count);
            tav::RescaleRgbToIntensitySimd(got.data(), intensity.data(), count);
            ASSERT_EQ(got, expected) << "intensity " << v;
        }
    });
}

}  // namespace
}  // namespace tavtest

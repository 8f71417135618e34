// blur_test.cpp - TavBlur: the strength rule, check values, every pixel type against the
// definition on an untouched copy, and the mean of the eight neighbours on a scene
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "filter_reference.h"
#include "kernel_catalogue.h"
#include "recorders.h"
#include "tavenh32.h"
#include "test_image.h"

namespace tavtest {
namespace {

using BlurTest = LibraryTest;

// Asks for the kernel directly, without filtering an image, at strengths in an order that goes up,
// down and back to the start.
TEST_F(BlurTest, StrengthMakesTheCentreAndDivisorAndTheCatalogueStaysAsItWas)
{
    for (uint32_t s : {0u, 10u, 6u, 0u}) {  // 0 again after 10: nothing of an earlier call remains
        tav::FilterParams params{};
        params.kind = tav::KIND_BLUR;
        params.strength = s;
        tav::FilterKernel kernel{};
        ASSERT_TRUE(tav::EffectiveKernel(params, &kernel));
        // Index 4 is the centre, weighted 10 - strength; the eight neighbours weigh 1 each. The
        // divisor is the sum of the weights, so at strength 6 the centre is 4 and the divisor 8 +
        // 4 = 12. It never falls below 8 for strengths up to 10.
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(kernel.coeff[i], i == 4 ? 10 - static_cast<int>(s) : 1)
                << "strength " << s << " weight " << i;
        EXPECT_EQ(kernel.divisor, 18 - static_cast<int>(s));
        EXPECT_EQ(kernel.colourMode, tav::kColourIntensity);
    }
}

class BlurPixel : public LibraryTestWithParam<PixelCase> {};

TEST_P(BlurPixel, GivesTheDefinedValue)
{
    EXPECT_EQ(FilteredCentre(TavBlur, GetParam()), GetParam().expected);
}

// Each row gives strength, centre, the eight neighbours and the result. In the last one the centre
// weighs 7 and the divisor is 15: (7 x 254 + 8 x 254) / 15 = 254, so a flat area is not darkened.
INSTANTIATE_TEST_SUITE_P(
    CheckValues, BlurPixel,
    ::testing::Values(
        // Strength 10: the mean of the neighbours, 360 / 8 = 45, whatever the pixel.
        PixelCase{"Strength10Dark", 10, 0, {10, 20, 30, 40, 50, 60, 70, 80}, 45},
        PixelCase{"Strength10Bright", 10, 255, {10, 20, 30, 40, 50, 60, 70, 80}, 45},
        // Strength 0: (10 x 180 + 0) / 18 = 100.
        PixelCase{"Strength0", 0, 180, {0, 0, 0, 0, 0, 0, 0, 0}, 100},
        // (5 x 200 + 8 x 7) / 13 = 1056 / 13 = 81.2, truncated.
        PixelCase{"Truncates", 5, 200, {7, 7, 7, 7, 7, 7, 7, 7}, 81},
        PixelCase{"FlatAreaKeepsItsValue", 3, 254, {254, 254, 254, 254, 254, 254, 254, 254}, 254}),
    [](const auto& info) { return info.param.name; });

class BlurDefinition : public LibraryTestWithParam<TypeAndStrength> {};

TEST_P(BlurDefinition, EveryPixelFromItsUnfilteredNeighbours)
{
    const int32_t type = GetParam().type;
    const int32_t strength = GetParam().strength;
    TestImage image(type, 11, 10), original(type, 11, 10);
    FillForFilters(image, 34);
    // Both images get the same content, and only the first is filtered. The expected values must
    // come from the second, since the first has lost its old neighbours by then.
    FillForFilters(original, 34);
    if (type == TAV_PIX_FLOAT) SetFloatRange(image, -250, 200);
    image.SetRoi(2, 1, 10, 9);  // touches the right and bottom edges
    // Read from the image after SetFloatRange, because original is never given that range.
    const SampleRange range = RangeOf(image);
    const SampleRange range8{false, 0, 255, 128};

    ASSERT_EQ(TavBlur(image, strength, nullptr), TAV_OK);
    EXPECT_TRUE(FilteredAsExpected(
        image, original, InteriorOf(image, 2, 1, 10, 9), [&](int32_t x, int32_t y, int32_t c) {
            // Other types are computed from the sample itself; colour goes through the pixel's
            // intensity, always on the 8-bit range.
            if (type != TAV_PIX_RGB24) return Blurred(At(original, x, y), strength, range);
            return ByIntensity(original, x, y, c,
                               [&](const Around& v) { return Blurred(v, strength, range8); });
        }));
}

INSTANTIATE_TEST_SUITE_P(PixelTypes, BlurDefinition, ::testing::ValuesIn(EveryFilterTypeAt({0, 7, 10})),
                         [](const auto& info) {
                             return std::string(PixelTypeName(info.param.type)) + "Strength" +
                                    std::to_string(info.param.strength);
                         });

TEST_F(BlurTest, Strength10OnASceneIsTheMeanOfTheEightNeighbours)
{
    TestImage image(TAV_PIX_GRAY8, 64, 48), original(TAV_PIX_GRAY8, 64, 48);
    image.FillScene(5);
    original.FillScene(5);
    ASSERT_EQ(TavBlur(image, 10, nullptr), TAV_OK);
    EXPECT_TRUE(FilteredAsExpected(
        image, original, InteriorOf(image, 0, 0, 63, 47), [&](int32_t x, int32_t y, int32_t) {
            const Around v = At(original, x, y);
            const double neighbours[8] = {v.nw, v.n, v.ne, v.w, v.e, v.sw, v.s, v.se};
            int sum = 0;
            // The samples arrive as doubles and are summed as integers, so the division by 8 drops
            // the fraction: a sum of 361 gives 45.
            for (double n : neighbours) sum += static_cast<int>(n);
            return sum / 8;
        }));
}

}  // namespace
}  // namespace tavtest

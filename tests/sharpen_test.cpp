// sharpen_test.cpp - TavSharpen: the strength rule, check values, every pixel type against the
// definition on an untouched copy, and colour by intensity
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter_reference.h"
#include "kernel_catalogue.h"
#include "recorders.h"
#include "row_workers.h"
#include "tavenh32.h"
#include "test_image.h"

namespace tavtest {
namespace {

using SharpenTest = LibraryTest;

// Sharpening is checked from the inside out: the kernel built from a strength, then single centre
// values, then whole regions recomputed from an untouched twin image. Colour has its own cases,
// because an RGB24 pixel is sharpened through its intensity and its channels are then rescaled to
// the result. Tests that call TavSharpen sit on LibraryTest, so they also fail when a block or
// image stays live; the rescale test works on a local array and needs no such check.
TEST_F(SharpenTest, StrengthMakesTheCentreAndDivisorAndTheCatalogueStaysAsItWas)
{
    for (uint32_t s : {0u, 10u, 3u, 0u}) {  // 0 again after 10: nothing of an earlier call remains
        tav::FilterParams params{};
        params.kind = tav::KIND_SHARPEN;
        params.strength = s;
        tav::FilterKernel kernel{};
        ASSERT_TRUE(tav::EffectiveKernel(params, &kernel));
        // Index 4 is the centre of the 3 x 3 weights. The weights add up to 19 - s - 8 = 11 - s,
        // which is the divisor, so a flat area keeps its value; strength 3 gives 16 - 8 = 8.
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(kernel.coeff[i], i == 4 ? 19 - static_cast<int>(s) : -1)
                << "strength " << s << " weight " << i;
        EXPECT_EQ(kernel.divisor, 11 - static_cast<int>(s));
        EXPECT_EQ(kernel.colourMode, tav::kColourIntensity);
    }
}

class SharpenPixel : public LibraryTestWithParam<PixelCase> {};

TEST_P(SharpenPixel, GivesTheDefinedValue)
{
    EXPECT_EQ(FilteredCentre(TavSharpen, GetParam()), GetParam().expected);
}

// In the flat case strength 5 gives centre weight 14 and divisor 6: (14 x 61 - 8 x 61) / 6 = 61.
// The large sum is 9 x 200 = 1800 over 1.
INSTANTIATE_TEST_SUITE_P(CheckValues, SharpenPixel,
                         ::testing::Values(
                             // 9 x 100 - 8 x 90 = 180, divisor 1.
                             PixelCase{"Strength10", 10, 100, {90, 90, 90, 90, 90, 90, 90, 90}, 180},
                             // (1900 - 720) / 11 = 107.
                             PixelCase{"Strength0", 0, 100, {90, 90, 90, 90, 90, 90, 90, 90}, 107},
                             // 11 x 0 - 7 = -7, over 3 is -2 (toward zero), limited to 0.
                             PixelCase{"NegativeSumLimitedTo0", 8, 0, {7, 0, 0, 0, 0, 0, 0, 0}, 0},
                             PixelCase{"LargeSumLimitedTo255", 10, 200, {0, 0, 0, 0, 0, 0, 0, 0}, 255},
                             PixelCase{"FlatAreaKeepsItsValue", 5, 61, {61, 61, 61, 61, 61, 61, 61, 61}, 61}),
                         [](const auto& info) { return info.param.name; });

class SharpenDefinition : public LibraryTestWithParam<TypeAndStrength> {};

TEST_P(SharpenDefinition, EveryPixelFromItsUnfilteredNeighbours)
{
    const int32_t type = GetParam().type;
    const int32_t strength = GetParam().strength;
    // Both images are filled from one seed. TavSharpen writes in place, so the unfiltered
    // neighbours have to come from the second image.
    TestImage image(type, 12, 9), original(type, 12, 9);
    FillForFilters(image, 21);
    FillForFilters(original, 21);
    if (type == TAV_PIX_FLOAT) SetFloatRange(image, -200, 250);
    // The image goes on past the right and bottom edges of this region, so pixels there have all
    // their neighbours; those on the left and top edges do not.
    image.SetRoi(0, 0, 8, 6);  // touches the left and top edges
    const SampleRange range = RangeOf(image);
    // Intensity is an 8-bit value, so the RGB24 branch below limits to 0..255 with this range and
    // not with the image's own.
    const SampleRange range8{false, 0, 255, 128};

    ASSERT_EQ(TavSharpen(image, strength, nullptr), TAV_OK);
    EXPECT_TRUE(FilteredAsExpected(
        image, original, InteriorOf(image, 0, 0, 8, 6), [&](int32_t x, int32_t y, int32_t c) {
            if (type != TAV_PIX_RGB24) return Sharpened(At(original, x, y), strength, range);
            return ByIntensity(original, x, y, c,
                               [&](const Around& v) { return Sharpened(v, strength, range8); });
        }));
}

INSTANTIATE_TEST_SUITE_P(PixelTypes, SharpenDefinition, ::testing::ValuesIn(EveryFilterTypeAt({0, 4, 10})),
                         [](const auto& info) {
                             // Type and strength together keep the names unique, in the form
                             // Gray8Strength4, with only the letters and digits that GoogleTest
                             // accepts.
                             return std::string(PixelTypeName(info.param.type)) + "Strength" +
                                    std::to_string(info.param.strength);
                         });

// RescaleRgbToIntensity on one pixel.
struct RescaleCase {
    const char* name;
    uint8_t rgb[3];
    uint8_t intensity;
    uint8_t expected[3];
};

class RescaleToIntensity : public ::testing::TestWithParam<RescaleCase> {};

TEST_P(RescaleToIntensity, KeepsTheChannelRatios)
{
    const RescaleCase& c = GetParam();
    // The call rescales in place and the parameter is const, so it gets a copy.
    uint8_t pixel[3] = {c.rgb[0], c.rgb[1], c.rgb[2]};
    tav::RescaleRgbToIntensity(pixel, &c.intensity, 1);
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 3), std::vector<uint8_t>(c.expected, c.expected + 3));
}

// Black has mean 0 and no ratio to keep, so each channel takes the intensity. In the last case 269
// / 3 is cut to 89, equal to the intensity given, so nothing changes.
INSTANTIATE_TEST_SUITE_P(
    Pixels, RescaleToIntensity,
    ::testing::Values(RescaleCase{"BlackBecomesGrey", {0, 0, 0}, 77, {77, 77, 77}},
                      // Mean 20, intensity 40: every channel doubles.
                      RescaleCase{"MeanDoubled", {10, 20, 30}, 40, {20, 40, 60}},
                      // Mean 183: 250 x 100 / 183 = 136; the others pass 255.
                      RescaleCase{"CappedAt255", {100, 200, 250}, 250, {136, 255, 255}},
                      RescaleCase{"SameIntensityKeepsTheColour", {9, 60, 200}, 89, {9, 60, 200}}),
    [](const auto& info) { return info.param.name; });

TEST_F(SharpenTest, FlatColourKeepsItsColour)
{
    TestImage image(TAV_PIX_RGB24, 7, 5);
    // The mean is 20 and strength 10 gives 9 x 20 - 8 x 20 = 20, so the intensity, and with it
    // each channel, must stay.
    image.Fill([](int32_t, int32_t, int32_t c) { return c == 0 ? 10 : c == 1 ? 20 : 30; });
    const std::vector<uint8_t> before = image.Snapshot();
    ASSERT_EQ(TavSharpen(image, 10, nullptr), TAV_OK);
    EXPECT_EQ(image.Snapshot(), before);
}

}  // namespace
}  // namespace tavtest

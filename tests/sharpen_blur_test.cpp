// sharpen_blur_test.cpp - TavSharpen and TavBlur, the two strength filters, from one table: the
// strength rule, check values, every pixel type against the definition on an untouched copy;
// then what is each one's own: the mean of the eight neighbours on a scene (blur at strength 10),
// colour by intensity (sharpen)
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "filter_reference.h"
#include "kernel_catalogue.h"
#include "recorders.h"
#include "row_workers.h"
#include "tavenh32.h"
#include "test_image.h"

namespace tavtest {
namespace {

// What tells the two apart: the operation, its kernel at strength s, and the image each is
// checked on against its definition.
struct StrengthFilter {
    const char* name;
    StrengthOperation call;
    tav::FilterKind kind;
    int32_t centreAt0;  // the centre weight at strength 0; the strength is taken from it
    int32_t neighbour;  // the weight of each of the eight neighbours
    int32_t divisorAt0;
    double (*defined)(const Around& v, int32_t s, const SampleRange& range);
    // The definition check: the image, its float range, a region touching two of its edges.
    int32_t width, height;
    uint32_t seed;
    double rangeMin, rangeMax;
    int32_t left, top, right, bottom;
    std::vector<int32_t> strengths;
    std::vector<uint32_t> ruleStrengths;  // 0 again after 10: nothing of an earlier call remains
};

// clang-format off
//                            call        kind                     centre, neighbour, divisor at 0
const StrengthFilter kSharpen{"Sharpen", TavSharpen, tav::FilterKind::Sharpen, 19, -1, 11, Sharpened,
                              // image   seed  float range  region       strengths  rule strengths
                              12, 9,     21,   -200, 250,   0, 0, 8, 6,  {0, 4, 10}, {0, 10, 3, 0}};
const StrengthFilter kBlur{"Blur",       TavBlur,    tav::FilterKind::Blur,    10, 1, 18, Blurred,
                           11, 10,       34,   -250, 200,   2, 1, 10, 9, {0, 7, 10}, {0, 10, 6, 0}};
// clang-format on
const StrengthFilter* const kStrengthFilters[] = {&kSharpen, &kBlur};

using StrengthRuleTest = LibraryTestWithParam<const StrengthFilter*>;

TEST_P(StrengthRuleTest, StrengthMakesTheCentreAndDivisorAndTheCatalogueStaysAsItWas)
{
    const StrengthFilter& f = *GetParam();
    for (uint32_t s : f.ruleStrengths) {
        tav::FilterPlan plan{};
        tav::PlanKind(f.kind, s, &plan);
        ASSERT_TRUE(plan.hasKernel);
        const tav::FilterKernel& kernel = plan.kernel;
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(kernel.coeff[i], i == 4 ? f.centreAt0 - static_cast<int>(s) : f.neighbour)
                << "strength " << s << " weight " << i;
        EXPECT_EQ(kernel.divisor, f.divisorAt0 - static_cast<int>(s));
        EXPECT_EQ(kernel.colourMode, tav::ColourMode::Intensity);
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, StrengthRuleTest, ::testing::ValuesIn(kStrengthFilters),
                         [](const auto& info) { return std::string(info.param->name); });

struct CheckValue {
    const StrengthFilter* filter;
    PixelCase pixel;
};

class StrengthCheckValue : public LibraryTestWithParam<CheckValue> {};

TEST_P(StrengthCheckValue, GivesTheDefinedValue)
{
    EXPECT_EQ(FilteredCentre(GetParam().filter->call, GetParam().pixel), GetParam().pixel.expected);
}

INSTANTIATE_TEST_SUITE_P(
    CheckValues, StrengthCheckValue,
    ::testing::Values(
        // 9 x 100 - 8 x 90 = 180, divisor 1.
        CheckValue{&kSharpen, {"Strength10", 10, 100, {90, 90, 90, 90, 90, 90, 90, 90}, 180}},
        // (1900 - 720) / 11 = 107.
        CheckValue{&kSharpen, {"Strength0", 0, 100, {90, 90, 90, 90, 90, 90, 90, 90}, 107}},
        // 11 x 0 - 7 = -7, over 3 is -2 (toward zero), limited to 0.
        CheckValue{&kSharpen, {"NegativeSumLimitedTo0", 8, 0, {7, 0, 0, 0, 0, 0, 0, 0}, 0}},
        CheckValue{&kSharpen, {"LargeSumLimitedTo255", 10, 200, {0, 0, 0, 0, 0, 0, 0, 0}, 255}},
        CheckValue{&kSharpen, {"FlatAreaKeepsItsValue", 5, 61, {61, 61, 61, 61, 61, 61, 61, 61}, 61}},
        // Strength 10: the mean of the neighbours, 360 / 8 = 45, whatever the pixel.
        CheckValue{&kBlur, {"Strength10Dark", 10, 0, {10, 20, 30, 40, 50, 60, 70, 80}, 45}},
        CheckValue{&kBlur, {"Strength10Bright", 10, 255, {10, 20, 30, 40, 50, 60, 70, 80}, 45}},
        // Strength 0: (10 x 180 + 0) / 18 = 100.
        CheckValue{&kBlur, {"Strength0", 0, 180, {0, 0, 0, 0, 0, 0, 0, 0}, 100}},
        // (5 x 200 + 8 x 7) / 13 = 1056 / 13 = 81.2, truncated.
        CheckValue{&kBlur, {"Truncates", 5, 200, {7, 7, 7, 7, 7, 7, 7, 7}, 81}},
        CheckValue{&kBlur, {"FlatAreaKeepsItsValue", 3, 254, {254, 254, 254, 254, 254, 254, 254, 254}, 254}}),
    [](const auto& info) { return std::string(info.param.filter->name) + info.param.pixel.name; });

struct DefinitionCase {
    const StrengthFilter* filter;
    TypeAndStrength at;
};

std::vector<DefinitionCase> EveryDefinitionCase()
{
    std::vector<DefinitionCase> cases;
    for (const StrengthFilter* f : kStrengthFilters)
        for (const TypeAndStrength& at :
             EveryFilterTypeAt({f->strengths[0], f->strengths[1], f->strengths[2]}))
            cases.push_back({f, at});
    return cases;
}

class StrengthDefinition : public LibraryTestWithParam<DefinitionCase> {};

TEST_P(StrengthDefinition, EveryPixelFromItsUnfilteredNeighbours)
{
    const StrengthFilter& f = *GetParam().filter;
    const int32_t type = GetParam().at.type;
    const int32_t strength = GetParam().at.strength;
    TestImage image(type, f.width, f.height), original(type, f.width, f.height);
    FillForFilters(image, f.seed);
    FillForFilters(original, f.seed);
    if (type == TAV_PIX_FLOAT) SetFloatRange(image, f.rangeMin, f.rangeMax);
    image.SetRoi(f.left, f.top, f.right, f.bottom);
    const SampleRange range = RangeOf(image);
    const SampleRange range8{false, 0, 255, 128};

    ASSERT_EQ(f.call(image, strength, nullptr), TAV_OK);
    EXPECT_TRUE(FilteredAsExpected(image, original, InteriorOf(image, f.left, f.top, f.right, f.bottom),
                                   [&](int32_t x, int32_t y, int32_t c) {
                                       if (type != TAV_PIX_RGB24)
                                           return f.defined(At(original, x, y), strength, range);
                                       return ByIntensity(original, x, y, c, [&](const Around& v) {
                                           return f.defined(v, strength, range8);
                                       });
                                   }));
}

INSTANTIATE_TEST_SUITE_P(PixelTypes, StrengthDefinition, ::testing::ValuesIn(EveryDefinitionCase()),
                         [](const auto& info) {
                             return std::string(info.param.filter->name) + PixelTypeName(info.param.at.type) +
                                    "Strength" + std::to_string(info.param.at.strength);
                         });

// --- Blur's own -------------------------------------------------------------------------------

using BlurTest = LibraryTest;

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
            for (double n : neighbours) sum += static_cast<int>(n);
            return sum / 8;
        }));
}

// --- Sharpen's own: colour by intensity -------------------------------------------------------

using SharpenTest = LibraryTest;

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
    uint8_t pixel[3] = {c.rgb[0], c.rgb[1], c.rgb[2]};
    tav::RescaleRgbToIntensity(pixel, &c.intensity, 1);
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 3), std::vector<uint8_t>(c.expected, c.expected + 3));
}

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
    image.Fill([](int32_t, int32_t, int32_t c) { return c == 0 ? 10 : c == 1 ? 20 : 30; });
    const std::vector<uint8_t> before = image.Snapshot();
    ASSERT_EQ(TavSharpen(image, 10, nullptr), TAV_OK);
    EXPECT_EQ(image.Snapshot(), before);
}

}  // namespace
}  // namespace tavtest

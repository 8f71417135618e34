// filter_reference.h - the neighbourhood filters computed the plain way, pixel by pixel from an
// untouched copy of the image, for the sharpen, blur and filter tests to compare against
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <random>
#include <vector>

#include "tavenh32.h"
#include "test_image.h"

namespace tavtest {

// A sample and its eight neighbours, named by compass direction.
struct Around {
    double nw, n, ne, w, c, e, sw, s, se;
    double Eight() const { return nw + n + ne + w + e + sw + s + se; }
};

inline Around At(const TestImage& image, int32_t x, int32_t y, int32_t component = 0)
{
    auto v = [&](int32_t dx, int32_t dy) { return image.Value(x + dx, y + dy, component); };
    return {v(-1, -1), v(0, -1), v(1, -1), v(-1, 0), v(0, 0), v(1, 0), v(-1, 1), v(0, 1), v(1, 1)};
}

// The samples' range: 0..2^b - 1 for the integer types, the image's float range for float.
struct SampleRange {
    bool isFloat;
    double bottom, top, middle;
};

inline SampleRange RangeOf(const TestImage& image)
{
    switch (image.type()) {
    case TAV_PIX_GRAY12: return {false, 0, 4095, 2048};
    case TAV_PIX_GRAY16: return {false, 0, 65535, 32768};
    case TAV_PIX_FLOAT: {
        double range[2] = {0, 0};
        EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_FLOAT_RANGE, 0, 0, range), TAV_OK);
        return {true, range[0], range[1], (range[0] + range[1]) / 2};
    }
    default: return {false, 0, 255, 128};
    }
}

// A weighted sum divided as the filters divide: integers truncate toward zero.
inline double Divide(double sum, double divisor, const SampleRange& range)
{
    return range.isFloat ? sum / divisor : std::trunc(sum / divisor);
}

// Limited to the range and stored: NaN or anything above the top gives the top.
inline double Store(double v, const SampleRange& range)
{
    const double limited = !(v <= range.top) ? range.top : v < range.bottom ? range.bottom : v;
    return range.isFloat ? static_cast<double>(static_cast<float>(limited)) : limited;
}

// Sharpen and blur at strength s: ((19 - s) c - eight neighbours) / (11 - s) and
// ((10 - s) c + eight neighbours) / (18 - s).
inline double Sharpened(const Around& v, int32_t s, const SampleRange& range)
{
    return Store(Divide((19.0 - s) * v.c - v.Eight(), 11.0 - s, range), range);
}
inline double Blurred(const Around& v, int32_t s, const SampleRange& range)
{
    return Store(Divide((10.0 - s) * v.c + v.Eight(), 18.0 - s, range), range);
}

// Random samples over the whole range for the integer types; for float, multiples of 1/256
// between -300 and 300, whose weighted sums are exact in double precision in any order.
inline TestImage& FillForFilters(TestImage& image, uint32_t seed)
{
    if (image.type() != TAV_PIX_FLOAT) return image.FillRandom(seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> steps(-300 * 256, 300 * 256);
    return image.Fill([&](int32_t, int32_t, int32_t) { return steps(random) / 256.0; });
}

inline void SetFloatRange(TestImage& image, double minimum, double maximum)
{
    double range[2] = {minimum, maximum};
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_SET_FLOAT_RANGE, 0, 0, range), TAV_OK);
}

// The intensity colour mode: the channel means are filtered as an 8-bit image and each pixel's
// channels follow its new intensity v: x v / mean, at most 255; a black pixel becomes (v, v, v).
inline double ByIntensity(const TestImage& original, int32_t x, int32_t y, int32_t component,
                          const std::function<double(const Around&)>& grey)
{
    auto mean = [&](int32_t px, int32_t py) {
        return std::floor(
            (original.Value(px, py, 0) + original.Value(px, py, 1) + original.Value(px, py, 2)) / 3);
    };
    const Around intensities{mean(x - 1, y - 1), mean(x, y - 1), mean(x + 1, y - 1),
                             mean(x - 1, y),     mean(x, y),     mean(x + 1, y),
                             mean(x - 1, y + 1), mean(x, y + 1), mean(x + 1, y + 1)};
    const double v = grey(intensities);
    const double m = intensities.c;
    return m == 0 ? v : std::min(std::floor(v * original.Value(x, y, component) / m), 255.0);
}

// One pixel of a 3 x 3 grey image, filtered alone with a strength.
struct PixelCase {
    const char* name;
    int32_t strength;
    int32_t centre;
    std::vector<int32_t> neighbours;  // the row above, W, E, the row below
    int32_t expected;
};

using StrengthOperation = int32_t(TAVAPI*)(TavImage, int32_t, const TavProgress*);

// The centre's new value, or -1 when the operation did not succeed.
inline int32_t FilteredCentre(StrengthOperation operation, const PixelCase& c)
{
    TestImage image(TAV_PIX_GRAY8, 3, 3);
    const int32_t xs[8] = {0, 1, 2, 0, 2, 0, 1, 2}, ys[8] = {0, 0, 0, 1, 1, 2, 2, 2};
    for (int i = 0; i < 8; ++i) image.Set<uint8_t>(xs[i], ys[i], static_cast<uint8_t>(c.neighbours[i]));
    image.Set<uint8_t>(1, 1, static_cast<uint8_t>(c.centre));
    image.SetRoi(1, 1, 1, 1);
    if (operation(image, c.strength, nullptr) != TAV_OK) return -1;
    return image.Get<uint8_t>(1, 1);
}

// The pixel types the filters take, each with each strength.
struct TypeAndStrength {
    int32_t type;
    int32_t strength;
};
inline std::vector<TypeAndStrength> EveryFilterTypeAt(std::initializer_list<int32_t> strengths)
{
    std::vector<TypeAndStrength> cases;
    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY12, TAV_PIX_GRAY16, TAV_PIX_FLOAT})
        for (int32_t s : strengths) cases.push_back({type, s});
    return cases;
}

// The pixels a filter writes: the region, less the image's outermost row and column.
struct Interior {
    int32_t left, top, right, bottom;
    bool Holds(int32_t x, int32_t y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

inline Interior InteriorOf(const TestImage& image, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    return {std::max(left, 1), std::max(top, 1), std::min(right, image.width() - 2),
            std::min(bottom, image.height() - 2)};
}

// Every sample inside `interior` equals expected(x, y, component) (within `tolerance`), every
// other one its value in `original`.
inline ::testing::AssertionResult FilteredAsExpected(
    const TestImage& result, const TestImage& original, const Interior& interior,
    const std::function<double(int32_t x, int32_t y, int32_t c)>& expected, double tolerance = 0)
{
    const int32_t components = result.type() == TAV_PIX_RGB24 ? 3 : 1;
    int failures = 0;
    ::testing::AssertionResult outcome = ::testing::AssertionSuccess();
    for (int32_t y = 0; y < result.height(); ++y) {
        for (int32_t x = 0; x < result.width(); ++x) {
            for (int32_t c = 0; c < components; ++c) {
                const double got = result.Value(x, y, c);
                const bool inside = interior.Holds(x, y);
                const double want = inside ? expected(x, y, c) : original.Value(x, y, c);
                const bool same = std::fabs(got - want) <= (inside ? tolerance : 0) ||
                                  (std::isnan(got) && std::isnan(want));
                if (same) continue;
                if (failures++ == 0) outcome = ::testing::AssertionFailure();
                if (failures <= 5)
                    outcome << "\n  (" << x << ", " << y << ") component " << c << ": " << got
                            << ", expected " << want << (inside ? "" : " (outside: unchanged)");
            }
        }
    }
    if (failures > 5) outcome << "\n  ... " << failures << " samples differ";
    return outcome;
}

}  // namespace tavtest

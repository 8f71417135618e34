// hist_eq.cpp - TavHistEq: automatic levels, or histogram equalisation towards a uniform or a
// fixed tone curve, written into the image's current lookup table
#include "hist_eq.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "frame.h"
#include "image_library.h"
#include "tavenh32.h"
#include "tone_curves.h"

namespace tav {

LevelRange ClippedLevels(const uint32_t histogram[256], uint64_t clip)
{
    LevelRange range{0, 255};
    uint64_t atOrBelow = 0;
    for (int32_t k = 0; k < 256; ++k) {
        atOrBelow += histogram[k];
        if (atOrBelow > clip) {
            range.low = k;
            break;
        }
    }
    uint64_t atOrAbove = 0;
    for (int32_t k = 255; k >= 0; --k) {
        atOrAbove += histogram[k];
        if (atOrAbove > clip) {
            range.high = k;
            break;
        }
    }
    range.high = std::max(range.high, range.low);
    return range;
}

BrightnessContrast AutoLevels(LevelRange levels)
{
    const int32_t low = levels.low, high = levels.high;
    if (low == high) return {static_cast<int16_t>(high * 100 / 256), 90};
    const double spread = high - low;
    const double angle = std::atan2(256.0, spread);
    // sin(angle), formed from correctly rounded operations only, so that every platform gives
    // the same brightness. For a spread of 192 the sine is exactly 0.8 and the centre term can
    // be a whole number, which this form keeps: (2, 194), (12, 204), (22, 214), (42, 234),
    // (52, 244) and (62, 254) give brightness 59, 56, 53, 47, 44 and 41, where a sine rounded
    // just below 0.8 would give 58, 55, 52, 48, 45 and 42.
    const double sine = 256.0 / std::sqrt(256.0 * 256.0 + spread * spread);
    const int32_t centre = TruncateToInt32(sine * ((high + low) * 0.5 - 128));
    const int32_t brightness = 50 + (-50 * centre) / 128;
    // Degrees by the factor 180 / 3.1415926535 of the definition, pi cut after ten decimals. The
    // cut is not what decides: for every spread from 1 to 255 the product lies at least 5e-4
    // from a rounding boundary, and 180 / pi gives the same contrasts.
    const int32_t contrast = TruncateToInt32(angle * 57.29577951471995 + 0.5);
    return {static_cast<int16_t>(brightness), static_cast<int16_t>(contrast)};
}

void MatchHistogram(const uint32_t histogram[256], const uint8_t target[256], uint8_t mapping[256])
{
    uint8_t occupied[256];
    int32_t n = 0;
    uint64_t total = 0;
    for (int32_t level = 0; level < 256; ++level) {
        if (histogram[level] != 0) occupied[n++] = static_cast<uint8_t>(level);
        total += histogram[level];
    }

    std::fill(mapping, mapping + 256, uint8_t{255});
    int32_t i = 0;
    uint64_t reached = n > 0 ? histogram[occupied[0]] : 0;  // pixels up to and including occupied[i]
    int32_t offset = -1;                                    // fixed by the first level placed
    for (int32_t out = 0; out < 256 && i < n; ++out) {
        const uint64_t share = target[out] * total / 256;  // wide: 255 x total overflows 32 bits
        while (i < n && reached <= share) {
            if (offset < 0) offset = out / 2;
            mapping[occupied[i]] = static_cast<uint8_t>(out - offset);
            ++i;
            if (i < n) {
                reached += histogram[occupied[i]];
                std::fill(mapping + occupied[i - 1] + 1, mapping + occupied[i], static_cast<uint8_t>(out));
            }
        }
    }
    std::fill(mapping, mapping + (offset < 0 ? 255 : occupied[0]), uint8_t{0});
}

namespace {

constexpr std::array<uint8_t, 256> kUniform = [] {
    std::array<uint8_t, 256> levels{};
    for (int x = 0; x < 256; ++x) levels[x] = static_cast<uint8_t>(x);
    return levels;
}();

// The target of each equalisation mode.
const uint8_t* TargetLevels(int32_t mode)
{
    switch (mode) {
    case TAV_HISTEQ_S_CURVE: return ToneCurveLevels(ToneCurve::SCurve);
    case TAV_HISTEQ_LOGARITHMIC: return ToneCurveLevels(ToneCurve::Logarithmic);
    case TAV_HISTEQ_EXPONENTIAL: return ToneCurveLevels(ToneCurve::Exponential);
    default: return kUniform.data();
    }
}

}  // namespace
}  // namespace tav

using namespace tav;

TAV_API(int32_t) TavHistEq(TavImage image, int32_t mode)
{
    if (CheckHandle(image, HandleCheck::Library) < 0) return TAV_ERR_BAD_IMAGE;
    const int32_t type = ReadPixelType(image);
    if (type < 0) return TAV_ERR_BAD_IMAGE;
    if (type == TAV_PIX_BILEVEL) return TAV_ERR_BAD_TYPE;
    if (mode < TAV_HISTEQ_AUTO_LEVELS || mode > TAV_HISTEQ_EXPONENTIAL) return TAV_ERR_BAD_PARAM;

    const uint32_t size = ReadUint32(image, TAV_ATTR_IMAGE_SIZE);
    uint32_t histogram[256] = {};
    uint16_t index = 0;
    TavLutRecord* record = nullptr;
    // A working image has no histogram or tables of its own: the image library refuses them,
    // and the call is refused before anything changes.
    if (ReadAttribute(image, TAV_ATTR_HISTOGRAM, histogram) != TAV_OK ||
        ReadAttribute(image, TAV_ATTR_LUT_INDEX, &index) != TAV_OK ||
        ReadAttribute(image, TAV_ATTR_LUT_RECORD, &record, index) != TAV_OK || record == nullptr)
        return TAV_ERR_BAD_IMAGE;

    // Start from a neutral table, so the new one replaces the old instead of adding to it.
    Announce(image, TAV_ATTR_LUT_RESET, index);
    if (mode == TAV_HISTEQ_AUTO_LEVELS) {
        const uint64_t pixels = uint64_t{size & 0xFFFFu} * (size >> 16);  // up to 65,535^2
        const BrightnessContrast levels = AutoLevels(ClippedLevels(histogram, pixels / 100));
        record->brightness = levels.brightness;
        record->contrast = levels.contrast;
    } else {
        uint8_t mapping[256];
        MatchHistogram(histogram, TargetLevels(mode), mapping);
        for (int32_t j = 0; j < 256; ++j) record->differences[j] = static_cast<int16_t>(mapping[j] - j);
    }
    Announce(image, TAV_ATTR_MAPPING_CHANGED);
    return TAV_OK;
}

// histogram.cpp - the 8-bit histogram of a whole image and the float range of its pixels
#include <cmath>
#include <cstring>

#include "image_object.h"
#include "simd_switch.h"

namespace tavimg {
namespace {

inline uint32_t Mean3(const uint8_t* c)
{
    return (c[0] + c[1] + c[2]) / 3u;
}

// Level of a float sample in the range, or -1 when it is not counted (NaN).
int FloatLevel(float v, const double range[2])
{
    if (std::isnan(v)) return -1;
    const double width = range[1] - range[0];
    if (!(width > 0) || !std::isfinite(width)) return 0;
    double p = std::round((v - range[0]) / width * 255.0);
    if (!(p > 0)) return 0;
    return p >= 255 ? 255 : static_cast<int>(p);
}

// Counts kept in four banks, one pixel to each in turn: on smooth images neighbours share their
// level, and increments of one counter would wait on each other. Rows are read eight bytes at a
// time; each whole sample of a word is counted, whichever end of the word it sits at.
class BankedCounts {
public:
    BankedCounts() { std::memset(banks_, 0, sizeof banks_); }

    void CountBytes(const uint8_t* row, int32_t count)
    {
        int32_t x = 0;
        for (; x + 8 <= count; x += 8) {
            const uint64_t w = Load64(row + x);
            for (int k = 0; k < 8; ++k) ++banks_[k & 3][(w >> (8 * k)) & 0xFF];
        }
        for (; x < count; ++x) ++banks_[0][row[x]];
    }

    // 16-bit samples at 8-bit precision: bits shift .. shift + 7.
    void CountWords(const uint8_t* row, int32_t count, int shift)
    {
        int32_t x = 0;
        for (; x + 4 <= count; x += 4) {
            const uint64_t w = Load64(row + 2 * x);
            for (int k = 0; k < 4; ++k) ++banks_[k][(w >> (16 * k + shift)) & 0xFF];
        }
        for (; x < count; ++x) {
            uint16_t v;
            std::memcpy(&v, row + 2 * x, 2);
            ++banks_[0][(v >> shift) & 0xFF];
        }
    }

    void CountRgb(const uint8_t* row, int32_t count)
    {
        int32_t x = 0;
        for (; x + 4 <= count; x += 4)
            for (int k = 0; k < 4; ++k) ++banks_[k][Mean3(row + 3 * (x + k))];
        for (; x < count; ++x) ++banks_[0][Mean3(row + 3 * x)];
    }

    // Sums wrap as the single counts of the definition do.
    void AddTo(uint32_t histogram[256]) const
    {
        for (int v = 0; v < 256; ++v)
            histogram[v] += banks_[0][v] + banks_[1][v] + banks_[2][v] + banks_[3][v];
    }

private:
    static uint64_t Load64(const uint8_t* p)
    {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }
    uint32_t banks_[4][256];
};

// The histogram of the pixel types whose level is a function of one pixel's bytes, counted
// faster than one counter at a time; false for the other types.
bool CountHistogramBanked(const ImageObject& image, uint32_t histogram[256])
{
    const int32_t w = image.width;
    const int32_t type = image.pixelType;
    if (type != TAV_PIX_GRAY8 && type != TAV_PIX_TYPE7 && type != TAV_PIX_RGB24 && type != TAV_PIX_GRAY12 &&
        type != TAV_PIX_GRAY16)
        return false;
    BankedCounts counts;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = PixelAddress(image, 0, y);
        if (type == TAV_PIX_RGB24)
            counts.CountRgb(row, w);
        else if (type == TAV_PIX_GRAY12 || type == TAV_PIX_GRAY16)
            counts.CountWords(row, w, type == TAV_PIX_GRAY12 ? 4 : 8);
        else
            counts.CountBytes(row, w);
    }
    counts.AddTo(histogram);
    return true;
}

}  // namespace

void FloatRange(const ImageObject& image, double range[2])
{
    if (image.floatRangeSet) {
        range[0] = image.floatRange[0];
        range[1] = image.floatRange[1];
        return;
    }
    if (image.pixelType != TAV_PIX_FLOAT) {
        static const double tops[] = {1, 255, 255, 255, 4095, 1, 65535, 255};
        range[0] = 0;
        range[1] = tops[image.pixelType & 7];
        return;
    }
    bool any = false;
    float lo = 0, hi = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const float*>(PixelAddress(image, 0, y));
        for (int32_t x = 0; x < image.width; ++x) {
            float v;
            std::memcpy(&v, row + x, sizeof v);
            if (std::isnan(v)) continue;
            if (!any) {
                lo = hi = v;
                any = true;
            } else {
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
            }
        }
    }
    range[0] = lo;
    range[1] = hi;
}

void ComputeHistogram(const ImageObject& image, uint32_t histogram[256])
{
    std::memset(histogram, 0, 256 * sizeof(uint32_t));
    // Under TAV_NOSIMD, as the other libraries' loops, the histogram is counted by the definition.
    if (tavinternal::SimdEnabled() && CountHistogramBanked(image, histogram)) return;
    double range[2] = {0, 0};
    if (image.pixelType == TAV_PIX_FLOAT) FloatRange(image, range);
    const int32_t w = image.width;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = PixelAddress(image, 0, y);
        switch (image.pixelType) {
        case TAV_PIX_BILEVEL:
            for (int32_t x = 0; x < w; ++x) ++histogram[(row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0];
            break;
        case TAV_PIX_GRAY8:
        case TAV_PIX_TYPE7:
            for (int32_t x = 0; x < w; ++x) ++histogram[row[x]];
            break;
        case TAV_PIX_PAL8:
            for (int32_t x = 0; x < w; ++x) ++histogram[Mean3(image.palette + 3 * row[x])];
            break;
        case TAV_PIX_RGB24:
            for (int32_t x = 0; x < w; ++x) ++histogram[Mean3(row + 3 * x)];
            break;
        case TAV_PIX_GRAY12:
        case TAV_PIX_GRAY16: {
            const int shift = image.pixelType == TAV_PIX_GRAY12 ? 4 : 8;
            for (int32_t x = 0; x < w; ++x) {
                uint16_t v;
                std::memcpy(&v, row + 2 * x, 2);
                ++histogram[(v >> shift) & 0xFF];
            }
            break;
        }
        case TAV_PIX_FLOAT:
            for (int32_t x = 0; x < w; ++x) {
                float v;
                std::memcpy(&v, row + 4 * x, 4);
                int level = FloatLevel(v, range);
                if (level >= 0) ++histogram[level];
            }
            break;
        default: break;
        }
    }
}

}  // namespace tavimg

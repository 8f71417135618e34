// histogram.cpp - the 8-bit histogram of a whole image and the float range of its pixels
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// level, and increments of one counter would wait on each other. Bytes are read one at a time
// (a load each is cheaper than taking them out of a 64-bit word, which a 32-bit build splits in
// two and shifts across); 16-bit samples are read four to a word, each whole sample of a word
// counted, whichever end of the word it sits at.
class BankedCounts {
public:
    BankedCounts() { std::memset(banks_, 0, sizeof banks_); }

    void CountBytes(const uint8_t* row, int32_t count)
    {
        int32_t x = 0;
        for (; x + 8 <= count; x += 8)
            for (int k = 0; k < 8; ++k) ++banks_[k & 3][row[x + k]];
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

namespace {

// The definition of the range: the least and the greatest sample in reading order, NaN passed
// over; (0, 0) when every sample is NaN.
void FloatRangeInOrder(const ImageObject& image, double range[2])
{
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

// The first sample in reading order that is +0 or -0 (called when there is one).
float FirstZero(const ImageObject& image)
{
    for (int32_t y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const float*>(PixelAddress(image, 0, y));
        for (int32_t x = 0; x < image.width; ++x) {
            float v;
            std::memcpy(&v, row + x, sizeof v);
            if (v == 0) return v;
        }
    }
    return 0;
}

#if defined(__SSE2__)
// The same range four samples at a time: MINPS gives `v < lo ? v : lo` and MAXPS `v > hi ? v :
// hi`, the definition's own steps, a NaN sample leaving the lane as it was; starting from +inf
// and -inf every lane ends where the definition would on its own samples, and so does the whole
// once the lanes are combined, but for one thing: which zero a range that ends at zero ends at,
// +0 or -0. The definition keeps the first zero it reads there (a later zero is not below or
// above it), so that end is the first zero in reading order, looked up only then. Several
// independent sets of lanes keep the minimum and maximum units busy while each waits on its own
// last step; 32-bit code, with eight vector registers, takes two sets.
constexpr int kLaneSets = sizeof(void*) >= 8 ? 4 : 2;

void FloatRangeByLanes(const ImageObject& image, double range[2])
{
    __m128 lo[kLaneSets], hi[kLaneSets];
    for (int s = 0; s < kLaneSets; ++s) {
        lo[s] = _mm_set1_ps(std::numeric_limits<float>::infinity());
        hi[s] = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    }
    const auto take = [&](int s, __m128 v) {
        lo[s] = _mm_min_ps(v, lo[s]);
        hi[s] = _mm_max_ps(v, hi[s]);
    };
    for (int32_t y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const float*>(PixelAddress(image, 0, y));
        int32_t x = 0;
        for (; x + 4 * kLaneSets <= image.width; x += 4 * kLaneSets)
            for (int s = 0; s < kLaneSets; ++s) take(s, _mm_loadu_ps(row + x + 4 * s));
        for (; x + 4 <= image.width; x += 4) take(0, _mm_loadu_ps(row + x));
        for (; x < image.width; ++x) take(0, _mm_set1_ps(row[x]));
    }
    for (int s = 1; s < kLaneSets; ++s) {
        lo[0] = _mm_min_ps(lo[s], lo[0]);
        hi[0] = _mm_max_ps(hi[s], hi[0]);
    }
    float los[4], his[4];
    _mm_storeu_ps(los, lo[0]);
    _mm_storeu_ps(his, hi[0]);
    float least = los[0], greatest = his[0];
    for (int k = 1; k < 4; ++k) {
        least = los[k] < least ? los[k] : least;
        greatest = his[k] > greatest ? his[k] : greatest;
    }
    if (!(least <= greatest)) {  // no sample but NaN
        range[0] = range[1] = 0;
        return;
    }
    if (least == 0 || greatest == 0) {
        const float first = FirstZero(image);
        if (least == 0) least = first;
        if (greatest == 0) greatest = first;
    }
    range[0] = least;
    range[1] = greatest;
}
#endif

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
    // Under TAV_NOSIMD, as the other libraries' loops, the range is found by the definition.
#if defined(__SSE2__)
    if (tavinternal::SimdEnabled()) return FloatRangeByLanes(image, range);
#endif
    FloatRangeInOrder(image, range);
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

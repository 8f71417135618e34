// lookup_kernels.cpp - the row kernels of the 8-bit and float lookups: the definitions their
// SIMD twins in lookup_simd.cpp are held to
#include <cmath>
#include <cstring>

#include "lookup_kernels.h"

namespace tavcnv {

// Maps rows through tables of 256 bytes, by direct index for bytes and by interpolation for
// floats. The SIMD twins finish their rows here, and the float twin passes on whole rows whose
// range is degenerate or whose destination starts inside the source.
void LutGray8Row(uint8_t* dst, const uint8_t* src, const uint8_t* mapping, uint16_t count)
{
    for (unsigned i = 0; i < count; ++i) dst[i] = mapping[src[i]];
}

void LutRgb24Row(uint8_t* dst, const uint8_t* src, const uint8_t* mapping, uint16_t count)
{
    for (unsigned i = 0; i < count; ++i, dst += 3, src += 3) {
        dst[0] = mapping[src[0]];
        dst[1] = mapping[256 + src[1]];
        dst[2] = mapping[512 + src[2]];
    }
}

void LutFloatRow(float* dst, const float* src, const uint8_t* mapping, uint16_t count, const double* range)
{
    const double lo = range[0];
    const double width = range[1] - range[0];
    // Written as a negation so that a NaN width also takes the copying path.
    if (!(width > 0) || !std::isfinite(width)) {
        if (dst != src) std::memmove(dst, src, count * sizeof(float));
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        const float v = src[i];
        // Handled before the conversion to int, which is undefined for NaN.
        if (std::isnan(v)) {
            dst[i] = v;
            continue;
        }
        double p = (v - lo) / width * 255.0;
        p = p < 0 ? 0 : (p > 255 ? 255 : p);
        const int k = static_cast<int>(p);  // 0..255, p is limited above
        const double f = p - k;
        const double y = mapping[k] + (mapping[k < 255 ? k + 1 : 255] - mapping[k]) * f;
        // With range 0..1 and a neutral mapping, 0.5 gives p = 127.5, y = 127.5 and 0.5 again.
        dst[i] = static_cast<float>(lo + y / 255.0 * width);
    }
}

}  // namespace tavcnv

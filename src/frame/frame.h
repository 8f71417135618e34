// frame.h - small helpers every operation shares: pixel layouts, the filters' pixel types,
// bilevel edge masks, the defined float-to-integer conversion, 16-bit argument slots
#pragma once

#include <cfloat>
#include <cstdint>
#include <limits>

#include "tavtypes.h"

namespace tav {

// How a pixel type stores a pixel: samples per pixel and bytes per sample. Bilevel pixels are
// bits (BilevelRowBytes); TAV_PIX_TYPE7, and a type this library does not know, is one opaque
// byte a pixel, as the image library keeps it.
struct PixelLayout {
    uint32_t samples;
    uint32_t sampleBytes;  // 0 for bilevel
};
constexpr PixelLayout LayoutOf(int32_t type)
{
    switch (type) {
    case TAV_PIX_BILEVEL: return {1, 0};
    case TAV_PIX_RGB24: return {3, 1};
    case TAV_PIX_GRAY12:
    case TAV_PIX_GRAY16: return {1, 2};
    case TAV_PIX_FLOAT: return {1, 4};
    default: return {1, 1};  // grey 8, palette, TAV_PIX_TYPE7
    }
}
// Bytes of one stored pixel; 0 for bilevel.
constexpr uint32_t BytesPerPixel(int32_t type)
{
    return LayoutOf(type).samples * LayoutOf(type).sampleBytes;
}

// The pixel types the neighbourhood filters take: grey 8, RGB24, grey 12, float, grey 16.
constexpr bool IsFilterPixelType(int32_t type)
{
    return type == TAV_PIX_GRAY8 || type == TAV_PIX_RGB24 || type == TAV_PIX_GRAY12 ||
           type == TAV_PIX_FLOAT || type == TAV_PIX_GRAY16;
}

// The low 16 bits of an argument slot that carries a 16-bit parameter.
constexpr uint16_t Low16(uint32_t slot)
{
    return static_cast<uint16_t>(slot & 0xFFFFu);
}

// Bytes one bilevel region row touches: (width + left mod 8 + 7) / 8, computed wide.
constexpr uint32_t BilevelRowBytes(uint32_t width, int32_t left)
{
    return width == 0 ? 0 : (width + static_cast<uint32_t>(left & 7) + 7) / 8;
}

// Masks of the first and last byte of a bilevel region row, so pixels outside the region that
// share a byte with it are kept: first = 0xFF >> (left mod 8); last = the (right mod 8) + 1
// most significant bits. When the row is one byte, `first` holds both ANDed together.
struct EdgeMasks {
    uint8_t first;
    uint8_t last;
};
constexpr EdgeMasks BilevelEdgeMasks(int32_t left, int32_t right, uint32_t rowBytes)
{
    auto first = static_cast<uint8_t>(0xFFu >> (left & 7));
    auto last = static_cast<uint8_t>((0xFF80u >> (right & 7)) & 0xFFu);
    if (rowBytes == 1) first = static_cast<uint8_t>(first & last);
    return EdgeMasks{first, last};
}

// Truncation toward zero defined for every input: saturating at the 32-bit limits, NaN as 0.
inline int32_t TruncateToInt32(double v)
{
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The nearest float to a double, defined for every input: beyond the float range that is an
// infinity (or the largest float, within half a step of it), where the plain conversion is not
// defined; a NaN stays NaN.
inline float NearestFloat(double v)
{
    constexpr double kRoundsToInfinity = 0x1.ffffffp127;  // FLT_MAX plus half its last step
    if (v >= kRoundsToInfinity) return std::numeric_limits<float>::infinity();
    if (v <= -kRoundsToInfinity) return -std::numeric_limits<float>::infinity();
    if (v > FLT_MAX) return FLT_MAX;
    if (v < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(v);
}

}  // namespace tav

// layout_kernels.cpp - the layout conversions' row kernels, the definitions their SIMD twins
// follow
#include "layout_kernels.h"

namespace tavcnv {

// Scalar loops that take interleaved 3-byte pixels apart, put them together or average them. The
// SIMD twins also call them for the pixels left after their last whole vector.
void SplitRgb(uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, const uint8_t* rgb, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i, rgb += 3) {
        plane0[i] = rgb[0];
        plane1[i] = rgb[1];
        plane2[i] = rgb[2];
    }
}

void JoinRgb(uint8_t* rgb, const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
             uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i, rgb += 3) {
        rgb[0] = plane0[i];
        rgb[1] = plane1[i];
        rgb[2] = plane2[i];
    }
}

void RgbToGray(uint8_t* gray, const uint8_t* rgb, uint32_t count)
{
    // The sum is formed in int, so it cannot wrap at 255: (10, 20, 25) gives 55 / 3 = 18.
    for (uint32_t i = 0; i < count; ++i, rgb += 3)
        gray[i] = static_cast<uint8_t>((rgb[0] + rgb[1] + rgb[2]) / 3u);
}

}  // namespace tavcnv

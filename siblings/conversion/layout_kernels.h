// layout_kernels.h - the row kernels of the layout conversions between colour pixels, colour
// planes and intensities, for the conversion library's exports and their tests
#pragma once

#include <cstdint>

namespace tavcnv {

// Component k of each of `count` 3-byte pixels into plane k.
void SplitRgb(uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, const uint8_t* rgb, uint32_t count);
// The reverse: one 3-byte pixel from the three planes' samples at each index.
void JoinRgb(uint8_t* rgb, const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
             uint32_t count);
// The intensity of each pixel: its channel mean, truncated.
void RgbToGray(uint8_t* gray, const uint8_t* rgb, uint32_t count);

// The SIMD twins: the same signatures and bit-identical results.
void SplitRgbSimd(uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, const uint8_t* rgb, uint32_t count);
void JoinRgbSimd(uint8_t* rgb, const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                 uint32_t count);
void RgbToGraySimd(uint8_t* gray, const uint8_t* rgb, uint32_t count);

}  // namespace tavcnv

// row_conversions.h - despeckle's conversions of wide image rows into 8-bit working rows and
// back, and of float rows into order keys, for the driver and its tests
#pragma once

#include <cstdint>

namespace tav {

// 12-bit and 16-bit samples keep their 8 most significant bits; back, the byte takes their
// place and the bits below are 0.
void LoadGray12(uint8_t* work, const uint16_t* samples, uint32_t count);
void StoreGray12(uint16_t* samples, const uint8_t* work, uint32_t count);
void LoadGray16(uint8_t* work, const uint16_t* samples, uint32_t count);
void StoreGray16(uint16_t* samples, const uint8_t* work, uint32_t count);

// A float counts as its integer part, truncated with the frame's defined conversion, mod 256;
// back, the byte as a whole float.
void LoadFloat(uint8_t* work, const float* samples, uint32_t count);
void StoreFloat(float* samples, const uint8_t* work, uint32_t count);

// Full width: each float as its order key (KeyOfFloat of median_select.h).
void LoadFloatKeys(int32_t* keys, const float* samples, uint32_t count);

// The SIMD twins: the same signatures and bit-identical results.
void LoadGray12Simd(uint8_t* work, const uint16_t* samples, uint32_t count);
void StoreGray12Simd(uint16_t* samples, const uint8_t* work, uint32_t count);
void LoadGray16Simd(uint8_t* work, const uint16_t* samples, uint32_t count);
void StoreGray16Simd(uint16_t* samples, const uint8_t* work, uint32_t count);
void LoadFloatSimd(uint8_t* work, const float* samples, uint32_t count);
void StoreFloatSimd(float* samples, const uint8_t* work, uint32_t count);
void LoadFloatKeysSimd(int32_t* keys, const float* samples, uint32_t count);

}  // namespace tav

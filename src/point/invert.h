// invert.h - the row kernels of TavInvert, for the operation and its tests
#pragma once

#include <cstdint>

#include "frame.h"

namespace tav {

// Bytes XORed with a pattern that repeats every three bytes: grey rows use 0xFF three times,
// RGB24 rows 0xFF or 0 per component as the channel flags say.
void InvertBytes(uint8_t* row, uint32_t count, const uint8_t pattern[3]);
// A bilevel row of `count` bytes; the edge masks keep the pixels outside the region.
void InvertBilevel(uint8_t* row, uint32_t count, EdgeMasks masks);
// 8 most significant bits inverted, the low bits cleared.
void InvertGray12(uint16_t* row, uint32_t count);
void InvertGray16(uint16_t* row, uint32_t count);
// 255 - (integer part mod 256), as a whole float.
void InvertFloat(float* row, uint32_t count);

// Full width: 4095 - the sample's low 12 bits; 65535 - w; the nearest float to sum - v, where
// sum is the float range's minimum plus its maximum (a NaN stays NaN).
void InvertGray12Full(uint16_t* row, uint32_t count);
void InvertGray16Full(uint16_t* row, uint32_t count);
void InvertFloatFull(float* row, uint32_t count, double sum);

// The SIMD twins: the same signatures and bit-identical results.
void InvertBytesSimd(uint8_t* row, uint32_t count, const uint8_t pattern[3]);
void InvertBilevelSimd(uint8_t* row, uint32_t count, EdgeMasks masks);
void InvertGray12Simd(uint16_t* row, uint32_t count);
void InvertGray16Simd(uint16_t* row, uint32_t count);
void InvertFloatSimd(float* row, uint32_t count);
void InvertGray12FullSimd(uint16_t* row, uint32_t count);
void InvertGray16FullSimd(uint16_t* row, uint32_t count);
void InvertFloatFullSimd(float* row, uint32_t count, double sum);

}  // namespace tav

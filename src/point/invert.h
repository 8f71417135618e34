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

// The row kernels one call runs, looked up once for the whole call rather than once a row.
struct InvertKernels {
    void (*bytes)(uint8_t* row, uint32_t count, const uint8_t pattern[3]);
    void (*bilevel)(uint8_t* row, uint32_t count, EdgeMasks masks);
    void (*gray12)(uint16_t* row, uint32_t count);
    void (*gray16)(uint16_t* row, uint32_t count);
    void (*floats)(float* row, uint32_t count);
    void (*gray12Full)(uint16_t* row, uint32_t count);
    void (*gray16Full)(uint16_t* row, uint32_t count);
    void (*floatsFull)(float* row, uint32_t count, double sum);
};
// The SIMD twins, bit-identical to the definitions above, as the instruction set chosen now runs
// them.
InvertKernels InvertKernelsSimd();

}  // namespace tav

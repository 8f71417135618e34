// posterize.h - the levels and row kernels of TavPosterize, for the operation and its tests
#pragma once

#include <cstdint>

namespace tav {

// An 8-bit sample reduced to its `bits` (1..8) most significant bits, which are then repeated
// down the byte, so that 2^bits evenly spaced levels from 0 to 255 remain.
uint8_t PosterizeSample(uint8_t sample, uint32_t bits);

// Bytes through three 256-entry tables in turn: the components of RGB24 pixels (a component
// left alone gets the identity table); grey rows pass the same table three times.
void PosterizeBytes(uint8_t* row, uint32_t count, const uint8_t* const tables[3]);
// 16-bit words at 8-bit precision: the sample is bits `shift` .. `shift` + 7 of the word, and
// its level is written back with the low `shift` bits cleared (12-bit: 4, 16-bit: 8).
void PosterizeWords(uint16_t* row, uint32_t count, const uint8_t levels[256], unsigned shift);
// The integer part mod 256 of each float through the levels, as a whole float (the integer
// part saturates at the 32-bit limits, NaN counts as 0).
void PosterizeFloat(float* row, uint32_t count, const uint8_t levels[256]);

// Full width. A word of `width` (12 or 16) bits: its sample is the low `width` bits, reduced to
// its `bits` (1..width) most significant bits, which are then repeated down the sample.
uint16_t PosterizeWordFull(uint16_t word, uint32_t bits, uint32_t width);
void PosterizeWordsFull(uint16_t* row, uint32_t count, uint32_t bits, uint32_t width);

// Float samples over the float range [low, high]: 2^bits evenly spaced levels from low to high,
// each taking the samples of one of 2^bits equally wide parts of the range (see FloatLevel).
struct FloatLevels {
    double low, high;
    uint32_t bits;  // 1..16
};
float FloatLevel(float sample, const FloatLevels& levels);
void PosterizeFloatFull(float* row, uint32_t count, const FloatLevels& levels);

// The SIMD twins: the same signatures and bit-identical results.
void PosterizeBytesSimd(uint8_t* row, uint32_t count, const uint8_t* const tables[3]);
void PosterizeWordsSimd(uint16_t* row, uint32_t count, const uint8_t levels[256], unsigned shift);
void PosterizeFloatSimd(float* row, uint32_t count, const uint8_t levels[256]);
void PosterizeWordsFullSimd(uint16_t* row, uint32_t count, uint32_t bits, uint32_t width);
void PosterizeFloatFullSimd(float* row, uint32_t count, const FloatLevels& levels);

}  // namespace tav

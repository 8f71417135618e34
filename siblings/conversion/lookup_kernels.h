// lookup_kernels.h - the row kernels of the lookup exports of 8-bit and float rows and their SIMD
// twins, for the conversion library's exports and their tests
#pragma once

#include <cstdint>

namespace tavcnv {

// Each byte through the first table of the mapping (TavCnvLutGray8).
void LutGray8Row(uint8_t* dst, const uint8_t* src, const uint8_t* mapping, uint16_t count);
// Component k of each RGB24 pixel through table k (TavCnvLutRgb24).
void LutRgb24Row(uint8_t* dst, const uint8_t* src, const uint8_t* mapping, uint16_t count);
// Float samples placed on the first table by `range` and interpolated (TavCnvLutFloat).
void LutFloatRow(float* dst, const float* src, const uint8_t* mapping, uint16_t count, const double* range);

// The SIMD twins: the same signatures and bit-identical results.
void LutGray8RowSimd(uint8_t* dst, const uint8_t* src, const uint8_t* mapping, uint16_t count);
void LutRgb24RowSimd(uint8_t* dst, const uint8_t* src, const uint8_t* mapping, uint16_t count);
void LutFloatRowSimd(float* dst, const float* src, const uint8_t* mapping, uint16_t count,
                     const double* range);

}  // namespace tavcnv

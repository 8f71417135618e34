// row_workers.h - the inner loops of the neighbourhood filters: one output row from a window of
// three input rows, for 8-bit, 16-bit and float samples
#pragma once

#include <cstdint>

#include "filter_plan.h"

namespace tav {

// Every worker writes destination[0 .. count - 1] from columns i, i + 1 and i + 2 of the rows
// above, at (row) and below, so destination[i] replaces row[i + 1]. The input rows hold at least
// count + 2 samples and do not overlap the destination; a count of 0 or less writes nothing. The
// workers read the call's plan (family, mapping, kernel, direction table, bit depth, float
// range) and nothing else.
//
// plan.bitDepth is used by the 16-bit members only: 12 or 16 (values are taken within 8..16).
// Their pixel range is 0 .. 2^bitDepth - 1; the 8-bit members work on 0..255.

// Weighted sum with the call's kernel: divided by the divisor when it is above 1 (integers
// truncate toward zero), mapped as the plan says, limited to the pixel range. The offset mapping
// adds the middle of the range (128, 2^(bitDepth - 1)). The float member sums in double
// precision and works within the image's float range: inverted is rangeMax - sum, offset adds
// (rangeMin + rangeMax) / 2, below rangeMin gives rangeMin, anything not at most rangeMax (NaN
// included) gives rangeMax.
void KernelSum8(uint8_t* destination, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                int32_t count, const FilterPlan& plan);
void KernelSum16(uint16_t* destination, const uint16_t* above, const uint16_t* row, const uint16_t* below,
                 int32_t count, const FilterPlan& plan);
void KernelSumFloat(float* destination, const float* above, const float* row, const float* below,
                    int32_t count, const FilterPlan& plan);
// The float weighted sum on rows already widened to double (WidenFloats): the same results as
// KernelSumFloat on the float rows. The filter's window holds each row widened once, so no
// sample is converted again for each of the nine terms and three output rows it takes part in.
void KernelSumWide(float* destination, const double* above, const double* row, const double* below,
                   int32_t count, const FilterPlan& plan);
// destination[i] = source[i], i < count, in double precision (exact).
void WidenFloats(double* destination, const float* source, int32_t count);

// Sobel gradient Gx (left column minus right), Gy (row above minus row below): for
// Family::Direction the direction code of (Gx, Gy), for any other family top - min(|Gx| + |Gy|,
// top). The float member truncates its samples to integers first and produces the 8-bit codes.
void Gradient8(uint8_t* destination, const uint8_t* above, const uint8_t* row, const uint8_t* below,
               int32_t count, const FilterPlan& plan);
void Gradient16(uint16_t* destination, const uint16_t* above, const uint16_t* row, const uint16_t* below,
                int32_t count, const FilterPlan& plan);
void GradientFloat(float* destination, const float* above, const float* row, const float* below,
                   int32_t count, const FilterPlan& plan);

// Combined line response: top - min(|H| + |V|, top), H and V the horizontal and vertical line
// detectors. The float member truncates its samples to integers first and produces 0..255.
void LineDetect8(uint8_t* destination, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                 int32_t count, const FilterPlan& plan);
void LineDetect16(uint16_t* destination, const uint16_t* above, const uint16_t* row, const uint16_t* below,
                  int32_t count, const FilterPlan& plan);
void LineDetectFloat(float* destination, const float* above, const float* row, const float* below,
                     int32_t count, const FilterPlan& plan);

// Full width on float samples, computed from the float values themselves in double precision.
// Sobel magnitude M = |Gx| + |Gy| (Gx and Gy summed as written: (NW + 2 W + SW) - (NE + 2 E + SE)
// and alike) and the line response L = |H| + |V| (H = ((NW + N + NE) + (SW + S + SE)) - 2 x
// (W + C + E), V alike by columns) are inverted within the float range: rangeMax - M, limited as
// the weighted sum is (below rangeMin gives rangeMin, anything not at most rangeMax, a NaN
// included, gives rangeMax), rounded to the nearest float. The direction code is the 8-bit
// members' 0..255, from the untruncated gradient: the table index floor(100 x smaller / larger)
// in double precision, two infinite components counting as equal; a NaN component gives 127.
void GradientFloatFull(float* destination, const float* above, const float* row, const float* below,
                       int32_t count, const FilterPlan& plan);
void LineDetectFloatFull(float* destination, const float* above, const float* row, const float* below,
                         int32_t count, const FilterPlan& plan);

// The direction code of a gradient at bit depth b (8..16): it grows with the angle of (gx, gy)
// counter-clockwise from the positive gx axis, 0 at 0 degrees, 2^(b-2) - 1 at 90, 2^(b-1) - 1 at
// 180 (also for a zero gradient), 3 x 2^(b-2) - 1 at 270, up to 2^b - 1; the arctangent comes
// from `directionTable` in steps of 2^(b-8).
int32_t DirectionCode(int64_t gx, int64_t gy, const int32_t* directionTable, int32_t bitDepth);

// Colour pixels moved to a new intensity with their channel ratios kept: with m the channel mean
// (truncated), each channel x becomes min(v x / m, 255); a black pixel (m = 0) becomes (v, v, v).
void RescaleRgbToIntensity(uint8_t* rgb, const uint8_t* intensity, int32_t count);

// The SIMD twins: the same signatures and bit-identical results. The direction code is left to
// the scalar definition, and so is a kernel whose sums could leave the SIMD lanes' range.
void KernelSum8Simd(uint8_t* destination, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                    int32_t count, const FilterPlan& plan);
void KernelSum16Simd(uint16_t* destination, const uint16_t* above, const uint16_t* row, const uint16_t* below,
                     int32_t count, const FilterPlan& plan);
void Gradient8Simd(uint8_t* destination, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                   int32_t count, const FilterPlan& plan);
void Gradient16Simd(uint16_t* destination, const uint16_t* above, const uint16_t* row, const uint16_t* below,
                    int32_t count, const FilterPlan& plan);
void LineDetect8Simd(uint8_t* destination, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                     int32_t count, const FilterPlan& plan);
void LineDetect16Simd(uint16_t* destination, const uint16_t* above, const uint16_t* row,
                      const uint16_t* below, int32_t count, const FilterPlan& plan);
void KernelSumWideSimd(float* destination, const double* above, const double* row, const double* below,
                       int32_t count, const FilterPlan& plan);
void WidenFloatsSimd(double* destination, const float* source, int32_t count);
void GradientFloatSimd(float* destination, const float* above, const float* row, const float* below,
                       int32_t count, const FilterPlan& plan);
void LineDetectFloatSimd(float* destination, const float* above, const float* row, const float* below,
                         int32_t count, const FilterPlan& plan);
void RescaleRgbToIntensitySimd(uint8_t* rgb, const uint8_t* intensity, int32_t count);
void GradientFloatFullSimd(float* destination, const float* above, const float* row, const float* below,
                           int32_t count, const FilterPlan& plan);
void LineDetectFloatFullSimd(float* destination, const float* above, const float* row, const float* below,
                             int32_t count, const FilterPlan& plan);

}  // namespace tav

// median_select_wide.cpp - the full-width despeckle selectors: the median of each window of 16-bit
// words or float keys, and the replacement rule at the samples' own width
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "median_select.h"

namespace tav {
namespace {

// Every filtered sample of the plane: its window's samples gathered and the middle one picked, as
// the definition says, then replace(sample, median).
template <typename Key, typename Sample, typename Replace>
void SelectEach(const DespeckleWindow& window, int32_t plane, Replace replace)
{
    if (window.lastCol < window.firstCol) return;
    const int32_t offset = plane * window.planeStride;
    const int32_t cols = window.kernelCols, rows = window.kernelRows;
    const int32_t half = cols / 2;
    const int32_t middle = cols * rows / 2;  // the median is the (cols x rows + 1) / 2-th smallest
    auto* out = reinterpret_cast<Sample*>(window.rows[rows]) + offset;
    Key samples[64];
    for (int32_t x = window.firstCol; x <= window.lastCol; ++x) {
        int32_t n = 0;
        for (int32_t r = 0; r < rows; ++r) {
            const Key* row = reinterpret_cast<const Key*>(window.rows[r]) + offset + x - half;
            for (int32_t c = 0; c < cols; ++c) samples[n++] = row[c];
        }
        std::nth_element(samples, samples + middle, samples + n);
        replace(out[x], samples[middle]);
    }
}

}  // namespace

void MedianSelectWords(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane)
{
    const auto threshold = static_cast<int32_t>(params.threshold);
    SelectEach<uint16_t, uint16_t>(window, plane, [threshold](uint16_t& sample, uint16_t median) {
        if (std::abs(int32_t{sample} - int32_t{median}) > threshold) sample = median;
    });
}

void MedianSelectFloatKeys(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane)
{
    const double threshold = params.floatThreshold;
    SelectEach<int32_t, float>(window, plane, [threshold](float& sample, int32_t key) {
        const float median = FloatOfKey(key);
        // NaN on either side gives a NaN difference, which is more than no threshold.
        if (std::fabs(double{sample} - double{median}) > threshold) sample = median;
    });
}

}  // namespace tav
